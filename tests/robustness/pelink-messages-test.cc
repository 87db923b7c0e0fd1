// What qel-ld-pe says about damaged inputs and about inputs it refuses by
// design: one line per fault that names the input (an archive member as
// "lib(member)") with the section, relocation or symbol, bytes that do not
// print escaped as the library escapes names, status 1 and no output after any error; and a sweep over
// damaged copies in image, DLL and /relocatable links that holds every
// message to that.  The inputs are made here by clang-19, llvm-mc-19,
// llvm-lib-19 and llvm-dlltool-19.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>

#include "objfile/qel-error.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

struct pe_inputs {
  std::string dir;
  bytes main, helper, spare, imports;
  std::string path(const std::string &name) const { return dir + "/" + name; }
};

void must_run(const std::string &command) {
  int status = 0;
  const std::string out = run(command + " 2>&1", &status);
  if (status != 0) throw std::runtime_error(command + ": " + out);
}

const pe_inputs &inputs() {
  static pe_inputs s;
  if (!s.dir.empty()) return s;
  s.dir = scratch_dir() + "/pelink-messages";
  must_run("mkdir -p " + s.dir);
  const struct {
    const char *name, *text;
  } sources[] = {
      {"main.c",
       "int helper(int);\n__declspec(dllimport) int imported(int);\n"
       "static int local_counter_value = 1;\nint counter = 4;\nint *pointer = &counter;\n"
       "__declspec(dllexport) int exported_func(int x) { return x + local_counter_value++; }\n"
       "int mainCRTStartup(void) { return helper(counter) + imported(*pointer) + "
       "exported_func(2); }\n"},
      {"helper.c", "int helper(int x) { return x + 1; }\n"},
      // An archive member nothing needs, with a COMDAT section.
      {"spare.c",
       "__declspec(selectany) int spare_choice = 2;\nint spare_func(void) { return spare_choice; }\n"},
      {"dup.c", "int counter = 9;\n"},
  };
  for (const auto &src : sources) {
    std::ofstream(s.path(src.name)) << src.text;
    const std::string base = std::string(src.name).substr(0, strlen(src.name) - 2);
    must_run("cd " + s.dir + " && clang-19 --target=aarch64-pc-windows-msvc -O1 -c " + src.name +
             " -o " + base + ".obj");
  }
  std::ofstream(s.path("imp.def")) << "LIBRARY imp.dll\nEXPORTS\n  imported\n";
  must_run("cd " + s.dir + " && llvm-lib-19 /out:parts.lib helper.obj spare.obj" +
           " && llvm-dlltool-19 -m arm64 -d imp.def -l imp.lib");
  s.main = read_file(s.path("main.obj"));
  s.helper = read_file(s.path("helper.obj"));
  s.spare = read_file(s.path("spare.obj"));
  s.imports = read_file(s.path("imp.lib"));
  return s;
}

// ---- fields of a plain COFF object at `base` in `b` ----

uint32_t get32(const bytes &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}
void put32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + i] = uint8_t(v >> (8 * i));
}
void put16(bytes &b, size_t at, uint16_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}

struct coff_view {
  bytes &b;
  size_t base = 0;  // where the object starts (an archive member's data)
  unsigned sections() const { return b[base + 2] | b[base + 3] << 8; }
  size_t header(unsigned i) const { return base + 20 + (b[base + 16] | b[base + 17] << 8) + 40 * i; }
  size_t header(const std::string &name) const {
    for (unsigned i = 0; i < sections(); i++)
      if (std::string(reinterpret_cast<const char *>(&b[header(i)]),
                      strnlen(reinterpret_cast<const char *>(&b[header(i)]), 8)) == name)
        return header(i);
    throw std::runtime_error("no section " + name);
  }
  size_t relocation(size_t section_header, unsigned index) const {
    return base + get32(b, section_header + 24) + 10 * index;
  }
  uint32_t symbol_count() const { return get32(b, base + 12); }
  size_t symbol_at(uint32_t index) const { return base + get32(b, base + 8) + 18 * size_t(index); }
  std::string symbol_name(uint32_t index) const {
    const size_t at = symbol_at(index);
    if (get32(b, at) != 0)
      return std::string(reinterpret_cast<const char *>(&b[at]),
                         strnlen(reinterpret_cast<const char *>(&b[at]), 8));
    const size_t strings = symbol_at(symbol_count());
    return reinterpret_cast<const char *>(&b[strings + get32(b, at + 4)]);
  }
  uint32_t symbol(const std::string &name) const {
    for (uint32_t i = 0; i < symbol_count(); i += 1 + b[symbol_at(i) + 17])
      if (symbol_name(i) == name) return i;
    throw std::runtime_error("no symbol " + name);
  }
  // The relocation of a section that names `name`.
  size_t relocation_against(size_t section_header, const std::string &name) const {
    const unsigned count = b[section_header + 32] | b[section_header + 33] << 8;
    for (unsigned i = 0; i < count; i++)
      if (get32(b, relocation(section_header, i) + 4) == symbol(name))
        return relocation(section_header, i);
    throw std::runtime_error("no relocation against " + name);
  }
};

