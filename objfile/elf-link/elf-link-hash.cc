// The ELF link hash table: construction and release, the entry
// constructor, and the single-entry operations every ELF linking pass
// shares.
#include "objfile/elf-link/elf-link-hash.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/elf-link/elf-eh-frame.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"
#include "sframe/sframe-api.h"

namespace {

// The cast holds only when the hash table sits at the very start of an ELF link table, so the
// entry constructor below must not serve another kind of table.
elf_linker_hash_table *elf_table(qel_hash_table *t) {
  return reinterpret_cast<elf_linker_hash_table *>(t);
}

elf_link_hash_entry *elf_entry(qel_link_hash_entry *h) {
  return reinterpret_cast<elf_link_hash_entry *>(h);
}

// Accepts NULL, and turns away ELF files of another format such as archives, so the accessors
// below can use it as their one guard before reading the ELF data.
bool is_elf_object(const qel *file) {
  return file && qel_is_elf_file(file) && qel_format_of(file) == FORMAT_OBJECT;
}

// Callers use this only while the entry has a dynamic index, and must then reset or overwrite
// `dynstr_index` themselves.
void release_dynstr(elf_linker_hash_table *table, elf_link_hash_entry *h) {
  if (table && table->dynstr)
    _qel_elf_strpool_release(table->dynstr, size_t(h->dynstr_index));
}

// Defined, or a common symbol that became a definition.
bool common_became_definition(const elf_link_hash_entry *h) {
  return !h->has(ELF_LINK_DEF_IN_OBJECT | ELF_LINK_DEF_IN_SHARED) &&
         h->root.kind == LINK_HASH_DEFINED;
}

bool symbolic_rule(const elf_link_hash_entry *h, const qel_link_info *link) {
  // Tested first, so a unique global is never bound locally by the rules below, whatever the link
  // flags say.
  if (h->has(ELF_LINK_UNIQUE_GLOBAL)) return false;
  // Once a dynamic symbol list exists, the names not forced dynamic bind inside the output, as if
  // the link were symbolic for them.
  return h->has(ELF_LINK_START_STOP) || (link->flags & LINK_SYMBOLIC) ||
         (link->dynamic_symbol_list && !h->has(ELF_LINK_FORCED_DYNAMIC));
}

bool is_executable(const qel_link_info *link) {
  qel_link_output_kind k = qel_link_output_kind_of(link);
  return k == LINK_OUTPUT_EXECUTABLE || k == LINK_OUTPUT_PIE;
}

// The back end's function test on the entry's ELF type.
bool type_is_function(const qel_link_info *link, const elf_link_hash_entry *h) {
  return _qel_elf_link_type_is_function(link, h->type(), h->root.root.string);
}

}  // namespace

// The back end's hook takes a whole symbol, so a temporary one is built that carries just the
// owner, the name and the type. Without an ELF output or a hook the answer is false.
bool _qel_elf_link_type_is_function(const qel_link_info *link, unsigned type,
                                    const char *name) {
  qel *output = link->output_file;
  if (!output || !qel_is_elf_file(output)) return false;
  const elf_backend_data *bed = get_elf_backend_data(output);
  if (!bed->type_is_function) return false;
  elf_symbol_record probe{};
  probe.symbol.owner = output;
  probe.symbol.name = name;
  probe.internal_elf_sym.st_info = uint8_t(type & 0xf);
  return bed->type_is_function(output, &probe.symbol);
}

// ---- tables ----

