// SFrame merging: parsing inputs through the decoder, marking functions of
// discarded code, appending kept functions to the link's encoder, output
// offsets of start-address relocations, and writing the output section.
#include "objfile/elf-link/elf-sframe.h"

#include <memory>

#include "objfile/elf-link/elf-eh-frame.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-output-offset.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// Merges the SFrame stack-trace sections of a link's inputs into one output section. Parsing hangs
// a state on each input section, with a decoder and a record per function that ties it to its
// start-address relocation. Functions of dropped code are marked in those records, and merging
// appends the others to one encoder shared by the whole link. An input's offsets can be translated
// only between its parsing and its own merge, which releases the decoder. Writing serialises the
// encoder and releases it.
void assertion(int line) { _qel_assertion_failed(__FILE_NAME__, line); }

// Builds the value from the top byte down: that byte is p[0] in big-endian data and p[7] in
// little-endian data. The caller must make sure that 8 bytes can be read.
int64_t read64(const uint8_t *p, bool big) {
  uint64_t v = 0;
  for (unsigned i = 0; i < 8; ++i) v |= uint64_t(p[big ? i : 7 - i]) << (8 * (7 - i));
  return int64_t(v);
}

// `link_info` is untyped, so its kind is checked before the cast. A null section or one with other
// data gives null.
sframe_section_state *state_of(const asection *s) {
  return s && s->link_info_kind == LINK_INFO_SFRAME
             ? static_cast<sframe_section_state *>(s->link_info)
             : nullptr;
}

bool linker_made_without_relocs(const asection *s) {
  return (s->flags & SECTION_LINKER_MADE) && s->reloc_count == 0;
}

}  // namespace

// On success the state owns the decoder and has one record per function. On failure the decoder is
// released and the state is left as it was; `bad_version` is non-zero only if the format version
// was the reason.
bool sframe_state_parse(sframe_section_state &st, std::span<const uint8_t> contents,
                        std::span<const Elf_Internal_Rela> relocs, bool linker_made,
                        unsigned &bad_version) {
  bad_version = 0;
  int err = 0;
  sframe_decoder_ctx *d = sframe_decode(contents.data(), contents.size(), &err);
  if (!d) return false;
  if (sframe_decoder_format_version(d) != SFRAME_VERSION_3) {
    bad_version = sframe_decoder_format_version(d);
    sframe_decoder_release(&d);
    return false;
  }
  // Every frame row must decode and lie inside its function, and each
  // function's stored block must hold its rows: the encoder stops the
  // program on rows it cannot take.
  for (uint32_t i = 0; i < sframe_decoder_fde_count(d); ++i) {
    uint32_t fres = 0;
    const uint8_t *block = nullptr;
    size_t length = 0;
    uint32_t block_fres = 0;
    bool ok = sframe_decoder_read_fde_v3(d, i, &fres, nullptr, nullptr, nullptr, nullptr,
                                         nullptr) == 0 &&
              sframe_decoder_fre_block(d, i, &block, &length, &block_fres) == 0 &&
              block_fres == fres;
    for (uint32_t j = 0; ok && j < fres; ++j) {
      sframe_frame_row_entry fre{};
      ok = sframe_decoder_get_fre(d, i, j, &fre) == 0;
    }
    if (!ok) {
      sframe_decoder_release(&d);
      return false;
    }
  }
  st.decoder = d;
  st.state = 1;
  st.function_count = sframe_decoder_fde_count(d);
  st.records.assign(st.function_count, {});
  // Such a section has no relocations to pair up, so its records keep offset 0. The merge finds
  // these functions' start fields by position instead.
  if (linker_made && relocs.empty()) return true;
  // The first relocation of non-zero info after the previous function's
  // belongs to the next function.
  size_t r = 0;
  // Relocations are paired with functions in order. For two functions and r_info values 5, 0 and
  // 9, function 0 gets relocation 0 and function 1 gets relocation 2. If the relocations run out,
  // the remaining records stay zero.
  for (uint32_t i = 0; i < st.function_count; ++i) {
    while (r < relocs.size() && relocs[r].r_info == 0) ++r;
    if (r >= relocs.size()) {
      assertion(138);
      break;
    }
    st.records[i].reloc_offset = uint32_t(relocs[r].r_offset);
    st.records[i].reloc_index = uint32_t(r);
    ++r;
  }
  for (; r < relocs.size(); ++r)
    if (relocs[r].r_info) assertion(153);
  return true;
}

