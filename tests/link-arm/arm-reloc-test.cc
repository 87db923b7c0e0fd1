// ARM relocations one at a time: tiny assembly inputs (clang-19's
// assembler, with .reloc where no instruction syntax asks for the type)
// linked by qel-ld, the result read back with llvm-objdump-19: the
// ranges of data fields, and the instructions that group relocations, the
// ARMv4 BX fixes, weak undefined calls and the TLS sequences of a static
// link leave.
#include <gtest/gtest.h>

#include <fstream>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

struct arm_reloc : testing::Test {
  testlib::scratch_dir dir{"arm-reloc-"};

  std::string assemble(const std::string &source, const std::string &triple) {
    const std::string src = dir.file("x.s"), obj = dir.file("x.o");
    std::ofstream(src) << ".syntax unified\n" << source;
    testlib::process_result r =
        testlib::run_process(ARM_CLANG, {"--target=" + triple, "-c", src, "-o", obj});
    EXPECT_EQ(r.status, 0) << r.err;
    return obj;
  }

  testlib::process_result link(const std::string &linker, std::vector<std::string> args,
                               const std::string &out) {
    args.insert(args.end(), {"-o", dir.file(out)});
    return testlib::run_process(linker, args);
  }

  std::string disassemble(const std::string &out) {
    testlib::process_result r = testlib::run_process(
        "/bin/sh", {"-c", "llvm-objdump-19 -d \"$0\"", dir.file(out)});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  }
};

// Data fields take values from the most negative signed to the largest
// unsigned one of their width (ld.lld-19 has no such relocations).
struct data_case {
  const char *directive;
  long long value;
  bool fits;
};

struct arm_data_range : arm_reloc, testing::WithParamInterface<data_case> {};

TEST_P(arm_data_range, SignedOrUnsignedValuesFit) {
  const data_case &d = GetParam();
  const std::string obj = assemble(
      ".globl _start\n_start: bx lr\n.data\n" + std::string(d.directive) + " sym\n",
      "armv7a-none-eabi");
  const std::string defsym = "--defsym=sym=" + std::to_string(d.value);
  testlib::process_result q = link(QEL_LD, {defsym, obj}, "q.elf");
  EXPECT_EQ(q.status == 0, d.fits) << q.err;
  if (!d.fits) EXPECT_NE(q.err.find("relocation truncated to fit"), std::string::npos) << q.err;
}

INSTANTIATE_TEST_SUITE_P(link_arm, arm_data_range,
                         testing::Values(data_case{".short", -0x8000, true},
                                         data_case{".short", -0x8001, false},
                                         data_case{".short", 0xffff, true},
                                         data_case{".short", 0x10000, false},
                                         data_case{".byte", -128, true},
                                         data_case{".byte", -129, false},
                                         data_case{".byte", 255, true},
                                         data_case{".byte", 256, false}));

// Instructions and the words a static link leaves in them.
struct insn_case {
  const char *label;
  const char *triple;
  const char *source;
  const char *options;  // qel-ld's own, space separated
  // Regular expressions every one of which the disassembly must match,
  // or, for a refused link, text of qel-ld's message.
  std::vector<const char *> expect;
  bool links = true;
  const char *warning = nullptr;  // text qel-ld's standard error must hold
};

const char *const GROUP_SOURCE =
    ".arm\n.globl _start\n_start:\n"
    "%s"
    ".reloc ., R_ARM_ALU_PC_G0_NC, target\nadd r1, pc, #0\n"
    "bx lr\n"
    ".section .text.far,\"ax\",%%progbits\n.globl target\ntarget: bx lr\n";

std::string group_source(bool checked) {
  char buf[512];
  std::snprintf(buf, sizeof buf, GROUP_SOURCE,
                checked ? ".reloc ., R_ARM_ALU_PC_G0, target\nadd r0, pc, #0\n" : "");
  return buf;
}

