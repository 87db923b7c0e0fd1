// The link's .eh_frame operations on sections: the parsed state of each
// input, FDE marking for garbage collection, the discarding pass with
// personality resolution, symbol moves, output offsets, the writer and
// the classic .eh_frame_hdr.
#include "objfile/elf-link/elf-eh-frame.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "objfile/elf-link/elf-eh-frame-entry.h"
#include "objfile/elf-link/elf-eh-frame-hdr.h"
#include "objfile/elf-link/elf-eh-frame-layout.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// Joins the generic .eh_frame parser, discarder and writer to the link's sections, relocations and
// symbols. Parsing hangs an eh_frame_section_state on an input section; marking, discarding,
// symbol moves, offset mapping and rewriting look it up there and leave a section without one as
// it is. Link-wide facts, such as the kept-FDE count, the search-table flag and the collected
// table entries, sit in one eh_frame_hdr_state on the ELF link table. The order matters: parse,
// discard, size the header, rewrite each section, and write .eh_frame_hdr last, because rewriting
// is what fills its entries.
constexpr uint16_t EM_AARCH64_MACHINE = 183;

// link_info is an untyped pointer whose meaning depends on link_info_kind, so the kind is tested
// before the cast. Null means the section was not parsed here, and callers then fall back to
// treating it as plain data.
eh_frame_section_state *state_of(const asection *s) {
  return s && s->link_info_kind == LINK_INFO_EH_FRAME
             ? static_cast<eh_frame_section_state *>(s->link_info)
             : nullptr;
}

// The back end's own hook decides when it has one; otherwise the size follows from the ELF class
// of the file.
unsigned pointer_size(qel *file, qel_link_info *link, asection *s) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (bed && bed->eh_pointer_size) return bed->eh_pointer_size(file, link, s);
  return _qel_elf_fde_address_bytes(file, link, s);
}

bool big_endian(const qel *file) { return file->target->data_byte_order == QEL_ENDIAN_BIG; }

// The local labels and objects defined in a rewritten section (such as a
// terminator's end marker) move with the entries they name.  The values
// are adjusted from the file's each time, so a second discarding pass
// does not move them twice.
void adjust_local_symbols(qel *input, qel_link_info *link, asection *sec,
                          const eh_frame_section_state &st);

bool position_independent(const qel_link_info *link) {
  const qel_link_output_kind k = qel_link_output_kind_of(link);
  return k == LINK_OUTPUT_PIE || k == LINK_OUTPUT_SHARED;
}

// The FDEs of one code section (its FDE list), in the input's arena.
struct eh_fde_link {
  eh_fde_link *next;
  asection *eh_frame;
  // An index into the parsed records of eh_frame, not a pointer; the marking code checks it
  // against the record count before use.
  uint32_t record;
};

// Keeps whatever the relocations inside one record refer to. It relies on st.relocs being sorted
// by offset: it starts at the record's first relocation and stops at the first one past its end. A
// record at offset 24 with size 20 ends at 44, so a relocation at 44 is left to the next record.
bool mark_relocs(qel_link_info *link, asection *eh, eh_frame_section_state &st,
                 const eh_frame_record &r, elf_gc_mark_hook mark, elf_reloc_cursor *cursor) {
  const uint64_t end = uint64_t(r.input_offset) + r.size;
  for (size_t i = r.first_reloc; i < st.relocs.size() && st.relocs[i].offset < end; ++i) {
    // The cursor's array is still in file order, so the sorted position is translated through
    // reloc_index.
    cursor->current = cursor->first + st.reloc_index[i];
    if (cursor->current >= cursor->end) break;
    if (!_qel_elf_gc_keep_reloc_target(link, eh, mark, cursor)) return false;
  }
  return true;
}

}  // namespace

// The fallback scan runs only when the link-order list names no input section, and it yields
// input-file order, then section order. The discarding pass takes the last element as the last
// section of the output, so the order of the result matters.
std::vector<asection *> _qel_elf_placed_inputs(qel_link_info *link, asection *out) {
  std::vector<asection *> list;
  for (qel_link_order *o = out->link_order_head; o; o = o->next)
    if (o->kind == LINK_ORDER_INDIRECT && o->u.indirect.section)
      list.push_back(o->u.indirect.section);
  if (!list.empty()) return list;
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next))
    for (asection *s = f->sections_first; s; s = s->next)
      if (s->output_section == out) list.push_back(s);
  return list;
}

