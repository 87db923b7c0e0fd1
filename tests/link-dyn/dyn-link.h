// The harness of the dynamic link tests: C sources compiled with clang-19
// for the AArch64 GNU/Linux sysroot, linked from one command line by
// qel-ld and by ld.lld-19, each linker's programs and shared objects kept
// in a folder of their own, and run under qemu-aarch64 -L with that folder
// as the library path.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace linkdyn {

// The sysroot of the guests' C library.
extern const char *const SYSROOT;

// The two linkers, qel-ld first.
enum class linker { QEL, LLD };
const char *linker_name(linker l);

struct dyn_link : testing::Test {
  testlib::scratch_dir dir{"link-dyn-"};

  // Skips the test when QEMU or the sysroot is missing.
  void SetUp() override;

  // Compiles C source into NAME.o with clang-19 for the sysroot; FLAGS
  // come after the target's (-fPIC, -fPIE, -fno-pic, ...).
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

  // Runs PROGRAM of linker L's folder under QEMU with the folder as the
  // library path; QEMU_ARGS before the program (-cpu max).
  testlib::process_result run(linker l, const std::string &program,
                              const std::vector<std::string> &qemu_args = {});
  // Runs PROGRAM of both folders and expects the same output and status;
  // answers qel-ld's run.
  testlib::process_result expect_same_run(const std::string &program,
                                          const std::vector<std::string> &qemu_args = {});

  // The llvm-readelf-19 facts of one output (readelf-facts.h).
  std::string facts(linker l, const std::string &file);
  // Expects both outputs' facts alike.
  void expect_same_facts(const std::string &file);
};

}  // namespace linkdyn
