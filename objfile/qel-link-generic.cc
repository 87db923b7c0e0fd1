// The output side of the generic linker: the final link of the formats
// that use it (output symbols, relocation arrays, every link order), the
// link orders themselves, common placement, symbols of excluded sections
// and the few link stubs of targets that cannot link.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

namespace {

// A symbol carrying any of these bits is looked up in the link table during the final link, even
// when its section is not undefined, common or indirect. The non-generic path of
// _qel_default_indirect_link_order uses the same mask.
constexpr flagword LINKED_SYMBOL_FLAGS = 0x3882;

// Growth state of the output's symbol array. The array and its count live in the output file; room
// is the allocated capacity in entries, zero until the first append.
struct output_symbols {
  qel *output;
  bool keeps;  // the output format holds symbols
  uint32_t room = 0;
};

// When the format holds no symbols this succeeds without storing anything, so callers need no
// separate case. Otherwise it appends at symbol_count and doubles the array when it runs short.
bool append_symbol(output_symbols &out, asymbol *symbol) {
  if (!out.keeps) return true;
  qel *o = out.output;
  // The test keeps one slot spare: with room for 124 entries, the append made at count 123 already
  // moves to an array of 248.
  if (o->symbol_count + 1 >= out.room) {
    // The output's arena holds the array, so that closing the file frees it.
    uint32_t room = out.room ? out.room * 2 : 124;
    auto *array = static_cast<asymbol **>(
        qel_arena_alloc(o, room * sizeof(asymbol *)));
    if (!array) return false;
    // On the first append output_symbols is still null, so there is nothing to copy. Later the old
    // array stays in the arena until the file is closed.
    if (o->symbol_count)
      memcpy(array, o->output_symbols, o->symbol_count * sizeof(asymbol *));
    o->output_symbols = array;
    out.room = room;
  }
  o->output_symbols[o->symbol_count++] = symbol;
  return true;
}

// SYMBOL_ALWAYS_OUTPUT overrides every strip mode. Mode 3 drops all other symbols, and mode 2
// drops those whose names are missing from keep_list, which means all of them when there is no
// list.
bool stripped_by_mode(qel_link_info *link, const asymbol *symbol) {
  if (symbol->flags & SYMBOL_ALWAYS_OUTPUT) return false;
  unsigned int strip = qel_link_strip(link);
  if (strip == 3) return true;
  if (strip == 2)
    return !link->keep_list ||
           !qel_hash_find(link->keep_list, symbol->name, false, false);
  return false;
}

// Compares by identity along the output's section list. An input section can still point at an
// output section that has been taken off this list, so a non-null output_section is not proof that
// it will be written.
bool section_in_output(qel *output, const asection *s) {
  for (asection *o = output->sections_first; o; o = o->next)
    if (o == s) return true;
  return false;
}

// Prefers the entry already recorded in user_data. Without one, constructor symbols have no entry,
// undefined references go through the wrapped lookup, and other symbols are looked up under their
// own name. The result may be null.
qel_link_hash_entry *entry_of_symbol(qel_link_info *link, qel *input,
                                     asymbol *symbol) {
  if (symbol->user_data.p)
    return static_cast<qel_link_hash_entry *>(symbol->user_data.p);
  if (symbol->flags & SYMBOL_CTOR) return nullptr;
  if (qel_is_und_section(symbol->section))
    return qel_link_symbol_lookup_wrapped(input, link, symbol->name, false,
                                          false, true);
  return qel_link_symbol_lookup(link->hash, symbol->name, false, false, true);
}

// Step 2 of the final link for one input symbol: true when it is written.
bool output_decision(qel_link_info *link, qel *output, qel *input,
                     asymbol *symbol) {
  if (stripped_by_mode(link, symbol)) return false;
  // Symbols of a section whose output section has left the output's list are dropped with it.
  // Absolute and standard sections are exempted, because they are not members of that list.
  if (!qel_is_abs_section(symbol->section) && symbol->section->output_section &&
      !qel_is_standard_section(symbol->section->output_section) &&
      !section_in_output(output, symbol->section->output_section))
    return false;
  flagword f = symbol->flags;
  // A global is written here only if it is flagged to stay in place and this input owns it; the
  // slot may by now hold another file's symbol. A global refused here keeps its entry's written
  // mark clear, which leaves it to the later walk by write_table_entry.
  if (f & (SYMBOL_GLOBAL | SYMBOL_WEAK | SYMBOL_UNIQUE_GLOBAL))
    return (f & SYMBOL_OUTPUT_IN_PLACE) && symbol->owner == input;
  if (f & SYMBOL_ALWAYS_OUTPUT) return true;
  if (qel_is_ind_section(symbol->section)) return false;
  if (f & SYMBOL_DEBUG) return qel_link_strip(link) == 0;
  if (qel_is_und_section(symbol->section) ||
      (symbol->section->flags & SECTION_COMMON))
    return false;
  if (f & SYMBOL_LOCAL) {
    if (f & SYMBOL_WARNING) return false;
    // Mode 3 discards every local, mode 2 discards local labels, and mode 1 keeps all. In other
    // modes a local is lost only if the link is not relocatable, its section is mergeable and it
    // is a local label.
    switch (qel_link_discard(link)) {
      case 3:
        return false;
      case 2:
        return !qel_symbol_is_local_label(input, symbol);
      case 1:
        return true;
      default:
        return qel_link_relocatable(link) ||
               !(symbol->section->flags & SECTION_MERGEABLE) ||
               !qel_symbol_is_local_label(input, symbol);
    }
  }
  if (f & SYMBOL_CTOR) return qel_link_strip(link) != 3;
  // A symbol with no flags is dropped quietly; any other combination that gets this far is
  // unexpected and trips the assertion.
  if (f == 0) return false;
  QEL_ASSERT(false);
  return false;
}

// Brings an input symbol into line with what the link decided about its name. It must run before
// output_decision, which tests the flags and section set here.
void resolve_input_symbol(qel_link_info *link, qel *output, qel *input,
                          asymbol **slot, qel_link_hash_entry *h) {
  asymbol *symbol = *slot;
  auto *g = reinterpret_cast<qel_generic_link_hash_entry *>(h);
  // With equal targets the slot is redirected to the entry's own symbol, so files naming the same
  // global share one object and the changes below reach all of them. With different targets the
  // input's own symbol is updated instead. The cast requires a table built from generic entries.
  if (input->target == output->target && g->symbol) {
    symbol = g->symbol;
    *slot = symbol;
  }
  switch (h->kind) {
    case LINK_HASH_UNDEFINED:
      break;
    case LINK_HASH_UNDEFWEAK:
      symbol->flags |= SYMBOL_WEAK;
      break;
    case LINK_HASH_INDIRECT:
      // An indirect entry takes its section and value from the entry it links to, which has to be
      // a definition because u.def is read next. The symbol is then treated as a strong global.
      h = h->u.i.link;
      [[fallthrough]];
    case LINK_HASH_DEFINED:
      symbol->flags |= SYMBOL_GLOBAL;
      symbol->flags &= ~(SYMBOL_CTOR | SYMBOL_WEAK);
      symbol->section = h->u.def.section;
      symbol->value = h->u.def.value;
      break;
    case LINK_HASH_DEFWEAK:
      symbol->flags &= ~SYMBOL_CTOR;
      symbol->flags |= SYMBOL_WEAK;
      symbol->section = h->u.def.section;
      symbol->value = h->u.def.value;
      break;
    case LINK_HASH_COMMON:
      // For a common symbol the value field carries the size, not an address.
      symbol->value = h->u.c.size;
      symbol->flags |= SYMBOL_GLOBAL;
      if (!(symbol->section->flags & SECTION_COMMON) &&
          !qel_is_und_section(symbol->section))
        QEL_ASSERT(false);
      symbol->section = QEL_COM_SECTION;
      break;
    default:
      QEL_INTERNAL_ERROR();
  }
}

// Passed through the table walk as its untyped argument. Since the walk's result is not used,
// failed is how an error gets back to _qel_generic_finish_link.
struct walk_state {
  qel_link_info *link;
  output_symbols *out;
  bool failed;
};

// Called for each table entry after the input files are done, to emit globals that no input wrote
// in place. Returning false stops the walk.
bool write_table_entry(qel_link_hash_entry *h, void *data) {
  auto *w = static_cast<walk_state *>(data);
  auto *g = reinterpret_cast<qel_generic_link_hash_entry *>(h);
  // Entries already written from an input are skipped, so a global does not appear twice in the
  // output.
  if (g->written) return true;
  g->written = true;
  unsigned int strip = qel_link_strip(w->link);
  if (strip == 3) return true;
  if (strip == 2 && (!w->link->keep_list ||
                     !qel_hash_find(w->link->keep_list, h->root.string,
                                    false, false)))
    return true;
  qel *output = w->out->output;
  // An entry without a symbol, such as one for a name no input symbol was attached to, gets a
  // fresh one from the output's target. Its section is then filled in from the entry.
  asymbol *symbol = g->symbol;
  if (!symbol) {
    symbol = output->target->new_symbol(output);
    if (!symbol) {
      w->failed = true;
      return false;
    }
    symbol->name = h->root.string;
    symbol->flags = 0;
  }
  set_symbol_from_hash(output, symbol, h);
  symbol->flags |= SYMBOL_GLOBAL;
  if (!append_symbol(*w->out, symbol)) {
    w->failed = true;
    return false;
  }
  return true;
}

}  // namespace

