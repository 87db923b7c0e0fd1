// PE links by qel-ld-pe checked against lld-link-19 on the same inputs
// (clang-19 objects, llvm-mc-19 objects, llvm-dlltool-19 import
// libraries, llvm-lib-19 archives): llvm-readobj-19 facts and
// llvm-objdump-19 disassembly, compared through one normaliser; the
// import address table, .pdata and base relocations resolved in our
// image; DWARF line look-ups against llvm-symbolizer-19; and the errors
// that must leave no output.  No runner for Windows programs exists
// here, so these checks stand in for running the images.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>
#include <regex>
#include <sstream>

#include "coff-fixtures.h"
#include "objfile/qel-section.h"
#include "tests/testlib/scratch.h"

namespace {

using coff_test::shell;

// The normaliser of llvm-readobj-19 and llvm-objdump-19 output.  Rules:
//  1. The "File:" line and objdump's "file format" line name the file.
//  2. Time stamps and checksums differ (TimeDateStamp, CheckSum).
//  3. File offsets and header sizes differ by design of our writer
//     (PointerToRawData, SizeOfHeaders, the DOS header block): the
//     section layout in memory is compared, not in the file.
//  4. Our image header marks what the image lacks (line numbers, local
//     symbols, debugging information, relocations) where the reference
//     linker leaves those flags clear: the four "..._STRIPPED" flag lines
//     and the characteristics word that sums them are dropped.
//  5. The linker version bytes are the reference linker's own numbers.
//  6. The import directory's size runs here to the first lookup table,
//     which sits on a 64-bit word: sizes are compared rounded up to 8.
//  7. The reference linker builds its own hint/name table, padded its
//     own way: with imports, the size of .rdata (which holds them) is
//     not compared.
std::string normalise(const std::string &text) {
  static const std::regex drop(
      "^ *(File:|TimeDateStamp:|CheckSum:|PointerToRawData:|SizeOfHeaders:|"
      "MajorLinkerVersion:|MinorLinkerVersion:|IMAGE_FILE_(LINE_NUMS|LOCAL_SYMS|DEBUG|"
      "RELOCS)_STRIPPED).*|.*file format.*");
  static const std::regex characteristics("^  Characteristics \\[ \\(0x[0-9A-F]+\\)");
  static const std::regex import_size("^( *ImportTableSize: )0x([0-9A-F]+)$");
  const bool imports = text.find("\nImport {") != std::string::npos;
  std::istringstream in(text);
  std::string out, line, section;
  bool in_dos = false;
  while (std::getline(in, line)) {
    if (line == "DOSHeader {") in_dos = true;
    if (in_dos) {
      if (line == "}") in_dos = false;
      continue;
    }
    if (std::regex_match(line, drop)) continue;
    if (line.rfind("    Name: ", 0) == 0) section = line.substr(10, line.find(' ', 10) - 10);
    if (imports && section == ".rdata" &&
        (line.rfind("    VirtualSize:", 0) == 0 || line.rfind("    RawDataSize:", 0) == 0))
      continue;
    std::smatch m;
    if (std::regex_match(line, m, import_size)) {
      char rounded[32];
      snprintf(rounded, sizeof rounded, "0x%lX", (std::stoul(m[2], nullptr, 16) + 7) & ~7ul);
      line = m[1].str() + rounded;
    }
    line = std::regex_replace(line, characteristics, "  Characteristics [");
    out += line + "\n";
  }
  return out;
}

const char *const facts_options =
    "--file-headers --sections --coff-imports --coff-exports --coff-basereloc "
    "--coff-load-config --coff-tls-directory";

std::string facts(const std::string &image) {
  return normalise(shell(std::string("llvm-readobj-19 ") + facts_options + " " + image));
}
std::string disassembly(const std::string &image) {
  return normalise(shell("llvm-objdump-19 -d " + image));
}

// One test directory with its sources built into objects and libraries.
struct workspace {
  testlib::scratch_dir scratch{"pe-link"};
  const std::string &dir = scratch.path();
  std::string path(const std::string &name) const { return scratch.file(name); }
  void write(const std::string &name, const std::string &text) const {
    std::ofstream(path(name)) << text;
  }
  void run(const std::string &command) const {
    int status = 0;
    const std::string out = shell("cd " + dir + " && " + command + " 2>&1", &status);
    ASSERT_EQ(status, 0) << command << "\n" << out;
  }
  void cc(const std::string &name, const std::string &text, const std::string &flags = "-O1") const {
    write(name + ".c", text);
    run("clang-19 --target=aarch64-windows-msvc " + flags + " -c " + name + ".c -o " + name + ".obj");
  }
  void as(const std::string &name, const std::string &text) const {
    write(name + ".s", text);
    run("llvm-mc-19 -triple aarch64-windows-msvc -filetype=obj " + name + ".s -o " + name + ".obj");
  }
  void import_library(const std::string &name, const std::string &def) const {
    write(name + ".def", def);
    run("llvm-dlltool-19 -m arm64 -d " + name + ".def -l " + name + ".lib");
  }
  // Links with both linkers; the outputs are NAME.ref.EXT and NAME.qel.EXT.
  std::pair<std::string, std::string> link(const std::string &name, const std::string &ext,
                                           const std::string &args) const {
    const std::string ref = name + ".ref." + ext, ours = name + ".qel." + ext;
    std::string all = args;
    if (ext == "exe" && all.find("/subsystem:") == std::string::npos)
      all = "/subsystem:console " + all;
    run("lld-link-19 /nologo /out:" + ref + " " + all);
    run(std::string(QEL_LD_PE) + " /out:" + ours + " " + all);
    return {path(ref), path(ours)};
  }
  // Our link only, expected to fail: its status and messages.
  std::string failing_link(const std::string &args, int *status) const {
    return shell("cd " + dir + " && " + std::string(QEL_LD_PE) + " /out:bad.exe " + args + " 2>&1", status);
  }
};

// Both images show the same facts and the same code.
void expect_same_image(const std::pair<std::string, std::string> &images) {
  EXPECT_EQ(facts(images.first), facts(images.second));
  EXPECT_EQ(disassembly(images.first), disassembly(images.second));
}
// And the same bytes in every section.
void expect_same_contents(const std::pair<std::string, std::string> &images) {
  EXPECT_EQ(normalise(shell("llvm-objdump-19 -s " + images.first)),
            normalise(shell("llvm-objdump-19 -s " + images.second)));
}

const char *const imports_source = R"(
__declspec(dllimport) void Sleep(int);
void MsgBox(const char *);
int GetTick(void);
__declspec(dllimport) extern int gdata;
static const char *table[] = {"a", "b"};
const char **volatile table_pointer = table;
int mainCRTStartup(void) { Sleep(gdata); MsgBox(table_pointer[1]); return GetTick(); }
)";

// The two import libraries of the import cases.
void import_libraries(const workspace &w) {
  w.import_library("kern", "LIBRARY kern.dll\nEXPORTS\n  Sleep\n  GetTick @7 NONAME\n  gdata DATA\n");
  w.import_library("user", "LIBRARY user.dll\nEXPORTS\n  MsgBox\n");
}

}  // namespace

