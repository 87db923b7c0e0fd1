// Rust demangler: the legacy form (an Itanium-style nested name ending in
// a hash segment) and version 0 ("_R": base-62 numbers, back references,
// Punycode identifiers).  Output leaves through a callback in pieces.
#include "demangle/demangle.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Turns a mangled Rust symbol into readable text with a recursive-descent walk, in which each
// demangle_* routine eats its part of the symbol from a shared cursor and prints as it goes.
// demangle_rust_symbol_cb picks the form from the prefix, checks the characters and starts the
// walk; demangle_rust_symbol gathers the pieces into a heap string. The routines share one
// rust_demangler_state, whose error flag stays set: from then on nothing more is printed and the
// walk unwinds. Pieces may already have left through the callback by then, so the output counts
// only when the return value is nonzero.
constexpr int kRecursionLimit = 1024;
// Without limits the nesting still stops here, before the host stack does.
constexpr int kHardLimit = 4096;
// Back references can make the output grow exponentially: the work on one
// name stops here.
constexpr long kWorkLimit = 1L << 22;
// Stored in `recursion` when the caller asks for no limits; enter() and leave() then leave that
// counter alone, so it keeps this value.
constexpr int kNoLimit = -1;

// Two unowned views, normally into the symbol, with lengths instead of terminators. A null `ascii`
// means no plain part and a null `punycode` no encoded tail; with both null the name is empty.
struct rust_ident {
  const char *ascii = nullptr;
  size_t ascii_len = 0;
  const char *punycode = nullptr;
  size_t punycode_len = 0;
};

// `sym` points just past the prefix, so back-reference positions count from there. `next` must not
// pass `sym_len`: parse_ident subtracts the two as unsigned values.
struct rust_demangler_state {
  const char *sym;
  size_t sym_len;
  size_t next = 0;
  bool verbose;
  // 0 for the "_R" form, -1 for the legacy one.
  int version;
  bool errored = false;
  // While set, parsing goes on but text is dropped, for parts that must be consumed yet not shown.
  bool skipping_printing = false;
  int recursion;
  int nesting = 0;
  long work = 0;
  size_t backref_limit = SIZE_MAX;  // back references are made only from before here
  // How many lifetimes the enclosing for<...> binders have introduced; whoever calls
  // demangle_binder saves and restores it.
  uint64_t bound_lifetime_depth = 0;
  demangle_output_fn callback;
  void *argument;

  // Counts one level of nesting; false (with the error set) past the limit.
  bool enter() {
    // `nesting` falls again in leave() but `work` does not, so it bounds the total over the whole
    // name, including parts walked repeatedly through back references.
    if (++nesting > kHardLimit || ++work > kWorkLimit) {
      errored = true;
      return false;
    }
    if (recursion == kNoLimit)
      return true;
    // Levels 1 to 1024 pass and the 1025th sets the error.
    if (++recursion > kRecursionLimit) {
      errored = true;
      return false;
    }
    return true;
  }
  // Pairs with an enter() that returned true. After a failed enter() the counters no longer
  // matter, because the error ends the walk.
  void leave() {
    nesting--;
    if (recursion != kNoLimit)
      recursion--;
  }

  // The end reads as 0, a character no eat() call asks for, so looking ahead there is harmless,
  // while next_char() makes it an error.
  char peek() const { return next < sym_len ? sym[next] : 0; }
  bool eat(char c) {
    if (peek() == c) {
      next++;
      return true;
    }
    return false;
  }
  char next_char() {
    if (next >= sym_len) {
      errored = true;
      return 0;
    }
    return sym[next++];
  }

