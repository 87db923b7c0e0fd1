// The AArch64 link table and its entries, the two symbol-merging hooks
// and the relocation scan that records GOT kinds and PLT references
// before the link is sized.  One body serves the ELF64 and ILP32
// instances.
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <new>

#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-link-options.h"
#include "objfile/aarch64/aarch64-dyn.h"
#include "objfile/aarch64/aarch64-link.h"
#include "objfile/aarch64/aarch64-local-ifunc.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/aarch64/aarch64-reloc-check.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-support.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-ifunc.h"
#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// The one st_other bit above the two visibility bits that elf64_aarch64_merge_st_other carries
// into a symbol's entry. It marks a function that follows a variant procedure call standard.
constexpr unsigned STO_AARCH64_VARIANT_PCS = 0x80;

// The cast holds because elf64_aarch64_new_link_entry allocates entries at the size of
// elf_aarch64_link_entry. It must not be used on an entry from another target's link table.
elf_aarch64_link_entry *aarch64_entry(elf_link_hash_entry *h) {
  return reinterpret_cast<elf_aarch64_link_entry *>(h);
}

// Builds an entry in layers: the memory is sized for the AArch64 entry, the generic ELF part is
// set up next, and the AArch64 fields come last. Returns null when allocation or the generic
// set-up fails.
qel_hash_entry *elf64_aarch64_new_link_entry(qel_hash_entry *entry,
                                             qel_hash_table *table,
                                             const char *name) {
  // An entry passed in is used as it is, so its caller must already have reserved the full AArch64
  // size.
  if (!entry)
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(elf_aarch64_link_entry)));
  if (!entry) return nullptr;
  entry = _qel_elf_new_linker_entry(entry, table, name);
  if (!entry) return nullptr;
  auto *e = reinterpret_cast<elf_aarch64_link_entry *>(entry);
  e->got_kinds = AARCH64_GOT_UNKNOWN;
  e->protected_def = false;
  e->stub_cache = nullptr;
  // All ones means no TLS descriptor slot, since 0 would be a usable offset.
  e->tlsdesc_got_offset = uint64_t(-1);
  e->ifunc_address_in_code = false;
  return entry;
}

// Releases what the AArch64 part of the table owns and then lets the generic code free the rest.
// The order matters, because the stub state, local indirect functions and relr arrays are reached
// through the table itself.
void elf64_aarch64_free_linker_table(qel *output) {
  if (output->link_table) {
    auto *t = reinterpret_cast<elf_aarch64_link_table *>(output->link_table);
    aarch64_stub_state_release(&t->stubs);
    aarch64_release_local_ifuncs(t);
    free(t->relr.places);
    free(t->relr.addresses);
  }
  _qel_elf_free_linker_table(output);
}

}  // namespace

// Creates the table with the plain PLT layout, which the link options may replace later. Each
// failure path leaves the output without a half-built table, and the caller gets null.
qel_link_symbol_table *elf64_aarch64_new_linker_table(qel *output) {
  auto *table = static_cast<elf_aarch64_link_table *>(
      qel_heap_alloc_zeroed(sizeof(elf_aarch64_link_table)));
  if (!table) return nullptr;
  if (!_qel_elf_init_linker_table(&table->root, output,
                                  elf64_aarch64_new_link_entry,
                                  sizeof(elf_aarch64_link_entry))) {
    // The failed set-up may already have attached the table to the output. It is detached before
    // the free so that the output keeps no dangling pointer.
    if (output->link_table == table) {
      output->link_table = nullptr;
      output->state.linker_output = 0;
    }
    free(table);
    return nullptr;
  }
  // The sizes match the plain templates: 8 instruction words of 4 bytes make the 32-byte header,
  // and 4 words make a 16-byte entry. A change of template needs a matching change of size.
  table->plt_header_size = 32;
  table->plt_header = aarch64_plt_header_plain;
  table->plt_entry_size = 16;
  table->plt_entry = aarch64_plt_entry_plain;
  table->plt_entry_delta = 0;
  table->tlsdesc_plt_entry_size = 32;
  table->output = output;
  table->tlsdesc_got = uint64_t(-1);
  // No memory-tagging tag until the options ask for one.
  table->memtag_mode = 2;
  // A failure here goes to the generic free function, not the AArch64 one, which would try to
  // release stub state that was never set up.
  if (!aarch64_stub_state_init(&table->stubs)) {
    _qel_elf_free_linker_table(output);
    return nullptr;
  }
  // Installed last, so the AArch64 free function only ever sees a table whose stub state is ready.
  table->root.root.free_table = elf64_aarch64_free_linker_table;
  return &table->root.root;
}