// Only an explicit 32-bit class gives 4; a file without a back end or class information gets 8.
unsigned _qel_elf_fde_address_bytes(qel *file, qel_link_info *, asection *) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  return bed && bed->class_info && bed->class_info->address_bits == 32 ? 4 : 8;
}

bool _qel_elf_eh_allow_pcrel(qel *, qel_link_info *, asection *) { return true; }

qel_byte _qel_elf_eh_pcrel_encoding(qel *, qel_link_info *) { return EH_HDR_PCREL_SDATA4; }

// While the header is compact the table field holds something of another type, so this must return
// null rather than cast it.
eh_frame_hdr_state *_qel_elf_eh_frame_hdr_state(qel_link_info *link) {
  elf_linker_hash_table *t = elf_link_table_of(link);
  if (!t || t->eh_frame_hdr.compact) return nullptr;
  if (!t->eh_frame_hdr.table) {
    // One heap block, as the link table's release expects of this field;
    // _qel_elf_release_eh_frame_hdr_state also frees what it holds.
    void *block = malloc(sizeof(eh_frame_hdr_state));
    if (!block) return nullptr;
    auto *st = new (block) eh_frame_hdr_state;
    st->discard.search_table = false;  // set when the header is kept
    // The two-bit field is 0 for no header, 1 for the classic one and 2 for the compact one.
    st->discard.hdr_wanted = qel_link_field(link->flags, LINK_EH_FRAME_HDR_SHIFT, 2) == 1;
    t->eh_frame_hdr.table = st;
  }
  return static_cast<eh_frame_hdr_state *>(t->eh_frame_hdr.table);
}

void _qel_elf_release_eh_frame_hdr_state(elf_linker_hash_table *t) {
  if (!t || t->eh_frame_hdr.compact) return;
  if (auto *st = static_cast<eh_frame_hdr_state *>(t->eh_frame_hdr.table)) {
    // The object was built by placement new in a malloc block, so its destructor is run by hand
    // before free; delete would not match the allocation.
    st->~eh_frame_hdr_state();
    free(st);
  }
  t->eh_frame_hdr.table = nullptr;
}

// Resetting the kind along with the pointer keeps state_of from returning a freed block.
void _qel_elf_release_eh_frame_info(asection *s) {
  if (eh_frame_section_state *st = state_of(s)) {
    delete st;
    s->link_info = nullptr;
    s->link_info_kind = LINK_INFO_NONE;
  }
}

