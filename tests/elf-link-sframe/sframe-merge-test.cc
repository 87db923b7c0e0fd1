// Merging .sframe inputs as a link does: sections written by the library's
// encoder (no LLVM tool writes SFrame), relocated at made-up function
// addresses, merged in link order with some functions discarded; the
// output decodes to one sorted descriptor per kept function at its address
// with the inputs' frame rows.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "objfile/elf-link/elf-sframe.h"
#include "tests/sframe/sframe-builder.h"

namespace {

constexpr uint64_t out_address = 0x600000;  // of the output .sframe

struct function {
  uint64_t address;
  uint32_t size;
  std::vector<std::vector<uint8_t>> rows;  // FREs: start, then CFA offset
};

struct input {
  std::vector<function> functions;
  std::vector<uint8_t> bytes;
  std::vector<Elf_Internal_Rela> relocs;
  sframe_section_state state;
  uint64_t output_offset = 0;
};

// An input section as an assembler would write it: unsorted, start fields
// 0 with a relocation each.
void build(input &in, uint8_t abi = SFRAME_ABI_AARCH64_ENDIAN_LITTLE) {
  int err = 0;
  sframe_encoder_ctx *e = sframe_encoder_create(3, SFRAME_F_FDE_FUNC_START_PCREL, abi, 0, 0, &err);
  ASSERT_NE(e, nullptr);
  for (uint32_t i = 0; i < in.functions.size(); ++i) {
    const function &f = in.functions[i];
    ASSERT_EQ(sframe_encoder_append_fde(e, 0, f.size), 0);
    for (const auto &row : f.rows) {
      sframe_frame_row_entry fre{};
      fre.fre_start_addr = row[0];
      fre.fre_info = uint8_t(1 | 1 << 1);  // SP-based, one 1-byte offset
      fre.fre_offsets[0] = row[1];
      ASSERT_EQ(sframe_encoder_add_fre(e, i, &fre), 0);
    }
    in.relocs.push_back({28 + 16 * uint64_t(i), uint64_t(i + 1) << 32 | 260, 0});
  }
  size_t size = 0;
  const uint8_t *data = sframe_encoder_serialize(e, &size, false, &err);
  ASSERT_NE(data, nullptr);
  in.bytes.assign(data, data + size);
  sframe_encoder_release(&e);
  unsigned bad = 0;
  ASSERT_TRUE(sframe_state_parse(in.state, in.bytes, in.relocs, false, bad));
}

// The contents with each start field relocated PC-relative at its input place.
std::vector<uint8_t> relocated(const input &in) {
  std::vector<uint8_t> b = in.bytes;
  for (size_t i = 0; i < in.relocs.size(); ++i) {
    const int64_t v = int64_t(in.functions[i].address) -
                      int64_t(out_address + in.output_offset + in.relocs[i].r_offset);
    memcpy(&b[in.relocs[i].r_offset], &v, 8);
  }
  return b;
}

TEST(SframeMerge, KeptFunctionsSortedAtTheirAddresses) {
  input a, b;
  a.functions = {{0x403000, 0x40, {{0, 0}, {4, 16}}},
                 {0x401000, 0x20, {{0, 0}}},
                 {0x402000, 0x30, {{0, 0}, {8, 32}}}};
  b.functions = {{0x400800, 0x10, {{0, 0}}}, {0x404000, 0x50, {{0, 0}, {4, 48}}}};
  ASSERT_NO_FATAL_FAILURE(build(a));
  ASSERT_NO_FATAL_FAILURE(build(b));
  // The second function of the first input lies in discarded code.
  EXPECT_TRUE(sframe_state_mark_deleted(a.state, false, [](uint32_t index, uint64_t) {
    return index == 1;
  }));
  EXPECT_FALSE(sframe_state_mark_deleted(a.state, false, [](uint32_t, uint64_t) { return false; }));
  b.output_offset = a.bytes.size();

  sframe_encoder_ctx *enc = nullptr;
  // Offsets are mapped before each input is merged.
  EXPECT_EQ(sframe_state_output_offset(a.state, enc, 28, 0), 28u);
  EXPECT_EQ(sframe_state_output_offset(a.state, enc, 44, 0), SFRAME_OFFSET_NONE);
  EXPECT_EQ(sframe_state_output_offset(a.state, enc, 60, 0), 44u);
  EXPECT_EQ(sframe_state_output_offset(a.state, enc, 30, 0), SFRAME_OFFSET_NONE)
      << "no start field there";
  ASSERT_EQ(sframe_state_merge(enc, a.state, relocated(a), 0, false, false, false),
            sframe_merge_status::merged);
  EXPECT_EQ(a.state.state, 2);
  EXPECT_EQ(sframe_state_output_offset(b.state, enc, 44, b.output_offset) + b.output_offset,
            28u + 16 * 3);
  ASSERT_EQ(sframe_state_merge(enc, b.state, relocated(b), b.output_offset, false, false, false),
            sframe_merge_status::merged);

  std::vector<uint8_t> out;
  int err = 0;
  ASSERT_TRUE(sframe_serialize_output(enc, false, out, err)) << err;
  sframe_encoder_release(&enc);

  sframe_decoder_ctx *d = sframe_decode(out.data(), out.size(), &err);
  ASSERT_NE(d, nullptr) << err;
  EXPECT_TRUE(sframe_decoder_header_flags(d) & SFRAME_F_FDE_SORTED);
  std::map<uint64_t, const function *> want;
  for (const input *in : {&a, &b})
    for (size_t i = 0; i < in->functions.size(); ++i)
      if (!(in == &a && i == 1)) want[in->functions[i].address] = &in->functions[i];
  ASSERT_EQ(sframe_decoder_fde_count(d), want.size());
  auto it = want.begin();
  for (uint32_t i = 0; i < sframe_decoder_fde_count(d); ++i, ++it) {
    uint32_t fres = 0, size = 0;
    int64_t start = 0;
    ASSERT_EQ(sframe_decoder_read_fde_v3(d, i, &fres, &size, &start, nullptr, nullptr, nullptr), 0);
    const uint64_t address = out_address + sframe_decoder_fde_start_offset(d, i, &err) + start;
    EXPECT_EQ(address, it->first) << i;
    EXPECT_EQ(size, it->second->size) << i;
    ASSERT_EQ(fres, it->second->rows.size()) << i;
    for (uint32_t j = 0; j < fres; ++j) {
      sframe_frame_row_entry fre{};
      ASSERT_EQ(sframe_decoder_get_fre(d, i, j, &fre), 0);
      EXPECT_EQ(fre.fre_start_addr, it->second->rows[j][0]);
      EXPECT_EQ(sframe_fre_cfa(d, &fre, SFRAME_LAYOUT_STANDARD, &err), it->second->rows[j][1]);
    }
  }
  // The PC lookup of the merged section finds the second row of 0x404000.
  sframe_frame_row_entry fre{};
  ASSERT_EQ(sframe_find_fre(d, int64_t(0x404006 - out_address), &fre), 0);
  EXPECT_EQ(sframe_fre_cfa(d, &fre, SFRAME_LAYOUT_STANDARD, &err), 48);
  sframe_decoder_release(&d);
}

// Relocatable output copies the stored starts and leaves the order alone.
TEST(SframeMerge, RelocatableKeepsStartsAndOrder) {
  input a;
  a.functions = {{0x2000, 0x10, {{0, 0}}}, {0x1000, 0x10, {{0, 0}}}};
  ASSERT_NO_FATAL_FAILURE(build(a));
  sframe_encoder_ctx *enc = nullptr;
  ASSERT_EQ(sframe_state_merge(enc, a.state, a.bytes, 0, true, false, false),
            sframe_merge_status::merged);
  std::vector<uint8_t> out;
  int err = 0;
  ASSERT_TRUE(sframe_serialize_output(enc, true, out, err));
  sframe_encoder_release(&enc);
  EXPECT_EQ(out, a.bytes);
}

TEST(SframeMerge, Refusals) {
  // A first input of ABI 0 merges nothing and makes no encoder.
  {
    input z;
    z.functions = {{0x1000, 0x10, {{0, 0}}}};
    ASSERT_NO_FATAL_FAILURE(build(z, 0));
    sframe_encoder_ctx *enc = nullptr;
    EXPECT_EQ(sframe_state_merge(enc, z.state, z.bytes, 0, false, false, false),
              sframe_merge_status::nothing);
    EXPECT_EQ(enc, nullptr);
  }
  // ABI ids 2 then 3.
  {
    input a, b;
    a.functions = b.functions = {{0x1000, 0x10, {{0, 0}}}};
    ASSERT_NO_FATAL_FAILURE(build(a, SFRAME_ABI_AARCH64_ENDIAN_LITTLE));
    ASSERT_NO_FATAL_FAILURE(build(b, SFRAME_ABI_AMD64_ENDIAN_LITTLE));
    sframe_encoder_ctx *enc = nullptr;
    EXPECT_EQ(sframe_state_merge(enc, a.state, relocated(a), 0, false, false, false),
              sframe_merge_status::merged);
    EXPECT_EQ(sframe_state_merge(enc, b.state, relocated(b), 64, false, false, false),
              sframe_merge_status::abi_mismatch);
    sframe_encoder_release(&enc);
  }
  // Version 2, written by the test-side builder: refused, the version told.
  {
    sframe_test::section_spec spec;
    spec.version = 2;
    spec.flags = 0x4;
    sframe_test::fde_spec f;
    f.size = 0x10;
    f.fres.push_back({});
    spec.fdes.push_back(f);
    std::vector<uint8_t> v2 = sframe_test::build_section(spec);
    sframe_section_state st;
    unsigned bad = 0;
    EXPECT_FALSE(sframe_state_parse(st, v2, {}, false, bad));
    EXPECT_EQ(bad, 2u);
    EXPECT_EQ(st.decoder, nullptr);
  }
  // An encoder that never received a descriptor cannot write a section:
  // the write fails instead of storing nothing and succeeding.
  {
    int err = 0;
    sframe_encoder_ctx *enc = sframe_encoder_create(3, SFRAME_F_FDE_FUNC_START_PCREL, 2, 0, 0, &err);
    std::vector<uint8_t> out;
    EXPECT_FALSE(sframe_serialize_output(enc, false, out, err));
    EXPECT_NE(err, 0);
    EXPECT_TRUE(out.empty());
    sframe_encoder_release(&enc);
  }
  // A mapped offset once the input is merged is an internal error.
  {
    input a;
    a.functions = {{0x1000, 0x10, {{0, 0}}}};
    ASSERT_NO_FATAL_FAILURE(build(a));
    sframe_encoder_ctx *enc = nullptr;
    sframe_state_merge(enc, a.state, relocated(a), 0, false, false, false);
    EXPECT_EQ(sframe_state_output_offset(a.state, enc, 28, 0), SFRAME_OFFSET_NONE);
    sframe_encoder_release(&enc);
  }
}

}  // namespace