const char *const V4BX_SOURCE =
    ".arm\n.globl _start\n_start:\n"
    ".reloc ., R_ARM_V4BX, 0\nbx r3\n"
    ".reloc ., R_ARM_V4BX, 0\nbxne r5\n"
    ".reloc ., R_ARM_V4BX, 0\nbx r3\n";

const char *const WEAK_CALL_ARM =
    ".arm\n.weak absent\n.globl _start\n_start:\nbl absent\nbx lr\n";
const char *const WEAK_CALL_THUMB =
    ".thumb\n.weak absent\n.globl _start\n.type _start,%function\n.thumb_func\n"
    "_start:\nbl absent\nbx lr\n";

const char *const TLS_SOURCE =
    ".arm\n.globl _start\n_start:\n"
    ".reloc ., R_ARM_TLS_CALL, tv\n.inst 0xebfffffe\n"
    ".reloc ., R_ARM_TLS_DESCSEQ, tv\nadd r0, pc, r1\n"
    ".reloc ., R_ARM_TLS_DESCSEQ, tv\nldr r2, [r0, #4]\n"
    ".reloc ., R_ARM_TLS_DESCSEQ, tv\nblx r2\n"
    "bx lr\n"
    ".reloc ., R_ARM_TLS_GOTDESC, tv\n.word 0\n"
    ".section .tbss,\"awT\",%nobits\n.p2align 2\n.type tv,%object\ntv: .space 8\n";
const char *const THUMB_TLS_SOURCE =
    ".thumb\n.globl _start\n.type _start,%function\n.thumb_func\n_start:\n"
    ".reloc ., R_ARM_THM_TLS_CALL, tv\n.inst.w 0xf7fffffe\n"
    "bx lr\n"
    ".section .tbss,\"awT\",%nobits\n.p2align 2\n.type tv,%object\ntv: .space 8\n";

const char *const CBZ_BACK_SOURCE =
    ".thumb\n.section .text.before,\"ax\",%progbits\n.globl back\n.thumb_func\nback: bx lr\n"
    ".text\n.globl _start\n.thumb_func\n_start:\n"
    ".reloc ., R_ARM_THM_JUMP6, back\n.inst.n 0xb100\nbx lr\n";

const char *const ARM_B_TO_THUMB_SOURCE =
    ".arm\n.globl _start\n_start: b thumbfn\n"
    ".section .text.thumb,\"ax\",%progbits\n.thumb\n.globl thumbfn\n.type thumbfn,%function\n"
    ".thumb_func\nthumbfn: bx lr\n";

// Thumb-only cores: a BL to an absolute address is taken as Thumb code; a
// BL to a symbol of no known state cannot be linked.
const char *const THUMB_ONLY_ABSOLUTE_SOURCE =
    ".thumb\n.globl _start\n.type _start,%function\n.thumb_func\n_start:\nbl rom_entry\nbx lr\n";
const char *const THUMB_ONLY_UNKNOWN_SOURCE =
    ".thumb\n.globl _start\n.type _start,%function\n.thumb_func\n_start:\nbl somewhere\nbx lr\n"
    ".section .text.other,\"ax\",%progbits\n.globl somewhere\nsomewhere: bx lr\n";

const char *const PREL31_WEAK_SOURCE =
    ".arm\n.weak absent\n.globl _start\n_start: bx lr\n"
    ".data\n.reloc ., R_ARM_PREL31, absent\n.word 0\n";

