// Recognition of ELF object files of both classes and byte orders: the
// identification bytes, the file header, the section headers with
// extended numbering, the program headers, then the section loader, the
// group set-up and the back end's confirmation.
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class-traits.h"
#include "objfile/elf/elf-hookpoints.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"

using namespace qel_elf;

// The size may exceed elf_file_data so that a larger record can begin with it; the assertion
// refuses a smaller one. Files not opened purely for reading also get an output state. A false
// return can come after format_data has been set.
bool _qel_elf_alloc_file_data(qel *file, size_t size) {
  QEL_ASSERT(size >= sizeof(elf_file_data));
  auto *data = static_cast<elf_file_data *>(qel_arena_alloc_zeroed(file, size));
  if (!data) return false;
  file->format_data = data;
  data->flags = get_elf_backend_data(file)->backend_id & ELF_BACKEND_ID_MASK;
  if (file->state.direction != OPEN_READ) {
    auto *o = static_cast<elf_output_state *>(
        qel_arena_alloc_zeroed(file, sizeof(elf_output_state)));
    if (!o) return false;
    o->program_header_size = -1;
    data->o = o;
  }
  return true;
}

bool _qel_elf_new_object_data(qel *file) {
  return _qel_elf_alloc_file_data(file, sizeof(elf_file_data));
}