// Asks `deleted` about each function still kept and returns whether this call marked a new one, so
// a repeated call with the same answers returns false.
bool sframe_state_mark_deleted(sframe_section_state &st, bool linker_made_no_relocs,
                               const std::function<bool(uint32_t, uint64_t)> &deleted) {
  if (linker_made_no_relocs) return false;
  bool changed = false;
  for (sframe_function_link_record &rec : st.records) {
    if (rec.reloc_offset == 0) assertion(__LINE__);
    if (!rec.deleted && deleted(rec.reloc_index, rec.reloc_offset)) {
      rec.deleted = 1;
      changed = true;
    }
  }
  return changed;
}

// Appends the kept functions of one input to the encoder, creating it when there is none. The
// result `nothing` stands for a state that is not parsed or already merged, or for a would-be
// first input whose ABI is 0. On success the state becomes 2, so a second call adds nothing.
sframe_merge_status sframe_state_merge(sframe_encoder_ctx *&enc, sframe_section_state &st,
                                       std::span<const uint8_t> contents,
                                       uint64_t section_output_offset, bool relocatable,
                                       bool linker_made, bool big) {
  sframe_decoder_ctx *d = st.decoder;
  if (!d || st.state != 1) return sframe_merge_status::nothing;
  const uint8_t in_flags = sframe_decoder_header_flags(d);
  if (!enc) {
    if (sframe_decoder_abi_id(d) == 0) return sframe_merge_status::nothing;
    int err = 0;
    // The first input fixes the ABI and the fixed offsets for the whole output. The sorted flag is
    // dropped, because functions are appended in input order.
    enc = sframe_encoder_create(SFRAME_VERSION_3,
                                uint8_t((in_flags & ~SFRAME_F_FDE_SORTED) | SFRAME_F_FDE_FUNC_START_PCREL),
                                sframe_decoder_abi_id(d), sframe_decoder_fixed_fp(d),
                                sframe_decoder_fixed_ra(d), &err);
    if (!enc) return sframe_merge_status::failed;
  }
  if (sframe_decoder_abi_id(d) != sframe_encoder_abi_id(enc)) return sframe_merge_status::abi_mismatch;
  // Both sides must store start addresses relative to the field itself, since the rebasing below
  // works only for that form.
  if (!(in_flags & SFRAME_F_FDE_FUNC_START_PCREL) ||
      !(sframe_encoder_header_flags(enc) & SFRAME_F_FDE_FUNC_START_PCREL))
    return sframe_merge_status::encoding_mismatch;

  // Function i of the input goes to slot base + k, and deleted functions leave no gap: with base 5
  // and function 0 deleted, function 1 takes slot 5.
  const uint32_t base = sframe_encoder_fde_count(enc);
  uint32_t k = 0;
  for (uint32_t i = 0; i < st.function_count; ++i) {
    if (st.records[i].deleted) continue;
    uint32_t fre_count = 0, func_size = 0;
    int64_t start = 0;
    if (sframe_decoder_read_fde_v3(d, i, &fre_count, &func_size, &start, nullptr, nullptr,
                                   nullptr) != 0)
      return sframe_merge_status::failed;
    // Relocatable output keeps the start value as decoded. Otherwise the value is read from
    // `contents` and rebased for the new slot.
    if (!relocatable) {
      uint64_t r;
      int64_t value;
      if (linker_made) {
        // Both functions of a linker-made section are measured from the first start field. The
        // second function's own field, 16 bytes further on, holds a distance that is added to the
        // first value.
        if (i > 1) assertion(541);
        r = sframe_decoder_header_length(d);
        if (r + 8 > contents.size()) return sframe_merge_status::failed;
        value = read64(&contents[r], big);
        if (i == 1) {
          if (r + 24 > contents.size()) return sframe_merge_status::failed;
          value += read64(&contents[r + 16], big);
        }
      } else {
        r = st.records[i].reloc_offset;
        if (r == 0) assertion(164);
        if (r + 8 > contents.size()) return sframe_merge_status::failed;
        value = read64(&contents[r], big);
      }
      int err = 0;
      const uint32_t slot_offset = sframe_encoder_fde_start_offset(enc, base + k, &err);
      // The value is relative to its field at section_output_offset + r and has to become relative
      // to the new slot. With value 0x1000, r 0x20, section offset 0x100 and slot offset 0x40, the
      // target is 0x1120 from the output start, so 0x10e0 is stored.
      start = value + int64_t(r) + int64_t(section_output_offset) - int64_t(slot_offset);
    }
    if (sframe_encoder_append_fde(enc, start, func_size) != 0) {
      assertion(585);
      return sframe_merge_status::failed;
    }
    const uint8_t *block = nullptr;
    size_t length = 0;
    uint32_t block_fres = 0;
    if (sframe_decoder_fre_block(d, i, &block, &length, &block_fres) != 0 ||
        block_fres != fre_count) {
      assertion(594);
      return sframe_merge_status::failed;
    }
    // The function has to be appended before its rows, which are attached by slot number and
    // copied as one block.
    if (sframe_encoder_add_fres_buf(enc, base + k, fre_count, block, length) != 0) {
      assertion(597);
      return sframe_merge_status::failed;
    }
    ++k;
  }
  // From here on sframe_state_output_offset can no longer serve this input, because it needs the
  // decoder.
  st.state = 2;
  sframe_decoder_release(&st.decoder);
  return sframe_merge_status::merged;
}

