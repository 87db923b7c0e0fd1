// The normaliser of the comparison with llvm-cxxfilt-19; its rules are
// listed in cxxfilt-normalise.h.
#include "tests/demangle/cxxfilt-normalise.h"

#include <cstring>
#include <regex>

namespace cxxfilt_compare {

namespace {

enum rule_index {
  kTemplateClose, kTemplateOpen, kDecltypeBlank, kNullptrType, kLambdaName, kUnnamedTypeName,
  kCloneSuffix, kReferenceTemporary, kDefaultArgScope, kFunctionParmName, kLocalReturnType,
  kSubexprParens, kMemberAddressParms, kMemberPointerBlank, kGenericLambdaParms,
  kTlsNames, kDuplicateConst, kOperatorBlanks, kPackSize, kCalleeLiteral,
};

bool replace_all(std::string &s, const std::string &from, const std::string &to) {
  bool changed = false;
  for (size_t at = 0; (at = s.find(from, at)) != std::string::npos;) {
    s.replace(at, from.size(), to);
    changed = true;
  }
  return changed;
}

bool regex_all(std::string &s, const std::regex &re, const char *to) {
  std::string out = std::regex_replace(s, re, to);
  if (out == s)
    return false;
  s = out;
  return true;
}

// Index of the bracket closing the one at `open`, or npos.
size_t closing(const std::string &s, size_t open) {
  const char o = s[open];
  const char c = o == '(' ? ')' : o == '<' ? '>' : o == '[' ? ']' : '}';
  int depth = 0;
  for (size_t k = open; k < s.size(); k++) {
    if (s[k] == o)
      depth++;
    else if (s[k] == c && --depth == 0)
      return k;
  }
  return std::string::npos;
}

// Index of the bracket opening the one that closes at `close`, or npos.
size_t opening(const std::string &s, size_t close) {
  const char c = s[close];
  const char o = c == ')' ? '(' : c == '>' ? '<' : c == ']' ? '[' : '{';
  int depth = 0;
  for (size_t k = close + 1; k-- > 0;) {
    if (s[k] == c)
      depth++;
    else if (s[k] == o && --depth == 0)
      return k;
  }
  return std::string::npos;
}

// The elements of a list separated by ", " outside brackets.
std::vector<std::string> split_list(const std::string &s) {
  std::vector<std::string> out;
  int depth = 0;
  size_t from = 0;
  for (size_t k = 0; k < s.size(); k++) {
    char c = s[k];
    if (c == '<' || c == '(' || c == '[' || c == '{') depth++;
    else if (c == '>' || c == ')' || c == ']' || c == '}') depth--;
    else if (c == ',' && depth == 0) {
      out.push_back(s.substr(from, k - from));
      from = k + 2;
    }
  }
  if (!s.empty())
    out.push_back(s.substr(from));
  return out;
}

// LLVM's numbering of a lambda or unnamed type: none for the first, then
// 0, 1, ...
std::string llvm_number(const std::string &ours_number) {
  long n = std::strtol(ours_number.c_str(), nullptr, 10);
  return n <= 1 ? "" : std::to_string(n - 2);
}

bool lambda_names(std::string &s) {
  static const std::regex parm(R"(\$(TT|T|N)(\d+))");
  bool changed = false;
  for (size_t at = 0; (at = s.find("{lambda", at)) != std::string::npos; at++) {
    size_t k = at + 7;
    std::string head;
    if (k < s.size() && s[k] == '<') {
      size_t end = closing(s, k);
      if (end == std::string::npos)
        break;
      head = s.substr(k, end + 1 - k);
      k = end + 1;
    }
    if (k >= s.size() || s[k] != '(')
      continue;
    size_t close = closing(s, k);
    if (close == std::string::npos || s.compare(close + 1, 1, "#") != 0)
      continue;
    size_t num = close + 2, end = num;
    while (end < s.size() && std::isdigit(static_cast<unsigned char>(s[end])))
      end++;
    if (end == num || end >= s.size() || s[end] != '}')
      continue;
    std::string params = s.substr(k, close + 1 - k);
    std::string text = "'lambda" + llvm_number(s.substr(num, end - num)) + "'" + head + params;
    // $T0, $T1, ... are LLVM's $T, $T0, ...
    std::string renamed;
    std::sregex_iterator it(text.begin(), text.end(), parm), last;
    size_t from = 0;
    for (; it != last; ++it) {
      renamed += text.substr(from, size_t(it->position()) - from);
      long index = std::strtol((*it)[2].str().c_str(), nullptr, 10);
      renamed += "$" + (*it)[1].str() + (index ? std::to_string(index - 1) : "");
      from = size_t(it->position() + it->length());
    }
    renamed += text.substr(from);
    s.replace(at, end + 1 - at, renamed);
    changed = true;
  }
  static const std::regex generic(R"(auto:\d+)");
  return regex_all(s, generic, "auto") || changed;
}

bool unnamed_names(std::string &s) {
  static const std::regex unnamed(R"(\{unnamed type#(\d+)\})");
  bool changed = false;
  std::smatch m;
  while (std::regex_search(s, m, unnamed)) {
    s.replace(size_t(m.position()), size_t(m.length()),
              "'unnamed" + llvm_number(m[1].str()) + "'");
    changed = true;
  }
  return changed;
}

bool is_name_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

bool function_parm_names(std::string &s) {
  static const std::regex parm(R"(\{parm#(\d+)\})");
  bool changed = false;
  std::smatch m;
  while (std::regex_search(s, m, parm)) {
    s.replace(size_t(m.position()), size_t(m.length()), "fp" + llvm_number(m[1].str()));
    changed = true;
  }
  return changed;
}

// From `s` in our text, a function name and its parameter list followed by
// its qualifiers and "::": the function a local entity lives in.  Answers
// the position of the parameter list, or npos.
size_t local_function_parms(const std::string &o, size_t s) {
  static const std::string anon = "(anonymous namespace)";
  int angle = 0;
  for (size_t k = s; k < o.size(); k++) {
    if (o.compare(k, anon.size(), anon) == 0) {
      k += anon.size() - 1;
      continue;
    }
    if (o.compare(k, 10, "operator()") == 0) {
      k += 9;
      continue;
    }
    char c = o[k];
    if (c == '<') angle++;
    else if (c == '>') angle--;
    else if (angle > 0)
      continue;
    else if (c == ',' || c == ')' || c == ' ' || angle < 0) return std::string::npos;
    else if (c == '(') {
      size_t close = closing(o, k);
      if (close == std::string::npos)
        return std::string::npos;
      size_t q = close + 1;
      for (const char *qual : {" const", " volatile", " &&", " &"})
        if (o.compare(q, std::strlen(qual), qual) == 0)
          q += std::strlen(qual);
      return o.compare(q, 2, "::") == 0 ? k : std::string::npos;
    }
  }
  return std::string::npos;
}

size_t common_prefix(const std::string &a, size_t ai, const std::string &b, size_t bi) {
  size_t n = 0;
  while (ai + n < a.size() && bi + n < b.size() && a[ai + n] == b[bi + n])
    n++;
  return n;
}

// Rule 11: LLVM's text carries a return type right before a local entity's
// function where ours has none.
bool drop_local_return_type(std::string &o, std::string &l, size_t i) {
  size_t low = i > 300 ? i - 300 : 0;
  for (size_t s = i + 1; s-- > low;) {
    if (s > 0 && !std::strchr("<(, ", l[s - 1]))
      continue;
    size_t parms = local_function_parms(o, s);
    if (parms == std::string::npos)
      continue;
    // The texts must then agree through the function's name (its template
    // arguments may hold more of the same).
    size_t name_end = std::min(o.find_first_of("<(", s), parms);
    size_t need = std::max(name_end - s, i - s + 1);
    int depth = 0;
    for (size_t e = s; e < l.size(); e++) {
      char c = l[e];
      if (c == '<' || c == '(' || c == '[') depth++;
      else if (c == '>' || c == ')' || c == ']') {
        if (--depth < 0)
          break;
      } else if (c == ',' && depth == 0) break;
      else if (c == ' ' && depth == 0 && e > s && common_prefix(o, s, l, e + 1) >= need) {
        l.erase(s, e + 1 - s);
        return true;
      }
    }
  }
  return false;
}

// Rule 12: our parentheses around a subexpression that LLVM prints bare:
// taken when what they enclose then agrees.
bool drop_subexpr_parens(std::string &o, const std::string &l, size_t i) {
  if (i >= o.size() || o[i] != '(' || (i < l.size() && l[i] == '(') ||
      o.compare(i, 21, "(anonymous namespace)") == 0)
    return false;
  size_t close = closing(o, i);
  if (close == std::string::npos)
    return false;
  std::string bare = o;
  bare.erase(close, 1);
  bare.erase(i, 1);
  if (i >= l.size() || (bare[i] != l[i] && bare[i] != '('))
    return false;
  o = bare;
  return true;
}

// Rule 13: LLVM's parameter list after "&A::f".
bool drop_member_address_parms(const std::string &o, std::string &l, size_t i) {
  if (i >= l.size() || l[i] != '(' || (i < o.size() && !std::strchr(",>)", o[i])))
    return false;
  size_t k = i;
  while (k > 0 && (is_name_char(l[k - 1]) || l[k - 1] == ':' || l[k - 1] == '~'))
    k--;
  if (k == 0 || k == i || l[k - 1] != '&' || l.find("::", k) >= i)
    return false;
  size_t close = closing(l, i);
  if (close == std::string::npos)
    return false;
  l.erase(i, close + 1 - i);
  return true;
}

// Rule 14: LLVM's blank between "::*" and the parameter list.
bool drop_member_pointer_blank(const std::string &o, std::string &l, size_t i) {
  if (i < 3 || i + 1 >= l.size() || o.compare(i - 3, 3, "::*") != 0 || l[i] != ' ' ||
      l[i + 1] != '(' || i >= o.size() || o[i] != '(')
    return false;
  l.erase(i, 1);
  return true;
}

// Rule 18: LLVM's blanks around a binary operator.
bool drop_operator_blanks(const std::string &o, std::string &l, size_t i) {
  static const char *const ops[] = {"<<=", ">>=", "<=>", "==", "!=", "<=", ">=", "&&", "||",
                                    "<<",  ">>",  "+=",  "-=", "*=", "/=", "+",  "-",  "*",
                                    "/",   "%",   "&",   "|",  "^",  "<",  ">",  "="};
  if (i >= l.size() || l[i] != ' ')
    return false;
  for (const char *op : ops) {
    size_t n = std::strlen(op);
    if (o.compare(i, n, op) == 0 && l.compare(i + 1, n, op) == 0 && i + 1 + n < l.size() &&
        l[i + 1 + n] == ' ') {
      l.erase(i + 1 + n, 1);
      l.erase(i, 1);
      return true;
    }
  }
  return false;
}

// Rule 19: LLVM's "sizeof...(a, b)" where we print the count.
bool take_pack_size(const std::string &o, std::string &l, size_t i) {
  static const std::string op = "sizeof...(";
  if (l.compare(i, op.size(), op) != 0 || i >= o.size() ||
      !std::isdigit(static_cast<unsigned char>(o[i])))
    return false;
  size_t close = closing(l, i + op.size() - 1);
  if (close == std::string::npos)
    return false;
  size_t end = i;
  while (end < o.size() && std::isdigit(static_cast<unsigned char>(o[end])))
    end++;
  std::string count = o.substr(i, end - i);
  if (std::to_string(split_list(l.substr(i + op.size(), close - i - op.size())).size()) != count)
    return false;
  l.replace(i, close + 1 - i, count);
  return true;
}

// Rule 20: a called function literal, "(f<T>)(...)" for us and
// "R f<T>(P)(...)" for LLVM.
bool take_callee_literal(const std::string &o, std::string &l, size_t i) {
  if (i >= o.size() || o[i] != '(')
    return false;
  size_t close = closing(o, i);
  if (close == std::string::npos || close + 1 >= o.size() || o[close + 1] != '(')
    return false;
  std::string name = o.substr(i + 1, close - i - 1);
  size_t at = l.find(" " + name + "(", i);
  if (at == std::string::npos)
    return false;
  int depth = 0;
  for (size_t k = i; k < at; k++) {
    char c = l[k];
    if (c == '<' || c == '(') depth++;
    else if (c == '>' || c == ')') depth--;
    if (depth < 0 || (depth == 0 && c == ','))
      return false;
  }
  size_t parms = at + 1 + name.size(), parms_close = closing(l, parms);
  if (depth != 0 || parms_close == std::string::npos || parms_close + 1 >= l.size() ||
      l[parms_close + 1] != '(')
    return false;
  l.replace(i, parms_close + 1 - i, "(" + name + ")");
  return true;
}

// `parm` with each "auto" replaced by the next of `args` and each lambda
// template parameter name ($T, $T0, ...: LLVM's numbering) by its
// argument, references collapsed.
std::string put_in_autos(const std::string &parm, const std::vector<std::string> &args,
                         size_t *next) {
  std::string out;
  for (size_t k = 0; k < parm.size();) {
    bool boundary = k == 0 || !is_name_char(parm[k - 1]);
    size_t len = 0, index = 0;
    if (boundary && parm.compare(k, 4, "auto") == 0 &&
        (k + 4 >= parm.size() || !is_name_char(parm[k + 4]))) {
      len = 4;
      index = (*next)++;
    } else if (boundary && parm[k] == '$') {
      size_t e = k + 1;
      while (e < parm.size() && std::isupper(static_cast<unsigned char>(parm[e])))
        e++;
      size_t d = e;
      while (d < parm.size() && std::isdigit(static_cast<unsigned char>(parm[d])))
        d++;
      if (e > k + 1) {
        len = d - k;
        index = d > e ? size_t(std::strtol(parm.c_str() + e, nullptr, 10)) + 1 : 0;
      }
    }
    if (!len) {
      out += parm[k++];
      continue;
    }
    std::string a = index < args.size() ? args[index] : "?";
    k += len;
    size_t refs = 0;
    while (k + refs < parm.size() && parm[k + refs] == '&')
      refs++;
    size_t a_refs = 0;
    while (a_refs < a.size() && a[a.size() - 1 - a_refs] == '&')
      a_refs++;
    if (refs && a_refs) {
      // T& && is T&, T&& && is T&&, T&& & is T&.
      std::string base = a.substr(0, a.size() - a_refs);
      out += base + (a_refs == 2 && refs == 2 ? "&&" : "&");
      k += refs;
    } else {
      out += a;
    }
  }
  return out;
}

// Rule 15: LLVM repeats a generic lambda's "auto" parameters where we
// print the call operator's own; ours must be exactly the lambda's with the
// operator's template arguments put in.
bool take_generic_lambda_parms(const std::string &o, std::string &l, size_t i) {
  static const std::string op = "::operator()<";
  size_t at = o.rfind(op, i);
  if (at == std::string::npos || at == 0 || o[at - 1] != ')')
    return false;
  size_t args_open = at + op.size() - 1, args_close = closing(o, args_open);
  if (args_close == std::string::npos || args_close + 1 >= o.size() || o[args_close + 1] != '(')
    return false;
  size_t q_open = args_close + 1, q_close = closing(o, q_open);
  size_t lq_close = q_open < l.size() && l[q_open] == '(' ? closing(l, q_open) : std::string::npos;
  size_t p_open = opening(o, at - 1);
  if (q_close == std::string::npos || lq_close == std::string::npos ||
      p_open == std::string::npos || i <= q_open || i > q_close)
    return false;
  std::string lambda_parms = o.substr(p_open + 1, at - 1 - p_open - 1);
  if (l.compare(q_open + 1, lq_close - q_open - 1, lambda_parms) != 0)
    return false;
  std::vector<std::string> args = split_list(o.substr(args_open + 1, args_close - args_open - 1));
  std::vector<std::string> ours = split_list(o.substr(q_open + 1, q_close - q_open - 1));
  std::vector<std::string> theirs = split_list(lambda_parms);
  if (ours.size() != theirs.size())
    return false;
  // A lambda with a template head: its "auto" parameters come after the
  // head's.
  size_t next = 0;
  if (p_open > 0 && o[p_open - 1] == '>') {
    size_t head = opening(o, p_open - 1);
    if (head != std::string::npos)
      next = split_list(o.substr(head + 1, p_open - 2 - head)).size();
  }
  for (size_t k = 0; k < ours.size(); k++)
    if (put_in_autos(theirs[k], args, &next) != ours[k])
      return false;
  l.replace(q_open, lq_close + 1 - q_open, o.substr(q_open, q_close + 1 - q_open));
  return true;
}

// Ends of the elements that may start at `s`: positions of a ',', ')',
// '>' or ' ' outside brackets, up to the end of the enclosing list.
std::vector<size_t> element_ends(const std::string &s, size_t from) {
  std::vector<size_t> ends;
  int depth = 0;
  for (size_t k = from; k <= s.size(); k++) {
    char c = k < s.size() ? s[k] : '\0';
    if (c == '<' || c == '(' || c == '[' || c == '{') {
      depth++;
    } else if (c == '>' || c == ')' || c == ']' || c == '}' || c == ',' || c == ' ' ||
               c == '\0') {
      if (depth == 0 && k > from)
        ends.push_back(k);
      if ((c == '>' || c == ')' || c == ']' || c == '}') && --depth < 0)
        break;
      if (c == ',' && depth == 0)
        break;
    }
  }
  return ends;
}

bool is_template_argument(const std::string &o, const std::string &y) {
  for (size_t at = 0; !y.empty() && (at = o.find(y, at)) != std::string::npos; at++) {
    bool before = (at >= 1 && o[at - 1] == '<') || (at >= 2 && o.compare(at - 2, 2, ", ") == 0);
    size_t end = at + y.size();
    bool after = end < o.size() && (o[end] == ',' || o[end] == '>');
    if (before && after)
      return true;
  }
  return false;
}

// `y` without its trailing '&', '*' and " const"; the rest in `suffix`.
std::string undecorated(std::string y, std::string *suffix) {
  suffix->clear();
  for (;;) {
    if (!y.empty() && (y.back() == '&' || y.back() == '*')) {
      suffix->insert(0, 1, y.back());
      y.pop_back();
    } else if (y.size() > 6 && y.compare(y.size() - 6, 6, " const") == 0) {
      suffix->insert(0, " const");
      y.resize(y.size() - 6);
    } else {
      return y;
    }
  }
}

// Our element `y` stands where LLVM has `x`: `y` is one of the name's
// template arguments, or one under '&', '*' or " const" where LLVM's `x`
// carries the same or is itself one of the template arguments it printed.
bool stands_for_argument(const std::string &o, const std::string &y, const std::string &l,
                         const std::string &x) {
  if (is_template_argument(o, y))
    return true;
  std::string ys, xs;
  std::string base = undecorated(y, &ys);
  undecorated(x, &xs);
  if (ys.empty() || !is_template_argument(o, base))
    return false;
  if (ys == xs || is_template_argument(l, x))
    return true;
  // A reference that LLVM puts inside a declarator: "void (A::*&)()".
  std::string plain = x;
  for (size_t at; (at = plain.find("&)")) != std::string::npos;)
    plain.erase(at, 1);
  return plain != x && is_template_argument(l, plain);
}

bool is_auto(const std::string &y) { return y.compare(0, 4, "auto") == 0; }

// The LLVM class: after a local entity in the template arguments, where
// LLVM prints X and we print Y, Y one of the name's template arguments (or
// a generic lambda's "auto" where LLVM puts one in); LLVM's X becomes Y.
bool take_template_argument(const std::string &o, std::string &l, size_t i) {
  size_t s = i;
  while (s > 0 && !std::strchr("<(, ", o[s - 1]))
    s--;
  size_t local = std::min({o.find(")::"), o.find(") const::"), o.find("::'lambda"),
                           o.find("::$_")});
  if (local == std::string::npos || o.rfind('<', local) == std::string::npos)
    return false;
  // In a generic lambda's parameters.
  size_t parms = o.rfind("'(", s);
  bool in_lambda = parms != std::string::npos && o.rfind("'lambda", parms) != std::string::npos &&
                   o.find(')', parms) >= s;
  std::vector<size_t> ours = element_ends(o, s), theirs = element_ends(l, s);
  for (size_t y = ours.size(); y-- > 0;) {
    std::string text = o.substr(s, ours[y] - s);
    if (is_auto(text) && !in_lambda)
      continue;
    // LLVM's element: the one after which the texts agree longest.
    size_t best = std::string::npos, best_len = 0;
    for (size_t x : theirs) {
      if (ours[y] >= o.size() || x >= l.size() || o[ours[y]] != l[x] ||
          l.compare(s, x - s, text) == 0)
        continue;
      if (!is_auto(text) && !stands_for_argument(o, text, l, l.substr(s, x - s)))
        continue;
      size_t len = common_prefix(o, ours[y], l, x);
      if (best == std::string::npos || len > best_len) {
        best = x;
        best_len = len;
      }
    }
    if (best != std::string::npos) {
      l.replace(s, best - s, text);
      return true;
    }
  }
  return false;
}

}  // namespace

bool agree(std::string o, std::string l, std::vector<int> *used,
           std::pair<std::string, std::string> *shown) {
  auto note = [&](int rule, bool changed) {
    if (changed && used)
      used->push_back(rule);
  };
  static const std::regex clone(R"( \[clone ([^\]]*)\])");
  static const std::regex reftemp(R"(reference temporary #\d+ for )");
  bool close_changed = false;
  while (replace_all(o, "> >", ">>"))
    close_changed = true;
  note(kTemplateClose, close_changed);
  note(kTemplateOpen, replace_all(o, "< <", "<<"));
  note(kDecltypeBlank, replace_all(o, "decltype (", "decltype("));
  note(kNullptrType, replace_all(o, "decltype(nullptr)", "std::nullptr_t"));
  note(kLambdaName, lambda_names(o));
  note(kUnnamedTypeName, unnamed_names(o));
  note(kCloneSuffix, regex_all(o, clone, " ($1)"));
  note(kReferenceTemporary, regex_all(o, reftemp, "reference temporary for "));
  static const std::regex default_arg(R"(\{default arg#\d+\}::)");
  note(kDefaultArgScope, regex_all(o, default_arg, ""));
  note(kFunctionParmName, function_parm_names(o));
  bool tls = replace_all(o, "TLS init function for ", "thread-local initialization routine for ");
  note(kTlsNames, replace_all(o, "TLS wrapper function for ", "thread-local wrapper routine for ") ||
                      tls);
  note(kDuplicateConst, replace_all(l, " const const", " const"));
  // Rules at the first difference, until the texts agree or none applies.
  for (int round = 0; round < 64; round++) {
    if (shown)
      *shown = {o, l};
    size_t i = common_prefix(o, 0, l, 0);
    if (i == o.size() && i == l.size())
      return true;
    if (drop_local_return_type(o, l, i))
      note(kLocalReturnType, true);
    else if (drop_subexpr_parens(o, l, i))
      note(kSubexprParens, true);
    else if (drop_member_address_parms(o, l, i))
      note(kMemberAddressParms, true);
    else if (drop_member_pointer_blank(o, l, i))
      note(kMemberPointerBlank, true);
    else if (take_generic_lambda_parms(o, l, i))
      note(kGenericLambdaParms, true);
    else if (drop_operator_blanks(o, l, i))
      note(kOperatorBlanks, true);
    else if (take_pack_size(o, l, i))
      note(kPackSize, true);
    else if (take_callee_literal(o, l, i))
      note(kCalleeLiteral, true);
    else if (take_template_argument(o, l, i))
      note(kLlvmTemplateParameterScope, true);
    else
      return false;
  }
  return false;
}

}  // namespace cxxfilt_compare
