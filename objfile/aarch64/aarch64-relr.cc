// Packed relative relocations of AArch64 links (.relr.dyn): the places
// that take the load address and nothing else are recorded instead of
// getting RELATIVE entries, sized while the output is laid out (the size
// may only grow after a few passes, so that layout settles) and written as
// address words followed by bitmap words.  Both instances.
#include <cstdlib>
#include <cstring>

#include "objfile/aarch64/aarch64-dyn-relocs.h"
#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-reloc-check.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// After this many size changes the section may no longer shrink.
constexpr uint64_t RELR_SHRINK_PASSES = 6;

// Word size and pointer relocation number differ between the two instances, so they are looked up
// from the output file instead of being fixed here.
const elf_aarch64_link_params &link_params(qel *output) {
  return elf_aarch64_link_params_of(aarch64_params_of(output));
}

}  // namespace

// Orders by comparison, not by subtraction: a 64-bit difference cut down to int can lose its sign
// or become 0, as 0x100000000 minus 0 would.
int elf64_aarch64_compare_relr(const void *a, const void *b) {
  const uint64_t x = *static_cast<const uint64_t *>(a);
  const uint64_t y = *static_cast<const uint64_t *>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Moves one place from the ordinary relocations to the packed ones. The space reserved for its
// RELATIVE entry is taken back from sreloc, so a place may be recorded only once and only if that
// entry was counted before. False means out of memory.
bool elf64_aarch64_record_relr(elf_aarch64_link_table *htab, asection *section,
                               uint64_t offset, asection *sreloc) {
  const elf_aarch64_params &p = aarch64_params_of(htab->output);
  QEL_ASSERT(sreloc && sreloc->size >= p.rela_bytes);
  if (sreloc && sreloc->size >= p.rela_bytes) sreloc->size -= p.rela_bytes;
  // Bit 0 of a packed word tells a bitmap from an address, so an odd place could not be written as
  // an address word.
  QEL_ASSERT((offset & 1) == 0 && section->alignment_power != 0);
  auto &r = htab->relr;
  if (r.count == r.capacity) {
    // Capacity starts at 4096 places and doubles when full, so 4097 places lead to room for 8192.
    const uint64_t capacity = r.capacity ? 2 * r.capacity : 4096;
    void *grown = qel_heap_resize(r.places, capacity * sizeof *r.places);
    if (!grown) return false;
    r.places = static_cast<decltype(r.places)>(grown);
    r.capacity = capacity;
  }
  r.places[r.count++] = {section, offset};
  return true;
}

// Callback of the symbol walk: records the GOT slot of a global symbol when the slot needs the
// load address alone. True also means "not this one, go on"; false stops the walk when recording
// fails.
bool elf64_aarch64_record_got_relr(qel_link_hash_entry *entry, void *data) {
  auto *link = static_cast<qel_link_info *>(data);
  // An indirect entry only forwards to another symbol, which the walk meets by itself; following
  // it here would record the same slot twice.
  if (entry->kind == LINK_HASH_INDIRECT) return true;
  auto *h = elf_link_follow(reinterpret_cast<elf_link_hash_entry *>(entry));
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (h->type() == STT_GNU_IFUNC && h->has(ELF_LINK_DEF_IN_OBJECT)) return true;
  // An offset of 0 or below counts as having no slot, and slots of other kinds, or of mixed kinds,
  // hold more than a plain address.
  if (h->got.offset <= 0 || aarch64_link_entry(h)->got_kinds != AARCH64_GOT_NORMAL)
    return true;
  if (h->root.kind == LINK_HASH_UNDEFWEAK &&
      (h->visibility() != STV_DEFAULT || link->undefined_weak_rule == 0))
    return true;
  // In a fixed-position link the address is already final, and a symbol that may be bound
  // elsewhere needs a relocation naming it.
  if (!qel_link_pic(link) || !_qel_elf_symbol_binds_locally(h, link, false)) return true;
  // An absolute value must not move with the load address.
  if (elf_entry_defined(h) && qel_is_abs_section(h->root.u.def.section)) return true;
  return elf64_aarch64_record_relr(htab, htab->root.sgot, uint64_t(h->got.offset),
                                   htab->root.srelgot);
}

// Collects the places in three steps: GOT slots of global symbols, GOT slots of local symbols,
// then pointer-sized absolute relocations in allocated input sections. It must finish before
// elf64_aarch64_layout_relr first runs, because the address array there is sized once from the
// count.
bool aarch64_record_input_relr(qel *output, qel_link_info *link) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!qel_link_pic(link)) return true;
  if (!aarch64_walk_link_symbols(link, elf64_aarch64_record_got_relr)) return false;
  for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next)) {
    if (!qel_is_aarch64_elf(in) || !elf_aarch64_tdata(in)->locals) continue;
    elf_aarch64_local_got *got = elf_aarch64_tdata(in)->locals;
    for (uint64_t i = 0; i < elf_tdata(in)->symtab_hdr.sh_info; i++)
      if (got[i].refcount > 0 && got[i].got_kinds == AARCH64_GOT_NORMAL &&
          !elf64_aarch64_record_relr(htab, htab->root.sgot, got[i].got_offset,
                                     htab->root.srelgot))
        return false;
  }
  const elf_aarch64_params &p = aarch64_params_of(output);
  const uint32_t abs = elf_aarch64_link_params_of(p).pointer_abs_reloc;
  for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next)) {
    if (!qel_is_aarch64_elf(in)) continue;
    elf_file_data *t = elf_tdata(in);
    const uint64_t locals = t->symtab_hdr.sh_info;
    auto **hashes = static_cast<elf_link_hash_entry **>(t->sym_hashes);
    for (asection *s = in->sections_first; s; s = s->next) {
      if (!(s->flags & SECTION_ALLOCATED) || !(s->flags & SECTION_HAS_RELOCS) ||
          s->reloc_count == 0 || (s->flags & SECTION_DEBUG_INFO) ||
          s->alignment_power == 0 || elf_discarded_section(s) || !s->output_section)
        continue;
      // Without a dynamic relocation section no space was reserved for this input section, so
      // there is nothing to convert.
      asection *sreloc = elf_section_data(s)->sreloc;
      if (!sreloc) continue;
      Elf_Internal_Rela *relocs = _qel_elf_load_section_relocs(
          in, link, s, nullptr, nullptr, (link->flags & LINK_KEEP_INPUTS_IN_MEMORY) != 0);
      QEL_ASSERT(relocs != nullptr);
      if (!relocs) continue;
      for (uint64_t i = 0; i < s->reloc_count; i++) {
        const Elf_Internal_Rela &rel = relocs[i];
        const uint64_t type = elf_aarch64_r_type(p, rel.r_info);
        // These two types are passed over before the type check, so they are never reported as
        // unknown.
        if (type == 0 || type == 256) continue;
        // The relocation scan refused these already; a section it did not
        // see gets the same report.
        if (!aarch64_howto_of_type(in, type)) {
          aarch64_check_reloc(in, link, s, rel, type, nullptr, aarch64_symbol_kind::none,
                              nullptr);
          continue;
        }
        // Only a pointer-sized absolute relocation can be packed; one at an odd offset keeps its
        // ordinary entry.
        if (type != abs || (rel.r_offset & 1)) continue;
        const uint64_t index = elf_aarch64_r_sym(p, rel.r_info);
        elf_link_hash_entry *h = nullptr;
        unsigned local_type = 0;
        if (index < locals) {
          Elf_Internal_Sym *sym = qel_elf_cached_local_symbol(
              reinterpret_cast<local_symbol_cache *>(&htab->root.local_symbol_cache), in,
              index);
          if (!sym || sym->st_shndx == SHN_UNDEF) continue;
          asection *target = qel_elf_section_at_index(in, sym->st_shndx);
          // Reserved indices, such as that of absolute symbols, name no real section, so the
          // discarded-section test is made only below SHN_LORESERVE.
          if (sym->st_shndx < SHN_LORESERVE && (!target || elf_discarded_section(target)))
            continue;
          local_type = sym->st_info & 0xf;
        } else {
          // The hash array starts at the first global symbol, so the count of locals is
          // subtracted: with 10 locals, symbol 12 is hashes[2].
          h = hashes ? elf_link_follow(hashes[index - locals]) : nullptr;
          if (!h) continue;
        }
        if (!aarch64_relr_place(link, s, rel.r_offset, h, local_type)) continue;
        if (!elf64_aarch64_record_relr(htab, s, rel.r_offset, sreloc)) {
          // The relocations may be the copy cached in the section data; only a private copy is
          // freed here.
          if (elf_section_data(s)->relocs != relocs) free(relocs);
          return false;
        }
      }
      if (elf_section_data(s)->relocs != relocs) free(relocs);
    }
  }
  return true;
}

