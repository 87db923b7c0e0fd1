// The evaluator of complex-relocation expressions: a recursive descent
// over prefix text, one term or operator at a time, with names resolved
// against the output's sections, the input's local symbols and the link
// table.
#include "objfile/elf-link/elf-complex-expr.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// Computes the value of a prefix expression held as text. The two evaluation entry points at the
// end build an evaluator and call eval, which reads one term or operator, calls itself for the
// operands and lets apply combine them. Names go through term_name and name_value to the section
// and symbol lookups, which can also be called directly. The text cursor is passed by address and
// moves forward only once a level has succeeded. A failure sets the error code and travels up as
// false.
constexpr size_t MAX_TEXT = 4096;

enum class op { neg, shl, shr, eq, ne, le, ge, land, lor, bnot, lnot, mul,
                div, mod, bxor, bor, band, add, sub, lt, gt };

struct op_row {
  const char *text;
  op code;
  bool unary;
};

// Tried in this order: longer spellings before their one-letter prefixes.
constexpr op_row operators[] = {
    {"0-", op::neg, true},  {"<<", op::shl, false}, {">>", op::shr, false},
    {"==", op::eq, false},  {"!=", op::ne, false},  {"<=", op::le, false},
    {">=", op::ge, false},  {"&&", op::land, false}, {"||", op::lor, false},
    {"~", op::bnot, true},  {"!", op::lnot, true},  {"*", op::mul, false},
    {"/", op::div, false},  {"%", op::mod, false},  {"^", op::bxor, false},
    {"|", op::bor, false},  {"&", op::band, false}, {"+", op::add, false},
    {"-", op::sub, false},  {"<", op::lt, false},   {">", op::gt, false},
};

bool fail(qel_error_type code) {
  qel_set_error(code);
  return false;
}

// An input section lands at its output section's address plus its offset there: 0x1000 and 0x40
// give 0x1040. A null or unplaced section counts as 0, so a symbol in it evaluates to its bare
// value.
qel_vma section_address(const asection *s) {
  return s && s->output_section ? s->output_section->vma + s->output_offset
                                : 0;
}

// Section sizes count octets while addresses count target bytes, so a 16-bit byte gives 2. The
// result is at least 1 and can be used as a divisor.
unsigned octets_per_byte(qel *output) {
  unsigned bits = output ? qel_byte_bits_of(output) : 8;
  return bits > 8 ? bits / 8 : 1;
}

struct evaluator {
  qel *input;
  qel_link_info *link;
  qel_vma dot;
  const Elf_Internal_Sym *locals;
  uint64_t local_count;
  bool is_signed;

  qel *holder = nullptr;  // the input whose symbol holds the expression, if not INPUT

  // Messages name the input whose symbol holds the expression.
  template <class... A>
  void report(const char *format, A... args) {
    qel *named = holder ? holder : input;
    const std::string text = std::string(named ? "%pB: " : "") + format;
    if (named)
      _qel_report_error(text.c_str(), named, args...);
    else
      _qel_report_error(text.c_str(), args...);
  }

  // Both orders try both lookups, so the letter in the text matters only when a section and a
  // symbol share the name. A failed lookup leaves out untouched.
  bool name_value(const char *name, bool section_first, qel_vma *out) {
    qel *output = link ? link->output_file : nullptr;
    asection *first = output ? output->sections_first : nullptr;
    if (section_first) {
      return elf_link_complex_section_value(name, first, out, output) ||
             elf_link_complex_symbol_value(name, input, link, out, locals,
                                           local_count);
    }
    return elf_link_complex_symbol_value(name, input, link, out, locals,
                                         local_count) ||
           elf_link_complex_section_value(name, first, out, output);
  }

  // An expression that ends or runs on where a term or operand must be.
  bool cut() {
    report("complex symbol expression cut short");
    return fail(QEL_E_INVALID_OP);
  }

  // The length is spelled out because a name may itself contain colons or operator characters. For
  // "S5:.text" the count is 5, the colon is stepped over, ".text" is looked up and the cursor ends
  // just past it.
  bool term_name(const char **text, qel_vma *out) {
    const char *p = *text;
    const bool section_first = *p == 'S';
    char *after = nullptr;
    unsigned long length = strtoul(p + 1, &after, 10);
    if (*after == '\0') return cut();
    ++after;  // the separator
    // The count comes from the text, so that many characters must really be present. On overflow
    // strtoul returns its largest value, which the MAX_TEXT test turns away.
    if (length >= MAX_TEXT || strnlen(after, length) < length)
      return cut();
    std::string name(after, length);
    if (!name_value(name.c_str(), section_first, out)) {
      report("undefined %s reference in complex symbol: %s",
             section_first ? "section" : "symbol", name.c_str());
      return fail(QEL_E_BAD_VALUE);
    }
    *text = after + length;
    return true;
  }

