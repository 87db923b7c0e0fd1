// Core memory map and sized access: attach rules, levels and the lookup
// cache, modulo regions, byte copies, the alignment policies and faults
// of real AArch64 loads and stores, core trace and core profiling.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/common/fw-test-util.h"

namespace {

// Exercises the simulator's memory at three depths: attaching and detaching regions directly,
// calling the sized read and write functions, and running short AArch64 programs whose loads and
// stores succeed or fault. Tests that touch memory create their own test_instance, so regions do
// not leak between them. Contents are usually prepared through the debugger interface and then
// read through the CPU's access path. The target byte order is a global that some tests switch
// midway.
constexpr uint32_t kCodeAddress = 0x1000;
constexpr uint32_t kDataAddress = 0x2000;

// Uses the CPU's sized-access path, the one with the lookup cache, so a test can see whether a
// stale region is still being used.
uint8_t read_byte(test_instance& t, uint32_t address) {
  return sim_core_read_aligned_1(t.cpu(), 0, SIM_CORE_READ_MAP, address);
}

// A failed ASSERT returns from this helper only; the calling test carries on.
void write_byte(test_instance& t, uint32_t address, uint8_t value) {
  ASSERT_EQ(sim_debugger_write_memory(t.sd(), address, &value, 1), 1);
}

// The register is fetched as little-endian bytes, so the loop starts with the most significant
// one, at index 7.
uint64_t x_register(test_instance& t, int regno) {
  unsigned char buffer[64] = {};
  t.cpu()->register_fetch_fn(t.cpu(), regno, buffer, 64);
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | buffer[i];
  return v;
}

// Each byte holds its own offset, so a loaded value shows which addresses it came from.
void fill_data(test_instance& t) {
  for (int i = 0; i < 16; ++i) write_byte(t, kDataAddress + i, uint8_t(i));
}

TEST(CoreMap, RegionsThatTouchAreAcceptedAndSharingOneByteIsRefused) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  sim_core_attach(t.sd(), nullptr, 0, SIM_CORE_RWX_MASK, 0, 0x30000000, 0x1000, 0, nullptr,
                  nullptr);
  sim_core_attach(t.sd(), nullptr, 0, SIM_CORE_RWX_MASK, 0, 0x30001000, 0x10, 0, nullptr,
                  nullptr);
  write_byte(t, 0x30001000, 7);
  EXPECT_EQ(read_byte(t, 0x30001000), 7);
  // The first region ends at 0x30000fff, so this one shares exactly that byte with it. The fatal
  // attach runs in a child process and leaves this instance's map alone.
  EXPECT_EXIT(sim_core_attach(t.sd(), nullptr, 0, SIM_CORE_RWX_MASK, 0, 0x30000fff, 0x10, 0,
                              nullptr, nullptr),
              ::testing::ExitedWithCode(1),
              "memory map 0:0x30000fff\\.\\.0x3000100e \\(16 bytes\\) overlaps "
              "0:0x30000000\\.\\.0x30000fff \\(4096 bytes\\)\nQuit Simulator");
}

TEST(CoreMap, LowerLevelHidesHigherLevelAndTheCacheFollows) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  sim_core_attach(t.sd(), nullptr, 1, SIM_CORE_RWX_MASK, 0, 0x20000000, 0x10000, 0, nullptr,
                  nullptr);
  write_byte(t, 0x20000100, 0xAA);
  EXPECT_EQ(read_byte(t, 0x20000100), 0xAA);  // remembered as the last hit

  // This region covers part of the one just cached. If attaching did not drop the cached hit, the
  // next read would still return 0xAA.
  sim_core_attach(t.sd(), nullptr, 0, SIM_CORE_RWX_MASK, 0, 0x20000000, 0x1000, 0, nullptr,
                  nullptr);
  write_byte(t, 0x20000100, 0xBB);
  EXPECT_EQ(read_byte(t, 0x20000100), 0xBB);
  // The level-0 region is only 0x1000 bytes long, so 0x20002000 falls through to level 1.
  EXPECT_EQ(read_byte(t, 0x20002000), 0x00);  // only the level-1 region covers it
  EXPECT_EQ(read_byte(t, 0x20000100), 0xBB);  // the hidden region was not cached

  // Detaching uncovers the level-1 byte, which still holds 0xAA because 0xBB went to the other
  // region. A cached hit on the removed region must not survive this.
  sim_core_detach_region(t.sd(), nullptr, 0, 0, 0x20000000);
  EXPECT_EQ(read_byte(t, 0x20000100), 0xAA);
}