bool _qel_elf_init_linker_table(elf_linker_hash_table *table, qel *output,
                                qel_hash_make_entry_fn entry_constructor,
                                uint32_t entry_size) {
  const elf_backend_data *bed = get_elf_backend_data(output);
  table->no_got_offset = -1;
  table->no_plt_offset = -1;
  // Slot 0 of an ELF dynamic symbol table is the reserved null symbol, so the count starts at 1.
  table->dynamic_symbol_count = 1;
  // Entries start at 0 when the back end counts references for garbage collection, and at -1
  // otherwise. Code that adds counts must therefore raise a negative value to 0 first.
  int64_t initial = elf_backend_flag(bed, ELF_BE_GC_REFCOUNTS) ? 0 : -1;
  table->initial_got = initial;
  table->initial_plt = initial;
  bool ok = _qel_link_hash_table_setup(&table->root, output, entry_constructor,
                                       entry_size);
  // This tag is what elf_link_table_of checks before it casts. It and the fields after it are set
  // even when the setup failed; the caller learns of that from the result.
  table->root.kind = QEL_LINK_TABLE_ELF;
  table->target_id = bed->backend_id;
  table->target_os = bed->osabi_rules & ELF_OSABI_SYSTEM_KIND_MASK;
  table->root.free_table = _qel_elf_free_linker_table;
  return ok;
}

elf_linker_hash_table *_qel_elf_new_linker_table(qel *output) {
  // Zeroed memory matters: the setup fills in just a few fields, and the release code takes a NULL
  // pool, list or table to mean there is nothing to free.
  auto *table = static_cast<elf_linker_hash_table *>(
      qel_heap_alloc_zeroed(sizeof(elf_linker_hash_table)));
  if (!table) return nullptr;
  if (!_qel_elf_init_linker_table(table, output, _qel_elf_new_linker_entry,
                                  sizeof(elf_link_hash_entry))) {
    // A failed setup may already have attached the table to the output. It is detached before the
    // free, or the output would keep a dangling pointer; a different table is left alone.
    if (output->link_table == table) {
      output->link_table = nullptr;
      output->state.linker_output = 0;
    }
    free(table);
    return nullptr;
  }
  return table;
}

// Frees what the ELF part owns, then hands over to the generic release. That call comes last
// because the fields above are still read from the table.
void _qel_elf_free_linker_table(qel *output) {
  auto *table = reinterpret_cast<elf_linker_hash_table *>(output->link_table);
  if (!table) return;
  // A table of another kind has none of the ELF fields, so it goes straight to the generic
  // release.
  if (table->root.kind == QEL_LINK_TABLE_ELF) {
    _qel_elf_strpool_free(table->dynstr);
    table->dynstr = nullptr;
    if (table->dynamic && table->dynamic->contents) {
      free(table->dynamic->contents);
      table->dynamic->contents = nullptr;
    }
    if (table->first_hash) {
      // Two steps: the release empties the hash table, and the free returns the heap block that
      // held its header.
      qel_hash_release(table->first_hash);
      free(table->first_hash);
      table->first_hash = nullptr;
    }
    // The compact form is one heap block; the classic one holds vectors.
    if (table->eh_frame_hdr.compact)
      free(table->eh_frame_hdr.table);
    else
      _qel_elf_release_eh_frame_hdr_state(table);
    table->eh_frame_hdr.table = nullptr;
    if (table->sframe.encoder) sframe_encoder_release(&table->sframe.encoder);
  }
  _qel_generic_link_table_free(output);
}

qel_hash_entry *_qel_elf_new_linker_entry(qel_hash_entry *entry,
                                          qel_hash_table *table,
                                          const char *name) {
  // A back end with a larger entry allocates it first and passes it in; memory is taken here only
  // for the plain ELF entry.
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(elf_link_hash_entry)));
    if (!entry) return nullptr;
  }
  entry = _qel_link_hash_new_entry(entry, table, name);
  if (!entry) return nullptr;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  elf_linker_hash_table *t = elf_table(table);
  h->symtab_index = -1;
  h->dynamic_index = -1;
  // The starting counts come from the table, so folding an indirect entry can later tell a used
  // count from an untouched one.
  h->got.refcount = t->initial_got;
  h->plt.refcount = t->initial_plt;
  h->size = 0;
  h->dyn_relocs = nullptr;
  // A plain assignment, so type, visibility, machine byte and version kind all start at zero along
  // with the other flags.
  h->flags = ELF_LINK_NON_ELF;
  h->dynstr_index = 0;
  h->alias_or_hash.alias = nullptr;
  h->version_info = nullptr;
  h->vtable_info = nullptr;
  return entry;
}

