// The link driver over raw binary, Intel Hex and Tektronix hex inputs and
// llvm-ar-19 archives of them: outputs in binary and Intel Hex that
// llvm-objcopy-19 reads back to the expected bytes, S-records compared
// with llvm-objcopy-19's for the same bytes, fills, once-only sections,
// merged strings, archive members loaded only when needed and the symbols
// the inputs bring.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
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

// A Tektronix hex object with one ".data" section of BYTES at ADDRESS
// and global data symbols {name, address}.
std::string tekhex(unsigned address, const bytes &data,
                   const std::vector<std::pair<std::string, unsigned>> &symbols) {
  auto value = [](char c) -> unsigned {
    if (c >= '0' && c <= '9') return unsigned(c - '0');
    if (c >= 'A' && c <= 'Z') return unsigned(c - 'A' + 10);
    if (c >= 'a' && c <= 'z') return unsigned(c - 'a' + 40);
    return c == '$' ? 36 : c == '%' ? 37 : c == '.' ? 38 : c == '_' ? 39 : 0;
  };
  auto hex = [](unsigned v, int digits) {
    char b[16];
    snprintf(b, sizeof b, "%0*X", digits, v);
    return std::string(b);
  };
  auto number = [&](unsigned v) {
    std::string h = hex(v, 1);
    return hex(unsigned(h.size() % 16), 1) + h;
  };
  auto name = [&](const std::string &n) { return hex(unsigned(n.size() % 16), 1) + n; };
  auto record = [&](char type, const std::string &body) {
    std::string length = hex(unsigned(5 + body.size()), 2);
    unsigned sum = 0;
    for (char c : length + type + body) sum += value(c);
    return "%" + length + type + hex(sum % 256, 2) + body + "\n";
  };
  std::string data_hex;
  for (unsigned char b : data) data_hex += hex(b, 2);
  std::string text = record('6', number(address) + data_hex) +
                     record('3', name(".data") + "1" + number(address) +
                                     number(address + unsigned(data.size())));
  for (const auto &[symbol, at] : symbols)
    text += record('3', name(".data") + "4" + name(symbol) + number(at));
  return text + "%0781010\n";
}

// The data of S-record text as address -> byte, with the entry address of
// its termination record.  Rules: the header record (it carries each
// file's own name) and the split of the data into records are ignored.
struct srec_image {
  std::map<unsigned long, unsigned> data;
  unsigned long entry = ~0ul;
  bool operator==(const srec_image &) const = default;
};
srec_image decode_srec(const std::string &text) {
  srec_image image;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() < 4 || line[0] != 'S') continue;
    int kind = line[1] - '0';
    int address_digits = kind == 1 || kind == 9 ? 4 : kind == 2 || kind == 8 ? 6 : 8;
    if (kind == 0 || kind == 5) continue;
    unsigned count = std::stoul(line.substr(2, 2), nullptr, 16);
    unsigned long address = std::stoul(line.substr(4, address_digits), nullptr, 16);
    if (kind >= 7) {
      image.entry = address;
      continue;
    }
    unsigned data_bytes = count - address_digits / 2 - 1;
    for (unsigned i = 0; i < data_bytes; i++)
      image.data[address + i] =
          std::stoul(line.substr(4 + address_digits + 2 * i, 2), nullptr, 16);
  }
  return image;
}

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