TEST(CoreMap, ModuloRegions) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  EXPECT_EXIT(sim_core_attach(t.sd(), nullptr, 0, SIM_CORE_RWX_MASK, 0, 0x50000000, 0x100, 4,
                              nullptr, nullptr),
              ::testing::ExitedWithCode(1),
              "sim_core_attach - internal error - modulo 4 not power of two");
  // 64 KiB of addresses share 4096 bytes of storage. Offsets 0x1010 and 0xf010 both reduce to
  // 0x10, so they see the byte written there.
  sim_core_attach(t.sd(), nullptr, 0, SIM_CORE_RWX_MASK, 0, 0x50000000, 0x10000, 4096, nullptr,
                  nullptr);
  write_byte(t, 0x50000010, 0x5A);
  EXPECT_EQ(read_byte(t, 0x50001010), 0x5A);
  EXPECT_EQ(read_byte(t, 0x5000f010), 0x5A);
  EXPECT_EQ(sim_core_host_address(t.sd(), nullptr, SIM_CORE_READ_MAP, 0x50000010),
            sim_core_host_address(t.sd(), nullptr, SIM_CORE_READ_MAP, 0x50002010));
}

TEST(CoreMap, AlignedAccessThatWrapsInsideAModuloIsCopiedByteByByte) {
  // Base not a multiple of 8: an aligned 8-byte access wraps inside the
  // 8-byte modulo buffer and must not read past it.
  test_instance t({"--memory-region", "0x10000004,0x100,8"});
  ASSERT_NE(t.sd(), nullptr);
  for (int i = 0; i < 8; ++i) write_byte(t, 0x10000004 + i, uint8_t(i));
  // 0x10000008 is offset 4 of the region, so the read takes bytes 4 to 7 and then wraps to 0 to 3.
  // In little-endian order that is 0x03020100 above 0x07060504.
  for (int pass = 0; pass < 2; ++pass)  // the second read meets the cached region
    EXPECT_EQ(sim_core_read_aligned_8(t.cpu(), 0, SIM_CORE_READ_MAP, 0x10000008),
              0x0302010007060504ull);
  // The write wraps in the same way: its low half 0x13121110 goes to offsets 4 to 7 and its high
  // half to 0 to 3. Offset 0 therefore holds 0x14 and offset 7 holds 0x13.
  sim_core_write_aligned_8(t.cpu(), 0, SIM_CORE_WRITE_MAP, 0x10000008, 0x1716151413121110ull);
  EXPECT_EQ(read_byte(t, 0x10000004), 0x14);
  EXPECT_EQ(read_byte(t, 0x1000000b), 0x13);
}

TEST(CoreMap, ByteCopiesStopAtTheFirstUnmappedByte) {
  test_instance t({"--memory-region", "0x40000000,0x10"});
  ASSERT_NE(t.sd(), nullptr);
  unsigned char buffer[8];
  // The region ends at 0x4000000f, so only four of the eight bytes exist. The copy reports how
  // many it made instead of failing as a whole.
  EXPECT_EQ(sim_core_read_bytes(t.sd(), nullptr, SIM_CORE_READ_MAP, buffer, 0x4000000c, 8), 4u);
  EXPECT_EQ(sim_debugger_read_memory(t.sd(), 0x4000000c, buffer, 8), 4);
  EXPECT_EQ(sim_core_read_bytes(t.sd(), nullptr, SIM_CORE_READ_MAP, buffer, 0x4000000c, 0), 0u);
  // The default 128 MiB region: the last four bytes are there, the next are not.
  EXPECT_EQ(sim_debugger_read_memory(t.sd(), 0x07FFFFFC, buffer, 8), 4);
}

TEST(CoreMap, MemoryMapText) {
  test_instance t({"--memory-region", "0x40000000,0x10"});
  ASSERT_NE(t.sd(), nullptr);
  // The text is allocated for the caller, who frees it; it is copied first so that a failing check
  // cannot leak it.
  char* text = sim_core_memory_map_text(t.sd());
  std::string s(text);
  free(text);
  EXPECT_EQ(s.rfind("<?xml version='1.0'?>\n<!DOCTYPE memory-map", 0), 0u);
  EXPECT_NE(s.find("<memory-map>\n<memory type='ram' start='0' length='0x8000000'/>\n"
                   "<memory type='ram' start='0x40000000' length='0x10'/>\n</memory-map>"),
            std::string::npos)
      << s;
  // Each region is listed once although it is in three maps.
  EXPECT_EQ(s.find("start='0x40000000'"), s.rfind("start='0x40000000'"));
}

