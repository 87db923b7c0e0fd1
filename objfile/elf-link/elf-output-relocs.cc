// Relocations that end up in the output of a final link: the ones a link
// order asks for, and the final pass over each output relocation section
// that puts in the symbol indices of global symbols and sorts the
// entries by offset; and the sort of a dynamic output's `.rela.dyn`
// (relative relocations first, the others grouped by symbol).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"

// Builds and finishes the relocation entries a link writes. One routine appends the entry a link
// order asks for and, when a global symbol has no index yet, leaves the symbol in a `hashes` array
// that runs parallel to the entries. A later pass reads that array once the symbol table is
// numbered, patches the indices in and can sort the table. Appending must therefore be over before
// adjusting, which frees the array. A third routine works on dynamic relocations already encoded
// in section contents: it decodes them all, orders them and deals them back out to the same
// sections.
bool elf_reloc_link_order(qel *output, qel_link_info *link,
                          asection *output_section, qel_link_order *order) {
  qel_link_order_reloc *r = order->u.reloc.p;
  const reloc_howto_type *howto = qel_howto_for_code(output, r->code);
  if (!howto) {
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  qel_vma addend = r->addend;
  elf_section_info *od = elf_section_data(output_section);
  // The REL header is taken when the section has one, otherwise the RELA header.
  qel_elf_section_reloc_data *data = od->rel.hdr ? &od->rel : &od->rela;
  QEL_ASSERT(data->hdr != nullptr);
  if (!data->hdr) return false;
  // Slot `count` belongs to entry `count`, so the count may go up only after both have been filled
  // in.
  elf_link_hash_entry **slot = data->hashes ? data->hashes + data->count : nullptr;
  uint64_t index = 0;
  if (order->kind == LINK_ORDER_SECTION_RELOC) {
    // A section target already has its final index. The null slot tells elf_link_adjust_relocs to
    // leave this entry alone.
    index = r->target.section->target_index;
    QEL_ASSERT(index != 0);
    if (slot) *slot = nullptr;
  } else {
    qel_link_hash_entry *h = qel_link_symbol_lookup_wrapped(
        output, link, r->target.name, false, false, true);
    // A defined symbol becomes a relocation against its output section, and the address of the
    // input section moves into the addend. With an output section at 0x1000, an output offset of
    // 0x40 and an addend of 4, the entry carries 0x1044.
    if (h && (h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK)) {
      asection *s = h->u.def.section;
      index = s->output_section->target_index;
      if (slot) *slot = nullptr;
      addend += s->output_section->vma + s->output_offset;
    } else if (h) {
      auto *e = reinterpret_cast<elf_link_hash_entry *>(h);
      // The mark -2 makes elf_link_output_extsym keep the symbol in spite of stripping. The index
      // in the entry stays 0 until elf_link_adjust_relocs fills it in from the slot.
      e->symtab_index = -2;
      if (slot) *slot = e;
    } else {
      link->callbacks->on_unattached_reloc(link, r->target.name, nullptr,
                                           nullptr, 0);
    }
  }
  // An in-place howto keeps its addend in the section bytes, so the addend is encoded into a
  // zeroed buffer and stored over the field. A zero addend needs no store.
  if (howto->partial_inplace && addend != 0) {
    const qel_size_type size = howto->size;
    std::vector<qel_byte> buffer(size ? size : 1, 0);
    qel_reloc_status_type status =
        _qel_relocate_contents(howto, output, addend, buffer.data());
    // An overflow is only reported: the bytes are still stored and the entry is still appended.
    if (status == RELOC_STATUS_OVERFLOW) {
      link->callbacks->on_reloc_overflow(
          link, nullptr,
          order->kind == LINK_ORDER_SECTION_RELOC ? r->target.section->name
                                                  : r->target.name,
          howto->name, addend, nullptr, nullptr, 0);
    } else if (status != RELOC_STATUS_OK) {
      QEL_INTERNAL_ERROR();
    }
    const unsigned octets = qel_octets_per_byte_of(output, output_section)
                                ? qel_octets_per_byte_of(output, output_section)
                                : 1;
    if (!qel_section_store_contents(output, output_section, buffer.data(),
                                    file_ptr(order->offset * octets), size))
      return false;
  }
  // Relocatable output counts from the section start, other output uses addresses: offset 0x10 in
  // a section at 0x401000 becomes 0x401010.
  qel_vma offset = order->offset;
  if (!qel_link_relocatable(link)) offset += output_section->vma;
  const elf_class_info *c = elf_class_of(output);
  // The symbol index sits above the type in r_info. Symbol 5 with type 2 gives 0x500000002 in a
  // 64-bit file and 0x502 in a 32-bit one.
  const unsigned shift = c->address_bits == 64 ? 32 : 8;
  Elf_Internal_Rela rel[3]{};
  // One external entry can pack up to three relocations. They share the offset, but only the first
  // gets a symbol, type and addend here.
  for (unsigned i = 0; i < c->relocs_per_entry && i < 3; i++) rel[i].r_offset = offset;
  rel[0].r_info = (index << shift) | howto->type;
  rel[0].r_addend = int64_t(addend);
  qel_byte *place = data->hdr->contents + uint64_t(data->count) * data->hdr->sh_entsize;
  if (data->hdr->sh_type == SHT_REL)
    c->encode_rel(output, rel, place);
  else
    c->encode_rela(output, rel, place);
  data->count++;
  return true;
}

// Must run after the global symbols have received their `.symtab` indices. Entries with a recorded
// symbol are decoded, given its index and encoded in place; entries with a null slot keep the
// index they were written with. The result is false only when an entry refers to a symbol that
// garbage collection removed.
bool elf_link_adjust_relocs(qel *output, asection *section,
                            qel_elf_section_reloc_data *data, bool sort,
                            qel_link_info *link) {
  const elf_class_info *c = elf_class_of(output);
  const elf_backend_data *bed = get_elf_backend_data(output);
  Elf_Internal_Shdr *hdr = data->hdr;
  void (*decode)(qel *, const void *, Elf_Internal_Rela *);
  void (*encode)(qel *, const Elf_Internal_Rela *, void *);
  // The entry size selects the REL or RELA form, so the decoder and encoder match the bytes in the
  // table.
  if (hdr->sh_entsize == c->rel_bytes) {
    decode = c->decode_rel;
    encode = c->encode_rel;
  } else if (hdr->sh_entsize == c->rela_bytes) {
    decode = c->decode_rela;
    encode = c->encode_rela;
  } else {
    QEL_INTERNAL_ERROR();
  }
  if (c->relocs_per_entry > 3) QEL_INTERNAL_ERROR();
  const unsigned shift = c->address_bits == 64 ? 32 : 8;
  const uint64_t mask = c->address_bits == 64 ? 0xffffffffull : 0xffull;
  const uint64_t entsize = hdr->sh_entsize;
  for (uint32_t i = 0; i < data->count && data->hashes; i++) {
    elf_link_hash_entry *h = data->hashes[i];
    if (!h) continue;
    // An index still at -2 means that a relocation asked for the symbol but the symbol walk gave
    // it no table entry.
    if (h->symtab_index == -2 && (link->flags & LINK_GC_SECTIONS) &&
        !(link->flags & LINK_GC_KEEP_EXPORTED)) {
      _qel_report_error(
          "%pB:%pA: error: relocation references symbol %s which was removed "
          "by garbage collection",
          output, section, h->root.root.string);
      _qel_report_error("%pB:%pA: error: try relinking with --gc-keep-exported enabled",
                        output, section);
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
    QEL_ASSERT(h->symtab_index >= 0);
    Elf_Internal_Rela rel[3]{};
    qel_byte *place = hdr->contents + i * entsize;
    decode(output, place, rel);
    // Only the symbol part of r_info changes, the mask keeps the type. In a 32-bit file, index 7
    // put into 0x102 gives 0x702.
    for (unsigned k = 0; k < c->relocs_per_entry; k++)
      rel[k].r_info = (uint64_t(h->symtab_index) << shift) | (rel[k].r_info & mask);
    encode(output, rel, place);
  }
  // The back end runs before the sort, while slot i of `hashes` still describes entry i.
  if (bed->update_relocs) bed->update_relocs(section, data);

  if (sort && data->count) {
    if (entsize > 24) QEL_INTERNAL_ERROR();
    const bool big = output->target->header_byte_order == QEL_ENDIAN_BIG;
    const bool elf64 = c->address_bits == 64;
    // Reads r_offset from the raw entry, where REL and RELA both keep it first: 8 bytes in a
    // 64-bit file, 4 in a 32-bit one, in the byte order of the output.
    auto offset_of = [&](const qel_byte *p) {
      uint64_t v = 0;
      const unsigned n = elf64 ? 8 : 4;
      for (unsigned k = 0; k < n; k++)
        v = big ? (v << 8) | p[k] : v | (uint64_t(p[k]) << (8 * k));
      return v;
    };
    // Entries as (offset, original position); a stable order by offset
    // keeps entries of equal offsets in the order they were written.
    std::vector<std::pair<uint64_t, uint32_t>> keys(data->count);
    for (uint32_t i = 0; i < data->count; i++)
      keys[i] = {offset_of(hdr->contents + i * entsize), i};
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    // The entries are gathered in a second buffer, since moving them within the table would
    // overwrite entries not yet copied.
    std::vector<qel_byte> sorted(uint64_t(data->count) * entsize);
    for (uint32_t i = 0; i < data->count; i++)
      memcpy(sorted.data() + i * entsize, hdr->contents + keys[i].second * entsize,
             entsize);
    memcpy(hdr->contents, sorted.data(), sorted.size());
  }
  // The entry pointers no longer match the entries; they are freed here
  // and the release of the final link finds none left.
  free(data->hashes);
  data->hashes = nullptr;
  return true;
}

namespace {

// One dynamic relocation while `.rela.dyn` is being sorted.
struct elf_dynamic_sort_record {
  uint64_t key;  // the symbol mask, then the offset of its group's first entry
  uint32_t reloc_class;
  Elf_Internal_Rela rela;
};

// Class numbers also act as sort ranks in the second sort below, so PLT entries land behind those
// of lower classes.
constexpr uint32_t RELOC_CLASS_RELATIVE = 1, RELOC_CLASS_PLT = 4;

template <class F> void each_copy_order(asection *o, F f) {
  for (qel_link_order *p = o->link_order_head; p; p = p->next)
    if (p->kind == LINK_ORDER_INDIRECT) f(p);
}

// The section to sort, by the sizes of what was put in them; NULL when
// there is nothing to sort or the sizes do not tell.
asection *choose_dynamic_reloc_section(qel *output) {
  const elf_class_info *c = elf_class_of(output);
  asection *rela = qel_section_named(output, ".rela.dyn");
  asection *rel = qel_section_named(output, ".rel.dyn");
  const bool has_rela = rela && rela->size, has_rel = rel && rel->size;
  if (!has_rela || !has_rel) return has_rela ? rela : has_rel ? rel : nullptr;
  int vote = 0;  // 1 RELA, 2 REL
  for (asection *o : {rela, rel}) {
    bool bad = false, mixed = false;
    // Each input votes by its size. With 24-byte RELA and 16-byte REL entries, 72 bytes vote RELA,
    // 32 vote REL, 48 fit both and do not count, and 40 fit neither, which stops the sort.
    each_copy_order(o, [&](qel_link_order *p) {
      const qel_size_type size = p->u.indirect.section->size;
      const bool as_rela = size % c->rela_bytes == 0, as_rel = size % c->rel_bytes == 0;
      if (!as_rela && !as_rel) bad = true;
      if (as_rela == as_rel) return;
      const int v = as_rela ? 1 : 2;
      if (vote && vote != v) mixed = true;
      vote = v;
    });
    if (bad || mixed) {
      _qel_report_error(bad ? "%pB: unable to sort relocs - they are of an unknown size"
                            : "%pB: unable to sort relocs - they are in more than one size",
                        output);
      qel_set_error(QEL_E_INVALID_OP);
      return nullptr;
    }
  }
  // Without a single vote the RELA section is taken.
  return vote == 2 ? rel : rela;
}

}  // namespace

// Returns the number of relative relocations at the front. `*sorted` is set only when the sort was
// carried out, so a caller has to look at it to tell "not sorted" from "sorted, but none
// relative". Each early return leaves the section contents as they were.
uint64_t elf_link_sort_dynamic_relocs(qel *output, qel_link_info *link, asection **sorted) {
  *sorted = nullptr;
  asection *o = choose_dynamic_reloc_section(output);
  if (!o) return 0;
  const elf_class_info *c = elf_class_of(output);
  const elf_backend_data *bed = get_elf_backend_data(output);
  elf_linker_hash_table *htab = elf_link_table_of(link);
  const bool is_rela = strcmp(o->name, ".rela.dyn") == 0;
  const uint64_t entsize = is_rela ? c->rela_bytes : c->rel_bytes;
  auto decode = is_rela ? c->decode_rela : c->decode_rel;
  auto encode = is_rela ? c->encode_rela : c->encode_rel;
  const uint64_t mask = c->address_bits == 64 ? ~0xffffffffull : ~0xffull;
  const unsigned octets = qel_octets_per_byte_of(output, o) ? qel_octets_per_byte_of(output, o) : 1;

  qel_size_type total = 0;
  each_copy_order(o, [&](qel_link_order *p) { total += p->u.indirect.section->size; });
  // Only the indirect link orders can be rearranged here, so they have to account for the whole
  // section.
  if (total != o->size) return 0;
  const uint64_t count = o->size / entsize;
  if (count == 0) return 0;
  std::vector<elf_dynamic_sort_record> records;
  try {
    // Running out of memory costs only the sort: a warning is given and the unsorted table stays
    // valid.
    records.resize(count);
  } catch (const std::bad_alloc &) {
    link->callbacks->on_warning(link, "not enough memory to sort relocations", nullptr,
                                output, nullptr, 0);
    return 0;
  }
  const bool classify = elf_backend_hook_built(bed->reloc_class);
  bool unreadable = false;
  each_copy_order(o, [&](qel_link_order *p) {
    asection *s = p->u.indirect.section;
    // Contents that are not in memory cannot be reordered. The sort is given up as a whole, before
    // anything has been written back.
    if (!s->contents) {
      if (s->size) unreadable = true;
      return;
    }
    // Records are placed by output position, not by visiting order: an input at offset 48 with
    // 24-byte entries starts at record 2.
    const uint64_t first = s->output_offset * octets / entsize;
    for (uint64_t k = 0; k < s->size / entsize && first + k < count; k++) {
      elf_dynamic_sort_record &r = records[first + k];
      decode(output, s->contents + k * entsize, &r.rela);
      r.reloc_class = classify ? uint32_t(bed->reloc_class(link, s, &r.rela)) : 0;
      r.key = mask;
    }
  });
  if (unreadable) return 0;

  // The first sort brings relative entries to the front and puts entries of one symbol next to
  // each other, lowest offset first, which the grouping below depends on.
  std::stable_sort(records.begin(), records.end(), [&](const auto &a, const auto &b) {
    const bool ra = a.reloc_class == RELOC_CLASS_RELATIVE, rb = b.reloc_class == RELOC_CLASS_RELATIVE;
    if (ra != rb) return ra;
    if ((a.rela.r_info & mask) != (b.rela.r_info & mask))
      return (a.rela.r_info & mask) < (b.rela.r_info & mask);
    return a.rela.r_offset < b.rela.r_offset;
  });
  uint64_t relative = 0;
  while (relative < count && records[relative].reloc_class == RELOC_CLASS_RELATIVE) relative++;
  // The others in groups by symbol, a group where its first entry is.
  for (uint64_t i = relative, group = relative; i < count; i++) {
    if ((records[i].rela.r_info & mask) != (records[group].rela.r_info & mask)) group = i;
    records[i].key = records[group].rela.r_offset;
  }
  std::stable_sort(records.begin() + int64_t(relative), records.end(),
                   [](const auto &a, const auto &b) {
                     // The class outranks the group, so a symbol with entries of two classes
                     // appears in two places.
                     if (a.reloc_class != b.reloc_class) return a.reloc_class < b.reloc_class;
                     if (a.key != b.key) return a.key < b.key;
                     return a.rela.r_offset < b.rela.r_offset;
                   });

  // PLT relocations that all came last keep `.rela.plt` at the end.
  if (asection *plt = htab ? htab->srelplt : nullptr; plt && plt->output_section == o) {
    uint64_t k = 0;
    while (k < count && records[count - 1 - k].reloc_class == RELOC_CLASS_PLT) k++;
    qel_link_order *prev = nullptr, *p = o->link_order_head;
    while (p && !(p->kind == LINK_ORDER_INDIRECT && p->u.indirect.section == plt))
      prev = p, p = p->next;
    // The link order moves to the tail only if the trailing PLT records fill the section exactly.
    // The loop below hands out records in link order, so the last section then receives just those
    // records.
    if (k && plt->size == k * entsize && p && p != o->link_order_tail) {
      (prev ? prev->next : o->link_order_head) = p->next;
      p->next = nullptr;
      o->link_order_tail->next = p;
      o->link_order_tail = p;
    }
  }

  uint64_t next = 0;
  // Records go back in sorted order, so an input section may now hold entries that came from
  // another one. Section and link order offsets are recomputed together, because the move above
  // may have shifted them.
  each_copy_order(o, [&](qel_link_order *p) {
    asection *s = p->u.indirect.section;
    s->output_offset = next * entsize / octets;
    p->offset = s->output_offset;
    for (uint64_t k = 0; k < s->size / entsize && next < count; k++, next++)
      encode(output, &records[next].rela, s->contents + k * entsize);
  });
  *sorted = o;
  return relative;
}
