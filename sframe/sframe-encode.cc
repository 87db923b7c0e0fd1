// SFrame encoder: collects function descriptors and frame rows, in function
// order, and writes one version-3 section (descriptors optionally sorted by
// address; big-endian for the big-endian ABIs).
#include "sframe/sframe-internal.h"

#include <algorithm>
#include <list>
#include <new>

using namespace sframe_impl;

namespace {

// One flat table for all functions. Rows carry no owner: sframe_encoder_serialize hands them out
// by each function's row count, so they must be added in function order.
struct sframe_fre_table {
  uint32_t count = 0;
  uint32_t alloced = 0;
  std::vector<sframe_frame_row_entry> entry;
};

constexpr uint32_t FDE_TABLE_STEP = 64;
constexpr uint32_t FRE_TABLE_STEP = 65;

// Bytes a row takes once written: start offset, info byte, then the offsets. A two-byte start with
// three one-byte offsets takes 2 + 1 + 3 = 6. It must agree with write_fre, since fre_len is built
// from it.
size_t stored_fre_size(uint8_t fre_type, uint8_t fre_info) {
  size_t size = sframe_fre_start_addr_size(fre_type) + 1 +
                fre_offset_count(fre_info) * fre_offset_bytes(fre_offset_code(fre_info));
  debug_printf("dataword_size =  %u\n", fre_offset_code(fre_info));
  return size;
}

}  // namespace

struct sframe_encoder_ctx {
  sframe_section_header header{};
  bool have_fdes = false;
  sframe_fde_table fdes;
  bool have_fres = false;
  sframe_fre_table fres;
  // Counts attribute records as well as rows. The append helper stores it as the next function's
  // offset.
  uint32_t fre_len = 0;  // FRE sub-section bytes so far
  // Every serialised buffer stays valid until the context is released.
  std::list<std::vector<uint8_t>> sfe_data;
};

namespace {

int grow_fde_table(sframe_encoder_ctx *ctx) {
  // The size of entry is kept equal to alloced, with blank records past count. Growth can move the
  // records, so references into the table must be taken after this call.
  sframe_fde_table &t = ctx->fdes;
  try {
    if (!ctx->have_fdes) {
      t.entry.assign(FDE_TABLE_STEP, sframe_fde_record{});
      t.alloced = FDE_TABLE_STEP;
      t.count = 0;
      ctx->have_fdes = true;
    } else if (t.count == t.alloced) {
      t.entry.resize(size_t(t.alloced) + FDE_TABLE_STEP, sframe_fde_record{});
      t.alloced += FDE_TABLE_STEP;
    }
  } catch (const std::bad_alloc &) {
    t = sframe_fde_table{};
    ctx->have_fdes = false;
    ctx->header.sfh_num_fdes = 0;
    return SFRAME_ERR_NOMEM;
  }
  return 0;
}

// Makes room for EXTRA more frame rows.
bool grow_fre_table(sframe_encoder_ctx *ctx, uint32_t extra, uint32_t step) {
  // STEP must be at least EXTRA for the new rows to fit after one growth. The table grows as soon
  // as it would become full, so a spare row remains: with 65 allocated, adding the 65th row
  // already triggers growth to 130.
  sframe_fre_table &t = ctx->fres;
  try {
    if (!ctx->have_fres) {
      t.entry.assign(size_t(step), sframe_frame_row_entry{});
      t.alloced = step;
      t.count = 0;
      ctx->have_fres = true;
    } else if (uint64_t(t.count) + extra >= t.alloced) {
      t.entry.resize(size_t(t.alloced) + step, sframe_frame_row_entry{});
      t.alloced += step;
    }
  } catch (const std::bad_alloc &) {
    t = sframe_fre_table{};
    ctx->have_fres = false;
    ctx->fre_len = 0;
    return false;
  }
  return true;
}

// Appends a descriptor; its attribute record is counted at once, so a
// function given no frame rows still serialises consistently.
int append(sframe_encoder_ctx *ctx, int64_t start, uint32_t func_size) {
  if (int code = grow_fde_table(ctx))
    return code;
  sframe_fde_record &r = ctx->fdes.entry[ctx->fdes.count++];
  r = sframe_fde_record{};
  r.func_start_addr = start;
  r.func_size = func_size;
  // The function's attribute record will start here and its rows will follow, so all its rows must
  // be added before the next descriptor is appended. Otherwise this offset would not match where
  // sframe_encoder_serialize writes them.
  r.func_start_fre_off = ctx->fre_len;
  ctx->fre_len += SFRAME_FUNC_ATTR_SIZE;
  ctx->header.sfh_num_fdes = ctx->fdes.count;
  return 0;
}

uint64_t fde_field_offset(const sframe_encoder_ctx *ctx, uint64_t i) {
  return SFRAME_HEADER_SIZE + ctx->header.sfh_auxhdr_len + i * SFRAME_FDE_V3_SIZE;
}

uint8_t *write_fre(uint8_t *out, const sframe_frame_row_entry &fre, uint8_t fre_type) {
  size_t addr_size = sframe_fre_start_addr_size(fre_type);
  // Largest start the field can hold: 0xFF for one byte, (1 << 16) - 1 = 65535 for two. A larger
  // one would be cut short by the cast.
  uint64_t bitmask = addr_size >= 4 ? 0xFFFFFFFFull : (uint64_t(1) << (8 * addr_size)) - 1;
  SFRAME_CHECK((uint64_t)fre.fre_start_addr <= bitmask);
  if (addr_size == 1)
    *out = static_cast<uint8_t>(fre.fre_start_addr);
  else if (addr_size == 2)
    store<uint16_t>(out, static_cast<uint16_t>(fre.fre_start_addr));
  else
    store<uint32_t>(out, fre.fre_start_addr);
  out += addr_size;
  *out++ = fre.fre_info;
  size_t offsets = fre_offset_count(fre.fre_info) * fre_offset_bytes(fre_offset_code(fre.fre_info));
  std::memcpy(out, fre.fre_offsets, offsets);
  return out + offsets;
}

}  // namespace

