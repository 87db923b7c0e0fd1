// C++ demangler printer state and the routines the printer files share:
// the frame (cplus-print.cc), declarators (cplus-print-types.cc), template
// context (cplus-print-templates.cc) and expressions (cplus-print-expr.cc).
#ifndef DEMANGLE_CPLUS_PRINT_H
#define DEMANGLE_CPLUS_PRINT_H

#include "demangle/cplus-internal.h"

struct cpp_print_template {
  cpp_print_template *next;
  const cpp_component *tmpl;
};

struct cpp_print_mod {
  cpp_print_mod *next;
  cpp_component *mod;
  bool printed;
  cpp_print_template *templates;
};

struct cpp_component_stack {
  const cpp_component *dc;
  const cpp_component_stack *parent;
};

struct cpp_saved_scope {
  const cpp_component *container;
  cpp_print_template *templates;
};

struct cpp_print_state {
  char buf[256];
  size_t len = 0;
  char last_char = '\0';
  demangle_output_fn callback;
  void *argument;
  unsigned long flush_count = 0;
  bool failure = false;
  int recursion = 0;
  long work = 0;  // guarded prints so far: bounds the cost of one name
  cpp_print_template *templates = nullptr;
  cpp_print_mod *modifiers = nullptr;
  const cpp_component_stack *component_stack = nullptr;
  cpp_saved_scope *saved_scopes = nullptr;
  int next_saved_scope = 0, num_saved_scopes = 0;
  cpp_print_template *copy_templates = nullptr;
  int next_copy_template = 0, num_copy_templates = 0;
  int lambda_counter = 0;
  int is_lambda_arg = 0;
  int pack_index = 0;
  const cpp_component *current_template = nullptr;

  void flush() {
    buf[len] = '\0';
    callback(buf, len, argument);
    len = 0;
    flush_count++;
  }
  void append(char c) {
    if (len == sizeof buf - 1)
      flush();
    buf[len++] = c;
    last_char = c;
  }
  void append(const char *s, size_t n) {
    for (size_t k = 0; k < n; k++)
      append(s[k]);
  }
  void append(const char *s) {
    while (*s)
      append(*s++);
  }
  void append_num(long n);
};

inline bool cpp_is_java(int options) { return options & DEMANGLE_OPT_JAVA; }

// Guarded print of one component.
void cpp_print_comp(cpp_print_state *dpi, int options, cpp_component *dc);

// A local name: its function, "::", the entity (its implicit-object
// qualifiers skipped when asked).
void cpp_print_local_name(cpp_print_state *dpi, int options, cpp_component *dc,
                          bool skip_fnquals);

// Declarators.
void cpp_print_modifier(cpp_print_state *dpi, int options, cpp_component *dc,
                        cpp_component *inner);
void cpp_print_mod_text(cpp_print_state *dpi, int options, cpp_component *mod);
void cpp_print_reference(cpp_print_state *dpi, int options, cpp_component *dc);
// Prints a qualifier's child only when the same qualifier is already
// pending in the leading run of cv entries.
bool cpp_duplicate_cv(cpp_print_state *dpi, const cpp_component *dc);
void cpp_print_typed_name(cpp_print_state *dpi, int options, cpp_component *dc);
void cpp_print_array(cpp_print_state *dpi, int options, cpp_component *dc);
void cpp_print_function(cpp_print_state *dpi, int options, cpp_component *dc);

// Template context.
void cpp_print_template_comp(cpp_print_state *dpi, int options, cpp_component *dc);
void cpp_print_template_param(cpp_print_state *dpi, int options, cpp_component *dc);
void cpp_print_lambda(cpp_print_state *dpi, int options, cpp_component *dc);
void cpp_print_pack_expansion(cpp_print_state *dpi, int options, cpp_component *dc);

// Expressions.
void cpp_print_subexpr(cpp_print_state *dpi, int options, cpp_component *dc);
void cpp_print_expr_op(cpp_print_state *dpi, int options, cpp_component *dc);
void cpp_print_expression(cpp_print_state *dpi, int options, cpp_component *dc);
cpp_component *cpp_find_pack(cpp_print_state *dpi, cpp_component *dc);
int cpp_pack_length(const cpp_component *dc);
cpp_component *cpp_lookup_template_argument(cpp_print_state *dpi, const cpp_component *dc);
cpp_component *cpp_index_template_argument(cpp_component *args, int i);

#endif
