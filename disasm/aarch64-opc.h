// AArch64 disassembler records: operand qualifiers and kinds, opcode table
// entries, decoded instructions, operand errors, and the interfaces of the
// decoder, the operand extractors, checks and printer that work on them.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "disasm/disassemble.h"

// Defines the records and constants through which lookup, decoding, checking and printing of
// instructions work together. A word is matched to an aarch64_opcode row, whose operand kinds
// select rows of aarch64_operands. The decoded form is an aarch64_inst with one aarch64_opnd_info
// per operand, which the checks and the printer take as input. Several enums here double as table
// indexes, so their order is part of the interface.
typedef uint32_t aarch64_insn;

// Operand lists end at AARCH64_OPND_NIL only when they are shorter than this, so a loop over them
// has to test the bound as well.
inline constexpr int AARCH64_MAX_OPND_NUM = 7;
// Counts the rows an opcode entry reserves; shorter lists are ended by a row starting with UNUSED.
inline constexpr int AARCH64_MAX_QLF_SEQ_NUM = 10;

// Operand qualifiers; the values index aarch64_qualifier_descriptors.
enum aarch64_opnd_qualifier_t : uint8_t {
  // Being zero, this is what table rows left out of an initializer contain, which is how the
  // matcher sees the end of a sequence list.
  AARCH64_OPND_QLF_UNUSED = 0,
  AARCH64_OPND_QLF_NIL,
  // Not decoded yet; aarch64_match_qualifier_sequence lets it agree with any qualifier.
  AARCH64_OPND_QLF_UNKNOWN,
  // From here through imm_tag the descriptors are operand variants, the only ones the size, count
  // and standard-value helpers accept.
  AARCH64_OPND_QLF_W,
  AARCH64_OPND_QLF_X,
  AARCH64_OPND_QLF_S_B,
  AARCH64_OPND_QLF_S_H,
  AARCH64_OPND_QLF_S_S,
  AARCH64_OPND_QLF_S_D,
  AARCH64_OPND_QLF_S_Q,
  // The S_2B, S_4B and S_2H forms count as one element: S_4B is one element of 4 bytes, while V_4B
  // is four elements of 1 byte.
  AARCH64_OPND_QLF_S_2B,
  AARCH64_OPND_QLF_S_4B,
  AARCH64_OPND_QLF_S_2H,
  AARCH64_OPND_QLF_V_4B,
  AARCH64_OPND_QLF_V_8B,
  AARCH64_OPND_QLF_V_16B,
  AARCH64_OPND_QLF_V_2H,
  AARCH64_OPND_QLF_V_4H,
  AARCH64_OPND_QLF_V_8H,
  AARCH64_OPND_QLF_V_2S,
  AARCH64_OPND_QLF_V_4S,
  AARCH64_OPND_QLF_V_1D,
  AARCH64_OPND_QLF_V_2D,
  AARCH64_OPND_QLF_V_1Q,
  // The two predicate qualifiers are operand variants with element size and count 0, so they add
  // nothing to a sum of sizes.
  AARCH64_OPND_QLF_P_Z,
  AARCH64_OPND_QLF_P_M,
  AARCH64_OPND_QLF_imm_tag,
  // From here through imm_1_64 the descriptors are value ranges, so asking for an element size
  // trips an assertion.
  AARCH64_OPND_QLF_CR,
  AARCH64_OPND_QLF_imm_0_7,
  AARCH64_OPND_QLF_imm_0_15,
  AARCH64_OPND_QLF_imm_0_31,
  AARCH64_OPND_QLF_imm_0_63,
  AARCH64_OPND_QLF_imm_1_32,
  AARCH64_OPND_QLF_imm_1_64,
  // The remaining qualifiers have kind 0, like the first three, and carry no size or range.
  AARCH64_OPND_QLF_LSL,
  AARCH64_OPND_QLF_MSL,
  AARCH64_OPND_QLF_RETRIEVING,
  AARCH64_OPND_QLF_ERR,
};

// One row per qualifier. The meaning of data depends on kind, so kind has to be looked at before
// the numbers are used.
struct aarch64_qualifier_descriptor {
  // For an operand variant these are element size in bytes, element count and standard value: "4s"
  // has 4, 4, 5. For a value range they are the lowest and highest value: imm_1_32 has 1 and 32.
  uint32_t data[3];
  const char* name;
  int kind;  // 0 special, 1 operand variant, 2 value range
};
// The bound has to grow with the enum, since the helpers index the table by qualifier without a
// range check.
extern const aarch64_qualifier_descriptor aarch64_qualifier_descriptors[38];

