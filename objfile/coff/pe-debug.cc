// The PE debug directory: its 28-byte entries, CodeView records (RSDS and
// NB10) and the build id of a PE image taken from the first CodeView
// entry.
#include <cstdlib>
#include <cstring>

#include "objfile/coff/coff-bytes.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "support/alloc.h"

using namespace coff_bytes;

// Converts debug directory entries and CodeView records between their disk layout and structs, and
// gives a PE image its build id. pei_read_build_id finds the section that holds the directory,
// decodes its entries one at a time, and passes the file position and size of a CodeView entry to
// the record reader. The signature read there is copied into the file's arena as file->build_id.
// The record writer goes the other way and produces the RSDS form.
void _qel_pe_swap_debug_entry_in(qel *file, const void *x,
                                 pe_debug_directory_entry *e) {
  e->characteristics = get32(file, x, 0);
  e->timestamp = get32(file, x, 4);
  e->major_version = get16(file, x, 8);
  e->minor_version = get16(file, x, 10);
  e->type = get32(file, x, 12);
  e->data_size = get32(file, x, 16);
  e->data_address = get32(file, x, 20);
  e->data_position = get32(file, x, 24);
}

unsigned _qel_pe_swap_debug_entry_out(qel *file,
                                      const pe_debug_directory_entry *e,
                                      void *x) {
  put32(file, e->characteristics, x, 0);
  put32(file, e->timestamp, x, 4);
  put16(file, e->major_version, x, 8);
  put16(file, e->minor_version, x, 10);
  put32(file, e->type, x, 12);
  put32(file, e->data_size, x, 16);
  put32(file, e->data_address, x, 20);
  put32(file, e->data_position, x, 24);
  return 28;
}

namespace {

// The GUID's first three fields are little-endian on disk and held
// big-endian (canonical order); the same swap goes both ways.
void swap_guid(const qel_byte *from, qel_byte *to) {
  static constexpr int order[8] = {3, 2, 1, 0, 5, 4, 7, 6};
  for (int i = 0; i < 8; i++) to[i] = from[order[i]];
  memcpy(to + 8, from + 8, 8);
}

}  // namespace

// Returns record on success and nullptr on a failed seek, a short read or an unknown signature;
// cv_signature and age may already have changed by then. A non-null pdb_name receives its own copy
// of the name, since the text read lives in a local buffer.
pe_codeview_record *_qel_pe_read_codeview_record(qel *file, file_ptr position,
                                                 unsigned long length,
                                                 pe_codeview_record *record,
                                                 char **pdb_name) {
  if (qel_seek_to(file, position, SEEK_SET) != 0 || length <= 16) return nullptr;
  qel_byte buffer[257] = {};
  // At most 256 bytes are read into 257 zeroed ones, so the name ends in a NUL even when the
  // record has none; a longer record gives a cut-off name.
  const unsigned long wanted = length < 256 ? length : 256;
  if (qel_read_bytes(buffer, wanted, file) != wanted) return nullptr;
  record->cv_signature = get32(file, buffer, 0);
  record->age = 0;
  const char *name;
  // RSDS needs 25 bytes: signature 4, GUID 16, age 4 and at least one for the name. NB10 has its
  // name at 16, which the length check above covers.
  if (length >= 25 && record->cv_signature == CODEVIEW_RSDS) {
    record->age = get32(file, buffer, 20);
    swap_guid(buffer + 4, record->signature);
    record->signature_length = 16;
    name = reinterpret_cast<const char *>(buffer + 24);
  } else if (record->cv_signature == CODEVIEW_NB10) {
    record->age = get32(file, buffer, 12);
    memcpy(record->signature, buffer + 8, 4);
    record->signature_length = 4;
    name = reinterpret_cast<const char *>(buffer + 16);
  } else {
    return nullptr;
  }
  if (pdb_name) *pdb_name = strdup_or_exit(name);
  return record;
}

unsigned _qel_pe_write_codeview_record(qel *file, file_ptr position,
                                       const pe_codeview_record *record,
                                       const char *pdb_name) {
  if (qel_seek_to(file, position, SEEK_SET) != 0) return 0;
  const size_t name_length = pdb_name ? strlen(pdb_name) : 0;
  // The fixed part takes 24 bytes and the name's NUL one more: "a.pdb" gives 30. calloc supplies
  // that NUL, and a null name is written as an empty one.
  const size_t size = name_length + 25;
  auto *buffer = static_cast<qel_byte *>(calloc(1, size));
  if (!buffer) return 0;
  put32(file, CODEVIEW_RSDS, buffer, 0);
  swap_guid(record->signature, buffer + 4);
  put32(file, record->age, buffer, 20);
  if (pdb_name) memcpy(buffer + 24, pdb_name, name_length);
  bool written = qel_write_bytes(buffer, size, file) == size;
  free(buffer);
  return written ? unsigned(size) : 0;
}

void pei_read_build_id(qel *file) {
  const pe_optional_extras &pe = pe_data(file)->extras;
  const pe_data_directory &dir = pe.directories[PE_DEBUG_DIRECTORY];
  if (dir.size == 0) return;
  const qel_vma address = pe.image_base + dir.address;
  asection *section = nullptr;
  // Subtracting before comparing keeps the test right where vma plus size would wrap.
  for (asection *s = file->sections_first; s; s = s->next)
    if (s->vma <= address && address - s->vma < s->size) {
      section = s;
      break;
    }
  if (!section || !(section->flags & SECTION_HAS_CONTENTS)) return;
  const qel_vma offset = address - section->vma;
  if (section->size - offset < dir.size) {
    _qel_report_error("%pB: error: debug data ends beyond end of debug directory",
                      file);
    return;
  }
  qel_byte *contents = nullptr;
  if (!qel_malloc_and_get_section(file, section, &contents)) {
    free(contents);
    return;
  }
  // Whole entries are decoded: a directory size of 60 gives two, and the last 4 bytes are ignored.
  for (qel_size_type i = 0; i < dir.size / 28; i++) {
    pe_debug_directory_entry entry;
    _qel_pe_swap_debug_entry_in(file, contents + offset + i * 28, &entry);
    if (entry.type != 2) continue;
    pe_codeview_record record;
    if (_qel_pe_read_codeview_record(file, file_ptr(entry.data_position),
                                     entry.data_size, &record, nullptr)) {
      auto *id = static_cast<qel_build_ident *>(qel_arena_alloc(
          file, sizeof(qel_build_ident) + record.signature_length));
      if (id) {
        id->size = record.signature_length;
        memcpy(id->data, record.signature, record.signature_length);
        file->build_id = id;
      }
    }
    // The first CodeView entry decides, even if its record could not be read; later ones are not
    // tried.
    break;
  }
  free(contents);
}
