// The COFF final link: lays out the relocations, line numbers and symbol
// table of the output, links every input, performs the relocation link
// orders, writes the local symbols of inputs of other formats, runs the
// target's last step, and writes the global symbols and the string table.  Section contents and headers are written when the
// output is closed.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/coff/coff-final-link.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/coff/coff-write.h"
#include "objfile/elf-link/elf-merge.h"
#include "objfile/elf-link/elf-stabs.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace {

// XCOFF inputs count as COFF here, so they too go through the COFF input linker and are passed
// over by write_foreign_locals.
bool is_coff_input(const qel *file) {
  return file->target->flavour == FLAVOUR_COFF || file->target->flavour == FLAVOUR_XCOFF;
}

// Frees what the state owns whatever way the link ends.
struct state_guard {
  // The state must outlive the guard, so _qel_coff_finish_link declares it first. The string table
  // is then freed on each early return as well.
  coff_final_link_info &info;
  ~state_guard() {
    if (info.long_names) _qel_strtab_destroy(info.long_names);
    info.long_names = nullptr;
  }
};

// A short write counts as failure. Afterwards the file stands just behind the bytes, which callers
// use to append auxiliary entries without another seek.
bool write_at(qel *file, file_ptr position, const void *bytes, size_t size) {
  return qel_seek_to(file, position, SEEK_SET) == 0 &&
         qel_write_bytes(bytes, size, file) == size;
}

// Relocation, line-number and symbol-table positions of the output.
bool lay_out_tables(coff_final_link_info &info) {
  // Works in two passes: the counts for each output section are summed from its link orders, then
  // they are turned into file positions, with relocations first, line numbers next and the symbol
  // table last.
  qel *output = info.output;
  qel_link_info *link = info.link;
  coff_file_data *data = coff_data(output);
  const coff_swap_table *ob = coff_backend(output);
  const bool relocatable = qel_link_relocatable(link);
  const bool strip_debug = qel_link_strip(link) & 1;
  for (asection *o = output->sections_first; o; o = o->next) {
    o->reloc_count = 0;
    o->line_number_count = 0;
    for (qel_link_order *p = o->link_order_head; p; p = p->next) {
      if (p->kind == LINK_ORDER_INDIRECT) {
        asection *s = p->u.indirect.section;
        s->has_link_input = 1;
        if (!strip_debug) o->line_number_count += s->line_number_count;
        // Input relocations are carried to the output only in a relocatable link. Otherwise they
        // are applied, and no room is set aside for them.
        if (relocatable) o->reloc_count += s->reloc_count;
      } else if (p->kind == LINK_ORDER_SECTION_RELOC || p->kind == LINK_ORDER_SYMBOL_RELOC) {
        if (relocatable) o->reloc_count++;
      }
    }
  }
  file_ptr position = data->relocation_base;
  for (asection *o = output->sections_first; o; o = o->next) {
    if (o->reloc_count == 0) continue;
    o->flags |= SECTION_HAS_RELOCS;
    o->reloc_file_position = position;
    // A PE section with 0xffff or more relocations needs one extra leading entry for the true
    // count, which write_relocations supplies. 70000 relocations of 10 bytes thus take 700010
    // bytes.
    uint64_t n = o->reloc_count + (data->pe && o->reloc_count >= 0xffff ? 1 : 0);
    position += file_ptr(n * ob->relocation_size);
  }
  if (data->long_section_names)
    for (asection *o = output->sections_first; o; o = o->next)
      if (strlen(o->name) > 8 &&
          _qel_strtab_insert(info.long_names, o->name, false, false) == uint64_t(-1))
        return false;
  // Indexed by the section's target_index. In other links the vector stays empty, and the bounds
  // tests in _qel_coff_reloc_link_order and write_relocations then skip the relocation output.
  if (relocatable) info.output_reloc_tables.assign(output->section_count + 1, {});
  for (asection *o = output->sections_first; o; o = o->next) {
    o->line_file_position = o->line_number_count ? position : 0;
    // Keeps the planned number of line entries, since the counter itself is reset below.
    info.line_room[o] = o->line_number_count;
    position += file_ptr(uint64_t(o->line_number_count) * ob->line_number_size);
    if (o->reloc_count && !relocatable) QEL_ASSERT_FAILED();
    // From here on both counts are running totals of what has been written.
    // _qel_coff_reloc_link_order, for one, adds to reloc_count with each relocation it records.
    o->reloc_count = 0;
    o->line_number_count = 0;
  }
  data->symbol_table_position = position;
  return true;
}

