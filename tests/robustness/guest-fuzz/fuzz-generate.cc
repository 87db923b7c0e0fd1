// Generated programs for the guest fuzzer: registers set to the edges of
// the address space and to pointers into the program, a body of random
// instructions with loops hot enough for host code (some flipping words
// of their own body, some walking a pointer off mapped memory),
// semihosting calls with wild parameter blocks, stores into the code
// ahead, calls, branches
// through tables and through wild registers, and an exit; placed in one
// of several memory layouts (the region's start and end, the top of the
// 32-bit space, a repeating region, an aliased one, devices, above
// 4 GiB, across a 64 KiB block) and packed into an ELF executable.  The case's base is the same
// file with every code word a NOP and the data zero; each word is an
// edit, so that a finding shrinks to the words it needs.
#include <cstring>

#include "fuzz-case.h"

namespace guest_fuzz {

namespace {

constexpr uint32_t NOP = 0xD503201F;
constexpr uint64_t DATA_SIZE = 4096;
// Offsets in the data block of the parameter blocks the calls use.
constexpr uint64_t WRITE_BLOCK = 0, EXIT_BLOCK = 0x40, POINTER_BLOCK = 0x80, TEXT = 0x800;

void put(bytes &b, uint64_t at, uint64_t v, unsigned size) {
  for (unsigned i = 0; i < size; i++)
    b[at + i] = uint8_t(v >> (8 * i));
}

// An ELF64 little-endian AArch64 executable of one code and one data
// segment with section headers and a symbol table, and, at COPY_ADDRESS
// when it is not 0, a second segment of the same code.
struct elf_image {
  bytes file;
  uint64_t code_offset = 0, data_offset = 0, copy_offset = 0;
};

elf_image write_elf(uint64_t entry, uint64_t code_address, const bytes &code,
                    uint64_t data_address, const bytes &data, bool end_symbol,
                    uint64_t copy_address) {
  elf_image out;
  const uint64_t ehsize = 64, phentsize = 56, shentsize = 64;
  const unsigned segments = copy_address != 0 ? 3 : 2;
  uint64_t at = ehsize + segments * phentsize;
  auto align = [&](uint64_t a) { at = (at + a - 1) & ~(a - 1); };
  align(16);
  out.code_offset = at;
  at += code.size();
  if (copy_address != 0) {
    align(16);
    out.copy_offset = at;
    at += code.size();
  }
  align(16);
  out.data_offset = at;
  at += data.size();
  // Symbols: null, _start, and end.
  const std::string strtab = std::string("\0_start\0end\0", 12);
  const std::string shstrtab = std::string("\0.text\0.data\0.symtab\0.strtab\0.shstrtab\0", 39);
  const unsigned symbols = end_symbol ? 3 : 2;
  align(8);
  uint64_t symtab_offset = at;
  at += 24 * symbols;
  uint64_t strtab_offset = at;
  at += strtab.size();
  uint64_t shstrtab_offset = at;
  at += shstrtab.size();
  align(8);
  uint64_t shoff = at;
  at += 6 * shentsize;
  bytes &f = out.file;
  f.assign(at, 0);
  const uint8_t ident[] = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  std::memcpy(f.data(), ident, sizeof ident);
  put(f, 16, 2, 2);     // ET_EXEC
  put(f, 18, 183, 2);   // EM_AARCH64
  put(f, 20, 1, 4);
  put(f, 24, entry, 8);
  put(f, 32, ehsize, 8);
  put(f, 40, shoff, 8);
  put(f, 52, ehsize, 2);
  put(f, 54, phentsize, 2);
  put(f, 56, segments, 2);
  put(f, 58, shentsize, 2);
  put(f, 60, 6, 2);
  put(f, 62, 5, 2);
  auto segment = [&](unsigned i, uint64_t offset, uint64_t address, uint64_t size,
                     unsigned flags) {
    uint64_t p = ehsize + i * phentsize;
    put(f, p, 1, 4);  // PT_LOAD
    put(f, p + 4, flags, 4);
    put(f, p + 8, offset, 8);
    put(f, p + 16, address, 8);
    put(f, p + 24, address, 8);
    put(f, p + 32, size, 8);
    put(f, p + 40, size, 8);
    put(f, p + 48, 16, 8);
  };
  segment(0, out.code_offset, code_address, code.size(), 5);
  segment(1, out.data_offset, data_address, data.size(), 6);
  if (copy_address != 0) {
    segment(2, out.copy_offset, copy_address, code.size(), 5);
    std::memcpy(f.data() + out.copy_offset, code.data(), code.size());
  }
  std::memcpy(f.data() + out.code_offset, code.data(), code.size());
  std::memcpy(f.data() + out.data_offset, data.data(), data.size());
  auto symbol = [&](unsigned i, unsigned name, unsigned info, unsigned shndx, uint64_t value) {
    uint64_t s = symtab_offset + 24 * i;
    put(f, s, name, 4);
    f[s + 4] = uint8_t(info);
    put(f, s + 6, shndx, 2);
    put(f, s + 8, value, 8);
  };
  symbol(1, 1, 0x12, 1, entry);  // _start: global function
  if (end_symbol)
    symbol(2, 8, 0x10, 2, data_address + data.size());  // end
  std::memcpy(f.data() + strtab_offset, strtab.data(), strtab.size());
  std::memcpy(f.data() + shstrtab_offset, shstrtab.data(), shstrtab.size());
  auto section = [&](unsigned i, unsigned name, unsigned type, uint64_t flags, uint64_t address,
                     uint64_t offset, uint64_t size, unsigned link, unsigned info,
                     uint64_t align_to, uint64_t entsize) {
    uint64_t s = shoff + i * shentsize;
    put(f, s, name, 4);
    put(f, s + 4, type, 4);
    put(f, s + 8, flags, 8);
    put(f, s + 16, address, 8);
    put(f, s + 24, offset, 8);
    put(f, s + 32, size, 8);
    put(f, s + 40, link, 4);
    put(f, s + 44, info, 4);
    put(f, s + 48, align_to, 8);
    put(f, s + 56, entsize, 8);
  };
  section(1, 1, 1, 6, code_address, out.code_offset, code.size(), 0, 0, 4, 0);
  section(2, 7, 1, 3, data_address, out.data_offset, data.size(), 0, 0, 8, 0);
  section(3, 13, 2, 0, 0, symtab_offset, 24 * symbols, 4, 1, 8, 24);
  section(4, 21, 3, 0, 0, strtab_offset, strtab.size(), 0, 0, 1, 0);
  section(5, 29, 3, 0, 0, shstrtab_offset, shstrtab.size(), 0, 0, 1, 0);
  return out;
}

struct layout {
  uint64_t code = 0x400000, data = 0x500000;
  uint64_t max_words = 4096;
  bool code_at_end = false;          // the code ends where memory does
  uint64_t extra_pointer = 0;        // a further address worth pointing at
  uint64_t copy = 0;                 // where a copy of the code is, if anywhere
  std::vector<std::string> options;
};

layout pick_layout(random_source &random) {
  layout l;
  switch (random() % 14) {
  case 0:
    l.code = 0;
    l.data = 0x100000;
    break;
  case 1:
    l.code = 0x8000000;
    l.code_at_end = true;
    l.data = 0x400000;
    break;
  case 2:
    // The top page of the 32-bit space, where the return marker's low
    // half lies and a fall-through wraps to 0.
    l.options = {"--memory-region", "0xfffff000,0x1000"};
    l.code = 0x100000000ull;
    l.code_at_end = true;
    l.max_words = 1024;
    l.data = 0x400000;
    l.extra_pointer = 0xFFFFFFF0;
    break;
  case 3:
    // A 4 KiB buffer repeating over 64 KiB.
    l.options = {"--memory-region", "0x10000000,0x10000,0x1000"};
    l.code = 0x10000000;
    l.max_words = 1024;
    l.data = 0x400000;
    l.extra_pointer = 0x10003000;
    break;
  case 4:
    // The code's bytes are also seen at an alias.
    l.options = {"--memory-alias", "0x20000000,0x2000,0x20010000"};
    l.code = 0x20000000;
    l.max_words = 2048;
    l.data = 0x400000;
    l.extra_pointer = 0x20010000;
    break;
  case 5: {
    // The platform device, interrupt glue and a flash device; the extra
    // pointer is into one of them.
    l.options = {"--hw-device", "/glue@0x10002000/reg 0x10002000 16",
                 "--hw-device", "/pal@0x10000000/reg 0x10000000 0x80",
                 "--hw-device", "/pal@0x10000000 > countdown int0 /glue@0x10002000",
                 "--hw-device", "/cfi@0x20000000/reg 0x20000000 0x10000",
                 "--hw-device", "/cfi@0x20000000/cmdset 1",
                 "--hw-device", "/cfi@0x20000000/width 16",
                 "--hw-device", "/cfi@0x20000000/erase_regions 2 0x8000"};
    static const uint64_t devices[] = {0x10000000, 0x10002000, 0x20000000};
    l.extra_pointer = devices[random() % 3];
    break;
  }
  case 6:
    // Addresses above 4 GiB from the start: the core cuts them.
    l.code = 0x100400000ull;
    l.data = 0x100500000ull;
    break;
  case 7:
    // Just below the stack top: pushes may land on the code.
    l.code = 0x7FFE000;
    l.data = 0x400000;
    break;
  case 8:
    // A second region right after the first: accesses may straddle both.
    l.options = {"--memory-region", "0x8000000,0x100000"};
    l.code = 0x8000000 - 0x800;
    l.data = 0x400000;
    l.extra_pointer = 0x7FFFFF8;
    break;
  case 9:
    // Across a 64 KiB block of the shadow's slots, where runs of entries
    // made at once stop.
    l.code = 0x410000 - 4 * (random() % 512);
    l.data = 0x500000;
    break;
  case 10: {
    // A copy of the code whose words take the same shadow slots (one
    // 64 KiB block on, and back by the block's step), or the same slots
    // 2^32 on; branches go between the two.
    l.code = 0x400000 + 4 * (random() % 1024);
    l.data = 0x300000;
    l.copy = l.code + (random() % 2 ? 0x10000 + 4 * (16384 - 10125) : 1ull << 32);
    break;
  }
  default:
    break;
  }
  return l;
}

// 64-bit constant into Xd, as MOVZ/MOVN then MOVK.
void move_constant(std::vector<uint32_t> &code, unsigned d, uint64_t v) {
  if (v == ~0ull) {
    code.push_back(0x92800000 | d);
    return;
  }
  bool first = true;
  for (unsigned hw = 0; hw < 4; hw++) {
    uint32_t chunk = uint32_t(v >> (16 * hw)) & 0xFFFF;
    if (chunk == 0 && !(first && hw == 3))
      continue;
    code.push_back((first ? 0xD2800000u : 0xF2800000u) | (hw << 21) | (chunk << 5) | d);
    first = false;
  }
  if (first)
    code.push_back(0xD2800000 | d);
}

uint64_t log_uniform(random_source &random, uint64_t low, uint64_t high) {
  unsigned bits = 64 - __builtin_clzll(high);
  for (;;) {
    unsigned b = unsigned(random() % bits) + 1;
    uint64_t v = random() & ((b == 64 ? ~0ull : (1ull << b) - 1));
    if (v >= low && v <= high)
      return v;
  }
}

struct program {
  layout where;
  uint64_t code_low = 0, code_high = 0;  // the whole code, as placed
  std::vector<uint32_t> code;
  bytes data = bytes(DATA_SIZE, 0);

