// Reading an input section's REL and RELA entries for the link passes
// (with symbol-index checks and the link's cache budget), appending runs
// of relocations to output relocation sections, the per-input scan driver
// behind check_link_relocs, and the relocation-format compatibility tests.
#include "objfile/elf-link/elf-link-relocs.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// A header whose entries would lie past the end of the file: reading it
// would only make huge buffers.
bool header_past_file(qel *input, const Elf_Internal_Shdr *hdr) {
  // Size 0 means that the size is unknown, so nothing is rejected. The offset is compared first so
  // that the subtraction cannot wrap: in a 100-byte file, offset 90 with size 20 fails because 20
  // > 10.
  ufile_ptr file_size = qel_file_byte_size(input);
  return file_size != 0 && (hdr->sh_offset > file_size ||
                            hdr->sh_size > file_size - hdr->sh_offset);
}

uint64_t symbol_index_of(const elf_class_info *cls, uint64_t info) {
  return cls->address_bits == 64 ? info >> 32 : info >> 8;
}

// Decodes one header's entries into `out` (room for `room` records).
// Answers the number of records written, or -1 on failure.
int64_t read_header_relocs(qel *input, asection *section,
                           const Elf_Internal_Shdr *hdr, void *external,
                           Elf_Internal_Rela *out, uint64_t room,
                           const qel_byte *image, uint64_t image_size) {
  const elf_class_info *cls = elf_class_of(input);
  void (*decode)(qel *, const void *, Elf_Internal_Rela *);
  // The entry size alone selects the decoder. Any other size is refused, which also guarantees
  // that the loop below advances by a full record.
  if (hdr->sh_entsize == cls->rel_bytes)
    decode = cls->decode_rel;
  else if (hdr->sh_entsize == cls->rela_bytes)
    decode = cls->decode_rela;
  else {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return -1;
  }
  qel_byte *buffer = static_cast<qel_byte *>(external);
  qel_byte *to_free = nullptr;
  // When the image covers the whole range the entries are decoded from it without a copy; the
  // const_cast only fits the shared variable, as the decoders take const data. Otherwise the file
  // is read into the caller's buffer or a temporary one, which to_free tracks.
  if (image && hdr->sh_offset <= image_size &&
      hdr->sh_size <= image_size - hdr->sh_offset) {
    buffer = const_cast<qel_byte *>(image) + hdr->sh_offset;
  } else if (qel_seek_to(input, file_ptr(hdr->sh_offset), SEEK_SET) != 0 ||
             !_qel_read_temp_buffer(&buffer, qel_size_type(hdr->sh_size), &to_free,
                                    input)) {
    free(to_free);
    return -1;
  }
  const Elf_Internal_Shdr &symtab = elf_tdata(input)->symtab_hdr;
  const uint64_t symbol_count =
      symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize : 0;
  const unsigned per_entry = cls->relocs_per_entry ? cls->relocs_per_entry : 1;
  uint64_t written = 0;
  // A partial entry at the end is ignored: size 50 with 24-byte entries gives the entries at 0 and
  // 24.
  for (uint64_t at = 0; at + hdr->sh_entsize <= hdr->sh_size;
       at += hdr->sh_entsize) {
    if (written + per_entry > room) break;  // the array holds reloc_count
    Elf_Internal_Rela *r = out + written;
    decode(input, buffer + at, r);
    uint64_t index = symbol_index_of(cls, r->r_info);
    // A file without a symbol table may use index 0 only. This check lets later passes index
    // symbol arrays with values below symbol_count; one bad entry fails the whole section.
    if (symbol_count != 0 ? index >= symbol_count : index != 0) {
      if (symbol_count != 0)
        _qel_report_error(
            "%pB: bad reloc symbol index (%#lx >= %#lx) for offset %#lx in "
            "section `%pA'",
            input, (unsigned long)index, (unsigned long)symbol_count,
            (unsigned long)r->r_offset, section);
      else
        _qel_report_error(
            "%pB: non-zero symbol index (%#lx) for offset %#lx in section "
            "`%pA' when the object file has no symbol table",
            input, (unsigned long)index, (unsigned long)r->r_offset, section);
      qel_set_error(QEL_E_BAD_VALUE);
      free(to_free);
      return -1;
    }
    written += per_entry;
  }
  free(to_free);
  return int64_t(written);
}

}  // namespace