enum aarch64_operand_class : uint32_t {
  AARCH64_OPND_CLASS_NONE,
  AARCH64_OPND_CLASS_INT_REG,
  AARCH64_OPND_CLASS_SHIFTED_REG,
  AARCH64_OPND_CLASS_FLOAT_REG,
  AARCH64_OPND_CLASS_SIMD_REG,
  AARCH64_OPND_CLASS_SIMD_LANE,
  AARCH64_OPND_CLASS_SIMD_SCALAR,
  AARCH64_OPND_CLASS_SIMD_LIST,
  AARCH64_OPND_CLASS_SVE_VECTOR,
  AARCH64_OPND_CLASS_SVE_LIST,
  AARCH64_OPND_CLASS_PREDICATE,
  AARCH64_OPND_CLASS_ZA_SLICE,
  // aarch64_transfer_size stops at the first operand of this class, so what stands before it is
  // taken as the data being moved.
  AARCH64_OPND_CLASS_ADDRESS,
  AARCH64_OPND_CLASS_IMMEDIATE,
  AARCH64_OPND_CLASS_SYSTEM,
  AARCH64_OPND_CLASS_CONDITION,
};

// Operand kinds: the rows of aarch64_operands, in the same order.
enum aarch64_opnd : uint16_t {
// The .def file is expanded here for the enum names and again for the descriptor rows, so a kind
// is added or moved in that one place.
#define AARCH64_OPERAND(name, cls, flags, desc, ...) AARCH64_OPND_##name,
#include "disasm/aarch64-operands.def"
#undef AARCH64_OPERAND
  // Index of the closing descriptor row, and so the number of real operand kinds.
  AARCH64_OPND_END_ROW,
};

// Operand descriptor flags.
inline constexpr uint32_t OPD_F_ENCODER = 1u << 0;
inline constexpr uint32_t OPD_F_DECODER = 1u << 1;
inline constexpr uint32_t OPD_F_SIGNED = 1u << 2;
inline constexpr uint32_t OPD_F_SCALE_4 = 1u << 3;
inline constexpr uint32_t OPD_F_SP_ALLOWED = 1u << 4;
inline constexpr uint32_t OPD_F_NO_ZR = 1u << 9;
// The scale flags are separate bits, not a number: scale 4 is bit 3, while 8 and 16 are bits 10
// and 11.
inline constexpr uint32_t OPD_F_SCALE_8 = 1u << 10;
inline constexpr uint32_t OPD_F_SCALE_16 = 1u << 11;
// Packs a small number into bits 5 to 8, between the neighbouring flags. OPD_F_DATA(3) is 0x60; a
// value above 15 would spill into OPD_F_NO_ZR.
constexpr uint32_t OPD_F_DATA(uint32_t n) { return n << 5; }

// One bit field of an instruction word, or a constant standing in for one.
struct aarch64_field {
  uint8_t width;
  uint8_t lsb;  // bit 7 set: a fixed field whose value is bits 0-6
};

// Describes one operand kind. Fields not given in the .def row are zero-filled and so have width
// 0.
struct aarch64_operand {
  aarch64_operand_class op_class;
  // The spelled-out enum name from the .def row, which is a different text from the description.
  const char* name;
  uint32_t flags;
  aarch64_field fields[6];
  const char* description;
};
// The bound is not visible to users of this header, so sizeof cannot be used on it;
// AARCH64_OPND_END_ROW gives the last index.
extern const aarch64_operand aarch64_operands[];

