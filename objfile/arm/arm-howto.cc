// The ARM relocation descriptions: the main table of types 0-138, the
// indirect-function and FDPIC types 160-167, the old-style types 252-255,
// the map from library codes to ARM types and the three lookups.
#include <strings.h>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/qel-error.h"
#include "objfile/reloc-names.h"

namespace {

// Selects the special_function that row() stores: DEFAULT gives qel_elf_reloc_default_adjust,
// ACCEPT gives qel_elf_reloc_accept and NONE gives a null pointer. A row that leaves out its last
// argument gets DEFAULT.
enum special : uint8_t { DEFAULT, NONE, ACCEPT };

// Builds one description from positional columns: number, name, byte size, bit width, right shift,
// bit position, overflow rule, three 0/1 flags (pc_relative, partial_inplace, pc_offset), then
// source and destination masks. The R_ARM_PC24 row thus reads as a 4-byte field with 24 value
// bits, shifted right by 2, signed and PC-relative, so a byte offset of 0x1000 is encoded as
// 0x400. The flags are plain ints converted to bool, so the compiler does not notice two swapped
// columns.
constexpr reloc_howto_type row(uint32_t type, const char *name, unsigned size,
                               unsigned bits, unsigned shift, unsigned bitpos,
                               complain_overflow overflow, bool pc, bool pip,
                               bool pco, uint64_t src, uint64_t dst,
                               special fn = DEFAULT) {
  // Value-initialisation gives a defined value to each field that the assignments below do not
  // set, which the constexpr tables depend on.
  reloc_howto_type h{};
  h.type = type;
  h.size = size;
  h.bit_size = bits;
  h.right_shift = shift;
  h.bit_position = bitpos;
  h.overflow_rule = overflow;
  h.pc_relative = pc;
  h.partial_inplace = pip;
  h.pc_offset = pco;
  h.source_mask = src;
  h.destination_mask = dst;
  // Whatever is neither DEFAULT nor ACCEPT ends up as a null pointer, so a new enumerator needs
  // its own arm here or it silently acts like NONE.
  h.special_function = fn == DEFAULT  ? qel_elf_reloc_default_adjust
                       : fn == ACCEPT ? qel_elf_reloc_accept
                                      : nullptr;
  h.name = name;
  return h;
}

// One-letter names for the overflow rules keep each table row on a single line.
constexpr auto N = OVERFLOW_NONE;
constexpr auto B = OVERFLOW_BITFIELD;
constexpr auto S = OVERFLOW_SIGNED;
constexpr auto U = OVERFLOW_UNSIGNED;
// The mask of a full 32-bit word. It is 64 bits wide like the mask fields, with the upper half
// zero.
constexpr uint64_t W = 0xffffffff;

// Fills a type number that has no description, so that the rows after it keep their index. The
// name is null, which a name search must test for, but the number is still stored because
// tables_in_type_order() compares it.
constexpr reloc_howto_type empty(uint32_t type) {
  return row(type, nullptr, 1, 0, 0, 0, N, 0, 0, 0, 0, 0, NONE);
}
// Types 17-24: dynamic and TLS words.
constexpr reloc_howto_type word_pip(uint32_t type, const char *name) {
  // Differs from the R_ARM_ABS32 row only in partial_inplace being set: a bitfield-checked 32-bit
  // word with full source and destination masks.
  return row(type, name, 4, 32, 0, 0, B, 0, 1, 0, W, W);
}
// Types 57-83: the group relocations.
constexpr reloc_howto_type group(uint32_t type, const char *name) {
  // Both masks cover the whole word and overflow checking is off, so these rows do not tell which
  // instruction bits hold the immediate or whether a value fits. Code that applies a group
  // relocation has to know the encoding itself.
  return row(type, name, 4, 32, 0, 0, N, 1, 0, 1, W, W);
}
// The rows for types 132-135. Both masks are zero, so they name no bits of the 16-bit instruction,
// and a patch driven by the masks alone would change nothing.
constexpr reloc_howto_type thumb_alu_abs(uint32_t type, const char *name) {
  return row(type, name, 2, 16, 0, 0, B, 0, 0, 0, 0, 0);
}
// A word whose source mask is zero, so no addend bits are taken from the section contents through
// the mask, while the destination mask covers all 32 bits. The width defaults to 32 and only
// R_ARM_FUNCDESC_VALUE overrides it.
constexpr reloc_howto_type fdpic_word(uint32_t type, const char *name,
                                      unsigned bits = 32) {
  return row(type, name, 4, bits, 0, 0, B, 0, 0, 0, 0, W);
}
// Carries just a number and a name: size, width and masks are all zero. The special function is
// still the default one, since no last argument is passed.
constexpr reloc_howto_type old_style(uint32_t type, const char *name) {
  return row(type, name, 0, 0, 0, 0, N, 0, 0, 0, 0, 0);
}

// The index is the relocation number, so a gap needs an empty() row. Some masks are scattered
// because the instruction splits its immediate. 0xf0fff is the ARM MOVW/MOVT form, with four bits
// at 16-19 and twelve at 0-11, so 0x1234 is encoded as 0x10234. 0x40f70ff is the Thumb form, split
// 1+4+3+8. 0x7ff2fff covers two halfwords of a Thumb branch: the sign and ten bits in the first,
// J1, J2 and eleven bits in the second.
constexpr reloc_howto_type main_table[139] = {
    row(0, "R_ARM_NONE", 0, 0, 0, 0, N, 0, 0, 0, 0, 0),
    row(1, "R_ARM_PC24", 4, 24, 2, 0, S, 1, 0, 1, 0xffffff, 0xffffff),
    row(2, "R_ARM_ABS32", 4, 32, 0, 0, B, 0, 0, 0, W, W),
    row(3, "R_ARM_REL32", 4, 32, 0, 0, B, 1, 0, 1, W, W),
    row(4, "R_ARM_LDR_PC_G0", 1, 32, 0, 0, N, 1, 0, 1, W, W),
    row(5, "R_ARM_ABS16", 2, 16, 0, 0, B, 0, 0, 0, 0xffff, 0xffff),
    row(6, "R_ARM_ABS12", 4, 12, 0, 0, B, 0, 0, 0, 0xfff, 0xfff),
    row(7, "R_ARM_THM_ABS5", 2, 5, 6, 0, B, 0, 0, 0, 0x7e0, 0x7e0),
    row(8, "R_ARM_ABS8", 1, 8, 0, 0, B, 0, 0, 0, 0xff, 0xff),
    row(9, "R_ARM_SBREL32", 4, 32, 0, 0, N, 0, 0, 0, W, W),
    row(10, "R_ARM_THM_CALL", 4, 24, 1, 0, S, 1, 0, 1, 0x7ff2fff, 0x7ff2fff),
    row(11, "R_ARM_THM_PC8", 2, 8, 1, 0, S, 1, 0, 1, 0xff, 0xff),
    row(12, "R_ARM_BREL_ADJ", 2, 32, 1, 0, S, 0, 0, 0, W, W),
    row(13, "R_ARM_TLS_DESC", 4, 32, 0, 0, B, 0, 0, 0, W, W),
    row(14, "R_ARM_SWI8", 0, 0, 0, 0, S, 0, 0, 0, 0, 0),
    row(15, "R_ARM_XPC25", 4, 24, 2, 0, S, 1, 0, 1, 0xffffff, 0xffffff),
    row(16, "R_ARM_THM_XPC22", 4, 24, 2, 0, S, 1, 0, 1, 0x7ff2fff, 0x7ff2fff),
    word_pip(17, "R_ARM_TLS_DTPMOD32"),
    word_pip(18, "R_ARM_TLS_DTPOFF32"),
    word_pip(19, "R_ARM_TLS_TPOFF32"),
    word_pip(20, "R_ARM_COPY"),
    word_pip(21, "R_ARM_GLOB_DAT"),
    word_pip(22, "R_ARM_JUMP_SLOT"),
    word_pip(23, "R_ARM_RELATIVE"),
    word_pip(24, "R_ARM_GOTOFF32"),
    row(25, "R_ARM_GOTPC", 4, 32, 0, 0, B, 1, 1, 1, W, W),
    row(26, "R_ARM_GOT32", 4, 32, 0, 0, B, 0, 1, 0, W, W),
    row(27, "R_ARM_PLT32", 4, 24, 2, 0, B, 1, 0, 1, 0xffffff, 0xffffff),
    row(28, "R_ARM_CALL", 4, 24, 2, 0, S, 1, 0, 1, 0xffffff, 0xffffff),
    row(29, "R_ARM_JUMP24", 4, 24, 2, 0, S, 1, 0, 1, 0xffffff, 0xffffff),
    row(30, "R_ARM_THM_JUMP24", 4, 24, 1, 0, S, 1, 0, 1, 0x7ff2fff, 0x7ff2fff),
    row(31, "R_ARM_BASE_ABS", 4, 32, 0, 0, N, 0, 0, 0, W, W),
    row(32, "R_ARM_ALU_PCREL_7_0", 4, 12, 0, 0, N, 1, 0, 1, 0xfff, 0xfff),
    row(33, "R_ARM_ALU_PCREL_15_8", 4, 12, 0, 8, N, 1, 0, 1, 0xfff, 0xfff),
    row(34, "R_ARM_ALU_PCREL_23_15", 4, 12, 0, 16, N, 1, 0, 1, 0xfff, 0xfff),
    row(35, "R_ARM_LDR_SBREL_11_0", 4, 12, 0, 0, N, 0, 0, 0, 0xfff, 0xfff),
    row(36, "R_ARM_ALU_SBREL_19_12", 4, 8, 0, 12, N, 0, 0, 0, 0xff000, 0xff000),
    row(37, "R_ARM_ALU_SBREL_27_20", 4, 8, 0, 20, N, 0, 0, 0, 0xff00000, 0xff00000),
    row(38, "R_ARM_TARGET1", 4, 32, 0, 0, N, 0, 0, 0, W, W),
    row(39, "R_ARM_ROSEGREL32", 4, 32, 0, 0, N, 0, 0, 0, W, W),
    row(40, "R_ARM_V4BX", 4, 32, 0, 0, N, 0, 0, 0, W, W),
    row(41, "R_ARM_TARGET2", 4, 32, 0, 0, S, 0, 0, 1, W, W),
    row(42, "R_ARM_PREL31", 4, 31, 0, 0, S, 1, 0, 1, 0x7fffffff, 0x7fffffff),
    row(43, "R_ARM_MOVW_ABS_NC", 4, 16, 0, 0, N, 0, 0, 0, 0xf0fff, 0xf0fff),
    row(44, "R_ARM_MOVT_ABS", 4, 16, 0, 0, B, 0, 0, 0, 0xf0fff, 0xf0fff),
    row(45, "R_ARM_MOVW_PREL_NC", 4, 16, 0, 0, N, 1, 0, 1, 0xf0fff, 0xf0fff),
    row(46, "R_ARM_MOVT_PREL", 4, 16, 0, 0, B, 1, 0, 1, 0xf0fff, 0xf0fff),
    row(47, "R_ARM_THM_MOVW_ABS_NC", 4, 16, 0, 0, N, 0, 0, 0, 0x40f70ff, 0x40f70ff),
    row(48, "R_ARM_THM_MOVT_ABS", 4, 16, 0, 0, B, 0, 0, 0, 0x40f70ff, 0x40f70ff),
    row(49, "R_ARM_THM_MOVW_PREL_NC", 4, 16, 0, 0, N, 1, 0, 1, 0x40f70ff, 0x40f70ff),
    row(50, "R_ARM_THM_MOVT_PREL", 4, 16, 0, 0, B, 1, 0, 1, 0x40f70ff, 0x40f70ff),
    row(51, "R_ARM_THM_JUMP19", 4, 19, 1, 0, S, 1, 0, 1, 0x43f2fff, 0x43f2fff),
    row(52, "R_ARM_THM_JUMP6", 2, 6, 1, 0, U, 1, 0, 1, 0x2f8, 0x2f8),
    row(53, "R_ARM_THM_ALU_PREL_11_0", 4, 13, 0, 0, N, 1, 0, 1, W, W),
    row(54, "R_ARM_THM_PC12", 4, 13, 0, 0, N, 1, 0, 1, W, W),
    row(55, "R_ARM_ABS32_NOI", 4, 32, 0, 0, N, 0, 0, 0, W, W),
    row(56, "R_ARM_REL32_NOI", 4, 32, 0, 0, N, 1, 0, 0, W, W),
    group(57, "R_ARM_ALU_PC_G0_NC"),
    group(58, "R_ARM_ALU_PC_G0"),
    group(59, "R_ARM_ALU_PC_G1_NC"),
    group(60, "R_ARM_ALU_PC_G1"),
    group(61, "R_ARM_ALU_PC_G2"),
    group(62, "R_ARM_LDR_PC_G1"),
    group(63, "R_ARM_LDR_PC_G2"),
    group(64, "R_ARM_LDRS_PC_G0"),
    group(65, "R_ARM_LDRS_PC_G1"),
    group(66, "R_ARM_LDRS_PC_G2"),
    group(67, "R_ARM_LDC_PC_G0"),
    group(68, "R_ARM_LDC_PC_G1"),
    group(69, "R_ARM_LDC_PC_G2"),
    group(70, "R_ARM_ALU_SB_G0_NC"),
    group(71, "R_ARM_ALU_SB_G0"),
    group(72, "R_ARM_ALU_SB_G1_NC"),
    group(73, "R_ARM_ALU_SB_G1"),
    group(74, "R_ARM_ALU_SB_G2"),
    group(75, "R_ARM_LDR_SB_G0"),
    group(76, "R_ARM_LDR_SB_G1"),
    group(77, "R_ARM_LDR_SB_G2"),
    group(78, "R_ARM_LDRS_SB_G0"),
    group(79, "R_ARM_LDRS_SB_G1"),
    group(80, "R_ARM_LDRS_SB_G2"),
    group(81, "R_ARM_LDC_SB_G0"),
    group(82, "R_ARM_LDC_SB_G1"),
    group(83, "R_ARM_LDC_SB_G2"),
    row(84, "R_ARM_MOVW_BREL_NC", 4, 16, 0, 0, N, 0, 0, 0, 0xffff, 0xffff),
    row(85, "R_ARM_MOVT_BREL", 4, 16, 0, 0, B, 0, 0, 0, 0xffff, 0xffff),
    row(86, "R_ARM_MOVW_BREL", 4, 16, 0, 0, N, 0, 0, 0, 0xffff, 0xffff),
    row(87, "R_ARM_THM_MOVW_BREL_NC", 4, 16, 0, 0, N, 0, 0, 0, 0x40f70ff, 0x40f70ff),
    row(88, "R_ARM_THM_MOVT_BREL", 4, 16, 0, 0, B, 0, 0, 0, 0x40f70ff, 0x40f70ff),
    row(89, "R_ARM_THM_MOVW_BREL", 4, 16, 0, 0, N, 0, 0, 0, 0x40f70ff, 0x40f70ff),
    row(90, "R_ARM_TLS_GOTDESC", 4, 32, 0, 0, B, 0, 1, 0, W, W, NONE),
    row(91, "R_ARM_TLS_CALL", 4, 24, 0, 0, N, 0, 0, 0, 0xffffff, 0xffffff),
    row(92, "R_ARM_TLS_DESCSEQ", 4, 0, 0, 0, N, 0, 0, 0, 0, 0),
    row(93, "R_ARM_THM_TLS_CALL", 4, 24, 0, 0, N, 0, 0, 0, 0x7ff07ff, 0x7ff07ff),
    row(94, "R_ARM_PLT32_ABS", 4, 32, 0, 0, N, 0, 0, 0, W, W),
    row(95, "R_ARM_GOT_ABS", 4, 32, 0, 0, N, 0, 0, 0, W, W),
    row(96, "R_ARM_GOT_PREL", 4, 32, 0, 0, N, 1, 0, 1, W, W),
    row(97, "R_ARM_GOT_BREL12", 4, 12, 0, 0, B, 0, 0, 0, 0xfff, 0xfff),
    row(98, "R_ARM_GOTOFF12", 4, 12, 0, 0, B, 0, 0, 0, 0xfff, 0xfff),
    empty(99),
    row(100, "R_ARM_GNU_VTENTRY", 4, 0, 0, 0, N, 0, 0, 0, 0, 0, ACCEPT),
    row(101, "R_ARM_GNU_VTINHERIT", 4, 0, 0, 0, N, 0, 0, 0, 0, 0, NONE),
    row(102, "R_ARM_THM_JUMP11", 2, 11, 1, 0, S, 1, 0, 1, 0x7ff, 0x7ff),
    row(103, "R_ARM_THM_JUMP8", 2, 8, 1, 0, S, 1, 0, 1, 0xff, 0xff),
    row(104, "R_ARM_TLS_GD32", 4, 32, 0, 0, B, 0, 1, 0, W, W, NONE),
    row(105, "R_ARM_TLS_LDM32", 4, 32, 0, 0, B, 0, 1, 0, W, W),
    row(106, "R_ARM_TLS_LDO32", 4, 32, 0, 0, B, 0, 1, 0, W, W),
    row(107, "R_ARM_TLS_IE32", 4, 32, 0, 0, B, 0, 1, 0, W, W, NONE),
    row(108, "R_ARM_TLS_LE32", 4, 32, 0, 0, B, 0, 1, 0, W, W, NONE),
    row(109, "R_ARM_TLS_LDO12", 4, 12, 0, 0, B, 0, 0, 0, 0xfff, 0xfff),
    row(110, "R_ARM_TLS_LE12", 4, 12, 0, 0, B, 0, 0, 0, 0xfff, 0xfff),
    row(111, "R_ARM_TLS_IE12GP", 4, 12, 0, 0, B, 0, 0, 0, 0xfff, 0xfff),
    empty(112), empty(113), empty(114), empty(115), empty(116), empty(117),
    empty(118), empty(119), empty(120), empty(121), empty(122), empty(123),
    empty(124), empty(125), empty(126), empty(127), empty(128),
    row(129, "R_ARM_THM_TLS_DESCSEQ", 2, 0, 0, 0, N, 0, 0, 0, 0, 0),
    empty(130), empty(131),
    thumb_alu_abs(132, "R_ARM_THM_ALU_ABS_G0_NC"),
    thumb_alu_abs(133, "R_ARM_THM_ALU_ABS_G1_NC"),
    thumb_alu_abs(134, "R_ARM_THM_ALU_ABS_G2_NC"),
    thumb_alu_abs(135, "R_ARM_THM_ALU_ABS_G3_NC"),
    row(136, "R_ARM_THM_BF16", 2, 16, 0, 0, N, 1, 0, 1, 0x1f0ffe, 0x1f0ffe),
    row(137, "R_ARM_THM_BF12", 2, 12, 0, 0, N, 1, 0, 1, 0x10ffe, 0x10ffe),
    row(138, "R_ARM_THM_BF18", 2, 18, 0, 0, N, 1, 0, 1, 0x7f0ffe, 0x7f0ffe),
};

// Indexed by type minus 160. A separate table avoids placeholder rows for the unused numbers
// 139-159.
constexpr reloc_howto_type second_table[8] = {
    row(160, "R_ARM_IRELATIVE", 4, 32, 0, 0, B, 0, 1, 0, W, W),
    fdpic_word(161, "R_ARM_GOTFUNCDESC"),
    fdpic_word(162, "R_ARM_GOTOFFFUNCDESC"),
    fdpic_word(163, "R_ARM_FUNCDESC"),
    fdpic_word(164, "R_ARM_FUNCDESC_VALUE", 64),
    fdpic_word(165, "R_ARM_TLS_GD32_FDPIC"),
    fdpic_word(166, "R_ARM_TLS_LDM32_FDPIC"),
    fdpic_word(167, "R_ARM_TLS_IE32_FDPIC"),
};

// Indexed by type minus 252, the last four values an 8-bit type can take.
constexpr reloc_howto_type old_style_table[4] = {
    old_style(252, "R_ARM_RREL32"),
    old_style(253, "R_ARM_RABS32"),
    old_style(254, "R_ARM_RPC24"),
    old_style(255, "R_ARM_RBASE"),
};

// Pairs a library code with an ARM type number. The number, not a pointer, is stored, so the row
// is found through elf32_arm_howto_from_type().
struct code_map {
  qel_reloc_code_real_type code;
  uint8_t type;
};

// Searched from the top, so order does not matter unless a code is repeated, in which case the
// first entry wins. The THUMB_PCREL_BRANCH12, 20, 9 and 7 codes have a number one above the field
// width, because the row shifts out the low bit of the offset: BRANCH12 maps to type 102, with 11
// bits and a shift of 1. Some types have no code here, such as R_ARM_COPY and the old-style ones,
// and are reached only by number or name.
constexpr code_map elf32_arm_reloc_map[] = {
    {QEL_RELOC_NONE, 0},
    {QEL_RELOC_ARM_PCREL_BRANCH, 1},
    {QEL_RELOC_ARM_PCREL_CALL, 28},
    {QEL_RELOC_ARM_PCREL_JUMP, 29},
    {QEL_RELOC_ARM_PCREL_BLX, 15},
    {QEL_RELOC_THUMB_PCREL_BLX, 16},
    {QEL_RELOC_32, 2},
    {QEL_RELOC_32_PCREL, 3},
    {QEL_RELOC_8, 8},
    {QEL_RELOC_16, 5},
    {QEL_RELOC_ARM_OFFSET_IMM, 6},
    {QEL_RELOC_ARM_THUMB_OFFSET, 7},
    {QEL_RELOC_THUMB_PCREL_BRANCH25, 30},
    {QEL_RELOC_THUMB_PCREL_BRANCH23, 10},
    {QEL_RELOC_THUMB_PCREL_BRANCH12, 102},
    {QEL_RELOC_THUMB_PCREL_BRANCH20, 51},
    {QEL_RELOC_THUMB_PCREL_BRANCH9, 103},
    {QEL_RELOC_THUMB_PCREL_BRANCH7, 52},
    {QEL_RELOC_GLOB_DAT, 21},
    {QEL_RELOC_JMP_SLOT, 22},
    {QEL_RELOC_RELATIVE, 23},
    {QEL_RELOC_ARM_GOT_PREL, 96},
    {QEL_RELOC_32_GOTOFF, 24},
    {QEL_RELOC_32_GOT_PCREL, 25},
    {QEL_RELOC_ARM_GOT32, 26},
    {QEL_RELOC_32_PLT_PCREL, 27},
    {QEL_RELOC_ARM_TARGET1, 38},
    {QEL_RELOC_ARM_ROSEGREL32, 39},
    {QEL_RELOC_ARM_SBREL32, 9},
    {QEL_RELOC_ARM_PREL31, 42},
    {QEL_RELOC_ARM_TARGET2, 41},
    {QEL_RELOC_VTABLE_INHERIT, 101},
    {QEL_RELOC_VTABLE_ENTRY, 100},
    {QEL_RELOC_ARM_TLS_GOTDESC, 90},
    {QEL_RELOC_ARM_TLS_CALL, 91},
    {QEL_RELOC_ARM_THM_TLS_CALL, 93},
    {QEL_RELOC_ARM_TLS_DESCSEQ, 92},
    {QEL_RELOC_ARM_THM_TLS_DESCSEQ, 129},
    {QEL_RELOC_ARM_TLS_DESC, 13},
    {QEL_RELOC_ARM_TLS_GD32, 104},
    {QEL_RELOC_ARM_TLS_LDO32, 106},
    {QEL_RELOC_ARM_TLS_LDM32, 105},
    {QEL_RELOC_ARM_TLS_DTPMOD32, 17},
    {QEL_RELOC_ARM_TLS_DTPOFF32, 18},
    {QEL_RELOC_ARM_TLS_TPOFF32, 19},
    {QEL_RELOC_ARM_TLS_IE32, 107},
    {QEL_RELOC_ARM_TLS_LE32, 108},
    {QEL_RELOC_IRELATIVE, 160},
    {QEL_RELOC_ARM_GOTFUNCDESC, 161},
    {QEL_RELOC_ARM_GOTOFFFUNCDESC, 162},
    {QEL_RELOC_ARM_FUNCDESC, 163},
    {QEL_RELOC_ARM_FUNCDESC_VALUE, 164},
    {QEL_RELOC_ARM_TLS_GD32_FDPIC, 165},
    {QEL_RELOC_ARM_TLS_LDM32_FDPIC, 166},
    {QEL_RELOC_ARM_TLS_IE32_FDPIC, 167},
    {QEL_RELOC_ARM_MOVW, 43},
    {QEL_RELOC_ARM_MOVT, 44},
    {QEL_RELOC_ARM_MOVW_PCREL, 45},
    {QEL_RELOC_ARM_MOVT_PCREL, 46},
    {QEL_RELOC_ARM_THUMB_MOVW, 47},
    {QEL_RELOC_ARM_THUMB_MOVT, 48},
    {QEL_RELOC_ARM_THUMB_MOVW_PCREL, 49},
    {QEL_RELOC_ARM_THUMB_MOVT_PCREL, 50},
    {QEL_RELOC_ARM_ALU_PC_G0_NC, 57},
    {QEL_RELOC_ARM_ALU_PC_G0, 58},
    {QEL_RELOC_ARM_ALU_PC_G1_NC, 59},
    {QEL_RELOC_ARM_ALU_PC_G1, 60},
    {QEL_RELOC_ARM_ALU_PC_G2, 61},
    {QEL_RELOC_ARM_LDR_PC_G0, 4},
    {QEL_RELOC_ARM_LDR_PC_G1, 62},
    {QEL_RELOC_ARM_LDR_PC_G2, 63},
    {QEL_RELOC_ARM_LDRS_PC_G0, 64},
    {QEL_RELOC_ARM_LDRS_PC_G1, 65},
    {QEL_RELOC_ARM_LDRS_PC_G2, 66},
    {QEL_RELOC_ARM_LDC_PC_G0, 67},
    {QEL_RELOC_ARM_LDC_PC_G1, 68},
    {QEL_RELOC_ARM_LDC_PC_G2, 69},
    {QEL_RELOC_ARM_ALU_SB_G0_NC, 70},
    {QEL_RELOC_ARM_ALU_SB_G0, 71},
    {QEL_RELOC_ARM_ALU_SB_G1_NC, 72},
    {QEL_RELOC_ARM_ALU_SB_G1, 73},
    {QEL_RELOC_ARM_ALU_SB_G2, 74},
    {QEL_RELOC_ARM_LDR_SB_G0, 75},
    {QEL_RELOC_ARM_LDR_SB_G1, 76},
    {QEL_RELOC_ARM_LDR_SB_G2, 77},
    {QEL_RELOC_ARM_LDRS_SB_G0, 78},
    {QEL_RELOC_ARM_LDRS_SB_G1, 79},
    {QEL_RELOC_ARM_LDRS_SB_G2, 80},
    {QEL_RELOC_ARM_LDC_SB_G0, 81},
    {QEL_RELOC_ARM_LDC_SB_G1, 82},
    {QEL_RELOC_ARM_LDC_SB_G2, 83},
    {QEL_RELOC_ARM_V4BX, 40},
    {QEL_RELOC_ARM_THUMB_ALU_ABS_G0_NC, 132},
    {QEL_RELOC_ARM_THUMB_ALU_ABS_G1_NC, 133},
    {QEL_RELOC_ARM_THUMB_ALU_ABS_G2_NC, 134},
    {QEL_RELOC_ARM_THUMB_ALU_ABS_G3_NC, 135},
    {QEL_RELOC_ARM_THUMB_BF17, 136},
    {QEL_RELOC_ARM_THUMB_BF13, 137},
    {QEL_RELOC_ARM_THUMB_BF19, 138},
};
// Guards against an entry being lost or added unnoticed, so the count must change with the map. It
// does not detect duplicates or a wrong type number.
static_assert(sizeof elf32_arm_reloc_map / sizeof elf32_arm_reloc_map[0] == 99);

// Checks that each row sits at its type number minus the table's base. Dropping empty(99), for
// instance, would put type 100 at index 99 and fail. Rows missing at the end of a table are
// zero-filled, so their type is 0 and they fail as well. Names, widths and masks are not checked.
constexpr bool tables_in_type_order() {
  // The limits 139, 8 and 4 also appear in the array bounds and in elf32_arm_howto_from_type(), so
  // a table that grows needs all three places changed together.
  for (unsigned i = 0; i < 139; ++i)
    if (main_table[i].type != i) return false;
  for (unsigned i = 0; i < 8; ++i)
    if (second_table[i].type != 160 + i) return false;
  for (unsigned i = 0; i < 4; ++i)
    if (old_style_table[i].type != 252 + i) return false;
  return true;
}
// Runs the check at compile time, because the lookup by number indexes the tables without
// comparing the type it finds there.
static_assert(tables_in_type_order());

}  // namespace

