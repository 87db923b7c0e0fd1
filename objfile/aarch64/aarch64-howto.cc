// The AArch64 relocation descriptions of both instances, built from one
// list of rows in code order, and their lookups.  The by-type maps are
// process-wide and built on the first lookup of each instance.
#include <strings.h>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/elf/elf-relocs.h"

namespace {

// Describes how AArch64 relocations patch their target for the 64-bit and ILP32 ELF formats, and
// finds a description by library code, by name or by ELF type number. One list of rows is expanded
// at compile time into two arrays with matching indexes, where a relocation that one format lacks
// leaves an entry with type 0. Code lookups index the array, name lookups scan it, and type
// lookups use a map that is filled once and kept in the instance. Reading a relocation record
// takes the type route and stores the result in the caller's entry. Returned pointers refer to
// constant static entries.
constexpr uint64_t ALL = ~uint64_t(0);

// The position of a row is its key: row i describes the code FIRST_ROW_CODE + i, so a row inserted
// or moved without the matching change in the code list shifts the lookups by code after it. A
// relocation that differs by pointer width takes two rows, as LD64_GOT_LO12_NC (type 312) and
// LD32_GOT_LO12_NC (type 27) do.
struct row {
  // The name, not the type, decides whether the relocation exists, because type 0 also belongs to
  // the real R_AARCH64_NONE row.
  const char *name64;  // NULL: the ELF64 instance has no such relocation
  const char *name32;  // NULL: the ILP32 instance has none
  // Used as an index into type_to_row, so it must stay below AARCH64_TYPE_MAP_SIZE; the largest
  // here is 1032 against a size of 1033. Two rows with the same nonzero type would leave the later
  // one in the map.
  uint32_t type64;
  // ELF32 keeps the type in 8 bits of r_info, so these numbers must not exceed 255; the largest
  // here is 188. It is 0 where name32 is null.
  uint32_t type32;
  // Bytes touched at the place: 8 for ABS64, 2 for ABS16, 4 for one instruction word, 0 for
  // R_AARCH64_NONE.
  uint8_t size;
  // Width of the value after the shift. The MOVW_SABS rows have 17 although the instruction holds
  // 16 bits, because the sign is expressed by the choice of MOVZ or MOVN; the signed range is
  // therefore -65536 to 65535.
  uint8_t bits;
  // Low bits dropped from the value. MOVW_UABS_G1 pairs a shift of 16 with 16 bits and so takes
  // bits 16 to 31; CALL26 has 2 because branch targets are word aligned.
  uint8_t shift;
  // Where the field starts in the word. ADD_ABS_LO12_NC has 10 and 12 bits, which gives its mask
  // 0x3ffc00.
  uint8_t bitpos;
  // Range check wanted for the value. MOVW_UABS_G0 asks for an unsigned one, while its _NC partner
  // has OVERFLOW_NONE because it takes the low 16 bits of a value that may be larger.
  complain_overflow overflow;
  // 1 when the value is relative to the address of the place; make_howto copies it into two fields
  // of the description.
  uint8_t pcrel;
  // Not an instruction bit mask in every row: the MOVW rows have 0xffff although that immediate
  // starts at bit 5 of the instruction, so don't apply it to an instruction word without looking
  // at the row.
  uint64_t dst_mask;
  // Set for COPY, GLOB_DAT, JUMP_SLOT and RELATIVE, and 0 in the other rows.
  uint8_t partial;
};

// Codes QEL_RELOC_AARCH64_NULL to QEL_RELOC_AARCH64_IRELATIVE.
constexpr row rows[AARCH64_HOWTO_ROWS] = {
    {"R_AARCH64_NULL", nullptr, 256, 0, 0, 0, 0, 0, OVERFLOW_NONE, 0, 0, 0},
    {"R_AARCH64_NONE", "R_AARCH64_NONE", 0, 0, 0, 0, 0, 0, OVERFLOW_NONE, 0, 0, 0},
    {"R_AARCH64_ABS64", nullptr, 257, 0, 8, 64, 0, 0, OVERFLOW_UNSIGNED, 0, ALL, 0},
    {"R_AARCH64_ABS32", "R_AARCH64_P32_ABS32", 258, 1, 4, 32, 0, 0, OVERFLOW_UNSIGNED, 0, 0xffffffff, 0},
    {"R_AARCH64_ABS16", "R_AARCH64_P32_ABS16", 259, 2, 2, 16, 0, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_PREL64", nullptr, 260, 0, 8, 64, 0, 0, OVERFLOW_SIGNED, 1, ALL, 0},
    {"R_AARCH64_PREL32", "R_AARCH64_P32_PREL32", 261, 3, 4, 32, 0, 0, OVERFLOW_SIGNED, 1, 0xffffffff, 0},
    {"R_AARCH64_PREL16", "R_AARCH64_P32_PREL16", 262, 4, 2, 16, 0, 0, OVERFLOW_SIGNED, 1, 0xffff, 0},
    {"R_AARCH64_MOVW_UABS_G0", "R_AARCH64_P32_MOVW_UABS_G0", 263, 5, 4, 16, 0, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_UABS_G0_NC", "R_AARCH64_P32_MOVW_UABS_G0_NC", 264, 6, 4, 16, 0, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_UABS_G1", "R_AARCH64_P32_MOVW_UABS_G1", 265, 7, 4, 16, 16, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_UABS_G1_NC", nullptr, 266, 0, 4, 16, 16, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_UABS_G2", nullptr, 267, 0, 4, 16, 32, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_UABS_G2_NC", nullptr, 268, 0, 4, 16, 32, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_UABS_G3", nullptr, 269, 0, 4, 16, 48, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_SABS_G0", "R_AARCH64_P32_MOVW_SABS_G0", 270, 8, 4, 17, 0, 0, OVERFLOW_SIGNED, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_SABS_G1", nullptr, 271, 0, 4, 17, 16, 0, OVERFLOW_SIGNED, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_SABS_G2", nullptr, 272, 0, 4, 17, 32, 0, OVERFLOW_SIGNED, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_PREL_G0", "R_AARCH64_P32_MOVW_PREL_G0", 287, 22, 4, 17, 0, 0, OVERFLOW_SIGNED, 1, 0xffff, 0},
    {"R_AARCH64_MOVW_PREL_G0_NC", "R_AARCH64_P32_MOVW_PREL_G0_NC", 288, 23, 4, 16, 0, 0, OVERFLOW_NONE, 1, 0xffff, 0},
    {"R_AARCH64_MOVW_PREL_G1", "R_AARCH64_P32_MOVW_PREL_G1", 289, 24, 4, 17, 16, 0, OVERFLOW_SIGNED, 1, 0xffff, 0},
    {"R_AARCH64_MOVW_PREL_G1_NC", nullptr, 290, 0, 4, 16, 16, 0, OVERFLOW_NONE, 1, 0xffff, 0},
    {"R_AARCH64_MOVW_PREL_G2", nullptr, 291, 0, 4, 17, 32, 0, OVERFLOW_SIGNED, 1, 0xffff, 0},
    {"R_AARCH64_MOVW_PREL_G2_NC", nullptr, 292, 0, 4, 16, 32, 0, OVERFLOW_NONE, 1, 0xffff, 0},
    {"R_AARCH64_MOVW_PREL_G3", nullptr, 293, 0, 4, 16, 48, 0, OVERFLOW_NONE, 1, 0xffff, 0},
    {"R_AARCH64_LD_PREL_LO19", "R_AARCH64_P32_LD_PREL_LO19", 273, 9, 4, 19, 2, 0, OVERFLOW_SIGNED, 1, 0x7ffff, 0},
    {"R_AARCH64_ADR_PREL_LO21", "R_AARCH64_P32_ADR_PREL_LO21", 274, 10, 4, 21, 0, 0, OVERFLOW_SIGNED, 1, 0x1fffff, 0},
    {"R_AARCH64_ADR_PREL_PG_HI21", "R_AARCH64_P32_ADR_PREL_PG_HI21", 275, 11, 4, 21, 12, 0, OVERFLOW_SIGNED, 1, 0x1fffff, 0},
    {"R_AARCH64_ADR_PREL_PG_HI21_NC", nullptr, 276, 0, 4, 21, 12, 0, OVERFLOW_NONE, 1, 0x1fffff, 0},
    {"R_AARCH64_ADD_ABS_LO12_NC", "R_AARCH64_P32_ADD_ABS_LO12_NC", 277, 12, 4, 12, 0, 10, OVERFLOW_NONE, 0, 0x3ffc00, 0},
    {"R_AARCH64_LDST8_ABS_LO12_NC", "R_AARCH64_P32_LDST8_ABS_LO12_NC", 278, 13, 4, 12, 0, 0, OVERFLOW_NONE, 0, 0xfff, 0},
    {"R_AARCH64_TSTBR14", "R_AARCH64_P32_TSTBR14", 279, 18, 4, 14, 2, 0, OVERFLOW_SIGNED, 1, 0x3fff, 0},
    {"R_AARCH64_CONDBR19", "R_AARCH64_P32_CONDBR19", 280, 19, 4, 19, 2, 0, OVERFLOW_SIGNED, 1, 0x7ffff, 0},
    {"R_AARCH64_JUMP26", "R_AARCH64_P32_JUMP26", 282, 20, 4, 26, 2, 0, OVERFLOW_SIGNED, 1, 0x3ffffff, 0},
    {"R_AARCH64_CALL26", "R_AARCH64_P32_CALL26", 283, 21, 4, 26, 2, 0, OVERFLOW_SIGNED, 1, 0x3ffffff, 0},
    {"R_AARCH64_LDST16_ABS_LO12_NC", "R_AARCH64_P32_LDST16_ABS_LO12_NC", 284, 14, 4, 12, 1, 0, OVERFLOW_NONE, 0, 0xffe, 0},
    {"R_AARCH64_LDST32_ABS_LO12_NC", "R_AARCH64_P32_LDST32_ABS_LO12_NC", 285, 15, 4, 12, 2, 0, OVERFLOW_NONE, 0, 0xffc, 0},
    {"R_AARCH64_LDST64_ABS_LO12_NC", "R_AARCH64_P32_LDST64_ABS_LO12_NC", 286, 16, 4, 12, 3, 0, OVERFLOW_NONE, 0, 0xff8, 0},
    {"R_AARCH64_LDST128_ABS_LO12_NC", "R_AARCH64_P32_LDST128_ABS_LO12_NC", 299, 17, 4, 12, 4, 0, OVERFLOW_NONE, 0, 0xff0, 0},
    {"R_AARCH64_GOT_LD_PREL19", "R_AARCH64_P32_GOT_LD_PREL19", 309, 25, 4, 19, 2, 0, OVERFLOW_SIGNED, 1, 0xffffe0, 0},
    {"R_AARCH64_ADR_GOT_PAGE", "R_AARCH64_P32_ADR_GOT_PAGE", 311, 26, 4, 21, 12, 0, OVERFLOW_NONE, 1, 0x1fffff, 0},
    {"R_AARCH64_LD64_GOT_LO12_NC", nullptr, 312, 0, 4, 12, 3, 0, OVERFLOW_NONE, 0, 0xff8, 0},
    {nullptr, "R_AARCH64_P32_LD32_GOT_LO12_NC", 0, 27, 4, 12, 2, 0, OVERFLOW_NONE, 0, 0xffc, 0},
    {"R_AARCH64_MOVW_GOTOFF_G0_NC", nullptr, 301, 0, 4, 16, 0, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_MOVW_GOTOFF_G1", nullptr, 302, 0, 4, 16, 16, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_LD64_GOTOFF_LO15", nullptr, 310, 0, 4, 12, 3, 0, OVERFLOW_UNSIGNED, 0, 0x7ff8, 0},
    {nullptr, "R_AARCH64_P32_LD32_GOTPAGE_LO14", 0, 28, 4, 12, 2, 0, OVERFLOW_UNSIGNED, 0, 0x5ffc, 0},
    {"R_AARCH64_LD64_GOTPAGE_LO15", nullptr, 313, 0, 4, 12, 3, 0, OVERFLOW_UNSIGNED, 0, 0x7ff8, 0},
    {"R_AARCH64_TLSGD_ADR_PAGE21", "R_AARCH64_P32_TLSGD_ADR_PAGE21", 513, 81, 4, 21, 12, 0, OVERFLOW_NONE, 1, 0x1fffff, 0},
    {"R_AARCH64_TLSGD_ADR_PREL21", "R_AARCH64_P32_TLSGD_ADR_PREL21", 512, 80, 4, 21, 0, 0, OVERFLOW_NONE, 1, 0x1fffff, 0},
    {"R_AARCH64_TLSGD_ADD_LO12_NC", "R_AARCH64_P32_TLSGD_ADD_LO12_NC", 514, 82, 4, 12, 0, 0, OVERFLOW_NONE, 0, 0xfff, 0},
    {"R_AARCH64_TLSGD_MOVW_G0_NC", nullptr, 516, 0, 4, 16, 0, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_TLSGD_MOVW_G1", nullptr, 515, 0, 4, 16, 16, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21", "R_AARCH64_P32_TLSIE_ADR_GOTTPREL_PAGE21", 541, 103, 4, 21, 12, 0, OVERFLOW_NONE, 0, 0x1fffff, 0},
    {"R_AARCH64_TLSIE_LD64_GOTTPREL_LO12_NC", nullptr, 542, 0, 4, 12, 3, 0, OVERFLOW_NONE, 0, 0xff8, 0},
    {nullptr, "R_AARCH64_P32_TLSIE_LD32_GOTTPREL_LO12_NC", 0, 104, 4, 12, 2, 0, OVERFLOW_NONE, 0, 0xffc, 0},
    {"R_AARCH64_TLSIE_LD_GOTTPREL_PREL19", "R_AARCH64_P32_TLSIE_LD_GOTTPREL_PREL19", 543, 105, 4, 19, 2, 0, OVERFLOW_NONE, 0, 0x1ffffc, 0},
    {"R_AARCH64_TLSIE_MOVW_GOTTPREL_G0_NC", nullptr, 540, 0, 4, 16, 0, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_TLSIE_MOVW_GOTTPREL_G1", nullptr, 539, 0, 4, 16, 16, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_TLSLD_ADD_DTPREL_HI12", "R_AARCH64_P32_TLSLD_ADD_DTPREL_HI12", 528, 90, 4, 12, 12, 0, OVERFLOW_UNSIGNED, 0, 0xfff, 0},
    {"R_AARCH64_TLSLD_ADD_DTPREL_LO12", "R_AARCH64_P32_TLSLD_ADD_DTPREL_LO12", 529, 91, 4, 12, 0, 0, OVERFLOW_UNSIGNED, 0, 0xfff, 0},
    {"R_AARCH64_TLSLD_ADD_DTPREL_LO12_NC", "R_AARCH64_P32_TLSLD_ADD_DTPREL_LO12_NC", 530, 92, 4, 12, 0, 0, OVERFLOW_NONE, 0, 0xfff, 0},
    {"R_AARCH64_TLSLD_ADD_LO12_NC", "R_AARCH64_P32_TLSLD_ADD_LO12_NC", 519, 85, 4, 12, 0, 0, OVERFLOW_NONE, 0, 0xfff, 0},
    {"R_AARCH64_TLSLD_ADR_PAGE21", "R_AARCH64_P32_TLSLD_ADR_PAGE21", 518, 84, 4, 21, 12, 0, OVERFLOW_SIGNED, 1, 0x1fffff, 0},
    {"R_AARCH64_TLSLD_ADR_PREL21", "R_AARCH64_P32_TLSLD_ADR_PREL21", 517, 83, 4, 21, 0, 0, OVERFLOW_SIGNED, 1, 0x1fffff, 0},
    {"R_AARCH64_TLSLD_LDST16_DTPREL_LO12", nullptr, 533, 0, 4, 11, 1, 10, OVERFLOW_UNSIGNED, 0, 0x1ffc00, 0},
    {"R_AARCH64_TLSLD_LDST16_DTPREL_LO12_NC", nullptr, 534, 0, 4, 11, 1, 10, OVERFLOW_NONE, 0, 0x1ffc00, 0},
    {"R_AARCH64_TLSLD_LDST32_DTPREL_LO12", nullptr, 535, 0, 4, 10, 2, 10, OVERFLOW_UNSIGNED, 0, 0x3ffc00, 0},
    {"R_AARCH64_TLSLD_LDST32_DTPREL_LO12_NC", nullptr, 536, 0, 4, 10, 2, 10, OVERFLOW_NONE, 0, 0xffc00, 0},
    {"R_AARCH64_TLSLD_LDST64_DTPREL_LO12", nullptr, 537, 0, 4, 9, 3, 10, OVERFLOW_UNSIGNED, 0, 0x3ffc00, 0},
    {"R_AARCH64_TLSLD_LDST64_DTPREL_LO12_NC", nullptr, 538, 0, 4, 9, 3, 10, OVERFLOW_NONE, 0, 0x7fc00, 0},
    {"R_AARCH64_TLSLD_LDST8_DTPREL_LO12", nullptr, 531, 0, 4, 12, 0, 10, OVERFLOW_UNSIGNED, 0, 0x3ffc00, 0},
    {"R_AARCH64_TLSLD_LDST8_DTPREL_LO12_NC", nullptr, 532, 0, 4, 12, 0, 10, OVERFLOW_NONE, 0, 0x3ffc00, 0},
    {"R_AARCH64_TLSLD_MOVW_DTPREL_G0", "R_AARCH64_P32_TLSLD_MOVW_DTPREL_G0", 526, 88, 4, 16, 0, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_TLSLD_MOVW_DTPREL_G0_NC", "R_AARCH64_P32_TLSLD_MOVW_DTPREL_G0_NC", 527, 89, 4, 16, 0, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_TLSLD_MOVW_DTPREL_G1", "R_AARCH64_P32_TLSLD_MOVW_DTPREL_G1", 524, 87, 4, 16, 16, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_TLSLD_MOVW_DTPREL_G1_NC", nullptr, 525, 0, 4, 16, 16, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_TLSLD_MOVW_DTPREL_G2", nullptr, 523, 0, 4, 16, 32, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_TLSLE_MOVW_TPREL_G2", nullptr, 544, 0, 4, 16, 32, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_TLSLE_MOVW_TPREL_G1", "R_AARCH64_P32_TLSLE_MOVW_TPREL_G1", 545, 106, 4, 16, 16, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_TLSLE_MOVW_TPREL_G1_NC", nullptr, 546, 0, 4, 16, 16, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_TLSLE_MOVW_TPREL_G0", "R_AARCH64_P32_TLSLE_MOVW_TPREL_G0", 547, 107, 4, 16, 0, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_TLSLE_MOVW_TPREL_G0_NC", "R_AARCH64_P32_TLSLE_MOVW_TPREL_G0_NC", 548, 108, 4, 16, 0, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_TLSLE_ADD_TPREL_HI12", "R_AARCH64_P32_TLSLE_ADD_TPREL_HI12", 549, 109, 4, 12, 12, 0, OVERFLOW_UNSIGNED, 0, 0xfff, 0},
    {"R_AARCH64_TLSLE_ADD_TPREL_LO12", "R_AARCH64_P32_TLSLE_ADD_TPREL_LO12", 550, 110, 4, 12, 0, 0, OVERFLOW_UNSIGNED, 0, 0xfff, 0},
    {"R_AARCH64_TLSLE_ADD_TPREL_LO12_NC", "R_AARCH64_P32_TLSLE_ADD_TPREL_LO12_NC", 551, 111, 4, 12, 0, 0, OVERFLOW_NONE, 0, 0xfff, 0},
    {"R_AARCH64_TLSLE_LDST16_TPREL_LO12", "R_AARCH64_P32_TLSLE_LDST16_TPREL_LO12", 554, 114, 4, 11, 1, 10, OVERFLOW_UNSIGNED, 0, 0x1ffc00, 0},
    {"R_AARCH64_TLSLE_LDST16_TPREL_LO12_NC", "R_AARCH64_P32_TLSLE_LDST16_TPREL_LO12_NC", 555, 115, 4, 11, 1, 10, OVERFLOW_NONE, 0, 0x1ffc00, 0},
    {"R_AARCH64_TLSLE_LDST32_TPREL_LO12", "R_AARCH64_P32_TLSLE_LDST32_TPREL_LO12", 556, 116, 4, 10, 2, 10, OVERFLOW_UNSIGNED, 0, 0xffc00, 0},
    {"R_AARCH64_TLSLE_LDST32_TPREL_LO12_NC", "R_AARCH64_P32_TLSLE_LDST32_TPREL_LO12_NC", 557, 117, 4, 10, 2, 10, OVERFLOW_NONE, 0, 0xffc00, 0},
    {"R_AARCH64_TLSLE_LDST64_TPREL_LO12", "R_AARCH64_P32_TLSLE_LDST64_TPREL_LO12", 558, 118, 4, 9, 3, 10, OVERFLOW_UNSIGNED, 0, 0x7fc00, 0},
    {"R_AARCH64_TLSLE_LDST64_TPREL_LO12_NC", "R_AARCH64_P32_TLSLE_LDST64_TPREL_LO12_NC", 559, 119, 4, 9, 3, 10, OVERFLOW_NONE, 0, 0x7fc00, 0},
    {"R_AARCH64_TLSLE_LDST8_TPREL_LO12", "R_AARCH64_P32_TLSLE_LDST8_TPREL_LO12", 552, 112, 4, 12, 0, 10, OVERFLOW_UNSIGNED, 0, 0x3ffc00, 0},
    {"R_AARCH64_TLSLE_LDST8_TPREL_LO12_NC", "R_AARCH64_P32_TLSLE_LDST8_TPREL_LO12_NC", 553, 113, 4, 12, 0, 10, OVERFLOW_NONE, 0, 0x3ffc00, 0},
    {"R_AARCH64_TLSDESC_LD_PREL19", "R_AARCH64_P32_TLSDESC_LD_PREL19", 560, 122, 4, 19, 2, 0, OVERFLOW_NONE, 1, 0xffffe0, 0},
    {"R_AARCH64_TLSDESC_ADR_PREL21", "R_AARCH64_P32_TLSDESC_ADR_PREL21", 561, 123, 4, 21, 0, 0, OVERFLOW_NONE, 1, 0x1fffff, 0},
    {"R_AARCH64_TLSDESC_ADR_PAGE21", "R_AARCH64_P32_TLSDESC_ADR_PAGE21", 562, 124, 4, 21, 12, 0, OVERFLOW_NONE, 1, 0x1fffff, 0},
    {"R_AARCH64_TLSDESC_LD64_LO12", nullptr, 563, 0, 4, 12, 3, 0, OVERFLOW_NONE, 0, 0xff8, 0},
    {nullptr, "R_AARCH64_P32_TLSDESC_LD32_LO12_NC", 0, 125, 4, 12, 2, 0, OVERFLOW_NONE, 0, 0xffc, 0},
    {"R_AARCH64_TLSDESC_ADD_LO12", "R_AARCH64_P32_TLSDESC_ADD_LO12", 564, 126, 4, 12, 0, 0, OVERFLOW_NONE, 0, 0xfff, 0},
    {"R_AARCH64_TLSDESC_OFF_G1", nullptr, 565, 0, 4, 12, 16, 0, OVERFLOW_UNSIGNED, 0, 0xffff, 0},
    {"R_AARCH64_TLSDESC_OFF_G0_NC", nullptr, 566, 0, 4, 12, 0, 0, OVERFLOW_NONE, 0, 0xffff, 0},
    {"R_AARCH64_TLSDESC_LDR", nullptr, 567, 0, 4, 12, 0, 0, OVERFLOW_NONE, 0, 0, 0},
    {"R_AARCH64_TLSDESC_ADD", nullptr, 568, 0, 4, 12, 0, 0, OVERFLOW_NONE, 0, 0, 0},
    {"R_AARCH64_TLSDESC_CALL", "R_AARCH64_P32_TLSDESC_CALL", 569, 127, 4, 0, 0, 0, OVERFLOW_NONE, 0, 0, 0},
    {"R_AARCH64_COPY", "R_AARCH64_P32_COPY", 1024, 180, 4, 64, 0, 0, OVERFLOW_BITFIELD, 0, 0xffffffff, 1},
    {"R_AARCH64_GLOB_DAT", "R_AARCH64_P32_GLOB_DAT", 1025, 181, 4, 64, 0, 0, OVERFLOW_BITFIELD, 0, 0xffffffff, 1},
    {"R_AARCH64_JUMP_SLOT", "R_AARCH64_P32_JUMP_SLOT", 1026, 182, 4, 64, 0, 0, OVERFLOW_BITFIELD, 0, 0xffffffff, 1},
    {"R_AARCH64_RELATIVE", "R_AARCH64_P32_RELATIVE", 1027, 183, 4, 64, 0, 0, OVERFLOW_BITFIELD, 0, ALL, 1},
    {"R_AARCH64_TLS_DTPMOD64", "R_AARCH64_P32_TLS_DTPMOD", 1028, 184, 4, 64, 0, 0, OVERFLOW_NONE, 0, ALL, 0},
    {"R_AARCH64_TLS_DTPREL64", "R_AARCH64_P32_TLS_DTPREL", 1029, 185, 4, 64, 0, 0, OVERFLOW_NONE, 0, ALL, 0},
    {"R_AARCH64_TLS_TPREL64", "R_AARCH64_P32_TLS_TPREL", 1030, 186, 4, 64, 0, 0, OVERFLOW_NONE, 0, ALL, 0},
    {"R_AARCH64_TLSDESC", "R_AARCH64_P32_TLSDESC", 1031, 187, 4, 64, 0, 0, OVERFLOW_NONE, 0, ALL, 0},
    {"R_AARCH64_IRELATIVE", "R_AARCH64_P32_IRELATIVE", 1032, 188, 4, 64, 0, 0, OVERFLOW_BITFIELD, 0, ALL, 0},
};

// Fills the slot of a relocation the instance lacks, so that the indexes of both tables stay
// equal. Its type 0 makes for_code and the map builder pass over it, and its null name does the
// same for for_name.
constexpr reloc_howto_type empty_howto = {
    0, 1, 0, 0, 0, OVERFLOW_NONE, 0, 0, 0, 0, 0, 0, 0, nullptr, nullptr};

// Picks the name and type of one instance and shares the remaining values of the row, so a change
// to a width, shift or mask affects both formats.
constexpr reloc_howto_type make_howto(const row &r, bool elf64) {
  const char *name = elf64 ? r.name64 : r.name32;
  // Without this exit a missing relocation would get a usable adjust function and could be handed
  // out as a real description.
  if (!name) return empty_howto;
  // The initialiser is positional and must follow the field order of reloc_howto_type. The adjust
  // function is the same for every row that exists in the instance.
  return {elf64 ? r.type64 : r.type32,
          r.size,
          r.bits,
          r.shift,
          r.bitpos,
          r.overflow,
          0,
          r.pcrel,
          r.partial,
          r.pcrel,
          0,
          0,
          r.dst_mask,
          qel_elf_reloc_default_adjust,
          name};
}

// Wraps the array because a C++ function can't return a plain array, and make_table has to return
// one by value.
struct table {
  reloc_howto_type rows[AARCH64_HOWTO_ROWS];
};
constexpr table make_table(bool elf64) {
  // The braces give the array a value before the loop; constexpr functions before C++20 may not
  // declare an uninitialised variable.
  table t{};
  for (unsigned int i = 0; i < AARCH64_HOWTO_ROWS; i++)
    t.rows[i] = make_howto(rows[i], elf64);
  return t;
}
// Static storage keeps the addresses of the entries valid for the whole run, which the lookups
// depend on when they return pointers into these arrays.
constexpr table table64 = make_table(true);
constexpr table table32 = make_table(false);

// Returned when a lookup resolves to "no relocation". It holds type 0 like empty_howto, but has a
// name and an adjust function, so callers can use it as an ordinary description. The ILP32
// instance uses the same name.
constexpr reloc_howto_type none_howto = {
    0,       0, 0, 0, 0, OVERFLOW_NONE, 0, 0, 0, 0, 0, 0, 0,
    qel_elf_reloc_default_adjust, "R_AARCH64_NONE"};

// Subtracted from a code to get its row index. The type lookup also needs this to be exactly one
// above QEL_RELOC_AARCH64_RELOC_START.
constexpr unsigned int FIRST_ROW_CODE = QEL_RELOC_AARCH64_NULL;  // 1852

// State of one format. The members are constant in use except the map and its flag, which for_type
// fills on demand; that is why the lookups that may be handed on to it take a non-const reference.
struct instance {
  const reloc_howto_type *table;
  const reloc_howto_type *none;
  // Selects the width of a constructor pointer and the part of r_info that holds the type.
  bool ilp32;
  // Storing row + 1 lets the zero-filled map mean "unknown" from the start, since row 0 is a real
  // row.
  uint32_t type_to_row[AARCH64_TYPE_MAP_SIZE];  // row + 1, 0 unknown
  bool built;
};

// Maps the generic codes onto AArch64 ones so that one table serves both. A code it doesn't know
// comes back unchanged and is refused by the range test in for_code.
unsigned int translate_generic_code(unsigned int code, bool ilp32) {
  switch (code) {
    case QEL_RELOC_NONE: return QEL_RELOC_AARCH64_NONE;
    // A constructor entry is a pointer, so its width follows the instance. The plain 64-bit code
    // below isn't narrowed: on ILP32 it leads to an empty row and the lookup fails.
    case QEL_RELOC_CTOR:
      return ilp32 ? QEL_RELOC_AARCH64_32 : QEL_RELOC_AARCH64_64;
    case QEL_RELOC_64: return QEL_RELOC_AARCH64_64;
    case QEL_RELOC_32: return QEL_RELOC_AARCH64_32;
    case QEL_RELOC_16: return QEL_RELOC_AARCH64_16;
    case QEL_RELOC_64_PCREL: return QEL_RELOC_AARCH64_64_PCREL;
    case QEL_RELOC_32_PCREL: return QEL_RELOC_AARCH64_32_PCREL;
    case QEL_RELOC_16_PCREL: return QEL_RELOC_AARCH64_16_PCREL;
  }
  return code;
}

// Returns the description for a generic or AArch64 code, or null with QEL_E_BAD_VALUE set when the
// instance has none.
const reloc_howto_type *for_code(instance &in, unsigned int code) {
  // Codes inside the AArch64 range are already specific and skip the translation.
  if (code < QEL_RELOC_AARCH64_RELOC_START ||
      code > QEL_RELOC_AARCH64_RELOC_END)
    code = translate_generic_code(code, in.ilp32);
  // The two bounds must be tested before the subtraction is used as an index. The type test then
  // rejects empty rows, and also the NONE row, whose real type is 0 and which is handled below.
  if (code >= FIRST_ROW_CODE && code < FIRST_ROW_CODE + AARCH64_HOWTO_ROWS &&
      in.table[code - FIRST_ROW_CODE].type != 0)
    return &in.table[code - FIRST_ROW_CODE];
  // These two codes resolve to the none entry instead of an error. NONE arrives here because its
  // own row failed the type test.
  if (code == QEL_RELOC_AARCH64_NONE || code == QEL_RELOC_AARCH64_BRANCH9)
    return in.none;
  qel_set_error(QEL_E_BAD_VALUE);
  return nullptr;
}

// Compares without regard to case and returns the first match, or null without setting an error,
// unlike for_code. The name must not be null. Asking for "R_AARCH64_NONE" gives the table row,
// which has the same contents as the none entry but another address, so compare types rather than
// pointers.
const reloc_howto_type *for_name(const instance &in, const char *name) {
  for (unsigned int i = 0; i < AARCH64_HOWTO_ROWS; i++)
    if (in.table[i].name && strcasecmp(in.table[i].name, name) == 0)
      return &in.table[i];
  return nullptr;
}

// Turns an ELF type number into a description. A gap inside the map, such as 281 on ELF64, gives
// null and leaves the message to the caller; a number past the map is reported here and gives the
// none entry, so a non-null result alone doesn't prove that the type was known.
const reloc_howto_type *for_type(instance &in, qel *file, unsigned int type) {
  // Type 0 is answered before the map, where it has no entry because the builder skips it.
  if (type == 0) return in.none;
  if (!in.built) {
    // On ELF64, ABS64 is row 2 with type 257, so type_to_row[257] becomes 3. Rows with type 0 are
    // skipped, or the empty ones would all write to slot 0.
    for (unsigned int i = 0; i < AARCH64_HOWTO_ROWS; i++)
      if (in.table[i].type != 0) in.type_to_row[in.table[i].type] = i + 1;
    in.built = true;
  }
  // The older number for "no relocation" is treated like 0, even though the ELF64 table has a row
  // for 256.
  if (type == 256) return in.none;
  // Must come before the map is indexed, since the type is read from a file and can be any 32-bit
  // number on ELF64.
  if (type >= AARCH64_TYPE_MAP_SIZE) {
    _qel_report_error("%pB: unsupported relocation type %#x", file, type);
    qel_set_error(QEL_E_BAD_VALUE);
    return in.none;
  }
  // The stored row + 1 cancels the one-step distance between the range start and the first row: 3
  // for ABS64 gives FIRST_ROW_CODE + 2, hence row 2.
  unsigned int code = QEL_RELOC_AARCH64_RELOC_START + in.type_to_row[type];
  // A map value of 0 gives the range start itself, which lies below the first row and so marks an
  // unknown type.
  if (code < FIRST_ROW_CODE) {
    qel_set_error(QEL_E_BAD_VALUE);
    return nullptr;
  }
  return &in.table[code - FIRST_ROW_CODE];
}

// Fills in the howto of an entry being read. On failure it has written a null howto, reported the
// type and returned false, so the entry must not be used for relocating.
bool set_howto(instance &in, qel *file, arelent *entry,
               const Elf_Internal_Rela *rela) {
  // ELF64 keeps the type in the low 32 bits of r_info and ELF32 in the low 8, with the symbol
  // index above. Using the wrong mask would mix symbol bits into the type.
  unsigned int type =
      unsigned(in.ilp32 ? rela->r_info & 0xff : rela->r_info & 0xffffffff);
  entry->howto = for_type(in, file, type);
  if (!entry->howto) {
    _qel_report_error("%pB: unsupported relocation type %#x", file, type);
    return false;
  }
  return true;
}

}  // namespace

// The explicit extern gives these constants external linkage; a const object at namespace scope is
// otherwise private to its source file.
extern const reloc_howto_type *const elf64_aarch64_howto_table = table64.rows;
extern const reloc_howto_type *const elf32_aarch64_howto_table = table32.rows;
// Each format gets its own copy, so the two none entries are equal in content but differ in
// address.
extern const reloc_howto_type elf64_aarch64_howto_none = none_howto;
extern const reloc_howto_type elf32_aarch64_howto_none = none_howto;

namespace {
// Not const, because the first type lookup writes the map. The empty braces zero it, which the
// "unknown" marking needs.
instance elf64_instance = {table64.rows, &elf64_aarch64_howto_none, false, {},
                           false};
instance elf32_instance = {table32.rows, &elf32_aarch64_howto_none, true, {},
                           false};
}  // namespace

// Generates the public functions of one format as thin wrappers that bind its instance. The code
// and name lookups ignore the file; the type lookup passes it on for messages. Signatures must
// match those of the declaring macro in the header.
#define QEL_AARCH64_HOWTO_DEFINE(N)                                           \
  const reloc_howto_type *elf##N##_aarch64_howto_for_code(                    \
      qel *, qel_reloc_code_real_type code) {                                 \
    return for_code(elf##N##_instance, code);                                 \
  }                                                                           \
  const reloc_howto_type *elf##N##_aarch64_howto_for_name(qel *,              \
                                                          const char *name) { \
    return for_name(elf##N##_instance, name);                                 \
  }                                                                           \
  const reloc_howto_type *elf##N##_aarch64_howto_for_type(qel *file,          \
                                                          unsigned int type) {\
    return for_type(elf##N##_instance, file, type);                           \
  }                                                                           \
  bool elf##N##_aarch64_set_reloc_howto(qel *file, arelent *entry,            \
                                        Elf_Internal_Rela *rela) {            \
    return set_howto(elf##N##_instance, file, entry, rela);                   \
  }
QEL_AARCH64_HOWTO_DEFINE(64)
QEL_AARCH64_HOWTO_DEFINE(32)
