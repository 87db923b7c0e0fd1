// Relocations that end up in the output of a final link: the ones a link
// order asks for, and the final pass over each output relocation section
// that puts in the symbol indices of global symbols and sorts the
// entries by offset.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"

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
  qel_elf_section_reloc_data *data = od->rel.hdr ? &od->rel : &od->rela;
  QEL_ASSERT(data->hdr != nullptr);
  if (!data->hdr) return false;
  elf_link_hash_entry **slot = data->hashes ? data->hashes + data->count : nullptr;
  uint64_t index = 0;
  if (order->kind == LINK_ORDER_SECTION_RELOC) {
    index = r->target.section->target_index;
    QEL_ASSERT(index != 0);
    if (slot) *slot = nullptr;
  } else {
    qel_link_hash_entry *h = qel_link_symbol_lookup_wrapped(
        output, link, r->target.name, false, false, true);
    if (h && (h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK)) {
      asection *s = h->u.def.section;
      index = s->output_section->target_index;
      if (slot) *slot = nullptr;
      addend += s->output_section->vma + s->output_offset;
    } else if (h) {
      auto *e = reinterpret_cast<elf_link_hash_entry *>(h);
      e->symtab_index = -2;
      if (slot) *slot = e;
    } else {
      link->callbacks->on_unattached_reloc(link, r->target.name, nullptr,
                                           nullptr, 0);
    }
  }
  if (howto->partial_inplace && addend != 0) {
    const qel_size_type size = howto->size;
    std::vector<qel_byte> buffer(size ? size : 1, 0);
    qel_reloc_status_type status =
        _qel_relocate_contents(howto, output, addend, buffer.data());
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
  qel_vma offset = order->offset;
  if (!qel_link_relocatable(link)) offset += output_section->vma;
  const elf_class_info *c = elf_class_of(output);
  const unsigned shift = c->address_bits == 64 ? 32 : 8;
  Elf_Internal_Rela rel[3]{};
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

bool elf_link_adjust_relocs(qel *output, asection *section,
                            qel_elf_section_reloc_data *data, bool sort,
                            qel_link_info *link) {
  const elf_class_info *c = elf_class_of(output);
  const elf_backend_data *bed = get_elf_backend_data(output);
  Elf_Internal_Shdr *hdr = data->hdr;
  void (*decode)(qel *, const void *, Elf_Internal_Rela *);
  void (*encode)(qel *, const Elf_Internal_Rela *, void *);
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
    for (unsigned k = 0; k < c->relocs_per_entry; k++)
      rel[k].r_info = (uint64_t(h->symtab_index) << shift) | (rel[k].r_info & mask);
    encode(output, rel, place);
  }
  if (bed->update_relocs) bed->update_relocs(section, data);

  if (sort && data->count) {
    if (entsize > 24) QEL_INTERNAL_ERROR();
    const bool big = output->target->header_byte_order == QEL_ENDIAN_BIG;
    const bool elf64 = c->address_bits == 64;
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