// Opcode flag bits.
inline constexpr uint64_t F_ALIAS = 1ull << 0;
// An alias list is built only for entries with this flag; for others aarch64_first_alias returns
// null even if an alias would fit.
inline constexpr uint64_t F_HAS_ALIAS = 1ull << 1;
// Alias priority in bits 2 and 3, from 0 to 3. The alias lists shift it back out with the same
// position and width, and put the highest first.
constexpr uint64_t F_P(uint64_t p) { return p << 2; }
inline constexpr uint64_t F_P1 = F_P(1), F_P2 = F_P(2), F_P3 = F_P(3);
inline constexpr uint64_t F_COND = 1ull << 4;
inline constexpr uint64_t F_SF = 1ull << 5;
inline constexpr uint64_t F_SIZEQ = 1ull << 6;
inline constexpr uint64_t F_FPTYPE = 1ull << 7;
inline constexpr uint64_t F_SSIZE = 1ull << 8;
inline constexpr uint64_t F_T = 1ull << 9;
inline constexpr uint64_t F_GPRSIZE_IN_Q = 1ull << 10;
inline constexpr uint64_t F_LDS_SIZE = 1ull << 11;
// Stores the operand index plus one in bits 12 to 14, so that zero can mean no optional operand.
// F_OPD_OPTIONAL(2) is 0x3000, and the highest index, 6, just fits.
constexpr uint64_t F_OPD_OPTIONAL(uint64_t idx) { return (idx + 1) << 12; }
// Starts at bit 15 and has five bits before F_CONV, so values above 31 would set other flags.
constexpr uint64_t F_DEFAULT(uint64_t v) { return v << 15; }
inline constexpr uint64_t F_CONV = 1ull << 20;
inline constexpr uint64_t F_PSEUDO = 1ull << 21;
inline constexpr uint64_t F_MISC = 1ull << 22;
inline constexpr uint64_t F_N = 1ull << 23;
// Has bits 24 to 26 to itself, so n may be at most 7 before it reaches F_LSE_SZ.
constexpr uint64_t F_OD(uint64_t n) { return n << 24; }
inline constexpr uint64_t F_LSE_SZ = 1ull << 27;
inline constexpr uint64_t F_SYS_READ = 1ull << 29;
inline constexpr uint64_t F_SYS_WRITE = 1ull << 30;
// From here on the flags no longer fit a signed 32-bit integer, and later ones need all 64 bits,
// so they have to be kept in a uint64_t.
inline constexpr uint64_t F_SEQ_START = 1ull << 31;
inline constexpr uint64_t F_OPD_PAIR_OPTIONAL = 1ull << 32;
inline constexpr uint64_t F_OPD_SIZE = 1ull << 34;
inline constexpr uint64_t F_LDST_SIZE = 1ull << 41;
inline constexpr uint64_t F_NEEDS_SP = 1ull << 44;

// Instruction classes the decoder, printer and operand code single out.
enum aarch64_insn_class : uint32_t {
  // The numbers are written out and have gaps. The iclass field of an entry is a plain integer, so
  // the table may hold classes that have no name here.
  aarch64_misc = 0,
  addsub_carry = 1,
  addsub_ext = 2,
  addsub_imm = 3,
  addsub_shift = 4,
  asimdall = 5,
  asimddiff = 6,
  asimdelem = 7,
  asimdext = 8,
  asimdimm = 9,
  simd_ins_elem = 10,
  asimdmisc = 11,
  asimdperm = 12,
  asimdsame = 13,
  asimdshf = 14,
  asimdtbl = 15,
  asisddiff = 16,
  asisdelem = 17,
  simd_ldst_multi = 18,
  simd_ldst_multi_post = 19,
  simd_ldst_single = 20,
  simd_ldst_single_post = 21,
  asisdmisc = 22,
  scalar_dup_elem = 23,
  asisdpair = 24,
  asisdsame = 25,
  asisdshf = 26,
  bitfield = 27,
  branch_immediate = 28,
  branch_reg = 29,
  compare_branch = 30,
  cond_branch = 31,
  condcmp_imm = 32,
  condcmp_reg = 33,
  condsel = 34,
  cryptoaes = 35,
  cryptosha2 = 36,
  cryptosha3 = 37,
  dp_1src = 38,
  dp_2src = 39,
  dp_3src = 40,
  exception = 41,
  extract = 42,
  float2fix = 43,
  float2int = 44,
  floatccmp = 45,
  floatcmp = 46,
  floatdp1 = 47,
  floatdp2 = 48,
  floatdp3 = 49,
  floatimm = 50,
  floatsel = 51,
  fprcvt_to_int = 52,
  fprcvt_from_int = 53,
  ldst_immpost = 56,
  ldst_immpre = 57,
  ldst_imm9 = 58,
  ldst_pos = 59,
  ldst_unprivileged = 60,
  ldst_unscaled_imm = 61,
  ldst_exclusive = 62,
  ldst_pair_noalloc = 63,
  ldst_pair_offset = 64,
  ldst_pair_indexed = 65,
  ldst_regoff = 66,
  loadlit = 67,
  log_imm = 68,
  log_shift = 69,
  lse_atomic = 70,
  movewide = 71,
  pcreladdr = 72,
  system_ins = 73,
  test_branch = 114,
  sm3_crypto = 116,
  cryptosm4 = 117,
  dot_product = 118,
  bfloat16 = 119,
  ldst_ldrpac = 120,
  sve2_quadword_reduce = 123,
  // Classes whose qualifier sequence is chosen from instruction fields.
  sme_fp_sz22 = 74,
  sme_int_sz22 = 75,
  // These values are neither in order nor contiguous, so they have to be compared one by one, not
  // as a range.
  sve_misc = 95,
  sve_size_bhsd = 102,
  sve_size_hsd = 103,
  sve_size_sd = 106,
  sve_shift_unpred = 99,
  sve_shift_pred = 98,
  sve_shift_tsz_hs = 104,
  sve_size_tsz_bhs = 105,
  sve_limm = 100,
};

