// The cfi flash's command set in process, through the core map: program,
// erase, status, identifier reads, wrong widths, and accesses that run
// past the end of a device whose size is not a power of two.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>

#include "tests/hw/hw-test-util.h"

namespace {

constexpr uint32_t kBase = 0x20000000;

struct flash {
  test_instance t;
  explicit flash(std::initializer_list<const char*> words) : t(words) {}
  void write(uint32_t offset, std::initializer_list<uint8_t> bytes) {
    uint8_t b[8];
    std::copy(bytes.begin(), bytes.end(), b);
    ASSERT_EQ(sim_core_write_bytes(t.sd(), nullptr, SIM_CORE_WRITE_MAP, b, kBase + offset,
                                   unsigned(bytes.size())),
              bytes.size());
  }
  uint32_t read(uint32_t offset, unsigned n = 1) {
    uint8_t b[4] = {0x5a, 0x5a, 0x5a, 0x5a};
    EXPECT_EQ(sim_core_read_bytes(t.sd(), nullptr, SIM_CORE_READ_MAP, b, kBase + offset, n), n);
    uint32_t v = 0;
    for (unsigned i = 0; i < n; ++i) v |= uint32_t(b[i]) << (8 * i);
    return v;
  }
};

TEST(HwFlash, CommandSetOne) {
  flash f({"--hw-device", "/cfi@0x20000000/reg 0x20000000 0x1000", "--hw-device",
           "/cfi@0x20000000/cmdset 1", "--hw-device", "/cfi@0x20000000/erase_regions 2 0x800"});
  ASSERT_NE(f.t.sd(), nullptr) << f.t.err();
  EXPECT_EQ(f.read(0x10), 0xffu);
  f.write(0x10, {0x40});
  f.write(0x10, {0x12});
  EXPECT_EQ(f.read(0x10), 0x80u);  // the status register after a program
  f.write(0, {0xff});
  EXPECT_EQ(f.read(0x10), 0x12u);
  f.write(0x10, {0x40});
  f.write(0x10, {0xff});  // programming cannot set bits
  f.write(0, {0xff});
  EXPECT_EQ(f.read(0x10), 0x12u);
  f.write(0x20, {0x40, 0x00});  // wider than the flash: ignored
  EXPECT_EQ(f.read(0x20), 0xffu);
  // A failed erase sets 0x30 and erases nothing; in STATUS 0x50 is not
  // handled, in READ it clears the status.
  f.write(0x10, {0x20});
  f.write(0x10, {0x00});
  EXPECT_EQ(f.read(0), 0xb0u);
  f.write(0, {0x50});
  EXPECT_EQ(f.read(0), 0xb0u);
  f.write(0, {0xff});
  f.write(0, {0x50});
  EXPECT_EQ(f.read(0x10), 0x12u);
  // Erasing block 1 leaves block 0.
  f.write(0x810, {0x40});
  f.write(0x810, {0x00});
  f.write(0, {0xff});
  f.write(0x900, {0x20});
  f.write(0x900, {0xd0});
  EXPECT_EQ(f.read(0), 0x80u);
  f.write(0, {0xff});
  EXPECT_EQ(f.read(0x810), 0xffu);
  EXPECT_EQ(f.read(0x10), 0x12u);
  // Identifier reads, one byte wide.
  f.write(0, {0x90});
  EXPECT_EQ(f.read(0), 0x89u);
  EXPECT_EQ(f.read(1), 0xadu);
  EXPECT_EQ(f.read(2), 0u);
  EXPECT_EQ(f.read(3), 0u);  // not handled: the buffer stays zero
  // The query, entered only at word offset 0x55.
  f.write(0x54, {0x98});
  EXPECT_EQ(f.read(0x10), 0u);  // still READ_ID, not handled there
  f.write(0x55, {0x98});
  EXPECT_EQ(f.read(0x10), uint32_t('Q'));
  EXPECT_EQ(f.read(0x2c), 1u);
  // One byte per word: 2 blocks - 1, then 0x800 / 256, low bytes first.
  EXPECT_EQ(f.read(0x2d, 4), 1u);
  EXPECT_EQ(f.read(0x2e), 0u);
  EXPECT_EQ(f.read(0x2f), 8u);
  EXPECT_EQ(f.read(0x30), 0u);
  EXPECT_EQ(f.read(0x31), 0u);             // beyond the regions
}

TEST(HwFlash, AccessesPastTheEndOfTheDevice) {
  flash f({"--hw-device", "/cfi@0x20000000/reg 0x20000000 0x2000", "--hw-device",
           "/cfi@0x20000000/cmdset 1", "--hw-device", "/cfi@0x20000000/size 0x1002",
           "--hw-device", "/cfi@0x20000000/width 32"});
  ASSERT_NE(f.t.sd(), nullptr) << f.t.err();
  // Offsets are masked with size - 1 (0x1001): 0x1001 is the last byte.
  EXPECT_EQ(f.read(0x1001, 4), 0xffffffffu);
  f.write(0x1001, {0x40, 0, 0, 0});
  f.write(0x1001, {0x00, 0x00, 0x00, 0x00});
  f.write(0, {0xff, 0, 0, 0});
  EXPECT_EQ(f.read(0x1001, 4), 0xffffff00u);
  // The whole block of an erase that reaches beyond the device.
  f.write(0x1000, {0x20, 0, 0, 0});
  f.write(0x1000, {0xd0, 0, 0, 0});
  f.write(0, {0xff, 0, 0, 0});
  EXPECT_EQ(f.read(0x1001, 1), 0xffu);
}

TEST(HwFlashDeathTest, Configuration) {
  struct row {
    const char* extra;
    const char* message;
  } rows[] = {
      {"/cfi@0x20000000/width 12", "\"width\" must be 8 or 16 or 32, not 12"},
      {"/cfi@0x20000000/size 0x20000000", "flash size 536870912 is larger than 268435456 bytes"},
      {"/cfi@0x20000000/voltage 1 2 3 4 5", "\"voltage\" may have only 4 arguments"},
      {"/cfi@0x20000000/timeout 1 2 3 4 5 6 7 8 9", "\"timeout\" may have only 8 arguments"},
      {"/cfi@0x20000000/erase_regions 0x10001 1", "erase blocks 65537 too big to fit into region info"},
      {"/cfi@0x20000000/erase_regions 1 0xffff01", "erase size 16776961 too big to fit into region info"},
  };
  for (const row& r : rows) {
    EXPECT_EXIT(
        {
          test_instance t({"--hw-device", "/cfi@0x20000000/reg 0x20000000 0x1000", "--hw-device",
                           "/cfi@0x20000000/cmdset 1", "--hw-device", r.extra});
        },
        ::testing::ExitedWithCode(1), hw_test::literally(r.message))
        << r.extra;
  }
}

}  // namespace