bool link_inputs(coff_final_link_info &info) {
  qel *output = info.output;
  for (asection *o = output->sections_first; o; o = o->next)
    for (qel_link_order *p = o->link_order_head; p; p = p->next) {
      bool ok = true;
      if (p->kind == LINK_ORDER_INDIRECT && is_coff_input(p->u.indirect.section->owner)) {
        qel *input = p->u.indirect.section->owner;
        // A COFF input is linked whole when the first of its sections turns up, so the orders for
        // its other sections are skipped. The output_begun marks must have been cleared before
        // this loop, which _qel_coff_finish_link does.
        if (coff_backend(input)->output_started(input)) continue;
        ok = _qel_coff_link_input_qel(&info, input);
        input->state.output_begun = 1;
      } else if (p->kind == LINK_ORDER_INDIRECT || p->kind == LINK_ORDER_DATA) {
        ok = _qel_default_link_order(output, info.link, o, p);
      } else if (p->kind == LINK_ORDER_SECTION_RELOC || p->kind == LINK_ORDER_SYMBOL_RELOC) {
        ok = _qel_coff_reloc_link_order(output, &info, o, p);
      }
      if (!ok) return false;
    }
  return true;
}

// A name of the output symbol table: inline up to 8 characters, else in
// the string table (offset + 4).
bool set_symbol_name(coff_final_link_info &info, const char *name, internal_syment *sym) {
  // A name of exactly 8 characters fills the field and has no terminator, while a shorter one is
  // padded with zeros.
  if (strlen(name) <= 8) {
    memset(sym->n.inline_name, 0, 8);
    memcpy(sym->n.inline_name, name, strlen(name));
    return true;
  }
  const uint64_t offset = _qel_strtab_insert(
      info.long_names, name, !(info.link->flags & LINK_SKIP_SIZE_OPTIMISATIONS), false);
  if (offset == uint64_t(-1)) return false;
  sym->n.table.zeroes = 0;
  // The string table in the file starts with its own 4-byte size, so the string at offset 0 is
  // recorded as 4. The zero in the first half of the field tells such an offset from an inline
  // name.
  sym->n.table.offset = uint32_t(offset + 4);
  return true;
}

// Whether the link writes this local symbol of an input of another
// format.
bool foreign_local_written(const coff_final_link_info &info, qel *input, const asymbol *sym) {
  constexpr flagword never = SYMBOL_DEBUGGING_RELOC | SYMBOL_TLS | SYMBOL_RELC | SYMBOL_SRELC |
                             SYMBOL_SYNTHETIC;
  qel_link_info *link = info.link;
  if (!(sym->flags & SYMBOL_LOCAL) || (sym->flags & (SYMBOL_FOR_SECTION | never)) || !sym->section)
    return false;
  // Debugging symbols are left out except source file names, which become .file symbols.
  if ((sym->flags & SYMBOL_DEBUG) && !(sym->flags & SYMBOL_SOURCE_FILE)) return false;
  const char *name = sym->name ? sym->name : "";
  const unsigned strip = qel_link_strip(link), discard = qel_link_discard(link);
  // With strip setting 2 a symbol stays only if the keep list names it, so a missing list drops
  // them all.
  if (strip == 2 && (!link->keep_list || !qel_hash_find(link->keep_list, name, false, false)))
    return false;
  // Setting 2 drops local labels everywhere. Setting 0 drops them only from mergeable sections,
  // and only when the link is not relocatable. What counts as a local label is decided by the
  // input's own target.
  const bool label_rule =
      discard == 2 || (discard == 0 && (sym->section->flags & SECTION_MERGEABLE) &&
                       !qel_link_relocatable(link));
  return !(label_rule && input->target->local_label_test &&
           input->target->local_label_test(input, name));
}

