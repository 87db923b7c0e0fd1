// D demangler: prints a D symbol's qualified name with function parameter
// lists, template arguments and the special names of compiler-made
// symbols.  The symbol's own type is parsed to check the name, then
// dropped.  Every d_parse_ rule appends to its output text and returns the
// position after what it read, or NULL.
#include "demangle/demangle.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "support/alloc.h"

namespace {

// Turns a mangled D name into readable text by recursive descent. demangle_d_symbol sets up one
// d_demangle_state and calls d_parse_mangle, which reads the dotted name, then the type, the rules
// calling one another with an output string and a read position. The state they share holds the
// text's bounds, the limit for back references and the counters that cap recursion and repeated
// reading. A failing rule may leave partial text behind, so a caller that goes on must first cut
// the string back to its saved size. The name is accepted only if reading stops at the terminating
// NUL.
typedef std::string d_string;

struct d_demangle_state {
  const char *start;
  const char *end;  // the terminating NUL
  uint32_t options;
  const char *last;  // back references are made only from before here
  // Type back references followed inside the current outermost one; it goes back to 0 when the
  // next outermost one starts.
  unsigned long nested = 0;
  // Type back references open right now; 0 means that the next one is an outermost one.
  unsigned long depth = 0;
  unsigned long nesting = 0;  // nested type, template and value rules
  unsigned long work = 0;     // rules entered and name characters copied
  unsigned long wasted = 0;   // work of symbol-parameter tries thrown away
  bool exhausted = false;     // WASTED passed its cap: the name is refused
};

// Caps before the host stack runs out.
constexpr unsigned long kMaxNesting = 4096;

// Each nested symbol parameter may be read up to eleven times, so tries
// multiply with nesting; real names throw away far less work than this.
constexpr unsigned long kMaxWasted = 1UL << 23;

// Compared before the increment, so 2049 inner references pass under one outermost reference and
// the next is refused. DEMANGLE_OPT_NO_LIMITS lifts this cap but not kMaxNesting.
constexpr unsigned long kNestedLimit = 2048;

// Counts one level of rule nesting for the life of the guard; ok() is false
// once the cap is reached, and the level is not counted then.
class d_nesting_guard {
public:
  // The test comes before the increment: a guard that finds 4095 levels is still counted, one that
  // finds 4096 is not.
  explicit d_nesting_guard(d_demangle_state &st) : st_(st), ok_(st.nesting < kMaxNesting) {
    if (ok_)
      st_.nesting++;
  }
  ~d_nesting_guard() {
    if (ok_)
      st_.nesting--;
  }
  d_nesting_guard(const d_nesting_guard &) = delete;
  d_nesting_guard &operator=(const d_nesting_guard &) = delete;
  bool ok() const { return ok_; }

private:
  d_demangle_state &st_;
  bool ok_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_call_convention(char c) {
  return c == 'F' || c == 'U' || c == 'W' || c == 'V' || c == 'R' || c == 'Y';
}
bool is_template_start(const char *p) {
  return p[0] == '_' && p[1] == '_' && (p[2] == 'T' || p[2] == 'U');
}

// A decimal Number: at most 2^32 - 1 and followed by a character.
const char *d_parse_number(const char *p, unsigned long *value) {
  if (!is_digit(*p))
    return nullptr;
  unsigned long v = 0;
  while (is_digit(*p)) {
    v = v * 10 + unsigned(*p - '0');
    if (v > 4294967295UL)
      return nullptr;
    p++;
  }
  if (*p == '\0')
    return nullptr;
  *value = v;
  return p;
}

// A base-26 back-reference number after a 'Q'.
const char *d_decode_backref_number(const char *p, uint64_t *value) {
  // Capitals are leading digits and one small letter is the last digit, so the number needs no
  // other terminator: "Bc" is 1 * 26 + 2 = 28.
  uint64_t v = 0;
  while (*p >= 'A' && *p <= 'Z') {
    // v * 26 + 25 must still fit in 64 bits.
    if (v > (UINT64_MAX - 25) / 26)
      return nullptr;
    v = v * 26 + uint64_t(*p - 'A');
    p++;
  }
  if (!(*p >= 'a' && *p <= 'z'))
    return nullptr;
  if (v > (UINT64_MAX - 25) / 26)
    return nullptr;
  v = v * 26 + uint64_t(*p - 'a');
  p++;
  // Distance 0 would make the 'Q' refer to itself.
  if (v == 0)
    return nullptr;
  *value = v;
  return p;
}

// P points at 'Q'; *TARGET becomes the referenced position.
const char *d_decode_backref(const char *p, const d_demangle_state &st, const char **target) {
  uint64_t v;
  const char *after = d_decode_backref_number(p + 1, &v);
  // The distance counts back from the 'Q' and may not reach before the start of the name: a 'Q' at
  // offset 10 followed by "e" refers to offset 6.
  if (!after || v > uint64_t(p - st.start))
    return nullptr;
  *target = p - v;
  return after;
}

// The grammar's rules, in the order they are defined below.
const char *d_parse_mangle(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_qualified(d_string &decl, const char *p, d_demangle_state &st,
                              bool suffix_modifiers);
const char *d_parse_identifier(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_lname(d_string &decl, const char *p, unsigned long len);
const char *d_parse_template(d_string &decl, const char *p, d_demangle_state &st,
                             unsigned long len);
const char *d_parse_template_args(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_template_symbol_param(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_type_modifiers(d_string &decl, const char *p);
const char *d_parse_type_backref(d_string &decl, const char *p, d_demangle_state &st,
                                 bool function);
const char *d_parse_call_convention(d_string &decl, const char *p);
const char *d_parse_attributes(d_string &decl, const char *p);
const char *d_parse_function_args(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_function_type(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_tuple(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_type(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_integer(d_string &decl, const char *p, char type);
const char *d_parse_real(d_string &decl, const char *p);
const char *d_parse_string(d_string &decl, const char *p);
const char *d_parse_value_list(d_string &decl, const char *p, d_demangle_state &st,
                               unsigned long n, bool pairs);
const char *d_parse_array_literal(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_assoc_array(d_string &decl, const char *p, d_demangle_state &st);
const char *d_parse_value(d_string &decl, const char *p, d_demangle_state &st,
                          const d_string &name, char type);

// Tells d_parse_qualified whether another component follows. A 'Q' may also stand for a type, so
// its target decides: a name begins with its length digits.
bool d_symbol_name_start(const char *p, const d_demangle_state &st) {
  if (is_digit(*p) || is_template_start(p))
    return true;
  if (*p != 'Q')
    return false;
  const char *target;
  return d_decode_backref(p, st, &target) && is_digit(*target);
}

// "_D" and a symbol-name start: a whole symbol nested in a template argument.
bool is_nested_symbol(const char *p, const d_demangle_state &st) {
  return p[0] == '_' && p[1] == 'D' && d_symbol_name_start(p + 2, st);
}

// MangledName: "_D" QualifiedName, then 'Z' or the symbol's type, dropped.
const char *d_parse_mangle(d_string &decl, const char *p, d_demangle_state &st) {
  p += 2;  // "_D"
  // "_D3foo3bari" gives "foo.bar"; the 'i' left over is then read as the type int into a string
  // that is not printed.
  p = d_parse_qualified(decl, p, st, true);
  if (!p)
    return nullptr;
  if (*p == 'Z')
    return p + 1;
  d_string type;
  return d_parse_type(type, p, st);
}

// After each name it tries to read a parameter list, because a component may be a function. In
// "3foo3barFiZv" the text after bar gives "(int)" and reading goes on at 'v', the return type,
// which is left to the caller.
const char *d_parse_qualified(d_string &decl, const char *p, d_demangle_state &st,
                              bool suffix_modifiers) {
  int printed = 0;
  do {
    if (*p == '0') {  // anonymous component
      // A run of zeros prints neither a name nor a dot. The continue jumps to the loop's test, so
      // another round needs a name start here.
      while (*p == '0')
        p++;
      continue;
    }
    if (printed++)
      decl += '.';
    p = d_parse_identifier(decl, p, st);
    if (!p)
      return nullptr;
    if (*p == 'M' || is_call_convention(*p)) {
      // The list is only a guess: in the parameters "C3fooMi" the 'M' after class foo is the scope
      // mark of the next parameter. No calling convention follows it, so the output is cut back
      // and p stays at 'M' for d_parse_function_args.
      size_t saved = decl.size();
      d_string mods, scratch;
      const char *q = p;
      if (*q == 'M')
        q = d_parse_type_modifiers(mods, q + 1);
      if (q) q = d_parse_call_convention(scratch, q);
      if (q) q = d_parse_attributes(scratch, q);
      if (q) {
        decl += '(';
        q = d_parse_function_args(decl, q, st);
        decl += ')';
        // The modifiers of 'M' come before the parameters in the mangled text but are printed
        // behind them, as in "foo.bar() const".
        if (suffix_modifiers)
          decl += mods;
      }
      if (!q || *q == '\0')
        decl.resize(saved);  // the caller's type parse takes these parameters
      else
        p = q;
    }
  } while (d_symbol_name_start(p, st));
  return p;
}

const char *d_parse_identifier(d_string &decl, const char *p, d_demangle_state &st) {
  st.work++;
  if (*p == 'Q') {  // a back reference to an earlier LName
    const char *target;
    const char *after = d_decode_backref(p, st, &target);
    if (!after)
      return nullptr;
    unsigned long len;
    const char *name = d_parse_number(target, &len);
    if (!name || static_cast<unsigned long>(st.end - name) < len)
      return nullptr;
    st.work += len;
    if (!d_parse_lname(decl, name, len))
      return nullptr;
    return after;
  }
  if (is_template_start(p))
    return d_parse_template(decl, p, st, 0);
  for (;;) {
    unsigned long len;
    const char *name = d_parse_number(p, &len);
    if (!name || len == 0 || static_cast<unsigned long>(st.end - name) < len)
      return nullptr;
    if (len >= 5 && is_template_start(name))
      return d_parse_template(decl, name, st, len);
    // "5__S123foo" gives "foo": the length 5 covers "__S12", and the bound k < len keeps the 3 of
    // the next name out of the digit test.
    if (len >= 4 && std::strncmp(name, "__S", 3) == 0) {
      unsigned long k = 3;
      while (k < len && is_digit(name[k]))
        k++;
      if (k == len) {  // a fake parent: skip it and read the next identifier
        p = name + len;
        if (*p == 'Q' || is_template_start(p))
          return d_parse_identifier(decl, p, st);
        continue;
      }
    }
    st.work += len;
    return d_parse_lname(decl, name, len);
  }
}

const char *d_parse_lname(d_string &decl, const char *p, unsigned long len) {
  // TEXT may be longer than N: "__initZ" goes with a length of 6, so the 'Z' behind the name must
  // be there too, yet it is not consumed and is left for d_parse_mangle.
  auto is = [&](unsigned long n, const char *text) {
    return len == n && std::strncmp(p, text, std::strlen(text)) == 0;
  };
  // For "_D3foo6__initZ" decl holds "foo." here; dropping the dot and inserting in front gives
  // "initializer for foo".
  auto prefix = [&](const char *text) {
    if (!decl.empty())
      decl.pop_back();  // the '.' before this component
    decl.insert(0, text);
  };
  if (is(6, "__ctor")) {
    decl += "this";
    return p + len;
  }
  if (is(6, "__dtor")) {
    decl += "~this";
    return p + len;
  }
  if (is(6, "__initZ")) {
    prefix("initializer for ");
    return p + len;
  }
  if (is(6, "__vtblZ")) {
    prefix("vtable for ");
    return p + len;
  }
  if (is(7, "__ClassZ")) {
    prefix("ClassInfo for ");
    return p + len;
  }
  if (is(10, "__postblitMFZ")) {
    decl += "this(this)";
    // The extra 3 skips "MFZ", so d_parse_qualified does not print an empty parameter list behind
    // "this(this)".
    return p + len + 3;
  }
  if (is(11, "__InterfaceZ")) {
    prefix("Interface for ");
    return p + len;
  }
  if (is(12, "__ModuleInfoZ")) {
    prefix("ModuleInfo for ");
    return p + len;
  }
  decl.append(p, len);
  return p + len;
}

// P is at "__T" or "__U"; LEN is the instance's length, 0 when unknown.
const char *d_parse_template(d_string &decl, const char *p, d_demangle_state &st,
                             unsigned long len) {
  d_nesting_guard guard(st);
  if (!guard.ok())
    return nullptr;
  const char *start = p;
  p += 3;
  // d_symbol_name_start also takes '0', the anonymous component, which cannot name a template.
  if (!d_symbol_name_start(p, st) || *p == '0')
    return nullptr;
  p = d_parse_identifier(decl, p, st);
  if (!p)
    return nullptr;
  decl += "!(";
  p = d_parse_template_args(decl, p, st);
  decl += ')';
  // The length runs from "__T" through the closing 'Z': in "10__T3fooTiZ" that is 3 + 4 + 2 + 1
  // characters, printed as "foo!(int)".
  if (!p || (len > 0 && static_cast<unsigned long>(p - start) != len))
    return nullptr;
  return p;
}

const char *d_parse_template_args(d_string &decl, const char *p, d_demangle_state &st) {
  int n = 0;
  while (p && *p) {
    if (*p == 'Z')
      return p + 1;
    if (n++)
      decl += ", ";
    if (*p == 'H')
      p++;
    switch (*p++) {
    case 'S':
      p = d_parse_template_symbol_param(decl, p, st);
      break;
    case 'T':
      p = d_parse_type(decl, p, st);
      break;
    case 'V': {
      // d_parse_value needs the type's letter for suffixes and for telling array kinds apart, and
      // it must be taken before p moves on. "Vk5" prints "5u"; the type's own text shows only in
      // struct literals.
      char type = *p;
      if (type == 'Q') {
        const char *target;
        if (!d_decode_backref(p, st, &target))
          return nullptr;
        type = *target;
      }
      d_string name;
      p = d_parse_type(name, p, st);
      if (p)
        p = d_parse_value(decl, p, st, name, type);
      break;
    }
    case 'X': {
      unsigned long len;
      p = d_parse_number(p, &len);
      if (!p || static_cast<unsigned long>(st.end - p) < len)
        return nullptr;
      st.work += len;
      decl.append(p, len);
      p += len;
      break;
    }
    default:
      return nullptr;
    }
  }
  return nullptr;
}

// A nested "_D" symbol and a back reference carry no length, so they are read directly; the length
// form needs several tries, because its digits can merge with those of the name.
const char *d_parse_template_symbol_param(d_string &decl, const char *p, d_demangle_state &st) {
  if (is_nested_symbol(p, st))
    return d_parse_mangle(decl, p, st);
  if (*p == 'Q')
    return d_parse_qualified(decl, p, st, false);
  if (st.exhausted)
    return nullptr;
  unsigned long len;
  const char *after = d_parse_number(p, &len);
  if (!after || len == 0)
    return nullptr;
  const size_t saved = decl.size();
  // One try at POS; SIZE is the length it must have, 0 for any.
  auto attempt = [&](const char *pos, unsigned long size) -> const char * {
    if (size > static_cast<unsigned long>(st.end - pos))
      return nullptr;  // cannot be that long: not worth reading
    // Failure charges all work done since this point. With work 100 and wasted 10 here, a failure
    // at work 150 sets wasted to 60, even if an inner try had already added 30 of its own.
    const unsigned long work = st.work, wasted = st.wasted;
    const char *r = nullptr;
    if (d_symbol_name_start(pos, st))
      r = d_parse_qualified(decl, pos, st, false);
    else if (is_nested_symbol(pos, st))
      r = d_parse_mangle(decl, pos, st);
    if (r && (size == 0 || static_cast<unsigned long>(r - pos) == size))
      return r;
    decl.resize(saved);
    // Tries thrown away inside this one are counted already.
    st.wasted = wasted + (st.work - work);
    if (st.wasted > kMaxWasted)
      st.exhausted = true;
    return nullptr;
  };
  // The length digits may run into the symbol's own: try shorter counts.
  const char *pos = after;
  // In "S43fooZ" the digits read as 43. That try fails; dividing by 10 gives 4 and moving back one
  // character starts at "3foo", which is 4 characters long, so it is accepted. The digits given up
  // by the length become digits of the name.
  for (unsigned long size = len; size > 0 && pos > p && !st.exhausted; size /= 10, pos--)
    if (const char *r = attempt(pos, size))
      return r;
  // The last try ignores the length. The text behind all the digits does not start with a digit,
  // so only a template, a back reference or a "_D" symbol can match here.
  return st.exhausted ? nullptr : attempt(after, 0);
}

// 'x' and 'y' end the list while 'O' and "Ng" let it go on: "Ox" gives " shared const". The
// leading spaces are there because the text goes behind a ')' or "delegate".
const char *d_parse_type_modifiers(d_string &decl, const char *p) {
  for (;;) {
    switch (*p) {
    case 'x':
      decl += " const";
      return p + 1;
    case 'y':
      decl += " immutable";
      return p + 1;
    case 'O':
      decl += " shared";
      p++;
      continue;
    case 'N':
      if (p[1] != 'g')
        return nullptr;
      decl += " inout";
      p += 2;
      continue;
    default:
      return p;
    }
  }
}

// P is at 'Q'; FUNCTION: the referenced text is a delegate's function type.
const char *d_parse_type_backref(d_string &decl, const char *p, d_demangle_state &st,
                                 bool function) {
  // A reference met while another is being followed must lie before that one. Positions therefore
  // fall with each nested step, and a reference cycle cannot loop forever.
  if (p >= st.last)
    return nullptr;
  if (st.depth == 0)
    st.nested = 0;
  else if (!(st.options & DEMANGLE_OPT_NO_LIMITS)) {
    if (st.nested > kNestedLimit)
      return nullptr;
    st.nested++;
  }
  const char *target;
  const char *after = d_decode_backref(p, st, &target);
  if (!after)
    return nullptr;
  const char *saved_last = st.last;
  st.last = p;
  st.depth++;
  const char *r =
      function ? d_parse_function_type(decl, target, st) : d_parse_type(decl, target, st);
  st.depth--;
  st.last = saved_last;
  return r ? after : nullptr;
}

// The letters must match is_call_convention, which callers use to decide whether a function type
// starts here; 'F' is accepted but adds no text.
const char *d_parse_call_convention(d_string &decl, const char *p) {
  switch (*p) {
  case 'F': break;
  case 'U': decl += "extern(C) "; break;
  case 'W': decl += "extern(Windows) "; break;
  case 'V': decl += "extern(Pascal) "; break;
  case 'R': decl += "extern(C++) "; break;
  case 'Y': decl += "extern(Objective-C) "; break;
  default: return nullptr;
  }
  return p + 1;
}

const char *d_parse_attributes(d_string &decl, const char *p) {
  // Indexed by the letter from 'a' to 'n'; the NULL slots are g, h, k and n, which return before
  // the lookup and so never reach the append.
  static const char *const texts[] = {
      "pure ", "nothrow ", "ref ", "@property ", "@trusted ", "@safe ", nullptr,
      nullptr, "@nogc ", "return ", nullptr, "scope ", "@live ", nullptr};
  while (*p == 'N') {
    char c = p[1];
    if (c < 'a' || c > 'n')
      return nullptr;
    if (c == 'g' || c == 'h' || c == 'k' || c == 'n')
      return p;  // these begin a parameter
    decl += texts[c - 'a'];
    p += 2;
  }
  return p;
}

// Three letters can end the list: "iX" prints "int...", "iY" prints "int, ..." and "iZ" prints
// "int".
const char *d_parse_function_args(d_string &decl, const char *p, d_demangle_state &st) {
  int n = 0;
  while (p && *p) {
    switch (*p) {
    case 'X':
      decl += "...";
      return p + 1;
    case 'Y':
      decl += n ? ", ..." : "...";
      return p + 1;
    case 'Z':
      return p + 1;
    }
    if (n++)
      decl += ", ";
    if (*p == 'M') {
      p++;
      decl += "scope ";
    }
    if (p[0] == 'N' && p[1] == 'k') {
      p += 2;
      decl += "return ";
    }
    switch (*p) {
    case 'I':
      p++;
      decl += "in ";
      if (*p == 'K') {
        p++;
        decl += "ref ";
      }
      break;
    case 'J': p++; decl += "out "; break;
    case 'K': p++; decl += "ref "; break;
    case 'L': p++; decl += "lazy "; break;
    }
    p = d_parse_type(decl, p, st);
  }
  // Text that ends without a closing letter returns the position of the NUL, not NULL:
  // d_parse_qualified tests for it, and d_parse_function_type fails when it reads the return type
  // there.
  return p;
}

const char *d_parse_function_type(d_string &decl, const char *p, d_demangle_state &st) {
  // The mangled order is convention, attributes, parameters, return type, but the return type is
  // printed before the parameters and attributes. "FNaiZv" gives "void(int) pure ", and the caller
  // adds "function" or "delegate".
  d_string attrs, args, type;
  p = d_parse_call_convention(decl, p);
  if (p) p = d_parse_attributes(attrs, p);
  if (p) {
    args += '(';
    p = d_parse_function_args(args, p, st);
    args += ')';
  }
  if (p) p = d_parse_type(type, p, st);
  if (!p)
    return nullptr;
  decl += type;
  decl += args;
  decl += ' ';
  decl += attrs;
  return p;
}

const char *d_parse_tuple(d_string &decl, const char *p, d_demangle_state &st) {
  unsigned long count;
  p = d_parse_number(p, &count);
  if (!p)
    return nullptr;
  decl += "Tuple!(";
  for (unsigned long k = 0; k < count && p; k++) {
    if (k)
      decl += ", ";
    p = d_parse_type(decl, p, st);
  }
  decl += ')';
  return p;
}

const char *d_parse_type(d_string &decl, const char *p, d_demangle_state &st) {
  if (!p)
    return nullptr;
  d_nesting_guard guard(st);
  if (!guard.ok())
    return nullptr;
  st.work++;
  auto wrapped = [&](const char *open, const char *q) -> const char * {
    decl += open;
    q = d_parse_type(decl, q, st);
    decl += ')';
    return q;
  };
  switch (*p) {
  case 'O': return wrapped("shared(", p + 1);
  case 'x': return wrapped("const(", p + 1);
  case 'y': return wrapped("immutable(", p + 1);
  case 'N':
    switch (p[1]) {
    case 'g': return wrapped("inout(", p + 2);
    case 'h': return wrapped("__vector(", p + 2);
    case 'n': decl += "typeof(*null)"; return p + 2;
    default: return nullptr;
    }
  case 'A':
    // "Aya" gives "immutable(char)[]": the brackets go behind the finished element type.
    p = d_parse_type(decl, p + 1, st);
    decl += "[]";
    return p;
  case 'G': {
    const char *digits = ++p;
    while (is_digit(*p))
      p++;
    // The dimension stays text, so no number limit applies: "G4i" gives "int[4]".
    d_string dim(digits, size_t(p - digits));
    p = d_parse_type(decl, p, st);
    decl += '[' + dim + ']';
    return p;
  }
  case 'H': {
    // The key comes first in the mangled text but is printed behind the value type: "Hia" gives
    // "char[int]".
    d_string key;
    p = d_parse_type(key, p + 1, st);
    if (p)
      p = d_parse_type(decl, p, st);
    decl += '[' + key + ']';
    return p;
  }
  case 'P':
    if (is_call_convention(p[1])) {
      p = d_parse_function_type(decl, p + 1, st);
      decl += "function";
      return p;
    }
    p = d_parse_type(decl, p + 1, st);
    decl += '*';
    return p;
  case 'F': case 'U': case 'W': case 'V': case 'R': case 'Y':
    p = d_parse_function_type(decl, p, st);
    decl += "function";
    return p;
  case 'C': case 'S': case 'E': case 'T':
    return d_parse_qualified(decl, p + 1, st, false);
  case 'D': {
    // Held back so that it prints last: "DxFZv" gives "void() delegate const".
    d_string mods;
    p = d_parse_type_modifiers(mods, p + 1);
    if (!p)
      return nullptr;
    p = *p == 'Q' ? d_parse_type_backref(decl, p, st, true) : d_parse_function_type(decl, p, st);
    decl += "delegate";
    decl += mods;
    return p;
  }
  case 'B':
    return d_parse_tuple(decl, p + 1, st);
  case 'Q':
    return d_parse_type_backref(decl, p, st, false);
  case 'z':
    if (p[1] == 'i') { decl += "cent"; return p + 2; }
    if (p[1] == 'k') { decl += "ucent"; return p + 2; }
    return nullptr;
  }
  static const struct {
    char code;
    const char *name;
  } basic[] = {
      {'v', "void"},    {'g', "byte"},    {'h', "ubyte"},   {'s', "short"},  {'t', "ushort"},
      {'i', "int"},     {'k', "uint"},    {'l', "long"},    {'m', "ulong"},  {'f', "float"},
      {'d', "double"},  {'e', "real"},    {'o', "ifloat"},  {'p', "idouble"}, {'j', "ireal"},
      {'q', "cfloat"},  {'r', "cdouble"}, {'c', "creal"},   {'b', "bool"},   {'a', "char"},
      {'u', "wchar"},   {'w', "dchar"},   {'n', "typeof(null)"},
  };
  for (const auto &b : basic)
    if (b.code == *p) {
      decl += b.name;
      return p + 1;
    }
  return nullptr;
}

const char *d_parse_integer(d_string &decl, const char *p, char type) {
  if (type == 'a' || type == 'u' || type == 'w') {
    unsigned long v;
    p = d_parse_number(p, &v);
    if (!p)
      return nullptr;
    // Room for a backslash, a letter, at most 8 hex digits (d_parse_number stops at 2^32 - 1) and
    // the NUL.
    char buf[16];
    decl += '\'';
    if (type == 'a' && v >= 0x20 && v < 0x7F) {
      decl += char(v);
    } else {
      int width = type == 'a' ? 2 : type == 'u' ? 4 : 8;
      std::snprintf(buf, sizeof buf, "\\%c%0*lx", type == 'a' ? 'x' : type == 'u' ? 'u' : 'U',
                    width, v);
      decl += buf;
    }
    decl += '\'';
    return p;
  }
  if (type == 'b') {
    unsigned long v;
    p = d_parse_number(p, &v);
    if (!p)
      return nullptr;
    decl += v ? "true" : "false";
    return p;
  }
  const char *digits = p;
  while (is_digit(*p))
    p++;
  if (p == digits)
    return nullptr;
  decl.append(digits, size_t(p - digits));
  switch (type) {
  case 'h': case 't': case 'k': decl += 'u'; break;
  case 'l': decl += 'L'; break;
  case 'm': decl += "uL"; break;
  }
  return p;
}

const char *d_parse_real(d_string &decl, const char *p) {
  // These words are tested before the sign: otherwise the "NA" of "NAN" would read as a minus and
  // the hex digit A.
  if (std::strncmp(p, "NAN", 3) == 0) {
    decl += "NaN";
    return p + 3;
  }
  if (std::strncmp(p, "INF", 3) == 0) {
    decl += "Inf";
    return p + 3;
  }
  if (std::strncmp(p, "NINF", 4) == 0) {
    decl += "-Inf";
    return p + 4;
  }
  if (*p == 'N') {
    decl += '-';
    p++;
  }
  if (!std::isxdigit(static_cast<unsigned char>(*p)))
    return nullptr;
  // The first hex digit stands before the point and the rest behind it: "18P1" gives "0x1.8p1",
  // and an exponent "PN2" gives "p-2".
  decl += "0x";
  decl += *p++;
  decl += '.';
  while (std::isxdigit(static_cast<unsigned char>(*p)))
    decl += *p++;
  if (*p != 'P')
    return nullptr;
  decl += 'p';
  p++;
  if (*p == 'N') {
    decl += '-';
    p++;
  }
  while (is_digit(*p))
    decl += *p++;
  return p;
}

// A string literal: its kind letter (a, w, d), Number len, '_', len bytes in hex.
const char *d_parse_string(d_string &decl, const char *p) {
  char kind = *p++;
  unsigned long len;
  p = d_parse_number(p, &len);
  if (!p || *p != '_')
    return nullptr;
  p++;
  decl += '"';
  for (unsigned long k = 0; k < len; k++) {
    // The digits are tested in order, so a NUL stops the read before a length larger than the text
    // can pass the end; std::stoi then gets only valid hex.
    if (!std::isxdigit(static_cast<unsigned char>(p[0])) ||
        !std::isxdigit(static_cast<unsigned char>(p[1])))
      return nullptr;
    int c = std::stoi(std::string(p, 2), nullptr, 16);
    switch (c) {
    case ' ': decl += ' '; break;
    case '\t': decl += "\\t"; break;
    case '\n': decl += "\\n"; break;
    case '\r': decl += "\\r"; break;
    case '\f': decl += "\\f"; break;
    case '\v': decl += "\\v"; break;
    default:
      if (std::isprint(c)) {
        decl += char(c);
      } else {
        decl += "\\x";
        decl.append(p, 2);
      }
    }
    p += 2;
  }
  decl += '"';
  if (kind != 'a')
    decl += kind;
  return p;
}

// N values joined by ", "; with PAIRS each is key ":" value.  Inner values
// carry no type name or letter.
const char *d_parse_value_list(d_string &decl, const char *p, d_demangle_state &st,
                               unsigned long n, bool pairs) {
  for (unsigned long k = 0; k < n && p; k++) {
    if (k)
      decl += ", ";
    p = d_parse_value(decl, p, st, d_string(), '\0');
    if (pairs) {
      decl += ':';
      p = d_parse_value(decl, p, st, d_string(), '\0');
    }
  }
  return p;
}

// Number n, then "[" the n values (or pairs) "]".
const char *d_parse_bracketed_values(d_string &decl, const char *p, d_demangle_state &st,
                                     bool pairs) {
  unsigned long n;
  p = d_parse_number(p, &n);
  if (!p)
    return nullptr;
  // "3i1i2i3" gives "[1, 2, 3]", and with pairs "1i1i5" gives "[1:5]".
  decl += '[';
  p = d_parse_value_list(decl, p, st, n, pairs);
  decl += ']';
  return p;
}

// "[" values joined by ", " "]".
const char *d_parse_array_literal(d_string &decl, const char *p, d_demangle_state &st) {
  return d_parse_bracketed_values(decl, p, st, false);
}

// "[" key ":" value pairs joined by ", " "]".
const char *d_parse_assoc_array(d_string &decl, const char *p, d_demangle_state &st) {
  return d_parse_bracketed_values(decl, p, st, true);
}

// NAME is the printed type (for struct literals), TYPE its mangled letter.
const char *d_parse_value(d_string &decl, const char *p, d_demangle_state &st,
                          const d_string &name, char type) {
  if (!p)
    return nullptr;
  d_nesting_guard guard(st);  // array and struct literals nest without bound
  if (!guard.ok())
    return nullptr;
  st.work++;
  switch (*p) {
  case 'n':
    decl += "null";
    return p + 1;
  case 'N':
    decl += '-';
    return d_parse_integer(decl, p + 1, type);
  case 'i':
    // The 'i' separates the digits from a count in front: "A1i5" is one value, 5, while "A15"
    // would read as a count of 15.
    p++;
    [[fallthrough]];
  case '0': case '1': case '2': case '3': case '4':
  case '5': case '6': case '7': case '8': case '9':
    return d_parse_integer(decl, p, type);
  case 'e':
    return d_parse_real(decl, p + 1);
  case 'c':
    // "c1P0c2P0" gives "0x1.p0+0x2.p0i"; the first part stops at the second 'c' because exponent
    // digits are decimal.
    p = d_parse_real(decl, p + 1);
    if (!p || *p != 'c')
      return nullptr;
    decl += '+';
    p = d_parse_real(decl, p + 1);
    decl += 'i';
    return p;
  case 'a': case 'w': case 'd':
    return d_parse_string(decl, p);
  case 'A':
    // Both literals start with 'A'; only the type letter tells pairs from single values.
    return type == 'H' ? d_parse_assoc_array(decl, p + 1, st)
                       : d_parse_array_literal(decl, p + 1, st);
  case 'S': {
    unsigned long n;
    p = d_parse_number(p + 1, &n);
    if (!p)
      return nullptr;
    // With NAME "Foo", "S2i1i2" gives "Foo(1, 2)".
    decl += name;
    decl += '(';
    p = d_parse_value_list(decl, p, st, n, false);
    decl += ')';
    return p;
  }
  case 'f':
    p++;
    if (is_nested_symbol(p, st))
      return d_parse_mangle(decl, p, st);
    return nullptr;
  default:
    return nullptr;
  }
}

}  // namespace

char *demangle_d_symbol(const char *name, int options) {
  if (!name || !*name || std::strncmp(name, "_D", 2) != 0)
    return nullptr;
  // Not a regular mangled name: 'm' starts no component, so d_parse_mangle would refuse it.
  if (std::strcmp(name, "_Dmain") == 0)
    return strdup_or_exit("D main");
  const char *name_end = name + std::strlen(name);
  d_demangle_state st{name, name_end, uint32_t(options), name_end};
  d_string out;
  const char *end = d_parse_mangle(out, name, st);
  // Text left over means that the grammar did not cover the name. An empty result comes from
  // anonymous parts alone, as in "_D0Z", and once exhausted is set even a complete read is
  // refused.
  if (!end || *end != '\0' || out.empty() || st.exhausted)
    return nullptr;
  return strdup_or_exit(out.c_str());
}
