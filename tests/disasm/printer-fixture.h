// A disassembler context over a byte buffer that collects what the
// AArch64 printer prints, piece by piece with its style.
#pragma once

#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "disasm/aarch64-opc.h"
#include "disasm/disassemble.h"

namespace disasm_test {

struct collected {
  std::string text;
  std::vector<std::pair<disassembler_style, std::string>> pieces;
};

inline std::string format_piece(const char* fmt, va_list ap) {
  char buf[512];
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  return buf;
}

inline int collect_text(void* stream, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string s = format_piece(fmt, ap);
  va_end(ap);
  static_cast<collected*>(stream)->text += s;
  return int(s.size());
}

inline int collect_styled(void* stream, disassembler_style style, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const std::string s = format_piece(fmt, ap);
  va_end(ap);
  auto* c = static_cast<collected*>(stream);
  c->text += s;
  c->pieces.emplace_back(style, s);
  return int(s.size());
}

// A context for the AArch64 printer over `bytes` at `address`.
struct context {
  collected out;
  disassemble_info info;
  std::vector<qel_byte> bytes;

  explicit context(std::vector<qel_byte> b, qel_vma address = 0) : bytes(std::move(b)) {
    disassemble_info_init(&info, &out, collect_text, collect_styled);
    info.architecture = ARCH_AARCH64_NUMBER;
    disassembler_target_setup(&info);
    info.buffer = bytes.data();
    info.buffer_address = address;
    info.buffer_length = bytes.size();
    info.byte_order = 1;
  }

  // Prints the unit at the address; returns the printer's result.
  int print(qel_vma address) {
    out = {};
    return aarch64_disassemble_one(address, &info);
  }
};

inline std::vector<qel_byte> le_words(std::initializer_list<uint32_t> words) {
  std::vector<qel_byte> b;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) b.push_back(qel_byte(w >> (8 * k)));
  return b;
}

// The text of one word as the printer gives it at address 0x1000.
inline std::string text_of(uint32_t word, qel_vma address = 0x1000) {
  context c(le_words({word}), address);
  c.print(address);
  return c.out.text;
}

// A word and the text the printer gives for it at 0x1000.
struct word_text {
  uint32_t word;
  const char* text;
};

// Expects each word to print as its text.
template <size_t N>
void expect_texts(const word_text (&cases)[N]) {
  for (const word_text& c : cases) EXPECT_EQ(text_of(c.word), c.text) << std::hex << c.word;
}

// A test whose process-wide printer state starts and ends fresh.
class printer_state_test : public ::testing::Test {
 protected:
  void SetUp() override { aarch64_disassembler_reset_state(); }
  void TearDown() override { aarch64_disassembler_reset_state(); }
};

}  // namespace disasm_test