// Builds the state aside and attaches it to the section only at the very end, so every failure
// leaves the section unparsed and later passes treat it as plain data. The cursor supplies the
// section's relocations and may be null or empty.
void _qel_elf_parse_eh_frame(qel *input, qel_link_info *link, asection *sec,
                             elf_reloc_cursor *cursor) {
  // Requiring LINK_INFO_NONE means a section is parsed once and that data of another kind is not
  // overwritten.
  if (sec->size == 0 || !(sec->flags & SECTION_HAS_CONTENTS) ||
      sec->link_info_kind != LINK_INFO_NONE || sec->output_section == QEL_ABS_SECTION)
    return;
  eh_frame_hdr_state *hdr = _qel_elf_eh_frame_hdr_state(link);
  // An input's table that does not parse fails a final link (once for
  // the section, though garbage collection parses it too); a relocatable
  // link copies the section as it is.  What else leaves a section
  // unparsed costs the search table, so the warning is for links that
  // build one.
  std::string error;
  bool corrupt = false;
  // The lambda reads corrupt by reference. Failures before the parser has run therefore produce at
  // most the warning, while a table that did not parse is reported as corrupt. Either way the
  // search table is given up for the whole link, because it could no longer cover every FDE.
  auto fail = [&] {
    if (corrupt && !qel_link_relocatable(link)) {
      if (!hdr || hdr->corrupt_reported.insert(sec).second)
        _qel_report_error("%pB(%pA): corrupt .eh_frame: %s", input, sec, error.c_str());
    } else if (hdr && !qel_link_relocatable(link) && _qel_elf_eh_frame_hdr_section(link)) {
      _qel_report_error("warning: error in %pB(%pA); no .eh_frame_hdr table will be created",
                        input, sec);
    }
    if (hdr) hdr->discard.search_table = false;
  };
  qel_byte *contents = nullptr;
  if (!_qel_elf_fetch_section_contents(input, sec, &contents)) return fail();
  auto st = std::make_unique<eh_frame_section_state>();
  // The relocations by offset, remembering where each sits in the cursor.
  const size_t n = cursor && cursor->first ? size_t(cursor->end - cursor->first) : 0;
  std::vector<uint32_t> order(n);
  for (size_t i = 0; i < n; ++i) order[i] = uint32_t(i);
  // A stable sort keeps relocations at the same offset in file order. For file offsets 32, 8, 20
  // the order becomes 1, 2, 0, so relocs holds 8, 20, 32 and reloc_index holds 1, 2, 0.
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) {
    return cursor->first[a].r_offset < cursor->first[b].r_offset;
  });
  for (uint32_t i : order) {
    st->relocs.push_back({cursor->first[i].r_offset, cursor->first[i].r_info});
    st->reloc_index.push_back(i);
  }
  eh_frame_parse_options opt;
  opt.pointer_size = pointer_size(input, link, sec);
  opt.big_endian = big_endian(input);
  opt.aarch64 = elf_elfheader(input)->e_machine == EM_AARCH64_MACHINE;
  opt.position_independent = position_independent(link);
  {
    // The output's back end is asked about PC-relative encodings, or the input's when the link has
    // no output file. Without a hook they are allowed.
    const elf_backend_data *bed = get_elf_backend_data(link->output_file ? link->output_file : input);
    opt.pcrel_allowed = !bed || !bed->eh_may_be_pcrel || bed->eh_may_be_pcrel(input, link, sec);
  }
  // A linker-made section that does carry relocations is handled like an ordinary input.
  opt.linker_made = (sec->flags & SECTION_LINKER_MADE) && n == 0;
  const bool ok = eh_frame_parse({contents, size_t(sec->size)}, st->relocs, opt, st->parsed, error);
  // Released before the result is looked at, so success and failure both give the buffer back.
  _qel_elf_release_section_contents(sec, contents);
  // An input's table that does not parse is damage (no compiler writes
  // one), and the reference linker refuses it: a final link fails.
  corrupt = st->parsed.corrupt || (!ok && !opt.linker_made);
  if (!ok) return fail();
  // Each message the parser left gives one line in the map; only their number is used here, not
  // their text.
  for (size_t i = 0; i < st->parsed.map_messages.size(); ++i)
    if (link->callbacks && link->callbacks->map_message)
      link->callbacks->map_message(link, "discarding zero address range FDE in %pB(%pA).\n", input, sec);
  // File each FDE under the code section its initial location refers to.
  if (!opt.linker_made && cursor) {
    for (size_t i = 0; i < st->parsed.records.size(); ++i) {
      const eh_frame_record &r = st->parsed.records[i];
      // CIEs and terminators cover no code, and an FDE without a relocation names no section to
      // file it under.
      if (r.is_cie || r.terminator || r.first_reloc >= st->relocs.size()) continue;
      cursor->current = cursor->first + st->reloc_index[r.first_reloc];
      bool start_stop = false;
      const elf_backend_data *bed = get_elf_backend_data(input);
      elf_gc_mark_hook mark = bed && bed->gc_reloc_target ? bed->gc_reloc_target
                                                          : _qel_elf_gc_reloc_target;
      asection *code = _qel_elf_gc_reloc_section(link, sec, mark, cursor, &start_stop);
      if (!code || qel_is_standard_section(code)) continue;
      // An FDE for another file's code leaves the whole section unparsed. Links filed so far stay
      // on their lists, but marking ignores them because this section never gets its state.
      if (code->owner != input) return fail();
      elf_section_info *data = elf_section_data(code);
      if (!data) continue;
      auto *l = static_cast<eh_fde_link *>(qel_arena_alloc(input, sizeof(eh_fde_link)));
      if (!l) return fail();
      *l = {static_cast<eh_fde_link *>(data->fde_list), sec, uint32_t(i)};
      // Pushed at the head, so the list runs from the last FDE filed to the first.
      data->fde_list = l;
    }
  }
  st->parsed.section = sec;
  sec->link_info = st.release();
  sec->link_info_kind = LINK_INFO_EH_FRAME;
}

