// ARM erratum scans over damaged code: random words and assembled-looking
// multiple loads and branches, with span lists that overlap, run past the
// contents or start beyond them; every site lies inside the contents and
// nothing is read past them.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "objfile/arm/arm-errata.h"
#include "samples.h"

using namespace robustness;

namespace {

std::vector<qel_byte> random_code(std::mt19937 &random, size_t size) {
  // Words biased towards the encodings the scans look for.
  static const uint32_t seeds[] = {0xee210b02, 0xee311b04, 0xe8b003fe, 0xecb00b14, 0xf000f800,
                                   0xf000b800, 0xbf0c4611, 0xeb000001};
  std::vector<qel_byte> code(size);
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t w = random();
    if (random() % 2) w = seeds[random() % std::size(seeds)] ^ (random() % 8 ? 0 : uint32_t(random()));
    for (int b = 0; b < 4; ++b) code[i + b] = qel_byte(w >> (8 * b));
  }
  return code;
}

std::vector<arm_code_span> random_spans(std::mt19937 &random, size_t size) {
  std::vector<arm_code_span> spans;
  const int count = int(random() % 5);
  for (int i = 0; i < count; ++i) {
    const uint64_t start = random() % (size + 64);
    uint64_t end = start + random() % (size + 0x2000);
    if (random() % 8 == 0) end = ~uint64_t(0);
    spans.push_back({start, end});
    if (random() % 8 == 0) std::swap(spans.back().start, spans.back().end);  // reversed
  }
  return spans;
}

TEST(ArmErrataMutation, ScansStayInsideTheirContents) {
  std::mt19937 random(seed_for("arm-errata"));
  const int variants = rounds(300, 3000);
  for (int v = 0; v < variants; ++v) {
    const size_t size = random() % 2 ? random() % 64 : 0x1000 + random() % 0x1000;
    // A heap copy of exactly `size` bytes, so that a read past it is one a
    // sanitizer sees.
    const std::vector<qel_byte> code = random_code(random, size);
    const auto spans = random_spans(random, size);
    const bool be = random() % 2;
    for (const auto &s : arm_scan_vfp11_erratum(code, spans, VFP11_FIX_VECTOR, be))
      EXPECT_LE(s.offset + 4, code.size());
    for (const auto &s : arm_scan_stm32l4xx_erratum(code, spans, STM32L4XX_FIX_ALL, be))
      EXPECT_LE(s.offset + 4, code.size());
    std::vector<arm_a8_candidate> candidates(1);
    candidates[0].address = 0xffe;
    candidates[0].r_type = ARM_R_THM_CALL;
    for (const auto &s : arm_scan_cortex_a8(code, spans, random() % 0x2000, candidates,
                                            random() % 2, be))
      EXPECT_LE(s.offset + 4, code.size());
    std::vector<arm_mapping_entry> map;
    for (int i = 0; i < int(random() % 6); ++i)
      map.push_back({uint64_t(random() % (size + 16)), uint8_t("atdx"[random() % 4])});
    for (const char type : {'a', 't', 'd'})
      for (const arm_code_span &span : arm_mapping_spans(map, size, type)) {
        EXPECT_LT(span.start, span.end);
        EXPECT_LE(span.end, size);
      }
  }
}

}  // namespace
