// Disassembler front end: printer selection, context initialisation,
// per-target set-up, the default callbacks and the option-text helpers.
#include "disasm/disassemble.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "disasm/aarch64-opc.h"
#include "objfile/qel-error.h"

#include "disasm/arm-tables.h"

// Chooses the instruction printer for an architecture and prepares the disassemble_info that
// carries its output, memory and symbol callbacks. The info is initialised first, then given its
// architecture, and then passed to the target set-up, which replaces the symbol filter;
// initialising again wipes all of that. The default callbacks read from the buffer described in
// the info and write through its text printer. Option text is normalised in place to a plain comma
// list, which can then be walked one option at a time.
disassembler_printer disassembler_select(uint32_t architecture, bool big_endian,
                                         uint64_t machine, qel* file) {
  (void)machine;
  (void)file;
  // Byte order does not affect the choice for AArch64; for ARM it selects between two entry
  // points.
  if (architecture == ARCH_AARCH64_NUMBER) return aarch64_disassemble_one;
  if (architecture == ARCH_ARM_NUMBER)
    return big_endian ? arm_disassemble_one_big : arm_disassemble_one_little;
  // An unsupported architecture gives null, so the caller has to test the result before calling
  // it.
  return nullptr;
}

void disassemble_info_init(disassemble_info* info, void* stream,
                           disassembler_text_printer text_printer,
                           disassembler_styled_printer styled_printer) {
  // Zero is a meaningful start for several fields: null options count as no options, a zero
  // stop_address means no limit, and a zero buffer_length makes the default reader refuse any
  // non-empty read until a buffer is set.
  std::memset(info, 0, sizeof *info);
  info->stream = stream;
  info->text_printer = text_printer;
  info->styled_text_printer = styled_printer;
  info->byte_order = 2;
  info->code_byte_order = 2;
  info->display_byte_order = 2;
  // The default reader multiplies address offsets by this, so leaving it at zero would map every
  // address to the start of the buffer.
  info->octets_per_unit = 1;
  info->read_target_bytes = default_read_target_bytes;
  info->report_read_error = default_report_read_error;
  info->print_target_address = default_print_target_address;
  info->find_symbol_at = default_find_symbol_at;
  info->accept_symbol = default_accept_symbol;
}

// Redirects output on an info already in use; unlike initialisation it keeps the buffer, options,
// architecture and target set-up.
void disassemble_info_set_printers(disassemble_info* info, void* stream,
                                   disassembler_text_printer text_printer,
                                   disassembler_styled_printer styled_printer) {
  info->stream = stream;
  info->text_printer = text_printer;
  info->styled_text_printer = styled_printer;
}

// Needs info->architecture to be filled in already, since that alone decides what is installed.
// Other architectures keep the filter and flags they had, and a null info is ignored.
void disassembler_target_setup(disassemble_info* info) {
  if (info == nullptr) return;
  if (info->architecture == ARCH_ARM_NUMBER) info->accept_symbol = arm_accept_symbol;
  if (info->architecture == ARCH_AARCH64_NUMBER) info->accept_symbol = aarch64_accept_symbol;
  if (info->architecture == ARCH_AARCH64_NUMBER || info->architecture == ARCH_ARM_NUMBER) {
    info->needs_relocations = true;
    info->styled_output = true;
  }
}

// Set-up stores just a function pointer and two flags, so there is nothing to free.
void disassembler_target_release(disassemble_info* info) { (void)info; }

// Copies either the full length or nothing. Addresses count units while length and buffer_length
// count octets, so the offset is scaled before it is compared. With buffer_address 0x1000, one
// octet per unit and buffer_length 8, a 4-octet read at 0x1006 has offset 6 and 2 octets left, and
// is refused.
int default_read_target_bytes(qel_vma address, qel_byte* buffer, uint32_t length,
                              disassemble_info* info) {
  const uint64_t opb = info->octets_per_unit;
  // Must come before the subtraction below, which would wrap to a huge offset for an address under
  // the buffer.
  if (address < info->buffer_address) return DISASM_READ_OUT_OF_BOUNDS;
  const uint64_t offset = address - info->buffer_address;
  uint64_t octets;
  if (__builtin_mul_overflow(offset, opb, &octets)) return DISASM_READ_OUT_OF_BOUNDS;
  // Testing the start first keeps the subtraction from wrapping, and subtracting avoids the
  // overflow that octets + length could have.
  if (info->buffer_length < octets || info->buffer_length - octets < length)
    return DISASM_READ_OUT_OF_BOUNDS;
  // An optional second limit, tighter than the buffer: the read must end at or before
  // stop_address, which is itself excluded.
  if (info->stop_address != 0) {
    if (info->stop_address <= address) return DISASM_READ_OUT_OF_BOUNDS;
    uint64_t remaining;
    if (__builtin_mul_overflow(info->stop_address - address, opb, &remaining))
      return DISASM_READ_OUT_OF_BOUNDS;
    if (remaining < length) return DISASM_READ_OUT_OF_BOUNDS;
  }
  std::memcpy(buffer, info->buffer + octets, length);
  return 0;
}