// ---- single entries ----

void _qel_elf_move_indirect_entry(qel_link_info *link,
                                  elf_link_hash_entry *dir,
                                  elf_link_hash_entry *ind) {
  if (ind->dyn_relocs) {
    // With nothing to merge into, the whole list changes owner as it is.
    if (!dir->dyn_relocs) {
      dir->dyn_relocs = ind->dyn_relocs;
    } else {
      // Nodes for sections the target already counts fold into its nodes;
      // the rest go ahead of its list.
      elf_dyn_relocs *rest = nullptr, **tail = &rest;
      // `next` is read before the node can be relinked. Example: the target holds A:2 and the
      // indirect entry A:3 and B:1. A folds to 5, B goes to `rest`, and the result is B:1, A:5. If
      // every node folds, `rest` ends up as the target's old list.
      for (elf_dyn_relocs *p = ind->dyn_relocs, *next; p; p = next) {
        next = p->next;
        elf_dyn_relocs *q = dir->dyn_relocs;
        while (q && q->section != p->section) q = q->next;
        if (q) {
          q->count += p->count;
          q->pc_count += p->pc_count;
        } else {
          *tail = p;
          tail = &p->next;
        }
      }
      *tail = dir->dyn_relocs;
      dir->dyn_relocs = rest;
    }
    // The nodes now belong to the target or were folded into it, so a second call cannot count
    // them again.
    ind->dyn_relocs = nullptr;
  }

  // A target with a hidden version does not inherit the mark that a shared object refers to it.
  if (dir->version_kind() != ELF_VERSION_HIDDEN)
    dir->flags |= ind->flags & ELF_LINK_REF_FROM_SHARED;
  dir->flags |= ind->flags &
                (ELF_LINK_REF_FROM_OBJECT | ELF_LINK_STRONG_REF_FROM_OBJECT |
                 ELF_LINK_REF_OUTSIDE_GOT | ELF_LINK_NEEDS_PLT |
                 ELF_LINK_ADDRESS_EQUALITY_NEEDED);

  // The flags and relocation counts above are merged for any kind of entry. The GOT and PLT counts
  // and the dynamic index move only from a truly indirect one; other entries keep theirs.
  if (ind->root.kind != LINK_HASH_INDIRECT) return;
  elf_linker_hash_table *table = elf_link_table_of(link);
  int64_t initial_got = table ? table->initial_got : -1;
  int64_t initial_plt = table ? table->initial_plt : -1;
  // Example with a start of -1: the target is at -1 and the indirect entry at 2. The target is
  // raised to 0 first and ends at 2, not 1. The source returns to its start value, so repeating
  // the call adds nothing.
  if (ind->got.refcount > initial_got) {
    if (dir->got.refcount < 0) dir->got.refcount = 0;
    dir->got.refcount += ind->got.refcount;
    ind->got.refcount = initial_got;
  }
  if (ind->plt.refcount > initial_plt) {
    if (dir->plt.refcount < 0) dir->plt.refcount = 0;
    dir->plt.refcount += ind->plt.refcount;
    ind->plt.refcount = initial_plt;
  }
  if (ind->dynamic_index != -1) {
    // The target's own string must be given back before its index is overwritten, as the old
    // `dynstr_index` is lost afterwards.
    if (dir->dynamic_index != -1) release_dynstr(table, dir);
    dir->dynamic_index = ind->dynamic_index;
    dir->dynstr_index = ind->dynstr_index;
    // Only one of the two entries may own the dynamic index and its string, so the source gives
    // them up.
    ind->dynamic_index = -1;
    ind->dynstr_index = 0;
  }
}

