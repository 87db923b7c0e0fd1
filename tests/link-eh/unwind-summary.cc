// The normaliser of the unwind-table tests.  Its rules:
//  1. Only FDEs of the .eh_frame section count; .debug_frame is left out.
//  2. An FDE is written "FUNCTION SIZE": the function symbol
//     (llvm-nm-19, types T, t, W) at its initial location and its address
//     range in hexadecimal.  An FDE at no function symbol is written
//     "?ADDRESS SIZE" (a removed function whose FDE a linker kept at 0
//     shows as "?0").
//  3. CIEs, entry offsets and the entries' order are left out: linkers
//     merge CIEs differently and lay sections out in their own order.  The
//     list is sorted.
//  4. A CIE is its dump less its first line (offset, length and id) and
//     with the personality pointer's bytes of its augmentation data
//     written "..": that pointer is position-relative, and the dump's
//     "Personality Address" line gives its target.  Two CIEs alike in
//     content compare equal wherever they lie.
#include "tests/link-eh/unwind-summary.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <sstream>

#include "tests/testlib/process.h"

namespace linkeh {
namespace {

std::string run(const std::string &tool, const std::vector<std::string> &args,
                std::string &error) {
  testlib::process_result r = testlib::run_process(tool, args);
  if (r.status != 0 || !r.err.empty()) error += tool + ": " + r.err;
  return r.out;
}

// Function symbols by address.
std::map<uint64_t, std::string> functions(const std::string &elf, std::string &error) {
  std::map<uint64_t, std::string> out;
  std::istringstream in(run(LLVM_NM, {"-n", elf}, error));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string address, type, name;
    if (!(words >> address >> type >> name)) continue;
    if (type != "T" && type != "t" && type != "W") continue;
    out.emplace(std::stoull(address, nullptr, 16), name);
  }
  return out;
}

std::string hex(uint64_t v) {
  std::ostringstream s;
  s << std::hex << v;
  return s.str();
}

// The bytes of each pointer encoding's size (the low nibble); 0 for an
// encoding this reader does not size.
size_t pointer_size(unsigned encoding) {
  switch (encoding & 0x0f) {
    case 0x0: case 0x4: case 0xc: return 8;
    case 0x3: case 0xb: return 4;
    case 0x2: case 0xa: return 2;
    default: return 0;
  }
}

// An "Augmentation data:" line of a CIE of AUGMENTATION with the
// personality pointer's bytes written "..".
std::string hide_personality(const std::string &line, const std::string &augmentation) {
  const size_t colon = line.find(':');
  std::istringstream in(line.substr(colon + 1));
  std::vector<std::string> bytes;
  for (std::string b; in >> b;) bytes.push_back(b);
  size_t at = 0;
  for (char letter : augmentation) {
    if (letter == 'P' && at < bytes.size()) {
      const size_t size = pointer_size(unsigned(std::stoul(bytes[at], nullptr, 16)));
      for (size_t i = at + 1; i <= at + size && i < bytes.size(); ++i) bytes[i] = "..";
      at += 1 + size;
    } else if (letter == 'L' || letter == 'R') {
      ++at;
    }
  }
  std::string out = line.substr(0, colon + 1);
  for (const std::string &b : bytes) out += " " + b;
  return out;
}

struct header_entry {
  uint64_t location, fde;
};

}  // namespace

std::vector<std::string> fde_functions(const std::string &elf, std::string &error) {
  const std::map<uint64_t, std::string> names = functions(elf, error);
  std::istringstream in(run(LLVM_DWARFDUMP, {"--eh-frame", elf}, error));
  std::vector<std::string> out;
  bool eh_frame = false;
  for (std::string line; std::getline(in, line);) {
    if (line.find("contents:") != std::string::npos) {
      eh_frame = line.rfind(".eh_frame contents:", 0) == 0;
      continue;
    }
    const size_t pc = line.find(" FDE ");
    const size_t range = line.find("pc=");
    if (!eh_frame || pc == std::string::npos || range == std::string::npos) continue;
    const uint64_t begin = std::stoull(line.substr(range + 3), nullptr, 16);
    const uint64_t end = std::stoull(line.substr(line.find("...", range) + 3), nullptr, 16);
    auto name = names.find(begin);
    out.push_back((name != names.end() && begin ? name->second : "?" + hex(begin)) + " " +
                  hex(end - begin));
  }
  std::sort(out.begin(), out.end());
  return out;
}

