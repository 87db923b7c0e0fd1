// qel-ld against ld.lld-19 on what the link keeps and merges: the defined
// symbols left by --gc-sections (roots: the entry, -u names, init/fini
// arrays, retained sections and __start_/__stop_ users under both
// -z start-stop-gc settings), the --print-gc-sections list, the GNU
// property note of branch-protected inputs and the -z force-bti reports
// (at most 20, then a total),
// and a complex-relocation symbol evaluated by the final link.
//
// Normaliser rules for --print-gc-sections: each linker's lines become
// "file:section" pairs, files by their base names; ld.lld-19 also names empty input sections, which
// qel-ld does not report, so pairs of sections of size 0 are dropped.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

// Each test writes small sources into a scratch directory, turns them into objects, and links the
// same objects with qel-ld and mostly with ld.lld-19 too. The outputs are then read back through
// LLVM tools and reduced to plain strings or sets, so that differences of layout and address do
// not count. The object paths that compile() returns go straight into the argument lists, and the
// two link helpers add -o themselves. A test checks the exit statuses before it reads an output,
// because rows reuse the same output names and a failed link could leave an older file there.
struct gc_link : testing::Test {
  testlib::scratch_dir dir{"qel-ld-gc-"};

  std::string compile(const std::string &name, const std::string &source,
                      const std::string &flags = "") {
    // The length test comes first because substr would throw for a name shorter than three
    // characters. "a.c" has exactly three and is taken as C without its suffix being looked at.
    const bool cxx = name.size() > 3 && name.substr(name.size() - 3) == ".cc";
    linktest::write_file(dir.file(name), source);
    // The suffix is added, not swapped: plain.c becomes plain.c.o, the name the force-bti test
    // looks for in ld.lld's message.
    const std::string object = dir.file(name + ".o");
    bool ok = false;
    // One section per function and per variable lets the collector drop each of them alone.
    // Without RTTI the vtables need no type information from a C++ runtime, which these links do
    // not supply.
    const std::string log = linktest::shell(
        std::string(cxx ? "clang++-19 -fno-exceptions -fno-rtti" : "clang-19") +
            " --target=aarch64-none-elf -O1 -ffunction-sections -fdata-sections " +
            flags + " -c '" + dir.file(name) + "' -o '" + object + "' 2>&1",
        &ok);
    // An ASSERT cannot be used in a function that returns a value. A failed compile is recorded
    // here, and the path is returned all the same.
    EXPECT_TRUE(ok) << log;
    return object;
  }

  // Links with both linkers; false when either fails.
  testlib::process_result qel_ld(std::vector<std::string> args, const std::string &out) {
    // The list is a copy, so a caller can hand the same arguments to the other linker without this
    // -o in them.
    args.insert(args.end(), {"-o", out});
    return testlib::run_process(QEL_LD, args);
  }
  testlib::process_result lld(std::vector<std::string> args, const std::string &out) {
    args.insert(args.end(), {"-o", out});
    std::string command = "ld.lld-19";
    // The quotes keep the shell from splitting or expanding an argument; an argument must not hold
    // a single quote itself.
    for (const std::string &a : args) command += " '" + a + "'";
    testlib::process_result r;
    bool ok = false;
    // Both output streams land in err, so the --print-gc-sections list is found there whichever
    // stream carries it. Any failure becomes status 1, so callers can only tell zero from nonzero.
    r.err = linktest::shell(command + " 2>&1", &ok);
    r.status = ok ? 0 : 1;
    return r;
  }