void _qel_elf_make_symbol_local(qel_link_info *link, elf_link_hash_entry *h,
                                bool force) {
  // An IFUNC symbol keeps its PLT entry even when local, because its address is known only after
  // its resolver has run.
  if (h->type() != STT_GNU_IFUNC) {
    elf_linker_hash_table *table = elf_link_table_of(link);
    // `plt` is a union, so storing the offset also wipes out any reference count gathered so far.
    h->plt.offset = table ? table->no_plt_offset : -1;
    h->flags &= ~ELF_LINK_NEEDS_PLT;
  }
  // Without `force` only the PLT need is dropped; the symbol may still be exported.
  if (!force) return;
  h->flags |= ELF_LINK_FORCED_LOCAL;
  if (h->dynamic_index != -1) {
    // Must come before the reset below, since the release reads `dynstr_index` from the entry.
    release_dynstr(elf_link_table_of(link), h);
    h->dynamic_index = -1;
    h->dynstr_index = 0;
  }
}

void _qel_elf_hide_linker_symbol(qel *output, qel_link_info *link,
                                 qel_link_hash_entry *entry) {
  if (!elf_link_table_of(link) || !entry) return;
  elf_link_hash_entry *h = elf_entry(entry);
  // Clears the traces of shared objects first, so that the back end's hook already sees the entry
  // without them.
  h->flags &= ~(ELF_LINK_REF_FROM_SHARED | ELF_LINK_DEF_IN_SHARED |
                ELF_LINK_DYNAMIC_DEF);
  const elf_backend_data *bed = get_elf_backend_data(output);
  if (bed->make_symbol_local)
    bed->make_symbol_local(link, h, true);
  else
    _qel_elf_make_symbol_local(link, h, true);
}

// ---- index lookups ----

elf_link_hash_entry *_qel_elf_hash_entry_for_index(
    elf_link_hash_entry **hashes, uint64_t index, uint64_t first_global,
    uint64_t count) {
  // The array holds globals only. With first_global 5 and count 8, index 5 reads slot 0 and index
  // 7 slot 2, while 4 and 8 give NULL. The lower check also keeps the unsigned subtraction from
  // wrapping.
  if (!hashes || index < first_global || index >= count) return nullptr;
  return elf_link_follow(hashes[index - first_global]);
}

asection *_qel_elf_local_symbol_section(elf_reloc_cursor *cursor,
                                        uint64_t index) {
  if (!cursor || index >= cursor->local_count) return nullptr;
  qel *file = cursor->file;
  elf_file_data *data = elf_tdata(file);
  auto *cache = static_cast<int32_t *>(data->local_symbol_sections);
  // The first lookup reads all local symbols and caches their section numbers for the file. The
  // cache has `local_count` slots, so every cursor over the same file must carry the same count.
  if (!cache) {
    Elf_Internal_Sym *syms = qel_elf_get_elf_syms(
        file, &data->symtab_hdr, cursor->local_count, 0, nullptr, nullptr,
        nullptr);
    if (!syms) return nullptr;
    cache = static_cast<int32_t *>(
        qel_arena_alloc(file, cursor->local_count * sizeof(int32_t)));
    // The cache pointer is still unset here, so a later call simply tries again.
    if (!cache) {
      free(syms);
      return nullptr;
    }
    for (uint64_t i = 0; i < cursor->local_count; ++i)
      cache[i] = elf_st_bind(syms[i].st_info) == STB_LOCAL
                     ? int32_t(syms[i].st_shndx)
                     : ELF_LOCAL_SECTION_NOT_LOCAL;
    free(syms);
    data->local_symbol_sections = cache;
  }
  // Covers the marker for symbols that are not local, and any section number that turns negative
  // as a 32-bit value.
  if (cache[index] < 0) return nullptr;
  return qel_elf_section_at_index(file, unsigned(cache[index]));
}

