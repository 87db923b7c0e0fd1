// The ELF final link: lays out the output, numbers and writes `.symtab`
// and `.strtab` through one symbol queue, runs every input file through
// the input processor, writes the link-order relocations and adjusts the
// output relocations, then the dynamic contents (elf-final-dynamic.cc)
// and the attribute section.
#include "objfile/elf-link/elf-final-link.h"

#include <cstdlib>
#include <cstring>

#include "objfile/elf-link/elf-complex-expr.h"
#include "objfile/elf-link/elf-eh-frame-entry.h"
#include "objfile/elf-link/elf-import-symbols.h"
#include "objfile/elf-link/elf-merge.h"
#include "objfile/elf-link/elf-sframe.h"
#include "objfile/elf-link/elf-sorted-symbols.h"
#include "objfile/elf-link/elf-stabs.h"
#include "objfile/elf/elf-attrs-write.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

// The link is run in a fixed order because each stage depends on numbers the previous one settles.
// Sizes and relocation counts are gathered first, then the layout gives file positions, and only
// then are inputs and symbols processed. Symbols pass through a growing queue held in the link
// hash table, where a symbol's position is its final index in the output table. Names stay as
// string pool indices until the pool is finalized, and the queue is then written in one go. An
// elf_final_link_info carries the scratch buffers, the pool and the queue's companions between the
// steps, and both the success and the failure path hand it to the same release routine.
elf_complex_symbol_fn qel_elf_eval_complex_symbol_hook =
    elf_link_eval_complex_relocation_symbol;

namespace {

// ELF reserves section indices from 0xff00 up in the 16-bit st_shndx field. An output with more
// sections needs the extended index table for its symbols, and a dynamic symbol cannot refer to
// such a section at all.
constexpr uint64_t MAX_PLAIN_SECTIONS = 0xff00;

// One entry per distinct local name, counting how many times the name has been handed out.
// base_length caches the length of the name, with 0 meaning not measured yet.
struct elf_local_name_entry {
  qel_hash_entry root;
  uint64_t count;
  uint64_t base_length;
};

qel_hash_entry *elf_link_new_local_name_entry(qel_hash_entry *entry,
                                              qel_hash_table *table,
                                              const char *) {
  // The table may pass in storage it already has, so memory is allocated only when entry is null.
  // The counters are set in both cases, since the allocation is not assumed to be cleared.
  if (!entry)
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(elf_local_name_entry)));
  if (!entry) return nullptr;
  auto *e = reinterpret_cast<elf_local_name_entry *>(entry);
  e->count = 0;
  e->base_length = 0;
  return entry;
}

// The hash table declares the queue field with another type. Returning a reference lets callers
// replace the pointer itself, as growing and freeing the queue require.
elf_queued_symbol *&queue_of(elf_linker_hash_table *htab) {
  return reinterpret_cast<elf_queued_symbol *&>(htab->symbol_queue);
}

// "name@@V" of a shared definition is written as "name@V".
const char *single_at_name(qel *output, const char *name) {
  // With "foo@@V1" the first '@' is at 3 and the last at 4, so the head is "foo", the tail "@V1",
  // and the result "foo@V1". A name with no '@' or just one is returned as it is, without a copy.
  // The copy comes from the output's arena and is not freed by the caller.
  const char *first = strchr(name, '@');
  const char *last = strrchr(name, '@');
  if (!first || first == last) return name;
  size_t head = size_t(first - name);
  size_t tail = strlen(last);
  char *copy = static_cast<char *>(qel_arena_alloc(output, head + tail + 1));
  if (!copy) return nullptr;
  memcpy(copy, name, head);
  memcpy(copy + head, last, tail + 1);
  return copy;
}

// Every use of a name gets the next hexadecimal suffix, the first one included: "tmp" becomes
// "tmp.0", then "tmp.1", and the seventeenth "tmp.10". The table is created on first use, and
// local_names_made tells the final link whether it has to be released.
const char *unique_local_name(elf_final_link_info *info, const char *name) {
  if (!info->local_names_made) {
    if (!qel_hash_init(&info->local_names, elf_link_new_local_name_entry,
                       sizeof(elf_local_name_entry)))
      return nullptr;
    info->local_names_made = true;
  }
  auto *e = reinterpret_cast<elf_local_name_entry *>(
      qel_hash_find(&info->local_names, name, true, true));
  if (!e) return nullptr;
  if (!e->base_length) e->base_length = strlen(name);
  char suffix[24];
  // n leaves out the terminating null, hence the n + 1 in both the allocation and the copy.
  int n = snprintf(suffix, sizeof suffix, ".%lx", (unsigned long)e->count++);
  char *out = static_cast<char *>(
      qel_arena_alloc(info->output, e->base_length + size_t(n) + 1));
  if (!out) return nullptr;
  memcpy(out, name, e->base_length);
  memcpy(out + e->base_length, suffix, size_t(n) + 1);
  return out;
}