TEST(PeLink, OneObjectExecutable) {
  workspace w;
  w.cc("a", "int g = 5;\nconst char msg[] = \"hello\";\n"
            "static int helper(int x) { return x * 3 + g; }\n"
            "int mainCRTStartup(void) { return helper(msg[1]); }\n");
  expect_same_image(w.link("a", "exe", "/entry:mainCRTStartup /subsystem:console /nodefaultlib a.obj"));
}

// Imports by name, by ordinal and of data, through call stubs and
// directly through the address table, from two DLLs; an absolute
// pointer table gives base relocations.
TEST(PeLink, ImportsFromImportLibraries) {
  workspace w;
  import_libraries(w);
  w.cc("m", imports_source);
  expect_same_image(w.link("m", "exe", "/nodefaultlib m.obj kern.lib user.lib"));
}

// A DLL exporting through /export: and through the .drectve exports
// clang writes for dllexport; a data export; base relocations of a
// pointer table.
TEST(PeLink, DllExports) {
  workspace w;
  w.cc("d", "__declspec(dllexport) int add1(int x) { return x + 1; }\n"
            "__declspec(dllexport) int counter = 3;\n"
            "int *ptrs[] = { &counter, 0 };\n"
            "int helper(void) { return *ptrs[0]; }\n"
            "int zeta(void) { return 26; }\n"
            "int _DllMainCRTStartup(void *a, unsigned r, void *p) { return 1; }\n");
  expect_same_image(w.link("d", "dll", "/dll /nodefaultlib /export:helper /export:zeta,@9 d.obj"));
}

// Exports and sizes from a module-definition file (/def:): renamed,
// ordinal-only and data exports, a private one, comments, the stack and
// heap sizes and a LIBRARY base, as lld-link-19 reads them; statements it
// cannot honour are refused naming the file and line.
TEST(PeLink, ModuleDefinitionFileAsTheReference) {
  workspace w;
  w.cc("md", "int f1(int x) { return x + 1; }\nint f2(int x) { return x * 2; }\nint dv = 5;\n"
             "int _DllMainCRTStartup(void *a, unsigned r, void *p) { return 1; }\n");
  w.write("md.def", "LIBRARY md.dll BASE=6442450944 ; the output keeps its /out: name\n"
                    "EXPORTS\n  f1 @3\n  alias=f2 @5 NONAME\n  dv DATA\n  \"f2\" PRIVATE\n"
                    "STACKSIZE 2097152,8192\nHEAPSIZE 3145728\n");
  expect_same_image(w.link("md", "dll", "/dll /nodefaultlib /def:md.def md.obj"));
  const struct {
    const char *text, *message;
  } refused[] = {
      {"EXPORTS\n  f1\nVERSION 1.2\n", "md-bad.def:3: statement VERSION is not supported"},
      {"EXPORTS\n  fwd == other.f1\n", "md-bad.def:2: forwarded export fwd is not supported"},
      {"EXPORTS\n  f1 @0\n", "md-bad.def:2: export f1: an ordinal from 1 to 65535"},
      {"STACKSIZE 0x1000\n", "md-bad.def:1: STACKSIZE: a decimal size is wanted"},
      {"f1\n", "md-bad.def:1: unexpected 'f1'"},
  };
  for (const auto &c : refused) {
    w.write("md-bad.def", c.text);
    int status = 0;
    const std::string out = w.failing_link("/dll /nodefaultlib /def:md-bad.def md.obj", &status);
    EXPECT_EQ(status, 1) << c.text;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.text << out;
    EXPECT_NE(access(w.path("bad.exe").c_str(), F_OK), 0) << c.text;
  }
}

// /opt:icf is taken with a warning: identical code is not folded here.
TEST(PeLink, IdenticalCodeFoldingAskedForIsWarnedAbout) {
  workspace w;
  w.cc("icf", "int a(int x) { return x * 3; }\nint b(int x) { return x * 3; }\n"
              "int mainCRTStartup(void) { return a(1) + b(2); }\n",
       "-O1 -ffunction-sections");
  for (const char *option : {"/opt:ref,icf", "/opt:noicf"}) {
    int status = 0;
    const std::string out = w.failing_link(std::string("/nodefaultlib ") + option + " icf.obj", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(out.find("identical code is not folded") != std::string::npos,
              strcmp(option, "/opt:noicf") != 0)
        << option << "\n" << out;
  }
}

// An llvm-lib-19 archive: only the member that defines a needed symbol
// is pulled in, and its .drectve /include: pulls another.
TEST(PeLink, ArchiveMembersAndDirectives) {
  workspace w;
  w.cc("p1", "int from_archive(void) { return 7; }\n"
             "#pragma comment(linker, \"/include:pulled_by_directive\")\n");
  w.cc("p2", "int pulled_by_directive(void) { return 8; }\n");
  w.cc("p3", "int never_needed(void) { return 9; }\n");
  w.run("llvm-lib-19 /out:parts.lib p1.obj p2.obj p3.obj");
  w.cc("main", "int from_archive(void);\n"
               "#pragma comment(lib, \"parts\")\n"
               "int mainCRTStartup(void) { return from_archive(); }\n");
  auto images = w.link("arch", "exe", "/nodefaultlib:other main.obj");
  expect_same_image(images);
  const std::string symbols = shell("llvm-objdump-19 -d " + images.second);
  EXPECT_EQ(std::count(symbols.begin(), symbols.end(), '\n') > 3, true);
}

// COMDAT selections: what lld-link-19 keeps of two objects defining the
// same COMDATs.
TEST(PeLink, ComdatSelectionsKeepWhatTheReferenceKeeps) {
  workspace w;
  const char *comdats = R"(
    .section .data$any,"dw",discard,any_sym
    .globl any_sym
any_sym: .word %1
    .section .data$size,"dw",same_size,size_sym
    .globl size_sym
size_sym: .word %1
    .section .data$exact,"dw",same_contents,exact_sym
    .globl exact_sym
exact_sym: .word 5
    .section .text$fn,"xr",discard,comdat_fn
    .globl comdat_fn
comdat_fn: mov w0, #%1
    ret
    .section .xdata$fn,"dr",associative,comdat_fn
    .word %1
    .section .data$big,"dw",largest,big_sym
    .globl big_sym
big_sym: .fill %1, 4, %1
)";
  for (const char *n : {"1", "2"}) {
    std::string text = comdats;
    for (size_t at; (at = text.find("%1")) != std::string::npos;) text.replace(at, 2, n);
    w.as(std::string("c") + n, text);
  }
  w.as("cm", R"(
    .text
    .globl mainCRTStartup
mainCRTStartup:
    adrp x8, any_sym
    ldr w0, [x8, :lo12:any_sym]
    adrp x8, size_sym
    ldr w1, [x8, :lo12:size_sym]
    adrp x8, exact_sym
    ldr w2, [x8, :lo12:exact_sym]
    adrp x8, big_sym
    ldr w3, [x8, :lo12:big_sym]
    b comdat_fn
)");
  auto images = w.link("comdat", "exe", "/nodefaultlib cm.obj c1.obj c2.obj");
  expect_same_image(images);
  expect_same_contents(images);
  // "No duplicates": a second copy is a duplicate definition, as there.
  w.as("n", "    .section .data$nd,\"dw\",one_only,nd_sym\n    .globl nd_sym\nnd_sym: .word 1\n");
  w.run("cp n.obj n2.obj");
  int status = 0;
  const std::string out = w.failing_link("/nodefaultlib cm.obj c1.obj n.obj n2.obj", &status);
  EXPECT_EQ(status, 1) << out;
  EXPECT_NE(out.find("duplicate symbol: nd_sym"), std::string::npos) << out;
  // "Same size" and "same contents" copies of different sizes fail the
  // link with one message naming both files and leave no output
  // (lld-link-19 calls them duplicate symbols); copies of one size link.
  for (const char *rule : {"same_size", "same_contents"})
    for (const char *size : {".word", ".xword"}) {
      const std::string section = rule[5] == 's' ? ".data$size" : ".data$exact";
      const std::string symbol = rule[5] == 's' ? "size_sym" : "exact_sym";
      w.as(std::string(rule) + (size[1] == 'x' ? "8" : "4"),
           "    .section " + section + ",\"dw\"," + rule + "," + symbol + "\n    .globl " +
               symbol + "\n" + symbol + ": " + size + " 5\n");
    }
  const struct {
    const char *inputs;
    bool differ;
    const char *message;
  } pairs[] = {
      {"c1.obj same_size4.obj", false, ""},
      {"c1.obj same_contents4.obj", false, ""},
      {"c1.obj same_size8.obj", true,
       "qel-ld-pe: same_size8.obj: duplicate section `.data$size' has different size from "
       "the one in c1.obj\n"},
      {"same_contents8.obj c1.obj", true,
       "qel-ld-pe: c1.obj: duplicate section `.data$exact' has different size from the one "
       "in same_contents8.obj\n"},
  };
  for (const auto &p : pairs) {
    SCOPED_TRACE(p.inputs);
    unlink(w.path("bad.exe").c_str());
    const std::string got =
        w.failing_link(std::string("/nodefaultlib cm.obj ") + p.inputs, &status);
    EXPECT_EQ(status, p.differ ? 1 : 0) << got;
    EXPECT_EQ(access(w.path("bad.exe").c_str(), F_OK) == 0, !p.differ);
    EXPECT_EQ(got, p.message);
    int ref_status = 0;
    shell("cd " + w.dir + " && lld-link-19 /nologo /out:ref-pair.exe /subsystem:console "
          "/nodefaultlib cm.obj " + p.inputs + " 2>&1", &ref_status);
    EXPECT_EQ(ref_status != 0, p.differ);
  }
}

