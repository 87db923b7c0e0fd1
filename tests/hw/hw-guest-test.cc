// Guests built here in assembly drive the devices through the simulator
// executable: the "pal" console, processor count, counters, interrupt
// register and reset; glue devices combining levels; a cfi flash from a
// file answering the query, programming and erasing blocks; the --hw-*
// listings; and the errors of device specifiers from the command line and
// from a --hw-file.
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testlib/build.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

const std::string kSim = HW_SIM_PATH;

// x20 holds the pal block; `out REG` writes the low byte of REG.
const char kPrelude[] =
    ".macro out reg\n  strb \\reg, [x20, #0x18]\n.endm\n"
    ".macro outc c\n  mov w9, #\\c\n  out w9\n.endm\n"
    ".global _start\n_start:\n  mov x20, #0x10000000\n";

// The size of 0x80 covers two 64-byte copies of the registers, which the console guest needs: it
// reads offset 0x58, that is 0x40 + 0x18.
const char kPal[] = "/pal@0x10000000/reg 0x10000000 0x80";

// The guests are assembled once for the whole suite into one scratch directory, held in static
// members. A test passes guest(name) to run() and reads status, output and errors from the result;
// file() puts device trees and flash images into the same directory, so names must not clash with
// those of the guests.
class HwGuest : public ::testing::Test {
 protected:
  // The scratch directory has to exist before the first build, because build writes into dir. An
  // assertion that fails inside build returns from that call alone, so the guests after it are
  // still attempted.
  static void SetUpTestSuite() {
    scratch.emplace("hw-guest-");
    dir = scratch->path();
    build("console",
          // Text, output-status, nr-cpu, cpu-nr, the 64-byte mirror of
          // output-fifo (the byte written last), an unused register, then
          // reset with status 3.
          "  outc 'A'\n  outc 10\n"
          "  ldrb w1, [x20, #0x1a]\n  add w1, w1, #'0'\n  out w1\n"
          "  ldrb w1, [x20, #0x0a]\n  add w1, w1, #'0'\n  out w1\n"
          "  ldrb w1, [x20, #0x04]\n  add w1, w1, #'0'\n  out w1\n"
          "  ldrb w1, [x20, #0x58]\n  out w1\n"
          "  ldrb w1, [x20, #0x00]\n  add w1, w1, #'0'\n  out w1\n"
          "  mov w1, #3\n  strb w1, [x20]\n  b .\n");
    // The device and glue registers are big-endian and the guest is little-endian, hence a rev
    // around most word accesses; it is left out where zero is expected, which reads the same
    // either way. The timer is read 120 ticks after it starts at 50: two full periods take 100,
    // and 50 - 20 leaves 30. The halfword 0x0900 is stored as the bytes 00 09, so the device sees
    // level 9.
    build("counters",
          // Countdown 100, its value 40 ticks later; wait for its port in
          // the glue bank; then the timer; then the interrupt register.
          "  add x21, x20, #0x2000\n"
          "  mov w1, #100\n  rev w1, w1\n  str w1, [x20, #0x20]\n"
          "  .rept 39\n  nop\n  .endr\n"
          "  ldr w2, [x20, #0x24]\n  rev w2, w2\n  out w2\n"
          "1:\n  ldr w3, [x21]\n  cbz w3, 1b\n"
          "  rev w3, w3\n  add w3, w3, #'0'\n  out w3\n"
          "  ldr w3, [x20, #0x20]\n  add w3, w3, #'0'\n  out w3\n"
          "  mov w1, #50\n  rev w1, w1\n  str w1, [x20, #0x28]\n"
          "  .rept 119\n  nop\n  .endr\n"
          "  ldr w2, [x20, #0x2c]\n  rev w2, w2\n  out w2\n"
          "  ldr w3, [x21, #8]\n  rev w3, w3\n  add w3, w3, #'0'\n  out w3\n"
          "  str wzr, [x20, #0x28]\n"
          "  ldr w2, [x20, #0x2c]\n  add w2, w2, #'0'\n  out w2\n"
          "  mov w1, #0x0900\n  strh w1, [x20, #0x08]\n"
          "  ldr w3, [x21, #4]\n  rev w3, w3\n  add w3, w3, #'0'\n  out w3\n"
          "  strb wzr, [x20]\n  b .\n");
    // x22 is the source bank at 0x10004000 and x21 the result bank at 0x10002000. The first pair
    // of reads sees only the 5 in source register 0, the second pair also the 3 in register 1.
    // Each result is below ten, so adding '0' makes it a single digit.
    build("combine",
          // Levels written to the source bank reach glue-and and glue-xor,
          // whose results land in the result bank.
          "  add x21, x20, #0x2000\n  add x22, x20, #0x4000\n"
          "  mov w1, #5\n  rev w1, w1\n  str w1, [x22]\n"
          "  ldr w3, [x21]\n  rev w3, w3\n  add w3, w3, #'0'\n  out w3\n"
          "  ldr w3, [x21, #4]\n  rev w3, w3\n  add w3, w3, #'0'\n  out w3\n"
          "  mov w1, #3\n  rev w1, w1\n  str w1, [x22, #4]\n"
          "  ldr w3, [x21]\n  rev w3, w3\n  add w3, w3, #'0'\n  out w3\n"
          "  ldr w3, [x21, #4]\n  rev w3, w3\n  add w3, w3, #'0'\n  out w3\n"
          "  strb wzr, [x20]\n  b .\n");
    // The bus is 16 bits wide, so byte offsets are twice the word offsets of the command set: the
    // query goes to 0xaa for word 0x55, and its answers are read at 0x20 for word 0x10 and at 0x58
    // for word 0x2c. x23 points at block 1. Writing 0xff returns the flash to plain reads; without
    // it the next load would see the status and not the contents.
    build("flash",
          // 16-bit flash at 0x20000000: query, read, program a word in block
          // 1, erase block 0, read the status and the contents.
          "  mov x21, #0x20000000\n"
          "  mov w1, #0x98\n  strh w1, [x21, #0xaa]\n"
          "  ldrh w2, [x21, #0x20]\n  out w2\n  lsr w2, w2, #8\n  add w2, w2, #'0'\n  out w2\n"
          "  ldrh w2, [x21, #0x22]\n  out w2\n"
          "  ldrh w2, [x21, #0x24]\n  out w2\n"
          "  ldrh w2, [x21, #0x58]\n  add w2, w2, #'0'\n  out w2\n"
          "  mov w1, #0xff\n  strh w1, [x21]\n"
          "  ldrh w2, [x21, #0x100]\n  out w2\n"
          "  add x23, x21, #0x8000\n"
          "  mov w1, #0x40\n  strh w1, [x23, #0x200]\n"
          "  mov w1, #0x1234\n  strh w1, [x23, #0x200]\n"
          "  ldrh w2, [x23, #0x200]\n  out w2\n"
          "  mov w1, #0xff\n  strh w1, [x21]\n"
          "  ldrh w2, [x23, #0x200]\n  out w2\n  lsr w2, w2, #8\n  out w2\n"
          "  mov w1, #0x20\n  strh w1, [x21, #0x10]\n"
          "  mov w1, #0xd0\n  strh w1, [x21, #0x10]\n"
          "  ldrh w2, [x21]\n  out w2\n"
          "  mov w1, #0xff\n  strh w1, [x21]\n"
          "  ldrh w2, [x21, #0x100]\n  out w2\n"
          "  ldrh w2, [x23, #0x100]\n  out w2\n"
          "  strb wzr, [x20]\n  b .\n");
    // The load is two bytes wide on a register that accepts four, so the device stops the run
    // there; OptionAndRunTimeErrors relies on this.
    build("shortread", "  ldrh w1, [x20, #0x20]\n  b .\n");
    // For tests that look at options, listings or set-up errors and need a program only to
    // complete the command line. When it does run, it ends with status 0.
    build("nothing", "  mov x0, #0\n  ret\n");
  }
  // The directory is removed explicitly so that a failure is reported, and only then is the
  // optional emptied. dir is a separate string and still holds the path for the message.
  static void TearDownTestSuite() {
    if (!scratch->remove()) ADD_FAILURE() << "cannot remove " << dir;
    scratch.reset();
  }
  // The prelude goes in front of every body, so a guest starts with x20 at the pal block and with
  // the out macros defined. The text address 0x1000 keeps the code clear of the devices at
  // 0x10000000 and above.
  static void build(const std::string& name, const std::string& body) {
    std::string command;
    ASSERT_EQ(testlib::assemble_and_link(dir + "/" + name, kPrelude + body, "-Ttext=0x1000",
                                         &command),
              0)
        << command;
  }
  static std::string guest(const std::string& name) { return dir + "/" + name; }
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file, so it is complete when the path is returned. A second call with the same name replaces
  // the contents.
  static std::string file(const std::string& name, const std::string& contents) {
    std::string path = dir + "/" + name;
    std::ofstream(path, std::ios::binary) << contents;
    return path;
  }
  // A file that cannot be opened yields an empty string, just as an empty file does, so a caller
  // sees the problem only by comparing contents.
  static std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The simulator with one --hw-device per specifier, then the words.
  static testlib::process_result run(const std::vector<std::string>& specifiers,
                                     std::vector<std::string> words) {
    std::vector<std::string> args;
    for (const std::string& s : specifiers) {
      args.push_back("--hw-device");
      args.push_back(s);
    }
    args.insert(args.end(), words.begin(), words.end());
    testlib::process_options options;
    // Most guests finish with a branch to itself after the reset write. If the reset failed to end
    // the run they would spin for good, and the limit turns that into a failed test.
    options.timeout_seconds = 60;
    return testlib::run_process(kSim, args, options);
  }
  // An optional lets the directory be created in the suite's set-up and destroyed in its
  // tear-down, not during static initialisation.
  static inline std::optional<testlib::scratch_dir> scratch;
  static inline std::string dir;
};

