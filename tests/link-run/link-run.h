// The end-to-end link helper: small guest programs compiled with clang-19,
// linked from one command line by qel-ld and by ld.lld-19, and run under
// QEMU and the simulator by tests/link/link-compare.sh, which requires the
// same standard output and exit status from every run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testlib/scratch.h"

namespace linkrun {

struct link_run : testing::Test {
  testlib::scratch_dir dir{"link-run-"};

  // Compiles C source into NAME.o for a guest without (or with) the C
  // library; extra clang flags after the guest's own.
  std::string c(const std::string &name, const std::string &source,
                bool libc = false, const std::string &flags = "");
  // Assembles AArch64 assembly TEXT into NAME.o (an ELF object for any
  // guest).
  std::string assemble(const std::string &name, const std::string &text);
  // An llvm-ar-19 archive of the objects.
  std::string archive(const std::string &name,
                      const std::vector<std::string> &objects);

  // Links the guest runtime's first object, ARGS (options and objects)
  // and the runtime's archives with both linkers, runs both outputs and
  // expects them alike.  A bare guest gets the same command line for both
  // linkers; a C-library guest keeps ld.lld-19's script and gets qel-ld's
  // placement options instead.
  // COMPARE goes to link-compare.sh before the link's words (--keep,
  // --reserve, --sim-args).
  void expect_alike(const std::vector<std::string> &args, bool libc = false,
                    const std::vector<std::string> &compare = {});

  // Runs qel-ld alone: its status, and its standard error in *err.
  int qel_ld(const std::vector<std::string> &args, std::string *err);

  // The bare guest's command line around ARGS (the runtime's first object
  // before, its archives after), as expect_alike passes it.
  std::vector<std::string> bare_command(const std::vector<std::string> &args);
  // Links with LINKER ("qel-ld" or "ld.lld-19") into OUT; true on success.
  bool link_with(const std::string &linker, std::vector<std::string> args,
                 const std::string &out);
};

}  // namespace linkrun
