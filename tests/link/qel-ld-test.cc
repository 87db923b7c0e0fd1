// qel-ld, the test-only ELF link driver: its command line (the reference
// linker's spellings turned into one configuration record), the output
// section names of the default layout, and the way a bad command line or
// a failed link ends: one "qel-ld: ..." line, status 1, no output file;
// the static GOT sized as the reference linker sizes it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/link/ld-config.h"
#include "tests/link/ld-layout.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// Runs the option parser in-process on a plain word list. The argv entries point into the strings
// of `words`, so the program name has to be inserted before they are collected: a later insertion
// could move the strings and leave the pointers dangling. The record comes back even when parsing
// fails, so a caller that cares about success passes `ok`.
ld_config parse(std::vector<std::string> words, bool *ok = nullptr) {
  words.insert(words.begin(), "qel-ld");
  std::vector<char *> argv;
  for (std::string &w : words) argv.push_back(w.data());
  ld_config c;
  const bool parsed = ld_parse_options(int(argv.size()), argv.data(), c);
  if (ok) *ok = parsed;
  return c;
}

TEST(QelLdOptions, SpellingsOfTheReferenceLinkerFillTheRecord) {
  bool ok = false;
  // One long command line mixes separate, attached and `=` spellings, so a parser that takes one
  // word too many or too few for an option also disturbs the options after it.
  ld_config c = parse(
      {"-o", "out", "-e", "go", "-static", "-L", "lib", "-Lother", "a.o",
       "--start-group", "-lc", "-l", "m", "--end-group", "--whole-archive",
       "-lrt", "--no-whole-archive", "-u", "keep", "--undefined=keep2",
       "--wrap=malloc", "--wrap", "free", "--defsym", "x=0x10",
       "--defsym=y=end+4", "-Ttext=0x500000", "--image-base=0x300000",
       "--section-start=.tdata=0x10", "--section-start", ".text.zero=0",
       "--gc-sections", "--print-gc-sections", "--emit-relocs", "-s", "-S",
       "--no-undefined", "-z", "max-page-size=4096", "-znoexecstack",
       "-z", "force-bti", "-z", "pac-plt", "--fix-cortex-a53-843419",
       "--build-id=none", "-m", "aarch64elf", "--threads=1"},
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(c.output, "out");
  EXPECT_EQ(c.entry.value_or(""), "go");
  EXPECT_EQ(c.library_paths, (std::vector<std::string>{"lib", "other"}));
  // Six entries: a.o, the group start, c, m, the group end and rt. The group marks are inputs in
  // their own right, because the driver walks this list in order and searches a group's archives
  // again when it meets the end mark. The count is asserted since the lines below index into the
  // list.
  ASSERT_EQ(c.inputs.size(), 6u);
  EXPECT_EQ(c.inputs[0].kind, ld_input::FILE);
  EXPECT_EQ(c.inputs[1].kind, ld_input::GROUP_START);
  EXPECT_EQ(c.inputs[2].name, "c");
  EXPECT_EQ(c.inputs[3].name, "m");
  // --whole-archive is a state copied onto the inputs that follow it, not an entry of the list: m
  // comes before the switch and stays a searched archive, rt comes between the switch and its end
  // and is loaded whole.
  EXPECT_FALSE(c.inputs[3].whole_archive);
  EXPECT_EQ(c.inputs[4].kind, ld_input::GROUP_END);
  EXPECT_EQ(c.inputs[5].name, "rt");
  EXPECT_TRUE(c.inputs[5].whole_archive);
  EXPECT_EQ(c.undefined, (std::vector<std::string>{"keep", "keep2"}));
  EXPECT_EQ(c.wrap, (std::vector<std::string>{"malloc", "free"}));
  ASSERT_EQ(c.defsyms.size(), 2u);
  EXPECT_EQ(c.defsyms[1].name, "y");
  // The name ends at the first `=` and the rest is kept as text; whether its symbols exist can be
  // told only during the link.
  EXPECT_EQ(c.defsyms[1].expression, "end+4");
  EXPECT_EQ(c.text_address.value_or(0), 0x500000u);
  EXPECT_EQ(c.image_base.value_or(0), 0x300000u);
  EXPECT_EQ(c.section_start.at(".tdata"), 0x10u);
  // `at` throws when the key is absent, so this proves that an address of 0 was recorded, which
  // `operator[]` or a default of 0 could not tell from a missing entry.
  EXPECT_EQ(c.section_start.at(".text.zero"), 0u);
  EXPECT_TRUE(c.gc_sections && c.print_gc_sections && c.emit_relocs);
  // Both strip switches are recorded even though one covers the other; the choice is made when the
  // link flags are filled in, where strip_all is tested first.
  EXPECT_TRUE(c.strip_all && c.strip_debug && c.no_undefined);
  EXPECT_EQ(c.max_page_size, 4096u);
  EXPECT_TRUE(c.noexecstack && c.force_bti && c.pac_plt);
  EXPECT_TRUE(c.fix_cortex_a53_843419);
  EXPECT_FALSE(c.relocatable);
  EXPECT_TRUE(parse({"-r", "a.o"}).relocatable);
  EXPECT_TRUE(parse({"--relocatable", "a.o"}).relocatable);
  EXPECT_EQ(parse({"--output=x", "a.o"}).output, "x");
  EXPECT_EQ(parse({"-ox", "a.o"}).output, "x");
  // The suffix k multiplies by 1024: 64 * 1024 = 0x10000.
  EXPECT_EQ(parse({"-z", "max-page-size=64k"}).max_page_size, 0x10000u);
}

TEST(QelLdOptions, DynamicLinkSpellingsFillTheRecord) {
  bool ok = false;
  ld_config c = parse(
      {"-shared", "-soname", "libx.so.1", "--version-script", "a.map",
       "--version-script=b.map", "-rpath", "/r1", "-R/r2", "--dynamic-linker=/lib/ld.so",
       "-E", "-Bsymbolic", "-z", "now", "-z", "norelro", "--hash-style=gnu",
       "-z", "pack-relative-relocs", "--as-needed", "-lm", "--no-as-needed", "-static",
       "-lz", "-Bdynamic", "y.o", "--sysroot=/sr", "--allow-shlib-undefined"},
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_TRUE(c.shared && c.export_dynamic && c.symbolic && c.bind_now);
  EXPECT_TRUE(c.pack_relative_relocs && c.allow_shlib_undefined.value_or(false));
  EXPECT_FALSE(c.relro);
  EXPECT_EQ(c.soname.value_or(""), "libx.so.1");
  EXPECT_EQ(c.version_scripts, (std::vector<std::string>{"a.map", "b.map"}));
  EXPECT_EQ(c.rpaths, (std::vector<std::string>{"/r1", "/r2"}));
  EXPECT_EQ(c.dynamic_linker.value_or(""), "/lib/ld.so");
  EXPECT_EQ(c.sysroot.value_or(""), "/sr");
  EXPECT_EQ(c.hash_style, ld_hash_style::GNU);
  ASSERT_EQ(c.inputs.size(), 3u);
  // The linking mode is also positional. -lm stands between --as-needed and --no-as-needed and
  // before -static; -lz follows -static, so the library search may take only its .a file;
  // -Bdynamic lifts that again before y.o.
  EXPECT_TRUE(c.inputs[0].as_needed && !c.inputs[0].static_only);
  EXPECT_TRUE(!c.inputs[1].as_needed && c.inputs[1].static_only);
  EXPECT_FALSE(c.inputs[2].static_only);
  ld_config d = parse({"-pie", "-dynamic-linker", "/l", "-z", "lazy", "-h", "s", "a.o"});
  // Apart from the options given, this pins defaults: RELRO stays on unless -z norelro is seen,
  // and without --hash-style both hash tables are asked for.
  EXPECT_TRUE(d.pie && !d.bind_now && d.relro);
  EXPECT_EQ(d.hash_style, ld_hash_style::BOTH);
  EXPECT_EQ(d.dynamic_linker.value_or(""), "/l");
  EXPECT_EQ(d.soname.value_or(""), "s");
  // The later of two contradicting switches wins.
  EXPECT_FALSE(parse({"-pie", "-no-pie", "a.o"}).pie);
  // Starts as true so that the false expected below can come only from the parser.
  bool bad = true;
  parse({"--hash-style=mips"}, &bad);
  EXPECT_FALSE(bad);
}

TEST(QelLdOptions, BadCommandLinesAreRefused) {
  // The rows lack an input file, but that is not what refuses them: main checks for inputs itself,
  // after parsing. What is wrong is in the option: an argument is missing, a page size is not a
  // power of two (3000, where 4096 and 64k pass above), or an expression is more than a sum or
  // difference of whole numbers and symbols.
  for (std::vector<std::string> words : std::vector<std::vector<std::string>>{
           {"--bogus"},
           {"-o"},
           {"-T", "script.ld"},
           {"-z", "max-page-size=3000"},
           {"-z", "unheard-of"},
           {"--defsym", "novalue"},
           {"--defsym", "x=a*2"},
           {"--defsym", "x=a+"},
           {"--defsym", "x=a b"},
           {"--defsym", "x=0x1g+a"},
           {"--section-start=.text"},
           {"-Ttext=zz"},
           {"-m", "elf_x86_64"},
           {"--gc-sections=yes"},
       }) {
    bool ok = true;
    parse(words, &ok);
    EXPECT_FALSE(ok) << words[0];
  }
}

TEST(QelLdLayout, InputSectionsGroupByName) {
  // A prefix counts only when the name ends there or a dot follows, which is why .textual keeps
  // its own name. The more specific prefix has to win: .data.rel.ro.local goes to .data.rel.ro,
  // although .data would match too. The ARM unwind tables are the exception to the dot rule, as
  // the last two rows show.
  const std::pair<const char *, const char *> cases[] = {
      {".text", ".text"},
      {".text.main", ".text"},
      {".text.unlikely.f", ".text"},
      {".textual", ".textual"},
      {".rodata.str1.1", ".rodata"},
      {".data.rel.ro.local", ".data.rel.ro"},
      {".data.x", ".data"},
      {".bss.counter", ".bss"},
      {".tbss.errno", ".tbss"},
      {".tdata.x", ".tdata"},
      {".init_array.101", ".init_array"},
      {".fini_array", ".fini_array"},
      {".preinit_array.5", ".preinit_array"},
      {"my_section", "my_section"},
      {".debug_info", ".debug_info"},
      {".eh_frame", ".eh_frame"},
      {".ARM.exidx.text._Z4deepi", ".ARM.exidx"},
      {".ARM.extab.text.f", ".ARM.extab"},
      {".ARM.exidx", ".ARM.exidx"},
      // Tables of code sections of any name: "farcode" has ".ARM.exidxfarcode".
      {".ARM.exidxfarcode", ".ARM.exidx"},
      {".ARM.extabfarcode", ".ARM.extab"},
  };
  for (const auto &[in, out] : cases)
    EXPECT_EQ(ld_output_section_name(in, false), out) << in;
  // With the second argument true the input name is kept instead of being folded into .text.
  EXPECT_EQ(ld_output_section_name(".text.main", true), ".text.main");
}

// The framework builds a new fixture object for each test, so each test gets a scratch directory
// object of its own and the tests can reuse plain file names.
struct QelLdRun : testing::Test {
  testlib::scratch_dir dir{"qel-ld-test-"};
  // Any failure of stat counts as absent, not just a missing file.
  bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
  }
};

TEST_F(QelLdRun, FailuresSayWhyExitOneAndLeaveNoOutput) {
  const std::string out = dir.file("out.elf");
  struct row {
    std::vector<std::string> args;
    const char *message;
  };
  // The rows stop the driver at different depths. Option errors, the empty input list and -r with
  // -shared end it before the output is opened, so a.o need not exist. The last two fail while
  // inputs are added, when the output is already open, and so check that an output under way is
  // dropped rather than put in place. For those two only the program prefix is compared.
  const row rows[] = {
      {{"--bogus", "-o", out}, "qel-ld: unknown option: --bogus"},
      {{"-T", "x.ld", "-o", out}, "qel-ld: linker scripts are not read"},
      {{"-o", out}, "qel-ld: no input files"},
      {{"-o", out, "-r", "-shared", "a.o"}, "qel-ld: -r cannot be used with -shared"},
      {{"-o", out, "-lnothere"}, "qel-ld: "},
      {{"-o", out, dir.file("missing.o")}, "qel-ld: "},
  };
  for (const row &r : rows) {
    testlib::process_result p = testlib::run_process(QEL_LD, r.args);
    EXPECT_EQ(p.status, 1) << r.message;
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test: nothing may be printed before the expected message.
    EXPECT_EQ(p.err.rfind(r.message, 0), 0u) << p.err;
    EXPECT_FALSE(exists(out)) << r.message;
  }
}

// An LLVM tool found on the PATH.
testlib::process_result run_tool(const std::string &tool, std::vector<std::string> args) {
  // env does the PATH lookup, so the tool name becomes its first argument. A tool that is not
  // installed shows up as a nonzero status from env, which the callers' status checks turn into a
  // failure.
  args.insert(args.begin(), tool);
  return testlib::run_process("/usr/bin/env", args);
}

// The code, data and GOT sections by name with their sizes, read back by
// llvm-readelf-19 (addresses differ between the two linkers' layouts, and
// the reference linker adds sections of its own, such as .relro_padding).
std::map<std::string, std::string> section_sizes(const std::string &file) {
  testlib::process_result r = run_tool("llvm-readelf-19", {"-S", "-W", file});
  std::map<std::string, std::string> sizes;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    // The index is padded inside its brackets, as in `[ 1]` against `[10]`, so splitting the whole
    // line at blanks would give a varying number of fields. Cutting after the bracket makes the
    // section name the first field. The heading row passes this test as well and is dropped by the
    // name filter below.
    const size_t open = line.find("] ");
    if (open == std::string::npos) continue;
    std::istringstream fields(line.substr(open + 2));
    std::string name, type, address, offset, size, entsize, flags;
    fields >> name >> type >> address >> offset >> size >> entsize >> flags;
    if (name == ".text" || name == ".data" || name == ".bss" || name.rfind(".got", 0) == 0)
      sizes[name] = size;
  }
  return sizes;
}

