// Writing an ELF file that has been laid out: the file header set-up, the
// relocation sections, the contents left open by the layout, the
// section-name table, the program and section headers in both classes,
// the after-write OS ABI checks and the file-image digest.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/elf/elf-class-traits.h"
#include "objfile/elf/elf-relocs.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-util.h"

#include "objfile/qel-compress.h"

using namespace qel_elf;

namespace {

// Negation in two's complement is ~v + 1, so the AND keeps just the lowest one bit: 24 (binary
// 11000) gives 8, and 0 gives 0. place_open_headers relies on this to turn any sh_addralign into a
// power of two, which its rounding mask needs.
uint64_t lowest_set_bit(uint64_t v) { return v & (~v + 1); }

// Accepts ".ctf" and names like ".ctf.x", but not ".ctfx". Reading name[4] stays within the string
// because a match on four characters means the fifth is at worst the terminator.
bool ctf_name(const char *name) {
  return strncmp(name, ".ctf", 4) == 0 && (name[4] == '\0' || name[4] == '.');
}

// Hands a debug section's cached contents to the compressor; true when the
// section's contents pointer now holds what is to be written.
bool compress_for_output(qel *file, asection *section, Elf_Internal_Shdr *h) {
  // The cached buffer is detached from the header before the compressor gets it, so the header
  // never keeps a pointer to data that was handed over. place_open_headers refills h->contents and
  // sh_size from the section afterwards.
  qel_byte *data = h->contents;
  h->contents = nullptr;
  return qel_compress_section_data(file, section, data);
}

// The first 24 bytes have the same layout in both classes. From e_entry on, the word width and the
// offsets differ and come from the traits class C. Counts that do not fit their 16-bit fields are
// replaced by escape values, and emit_headers puts the real numbers in section header zero.
template <class C>
void fill_external_header(qel *file, const Elf_Internal_FileHeader *h,
                          void *buffer) {
  const qel_target_vector *t = file->target;
  auto *b = static_cast<unsigned char *>(buffer);
  memcpy(b, h->e_ident, EI_NIDENT);
  t->header_put16(h->e_type, b + 16);
  t->header_put16(h->e_machine, b + 18);
  t->header_put32(h->e_version, b + 20);
  put_word<C>(file, h->e_entry, b + C::e_entry);
  put_word<C>(file, h->e_phoff, b + C::e_phoff);
  put_word<C>(file, h->e_shoff, b + C::e_shoff);
  t->header_put32(h->e_flags, b + C::e_flags);
  unsigned char *s = b + C::e_small;
  t->header_put16(h->e_ehsize, s);
  t->header_put16(h->e_phentsize, s + 2);
  // A count of 70000 is stored as 0xffff, which tells a reader to take the real number from
  // sh_info of section header zero.
  t->header_put16(h->e_phnum >= 0xffff ? 0xffff : h->e_phnum, s + 4);
  t->header_put16(h->e_shentsize, s + 6);
  // Section numbers from 0xff00 up are reserved in ELF, so a count that reaches them is stored as
  // 0 and a string-table index that does is stored as 0xffff. The real values go to sh_size and
  // sh_link of section header zero.
  t->header_put16(h->e_shnum >= 0xff00 ? 0 : h->e_shnum, s + 8);
  t->header_put16(h->e_shstrndx >= 0xff00 ? 0xffff : h->e_shstrndx, s + 10);
}

// Name and type are 32-bit values at offsets 0 and 4 in both classes. The later fields move with
// the word size, so their offsets come from C. The destination must have room for C::shdr bytes.
template <class C>
void encode_section_header(qel *file, const Elf_Internal_Shdr *h, void *dst) {
  const qel_target_vector *t = file->target;
  t->header_put32(h->sh_name, dst);
  t->header_put32(h->sh_type, at(dst, 4));
  put_word<C>(file, h->sh_flags, at(dst, C::sh_flags));
  put_word<C>(file, h->sh_addr, at(dst, C::sh_addr));
  put_word<C>(file, h->sh_offset, at(dst, C::sh_offset));
  put_word<C>(file, h->sh_size, at(dst, C::sh_size));
  t->header_put32(h->sh_link, at(dst, C::sh_link));
  t->header_put32(h->sh_info, at(dst, C::sh_info));
  put_word<C>(file, h->sh_addralign, at(dst, C::sh_addralign));
  put_word<C>(file, h->sh_entsize, at(dst, C::sh_entsize));
}

// Writes at the current file position without seeking, so the caller has to position the file
// first. Returns 0 on success and -1 at the first short write; a count of zero writes nothing and
// succeeds.
template <class C>
int emit_program_headers(qel *file, const Elf_Internal_ProgramHeader *h,
                         unsigned int count) {
  for (unsigned i = 0; i < count; i++) {
    unsigned char buffer[C::phdr];
    if constexpr (C::bits == 64)
      qel_elf64_encode_program_header(file, &h[i], buffer);
    else
      qel_elf32_encode_program_header(file, &h[i], buffer);
    if (qel_write_bytes(buffer, C::phdr, file) != C::phdr) return -1;
  }
  return 0;
}

template <class C>
bool emit_headers(qel *file) {
  elf_file_data *d = elf_tdata(file);
  Elf_Internal_FileHeader &eh = d->elf_header;
  bool no_headers = (file->flags & FILE_NO_SECTION_HEADERS) != 0;
  // The fields are cleared in the file's own header record, not in a copy, and before encoding, so
  // the bytes written and the record in memory agree that there is no section table.
  if (no_headers) {
    eh.e_shoff = 0;
    eh.e_shentsize = 0;
    eh.e_shnum = 0;
    eh.e_shstrndx = 0;
  }
  unsigned char header[C::ehdr];
  fill_external_header<C>(file, &eh, header);
  if (qel_seek_to(file, 0, SEEK_SET) != 0 ||
      qel_write_bytes(header, C::ehdr, file) != C::ehdr)
    return false;
  if (no_headers) return true;

  Elf_Internal_Shdr *zero = d->elf_sect_ptr[0];
  // Header zero has to receive the overflowing numbers before the encoding loop below. With
  // 0x10000 sections the file header holds 0 and sh_size of header zero holds 65536.
  if (eh.e_phnum >= 0xffff) zero->sh_info = eh.e_phnum;
  if (eh.e_shnum >= 0xff00) zero->sh_size = eh.e_shnum;
  if (eh.e_shstrndx >= 0xff00) zero->sh_link = eh.e_shstrndx;
  // The count is widened first so that the table size is computed in 64 bits.
  uint64_t bytes = uint64_t(eh.e_shnum) * C::shdr;
  auto *buffer = static_cast<unsigned char *>(qel_arena_alloc_zeroed(file, bytes));
  if (!buffer) return false;
  for (uint32_t i = 0; i < eh.e_shnum; i++)
    encode_section_header<C>(file, d->elf_sect_ptr[i], buffer + i * C::shdr);
  if (qel_seek_to(file, file_ptr(eh.e_shoff), SEEK_SET) != 0 ||
      qel_write_bytes(buffer, bytes, file) != bytes)
    return false;
  return true;
}

// Feeds the callback the file header, the program headers, then each section header followed by
// its contents, in index order. The caller's digest depends on that order. e_phoff, e_shoff and
// sh_offset are zeroed in local copies, so the position of the tables and sections given by those
// fields does not affect the result and the real headers stay intact.
template <class C>
bool digest_contents(qel *file, void (*digest)(const void *, size_t, void *),
                     void *data) {
  elf_file_data *d = elf_tdata(file);
  Elf_Internal_FileHeader eh = d->elf_header;
  eh.e_phoff = 0;
  eh.e_shoff = 0;
  unsigned char header[C::ehdr];
  fill_external_header<C>(file, &eh, header);
  digest(header, C::ehdr, data);
  for (unsigned i = 0; d->phdr && i < d->elf_header.e_phnum; i++) {
    unsigned char buffer[C::phdr];
    if constexpr (C::bits == 64)
      qel_elf64_encode_program_header(file, &d->phdr[i], buffer);
    else
      qel_elf32_encode_program_header(file, &d->phdr[i], buffer);
    digest(buffer, C::phdr, data);
  }
  for (uint32_t i = 1; d->elf_sect_ptr && i < d->num_elf_sections; i++) {
    Elf_Internal_Shdr h = *d->elf_sect_ptr[i];
    h.sh_offset = 0;
    unsigned char buffer[C::shdr];
    encode_section_header<C>(file, &h, buffer);
    digest(buffer, C::shdr, data);
    // A NOBITS section has no bytes in the file, so only its header counts towards the digest.
    if (h.sh_type == SHT_NOBITS) continue;
    if (h.contents) {
      digest(h.contents, h.sh_size, data);
      continue;
    }
    // Contents are looked for in the header first, then in the section, and only then fetched. The
    // fetched buffer is given back as soon as it has been digested.
    asection *s = h.owner_section;
    if (!s) continue;
    if (s->contents) {
      digest(s->contents, s->size, data);
      continue;
    }
    qel_byte *bytes = nullptr;
    if (_qel_elf_fetch_section_contents(file, s, &bytes) && bytes) {
      digest(bytes, s->size, data);
      _qel_elf_release_section_contents(s, bytes);
    }
  }
  return true;
}

// Builds a section's relocation table in memory; nothing is written to the file here. The void
// return leaves no way to report an error except the flag behind arg, and once it is set the calls
// for later sections return at once. The header gets its size and contents here, which is why this
// has to run before place_open_headers assigns offsets.
template <class C>
void write_relocs(qel *file, asection *section, void *arg) {
  bool *failed = static_cast<bool *>(arg);
  if (*failed) return;
  if (!(section->flags & SECTION_HAS_RELOCS) || section->reloc_count == 0 ||
      !section->output_relocations)
    return;
  elf_section_info *info = elf_section_data(section);
  Elf_Internal_Shdr *h = info->rela.hdr ? info->rela.hdr : info->rel.hdr;
  if (!h) return;
  uint64_t size = 0;
  // A wrapped product would give a buffer smaller than the table, and the loop below would then
  // write past its end.
  if (__builtin_mul_overflow(uint64_t(section->reloc_count), h->sh_entsize,
                             &size)) {
    qel_set_error(QEL_E_NO_MEMORY);
    *failed = true;
    return;
  }
  h->sh_size = size;
  h->contents = static_cast<unsigned char *>(qel_arena_alloc_zeroed(file, size));
  if (!h->contents) {
    *failed = true;
    return;
  }
  // The header's type, not the slot it was found in, decides whether entries carry an addend.
  bool rela;
  if (h->sh_type == SHT_RELA)
    rela = true;
  else if (h->sh_type == SHT_REL)
    rela = false;
  else
    QEL_INTERNAL_ERROR();
  // In executables and shared objects r_offset is an address, otherwise it is an offset within the
  // section. With a vma of 0x401000, a relocation at 0x10 is written as 0x401010 in the first case
  // and as 0x10 in the second.
  qel_vma base = (file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT))
                     ? section->vma
                     : 0;
  // Neighbouring relocations often share a symbol, so the last symbol and its index are kept and
  // the lookup is repeated only when the symbol changes.
  asymbol *last_symbol = nullptr;
  long index = 0;
  for (uint32_t i = 0; i < section->reloc_count; i++) {
    arelent *r = section->output_relocations[i];
    asymbol *sym = r->symbol ? *r->symbol : nullptr;
    // After this substitution sym is never null, so the tests below can read its section, value
    // and owner.
    if (!sym) sym = &qel_standard_section_symbols[2];
    if (i == 0 || sym != last_symbol) {
      // An absolute symbol of value zero adds nothing to the result, so it is expressed as index
      // 0, the null symbol, and need not be present in the output symbol table. Symbols flagged
      // SYMBOL_RELC are excluded and must have a real index.
      if (qel_is_abs_section(sym->section) && sym->value == 0 &&
          !(sym->flags & SYMBOL_RELC))
        index = 0;
      else
        index = _qel_elf_output_symbol_index(file, r->symbol ? r->symbol : &sym);
      if (index < 0) {
        *failed = true;
        return;
      }
      last_symbol = sym;
    }
    // A relocation read from a file of another target names that target's
    // type numbers: it takes this target's generic description first.
    if (sym->owner && sym->owner->target != file->target &&
        !_qel_elf_adapt_foreign_reloc(file, r)) {
      *failed = true;
      return;
    }
    // The type number comes from howto, so this test has to follow the adaptation above, which may
    // fail or change the description.
    if (!r->howto) {
      qel_set_error(QEL_E_BAD_VALUE);
      *failed = true;
      return;
    }
    Elf_Internal_Rela e;
    e.r_offset = base + r->address;
    e.r_addend = int64_t(r->addend);
    unsigned char *slot = h->contents + i * h->sh_entsize;
    if constexpr (C::bits == 64) {
      // ELF64 keeps the symbol index in the upper 32 bits, ELF32 above an 8-bit type. Index 5 with
      // type 2 becomes 0x500000002 here and 0x502 in the 32-bit branch.
      e.r_info = qel_elf64_r_info(uint64_t(index), r->howto->type);
      if (rela)
        qel_elf64_encode_rela(file, &e, slot);
      else
        qel_elf64_encode_rel(file, &e, slot);
    } else {
      e.r_info = qel_elf32_r_info(uint64_t(index), r->howto->type);
      // An ELF32 addend field has 32 bits, so for a wider relocation the value must survive the
      // round trip through int32_t: -8 does, 0x80000000 does not, as it comes back negative. The
      // loop carries on after the error, so further bad addends in the section can be reported
      // too.
      if (rela && r->howto->bit_size > 32) {
        int64_t a = e.r_addend;
        if (a != int64_t(int32_t(a))) {
          _qel_report_error("%pB: %pA+%lx: relocation addend %lx too large",
                            file, section, (unsigned long)r->address,
                            (unsigned long)r->addend);
          qel_set_error(QEL_E_BAD_VALUE);
          *failed = true;
        }
      }
      if (rela)
        qel_elf32_encode_rela(file, &e, slot);
      else
        qel_elf32_encode_rel(file, &e, slot);
    }
  }
  if (info->has_secondary_relocs) {
    const elf_backend_data *bed = get_elf_backend_data(file);
    if (bed->emit_secondary_relocs &&
        !bed->emit_secondary_relocs(file, section))
      *failed = true;
  }
}

