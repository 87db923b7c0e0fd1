// Sample files for the mutation tests, built once per process with the
// LLVM tools in a scratch directory, and the mutations applied to them.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "objfile/qel.h"

namespace robustness {

using bytes = std::vector<unsigned char>;

// Runs a shell command; returns its standard output, sets *status.
std::string run(const std::string &command, int *status = nullptr);

// A scratch directory removed at normal exit.
const std::string &scratch_dir();

bytes read_file(const std::string &path);
void write_file(const std::string &path, const bytes &data);

enum class sample_kind { elf, ihex };

struct sample {
  std::string name;
  sample_kind kind;
  bool executable;  // runnable by the simulator
  bytes data;
};

// The named sample ("exe", "obj", "so", "be_obj", "be_exe", "zlib_obj",
// "zstd_exe", "ilp32_obj", "ilp32_be_obj", "arm_obj", "armeb_obj", "arm_exe", "armeb8_exe", "ihex"); throws when the tools fail.  A sample whose
// tool support is missing (zstd) comes back empty.
const sample &sample_named(const std::string &name);

// True when the test binary runs under AddressSanitizer: the sweeps then
// go longer.
bool sanitized();
// Rounds of a sweep: `normal` in the plain build, `long_run` under the
// sanitizers; ROBUSTNESS_ROUNDS in the environment overrides both.
int rounds(int normal, int long_run);

// The fixed seed of a sample's sweep; ROBUSTNESS_SEED in the environment
// moves it, to explore further than the suite does.
uint32_t seed_for(const std::string &sample_name);

// Byte ranges of an ELF file worth damaging more often than the rest: the
// file header, the program and section header tables and the contents of
// each section.  Works for both classes and byte orders; ranges that do
// not fit in the file are left out.
std::vector<std::pair<size_t, size_t>> elf_regions(const bytes &b);

// One damaged variant of `original`: a truncation, or a few bytes or
// fields overwritten (inside `regions` more often than elsewhere).  Text
// formats get hex digits and record marks as well as raw bytes.
bytes mutate(const bytes &original,
             const std::vector<std::pair<size_t, size_t>> &regions, bool text,
             std::mt19937 &random);

// While it lives, the library's reports and assertion messages go
// nowhere (a sweep makes thousands of them).
class quiet_library {
 public:
  quiet_library();
  ~quiet_library();
  quiet_library(const quiet_library &) = delete;
  quiet_library &operator=(const quiet_library &) = delete;

 private:
  qel_report_handler previous_report_;
  qel_assertion_handler previous_assertion_;
};

// Reads every byte of a text the library handed out (NULL is fine).
void touch(const char *text);

// Recomputes the checksum of every well-formed Intel Hex record, so that
// damage inside a record reaches the reader's later checks.
void fix_ihex_checksums(bytes &b);

}  // namespace robustness