asection *_qel_elf_cursor_symbol_section(elf_reloc_cursor *cursor,
                                         uint64_t index) {
  if (cursor && cursor->file && index >= cursor->global_offset &&
      index < cursor->total_count) {
    auto **hashes =
        static_cast<elf_link_hash_entry **>(elf_tdata(cursor->file)->sym_hashes);
    // An empty slot falls through to the local lookup, which can still answer if the index is also
    // below `local_count`.
    if (hashes && hashes[index - cursor->global_offset]) {
      elf_link_hash_entry *h =
          elf_link_follow(hashes[index - cursor->global_offset]);
      // A global that is undefined or common has no section yet; the result is NULL, with no
      // fallback to the local symbols.
      if (h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK)
        return h->root.u.def.section;
      return nullptr;
    }
  }
  return _qel_elf_local_symbol_section(cursor, index);
}

// ---- archive searching ----

qel_link_hash_entry *_qel_elf_find_archive_symbol(qel *archive,
                                                  qel_link_info *link,
                                                  const char *name) {
  qel_link_hash_entry *h =
      qel_link_symbol_lookup_wrapped(archive, link, name, false, false, true);
  if (h) return h;

  // An archive may list a default version as "name@@ver" while the link refers to "name@ver" or
  // plain "name", so both are tried in that order.
  const char *at = strchr(name, '@');
  if (at && at[1] == '@') {
    size_t prefix = size_t(at - name);
    size_t length = strlen(name);
    // `length` bytes are enough, as dropping one '@' makes room for the terminator. For "foo@@V1"
    // the length is 7 and the prefix 3: 4 bytes "foo@" plus 3 bytes "V1" with its terminator.
    auto *copy = static_cast<char *>(qel_arena_alloc(archive, length));
    if (!copy) return ELF_ARCHIVE_LOOKUP_FAILED;
    // "name@@ver" -> "name@ver"
    memcpy(copy, name, prefix + 1);
    memcpy(copy + prefix + 1, at + 2, length - prefix - 1);
    h = qel_link_symbol_lookup_wrapped(archive, link, copy, false, false, true);
    if (!h) {
      // Cuts the copy at the remaining '@', leaving the bare name for the last try.
      copy[prefix] = '\0';
      h = qel_link_symbol_lookup_wrapped(archive, link, copy, false, false,
                                         true);
    }
    qel_arena_release_to(archive, copy);
    return h;
  }

  // Reached only by names without "@@"; those return above even when nothing matched. The archive
  // is noted as a provider of a name the link does not know yet.
  elf_linker_hash_table *table = elf_link_table_of(link);
  if (table && table->first_hash)
    _qel_elf_add_to_first_hash(archive, link, name, false);
  return nullptr;
}

void _qel_elf_add_to_first_hash(qel *file, qel_link_info *link,
                                const char *name, bool copy) {
  elf_linker_hash_table *table = elf_link_table_of(link);
  if (!table || !table->first_hash) return;
  auto *e = reinterpret_cast<elf_first_hash_entry *>(
      qel_hash_find(table->first_hash, name, true, copy));
  if (!e) {
    link->callbacks->fatal_message(
        link, "%P: %pB: failed to add %s to first hash\n", file, name);
    // Needed in case the callback returns, since `e` is NULL.
    return;
  }
  // The first file recorded for a name stays; later calls do not replace it.
  if (!e->file) e->file = file;
}

// ---- binding predicates ----