// Gives a file position to each header whose sh_offset is still -1, in index order from
// next_file_pos. The section-name table is left out because compression here can still add names
// to it; _qel_elf_emit_object_file places it once the pool is final.
bool place_open_headers(qel *file) {
  elf_file_data *d = elf_tdata(file);
  elf_output_state *o = d->o;
  const elf_class_info *c = elf_class_of(file);
  elf_string_pool *pool = o->section_name_pool;
  file_ptr offset = o->next_file_pos;
  bool loaded = (file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)) ||
                qel_format_of(file) == FORMAT_CORE;
  for (uint32_t i = 1; i < d->num_elf_sections; i++) {
    Elf_Internal_Shdr *h = d->elf_sect_ptr[i];
    if (h->sh_offset != uint64_t(-1) || h == &d->shstrtab_hdr) continue;
    asection *s = h->owner_section;
    if (s && h->sh_type != SHT_REL && h->sh_type != SHT_RELA) {
      // CTF data is taken from the section as it stands now, without compression.
      // _qel_elf_store_section_contents ignores writes to these sections for the same reason.
      if (ctf_name(s->name)) {
        h->sh_size = s->size;
        h->contents = s->contents;
      } else if (h->sh_name == uint32_t(-1)) {
        // An sh_name of -1 marks a section whose name had to wait, because compression may change
        // it. The size and contents must be read only after this call.
        if (!compress_for_output(file, s, h)) return false;
        const char *name = s->name;
        // A compressed section that does not use the ELF compression header shows its state in its
        // name, so ".debug_info" becomes ".zdebug_info".
        if (s->compress_state != COMPRESS_NONE &&
            !(file->flags & FILE_ELF_COMPRESSION_HEADER) && name[1] == 'd') {
          char *z = _qel_elf_zdebug_name(file, name);
          if (!z) return false;
          name = z;
        }
        size_t index = _qel_elf_strpool_add(pool, name, 0);
        if (index == ELF_STRPOOL_FAILED) return false;
        h->sh_name = uint32_t(index);
        elf_section_info *info = elf_section_data(s);
        // Relocation sections are named after their target, so their names have to follow the
        // final one. For ".rela" and ".zdebug_info" the buffer takes 5 + 12 + 1 = 18 bytes, the
        // last for the terminator.
        for (Elf_Internal_Shdr *r : {info->rel.hdr, info->rela.hdr}) {
          if (!r) continue;
          const char *prefix = r == info->rel.hdr ? ".rel" : ".rela";
          size_t n = strlen(prefix) + strlen(name) + 1;
          char *full = static_cast<char *>(qel_arena_alloc(file, n));
          if (!full) return false;
          snprintf(full, n, "%s%s", prefix, name);
          size_t ri = _qel_elf_strpool_add(pool, full, 0);
          if (ri == ELF_STRPOOL_FAILED) return false;
          r->sh_name = uint32_t(ri);
        }
        // The buffer moves from the section to the header, and clearing the section's pointer
        // leaves one holder. write_held_contents later writes it from the header.
        h->sh_size = s->size;
        h->contents = s->contents;
        s->contents = nullptr;
      }
    }
    uint64_t a = lowest_set_bit(h->sh_addralign);
    // Files that are neither executable, shared nor core need no load alignment, so it is capped
    // at the class's file alignment, or dropped to 1 if that is zero. With file_align_log2 of 3,
    // an alignment of 16 becomes 8 and offset 0x1235 is rounded up to 0x1238.
    if (!loaded && c->file_align_log2) {
      uint64_t cap = uint64_t(1) << c->file_align_log2;
      if (cap < a) a = cap;
    } else if (!loaded) {
      a = 1;
    }
    if (a > 1) offset = file_ptr((uint64_t(offset) + a - 1) & ~(a - 1));
    h->sh_offset = uint64_t(offset);
    if (s) s->file_position = offset;
    // A NOBITS section gets an offset but takes no room, so the next section may start at the same
    // position.
    if (h->sh_type != SHT_NOBITS) offset += file_ptr(h->sh_size);
  }
  o->next_file_pos = offset;
  return true;
}

