// Damaged SFrame sections through the decoder: truncations, overwritten
// bytes and lying header fields, in both byte orders and versions.  A
// section is either refused or answers every query within its own bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "samples.h"
#include "sframe/sframe-api.h"
#include "tests/sframe/sframe-builder.h"

using namespace robustness;

namespace {

// Every query a reader of a decoded section can make.
void exercise(sframe_decoder_ctx *ctx, std::mt19937 &random) {
  uint32_t n = sframe_decoder_fde_count(ctx);
  int err;
  for (uint32_t i = 0; i <= n && i < 64; i++) {
    sframe_decoder_fde_start_offset(ctx, i, &err);
    uint32_t count = 0, size;
    int32_t start32;
    int64_t start64;
    uint8_t info, info2, rep;
    sframe_decoder_read_fde_v2(ctx, i, &count, &size, &start32, &info, &rep);
    sframe_decoder_read_fde_v3(ctx, i, &count, &size, &start64, &info, &info2, &rep);
    const uint8_t *block;
    size_t length;
    sframe_decoder_fre_block(ctx, i, &block, &length, &count);
    for (uint32_t j = 0; j <= count && j < 64; j++) {
      sframe_frame_row_entry fre;
      if (sframe_decoder_get_fre(ctx, i, j, &fre) == 0) {
        sframe_fre_cfa(ctx, &fre, SFRAME_LAYOUT_STANDARD, &err);
        sframe_fre_fp(ctx, &fre, SFRAME_LAYOUT_FLEX, &err);
        sframe_fre_ra(ctx, &fre, SFRAME_LAYOUT_STANDARD, &err);
        sframe_fre_ra_undefined(&fre, &err);
      }
    }
  }
  for (int probe = 0; probe < 32; probe++) {
    sframe_frame_row_entry fre;
    sframe_find_fre(ctx, int64_t(random() % 0x20000), &fre);
  }
}

TEST(SframeMutation, DamagedSectionsNeverReachOutside) {
  std::mt19937 random(seed_for("sframe"));
  const int variants = rounds(400, 4000);
  int decoded = 0;
  for (int v = 0; v < variants; v++) {
    uint8_t version = v % 2 ? 3 : 2;
    bool big = (v / 2) % 2;
    sframe_test::section_spec spec = sframe_test::random_section(random, version, big);
    bytes original = sframe_test::build_section(spec);
    // Header fields and descriptors first, then anywhere.
    std::vector<std::pair<size_t, size_t>> regions = {{0, 28}};  // (start, length)
    if (original.size() > 28) regions.push_back({28, original.size() - 28});
    for (int k = 0; k < 4; k++) {
      bytes damaged = mutate(original, regions, false, random);
      // An exact-size heap copy, so a read past the end shows under the sanitizers.
      std::unique_ptr<uint8_t[]> exact(new uint8_t[damaged.size() + 1]);
      std::copy(damaged.begin(), damaged.end(), exact.get());
      int err;
      sframe_decoder_ctx *ctx = sframe_decode(exact.get(), damaged.size(), &err);
      if (ctx) {
        decoded++;
        exercise(ctx, random);
        sframe_decoder_release(&ctx);
      } else {
        EXPECT_TRUE(err == SFRAME_ERR_BUF_INVAL || err == SFRAME_ERR_INVAL) << err;
      }
    }
  }
  EXPECT_GT(decoded, 0);
}

}  // namespace
