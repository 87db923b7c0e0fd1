// Linking one COFF input of a final link: its ".drectve" directives, the
// local symbols the output keeps (with their aux entries renumbered and
// tag definitions an earlier input wrote alike merged), its relocated
// line numbers, and the relocated contents of each of its sections.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "objfile/coff/coff-final-link.h"
#include "objfile/coff/coff-link-hash.h"
#include "objfile/elf-link/elf-stabs.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace {

// Bits 4 and 5 of a COFF type word hold the outermost derived type, where 2 is a function: 0x24
// masks to 0x20 and passes, while 0x14, a pointer, masks to 0x10 and does not.
bool is_function_type(uint16_t type) { return (type & 0x30) == 0x20; }

// Consulted for symbols in section -1 when strip is 1. The tag classes 10, 12 and 15 are not in
// this list, so under strip 1 a tag goes by the section -2 test instead.
bool debugging_class(uint8_t c) {
  switch (c) {
    case 1: case 4: case 8: case 9: case 11: case 16: case 17: case 18: case 102:
      return true;
    default:
      return false;
  }
}

// Classes whose value is no address.
bool keeps_value(uint8_t c) {
  // symbols() copies the section number and value of these classes as read. Adding a section
  // address to them would turn a register number or member offset into nonsense.
  return c == 1 || c == 4 || (c >= 8 && c <= 18) || c == 102;
}

// Walks the output's section list by address, so a section that was unlinked from it is not found
// even though input sections may still point at it.
bool in_output_list(qel *output, const asection *s) {
  for (asection *o = output->sections_first; o; o = o->next)
    if (o == s) return true;
  return false;
}

// Owns a buffer that qel_read_whole_section stores through &p, so early returns release it. While
// p stays null, the destructor frees nothing.
struct heap_buffer {
  qel_byte *p = nullptr;
  ~heap_buffer() { free(p); }
};

// Working state for one input. ib describes the layout entries are read in and ob the layout they
// are written in. The per-symbol arrays live in info and are refilled by symbols() for this input,
// then used by contents().
struct input_link {
  coff_final_link_info *info;
  qel *input;
  qel *output;
  qel_link_info *link;
  const coff_swap_table *ib, *ob;
  coff_file_data *data;
  // Counts raw table entries, so an aux entry takes an index of its own just like a symbol.
  uint64_t count;
  // syment_base is the output index of the first symbol this input writes, and output_index is the
  // next free one. An index below syment_base therefore belongs to an earlier input.
  int64_t syment_base = 0, output_index = 0;

  const qel_byte *external(uint64_t i) const {
    return data->external_symbols + i * ib->symbol_entry_size;
  }

  // Directives matter only to a PE output. A missing or empty section is success, and false is
  // returned only when the section cannot be read.
  bool directives() {
    if (!coff_data(output)->pe) return true;
    asection *d = qel_section_named(input, ".drectve");
    if (!d || !(d->flags & SECTION_HAS_CONTENTS) || d->size == 0) return true;
    heap_buffer text;
    if (!qel_read_whole_section(input, d, &text.p)) return false;
    _qel_pe_apply_directives(output, input, reinterpret_cast<const char *>(text.p), d->size);
    return true;
  }

  // Whether symbol i (already converted) is left out of the output.
  bool skipped(const internal_syment &sym, int classification, bool needed) {
    const unsigned strip = qel_link_strip(link), discard = qel_link_discard(link);
    // With strip 3, a symbol that no kept relocation names goes, whatever its class.
    if (strip == 3 && !needed) return true;
    // Globals other than functions, and undefined symbols, are written
    // once from their link entries, needed by a relocation or not: a
    // relocation waits for the entry's index.
    if (classification == CLASSIFY_GLOBAL || classification == CLASSIFY_COMMON ||
        classification == CLASSIFY_PE_SECTION) {
      // Global functions go on to the tests below and may be written here, because their aux
      // entries and line numbers have to be tied to an index in this input's run of symbols.
      if (!is_function_type(sym.type)) return true;
    } else if (classification == CLASSIFY_UNDEFINED) {
      return true;
    } else if (discard == 3 && !needed) {
      return true;
    }
    // From here on a symbol named by a relocation stays. The tests below would otherwise leave
    // that relocation without an index.
    if (needed) return false;
    // A static symbol of type 0 with an aux entry describes a section. It is dropped when its
    // output section is absolute or no longer in the output's list, since there is nothing left to
    // describe.
    if (sym.storage_class == C_STAT && sym.type == 0 && sym.aux_count) {
      asection *s = coff_section_from_index(input, sym.section_number);
      if (s->output_section &&
          (qel_is_abs_section(s->output_section) || !in_output_list(output, s->output_section)))
        return true;
    }
    // In COFF, section -2 marks debugging symbols and -1 absolute ones. An absolute symbol needs
    // the class test too, because an ordinary constant also has section -1.
    if (strip == 1 && (sym.section_number == -2 ||
                       (sym.section_number == -1 && debugging_class(sym.storage_class))))
      return true;
    if (strip == 2 || discard == 2) {
      // A name stored in the entry fills up to 8 bytes with no terminator, so 9 bytes leave room
      // for one.
      char buffer[9];
      const char *name = _qel_coff_internal_syment_name(input, &sym, buffer);
      if (!name) return true;
      // With strip 2 a name survives only by being in keep_list, so a null list drops each symbol
      // that gets this far.
      if (strip == 2 && (!link->keep_list || !qel_hash_find(link->keep_list, name, false, false)))
        return true;
      if (discard == 2 && classification == CLASSIFY_LOCAL &&
          input->target->local_label_test(input, name))
        return true;
    }
    return false;
  }