// Section contents the file holds in memory at close: the tables the
// layout built and the sections whose contents were kept for the writer.
bool write_held_contents(qel *file) {
  elf_file_data *d = elf_tdata(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  elf_string_pool *pool = d->o->section_name_pool;
  bool headers = !(file->flags & FILE_NO_SECTION_HEADERS);
  for (uint32_t i = 1; i < d->num_elf_sections; i++) {
    Elf_Internal_Shdr *h = d->elf_sect_ptr[i];
    if (h == d->elf_sect_ptr[0]) continue;
    // Until now sh_name held a pool index; this replaces it with the string's offset in the table.
    // It needs a finalized pool and must happen once per header, since a second pass would treat
    // an offset as an index.
    if (headers) h->sh_name = uint32_t(_qel_elf_strpool_offset(pool, h->sh_name));
    if (bed->before_section_write && !bed->before_section_write(file, nullptr))
      return false;
    // A table left unplaced (no section headers) is not written.
    if (h->contents && h->sh_type != SHT_NOBITS && h != &d->strtab_hdr &&
        h->sh_offset != uint64_t(-1)) {
      if (qel_seek_to(file, file_ptr(h->sh_offset), SEEK_SET) != 0 ||
          qel_write_bytes(h->contents, h->sh_size, file) != h->sh_size)
        return false;
    }
  }
  return true;
}

}  // namespace

