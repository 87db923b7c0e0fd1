// The DWARF 2-5 reader's entry points: nearest-line and symbol-line
// lookups over the unit trie and the units read so far, the function-name
// fallback to the symbol table, the inlined-caller step, the symbol load
// bias and the release of the state.
#include <cstring>
#include <unordered_map>

#include "objfile/debug/dwarf2-internal.h"
#include "objfile/elf/elf-internal.h"

namespace qel_dwarf {
// These repeat definitions from dwarf2-load.cc. A parameter list changed there must be changed
// here as well, or the link fails.
bool load_debug_state(qel *file, const debug_section_name_pair *names,
                      asymbol **symbols, void **slot, bool place);
void restore_section_addresses(dwarf2_debug *state);
bool adopt_alt_file(dwarf2_debug *state, const char *path);
void release_state(dwarf2_debug *state);

namespace {

// While lookup addresses are in force, the vma of a section without an output section is its
// lookup address. Call this between load_debug_state and restore_section_addresses to get values
// that agree with the unit ranges.
qel_vma section_base(const asection *s) {
  return s->output_section ? s->output_section->vma + s->output_offset
                           : s->vma;
}

// The defaults are also the "not found" answer: the entry point copies these fields out whether or
// not a lookup succeeded.
struct lookup_answer {
  const char *file_name = nullptr;
  unsigned int line = 0;
  unsigned int discriminator = 0;
  function_entry *function = nullptr;
};

// Works on locals so that a unit which fails after writing some results cannot spoil the answer.
bool ask_unit_nearest(comp_unit *unit, qel_vma address, lookup_answer &a) {
  const char *file_name = nullptr;
  unsigned int line = 0, discriminator = 0;
  function_entry *function = nullptr;
  if (!unit_find_nearest_line(unit, address, &file_name, &function, &line,
                              &discriminator))
    return false;
  a.file_name = file_name;
  a.line = line;
  a.discriminator = discriminator;
  a.function = function;
  return true;
}

// Goes from cheap to costly: units the trie lists for the address, then units known to have no
// ranges, then units not read yet. The first hit ends the search.
bool nearest_line(dwarf2_debug *state, qel_vma address, lookup_answer &a) {
  debug_file_part &part = state->main;
  if (const std::vector<trie_entry> *leaf = trie_leaf_for(part, address)) {
    // One unit can own several ranges in a leaf; the mark makes sure it is asked only once per
    // lookup.
    for (const trie_entry &e : *leaf) e.unit->visited = false;
    // Copy: asking a unit may add ranges to this very leaf.
    std::vector<trie_entry> entries = *leaf;
    // Ranges exclude their end: 0x100 to 0x120 covers 0x11f but not 0x120.
    for (const trie_entry &e : entries)
      if (e.low <= address && address < e.high && !e.unit->visited) {
        e.unit->visited = true;
        if (ask_unit_nearest(e.unit, address, a)) return true;
      }
  }
  auto &pending = part.units_without_ranges;
  for (size_t i = 0; i < pending.size();) {
    comp_unit *unit = pending[i];
    // A unit that has gained ranges since it was listed no longer belongs here. After the erase
    // the next unit sits at index i, so i is not advanced.
    if (!unit->ranges.empty()) {
      pending.erase(pending.begin() + i);
      continue;
    }
    if (ask_unit_nearest(unit, address, a)) return true;
    i++;
  }
  // Reads further units only until one answers; the rest wait for a later lookup.
  while (comp_unit *unit = stash_comp_unit(state, &part))
    if (unit_may_hold_address(unit, address) &&
        ask_unit_nearest(unit, address, a))
      return true;
  return false;
}

// Finds the declaration line of a symbol. In index_state, 0 means scanning the units, 1 using the
// name indexes, and 2 that building them failed, after which scanning is used for good.
bool symbol_line(dwarf2_debug *state, asymbol *symbol, qel_vma address,
                 lookup_answer &a) {
  bool is_function = symbol->flags & SYMBOL_FUNCTION;
  // The count is compared before it is raised, so the first 100 lookups scan and the 101st
  // switches to the indexes.
  if (state->index_state == 0 && state->symbol_lookups++ >= 100)
    state->index_state = 1;
  if (state->index_state == 1) {
    // Repeated on each lookup in state 1, since more units may have been read in the meantime.
    if (!update_name_indexes(state)) state->index_state = 2;
  }
  // A symbol without a name cannot be looked up in an index, so it goes through the scan even in
  // state 1.
  if (state->index_state == 1 && symbol->name) {
    if (is_function) {
      auto it = state->function_index.find(symbol->name);
      // The narrowest range holding the address wins. At 0x150, a function covering 0x140 to 0x160
      // beats one of the same name covering 0x100 to 0x200; on a tie the first stays.
      const function_entry *best = nullptr;
      qel_vma best_length = 0;
      if (it != state->function_index.end())
        for (const function_entry *f : it->second)
          for (const pc_range &r : f->ranges.ranges)
            if (r.low <= address && address < r.high &&
                (!best || r.high - r.low < best_length)) {
              best = f;
              best_length = r.high - r.low;
            }
      if (best) {
        a.file_name = best->decl_file;
        a.line = best->decl_line;
        return true;
      }
    } else {
      auto it = state->variable_index.find(symbol->name);
      if (it != state->variable_index.end())
        for (const variable_entry *v : it->second)
          if (v->address == address) {
            a.file_name = v->file;
            a.line = v->line;
            return true;
          }
    }
  } else {
    auto &units = state->main.units;
    for (size_t i = units.size(); i-- > 0;) {
      comp_unit *unit = units[i].get();
      // Only functions are filtered by address, because unit ranges describe code and say nothing
      // about where variables live.
      if (is_function && !unit_may_hold_address(unit, address)) continue;
      if (unit_find_symbol_line(unit, symbol, address, &a.file_name, &a.line))
        return true;
    }
  }
  // Reached in both modes when the units read so far have no answer.
  while (comp_unit *unit = stash_comp_unit(state, &state->main))
    if ((!is_function || unit_may_hold_address(unit, address)) &&
        unit_find_symbol_line(unit, symbol, address, &a.file_name, &a.line))
      return true;
  return false;
}

// The section of the separate debug file standing for `section`.
asection *debug_twin(qel *file, qel *debug_file, asection *section) {
  // Pairs sections by position, as the address assignment does. A different name at the same
  // position, or reaching the debug-info sections first, means there is no counterpart.
  asection *d = debug_file->sections_first;
  for (asection *s = file->sections_first; s && d; s = s->next, d = d->next) {
    if (d->flags & SECTION_DEBUG_INFO) break;
    if (s == section) return strcmp(s->name, d->name) == 0 ? d : nullptr;
  }
  return nullptr;
}

}  // namespace
}  // namespace qel_dwarf

