// Debug-section contents handed to the readers: an executable's come back
// as stored even with relocation sections kept; a relocatable object's go
// through the throw-away link context, which leaves every section's output
// placement exactly as it was.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/debug/debug-fixture.h"
#include "tests/testlib/scratch.h"

qel_byte *_qel_relocated_debug_contents(qel *file, asection *section,
                                        qel_byte *buffer, asymbol **symbols);

namespace {

const char kSource[] = "int counter;\nint bump(int a) { return counter += a; }\n"
                       "void _start(void) { bump(1); for (;;) {} }\n";

std::vector<qel_byte> stored(qel *file, asection *s) {
  std::vector<qel_byte> bytes(s->size);
  EXPECT_TRUE(qel_section_fetch_contents(file, s, bytes.data(), 0, s->size));
  return bytes;
}

TEST(RelocatedContents, ExecutablesComeBackAsStoredAndPlacementsAreRestored) {
  testlib::scratch_dir dir("debug-reloc-");
  debug_test::write_text(dir.file("r.c"), kSource);
  ASSERT_EQ(debug_test::shell("cd '" + dir.path() +
                              "' && clang-19 --target=aarch64-none-elf -O1 -g -c r.c -o r.o && "
                              "ld.lld-19 --emit-relocs -e _start r.o -o r")
                .status,
            0);
  for (const char *name : {"r", "r.o"}) {
    qel *file = qel_open_read(dir.file(name).c_str(), nullptr);
    ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT)) << name;
    asection *info = qel_section_named(file, ".debug_info");
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->flags & SECTION_HAS_RELOCS) << name;
    // A placement from an earlier link must survive the call.
    asection *text = qel_section_named(file, ".text");
    info->output_section = text;
    info->output_offset = 0x40;
    qel_byte *contents = _qel_relocated_debug_contents(file, info, nullptr, nullptr);
    ASSERT_NE(contents, nullptr) << name;
    EXPECT_EQ(info->output_section, text) << name;
    EXPECT_EQ(info->output_offset, 0x40u) << name;
    for (asection *s = file->sections_first; s; s = s->next)
      if (s != info) {
        EXPECT_EQ(s->output_section, nullptr) << name << " " << s->name;
      }
    if (std::string(name) == "r") {
      std::vector<qel_byte> plain = stored(file, info);
      EXPECT_EQ(memcmp(contents, plain.data(), plain.size()), 0);
    }
    free(contents);
    qel_close_file(file);
  }
}

}  // namespace