// Encodes the addresses and returns the size in bytes; with a null emit it only measures, so
// sizing and writing cannot disagree. Addresses must be ascending, and distinct, since one
// repeated right after its address word would get a second address word. With 8-byte words,
// 0x1000, 0x1008 and 0x1018 give the word 0x1000 and the bitmap 0xb, 16 bytes in all.
uint64_t aarch64_relr_encode(const elf_aarch64_link_params &lp, const uint64_t *addr,
                             uint64_t count, void (*emit)(void *, uint64_t), void *data) {
  const uint64_t word = lp.relr_word_bytes;
  const uint64_t window = elf_aarch64_relr_window_bytes(lp);
  uint64_t bytes = 0;
  for (uint64_t i = 0; i < count;) {
    if (emit) emit(data, addr[i]);
    bytes += word;
    // Bitmaps cover the words after the address word, which itself relocates the first place.
    uint64_t start = addr[i++] + word;
    for (;;) {
      uint64_t bits = 0;
      // The subtraction is unsigned, so an address below start wraps to a huge value and fails the
      // window test. That, or a place off the word grid, ends the bitmap and later gets an address
      // word of its own.
      while (i < count && addr[i] - start < window && (addr[i] - start) % word == 0) {
        bits |= uint64_t(1) << ((addr[i] - start) / word);
        i++;
      }
      // An empty window ends the run: a fresh address word costs no more than an empty bitmap and
      // reaches any distance.
      if (!bits) break;
      if (emit) emit(data, (bits << 1) | 1);
      bytes += word;
      start += window;
    }
  }
  return bytes;
}

