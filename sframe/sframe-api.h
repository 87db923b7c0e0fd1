// SFrame stack-trace format: the stored records, the decoder and the
// encoder.  A decoder context validates one section (either byte order,
// versions 2 and 3) and answers descriptor and frame-row queries; an
// encoder context collects descriptors and frame rows and writes one
// version-3 section.  Nothing here prints except the optional debug lines
// enabled by SFRAME_DEBUG; failures are sframe_error numbers.
#ifndef SFRAME_SFRAME_API_H
#define SFRAME_SFRAME_API_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The numbers have gaps, so they cannot index a message table directly.
enum sframe_error {
  SFRAME_ERR_OK = 0,
  SFRAME_ERR_VERSION_INVAL = 2000,  // unsupported version (encoder)
  SFRAME_ERR_NOMEM = 2001,
  SFRAME_ERR_INVAL = 2002,          // bad argument
  SFRAME_ERR_BUF_INVAL = 2003,      // invalid or corrupt section buffer
  SFRAME_ERR_ECTX_INVAL = 2005,     // bad encoder context
  SFRAME_ERR_FDE_INVAL = 2006,      // descriptor index out of range (encoder)
  SFRAME_ERR_FRE_INVAL = 2007,      // invalid frame row entry
  SFRAME_ERR_DCTX_INVAL = 2008,     // descriptor index out of range (decoder)
  SFRAME_ERR_FREOFFSET_NOPRESENT = 2011,
};

// The two bytes differ, so a section in the other byte order shows 0xE2DE and can be recognised
// before another multi-byte field is read.
constexpr uint16_t SFRAME_MAGIC = 0xDEE2;
constexpr uint8_t SFRAME_VERSION_1 = 1;
constexpr uint8_t SFRAME_VERSION_2 = 2;
constexpr uint8_t SFRAME_VERSION_3 = 3;

// These are single bits of sfh_flags and combine by OR: sorted with PC-relative starts is 0x5.
constexpr uint8_t SFRAME_F_FDE_SORTED = 0x1;
constexpr uint8_t SFRAME_F_FRAME_POINTER = 0x2;  // versions 1 and 2 only
// When set, a stored function start is relative to the field that holds it, otherwise to the start
// of the section.
constexpr uint8_t SFRAME_F_FDE_FUNC_START_PCREL = 0x4;

// One number carries architecture and byte order together, which is why AArch64 takes two.
constexpr uint8_t SFRAME_ABI_AARCH64_ENDIAN_BIG = 1;
constexpr uint8_t SFRAME_ABI_AARCH64_ENDIAN_LITTLE = 2;
constexpr uint8_t SFRAME_ABI_AMD64_ENDIAN_LITTLE = 3;
constexpr uint8_t SFRAME_ABI_S390X_ENDIAN_BIG = 4;

// The code is the base-2 logarithm of the width of a row's start address: 0, 1 and 2 mean 1, 2 and
// 4 bytes. A 300-byte function has offsets above 255 and needs ADDR2.
constexpr uint8_t SFRAME_FRE_TYPE_ADDR1 = 0;
constexpr uint8_t SFRAME_FRE_TYPE_ADDR2 = 1;
constexpr uint8_t SFRAME_FRE_TYPE_ADDR4 = 2;
constexpr uint8_t SFRAME_FDE_TYPE_PCINC = 0;
// Rows of this type match the offset within a repeating block, as in a PLT: with 16-byte blocks,
// offset 0x34 is looked up as 4. PCINC rows match the offset from the function start.
constexpr uint8_t SFRAME_FDE_TYPE_PCMASK = 1;

// These widths follow the same 1, 2, 4 pattern as the row types but describe stack offsets, so the
// two sets must not be mixed.
constexpr uint8_t SFRAME_FRE_OFFSET_1B = 0;
constexpr uint8_t SFRAME_FRE_OFFSET_2B = 1;
constexpr uint8_t SFRAME_FRE_OFFSET_4B = 2;

constexpr size_t SFRAME_HEADER_SIZE = 28;
// Stored sizes must come from these constants and not from sizeof(sframe_fde_record), whose 23
// bytes of fields are padded to 24 in memory.
constexpr size_t SFRAME_FDE_V2_SIZE = 20;
constexpr size_t SFRAME_FDE_V3_SIZE = 16;
constexpr size_t SFRAME_FUNC_ATTR_SIZE = 5;
// Counted in bytes, not offsets: room for twelve 2-byte or six 4-byte offsets.
constexpr size_t SFRAME_FRE_OFFSETS_MAX = 24;

