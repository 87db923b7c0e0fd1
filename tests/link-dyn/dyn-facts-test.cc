// The dynamic tables of qel-ld's outputs against ld.lld-19's of the same
// command lines, by `llvm-readelf-19 --dyn-syms -V -d -r` facts
// (readelf-facts.cc lists what is compared), and the link errors of
// dynamic links.
#include <sys/stat.h>

#include <algorithm>

#include <fstream>
#include <string>
#include <vector>

#include "tests/link-dyn/dyn-link.h"
#include "tests/link-dyn/readelf-facts.h"

namespace linkdyn {
namespace {


TEST_F(dyn_link, VersionedSharedObjectAndItsUserHaveTheSameTables) {
  // The object is position-independent because it goes into a shared library. The version script
  // is written by a temporary stream, which flushes and closes at the end of its own statement, so
  // the file is complete before either linker reads it.
  const std::string obj = cc("lib", VERSIONED, "-fPIC");
  std::ofstream(dir.file("lib.map")) << VERSION_SCRIPT;
  ASSERT_TRUE(link_both(shared({"-soname", "libver.so", "--version-script", dir.file("lib.map"),
                                "-z", "now", "--hash-style=both", obj}),
                        "libver.so"));
  expect_same_facts("libver.so");
  const std::string main = cc("main", "#include <stdio.h>\nint foo(void); int bar(void);\n"
                                      "extern int data_item;\n"
                                      "int main(void) { printf(\"%d %d %d\\n\", foo(), bar(),"
                                      " data_item); return foo(); }\n");
  // The two linkers get different command lines here, since each program is linked against the
  // libver.so that the same linker produced. That makes the run below a test of one linker's
  // program together with its own library.
  for (linker l : {linker::LLD, linker::QEL})
    ASSERT_EQ(link(l, program({main, out_dir(l) + "/libver.so"}), "main"), 0);
  expect_same_facts("main");
  // main returns foo(), so a status of 2 also shows that the call reached the library and came
  // back, which equal but wrong runs would not show.
  EXPECT_EQ(expect_same_run("main").status, 2);
}

// The tag sets and relocation types of programs in each mode.
TEST_F(dyn_link, ProgramsHaveTheSameTables) {
  // px holds the address of x, which is unknown until a PIE is loaded, so its initialiser needs a
  // relative relocation. Without that pointer the pack-relative-relocs row would have no such
  // relocation from this object to pack.
  const std::string pie = cc("hello", "#include <stdio.h>\n"
                                      "static int x = 3; int *px = &x;\n"
                                      "int main(void) { printf(\"%d\\n\", *px); return 0; }\n");
  const std::string fixed = cc("fixed", "#include <stdio.h>\n"
                                        "int main(void) { puts(\"x\"); return 0; }\n",
                               "-fno-pic");
  // The pie field becomes the second argument of program() and has to match how the object was
  // compiled: the -fno-pic object is paired with false.
  struct row {
    const char *name;
    std::vector<std::string> args;
    bool pie;
  };
  // Each row changes the dynamic section in its own way: immediate binding, packed relocations,
  // one hash table style or the other, no RELRO, or a run path with exported symbols.
  const std::vector<row> rows = {
      {"pie", {pie}, true},
      {"pie-now", {"-z", "now", pie}, true},
      {"pie-relr", {"-z", "pack-relative-relocs", pie}, true},
      {"pie-sysv", {"--hash-style=sysv", pie}, true},
      {"pie-gnu-norelro", {"--hash-style=gnu", "-z", "norelro", pie}, true},
      {"fixed", {fixed}, false},
      {"pie-rpath", {"-rpath", "/opt/lib", "--export-dynamic", pie}, true},
  };
  // The row's name is also the output's file name, so names must stay unique and usable in a path.
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(link_both(program(r.args, r.pie), r.name));
    expect_same_facts(r.name);
  }
}

// An as-needed library that nothing uses gets no DT_NEEDED; one that is
// used does.
TEST_F(dyn_link, AsNeededLibrariesAreNeededOnlyWhenUsed) {
  const std::string lib = cc("lib", "int used(void) { return 1; }\n", "-fPIC");
  const std::string other = cc("other", "int unused(void) { return 1; }\n", "-fPIC");
  const std::string main = cc("main", "int used(void); int main(void) { return used(); }\n");
  // The soname is what DT_NEEDED records. Without one the linker would fall back on the path it
  // was given, which differs between the two output directories, and the tables could not match.
  ASSERT_TRUE(link_both(shared({"-soname", "libused.so", lib}), "libused.so"));
  ASSERT_TRUE(link_both(shared({"-soname", "libother.so", other}), "libother.so"));
  // --as-needed applies to the libraries that come after it, so it stands before both. The closing
  // --no-as-needed ends its reach before anything that program() may place after these arguments.
  for (linker l : {linker::LLD, linker::QEL})
    ASSERT_EQ(link(l, program({"--as-needed", main, out_dir(l) + "/libother.so",
                               out_dir(l) + "/libused.so", "--no-as-needed"}),
                   "main"),
              0);
  // Looking into QEL's own facts pins the result itself; the comparison at the end would also pass
  // if both linkers made the same mistake. The unused library's name may not appear in any fact,
  // not just in a NEEDED tag.
  const std::string ours = facts(linker::QEL, "main");
  EXPECT_NE(ours.find("tag NEEDED libused.so"), std::string::npos) << ours;
  EXPECT_EQ(ours.find("libother.so"), std::string::npos) << ours;
  expect_same_facts("main");
}

// Errors of dynamic links: one message, status 1, no output.
TEST_F(dyn_link, DynamicLinkErrorsLeaveNoOutput) {
  // The call to missing() stays undefined, which a shared object may have by default. It is an
  // error just in the row with --no-undefined, so the other rows fail for their own reasons.
  const std::string lib = cc("lib", "int missing(void); int f(void) { return missing(); }\n",
                             "-fPIC");
  // Three scripts that fail at different points: the first parses but names a symbol the object
  // does not define, the second ends before its closing brace, and the third uses an extern block.
  std::ofstream(dir.file("undefined.map")) << "V1 { global: f; nowhere; local: *; };\n";
  std::ofstream(dir.file("broken.map")) << "V1 { global: f; \n";
  std::ofstream(dir.file("cplusplus.map")) << "V1 { extern \"C++\" { f; }; };\n";
  struct row {
    const char *name;
    std::vector<std::string> args;
    const char *message;
  };
  const std::vector<row> rows = {
      {"no-undefined", {"-shared", "--no-undefined", lib}, "missing"},
      {"undefined-version",
       {"-shared", "--version-script", dir.file("undefined.map"), lib},
       "nowhere"},
      {"broken-script", {"-shared", "--version-script", dir.file("broken.map"), lib}, "'}'"},
      {"extern-block", {"-shared", "--version-script", dir.file("cplusplus.map"), lib}, "extern"},
      {"missing-library", {"-shared", lib, "-L", dir.path(), "-lnothere"}, "-lnothere"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string err;
    // The arguments go to the linker as the rows spell them, -shared included, without the
    // shared() helper. EXPECT rather than ASSERT lets the remaining rows run after a failure.
    EXPECT_EQ(link(linker::QEL, r.args, "out.so", &err), 1);
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    // Exactly one newline means one complete line of output; a second diagnostic raises the count,
    // and a message without its line end lowers it.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    struct stat st;
    // stat() must fail because the file must not exist. The rows share the name out.so, so an
    // output left behind by one row would also fail the rows after it.
    EXPECT_NE(stat((out_dir(linker::QEL) + "/out.so").c_str(), &st), 0);
  }
}

// What a shared input leaves undefined: an error in a program and allowed
// in a shared object, as ld.lld-19 has it, and either way with
// --allow-shlib-undefined or --no-allow-shlib-undefined.  A program or a
// library of the link that defines it settles it.
TEST_F(dyn_link, UndefinedSymbolsOfSharedInputsAsTheReferenceLinker) {
  const std::string lib = cc("su", "int missing_helper(int);\n"
                                   "int libfn(int x) { return missing_helper(x); }\n",
                             "-fPIC");
  const std::string main = cc("sumain", "int libfn(int);\nint main(void) { return libfn(1); }\n");
  // This object supplies the helper that libsu.so lacks. Its main calls libfn(1), which calls back
  // into the program for missing_helper(1), giving 1 + 6 = 7 as the exit status.
  const std::string defines = cc("sudef", "int missing_helper(int x) { return x + 6; }\n"
                                          "int libfn(int);\nint main(void) { return libfn(1); }\n");
  ASSERT_TRUE(link_both(shared({"-soname", "libsu.so", lib}), "libsu.so"));
  struct row {
    const char *name;
    bool program;
    std::vector<std::string> options;
    int status;
  };
  const std::vector<row> rows = {
      {"program", true, {main}, 1},
      {"program, allowed", true, {"--allow-shlib-undefined", main}, 0},
      {"program, refused", true, {"--no-allow-shlib-undefined", main}, 1},
      {"program, last option wins", true,
       {"--no-allow-shlib-undefined", "--allow-shlib-undefined", main}, 0},
      {"program defines it", true, {defines}, 0},
      {"shared object", false, {}, 0},
      {"shared object, refused", false, {"--no-allow-shlib-undefined"}, 1},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    for (linker l : {linker::LLD, linker::QEL}) {
      // The row is copied because the library's path depends on the linker. The library comes
      // after the row's options, so the --allow-shlib-undefined family is already in front of it.
      std::vector<std::string> args = r.options;
      args.push_back(out_dir(l) + "/libsu.so");
      std::string err;
      const int status =
          link(l, r.program ? program(args) : shared(args), r.program ? "su" : "libuser.so", &err);
      EXPECT_EQ(status, r.status) << linker_name(l) << ": " << err;
      // The message names the symbol and the library, and nothing of the
      // C library's own references to its loader shows.
      if (r.status == 1) {
        EXPECT_NE(err.find("missing_helper"), std::string::npos) << err;
        EXPECT_NE(err.find("libsu.so"), std::string::npos) << err;
      }
      EXPECT_EQ(err.find("libc.so"), std::string::npos) << err;
    }
    // The order of the tests matters: the plain shared object row has no options, so r.program
    // must be checked before options[0] is read. The other programs that link still lack
    // missing_helper and could not complete libfn, so just the defining one is run, once both
    // linkers have written su.
    if (r.status == 0 && r.program && r.options[0] == defines) EXPECT_EQ(expect_same_run("su").status, 7);
  }
}

// The normaliser's rules on a listing written by hand.
TEST(readelf_facts, KeepsWhatTheLinkersMustAgreeOn) {
  const std::string listing =
      "Dynamic section at offset 0x640 contains 3 entries:\n"
      "  Tag                Type         Name/Value\n"
      "  0x0000000000000001 (NEEDED)     Shared library: [libc.so.6]\n"
      "  0x0000000000000007 (RELA)       0x408\n"
      "  0x0000000000000000 (NULL)       0x0\n"
      "\n"
      "Relocation section '.rela.dyn' at offset 0x408 contains 2 entries:\n"
      "    Offset             Info             Type               Symbol's Value  Symbol's "
      "Name + Addend\n"
      "00000000000207b0  0000000000000403 R_AARCH64_RELATIVE                10588\n"
      "00000000000207b8  0000000300000401 R_AARCH64_GLOB_DAT     0000000000000000 "
      "__gmon_start__ + 0\n"
      "\n"
      "Symbol table '.dynsym' contains 3 entries:\n"
      "   Num:    Value          Size Type    Bind   Vis       Ndx Name\n"
      "     0: 0000000000000000     0 NOTYPE  LOCAL  DEFAULT   UND \n"
      "     1: 0000000000010000     0 SECTION LOCAL  DEFAULT    12 \n"
      "     2: 0000000000000000     0 FUNC    GLOBAL DEFAULT   UND abort@GLIBC_2.17\n"
      "Version needs section '.gnu.version_r' contains 1 entries:\n"
      " Addr: 0000000000000334  Offset: 0x000334  Link: 8 (.dynstr)\n"
      "  0x0000: Version: 1  File: libc.so.6  Cnt: 1\n"
      "  0x0010:   Name: GLIBC_2.17  Flags: none  Version: 2\n";
  // Addresses, the addend, the NULL tag, the unnamed symbol 0 and the section symbol are gone, and
  // the lines come out sorted: GLOB_DAT precedes RELATIVE although the listing has them the other
  // way round.
  EXPECT_EQ(readelf_facts(listing),
            "rel .rela.dyn R_AARCH64_GLOB_DAT __gmon_start__\n"
            "rel .rela.dyn R_AARCH64_RELATIVE\n"
            "sym abort@GLIBC_2.17 GLOBAL FUNC DEFAULT UND\n"
            "tag NEEDED libc.so.6\n"
            "tag RELA\n"
            "verneed libc.so.6 GLIBC_2.17\n");
  // A 32-bit REL listing: no addend column, relative and module
  // relocations without a symbol; DT_SYMBOLIC goes, DF_SYMBOLIC stays.
  const std::string rel =
      "Dynamic section at offset 0x430 contains 3 entries:\n"
      "  Tag        Type         Name/Value\n"
      "  0x00000010 (SYMBOLIC)   0x0\n"
      "  0x0000001e (FLAGS)      SYMBOLIC\n"
      "  0x00000000 (NULL)       0x0\n"
      "Relocation section '.rel.dyn' at offset 0x2f4 contains 3 entries:\n"
      " Offset     Info    Type                Sym. Value  Symbol's Name\n"
      "000204e8  00000017 R_ARM_RELATIVE                    \n"
      "000204f0  00000011 R_ARM_TLS_DTPMOD32\n"
      "000204ec  00000315 R_ARM_GLOB_DAT         00000000   __gmon_start__\n"
      "Relocation section '.rel.plt' at offset 0x314 contains 1 entries:\n"
      " Offset     Info    Type                Sym. Value  Symbol's Name\n"
      "00030500  00000116 R_ARM_JUMP_SLOT        00000000   abort@GLIBC_2.4\n"
      "Symbol table '.dynsym' contains 2 entries:\n"
      "   Num:    Value  Size Type    Bind   Vis       Ndx Name\n"
      "     0: 00000000     0 NOTYPE  LOCAL  DEFAULT   UND \n"
      "     1: 00010411    12 FUNC    GLOBAL PROTECTED  11 twice@@LIBOWN_1\n";
  // Section index 11 is reduced to DEF, so outputs that number their sections differently still
  // agree, while the PROTECTED visibility and the @@ of a default version are kept.
  EXPECT_EQ(readelf_facts(rel),
            "rel .rel.dyn R_ARM_GLOB_DAT __gmon_start__\n"
            "rel .rel.dyn R_ARM_RELATIVE\n"
            "rel .rel.dyn R_ARM_TLS_DTPMOD32\n"
            "rel .rel.plt R_ARM_JUMP_SLOT abort@GLIBC_2.4\n"
            "sym twice@@LIBOWN_1 GLOBAL FUNC PROTECTED DEF\n"
            "tag FLAGS\n");
}

}  // namespace
}  // namespace linkdyn