// The local symbols of inputs that are not COFF files, written after the
// COFF inputs' own: file names chain on with the COFF ones.
bool write_foreign_locals(coff_final_link_info &info) {
  qel_link_info *link = info.link;
  // With either setting at 3 no foreign local is written, and the inputs' symbols are not even
  // loaded.
  if (qel_link_strip(link) == 3 || qel_link_discard(link) == 3) return true;
  qel *output = info.output;
  coff_file_data *out = coff_data(output);
  const coff_swap_table *ob = coff_backend(output);
  std::vector<qel_byte> bytes(ob->symbol_entry_size);
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
    if (is_coff_input(f)) continue;
    if (!qel_link_load_symbols(f)) return false;
    for (uint32_t i = 0; i < f->symbol_count; i++) {
      asymbol *sym = f->output_symbols[i];
      if (!foreign_local_written(info, f, sym)) continue;
      internal_syment s{};
      internal_aux_entry aux{};
      asection *section = sym->section;
      if (sym->flags & SYMBOL_SOURCE_FILE) {
        // A source file name becomes a symbol called .file whose single auxiliary entry holds the
        // real name, inline if it fits and otherwise as a string table offset.
        s.section_number = -2;
        s.storage_class = C_FILE;
        s.aux_count = 1;
        if (!set_symbol_name(info, ".file", &s)) return false;
        const char *file = sym->name ? sym->name : "";
        if (strlen(file) <= sizeof aux.file.inline_name) {
          memcpy(aux.file.inline_name, file, strlen(file));
        } else {
          const uint64_t offset = _qel_strtab_insert(info.long_names, file, false, false);
          if (offset == uint64_t(-1)) return false;
          aux.file.table.offset = uint32_t(offset + 4);
        }
      } else {
        s.storage_class = C_STAT;
        if (!set_symbol_name(info, sym->name ? sym->name : "", &s)) return false;
        if (qel_is_abs_section(section)) {
          s.section_number = -1;
          s.value = sym->value;
        } else if (qel_is_und_section(section) || qel_is_com_section(section)) {
          // The section number stays 0 for undefined and common symbols.
          s.value = sym->value;
        } else {
          asection *o = section->output_section;
          if (!o || qel_is_abs_section(o)) continue;  // its section went
          s.section_number = int32_t(o->target_index);
          // PE values count from the section's start, other COFF values are addresses. A value of
          // 0x10 at output offset 0x200 in a section at 0x1000 gives 0x210 for PE and 0x1210
          // otherwise.
          s.value = sym->value + section->output_offset + (out->pe ? 0 : o->vma);
        }
      }
      const int64_t index = int64_t(out->raw_symbol_count);
      // The value of a .file symbol is the index of the next one, which is unknown when it is
      // written. The previous symbol is therefore kept in info and written again now: if it was at
      // 0 and this one is at 7, it gets the value 7.
      if (s.storage_class == C_FILE && info.open_file_symbol_index >= 0) {
        info.open_file_symbol.value = qel_vma(index);
        ob->swap_symbol_out(output, &info.open_file_symbol, bytes.data());
        if (!write_at(output,
                      out->symbol_table_position +
                          file_ptr(info.open_file_symbol_index) * ob->symbol_entry_size,
                      bytes.data(), bytes.size()))
          return false;
      }
      ob->swap_symbol_out(output, &s, bytes.data());
      if (!write_at(output, out->symbol_table_position + file_ptr(index) * ob->symbol_entry_size,
                    bytes.data(), bytes.size()))
        return false;
      if (s.aux_count) {
        ob->swap_aux_entry_out(output, &aux, 0, C_FILE, 0, 1, bytes.data());
        // No seek is needed, because write_at has left the file right behind the symbol.
        if (qel_write_bytes(bytes.data(), bytes.size(), output) != bytes.size()) return false;
      }
      if (s.storage_class == C_FILE) {
        info.open_file_symbol = s;
        info.open_file_symbol_index = index;
      }
      // Auxiliary entries take up indexes of their own, so a symbol with one of them advances the
      // count by 2.
      out->raw_symbol_count += 1 + s.aux_count;
    }
  }
  return true;
}