// Operation identifiers the decoder and the alias rules use.
enum aarch64_op : uint32_t {
  // Entries with op 0 are not recorded in the op map, so looking this value up does not find them.
  OP_NONE = 0,
  OP_ADD = 29,
  OP_B = 30,
  OP_BL = 31,
  // Numbering runs on from here without explicit values up to OP_UXTL2, which is 68. A name
  // inserted in between would push that one onto OP_SVE_MOV_P, which is 69.
  OP_MOVN = 32,
  OP_MOVZ,
  OP_MOVK,
  OP_MOV_IMM_LOG,
  OP_MOV_IMM_WIDE,
  OP_MOV_IMM_WIDEN,
  OP_MOV_V,
  OP_ASR_IMM,
  OP_LSR_IMM,
  OP_LSL_IMM,
  OP_BIC,
  OP_UBFX,
  OP_BFXIL,
  OP_SBFX,
  OP_SBFIZ,
  OP_BFI,
  OP_BFC,
  OP_UBFIZ,
  OP_UXTB,
  OP_UXTH,
  OP_UXTW,
  OP_CINC,
  OP_CINV,
  OP_CNEG,
  OP_CSET,
  OP_CSETM,
  OP_FCVT,
  OP_FCVTN,
  OP_FCVTN2,
  OP_FCVTL,
  OP_FCVTL2,
  OP_FCVTXN_S,
  OP_ROR_IMM,
  OP_SXTL,
  OP_SXTL2,
  OP_UXTL,
  OP_UXTL2,
  OP_SVE_MOV_P = 69,
  OP_SVE_MOV_Z_MERGE = 71,
  OP_SVE_MOV_P_MERGE = 74,
  OP_SVE_MOVS_P = 75,
  OP_SVE_MOVS_P_ZERO = 76,
  OP_SVE_MOV_P_ZERO = 77,
  OP_SVE_NOTS_P = 78,
  OP_SVE_NOT_P = 79,
  OP_FCMLA_ELEM = 80,
  // Size of the op map. An entry whose op is not below this is left out of it, so the total has to
  // be raised along with new values.
  OP_TOTAL = 81,
};

// A set of 192 feature bits. A feature constant is a bit within one word, so the word number has
// to be known along with it.
struct aarch64_feature_set {
  uint64_t words[3];
};

// Declared ahead because the verifier type below names them and aarch64_opcode holds such a
// pointer, before their definitions.
struct aarch64_inst;
struct aarch64_operand_error;
struct aarch64_instr_sequence;

enum err_type : int {
  ERR_TYPE_OK = 0,
  ERR_TYPE_UNDEFINED = 1,
  ERR_TYPE_VERIFY_FAILED = 3,
};

// Common signature of the verify_ functions declared further down: instruction, word, address,
// encoding flag, error record and sequence.
typedef err_type (*aarch64_verifier_fn)(const aarch64_inst*, aarch64_insn, qel_vma, bool,
                                        aarch64_operand_error*, aarch64_instr_sequence*);

// One row of the opcode table. The lookup hands out pointers to these rows and turns them back
// into indexes by subtraction, so they are passed by address and not copied.
struct aarch64_opcode {
  const char* name;
  aarch64_insn opcode;
  // Marks the bits the entry fixes, with their values in opcode. The tree tests only mask bits,
  // and an alias has to fix at least all the bits of its real entry.
  aarch64_insn mask;
  uint32_t iclass;
  // An aarch64_op value or 0. If several entries share one, aarch64_opcode_for_op returns the last
  // in table order.
  uint32_t op;
  const aarch64_feature_set* features;
  // Filled from the front; the first AARCH64_OPND_NIL ends the list.
  aarch64_opnd operands[AARCH64_MAX_OPND_NUM];
  // One row per permitted combination, one column per operand. Order matters, because the matcher
  // takes the first row that fits.
  aarch64_opnd_qualifier_t qualifier_seqs[AARCH64_MAX_QLF_SEQ_NUM][AARCH64_MAX_OPND_NUM];
  // A mix of single bits and small packed numbers, so F_P, F_DEFAULT and similar parts have to be
  // masked out, not tested as one flag.
  uint64_t flags;
  uint32_t constraints;
  uint8_t tied_index;
  aarch64_verifier_fn verifier;
};
// The table, ended by an all-zero entry.
extern const aarch64_opcode aarch64_opcodes[];
// The lookup treats every row below this count as an entry. If the all-zero end row were counted,
// its empty mask would keep the tree from splitting at the root.
extern const size_t aarch64_opcode_count;