  // Operands are held unsigned, so sums, products and negation wrap modulo 2^64 instead of
  // overflowing. For a unary operator b is 0 and unused.
  bool apply(op code, qel_vma a, qel_vma b, qel_vma *out) {
    const int64_t sa = int64_t(a), sb = int64_t(b);
    switch (code) {
      case op::neg: *out = 0 - a; break;
      case op::shl: *out = b >= 64 ? 0 : a << b; break;
      case op::shr:
        // C++ leaves shifts of 64 or more undefined, so their result is set by hand: signed, -8
        // shifted right by 64 gives all ones, as repeated shifting would; unsigned, the result is
        // 0.
        if (b >= 64)
          *out = is_signed && sa < 0 ? ~qel_vma(0) : 0;
        else
          *out = is_signed ? qel_vma(sa >> b) : a >> b;
        break;
      case op::eq: *out = a == b; break;
      case op::ne: *out = a != b; break;
      case op::le: *out = is_signed ? sa <= sb : a <= b; break;
      case op::ge: *out = is_signed ? sa >= sb : a >= b; break;
      case op::lt: *out = is_signed ? sa < sb : a < b; break;
      case op::gt: *out = is_signed ? sa > sb : a > b; break;
      case op::land: *out = a && b; break;
      case op::lor: *out = a || b; break;
      case op::bnot: *out = ~a; break;
      case op::lnot: *out = !a; break;
      case op::mul: *out = a * b; break;
      case op::bxor: *out = a ^ b; break;
      case op::bor: *out = a | b; break;
      case op::band: *out = a & b; break;
      case op::add: *out = a + b; break;
      case op::sub: *out = a - b; break;
      case op::div:
      case op::mod:
        if (b == 0) {
          report("division by zero");
          return fail(QEL_E_BAD_VALUE);
        }
        // INT64_MIN / -1 is undefined in C++, so a divisor of -1 becomes an unsigned negation: 7
        // gives -7, INT64_MIN gives itself, and the remainder is 0.
        if (is_signed) {
          // The one signed quotient that does not fit wraps.
          if (sb == -1)
            *out = code == op::div ? 0 - a : 0;
          else
            *out = qel_vma(code == op::div ? sa / sb : sa % sb);
        } else {
          *out = code == op::div ? a / b : a % b;
        }
        break;
    }
    return true;
  }

  // Reads one whole expression and leaves *text at the first character after it. With foo at
  // 0x200, "+:#10:s3:foo" matches "+", reads #10 as 16, steps over the colon, resolves foo and
  // yields 0x210.
  bool eval(const char **text, qel_vma *out) {
    const char *p = *text;
    // An empty rest means that an operand is missing. As a level uses up at least one character
    // before it recurses, the length limit also bounds the depth of the recursion.
    const size_t remaining = strnlen(p, MAX_TEXT + 1);
    if (remaining == 0 || remaining > MAX_TEXT) return cut();
    switch (*p) {
      case '#': {
        // Plain hexadecimal digits: no sign, no prefix, no blanks.
        qel_vma value = 0;
        // Stops at the first character that is no hex digit. A "#" without digits is 0, and beyond
        // 16 digits the top ones are shifted out.
        for (++p; isxdigit((unsigned char)*p); ++p)
          value = value * 16 + qel_vma(isdigit((unsigned char)*p)
                                           ? *p - '0'
                                           : (tolower(*p) - 'a' + 10));
        *out = value;
        *text = p;
        return true;
      }
      case '.':
        *out = dot;
        *text = p + 1;
        return true;
      case 'S':
      case 's':
        return term_name(text, out);
      default:
        break;
    }
    for (const op_row &row : operators) {
      const size_t n = strlen(row.text);
      if (strncmp(p, row.text, n) != 0) continue;
      p += n;
      // The colon after an operator is optional, but something must follow the first operand of a
      // binary one: "+:#1" is cut short.
      if (*p == ':') ++p;
      qel_vma a = 0, b = 0;
      if (!eval(&p, &a)) return false;
      if (!row.unary) {
        if (*p == '\0') return cut();
        ++p;  // the separator
        if (!eval(&p, &b)) return false;
      }
      if (!apply(row.code, a, b, out)) return false;
      *text = p;
      return true;
    }
    if (isprint((unsigned char)*p))
      report("unknown operator '%c' in complex symbol", *p);
    else
      report("unknown operator '\\x%02x' in complex symbol", (unsigned char)*p);
    return fail(QEL_E_INVALID_OP);
  }
};

}  // namespace