// Writes the collected relocations of a relocatable link. It has to run after the global symbols
// are written, because entries in the waiting list get their symbol index only then.
bool write_relocations(coff_final_link_info &info) {
  qel *output = info.output;
  const coff_swap_table *ob = coff_backend(output);
  std::vector<qel_byte> bytes(ob->relocation_size);
  for (asection *o = output->sections_first; o; o = o->next) {
    if (o->target_index >= info.output_reloc_tables.size()) continue;
    coff_output_relocs &table = info.output_reloc_tables[o->target_index];
    if (table.relocs.empty()) continue;
    if (qel_seek_to(output, o->reloc_file_position, SEEK_SET) != 0) return false;
    if (coff_data(output)->pe && table.relocs.size() >= 0xffff) {
      internal_reloc first{};
      // The leading entry carries the count in its address field and includes itself, so 65535
      // relocations give 65536.
      first.address = table.relocs.size() + 1;
      ob->swap_relocation_out(output, &first, bytes.data());
      if (qel_write_bytes(bytes.data(), bytes.size(), output) != bytes.size()) return false;
    }
    for (size_t i = 0; i < table.relocs.size(); i++) {
      internal_reloc r = table.relocs[i];
      // The waiting list runs parallel to the relocations: null means the index is already right,
      // otherwise the symbol's final index is put in.
      if (coff_linker_entry *h = table.waiting[i]) {
        if (h->output_index < 0) QEL_ASSERT_FAILED();
        r.symbol_index = h->output_index;
      }
      ob->swap_relocation_out(output, &r, bytes.data());
      if (qel_write_bytes(bytes.data(), bytes.size(), output) != bytes.size()) return false;
    }
  }
  return true;
}

bool write_string_table(coff_final_link_info &info) {
  qel *output = info.output;
  coff_file_data *data = coff_data(output);
  const bool long_section_names = info.long_names && info.long_names->first;
  // With no symbols and no long section name there is nothing to refer to the table, so not even
  // its size is written.
  if (data->raw_symbol_count == 0 && !long_section_names) return true;
  const file_ptr end = data->symbol_table_position +
                       file_ptr(data->raw_symbol_count * coff_backend(output)->symbol_entry_size);
  qel_byte size[4];
  // The stored length includes the 4 bytes of the length field itself.
  output->target->header_put32(_qel_strtab_length(info.long_names) + 4, size);
  if (!write_at(output, end, size, 4) || !_qel_strtab_write(output, info.long_names))
    return false;
  data->strings_written = 1;
  return true;
}

}  // namespace