// ---- class operations ----
int qel_elf64_emit_program_headers(qel *f, const Elf_Internal_ProgramHeader *h,
                                   unsigned int n) {
  // The templates are local to this file, so these plain functions are what other code can link to
  // or store in a table of per-class operations.
  return emit_program_headers<Elf64Traits>(f, h, n);
}
int qel_elf32_emit_program_headers(qel *f, const Elf_Internal_ProgramHeader *h,
                                   unsigned int n) {
  return emit_program_headers<Elf32Traits>(f, h, n);
}
bool qel_elf64_emit_headers(qel *f) { return emit_headers<Elf64Traits>(f); }
bool qel_elf32_emit_headers(qel *f) { return emit_headers<Elf32Traits>(f); }
void qel_elf64_fill_external_header(qel *f, const Elf_Internal_FileHeader *h,
                                    void *b) {
  fill_external_header<Elf64Traits>(f, h, b);
}
void qel_elf32_fill_external_header(qel *f, const Elf_Internal_FileHeader *h,
                                    void *b) {
  fill_external_header<Elf32Traits>(f, h, b);
}
bool qel_elf64_digest_contents(qel *f, void (*g)(const void *, size_t, void *),
                               void *d) {
  return digest_contents<Elf64Traits>(f, g, d);
}
bool qel_elf32_digest_contents(qel *f, void (*g)(const void *, size_t, void *),
                               void *d) {
  return digest_contents<Elf32Traits>(f, g, d);
}
void qel_elf64_write_relocs(qel *f, asection *s, void *x) {
  write_relocs<Elf64Traits>(f, s, x);
}
void qel_elf32_write_relocs(qel *f, asection *s, void *x) {
  write_relocs<Elf32Traits>(f, s, x);
}

