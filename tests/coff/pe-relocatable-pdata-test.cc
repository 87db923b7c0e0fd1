// The exception table of an object that qel-ld-pe /relocatable joins from
// several inputs: each input's .pdata records keep the relocations that
// give them their functions, so that lld-link-19 makes the same unwind
// entries from the joined object as from the original objects.
#include <gtest/gtest.h>

#include <fstream>

#include "coff-fixtures.h"
#include "tests/testlib/scratch.h"

namespace {

using coff_test::shell;

// llvm-readobj-19's unwind listing of an image, without its file name.
std::string unwind(const std::string &image) {
  const std::string text = shell("llvm-readobj-19 --unwind " + image);
  return text.substr(text.find('\n', text.find("File:")) + 1);
}

}  // namespace

// Three objects whose functions start at small offsets of their own
// .text: sorted by those unrelocated words, the joined records would name
// the wrong functions and pair them with the wrong unwind data.
TEST(PeRelocatablePdata, JoinedObjectUnwindsAsItsInputs) {
  testlib::scratch_dir scratch("pe-pdata");
  const std::string dir = scratch.path();
  const struct {
    const char *name, *source;
  } inputs[] = {
      {"a", "int b_twice(int);\nint c_sum(int *, int);\nstatic int table[16];\n"
            "__attribute__((noinline)) int a_fill(int n) {\n"
            "  for (int i = 0; i < 16; i++) table[i] = b_twice(i + n);\n"
            "  return c_sum(table, 16);\n}\n"
            "int mainCRTStartup(void) { return a_fill(3) + b_twice(1); }\n"},
      {"b", "int c_sum(int *, int);\n"
            "__attribute__((noinline)) int b_twice(int x) {\n"
            "  int v[4] = {x, x, x, x};\n  return c_sum(v, 4) / 2;\n}\n"},
      {"c", "__attribute__((noinline)) int c_leaf(int x) { return x * 7 + 1; }\n"
            "int c_sum(int *p, int n) {\n"
            "  int s = 0;\n  for (int i = 0; i < n; i++) s += c_leaf(p[i]);\n  return s;\n}\n"},
  };
  for (const auto &in : inputs) {
    std::ofstream(scratch.file(std::string(in.name) + ".c")) << in.source;
    coff_test::must("cd " + dir + " && clang-19 --target=aarch64-pc-windows-msvc -O1 -c " +
                    in.name + ".c -o " + in.name + ".obj");
  }
  coff_test::must("cd " + dir + " && " + QEL_LD_PE +
                  " /relocatable /out:joined.obj a.obj b.obj c.obj");
  const std::string options =
      " /nologo /entry:mainCRTStartup /subsystem:console /nodefaultlib /opt:noicf ";
  coff_test::must("cd " + dir + " && lld-link-19" + options + "/out:ref.exe a.obj b.obj c.obj");
  coff_test::must("cd " + dir + " && lld-link-19" + options + "/out:joined.exe joined.obj");

  const std::string expected = unwind(scratch.file("ref.exe"));
  // Every function of the three inputs has its entry.
  size_t functions = 0;
  for (size_t at = 0; (at = expected.find("Function: 0x", at)) != std::string::npos; at++)
    functions++;
  ASSERT_GE(functions, 4u) << expected;
  EXPECT_EQ(unwind(scratch.file("joined.exe")), expected);
  // The image's exception table word for word, unwind data included.
  auto pdata = [&](const std::string &image) {
    const std::string text = shell("llvm-objdump-19 -s -j .pdata " + scratch.file(image));
    return text.substr(text.find("Contents"));
  };
  EXPECT_EQ(pdata("joined.exe"), pdata("ref.exe"));
}