// Keeps what the FDEs of one code section need, and through each FDE what its CIE needs, such as a
// personality routine. Having no state or no relocations means there is nothing to mark and counts
// as success; false means that following a relocation failed.
bool _qel_elf_gc_mark_fdes(qel_link_info *link, asection *code, asection *eh,
                           elf_gc_mark_hook mark, elf_reloc_cursor *cursor) {
  eh_frame_section_state *st = state_of(eh);
  elf_section_info *data = elf_section_data(code);
  if (!st || !data || !cursor || !cursor->first) return true;
  for (auto *l = static_cast<eh_fde_link *>(data->fde_list); l; l = l->next) {
    // One code section's list may mix FDEs from several .eh_frame sections, while the cursor holds
    // the relocations of eh alone.
    if (l->eh_frame != eh || l->record >= st->parsed.records.size()) continue;
    eh_frame_record &fde = st->parsed.records[l->record];
    if (!mark_relocs(link, eh, *st, fde, mark, cursor)) return false;
    if (fde.cie < 0) continue;
    eh_frame_record &cie = st->parsed.records[fde.cie];
    if (cie.gc_mark) continue;
    // Many FDEs can share a CIE, and following its relocations once is enough.
    cie.gc_mark = true;
    if (!mark_relocs(link, eh, *st, cie, mark, cursor)) return false;
  }
  return true;
}

