// Differential test against llvm-cxxfilt-19: every _Z name exported by
// libstdc++ and libLLVM on this machine, demangled by both.  One
// normaliser holds the differences that are by design in our printing:
//   1. closing template lists are printed "> >", not ">>";
//   2. "decltype (" carries a blank; the null pointer type prints as
//      "decltype(nullptr)", not "std::nullptr_t";
//   3. lambdas print "{lambda(params)#N}", not "'lambda'(params)";
//   4. unnamed types print "{unnamed type#N}", not "'unnamed'";
//   5. clone suffixes print " [clone .x]", not " (.x)".
// What remains is counted; the known classes (template parameters resolved
// when printed, local functions printed without their return type,
// expressions parenthesised by the subexpression rule, "operator<< <",
// "&A::f" naming a member function without its parameters) stay under the
// agreement floor below.  Names with a template parameter declaration in
// their template arguments ("Tn") are not read, by the grammar we follow.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "demangle/demangle.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

std::string ours_normalised(std::string s) {
  static const std::regex lambda(R"(\{lambda\(((?:[^()]|\([^()]*\))*)\)#\d+\})");
  static const std::regex unnamed(R"(\{unnamed type#\d+\})");
  static const std::regex clone(R"( \[clone ([^\]]*)\])");
  s = std::regex_replace(s, lambda, "'lambda'($1)");
  s = std::regex_replace(s, unnamed, "'unnamed'");
  s = std::regex_replace(s, clone, " ($1)");
  return s;
}

std::string llvm_normalised(std::string s) {
  static const std::regex lambda(R"('lambda\d*')");
  static const std::regex unnamed(R"('unnamed\d*')");
  s = std::regex_replace(s, lambda, "'lambda'");
  s = std::regex_replace(s, unnamed, "'unnamed'");
  return s;
}

std::string common(std::string s) {
  size_t at;
  while ((at = s.find("> >")) != std::string::npos)
    s.replace(at, 3, ">>");
  while ((at = s.find("decltype (")) != std::string::npos)
    s.replace(at, 10, "decltype(");
  while ((at = s.find("decltype(nullptr)")) != std::string::npos)
    s.replace(at, 17, "std::nullptr_t");
  return s;
}

std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    out.push_back(line);
  return out;
}

TEST(DemangleCompare, LibraryNamesAgreeWithLlvmCxxfilt) {
  testlib::scratch_dir dir("demangle-compare.");
  ASSERT_FALSE(dir.path().empty());
  std::string names_file = dir.file("names.txt");
  std::string out;
  int status;
  std::string cmd =
      "for f in /usr/lib/x86_64-linux-gnu/libstdc++.so.6 /usr/lib/llvm-19/lib/libLLVM.so.1; do "
      "[ -e \"$f\" ] && llvm-nm-19 -D --defined-only --format=just-symbols \"$f\"; done | "
      "sed 's/@.*//' | grep '^_Z' | sort -u > " + names_file + " && "
      "llvm-cxxfilt-19 < " + names_file;
  ASSERT_TRUE(testlib::shell_capture(cmd, out, status));
  ASSERT_EQ(status, 0);
  std::ifstream in(names_file);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);)
    names.push_back(line);
  std::vector<std::string> theirs = lines(out);
  ASSERT_EQ(names.size(), theirs.size());
  if (names.size() < 1000)
    GTEST_SKIP() << "too few library names on this machine";

  size_t both = 0, agree = 0, refused = 0, refused_tn = 0;
  std::vector<std::string> samples;
  for (size_t i = 0; i < names.size(); i++) {
    char *text = demangle_symbol(names[i].c_str(), DEMANGLE_OPT_PARAMS);
    if (!text) {
      refused++;
      if (names[i].find("Tn") != std::string::npos)
        refused_tn++;
      continue;
    }
    std::string mine = text;
    std::free(text);
    if (theirs[i] == names[i])
      continue;  // llvm-cxxfilt left it alone
    both++;
    if (common(ours_normalised(mine)) == common(llvm_normalised(theirs[i])))
      agree++;
    else if (samples.size() < 5)
      samples.push_back(names[i] + "\n  ours: " + mine + "\n  llvm: " + theirs[i]);
  }
  double rate = 100.0 * double(agree) / double(both);
  std::printf("names %zu, demangled by both %zu, agree %zu (%.3f%%), refused by us %zu "
              "(%zu with template parameter declarations)\n",
              names.size(), both, agree, rate, refused, refused_tn);
  for (const std::string &s : samples)
    std::printf("%s\n", s.c_str());
  EXPECT_GE(rate, 99.5);
  EXPECT_LE(refused - refused_tn, names.size() / 1000);
}

// Version-0 Rust names written from the mangling rules, and the D names
// llvm-cxxfilt-19 reads, through both.
TEST(DemangleCompare, RustAndDNamesAgreeWithLlvmCxxfilt) {
  const std::vector<std::string> names = {
      "_RNvCs123_4core3foo",
      "_RNvNtCs1234_7mycrate3foo3bar",
      "_RINvNtCs1234_7mycrate3foo3barTTEhEE",
      "_RNvXCs1234_7mycrateNtB2_3FooNtNtCs5678_4core3fmt7Display3fmt",
      "_RNCNvCs1234_7mycrate4main0B3_",
      "_RINvCs1_1a1fThEE",
      "_RINvCs1_1a1fTahstlxnEE",
      "_RINvCs1_1a1fTimjyoEE",
      "_RINvCs1_1a1fTbcdefuzEE",
      "_RINvCs1_1a1fQhEB2_",
      "_RINvCs1_1a1fOhEB2_",
      "_RINvCs1_1a1fAhj10_EB2_",
      "_RINvCs1_1a1fShEB2_",
      "_RINvCs1_1a1fFhEuEB2_",
      "_RINvCs1_1a1fFUKCEuEB2_",
      "_RINvCs1_1a1fFEhEB2_",
      "_RINvCs1_1a1fKa7f_EB2_",
      "_RINvCs1_1a1fKan80_EB2_",
      "_RINvCs1_1a1fKb1_EB2_",
      "_RINvCs1_1a1fKc61_EB2_",
      "_RINvCs1_1a1fKpEB2_",
      "_RNvMCs1_1aNtB2_1S3new",
      "_RNvYNtCs1_1a1SNtB4_1T1m",
      "_RINvCs1_1a1fDNtB2_1TEL_EB2_",
      "_RINvCs1_1a1fFG_RL0_hEuEB2_",
      "_RNvNSCs1_1a1f1s",
      "_RNvCs1_1au10mnchen_3ya",
      "_RNvCs1_1au6__9ia1a",
      "_D8demangle4test7__ClassZ",
      "_Dmain",
  };
  testlib::scratch_dir dir("demangle-rust.");
  std::string file = dir.file("names.txt");
  {
    std::ofstream o(file);
    for (const std::string &n : names)
      o << n << "\n";
  }
  std::string out;
  int status;
  ASSERT_TRUE(testlib::shell_capture("llvm-cxxfilt-19 < " + file, out, status));
  std::vector<std::string> theirs = lines(out);
  ASSERT_EQ(theirs.size(), names.size());
  for (size_t i = 0; i < names.size(); i++) {
    char *text = demangle_symbol(names[i].c_str(), DEMANGLE_OPT_PARAMS);
    EXPECT_EQ(text ? std::string(text) : names[i], theirs[i]) << names[i];
    std::free(text);
  }
}

}  // namespace