std::vector<insn_case> insn_cases() {
  static const std::string group_checked = group_source(true), group_nc = group_source(false);
  return {
      // 0x11234 - 0x10000 needs two rotated bytes: the checked form
      // refuses it, the _NC form keeps the top chunk, 0x1200 (72 rotated
      // right by 26).
      {"alu_pc_g0_splitting", "armv7a-none-eabi", group_checked.c_str(),
       "-Ttext=0x10000 --section-start=.text.far=0x11234",
       {"overflow whilst splitting 0x1234 for group relocation R_ARM_ALU_PC_G0"}, false},
      {"alu_pc_g0_nc_top_chunk", "armv7a-none-eabi", group_nc.c_str(),
       "-Ttext=0x10000 --section-start=.text.far=0x11234", {R"(e28f1d48\s+add\s+r1, pc, #72, #26)"}},
      // ARMv4 BX: kept, made MOV PC, or sent to one veneer per register.
      {"v4bx_kept", "armv4t-none-eabi", V4BX_SOURCE, "", {R"(e12fff13\s+bx\s+r3)"}},
      {"v4bx_mov_pc", "armv4t-none-eabi", V4BX_SOURCE, "--fix-v4bx",
       {R"(e1a0f003\s+mov\s+pc, r3)", R"(11a0f005\s+movne\s+pc, r5)"}},
      {"v4bx_veneers", "armv4t-none-eabi", V4BX_SOURCE, "--fix-v4bx-interworking",
       {R"(\bb\s+0x[0-9a-f]+ <__bx_r3>)", R"(\bbne\s+0x[0-9a-f]+ <__bx_r5>)",
        R"(<__bx_r3>:\n.*e3130001\s+tst\s+r3, #1\n.*01a0f003\s+moveq\s+pc, r3\n.*e12fff13\s+bx\s+r3)",
        R"(<__bx_r5>:\n.*e3150001\s+tst\s+r5, #1)"}},
      // A call of an absent weak function becomes the core's no-op.
      {"weak_call_v7", "armv7a-none-eabi", WEAK_CALL_ARM, "", {R"(e320f000\s+nop)"}},
      {"weak_call_v5te", "armv5te-none-eabi", WEAK_CALL_ARM, "", {R"(e1a00000\s+mov\s+r0, r0)"}},
      {"weak_call_thumb2", "thumbv7a-none-eabi", WEAK_CALL_THUMB, "",
       {R"(f3af 8000\s+nop\.w)"}},
      // Descriptor sequences of a local TLS symbol lose the call; the
      // descriptor word becomes the thread-pointer offset (8 + 0).  (The
      // assembler has no name for the Thumb sequence relocation.)
      {"tls_descriptor_arm", "armv7a-none-eabi", TLS_SOURCE, "",
       {R"(<_start>:\n.*e1a00000\s+mov\s+r0, r0\n.*e1a00001\s+mov\s+r0, r1\n.*e1a00000\s+mov\s+r0, r0\n.*e1a00000\s+mov\s+r0, r0)",
        R"(\.word\s+0x00000008)"}},
      {"tls_descriptor_thumb", "thumbv7a-none-eabi", THUMB_TLS_SOURCE, "",
       {R"(<_start>:\n.*f3af 8000\s+nop\.w)"}},
      // CBZ cannot branch backwards.
      {"cbz_backwards", "thumbv7a-none-eabi", CBZ_BACK_SOURCE,
       "--section-start=.text.before=0x300000",
       {"relocation truncated to fit: R_ARM_THM_JUMP6"}, false},
      // B cannot change state: it goes through a stub that does.
      {"arm_b_to_thumb_through_stub", "armv7a-none-eabi", ARM_B_TO_THUMB_SOURCE, "",
       {"b\\s+0x[0-9a-f]+ <__thumbfn_from_arm>",
        "<__thumbfn_from_arm>:\\n.*ldr\\s+pc, \\[pc, #-0x4\\]"}},
      {"thumb_only_absolute", "thumbv7em-none-eabi", THUMB_ONLY_ABSOLUTE_SOURCE,
       "--defsym=rom_entry=0x10000", {R"(bl\s+0x10000 )"}, true,
       "Forcing branch to absolute symbol in Thumb mode (Thumb-only CPU)"},
      {"thumb_only_unknown_state", "thumbv7em-none-eabi", THUMB_ONLY_UNKNOWN_SOURCE, "",
       {"(somewhere): Unknown destination type (ARM/Thumb) in"}, false},
      // A place-relative word against an absent weak symbol never
      // overflows.
      {"prel31_weak", "armv7a-none-eabi", PREL31_WEAK_SOURCE, "", {"<_start>"}},
  };
}

