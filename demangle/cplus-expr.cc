// C++ demangler: the expression grammar (template-argument expressions,
// dimensions, decltype, noexcept, constraints, unresolved names) and the
// literals of template arguments.
#include <cstring>

#include "demangle/cplus-internal.h"

namespace {

// Reads expressions at the cursor into component trees. cpp_expression looks at the first one or
// two characters and either handles the form itself or leaves it to operator_expression, which
// reads an operator and then as many operands as its arity asks for, calling cpp_expression again
// for nested ones. The rules share the cursor in the parse state, and none here moves it back, so
// a null result means the attempt is lost. Names starting with "sr" can be read in two ways, and
// the state records which was tried so that demangle_cpp_symbol_cb can parse again.
bool op_is(const cpp_component *op, const char *code) {
  return op->kind == CPP_OPERATOR && std::strcmp(op->u.oper.op->code, code) == 0;
}


// Reuses a number component and changes its kind. Index 0 stands for "this"; ordinary parameters
// start at 1.
cpp_component *make_function_param(cpp_parse_state *di, long index) {
  cpp_component *p = cpp_make_number(di, index);
  if (p)
    p->kind = CPP_FUNCTION_PARAM;
  return p;
}

// Unqualified name with optional template arguments.
cpp_component *name_with_args(cpp_parse_state *di, cpp_component *scope) {
  cpp_component *name = cpp_unqualified_name(di, scope, nullptr);
  if (name && cpp_peek(di) == 'I')
    name = cpp_make_comp(di, CPP_TEMPLATE, name, cpp_template_args(di));
  return name;
}

cpp_component *unresolved_name(cpp_parse_state *di) {
  cpp_advance(di, 2);  // "sr"
  char c = cpp_peek(di);
  cpp_component *scope;
  // A nonzero state picks the prefix reading if the next character could start one. Setting -1
  // tells the caller that a failure may be due to this choice and is worth a second parse with
  // state 0.
  if (di->unresolved_name_state != 0 &&
      (cpp_is_digit(c) || cpp_is_lower(c) || c == 'C' || c == 'L' || c == 'U')) {
    di->unresolved_name_state = -1;
    scope = cpp_prefix(di, false);
    // The closing E is optional here; the result of the check is not used.
    cpp_check_char(di, 'E');
  } else {
    scope = cpp_type(di);
  }
  if (!scope)
    return nullptr;
  return name_with_args(di, scope);
}

// Template arguments up to 'E' without a leading 'I' (the operand of sP).
cpp_component *bare_template_args(cpp_parse_state *di) {
  cpp_component *al = nullptr, **slot = &al;
  // slot points at the link to fill next, so arguments are appended in input order without walking
  // the list.
  while (!cpp_check_char(di, 'E')) {
    cpp_component *a = cpp_template_arg(di);
    cpp_component *node = a ? cpp_make_comp(di, CPP_TEMPLATE_ARGLIST, a, nullptr) : nullptr;
    if (!node)
      return nullptr;
    *slot = node;
    slot = &cpp_right(node);
  }
  // An empty list is still a node, with no argument in it, so that null is left to mean failure.
  return al ? al : cpp_make_comp(di, CPP_TEMPLATE_ARGLIST, nullptr, nullptr);
}

cpp_component *operator_expression(cpp_parse_state *di) {
  cpp_component *op = cpp_operator_name(di);
  if (!op)
    return nullptr;
  if (op->kind == CPP_CAST) {
    cpp_component *operand;
    // An underscore announces a list of operands closed by E; without it the cast takes a single
    // expression.
    if (cpp_check_char(di, '_'))
      operand = cpp_exprlist(di, 'E');
    else
      operand = cpp_expression(di);
    return cpp_make_comp(di, CPP_UNARY, op, operand);
  }
  int args;
  if (op->kind == CPP_OPERATOR) {
    // Replaces the two-character code by the printed name in the size estimate: a name of 4
    // characters adds 2, one of a single character subtracts 1.
    di->expansion += op->u.oper.op->len - 2;
    // The operand of this operator is a type, so it must be caught before the arity switch would
    // read an expression.
    if (op_is(op, "st"))
      return cpp_make_comp(di, CPP_UNARY, op, cpp_type(di));
    args = op->u.oper.op->args;
  } else if (op->kind == CPP_EXTENDED_OPERATOR) {
    args = op->u.extended_operator.args;
  } else {
    return nullptr;
  }
  switch (args) {
  case 0:
    return cpp_make_comp(di, CPP_NULLARY, op, nullptr);
  case 1: {
    bool suffix = false;
    // pp_ and mm_ are the prefix forms, pp and mm without the underscore the postfix ones. The
    // underscore has to be consumed before the operand is read.
    if (op_is(op, "pp") || op_is(op, "mm"))
      suffix = !cpp_check_char(di, '_');
    cpp_component *operand = op_is(op, "sP") ? bare_template_args(di) : cpp_expression(di);
    // The postfix form is marked in the tree by a pair that holds the same operand twice.
    if (suffix)
      operand = cpp_make_comp(di, CPP_BINARY_ARGS, operand, operand);
    return cpp_make_comp(di, CPP_UNARY, op, operand);
  }
  case 2: {
    if (op->kind != CPP_OPERATOR)
      return nullptr;
    const char *code = op->u.oper.op->code;
    // The operands are read into locals one statement at a time, since each read moves the cursor
    // and C++ does not fix the order in which call arguments are evaluated.
    cpp_component *left;
    // The first operand depends on the operator: the named casts take a type, the folds starting
    // with f take another operator, and di takes a member name.
    if (op_is(op, "cc") || op_is(op, "dc") || op_is(op, "rc") || op_is(op, "sc"))
      left = cpp_type(di);
    else if (code[0] == 'f')
      left = cpp_operator_name(di);
    else if (op_is(op, "di"))
      left = cpp_unqualified_name(di, nullptr, nullptr);
    else
      left = cpp_expression(di);
    cpp_component *right;
    if (op_is(op, "cl")) {
      right = cpp_exprlist(di, 'E');
    } else if (op_is(op, "dt") || op_is(op, "pt")) {
      const char *n = di->n;
      // A member after . or -> is normally a plain name; only one starting with sr or gs needs the
      // full expression rule.
      if ((n[0] == 's' && n[1] == 'r') || (n[0] == 'g' && n[1] == 's'))
        right = cpp_expression(di);
      else
        right = name_with_args(di, nullptr);
    } else {
      right = cpp_expression(di);
    }
    return cpp_make_comp(di, CPP_BINARY, op, cpp_make_comp(di, CPP_BINARY_ARGS, left, right));
  }
  case 3: {
    if (op->kind != CPP_OPERATOR)
      return nullptr;
    cpp_component *first, *second, *third;
    if (op_is(op, "qu") || op_is(op, "dX")) {
      first = cpp_expression(di);
      second = cpp_expression(di);
      third = cpp_expression(di);
    } else if (op_is(op, "nw") || op_is(op, "na")) {
      // The placement arguments end at an underscore, and the allocated type follows them.
      first = cpp_exprlist(di, '_');
      second = cpp_type(di);
      // Three endings are possible: E for no initialiser, pi for a list in parentheses up to E, or
      // il for a braced list. The last is not skipped here, because cpp_expression needs to see
      // the il itself.
      if (cpp_check_char(di, 'E')) {
        third = nullptr;
      } else if (di->n[0] == 'p' && di->n[1] == 'i') {
        cpp_advance(di, 2);
        third = cpp_exprlist(di, 'E');
      } else if (di->n[0] == 'i' && di->n[1] == 'l') {
        third = cpp_expression(di);
      } else {
        return nullptr;
      }
    } else if (op_is(op, "fL") || op_is(op, "fR")) {
      first = cpp_operator_name(di);
      second = cpp_expression(di);
      third = cpp_expression(di);
    } else {
      return nullptr;
    }
    // A component has just two links, so three operands are chained: the first sits in ARG1, whose
    // right side is ARG2 with the second and third. The third is null for new without an
    // initialiser.
    return cpp_make_comp(
        di, CPP_TRINARY, op,
        cpp_make_comp(di, CPP_TRINARY_ARG1, first,
                      cpp_make_comp(di, CPP_TRINARY_ARG2, second, third)));
  }
  default:
    return nullptr;
  }
}

}  // namespace