// Makes .got, its relocation section and, when the backend asks for one, .got.plt. It can be
// called for each relocation that needs a GOT, because an existing .got ends the call at once with
// success.
bool elf64_aarch64_make_got_sections(qel *dynobj, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (htab->sgot) return true;
  const elf_backend_data *bed = get_elf_backend_data(link->output_file);
  const flagword flags = bed->dynamic_section_flags;
  const unsigned align = bed->class_info->file_align_log2;
  const unsigned word = bed->class_info->address_bits / 8;
  htab->srelgot = qel_new_section_with_flags(
      dynobj, elf_backend_flag(bed, ELF_BE_RELA_PLT) ? ".rela.got" : ".rel.got",
      flags | SECTION_READ_ONLY);
  htab->sgot = qel_new_section_with_flags(dynobj, ".got", flags);
  if (!htab->srelgot || !htab->sgot) return false;
  htab->srelgot->alignment_power = align;
  htab->sgot->alignment_power = align;
  htab->sgot->size = word;  // the reserved first word
  // The .got.plt header is counted in the size from the start, so entries added later follow it.
  if (elf_backend_flag(bed, ELF_BE_PLT_RELOCS_IN_GOT_PLT)) {
    htab->sgotplt = qel_new_section_with_flags(dynobj, ".got.plt", flags);
    if (!htab->sgotplt) return false;
    htab->sgotplt->alignment_power = align;
    htab->sgotplt->size = bed->got_header_bytes;
  }
  return true;
}

namespace {
// Cursor for handing out GOT slots: next is the offset of the next free slot and word the slot
// size, 8 bytes for ELF64 or 4 for ILP32. It is a struct because the symbol walk passes its state
// through a void pointer.
struct got_walk {
  uint64_t next;
  unsigned word;
};

// Zeroed contents for the linker-made sections of a static link.
bool allocate_static_contents(elf_linker_hash_table *htab) {
  for (asection *s : {htab->sgot, htab->sgotplt, htab->iplt, htab->igotplt, htab->irelplt}) {
    // Which of these sections exist depends on what the relocation scan met, so absent ones are
    // skipped.
    if (!s) continue;
    s->contents = static_cast<qel_byte *>(qel_arena_alloc_zeroed(s->owner, s->size));
    if (!s->contents) return false;
    // Records that the contents belong to the owner's arena, so they must not be released as a
    // heap block.
    s->contents_in_arena = 1;
  }
  return true;
}

}  // namespace

