// DT_NEEDED tags, local dynamic symbols, index sections, TLS set-up,
// copy-relocation space, empty dynamic sections and the stack size.
#include "objfile/elf-link/elf-dynamic-support.h"

#include <cstring>

#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-merge-symbol.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf-link/elf-version-sections.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"

namespace {

constexpr uint64_t DT_NEEDED = 1, DT_PLTRELSZ = 2, DT_PLTREL = 20, DT_JMPREL = 23;

// Creates the dynamic string pool on first use, so callers may run in any order before the dynamic
// sections exist. False means that the pool could not be created.
bool make_dynstr(elf_linker_hash_table *htab) {
  return htab->dynstr || (htab->dynstr = _qel_elf_strpool_create()) != nullptr;
}

// Linear search by file and symbol index together, since the same index occurs in many inputs. The
// pointer compare means the caller must pass the very input object that was entered.
elf_local_dynamic_entry *find_local(elf_linker_hash_table *htab, qel *input, uint64_t index) {
  for (elf_local_dynamic_entry *e = htab->local_dynamic_list; e; e = e->next)
    if (e->file == input && e->symbol_index == index) return e;
  return nullptr;
}

bool is_tls(const asection *s) { return (s->flags & SECTION_TLS) != 0; }

// The first kept section whose flags under `mask` equal `want`; with
// `avoid_tls` a TLS one only when every candidate is TLS (then the last).
asection *first_kept(qel *output, qel_link_info *link, flagword mask, flagword want,
                     bool avoid_tls) {
  asection *found = nullptr;
  for (asection *s = output->sections_first; s; s = s->next) {
    // The skip test reads the index sections already stored in the hash table, so the caller must
    // clear text_index_section before searching or the old choice would filter the candidates.
    if ((s->flags & mask) != want || _qel_elf_skip_section_dynsym(output, link, s)) continue;
    found = s;
    // Without avoid_tls the first match ends the search. With it, a TLS match is remembered while
    // the loop looks for a non-TLS one: for .tdata, .data the result is .data, for .tdata alone it
    // is .tdata.
    if (!avoid_tls || !is_tls(s)) break;
  }
  return found;
}

// Takes the entries that are no longer undefined (kind new) off the
// table's undefined list.
void drop_new_from_undefined_list(qel_link_symbol_table *table) {
  // Walks by the address of the incoming pointer, so unlinking the head needs no special case.
  qel_link_hash_entry **link = &table->undefs, *last = nullptr;
  while (qel_link_hash_entry *h = *link) {
    if (h->kind == LINK_HASH_NEW) {
      *link = h->u.undef.next;
      // A null next pointer, together with not being the tail, is how
      // _qel_elf_record_script_assignment recognises an entry that is off the list, so it must be
      // cleared here.
      h->u.undef.next = nullptr;
    } else {
      last = h;
      link = &h->u.undef.next;
    }
  }
  // The tail may itself have been removed, so it is set to the last entry kept, or to null when
  // the list is now empty.
  table->undefs_tail = last;
}

// Sets both marks of a dropped section: the flag, and the absolute section as its output, which
// _qel_elf_enter_local_dynamic_symbol reads as discarded.
void exclude(asection *s) {
  s->flags |= SECTION_EXCLUDED;
  s->output_section = QEL_ABS_SECTION;
}

}  // namespace

