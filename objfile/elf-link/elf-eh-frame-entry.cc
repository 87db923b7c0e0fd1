// .eh_frame_entry sections and the compact .eh_frame_hdr, and the choice
// of keeping the header with its __GNU_EH_FRAME_HDR symbol.
#include "objfile/elf-link/elf-eh-frame-entry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

namespace {

unsigned hdr_kind(const qel_link_info *link) {
  return qel_link_field(link->flags, LINK_EH_FRAME_HDR_SHIFT, 2);
}

// Null both when nothing is recorded and when the classic form is in use. Callers rely on this to
// pick the right type for the shared table pointer.
eh_frame_entry_table *compact_of(qel_link_info *link) {
  elf_linker_hash_table *t = elf_link_table_of(link);
  return t && t->eh_frame_hdr.compact ? static_cast<eh_frame_entry_table *>(t->eh_frame_hdr.table)
                                      : nullptr;
}

qel_vma output_address(const asection *s) {
  return (s->output_section ? s->output_section->vma : 0) + s->output_offset;
}

asection *code_of(asection *entry) {
  return entry->link_info_kind == LINK_INFO_EH_FRAME_ENTRY ? static_cast<asection *>(entry->link_info)
                                                           : nullptr;
}

int32_t get32s(qel *file, const qel_byte *p) { return int32_t(file->target->data_get32(p)); }

}  // namespace

void _qel_elf_set_eh_frame_hdr_section(qel_link_info *link, asection *hdr) {
  if (eh_frame_entry_table *c = compact_of(link)) c->hdr = hdr;
  else if (eh_frame_hdr_state *st = _qel_elf_eh_frame_hdr_state(link)) st->hdr = hdr;
}

asection *_qel_elf_eh_frame_hdr_section(qel_link_info *link) {
  if (eh_frame_entry_table *c = compact_of(link)) return c->hdr;
  eh_frame_hdr_state *st = _qel_elf_eh_frame_hdr_state(link);
  return st ? st->hdr : nullptr;
}

bool _qel_elf_parse_eh_frame_entry(qel_link_info *link, asection *sec, elf_reloc_cursor *cursor) {
  // An empty, already claimed or discarded section is nothing to record, which counts as success.
  if (sec->size == 0 || sec->link_info_kind != LINK_INFO_NONE ||
      sec->output_section == QEL_ABS_SECTION)
    return true;
  if (!cursor || !cursor->first || cursor->first == cursor->end) return false;
  cursor->current = cursor->first;
  const uint64_t index = cursor->symbol_index();
  // The section holding the symbol of the first relocation is the code that the entry describes.
  // Symbol index 0 names no section and makes the recording fail.
  asection *code = index ? _qel_elf_cursor_symbol_section(cursor, index) : nullptr;
  if (!code) return false;
  elf_linker_hash_table *t = elf_link_table_of(link);
  // A table in classic form is refused, because the same pointer would otherwise be read as the
  // wrong type.
  if (!t || (t->eh_frame_hdr.table && !t->eh_frame_hdr.compact)) return false;
  auto *c = static_cast<eh_frame_entry_table *>(t->eh_frame_hdr.table);
  if (!c || c->count == c->capacity) {
    // Room doubles from 2; a failed allocation fails the recording
    // instead of leaving a table that later appends would write through.
    const uint32_t capacity = c ? c->capacity * 2 : 2;
    void *grown = realloc(c, sizeof(eh_frame_entry_table) + capacity * sizeof(asection *));
    if (!grown) {
      qel_set_error(QEL_E_NO_MEMORY);
      return false;
    }
    c = static_cast<eh_frame_entry_table *>(grown);
    // Has to run before the table pointer is stored, since a null pointer there is what marks the
    // block as new and its fields as unset.
    if (!t->eh_frame_hdr.table) c->hdr = nullptr, c->count = 0;
    c->capacity = capacity;
    t->eh_frame_hdr.table = c;
    t->eh_frame_hdr.compact = true;
  }
  if (elf_section_info *d = elf_section_data(code)) d->eh_frame_entry = sec;
  // An entry goes with its code: the mark makes _qel_elf_end_eh_frame_parsing drop it from the
  // table.
  if (code->flags & SECTION_EXCLUDED) sec->flags |= SECTION_EXCLUDED;
  sec->link_info = code;
  sec->link_info_kind = LINK_INFO_EH_FRAME_ENTRY;
  c->sections[c->count++] = sec;
  return true;
}

