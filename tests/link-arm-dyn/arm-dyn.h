// The fixture of the ARM dynamic link tests: the tests/link-dyn harness
// on the armhf guest, the two instruction sets a source is compiled for,
// and what several tests of programs and their own shared objects do.
#pragma once

#include <string>
#include <vector>

#include "tests/link-dyn/dyn-link.h"

namespace linkdyn {

// An instruction set of the guest: clang-19 flags that select it.
struct isa {
  const char *name;
  std::string flags;
};
extern const std::vector<isa> ISAS;  // ARM, then Thumb

struct arm_dyn : dyn_link {
  arm_dyn() : dyn_link(ARM_GUEST) {}

  static void write_file(const std::string &path, const std::string &text);

  // Links the program of ARGS (program()) into OUT with each linker; an
  // argument "@/NAME" stands for NAME in that linker's own folder (its
  // shared objects).  False with a test failure when either link fails.
  bool link_each(const std::vector<std::string> &args, const std::string &out,
                 bool pie = true);

  // Whether FILE of linker L's folder has a PT_ARM_EXIDX program header.
  bool has_exidx_segment(linker l, const std::string &file);
};

}  // namespace linkdyn
