// The ARM dynamic link fixture's helpers (arm-dyn.h).
#include "tests/link-arm-dyn/arm-dyn.h"

#include <fstream>

namespace linkdyn {

const std::vector<isa> ISAS = {{"arm", ""}, {"thumb", "--target=thumbv7a-linux-gnueabihf -mthumb"}};

void arm_dyn::write_file(const std::string &path, const std::string &text) {
  // The temporary stream closes at the end of the statement, so the text is on disk before a tool
  // reads it.
  std::ofstream(path, std::ios::binary) << text;
}

bool arm_dyn::link_each(const std::vector<std::string> &args, const std::string &out,
                        bool pie) {
  bool ok = true;
  for (linker l : {linker::LLD, linker::QEL}) {
    // Each linker gets a fresh copy, as the marks are replaced in place: "@/libver.so" loses only
    // its "@" and becomes out_dir(l) + "/libver.so".
    std::vector<std::string> own = args;
    for (std::string &a : own)
      if (a.compare(0, 2, "@/") == 0) a = out_dir(l) + a.substr(1);
    std::string err;
    const int status = link(l, program(own, pie), out, &err);
    // EXPECT lets QEL link even after LLD fails; ASSERT would not compile in a function returning
    // bool.
    EXPECT_EQ(status, 0) << linker_name(l) << " " << out << ":\n" << err;
    ok &= status == 0;
  }
  return ok;
}

bool arm_dyn::has_exidx_segment(linker l, const std::string &file) {
  const testlib::process_result r =
      testlib::run_process(LLVM_READELF, {"-l", out_dir(l) + "/" + file});
  // Without this check a failed dump would read as a missing segment.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out.find("EXIDX") != std::string::npos;
}

}  // namespace linkdyn