bool _qel_elf_end_eh_frame_parsing(qel_link_info *link) {
  eh_frame_entry_table *c = compact_of(link);
  if (hdr_kind(link) != 2 || !c || c->count == 0) return false;
  // Excluded entries leave before the sort and the gap search, so that neighbours in the array are
  // neighbours among the kept code sections.
  asection **end = std::remove_if(c->sections, c->sections + c->count, [](asection *s) {
    return (s->flags & SECTION_EXCLUDED) != 0;
  });
  c->count = uint32_t(end - c->sections);
  std::sort(c->sections, c->sections + c->count, [](asection *a, asection *b) {
    return output_address(code_of(a)) < output_address(code_of(b));
  });
  for (uint32_t i = 0; i < c->count; ++i) {
    asection *s = c->sections[i];
    const asection *code = code_of(s);
    // The last entry, and any whose code doesn't end exactly where the next code begins, gets 8
    // more bytes. Code at 0x1000 of size 0x20 followed by code at 0x1020 leaves no gap; followed
    // by code at 0x1030 it does.
    const bool gap = i + 1 == c->count ||
                     output_address(code_of(c->sections[i + 1])) != output_address(code) + code->size;
    if (!gap) continue;
    // Keeps the size as read, since the writer stores just that many bytes and detects the growth
    // by comparing the two sizes.
    if (!s->rawsize) s->rawsize = s->size;
    s->size += 8;
  }
  return true;
}

bool _qel_elf_eh_frame_entry_present(qel_link_info *link) {
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next))
    for (asection *s = f->sections_first; s; s = s->next)
      if (!(s->flags & SECTION_EXCLUDED) && strcmp(s->name, ".eh_frame_entry") != 0 &&
          s->output_section && s->output_section != QEL_ABS_SECTION)
        return true;
  return false;
}

bool _qel_elf_strip_eh_frame_hdr(qel_link_info *link) {
  asection *hdr = _qel_elf_eh_frame_hdr_section(link);
  if (!hdr) return true;
  const unsigned kind = hdr_kind(link);
  if (hdr->output_section == QEL_ABS_SECTION || kind == 0 ||
      (kind == 1 && !_qel_elf_eh_frame_present(link)) ||
      (kind == 2 && !_qel_elf_eh_frame_entry_present(link))) {
    hdr->flags |= SECTION_EXCLUDED;
    // Forgetting the header makes later steps, such as _qel_elf_fixup_eh_frame_hdr, treat the link
    // as having none.
    _qel_elf_set_eh_frame_hdr_section(link, nullptr);
    return true;
  }
  qel_link_hash_entry *h = nullptr;
  if (!_qel_generic_link_add_one_symbol(link, hdr->owner, "__GNU_EH_FRAME_HDR", SYMBOL_LOCAL, hdr,
                                        0, nullptr, false, false, &h) || !h)
    return false;
  auto *e = reinterpret_cast<elf_link_hash_entry *>(h);
  e->flags |= ELF_LINK_DEF_IN_OBJECT;
  // Only the two visibility bits are replaced; the other bits of the field stay.
  e->set_other((e->other() & ~3u) | 2);  // hidden
  if (link->output_file) _qel_elf_hide_linker_symbol(link->output_file, link, h);
  // Only the classic form has a search table. A pass that rules the table out must run after this,
  // or its answer would be overwritten here.
  if (!compact_of(link))
    if (eh_frame_hdr_state *st = _qel_elf_eh_frame_hdr_state(link)) st->discard.search_table = true;
  return true;
}