// The name goes into .dynstr first, because the tag's value is its string index and equal names
// share one index. That makes the duplicate check a comparison of numbers.
int qel_elf_add_needed_tag(qel *input, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return -1;
  if (!htab->dynamic_object) htab->dynamic_object = _qel_elf_choose_dynamic_object(input, link);
  if (!make_dynstr(htab)) return -1;
  const char *soname = qel_elf_stored_soname(input);
  if (!soname) soname = input->filename;
  const size_t index = _qel_elf_strpool_add(htab->dynstr, soname, 1);
  if (index == ELF_STRPOOL_FAILED) return -1;
  // A count of 1 means this call introduced the string, so no earlier tag can name it and the scan
  // is skipped. A higher count proves nothing by itself, as a symbol name may be the same string;
  // the tags decide.
  if (_qel_elf_strpool_refs(htab->dynstr, index) > 1 && htab->dynamic) {
    const elf_class_info *c = elf_class_of(link->output_file);
    asection *dyn = htab->dynamic;
    for (uint64_t at = 0; dyn->contents && at + c->dyn_bytes <= dyn->size; at += c->dyn_bytes) {
      Elf_Internal_DynEntry e{};
      c->decode_dyn(link->output_file, dyn->contents + at, &e);
      if (e.d_tag == DT_NEEDED && e.d_val == index) {
        // The existing tag already holds its own reference, so the one taken above is given back.
        // Otherwise the count would stay too high.
        _qel_elf_strpool_release(htab->dynstr, index);
        return 1;
      }
    }
  }
  // The sections must exist before the append, which asserts and fails when there is no .dynamic
  // section.
  if (!qel_elf_create_dynamic_sections(input, link) ||
      !_qel_elf_append_dynamic_tag(link, DT_NEEDED, index))
    return -1;
  return 0;
}

// The entry is linked into the list and counted at the very end, so every earlier return leaves
// the table's list and symbol count as they were.
int _qel_elf_enter_local_dynamic_symbol(qel_link_info *link, qel *input, uint64_t index) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab || !qel_is_elf_file(input)) return 0;
  if (find_local(htab, input, index)) return 1;
  auto *e = static_cast<elf_local_dynamic_entry *>(
      qel_arena_alloc(input, sizeof(elf_local_dynamic_entry)));
  if (!e) return 0;
  elf_file_data *t = elf_tdata(input);
  // Reads one symbol, starting at the given index, straight into the new entry.
  if (!qel_elf_get_elf_syms(input, &t->symtab_hdr, 1, index, &e->isym, nullptr, nullptr))
    return 0;
  const Elf_Internal_Sym &sym = e->isym;
  // Undefined symbols and reserved indexes such as SHN_ABS (0xfff1) have no section that could
  // have been discarded, so they skip this test.
  if (sym.st_shndx != SHN_UNDEF && sym.st_shndx < SHN_LORESERVE) {
    asection *s = qel_elf_section_at_index(input, sym.st_shndx);
    if (!s || (s->output_section && qel_is_abs_section(s->output_section))) return 2;
  }
  // The name must be looked up now, while st_name is still an offset into the input's string
  // table. Further down it is replaced by the index in the dynamic string pool.
  const char *name = qel_elf_lookup_string(input, t->symtab_hdr.sh_link, sym.st_name);
  if (!name || !make_dynstr(htab)) return 0;
  const size_t string = _qel_elf_strpool_add(htab->dynstr, name, 1);
  if (string == ELF_STRPOOL_FAILED) return 0;
  e->file = input;
  e->symbol_index = index;
  // A placeholder until _qel_elf_renumber_dynamic_symbols assigns the real index.
  e->dynamic_index = 0;
  e->isym.st_name = string;
  // The type sits in the low four bits and the binding above them: 0x12, a global function,
  // becomes 0x02, a local function.
  e->isym.st_info = sym.st_info & 0xf;  // binding local
  e->next = htab->local_dynamic_list;
  htab->local_dynamic_list = e;
  htab->dynamic_symbol_count++;
  return 1;
}

// The result is meaningful after renumbering; before that an entered symbol reports 0.
int64_t _qel_elf_local_dynamic_index(qel_link_info *link, qel *input, uint64_t index) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  elf_local_dynamic_entry *e = htab ? find_local(htab, input, index) : nullptr;
  return e ? int64_t(e->dynamic_index) : -1;
}

// Cases that need no work count as success: another output kind, another symbol kind, or a symbol
// that already has a dynamic index.
bool _qel_elf_enter_undefweak_dynamic(qel_link_info *link, elf_link_hash_entry *h) {
  if (qel_link_output_kind_of(link) != LINK_OUTPUT_PIE || h->root.kind != LINK_HASH_UNDEFWEAK ||
      h->dynamic_index != -1)
    return true;
  return qel_elf_enter_dynamic_symbol(link, h);
}

