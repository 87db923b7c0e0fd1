// Entering the global symbols of an ELF object or shared object into the
// link table: the per-symbol section, versioned name and flag decisions,
// the reference/definition marks on the entries and the dynamic-symbol
// choice; for a shared input also its .dynamic names, the DT_NEEDED
// decision and the as-needed trial that leaves no trace when nothing the
// input defines is used (or when it fails half-way).
#include "objfile/elf-link/elf-add-symbols.h"

#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-merge-symbol.h"
#include "objfile/elf-link/elf-shared-input.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// A .gnu.version entry is 16 bits wide: the top bit hides the version from plain lookups and the
// low 15 give its index, so 0x8003 is hidden version 3 and 0x0003 the same version as a default.
constexpr unsigned VERSYM_HIDDEN = 0x8000, VERSYM_INDEX = 0x7fff;

struct free_deleter {
  void operator()(void *p) const { std::free(p); }
};

// Goes back from the generic entry to the ELF entry around it, the reverse of taking &entry->root.
// The cast holds as long as root sits at the very start of elf_link_hash_entry. Null stays null.
elf_link_hash_entry *elf_entry(qel_link_hash_entry *h) {
  return reinterpret_cast<elf_link_hash_entry *>(h);
}

// The name under which a versioned symbol enters: base@V or base@@V;
// NULL with an error set when the index names no version.
const char *versioned_name(qel *input, qel_link_info *link, const char *name,
                           unsigned versym, bool definition) {
  elf_file_data *t = elf_tdata(input);
  const unsigned index = versym & VERSYM_INDEX;
  const char *version = nullptr;
  if (definition) {
    // Index 1 is the base version and has no name of its own. add_one sends it here just when the
    // hidden bit is set, so 0x8001 on a definition of foo gives "foo@". Index 0, or one past the
    // definition table, is an error.
    if (index == 1)
      version = "";
    else if (index != 0 && index <= t->cverdefs && t->verdef)
      version = t->verdef[index - 1].vd_nodename;
    else {
      _qel_report_error("%pB: %s: invalid version %u (max %d)", input,
                        name, index, int(t->cverdefs));
      qel_set_error(QEL_E_BAD_VALUE);
      return nullptr;
    }
  } else {
    // A reference takes its version from the needed-version lists, one chain per needed library,
    // matched by the index stored in vna_other. The break leaves the inner chain and the test on
    // version ends the outer one.
    for (Elf_Internal_VersionNeed *n = t->verref; n && !version;
         n = n->vn_nextref)
      for (Elf_Internal_VersionNeedAux *a = n->vn_auxptr; a; a = a->vna_nextptr)
        if ((a->vna_other & VERSYM_INDEX) == index) {
          version = a->vna_nodename;
          break;
        }
    if (!version) {
      _qel_report_error("%pB: %s: invalid needed version %d", input,
                        name, int(index));
      qel_set_error(QEL_E_BAD_VALUE);
      return nullptr;
    }
  }
  // Reached with a null version just from the definition branch, when the table entry carries no
  // node name; a reference without a name has already failed above.
  if (!version) version = "";
  const bool two = definition && !(versym & VERSYM_HIDDEN);
  const size_t length = strlen(name), vlength = strlen(version);
  // The three extra bytes are for up to two '@' and the terminator: foo with version V1 as a
  // default needs 3 + 2 + 3 = 8 bytes for "foo@@V1". With a single '@' one byte stays unused. The
  // memory belongs to the output file's arena, so callers do not free it.
  char *out = static_cast<char *>(
      qel_arena_alloc(link->output_file, length + vlength + 3));
  if (!out) return nullptr;
  memcpy(out, name, length);
  char *p = out + length;
  *p++ = '@';
  if (two) *p++ = '@';
  memcpy(p, version, vlength + 1);
  return out;
}
constexpr const char WARNING_PREFIX[] = ".gnu.warning.";


// Sections ".gnu.warning.SYMBOL" make SYMBOL a warning symbol whose text is
// the section's contents; an executable drops the section itself.
bool add_warning_sections(qel *input, qel_link_info *link) {
  const bool dynamic = input->flags & FILE_DYNAMIC_OBJECT;
  const size_t prefix = sizeof WARNING_PREFIX - 1;
  for (asection *s = input->sections_first; s; s = s->next) {
    if (strncmp(s->name, WARNING_PREFIX, prefix) != 0) continue;
    const char *name = s->name + prefix;
    if (dynamic) {
      // A shared input's warning gives way to a definition already in the table, since uses of the
      // name then do not have to come from this library. A regular input's warning is entered
      // regardless.
      qel_link_hash_entry *h =
          qel_link_symbol_lookup(link->hash, name, false, false, true);
      if (h && (h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK))
        continue;
    }
    const qel_size_type size = s->size;
    // The section contents need not end in a zero byte, so one more is allocated and set below. An
    // empty section skips the read and gives an empty warning text.
    auto *text = static_cast<char *>(qel_arena_alloc(input, size + 1));
    if (!text) return false;
    if (size && !qel_section_fetch_contents(input, s, text, 0, size))
      return false;
    text[size] = '\0';
    qel_link_hash_entry *h = nullptr;
    if (!_qel_generic_link_add_one_symbol(link, input, name, SYMBOL_WARNING, s,
                                          0, text, false, false, &h))
      return false;
    // The warning has been copied to text by now, so emptying the section loses nothing. Other
    // output kinds keep the section with its contents.
    if (qel_link_output_kind_of(link) == LINK_OUTPUT_EXECUTABLE ||
        qel_link_output_kind_of(link) == LINK_OUTPUT_PIE) {
      s->size = 0;
      s->flags |= SECTION_EXCLUDED;
    }
  }
  return true;
}