// ---- file operations ----
bool _qel_elf_fill_file_header(qel *file, qel_link_info *) {
  elf_file_data *d = elf_tdata(file);
  elf_output_state *o = d->o;
  const elf_backend_data *bed = get_elf_backend_data(file);
  const elf_class_info *c = bed->class_info;
  // An existing pool is kept, so names added before this call and their indexes stay valid.
  if (!o->section_name_pool) {
    o->section_name_pool = _qel_elf_strpool_create();
    if (!o->section_name_pool) return false;
  }
  Elf_Internal_FileHeader &eh = d->elf_header;
  eh.e_ident[0] = 0x7f;
  eh.e_ident[1] = 'E';
  eh.e_ident[2] = 'L';
  eh.e_ident[3] = 'F';
  eh.e_ident[EI_CLASS] = c->elf_class;
  eh.e_ident[EI_DATA] =
      file->target->header_byte_order == QEL_ENDIAN_BIG ? ELFDATA2MSB : ELFDATA2LSB;
  eh.e_ident[EI_VERSION] = c->elf_version;
  // The shared-object flag is tested first, so a file that is both executable and dynamic, as a
  // position-independent executable is, becomes ET_DYN.
  if (file->flags & FILE_DYNAMIC_OBJECT)
    eh.e_type = ET_DYN;
  else if (file->flags & FILE_EXECUTABLE)
    eh.e_type = ET_EXEC;
  else if (qel_format_of(file) == FORMAT_CORE)
    eh.e_type = ET_CORE;
  else
    eh.e_type = ET_REL;
  // Generic records name no machine: a machine number given to the file
  // (copied from an input) stays.
  if (bed->machine_number != 0)
    eh.e_machine = qel_arch_of(file) != ARCH_UNKNOWN ? bed->machine_number : 0;
  eh.e_version = c->elf_version;
  eh.e_entry = file->start_address;
  eh.e_phoff = 0;
  eh.e_ehsize = c->ehdr_bytes;
  eh.e_phentsize = 0;
  eh.e_phnum = 0;
  eh.e_shentsize = c->shdr_bytes;
  elf_string_pool *pool = o->section_name_pool;
  size_t a = _qel_elf_strpool_add(pool, ".symtab", 0);
  size_t b = _qel_elf_strpool_add(pool, ".strtab", 0);
  size_t s = _qel_elf_strpool_add(pool, ".shstrtab", 0);
  if (a == ELF_STRPOOL_FAILED || b == ELF_STRPOOL_FAILED ||
      s == ELF_STRPOOL_FAILED)
    return false;
  // These are pool indexes, not string offsets; write_held_contents converts them once the pool is
  // finalized.
  d->symtab_hdr.sh_name = uint32_t(a);
  d->strtab_hdr.sh_name = uint32_t(b);
  d->shstrtab_hdr.sh_name = uint32_t(s);
  return true;
}

