// SFrame decoder: validating a section (either byte order) into a context
// that owns copies of its descriptors and frame rows, the header and
// descriptor getters, frame-row access and the PC lookup.
#include "sframe/sframe-internal.h"

#include <new>

using namespace sframe_impl;

// The caller's buffer may be freed once sframe_decode returns: nothing here points into it.
// Pointers from sframe_decoder_fre_block do point into fres and end with the context.
struct sframe_decoder_ctx {
  sframe_section_header header;
  sframe_fde_table fdes;
  std::vector<uint8_t> fres;     // private copy of the FRE sub-section
  std::vector<uint8_t> swapped;  // the input in this host's order, when it was not
};

namespace {

int fail(int *err, int code) {
  if (err)
    *err = code;
  return code;
}

// Looks only at the header itself; load_tables checks that offsets and counts fit the buffer, and
// turns down version 1.
bool header_ok(const sframe_section_header &h) {
  return h.sfh_magic == SFRAME_MAGIC && h.sfh_version >= SFRAME_VERSION_1 &&
         h.sfh_version <= SFRAME_VERSION_3 &&
         !(h.sfh_flags & ~flags_allowed(h.sfh_version)) && h.sfh_freoff >= h.sfh_fdeoff;
}

// Builds the descriptor table and the FRE copy from SRC (in host order).
int load_tables(sframe_decoder_ctx *ctx, const uint8_t *src, size_t size) {
  const sframe_section_header &h = ctx->header;
  if (h.sfh_version != SFRAME_VERSION_2 && h.sfh_version != SFRAME_VERSION_3)
    return SFRAME_ERR_BUF_INVAL;
  const bool v3 = h.sfh_version == SFRAME_VERSION_3;
  const uint64_t fde_size = fde_size_for_version(h.sfh_version);
  // Summed in 64 bits, so 32-bit counts and offsets from the input cannot wrap and pass the size
  // test. Both sub-section offsets count from the end of the header.
  const uint64_t hdr_len = SFRAME_HEADER_SIZE + h.sfh_auxhdr_len;
  const uint64_t fde_base = hdr_len + h.sfh_fdeoff;
  const uint64_t fre_base = hdr_len + h.sfh_freoff;
  if (fde_base + uint64_t(h.sfh_num_fdes) * fde_size > size ||
      fre_base + uint64_t(h.sfh_fre_len) > size)
    return SFRAME_ERR_BUF_INVAL;

  try {
    ctx->fdes.entry.resize(h.sfh_num_fdes);
    ctx->fres.assign(src + fre_base, src + fre_base + h.sfh_fre_len);
  } catch (const std::bad_alloc &) {
    return SFRAME_ERR_NOMEM;
  }
  ctx->fdes.count = ctx->fdes.alloced = h.sfh_num_fdes;

  for (uint32_t i = 0; i < h.sfh_num_fdes; i++) {
    const uint8_t *p = src + fde_base + i * fde_size;
    sframe_fde_record &r = ctx->fdes.entry[i];
    // Version 2 keeps the row count and info bytes in the descriptor. Version 3 keeps them in an
    // attribute record ahead of the function's rows, so they come from the FRE copy, which must be
    // filled before this loop.
    if (!v3) {
      r.func_start_addr = load<int32_t>(p);
      r.func_size = load<uint32_t>(p + 4);
      r.func_start_fre_off = load<uint32_t>(p + 8);
      r.func_num_fres = load<uint32_t>(p + 12);
      r.func_info = p[16];
      r.func_info2 = 0;
      r.func_rep_size = p[17];
    } else {
      r.func_start_addr = load<int64_t>(p);
      r.func_size = load<uint32_t>(p + 8);
      r.func_start_fre_off = load<uint32_t>(p + 12);
      // Only the attribute record is checked here. The rows are checked by decode_at each time
      // they are read.
      if (uint64_t(r.func_start_fre_off) + SFRAME_FUNC_ATTR_SIZE > h.sfh_fre_len)
        return SFRAME_ERR_BUF_INVAL;
      const uint8_t *a = ctx->fres.data() + r.func_start_fre_off;
      r.func_num_fres = load<uint16_t>(a);
      r.func_info = a[2];
      r.func_info2 = a[3];
      r.func_rep_size = a[4];
    }
  }
  debug_printf("%zu total fidx size\n", size_t(h.sfh_num_fdes * fde_size));
  debug_printf("%u total fre bytes\n", h.sfh_fre_len);
  return 0;
}

// Offset of the first frame row of function R within the FRE copy.
uint64_t first_fre_pos(const sframe_decoder_ctx *ctx, const sframe_fde_record &r) {
  return uint64_t(r.func_start_fre_off) +
         (ctx->header.sfh_version == SFRAME_VERSION_3 ? SFRAME_FUNC_ATTR_SIZE : 0);
}

bool decode_at(const sframe_decoder_ctx *ctx, uint64_t pos, uint8_t fre_type,
               sframe_frame_row_entry *fre, size_t *size) {
  // Keeps the unsigned difference below from wrapping to a huge length. A position equal to the
  // size passes, and the row decoder then refuses the zero bytes left.
  if (pos > ctx->fres.size())
    return false;
  return decode_fre_bounded(ctx->fres.data() + pos, ctx->fres.size() - pos, fre,
                            fre_type, size);
}

// Section offset of descriptor I's start field. Start addresses are stored relative to that field,
// so adding this gives a section-relative start.
uint64_t fde_field_offset(const sframe_section_header &h, uint32_t i) {
  uint64_t base = SFRAME_HEADER_SIZE + h.sfh_auxhdr_len;
  if (h.sfh_version == SFRAME_VERSION_2)
    return base + uint64_t(i) * SFRAME_FDE_V2_SIZE;
  if (h.sfh_version == SFRAME_VERSION_3)
    return base + uint64_t(i) * SFRAME_FDE_V3_SIZE;
  return 0;
}

}  // namespace

