// Merging a new global symbol with the ELF link table's entry of that
// name, before the generic table update: the rules for regular and shared
// definitions, weak and common symbols, visibility, versions and TLS; the
// st_other merge and the small ordering and needed-list helpers.
#include "objfile/elf-link/elf-merge-symbol.h"

#include <cstring>
#include <string>

#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

namespace {

// The cast holds as long as root is the first member and the entry was created by an ELF link
// table.
elf_link_hash_entry *elf_entry(qel_link_hash_entry *h) {
  return reinterpret_cast<elf_link_hash_entry *>(h);
}

// A NULL file counts as no plugin input, so callers may pass the owner of a symbol that has none.
bool is_plugin(const qel *file) {
  return file && (file->flags & FILE_PLUGIN_INPUT) != 0;
}
bool is_shared(const qel *file) {
  return file && (file->flags & FILE_DYNAMIC_OBJECT) != 0;
}

// NULL when there is no output yet or it is not ELF; callers then fall back to the generic ELF
// routine.
const elf_backend_data *output_backend(const qel_link_info *link) {
  qel *out = link->output_file;
  return out && qel_is_elf_file(out) ? get_elf_backend_data(out) : nullptr;
}

void make_local(qel_link_info *link, elf_link_hash_entry *h) {
  const elf_backend_data *bed = output_backend(link);
  if (bed && bed->make_symbol_local)
    bed->make_symbol_local(link, h, true);
  else
    _qel_elf_make_symbol_local(link, h, true);
}

void merge_indirect(qel_link_info *link, elf_link_hash_entry *direct,
                    elf_link_hash_entry *indirect) {
  const elf_backend_data *bed = output_backend(link);
  if (bed && bed->merge_indirect_symbol)
    bed->merge_indirect_symbol(link, direct, indirect);
  else
    _qel_elf_move_indirect_entry(link, direct, indirect);
}

bool enter_dynamic(qel_link_info *link, elf_link_hash_entry *h) {
  return qel_elf_enter_dynamic_symbol(link, h);
}

bool on_undefined_list(const qel_link_info *link,
                       const elf_link_hash_entry *h) {
  // The last entry of the undefined list has no next pointer, so it is recognised by being the
  // tail.
  return h->root.u.undef.next != nullptr ||
         link->hash->undefs_tail == &h->root;
}

// An entry given up by its definition: undefined again when the link still
// lists it as such, else as good as new.
void make_undefined_or_new(qel_link_info *link, elf_link_hash_entry *h,
                           qel *file) {
  if (on_undefined_list(link, h)) {
    h->root.kind = LINK_HASH_UNDEFINED;
    h->root.u.undef.file = file;
  } else {
    h->root.kind = LINK_HASH_NEW;
  }
}

void make_undefined(elf_link_hash_entry *h, qel *file) {
  h->root.kind = LINK_HASH_UNDEFINED;
  h->root.u.undef.file = file;
}

// hi takes over h's kind (and with it the definition), h points at hi.
void swap_into_indirect(qel_link_info *link, elf_link_hash_entry *hi,
                        elf_link_hash_entry *h) {
  // The definition must be copied to hi before h's link is written. Afterwards hi is the direct
  // entry, so it is the one that receives h's merged references.
  hi->root.kind = h->root.kind;
  hi->root.u = h->root.u;
  h->root.kind = LINK_HASH_INDIRECT;
  h->root.u.i.link = &hi->root;
  merge_indirect(link, hi, h);
}

// A shared definition given up for a regular one of visibility `vis`.
void forget_shared_definition(qel_link_info *link, elf_link_hash_entry *h,
                              unsigned vis) {
  // For a visibility other than protected the symbol is taken out of the dynamic side through
  // make_local, but the forced-local mark is cleared again, since the regular symbol that follows
  // decides that. A protected symbol stays known to shared objects.
  if (vis != STV_PROTECTED) {
    make_local(link, h);
    h->flags &= ~(ELF_LINK_FORCED_LOCAL | ELF_LINK_REF_FROM_SHARED);
  } else {
    h->flags |= ELF_LINK_REF_FROM_SHARED;
  }
  h->flags &= ~ELF_LINK_DEF_IN_SHARED;
  // Size and type described the shared definition; without the reset they would be compared with
  // those of the regular symbol.
  h->size = 0;
  h->set_type(STT_NOTYPE);
}

bool dynamic_list_names(const qel_link_info *link, const char *name) {
  auto *node = static_cast<qel_version_node *>(link->dynamic_symbol_list);
  return node && node->match && node->match(node->globals, nullptr, name);
}

// Text after the last '@' of a versioned entry's name, else NULL.
const char *entry_version(const elf_link_hash_entry *h) {
  // "foo@@V2" and "foo@V2" both give "V2"; "foo@" has an empty version and gives NULL.
  unsigned kind = h->version_kind();
  if (kind != ELF_VERSION_DEFAULT && kind != ELF_VERSION_HIDDEN) return nullptr;
  const char *at = strrchr(h->root.root.string, '@');
  return at && at[1] ? at + 1 : nullptr;
}

bool kind_is_common(const elf_link_hash_entry *h) { return h->root.kind == LINK_HASH_COMMON; }

// True for zero-filled sections such as .bss, the place where a shared object's former common
// symbols end up.
bool allocated_not_loaded(const asection *s) {
  return s && (s->flags & SECTION_ALLOCATED) && !(s->flags & SECTION_LOADED);
}

// The file and section an entry's present state comes from.
struct old_state {
  qel *file = nullptr;
  asection *section = nullptr;
  unsigned alignment = 0;
};
// New, indirect and warning entries leave file and section NULL. A defined entry may also have a
// section without an owner, so a NULL file does not mean that there is no definition.
old_state old_state_of(const elf_link_hash_entry *h) {
  old_state o;
  switch (h->root.kind) {
    case LINK_HASH_UNDEFINED:
    case LINK_HASH_UNDEFWEAK:
      o.file = h->root.u.undef.file;
      break;
    case LINK_HASH_DEFINED:
    case LINK_HASH_DEFWEAK:
      o.section = h->root.u.def.section;
      o.file = o.section ? o.section->owner : nullptr;
      break;
    case LINK_HASH_COMMON:
      if (h->root.u.c.p) {
        o.section = h->root.u.c.p->section;
        o.file = o.section ? o.section->owner : nullptr;
        o.alignment = h->root.u.c.p->alignment_power;
      }
      break;
    default:
      break;
  }
  return o;
}

void report_tls_mismatch(const char *name, bool tls_is_new, qel *new_file,
                         asection *new_sec, bool new_def, qel *old_file,
                         asection *old_sec, bool old_def) {
  // The two sides are sorted into the TLS one and the other one first, so that four messages cover
  // both orders of arrival.
  qel *tfile = tls_is_new ? new_file : old_file;
  asection *tsec = tls_is_new ? new_sec : old_sec;
  bool tdef = tls_is_new ? new_def : old_def;
  qel *nfile = tls_is_new ? old_file : new_file;
  asection *nsec = tls_is_new ? old_sec : new_sec;
  bool ndef = tls_is_new ? old_def : new_def;
  if (tdef && ndef)
    _qel_report_error(
        "%s: TLS definition in %pB section %pA mismatches non-TLS definition "
        "in %pB section %pA",
        name, tfile, tsec, nfile, nsec);
  else if (!tdef && !ndef)
    _qel_report_error(
        "%s: TLS reference in %pB mismatches non-TLS reference in %pB", name,
        tfile, nfile);
  else if (tdef)
    _qel_report_error(
        "%s: TLS definition in %pB section %pA mismatches non-TLS reference "
        "in %pB",
        name, tfile, tsec, nfile);
  else
    _qel_report_error(
        "%s: TLS reference in %pB mismatches non-TLS definition in %pB "
        "section %pA",
        name, tfile, nfile, nsec);
}

void set_version_kind(elf_linker_hash_table *table, elf_link_hash_entry *hi,
                      const char *name, const char **new_version) {
  *new_version = nullptr;
  // An entry once found to be unversioned stays so, and its name is not searched again.
  if (hi->version_kind() == ELF_VERSION_NONE) return;
  const char *at = strrchr(name, '@');
  if (!at) {
    hi->set_version_kind(ELF_VERSION_NONE);
    return;
  }
  // strrchr finds the last '@', so the character before it tells the forms apart: "foo@V1" has 'o'
  // there and is hidden, "foo@@V2" has another '@' and is the default version.
  if (hi->version_kind() == ELF_VERSION_UNKNOWN)
    hi->set_version_kind(at != name && at[-1] != '@' ? ELF_VERSION_HIDDEN
                                                     : ELF_VERSION_DEFAULT);
  if (at[1] == '\0') {
    hi->flags |= ELF_LINK_EMPTY_VERSION;
    if (table) table->has_empty_version = true;
  } else {
    *new_version = at + 1;
  }
}

}  // namespace