// /opt:ref drops the COMDAT functions nothing reaches, as the reference
// does; /opt:noref keeps them.
TEST(PeLink, OptRefKeepsWhatTheReferenceKeeps) {
  workspace w;
  w.cc("g", "int used(int x) { return x + 1; }\n"
            "int unused(int x) { return x * 7; }\n"
            "int mainCRTStartup(void) { return used(3); }\n",
       "-O1 -ffunction-sections -fdata-sections");
  expect_same_image(w.link("ref", "exe", "/nodefaultlib /opt:ref g.obj"));
  expect_same_image(w.link("noref", "exe", "/nodefaultlib /opt:noref g.obj"));
}

// The thread-storage and load-configuration directories come from the
// link's _tls_used and _load_config_used.
TEST(PeLink, ThreadStorageAndLoadConfigDirectories) {
  workspace w;
  w.cc("t", "const unsigned long long _tls_used[5] = {0, 0, 0, 0, 0};\n"
            "const unsigned int _load_config_used[80] = {320};\n"
            "int mainCRTStartup(void) { return (int)_tls_used[0] + _load_config_used[1]; }\n");
  expect_same_image(w.link("t", "exe", "/nodefaultlib t.obj"));
}

// Every relocation type clang and llvm-mc write for AArch64 code and
// data, with an empty section before the one a section index names:
// code and data contents equal the reference's.
TEST(PeLink, EveryRelocationTypeAppliedAsTheReference) {
  workspace w;
  w.as("r", R"(
    .text
    .globl mainCRTStartup
mainCRTStartup:
    bl target
    b.eq target
    tbz w0, #3, target
    cbz x1, target
    adr x2, data_item
    adrp x3, data_item
    add x3, x3, :lo12:data_item
    ldr x4, [x3, :lo12:data_item]
    ldr q5, [x3, :lo12:vector_item]
    b target
target:
    ret
    .section .aaa,"dr"
    .section .zzz,"dr"
    .p2align 4
vector_item:
    .xword 1, 2
    .data
    .p2align 3
data_item:
    .xword target
    .rva target
    .secrel32 target
    .secidx vector_item
    .secidx data_item
    .p2align 2
    .word target - .
)");
  auto images = w.link("r", "exe", "/nodefaultlib r.obj");
  expect_same_image(images);
  expect_same_contents(images);
}