Elf_Internal_Rela *_qel_elf_load_section_relocs(qel *input,
                                                qel_link_info *link,
                                                asection *section,
                                                void *external,
                                                Elf_Internal_Rela *internal,
                                                bool keep) {
  return _qel_elf_load_section_relocs_from(input, link, section, external,
                                           internal, keep, nullptr, 0);
}

// Answers the section's decoded relocations from its cache or from the file. NULL stands both for
// no relocations and for failure, so callers have to look at reloc_count to tell them apart.
Elf_Internal_Rela *_qel_elf_load_section_relocs_from(
    qel *input, qel_link_info *link, asection *section, void *external,
    Elf_Internal_Rela *internal, bool keep, const qel_byte *image,
    uint64_t image_size) {
  elf_section_info *data = elf_section_data(section);
  if (!data) return nullptr;
  if (data->relocs) return data->relocs;
  if (section->reloc_count == 0) return nullptr;
  // reloc_count already counts relocs-per-entry records per file entry.
  const uint64_t count = section->reloc_count;
  // Both headers are checked before anything is allocated, so a damaged size cannot cause a large
  // allocation first.
  for (const Elf_Internal_Shdr *hdr : {data->rel.hdr, data->rela.hdr})
    if (hdr && header_past_file(input, hdr)) {
      qel_set_error(QEL_E_TRUNCATED);
      return nullptr;
    }
  Elf_Internal_Rela *array = internal;
  Elf_Internal_Rela *allocated = nullptr;
  // A caller's array is used when given. Otherwise one is allocated, which belongs to the section
  // if `keep` is set and to the caller if not; kept bytes are charged to the link's cache budget.
  if (!array) {
    const uint64_t bytes = count * sizeof(Elf_Internal_Rela);
    if (keep && link) link->cache_bytes_used += bytes;
    array = allocated = static_cast<Elf_Internal_Rela *>(
        qel_heap_alloc_zeroed(qel_size_type(bytes)));
    if (!array) return nullptr;
  }
  uint64_t filled = 0;
  for (const Elf_Internal_Shdr *hdr : {data->rel.hdr, data->rela.hdr}) {
    if (!hdr) continue;
    int64_t got =
        read_header_relocs(input, section, hdr, external, array + filled,
                           count - filled, image, image_size);
    if (got < 0) {
      // Frees just what was allocated here; an array passed in stays with the caller.
      free(allocated);
      return nullptr;
    }
    // RELA records start after every REL record the header holds.
    filled += uint64_t(got);
  }
  // From now on later loads return this array, so a caller that passes its own array together with
  // `keep` must let it live as long as the section data.
  if (keep) data->relocs = array;
  return array;
}

Elf_Internal_Rela *_qel_elf_read_section_relocs(qel *input, asection *section,
                                                void *external,
                                                Elf_Internal_Rela *internal,
                                                bool keep) {
  // With no link given, an array that is kept is not charged to a cache budget.
  return _qel_elf_load_section_relocs(input, nullptr, section, external,
                                      internal, keep);
}

bool _qel_elf_keep_relocs_cached(qel_link_info *link) {
  if (!(link->flags & LINK_KEEP_INPUTS_IN_MEMORY)) return false;
  // A limit of -1 means unlimited.
  if (link->cache_bytes_limit == -1) return true;
  uint64_t total = link->cache_bytes_used;
  const uint64_t limit = uint64_t(link->cache_bytes_limit);
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
    total += f->arena_bytes;
    // Once the budget is reached the flag is cleared for the whole link, so later calls answer
    // false at once. With limit 100, 40 bytes used and two files of 30, the total goes 70, then
    // 100, and caching stops.
    if (total >= limit) {
      link->flags &= ~LINK_KEEP_INPUTS_IN_MEMORY;
      return false;
    }
  }
  return true;
}