// A condition code with up to four spellings; slots not filled are null. Pointers to it refer to
// rows of the static table.
struct aarch64_cond {
  const char* names[4];
  uint32_t value;
};
extern const aarch64_cond aarch64_condition_names[16];

// Order carries meaning: shifts run down from LSL to ROR and extends run up from UXTB to SXTX,
// matching their field values. aarch64_modifier_from_value computes the kind from this, and
// aarch64_is_extend_modifier tests a range.
enum aarch64_modifier_kind : uint32_t {
  AARCH64_MOD_NONE,
  AARCH64_MOD_MSL,
  AARCH64_MOD_ROR,
  AARCH64_MOD_ASR,
  AARCH64_MOD_LSR,
  AARCH64_MOD_LSL,
  AARCH64_MOD_UXTB,
  AARCH64_MOD_UXTH,
  AARCH64_MOD_UXTW,
  AARCH64_MOD_UXTX,
  AARCH64_MOD_SXTB,
  AARCH64_MOD_SXTH,
  AARCH64_MOD_SXTW,
  AARCH64_MOD_SXTX,
  AARCH64_MOD_MUL,
  AARCH64_MOD_MUL_VL,
};
struct aarch64_modifier_name {
  const char* name;
  uint32_t value;
};
// One row more than there are kinds; the extra row has a null name.
extern const aarch64_modifier_name aarch64_modifier_names[17];

struct aarch64_name_value {
  const char* name;
  uint32_t value;
  uint32_t flags;
};

// One decoded operand. The members of the union share storage, so only the one written for this
// operand may be read.
struct aarch64_opnd_info {
  aarch64_opnd type;
  aarch64_opnd_qualifier_t qualifier;
  int idx;
  union {
    struct {
      uint32_t regno;
    } reg;
    struct {
      uint32_t regno;
      int64_t index;
    } reglane;
    struct {
      uint8_t first_regno;
      uint8_t num_regs;
      uint8_t stride;
      // Tells a list with an element index from one without, since index 0 is itself a valid
      // number.
      bool has_index;
      int64_t index;
    } reglist;
    struct {
      int64_t value;
      bool is_fp;
    } imm;
    struct {
      uint32_t tile;
      uint32_t index_regno;  // w12..w15 (w8..w11 for ZA array vector groups)
      int64_t index;
      bool vertical;
      int64_t count_minus_one;  // vectors of a row range after the first
      uint8_t group_size;       // vgx2, vgx4 or 0
    } za_slice;
    struct {
      uint32_t base_regno;
      // is_reg lies outside the inner union because it has to be read first, to know whether imm
      // or regno is in use.
      struct {
        union {
          int32_t imm;
          uint32_t regno;
        };
        uint32_t is_reg;
      } offset;
      bool pcrel, writeback, preind, postind;
    } addr;
    struct {
      uint32_t value;
      uint32_t flags;
    } sysreg;
    // This and the pointers after it refer to records kept elsewhere; the operand does not own
    // them.
    const aarch64_cond* cond;
    // The struct keyword is needed because the type is defined only further down.
    const struct aarch64_sys_reg* sys_op;
    const aarch64_name_value* barrier;
    const aarch64_name_value* hint;
    const aarch64_name_value* prefetch_op;
  };
  // Kept outside the union, so a register or address operand can carry a shift or extend as well.
  struct {
    uint32_t kind;
    bool operator_present;
    bool amount_present;
    int64_t amount;
  } shifter;
  bool skip_check;
  bool present;
};

// The decoded form of one word. opcode points into the table, and its operand list tells how many
// of the operands are in use.
struct aarch64_inst {
  aarch64_insn word;
  const aarch64_opcode* opcode;
  const aarch64_cond* cond;
  aarch64_opnd_info operands[AARCH64_MAX_OPND_NUM];
};