// Returns a context to be freed with sframe_decoder_release, or null with the reason in ERR, which
// may be null. BUFFER is never modified: a section in the other byte order is swapped in a private
// copy.
sframe_decoder_ctx *sframe_decode(const void *buffer, size_t size, int *err) {
  if (err)
    *err = 0;
  if (!buffer || size == 0) {
    fail(err, SFRAME_ERR_INVAL);
    return nullptr;
  }
  if (size < SFRAME_HEADER_SIZE) {
    fail(err, SFRAME_ERR_BUF_INVAL);
    return nullptr;
  }
  const auto *in = static_cast<const uint8_t *>(buffer);
  uint16_t magic = load<uint16_t>(in);
  debug_printf("sframe_decode: magic=0x%x version=%u flags=%u\n", magic, in[2], in[3]);
  if (magic != SFRAME_MAGIC && magic != byteswap(SFRAME_MAGIC)) {
    fail(err, SFRAME_ERR_BUF_INVAL);
    return nullptr;
  }
  auto *ctx = new (std::nothrow) sframe_decoder_ctx{};
  if (!ctx) {
    fail(err, SFRAME_ERR_NOMEM);
    return nullptr;
  }

  const uint8_t *src = in;
  int code = 0;
  if (magic != SFRAME_MAGIC) {
    try {
      ctx->swapped.assign(in, in + size);
    } catch (const std::bad_alloc &) {
      code = SFRAME_ERR_NOMEM;
    }
    // The header goes first because the section walk needs its counts and offsets in host order.
    // False means the other fields are still foreign, so they are swapped before being read.
    if (!code && (sframe_header_swap(ctx->swapped.data()) != 0 ||
                  sframe_section_swap_check(ctx->swapped.data(), size, false) != 0))
      code = SFRAME_ERR_BUF_INVAL;
    src = ctx->swapped.data();
  }
  if (!code) {
    std::memcpy(&ctx->header, src, sizeof ctx->header);
    code = header_ok(ctx->header) ? load_tables(ctx, src, size) : SFRAME_ERR_BUF_INVAL;
  }
  if (code) {
    delete ctx;
    fail(err, code);
    return nullptr;
  }
  return ctx;
}

void sframe_decoder_release(sframe_decoder_ctx **ctx) {
  if (!ctx || !*ctx)
    return;
  delete *ctx;
  *ctx = nullptr;
}

