// Dynamic programs that run: each is compiled once, linked by qel-ld and
// by ld.lld-19 from the same command line (with its shared objects, each
// linker's own), and must print the same and end with the same status
// under qemu-aarch64 -L.
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/link-dyn/dyn-link.h"

namespace linkdyn {
namespace {

const char *const HELLO =
    "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
    "static int up(const void *a, const void *b) {\n"
    "  return *(const int *)a - *(const int *)b; }\n"
    "int main(int argc, char **argv) {\n"
    "  int v[] = {5, 3, 9, 1};\n"
    "  qsort(v, 4, sizeof v[0], up);\n"
    "  char *s = malloc(32); strcpy(s, \"2.5\");\n"
    "  printf(\"hello %d %d %d %d %d %g\\n\", argc, v[0], v[1], v[2], v[3],\n"
    "         strtod(s, 0) * 2);\n"
    "  free(s); return 7; }\n";

// A program and a shared object of our own: functions, data the program
// copies, function pointers compared across the two, a weak undefined
// function, a hidden helper and a protected definition.
const char *const LIB =
    "int counter = 40;\n"
    "const char *greeting = \"from the library\";\n"
    "__attribute__((visibility(\"hidden\"))) int helper(int x) { return x + 1; }\n"
    "__attribute__((visibility(\"protected\"))) int guarded(void) { return 5; }\n"
    "int guarded_via_lib(void) { return guarded(); }\n"
    "int twice(int x) { return helper(x) * 2 - 2; }\n"
    "int bump(void) { return ++counter; }\n"
    "int (*lib_twice_address(void))(int) { return twice; }\n"
    "extern int absent(void) __attribute__((weak));\n"
    "int lib_has_absent(void) { return absent != 0; }\n";
const char *const USES_LIB =
    "#include <stdio.h>\n"
    "extern int counter; extern const char *greeting;\n"
    "int twice(int); int bump(void); int (*lib_twice_address(void))(int);\n"
    "int guarded_via_lib(void); int lib_has_absent(void);\n"
    "int guarded(void) { return 9; }\n"
    "extern int absent(void) __attribute__((weak));\n"
    "int main(void) {\n"
    "  bump(); counter += 2;\n"
    "  printf(\"%d %d %s\\n\", twice(21), bump(), greeting);\n"
    "  printf(\"same %d\\n\", lib_twice_address() == twice);\n"
    "  printf(\"protected %d %d\\n\", guarded(), guarded_via_lib());\n"
    "  printf(\"weak %d %d\\n\", absent != 0, lib_has_absent());\n"
    "  return counter & 0x3f; }\n";

TEST_F(dyn_link, PieAndPositionDependentHelloRunAlike) {
  const std::string pie = cc("hello", HELLO, "-fPIE");
  const std::string fixed = cc("hello-fixed", HELLO, "-fno-pic");
  ASSERT_TRUE(link_both(program({pie}), "hello"));
  ASSERT_TRUE(link_both(program({fixed}, false), "hello-fixed"));
  EXPECT_EQ(expect_same_run("hello").status, 7);
  EXPECT_EQ(expect_same_run("hello-fixed").status, 7);
}

// The program and library in each binding mode, PIE and position
// dependent (the latter copies the library's data into its own .bss and
// compares function addresses through the PLT's canonical entry).
TEST_F(dyn_link, ProgramWithOwnSharedObjectRunsAlike) {
  const std::string lib = cc("lib", LIB, "-fPIC");
  const std::string pie = cc("main", USES_LIB, "-fPIE");
  const std::string fixed = cc("main-fixed", USES_LIB, "-fno-pic");
  struct mode {
    const char *name;
    std::vector<std::string> options;
  };
  for (const mode &m : {mode{"lazy", {"-z", "lazy"}}, mode{"now", {"-z", "now"}}}) {
    SCOPED_TRACE(m.name);
    std::vector<std::string> lib_args = m.options;
    lib_args.insert(lib_args.end(), {"-soname", "libown.so", lib});
    ASSERT_TRUE(link_both(shared(lib_args), "libown.so"));
    for (bool is_pie : {true, false}) {
      std::vector<std::string> args = m.options;
      args.insert(args.end(), {is_pie ? pie : fixed, "-L", ".", "-lown"});
      // -lown is found in each linker's own folder.
      for (linker l : {linker::LLD, linker::QEL}) {
        args[args.size() - 2] = out_dir(l);
        std::string err;
        ASSERT_EQ(link(l, program(args, is_pie), "main", &err), 0)
            << linker_name(l) << ": " << err;
      }
      expect_same_run("main");
    }
  }
}

// -Bsymbolic binds the library's own call to its definition although the
// program defines the same name.
TEST_F(dyn_link, SymbolicLibraryKeepsItsOwnDefinitions) {
  const std::string lib = cc("lib", "__attribute__((noinline)) int which(void) { return 1; }\n"
                                    "int ask(void) { return which(); }\n",
                             "-fPIC -fsemantic-interposition");
  const std::string main = cc("main", "#include <stdio.h>\nint ask(void);\n"
                                      "int which(void) { return 2; }\n"
                                      "int main(void) { printf(\"%d\\n\", ask());"
                                      " return ask(); }\n");
  for (bool symbolic : {false, true}) {
    std::vector<std::string> lib_args = {lib};
    if (symbolic) lib_args.insert(lib_args.begin(), "-Bsymbolic");
    ASSERT_TRUE(link_both(shared(lib_args), "libsym.so"));
    for (linker l : {linker::LLD, linker::QEL})
      ASSERT_EQ(link(l, program({main, out_dir(l) + "/libsym.so", "-E"}), "main"), 0);
    EXPECT_EQ(expect_same_run("main").status, symbolic ? 1 : 2);
  }
}

// Relative relocations of a PIE's pointer table, packed or not, and the
// three hash styles of a program and its library: the loader's look-ups
// find every symbol.
TEST_F(dyn_link, PackedRelocationsAndHashStylesRun) {
  const std::string lib = cc("lib", "int one(void) { return 1; }\n"
                                    "int two(void) { return 2; }\n"
                                    "int three(void) { return 3; }\n", "-fPIC");
  const std::string main = cc(
      "main",
      "#include <stdio.h>\nint one(void); int two(void); int three(void);\n"
      "static int a = 1, b = 2, c = 3;\n"
      "int *table[] = {&a, &b, &c, &a, &b, &c};\n"
      "int (*calls[])(void) = {one, two, three};\n"
      "int main(void) { int s = 0; for (int i = 0; i < 6; i++) s += *table[i];\n"
      "  for (int i = 0; i < 3; i++) s += calls[i]();\n"
      "  printf(\"%d\\n\", s); return s; }\n");
  for (const char *style : {"--hash-style=sysv", "--hash-style=gnu", "--hash-style=both"})
    for (bool relr : {false, true}) {
      SCOPED_TRACE(std::string(style) + (relr ? " relr" : ""));
      std::vector<std::string> extra = {style};
      if (relr) extra.insert(extra.end(), {"-z", "pack-relative-relocs"});
      std::vector<std::string> lib_args = extra;
      lib_args.push_back(lib);
      ASSERT_TRUE(link_both(shared(lib_args), "libhash.so"));
      for (linker l : {linker::LLD, linker::QEL}) {
        std::vector<std::string> args = extra;
        args.insert(args.end(), {main, out_dir(l) + "/libhash.so"});
        ASSERT_EQ(link(l, program(args), "main"), 0) << linker_name(l);
      }
      EXPECT_EQ(expect_same_run("main").status, 18);
    }
}

// Thread-local variables in the program and in a shared object, in the
// models clang-19 emits: descriptors in the library, initial-exec and
// local-exec in the program.
TEST_F(dyn_link, ThreadLocalVariablesRunAlike) {
  const std::string lib = cc("lib", "__thread int in_lib = 30;\n"
                                    "static __thread int own = 4;\n"
                                    "int lib_sum(void) { return in_lib + own++; }\n", "-fPIC");
  const std::string main = cc("main", "#include <stdio.h>\n"
                                      "extern __thread int in_lib; int lib_sum(void);\n"
                                      "__thread int in_main = 100;\n"
                                      "int main(void) { in_lib += 1; in_main += lib_sum();\n"
                                      "  printf(\"%d %d\\n\", in_main, lib_sum());\n"
                                      "  return in_main & 0x7f; }\n");
  ASSERT_TRUE(link_both(shared({lib}), "libtls.so"));
  for (linker l : {linker::LLD, linker::QEL})
    ASSERT_EQ(link(l, program({main, out_dir(l) + "/libtls.so"}), "main"), 0);
  expect_same_run("main");
}

// Indirect functions resolved by the loader, in a shared object and in
// the program (PIE and not): global and local (static) ones, called,
// stored in data and compared with the address the code takes.  The
// resolvers look at their argument so that the compiler cannot resolve
// them itself.
TEST_F(dyn_link, IndirectFunctionsRunAlike) {
  const std::string lib_src = ifunc_definitions(11, "in_lib");
  const std::string main_part = ifunc_definitions(22, "in_main");
  const std::string lib =
      cc("lib", lib_src +
                    "int lib_call(void) { int (*volatile f)(void) = in_lib_local;\n"
                    "  return in_lib() + in_lib_keep() + in_lib_local() + in_lib_keep_local()\n"
                    "         + (f == in_lib_keep_local); }\n",
         "-fPIC");
  const std::string body =
      std::string("#include <stdio.h>\nint in_lib(void); int lib_call(void);\n"
                  "extern int (*in_lib_keep)(void);\n") +
      main_part +
      "int main(void) {\n"
      "  int (*volatile f)(void) = in_main, (*volatile g)(void) = in_lib;\n"
      "  printf(\"%d %d %d %d %d %d %d %d\\n\", in_lib(), in_main(), in_main_keep(),\n"
      "         in_main_local(), in_main_keep_local(), lib_call(), f == in_main_keep,\n"
      "         g == in_lib_keep);\n"
      "  return in_lib() + in_main(); }\n";
  const std::string pie = cc("main", body), nopie = cc("main-nopie", body, "-fno-pic");
  ASSERT_TRUE(link_both(shared({"-soname", "libifunc.so", lib}), "libifunc.so"));
  for (linker l : {linker::LLD, linker::QEL}) {
    ASSERT_EQ(link(l, program({pie, out_dir(l) + "/libifunc.so"}), "main"), 0);
    ASSERT_EQ(link(l, program({nopie, out_dir(l) + "/libifunc.so"}, false), "main-nopie"), 0);
  }
  for (const char *program : {"main", "main-nopie"}) {
    SCOPED_TRACE(program);
    const testlib::process_result r = expect_same_run(program);
    EXPECT_EQ(r.status, 33);
    EXPECT_EQ(r.out, "11 22 22 22 22 45 1 1\n");
  }
  // The loader calls the resolvers through IRELATIVE, and the shared
  // object's global one through JUMP_SLOT, as in ld.lld-19's outputs.  A
  // PLT entry of the program's own indirect function keeps its IRELATIVE
  // in .rela.plt, where ld.lld-19 moves it to .rela.dyn (where both have
  // the pointers' ones).
  expect_same_facts("libifunc.so");
  std::string ours = facts(linker::QEL, "main");
  const std::string plt_line = "rel .rela.plt R_AARCH64_IRELATIVE\n";
  if (const size_t at = ours.find(plt_line); at != std::string::npos)
    ours.erase(at, plt_line.size());
  EXPECT_EQ(ours, facts(linker::LLD, "main"));
}

// A -Bsymbolic shared object's code loads its own indirect function's
// address from the GOT: the word gets the function the resolver picks
// (IRELATIVE), not the resolver's address.
TEST_F(dyn_link, SymbolicSharedObjectsIndirectFunctionThroughGot) {
  const std::string lib = cc(
      "lib",
      "static int fast(void) { return 11; }\n"
      "static int slow(void) { return 99; }\n"
      "static void *pick(unsigned long hw) { return hw ? (void *)fast : (void *)slow; }\n"
      "int in_lib(void) __attribute__((ifunc(\"pick\")));\n"
      "int (*get(void))(void) { return in_lib; }\n",
      "-fPIC");
  const std::string main = cc("main",
                              "#include <stdio.h>\n"
                              "int (*get(void))(void); int in_lib(void);\n"
                              "int main(void) { printf(\"%d %d\\n\", get()(), in_lib());\n"
                              "  return get()(); }\n");
  ASSERT_TRUE(
      link_both(shared({"-Bsymbolic", "-soname", "libsym.so", lib}), "libsym.so"));
  for (linker l : {linker::LLD, linker::QEL})
    ASSERT_EQ(link(l, program({main, out_dir(l) + "/libsym.so"}), "main"), 0);
  EXPECT_EQ(expect_same_run("main").status, 11);
  EXPECT_NE(facts(linker::QEL, "libsym.so").find("rel .rela.dyn R_AARCH64_IRELATIVE\n"),
            std::string::npos);
}

// dlopen and dlsym of a shared object made by the other linker.
TEST_F(dyn_link, DlopenAcrossLinkers) {
  const std::string plugin = cc("plugin", "int plugin_value = 12;\n"
                                          "int plugin_call(int x) { return x * plugin_value; }\n",
                                "-fPIC");
  const std::string main = cc(
      "main",
      "#include <dlfcn.h>\n#include <stdio.h>\n"
      "int main(int argc, char **argv) {\n"
      "  void *h = dlopen(\"libplugin.so\", RTLD_NOW);\n"
      "  if (!h) { printf(\"%s\\n\", dlerror()); return 1; }\n"
      "  int (*f)(int) = (int (*)(int))dlsym(h, \"plugin_call\");\n"
      "  int *v = (int *)dlsym(h, \"plugin_value\");\n"
      "  printf(\"%d %d\\n\", f(3), *v); dlclose(h); return 42; }\n");
  ASSERT_TRUE(link_both(shared({plugin}), "libplugin.so"));
  ASSERT_TRUE(link_both(program({main}), "main"));
  swap_outputs("libplugin.so");
  EXPECT_EQ(expect_same_run("main").status, 42);
}

// A start routine with a landing pad and the BTI and PAC marks: the
// sysroot's start files have neither, so that no program of theirs runs
// where BTI is enforced.
const char *const BTI_START =
    "  .text\n  .globl _start\n  .type _start, %function\n_start:\n"
    "  hint #38\n"  // bti jc: the loader enters with br
    "  mov x29, #0\n  mov x30, #0\n  mov x5, x0\n  ldr x1, [sp]\n  add x2, sp, #8\n"
    "  mov x6, sp\n  adrp x0, :got:main\n  ldr x0, [x0, :got_lo12:main]\n"
    "  mov x3, #0\n  mov x4, #0\n  bl __libc_start_main\n  bl abort\n"
    "  .section .note.gnu.property, \"a\"\n  .p2align 3\n"
    "  .word 4, 16, 5\n  .asciz \"GNU\"\n  .word 0xc0000000, 4, 3, 0\n"
    "  .section .note.GNU-stack, \"\", %progbits\n";

// Branch protection: BTI-marked inputs linked with -z force-bti -z pac-plt
// get the protected PLT forms and their tags, as ld.lld-19 gives them, and
// run where QEMU enforces BTI on the marked pages.  Pointer authentication
// is off there: the loader does not sign the GOT words that the PAC PLT
// authenticates, and both linkers' programs stop at the first call
// through the PLT when it is on.
TEST_F(dyn_link, BranchProtectedPltsRunUnderEnforcement) {
  const std::string start = cc("start", BTI_START, "-x assembler");
  const std::string lib = cc("lib", "int guarded_lib(int x) { return x + 3; }\n",
                             "-fPIC -mbranch-protection=standard");
  const std::string main = cc("main",
                              "#include <stdio.h>\nint guarded_lib(int);\n"
                              "int main(void) { int (*f)(int) = guarded_lib;\n"
                              "  printf(\"%d\\n\", f(4) + guarded_lib(1)); return 11; }\n",
                              "-fPIE -mbranch-protection=standard");
  ASSERT_TRUE(link_both({"-z", "force-bti", "-z", "pac-plt", "-shared", "-soname", "libbti.so",
                         lib},
                        "libbti.so"));
  for (linker l : {linker::LLD, linker::QEL}) {
    std::string err;
    ASSERT_EQ(link(l,
                   {"-z", "force-bti", "-z", "pac-plt", "-pie", "-dynamic-linker",
                    "/lib/ld-linux-aarch64.so.1", start, main, out_dir(l) + "/libbti.so", "-L",
                    std::string(SYSROOT) + "/lib", "-lc"},
                   "main", &err),
              0)
        << linker_name(l) << err;
  }
  // (The library has no PLT; qel-ld still tags it AARCH64_BTI_PLT and
  // AARCH64_PAC_PLT, ld.lld-19 does not: its facts are not compared.)
  expect_same_facts("main");
  const std::string ours = facts(linker::QEL, "main");
  EXPECT_NE(ours.find("tag AARCH64_BTI_PLT"), std::string::npos) << ours;
  EXPECT_NE(ours.find("tag AARCH64_PAC_PLT"), std::string::npos) << ours;
  const testlib::process_result r = expect_same_run("main", {"-cpu", "max,pauth=off"});
  EXPECT_EQ(r.status, 11);
  EXPECT_EQ(r.out, "11\n");
}


// What each PLT entry of PROGRAM does, as "name: instructions -> slot":
// the instructions without landing pads, padding and immediates, and the
// symbol whose JUMP_SLOT word the entry loads (".got.plt+N" for the
// header).
std::vector<std::string> plt_meaning(const std::string &program) {
  std::string tool = LLVM_READELF;
  tool.replace(tool.rfind("readelf"), 7, "objdump");
  const testlib::process_result d =
      testlib::run_process(tool, {"-d", "-j", ".plt", "--no-show-raw-insn", program});
  const testlib::process_result r =
      testlib::run_process(LLVM_READELF, {"-r", "-S", "-W", program});
  std::map<uint64_t, std::string> slots;
  uint64_t got_plt = 0;
  std::istringstream relocs(r.out);
  for (std::string line; std::getline(relocs, line);) {
    std::istringstream w(line);
    std::string offset, info, type, value, name;
    if (line.find(" .got.plt ") != std::string::npos) {
      std::string word;
      while (w >> word && word != ".got.plt") {}
      w >> type >> value;
      got_plt = std::stoull(value, nullptr, 16);
      continue;
    }
    if (!(w >> offset >> info >> type >> value >> name) || type != "R_AARCH64_JUMP_SLOT") continue;
    slots[std::stoull(offset, nullptr, 16)] = name.substr(0, name.find('@'));
  }
  std::vector<std::string> out;
  uint64_t page = 0;
  std::istringstream code(d.out);
  for (std::string line; std::getline(code, line);) {
    if (const size_t open = line.find(" <"); open != std::string::npos && line.back() == ':') {
      std::string label = line.substr(open + 2, line.size() - open - 4);
      out.push_back((label.size() > 4 ? label.substr(0, label.size() - 4) : label) + ":");
      continue;
    }
    const size_t tab = line.find('\t', line.find(':'));
    if (out.empty() || line.find(':') == std::string::npos || tab == std::string::npos) continue;
    std::istringstream w(line.substr(tab + 1));
    std::string op, operands;
    w >> op;
    std::getline(w, operands);
    if (op == "nop" || op == "bti") continue;
    if (op == "adrp") page = std::stoull(operands.substr(operands.find("0x")), nullptr, 16);
    if (op == "ldr" && operands.find("[x16, #") != std::string::npos) {
      const uint64_t at =
          page + std::stoull(operands.substr(operands.find('#') + 1), nullptr, 0);
      out.back() += " [" + (slots.count(at) ? slots[at]
                                            : ".got.plt+" + std::to_string(at - got_plt)) + "]";
    }
    // Registers only: immediates and targets differ with the layout.
    std::string regs;
    std::istringstream ow(operands);
    for (std::string o; std::getline(ow, o, ',');) {
      o.erase(0, o.find_first_not_of(" \t["));
      if (o.rfind("x", 0) == 0 || o.rfind("sp", 0) == 0)
        regs += " " + o.substr(0, o.find_first_of("]! "));
    }
    out.back() += " " + op + regs;
  }
  return out;
}

// Landing pads alone (-z force-bti without -z pac-plt): the BTI PLT forms
// in a program with and without position independence.  The entries load
// and jump through the same slots as ld.lld-19's; qel-ld's entries start
// with a landing pad, which ld.lld-19 gives only to entries whose address
// the program takes.
TEST_F(dyn_link, BtiPltWithoutPointerAuthenticationRuns) {
  const std::string start = cc("start", BTI_START, "-x assembler");
  const std::string lib = cc("lib", "int guarded_lib(int x) { return x + 3; }\n",
                             "-fPIC -mbranch-protection=bti");
  const std::string main = cc("main",
                              "#include <stdio.h>\nint guarded_lib(int);\n"
                              "int main(void) { int (*f)(int) = guarded_lib;\n"
                              "  printf(\"%d\\n\", f(4) + guarded_lib(1)); return 11; }\n",
                              "-fPIE -mbranch-protection=bti");
  ASSERT_TRUE(link_both({"-z", "force-bti", "-shared", "-soname", "libbti.so", lib},
                        "libbti.so"));
  const bool subject_is_ours = getenv("QEL_LD_SUBJECT") == nullptr;
  for (const char *kind : {"-pie", "-no-pie"}) {
    SCOPED_TRACE(kind);
    for (linker l : {linker::LLD, linker::QEL}) {
      std::string err;
      ASSERT_EQ(link(l,
                     {"-z", "force-bti", kind, "-dynamic-linker", "/lib/ld-linux-aarch64.so.1",
                      start, main, out_dir(l) + "/libbti.so", "-L",
                      std::string(SYSROOT) + "/lib", "-lc"},
                     "main", &err),
                0)
          << linker_name(l) << err;
    }
    const std::string ours = out_dir(linker::QEL) + "/main";
    const std::vector<std::string> meaning = plt_meaning(ours);
    EXPECT_EQ(meaning, plt_meaning(out_dir(linker::LLD) + "/main"));
    ASSERT_EQ(meaning.size(), 5u);
    EXPECT_EQ(meaning[0], ".plt: stp x16 x30 sp adrp x16 [.got.plt+16] ldr x17 x16 add x16 x16 br x17");
    EXPECT_EQ(meaning[3], "guarded_lib: adrp x16 [guarded_lib] ldr x17 x16 add x16 x16 br x17");
    if (subject_is_ours) {
      // 24-byte entries, each with its landing pad first.
      std::string tool = LLVM_READELF;
      tool.replace(tool.rfind("readelf"), 7, "objdump");
      const std::string listing =
          testlib::run_process(tool, {"-d", "-j", ".plt", "--no-show-raw-insn", ours}).out;
      size_t pads = 0;
      for (size_t at = listing.find("bti\tc"); at != std::string::npos;
           at = listing.find("bti\tc", at + 1))
        ++pads;
      EXPECT_EQ(pads, 5u) << listing;
      EXPECT_NE(facts(linker::QEL, "main").find("tag AARCH64_BTI_PLT"), std::string::npos);
    }
    const testlib::process_result r = expect_same_run("main", {"-cpu", "max,pauth=off"});
    EXPECT_EQ(r.status, 11);
    EXPECT_EQ(r.out, "11\n");
  }
}


// One variable reached through a TLS descriptor in one object and through
// initial-exec in another: the shared object gives it a single
// initial-exec GOT word (one TLS_TPREL64, no TLSDESC), the descriptor code
// loading that word, and runs as ld.lld-19's (which keeps both).
TEST_F(dyn_link, InitialExecAndDescriptorOfOneVariableShareOneWord) {
  const std::string by_desc = cc("desc", "extern __thread int shared_v;\n"
                                         "int by_desc(void) { return shared_v += 1; }\n",
                                 "-fPIC");
  const std::string by_ie = cc("ie",
                               "extern __thread int shared_v __attribute__((tls_model(\"initial-exec\")));\n"
                               "int by_ie(void) { return shared_v * 2; }\n",
                               "-fPIC");
  const std::string main = cc("main", "#include <stdio.h>\n"
                                      "__thread int shared_v = 20;\n"
                                      "int by_desc(void); int by_ie(void);\n"
                                      "int main(void) { int d = by_desc();\n"
                                      "  printf(\"%d %d\\n\", d, by_ie()); return d; }\n");
  ASSERT_TRUE(link_both(shared({by_desc, by_ie}), "libtlsboth.so"));
  for (linker l : {linker::LLD, linker::QEL})
    ASSERT_EQ(link(l, program({main, out_dir(l) + "/libtlsboth.so"}), "main"), 0);
  const testlib::process_result r = expect_same_run("main");
  EXPECT_EQ(r.out, "21 42\n");
  EXPECT_EQ(r.status, 21);
  if (getenv("QEL_LD_SUBJECT")) return;
  const std::string relocs =
      testlib::run_process(LLVM_READELF, {"-r", out_dir(linker::QEL) + "/libtlsboth.so"}).out;
  size_t tprel = 0;
  for (size_t at = relocs.find("R_AARCH64_TLS_TPREL64"); at != std::string::npos;
       at = relocs.find("R_AARCH64_TLS_TPREL64", at + 1))
    ++tprel;
  EXPECT_EQ(tprel, 1u) << relocs;
  EXPECT_EQ(relocs.find("R_AARCH64_TLSDESC"), std::string::npos) << relocs;
}

}  // namespace
}  // namespace linkdyn