// The values are written out with gaps, so they cannot serve as a dense table index.
enum aarch64_operand_error_kind : uint32_t {
  AARCH64_OPERR_NONE = 0,
  AARCH64_OPERR_MUST_FOLLOW = 2,
  AARCH64_OPERR_EXPECTED_AFTER = 3,
  AARCH64_OPERR_SYNTAX = 4,
  AARCH64_OPERR_INVALID_VARIANT = 6,
  AARCH64_OPERR_GROUP_SIZE = 7,
  AARCH64_OPERR_LIST_LENGTH = 8,
  AARCH64_OPERR_LIST_STRIDE = 9,
  AARCH64_OPERR_UNTIED_OPERAND = 11,
  AARCH64_OPERR_OUT_OF_RANGE = 12,
  AARCH64_OPERR_OTHER = 14,
  AARCH64_OPERR_REGISTER_NUMBER = 15,
};

// Describes why an operand was refused, with index naming the operand.
struct aarch64_operand_error {
  aarch64_operand_error_kind kind;
  int index;
  const char* error;
  // Each slot holds a number or a text with nothing to tell which, so writer and reader have to
  // agree on it.
  union {
    int i;
    const char* s;
  } data[3];
  bool non_fatal;
};

// Lookup (aarch64-lookup.cc).
const aarch64_opcode* aarch64_lookup_candidate(aarch64_insn word);
// Null ends the chain. Start from aarch64_lookup_candidate, whose result is never null, and keep
// passing the entry last returned.
const aarch64_opcode* aarch64_next_candidate(const aarch64_opcode* entry);
const aarch64_opcode* aarch64_first_alias(const aarch64_opcode* entry);
// The chain gives aliases by priority and ends with the real entry itself, after which null is
// returned.
const aarch64_opcode* aarch64_next_alias(const aarch64_opcode* entry);
const aarch64_opcode* aarch64_opcode_for_op(uint32_t op);

// Qualifiers and entries (aarch64-opc.cc).
int aarch64_get_qualifier_esize(aarch64_opnd_qualifier_t q);
int aarch64_get_qualifier_nelem(aarch64_opnd_qualifier_t q);
int aarch64_get_qualifier_standard_value(aarch64_opnd_qualifier_t q);
const char* aarch64_get_qualifier_name(aarch64_opnd_qualifier_t q);
bool operand_variant_qualifier_p(aarch64_opnd_qualifier_t q);
int aarch64_num_of_operands(const aarch64_opcode* entry);
bool aarch64_operand_kind_repeated_p(const aarch64_opcode* entry);
aarch64_operand_class aarch64_get_operand_class(aarch64_opnd kind);
const char* aarch64_get_operand_name(aarch64_opnd kind);
const char* aarch64_get_operand_desc(aarch64_opnd kind);
int aarch64_transfer_size(const aarch64_opnd_info operands[AARCH64_MAX_OPND_NUM]);
// result needs room for all seven operands: on a match with operands, positions after stop_at are
// set to UNKNOWN.
bool aarch64_match_qualifier_sequence(
    const aarch64_inst* inst,
    const aarch64_opnd_qualifier_t seqs[AARCH64_MAX_QLF_SEQ_NUM][AARCH64_MAX_OPND_NUM],
    int stop_at, aarch64_opnd_qualifier_t result[AARCH64_MAX_OPND_NUM], int* mismatches);
const aarch64_cond* get_cond_from_value(uint32_t value);
const aarch64_cond* aarch64_inverted_cond(const aarch64_cond* c);
uint32_t aarch64_modifier_from_value(uint32_t value, bool extend);
bool aarch64_is_extend_modifier(uint32_t kind);
// esize is in bytes and should be 1, 2, 4 or 8. encoding may be null and is written only when the
// answer is true.
bool aarch64_is_logical_immediate(uint64_t value, int esize, uint32_t* encoding);
// shift may be null, and is left alone when the value does not fit.
bool aarch64_is_wide_constant(uint64_t value, bool is32, int* shift);
int aarch64_shrink_byte_mask(uint64_t value);

// Decoding (aarch64-dis.cc) and operand extraction (aarch64-extract.cc).
bool aarch64_opcode_decode(const aarch64_opcode* entry, aarch64_insn word, aarch64_inst* inst,
                           bool no_aliases, aarch64_operand_error* errors);
int aarch64_decode_word(aarch64_insn word, aarch64_inst* inst, bool no_aliases,
                        aarch64_operand_error* errors);
bool aarch64_extract_operand(const aarch64_operand* self, aarch64_opnd_info* info,
                             aarch64_insn code, const aarch64_inst* inst,
                             aarch64_operand_error* errors);