cpp_component *cpp_flagged_expression(cpp_parse_state *di) {
  // The old value is put back afterwards, so a nested call does not clear the flag for the
  // expression around it.
  bool was = di->is_expression;
  di->is_expression = true;
  cpp_component *ret = cpp_expression(di);
  di->is_expression = was;
  return ret;
}

cpp_component *cpp_exprlist(cpp_parse_state *di, char terminator) {
  // An immediate terminator gives an empty node rather than null, which callers would take for an
  // error.
  if (cpp_check_char(di, terminator))
    return cpp_make_comp(di, CPP_ARGLIST, nullptr, nullptr);
  cpp_component *list = nullptr, **slot = &list;
  for (;;) {
    cpp_component *arg = cpp_flagged_expression(di);
    cpp_component *node = arg ? cpp_make_comp(di, CPP_ARGLIST, arg, nullptr) : nullptr;
    if (!node)
      return nullptr;
    *slot = node;
    slot = &cpp_right(node);
    if (cpp_check_char(di, terminator))
      return list;
    // Input that ends before the terminator fails the whole list.
    if (cpp_peek(di) == '\0')
      return nullptr;
  }
}

cpp_component *cpp_expr_primary(cpp_parse_state *di) {
  if (!cpp_check_char(di, 'L'))
    return nullptr;
  cpp_component *ret;
  if (cpp_peek(di) == '_' || cpp_peek(di) == 'Z') {
    ret = cpp_mangled_name(di, false);
  } else {
    cpp_component *type = cpp_type(di);
    if (!type)
      return nullptr;
    // LDnE is a complete nullptr literal with no value, so the type itself is the result. The E is
    // tested last and thus consumed only for this type.
    if (type->kind == CPP_BUILTIN_TYPE &&
        type->u.builtin.type == &cpp_builtin_type_table[CPP_BUILTIN_DN] &&
        cpp_check_char(di, 'E'))
      return type;
    if (type->kind == CPP_BUILTIN_TYPE && type->u.builtin.type->print != CPP_PRINT_DEFAULT)
      di->expansion -= type->u.builtin.type->len;
    // A leading n stands for the minus sign: Lin5E becomes a negative literal with the text 5.
    cpp_component_kind kind = cpp_check_char(di, 'n') ? CPP_LITERAL_NEG : CPP_LITERAL;
    const char *s = di->n;
    // The value is taken as raw text up to E and not checked as a number. Reaching the end of the
    // input fails.
    while (cpp_peek(di) != 'E') {
      if (cpp_peek(di) == '\0')
        return nullptr;
      cpp_advance(di, 1);
    }
    // A literal without a value, such as LiE, is refused.
    if (di->n == s)
      return nullptr;
    ret = cpp_make_comp(di, kind, type, cpp_make_name(di, s, int(di->n - s)));
  }
  if (!ret || !cpp_check_char(di, 'E'))
    return nullptr;
  return ret;
}