// Runs the link in an order that its steps depend on: positions before contents, local symbols
// before globals, globals before relocations that wait for their indexes, and the string table
// last, since names are added to it until then.
bool _qel_coff_finish_link(qel *output, qel_link_info *link) {
  coff_final_link_info info;
  info.link = link;
  info.output = output;
  state_guard guard{info};
  coff_file_data *data = coff_data(output);
  const coff_swap_table *ob = coff_backend(output);
  data->link = link;
  info.long_names = _qel_strtab_create();
  if (!info.long_names) return false;

  if (!output->state.output_begun && !ob->assign_file_positions(output)) return false;
  ob = coff_backend(output);  // an object may have become a large object
  if (!lay_out_tables(info)) return false;
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next))
    f->state.output_begun = 0;
  // Reset because it now serves as the index of the next symbol to write.
  data->raw_symbol_count = 0;

  if (!link_inputs(info) || !write_foreign_locals(info)) return false;
  if (ob->finish_final_link && !ob->finish_final_link(output, &info)) return false;

  // No further .file symbol will come, so the last one is made to point at the first symbol after
  // the locals, which is where the globals begin.
  if (info.open_file_symbol_index >= 0 &&
      int64_t(info.open_file_symbol.value) != int64_t(data->raw_symbol_count)) {
    info.open_file_symbol.value = data->raw_symbol_count;
    std::vector<qel_byte> bytes(ob->symbol_entry_size);
    ob->swap_symbol_out(output, &info.open_file_symbol, bytes.data());
    if (!write_at(output,
                  data->symbol_table_position +
                      file_ptr(info.open_file_symbol_index) * ob->symbol_entry_size,
                  bytes.data(), bytes.size()))
      return false;
  }

  // Defined globals are written as static ones first. They then have an output index, so the
  // ordinary walk below passes over them.
  if (link->flags & LINK_TASK_LINKING)
    qel_link_symbols_walk(link->hash, _qel_coff_write_task_global, &info);
  qel_hash_walk(&link->hash->table, _qel_coff_write_global_sym, &info);
  // The walk's own result is not used here, so the callback reports trouble through this flag.
  if (info.walk_failed) return false;

  if (qel_link_relocatable(link) && !write_relocations(info)) return false;
  coff_linker_table *table = coff_link_table_of(link);
  if (table->stab_info &&
      !_qel_emit_stab_strings(output, static_cast<stab_link_info *>(table->stab_info)))
    return false;
  if (!write_string_table(info)) return false;
  // The symbols are written: the file's writer must add none.
  output->symbol_count = 0;
  return true;
}