const aarch64_opcode* aarch64_swap_opcode(aarch64_inst* inst, const aarch64_opcode* opcode);
// SVE2.1 and SVE leftovers (aarch64-sve21.cc): extraction of their
// operand kinds (1 valid, 0 rejected, -1 not such a kind), and
// whether a DUPM bit-mask value of `esize`-byte elements is shown as
// "mov" because DUP (immediate) cannot make it.
int aarch64_extract_sve21_operand(const aarch64_operand* self, aarch64_opnd_info* info,
                                  aarch64_insn code);
bool aarch64_sve_dupm_mov_immediate(uint64_t value, int esize);

int aarch64_operand_position(const aarch64_opnd operands[AARCH64_MAX_OPND_NUM],
                             aarch64_opnd kind);
void determine_disassembling_preference(aarch64_inst* inst, aarch64_operand_error* errors);

// SME2 ZA array vector groups and multi-vector operands (aarch64-sme2za.cc).
bool aarch64_sme2za_operand_p(aarch64_opnd kind);
bool aarch64_ext_sme2za(const aarch64_operand* self, aarch64_opnd_info* info, aarch64_insn code,
                        const aarch64_inst* inst);
bool aarch64_sme2za_constraint_met_p(const aarch64_opnd_info* op, const aarch64_opcode* opcode,
                                     aarch64_operand_error* mismatch_detail);

// SME2 multi-vector operands (aarch64-sme2mv.cc): extraction answers 1
// (valid), 0 (rejected) or -1 (not such a kind); printing false when the
// kind is not one of them.
int aarch64_extract_sme2mv(const aarch64_operand* self, aarch64_opnd_info* info,
                           aarch64_insn code, const aarch64_inst* inst);
bool aarch64_print_sme2mv(char* buf, size_t size, const aarch64_opnd_info* opnds, int idx);

// Constraints (aarch64-check.cc).
bool aarch64_match_operands_constraint(aarch64_inst* inst,
                                       aarch64_operand_error* mismatch_detail);

// The styling context of the operand printer: `apply` formats one piece
// in a style and returns it wrapped in the style's markers, allocated in
// the object stack `state` (the pieces of one instruction).
struct aarch64_styler;
// The call may use up args, so a caller that wants to format the same arguments twice has to take
// a va_copy first.
typedef const char* (*aarch64_style_fn)(aarch64_styler* styler, disassembler_style style,
                                        const char* format, va_list args);
struct aarch64_styler {
  aarch64_style_fn apply;
  void* state;
};
const char* aarch64_apply_style(aarch64_styler* styler, disassembler_style style,
                                const char* format, va_list args);

// Operand printing (aarch64-print.cc).  Text carries style markers
// (0x02, hex digit, 0x02).
void aarch64_print_operand(char* buf, size_t size, qel_vma pc, const aarch64_opcode* opcode,
                           const aarch64_opnd_info* opnds, int idx, int* pcrel_p,
                           qel_vma* address, const char** notes, char* comment,
                           size_t comment_size, aarch64_feature_set features,
                           aarch64_styler* styler = nullptr);

// System names (aarch64-sysreg.cc; the tables in aarch64-sysreg-tbl.cc).
// A system register or system operation: value op0:op1:CRn:CRm:op2 (op0
// is 0 for operations), flags and the features it needs.
struct aarch64_sys_reg {
  const char* name;
  uint32_t value;
  uint32_t flags;
  aarch64_feature_set features;
};
using aarch64_sys_ins_reg = aarch64_sys_reg;
// The SYSREG_ flags belong to register rows and the SYS_OP_ flags to operation rows, though both
// use the same field.
inline constexpr uint32_t SYSREG_DEPRECATED = 0x1;
inline constexpr uint32_t SYSREG_READ_ONLY = 0x8;
inline constexpr uint32_t SYSREG_WRITE_ONLY = 0x10;
inline constexpr uint32_t SYSREG_ALIAS = 0x40;
inline constexpr uint32_t SYSREG_128BIT = 0x80;
inline constexpr uint32_t SYS_OP_HAS_XT = 0x4;
// Same bit as SYSREG_128BIT, so the kind of row has to be known before the flag is read.
inline constexpr uint32_t SYS_OP_TLBIP = 0x80;
inline constexpr uint32_t SYS_OP_XT_OPTIONAL = 0x100;
// The Armv8-R profile marker (word 0).
inline constexpr uint64_t AARCH64_FEATURE_V8R = 1ull << 19;
// Sorted by name, ended by a row without a name.
extern const aarch64_sys_reg aarch64_system_registers[];
extern const size_t aarch64_system_register_count;
extern const aarch64_sys_ins_reg aarch64_sys_regs_at[];
extern const aarch64_sys_ins_reg aarch64_sys_regs_dc[];
extern const aarch64_sys_ins_reg aarch64_sys_regs_ic[];
extern const aarch64_sys_ins_reg aarch64_sys_regs_tlbi[];
extern const aarch64_sys_ins_reg aarch64_sys_regs_sr[];
// Lists the operation kinds in the order of the five tables declared above.
enum aarch64_sys_op_kind { SYS_OP_AT, SYS_OP_DC, SYS_OP_IC, SYS_OP_TLBI, SYS_OP_SR };
const aarch64_sys_ins_reg* aarch64_sys_op_lookup(aarch64_sys_op_kind kind, uint32_t value);
// The conversion to bool turns any set bit into true, so these helpers can be used directly as
// conditions.
inline bool aarch64_sysreg_deprecated_p(uint32_t flags) { return flags & SYSREG_DEPRECATED; }
inline bool aarch64_sysreg_alias_p(uint32_t flags) { return flags & SYSREG_ALIAS; }
inline bool aarch64_sysreg_128bit_p(uint32_t flags) { return flags & SYSREG_128BIT; }
inline bool aarch64_sys_op_has_xt(const aarch64_sys_ins_reg* row) {
  return row->flags & SYS_OP_HAS_XT;
}
inline bool aarch64_sys_op_xt_optional(const aarch64_sys_ins_reg* row) {
  return row->flags & SYS_OP_XT_OPTIONAL;
}
bool aarch64_feature_set_includes(const aarch64_feature_set& set,
                                  const aarch64_feature_set& required);