// The images' tables point where they should: each import address slot
// at its hint/name entry, .pdata sorted and inside .text, each base
// relocation at an address inside the image.
TEST(PeLink, TablesResolveInsideTheImage) {
  workspace w;
  import_libraries(w);
  w.cc("m", imports_source);
  w.cc("f", "int f1(int x) { return x ? f1(x - 1) + 2 : 0; }\n"
            "int f2(int x) { int a[8]; for (int i = 0; i < 8; i++) a[i] = f1(i + x); return a[x & 7]; }\n",
       "-O0");
  auto images = w.link("tables", "exe", "/nodefaultlib /entry:mainCRTStartup f.obj m.obj kern.lib user.lib");
  coff_test::opened image(images.second, "pei-aarch64-little");
  ASSERT_TRUE(image.ok());
  qel *file = image.file();
  const pe_optional_extras &pe = pe_data(file)->extras;
  auto read = [&](qel_vma rva, size_t size) {
    for (asection *s = file->sections_first; s; s = s->next)
      if (s->vma - pe.image_base <= rva && rva + size <= s->vma - pe.image_base + s->size) {
        std::vector<qel_byte> bytes(size);
        EXPECT_TRUE(qel_section_fetch_contents(file, s, bytes.data(),
                                               rva - (s->vma - pe.image_base), size));
        return bytes;
      }
    ADD_FAILURE() << "rva " << rva << " outside the image";
    return std::vector<qel_byte>(size);
  };
  auto u32 = [](const std::vector<qel_byte> &b, size_t at) {
    return uint32_t(b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24);
  };
  // Import descriptors: each address-table slot names a hint/name entry
  // whose name is one of the library's exports, or an ordinal.
  std::set<std::string> names;
  const pe_data_directory &imports = pe.directories[1];
  for (qel_vma d = imports.address;; d += 20) {
    std::vector<qel_byte> descriptor = read(d, 20);
    if (u32(descriptor, 12) == 0) break;
    for (qel_vma slot = u32(descriptor, 16);; slot += 8) {
      std::vector<qel_byte> entry = read(slot, 8);
      const uint64_t value = u32(entry, 0) | uint64_t(u32(entry, 4)) << 32;
      if (value == 0) break;
      if (value >> 63) {
        names.insert("#" + std::to_string(value & 0xffff));
        continue;
      }
      // A 2-byte hint, then the name up to its terminator.
      std::string name;
      for (qel_vma at = value + 2; name.size() < 64; ++at) {
        const qel_byte c = read(at, 1)[0];
        if (c == 0) break;
        name += char(c);
      }
      names.insert(name);
    }
  }
  EXPECT_EQ(names, (std::set<std::string>{"#7", "MsgBox", "Sleep", "gdata"}));
  // .pdata: sorted begin addresses inside .text.
  asection *text = qel_section_named(file, ".text");
  const pe_data_directory &exceptions = pe.directories[3];
  ASSERT_GE(exceptions.size, 16u);
  uint32_t previous = 0;
  for (qel_vma at = 0; at < exceptions.size; at += 8) {
    const uint32_t begin = u32(read(exceptions.address + at, 8), 0);
    EXPECT_LT(previous, begin);
    EXPECT_GE(begin, text->vma - pe.image_base);
    EXPECT_LT(begin, text->vma - pe.image_base + text->size);
    previous = begin;
  }
  // Base relocations: each 64-bit place holds an address in the image.
  const pe_data_directory &relocs = pe.directories[5];
  ASSERT_GT(relocs.size, 8u);
  unsigned places = 0;
  for (qel_vma block = relocs.address; block < relocs.address + relocs.size;) {
    std::vector<qel_byte> header = read(block, 8);
    const uint32_t page = u32(header, 0), size = u32(header, 4);
    std::vector<qel_byte> entries = read(block + 8, size - 8);
    for (size_t i = 0; i + 1 < entries.size(); i += 2) {
      const unsigned entry = entries[i] | entries[i + 1] << 8;
      if (entry >> 12 == 0) continue;
      EXPECT_EQ(entry >> 12, 10u);
      std::vector<qel_byte> value = read(page + (entry & 0xfff), 8);
      const uint64_t address = u32(value, 0) | uint64_t(u32(value, 4)) << 32;
      EXPECT_GE(address, pe.image_base);
      EXPECT_LT(address, pe.image_base + pe.image_size);
      places++;
    }
    block += size;
  }
  EXPECT_GE(places, 2u);
}

// Errors: a clear message, status 1 and no output left.
TEST(PeLink, ErrorsLeaveNoOutput) {
  workspace w;
  w.cc("u", "int missing(void);\nint mainCRTStartup(void) { return missing(); }\n");
  w.cc("d1", "int twice = 1;\nint mainCRTStartup(void) { return twice; }\n");
  w.cc("d2", "int twice = 2;\n");
  // A 32-bit displacement to an absolute 3 GiB, more than 2 GiB away.
  w.as("far", "    .text\n    .globl mainCRTStartup\nmainCRTStartup:\n    ret\n"
              "    .data\n    .word far_away - .\n");
  w.as("far2", "    .globl far_away\n    .set far_away, 0xc0000000\n");
  // A damaged object: its symbol table cut off.
  std::string object = shell("cat " + w.path("u.obj"));
  w.write("cut.obj", object.substr(0, object.size() / 2));
  // A damaged import member: an import library whose short member's
  // size field runs past the member.
  w.import_library("imp", "LIBRARY imp.dll\nEXPORTS\n  ImportedThing\n");
  coff_test::bytes lib = coff_test::read_file(w.path("imp.lib"));
  const std::string magic("\0\0\xff\xff\0\0\x64\xaa", 8);
  size_t member = std::string(lib.begin(), lib.end()).find(magic);
  ASSERT_NE(member, std::string::npos);
  lib[member + 12] = 0xff;
  lib[member + 13] = 0xff;
  coff_test::write_file(w.path("bad-imp.lib"), lib);
  w.cc("ui", "void ImportedThing(void);\nint mainCRTStartup(void) { ImportedThing(); return 0; }\n");

  struct error_case {
    const char *args, *message;
  } cases[] = {
      {"/nodefaultlib u.obj", "undefined symbol: missing"},
      {"/nodefaultlib d1.obj d2.obj", "duplicate symbol: twice"},
      {"/nodefaultlib far.obj far2.obj", "IMAGE_REL_ARM64_REL32 out of range"},
      {"/nodefaultlib cut.obj", "cut.obj"},
      {"/nodefaultlib ui.obj bad-imp.lib", "bad-imp.lib"},
      {"/nodefaultlib /entry:nowhere d1.obj", "undefined symbol: nowhere"},
  };
  for (const error_case &c : cases) {
    int status = 0;
    const std::string out = w.failing_link(c.args, &status);
    EXPECT_EQ(status, 1) << c.args << "\n" << out;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.args << "\n" << out;
    EXPECT_NE(access(w.path("bad.exe").c_str(), F_OK), 0) << c.args;
  }
}

// Nearest-line look-ups with DWARF, in a relocatable object (whose debug
// sections the debug reader relocates) and in a /debug:dwarf image of
// ours: qel-inspect --lines answers as llvm-symbolizer-19 does.
TEST(PeLink, DwarfLinesOfObjectAndImage) {
  workspace w;
  w.cc("ln", "int helper_function(int x) { return x * 3 + 1; }\n"
             "int mainCRTStartup(void) {\n"
             "  int s = 0;\n"
             "  for (int i = 0; i < 4; i++)\n"
             "    s += helper_function(i);\n"
             "  return s;\n"
             "}\n",
       "-O1 -gdwarf");
  w.run(std::string(QEL_LD_PE) + " /out:ln.exe /debug:dwarf /nodefaultlib ln.obj");
  // The symbol table the link wrote is reachable from the header.
  const std::string symbols = shell("llvm-nm-19 " + w.path("ln.exe"));
  EXPECT_NE(symbols.find(" T mainCRTStartup"), std::string::npos) << symbols;
  EXPECT_NE(symbols.find(" T helper_function"), std::string::npos) << symbols;
  for (const auto &[file, base] : {std::pair<std::string, uint64_t>{"ln.obj", 0},
                                   {"ln.exe", 0x140001000}}) {
    std::string addresses;
    for (uint64_t a = base; a < base + 0x30; a += 4) {
      char hex[32];
      snprintf(hex, sizeof hex, " 0x%llx", static_cast<unsigned long long>(a));
      addresses += hex;
    }
    std::istringstream ours(shell(std::string(QEL_INSPECT) + " --lines " + w.path(file) + addresses));
    std::istringstream theirs(shell("llvm-symbolizer-19 --no-inlines --obj=" + w.path(file) + addresses));
    int compared = 0;
    for (uint64_t a = base; a < base + 0x30; a += 4) {
      std::string our_address, our_function, our_place, blank, function, place;
      std::getline(ours, our_address);
      std::getline(ours, our_function);
      std::getline(ours, our_place);
      std::getline(ours, blank);
      std::getline(theirs, function);
      std::getline(theirs, place);
      std::getline(theirs, blank);
      // "path:line:column"; line 0 or "??" is no answer.
      const size_t column = place.rfind(':');
      const size_t colon = place.rfind(':', column - 1);
      const std::string line = place.substr(colon + 1, column - colon - 1);
      if (function == "??" || line == "0") continue;
      EXPECT_EQ(our_function, function) << file << " " << a;
      EXPECT_EQ(our_place, place.substr(0, column)) << file << " " << a;
      compared++;
    }
    EXPECT_GE(compared, 4) << file;
  }
}

