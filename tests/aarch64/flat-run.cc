// Test-only loader: runs a guest from its flat image (NAME.bin beside
// NAME.elf) the way the simulator runs a program, so that guests can be
// compared with QEMU before the simulator loads ELF files itself.  The
// ELF file gives only the entry address and the load address of the
// image.
//
//   flat-run [simulator options] NAME.elf [program arguments]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/sim-main.h"

namespace {

template <class T> T read_le(const std::vector<uint8_t> &file, size_t offset) {
  T v{};
  if (offset + sizeof v <= file.size())
    std::memcpy(&v, file.data() + offset, sizeof v);
  return v;
}

bool read_file(const std::string &path, std::vector<uint8_t> &bytes) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    return false;
  bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return true;
}

// Entry address and the lowest address of a loaded segment with contents.
bool elf_layout(const std::vector<uint8_t> &elf, uint64_t &entry, uint64_t &base) {
  if (elf.size() < 64 || std::memcmp(elf.data(), "\177ELF", 4) != 0 || elf[4] != 2 ||
      elf[5] != 1 || read_le<uint16_t>(elf, 18) != 183)
    return false;
  entry = read_le<uint64_t>(elf, 24);
  uint64_t phoff = read_le<uint64_t>(elf, 32);
  uint16_t phentsize = read_le<uint16_t>(elf, 54), phnum = read_le<uint16_t>(elf, 56);
  base = ~0ull;
  for (unsigned i = 0; i < phnum; i++) {
    size_t ph = phoff + (size_t)i * phentsize;
    if (ph + 56 > elf.size())
      return false;
    if (read_le<uint32_t>(elf, ph) == 1 /* PT_LOAD */ && read_le<uint64_t>(elf, ph + 32) != 0)
      base = std::min(base, read_le<uint64_t>(elf, ph + 24));
  }
  return base != ~0ull;
}

}  // namespace

int main(int argc, char **argv) {
  // Options run up to the first word that does not start with '-'.
  int program = 1;
  while (program < argc && argv[program][0] == '-')
    program++;
  if (program >= argc) {
    std::fprintf(stderr, "usage: flat-run [options] NAME.elf [args]\n");
    return 1;
  }
  std::string elf_path = argv[program];
  std::string bin_path = elf_path.substr(0, elf_path.rfind('.')) + ".bin";
  std::vector<uint8_t> elf, image;
  uint64_t entry = 0, base = 0;
  if (!read_file(elf_path, elf) || !elf_layout(elf, entry, base) || !read_file(bin_path, image)) {
    std::fprintf(stderr, "flat-run: cannot use %s with %s\n", elf_path.c_str(), bin_path.c_str());
    return 1;
  }

  host_callback_table *callbacks = &sim_default_host_callbacks;
  callbacks->init(callbacks);
  std::vector<char *> open_argv = {argv[0], const_cast<char *>("--endian=little")};
  for (int i = 1; i < program; i++)
    open_argv.push_back(argv[i]);
  open_argv.push_back(nullptr);
  sim_state *sd = sim_instance_open(SIM_OPEN_MODE_STANDALONE, callbacks, nullptr,
                                    open_argv.data());
  if (sd == nullptr)
    return 1;
  if (sim_core_write_bytes(sd, nullptr, SIM_CORE_WRITE_MAP, image.data(), (sim_address)base,
                           (unsigned)image.size()) != image.size()) {
    std::fprintf(stderr, "flat-run: image does not fit in memory\n");
    return 1;
  }
  static char *empty_env[] = {nullptr};
  sim_program_setup(sd, nullptr, argv + program, empty_env);
  sd->processor->pc_store_fn(sd->processor, (sim_address)entry);

  sim_run_resume(sd, 0, 0);
  int status = 0, signal = 0;
  sim_run_stop_reason(sd, &status, &signal);
  std::fflush(stdout);
  sim_instance_close(sd, 0);
  if (status == SIM_RUN_EXITED)
    return signal;
  if ((status == SIM_RUN_STOPPED || status == SIM_RUN_SIGNALLED) && signal != 0) {
    std::fprintf(stderr, "program stopped with signal %d (%s).\n", signal, strsignal(signal));
    return signal;
  }
  std::fprintf(stderr, "program in undefined state (%d:%d)\n", status, signal);
  return 1;
}
