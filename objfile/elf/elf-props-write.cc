// Writing NT_GNU_PROPERTY_TYPE_0 notes: the note's size for a property
// list and its bytes, with every property checked against the buffer.
#include "objfile/elf/elf-props-write.h"

#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

namespace {

// The alignment must be a power of two, because the mask clears its low bits. With n 12 and
// alignment 8, 19 & ~7 gives 16.
uint64_t round_up(uint64_t n, unsigned int alignment) {
  return (n + alignment - 1) & ~uint64_t(alignment - 1);
}

// The stack size is written at the output's pointer width whatever width was read, so a 4-byte
// value from an ELF32 input takes 8 bytes in an ELF64 note.
uint32_t data_length(const elf_property &p, unsigned int alignment) {
  return p.pr_type == GNU_PROPERTY_STACK_SIZE ? alignment : p.pr_datasz;
}

}  // namespace

uint64_t qel_elf_property_list_note_size(const elf_property_list *list,
                                         unsigned int alignment) {
  // Four 4-byte fields come before the first property: name size, descriptor size, note type and
  // the name "GNU" with its terminator.
  uint64_t size = 16;
  for (; list; list = list->next)
    if (list->property.pr_kind != property_remove)
      size += round_up(8 + data_length(list->property, alignment), alignment);
  return size;
}

// Must skip the same entries and round the same way as qel_elf_property_list_note_size, since
// callers size the buffer with that function.
void elf_write_gnu_properties(qel_link_info *link, qel *file, qel_byte *buffer,
                              const elf_property_list *list, uint64_t size,
                              unsigned int alignment) {
  const qel_target_vector *t = file->target;
  if (size < 16) {
    _qel_assertion_failed(__FILE_NAME__, __LINE__);
    return;
  }
  // Clearing first makes the padding after short values zero, so the loop writes only real data.
  memset(buffer, 0, size);
  t->data_put32(4, buffer);
  // The descriptor size leaves out the 16 header bytes and covers all the rest of the buffer.
  t->data_put32(size - 16, buffer + 4);
  t->data_put32(NT_GNU_PROPERTY_TYPE_0, buffer + 8);
  memcpy(buffer + 12, "GNU", 4);
  uint64_t at = 16;
  for (; list; list = list->next) {
    const elf_property &p = list->property;
    if (p.pr_kind == property_remove) continue;
    uint32_t length = data_length(p, alignment);
    uint64_t step = round_up(8 + uint64_t(length), alignment);
    if (at + step > size) {
      _qel_assertion_failed(__FILE_NAME__, __LINE__);
      return;
    }
    if (p.pr_kind != property_number ||
        (length != 0 && length != 4 && length != 8))
      QEL_INTERNAL_ERROR();
    t->data_put32(p.pr_type, buffer + at);
    t->data_put32(length, buffer + at + 4);
    qel_byte *value = buffer + at + 8;
    if (length == 4)
      t->data_put32(p.value, value);
    else if (length == 8)
      t->data_put64(p.value, value);
    // The recorded place points into the buffer itself, so it is good only as long as that buffer
    // lives.
    if (link && p.pr_type == GNU_PROPERTY_1_NEEDED && link->property_needed_place)
      *link->property_needed_place = value;
    at += step;
  }
}

uint64_t _qel_elf_property_note_size(qel *input, qel *output) {
  if (!qel_is_elf_file(input)) return 0;
  return qel_elf_property_list_note_size(elf_tdata(input)->properties,
                                         _qel_elf_property_alignment(output));
}

bool _qel_elf_convert_property_note(qel *input, asection *input_section,
                                    qel *output, qel_byte **buffer,
                                    uint64_t *size) {
  asection *out = input_section->output_section;
  if (!out) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  unsigned int alignment = _qel_elf_property_alignment(output);
  uint64_t new_size = uint32_t(out->size);
  out->alignment_power = alignment == 8 ? 3 : 2;
  // A copy stores contents after the output is laid out: its header,
  // already made from the old power, takes the new alignment too.
  if (qel_is_elf_file(output) && elf_section_data(out))
    elf_section_data(out)->this_hdr.sh_addralign = alignment;
  // The list decides the bytes needed: a section sized too small for it
  // gets nothing past its end.
  uint64_t needed =
      qel_elf_property_list_note_size(elf_tdata(input)->properties, alignment);
  if (new_size < needed) new_size = needed;
  // The old buffer is taken to hold input_section->size bytes. A lone stack size needs 16 + 12 =
  // 28 bytes in ELF32 but 16 + 16 = 32 in ELF64, so that conversion needs a larger one.
  if (new_size > input_section->size || !*buffer) {
    auto *grown = static_cast<qel_byte *>(qel_heap_alloc(new_size));
    if (!grown) return false;
    // Freed only once the new allocation has succeeded, so on failure the caller still owns its
    // old buffer unchanged.
    free(*buffer);
    *buffer = grown;
  }
  *size = new_size;
  elf_write_gnu_properties(nullptr, input, *buffer, elf_tdata(input)->properties,
                           new_size, alignment);
  return true;
}