// Turns the queue into the external symbol table. The string pool must be finalized first, because
// only then does an index translate to an offset in the string table. An empty queue succeeds
// without touching the file.
bool elf_link_write_queued_symbols(elf_final_link_info *info) {
  qel *output = info->output;
  elf_linker_hash_table *htab = elf_link_table_of(info->link);
  elf_file_data *d = elf_tdata(output);
  const uint64_t count = output->symbol_count;
  if (count == 0) return true;
  QEL_ASSERT(d->symtab_section != 0);
  const elf_class_info *c = elf_class_of(output);
  auto *buffer =
      static_cast<qel_byte *>(qel_heap_alloc(count * c->sym_bytes));
  if (!buffer) return false;
  // ELF_SHNDX_WANTED is a marker meaning the extended index table is needed. The real array can be
  // allocated only here, when the number of symbols is known, and it starts zeroed, so symbols
  // with an ordinary index keep 0.
  if (info->output_shndx == ELF_SHNDX_WANTED) {
    info->output_shndx =
        static_cast<uint32_t *>(qel_heap_alloc_zeroed(count, sizeof(uint32_t)));
    if (!info->output_shndx) {
      free(buffer);
      return false;
    }
  }
  elf_queued_symbol *queue = queue_of(htab);
  for (uint64_t i = 0; i < count; i++) {
    elf_queued_symbol &q = queue[i];
    // The marker for a nameless symbol becomes offset 0, which ELF defines as no name. Every other
    // value is still a pool index and is translated here.
    if (q.symbol.st_name == uint32_t(-1))
      q.symbol.st_name = 0;
    else
      q.symbol.st_name = uint32_t(
          _qel_elf_strpool_offset(info->symbol_strings, q.symbol.st_name));
    // The callback runs after the name has been translated, so it sees the string table offset
    // that goes into the file.
    if (info->link->callbacks->symbol_written)
      info->link->callbacks->symbol_written(info->link, q.output_index,
                                            &q.symbol);
    c->swap_symbol_out(output, &q.symbol,
                       buffer + uint64_t(q.output_index) * c->sym_bytes,
                       info->output_shndx ? info->output_shndx + q.output_index
                                          : nullptr);
  }
  const qel_size_type bytes = count * c->sym_bytes;
  // The table goes behind what the header already counts. The final link sets sh_size to 0
  // beforehand, so this write starts at sh_offset, and the size grows only when the write
  // succeeded.
  bool ok = qel_seek_to(output,
                        file_ptr(d->symtab_hdr.sh_offset + d->symtab_hdr.sh_size),
                        SEEK_SET) == 0 &&
            qel_write_bytes(buffer, bytes, output) == bytes;
  if (ok) d->symtab_hdr.sh_size += bytes;
  free(buffer);
  return ok;
}

// An output section taken out of the output's list.
void remove_output_section(qel *output, asection *o) {
  o->flags |= SECTION_EXCLUDED;
  qel_unlink_section(output, o);
}

// Largest sizes of what one input brings, for the scratch buffers.
struct link_maxima {
  // Each field is a maximum over the inputs rather than a sum, since one set of scratch buffers is
  // reused for input after input. merged records whether any mergeable input section was seen.
  qel_size_type contents = 0;
  qel_size_type external_relocs = 0;
  uint64_t relocs = 0;
  uint64_t locals = 0;
  uint64_t shndx = 0;
  bool merged = false;
};

