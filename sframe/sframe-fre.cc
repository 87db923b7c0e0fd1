// Getters of one decoded frame row: raw offsets, the CFA base register, and
// the CFA, FP and RA offsets of either layout, with the header's fixed
// offsets standing in where the section keeps them out of the rows.
#include <cstdint>

#include "sframe/sframe-internal.h"

using namespace sframe_impl;

namespace {

// The getters report through ERR, which may be null: an error code on failure, 0 on success. From
// the signed getters -1 can also be a real offset, so ERR alone tells the two apart.
void set_err(int *err, int code) {
  if (err)
    *err = code;
}

// Offset size code 3 has no width, and the count may be at most 6; fre_info_valid tests it still
// shifted left by one, hence its 12.
bool row_ok(const sframe_frame_row_entry *fre) { return fre && fre_info_valid(fre->fre_info); }

// Offset I of the row, sign-extended from its stored width.
bool signed_offset(const sframe_frame_row_entry *fre, uint32_t i, int32_t *value, int *err) {
  if (!row_ok(fre)) {
    set_err(err, SFRAME_ERR_FRE_INVAL);
    return false;
  }
  if (i >= fre_offset_count(fre->fre_info)) {
    set_err(err, SFRAME_ERR_FREOFFSET_NOPRESENT);
    return false;
  }
  const uint8_t *p = fre->fre_offsets;
  switch (fre_offset_code(fre->fre_info)) {
  // The signed type does the extension: byte 0xF0 gives -16. Wider offsets may be unaligned, so
  // load copies them.
  case SFRAME_FRE_OFFSET_1B: *value = static_cast<int8_t>(p[i]); break;
  case SFRAME_FRE_OFFSET_2B: *value = load<int16_t>(p + 2 * i); break;
  default: *value = load<int32_t>(p + 4 * i); break;
  }
  set_err(err, 0);
  return true;
}

// Gate for the fixed offsets: a valid row without offsets means an undefined return address, so no
// header value may stand in.
bool has_offsets(const sframe_frame_row_entry *fre) {
  return row_ok(fre) && fre_offset_count(fre->fre_info) > 0;
}

}  // namespace

// Zero-extends, unlike signed_offset: byte 0xF0 gives 240. No stored value can come out as -1
// here, so -1 does mean failure.
int64_t sframe_fre_offset_by_index(const sframe_frame_row_entry *fre, uint32_t i, int *err) {
  if (!row_ok(fre)) {
    set_err(err, SFRAME_ERR_FRE_INVAL);
    return -1;
  }
  if (i >= fre_offset_count(fre->fre_info)) {
    set_err(err, SFRAME_ERR_FREOFFSET_NOPRESENT);
    return -1;
  }
  const uint8_t *p = fre->fre_offsets;
  set_err(err, 0);
  switch (fre_offset_code(fre->fre_info)) {
  case SFRAME_FRE_OFFSET_1B: return p[i];
  case SFRAME_FRE_OFFSET_2B: return load<uint16_t>(p + 2 * i);
  default: return load<uint32_t>(p + 4 * i);
  }
}

uint8_t sframe_fre_cfa_base_reg(const sframe_frame_row_entry *fre, int *err) {
  if (!fre) {
    set_err(err, SFRAME_ERR_FRE_INVAL);
    return 0xFF;
  }
  set_err(err, 0);
  return fre->fre_info & 1;
}

int32_t sframe_fre_cfa(const sframe_decoder_ctx *header, const sframe_frame_row_entry *fre,
                       sframe_layout_selector selector, int *err) {
  int32_t v;
  if (!signed_offset(fre, selector == SFRAME_LAYOUT_FLEX ? 1 : 0, &v, err))
    return -1;
  if (header && sframe_decoder_abi_id(header) == SFRAME_ABI_S390X_ENDIAN_BIG) {
    // The s390x rows store the offset in units of 8 past the 160-byte
    // register save area; a stored value whose CFA offset the answer
    // cannot hold is a damaged row.
    int64_t scaled = int64_t(v) * 8 + 160;
    // A stored -20 gives 0, a stored 2 gives 176. ERR already holds 0 from signed_offset, so a
    // failure must overwrite it.
    if (scaled < INT32_MIN || scaled > INT32_MAX) {
      set_err(err, SFRAME_ERR_FRE_INVAL);
      return -1;
    }
    v = int32_t(scaled);
  }
  return v;
}

// A flexible row's own offset wins and the fixed one only fills a gap; in the other layout a
// nonzero fixed offset overrides the stored one. Fixed 0 means none.
int32_t sframe_fre_ra(const sframe_decoder_ctx *header, const sframe_frame_row_entry *fre,
                      sframe_layout_selector selector, int *err) {
  int8_t fixed = header ? sframe_decoder_fixed_ra(header) : 0;
  int32_t v;
  if (selector == SFRAME_LAYOUT_FLEX) {
    if (signed_offset(fre, 3, &v, err))
      return v;
    if (fixed != 0 && has_offsets(fre)) {
      set_err(err, 0);
      return fixed;
    }
    return -1;
  }
  bool ok = signed_offset(fre, 1, &v, err);
  if (fixed != 0 && has_offsets(fre)) {
    // Clears the not-present error that signed_offset leaves when the row holds a single offset.
    set_err(err, 0);
    return fixed;
  }
  return ok ? v : -1;
}

int32_t sframe_fre_fp(const sframe_decoder_ctx *header, const sframe_frame_row_entry *fre,
                      sframe_layout_selector selector, int *err) {
  int8_t fixed_fp = header ? sframe_decoder_fixed_fp(header) : 0;
  int32_t v;
  if (selector == SFRAME_LAYOUT_FLEX) {
    // Index 5 holds the offset unless index 2 holds 0, which moves it to 4. The probe passes no
    // ERR, leaving the report to the final read.
    uint32_t index = 5;
    if (row_ok(fre) && fre_offset_count(fre->fre_info) > 2) {
      int32_t probe;
      index = signed_offset(fre, 2, &probe, nullptr) && probe == 0 ? 4 : 5;
    }
    if (signed_offset(fre, index, &v, err))
      return v;
    if (fixed_fp != 0 && has_offsets(fre)) {
      set_err(err, 0);
      return fixed_fp;
    }
    return -1;
  }
  int8_t fixed_ra = header ? sframe_decoder_fixed_ra(header) : 0;
  // A fixed return address takes no slot in the row, so the frame pointer moves up from index 2 to
  // 1.
  bool ok = signed_offset(fre, fixed_ra != 0 ? 1 : 2, &v, err);
  if (fixed_fp != 0 && has_offsets(fre)) {
    set_err(err, 0);
    return fixed_fp;
  }
  return ok ? v : -1;
}

// An invalid row also answers true, so the result counts only when ERR is 0.
bool sframe_fre_ra_mangled(const sframe_frame_row_entry *fre, int *err) {
  if (!row_ok(fre)) {
    set_err(err, SFRAME_ERR_FRE_INVAL);
    return true;
  }
  set_err(err, 0);
  return (fre->fre_info >> 7) & 1;
}

// No offsets in a valid row stand for an undefined return address; true together with an error
// means a bad row.
bool sframe_fre_ra_undefined(const sframe_frame_row_entry *fre, int *err) {
  if (!row_ok(fre)) {
    set_err(err, SFRAME_ERR_FRE_INVAL);
    return true;
  }
  set_err(err, 0);
  return fre_offset_count(fre->fre_info) == 0;
}
