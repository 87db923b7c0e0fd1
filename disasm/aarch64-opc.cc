// AArch64 disassembler shared data and small services: qualifier and
// operand descriptors, conditions, modifiers, the qualifier-sequence
// matcher, and the logical, wide and byte-mask immediate tests.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <vector>

#include "disasm/aarch64-opc.h"

// Holds the constant tables that describe qualifiers, operand kinds, conditions and modifiers, and
// the small tests built on them. The tables are indexed directly by enum or field value, so their
// row order has to follow the enums in the header. The qualifier matcher compares a partly decoded
// instruction with candidate rows and hands back the first row that fits. The immediate tests
// decide whether a constant has a bit-mask, shifted 16-bit or byte-mask form; the bit-mask test
// searches a sorted table built on first use.
const aarch64_qualifier_descriptor aarch64_qualifier_descriptors[38] = {
    {{0, 0, 0}, "UNUSED", 0}, {{0, 0, 0}, "NIL", 0},      {{0, 0, 0}, "UNKNOWN", 0},
    {{4, 1, 0}, "w", 1},      {{8, 1, 1}, "x", 1},        {{1, 1, 0}, "b", 1},
    {{2, 1, 1}, "h", 1},      {{4, 1, 2}, "s", 1},        {{8, 1, 3}, "d", 1},
    {{16, 1, 4}, "q", 1},     {{2, 1, 0}, "2b", 1},       {{4, 1, 0}, "4b", 1},
    {{4, 1, 0}, "2h", 1},     {{1, 4, 0}, "4b", 1},       {{1, 8, 0}, "8b", 1},
    {{1, 16, 1}, "16b", 1},   {{2, 2, 0}, "2h", 1},       {{2, 4, 2}, "4h", 1},
    {{2, 8, 3}, "8h", 1},     {{4, 2, 4}, "2s", 1},       {{4, 4, 5}, "4s", 1},
    {{8, 1, 6}, "1d", 1},     {{8, 2, 7}, "2d", 1},       {{16, 1, 8}, "1q", 1},
    {{0, 0, 0}, "z", 1},      {{0, 0, 0}, "m", 1},        {{16, 0, 0}, "tag", 1},
    {{0, 15, 0}, "CR", 2},    {{0, 7, 0}, "imm_0_7", 2},  {{0, 15, 0}, "imm_0_15", 2},
    {{0, 31, 0}, "imm_0_31", 2}, {{0, 63, 0}, "imm_0_63", 2}, {{1, 32, 0}, "imm_1_32", 2},
    {{1, 64, 0}, "imm_1_64", 2}, {{0, 0, 0}, "lsl", 0},   {{0, 0, 0}, "msl", 0},
    {{0, 0, 0}, "retrieving", 0}, {{0, 0, 0}, "ERR", 0},
};

