// Test driver for the ARM and Thumb printers: disassembles raw words given
// on the command line, or the bytes of a file, one unit a line as
// "address<TAB>unit<TAB>text".
//
//   qel-disasm-arm [--arm|--thumb] [--big-endian] [--machine N]
//                  [--address A] [-M OPTIONS] (--file PATH | WORD...)
//   qel-disasm-arm [-M OPTIONS] --elf PATH
//
// With --elf the code sections of an ARM ELF file are read through the
// object-file library, whose symbols (mapping symbols, branch types) choose
// between A32, Thumb and data.
// Words are hexadecimal; in Thumb mode a word of up to four digits is a
// halfword and a longer one a 32-bit instruction, first halfword on top.
// A newline inside an instruction's text is shown as a backslash and 'n'.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "disasm/disassemble.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"

namespace {

// Disassembles ARM and Thumb code and prints one line per unit. main either hands an ELF file to
// disassemble_elf, which walks its code sections with their symbols, or gathers the words or file
// bytes into one buffer and walks that. Both select a printer, fill a disassemble_info, run the
// target setup once the architecture, machine and options are in place, and then call the printer
// repeatedly, moving on by the size it returns. The printer delivers its text in pieces through
// append_text and append_styled, which add to a line_buffer, so the buffer has to be cleared
// before each call.
struct line_buffer {
  std::string text;
};

// One call adds at most 511 characters, while the return value is the full length vsnprintf
// computed.
int append_text(void* stream, const char* format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<line_buffer*>(stream)->text += buffer;
  return n;
}

// The style is dropped, so styled and plain pieces join in one line in the order they arrive.
int append_styled(void* stream, disassembler_style style, const char* format, ...) {
  (void)style;
  char buffer[512];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<line_buffer*>(stream)->text += buffer;
  return n;
}

// Appends the low `size` bytes of value in the chosen order: 0xe1a00000 with size 4 becomes 00 00
// a0 e1, or e1 a0 00 00 when big is set.
void put(std::vector<qel_byte>& bytes, uint32_t value, unsigned size, bool big) {
  for (unsigned i = 0; i < size; ++i) {
    const unsigned shift = 8 * (big ? size - 1 - i : i);
    bytes.push_back(qel_byte(value >> shift));
  }
}

// Returns 2 so that main can end with it directly; unreadable input ends with 1 instead.
int usage() {
  std::fprintf(stderr,
               "usage: qel-disasm-arm [--arm|--thumb] [--big-endian] [--machine N] "
               "[--address A] [-M OPTIONS] (--file PATH | WORD...)\n"
               "       qel-disasm-arm [-M OPTIONS] --elf PATH\n");
  return 2;
}

// The code sections of an ELF file, each unit as one number in display
// byte order.
int disassemble_elf(const std::string& path, const std::string& options) {
  qel* file = qel_open_read(path.c_str(), nullptr);
  if (file == nullptr || !qel_identify_format(file, FORMAT_OBJECT)) {
    std::fprintf(stderr, "qel-disasm-arm: %s: not a recognised object file\n", path.c_str());
    if (file != nullptr) qel_close_file(file);
    return 1;
  }
  const bool big = file->target->data_byte_order == QEL_ENDIAN_BIG;
  const uint64_t machine = file->arch_info != nullptr ? file->arch_info->machine : 0;
  disassembler_printer printer = disassembler_select(ARCH_ARM_NUMBER, big, machine, file);
  std::vector<asymbol*> table;
  // The room is given in bytes, so it is divided by the pointer size, with one slot to spare.
  // Without room, count stays 0 and the sections are printed without symbols.
  const long room = file->target->symbol_table_bytes(file);
  long count = 0;
  if (room > 0) {
    table.resize(size_t(room) / sizeof(asymbol*) + 1);
    count = file->target->read_symbols(file, table.data());
  }
  line_buffer line;
  disassemble_info info;
  disassemble_info_init(&info, &line, append_text, append_styled);
  info.architecture = ARCH_ARM_NUMBER;
  info.machine = machine;
  info.file_flavour = file->target->flavour;
  // Here 0 means big-endian and 1 little-endian, as in the display_byte_order tests.
  info.byte_order = big ? 0 : 1;
  info.options = options.empty() ? nullptr : options.c_str();
  disassembler_target_setup(&info);
  for (asection* s = file->sections_first; s != nullptr; s = s->next) {
    if (!(s->flags & SECTION_CODE) || !(s->flags & SECTION_HAS_CONTENTS) || s->size == 0)
      continue;
    std::vector<qel_byte> bytes(s->size);
    if (!qel_section_fetch_contents(file, s, bytes.data(), 0, s->size)) continue;
    std::vector<asymbol*> symbols;
    for (long i = 0; i < count; ++i)
      if (table[size_t(i)]->section == s && !(table[size_t(i)]->flags & SYMBOL_FOR_SECTION))
        symbols.push_back(table[size_t(i)]);
    // A stable sort keeps symbols of equal value in table order, so the walk below settles on the
    // last of them.
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const asymbol* a, const asymbol* b) { return a->value < b->value; });
    info.section = s;
    info.sorted_symbols = symbols.empty() ? nullptr : symbols.data();
    info.sorted_symbol_count = int32_t(symbols.size());
    info.buffer = bytes.data();
    info.buffer_address = s->vma;
    info.buffer_length = s->size;
    info.stop_offset++;
    // Index of the last symbol at or below the current address, -1 while there is none. It only
    // moves forward: with values 0, 0 and 8 it is 1 at offset 4 and 2 at offset 8.
    int position = -1;
    for (qel_vma at = s->vma; at < s->vma + s->size;) {
      while (position + 1 < int(symbols.size()) &&
             symbols[size_t(position + 1)]->value + s->vma <= at)
        ++position;
      info.sorted_symbol_position = position < 0 ? 0 : position;
      line.text.clear();
      const int size = printer(at, &info);
      // Ends this section only; the outer loop goes on with the next one.
      if (size <= 0) break;
      std::string unit;
      for (int i = 0; i < size; ++i) {
        // Little-endian units are read from the last byte down, so 00 00 a0 e1 shows as e1a00000.
        const int k = info.display_byte_order == 1 ? size - 1 - i : i;
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", bytes[at - s->vma + qel_vma(k)]);
        unit += hex;
      }
      std::printf("%08lx\t%s\t%s\n", static_cast<unsigned long>(at), unit.c_str(),
                  line.text.c_str());
      at += qel_vma(size);
    }
  }
  qel_close_file(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool thumb = false, big = false, machine_given = false;
  uint64_t machine = 0, address = 0;
  std::string options, file, elf;
  std::vector<std::string> words;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument by advancing i, so the loop does not see it again; null means the
    // command line ended too soon.
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--arm") {
      thumb = false;
    } else if (arg == "--thumb") {
      thumb = true;
    } else if (arg == "--big-endian") {
      big = true;
    } else if (arg == "--machine" || arg == "--address" || arg == "-M" || arg == "--file" ||
               arg == "--elf") {
      const char* v = value();
      if (v == nullptr) return usage();
      if (arg == "--machine") {
        machine = std::strtoull(v, nullptr, 0);
        machine_given = true;
      } else if (arg == "--address") {
        address = std::strtoull(v, nullptr, 0);
      } else if (arg == "-M") {
        // Repeated -M options add up, joined by commas.
        options += (options.empty() ? "" : ",") + std::string(v);
      } else if (arg == "--file") {
        file = v;
      } else {
        elf = v;
      }
    } else if (!arg.empty() && arg[0] == '-') {
      return usage();
    } else {
      words.push_back(arg);
    }
  }
  // An ELF file supplies its own byte order, machine and addresses, so of the other options only
  // -M reaches it.
  if (!elf.empty()) return disassemble_elf(elf, options);
  if (thumb) options = "force-thumb" + (options.empty() ? "" : "," + options);

  std::vector<qel_byte> bytes;
  // A file takes precedence: words given along with it are ignored.
  if (!file.empty()) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "qel-disasm-arm: cannot read %s\n", file.c_str());
      return 1;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } else {
    for (const std::string& word : words) {
      char* end = nullptr;
      const unsigned long value = std::strtoul(word.c_str(), &end, 16);
      // Rejects an empty word as well as one with trailing characters that are not hexadecimal.
      if (end == word.c_str() || *end != '\0') return usage();
      if (!thumb) {
        put(bytes, uint32_t(value), 4, big);
      } else if (word.size() <= 4) {
        put(bytes, uint32_t(value), 2, big);
      } else {
        // The number of digits decides, not the value: 4770 is a halfword, 00004770 a 32-bit unit.
        // The halfword order is fixed and only the bytes inside each follow the byte order, so
        // f000f800 is stored as 00 f0 00 f8 in little-endian.
        put(bytes, uint32_t(value >> 16), 2, big);
        put(bytes, uint32_t(value & 0xffff), 2, big);
      }
    }
  }

  disassembler_printer printer = disassembler_select(ARCH_ARM_NUMBER, big, machine, nullptr);
  line_buffer line;
  disassemble_info info;
  disassemble_info_init(&info, &line, append_text, append_styled);
  info.architecture = ARCH_ARM_NUMBER;
  info.machine = machine;
  // The flag tells an explicit "--machine 0" from no option at all.
  if (machine_given) info.flags |= DISASM_MACHINE_GIVEN;
  info.buffer = bytes.data();
  info.buffer_address = address;
  info.buffer_length = bytes.size();
  std::string option_text = options;
  info.options = option_text.empty() ? nullptr : option_text.c_str();
  disassembler_target_setup(&info);

  uint64_t at = address;
  const uint64_t end = address + bytes.size();
  while (at < end) {
    line.text.clear();
    const int size = printer(at, &info);
    // The text gathered so far is still printed, with an empty unit column, and the exit status
    // stays 0.
    if (size <= 0) {
      std::printf("%08lx\t\t%s\n", static_cast<unsigned long>(at), line.text.c_str());
      break;
    }
    std::string unit;
    const qel_byte* p = bytes.data() + (at - address);
    const bool little = info.display_byte_order == 1;
    // A four-byte Thumb unit is shown as two halfwords, first one on top: 00 f0 00 f8 gives
    // f000f800, which matches the form accepted on the command line. Read as one little-endian
    // number it would be f800f000.
    for (int half = 0; half < size; half += (size == 4 && thumb) ? 2 : size) {
      const int n = (size == 4 && thumb) ? 2 : size;
      char hex[16];
      uint32_t v = 0;
      for (int k = 0; k < n; ++k) v |= uint32_t(p[half + k]) << (8 * (little ? k : n - 1 - k));
      std::snprintf(hex, sizeof hex, "%0*x", n * 2, v);
      unit += hex;
    }
    // One unit a line: a newline inside the text is shown as "\n".
    std::string text;
    for (char c : line.text) text += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::printf("%08lx\t%s\t%s\n", static_cast<unsigned long>(at), unit.c_str(), text.c_str());
    at += uint64_t(size);
  }
  return 0;
}
