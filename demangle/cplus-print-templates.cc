// C++ demangler printer, template context: templates and their argument
// lookup, template parameters, lambdas with their parameter names, and
// pack expansions.
#include <cstring>

#include "demangle/cplus-print.h"

namespace {

// The name of a lambda's template parameter declaration.
bool template_parm_name(cpp_print_state *dpi, const cpp_component *decl, int index) {
  // A pack declaration wraps the real one, and the name depends on the wrapped kind.
  if (decl && decl->kind == CPP_TEMPLATE_PACK_PARM)
    decl = cpp_left(const_cast<cpp_component *>(decl));
  const char *prefix;
  // A null declaration is mapped to a kind with no prefix, so it ends in the failure branch.
  switch (decl ? decl->kind : CPP_NAME) {
  case CPP_TEMPLATE_TYPE_PARM: prefix = "$T"; break;
  case CPP_TEMPLATE_NON_TYPE_PARM: prefix = "$N"; break;
  case CPP_TEMPLATE_TEMPLATE_PARM: prefix = "$TT"; break;
  default:
    dpi->failure = true;
    return false;
  }
  // The number is the position in the whole list, not per kind: a type parameter followed by a
  // non-type one gives $T0 and $N1.
  dpi->append(prefix);
  dpi->append_num(index);
  return true;
}

// Walks the declarations of the innermost scope's template head, linked through their right
// children. Running off the end, or finding no head on top of the scope stack, is a failure.
void print_lambda_parm_name(cpp_print_state *dpi, long index) {
  const cpp_component *head = dpi->templates ? dpi->templates->tmpl : nullptr;
  const cpp_component *decl = nullptr;
  if (head && head->kind == CPP_TEMPLATE_HEAD) {
    decl = head->u.binary.left;
    for (long k = 0; decl && k < index; k++)
      decl = decl->u.binary.right;
  }
  if (!decl) {
    dpi->failure = true;
    return;
  }
  template_parm_name(dpi, decl, int(index));
}

}  // namespace

void cpp_print_template_comp(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  const cpp_component *hold_current = dpi->current_template;
  // Pending pointers and qualifiers belong to the finished template type. Left in place, they
  // could be printed inside the argument list, turning A<int>* into A<int*>.
  dpi->modifiers = nullptr;
  dpi->current_template = dc;
  cpp_component *name = cpp_left(dc);
  // A Java array is written as its element type with brackets, so JArray<int> becomes int[].
  if (cpp_is_java(options) && name->kind == CPP_NAME && name->u.name.len == 6 &&
      std::strncmp(name->u.name.s, "JArray", 6) == 0) {
    cpp_print_comp(dpi, options, cpp_right(dc));
    dpi->append("[]");
  } else {
    cpp_print_comp(dpi, options, name);
    // These spaces keep brackets from merging into << after a name such as operator<, or into >>
    // in nested lists: A<B<int> >.
    if (dpi->last_char == '<')
      dpi->append(' ');
    dpi->append('<');
    cpp_print_comp(dpi, options, cpp_right(dc));
    if (dpi->last_char == '>')
      dpi->append(' ');
    dpi->append('>');
  }
  dpi->modifiers = hold_modifiers;
  dpi->current_template = hold_current;
}

void cpp_print_template_param(cpp_print_state *dpi, int options, cpp_component *dc) {
  long index = dc->u.number.number;
  // The counter is zero outside lambdas and one more than the number of declared parameters inside
  // a signature. With two declared it is 3, so indexes 0 and 1 have names, while index 2 is an
  // implicit parameter and prints auto:3.
  if (dpi->lambda_counter > index + 1) {
    print_lambda_parm_name(dpi, index);
    return;
  }
  if (dpi->lambda_counter) {
    dpi->append("auto:");
    dpi->append_num(index + 1);
    return;
  }
  cpp_component *a = cpp_lookup_template_argument(dpi, dc);
  // Inside an expansion the index selects one element. At -1 the list is kept whole, as folds
  // require.
  if (a && a->kind == CPP_TEMPLATE_ARGLIST && dpi->pack_index >= 0)
    a = cpp_index_template_argument(a, dpi->pack_index);
  if (!a) {
    dpi->failure = true;
    return;
  }
  cpp_print_template *hold = dpi->templates;
  // The argument was written in the enclosing scope, so its own parameters must resolve there.
  // Leaving this scope on top could make a parameter look itself up without end.
  dpi->templates = hold->next;
  cpp_print_comp(dpi, options, a);
  dpi->templates = hold;
}