  // Numbers and converts the symbols in one pass, then fixes up aux entries and line numbers,
  // which may refer to symbols further on and so need the indices complete. Converted entries
  // collect in info->output_symbols, and write_locals() writes them out in one go.
  bool symbols() {
    // The arrays are indexed by raw input index. An index of -1 means not written, and the places
    // of aux entries keep it, so a search for written symbols passes over them.
    info->symbols.assign(count, internal_syment{});
    info->sections.assign(count, nullptr);
    info->indices.assign(count, -1);
    info->output_symbols.assign((count + 1) * ob->symbol_entry_size, 0);
    std::vector<bool> needed(count, false);
    const bool relocatable = qel_link_relocatable(link);
    // The relocations are read ahead only for a relocatable link whose strip and discard settings
    // are not 0 and 1. Otherwise needed stays false throughout.
    if (relocatable && (qel_link_strip(link) != 0 || qel_link_discard(link) != 1) &&
        !mark_needed(needed))
      return false;
    syment_base = output_index = int64_t(coff_data(output)->raw_symbol_count);
    const bool pe_input = data->pe, pe_output = coff_data(output)->pe;

    for (uint64_t i = 0; i < count;) {
      internal_syment sym;
      ib->swap_symbol_in(input, external(i), &sym);
      // The step covers the symbol and its aux entries: a symbol at 5 with two of them leads to 8.
      // In a table of 7 entries that overruns, and the input is refused before an aux entry is
      // read past the end.
      const uint64_t add = 1 + uint64_t(sym.aux_count);
      if (i + add > count) {
        qel_set_error(QEL_E_TRUNCATED);
        return false;
      }
      // Common and undefined symbols get their section from this classification, not from the
      // section number, which is why the range check below exempts them.
      const int classification = ib->classify_native_symbol(input, &sym);
      // A damaged number would give a relocation against it no place.
      if (sym.section_number > 0 && uint64_t(sym.section_number) > input->section_count &&
          classification != CLASSIFY_COMMON && classification != CLASSIFY_UNDEFINED) {
        char buffer[9];
        _qel_report_error("%pB: symbol `%s' is in section %d, which the file does not have",
                          input, _qel_coff_internal_syment_name(input, &sym, buffer),
                          int(sym.section_number));
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
      asection *section = classification == CLASSIFY_COMMON      ? QEL_COM_SECTION
                          : classification == CLASSIFY_UNDEFINED ? QEL_UND_SECTION
                              : coff_section_from_index(input, sym.section_number);
      // Stored before the skip test because symbols left out are still needed: relocate_section is
      // given both arrays, and aux_entries() uses the stored aux counts to step through the table.
      info->symbols[i] = sym;
      info->sections[i] = section;
      const bool global = classification == CLASSIFY_GLOBAL ||
                          classification == CLASSIFY_COMMON ||
                          classification == CLASSIFY_PE_SECTION ||
                          classification == CLASSIFY_UNDEFINED;
      if (skipped(sym, classification, needed[i])) {
        i += add;
        continue;
      }
      // Merging is tried before the tag's name goes into the string table, so a tag that is merged
      // away adds no name there.
      if (!(link->flags & LINK_SKIP_SIZE_OPTIMISATIONS) && is_tag_class(sym.storage_class) &&
          sym.aux_count == 1) {
        uint64_t end = 0;
        if (!merge_type(i, sym, &end)) return false;
        // A nonzero end jumps past the members as well. Their indices stay -1, and only the tag
        // itself has an output index, the earlier one.
        if (end) {
          i = end;
          continue;
        }
      }
      internal_syment out = sym;
      // Zero in the first four bytes means the name is in the string table. It is inserted in the
      // output's table and its offset raised by 4 for that table's size field, so a name inserted
      // at 0 is stored as 4.
      if (sym.n.table.zeroes == 0) {
        char buffer[9];
        const char *name = _qel_coff_internal_syment_name(input, &sym, buffer);
        if (!name) return false;
        const uint64_t offset =
            _qel_strtab_insert(info->long_names, name,
                               !(link->flags & LINK_SKIP_SIZE_OPTIMISATIONS),
                               !(link->flags & LINK_KEEP_INPUTS_IN_MEMORY));
        if (offset == uint64_t(-1)) return false;
        out.n.table.zeroes = 0;
        out.n.table.offset = uint32_t(offset + 4);
      }
      // Undefined, absolute and debugging symbols have section numbers of 0 or below and keep
      // their values, as do symbols whose section has no output section.
      if (!keeps_value(sym.storage_class) && sym.section_number > 0 && section->output_section) {
        asection *o = section->output_section;
        if (sym.storage_class == 101 && pe_input) {
          // For class 101 from a PE input the value is no address, so only the section number
          // changes.
          out.section_number = int32_t(o->target_index);
        } else {
          // PE objects hold values relative to the section, others hold addresses. With section
          // address 0x1000, output offset 0x40 and output section address 0x3000, a value of
          // 0x1010 between two non-PE files becomes 0x3050. Between two PE files, 0x10 becomes
          // 0x50.
          out.section_number = int32_t(o->target_index);
          out.value += section->output_offset;
          if (!pe_input) out.value -= section->vma;
          if (!pe_output) out.value += o->vma;
        }
      }
      if (sym.storage_class == C_FILE) file_symbol(out);
      // With LINK_TASK_LINKING set, external symbols written here become static. The change is
      // made to out alone, so info->symbols keeps the input's class for the later steps.
      if ((link->flags & LINK_TASK_LINKING) &&
          (sym.storage_class == C_EXT || sym.storage_class == 127 ||
           (pe_input && sym.storage_class == C_WEAKEXT)))
        out.storage_class = C_STAT;
      ob->swap_symbol_out(output, &out, symbol_slot(output_index));
      info->indices[i] = output_index;
      if (global) {
        // Of the global symbols only functions get this far. Storing the index in the link entry
        // lets keep_relocations() here and in later inputs use it at once instead of waiting.
        auto *h = reinterpret_cast<coff_linker_entry *>(data->link_entries
                                                            ? data->link_entries[i]
                                                            : nullptr);
        if (!h) {
          char buffer[9];
          const char *name = _qel_coff_internal_syment_name(input, &sym, buffer);
          _qel_report_error("%pB: global symbol `%s' has no entry in the link", input,
                            name ? name : "");
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        h->output_index = output_index;
      }
      // Leaves the slots after the symbol free for its aux entries, which aux_entries() fills in
      // once the indices are known.
      output_index += int64_t(add);
      i += add;
    }
    // The order matters. line_numbers() edits aux entries that aux_entries() has already placed in
    // the buffer, and would be overwritten if it ran first; write_locals() must come last to carry
    // both to the file.
    return aux_entries() && line_numbers() && write_locals();
  }

  // Struct, union and enum tags.
  static bool is_tag_class(uint8_t c) { return c == 10 || c == 12 || c == 15; }

  // Unnamed tags get names of the '.', '$' or '~' kind: all count as one.
  std::string tag_name(const char *name) const {
    // One target prefix character is passed over for the test only. With prefix '_', "_$1" gives
    // the empty key, while "_node" is returned whole. Tags under the empty key are told apart by
    // class and members alone.
    const char prefix = char(input->target->symbol_prefix_char);
    const char *p = prefix && name[0] == prefix ? name + 1 : name;
    return *p == '.' || *p == '$' || *p == '~' ? std::string() : std::string(name);
  }

  // A tag definition (the tag symbol and its members up to its aux end
  // index) equal to one an earlier input wrote is not written again: the
  // tag takes the earlier index, which later references here use, and
  // *end becomes the index after the definition.  Otherwise the
  // definition is recorded for the inputs after this one.
  bool merge_type(uint64_t i, const internal_syment &sym, uint64_t *end) {
    internal_aux_entry aux;
    ib->swap_aux_entry_in(input, external(i + 1), sym.type, sym.storage_class, 0, 1, &aux);
    const uint64_t stop = aux.symbol.end.index;
    // Members start at i + 2, after the tag and its aux entry. With no members, or an end outside
    // the table, *end stays 0 and the tag is written like other symbols.
    if (stop <= i + 2 || stop > count) return true;
    char buffer[9];
    const char *name = _qel_coff_internal_syment_name(input, &sym, buffer);
    if (!name) return false;
    // output_index is the number this tag will get if it is written, which is what later inputs
    // need from the record.
    coff_merged_type def{sym.storage_class, output_index, input, {}};
    for (uint64_t j = i + 2; j < stop;) {
      internal_syment m;
      ib->swap_symbol_in(input, external(j), &m);
      // A member whose aux entries overrun the table ends the attempt without an error. The
      // caller's walk makes the same bounds check itself.
      if (j + 1 + m.aux_count > count) return true;
      // If the definition is merged, the main loop never visits its members, so their entries are
      // stored here. aux_entries() would otherwise step over them with an aux count of zero.
      info->symbols[j] = m;
      info->sections[j] = coff_section_from_index(input, m.section_number);
      char member_buffer[9];
      const char *member = _qel_coff_internal_syment_name(input, &m, member_buffer);
      if (!member) return false;
      int64_t tag = 0;
      // Class 102 ends the definition, and its tag index refers back to the definition itself, so
      // it takes no part in the comparison.
      if (m.storage_class != 102 && m.type != 0 && m.aux_count) {
        internal_aux_entry maux;
        ib->swap_aux_entry_in(input, external(j + 1), m.type, m.storage_class, 0, m.aux_count,
                              &maux);
        const uint64_t t = maux.symbol.tag.index;
        // Tags are compared by output index, so members match across inputs only if the types they
        // refer to were themselves merged: if struct a is 40 for both inputs, both members record
        // 40. A reference to the tag being defined, or to a later one, counts as 0 because it has
        // no index yet.
        if (t < j && info->indices[t] >= 0) tag = info->indices[t];
      }
      def.elements.push_back({member, m.type, tag});
      j += 1 + m.aux_count;
    }
    std::vector<coff_merged_type> &known = info->type_merge_table[tag_name(name)];
    // The newest records are tried first. If the match came from this same input, the search stops
    // and the definition is written again, so merging happens only between inputs.
    for (auto it = known.rbegin(); it != known.rend(); ++it) {
      if (it->storage_class != def.storage_class || it->elements != def.elements) continue;
      if (it->input == input) break;
      // The earlier index lies below syment_base. written() is therefore false for this tag, yet
      // references that go through indices still find it.
      info->indices[i] = it->output_index;
      *end = stop;
      return true;
    }
    known.push_back(std::move(def));
    return true;
  }

  // Valid only for an index at or above syment_base, since the buffer holds this input's symbols
  // alone. With base 100 and 18-byte entries, index 103 is at byte 54.
  qel_byte *symbol_slot(int64_t index) {
    return info->output_symbols.data() + uint64_t(index - syment_base) * ob->symbol_entry_size;
  }

  // The file-name symbols of the output form a chain: each one's value is
  // the index of the next.
  void file_symbol(internal_syment &out) {
    // The previous file symbol is rewritten only if its value differs. write_locals() may have set
    // it already, when this symbol directly follows the previous input's last one.
    if (info->open_file_symbol_index >= 0 &&
        int64_t(info->open_file_symbol.value) != output_index) {
      info->open_file_symbol.value = qel_vma(output_index);
      rewrite_symbol(info->open_file_symbol_index, info->open_file_symbol);
    }
    info->open_file_symbol = out;
    info->open_file_symbol_index = output_index;
  }

  // A symbol of this input is still in the buffer and is changed there. One of an earlier input
  // has already gone to the file, so its entry is overwritten in place.
  void rewrite_symbol(int64_t index, internal_syment sym) {
    if (index >= syment_base) {
      ob->swap_symbol_out(output, &sym, symbol_slot(index));
      return;
    }
    std::vector<qel_byte> bytes(ob->symbol_entry_size);
    ob->swap_symbol_out(output, &sym, bytes.data());
    // The entry's place is the start of the symbol table plus its index times the entry size. A
    // failed write is noted in walk_failed, which write_locals() turns into its result.
    const file_ptr at = coff_data(output)->symbol_table_position +
                        file_ptr(index) * ob->symbol_entry_size;
    if (qel_seek_to(output, at, SEEK_SET) != 0 ||
        qel_write_bytes(bytes.data(), bytes.size(), output) != bytes.size())
      info->walk_failed = true;
  }

  // Whether this input wrote symbol i (a merged tag has an earlier
  // input's index).
  bool written(uint64_t i) const { return info->indices[i] >= syment_base; }

  // The next symbol this input wrote at or after raw index i.
  int64_t next_written(uint64_t i) const {
    // Moves a reference to a dropped symbol on to the next one present: if raw 12 and 13 were
    // dropped and 14 became 57, an end index of 12 becomes 57. With none left, the result is one
    // past this input's last symbol.
    for (; i < count; i++)
      if (written(i)) return info->indices[i];
    return output_index;
  }

  // Converts the aux entries of the symbols this input wrote, translating the indices inside them
  // from input to output numbering.
  bool aux_entries() {
    for (uint64_t i = 0; i < count;) {
      const internal_syment &sym = info->symbols[i];
      const uint64_t add = 1 + uint64_t(sym.aux_count);
      if (!written(i)) {
        i += add;
        continue;
      }
      for (unsigned j = 0; j < sym.aux_count; j++) {
        internal_aux_entry aux;
        ib->swap_aux_entry_in(input, external(i + 1 + j), sym.type, sym.storage_class,
                              int(j), sym.aux_count, &aux);
        if (sym.storage_class == C_FILE) {
          // Only a file name kept in the string table needs a new offset. One held in the entry
          // itself is copied as it is.
          if (aux.file.table.zeroes == 0 && aux.file.inline_name[0] == 0) {
            if (aux.file.table.offset < 4) {
              // Offsets count the table's 4-byte size field: a damaged
              // input, not a name.
              _qel_report_error(
                  "%pB: symbol %" PRIu64 ": file name offset %u is inside the string table's size field",
                  input, i, unsigned(aux.file.table.offset));
              qel_set_error(QEL_E_BAD_VALUE);
              return false;
            } else {
              // An offset beyond the table yields the text "<corrupt>" and the link goes on,
              // unlike an offset below 4, which fails it.
              const char *strings = _qel_coff_read_string_table(input);
              if (!strings) return false;
              const char *name = aux.file.table.offset < data->string_table_size
                                     ? strings + aux.file.table.offset
                                     : "<corrupt>";
              const uint64_t offset = _qel_strtab_insert(info->long_names, name, false, true);
              if (offset == uint64_t(-1)) return false;
              aux.file.table.offset = uint32_t(offset + 4);
            }
          }
        } else if (sym.storage_class != C_WEAKEXT &&
                   !(sym.storage_class == C_STAT && sym.type == 0)) {
          // The end index shares its bytes with array dimensions. Without this test, the dimension
          // of an array symbol could be taken for an index and changed.
          const bool has_end = is_function_type(sym.type) || sym.storage_class == 10 ||
                               sym.storage_class == 12 || sym.storage_class == 15 ||
                               sym.storage_class == 100 || sym.storage_class == 101;
          if (has_end && aux.symbol.end.index > 0 && aux.symbol.end.index < count)
            aux.symbol.end.index = uint32_t(next_written(aux.symbol.end.index));
          // A merged tag gives the earlier input's index here. A tag that was dropped has -1,
          // which becomes 0, meaning no tag.
          if (aux.symbol.tag.index > 0 && aux.symbol.tag.index < count)
            aux.symbol.tag.index = uint32_t(std::max<int64_t>(info->indices[aux.symbol.tag.index], 0));
        }
        if (j == 0 && sym.storage_class == C_STAT && sym.type == 0 &&
            qel_link_relocatable(link))
          renumber_association(aux);
        // Must follow the renumbering above, because chain_bf() may keep this aux entry and write
        // it again later with just the end index replaced.
        if (j == 0 && is_bf(sym)) chain_bf(info->indices[i], aux);
        ob->swap_aux_entry_out(output, &aux, sym.type, sym.storage_class, int(j),
                               sym.aux_count, symbol_slot(info->indices[i] + 1 + j));
      }
      i += add;
    }
    return true;
  }

  // The section an associative COMDAT section goes with is named by its
  // number: in an object that a later link reads, the output's number.
  void renumber_association(internal_aux_entry &aux) {
    if (aux.section.selection != 5 || aux.section.associated == 0) return;
    asection *parent = coff_section_from_index(input, aux.section.associated);
    if (parent && parent->output_section && !qel_is_abs_section(parent->output_section) &&
        !qel_is_und_section(parent))
      aux.section.associated = uint16_t(parent->output_section->target_index);
  }

  // A nonzero first word means the name is in the entry itself. Comparing 8 bytes asks for the
  // full name, so ".bfx" does not match.
  static bool is_bf(const internal_syment &sym) {
    return sym.storage_class == 101 && sym.n.table.zeroes != 0 &&
           strncmp(sym.n.inline_name, ".bf", 8) == 0;
  }

  // The ".bf" symbols of the output form a chain across the inputs: each
  // open one (end index 0) is given the index of the next.
  void chain_bf(int64_t here, const internal_aux_entry &aux) {
    // If the open one is at 20 and this one at 45, the aux entry of 20 gets end index 45. One that
    // arrives with an end index of its own closes the chain, and a later symbol will not overwrite
    // it.
    if (info->open_bf_index >= 0) {
      info->open_bf_aux.symbol.end.index = uint32_t(here);
      rewrite_bf_aux(info->open_bf_index, info->open_bf_aux);
    }
    if (aux.symbol.end.index == 0) {
      info->open_bf_aux = aux;
      info->open_bf_index = here;
    } else {
      info->open_bf_index = -1;
    }
  }

  void rewrite_bf_aux(int64_t index, internal_aux_entry aux) {
    if (index >= syment_base) {
      // The aux entry directly follows its symbol, hence index + 1. As in rewrite_symbol(), the
      // index decides between the buffer and the file.
      ob->swap_aux_entry_out(output, &aux, 0, 101, 0, 1, symbol_slot(index + 1));
      return;
    }
    std::vector<qel_byte> bytes(ob->symbol_entry_size);
    ob->swap_aux_entry_out(output, &aux, 0, 101, 0, 1, bytes.data());
    const file_ptr at = coff_data(output)->symbol_table_position +
                        file_ptr(index + 1) * ob->symbol_entry_size;
    if (qel_seek_to(output, at, SEEK_SET) != 0 ||
        qel_write_bytes(bytes.data(), bytes.size(), output) != bytes.size())
      info->walk_failed = true;
  }

  // The line numbers of each kept input section, after those of the
  // inputs before it in the output section: a function's entry names its
  // output symbol (whose aux entry points at the entry), the others move
  // with the section.  A function this input does not write loses its
  // entries.
  bool line_numbers() {
    // Bit 0 is set in strip values 1 and 3, and both leave line numbers out.
    if (qel_link_strip(link) & 1) return true;
    const uint32_t size = ib->line_number_size;
    for (asection *s = input->sections_first; s; s = s->next) {
      asection *o = s->output_section;
      if (!s->line_number_count || !s->has_link_input || !o || qel_is_abs_section(o) ||
          !(o->flags & SECTION_HAS_CONTENTS))
        continue;
      std::vector<qel_byte> raw(uint64_t(s->line_number_count) * size);
      if (qel_seek_to(input, s->line_file_position, SEEK_SET) != 0 ||
          qel_read_bytes(raw.data(), raw.size(), input) != raw.size()) {
        _qel_report_error("%pB: cannot read the line numbers of section `%pA': %s", input, s,
                          qel_error_text(qel_last_error()));
        return false;
      }
      // The limit on entries for the whole output section, counting those of earlier inputs. Going
      // past it would write over whatever follows in the file.
      const uint64_t room = info->line_room[o];
      // The distance from an input address to its output address. With section address 0x1000,
      // output offset 0x40 and output section address 0x3000 it is 0x2040, so 0x1010 becomes
      // 0x3050.
      const qel_vma delta = o->vma + s->output_offset - s->vma;
      std::vector<qel_byte> out;
      uint64_t kept = 0;
      bool dropping = false;
      for (size_t at = 0; at < raw.size(); at += size) {
        internal_line_number ln{};
        ib->swap_line_number_in(input, raw.data() + at, &ln);
        if (ln.line == 0 && ln.addr.symbol_index < count) {
          const uint64_t index = ln.addr.symbol_index;
          dropping = !written(index);
          if (dropping) continue;
          ln.addr.symbol_index = uint32_t(info->indices[index]);
          // The file position counts entries of earlier inputs and those kept so far, which is
          // where this entry will land if it is stored below.
          point_at_lines(index, o->line_file_position +
                                    file_ptr((o->line_number_count + kept) * size));
        } else if (dropping) {
          continue;
        } else if (ln.line != 0) {
          ln.addr.address = uint32_t(ln.addr.address + delta);
        }
        if (o->line_number_count + kept >= room) {
          QEL_ASSERT_FAILED();
          break;
        }
        out.resize(out.size() + size);
        ob->swap_line_number_out(output, &ln, out.data() + out.size() - size);
        kept++;
      }
      if (kept) {
        const file_ptr at = o->line_file_position + file_ptr(o->line_number_count) * size;
        if (qel_seek_to(output, at, SEEK_SET) != 0 ||
            qel_write_bytes(out.data(), out.size(), output) != out.size())
          return false;
      }
      // Added only after the write: the positions above are counted from the old value, and the
      // next input starts after these entries.
      o->line_number_count += uint32_t(kept);
    }
    return true;
  }

  // A written function's (or block's) first aux entry points at its
  // line numbers.
  void point_at_lines(uint64_t index, file_ptr position) {
    const internal_syment &sym = info->symbols[index];
    if (!sym.aux_count || !(is_function_type(sym.type) || sym.storage_class == 100)) return;
    qel_byte *slot = symbol_slot(info->indices[index] + 1);
    internal_aux_entry aux;
    // Read back from the output buffer rather than the input, so that the end and tag indices
    // already renumbered there survive the change of line offset.
    ob->swap_aux_entry_in(output, slot, sym.type, sym.storage_class, 0, sym.aux_count, &aux);
    aux.symbol.line_offset = uint64_t(position);
    ob->swap_aux_entry_out(output, &aux, sym.type, sym.storage_class, 0, sym.aux_count, slot);
  }

  bool write_locals() {
    // Points the last file symbol of this input just past its symbols, where the next input's run
    // begins. The buffer must be changed before it is written below.
    if (info->open_file_symbol_index >= syment_base &&
        int64_t(info->open_file_symbol.value) != output_index) {
      info->open_file_symbol.value = qel_vma(output_index);
      rewrite_symbol(info->open_file_symbol_index, info->open_file_symbol);
    }
    const uint64_t bytes = uint64_t(output_index - syment_base) * ob->symbol_entry_size;
    if (bytes) {
      const file_ptr at = coff_data(output)->symbol_table_position +
                          file_ptr(syment_base) * ob->symbol_entry_size;
      if (qel_seek_to(output, at, SEEK_SET) != 0 ||
          qel_write_bytes(info->output_symbols.data(), bytes, output) != bytes)
        return false;
    }
    // The next input takes this count as its syment_base.
    coff_data(output)->raw_symbol_count = uint64_t(output_index);
    return !info->walk_failed;
  }

  // Whether the section's relocations can reach the output: an absolute output section stands for
  // one that was discarded.
  bool used(const asection *s) const {
    return (s->flags & SECTION_HAS_RELOCS) && s->reloc_count && s->output_section &&
           !qel_is_abs_section(s->output_section);
  }

  // Symbols named by the relocations of the sections a relocatable link
  // keeps stay in its output.
  bool mark_needed(std::vector<bool> &needed) {
    for (asection *s = input->sections_first; s; s = s->next) {
      if (!used(s)) continue;
      std::vector<internal_reloc> relocs(s->reloc_count);
      // Stores the section's relocations in relocs. Their symbol indices are raw input indices,
      // and a negative or out-of-range one marks no symbol.
      if (!_qel_coff_read_internal_relocs(input, s, false, nullptr, true, relocs.data()))
        return false;
      for (const internal_reloc &r : relocs)
        if (r.symbol_index >= 0 && uint64_t(r.symbol_index) < count)
          needed[r.symbol_index] = true;
    }
    return true;
  }

  // Relocates and stores each section that takes part in the link. It must follow symbols(), which
  // fills the symbol and section arrays used for relocation.
  bool contents() {
    coff_linker_table *table = coff_link_table_of(link);
    const unsigned octets = qel_octets_per_byte_of(output, nullptr);
    for (asection *s = input->sections_first; s; s = s->next) {
      if (!s->has_link_input || (s->flags & SECTION_LINKER_MADE)) continue;
      if (!s->output_section || qel_is_abs_section(s->output_section)) continue;
      if (!(s->flags & SECTION_HAS_CONTENTS)) {
        // Relocations without contents have nothing to be applied to, so this is an error. Without
        // relocations, such a section has nothing to store.
        if (s->reloc_count) {
          _qel_report_error("%pB: relocs in section `%pA', but it has no contents", input, s);
          qel_set_error(QEL_E_NO_CONTENTS);
          return false;
        }
        continue;
      }
      if (s->reloc_count == 0 && s->size == 0) continue;
      heap_buffer buffer;
      coff_section_data *cs = coff_section_data_of(s);
      qel_byte *bytes;
      // Contents already held by the section are used directly and stay its property: buffer.p
      // remains null, so nothing is freed here.
      if (cs && cs->contents) {
        bytes = cs->contents;
      } else {
        if (!qel_read_whole_section(input, s, &buffer.p)) return false;
        bytes = buffer.p;
      }
      std::vector<internal_reloc> relocs(s->reloc_count);
      if (s->reloc_count) {
        if (!_qel_coff_read_internal_relocs(input, s, false, nullptr, true, relocs.data()))
          return false;
        report_discarded_references(s, relocs);
        if (!ib->relocate_section(output, link, input, s, bytes, relocs.data(),
                                  info->symbols.data(), info->sections.data()))
          return false;
        if (qel_link_relocatable(link)) keep_relocations(s, relocs);
      }
      bool stored;
      // Stabs sections with link-wide stab information go through their own writer. Others are
      // stored at their output offset, scaled from address units to octets.
      if (s->link_info_kind == LINK_INFO_STABS && table->stab_info)
        stored = _qel_emit_stab_section(output, static_cast<stab_link_info *>(table->stab_info),
                                        s, bytes);
      else
        stored = qel_section_store_contents(output, s->output_section, bytes,
                                            s->output_offset * octets, s->size);
      if (!stored) return false;
    }
    return true;
  }

  void report_discarded_references(asection *s, const std::vector<internal_reloc> &relocs) {
    // Without link entries there are no global symbols to look up. Indirect and warning entries
    // are followed to the symbol they stand for before its section is examined.
    if (!data->link_entries) return;
    for (const internal_reloc &r : relocs) {
      if (r.symbol_index < 0 || uint64_t(r.symbol_index) >= count) continue;
      qel_link_hash_entry *h = data->link_entries[r.symbol_index];
      while (h && (h->kind == LINK_HASH_INDIRECT || h->kind == LINK_HASH_WARNING))
        h = h->u.i.link;
      if (!h || (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK)) continue;
      asection *d = h->u.def.section;
      if (d && (d->flags & SECTION_EXCLUDED))
        link->callbacks->error_message(
            link, "%X`%s' referenced in section `%pA' of %pB: defined in discarded section `%pA' of %pB\n",
            h->root.string, s, input, d, d->owner);
    }
  }

  void keep_relocations(asection *s, std::vector<internal_reloc> &relocs) {
    asection *o = s->output_section;
    // An output section beyond the table has no relocations collected, and its count is left alone
    // too.
    if (o->target_index >= info->output_reloc_tables.size()) return;
    coff_output_relocs &table = info->output_reloc_tables[o->target_index];
    for (internal_reloc r : relocs) {
      r.address += o->vma + s->output_offset - s->vma;
      coff_linker_entry *waiting = nullptr;
      if (r.symbol_index >= 0 && uint64_t(r.symbol_index) < count) {
        auto *h = reinterpret_cast<coff_linker_entry *>(
            data->link_entries ? data->link_entries[r.symbol_index] : nullptr);
        if (h) {
          // A global symbol with no index yet is marked as waiting, and the relocation keeps its
          // entry with a placeholder of 0. One that has an index is settled at once.
          if (h->output_index >= 0) {
            r.symbol_index = h->output_index;
          } else {
            h->output_index = COFF_INDEX_WAITING;
            waiting = h;
            r.symbol_index = 0;
          }
        } else if (info->indices[r.symbol_index] >= 0) {
          // Reached by symbols without a link entry. A merged tag passes too, with the earlier
          // input's index; a symbol that was dropped is reported and its index set to 0.
          r.symbol_index = info->indices[r.symbol_index];
        } else {
          char buffer[9];
          const char *name =
              _qel_coff_internal_syment_name(input, &info->symbols[r.symbol_index], buffer);
          link->callbacks->on_unattached_reloc(link, name ? name : "", input, s,
                                               r.address - s->vma);
          r.symbol_index = 0;
        }
      }
      r.extern_flags = 0;
      // The two vectors run in parallel: waiting[k] is the entry relocs[k] depends on, or null if
      // its index is already settled. Pushing to one without the other would pair relocations with
      // the wrong symbols.
      table.relocs.push_back(r);
      table.waiting.push_back(waiting);
    }
    o->reloc_count += s->reloc_count;
  }
};

}  // namespace

// Links one input in a fixed order: symbols are loaded, directives applied, symbols numbered and
// written, then contents relocated. The first failing step ends it with false.
bool _qel_coff_link_input_qel(coff_final_link_info *info, qel *input) {
  input_link l{info, input, info->output, info->link, coff_backend(input),
               coff_backend(info->output), coff_data(input), 0};
  // line_numbers() uses a single entry size for reading and writing, so the two layouts must
  // agree.
  if (l.ib->line_number_size != l.ob->line_number_size)
    QEL_ASSERT_FAILED();
  if (!_qel_coff_get_external_symbols(input)) return false;
  // Set only after the external symbols are loaded, since external() and the loops over count read
  // from them.
  l.count = l.data->raw_symbol_count;
  if (!l.directives()) return false;
  if (!l.symbols()) return false;
  if (!l.contents()) return false;
  // Nothing after this point uses the input's raw symbols, so their buffers go unless inputs are
  // to stay in memory.
  if (!(info->link->flags & LINK_KEEP_INPUTS_IN_MEMORY)) _qel_coff_free_symbol_buffers(input);
  return true;
}