// Totals the relocations that the output section will carry, split into REL and RELA, and raises
// the scratch maxima as it goes. It must run before the layout and before the relocation buffers
// are allocated, as both work from these results.
void count_output_section(qel *output, qel_link_info *link, asection *o,
                          bool emit_relocs, link_maxima &m) {
  const elf_backend_data *bed = get_elf_backend_data(output);
  elf_section_info *od = elf_section_data(o);
  const unsigned octets = qel_octets_per_byte_of(output, o) ? qel_octets_per_byte_of(output, o) : 1;
  // Sizes for exception frame sections are rounded up to the section's alignment so that the
  // buffer has room for padding at the end. With one octet per byte and an alignment power of 3, a
  // size of 0x2d becomes 0x30; other sections use 1 and keep their size.
  const qel_size_type align =
      o->link_info_kind == LINK_INFO_EH_FRAME ? qel_size_type(octets) << o->alignment_power : 1;
  uint64_t total = 0;
  for (qel_link_order *p = o->link_order_head; p; p = p->next) {
    uint64_t count = 0;
    if (p->kind == LINK_ORDER_SECTION_RELOC || p->kind == LINK_ORDER_SYMBOL_RELOC)
      count = 1;
    uint64_t extra = 0;
    asection *s = nullptr;
    if (p->kind == LINK_ORDER_INDIRECT) {
      s = p->u.indirect.section;
      s->has_link_input = 1;
      if (s->flags & SECTION_MERGEABLE) m.merged = true;
      // A section may have changed size since it was read, so the larger of the two sizes decides
      // how big the buffer must be.
      qel_size_type size = s->rawsize > s->size ? s->rawsize : s->size;
      size = (size + align - 1) / align * align;
      // A section without contents (.bss, .tbss) is never read: its size,
      // however large, needs no buffer.
      if ((s->flags & SECTION_HAS_CONTENTS) && size > m.contents) m.contents = size;
      qel *in = s->owner;
      if (qel_is_elf_file(in) && !(in->flags & FILE_DYNAMIC_OBJECT)) {
        elf_file_data *t = elf_tdata(in);
        if (t->symtab_hdr.sh_info > m.locals) m.locals = t->symtab_hdr.sh_info;
        if (t->symtab_shndx_list) {
          uint64_t n = t->symtab_hdr.sh_entsize
                           ? t->symtab_hdr.sh_size / t->symtab_hdr.sh_entsize
                           : 0;
          if (n > m.shndx) m.shndx = n;
        }
        elf_section_info *sd = elf_section_data(s);
        const uint32_t type = sd ? sd->this_hdr.sh_type : 0;
        // An input section that itself holds relocation records adds nothing to the count here.
        if (type == SHT_REL || type == SHT_RELA) {
          count = 0;
        } else if (emit_relocs) {
          if (bed->count_extra_relocs) extra = bed->count_extra_relocs(link, s);
          count = s->reloc_count + extra;
        } else if (bed->count_output_relocs) {
          count = bed->count_output_relocs(link, s);
        }
        if ((s->flags & SECTION_HAS_RELOCS) && sd) {
          // An input section can have both a REL and a RELA header, so the raw buffer is sized for
          // the two together.
          qel_size_type ext = (sd->rel.hdr ? sd->rel.hdr->sh_size : 0) +
                              (sd->rela.hdr ? sd->rela.hdr->sh_size : 0);
          if (ext > m.external_relocs) m.external_relocs = ext;
          if (s->reloc_count > m.relocs) m.relocs = s->reloc_count;
        }
        if (count && emit_relocs) {
          auto entries = [](Elf_Internal_Shdr *h) -> uint64_t {
            return h && h->sh_entsize ? h->sh_size / h->sh_entsize : 0;
          };
          // The input's own headers decide which output count grows. A RELA header with sh_size
          // 120 and sh_entsize 24 stands for 5 entries.
          if (sd->rel.hdr) od->rel.count += uint32_t(entries(sd->rel.hdr) + extra);
          if (sd->rela.hdr) od->rela.count += uint32_t(entries(sd->rela.hdr) + extra);
          total += count;
          // The counts for this section are already filed under the right format. Falling through
          // would add them a second time under the output section's default format.
          continue;
        }
      }
    }
    // Reached by relocation link orders and by counts without input headers to go by; these take
    // the format the output section prefers.
    if (count) {
      total += count;
      if (o->use_rela)
        od->rela.count += uint32_t(count);
      else
        od->rel.count += uint32_t(count);
    }
  }
  o->reloc_count = uint32_t(total);
  // The flag is set or cleared to match the total, because the later steps use it to choose the
  // sections whose relocation buffers are allocated and adjusted.
  if (total)
    o->flags |= SECTION_HAS_RELOCS;
  else
    o->flags &= ~SECTION_HAS_RELOCS;
  // A section that is not loaded has no meaningful address, so it gets 0 unless the user set one.
  if (!(o->flags & SECTION_ALLOCATED) && !o->user_set_vma) o->vma = 0;
}

// Moves a defined symbol from its place in a merged input section to the place its data has after
// merging. The section pointer is passed by address so that the lookup can replace the section
// along with the value. Returning true keeps the walk going.
bool rebase_merged_symbol(qel_link_hash_entry *h, void *data) {
  if (h->kind != LINK_HASH_DEFINED && h->kind != LINK_HASH_DEFWEAK) return true;
  asection *s = h->u.def.section;
  if ((s->flags & SECTION_MERGEABLE) && s->link_info_kind == LINK_INFO_MERGED)
    h->u.def.value = _qel_merged_offset_lookup(static_cast<qel *>(data),
                                               &h->u.def.section,
                                               h->u.def.value);
  return true;
}

// Allocation of the per-section output relocation buffers.
bool prepare_output_relocs(qel *output, asection *o) {
  elf_section_info *od = elf_section_data(o);
  if (o->flags & SECTION_HAS_RELOCS) {
    // REL and RELA are treated alike, and a format without a header is skipped. An empty table
    // still gets one byte, so a null pointer here can only mean that the allocation failed.
    for (qel_elf_section_reloc_data *r : {&od->rel, &od->rela}) {
      if (!r->hdr) continue;
      r->hdr->sh_size = r->hdr->sh_entsize * r->count;
      r->hdr->contents = static_cast<qel_byte *>(
          qel_arena_alloc_zeroed(output, r->hdr->sh_size ? r->hdr->sh_size : 1));
      if (!r->hdr->contents) return false;
      // One slot per output relocation for the global symbol it refers to. The zeroed array leaves
      // null for relocations without one. These come from the heap and are freed in
      // elf_final_link_release.
      if (!r->hashes && r->count) {
        r->hashes = static_cast<elf_link_hash_entry **>(
            qel_heap_alloc_zeroed(r->count, sizeof(elf_link_hash_entry *)));
        if (!r->hashes) return false;
      }
    }
    o->target_index = 0;
    // The counts have done their work as capacities above and start again from zero. Resetting
    // them before the buffers are sized would leave those buffers empty.
    od->rel.count = 0;
    od->rela.count = 0;
  }
  return true;
}

