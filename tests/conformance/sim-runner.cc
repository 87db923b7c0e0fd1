// Child-process runner and test-program builder of the conformance tests.
#include "tests/conformance/sim-runner.h"

#include "tests/testlib/build.h"
#include "tests/testlib/process.h"

#include <fstream>

namespace conformance {

// Only the time limit is set here; the other process options keep their defaults.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       unsigned timeout_seconds) {
  testlib::process_options options;
  options.timeout_seconds = timeout_seconds;
  testlib::process_result p = testlib::run_process(program, args, options);
  return {p.status, std::move(p.out), std::move(p.err)};
}

// Neither runner passes a time limit, so the default of 20 seconds applies to both.
run_result run_sim(const std::vector<std::string>& args) { return run_program(SIM_PATH, args); }
run_result run_step(const std::vector<std::string>& args) { return run_program(STEP_PATH, args); }

program_set::program_set() : scratch_("sim-conformance-") {}

program_set::~program_set() = default;

std::string program_set::build(const std::string& name, const std::string& source,
                               const std::string& linker_script) {
  // An empty path means there is no scratch folder. Going on would put the files at the file
  // system's root.
  if (dir().empty()) return "";
  std::string base = dir() + "/" + name;
  std::string layout = "-Ttext=0x1000";
  if (!linker_script.empty()) {
    // The temporary stream closes at the end of this statement, so the script is completely
    // written before the linker reads it.
    std::ofstream(base + ".ld") << linker_script;
    layout = "-T '" + base + ".ld'";
  }
  return testlib::assemble_and_link(base, source, layout) == 0 ? base : "";
}

}  // namespace conformance