struct outcome {
  int status;
  std::string messages;
  bool output;
};

outcome link(const std::vector<std::string> &args) {
  const std::string out = inputs().path("out.x");
  unlink(out.c_str());
  std::vector<std::string> all{"/out:" + out};
  for (const std::string &a : args) all.push_back(a.find(".obj") != std::string::npos ||
                                                          a.find(".lib") != std::string::npos
                                                      ? inputs().path(a)
                                                      : a);
  testlib::process_options options;
  options.timeout_seconds = 60;
  const testlib::process_result r = testlib::run_process(QEL_LD_PE, all, options);
  return {r.status, r.err, access(out.c_str(), F_OK) == 0};
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Every line is the driver's, one readable line.
void expect_clean_lines(const std::string &messages, const std::string &context) {
  for (const std::string &line : lines_of(messages)) {
    EXPECT_EQ(line.rfind("qel-ld-pe: ", 0), 0u) << context << ": " << line;
    EXPECT_FALSE(qel_name_needs_escape(line)) << context << ": " << line;
    EXPECT_EQ(line.find("no error"), std::string::npos) << context << ": " << line;
  }
}

std::vector<std::string> words(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

const char *const image = "/entry:mainCRTStartup /subsystem:console /nodefaultlib ";
const char *const dll = "/dll /noentry /nodefaultlib ";

}  // namespace

// Each damaged input, and each input that names what the link lacks, ends
// with status 1, no output and the one message that names it.
TEST(PeLinkMessages, EachFaultIsOneLineNamingItsInput) {
  const pe_inputs &in = inputs();
  enum source { MAIN, HELPER, SPARE_IN_ARCHIVE, IMPORTS, NONE };
  const struct {
    const char *name;
    source what;  // written damaged as bad.obj, or bad.lib
    std::function<std::string(coff_view)> damage;  // answers the expected message
    std::string args;
    bool alone;  // the message is the only line
  } cases[] = {
      // An error while the members of an archive without an index are
      // indexed fails the link, though the member is never needed.
      {"comdat-symbol", SPARE_IN_ARCHIVE,
       [](coff_view v) {
         // The COMDAT section's own section symbol, given a value.
         const uint32_t section = v.symbol("spare_choice");
         const int number = int16_t(v.b[v.symbol_at(section) + 12] | v.b[v.symbol_at(section) + 13] << 8);
         for (uint32_t i = 0; i < v.symbol_count(); i += 1 + v.b[v.symbol_at(i) + 17])
           if (v.b[v.symbol_at(i) + 16] == 3 && v.b[v.symbol_at(i) + 17] == 1 &&
               (v.b[v.symbol_at(i) + 12] | v.b[v.symbol_at(i) + 13] << 8) == number) {
             put32(v.b, v.symbol_at(i) + 8, 1);
             return std::string("bad.lib(spare.obj): error: unexpected symbol '.data' in COMDAT section");
           }
         throw std::runtime_error("no COMDAT section symbol");
       },
       std::string(image) + "main.obj bad.lib imp.lib", true},
      // Symbol indexes that name aux entries, in an object and an image.
      {"aux-index-object", MAIN,
       [](coff_view v) {
         put32(v.b, v.relocation(v.header(".text"), 0) + 4, 1);
         return std::string("bad.obj: symbol index 1 of the relocation at 0x0 in section `.text' is an aux entry");
       },
       "/relocatable bad.obj helper.obj", true},
      {"aux-index-dll", MAIN,
       [](coff_view v) {
         put32(v.b, v.relocation_against(v.header(".data"), "counter") + 4, v.symbol(".data") + 1);
         return std::string("bad.obj: symbol index 3 of the relocation at 0x8 in section `.data' is an aux entry");
       },
       std::string(dll) + "bad.obj parts.lib imp.lib", true},
      {"index-past-table-object", MAIN,
       [](coff_view v) {
         put32(v.b, v.relocation(v.header(".text"), 0) + 4, 0x7fffff);
         return std::string("bad.obj: illegal symbol index 8388607 in the relocation at 0x0 in section `.text'");
       },
       "/relocatable bad.obj helper.obj", true},
      // Unknown types: against a symbol nothing defines, and carried into
      // an object.
      {"unknown-type-undefined", MAIN,
       [](coff_view v) {
         put16(v.b, v.relocation_against(v.header(".text"), "__imp_imported") + 8, 0xff);
         return std::string("bad.obj: unknown relocation type 255 at 0x30 in section `.text'");
       },
       std::string(image) + "bad.obj parts.lib", true},
      {"unknown-type-object", MAIN,
       [](coff_view v) {
         put16(v.b, v.relocation(v.header(".text"), 0) + 8, 0x99);
         return std::string("bad.obj: unknown relocation type 153 at 0x0 in section `.text'");
       },
       "/relocatable bad.obj helper.obj", true},
      // An import library's member whose relocations run past its end.
      {"relocations-past-member", IMPORTS,
       [](coff_view v) {
         put16(v.b, v.header(".idata$2") + 32, 0x100);
         return std::string("bad.lib(imp.dll): cannot read the relocations of section `.idata$2': file truncated");
       },
       std::string(image) + "main.obj parts.lib bad.lib", true},
      // A directive exporting a name nothing defines.
      {"directive-export", MAIN,
       [](coff_view v) {
         const size_t h = v.header(".drectve");
         const size_t text = v.base + get32(v.b, h + 20), size = get32(v.b, h + 16);
         const std::string directives(reinterpret_cast<const char *>(&v.b[text]), size);
         const size_t at = directives.find("exported_func");
         if (at == std::string::npos) throw std::runtime_error("no export directive");
         v.b[text + at + 12] = ' ';
         return std::string("bad.obj: undefined symbol: exported_fun (exported)");
       },
       std::string(dll) + "bad.obj parts.lib imp.lib", true},
      // Bytes of a damaged name that do not print.
      {"section-name-bytes", MAIN,
       [](coff_view v) {
         const size_t h = v.header(".bss");
         v.b[h] = '\n';
         v.b[h + 1] = 1;
         put32(v.b, h + 36, get32(v.b, h + 36) | 0x100);
         return std::string("bad.obj (\\n\\x01ss): section flag IMAGE_SCN_LNK_OTHER (0x100) ignored");
       },
       std::string(image) + "bad.obj parts.lib imp.lib", true},
      {"symbol-name-bytes", MAIN,
       [](coff_view v) {
         v.b[v.symbol_at(v.symbol("helper")) + 2] = 1;
         return std::string("undefined symbol: he\\x01per referenced by ") +
                inputs().path("bad.obj");
       },
       std::string(image) + "bad.obj parts.lib imp.lib", true},
      // A damaged definition is blamed on its own file, before another
      // input's reference to it can be.
      {"symbol-in-missing-section", HELPER,
       [](coff_view v) {
         put16(v.b, v.symbol_at(v.symbol("helper")) + 12, 255);
         return std::string("bad.obj: symbol `helper' is in section 255, which the file does not have");
       },
       std::string(image) + "main.obj bad.obj imp.lib", true},
      {"symbol-past-section", HELPER,
       [](coff_view v) {
         put32(v.b, v.symbol_at(v.symbol("helper")) + 8, 0x100000);
         return std::string("bad.obj: symbol `helper' lies past the end of section `.text'");
       },
       std::string(image) + "main.obj bad.obj imp.lib", true},
      {"name-outside-strings", MAIN,
       [](coff_view v) {
         const uint32_t index = v.symbol("local_counter_value");
         put32(v.b, v.symbol_at(index) + 4, 0x7ffffff0);
         return "bad.obj: the name of symbol " + std::to_string(index) +
                " lies outside the string table";
       },
       "/relocatable bad.obj helper.obj", true},
      {"line-numbers-past-end", HELPER,
       [](coff_view v) {
         const size_t h = v.header(".text");
         put32(v.b, h + 28, 0x7ffffff0);
         put16(v.b, h + 34, 3);
         return std::string("bad.obj: cannot read the line numbers of section `.text': file truncated");
       },
       "/relocatable /debug:dwarf main.obj bad.obj", true},
      // What the link lacks, from the command line or another input.
      {"duplicate", NONE,
       [](coff_view) {
         return "duplicate symbol: counter in " + inputs().path("main.obj") + " and in " +
                inputs().path("dup.obj");
       },
       std::string(image) + "main.obj dup.obj parts.lib imp.lib", true},
      {"command-line-export", NONE,
       [](coff_view) {
         return inputs().path("out.x") + ": undefined symbol: nosuch (exported by /export:nosuch)";
       },
       std::string(dll) + "/export:nosuch main.obj parts.lib imp.lib", true},
      {"entry-point", NONE,
       [](coff_view) { return inputs().path("out.x") + ": undefined symbol: nosuch (entry point)"; },
       "/entry:nosuch /subsystem:console /nodefaultlib main.obj parts.lib imp.lib", true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    std::string expected;
    if (c.what == NONE) {
      bytes none;
      expected = c.damage(coff_view{none});
    } else if (c.what == IMPORTS) {
      // The member holding the import descriptor, damaged in place.
      bytes damaged = in.imports;
      size_t at = 8;
      for (; at + 60 < damaged.size(); at += 60 + ((strtoul(reinterpret_cast<const char *>(&damaged[at + 48]), nullptr, 10) + 1) & ~size_t(1)))
        if (damaged[at + 60] == 0x64 && damaged[at + 61] == 0xaa &&
            std::string(reinterpret_cast<const char *>(&damaged[at + 60]), 200).find(".idata$2") != std::string::npos)
          break;
      ASSERT_LT(at + 60, damaged.size());
      expected = c.damage(coff_view{damaged, at + 60});
      write_file(in.path("bad.lib"), damaged);
    } else {
      bytes damaged = c.what == MAIN ? in.main : c.what == HELPER ? in.helper : in.spare;
      expected = c.damage(coff_view{damaged});
      if (c.what == SPARE_IN_ARCHIVE) {
        write_file(in.path("spare.obj.bad"), damaged);
        must_run("cd " + in.dir + " && rm -rf member && mkdir member && cp spare.obj.bad member/spare.obj" +
                 " && rm -f bad.lib && llvm-ar-19 rcS bad.lib helper.obj member/spare.obj");
      } else {
        write_file(in.path("bad.obj"), damaged);
      }
    }
    const outcome r = link(words(c.args));
    EXPECT_EQ(r.status, 1) << r.messages;
    EXPECT_FALSE(r.output);
    const std::vector<std::string> lines = lines_of(r.messages);
    if (lines.empty()) {
      ADD_FAILURE() << "no message";
      continue;
    }
    const std::string file_named = expected.find("bad.") == 0 ? in.path("") + expected : expected;
    EXPECT_EQ(lines[0], "qel-ld-pe: " + file_named) << r.messages;
    if (c.alone) EXPECT_EQ(lines.size(), 1u) << r.messages;
    expect_clean_lines(r.messages, c.name);
  }
}

// Thread-local variables are refused by design in an image, by file,
// section and relocation, and carried over unchanged by /relocatable: an
// image lld-link-19 links from the joined object has the code it makes
// from the original.
TEST(PeLinkMessages, ThreadLocalRelocationsRefusedByDesign) {
  const pe_inputs &in = inputs();
  std::ofstream(in.path("tls.c")) << "__declspec(thread) int t = 3;\nint _tls_index;\n"
                                     "int get(void) { return t; }\n";
  must_run("cd " + in.dir + " && clang-19 --target=aarch64-pc-windows-msvc -O1 -c tls.c -o tls.obj");
  const outcome r = link({"/dll", "/noentry", "/export:get", "tls.obj"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.output);
  EXPECT_EQ(r.messages, "qel-ld-pe: " + in.path("tls.obj") +
                            ": unsupported relocation IMAGE_REL_ARM64_SECREL_HIGH12A at 0x10 in "
                            "section `.text' (thread-local variables are not linked)\n");

  const outcome joined = link({"/relocatable", "tls.obj"});
  ASSERT_EQ(joined.status, 0) << joined.messages;
  must_run("cd " + in.dir + " && mv out.x tls-joined.obj" +
           " && lld-link-19 /nologo /dll /noentry /export:get /out:ref.dll tls.obj" +
           " && lld-link-19 /nologo /dll /noentry /export:get /out:joined.dll tls-joined.obj");
  auto code = [&](const std::string &image) {
    const std::string text = run("llvm-objdump-19 -d --no-show-raw-insn " + in.path(image));
    return text.substr(text.find("Disassembly"));
  };
  EXPECT_EQ(code("joined.dll"), code("ref.dll"));
}

// A large-object COFF file (more than 65,279 sections), which
// identification does not probe, is refused with one line saying so.
TEST(PeLinkMessages, LargeObjectRefusedByDesign) {
  const pe_inputs &in = inputs();
  {
    std::ofstream s(in.path("many.s"));
    s << ".text\n.globl f\nf:\n ret\n";
    for (int i = 0; i < 65300; i++) s << ".section .rdata$" << i << ",\"dr\"\n.byte 1\n";
  }
  must_run("cd " + in.dir + " && llvm-mc-19 -triple aarch64-windows-msvc -filetype=obj many.s -o many.obj");
  const bytes many = read_file(in.path("many.obj"));
  ASSERT_GT(many.size(), 8u);
  ASSERT_EQ(many[2] | many[3] << 8, 0xffff);  // the large-object header
  const outcome r = link({"/dll", "/noentry", "/export:f", "many.obj"});
  EXPECT_EQ(r.status, 1);
  EXPECT_FALSE(r.output);
  EXPECT_EQ(r.messages,
            "qel-ld-pe: " + in.path("many.obj") + ": large-object COFF files are not linked\n");
  unlink(in.path("many.obj").c_str());
  unlink(in.path("many.s").c_str());
}

// Damaged copies of each input in image, DLL and /relocatable links: an
// error line means status 1 and no output, status 0 means none; every
// line is one readable line of the driver, and one that names no input
// is about the output, never a bare reason ("OUT: bad value").
TEST(PeLinkMessages, DamagedInputsKeepToTheRules) {
  const pe_inputs &in = inputs();
  const struct {
    const char *file;
    const bytes &data;
  } victims[] = {{"main.obj", in.main}, {"helper.obj", in.helper}, {"imp.lib", in.imports}};
  const std::string links[] = {std::string(image) + "MAIN helper.obj IMP",
                               std::string(dll) + "/export:exported_func MAIN HELPER IMP",
                               "/relocatable MAIN HELPER"};
  std::mt19937 random(seed_for("pelink-messages"));
  const int count = rounds(120, 500);
  for (int round = 0; round < count; round++) {
    const auto &victim = victims[random() % 3];
    const std::string &form = links[random() % 3];
    const bytes damaged = mutate(victim.data, {{0, std::min<size_t>(victim.data.size(), 1024)}},
                                 false, random);
    const std::string name = std::string("bad-") + victim.file;
    write_file(in.path(name), damaged);
    std::string args;
    for (const std::string &w : words(form)) {
      std::string word = w == "MAIN" ? "main.obj" : w == "HELPER" ? "helper.obj" : w == "IMP" ? "imp.lib" : w;
      if (word == victim.file) word = name;
      args += word + " ";
    }
    const outcome r = link(words(args));
    const std::string context = "round " + std::to_string(round) + ": " + args;
    ASSERT_TRUE(r.status == 0 || r.status == 1) << context << "\n" << r.messages;
    bool errors = false;
    for (const std::string &line : lines_of(r.messages)) {
      if (line.find("warning: ") == std::string::npos) errors = true;
      const bool names_input = line.find(in.dir + "/") != std::string::npos &&
                               line.find(in.path("out.x")) == std::string::npos;
      if (!names_input)
        EXPECT_TRUE(line.find("(entry point)") != std::string::npos ||
                    line.find("(exported by /export:") != std::string::npos)
            << context << "\n" << line;
    }
    EXPECT_EQ(errors, r.status == 1) << context << "\n" << r.messages;
    if (r.status == 1) EXPECT_FALSE(r.output) << context;
    expect_clean_lines(r.messages, context);
  }
}
