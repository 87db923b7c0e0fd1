// Helpers for the attribute and property tests: assembling small files,
// viewing a file's property list and attribute records, and making ELF32
// AArch64 objects (which the LLVM tools do not produce) around a section.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "elf-fixtures.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/elf/elf-props.h"

namespace attrs_test {

// Assembles `source` into an object; `big` picks aarch64_be.
std::string assemble(const std::string &name, const std::string &source,
                     bool big = false);

// Assembly of one NT_GNU_PROPERTY_TYPE_0 note whose descriptor is the
// given words; `descsz` overrides the size field (-1: 4 x words).
std::string property_note(const std::vector<uint32_t> &words,
                          long descsz = -1);

// Assembly of an AArch64 attributes section (type 0x70000003) holding
// exactly these bytes.
std::string attributes_section(const std::vector<uint8_t> &bytes,
                               const char *type = "0x70000003");

struct property_view {
  uint32_t type;
  uint32_t datasz;
  uint64_t value;
  uint32_t state;
  bool operator==(const property_view &) const = default;
};
std::vector<property_view> properties_of(qel *file);
void PrintTo(const property_view &p, std::ostream *out);

struct attr_view {
  uint64_t tag;
  uint32_t value;      // ULEB128 subsections
  std::string text;    // NTBS subsections
  bool operator==(const attr_view &) const = default;
};
struct subsec_view {
  std::string name;
  uint32_t scope;
  uint8_t optional;
  uint32_t encoding;
  std::vector<attr_view> attrs;
  bool operator==(const subsec_view &) const = default;
};
std::vector<subsec_view> subsections_of(qel *file);
void PrintTo(const attr_view &a, std::ostream *out);
void PrintTo(const subsec_view &s, std::ostream *out);

// A relocatable ELF32 AArch64 file (ILP32) with one extra section of the
// given type, flags, alignment and contents.
std::vector<unsigned char> make_elf32(bool big, const char *name,
                                      uint32_t type, uint32_t flags,
                                      uint32_t align,
                                      const std::vector<unsigned char> &body);
// The bytes of one property note in the given byte order.
std::vector<unsigned char> note_bytes(bool big,
                                      const std::vector<uint32_t> &words,
                                      long descsz = -1);

}  // namespace attrs_test
