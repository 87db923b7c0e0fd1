// In-memory ELF files rebuilt from the memory of a running target: the
// header and program headers are read through the caller's callback, the
// loadable segments copied into a zero-filled image, and the image handed
// to a new memory-backed file record.  Sizes come from the target and are
// checked for overflow, against the caller's limit and against the buffer
// before anything is copied.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class-traits.h"
#include "objfile/elf/elf-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-util.h"

using namespace qel_elf;

namespace {

// The callback answers 0 for success and otherwise an errno value. That value is stored last,
// after the library error is set, so the caller finds the callback's own code in errno.
bool fetch(qel_memory_reader read_memory, qel_vma address, qel_byte *buffer,
           qel_size_type length) {
  int answer = read_memory(address, buffer, length);
  if (answer == 0) return true;
  qel_set_error(QEL_E_SYSCALL);
  errno = answer;
  return false;
}

// Frees nothing: once buffers exist, callers must free them before returning through here.
qel *refuse(qel_error_type error) {
  qel_set_error(error);
  return nullptr;
}

// Returns a new file record, or null on failure. A size of 0 means no limit; any other value is
// the largest image accepted, and may also enlarge the image so that it takes in the section
// headers.
template <class C>
qel *image_from_memory(qel *templ, qel_vma header_address, qel_size_type size,
                       qel_vma *load_base_out, qel_memory_reader read_memory) {
  unsigned char ehdr[C::ehdr];
  if (!fetch(read_memory, header_address, ehdr, C::ehdr)) return nullptr;
  // The byte order must match the template's target, because every later decode and the header
  // rewrite go through that target's routines.
  if (ehdr[0] != 0x7f || ehdr[1] != 'E' || ehdr[2] != 'L' || ehdr[3] != 'F' ||
      ehdr[EI_VERSION] != 1 || ehdr[EI_CLASS] != C::elf_class ||
      !((ehdr[EI_DATA] == ELFDATA2LSB &&
         templ->target->header_byte_order == QEL_ENDIAN_LITTLE) ||
        (ehdr[EI_DATA] == ELFDATA2MSB &&
         templ->target->header_byte_order == QEL_ENDIAN_BIG)))
    return refuse(QEL_E_WRONG_FORMAT);
  Elf_Internal_FileHeader h;
  if constexpr (C::bits == 64)
    qel_elf64_decode_file_header(templ, ehdr, &h);
  else
    qel_elf32_decode_file_header(templ, ehdr, &h);
  // The table is walked in strides of C::phdr, so any other entry size would decode misaligned
  // entries.
  if (h.e_phentsize != C::phdr || h.e_phnum == 0)
    return refuse(QEL_E_WRONG_FORMAT);

  // 3: program headers, the image size and the first and last segments.
  const uint64_t raw_bytes = uint64_t(h.e_phnum) * C::phdr;
  auto *raw = static_cast<qel_byte *>(qel_heap_alloc(raw_bytes));
  auto *phdrs = static_cast<Elf_Internal_ProgramHeader *>(
      qel_heap_alloc(h.e_phnum * sizeof(Elf_Internal_ProgramHeader)));
  qel_byte *image = nullptr;
  // Captures by reference, so it frees whatever the pointers hold at the time of the call; those
  // still null are harmless. The error set by the failing step is left as it is.
  auto give_up = [&]() -> qel * {
    free(raw);
    free(phdrs);
    free(image);
    return nullptr;
  };
  if (!raw || !phdrs) return give_up();
  if (!fetch(read_memory, header_address + h.e_phoff, raw, raw_bytes))
    return give_up();
  const unsigned octets = 1;
  uint64_t image_size = 0;
  qel_vma load_base = 0;
  const Elf_Internal_ProgramHeader *first = nullptr, *last = nullptr;
  for (uint32_t i = 0; i < h.e_phnum; i++) {
    Elf_Internal_ProgramHeader *p = &phdrs[i];
    if constexpr (C::bits == 64)
      qel_elf64_decode_program_header(templ, raw + i * C::phdr, p);
    else
      qel_elf32_decode_program_header(templ, raw + i * C::phdr, p);
    if (p->p_type != PT_LOAD) continue;
    uint64_t end;
    // Checking the sum here lets the later steps repeat p_offset + p_filesz without a test of
    // their own.
    if (__builtin_add_overflow(p->p_offset, p->p_filesz, &end)) {
      free(raw);
      free(phdrs);
      return refuse(QEL_E_TOO_BIG);
    }
    // The image ends where the furthest segment's file bytes end. On a tie the earlier segment
    // stays last.
    if (end > image_size) {
      image_size = end;
      last = p;
    }
    // Rounds down to the segment's alignment; with 0 or 1 nothing is rounded. For header address
    // 0x7000, p_offset 0x40, p_vaddr 0x1040 and alignment 0x1000, the offset rounds to 0, so this
    // segment holds the header and load_base is 0x7000 - 0x1000 = 0x6000.
    uint64_t mask = p->p_align > 1 ? ~(p->p_align * octets - 1) : ~uint64_t(0);
    if (!first && (p->p_offset & mask) == 0) {
      first = p;
      load_base = header_address - (p->p_vaddr & mask) / octets;
    }
  }
  // Also guarantees that last is set before it is dereferenced below.
  if (image_size == 0) {
    free(raw);
    free(phdrs);
    return refuse(QEL_E_WRONG_FORMAT);
  }

  // 4: section headers kept when the image holds them.
  uint64_t shdr_end = 0;
  if (h.e_shoff != 0 && h.e_shnum != 0 && h.e_shentsize != 0) {
    // Both factors are 16-bit fields in the ELF header, so the product is at most 65535 * 65535 =
    // 4294836225 and fits 32 bits.
    uint32_t table = uint32_t(h.e_shnum * h.e_shentsize);
    if (__builtin_add_overflow(h.e_shoff, uint64_t(table), &shdr_end)) {
      free(raw);
      free(phdrs);
      return refuse(QEL_E_TOO_BIG);
    }
    // When p_memsz is larger, the memory after the file bytes is zero-initialised data, not more
    // of the file, so the image can't be extended there.
    if (last->p_filesz == last->p_memsz) {
      const elf_backend_data *bed = get_elf_backend_data(templ);
      uint64_t page = bed->page_size_min;
      uint64_t file_end = last->p_offset + last->p_filesz;
      // The caller's size only ever grows the image: a smaller one would
      // leave segments outside the buffer.
      if (size >= shdr_end && size >= image_size) {
        // Without a large enough size, the headers are still taken if they end within the last
        // segment's final page: with file_end 0x1f20 and page 0x1000, a shdr_end of 0x1fe0 is
        // accepted, one of 0x2010 is not.
        image_size = size;
      } else if (page > 1 && shdr_end > file_end &&
                 shdr_end <= ((file_end + page - 1) & ~(page - 1))) {
        image_size = shdr_end;
      }
    }
  }
  // The caller's size is the most the target may make us read.
  if (size != 0 && image_size > size) {
    free(raw);
    free(phdrs);
    return refuse(QEL_E_TOO_BIG);
  }
  // The header is copied to the start of the image later and must fit.
  if (image_size < C::ehdr) {
    free(raw);
    free(phdrs);
    return refuse(QEL_E_WRONG_FORMAT);
  }

  // 5: the segments.
  image = static_cast<qel_byte *>(qel_heap_alloc_zeroed(1, image_size));
  if (!image) return give_up();
  for (uint32_t i = 0; i < h.e_phnum; i++) {
    const Elf_Internal_ProgramHeader *p = &phdrs[i];
    if (p->p_type != PT_LOAD) continue;
    uint64_t offset = p->p_offset;
    qel_vma address = load_base + p->p_vaddr / octets;
    uint64_t end = p->p_offset + p->p_filesz;
    // Starts the read at file offset 0 to include the bytes before p_offset. In the example above,
    // 0x6000 + 0x1040 - 0x40 gives 0x7000, the header address.
    if (p == first) {
      address -= p->p_offset;
      offset = 0;
    }
    // Extends the last read over any section headers the image grew to hold.
    if (p == last) end = image_size;
    if (end <= offset) continue;
    if (!fetch(read_memory, address, image + offset, end - offset))
      return give_up();
  }

  // 6: the header, without section headers the image does not hold.
  if (image_size < shdr_end) {
    put_word<C>(templ, 0, at(ehdr, C::e_shoff));
    templ->target->header_put16(0, at(ehdr, C::e_small + 8));
    templ->target->header_put16(0, at(ehdr, C::e_small + 10));
  }
  // Written after the segments so that the header, possibly edited, replaces the bytes read from
  // the target.
  memcpy(image, ehdr, C::ehdr);
  free(raw);
  free(phdrs);
  // Cleared because give_up may still run below and would free them twice.
  raw = nullptr;
  phdrs = nullptr;

  // 7: the new file.
  auto *memory =
      static_cast<qel_memory_buffer *>(qel_heap_alloc(sizeof(qel_memory_buffer)));
  if (!memory) return give_up();
  qel *file = _qel_new_file_record();
  if (!file) {
    free(memory);
    return give_up();
  }
  // The record doesn't point at the buffer yet, so a failure here has to release the record,
  // memory and image separately.
  if (!qel_assign_filename(file, "<in-memory>")) {
    _qel_delete_record(file);
    free(memory);
    return give_up();
  }
  memory->size = image_size;
  memory->buffer = image;
  file->target = templ->target;
  file->io = &qel_memory_io_ops;
  file->stream = memory;
  file->flags |= FILE_MEMORY_BACKED;
  file->state.direction = OPEN_READ;
  file->origin = 0;
  file->mtime = int64_t(time(nullptr));
  file->state.mtime_known = 1;
  // Written only on success; callers that don't need the base may pass null.
  if (load_base_out) *load_base_out = load_base;
  return file;
}

}  // namespace

qel *qel_elf64_image_from_memory(qel *templ, qel_vma header_address,
                                 qel_size_type size, qel_vma *load_base,
                                 qel_memory_reader read_memory) {
  return image_from_memory<Elf64Traits>(templ, header_address, size, load_base,
                                        read_memory);
}
qel *qel_elf32_image_from_memory(qel *templ, qel_vma header_address,
                                 qel_size_type size, qel_vma *load_base,
                                 qel_memory_reader read_memory) {
  return image_from_memory<Elf32Traits>(templ, header_address, size, load_base,
                                        read_memory);
}