// The stored 28-byte header; its layout has no padding, so it is copied
// to and from section bytes as it stands.
struct sframe_section_header {
  uint16_t sfh_magic;
  uint8_t sfh_version;
  uint8_t sfh_flags;
  uint8_t sfh_abi_arch;
  // A fixed offset from the CFA holds for the whole section and spares the rows from storing it; 0
  // means none is fixed. On AMD64 the return address sits at -8.
  int8_t sfh_cfa_fixed_fp_offset;
  int8_t sfh_cfa_fixed_ra_offset;
  // Bytes that follow the fixed header. The two table offsets below count from the end of both, so
  // a length of 4 makes them start at byte 32.
  uint8_t sfh_auxhdr_len;
  uint32_t sfh_num_fdes;
  uint32_t sfh_num_fres;
  // Length in bytes. Rows vary in size, so it cannot be derived from sfh_num_fres.
  uint32_t sfh_fre_len;
  uint32_t sfh_fdeoff;
  uint32_t sfh_freoff;
};
// Eight bytes of small fields, then five 4-byte words, make 28. The check catches a change of size
// but not two equal-sized fields trading places.
static_assert(sizeof(sframe_section_header) == SFRAME_HEADER_SIZE);

// One function descriptor, in memory, for both versions.
struct sframe_fde_record {
  // Signed, since a function can lie before its reference point, and wide enough for version 3;
  // the version 2 reader hands out only 32 bits.
  int64_t func_start_addr;
  uint32_t func_size;
  uint32_t func_start_fre_off;
  uint32_t func_num_fres;
  // Holds the row type and descriptor type packed together, as built by
  // sframe_fde_create_func_info.
  uint8_t func_info;
  uint8_t func_info2;
  // Size of the repeating block, meaningful for PCMASK descriptors.
  uint8_t func_rep_size;
};

struct sframe_fde_table {
  uint32_t count = 0;
  uint32_t alloced = 0;
  std::vector<sframe_fde_record> entry;
};

struct sframe_frame_row_entry {
  uint32_t fre_start_addr;
  // Packed raw bytes whose width fre_info gives, so an offset's index is not an array index: at 2
  // bytes each, offset 2 starts at byte 4.
  uint8_t fre_offsets[SFRAME_FRE_OFFSETS_MAX];
  uint8_t fre_info;
};

// Which layout of stack offsets an FRE getter reads.
enum sframe_layout_selector {
  SFRAME_LAYOUT_STANDARD = 0,
  SFRAME_LAYOUT_FLEX = 1,
};

// Both contexts are incomplete types here, so callers hold only pointers and go through the
// functions below.
struct sframe_decoder_ctx;
struct sframe_encoder_ctx;

// Stored-format helpers.
uint8_t sframe_fde_create_func_info(uint8_t fre_type, uint8_t fde_type);
uint8_t sframe_fre_type_for_size(uint64_t func_size);
size_t sframe_fre_start_addr_size(uint8_t fre_type);
int sframe_header_swap(void *buffer);
int sframe_section_swap_check(void *buffer, size_t size, bool to_foreign);
int sframe_decode_fre(const uint8_t *bytes, sframe_frame_row_entry *fre,
                      uint8_t fre_type, size_t *size);

// Decoder.
sframe_decoder_ctx *sframe_decode(const void *buffer, size_t size, int *err);
void sframe_decoder_release(sframe_decoder_ctx **ctx);
uint8_t sframe_decoder_abi_id(const sframe_decoder_ctx *ctx);
int8_t sframe_decoder_fixed_fp(const sframe_decoder_ctx *ctx);
int8_t sframe_decoder_fixed_ra(const sframe_decoder_ctx *ctx);
uint8_t sframe_decoder_format_version(const sframe_decoder_ctx *ctx);
uint8_t sframe_decoder_header_flags(const sframe_decoder_ctx *ctx);
size_t sframe_decoder_header_length(const sframe_decoder_ctx *ctx);
uint32_t sframe_decoder_fde_count(const sframe_decoder_ctx *ctx);
uint32_t sframe_decoder_fde_start_offset(const sframe_decoder_ctx *ctx,
                                         uint32_t i, int *err);