bool _qel_elf_record_script_assignment(qel *output, qel_link_info *link, const char *name,
                                       bool provide, bool hidden) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return true;
  // PROVIDE looks the name up without creating it. A missing entry then means that nothing refers
  // to the name, which is success; for a plain assignment it means the entry could not be made.
  auto *h = reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(&htab->root, name, !provide, true, false));
  if (!h) return provide;
  if (h->root.kind == LINK_HASH_WARNING) h = elf_link_follow(h);

  // The last '@' decides. In "foo@V1" the character before it is 'o', so the version is hidden; in
  // "foo@@V1" it is another '@', so it is the default version.
  if (h->version_kind() == ELF_VERSION_UNKNOWN) {
    if (const char *at = strrchr(name, '@'))
      h->set_version_kind(at != name && at[-1] != '@' ? ELF_VERSION_HIDDEN
                                                     : ELF_VERSION_DEFAULT);
  }
  // The script may be the first to mention this symbol, so the dynamic-list and dynamic-data rules
  // are applied here. Clearing the flag afterwards makes this happen once per symbol.
  if (h->has(ELF_LINK_NON_ELF)) {
    if (!h->has(ELF_LINK_FORCED_DYNAMIC) && !qel_link_relocatable(link)) {
      auto *list = static_cast<qel_version_node *>(link->dynamic_symbol_list);
      const bool data = (link->flags & LINK_DYNAMIC_DATA) &&
                        (h->type() == STT_OBJECT || h->type() == STT_TLS);
      if (data || (list && list->match && list->match(list->globals, nullptr, name))) {
        h->flags |= ELF_LINK_FORCED_DYNAMIC;
        h->root.flags |= LINK_HASH_NONPLUGIN_REF_FROM_SHARED;
      }
    }
    h->flags &= ~ELF_LINK_NON_ELF;
  }

  switch (h->root.kind) {
    case LINK_HASH_UNDEFINED:
    case LINK_HASH_UNDEFWEAK: {
      // List membership has to be worked out before the kind changes. The last entry has a null
      // next pointer too, hence the extra comparison with the tail.
      const bool listed =
          h->root.u.undef.next != nullptr || htab->root.undefs_tail == &h->root;
      // The script is about to define the symbol, so it must no longer look undefined to later
      // steps. qel_elf_enter_dynamic_symbol, for one, treats hidden undefined symbols differently
      // from other hidden ones.
      h->root.kind = LINK_HASH_NEW;
      if (listed) drop_new_from_undefined_list(&htab->root);
      break;
    }
    case LINK_HASH_INDIRECT: {
      // A versioned shared definition now leads to the script's symbol.
      elf_link_hash_entry *real = elf_link_follow(h);
      // The direction of the link is reversed: the script's entry stops being indirect and the
      // former target points to it. The target has to be found first, since following the chain
      // afterwards would lead back to h.
      h->root.kind = LINK_HASH_UNDEFINED;
      real->root.kind = LINK_HASH_INDIRECT;
      real->root.u.i.link = &h->root;
      const elf_backend_data *bed = get_elf_backend_data(output);
      if (bed->merge_indirect_symbol)
        bed->merge_indirect_symbol(link, h, real);
      else
        _qel_elf_move_indirect_entry(link, h, real);
      break;
    }
    case LINK_HASH_WARNING:
      QEL_ASSERT_FAILED();
      return false;
    default:
      break;
  }

  // So far just a shared library defines the symbol. Its version belongs to that library and must
  // not stick to the script's definition. Under PROVIDE the entry also becomes undefined, so that
  // the script's value is still taken.
  if (h->has(ELF_LINK_DEF_IN_SHARED) && !h->has(ELF_LINK_DEF_IN_OBJECT)) {
    h->version_info = nullptr;
    if (provide) h->root.kind = LINK_HASH_UNDEFINED;
  }
  // The mark keeps garbage collection from treating the symbol as unused, and the definition flag
  // makes later steps see a regular definition before the script's value is known.
  h->flags |= ELF_LINK_GC_MARK | ELF_LINK_DEF_IN_OBJECT;
  if (hidden) {
    // Internal visibility is stricter than hidden and is kept. The mask replaces the two
    // visibility bits and leaves the rest of the byte alone.
    if (h->visibility() != STV_INTERNAL) h->set_other((h->other() & ~3u) | STV_HIDDEN);
    _qel_elf_output_make_local(link, h, true);
  }
  // The symbol may have received a dynamic index before its visibility became hidden or internal.
  // It is then forced local, which also keeps it out of the next step.
  if (!qel_link_relocatable(link) && h->dynamic_index != -1 &&
      (h->visibility() == STV_INTERNAL || h->visibility() == STV_HIDDEN))
    h->flags |= ELF_LINK_FORCED_LOCAL;
  if ((h->has(ELF_LINK_DEF_IN_SHARED | ELF_LINK_REF_FROM_SHARED) ||
       qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED) &&
      !h->has(ELF_LINK_FORCED_LOCAL) && h->dynamic_index == -1) {
    if (!qel_elf_enter_dynamic_symbol(link, h)) return false;
    // A weak alias and its strong definition share one address, so when the alias becomes dynamic
    // its definition has to be entered as well.
    elf_link_hash_entry *strong =
        h->has(ELF_LINK_IS_WEAK_ALIAS) ? elf_weak_alias_definition(h) : nullptr;
    if (strong && strong->dynamic_index == -1 && !qel_elf_enter_dynamic_symbol(link, strong))
      return false;
  }
  return true;
}