bool _qel_elf_symbol_binds_locally(elf_link_hash_entry *h, qel_link_info *link,
                                   bool protected_is_local) {
  if (!h) return true;
  unsigned vis = h->visibility();
  if (h->has(ELF_LINK_FORCED_LOCAL) || vis == STV_INTERNAL || vis == STV_HIDDEN)
    return true;
  // With neither definition flag set, only a common symbol turned into a definition goes on. A
  // symbol defined just by a shared object fails the second test.
  if (!h->has(ELF_LINK_DEF_IN_OBJECT | ELF_LINK_DEF_IN_SHARED)) {
    if (h->root.kind != LINK_HASH_DEFINED) return false;
  } else if (!h->has(ELF_LINK_DEF_IN_OBJECT)) {
    return false;
  }
  // Without a dynamic index the run-time loader cannot see the symbol, so nothing can replace it.
  if (h->dynamic_index == -1) return true;
  if (is_executable(link) || symbolic_rule(h, link)) return true;
  // Internal and hidden symbols returned earlier, so only protected ones pass this line.
  if (vis == STV_DEFAULT) return false;
  elf_linker_hash_table *table = elf_link_table_of(link);
  if (!table || link->indirect_extern_access >= 1) return true;
  // Protected.
  if (!type_is_function(link, h)) {
    // For protected data, rule 0 means local, a negative rule asks the back end, and a positive
    // one leaves the decision to the caller's argument, as for protected functions.
    if (link->protected_data_rule == 0) return true;
    if (link->protected_data_rule < 0) {
      qel *owner = table->dynamic_object ? table->dynamic_object
                                         : link->output_file;
      if (!owner || !qel_is_elf_file(owner) ||
          !elf_backend_flag(get_elf_backend_data(owner),
                            ELF_BE_PROTECTED_DATA_EXTERNAL))
        return true;
    }
  }
  return protected_is_local;
}

bool _qel_elf_dynamic_symbol_test(elf_link_hash_entry *h, qel_link_info *link,
                                  bool protected_is_dynamic) {
  if (!h) return false;
  // Unlike the test above, this one follows indirect and warning links itself, so callers may pass
  // an unresolved entry.
  h = elf_link_follow(h);
  if (h->dynamic_index == -1 || h->has(ELF_LINK_FORCED_LOCAL)) return false;
  bool binds_local = is_executable(link) || symbolic_rule(h, link);
  switch (h->visibility()) {
    case STV_INTERNAL:
    case STV_HIDDEN:
      return false;
    case STV_PROTECTED:
      if (!elf_link_table_of(link)) return false;
      // A protected symbol binds locally unless it is a function and the caller asked for those to
      // be dynamic, as may matter when function addresses are compared.
      if (!(protected_is_dynamic && type_is_function(link, h)))
        binds_local = true;
      break;
    default:
      break;
  }
  // Comes before the binding result on purpose: an executable that calls a function defined only
  // in a shared object has `binds_local` true, yet still needs the dynamic symbol.
  if (!h->has(ELF_LINK_DEF_IN_OBJECT) && !common_became_definition(h))
    return true;
  return !binds_local;
}

// ---- accessors ----

elf_needed_entry *qel_elf_needed_list(qel_link_info *link) {
  elf_linker_hash_table *table = elf_link_table_of(link);
  return table ? table->needed_list : nullptr;
}

elf_needed_entry *qel_elf_runpath_list(qel_link_info *link) {
  elf_linker_hash_table *table = elf_link_table_of(link);
  return table ? table->runpath_list : nullptr;
}

const char *qel_elf_stored_soname(qel *file) {
  return is_elf_object(file) ? elf_tdata(file)->dt_name : nullptr;
}

void qel_elf_set_stored_soname(qel *file, const char *name) {
  // Only the pointer is stored, so the string must live as long as the file may be asked for it.
  if (is_elf_object(file)) elf_tdata(file)->dt_name = name;
}

unsigned qel_elf_get_needed_class(qel *file) {
  return is_elf_object(file) ? elf_tdata(file)->dyn_lib_class : 0;
}

void qel_elf_set_needed_class(qel *file, unsigned dyn_lib_class) {
  // Only the low four bits are kept: 0x12 is stored as 2.
  if (is_elf_object(file)) elf_tdata(file)->dyn_lib_class = dyn_lib_class & 0xf;
}

qel_link_hash_entry *_qel_elf_defined_link_symbol(qel_link_info *link,
                                                  const char *name) {
  if (!link || !link->hash) return nullptr;
  qel_link_hash_entry *h =
      qel_link_symbol_lookup(link->hash, name, false, false, true);
  // Works on generic entries without casting to the ELF form, so the link's table need not be an
  // ELF one.
  while (h && (h->kind == LINK_HASH_INDIRECT || h->kind == LINK_HASH_WARNING))
    h = h->u.i.link;
  if (!h || (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK))
    return nullptr;
  return h;
}
