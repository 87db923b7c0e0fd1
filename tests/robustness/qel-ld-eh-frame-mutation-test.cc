// Damaged unwind sections through qel-ld, with and without
// --gc-sections: a clang-19 C object with unwind tables has bytes of its
// .eh_frame overwritten with fixed seeds (linked with --eh-frame-hdr), and
// an object with an encoder-made .sframe has bytes of that section
// overwritten.  Every link ends with status 0, or 1 after "qel-ld: ..."
// and without an output file; none crashes.  A damaged .sframe that the
// link keeps must still decode.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "sframe-objects.h"
#include "sframe/sframe-api.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

uint64_t get(const bytes &b, size_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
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

// File offset and size of that section's contents; {0, 0} when there is
// none.
std::pair<size_t, size_t> section_range(const bytes &b, const char *name) {
  const size_t h = section_header(b, name);
  if (!h) return {0, 0};
  return {size_t(get(b, h + 0x18, 8)), size_t(get(b, h + 0x20, 8))};
}

// An object with an encoder-made .sframe of four functions, one of them
// (f1) unreached from the entry `start`; its path.
std::string sframe_object(const std::string &dir) {
  const std::string source = dir + "/sfm.s", object = dir + "/sfm.o";
  const std::string text = sframetest::object_source(
      "start", {{"f0", 3, true}, {"f1", 5, false}, {"f2", 2, true}, {"f3", 1, true}});
  write_file(source, bytes(text.begin(), text.end()));
  int status = 0;
  const std::string log =
      run("clang-19 --target=aarch64-none-elf -c '" + source + "' -o '" + object + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  return object;
}

// Links OBJECT's bytes damaged inside [at, at + size) with the seeds of
// NAME, with and without --gc-sections: each link ends with status 0, or
// 1 after "qel-ld: ..." and without an output; `linked` looks at what a
// link that succeeded wrote.
void damaged_links(const bytes &original, size_t at, size_t size, const std::string &name,
                   const std::vector<std::string> &options, int most_changes,
                   const std::function<size_t(std::mt19937 &)> &where,
                   const std::function<void(const std::string &, int)> &linked) {
  const std::string path = scratch_dir() + "/damaged-" + name + "-" + std::to_string(getpid()) + ".o";
  const std::string out = path + ".out";
  for (const bool gc : {false, true}) {
    std::vector<std::string> args = options;
    args.insert(args.end(), {"-o", out, path});
    if (gc) args.insert(args.begin(), "--gc-sections");
    write_file(path, original);
    testlib::process_result clean = testlib::run_process(QEL_LD, args);
    ASSERT_EQ(clean.status, 0) << clean.err;
    std::mt19937 random(seed_for(gc ? name + "-gc" : name));
    for (int round = 0; round < rounds(60, 400); round++) {
      bytes damaged = original;
      const int changes = 1 + int(random() % most_changes);
      for (int i = 0; i < changes; ++i) {
        const size_t place = at + where(random) % size;
        // Lengths and offsets are worth hitting with large values.
        damaged[place] = random() % 3 == 0 ? 0xff : uint8_t(random());
      }
      write_file(path, damaged);
      unlink(out.c_str());  // a failed round must find no file of that name
      testlib::process_result r = testlib::run_process(QEL_LD, args);
      expect_clean_link_outcome(r, round, out);
      if (r.status == 0 && linked) {
        linked(out, round);
      }
      if (::testing::Test::HasFailure()) return;
    }
  }
  std::remove(path.c_str());
  std::remove(out.c_str());
}

TEST(QelLdEhFrameMutation, DamagedUnwindTablesLinkOrFailCleanly) {
  const std::string dir = scratch_dir();
  const std::string cmd =
      "cd '" + dir + "' && "
      "printf 'int leaf(int x) { return x * 2; }\\n"
      "int dead(int x) { return leaf(x) + 3; }\\n"
      "static int helper(int x) { return leaf(x) - 1; }\\n"
      "int branch(int x) { return helper(x) + leaf(x + 1); }\\n"
      "int main(void) { return branch(4); }\\n' > ehm.c && "
      "clang-19 --target=aarch64-none-elf -O1 -fasynchronous-unwind-tables "
      "-fno-inline -ffunction-sections -c ehm.c -o ehm.o";
  int status = 0;
  const std::string log = run(cmd + " 2>&1", &status);
  ASSERT_EQ(status, 0) << log;
  const bytes original = read_file(dir + "/ehm.o");
  const auto [at, size] = section_range(original, ".eh_frame");
  ASSERT_GT(size, 0u);
  damaged_links(original, at, size, "qel-ld-eh-frame", {"--eh-frame-hdr", "-e", "main"}, 4,
                [](std::mt19937 &random) { return size_t(random()); }, nullptr);
}

TEST(QelLdEhFrameMutation, DamagedSframeSectionsLinkOrFailCleanly) {
  const bytes original = read_file(sframe_object(scratch_dir()));
  const auto [at, size] = section_range(original, ".sframe");
  ASSERT_GT(size, 28u);
  // The header and the function entries get half the hits, the rows the rest.
  const size_t head = std::min<size_t>(size, 28 + 16 * 4);
  damaged_links(
      original, at, size, "qel-ld-sframe", {"-e", "start"}, 3,
      [head](std::mt19937 &random) { return size_t(random() % 2 ? random() % head : random()); },
      [](const std::string &out, int round) {
        // What the link wrote decodes: a damaged input is dropped with a
        // message or merged as it decoded.
        const std::string raw = out + ".sframe";
        run("llvm-objcopy-19 -O binary --only-section=.sframe '" + out + "' '" + raw + "'");
        const bytes written = read_file(raw);
        std::remove(raw.c_str());
        if (written.empty()) return;
        int err = 0;
        sframe_decoder_ctx *d = sframe_decode(written.data(), written.size(), &err);
        EXPECT_NE(d, nullptr) << "round " << round << ": error " << err;
        sframe_decoder_release(&d);
      });
}

// The damages the merge names: a section of another type or version is
// left out of the output with its messages and the link goes on; a first
// section naming no ABI, or start addresses not relative to their field,
// fail the link with the message.
TEST(QelLdEhFrameMutation, SframeHeadersRefusedWithTheirMessages) {
  const std::string dir = scratch_dir();
  const bytes original = read_file(sframe_object(dir));
  const size_t header = section_header(original, ".sframe");
  const auto [at, size] = section_range(original, ".sframe");
  ASSERT_TRUE(header && size > 28);
  struct damage {
    size_t where;
    uint8_t value;
    int status;
    const char *messages[2];
  } cases[] = {
      {header + 4, 1, 0, {"unexpected SFrame section type; section ignored", nullptr}},
      {at + 2, 2, 0, {"unexpected SFrame format version 2", "SFrame section ignored"}},
      {at + 4, 0, 1, {"unexpected ABI in SFrame section", nullptr}},
      {at + 3, 0, 1, {"unexpected SFrame data encoding", nullptr}},
  };
  const std::string path = dir + "/refused-sf-" + std::to_string(getpid()) + ".o";
  const std::string out = path + ".out", raw = out + ".sframe";
  for (const damage &d : cases) {
    SCOPED_TRACE(d.messages[0]);
    bytes damaged = original;
    damaged[d.where] = d.value;
    write_file(path, damaged);
    unlink(out.c_str());
    testlib::process_result r = testlib::run_process(QEL_LD, {"-e", "start", "-o", out, path});
    EXPECT_EQ(r.status, d.status) << r.err;
    // A section left out only warns.
    EXPECT_NE(r.err.find(std::string(d.status ? "qel-ld: " : "qel-ld: warning: ") + "error in " +
                         path),
              std::string::npos)
        << r.err;
    for (const char *m : d.messages)
      if (m) EXPECT_NE(r.err.find(m), std::string::npos) << r.err;
    if (d.status == 1) {
      EXPECT_NE(access(out.c_str(), F_OK), 0);
      continue;
    }
    // Nothing of the refused section reaches the output.
    run("llvm-objcopy-19 -O binary --only-section=.sframe '" + out + "' '" + raw + "'");
    EXPECT_TRUE(read_file(raw).empty());
  }
  std::remove(path.c_str());
  std::remove(out.c_str());
  std::remove(raw.c_str());
}

}  // namespace