  // The one gate to the callback: errors, skipping and empty pieces are filtered here, so callers
  // can print without checking.
  void print(const char *text, size_t length) {
    if (!errored && !skipping_printing && length)
      callback(text, length, argument);
  }
  void print(const char *text) { print(text, std::strlen(text)); }
  void print(char c) { print(&c, 1); }
  void print_decimal(uint64_t v) { print(std::to_string(v).c_str()); }
  void print_hex(uint64_t v) {
    // A 64-bit value needs at most 16 hex digits and a terminator.
    char buf[24];
    std::snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    print(buf);
  }
};

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
// Expects a character that is_lower_hex accepted; it checks nothing itself.
int hex_value(char c) { return c <= '9' ? c - '0' : c - 'a' + 10; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

// Null tells demangle_type that the tag opens a compound type or a path.
const char *basic_type(char tag) {
  switch (tag) {
  case 'a': return "i8";
  case 'b': return "bool";
  case 'c': return "char";
  case 'd': return "f64";
  case 'e': return "str";
  case 'f': return "f32";
  case 'h': return "u8";
  case 'i': return "isize";
  case 'j': return "usize";
  case 'l': return "i32";
  case 'm': return "u32";
  case 'n': return "i128";
  case 'o': return "u128";
  case 'p': return "_";
  case 's': return "i16";
  case 't': return "u16";
  case 'u': return "()";
  case 'v': return "...";
  case 'x': return "i64";
  case 'y': return "u64";
  case 'z': return "!";
  default: return nullptr;
  }
}

// Base-62 number closed by '_': '_' alone is 0, else the value plus 1.
uint64_t parse_integer_62(rust_demangler_state &s) {
  if (s.eat('_'))
    return 0;
  // "0_" gives 0 + 1 = 1, "Z_" gives 61 + 1 = 62, and "10_" gives 1 * 62 + 0 + 1 = 63.
  uint64_t x = 0;
  while (!s.eat('_') && !s.errored) {
    char c = s.next_char();
    uint64_t d;
    if (is_digit(c)) d = uint64_t(c - '0');
    else if (is_lower(c)) d = uint64_t(10 + c - 'a');
    else if (is_upper(c)) d = uint64_t(36 + c - 'A');
    else {
      s.errored = true;
      return 0;
    }
    // Tested before multiplying, since the wrapped result could look like a valid small number.
    if (x > (UINT64_MAX - d) / 62) {
      s.errored = true;
      return 0;
    }
    x = x * 62 + d;
  }
  // The largest value is refused too, as adding 1 would wrap it to 0.
  if (s.errored || x == UINT64_MAX) {
    s.errored = true;
    return 0;
  }
  return x + 1;
}

// Keeps an absent number apart from an encoded zero: without the tag the result is 0, "s_" gives 1
// and "s0_" gives 2.
uint64_t parse_opt_integer_62(rust_demangler_state &s, char tag) {
  if (!s.eat(tag))
    return 0;
  uint64_t v = parse_integer_62(s);
  if (v == UINT64_MAX) {
    s.errored = true;
    return 0;
  }
  return 1 + v;
}

// Reads a decimal length and then that many bytes. On failure the error is set and the returned
// identifier must not be relied on.
rust_ident parse_ident(rust_demangler_state &s) {
  rust_ident ident;
  bool is_punycode = s.version == 0 && s.eat('u');
  char c = s.next_char();
  if (!is_digit(c)) {
    s.errored = true;
    return ident;
  }
  uint64_t len = uint64_t(c - '0');
  // A leading 0 is the whole length, an empty name; digits after it belong to whatever comes next.
  if (c != '0')
    while (is_digit(s.peek())) {
      uint64_t d = uint64_t(s.next_char() - '0');
      if (len > (UINT64_MAX - d) / 10) {
        s.errored = true;
        return ident;
      }
      len = len * 10 + d;
    }
  // One underscore may part the length from a name that itself starts with a digit or underscore:
  // "2__x" is the name "_x".
  if (s.version == 0)
    s.eat('_');
  size_t start = s.next;
  // Compared with what is left, not added to `next`, so a huge length cannot overflow.
  if (len > s.sym_len - s.next) {
    s.errored = true;
    return ident;
  }
  s.next += len;
  ident.ascii = s.sym + start;
  ident.ascii_len = len;
  if (is_punycode) {
    ident.punycode_len = 0;
    // The last underscore splits plain text from the encoded tail: "a_bc" becomes "a" and "bc".
    // Without an underscore everything is tail.
    while (ident.ascii_len > 0) {
      ident.ascii_len--;
      if (ident.ascii[ident.ascii_len] == '_')
        break;
      ident.punycode_len++;
    }
    if (!ident.punycode_len) {
      s.errored = true;
      return ident;
    }
    // Computed from `ascii` before that is cleared below for an empty plain part.
    ident.punycode = ident.ascii + (len - ident.punycode_len);
  }
  if (ident.ascii_len == 0)
    ident.ascii = nullptr;
  return ident;
}

// Punycode (RFC 3492) decoding; the code points are printed as UTF-8.
void print_punycode(rust_demangler_state &s, const rust_ident &ident) {
  constexpr uint64_t base = 36, t_min = 1, t_max = 26, skew = 38, damp = 700;
  // Code points in final order; the plain characters come first and decoded ones are inserted
  // among them.
  std::vector<uint32_t> out;
  for (size_t k = 0; k < ident.ascii_len; k++)
    out.push_back(uint8_t(ident.ascii[k]));
  // `n` is the current code point and `i` the insertion position; both carry over from one delta
  // to the next.
  uint64_t n = 0x80, i = 0, bias = 72;
  size_t p = 0;
  bool first = true;
  while (p < ident.punycode_len) {
    uint64_t old_i = i, w = 1;
    // Reads one variable-length delta, low digit first, ending at a digit below its threshold `t`.
    // For "tda" the digits are 19, 3 and 0 with weights 1, 35 and 1225, so i = 19 + 105 + 0 = 124.
    for (uint64_t k = base;; k += base) {
      if (p == ident.punycode_len)
        return;  // a delta cut short prints nothing
      char c = ident.punycode[p++];
      uint64_t d;
      if (c >= 'a' && c <= 'z') d = uint64_t(c - 'a');
      else if (c >= '0' && c <= '9') d = uint64_t(26 + c - '0');
      else {
        s.errored = true;
        return;
      }
      if (d > (UINT64_MAX - i) / w) {
        s.errored = true;
        return;
      }
      i += d * w;
      uint64_t t = k <= bias ? t_min : k >= bias + t_max ? t_max : k - bias;
      if (d < t)
        break;
      if (w > UINT64_MAX / (base - t)) {
        s.errored = true;
        return;
      }
      w *= base - t;
    }
    // The length after this insertion, hence the number of positions the new character can take.
    const uint64_t count = out.size() + 1;
    uint64_t delta = i - old_i;
    // Bias adaptation: the first delta is damped much harder than later ones, as it also has to
    // cover the jump from 0x80 to the script in use.
    delta = first ? delta / damp : delta / 2;
    first = false;
    delta += delta / count;
    uint64_t k = 0;
    while (delta > ((base - t_min) * t_max) / 2) {
      delta /= base - t_min;
      k += base;
    }
    bias = k + ((base - t_min + 1) * delta) / (delta + skew);
    // Keeps `n` within Unicode's top code point, which also makes the narrowing to 32 bits
    // lossless.
    if (i / count > 0x10FFFF - n) {
      s.errored = true;
      return;
    }
    // Each full round of `count` positions moves on one code point and the remainder is the
    // position. With "tda", 124 / 1 gives n = 128 + 124 = 252, the letter u with diaeresis, at
    // position 0.
    n += i / count;
    i %= count;
    out.insert(out.begin() + ptrdiff_t(i), uint32_t(n));
    i++;
  }
  // Encoding waits until all insertions are done, so an error above prints nothing. 252 becomes
  // the bytes 0xC3 0xBC.
  std::string text;
  for (uint32_t c : out) {
    if (c == 0)
      continue;
    if (c < 0x80) {
      text += char(c);
    } else if (c < 0x800) {
      text += char(0xC0 | (c >> 6));
      text += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      text += char(0xE0 | (c >> 12));
      text += char(0x80 | ((c >> 6) & 0x3F));
      text += char(0x80 | (c & 0x3F));
    } else {
      text += char(0xF0 | (c >> 18));
      text += char(0x80 | ((c >> 12) & 0x3F));
      text += char(0x80 | ((c >> 6) & 0x3F));
      text += char(0x80 | (c & 0x3F));
    }
  }
  s.print(text.data(), text.size());
}

// Legacy identifiers: "$...$" escapes and ".." for "::".
void print_legacy_ident(rust_demangler_state &s, const char *text, size_t len) {
  // A name that begins with an escape carries an extra underscore in front; "_$LT$" prints as "<".
  if (len >= 2 && text[0] == '_' && text[1] == '$') {
    text++;
    len--;
  }
  static const struct {
    const char *code;
    char c;
  } escapes[] = {{"$C$", ','}, {"$SP$", '@'}, {"$BP$", '*'}, {"$RF$", '&'}, {"$LT$", '<'},
                 {"$GT$", '>'}, {"$LP$", '('}, {"$RP$", ')'}};
  while (len) {
    if (text[0] == '$') {
      bool done = false;
      for (const auto &e : escapes) {
        size_t n = std::strlen(e.code);
        // The length test comes first because the identifier is not terminated at `len`.
        if (len >= n && std::memcmp(text, e.code, n) == 0) {
          s.print(e.c);
          text += n;
          len -= n;
          done = true;
          break;
        }
      }
      if (done)
        continue;
      if (len >= 5 && text[1] == 'u' && is_lower_hex(text[2]) && is_lower_hex(text[3]) &&
          text[4] == '$') {
        // "$u20$" gives 2 << 4 | 0 = 0x20, a space. Control codes and values from 0x80 up are not
        // decoded and fall through to the raw output below.
        int code = hex_value(text[2]) << 4 | hex_value(text[3]);
        if (hex_value(text[2]) <= 7 && code >= 0x20) {
          s.print(char(code));
          text += 5;
          len -= 5;
          continue;
        }
      }
      s.print(text, len);  // an unknown or cut escape: the rest as it stands
      return;
    }
    if (text[0] == '.') {
      if (len >= 2 && text[1] == '.') {
        s.print("::");
        text += 2;
        len -= 2;
      } else {
        s.print('.');
        text++;
        len--;
      }
      continue;
    }
    // Both special characters were handled above, so the run holds at least one character and the
    // loop moves on.
    size_t run = 0;
    while (run < len && text[run] != '$' && text[run] != '.')
      run++;
    s.print(text, run);
    text += run;
    len -= run;
  }
}

// Returns early when nothing would be shown, which saves decoding Punycode for skipped parts.
void print_ident(rust_demangler_state &s, const rust_ident &ident) {
  if (s.errored || s.skipping_printing)
    return;
  if (s.version == -1) {
    print_legacy_ident(s, ident.ascii, ident.ascii_len);
    return;
  }
  if (!ident.punycode) {
    s.print(ident.ascii, ident.ascii_len);
    return;
  }
  print_punycode(s, ident);
}

// `lt` counts outward from the innermost binder, with 1 the nearest and 0 the anonymous lifetime.
void print_lifetime(rust_demangler_state &s, uint64_t lt) {
  s.print('\'');
  if (lt == 0) {
    s.print('_');
    return;
  }
  if (lt > s.bound_lifetime_depth) {
    s.errored = true;
    return;
  }
  // Counting from the outermost binder instead gives a lifetime the same letter at every depth.
  // With three bound, 1 is 'c and 3 is 'a; from the 27th on they print as '_26, '_27 and so on.
  uint64_t depth = s.bound_lifetime_depth - lt;
  if (depth < 26) {
    s.print(char('a' + depth));
  } else {
    s.print('_');
    s.print_decimal(depth);
  }
}

void demangle_path(rust_demangler_state &s, bool in_value);
void demangle_type(rust_demangler_state &s);
void demangle_const(rust_demangler_state &s);

// A back reference: the target lies strictly before the reference, and a
// reference met while following another lies before that one, so no walk
// comes back to a reference it is already following.
bool parse_backref(rust_demangler_state &s, size_t *target, size_t *at_out) {
  size_t at = s.next - 1;  // the 'B'
  *at_out = at;
  uint64_t pos = parse_integer_62(s);
  if (s.errored)
    return false;
  if (pos >= at || at >= s.backref_limit) {
    s.errored = true;
    return false;
  }
  *target = size_t(pos);
  return true;
}

// Runs `fn` with the cursor at the target, then resumes after the reference.
template <typename Fn> void follow_backref(rust_demangler_state &s, Fn &&fn) {
  size_t target, at;
  // While skipping, the target need not be visited: the cursor is already past the reference and
  // nothing would be printed.
  if (!parse_backref(s, &target, &at) || s.skipping_printing)
    return;
  size_t saved = s.next, saved_limit = s.backref_limit;
  s.backref_limit = at;
  s.next = target;
  fn();
  s.next = saved;
  s.backref_limit = saved_limit;
}

// Prints the for<...> list and leaves the new lifetimes bound for the text that follows, so the
// caller must restore the depth.
void demangle_binder(rust_demangler_state &s) {
  if (s.errored)
    return;
  uint64_t count = parse_opt_integer_62(s, 'G');
  // A few characters can encode a huge count, and each one costs a loop pass and output.
  if (count > 1024) {
    s.errored = true;
    return;
  }
  if (count == 0)
    return;
  s.print("for<");
  for (uint64_t k = 0; k < count; k++) {
    if (k)
      s.print(", ");
    // Binding before printing makes index 1 the lifetime just added, so a first binder of two
    // prints for<'a, 'b>.
    s.bound_lifetime_depth++;
    print_lifetime(s, 1);
  }
  s.print("> ");
}

void demangle_generic_arg(rust_demangler_state &s) {
  if (s.eat('L'))
    print_lifetime(s, parse_integer_62(s));
  else if (s.eat('K'))
    demangle_const(s);
  else
    demangle_type(s);
}

// Up to 16 hex digits are printed in decimal, so "ff_" gives 255. Longer ones do not fit `value`,
// so their digits are copied from the symbol after "0x".
void demangle_const_uint(rust_demangler_state &s) {
  size_t start = s.next;
  uint64_t value = 0;
  size_t digits = 0;
  while (!s.eat('_')) {
    char c = s.next_char();
    if (s.errored || !is_lower_hex(c)) {
      s.errored = true;
      return;
    }
    value = value << 4 | uint64_t(hex_value(c));
    digits++;
  }
  if (digits == 0) {
    s.errored = true;
    return;
  }
  if (digits > 16) {
    s.print("0x");
    s.print(s.sym + start, digits);
  } else {
    s.print_decimal(value);
  }
}

// Digits past the 16th are counted but not stored, so callers must check `digits` before trusting
// the value.
bool read_hex_run(rust_demangler_state &s, uint64_t *value, size_t *digits) {
  *value = 0;
  *digits = 0;
  while (!s.eat('_')) {
    char c = s.next_char();
    if (s.errored || !is_lower_hex(c)) {
      s.errored = true;
      return false;
    }
    if (*digits < 16)
      *value = *value << 4 | uint64_t(hex_value(c));
    (*digits)++;
  }
  return true;
}

void demangle_const(rust_demangler_state &s) {
  if (s.errored)
    return;
  if (!s.enter())
    return;
  // The reference was entered as a level of its own, so chains of references count against the
  // limits too.
  if (s.eat('B')) {
    follow_backref(s, [&] { demangle_const(s); });
    s.leave();
    return;
  }
  char tag = s.next_char();
  switch (tag) {
  case 'p':
    s.print('_');
    break;
  case 'h': case 't': case 'm': case 'y': case 'o': case 'j':
    demangle_const_uint(s);
    break;
  case 'a': case 's': case 'l': case 'x': case 'n': case 'i':
    // The sign is a separate letter ahead of the magnitude; signed constants are not in two's
    // complement.
    if (s.eat('n'))
      s.print('-');
    demangle_const_uint(s);
    break;
  case 'b': {
    uint64_t v;
    size_t digits;
    if (read_hex_run(s, &v, &digits)) {
      // One digit exactly: "0_" is false and "1_" is true, while "00_" is an error.
      if (digits == 1 && v == 0) s.print("false");
      else if (digits == 1 && v == 1) s.print("true");
      else s.errored = true;
    }
    break;
  }
  case 'c': {
    uint64_t v;
    size_t digits;
    if (!read_hex_run(s, &v, &digits))
      break;
    if (digits == 0 || digits > 8) {
      s.errored = true;
      break;
    }
    s.print('\'');
    if (v == 9) s.print("\\t");
    else if (v == 13) s.print("\\r");
    else if (v == 10) s.print("\\n");
    else if (v >= 0x21 && v <= 0x7D) s.print(char(v));
    else {
      s.print("\\u{");
      s.print_hex(v);
      s.print('}');
    }
    s.print('\'');
    break;
  }
  default:
    s.errored = true;
    break;
  }
  // The tag doubles as the type's letter, so verbose output can add it, as in "5: u8". A
  // placeholder has no type to show.
  if (!s.errored && s.verbose && tag != 'p') {
    s.print(": ");
    if (const char *name = basic_type(tag)) s.print(name);
  }
  s.leave();
}

// A trait path that may leave generic arguments open; true when it did.
bool demangle_path_maybe_open_generics(rust_demangler_state &s) {
  bool open = false;
  if (s.errored || !s.enter())
    return false;
  if (s.eat('B')) {
    // The result of the walk must come back through the capture, since the open bracket was
    // printed while following the reference.
    follow_backref(s, [&] { open = demangle_path_maybe_open_generics(s); });
  } else if (s.eat('I')) {
    demangle_path(s, false);
    s.print('<');
    // The closing '>' is left to demangle_dyn_trait, which may first add associated types to the
    // same list.
    open = true;
    for (int k = 0; !s.errored && !s.eat('E'); k++) {
      if (k)
        s.print(", ");
      demangle_generic_arg(s);
    }
  } else {
    demangle_path(s, false);
  }
  s.leave();
  return open;
}

// Associated types share the brackets of the generic arguments: Trait<A, Item = B>, or Trait<Item
// = B> when there are none.
void demangle_dyn_trait(rust_demangler_state &s) {
  bool open = demangle_path_maybe_open_generics(s);
  while (!s.errored && s.eat('p')) {
    s.print(open ? ", " : "<");
    open = true;
    rust_ident name = parse_ident(s);
    print_ident(s, name);
    s.print(" = ");
    demangle_type(s);
  }
  if (open)
    s.print('>');
}

// Single-letter types return before enter(), so they cost no nesting level. "RSh" goes through
// 'R', 'S' and 'h' and prints &[u8].
void demangle_type(rust_demangler_state &s) {
  if (s.errored)
    return;
  char tag = s.next_char();
  if (s.errored)
    return;
  if (const char *name = basic_type(tag)) {
    s.print(name);
    return;
  }
  if (!s.enter())
    return;
  switch (tag) {
  case 'R':
  case 'Q':
    s.print('&');
    if (s.eat('L')) {
      uint64_t lt = parse_integer_62(s);
      // Index 0 is an erased lifetime and is left out, giving &T and not &'_ T.
      if (lt) {
        print_lifetime(s, lt);
        s.print(' ');
      }
    }
    if (tag == 'Q')
      s.print("mut ");
    demangle_type(s);
    break;
  case 'P':
    s.print("*const ");
    demangle_type(s);
    break;
  case 'O':
    s.print("*mut ");
    demangle_type(s);
    break;
  case 'A':
  case 'S':
    s.print('[');
    demangle_type(s);
    if (tag == 'A') {
      s.print("; ");
      demangle_const(s);
    }
    s.print(']');
    break;
  case 'T': {
    s.print('(');
    int k = 0;
    for (; !s.errored && !s.eat('E'); k++) {
      if (k)
        s.print(", ");
      demangle_type(s);
    }
    // A one-element tuple needs its comma, or (T,) would read as a plain parenthesised type.
    if (k == 1)
      s.print(',');
    s.print(')');
    break;
  }
  case 'F': {
    // Lifetimes bound by this signature end with it; without the restore, later ones would get the
    // wrong letters.
    uint64_t saved = s.bound_lifetime_depth;
    demangle_binder(s);
    if (s.eat('U'))
      s.print("unsafe ");
    if (s.eat('K')) {
      rust_ident abi;
      if (s.eat('C')) {
        abi.ascii = "C";
        abi.ascii_len = 1;
      } else {
        abi = parse_ident(s);
        if (!abi.ascii || abi.punycode)
          s.errored = true;
      }
      s.print("extern \"");
      // Hyphens in an ABI name are mangled as underscores, so C_unwind prints as C-unwind.
      for (size_t k = 0; !s.errored && k < abi.ascii_len; k++)
        s.print(abi.ascii[k] == '_' ? '-' : abi.ascii[k]);
      s.print("\" ");
    }
    s.print("fn(");
    for (int k = 0; !s.errored && !s.eat('E'); k++) {
      if (k)
        s.print(", ");
      demangle_type(s);
    }
    s.print(')');
    // A unit return type is left out, as in Rust source.
    if (!s.eat('u')) {
      s.print(" -> ");
      demangle_type(s);
    }
    s.bound_lifetime_depth = saved;
    break;
  }
  case 'D': {
    s.print("dyn ");
    uint64_t saved = s.bound_lifetime_depth;
    demangle_binder(s);
    for (int k = 0; !s.errored && !s.eat('E'); k++) {
      if (k)
        s.print(" + ");
      demangle_dyn_trait(s);
    }
    // Restored before the trailing lifetime is read, because that one lies outside the for<...>
    // binder.
    s.bound_lifetime_depth = saved;
    if (!s.eat('L')) {
      s.errored = true;
      break;
    }
    uint64_t lt = parse_integer_62(s);
    if (lt) {
      s.print(" + ");
      print_lifetime(s, lt);
    }
    break;
  }
  case 'B':
    follow_backref(s, [&] { demangle_type(s); });
    break;
  default:
    // The tag belongs to the path, so it is handed back for demangle_path to read.
    s.next--;
    demangle_path(s, false);
    break;
  }
  s.leave();
}

// "NvC1a1b" reads N, the namespace v, the crate path a and then the name b, printing a::b.
// `in_value` is passed inward and decides how generic arguments are written.
void demangle_path(rust_demangler_state &s, bool in_value) {
  if (s.errored || !s.enter())
    return;
  char tag = s.next_char();
  switch (tag) {
  case 'C': {
    uint64_t dis = parse_opt_integer_62(s, 's');
    rust_ident name = parse_ident(s);
    print_ident(s, name);
    if (s.verbose) {
      s.print('[');
      s.print_hex(dis);
      s.print(']');
    }
    break;
  }
  case 'N': {
    char ns = s.next_char();
    if (!is_lower(ns) && !is_upper(ns)) {
      s.errored = true;
      break;
    }
    demangle_path(s, in_value);
    // The number and name follow the parent path in the symbol, so they can be read only after it
    // has been walked.
    uint64_t dis = parse_opt_integer_62(s, 's');
    rust_ident name = parse_ident(s);
    // Uppercase namespaces are compiler-made items and show their number, as in ::{closure#0};
    // lowercase ones print just the name.
    if (is_upper(ns)) {
      s.print("::{");
      if (ns == 'C') s.print("closure");
      else if (ns == 'S') s.print("shim");
      else s.print(ns);
      if (name.ascii || name.punycode) {
        s.print(':');
        print_ident(s, name);
      }
      s.print('#');
      s.print_decimal(dis);
      s.print('}');
    } else if (name.ascii || name.punycode) {
      s.print("::");
      print_ident(s, name);
    }
    break;
  }
  case 'M':
  case 'X': {
    parse_opt_integer_62(s, 's');
    // The path of the impl block must be consumed but is not shown. The old flag is restored, not
    // cleared, since an outer part may be skipping already.
    bool was_skipping = s.skipping_printing;
    s.skipping_printing = true;
    demangle_path(s, in_value);
    s.skipping_printing = was_skipping;
    s.print('<');
    demangle_type(s);
    if (tag == 'X') {
      s.print(" as ");
      demangle_path(s, false);
    }
    s.print('>');
    break;
  }
  case 'Y':
    s.print('<');
    demangle_type(s);
    s.print(" as ");
    demangle_path(s, false);
    s.print('>');
    break;
  case 'I':
    demangle_path(s, in_value);
    // In value position Rust needs the extra colons, foo::<u8>, while a type is written Foo<u8>.
    if (in_value)
      s.print("::");
    s.print('<');
    for (int k = 0; !s.errored && !s.eat('E'); k++) {
      if (k)
        s.print(", ");
      demangle_generic_arg(s);
    }
    s.print('>');
    break;
  case 'B':
    follow_backref(s, [&] { demangle_path(s, in_value); });
    break;
  default:
    s.errored = true;
    break;
  }
  s.leave();
}

// Recognises the closing hash: 'h' and 16 lowercase hex digits. The length test comes first, so an
// empty identifier's null pointer is not read.
bool is_legacy_hash(const rust_ident &ident) {
  if (ident.ascii_len != 17 || ident.ascii[0] != 'h')
    return false;
  bool seen[16] = {};
  int distinct = 0;
  for (size_t k = 1; k < 17; k++) {
    char c = ident.ascii[k];
    if (!is_lower_hex(c))
      return false;
    if (!seen[hex_value(c)]) {
      seen[hex_value(c)] = true;
      distinct++;
    }
  }
  // A real hash is varied, so fewer than five different digits suggests an ordinary C++ name that
  // happens to fit.
  return distinct >= 5;
}

}  // namespace