  uint64_t pc() const { return code_low + 4 * code.size(); }
  uint64_t code_pointer(random_source &random) const {
    return code_low + 4 * (random() % ((code_high - code_low) / 4));
  }
  uint64_t data_pointer(random_source &random) const {
    return where.data + 8 * (random() % (DATA_SIZE / 8));
  }

  // A value for a register or a data word: an edge, a pointer, or noise.
  uint64_t value(random_source &random) const {
    switch (random() % 8) {
    case 0:
    case 1:
    case 2: {
      uint64_t e = edge_values()[random() % edge_values().size()];
      return random() % 4 == 0 ? e + (random() % 33) - 16 : e;
    }
    case 3:
      if (where.copy != 0 && random() % 2 == 0)
        return code_pointer(random) - code_low + where.copy;
      return code_pointer(random) + (random() % 8 == 0 ? 1ull << 32 : 0);
    case 4:
      return data_pointer(random) + (random() % 8 == 0 ? 1ull << 32 : 0);
    case 5:
      return where.extra_pointer != 0 ? where.extra_pointer + 4 * (random() % 64)
                                      : data_pointer(random);
    case 6:
      return random() % 256;
    default:
      return random();
    }
  }
};

void fill_data(random_source &random, program &p) {
  static const uint64_t handles[] = {1, 2, 1, 2, 0, 3, ~0ull};
  static const uint64_t lengths[] = {0, 1, 13, 64, 1280, 1281, 0xFFFFFFFF, 0x100000005ull,
                                     ~0ull, 1ull << 63, 4096, 2000};
  for (uint64_t at = 0; at < DATA_SIZE; at += 8)
    put(p.data, at, random() % 3 == 0 ? 0 : p.value(random), 8);
  const char text[] = "guest fuzz says hello\n\0and more text after a zero byte\n";
  std::memcpy(p.data.data() + TEXT, text, sizeof text);
  put(p.data, WRITE_BLOCK, handles[random() % std::size(handles)], 8);
  put(p.data, WRITE_BLOCK + 8, random() % 2 ? p.where.data + TEXT : p.value(random), 8);
  put(p.data, WRITE_BLOCK + 16, lengths[random() % std::size(lengths)], 8);
  static const uint64_t kinds[] = {0x20026, 0x20026, 0x20026, 0x20023, 0x20000};
  put(p.data, EXIT_BLOCK, kinds[random() % std::size(kinds)], 8);
  put(p.data, EXIT_BLOCK + 8, random() % 2 ? 0 : random() % 256, 8);
  put(p.data, POINTER_BLOCK, random() % 2 ? p.where.data + 0x100 : p.value(random), 8);
}

void prologue(random_source &random, program &p) {
  auto &c = p.code;
  // Flags and the FP control register.
  move_constant(c, 0, uint64_t(random() % 16) << 28);
  c.push_back(0xD51B4200);  // msr nzcv, x0
  if (random() % 5 == 0) {
    move_constant(c, 0, random() & 0x07C80000);
    c.push_back(0xD51B4400);  // msr fpcr, x0
  }
  for (unsigned n = unsigned(random() % 6); n > 0; n--) {
    unsigned v = unsigned(random() % 32);
    move_constant(c, 0, p.value(random));
    static const uint32_t moves[] = {0x9E670000, 0x4E080C00, 0x1E270000};  // fmov d, dup, fmov s
    c.push_back(moves[random() % 3] | v);
  }
  if (random() % 3 != 0) {
    move_constant(c, 0, random() % 8 == 0 ? p.value(random) : 0x7FF0000 - 16 * (random() % 4096));
    c.push_back(0x9100001F);  // mov sp, x0
  }
  for (unsigned r = 0; r <= 30; r++) {
    uint64_t v;
    if (r == 20)
      v = p.where.data;
    else if (r == 21 || r == 23)
      v = p.data_pointer(random);
    else if (r == 22)
      v = p.code_pointer(random);
    else if (r == 24)
      v = 0x7FF0000 + 8 * (random() % 4096);  // the stack's page
    else if (r == 25 && p.where.extra_pointer != 0)
      v = p.where.extra_pointer + 4 * (random() % 64);
    else if (r == 30 && random() % 2 == 0)
      v = 0xFFFFFFFFFFFFFFECull;  // the return marker
    else if (r == 19 || (r >= 11 && r <= 15))
      v = random() % 100;  // counts and indexes
    else
      v = p.value(random);
    move_constant(c, r, v);
  }
}

void edge_branch(random_source &random, program &p);

// A counted loop that flips a word of its own body each round between
// two adds of different immediates, by a store of one of several kinds
// (whole word, the immediate's bytes alone, unaligned, atomic, exclusive,
// from a vector register, a pair over the word before too): host code
// left stale by a store adds the wrong amount.  The word may run before
// or after the store in the round.
template <class One>
void patching_loop(random_source &random, program &p, One &one) {
  auto &c = p.code;
  const unsigned kind = unsigned(random() % 10);
  const uint32_t imm_bits = kind == 2 ? 6 : 12;  // the byte store reaches imm[5:0]
  const uint32_t r = uint32_t(random() % 8);
  const uint32_t a = 0x91000000 | uint32_t(random() % (1u << imm_bits)) << 10 | r << 5 | r;
  uint32_t b = 0x91000000 | uint32_t(random() % (1u << imm_bits)) << 10 | r << 5 | r;
  if (b == a)
    b ^= 1u << 10;
  c.push_back(0x52800000 | uint32_t(log_uniform(random, 1, 300)) << 5 | 19);  // movz w19, #n
  move_constant(c, 9, a);
  move_constant(c, 8, a ^ b);
  const size_t head = c.size();
  const bool word_first = random() % 2;
  size_t target = 0;
  auto place_word = [&]() {
    if (kind == 9)
      c.push_back(a);  // the pair's first word
    target = c.size();
    c.push_back(a);
  };
  for (unsigned i = unsigned(random() % 4); i > 0; i--)
    one();
  if (word_first)
    place_word();
  for (unsigned i = unsigned(random() % 3); i > 0; i--)
    one();
  c.push_back(0x4A080129);  // eor w9, w9, w8
  const size_t adr = c.size();
  c.push_back(0);
  switch (kind) {
  case 0: c.push_back(0xB9000149); break;  // str w9, [x10]
  case 1:
  case 2:
    c.push_back(0x53087D2B);  // lsr w11, w9, #8
    c.push_back(kind == 1 ? 0x7800114B : 0x3900054B);  // sturh / strb w11, [x10, #1]
    break;
  case 3: c.push_back(0xB829814B); break;  // swp w9, w11, [x10]
  case 4:
    c.push_back(0x4A08012B);  // eor w11, w9, w8
    c.push_back(0x88AB7D49);  // cas w11, w9, [x10]
    break;
  case 5: c.push_back(0xB828214B); break;  // ldeor w8, w11, [x10]
  case 6: c.push_back(0x889FFD49); break;  // stlr w9, [x10]
  case 7:
    c.push_back(0x1E270120);  // fmov s0, w9
    c.push_back(0xBD000140);  // str s0, [x10]
    break;
  case 8:
    c.push_back(0x885F7D4B);  // ldxr w11, [x10]
    c.push_back(0x880C7D49);  // stxr w12, w9, [x10]
    break;
  default: c.push_back(0x293FA549); break;  // stp w9, w9, [x10, #-4]
  }
  if (!word_first)
    place_word();
  for (unsigned i = unsigned(random() % 4); i > 0; i--)
    one();
  const int64_t to_word = 4 * (int64_t(target) - int64_t(adr));
  c[adr] = 0x1000000A | uint32_t(to_word & 3) << 29 | (uint32_t(to_word >> 2) & 0x7FFFF) << 5;
  c.push_back(0x71000673);  // subs w19, w19, #1
  const int64_t back = int64_t(head) - int64_t(c.size());
  c.push_back(0x54000001 | (uint32_t(back) & 0x7FFFF) << 5);  // b.ne head
}

// A counted loop whose load or store walks a pointer by a stride over an
// end of mapped memory (the region's end, past 2^32, below 0), so that a
// run of host code faults in the middle, some rounds in: each mode must
// stop at the same instruction with the same message and state.
template <class One>
void walking_loop(random_source &random, program &p, One &one) {
  auto &c = p.code;
  const unsigned base = random() % 2 ? 21 : 23, t = unsigned(random() % 8);
  uint32_t word;
  int64_t stride;
  switch (random() % 4) {
  case 0:
  case 1: {
    // One register, post- or pre-indexed, by any stride up to 64 bytes.
    static const uint32_t ops[] = {0xF8400000, 0xF8000000, 0xB8400000, 0xB8000000,
                                   0x78400000, 0x78000000, 0x38400000, 0x38000000};
    stride = 1 + int64_t(random() % 64);
    if (random() % 4 == 0)
      stride = -stride;
    word = ops[random() % std::size(ops)] | (random() % 2 ? 0x400 : 0xC00) |
           (uint32_t(stride) & 0x1FF) << 12;
    break;
  }
  case 2:
    // A pair of X registers.
    stride = 8 * (1 + int64_t(random() % 8));
    if (random() % 4 == 0)
      stride = -stride;
    word = (random() % 2 ? 0xA8C00000 : 0xA8800000) | (uint32_t(stride / 8) & 0x7F) << 15 |
           ((t + 1) & 31) << 10;
    break;
  default:
    // A vector register, 16 bytes a round.
    stride = 16;
    word = random() % 2 ? 0x4CDF7000 : 0x4C9F7000;
    break;
  }
  word |= base << 5 | t;
  const uint32_t rounds = uint32_t(log_uniform(random, 1, 2000));
  const uint64_t before_end = uint64_t(stride < 0 ? -stride : stride) *
                              (1 + random() % rounds) + random() % 8;
  static const uint64_t ends[] = {0x8000000, 0x8100000, 1ull << 32, 0xFFFFF000};
  const uint64_t start = stride > 0 ? ends[random() % std::size(ends)] - before_end
                                    : (random() % 2 ? 0 : 0x8000000) + before_end;
  move_constant(c, base, start);
  c.push_back(0x52800000 | rounds << 5 | 19);  // movz w19, #rounds
  const size_t head = c.size();
  for (unsigned i = unsigned(random() % 3); i > 0; i--)
    one();
  c.push_back(word);
  for (unsigned i = unsigned(random() % 3); i > 0; i--)
    one();
  c.push_back(0x71000673);  // subs w19, w19, #1
  const int64_t back = int64_t(head) - int64_t(c.size());
  c.push_back(0x54000001 | (uint32_t(back) & 0x7FFFF) << 5);  // b.ne head
}

// CHAOS is the share of words drawn from every group rather than from
// the common valid forms: low, runs go on long; high, they end soon.
// WILD (per thousand pieces) is the share of branches through tables
// and registers that hold the address-space edges, which end most runs.
void body(random_source &random, program &p, uint64_t words, unsigned chaos, unsigned wild) {
  auto &c = p.code;
  const uint64_t low = p.code_low, high = p.code_high;
  const uint64_t first_loop = random() % 2 ? c.size() + 1 : 0;
  auto one = [&]() {
    c.push_back(random() % 1000 < chaos ? random_instruction(random, p.pc(), low, high)
                                        : tame_instruction(random, p.pc(), low, high));
  };
  while (c.size() + 16 < words) {
    unsigned pick = unsigned(random() % 1000);
    if (pick < wild) {
      pick = 850 + unsigned(random() % 150);
    } else {
      pick = unsigned(random() % 850);
    }
    if (c.size() < first_loop)
      pick = random() % 3 ? 700 : 730;  // a loop early, so that most runs get hot
    if (pick < 620) {
      one();
    } else if (pick < 640) {
      // A semihosting call; the block is mostly one of the data's.
      static const uint32_t ops[] = {1, 2, 5, 5, 5, 9, 0x10, 0x13, 0x15, 0x16, 0x16, 0x18};
      uint32_t op = random() % 8 == 0 ? uint32_t(random() % 0x40) : ops[random() % std::size(ops)];
      c.push_back(0x52800000 | (op << 5));  // movz w0, #op
      if (random() % 4 != 0) {
        static const uint64_t blocks[] = {WRITE_BLOCK, EXIT_BLOCK, POINTER_BLOCK};
        uint64_t off = random() % 2 ? blocks[random() % 3] : 8 * (random() % 512);
        unsigned base = random() % 4 != 0 ? 20 : 20 + unsigned(random() % 8);
        c.push_back(0x91000000 | uint32_t(off << 10) | (base << 5) | 1);  // add x1, xB, #off
      } else {
        c.push_back(0xAA0003E1 | (uint32_t(random() % 31) << 16));  // mov x1, xR
      }
      c.push_back(0xD45E0000);  // hlt #0xf000
    } else if (pick < 720) {
      // A counted loop, now and then with a semihosting call of its own
      // (a character or the text written, the clock or the tick count
      // read) that host code must leave for.
      uint32_t n = uint32_t(log_uniform(random, 1, 5000));
      unsigned k = 2 + unsigned(random() % 10);
      const unsigned call_at = k <= 8 && random() % 4 == 0 ? unsigned(random() % k) : k;
      c.push_back(0x52800000 | (n << 5) | 19);  // movz w19, #n
      const size_t head = c.size();
      for (unsigned i = 0; i < k; i++) {
        if (i == call_at) {
          static const uint32_t ops[] = {3, 4, 0x10, 0x30, 0x31};
          c.push_back(0x52800000 | ops[random() % std::size(ops)] << 5);  // movz w0, #op
          const uint32_t text = uint32_t(TEXT + random() % 48);
          c.push_back(0x91000281 | text << 10);  // add x1, x20, #text
          c.push_back(0xD45E0000);  // hlt #0xf000
        }
        one();
      }
      c.push_back(0x71000673);  // subs w19, w19, #1
      const int64_t back = int64_t(head) - int64_t(c.size());
      c.push_back(0x54000001 | (uint32_t(back) & 0x7FFFF) << 5);  // b.ne head
    } else if (pick < 750) {
      if (c.size() + 32 < words)  // its longest form fits
        random() % 2 ? patching_loop(random, p, one) : walking_loop(random, p, one);
      else
        one();
    } else if (pick < 780) {
      // A store of a random word over an instruction ahead, then on to it.
      unsigned t = 2 + unsigned(random() % 6);
      uint32_t w = random_instruction(random, 0, 0, 0);
      c.push_back(0x52800009 | ((w & 0xFFFF) << 5));  // movz w9, #lo
      c.push_back(0x72A00009 | ((w >> 16) << 5));     // movk w9, #hi, lsl 16
      uint32_t offset = 4 * (1 + t);
      c.push_back(0x1000000A | ((offset & 3) << 29) | ((offset >> 2) << 5));  // adr x10
      c.push_back(0xB9000149);  // str w9, [x10]
      for (unsigned i = 1; i < t; i++)
        one();
      c.push_back(random() % 2 ? NOP : random_instruction(random, p.pc(), low, high));
    } else if (pick < 850) {
      // A call of a short function placed inline.
      unsigned k = 1 + unsigned(random() % 6);
      c.push_back(0x94000002);  // bl .+8
      c.push_back(0x14000000 | (k + 2));  // b over the function
      for (unsigned i = 0; i < k; i++)
        one();
      c.push_back(0xD65F03C0);  // ret
    } else if (pick < 900) {
      // A branch through a word of the data, as a stub through a table.
      unsigned base = 20 + unsigned(random() % 8);
      c.push_back(0xF9400010 | (uint32_t(random() % 512) << 10) | (base << 5));  // ldr x16
      c.push_back(random() % 2 ? 0xD61F0200 : 0xD63F0200);  // br x16 / blr x16
    } else if (pick < 950) {
      edge_branch(random, p);
    } else {
      // The same with the link register and RET.
      move_constant(c, 30, p.value(random));
      c.push_back(0xD65F03C0);
    }
  }
}

// A register branch of any kind to an edge of the address space.
void edge_branch(random_source &random, program &p) {
  static const uint64_t edges[] = {~0ull,      ~0ull,      ~1ull,      ~3ull,
                                   0xFFFFFFFC, 0xFFFFFFFF, 1ull << 32, 1ull << 63,
                                   0xFFFFFFFFFFFFFFECull,  0xFFFFFFEC, 0xFFFFFFE8,
                                   0,          0x8000000,  0x7FFFFFC};
  // The code again above 4 GiB, or at a PC that is no word address.
  const uint64_t moved[] = {(1ull << 32) + p.code_pointer(random),
                            p.code_pointer(random) | (1ull << 63),
                            p.code_pointer(random) + 1 + random() % 3,
                            p.code_pointer(random) - p.code_low + p.where.copy};
  uint64_t target = random() % 4 == 0 ? moved[random() % (p.where.copy != 0 ? 4 : 3)]
                                      : edges[random() % std::size(edges)];
  if (p.where.copy != 0 && random() % 2 == 0)
    target = moved[3];
  unsigned r = random() % 4 == 0 ? 30 : 16 + unsigned(random() % 3);
  move_constant(p.code, r, target);
  static const uint32_t forms[] = {0xD61F0000, 0xD63F0000, 0xD65F0000};  // br, blr, ret
  p.code.push_back(forms[random() % 3] | (r << 5));
}

// The program's end: an exit by semihosting, BRK or RET, or a branch to
// an edge of the address space.
void epilogue(random_source &random, program &p) {
  auto &c = p.code;
  if (random() % 3 == 0) {
    edge_branch(random, p);
    return;
  }
  switch (random() % 3) {
  case 0:
    c.push_back(0x52800300);  // movz w0, #0x18
    c.push_back(0x91000281 | uint32_t(EXIT_BLOCK << 10));  // add x1, x20, #EXIT_BLOCK
    c.push_back(0xD45E0000);
    break;
  case 1:
    c.push_back(0xD4200000);  // brk #0
    break;
  default:
    c.push_back(0xD65F03C0);  // ret
    break;
  }
}

}  // namespace

const std::vector<uint64_t> &edge_values() {
  static const std::vector<uint64_t> values = {
      0,          ~0ull,      ~3ull,       0xFFFFFFFC,  1ull << 32,  1ull << 63,
      ~0ull >> 1, 0xFFFFFFFFFFFFFFECull, 0xFFFFFFEC, 0xFFFFFFFF,  0xFFFFFFF8,
      0x7FFFF00,  0x8000000,  0x7FFFFFC,   0x7FFFFF8,   0x7FFFFFF,   0x80000000,
      0x7FFFFFFF, 1,          (1ull << 32) - 8, (1ull << 32) + 0x400000, 0x400000,
      (1ull << 63) + 0x400000, 0x10000000, 0x10002000, 0xFFFF0000};
  return values;
}

bytes image_of(const fuzz_case &c) {
  bytes b = c.base;
  for (const edit &e : c.edits)
    for (size_t i = 0; i < e.data.size() && e.at + i < b.size(); i++)
      b[e.at + i] = e.data[i];
  if (c.truncate < b.size())
    b.resize(c.truncate);
  return b;
}

fuzz_case generate_program(random_source &random) {
  program p;
  p.where = pick_layout(random);
  const uint64_t limit = p.where.max_words;
  uint64_t words = std::min<uint64_t>(limit, 180 + log_uniform(random, 16, 1500));
  p.code_low = p.where.code_at_end ? p.where.code - 4 * words : p.where.code;
  p.code_high = p.code_low + 4 * words;
  fill_data(random, p);
  prologue(random, p);
  static const unsigned chaos[] = {0, 0, 3, 10, 30, 100, 300, 1000};
  static const unsigned wild[] = {3, 10, 30, 100, 200};
  body(random, p, words - 4, chaos[random() % std::size(chaos)], wild[random() % std::size(wild)]);
  epilogue(random, p);
  while (p.code.size() < words)
    p.code.push_back(random() % 4 == 0 ? random_instruction(random, p.pc(), 0, 0) : NOP);
  p.code.resize(words);

  bytes code(4 * words), nops(4 * words);
  for (uint64_t i = 0; i < words; i++) {
    put(code, 4 * i, p.code[i], 4);
    put(nops, 4 * i, NOP, 4);
  }
  const bool end_symbol = random() % 4 != 0;
  const uint64_t copy = p.where.copy;
  elf_image real =
      write_elf(p.code_low, p.code_low, code, p.where.data, p.data, end_symbol, copy);
  elf_image base = write_elf(p.code_low, p.code_low, nops, p.where.data, bytes(DATA_SIZE, 0),
                             end_symbol, copy);
  fuzz_case c;
  c.origin = "generated";
  c.base = std::move(base.file);
  c.options = p.where.options;
  for (uint64_t offset : {real.code_offset, real.copy_offset}) {
    if (offset == 0)
      continue;
    for (uint64_t i = 0; i < words; i++)
      if (p.code[i] != NOP)
        c.edits.push_back({offset + 4 * i, bytes(code.begin() + 4 * i, code.begin() + 4 * i + 4)});
  }
  for (uint64_t at = 0; at < DATA_SIZE; at += 8) {
    bytes word(p.data.begin() + at, p.data.begin() + at + 8);
    if (word != bytes(8, 0))
      c.edits.push_back({real.data_offset + at, word});
  }
  return c;
}

}  // namespace guest_fuzz