// Maps the offset of a function's start field to its place in the output. Earlier inputs must have
// been merged and this one not yet, because the encoder's count serves as this input's first slot.
// With 5 functions in the encoder and function 0 deleted, function 2 is the second one kept and
// takes slot 6. Deleted functions and offsets where no descriptor starts give SFRAME_OFFSET_NONE.
uint64_t sframe_state_output_offset(const sframe_section_state &st,
                                    const sframe_encoder_ctx *enc, uint64_t offset,
                                    uint64_t section_output_offset) {
  if (st.state != 1 || !st.decoder) {
    assertion(640);
    return SFRAME_OFFSET_NONE;
  }
  uint32_t kept = 0;
  for (uint32_t i = 0; i < st.function_count; ++i) {
    int err = 0;
    if (!st.records[i].deleted) ++kept;
    if (sframe_decoder_fde_start_offset(st.decoder, i, &err) != offset) continue;
    if (st.records[i].deleted) return SFRAME_OFFSET_NONE;
    const uint32_t slot = sframe_encoder_fde_count(enc) + kept - 1;
    // The slot's start field, with this input's header before it.
    const uint64_t at = sframe_decoder_header_length(st.decoder) + uint64_t(slot) * SFRAME_FDE_V3_SIZE;
    // The result is relative to this input's output offset. The unsigned subtraction may wrap, and
    // adding that offset back undoes it.
    return at - section_output_offset;
  }
  return SFRAME_OFFSET_NONE;  // no descriptor starts there
}

bool sframe_serialize_output(sframe_encoder_ctx *enc, bool relocatable, std::vector<uint8_t> &out,
                             int &err) {
  size_t size = 0;
  err = 0;
  // Functions are sorted only in a final link. In relocatable output they must stay in append
  // order, since sframe_state_output_offset worked out relocation offsets from it.
  const uint8_t *data = sframe_encoder_serialize(enc, &size, !relocatable, &err);
  if (!data || size == 0) {
    if (!err) err = SFRAME_ERR_BUF_INVAL;
    return false;
  }
  // The copy lets _qel_elf_write_sframe release the encoder before it stores the bytes.
  out.assign(data, data + size);
  return true;
}

