// Little helpers that read and write header fields of a PE/COFF file
// through its target's header byte-order operations.
#pragma once

#include "objfile/coff/coff-internal.h"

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

}  // namespace coff_bytes
