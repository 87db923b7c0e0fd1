// Loads and stores of general registers: sizes and signs, addressing forms
// with write-back, pairs, literals, exclusives, and the rejected forms.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "tests/aarch64/machine.h"

namespace {

// Inside the memory region and below the default load address 0x400000, so the data and the code
// do not overlap.
constexpr uint64_t DATA = 0x100000;
constexpr uint64_t ONES = ~0ull;

// 32 bytes of recognisable data at DATA: 0x80 0x81 ... 0x9F.
void fill_data(Machine &m) {
  // The byte at DATA + i is 0x80 + i, so a loaded value shows which addresses it came from: a word
  // at DATA + 4 reads 0x87868584. Every byte has its top bit set, so a load of any size makes sign
  // and zero extension differ.
  uint8_t bytes[32];
  for (int i = 0; i < 32; i++)
    bytes[i] = (uint8_t)(0x80 + i);
  m.write(DATA, bytes, sizeof bytes);
}

// Registers before and after one load. An address register listed in out checks the write-back as
// well.
struct LoadCase {
  const char *code;
  std::map<int, uint64_t> in;
  std::map<int, uint64_t> out;
};

// A signed load into a W register still clears the upper half: ldrsb w1 gives 0xFFFFFF80, while
// the X form fills all 64 bits. Several rows use odd addresses: ldp with #-16 from DATA + 17 reads
// at DATA + 1 and writes that address back to x0. The prfm rows load nothing, so x1 keeps its 7.
TEST(LoadStore, LoadsOfEverySizeAndSign) {
  const LoadCase cases[] = {
      {"ldrb w1, [x0]", {{0, DATA}, {1, ONES}}, {{1, 0x80}}},
      {"ldrsb w1, [x0]", {{0, DATA}}, {{1, 0xFFFFFF80}}},
      {"ldrsb x1, [x0]", {{0, DATA}}, {{1, 0xFFFFFFFFFFFFFF80}}},
      {"ldrh w1, [x0, #1]", {{0, DATA}}, {{1, 0x8281}}},
      {"ldrsh w1, [x0, #2]", {{0, DATA}}, {{1, 0xFFFF8382}}},
      {"ldrsh x1, [x0, #2]", {{0, DATA}}, {{1, 0xFFFFFFFFFFFF8382}}},
      {"ldr w1, [x0, #4]", {{0, DATA}, {1, ONES}}, {{1, 0x87868584}}},
      {"ldur w1, [x0, #3]", {{0, DATA}}, {{1, 0x86858483}}},
      {"ldrsw x1, [x0]", {{0, DATA}}, {{1, 0xFFFFFFFF83828180}}},
      {"ldursw x1, [x0, #-1]", {{0, DATA + 2}}, {{1, 0xFFFFFFFF84838281}}},
      {"ldr x1, [x0, #8]", {{0, DATA}}, {{1, 0x8F8E8D8C8B8A8988}}},
      {"ldur x1, [x0, #5]", {{0, DATA}}, {{1, 0x8C8B8A8988878685}}},
      {"ldr x1, [x0, #16]!", {{0, DATA}}, {{0, DATA + 16}, {1, 0x9796959493929190}}},
      {"ldr x1, [x0], #-8", {{0, DATA + 8}}, {{0, DATA}, {1, 0x8F8E8D8C8B8A8988}}},
      {"ldrb w1, [x0, #1]!", {{0, DATA}}, {{0, DATA + 1}, {1, 0x81}}},
      {"ldr x1, [x0, x2, lsl #3]", {{0, DATA}, {2, 1}}, {{1, 0x8F8E8D8C8B8A8988}}},
      {"ldr w1, [x0, w2, sxtw #2]", {{0, DATA + 8}, {2, 0xFFFFFFFF}}, {{1, 0x87868584}}},
      {"ldrb w1, [x0, w2, uxtw]", {{0, DATA}, {2, 0x100000003}}, {{1, 0x83}}},
      {"ldrh w1, [x0, x2]", {{0, DATA}, {2, 3}}, {{1, 0x8483}}},
      {"ldp w1, w2, [x0, #4]", {{0, DATA}}, {{1, 0x87868584}, {2, 0x8B8A8988}}},
      {"ldpsw x1, x2, [x0]", {{0, DATA}}, {{1, 0xFFFFFFFF83828180}, {2, 0xFFFFFFFF87868584}}},
      {"ldp x1, x2, [x0], #16", {{0, DATA}},
       {{0, DATA + 16}, {1, 0x8786858483828180}, {2, 0x8F8E8D8C8B8A8988}}},
      {"ldp x1, x2, [x0, #-16]!", {{0, DATA + 17}},
       {{0, DATA + 1}, {1, 0x8887868584838281}, {2, 0x908F8E8D8C8B8A89}}},
      {"ldxr w1, [x0]", {{0, DATA}, {1, ONES}}, {{1, 0x83828180}}},
      {"ldaxrb w1, [x0]", {{0, DATA + 1}}, {{1, 0x81}}},
      {"ldar x1, [x0]", {{0, DATA}}, {{1, 0x8786858483828180}}},
      {"prfm pldl1keep, [x0]", {{0, DATA}, {1, 7}}, {{1, 7}}},
      {"prfm pldl1keep, [x0, x1]", {{0, DATA}, {1, 7}}, {{1, 7}}},
  };
  for (const LoadCase &c : cases) {
    SCOPED_TRACE(c.code);
    Machine m;
    fill_data(m);
    m.load(std::string(c.code) + "\nbrk #0");
    // Set after load, whose program setup prepares the register state.
    for (auto [r, v] : c.in)
      m.set_x(r, v);
    Stop s = m.run();
    ASSERT_EQ(s.status, SIM_RUN_EXITED);
    for (auto [r, v] : c.out)
      EXPECT_EQ(m.x(r), v) << "register " << r;
  }
}

// The literals stand behind the BRK in the same section, so they are part of the assembled bytes
// but never executed. The W load from the quad takes its low word, 0x55667788, because memory is
// little-endian, and ldrsw extends bit 31 of the second literal.
TEST(LoadStore, LiteralLoads) {
  Machine m;
  m.run(R"(
    ldr x1, 1f
    ldr w2, 1f
    ldrsw x3, 2f
    prfm pldl1keep, 1f
    brk #0
    .p2align 3
1:  .quad 0x1122334455667788
2:  .word 0x80000000
  )");
  EXPECT_EQ(m.x(1), 0x1122334455667788u);
  EXPECT_EQ(m.x(2), 0x55667788u);
  EXPECT_EQ(m.x(3), 0xFFFFFFFF80000000u);
}

TEST(LoadStore, StoresOfEverySizeAtUnalignedAddresses) {
  Machine m;
  m.load(R"(
    strb w1, [x0, #1]
    strh w1, [x0, #3]
    str w1, [x0, #7]
    stur x1, [x0, #13]
    str x1, [x0, x2]
    brk #0
  )");
  m.set_x(0, DATA);
  m.set_x(1, 0x1122334455667788);
  // The register offset 0x21 puts the last store at bytes 33 to 40, exactly the end of the 0x29
  // bytes read back.
  m.set_x(2, 0x21);
  ASSERT_EQ(m.run().status, SIM_RUN_EXITED);
  uint8_t got[0x29];
  for (unsigned i = 0; i < sizeof got; i++)
    got[i] = m.read_u8(DATA + i);
  // The zeros between the stored values matter as much as the values: they show that no store
  // wrote more bytes than its size.
  const uint8_t want[0x29] = {0,    0x88, 0,    0x88, 0x77, 0,    0,    0x88, 0x77, 0x66, 0x55,
                              0,    0,    0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11, 0,
                              0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
                              0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11};
  EXPECT_EQ(0, std::memcmp(got, want, sizeof want));
}

// The two pre-indexed stores move SP down by 16 and then by 8, hence 24 in all. The first register
// of a pair goes to the lower address, so w1 and w2 read back together as 0x0000222200001111. The
// post-indexed store writes at the old x3 and only then adds 16.
TEST(LoadStore, PairsWithWriteBack) {
  Machine m;
  m.load(R"(
    stp x29, x30, [sp, #-16]!
    stp w1, w2, [sp, #-8]!
    stp x1, x2, [x3], #16
    brk #0
  )");
  m.set_x(31, 0x200000);
  m.set_x(29, 0x2929);
  m.set_x(30, 0x3030);
  m.set_x(1, 0x1111);
  m.set_x(2, 0x2222);
  m.set_x(3, DATA);
  ASSERT_EQ(m.run().status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(31), 0x200000u - 24);
  EXPECT_EQ(m.read_u64(0x200000 - 16), 0x2929u);
  EXPECT_EQ(m.read_u64(0x200000 - 8), 0x3030u);
  EXPECT_EQ(m.read_u64(0x200000 - 24), 0x0000222200001111u);
  EXPECT_EQ(m.x(3), DATA + 16);
  EXPECT_EQ(m.read_u64(DATA), 0x1111u);
  EXPECT_EQ(m.read_u64(DATA + 8), 0x2222u);
}

// SP as base and the zero register as data are different registers.
TEST(LoadStore, ZeroRegisterWithStackPointerBase) {
  Machine m;
  m.load(R"(
    stp xzr, x1, [sp, #-16]!
    str xzr, [sp, #-16]!
    strb wzr, [sp, #1]!
    brk #0
  )");
  // Both places are filled with ones first; on memory that is already zero, a missing store of the
  // zero register would go unnoticed.
  m.write_u64(0x200000 - 32, ONES);
  m.write_u64(0x200000 - 16, ONES);
  m.set_x(31, 0x200000);
  m.set_x(1, 0x77);
  Stop s = m.run();
  ASSERT_EQ(s.status, SIM_RUN_EXITED);
  EXPECT_EQ(m.read_u64(0x200000 - 16), 0u);
  EXPECT_EQ(m.read_u64(0x200000 - 8), 0x77u);
  EXPECT_EQ(m.read_u64(0x200000 - 32), 0u);
  // Two steps of 16 down and one byte up leave SP at 0x200000 - 31. The strb lands inside the
  // doubleword that the str before it has cleared.
  EXPECT_EQ(m.x(31), 0x200000u - 31);
}

// Register 31 as a load target is the zero register, yet its number is also that of the SP slot,
// so 0x5000 must survive both loads. The other half of each pair is still loaded.
TEST(LoadStore, PairLoadIntoRegister31IsDiscarded) {
  Machine m;
  fill_data(m);
  m.load("ldp xzr, x1, [x0]\nldp w2, wzr, [x0]\nbrk #0");
  m.set_x(0, DATA);
  m.set_x(31, 0x5000);
  ASSERT_EQ(m.run().status, SIM_RUN_EXITED);
  EXPECT_EQ(m.x(31), 0x5000u);
  EXPECT_EQ(m.x(1), 0x8F8E8D8C8B8A8988u);
  EXPECT_EQ(m.x(2), 0x83828180u);
}

TEST(LoadStore, StoreExclusiveAlwaysSucceeds) {
  Machine m;
  m.load(R"(
    ldaxr x3, [x0]
    add x3, x3, #1
    stlxr w2, x3, [x0]
    add x5, x0, #8
    stxrb w4, w1, [x5]
    add x5, x0, #12
    stlr w1, [x5]
    brk #0
  )");
  m.write_u64(DATA, 41);
  m.set_x(0, DATA);
  m.set_x(1, 0xAB);
  // The status registers start at 5, so the zeros expected below can only come from the store
  // exclusives.
  m.set_x(2, 5);
  m.set_x(4, 5);
  ASSERT_EQ(m.run().status, SIM_RUN_EXITED);
  EXPECT_EQ(m.read_u64(DATA), 42u);
  EXPECT_EQ(m.x(2), 0u);
  EXPECT_EQ(m.x(4), 0u);
  EXPECT_EQ(m.read_u8(DATA + 8), 0xABu);
  EXPECT_EQ(m.read_u32(DATA + 12), 0xABu);
}

TEST(LoadStore, RejectedForms) {
  // The first four words use write-back with the base among the data registers, or name one load
  // target twice; they stop the run with 4.
  const std::pair<const char *, int> cases[] = {
      {".inst 0xf8008421", 4},  // str x1, [x1], #8
      {".inst 0xf8408c21", 4},  // ldr x1, [x1, #8]!
      {".inst 0xa9400401", 4},  // ldp x1, x1, [x0]
      {".inst 0xa9810400", 4},  // stp x0, x1, [x0, #16]!
      {"ldnp x1, x2, [x0]", 4},
      {".inst 0xe9400000", 4},  // pair with opc = 11
      {".inst 0x69000000", 4},  // store pair, opc = 01
      {"ldur b0, [x0]", 6},
      {"ldxp x1, x2, [x0]", 6},
      {"ldtr x1, [x0]", 6},
      {"prfum pldl1keep, [x0]", 6},
      {".inst 0xf8800c00", 4},  // PRFM, pre-indexed
      {".inst 0xb8622801", 4},  // register offset, option UXTH
      {".inst 0xf8210002", 6},  // LDADD: bits 11:10 = 00 beside the register offset form
      {".inst 0xb8620c01", 6},  // bits 11:10 = 11 with option UXTH: the form test comes first
      {".inst 0xb9c00000", 4},  // size 10, opc 11
      {".inst 0x19000041", 4},  // literal class with bit 24 set (stlurb w1, [x2])
      {".inst 0x59400041", 4},  // the same with a load form (ldapurh w1, [x2])
  };
  for (auto [code, signal] : cases) {
    SCOPED_TRACE(code);
    Machine m;
    m.load(std::string(code) + "\nbrk #0");
    // Both registers must keep these values, which rules out a write-back or a partial load before
    // the stop.
    m.set_x(0, DATA);
    m.set_x(1, 0x1234);
    Stop s = m.run();
    EXPECT_EQ(s.status, SIM_RUN_STOPPED);
    EXPECT_EQ(s.signal, signal);
    EXPECT_EQ(m.x(0), DATA);
    EXPECT_EQ(m.x(1), 0x1234u);
  }
}

// Memory detached by an event between two instructions: the accesses
// after it see the new map (a load and a store each stop with SIGSEGV),
// although the same addresses were reached directly just before.
TEST(LoadStore, AccessAfterTheMapChangesSeesTheNewMap) {
  // Host memory that backs the attached region. It outlives each Machine and is shared by both
  // rounds, so it is cleared at the end of each.
  static uint8_t buffer[0x1000];
  for (const char *second : {"ldr x2, [x0]", "str x1, [x0, #8]"}) {
    SCOPED_TRACE(second);
    Machine m;
    // 0x10000000 lies above the 128 MiB region, so the buffer is the only memory at that address
    // and nothing is left there once it is detached.
    sim_core_attach(m.sd(), nullptr, 0, SIM_CORE_RWX_MASK, 0, 0x10000000, sizeof buffer, 0,
                    nullptr, buffer);
    m.load(std::string("ldr x2, [x0]\nstr x1, [x0]\nnop\nnop\nnop\n") + second +
           "\nbrk #0");
    m.set_x(0, 0x10000000);
    m.set_x(1, 0x5A5A);
    // The event is due after three ticks: the first load and store have run by then, and the nops
    // keep the second access clear of the change.
    sim_events_schedule_ticks(
        m.sd(), 3,
        [](sim_state *sd, void *) { sim_core_detach_region(sd, nullptr, 0, 0, 0x10000000); },
        nullptr);
    Stop s = m.run();
    EXPECT_EQ(s.status, SIM_RUN_STOPPED);
    EXPECT_EQ(s.signal, 11);
    uint64_t stored;
    // The guest address is no longer mapped, so the first store is checked in the host buffer
    // itself.
    std::memcpy(&stored, buffer, 8);
    EXPECT_EQ(stored, 0x5A5Au);
    std::memset(buffer, 0, sizeof buffer);
  }
}

TEST(LoadStore, AccessOutsideMemoryStopsWithSegv) {
  Machine m;
  m.load("ldr x1, [x0]\nbrk #0");
  // 0x08000000 is 128 MiB, the first address past the end of the memory region.
  m.set_x(0, 0x08000000);
  Stop s = m.run();
  EXPECT_EQ(s.status, SIM_RUN_STOPPED);
  EXPECT_EQ(s.signal, 11);
}

}  // namespace