// Turns the GOT reference counts gathered by elf64_aarch64_scan_input_relocs into slot offsets for
// a link without dynamic sections, globals first and then each input's locals. For ELF64 with a
// kept first word, two globals get 8 and 16, one local gets 24, and .got ends at 32 bytes before
// indirect functions are sized.
bool elf64_aarch64_size_static_got(qel *output, qel_link_info *link) {
  // The erratum scans tell code from data by the inputs' mapping symbols.
  if (elf_aarch64_link_table *a = aarch64_link_table_of(link);
      a && (a->fix_erratum_835769 || (a->fix_erratum_843419 & ~unsigned(ERRAT_NONE))))
    for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next))
      if (qel_is_aarch64_elf(in)) elf64_aarch64_build_section_maps(in);
  elf_linker_hash_table *htab = elf_link_table_of(link);
  // A link with dynamic sections is left untouched here and counts as success.
  if (!htab || htab->dynamic_sections_made) return true;
  if (!htab->sgot) {
    // Indirect functions called, never reached through the GOT.
    if (htab->iplt && !aarch64_size_static_ifuncs(link)) return false;
    return allocate_static_contents(htab);
  }
  const unsigned word = get_elf_backend_data(output)->class_info->address_bits / 8;
  // Without dynamic sections nothing reads the reserved words: the first
  // .got word (the address of .dynamic) stays only for code that reaches
  // the table through _GLOBAL_OFFSET_TABLE_, and a .got.plt without PLT
  // entries would be a header for nothing.
  qel_link_hash_entry *got_symbol =
      qel_link_symbol_lookup(&htab->root, "_GLOBAL_OFFSET_TABLE_", false, false, false);
  // With nothing naming the table, the reserved word goes too and the first slot is at offset 0.
  // Otherwise the size set by elf64_aarch64_make_got_sections stands and slots start after that
  // word.
  if (!got_symbol)
    htab->sgot->size = 0;
  else if ((got_symbol->kind == LINK_HASH_UNDEFINED || got_symbol->kind == LINK_HASH_UNDEFWEAK) &&
           !_qel_elf_add_linker_symbol(htab->sgot->owner, link, htab->sgot,
                                       "_GLOBAL_OFFSET_TABLE_"))
    return false;  // a reference with no definition: the start of .got
  if (htab->sgotplt) htab->sgotplt->size = 0;
  got_walk w{htab->sgot->size, word};
  qel_link_symbols_walk(
      &htab->root,
      [](qel_link_hash_entry *g, void *p) {
        auto *w = static_cast<got_walk *>(p);
        auto *h = reinterpret_cast<elf_link_hash_entry *>(g);
        // Indirect functions defined here are sized with their .iplt entry.
        if (h->type() == STT_GNU_IFUNC && h->has(ELF_LINK_DEF_IN_OBJECT)) return true;
        // Only ordinary GOT references get a word here. A symbol with only thread-local kinds gets
        // no slot, even with a positive count.
        if (h->got.refcount > 0 && (aarch64_entry(h)->got_kinds & AARCH64_GOT_NORMAL)) {
          h->got.offset = int64_t(w->next);
          w->next += w->word;
        } else {
          // -1 is the mark for no slot that aarch64_static_got_word tests, as 0 can be a real
          // offset.
          h->got.offset = -1;
        }
        return true;
      },
      &w);
  for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next)) {
    // The AArch64 file data read below exists only for AArch64 ELF inputs, so other inputs have to
    // be passed over.
    if (!qel_is_aarch64_elf(in)) continue;
    elf_aarch64_local_got *locals = elf_aarch64_tdata(in)->locals;
    // The array is null for an input whose scan found no GOT reference to a local symbol.
    if (!locals) continue;
    for (uint64_t i = 0; i < elf_tdata(in)->symtab_hdr.sh_info; i++)
      if (locals[i].refcount > 0 && (locals[i].got_kinds & AARCH64_GOT_NORMAL)) {
        locals[i].got_offset = w.next;
        w.next += word;
      } else {
        locals[i].got_offset = uint64_t(-1);
      }
  }
  // The size is stored before indirect functions are sized, since storing it afterwards would
  // overwrite any space they add to .got. Contents are allocated last, from the final sizes.
  htab->sgot->size = w.next;
  if (htab->iplt && !aarch64_size_static_ifuncs(link)) return false;
  return allocate_static_contents(htab);
}

