// Version scripts for qel-ld: `NAME { global: PATTERN; ... local: ...; }
// DEPENDENCY ... ;` nodes, one anonymous `{ ... };` node, comments in /* */
// or after #, quoted literal names.  Patterns holding *, ? or [ are shell
// globs, the others exact names.  extern "LANGUAGE" blocks are refused:
// qel-ld matches no demangled names.
#include "tests/link/ld-version-script.h"

#include <cctype>
#include <cstring>
#include <string_view>
#include <vector>

#include "objfile/elf-link/elf-version-assign.h"
#include "tests/link/ld-input-script.h"
#include "tests/link/link-report.h"

namespace {

// Reads version scripts into one linked list of nodes. tokenise flattens the text into tokens
// closed by an END mark, and parse walks them with a single index, building each node through
// add_node and add_pattern. Nodes, patterns, dependencies and strings sit in deques, whose
// elements stay put as more are appended, so the raw pointers between them hold for the reader's
// lifetime. A second parse extends the same list; one that fails leaves the nodes it had already
// added.
struct token {
  enum kind_type { WORD, QUOTED, PUNCT, END } kind;
  std::string text;
  unsigned line;
};

// Splits the text into words, quoted strings and the marks { } ; : .
bool tokenise(const std::string &s, const std::string &file,
              std::vector<token> &out) {
  unsigned line = 1;
  for (size_t i = 0; i < s.size();) {
    const char c = s[i];
    if (c == '\n') {
      line++;
      i++;
    } else if (isspace((unsigned char)c)) {
      i++;
    } else if (c == '#') {
      while (i < s.size() && s[i] != '\n') i++;
    } else if (c == '/' && i + 1 < s.size() && s[i + 1] == '*') {
      if (!ld_skip_block_comment(s, file, i, line)) return false;
    } else if (c == '{' || c == '}' || c == ';' || c == ':') {
      out.push_back({token::PUNCT, std::string(1, c), line});
      i++;
    } else if (c == '"') {
      const size_t end = s.find('"', i + 1);
      // A quoted name must close on its own line. With no newline left, find gives npos, which is
      // not below end, so only a newline before the closing quote is refused.
      if (end == std::string::npos || s.find('\n', i) < end) {
        link_report("%s:%u: unterminated quoted string", file.c_str(), line);
        return false;
      }
      out.push_back({token::QUOTED, s.substr(i + 1, end - i - 1), line});
      i = end + 1;
    } else {
      // A word runs to a blank, a mark or a comment (a NUL byte is part
      // of it: the marks are looked up as characters, not as C text).
      size_t end = i + 1;
      // The scan starts one past i, so a lone '/' still makes a word and the outer loop advances.
      // As ':' ends a word, `global:` gives a WORD and a PUNCT.
      while (end < s.size() && !isspace((unsigned char)s[end]) &&
             std::string_view("{};:\"#").find(s[end]) == std::string_view::npos &&
             !(s[end] == '/' && end + 1 < s.size() && s[end + 1] == '*'))
        end++;
      out.push_back({token::WORD, s.substr(i, end - i), line});
      i = end;
    }
  }
  // END closes the vector, so parse may read t[i] without a bounds check, and t[i + 1] whenever
  // t[i] is a WORD.
  out.push_back({token::END, "", line});
  return true;
}

bool is_glob(const std::string &text) {
  return text.find_first_of("*?[") != std::string::npos;
}

}  // namespace

const char *ld_version_script::keep(const std::string &text) {
  strings_.push_back(text);
  return strings_.back().c_str();
}

qel_version_node *ld_version_script::add_node(const std::string &name,
                                              const std::string &file) {
  nodes_.emplace_back();
  qel_version_node *n = &nodes_.back();
  n->name = keep(name);
  n->script = keep(file);
  // An anonymous node gets 0, which parse tests for later; named ones count 1, 2, 3 on through all
  // scripts read.
  n->vernum = name.empty() ? 0 : ++named_;
  n->match = qel_version_match_default;
  n->name_index = 0xffffffff;
  qel_version_node **tail = &head_;
  while (*tail) tail = &(*tail)->next;
  *tail = n;
  return n;
}