namespace {

// Reports a corruption warning only while the file's marker is clear.
void warn_once(qel *file, const char *format) {
  // decode_section_header uses the same marker, so a file with several kinds of damage gets one
  // warning in all from these two places.
  if (!file->state.read_only) {
    _qel_report_error(format, file);
    file->state.read_only = 1;
  }
}

// A link input's section that cannot fit the file, named when the section
// names can be read.
void report_unfit_section(qel *file, const Elf_Internal_Shdr *const *headers, uint64_t count,
                          uint64_t shstrndx, uint64_t index) {
  const uint64_t size = qel_file_byte_size(file);
  const Elf_Internal_Shdr *s = headers[index];
  // Holds up to 64 characters and a terminator. It stays empty when the name cannot be read, and
  // the message then gives only the index.
  char name[65] = "";
  // The name table must be a different section from the failing one, whose own extent is already
  // known to be bad.
  if (shstrndx != 0 && shstrndx < count && shstrndx != index) {
    const Elf_Internal_Shdr *names = headers[shstrndx];
    // The offset is tested first so that size - sh_offset cannot wrap. sh_name must then fall
    // inside the table.
    if (names->sh_offset <= size && names->sh_size <= size - names->sh_offset &&
        s->sh_name < names->sh_size) {
      // Reads no further than the table's end: with sh_name 10 in a 30-byte table, room is 20. A
      // terminator inside the bytes read ends the printed name earlier.
      const uint64_t room = std::min<uint64_t>(sizeof name - 1, names->sh_size - s->sh_name);
      if (qel_seek_to(file, names->sh_offset + s->sh_name, SEEK_SET) == 0 &&
          qel_read_bytes(name, room, file) == room)
        name[room] = 0;
      else
        name[0] = 0;
    }
  }
  _qel_report_error("error: %pB: section [%lu]%s%s (offset %#lx, size %#lx) extends past the "
                    "end of the file (%lu bytes)",
                    file, (unsigned long)index, name[0] ? " " : "", name,
                    (unsigned long)s->sh_offset, (unsigned long)s->sh_size,
                    (unsigned long)size);
  qel_set_error(QEL_E_TRUNCATED);
}

// A link input is refused when a section cannot fit the file, before
// anything sized by its header is allocated or read: with `index` given,
// silently (the caller names the section once all headers are read).
template <class C>
bool decode_section_header(qel *file, const void *src, Elf_Internal_Shdr *d,
                           uint64_t index = UINT64_MAX) {
  // The first two fields sit at the same place in both classes; the offsets of the others come
  // from the class traits.
  d->sh_name = get32(file, src);
  d->sh_type = get32(file, at(src, 4));
  d->sh_flags = get_word<C>(file, at(src, C::sh_flags));
  d->sh_addr = get_address<C>(file, at(src, C::sh_addr));
  d->sh_offset = get_word<C>(file, at(src, C::sh_offset));
  d->sh_size = get_word<C>(file, at(src, C::sh_size));
  d->sh_link = get32(file, at(src, C::sh_link));
  d->sh_info = get32(file, at(src, C::sh_info));
  d->sh_addralign = get_word<C>(file, at(src, C::sh_addralign));
  d->sh_entsize = get_word<C>(file, at(src, C::sh_entsize));
  // recognize does not allocate its header array zeroed, so both pointers have to be cleared here.
  d->owner_section = nullptr;
  d->contents = nullptr;
  // SHT_NOBITS sections take no bytes in the file, so their offset and size are not checked. A
  // file size of 0 also turns the check off. In a 1000-byte file, offset 900 with size 200 fails,
  // as only 100 bytes are left.
  if (d->sh_type != SHT_NOBITS) {
    uint64_t size = qel_file_byte_size(file);
    if (size != 0 &&
        (d->sh_offset > size || d->sh_size > size - d->sh_offset)) {
      if (file->state.linker_input) {
        if (index == UINT64_MAX) {
          _qel_report_error("error: %pB has a section extending past end of file", file);
          qel_set_error(QEL_E_TRUNCATED);
        }
        return false;
      }
      if (!file->state.read_only)
        _qel_report_error(
            "warning: %pB has a section extending past end of file", file);
      // Set even when the warning was held back. A file that is only read carries on with the
      // header as decoded, so false is returned for link inputs alone.
      file->state.read_only = 1;
    }
  }
  return true;
}

template <class C>
void decode_file_header(qel *file, const void *ehdr, Elf_Internal_FileHeader *h) {
  memcpy(h->e_ident, ehdr, EI_NIDENT);
  h->e_type = get16(file, at(ehdr, 16));
  h->e_machine = get16(file, at(ehdr, 18));
  h->e_version = get32(file, at(ehdr, 20));
  h->e_entry = get_address<C>(file, at(ehdr, C::e_entry));
  h->e_phoff = get_word<C>(file, at(ehdr, C::e_phoff));
  h->e_shoff = get_word<C>(file, at(ehdr, C::e_shoff));
  h->e_flags = get32(file, at(ehdr, C::e_flags));
  // From here six 16-bit fields follow one another, so one base offset per class is enough.
  h->e_ehsize = get16(file, at(ehdr, C::e_small));
  h->e_phentsize = get16(file, at(ehdr, C::e_small + 2));
  h->e_phnum = get16(file, at(ehdr, C::e_small + 4));
  h->e_shentsize = get16(file, at(ehdr, C::e_small + 6));
  h->e_shnum = get16(file, at(ehdr, C::e_small + 8));
  h->e_shstrndx = get16(file, at(ehdr, C::e_small + 10));
}

// Subtracting 1 flips the lowest set bit and those below it: 8 & 7 is 0, while 12 & 11 is 8. Zero
// passes as well.
bool is_power_of_two_or_zero(uint64_t v) { return (v & (v - 1)) == 0; }

// For files that are not of this target: it replaces the last error with the wrong-format one.
// Attributes are released only if sections were already made.
probe_cleanup wrong(qel *file) {
  if (file->sections_first) free_v2_attributes(file);
  qel_set_error(QEL_E_WRONG_FORMAT);
  return nullptr;
}

// For real failures: the error set by the failing call stays as it is for the caller to read.
probe_cleanup fail(qel *file) {
  if (file->sections_first) free_v2_attributes(file);
  return nullptr;
}

bool read_exact(qel *file, void *buffer, uint64_t count) {
  return qel_read_bytes(buffer, count, file) == count;
}

// Each step relies on the checks before it: header fields are validated before they size an
// allocation, and every section header is decoded before any section is loaded. Failure returns
// null through wrong or fail.
template <class C>
probe_cleanup recognize(qel *file) {
  unsigned char ehdr[C::ehdr];
  const qel_target_vector *target = file->target;
  const elf_backend_data *bed = get_elf_backend_data(file);

  // 1-2: identification.
  if (!read_exact(file, ehdr, C::ehdr)) {
    // A file too short for the header is merely of another format, but a system error while
    // reading must reach the caller as it is.
    if (qel_last_error() == QEL_E_SYSCALL) return fail(file);
    return wrong(file);
  }
  if (ehdr[0] != 0x7f || ehdr[1] != 'E' || ehdr[2] != 'L' || ehdr[3] != 'F' ||
      ehdr[EI_VERSION] != 1 || ehdr[EI_CLASS] != C::elf_class)
    return wrong(file);
  // The file's byte order has to match the target's, because all later fields are decoded through
  // that target.
  if (!((ehdr[EI_DATA] == ELFDATA2LSB &&
         target->header_byte_order == QEL_ENDIAN_LITTLE) ||
        (ehdr[EI_DATA] == ELFDATA2MSB &&
         target->header_byte_order == QEL_ENDIAN_BIG)))
    return wrong(file);

  // 3-4: the file record and the header fields.
  if (!target->init_object(file)) return fail(file);
  // Fetched only now, since init_object has to set up the file record first.
  elf_file_data *data = elf_tdata(file);
  Elf_Internal_FileHeader *h = &data->elf_header;
  decode_file_header<C>(file, ehdr, h);

  // 5: header checks.
  if (h->e_type == ET_CORE) return wrong(file);
  // A relocatable file is of no use without a section table, and a table cannot start inside the
  // file header.
  if (h->e_type == ET_REL && h->e_shoff < C::ehdr) return wrong(file);
  if (h->e_shentsize != C::shdr && h->e_shnum != 0) return wrong(file);
  if (h->e_shoff < C::ehdr && h->e_shnum != 0) return wrong(file);
  if (bed->class_info->address_bits != C::bits) return wrong(file);
  if (!elf_machine_accepted(bed, h->e_machine))
    return wrong(file);

  // 6: file flags.
  if (h->e_type == ET_EXEC) file->flags |= FILE_EXECUTABLE;
  if (h->e_type == ET_DYN) file->flags |= FILE_DYNAMIC_OBJECT;
  if (h->e_phnum != 0) file->flags |= FILE_DEMAND_PAGED;

  // 7: architecture.
  if (!_qel_set_arch_and_machine(file, bed->arch_id, 0) &&
      bed->machine_number != 0)
    return fail(file);

  // 8: strict OS/ABI.
  if ((bed->osabi_rules & ELF_OSABI_STRICT) && ehdr[EI_OSABI] != bed->osabi)
    return wrong(file);

  // 9: section header 0 and extended numbering.
  Elf_Internal_Shdr header0{};
  // Kept in 64 bits because extended numbering may supply a full 64-bit sh_size, and so that the
  // products below do not overflow.
  uint64_t count = h->e_shnum;
  bool have_sections = false;
  if (h->e_shoff >= C::ehdr) {
    unsigned char raw[C::shdr];
    if (qel_seek_to(file, h->e_shoff, SEEK_SET) != 0) return fail(file);
    if (!read_exact(file, raw, C::shdr)) return fail(file);
    if (!decode_section_header<C>(file, raw, &header0, 0)) {
      // Header 0 is the only one decoded so far, so it is reported without a name lookup.
      const Elf_Internal_Shdr *only = &header0;
      report_unfit_section(file, &only, 1, 0, 0);
      return fail(file);
    }
    // When the count does not fit the 16-bit field, the file header holds 0 and header 0 has the
    // real number: for 70000 sections e_shnum is 0 and sh_size is 70000.
    if (h->e_shnum == 0) {
      count = header0.sh_size;
      if (count != uint32_t(count) || count > 0xfffffeff || count == 0)
        return wrong(file);
    }
    // 0xffff marks a string table index too large for its field, with the real one in sh_link. The
    // program header count below works the same way through sh_info.
    if (h->e_shstrndx == 0xffff) h->e_shstrndx = header0.sh_link;
    if (h->e_phnum == 0xffff && header0.sh_info != 0)
      h->e_phnum = header0.sh_info;
    // Reading the last header shows that the table lies within the file before arrays are sized by
    // its count. With 64-byte headers at offset 1000 and a count of 3, the last is at 1128.
    if (count != 1) {
      if (count > 53687091) return wrong(file);
      uint64_t last = h->e_shoff + (count - 1) * C::shdr;
      // Catches an offset so large that the sum wrapped around.
      if (last <= h->e_shoff) return wrong(file);
      if (qel_seek_to(file, last, SEEK_SET) != 0) return fail(file);
      if (!read_exact(file, raw, C::shdr)) return fail(file);
      // Goes back to header 1, since the loop below reads the headers one after another without
      // seeking.
      if (qel_seek_to(file, h->e_shoff + C::shdr, SEEK_SET) != 0)
        return fail(file);
    }
    have_sections = true;
  } else {
    if (h->e_shnum == 0 && h->e_shstrndx != 0) return wrong(file);
    count = 0;
  }
  // From here e_shnum holds the true count, even when the file stored 0.
  if (have_sections) h->e_shnum = uint32_t(count);

  if (have_sections) {
    // 10: host headers.
    auto *hdrs = static_cast<Elf_Internal_Shdr *>(
        qel_arena_alloc(file, count * sizeof(Elf_Internal_Shdr)));
    auto *ptrs = static_cast<Elf_Internal_Shdr **>(
        qel_arena_alloc(file, count * sizeof(Elf_Internal_Shdr *)));
    auto *loading =
        static_cast<unsigned char *>(qel_arena_alloc_zeroed(file, count));
    if (!hdrs || !ptrs || !loading) return fail(file);
    data->num_elf_sections = uint32_t(count);
    data->elf_sect_ptr = ptrs;
    data->being_loaded = loading;
    // Header 0 is already decoded, so the loop starts at 1.
    hdrs[0] = header0;
    ptrs[0] = &hdrs[0];
    static constexpr uint16_t sparc_x86[] = {2, 3, 6, 11, 18, 43, 62};
    // For the machines in the table, the two reserved sh_link values 0xff00 and 0xff01 are let
    // through although they are beyond the section count.
    bool link_escape = false;
    for (uint16_t m : sparc_x86)
      if (bed->machine_number == m) link_escape = true;
    // Zero can mean none because header 0 was checked earlier. The loop goes on after a misfit so
    // that the name table's header is decoded by the time of the report.
    uint64_t unfit = 0;  // the first section a link input cannot hold
    for (uint64_t i = 1; i < count; i++) {
      unsigned char raw[C::shdr];
      if (!read_exact(file, raw, C::shdr)) return fail(file);
      Elf_Internal_Shdr *s = &hdrs[i];
      ptrs[i] = s;
      if (!decode_section_header<C>(file, raw, s, i) && !unfit) unfit = i;
      if (s->sh_link >= count &&
          !(link_escape && (s->sh_link == 0xff00 || s->sh_link == 0xff01)))
        return wrong(file);
      // In these sections sh_info is a section index, and later steps look sections up by it, so
      // it must be in range.
      if (((s->sh_flags & SHF_INFO_LINK) || s->sh_type == SHT_REL ||
           s->sh_type == SHT_RELA) &&
          s->sh_info >= count)
        return wrong(file);
      if ((s->sh_flags & SHF_ALLOC) && s->sh_size != 0 &&
          s->sh_type != SHT_NOBITS) {
        // Demand paging needs address and file offset to agree modulo the page size. With
        // 4096-byte pages, address 0x401000 and offset 0x1000 differ by 0x400000 and pass; offset
        // 0x1010 clears the flag.
        uint64_t diff = s->sh_addr - s->sh_offset;
        if (bed->page_size_min == 0 ? diff != 0
                                    : diff % bed->page_size_min != 0)
          file->flags &= ~FILE_DEMAND_PAGED;
      }
    }
    if (unfit) {
      report_unfit_section(file, ptrs, count, h->e_shstrndx, unfit);
      return fail(file);
    }
    // 11: string-table index.
    if (h->e_shstrndx >= count || ptrs[h->e_shstrndx]->sh_type != SHT_STRTAB) {
      // A link input whose sections have no names cannot be placed.
      if (file->state.linker_input && h->e_shstrndx != 0) {
        _qel_report_error("error: %pB: section-name string table index %u is not a string "
                          "table of the file",
                          file, unsigned(h->e_shstrndx));
        qel_set_error(QEL_E_BAD_VALUE);
        return fail(file);
      }
      // Index 0 makes step 14 skip section loading, so a file that is only read is still
      // recognized, but with no sections from its headers.
      h->e_shstrndx = 0;
      warn_once(file, "warning: %pB has a corrupt string table index");
    }
  }

  // 12: program headers.
  bool phdrs_describe_file = true;
  if (h->e_phnum != 0) {
    uint64_t file_size = qel_file_byte_size(file);
    // Dividing the file size bounds the count before it sizes an allocation. ELF64 program headers
    // take 56 bytes, so a 560-byte file can hold at most 10.
    if (file_size != 0 && h->e_phnum > file_size / C::phdr) return wrong(file);
    auto *phdrs = static_cast<Elf_Internal_ProgramHeader *>(qel_arena_alloc(
        file, uint64_t(h->e_phnum) * sizeof(Elf_Internal_ProgramHeader)));
    if (!phdrs) return fail(file);
    data->phdr = phdrs;
    if (qel_seek_to(file, h->e_phoff, SEEK_SET) != 0) return fail(file);
    for (uint32_t i = 0; i < h->e_phnum; i++) {
      unsigned char raw[C::phdr];
      if (!read_exact(file, raw, C::phdr)) return fail(file);
      Elf_Internal_ProgramHeader *p = &phdrs[i];
      if constexpr (C::bits == 64)
        qel_elf64_decode_program_header(file, raw, p);
      else
        qel_elf32_decode_program_header(file, raw, p);
      if (!is_power_of_two_or_zero(p->p_align)) {
        // Keeps only the lowest set bit, the largest power of two that divides the value: 24
        // becomes 8.
        p->p_align &= -p->p_align;
        warn_once(file,
                  "warning: %pB has a program header with invalid alignment");
      }
    }
    uint64_t known = file_size;
    for (uint32_t i = 0; i < h->e_phnum; i++) {
      const Elf_Internal_ProgramHeader &p = phdrs[i];
      // p_filesz is compared first so that the subtraction cannot wrap. With an unknown file size
      // of 0, one non-empty segment is enough to clear the flag.
      if (p.p_filesz != 0 && (p.p_filesz > known || p.p_offset > known - p.p_filesz))
        phdrs_describe_file = false;
    }
    // 13: without section headers the dynamic symbols come from the
    // first PT_DYNAMIC segment.
    if (phdrs_describe_file && h->e_shoff == 0 && h->e_shstrndx == 0) {
      for (uint32_t i = 0; i < h->e_phnum; i++) {
        if (phdrs[i].p_type != PT_DYNAMIC) continue;
        if (phdrs[i].p_filesz != 0 &&
            !_qel_elf_read_segment_dynamic_symbols(file, &phdrs[i], phdrs,
                                                   h->e_phnum, file_size))
          return fail(file);
        // Stops at the first PT_DYNAMIC segment even when it is empty and nothing was read from
        // it.
        break;
      }
    }
  }

  // 14: sections, link order and groups.
  if (h->e_shstrndx != 0 && h->e_shoff >= C::ehdr) {
    for (uint32_t i = 1; i < data->num_elf_sections; i++)
      if (!_qel_elf_load_section_header(file, i)) return fail(file);
    // Links and groups refer to other sections by index, so this waits until every section has
    // been loaded.
    if (!_qel_elf_setup_links_and_groups(file)) return wrong(file);
  }

  // 15-16: the back end's confirmation; the start address.
  if (bed->on_object_recognized && !bed->on_object_recognized(file))
    return wrong(file);
  // Set only after the back end has accepted the file.
  qel_set_entry_address(file, h->e_entry);

  // 17: relocation sections of debug sections are debug sections too.
  for (asection *s = file->sections_first; s; s = s->next) {
    // A section without ELF data has no header to test.
    elf_section_info *info = elf_section_data(s);
    if (!info) continue;
    const Elf_Internal_Shdr &hdr = info->this_hdr;
    if ((hdr.sh_type == SHT_REL || hdr.sh_type == SHT_RELA) &&
        hdr.sh_info != 0) {
      // For relocation sections sh_info names the section they apply to, so .rela.debug_info takes
      // the debug flag from .debug_info. This has to follow loading, when the target's flags are
      // known.
      asection *target_section = qel_elf_section_at_index(file, hdr.sh_info);
      if (target_section && (target_section->flags & SECTION_DEBUG_INFO))
        s->flags |= SECTION_DEBUG_INFO;
    }
  }
  // Success is reported by returning a cleanup function, as null stands for failure.
  return _qel_cleanup_nothing;
}

}  // namespace

// No index is passed, so a link input's misfit is reported inside the decoder and the caller only
// has to act on false.
bool qel_elf64_decode_section_header(qel *file, const void *external,
                                     Elf_Internal_Shdr *out) {
  return decode_section_header<Elf64Traits>(file, external, out);
}
bool qel_elf32_decode_section_header(qel *file, const void *external,
                                     Elf_Internal_Shdr *out) {
  return decode_section_header<Elf32Traits>(file, external, out);
}
void qel_elf64_decode_file_header(qel *file, const void *external,
                                  Elf_Internal_FileHeader *out) {
  decode_file_header<Elf64Traits>(file, external, out);
}
void qel_elf32_decode_file_header(qel *file, const void *external,
                                  Elf_Internal_FileHeader *out) {
  decode_file_header<Elf32Traits>(file, external, out);
}
// The class is fixed by the template argument, so a file of the other class ends as wrong format
// at the identification check.
probe_cleanup qel_elf64_recognize_object(qel *file) {
  return recognize<Elf64Traits>(file);
}
probe_cleanup qel_elf32_recognize_object(qel *file) {
  return recognize<Elf32Traits>(file);
}
