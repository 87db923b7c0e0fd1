// The normaliser and line comparison of the disassembler differential tests.
#include "compare.h"

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace disasm_compare {
namespace {

// Runs on the raw text, so blanks left in front of a removed comment stay until squeeze drops
// them.
std::string strip_comments(std::string t) {
  size_t p = t.find("//");
  if (p != std::string::npos) t.erase(p);
  p = t.find(" ; ");
  if (p != std::string::npos) t.erase(p);
  return t;
}

// Nested angle brackets are counted, so "bl 0x40 <f<int>+0x8>" loses everything up to the outer
// ">", not just up to the first one.
std::string strip_symbols(const std::string& t) {
  std::string out;
  int depth = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const char c = t[i];
    // A symbol annotation follows an address and a space.
    if (c == '<' && i > 0 && t[i - 1] == ' ' && depth == 0 && t.compare(i, 9, "<unknown>") != 0) {
      depth = 1;
      continue;
    }
    if (depth > 0) {
      if (c == '<') ++depth;
      if (c == '>') --depth;
      continue;
    }
    out += c;
  }
  return out;
}

// The later steps rely on this spacing: they find the mnemonic by the first space and match exact
// strings such as " ir,". For example "{ V0.4S,V1.4S }" becomes "{v0.4s, v1.4s}".
std::string squeeze(const std::string& t) {
  std::string out;
  for (char c : t) {
    c = char(std::tolower(static_cast<unsigned char>(c)));
    if (c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ' || out.back() == '{')) continue;
    if (c == '}' && !out.empty() && out.back() == ' ') out.pop_back();
    out += c;
    // A blank already following the comma in the input is dropped on the next pass, because out
    // then ends in a space.
    if (c == ',') out += ' ';
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The cast matters because isalnum is undefined for negative char values. A dot is not a word
// character, so "b.cs" splits into "b" and "cs".
bool is_word_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

std::string map_conditions(const std::string& t) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    if (is_word_char(t[i]) && (i == 0 || !is_word_char(t[i - 1]))) {
      size_t j = i;
      while (j < t.size() && is_word_char(t[j])) ++j;
      std::string w = t.substr(i, j - i);
      // The mnemonic at the start of the text is left alone; a word counts only after a space or a
      // dot, as in "b.cs" or "csel x0, x1, x2, cc".
      const bool operand = i > 0 && (t[i - 1] == ' ' || t[i - 1] == '.');
      if (operand && w == "cs") w = "hs";
      if (operand && w == "cc") w = "lo";
      out += w;
      i = j;
    } else {
      out += t[i++];
    }
  }
  return out;
}

// Braces without a dash are copied as they are, and so is whatever follows the closing brace, such
// as a lane index.
std::string expand_ranges(const std::string& t) {
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    if (t[i] == '{') {
      const size_t close = t.find('}', i);
      // With no closing brace, i stays at the opening one and the return statement appends the
      // rest unchanged.
      if (close == std::string::npos) break;
      std::string inner = t.substr(i + 1, close - i - 1);
      const size_t dash = inner.find('-');
      if (dash != std::string::npos) {
        std::string a = inner.substr(0, dash), b = inner.substr(dash + 1);
        while (!a.empty() && a.back() == ' ') a.pop_back();
        while (!b.empty() && b.front() == ' ') b.erase(0, 1);
        const char prefix = a.empty() ? 0 : a[0];
        const size_t dot = a.find('.');
        const std::string suffix = dot == std::string::npos ? "" : a.substr(dot);
        const int first = std::atoi(a.c_str() + 1), last = std::atoi(b.c_str() + 1);
        // Register numbers wrap, at 16 for predicates and at 32 for the others: "{v31.4s-v1.4s}"
        // gives v31, v0, v1.
        const int mask = prefix == 'p' ? 15 : 31;
        std::string list;
        // The count n ends the loop after 32 registers if the last number is never reached, for
        // instance when it is above the mask.
        for (int r = first, n = 0; n < 32; r = (r + 1) & mask, ++n) {
          if (!list.empty()) list += ", ";
          list += prefix + std::to_string(r) + suffix;
          if (r == last) break;
        }
        inner = list;
      }
      out += "{" + inner + "}";
      i = close + 1;
    } else {
      out += t[i++];
    }
  }
  return out + (i < t.size() ? t.substr(i) : "");
}

// Copies the text and rewrites each number it finds at a boundary. It runs last, so numbers
// inserted or kept by base_forms are brought to the same form.
std::string normalise_numbers(const std::string& t) {
  // The first operand decides the integer width.
  const size_t sp = t.find(' ');
  int width = 64;
  if (sp != std::string::npos) {
    const std::string first = t.substr(sp + 1, t.find_first_of(", ", sp + 1) - sp - 1);
    if (first.size() > 1 && first[0] == 'w' &&
        (first == "wzr" || first == "wsp" ||
         first.find_first_not_of("0123456789", 1) == std::string::npos))
      width = 32;
    // SVE vectors: immediates are element-sized.
    if (first.size() > 2 && first[0] == 'z' && first[first.size() - 2] == '.') {
      const char e = first.back();
      width = e == 'b' ? 8 : e == 'h' ? 16 : e == 's' ? 32 : 64;
    }
  }
  std::string out;
  size_t i = 0;
  while (i < t.size()) {
    const bool hash = t[i] == '#';
    const size_t start = hash ? i + 1 : i;
    // Digits inside a register name such as x12 follow a letter, so they fail this test and are
    // copied.
    const bool boundary = hash || i == 0 || t[i - 1] == ' ' || t[i - 1] == '[' ||
                          t[i - 1] == ',' || t[i - 1] == '(' || t[i - 1] == ':';
    size_t j = start;
    if (j < t.size() && (t[j] == '-' || t[j] == '+')) ++j;
    if (!boundary || j >= t.size() || !std::isdigit(static_cast<unsigned char>(t[j]))) {
      out += t[i++];
      continue;
    }
    size_t k = j;
    bool hex = false, fp = false;
    if (t.compare(j, 2, "0x") == 0) {
      hex = true;
      k = j + 2;
      while (k < t.size() && std::isxdigit(static_cast<unsigned char>(t[k]))) ++k;
    } else {
      while (k < t.size() && (std::isdigit(static_cast<unsigned char>(t[k])) || t[k] == '.' ||
                              t[k] == 'e' || ((t[k] == '+' || t[k] == '-') && t[k - 1] == 'e'))) {
        if (t[k] == '.' || t[k] == 'e') fp = true;
        ++k;
      }
    }
    if (k < t.size() && is_word_char(t[k])) {  // part of a name such as v0 or 2d
      out += t.substr(i, k - i);
      i = k;
      continue;
    }
    const std::string num = t.substr(start, k - start);
    char buf[64];
    if (fp) {
      // Seventeen significant digits keep distinct doubles distinct, while "1.00000000" and
      // "1.000000e+00" both print as 1.
      std::snprintf(buf, sizeof buf, "%.17g", std::strtod(num.c_str(), nullptr));
    } else {
      const bool neg = num[0] == '-';
      uint64_t v = std::strtoull(num.c_str() + (neg || num[0] == '+' ? 1 : 0), nullptr, hex ? 16 : 10);
      // Unsigned negation wraps, so "-8" and "0xfffffffffffffff8" give the same 64-bit value.
      if (neg) v = uint64_t(0) - v;
      // Only numbers marked with "#" are narrowed; bare ones, such as branch targets, keep 64
      // bits.
      if (width < 64 && hash) {
        const uint64_t m = (uint64_t(1) << width) - 1, sign = uint64_t(1) << (width - 1);
        v &= m;
        // Flipping the sign bit and subtracting it extends the sign. With width 8, 0xff becomes
        // 0x7f, and less 0x80 that is -1; 0x7f becomes 0xff and comes back as 127.
        std::snprintf(buf, sizeof buf, "%" PRId64, int64_t((v ^ sign) - sign));
      } else {
        std::snprintf(buf, sizeof buf, "%" PRId64, int64_t(v));
      }
    }
    // The "#" is kept, so "#16" and a bare "16" still count as different.
    out += (hash ? "#" : "") + std::string(buf);
    i = k;
  }
  return out;
}

// Both tools' texts pass through here, so a rewrite has no effect on agreement where they already
// match. Numbers are not yet decimal at this point.
std::string base_forms(std::string t) {
  // ZT0 vector index zero: LLVM names the register alone.
  for (size_t z; (z = t.find("zt0[0, mul vl]")) != std::string::npos;) t.replace(z, 14, "zt0");
  const size_t sp = t.find(' ');
  if (sp == std::string::npos) return t;
  // The operands keep their leading space, which the patterns and offsets below count on.
  const std::string m = t.substr(0, sp), rest = t.substr(sp);
  static const char* const kExtend[][2] = {
      {"sxtl", "sshll"}, {"sxtl2", "sshll2"}, {"uxtl", "ushll"}, {"uxtl2", "ushll2"}};
  for (const auto& e : kExtend)
    if (m == e[0]) return e[1] + rest + ", #0";
  if (m == "bfc") {
    const size_t comma = rest.find(',');
    const std::string reg = rest.substr(1, comma - 1);
    // For example "bfc w0, #3, #4" becomes "bfi w0, wzr, #3, #4".
    return "bfi " + reg + (reg[0] == 'w' ? ", wzr" : ", xzr") + rest.substr(comma);
  }
  if (m == "prfm" && rest.rfind(" ir,", 0) == 0) return "prfm #24" + rest.substr(3);
  if (m == "mov" && (rest.rfind(" wsp, #", 0) == 0 || rest.rfind(" sp, #", 0) == 0)) {
    const bool w = rest[1] == 'w';
    // The offset skips the space and the register name, leaving ", #imm" to follow the zero
    // register.
    return std::string("orr ") + (w ? "wsp, wzr" : "sp, xzr") + rest.substr(w ? 4 : 3);
  }
  if (m == "cmpp") return "subps xzr," + rest;
  if ((m == "ldraa" || m == "ldrab") && rest.size() > 2 &&
      rest.compare(rest.size() - 2, 2, "]!") == 0 &&
      rest.find(", #", rest.find('[')) == std::string::npos)
    return t.substr(0, t.size() - 2) + ", #0]!";
  // Base 0 lets strtoul read the operand in decimal or hexadecimal.
  if (m == "dsb" && rest.rfind(" #", 0) == 0 && std::strtoul(rest.c_str() + 2, nullptr, 0) == 12)
    return "dfb";
  if (m == "pmov") {
    std::string out = t;
    for (size_t at; (at = out.find("[0]")) != std::string::npos;) out.erase(at, 3);
    return out;
  }
  return t;
}

}  // namespace

std::string normalise(const std::string& text) {
  // This must come before strip_comments, which would cut the note from an undefined word.
  if (text.find("<unknown>") != std::string::npos || text.rfind(".inst", 0) == 0)
    return "<undefined>";
  std::string t = squeeze(strip_symbols(strip_comments(text)));
  // Catches an ".inst" that had blanks before it or capitals in it, which the first test misses.
  if (t.rfind(".inst", 0) == 0) return "<undefined>";
  t = map_conditions(t);
  t = expand_ranges(t);
  t = base_forms(t);
  return normalise_numbers(t);
}

namespace {

// Returns false for headers, symbol labels and blank lines, possibly after setting the address, so
// the caller must then discard the record.
bool parse_line(const std::string& l, line* out, bool llvm) {
  size_t i = 0;
  while (i < l.size() && l[i] == ' ') ++i;
  size_t j = i;
  while (j < l.size() && std::isxdigit(static_cast<unsigned char>(l[j]))) ++j;
  if (j == i || j >= l.size() || l[j] != ':') return false;
  out->address = std::strtoull(l.substr(i, j - i).c_str(), nullptr, 16);
  size_t k = j + 1;
  while (k < l.size() && (l[k] == ' ' || l[k] == '\t')) ++k;
  size_t w = k;
  while (w < l.size() && std::isxdigit(static_cast<unsigned char>(l[w]))) ++w;
  // Exactly eight digits are required, so data printed as shorter groups is not taken for an
  // instruction.
  if (w - k != 8) return false;
  out->word = l.substr(k, 8);
  if (llvm) {
    // LLVM pads the word with spaces before a tab.
    size_t tab = l.find('\t', w);
    out->text = tab == std::string::npos ? "" : l.substr(tab + 1);
  } else {
    // Skips the single separator after the word; further blanks are left for squeeze.
    out->text = w < l.size() ? l.substr(w + 1) : "";
  }
  return true;
}

std::vector<line> parse(const std::string& output, bool llvm) {
  std::vector<line> lines;
  std::istringstream in(output);
  std::string l;
  while (std::getline(in, l)) {
    line x;
    if (parse_line(l, &x, llvm)) lines.push_back(x);
  }
  return lines;
}

// Text without a space, such as "nop" or "<undefined>", is returned whole.
std::string mnemonic(const std::string& normalised) {
  return normalised.substr(0, normalised.find(' '));
}

}  // namespace

std::vector<line> parse_objdump(const std::string& output) { return parse(output, true); }
std::vector<line> parse_qel(const std::string& output) { return parse(output, false); }

// Goes through the LLVM lines and looks up ours by address. Lines without a partner are skipped,
// so a caller that needs full coverage must check the compared count itself.
result compare(const std::vector<line>& llvm, const std::vector<line>& ours, size_t max_examples) {
  result r;
  std::map<uint64_t, const line*> mine;
  // The map points into the caller's vector, and if an address occurs twice the later line wins.
  for (const line& l : ours) mine[l.address] = &l;
  for (const line& l : llvm) {
    auto it = mine.find(l.address);
    // Different words at one address are not counted as a disagreement, since the texts would
    // describe different instructions.
    if (it == mine.end() || it->second->word != l.word) continue;
    ++r.compared;
    const std::string a = normalise(l.text), b = normalise(it->second->text);
    if (a == b) {
      // Words undefined on both sides count as agreed too, so both_undefined is a part of agreed.
      ++r.agreed;
      if (a == "<undefined>") ++r.both_undefined;
      continue;
    }
    if (b == "<undefined>") ++r.only_we_undefined;
    if (a == "<undefined>") ++r.only_llvm_undefined;
    // Keyed by LLVM's normalised text, so words only LLVM leaves undefined gather under
    // "<undefined>".
    ++r.by_mnemonic[mnemonic(a)];
    if (r.examples.size() < max_examples)
      r.examples.push_back(l.word + ": llvm \"" + a + "\" ours \"" + b + "\"");
  }
  return r;
}

}  // namespace disasm_compare
