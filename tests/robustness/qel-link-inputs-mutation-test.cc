// Archive members through qel-link get the check an input named directly
// gets: under -b TARGET a member of another format is refused with one
// "qel-link: ..." line naming it, status 1 and no output, as the same file
// named on the command line is refused.  Damaged archives of Tektronix hex
// and clang-19 objects then end in status 0, or 1 without an output.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

struct fixture {
  std::string dir;
};

// first.tek defines `first`, second.tek `second` (Tektronix hex); h64.o
// and h32.o define `helper` (AArch64 and ARM objects).
const fixture &built() {
  static const fixture f = [] {
    fixture x;
    x.dir = scratch_dir() + "/qel-link-inputs";
    const std::string cmd =
        "mkdir -p '" + x.dir + "' && cd '" + x.dir + "' && "
        "printf '%%11616310001020304\\n%%143F65.data131003104\\n"
        "%%163035.data45first3100\\n%%0781010\\n' > first.tek && "
        "printf '%%0D6313200B1B2\\n%%143F65.data132003202\\n"
        "%%173225.data46second3201\\n%%0781010\\n' > second.tek && "
        "printf 'int counter = 1;\\nint helper(int x) { return x + counter; }\\n' > h.c && "
        "clang-19 --target=aarch64-none-elf -O1 -c h.c -o h64.o && "
        "clang-19 --target=armv7a-none-eabi -O1 -c h.c -o h32.o";
    int status = 0;
    const std::string log = run(cmd + " 2>&1", &status);
    if (status != 0) throw std::runtime_error("building the inputs: " + log);
    return x;
  }();
  return f;
}

// An archive of the named files of the fixture folder.
std::string archive(const std::string &name, const std::vector<std::string> &members) {
  const std::string dir = built().dir;
  std::string cmd = "cd '" + dir + "' && rm -f '" + name + "' && llvm-ar-19 rc '" + name + "'";
  for (const std::string &m : members) cmd += " '" + m + "'";
  int status = 0;
  const std::string log = run(cmd + " 2>&1", &status);
  if (status != 0) throw std::runtime_error("llvm-ar-19: " + log);
  return dir + "/" + name;
}

testlib::process_result link(const std::string &out, const std::string &target,
                             const std::string &wanted, const std::string &input) {
  return testlib::run_process(QEL_LINK, {"-o", out, "-O", "binary", "--undefined", wanted,
                                         "-b", target, input});
}

TEST(QelLinkInputs, MembersOfAnotherFormatThanTheInputTargetAreRefused) {
  const fixture &f = built();
  const std::string out = f.dir + "/format.out";
  struct row {
    const char *target;
    std::vector<std::string> members;
    const char *wanted;
    const char *refused;  // the member refused, or none: the link succeeds
    const char *format;   // the refused member's own format
  };
  const row rows[] = {
      {"tekhex", {"first.tek", "second.tek"}, "second", nullptr, nullptr},
      {"default", {"first.tek", "h64.o"}, "helper", nullptr, nullptr},
      {"elf64-littleaarch64", {"h64.o"}, "helper", nullptr, nullptr},
      {"tekhex", {"first.tek", "h64.o"}, "helper", "h64.o", "elf64-littleaarch64"},
      {"ihex", {"first.tek"}, "first", "first.tek", "tekhex"},
      {"srec", {"h32.o"}, "helper", "h32.o", "elf32-littlearm"},
      {"elf64-littleaarch64", {"h32.o"}, "helper", "h32.o", "elf32-littlearm"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.target) + ": " + r.members.back());
    const std::string lib = archive("lib.a", r.members);
    testlib::process_result result = link(out, r.target, r.wanted, lib);
    if (!r.refused) {
      EXPECT_EQ(result.status, 0) << result.err;
      EXPECT_EQ(access(out.c_str(), F_OK), 0);
      std::remove(out.c_str());
      continue;
    }
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_EQ(result.err, "qel-link: " + lib + "(" + r.refused + "): not of input format " +
                              r.target + " (file format " + r.format + ")\n");
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "a refused link left " << out;
    // Named directly under the same target, the file is refused too.
    result = link(out, r.target, r.wanted, f.dir + "/" + r.refused);
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(access(out.c_str(), F_OK), 0) << "a refused link left " << out;
  }
}

// Inputs the library refuses in an AArch64 ELF link under the default
// target: an object whose e_type says ET_DYN, and an ARM object.  Named
// directly or as an archive member, that one message naming the file is
// all the link says (never "no error").
TEST(QelLinkInputs, AnInputTheLibraryRefusesIsReportedOnce) {
  const fixture &f = built();
  const std::string out = f.dir + "/refused.out";
  bytes object = read_file(f.dir + "/h64.o");
  object[16] = 3, object[17] = 0;  // ET_DYN, little-endian
  write_file(f.dir + "/dyn64.o", object);
  struct row {
    const char *member;
    const char *reason;
  };
  const row rows[] = {
      {"dyn64.o", "a shared object (ELF type ET_DYN) without a dynamic symbol table"},
      {"h32.o", "incompatible with elf64-littleaarch64 (file format elf32-littlearm)"},
  };
  // The undamaged object links into an ELF executable without a word.
  const testlib::process_result good = testlib::run_process(
      QEL_LINK, {"-o", out, "-O", "elf64-littleaarch64", "--undefined", "helper",
                 f.dir + "/h64.o"});
  EXPECT_EQ(good.status, 0) << good.err;
  EXPECT_EQ(good.err, "");
  std::remove(out.c_str());
  for (const row &r : rows) {
    const std::string lib = archive(std::string("lib-") + r.member + ".a", {r.member});
    const std::string direct = f.dir + "/" + r.member;
    for (const auto &[input, shown] :
         {std::pair{direct, direct}, std::pair{lib, lib + "(" + r.member + ")"}}) {
      SCOPED_TRACE(shown);
      const testlib::process_result result = testlib::run_process(
          QEL_LINK, {"-o", out, "-O", "elf64-littleaarch64", "--undefined", "helper", input});
      EXPECT_EQ(result.status, 1) << result.err;
      EXPECT_EQ(result.err, "qel-link: " + shown + ": " + r.reason + "\n");
      EXPECT_NE(access(out.c_str(), F_OK), 0) << "a refused link left " << out;
    }
  }
}

TEST(QelLinkInputs, DamagedArchivesFailWithoutAnOutput) {
  const fixture &f = built();
  const std::string out = f.dir + "/damaged.out";
  const bytes original = read_file(archive("mixed.a", {"first.tek", "h64.o", "second.tek"}));
  const std::string path = f.dir + "/damaged.a";
  const std::vector<std::pair<size_t, size_t>> regions = {{0, original.size()}};
  std::mt19937 random(seed_for("qel-link-archive"));
  for (int round = 0; round < rounds(40, 300); round++) {
    write_file(path, mutate(original, regions, false, random));
    for (const char *target : {"default", "tekhex"}) {
      const testlib::process_result r = testlib::run_process(
          QEL_LINK, {"-o", out, "-O", "binary", "--undefined", "helper", "--undefined", "second",
                     "-b", target, path});
      EXPECT_TRUE(r.status == 0 || r.status == 1) << "round " << round << ": " << r.err;
      if (r.status == 1) {
        EXPECT_FALSE(r.err.empty()) << "round " << round << " failed without a word";
        EXPECT_NE(access(out.c_str(), F_OK), 0) << "round " << round << " left " << out;
      }
      std::remove(out.c_str());
    }
    if (::testing::Test::HasFailure()) return;
  }
}

}  // namespace