struct arm_insn : arm_reloc, testing::WithParamInterface<insn_case> {};

TEST_P(arm_insn, LeavesTheExpectedInstructions) {
  const insn_case &c = GetParam();
  const std::string obj = assemble(c.source, c.triple);
  std::vector<std::string> args;
  std::string options = c.options;
  for (size_t at = 0; at < options.size();) {
    const size_t end = options.find(' ', at);
    args.push_back(options.substr(at, end == std::string::npos ? end : end - at));
    at = end == std::string::npos ? options.size() : end + 1;
  }
  args.push_back(obj);
  testlib::process_result r = link(QEL_LD, args, "q.elf");
  if (!c.links) {
    EXPECT_NE(r.status, 0);
    for (const char *text : c.expect) EXPECT_NE(r.err.find(text), std::string::npos) << r.err;
    return;
  }
  ASSERT_EQ(r.status, 0) << r.err;
  if (c.warning) EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
  const std::string listing = disassemble("q.elf");
  for (const char *pattern : c.expect)
    EXPECT_TRUE(std::regex_search(listing, std::regex(pattern))) << pattern << "\n" << listing;
}

INSTANTIATE_TEST_SUITE_P(link_arm, arm_insn, testing::ValuesIn(insn_cases()),
                         [](const testing::TestParamInfo<insn_case> &info) {
                           return std::string(info.param.label);
                         });

}  // namespace