// ".stab" or ".stab" followed by a point and a digit.
bool is_stab_name(const char *name) {
  // ".stab" and ".stab.1" pass, ".stabstr" and ".stab.index" do not. The tests run left to right,
  // so name[6] is read only after name[5] proved to be a point and not the end of the string.
  if (strncmp(name, ".stab", 5) != 0) return false;
  return name[5] == '\0' ||
         (name[5] == '.' && name[6] >= '0' && name[6] <= '9');
}

// The stabs of a regular input go into the link's merged stabs.
bool merge_stabs(qel *input, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  const unsigned strip = qel_link_strip(link);
  // The merged stabs are kept in the ELF link table, so without one there is nowhere to put them.
  // Returning true here means the stabs are left as they are, not that merging failed.
  if (!htab || (link->flags & LINK_SKIP_SIZE_OPTIMISATIONS) || strip == 1 ||
      strip == 3)
    return true;
  asection *stabstr = qel_section_named(input, ".stabstr");
  if (!stabstr) return true;
  for (asection *s = input->sections_first; s; s = s->next) {
    if (!is_stab_name(s->name) || s->link_info_kind == LINK_INFO_MERGED)
      continue;
    // An absolute output section marks an input section as discarded, the same sign add_one goes
    // by, so its stabs stay out of the merge.
    if (s->output_section && qel_is_abs_section(s->output_section)) continue;
    if (!_qel_merge_stab_section(input, &htab->stabs, s, stabstr, nullptr))
      return false;
  }
  return true;
}

// A shared input that stays needed joins the loaded list; one that does
// not is never needed by later inputs either.
bool note_loaded(qel *input, qel_link_info *link, bool add_needed) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return true;
  elf_file_data *t = elf_tdata(input);
  if (!add_needed) {
    // Marks a library that was reached through another one's DT_NEEDED and stayed unneeded. With
    // this bit set add_needed starts out false, and needed_by_definition reports an error instead
    // of quietly making the library needed.
    if (t->dyn_lib_class & ELF_DYN_DT_NEEDED) t->dyn_lib_class |= ELF_DYN_NO_NEEDED;
    return true;
  }
  // The entry lives in the output file's arena because the list belongs to the link, not to this
  // input. New entries go to the front, so the list runs from the latest input to the earliest.
  auto *e = static_cast<elf_loaded_entry *>(
      qel_arena_alloc(link->output_file, sizeof(elf_loaded_entry)));
  if (!e) return false;
  e->file = input;
  e->next = htab->loaded_list;
  htab->loaded_list = e;
  return true;
}

// A definition that replaced a common symbol (or a common one that met a
// definition) and is less aligned than the common asked for.
void warn_common_alignment(elf_link_hash_entry *h, const Elf_Internal_Sym &sym, qel *input,
                           qel *old_file, unsigned old_alignment, const char *name) {
  const qel_vma value = h->root.u.def.value;
  // The trailing zero bits of the offset bound the alignment the symbol can have: 0x18 gives 3,
  // that is 8 bytes. Offset 0 sets no bound, hence the largest unsigned value, and the section's
  // alignment decides below. In a section aligned to 2^2 the symbol at 0x18 ends up with 2.
  const unsigned symbol_align = value ? unsigned(__builtin_ctzll(value)) : ~0u;
  asection *section = h->root.u.def.section;
  unsigned normal_align = symbol_align;
  if (section->owner && !(section->owner->flags & (FILE_DYNAMIC_OBJECT | FILE_PLUGIN_INPUT)) &&
      section->alignment_power < normal_align)
    normal_align = section->alignment_power;
  unsigned common_align = old_alignment;
  qel *common_file = old_file, *normal_file = input;
  // A nonzero old_alignment means the common symbol was there first and this input brought the
  // definition. Zero means the incoming symbol is the common one, so the two files swap roles and
  // its alignment comes from st_value, rounded up to a power: 24 gives 5, that is 32 bytes.
  if (!old_alignment) {
    common_align = 0;
    while (common_align < 63 && (qel_vma(1) << common_align) < sym.st_value) common_align++;
    common_file = input;
    normal_file = old_file;
  }
  if (normal_align >= common_align) return;
  // A shift by 64 or more is undefined in C++, so such a power is printed as 0.
  auto power = [](unsigned p) { return p < 64 ? (unsigned long)(uint64_t(1) << p) : 0ul; };
  if (normal_file)
    _qel_report_error("warning: alignment %lu of normal symbol `%s' in %pB is smaller than %lu "
                      "used by the common definition in %pB",
                      power(normal_align), name, normal_file, power(common_align), common_file);
  else
    _qel_report_error("warning: alignment %lu of common symbol `%s' in %pB is greater than the "
                      "alignment (%lu) of its section %pA",
                      power(common_align), name, common_file, power(normal_align), section);
  _qel_report_error("warning: NOTE: alignment discrepancies can cause real problems.  "
                    "Investigation is advised.");
}

