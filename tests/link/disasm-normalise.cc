// The disassembly normaliser shared by the link tests.  Rules:
// (1) addresses and raw bytes of the lines are dropped;
// (2) a target "0xADDR <sym+off>" is shown as "<sym+off>";
// (3) an ADRP page is shown as "page";
// (4) the immediate that an ADD, load or store adds to a register an ADRP
//     set is shown as the symbol+offset of the whole address: the nearest
//     preceding symbol of llvm-nm-19 -n in the same section, else the
//     section's name, and in a section of merged strings the string it
//     points at (the merged layout is the linker's own);
// (5) GOT slot order is the linker's own: an address inside .got is shown
//     as "<got:X>", X being rule 4's name of the address the slot holds;
// (6) a B or BL to the next instruction, inside the function, is shown as
//     "nop": a call to an
//     undefined weak function, which one linker makes a NOP and the other
//     a branch to the following instruction;
// (7) where empty init/fini array bounds sit is the linker's own: an
//     address where an empty array's start and end bounds both sit, and
//     address 0 (where one linker puts them), is shown as
//     "<empty array bounds>";
// (8) how unnamed constants and strings are packed into read-only data
//     is the linker's own: an address in a read-only data section that is
//     not the start of a symbol is shown by its contents, "{hex}": the
//     bytes a load reads (its width from the register), else the string
//     up to its NUL (at most 64 bytes), or when that is no text, the
//     64-bit word there shown by rule 4 when it points into a section and
//     is aligned or no text (a table of addresses);
// Links compared this way get --no-relax (the reference linker otherwise
// turns near ADRP+ADD pairs into NOP+ADR).
#include "tests/link/disasm-normalise.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <regex>
#include <sstream>

#include "tests/testlib/process.h"

