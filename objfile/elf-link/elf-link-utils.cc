// Small ELF link utilities: the action for relocations against discarded
// sections, the kept twin of a discarded duplicate section, section-type
// matching, the DT_NEEDED list of a shared object and the applier of
// self-describing ("complex") relocations.
#include <cstdlib>
#include <cstring>

#include "objfile/elf-link/elf-duplicates.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {
constexpr uint64_t DYN_TAG_NULL = 0, DYN_TAG_NEEDED = 1;
}  // namespace

// Debugging sections keep a pretended target without a complaint. SFrame, .eh_frame and
// .gcc_except_table answer 0, neither bit, and whatever is left gets both bits.
unsigned int _qel_elf_discarded_reloc_action(asection *section) {
  if (section->flags & SECTION_DEBUG_INFO) return ELF_DISCARDED_PRETEND;
  const elf_section_info *data = elf_section_data(section);
  if (data && data->this_hdr.sh_type == SHT_GNU_SFRAME) return 0;
  const char *name = section->name ? section->name : "";
  // ".eh_frame" itself and ".eh_frame.<anything>", not ".eh_frame_hdr".
  if (strncmp(name, ".eh_frame", 9) == 0 && (name[9] == '\0' || name[9] == '.'))
    return 0;
  if (strcmp(name, ".gcc_except_table") == 0) return 0;
  return ELF_DISCARDED_COMPLAIN | ELF_DISCARDED_PRETEND;
}

asection *_qel_elf_find_kept_twin(asection *section, qel_link_info *link) {
  // The answer is stored back into kept_section, so a later call starts from the twin itself and
  // no longer from a group. A NULL answer leaves the field as it was.
  asection *kept = section->kept_section;
  if (!kept) return nullptr;
  // A kept group stands for its members: the twin is the member that
  // defines the same symbols.
  if (kept->flags & SECTION_IS_GROUP) {
    const elf_section_info *data = elf_section_data(kept);
    asection *first = data ? data->next_in_group : nullptr;
    asection *member = first;
    // A ring that never comes back is walked at most once per section.
    for (uint64_t steps = 0;
         member && !qel_elf_match_section_symbols(member, section, link);
         steps++) {
      const elf_section_info *m = elf_section_data(member);
      member = m ? m->next_in_group : nullptr;
      if (member == first || steps > kept->owner->section_count)
        member = nullptr;
    }
    if (!member) return nullptr;
    kept = member;
  }
  auto size_of = [](const asection *s) {
    return s->rawsize ? s->rawsize : s->size;
  };
  // Duplicates of different size cannot stand in for each other. The size before any rewriting
  // (rawsize) is compared when there is one, because size may have changed since.
  if (size_of(kept) != size_of(section)) return nullptr;
  // A chain of links may not loop back on itself: stop after every
  // section of the owner could have been visited.
  for (uint64_t steps = 0; kept->kept_section && steps < (1u << 20); steps++)
    kept = kept->kept_section;
  section->kept_section = kept;
  return kept;
}

bool qel_elf_sections_same_type(qel *file_a, asection *section_a,
                                qel *file_b, asection *section_b) {
  // Answers true whenever the types cannot be compared, so that false means two ELF sections whose
  // sh_type is known to differ.
  if (!section_a || !section_b || !file_a || !file_b ||
      !qel_is_elf_file(file_a) || !qel_is_elf_file(file_b))
    return true;
  const elf_section_info *a = elf_section_data(section_a);
  const elf_section_info *b = elf_section_data(section_b);
  if (!a || !b) return true;
  return a->this_hdr.sh_type == b->this_hdr.sh_type;
}