// Only version 3 can be written, and starts must be relative to their own field, because the sort
// step and the decoder's lookup both count on that. The caller owns the context and gives it up
// through sframe_encoder_release.
sframe_encoder_ctx *sframe_encoder_create(uint8_t version, uint8_t flags, uint8_t abi,
                                          int8_t fixed_fp, int8_t fixed_ra, int *err) {
  if (err)
    *err = 0;
  if (version != SFRAME_VERSION_3) {
    if (err) *err = SFRAME_ERR_VERSION_INVAL;
    return nullptr;
  }
  if (!(flags & SFRAME_F_FDE_FUNC_START_PCREL)) {
    if (err) *err = SFRAME_ERR_ECTX_INVAL;
    return nullptr;
  }
  auto *ctx = new (std::nothrow) sframe_encoder_ctx{};
  if (!ctx) {
    if (err) *err = SFRAME_ERR_NOMEM;
    return nullptr;
  }
  sframe_section_header &h = ctx->header;
  h.sfh_magic = SFRAME_MAGIC;
  h.sfh_version = version;
  h.sfh_flags = flags;
  h.sfh_abi_arch = abi;
  h.sfh_cfa_fixed_fp_offset = fixed_fp;
  h.sfh_cfa_fixed_ra_offset = fixed_ra;
  return ctx;
}

void sframe_encoder_release(sframe_encoder_ctx **ctx) {
  if (!ctx || !*ctx)
    return;
  delete *ctx;
  *ctx = nullptr;
}

uint8_t sframe_encoder_abi_id(const sframe_encoder_ctx *ctx) {
  return ctx ? ctx->header.sfh_abi_arch : 0;
}
uint8_t sframe_encoder_header_flags(const sframe_encoder_ctx *ctx) { return ctx->header.sfh_flags; }
uint8_t sframe_encoder_format_version(const sframe_encoder_ctx *ctx) {
  return ctx->header.sfh_version;
}
size_t sframe_encoder_header_length(const sframe_encoder_ctx *ctx) {
  return SFRAME_HEADER_SIZE + ctx->header.sfh_auxhdr_len;
}
uint32_t sframe_encoder_fde_count(const sframe_encoder_ctx *ctx) {
  return ctx ? ctx->header.sfh_num_fdes : 0;
}