// Decides how one new symbol meets the existing entry, adjusting that entry and the caller's
// section and value so that the generic update then does the right thing. The answer is in *r:
// skip leaves the new symbol out, override names the file whose symbol gave way, and the two
// change flags permit a differing type or size. False means an error. The order of the rules
// matters, as many return early and later ones rely on the cases already gone.
bool _qel_elf_merge_symbol(qel *input, qel_link_info *link, const char *name,
                           const Elf_Internal_Sym *sym, asection **psec,
                           qel_vma *pvalue, qel **poldfile,
                           unsigned *old_alignment, bool *matched,
                           elf_merge_result *r) {
  *r = elf_merge_result{};
  // A call for a default symbol comes in matched and was checked for
  // duplicates by the call for the full name.
  const bool matched_on_entry = *matched;
  asection *sec = *psec;
  // The wrapped lookup is for references; a definition is entered under the name it has.
  qel_link_hash_entry *found =
      qel_is_und_section(sec)
          ? qel_link_symbol_lookup_wrapped(input, link, name, true, false,
                                           false)
          : qel_link_symbol_lookup(link->hash, name, true, false, false);
  if (!found) return false;
  elf_link_hash_entry *hi = elf_entry(found);
  r->entry = hi;
  elf_linker_hash_table *table = elf_link_table_of(link);

  const char *new_version;
  set_version_kind(table, hi, name, &new_version);

  // hi is the entry of the name itself, h the one it leads to. They differ when, for example,
  // "foo" is an indirect symbol for "foo@@V2". Flags about the name go on hi, flags about the
  // definition on h.
  elf_link_hash_entry *h = elf_link_follow(hi);
  // Names match without comparing versions when they share an entry, when h is new, or when
  // neither is hidden. Otherwise the version texts must agree: "foo@V1" reaching an entry
  // "foo@@V2" compares V1 with V2 and does not match.
  if (!*matched) {
    if (hi == h || h->root.kind == LINK_HASH_NEW)
      *matched = true;
    else if (h->version_kind() != ELF_VERSION_HIDDEN &&
             hi->version_kind() != ELF_VERSION_HIDDEN)
      *matched = true;
    else {
      const char *old_version = entry_version(h);
      *matched = (!old_version && !new_version) ||
                 (old_version && new_version &&
                  strcmp(old_version, new_version) == 0);
    }
  }

  // The old state is captured before anything below rewrites the entry, and the later rules use
  // this copy.
  const old_state old = old_state_of(h);
  qel *oldfile = old.file;
  asection *oldsec = old.section;
  // A file already recorded is kept, so a caller passing the same variable through several calls
  // retains the first one.
  if (poldfile && !*poldfile) *poldfile = oldfile;
  if (old_alignment && kind_is_common(h)) *old_alignment = old.alignment;
  const uint8_t kind = h->root.kind;
  bool oldweak = kind == LINK_HASH_DEFWEAK || kind == LINK_HASH_UNDEFWEAK;
  r->old_weak = oldweak;

  const unsigned stype = sym->st_info & 0xf;
  const unsigned sbind = sym->st_info >> 4;
  // Data symbols under LINK_DYNAMIC_DATA, and non-ELF entries named in the dynamic list, are
  // forced dynamic. The flag on the generic entry records the use from shared objects where
  // plugins are concerned. A relocatable link has no dynamic symbols to force.
  if (!(h->has(ELF_LINK_FORCED_DYNAMIC)) && !qel_link_relocatable(link)) {
    bool data_type = h->type() == STT_OBJECT || h->type() == STT_COMMON ||
                     stype == STT_OBJECT || stype == STT_COMMON;
    if (((link->flags & LINK_DYNAMIC_DATA) && data_type) ||
        (h->has(ELF_LINK_NON_ELF) &&
         dynamic_list_names(link, h->root.root.string))) {
      h->flags |= ELF_LINK_FORCED_DYNAMIC;
      h->root.flags |= LINK_HASH_NONPLUGIN_REF_FROM_SHARED;
    }
  }

  const bool newdyn = is_shared(input);
  // A common symbol counts as neither a reference nor a definition here; the rules that care test
  // SECTION_COMMON separately.
  const bool newdef = !qel_is_und_section(sec) && !(sec->flags & SECTION_COMMON);
  if (newdyn) {
    if (qel_is_und_section(sec)) {
      if (sbind != STB_WEAK) {
        h->flags |= ELF_LINK_STRONG_REF_FROM_SHARED;
        hi->flags |= ELF_LINK_STRONG_REF_FROM_SHARED;
      }
    } else {
      // The name is defined by a shared object in any case, but the entry it leads to is marked
      // only if the versions match, or a definition of one version would count for another.
      hi->flags |= ELF_LINK_DYNAMIC_DEF;
      if (*matched) h->flags |= ELF_LINK_DYNAMIC_DEF;
    }
  }

  // Nothing is there to merge with. An ELF file now supplies the symbol, so the non-ELF mark goes.
  if (kind == LINK_HASH_NEW) {
    h->flags &= ~ELF_LINK_NON_ELF;
    return true;
  }

  bool newweak = sbind == STB_WEAK;
  // The entry's state came from this same input, for instance through another name of the same
  // symbol, and with a weak side there is no conflict to settle. A shared input goes on to the
  // full rules if a regular object has a definition.
  if (input == oldfile && (newweak || oldweak) &&
      (!newdyn || !h->has(ELF_LINK_DEF_IN_OBJECT)))
    return true;

  // Without an owning file, the section symbol's dynamic flag tells whether the old definition is
  // from a shared object.
  const bool olddyn =
      oldfile ? is_shared(oldfile)
              : (oldsec && oldsec->section_symbol &&
                 (oldsec->section_symbol->flags & SYMBOL_DYNAMIC));
  const bool olddef = kind != LINK_HASH_UNDEFINED &&
                      kind != LINK_HASH_UNDEFWEAK && kind != LINK_HASH_COMMON;
  const bool newfunc = _qel_elf_link_type_is_function(link, stype, name);
  const bool oldfunc = _qel_elf_link_type_is_function(link, h->type(), name);
  // A strong, non-empty, non-function symbol in a shared object's zero-filled section may have
  // been common in the source, so it is merged by size like one.
  const bool newdyncommon = newdyn && newdef && !newweak &&
                            allocated_not_loaded(sec) && sym->st_size > 0 &&
                            !newfunc;
  const bool olddyncommon =
      olddyn && olddef && kind == LINK_HASH_DEFINED &&
      h->has(ELF_LINK_DEF_IN_SHARED) &&
      allocated_not_loaded(h->root.u.def.section) && h->size > 0 && !oldfunc;

  // Plugin inputs against real ones.
  if (is_plugin(oldfile) != is_plugin(input)) {
    // One side is a plugin input and the other is not. When one of them is also shared, both
    // entries are marked, as the reference may be looked up through either. Otherwise an indirect
    // name from the plugin is made undefined so that the real input can supply it.
    if (newdyn != olddyn) {
      h->root.flags |= LINK_HASH_NONPLUGIN_REF_FROM_SHARED;
      hi->root.flags |= LINK_HASH_NONPLUGIN_REF_FROM_SHARED;
    } else if (is_plugin(oldfile) && hi->root.kind == LINK_HASH_INDIRECT) {
      make_undefined(hi, oldfile);
    }
  }

  const bool new_def_or_common = newdef || (sec->flags & SECTION_COMMON);
  const bool old_def_or_common = olddef || kind == LINK_HASH_COMMON;
  // Two definitions (or commons) of different known types, say a function and an object, are
  // unrelated symbols that share a name. Two function types do not count as different.
  if (!(newfunc && oldfunc) && stype != STT_NOTYPE &&
      h->type() != STT_NOTYPE && stype != h->type() && new_def_or_common &&
      old_def_or_common) {
    // The regular symbol was first, so the shared one is left out.
    if (newdyn && !olddyn) {
      r->skip = true;
      return true;
    }
    // The alias is cut loose from the shared object's versioned symbol, which stays as it is. hi
    // then starts afresh, as undefined if the link still lists it so, and the regular symbol is
    // entered there.
    if (hi != h && !newdyn && olddyn) {
      make_local(link, hi);
      hi->flags &= ~(ELF_LINK_FORCED_LOCAL | ELF_LINK_REF_FROM_SHARED |
                     ELF_LINK_DEF_IN_SHARED | ELF_LINK_DYNAMIC_DEF);
      if (on_undefined_list(link, hi))
        make_undefined(hi, input);
      else
        hi->root.kind = LINK_HASH_NEW;
      return true;
    }
  }

  // Thread-local and ordinary symbols are accessed in different ways, so a mix is an error even
  // between references. Plugin inputs are left out of the check on either side.
  if (oldfile && !is_plugin(oldfile) && !is_plugin(input) &&
      stype != h->type() && (stype == STT_TLS || h->type() == STT_TLS)) {
    report_tls_mismatch(name, stype == STT_TLS, input, sec, newdef, oldfile,
                        oldsec, olddef);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }

  const unsigned svis = sym->st_other & 3;
  // A symbol that a regular file has given non-default visibility cannot be resolved by a shared
  // object, so the shared definition is skipped and counts as a reference. Protected symbols
  // remain visible outside and need a dynamic entry; hidden and internal ones do not.
  if (newdyn && h->visibility() != STV_DEFAULT && !qel_is_und_section(sec)) {
    r->skip = true;
    h->flags |= ELF_LINK_REF_FROM_SHARED;
    hi->flags |= ELF_LINK_REF_FROM_SHARED;
    if (h->visibility() == STV_PROTECTED) return enter_dynamic(link, h);
    return true;
  }
  // The reverse order: the restricted regular symbol arrives when a shared definition is already
  // in the table, and that definition has to go, even if the new symbol is just a reference.
  if (!newdyn && svis != STV_DEFAULT && h->has(ELF_LINK_DEF_IN_SHARED)) {
    if (hi->root.kind == LINK_HASH_INDIRECT &&
        h->has(ELF_LINK_REF_FROM_OBJECT)) {
      // The plain name takes over as the real entry and the versioned one points at it. Both need
      // the shared traces removed: h here, then hi under the name h below.
      swap_into_indirect(link, hi, h);
      forget_shared_definition(link, h, svis);
      h = hi;
    }
    make_undefined_or_new(link, h, input);
    forget_shared_definition(link, h, svis);
    return true;
  }

  // A weak definition in a regular file still beats one from a shared object or a linker script,
  // so from here on it is treated as strong.
  if (!newdyn && newdef &&
      (olddyn || (h->root.flags & LINK_HASH_SCRIPT_DEFINED)))
    newweak = false;

  if (newfunc && oldfunc) r->type_change_ok = true;
  // An old weak definition is not given up for a shared one, so its weakness permits no type
  // change in that case.
  oldweak = oldweak && !(olddef && newdyn);
  if (oldweak || newweak || (newdef && kind == LINK_HASH_UNDEFINED))
    r->type_change_ok = true;
  // Whatever permits another type permits another size too, and an undefined entry has no size
  // worth defending.
  if (r->type_change_ok || kind == LINK_HASH_UNDEFINED)
    r->size_change_ok = true;

  // The hook may replace the section through psec, so the local copy is read again after it.
  const elf_backend_data *bed = output_backend(link);
  if (bed && bed->merge_symbol_hook) {
    if (!bed->merge_symbol_hook(h, sym, psec, newdef, olddef, oldfile, oldsec))
      return false;
    sec = *psec;
  }

  // Two strong definitions in regular files. The first one stays and the new one is skipped after
  // the callback. A real input replacing a plugin's definition is not a duplicate, and a call that
  // came in matched was already checked under the full name.
  if (!matched_on_entry && olddef && !olddyn && !oldweak && newdef &&
      !newdyn && !newweak && h->has(ELF_LINK_DEF_IN_OBJECT) &&
      !(is_plugin(oldfile) && !is_plugin(input))) {
    if (link->callbacks && link->callbacks->on_multiple_definition)
      link->callbacks->on_multiple_definition(link, &h->root, input, sec,
                                              *pvalue);
    r->skip = true;
    return true;
  }

  // Two shared objects disagree on the size; the entry keeps the larger one, so 40 followed by 64
  // leaves 64. The new definition itself still gives way in the next rule.
  if (olddyncommon && newdyncommon && h->size != sym->st_size) {
    if (link->callbacks && link->callbacks->on_multiple_common)
      link->callbacks->on_multiple_common(link, &h->root, input,
                                          LINK_HASH_COMMON, sym->st_size);
    if (sym->st_size > h->size) h->size = sym->st_size;
    r->size_change_ok = true;
  }

  // A shared definition loses to one already present, regular or shared, and a weak one or a
  // function also loses to a common symbol. With the section set to undefined, the generic update
  // sees a mere reference.
  if (newdyn && newdef &&
      (olddef || (kind == LINK_HASH_COMMON && (newweak || newfunc)))) {
    r->override = input;
    *psec = QEL_UND_SECTION;
    r->size_change_ok = true;
    if (kind == LINK_HASH_COMMON) r->type_change_ok = true;
    return true;
  }

  // The shared definition is passed on as a common symbol. The value of a common symbol is its
  // size, so st_size goes into *pvalue: against a common of 16 bytes, a shared object of 64 is
  // presented as a common of 64.
  if (newdyncommon && kind == LINK_HASH_COMMON) {
    r->override = oldfile;
    *pvalue = sym->st_size;
    asection *common = bed && bed->common_section_for_symbol
                           ? bed->common_section_for_symbol(oldsec)
                           : nullptr;
    *psec = common ? common : QEL_COM_SECTION;
    r->size_change_ok = true;
    return true;
  }

  bool def_now = newdef;
  // Shared definitions meeting an old one have returned by now, so this is a weak regular
  // definition after another regular one. The first stays, unless it came from a plugin and the
  // new one is real. Clearing def_now also keeps the old definition from being dropped below.
  if (def_now && olddef && newweak) {
    if (!(is_plugin(oldfile) && !is_plugin(input))) {
      r->skip = true;
      def_now = false;
    }
  }
  // This is done for skipped symbols as well, because the visibility asked for by a regular file
  // holds whichever definition wins.
  elf_merge_symbol_other(input, link->output_file, h, sym->st_other, sec,
                         def_now, newdyn);
  // The merge may just have hidden a symbol that already had a dynamic index; -1 means it has
  // none.
  if (h->dynamic_index != -1 && (h->visibility() == STV_INTERNAL ||
                                 h->visibility() == STV_HIDDEN))
    make_local(link, h);

  if (newdyn) return true;

  const bool new_common = (sec->flags & SECTION_COMMON) != 0;
  // A regular definition replaces a shared one. The entry is put back to undefined first, so that
  // the generic update accepts the new definition without seeing a duplicate.
  if ((def_now || (new_common && (oldweak || oldfunc))) && olddyn && olddef &&
      h->has(ELF_LINK_DEF_IN_SHARED)) {
    asection *old_section = h->root.u.def.section;
    make_undefined(h, old_section ? old_section->owner : nullptr);
    r->size_change_ok = true;
    // A common symbol is data, so the function type and the shared definition mark are cleared
    // with it.
    if (new_common && oldfunc) {
      h->flags &= ~ELF_LINK_DEF_IN_SHARED;
      h->set_type(STT_NOTYPE);
      r->type_change_ok = true;
    }
  } else if (new_common && olddyncommon) {
    if (link->callbacks && link->callbacks->on_multiple_common)
      link->callbacks->on_multiple_common(link, &h->root, input,
                                          LINK_HASH_COMMON, sym->st_size);
    // The common must be large enough for the shared object's variable too: a common of 16 against
    // a shared size of 64 goes on with *pvalue 64. The alignment of the old section is handed out
    // in the same way.
    if (h->size > *pvalue) *pvalue = h->size;
    asection *old_section = h->root.u.def.section;
    if (old_alignment)
      *old_alignment = old_section ? old_section->alignment_power : 0;
    else
      QEL_ASSERT(old_alignment != nullptr);
    make_undefined(h, old_section ? old_section->owner : nullptr);
    r->size_change_ok = true;
    r->type_change_ok = true;
  } else {
    // No shared definition has to be undone; the generic update can work on the entry as it is.
    return true;
  }

  // h is undefined now, yet the new symbol will be entered under hi. The two are turned round: hi
  // takes the undefined state and h becomes its alias. The referring file is read first, because
  // the link is about to be written to h.
  if (hi->root.kind == LINK_HASH_INDIRECT) {
    qel *referrer = h->root.u.undef.file;
    hi->root.kind = h->root.kind;
    hi->root.u.undef.file = referrer;
    h->root.kind = LINK_HASH_INDIRECT;
    h->root.u.i.link = &hi->root;
    merge_indirect(link, hi, h);
    // The shared object's own definition has lost, so its use of the name becomes a reference to
    // the winning entry.
    if (h->has(ELF_LINK_DEF_IN_SHARED)) {
      h->flags &= ~ELF_LINK_DEF_IN_SHARED;
      hi->flags |= ELF_LINK_REF_FROM_SHARED;
    }
  } else {
    // The version belonged to the shared definition just given up.
    h->version_info = nullptr;
  }
  return true;
}