uint8_t sframe_decoder_abi_id(const sframe_decoder_ctx *ctx) { return ctx->header.sfh_abi_arch; }
int8_t sframe_decoder_fixed_fp(const sframe_decoder_ctx *ctx) {
  return ctx->header.sfh_cfa_fixed_fp_offset;
}
int8_t sframe_decoder_fixed_ra(const sframe_decoder_ctx *ctx) {
  return ctx->header.sfh_cfa_fixed_ra_offset;
}
uint8_t sframe_decoder_format_version(const sframe_decoder_ctx *ctx) {
  return ctx->header.sfh_version;
}
uint8_t sframe_decoder_header_flags(const sframe_decoder_ctx *ctx) { return ctx->header.sfh_flags; }
size_t sframe_decoder_header_length(const sframe_decoder_ctx *ctx) {
  return SFRAME_HEADER_SIZE + ctx->header.sfh_auxhdr_len;
}
uint32_t sframe_decoder_fde_count(const sframe_decoder_ctx *ctx) {
  return ctx ? ctx->header.sfh_num_fdes : 0;
}

uint32_t sframe_decoder_fde_start_offset(const sframe_decoder_ctx *ctx, uint32_t i, int *err) {
  if (!ctx) {
    fail(err, SFRAME_ERR_DCTX_INVAL);
    return 0;
  }
  const sframe_section_header &h = ctx->header;
  if (h.sfh_version != SFRAME_VERSION_2 && h.sfh_version != SFRAME_VERSION_3) {
    fail(err, SFRAME_ERR_INVAL);
    return 0;
  }
  // A bad index sets the error but the offset is still returned, so callers must test ERR, not the
  // value.
  if (err)
    *err = i >= h.sfh_num_fdes ? SFRAME_ERR_DCTX_INVAL : 0;
  return static_cast<uint32_t>(fde_field_offset(h, i));
}

// Also serves version 3 sections, with the start cut to 32 bits; sframe_decoder_read_fde_v3 gives
// the full value. INFO and REP_SIZE may be null.
int sframe_decoder_read_fde_v2(const sframe_decoder_ctx *ctx, uint32_t i,
                               uint32_t *fre_count, uint32_t *func_size, int32_t *start,
                               uint8_t *info, uint8_t *rep_size) {
  if (!ctx || !fre_count || !func_size || !start ||
      ctx->header.sfh_version == SFRAME_VERSION_1 || i >= ctx->fdes.count)
    return -1;
  const sframe_fde_record &r = ctx->fdes.entry[i];
  *fre_count = r.func_num_fres;
  *func_size = r.func_size;
  *start = static_cast<int32_t>(r.func_start_addr);
  if (info)
    *info = r.func_info;
  if (rep_size)
    *rep_size = r.func_rep_size;
  return 0;
}

int sframe_decoder_read_fde_v3(const sframe_decoder_ctx *ctx, uint32_t i,
                               uint32_t *fre_count, uint32_t *func_size, int64_t *start,
                               uint8_t *info, uint8_t *info2, uint8_t *rep_size) {
  if (!ctx || ctx->header.sfh_version != SFRAME_VERSION_3 || i >= ctx->fdes.count)
    return -1;
  const sframe_fde_record &r = ctx->fdes.entry[i];
  if (fre_count) *fre_count = r.func_num_fres;
  if (func_size) *func_size = r.func_size;
  if (start) *start = r.func_start_addr;
  if (info) *info = r.func_info;
  if (info2) *info2 = r.func_info2;
  if (rep_size) *rep_size = r.func_rep_size;
  return 0;
}

// Hands out function I's attribute record and rows as one block, the layout
// sframe_encoder_add_fres_buf takes. No length is stored per function, so the rows are decoded one
// by one to find the end. Outputs stay untouched on failure, and the block lives as long as the
// context.
int sframe_decoder_fre_block(const sframe_decoder_ctx *ctx, uint32_t i, const uint8_t **block,
                             size_t *length, uint32_t *fre_count) {
  if (!ctx || !block || ctx->header.sfh_version != SFRAME_VERSION_3 || i >= ctx->fdes.count)
    return -1;
  const sframe_fde_record &r = ctx->fdes.entry[i];
  uint64_t pos = first_fre_pos(ctx, r);
  uint8_t fre_type = fre_type_of(r.func_info);
  for (uint32_t k = 0; k < r.func_num_fres; k++) {
    sframe_frame_row_entry fre;
    size_t size;
    if (!decode_at(ctx, pos, fre_type, &fre, &size))
      return -1;
    pos += size;
  }
  *block = ctx->fres.data() + r.func_start_fre_off;
  // The length includes the attribute record, so it is not zero for a function without rows.
  if (length)
    *length = pos - r.func_start_fre_off;
  if (fre_count)
    *fre_count = r.func_num_fres;
  return 0;
}