namespace disasm {
namespace {

// The bytes a load or store moves, from its mnemonic and first register;
// 0 for anything else (an ADD that takes an address).
unsigned load_width(const std::string &ins) {
  static const std::regex form(R"(^(ld|st)(\w*)\s+([wxbhsdq])\d+(, ([wxbhsdq])\d+)?)");
  std::smatch m;
  if (!std::regex_search(ins, m, form)) return 0;
  const std::string op = m[2];
  unsigned width = 0;
  if (op.size() && op.back() == 'b') width = 1;
  else if (op.size() && op.back() == 'h') width = 2;
  else if (op == "rsw" || op == "ursw") width = 4;
  else
    switch (std::string(m[3])[0]) {
      case 'b': width = 1; break;
      case 'h': width = 2; break;
      case 'w': case 's': width = 4; break;
      case 'x': case 'd': width = 8; break;
      case 'q': width = 16; break;
    }
  if (op[0] == 'p' || op.rfind("np", 0) == 0) width *= 2;  // pairs
  return width;
}

}  // namespace

functions normalised(const std::string &path) {
  std::vector<std::pair<uint64_t, std::string>> symbols;
  {
    testlib::process_result r = testlib::run_process(
        "/usr/bin/llvm-nm-19", {"-n", "--defined-only", path});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string address, type, name;
      if (w >> address >> type >> name && std::string("TtDdBbRr").find(type) != std::string::npos)
        symbols.push_back({std::stoull(address, nullptr, 16), name});
    }
  }
  struct range {
    std::string name;
    uint64_t start, offset, size;
    bool strings, read_only;
    std::map<uint64_t, std::string> text;  // offset -> string, when strings
  };
  std::vector<range> sections;
  {
    testlib::process_result r =
        testlib::run_process("/usr/bin/llvm-readelf-19", {"-SW", path});
    static const std::regex row(
        R"(\]\s+(\S+)\s+\S+\s+([0-9a-f]{16})\s+([0-9a-f]+)\s+([0-9a-f]+)\s+[0-9a-f]+\s+(\S*))");
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::smatch m;
      if (std::regex_search(line, m, row))
        sections.push_back({m[1], std::stoull(m[2], nullptr, 16),
                            std::stoull(m[3], nullptr, 16),
                            std::stoull(m[4], nullptr, 16),
                            std::string(m[5]).find("MS") != std::string::npos,
                            std::string(m[5]).find('A') != std::string::npos &&
                                std::string(m[5]).find_first_of("WX") == std::string::npos,
                            {}});
    }
    static const std::regex string_row(R"(^\s*\[\s*([0-9a-f]+)\]\s(.*)$)");
    for (range &sec : sections) {
      if (!sec.strings || !sec.start) continue;
      testlib::process_result p =
          testlib::run_process("/usr/bin/llvm-readelf-19", {"-p", sec.name, path});
      std::istringstream lines(p.out);
      for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_match(line, m, string_row))
          sec.text[std::stoull(m[1], nullptr, 16)] = m[2];
      }
    }
  }
  std::ifstream file(path, std::ios::binary);
  std::map<uint64_t, bool> empty_bounds{{0, true}};
  {
    std::map<std::string, uint64_t> by_name;
    for (const auto &[address, name] : symbols) by_name[name] = address;
    for (const char *array : {"__preinit_array", "__init_array", "__fini_array"}) {
      auto start = by_name.find(std::string(array) + "_start");
      auto end = by_name.find(std::string(array) + "_end");
      if (start != by_name.end() && end != by_name.end() && start->second == end->second)
        empty_bounds[start->second] = true;
    }
  }
  auto symbol_starts = [&](uint64_t address) {
    auto it = std::lower_bound(
        symbols.begin(), symbols.end(), address,
        [](const std::pair<uint64_t, std::string> &s, uint64_t a) { return s.first < a; });
    return it != symbols.end() && it->first == address;
  };
  auto section_of = [&](uint64_t address) -> const range * {
    for (const range &r : sections)
      if (r.start && address >= r.start && address < r.start + r.size) return &r;
    return nullptr;
  };
  auto symbolic = [&](uint64_t address) {
    const range *in = section_of(address);
    if (in && in->strings) {
      const uint64_t offset = address - in->start;
      auto s = in->text.upper_bound(offset);
      if (s != in->text.begin()) {
        --s;
        if (offset - s->first <= s->second.size())
          return "\"" + s->second.substr(offset - s->first) + "\"";
      }
    }
    auto it = std::upper_bound(
        symbols.begin(), symbols.end(), address,
        [](uint64_t a, const std::pair<uint64_t, std::string> &s) { return a < s.first; });
    std::ostringstream o;
    if (it != symbols.begin() && section_of((it - 1)->first) == in) {
      --it;
      o << "<" << it->second << "+0x" << std::hex << (address - it->first) << ">";
    } else {
      o << "<" << (in ? in->name : "?") << "+0x" << std::hex
        << (address - (in ? in->start : 0)) << ">";
    }
    return o.str();
  };
  // WIDTH 0: the string there.
  auto contents = [&](const range &in, uint64_t address, unsigned width) {
    file.clear();
    file.seekg(static_cast<std::streamoff>(in.offset + (address - in.start)));
    std::ostringstream o;
    o << "{" << std::hex;
    for (unsigned n = 0; n < (width ? width : 64) && address + n < in.start + in.size; n++) {
      const int c = file.get();
      if (c < 0 || (!width && c == 0)) break;
      o << (c >> 4) << (c & 15);
    }
    return o.str() + "}";
  };
  auto is_text = [](const std::string &hex) {
    for (size_t i = 1; i + 2 < hex.size(); i += 2) {
      const int c = std::stoi(hex.substr(i, 2), nullptr, 16);
      if ((c < 0x20 || c > 0x7e) && c != '\n' && c != '\t') return false;
    }
    return true;
  };
  auto pointed = [&](uint64_t address, unsigned width) {
    if (empty_bounds.count(address)) return std::string("<empty array bounds>");
    const range *in = section_of(address);
    if (in && in->read_only && (in->strings || !symbol_starts(address))) {
      std::string seen = contents(*in, address, width);
      if (width) return seen;
      uint64_t word = 0;
      file.clear();
      file.seekg(static_cast<std::streamoff>(in->offset + (address - in->start)));
      file.read(reinterpret_cast<char *>(&word), sizeof word);
      if (section_of(word) && (address % 8 == 0 || !is_text(seen)))
        return "{->" + symbolic(word) + "}";
      return seen;
    }
    if (!in || in->name != ".got") return symbolic(address);
    uint64_t slot = 0;
    file.clear();
    file.seekg(static_cast<std::streamoff>(in->offset + (address - in->start)));
    file.read(reinterpret_cast<char *>(&slot), sizeof slot);  // little-endian host
    return "<got:" + (empty_bounds.count(slot) ? std::string("<empty array bounds>")
                                                : symbolic(slot)) + ">";
  };
  // The whole listing: a large program's runs to megabytes.
  testlib::process_options whole;
  whole.output_limit = 0;
  testlib::process_result r = testlib::run_process(
      "/usr/bin/llvm-objdump-19", {"-d", "--no-show-raw-insn", path}, whole);
  functions out;
  std::map<std::string, uint64_t> pages;
  std::map<std::string, std::pair<uint64_t, std::string>> spent;  // rule 9
  std::vector<std::string> *current = nullptr;
  static const std::regex completes(R"(^add\s+(x\d+), \1, #0x[0-9a-f]+$)");
  static const std::regex header(R"(^[0-9a-f]+ <(.*)>:$)");
  static const std::regex line(R"(^\s*([0-9a-f]+):\s+(.*)$)");
  static const std::regex adrp(R"(^adrp\s+(x\d+), 0x([0-9a-f]+))");
  static const std::regex low(R"((\[|, )(x\d+), #0x([0-9a-f]+))");
  static const std::regex branch(R"(^bl?\s+0x([0-9a-f]+)( <.*>)?$)");
  static const std::regex target(R"(0x[0-9a-f]+ (<[^>]*>))");
  std::istringstream in(r.out);
  for (std::string text; std::getline(in, text);) {
    std::smatch m;
    if (std::regex_match(text, m, header)) {
      current = &out[m[1]];
      pages.clear();
      spent.clear();
      continue;
    }
    if (!current || !std::regex_match(text, m, line)) continue;
    const uint64_t at = std::stoull(m[1], nullptr, 16);
    std::string ins = m[2];
    if (std::regex_match(ins, m, branch) && std::stoull(m[1], nullptr, 16) == at + 4 &&
        !symbol_starts(at + 4)) {
      current->push_back("nop");
      continue;
    }
    if (std::regex_search(ins, m, adrp)) {
      pages[m[1]] = std::stoull(m[2], nullptr, 16);
      current->push_back("adrp " + std::string(m[1]) + ", page");
      continue;
    }
    const bool complete = std::regex_match(ins, m, completes);
    const std::string completed = complete ? std::string(m[1]) : "";
    if (complete && !pages.count(completed) && spent.count(completed) &&
        spent[completed].second == ins)
      pages[completed] = spent[completed].first;
    if (complete && pages.count(completed)) spent[completed] = {pages[completed], ins};
    if (std::regex_search(ins, m, low) && pages.count(m[2]))
      ins = m.prefix().str() + std::string(m[1]) + std::string(m[2]) + ", " +
            pointed(pages[m[2]] + std::stoull(m[3], nullptr, 16), load_width(ins)) +
            m.suffix().str();
    // An instruction that writes a register ends its ADRP page.
    static const std::regex writes(R"(^(\w+)\s+[wx](\d+))");
    static const std::regex keeps(R"(^(st|cb|tb|cmp|cmn|tst|b|prfm))");
    if (std::regex_search(ins, m, writes) && !std::regex_search(ins, keeps)) {
      const std::string reg = "x" + std::string(m[2]);
      pages.erase(reg);
      if (reg != completed) spent.erase(reg);
    }
    current->push_back(std::regex_replace(ins, target, "$1"));
  }
  return out;
}

}  // namespace disasm