// Takes the status returned by the byte reader. Only the out-of-bounds code is tied to the
// address; other values are printed as a bare number.
void default_report_read_error(int status, qel_vma address, disassemble_info* info) {
  if (status == DISASM_READ_OUT_OF_BOUNDS)
    info->text_printer(info->stream, "Address 0x%lx is out of bounds.\n",
                       static_cast<unsigned long>(address));
  else
    info->text_printer(info->stream, "Unknown error %d\n", status);
}

// Pads to at least eight hex digits, so 0x8000 is printed as 0x00008000, while wider values keep
// their extra digits.
void default_print_target_address(qel_vma address, disassemble_info* info) {
  info->text_printer(info->stream, "0x%08lx", static_cast<unsigned long>(address));
}

// Null reports that no symbol is known at the address.
asymbol* default_find_symbol_at(qel_vma address, disassemble_info* info) {
  (void)address;
  (void)info;
  return nullptr;
}

// Accepts every symbol; the target set-up swaps in a stricter or different filter for ARM and
// AArch64.
bool default_accept_symbol(asymbol* symbol, disassemble_info* info) {
  (void)symbol;
  (void)info;
  return true;
}

namespace {

// Compares characters directly, so the answer does not depend on the locale and negative char
// values need no cast, as they would with isspace.
bool option_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Edits the caller's buffer and returns that same pointer, so ownership does not move. " a, b ,,c,
// " first loses its tail to become " a, b ,,c", then has its spaces turned into commas,
// ",a,,b,,,c", and is finally squeezed to "a,b,c".
char* disassembler_options_normalise(char* text) {
  if (text == nullptr) return nullptr;
  size_t len = std::strlen(text);
  while (len > 0 && (text[len - 1] == ',' || option_space(text[len - 1]))) text[--len] = '\0';
  for (size_t i = 0; i < len; ++i)
    if (option_space(text[i])) text[i] = ',';
  // out never runs ahead of i, so compacting within the same buffer does not overwrite characters
  // still to be read.
  size_t out = 0;
  for (size_t i = 0; i < len; ++i) {
    // Drops a comma at the very start or right after a kept one, which leaves no empty options.
    if (text[i] == ',' && (out == 0 || text[out - 1] == ',')) continue;
    text[out++] = text[i];
  }
  text[out] = '\0';
  // Text made up of separators alone gives null, the same value that disassembler_options_each
  // takes as no options; the buffer itself has then become an empty string.
  return out == 0 ? nullptr : text;
}

// Calls the handler for each comma-separated piece in order and stops at the first false, which
// becomes the result. With no options it returns true without a call. The option pointer refers to
// a local copy, so a handler that wants to keep the text must copy it.
bool disassembler_options_each(disassemble_info* info,
                               bool (*handler)(const char* option, void* data), void* data) {
  if (info->options == nullptr) return true;
  // Cut a private copy: the caller's option text stays as it was.
  std::string copy(info->options);
  bool result = true;
  size_t start = 0;
  for (;;) {
    const size_t comma = copy.find(',', start);
    // The terminator ends this option for the handler, but the string keeps its length, so the
    // next find still sees the rest. For "a,b" the comma is at 1, and the second round starts at
    // 2.
    if (comma != std::string::npos) copy[comma] = '\0';
    result = handler(copy.c_str() + start, data);
    // Without a further comma the piece just handled was the last one, so the loop ends after the
    // handler has seen it.
    if (!result || comma == std::string::npos) break;
    start = comma + 1;
  }
  return result;
}

void disassembler_usage(FILE* stream) {
  aarch64_print_usage(stream);
  arm_print_option_help(stream);
}

// Does not return: both messages are reported first, and then the process is aborted, so code
// after a failed check is not reached.
void disassembler_assert_fail(const char* file, int line) {
  _qel_report_error("assertion fail %s:%d", file, line);
  _qel_report_error("Please report this bug");
  std::abort();
}
