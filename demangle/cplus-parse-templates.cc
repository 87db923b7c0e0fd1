// C++ demangler parser, templates: template parameters and arguments,
// argument lists with their constraints, and the template parameter
// declarations of lambdas and template template parameters.
#include "demangle/cplus-internal.h"

// Template parameter declarations of a lambda or template template parameter.
cpp_component *cpp_template_parm_decl(cpp_parse_state *di, bool *bad) {
  // Null has two meanings: with *bad untouched, the input is no declaration, so a T_ is still free
  // to be read as a parameter type; with *bad set, a recognized declaration failed.
  if (cpp_peek(di) != 'T')
    return nullptr;
  char c = cpp_peek_next(di);
  cpp_component *op;
  switch (c) {
  case 'y':
    cpp_advance(di, 2);
    op = cpp_make_leaf(di, CPP_TEMPLATE_TYPE_PARM);
    if (op)
      op->u.binary.left = op->u.binary.right = nullptr;
    break;
  case 'n': {
    cpp_advance(di, 2);
    cpp_component *type = cpp_type(di);
    op = cpp_make_comp(di, CPP_TEMPLATE_NON_TYPE_PARM, type, nullptr);
    break;
  }
  case 't': {
    cpp_advance(di, 2);
    cpp_component *parms = nullptr, **slot = &parms;
    for (;;) {
      cpp_component *p = cpp_template_parm_decl(di, bad);
      if (!p)
        break;
      *slot = p;
      slot = &cpp_right(p);
    }
    // The inner loop also stops when a nested declaration fails, so *bad is tested before the E.
    if (*bad || !cpp_check_char(di, 'E'))
      op = nullptr;
    else {
      cpp_component *head = cpp_make_leaf(di, CPP_TEMPLATE_HEAD);
      if (head) {
        head->u.binary.left = parms;
        head->u.binary.right = nullptr;
      }
      op = head ? cpp_make_comp(di, CPP_TEMPLATE_TEMPLATE_PARM, head, nullptr) : nullptr;
    }
    break;
  }
  case 'p': {
    cpp_advance(di, 2);
    cpp_component *inner = cpp_template_parm_decl(di, bad);
    op = inner ? cpp_make_comp(di, CPP_TEMPLATE_PACK_PARM, inner, nullptr) : nullptr;
    break;
  }
  default:
    return nullptr;
  }
  if (!op)
    *bad = true;
  return op;
}

// T_ is parameter 0 and T0_ is parameter 1.
cpp_component *cpp_template_param(cpp_parse_state *di) {
  if (!cpp_check_char(di, 'T'))
    return nullptr;
  int param = cpp_compact_number(di);
  if (param < 0)
    return nullptr;
  cpp_component *p = cpp_make_leaf(di, CPP_TEMPLATE_PARAM);
  if (p)
    p->u.number.number = param;
  return p;
}

cpp_component *cpp_template_arg(cpp_parse_state *di) {
  switch (cpp_peek(di)) {
  case 'X': {
    cpp_advance(di, 1);
    cpp_component *ret = cpp_flagged_expression(di);
    return cpp_check_char(di, 'E') ? ret : nullptr;
  }
  case 'L':
    return cpp_expr_primary(di);
  case 'I':
  case 'J':
    return cpp_template_args(di);
  default:
    return cpp_type(di);
  }
}

cpp_component *cpp_template_args(cpp_parse_state *di) {
  cpp_depth_guard guard(di);
  if (!guard.ok)
    return nullptr;
  // The arguments contain names of their own. Restoring last_name on success lets the constructor
  // in N1AI1BEC1E be named A and not B.
  cpp_component *hold_last = di->last_name;
  if (cpp_peek(di) != 'I' && cpp_peek(di) != 'J')
    return nullptr;
  cpp_advance(di, 1);
  // An empty list is one node without children, because null would mean failure.
  if (cpp_check_char(di, 'E')) {
    di->last_name = hold_last;
    return cpp_make_comp(di, CPP_TEMPLATE_ARGLIST, nullptr, nullptr);
  }
  cpp_component *al = nullptr, **slot = &al;
  for (;;) {
    cpp_component *a = cpp_template_arg(di);
    if (!a)
      return nullptr;
    cpp_component *node = cpp_make_comp(di, CPP_TEMPLATE_ARGLIST, a, nullptr);
    if (!node)
      return nullptr;
    *slot = node;
    slot = &cpp_right(node);
    if (cpp_peek(di) == 'Q') {
      cpp_advance(di, 1);
      cpp_component *constraint = cpp_flagged_expression(di);
      // The constraint wraps the whole list read so far and ends it: after its expression only the
      // closing E may come, and no further argument.
      al = cpp_make_comp(di, CPP_CONSTRAINTS, al, constraint);
      if (!al || !cpp_check_char(di, 'E'))
        return nullptr;
      break;
    }
    if (cpp_check_char(di, 'E'))
      break;
  }
  di->last_name = hold_last;
  return al;
}