bool aarch64_sysreg_supported(const aarch64_feature_set& features, const char* name,
                              const aarch64_feature_set& required);
inline constexpr uint32_t PSTATE_CRM_ENCODED = 1u << 5;
inline constexpr uint32_t PSTATE_IMM_IN_CRM = 1u << 10;
extern const aarch64_name_value aarch64_pstatefields[];
extern const aarch64_name_value aarch64_barrier_options[16];
extern const aarch64_name_value aarch64_barrier_dsb_nxs_options[4];
extern const char* const aarch64_prfops[32];
extern const aarch64_name_value aarch64_hint_options[];

// Verifiers and sequences (aarch64-verify.cc).
struct aarch64_instr_sequence {
  aarch64_inst* instr;
  // Kept apart from the allocated count, so the number of instructions in use and the room for
  // them are separate figures.
  int num_added_insns;
  int num_allocated_insns;
};
err_type verify_ldpsw_register_overlap(const aarch64_inst*, aarch64_insn, qel_vma, bool,
                                       aarch64_operand_error*, aarch64_instr_sequence*);
err_type verify_elem_sd(const aarch64_inst*, aarch64_insn, qel_vma, bool,
                        aarch64_operand_error*, aarch64_instr_sequence*);
err_type verify_three_distinct_registers(const aarch64_inst*, aarch64_insn, qel_vma, bool,
                                         aarch64_operand_error*, aarch64_instr_sequence*);
err_type verify_constraints(const aarch64_inst* inst, aarch64_insn insn, qel_vma pc,
                            bool encoding, aarch64_operand_error* error,
                            aarch64_instr_sequence* insn_sequence);
void aarch64_release_sequence(const aarch64_inst* inst, aarch64_instr_sequence* seq);
// Whether the allowed features cover the decoded instruction.
inline constexpr uint64_t AARCH64_FEATURE_SME_F64F64 = 1ull << 6;  // word 1
// Word 1 means words[1] of aarch64_feature_set; the same bit in words[0] is a different feature.
inline constexpr uint64_t AARCH64_FEATURE_SME_I16I64 = 1ull << 7;  // word 1
bool aarch64_feature_set_allows_inst(const aarch64_feature_set& features,
                                     const aarch64_inst* inst);

// The printer (aarch64-driver.cc).
int aarch64_disassemble_one(qel_vma address, disassemble_info* info);
// Decodes and prints one instruction word; prints one data unit of
// `unit_size` bytes.
void aarch64_print_instruction_word(qel_vma address, uint32_t word, disassemble_info* info,
                                    aarch64_operand_error* errors);
void aarch64_print_data_unit(qel_vma address, uint32_t value, disassemble_info* info,
                             aarch64_operand_error* errors);
bool aarch64_accept_symbol(asymbol* symbol, disassemble_info* info);
void aarch64_print_usage(FILE* stream);
const char* get_style_text(disassembler_style style);
// Resets the process-wide printer state (options, features, mapping symbols).
void aarch64_disassembler_reset_state();
