// Helpers of the stub and erratum tests (see stub-fixtures.h).
#include "tests/aarch64-stubs/stub-fixtures.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace stub_test {

namespace {

// Turns assembly text into raw `.text` bytes by running the external assembler, linker and
// objcopy, and splits those bytes into instruction words. `assembled_text` and `linked_text` both
// end in `text_of`, and return an empty vector when a tool fails, so callers have to check for
// that before indexing. The four opened object files are built once and then shared.
std::vector<uint8_t> text_of(const std::string &file) {
  int status = 0;
  const std::string bin = file + ".text.bin";
  reloc_test::shell("llvm-objcopy-19 -O binary --only-section=.text '" + file + "' '" +
                        bin + "' 2>&1",
                    &status);
  if (status != 0) return {};
  return reloc_test::read_file(bin);
}

}  // namespace

std::vector<uint8_t> assembled_text(const std::string &name, const std::string &source,
                                    const std::string &triple) {
  std::string log;
  const std::string object = reloc_test::assemble(name, source, triple, &log);
  // A failure is recorded with the tool's log but does not stop the test; the empty result tells
  // the caller.
  EXPECT_FALSE(object.empty()) << log;
  return object.empty() ? std::vector<uint8_t>{} : text_of(object);
}

std::vector<uint8_t> linked_text(const std::string &name, const std::string &source,
                                 uint64_t address, const std::string &flags,
                                 const std::string &triple, std::string *output) {
  std::string log;
  const std::string object = reloc_test::assemble(name, source, triple, &log);
  EXPECT_FALSE(object.empty()) << log;
  if (object.empty()) return {};
  // The caller's flags follow the section address, so symbols such as `dest` can be defined from
  // there.
  const std::string linked = reloc_test::link(
      name, {object}, "--section-start=.text=" + hex(address) + " " + flags, &log);
  EXPECT_FALSE(linked.empty()) << log;
  if (linked.empty()) return {};
  // The path is stored only once the link has succeeded; on failure `*output` keeps its old value.
  if (output) *output = linked;
  return text_of(linked);
}

// The index counts words and is not checked: the vector must hold at least 4 * index + 4 bytes.
// Widening each byte before the shift keeps a top byte of 0x80 or more out of the sign bit of an
// int.
uint32_t word(const std::vector<uint8_t> &bytes, size_t index) {
  const uint8_t *p = bytes.data() + 4 * index;
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

std::vector<uint32_t> words(const std::vector<uint8_t> &bytes) {
  std::vector<uint32_t> out;
  // One to three trailing bytes are dropped. Adding 4 on the left avoids subtracting from an
  // unsigned size, which would wrap for a short vector.
  for (size_t i = 0; i + 4 <= bytes.size(); i += 4) out.push_back(word(bytes, i / 4));
  return out;
}

std::string hex(uint64_t value) {
  // The longest result is "0x" with 16 digits and the terminating null, 19 bytes.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

std::vector<instance> &instances() {
  // The first call assembles and opens the files; later calls return the same vector, which keeps
  // ownership of them, so tests must not remove entries.
  static std::vector<instance> all = [] {
    struct row {
      const char *name, *triple;
      bool ilp32, big;
    };
    const row rows[] = {
        {"elf64 le", "aarch64", false, false},
        {"elf64 be", "aarch64_be", false, true},
        {"elf32 le", "aarch64-linux-gnu_ilp32", true, false},
        {"elf32 be", "aarch64_be-linux-gnu_ilp32", true, true},
    };
    std::vector<instance> out;
    int n = 0;
    for (const row &r : rows) {
      std::string log;
      // The counter gives each instance its own name, "instance0" to "instance3". One `ret` is
      // enough, as only the format of the file matters.
      const std::string path = reloc_test::assemble("instance" + std::to_string(n++),
                                                    ".text\nret\n", r.triple, &log);
      out.push_back({r.name, r.ilp32, r.big,
                     std::make_unique<reloc_test::object_file>(path)});
    }
    return out;
  }();
  return all;
}

}  // namespace stub_test
