// The guest fuzzer's unit of work: one program file (a base image and the
// edits that make it, so that a finding can be shrunk by dropping edits)
// and the simulator options its three runs share, made from one 64-bit
// seed either by generating random A64 code or by damaging a seed
// program field by field.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace guest_fuzz {

using bytes = std::vector<uint8_t>;

struct edit {
  uint64_t at;
  bytes data;
};

struct fuzz_case {
  bytes base;
  std::vector<edit> edits;
  uint64_t truncate = ~0ull;          // file length after the edits
  std::vector<std::string> options;   // given to every run
  std::vector<std::string> trace;     // the traced run's further options
  std::vector<std::string> env;       // VAR=VALUE for every run
  std::string origin;                 // "generated" or the seed's path
};

// The file the edits make: edits past the end grow nothing.
bytes image_of(const fuzz_case &c);

using random_source = std::mt19937_64;

// Values at the edges of the guest address space and of the 128 MiB
// region, shared by the generator and the mutator.
const std::vector<uint64_t> &edge_values();

// A random A64 program packed into an ELF executable, with options for
// the memory layout it was placed in.
fuzz_case generate_program(random_source &random);

// One A64 instruction word of any group, valid or not; PC and the body's
// extent guide branch offsets.
uint32_t random_instruction(random_source &random, uint64_t pc, uint64_t body_low,
                            uint64_t body_high);

// A mostly valid word of the common forms, so that runs go on.
uint32_t tame_instruction(random_source &random, uint64_t pc, uint64_t body_low,
                          uint64_t body_high);

// A seed program damaged field by field (headers, program and section
// headers, symbols, entry point, code and data words).
fuzz_case mutate_seed(random_source &random, const bytes &seed, const std::string &path);

// The options of the bound and of the traced run, drawn for a case whose
// program is already made.
void add_run_options(random_source &random, fuzz_case &c);

}  // namespace guest_fuzz
