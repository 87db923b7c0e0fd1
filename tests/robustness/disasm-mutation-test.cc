// Random input through the AArch64 disassembler: random and near-valid
// words printed from buffers of exactly their size (one word, and runs cut
// short), random option texts, and wild mapping-symbol positions.  Every
// call must print one unit or report a read error, never crash or read
// outside its buffer (the sanitizer builds check the latter).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "disasm/aarch64-opc.h"
#include "disasm/disassemble.h"
#include "objfile/qel-error.h"
#include "samples.h"

using namespace robustness;

namespace {

// Formats every piece (so that bad arguments would show) and drops it.
int format_piece(const char* fmt, va_list ap) {
  char buf[256];
  return std::vsnprintf(buf, sizeof buf, fmt, ap);
}
int discard(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = format_piece(fmt, ap);
  va_end(ap);
  return n;
}
int discard_styled(void*, disassembler_style, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = format_piece(fmt, ap);
  va_end(ap);
  return n;
}

// Prints every unit of a heap buffer of exactly `size` bytes.
void print_all(const uint8_t* bytes, size_t size, int32_t symbol_position) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[size ? size : 1]);
  if (size) std::memcpy(exact.get(), bytes, size);
  disassemble_info info;
  disassemble_info_init(&info, nullptr, discard, discard_styled);
  info.architecture = ARCH_AARCH64_NUMBER;
  disassembler_target_setup(&info);
  info.buffer = exact.get();
  info.buffer_address = 0x4000;
  info.buffer_length = size;
  info.sorted_symbol_position = symbol_position;
  for (qel_vma pc = 0x4000; pc < 0x4000 + size + 4;) {
    const int n = aarch64_disassemble_one(pc, &info);
    if (n < 0) break;
    ASSERT_TRUE(n == 1 || n == 2 || n == 4);
    pc += qel_vma(n);
  }
}

TEST(DisasmMutation, RandomAndNearValidWords) {
  aarch64_disassembler_reset_state();
  std::mt19937 random(424242);
  const int count = rounds(20000, 200000);
  for (int i = 0; i < count; ++i) {
    uint32_t w = uint32_t(random());
    // Half of the words keep the fixed bits of a table entry, so that they
    // reach the extractors and checks rather than stopping at the lookup.
    if (i & 1) {
      const aarch64_opcode& e = aarch64_opcodes[random() % aarch64_opcode_count];
      w = e.opcode | (w & ~e.mask);
    }
    uint8_t b[8];
    for (int k = 0; k < 4; ++k) b[k] = uint8_t(w >> (8 * k));
    for (int k = 4; k < 8; ++k) b[k] = uint8_t(random());
    print_all(b, 4 + random() % 5, int32_t(random() % 7) - 3);
  }
}

void quiet(const char*, va_list) {}

TEST(DisasmMutation, RandomOptionTexts) {
  // Unknown options are reported; the reports are not the point here.
  const qel_report_handler previous = qel_set_report_handler(quiet);
  std::mt19937 random(77);
  static const char alphabet[] = "no-aliases,notes annotate\t,,x";
  for (int i = 0; i < 500; ++i) {
    aarch64_disassembler_reset_state();
    std::string text;
    for (size_t n = random() % 40; n > 0; --n) text += alphabet[random() % (sizeof alphabet - 1)];
    const uint8_t word[4] = {0x1f, 0x20, 0x03, 0xd5};
    disassemble_info info;
    disassemble_info_init(&info, nullptr, discard, discard_styled);
    info.architecture = ARCH_AARCH64_NUMBER;
    info.buffer = const_cast<uint8_t*>(word);
    info.buffer_length = 4;
    info.options = text.c_str();
    EXPECT_EQ(aarch64_disassemble_one(0, &info), 4);
    std::string copy = text;
    disassembler_options_normalise(copy.data());
  }
  qel_set_report_handler(previous);
  aarch64_disassembler_reset_state();
}

}  // namespace
