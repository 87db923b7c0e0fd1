// The code cache of the host code (see aarch64-native-cache.h).
#include "aarch64/aarch64-native-cache.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "aarch64/aarch64-native-x86.h"
#include "aarch64/aarch64-native.h"
#include "aarch64/aarch64-predecode.h"
#include "objfile/qel-error.h"

#ifdef AARCH64_NATIVE_HOST
#include <sys/mman.h>
#include <unistd.h>
#endif

aarch64_native_statistics aarch64_native_stats;
size_t aarch64_native_area_limit = 32u << 20;

namespace aarch64_native_cache {

namespace {

constexpr size_t area_size = 32u << 20;

// An open-addressed map of 64-bit keys, emptied in the time of its
// entries (a flush comes with every run).
class Table {
 public:
  static constexpr uint64_t no_key = ~0ull;

  // NO_KEY marks empty slots, so it is never a key: it is neither found
  // nor stored.
  uint64_t *find(uint64_t key) {
    if (slots_.empty() || key == no_key)
      return nullptr;
    for (size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == key)
        return &slots_[i].value;
      if (slots_[i].key == no_key)
        return nullptr;
    }
  }
  uint64_t &insert(uint64_t key, uint64_t value) {
    if (key == no_key) {
      spare_ = value;
      return spare_;
    }
    if (2 * (used_.size() + 1) > slots_.size())
      grow();
    size_t i = home(key);
    while (slots_[i].key != no_key && slots_[i].key != key)
      i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].key == no_key) {
      slots_[i].key = key;
      used_.push_back((uint32_t)i);
    }
    slots_[i].value = value;
    return slots_[i].value;
  }
  void clear() {
    for (uint32_t i : used_)
      slots_[i].key = no_key;
    used_.clear();
  }
  size_t bytes() const { return slots_.capacity() * sizeof(Slot) + used_.capacity() * 4; }

 private:
  struct Slot {
    uint64_t key;
    uint64_t value;
  };
  std::vector<Slot> slots_;
  std::vector<uint32_t> used_;
  uint64_t spare_ = 0;

  size_t home(uint64_t key) const {
    unsigned bits = __builtin_ctzll(slots_.size());
    return (size_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    std::vector<uint32_t> old_used;
    old_used.swap(used_);
    slots_.assign(old.empty() ? 4096 : 2 * old.size(), Slot{no_key, 0});
    used_.reserve(slots_.size() / 2);
    for (uint32_t i : old_used)
      insert(old[i].key, old[i].value);
  }
};

// Routines by PC; a zero value is a PC whose run was refused.
Table routines;
// Words made into host code: per 1 KiB page of guest addresses, the index
// of its bitmap of 256 words.
Table covered_pages;
// PCs some routine branches to.
Table targets;
std::vector<std::array<uint64_t, 4>> covered_bits;
std::vector<uint32_t> fast_used;
// The words routines jump through, and per PC without a routine the
// words that wait for it (a list through `cell_next`).
constexpr uint32_t max_cells = 1u << 18;
std::vector<const uint8_t *> cells;
std::vector<uint32_t> cell_next;
Table waiting;
constexpr uint32_t no_cell = ~0u;
bool fast_reset = false;

#ifdef AARCH64_NATIVE_HOST
const uint8_t *back_at = nullptr;
#endif

// An empty slot: a guest PC can be AARCH64_NO_TAG too, so the slot's
// routine is the way back to the loop, never null.
FastSlot empty_slot() {
#ifdef AARCH64_NATIVE_HOST
  return FastSlot{AARCH64_NO_TAG, back_at};
#else
  return FastSlot{AARCH64_NO_TAG, nullptr};
#endif
}

void reset_fast() {
  for (FastSlot &s : fast_table)
    s = empty_slot();
  fast_reset = true;
}

void count_tables() {
  aarch64_native_stats.table_bytes = sizeof fast_table + routines.bytes() + covered_pages.bytes() + targets.bytes() +
                                     waiting.bytes() + cells.size() * 12 +
                                     covered_bits.capacity() * sizeof covered_bits[0] +
                                     fast_used.capacity() * 4;
}

#ifdef AARCH64_NATIVE_HOST
uint8_t *area = nullptr;
size_t area_used = 0;
bool area_failed = false;
const uint8_t *dispatch_at = nullptr;