void _qel_elf_release_sframe_info(asection *s) {
  if (sframe_section_state *st = state_of(s)) {
    delete st;
    s->link_info = nullptr;
    s->link_info_kind = LINK_INFO_NONE;
  }
}

// Returns true when the section carries SFrame state, parsed now or earlier. False does not fail
// the link: the section is left out, and malformed input also gets a warning.
bool _qel_elf_parse_sframe(qel *input, qel_link_info *link, asection *sec,
                           elf_reloc_cursor *cursor) {
  if (sec->link_info_kind == LINK_INFO_SFRAME) return true;
  if (link->flags & LINK_DISCARD_SFRAME) {
    sec->flags |= SECTION_EXCLUDED;
    return false;
  }
  // An input assigned to the absolute section is not part of the output, so it is not parsed.
  if ((sec->flags & SECTION_EXCLUDED) || sec->output_section == QEL_ABS_SECTION) return false;
  if (!(sec->flags & SECTION_HAS_CONTENTS) || sec->size == 0) {
    sec->flags |= SECTION_EXCLUDED;
    return false;
  }
  const elf_section_info *data = elf_section_data(sec);
  if (!data || data->this_hdr.sh_type != SHT_GNU_SFRAME) {
    _qel_report_error("warning: error in %pB(%pA); unexpected SFrame section type; section ignored", input, sec);
    sec->flags |= SECTION_EXCLUDED;
    return false;
  }
  qel_byte *contents = nullptr;
  auto st = std::make_unique<sframe_section_state>();
  unsigned bad_version = 0;
  bool ok = _qel_elf_fetch_section_contents(input, sec, &contents);
  if (ok) {
    std::span<const Elf_Internal_Rela> relocs;
    // Without a cursor the relocation list is empty.
    if (cursor && cursor->first) relocs = {cursor->first, size_t(cursor->end - cursor->first)};
    ok = sframe_state_parse(*st, {contents, size_t(sec->size)}, relocs,
                            (sec->flags & SECTION_LINKER_MADE) != 0, bad_version);
  }
  if (contents) _qel_elf_release_section_contents(sec, contents);
  if (!ok) {
    if (bad_version)
      _qel_report_error("warning: error in %pB(%pA); unexpected SFrame format version %u", input, sec,
                        bad_version);
    _qel_report_error("warning: error in %pB(%pA); SFrame section ignored", input, sec);
    sec->flags |= SECTION_EXCLUDED;
    return false;
  }
  // The section now owns the state, until _qel_elf_release_sframe_info deletes it.
  sec->link_info = st.release();
  sec->link_info_kind = LINK_INFO_SFRAME;
  return true;
}

bool _qel_elf_discard_section_sframe(asection *sec, elf_reloc_deleted_fn deleted,
                                     elf_reloc_cursor *cursor) {
  sframe_section_state *st = state_of(sec);
  if (!st || !deleted || !cursor) return false;
  return sframe_state_mark_deleted(
      *st, linker_made_without_relocs(sec), [&](uint32_t index, uint64_t offset) {
        // A relocation index outside the cursor's range counts as kept. The cursor is set to the
        // function's own relocation before the callback runs.
        if (!cursor->first || cursor->first + index >= cursor->end) return false;
        cursor->current = cursor->first + index;
        return deleted(offset, cursor);
      });
}

bool _qel_elf_set_output_sframe(qel *output, qel_link_info *) {
  asection *s = qel_section_named(output, ".sframe");
  if (!s) return false;
  if (elf_section_info *d = elf_section_data(s)) d->this_hdr.sh_type = SHT_GNU_SFRAME;
  s->elf_type = SHT_GNU_SFRAME;
  if (elf_tdata(output) && elf_tdata(output)->o) elf_tdata(output)->o->sframe_section = s;
  return true;
}

