// Test-only filter: reads one name a line on standard input and writes its
// demangling, or the name unchanged, on standard output.
//   qel-demangle [--style=NAME] [-p|--no-params] [--verbose] [--types]
//                [--ret-postfix] [--ret-drop] [--no-limits] [--options=N]
// Without -p function parameters are printed (option 1).  --style picks the
// active style ("auto" by default).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "demangle/demangle.h"

int main(int argc, char **argv) {
  int options = DEMANGLE_OPT_PARAMS;
  for (int i = 1; i < argc; i++) {
    const char *a = argv[i];
    if (std::strncmp(a, "--style=", 8) == 0) {
      demangler_style style = demangler_style_by_name(a + 8);
      if (!style) {
        std::fprintf(stderr, "qel-demangle: unknown style '%s'\n", a + 8);
        return 2;
      }
      demangler_set_style(style);
    } else if (!std::strcmp(a, "-p") || !std::strcmp(a, "--no-params")) {
      options &= ~DEMANGLE_OPT_PARAMS;
    } else if (!std::strcmp(a, "--verbose")) {
      options |= DEMANGLE_OPT_VERBOSE;
    } else if (!std::strcmp(a, "--types")) {
      options |= DEMANGLE_OPT_TYPES;
    } else if (!std::strcmp(a, "--ret-postfix")) {
      options |= DEMANGLE_OPT_RET_POSTFIX;
    } else if (!std::strcmp(a, "--ret-drop")) {
      options |= DEMANGLE_OPT_RET_DROP;
    } else if (!std::strcmp(a, "--no-limits")) {
      options |= DEMANGLE_OPT_NO_LIMITS;
    } else if (std::strncmp(a, "--options=", 10) == 0) {
      options = int(std::strtol(a + 10, nullptr, 0));
    } else {
      std::fprintf(stderr,
                   "usage: qel-demangle [--style=NAME] [-p] [--verbose] [--types] "
                   "[--ret-postfix] [--ret-drop] [--no-limits] [--options=N]\n");
      return 2;
    }
  }
  char *line = nullptr;
  size_t cap = 0;
  ssize_t n;
  while ((n = getline(&line, &cap, stdin)) >= 0) {
    if (n > 0 && line[n - 1] == '\n')
      line[--n] = '\0';
    char *text = demangle_symbol(line, options);
    std::fputs(text ? text : line, stdout);
    std::fputc('\n', stdout);
    std::free(text);
  }
  std::free(line);
  return 0;
}
