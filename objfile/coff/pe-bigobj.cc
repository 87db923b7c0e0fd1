// Conversions of the large-object COFF form: the 56-byte file header and
// the 20-byte symbol and aux entries with 32-bit section numbers.
#include <cstring>

#include "objfile/coff/coff-bytes.h"
#include "objfile/qel-error.h"

using namespace coff_bytes;

namespace {

// Static, hidden and class-113 symbols of a non-zero type carry no aux
// data the reader knows.
bool is_blank_aux(int storage_class, int type) {
  return (storage_class == C_STAT || storage_class == 106 ||
          storage_class == 113) &&
         type != 0;
}

}  // namespace

void pe_bigobj_swap_symbol_in(qel *file, const void *x, internal_syment *s) {
  *s = {};
  // A first byte of zero means the name is in the string table, at the offset in bytes 4 to 7.
  // Otherwise the eight bytes are the name, not necessarily terminated.
  if (*at(x, 0) == 0) {
    s->n.table.zeroes = 0;
    s->n.table.offset = get32(file, x, 4);
  } else {
    memcpy(s->n.inline_name, x, 8);
  }
  s->value = get32(file, x, 8);
  // Read as signed, because the special section numbers are negative: 0xFFFFFFFE must come back as
  // -2.
  s->section_number = get_signed32(file, x, 12);
  s->type = get16(file, x, 16);
  s->storage_class = *at(x, 18);
  s->aux_count = *at(x, 19);
}

// The caller must provide 20 bytes. Clearing them first supplies the four zero bytes that mark a
// string-table name.
unsigned pe_bigobj_swap_symbol_out(qel *file, internal_syment *s, void *x) {
  memset(x, 0, 20);
  if (s->n.table.zeroes == 0) {
    put32(file, s->n.table.offset, x, 4);
  } else {
    memcpy(x, s->n.inline_name, 8);
  }
  put32(file, s->value, x, 8);
  put32(file, uint32_t(s->section_number), x, 12);
  put16(file, s->type, x, 16);
  *at(x, 18) = s->storage_class;
  *at(x, 19) = s->aux_count;
  return 20;
}

// The symbol's class and type decide the layout, so the symbol has to be converted before its aux
// entries. Blank entries come back all zero.
void pe_bigobj_swap_aux_in(qel *file, const void *x, int type,
                           int storage_class, int, int,
                           internal_aux_entry *a) {
  memset(a, 0, sizeof *a);
  if (storage_class == C_FILE) {
    memcpy(a->file.inline_name, x, sizeof a->file.inline_name);
    return;
  }
  if (is_section_definition(storage_class, type)) {
    section_definition_in(file, x, a);
    return;
  }
  if (is_blank_aux(storage_class, type)) return;
  a->symbol.tag.index = get32(file, x, 0);
}

// Tests the cases in the same order as the reader, so an entry is written in the layout in which
// it would be read.
unsigned pe_bigobj_swap_aux_out(qel *file, const internal_aux_entry *a,
                                int type, int storage_class, int, int,
                                void *x) {
  memset(x, 0, 20);
  if (storage_class == C_FILE) {
    memcpy(x, a->file.inline_name, sizeof a->file.inline_name);
    return 20;
  }
  if (is_section_definition(storage_class, type)) {
    section_definition_out(file, a, x);
    return 20;
  }
  if (is_blank_aux(storage_class, type)) return 20;
  put32(file, a->symbol.tag.index, x, 0);
  put32(file, 1, x, 4);
  return 20;
}

unsigned pe_bigobj_swap_file_header_out(qel *file, internal_file_header *h,
                                        void *x) {
  memset(x, 0, 56);
  // An ordinary COFF header begins with machine and section count. The pair 0 and 0xFFFF there
  // announces this other form, whose real machine follows at 6 and whose 32-bit section count is
  // at 44.
  put16(file, 0, x, 0);
  put16(file, 0xFFFF, x, 2);
  put16(file, 2, x, 4);
  put16(file, h->machine, x, 6);
  put32(file, uint64_t(h->timestamp), x, 8);
  memcpy(at(x, 12), bigobj_class_id, 16);
  put32(file, h->section_count, x, 44);
  put32(file, h->symbol_table_offset, x, 48);
  put32(file, h->symbol_count, x, 52);
  return 56;
}