// The shared dispatcher, first in an empty area.
void place_dispatcher() {
  using namespace aarch64_native_x86;
  Code c;
  emit_lookup(c);
  // The entry of the PC's slot when it was made for the PC.
  // (aarch64_shadow_slot)
  c.mov(false, RAX, RDX);
  c.shift(SHR, false, RAX, 16);
  c.imul_imm(RAX, RAX, AARCH64_SHADOW_BLOCK_STEP);
  c.mov(false, RSI, RDX);
  c.shift(SHR, false, RSI, 2);
  c.alu(ADD, false, RSI, RAX);
  c.alu_imm(AND, false, RSI, AARCH64_SHADOW_MASK);
  c.shift(SHL, false, RSI, 5);
  c.movabs(RAX, (uint64_t)(uintptr_t)aarch64_shadow);
  c.alu(ADD, true, RSI, RAX);
  c.ops({0x48, 0x39, 0x16});  // cmp [rsi], rdx
  size_t no_entry = c.jcc(CC_NE);
  c.ops({0xFF, 0x66, (unsigned)offsetof(aarch64_decoded, run)});  // jmp [rsi + run]
  // Back to the loop with the count stored.
  c.patch(no_entry);
  size_t back = c.b.size();
  c.movabs(RAX, (uint64_t)(uintptr_t)&aarch64_ticks.left);
  c.ops({0x89, 0x08});  // mov [rax], ecx
  c.mov(true, RAX, RDX);
  c.u8(0xC3);
  dispatch_at = area;
  back_at = area + back;
  install(c.b.data(), c.b.size());
  // Before any routine can look a PC up.
  if (!fast_reset)
    reset_fast();
}
#endif

}  // namespace

FastSlot fast_table[1u << fast_bits];

void emit_lookup(aarch64_native_x86::Code &c) {
  using namespace aarch64_native_x86;
  c.mov(false, RAX, RDX);
  c.imul_imm(RAX, RAX, fast_multiplier);
  c.shift(SHR, false, RAX, 32 - fast_bits);
  c.shift(SHL, false, RAX, 4);
  static_assert(sizeof(FastSlot) == 16);
  c.movabs(R8, (uint64_t)(uintptr_t)fast_table);
  c.alu(ADD, true, RAX, R8);
  c.ops({0x48, 0x39, 0x10});  // cmp [rax], rdx
  size_t no_routine = c.jcc(CC_NE);
  c.ops({0xFF, 0x60, (unsigned)offsetof(FastSlot, code)});  // jmp [rax + code]
  c.patch(no_routine);
}

const uint8_t *const *link_cell(uint64_t target) {
#ifdef AARCH64_NATIVE_HOST
  if (cells.capacity() < max_cells) {
    // Never moved: routines hold the words' addresses.
    cells.reserve(max_cells);
    cell_next.reserve(max_cells);
  }
  if (cells.size() == max_cells)
    return nullptr;
  bool found;
  const uint8_t *r = find(target, found);
  uint32_t i = (uint32_t)cells.size();
  cells.push_back(r != nullptr ? r : dispatch_at);
  cell_next.push_back(no_cell);
  if (r == nullptr) {
    uint64_t *first = waiting.find(target);
    if (first != nullptr) {
      cell_next[i] = (uint32_t)*first;
      *first = i;
    } else {
      waiting.insert(target, i);
    }
  }
  return &cells[i];
#else
  (void)target;
  return nullptr;
#endif
}