bool elf_name_starts_with(const char *text, const char *prefix) {
  return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool elf_link_complex_section_value(const char *name, asection *first,
                                    qel_vma *result, qel *output) {
  // Exact names are tried over the whole list first, so a section really called "foo.end" wins
  // over the end of "foo".
  for (asection *s = first; s; s = s->next)
    if (s->name && strcmp(s->name, name) == 0) {
      *result = s->vma;
      return true;
    }
  for (asection *s = first; s; s = s->next) {
    if (!s->name) continue;
    const size_t n = strlen(s->name);
    // ".text.end" with .text at 0x1000 and 0x200 octets long gives 0x1200, or 0x1100 where a byte
    // has 16 bits.
    if (strncmp(name, s->name, n) == 0 && strcmp(name + n, ".end") == 0) {
      *result = s->vma + s->size / octets_per_byte(output);
      return true;
    }
  }
  return false;
}

bool elf_link_complex_symbol_value(const char *name, qel *input,
                                   qel_link_info *link, qel_vma *result,
                                   const Elf_Internal_Sym *locals,
                                   uint64_t local_count) {
  // Locals are searched before the link table, so a file's own local hides a global of the same
  // name. The first usable match in table order wins.
  if (input && qel_is_elf_file(input) && locals) {
    const unsigned strtab = elf_tdata(input)->symtab_hdr.sh_link;
    for (uint64_t i = 0; i < local_count; ++i) {
      const Elf_Internal_Sym &sym = locals[i];
      if (elf_st_bind(sym.st_info) != STB_LOCAL) continue;
      const char *sym_name = qel_elf_lookup_string(input, strtab, sym.st_name);
      if (!sym_name || strcmp(sym_name, name) != 0) continue;
      if (sym.st_shndx == SHN_ABS) {
        *result = sym.st_value;
        return true;
      }
      // A local in no section of the file (undefined, common or a damaged
      // index) defines nothing here.
      asection *section = sym.st_shndx == SHN_UNDEF || sym.st_shndx == SHN_COMMON
                              ? nullptr
                              : qel_elf_section_at_index(input, sym.st_shndx);
      if (!section) continue;
      // The call receives the address of section and may replace it, so section_address must run
      // afterwards.
      qel_vma value = _qel_elf_merged_local_offset(input, &sym, &section, 0);
      *result = value + section_address(section);
      return true;
    }
  }
  qel_link_hash_entry *h = _qel_elf_defined_link_symbol(link, name);
  if (!h) return false;
  *result = h->u.def.value + section_address(h->u.def.section);
  return true;
}

bool elf_link_eval_complex_symbol(qel_vma *result, const char **text,
                                  qel *input, qel_link_info *link,
                                  qel_vma dot, const Elf_Internal_Sym *locals,
                                  uint64_t local_count, bool is_signed) {
  evaluator e{input, link, dot, locals, local_count, is_signed};
  return e.eval(text, result);
}

bool elf_link_eval_complex_relocation_symbol(qel *input,
                                             elf_final_link_info *info,
                                             uint64_t index, qel_vma dot,
                                             bool is_signed, qel_vma *value) {
  Elf_Internal_Shdr *symtab = &elf_tdata(input)->symtab_hdr;
  const uint64_t locals = symtab->sh_info;
  const uint64_t total = symtab->sh_entsize ? symtab->sh_size / symtab->sh_entsize : 0;
  const char *name = nullptr;
  // Messages name the file whose symbol holds the expression: for a
  // global symbol some input defines, that input.
  qel *holder = input;
  // The index counts over the whole symbol table, while the hash array starts after the locals:
  // with 5 locals, index 7 is hashes[2]. An index past the end, a missing array or an empty slot
  // leaves name null and is reported as a corrupt table.
  if (index < locals) {
    name = qel_elf_name_of_symbol(input, symtab, &info->internal_symbols[index],
                                  info->symbol_sections[index]);
  } else if (index < total) {
    auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(input)->sym_hashes);
    if (const elf_link_hash_entry *h = hashes ? hashes[index - locals] : nullptr) {
      name = h->root.root.string;
      if ((h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK) &&
          h->root.u.def.section && h->root.u.def.section->owner &&
          !qel_is_abs_section(h->root.u.def.section) &&
          h->root.u.def.section->owner != info->link->output_file)
        holder = h->root.u.def.section->owner;  // (not a common the output holds)
    }
  }
  if (!name) {
    _qel_report_error("%pB: corrupt symbol table", input);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  const char *text = name;
  evaluator e{input, info->link, dot, info->internal_symbols, locals, is_signed};
  e.holder = holder;
  return e.eval(&text, value);
}