// Runs the generic discarding pass on one section, then updates the section's size and its local
// symbols. The discard state is shared by the whole link, so entries from earlier sections take
// part in later calls. The return value is that of eh_frame_discard, or 0 when there is nothing to
// work on.
int _qel_elf_discard_section_eh_frame(qel *input, qel_link_info *link, asection *sec,
                                      elf_reloc_deleted_fn deleted, elf_reloc_cursor *cursor) {
  eh_frame_section_state *st = state_of(sec);
  eh_frame_hdr_state *hdr = _qel_elf_eh_frame_hdr_state(link);
  if (!st || !hdr || !sec->output_section) return 0;
  eh_discard_state &ds = hdr->discard;
  // These options are set again for every section, since the shared state still holds those of the
  // previous input.
  ds.pointer_size = pointer_size(input, link, sec);
  ds.big_endian = big_endian(input);
  ds.relocatable = qel_link_relocatable(link);
  ds.position_independent = position_independent(link);
  const elf_backend_data *bed = get_elf_backend_data(link->output_file ? link->output_file : input);
  ds.pcrel_allowed = !bed || !bed->eh_may_be_pcrel || bed->eh_may_be_pcrel(input, link, sec);

  qel_byte *contents = nullptr;
  // Only a linker-made section without relocations needs its bytes here; for other sections the
  // pass gets an empty span.
  const bool linker_made = (sec->flags & SECTION_LINKER_MADE) && st->relocs.empty();
  if (linker_made && !_qel_elf_fetch_section_contents(input, sec, &contents)) return 0;
  const std::vector<asection *> placed = _qel_elf_placed_inputs(link, sec->output_section);

  eh_discard_input in;
  in.parsed = &st->parsed;
  // After a first pass sec->size is the reduced size and rawsize keeps the original. A section
  // read as 200 bytes and cut to 160 is still described as 200 the next time.
  const uint64_t as_read = sec->rawsize ? sec->rawsize : sec->size;
  in.contents = {contents, contents ? size_t(as_read) : 0};
  in.size_as_read = as_read;
  in.relocs = st->relocs;
  in.last_in_output = !placed.empty() && placed.back() == sec;
  in.linker_made = linker_made;
  in.output_section_address = sec->output_section->vma;
  // An FDE's initial location follows its 4-byte length and 4-byte CIE pointer, hence the 8: for
  // an entry at offset 24 the question is asked about offset 32. Without a callback or a
  // relocation the code counts as kept.
  in.code_discarded = [&](const eh_frame_record &r) {
    if (!deleted || !cursor || !cursor->first || r.first_reloc >= st->reloc_index.size())
      return false;
    cursor->current = cursor->first + st->reloc_index[r.first_reloc];
    return deleted(r.input_offset + 8, cursor);
  };
  // Gives each personality routine a key by which CIEs from different inputs can be compared. A
  // global symbol is identified by the address of its hash entry. A local one combines input id
  // and symbol index, so id 3 and index 5 give 0x300000005, and p.local tells such a key from an
  // address. Whatever cannot be resolved yields the false result.
  in.personality = [&](const eh_frame_cie_summary &s) {
    eh_personality p;
    if (!cursor || s.personality_reloc < 0 || size_t(s.personality_reloc) >= st->relocs.size())
      return eh_personality{false};
    const uint64_t index = st->relocs[s.personality_reloc].info >> cursor->symbol_shift;
    if (index >= cursor->total_count) return eh_personality{false};
    if (index >= cursor->global_offset) {
      auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(input)->sym_hashes);
      // The hash array starts at the first global symbol: with global_offset 10, symbol 12 is
      // hashes[2].
      elf_link_hash_entry *h = hashes ? elf_link_follow(hashes[index - cursor->global_offset]) : nullptr;
      if (!h) return eh_personality{false};
      p.key = uint64_t(reinterpret_cast<uintptr_t>(h));
      p.binds_locally = _qel_elf_symbol_binds_locally(h, link, false);
      return p;
    }
    asection *ps = _qel_elf_local_symbol_section(cursor, index);
    // A routine in a dropped duplicate section is judged by the section kept in its place.
    if (ps && ps->kept_section) ps = ps->kept_section;
    if (!ps || !ps->output_section) return eh_personality{false};
    p.key = uint64_t(input->id) << 32 | index;
    p.local = p.binds_locally = true;
    return p;
  };
  // Only messages added by this call are reported, and the list is then cut back to its old
  // length. Each message serves as the format string for input and sec, so its conversions must
  // fit those two arguments.
  const size_t messages = ds.messages.size();
  int result = eh_frame_discard(ds, in);
  if (contents) _qel_elf_release_section_contents(sec, contents);
  for (size_t i = messages; i < ds.messages.size(); ++i)
    _qel_report_error(ds.messages[i].c_str(), input, sec);
  ds.messages.resize(messages);
  if (!sec->rawsize) sec->rawsize = sec->size;
  sec->size = st->parsed.new_size;
  // A zero result means no local symbol needs moving.
  if (result != 0) adjust_local_symbols(input, link, sec, *st);
  return result;
}

// Only defined symbols have a section and a value to move. Unlike the local symbols, the value is
// changed in place, so the walk must visit each entry once after discarding. Returning true keeps
// the walk going.
bool _qel_elf_adjust_eh_frame_global_symbol(elf_link_hash_entry *h, void *data) {
  auto *link = static_cast<qel_link_info *>(data);
  if (h->root.kind != LINK_HASH_DEFINED && h->root.kind != LINK_HASH_DEFWEAK) return true;
  asection *s = h->root.u.def.section;
  if (eh_frame_section_state *st = state_of(s))
    h->root.u.def.value += eh_frame_offset_adjust(st->parsed, pointer_size(s->owner, link, s),
                                                  h->root.u.def.value);
  return true;
}

// Maps an offset in the input section as read to its place after discarding. Offsets in an
// unparsed section come back unchanged.
qel_vma _qel_elf_eh_frame_output_offset(qel *, qel_link_info *link, asection *sec,
                                        qel_vma offset) {
  eh_frame_section_state *st = state_of(sec);
  if (!st) return offset;
  const eh_frame_parsed &p = st->parsed;
  if (!p.discarded_once) return offset;  // nothing moved yet
  return eh_frame_output_offset(p, pointer_size(sec->owner, link, sec), p.old_size,
                                uint32_t(sec->size), offset);
}

