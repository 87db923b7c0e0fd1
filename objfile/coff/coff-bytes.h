// Little helpers that read and write header fields of a PE/COFF file
// through its target's header byte-order operations.
#pragma once

#include <cstdio>

#include "objfile/coff/coff-internal.h"
#include "objfile/qel-io.h"

namespace coff_bytes {

inline const qel_byte *at(const void *p, size_t offset) {
  return static_cast<const qel_byte *>(p) + offset;
}
inline qel_byte *at(void *p, size_t offset) {
  return static_cast<qel_byte *>(p) + offset;
}
inline uint16_t get16(const qel *f, const void *p, size_t o) {
  return uint16_t(f->target->header_get16(at(p, o)));
}
inline uint32_t get32(const qel *f, const void *p, size_t o) {
  return uint32_t(f->target->header_get32(at(p, o)));
}
inline int32_t get_signed32(const qel *f, const void *p, size_t o) {
  return int32_t(f->target->header_get_signed32(at(p, o)));
}
inline uint64_t get64(const qel *f, const void *p, size_t o) {
  return f->target->header_get64(at(p, o));
}
inline void put16(const qel *f, uint64_t v, void *p, size_t o) {
  f->target->header_put16(v & 0xffff, at(p, o));
}
inline void put32(const qel *f, uint64_t v, void *p, size_t o) {
  f->target->header_put32(v & 0xffffffff, at(p, o));
}
inline void put64(const qel *f, uint64_t v, void *p, size_t o) {
  f->target->header_put64(v, at(p, o));
}

// Seeks to `position` and reads `size` bytes.
inline bool read_at(qel *file, file_ptr position, void *buffer,
                    qel_size_type size) {
  return qel_seek_to(file, position, SEEK_SET) == 0 &&
         qel_read_bytes(buffer, size, file) == size;
}

// The aux layouts that hold a section definition, the same in the 18-
// and 20-byte forms.
inline bool is_section_definition(int storage_class, int type) {
  return (storage_class == C_STAT || storage_class == 106 ||
          storage_class == 113) &&
         type == 0;
}
inline void section_definition_in(const qel *f, const void *x,
                                  internal_aux_entry *a) {
  a->section.length = get32(f, x, 0);
  a->section.relocation_count = get16(f, x, 4);
  a->section.line_count = get16(f, x, 6);
  a->section.checksum = get32(f, x, 8);
  a->section.associated = get16(f, x, 12);
  a->section.selection = *at(x, 14);
}
inline void section_definition_out(const qel *f, const internal_aux_entry *a,
                                   void *x) {
  put32(f, a->section.length, x, 0);
  put16(f, a->section.relocation_count, x, 4);
  put16(f, a->section.line_count, x, 6);
  put32(f, a->section.checksum, x, 8);
  put16(f, a->section.associated, x, 12);
  *at(x, 14) = a->section.selection;
}

// The class id that marks the large-object header.
inline constexpr qel_byte bigobj_class_id[16] = {
    0xC7, 0xA1, 0xBA, 0xD1, 0xEE, 0xBA, 0xA9, 0x4B,
    0xAF, 0x20, 0xFA, 0xF6, 0x6A, 0xA4, 0xDC, 0xB8};

}  // namespace coff_bytes
