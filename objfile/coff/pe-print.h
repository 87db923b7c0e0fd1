// Shared pieces of the PE private-data printer: bounded readers of table
// data, section lookup by address, and the steps that live in their own
// files.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "objfile/coff/coff-internal.h"

namespace pe_print {

// Table data in sections uses the data byte order.
inline uint32_t data16(const qel *f, const qel_byte *p) {
  return uint32_t(f->target->data_get16(p));
}
inline uint32_t data32(const qel *f, const qel_byte *p) {
  return uint32_t(f->target->data_get32(p));
}

struct free_deleter {
  void operator()(void *p) const { free(p); }
};
using heap_bytes = std::unique_ptr<qel_byte, free_deleter>;

// The whole contents of a section in a heap buffer; NULL on failure.
heap_bytes read_section(qel *file, asection *section);

// The first section (file order) whose range holds `address`.
asection *section_holding(qel *file, qel_vma address);

void print_function_table(qel *file, FILE *out);
void print_base_relocations(qel *file, FILE *out);
void print_debug_directory(qel *file, FILE *out);
void print_resources(qel *file, FILE *out);

}  // namespace pe_print

bool pe_section_range_readable(qel *file, asection *section, qel_size_type offset,
                               qel_size_type length);
bool _qel_pe_print_file_private(qel *file, FILE *stream);
bool _qel_pe_print_compressed_pdata(qel *file, FILE *stream);
