// Memory options: size syntax, regions with modulo and padding, fill,
// aliases, deletion, mapped files and the two listings.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "tests/common/fw-test-util.h"

namespace {

// One accepted spelling with the values it must yield. A modulo of 0 means the text has no % part.
struct size_case {
  const char* text;
  uint32_t size;
  uint32_t modulo;
};

class MemorySize : public ::testing::TestWithParam<size_case> {};

TEST_P(MemorySize, Parses) {
  uint32_t size = 0, modulo = 0;
  // A null result means the text was refused, so the two values are compared only after this
  // check.
  ASSERT_NE(sim_memopt_parse_size(GetParam().text, &size, &modulo), nullptr);
  EXPECT_EQ(size, GetParam().size);
  EXPECT_EQ(modulo, GetParam().modulo);
}

// The cases cover the unit letters in both cases, with and without a trailing b, and the number
// bases. 4M is 4 * 1048576, 010 is octal and gives 8, and 3G still fits in 32 bits as long as the
// shift is unsigned.
INSTANTIATE_TEST_SUITE_P(Syntax, MemorySize,
                         ::testing::Values(size_case{"0x8000000", 0x8000000, 0},
                                           size_case{"4M", 4194304, 0},
                                           size_case{"4Mb", 4194304, 0},
                                           size_case{"4MB", 4194304, 0},
                                           size_case{"4b", 4, 0},
                                           size_case{"2k", 2048, 0},
                                           size_case{"3G", 3u << 30, 0},
                                           size_case{"0x10000%0x1000", 0x10000, 0x1000},
                                           size_case{"010", 8, 0}),
                         [](const auto& info) {
                           // Test names may hold only letters, digits and underscores, so
                           // 0x10000%0x1000 becomes 0x10000_0x1000. Names must also differ, which
                           // 4Mb and 4MB do by case.
                           std::string name;
                           for (const char* p = info.param.text; *p != '\0'; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

TEST(MemoryOptions, SizesThatDoNotFitAreRefused) {
  // 4G and 0x100000000 are both 2^32, one more than a 32-bit size can hold. Zero is refused as
  // well, and the last number is too large even for 64 bits.
  for (const char* text : {"4G", "0", "0x100000000", "99999999999999999999999"}) {
    uint32_t size = 0, modulo = 0;
    EXPECT_EQ(sim_memopt_parse_size(text, &size, &modulo), nullptr) << text;
  }
  capture_table cb;
  // Some settings, such as the target byte order, live outside the instance. Resetting before and
  // after the open keeps them from passing between tests.
  reset_framework_settings();
  char* argv[] = {const_cast<char*>("aarch64-sim"), const_cast<char*>("--memory-size=4G"),
                  nullptr};
  EXPECT_EQ(sim_instance_open(SIM_OPEN_MODE_STANDALONE, &cb.table, nullptr, argv), nullptr);
  EXPECT_EQ(cb.err, "Invalid memory size `4G': it must be from 1 to 0xffffffff bytes\n");
  reset_framework_settings();
}

TEST(MemoryOptions, RegionBufferKeepsTheAddressAlignment) {
  test_instance t({"--memory-region", "0x10001003,0x100"});
  ASSERT_NE(t.sd(), nullptr);
  // The guest address 0x10001003 leaves 3 when divided by 8, and the host pointer must leave the
  // same remainder. An access that is aligned for the guest is then aligned in the host buffer
  // too.
  auto p = reinterpret_cast<uintptr_t>(
      sim_core_host_address(t.sd(), nullptr, SIM_CORE_READ_MAP, 0x10001003));
  EXPECT_EQ(p % 8, 3u);
  EXPECT_EQ(t.sd()->memopt_regions->size, 0x100u);
}

// The modulo may follow the size after a comma or a percent sign. Offset 0xf123 modulo 0x1000 is
// 0x123, so the byte written at 0x10000123 is read back at 0x1000f123.
TEST(MemoryOptions, BothModuloFormsRepeatTheBuffer) {
  for (const char* spec : {"0x10000000,0x10000,0x1000", "0x10000000,0x10000%0x1000"}) {
    test_instance t({"--memory-region", spec});
    ASSERT_NE(t.sd(), nullptr) << spec;
    unsigned char v = 0x77, got = 0;
    sim_debugger_write_memory(t.sd(), 0x10000123, &v, 1);
    sim_debugger_read_memory(t.sd(), 0x1000f123, &got, 1);
    EXPECT_EQ(got, 0x77) << spec;
    EXPECT_EQ(t.sd()->memopt_regions->modulo, 0x1000u) << spec;
  }
}

TEST(MemoryOptions, FillAppliesToRegionsNamedAfterIt) {
  // Options act in the order given. The first region comes before the fill and stays zero, the
  // second is filled with 0xAA, and the third, named after --memory-clear, is zero again.
  test_instance t({"--memory-region", "0x10000000,0x10", "--memory-fill", "0xAA",
                   "--memory-region", "0x20000000,0x10", "--memory-clear", "--memory-region",
                   "0x30000000,0x10"});
  ASSERT_NE(t.sd(), nullptr);
  unsigned char bytes[16];
  sim_debugger_read_memory(t.sd(), 0x10000000, bytes, 16);
  EXPECT_EQ(bytes[15], 0);
  sim_debugger_read_memory(t.sd(), 0x20000000, bytes, 16);
  for (unsigned char b : bytes) EXPECT_EQ(b, 0xAA);
  sim_debugger_read_memory(t.sd(), 0x30000000, bytes, 16);
  EXPECT_EQ(bytes[0], 0);
  // The default region made after start-up is never filled.
  sim_debugger_read_memory(t.sd(), 0x100, bytes, 1);
  EXPECT_EQ(bytes[0], 0);
}

TEST(MemoryOptions, AliasesShareOneBufferAndGoWithIt) {
  // The words are the address, the size and then two further addresses for the same buffer. A
  // write through the last one must be visible through the other two.
  test_instance t({"--memory-alias", "0x10000000,0x1000,0x10002000,0x10003000"});
  ASSERT_NE(t.sd(), nullptr);
  unsigned char v = 0x42, got = 0;
  sim_debugger_write_memory(t.sd(), 0x10003010, &v, 1);
  sim_debugger_read_memory(t.sd(), 0x10000010, &got, 1);
  EXPECT_EQ(got, 0x42);
  sim_debugger_read_memory(t.sd(), 0x10002010, &got, 1);
  EXPECT_EQ(got, 0x42);
  // Drops what the open printed, so the whole listing can be compared exactly.
  t.out().clear();
  sim_command_execute(t.sd(), "memory-info");
  EXPECT_EQ(t.out(),
            "Memory maps:\n memory alias 0x10000000,0x1000,0x10002000,0x10003000\n"
            " memory region 0x00000000,0x8000000\n");
  // Naming the first address removes the aliases as well. Each address checked below lies inside
  // one of the three former mappings, so a null pointer means that mapping is gone.
  sim_command_execute(t.sd(), "memory-delete 0x10000000");
  for (uint32_t a : {0x10000010u, 0x10002010u, 0x10003010u})
    EXPECT_EQ(sim_core_host_address(t.sd(), nullptr, SIM_CORE_READ_MAP, a), nullptr) << a;
}

TEST(MemoryOptions, AliasOfAnUnalignedRegionShowsTheSameBytes) {
  // Both addresses end in 3, so the alias agrees with the alignment of the buffer it shares.
  test_instance t({"--memory-alias", "0x10000003,0x100,0x20000003"});
  ASSERT_NE(t.sd(), nullptr);
  unsigned char v = 0x99, got = 0;
  sim_debugger_write_memory(t.sd(), 0x10000003, &v, 1);
  sim_debugger_read_memory(t.sd(), 0x20000003, &got, 1);
  EXPECT_EQ(got, 0x99);
}

TEST(MemoryOptions, ListingsAndDeletion) {
  // The first region carries a prefix and a suffix around its address, and its modulo is given
  // after a comma. Both listings print the modulo with a percent sign.
  test_instance t({"--memory-region", "2:0x10000000@1,0x20,0x10", "--memory-region",
                   "0x20000000,0x10"});
  ASSERT_NE(t.sd(), nullptr);
  t.out().clear();
  sim_command_execute(t.sd(), "memory-info");
  // This listing follows the order of the options, with the default region last.
  EXPECT_EQ(t.out(),
            "Memory maps:\n memory region 0x2:0x10000000@0x1,0x20%0x10\n"
            " memory region 0x20000000,0x10\n memory region 0x00000000,0x8000000\n");
  t.out().clear();
  sim_command_execute(t.sd(), "map-info");
  // The map listing has an order of its own. The region with the 0x2 prefix comes last although
  // its address is below 0x20000000.
  EXPECT_NE(t.out().find("read maps:\n map 0x00000000,0x8000000\n map 0x20000000,0x10\n"
                         " map 0x2:0x10000000@0x1,0x20%0x10\n"),
            std::string::npos)
      << t.out();
  EXPECT_NE(t.out().find("exec maps:\n"), std::string::npos);

  t.err().clear();
  // No region starts at 0x5000. The address lies inside the default region, but a deletion has to
  // name a region's start.
  sim_command_execute(t.sd(), "memory-delete 0x5000");
  EXPECT_EQ(t.err(), "Memory at 0x5000 not found, not deleted\n");
  // The name repeats the prefix and suffix the region was made with.
  sim_command_execute(t.sd(), "memory-delete 2:0x10000000@1");
  sim_command_execute(t.sd(), "memory-delete all");
  // After deleting everything, both the list of memory options and the read map in the core must
  // be empty.
  EXPECT_EQ(t.sd()->memopt_regions, nullptr);
  EXPECT_EQ(t.sd()->core.map[SIM_CORE_READ_MAP], nullptr);
}

// Each pair of words makes the open fail with exactly this text. 256 is one past the largest fill
// byte, and an alias without a size reports the same message as a region.
TEST(MemoryOptions, OptionErrors) {
  struct {
    const char* words[2];
    const char* message;
  } cases[] = {
      {{"--memory-fill", "256"}, "Missing fill value between 0 and 255\n"},
      {{"--memory-region", "0x1000"}, "Missing size for memory-region\n"},
      {{"--memory-alias", "0x1000"}, "Missing size for memory-region\n"},
      {{"--memory-mapfile", "/nonexistent/map"},
       "Cannot open file `/nonexistent/map': No such file or directory\n"},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the message of one case cannot run into the next.
    capture_table cb;
    reset_framework_settings();
    char* argv[] = {const_cast<char*>("aarch64-sim"), const_cast<char*>(c.words[0]),
                    const_cast<char*>(c.words[1]), nullptr};
    EXPECT_EQ(sim_instance_open(SIM_OPEN_MODE_STANDALONE, &cb.table, nullptr, argv), nullptr);
    EXPECT_EQ(cb.err, c.message) << c.words[0];
  }
  reset_framework_settings();
}

TEST(MemoryOptions, MappedFileBacksTheNextRegion) {
  // A writable array, because mkstemp replaces the X characters with the name it picks.
  char path[] = "/tmp/fw-mapfile-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string contents(0x2000, 'm');
  ASSERT_EQ(write(fd, contents.data(), contents.size()), ssize_t(contents.size()));
  close(fd);
  {
    // The region gives only an address, so its size must come from the file named just before it.
    test_instance t({"--memory-mapfile", path, "--memory-region", "0x10000000"});
    ASSERT_NE(t.sd(), nullptr);
    EXPECT_EQ(t.sd()->memopt_regions->size, 0x2000u);  // the size came from the file
    unsigned char got = 0, v = 'Z';
    // 0x10001fff is the last byte of the 0x2000 mapped bytes, so this shows that the mapping
    // reaches the end of the file.
    sim_debugger_read_memory(t.sd(), 0x10001fff, &got, 1);
    EXPECT_EQ(got, 'm');
    // The instance is gone at the end of this block, before the file is opened again to look for
    // the byte.
    sim_debugger_write_memory(t.sd(), 0x10000000, &v, 1);
  }
  fd = open(path, O_RDONLY);
  char first = 0;
  ASSERT_EQ(read(fd, &first, 1), 1);
  EXPECT_EQ(first, 'Z');  // writes reach the file
  close(fd);
  unlink(path);

  capture_table cb;
  reset_framework_settings();
  // No region stands between the two mapfile options to use up the first file, so the second
  // option is refused and the open fails.
  char* argv[] = {const_cast<char*>("aarch64-sim"), const_cast<char*>("--memory-mapfile"),
                  const_cast<char*>("/dev/null"), const_cast<char*>("--memory-mapfile"),
                  const_cast<char*>("/dev/null"), nullptr};
  EXPECT_EQ(sim_instance_open(SIM_OPEN_MODE_STANDALONE, &cb.table, nullptr, argv), nullptr);
  EXPECT_EQ(cb.err, "Duplicate memory-mapfile option\n");
  reset_framework_settings();
}

}  // namespace
