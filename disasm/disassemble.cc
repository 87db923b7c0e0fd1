// Disassembler front end: printer selection, context initialisation,
// per-target set-up and the default callbacks.
#include "disasm/disassemble.h"

#include <cstring>

#include "disasm/arm-tables.h"

disassembler_printer disassembler_select(uint32_t architecture, bool big_endian,
                                         uint64_t machine, qel* file) {
  (void)machine;
  (void)file;
  if (architecture == ARCH_ARM_NUMBER)
    return big_endian ? arm_disassemble_one_big : arm_disassemble_one_little;
  return nullptr;
}

void disassemble_info_init(disassemble_info* info, void* stream,
                           disassembler_text_printer text_printer,
                           disassembler_styled_printer styled_printer) {
  std::memset(info, 0, sizeof *info);
  info->stream = stream;
  info->text_printer = text_printer;
  info->styled_text_printer = styled_printer;
  info->byte_order = 2;
  info->code_byte_order = 2;
  info->display_byte_order = 2;
  info->octets_per_unit = 1;
  info->read_target_bytes = default_read_target_bytes;
  info->report_read_error = default_report_read_error;
  info->print_target_address = default_print_target_address;
  info->find_symbol_at = default_find_symbol_at;
  info->accept_symbol = default_accept_symbol;
}

void disassemble_info_set_printers(disassemble_info* info, void* stream,
                                   disassembler_text_printer text_printer,
                                   disassembler_styled_printer styled_printer) {
  info->stream = stream;
  info->text_printer = text_printer;
  info->styled_text_printer = styled_printer;
}

void disassembler_target_setup(disassemble_info* info) {
  if (info == nullptr) return;
  if (info->architecture == ARCH_ARM_NUMBER) info->accept_symbol = arm_accept_symbol;
  if (info->architecture == ARCH_AARCH64_NUMBER || info->architecture == ARCH_ARM_NUMBER) {
    info->needs_relocations = true;
    info->styled_output = true;
  }
}

void disassembler_target_release(disassemble_info* info) { (void)info; }

int default_read_target_bytes(qel_vma address, qel_byte* buffer, uint32_t length,
                              disassemble_info* info) {
  const uint64_t opb = info->octets_per_unit;
  if (address < info->buffer_address) return DISASM_READ_OUT_OF_BOUNDS;
  const uint64_t offset = address - info->buffer_address;
  uint64_t octets;
  if (__builtin_mul_overflow(offset, opb, &octets)) return DISASM_READ_OUT_OF_BOUNDS;
  if (info->buffer_length < octets || info->buffer_length - octets < length)
    return DISASM_READ_OUT_OF_BOUNDS;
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

void default_report_read_error(int status, qel_vma address, disassemble_info* info) {
  if (status == DISASM_READ_OUT_OF_BOUNDS)
    info->text_printer(info->stream, "Address 0x%lx is out of bounds.\n",
                       static_cast<unsigned long>(address));
  else
    info->text_printer(info->stream, "Unknown error %d\n", status);
}

void default_print_target_address(qel_vma address, disassemble_info* info) {
  info->text_printer(info->stream, "0x%08lx", static_cast<unsigned long>(address));
}

asymbol* default_find_symbol_at(qel_vma address, disassemble_info* info) {
  (void)address;
  (void)info;
  return nullptr;
}

bool default_accept_symbol(asymbol* symbol, disassemble_info* info) {
  (void)symbol;
  (void)info;
  return true;
}
