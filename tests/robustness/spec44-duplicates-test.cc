// The discard pass over damaged .eh_frame inputs through qel-ld: a
// clang-19 object whose .eh_frame is cut to its first length word, linked
// ahead of an undamaged one, fails with one message naming the object and
// the section and leaves no output (ld.lld-19 refuses it too), with the
// relocations past the cut and without them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <sstream>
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

// File offset of the header of the section named NAME of a little-endian
// ELF64 object; 0 when there is none.
size_t section_header(const bytes &b, const char *name) {
  const uint64_t shoff = get(b, 0x28, 8);
  const unsigned count = unsigned(get(b, 0x3c, 2)), strndx = unsigned(get(b, 0x3e, 2));
  const uint64_t names = get(b, shoff + 64 * strndx + 0x18, 8);
  for (unsigned i = 0; i < count; ++i) {
    const size_t h = shoff + 64 * i;
    if (strcmp(reinterpret_cast<const char *>(&b[names + get(b, h, 4)]), name) == 0) return h;
  }
  return 0;
}

std::string compile(const std::string &name, const std::string &source) {
  const std::string c = scratch_dir() + "/" + name + ".c", o = scratch_dir() + "/" + name + ".o";
  write_file(c, bytes(source.begin(), source.end()));
  int status = 0;
  const std::string log = run("clang-19 --target=aarch64-none-elf -O1 -fasynchronous-unwind-tables -c '" +
                                  c + "' -o '" + o + "' 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << log;
  return o;
}

TEST(Spec44Duplicates, EhFrameCutToOneLengthWordAheadOfOthers) {
  const std::string first = compile(
      "eh-first", "int g(int);\nint _start(int x) { return g(x) + g(x + 1); }\n");
  const std::string second = compile("eh-second", "int g(int x) { return x * 3 + 1; }\n");
  const bytes original = read_file(first);
  const size_t eh = section_header(original, ".eh_frame");
  const size_t rela = section_header(original, ".rela.eh_frame");
  ASSERT_TRUE(eh && rela);
  ASSERT_GT(get(original, eh + 0x20, 8), 4u);

  struct damage {
    const char *name;
    bool relocations;  // keep .rela.eh_frame, whose entries now lie past the end
  } cases[] = {{"with its relocations", true}, {"without relocations", false}};
  for (const damage &d : cases) {
    SCOPED_TRACE(d.name);
    bytes b = original;
    put(b, eh + 0x20, 8, 4);  // sh_size
    if (!d.relocations) put(b, rela + 0x20, 8, 0);
    const std::string damaged = scratch_dir() + "/eh-damaged-" + std::to_string(getpid()) + ".o";
    const std::string out = damaged + ".out";
    write_file(damaged, b);
    unlink(out.c_str());
    const testlib::process_result r =
        testlib::run_process(QEL_LD, {"-e", "_start", damaged, second, "-o", out});
    EXPECT_EQ(r.status, 1) << r.err;
    expect_clean_link_outcome(r, 0, out);
    std::vector<std::string> lines;
    std::istringstream in(r.err);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    EXPECT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(r.err.find(damaged + "(.eh_frame)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;

    int status = 0;
    run("ld.lld-19 -e _start '" + damaged + "' '" + second + "' -o '" + out + "' 2>&1", &status);
    EXPECT_NE(status, 0) << "ld.lld-19 links it";
    unlink(out.c_str());
  }
}

}  // namespace
