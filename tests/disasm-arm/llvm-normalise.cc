// The one normaliser of the ARM differential tests: our printer's text
// and llvm-objdump-19's text are brought to a common form, so that every
// remaining difference is a finding.  Rules, in order:
//  1. Symbol annotations "<...>" and comments (from " @" or " ;") go;
//     case and runs of blanks are folded.
//  2. Mnemonic: ".w"/".n" width qualifiers go; the condition names "hs"
//     and "lo" become "cs" and "cc" (also as the IT operand); the obsolete
//     "p" suffix of tst/teq/cmp/cmn goes.
//     vext.16/.32/.64 with element index k becomes vext.8 with byte index.
//  3. Numbers: '#' and a '+' sign go; hexadecimal becomes decimal; values
//     of six or more digits are taken modulo 2^32 (our targets and 32-bit
//     immediates print in 64 bits or signed).
//     Floating-point literals of s/d scalar moves become the 8-bit VFP
//     immediate that encodes them (our printer shows that immediate), zero
//     becomes "0"; those of vector registers (q, or d with .f32) print as "%.7g".
//  4. A zero offset (", #0]" or ", #-0]") is left out, as LLVM prints it.
//  5. Separators are ", "; no blank before '^' or an alignment ':'.
//  6. Register ranges "d0-d3" (and "d0[]-d3[]") are listed out.
#include "tests/disasm-arm/llvm-normalise.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>

namespace armtest {
namespace {

std::string replace_all(std::string text, const std::regex& pattern,
                        std::string (*fn)(const std::smatch&)) {
  std::string out;
  auto begin = std::sregex_iterator(text.begin(), text.end(), pattern);
  size_t last = 0;
  for (auto it = begin; it != std::sregex_iterator(); ++it) {
    out += text.substr(last, size_t(it->position()) - last);
    out += fn(*it);
    last = size_t(it->position() + it->length());
  }
  return out + text.substr(last);
}

// A floating-point literal as the 8-bit VFP immediate that encodes it, or
// "0" for zero.
std::string vfp_immediate(const std::string& literal) {
  const double value = std::stod(literal);
  if (value == 0) return "0";
  for (uint32_t imm8 = 0; imm8 < 256; ++imm8) {
    const uint32_t pattern = (imm8 >> 7) << 31 | ((imm8 & 0x40) ? 0x3e000000u : 0x40000000u) |
                             (imm8 & 0x3f) << 19;
    float f;
    std::memcpy(&f, &pattern, sizeof f);
    if (double(f) == value) return std::to_string(imm8);
  }
  return literal;
}

// A floating-point literal of a vector register's immediate as "%.7g".
std::string simd_float(const std::string& literal) {
  char text[32];
  std::snprintf(text, sizeof text, "%.7g", std::stod(literal));
  return text;
}

std::string condition_name(const std::string& c) { return c == "hs" ? "cs" : c == "lo" ? "cc" : c; }

}  // namespace

std::string normalise(const std::string& input) {
  static const std::regex annotation("<[^>]*>"), blanks("\\s+"), width("\\.[wn]$"),
      hs_lo("(hs|lo)(?=\\.|$)"), p_suffix("^(tst|teq|cmp|cmn)p"),
      hex("-?0x[0-9a-f]+"), big("-?[0-9]{6,}"), zero_offset(", -?0\\]"),
      separator("\\s*,\\s*"), real("-?[0-9]+\\.[0-9]+(e[-+][0-9]+)?"), range("([sdqr])([0-9]+)(\\[\\])?-([sdqr])([0-9]+)(\\[\\])?");
  std::string t = std::regex_replace(input, annotation, "");
  for (const char* mark : {" @", "\t@", " ;", "\t;"}) {
    const size_t at = t.find(mark);
    if (at != std::string::npos) t.erase(at);
  }
  for (char& c : t) c = char(std::tolower(static_cast<unsigned char>(c)));
  t = std::regex_replace(t, blanks, " ");
  while (!t.empty() && t.back() == ' ') t.pop_back();
  while (!t.empty() && t.front() == ' ') t.erase(0, 1);

  const size_t space = t.find(' ');
  std::string mnemonic = t.substr(0, space);
  std::string ops = space == std::string::npos ? "" : t.substr(space + 1);
  mnemonic = std::regex_replace(mnemonic, width, "");
  mnemonic = replace_all(mnemonic, hs_lo, [](const std::smatch& m) {
    return condition_name(m[1].str());
  });
  mnemonic = std::regex_replace(mnemonic, p_suffix, "$1");
  if (mnemonic.rfind("it", 0) == 0) ops = condition_name(ops);

  std::string cleaned;
  for (size_t i = 0; i < ops.size(); ++i) {
    if (ops[i] == '#') {
      if (i + 1 < ops.size() && ops[i + 1] == '+') ++i;
      continue;
    }
    cleaned += ops[i];
  }
  ops = replace_all(cleaned, hex, [](const std::smatch& m) {
    const std::string s = m.str();
    const bool negative = s[0] == '-';
    const unsigned long long v = std::stoull(s.substr(negative ? 3 : 2), nullptr, 16);
    return negative ? "-" + std::to_string(v) : std::to_string(v);
  });
  ops = replace_all(ops, big, [](const std::smatch& m) {
    const std::string s = m.str();
    const bool negative = s[0] == '-';
    unsigned long long v = std::stoull(s.substr(negative ? 1 : 0));
    if (negative) v = 0 - v;
    return std::to_string(v & 0xffffffffull);
  });
  const bool f32 = mnemonic.size() > 4 && mnemonic.compare(mnemonic.size() - 4, 4, ".f32") == 0;
  if (ops.rfind("q", 0) == 0 || (f32 && ops.rfind("d", 0) == 0)) {
    ops = replace_all(ops, real, [](const std::smatch& m) { return simd_float(m.str()); });
  } else {
    ops = replace_all(ops, real, [](const std::smatch& m) { return vfp_immediate(m.str()); });
  }
  // vext takes a byte index; LLVM names a wider element when it divides it.
  static const std::regex vext("^vext\\.(16|32|64)$"), last_number("([0-9]+)$");
  std::smatch element;
  if (std::regex_match(mnemonic, element, vext)) {
    const int bytes = std::stoi(element[1].str()) / 8;
    mnemonic = "vext.8";
    std::smatch index;
    if (std::regex_search(ops, index, last_number))
      ops = index.prefix().str() + std::to_string(std::stoi(index[1].str()) * bytes);
  }
  ops = std::regex_replace(ops, zero_offset, "]");
  ops = std::regex_replace(ops, separator, ", ");
  for (const char* spaced : {" ^", " :"})
    for (size_t at; (at = ops.find(spaced)) != std::string::npos;) ops.erase(at, 1);
  ops = replace_all(ops, range, [](const std::smatch& m) {
    const int first = std::stoi(m[2].str()), last = std::stoi(m[5].str());
    if (m[1].str() != m[4].str() || last < first || last - first > 64) return m.str();
    std::string list;
    for (int r = first; r <= last; ++r)
      list += (r == first ? "" : ", ") + m[1].str() + std::to_string(r) + m[3].str();
    return list;
  });
  return ops.empty() ? mnemonic : mnemonic + " " + ops;
}

}  // namespace armtest
