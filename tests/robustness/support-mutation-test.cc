// Random input through the support library's readers of outside text and
// bytes: argument splitting (and its round trip through the writer), @file
// expansion of random files, and every floating-point storage format
// decoding random bytes from buffers of exactly its size.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>

#include "samples.h"
#include "support/arg-vector.h"
#include "support/float-format.h"

using namespace robustness;

namespace {

// A heap text of exactly its length plus the terminator, so that a read
// past the end shows under the sanitizers.
struct exact_text {
  // Owned by the struct. An implicit copy would share the pointer and free it twice, so instances
  // are used in place.
  char *text;
  explicit exact_text(const std::string &s) : text(static_cast<char *>(malloc(s.size() + 1))) {
    memcpy(text, s.c_str(), s.size() + 1);
  }
  ~exact_text() { free(text); }
};

// Gives 0 to most - 1 characters, so a most of 40 yields at most 39, and most must not be zero.
// The alphabet's own terminator is left out of the draw, which keeps the text free of embedded
// NULs and its C string as long as the std::string.
std::string random_words(std::mt19937 &random, size_t most) {
  static const char alphabet[] = " \t\n\r\v\f'\"\\ab@x\x01\xff";
  std::string s;
  const size_t length = random() % most;
  for (size_t i = 0; i < length; i++) s += alphabet[random() % (sizeof alphabet - 1)];
  return s;
}

// Copies the strings, so the result outlives the vector; a null vector gives an empty list.
std::vector<std::string> strings_of(char **vector) {
  std::vector<std::string> out;
  for (char **p = vector; p && *p; p++) out.push_back(*p);
  return out;
}

TEST(SupportMutation, SplittingRandomTextAndWritingItBack) {
  std::mt19937 random(seed_for("split"));
  const int count = rounds(3000, 20000);
  const std::string path = scratch_dir() + "/written";
  for (int round = 0; round < count; round++) {
    exact_text input(random_words(random, 40));
    char **vector = arg_vector_from_string(input.text);
    ASSERT_NE(vector, nullptr);
    // What the writer puts out reads back as the same arguments.
    FILE *out = fopen(path.c_str(), "w");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(arg_vector_write(vector, out), 0);
    // Closing flushes the stream; read_file would otherwise see a short or empty file.
    fclose(out);
    bytes written = read_file(path);
    exact_text again(std::string(written.begin(), written.end()));
    char **back = arg_vector_from_string(again.text);
    // Compares the arguments and not the text, because quoting and spacing may differ between the
    // input and what the writer produced.
    EXPECT_EQ(strings_of(back), strings_of(vector)) << "input: " << input.text;
    arg_vector_free(back);
    arg_vector_free(vector);
    // Stops at the first failing input, after both vectors are freed, so that one bad case does
    // not flood the log.
    if (HasFailure()) return;
  }
}

TEST(SupportMutation, AtFilesOfRandomText) {
  std::mt19937 random(seed_for("atfile"));
  const int count = rounds(300, 2000);
  const std::string dir = scratch_dir();
  const std::string first = dir + "/a", second = dir + "/b";
  for (int round = 0; round < count; round++) {
    // Two files that may name each other, so chains and empty files occur
    // (never a cycle, which ends the program by design).
    write_file(first, [&] {
      std::string s = random_words(random, 30);
      // Only the first file is given a reference by path, so the chain runs one way, from a to b.
      // The spaces separate the name from the random text around it.
      if (random() % 2) s += " @" + second + " ";
      return bytes(s.begin(), s.end());
    }());
    std::string text = random_words(random, 30);
    write_file(second, bytes(text.begin(), text.end()));
    std::string at_first = "@" + first, at_second = "@" + second;
    const char *args[] = {"prog", at_first.c_str(), "plain", at_second.c_str(), "@/nonexistent",
                          nullptr};
    // The expansion may replace the vector through its pointer, so the original is kept aside:
    // both are freed when they differ, and just one when nothing was replaced.
    char **original = arg_vector_dup(args);
    char **vector = original;
    // Counts the arguments without the closing null; the expansion updates it to match the new
    // vector.
    int n = 5;
    arg_vector_expand_at_files(&n, &vector);
    EXPECT_EQ(n, arg_vector_count(vector));
    // A name that cannot be opened stays as a literal argument. Being last, it is found at n - 1
    // however many words the other files added.
    EXPECT_STREQ(vector[n - 1], "@/nonexistent");
    if (vector != original) arg_vector_free(vector);
    arg_vector_free(original);
    // The result is heap memory that the caller must free.
    char *quoted = at_file_to_quoted_command("prog", at_first.c_str());
    EXPECT_NE(quoted, nullptr);
    free(quoted);
    if (HasFailure()) return;
  }
}

TEST(SupportMutation, FloatFormatsDecodeAndEncodeAnyBytes) {
  const float_format *formats[] = {
      &floatformat_ieee_half_big, &floatformat_ieee_half_little,
      &floatformat_ieee_single_big, &floatformat_ieee_single_little,
      &floatformat_ieee_double_big, &floatformat_ieee_double_little,
      &floatformat_ieee_quad_big, &floatformat_ieee_quad_little,
      &floatformat_ieee_double_littlebyte_bigword, &floatformat_vax_f,
      &floatformat_vax_d, &floatformat_vax_g, &floatformat_i387_ext,
      &floatformat_m68881_ext, &floatformat_i960_ext, &floatformat_m88110_ext,
      &floatformat_m88110_ext_harris, &floatformat_arm_ext_big,
      &floatformat_arm_ext_littlebyte_bigword, &floatformat_ia64_spill_big,
      &floatformat_ia64_spill_little, &floatformat_ibm_long_double_big,
      &floatformat_ibm_long_double_little, &floatformat_bfloat16_big,
      &floatformat_bfloat16_little};
  std::mt19937 random(seed_for("float"));
  const int count = rounds(500, 3000);
  const double specials[] = {0.0, -0.0, 1.0, -1.5, std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity(),
                             std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::denorm_min(),
                             std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::min(), 1e-300, 6.5e4, 3.4e38};
  for (const float_format *format : formats) {
    SCOPED_TRACE(format->name);
    // Whole bytes: a 16-bit half gives 2, so both buffers below hold exactly one stored value.
    const size_t size = format->total_bits / 8;
    for (int round = 0; round < count; round++) {
      std::unique_ptr<unsigned char[]> stored(new unsigned char[size]);
      for (size_t i = 0; i < size; i++) stored[i] = uint8_t(random());
      double value = 0;
      float_format_decode(format, stored.get(), &value);
      // The verdict is ignored, as random bytes may be either; the call only has to stay within
      // the buffer.
      float_format_is_valid(format, stored.get());
      // A value decoded from the format encodes back to a value that
      // decodes the same (NaNs stay NaNs).
      std::unique_ptr<unsigned char[]> again(new unsigned char[size]);
      float_format_encode(format, &value, again.get());
      double back = 0;
      float_format_decode(format, again.get(), &back);
      // NaN compares unequal even to itself, so it needs its own check before the equality below.
      if (std::isnan(value)) {
        EXPECT_TRUE(std::isnan(back));
      } else if (format->is_valid == float_format_valid_any) {
        // Asked only of formats whose validity check is the generic one; for the others the round
        // trip just has to run. Zeros of either sign compare equal here, so a lost sign of zero
        // would not show.
        EXPECT_EQ(back, value);
      }
      // The first 13 rounds take the special values in order. Later ones scale a number between
      // about -2e9 and 2.3e9 by a power of two from -1100 to 1099, wide enough to overflow to
      // infinity at one end and to reach denormals or zero at the other.
      const double any = round < int(std::size(specials)) ? specials[round]
                                                          : std::ldexp(double(random()) - 2e9,
                                                                       int(random() % 2200) - 1100);
      // No value is compared this time, because a narrow format cannot hold every double: 3.4e38
      // is far beyond a half.
      float_format_encode(format, &any, again.get());
      float_format_decode(format, again.get(), &back);
      if (HasFailure()) return;
    }
  }
}

}  // namespace