TEST_F(HwGuest, PalConsoleAndReset) {
  testlib::process_result r = run({kPal}, {guest("console")});
  EXPECT_EQ(r.status, 3) << r.err;
  // After the line with A come output-status 1, one processor, processor number 0, the mirror
  // repeating the '0' just written, and 0 from the unused register. With smp set to 2 below, only
  // the second digit changes.
  EXPECT_EQ(r.out, "A\n11000");
  // The same device from a file.
  std::string tree = file("pal.tree", std::string(kPal) + "\n");
  r = run({}, {"--hw-file", tree, guest("console")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "A\n11000");
  // The processor count comes from the tree when it names one.
  r = run({"/(core)openprom/(core)options/smp 2", kPal}, {guest("console")});
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_EQ(r.out, "A\n12000");
}

TEST_F(HwGuest, CGuestDrivesThePalDevice) {
#ifndef HW_C_GUEST
  GTEST_SKIP() << "no guest tools";
#else
  // Status 7 has to come from the guest's write to the reset register: its main returns 1, so a
  // run that got past the reset would not report 7. The bank of 4 bytes holds the single register
  // that the guest polls.
  testlib::process_result r =
      run({"/glue@0x10002000/reg 0x10002000 4", kPal,
           "/pal@0x10000000 > countdown int0 /glue@0x10002000"},
          {HW_C_GUEST});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out, "hello from C\n1\ncountdown expired\n");
#endif
}