// A section of 8 bytes or fewer does not count, because the length and id words of a single entry
// already take 8.
bool _qel_elf_eh_frame_present(qel_link_info *link) {
  asection *out = link->output_file ? qel_section_named(link->output_file, ".eh_frame") : nullptr;
  if (!out) return false;
  for (asection *s : _qel_elf_placed_inputs(link, out))
    if (s->size > 8 && !(s->flags & SECTION_EXCLUDED)) return true;
  return false;
}

namespace {

// The section's output bytes from its relocated contents (the size as
// read); false when the writer refused.
bool rewrite(qel *output, qel_link_info *link, asection *sec, eh_frame_section_state &st,
             const qel_byte *contents, std::vector<uint8_t> &bytes) {
  eh_frame_hdr_state *hdr = _qel_elf_eh_frame_hdr_state(link);
  eh_frame_write_options opt;
  opt.pointer_size = pointer_size(sec->owner, link, sec);
  opt.big_endian = big_endian(output);
  opt.relocatable = qel_link_relocatable(link);
  opt.section_address = (sec->output_section ? sec->output_section->vma : 0) + sec->output_offset;
  // The GOT address is filled in only when the GOT symbol is defined in a section that has a place
  // in the output; otherwise the option keeps its default.
  if (elf_linker_hash_table *t = elf_link_table_of(link))
    if (elf_link_hash_entry *got = elf_link_follow(t->got_symbol))
      if ((got->root.kind == LINK_HASH_DEFINED || got->root.kind == LINK_HASH_DEFWEAK) &&
          got->root.u.def.section && got->root.u.def.section->output_section)
        opt.got_address = got->root.u.def.value + got->root.u.def.section->output_offset +
                          got->root.u.def.section->output_section->vma;
  std::vector<eh_frame_hdr_entry> *table = nullptr;
  // Entries are collected only while a header is kept and no input has spoiled the search table.
  if (hdr && hdr->hdr && hdr->discard.search_table) {
    // Space is reserved once, for the FDEs of all sections together, so the count from the
    // discarding pass must be final by now.
    if (!hdr->table_allocated) {
      hdr->entries.reserve(hdr->discard.kept_fdes);
      hdr->table_allocated = true;
    }
    table = &hdr->entries;
  }
  const uint64_t as_read = sec->rawsize ? sec->rawsize : sec->size;
  bytes.assign(contents, contents + as_read);
  // The discarding pass may have padded the section: the last entry
  // takes the padding as DW_CFA_nop.
  if (st.parsed.discarded_once) st.parsed.new_size = uint32_t(sec->size);
  std::vector<std::string> messages;
  std::string error;
  // The table grows across sections; only the entries this call added are tagged with sec, which
  // lets the header writer name the input behind a bad FDE.
  const size_t entries_before = table ? table->size() : 0;
  const bool ok = eh_frame_rewrite(st.parsed, bytes, opt, table, messages, error);
  if (table)
    for (size_t i = entries_before; i < table->size(); ++i) (*table)[i].origin = sec;
  for (const std::string &m : messages) _qel_report_error("%pB(%pA): %s", sec->owner, sec, m.c_str());
  if (!ok) {
    _qel_report_error("%pB(%pA): %s", sec->owner, sec, error.c_str());
    qel_set_error(QEL_E_BAD_VALUE);
  }
  return ok;
}

}  // namespace

// contents must hold the relocated bytes at the size as read, not the reduced size, because the
// writer still needs the entries at their old offsets.
bool _qel_elf_write_section_eh_frame(qel *output, qel_link_info *link, asection *sec,
                                     qel_byte *contents) {
  eh_frame_section_state *st = state_of(sec);
  if (!st)
    return qel_section_store_contents(output, sec->output_section, contents,
                                      file_ptr(sec->output_offset), sec->size);
  std::vector<uint8_t> bytes;
  if (!rewrite(output, link, sec, *st, contents, bytes)) return false;
  return qel_section_store_contents(output, sec->output_section, bytes.data(),
                                    file_ptr(sec->output_offset), bytes.size());
}