using namespace qel_dwarf;

// Answers either for a symbol or for a section and offset, never both. Returns 1 when the debug
// data answered, 2 when only the symbol table did, and 0 for neither. Each return after a
// successful load must first restore the section addresses.
int _qel_dwarf2_lookup_line_with_alt(
    qel *file, const char *alt_filename, asymbol **symbols, asymbol *symbol,
    asection *section, qel_vma offset, const char **file_name,
    const char **function_name, unsigned int *line,
    unsigned int *discriminator, const debug_section_name_pair *names,
    void **slot) {
  *file_name = nullptr;
  if (function_name) *function_name = nullptr;
  *line = 0;
  if (discriminator) *discriminator = 0;
  QEL_ASSERT(!symbol || (!section && !offset && !function_name));
  QEL_ASSERT(symbol || (section && function_name));
  // Executables and dynamic objects already have distinct section addresses; other files need
  // lookup addresses.
  bool place = !(file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT));
  if (!load_debug_state(file, names, symbols, slot, place)) return 0;
  auto *state = static_cast<dwarf2_debug *>(*slot);
  if (alt_filename && !state->alt.file &&
      !adopt_alt_file(state, alt_filename)) {
    restore_section_addresses(state);
    return 0;
  }
  qel_vma address;
  bool symbol_question = symbol != nullptr;
  if (symbol) {
    address = symbol->value;
    section = symbol->section;
  } else {
    address = offset;
    // An offset in a non-code section is probably a variable, so a symbol exactly there turns this
    // into a symbol question. A global symbol ends the search at once; without one, the last match
    // is used.
    if (symbols && section && !(section->flags & SECTION_CODE)) {
      for (asymbol **p = symbols; *p; p++) {
        asymbol *s = *p;
        if (s->owner != file || s->section != section || s->value != offset ||
            (s->flags & SYMBOL_FOR_SECTION))
          continue;
        symbol = s;
        if (s->flags & SYMBOL_GLOBAL) break;
      }
      symbol_question = symbol != nullptr;
    }
  }
  // Must follow the load, so that the base includes any lookup address given to the section.
  if (section) address += section_base(section);
  // Drops the chain of the previous lookup, which _qel_dwarf2_next_inlined_caller would otherwise
  // go on walking.
  state->inline_chain = nullptr;

  lookup_answer answer;
  int result = 0;
  if (symbol_question ? symbol_line(state, symbol, address, answer)
                      : nearest_line(state, address, answer))
    result = 1;
  *file_name = answer.file_name;
  *line = answer.line;
  if (discriminator) *discriminator = answer.discriminator;

  if (function_name) {
    function_entry *function = answer.function;
    // No symbol starts inside code inlined into another function: the
    // symbol covering it belongs to the caller, so an inlined frame keeps
    // its origin's own name.
    bool inlined = function && function->name &&
                   function->tag == DW_TAG_inlined_subroutine;
    if (function && (function->has_linkage || inlined)) {
      *function_name = function->name;
    } else {
      asymbol **search_symbols = symbols;
      asection *search_section = section;
      // Symbols and section have to come from the same file. If the separate file has a matching
      // section, both are switched to it; if a section was given but has no match, both stay with
      // the original file.
      if (state->main.file != file) {
        asection *twin = section ? debug_twin(file, state->main.file, section)
                                 : nullptr;
        if (twin || !section) {
          search_section = twin;
          search_symbols = state->main.symbols;
        }
      }
      const char *symbol_file = nullptr;
      const char *symbol_function = nullptr;
      asymbol *found =
          search_section
              ? _qel_elf_symbol_function_at(file, search_symbols, search_section,
                                            offset,
                                            *file_name ? nullptr : &symbol_file,
                                            &symbol_function)
              : nullptr;
      if (found) {
        if (!*file_name && symbol_file) *file_name = symbol_file;
        // Keeps a result of 1, so 2 means that the symbol table was the only source.
        if (result == 0) result = 2;
      }
      if (function) {
        if (!found) {
          *function_name = function->name;
        } else {
          *function_name = symbol_function;
          qel_vma start = function->ranges.empty()
                              ? 0
                              : function->ranges.ranges.front().low;
          // A symbol starting where the function starts names it for good.
          if (found->value + section_base(section) == start)
            function->name = symbol_function;
        }
        // Marks the name as settled, so later lookups of this function skip the symbol search.
        function->has_linkage = true;
      } else if (found) {
        *function_name = symbol_function;
      }
    }
  }
  restore_section_addresses(state);
  return result;
}

