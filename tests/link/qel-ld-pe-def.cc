// Module-definition files (/def:FILE) of the test-only PE link driver: the
// statements that say what the link's own options say, read as the
// reference linker reads them.
//
//   NAME|LIBRARY [name] [BASE=address]   the name is the output's (/out:)
//   EXPORTS  then entries  name[=internal] [@ordinal [NONAME]] [DATA] [PRIVATE]
//   STACKSIZE reserve[,commit]           as /stack:
//   HEAPSIZE reserve[,commit]            as /heap:
//
// ';' starts a comment; numbers are decimal.  Any other statement, and a
// forwarded export (name == other), is refused with the file and line.
#include <cctype>
#include <cerrno>
#include <cstring>
#include <cstdlib>

#include "tests/link/ld-input-file.h"
#include "tests/link/qel-ld-pe.h"

namespace {

// Reads a definition file in two steps: the text is cut into tokens that remember their line, then
// one reader walks them with a single index. Each statement is entered with its keyword already
// consumed and leaves the index at the first token that is not its own. Errors take their line
// from the token at the index, so it must stand on the offending token when a failure is reported.
// Settings and exports are stored as they are read, so those before an error remain.
struct token {
  std::string text;
  int line;
};

// Words, quoted strings, and '=', '==', ',' and '@' on their own.
std::vector<token> tokens_of(const std::string &text) {
  std::vector<token> out;
  int line = 1;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\n') {
      line++;
      i++;
    } else if (c == ';') {
      while (i < text.size() && text[i] != '\n') i++;
    } else if (isspace(static_cast<unsigned char>(c)) || c == 0) {
      i++;
    } else if (c == '=' && i + 1 < text.size() && text[i + 1] == '=') {
      out.push_back({"==", line});
      i += 2;
    } else if (c == '=' || c == ',' || c == '@') {
      out.push_back({std::string(1, c), line});
      i++;
    } else if (c == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) end = text.size();
      // An unclosed quote runs to the end: an empty word is refused below.
      out.push_back({text.substr(i + 1, end - i - 1), line});
      // Steps over the closing quote. For an unclosed one this is one past the end of the text,
      // which ends the loop too.
      i = end + 1;
    } else {
      size_t end = i;
      // The first character is none of these separators, so a word has at least one character and
      // the scan always advances. "f=g@1" gives f, =, g, @ and 1.
      while (end < text.size() && !isspace(static_cast<unsigned char>(text[end])) &&
             text[end] != 0 && text[end] != ';' && text[end] != '=' && text[end] != ',' &&
             text[end] != '@' && text[end] != '"')
        end++;
      out.push_back({text.substr(i, end - i), line});
      i = end;
    }
  }
  return out;
}

// Statements that are refused are listed as well: they end an EXPORTS list instead of being read
// as export names, and run() can name them in its message. The comparison is case-sensitive.
bool is_keyword(const std::string &word) {
  for (const char *k : {"NAME", "LIBRARY", "EXPORTS", "HEAPSIZE", "STACKSIZE", "VERSION",
                        "SECTIONS", "DESCRIPTION", "STUB"})
    if (word == k) return true;
  return false;
}

bool decimal(const std::string &word, uint64_t *value) {
  // Nineteen digits reach at most 9999999999999999999, which is below 2^64, so the conversion
  // cannot overflow. On failure the value is left as it was.
  if (word.empty() || word.size() > 19) return false;
  for (char c : word)
    if (!isdigit(static_cast<unsigned char>(c))) return false;
  *value = strtoull(word.c_str(), nullptr, 10);
  return true;
}

struct reader {
  const std::string &path;
  std::vector<token> tokens;
  size_t at = 0;
  std::string *error;

  // Returns false so that callers can report and leave in one statement. With the tokens used up,
  // the last token's line is given, or 1 for a file without tokens.
  bool fail(const std::string &message) {
    const int line = at < tokens.size() ? tokens[at].line : tokens.empty() ? 1 : tokens.back().line;
    *error = path + ":" + std::to_string(line) + ": " + message;
    return false;
  }
  bool more() const { return at < tokens.size(); }
  // Only valid while more() is true.
  const std::string &peek() const { return tokens[at].text; }