// A group whose signature is a global symbol got sh_info -2 while its
// input was processed; the symbol's output index is known only now.
void resolve_global_group_signatures(qel *output) {
  for (asection *o = output->sections_first; o; o = o->next) {
    elf_section_info *od = elf_section_data(o);
    if (!(o->flags & SECTION_IS_GROUP) || od->this_hdr.sh_info != uint32_t(-2) ||
        !o->link_order_head || o->link_order_head->kind != LINK_ORDER_INDIRECT)
      continue;
    asection *group = o->link_order_head->u.indirect.section;
    qel *in = group->owner;
    elf_file_data *t = elf_tdata(in);
    // The input group's sh_info is the signature's index in the input symbol table. Globals start
    // at that table's own sh_info, so with first = 10 an index of 13 selects hashes[3]; an index
    // outside the global range gives no entry.
    const uint64_t index = elf_section_data(group)->this_hdr.sh_info;
    const uint64_t first = t->symtab_hdr.sh_info;
    const uint64_t total =
        t->symtab_hdr.sh_entsize ? t->symtab_hdr.sh_size / t->symtab_hdr.sh_entsize : 0;
    auto **hashes = static_cast<elf_link_hash_entry **>(t->sym_hashes);
    elf_link_hash_entry *h =
        hashes && index >= first && index < total ? elf_link_follow(hashes[index - first])
                                                  : nullptr;
    QEL_ASSERT(h && h->symtab_index >= 0);
    od->this_hdr.sh_info = h && h->symtab_index >= 0 ? uint32_t(h->symtab_index) : 0;
  }
}

}  // namespace

// Reports a definition whose input section has no output section. A return of true means the error
// has been reported and set; false means that this is not the symbol's problem and nothing was
// said. Absolute symbols and definitions from shared objects are excluded, as they need no place
// in the output.
bool elf_link_report_unplaced_definition(elf_link_hash_entry *h) {
  h = elf_link_follow(h);
  if (!h || (h->root.kind != LINK_HASH_DEFINED && h->root.kind != LINK_HASH_DEFWEAK))
    return false;
  asection *s = h->root.u.def.section;
  if (!s || qel_is_abs_section(s) || s->output_section || !s->owner ||
      (s->owner->flags & FILE_DYNAMIC_OBJECT))
    return false;
  _qel_report_error("%pB: symbol `%s' is defined in section `%pA', which the link does not place",
                    s->owner, h->root.root.string, s);
  qel_set_error(QEL_E_BAD_VALUE);
  return true;
}

// A discarded input section is recognized by having the absolute section as its output section.
// Merged sections and sections linked for their symbols only are exempt from that test, as is the
// absolute section itself.
bool elf_discarded_section(const asection *s) {
  return s && !qel_is_abs_section(s) && s->output_section &&
         qel_is_abs_section(s->output_section) &&
         s->link_info_kind != LINK_INFO_MERGED &&
         s->link_info_kind != LINK_INFO_SYMBOLS_ONLY;
}

// Appends one symbol to the output queue, and its index becomes the symbol_count found on entry.
// The back end's hook runs first and may change the symbol. Any answer from it other than
// ELF_QUEUE_DONE is returned at once and the symbol is not queued, so callers must tell that apart
// from success.
int elf_link_queue_output_symbol(elf_final_link_info *info, const char *name,
                                 Elf_Internal_Sym *symbol, asection *section,
                                 elf_link_hash_entry *entry) {
  qel *output = info->output;
  elf_linker_hash_table *htab = elf_link_table_of(info->link);
  elf_file_data *d = elf_tdata(output);
  const elf_backend_data *bed = get_elf_backend_data(output);
  QEL_ASSERT(d->symtab_section != 0);
  if (bed->on_link_symbol_output) {
    int r = bed->on_link_symbol_output(info->link, name, symbol, section, entry);
    if (r != ELF_QUEUE_DONE) return r;
  }
  // These flags are taken after the hook so that they reflect the type and binding really written.
  if ((symbol->st_info & 0xf) == STT_GNU_IFUNC) d->flags |= ELF_HAS_GNU_IFUNC;
  if ((symbol->st_info >> 4) == STB_GNU_UNIQUE) d->flags |= ELF_HAS_GNU_UNIQUE;
  if (!name || !*name) {
    // All ones marks a symbol without a name, which keeps it apart from a pool index until the
    // queue is written.
    symbol->st_name = uint32_t(-1);
  } else {
    // A null entry identifies a local symbol. Only defaults defined in a shared object lose an
    // '@', and only locals are made unique; section and file symbols keep their names.
    if (entry && entry->version_kind() == ELF_VERSION_DEFAULT &&
        entry->has(ELF_LINK_DEF_IN_SHARED))
      name = single_at_name(output, name);
    else if (!entry && (info->link->flags2 & LINK2_UNIQUE_LOCAL_NAMES) &&
             (symbol->st_info >> 4) == STB_LOCAL &&
             (symbol->st_info & 0xf) != STT_SECTION &&
             (symbol->st_info & 0xf) != STT_FILE)
      name = unique_local_name(info, name);
    if (!name) return ELF_QUEUE_FAILED;
    size_t index = _qel_elf_strpool_add(info->symbol_strings, name, 1);
    if (index == ELF_STRPOOL_FAILED) return ELF_QUEUE_FAILED;
    symbol->st_name = uint32_t(index);
  }
  // Doubling depends on the capacity never being zero, which the final link ensures by starting
  // with at least 20. A full queue of 20 therefore grows to 40.
  if (output->symbol_count >= htab->symbol_queue_capacity) {
    uint64_t capacity = htab->symbol_queue_capacity * 2;
    auto *grown = static_cast<elf_queued_symbol *>(
        realloc(queue_of(htab), capacity * sizeof(elf_queued_symbol)));
    // realloc leaves the old block alone on failure, and the hash table still points to it, so the
    // caller's failure path can free it.
    if (!grown) {
      qel_set_error(QEL_E_NO_MEMORY);
      return ELF_QUEUE_FAILED;
    }
    queue_of(htab) = grown;
    htab->symbol_queue_capacity = capacity;
  }
  // The slot is looked up only after any growth, since realloc may have moved the queue. The
  // symbol is copied, so callers can pass one from their stack.
  elf_queued_symbol &q = queue_of(htab)[output->symbol_count];
  q.symbol = *symbol;
  q.output_index = output->symbol_count;
  output->symbol_count++;
  return ELF_QUEUE_DONE;
}