// The action tells the back end how far the trial of an as-needed input has come: 0 before the
// snapshot is taken, 1 after the table was restored, 2 when the input is kept.
void tell_as_needed(const elf_backend_data *bed, qel *input, qel_link_info *link, int action) {
  if (bed->on_as_needed_input) bed->on_as_needed_input(input, link, action);
}

// One object or shared input while its global symbols go into the table.
struct object_input {
  object_input(qel *file, qel_link_info *l, elf_linker_hash_table *table)
      : input(file), link(l), htab(table), t(elf_tdata(file)),
        bed(get_elf_backend_data(file)), dynamic((file->flags & FILE_DYNAMIC_OBJECT) != 0) {}

  qel *input;
  qel_link_info *link;
  elf_linker_hash_table *htab;
  elf_file_data *t;
  const elf_backend_data *bed;
  bool dynamic;
  // True once the library counts as needed. It sends later definitions in add_one past
  // needed_by_definition and makes note_loaded put the input on the loaded list.
  bool add_needed = false;
  const char *soname = nullptr;
  unsigned strtab = 0;
  // Symbol-table index of the first symbol after the locals, and the number from there to the end.
  // The symbol array and hashes are indexed from 0, so entry n stands for symbol first + n.
  uint64_t first = 0, count = 0;
  // Points at the input's own sym_hashes, which outlives this object. An entry stays null for a
  // symbol that was dropped, and the pointer itself is null when there are no global symbols.
  elf_link_hash_entry **hashes = nullptr;
  // Raw .gnu.version contents, two bytes per symbol in the file's byte order. Unlike hashes they
  // are indexed by the full symbol index, locals included.
  qel_byte *versyms = nullptr;
  uint64_t versym_count = 0;
  std::vector<elf_link_hash_entry *> weak;        // shared weak data definitions
  std::vector<elf_link_hash_entry *> nondefault;  // regular name@V definitions

  // Reads the flag afresh on each call, because needed_by_definition clears it in the middle of
  // the symbol loop and the outcome of the trial hangs on that.
  bool as_needed() const { return t->dyn_lib_class & ELF_DYN_AS_NEEDED; }
  bool add_one(Elf_Internal_Sym sym, uint64_t n);
  bool needed_by_definition(elf_link_hash_entry *h, bool dynsym, qel *old_file,
                            const char *name);
};

// The DT_NEEDED decision of a shared input that is not needed yet: a
// definition it supplies to a regular reference makes it needed.
bool object_input::needed_by_definition(elf_link_hash_entry *h, bool dynsym, qel *old_file,
                                        const char *name) {
  // Three cases make the library needed: a strong reference from a regular object to a name that
  // becomes dynamic, a strong reference from a plugin input before the plugin's symbols have been
  // read, and, for an as-needed input, a strong reference from another shared object unless a
  // direct input already needs this soname.
  const bool wanted =
      (dynsym && h->has(ELF_LINK_STRONG_REF_FROM_OBJECT)) ||
      (old_file && (old_file->flags & FILE_PLUGIN_INPUT) &&
       h->has(ELF_LINK_STRONG_REF_FROM_PLUGIN) && !(link->flags & LINK_PLUGIN_SYMBOLS_READ)) ||
      (h->has(ELF_LINK_STRONG_REF_FROM_SHARED) && as_needed() &&
       !elf_needed_by_direct_input(soname, htab->needed_list, nullptr));
  if (!wanted) return true;
  if (link->callbacks && link->callbacks->map_message)
    link->callbacks->map_message(link, "%!", soname, old_file, h->root.root.string);
  if (old_file && (t->dyn_lib_class & ELF_DYN_NO_NEEDED)) {
    _qel_report_error("%pB: undefined reference to symbol '%s'", old_file, name);
    qel_set_error(QEL_E_DSO_MISSING);
    return false;
  }
  // Clearing the flag is what keeps the trial: elf_link_add_object_symbols restores the snapshot
  // after the loop if the flag is still set. A failure to create the dynamic sections leaves
  // add_needed false and fails the input.
  t->dyn_lib_class &= uint8_t(~ELF_DYN_AS_NEEDED);
  add_needed = qel_elf_create_dynamic_sections(input, link);
  return add_needed;
}