int _qel_dwarf2_lookup_line(qel *file, asymbol **symbols, asymbol *symbol,
                            asection *section, qel_vma offset,
                            const char **file_name,
                            const char **function_name, unsigned int *line,
                            unsigned int *discriminator,
                            const debug_section_name_pair *names,
                            void **slot) {
  return _qel_dwarf2_lookup_line_with_alt(file, nullptr, symbols, symbol,
                                          section, offset, file_name,
                                          function_name, line, discriminator,
                                          names, slot);
}

// Steps outwards by one inlined call. If c is inlined in b and b in a, the first call gives the
// place in b where c was called and the name b, the second the place in a and the name a, and the
// third returns false with the outputs untouched.
bool _qel_dwarf2_next_inlined_caller(qel *, const char **file_name,
                                     const char **function_name,
                                     unsigned int *line, void **slot) {
  auto *state = static_cast<dwarf2_debug *>(*slot);
  if (!state || !state->inline_chain || !state->inline_chain->caller)
    return false;
  function_entry *f = state->inline_chain;
  *file_name = f->call_file;
  *line = f->call_line;
  *function_name = f->caller->name;
  state->inline_chain = f->caller;
  return true;
}

// Compares the first function named in both the debug data and the symbol table. A debug address
// of 0x401000 against a symbol at 0x1000 gives 0x400000; the reverse gives a negative bias. The
// result 0 means either no shift or no match. Only units already read are searched.
int64_t _qel_dwarf2_symbol_load_bias(asymbol **symbols, void **slot) {
  auto *state = static_cast<dwarf2_debug *>(*slot);
  if (!state || !symbols) return 0;
  // The keys point into the symbols' own name strings, and for repeated names the first symbol is
  // kept.
  std::unordered_map<std::string_view, asymbol *> by_name;
  for (asymbol **p = symbols; *p; p++)
    if (((*p)->flags & SYMBOL_FUNCTION) && (*p)->section && (*p)->name)
      by_name.emplace((*p)->name, *p);
  auto &units = state->main.units;
  for (size_t i = units.size(); i-- > 0;) {
    comp_unit *unit = units[i].get();
    // Must come before the loop, which goes through the unit's function list.
    comp_unit_prepare(unit);
    for (auto it = unit->functions.rbegin(); it != unit->functions.rend();
         ++it) {
      // A function without a name, without ranges or starting at address 0 cannot serve for the
      // comparison.
      if (!it->name || it->ranges.empty() || !it->ranges.ranges[0].low)
        continue;
      auto hit = by_name.find(it->name);
      if (hit == by_name.end()) continue;
      asymbol *s = hit->second;
      return int64_t(it->ranges.ranges[0].low -
                     (s->value + s->section->vma));
    }
  }
  return 0;
}

// The slot is cleared afterwards, so a second release does nothing and a later lookup starts with
// a new state.
void _qel_dwarf2_release_debug_state(qel *file, void **slot) {
  if (!file || !slot || !*slot) return;
  release_state(static_cast<dwarf2_debug *>(*slot));
  *slot = nullptr;
}