qel_version_pattern *ld_version_script::add_pattern(const std::string &text,
                                                    bool literal) {
  patterns_.emplace_back();
  qel_version_pattern *p = &patterns_.back();
  p->text = keep(text);
  p->flags = literal ? 1 : 0;
  return p;
}

bool ld_version_script::parse(const std::string &text, const std::string &file) {
  std::vector<token> t;
  if (!tokenise(text, file, t)) return false;
  size_t i = 0;
  // Reports at the current token, so i must not move past the offending one first. The result is
  // false, which lets callers return it directly.
  auto fail = [&](const char *what) {
    const token &at = t[i];
    link_report("%s:%u: %s%s%s", file.c_str(), at.line, what,
                at.kind == token::END ? "" : " near ",
                at.kind == token::END ? "" : at.text.c_str());
    return false;
  };
  // The kind is compared too, so a quoted "}" is a name and closes nothing.
  auto punct = [&](const char *mark) {
    return t[i].kind == token::PUNCT && t[i].text == mark;
  };
  while (t[i].kind != token::END) {
    std::string name;
    if (t[i].kind == token::WORD) name = t[i++].text;
    if (!punct("{")) return fail("expected '{'");
    i++;
    // head_ outlives one call, so an anonymous node also clashes with nodes of an earlier script.
    // The next test covers the reverse order.
    if (name.empty() && head_)
      return fail("an anonymous version node must be the only node");
    if (!name.empty() && head_ && head_->vernum == 0)
      return fail("an anonymous version node must be the only node");
    for (qel_version_node *n = head_; n; n = n->next)
      if (!name.empty() && name == n->name) return fail("duplicate version node");
    qel_version_node *node = add_node(name, file);
    // Each list has its own tail pointer, so global and local sections may alternate in a node and
    // both keep script order.
    qel_version_pattern **globals = &node->globals, **locals = &node->locals;
    // Patterns before any label count as global.
    bool local = false;
    while (!punct("}")) {
      if (t[i].kind == token::END) return fail("missing '}'");
      // Only a following ':' makes a label: in `{ global; }` the word is a symbol pattern.
      if (t[i].kind == token::WORD && (t[i].text == "global" || t[i].text == "local") &&
          t[i + 1].kind == token::PUNCT && t[i + 1].text == ":") {
        local = t[i].text == "local";
        i += 2;
        continue;
      }
      if (t[i].kind == token::WORD && t[i].text == "extern")
        return fail("extern blocks (demangled names) are not supported");
      if (t[i].kind != token::WORD && t[i].kind != token::QUOTED)
        return fail("expected a symbol pattern");
      // Quoting turns globbing off: foo* is a glob, "foo*" the exact name.
      const bool literal = t[i].kind == token::QUOTED || !is_glob(t[i].text);
      qel_version_pattern *p = add_pattern(t[i].text, literal);
      i++;
      // A reference to the chosen tail variable, so advancing it below moves globals or locals
      // itself and not a copy.
      qel_version_pattern **&tail = local ? locals : globals;
      *tail = p;
      tail = &p->next;
      if (punct("}")) break;  // the last ';' may be left out
      if (!punct(";")) return fail("expected ';'");
      i++;
    }
    i++;
    qel_version_dependency **deps = &node->deps;
    while (t[i].kind == token::WORD) {
      qel_version_node *needed = nullptr;
      // Dependencies are looked up among nodes already read, so `V2 { } V1;` needs V1 earlier; the
      // node itself does not count.
      for (qel_version_node *n = head_; n; n = n->next)
        if (n != node && t[i].text == n->name) needed = n;
      if (!needed) return fail("unknown version node in dependency");
      deps_.emplace_back();
      deps_.back().node = needed;
      *deps = &deps_.back();
      deps = &deps_.back().next;
      i++;
    }
    if (!punct(";")) return fail("expected ';'");
    i++;
  }
  return true;
}
