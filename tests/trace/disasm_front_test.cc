// Disassembler front end: printer selection, context defaults and the
// default memory reader over a buffer.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "disasm/disassemble.h"

namespace {

// Checks the disassembler's initial context, and its default reader and message printers over a
// 16-byte buffer. Each test initialises a disassemble_info and then looks at its fields or calls
// through its function pointers. Printed text reaches collect, which appends it to the shared
// string, so a test clears that string before comparing.
std::string printed;
int collect(void*, const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  printed += buf;
  return n;
}
int collect_styled(void*, disassembler_style, const char*, ...) { return 0; }

TEST(DisasmFront, InitialisedContext) {
  disassemble_info info;
  // The non-zero fill makes the zero and null checks below prove that the initialiser wrote those
  // fields.
  std::memset(&info, 0x5a, sizeof info);
  int stream;
  disassemble_info_init(&info, &stream, collect, collect_styled);
  EXPECT_EQ(info.stream, &stream);
  EXPECT_EQ(info.byte_order, 2u);
  EXPECT_EQ(info.code_byte_order, 2u);
  EXPECT_EQ(info.display_byte_order, 2u);
  EXPECT_EQ(info.octets_per_unit, 1u);
  EXPECT_EQ(info.architecture, 0u);
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.buffer, nullptr);
  EXPECT_EQ(info.stop_address, 0u);
  EXPECT_FALSE(info.styled_output);
  EXPECT_EQ(info.read_target_bytes, default_read_target_bytes);
  EXPECT_EQ(info.accept_symbol, default_accept_symbol);
  info.architecture = ARCH_AARCH64_NUMBER;
  disassembler_target_setup(&info);
  EXPECT_TRUE(info.needs_relocations);
  EXPECT_TRUE(info.styled_output);
  disassembler_target_setup(nullptr);
}

TEST(DisasmFront, DefaultReaderBounds) {
  qel_byte bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = qel_byte(i);
  disassemble_info info;
  disassemble_info_init(&info, nullptr, collect, collect_styled);
  info.buffer = bytes;
  info.buffer_address = 0x1000;
  info.buffer_length = 16;
  qel_byte out[4];
  // The buffer covers 0x1000 to 0x100f. Four bytes at 0x100c end exactly at its limit, while
  // 0x100d runs one byte over. A stop address of 0x1004 lets the read at 0x1000 through but not
  // the one at 0x1001, and a stop of 0 sets no limit.
  const struct {
    qel_vma address;
    uint64_t stop;
    int status;
  } cases[] = {
      {0x100c, 0, 0}, {0x100d, 0, 5}, {0x0fff, 0, 5}, {0x1000, 0x1004, 0},
      {0x1001, 0x1004, 5}, {0x1004, 0x1004, 5},
  };
  for (const auto& c : cases) {
    info.stop_address = c.stop;
    EXPECT_EQ(info.read_target_bytes(c.address, out, 4, &info), c.status) << c.address;
  }
  info.stop_address = 0;
  ASSERT_EQ(info.read_target_bytes(0x100c, out, 4, &info), 0);
  // Each byte holds its own offset, so the read at 0x100c starts with 12.
  EXPECT_EQ(out[0], 12);
  EXPECT_EQ(out[3], 15);
  printed.clear();
  info.report_read_error(5, 0x2000, &info);
  info.report_read_error(3, 0x2000, &info);
  info.print_target_address(0x40, &info);
  EXPECT_EQ(printed, "Address 0x2000 is out of bounds.\nUnknown error 3\n0x00000040");
}

}  // namespace