bool _qel_elf_fixup_eh_frame_hdr(qel_link_info *link) {
  eh_frame_entry_table *c = compact_of(link);
  // An empty table returns here, so reading sections[0] below is valid.
  if (hdr_kind(link) != 2 || !c || !c->hdr || c->count == 0) return true;
  asection *out = c->sections[0]->output_section;
  for (uint32_t i = 0; i < c->count; ++i)
    if (c->sections[i]->output_section != out) {
      _qel_report_error("invalid output section for .eh_frame_entry: %pA", c->sections[i]);
      return false;
    }
  // The first 8 bytes belong to the header, and the entries follow in table order, so
  // _qel_elf_end_eh_frame_parsing must have sorted and grown them before. Sizes 16 and 24 give
  // offsets 8 and 24.
  qel_vma offset = 8;
  for (uint32_t i = 0; i < c->count; ++i) {
    c->sections[i]->output_offset = offset;
    offset += c->sections[i]->size;
  }
  uint32_t elements = 0;
  // Counts the pieces of the output section, each of which must be an input section. With no
  // output section the count stays 0 and fails the comparison below.
  for (qel_link_order *o = out ? out->link_order_head : nullptr; o; o = o->next, ++elements)
    if (o->kind != LINK_ORDER_INDIRECT || !o->u.indirect.section) {
      _qel_report_error("invalid contents in %pA section", out);
      return false;
    }
  // A different count means the output section holds something other than the recorded entries,
  // which would break the offsets just given.
  if (elements != c->count) {
    _qel_report_error("invalid contents in %pA section", out);
    return false;
  }
  return true;
}

bool _qel_elf_write_section_eh_frame_entry(qel *output, qel_link_info *, asection *sec,
                                           qel_byte *contents) {
  if (sec->link_info_kind != LINK_INFO_EH_FRAME_ENTRY) QEL_ASSERT_FAILED();
  asection *code = code_of(sec);
  if (!sec->rawsize) sec->rawsize = sec->size;
  if ((sec->flags & SECTION_EXCLUDED) || !code || (code->flags & SECTION_EXCLUDED)) return true;
  const qel_size_type as_read = sec->rawsize;
  // Only the bytes as read are stored, without the 8 that a gap added to the size.
  if (!qel_section_store_contents(output, sec->output_section, contents, file_ptr(sec->output_offset),
                                  as_read))
    return false;
  if (as_read < 8) return true;
  qel *in = sec->owner;
  int64_t last = get32s(in, contents);
  for (qel_size_type k = 8; k + 8 <= as_read; k += 8) {
    // Each 8-byte entry starts with a signed 32-bit offset from its own position. Adding k makes
    // all of them relative to the section start: 0x100 stored at byte 8 means 0x108. They must
    // rise strictly, so equal addresses fail too.
    const int64_t address = int64_t(get32s(in, contents + k)) + int64_t(k);
    if (address <= last) {
      _qel_report_error("%pB: %pA not in order", in, sec);
      return false;
    }
    last = address;
  }
  // The end of the code, with bit 0 cleared, measured from the end of the bytes as read. As the
  // code end is even, an odd result means the entry section itself ends at an odd address.
  const int64_t end = int64_t((output_address(code) + code->size) & ~qel_vma(1)) -
                      int64_t(output_address(sec) + as_read);
  if (end & 1) {
    _qel_report_error("%pB: %pA invalid input section size", in, sec);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // Adding the size as read moves the base back to the section start, the one `last` uses. With
  // the section at 0x2000, 16 bytes read and code ending at 0x1040, end is -0xfd0 and the limit is
  // -0xfc0.
  if (last >= end + int64_t(as_read)) {
    _qel_report_error("%pB: %pA points past end of text section", in, sec);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  if (sec->size == as_read) return true;
  if (sec->size != as_read + 8) QEL_ASSERT_FAILED();
  // The cannot-unwind entry needs the back end's opcode, which no back end
  // of this system has.
  QEL_ASSERT_FAILED();
  return false;
}
