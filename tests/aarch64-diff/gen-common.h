// Pieces shared by the generators of random guest programs: the
// pseudo-random stream and printf-style formatting into a string.
#ifndef TESTS_AARCH64_DIFF_GEN_COMMON_H
#define TESTS_AARCH64_DIFF_GEN_COMMON_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace diffgen {

class Rng {
 public:
  // Seeds are scrambled so that neighbouring seeds give unrelated streams.
  explicit Rng(uint64_t seed) : state_(seed) { state_ = next() ^ 0x5DEECE66Dull; }
  uint64_t next() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n).
  unsigned below(unsigned n) { return static_cast<unsigned>(next() % n); }
  int range(int lo, int hi) { return lo + static_cast<int>(below(hi - lo + 1)); }
  bool chance(unsigned percent) { return below(100) < percent; }

 private:
  uint64_t state_;
};

std::string fmt(const char *f, ...) __attribute__((format(printf, 1, 2)));
inline std::string fmt(const char *f, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// The command line SEED COUNT LENGTH OUTPUT.S; false (after a message)
// when it is not one.
struct Arguments {
  uint64_t seed;
  int count, length;
  const char *output;
};
inline bool parse_arguments(int argc, char **argv, Arguments &a) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s SEED COUNT LENGTH OUTPUT.S\n", argv[0]);
    return false;
  }
  a.seed = std::strtoull(argv[1], nullptr, 0);
  a.count = std::atoi(argv[2]);
  a.length = std::atoi(argv[3]);
  a.output = argv[4];
  if (a.count <= 0 || a.length < 0) {
    std::fprintf(stderr, "%s: COUNT must be positive and LENGTH not negative\n", argv[0]);
    return false;
  }
  return true;
}

// The table of the cases for the driver, then the whole text to the file;
// the exit status of the generator.
inline int finish_program(std::string &out, int count, const char *path) {
  out += "\n    .section .rodata\n    .p2align 3\n    .globl diff_cases\ndiff_cases:\n";
  for (int i = 0; i < count; ++i) out += fmt("    .quad diff_case_%d\n", i);
  out += fmt("    .globl diff_case_count\ndiff_case_count:\n    .quad %d\n", count);
  FILE *f = std::fopen(path, "w");
  if (!f) {
    std::perror(path);
    return 1;
  }
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) {
    std::perror(path);
    return 1;
  }
  return 0;
}

}  // namespace diffgen

#endif