// Each entry is put at the head, so the list comes out in reverse order of the DT_NEEDED tags.
// Entries live in the file's arena and are not freed one by one. A file that is not an ELF object,
// or has no .dynamic contents, gives an empty list and true.
bool qel_elf_needed_entries(qel *file, elf_needed_entry **out) {
  *out = nullptr;
  if (!qel_is_elf_file(file) || qel_format_of(file) != FORMAT_OBJECT)
    return true;
  asection *dynamic = qel_section_named(file, ".dynamic");
  if (!dynamic || dynamic->size == 0 ||
      !(dynamic->flags & SECTION_HAS_CONTENTS))
    return true;
  qel_byte *contents = nullptr;
  if (!qel_malloc_and_get_section(file, dynamic, &contents)) {
    free(contents);
    return false;
  }
  const elf_section_info *info = elf_section_data(dynamic);
  elf_file_data *data = elf_tdata(file);
  // The index is checked before it is used to reach the header whose sh_link names the string
  // table.
  if (!info || info->this_idx <= 0 ||
      unsigned(info->this_idx) >= data->num_elf_sections) {
    free(contents);
    return false;
  }
  const unsigned strings = data->elf_sect_ptr[info->this_idx]->sh_link;
  const elf_class_info *cls = elf_class_of(file);
  bool ok = true;
  // A trailing partial entry is ignored: with 16-byte entries and a size of 40, offsets 0 and 16
  // are read and 32 is not, since 48 exceeds 40.
  for (qel_size_type at = 0; at + cls->dyn_bytes <= dynamic->size;
       at += cls->dyn_bytes) {
    Elf_Internal_DynEntry dyn;
    cls->decode_dyn(file, contents + at, &dyn);
    if (dyn.d_tag == DYN_TAG_NULL) break;
    if (dyn.d_tag != DYN_TAG_NEEDED) continue;
    const char *name = qel_elf_lookup_string(file, strings, dyn.d_val);
    auto *entry = static_cast<elf_needed_entry *>(
        qel_arena_alloc(file, sizeof(elf_needed_entry)));
    if (!name || !entry) {
      ok = false;
      break;
    }
    *entry = {*out, file, name};
    *out = entry;
  }
  free(contents);
  return ok;
}

qel_reloc_status_type qel_elf_apply_complex_reloc(qel *input,
                                                  asection *section,
                                                  qel_byte *contents,
                                                  const Elf_Internal_Rela *rel,
                                                  qel_vma value) {
  const elf_complex_reloc_fields f =
      elf_complex_reloc_decode(uint64_t(rel->r_addend));
  const unsigned chunk = f.chunk_size, word_size = f.word_size;
  // The layout comes from the input file: a field description that cannot
  // be applied is a bad relocation, not a reason to end the link.
  if ((chunk != 1 && chunk != 2 && chunk != 4 && chunk != 8) ||
      chunk > word_size || word_size % chunk != 0 ||
      (chunk == 8 && word_size != 8) || word_size > 8)
    return RELOC_STATUS_NOT_SUPPORTED;
  const uint64_t octet = rel->r_offset * qel_octets_per_byte_of(input, section);
  const qel_size_type limit = section->rawsize > section->size
                                  ? section->rawsize
                                  : section->size;
  // The offset is compared first because limit - octet is unsigned and would wrap for an offset
  // past the end.
  if (octet > limit || word_size > limit - octet)
    return RELOC_STATUS_OUT_OF_RANGE;
  const bool big = input->target->data_byte_order == QEL_ENDIAN_BIG;
  const int bits = int(8 * chunk);
  qel_byte *field = contents + octet;
  const unsigned chunks = word_size / chunk;

  uint64_t word = 0;
  // The first chunk is the most significant one, whatever the byte order within a chunk. With two
  // little-endian 2-byte chunks, bytes 34 12 78 56 give 0x1234, then 0x12345678. An 8-byte chunk
  // is taken whole, as shifting a 64-bit word by 64 is undefined.
  for (unsigned i = 0; i < chunks; i++) {
    uint64_t part = qel_get_bits(field + i * chunk, bits, big);
    word = chunk == 8 ? part : (word << bits) | part;
  }

  // An overflow is only noted here: the field is still written below, with the value cut to its
  // length, and the status is returned afterwards.
  qel_reloc_status_type status =
      f.truncate ? RELOC_STATUS_OK
                 : qel_check_overflow(f.is_signed ? OVERFLOW_SIGNED
                                                  : OVERFLOW_UNSIGNED,
                                      f.length, 0, 8 * word_size, value);
  if (word_size == 0) return status;

  // With lsb0 the start is the field's top bit counted from the least significant end: start 15,
  // length 8 gives shift 8. Otherwise it counts from the most significant end: a 4-byte word,
  // start 4, length 8 gives 32 - 4 - 8 = 20. Masking with 63 keeps the shift count defined.
  const unsigned shift =
      (f.lsb0 ? f.start + 1 - f.length : 8 * word_size - f.start - f.length) &
      63;
  const uint64_t mask = f.length == 0 ? ~uint64_t(0) : qel_reloc_ones(f.length);
  word = (word & ~(mask << shift)) | ((value & mask) << shift);
  // Chunks go back in reverse, the last one taking the low bits, which mirrors the reading loop.
  for (unsigned i = chunks; i-- > 0;) {
    qel_put_bits(word, field + i * chunk, bits, big);
    word = chunk == 8 ? 0 : word >> bits;
  }
  return status;
}