bool _qel_elf_append_output_relocs(qel *output, asection *input_section,
                                   Elf_Internal_Shdr *input_header,
                                   const Elf_Internal_Rela *relocs,
                                   elf_link_hash_entry **entries) {
  elf_section_info *out = elf_section_data(input_section->output_section);
  const elf_class_info *cls = elf_class_of(output);
  qel_elf_section_reloc_data *run = nullptr;
  // The output run is chosen by entry size, REL before RELA, since input and output entries must
  // have the same layout. A size matching neither is an error.
  if (out->rel.hdr && out->rel.hdr->sh_entsize == input_header->sh_entsize)
    run = &out->rel;
  else if (out->rela.hdr &&
           out->rela.hdr->sh_entsize == input_header->sh_entsize)
    run = &out->rela;
  else {
    _qel_report_error("%pB: relocation size mismatch in %pB section %pA",
                      output, input_section->owner, input_section);
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  void (*encode)(qel *, const Elf_Internal_Rela *, void *) =
      run->hdr->sh_entsize == cls->rel_bytes ? cls->encode_rel
                                             : cls->encode_rela;
  const uint64_t entsize = run->hdr->sh_entsize;
  const uint64_t n = input_header->sh_entsize
                         ? input_header->sh_size / input_header->sh_entsize
                         : 0;
  const unsigned per_entry = cls->relocs_per_entry ? cls->relocs_per_entry : 1;
  // Writing past the room sized for the output section would corrupt the
  // heap: refuse instead.
  if (!run->hdr->contents ||
      (uint64_t(run->count) + n) * entsize > run->hdr->sh_size) {
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  qel_byte *place = run->hdr->contents + uint64_t(run->count) * entsize;
  for (uint64_t i = 0; i < n; i++, place += entsize) {
    encode(output, relocs + i * per_entry, place);
    // One slot of `entries` belongs to one file entry, not to one record. NULL slots are
    // relocations without a global symbol, such as those against locals.
    if (entries && entries[i]) entries[i]->flags |= ELF_LINK_HAS_RELOC;
  }
  // Moves the append position for the next input section; keep_relocations also uses this count to
  // find its slots in the hash array.
  run->count += uint32_t(n);
  return true;
}

bool _qel_elf_relocs_compatible(const qel_target_vector *input,
                                const qel_target_vector *output) {
  if (input == output) return true;
  if (input->flavour != FLAVOUR_ELF || output->flavour != FLAVOUR_ELF)
    return false;
  const elf_backend_data *a = elf_backend_of(input);
  const elf_backend_data *b = elf_backend_of(output);
  // Two ELF targets match when they share the architecture id and the same compatibility function;
  // the function is compared by address, not called.
  return a && b && a->arch_id == b->arch_id &&
         a->reloc_targets_compatible == b->reloc_targets_compatible;
}

bool _qel_elf_report_as_needed(qel *input, qel_link_info *link, int action) {
  // Nobody listening counts as success. Otherwise the callback decides, and the action travels in
  // the argument of type qel_vma.
  if (!link->callbacks || !link->callbacks->on_notice) return true;
  return link->callbacks->on_notice(link, nullptr, nullptr, input, nullptr,
                                    qel_vma(action), 0);
}

// Runs `action` over the relocations of each allocated section that takes part in the link. The
// early true answers mean that there is nothing to scan, while false comes from a failed load or
// from the action itself.
bool _qel_elf_scan_input_relocs(qel *input, qel_link_info *link,
                                elf_reloc_scan_action action) {
  if (input->flags & FILE_DYNAMIC_OBJECT) return true;
  elf_linker_hash_table *table = elf_link_table_of(link);
  if (!table || input->target->flavour != FLAVOUR_ELF) return true;
  const elf_backend_data *bed = get_elf_backend_data(input);
  // The link's hash table belongs to one back end; inputs of another are skipped, not rejected.
  if (bed->backend_id != table->target_id) return true;
  bool (*compatible)(const qel_target_vector *, const qel_target_vector *) =
      bed->reloc_targets_compatible ? bed->reloc_targets_compatible
                                    : _qel_elf_same_reloc_format;
  if (!compatible(input->target, link->output_file->target)) return true;
  const unsigned strip = qel_link_strip(link);
  for (asection *s = input->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_ALLOCATED) || !(s->flags & SECTION_HAS_RELOCS) ||
        (s->flags & SECTION_EXCLUDED) || s->reloc_count == 0)
      continue;
    // strip 1 debugging, 3 all
    if ((s->flags & SECTION_DEBUG_INFO) && (strip == 1 || strip == 3))
      continue;
    // Sections assigned to the absolute section have no place in the output, so their relocations
    // are not scanned.
    if (s->output_section == QEL_ABS_SECTION) continue;
    Elf_Internal_Rela *relocs = _qel_elf_load_section_relocs(
        input, link, s, nullptr, nullptr, _qel_elf_keep_relocs_cached(link));
    // Sections with a reloc_count of 0 were skipped above, so NULL can only be a failure here.
    if (!relocs) return false;
    bool ok = action(input, link, s, relocs);
    // If the section data does not hold this array it was not cached, and this function still owns
    // it. It is freed before the result is tested so that a failing action does not leak it.
    if (elf_section_data(s)->relocs != relocs) free(relocs);
    if (!ok) return false;
  }
  return true;
}