int sframe_decoder_get_fre(const sframe_decoder_ctx *ctx, uint32_t i, uint32_t j,
                           sframe_frame_row_entry *fre) {
  if (!ctx || !fre || i >= ctx->fdes.count || i >= ctx->header.sfh_num_fdes)
    return -1;
  const sframe_fde_record &r = ctx->fdes.entry[i];
  if (r.func_num_fres == 0 || j >= r.func_num_fres)
    return -1;
  uint8_t fre_type = fre_type_of(r.func_info);
  uint64_t pos = first_fre_pos(ctx, r);
  sframe_frame_row_entry row;
  size_t size = 0;
  // Rows vary in length and have no index, so row J is reached by decoding those before it: J = 2
  // takes three decodes.
  for (uint32_t k = 0; k <= j; k++) {
    if (!decode_at(ctx, pos, fre_type, &row, &size))
      return -1;
    pos += size;
  }
  if (row.fre_start_addr > r.func_size)
    return -1;
  *fre = row;
  return 0;
}

// ADDRESS is relative to the start of the section. The binary search needs descriptors in
// ascending address order, so a section without the sorted flag is refused, not scanned.
int sframe_find_fre(const sframe_decoder_ctx *ctx, int64_t address, sframe_frame_row_entry *fre) {
  if (!ctx || !fre || ctx->fdes.count == 0 || !(ctx->header.sfh_flags & SFRAME_F_FDE_SORTED))
    return -1;
  const sframe_section_header &h = ctx->header;
  const bool known = h.sfh_version == SFRAME_VERSION_2 || h.sfh_version == SFRAME_VERSION_3;
  // Signed, because HIGH becomes -1 when the address lies below the first function.
  int64_t low = 0, high = int64_t(ctx->fdes.count) - 1;
  while (low <= high) {
    int64_t mid = low + (high - low) / 2;
    const sframe_fde_record &r = ctx->fdes.entry[mid];
    // Added as unsigned so that a wild stored value wraps instead of overflowing. A stored -1048
    // in a field at offset 48 gives a start of -1000.
    int64_t start =
        known ? int64_t(uint64_t(r.func_start_addr) + fde_field_offset(h, uint32_t(mid))) : 0;
    if (address < start) {
      high = mid - 1;
      continue;
    }
    // Unsigned: a damaged start far below the address must not overflow.
    if (uint64_t(address) - uint64_t(start) >= r.func_size) {
      low = mid + 1;
      continue;
    }
    // This function holds the address: the answer is here or nowhere.
    if (ctx->fres.empty() || r.func_num_fres == 0)
      return -1;
    uint8_t fre_type = fre_type_of(r.func_info);
    uint64_t rel = uint64_t(address) - uint64_t(start);
    uint64_t o = rel;
    // Rows of a masked function describe one block that repeats, so the offset is reduced to a
    // place in the block: 35 with a block of 16 gives 3. A zero block size would divide by zero.
    if (fde_type_of(r.func_info) == SFRAME_FDE_TYPE_PCMASK && r.func_rep_size != 0)
      o %= r.func_rep_size;
    uint64_t pos = first_fre_pos(ctx, r);
    for (uint32_t k = 0; k < r.func_num_fres; k++) {
      sframe_frame_row_entry row;
      size_t size;
      if (!decode_at(ctx, pos, fre_type, &row, &size))
        return -1;
      pos += size;
      uint64_t end = r.func_size;
      // A row holds until the next one starts, the last until the function ends. With starts 0, 4
      // and 9, offset 6 belongs to the row at 4. Only the next start is read here, not the whole
      // row.
      if (k + 1 < r.func_num_fres) {
        uint32_t next;
        if (pos > ctx->fres.size() ||
            !read_fre_start(ctx->fres.data() + pos, ctx->fres.size() - pos, fre_type, &next))
          return -1;
        end = next;
      }
      // Rows are expected in ascending order, so once one starts beyond the address no later one
      // can match.
      if (row.fre_start_addr > rel)
        return -1;
      if (row.fre_start_addr <= o && o + 1 <= end) {
        *fre = row;
        return 0;
      }
    }
    return -1;
  }
  return -1;
}