// The header options: image base, stack and heap sizes, section merging,
// an included symbol, /timestamp: and /Brepro, /debug:dwarf's long
// section names.
TEST(PeLink, HeaderOptionsAsTheReference) {
  workspace w;
  w.cc("o", "const char text[] = \"constant\";\n"
            "int kept_only_by_include(void) { return 4; }\n"
            "int mainCRTStartup(void) { return text[2]; }\n",
       "-O1 -ffunction-sections");
  expect_same_image(w.link("o", "exe",
                           "/nodefaultlib /base:0x200000000 /stack:0x200000,0x2000 "
                           "/heap:0x300000,0x3000 /merge:.rdata=.text /include:kept_only_by_include "
                           "/timestamp:12345 /dynamicbase /machine:arm64 o.obj"));
  const std::string ours = shell("llvm-readobj-19 --file-headers " + w.path("o.qel.exe"));
  EXPECT_NE(ours.find("(0x3039)"), std::string::npos) << "the /timestamp: value";
  // The reference adds a reproducibility entry to the debug directory
  // for /Brepro; here the option only fixes the time stamp.
  w.run(std::string(QEL_LD_PE) + " /out:repro.exe /nodefaultlib /Brepro o.obj");
  const std::string repro = shell("llvm-readobj-19 --file-headers " + w.path("repro.exe"));
  EXPECT_NE(repro.find("TimeDateStamp: 1970-01-01 00:00:00 (0x0)"), std::string::npos) << repro;
}

// Weak externals: one another object defines takes that definition, one
// nothing defines takes its default.
TEST(PeLink, WeakExternalsResolveAsTheReference) {
  workspace w;
  w.cc("w1", "__attribute__((weak)) int wfn(void) { return 1; }\n"
             "__attribute__((weak)) int wonly(void) { return 5; }\n"
             "int mainCRTStartup(void) { return wfn() + wonly(); }\n");
  w.cc("w2", "int wfn(void) { return 2; }\n");
  expect_same_image(w.link("weak", "exe", "/nodefaultlib w1.obj w2.obj"));
}

// In an image's symbol table (/debug:dwarf) a weak external is written as
// an external symbol, as lld-link-19 writes it: one that another object
// defined and one that fell back to its default alike.
TEST(PeLink, WeakExternalsAreExternalInTheImageSymbolTable) {
  workspace w;
  w.cc("w1", "__attribute__((weak)) int wfn(void) { return 1; }\n"
             "__attribute__((weak)) int wonly(void) { return 5; }\n"
             "int mainCRTStartup(void) { return wfn() + wonly(); }\n");
  w.cc("w2", "int wfn(void) { return 2; }\n");
  auto images = w.link("weaksym", "exe", "/nodefaultlib /debug:dwarf w1.obj w2.obj");
  for (const std::string &image : {images.first, images.second}) {
    SCOPED_TRACE(image);
    std::istringstream in(shell("llvm-readobj-19 --symbols " + image));
    std::map<std::string, std::set<std::string>> classes;
    std::string name;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("    Name: ", 0) == 0) name = line.substr(10);
      if (line.rfind("    StorageClass: ", 0) == 0) classes[name].insert(line.substr(18));
    }
    // lld-link-19 writes the fallen-back one by its default's name only.
    for (const char *weak : {"wfn", "wonly", ".weak.wonly.default.mainCRTStartup"})
      if (image == images.second || strcmp(weak, "wonly") != 0)
        EXPECT_EQ(classes[weak], std::set<std::string>{"External (0x2)"}) << weak;
  }
}

// Test-and-branch relocations (BRANCH14) across objects: backwards, so
// that the offset's sign bit is set, and 2048 and 4096 instructions
// forwards, so that its bits 11 and 12 are; our code equals lld-link-19's.
TEST(PeLink, TestAndBranchAcrossObjectsAsTheReference) {
  workspace w;
  w.as("ba", "    .text\n    .globl back\nback:\n    ret\n");
  w.as("bb", R"(
    .text
    .globl mainCRTStartup
mainCRTStartup:
    tbz w0, #1, back
    tbnz x0, #33, mid
    tbz w0, #2, far
    .fill 2046, 4, 0xd503201f
)");
  w.as("bc", "    .text\n    .globl mid, far\nmid:\n    ret\n"
             "    .fill 2048, 4, 0xd503201f\nfar:\n    ret\n");
  auto images = w.link("tbz", "exe", "/nodefaultlib ba.obj bb.obj bc.obj");
  expect_same_image(images);
  const std::string code = disassembly(images.second);
  for (const char *branch : {"tbz\tw0, #0x1, 0x140001000", "tbnz\tx0, #0x21, 0x140003008",
                             "tbz\tw0, #0x2, 0x14000500c"})
    EXPECT_NE(code.find(branch), std::string::npos) << branch;
}

// A C++ program (virtual functions, templates, lambdas, a jump table, an
// aligned buffer) at -O0 and -O2; identical code is not folded here, so
// the reference is asked not to fold either.
TEST(PeLink, CxxProgramAsTheReference) {
  workspace w;
  w.write("big.cpp", R"(
struct Shape { virtual int area() const = 0; virtual ~Shape() {} };
struct Sq : Shape { int s; Sq(int s) : s(s) {} int area() const override { return s * s; } };
struct Rect : Shape { int w, h; Rect(int w, int h) : w(w), h(h) {} int area() const override { return w * h; } };
template <typename T> T maxof(T a, T b) { return a > b ? a : b; }
static int (*ops[])(int) = { [](int x) { return x + 1; }, [](int x) { return x * 2; } };
int pick(int k, int v) {
  switch (k) { case 0: return v; case 1: return v + 7; case 2: return v * 3; case 3: return v - 9;
               case 4: return v ^ 5; case 5: return ~v; default: return 0; }
}
alignas(16) static unsigned char buffer[64];
int counter = 3;
extern "C" int mainCRTStartup() {
  Sq a(3); Rect b(2, 5);
  buffer[counter] = 2;
  Shape *s[] = {&a, &b};
  int t = 0;
  for (Shape *p : s) t += p->area();
  buffer[t & 63] = 1;
  return maxof(t, 4) + ops[t & 1](t) + pick(t % 7, t) + maxof<long long>(t, 2) + buffer[3];
}
extern "C" void _purecall() {}
void operator delete(void *, unsigned long long) noexcept {}
)");
  for (const char *level : {"-O0", "-O2"}) {
    w.run(std::string("clang-19 --target=aarch64-windows-msvc ") + level +
          " -fno-exceptions -fno-rtti -c big.cpp -o big.obj");
    auto images = w.link(std::string("big") + level, "exe", "/nodefaultlib /opt:ref,noicf big.obj");
    expect_same_image(images);
    EXPECT_EQ(normalise(shell("llvm-objdump-19 -s " + images.first)),
              normalise(shell("llvm-objdump-19 -s " + images.second)))
        << level;
  }
}