// Gives the address of a symbol's GOT word and fills the word in on first use. Pass either h or
// local; local is read only when h is null. The result is empty when there is no slot or .got is
// not laid out. On later calls for the same symbol value is ignored.
std::optional<qel_vma> aarch64_static_got_word(qel *output, qel_link_info *link,
                                               elf_link_hash_entry *h,
                                               elf_aarch64_local_got *local, qel_vma value) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  // Bound by reference so that the mark set below stays with the symbol between calls.
  uint64_t &offset = h ? reinterpret_cast<uint64_t &>(h->got.offset) : local->got_offset;
  if (!htab->sgot || !htab->sgot->output_section || !htab->sgot->contents ||
      offset == uint64_t(-1))
    return std::nullopt;
  // Slots are 4 or 8 bytes apart, so bit 0 of an offset is free to mean already written. Offset 8
  // becomes 9 after the first store; the next call masks it back to 8 and skips the store. The
  // all-ones test has to come first, because that value also has bit 0 set.
  const uint64_t at = offset & ~uint64_t(1);
  if (!(offset & 1)) {
    if (get_elf_backend_data(output)->class_info->address_bits == 64)
      output->target->data_put64(value, htab->sgot->contents + at);
    else
      output->target->data_put32(value, htab->sgot->contents + at);
    offset |= 1;
  }
  return htab->sgot->output_section->vma + htab->sgot->output_offset + at;
}

// Hands the GOT kinds of an indirect symbol to the symbol it stands for, then lets the generic
// code move the rest.
void elf64_aarch64_merge_indirect_symbol(qel_link_info *link,
                                         elf_link_hash_entry *direct,
                                         elf_link_hash_entry *indirect) {
  // The kinds move only when direct has no GOT references of its own, whose kinds would otherwise
  // be overwritten. The count is read before the generic move, which may change it.
  if (indirect->root.kind == LINK_HASH_INDIRECT && direct->got.refcount <= 0) {
    aarch64_entry(direct)->got_kinds = aarch64_entry(indirect)->got_kinds;
    aarch64_entry(indirect)->got_kinds = AARCH64_GOT_UNKNOWN;
  }
  _qel_elf_move_indirect_entry(link, direct, indirect);
}

// Merges the bits of st_other above visibility from one input symbol into its entry. For a
// definition with 0x83, the low bits 3 record a protected definition and 0x80 sets the variant
// call bit. A value of 0x40 only draws the warning.
void elf64_aarch64_merge_st_other(qel *input, elf_link_hash_entry *h, unsigned int st_other,
                                  bool definition, bool) {
  // References leave the flag alone, so a later mention of the symbol cannot undo what its
  // definition said.
  if (definition)
    aarch64_entry(h)->protected_def = (st_other & 3) == STV_PROTECTED;
  const unsigned extra = st_other & ~3u;
  if (extra == (h->other() & ~3u)) return;
  // The bits are dropped and the link goes on: a warning, naming the file.
  if (extra & ~STO_AARCH64_VARIANT_PCS) {
    if (input)
      _qel_report_error("%pB: warning: unknown attribute for symbol `%s': 0x%02x", input,
                        h->root.root.string, extra);
    else
      _qel_report_error("warning: unknown attribute for symbol `%s': 0x%02x",
                        h->root.root.string, extra);
  }
  // The bit is only ever added here, so one input that carries it is enough and input order does
  // not matter.
  if (extra & STO_AARCH64_VARIANT_PCS)
    h->set_other(h->other() | STO_AARCH64_VARIANT_PCS);
}

namespace {

// Counts one dynamic relocation that relocation `howto` at `section` may
// need, against `h` or (when NULL) a local symbol of section `local_section`.
bool count_dynamic_reloc(qel *input, qel_link_info *link, asection *section,
                         elf_link_hash_entry *h, asection *local_section,
                         const reloc_howto_type *howto) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab->dynamic_sections_made) return true;  // nothing could write it
  // The first input that needs linker-made sections becomes their owner, and later inputs share
  // it.
  if (!htab->dynamic_object) htab->dynamic_object = input;
  if (!_qel_elf_get_dynamic_reloc_section(section, htab->dynamic_object, 3, input, true))
    return false;
  elf_dyn_relocs **head;
  if (h) {
    head = &h->dyn_relocs;
  } else {
    // A local symbol has no entry to hang a counter on, so its list hangs on the section that
    // defines it, or on the referring section when that is unknown.
    asection *owner = local_section ? local_section : section;
    head = reinterpret_cast<elf_dyn_relocs **>(&elf_section_data(owner)->local_dynrel);
  }
  elf_dyn_relocs *counter = _qel_elf_dyn_relocs_counter(head, section, htab->dynamic_object);
  if (!counter) return false;
  counter->count++;
  // PC-relative relocations are counted in both fields, so pc_count is a part of count and never
  // exceeds it.
  if (howto->pc_relative) counter->pc_count++;
  return true;
}

