// The styled text buffer of the AArch64 operand printers: pieces appended
// to a fixed buffer, each marked by its style (0x02, style digit, 0x02),
// cut where the buffer ends.
#pragma once

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "disasm/aarch64-opc.h"

namespace aarch64_text {

// Appends formatted pieces to a fixed buffer, cutting what does not fit.
class text_out {
 public:
  text_out(char* buf, size_t size, aarch64_styler* styler = nullptr)
      : buf_(buf), size_(size), styler_(styler) {
    if (size_ > 0) buf_[0] = '\0';
  }
  void plain(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // Most pieces are punctuation: copy them without the printf engine.
    if (std::strchr(fmt, '%') == nullptr) {
      append(fmt, std::strlen(fmt));
      return;
    }
    va_list ap;
    va_start(ap, fmt);
    vappend(fmt, ap);
    va_end(ap);
  }
  void styled(disassembler_style style, const char* fmt, ...)
      __attribute__((format(printf, 3, 4))) {
    if (styler_ != nullptr) {
      va_list ap;
      va_start(ap, fmt);
      const char* piece = styler_->apply(styler_, style, fmt, ap);
      va_end(ap);
      append(piece, std::strlen(piece));
      return;
    }
    marker(style);
    if (std::strcmp(fmt, "%s") == 0) {
      va_list ap;
      va_start(ap, fmt);
      const char* text = va_arg(ap, const char*);
      va_end(ap);
      append(text, std::strlen(text));
    } else {
      va_list ap;
      va_start(ap, fmt);
      vappend(fmt, ap);
      va_end(ap);
    }
    marker(style_text);
  }
  bool empty() const { return len_ == 0; }

 private:
  void marker(disassembler_style style) {
    const char m[3] = {'\002', "0123456789abcdef"[unsigned(style) & 15], '\002'};
    append(m, 3);
  }
  void append(const char* text, size_t n) {
    if (len_ + 1 >= size_) return;
    n = std::min(n, size_ - 1 - len_);
    std::memcpy(buf_ + len_, text, n);
    len_ += n;
    buf_[len_] = '\0';
  }
  void vappend(const char* fmt, va_list ap) {
    if (len_ + 1 >= size_) return;
    const int n = std::vsnprintf(buf_ + len_, size_ - len_, fmt, ap);
    if (n > 0) len_ = std::min(size_ - 1, len_ + size_t(n));
  }
  char* buf_;
  size_t size_;
  aarch64_styler* styler_;
  size_t len_ = 0;
};

}  // namespace aarch64_text