// A static link has no dynamic sections and no PLT: position-independent
// code gets one .got word per symbol and no reserved words, and code that
// uses no GOT gets none; the sections then lie where the reference
// linker's do.
TEST_F(QelLdRun, StaticGotHoldsOnlyTheSymbolsWords) {
  const std::string source = dir.file("prog.c");
  // The stream is a temporary: it is destroyed at the end of this statement, which flushes and
  // closes the file before the compiler reads it. The other tests write their sources the same
  // way.
  std::ofstream(source) << "int counter = 3;\nchar buf[64];\n"
                           "int bump(void) { return ++counter + buf[1]; }\n"
                           "void _start(void) { bump(); for (;;) ; }\n";
  for (const char *model : {"-fPIC", "-fno-pic"}) {
    SCOPED_TRACE(model);
    const std::string object = dir.file(std::string("prog") + model + ".o");
    ASSERT_EQ(run_tool("clang-19", {"--target=aarch64-linux-gnu", "-O2", model,
                                                "-c", source, "-o", object})
                  .status,
              0);
    const std::string ours = object + ".qel", theirs = object + ".lld";
    testlib::process_result q =
        testlib::run_process(QEL_LD, {"-static", "-e", "_start", object, "-o", ours});
    ASSERT_EQ(q.status, 0) << q.err;
    ASSERT_EQ(run_tool("ld.lld-19", {"-static", "-e", "_start", object, "-o",
                                                 theirs})
                  .status,
              0);
    const auto mine = section_sizes(ours), reference = section_sizes(theirs);
    // Comparing whole maps also catches a section that just one of the two outputs has.
    EXPECT_EQ(mine, reference);
    EXPECT_EQ(mine.count(".got.plt"), 0u);
    // The third character tells the models apart: `P` in -fPIC, `n` in -fno-pic. Sizes are printed
    // in hexadecimal, so 000010 is 16 bytes, two 8-byte words: one for counter and one for buf.
    // Without PIC there must be no .got at all, which reads as the empty string here.
    EXPECT_EQ(mine.count(".got") ? mine.at(".got") : "", model[2] == 'P' ? "000010" : "");
  }
}

