// Program properties: the sorted per-file list and the reader of
// NT_GNU_PROPERTY_TYPE_0 notes, with the machine hook for the
// processor-specific range.
#include "objfile/elf/elf-props.h"

#include <cstdarg>
#include <cstdlib>
#include <string>

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-error.h"

namespace {

// A corrupt property note: a warning when a file is only read, an error
// for a link input, whose output would claim properties it lacks.
void report_corrupt(qel *file, const char *format, ...) {
  // The joined text is held in a local string because the reporter gets only a pointer to it,
  // which must stay valid through the call.
  std::string shown = file->state.linker_input ? format : std::string("warning: ") + format;
  va_list args;
  va_start(args, format);
  _qel_report_error_v(shown.c_str(), args);
  va_end(args);
}

void warn_note_size(qel *file, const Elf_Internal_NoteEntry *note) {
  report_corrupt(file, "%pB: corrupt GNU_PROPERTY_TYPE (%ld) size: %#lx",
                    file, long(note->type), (unsigned long)note->descsz);
}

void warn_unsupported(qel *file, const Elf_Internal_NoteEntry *note,
                      uint32_t type) {
  _qel_report_error(
      "warning: %pB: unsupported GNU_PROPERTY_TYPE (%ld) type: 0x%x", file,
      long(note->type), type);
}

}  // namespace

unsigned int _qel_elf_property_alignment(const qel *file) {
  return elf_class_of(file)->address_bits == 64 ? 8 : 4;
}

// Relies on the list being sorted by ascending type. When nothing is found, a null *previous means
// that the type belongs at the head of the list.
elf_property_list *_qel_elf_property_lookup(elf_property_list *first,
                                            uint32_t type,
                                            elf_property_list **previous) {
  if (previous) *previous = nullptr;
  for (elf_property_list *p = first; p; p = p->next) {
    if (p->property.pr_type == type) return p;
    if (p->property.pr_type > type) break;
    if (previous) *previous = p;
  }
  return nullptr;
}

// A new node has kind property_unknown and value 0 until the caller fills it in. The result is
// never null: running out of memory ends the process.
elf_property *_qel_elf_get_property(qel *file, uint32_t type,
                                    uint32_t datasz) {
  if (!qel_is_elf_file(file)) QEL_INTERNAL_ERROR();
  elf_file_data *data = elf_tdata(file);
  elf_property_list *previous;
  elf_property_list *found =
      _qel_elf_property_lookup(data->properties, type, &previous);
  if (found) {
    // The size only grows, so asking again with a smaller datasz leaves the larger one in place.
    if (found->property.pr_datasz < datasz) found->property.pr_datasz = datasz;
    return &found->property;
  }
  auto *node = static_cast<elf_property_list *>(
      qel_arena_alloc_zeroed(file, sizeof(elf_property_list)));
  if (!node) {
    _qel_report_error("%pB: out of memory in _qel_elf_get_property", file);
    exit(1);
  }
  node->property.pr_type = type;
  node->property.pr_datasz = datasz;
  // Picks the pointer that has to change. Inserting type 2 into a list of 1 and 3 gives previous =
  // node 1, so node 1 comes to point at the new node, which points at 3.
  elf_property_list **link = previous ? &previous->next : &data->properties;
  node->next = *link;
  *link = node;
  return &node->property;
}