// A C++ inline variable with a dynamic initialiser: its .CRT$XCU entry is
// associative to the variable's COMDAT section, so it stays wherever the
// variable stays and brings the initialiser function with it; of two
// objects defining the variable one entry remains.  Both images hold the
// same sections and bytes, and the one .CRT pointer lands on the code
// that calls compute(7).
TEST(PeLink, InlineVariableInitialiserKeptWithItsVariable) {
  workspace w;
  w.write("iv.h", "int compute(int);\ninline int shared_value = compute(7);\n");
  w.write("a.cpp", "#include \"iv.h\"\nint use_a() { return shared_value; }\n");
  w.write("b.cpp", "#include \"iv.h\"\nint use_b() { return shared_value + 1; }\n");
  w.write("m.cpp", "int use_a(), use_b();\nint compute(int x) { return x * 3; }\n"
                   "extern \"C\" int mainCRTStartup() { return use_a() + use_b(); }\n");
  for (const char *n : {"a", "b", "m"})
    w.run(std::string("clang-19 --target=aarch64-pc-windows-msvc -std=c++17 -O1 -c ") + n +
          ".cpp -o " + n + ".obj");
  for (const char *opt : {"/opt:ref", "/opt:noref"}) {
    SCOPED_TRACE(opt);
    auto images = w.link(std::string("iv") + (opt[5] == 'r' ? "-ref" : "-noref"), "exe",
                         std::string("/nodefaultlib ") + opt + " m.obj a.obj b.obj");
    expect_same_image(images);
    expect_same_contents(images);
    const std::string crt = shell("llvm-objdump-19 -s -j .CRT " + images.second);
    std::smatch m;
    ASSERT_TRUE(std::regex_search(crt, m, std::regex("\n [0-9a-f]+ ([0-9a-f]{8}) ([0-9a-f]{8}) *\.")))
        << crt;
    // The little-endian pointer, and the code it points at.
    auto swap = [](const std::string &h) {
      std::string out;
      for (int i = 6; i >= 0; i -= 2) out += h.substr(i, 2);
      return out;
    };
    const uint64_t target = std::stoull(swap(m[2]) + swap(m[1]), nullptr, 16);
    char range[96];
    snprintf(range, sizeof range, " --start-address=0x%llx --stop-address=0x%llx ",
             (unsigned long long)target, (unsigned long long)target + 8);
    const std::string code = shell("llvm-objdump-19 -d" + std::string(range) + images.second);
    EXPECT_NE(code.find("mov\tw0, #0x7"), std::string::npos) << code;
  }
}

// Resources end to end: three .res files from llvm-rc-19, made objects by
// llvm-cvtres-19 for our link (which groups their .rsrc$01/.rsrc$02
// pieces and merges the trees at the end of the final link) and given as
// .res files to lld-link-19: the same tree, data included.
TEST(PeLink, ResourcesMergedAsTheReference) {
  workspace w;
  const char *const scripts[] = {
      "1 RCDATA { \"hello\\0\" }\nHELLO RCDATA { \"named\\0\" }\n7 MYTYPE { \"custom\\0\" }\n"
      "STRINGTABLE\nBEGIN\n 1 \"one\"\n 20 \"twenty\"\nEND\n",
      "2 RCDATA { \"second\\0\" }\nAPPLE RCDATA { \"fruit\\0\" }\n"
      "LANGUAGE 7, 1\n1 RCDATA { \"german\\0\" }\nLANGUAGE 9, 1\n1 24 { \"<assembly/>\" }\n",
      "ZEBRA RCDATA { \"stripes\\0\" }\napricot RCDATA { \"orange\\0\" }\n"
      "5 MYTYPE { \"more\\0\" }\n4 MENU { MENUITEM \"&Open\", 100 }\n"};
  std::string res_files, objects;
  for (size_t i = 0; i < std::size(scripts); i++) {
    const std::string res = coff_test::compile_rc("link-res" + std::to_string(i), scripts[i]);
    res_files += " " + res;
    objects += " " + coff_test::cvtres(res);
  }
  w.cc("rm", "int mainCRTStartup(void) { return 0; }\n");
  const std::string ref = w.path("rsrc.ref.exe"), ours = w.path("rsrc.qel.exe");
  const std::string common = " /subsystem:console /nodefaultlib rm.obj";
  w.run("lld-link-19 /nologo /out:" + ref + common + res_files);
  w.run(std::string(QEL_LD_PE) + " /out:" + ours + common + objects);
  const std::string expected = coff_test::resource_tree(ref);
  ASSERT_NE(expected.find("Total Number of Resources: 13"), std::string::npos) << expected;
  EXPECT_EQ(coff_test::resource_tree(ours), expected);
  // The merge rewrites the section in place, so it keeps the size of the
  // inputs' pieces together, larger than the reference's: sizes aside,
  // the images agree.
  EXPECT_NE(facts(ours).find("ResourceTableRVA: 0x2000"), std::string::npos);
  EXPECT_EQ(disassembly(ref), disassembly(ours));
}

// Common symbols (clang-19 -fcommon) land in .bss, merged into .data,
// where the reference puts them: after the .bss of the input that
// declares them, each aligned to its size up to 32 bytes; a common two
// inputs declare takes the larger size, and the outdone occurrence still
// takes its room as there.
TEST(PeLink, CommonSymbolsPlacedAsTheReference) {
  workspace w;
  w.cc("c1", "int dinit = 5; int zb = 0; int ca; char cbig[64];\n"
             "char c1; short c2; char c3[3]; long long c8; char c16[16]; char c24[24]; char c5[5];\n"
             "int f2(void);\n"
             "int mainCRTStartup(void) {\n"
             "  return dinit + zb + ca + cbig[1] + c1 + c2 + c3[1] + (int)c8 + c16[1] + c24[1] +\n"
             "         c5[1] + f2();\n"
             "}\n",
       "-O1 -fcommon");
  w.cc("c2", "int dinit2 = 6; int zb2 = 0; int cb; char cbig[128]; int ca; char z9[9];\n"
             "int f2(void) { return dinit2 + zb2 + cb + cbig[100] + ca + z9[8]; }\n",
       "-O1 -fcommon");
  auto images = w.link("common", "exe", "/nodefaultlib c1.obj c2.obj");
  expect_same_image(images);
}

