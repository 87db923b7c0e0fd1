// The harness of the dynamic link tests: C sources compiled with clang-19
// for a guest's GNU/Linux sysroot (AArch64, or 32-bit ARM and Thumb),
// linked from one command line by qel-ld and by ld.lld-19, each linker's
// programs and shared objects kept in a folder of their own, and run under
// the guest's QEMU with -L and that folder as the library path.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace linkdyn {

// The sysroot of the AArch64 guests' C library.
extern const char *const SYSROOT;

// What differs between the guest machines of the tests.
struct guest_machine {
  const char *clang_target;    // --target= of clang-19
  const char *sysroot;         // the C library, its start files and loader
  const char *qemu;            // the user-mode QEMU that runs the programs
  const char *dynamic_linker;  // -dynamic-linker of programs
};
extern const guest_machine AARCH64_GUEST;
extern const guest_machine ARM_GUEST;  // armv7a-linux-gnueabihf

// C definitions of indirect functions: a resolver `pick` that chooses
// `fast` (returning VALUE) when its argument (the hardware capabilities)
// is not 0, so that the compiler cannot resolve it itself; the global NAME
// and the static NAME_local it resolves; data pointers NAME_keep and
// NAME_keep_local to them.
std::string ifunc_definitions(int value, const std::string &name);

// A versioned shared object's source and script: foo@V1 and foo@@V2, a
// hidden and a local-by-script function, V2 depending on V1.
extern const char *const VERSIONED;
extern const char *const VERSION_SCRIPT;

// The two linkers, qel-ld first.
enum class linker { QEL, LLD };
const char *linker_name(linker l);

struct dyn_link : testing::Test {
  explicit dyn_link(const guest_machine &machine = AARCH64_GUEST) : guest(machine) {}

  const guest_machine &guest;
  testlib::scratch_dir dir{"link-dyn-"};

  // Skips the test when QEMU or the sysroot is missing.
  void SetUp() override;

  // The guest's sysroot and its library folder.
  std::string sysroot() const { return guest.sysroot; }
  std::string libdir() const { return sysroot() + "/lib"; }

  // Compiles C source into NAME.o with clang-19 for the sysroot; FLAGS
  // come after the target's (-fPIC, -fPIE, -fno-pic, ...; a --target
  // there wins over the guest's).
  std::string cc(const std::string &name, const std::string &source,
                 const std::string &flags = "-fPIE");

  // The folder of one linker's outputs.
  std::string out_dir(linker l);
  // Links ARGS with linker L into OUT (a name in out_dir(L)); its
  // status, standard error in *err when given.
  int link(linker l, const std::vector<std::string> &args, const std::string &out,
           std::string *err = nullptr);
  // Links ARGS into OUT with both linkers; false (with a test failure)
  // when either fails.
  bool link_both(const std::vector<std::string> &args, const std::string &out);

  // A program's command line: start files, ARGS, the C library, end files.
  // PIE unless `pie` is false (then -no-pie and the position-dependent
  // start file).
  std::vector<std::string> program(const std::vector<std::string> &args,
                                   bool pie = true);
  // A shared object's command line: -shared, ARGS, the C library.
  std::vector<std::string> shared(const std::vector<std::string> &args);

  // Runs PROGRAM of linker L's folder under the guest's QEMU with the
  // folder as the library path; QEMU_ARGS before the program (-cpu max).
  testlib::process_result run(linker l, const std::string &program,
                              const std::vector<std::string> &qemu_args = {});
  // Runs PROGRAM of both folders and expects the same output and status;
  // answers qel-ld's run.
  testlib::process_result expect_same_run(const std::string &program,
                                          const std::vector<std::string> &qemu_args = {});

  // Swaps FILE between the two linkers' folders (each program then loads
  // the other linker's shared object).
  void swap_outputs(const std::string &file);

  // The llvm-readelf-19 facts of one output (readelf-facts.h).
  std::string facts(linker l, const std::string &file);
  // Expects both outputs' facts alike.
  void expect_same_facts(const std::string &file);
};

}  // namespace linkdyn