// Walks the descriptor entry by entry: an 8-byte type and size header, the value, then padding.
// Properties go into the file's list as they are met. Unsupported types are skipped with a warning
// and do not make the note corrupt.
bool _qel_elf_read_property_note(qel *file, Elf_Internal_NoteEntry *note) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  const qel_target_vector *t = file->target;
  elf_file_data *data = elf_tdata(file);
  const unsigned int align = _qel_elf_property_alignment(file);
  const uint32_t class_size = align;  // the stack size has pointer width

  // Eight bytes are the smallest entry, a header with no value. The multiple-of-align rule also
  // keeps the padding step at the loop's end from passing the descriptor's end.
  if (note->descsz < 8 || note->descsz % align != 0) {
    warn_note_size(file, note);
    return false;
  }
  const qel_byte *desc = reinterpret_cast<const qel_byte *>(note->descdata);
  const uint64_t size = note->descsz;
  uint64_t at = 0;
  // Empties the whole list, including what earlier notes of the file added. The nodes are arena
  // memory, so they are not freed one by one. The size failures return false without this and keep
  // the list.
  auto corrupt = [&]() {
    data->properties = nullptr;
    return false;
  };

  for (;;) {
    // Since at never exceeds size, the subtraction cannot wrap. In ELF32 a 12-byte descriptor
    // whose first entry has no value leaves 4 bytes, too few for another header, and ends here.
    if (size - at < 8) {
      warn_note_size(file, note);
      return false;
    }
    uint32_t type = uint32_t(t->data_get32(desc + at));
    uint32_t datasz = uint32_t(t->data_get32(desc + at + 4));
    at += 8;
    // Comparing with the bytes left, rather than adding datasz to at, guards every later read of
    // the value.
    if (datasz > size - at) {
      report_corrupt(
          file, "%pB: corrupt GNU_PROPERTY_TYPE (%ld) type (0x%x) datasz: "
          "0x%x",
          file, long(note->type), type, datasz);
      return corrupt();
    }
    const qel_byte *value = desc + at;

    if (type < GNU_PROPERTY_LOPROC) {
      // The AND range ends at 0xb0007fff and the OR range starts at 0xb0008000, so one test covers
      // both.
      if (type >= GNU_PROPERTY_UINT32_AND_LO &&
          type <= GNU_PROPERTY_UINT32_OR_HI) {
        if (datasz != 4) {
          _qel_report_error("error: %pB: <corrupt property (0x%x) size: 0x%x>",
                            file, type, datasz);
          return corrupt();
        }
        elf_property *p = _qel_elf_get_property(file, type, 4);
        // Repeated entries of one type accumulate their bits while reading.
        p->value |= t->data_get32(value);
        p->pr_kind = property_number;
        if (type == GNU_PROPERTY_1_NEEDED &&
            (p->value & GNU_PROPERTY_1_NEEDED_INDIRECT_EXTERN_ACCESS))
          data->flags |=
              ELF_HAS_INDIRECT_EXTERN_ACCESS | ELF_HAS_NO_COPY_ON_PROTECTED;
      } else if (type == GNU_PROPERTY_STACK_SIZE) {
        if (datasz != class_size) {
          report_corrupt(file, "%pB: corrupt stack size: 0x%x", file, datasz);
          return corrupt();
        }
        elf_property *p = _qel_elf_get_property(file, type, class_size);
        p->value = class_size == 8 ? t->data_get64(value) : t->data_get32(value);
        p->pr_kind = property_number;
      } else if (type == GNU_PROPERTY_NO_COPY_ON_PROTECTED) {
        if (datasz != 0) {
          report_corrupt(file, "%pB: corrupt no copy on protected size: 0x%x", file, datasz);
          return corrupt();
        }
        // This property has no value bytes; its presence in the list is the whole message.
        _qel_elf_get_property(file, type, 0)->pr_kind = property_number;
        data->flags |= ELF_HAS_NO_COPY_ON_PROTECTED;
      } else if (type == GNU_PROPERTY_MEMORY_SEAL) {
        if (datasz != 0) {
          report_corrupt(file, "%pB: corrupt memory sealing size: 0x%x", file, datasz);
          return corrupt();
        }
        _qel_elf_get_property(file, type, 0)->pr_kind = property_number;
      } else {
        warn_unsupported(file, note, type);
      }
    } else if (bed->machine_number != 0) {
      // Generic targets pass over the processor range without a word.
      if (type <= GNU_PROPERTY_HIPROC && bed->parse_machine_property) {
        // The hook gets the raw value and its size, already checked to lie inside the descriptor.
        // States other than corrupt and ignored count as handled.
        int state = bed->parse_machine_property(file, type, value, datasz);
        if (state == property_corrupt) return corrupt();
        if (state == property_ignored) warn_unsupported(file, note, type);
      } else {
        warn_unsupported(file, note, type);
      }
    }

    // Steps over the value and its padding. A 4-byte value moves on by 8 in ELF64 and by 4 in
    // ELF32.
    at += (uint64_t(datasz) + align - 1) & ~uint64_t(align - 1);
    // An exact match is the only successful way out of the loop.
    if (at == size) return true;
  }
}
