// The ARM printer test context: a buffer, an ELF-flavoured owner file for
// symbols, and collectors for styled output and library reports.
#include "tests/disasm-arm/arm-fixture.h"

#include <cstdarg>
#include <cstdio>

#include "disasm/arm-tables.h"
#include "objfile/qel-error.h"

namespace armtest {
namespace {

// Formats into a fixed 512-byte buffer, so a piece or report longer than 511 characters is cut
// there.
std::string format_text(const char* format, va_list args) {
  char buffer[512];
  std::vsnprintf(buffer, sizeof buffer, format, args);
  return buffer;
}

// Both printer callbacks end here: stream is the context's out, and each call extends the joined
// text and adds one piece, so the pieces concatenated equal the text.
void collect(void* stream, disassembler_style style, const char* format, va_list args) {
  const std::string s = format_text(format, args);
  auto* out = static_cast<output*>(stream);
  out->text += s;
  out->pieces.emplace_back(style, s);
}

// Unstyled output is filed under style_text, so it appears in pieces too.
int collect_text(void* stream, const char* format, ...) {
  va_list args;
  va_start(args, format);
  collect(stream, style_text, format, args);
  va_end(args);
  return 0;
}

int collect_styled(void* stream, disassembler_style style, const char* format, ...) {
  va_list args;
  va_start(args, format);
  collect(stream, style, format, args);
  va_end(args);
  return 0;
}

// The report handler takes no user pointer, so the destination vector is passed through this
// global; it is non-null only while reported_messages runs.
std::vector<std::string>* captured = nullptr;

void capture_report(const char* format, va_list args) {
  captured->push_back(format_text(format, args));
}

}  // namespace

context::context(bool big_endian, uint64_t machine, bool machine_given) : big_(big_endian) {
  arm_disassembler_reset();
  disassemble_info_init(&info, &out, collect_text, collect_styled);
  info.architecture = ARCH_ARM_NUMBER;
  info.machine = machine;
  if (machine_given) info.flags |= DISASM_MACHINE_GIVEN;
  disassembler_target_setup(&info);
  printer_ = disassembler_select(ARCH_ARM_NUMBER, big_endian, machine, nullptr);
  target_.flavour = FLAVOUR_ELF;
  file_.target = &target_;
  section_.flags = SECTION_CODE;
  section_.owner = &file_;
}

void context::attach() {
  info.buffer = buffer_.data();
  info.buffer_length = buffer_.size();
  info.buffer_address = 0;
}

void context::words(const std::vector<uint32_t>& values, unsigned size) {
  buffer_.clear();
  // Only the low size bytes of a value are stored. With size 4, 0xee021003 becomes ee 02 10 03
  // when big-endian and 03 10 02 ee otherwise.
  for (uint32_t value : values)
    for (unsigned i = 0; i < size; ++i)
      buffer_.push_back(uint8_t(value >> (8 * (big_ ? size - 1 - i : i))));
  attach();
}

void context::symbol(const char* name, uint64_t address, uint8_t st_info, uint8_t branch_type) {
  // The deque keeps earlier records in place as it grows, so the pointers held in sorted_ stay
  // valid.
  elf_symbol_record& record = records_.emplace_back();
  record.symbol.owner = &file_;
  record.symbol.name = name;
  record.symbol.value = address;
  record.symbol.section = &section_;
  record.internal_elf_sym.st_info = st_info;
  record.internal_elf_sym.st_target_internal = branch_type;
  sorted_.push_back(&record.symbol);
  // push_back may have moved the array, so the pointer is taken again after each symbol.
  info.sorted_symbols = sorted_.data();
  info.sorted_symbol_count = int32_t(sorted_.size());
  info.section = &section_;
  info.file_flavour = FLAVOUR_ELF;
}

std::string context::print(uint64_t address, int* size) {
  // Cleared in place, because info hands this object's address to the collectors.
  out = {};
  // The symbol at or before the address, as a client keeps it.
  info.sorted_symbol_position = -1;
  // The last match wins: with symbols at 0, 4, 4 and 8, address 6 selects index 2. With no match
  // the position stays -1.
  for (size_t n = 0; n < sorted_.size(); ++n)
    if (sorted_[n]->value <= address) info.sorted_symbol_position = int32_t(n);
  const int result = printer_(address, &info);
  if (size != nullptr) *size = result;
  return out.text;
}

std::vector<std::string> context::print_all() {
  std::vector<std::string> lines;
  uint64_t address = 0;
  while (address < buffer_.size()) {
    int size = 0;
    lines.push_back(print(address, &size));
    // A zero or negative result would stall or reverse the walk, so it stops here, with that
    // unit's text already kept.
    if (size <= 0) break;
    address += uint64_t(size);
  }
  return lines;
}

std::vector<std::string> reported_messages(void (*body)(void*), void* data) {
  std::vector<std::string> messages;
  captured = &messages;
  qel_report_handler previous = qel_set_report_handler(capture_report);
  body(data);
  // The previous handler returns before captured is cleared, so capture_report is not left
  // installed with a null destination.
  qel_set_report_handler(previous);
  captured = nullptr;
  return messages;
}

}  // namespace armtest
