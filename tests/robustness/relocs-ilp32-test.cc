// The ILP32 instance's relocation checks, through the library (qel-ld
// makes no ILP32 output): an ILP32 object assembled by clang-19 with one
// relocation type changed is refused by the relocation scan of a link
// with one report naming file, section, offset and type, as the ELF64
// instance's links are; the unchanged object passes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/qel.h"
#include "relocs-fixture.h"
#include "tests/testlib/link-messages.h"

using namespace relocs_test;

namespace {

const char *const SOURCE = R"(
  .text
  .globl _start
  .type _start, %function
_start:
  adrp x0, value
  ldr w1, [x0, :lo12:value]
  adrp x2, :got:value
  ldr w2, [x2, :got_lo12:value]
  bl _start
  .data
  .globl value
value:
  .word 3
  .word _start
  .section .debug_info,"",@progbits
  .word value
)";

std::string reports;

int append(void *, const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  reports += buffer;
  return n;
}

void keep(const char *format, va_list args) {
  qel_print_message(append, nullptr, format, args);
  reports += '\n';
}

// Scans the relocations of `path` in a shared ILP32 link; the reports
// are left in `reports`.
bool scan(const std::string &path) {
  reports.clear();
  const std::string out = path + ".out";
  qel *output = qel_open_write(out.c_str(), "elf32-littleaarch64");
  EXPECT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  if (!output) return false;
  qel_link_info link{};
  link.output_file = output;
  link.callbacks = &testlib::collecting_link_callbacks;
  link.flags = LINK_OUTPUT_SHARED;
  link.hash = output->target->new_link_table(output);
  qel *input = qel_open_read(path.c_str(), nullptr);
  bool ok = link.hash && input && qel_identify_format(input, FORMAT_OBJECT);
  EXPECT_TRUE(ok);
  if (ok) {
    link.input_files = input;
    for (asection *s = input->sections_first; s; s = s->next) s->output_section = s;
    ok = qel_elf_add_link_symbols(input, &link) && qel_elf_create_dynamic_sections(input, &link);
    EXPECT_TRUE(ok) << reports;
    const qel_report_handler previous = qel_set_report_handler(keep);
    ok = ok && input->target->check_link_relocs(input, &link);
    qel_set_report_handler(previous);
  }
  if (link.hash) link.hash->free_table(output);
  qel_close_without_writing(output);
  if (input) qel_close_file(input);
  return ok;
}

TEST(RelocsIlp32, TheScanRefusesWhatTheInstanceCannotTake) {
  const std::string obj =
      compile("relocs-ilp32.s", SOURCE, "aarch64-linux-gnu_ilp32", "-x assembler");
  ASSERT_FALSE(obj.empty());
  ASSERT_TRUE(scan(obj)) << reports;
  const bytes original = robustness::read_file(obj);
  const struct {
    const char *section, *symbol;
    uint64_t type;
    const char *where, *message;
  } cases[] = {
      {".rela.text", "value", 200, "(.text+0)", "unrecognized relocation type 0xc8"},
      // Between the ILP32 rows: ELF64-only relocations have no ILP32 type.
      {".rela.text", "value", 29, "(.text+0)", "unrecognized relocation type 0x1d"},
      {".rela.data", "_start", 181, "(.data+0x4)",
       "R_AARCH64_P32_GLOB_DAT is a dynamic relocation, not one of an input section"},
      {".rela.text", "value", 124, "(.text+0)",
       "R_AARCH64_P32_TLSDESC_ADR_PAGE21 used with non-TLS symbol value"},
      {".rela.data", "_start", 185, "(.data+0x4)",
       "R_AARCH64_P32_TLS_DTPREL cannot be used in an allocated section"},
  };
  int round = 0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    bytes b = original;
    const std::vector<relocation> relocs = relocations(b, c.section);
    const relocation *r = find_relocation(relocs, c.symbol);
    ASSERT_TRUE(r);
    set_type(b, *r, c.type);
    const std::string path =
        robustness::scratch_dir() + "/relocs-ilp32-" + std::to_string(round++) + ".o";
    robustness::write_file(path, b);
    EXPECT_FALSE(scan(path));
    // One report (after the program's name).
    EXPECT_EQ(std::count(reports.begin(), reports.end(), '\n'), 1) << reports;
    EXPECT_NE(reports.find(path + c.where + ": " + c.message + "\n"), std::string::npos)
        << reports;
  }
}

}  // namespace