bool _qel_elf_scan_all_relocs(qel *input, qel_link_info *link) {
  const elf_backend_data *bed = get_elf_backend_data(input);
  if (!bed->check_relocs) return true;
  return _qel_elf_scan_input_relocs(input, link, bed->check_relocs);
}

// Neutralises a relocation against a discarded section. True means that the entry was removed and
// the next one now sits at `index`, so a caller walking the array must look at the same index
// again; false means that it remains as an empty entry.
bool _qel_elf_cancel_discarded_reloc(qel *input, asection *section, qel_byte *contents,
                                     const reloc_howto_type *howto, Elf_Internal_Rela *relocs,
                                     uint32_t index, bool relocatable) {
  Elf_Internal_Rela *rel = relocs + index;
  _qel_zero_reloc_field(howto, input, section, contents, rel->r_offset);
  const bool debugging = (section->flags & SECTION_DEBUG_INFO) != 0;
  const bool sframe = elf_section_data(section)->this_hdr.sh_type == SHT_GNU_SFRAME;
  // Removal is limited to debugging and SFrame sections in relocatable output. Elsewhere the entry
  // becomes one without symbol, type or addend, and the counts stay as they are.
  if (!relocatable || !(debugging || sframe)) {
    rel->r_info = 0;
    rel->r_addend = 0;
    return false;
  }
  elf_section_info *sd = elf_section_data(section);
  Elf_Internal_Shdr *hdr = sd->rela.hdr ? sd->rela.hdr : sd->rel.hdr;
  // Closes the gap: with reloc_count 5 and index 2, the two records after it move down by one. The
  // ranges overlap, so memmove is required.
  memmove(rel, rel + 1, size_t(section->reloc_count - index - 1) * sizeof *rel);
  // The input header, the output header and reloc_count shrink together, because keep_relocations
  // derives its entry count from the header size and the output section was sized with this entry
  // included.
  if (hdr) hdr->sh_size -= hdr->sh_entsize;
  elf_section_info *od = elf_section_data(section->output_section);
  if (Elf_Internal_Shdr *ohdr = od->rela.hdr ? od->rela.hdr : od->rel.hdr)
    ohdr->sh_size -= ohdr->sh_entsize;
  section->reloc_count--;
  return true;
}

elf_link_hash_entry *_qel_elf_reloc_global_entry(qel *input, qel_link_info *link,
                                                 uint64_t index, uint64_t local_count,
                                                 bool debugging) {
  auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(input)->sym_hashes);
  // Requires an index of at least local_count, since the array starts at the first global: index 7
  // with 5 locals reads slot 2.
  elf_link_hash_entry *h = hashes ? hashes[index - local_count] : nullptr;
  if (h && debugging)
    h = reinterpret_cast<elf_link_hash_entry *>(qel_link_symbol_unwrap(link, input, &h->root));
  h = elf_link_follow(h);
  // Reports the bad index and answers NULL, so callers must test the result before using it.
  if (!h) {
    _qel_report_error("%pB: bad symbol index: %d", input, int(index));
    qel_set_error(QEL_E_BAD_VALUE);
  }
  return h;
}
