// PE links by qel-ld-pe at the edges: sections of zeros, a two-byte
// relocation field at the end of a section and an image whose last table
// fills its file pages exactly, linked as lld-link-19 links them; and
// damaged inputs (compiled objects and an import library changed field by
// field), refused with one message naming the file, status 1 and no
// output, under a file-size limit that a failed link must never reach.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "coff-fixtures.h"
#include "tests/testlib/scratch.h"

namespace {

using coff_test::bytes;
using coff_test::shell;

// Every link of ours runs under this limit (in the shell's 512- or
// 1024-byte blocks): writing an image of gigabytes ends the driver with
// a signal instead of status 0 or 1.
const std::string file_limit = "ulimit -f 8192; ";

struct workspace {
  testlib::scratch_dir scratch{"pe-outcome"};
  const std::string &dir = scratch.path();
  std::string path(const std::string &name) const { return scratch.file(name); }
  void run(const std::string &command) const {
    int status = 0;
    const std::string out = shell("cd " + dir + " && " + command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
  }
  void cc(const std::string &name, const std::string &text) const {
    std::ofstream(path(name + ".c")) << text;
    run("clang-19 --target=aarch64-windows-msvc -O1 -c " + name + ".c -o " + name + ".obj");
  }
  void as(const std::string &name, const std::string &text) const {
    std::ofstream(path(name + ".s")) << text;
    run("llvm-mc-19 -triple aarch64-windows-msvc -filetype=obj " + name + ".s -o " + name +
        ".obj");
  }
  // Both linkers on the same arguments: OUT.ref and OUT.qel.
  void link_both(const std::string &out, const std::string &args) const {
    run("lld-link-19 /nologo /out:" + out + ".ref " + args);
    run(file_limit + QEL_LD_PE + " /out:" + out + ".qel " + args);
  }
  // Our link, expected to fail: its messages and status.
  std::string failing(const std::string &args, int *status) const {
    return shell("cd " + dir + " && (" + file_limit + QEL_LD_PE + " /out:bad.exe " + args +
                     ") 2>&1",
                 status);
  }
};

// llvm-readobj-19's section records by name.
std::map<std::string, std::map<std::string, std::string>> sections(const std::string &image) {
  std::map<std::string, std::map<std::string, std::string>> out;
  for (auto &block : coff_test::readobj_blocks(image, "--sections", "Section")) {
    std::string name = block["Name"];
    out[name.substr(0, name.find(' '))] = block;
  }
  return out;
}

uint32_t get32(const bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}

// The section header of a plain object by name, or npos.
size_t section_header(const bytes &object, const std::string &name) {
  const unsigned count = object[2] | object[3] << 8;
  for (unsigned i = 0; i < count; i++) {
    const size_t at = coff_test::section_header_offset(object, i);
    if (std::string(reinterpret_cast<const char *>(&object[at]), strnlen(
                        reinterpret_cast<const char *>(&object[at]), 8)) == name)
      return at;
  }
  return std::string::npos;
}
// The file offset of relocation `index` of the section with header `at`
// (the last one for -1).
size_t relocation(const bytes &object, size_t header, int index) {
  const unsigned count = object[header + 32] | object[header + 33] << 8;
  return get32(object, header + 24) + 10 * size_t(index < 0 ? count - 1 : index);
}
// The file offset of the first symbol-table entry named `name`.
size_t symbol(const bytes &object, const std::string &name) {
  const uint32_t table = get32(object, 8), count = get32(object, 12);
  for (uint32_t i = 0; i < count; i += 1 + object[table + 18 * i + 17]) {
    const char *n = reinterpret_cast<const char *>(&object[table + 18 * i]);
    if (std::string(n, strnlen(n, 8)) == name) return table + 18 * i;
  }
  return std::string::npos;
}

}  // namespace

// A section of zeros only takes no file space, and zero-fill after the
// last initialised byte none either: .data holding .bss (merged into it),
// with or without initialised bytes, up to nearly 4 GiB, has the raw size
// and virtual size lld-link-19 gives it, in an image of a few pages.
TEST(PeLinkOutcome, ZeroFillTakesNoFileSpace) {
  workspace w;
  const char *const tail = "int _DllMainCRTStartup(void *a, unsigned b, void *c) { return big[5]; }\n";
  const struct {
    const char *name, *source;
  } cases[] = {
      {"bss", "char big[0x1000000];\n"},
      {"mixed", "int small = 3;\nchar big[0x1000000];\nint *p = &small;\n"},
      {"huge", "int small = 3;\nchar big[0xff000000u];\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    w.cc(c.name, std::string(c.source) + tail);
    w.link_both(c.name, "/dll /noentry " + std::string(c.name) + ".obj");
    auto ref = sections(w.path(c.name + std::string(".ref")));
    auto ours = sections(w.path(c.name + std::string(".qel")));
    ASSERT_TRUE(ref.count(".data") && ours.count(".data"));
    for (const char *field : {"VirtualSize", "RawDataSize"})
      EXPECT_EQ(ours[".data"][field], ref[".data"][field]) << field;
    EXPECT_EQ(ours[".data"]["PointerToRawData"] == "0x0",
              ref[".data"]["PointerToRawData"] == "0x0");
    // The header's sizes agree too (initialised data counts file bytes).
    auto sizes = [&](const char *ext) {
      return shell("llvm-readobj-19 --file-headers " + w.path(c.name + std::string(ext)) +
                   " | grep -E 'SizeOf(Code|InitializedData|UninitializedData|Image):'");
    };
    EXPECT_EQ(sizes(".qel"), sizes(".ref"));
    const bytes image = coff_test::read_file(w.path(c.name + std::string(".qel")));
    EXPECT_LT(image.size(), 16384u);
  }
}

// IMAGE_REL_ARM64_SECTION, a two-byte field, in the last two bytes of a
// section holds the section number lld-link-19 writes there.
TEST(PeLinkOutcome, SectionNumberAtTheEndOfASection) {
  workspace w;
  w.as("secidx", R"(
    .text
    .globl entry
entry:
    adrp x0, item
    ret
    .section .rdata,"dr"
    .p2align 3
    .xword item
    .secrel32 item
    .secidx item
    .data
    .space 32
item:
    .xword 1
)");
  w.link_both("secidx", "/entry:entry /subsystem:console /nodefaultlib secidx.obj");
  auto rdata = [&](const std::string &image) {
    std::string text = shell("llvm-objdump-19 -s -j .rdata " + w.path(image));
    return text.substr(text.find("Contents"));
  };
  const std::string expected = rdata("secidx.ref");
  ASSERT_NE(expected.find(" 0300 "), std::string::npos) << expected;
  EXPECT_EQ(rdata("secidx.qel"), expected);
}

// An image whose base-relocation table fills its file pages exactly: the
// file ends at that table, and .pdata, sorted in place before it is
// written, is read back from inside the file.  (252 pointers in one page
// make a 512-byte table.)
TEST(PeLinkOutcome, LastTableFillingItsPagesLinks) {
  workspace w;
  std::ostringstream source;
  source << "char cell[4];\nchar *table[252] = {";
  for (int i = 0; i < 252; i++) source << (i ? ", " : "") << "cell + " << i % 4;
  source << "};\n__attribute__((noinline)) int twice(int x) { return table[x][0] * 2; }\n"
            "int mainCRTStartup(void) { return twice(1) + twice(2); }\n";
  w.cc("pages", source.str());
  w.link_both("pages", "/subsystem:console /nodefaultlib pages.obj");
  auto ref = sections(w.path("pages.ref")), ours = sections(w.path("pages.qel"));
  ASSERT_EQ(ref[".reloc"]["VirtualSize"], "0x200");
  for (const char *name : {".pdata", ".reloc"})
    for (const char *field : {"VirtualSize", "RawDataSize"})
      EXPECT_EQ(ours[name][field], ref[name][field]) << name << " " << field;
  EXPECT_EQ(shell("llvm-readobj-19 --coff-basereloc " + w.path("pages.qel") + " | grep -c DIR64"),
            "252\n");
}

// Damaged inputs: one compiled input changed in one field each.  The link
// fails with status 1, leaves no output, names the damaged file and says
// what is wrong; every line carries the driver's prefix once and none
// ends in "no error".
TEST(PeLinkOutcome, DamagedInputsGiveOneClearMessage) {
  workspace w;
  w.cc("main", "int helper(int);\nint counter = 4;\nchar huge[0xff000000u];\n"
               "int mainCRTStartup(void) { return helper(counter) + huge[3]; }\n");
  w.cc("helper", "int helper(int x) { return x + 1; }\n");
  w.as("secidx", "    .text\n    .globl mainCRTStartup\nmainCRTStartup:\n    ret\n"
                 "    .section .rdata,\"dr\"\n    .p2align 2\n    .word 0\n"
                 "    .secidx mainCRTStartup\n");
  w.as("empty-rsrc", "    .text\n    .globl mainCRTStartup\nmainCRTStartup:\n    ret\n"
                     "    .section .rsrc,\"dr\"\n");
  const std::string res = coff_test::cvtres(coff_test::compile_rc(
      "outcome-res", "1 RCDATA { \"data\\0\" }\n"));
  w.run("cp " + res + " res.obj");
  std::ofstream(w.path("imp.def")) << "LIBRARY imp.dll\nEXPORTS\n  helper\n";
  w.run("llvm-dlltool-19 -m arm64 -d imp.def -l imp.lib");

  const bytes object = coff_test::read_file(w.path("main.obj"));
  const bytes small = coff_test::read_file(w.path("secidx.obj"));
  const bytes library = coff_test::read_file(w.path("imp.lib"));
  const struct {
    const char *name;         // the damaged copy
    const bytes &original;
    std::function<bool(bytes &)> damage;
    const char *inputs;       // the other inputs
    const char *message;
  } cases[] = {
      {"bad-index.obj", object,
       [](bytes &b) {
         const size_t h = section_header(b, ".text");
         if (h == std::string::npos) return false;
         put32(b, relocation(b, h, 0) + 4, 0x7fffff);
         return true;
       },
       "helper.obj", "illegal symbol index"},
      {"bad-type.obj", object,
       [](bytes &b) {
         const size_t h = section_header(b, ".text");
         if (h == std::string::npos) return false;
         const size_t r = relocation(b, h, 0);
         b[r + 8] = 0xff;
         b[r + 9] = 0;
         return true;
       },
       "helper.obj", "unknown relocation type 255 at 0x4 in section `.text'"},
      // A section symbol moved to a section the file does not have.
      {"no-such-section.obj", object,
       [](bytes &b) {
         const size_t s = symbol(b, ".text");
         if (s == std::string::npos) return false;
         b[s + 12] = 255;
         b[s + 13] = 0;
         return true;
       },
       "helper.obj", "symbol `.text' is in section 255, which the file does not have"},
      {"secidx-past-end.obj", small,
       [](bytes &b) {
         const size_t h = section_header(b, ".rdata");
         if (h == std::string::npos) return false;
         put32(b, relocation(b, h, -1), get32(b, h + 16) - 1);
         return true;
       },
       "", "bad reloc address"},
      // A member one byte shorter than its contents: its string table
      // runs past its end.
      {"short-member.lib", library,
       [](bytes &b) {
         for (size_t at = 8; at + 60 <= b.size();) {
           const size_t size = strtoul(reinterpret_cast<const char *>(&b[at + 48]), nullptr, 10);
           if (b[at] != '/' && b[at + 60] == 0x64 && b[at + 61] == 0xaa) {
             std::string field = std::to_string(size - 1);
             field.resize(10, ' ');
             std::copy(field.begin(), field.end(), b.begin() + at + 48);
             return true;
           }
           at += 60 + size + (size & 1);
         }
         return false;
       },
       "main.obj", "file truncated"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    bytes damaged = c.original;
    ASSERT_TRUE(c.damage(damaged));
    coff_test::write_file(w.path(c.name), damaged);
    unlink(w.path("bad.exe").c_str());  // a failed link keeps an older output
    int status = 0;
    const std::string out = w.failing(std::string("/nodefaultlib ") + c.name + " " + c.inputs,
                                      &status);
    EXPECT_EQ(status, 1) << out;
    EXPECT_NE(access(w.path("bad.exe").c_str(), F_OK), 0);
    EXPECT_NE(out.find(c.message), std::string::npos) << out;
    EXPECT_NE(out.find(c.name), std::string::npos) << out;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.rfind("qel-ld-pe: ", 0), 0u) << line;
      EXPECT_EQ(line.find("qel-ld-peqel-ld-pe"), std::string::npos) << line;
      EXPECT_FALSE(line.size() >= 8 && line.compare(line.size() - 8, 8, "no error") == 0)
          << line;
    }
  }

  // A .rsrc section holding no resource tree beside a real one.
  int status = 0;
  const std::string out = w.failing("/dll /noentry empty-rsrc.obj res.obj", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_EQ(out, "qel-ld-pe: empty-rsrc.obj: .rsrc merge failure: empty .rsrc section\n");
  EXPECT_NE(access(w.path("bad.exe").c_str(), F_OK), 0);
}
