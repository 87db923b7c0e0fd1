// By-hand check of iWMMXt rows against QEMU's iWMMXt CPU model: each
// argument is a case of hex words joined by '+' (setup words first); the
// output gives, per case, the words, our text of the last word and what
// running the words changed.
//   iwmmxt-qemu-probe [--machine N] CASE...
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "tests/disasm-arm/arm-fixture.h"
#include "tests/disasm-arm/iwmmxt-qemu.h"
#include "tests/testlib/scratch.h"

int main(int argc, char **argv) {
  uint64_t machine = 12;  // iwmmxt
  std::vector<armtest::iwmmxt_case> cases;
  std::vector<std::string> names;
  for (int i = 1; i < argc; ++i) {
    if (!strcmp(argv[i], "--machine") && i + 1 < argc) {
      machine = strtoull(argv[++i], nullptr, 0);
      continue;
    }
    armtest::iwmmxt_case words;
    std::istringstream parts(argv[i]);
    std::string part;
    while (std::getline(parts, part, '+')) {
      char *end = nullptr;
      words.push_back(uint32_t(strtoul(part.c_str(), &end, 16)));
      if (part.empty() || *end) {
        fprintf(stderr, "iwmmxt-qemu-probe: bad case '%s'\n", argv[i]);
        return 2;
      }
    }
    cases.push_back(words);
    names.push_back(argv[i]);
  }
  if (cases.empty()) {
    fprintf(stderr, "usage: iwmmxt-qemu-probe [--machine N] CASE...\n");
    return 2;
  }
  if (!*QEMU_ARM) {
    fprintf(stderr, "iwmmxt-qemu-probe: no qemu-arm was found when the build was configured\n");
    return 1;
  }
  testlib::scratch_dir dir("iwmmxt-probe-");
  const armtest::iwmmxt_run run =
      armtest::run_iwmmxt_cases(cases, dir.path(), DISASM_ARM_SOURCE_DIR, QEMU_ARM);
  if (!run.ok) {
    fprintf(stderr, "iwmmxt-qemu-probe: %s\n", run.error.c_str());
    return 1;
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    armtest::context ctx(false, machine, true);
    ctx.words({cases[i].back()});
    printf("case %s\ntext %s\n", names[i].c_str(), ctx.print(0).c_str());
    for (const std::string &fact : run.facts[i]) printf("%s\n", fact.c_str());
  }
  return 0;
}