// Picks the table by range and returns a pointer to a constant row with static lifetime, which the
// caller must not free. Type 163 gives second_table[3], R_ARM_FUNCDESC, and 254 gives R_ARM_RPC24.
// Types 139-159, 168-251 and those above 255 give nullptr. A placeholder such as 112 is returned
// as a row with a null name, so a non-null result does not imply a name.
const reloc_howto_type *elf32_arm_howto_from_type(unsigned type) {
  if (type < 139) return &main_table[type];
  // The lower bound must be tested before the subtraction, since the type is unsigned and a
  // smaller number would wrap to a huge index.
  if (type >= 160 && type < 168) return &second_table[type - 160];
  if (type >= 252 && type < 256) return &old_style_table[type - 252];
  return nullptr;
}

// Translates the code to a type number by linear search, then takes the row from
// elf32_arm_howto_from_type(). A code absent from the map gives nullptr without reporting an
// error. The file argument is unused.
const reloc_howto_type *elf32_arm_howto_for_code(qel *,
                                                 qel_reloc_code_real_type code) {
  for (const code_map &m : elf32_arm_reloc_map)
    if (m.code == code) return elf32_arm_howto_from_type(m.type);
  return nullptr;
}

// Compares without regard to case, so "r_arm_abs32" finds type 2. An unknown or null name gives
// nullptr, and no error is set here.
const reloc_howto_type *elf32_arm_howto_for_name(qel *, const char *name) {
  if (!name) return nullptr;
  // Only this table holds empty() rows, whose null name must not reach strcasecmp.
  for (const reloc_howto_type &h : main_table)
    if (h.name && strcasecmp(h.name, name) == 0) return &h;
  // No name test here or in the next loop, because every row of these two tables has a name.
  // Adding an empty() row to either would require one.
  for (const reloc_howto_type &h : second_table)
    if (strcasecmp(h.name, name) == 0) return &h;
  for (const reloc_howto_type &h : old_style_table)
    if (strcasecmp(h.name, name) == 0) return &h;
  return nullptr;
}

// Fills in the description of a relocation read from a file. Returns false, with an error set,
// when the type lies outside all three tables.
bool elf32_arm_set_reloc_howto(qel *file, arelent *entry,
                               Elf_Internal_Rela *rela) {
  // In 32-bit ELF the low 8 bits of r_info are the type and the rest is the symbol index: 0x51c is
  // type 28, R_ARM_CALL, against symbol 5.
  unsigned type = unsigned(rela->r_info & 0xff);
  // Stored before the test, so after a failure the entry's howto is null and not a stale pointer.
  entry->howto = elf32_arm_howto_from_type(type);
  // Placeholder rows pass this test too, so type 99 succeeds with a description that has no name.
  if (entry->howto) return true;
  // Reached for types 139-159 and 168-251. The number is printed in hex, so type 200 shows as
  // 0xc8.
  _qel_report_error("%pB: unsupported relocation type %#x", file, type);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}