#define FL(w, l) {w, l}
// Bit 7 marks the second byte as a constant instead of a bit position: FX(5, 31) stores 0x9f.
#define FX(w, v) {w, 0x80 | (v)}
// Rows come from the same .def file as the aarch64_opnd enum, which keeps kind and row number
// equal. The closing row is the one AARCH64_OPND_END_ROW indexes.
const aarch64_operand aarch64_operands[] = {
#define AARCH64_OPERAND(name, cls, flags, desc, ...) \
  {AARCH64_OPND_CLASS_##cls, #name, flags, {__VA_ARGS__}, desc},
#include "disasm/aarch64-operands.def"
#undef AARCH64_OPERAND
    {AARCH64_OPND_CLASS_NONE, "", 0, {}, "DUMMY"},
};
#undef FL
#undef FX

// Each row's value equals its index, and conditions that are opposites sit in pairs differing in
// bit 0. Unused name slots are null.
const aarch64_cond aarch64_condition_names[16] = {
    {{"eq", "none"}, 0},          {{"ne", "any"}, 1},    {{"cs", "hs", "nlast"}, 2},
    {{"cc", "lo", "ul", "last"}, 3}, {{"mi", "first"}, 4}, {{"pl", "nfrst"}, 5},
    {{"vs"}, 6},                  {{"vc"}, 7},           {{"hi", "pmore"}, 8},
    {{"ls", "plast"}, 9},         {{"ge", "tcont"}, 10}, {{"lt", "tstop"}, 11},
    {{"gt"}, 12},                 {{"le"}, 13},          {{"al"}, 14},
    {{"nv"}, 15},
};

// Rows follow aarch64_modifier_kind. The value is the field encoding, so it restarts at 0 for the
// extends; the last row only ends the table.
const aarch64_modifier_name aarch64_modifier_names[17] = {
    {"none", 0}, {"msl", 0},  {"ror", 3},  {"asr", 2},  {"lsr", 1},  {"lsl", 0},
    {"uxtb", 0}, {"uxth", 1}, {"uxtw", 2}, {"uxtx", 3}, {"sxtb", 4}, {"sxth", 5},
    {"sxtw", 6}, {"sxtx", 7}, {"mul", 0},  {"mul vl", 0}, {nullptr, 0},
};

bool operand_variant_qualifier_p(aarch64_opnd_qualifier_t q) {
  return aarch64_qualifier_descriptors[q].kind == 1;
}

int aarch64_get_qualifier_esize(aarch64_opnd_qualifier_t q) {
  assert(operand_variant_qualifier_p(q));
  return int(aarch64_qualifier_descriptors[q].data[0]);
}
int aarch64_get_qualifier_nelem(aarch64_opnd_qualifier_t q) {
  assert(operand_variant_qualifier_p(q));
  return int(aarch64_qualifier_descriptors[q].data[1]);
}
int aarch64_get_qualifier_standard_value(aarch64_opnd_qualifier_t q) {
  assert(operand_variant_qualifier_p(q));
  return int(aarch64_qualifier_descriptors[q].data[2]);
}
const char* aarch64_get_qualifier_name(aarch64_opnd_qualifier_t q) {
  return aarch64_qualifier_descriptors[q].name;
}

int aarch64_num_of_operands(const aarch64_opcode* entry) {
  int i = 0;
  while (i < AARCH64_MAX_OPND_NUM && entry->operands[i] != AARCH64_OPND_NIL) ++i;
  assert(i >= 0 && i <= AARCH64_MAX_OPND_NUM);
  return i;
}

// Only the first operand is compared with the later ones: kinds A, B, A give true, but A, B, B
// give false.
bool aarch64_operand_kind_repeated_p(const aarch64_opcode* entry) {
  if (entry->operands[0] == AARCH64_OPND_NIL) return false;
  for (int i = 1; i < AARCH64_MAX_OPND_NUM && entry->operands[i] != AARCH64_OPND_NIL; ++i)
    if (entry->operands[i] == entry->operands[0]) return true;
  return false;
}

aarch64_operand_class aarch64_get_operand_class(aarch64_opnd kind) {
  return aarch64_operands[kind].op_class;
}
const char* aarch64_get_operand_name(aarch64_opnd kind) { return aarch64_operands[kind].name; }
const char* aarch64_get_operand_desc(aarch64_opnd kind) {
  return aarch64_operands[kind].description;
}

// Adds the element sizes of the operands before the first address, so two X registers and an
// address give 8 + 8 = 16. Those qualifiers must already be operand variants, or the size helper
// asserts.
int aarch64_transfer_size(const aarch64_opnd_info operands[AARCH64_MAX_OPND_NUM]) {
  int size = 0;
  for (int i = 0; i < AARCH64_MAX_OPND_NUM; ++i) {
    if (operands[i].type == AARCH64_OPND_NIL ||
        aarch64_get_operand_class(operands[i].type) == AARCH64_OPND_CLASS_ADDRESS)
      break;
    size += aarch64_get_qualifier_esize(operands[i].qualifier);
  }
  return size;
}

// Finds the first row that agrees with the qualifiers known so far, so row order decides between
// several fits. With operands X, UNKNOWN and rows {W, W}, {X, X}, the first row has one mismatch,
// the second none, and result becomes X, X. On failure result is untouched and mismatches holds
// the smallest count of any row.
bool aarch64_match_qualifier_sequence(
    const aarch64_inst* inst,
    const aarch64_opnd_qualifier_t seqs[AARCH64_MAX_QLF_SEQ_NUM][AARCH64_MAX_OPND_NUM],
    int stop_at, aarch64_opnd_qualifier_t result[AARCH64_MAX_OPND_NUM], int* mismatches) {
  const int n = aarch64_num_of_operands(inst->opcode);
  if (n == 0) {
    *mismatches = 0;
    return true;
  }
  // An out-of-range stop_at, such as -1, means that all operands are compared.
  if (stop_at < 0 || stop_at >= n) stop_at = n - 1;
  int best = n, found = -1;
  for (int i = 0; i < AARCH64_MAX_QLF_SEQ_NUM; ++i) {
    // Row 0 is compared even if it starts with UNUSED; from row 1 on, UNUSED ends the list.
    if (i > 0 && seqs[i][0] == AARCH64_OPND_QLF_UNUSED) break;
    int count = 0;
    for (int j = 0; j <= stop_at; ++j) {
      const aarch64_opnd_qualifier_t q = inst->operands[j].qualifier;
      // UNKNOWN acts as a wildcard, which lets a match supply qualifiers that are not decoded yet.
      if (q != AARCH64_OPND_QLF_UNKNOWN && q != seqs[i][j]) ++count;
    }
    best = std::min(best, count);
    if (best == 0) {
      found = i;
      break;
    }
  }
  if (found < 0) {
    *mismatches = best;
    return false;
  }
  for (int j = 0; j < AARCH64_MAX_OPND_NUM; ++j)
    result[j] = j <= stop_at ? seqs[found][j] : AARCH64_OPND_QLF_UNKNOWN;
  *mismatches = 0;
  return true;
}

const aarch64_cond* get_cond_from_value(uint32_t value) {
  assert(value < 16);
  return &aarch64_condition_names[value];
}

const aarch64_cond* aarch64_inverted_cond(const aarch64_cond* c) {
  // Flipping bit 0 turns ge (10) into lt (11) and back; al and nv likewise map to each other.
  return &aarch64_condition_names[c->value ^ 1];
}

uint32_t aarch64_modifier_from_value(uint32_t value, bool extend) {
  // Extends count up from UXTB, so 2 gives UXTW, while shifts count down from LSL, so 1 gives LSR
  // and 3 gives ROR. A shift value above 3 would leave the shift kinds.
  return extend ? AARCH64_MOD_UXTB + value : AARCH64_MOD_LSL - value;
}

bool aarch64_is_extend_modifier(uint32_t kind) {
  return kind >= AARCH64_MOD_UXTB && kind <= AARCH64_MOD_SXTX;
}

namespace {

struct logical_immediate {
  uint64_t value;
  uint32_t encoding;
};

// Lists every 64-bit value made by repeating an element of 2 to 64 bits that holds one rotated run
// of ones. Element size 8, s = 2 and r = 1 rotate 0x07 to 0x83, which repeats to
// 0x8383838383838383 with encoding 0x72.
const std::vector<logical_immediate>& logical_immediates() {
  static const std::vector<logical_immediate> table = [] {
    std::vector<logical_immediate> t;
    for (int k = 1; k <= 6; ++k) {
      const int e = 1 << k;
      const uint64_t emask = e == 64 ? ~0ull : (1ull << e) - 1;
      const uint32_t n = e == 64 ? 1 : 0;
      // The ones above the run length mark the element size: for 8-bit elements smask is 0x30,
      // leaving the low three bits for s.
      const uint32_t smask = e == 64 ? 0 : ((1u << (5 - k)) - 1) << (k + 1);
      // The run stops one short of the element, since a full run would be all ones at every size;
      // all ones and zero thus have no encoding.
      for (int s = 0; s < e - 1; ++s)
        for (int r = 0; r < e; ++r) {
          uint64_t ones = (s + 1 == 64) ? ~0ull : (1ull << (s + 1)) - 1;
          // Rotation by 0 is split off because for 64-bit elements it would shift by 64, which is
          // undefined.
          uint64_t elem = r == 0 ? ones : ((ones >> r) | (ones << (e - r))) & emask;
          uint64_t v = elem;
          for (int w = e; w < 64; w *= 2) v |= v << w;
          t.push_back({v, (n << 12) | (uint32_t(r) << 6) | (uint32_t(s) | smask)});
        }
    }
    // The sum of e * (e - 1) over the six sizes: 2 + 12 + 56 + 240 + 992 + 4032.
    assert(t.size() == 5334 && "nb_imms == TOTAL_IMM_NB");
    std::sort(t.begin(), t.end(), [](const logical_immediate& a, const logical_immediate& b) {
      return a.value < b.value;
    });
    return t;
  }();
  return table;
}

}  // namespace

bool aarch64_is_logical_immediate(uint64_t value, int esize, uint32_t* encoding) {
  const uint64_t upper = esize == 8 ? 0 : ~0ull << (8 * esize);
  // Bits above the element may be all zero or all one, so a sign-extended constant is accepted
  // too.
  if ((value & upper) != upper && (value & upper) != 0) return false;
  value &= ~upper;
  // The search is over 64-bit patterns, so a narrow value is repeated first: 0x0f with esize 2
  // becomes 0x000f000f000f000f.
  for (int w = esize * 8; w < 64; w *= 2) value |= value << w;
  const auto& t = logical_immediates();
  auto it = std::lower_bound(t.begin(), t.end(), value,
                             [](const logical_immediate& a, uint64_t v) { return a.value < v; });
  if (it == t.end() || it->value != value) return false;
  if (encoding != nullptr) *encoding = it->encoding;
  return true;
}

// Accepts a value whose set bits all lie in one aligned 16-bit part and reports that part's shift,
// so 0x12340000 gives 16 and zero gives 0. With is32 the upper half may also be all ones, and only
// shifts 0 and 16 are possible.
bool aarch64_is_wide_constant(uint64_t value, bool is32, int* shift) {
  if (is32) {
    const uint64_t hi = value >> 32;
    if (hi != 0 && hi != 0xffffffffull) return false;
    value &= 0xffffffffull;
  }
  int s;
  if ((value & ~0xffffull) == 0)
    s = 0;
  else if ((value & ~0xffff0000ull) == 0)
    s = 16;
  else if (!is32 && (value & ~0xffff00000000ull) == 0)
    s = 32;
  else if (!is32 && (value & ~0xffff000000000000ull) == 0)
    s = 48;
  else
    return false;
  if (shift != nullptr) *shift = s;
  return true;
}

// Bit i of the result stands for byte i, so 0xff0000ff gives 0x9. A byte other than 0x00 or 0xff
// gives -1, which cannot be confused with a mask, as masks are 0 to 255.
int aarch64_shrink_byte_mask(uint64_t value) {
  int mask = 0;
  for (int i = 0; i < 8; ++i) {
    const unsigned byte = (value >> (8 * i)) & 0xff;
    if (byte == 0xff)
      mask |= 1 << i;
    else if (byte != 0)
      return -1;
  }
  return mask;
}