namespace {

// A relocatable link moves the in-place addends of section-relative
// relocations with their sections: the joined object, linked by
// ld.lld-19, branches and points where the separate objects do.
TEST_F(arm_reloc, RelocatableLinkKeepsTargetsOfMovedSections) {
  const std::string first = dir.file("a.s"), second = dir.file("b.s");
  std::ofstream(first) << ".syntax unified\n.arm\n.section .text.c,\"ax\",%progbits\n"
                          ".globl pad\npad:\n.rept 16\nnop\n.endr\n"
                          ".data\n.word 7, 8, 9\n";
  std::ofstream(second) << ".syntax unified\n.arm\n.globl _start\n.text\n_start:\n"
                           "bl .Lfar\nmovw r0, #:lower16:.Ldata\nmovt r0, #:upper16:.Ldata\nb .\n"
                           ".section .text.c,\"ax\",%progbits\nnop\nnop\n.Lfar: bx lr\n"
                           ".data\n.word 1\n.Ldata: .word 2\n";
  for (const std::string &s : {first, second}) {
    testlib::process_result r = testlib::run_process(
        ARM_CLANG, {"--target=armv7a-none-eabi", "-c", s, "-o", s + ".o"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  testlib::process_result r = link(QEL_LD, {"-r", first + ".o", second + ".o"}, "joined.o");
  ASSERT_EQ(r.status, 0) << r.err;
  r = link(ARM_LLD, {"-Ttext=0x400000", "-Tdata=0x600000", dir.file("joined.o")}, "j.elf");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string listing = disassemble("j.elf");
  // .Lfar is 8 bytes into the second .text.c, which follows the first's
  // 64 bytes; .Ldata is 4 bytes into the second .data, after 12.
  EXPECT_TRUE(std::regex_search(listing, std::regex(R"(bl\s+0x[0-9a-f]+ <\.Lfar>)"))) << listing;
  EXPECT_TRUE(std::regex_search(listing,
                                std::regex(R"(movw\s+r0, #0x10\n.*movt\s+r0, #0x60)")))
      << listing;
}

}  // namespace

namespace {

// The index tables' place-relative words point at their functions through
// section symbols: in the joined object each in-place addend has moved by
// its text section's offset, so the table lists every function's offset.
TEST_F(arm_reloc, RelocatableLinkMovesSectionSymbolAddends) {
  const std::string first = dir.file("x1.c"), second = dir.file("x2.c");
  std::ofstream(first) << "int a1(int x) { return x + 1; }\nint a2(int x) { return x * 3; }\n";
  std::ofstream(second) << "int b1(int x) { return x - 1; }\nint b2(int x) { return x * 5; }\n";
  for (const std::string &s : {first, second}) {
    testlib::process_result r = testlib::run_process(
        ARM_CLANG, {"--target=armv7a-none-eabi", "-O1", "-c", s, "-o", s + ".o"});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  testlib::process_result r = link(QEL_LD, {"-r", first + ".o", second + ".o"}, "joined.o");
  ASSERT_EQ(r.status, 0) << r.err;
  testlib::process_result nm = testlib::run_process(
      "/bin/sh", {"-c", "llvm-nm-19 -n --defined-only \"$0\" | grep ' T '", dir.file("joined.o")});
  testlib::process_result table = testlib::run_process(
      "/bin/sh", {"-c", "llvm-objdump-19 -s -j .ARM.exidx \"$0\" | grep '^ [0-9a-f]'",
                  dir.file("joined.o")});
  ASSERT_EQ(nm.status, 0) << nm.err;
  ASSERT_EQ(table.status, 0) << table.err;
  // Function offsets, as the table's words spell them (little-endian hex).
  std::string expected, listed;
  std::istringstream names(nm.out), rows(table.out);
  for (std::string value, kind, name; names >> value >> kind >> name;) {
    const unsigned v = unsigned(std::stoul(value, nullptr, 16));
    char word[16];
    std::snprintf(word, sizeof word, "%02x%02x%02x%02x ", v & 0xff, (v >> 8) & 0xff,
                  (v >> 16) & 0xff, v >> 24);
    expected += word;
  }
  for (std::string line; std::getline(rows, line);) {
    std::istringstream words(line);
    std::string offset, w[4];
    words >> offset >> w[0] >> w[1] >> w[2] >> w[3];
    for (int i = 0; i < 4; i += 2)
      if (!w[i].empty()) listed += w[i] + " ";  // the first word of each entry
  }
  EXPECT_EQ(listed, expected) << table.out << nm.out;
}

}  // namespace

namespace {

// R_ARM_TARGET1 is absolute or place-relative as the platform says
// (--target1-abs, --target1-rel), and R_ARM_TARGET2 as --target2 names
// it: the words equal ld.lld-19's for the same options and placement.
TEST_F(arm_reloc, Target1AndTarget2AsTheOptionsSay) {
  const std::string obj = assemble(
      ".arm\n.globl _start\n.type _start,%function\n_start: bx lr\n"
      ".section .text.t,\"ax\",%progbits\n.thumb\n.globl tfn\n.type tfn,%function\n"
      ".thumb_func\ntfn: bx lr\n"
      ".data\n.reloc ., R_ARM_TARGET1, _start\n.word 0\n.reloc ., R_ARM_TARGET1, tfn\n.word 0\n"
      ".reloc ., R_ARM_TARGET2, _start\n.word 0\n",
      "armv7a-none-eabi");
  for (const std::vector<std::string> &options :
       {std::vector<std::string>{"--target1-abs", "--target2=abs"},
        std::vector<std::string>{"--target1-rel", "--target2=rel"}}) {
    SCOPED_TRACE(options[0]);
    std::vector<std::string> args = {"-Ttext=0x400000", "-Tdata=0x600000", obj};
    args.insert(args.begin(), options.begin(), options.end());
    testlib::process_result q = link(QEL_LD, args, "q.elf");
    testlib::process_result l = link(ARM_LLD, args, "l.elf");
    ASSERT_EQ(q.status, 0) << q.err;
    ASSERT_EQ(l.status, 0) << l.err;
    auto data = [&](const std::string &out) {
      testlib::process_result r = testlib::run_process(
          "/bin/sh", {"-c", "llvm-objdump-19 -s -j .data \"$0\" | grep '^ '", dir.file(out)});
      EXPECT_EQ(r.status, 0) << r.err;
      return r.out;
    };
    const std::string words = data("q.elf");
    EXPECT_FALSE(words.empty());
    EXPECT_EQ(words, data("l.elf"));
  }
}

}  // namespace
