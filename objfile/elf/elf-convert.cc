// Conversions between ELF file records of both classes and the host
// records, and the two elf_class_info records.
#include <cstring>

#include "objfile/elf/elf-class-traits.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-write.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/qel-error.h"

using namespace qel_elf;

namespace {

// Reads one symbol record field by field at the offsets of class C, because the two classes order
// the fields differently. shndx points at this symbol's entry in the extended-index table, or is
// null when there is none. False means the symbol needs that entry and has none; dst is then only
// partly filled and must not be used.
template <class C>
bool decode_symbol(qel *file, const void *src, const void *shndx,
                   Elf_Internal_Sym *dst) {
  dst->st_name = get32(file, at(src, C::st_name));
  dst->st_value = get_address<C>(file, at(src, C::st_value));
  dst->st_size = get_word<C>(file, at(src, C::st_size));
  dst->st_info = *at(src, C::st_info);
  dst->st_other = *at(src, C::st_other);
  uint32_t index = get16(file, at(src, C::st_shndx));
  // The escape has to be tested before the reserved range, since 0xffff also satisfies index >=
  // 0xff00 and would be turned into 0xffffffff.
  if (index == SHN_XINDEX_FILE) {
    if (!shndx) return false;
    index = get32(file, shndx);
  } else if (index >= 0xff00) {
    // Moves a reserved index to its host value: 0xfff1 becomes 0xfffffff1, SHN_ABS. An index from
    // the extended table skips this step, so section 0xfff1 stays 0xfff1.
    index -= 0x10000;
  }
  dst->st_shndx = index;
  dst->st_target_internal = 0;
  return true;
}

// The reverse of decode_symbol; st_target_internal is not written. The entry at shndx is touched
// only if the index needs it, so a caller that writes an extended table must clear the entries of
// other symbols itself.
template <class C>
void swap_symbol_out(qel *file, const Elf_Internal_Sym *src, void *dst,
                     void *shndx) {
  const qel_target_vector *t = file->target;
  t->header_put32(src->st_name, at(dst, C::st_name));
  put_word<C>(file, src->st_value, at(dst, C::st_value));
  put_word<C>(file, src->st_size, at(dst, C::st_size));
  *at(dst, C::st_info) = src->st_info;
  *at(dst, C::st_other) = src->st_other;
  uint32_t index = src->st_shndx;
  // A real section number from 0xff00 up would read back as reserved in 16 bits, so 0xff05 goes to
  // the extended entry and the symbol gets 0xffff. Without an extended entry such a number cannot
  // be written.
  if (index >= 0xff00 && index < SHN_LORESERVE) {
    if (!shndx) QEL_INTERNAL_ERROR();
    t->header_put32(index, shndx);
    index = SHN_XINDEX_FILE;
  }
  // The mask undoes the bias of a reserved index: 0xfffffff2, SHN_COMMON, is stored as 0xfff2.
  t->header_put16(index & 0xffff, at(dst, C::st_shndx));
}

// p_flags follows p_type in the 64-bit record but comes after p_memsz in the 32-bit one, so each
// field goes through an offset of C and the record cannot be treated as a plain run of words.
template <class C>
void decode_phdr(qel *file, const void *src, Elf_Internal_ProgramHeader *d) {
  d->p_type = get32(file, at(src, C::p_type));
  d->p_flags = get32(file, at(src, C::p_flags));
  d->p_offset = get_word<C>(file, at(src, C::p_offset));
  d->p_vaddr = get_address<C>(file, at(src, C::p_vaddr));
  d->p_paddr = get_address<C>(file, at(src, C::p_paddr));
  d->p_filesz = get_word<C>(file, at(src, C::p_filesz));
  d->p_memsz = get_word<C>(file, at(src, C::p_memsz));
  d->p_align = get_word<C>(file, at(src, C::p_align));
}

template <class C>
void encode_phdr(qel *file, const Elf_Internal_ProgramHeader *s, void *dst) {
  const qel_target_vector *t = file->target;
  // A backend with this flag gets zero in p_paddr whatever the segment holds; the host record
  // itself is left as it is.
  bool zero_paddr =
      elf_backend_flag(get_elf_backend_data(file), ELF_BE_ZERO_PADDR);
  t->header_put32(s->p_type, at(dst, C::p_type));
  t->header_put32(s->p_flags, at(dst, C::p_flags));
  put_word<C>(file, s->p_offset, at(dst, C::p_offset));
  put_word<C>(file, s->p_vaddr, at(dst, C::p_vaddr));
  put_word<C>(file, zero_paddr ? 0 : s->p_paddr, at(dst, C::p_paddr));
  put_word<C>(file, s->p_filesz, at(dst, C::p_filesz));
  put_word<C>(file, s->p_memsz, at(dst, C::p_memsz));
  put_word<C>(file, s->p_align, at(dst, C::p_align));
}

constexpr unsigned word_bytes(unsigned bits) { return bits / 8; }

// Relocation and dynamic records are runs of words of the class size, so offsets are worked out
// instead of taken from C: r_info is at byte 8 for 64 bits and at byte 4 for 32. It is kept as
// stored, and its split into symbol and type differs by class.
template <class C>
void decode_rel(qel *file, const void *src, Elf_Internal_Rela *d) {
  d->r_offset = get_word<C>(file, src);
  d->r_info = get_word<C>(file, at(src, word_bytes(C::bits)));
  // A REL entry has no addend field; its addend lies in the bytes being relocated, not here.
  d->r_addend = 0;
}

template <class C>
void decode_rela(qel *file, const void *src, Elf_Internal_Rela *d) {
  decode_rel<C>(file, src, d);
  const void *a = at(src, 2 * word_bytes(C::bits));
  // The addend is signed and must be sign-extended from 32 bits: 0xfffffffc is -4, while an
  // unsigned read would give 4294967292.
  if constexpr (C::bits == 64)
    d->r_addend = file->target->header_get_signed64(a);
  else
    d->r_addend = file->target->header_get_signed32(a);
}

template <class C>
void encode_rel(qel *file, const Elf_Internal_Rela *s, void *dst) {
  put_word<C>(file, s->r_offset, dst);
  put_word<C>(file, s->r_info, at(dst, word_bytes(C::bits)));
}

template <class C>
void encode_rela(qel *file, const Elf_Internal_Rela *s, void *dst) {
  encode_rel<C>(file, s, dst);
  put_word<C>(file, uint64_t(s->r_addend), at(dst, 2 * word_bytes(C::bits)));
}

template <class C>
void decode_dyn(qel *file, const void *src, Elf_Internal_DynEntry *d) {
  d->d_tag = get_word<C>(file, src);
  d->d_val = get_word<C>(file, at(src, word_bytes(C::bits)));
}

template <class C>
void encode_dyn(qel *file, const Elf_Internal_DynEntry *s, void *dst) {
  put_word<C>(file, s->d_tag, dst);
  put_word<C>(file, s->d_val, at(dst, word_bytes(C::bits)));
}

}  // namespace