// The symbol line of NAME in llvm-readelf-19 -s: value, size, type,
// binding, visibility and section (the index differs between linkers).
std::string symbol_line(const std::string &file, const std::string &name) {
  testlib::process_result r = run_tool("llvm-readelf-19", {"-s", "-W", file});
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string number, value, size, type, bind, vis, ndx, symbol;
    fields >> number >> value >> size >> type >> bind >> vis >> ndx >> symbol;
    // The name must match in full, and the first match is returned. The value comes first in the
    // result, which callers rely on when they cut the address out of it.
    if (symbol == name) return value + " " + size + " " + type + " " + bind + " " + vis + " " + ndx;
  }
  return "";
}

// Two objects with the same inline function: the debug information of
// the copy the link discards describes the copy it keeps (as
// llvm-dwarfdump-19 reads it), not address 0.
TEST_F(QelLdRun, DebugInformationOfADiscardedCopyNamesTheKeptOne) {
  // Naming use_a as the entry spares the sources a _start.
  std::vector<std::string> args = {"-static", "-e", "use_a"};
  for (const char *name : {"a", "b"}) {
    const std::string source = dir.file(std::string(name) + ".cc");
    // noinline keeps a real call, so both objects carry a copy of shared for the link to choose
    // from; the use_ functions have C linkage and different names, so they do not clash.
    std::ofstream(source) << "__attribute__((noinline)) inline int shared(int x) "
                             "{ return x * 3; }\n"
                          << "extern \"C\" int use_" << name
                          << "(int y) { return shared(y) + 1; }\n";
    args.push_back(source + ".o");
    ASSERT_EQ(run_tool("clang-19", {"--target=aarch64-linux-gnu", "-O1", "-g",
                                    "-ffunction-sections", "-c", source, "-o", args.back()})
                  .status,
              0);
  }
  const std::string out = dir.file("twin.elf");
  args.insert(args.end(), {"-o", out});
  testlib::process_result q = testlib::run_process(QEL_LD, args);
  ASSERT_EQ(q.status, 0) << q.err;
  // The symbol table prints 16 hexadecimal digits without a prefix, the debug dump prints them
  // after 0x; adding it here makes the two texts comparable.
  const std::string kept = "0x" + symbol_line(out, "_Z6sharedi").substr(0, 16);
  testlib::process_result d = run_tool("llvm-dwarfdump-19", {"--name=_Z6sharedi", out});
  std::vector<std::string> low_pcs;
  std::istringstream lines(d.out);
  for (std::string line; std::getline(lines, line);)
    if (size_t at = line.find("DW_AT_low_pc\t("); at != std::string::npos)
      low_pcs.push_back(line.substr(at + 14, 18));
  // One entry is expected from each object's debug information, both with the address of the
  // single kept copy.
  EXPECT_EQ(low_pcs, (std::vector<std::string>{kept, kept})) << d.out;
}