bool _qel_elf_skip_section_dynsym(qel *output, qel_link_info *link, asection *s) {
  const elf_section_info *info = elf_section_data(s);
  const uint32_t type = info ? info->this_hdr.sh_type : SHT_PROGBITS;
  // Section types such as symbol, string and relocation tables get no section symbol. A section
  // without ELF data is treated as SHT_PROGBITS and stays a candidate.
  if (type != SHT_NULL && type != SHT_PROGBITS && type != SHT_NOBITS) return true;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  // Once index sections are chosen they alone keep a symbol. Before that, the output sections that
  // merely hold a linker-made section of the same name, such as .got, are left out.
  if (htab->text_index_section)
    return s != htab->text_index_section && s != htab->data_index_section;
  qel *dynobj = htab->dynamic_object;
  if (!dynobj) return false;
  (void)output;
  for (asection *ip = dynobj->sections_first; ip; ip = ip->next)
    if ((ip->flags & SECTION_LINKER_MADE) && ip->output_section == s &&
        strcmp(ip->name, s->name) == 0)
      return true;
  return false;
}

bool _qel_elf_skip_all_section_dynsyms(qel *, qel_link_info *, asection *) { return true; }

void _qel_elf_pick_index_sections(qel *output, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return;
  // The choice depends on itself through the skip test: start afresh.
  htab->text_index_section = htab->data_index_section = nullptr;
  constexpr flagword mask = SECTION_ALLOCATED | SECTION_READ_ONLY | SECTION_EXCLUDED;
  asection *data = first_kept(output, link, mask, SECTION_ALLOCATED, true);
  asection *text = first_kept(output, link, mask, SECTION_ALLOCATED | SECTION_READ_ONLY, false);
  // Both fields are stored after the two searches, because setting text_index_section changes what
  // the skip test answers. If no read-only section qualifies, the data section serves for both.
  htab->data_index_section = data;
  htab->text_index_section = text ? text : data;
}

void _qel_elf_pick_one_index_section(qel *output, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return;
  htab->text_index_section = nullptr;
  // SECTION_READ_ONLY is not in the mask, so a read-only and a writable section qualify alike and
  // the first one that is not TLS wins.
  htab->text_index_section =
      first_kept(output, link, SECTION_ALLOCATED | SECTION_EXCLUDED, SECTION_ALLOCATED, true);
}

void _qel_elf_pick_index_sections_none(qel *, qel_link_info *) {}