// The order of steps matters: layout, relocation tables, placement of open sections, finalizing
// the name pool, contents, then headers. Each step fixes sizes, names or offsets that a later one
// uses, and the headers come late because they record the outcome. A failure stops at once and
// leaves whatever was already written.
bool _qel_elf_emit_object_file(qel *file) {
  elf_file_data *d = elf_tdata(file);
  if (!d || !d->o) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  if (!file->state.layout_done && !_qel_elf_layout_file(file, nullptr))
    return false;
  // For a file opened for update only the layout is done here; no contents or headers are written.
  if (file->state.direction == OPEN_UPDATE) return true;
  const elf_backend_data *bed = get_elf_backend_data(file);
  const elf_class_info *c = bed->class_info;
  bool failed = false;
  qel_map_over_sections(file, c->write_relocs, &failed);
  if (failed) return false;

  elf_output_state *o = d->o;
  Elf_Internal_FileHeader &eh = d->elf_header;
  if (!(file->flags & FILE_NO_SECTION_HEADERS)) {
    if (!place_open_headers(file)) return false;
    // Finalizing has to wait until place_open_headers has added its last names, and the table's
    // size is known only afterwards.
    _qel_elf_strpool_finalize(o->section_name_pool);
    d->shstrtab_hdr.sh_size = _qel_elf_strpool_size(o->section_name_pool);
    file_ptr offset =
        _qel_elf_place_section_in_file(&d->shstrtab_hdr, o->next_file_pos, true, 0);
    uint64_t align = uint64_t(1) << c->file_align_log2;
    uint64_t shoff = (uint64_t(offset) + align - 1) & ~(align - 1);
    // If rounding up wraps around, the sum is smaller than the offset. The result is then set to
    // all ones rather than a small offset near the start of the file.
    eh.e_shoff = shoff < uint64_t(offset) ? uint64_t(-1) : shoff;
    o->next_file_pos = file_ptr(eh.e_shoff + uint64_t(eh.e_shentsize) * eh.e_shnum);
  } else {
    _qel_elf_strpool_finalize(o->section_name_pool);
  }
  if (!write_held_contents(file)) return false;
  if (!(file->flags & FILE_NO_SECTION_HEADERS) &&
      d->shstrtab_hdr.sh_offset != uint64_t(-1)) {
    if (qel_seek_to(file, file_ptr(d->shstrtab_hdr.sh_offset), SEEK_SET) != 0 ||
        !_qel_elf_strpool_emit(file, o->section_name_pool))
      return false;
  }
  // The backend hook comes before the headers are encoded because it may still change them.
  // _qel_elf_after_write_checks, for one, edits the OS ABI byte and string-table flags in memory
  // only.
  if (bed->after_write && !bed->after_write(file)) return false;
  if (!c->emit_headers(file)) return false;
  if (o->after_write_contents && !o->after_write_contents(file)) return false;
  if (o->after_write_headers && !o->after_write_headers(file)) return false;
  return true;
}

