// The sorted-symbol index of a link input: its symbols grouped by the
// section they are defined in, so that comparing the symbols of two
// duplicate sections reads neither symbol table again.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-internal.h"

// One symbol of the index: its string-table offset and type bytes.
struct elf_sorted_symbol {
  uint64_t st_name;
  uint8_t st_info;
  uint8_t st_other;
};

// One section's symbols, in symbol-table order.  An index starts with a
// header record {NULL, group count, 0}; the groups follow in ascending
// section-index order, then the symbol records they point into.
struct elf_sorted_symbol_group {
  elf_sorted_symbol *first;
  uint64_t count;
  uint64_t shndx;
};

static_assert(sizeof(elf_sorted_symbol) == 16);
static_assert(sizeof(elf_sorted_symbol_group) == 24);

// The index of `count` symbols read from a symbol table (those with
// section index 0 are left out), in one heap block; NULL when out of
// memory.
elf_sorted_symbol_group *elf_build_sorted_symbol_index(
    const Elf_Internal_Sym *symbols, uint64_t count);

// The group of section index `shndx` in an index, or NULL.
const elf_sorted_symbol_group *elf_sorted_symbol_group_of(
    const elf_sorted_symbol_group *index, uint64_t shndx);

// Frees the index a link input holds, if any.
void elf_free_sorted_symbol_index(qel *file);