// The alignment of .bss in llvm-readelf-19 -S.
std::string bss_alignment(const std::string &file) {
  testlib::process_result r = run_tool("llvm-readelf-19", {"-S", "-W", file});
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);)
    if (line.find(" .bss ") != std::string::npos) return line.substr(line.rfind(' ') + 1);
  return "";
}

// A common symbol keeps the alignment its definitions ask for (the
// largest of them), however large it is: in -r output, where it stays
// common, and in the .bss of a program, as ld.lld-19 has it.
TEST_F(QelLdRun, CommonSymbolsKeepTheAlignmentTheyAskFor) {
  struct row {
    const char *name;
    std::vector<std::string> commons;  // one object each: ".comm c, SIZE, ALIGN"
  };
  // No expected numbers are listed, since the reference linker supplies them. In the fourth row
  // size and alignment come from different objects: 32 bytes from the first, alignment 8 from the
  // second.
  const row rows[] = {
      {"one, smaller than its size", {"16, 4"}},
      {"two, the larger size second", {"16, 4", "32, 4"}},
      {"two, the larger size first", {"32, 4", "16, 4"}},
      {"the larger alignment from the smaller", {"32, 2", "16, 8"}},
      {"alignment above the size", {"4, 32"}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> objects;
    for (size_t i = 0; i < r.commons.size(); i++) {
      const std::string source = dir.file("c" + std::to_string(i) + ".s");
      // Only the first object defines _start; a second definition would make the link fail. Later
      // rows overwrite the same files.
      std::ofstream(source) << (i == 0 ? ".text\n.globl _start\n_start: ret\n" : "")
                            << ".comm c, " << r.commons[i] << "\n";
      objects.push_back(source + ".o");
      ASSERT_EQ(run_tool("clang-19", {"--target=aarch64-linux-gnu", "-c", source, "-o",
                                      objects.back()})
                    .status,
                0);
    }
    for (bool relocatable : {true, false}) {
      std::vector<std::string> args = objects;
      if (relocatable) args.insert(args.begin(), "-r");
      const std::string ours = dir.file("ours"), theirs = dir.file("theirs");
      args.insert(args.end(), {"-o", ours});
      testlib::process_result q = testlib::run_process(QEL_LD, args);
      ASSERT_EQ(q.status, 0) << q.err;
      // The output name was put last so that it alone can be swapped, leaving both linkers with
      // the same arguments otherwise.
      args.back() = theirs;
      ASSERT_EQ(run_tool("ld.lld-19", args).status, 0);
      // In a relocatable ELF file the value of a common symbol is its alignment, so the symbol
      // lines can be compared directly. In a program the value is an address, which depends on the
      // layout, so the alignment of .bss, where c ends up, is compared instead.
      if (relocatable)
        EXPECT_EQ(symbol_line(ours, "c"), symbol_line(theirs, "c"));
      else
        EXPECT_EQ(bss_alignment(ours), bss_alignment(theirs));
    }
  }
}

// --defsym values as ld.lld-19 takes them: sums and differences of numbers
// and symbols.  The value of each defined symbol less that of the symbol
// it is measured from, and whether it is absolute, agree with
// ld.lld-19's on the same command line.
TEST_F(QelLdRun, DefsymSumsAndDifferencesAsTheReferenceLinker) {
  struct row {
    const char *definition;
    const char *from;  // the symbol the value is measured from; "" absolute
  };
  // d1 and d2 are 8 bytes apart, so span is an absolute 8. In mixed, d1 is the first symbol added
  // and supplies the section, the two uses of d2 cancel, and 0x10 from d1 is left. The first two
  // rows hold numbers alone and are defined before the inputs are read; the others wait until the
  // symbols they name are placed.
  const row rows[] = {
      {"abs_sym=0x1000+0x234", ""},
      {"lead=-0x10+0x20", ""},
      {"rel=d1+8", "d1"},
      {"back=d2-4", "d2"},
      {"span=d2-d1", ""},
      {"spaced= d1 + 0x10 ", "d1"},
      {"mixed=0x10+d1-d2+d2", "d1"},
      {"alias=_start", "_start"},
  };
  const std::string source = dir.file("ds.s"), object = dir.file("ds.o");
  std::ofstream(source) << ".text\n.globl _start\n_start: ret\n"
                           ".data\n.globl d1\nd1: .quad 0\n.globl d2\nd2: .quad 0\n";
  ASSERT_EQ(run_tool("clang-19", {"--target=aarch64-linux-gnu", "-c", source, "-o", object})
                .status,
            0);
  std::vector<std::string> args = {object};
  // All definitions go on one command line, so a single link by each linker covers the table.
  for (const row &r : rows) args.insert(args.end(), {"--defsym", r.definition});
  const std::string ours = dir.file("ours"), theirs = dir.file("theirs");
  args.insert(args.end(), {"-o", ours});
  testlib::process_result q = testlib::run_process(QEL_LD, args);
  ASSERT_EQ(q.status, 0) << q.err;
  args.back() = theirs;
  ASSERT_EQ(run_tool("ld.lld-19", args).status, 0);
  // Value less the measure, and the section column as ABS or not.
  auto fact = [](const std::string &file, const row &r) {
    // The symbol to look up is the part of the definition before the `=`.
    std::istringstream line(symbol_line(file, std::string(r.definition).substr(
                                                  0, std::string(r.definition).find('='))));
    std::string value, size, type, bind, vis, ndx;
    line >> value >> size >> type >> bind >> vis >> ndx;
    uint64_t measure = 0;
    if (*r.from) {
      std::istringstream base(symbol_line(file, r.from));
      std::string from;
      base >> from;
      measure = std::stoull(from, nullptr, 16);
    }
    if (value.empty()) return std::string("missing");
    // The subtraction is unsigned and may wrap: back lies 4 below d2 and gives 2^64 - 4. Both
    // files go through the same arithmetic, so the texts still agree.
    return std::to_string(std::stoull(value, nullptr, 16) - measure) +
           (ndx == "ABS" ? " ABS" : " in a section");
  };
  for (const row &r : rows) EXPECT_EQ(fact(ours, r), fact(theirs, r)) << r.definition;
}

}  // namespace
