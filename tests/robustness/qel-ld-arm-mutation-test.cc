// Damaged 32-bit ARM objects through qel-ld's whole road: clang-19 objects
// for ARM, Thumb-2 and big-endian ARM (linked with --be8), with data and
// code relocations, function pointers crossing states and unwind tables,
// their headers, relocations and contents damaged with fixed seeds.
// Every link ends with status 0, or 1 after "qel-ld: ..." and without an
// output file; none crashes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

struct arm_object {
  const char *label;
  const char *triple;
  bool be8;
};

TEST(QelLdArmMutation, DamagedObjectsLinkOrFailCleanly) {
  const std::string dir = scratch_dir();
  for (const arm_object &o : {arm_object{"arm", "armv7a-none-eabi", false},
                              arm_object{"thumb", "thumbv7a-none-eabi", false},
                              arm_object{"be8", "armebv7a-none-eabi", true}}) {
    SCOPED_TRACE(o.label);
    const std::string base = std::string("arm-") + o.label;
    const std::string cmd =
        "cd '" + dir + "' && "
        "printf 'int counter = 3; short half = 7; static const char *names[] = {\"a\", \"b\"};\\n"
        "extern void ext(void) __attribute__((weak));\\n"
        "__attribute__((noinline)) int twice(int x) { return 2 * x; }\\n"
        "int (*fp)(int) = twice;\\n"
        "void _start(void) { if (ext) ext(); counter = fp(counter) + names[1][0] + half; }\\n' > " +
        base + ".c && clang-19 --target=" + o.triple + " -O1 -c " + base + ".c -o " + base + ".o";
    int status = 0;
    const std::string log = run(cmd + " 2>&1", &status);
    ASSERT_EQ(status, 0) << log;
    const bytes original = read_file(dir + "/" + base + ".o");
    const std::string path = dir + "/damaged-" + base + "-" + std::to_string(getpid()) + ".o";
    const std::string out = path + ".out";
    std::vector<std::string> args = {"-o", out, path};
    if (o.be8) args.insert(args.begin(), "--be8");
    write_file(path, original);
    testlib::process_result clean = testlib::run_process(QEL_LD, args);
    ASSERT_EQ(clean.status, 0) << clean.err;

    const std::vector<std::pair<size_t, size_t>> regions = elf_regions(original);
    std::mt19937 random(seed_for("qel-ld-arm-" + std::string(o.label)));
    for (int round = 0; round < rounds(40, 300); round++) {
      write_file(path, mutate(original, regions, false, random));
      unlink(out.c_str());  // a failed round must find no file of that name
      testlib::process_result r = testlib::run_process(QEL_LD, args);
      expect_clean_link_outcome(r, round, out);
      if (::testing::Test::HasFailure()) return;
    }
    std::remove(path.c_str());
    std::remove(out.c_str());
  }
}

// ELF32 little-endian section headers, enough to damage one field.
struct elf32_section {
  size_t header;  // file offset of the header
  std::string name;
  uint32_t type, offset;
};

uint32_t get32(const bytes &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
void put32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

std::vector<elf32_section> sections_of(const bytes &b) {
  const uint32_t shoff = get32(b, 0x20);
  const unsigned count = b[0x30] | b[0x31] << 8, names = b[0x32] | b[0x33] << 8;
  const uint32_t strtab = get32(b, shoff + 40 * names + 16);
  std::vector<elf32_section> out;
  for (unsigned i = 0; i < count; ++i) {
    const size_t h = shoff + 40 * i;
    out.push_back({h, reinterpret_cast<const char *>(&b[strtab + get32(b, h)]), get32(b, h + 4),
                   get32(b, h + 16)});
  }
  return out;
}

int index_of(const std::vector<elf32_section> &sections, const std::string &name) {
  for (size_t i = 0; i < sections.size(); ++i)
    if (sections[i].name == name) return int(i);
  ADD_FAILURE() << "no section " << name;
  return 0;
}

// Two functions with their own code and exception-index sections, the
// second calling the first through a function-descriptor relocation.
constexpr const char *TABLES = R"(
.syntax unified
.section .text.a,"ax",%progbits
.globl a
.type a,%function
a: .fnstart
  bx lr
  .cantunwind
  .fnend
.section .text.b,"ax",%progbits
.globl b
.type b,%function
b: .fnstart
  bx lr
  .cantunwind
  .fnend
.data
.globl descriptor
descriptor: .reloc ., R_ARM_FUNCDESC, a
  .word 0
)";