// The references of an indirect function that need its PLT entry or GOT
// slot.
bool ifunc_sections_code(qel_reloc_code_real_type code) {
  return code == QEL_RELOC_AARCH64_64 || code == QEL_RELOC_AARCH64_ADR_HI21_PCREL ||
         code == QEL_RELOC_AARCH64_ADD_LO12 || code == QEL_RELOC_AARCH64_JUMP26 ||
         code == QEL_RELOC_AARCH64_CALL26 || is_got_code(code);
}

// Tells whether the class's table bars this relocation type from position-independent output. Zero
// entries are unused places in the table, so type 0 never matches.
bool absolute_refused(const elf_aarch64_link_params &lp, unsigned type) {
  for (uint32_t t : lp.pic_refused_abs_relocs)
    if (t && t == type) return true;
  return false;
}

}  // namespace

// Walks a section's relocations once. For each it resolves the symbol, checks the relocation,
// applies any TLS transition, and then records GOT kinds, PLT references and possible dynamic
// relocations. Sizing relies on these counts, so the scan must come first. It stops with false at
// the first relocation it cannot accept.
bool elf64_aarch64_scan_input_relocs(qel *input, qel_link_info *link,
                                     asection *section,
                                     const Elf_Internal_Rela *relocs) {
  if (!relocs || section->reloc_count == 0) return true;
  const bool ilp32 = elf_class_of(input)->address_bits == 32;
  const elf_aarch64_params &p = ilp32 ? elf32_aarch64_params : elf64_aarch64_params;
  const elf_aarch64_link_params &lp = elf_aarch64_link_params_of(p);
  elf_file_data *t = elf_tdata(input);
  const Elf_Internal_Shdr &symtab = t->symtab_hdr;
  // A zero entry size gives a count of 0 instead of a division by zero, and the index test in the
  // loop then rejects every relocation.
  const uint64_t count = symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize : 0;
  auto **hashes = static_cast<elf_link_hash_entry **>(t->sym_hashes);
  const bool pic = qel_link_pic(link);
  const bool allocated = (section->flags & SECTION_ALLOCATED) != 0;
  elf_linker_hash_table *htab = elf_link_table_of(link);
  auto make_got = [&]() {
    if (!htab->dynamic_object) htab->dynamic_object = input;
    return elf64_aarch64_make_got_sections(htab->dynamic_object, link);
  };
  // A relocatable link only copies the relocations: it refuses the types
  // it does not know.
  if (qel_link_relocatable(link)) {
    for (uint32_t i = 0; i < section->reloc_count; i++) {
      const uint64_t type = elf_aarch64_r_type(p, relocs[i].r_info);
      if (!aarch64_check_reloc(input, link, section, relocs[i], type,
                               aarch64_howto_of_type(input, type), aarch64_symbol_kind::none,
                               nullptr))
        return false;
    }
    return true;
  }
  for (uint32_t i = 0; i < section->reloc_count; i++) {
    const Elf_Internal_Rela &rel = relocs[i];
    const uint64_t index = elf_aarch64_r_sym(p, rel.r_info);
    if (index >= count || !symtab.sh_entsize) {
      _qel_report_error("%pB: bad symbol index: %d", input, int(index));
      return false;
    }
    elf_link_hash_entry *h = nullptr;
    asection *local_section = nullptr;
    aarch64_symbol_kind symbol = aarch64_symbol_kind::none;
    const char *symbol_name = nullptr;
    // sh_info is the index of the first global symbol, so the hash array starts there: with
    // sh_info 5, symbol 7 is hashes[2].
    if (index >= symtab.sh_info && hashes) {
      h = elf_link_follow(hashes[index - symtab.sh_info]);
      // An undefined symbol keeps the kind none, as its type cannot yet be relied on to tell
      // thread-local from ordinary.
      if (h && elf_entry_defined(h)) {
        symbol = h->type() == STT_TLS ? aarch64_symbol_kind::tls : aarch64_symbol_kind::other;
        symbol_name = h->root.root.string;
      }
    }
    const uint64_t type = elf_aarch64_r_type(p, rel.r_info);
    const reloc_howto_type *howto = aarch64_howto_of_type(input, type);
    elf_aarch64_file_data *d = elf_aarch64_tdata(input);
    const Elf_Internal_Sym *local = nullptr;
    // Index 0 is the null symbol and has nothing to read, so it stays without a symbol or section.
    if (!h && index < symtab.sh_info && index != 0) {
      local = qel_elf_cached_local_symbol(
          reinterpret_cast<local_symbol_cache *>(&htab->local_symbol_cache), input, index);
      if (!local) return false;
      local_section = qel_elf_section_at_index(input, local->st_shndx);
      if (local_section && !qel_is_und_section(local_section)) {
        // A thread-local section's symbol stands for its variables.
        const unsigned st_type = local->st_info & 0xf;
        symbol = st_type == STT_TLS ||
                         (st_type == STT_SECTION && (local_section->flags & SECTION_TLS))
                     ? aarch64_symbol_kind::tls
                     : aarch64_symbol_kind::other;
        symbol_name = qel_elf_name_of_symbol(input, &t->symtab_hdr, local, local_section);
      }
    }
    // Nothing after this scan meets a relocation it cannot take.
    if (!aarch64_check_reloc(input, link, section, rel, type, howto, symbol, symbol_name))
      return false;
    // A local indirect function is reached like a global one.
    if (local && (local->st_info & 0xf) == STT_GNU_IFUNC) {
      // From here h is set, so the local indirect function takes the global path below and the
      // per-input local array is not used for it.
      h = aarch64_local_ifunc_entry(aarch64_link_table_of(link), input, index, local,
                                    local_section, true);
      if (!h) return false;
    }
    // Everything after this works on the code the transition returns, so a TLS access that no
    // longer needs the GOT reserves nothing there. The local state is passed only if the array
    // exists and the index lies inside it.
    qel_reloc_code_real_type code = aarch64_tls_transition(
        link, aarch64_code_of_howto(howto), h,
        !h && d->locals && index < symtab.sh_info ? &d->locals[index] : nullptr, ilp32);
    const unsigned kind = elf64_aarch64_reloc_got_kind(code);
    if (kind && !make_got()) return false;
    const char *name = h ? h->root.root.string : "a local symbol";
    if (h) {
      // Code that names the table itself needs .got to exist even if no relocation asks for a
      // slot.
      if (htab->got_symbol == h || strcmp(h->root.root.string, "_GLOBAL_OFFSET_TABLE_") == 0)
        if (!make_got()) return false;
      if (h->type() == STT_GNU_IFUNC && ifunc_sections_code(code)) {
        // A static link keeps indirect functions in sections of their own.
        if (!htab->dynamic_object) htab->dynamic_object = input;
        if (!_qel_elf_make_ifunc_sections(htab->dynamic_object, link)) return false;
      }
      h->flags |= ELF_LINK_REF_FROM_OBJECT;
    }
    // GOT references to locals end here, which is why the default case of the switch can use h
    // without a test.
    if (!h && kind) {
      if (!d->locals) {
        // Allocated on the first GOT reference from this input, with one zeroed record per local
        // symbol, so counts start at 0.
        d->locals = static_cast<elf_aarch64_local_got *>(qel_arena_alloc_zeroed(
            input, symtab.sh_info * sizeof(elf_aarch64_local_got)));
        if (!d->locals) return false;
      }
      if (index < symtab.sh_info) {
        d->locals[index].refcount++;
        d->locals[index].got_kinds |= kind;
      }
      continue;
    }
    // An absolute address is unknown until a shared object is loaded. Symbols in the absolute
    // section are exempt because their value does not move, and LINK_HASH_UNDEFINED symbols are
    // let through too. Local symbols get no exemption.
    if (pic && allocated && absolute_refused(lp, type) &&
        !(h && (h->root.kind == LINK_HASH_UNDEFINED ||
                (elf_entry_defined(h) && qel_is_abs_section(h->root.u.def.section))))) {
      _qel_report_error("%pB: relocation %s against `%s' can not be used when making a "
                        "shared object",
                        input, howto->name, name);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    switch (code) {
      case QEL_RELOC_AARCH64_64:
        // A section that is not loaded is never touched by the dynamic linker, so it needs no
        // run-time relocation.
        if (!allocated) break;
        if (h) {
          if (!pic) h->flags |= ELF_LINK_REF_OUTSIDE_GOT;
          // The address may turn out to be that of a PLT entry, so the reference is counted as a
          // PLT use. The equality flag asks that all users of the address see the same value.
          h->plt.refcount++;
          h->flags |= ELF_LINK_ADDRESS_EQUALITY_NEEDED;
          // A fixed-address link that has a strong definition in an object file can fill the word
          // in itself. The other cases may need a dynamic relocation.
          if ((pic || h->root.kind == LINK_HASH_DEFWEAK ||
               !h->has(ELF_LINK_DEF_IN_OBJECT)) &&
              !count_dynamic_reloc(input, link, section, h, nullptr, howto))
            return false;
        } else if (pic && !count_dynamic_reloc(input, link, section, nullptr, local_section,
                                                howto)) {
          return false;
        }
        break;
      case QEL_RELOC_AARCH64_JUMP26:
      case QEL_RELOC_AARCH64_CALL26:
        // A call to an ordinary local symbol is reached directly. Local indirect functions do have
        // h set by now and are counted.
        if (!h) break;
        h->flags |= ELF_LINK_NEEDS_PLT;
        // The count may start at zero or below, so the first call sets it to 1: -1 becomes 1, 0
        // becomes 1, and 1 becomes 2.
        h->plt.refcount = h->plt.refcount <= 0 ? 1 : h->plt.refcount + 1;
        break;
      case QEL_RELOC_AARCH64_MOVW_G0_NC:
      case QEL_RELOC_AARCH64_MOVW_G1_NC:
      case QEL_RELOC_AARCH64_MOVW_G2_NC:
      case QEL_RELOC_AARCH64_MOVW_G3:
        // These move an absolute address into a register piece by piece, which
        // position-independent output cannot fix up. Other links go on to the shared handling
        // below.
        if (pic) {
          _qel_report_error("%pB: relocation %s against `%s' can not be used when making a "
                            "shared object; recompile with -fPIC",
                            input, howto->name, name);
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        [[fallthrough]];
      case QEL_RELOC_AARCH64_64_PCREL:
      case QEL_RELOC_AARCH64_32_PCREL:
      case QEL_RELOC_AARCH64_16_PCREL:
      case QEL_RELOC_AARCH64_LD_LO19_PCREL:
      case QEL_RELOC_AARCH64_ADR_LO21_PCREL:
      case QEL_RELOC_AARCH64_ADR_HI21_PCREL:
      case QEL_RELOC_AARCH64_ADR_HI21_NC_PCREL:
      case QEL_RELOC_AARCH64_ADD_LO12:
      case QEL_RELOC_AARCH64_LDST8_LO12:
      case QEL_RELOC_AARCH64_LDST16_LO12:
      case QEL_RELOC_AARCH64_LDST32_LO12:
      case QEL_RELOC_AARCH64_LDST64_LO12:
      case QEL_RELOC_AARCH64_LDST128_LO12:
        // In position-independent output the address of an indirect function is only noted on its
        // entry, and no PLT or dynamic relocation count is taken here.
        if (h && pic && allocated && h->type() == STT_GNU_IFUNC) {
          aarch64_entry(h)->ifunc_address_in_code = true;
          break;
        }
        // Nothing is recorded for local symbols, position-independent links or sections that are
        // not loaded.
        if (!h || pic || !allocated) break;
        h->flags |= ELF_LINK_REF_OUTSIDE_GOT;
        h->plt.refcount++;
        h->flags |= ELF_LINK_ADDRESS_EQUALITY_NEEDED;
        if ((h->root.kind == LINK_HASH_DEFWEAK || !h->has(ELF_LINK_DEF_IN_OBJECT)) &&
            !count_dynamic_reloc(input, link, section, h, nullptr, howto))
          return false;
        break;
      default:
        if (kind) {
          // The kinds gathered from earlier relocations, kept apart so that the conflict test sees
          // them before this one is merged in.
          const unsigned g = aarch64_entry(h)->got_kinds;
          // One GOT word cannot serve a symbol both as a variable and as a
          // thread-local one (an undefined symbol has no type to tell).
          if ((kind == AARCH64_GOT_NORMAL && (g & ~unsigned(AARCH64_GOT_NORMAL))) ||
              (kind != AARCH64_GOT_NORMAL && (g & AARCH64_GOT_NORMAL))) {
            _qel_report_error("%pB(%pA+%#lx): %s used with symbol %s, which other "
                              "relocations use as a %s symbol",
                              input, section, (unsigned long)rel.r_offset, howto->name, name,
                              kind == AARCH64_GOT_NORMAL ? "TLS" : "non-TLS");
            qel_set_error(QEL_E_BAD_VALUE);
            return false;
          }
          h->got.refcount++;
          unsigned n = kind;
          // General dynamic and descriptor accesses can exist side by side for one symbol, so both
          // kinds are kept.
          if ((kind & (AARCH64_GOT_TLS_GD | AARCH64_GOT_TLSDESC_GD)) &&
              (g & (AARCH64_GOT_TLS_GD | AARCH64_GOT_TLSDESC_GD)))
            n |= g;
          if (n != AARCH64_GOT_NORMAL && g >= 2) n |= g;
          // Initial exec wins over both other forms, whichever comes first. General dynamic
          // followed by initial exec gives both bits and then initial exec alone, and another
          // general dynamic reference leaves it so.
          if (n & AARCH64_GOT_TLS_IE) n &= ~(AARCH64_GOT_TLS_GD | AARCH64_GOT_TLSDESC_GD);
          aarch64_entry(h)->got_kinds = n;
        }
        break;
    }
  }
  return true;
}

// Passes the caller's buffer and both erratum options to the fixer, which works from the stub
// state kept in the link table. Its result is returned unchanged, and a link without an AArch64
// table gives false.
bool elf64_aarch64_write_section(qel *, qel_link_info *link, asection *section,
                                 qel_byte *contents) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!htab) return false;
  return elf64_aarch64_apply_erratum_fixes(&htab->stubs, link, section, contents,
                                           htab->fix_erratum_835769,
                                           unsigned(htab->fix_erratum_843419));
}

bool elf64_aarch64_emit_stub_symbols(qel *, qel_link_info *link, void *cookie,
                                     elf_output_symbol_fn output_symbol) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  // Without an AArch64 table there are no stubs to name, which counts as success here, unlike in
  // elf64_aarch64_write_section.
  if (!htab) return true;
  return elf64_aarch64_emit_stub_mapping_symbols(&htab->stubs, link, cookie, output_symbol,
                                                 htab->root.splt);
}
