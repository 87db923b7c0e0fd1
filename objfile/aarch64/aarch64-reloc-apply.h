// Applying AArch64 relocations to section contents: the value a relocation
// code asks for, installing it into an instruction or data field, the GOT
// access kind of a code and the rewriting of TLS code sequences when a
// static link relaxes them.  Shared by the ELF64 and ILP32 instances.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-internal.h"
#include "objfile/qel-reloc.h"

// GOT access kinds of a relocation code; the same bits name a symbol's
// GOT kinds.
enum aarch64_got_kind : unsigned int {
  AARCH64_GOT_UNKNOWN = 0,
  AARCH64_GOT_NORMAL = 1,
  AARCH64_GOT_TLS_GD = 2,
  AARCH64_GOT_TLS_IE = 4,
  AARCH64_GOT_TLSDESC_GD = 8,
};

// Thread control block size before the TLS block in local-exec offsets.
constexpr uint64_t AARCH64_TCB_SIZE_LP64 = 16;
constexpr uint64_t AARCH64_TCB_SIZE_ILP32 = 8;

int64_t _qel_aarch64_sign_extend(uint64_t value, unsigned int bits);
uint32_t _qel_aarch64_decode_adr_imm(uint32_t insn);
uint32_t _qel_aarch64_encode_adr_imm(uint32_t insn, uint32_t imm);

// The value relocation `code` asks for at `place`; `weak_undef` is set for
// an undefined weak symbol.
qel_vma _qel_aarch64_resolve_relocation(qel *file,
                                        qel_reloc_code_real_type code,
                                        qel_vma place, qel_vma value,
                                        qel_vma addend, bool weak_undef);
// Checks `value` against the howto's overflow rule and places it in the
// field at `field`: ok, overflow (the field is written all the same,
// except after a failed alignment check) or not supported.
qel_reloc_status_type _qel_aarch64_elf_put_addend(
    qel *file, qel_byte *field, qel_reloc_code_real_type code,
    const reloc_howto_type *howto, int64_t value);

unsigned int elf64_aarch64_reloc_got_kind(qel_reloc_code_real_type code);
bool aarch64_is_tls_code(qel_reloc_code_real_type code);

// The code a TLS relocation becomes when relaxed: `local` (to local exec)
// when the output is an executable and the symbol binds locally, else to
// initial exec.  ILP32 files relax to their 32-bit loads.  Other codes are answered unchanged.
qel_reloc_code_real_type aarch64_tls_relaxed_code(qel_reloc_code_real_type code,
                                                  bool local, bool ilp32);

// The relocation code of a description of either instance's table; NONE
// for a description outside them.
qel_reloc_code_real_type aarch64_code_of_howto(const reloc_howto_type *howto);

// Rewrites the code sequence of the TLS relocation `rel` (code before
// relaxation `from`) in `contents` (`size` bytes); the following
// relocations up to `end` may change type and offset.  ILP32 files get the
// 32-bit forms.  Answers ok when the relocation is finished, continue when
// the relaxed code's value is still to be installed, dangerous when the
// sequence is not what its first relocation says (or runs past the
// contents).
qel_reloc_status_type aarch64_tls_relax(qel *file, bool ilp32,
                                        qel_byte *contents, uint64_t size,
                                        Elf_Internal_Rela *rel,
                                        Elf_Internal_Rela *end,
                                        qel_reloc_code_real_type from,
                                        bool local);

// Reports the status of one applied relocation through the link's
// callbacks (`entry` and `name` name its symbol; `value` is the value
// that was installed).  Answers false when the section must fail: the
// GOT-page loads that overflowed.
bool aarch64_report_reloc_status(qel_link_info *link, qel *input,
                                 asection *section, qel_vma offset,
                                 qel_reloc_code_real_type code,
                                 const reloc_howto_type *howto,
                                 qel_link_hash_entry *entry, const char *name,
                                 qel_vma value, qel_reloc_status_type status);