bool open_area() {
#ifdef AARCH64_NATIVE_HOST
  if (area == nullptr && !area_failed) {
    // Never writable and executable at once: pages are opened for writing
    // only while a routine is copied in (no host code runs meanwhile).
    void *p = mmap(nullptr, area_size, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
      area_failed = true;
    else
      area = static_cast<uint8_t *>(p);
  }
  return area != nullptr;
#else
  return false;
#endif
}

uint8_t *reserve(size_t bound) {
#ifdef AARCH64_NATIVE_HOST
  if (area == nullptr)
    return nullptr;
  if (area_used == 0)
    place_dispatcher();
  size_t limit = aarch64_native_area_limit < area_size ? aarch64_native_area_limit : area_size;
  if (area_used + bound > limit)
    return nullptr;
  return area + area_used;
#else
  (void)bound;
  return nullptr;
#endif
}

void install(const uint8_t *bytes, size_t n) {
#ifdef AARCH64_NATIVE_HOST
  uint8_t *code = area + area_used;
  QEL_ASSERT(area_used + n <= area_size);
  const uintptr_t page = uintptr_t(sysconf(_SC_PAGESIZE));
  uint8_t *first = reinterpret_cast<uint8_t *>(uintptr_t(code) & ~(page - 1));
  const size_t span = (uintptr_t(code) + n - uintptr_t(first) + page - 1) & ~(page - 1);
  if (mprotect(first, span, PROT_READ | PROT_WRITE) != 0) {
    std::fprintf(stderr, "aarch64-sim: cannot open the host code area for writing\n");
    std::abort();
  }
  std::memcpy(code, bytes, n);
  if (mprotect(first, span, PROT_READ | PROT_EXEC) != 0) {
    // Routines made earlier on these pages could no longer execute.
    std::fprintf(stderr, "aarch64-sim: cannot make host code executable again\n");
    std::abort();
  }
  area_used += (n + 15) & ~size_t{15};
  aarch64_native_stats.area_bytes = area_used;
  if (area_used > aarch64_native_stats.area_peak)
    aarch64_native_stats.area_peak = area_used;
#else
  (void)bytes, (void)n;
#endif
}

const uint8_t *dispatch() {
#ifdef AARCH64_NATIVE_HOST
  return dispatch_at;
#else
  return nullptr;
#endif
}

const uint8_t *dispatch_back() {
#ifdef AARCH64_NATIVE_HOST
  return back_at;
#else
  return nullptr;
#endif
}

const uint8_t *find(uint64_t pc, bool &found) {
  uint64_t *v = routines.find(pc);
  found = v != nullptr;
  return v != nullptr ? reinterpret_cast<const uint8_t *>(*v) : nullptr;
}

void record(uint64_t pc, const uint8_t *code) {
  routines.insert(pc, (uint64_t)(uintptr_t)code);
  if (code != nullptr) {
    make_fast(pc, code);
    // The routines that waited for this one now jump to it.
    if (uint64_t *first = waiting.find(pc); first != nullptr && *first != no_cell) {
      for (uint32_t i = (uint32_t)*first; i != no_cell; i = cell_next[i])
        cells[i] = code;
      *first = no_cell;
    }
  }
  count_tables();
}

void make_fast(uint64_t pc, const uint8_t *code) {
  QEL_ASSERT(fast_reset);
  uint32_t i = fast_index(pc);
  if (fast_table[i].pc == AARCH64_NO_TAG)
    fast_used.push_back(i);
  fast_table[i] = FastSlot{pc, code};
}

void want(uint64_t pc) { targets.insert(pc, 1); }

bool wanted(uint64_t pc) { return targets.find(pc) != nullptr; }

void cover(uint64_t pc, unsigned words) {
  for (unsigned i = 0; i < words; i++) {
    uint64_t word = (pc >> 2) + i;
    uint64_t *at = covered_pages.find(word >> 8);
    if (at == nullptr) {
      covered_bits.push_back({});
      at = &covered_pages.insert(word >> 8, covered_bits.size() - 1);
    }
    covered_bits[*at][(word >> 6) & 3] |= 1ull << (word & 63);
  }
}

void drop_all(bool reclaim) {
#ifdef AARCH64_NATIVE_HOST
  if (area_used != 0) {
    if (reclaim)
      aarch64_native_stats.reclaims++;
    else
      aarch64_native_stats.flushes++;
  }
  area_used = 0;
  aarch64_native_stats.area_bytes = 0;
#else
  (void)reclaim;
#endif
  routines.clear();
  covered_pages.clear();
  covered_bits.clear();
  targets.clear();
  cells.clear();
  cell_next.clear();
  waiting.clear();
  for (uint32_t i : fast_used)
    fast_table[i] = empty_slot();
  fast_used.clear();
}

}  // namespace aarch64_native_cache

bool aarch64_native_covers(uint64_t word) {
  using namespace aarch64_native_cache;
  uint64_t *at = covered_pages.find(word >> 10);
  if (at == nullptr)
    return false;
  uint64_t w = word >> 2;
  return (covered_bits[*at][(w >> 6) & 3] >> (w & 63)) & 1;
}

void aarch64_native_flush() { aarch64_native_cache::drop_all(false); }