// Returns 1 on success and 0 for a name that is not Rust or is malformed. A version 0 name is
// printed while it is being checked, so a caller must drop what it received on 0.
int demangle_rust_symbol_cb(const char *name, int options, demangle_output_fn callback,
                            void *argument) {
  if (!name)
    return 0;
  rust_demangler_state s{};
  s.callback = callback;
  s.argument = argument;
  s.verbose = options & DEMANGLE_OPT_VERBOSE;
  s.recursion = (options & DEMANGLE_OPT_NO_LIMITS) ? kNoLimit : 0;
  if (name[0] == '_' && name[1] == 'R') {
    s.sym = name + 2;
    s.version = 0;
  } else if (name[0] == '_' && name[1] == 'Z' && name[2] == 'N') {
    s.sym = name + 3;
    s.version = -1;
  } else {
    return 0;
  }
  if (s.version == 0 && !is_upper(s.sym[0]))
    return 0;

  size_t len = 0;
  for (; s.sym[len]; len++) {
    char c = s.sym[len];
    // A version 0 name ends at the first dot; the suffix is neither checked nor printed.
    if (s.version == 0 && c == '.')
      break;
    if (is_digit(c) || is_lower(c) || is_upper(c) || c == '_')
      continue;
    if (s.version == -1 && (c == '$' || c == '.' || c == ':' || c == '@'))
      continue;
    return 0;
  }
  s.sym_len = len;

  if (s.version == -1) {
    size_t full = len;
    // Cuts back to the last 'E' that ends the name or stands before a dot, so a suffix such as
    // ".llvm.1" is dropped.
    while (s.sym_len > 0) {
      size_t i = s.sym_len;
      if (s.sym[i - 1] == 'E' && (i == full || s.sym[i] == '.'))
        break;
      s.sym_len--;
    }
    if (s.sym_len == 0)
      return 0;
    s.sym_len--;  // the 'E'
    // The hash segment takes 19 characters, "17h" and 16 digits, and at least one more must come
    // before it.
    if (s.sym_len <= 19 || std::memcmp(s.sym + s.sym_len - 19, "17h", 3) != 0)
      return 0;
    rust_ident last;
    // A first pass parses every segment without printing, so a rejected legacy name produces no
    // output.
    do {
      last = parse_ident(s);
      if (s.errored || !last.ascii)
        return 0;
    } while (s.next < s.sym_len);
    if (!is_legacy_hash(last))
      return 0;
    s.next = 0;
    // Shortening the name by the hash segment makes the printing pass stop before it; verbose
    // output keeps it.
    if (!s.verbose)
      s.sym_len -= 19;
    for (int k = 0; s.next < s.sym_len; k++) {
      if (k)
        s.print("::");
      print_ident(s, parse_ident(s));
    }
  } else {
    demangle_path(s, true);
    // A second path may follow the first; it has to parse but is not shown.
    if (!s.errored && s.next < s.sym_len) {
      s.skipping_printing = true;
      demangle_path(s, false);
    }
    // Leftover characters mean the name was not understood as a whole.
    if (s.errored || s.next != s.sym_len)
      return 0;
  }
  return !s.errored;
}

// On success the caller owns the buffer; on failure any partial text is freed and null is
// returned.
char *demangle_rust_symbol(const char *name, int options) {
  demangle_growable_string out;
  if (!demangle_rust_symbol_cb(name, options, demangle_growable_append, &out) || out.failed) {
    std::free(out.buffer);
    return nullptr;
  }
  // A success that printed nothing leaves no buffer, and null would read as failure, so an empty
  // piece is appended.
  if (!out.buffer)
    demangle_growable_append("", 0, &out);
  return out.buffer;
}
