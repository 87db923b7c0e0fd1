// Test-only disassembler: prints the AArch64 disassembly of a file's code
// sections, or of words given on the command line, one unit a line as
// "address:<tab>bytes<tab>text", for putting beside llvm-objdump-19 -d.
//   qel-disasm [-M OPTIONS] FILE
//   qel-disasm [-M OPTIONS] --words WORD...
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disasm/disassemble.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"

namespace {

// Turns machine code into lines of text, either from the code sections of an object file or from
// words typed on the command line. main picks the route, and both routes build a disassemble_info
// with the same two print callbacks and pass a byte buffer to disassemble_run. The callbacks
// append to this one shared string, so disassemble_run clears it before each unit and prints it
// after the unit's bytes, once its length is known.
std::string line;

int append(const char* fmt, va_list ap) {
  char buf[512];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  line += buf;
  return n;
}

int text_printer(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = append(fmt, ap);
  va_end(ap);
  return n;
}

// Styles are dropped: the output is plain text.
int styled_printer(void*, disassembler_style, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = append(fmt, ap);
  va_end(ap);
  return n;
}

// Disassembles [address, address + size) held in bytes.
void disassemble_run(disassemble_info& info, disassembler_printer printer, qel_byte* bytes,
                     qel_vma address, uint64_t size, const std::vector<asymbol*>& symbols) {
  info.buffer = bytes;
  info.buffer_address = address;
  info.buffer_length = size;
  info.stop_offset++;
  int position = -1;
  for (qel_vma pc = address; pc < address + size;) {
    // position is the last symbol at or below pc and only moves forward, so the symbols must come
    // sorted by address. With symbols at 0, 0 and 8, pc 0 and pc 4 give position 1, and pc 8 gives
    // 2.
    while (position + 1 < int(symbols.size())) {
      const asymbol* s = symbols[size_t(position + 1)];
      if (s->value + s->section->vma > pc) break;
      ++position;
    }
    // Before the first symbol the printer gets index 0, since -1 only has a meaning inside this
    // loop.
    info.sorted_symbol_position = position < 0 ? 0 : position;
    line.clear();
    const int n = printer(pc, &info);
    if (n <= 0) {
      std::printf("%lx:\t\t%s", static_cast<unsigned long>(pc), line.c_str());
      break;
    }
    std::string hex;
    char b[8];
    for (int i = 0; i < n; ++i) {
      // Instructions and data show as one little- or big-endian number.
      const int k = info.display_byte_order == 0 ? i : n - 1 - i;
      // For a four-byte unit with a nonzero display order, k runs 3, 2, 1, 0, so the bytes 00 18
      // 22 c1 print as c1221800.
      std::snprintf(b, sizeof b, "%02x", bytes[pc - address + qel_vma(k)]);
      hex += b;
    }
    std::printf("%lx:\t%s\t%s\n", static_cast<unsigned long>(pc), hex.c_str(), line.c_str());
    pc += qel_vma(n);
  }
}

// Checks and stores every word before printing starts, so one bad argument gives an error and no
// partial listing. The words form one run from address 0, which puts the third word at 8.
int disassemble_words(const char* options, int argc, char** argv) {
  std::vector<qel_byte> bytes;
  for (int i = 0; i < argc; ++i) {
    char* end = nullptr;
    const unsigned long w = std::strtoul(argv[i], &end, 16);
    // The three tests refuse text with no hex digits, text with characters left over, and values
    // wider than 32 bits.
    if (end == argv[i] || *end != '\0' || w > 0xffffffffUL) {
      std::fprintf(stderr, "qel-disasm: not a 32-bit hexadecimal word: %s\n", argv[i]);
      return 2;
    }
    // Stored low byte first, as in little-endian code: c1221800 becomes 00 18 22 c1.
    for (int k = 0; k < 4; ++k) bytes.push_back(qel_byte(w >> (8 * k)));
  }
  disassemble_info info;
  disassemble_info_init(&info, nullptr, text_printer, styled_printer);
  info.architecture = ARCH_AARCH64_NUMBER;
  info.options = options;
  disassembler_target_setup(&info);
  disassembler_printer printer = disassembler_select(ARCH_AARCH64_NUMBER, false, 0, nullptr);
  disassemble_run(info, printer, bytes.data(), 0, bytes.size(), {});
  return 0;
}

int disassemble_file(const char* options, const char* path) {
  qel* file = qel_open_read(path, nullptr);
  if (file == nullptr || !qel_identify_format(file, FORMAT_OBJECT)) {
    std::fprintf(stderr, "qel-disasm: %s: not a recognised object file\n", path);
    if (file != nullptr) qel_close_file(file);
    return 1;
  }
  const uint32_t arch = file->arch_info != nullptr ? file->arch_info->arch : 0;
  // A file with no architecture record is looked up as architecture 0, machine 0.
  const uint64_t mach = file->arch_info != nullptr ? file->arch_info->machine : 0;
  const bool big = file->target->data_byte_order == QEL_ENDIAN_BIG;
  disassembler_printer printer = disassembler_select(arch, big, mach, file);
  if (printer == nullptr) {
    std::fprintf(stderr, "qel-disasm: %s: no disassembler for this architecture\n", path);
    qel_close_file(file);
    return 1;
  }
  std::vector<asymbol*> all;
  const long bytes = file->target->symbol_table_bytes(file);
  std::vector<asymbol*> table;
  // A size of zero or less means no symbols to read, and the sections are still disassembled
  // without them.
  if (bytes > 0) {
    table.resize(size_t(bytes) / sizeof(asymbol*) + 1);
    const long count = file->target->read_symbols(file, table.data());
    for (long i = 0; i < count; ++i)
      if (table[size_t(i)] != nullptr && table[size_t(i)]->section != nullptr)
        all.push_back(table[size_t(i)]);
  }
  disassemble_info info;
  disassemble_info_init(&info, nullptr, text_printer, styled_printer);
  info.architecture = arch;
  info.machine = mach;
  info.file_flavour = file->target->flavour;
  info.byte_order = big ? 0 : 1;
  info.options = options;
  disassembler_target_setup(&info);
  for (asection* s = file->sections_first; s != nullptr; s = s->next) {
    if (!(s->flags & SECTION_CODE) || !(s->flags & SECTION_HAS_CONTENTS) || s->size == 0)
      continue;
    std::vector<qel_byte> contents(s->size);
    if (!qel_section_fetch_contents(file, s, contents.data(), 0, s->size)) {
      std::fprintf(stderr, "qel-disasm: %s: cannot read section %s\n", path, s->name);
      continue;
    }
    // Section symbols are left out, so that they cannot become the current symbol in
    // disassemble_run.
    std::vector<asymbol*> symbols;
    for (asymbol* sym : all)
      if (sym->section == s && !(sym->flags & SYMBOL_FOR_SECTION)) symbols.push_back(sym);
    // All these symbols share one section, so order by value is also order by address. The stable
    // sort keeps symbols of equal value in table order, and the walk then settles on the last of
    // them.
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const asymbol* a, const asymbol* b) { return a->value < b->value; });
    info.section = s;
    // These pointers refer to vectors that live for one pass of the loop, so they must be set
    // again for each section.
    info.sorted_symbols = symbols.empty() ? nullptr : symbols.data();
    info.sorted_symbol_count = int32_t(symbols.size());
    std::printf("section %s\n", s->name);
    disassemble_run(info, printer, contents.data(), s->vma, s->size, symbols);
  }
  qel_close_file(file);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const char* options = nullptr;
  int i = 1;
  if (i + 1 < argc && std::strcmp(argv[i], "-M") == 0) {
    options = argv[i + 1];
    i += 2;
  }
  // For "-M x --words a b", argc is 6 and i is 3, which leaves two words starting at argv[4].
  if (i < argc && std::strcmp(argv[i], "--words") == 0)
    return disassemble_words(options, argc - i - 1, argv + i + 1);
  if (i + 1 != argc) {
    std::fprintf(stderr, "usage: qel-disasm [-M OPTIONS] FILE | --words WORD...\n");
    return 2;
  }
  return disassemble_file(options, argv[i]);
}
