// Core files of both classes: recognition through the program headers
// (with extended numbering), one or two sections per program header named
// after its type and index, the build identifier of a mapped ELF image,
// and the accessors for what the core notes recorded.
#include "objfile/elf/elf-core.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class-traits.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-util.h"

using namespace qel_elf;

namespace {

// These types matter here only for the section names in _qel_elf_sections_for_segment; the two
// types that change what is done with a segment, PT_LOAD and PT_NOTE, are not defined here.
constexpr uint64_t PT_SHLIB = 5, PT_PHDR = 6, PT_GNU_EH_FRAME = 0x6474e550,
                   PT_GNU_STACK = 0x6474e551, PT_GNU_RELRO = 0x6474e552,
                   PT_GNU_SFRAME = 0x6474e554;
constexpr uint64_t PF_X = 1, PF_W = 2;

// Sets the wrong-format error and returns null in one step. The recognizer's bare null returns
// leave the error as the failing call set it.
probe_cleanup wrong() {
  qel_set_error(QEL_E_WRONG_FORMAT);
  return nullptr;
}

// A short read counts as failure. Callers that must tell a short file from an I/O error look at
// qel_last_error() afterwards.
bool read_exact(qel *file, void *buffer, uint64_t count) {
  return qel_read_bytes(buffer, count, file) == count;
}

// Tests magic, class and data encoding on the raw bytes, before anything is decoded. EI_VERSION is
// left to the caller, since image_build_id demands it and recognize_core does not. A byte order
// that is neither little nor big matches no file.
bool identification_matches(const unsigned char *ehdr, uint8_t elf_class,
                            unsigned byte_order) {
  if (ehdr[0] != 0x7f || ehdr[1] != 'E' || ehdr[2] != 'L' || ehdr[3] != 'F' ||
      ehdr[EI_CLASS] != elf_class)
    return false;
  return (ehdr[EI_DATA] == ELFDATA2LSB && byte_order == QEL_ENDIAN_LITTLE) ||
         (ehdr[EI_DATA] == ELFDATA2MSB && byte_order == QEL_ENDIAN_BIG);
}

template <class C>
void decode_header(qel *file, const void *raw, Elf_Internal_FileHeader *h) {
  if constexpr (C::bits == 64)
    qel_elf64_decode_file_header(file, raw, h);
  else
    qel_elf32_decode_file_header(file, raw, h);
}

template <class C>
void decode_phdr(qel *file, const void *raw, Elf_Internal_ProgramHeader *p) {
  if constexpr (C::bits == 64)
    qel_elf64_decode_program_header(file, raw, p);
  else
    qel_elf32_decode_program_header(file, raw, p);
}

// Returns _qel_cleanup_nothing on success and null on failure. The raw identification is tested
// before init_core attaches the file record, and sections are made after the machine and the back
// end have accepted the file, because _qel_elf_sections_for_segment calls back-end hooks.
template <class C>
probe_cleanup recognize_core(qel *file) {
  unsigned char ehdr[C::ehdr];
  const qel_target_vector *target = file->target;
  const elf_backend_data *bed = get_elf_backend_data(file);

  // 1-2: identification (the version byte is not checked for cores).
  if (!read_exact(file, ehdr, C::ehdr)) {
    // A system error stays visible to the caller; a file that is merely too short becomes a wrong
    // format.
    if (qel_last_error() == QEL_E_SYSCALL) return nullptr;
    return wrong();
  }
  if (!identification_matches(ehdr, C::elf_class, target->data_byte_order))
    return wrong();

  // 3-5: the file record and the header.
  if (!target->init_core(file)) return nullptr;
  // The header is decoded straight into the file record, so init_core must have succeeded before
  // this point.
  elf_file_data *data = elf_tdata(file);
  Elf_Internal_FileHeader *h = &data->elf_header;
  decode_header<C>(file, ehdr, h);
  if (!elf_machine_accepted(bed, h->e_machine))
    return wrong();
  // Back ends without ELF_OSABI_STRICT accept whatever OS/ABI byte the file carries.
  if ((bed->osabi_rules & ELF_OSABI_STRICT) && ehdr[EI_OSABI] != bed->osabi)
    return wrong();
  // The entry size must equal C::phdr because the loop below reads the headers back to back in
  // steps of that size.
  if (h->e_phoff == 0 || h->e_type != ET_CORE || h->e_phentsize != C::phdr)
    return wrong();

  // 6: the program-header count of section header 0.
  if (h->e_shoff != 0 && h->e_phnum == 0xffff) {
    // A count of 0xffff says that the real one did not fit the 16-bit field and is kept in sh_info
    // of section header 0. A section table starting inside the file header cannot be genuine.
    if (h->e_shoff < C::ehdr) return wrong();
    unsigned char raw[C::shdr];
    Elf_Internal_Shdr header0;
    if (qel_seek_to(file, file_ptr(h->e_shoff), SEEK_SET) != 0 ||
        !read_exact(file, raw, C::shdr))
      return nullptr;
    if constexpr (C::bits == 64)
      qel_elf64_decode_section_header(file, raw, &header0);
    else
      qel_elf32_decode_section_header(file, raw, &header0);
    // A zero sh_info leaves the count at 0xffff, taken literally.
    if (header0.sh_info != 0) h->e_phnum = header0.sh_info;
  }

  // 7: the last header must lie inside the file.
  uint64_t count = h->e_phnum;
  if (count > 1) {
    // The cap keeps (count - 1) * C::phdr far from 64-bit overflow, so a result not above e_phoff
    // can only mean that the addition wrapped.
    if (count > 67108863) return wrong();
    uint64_t last = h->e_phoff + (count - 1) * C::phdr;
    if (last <= h->e_phoff) return wrong();
    // Reading the last header first shows that the table fits before memory is requested for count
    // records. With 3 headers of 56 bytes at offset 64, the probe reads at 176. A count of 0 or 1
    // skips it and relies on the loop below.
    unsigned char raw[C::phdr];
    if (qel_seek_to(file, file_ptr(last), SEEK_SET) != 0 ||
        !read_exact(file, raw, C::phdr))
      return nullptr;
  }

  // 8: the headers.
  if (qel_seek_to(file, file_ptr(h->e_phoff), SEEK_SET) != 0) return wrong();
  // A count of 0 still asks for one record, so a null result means that the allocation failed.
  auto *phdrs = static_cast<Elf_Internal_ProgramHeader *>(qel_arena_alloc(
      file, (count ? count : 1) * sizeof(Elf_Internal_ProgramHeader)));
  if (!phdrs) return nullptr;
  data->phdr = phdrs;
  // The reads continue from the seek above, so nothing in this loop may move the file position.
  for (uint64_t i = 0; i < count; i++) {
    unsigned char raw[C::phdr];
    if (!read_exact(file, raw, C::phdr)) return nullptr;
    decode_phdr<C>(file, raw, &phdrs[i]);
  }

  // 9-10: architecture and the back end's confirmation.
  if (!_qel_set_arch_and_machine(file, bed->arch_id, 0) &&
      bed->machine_number != 0)
    return nullptr;
  // A refusal by the back end is reported as a wrong format, like the header tests above.
  if (bed->on_object_recognized && !bed->on_object_recognized(file))
    return wrong();

  // 11: sections of every segment.
  for (uint64_t i = 0; i < count; i++)
    if (!_qel_elf_sections_for_segment(file, &phdrs[i], int(i))) return nullptr;

  // 12: one warning for a segment the file does not hold.
  uint64_t file_size = qel_file_byte_size(file);
  // A size of 0 gives nothing to compare with, so the check is skipped.
  if (file_size != 0) {
    for (uint64_t i = 0; i < count; i++) {
      const Elf_Internal_ProgramHeader &p = phdrs[i];
      // The offset is tested first so that the subtraction cannot wrap. In a file of 1000 bytes, a
      // segment at 900 with 200 bytes fails because 200 > 100.
      if (p.p_filesz != 0 &&
          (p.p_offset >= file_size || p.p_filesz > file_size - p.p_offset)) {
        _qel_report_error(
            "warning: %pB has a segment extending past end of file", file);
        // A truncated core is still accepted, but marked read-only.
        file->state.read_only = 1;
        break;
      }
    }
  }

  // 13: the start address.
  qel_set_entry_address(file, h->e_entry);
  return _qel_cleanup_nothing;
}

// Searches an ELF image that starts at `offset` inside the core. The image's own offsets are
// relative to its start, so `offset` is added to e_phoff and to p_offset. False covers both a
// failure and an image without an identifier.
template <class C>
bool image_build_id(qel *file, file_ptr offset) {
  unsigned char ehdr[C::ehdr];
  if (qel_seek_to(file, offset, SEEK_SET) != 0) return false;
  if (!read_exact(file, ehdr, C::ehdr)) {
    if (qel_last_error() != QEL_E_SYSCALL) qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  if (ehdr[EI_VERSION] != 1 ||
      !identification_matches(ehdr, C::elf_class,
                              file->target->header_byte_order)) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  // Decoded into a local, so the core's own header in the file record stays as it is.
  Elf_Internal_FileHeader h;
  decode_header<C>(file, ehdr, &h);
  if (h.e_phentsize != C::phdr || h.e_phnum == 0) return false;
  // Headers the core cannot hold are not worth room in its pool.
  uint64_t file_size = qel_file_byte_size(file);
  // Both additions are checked for overflow before the end is compared. An image at 4096 with
  // e_phoff 64 and 3 headers of 56 bytes has its table end at 4328.
  uint64_t table_end;
  if (__builtin_add_overflow(uint64_t(offset), h.e_phoff, &table_end) ||
      __builtin_add_overflow(table_end, uint64_t(h.e_phnum) * C::phdr, &table_end) ||
      (file_size != 0 && table_end > file_size))
    return false;
  auto *phdrs = static_cast<Elf_Internal_ProgramHeader *>(qel_arena_alloc(
      file, uint64_t(h.e_phnum) * sizeof(Elf_Internal_ProgramHeader)));
  if (!phdrs) return false;
  uint64_t at = uint64_t(offset) + h.e_phoff;
  if (qel_seek_to(file, file_ptr(at), SEEK_SET) != 0) return false;
  for (uint32_t i = 0; i < h.e_phnum; i++) {
    unsigned char raw[C::phdr];
    if (!read_exact(file, raw, C::phdr)) return false;
    Elf_Internal_ProgramHeader *p = &phdrs[i];
    decode_phdr<C>(file, raw, p);
    if (p->p_type == PT_NOTE && p->p_filesz != 0) {
      // The result is ignored, so a bad note segment does not stop the search; success shows in
      // file->build_id.
      _qel_elf_load_notes(file, file_ptr(uint64_t(offset) + p->p_offset),
                          p->p_filesz, p->p_align);
      // Loading notes moves the file position, so the next header has to be sought again.
      if (qel_seek_to(file, file_ptr(at + uint64_t(i + 1) * C::phdr),
                      SEEK_SET) != 0)
        return false;
    }
    if (file->build_id) return true;
  }
  return false;
}

// Returns a pointer into `path`: "/usr/bin/ls" gives "ls", and a path without a slash is returned
// whole.
const char *base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Null for files that are not ELF and for ELF files without a core record, so callers test the
// result.
elf_core_info *core_of(qel *file) {
  return qel_is_elf_file(file) ? elf_tdata(file)->core : nullptr;
}

}  // namespace

// The object record comes first because it holds the core pointer. Zeroed memory lets the
// accessors return 0 or null until something is recorded.
bool _qel_elf_new_core_data(qel *file) {
  if (!file->target->init_object(file)) return false;
  auto *core = static_cast<elf_core_info *>(
      qel_arena_alloc_zeroed(file, sizeof(elf_core_info)));
  if (!core) return false;
  elf_tdata(file)->core = core;
  return true;
}

// Makes one section for the bytes in the file and one for the memory beyond them. A load segment
// at index 2 with p_filesz 0x1000 and p_memsz 0x3000 gives "load2a" of size 0x1000 and "load2b" of
// size 0x2000. If just one part exists, the name is plain "load2"; if both sizes are 0, nothing is
// made and the call succeeds.
bool _qel_elf_new_segment_section(qel *file, Elf_Internal_ProgramHeader *p,
                                  int index, const char *type_name) {
  unsigned octets = qel_octets_per_byte_of(file, nullptr);
  // Keeps the address divisions below from dividing by zero.
  if (octets == 0) octets = 1;
  const bool split = p->p_filesz != 0 && p->p_memsz != 0 &&
                     p->p_memsz > p->p_filesz;
  const bool load = p->p_type == PT_LOAD;
  auto make = [&](const char *suffix) -> asection * {
    char name[64];
    snprintf(name, sizeof name, "%s%d%s", type_name, index, suffix);
    size_t length = strlen(name) + 1;
    // The name is copied out of the stack buffer into the file's arena, where it outlasts this
    // call.
    auto *copy = static_cast<char *>(qel_arena_alloc(file, length));
    if (!copy) return nullptr;
    memcpy(copy, name, length);
    return qel_new_section(file, copy);
  };

  if (p->p_filesz > 0) {
    asection *s = make(split ? "a" : "");
    if (!s) return false;
    s->vma = p->p_vaddr / octets;
    s->lma = p->p_paddr / octets;
    s->size = p->p_filesz;
    s->file_position = file_ptr(p->p_offset);
    s->alignment_power = qel_ceil_log2(p->p_align);
    flagword flags = SECTION_HAS_CONTENTS;
    if (load) {
      flags |= SECTION_ALLOCATED | SECTION_LOADED;
      if (p->p_flags & PF_X) flags |= SECTION_CODE;
    }
    if (!(p->p_flags & PF_W)) flags |= SECTION_READ_ONLY;
    s->flags |= flags;
  }
  // The tail has no bytes in the file, so it gets neither SECTION_HAS_CONTENTS nor SECTION_LOADED.
  if (p->p_memsz > p->p_filesz) {
    asection *s = make(split ? "b" : "");
    if (!s) return false;
    s->vma = (p->p_vaddr + p->p_filesz) / octets;
    s->lma = (p->p_paddr + p->p_filesz) / octets;
    s->size = p->p_memsz - p->p_filesz;
    s->file_position = file_ptr(p->p_offset + p->p_filesz);
    // The tail starts wherever the file bytes end, so its alignment is the lowest set bit of its
    // address, capped at p_align: 0x601040 gives 0x40. Address 0 has no set bit and takes p_align.
    uint64_t alignment = s->vma & -s->vma;
    if (alignment == 0 || alignment > p->p_align) alignment = p->p_align;
    s->alignment_power = qel_ceil_log2(alignment);
    flagword flags = 0;
    if (load) {
      flags |= SECTION_ALLOCATED;
      if (p->p_flags & PF_X) flags |= SECTION_CODE;
    }
    if (!(p->p_flags & PF_W)) flags |= SECTION_READ_ONLY;
    s->flags |= flags;
  }
  return true;
}

// Names and creates the sections of one segment, then looks inside it: a load segment of a core
// may hold an image with a build identifier, and a note segment is parsed at once. A false return
// makes recognize_core fail.
bool _qel_elf_sections_for_segment(qel *file, Elf_Internal_ProgramHeader *p,
                                   int index) {
  static constexpr struct {
    uint64_t type;
    const char *name;
  } names[] = {
      {PT_NULL, "null"},          {PT_LOAD, "load"},
      {PT_DYNAMIC, "dynamic"},    {PT_INTERP, "interp"},
      {PT_NOTE, "note"},          {PT_SHLIB, "shlib"},
      {PT_PHDR, "phdr"},          {PT_GNU_EH_FRAME, "eh_frame_hdr"},
      {PT_GNU_STACK, "stack"},    {PT_GNU_RELRO, "relro"},
      {PT_GNU_SFRAME, "sframe"},
  };
  const elf_backend_data *bed = get_elf_backend_data(file);
  const char *type_name = nullptr;
  for (const auto &n : names)
    if (n.type == p->p_type) type_name = n.name;
  if (!type_name) {
    // A type outside the table needs the back end's hook; without one the segment fails.
    return bed->make_section_for_segment &&
           bed->make_section_for_segment(file, p, index, "proc");
  }
  if (!_qel_elf_new_segment_section(file, p, index, type_name)) return false;
  // Segments come in header order and the search stops once build_id is set, so the first image
  // with an identifier wins. The finder's result is ignored because a mapped segment need not be
  // an ELF image.
  if (p->p_type == PT_LOAD && qel_format_of(file) == FORMAT_CORE &&
      !file->build_id && file->target->flavour == FLAVOUR_ELF &&
      bed->core_build_id_finder)
    bed->core_build_id_finder(file, file_ptr(p->p_offset));
  if (p->p_type == PT_NOTE)
    return _qel_elf_load_notes(file, file_ptr(p->p_offset), p->p_filesz,
                               p->p_align);
  return true;
}

probe_cleanup qel_elf64_recognize_core(qel *file) {
  return recognize_core<Elf64Traits>(file);
}
probe_cleanup qel_elf32_recognize_core(qel *file) {
  return recognize_core<Elf32Traits>(file);
}
bool qel_elf64_core_image_build_id(qel *file, file_ptr offset) {
  return image_build_id<Elf64Traits>(file, offset);
}
bool qel_elf32_core_image_build_id(qel *file, file_ptr offset) {
  return image_build_id<Elf32Traits>(file, offset);
}

// Returns the recorded pointer itself, not a copy. Null stands for no core record as well as for
// no recorded command.
char *qel_elf64_core_command(qel *file) {
  elf_core_info *core = core_of(file);
  return core ? core->command : nullptr;
}
int qel_elf64_core_signal(qel *file) {
  elf_core_info *core = core_of(file);
  return core ? core->signal : 0;
}
int qel_elf64_core_pid(qel *file) {
  elf_core_info *core = core_of(file);
  return core ? core->pid : 0;
}

// Equal build identifiers settle the match. Missing or different ones do not rule it out: the
// decision then falls to the recorded program name.
bool qel_elf64_core_matches_program(qel *core, qel *program) {
  if (core->target != program->target) {
    qel_set_error(QEL_E_SYSCALL);
    return false;
  }
  const qel_build_ident *a = core->build_id;
  const qel_build_ident *b = program->build_id;
  if (a && b && a->size == b->size && memcmp(a->data, b->data, a->size) == 0)
    return true;
  elf_core_info *info = core_of(core);
  const char *recorded = info ? info->program : nullptr;
  // With no recorded name there is nothing to contradict the match, so it is accepted.
  if (!recorded) return true;
  if (!program->filename) return false;
  // Only the last path component is compared: "ls" matches a program opened as "/usr/bin/ls".
  return strcmp(recorded, base_name(program->filename)) == 0;
}

// The recorded data has the same form for both classes, so the 32-bit accessors forward to the
// 64-bit ones.
char *qel_elf32_core_command(qel *file) { return qel_elf64_core_command(file); }
int qel_elf32_core_signal(qel *file) { return qel_elf64_core_signal(file); }
int qel_elf32_core_pid(qel *file) { return qel_elf64_core_pid(file); }
bool qel_elf32_core_matches_program(qel *core, qel *program) {
  return qel_elf64_core_matches_program(core, program);
}
