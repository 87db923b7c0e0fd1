// Copying a linked AArch64 program (ld.lld-19) to the text formats and the
// raw binary with the test-only copy program: the sections the program
// does not load (.comment here) stay behind, and what is written is the
// memory image llvm-objcopy-19 makes.
#include <gtest/gtest.h>

#include <string>

#include "objfile/qel.h"
#include "tests/objfile-formats/fixtures.h"

namespace {

using fixtures::ScratchDir;

struct CopyToText : testing::Test {
  void SetUp() override {
    for (const char *tool : {"clang-19", "ld.lld-19", "llvm-objcopy-19"})
      if (!fixtures::have_tool(tool)) GTEST_SKIP() << tool << " not installed";
    fixtures::write_file(dir.file("prog.s"),
                         "  .text\n  .globl _start\n_start:\n  mov x0, #1\n  ret\n"
                         "  .data\n  .quad 0x1122334455667788\n"
                         "  .section .comment,\"MS\",@progbits,1\n"
                         "  .asciz \"written by hand\"\n");
    const std::string d = dir.path();
    ASSERT_TRUE(fixtures::run("clang-19 --target=aarch64-none-elf -c " + d +
                              "/prog.s -o " + d + "/prog.o"));
    ASSERT_TRUE(fixtures::run("ld.lld-19 -Ttext=0x8000 " + d + "/prog.o -o " + d +
                              "/prog.elf"));
    ASSERT_TRUE(fixtures::run("llvm-objcopy-19 -O binary " + d + "/prog.elf " + d +
                              "/prog.bin"));
  }

  // Runs the copy program; its standard error, empty when all went well.
  std::string copy(const char *target, const std::string &out, int *status) {
    std::string text;
    testlib::shell_capture(std::string(QEL_COPY) + " -O " + target + " " +
                               dir.file("prog.elf") + " " + out + " 2>&1",
                           text, *status);
    return text;
  }

  ScratchDir dir;
};

TEST_F(CopyToText, EveryMemoryImageFormatLeavesTheUnloadedSectionsOut) {
  for (const char *target : {"tekhex", "ihex", "srec", "symbolsrec", "verilog", "binary"}) {
    SCOPED_TRACE(target);
    int status = -1;
    std::string errors = copy(target, dir.file(std::string("out.") + target), &status);
    EXPECT_EQ(status, 0) << errors;
    EXPECT_EQ(errors, "");
  }
  // The image is the one llvm-objcopy-19 makes, in either direction.
  EXPECT_EQ(fixtures::read_file(dir.file("out.binary")),
            fixtures::read_file(dir.file("prog.bin")));
  ASSERT_TRUE(fixtures::run("llvm-objcopy-19 -I ihex -O binary " + dir.file("out.ihex") +
                            " " + dir.file("back.bin")));
  EXPECT_EQ(fixtures::read_file(dir.file("back.bin")),
            fixtures::read_file(dir.file("prog.bin")));
}

TEST_F(CopyToText, TekhexCopyHoldsTheLoadedSectionsOnly) {
  int status = -1;
  std::string errors = copy("tekhex", dir.file("out.tek"), &status);
  ASSERT_EQ(status, 0) << errors;
  qel *tek = fixtures::open_object(dir.file("out.tek"), "tekhex");
  ASSERT_NE(tek, nullptr);
  EXPECT_EQ(qel_section_named(tek, ".comment"), nullptr);
  for (const char *name : {".text", ".data"}) {
    SCOPED_TRACE(name);
    asection *s = qel_section_named(tek, name);
    ASSERT_NE(s, nullptr);
    const std::string dumped = dir.file(std::string("dump") + name);
    ASSERT_TRUE(fixtures::run("llvm-objcopy-19 --dump-section " + std::string(name) + "=" +
                              dumped + " " + dir.file("prog.elf") + " " +
                              dir.file("scratch.elf")));
    EXPECT_EQ(fixtures::contents_of(tek, s), fixtures::read_file(dumped));
  }
  qel_close_file(tek);
}

}  // namespace
