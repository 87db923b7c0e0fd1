// Test bench for the AArch64 model (see machine.h).
#include "tests/aarch64/machine.h"

#include "tests/testlib/scratch.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

// The text reaches the tools through files in a scratch directory: in.s is assembled to in.o, and
// llvm-objcopy then copies the .text section alone into in.bin, so anything placed in another
// section is not in the returned bytes. A failure of either tool throws with the source text in
// the message.
std::vector<uint8_t> assemble(const std::string &text) {
  testlib::scratch_dir dir("a64-asm.");
  if (dir.path().empty())
    throw std::runtime_error("mkdtemp failed");
  const std::string &base = dir.path();
  {
    // The inner block closes the stream, so the whole text is on disk before the shell command
    // reads it.
    std::ofstream s(base + "/in.s");
    s << text << "\n";
  }
  std::string cmd = std::string(LLVM_MC) + " -triple=aarch64 -filetype=obj -o " + base +
                    "/in.o " + base + "/in.s && " + LLVM_OBJCOPY +
                    " -O binary -j .text " + base + "/in.o " + base + "/in.bin";
  int rc = std::system(cmd.c_str());
  std::ifstream b(base + "/in.bin", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(b)), std::istreambuf_iterator<char>());
  b.close();
  // The directory goes before the exit status is looked at, so a failed assembly leaves no files
  // behind either. The bytes are already in memory by then.
  dir.remove();
  if (rc != 0)
    throw std::runtime_error("assembly failed:\n" + text);
  return bytes;
}

Machine::Machine(std::vector<std::string> options) {
  // The callback table is shared by the whole process, so only the first Machine initialises it;
  // later instances reuse it.
  static bool callbacks_ready = false;
  if (!callbacks_ready) {
    sim_default_host_callbacks.init(&sim_default_host_callbacks);
    callbacks_ready = true;
  }
  std::vector<std::string> words = {"aarch64-sim", "--endian=little"};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char *> argv;
  // argv points into the strings held by words, so words must not grow or change once this loop
  // has run.
  for (auto &w : words)
    argv.push_back(w.data());
  argv.push_back(nullptr);
  sd_ = sim_instance_open(SIM_OPEN_MODE_STANDALONE, &sim_default_host_callbacks, nullptr,
                          argv.data());
  if (sd_ == nullptr)
    throw std::runtime_error("sim_instance_open failed");
}

Machine::~Machine() { sim_instance_close(sd_, 0); }

void Machine::write(uint64_t address, const void *data, size_t size) {
  if (sim_core_write_bytes(sd_, nullptr, SIM_CORE_WRITE_MAP, data, (sim_address)address,
                           (unsigned)size) != size)
    throw std::runtime_error("write outside memory");
}

void Machine::write_words(uint64_t address, const std::vector<uint32_t> &words) {
  write(address, words.data(), words.size() * 4);
}

uint64_t Machine::read_u64(uint64_t address) {
  uint64_t v = 0;
  sim_core_read_bytes(sd_, nullptr, SIM_CORE_READ_MAP, &v, (sim_address)address, 8);
  return v;
}

uint32_t Machine::read_u32(uint64_t address) {
  uint32_t v = 0;
  sim_core_read_bytes(sd_, nullptr, SIM_CORE_READ_MAP, &v, (sim_address)address, 4);
  return v;
}

uint8_t Machine::read_u8(uint64_t address) {
  uint8_t v = 0;
  sim_core_read_bytes(sd_, nullptr, SIM_CORE_READ_MAP, &v, (sim_address)address, 1);
  return v;
}

// There is no program file, hence the null argument. The PC is stored last, so that the entry
// holds whatever the setup left there. Tests set their registers and flags after this call, since
// it prepares the register state.
void Machine::setup(uint64_t entry) {
  static char name[] = "guest";
  static char *argv[] = {name, nullptr};
  static char *envp[] = {nullptr};
  sim_program_setup(sd_, nullptr, argv, envp);
  cpu()->pc_store_fn(cpu(), (sim_address)entry);
}

size_t Machine::load(const std::string &assembly, uint64_t address) {
  std::vector<uint8_t> code = assemble(assembly);
  write(address, code.data(), code.size());
  setup(address);
  return code.size();
}

Stop Machine::run() {
  sim_run_resume(sd_, 0, 0);
  Stop s{};
  sim_run_stop_reason(sd_, &s.status, &s.signal);
  return s;
}

// Each line is copied unless it contains "branch:" anywhere. A last line without a newline gains
// one: "a\nbranch: x\nb" becomes "a\nb\n", and an empty input stays empty.
std::string without_branch_trace(const std::string &err) {
  std::string report;
  for (size_t at = 0, end; at < err.size(); at = end + 1) {
    end = err.find('\n', at);
    if (end == std::string::npos)
      end = err.size();
    std::string line = err.substr(at, end - at);
    if (line.find("branch:") == std::string::npos)
      report += line + "\n";
  }
  return report;
}
