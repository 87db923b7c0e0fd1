// ARM links whose refusal once named the wrong file: an attribute conflict
// that blamed the first input although a later one gave the output its
// value, and a PLT out of a short entry's reach that named only the output
// although an input section's alignment made the gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

uint64_t get(const bytes &b, size_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}
void put(bytes &b, size_t at, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Section headers of a little-endian ELF32 file.
size_t header(const bytes &b, unsigned i) { return get(b, 0x20, 4) + 40 * i; }
unsigned find_section(const bytes &b, const std::string &wanted) {
  const size_t names = size_t(get(b, header(b, unsigned(get(b, 0x32, 2))) + 0x10, 4));
  for (unsigned i = 1; i < get(b, 0x30, 2); ++i)
    if (wanted == reinterpret_cast<const char *>(&b[names + get(b, header(b, i), 4)])) return i;
  return 0;
}

const std::string target = "armv7a-linux-gnueabihf";

std::string compile(const std::string &name, const std::string &source) {
  const std::string dir = scratch_dir() + "/fin2";
  const std::string src = dir + "/" + name + ".c", obj = dir + "/" + name + ".o";
  int status = 0;
  run("mkdir -p '" + dir + "'", &status);
  write_file(src, bytes(source.begin(), source.end()));
  const std::string log = run("clang-19 --target=" + target + " -O1 -ffunction-sections " +
                                  "-fdata-sections -fPIC -c '" + src + "' -o '" + obj + "' 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << log;
  return obj;
}

std::string damaged_copy(const std::string &input, const std::function<bool(bytes &)> &damage) {
  bytes b = read_file(input);
  EXPECT_TRUE(damage(b)) << input;
  const std::string path = input + ".damaged.o";
  write_file(path, b);
  return path;
}

// The value byte of TAG in the first file-scope subsection of a clang-19
// object's .ARM.attributes (each tag before it takes one byte, or a string).
size_t arm_attribute_at(const bytes &b, unsigned tag) {
  const unsigned i = find_section(b, ".ARM.attributes");
  if (!i) return 0;
  const size_t start = size_t(get(b, header(b, i) + 0x10, 4));
  const size_t end = start + size_t(get(b, header(b, i) + 0x14, 4));
  size_t p = start + 1 + 4 + strlen(reinterpret_cast<const char *>(&b[start + 5])) + 1 + 1 + 4;
  while (p + 1 < end) {
    const unsigned t = b[p++];
    if (t == tag) return p;
    if (t == 67 || t == 4 || t == 5)
      p += strlen(reinterpret_cast<const char *>(&b[p])) + 1;
    else
      p++;
  }
  return 0;
}

std::function<bool(bytes &)> set_attribute(unsigned tag, uint8_t value) {
  return [=](bytes &b) {
    const size_t at = arm_attribute_at(b, tag);
    if (!at) return false;
    b[at] = value;
    return true;
  };
}

// Runs qel-ld with ARGS; the file size limit of 1 GiB leaves room for the
// sparse output a 2^29 alignment lays out.
testlib::process_result link(std::vector<std::string> args, const std::string &out) {
  std::remove(out.c_str());
  args.insert(args.begin(), {"-c", "ulimit -f 2097152; exec \"$0\" \"$@\"", QEL_LD});
  testlib::process_options options;
  options.timeout_seconds = 120;
  const testlib::process_result r = testlib::run_process("/bin/sh", args, options);
  expect_clean_link_outcome(r, 0, out, "qel-ld");
  return r;
}

// Status 1 and one line that contains each of WANTED and none of UNWANTED.
void expect_refused(const testlib::process_result &r, const std::vector<std::string> &wanted,
                    const std::vector<std::string> &unwanted) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  for (const std::string &w : wanted) EXPECT_NE(r.err.find(w), std::string::npos) << r.err;
  for (const std::string &u : unwanted) EXPECT_EQ(r.err.find(u), std::string::npos) << r.err;
}

// The first input gives no value of the tag, the second gives the output
// its value and the third, damaged, conflicts with it: the message names
// the second and the third, never the first.
TEST(Fin2ArmAttributes, ConflictNamesTheInputTheTagsValueCameFrom) {
  const std::string a = compile("attr-a", "float fa(float x) { return x * 2.5f; }\n");
  const std::string b = compile("attr-b", "float fb(float x) { return x + 1.0f; }\n");
  const std::string c = compile("attr-c", "float fc(float x) { return x - 3.0f; }\n");
  const std::string out = scratch_dir() + "/fin2/attrs.o";
  const struct {
    const char *what;
    unsigned tag;
    uint8_t none, other;
    const char *message;
  } cases[] = {
      {"fp16 format", 38, 0, 2, "fp16 format mismatch between"},
      {"VFP argument rule", 28, 3, 0, "uses VFP register arguments"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.what);
    const std::string first = damaged_copy(a, set_attribute(k.tag, k.none));
    const std::string third = damaged_copy(c, set_attribute(k.tag, k.other));
    const auto r = link({"-r", first, b, third, "-o", out}, out);
    expect_refused(r, {b, third, k.message}, {first, out});
  }
}

// A reference made a weak indirect function that nothing defines: a
// static link has no IPLT entry for it, and no PLT (the sizing asserted).
TEST(Fin2ArmPlt, UndefinedIndirectFunctionInAStaticLinkIsRefused) {
  const std::string caller =
      compile("ifunc-ref", "extern int ext(int);\nint f(int x) { return ext(x) + 1; }\n");
  const std::string bad = damaged_copy(caller, [](bytes &b) {
    const unsigned symtab = find_section(b, ".symtab");
    if (!symtab) return false;
    const size_t off = size_t(get(b, header(b, symtab) + 0x10, 4));
    const size_t size = size_t(get(b, header(b, symtab) + 0x14, 4));
    const unsigned strtab = unsigned(get(b, header(b, symtab) + 0x18, 4));
    const size_t names = size_t(get(b, header(b, strtab) + 0x10, 4));
    for (size_t at = off; at + 16 <= off + size; at += 16)
      if (strcmp(reinterpret_cast<const char *>(&b[names + get(b, at, 4)]), "ext") == 0) {
        b[at + 12] = 0x2a;  // weak, STT_GNU_IFUNC
        return true;
      }
    return false;
  });
  const std::string out = scratch_dir() + "/fin2/ifunc.out";
  const auto r = link({"-static", "-e", "f", bad, "-o", out}, out);
  expect_refused(r, {bad + ": indirect function `ext' has no definition a static link can call"},
                 {"assertion", out + ":"});
}

// The first input's FP architecture tag made a hard-float use tag (27),
// so the output starts with a hard-float use and no FP architecture: the
// next input's pair replaces it (the merge asserted), as the reference
// linker, which reads neither, links it.
TEST(Fin2ArmAttributes, HardFloatUseWithoutAnFpArchitectureLinks) {
  const std::string a = compile("hard-a", "float ha(float x) { return x * 2.5f; }\n");
  const std::string b = compile("hard-b", "float hb(float x) { return x + 1.0f; }\n");
  const std::string first = damaged_copy(a, [](bytes &b) {
    const size_t at = arm_attribute_at(b, 10);  // Tag_FP_arch
    if (!at) return false;
    b[at - 1] = 27;
    return true;
  });
  const std::string out = scratch_dir() + "/fin2/hard.o";
  const auto r = link({"-r", first, b, "-o", out}, out);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
}

// An input section aligned to 2^29 between the PLT and the GOT puts the
// GOT past a short PLT entry's reach: the message names that section.
TEST(Fin2ArmPlt, GapFromAnAlignmentNamesTheSection) {
  const std::string main = compile("plt-main", R"(
int puts(const char *);
int main(void) { return puts("hi"); }
)");
  // Read-only after relocation, they open the data segment: the segment
  // moves by their alignments (three of 2^27, the most an input may ask
  // for) and the file does not grow.
  const std::string far = compile(
      "plt-far", "int x;\nint *const far_ptr = &x;\nint *const far_b = &x;\nint *const far_c = &x;\n");
  const std::string bad = damaged_copy(far, [](bytes &b) {
    for (const char *name : {".data.rel.ro.far_ptr", ".data.rel.ro.far_b", ".data.rel.ro.far_c"}) {
      const unsigned i = find_section(b, name);
      if (!i) return false;
      put(b, header(b, i) + 0x20, 4, 0x8000000u);
    }
    return true;
  });
  const std::string out = scratch_dir() + "/fin2/plt.out";
  const auto r = link({"-dynamic-linker", "/lib/ld-linux-armhf.so.3", "-e", "main", main, bad,
                       "/usr/arm-linux-gnueabihf/lib/libc.so.6", "-o", out},
                      out);
  expect_refused(r, {bad + "(.data.rel.ro.far_ptr)", "--long-plt"}, {out + ":"});
}

}  // namespace