// Enters symbol n and records its entry in hashes[n]. The symbol is passed by value because its
// section index can be rewritten here and the back end may edit it. True can also mean that the
// symbol was dropped, with hashes[n] left null; false fails the whole input.
bool object_input::add_one(Elf_Internal_Sym sym, uint64_t n) {
  const uint64_t index = first + n;
  // The binding is the upper four bits of st_info and the type the lower four: 0x12 is binding 1,
  // global, and type 2, function.
  const unsigned bind = sym.st_info >> 4, type = sym.st_info & 0xf;
  const bool common = (bed->is_common_symbol && bed->is_common_symbol(input, &sym)) ||
                      sym.st_shndx == SHN_COMMON;
  flagword flags = 0;
  // Local symbols have to come before sh_info, so one found here contradicts the header. A shared
  // input merely loses the symbol, while a regular one fails, as its relocations may depend on it.
  if (bind == 0) {
    _qel_report_error("%pB: %s local symbol at index %lu (>= sh_info of %lu)", input,
                      dynamic ? ".dynsym" : ".symtab", (unsigned long)index,
                      (unsigned long)first);
    if (dynamic) return true;
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // A global reference or common keeps flags at 0, so the section passed to the generic adder is
  // what tells them apart. A weak symbol is flagged whether it is defined or not.
  if (bind == 1) {
    if (sym.st_shndx != SHN_UNDEF && !common) flags = SYMBOL_GLOBAL;
  } else if (bind == 2) {
    flags = SYMBOL_WEAK;
  } else if (bind == 10) {
    flags = SYMBOL_UNIQUE_GLOBAL;
  }

  asection *section;
  qel_vma value = sym.st_value;
  bool discarded = false;
  if (sym.st_shndx == SHN_UNDEF) {
    section = QEL_UND_SECTION;
  } else if (sym.st_shndx == SHN_ABS) {
    section = QEL_ABS_SECTION;
  } else if (common) {
    section = QEL_COM_SECTION;
    // For a common symbol the generic adder takes the size as the value. st_value holds the
    // required alignment instead, so the later alignment steps read sym.st_value and not value.
    value = sym.st_size;
  } else {
    // An index past the section headers (and not a reserved one) is
    // damage, not an absolute symbol.
    if (!dynamic && sym.st_shndx < SHN_LORESERVE &&
        sym.st_shndx >= elf_tdata(input)->num_elf_sections) {
      const char *bad = qel_elf_lookup_string(input, strtab, sym.st_name);
      _qel_report_error("%pB: invalid section index %u of symbol `%s'", input,
                        unsigned(sym.st_shndx), bad ? bad : "");
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    section = qel_elf_section_at_index(input, sym.st_shndx);
    if (!section) section = QEL_ABS_SECTION;
    // A section whose output section is absolute was discarded, so its symbol turns into a
    // reference that another input's definition can satisfy. Merged and symbols-only sections can
    // have such an output section without being discarded. st_shndx is changed too, so that the
    // size step further down sees a reference.
    if (!qel_is_abs_section(section) && section->output_section &&
        qel_is_abs_section(section->output_section) &&
        section->link_info_kind != LINK_INFO_MERGED &&
        section->link_info_kind != LINK_INFO_SYMBOLS_ONLY) {
      section = QEL_UND_SECTION;
      sym.st_shndx = SHN_UNDEF;
      discarded = true;
    } else if (dynamic || (input->flags & FILE_EXECUTABLE)) {
      // Shared objects and executables store addresses in st_value, while the link table wants
      // offsets in the section: 0x1040 in a section at 0x1000 becomes 0x40.
      value -= section->vma;
    }
  }

  const char *name = qel_elf_lookup_string(input, strtab, sym.st_name);
  if (!name) return false;
  if (common && type == STT_TLS && !qel_link_relocatable(link)) {
    // A thread-local common lives in the input's ".tcommon".
    section = qel_section_named(input, ".tcommon");
    if (!section)
      section = qel_new_section_with_flags(
          input, ".tcommon",
          SECTION_ALLOCATED | SECTION_TLS | SECTION_COMMON | SECTION_LINKER_MADE);
    if (!section) return false;
  } else if (bed->on_link_symbol_added &&
             !bed->on_link_symbol_added(input, link, &sym, &name, &flags, &section, &value)) {
    return false;
  }
  // The back end's hook can clear the name to have the symbol left out without an error.
  if (!name) return true;
  if (!*name) {
    _qel_report_error("%pB: corrupt symbol table", input);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // A common symbol's value is its alignment: none is damage, and the
  // limit is a section's of its class.
  if (common && !dynamic && sym.st_value == 0) {
    _qel_report_error("%pB: common symbol `%s' has invalid alignment: 0", input, name);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  const unsigned int most = qel_elf_link_alignment_limit(input);
  if (common && !dynamic && sym.st_value > (qel_vma(1) << most)) {
    _qel_report_error("%pB: common symbol `%s' asks for an alignment of %#" PRIx64
                      ", more than a link output can hold (2^%u)",
                      input, name, uint64_t(sym.st_value), most);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // Judged by the section rather than by st_shndx, since the thread-local and back-end steps above
  // may have replaced the section.
  bool definition = !qel_is_und_section(section) && !qel_is_com_section(section);

  // The version: name@V for a hidden one, name@@V for the default.
  unsigned version = 0;
  const char *short_name = nullptr;
  if (htab && versyms) {
    // The version contents may cover fewer symbols than the symbol table has, so the index is
    // checked before the two bytes at 2 * index are read.
    if (index >= versym_count) {
      _qel_report_error("%pB: not enough version information", input);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    uint16_t versym = 0;
    qel_elf_decode_versym(input, versyms + 2 * index, &versym);
    version = versym & VERSYM_INDEX;
    // Index 1 without the hidden bit keeps the plain name. Index 2 naming V1 makes foo into
    // foo@@V1, and 0x8002 makes it foo@V1. An absolute symbol that is not a function stays plain
    // unless hidden, as the symbols that stand for the version nodes themselves are of that kind.
    if ((versym & VERSYM_HIDDEN) ||
        (version > 1 && (!qel_is_abs_section(section) || type == STT_FUNC))) {
      const char *plain = name;
      name = versioned_name(input, link, name, versym, definition);
      if (!name) return false;
      // A default version is also reachable by its plain name, which is kept so that the first
      // definer can be recorded under both names at the end.
      if (definition && !(versym & VERSYM_HIDDEN)) short_name = plain;
    }
  }

  qel *old_file = nullptr;
  unsigned old_alignment = 0;
  bool matched = false;
  elf_merge_result merge;
  if (htab && !_qel_elf_merge_symbol(input, link, name, &sym, &section, &value, &old_file,
                                     &old_alignment, &matched, &merge))
    return false;
  if (merge.skip) {
    // The input's relocations still name this symbol: they resolve to
    // the definition that stays.
    hashes[n] = elf_link_follow(merge.entry);
    return true;
  }
  // The definition already in the table wins, so from here on this symbol is handled as a
  // reference. The exception is an as-needed input that was the first to define a name a real
  // object refers to: it still counts as the definition and can make the library needed.
  if (merge.override && matched &&
      !(as_needed() && merge.entry &&
        (merge.entry->root.flags & LINK_HASH_NONPLUGIN_REF_FROM_OBJECT) &&
        _qel_elf_first_definer(htab, name) == input))
    definition = false;

  // Version indexes start at 1 and the table at 0, hence the subtraction. The bound is tested
  // again because an absolute symbol can get here without having gone through versioned_name.
  if (elf_link_hash_entry *real = elf_link_follow(merge.entry);
      real && real->version_kind() != ELF_VERSION_NONE && version > 1 && definition &&
      t->verdef && version <= t->cverdefs)
    real->version_info = &t->verdef[version - 1];

  qel_link_hash_entry *generic = merge.entry ? &merge.entry->root : nullptr;
  if (!_qel_generic_link_add_one_symbol(link, merge.override ? merge.override : input, name,
                                        flags, section, value, nullptr, true, false,
                                        &generic))
    return false;
  // hi is the entry under the name just entered, h the one at the end of its indirections. They
  // differ when the name is an alias of another entry, and most of what follows works on h.
  elf_link_hash_entry *hi = elf_entry(generic);
  elf_link_hash_entry *h = elf_link_follow(hi);
  hashes[n] = h;
  if (!h || !htab) return true;
  if (discarded) h->symtab_index = -3;

  const bool is_function = _qel_elf_link_type_is_function(link, type, name);
  // Collected for _qel_elf_link_weak_aliases, which runs after the loop because the strong symbol
  // at the same place may come later in the table. The search keeps an entry from being listed
  // twice.
  if (dynamic && definition && bind == STB_WEAK && !is_function && !h->alias_or_hash.alias &&
      std::find(weak.begin(), weak.end(), h) == weak.end())
    weak.push_back(h);

  // A common's alignment is the one its symbols ask for (st_value), not
  // the one the generic adder guessed from its size.
  if (common && h->root.kind == LINK_HASH_COMMON && h->root.u.c.p) {
    // Rounds the requested alignment up to a power of two, so 8 gives 3 and 12 gives 4. Taking the
    // larger of this and old_alignment keeps a second common from lowering what the first one
    // asked for.
    unsigned log = 0;
    while (log < 31 && (qel_vma(1) << log) < sym.st_value) log++;
    if (dynamic) log = section->alignment_power;
    h->root.u.c.p->alignment_power = std::max(log, old_alignment);
  }

  // Who referred to the name and who defined it.
  if (input->flags & FILE_PLUGIN_INPUT) {
    if (!definition && bind != STB_WEAK) h->flags |= ELF_LINK_STRONG_REF_FROM_PLUGIN;
  } else if (!dynamic) {
    if (definition) {
      // A regular definition takes over from a shared one. The shared mark becomes a reference
      // instead of vanishing, since the library may still use the name, and that reference makes
      // the symbol dynamic below.
      h->flags |= ELF_LINK_DEF_IN_OBJECT;
      if (h->has(ELF_LINK_DEF_IN_SHARED))
        h->flags = (h->flags & ~ELF_LINK_DEF_IN_SHARED) | ELF_LINK_REF_FROM_SHARED;
    } else {
      h->flags |= ELF_LINK_REF_FROM_OBJECT;
      if (bind != STB_WEAK) h->flags |= ELF_LINK_STRONG_REF_FROM_OBJECT;
    }
  } else {
    // Both entries are marked when the name is an indirection, so a later look at either shows
    // that a shared object is involved.
    const uint64_t mark = definition ? ELF_LINK_DEF_IN_SHARED : ELF_LINK_REF_FROM_SHARED;
    h->flags |= mark;
    hi->flags |= mark;
  }

  bool dynsym = false;
  // A symbol goes into the dynamic table when both sides know it: a regular input's if the output
  // is shared or a shared object mentions the name, a shared input's if a regular object does or
  // its strong alias is already dynamic. An alias entry forced local rules it out.
  if (!(hi != h && hi->has(ELF_LINK_FORCED_LOCAL))) {
    if (!dynamic) {
      dynsym = qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED ||
               h->has(ELF_LINK_DEF_IN_SHARED | ELF_LINK_REF_FROM_SHARED);
    } else {
      elf_link_hash_entry *strong =
          h->has(ELF_LINK_IS_WEAK_ALIAS) ? elf_weak_alias_definition(h) : nullptr;
      dynsym = h->has(ELF_LINK_DEF_IN_OBJECT | ELF_LINK_REF_FROM_OBJECT) ||
               (strong && strong->dynamic_index != -1);
    }
  }
  if ((definition || (!merge.override && h->root.kind == LINK_HASH_COMMON)) &&
      !(hi != h && hi->version_kind() == ELF_VERSION_HIDDEN) &&
      !_qel_elf_add_default_symbol(input, link, h, name, &sym, section, value, &old_file,
                                   &dynsym))
    return false;

  if ((old_alignment || common) && elf_entry_defined(h))
    warn_common_alignment(h, sym, input, old_file, old_alignment, name);

  // A definition sets the size, while a reference merely fills in a size that is still 0. Symbols
  // of discarded sections stay out because their st_shndx was set to undefined above.
  if (sym.st_size != 0 && sym.st_shndx != SHN_UNDEF && (definition || h->size == 0)) {
    if (h->size != 0 && h->size != sym.st_size && !merge.size_change_ok) {
      _qel_report_error("warning: size of symbol `%s' changed from %lu in %pB to %lu in %pB",
                        name, (unsigned long)h->size, old_file, (unsigned long)sym.st_size,
                        input);
      _qel_report_error("warning: NOTE: size discrepancies can cause real problems.  "
                        "Investigation is advised.");
    }
    h->size = sym.st_size;
  }
  // For a common the generic entry's size counts, which replaces the st_size stored just above.
  if (h->root.kind == LINK_HASH_COMMON) h->size = h->root.u.c.size;
  // A complex-relocation type makes the name an expression: a definition
  // of another type takes that from the entry, and a reference does not
  // give it to a defined entry (a damaged reference would make a symbol
  // of another input an expression), nor does a shared object, which
  // holds no expressions.
  const auto complex_type = [](unsigned t) { return t == STT_RELC || t == STT_SRELC; };
  if (definition && !complex_type(type) && complex_type(h->type())) h->set_type(type);
  const bool ignored = complex_type(type) && ((!definition && elf_entry_defined(h)) || dynamic);
  // Type 0 says nothing and does not erase a known type. Otherwise the type is taken from a strong
  // definition, from a common that met an old weak symbol, or from whatever comes first while the
  // entry has none.
  if (type != 0 && !ignored && ((definition && bind != STB_WEAK) ||
                    (h->root.kind == LINK_HASH_COMMON && merge.old_weak) || h->type() == 0)) {
    unsigned new_type = type;
    // A shared object resolves its indirect functions itself, so this link treats one as an
    // ordinary function.
    if (dynamic && type == STT_GNU_IFUNC) new_type = STT_FUNC;
    if (h->type() != 0 && h->type() != new_type && !merge.type_change_ok)
      _qel_report_error("warning: type of symbol `%s' changed from %d to %d in %pB", name,
                        int(h->type()), int(new_type), input);
    h->set_type(new_type);
  }
  elf_merge_symbol_other(input, link->output_file, h, sym.st_other, section, definition,
                         dynamic);

  // This comes after the default-name step, which gets dynsym by address, so it has the last word:
  // definitions in debug sections and symbols of plugin inputs are not entered as dynamic here.
  if ((definition && (section->flags & SECTION_DEBUG_INFO) && !qel_link_relocatable(link)) ||
      (input->flags & FILE_PLUGIN_INPUT))
    dynsym = false;
  if (definition) {
    h->set_machine_byte(sym.st_target_internal);
    if (flags & SYMBOL_UNIQUE_GLOBAL) h->flags |= ELF_LINK_UNIQUE_GLOBAL;
    if (!dynamic && !(input->flags & FILE_PLUGIN_INPUT)) {
      // Picks foo@V1 but neither foo@@V1 nor plain foo. The list goes to
      // _qel_elf_fold_nondefault_versions once all symbols are in.
      const char *at = strchr(name, '@');
      if (at && at[1] != '@') nondefault.push_back(hi);
    }
  }

  // A dynamic index of -1 means not yet in the dynamic table. A weak alias brings its strong
  // definition along, so that the dynamic linker sees both names of the same data.
  if (dynsym && h->dynamic_index == -1) {
    if (!qel_elf_enter_dynamic_symbol(link, h)) return false;
    if (h->has(ELF_LINK_IS_WEAK_ALIAS))
      if (elf_link_hash_entry *strong = elf_weak_alias_definition(h);
          strong && strong->dynamic_index == -1 && !qel_elf_enter_dynamic_symbol(link, strong))
        return false;
  } else if (h->dynamic_index != -1 &&
             (h->visibility() == STV_INTERNAL || h->visibility() == STV_HIDDEN)) {
    // An earlier input made the symbol dynamic, but the visibility merged just now is internal or
    // hidden, so it is withdrawn from the dynamic symbols.
    _qel_elf_output_make_local(link, h, true);
    dynsym = false;
  }

  // This comes last because the decision needs the final dynsym and the reference marks on h. Just
  // a name that was in the table before can make the library needed, hence the test on matched.
  if (dynamic && !add_needed && matched && definition && h->root.kind != LINK_HASH_INDIRECT)
    return needed_by_definition(h, dynsym, old_file, name);
  // Recorded just when the table's definition lies in this input, not when another file's
  // definition won.
  if (dynamic && elf_entry_defined(h) && h->root.u.def.section &&
      h->root.u.def.section->owner == input) {
    _qel_elf_add_to_first_hash(input, link, name, true);
    if (short_name) _qel_elf_add_to_first_hash(input, link, short_name, true);
  }
  return true;
}

// With a plugin in the link, a regular input's relocations against its
// global symbols mark them as referenced by a real object.
bool mark_nonplugin_references(const object_input &in) {
  // r_info holds the symbol index above the relocation type: in the upper 32 bits for 64-bit
  // files, above the low 8 bits for 32-bit ones. 0x500000001 in a 64-bit file is symbol 5.
  const unsigned shift = elf_class_of(in.input)->address_bits == 64 ? 32 : 8;
  const bool keep = _qel_elf_keep_relocs_cached(in.link);
  for (asection *s = in.input->sections_first; s; s = s->next) {
    // Relocations in debug or excluded sections do not count as a use of the symbol.
    if (!(s->flags & SECTION_HAS_RELOCS) || s->reloc_count == 0 ||
        (s->flags & (SECTION_EXCLUDED | SECTION_DEBUG_INFO)))
      continue;
    Elf_Internal_Rela *relocs =
        _qel_elf_load_section_relocs(in.input, in.link, s, nullptr, nullptr, keep);
    if (!relocs) return false;
    for (uint64_t i = 0; i < s->reloc_count; i++) {
      const uint64_t index = relocs[i].r_info >> shift;
      // Skips local symbols and indexes past the table. The first test has to come first, as the
      // unsigned subtraction would otherwise wrap.
      if (index < in.first || index - in.first >= in.count) continue;
      if (elf_link_hash_entry *h = in.hashes[index - in.first])
        h->root.flags |= LINK_HASH_NONPLUGIN_REF_FROM_OBJECT;
    }
    // The relocations are freed unless the section's own data holds on to them as its cache.
    if (elf_section_data(s)->relocs != relocs) free(relocs);
  }
  return true;
}

}  // namespace

// The order matters: checks and warning sections first, then dynamic sections, the symbols one by
// one, and last the steps that need all of them. True does not imply that symbols were added: a
// library already loaded under its soname, or an as-needed one that nothing uses, also succeeds.
bool elf_link_add_object_symbols(qel *input, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  const bool dynamic = input->flags & FILE_DYNAMIC_OBJECT;
  if (!qel_is_elf_file(input)) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  elf_file_data *t = elf_tdata(input);
  if (t->dt_symtab) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  if (!dynamic && (input->flags & FILE_PLUGIN_INPUT) && htab && !htab->first_hash) {
    // Plugin inputs stand in for objects not read yet: who defined a name
    // first decides later whether an archive or a shared object wins.
    auto *first = static_cast<qel_hash_table *>(calloc(1, sizeof(qel_hash_table)));
    // The table is stored in htab after its initialisation succeeded, so a null first_hash keeps
    // meaning that none exists and a half-built table is not left behind.
    if (!first || !qel_hash_init(first, elf_new_first_hash_entry, sizeof(elf_first_hash_entry))) {
      free(first);
      link->callbacks->fatal_message(link, "%P: first_hash failed to create: %E\n");
      return false;
    }
    htab->first_hash = first;
  }
  if (dynamic) {
    if (qel_link_relocatable(link)) {
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
    if (!htab || input->target != link->output_file->target) {
      qel_set_error(QEL_E_WRONG_FORMAT);
      return false;
    }
    // Without dynamic symbols the file exports nothing a link can use: its
    // static symbols name sections that a shared input never lends the link
    // (an object whose e_type says ET_DYN), and the relocation pass would
    // meet them with no section behind them.
    if (!t->dynsymtab_section) {
      _qel_report_error("%pB: a shared object (ELF type ET_DYN) without a dynamic symbol table",
                        input);
      qel_set_error(QEL_E_WRONG_FORMAT);
      return false;
    }
  }
  if (link->flags2 & LINK2_WARN_ALTERNATE_MACHINE) {
    const elf_backend_data *bed = get_elf_backend_data(input);
    const unsigned machine = elf_elfheader(input)->e_machine;
    if (machine != bed->machine_number &&
        ((bed->alt_machine_1 && machine == bed->alt_machine_1) ||
         (bed->alt_machine_2 && machine == bed->alt_machine_2)))
      _qel_report_error("alternate ELF machine code found (%d) in %pB, expecting %d",
                        int(machine), input, int(bed->machine_number));
  }
  // This and the symbols_only test below walk the input's section list, so they have to run before
  // a shared input's sections are cleared.
  if (!add_warning_sections(input, link)) return false;

  object_input in(input, link, htab);
  const bool symbols_only =
      input->sections_first && input->sections_first->link_info_kind == LINK_INFO_SYMBOLS_ONLY;
  if (!dynamic) {
    const qel_link_output_kind kind = qel_link_output_kind_of(link);
    // A back end with no dynamic sections of its own yet links
    // position-independent code without them, as a static link.
    if (!symbols_only && htab && input->target == link->output_file->target &&
        !htab->dynamic_sections_made &&
        elf_backend_hook_built(in.bed->make_dynamic_sections) &&
        (qel_link_pic(link) ||
         (kind == LINK_OUTPUT_EXECUTABLE && link->no_interpreter &&
          ((link->flags & LINK_EXPORT_DYNAMIC) || link->dynamic_symbol_list))) &&
        !qel_elf_create_dynamic_sections(input, link))
      return false;
  } else {
    elf_shared_dynamic names;
    if (!_qel_elf_read_shared_dynamic(input, link, &names)) return false;
    // A plain shared library counts as needed from the start. One that is as-needed, or was
    // reached through another library, starts as not needed and depends on needed_by_definition.
    in.add_needed =
        !(t->dyn_lib_class & (ELF_DYN_AS_NEEDED | ELF_DYN_DT_NEEDED | ELF_DYN_NO_NEEDED));
    _qel_elf_mark_relro_sections(input);
    // A shared input lends the link its symbols, never its sections.
    qel_clear_sections(input);
    // The name falls back from the library's own soname to the one already set on the file and
    // then to the file name. If that name is loaded already, the input succeeds without entering
    // any symbol.
    in.soname = names.soname ? names.soname : t->dt_name ? t->dt_name : input->filename;
    t->dt_name = in.soname;
    if (_qel_elf_soname_loaded(htab, in.soname)) return true;
    if (in.add_needed && !qel_elf_create_dynamic_sections(input, link)) return false;
    t->dt_audit = names.audit;
  }
  if (!qel_link_relocatable(link) && input->state.lto_kind == 2)
    _qel_report_error("%pB: plugin needed to handle lto object", input);

  Elf_Internal_Shdr *hdr = dynamic ? &t->dynsymtab_hdr : &t->symtab_hdr;
  in.strtab = hdr->sh_link;
  // A zero entry size gives no symbols instead of a division by zero. sh_info is capped at the
  // total so that the count cannot wrap: 240 bytes of 24-byte entries with sh_info 4 give first 4
  // and count 6, and with sh_info 12 first 10 and count 0.
  const uint64_t all = hdr->sh_entsize ? hdr->sh_size / hdr->sh_entsize : 0;
  in.first = hdr->sh_info < all ? hdr->sh_info : all;
  in.count = all - in.first;

  std::unique_ptr<Elf_Internal_Sym, free_deleter> symbols;
  if (in.count) {
    symbols.reset(
        qel_elf_get_elf_syms(input, hdr, in.count, in.first, nullptr, nullptr, nullptr));
    if (!symbols) return false;
    // The array is zeroed, so an entry not filled by add_one reads as null, which
    // mark_nonplugin_references relies on.
    if (!t->sym_hashes) {
      t->sym_hashes = qel_arena_alloc_zeroed(input, in.count * sizeof(elf_link_hash_entry *));
      if (!t->sym_hashes) return false;
    }
    in.hashes = static_cast<elf_link_hash_entry **>(t->sym_hashes);
  }

  // Shared inputs: version tables and the .gnu.version contents.
  asection *versym_section = nullptr;
  if (dynamic && in.count) {
    if (!_qel_elf_read_version_tables(input, false)) return false;
    if (t->dynversym_section) {
      versym_section = qel_elf_section_at_index(input, t->dynversym_section);
      if (versym_section && !_qel_elf_fetch_section_contents(input, versym_section, &in.versyms))
        return false;
      in.versym_count = t->dynversym_hdr.sh_size / 2;
    }
  }
  // Gives the version contents back on each return from here on. It copies the pointers, so it has
  // to be set up after they were fetched.
  struct release {
    asection *s;
    qel_byte *b;
    ~release() {
      if (b) _qel_elf_release_section_contents(s, b);
    }
  } release_versyms{versym_section, in.versyms};

  // An as-needed input is a trial: undone unless something it defines is
  // used, and undone as well when it fails half-way.
  elf_as_needed_snapshot snapshot;
  // The snapshot has to be taken before the first add_one, as that already changes the table.
  if (dynamic && in.as_needed()) {
    tell_as_needed(in.bed, input, link, 0);
    if (!snapshot.take(htab)) return false;
  }
  auto fail = [&]() {
    if (snapshot.taken()) {
      // Entries made during the trial do not survive the restore, so the input's pointers to them
      // are cleared first.
      if (in.hashes) std::fill(in.hashes, in.hashes + in.count, nullptr);
      snapshot.restore();
    }
    return false;
  };
  if (in.versyms && in.first >= in.versym_count) {
    _qel_report_error("%pB: invalid version offset %lx (max %lx)", input,
                      (unsigned long)in.first, (unsigned long)in.versym_count);
    qel_set_error(QEL_E_BAD_VALUE);
    return fail();
  }
  for (uint64_t n = 0; n < in.count; n++)
    if (!in.add_one(symbols.get()[n], n)) return fail();

  if ((link->flags & LINK_PLUGIN_ACTIVE) && !qel_link_relocatable(link) && in.count &&
      !symbols_only && !(input->flags & FILE_PLUGIN_INPUT) && !dynamic && htab &&
      !mark_nonplugin_references(in))
    return false;

  if (snapshot.taken()) {
    // The flag is still set, so no definition was wanted. Returning here also skips note_loaded,
    // which keeps the library off the loaded list.
    if (in.as_needed()) {
      // Nothing it defines is used: the link is as it was before it.
      if (in.hashes) std::fill(in.hashes, in.hashes + in.count, nullptr);
      snapshot.restore();
      tell_as_needed(in.bed, input, link, 1);
      return true;
    }
    tell_as_needed(in.bed, input, link, 2);
  }

  // Folding and alias linking wait until all symbols are in, because the entries they join can
  // come in any order in the input.
  if (htab && !qel_link_relocatable(link))
    _qel_elf_fold_nondefault_versions(link, in.hashes, in.count, in.nondefault);
  if (htab && !_qel_elf_link_weak_aliases(link, in.hashes, in.count, in.weak)) return false;
  if (in.bed->check_link_directives && !in.bed->check_link_directives(input, link))
    return false;
  // Joining the loaded list is left to the end, so an input that failed in a step above is not
  // listed as loaded.
  if (dynamic) return note_loaded(input, link, in.add_needed);
  return merge_stabs(input, link);
}