// Switching the global byte order changes how values are put together, not the bytes in memory, so
// the same four bytes read as 0x44332211 and then as 0x11223344.
TEST(SizedAccess, ByteOrderFollowsTheTarget) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  const unsigned char bytes[4] = {0x11, 0x22, 0x33, 0x44};
  sim_debugger_write_memory(t.sd(), kDataAddress, bytes, 4);
  EXPECT_EQ(sim_core_read_aligned_4(t.cpu(), 0, SIM_CORE_READ_MAP, kDataAddress), 0x44332211u);
  sim_target_byte_order = SIM_BIG_ENDIAN;
  EXPECT_EQ(sim_core_read_aligned_4(t.cpu(), 0, SIM_CORE_READ_MAP, kDataAddress), 0x11223344u);
  // A big-endian store puts A1 first, leaving A1 B2 33 44 in memory. The three bytes from offset 1
  // then read as 0xB23344, or as 0x4433B2 in little-endian order.
  sim_core_write_aligned_2(t.cpu(), 0, SIM_CORE_WRITE_MAP, kDataAddress, 0xA1B2);
  EXPECT_EQ(read_byte(t, kDataAddress), 0xA1);
  EXPECT_EQ(sim_core_read_misaligned_3(t.cpu(), 0, SIM_CORE_READ_MAP, kDataAddress + 1),
            0xB23344u);
  sim_target_byte_order = SIM_LITTLE_ENDIAN;
  EXPECT_EQ(sim_core_read_misaligned_3(t.cpu(), 0, SIM_CORE_READ_MAP, kDataAddress + 1),
            0x4433B2u);
  unsigned_16 v = sim_core_read_unaligned_16(t.cpu(), 0, SIM_CORE_READ_MAP, kDataAddress);
  EXPECT_EQ(v.a[0] & 0xffffffffu, 0x4433B2A1u);
}

// One faulting load: the alignment option for the instance, the instruction, the address put in
// x0, and the signal and exact message expected. Signals use numbers in which a bus error is 10
// and a segmentation fault 11.
struct fault_case {
  const char* name;
  const char* alignment;
  uint32_t load;
  uint64_t address;
  int signal;
  const char* message;
};

class SizedAccessFault : public ::testing::TestWithParam<fault_case> {};

// The load faults, so the RET after it is not reached. The error text is cleared just before the
// run because the whole of it is compared; "at 0x1000" in the messages is kCodeAddress.
TEST_P(SizedAccessFault, StopsTheRunWithTheCoreMessage) {
  const fault_case& c = GetParam();
  test_instance t({c.alignment});
  ASSERT_NE(t.sd(), nullptr);
  t.place_code(kCodeAddress, {c.load, a64::RET});
  t.set_x(0, c.address);
  t.err().clear();
  test_instance::stop s = t.run();
  EXPECT_EQ(s.status, SIM_RUN_STOPPED);
  EXPECT_EQ(s.signal, c.signal);
  EXPECT_EQ(t.err(), c.message);
}

