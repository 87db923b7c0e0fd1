// The link driver over raw binary and Intel Hex inputs: outputs in binary
// and Intel Hex that llvm-objcopy-19 reads back to the expected bytes,
// fills, once-only sections, merged strings and the symbols the inputs
// bring.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

using bytes = std::vector<unsigned char>;

struct link_fixture : testing::Test {
  testlib::scratch_dir dir{"link-test-"};

  std::string put(const std::string &name, const bytes &data) {
    std::string path = dir.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(data.data()), long(data.size()));
    return path;
  }
  bytes get(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  testlib::process_result link(const std::vector<std::string> &args) {
    return testlib::run_process(QEL_LINK, args);
  }
  // The output read back by llvm-objcopy-19 as raw bytes.
  bytes read_back(const std::string &path, const char *format) {
    std::string raw = path + ".raw";
    std::string out;
    int status = 0;
    testlib::shell_capture(std::string("llvm-objcopy-19 -I ") + format +
                               " -O binary '" + path + "' '" + raw + "' 2>&1",
                           out, status);
    EXPECT_EQ(status, 0) << out;
    return get(raw);
  }
};

TEST_F(link_fixture, BinaryAndIntelHexInputsIntoBothOutputs) {
  std::string a = put("a.bin", {1, 2, 3, 4, 5});
  std::string b = put("b.bin", {0xaa, 0xbb});
  // An Intel Hex input, made by llvm-objcopy-19 from raw bytes.
  std::string c_raw = put("c.raw", {0x10, 0x20, 0x30});
  std::string c = dir.file("c.hex");
  std::string out;
  int status = 0;
  testlib::shell_capture("llvm-objcopy-19 -I binary -O ihex '" + c_raw + "' '" + c + "'",
                         out, status);
  ASSERT_EQ(status, 0) << out;
  const bytes expected = {1, 2, 3, 4, 5, 0xaa, 0xbb, 0x10, 0x20, 0x30, 9, 9, 9, 9};
  for (const char *format : {"binary", "ihex"}) {
    SCOPED_TRACE(format);
    std::string output = dir.file(std::string("out.") + format);
    testlib::process_result r =
        link({"-o", output, "-O", format, "--address", "0x1000", "-b", "binary", a, b,
              "-b", "ihex", c, "--fill", "4:09"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_back(output, format), expected);
  }
}

TEST_F(link_fixture, FillsRepeatThePatternAndCutTheLastCopy) {
  std::string a = put("one.bin", {0xee});
  std::string output = dir.file("fill.bin");
  testlib::process_result r = link({"-o", output, "-O", "binary", "-b", "binary", a,
                                    "--fill", "10:01020304", "--fill", "3:7f",
                                    "--fill", "2:0102030405"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(get(output), (bytes{0xee, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 0x7f, 0x7f, 0x7f, 1, 2}));
}

TEST_F(link_fixture, BinaryInputsBringTheirSymbols) {
  std::string a = put("data.bin", bytes(12, 0x33));
  std::string b = put("more.bin", bytes(4, 0x44));
  std::string output = dir.file("sym.bin");
  testlib::process_result r = link({"-o", output, "-O", "binary", "--address", "0x2000",
                                    "--symbols", "-b", "binary", a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  auto has = [&](const std::string &line) {
    return r.out.find(line + "\n") != std::string::npos;
  };
  std::string prefix_a = "_binary_" + dir.path() + "/data.bin";
  for (char &c : prefix_a)
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  EXPECT_TRUE(has("symbol " + prefix_a + "_start 0x2000")) << r.out;
  EXPECT_TRUE(has("symbol " + prefix_a + "_end 0x200c")) << r.out;
  EXPECT_TRUE(has("symbol " + prefix_a + "_size 0xc")) << r.out;
  std::string prefix_b = prefix_a.substr(0, prefix_a.size() - 8) + "more_bin";
  EXPECT_TRUE(has("symbol " + prefix_b + "_start 0x200c")) << r.out;

  // The same file twice defines every symbol twice.
  r = link({"-o", output, "-O", "binary", "-b", "binary", a, a});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("multiple definition of `" + prefix_a + "_start'"),
            std::string::npos)
      << r.err;
}

TEST_F(link_fixture, OnceOnlySectionsKeepTheFirstCopy) {
  std::string a = put("x8.bin", bytes(8, 1));
  std::string b = put("x12.bin", bytes(12, 2));
  std::string c = put("y8.bin", bytes(8, 3));
  struct row {
    const char *rule;
    std::vector<std::string> inputs;
    bytes expected;
    const char *message;  // "" for none
  } rows[] = {
      {"same-size", {a, b}, bytes(8, 1), "duplicate section `.data' has different size"},
      {"same-size", {a, c}, bytes(8, 1), ""},
      {"same-contents", {a, c}, bytes(8, 1),
       "duplicate section `.data' has different contents"},
      {"same-contents", {a, a}, bytes(8, 1), ""},
      {"one-only", {a, c}, bytes(8, 1), "ignoring duplicate section `.data'"},
      {"discard", {b, a}, bytes(12, 2), ""},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.rule);
    std::string output = dir.file(std::string("once-") + r.rule + ".bin");
    std::vector<std::string> args = {"-o", output, "-O", "binary", "--once-only", r.rule,
                                     "-b", "binary"};
    args.insert(args.end(), r.inputs.begin(), r.inputs.end());
    testlib::process_result result = link(args);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(get(output), r.expected);
    if (*r.message)
      EXPECT_NE(result.err.find(r.message), std::string::npos) << result.err;
    else
      EXPECT_EQ(result.err.find("duplicate"), std::string::npos) << result.err;
  }
}

TEST_F(link_fixture, MergedStringsShareTails) {
  std::string a = put("s1.bin", {'a', 'b', 'c', 0});
  std::string b = put("s2.bin", {'b', 'c', 0, 'x', 0});
  std::string output = dir.file("merged.hex");
  testlib::process_result r =
      link({"-o", output, "-O", "ihex", "--merge-strings", "-b", "binary", a, b});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(read_back(output, "ihex"), (bytes{'a', 'b', 'c', 0, 'x', 0}));
}

}  // namespace