namespace {

// The copy of `length` bytes of `text` in the output's arena.
char *arena_string(qel *output, const char *text, size_t length) {
  // The text need not end at length, so the copy gets its own terminator; it lives as long as the
  // output's arena.
  char *copy = static_cast<char *>(qel_arena_alloc(output, length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

bool is_executable_output(const qel_link_info *link) {
  qel_link_output_kind k = qel_link_output_kind_of(link);
  return k == LINK_OUTPUT_EXECUTABLE || k == LINK_OUTPUT_PIE;
}

// Adds `alias` as an indirect symbol to `target`.
bool add_indirect(qel *input, qel_link_info *link, const char *alias,
                  const char *target, elf_link_hash_entry **entry) {
  const elf_backend_data *bed = get_elf_backend_data(input);
  // The existing entry is offered to the generic routine, which may answer with another one, so
  // the caller's pointer is updated from it.
  qel_link_hash_entry *added = &(*entry)->root;
  if (!_qel_generic_link_add_one_symbol(
          link, input, alias, SYMBOL_INDIRECT, QEL_IND_SECTION, 0, target,
          false, elf_backend_flag(bed, ELF_BE_GATHER_CONSTRUCTORS), &added))
    return false;
  *entry = elf_entry(added);
  return true;
}

// The dynamic flag an alias pair asks for; `shared_mark` is the flag of
// the alias that makes a regular input's pair dynamic.
void note_dynamic(const qel_link_info *link, const qel *input,
                  const elf_link_hash_entry *alias, uint64_t shared_mark,
                  bool *dynamic) {
  // The flag is only ever raised, so the two alias pairs of one symbol can share it. A regular
  // input needs it when the output is not an executable or a shared object knows the alias; a
  // shared input needs it when a regular object refers to the alias.
  if (*dynamic) return;
  if (!is_shared(input))
    *dynamic = !is_executable_output(link) ||
               alias->has(shared_mark | ELF_LINK_REF_FROM_SHARED);
  else
    *dynamic = alias->has(ELF_LINK_REF_FROM_OBJECT);
}

}  // namespace

// Gives a default-version symbol its two other names: for "foo@@V2", both "foo" and "foo@V2"
// become indirect symbols for h. Unversioned and hidden names get no aliases and answer true. It
// builds on _qel_elf_merge_symbol, which is run once for each alias, and answers false on an
// error.
bool _qel_elf_add_default_symbol(qel *input, qel_link_info *link,
                                 elf_link_hash_entry *h, const char *name,
                                 const Elf_Internal_Sym *sym,
                                 asection *section, qel_vma value,
                                 qel **old_file, bool *dynamic) {
  const unsigned kind = h->version_kind();
  if (kind == ELF_VERSION_NONE || kind == ELF_VERSION_HIDDEN) return true;
  const char *at = strchr(name, '@');
  // The kind is settled from the first '@' if the earlier merge left it open: a second '@' right
  // after it means the default version.
  if (kind == ELF_VERSION_UNKNOWN) {
    if (!at) {
      h->set_version_kind(ELF_VERSION_NONE);
      return true;
    }
    if (at[1] != '@') {
      h->set_version_kind(ELF_VERSION_HIDDEN);
      return true;
    }
    h->set_version_kind(ELF_VERSION_DEFAULT);
  } else if (!at) {
    return true;
  }
  qel *output = link->output_file;
  const char *short_name = arena_string(output, name, size_t(at - name));
  if (!short_name) return false;
  const bool shared = is_shared(input);

  // The merge may rewrite section and value, so it works on copies that are set afresh for the
  // second alias. Passing matched as true stops a duplicate from being reported again under the
  // short name.
  asection *sec = section;
  qel_vma val = value;
  bool matched = true;
  elf_merge_result r;
  if (!_qel_elf_merge_symbol(input, link, short_name, sym, &sec, &val,
                             old_file, nullptr, &matched, &r))
    return false;
  elf_link_hash_entry *hi = r.entry;
  const char *version = at[1] == '@' ? at + 2 : at + 1;

  bool aliases = !r.skip;
  if (aliases && (hi->has(ELF_LINK_DEF_IN_OBJECT) ||
                  (!hi->has(ELF_LINK_DEF_IN_OBJECT | ELF_LINK_DEF_IN_SHARED) &&
                   hi->root.kind == LINK_HASH_DEFINED))) {
    auto *nodes = static_cast<qel_version_node *>(link->version_tree);
    // The version script is consulted for the short name. If it makes the name local, no alias is
    // set up for it, though "foo@V2" is still handled below.
    if (!hi->version_info && nodes) {
      bool hide = false;
      hi->version_info = qel_version_node_for_symbol(nodes, short_name, &hide);
      if (hi->version_info && hide) {
        make_local(link, hi);
        aliases = false;
      }
    }
  }
  (void)version;  // version nodes carry no name to compare with here

  if (aliases) {
    if (!r.override) {
      // A definition from a plugin input is undone first, or turning the name into an indirect
      // symbol would meet an existing definition.
      if (!qel_link_relocatable(link) &&
          (hi->root.kind == LINK_HASH_DEFINED ||
           hi->root.kind == LINK_HASH_DEFWEAK) &&
          hi->root.u.def.section && is_plugin(hi->root.u.def.section->owner))
        make_undefined(hi, hi->root.u.def.section->owner);
      if (!add_indirect(input, link, short_name, name, &hi)) return false;
    } else {
      // The short name already has a definition that wins, so the direction is reversed: the
      // versioned entry h points at it.
      hi = elf_link_follow(hi);
      h->root.kind = LINK_HASH_INDIRECT;
      h->root.u.i.link = &hi->root;
      if (h->has(ELF_LINK_DEF_IN_SHARED)) {
        h->flags &= ~ELF_LINK_DEF_IN_SHARED;
        hi->flags |= ELF_LINK_REF_FROM_SHARED;
        // Regular code uses or defines the symbol while a shared object refers to it, so it must
        // be in the dynamic symbol table.
        if (hi->has(ELF_LINK_REF_FROM_OBJECT | ELF_LINK_DEF_IN_OBJECT) &&
            !enter_dynamic(link, hi))
          return false;
      }
      // In both branches hi is now the alias, and the shared steps below can follow its link.
      hi = h;
    }
    while (hi->root.kind == LINK_HASH_WARNING)
      hi = elf_entry(hi->root.u.i.link);
    // Strong references made through the alias count for its target, while a definition seen in a
    // shared object is passed back to the alias.
    if (hi->root.kind == LINK_HASH_INDIRECT) {
      elf_link_hash_entry *ht = elf_entry(hi->root.u.i.link);
      merge_indirect(link, ht, hi);
      elf_merge_symbol_other(input, output, ht, hi->other(), section, true,
                             shared);
      ht->flags |= hi->flags & ELF_LINK_STRONG_REF_FROM_SHARED;
      hi->flags |= ht->flags & ELF_LINK_DYNAMIC_DEF;
      note_dynamic(link, input, hi, ELF_LINK_DEF_IN_SHARED, dynamic);
    }
  }

  // base@V for base@@V.
  const size_t before = size_t(at - name);
  // Skipping one '@' turns "foo@@V2" into "foo" plus "@V2". The std::string is scratch; the arena
  // copy outlives this call.
  std::string plain = std::string(name, before) + (at + 1);
  const char *plain_name = arena_string(output, plain.c_str(), plain.size());
  if (!plain_name) return false;
  sec = section;
  val = value;
  matched = true;
  if (!_qel_elf_merge_symbol(input, link, plain_name, sym, &sec, &val,
                             old_file, nullptr, &matched, &r))
    return false;
  hi = r.entry;

  if (r.skip) {
    if (is_shared(input) || h->root.kind != LINK_HASH_DEFWEAK ||
        hi->root.kind != LINK_HASH_DEFINED)
      return true;
    // The strong one-'@' definition wins over the weak default one.
    h->root.kind = LINK_HASH_DEFINED;
    // The definition is copied to h before hi is turned into a link to h, which then goes through
    // the merge below like a newly added alias.
    h->root.u.def.section = hi->root.u.def.section;
    h->root.u.def.value = hi->root.u.def.value;
    hi->root.kind = LINK_HASH_INDIRECT;
    hi->root.u.i.link = &h->root;
  } else if (r.override) {
    // A definition under the one-'@' name may stay beside the default one. Another kind of entry
    // is reported, but the link goes on.
    if (hi->root.kind != LINK_HASH_DEFINED &&
        hi->root.kind != LINK_HASH_DEFWEAK)
      _qel_report_error(
          "%pB: unexpected redefinition of indirect versioned symbol `%s'",
          input, plain_name);
    return true;
  } else {
    if (!add_indirect(input, link, plain_name, name, &hi)) return false;
    if (hi->root.kind != LINK_HASH_INDIRECT) return true;
  }

  merge_indirect(link, h, hi);
  h->flags |= hi->flags & ELF_LINK_STRONG_REF_FROM_SHARED;
  hi->flags |= h->flags & ELF_LINK_DYNAMIC_DEF;
  elf_merge_symbol_other(input, output, h, hi->other(), section, true, shared);
  note_dynamic(link, input, hi, ELF_LINK_REF_FROM_SHARED, dynamic);
  return true;
}

void elf_merge_symbol_other(qel *input, qel *output, elf_link_hash_entry *h,
                            unsigned st_other, asection *section,
                            bool definition, bool dynamic) {
  // The target's own hook sees st_other only if input and output have the same target, since the
  // bits beyond visibility are specific to it.
  if (input && output && input->target == output->target &&
      qel_is_elf_file(output)) {
    const elf_backend_data *bed = get_elf_backend_data(output);
    if (bed->merge_symbol_visibility)
      bed->merge_symbol_visibility(input, h, st_other, definition, dynamic);
  }
  const unsigned vis = st_other & 3;
  // Regular files tighten the visibility: hidden (2) meeting protected (3) stays 2, and default
  // (0) meeting protected becomes 3. A shared object's visibility does not constrain this output;
  // its restricted definition in writable data is just noted.
  if (!dynamic) {
    const unsigned old = h->visibility();
    // internal 1, hidden 2, protected 3: the smaller constrains more.
    if (vis != STV_DEFAULT && (old == STV_DEFAULT || vis < old))
      h->set_other((h->other() & ~3u) | vis);
  } else if (definition && vis != STV_DEFAULT && section &&
             !(section->flags & SECTION_READ_ONLY)) {
    h->flags |= ELF_LINK_PROTECTED_DEF;
  }
}

// Takes over the type, the machine byte and the stricter visibility of the source. The size of the
// destination is not touched.
void _qel_elf_copy_symbol_type_and_size(qel *output,
                                        qel_link_hash_entry *destination,
                                        qel_link_hash_entry *source) {
  elf_link_hash_entry *d = elf_entry(destination);
  elf_link_hash_entry *s = elf_entry(source);
  d->set_type(s->type());
  d->set_machine_byte(s->machine_byte());
  if (output && qel_is_elf_file(output)) {
    const elf_backend_data *bed = get_elf_backend_data(output);
    if (bed->merge_symbol_visibility) {
      const bool defined = s->root.kind == LINK_HASH_DEFINED || s->root.kind == LINK_HASH_DEFWEAK;
      // A source that is not defined has no owning section, and the hook then gets a NULL file.
      qel *from = defined && s->root.u.def.section ? s->root.u.def.section->owner : nullptr;
      bed->merge_symbol_visibility(from, d, s->other(), true, false);
    }
  }
  const unsigned vis = s->visibility(), old = d->visibility();
  if (vis != STV_DEFAULT && (old == STV_DEFAULT || vis < old))
    d->set_other((d->other() & ~3u) | vis);
}

// Sorts an array of entry pointers so that symbols at the same address stand together: by value,
// section, size, type and then name. The entries must be defined ones, as the definition fields
// are read without a check of the kind.
int elf_weak_alias_order(const void *pa, const void *pb) {
  const elf_link_hash_entry *a = *static_cast<elf_link_hash_entry *const *>(pa);
  const elf_link_hash_entry *b = *static_cast<elf_link_hash_entry *const *>(pb);
  int64_t dv = int64_t(a->root.u.def.value - b->root.u.def.value);
  if (dv != 0) return dv < 0 ? -1 : 1;
  int32_t ds = int32_t(a->root.u.def.section->id - b->root.u.def.section->id);
  if (ds != 0) return ds < 0 ? -1 : 1;
  if (a->size != b->size) return a->size < b->size ? -1 : 1;
  if (a->type() != b->type()) return a->type() < b->type() ? -1 : 1;
  const unsigned char *x =
      reinterpret_cast<const unsigned char *>(a->root.root.string);
  const unsigned char *y =
      reinterpret_cast<const unsigned char *>(b->root.root.string);
  while (*x && *x == *y) x++, y++;
  if (*x == *y) return 0;
  // At the first difference an underscore goes before anything else, even the end of the name, so
  // "foo_" sorts before "foo" and "_environ" before "environ".
  if (*x == '_') return -1;
  if (*y == '_') return 1;
  return int(*x) - int(*y);
}

// Tells whether a library is needed by an input without bit 1 in its needed class, directly or
// through a chain of inputs that have it.
bool elf_needed_by_direct_input(const char *name, elf_needed_entry *list,
                                elf_needed_entry *stop) {
  for (elf_needed_entry *e = list; e && e != stop; e = e->next) {
    if (strcmp(e->name, name) != 0) continue;
    if (!(qel_elf_get_needed_class(e->file) & 1)) return true;
    const char *soname = qel_elf_stored_soname(e->file);
    // An input with the bit counts if its own soname is needed in turn. The search for that stops
    // at the present entry, so each recursion covers a shorter part of the list and libraries that
    // need each other cannot loop.
    if (soname && elf_needed_by_direct_input(soname, list, e)) return true;
  }
  return false;
}