int sframe_decoder_read_fde_v2(const sframe_decoder_ctx *ctx, uint32_t i,
                               uint32_t *fre_count, uint32_t *func_size,
                               int32_t *start, uint8_t *info,
                               uint8_t *rep_size);
int sframe_decoder_read_fde_v3(const sframe_decoder_ctx *ctx, uint32_t i,
                               uint32_t *fre_count, uint32_t *func_size,
                               int64_t *start, uint8_t *info, uint8_t *info2,
                               uint8_t *rep_size);
// The block, length and count match what sframe_encoder_add_fres_buf takes, so a function's rows
// can move to an encoder without being decoded one by one.
int sframe_decoder_fre_block(const sframe_decoder_ctx *ctx, uint32_t i,
                             const uint8_t **block, size_t *length,
                             uint32_t *fre_count);
int sframe_decoder_get_fre(const sframe_decoder_ctx *ctx, uint32_t i,
                           uint32_t j, sframe_frame_row_entry *fre);
int sframe_find_fre(const sframe_decoder_ctx *ctx, int64_t address,
                    sframe_frame_row_entry *fre);

// Frame-row getters.
int64_t sframe_fre_offset_by_index(const sframe_frame_row_entry *fre,
                                   uint32_t i, int *err);
uint8_t sframe_fre_cfa_base_reg(const sframe_frame_row_entry *fre, int *err);
int32_t sframe_fre_cfa(const sframe_decoder_ctx *header,
                       const sframe_frame_row_entry *fre,
                       sframe_layout_selector selector, int *err);
// The row alone is not enough: where the ABI fixes this offset, the value lies in the section
// header, hence the decoder argument.
int32_t sframe_fre_fp(const sframe_decoder_ctx *header,
                      const sframe_frame_row_entry *fre,
                      sframe_layout_selector selector, int *err);
int32_t sframe_fre_ra(const sframe_decoder_ctx *header,
                      const sframe_frame_row_entry *fre,
                      sframe_layout_selector selector, int *err);
// A mangled return address carries a pointer-authentication signature, which must be removed
// before it is used as an address.
bool sframe_fre_ra_mangled(const sframe_frame_row_entry *fre, int *err);
bool sframe_fre_ra_undefined(const sframe_frame_row_entry *fre, int *err);

// Encoder.
sframe_encoder_ctx *sframe_encoder_create(uint8_t version, uint8_t flags,
                                          uint8_t abi, int8_t fixed_fp,
                                          int8_t fixed_ra, int *err);
void sframe_encoder_release(sframe_encoder_ctx **ctx);
uint8_t sframe_encoder_abi_id(const sframe_encoder_ctx *ctx);
uint8_t sframe_encoder_header_flags(const sframe_encoder_ctx *ctx);
uint8_t sframe_encoder_format_version(const sframe_encoder_ctx *ctx);
size_t sframe_encoder_header_length(const sframe_encoder_ctx *ctx);
uint32_t sframe_encoder_fde_count(const sframe_encoder_ctx *ctx);
uint32_t sframe_encoder_fde_start_offset(const sframe_encoder_ctx *ctx,
                                         uint32_t i, int *err);
int sframe_encoder_append_fde(sframe_encoder_ctx *ctx, int64_t start,
                              uint32_t func_size);
int sframe_encoder_append_fde_v2(sframe_encoder_ctx *ctx, int64_t start,
                                 uint32_t func_size, uint8_t info,
                                 uint8_t rep_size);
int sframe_encoder_append_fde_v3(sframe_encoder_ctx *ctx, int64_t start,
                                 uint32_t func_size, uint8_t info,
                                 uint8_t info2, uint8_t rep_size);
// Here i names a descriptor, so the descriptor has to be appended before its rows.
int sframe_encoder_add_fre(sframe_encoder_ctx *ctx, uint32_t i,
                           const sframe_frame_row_entry *fre);
int sframe_encoder_add_fres_buf(sframe_encoder_ctx *ctx, uint32_t i,
                                uint32_t count, const uint8_t *block,
                                size_t length);
// Sorting reorders descriptors by start address, so an index used while appending need not name
// the same function in the output.
const uint8_t *sframe_encoder_serialize(sframe_encoder_ctx *ctx, size_t *size,
                                        bool sort, int *err);

#endif
