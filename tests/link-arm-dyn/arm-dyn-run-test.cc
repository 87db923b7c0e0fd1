// Dynamic ARM and Thumb programs that run: each is compiled once, linked
// by qel-ld and by ld.lld-19 from the same command line (with its shared
// objects, each linker's own), and must print the same and end with the
// same status under qemu-arm -L.  The TLS descriptor programs come from
// assembly and run with qel-ld's build alone (ld.lld-19 makes none for
// ARM): their output is spelled out.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/link-arm-dyn/arm-dyn.h"

namespace linkdyn {
namespace {

const char *const HELLO =
    "#include <stdio.h>\n#include <stdlib.h>\n#include <string.h>\n"
    "static int down(const void *a, const void *b) {\n"
    "  return *(const int *)b - *(const int *)a; }\n"
    "int main(int argc, char **argv) {\n"
    "  int v[] = {4, 8, 1, 6};\n"
    "  qsort(v, 4, sizeof v[0], down);\n"
    "  char *s = malloc(16); strcpy(s, \"1.25\");\n"
    "  printf(\"hello %d %d %d %d %d %g\\n\", argc, v[0], v[1], v[2], v[3],\n"
    "         strtod(s, 0) * 4);\n"
    "  free(s); return 9; }\n";

// Each instruction set, PIE and position dependent.
TEST_F(arm_dyn, HelloRunsAlike) {
  for (const isa &i : ISAS)
    for (bool pie : {true, false}) {
      const std::string name = std::string("hello-") + i.name + (pie ? "-pie" : "-fixed");
      SCOPED_TRACE(name);
      const std::string obj = cc(name, HELLO, i.flags + (pie ? " -fPIE" : " -fno-pic"));
      ASSERT_TRUE(link_both(program({obj}, pie), name));
      const testlib::process_result r = expect_same_run(name);
      EXPECT_EQ(r.status, 9);
      EXPECT_EQ(r.out, "hello 1 8 6 4 1 5\n");
    }
}

// atexit handlers and the destructors of static C++ objects, in a program
// and in its shared object: both register with the module's __dso_handle,
// which the linker defines when no start file does, from constructors the
// loader finds through DT_INIT_ARRAY.
TEST_F(arm_dyn, ExitHandlersOfProgramAndSharedObjectRunAlike) {
  const char *const lib_source =
      "extern \"C\" int printf(const char *, ...);\n"
      "struct lib_noisy { int n; ~lib_noisy() { printf(\"lib gone %d\\n\", n); } };\n"
      "static lib_noisy kept{4};\n"
      "int lib_value() { return kept.n; }\n";
  const char *const main_source =
      "extern \"C\" int printf(const char *, ...);\n"
      "extern \"C\" int atexit(void (*)(void));\n"
      "int lib_value();\n"
      "struct noisy { int n; ~noisy() { printf(\"main gone %d\\n\", n); } };\n"
      "static noisy kept{2};\n"
      "static void last() { printf(\"atexit\\n\"); }\n"
      "int main() { atexit(last); printf(\"%d %d\\n\", kept.n, lib_value());\n"
      "  return 3; }\n";
  for (const isa &i : ISAS) {
    SCOPED_TRACE(i.name);
    const std::string cxx = i.flags + " -x c++";
    const std::string lib = cc(std::string("exit-lib-") + i.name, lib_source, cxx + " -fPIC");
    const std::string main = cc(std::string("exit-main-") + i.name, main_source, cxx + " -fPIE");
    // libgcc_s holds the unwinder's personality routines the tables name.
    ASSERT_TRUE(link_both(shared({"-soname", "libexit.so", lib, "-l:libgcc_s.so.1"}),
                          "libexit.so"));
    ASSERT_TRUE(link_each({main, "@/libexit.so", "-l:libgcc_s.so.1"}, "main"));
    // DT_INIT_ARRAY, and no hidden __dso_handle in .dynsym.
    expect_same_facts("libexit.so");
    expect_same_facts("main");
    const testlib::process_result r = expect_same_run("main");
    EXPECT_EQ(r.out, "2 4\natexit\nmain gone 2\nlib gone 4\n");
    EXPECT_EQ(r.status, 3);
  }
}

// -z pack-relative-relocs: ld.lld-19 packs a PIE's relative relocations;
// qel-ld warns and keeps them in .rel.dyn.  Both programs run alike.
TEST_F(arm_dyn, PackedRelativeRelocationsAreLeftUnpacked) {
  const std::string obj = cc("table", "#include <stdio.h>\n"
                                      "static int a = 1, b = 2, c = 3;\n"
                                      "int *table[] = {&a, &b, &c, &a, &b, &c};\n"
                                      "int main(void) { int s = 0;\n"
                                      "  for (int i = 0; i < 6; i++) s += *table[i];\n"
                                      "  printf(\"%d\\n\", s); return s; }\n");
  const std::vector<std::string> args = program({"-z", "pack-relative-relocs", obj});
  std::string err;
  ASSERT_EQ(link(linker::LLD, args, "table"), 0);
  ASSERT_EQ(link(linker::QEL, args, "table", &err), 0) << err;
  EXPECT_NE(err.find("warning: -z pack-relative-relocs ignored"), std::string::npos) << err;
  EXPECT_EQ(expect_same_run("table").status, 12);
}

// A shared object of our own with a version script: functions, data the
// program copies (writable and read-only), function pointers compared across the two, a weak
// undefined function, hidden and protected definitions.
const char *const LIB =
    "int counter = 40;\n"
    "const char *greeting = \"from the library\";\n"
    "const int lib_table[3] = {7, 8, 9};\n"
    "__attribute__((visibility(\"hidden\"))) int helper(int x) { return x + 1; }\n"
    "__attribute__((visibility(\"protected\"))) int guarded(void) { return 5; }\n"
    "int guarded_via_lib(void) { return guarded(); }\n"
    "int twice(int x) { return helper(x) * 2 - 2; }\n"
    "int bump(void) { return ++counter; }\n"
    "int (*lib_twice_address(void))(int) { return twice; }\n"
    "int unlisted(void) { return 1; }\n"
    "extern int absent(void) __attribute__((weak));\n"
    "int lib_has_absent(void) { return absent != 0; }\n";
const char *const LIB_MAP =
    "LIBOWN_1 { global: counter; greeting; lib_table; guarded; guarded_via_lib; twice; bump;\n"
    "  lib_twice_address; lib_has_absent; local: *; };\n";
const char *const USES_LIB =
    "#include <stdio.h>\n"
    "extern int counter; extern const char *greeting; extern const int lib_table[3];\n"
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
    "  printf(\"table %d\\n\", lib_table[0] + lib_table[2]);\n"
    "  return counter & 0x3f; }\n";

// Lazy and immediate binding; ARM and Thumb programs, PIE and position
// dependent (copy relocations, the PLT entry as the canonical address),
// against an ARM and a Thumb library.
TEST_F(arm_dyn, ProgramWithOwnVersionedSharedObjectRunsAlike) {
  const std::string map = dir.file("lib.map");
  write_file(map, LIB_MAP);
  for (const isa &lib_isa : ISAS) {
    const std::string lib = cc(std::string("lib-") + lib_isa.name, LIB, lib_isa.flags + " -fPIC");
    for (const char *binding : {"lazy", "now"}) {
      ASSERT_TRUE(link_both(shared({"-z", binding, "--version-script", map, "-soname",
                                    "libown.so", lib}),
                            "libown.so"));
      for (const isa &i : ISAS)
        for (bool pie : {true, false}) {
          SCOPED_TRACE(std::string(lib_isa.name) + " library, " + binding + ", " + i.name +
                       (pie ? " PIE" : " position-dependent program"));
          const std::string main =
              cc(std::string("main-") + i.name + (pie ? "-pie" : "-fixed"), USES_LIB,
                 i.flags + (pie ? " -fPIE" : " -fno-pic"));
          ASSERT_TRUE(link_each({"-z", binding, main, "@/libown.so"}, "main", pie));
          expect_same_facts("main");
          if (!pie)
            EXPECT_NE(facts(linker::QEL, "main").find("R_ARM_COPY lib_table"), std::string::npos);
          const testlib::process_result r = expect_same_run("main");
          EXPECT_EQ(r.out, "42 44 from the library\nsame 1\nprotected 9 5\nweak 0 0\ntable 16\n");
          EXPECT_EQ(r.status, 44);
        }
    }
  }
}

// Thumb code that tail-calls library functions (b.w, which cannot change
// state, reaches the ARM PLT entry through its Thumb stub) and ARM code
// that calls them, with short and long PLT entries, lazy and immediate
// binding; -Bsymbolic binds the library's own call to its definition
// although the program defines the same name.
TEST_F(arm_dyn, ThumbTailCallsLongPltAndSymbolicRunAlike) {
  const std::string lib = cc("lib",
                             "__attribute__((noinline)) int which(void) { return 1; }\n"
                             "int ask(void) { return which(); }\n"
                             "int add3(int x) { return x + 3; }\n"
                             "int mul2(int x) { return x * 2; }\n",
                             "-fPIC -fsemantic-interposition");
  const std::string main = cc("main",
                              "#include <stdio.h>\n"
                              "int ask(void); int add3(int); int mul2(int);\n"
                              "int which(void) { return 2; }\n"
                              "__attribute__((noinline)) int tail_add(int x) {\n"
                              "  return add3(x + 1); }\n"
                              "__attribute__((noinline)) int tail_mul(int x) {\n"
                              "  return mul2(x - 1); }\n"
                              "int main(void) { int a = tail_add(4), m = tail_mul(a);\n"
                              "  printf(\"%d %d %d\\n\", a, m, ask()); return m + ask(); }\n",
                              "-mthumb -O2 -fPIE");
  for (const char *plt : {"short", "long"})
    for (const char *binding : {"lazy", "now"})
      for (bool symbolic : {false, true}) {
        SCOPED_TRACE(std::string(plt) + " PLT, " + binding + (symbolic ? ", -Bsymbolic" : ""));
        std::vector<std::string> common = {"-z", binding};
        if (std::string(plt) == "long") common.push_back("--long-plt");
        std::vector<std::string> lib_args = common;
        if (symbolic) lib_args.push_back("-Bsymbolic");
        lib_args.insert(lib_args.end(), {"-soname", "libsym.so", lib});
        ASSERT_TRUE(link_both(shared(lib_args), "libsym.so"));
        std::vector<std::string> args = common;
        args.insert(args.end(), {main, "@/libsym.so", "-E"});
        ASSERT_TRUE(link_each(args, "main"));
        const testlib::process_result r = expect_same_run("main");
        EXPECT_EQ(r.out, symbolic ? "8 14 1\n" : "8 14 2\n");
        EXPECT_EQ(r.status, symbolic ? 15 : 16);
      }
}

// Each hash style of a program and its library: the loader's look-ups
// find every symbol through the tables the style leaves.
TEST_F(arm_dyn, HashStylesFindEverySymbol) {
  const std::string lib = cc("lib", "int one(void) { return 1; }\n"
                                    "int two(void) { return 2; }\n"
                                    "int three(void) { return 3; }\n"
                                    "int shared_data = 30;\n",
                             "-mthumb -fPIC");
  const std::string main = cc("main", "#include <stdio.h>\n"
                                      "int one(void), two(void), three(void);\n"
                                      "extern int shared_data;\n"
                                      "int main(void) {\n"
                                      "  int s = one() + two() + three() + shared_data;\n"
                                      "  printf(\"%d\\n\", s); return s; }\n");
  for (const char *style : {"--hash-style=sysv", "--hash-style=gnu", "--hash-style=both"}) {
    SCOPED_TRACE(style);
    ASSERT_TRUE(link_both(shared({style, "-soname", "libhash.so", lib}), "libhash.so"));
    ASSERT_TRUE(link_each({style, main, "@/libhash.so"}, "main"));
    expect_same_facts("libhash.so");
    EXPECT_EQ(expect_same_run("main").status, 36);
  }
}

// A shared object whose _init and _fini are Thumb functions (no start
// files): DT_INIT and DT_FINI carry the Thumb bit, so the loader enters
// them in Thumb state.
TEST_F(arm_dyn, ThumbInitAndFiniOfASharedObjectRun) {
  const std::string lib = cc("lib", "#include <stdio.h>\nint ready;\n"
                                    "void _init(void) { ready = 5; }\n"
                                    "void _fini(void) { puts(\"fini\"); }\n"
                                    "int is_ready(void) { return ready; }\n",
                             "-mthumb -fPIC");
  const std::string main = cc("main", "#include <stdio.h>\nint is_ready(void);\n"
                                      "int main(void) { printf(\"%d\\n\", is_ready());\n"
                                      "  return 3; }\n");
  ASSERT_TRUE(link_both({"-shared", "-soname", "libinit.so", lib, "-L", libdir(), "-lc"},
                        "libinit.so"));
  ASSERT_TRUE(link_each({main, "@/libinit.so"}, "main"));
  const testlib::process_result tags =
      testlib::run_process(LLVM_READELF, {"-d", out_dir(linker::QEL) + "/libinit.so"});
  for (const char *tag : {"(INIT)", "(FINI)"}) {
    const size_t at = tags.out.find(tag);
    ASSERT_NE(at, std::string::npos) << tags.out;
    const std::string value = tags.out.substr(at + strlen(tag));
    EXPECT_EQ(std::stoul(value, nullptr, 16) & 1, 1u) << tag << value;
  }
  const testlib::process_result r = expect_same_run("main");
  EXPECT_EQ(r.out, "5\nfini\n");
  EXPECT_EQ(r.status, 3);
}

// An ARMv4T shared object (no BLX) exporting a Thumb function: callers
// reach it through ARM glue the link adds, by a call and through a
// pointer; the exported symbol stays defined.
TEST_F(arm_dyn, ArmV4tSharedObjectExportsThumbFunction) {
  const std::string lib = cc("v4t-lib",
                             "  .syntax unified\n  .text\n  .thumb\n"
                             "  .globl get_answer\n  .type get_answer, %function\n"
                             "  .thumb_func\nget_answer:\n  movs r0, #42\n  bx lr\n"
                             "  .size get_answer, . - get_answer\n"
                             "  .section .note.GNU-stack,\"\",%progbits\n"
                             // Hard-float calls: the loader takes no other library.
                             "  .eabi_attribute Tag_ABI_VFP_args, 1\n",
                             "--target=armv4t-linux-gnueabihf -x assembler");
  const std::string main = cc("v4t-main", "#include <stdio.h>\nint get_answer(void);\n"
                                          "int (*volatile answer)(void) = get_answer;\n"
                                          "int main(void) { printf(\"%d %d\\n\", get_answer(),\n"
                                          "  answer()); return 1; }\n");
  std::string err;
  // No start files: theirs are ARMv7 code.
  ASSERT_EQ(link(linker::QEL, {"-shared", "-soname", "libv4t.so", lib}, "libv4t.so", &err), 0)
      << err;
  EXPECT_EQ(err, "");
  ASSERT_EQ(link(linker::LLD, {"-shared", "-soname", "libv4t.so", lib}, "libv4t.so", &err), 0)
      << err;
  const testlib::process_result syms =
      testlib::run_process(LLVM_READELF, {"--dyn-syms", out_dir(linker::QEL) + "/libv4t.so"});
  const size_t at = syms.out.find(" get_answer");
  ASSERT_NE(at, std::string::npos) << syms.out;
  const size_t line = syms.out.rfind('\n', at);
  EXPECT_EQ(syms.out.substr(line, at - line).find("UND"), std::string::npos) << syms.out;
  ASSERT_TRUE(link_each({main, "@/libv4t.so"}, "main"));
  const testlib::process_result r = expect_same_run("main");
  EXPECT_EQ(r.out, "42 42\n");
  EXPECT_EQ(r.status, 1);
}

// Indirect functions resolved by the loader, in a shared object and in the
// program (PIE and not, each in ARM and Thumb with the library in the
// other): global and local ones, called, stored in data and
// compared with the address the code takes.  The resolvers look at their
// argument (the hardware capabilities) so that the compiler cannot
// resolve them itself.
TEST_F(arm_dyn, IndirectFunctionsRunAlike) {
  const std::string lib_src = ifunc_definitions(11, "in_lib");
  const std::string main_part = ifunc_definitions(22, "in_main");
  const std::string lib_body =
      lib_src +
      "int lib_call(void) { int (*volatile f)(void) = in_lib_local;\n"
      "  return in_lib() + in_lib_keep() + in_lib_local() + in_lib_keep_local()\n"
      "         + (f == in_lib_keep_local); }\n";
  const std::string body =
      std::string("#include <stdio.h>\nint in_lib(void); int lib_call(void);\n"
                  "extern int (*in_lib_keep)(void);\n") +
      main_part +
      "int main(void) {\n"
      "  int (*volatile f)(void) = in_main, (*volatile g)(void) = in_lib;\n"
      "  printf(\"%d %d %d %d %d %d %d\\n\", in_lib(), in_main(), in_main_keep(),\n"
      "         in_main_local(), in_main_keep_local(), lib_call(), g == in_lib_keep);\n"
      "  printf(\"own %d\\n\", f == in_main_keep);\n"
      "  return in_lib() + in_main(); }\n";
  for (const isa &i : ISAS) {
    // The library in the other instruction set.
    const isa &lib_isa = &i == &ISAS[0] ? ISAS[1] : ISAS[0];
    const std::string lib =
        cc(std::string("lib-") + lib_isa.name, lib_body, lib_isa.flags + " -fPIC");
    ASSERT_TRUE(link_both(shared({"-soname", "libifunc.so", lib}), "libifunc.so"));
    expect_same_facts("libifunc.so");
    for (bool pie : {true, false}) {
      const std::string name = std::string("main-") + i.name + (pie ? "-pie" : "-fixed");
      SCOPED_TRACE(name + " with a " + lib_isa.name + " library");
      const std::string main = cc(name, body, i.flags + (pie ? " -fPIE" : " -fno-pic"));
      ASSERT_TRUE(link_each({main, "@/libifunc.so"}, name, pie));
      const testlib::process_result r = expect_same_run(name);
      EXPECT_EQ(r.status, 33);
      // The program's own function pointers compare as ld.lld-19's build
      // has them: in a PIE the assembler has already made the code's
      // address of `in_main` a PC-relative constant to its resolver.
      EXPECT_EQ(r.out.substr(0, r.out.find("own")), "11 22 22 22 22 45 1\n");
    }
  }
}

// Thread-local variables in the models clang-19 emits: general and local
// dynamic in a shared object, initial exec there too (which marks it
// static-TLS), initial and local exec in the program; ARM and Thumb.
TEST_F(arm_dyn, ThreadLocalVariablesRunAlike) {
  const char *const lib_src =
      "__thread int in_lib = 30;\n"
      "static __thread int own = 4;\n"
      "static __thread int own_too = 2;\n"
      "int lib_sum(void) { return in_lib + own++ + own_too; }\n";
  const char *const ie_src =
      "extern __thread int in_lib; int ie_read(void) { return in_lib; }\n";
  const char *const main_src =
      "#include <stdio.h>\n"
      "extern __thread int in_lib; int lib_sum(void); int ie_read(void);\n"
      "__thread int in_main = 100;\n"
      "static __thread int zeroed;\n"
      "int main(void) { in_lib += 1; zeroed += 3; in_main += lib_sum();\n"
      "  printf(\"%d %d %d %d\\n\", in_main, lib_sum(), ie_read(), zeroed);\n"
      "  return in_main & 0x7f; }\n";
  for (const isa &i : ISAS) {
    SCOPED_TRACE(i.name);
    const std::string lib = cc(std::string("lib-") + i.name, lib_src,
                               i.flags + " -fPIC -ftls-model=local-dynamic");
    const std::string gd = cc(std::string("gd-") + i.name, "__thread int gd_var = 1;\n"
                              "int gd_read(void) { return gd_var; }\n", i.flags + " -fPIC");
    const std::string ie = cc(std::string("ie-") + i.name, ie_src,
                              i.flags + " -fPIC -ftls-model=initial-exec");
    const std::string main = cc(std::string("main-") + i.name, main_src, i.flags + " -fPIE");
    ASSERT_TRUE(link_both(shared({"-soname", "libtls.so", lib, gd, ie}), "libtls.so"));
    ASSERT_TRUE(link_each({main, "@/libtls.so"}, "main"));
    expect_same_facts("libtls.so");
    expect_same_facts("main");
    const testlib::process_result r = expect_same_run("main");
    EXPECT_EQ(r.out, "137 38 31 3\n");
    EXPECT_EQ(r.status, 137 & 0x7f);
    // The initial-exec access marks the shared object.
    const testlib::process_result tags = testlib::run_process(
        LLVM_READELF, {"-d", out_dir(linker::QEL) + "/libtls.so"});
    EXPECT_NE(tags.out.find("STATIC_TLS"), std::string::npos) << tags.out;
  }
}

// TLS descriptors: `ldr r0, lit; blx x(tlscall)` with `lit: .word
// x(tlsdesc) + distance back to the blx` (plus 1 from Thumb), then the
// thread pointer plus r0.  In the shared object they stay descriptors
// (the loader's resolver through the PLT's trampoline); in the program
// they become initial-exec loads.
const char *const TLS_DESC_ASM =
    "  .syntax unified\n"
    "  .text\n"
    "  .arm\n  .globl %1$s_arm\n  .type %1$s_arm, %%function\n%1$s_arm:\n"
    "  push {r4, lr}\n  ldr r0, 2f\n1:\n  blx %2$s(tlscall)\n"
    "  mrc p15, 0, r1, c13, c0, 3\n  ldr r0, [r1, r0]\n  pop {r4, pc}\n"
    "  .p2align 2\n2:\n  .word %2$s(tlsdesc) + (. - 1b)\n"
    "  .size %1$s_arm, . - %1$s_arm\n"
    "  .thumb\n  .globl %1$s_thumb\n  .type %1$s_thumb, %%function\n  .thumb_func\n"
    "%1$s_thumb:\n"
    "  push {r4, lr}\n  ldr r0, 4f\n3:\n  blx %2$s(tlscall)\n"
    "  mrc p15, 0, r1, c13, c0, 3\n  ldr r0, [r1, r0]\n  pop {r4, pc}\n"
    "  .p2align 2\n4:\n  .word %2$s(tlsdesc) + (. - 3b + 1)\n"
    "  .size %1$s_thumb, . - %1$s_thumb\n";

std::string tls_desc_asm(const char *function, const char *variable) {
  char text[2048];
  snprintf(text, sizeof text, TLS_DESC_ASM, function, variable);
  return std::string(text) + "  .section .note.GNU-stack, \"\", %progbits\n";
}

TEST_F(arm_dyn, TlsDescriptorsRunWithQelLd) {
  const std::string lib_asm = cc("lib-desc", tls_desc_asm("lib_get", "in_lib"), "-x assembler");
  const std::string lib = cc("lib", "__thread int in_lib = 5;\n", "-fPIC");
  const std::string main_asm =
      cc("main-desc", tls_desc_asm("main_get", "in_lib"), "-x assembler");
  const std::string main = cc("main",
                              "#include <stdio.h>\n"
                              "int lib_get_arm(void), lib_get_thumb(void);\n"
                              "int main_get_arm(void), main_get_thumb(void);\n"
                              "extern __thread int in_lib;\n"
                              "int main(void) { in_lib += 2;\n"
                              "  printf(\"%d %d %d %d\\n\", lib_get_arm(), lib_get_thumb(),\n"
                              "         main_get_arm(), main_get_thumb());\n"
                              "  return lib_get_arm() + main_get_thumb(); }\n");
  for (const char *binding : {"lazy", "now"}) {
    SCOPED_TRACE(binding);
    std::string err;
    ASSERT_EQ(link(linker::QEL, shared({"-z", binding, "-soname", "libdesc.so", lib_asm, lib}),
                   "libdesc.so", &err),
              0)
        << err;
    const std::string lib_facts = facts(linker::QEL, "libdesc.so");
    EXPECT_NE(lib_facts.find("R_ARM_TLS_DESC in_lib"), std::string::npos) << lib_facts;
    // The PLT holds the calls' trampoline and, for lazy binding only, the
    // loader's lazy descriptor entry (DT_TLSDESC_PLT, DT_TLSDESC_GOT).
    const bool lazy = std::string(binding) == "lazy";
    EXPECT_EQ(lib_facts.find("tag TLSDESC_PLT") != std::string::npos, lazy) << lib_facts;
    EXPECT_EQ(lib_facts.find("tag TLSDESC_GOT") != std::string::npos, lazy) << lib_facts;
    const testlib::process_result plt = testlib::run_process(
        LLVM_OBJDUMP, {"-d", "-j", ".plt", out_dir(linker::QEL) + "/libdesc.so"});
    EXPECT_NE(plt.out.find("add\tr0, lr, r0\n"), std::string::npos) << plt.out;
    EXPECT_NE(plt.out.find("ldr\tr1, [r0, #0x4]\n"), std::string::npos) << plt.out;
    EXPECT_EQ(plt.out.find("str\tr2, [sp, #-0x4]!") != std::string::npos, lazy) << plt.out;
    ASSERT_EQ(link(linker::QEL,
                   program({"-z", binding, main, main_asm, out_dir(linker::QEL) + "/libdesc.so"}),
                   "main", &err),
              0)
        << err;
    const testlib::process_result r = run(linker::QEL, "main");
    EXPECT_EQ(r.out, "7 7 7 7\n") << r.err;
    EXPECT_EQ(r.status, 14);
  }
}

// A shared object's static thread-local variable reached through a GD pair
// and an IE word: the pair's module and the word's offset each take a
// relocation (the compiler makes neither for a static variable, so this
// comes from assembly).
const char *const LOCAL_GD_AND_IE =
    "  .syntax unified\n  .arm\n  .text\n"
    "  .globl by_gd\n  .type by_gd, %function\nby_gd:\n"
    "  push {r4, lr}\n  ldr r0, 1f\n2: add r0, pc, r0\n  bl __tls_get_addr(PLT)\n"
    "  ldr r0, [r0]\n  pop {r4, pc}\n"
    "  .p2align 2\n1: .word counter(tlsgd) + (. - 2b - 8)\n"
    "  .globl by_ie\n  .type by_ie, %function\nby_ie:\n"
    "  ldr r0, 3f\n4: ldr r0, [pc, r0]\n  mrc p15, 0, r1, c13, c0, 3\n"
    "  add r0, r1, r0\n  ldr r1, [r0]\n  add r1, r1, #1\n  str r1, [r0]\n  mov r0, r1\n  bx lr\n"
    "  .p2align 2\n3: .word counter(gottpoff) + (. - 4b - 8)\n"
    "  .section .tdata, \"awT\", %progbits\n  .p2align 2\ncounter: .word 70\n"
    "  .section .note.GNU-stack, \"\", %progbits\n";

TEST_F(arm_dyn, LocalTlsVariableThroughGdAndIeRunsAlike) {
  const std::string lib_asm = cc("local-tls", LOCAL_GD_AND_IE, "-x assembler");
  // A C object gives the library the hard-float ABI the loader asks for.
  const std::string lib_c = cc("local-tls-c", "int local_tls_lib(void) { return 1; }\n", "-fPIC");
  ASSERT_TRUE(link_both(shared({"-soname", "liblocaltls.so", lib_asm, lib_c}), "liblocaltls.so"));
  const std::string lib_facts = facts(linker::QEL, "liblocaltls.so");
  EXPECT_NE(lib_facts.find("R_ARM_TLS_DTPMOD32"), std::string::npos) << lib_facts;
  EXPECT_NE(lib_facts.find("R_ARM_TLS_TPOFF32"), std::string::npos) << lib_facts;
  const std::string main = cc("local-tls-main",
                              "#include <stdio.h>\n"
                              "int by_gd(void), by_ie(void);\n"
                              "int main(void) { int a = by_ie(); int b = by_gd();\n"
                              "  printf(\"%d %d\\n\", a, b); return b - 60; }\n");
  ASSERT_TRUE(link_each({main, "@/liblocaltls.so"}, "main"));
  const testlib::process_result r = expect_same_run("main");
  EXPECT_EQ(r.out, "71 71\n");
  EXPECT_EQ(r.status, 11);
}

// C++ exceptions thrown and caught across a shared object and a program,
// through frames with destructors, in ARM and in Thumb code: the
// .ARM.exidx tables and their PT_ARM_EXIDX in both outputs.
const char *const THROWER =
    "extern \"C\" int printf(const char *, ...);\n"
    "struct failure { int code; };\n"
    "struct noisy { int n; ~noisy() { printf(\"unwound %d\\n\", n); } };\n"
    "__attribute__((noinline)) void deepest(int x) { noisy a{x}; if (x > 2) throw x * 10; }\n"
    "__attribute__((noinline)) void middle(int x) { noisy b{x + 100}; deepest(x); }\n"
    "void lib_throw(int x) { noisy c{x + 200}; middle(x); }\n"
    "int lib_catch(void (*call)(int)) { try { noisy d{300}; call(6); }\n"
    "  catch (const failure &f) { return f.code; } return 0; }\n";
const char *const CATCHER =
    "extern \"C\" int printf(const char *, ...);\n"
    "struct failure { int code; };\n"
    "void lib_throw(int);\n"
    "int lib_catch(void (*)(int));\n"
    "static void fail(int code) { throw failure{code}; }\n"
    "int main() { int caught = 0;\n"
    "  for (int i = 2; i < 5; i++) {\n"
    "    try { lib_throw(i); printf(\"no throw %d\\n\", i); }\n"
    "    catch (int v) { printf(\"caught %d\\n\", v); caught += v; }\n"
    "  }\n"
    "  try { throw 3.5; } catch (double d) { printf(\"double %g\\n\", d); }\n"
    "  printf(\"lib caught %d\\n\", lib_catch(fail));\n"
    "  return caught / 10; }\n";

// With -ffunction-sections each function brings its own .ARM.exidx.* and
// .ARM.extab.* section: they must end up in one .ARM.exidx under
// PT_ARM_EXIDX, or the unwinder finds no entry and the throw terminates.
// That variant takes the C++ runtime --as-needed.
TEST_F(arm_dyn, CxxExceptionsRunAlike) {
  struct variant {
    const char *name;
    const char *flags;
    std::vector<std::string> runtime;
  };
  const variant variants[] = {
      {"whole sections", "", {"-l:libstdc++.so.6", "-l:libgcc_s.so.1"}},
      {"split sections", " -ffunction-sections -fdata-sections",
       {"--as-needed", "-l:libstdc++.so.6", "-l:libgcc_s.so.1", "--no-as-needed"}},
  };
  for (const variant &v : variants)
    for (const isa &i : ISAS) {
      SCOPED_TRACE(std::string(v.name) + " " + i.name);
      const std::string cxx = i.flags + " -x c++ -fexceptions" + v.flags;
      const std::string tag = std::string(v.flags[0] ? "split-" : "") + i.name;
      const std::string lib = cc("thrower-" + tag, THROWER, cxx + " -fPIC");
      const std::string main = cc("catcher-" + tag, CATCHER, cxx + " -fPIE");
      std::vector<std::string> lib_args = {"-soname", "libthrow.so", lib};
      lib_args.insert(lib_args.end(), v.runtime.begin(), v.runtime.end());
      ASSERT_TRUE(link_both(shared(lib_args), "libthrow.so"));
      std::vector<std::string> args = {main, "@/libthrow.so"};
      args.insert(args.end(), v.runtime.begin(), v.runtime.end());
      ASSERT_TRUE(link_each(args, "main"));
      expect_same_facts("libthrow.so");
      expect_same_facts("main");
      const testlib::process_result r = expect_same_run("main");
      EXPECT_EQ(r.status, 7);
      EXPECT_NE(r.out.find("caught 30\nunwound 4\nunwound 104\nunwound 204\ncaught 40\n"),
                std::string::npos)
          << r.out;
      EXPECT_NE(r.out.find("unwound 300\nlib caught 6\n"), std::string::npos) << r.out;
      for (const char *file : {"main", "libthrow.so"}) {
        EXPECT_TRUE(has_exidx_segment(linker::QEL, file)) << file;
        const testlib::process_result s =
            testlib::run_process(LLVM_READELF, {"-S", out_dir(linker::QEL) + "/" + file});
        EXPECT_EQ(s.out.find(".ARM.exidx."), std::string::npos) << file << s.out;
      }
    }
}

// Code in a section not named .text*: the compiler names its table
// ".ARM.exidxfarcode".  With the far code of the first object placed
// after all of .text, its table must still follow the second object's
// .text table, or the unwinder's search by address misses and each throw
// ends in terminate.
const char *const FAR_CODE =
    "extern \"C\" int printf(const char *, ...);\n"
    "struct G { const char *n; ~G() { printf(\"unwind %s\\n\", n); } };\n"
    "__attribute__((section(\"farcode\"), noinline)) void far_thrower(int v) {\n"
    "  G g{\"far\"}; if (v) throw v; }\n"
    "__attribute__((section(\"farcode\"), noinline)) int far_catcher(void (*f)(int), int v) {\n"
    "  try { f(v); } catch (int e) { return e; } return 0; }\n"
    "__attribute__((noinline)) void near_a(int v) { G g{\"near a\"}; throw v + 1; }\n";
const char *const FAR_MAIN =
    "extern \"C\" int printf(const char *, ...);\n"
    "struct G { const char *n; ~G() { printf(\"unwind %s\\n\", n); } };\n"
    "void far_thrower(int); int far_catcher(void (*)(int), int); void near_a(int);\n"
    "__attribute__((noinline)) static void near_b(int v) { G g{\"near b\"}; throw v + 2; }\n"
    "int main() { int s = 0;\n"
    "  try { far_thrower(3); } catch (int e) { s += e; }\n"
    "  s += far_catcher(near_a, 10); s += far_catcher(near_b, 20);\n"
    "  printf(\"s=%d\\n\", s); return s; }\n";

// The section headers of an llvm-readelf-19 -S listing: index, name,
// type, flags and sh_link.
struct header {
  int index;
  std::string name, type, flags;
  int link;
};
std::vector<header> section_headers(const std::string &listing) {
  std::vector<header> out;
  std::istringstream in(listing);
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find('['), close = line.find(']');
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(line.substr(close + 1));
    header h{};
    try {
      h.index = std::stoi(line.substr(open + 1, close - open - 1));
    } catch (...) {
      continue;
    }
    std::vector<std::string> rest;
    for (std::string f; fields >> f;) rest.push_back(f);
    // Name Type Address Off Size ES [Flg] Lk Inf Al
    if (rest.size() < 9) continue;
    h.name = rest[0];
    h.type = rest[1];
    h.flags = rest.size() >= 10 ? rest[6] : "";
    h.link = std::stoi(rest[rest.size() - 3]);
    out.push_back(h);
  }
  return out;
}

// Each exception-index table links to an executable section.
void expect_tables_link_to_code(const std::vector<header> &headers, const std::string &what) {
  int tables = 0;
  for (const header &h : headers) {
    if (h.type != "ARM_EXIDX") continue;
    ++tables;
    const header *code = nullptr;
    for (const header &c : headers)
      if (c.index == h.link) code = &c;
    ASSERT_TRUE(code) << what << ": " << h.name << " links to [" << h.link << "]";
    EXPECT_EQ(code->type, "PROGBITS") << what << ": " << h.name << " -> " << code->name;
    EXPECT_NE(code->flags.find('X'), std::string::npos)
        << what << ": " << h.name << " -> " << code->name;
  }
  EXPECT_GT(tables, 0) << what;
}

TEST_F(arm_dyn, ExceptionsThroughCodeOutsideTextRunAlike) {
  const std::vector<std::string> runtime = {"-l:libstdc++.so.6", "-l:libgcc_s.so.1"};
  for (const isa &i : ISAS) {
    SCOPED_TRACE(i.name);
    const std::string cxx = i.flags + " -x c++ -fexceptions -O1 -fPIE";
    std::vector<std::string> args = {cc(std::string("far-") + i.name, FAR_CODE, cxx),
                                     cc(std::string("far-main-") + i.name, FAR_MAIN, cxx)};
    args.insert(args.end(), runtime.begin(), runtime.end());
    ASSERT_TRUE(link_each(args, "far"));
    const testlib::process_result r = expect_same_run("far");
    EXPECT_EQ(r.status, 36);
    EXPECT_EQ(r.out, "unwind far\nunwind near a\nunwind near b\ns=36\n");
    // One table under PT_ARM_EXIDX, linked to .text as ld.lld-19's is.
    EXPECT_TRUE(has_exidx_segment(linker::QEL, "far"));
    const auto headers = section_headers(
        testlib::run_process(LLVM_READELF, {"-S", out_dir(linker::QEL) + "/far"}).out);
    std::vector<std::string> tables;
    for (const header &h : headers)
      if (h.type == "ARM_EXIDX") tables.push_back(h.name);
    EXPECT_EQ(tables, std::vector<std::string>{".ARM.exidx"});
    expect_tables_link_to_code(headers, "far");
    for (const header &h : headers)
      if (h.type == "ARM_EXIDX")
        for (const header &c : headers)
          if (c.index == h.link) EXPECT_EQ(c.name, ".text");
  }
}

// A relocatable link keeps each table linked to its code: a program that
// ld.lld-19 links from qel-ld's joined object unwinds as one it links
// from the objects themselves.
const char *const JOINED_LIB =
    "extern \"C\" int printf(const char *, ...);\n"
    "struct Err { int code; };\n"
    "struct Guard { ~Guard() { printf(\"unwind lib\\n\"); } };\n"
    "void lib_throw(int v) { Guard g; if (v > 2) throw Err{v}; printf(\"kept %d\\n\", v); }\n"
    "int lib_catch(void (*f)(int), int v) {\n"
    "  try { f(v); } catch (int e) { return e + 100; } catch (Err &e) { return e.code; }\n"
    "  return 0; }\n";
const char *const JOINED_MAIN =
    "extern \"C\" int printf(const char *, ...);\n"
    "struct Err { int code; };\n"
    "void lib_throw(int); int lib_catch(void (*)(int), int);\n"
    "static void local_throw(int v) { if (v) throw v * 2; }\n"
    "int main() { int s = 0;\n"
    "  try { lib_throw(1); lib_throw(5); } catch (Err &e) { s += e.code; }\n"
    "  s += lib_catch(local_throw, 4); s += lib_catch(lib_throw, 7);\n"
    "  printf(\"s=%d\\n\", s); return s; }\n";

TEST_F(arm_dyn, RelocatableLinkKeepsTablesLinkedToTheirCode) {
  const std::string cxx = " -x c++ -fexceptions -O1 -fPIE";
  const std::string main = cc("joined-main", JOINED_MAIN, "-marm" + cxx);
  const std::string lib = cc("joined-lib", JOINED_LIB, "-mthumb" + cxx);
  std::string err;
  ASSERT_EQ(link(linker::QEL, {"-r", main, lib}, "joined.o", &err), 0) << err;
  const std::string joined = out_dir(linker::QEL) + "/joined.o";
  expect_tables_link_to_code(
      section_headers(testlib::run_process(LLVM_READELF, {"-S", joined}).out), "joined.o");
  const std::vector<std::string> runtime = {"-l:libstdc++.so.6", "-l:libgcc_s.so.1"};
  std::vector<std::string> from_joined = {joined}, from_objects = {main, lib};
  for (auto *v : {&from_joined, &from_objects}) v->insert(v->end(), runtime.begin(), runtime.end());
  ASSERT_EQ(link(linker::LLD, program(from_joined), "from-joined", &err), 0) << err;
  ASSERT_EQ(link(linker::LLD, program(from_objects), "from-objects", &err), 0) << err;
  const testlib::process_result joined_run = run(linker::LLD, "from-joined");
  const testlib::process_result direct = run(linker::LLD, "from-objects");
  EXPECT_EQ(direct.status, 120);
  EXPECT_EQ(direct.out, "kept 1\nunwind lib\nunwind lib\nunwind lib\ns=120\n");
  EXPECT_EQ(joined_run.status, direct.status) << joined_run.err;
  EXPECT_EQ(joined_run.out, direct.out);
}

// --gc-sections: functions nothing reaches leave a static program, a PIE
// and a shared object (where only hidden ones can go), in both linkers'
// outputs; the exception tables of the kept code stay and still unwind.
// Each unreached function sits in an object of its own (one .text
// section, one .ARM.exidx).
const char *const GC_LIB_UNUSED =
    "extern \"C\" __attribute__((visibility(\"hidden\"))) int lib_unused(int x) {\n"
    "  return x * 5; }\n";
const char *const GC_LIB =
    "extern \"C\" int lib_throw(int x) { if (x > 1) throw x; return x; }\n";
const char *const GC_MAIN_UNUSED = "extern \"C\" int main_unused(int x) { return x * 7; }\n";
const char *const GC_MAIN =
    "extern \"C\" int printf(const char *, ...);\n"
    "extern \"C\" int lib_throw(int);\n"
    "int main() { try { lib_throw(4); } catch (int v) { printf(\"caught %d\\n\", v); }\n"
    "  return 5; }\n";
const char *const GC_STATIC =
    "__attribute__((noinline)) int static_used(int x) { return x + 1; }\n"
    "void _start(void) { register int r0 __asm__(\"r0\") = static_used(2);\n"
    "  register int r7 __asm__(\"r7\") = 1;\n"
    "  __asm__ volatile(\"svc #0\" :: \"r\"(r0), \"r\"(r7)); for (;;); }\n";
const char *const GC_STATIC_UNUSED = "int static_unused(int x) { return x * 7; }\n";

TEST_F(arm_dyn, GarbageCollectionDropsUnreachedFunctions) {
  const auto symbols = [&](linker l, const std::string &file) {
    return testlib::run_process(LLVM_READELF, {"-s", out_dir(l) + "/" + file}).out;
  };
  const std::vector<std::string> runtime = {"-l:libstdc++.so.6", "-l:libgcc_s.so.1"};
  for (const isa &i : ISAS) {
    SCOPED_TRACE(i.name);
    const std::string cxx = i.flags + " -x c++ -fexceptions";
    const auto object = [&](const char *name, const char *source, const std::string &flags) {
      return cc(std::string(name) + "-" + i.name, source, flags);
    };
    std::vector<std::string> lib_args = {"--gc-sections", "-soname", "libgc.so",
                                         object("gc-lib", GC_LIB, cxx + " -fPIC"),
                                         object("gc-lib-unused", GC_LIB_UNUSED, cxx + " -fPIC")};
    lib_args.insert(lib_args.end(), runtime.begin(), runtime.end());
    ASSERT_TRUE(link_both(shared(lib_args), "libgc.so"));
    std::vector<std::string> args = {"--gc-sections", object("gc-main", GC_MAIN, cxx + " -fPIE"),
                                     object("gc-main-unused", GC_MAIN_UNUSED, cxx + " -fPIE"),
                                     "@/libgc.so"};
    args.insert(args.end(), runtime.begin(), runtime.end());
    ASSERT_TRUE(link_each(args, "main"));
    const testlib::process_result r = expect_same_run("main");
    EXPECT_EQ(r.out, "caught 4\n");
    EXPECT_EQ(r.status, 5);
    const std::string bare = i.flags + " -ffreestanding -O1";
    ASSERT_TRUE(link_both({"-static", "--gc-sections", object("gc-static", GC_STATIC, bare),
                           object("gc-static-unused", GC_STATIC_UNUSED, bare)},
                          "static"));
    EXPECT_EQ(expect_same_run("static").status, 3);
    for (linker l : {linker::LLD, linker::QEL}) {
      SCOPED_TRACE(linker_name(l));
      const std::string lib_syms = symbols(l, "libgc.so"), main_syms = symbols(l, "main"),
                        static_syms = symbols(l, "static");
      EXPECT_EQ(lib_syms.find("lib_unused"), std::string::npos) << lib_syms;
      EXPECT_NE(lib_syms.find("lib_throw"), std::string::npos) << lib_syms;
      EXPECT_EQ(main_syms.find("main_unused"), std::string::npos) << main_syms;
      EXPECT_EQ(static_syms.find("static_unused"), std::string::npos) << static_syms;
      EXPECT_NE(static_syms.find("static_used"), std::string::npos) << static_syms;
    }
    EXPECT_TRUE(has_exidx_segment(linker::QEL, "libgc.so"));
  }
}

// dlopen and dlsym of a shared object made by the other linker, its
// thread-local variable in the loader's dynamic TLS.
TEST_F(arm_dyn, DlopenAcrossLinkers) {
  const std::string plugin = cc("plugin", "int plugin_value = 12;\n"
                                          "int plugin_call(int x) { return x * plugin_value; }\n"
                                          "__thread int plugin_tls = 5;\n"
                                          "int plugin_bump(void) { return ++plugin_tls; }\n",
                                "-mthumb -fPIC");
  const std::string main = cc(
      "main",
      "#include <dlfcn.h>\n#include <stdio.h>\n"
      "int main(int argc, char **argv) {\n"
      "  void *h = dlopen(\"libplugin.so\", RTLD_NOW);\n"
      "  if (!h) { printf(\"%s\\n\", dlerror()); return 1; }\n"
      "  int (*f)(int) = (int (*)(int))dlsym(h, \"plugin_call\");\n"
      "  int *v = (int *)dlsym(h, \"plugin_value\");\n"
      "  int (*bump)(void) = (int (*)(void))dlsym(h, \"plugin_bump\");\n"
      "  int b = bump();\n"
      "  printf(\"%d %d %d %d\\n\", f(3), *v, b, bump()); dlclose(h); return 42; }\n");
  ASSERT_TRUE(link_both(shared({plugin}), "libplugin.so"));
  ASSERT_TRUE(link_both(program({main}), "main"));
  swap_outputs("libplugin.so");
  const testlib::process_result r = expect_same_run("main");
  EXPECT_EQ(r.status, 42);
  EXPECT_EQ(r.out, "36 12 6 7\n");
}

}  // namespace
}  // namespace linkdyn
