// llvm-mc-19 and llvm-objcopy-19 run on a scratch file.
#include "tests/arm-stubs/arm-asm.h"

#include <fstream>
#include <iterator>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace armtest {

// Writes the source to a scratch file, assembles it and extracts .text as a flat binary in one
// shell line, then reads that binary back. The second tool runs only if the first succeeds, so a
// failure of either one returns no value.
std::optional<std::vector<qel_byte>> assemble_text(const std::string &triple,
                                                   const std::string &source,
                                                   std::string *log,
                                                   const std::string &attributes) {
  testlib::scratch_dir dir("arm-stubs-");
  // This early return leaves log untouched, so an empty log can accompany a missing result.
  if (dir.path().empty()) return std::nullopt;
  const std::string s = dir.file("in.s"), o = dir.file("in.o"), bin = dir.file("text.bin");
  std::ofstream(s) << source << "\n";
  std::string out;
  int status = 0;
  const std::string mattr = attributes.empty() ? "" : " -mattr=" + attributes;
  if (!testlib::shell_capture("llvm-mc-19 -triple=" + triple + mattr + " -filetype=obj '" + s +
                                  "' -o '" + o + "' 2>&1 && llvm-objcopy-19 -O binary "
                                  "--only-section=.text '" + o + "' '" + bin + "' 2>&1",
                              out, status) ||
      status != 0) {
    // Both commands send their errors to standard output, which is how the messages reach log.
    if (log) *log = out;
    return std::nullopt;
  }
  std::ifstream in(bin, std::ios::binary);
  return std::vector<qel_byte>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace armtest
