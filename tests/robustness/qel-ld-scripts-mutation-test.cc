// Damaged texts through qel-ld's two text readers: version scripts
// (--version-script) and the input lists that name libraries
// (GROUP/INPUT/AS_NEEDED), cut short, with bytes changed and with
// punctuation thrown in, from fixed seeds.  Every link ends with status 0,
// or 1 after "qel-ld: ..." and without an output file; none crashes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>

#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

std::string damage(const std::string &text, std::mt19937 &random) {
  std::string s = text;
  static const char marks[] = "{};:\"*/#()\n\0 ,@";
  switch (random() % 4) {
    case 0:  // cut short
      s.resize(random() % (s.size() + 1));
      break;
    case 1:  // one byte changed
      s[random() % s.size()] = char(random());
      break;
    case 2:  // punctuation thrown in
      for (int i = 0; i < 3; i++)
        s.insert(s.begin() + long(random() % (s.size() + 1)),
                 marks[random() % (sizeof marks - 1)]);
      break;
    default:  // a stretch removed
      s.erase(random() % s.size(), 1 + random() % 12);
      break;
  }
  return s;
}

struct text_case {
  const char *name;
  const char *text;
  bool version_script;  // else an input list
};

TEST(QelLdScriptMutation, DamagedScriptsLinkOrFailCleanly) {
  const std::string dir = scratch_dir();
  int status = 0;
  const std::string log =
      run("cd '" + dir + "' && printf 'int f(void) { return 1; }\\nint g(void) { return 2; }\\n'"
          " > sm.c && clang-19 --target=aarch64-linux-gnu -fPIC -c sm.c -o sm.o 2>&1",
          &status);
  ASSERT_EQ(status, 0) << log;
  const std::string object = dir + "/sm.o";
  const std::vector<text_case> cases = {
      {"version", "V1 { global: f; \"g\"; local: *; };\n/* newer */ V2 { global: g*; } V1;\n",
       true},
      {"anonymous", "{ global: f; # exported\n local: *; };\n", true},
      {"list",
       "/* a list */ OUTPUT_FORMAT(elf64-littleaarch64)\nGROUP ( sm.o AS_NEEDED ( sm.o ) )\n",
       false},
  };
  const std::string path = dir + "/damaged-script-" + std::to_string(getpid());
  const std::string out = path + ".out";
  for (const text_case &c : cases) {
    std::mt19937 random(seed_for(std::string("qel-ld-script-") + c.name));
    for (int round = 0; round < rounds(60, 400); round++) {
      const std::string text = round == 0 ? c.text : damage(c.text, random);
      write_file(path, bytes(text.begin(), text.end()));
      const std::vector<std::string> args =
          c.version_script
              ? std::vector<std::string>{"-shared", "--version-script", path, object, "-o", out}
              : std::vector<std::string>{"-shared", "-L", dir, path, "-o", out};
      const testlib::process_result r = testlib::run_process(QEL_LD, args);
      EXPECT_TRUE(r.status == 0 || r.status == 1)
          << c.name << " round " << round << ": " << r.err;
      if (r.status == 1) {
        EXPECT_EQ(r.err.rfind("qel-ld: ", 0), 0u) << c.name << " round " << round << ": " << r.err;
        EXPECT_NE(access(out.c_str(), F_OK), 0) << c.name << " round " << round << " left " << out;
      }
      std::remove(out.c_str());
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::remove(path.c_str());
}

}  // namespace