bool _qel_elf_rewrite_eh_frame_contents(qel *output, qel_link_info *link, asection *sec,
                                        qel_byte *buffer) {
  eh_frame_section_state *st = state_of(sec);
  const uint64_t as_read = sec->rawsize ? sec->rawsize : sec->size;
  // A section without state needs no rewriting, which is success; a parsed section without
  // contents is a failure.
  if (!st || !sec->contents) return st == nullptr;
  memcpy(buffer, sec->contents, as_read);
  std::vector<uint8_t> bytes;
  if (!rewrite(output, link, sec, *st, buffer, bytes)) return false;
  if (bytes.size() > as_read) {
    // Grown: a larger block, in the input's pool, freed with the file.
    auto *grown = static_cast<qel_byte *>(qel_arena_alloc(sec->owner, bytes.size()));
    if (!grown) return false;
    sec->contents = grown;
    sec->contents_in_arena = 1;
  }
  memcpy(sec->contents, bytes.data(), bytes.size());
  // The caller's buffer is only known to hold the size as read. If 100 bytes grew to 120, it gets
  // the first 100 and sec->contents has them all.
  memcpy(buffer, bytes.data(), std::min<size_t>(bytes.size(), as_read));
  return true;
}

// Must follow the discarding of every input, since the size depends on the final FDE count and the
// merge table is emptied here. False means that there is no classic header to size.
bool _qel_elf_size_eh_frame_hdr(qel_link_info *link) {
  elf_linker_hash_table *t = elf_link_table_of(link);
  if (!t || t->eh_frame_hdr.compact) return false;
  eh_frame_hdr_state *hdr = _qel_elf_eh_frame_hdr_state(link);
  hdr->discard.cies.clear();
  if (qel_link_relocatable(link) || qel_link_field(link->flags, LINK_EH_FRAME_HDR_SHIFT, 2) == 0 ||
      !hdr->hdr)
    return false;
  hdr->hdr->size = eh_frame_hdr_size(hdr->discard.search_table, hdr->discard.kept_fdes);
  return true;
}

// Writes the header from the entries gathered by the section rewrites, so those must all have run.
// A link that wants no classic header, or dropped it, succeeds without writing.
bool _qel_elf_write_eh_frame_hdr(qel *output, qel_link_info *link) {
  if (qel_link_field(link->flags, LINK_EH_FRAME_HDR_SHIFT, 2) == 2) {
    elf_linker_hash_table *t = elf_link_table_of(link);
    // The compact header needs the back end's compact unwind encoding,
    // which no back end of this system has.
    if (t && t->eh_frame_hdr.compact && t->eh_frame_hdr.table &&
        *static_cast<asection **>(t->eh_frame_hdr.table)) {
      QEL_ASSERT_FAILED();
      return false;
    }
    return true;
  }
  eh_frame_hdr_state *hdr = _qel_elf_eh_frame_hdr_state(link);
  if (!hdr || !hdr->hdr || qel_link_field(link->flags, LINK_EH_FRAME_HDR_SHIFT, 2) != 1) return true;
  asection *eh = qel_section_named(output, ".eh_frame");
  if (!eh) return false;
  // A header section without an output section is taken to be the output section itself, at offset
  // 0.
  asection *out = hdr->hdr->output_section ? hdr->hdr->output_section : hdr->hdr;
  eh_frame_hdr_layout l;
  l.hdr_address = out->vma + (hdr->hdr->output_section ? hdr->hdr->output_offset : 0);
  l.eh_frame_address = eh->vma;
  l.big_endian = big_endian(output);
  const elf_backend_data *bed = get_elf_backend_data(output);
  l.elf64 = !bed || !bed->class_info || bed->class_info->address_bits == 64;
  std::vector<eh_frame_hdr_entry> entries;
  if (hdr->table_allocated) entries = std::move(hdr->entries);
  std::vector<uint8_t> bytes;
  std::string error;
  std::vector<eh_frame_hdr_problem> problems;
  // When no table was collected the expected count is all ones, a number that no real table
  // reaches.
  bool ok = eh_frame_hdr_contents(entries, hdr->table_allocated ? hdr->discard.kept_fdes : ~uint64_t(0),
                                  l, bytes, error, &problems);
  if (!ok) {
    // One report a failure, naming the input whose FDE caused it (and the
    // other FDE's input when an overlap spans two).
    for (const eh_frame_hdr_problem &p : problems) {
      asection *at = p.entry.origin;
      asection *other = p.other ? p.other->origin : nullptr;
      if (!at) {
        _qel_report_error("%pB: %s", output, p.message.c_str());
      } else if (!other || other == at) {
        _qel_report_error("%pB(%pA): %s (the FDE for %#llx)", at->owner, at, p.message.c_str(),
                          static_cast<unsigned long long>(p.entry.initial_location));
      } else {
        _qel_report_error("%pB(%pA): %s (the FDE for %#llx, and one of %pB(%pA))", at->owner, at,
                          p.message.c_str(),
                          static_cast<unsigned long long>(p.entry.initial_location), other->owner,
                          other);
      }
    }
    qel_set_error(QEL_E_BAD_VALUE);
  }
  hdr->entries.clear();
  hdr->table_allocated = false;
  // The bytes are stored even after a layout failure, but the result is still false.
  const bool stored = qel_section_store_contents(
      output, out, bytes.data(), file_ptr(hdr->hdr->output_section ? hdr->hdr->output_offset : 0),
      bytes.size());
  return ok && stored;
}

