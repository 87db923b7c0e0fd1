// A disassembler context over an in-memory buffer for the ARM printer
// tests: styled output is collected as text and as (style, text) pieces,
// and ELF-looking symbols can be attached for the mapping-symbol rules.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "disasm/disassemble.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"

namespace armtest {

struct output {
  std::string text;
  std::vector<std::pair<disassembler_style, std::string>> pieces;
};

// One printer context; the process-wide ARM state is reset for each.
class context {
 public:
  explicit context(bool big_endian = false, uint64_t machine = 0, bool machine_given = false);

  // Little- or big-endian bytes of A32 words or Thumb halfwords.
  void words(const std::vector<uint32_t>& values, unsigned size = 4);
  void bytes(const std::vector<uint8_t>& values) { buffer_ = values; attach(); }
  void options(const char* text) { options_ = text; info.options = options_.c_str(); }

  // Adds a symbol at `address` of the text section (sorted by the caller).
  void symbol(const char* name, uint64_t address, uint8_t st_info = 0,
              uint8_t branch_type = 0);

  // Prints the unit at `address`; `size` gets the printer's result.
  std::string print(uint64_t address, int* size = nullptr);
  // Prints every unit from the start; one line per unit.
  std::vector<std::string> print_all();

  disassemble_info info;
  output out;

 private:
  void attach();
  bool big_;
  std::vector<uint8_t> buffer_;
  std::string options_;
  qel_target_vector target_{};
  qel file_{};
  asection section_{};
  std::deque<elf_symbol_record> records_;
  std::vector<asymbol*> sorted_;
  disassembler_printer printer_;
};

// Messages reported through the object-file library while `body` runs.
std::vector<std::string> reported_messages(void (*body)(void*), void* data);

}  // namespace armtest