bool elf_link_check_dynsym_section_index(qel *output,
                                         const Elf_Internal_Sym *symbol) {
  // Index 0xfeff passes and 0xff00 fails, while a reserved index such as 0xfffffff1 passes because
  // it lies above the rejected range.
  const uint32_t shndx = uint32_t(symbol->st_shndx);
  // Reserved indices are held as small negative numbers and pass.
  if (shndx >= MAX_PLAIN_SECTIONS && shndx < 0xffffff00u) {
    _qel_report_error("%pB: too many sections: %d (>= %d)", output,
                      int(elf_numsections(output)), int(MAX_PLAIN_SECTIONS));
    qel_set_error(QEL_E_UNREPRESENTABLE);
    return false;
  }
  return true;
}

void elf_final_link_release(qel *output, elf_final_link_info *info) {
  _qel_elf_strpool_free(info->symbol_strings);
  info->symbol_strings = nullptr;
  free(info->contents);
  free(info->external_relocs);
  free(info->internal_relocs);
  free(info->external_symbols);
  free(info->internal_symbols);
  free(info->local_shndx);
  free(info->symbol_indices);
  free(info->symbol_sections);
  info->contents = info->external_relocs = info->external_symbols = nullptr;
  info->internal_relocs = nullptr;
  info->internal_symbols = nullptr;
  info->local_shndx = nullptr;
  info->symbol_indices = nullptr;
  info->symbol_sections = nullptr;
  // The marker is not an allocated pointer and must not be passed to free. It is still in place
  // when the link fails before the symbols are written.
  if (info->output_shndx != ELF_SHNDX_WANTED) free(info->output_shndx);
  info->output_shndx = nullptr;
  // The entry-pointer arrays are freed here only; adjusting the
  // relocations leaves them to this release.
  for (asection *o = output->sections_first; o; o = o->next) {
    elf_section_info *od = elf_section_data(o);
    if (!od) continue;
    free(od->rel.hashes);
    free(od->rela.hashes);
    od->rel.hashes = od->rela.hashes = nullptr;
  }
}

// The back ends' symbol hooks see the final-link info only as their cookie.
static int queue_backend_symbol(void *cookie, const char *name, Elf_Internal_Sym *symbol,
                                asection *section, elf_link_hash_entry *entry) {
  return elf_link_queue_output_symbol(static_cast<elf_final_link_info *>(cookie), name,
                                      symbol, section, entry);
}