// Under nonstrict alignment the first byte decides the signal. Default memory ends at 0x08000000:
// four bytes from 0x07FFFFFE start inside and give 10, while a load at 0x08000000 starts outside
// and gives 11.
INSTANTIATE_TEST_SUITE_P(
    Loads, SizedAccessFault,
    ::testing::Values(
        fault_case{"unmapped", "--alignment=nonstrict", a64::LDR_X1_X0, 0x10000000, 11,
                   "core: 8 byte read to unmapped address 0x10000000 at 0x1000\n"},
        fault_case{"strict", "--alignment=strict", a64::LDR_X1_X0, 0x2001, 10,
                   "core: 8 byte misaligned read to address 0x2001 at 0x1000\n"},
        // A byte-wise access that runs off the end of memory is a bus error.
        fault_case{"half_outside", "--alignment=nonstrict", a64::LDR_W1_X0, 0x07FFFFFE, 10,
                   "core: 4 byte misaligned read to address 0x7fffffe at 0x1000\n"},
        fault_case{"eight_at_end", "--alignment=nonstrict", a64::LDR_X1_X0, 0x07FFFFFC, 10,
                   "core: 8 byte misaligned read to address 0x7fffffc at 0x1000\n"},
        fault_case{"past_the_end", "--alignment=nonstrict", a64::LDR_W1_X0, 0x08000000, 11,
                   "core: 4 byte read to unmapped address 0x8000000 at 0x1000\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The load address 0x2004 is not a multiple of 8. Nonstrict reads from exactly there, while forced
// clears the low three bits and reads from 0x2000. The result is taken from x1, since x0 is
// overwritten before the return.
TEST(SizedAccess, UnalignedLoadsUnderEachPolicy) {
  struct {
    const char* alignment;
    uint64_t expected;
  } cases[] = {
      {"--alignment=nonstrict", 0x0b0a090807060504ull},  // bytes 4..11 in target order
      {"--alignment=forced", 0x0706050403020100ull},     // the aligned unit below
  };
  for (const auto& c : cases) {
    test_instance t({c.alignment});
    ASSERT_NE(t.sd(), nullptr);
    fill_data(t);
    t.place_code(kCodeAddress, {a64::LDR_X1_X0, a64::movz_x0(0), a64::RET});
    t.set_x(0, kDataAddress + 4);
    test_instance::stop s = t.run();
    EXPECT_EQ(s.status, SIM_RUN_EXITED) << c.alignment;
    EXPECT_EQ(x_register(t, 1), c.expected) << c.alignment;
  }
}

TEST(SizedAccess, CoreTraceAndProfileCountOneLinePerAccess) {
  test_instance t({"--trace-core", "--profile-core"});
  ASSERT_NE(t.sd(), nullptr);
  fill_data(t);
  t.place_code(kCodeAddress, {a64::STRB_W1_X0, a64::movz_x0(kDataAddress + 4), a64::LDR_X1_X0,
                              a64::movz_x0(0), a64::RET});
  t.set_x(0, 0x100);
  t.set_x(1, 0x41);
  // The counters are sampled after the setup, so only the run is measured. The load at 0x2004 is
  // unaligned but counts as one read, and the five instruction fetches do not count in the read
  // map.
  uint32_t reads = t.cpu()->profile.core_counts[SIM_CORE_READ_MAP];
  uint32_t writes = t.cpu()->profile.core_counts[SIM_CORE_WRITE_MAP];
  t.err().clear();
  test_instance::stop s = t.run();
  EXPECT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_NE(t.err().find("write-1 write:0x00000100 <- 0x41\n"), std::string::npos) << t.err();
  EXPECT_NE(t.err().find("read-8 read:0x00002004 -> 0x0b0a090807060504\n"), std::string::npos)
      << t.err();
  EXPECT_EQ(t.cpu()->profile.core_counts[SIM_CORE_WRITE_MAP] - writes, 1u);
  EXPECT_EQ(t.cpu()->profile.core_counts[SIM_CORE_READ_MAP] - reads, 1u);
}

// Assumes a little-endian host: a little-endian target needs no swap and a big-endian one does.
// The byte order is global, so the settings are reset before and after.
TEST(Endian, ConversionsAndWordOffsets) {
  reset_framework_settings();
  sim_target_byte_order = SIM_LITTLE_ENDIAN;
  EXPECT_EQ(sim_endian_target_to_host_4(0x11223344u), 0x11223344u);
  sim_target_byte_order = SIM_BIG_ENDIAN;
  EXPECT_EQ(sim_endian_target_to_host_4(0x11223344u), 0x44332211u);
  // With the order unknown, values are swapped as for a big-endian target.
  sim_target_byte_order = SIM_UNKNOWN_ENDIAN;
  EXPECT_EQ(sim_endian_host_to_target_2(0x1122), 0x2211);
  unsigned_16 v = sim_endian_join_16(0x0001020304050607ull, 0x08090a0b0c0d0e0full);
  // A 16-byte swap reverses the bytes inside each half and also exchanges the halves.
  unsigned_16 swapped = sim_endian_swap_16(v);
  EXPECT_EQ(swapped.a[1], 0x0f0e0d0c0b0a0908ull);
  EXPECT_EQ(swapped.a[0], 0x0706050403020100ull);
  EXPECT_EQ(sim_endian_split_16(v, 0), 0x0001020304050607ull);
  EXPECT_EQ(sim_endian_to_little_8(5), 5u);
  unsigned char value[16];
  // Word 0 is the most significant one. On a little-endian host it is stored last, so word 0 of
  // four sits at byte 12 and word 3 at byte 0.
  EXPECT_EQ(sim_endian_word_offset_16(value, 4, 0), value + 12);
  EXPECT_EQ(sim_endian_word_offset_16(value, 4, 3), value + 0);
  EXPECT_EQ(sim_endian_word_offset_1(value, 1, 0), value);
  reset_framework_settings();
}

// Words of four bytes in a 16-byte value are numbered 0 to 3, so index 4 would lie outside it. A
// word size of 3 is refused because it does not divide 8.
TEST(EndianDeathTest, WordOffsetChecks) {
  unsigned char value[16];
  EXPECT_DEATH(sim_endian_word_offset_16(value, 4, 4), "assertion failed - offset \\+ sizeof_word");
  EXPECT_DEATH(sim_endian_word_offset_8(value, 3, 0),
               "assertion failed - \\(sizeof \\(unsigned_N\\) % sizeof_word\\) == 0");
}

}  // namespace