bool _qel_elf_emit_core_file(qel *file) { return _qel_elf_emit_object_file(file); }

bool _qel_elf_after_write_checks(qel *file) {
  elf_file_data *d = elf_tdata(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  // This is a reference into the header record, so the assignments below change what emit_headers
  // will encode.
  unsigned char &osabi = d->elf_header.e_ident[EI_OSABI];
  if ((bed->osabi_rules & ELF_OSABI_STRICT) && osabi == 0) osabi = bed->osabi;
  if (osabi == 6 || (bed->osabi_rules & ELF_OSABI_SYSTEM_KIND_MASK) == 1) {
    d->strtab_hdr.sh_flags = SHF_STRINGS;
    d->shstrtab_hdr.sh_flags = SHF_STRINGS;
  }
  uint32_t used = d->flags & (ELF_HAS_GNU_MBIND | ELF_HAS_GNU_IFUNC |
                              ELF_HAS_GNU_UNIQUE | ELF_HAS_GNU_RETAIN);
  if (!used) return true;
  // GNU extensions are in use but no ABI was named, so the file is marked as GNU. Any ABI other
  // than GNU or FreeBSD is an error.
  if (osabi == ELFOSABI_NONE) {
    osabi = ELFOSABI_GNU;
    return true;
  }
  if (osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD) return true;
  // The tests are independent, so a file using several of these features gets a message for each
  // before the call fails.
  if (used & ELF_HAS_GNU_MBIND)
    _qel_report_error(
        "%pB: GNU_MBIND section is supported only by GNU and FreeBSD targets", file);
  if (used & ELF_HAS_GNU_IFUNC)
    _qel_report_error(
        "%pB: symbol type STT_GNU_IFUNC is supported only by GNU and FreeBSD "
        "targets", file);
  if (used & ELF_HAS_GNU_UNIQUE)
    _qel_report_error(
        "%pB: symbol binding STB_GNU_UNIQUE is supported only by GNU and FreeBSD "
        "targets", file);
  if (used & ELF_HAS_GNU_RETAIN)
    _qel_report_error(
        "%pB: GNU_RETAIN section is supported only by GNU and FreeBSD targets", file);
  qel_set_error(QEL_E_CANNOT_HANDLE);
  return false;
}

// The low 32 bits of user_data.i hold the output symbol index. Zero means none has been assigned,
// as index 0 belongs to the null symbol. Returns -1 with an error set if no index can be found.
long _qel_elf_output_symbol_index(qel *file, asymbol **slot) {
  asymbol *sym = *slot;
  if (sym->user_data.i & 0xffffffffu) return long(sym->user_data.i & 0xffffffffu);
  // A section symbol may be a different object from the one put in the symbol table. The section,
  // mapped to its output section if it belongs to another file, leads through its ELF index to the
  // symbol that was numbered. That number is copied into this symbol, so the next lookup ends at
  // the first test.
  if (sym->flags & SYMBOL_FOR_SECTION) {
    asection *s = sym->section;
    if (s && s->owner != file && s->output_section) s = s->output_section;
    elf_output_state *o = elf_tdata(file)->o;
    if (s && s->owner == file && s->section_data && o->section_symbols) {
      uint32_t idx = uint32_t(elf_section_data(s)->this_idx);
      if (idx < o->section_symbol_count && o->section_symbols[idx]) {
        sym->user_data.i = o->section_symbols[idx]->user_data.i;
        if (sym->user_data.i & 0xffffffffu)
          return long(sym->user_data.i & 0xffffffffu);
      }
    }
  }
  _qel_report_error("%pB: symbol `%s' required but not present", file,
                    sym->name ? sym->name : "");
  qel_set_error(QEL_E_NO_SYMBOLS);
  return -1;
}

// Replaces the leading dot with ".z". For ".debug_info", 11 characters, 13 bytes are allocated: 12
// characters and the terminator. The name must not be empty, as its first character is skipped.
// The arena owns the result.
char *_qel_elf_zdebug_name(qel *file, const char *name) {
  size_t n = strlen(name);
  char *z = static_cast<char *>(qel_arena_alloc(file, n + 2));
  if (!z) return nullptr;
  z[0] = '.';
  z[1] = 'z';
  memcpy(z + 2, name + 1, n);  // includes the NUL
  return z;
}

int _qel_elf_headers_size(qel *file, qel_link_info *link) {
  const elf_class_info *c = elf_class_of(file);
  int size = c->ehdr_bytes;
  if (link && !qel_link_relocatable(link)) {
    elf_output_state *o = elf_tdata(file)->o;
    // A value of -1 means not yet computed. The size is then worked out once, from the segment map
    // if there is one, and later calls reuse it, so the answer stays the same even if the map
    // changes. In ELF64, 9 segments give 64 + 9 * 56 = 568 bytes.
    if (o->program_header_size == -1) {
      unsigned count = 0;
      for (elf_output_segment *m = o->segment_map; m; m = m->next) count++;
      o->program_header_size =
          o->segment_map ? int64_t(count) * c->phdr_bytes
                         : int64_t(get_program_header_size(file, link));
    }
    size += int(o->program_header_size);
  }
  return size;
}

bool _qel_elf_store_section_contents(qel *file, asection *section,
                                     const void *data, file_ptr offset,
                                     qel_size_type count) {
  // Whether a section has a file position is known only after layout, so the first write triggers
  // it, even a write of zero bytes.
  if (!file->state.output_begun && !_qel_elf_layout_file(file, nullptr))
    return false;
  if (count == 0) return true;
  Elf_Internal_Shdr *h = &elf_section_data(section)->this_hdr;
  // Sections with a position are written straight to the file. The others are collected in the
  // header's buffer until place_open_headers deals with them.
  if (h->sh_offset != uint64_t(-1))
    return _qel_default_write_section(file, section, data, offset, count);
  if (ctf_name(section->name)) return true;
  // A write may end exactly at the section's end but not beyond it: in a section of 0x40 bytes,
  // 0x20 bytes at offset 0x20 fit, and at 0x30 they are refused.
  if (uint64_t(offset) + count > h->sh_size) {
    _qel_report_error(
        "%pB:%pA: error: attempting to write over the end of the section",
        file, section);
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  if (!h->contents) {
    _qel_report_error(
        "%pB:%pA: error: attempting to write section into an empty buffer",
        file, section);
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  memcpy(h->contents + offset, data, count);
  return true;
}

namespace {

// reloc_count serves as the write cursor, so it must count only entries already stored in this
// section. With 24-byte entries and a count of 3, the new one goes to offset 72 and needs a
// section of at least 96 bytes.
void push_entry(qel *output, asection *section, const Elf_Internal_Rela *rela,
                bool use_rela) {
  const elf_class_info *c = elf_class_of(output);
  uint64_t bytes = use_rela ? c->rela_bytes : c->rel_bytes;
  qel_byte *contents = section->contents;
  uint64_t at = uint64_t(section->reloc_count) * bytes;
  // A full section takes nothing more: writing on would run past the
  // section's buffer.
  if (!contents || at + bytes > section->size) {
    // The entry is dropped and the count stays unchanged; the caller gets no return value to tell
    // it so.
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
    return;
  }
  if (use_rela)
    c->encode_rela(output, rela, contents + at);
  else
    c->encode_rel(output, rela, contents + at);
  section->reloc_count++;
}

}  // namespace

void qel_elf_push_rela(qel *output, asection *section,
                       const Elf_Internal_Rela *rela) {
  push_entry(output, section, rela, true);
}

// One section must not mix this with qel_elf_push_rela: the slot is the count times a single entry
// size, so mixed entries would overlap or leave gaps.
void qel_elf_push_rel(qel *output, asection *section,
                      const Elf_Internal_Rela *rela) {
  push_entry(output, section, rela, false);
}