// Copies an entry's final state into a symbol. Unlike resolve_input_symbol, it also accepts new
// and warning entries and maps values in merged sections.
void set_symbol_from_hash(qel *output, asymbol *symbol,
                          qel_link_hash_entry *h) {
  switch (h->kind) {
    case LINK_HASH_NEW:
      // An entry that is still new describes nothing the link defined. A symbol without a section
      // becomes an absolute constructor symbol of value zero; one with a section must already be a
      // constructor.
      if (!symbol->section) {
        symbol->flags |= SYMBOL_CTOR;
        symbol->section = QEL_ABS_SECTION;
        symbol->value = 0;
      } else {
        QEL_ASSERT(symbol->flags & SYMBOL_CTOR);
      }
      break;
    case LINK_HASH_UNDEFWEAK:
      symbol->flags |= SYMBOL_WEAK;
      [[fallthrough]];
    case LINK_HASH_UNDEFINED:
      symbol->section = QEL_UND_SECTION;
      symbol->value = 0;
      break;
    case LINK_HASH_DEFINED:
    case LINK_HASH_DEFWEAK: {
      symbol->flags |= h->kind == LINK_HASH_DEFINED ? SYMBOL_GLOBAL
                                                     : SYMBOL_WEAK;
      asection *section = h->u.def.section;
      qel_vma value = h->u.def.value;
      // Merging moves data, so the offset is translated and the hook may also replace the section.
      // The flag records this, so that _qel_default_indirect_link_order does not translate the
      // same value again.
      if (section->link_info_kind == LINK_INFO_MERGED) {
        value = _qel_merged_offset_via_hook(output, &section, value);
        symbol->flags |= SYMBOL_MERGE_ADJUSTED;
      }
      symbol->section = section;
      symbol->value = value;
      break;
    }
    case LINK_HASH_COMMON:
      symbol->value = h->u.c.size;
      if (symbol->section && !qel_is_com_section(symbol->section) &&
          !qel_is_und_section(symbol->section))
        QEL_ASSERT(false);
      symbol->section = QEL_COM_SECTION;
      break;
    case LINK_HASH_INDIRECT:
    case LINK_HASH_WARNING:
      break;
    default:
      QEL_INTERNAL_ERROR();
  }
}