// Stamps out ordinary functions around the templates, with N pasted into each name, so that the
// class records below can hold their addresses. N and the traits C must describe the same class.
#define QEL_ELF_CONVERTERS(N, C)                                            \
  bool qel_elf##N##_decode_symbol(qel *f, const void *e, const void *x,     \
                                  Elf_Internal_Sym *o) {                    \
    return decode_symbol<C>(f, e, x, o);                                    \
  }                                                                         \
  void qel_elf##N##_swap_symbol_out(qel *f, const Elf_Internal_Sym *s,      \
                                    void *e, void *x) {                     \
    swap_symbol_out<C>(f, s, e, x);                                         \
  }                                                                         \
  void qel_elf##N##_decode_program_header(qel *f, const void *e,            \
                                          Elf_Internal_ProgramHeader *o) {  \
    decode_phdr<C>(f, e, o);                                                \
  }                                                                         \
  void qel_elf##N##_encode_program_header(                                  \
      qel *f, const Elf_Internal_ProgramHeader *h, void *e) {               \
    encode_phdr<C>(f, h, e);                                                \
  }                                                                         \
  void qel_elf##N##_decode_rel(qel *f, const void *e, Elf_Internal_Rela *o) \
  {                                                                         \
    decode_rel<C>(f, e, o);                                                 \
  }                                                                         \
  void qel_elf##N##_decode_rela(qel *f, const void *e,                      \
                                Elf_Internal_Rela *o) {                     \
    decode_rela<C>(f, e, o);                                                \
  }                                                                         \
  void qel_elf##N##_encode_rel(qel *f, const Elf_Internal_Rela *r,          \
                               void *e) {                                   \
    encode_rel<C>(f, r, e);                                                 \
  }                                                                         \
  void qel_elf##N##_encode_rela(qel *f, const Elf_Internal_Rela *r,         \
                                void *e) {                                  \
    encode_rela<C>(f, r, e);                                                \
  }                                                                         \
  void qel_elf##N##_decode_dyn(qel *f, const void *e,                       \
                               Elf_Internal_DynEntry *o) {                  \
    decode_dyn<C>(f, e, o);                                                 \
  }                                                                         \
  void qel_elf##N##_encode_dyn(qel *f, const Elf_Internal_DynEntry *d,      \
                               void *e) {                                   \
    encode_dyn<C>(f, d, e);                                                 \
  }

QEL_ELF_CONVERTERS(64, Elf64Traits)
QEL_ELF_CONVERTERS(32, Elf32Traits)

const elf_class_info qel_elf64_class_info = {
    64, 56, 64, 16, 24, 24, 16, 13, 4, 1, 64, 3, 2, 1,
    qel_elf64_emit_program_headers, qel_elf64_emit_headers,
    qel_elf64_digest_contents, qel_elf64_write_relocs, qel_elf64_decode_symbol, qel_elf64_swap_symbol_out,
    qel_elf64_read_relocs, qel_elf64_read_symbol_table, qel_elf64_decode_dyn,
    qel_elf64_encode_dyn, qel_elf64_decode_rel, qel_elf64_encode_rel,
    qel_elf64_decode_rela, qel_elf64_encode_rela,
};

// The members are filled by position, so the order must follow elf_class_info. Several functions
// share a signature, such as decode_rel and decode_rela, and swapping them would still compile.
const elf_class_info qel_elf32_class_info = {
    52, 32, 40, 8, 12, 16, 8, 13, 4, 1, 32, 2, 1, 1,
    qel_elf32_emit_program_headers, qel_elf32_emit_headers,
    qel_elf32_digest_contents, qel_elf32_write_relocs, qel_elf32_decode_symbol, qel_elf32_swap_symbol_out,
    qel_elf32_read_relocs, qel_elf32_read_symbol_table, qel_elf32_decode_dyn,
    qel_elf32_encode_dyn, qel_elf32_decode_rel, qel_elf32_encode_rel,
    qel_elf32_decode_rela, qel_elf32_encode_rela,
};