// Damaged ARM inputs with an outcome and message of their own: refused
// with the file and section named and no output left, or linked with a
// warning that says no "error".
TEST(QelLdArmMutation, DamagedTablesRelocationsAndAttributesHaveTheirOwnOutcome) {
  const std::string dir = scratch_dir() + "/arm-damage-" + std::to_string(getpid());
  run("mkdir -p '" + dir + "'");
  write_file(dir + "/t.s", bytes(TABLES, TABLES + strlen(TABLES)));
  int status = 0;
  const std::string log = run("clang-19 --target=armv7a-none-eabi -c '" + dir + "/t.s' -o '" +
                                  dir + "/t.o' 2>&1",
                              &status);
  ASSERT_EQ(status, 0) << log;
  const bytes original = read_file(dir + "/t.o");
  const auto sections = sections_of(original);
  const int table_a = index_of(sections, ".ARM.exidx.text.a");
  const int table_b = index_of(sections, ".ARM.exidx.text.b");
  const int attributes = index_of(sections, ".ARM.attributes");
  const int data_relocs = index_of(sections, ".rel.data");

  const struct {
    const char *label;
    std::vector<std::string> options;
    std::function<void(bytes &)> damage;
    int status;
    std::string message;  // after the file's name
  } rows[] = {
      {"table linked to a table", {"-e", "a"},
       [&](bytes &b) { put32(b, sections[table_a].header + 24, uint32_t(table_b)); }, 1,
       "(.ARM.exidx.text.a): exception-index table linked to section [" +
           std::to_string(table_b) + "] .ARM.exidx.text.b, which is another table and not code"},
      // Flags that make a table look like code and mergeable data.
      {"table with odd flags", {"-e", "a"},
       [&](bytes &b) { put32(b, sections[table_b].header + 8, 0xff); }, 0, ""},
      {"function descriptor outside FDPIC", {"-shared"}, [](bytes &) {}, 1,
       "(.data+0): relocation R_ARM_FUNCDESC is valid only in FDPIC links"},
      {"unknown attributes version", {"-e", "a"},
       [&](bytes &b) { b[sections[attributes].offset] = 0; }, 0, ": warning: unknown attributes version 0; its attributes are ignored"},
  };
  for (const auto &r : rows) {
    SCOPED_TRACE(r.label);
    const std::string path = dir + "/damaged.o", out = dir + "/out";
    bytes damaged = original;
    // The descriptor's relocation stays only where it is the damage.
    if (r.options[0] != "-shared") put32(damaged, sections[data_relocs].header + 4, 0);
    r.damage(damaged);
    write_file(path, damaged);
    std::vector<std::string> args = r.options;
    args.insert(args.end(), {"-o", out, path});
    const testlib::process_result l = testlib::run_process(QEL_LD, args);
    EXPECT_EQ(l.status, r.status) << l.err;
    expect_clean_link_outcome(l, 0, out);
    if (!r.message.empty()) {
      const std::string said = "qel-ld: " + path + r.message + "\n";
      EXPECT_EQ(l.err.substr(0, said.size()), said) << l.err;
    }
    if (r.status == 0) {
      EXPECT_EQ(l.err.find("error"), std::string::npos) << l.err;
    }
    std::remove(out.c_str());
  }
}

}  // namespace