// Runs in a fixed order: input symbols, remaining table entries, relocation arrays for a
// relocatable link, then the link orders. The orders come last because relocations depend on the
// written marks and need arrays that are already allocated. A failure at any step ends the link
// with false.
bool _qel_generic_finish_link(qel *output, qel_link_info *link) {
  output->output_symbols = nullptr;
  output->symbol_count = 0;
  for (asection *o = output->sections_first; o; o = o->next)
    for (qel_link_order *p = o->link_order_head; p; p = p->next)
      if (p->kind == LINK_ORDER_INDIRECT) p->u.indirect.section->linker_mark = 1;

  output_symbols out{output,
                     (output->target->allowed_file_flags & FILE_HAS_SYMBOLS) != 0};
  for (qel *input = link->input_files; input;
       input = static_cast<qel *>(input->link_next)) {
    if (!qel_link_load_symbols(input)) return false;
    // Adds one source-file symbol per input, placed at the first of its sections that lands in the
    // chosen output section; the break prevents a second one.
    if (link->file_symbol_section) {
      for (asection *s = input->sections_first; s; s = s->next) {
        if (s->output_section != link->file_symbol_section) continue;
        asymbol *file_symbol = input->target->new_symbol(input);
        if (!file_symbol) return false;
        file_symbol->name = input->filename;
        file_symbol->flags = SYMBOL_LOCAL | SYMBOL_SOURCE_FILE;
        file_symbol->section = s;
        file_symbol->value = 0;
        if (!append_symbol(out, file_symbol)) return false;
        break;
      }
    }
    for (uint32_t i = 0; i < input->symbol_count; i++) {
      asymbol **slot = &input->output_symbols[i];
      asymbol *symbol = *slot;
      qel_link_hash_entry *h = nullptr;
      // Other symbols, typically plain locals, skip the lookup and keep the section and value
      // their file gave them.
      if ((symbol->flags & LINKED_SYMBOL_FLAGS) ||
          qel_is_und_section(symbol->section) ||
          (symbol->section->flags & SECTION_COMMON) ||
          qel_is_ind_section(symbol->section)) {
        h = entry_of_symbol(link, input, symbol);
        if (h) {
          resolve_input_symbol(link, output, input, slot, h);
          symbol = *slot;
        }
      }
      if (output_decision(link, output, input, symbol)) {
        if (!append_symbol(out, symbol)) return false;
        // Tells the table walk to leave this entry alone, and lets _qel_generic_reloc_link_order
        // attach relocations to it.
        if (h) reinterpret_cast<qel_generic_link_hash_entry *>(h)->written = true;
      }
    }
  }
  walk_state w{link, &out, false};
  qel_link_symbols_walk(link->hash, write_table_entry, &w);
  if (w.failed) return false;
  if (out.keeps) {
    // Ends the array with a null pointer that is not counted: after 5 symbols, slot 5 holds null
    // and symbol_count returns to 5.
    if (!append_symbol(out, nullptr)) return false;
    output->symbol_count--;
  }

  // Sizes each output section's relocation array before anything is stored in it. A relocation
  // order counts as one, and an indirect order adds the relocations of its input section.
  if (qel_link_relocatable(link)) {
    for (asection *o = output->sections_first; o; o = o->next) {
      uint32_t count = 0;
      for (qel_link_order *p = o->link_order_head; p; p = p->next) {
        if (p->kind == LINK_ORDER_SECTION_RELOC ||
            p->kind == LINK_ORDER_SYMBOL_RELOC) {
          count++;
        } else if (p->kind == LINK_ORDER_INDIRECT) {
          asection *in = p->u.indirect.section;
          qel *file = in->owner;
          if (!qel_link_load_symbols(file)) return false;
          long room = qel_reloc_table_bytes(file, in);
          if (room < 0) return false;
          // The relocations are read here just to be counted, and the vector is then dropped. The
          // extra element keeps the buffer non-empty when the reported room is zero.
          std::vector<arelent *> relocs(room / sizeof(arelent *) + 1);
          long n = qel_read_section_relocs(file, in, relocs.data(),
                                           file->output_symbols);
          if (n < 0) return false;
          QEL_ASSERT(uint32_t(n) == in->reloc_count);
          count += uint32_t(n);
        }
      }
      // Without relocations no array is allocated, and the order functions test output_relocations
      // to detect that.
      if (count == 0) continue;
      o->output_relocations = static_cast<arelent **>(
          qel_arena_alloc(output, count * sizeof(arelent *)));
      if (!o->output_relocations) return false;
      // From here on reloc_count is the next free index, not the total. With room for 3, it climbs
      // from 0 to 3 as the orders append.
      o->reloc_count = 0;
      o->flags |= SECTION_HAS_RELOCS;
    }
  }

  for (asection *o = output->sections_first; o; o = o->next)
    for (qel_link_order *p = o->link_order_head; p; p = p->next) {
      bool ok;
      // Passing true to the indirect case says that the input symbols are already resolved, so it
      // does not repeat that work.
      if (p->kind == LINK_ORDER_SECTION_RELOC ||
          p->kind == LINK_ORDER_SYMBOL_RELOC)
        ok = _qel_generic_reloc_link_order(output, link, o, p);
      else if (p->kind == LINK_ORDER_INDIRECT)
        ok = _qel_default_indirect_link_order(output, link, o, p, true);
      else
        ok = _qel_default_link_order(output, link, o, p);
      if (!ok) return false;
    }
  return true;
}

