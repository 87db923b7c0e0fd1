// Test-only program: compares qel-disasm with llvm-objdump-19 -d on files,
// or on random words with a fixed seed, and prints the agreement figures
// and the disagreeing mnemonics, one fact a line.
//   disasm-compare [--show N] FILE...
//   disasm-compare [--show N] --random COUNT SEED
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "compare.h"
#include "random-words.h"

// Collects the inputs, either the files named on the command line or one generated object of
// random words, compares them one by one and adds the results into a single total. The figures are
// printed only once every input has been compared, so a failure on one of them ends the run with
// status 1 and no figures. Disagreements alone don't change the exit status, which stays 0.
int main(int argc, char** argv) {
  size_t show = 10;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "--show") == 0) {
    show = size_t(std::atol(argv[i + 1]));
    i += 2;
  }
  std::vector<std::string> files;
  std::string scratch;
  // Since i has already moved past --show, that option must come first. Both COUNT and SEED must
  // follow, otherwise the arguments are taken as file names.
  if (i + 2 < argc + 0 && std::strcmp(argv[i], "--random") == 0) {
    const uint64_t count = std::strtoull(argv[i + 1], nullptr, 10);
    const uint64_t seed = std::strtoull(argv[i + 2], nullptr, 10);
    std::string error;
    scratch = disasm_compare::random_word_object(count, seed, &error);
    if (scratch.empty()) {
      std::fprintf(stderr, "disasm-compare: %s\n", error.c_str());
      return 1;
    }
    files.push_back(scratch);
  } else {
    for (; i < argc; ++i) files.push_back(argv[i]);
  }
  disasm_compare::result total;
  for (const std::string& f : files) {
    std::string error;
    disasm_compare::result r;
    if (!disasm_compare::compare_file(f, &r, show, &error)) {
      std::fprintf(stderr, "disasm-compare: %s\n", error.c_str());
      return 1;
    }
    total.compared += r.compared;
    total.agreed += r.agreed;
    total.both_undefined += r.both_undefined;
    total.only_we_undefined += r.only_we_undefined;
    total.only_llvm_undefined += r.only_llvm_undefined;
    for (const auto& [m, n] : r.by_mnemonic) total.by_mnemonic[m] += n;
    // The example limit holds for the whole run: with show at 10, files that return 7 and 6
    // examples contribute 7 and 3.
    for (const auto& e : r.examples)
      if (total.examples.size() < show) total.examples.push_back(e);
  }
  if (!scratch.empty()) std::remove(scratch.c_str());
  std::printf("compared %" PRIu64 "\n", total.compared);
  std::printf("agreed %" PRIu64 "\n", total.agreed);
  // With nothing compared the figure is 100, which avoids dividing zero by zero.
  std::printf("agreement %.4f%%\n",
              total.compared ? 100.0 * double(total.agreed) / double(total.compared) : 100.0);
  std::printf("both undefined %" PRIu64 "\n", total.both_undefined);
  std::printf("only ours undefined %" PRIu64 "\n", total.only_we_undefined);
  std::printf("only llvm undefined %" PRIu64 "\n", total.only_llvm_undefined);
  for (const auto& [m, n] : total.by_mnemonic) std::printf("differs %s %" PRIu64 "\n", m.c_str(), n);
  for (const auto& e : total.examples) std::printf("example %s\n", e.c_str());
  return 0;
}
