// Calls from the section loader and the recogniser into the object
// attribute and program-property readers.  Those readers live in their
// own files; until their headers exist the calls do nothing, so this
// layer builds and reads files on its own.
#pragma once

#include "objfile/elf/elf-internal.h"

#if __has_include("objfile/elf/elf-attrs.h")
#include "objfile/elf/elf-attrs.h"
#define QEL_ELF_HAVE_ATTRIBUTE_READER 1
#endif
#if __has_include("objfile/elf/elf-props.h")
#include "objfile/elf/elf-props.h"
#define QEL_ELF_HAVE_PROPERTY_READER 1
#endif

namespace qel_elf {

// Reads one object-attributes section into the file's records.
inline void read_attributes_section(qel *file, Elf_Internal_Shdr *header) {
#ifdef QEL_ELF_HAVE_ATTRIBUTE_READER
  _qel_elf_parse_attributes(file, header);
#else
  (void)file;
  (void)header;
#endif
}

// Frees the version 2 attribute records read so far.
inline void free_v2_attributes(qel *file) {
#ifdef QEL_ELF_HAVE_ATTRIBUTE_READER
  _qel_elf_oav2_free_all(file);
#else
  (void)file;
#endif
}

// Reads one NT_GNU_PROPERTY_TYPE_0 note; false for a corrupt note.
inline bool read_property_note(qel *file, Elf_Internal_NoteEntry *note) {
#ifdef QEL_ELF_HAVE_PROPERTY_READER
  return _qel_elf_read_property_note(file, note);
#else
  (void)file;
  (void)note;
  return true;
#endif
}

}  // namespace qel_elf