// Turns one relocation requested by the linker itself into an output relocation. It needs a
// relocatable link and the array sized by _qel_generic_finish_link; anything else is an internal
// error.
bool _qel_generic_reloc_link_order(qel *output, qel_link_info *link,
                                   asection *o, qel_link_order *order) {
  if (!qel_link_relocatable(link) || !o->output_relocations)
    QEL_INTERNAL_ERROR();
  auto *r = static_cast<arelent *>(qel_arena_alloc(output, sizeof(arelent)));
  if (!r) return false;
  qel_link_order_reloc *p = order->u.reloc.p;
  r->address = order->offset;
  r->howto = qel_howto_for_code(output, p->code);
  if (!r->howto) {
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  const char *name;
  if (order->kind == LINK_ORDER_SECTION_RELOC) {
    // A relocation holds the address of a symbol pointer, not the symbol, so the section's own
    // section_symbol field has to outlive it.
    r->symbol = &p->target.section->section_symbol;
    name = p->target.section->name;
  } else {
    name = p->target.name;
    auto *h = reinterpret_cast<qel_generic_link_hash_entry *>(
        qel_link_symbol_lookup_wrapped(output, link, name, false, false,
                                       true));
    // A relocation may only name a symbol that has been marked as written. Otherwise the callback
    // reports the name and the order fails.
    if (!h || !h->written) {
      link->callbacks->on_unattached_reloc(link, name, nullptr, nullptr, 0);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    r->symbol = &h->symbol;
  }
  // Such relocation types keep the addend in the section's bytes. It is encoded into a zeroed
  // field, stored at the order's offset, and the record's addend becomes zero so that it is not
  // applied twice. Other types carry the addend in the record and leave the contents untouched.
  if (r->howto->partial_inplace) {
    qel_size_type size = r->howto->size;
    auto *buffer = static_cast<qel_byte *>(qel_heap_alloc_zeroed(size ? size : 1));
    if (!buffer) return false;
    qel_reloc_status_type status =
        _qel_relocate_contents(r->howto, output, p->addend, buffer);
    // An overflow is reported through the callback but does not fail the order by itself; the
    // field is still stored.
    if (status == RELOC_STATUS_OVERFLOW)
      link->callbacks->on_reloc_overflow(link, nullptr, name, r->howto->name,
                                         p->addend, nullptr, nullptr, 0);
    else if (status != RELOC_STATUS_OK)
      QEL_INTERNAL_ERROR();
    // Order offsets count target bytes while the store takes octets: offset 16 with two octets per
    // byte is written at 32.
    bool ok = qel_section_store_contents(
        output, o, buffer,
        file_ptr(order->offset * qel_octets_per_byte_of(output, o)), size);
    free(buffer);
    if (!ok) return false;
    r->addend = 0;
  } else {
    r->addend = p->addend;
  }
  o->output_relocations[o->reloc_count++] = r;
  return true;
}

// Copies one input section, relocated, to its place in the output. The assertions require that the
// order and the section agree on output section, offset and size.
bool _qel_default_indirect_link_order(qel *output, qel_link_info *link,
                                      asection *o, qel_link_order *order,
                                      bool generic) {
  QEL_ASSERT(o->flags & SECTION_HAS_CONTENTS);
  asection *in = order->u.indirect.section;
  if (in->size == 0) return true;
  QEL_ASSERT(in->output_section == o);
  QEL_ASSERT(in->output_offset == order->offset);
  QEL_ASSERT(in->size == order->size);
  qel *file = in->owner;
  // The input has relocations to pass on, but the output section has no array to take them. The
  // link is refused rather than losing them.
  if (qel_link_relocatable(link) && in->reloc_count > 0 &&
      !o->output_relocations) {
    _qel_report_error("%pB: attempt to do relocatable link with %s input and %s "
                      "output",
                      file, file->target->name, output->target->name);
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  // Callers outside the generic final link have not resolved this file's symbols, so that happens
  // here, before the contents are relocated against them.
  if (!generic) {
    if (!qel_link_load_symbols(file)) return false;
    for (uint32_t i = 0; i < file->symbol_count; i++) {
      asymbol *symbol = file->output_symbols[i];
      qel_link_hash_entry *h = entry_of_symbol(link, file, symbol);
      if (h && (symbol->user_data.p || (symbol->flags & LINKED_SYMBOL_FLAGS) ||
                qel_is_und_section(symbol->section))) {
        // Symbols with a table entry take the link's result. The branch below handles those
        // without one that sit in merged sections, leaving out section symbols and values that
        // were already translated.
        set_symbol_from_hash(output, symbol, h);
      } else if (symbol->section->link_info_kind == LINK_INFO_MERGED &&
                 !(symbol->flags &
                   (SYMBOL_FOR_SECTION | SYMBOL_MERGE_ADJUSTED))) {
        asection *section = symbol->section;
        symbol->value =
            _qel_merged_offset_via_hook(output, &section, symbol->value);
        symbol->section = section;
        symbol->flags |= SYMBOL_MERGE_ADJUSTED;
      }
    }
  }
  // A merged section's bytes are its group's merged contents, never the
  // copy it was read from (whose size differs from the merged size).
  if (in->link_info_kind == LINK_INFO_MERGED)
    return _qel_write_merged_via_hook(output, in);
  qel_byte *contents = nullptr;
  bool temporary = false;
  // A group section not made by the linker takes its bytes from the output section itself. If
  // output has not begun, a zero-length store is made first, because o->contents must be present
  // right after it.
  if ((o->flags & SECTION_IS_GROUP) && !(o->flags & SECTION_LINKER_MADE)) {
    if (!output->state.output_begun &&
        !qel_section_store_contents(output, o, "", 0, 0))
      return false;
    QEL_ASSERT(o->contents != nullptr && in->output_offset == 0);
    contents = o->contents;
  } else {
    if (!qel_link_load_symbols(file)) return false;
    // The contents come back with the input's own size; a section that
    // claims more would be copied from past their end.
    if (in->size > qel_section_limit(file, in)) {
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    // The returned buffer belongs to this function and is freed after the store, whereas the
    // group's contents above belong to the output section and must not be.
    contents = qel_relocated_section_contents(
        output, link, order, nullptr, qel_link_relocatable(link),
        file->output_symbols);
    if (!contents) return false;
    temporary = true;
  }
  bool ok = qel_section_store_contents(
      output, o, contents,
      file_ptr(in->output_offset * qel_octets_per_byte_of(output, o)),
      in->size);
  if (temporary) free(contents);
  return ok;
}

// Handles indirect orders by delegation and data orders by writing a repeated fill pattern.
// Relocation orders must not come here; they end in an internal error.
bool _qel_default_link_order(qel *output, qel_link_info *link, asection *o,
                             qel_link_order *order) {
  if (order->kind == LINK_ORDER_INDIRECT)
    return _qel_default_indirect_link_order(output, link, o, order, false);
  if (order->kind != LINK_ORDER_DATA) QEL_INTERNAL_ERROR();
  QEL_ASSERT(o->flags & SECTION_HAS_CONTENTS);
  qel_size_type size = order->size;
  if (size == 0) return true;
  const qel_byte *fill = order->u.data.contents;
  qel_size_type fill_size = order->u.data.size;
  qel_byte *made_fill = nullptr;
  // An empty pattern asks for default padding: the architecture's own fill, which is told the byte
  // order and whether this is code, or zeros if it supplies none. The result covers the whole
  // size, so no repetition follows.
  if (fill_size == 0) {
    const qel_arch_info *arch = output->arch_info;
    made_fill = arch && arch->make_fill
                    ? static_cast<qel_byte *>(arch->make_fill(
                          size, (link->flags & LINK_BIG_ENDIAN_OUTPUT) != 0,
                          (o->flags & SECTION_CODE) != 0))
                    : static_cast<qel_byte *>(qel_heap_alloc_zeroed(size));
    if (!made_fill) return false;
    fill = made_fill;
    fill_size = size;
  }
  qel_byte *buffer = nullptr;
  const qel_byte *bytes = fill;
  // A pattern at least as long as the order is used directly, and just its first size bytes are
  // stored.
  if (fill_size < size) {
    buffer = static_cast<qel_byte *>(qel_heap_alloc(size));
    if (!buffer) {
      free(made_fill);
      return false;
    }
    if (fill_size == 1) {
      memset(buffer, fill[0], size);
    } else {
      // The last copy is cut to fit: a 4-byte pattern over 10 bytes is copied as 4, 4 and 2.
      for (qel_size_type at = 0; at < size; at += fill_size)
        memcpy(buffer + at, fill,
               size - at < fill_size ? size - at : fill_size);
    }
    bytes = buffer;
  }
  bool ok = qel_section_store_contents(
      output, o, bytes,
      file_ptr(order->offset * qel_octets_per_byte_of(output, o)), size);
  // Both pointers are null unless this call allocated them, and free accepts null. The pattern
  // held by the order is not released.
  free(buffer);
  free(made_fill);
  return ok;
}

// Adds a zeroed order at the end of the section's list, using the tail pointer to avoid a walk.
// The file's arena owns it, and the caller still has to fill in its kind, offset and size. Returns
// null if memory runs out.
qel_link_order *qel_append_link_order(qel *file, asection *section) {
  auto *order = static_cast<qel_link_order *>(
      qel_arena_alloc_zeroed(file, sizeof(qel_link_order)));
  if (!order) return nullptr;
  if (section->link_order_tail)
    section->link_order_tail->next = order;
  else
    section->link_order_head = order;
  section->link_order_tail = order;
  return order;
}

// Counts orders that each produce one relocation. Relocations carried by the input sections of
// indirect orders are not included.
unsigned int qel_count_reloc_link_orders(qel_link_order *first) {
  unsigned int count = 0;
  for (qel_link_order *p = first; p; p = p->next)
    if (p->kind == LINK_ORDER_SECTION_RELOC ||
        p->kind == LINK_ORDER_SYMBOL_RELOC)
      count++;
  return count;
}

// Alignment is a power of two exponent and is raised, not lowered. With a section at 2 and its
// output section at 3, asking for 4 sets both to 4; an output section already at 5 stays there.
// Powers above 62 are refused unless the section already has that much.
bool qel_link_raise_section_alignment(asection *section, unsigned int power) {
  if (section->alignment_power >= power) return true;
  if (power > 62) return false;
  section->alignment_power = power;
  if (section->output_section &&
      section->output_section->alignment_power < power)
    section->output_section->alignment_power = power;
  return true;
}

// Rehomes symbols defined in output sections that are both flagged as excluded and gone from the
// output's list, so that they do not refer to a section that will not be written.
void _qel_move_symbols_off_excluded_sections(qel_link_info *link) {
  qel *output = link->output_file;
  struct state {
    qel_link_info *link;
    qel *output;
  } s{link, output};
  qel_link_symbols_walk(
      link->hash,
      [](qel_link_hash_entry *h, void *data) {
        auto *st = static_cast<state *>(data);
        if (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK)
          return true;
        asection *out = h->u.def.section->output_section;
        if (!out || !(out->flags & SECTION_EXCLUDED) ||
            section_in_output(st->output, out))
          return true;
        // The final address is kept while the section changes. Value 8 at output offset 0x20 in a
        // section at 0x1000 gives 0x1028; if the kept section starts at 0x800, the new value is
        // 0x828.
        qel_vma address =
            h->u.def.value + h->u.def.section->output_offset + out->vma;
        asection *kept = st->link->callbacks->nearby_section(
            st->link, st->output, out, address);
        // With no nearby section to use, the symbol stays as it was.
        if (!kept) return true;
        h->u.def.section = kept;
        h->u.def.value = address - kept->vma;
        return true;
      },
      &s);
}

// Turns a common symbol into a definition at the end of its section. For a section of size 10,
// power 3, one octet per byte and a symbol of size 4, the size is rounded up to 16, the symbol
// gets value 16 and the section grows to 20.
bool _qel_generic_place_common_symbol(qel *output, qel_link_info *,
                                      qel_link_hash_entry *h) {
  QEL_ASSERT(h->kind == LINK_HASH_COMMON);
  if (h->kind != LINK_HASH_COMMON) return true;
  unsigned int power = h->u.c.p->alignment_power;
  asection *section = h->u.c.p->section;
  qel_size_type alignment =
      power == 0 ? 1
                 : qel_size_type(qel_octets_per_byte_of(output, section))
                       << power;
  // The rounding mask below works only for powers of two, so the octets per byte must be one as
  // well.
  QEL_ASSERT((alignment & (alignment - 1)) == 0);
  // The size, like the section and power above, is read before u.def is filled in, because both
  // views share the entry's union.
  qel_size_type size = h->u.c.size;
  section->size = (section->size + alignment - 1) & ~(alignment - 1);
  if (section->alignment_power < power) section->alignment_power = power;
  h->kind = LINK_HASH_DEFINED;
  h->u.def.section = section;
  h->u.def.value = section->size;
  section->size += size;
  // The section now takes up memory but has no bytes in the file, and it no longer counts as
  // common.
  section->flags |= SECTION_ALLOCATED;
  section->flags &= ~(SECTION_COMMON | SECTION_HAS_CONTENTS);
  return true;
}

bool _qel_generic_may_split_section(qel *, asection *) { return false; }
bool _qel_generic_check_link_relocs(qel *, qel_link_info *) { return true; }
// Dispatches to the file's target; a target with nothing to check can use the function above,
// which accepts everything.
bool qel_target_check_link_relocs(qel *file, qel_link_info *link) {
  return file->target->check_link_relocs(file, link);
}

int _qel_nolink_headers_size(qel *, qel_link_info *) { return 0; }
// Fails with an invalid-operation error. _qel_default_indirect_link_order treats the null result
// as failure, so an attempt to link through such a target stops there.
qel_byte *_qel_nolink_relocated_contents(qel *, qel_link_info *,
                                         qel_link_order *, qel_byte *, bool,
                                         asymbol **) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}
// This stub and the next do nothing and set no error, so calling them leaves the link state
// unchanged.
void _qel_nolink_add_symbols_only(asection *, qel_link_info *) {}
void _qel_nolink_copy_link_symbol_type(qel *, qel_link_hash_entry *,
                                       qel_link_hash_entry *) {}
