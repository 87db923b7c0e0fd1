// The link-time values that tell the AArch64 ELF64 (LP64) and ILP32
// instances apart, beside the reading values of elf-aarch64-params.h: the
// relocation types each instance uses for the same job, the words of its
// PLT, TLS-descriptor and stub templates that depend on the pointer width,
// and the packed-relocation geometry.  The back end reads them from here
// rather than spelling them as constants.
#pragma once

#include <cstdint>

#include "objfile/aarch64/elf-aarch64-params.h"

struct elf_aarch64_link_params {
  // ELF relocation types.
  uint32_t ctor_reloc;              // the generic constructor code
  uint32_t pointer_abs_reloc;       // dynamic, IFUNC and RELR candidates
  uint32_t pic_refused_abs_relocs[2];  // 0 ends the list
  uint32_t plt_got_load_reloc;      // a PLT entry's GOT load
  uint32_t ie_got_load_reloc;       // initial-exec GOT load
  uint32_t jump26_reloc;
  uint32_t call26_reloc;
  uint32_t stub_literal_reloc;      // long-branch stub literal

  // Templates.
  uint32_t plt_header_got_offset;   // G of the PLT header: .got.plt + this
  uint32_t plt_header_load;         // LDR X17/W17, [X16, #G offset]
  uint32_t plt_header_add;          // ADD X16/W16, X16/W16, #G offset
  uint32_t plt_entry_load;          // LDR X17/W17, [X16]
  uint32_t plt_entry_add;           // ADD X16/W16, X16/W16, #0
  uint32_t tlsdesc_load;            // LDR X2/W2, [X2]
  uint32_t tlsdesc_add;             // ADD X3/W3, X3/W3, #0
  uint32_t stub_literal_load;       // LDR X16/W16, literal at +16
  uint32_t stub_literal_bytes;      // bytes of the literal that are set
  bool relax_tlsgd_movw_g1;         // TLSGD_MOVW_G1 may be relaxed

  // Packed relative relocations.
  uint32_t relr_word_bytes;
  uint32_t relr_bitmap_bits;        // address bits of one bitmap word

  // .dynamic bytes needed before PLT symbols can be made.
  uint32_t dynamic_min_bytes;
  const char *set_options_name;     // named in internal-error texts
};

inline constexpr elf_aarch64_link_params elf64_aarch64_link_params = {
    257,  // ABS64
    257,
    {258, 259},  // ABS32, ABS16
    286,         // LDST64_ABS_LO12_NC
    542,         // TLSIE_LD64_GOTTPREL_LO12_NC
    282,
    283,
    260,  // PREL64
    16,
    0xf9400a11,  // ldr x17, [x16, #16]
    0x91004210,  // add x16, x16, #16
    0xf9400211,
    0x91000210,
    0xf9400042,
    0x91000063,
    0x58000090,  // ldr x16, #16
    8,
    true,
    8,
    63,
    16,
    "qel_elf64_aarch64_set_options",
};

inline constexpr elf_aarch64_link_params elf32_aarch64_link_params = {
    1,  // P32_ABS32
    1,
    {2, 0},  // P32_ABS16
    15,      // P32_LDST32_ABS_LO12_NC
    104,     // P32_TLSIE_LD32_GOTTPREL_LO12_NC
    20,
    21,
    3,  // P32_PREL32
    8,
    0xb9400a11,  // ldr w17, [x16, #8]
    0x11002210,  // add w16, w16, #8
    0xb9400211,
    0x11000210,
    0xb9400042,
    0x11000063,
    0x18000090,  // ldr w16, #16
    4,
    false,
    4,
    31,
    8,
    "qel_elf32_aarch64_set_options",
};

// The link values of the instance whose reading values are `params`.
constexpr const elf_aarch64_link_params &elf_aarch64_link_params_of(
    const elf_aarch64_params &params) {
  return params.address_bits == 32 ? elf32_aarch64_link_params
                                   : elf64_aarch64_link_params;
}

// Bytes of address range one RELR bitmap word covers (504 / 124).
constexpr uint32_t elf_aarch64_relr_window_bytes(
    const elf_aarch64_link_params &p) {
  return p.relr_bitmap_bits * p.relr_word_bytes;
}
