// Damaged and hostile names through every demangler: random edits of real
// C++ names from this machine's libraries and of Rust, D and Ada names,
// deep nesting and long back-reference chains.  Each name either
// demangles or is refused; none may crash, hang or grow without bound.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "demangle/demangle.h"
#include "samples.h"

using namespace robustness;

namespace {

// Real C++ names from the system's libstdc++ and a few in other manglings are edited at random and
// fed to the demanglers through run_all(). A second test builds very deep or very long names by
// hand. Results are thrown away apart from one, so the sweep passes by finishing. Where the
// library cannot be listed, this returns an empty list and the seven fixed names carry the sweep.
std::vector<std::string> library_names() {
  int status = 0;
  std::string out = run(
      "llvm-nm-19 -D --defined-only --format=just-symbols /usr/lib/x86_64-linux-gnu/libstdc++.so.6 "
      "2>/dev/null | sed 's/@.*//' | grep '^_Z' | sort -u | head -4000",
      &status);
  std::vector<std::string> names;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    names.push_back(line);
  return names;
}

// A name goes to all the demanglers here whatever its language, so each also sees names made for
// the others. A refusal is null, which free accepts.
void run_all(const std::string &name) {
  static const int option_sets[] = {0, 1, 1 | 0x8, 0x10 | 1, 0x25, 0x40001, 0x20000, 0x10000,
                                    0x8000};
  for (int options : option_sets)
    std::free(demangle_symbol(name.c_str(), options));
  std::free(demangle_cpp_symbol(name.c_str(), 0x11));
  std::free(demangle_rust_symbol(name.c_str(), 0x40008));
  std::free(demangle_d_symbol(name.c_str(), 0x40000));
  std::free(demangle_ada_symbol(name.c_str()));
}

std::string edit(const std::string &original, std::mt19937 &random) {
  static const char alphabet[] = "_ZNSEIJTLXDKVRPOFACMQUsvirSt0123456789abzBYWPlEp.$";
  std::string s = original;
  int changes = 1 + int(random() % 4);
  // Edits can shrink the name to nothing; the loop stops there, since at is drawn modulo the
  // length.
  for (int c = 0; c < changes && !s.empty(); c++) {
    size_t at = random() % s.size();
    switch (random() % 4) {
    case 0: s[at] = alphabet[random() % (sizeof alphabet - 1)]; break;
    case 1: s.insert(at, 1, alphabet[random() % (sizeof alphabet - 1)]); break;
    case 2: s.erase(at, 1); break;
    // Copies 1 to 12 characters from one random place to another, fewer when the name ends first,
    // which can repeat or nest whole pieces.
    default: s.insert(at, s.substr(random() % s.size(), 1 + random() % 12)); break;
    }
  }
  return s;
}

TEST(DemangleMutation, EditedNamesNeverCrash) {
  std::vector<std::string> names = library_names();
  for (const char *extra : {"_RNvNtCs1234_7mycrate3foo3bar", "_RINvCs1_1a1fFG_RL0_hEuEB2_",
                            "_ZN3foo3bar17h0123456789abcdefE", "_D3std5stdio__T7writelnTAyaZQnFQhZv",
                            "_D8demangle__T4testVAyaa3_616263ZQtFZv", "pkg__sub__Oadd", "objSI"})
    names.push_back(extra);
  ASSERT_FALSE(names.empty());
  std::mt19937 random(seed_for("demangle"));
  const int variants = rounds(20000, 200000);
  for (int v = 0; v < variants; v++)
    run_all(edit(names[random() % names.size()], random));
}

std::string repeat(const std::string &s, int n) {
  std::string out;
  for (int i = 0; i < n; i++) out += s;
  return out;
}

TEST(DemangleMutation, DeepNestingAndLongChains) {
  const std::vector<std::string> hostile = {
      "_Z1f" + repeat("P", 100000) + "i",
      "_Z1fI" + repeat("I", 50000) + "i" + repeat("E", 50000) + "Evv",
      "_Z1f" + repeat("F", 5000) + "v" + repeat("E", 5000),
      "_Z1fIXadsr" + repeat("1a", 20000) + "EEEvv",
      "_RINvCs1_1a1f" + repeat("R", 100000) + "hEE",
      "_RINvCs1_1a1f" + repeat("B_", 10000) + "E",
      "_RNv" + repeat("Nv", 50000) + "C1a1b",
      "_D1a" + repeat("P", 100000) + "i",
      "_D1a" + repeat("Q", 10000) + "b",
      "_D" + repeat("3foo", 100000) + "Z",
      repeat("pkg__", 100000) + "x",
  };
  for (const std::string &name : hostile)
    run_all(name);
  // Names whose printing doubles with every level: refused in bounded work.
  std::string doubling = "_Z1fI1pI1aS0_E";
  const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  for (int k = 0, last = 2; k < 60; k++, last++) {
    std::string sid = "S";
    for (int d = last - 1; ; d /= 36) {
      sid.insert(1, 1, digits[d % 36]);
      if (d < 36) break;
    }
    sid += "_";
    // For k = 0 the id is S1_ and the piece added is S_IS1_S1_E; for k = 1 it is S_IS2_S2_E.
    // Naming one id twice lets the printed text grow twofold while the name gains only a few
    // characters.
    doubling += "S_I" + sid + sid + "E";
  }
  doubling += "Evv";
  // The one result that is checked: null means refused.
  EXPECT_EQ(demangle_symbol(doubling.c_str(), 1), nullptr);
}

}  // namespace