// A relocatable link (the driver's /relocatable) of two objects into
// one: lld-link-19 and our link make of it images of the same facts as
// lld-link-19 makes from the two objects directly, and each global symbol
// is in the object once.  Code and contents may differ by the order of
// the pieces: the joined object keeps its literals in COMDAT sections,
// which lld-link-19 places after a file's plain sections, in the order of
// their symbols.
TEST(PeLink, RelocatableObjectLinksAsItsInputs) {
  workspace w;
  w.cc("ra", "int counter = 3;\nint table_value(int);\n"
             "static const char *names[] = {\"zero\", \"one\", \"two\"};\n"
             "const char **volatile names_pointer = names;\n"
             "int big_frame(int x) { volatile int a[64]; for (int i = 0; i < 64; i++) a[i] = i * x;\n"
             "  return a[x & 63] + table_value(x); }\n"
             "int mainCRTStartup(void) { return big_frame(counter) + names_pointer[1][0]; }\n");
  w.cc("rb", "extern int counter;\nint shared_common;\n"
             "static int local_helper(int v) { return v * 7 + counter; }\n"
             "int table_value(int i) { static const int t[4] = {4, 8, 15, 16};\n"
             "  return t[i & 3] + local_helper(i) + shared_common; }\n",
       "-O1 -fcommon");
  w.run(std::string(QEL_LD_PE) + " /relocatable /out:rab.obj ra.obj rb.obj");
  const std::string symbols = shell("llvm-nm-19 " + w.path("rab.obj"));
  auto occurrences = [&symbols](const std::string &name) {
    size_t n = 0;
    for (size_t at = symbols.find(name); at != std::string::npos; at = symbols.find(name, at + 1)) n++;
    return n;
  };
  for (const char *name : {" counter\n", " table_value\n", " shared_common\n", " names_pointer\n"})
    EXPECT_EQ(occurrences(name), 1u) << name << symbols;
  EXPECT_NE(symbols.find("C shared_common"), std::string::npos) << "a common stays common";
  const std::string flags = "/subsystem:console /nodefaultlib /opt:noicf ";
  w.run("lld-link-19 /nologo /out:direct.exe " + flags + "ra.obj rb.obj");
  auto images = w.link("joined", "exe", flags + "rab.obj");
  EXPECT_EQ(facts(w.path("direct.exe")), facts(images.first));
  EXPECT_EQ(facts(w.path("direct.exe")), facts(images.second));
}

// The joined object keeps each COMDAT section of its inputs as a COMDAT
// section of its own with its selection, the associative ones tied to the
// output number of their section: lld-link-19 then links it with another
// object holding the same inline function, literal and inline variable
// (where merged plain sections gave duplicate symbols), into an image of
// the facts of the direct link.  One copy of a COMDAT that both joined
// inputs hold stays.
TEST(PeLink, RelocatableObjectKeepsItsComdats) {
  workspace w;
  const char *user = R"(
inline int sq(int x) { int s = 0; for (int i = 0; i < x; i++) s += i * x; return s; }
int (*volatile p_%1)(int) = sq;
const char *volatile s_%1 = "shared";
int seed(int);
inline int v = seed(3);
int use_%1() { return p_%1(2) + s_%1[1] + v; }
)";
  for (const char *n : {"a", "b", "c"}) {
    std::string text = user;
    for (size_t at; (at = text.find("%1")) != std::string::npos;) text.replace(at, 2, n);
    w.write(std::string(n) + ".cpp", text);
    w.run(std::string("clang-19 --target=aarch64-windows-msvc -O2 -std=c++17 -c ") + n +
          ".cpp -o " + n + ".obj");
  }
  w.write("m.cpp", "int use_a(); int use_b(); int use_c();\nint seed(int x) { return x * 7; }\n"
                   "extern \"C\" int mainCRTStartup() { return use_a() + use_b() + use_c(); }\n");
  w.run("clang-19 --target=aarch64-windows-msvc -O2 -c m.cpp -o m.obj");
  w.run(std::string(QEL_LD_PE) + " /relocatable /out:ab.obj a.obj b.obj");

  // Each COMDAT section of an object as "NAME SELECTION LEADER", the
  // leader being the first later symbol of its section; an associative
  // one names the leader of the section it goes with.
  auto comdats = [&w](const std::string &object) {
    struct symbol { std::string name, section, number, selection; };
    std::vector<symbol> symbols;
    std::istringstream in(shell("llvm-readobj-19 --symbols " + w.path(object)));
    std::smatch m;
    static const std::regex field(" *(Name|Section|Number|Selection): (\\S+)(?: \\((-?\\d+)\\))?.*");
    for (std::string line; std::getline(in, line);) {
      if (line == "  Symbol {") symbols.emplace_back();
      if (symbols.empty() || !std::regex_match(line, m, field)) continue;
      symbol &s = symbols.back();
      if (m[1] == "Name") s.name = m[2];
      else if (m[1] == "Section") s.section = m[3];
      else if (m[1] == "Number") s.number = m[2];
      else s.selection = m[2];
    }
    auto leader = [&symbols](size_t from, const std::string &section) {
      for (size_t j = from + 1; j < symbols.size(); j++)
        if (symbols[j].section == section && symbols[j].selection.empty()) return symbols[j].name;
      return std::string("(none)");
    };
    auto definition = [&symbols](const std::string &section) {
      for (size_t j = 0; j < symbols.size(); j++)
        if (symbols[j].section == section && !symbols[j].selection.empty()) return j;
      return symbols.size();
    };
    std::multiset<std::string> out;
    for (size_t i = 0; i < symbols.size(); i++) {
      const symbol &s = symbols[i];
      if (s.selection.empty() || s.selection == "0x0") continue;
      if (s.selection == "Associative") {
        const size_t parent = definition(s.number);
        out.insert(s.name + " associative to " +
                   (parent < symbols.size() ? leader(parent, s.number) : "(nothing)"));
      } else {
        out.insert(s.name + " " + s.selection + " " + leader(i, s.section));
      }
    }
    return out;
  };
  const std::multiset<std::string> kept = comdats("ab.obj");
  EXPECT_EQ(comdats("a.obj"), kept) << testing::PrintToString(kept);
  for (const char *expected : {".text Any ?sq@@YAHH@Z", ".rdata Any ??_C@_06HBFNPGIC@shared?$AA@",
                               ".CRT$XCU associative to ?v@@3HA", ".pdata associative to ??__Ev@@YAXXZ"})
    EXPECT_EQ(kept.count(expected), 1u) << expected;

  // Each linker against itself: direct and joined inputs give the same.
  const std::string flags = "/subsystem:console /nodefaultlib /opt:noicf ";
  auto direct = w.link("direct", "exe", flags + "a.obj b.obj c.obj m.obj");
  auto joined = w.link("joined", "exe", flags + "ab.obj c.obj m.obj");
  EXPECT_EQ(facts(direct.first), facts(joined.first));
  EXPECT_EQ(facts(direct.second), facts(joined.second));
}