// Members of archives made by llvm-ar-19 (Tektronix hex, so without a
// symbol map: one is built from the members; a plain and a thin archive)
// load only for symbols the link still lacks, in the archive's place in
// the layout; wrapping changes which member a reference asks for.
TEST_F(link_fixture, ArchiveMembersLoadOnlyForMissingSymbols) {
  std::string a = put("a.tek", {}), b = put("b.tek", {}), c = put("c.tek", {});
  std::ofstream(a) << tekhex(0x100, {0xa1, 0xa2, 0xa3, 0xa4}, {{"a_sym", 0x100}});
  std::ofstream(b) << tekhex(0x200, {0xb1, 0xb2}, {{"b_sym", 0x201}});
  std::ofstream(c) << tekhex(0x300, {0xc1, 0xc2, 0xc3}, {{"c_sym", 0x300}, {"c2", 0x302}});
  std::string lib = dir.file("lib.a"), out;
  int status = 0;
  testlib::shell_capture("cd '" + dir.path() + "' && llvm-ar-19 rc lib.a a.tek b.tek c.tek 2>&1",
                         out, status);
  ASSERT_EQ(status, 0) << out;
  std::string head = put("head.bin", {0x99});
  struct row {
    std::vector<std::string> undefined;
    bool a_before;      // a.tek given on the command line before the archive
    const char *loads;  // the driver's trace of loaded members
    bytes expected;
  } rows[] = {
      {{"b_sym"}, false, "load lib.a(b.tek) for b_sym\n", {0x99, 0xb1, 0xb2}},
      {{"c2", "a_sym"}, false, "load lib.a(a.tek) for a_sym\nload lib.a(c.tek) for c2\n",
       {0x99, 0xa1, 0xa2, 0xa3, 0xa4, 0xc1, 0xc2, 0xc3}},
      {{"c2", "c_sym"}, false, "load lib.a(c.tek) for c_sym\n", {0x99, 0xc1, 0xc2, 0xc3}},
      {{}, false, "", {0x99}},
      {{"nowhere"}, false, "", {0x99}},
      // Defined before the archive is searched: not loaded again.
      {{"a_sym"}, true, "", {0x99, 0xa1, 0xa2, 0xa3, 0xa4}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.loads);
    std::string output = dir.file("archive.bin");
    std::vector<std::string> args = {"-o", output, "-O", "binary", "--address", "0x4000",
                                     "--trace", "--symbols"};
    for (const std::string &u : r.undefined) {
      args.push_back("--undefined");
      args.push_back(u);
    }
    args.insert(args.end(), {"-b", "binary", head, "-b", "default"});
    if (r.a_before) args.push_back(a);
    args.push_back(lib);
    testlib::process_result result = link(args);
    ASSERT_EQ(result.status, 0) << result.err;
    std::string loads;
    std::istringstream lines(result.out);
    for (std::string line; std::getline(lines, line);)
      if (line.rfind("load ", 0) == 0)
        loads += line.substr(0, 5) + line.substr(line.find("lib.a")) + "\n";
    EXPECT_EQ(loads, r.loads);
    EXPECT_EQ(get(output), r.expected);
  }
  // A thin archive names its members' files: they load the same way.
  testlib::shell_capture("cd '" + dir.path() + "' && llvm-ar-19 rcT thin.a a.tek b.tek c.tek 2>&1",
                         out, status);
  ASSERT_EQ(status, 0) << out;
  std::string thin_out = dir.file("thin.bin");
  testlib::process_result thin = link({"-o", thin_out, "-O", "binary", "--trace", "--undefined",
                                       "c_sym", "--undefined", "a_sym", dir.file("thin.a")});
  ASSERT_EQ(thin.status, 0) << thin.err;
  EXPECT_EQ(get(thin_out), (bytes{0xa1, 0xa2, 0xa3, 0xa4, 0xc1, 0xc2, 0xc3}));
  EXPECT_NE(thin.out.find("c.tek) for c_sym"), std::string::npos) << thin.out;

  // Wrapped: a reference to b_sym asks for __wrap_b_sym, one to
  // __real_b_sym for b_sym itself.
  std::string w = put("w.tek", {});
  std::ofstream(w) << tekhex(0x400, {0x77}, {{"__wrap_b_sym", 0x400}});
  testlib::shell_capture("cd '" + dir.path() + "' && llvm-ar-19 rc wrap.a b.tek w.tek 2>&1",
                         out, status);
  ASSERT_EQ(status, 0) << out;
  struct wrap_row {
    const char *undefined, *loads;
    bytes expected;
  } wrap_rows[] = {{"b_sym", "w.tek) for __wrap_b_sym", {0x77}},
                   {"__real_b_sym", "b.tek) for b_sym", {0xb1, 0xb2}}};
  for (const wrap_row &r : wrap_rows) {
    SCOPED_TRACE(r.undefined);
    std::string wrapped_out = dir.file("wrap.bin");
    testlib::process_result wrapped =
        link({"-o", wrapped_out, "-O", "binary", "--trace", "--wrap", "b_sym", "--undefined",
              r.undefined, dir.file("wrap.a")});
    ASSERT_EQ(wrapped.status, 0) << wrapped.err;
    EXPECT_NE(wrapped.out.find(r.loads), std::string::npos) << wrapped.out;
    EXPECT_EQ(get(wrapped_out), r.expected);
  }

  // Symbols of loaded members land where their bytes do; a name no member
  // defines stays undefined.
  testlib::process_result result =
      link({"-o", dir.file("sym.bin"), "-O", "binary", "--address", "0x4000", "--symbols",
            "--undefined", "c2", "--undefined", "nowhere", "-b", "binary", head, "-b",
            "default", lib});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_NE(result.out.find("symbol c2 0x4003\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("symbol c_sym 0x4001\n"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("symbol nowhere kind 1\n"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("b_sym"), std::string::npos) << result.out;
}

// An archive without members loads nothing; one whose first member
// header is damaged (with no symbol map to go by) fails the link instead
// of passing for empty.
TEST_F(link_fixture, EmptyAndDamagedArchivesWithoutMap) {
  std::string empty = dir.file("empty.a");
  std::ofstream(empty, std::ios::binary) << "!<arch>\n";
  std::string b = put("b.tek", {});
  std::ofstream(b) << tekhex(0x200, {0xb1, 0xb2}, {{"b_sym", 0x201}});
  std::string out;
  int status = 0;
  testlib::shell_capture("cd '" + dir.path() + "' && llvm-ar-19 rc bad.a b.tek 2>&1", out,
                         status);
  ASSERT_EQ(status, 0) << out;
  std::string bad = dir.file("bad.a");
  {
    std::fstream f(bad, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(8 + 58);  // the end magic of the first member header
    f.write("xx", 2);
  }
  std::string output = dir.file("empty.bin");
  testlib::process_result r =
      link({"-o", output, "-O", "binary", "--undefined", "b_sym", "--trace", empty});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "search " + empty + "\n");
  r = link({"-o", output, "-O", "binary", "--undefined", "b_sym", "--trace", bad});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "search " + bad + "\n");
  EXPECT_NE(r.err.find(bad + ": malformed archive"), std::string::npos) << r.err;
}

// S-record outputs of a link hold the bytes llvm-objcopy-19 writes as
// S-records for the linked image at the same address.
TEST_F(link_fixture, SRecordOutputHoldsTheImageObjcopyWrites) {
  bytes first(40), second = {0xde, 0xad};
  for (size_t i = 0; i < first.size(); i++) first[i] = (unsigned char)(i * 7);
  std::string a = put("first.bin", first), b = put("second.bin", second);
  struct row {
    const char *address;
    const char *fill;
  } rows[] = {{"0x1000", "3:ff"}, {"0x123456", "5:0102"}, {"0x80000000", "1:00"}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.address);
    std::string output = dir.file("out.srec");
    testlib::process_result result =
        link({"-o", output, "-O", "srec", "--address", r.address, "-b", "binary", a, "--fill",
              r.fill, b});
    ASSERT_EQ(result.status, 0) << result.err;
    // The same image placed at the same address by ld.lld-19 and written
    // by llvm-objcopy-19.
    bytes image = first;
    const char *colon = strchr(r.fill, ':');
    bytes pattern;
    for (const char *p = colon + 1; p[0] && p[1]; p += 2)
      pattern.push_back((unsigned char)std::stoul(std::string(p, 2), nullptr, 16));
    for (unsigned long i = 0; i < std::stoul(r.fill); i++) image.push_back(pattern[i % pattern.size()]);
    image.insert(image.end(), second.begin(), second.end());
    put("image.raw", image);
    std::string theirs = dir.file("theirs.srec"), out;
    int status = 0;
    testlib::shell_capture("cd '" + dir.path() +
                               "' && llvm-objcopy-19 -I binary -O elf64-littleaarch64 image.raw "
                               "image.o && ld.lld-19 -e 0 --section-start=.data=" +
                               r.address +
                               " image.o -o image.elf && llvm-objcopy-19 -O srec image.elf "
                               "theirs.srec 2>&1",
                           out, status);
    ASSERT_EQ(status, 0) << out;
    std::ifstream ours_in(output), theirs_in(theirs);
    std::string ours_text((std::istreambuf_iterator<char>(ours_in)), {});
    std::string theirs_text((std::istreambuf_iterator<char>(theirs_in)), {});
    srec_image ours = decode_srec(ours_text), expected = decode_srec(theirs_text);
    EXPECT_EQ(ours, expected) << ours_text << "---\n" << theirs_text;
    EXPECT_EQ(ours.data.size(), image.size());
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