uint32_t sframe_encoder_fde_start_offset(const sframe_encoder_ctx *ctx, uint32_t i, int *err) {
  if (!ctx) {
    if (err) *err = SFRAME_ERR_FDE_INVAL;
    return 0;
  }
  if (err)
    *err = i >= ctx->header.sfh_num_fdes ? SFRAME_ERR_FDE_INVAL : 0;
  return static_cast<uint32_t>(fde_field_offset(ctx, i));
}

// Leaves the info bytes zero. The row type lives in func_info and fixes the stored row size, so it
// has to be set before rows are added, as the two variants below do.
int sframe_encoder_append_fde(sframe_encoder_ctx *ctx, int64_t start, uint32_t func_size) {
  if (!ctx || ctx->header.sfh_version == SFRAME_VERSION_1)
    return -1;
  return append(ctx, start, func_size);
}

int sframe_encoder_append_fde_v2(sframe_encoder_ctx *ctx, int64_t start, uint32_t func_size,
                                 uint8_t info, uint8_t rep_size) {
  int code = sframe_encoder_append_fde(ctx, start, func_size);
  if (code == 0) {
    sframe_fde_record &r = ctx->fdes.entry[ctx->fdes.count - 1];
    r.func_info = info;
    r.func_rep_size = rep_size;
  }
  return code;
}

int sframe_encoder_append_fde_v3(sframe_encoder_ctx *ctx, int64_t start, uint32_t func_size,
                                 uint8_t info, uint8_t info2, uint8_t rep_size) {
  if (!ctx || ctx->header.sfh_version != SFRAME_VERSION_3)
    return SFRAME_ERR_INVAL;
  int code = append(ctx, start, func_size);
  if (code == 0) {
    sframe_fde_record &r = ctx->fdes.entry[ctx->fdes.count - 1];
    r.func_info = info;
    r.func_info2 = info2;
    r.func_rep_size = rep_size;
  }
  return code;
}

// Adds one row to function I, which should be the one appended last. Unusable arguments return -1,
// while a start beyond the function or an unknown row type trips SFRAME_CHECK.
int sframe_encoder_add_fre(sframe_encoder_ctx *ctx, uint32_t i, const sframe_frame_row_entry *fre) {
  if (!ctx || !fre || !fre_info_valid(fre->fre_info) || i >= ctx->fdes.count)
    return -1;
  if (!grow_fre_table(ctx, 1, FRE_TABLE_STEP))
    return -1;
  sframe_fde_record &fde = ctx->fdes.entry[i];
  uint8_t fre_type = fre_type_of(fde.func_info);
  SFRAME_CHECK(fre->fre_start_addr <= fde.func_size);
  SFRAME_CHECK(fre_type <= SFRAME_FRE_TYPE_ADDR4);

  sframe_frame_row_entry &e = ctx->fres.entry[ctx->fres.count];
  e = sframe_frame_row_entry{};
  e.fre_start_addr = fre->fre_start_addr;
  e.fre_info = fre->fre_info;
  size_t offsets = fre_offset_count(fre->fre_info) * fre_offset_bytes(fre_offset_code(fre->fre_info));
  std::memcpy(e.fre_offsets, fre->fre_offsets, offsets);

  ctx->fre_len += static_cast<uint32_t>(stored_fre_size(fre_type, fre->fre_info));
  ctx->fres.count++;
  ctx->header.sfh_num_fres = ctx->fres.count;
  fde.func_num_fres++;
  return 0;
}