asection *_qel_elf_tls_setup(qel *output, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  asection *first = output->sections_first;
  while (first && !is_tls(first)) first = first->next;
  if (htab) htab->tls_section = first;
  if (first) {
    unsigned power = 0;
    // TLS output sections are taken as one consecutive run. With .tdata aligned to 2^3 and .tbss
    // to 2^5, .tdata is raised to 2^5, so the start of the segment meets the strictest need.
    for (asection *s = first; s && is_tls(s); s = s->next)
      if (s->alignment_power > power) power = s->alignment_power;
    qel_link_raise_section_alignment(first, power);
  }
  return first;
}

elf_dyn_relocs *_qel_elf_dyn_relocs_counter(elf_dyn_relocs **head, asection *section,
                                            qel *pool) {
  // Just the head is compared, which suffices while references from one section arrive together.
  // For the order A, B, A the list gets a second counter for A, so totals must be summed over the
  // list.
  if (!*head || (*head)->section != section) {
    auto *node = static_cast<elf_dyn_relocs *>(qel_arena_alloc_zeroed(pool, sizeof(elf_dyn_relocs)));
    if (!node) return nullptr;
    node->section = section;
    node->next = *head;
    *head = node;
  }
  return *head;
}

// Zero filling matters for relocation sections: a slot that is reserved but never written then
// reads as a relocation of type 0, which does nothing.
bool _qel_elf_give_sized_contents(qel *dynobj, asection *section) {
  if (section->size == 0) {
    section->flags |= SECTION_EXCLUDED;
    return true;
  }
  if (!(section->flags & SECTION_HAS_CONTENTS)) return true;
  section->contents =
      static_cast<qel_byte *>(qel_arena_alloc_zeroed(dynobj, section->size));
  if (!section->contents) return false;
  section->contents_in_arena = 1;
  return true;
}

void _qel_elf_drop_pc_relative_dyn_relocs(elf_dyn_relocs **head) {
  for (elf_dyn_relocs **pp = head; *pp;) {
    (*pp)->count -= (*pp)->pc_count;
    (*pp)->pc_count = 0;
    // count includes pc_count. Counts of 5 and 2 leave 3, while 3 and 3 leave 0 and the node is
    // unlinked; its arena memory is not freed one by one.
    if ((*pp)->count == 0)
      *pp = (*pp)->next;
    else
      pp = &(*pp)->next;
  }
}

bool _qel_elf_reserve_copy_reloc_space(qel_link_info *link, elf_link_hash_entry *h,
                                       asection *target) {
  asection *from = h->root.u.def.section;
  // The symbol's own alignment is not recorded, so it is derived: start from its section's
  // alignment and lower it until the value is a multiple. With power 4 and value 0x18, 0x18 is not
  // a multiple of 16 but is one of 8, giving power 3.
  unsigned power = from ? from->alignment_power : 0;
  while (power > 0 && (h->root.u.def.value & ((qel_vma(1) << power) - 1)) != 0) power--;
  if (!qel_link_raise_section_alignment(target, power)) return false;
  const qel_vma align = qel_vma(1) << power;
  // Rounds the end of the section up to the symbol's alignment: size 0x14 with alignment 8 gives
  // offset 0x18.
  const qel_vma aligned = (target->size + align - 1) & ~(align - 1);
  target->size = aligned < target->size ? ~qel_vma(0) : aligned;
  // From here the symbol is defined in the output's own copy, so references resolve there. The old
  // section and value were needed for the alignment and are overwritten.
  h->root.u.def.section = target;
  h->root.u.def.value = target->size;
  target->size += h->size;
  if (h->has(ELF_LINK_PROTECTED_DEF)) {
    const qel *owner = target->owner;
    const bool extern_protected =
        owner && qel_is_elf_file(owner) &&
        elf_backend_flag(get_elf_backend_data(owner), ELF_BE_PROTECTED_DATA_EXTERNAL);
    // A protected symbol's own library may keep using its original while the program uses the
    // copy. A rule of 0 always warns, a negative one leaves it to the back end's flag, and a
    // positive one is silent. The message does not fail the call.
    if ((link->protected_data_rule == 0 || (link->protected_data_rule < 0 && !extern_protected)) &&
        link->callbacks && link->callbacks->error_message)
      link->callbacks->error_message(link, "%P: copy reloc against protected `%pT' is dangerous\n",
                                     h->root.root.string);
  }
  return true;
}

