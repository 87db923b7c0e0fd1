// Pieces shared by the generators of random guest programs: the
// pseudo-random stream and printf-style formatting into a string.
#ifndef TESTS_AARCH64_DIFF_GEN_COMMON_H
#define TESTS_AARCH64_DIFF_GEN_COMMON_H

#include <cstdarg>
#include <cstdint>
#include <cstdio>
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

}  // namespace diffgen

#endif