void cpp_print_lambda(cpp_print_state *dpi, int options, cpp_component *dc) {
  dpi->append("{lambda");
  // Modifiers waiting for the lambda type go after it, never into its
  // parameters.
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  int hold_counter = dpi->lambda_counter;
  cpp_print_template *hold_templates = dpi->templates;
  // This entry shields the lambda from the enclosing arguments: with no template set, an argument
  // lookup returns null. It lives in this frame, so it must be unlinked before returning.
  cpp_print_template entry{dpi->templates, nullptr};
  dpi->templates = &entry;
  dpi->lambda_counter = 0;
  cpp_component *parms = dc->u.unary_num.sub;
  if (parms && parms->kind == CPP_TEMPLATE_HEAD) {
    entry.tmpl = parms;
    dpi->append('<');
    int count = 0;
    for (cpp_component *decl = parms->u.binary.left; decl; decl = decl->u.binary.right) {
      // Raised before the declaration is printed so that its type can refer to earlier parameters:
      // at the second declaration the counter is 2, which lets index 0 through but not index 1.
      dpi->lambda_counter++;
      if (count)
        dpi->append(", ");
      cpp_print_comp(dpi, options, decl);
      dpi->append(' ');
      template_parm_name(dpi, decl, count);
      count++;
    }
    dpi->append('>');
    dpi->lambda_counter = count + 1;
    parms = parms->u.binary.right;
  } else {
    dpi->lambda_counter = 1;
  }
  dpi->append('(');
  // While this is nonzero, pack expansions keep their dots and references skip argument lookup, as
  // a generic parameter has no argument to substitute. A count rather than a flag lets lambdas
  // nest.
  dpi->is_lambda_arg++;
  if (parms)
    cpp_print_comp(dpi, options, parms);
  dpi->is_lambda_arg--;
  dpi->append(")#");
  // The stored number starts at zero, so the first lambda prints as #1.
  dpi->append_num(long(dc->u.unary_num.num) + 1);
  dpi->append('}');
  dpi->lambda_counter = hold_counter;
  dpi->templates = hold_templates;
  dpi->modifiers = hold_modifiers;
}

void cpp_print_pack_expansion(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_component *pattern = cpp_left(dc);
  // Without a pack to expand, the pattern is shown once, followed by dots, as in (auto:1)...
  cpp_component *a = dpi->is_lambda_arg ? nullptr : cpp_find_pack(dpi, pattern);
  if (!a) {
    cpp_print_subexpr(dpi, options, pattern);
    dpi->append("...");
    return;
  }
  int len = cpp_pack_length(a);
  int hold = dpi->pack_index;
  // Each pass reprints the same pattern with another element selected: T* over int and char gives
  // int*, char*. An empty pack prints nothing.
  for (int k = 0; k < len; k++) {
    dpi->pack_index = k;
    cpp_print_comp(dpi, options, pattern);
    if (k < len - 1)
      dpi->append(", ");
  }
  // Restoring the outer index lets an expansion nested in another one continue with the right
  // element.
  dpi->pack_index = hold;
}

cpp_component *cpp_index_template_argument(cpp_component *args, int i) {
  cpp_component *a = args;
  for (; a && a->kind == CPP_TEMPLATE_ARGLIST; a = cpp_right(a)) {
    if (i <= 0)
      break;
    i--;
  }
  // Null covers a negative index, a null list and an index past the end: index 3 in a list of
  // three runs off the chain.
  if (!a || a->kind != CPP_TEMPLATE_ARGLIST || i < 0)
    return nullptr;
  return cpp_left(a);
}

cpp_component *cpp_lookup_template_argument(cpp_print_state *dpi, const cpp_component *dc) {
  // Only the innermost scope is consulted, and it must be a real template. A lambda's template
  // head holds declarations, not arguments, and is rejected here.
  if (!dpi->templates || !dpi->templates->tmpl ||
      dpi->templates->tmpl->kind != CPP_TEMPLATE)
    return nullptr;
  cpp_component *args = dpi->templates->tmpl->u.binary.right;
  return cpp_index_template_argument(args, int(dc->u.number.number));
}

cpp_component *cpp_find_pack(cpp_print_state *dpi, cpp_component *dc) {
  if (!dc)
    return nullptr;
  switch (dc->kind) {
  case CPP_TEMPLATE_PARAM: {
    cpp_component *a = cpp_lookup_template_argument(dpi, dc);
    // An argument that is itself a list is a pack; an ordinary argument does not drive an
    // expansion.
    return a && a->kind == CPP_TEMPLATE_ARGLIST ? a : nullptr;
  }
  case CPP_PACK_EXPANSION:
    // A nested expansion consumes its own packs, so they must not set the length of the outer one.
    return nullptr;
  // The search ends at these kinds. Names, for example, store text and a length in the union,
  // which the default case would misread as child pointers.
  case CPP_LAMBDA: case CPP_NAME: case CPP_TAGGED_NAME: case CPP_OPERATOR:
  case CPP_BUILTIN_TYPE: case CPP_SUB_STD: case CPP_CHARACTER: case CPP_FUNCTION_PARAM:
  case CPP_UNNAMED_TYPE: case CPP_UNNAMED_ENUM: case CPP_FIXED_TYPE: case CPP_DEFAULT_ARG:
  case CPP_NUMBER: case CPP_TRANSACTION_CLONE: case CPP_NONTRANSACTION_CLONE:
    return nullptr;
  case CPP_EXTENDED_OPERATOR:
    return cpp_find_pack(dpi, dc->u.extended_operator.name);
  case CPP_CTOR:
    return cpp_find_pack(dpi, dc->u.ctor.name);
  case CPP_DTOR:
    return cpp_find_pack(dpi, dc->u.dtor.name);
  default: {
    // The left subtree is searched first, and the first pack found decides the number of
    // repetitions.
    cpp_component *a = cpp_find_pack(dpi, cpp_left(dc));
    return a ? a : cpp_find_pack(dpi, cpp_right(dc));
  }
  }
}

int cpp_pack_length(const cpp_component *dc) {
  int count = 0;
  // An empty pack is a single node with a null left child, so it must count as 0, not 1.
  for (; dc && dc->kind == CPP_TEMPLATE_ARGLIST && dc->u.binary.left; dc = dc->u.binary.right)
    count++;
  return count;
}
