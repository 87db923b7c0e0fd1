// Global symbols of the final link: every link-table entry is visited
// once for the forced-local ones (which precede the globals in `.symtab`)
// and once for the others; each visit reports unresolved references of
// shared inputs, decides stripping, builds the ELF symbol, lets the back
// end finish its dynamic part, writes the `.dynsym` entry and queues the
// `.symtab` entry.
#include <cstdlib>
#include <cstring>

#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// Turns link-table entries into output symbols, one entry per call, with a shared walk state that
// selects the pass and records failure. An entry is filtered, checked for unresolved references,
// judged for stripping and built into an ELF symbol before the back end's hook sees it; the later
// tests read what the hook left. The `.dynsym` entry goes straight to its known index, while the
// `.symtab` entry is queued and its index stored in the link-table entry, where the relocation
// pass finds it.
bool is_defined(const qel_link_hash_entry &h) {
  return h.kind == LINK_HASH_DEFINED || h.kind == LINK_HASH_DEFWEAK;
}
bool is_undefined(const qel_link_hash_entry &h) {
  return h.kind == LINK_HASH_UNDEFINED || h.kind == LINK_HASH_UNDEFWEAK;
}

// A null file counts as no plugin input, so an owner or a referring file that may be missing can
// be passed directly.
bool plugin_input(const qel *file) {
  return file && (file->flags & FILE_PLUGIN_INPUT);
}

// Whether a loaded shared input defines the name in its base or first
// version, which satisfies a reference that would otherwise be reported.
bool elf_link_check_versioned_symbol(qel_link_info *link,
                                     elf_link_hash_entry *h) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  h = elf_link_follow(h);
  qel *skip = nullptr;
  switch (h->root.kind) {
    case LINK_HASH_UNDEFINED:
    case LINK_HASH_UNDEFWEAK:
      // An undefined name is searched for only when a shared input is on record for it. That input
      // is then skipped in the search, as is the owner of a definition in the other cases.
      skip = h->root.u.undef.file;
      if (!skip || !(skip->flags & FILE_DYNAMIC_OBJECT)) return false;
      break;
    case LINK_HASH_DEFINED:
    case LINK_HASH_DEFWEAK:
      skip = h->root.u.def.section->owner;
      break;
    case LINK_HASH_COMMON:
      skip = h->root.u.c.p ? h->root.u.c.p->section->owner : nullptr;
      break;
    default:
      QEL_ASSERT(false);
  }
  // Each shared input with both a dynamic symbol table and a version table is searched in turn.
  // Its tables are freed before the next one is read, and a failed read ends the whole search with
  // "not found".
  for (elf_loaded_entry *l = htab->loaded_list; l; l = l->next) {
    qel *in = l->file;
    if (in == skip || !(in->flags & FILE_DYNAMIC_OBJECT)) continue;
    elf_file_data *t = elf_tdata(in);
    if (!t->dynversym_section || !t->dynsymtab_section) continue;
    Elf_Internal_Shdr *hdr = &t->dynsymtab_hdr;
    const uint64_t all = hdr->sh_entsize ? hdr->sh_size / hdr->sh_entsize : 0;
    // In a symbol table sh_info is the index of the first non-local symbol, limited here to the
    // table size. With 10 symbols and sh_info 3, symbols 3 to 9 are read.
    const uint64_t first = hdr->sh_info < all ? hdr->sh_info : all;
    if (all == first) continue;
    Elf_Internal_Sym *syms = qel_elf_get_elf_syms(in, hdr, all - first, first,
                                                  nullptr, nullptr, nullptr);
    if (!syms) return false;
    asection *vs = qel_elf_section_at_index(in, t->dynversym_section);
    qel_byte *versyms = nullptr;
    if (!vs || !_qel_elf_fetch_section_contents(in, vs, &versyms)) {
      free(syms);
      return false;
    }
    bool found = false;
    for (uint64_t i = 0; i < all - first && !found; i++) {
      const Elf_Internal_Sym &s = syms[i];
      if (s.st_shndx == SHN_UNDEF || (s.st_info >> 4) == STB_LOCAL) continue;
      const char *name = qel_elf_lookup_string(in, hdr->sh_link, s.st_name);
      if (!name || strcmp(name, h->root.root.string) != 0) continue;
      // The version table has 2 bytes for each symbol of the full table, so the position counts
      // from `first`. Symbol 3 uses bytes 6 and 7 and needs a table of at least 8 bytes.
      if ((first + i + 1) * 2 > t->dynversym_hdr.sh_size) break;
      uint16_t v = 0;
      qel_elf_decode_versym(in, versyms + 2 * (first + i), &v);
      // The top bit marks a hidden version and is masked off, so 0x8002 counts as version 2.
      if ((v & 0x7fff) == 1 || (v & 0x7fff) == 2) found = true;
    }
    _qel_elf_release_section_contents(vs, versyms);
    free(syms);
    if (found) return true;
  }
  return false;
}