// Records one relocation asked for by the link itself rather than by an input. The addend goes
// into the section contents, the rest into the table that write_relocations writes out.
bool _qel_coff_reloc_link_order(qel *output, coff_final_link_info *info,
                                asection *output_section, qel_link_order *order) {
  qel_link_info *link = info->link;
  const reloc_howto_type *howto = qel_howto_for_code(output, order->u.reloc.p->code);
  if (!howto) {
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  const bool section_order = order->kind == LINK_ORDER_SECTION_RELOC;
  const char *name = section_order ? order->u.reloc.p->target.section->name
                                   : order->u.reloc.p->target.name;
  // A COFF relocation entry has no room for an addend, so a nonzero one is encoded into a zeroed
  // field and stored at the order's place. An overflow is reported and the link goes on.
  if (order->u.reloc.p->addend) {
    std::vector<qel_byte> field(howto->size ? howto->size : 1, 0);
    const qel_reloc_status_type status =
        _qel_relocate_contents(howto, output, order->u.reloc.p->addend, field.data());
    if (status == RELOC_STATUS_OVERFLOW)
      link->callbacks->on_reloc_overflow(link, nullptr, name, howto->name,
                                         order->u.reloc.p->addend, nullptr, nullptr, 0);
    else if (status != RELOC_STATUS_OK)
      QEL_INTERNAL_ERROR();
    if (!qel_section_store_contents(output, output_section, field.data(),
                                    order->offset * qel_octets_per_byte_of(output, nullptr),
                                    howto->size))
      return false;
  }
  if (section_order) QEL_INTERNAL_ERROR();
  // Without relocation tables the link is not relocatable, and there is nothing to record.
  if (output_section->target_index >= info->output_reloc_tables.size()) return true;
  coff_output_relocs &table = info->output_reloc_tables[output_section->target_index];
  internal_reloc r{};
  r.address = output_section->vma + order->offset;
  coff_linker_entry *waiting = nullptr;
  auto *h = reinterpret_cast<coff_linker_entry *>(
      qel_link_symbol_lookup_wrapped(output, link, name, false, false, true));
  if (!h) {
    link->callbacks->on_unattached_reloc(link, name, nullptr, nullptr, 0);
  } else if (h->output_index >= 0) {
    r.symbol_index = h->output_index;
  } else {
    // The mark makes _qel_coff_write_global_sym write the symbol even if stripping would drop it,
    // so that an index will exist for this relocation.
    h->output_index = COFF_INDEX_WAITING;
    waiting = h;
  }
  r.type = uint16_t(howto->type);
  table.relocs.push_back(r);
  // Pushed even when null, to keep this list in step with the relocations.
  table.waiting.push_back(waiting);
  output_section->reloc_count++;
  return true;
}

// Hash walk callback that writes one global symbol with its auxiliary entries. Returning true also
// covers symbols left out on purpose. False stops the walk and comes with walk_failed set.
bool _qel_coff_write_global_sym(qel_hash_entry *entry, void *data) {
  auto *info = static_cast<coff_final_link_info *>(data);
  auto *h = reinterpret_cast<coff_linker_entry *>(entry);
  qel *output = info->output;
  qel_link_info *link = info->link;
  const coff_swap_table *ob = coff_backend(output);
  coff_file_data *out = coff_data(output);
  if (h->root.kind == LINK_HASH_WARNING) {
    h = reinterpret_cast<coff_linker_entry *>(h->root.u.i.link);
    if (h->root.kind == LINK_HASH_NEW) return true;
  }
  // An output index of 0 or more means already written, for instance by an input's link or by the
  // task pass.
  if (h->root.kind == LINK_HASH_NEW || h->output_index >= 0) return true;
  if (h->output_index != COFF_INDEX_WAITING) {
    const unsigned strip = qel_link_strip(link);
    if (strip == 3) return true;
    if (strip == 2 && (!link->keep_list ||
                       !qel_hash_find(link->keep_list, h->root.root.string, false, false)))
      return true;
  }
  internal_syment sym{};
  asection *section = nullptr;
  switch (h->root.kind) {
    case LINK_HASH_UNDEFINED:
      if (h->output_index == COFF_INDEX_DISCARDED) return true;
      [[fallthrough]];
    case LINK_HASH_UNDEFWEAK:
      break;
    case LINK_HASH_DEFINED:
    case LINK_HASH_DEFWEAK: {
      section = h->root.u.def.section;
      asection *o = section->output_section;
      qel_vma value = h->root.u.def.value;
      if (section->link_info_kind == LINK_INFO_MERGED)
        value = _qel_merged_offset_lookup(output, &section, value);
      // The merge lookup is given the address of section and may change it, so the output section
      // is read again before the offset is added.
      o = section->output_section;
      if (!o || qel_is_abs_section(o)) {
        sym.section_number = -1;
      } else {
        sym.section_number = int32_t(o->target_index);
      }
      value += section->output_offset;
      if (!out->pe && o) value += o->vma;
      // The symbol table holds 32-bit values. A symbol beyond that is reported and left out, but
      // the link does not fail.
      if (value > 0xffffffffu) {
        _qel_report_error("%pB: stripping non-representable symbol '%s' (value 0x%lx)",
                          output, h->root.root.string, static_cast<unsigned long>(value));
        return true;
      }
      sym.value = value;
      break;
    }
    case LINK_HASH_COMMON:
      // A common symbol keeps section number 0 and carries its size as the value, which sets it
      // apart from an undefined one with value 0.
      sym.value = h->root.u.c.size;
      break;
    case LINK_HASH_INDIRECT:
      return true;
    default:
      QEL_INTERNAL_ERROR();
  }
  if (!set_symbol_name(*info, h->root.root.string, &sym)) {
    info->walk_failed = true;
    return false;
  }
  sym.type = h->type;
  sym.storage_class = h->storage_class ? uint8_t(h->storage_class) : uint8_t(C_EXT);
  // In the task pass external symbols turn static. A symbol of another class is left for the
  // ordinary walk, which will write it under its own class.
  if (info->globals_as_static) {
    if (sym.storage_class == C_EXT || sym.storage_class == 127 ||
        (out->pe && sym.storage_class == C_WEAKEXT))
      sym.storage_class = C_STAT;
    else
      return true;
  } else if (qel_link_output_kind_of(link) == LINK_OUTPUT_EXECUTABLE &&
             (sym.storage_class == 127 || (out->pe && sym.storage_class == C_WEAKEXT))) {
    sym.storage_class = C_EXT;
  }
  sym.aux_count = h->aux_count;
  std::vector<qel_byte> bytes(ob->symbol_entry_size);
  ob->swap_symbol_out(output, &sym, bytes.data());
  const file_ptr at = out->symbol_table_position +
                      file_ptr(out->raw_symbol_count) * ob->symbol_entry_size;
  if (!write_at(output, at, bytes.data(), bytes.size())) {
    info->walk_failed = true;
    return false;
  }
  // Storing the index both marks the symbol as written and gives waiting relocations the number
  // they need.
  h->output_index = int64_t(out->raw_symbol_count);
  out->raw_symbol_count++;
  for (unsigned i = 0; i < h->aux_count && h->aux_entries; i++) {
    internal_aux_entry aux = h->aux_entries[i];
    // The first auxiliary entry of a static section symbol describes the section, so it is built
    // anew from the output section's size and counts. The counts are capped at 0xffff because
    // those fields have 16 bits.
    if (i == 0 && (sym.storage_class == C_STAT || sym.storage_class == 106) && sym.type == 0 &&
        section && section->output_section) {
      asection *o = section->output_section;
      aux = {};
      aux.section.length = uint32_t(o->size);
      aux.section.relocation_count = uint16_t(std::min<uint32_t>(o->reloc_count, 0xffff));
      aux.section.line_count = uint16_t(std::min<uint32_t>(o->line_number_count, 0xffff));
      if ((!out->pe || qel_link_relocatable(link)) && o->reloc_count > 0xffff)
        _qel_report_error("%pB: %pA: reloc overflow: %#x > 0xffff", output, o,
                          unsigned(o->reloc_count));
      if ((!out->pe || qel_link_relocatable(link)) && o->line_number_count > 0xffff)
        _qel_report_error("%pB: warning: %pA: line number overflow: %#x > 0xffff", output, o,
                          unsigned(o->line_number_count));
    }
    ob->swap_aux_entry_out(output, &aux, sym.type, sym.storage_class, int(i), h->aux_count,
                           bytes.data());
    if (qel_write_bytes(bytes.data(), bytes.size(), output) != bytes.size()) {
      info->walk_failed = true;
      return false;
    }
    out->raw_symbol_count++;
  }
  return true;
}

// Writes a defined global as static by setting globals_as_static around the shared writer. The
// flag is cleared again at once, as the same state serves the ordinary walk later.
bool _qel_coff_write_task_global(qel_link_hash_entry *entry, void *data) {
  auto *info = static_cast<coff_final_link_info *>(data);
  if (entry->kind == LINK_HASH_WARNING) entry = entry->u.i.link;
  auto *h = reinterpret_cast<coff_linker_entry *>(entry);
  if (h->output_index >= 0) return true;
  if (entry->kind != LINK_HASH_DEFINED && entry->kind != LINK_HASH_DEFWEAK) return true;
  info->globals_as_static = true;
  const bool ok = _qel_coff_write_global_sym(&entry->root, info);
  info->globals_as_static = false;
  return ok;
}