TEST_F(HwGuest, CountersAndInterruptsReachTheGlueBank) {
  // The bank register matches the destination port: the countdown arrives at int0 and is read at
  // offset 0, the int register at int1 and offset 4, the timer at int2 and offset 8.
  testlib::process_result r =
      run({"/glue@0x10002000/reg 0x10002000 16", kPal,
           "/pal@0x10000000 > countdown int0 /glue@0x10002000",
           "/pal@0x10000000 > timer int2 /glue@0x10002000",
           "/pal@0x10000000 > int0 int1 /glue@0x10002000"},
          {guest("counters")});
  EXPECT_EQ(r.status, 0) << r.err;
  // countdown-value 60, the countdown's level 1, the countdown back at 0,
  // timer-value 30 after 120 ticks (periodic), the timer's level 1, 0
  // once stopped, and the level 9 raised through the int register.
  EXPECT_EQ(r.out, std::string("\x3c") + "10" + "\x1e" + "1" + "0" + "9");
}

TEST_F(HwGuest, GlueDevicesCombineLevels) {
  // Both source ports are wired to both gates, at the same input number, so one write to the
  // source bank updates the and and the xor together. Their results go to different ports of the
  // result bank, where the guest reads them separately.
  std::string tree = file("combine.tree",
                          "/glue@0x10002000/reg 0x10002000 8\n"
                          "/glue@0x10004000/reg 0x10004000 8\n"
                          "/glue-and/interrupt-ranges 0 2\n"
                          "/glue-xor/interrupt-ranges 0 2\n"
                          "/glue-and > int0 int0 /glue@0x10002000\n"
                          "/glue-xor > int0 int1 /glue@0x10002000\n"
                          "/glue@0x10004000 > int0 int0 /glue-and\n"
                          "/glue@0x10004000 > int0 int0 /glue-xor\n"
                          "/glue@0x10004000 > int1 int1 /glue-and\n"
                          "/glue@0x10004000 > int1 int1 /glue-xor\n" +
                              std::string(kPal) + "\n");
  testlib::process_result r = run({}, {"--hw-file", tree, guest("combine")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "0516");  // 5&0, 5^0, then 5&3, 5^3
}

TEST_F(HwGuest, FlashAnswersTheQueryProgramsAndErases) {
  // 64 KiB: a pattern byte per offset, the word at 0x8200 erased.
  std::string contents(0x10000, '\0');
  for (size_t i = 0; i < contents.size(); ++i) contents[i] = char('a' + i % 26);
  // Programming can only clear bits, so this word has to start as all ones for 0x1234 to be stored
  // unchanged.
  contents[0x8200] = contents[0x8201] = char(0xff);
  const std::vector<std::string> flash = {
      "/cfi@0x20000000/reg 0x20000000 0x10000", "/cfi@0x20000000/cmdset 1",
      "/cfi@0x20000000/width 16", "/cfi@0x20000000/erase_regions 2 0x8000"};
  // Q R Y (high bytes 0), one erase region of two blocks, the pattern, the programmed
  // word, status 0x80, erased block 0, untouched block 1.
  std::string expected = std::string("Q0RY1") + char('a' + 0x100 % 26) + char(0x80) + "4" +
                         char(0x12) + char(0x80) + char(0xff) + char('a' + 0x8100 % 26);
  // The guest must see the same flash in both modes; what differs is whether its changes reach the
  // file behind it.
  for (bool rw : {false, true}) {
    std::string path = file(rw ? "flash-rw.bin" : "flash-ro.bin", contents);
    std::vector<std::string> specs = flash;
    specs.push_back(rw ? "/cfi@0x20000000/file \"" + path + "\" \"rw\""
                       : "/cfi@0x20000000/file " + path);
    specs.push_back(kPal);
    testlib::process_result r = run(specs, {guest("flash")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected) << (rw ? "rw" : "read-only");
    std::string after = read_file(path);
    if (!rw) {
      EXPECT_TRUE(after == contents) << "the read-only file changed";
      continue;
    }
    std::string wanted = contents;
    // Block 0 was erased, so its half is all ones. The programmed word lies in block 1 at 0x8000 +
    // 0x200, low byte first, and the rest of that block keeps its pattern.
    for (size_t i = 0; i < 0x8000; ++i) wanted[i] = char(0xff);
    wanted[0x8200] = 0x34;
    wanted[0x8201] = 0x12;
    EXPECT_TRUE(after == wanted) << "the rw file does not hold the programmed and erased words";
  }
  // A file shorter than the device reads 0xFF beyond its end.
  std::string shorter = file("short.bin", std::string(0x100, 'z'));
  testlib::process_result r =
      run({"/cfi@0x20000000/reg 0x20000000 0x10000", "/cfi@0x20000000/cmdset 1",
           "/cfi@0x20000000/width 16", "/cfi@0x20000000/file " + shorter, kPal},
          {guest("flash")});
  EXPECT_EQ(r.status, 0) << r.err;
  // substr throws when its start lies beyond the string, so output that is too short has to stop
  // the test here.
  ASSERT_GE(r.out.size(), 6u);
  EXPECT_EQ(r.out.substr(4, 2), std::string("0") + char(0xff));  // no regions; beyond the file
}

TEST_F(HwGuest, ListingsBeforeAndAfterDevices) {
  struct row {
    std::vector<std::string> words;
    std::string out;
  } rows[] = {
      {{"--hw-info"}, "/\n"},
      {{"--hw-list", "--hw-device", kPal, "--hw-list"},
       "/\n/\n/pal@0x10000000\n/pal@0x10000000/reg 0x10000000 0x80\n"},
      {{"--hw-device", kPal, "--info-hw"},
       "/\n/pal@0x10000000\n/pal@0x10000000/reg 0x10000000 0x80\n"},
      {{"--hw-trace", "--hw-list"}, "/\n/global-trace? true\n"},
      {{"--hw-trace=off", "--hw-list"}, "/\n"},
  };
  // Options take effect in the order given: in the second row the first --hw-list prints the bare
  // root, and the one after --hw-device prints the device too.
  for (const row& r : rows) {
    std::vector<std::string> words = r.words;
    words.push_back(guest("nothing"));
    testlib::process_result p = run({}, words);
    EXPECT_EQ(p.status, 0) << p.err;
    EXPECT_EQ(p.out, r.out) << r.words[0];
  }
  // Comments, continued lines and paths relative to the line before.
  std::string tree = file("relative.tree",
                          "  # a comment\n"
                          "; another\n"
                          "\n"
                          "/(core)a\n"
                          "(core)b\n"
                          "x \\\n"
                          "7\n"
                          "../y \"q\"\n");
  testlib::process_result p = run({}, {"--hw-file", tree, "--hw-info", guest("nothing")});
  EXPECT_EQ(p.status, 0) << p.err;
  // The second node is created under /a, the line before it, giving /a/b. The continued line sets
  // x there, and ../y climbs from /a/b to /a. In the listing a node's properties come before its
  // children, so /a/y precedes /a/b.
  EXPECT_EQ(p.out, "/\n/a\n/a/y \"q\"\n/a/b\n/a/b/x 0x7\n");
}

TEST_F(HwGuest, TracesNameTheDevice) {
  testlib::process_result r = run({kPal}, {"--hw-trace", guest("console")});
  EXPECT_EQ(r.status, 3);
  // 65 is the 'A' that the console guest writes first. The traces are looked for in the error
  // stream, apart from the guest's own output.
  EXPECT_NE(r.err.find("/pal@0x10000000: write - output-fifo 65\n\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/pal@0x10000000: read - nr-cpu 1 (not defined)\n\n"), std::string::npos);
  // The root traces only with its own trace? property.
  r = run({"/trace? true", kPal}, {guest("nothing")});
  // The 128 bytes are the 0x80 of kPal's reg property.
  EXPECT_NE(r.err.find("/: attach - level=0, space=0, addr=0x10000000, nr_bytes=128, "
                       "client=/pal@0x10000000\n"),
            std::string::npos)
      << r.err;
}

// Every specifier error stops with the device's name, its text and
// status 1, from the command line and from a file alike.
TEST_F(HwGuest, SpecifierErrorsFromTheCommandLineAndFiles) {
  struct row {
    std::vector<std::string> specifiers;
    std::string message;
  } rows[] = {
      {{"/foo"}, "/: Unknown device `foo'\n"},
      {{"/pal@0x10000000/reg 0x10000000 0x40 3"},
       "/pal@0x10000000: incorrect number of entries for reg property 0x10000000 0x40 3, should "
       "be multiple of 2\n"},
      {{"/pal@0x10000000/name two words"}, "/pal@0x10000000: String property name badly formatted\n"},
      {{"/glue@0x2000/reg 0x2000 8", "/glue@0x2000 > int2048 int0 /glue@0x2000"},
       "/glue@0x2000: Port int2048 out of range\n"},
      {{kPal, "/pal@0x10000000/poll? 7"},
       "/pal@0x10000000: property \"poll?\" of wrong type (boolean)\n"},
      {{"/cfi@0x20000000/reg 0x20000000 0x1000", "/cfi@0x20000000/cmdset 2"},
       "/cfi@0x20000000: cmdset 2 not supported\n"},
      {{"/cfi@0x20000000/reg 0x20000000 0x1000", "/cfi@0x20000000/cmdset 1", "/cfi@0x20000000/width 12"},
       "/cfi@0x20000000: \"width\" must be 8 or 16 or 32, not 12\n"},
      {{"/cfi@0x20000000/reg 0x20000000 0x1000"}, "/cfi@0x20000000: Missing \"cmdset\" property\n"},
      {{"/cfi@0x20000000/cmdset 1"}, "/cfi@0x20000000: Missing \"reg\" property\n"},
      {{"/cfi@0x20000000/reg 0x20000000 0x1000", "/cfi@0x20000000/cmdset 1 1 1"},
       "/cfi@0x20000000: \"cmdset\" property takes 1 or 2 entries\n"},
      {{"/cfi@0x20000000/reg 0x20000000 0x1000", "/cfi@0x20000000/cmdset 1",
        "/cfi@0x20000000/file /nonexistent/flash"},
       "/cfi@0x20000000: unable to read file `/nonexistent/flash': No such file or directory\n"},
      {{"/cfi@0x20000000/reg 0x20000000 0x1000", "/cfi@0x20000000/cmdset 1",
        "/cfi@0x20000000/erase_regions 1"},
       "/cfi@0x20000000: \"erase_regions\" must be specified in sets of 2\n"},
      {{"/cfi@0x20000000/reg 0x20000000 0x1000", "/cfi@0x20000000/cmdset 1",
        "/cfi@0x20000000/file a b c"},
       "/cfi@0x20000000: String property file badly formatted\n"},
      {{"/cfi@0x20000000/reg 0x20000000 0x1000", "/cfi@0x20000000/cmdset 1",
        "/cfi@0x20000000/file \"a\" \"b\" \"c\""},
       "/cfi@0x20000000: \"file\" may take only one argument\n"},
      {{"/glue"}, "/glue: Missing \"reg\" property\n"},
      {{"/(core)bus/#address-cells 5", "/(core)bus/(core)x"},
       "/bus: property \"#address-cells\" must be between 0 and 4, not 5\n"},
      {{kPal, "/pal@0x10000000 < countdown int0 /glue"},
       "/pal@0x10000000: unreconised interrupt spec countdown int0 /glue\n\n"},
      {{kPal, "/pal@0x1000000/reg 0x10000020 0x40"},
       "/pal@0x1000000: memory map 0:0x10000020..0x1000005f (64 bytes) overlaps "
       "0:0x10000000..0x1000007f (128 bytes)\n"},
  };
  // The counter gives each row's tree file a name of its own.
  int n = 0;
  for (const row& r : rows) {
    testlib::process_result p = run(r.specifiers, {guest("nothing")});
    EXPECT_EQ(p.status, 1) << r.message;
    // The whole error stream is compared, so an extra warning before or after the message fails
    // the row as well.
    EXPECT_EQ(p.err, r.message + "Quit Simulator\n") << r.specifiers.back();
    std::string text;
    for (const std::string& s : r.specifiers) text += s + "\n";
    std::string tree = file("error" + std::to_string(n++) + ".tree", text);
    p = run({}, {"--hw-file", tree, guest("nothing")});
    EXPECT_EQ(p.status, 1) << r.message;
    EXPECT_EQ(p.err, r.message + "Quit Simulator\n") << "file " << r.specifiers.back();
  }
}

TEST_F(HwGuest, OptionAndRunTimeErrors) {
  testlib::process_result r = run({}, {"--hw-trace=maybe", guest("nothing")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("Option --hw-trace ignored\n"), std::string::npos) << r.err;
  r = run({}, {"--hw-file", dir + "/missing.tree", guest("nothing")});
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find(dir + "/missing.tree: No such file or directory\n"), std::string::npos)
      << r.err;
  // A device error during a run stops it as an abort.
  r = run({kPal}, {guest("shortread")});
  // Status 6 is the number of the abort signal, unlike the status 1 of errors found while the
  // devices are being set up.
  EXPECT_EQ(r.status, 6);
  EXPECT_NE(r.err.find("/pal@0x10000000: countdown - bad read size must be 4 bytes\n"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("program stopped with signal 6 (Aborted).\n"), std::string::npos);
}

}  // namespace