// Default and protected visibility both come out as "local", which fits the one caller: it reports
// symbols that were forced local.
const char *visibility_word(unsigned visibility) {
  return visibility == STV_INTERNAL ? "internal"
         : visibility == STV_HIDDEN ? "hidden"
                                    : "local";
}

}  // namespace

// Type for a common symbol in relocatable output, chosen by a two-bit option: 1 gives STT_COMMON,
// 2 gives STT_OBJECT and other values keep the type. Calling it for a final link is an internal
// error.
unsigned elf_link_convert_common_type(qel_link_info *link, unsigned type) {
  if (!qel_link_relocatable(link)) QEL_INTERNAL_ERROR();
  switch (qel_link_field(link->flags, LINK_COMMON_TYPE_SHIFT, 2)) {
    case 2: return STT_OBJECT;
    case 1: return STT_COMMON;
    default: return type;
  }
}

// Callback of the table walk. True means go on, whether or not a symbol was written; each return
// of false comes with `walk->failed` set, which is how an error is told apart.
bool elf_link_output_extsym(qel_link_hash_entry *root, void *data) {
  auto *walk = static_cast<elf_output_walk_state *>(data);
  elf_final_link_info *info = walk->info;
  qel_link_info *link = info->link;
  qel *output = info->output;
  const elf_backend_data *bed = get_elf_backend_data(output);
  elf_linker_hash_table *htab = elf_link_table_of(link);
  auto *h = reinterpret_cast<elf_link_hash_entry *>(root);
  const bool relocatable = qel_link_relocatable(link);
  const bool executable = !relocatable && qel_link_output_kind_of(link) != LINK_OUTPUT_SHARED;

  // This test looks at the entry as found in the table. The forced-local test comes after a
  // warning entry has been replaced by the symbol it wraps, so it judges the real symbol.
  if (h->has(ELF_LINK_EMPTY_VERSION) != walk->empty_version_pass) return true;
  if (h->root.kind == LINK_HASH_WARNING) {
    h = reinterpret_cast<elf_link_hash_entry *>(h->root.u.i.link);
    if (h->root.kind == LINK_HASH_NEW) return true;
  }
  if (walk->local_mode != h->has(ELF_LINK_FORCED_LOCAL)) return true;

  if (is_undefined(h->root) && h->root.kind == LINK_HASH_UNDEFINED) {
    const bool ignore = bed->ignore_undefined_symbol && bed->ignore_undefined_symbol(h);
    const unsigned in_shared =
        qel_link_field(link->flags, LINK_UNRESOLVED_IN_SHARED_SHIFT, 2);
    // A strong reference from a shared input is reported when no object refers to the name, or
    // when garbage collection is on and may have dropped that object's reference. Option value 1
    // silences the report; the last argument is true only for value 2 without
    // LINK_WARN_UNRESOLVED.
    if (!ignore && h->has(ELF_LINK_STRONG_REF_FROM_SHARED) &&
        (!h->has(ELF_LINK_REF_FROM_OBJECT) || (link->flags & LINK_GC_SECTIONS)) &&
        !elf_link_check_versioned_symbol(link, h) && in_shared != 1)
      link->callbacks->on_undefined_symbol(
          link, h->root.root.string,
          h->has(ELF_LINK_REF_FROM_OBJECT) ? nullptr : h->root.u.undef.file,
          nullptr, 0, in_shared == 2 && !(link->flags & LINK_WARN_UNRESOLVED));
    // An undefined symbol marked -3 gets no entry in either table.
    if (h->symtab_index == -3) return true;
  }

  // An executable that keeps its definition local cannot satisfy a shared library's strong
  // reference at run time. This fails the link unless another shared input offers the name.
  if (executable && h->has(ELF_LINK_FORCED_LOCAL) && h->has(ELF_LINK_REF_FROM_SHARED) &&
      h->has(ELF_LINK_DEF_IN_OBJECT) && h->has(ELF_LINK_STRONG_REF_FROM_SHARED) &&
      !h->has(ELF_LINK_DYNAMIC_DEF) && !elf_link_check_versioned_symbol(link, h)) {
    elf_link_hash_entry *d = elf_link_follow(h);
    qel *definer = is_defined(d->root) && !qel_is_abs_section(d->root.u.def.section)
                       ? d->root.u.def.section->owner
                       : output;
    _qel_report_error("%pB: %s symbol `%s' in %pB is referenced by DSO", output,
                      visibility_word(h->visibility()), h->root.root.string, definer);
    qel_set_error(QEL_E_BAD_VALUE);
    walk->failed = true;
    return false;
  }

  const unsigned strip_setting = qel_link_strip(link);
  bool strip;
  // The order of these tests matters. A symbol marked -2 is needed by an output relocation and so
  // beats each strip rule. Names known only from shared inputs go next, then setting 3 drops
  // everything left, and setting 2 drops names missing from the keep list.
  if (h->symtab_index == -2) {
    strip = false;
  } else if ((h->has(ELF_LINK_DEF_IN_SHARED) || h->has(ELF_LINK_REF_FROM_SHARED) ||
              h->root.kind == LINK_HASH_NEW) &&
             !h->has(ELF_LINK_DEF_IN_OBJECT) && !h->has(ELF_LINK_REF_FROM_OBJECT)) {
    strip = true;
  } else if (strip_setting == 3) {
    strip = true;
  } else if (strip_setting == 2 &&
             (!link->keep_list ||
              !qel_hash_find(link->keep_list, h->root.root.string, false, false))) {
    strip = true;
  } else if (is_defined(h->root) &&
             (((link->flags & LINK_STRIP_DISCARDED) &&
               elf_discarded_section(h->root.u.def.section)) ||
              (!(h->root.u.def.section->flags & SECTION_LINKER_MADE) &&
               plugin_input(h->root.u.def.section->owner)))) {
    strip = true;
  } else if (is_undefined(h->root) && plugin_input(h->root.u.undef.file)) {
    strip = true;
  } else {
    strip = false;
  }
  // Remembers the decision before the rule for weak undefined symbols without relocations, so that
  // this rule alone can be undone after the back end has run.
  const bool should_strip = strip;
  if (!strip && h->root.kind == LINK_HASH_UNDEFWEAK && !h->has(ELF_LINK_HAS_RELOC))
    strip = true;
  // A stripped symbol may still need a `.dynsym` entry or the back end's hook. Only one that needs
  // neither is finished here.
  if (strip && h->dynamic_index == -1 && h->type() != STT_GNU_IFUNC &&
      !h->has(ELF_LINK_FORCED_LOCAL))
    return true;

  Elf_Internal_Sym sym{};
  sym.st_size = h->size;
  sym.st_other = uint8_t(h->other());
  asection *input_section = nullptr;
  switch (h->root.kind) {
    case LINK_HASH_UNDEFINED:
    case LINK_HASH_UNDEFWEAK:
      input_section = QEL_UND_SECTION;
      sym.st_shndx = SHN_UNDEF;
      break;
    case LINK_HASH_DEFINED:
    case LINK_HASH_DEFWEAK: {
      input_section = h->root.u.def.section;
      asection *o = input_section->output_section;
      if (o) {
        unsigned shndx = _qel_elf_index_of_section(output, o);
        if (shndx == SHN_BAD) {
          _qel_report_error("%pB: could not find output section %pA for input section %pA",
                            output, o, input_section);
          qel_set_error(QEL_E_UNREPRESENTABLE);
          walk->failed = true;
          return false;
        }
        sym.st_shndx = shndx;
        // Value 0x10 in an input section placed at 0x200 gives 0x210 in relocatable output. A
        // final link adds the section address, so with 0x401000 the value is 0x401210.
        sym.st_value = h->root.u.def.value + input_section->output_offset;
        if (!relocatable) {
          sym.st_value += o->vma;
          // A thread-local symbol's value is an offset into the TLS segment, so the address of the
          // TLS start is taken off again.
          if (h->type() == STT_TLS && htab->tls_section)
            sym.st_value -= htab->tls_section->vma;
        }
      } else {
        // An object's definition in a section the link placed nowhere (a
        // damaged section type the layout skips): no value to give it.
        if (elf_link_report_unplaced_definition(h)) {
          walk->failed = true;
          return false;
        }
        input_section = QEL_UND_SECTION;
        sym.st_shndx = SHN_UNDEF;
      }
      break;
    }
    case LINK_HASH_COMMON:
      input_section = h->root.u.c.p ? h->root.u.c.p->section : QEL_COM_SECTION;
      sym.st_shndx = bed->common_section_index_value
                         ? bed->common_section_index_value(input_section)
                         : SHN_COMMON;
      // For a common symbol ELF keeps the required alignment in the value: power 4 gives 16, and
      // without common data the result is 1.
      sym.st_value = qel_vma(1) << (h->root.u.c.p ? h->root.u.c.p->alignment_power : 0);
      break;
    case LINK_HASH_INDIRECT:
      // An indirect entry only points to another entry and gets no symbol of its own.
      return true;
    case LINK_HASH_NEW:
      // Named only by a shared input's warning section: nothing to write.
      return true;
    default:
      QEL_INTERNAL_ERROR();
  }

  unsigned type = h->type();
  // Common symbols have been given space in a final link, so they are written as plain objects.
  // Only relocatable output may keep a common type.
  if (type == STT_OBJECT || type == STT_COMMON) {
    if (h->root.kind == LINK_HASH_COMMON)
      type = relocatable ? elf_link_convert_common_type(link, type) : STT_OBJECT;
    else if (is_defined(h->root))
      type = bed->is_common_symbol && bed->is_common_symbol(output, &sym) && relocatable
                 ? elf_link_convert_common_type(link, type)
                 : STT_OBJECT;
  }
  unsigned bind;
  // Forced local overrides the other bindings, and the visibility in the low two bits of st_other
  // is cleared with it.
  if (h->has(ELF_LINK_FORCED_LOCAL)) {
    bind = STB_LOCAL;
    sym.st_other &= ~3u;
  } else if (h->has(ELF_LINK_UNIQUE_GLOBAL) && h->has(ELF_LINK_DEF_IN_OBJECT)) {
    bind = STB_GNU_UNIQUE;
  } else if (h->root.kind == LINK_HASH_UNDEFWEAK || h->root.kind == LINK_HASH_DEFWEAK) {
    bind = STB_WEAK;
  } else {
    bind = STB_GLOBAL;
  }
  sym.st_info = uint8_t((bind << 4) | (type & 0xf));
  sym.st_target_internal = uint8_t(h->machine_byte());

  const bool pic = qel_link_pic(link);
  // An IFUNC defined in an object reaches the hook even without dynamic sections. Other symbols
  // need those sections and must be dynamic or forced local. Forced-local ones count only in
  // position-independent output, and there not when they are weak undefined with non-default
  // visibility.
  if (((h->type() == STT_GNU_IFUNC && h->has(ELF_LINK_DEF_IN_OBJECT) && !relocatable) ||
       ((h->dynamic_index != -1 || h->has(ELF_LINK_FORCED_LOCAL)) &&
        (!h->has(ELF_LINK_FORCED_LOCAL) ||
         (pic && !(h->root.kind == LINK_HASH_UNDEFWEAK && h->visibility() != STV_DEFAULT))) &&
        htab->dynamic_sections_made)) &&
      bed->finish_dynamic_symbol) {
    if (!bed->finish_dynamic_symbol(output, link, h, &sym)) {
      walk->failed = true;
      return false;
    }
    // Having passed through the hook, a weak undefined symbol without relocations is kept after
    // all, unless an earlier rule had stripped it.
    strip = strip && should_strip;
  }

  // This has to follow the hook, which receives `&sym` and can change its section index. An
  // undefined symbol is strong only if some object refers to it strongly, and an undefined IFUNC
  // is written as an ordinary function.
  if (sym.st_shndx == SHN_UNDEF && h->has(ELF_LINK_REF_FROM_OBJECT) &&
      ((sym.st_info >> 4) == STB_GLOBAL || (sym.st_info >> 4) == STB_WEAK)) {
    unsigned b = h->has(ELF_LINK_STRONG_REF_FROM_OBJECT) ? STB_GLOBAL : STB_WEAK;
    unsigned t = sym.st_info & 0xf;
    if (t == STT_GNU_IFUNC) t = STT_FUNC;
    sym.st_info = uint8_t((b << 4) | t);
  }
  // The size found in a shared library is not copied, so relinking against a library whose object
  // has grown does not alter this symbol.
  if (sym.st_shndx == SHN_UNDEF && h->has(ELF_LINK_DEF_IN_SHARED) &&
      !h->has(ELF_LINK_DEF_IN_OBJECT))
    sym.st_size = 0;

  // Non-default visibility requires a definition inside this output, so a strong reference left
  // undefined cannot be satisfied later and fails the link.
  if (!relocatable && h->root.kind == LINK_HASH_UNDEFINED &&
      !h->has(ELF_LINK_DEF_IN_OBJECT) && h->visibility() != STV_DEFAULT &&
      (sym.st_info >> 4) != STB_WEAK) {
    const char *word = h->visibility() == STV_PROTECTED ? "protected"
                       : h->visibility() == STV_INTERNAL ? "internal"
                                                         : "hidden";
    // The message names the input that refers to it, when known.
    qel *from = h->root.u.undef.file ? h->root.u.undef.file : output;
    _qel_report_error("%pB: %s symbol `%s' isn't defined", from, word,
                      h->root.root.string);
    qel_set_error(QEL_E_BAD_VALUE);
    walk->failed = true;
    return false;
  }

  asection *dynsym = htab->dynsym;
  if (h->dynamic_index != -1 && htab->dynamic_sections_made && dynsym &&
      !elf_discarded_section(dynsym)) {
    const char *at = strchr(h->root.root.string, '@');
    // Text after an '@' names a version, and without version information that version could not be
    // recorded for the dynamic symbol. An executable that defines the symbol itself, with no
    // reference from a shared input, is exempt.
    if (!h->version_info && (!executable || h->has(ELF_LINK_REF_FROM_SHARED) ||
                             !h->has(ELF_LINK_DEF_IN_OBJECT)) &&
        at && at[1]) {
      // Named by the input that defines the name, or else refers to it.
      qel *about = output;
      if ((h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK) &&
          h->root.u.def.section && h->root.u.def.section->owner)
        about = h->root.u.def.section->owner;
      else if ((h->root.kind == LINK_HASH_UNDEFINED || h->root.kind == LINK_HASH_UNDEFWEAK) &&
               h->root.u.undef.file)
        about = h->root.u.undef.file;
      _qel_report_error("%pB: no symbol version section for versioned symbol `%s'",
                        about, h->root.root.string);
      qel_set_error(QEL_E_BAD_VALUE);
      walk->failed = true;
      return false;
    }
    // The copy differs in its name, which is an offset into `.dynstr`; the `.symtab` symbol gets
    // its name when it is queued.
    Elf_Internal_Sym dsym = sym;
    dsym.st_name = uint32_t(h->dynstr_index);
    if (!elf_link_check_dynsym_section_index(output, &dsym)) {
      walk->failed = true;
      return false;
    }
    if (link->callbacks->on_dynamic_symbol)
      link->callbacks->on_dynamic_symbol(link, uint64_t(h->dynamic_index), &dsym);
    const elf_class_info *c = elf_class_of(output);
    // The entry is written only if it ends inside the section: index 9 with 24-byte entries needs
    // 240 bytes.
    if (dynsym->contents &&
        uint64_t(h->dynamic_index + 1) * c->sym_bytes <= dynsym->size)
      c->swap_symbol_out(output, &dsym,
                         dynsym->contents + uint64_t(h->dynamic_index) * c->sym_bytes,
                         nullptr);
    _qel_elf_output_dynamic_hash_and_version(output, link, h, info->hash_section,
                                             info->version_section);
  } else if (sym.st_shndx == SHN_UNDEF && h->symtab_index != -2 && !relocatable &&
             !(h->has(ELF_LINK_GC_MARK) && (sym.st_info >> 4) == STB_GLOBAL)) {
    return true;
  }

  if (!strip && (input_section->flags & SECTION_EXCLUDED) && h->symtab_index == -2 &&
      input_section->owner) {
    // A relocation kept in the output refers to this symbol, but its
    // section is not written: no symbol table entry to point the
    // relocation at.
    _qel_report_error("%pB: symbol `%s' in section `%pA' is referenced by a relocation, "
                      "but the section is not written",
                      input_section->owner, h->root.root.string, input_section);
    qel_set_error(QEL_E_BAD_VALUE);
    walk->failed = true;
    return false;
  }
  // A stripped symbol that got this far was needed only for its dynamic part, which is done.
  if (strip || (input_section->flags & SECTION_EXCLUDED)) return true;

  // A file symbol without a name goes in front of the first forced-local symbol. Otherwise readers
  // of `.symtab` would count these symbols as part of the last input file named before them.
  if (walk->local_mode && !walk->file_symbol_done && info->file_symbol_count) {
    Elf_Internal_Sym fsym{};
    fsym.st_info = (STB_LOCAL << 4) | STT_FILE;
    fsym.st_shndx = SHN_ABS;
    if (elf_link_queue_output_symbol(info, nullptr, &fsym, QEL_UND_SECTION,
                                     nullptr) != ELF_QUEUE_DONE) {
      walk->failed = true;
      return false;
    }
    walk->file_symbol_done = true;
  }
  // The count before queuing is the index the new symbol will get, so it has to be read first.
  const uint32_t index = output->symbol_count;
  int r = elf_link_queue_output_symbol(info, h->root.root.string, &sym,
                                       input_section, h);
  if (r == ELF_QUEUE_FAILED) {
    walk->failed = true;
    return false;
  }
  if (r == ELF_QUEUE_DONE) {
    h->symtab_index = index;
  } else if (h->symtab_index == -2) {
    QEL_INTERNAL_ERROR();
  }
  return true;
}