  // reserve[,commit]
  bool sizes(const char *statement, uint64_t *reserve, uint64_t *commit) {
    if (!more() || !decimal(peek(), reserve))
      return fail(std::string(statement) + ": a decimal size is wanted");
    at++;
    // Without a comma the commit size keeps its earlier value: "4096" sets the reserve alone,
    // "4096,1024" sets both.
    if (more() && peek() == ",") {
      at++;
      if (!more() || !decimal(peek(), commit))
        return fail(std::string(statement) + ": a decimal commit size is wanted");
      at++;
    }
    return true;
  }

  // NAME|LIBRARY [name] [BASE=address]
  bool name_statement(pe_link_config *config) {
    // The name is stepped over and not stored. A keyword here means that it was left out; '=' and
    // ',' stay for run() to refuse.
    if (more() && !is_keyword(peek()) && peek() != "BASE" && peek() != "=" && peek() != ",") at++;
    if (more() && peek() == "BASE") {
      at++;
      uint64_t base;
      if (!more() || peek() != "=") return fail("BASE: '=' is wanted");
      at++;
      if (!more() || !decimal(peek(), &base)) return fail("BASE: a decimal address is wanted");
      at++;
      // An address that is already set wins, whether it came with the config or from an earlier
      // BASE.
      if (!config->base_given) {
        config->base = base;
        config->base_given = true;
      }
    }
    return true;
  }

  bool export_entry(std::vector<pe_export> *exports) {
    pe_export e;
    e.name = peek();
    if (e.name.empty() || e.name == "=" || e.name == "," || e.name == "@" || e.name == "==")
      return fail("an export name is wanted");
    at++;
    // Without "=internal" the symbol is exported under its own name.
    e.internal = e.name;
    if (more() && peek() == "==") return fail("forwarded export " + e.name + " is not supported");
    if (more() && peek() == "=") {
      at++;
      if (!more() || peek().empty() || is_keyword(peek()) || peek() == "@" || peek() == "=" ||
          peek() == ",")
        return fail("export " + e.name + ": an internal name is wanted after '='");
      e.internal = peek();
      at++;
    }
    if (more() && peek() == "@") {
      at++;
      uint64_t ordinal;
      // Zero and values above 0xffff are refused before the number is narrowed to 32 bits.
      if (!more() || !decimal(peek(), &ordinal) || ordinal == 0 || ordinal > 0xffff)
        return fail("export " + e.name + ": an ordinal from 1 to 65535 is wanted after '@'");
      e.ordinal = uint32_t(ordinal);
      at++;
      // Looked for only after an ordinal, since an export without a name can be reached by its
      // number alone.
      if (more() && peek() == "NONAME") {
        e.noname = true;
        at++;
      }
    }
    // DATA and PRIVATE may come in either order and more than once.
    for (;;) {
      if (more() && peek() == "DATA") e.data = true;
      else if (more() && peek() == "PRIVATE") {}  // only the import library's
      else break;
      at++;
    }
    if (more() && peek() == "CONSTANT") return fail("export " + e.name + ": CONSTANT is not supported");
    exports->push_back(e);
    return true;
  }

  bool run(pe_link_config *config, std::vector<pe_export> *exports) {
    while (more()) {
      const std::string word = peek();
      at++;
      if (word == "NAME" || word == "LIBRARY") {
        if (!name_statement(config)) return false;
      } else if (word == "EXPORTS") {
        // Line ends carry no meaning here: entries go on until a keyword or the end of the file,
        // and an empty list is accepted.
        while (more() && !is_keyword(peek()))
          if (!export_entry(exports)) return false;
      } else if (word == "STACKSIZE") {
        if (!sizes("STACKSIZE", &config->stack_reserve, &config->stack_commit)) return false;
      } else if (word == "HEAPSIZE") {
        if (!sizes("HEAPSIZE", &config->heap_reserve, &config->heap_commit)) return false;
      } else {
        // Steps back onto the refused word, so that the message gives its line and not that of the
        // token after it.
        at--;
        return fail(is_keyword(word) ? "statement " + word + " is not supported"
                                     : "unexpected '" + word + "'");
      }
    }
    return true;
  }
};

}  // namespace

bool pe_read_module_definition(const std::string &path, pe_link_config *config,
                               std::vector<pe_export> *exports, std::string *error) {
  std::string text;
  if (!ld_read_input(path, text)) {
    *error = path + ": cannot open: " + strerror(errno);
    return false;
  }
  // The reader keeps a reference to the path and the caller's error pointer, so it must not
  // outlive this call.
  reader r{path, tokens_of(text), 0, error};
  return r.run(config, exports);
}