bool covers(const std::vector<std::string> &fdes, const std::string &function) {
  return std::any_of(fdes.begin(), fdes.end(), [&](const std::string &f) {
    return f.compare(0, function.size() + 1, function + " ") == 0;
  });
}

std::vector<std::string> cies(const std::string &elf, std::string &error) {
  std::istringstream in(run(LLVM_DWARFDUMP, {"--eh-frame", elf}, error));
  std::vector<std::string> out;
  bool eh_frame = false, in_cie = false;
  std::string augmentation;
  for (std::string line; std::getline(in, line);) {
    if (line.find("contents:") != std::string::npos) {
      eh_frame = line.rfind(".eh_frame contents:", 0) == 0;
      in_cie = false;
      continue;
    }
    if (!eh_frame) continue;
    // An entry's first line starts with its offset; its body is indented.
    if (!line.empty() && line[0] != ' ') {
      in_cie = line.size() > 4 && line.compare(line.size() - 4, 4, " CIE") == 0;
      if (in_cie) out.emplace_back();
      continue;
    }
    if (!in_cie) continue;
    const size_t quote = line.find('"');
    if (line.find("Augmentation:") != std::string::npos && quote != std::string::npos)
      augmentation = line.substr(quote + 1, line.rfind('"') - quote - 1);
    if (line.find("Augmentation data:") != std::string::npos)
      line = hide_personality(line, augmentation);
    out.back() += line + "\n";
  }
  return out;
}

std::string check_eh_frame_hdr(const std::string &elf) {
  std::string error;
  std::istringstream in(run(LLVM_READELF, {"--unwind", elf}, error));
  if (!error.empty()) return error;
  bool header = false, eh_frame = false;
  int64_t count = -1;
  std::vector<header_entry> table;
  std::map<uint64_t, uint64_t> fdes;  // FDE address -> initial location
  uint64_t fde_at = 0;
  bool in_fde = false;
  auto value = [](const std::string &line) {
    return std::stoull(line.substr(line.find(':') + 1), nullptr, 16);
  };
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("EHFrameHeader", 0) == 0) header = true;
    if (line.rfind(".eh_frame section at", 0) == 0) eh_frame = true;
    if (!eh_frame) {
      // The count is decimal, the addresses hexadecimal.
      if (line.find("fde_count:") != std::string::npos)
        count = std::stoll(line.substr(line.find(':') + 1));
      if (line.find("initial_location:") != std::string::npos) table.push_back({value(line), 0});
      if (line.find(" address:") != std::string::npos && !table.empty()) table.back().fde = value(line);
      continue;
    }
    const size_t bracket = line.find("[0x");
    if (bracket != std::string::npos && line.find("] FDE") != std::string::npos) {
      fde_at = std::stoull(line.substr(bracket + 1), nullptr, 16);
      in_fde = true;
    } else if (bracket != std::string::npos) {
      in_fde = false;
    }
    if (in_fde && line.find("initial_location:") != std::string::npos) {
      fdes[fde_at] = value(line);
      in_fde = false;
    }
  }
  if (!header) return "no PT_GNU_EH_FRAME header";
  if (count < 0 || size_t(count) != table.size())
    return "fde_count " + std::to_string(count) + " but " + std::to_string(table.size()) + " entries";
  if (table.size() != fdes.size())
    return std::to_string(table.size()) + " entries for " + std::to_string(fdes.size()) + " FDEs";
  for (size_t i = 0; i < table.size(); ++i) {
    if (i && table[i].location <= table[i - 1].location) return "table not sorted at entry " + std::to_string(i);
    auto fde = fdes.find(table[i].fde);
    if (fde == fdes.end()) return "entry " + std::to_string(i) + " points at no FDE";
    if (fde->second != table[i].location)
      return "entry " + std::to_string(i) + " location 0x" + hex(table[i].location) +
             " but its FDE starts at 0x" + hex(fde->second);
  }
  return "";
}

}  // namespace linkeh
