// Demangling styles and the front end: the active style, the style table,
// and the fixed order in which the language demanglers are tried.
#include "demangle/demangle.h"

#include <cstdlib>
#include <cstring>

#include "support/alloc.h"

// Chooses and runs the language demanglers, and collects text that arrives in pieces.
// demangle_symbol takes its style bits from the options or, if they hold none, from
// active_demangler_style, which demangler_set_style changes after checking the code against this
// table; it then tries the demanglers one after another. Apart from that, demangle_growable_append
// gathers pieces into one heap buffer.
const demangler_style_entry demangler_style_table[] = {
    {"none", DEMANGLE_STYLE_NONE, "Demangling disabled"},
    {"auto", DEMANGLE_STYLE_AUTO, "Automatic selection based on executable"},
    {"wex-v3", DEMANGLE_STYLE_WEX_V3, "WEX (kem++) V3 (Itanium C++ ABI) style demangling"},
    {"java", DEMANGLE_STYLE_JAVA, "Java style demangling"},
    {"pirl", DEMANGLE_STYLE_PIRL, "PIRL style demangling"},
    {"dlang", DEMANGLE_STYLE_DLANG, "DLANG style demangling"},
    {"rust", DEMANGLE_STYLE_RUST, "Rust style demangling"},
    {nullptr, 0, nullptr},
};

demangler_style active_demangler_style = DEMANGLE_STYLE_AUTO;

demangler_style demangler_set_style(demangler_style style) {
  for (const demangler_style_entry *e = demangler_style_table; e->name; e++)
    if (e->code == style) {
      active_demangler_style = style;
      return style;
    }
  // An unknown code changes nothing and returns 0, which no named style uses; "none" is -1.
  return 0;
}

demangler_style demangler_style_by_name(const char *name) {
  if (!name)
    return 0;
  for (const demangler_style_entry *e = demangler_style_table; e->name; e++)
    if (std::strcmp(e->name, name) == 0)
      return e->code;
  return 0;
}

char *demangle_symbol(const char *name, int options) {
  if (!name)
    return nullptr;
  if (active_demangler_style == DEMANGLE_STYLE_NONE)
    return strdup_or_exit(name);
  uint32_t opts = uint32_t(options);
  // Style bits in the options win; otherwise the active style fills in: options 0x1 with auto
  // become 0x101.
  if (!(opts & DEMANGLE_STYLE_MASK))
    opts |= uint32_t(active_demangler_style) & DEMANGLE_STYLE_MASK;
  const int o = int(opts);

  if (opts & (DEMANGLE_OPT_RUST | DEMANGLE_OPT_AUTO)) {
    char *text = demangle_rust_symbol(name, o);
    // The Rust bit ends the search even with NULL; under auto alone a NULL moves on to the next
    // language.
    if (text || (opts & DEMANGLE_OPT_RUST))
      return text;
  }
  if (opts & (DEMANGLE_OPT_CPP | DEMANGLE_OPT_AUTO)) {
    char *text = demangle_cpp_symbol(name, o);
    if (text || (opts & DEMANGLE_OPT_CPP))
      return text;
  }
  if (opts & DEMANGLE_OPT_JAVA) {
    if (char *text = demangle_java_symbol(name))
      return text;
  }
  if (opts & DEMANGLE_OPT_ADA)
    return demangle_ada_symbol(name);
  if (opts & (DEMANGLE_OPT_DLANG | DEMANGLE_OPT_AUTO)) {
    if (char *text = demangle_d_symbol(name, o))
      return text;
  }
  return nullptr;
}

void demangle_growable_append(const char *text, size_t length, void *argument) {
  auto *s = static_cast<demangle_growable_string *>(argument);
  if (s->failed)
    return;
  size_t need = s->length + length + 1;
  if (need < s->length) {  // size overflow
    std::free(s->buffer);
    *s = demangle_growable_string{};
    s->failed = true;
    return;
  }
  if (need > s->allocated) {
    // Doubles from 2, so a need of 6 goes 2, 4, 8; a size that cannot double becomes 0 and counts
    // as a failed allocation.
    size_t size = s->allocated ? s->allocated : 2;
    while (size < need) {
      if (size > SIZE_MAX / 2) {
        size = 0;
        break;
      }
      size *= 2;
    }
    char *grown = size ? static_cast<char *>(std::realloc(s->buffer, size)) : nullptr;
    if (!grown) {
      // A failed realloc leaves the old block allocated, so it is freed here; the failed flag then
      // makes later pieces be dropped.
      std::free(s->buffer);
      *s = demangle_growable_string{};
      s->failed = true;
      return;
    }
    s->buffer = grown;
    s->allocated = size;
  }
  std::memcpy(s->buffer + s->length, text, length);
  s->length += length;
  s->buffer[s->length] = '\0';
}