// Runs the whole link and returns false on failure, with the buffers it owns released. The order
// matters throughout: counts before layout, layout before contents, local symbols before global
// ones, and all symbols before the pool is finalized and the relocations are adjusted.
bool _qel_elf_final_link(qel *output, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  const elf_backend_data *bed = get_elf_backend_data(output);
  const elf_class_info *c = bed->class_info;
  elf_file_data *d = elf_tdata(output);
  if (qel_link_pic(link)) output->flags |= FILE_DYNAMIC_OBJECT;
  const bool relocatable = qel_link_relocatable(link);
  const bool emit_relocs = relocatable || (link->flags & LINK_EMIT_RELOCS);
  const bool strip_all = qel_link_strip(link) == 3;
  const bool dynamic = htab->dynamic_sections_made;
  qel *dynobj = htab->dynamic_object;

  elf_final_link_info info{};
  info.link = link;
  info.output = output;
  info.symbol_strings = _qel_elf_strpool_create();
  if (!info.symbol_strings) return false;
  if (dynamic && dynobj) {
    info.hash_section = qel_section_named(dynobj, ".hash");
    info.version_section = qel_section_named(dynobj, ".gnu.version");
  }
  // Failure after this point goes through here, since the symbol queue lives in the hash table and
  // the unique name table has its own release, neither of which elf_final_link_release covers. The
  // queue pointer is cleared so that nothing can reach the freed block.
  auto fail = [&]() {
    free(queue_of(htab));
    queue_of(htab) = nullptr;
    htab->symbol_queue_capacity = 0;
    elf_final_link_release(output, &info);
    if (info.local_names_made) qel_hash_release(&info.local_names);
    return false;
  };

  // Attribute sections are written from the merged attributes, not
  // copied from the inputs.
  bool removed = false;
  for (asection *o = output->sections_first, *next; o; o = next) {
    // The successor is saved first because the current section may be unlinked below.
    next = o->next;
    const bool attrs =
        (bed->obj_attrs_section_name &&
         strcmp(o->name, bed->obj_attrs_section_name) == 0) ||
        strcmp(o->name, ".gnu.attributes") == 0;
    if (attrs) {
      // Without the contents flag these inputs are not counted as needing a read buffer, and
      // dropping the link orders keeps them out of the copying loop. The section's size now comes
      // from the merged attributes, and a size of zero removes it.
      for (qel_link_order *p = o->link_order_head; p; p = p->next)
        if (p->kind == LINK_ORDER_INDIRECT)
          p->u.indirect.section->flags &= ~SECTION_HAS_CONTENTS;
      o->link_order_head = o->link_order_tail = nullptr;
      o->size = qel_elf_obj_attr_size(output);
      if (o->size && d->o) {
        d->o->obj_attrs_section = o;
      } else {
        remove_output_section(output, o);
        removed = true;
      }
    } else if ((o->flags & SECTION_IS_GROUP) && o->size == 0) {
      remove_output_section(output, o);
      removed = true;
    }
  }
  // Symbols may still be defined relative to a section that was just taken out, so they are moved
  // before anything computes a value from them.
  if (removed) _qel_move_symbols_off_excluded_sections(link);

  link_maxima m;
  for (asection *o = output->sections_first; o; o = o->next)
    count_output_section(output, link, o, emit_relocs, m);
  // Relocatable output merges too: a global in a merged-away copy must
  // move to the kept section, or the relocations against it lose it.
  if (m.merged)
    qel_link_symbols_walk(&htab->root, rebase_merged_symbol, output);

  // The real number of symbols is not known yet, so 1 merely stands for having a symbol table
  // during layout. Relocations refer to symbols by index, so keeping relocations keeps the table
  // even when everything is stripped.
  output->symbol_count = (!strip_all || emit_relocs) ? 1 : 0;
  QEL_ASSERT(!output->state.output_begun);
  if (!_qel_elf_layout_file(output, link)) return fail();

  for (asection *o = output->sections_first; o; o = o->next)
    if (!prepare_output_relocs(output, o)) return fail();

  // Back to zero before anything is queued, because the count doubles as the index of the next
  // symbol.
  output->symbol_count = 0;
  d->symtab_hdr.sh_type = SHT_SYMTAB;
  d->symtab_hdr.sh_entsize = c->sym_bytes;
  d->symtab_hdr.sh_addralign = uint64_t(1) << c->file_align_log2;
  d->symtab_hdr.sh_size = 0;
  d->symtab_hdr.sh_info = 0;

  // Sized for the largest set of local symbols in one input, with 20 as the floor. The queue grows
  // later if the whole link needs more.
  htab->symbol_queue_capacity = m.locals > 20 ? m.locals : 20;
  queue_of(htab) = static_cast<elf_queued_symbol *>(
      qel_heap_alloc(htab->symbol_queue_capacity * sizeof(elf_queued_symbol)));
  if (!queue_of(htab)) return fail();
  info.output_shndx =
      elf_numsections(output) > MAX_PLAIN_SECTIONS ? ELF_SHNDX_WANTED : nullptr;

  if (!strip_all || emit_relocs) {
    // Only the start of the table is fixed here, while its size is still 0. What follows it is
    // placed after the symbols have been written and the size is known.
    d->o->next_file_pos = _qel_elf_place_section_in_file(
        &d->symtab_hdr, d->o->next_file_pos, true, 0);
    // ELF requires entry 0 to be the null symbol, so it has to be queued before any other.
    Elf_Internal_Sym null_symbol{};
    if (elf_link_queue_output_symbol(&info, nullptr, &null_symbol,
                                     QEL_UND_SECTION, nullptr) != ELF_QUEUE_DONE)
      return fail();
    if (output->target->keep_section_symbols || emit_relocs) {
      for (unsigned i = 1; i < elf_numsections(output); i++) {
        asection *s = qel_elf_section_at_index(output, i);
        if (!s) continue;
        // Read before queueing, since the current count is the index this section's symbol is
        // about to receive. Relocations against the section can then use it.
        s->target_index = output->symbol_count;
        Elf_Internal_Sym sym{};
        sym.st_info = (STB_LOCAL << 4) | STT_SECTION;
        sym.st_shndx = i;
        // In relocatable output a symbol's value is an offset within its section, which is 0 for
        // the section itself; otherwise it is an address.
        sym.st_value = relocatable ? 0 : s->vma;
        const char *name = bed->keep_section_symbol_names &&
                                   bed->keep_section_symbol_names(output)
                               ? s->name
                               : nullptr;
        if (elf_link_queue_output_symbol(&info, name, &sym, s, nullptr) !=
            ELF_QUEUE_DONE)
          return fail();
      }
    }
  }

  // The capacity only grows from its starting value, so it is at least the largest local symbol
  // count, and arrays of this length hold the locals of any one input.
  const uint64_t cap = htab->symbol_queue_capacity;
  if (m.contents && !(info.contents = static_cast<qel_byte *>(qel_heap_alloc(m.contents))))
    return fail();
  if (m.external_relocs &&
      !(info.external_relocs = static_cast<qel_byte *>(qel_heap_alloc(m.external_relocs))))
    return fail();
  // One external relocation may expand to several internal ones, hence the factor from the class
  // description.
  if (m.relocs && !(info.internal_relocs = static_cast<Elf_Internal_Rela *>(
                        qel_heap_alloc(m.relocs * c->relocs_per_entry *
                                       sizeof(Elf_Internal_Rela)))))
    return fail();
  info.external_symbols = static_cast<qel_byte *>(qel_heap_alloc(cap * c->sym_bytes));
  info.internal_symbols = static_cast<Elf_Internal_Sym *>(
      qel_heap_alloc(cap * sizeof(Elf_Internal_Sym)));
  info.symbol_indices = static_cast<int64_t *>(qel_heap_alloc(cap * sizeof(int64_t)));
  info.symbol_sections = static_cast<asection **>(qel_heap_alloc(cap * sizeof(asection *)));
  if (!info.external_symbols || !info.internal_symbols || !info.symbol_indices ||
      !info.symbol_sections)
    return fail();
  if (m.shndx && !(info.local_shndx = static_cast<uint32_t *>(
                       qel_heap_alloc(m.shndx * sizeof(uint32_t)))))
    return fail();

  // The TLS segment's extent, for TLS-relative symbol values.  A link
  // whose sizing pass did not name the first TLS section takes the first
  // one of the output.
  if (!htab->tls_section && !relocatable)
    for (asection *o = output->sections_first; o; o = o->next)
      if (o->flags & SECTION_TLS) {
        htab->tls_section = o;
        break;
      }
  if (asection *first = htab->tls_section) {
    const unsigned octets = qel_octets_per_byte_of(output, first) ? qel_octets_per_byte_of(output, first) : 1;
    qel_vma end = first->vma;
    // Covers the run of adjacent TLS sections that begins at the first one and stops at the first
    // section without the flag.
    for (asection *s = first; s && (s->flags & SECTION_TLS); s = s->next) {
      qel_size_type size = s->size;
      // A section without contents can still show size 0 here although space was assigned to it.
      // Its extent is then taken from its last link order: an offset of 0x10 and a size of 8 give
      // 0x18 with one octet per byte.
      if (size == 0 && !(s->flags & SECTION_HAS_CONTENTS) && s->link_order_tail)
        size = s->link_order_tail->offset * octets + s->link_order_tail->size;
      end = s->vma + size / octets;
    }
    // The end is rounded up only when the back end has no special static TLS alignment. For an
    // alignment power of 4, an end of 0x1234 becomes 0x1240.
    if (bed->static_tls_align == 1) {
      qel_vma align = qel_vma(1) << first->alignment_power;
      end = (end + align - 1) & ~(align - 1);
    }
    htab->tls_size = end - first->vma;
  }

  if ((link->flags & LINK_RELR) && bed->finish_relr && !bed->finish_relr(link))
    link->callbacks->fatal_message(
        link, "%P: %pB: failed to finish relative relocations\n", output);

  // On the inputs this flag serves as a mark for having been processed, so it has to be cleared
  // before the loop below relies on it.
  for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next))
    in->state.output_begun = 0;

  for (asection *o = output->sections_first; o; o = o->next) {
    for (qel_link_order *p = o->link_order_head; p; p = p->next) {
      if (p->kind == LINK_ORDER_INDIRECT) {
        qel *in = p->u.indirect.section->owner;
        if (qel_is_elf_file(in) &&
            elf_elfheader(in)->e_ident[EI_CLASS] ==
                elf_elfheader(output)->e_ident[EI_CLASS]) {
          // An input is processed whole when the first link order naming one of its sections comes
          // up. Later orders for the same file find the mark and are skipped, otherwise its
          // symbols would be queued again.
          if (!in->state.output_begun) {
            if (!elf_link_input_qel(&info, in)) return fail();
            in->state.output_begun = 1;
          }
          continue;
        }
      }
      if (p->kind == LINK_ORDER_SECTION_RELOC || p->kind == LINK_ORDER_SYMBOL_RELOC) {
        if (!elf_reloc_link_order(output, link, o, p)) return fail();
        continue;
      }
      if (!_qel_default_link_order(output, link, o, p)) {
        // ELF inputs of the output's own class never get this far, so a failure with an ELF owner
        // means that the two classes differ. Other failures keep the error already set.
        if (p->kind == LINK_ORDER_INDIRECT && qel_is_elf_file(p->u.indirect.section->owner)) {
          static const char *const names[] = {"ELFCLASSNONE", "ELFCLASS32", "ELFCLASS64"};
          unsigned ic = elf_elfheader(p->u.indirect.section->owner)->e_ident[EI_CLASS];
          unsigned oc = elf_elfheader(output)->e_ident[EI_CLASS];
          if (ic > 2 || oc > 2) QEL_INTERNAL_ERROR();
          qel_set_error(QEL_E_WRONG_FORMAT);
          _qel_report_error("%pB: file class %s incompatible with %s",
                            p->u.indirect.section->owner, names[ic], names[oc]);
        }
        return fail();
      }
    }
  }

  // The inputs are processed: duplicate sections are compared no more.
  if (!(link->flags & LINK_REDUCE_MEMORY))
    for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next))
      elf_free_sorted_symbol_index(in);

  elf_output_walk_state walk{false, true, false, false, &info};
  // First of the walks over the global hash table, made in local mode for the entries that must be
  // written as local symbols. It has to finish before any global is queued.
  qel_link_symbols_walk(&htab->root, elf_link_output_extsym, &walk);
  if (walk.failed) return fail();
  if (bed->emit_machine_local_symbols &&
      !bed->emit_machine_local_symbols(output, link, &info, queue_backend_symbol))
    return fail();
  // ELF wants sh_info to be the index of the first symbol that is not local. With all locals
  // queued, that is the current count, unless an earlier step has already set it.
  if (d->symtab_hdr.sh_info == 0) d->symtab_hdr.sh_info = output->symbol_count;
  if (dynamic && !elf_link_output_section_dynsyms(&info)) return fail();

  walk.local_mode = false;
  qel_link_symbols_walk(&htab->root, elf_link_output_extsym, &walk);
  // Symbols with an empty version are left for a walk of their own, made only when the link has
  // any and the previous walk succeeded.
  if (!walk.failed && htab->has_empty_version) {
    walk.empty_version_pass = true;
    qel_link_symbols_walk(&htab->root, elf_link_output_extsym, &walk);
  }
  if (walk.failed) return fail();
  if ((!strip_all || emit_relocs) && bed->emit_machine_symbols &&
      !bed->emit_machine_symbols(output, link))
    return fail();

  // Nothing may be added to the pool from here on, since finalizing fixes the offsets that the
  // symbol writer is about to store.
  _qel_elf_strpool_finalize(info.symbol_strings);
  if (!elf_link_write_queued_symbols(&info)) return fail();
  free(queue_of(htab));
  queue_of(htab) = nullptr;
  htab->symbol_queue_capacity = 0;

  if (output->symbol_count) {
    // Files the extended index table, if there is one, straight after the symbols and the string
    // table after that. With no symbols, neither is written.
    file_ptr offset = file_ptr(d->symtab_hdr.sh_offset + d->symtab_hdr.sh_size);
    if (Elf_Internal_Shdr *x = d->o->symtab_shndx_hdr; x && x->sh_name) {
      x->sh_type = SHT_SYMTAB_SHNDX;
      x->sh_entsize = 4;
      x->sh_addralign = 4;
      x->sh_size = uint64_t(output->symbol_count) * 4;
      offset = _qel_elf_place_section_in_file(x, offset, true, 0);
      if (qel_seek_to(output, file_ptr(x->sh_offset), SEEK_SET) != 0 ||
          qel_write_bytes(info.output_shndx, x->sh_size, output) != x->sh_size)
        return fail();
    }
    d->strtab_hdr.sh_type = SHT_STRTAB;
    d->strtab_hdr.sh_size = _qel_elf_strpool_size(info.symbol_strings);
    d->strtab_hdr.sh_addralign = 1;
    d->o->next_file_pos =
        _qel_elf_place_section_in_file(&d->strtab_hdr, offset, true, 0);
    if (qel_seek_to(output, file_ptr(d->strtab_hdr.sh_offset), SEEK_SET) != 0 ||
        !_qel_elf_strpool_emit(output, info.symbol_strings))
      return fail();
  }

  if (link->import_library && !_qel_elf_write_import_library(output, link, link->import_library)) {
    _qel_report_error("%pB: failed to generate import library", link->import_library);
    return fail();
  }

  for (asection *o = output->sections_first; o; o = o->next) {
    if (!(o->flags & SECTION_HAS_RELOCS)) continue;
    elf_section_info *od = elf_section_data(o);
    // Relocations are sorted unless the back end declines for this section.
    const bool sort = bed->sort_relocs_wanted ? bed->sort_relocs_wanted(o) : true;
    if (od->rel.hdr && !elf_link_adjust_relocs(output, o, &od->rel, sort, link))
      return fail();
    if (od->rela.hdr && !elf_link_adjust_relocs(output, o, &od->rela, sort, link))
      return fail();
    // The writer must not write relocations of its own for this section.
    o->reloc_count = 0;
  }

  uint64_t relative_count = 0;
  asection *sorted = nullptr;
  // Combining can reorder the dynamic relocations. The number of relative ones and the section
  // they were sorted in go to the dynamic section fixup, and stay 0 and null when no sorting was
  // done.
  if (dynamic && (link->flags & LINK_COMBINE_RELOCS) && dynobj)
    relative_count = elf_link_sort_dynamic_relocs(output, link, &sorted);
  const uint64_t relr_entry_size = elf_link_relr_entry_size(&info);
  if (dynamic &&
      !elf_link_fixup_dynamic_section(&info, relative_count, sorted, relr_entry_size))
    return fail();
  if (!elf_link_finish_dynamic_contents(&info)) return fail();

  // Groups survive only in relocatable output. The signature indices are resolved before the group
  // contents are filled in, and both need the global symbols to have been numbered.
  if (!(link->flags & LINK_RESOLVE_GROUPS)) {
    QEL_ASSERT(relocatable);
    resolve_global_group_signatures(output);
    bool failed = false;
    qel_map_over_sections(output, _qel_elf_fill_group_section, &failed);
    if (failed) return fail();
  }
  if (htab->stabs.strings && !_qel_emit_stab_strings(output, &htab->stabs))
    return fail();
  // The unwind tables, from what the .eh_frame and .sframe writers kept.
  if (!_qel_elf_fixup_eh_frame_hdr(link) || !_qel_elf_write_eh_frame_hdr(output, link) ||
      !_qel_elf_write_sframe(output, link))
    return fail();
  // The attribute section lost its link orders at the start, so this is where its contents are
  // written.
  if (!_qel_elf_write_obj_attrs_section(output)) return fail();
  if (link->callbacks->write_ctf_section) link->callbacks->write_ctf_section();
  // The queue was freed right after it was written, so only the shared release and the name table
  // remain here.
  elf_final_link_release(output, &info);
  if (info.local_names_made) qel_hash_release(&info.local_names);
  return true;
}