cpp_component *cpp_expression(cpp_parse_state *di) {
  // Counts nesting for as long as this call runs and takes it back on every return path; beyond
  // 4096 levels the parse fails.
  cpp_depth_guard guard(di);
  if (!guard.ok)
    return nullptr;
  const char *n = di->n;
  char peek = n[0];
  if (peek == 'L')
    return cpp_expr_primary(di);
  if (peek == 'T')
    return cpp_template_param(di);
  if (peek == 'f' && n[1] == 'p') {
    cpp_advance(di, 2);
    if (cpp_check_char(di, 'T'))
      return make_function_param(di, 0);
    int index = cpp_compact_number(di);
    // The largest int is refused too, so adding 1 below stays within int range. A compact number
    // of 0 becomes parameter 1.
    if (index < 0 || index == 0x7fffffff)
      return nullptr;
    return make_function_param(di, long(index) + 1);
  }
  if ((peek == 'i' || peek == 't') && n[1] == 'l') {
    cpp_advance(di, 2);
    // At least two characters must follow, so an ilE that ends the text is refused.
    if (!di->n[0] || !di->n[1])
      return nullptr;
    cpp_component *type = nullptr;
    if (peek == 't') {
      type = cpp_type(di);
      if (!type)
        return nullptr;
    }
    return cpp_make_comp(di, CPP_INITIALIZER_LIST, type, cpp_exprlist(di, 'E'));
  }
  // The on marker only announces an operator used as a name, so it is skipped and the name rule
  // reads the rest.
  if (peek == 'o' && n[1] == 'n') {
    cpp_advance(di, 2);
    return name_with_args(di, nullptr);
  }
  if (cpp_is_digit(peek))
    return name_with_args(di, nullptr);
  if (peek == 's' && n[1] == 'p') {
    cpp_advance(di, 2);
    return cpp_make_comp(di, CPP_PACK_EXPANSION, cpp_expression(di), nullptr);
  }
  // Must come before operator_expression, which would otherwise try to read sr as an operator
  // code.
  if (peek == 's' && n[1] == 'r')
    return unresolved_name(di);
  if (peek == 'u') {
    cpp_advance(di, 1);
    cpp_component *name = cpp_source_name(di);
    if (!name)
      return nullptr;
    return cpp_make_comp(di, CPP_VENDOR_EXPR, name, bare_template_args(di));
  }
  return operator_expression(di);
}