// Takes a block as sframe_decoder_fre_block returns it, in host order. The number of rows comes
// from COUNT, not from the record at the front of the block.
int sframe_encoder_add_fres_buf(sframe_encoder_ctx *ctx, uint32_t i, uint32_t count,
                                const uint8_t *block, size_t length) {
  if (!ctx || !block || length < SFRAME_FUNC_ATTR_SIZE || i >= ctx->fdes.count)
    return -1;
  if (!grow_fre_table(ctx, count, count + FDE_TABLE_STEP))
    return -1;
  sframe_fde_record &fde = ctx->fdes.entry[i];
  fde.func_info = block[2];
  fde.func_info2 = block[3];
  fde.func_rep_size = block[4];
  const uint8_t fre_type = fre_type_of(fde.func_info);

  const uint32_t first = ctx->fres.count;
  size_t pos = SFRAME_FUNC_ATTR_SIZE;
  for (uint32_t k = 0; k < count; k++) {
    size_t addr_size = sframe_fre_start_addr_size(fre_type);
    SFRAME_CHECK(addr_size != 0 && pos + addr_size + 1 <= length);
    if (!fre_info_valid(block[pos + addr_size])) {
      // Takes back the rows this call has added, so the shared table keeps only rows that a
      // function counts.
      ctx->fres.count = first;
      return -1;
    }
    sframe_frame_row_entry &e = ctx->fres.entry[first + k];
    size_t size;
    SFRAME_CHECK(decode_fre_bounded(block + pos, length - pos, &e, fre_type, &size));
    SFRAME_CHECK(e.fre_start_addr <= fde.func_size);
    pos += size;
    ctx->fres.count++;
  }
  // The rows must use up the block exactly, since the total below is taken from LENGTH.
  SFRAME_CHECK(pos == length);
  // Assigned, not added: one call supplies all of a function's rows.
  fde.func_num_fres = count;
  // The attribute record was already counted when the descriptor was appended. A block of
  // SFRAME_FUNC_ATTR_SIZE + 12 bytes adds 12.
  ctx->fre_len += static_cast<uint32_t>(length - SFRAME_FUNC_ATTR_SIZE);
  ctx->header.sfh_num_fres = ctx->fres.count;
  return 0;
}