  // "NAME TYPE" of each defined symbol, mapping symbols aside.
  std::set<std::string> defined(const std::string &path) {
    // A line such as "0000000000210120 T _start" becomes "_start T". The address is dropped since
    // the two linkers may place things differently, while the type letter stays, so a symbol that
    // changes its section kind or binding still shows up as a difference.
    std::set<std::string> names;
    std::istringstream in(linktest::shell("llvm-nm-19 --defined-only '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string address, type, name;
      words >> address >> type >> name;
      if (name.empty() || name[0] == '$') continue;
      names.insert(name + " " + type);
    }
    return names;
  }

  // Gives the text after the first "Properties:" without its leading blanks, or an empty string
  // when the file has no such note. Two outputs that both lack the note therefore compare equal.
  std::string properties(const std::string &path) {
    std::istringstream in(linktest::shell("llvm-readelf-19 -n '" + path + "'"));
    for (std::string line; std::getline(in, line);)
      if (size_t at = line.find("Properties:"); at != std::string::npos) {
        // 11 is the length of "Properties:".
        std::string text = line.substr(at + 11);
        return text.erase(0, text.find_first_not_of(' '));
      }
    return "";
  }

  // Size of section `name` of the object `path` (-1 when absent).
  long section_size(const std::string &path, const std::string &name) {
    std::istringstream in(linktest::shell("llvm-readelf-19 -S -W '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
      // The name is read after the bracket because a padded index such as "[ 1]" would otherwise
      // count as two words. Lines without a bracket pair are skipped, and the column heading
      // passes through harmlessly, its name being "Name".
      const size_t close = line.find(']');
      if (close == std::string::npos || line.find('[') > close) continue;
      std::istringstream words(line.substr(close + 1));
      std::string n, type, address, offset, size;
      words >> n >> type >> address >> offset >> size;
      // The size column is hexadecimal without a prefix.
      if (n == name) return std::stol(size, nullptr, 16);
    }
    return -1;
  }
};

// The volatile result keeps the two calls from being optimised away, so _start reaches used_fn and
// count in lib.c. Nothing calls other_unused.
const char *const ENTRY_C =
    "int used_fn(int);\n"
    "int count(void);\n"
    "int other_unused(void) { return 9; }\n"
    "void _start(void) { volatile int r = used_fn(2) + count(); (void)r;\n"
    "  for (;;) {} }\n";

// Each definition stands for one way to live or die. ctor and dtor have no caller and are reached
// through the init and fini arrays, set_a is retained by its attribute, and set_b and set_c can be
// held only by a user of their section's bounds. The set names are valid C identifiers, which the
// linker needs to define __start_ and __stop_ symbols for them.
const char *const LIB_C =
    "int used_data = 5;\n"
    "int unused_data = 7;\n"
    "const char unused_str[] = \"bye\";\n"
    "static int helper(int x) { return x * 3; }\n"
    "int used_fn(int x) { return helper(x) + used_data; }\n"
    "int unused_fn(int x) { return x + unused_data; }\n"
    "int kept_by_u(void) { return 42; }\n"
    "int by_ctor;\n"
    "int ctor_callee(void) { return 1; }\n"
    "__attribute__((constructor)) static void ctor(void) { by_ctor = ctor_callee(); }\n"
    "__attribute__((destructor)) static void dtor(void) { by_ctor = 0; }\n"
    "__attribute__((used, retain, section(\"kept_set\"))) int set_a = 1;\n"
    "__attribute__((section(\"plain_set\"))) int set_b = 2;\n"
    "__attribute__((section(\"plain_set\"))) int set_c = 3;\n"
    "__attribute__((section(\"lonely_set\"))) int set_d = 4;\n"
    "extern int __start_kept_set[], __stop_kept_set[];\n"
    "int count(void) { return __stop_kept_set - __start_kept_set; }\n";

// Neither entry.c nor lib.c calls these functions, so their references to the plain_set bounds
// count only when a -u name makes sum_entry live.
const char *const USERS_C =
    "extern int __start_plain_set[], __stop_plain_set[];\n"
    "int sum_plain(void) { int s = 0;\n"
    "  for (int *p = __start_plain_set; p < __stop_plain_set; p++) s += *p;\n"
    "  return s; }\n"
    "int sum_entry(void) { return sum_plain(); }\n";

// Only dead_code uses unused_kind and never. The entry is extern "C" so that its symbol is the
// unmangled _start that the linkers look for.
const char *const CXX_CC =
    "struct shape { virtual int area() const = 0; virtual int sides() const { return 0; } };\n"
    "struct square : shape { int s; square(int v) : s(v) {}\n"
    "  int area() const override { return s * s; } int sides() const override { return 4; } };\n"
    "struct unused_kind : shape { int area() const override { return 1; } };\n"
    "inline int twice(int x) { return 2 * x; }\n"
    "inline int never(int x) { return 3 * x; }\n"
    "int use_shape(const shape &s) { return twice(s.area()); }\n"
    "extern \"C\" void _start() { square q(3); volatile int r = use_shape(q); (void)r;\n"
    "  for (;;) {} }\n"
    "int dead_code() { unused_kind u; return never(u.area()); }\n";

TEST_F(gc_link, KeptSymbolsAreThoseTheReferenceLinkerKeeps) {
  const std::string entry = compile("entry.c", ENTRY_C);
  const std::string lib = compile("lib.c", LIB_C);
  const std::string users = compile("users.c", USERS_C);
  const std::string cxx = compile("shapes.cc", CXX_CC);
  // The expected symbols are not listed: ld.lld's output for the same row supplies them. The last
  // row links without collection, as a control for the symbol comparison itself.
  struct row {
    const char *what;
    std::vector<std::string> args;
  } rows[] = {
      {"entry and init/fini arrays", {"--gc-sections", entry, lib}},
      {"-u names", {"--gc-sections", "-u", "kept_by_u", "-u", "unused_fn", entry, lib}},
      {"another entry", {"--gc-sections", "-e", "used_fn", entry, lib}},
      {"bounds of dead users", {"--gc-sections", entry, lib, users}},
      {"bounds keep their sections",
       {"--gc-sections", "-z", "nostart-stop-gc", "-u", "sum_entry", entry, lib, users}},
      {"a --defsym operand", {"--gc-sections", "--defsym=alias=unused_fn", entry, lib}},
      {"virtual calls and inline functions", {"--gc-sections", cxx}},
      {"without collection", {entry, lib, users}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    const std::string ours = dir.file("ours"), theirs = dir.file("theirs");
    testlib::process_result q = qel_ld(r.args, ours);
    testlib::process_result l = lld(r.args, theirs);
    ASSERT_EQ(l.status, 0) << l.err;
    ASSERT_EQ(q.status, 0) << q.err;
    // A successful link must also be silent, so a stray warning fails the row.
    EXPECT_EQ(q.err, "");
    EXPECT_EQ(defined(ours), defined(theirs));
    // Dumping everything makes llvm-readelf walk all the tables of the output; its complaints go
    // to stderr, hence the redirection before grep.
    EXPECT_EQ(linktest::shell("llvm-readelf-19 -a '" + ours + "' 2>&1 | grep -i warning"), "");
  }
}

// Members of one COMDAT group live and die together: only .text.g is
// reached, yet .data.g stays in the link and in the group of a
// relocatable output.
TEST_F(gc_link, GroupPartnersOfAKeptSectionStay) {
  const std::string group = dir.file("group.o"), start = dir.file("start.o");
  // No code refers to g_data, so membership of group g is all that can keep it. .text.alone is
  // outside the group and unreferenced.
  linktest::write_file(dir.file("group.s"),
                       "  .section .text.g,\"axG\",@progbits,g,comdat\n"
                       "  .globl g\n  .type g,%function\ng:\n  mov w0, #1\n  ret\n"
                       "  .section .data.g,\"awG\",@progbits,g,comdat\n"
                       "  .globl g_data\n  .type g_data,%object\ng_data:\n  .word 7\n"
                       "  .section .text.alone,\"ax\",@progbits\n"
                       "  .globl alone\nalone:\n  ret\n");
  linktest::write_file(dir.file("start.s"),
                       "  .text\n  .globl _start\n_start:\n  bl g\n  b .\n");
  std::string log;
  ASSERT_TRUE(linktest::assemble(dir.file("group.s"), group, &log)) << log;
  ASSERT_TRUE(linktest::assemble(dir.file("start.s"), start, &log)) << log;

  const std::string ours = dir.file("ours"), theirs = dir.file("theirs");
  testlib::process_result q = qel_ld({"--gc-sections", start, group}, ours);
  testlib::process_result l = lld({"--gc-sections", start, group}, theirs);
  ASSERT_EQ(l.status, 0) << l.err;
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(defined(ours), defined(theirs));
  // These fixed checks back up the comparison above, which would also hold if both linkers were
  // wrong alike. The absence of alone shows that collection really ran, without which the survival
  // of g_data would prove nothing.
  EXPECT_EQ(defined(ours).count("g_data D"), 1u);
  EXPECT_EQ(defined(ours).count("alone T"), 0u);

  // "group-name: member member ..." of each group of an object.
  auto groups = [](const std::string &path) {
    // A group heading opens a new entry, and the member rows after it are appended to the latest
    // one; rows before any heading are ignored.
    std::vector<std::string> out;
    std::istringstream in(linktest::shell("llvm-readelf-19 --section-groups '" + path + "'"));
    for (std::string line; std::getline(in, line);) {
      if (line.find("COMDAT group section") != std::string::npos) {
        // The name lies between "' [" and "] contains". In "' [g] contains" these are found at 0
        // and 4, so the length is 4 - 0 - 3 = 1. A heading of another shape is kept whole, to be
        // seen in the failure message.
        const size_t open = line.find("' ["), close = line.find("] contains");
        out.push_back(open == std::string::npos || close == std::string::npos
                          ? line
                          : line.substr(open + 3, close - open - 3) + ":");
      } else if (!out.empty() && line.find("[") != std::string::npos &&
                 line.find("Index") == std::string::npos) {
        std::istringstream words(line.substr(line.find(']') + 1));
        std::string name;
        words >> name;
        out.back() += " " + name;
      }
    }
    return out;
  };
  // The root is named explicitly here, and the relocatable output still has its group sections, so
  // membership can be read back from it.
  const std::vector<std::string> args = {"-r", "--gc-sections", "-e", "_start", start, group};
  q = qel_ld(args, ours);
  l = lld(args, theirs);
  ASSERT_EQ(l.status, 0) << l.err;
  ASSERT_EQ(q.status, 0) << q.err;
  EXPECT_EQ(groups(ours), groups(theirs));
  EXPECT_EQ(groups(ours), std::vector<std::string>{"g: .text.g .data.g"});
}

TEST_F(gc_link, UnreachedBoundsAreUndefinedAsInTheReferenceLinker) {
  // Under -z start-stop-gc a bound alone keeps no section, so a live
  // user of it is left with an undefined symbol.
  const std::string users = compile("users.c", USERS_C);
  // v is the only member of plain_set and nothing names it directly, while sum_plain is live
  // through _start.
  const std::string start = compile(
      "start.c", "int sum_plain(void); void _start(void) { sum_plain(); }\n"
                 "__attribute__((section(\"plain_set\"))) int v = 1;\n");
  const std::string out = dir.file("out");
  testlib::process_result l = lld({"--gc-sections", start, users}, out);
  EXPECT_NE(l.status, 0);
  testlib::process_result q = qel_ld({"--gc-sections", start, users}, out);
  // qel-ld must fail with exactly 1 and name the symbol; of ld.lld only the failure is asked, as
  // its wording differs.
  EXPECT_EQ(q.status, 1);
  EXPECT_NE(q.err.find("undefined reference to `__start_plain_set'"), std::string::npos) << q.err;
  // The inputs are unchanged, so the -z option alone turns the failure into a link: the live bound
  // now keeps plain_set, and its symbols get defined.
  testlib::process_result kept =
      qel_ld({"--gc-sections", "-z", "nostart-stop-gc", start, users}, out);
  EXPECT_EQ(kept.status, 0) << kept.err;
}

TEST_F(gc_link, PrintGcSectionsListsWhatWent) {
  const std::string entry = compile("entry.c", ENTRY_C);
  const std::string lib = compile("lib.c", LIB_C);
  const std::vector<std::string> args = {"--gc-sections", "--print-gc-sections",
                                         "-u", "kept_by_u", entry, lib};
  testlib::process_result q = qel_ld(args, dir.file("ours"));
  testlib::process_result l = lld(args, dir.file("theirs"));
  ASSERT_EQ(q.status, 0) << q.err;
  ASSERT_EQ(l.status, 0) << l.err;

  std::set<std::string> ours, theirs;
  std::istringstream qin(q.err);
  const std::string q_head = "qel-ld: removing unused section '";
  for (std::string line; std::getline(qin, line);) {
    // rfind from position 0 is a starts-with test. Every line qel-ld prints must be a removal
    // report, so any other message fails the test.
    ASSERT_EQ(line.rfind(q_head, 0), 0u) << line;
    const size_t name_end = line.find("' in file '", q_head.size());
    ASSERT_NE(name_end, std::string::npos) << line;
    const std::string section = line.substr(q_head.size(), name_end - q_head.size());
    // 11 is the length of "' in file '". A report on .text.unused_fn in /tmp/x/lib.c.o ends up as
    // "lib.c.o:.text.unused_fn".
    std::string file = line.substr(name_end + 11);
    file.pop_back();  // the closing quote
    ours.insert(file.substr(file.rfind('/') + 1) + ":" + section);
  }
  std::istringstream lin(l.err);
  const std::string l_head = "removing unused section ";
  for (std::string line; std::getline(lin, line);) {
    // Other output of ld.lld is skipped, since its two streams are mixed here.
    if (line.rfind(l_head, 0) != 0) continue;
    const std::string rest = line.substr(l_head.size());
    const size_t open = rest.find(":(");
    const std::string path = rest.substr(0, open);
    // The 3 covers ":(" and the closing parenthesis. "lib.c.o:(.text.f)" has 17 characters with
    // the mark at 7, leaving 17 - 7 - 3 = 7 for ".text.f".
    const std::string section = rest.substr(open + 2, rest.size() - open - 3);
    // The size is read from the input object, so this needs the full path, before it is cut to the
    // base name. A section not found gives -1 and stays in the set, where a mismatch will show it.
    if (section_size(path, section) == 0) continue;
    theirs.insert(path.substr(path.rfind('/') + 1) + ":" + section);
  }
  // Two empty lists would compare equal, so an option that printed nothing must be caught here.
  EXPECT_FALSE(ours.empty());
  EXPECT_EQ(ours, theirs);
}

TEST_F(gc_link, PropertyNoteAndForcedBti) {
  const std::string f = "int f(int x) { return x + 1; }\n";
  const std::string start = "int f(int); void _start(void) { f(1); for (;;) {} }\n";
  // "standard" marks an object for both BTI and pointer authentication, "bti" for BTI alone, and
  // plain.c carries no mark. The rows pair each kind with the fully marked b.
  const std::string a = compile("a.c", f, "-mbranch-protection=standard");
  const std::string b = compile("b.c", start, "-mbranch-protection=standard");
  const std::string bti = compile("bti.c", f, "-mbranch-protection=bti");
  const std::string plain = compile("plain.c", f);
  struct row {
    std::vector<std::string> args;
    bool report;
  } rows[] = {
      {{a, b}, false},
      {{bti, b}, false},
      {{plain, b}, false},
      {{"-z", "force-bti", a, b}, false},
      {{"-z", "force-bti", plain, b}, true},
  };
  for (const row &r : rows) {
    // The last argument but one is the object that varies; b comes last in each row.
    SCOPED_TRACE(r.args[r.args.size() - 2]);
    const std::string ours = dir.file("ours"), theirs = dir.file("theirs");
    testlib::process_result q = qel_ld(r.args, ours);
    testlib::process_result l = lld(r.args, theirs);
    // A missing property note is only a warning under -z force-bti, so even the reporting row must
    // link.
    ASSERT_EQ(q.status, 0) << q.err;
    ASSERT_EQ(l.status, 0) << l.err;
    EXPECT_EQ(properties(ours), properties(theirs));
    if (r.report) {
      EXPECT_EQ(q.err,
                "qel-ld: " + plain + ": warning: BTI is required by -z force-bti, but "
                "this input object file lacks the necessary property note.\n");
      EXPECT_NE(l.err.find("plain.c.o: -z force-bti"), std::string::npos) << l.err;
    } else {
      EXPECT_EQ(q.err, "");
    }
  }
}

TEST_F(gc_link, ManyInputsWithoutBtiGiveTwentyReportsAndATotal) {
  // This object has the BTI mark, so it adds nothing to the totals: 25 unmarked inputs give a
  // total of 25, not 26.
  const std::string start = compile(
      "start.c", "void _start(void) { for (;;) {} }\n", "-mbranch-protection=standard");
  std::vector<std::string> inputs;
  for (int i = 0; i < 25; i++) {
    const std::string name = "f" + std::to_string(i);
    // Assembly source gets no property note unless it writes one, which makes each of these inputs
    // incompatible.
    linktest::write_file(dir.file(name + ".s"),
                         "  .text\n  .globl " + name + "\n" + name + ":\n  ret\n");
    std::string log;
    ASSERT_TRUE(linktest::assemble(dir.file(name + ".s"), dir.file(name + ".o"), &log)) << log;
    inputs.push_back(dir.file(name + ".o"));
  }
  auto lines = [](const std::string &text, const std::string &part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
  };
  // 25 goes over the limit and 20 just reaches it. Both give twenty warnings, but the total line
  // may appear only for 25, and it counts all the incompatible inputs, not just the five left
  // unreported.
  for (size_t count : {25u, 20u}) {
    SCOPED_TRACE(count);
    std::vector<std::string> args = {"-z", "force-bti", start};
    args.insert(args.end(), inputs.begin(), inputs.begin() + long(count));
    testlib::process_result q = qel_ld(args, dir.file("out"));
    ASSERT_EQ(q.status, 0) << q.err;
    EXPECT_EQ(lines(q.err, "warning: BTI is required by -z force-bti"), 20u);
    EXPECT_EQ(q.err.find("qel-ld: warning: found a total of 25 inputs incompatible with "
                         "BTI requirements.\n") != std::string::npos,
              count == 25)
        << q.err;
  }
}

// No LLVM tool writes STT_RELC symbols: the object is assembled with
// undefined globals named by expressions, whose type is then set to
// STT_RELC (8) in the symbol table.
TEST_F(gc_link, ComplexRelocationSymbolsAreEvaluatedByTheFinalLink) {
  // The quoted names are prefix expressions: an operator, then operands with their lengths, s4 for
  // a four-letter symbol and S5 for the five-letter section .text, while #10 is a hexadecimal
  // constant. Each instruction takes 4 bytes, so lfoo is at 4 and lbar at 8.
  linktest::write_file(dir.file("c.s"),
                       "  .text\n  .globl _start\n_start:\n  nop\nlfoo:\n  nop\nlbar:\n  ret\n"
                       "  .data\n  .globl out\nout:\n"
                       "  .globl \"-:s4:lbar:s4:lfoo\"\n  .xword \"-:s4:lbar:s4:lfoo\"\n"
                       "  .globl \"+:S5:.text:#10\"\n  .xword \"+:S5:.text:#10\"\n");
  std::string log;
  ASSERT_TRUE(linktest::assemble(dir.file("c.s"), dir.file("c.o"), &log)) << log;
  // The script finds the symbol table (section type 2) and its linked string table, then steps
  // through the 24-byte entries. Only the low half of the info byte is replaced, so the binding
  // survives: a global without a type goes from 0x10 to 0x18.
  linktest::write_file(
      dir.file("relc.py"),
      "import struct,sys\n"
      "p=sys.argv[1]; d=bytearray(open(p,'rb').read())\n"
      "shoff,=struct.unpack_from('<Q',d,0x28); esz,num=struct.unpack_from('<HH',d,0x3a)\n"
      "secs=[struct.unpack_from('<IIQQQQIIQQ',d,shoff+i*esz) for i in range(num)]\n"
      "for s in secs:\n"
      "  if s[1]!=2: continue\n"
      "  strs=secs[s[6]][4]\n"
      "  for off in range(s[4],s[4]+s[5],24):\n"
      "    n,=struct.unpack_from('<I',d,off)\n"
      "    if d[strs+n:strs+n+2] in (b'-:',b'+:'): d[off+4]=(d[off+4]&0xf0)|8\n"
      "open(p,'wb').write(d)\n");
  bool ok = false;
  linktest::shell("python3 '" + dir.file("relc.py") + "' '" + dir.file("c.o") + "'", &ok);
  ASSERT_TRUE(ok);
  const std::string out = dir.file("out");
  // The fixed text address makes the second value predictable: 0x400000 + 0x10 = 0x400010.
  testlib::process_result q = qel_ld({dir.file("c.o"), "-Ttext=0x400000"}, out);
  ASSERT_EQ(q.status, 0) << q.err;
  // .data holds lbar - lfoo = 4, then the address of .text + 0x10.
  const std::string dump = linktest::shell("llvm-objdump-19 -s -j .data '" + out + "'");
  // The dump shows bytes in memory order, so the little-endian 64-bit 4 reads 04000000 00000000
  // and 0x400010 reads 10004000 00000000.
  EXPECT_NE(dump.find("04000000 00000000 10004000 00000000"), std::string::npos) << dump;
}

}  // namespace