namespace {

// A COFF object written byte by byte (clang writes no ".bf" symbols): one
// .text of two RET instructions and the symbols .file, .text, FUNCTION,
// .bf and .ef, each with one aux entry.
coff_test::bytes object_with_bf(const char *function) {
  coff_test::bytes b;
  auto put = [&b](uint64_t v, int n) {
    for (int i = 0; i < n; i++) b.push_back(i < 8 ? uint8_t(v >> (8 * i)) : 0);
  };
  auto name = [&b](const char *n) {
    char field[8] = {};
    strncpy(field, n, 8);
    b.insert(b.end(), field, field + 8);
  };
  const uint32_t symbols_at = 20 + 40 + 8;
  put(0xAA64, 2), put(1, 2), put(0, 4), put(symbols_at, 4), put(10, 4), put(0, 2), put(0, 2);
  name(".text"), put(0, 4), put(0, 4), put(8, 4), put(60, 4), put(0, 4), put(0, 4), put(0, 2),
      put(0, 2), put(0x60500020, 4);
  put(0xd65f03c0, 4), put(0xd65f03c0, 4);
  auto symbol = [&](const char *n, uint32_t value, int16_t section, uint16_t type, uint8_t cls) {
    name(n), put(value, 4), put(uint16_t(section), 2), put(type, 2), b.push_back(cls), b.push_back(1);
  };
  auto aux = [&](uint32_t a, uint32_t c, uint32_t end) {  // words at 0, 4 and 12
    put(a, 4), put(c, 4), put(0, 4), put(end, 4), put(0, 2);
  };
  symbol(".file", 0, -2, 0, 103);
  name("a.c"), put(0, 10);
  symbol(".text", 0, 1, 0, 3), aux(8, 0, 0);
  symbol(function, 0, 1, 0x20, 2), aux(0, 8, 0);
  symbol(".bf", 0, 1, 0, 101), aux(0, 0, 0);
  symbol(".ef", 8, 1, 0, 101), aux(0, 0, 0);
  put(4, 4);
  return b;
}

}  // namespace

// ".bf" symbols chain across the inputs of a relocatable link: the first
// input's open ".bf" gets the index of the second's.
TEST(PeLink, BfSymbolsChainAcrossInputs) {
  workspace w;
  coff_test::write_file(w.path("bf1.obj"), object_with_bf("first"));
  coff_test::write_file(w.path("bf2.obj"), object_with_bf("second"));
  w.run(std::string(QEL_LD_PE) + " /relocatable /out:bf.obj bf1.obj bf2.obj");
  const coff_test::bytes out = coff_test::read_file(w.path("bf.obj"));
  ASSERT_GE(out.size(), 20u);
  auto u32 = [&out](size_t at) {
    return uint32_t(out[at] | out[at + 1] << 8 | out[at + 2] << 16 | uint32_t(out[at + 3]) << 24);
  };
  const uint32_t table = u32(8), count = u32(12);
  ASSERT_LE(table + 18ull * count, out.size());
  std::vector<uint32_t> bf, ends;
  for (uint32_t i = 0; i < count; i += 1 + out[table + 18 * i + 17]) {
    const size_t at = table + 18 * i;
    if (memcmp(&out[at], ".bf\0\0\0\0\0", 8) != 0 || out[at + 17] != 1) continue;
    bf.push_back(i);
    ends.push_back(u32(at + 18 + 12));
  }
  ASSERT_EQ(bf.size(), 2u) << shell("llvm-objdump-19 -t " + w.path("bf.obj"));
  EXPECT_EQ(ends[0], bf[1]);
  EXPECT_EQ(ends[1], 0u);
  // Both functions survive with their code.
  const std::string symbols = shell("llvm-nm-19 " + w.path("bf.obj"));
  EXPECT_NE(symbols.find("T first"), std::string::npos) << symbols;
  EXPECT_NE(symbols.find("T second"), std::string::npos) << symbols;
}

// -aligncomm: directives (clang-19 writes them for MinGW targets) align
// a common further than its size would: the strictest directive of all
// inputs holds for the symbol, wherever its winning occurrence lands.
TEST(PeLink, AlignCommDirectivesAsTheReference) {
  workspace w;
  w.cc("a1", "__attribute__((aligned(64))) int wide;\n"
             "__attribute__((aligned(16))) char small16;\n"
             "int plain; char one; int dinit = 5;\nint f2(void);\n"
             "int mainCRTStartup(void) { return wide + small16 + plain + one + dinit + f2(); }\n",
       "--target=aarch64-windows-gnu -O1 -fcommon");
  w.cc("a2", "__attribute__((aligned(32))) int wide[3];\nchar tail8[8];\n"
             "int f2(void) { return wide[1] + tail8[2]; }\n",
       "--target=aarch64-windows-gnu -O1 -fcommon");
  const std::string directives = shell("llvm-objdump-19 -s -j .drectve " + w.path("a1.obj"));
  ASSERT_NE(directives.find("-aligncomm:"), std::string::npos) << directives;
  auto images = w.link("aligncomm", "exe", "/nodefaultlib a1.obj a2.obj");
  expect_same_image(images);
  expect_same_contents(images);
}

// An input of another format (Tektronix hex made by qel-copy from a
// clang-19 ELF object) has its sections copied into the image and, with
// /debug:dwarf, its local symbols written as static symbols where its
// code landed; its global stays defined although the collection of COFF
// sections never looks at it.
TEST(PeLink, LocalSymbolsOfOtherFormatsInputs) {
  workspace w;
  w.write("t.c", "static int local_helper(int x) { return x + 3; }\n"
                 "int table_entry(int x) { return local_helper(x) * 2; }\n");
  w.run("clang-19 --target=aarch64-none-elf -O1 -fno-inline -c t.c -o t.o");
  w.run(std::string(QEL_COPY) + " -O tekhex t.o t.tek");
  w.cc("m", "int table_entry(int);\nint mainCRTStartup(void) { return table_entry(4); }\n");
  w.run(std::string(QEL_LD_PE) + " /out:tm.exe /debug:dwarf /nodefaultlib /subsystem:console "
        "m.obj t.tek");
  auto address = [](const std::string &nm, const std::string &kind_and_name) {
    const size_t at = nm.find(" " + kind_and_name + "\n");
    if (at == std::string::npos || at < 16) return uint64_t(0);
    const size_t line = nm.rfind('\n', at);
    return uint64_t(std::stoull(nm.substr(line == std::string::npos ? 0 : line + 1), nullptr, 16));
  };
  const std::string object = shell("llvm-nm-19 " + w.path("t.o"));
  const std::string image = shell("llvm-nm-19 " + w.path("tm.exe"));
  const uint64_t entry = address(image, "T table_entry"), helper = address(image, "t local_helper");
  ASSERT_NE(entry, 0u) << image;
  ASSERT_NE(helper, 0u) << image;
  EXPECT_EQ(helper - entry, address(object, "t local_helper") - address(object, "T table_entry"));
  // The call in the copied code reaches the symbol's address.
  const std::string code = shell("llvm-objdump-19 -d " + w.path("tm.exe"));
  EXPECT_NE(code.find("<local_helper>:"), std::string::npos) << code;
  // Without /debug:dwarf the image keeps no symbols.
  w.run(std::string(QEL_LD_PE) + " /out:tm2.exe /nodefaultlib /subsystem:console m.obj t.tek");
  EXPECT_EQ(shell("llvm-nm-19 " + w.path("tm2.exe") + " 2>&1").find("local_helper"), std::string::npos);
}