// Works in this order: attribute records and rows in append order, then the optional sort, then
// header and descriptors, then the byte swap. ERR is required; SIZE may be null and is zero on
// failure. The context owns the returned buffer.
const uint8_t *sframe_encoder_serialize(sframe_encoder_ctx *ctx, size_t *size, bool sort, int *err) {
  if (size)
    *size = 0;
  if (!ctx || !err) {
    if (err) *err = SFRAME_ERR_INVAL;
    return nullptr;
  }
  *err = 0;
  sframe_section_header &h = ctx->header;
  if (h.sfh_version != SFRAME_VERSION_3) {
    *err = SFRAME_ERR_VERSION_INVAL;
    return nullptr;
  }
  const uint32_t nfdes = ctx->fdes.count;
  const size_t hdr_len = SFRAME_HEADER_SIZE + h.sfh_auxhdr_len;
  const size_t buf_size = hdr_len + size_t(nfdes) * SFRAME_FDE_V3_SIZE + ctx->fre_len;
  std::vector<uint8_t> buf;
  try {
    buf.assign(buf_size, 0);
  } catch (const std::bad_alloc &) {
    *err = SFRAME_ERR_NOMEM;
    return nullptr;
  }
  h.sfh_fdeoff = 0;
  h.sfh_freoff = nfdes * uint32_t(SFRAME_FDE_V3_SIZE);
  h.sfh_fre_len = ctx->fre_len;
  if (h.sfh_num_fres > 0 && !ctx->have_fres) {
    *err = SFRAME_ERR_BUF_INVAL;
    return nullptr;
  }

  uint8_t *const fre_base = buf.data() + hdr_len + h.sfh_freoff;
  uint8_t *out = fre_base;
  uint32_t global = 0;
  for (uint32_t i = 0; i < nfdes; i++) {
    const sframe_fde_record &r = ctx->fdes.entry[i];
    // The stored row count has only 16 bits, so 65535 rows is the limit per function.
    if (r.func_num_fres > 0xFFFF) {
      *err = SFRAME_ERR_BUF_INVAL;
      return nullptr;
    }
    SFRAME_CHECK(uint64_t(global) + r.func_num_fres <= ctx->fres.count);
    SFRAME_CHECK(size_t(out - fre_base) + SFRAME_FUNC_ATTR_SIZE <= ctx->fre_len);
    store<uint16_t>(out, static_cast<uint16_t>(r.func_num_fres));
    out[2] = r.func_info;
    out[3] = r.func_info2;
    out[4] = r.func_rep_size;
    out += SFRAME_FUNC_ATTR_SIZE;
    for (uint32_t k = 0; k < r.func_num_fres; k++, global++) {
      const sframe_frame_row_entry &fre = ctx->fres.entry[global];
      SFRAME_CHECK(size_t(out - fre_base) + stored_fre_size(fre_type_of(r.func_info), fre.fre_info) <=
                   ctx->fre_len);
      out = write_fre(out, fre, fre_type_of(r.func_info));
    }
  }
  SFRAME_CHECK(size_t(out - fre_base) == h.sfh_fre_len);
  SFRAME_CHECK(global == h.sfh_num_fres);
  SFRAME_CHECK((size_t)(out - buf.data()) == buf_size);

  // Sorting comes after the rows are written, because rows are matched to descriptors by append
  // order. The rows stay put; each descriptor carries its func_start_fre_off along.
  if (sort && ctx->have_fdes) {
    auto begin = ctx->fdes.entry.begin(), end = begin + nfdes;
    // Stored starts are relative to their own slot and cannot be compared directly. With slots 16
    // bytes apart, 100 in the first and 90 in the second mean 100 and 106 from the first slot, so
    // they are already in order.
    for (uint32_t i = 0; i < nfdes; i++)
      ctx->fdes.entry[i].func_start_addr += int64_t(fde_field_offset(ctx, i));
    std::stable_sort(begin, end, [](const sframe_fde_record &a, const sframe_fde_record &b) {
      return a.func_start_addr < b.func_start_addr;
    });
    // Made relative again, to the slot each descriptor now occupies.
    for (uint32_t i = 0; i < nfdes; i++)
      ctx->fdes.entry[i].func_start_addr -= int64_t(fde_field_offset(ctx, i));
    h.sfh_flags |= SFRAME_F_FDE_SORTED;
  }
  // Fails when the flags given at creation claim sorted order but SORT is false, and when no
  // descriptor was ever appended.
  if (bool(h.sfh_flags & SFRAME_F_FDE_SORTED) != sort || !ctx->have_fdes) {
    *err = SFRAME_ERR_BUF_INVAL;
    return nullptr;
  }

  // Copied only now, since the lengths, offsets and sorted flag were not final before.
  std::memcpy(buf.data(), &h, hdr_len);
  uint8_t *fde_out = buf.data() + hdr_len;
  for (uint32_t i = 0; i < nfdes; i++, fde_out += SFRAME_FDE_V3_SIZE) {
    const sframe_fde_record &r = ctx->fdes.entry[i];
    store<int64_t>(fde_out, r.func_start_addr);
    store<uint32_t>(fde_out + 8, r.func_size);
    store<uint32_t>(fde_out + 12, r.func_start_fre_off);
  }

  const bool big = h.sfh_abi_arch == SFRAME_ABI_AARCH64_ENDIAN_BIG ||
                   h.sfh_abi_arch == SFRAME_ABI_S390X_ENDIAN_BIG;
  // The section walk needs a readable header, so the header is swapped last, the reverse of
  // sframe_decode. True makes the walk read each field before swapping it.
  if (big != (std::endian::native == std::endian::big)) {
    if (sframe_section_swap_check(buf.data(), buf_size, true) != 0 ||
        sframe_header_swap(buf.data()) != 0) {
      *err = SFRAME_ERR_BUF_INVAL;
      return nullptr;
    }
  }
  ctx->sfe_data.push_back(std::move(buf));
  if (size)
    *size = buf_size;
  return ctx->sfe_data.back().data();
}