namespace {

// The ELF reader asks here for offsets in parsed .eh_frame sections; only
// this file gives sections that kind, so installing with it suffices.
struct install_hook {
  // Runs during static initialization, so the hook is in place before any file is read.
  install_hook() { qel_elf_output_offset_hooks.eh_frame = _qel_elf_eh_frame_output_offset; }
} installed;

}  // namespace

namespace {

// Reads the file's local symbols afresh, takes over the values already moved for other sections,
// and moves those of this section. The resulting array then replaces moved_locals and is owned by
// the file data.
void adjust_local_symbols(qel *input, qel_link_info *link, asection *sec,
                          const eh_frame_section_state &st) {
  if (!qel_is_elf_file(input)) return;
  elf_file_data *data = elf_tdata(input);
  elf_section_info *info = elf_section_data(sec);
  const uint64_t sym_bytes = elf_class_of(input)->sym_bytes;
  const Elf_Internal_Shdr &symtab = data->symtab_hdr;
  const uint64_t total = symtab.sh_entsize && sym_bytes ? symtab.sh_size / sym_bytes : 0;
  // sh_info of a symbol table is the index of its first non-local symbol and so counts the locals;
  // it is capped by what the table can hold.
  const uint64_t count = std::min<uint64_t>(symtab.sh_info, total);
  // A count of 1 is just the null symbol at index 0, which the loop below also skips.
  if (!info || count <= 1) return;
  Elf_Internal_Sym *syms =
      qel_elf_get_elf_syms(input, &data->symtab_hdr, count, 0, nullptr, nullptr, nullptr);
  if (!syms) return;
  // Values other sections moved earlier stay.
  if (data->moved_locals)
    for (uint64_t i = 0; i < std::min(count, data->moved_local_count); i++)
      if (syms[i].st_shndx != unsigned(info->this_idx)) syms[i].st_value = data->moved_locals[i].st_value;
  const unsigned size = pointer_size(input, link, sec);
  bool moved = false;
  for (uint64_t i = 1; i < count; i++) {
    Elf_Internal_Sym &sym = syms[i];
    // st_info keeps the type in its low four bits and the binding above them, so 0x01 is a local
    // object. Section symbols are among the types left alone.
    const unsigned type = sym.st_info & 0xf;
    if ((sym.st_info >> 4) != STB_LOCAL || (type != STT_NOTYPE && type != STT_OBJECT) ||
        sym.st_shndx != unsigned(info->this_idx))
      continue;
    const int64_t delta = eh_frame_offset_adjust(st.parsed, size, sym.st_value);
    if (delta == 0) continue;
    sym.st_value += delta;
    moved = true;
  }
  // With nothing moved now or earlier the file's own values are still right, so no copy is kept.
  if (!moved && !data->moved_locals) {
    free(syms);
    return;
  }
  // The new array already carries the older moves, so the old one can go.
  free(data->moved_locals);
  data->moved_locals = syms;
  data->moved_local_count = count;
}

}  // namespace