// Called once per layout pass. Sections may have moved since the last one, so all addresses are
// computed and sorted anew; *again tells the caller that the size changed and layout must be
// repeated.
bool elf64_aarch64_layout_relr(qel *output, qel_link_info *link, bool *again) {
  *again = false;
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!htab) return false;
  auto &r = htab->relr;
  if (r.count) {
    if (!r.addresses) {
      r.addresses = static_cast<uint64_t *>(qel_heap_alloc(r.count * sizeof(uint64_t)));
      if (!r.addresses) return false;
    }
    for (uint64_t i = 0; i < r.count; i++) {
      asection *s = r.places[i].section;
      if (!s->output_section) {
        _qel_report_error(
            "%pB: section `%pA' has packed relative relocations but is not in the output",
            s->owner, s);
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
      r.addresses[i] = s->output_section->vma + s->output_offset +
                       _qel_elf_map_output_offset(output, link, s, r.places[i].offset);
    }
    // The encoder relies on ascending order, while places were recorded GOT first and then file by
    // file.
    qsort(r.addresses, r.count, sizeof(uint64_t), elf64_aarch64_compare_relr);
  }
  asection *srelr = htab->root.srelrdyn;
  QEL_ASSERT(srelr != nullptr || r.count == 0);
  if (!srelr) return true;
  const uint64_t old_size = srelr->size;
  const uint64_t new_size =
      aarch64_relr_encode(link_params(output), r.addresses, r.count, nullptr, nullptr);
  if (new_size != old_size) {
    // The first six size changes may go either way; after them only growth is accepted.
    if (r.passes >= RELR_SHRINK_PASSES && new_size < old_size) {
      // Shrinking again could move sections back and forth for ever: the
      // larger size stays and is padded.
    } else {
      srelr->size = new_size;
      *again = true;
    }
    r.passes++;
  }
  return true;
}

// Writes the section from the addresses left by the last layout pass, so it must run once layout
// has settled.
bool elf64_aarch64_emit_relr(qel_link_info *link) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!htab) return false;
  asection *srelr = htab->root.srelrdyn;
  if (!srelr || srelr->size == 0) return true;
  qel *output = link->output_file;
  const elf_aarch64_link_params &lp = link_params(output);
  srelr->contents = static_cast<qel_byte *>(qel_arena_alloc(htab->root.dynamic_object, srelr->size));
  if (!srelr->contents) return false;
  srelr->contents_in_arena = 1;
  struct sink {
    qel *output;
    qel_byte *at, *end;
    unsigned word;
  } k{output, srelr->contents, srelr->contents + srelr->size, lp.relr_word_bytes};
  auto put = [](void *d, uint64_t w) {
    auto *k = static_cast<sink *>(d);
    // A word that would cross the end of the section is dropped, which keeps writes inside the
    // buffer.
    if (k->at + k->word > k->end) return;
    if (k->word == 8)
      k->output->target->data_put64(w, k->at);
    else
      k->output->target->data_put32(w, k->at);
    k->at += k->word;
  };
  aarch64_relr_encode(lp, htab->relr.addresses, htab->relr.count, put, &k);
  free(htab->relr.addresses);
  htab->relr.addresses = nullptr;
  // What the refused shrinking left over: empty bitmaps.
  while (k.at + k.word <= k.end) put(&k, 1);
  return true;
}