bool _qel_elf_strip_empty_dynamic_sections(qel_link_info *link) {
  if (qel_link_relocatable(link)) return true;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  if (!htab->dynamic_object || !htab->dynamic) return true;
  qel *output = link->output_file;
  asection *plt_out = htab->splt ? htab->splt->output_section : nullptr;
  asection *relplt_out = htab->srelplt ? htab->srelplt->output_section : nullptr;
  bool removed = false, plt_gone = false;
  for (asection *s = output->sections_first, *next; s; s = next) {
    // Read before the section is unlinked, as unlinking may change its links.
    next = s->next;
    if (s->size != 0) continue;
    const bool reldyn = strcmp(s->name, ".rela.dyn") == 0 || strcmp(s->name, ".rel.dyn") == 0;
    if (!reldyn && s != plt_out && s != relplt_out) continue;
    qel_unlink_section(output, s);
    removed = true;
    if (reldyn) {
      exclude(s);
    } else if (s == plt_out) {
      // The PLT is dropped through the linker-made input section, so that code looking at splt
      // sees it as excluded.
      exclude(htab->splt);
      plt_gone = true;
    } else {
      exclude(htab->srelplt);
    }
  }
  asection *dyn = htab->dynamic;
  if (plt_gone && dyn->size && dyn->contents)
    _qel_elf_remove_dynamic_tags(output, dyn->contents, dyn->size,
                                 {DT_PLTRELSZ, DT_PLTREL, DT_JMPREL});
  if (removed) {
    // The old segment map may still refer to the unlinked sections, so it is thrown away and built
    // again.
    if (elf_tdata(output)->o) elf_tdata(output)->o->segment_map = nullptr;
    return _qel_elf_build_segment_map(output, link, 0);
  }
  return true;
}

bool qel_elf_define_stack_size_symbol(qel_link_info *link, const char *legacy_name,
                                      qel_vma default_size) {
  elf_link_hash_entry *h = nullptr;
  if (legacy_name)
    h = reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link->hash, legacy_name, false, false, false));
  qel *output = link->output_file;
  // The symbol sets the stack size when a regular object or the command line defines it, with no
  // type or as an object. A function of that name, or a definition in a shared library, is
  // ignored.
  if (h && (h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK) &&
      h->has(ELF_LINK_DEF_IN_OBJECT) && (h->type() == STT_NOTYPE || h->type() == STT_OBJECT)) {
    h->set_type(STT_OBJECT);  // a command-line definition has no type
    if (link->stack_size)
      _qel_report_error("%pB: stack size specified and %s set", output, legacy_name);
    else if (!qel_is_abs_section(h->root.u.def.section))
      _qel_report_error("%pB: %s not absolute", output, legacy_name);
    else
      link->stack_size = int64_t(h->root.u.def.value);
  }
  // Zero means not set, so a negative size counts as a choice and keeps the default away. The
  // symbol defined below then gets the value 0.
  if (!link->stack_size) link->stack_size = int64_t(default_size);
  // The symbol is created just when something refers to it and nothing defines it, after the size
  // is final, because its value is that size.
  if (h && (h->root.kind == LINK_HASH_UNDEFINED || h->root.kind == LINK_HASH_UNDEFWEAK)) {
    qel_link_hash_entry *made = &h->root;
    const bool collect = elf_backend_flag(get_elf_backend_data(output), ELF_BE_GATHER_CONSTRUCTORS);
    if (!_qel_generic_link_add_one_symbol(
            link, output, legacy_name, SYMBOL_GLOBAL, QEL_ABS_SECTION,
            link->stack_size >= 0 ? qel_vma(link->stack_size) : 0, nullptr, false, collect, &made))
      return false;
    h = reinterpret_cast<elf_link_hash_entry *>(made);
    h->flags |= ELF_LINK_DEF_IN_OBJECT;
    h->set_type(STT_OBJECT);
  }
  return true;
}