bool _qel_elf_merge_section_sframe(qel *output, qel_link_info *link, asection *sec,
                                   qel_byte *contents) {
  sframe_section_state *st = state_of(sec);
  elf_linker_hash_table *t = elf_link_table_of(link);
  if (!st || !st->decoder || !t) return false;
  const bool first = !t->sframe.encoder;
  // The output section is recorded along with the first usable input, at the point where the
  // encoder is about to be created. Later inputs find the encoder and skip the lookup.
  if (first && sframe_decoder_abi_id(st->decoder) != 0) {
    t->sframe.section = qel_section_named(output, ".sframe");
    if (!t->sframe.section) return false;
  }
  const sframe_merge_status r = sframe_state_merge(
      t->sframe.encoder, *st, {contents, size_t(sec->rawsize ? sec->rawsize : sec->size)},
      sec->output_offset, qel_link_relocatable(link), (sec->flags & SECTION_LINKER_MADE) != 0,
      output->target->data_byte_order == QEL_ENDIAN_BIG);
  // Every refusal fails the link with its reason: a first section that
  // names no ABI included.
  switch (r) {
    case sframe_merge_status::merged: return true;
    case sframe_merge_status::abi_mismatch:
      _qel_report_error("error in %pB (%pA); unexpected ABI in SFrame section", sec->owner, sec);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    case sframe_merge_status::encoding_mismatch:
      _qel_report_error("error in %pB (%pA); unexpected SFrame data encoding", sec->owner, sec);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    case sframe_merge_status::nothing:
      // `nothing` also comes back for an input that was merged before. Only a first input without
      // an ABI gets this message, but both fail.
      if (first && sframe_decoder_abi_id(st->decoder) == 0)
        _qel_report_error("error in %pB (%pA); unexpected ABI in SFrame section", sec->owner, sec);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    default:
      qel_set_error(QEL_E_NO_MEMORY);
      return false;
  }
}

qel_vma _qel_elf_sframe_output_offset(qel *, qel_link_info *link, asection *sec, qel_vma offset) {
  sframe_section_state *st = state_of(sec);
  // A section without SFrame state keeps its offsets unchanged.
  if (!st) return offset;
  elf_linker_hash_table *t = elf_link_table_of(link);
  return sframe_state_output_offset(*st, t ? t->sframe.encoder : nullptr, offset,
                                    sec->output_offset);
}

bool _qel_elf_write_sframe(qel *output, qel_link_info *link) {
  elf_linker_hash_table *t = elf_link_table_of(link);
  // No recorded section means that no input was merged, which is a success with nothing to write.
  if (!t || !t->sframe.section) return true;
  asection *s = t->sframe.section;
  std::vector<uint8_t> bytes;
  int err = 0;
  const bool ok = t->sframe.encoder &&
                  sframe_serialize_output(t->sframe.encoder, qel_link_relocatable(link), bytes, err);
  // The encoder is released on success and failure alike.
  sframe_encoder_release(&t->sframe.encoder);
  if (!ok) {
    // A section that cannot be written fails the link.
    _qel_report_error("%pB: cannot write the SFrame section %pA (error %d)", output, s, err);
    qel_set_error(QEL_E_BAD_VALUE);
    s->size = 0;
    return false;
  }
  // The final size is known only after serialising, so the section gets it here and its header
  // after the store.
  s->size = bytes.size();
  if (!qel_section_store_contents(output, s, bytes.data(), file_ptr(s->output_offset), bytes.size()))
    return false;
  if (elf_section_info *d = elf_section_data(s)) d->this_hdr.sh_size = bytes.size();
  return true;
}

bool _qel_elf_sframe_inputs_present(qel_link_info *link) {
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next))
    if (qel_is_elf_file(f) && qel_section_named(f, ".sframe")) return true;
  return false;
}

bool _qel_elf_sframe_output_present(qel_link_info *link) {
  asection *out = link->output_file ? qel_section_named(link->output_file, ".sframe") : nullptr;
  if (!out) return false;
  for (asection *s : _qel_elf_placed_inputs(link, out))
    if (s->size > SFRAME_HEADER_SIZE) return true;
  return false;
}

namespace {

struct install_hook {
  // The constructor of this static object registers the offset lookup during static
  // initialisation, so no other code has to call it.
  install_hook() { qel_elf_output_offset_hooks.sframe = _qel_elf_sframe_output_offset; }
} installed;

}  // namespace
