// C++ demangler: printing of expression components (operators and their
// operands, casts, folds, element initializers, new expressions, pack-size
// queries) and of literals.
#include <cstring>

#include "demangle/cplus-print.h"

namespace {

// A null component or one of another kind yields an empty string, which equals none of the
// two-letter codes tested below, so callers can compare without checking the kind first.
const char *op_code(const cpp_component *op) {
  return op && op->kind == CPP_OPERATOR ? op->u.oper.op->code : "";
}

bool code_is(const char *code, const char *want) { return std::strcmp(code, want) == 0; }

bool is_fold(const char *code) {
  return code_is(code, "fl") || code_is(code, "fr") || code_is(code, "fL") ||
         code_is(code, "fR");
}

bool is_element_init(const char *code) {
  return code_is(code, "di") || code_is(code, "dx") || code_is(code, "dX");
}

// Folds: the operands are the fold's operator and one or two expressions.
void print_fold(cpp_print_state *dpi, int options, const char *code, cpp_component *fold_op,
                cpp_component *first, cpp_component *second) {
  // With the index at -1, a template parameter that names a pack prints its whole argument list
  // instead of one element, even when the fold sits inside a pack expansion that has set an index.
  int hold = dpi->pack_index;
  dpi->pack_index = -1;
  // With operator + and an operand x, "fl" gives (...+x) and "fr" gives (x+...).
  if (code_is(code, "fl")) {
    dpi->append("(...");
    cpp_print_expr_op(dpi, options, fold_op);
    cpp_print_subexpr(dpi, options, first);
    dpi->append(')');
  } else if (code_is(code, "fr")) {
    dpi->append('(');
    cpp_print_subexpr(dpi, options, first);
    cpp_print_expr_op(dpi, options, fold_op);
    dpi->append("...)");
  } else {
    // Both "fL" and "fR" come here, since the text is the same whichever side holds the pack:
    // operands x and y with + give (x+...+y).
    dpi->append('(');
    cpp_print_subexpr(dpi, options, first);
    cpp_print_expr_op(dpi, options, fold_op);
    dpi->append("...");
    cpp_print_expr_op(dpi, options, fold_op);
    cpp_print_subexpr(dpi, options, second);
    dpi->append(')');
  }
  dpi->pack_index = hold;
}

// The kind is tested first because only these two expression kinds keep their operator as the left
// child.
bool is_element_init_expr(const cpp_component *dc) {
  return (dc->kind == CPP_BINARY || dc->kind == CPP_TRINARY) &&
         is_element_init(op_code(dc->u.binary.left));
}

// The middle operand is read only for "dX", a range such as [1 ... 3], so the two-operand caller
// may pass null for it. A field a with literal value 1 prints as .a=(1).
void print_element_init(cpp_print_state *dpi, int options, const char *code,
                        cpp_component *first, cpp_component *middle, cpp_component *value) {
  dpi->append(code_is(code, "di") ? '.' : '[');
  cpp_print_comp(dpi, options, first);
  if (code_is(code, "dX")) {
    dpi->append(" ... ");
    cpp_print_comp(dpi, options, middle);
  }
  if (!code_is(code, "di"))
    dpi->append(']');
  // A value that is itself a designator continues the chain, and only the innermost one writes the
  // equals sign: field a holding field b with value x prints .a.b=x.
  if (value && is_element_init_expr(value)) {
    cpp_print_comp(dpi, options, value);
  } else {
    dpi->append('=');
    cpp_print_subexpr(dpi, options, value);
  }
}

// Computes the size of a captured argument list. A pack of three expanded between two plain
// arguments gives 1 + 3 + 1 = 5. Entries with no left child, the form an empty list takes, add
// nothing.
int pack_size_sum(cpp_print_state *dpi, cpp_component *args) {
  int total = 0;
  for (cpp_component *a = args; a && a->kind == CPP_TEMPLATE_ARGLIST; a = cpp_right(a)) {
    cpp_component *e = cpp_left(a);
    if (!e)
      continue;
    // The expansion counts as the length of the pack it resolves to in the current template scope.
    // If no pack is found, the length of null is 0.
    if (e->kind == CPP_PACK_EXPANSION)
      total += cpp_pack_length(cpp_find_pack(dpi, cpp_left(e)));
    else
      total++;
  }
  return total;
}

void print_unary(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_component *op = cpp_left(dc), *operand = cpp_right(dc);
  // A cast has no operator code or name to look up, so it must be handled before the code tests:
  // type T and operand a+b give (T)(a+b).
  if (op->kind == CPP_CAST) {
    dpi->append('(');
    cpp_print_comp(dpi, options, cpp_left(op));
    dpi->append(')');
    cpp_print_subexpr(dpi, options, operand);
    return;
  }
  const char *code = op_code(op);
  // Taking the address of a qualified function needs only its name. Dropping the function type
  // turns &(A::f(int)) into &A::f, because a qualified name gets no parentheses from
  // cpp_print_subexpr.
  if (code_is(code, "ad") && operand->kind == CPP_TYPED_NAME &&
      cpp_left(operand)->kind == CPP_QUAL_NAME && cpp_right(operand)->kind == CPP_FUNCTION_TYPE)
    operand = cpp_left(operand);
  if (operand->kind == CPP_BINARY_ARGS) {  // postfix ++ and --
    cpp_print_subexpr(dpi, options, cpp_left(operand));
    cpp_print_expr_op(dpi, options, op);
    return;
  }
  // The two pack-size queries return before the operator is printed, so the output is just the
  // resulting number. A parameter bound to a pack of three prints 3, and one with no pack prints
  // 0.
  if (code_is(code, "sZ")) {
    dpi->append_num(cpp_pack_length(cpp_find_pack(dpi, operand)));
    return;
  }
  if (code_is(code, "sP")) {
    dpi->append_num(pack_size_sum(dpi, operand));
    return;
  }
  cpp_print_expr_op(dpi, options, op);
  // The global scope prefix attaches directly to what follows, so the operand gets no parentheses
  // whatever its kind.
  if (code_is(code, "gs")) {
    cpp_print_comp(dpi, options, operand);
  } else if (code_is(code, "st") || code_is(code, "nx")) {
    // The parentheses are written here because cpp_print_subexpr would omit them around a plain
    // name, and would double them if it were used inside this pair.
    dpi->append('(');
    cpp_print_comp(dpi, options, operand);
    dpi->append(')');
  } else {
    cpp_print_subexpr(dpi, options, operand);
  }
}

void print_binary(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_component *op = cpp_left(dc), *args = cpp_right(dc);
  // The two operands must arrive under one argument node. Another shape marks the whole demangling
  // as failed through the shared flag instead of printing part of it.
  if (args->kind != CPP_BINARY_ARGS) {
    dpi->failure = true;
    return;
  }
  const char *code = op_code(op);
  cpp_component *first = cpp_left(args), *second = cpp_right(args);
  // Named casts take a type and an expression: "sc" with int and x gives static_cast<int>(x).
  if (code_is(code, "cc") || code_is(code, "dc") || code_is(code, "rc") || code_is(code, "sc")) {
    cpp_print_expr_op(dpi, options, op);
    dpi->append('<');
    cpp_print_comp(dpi, options, first);
    dpi->append(">(");
    cpp_print_comp(dpi, options, second);
    dpi->append(')');
    return;
  }
  if (is_fold(code)) {
    print_fold(dpi, options, code, first, second, nullptr);
    return;
  }
  if (is_element_init(code)) {
    print_element_init(dpi, options, code, first, nullptr, second);
    return;
  }
  // An expression with a bare > is wrapped as a whole, (a>b), so that inside a template argument
  // list the sign cannot be read as the closing bracket. The kind test guards the union member
  // read after it.
  bool gt = op->kind == CPP_OPERATOR && code_is(op->u.oper.op->name, ">");
  if (gt)
    dpi->append('(');
  // A callee that carries its signature is reduced to its name, otherwise f(int) called with 1
  // would show both lists. A typed name that is not a function cannot be called, so it sets the
  // failure flag.
  if (code_is(code, "cl") && first->kind == CPP_TYPED_NAME) {
    if (cpp_right(first)->kind != CPP_FUNCTION_TYPE)
      dpi->failure = true;
    first = cpp_left(first);
  }
  cpp_print_subexpr(dpi, options, first);
  if (code_is(code, "ix")) {
    dpi->append('[');
    cpp_print_comp(dpi, options, second);
    dpi->append(']');
  } else {
    // A call has no operator text. Its argument list is not a simple kind, so cpp_print_subexpr
    // supplies the parentheses of f(1).
    if (!code_is(code, "cl"))
      cpp_print_expr_op(dpi, options, op);
    cpp_print_subexpr(dpi, options, second);
  }
  if (gt)
    dpi->append(')');
}

void print_trinary(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_component *op = cpp_left(dc), *arg1 = cpp_right(dc);
  // Three operands are nested as ARG1(first, ARG2(second, third)). Both links are checked before
  // the inner children are read.
  if (arg1->kind != CPP_TRINARY_ARG1 || !cpp_right(arg1) ||
      cpp_right(arg1)->kind != CPP_TRINARY_ARG2) {
    dpi->failure = true;
    return;
  }
  const char *code = op_code(op);
  cpp_component *first = cpp_left(arg1);
  cpp_component *second = cpp_left(cpp_right(arg1));
  cpp_component *third = cpp_right(cpp_right(arg1));
  if (is_fold(code)) {
    print_fold(dpi, options, code, first, second, third);
    return;
  }
  if (is_element_init(code)) {
    print_element_init(dpi, options, code, first, second, third);
    return;
  }
  // With plain names c, a and b this prints c?a : b; compound operands are parenthesized.
  if (code_is(code, "qu")) {
    cpp_print_subexpr(dpi, options, first);
    cpp_print_expr_op(dpi, options, op);
    cpp_print_subexpr(dpi, options, second);
    dpi->append(" : ");
    cpp_print_subexpr(dpi, options, third);
    return;
  }
  // The remaining operators are printed as a new expression: placement arguments, type,
  // initializer. An empty placement list has a null left child and is left out, so the output goes
  // straight from "new " to the type.
  dpi->append("new ");
  if (cpp_left(first)) {
    cpp_print_subexpr(dpi, options, first);
    dpi->append(' ');
  }
  cpp_print_comp(dpi, options, second);
  if (third)
    cpp_print_subexpr(dpi, options, third);
}

void print_literal(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_component *type = cpp_left(dc), *value = cpp_right(dc);
  bool negative = dc->kind == CPP_LITERAL_NEG;
  cpp_print_kind pk = CPP_PRINT_DEFAULT;
  if (type->kind == CPP_BUILTIN_TYPE) {
    pk = type->u.builtin.type->print;
    switch (pk) {
    case CPP_PRINT_INT: case CPP_PRINT_UNSIGNED: case CPP_PRINT_LONG:
    case CPP_PRINT_UNSIGNED_LONG: case CPP_PRINT_LONG_LONG:
    case CPP_PRINT_UNSIGNED_LONG_LONG:
      if (value->kind == CPP_NAME) {
        if (negative)
          dpi->append('-');
        cpp_print_comp(dpi, options, value);
        // The table is indexed by the print kind itself, so its order must follow the enumerators:
        // a negative long with digits 5 becomes -5l, and plain int gets no suffix.
        static const char *const suffixes[] = {"", "", "u", "l", "ul", "ll", "ull"};
        dpi->append(suffixes[pk]);
        return;
      }
      break;
    case CPP_PRINT_BOOL:
      // Only a single digit 0 or 1 without a sign becomes a word. Other values fall through to the
      // cast form, so 2 prints as (bool)2.
      if (value->kind == CPP_NAME && value->u.name.len == 1 && !negative) {
        if (value->u.name.s[0] == '0') {
          dpi->append("false");
          return;
        }
        if (value->u.name.s[0] == '1') {
          dpi->append("true");
          return;
        }
      }
      break;
    default:
      break;
    }
  }
  // The general form names the type, since the value alone would not show it: an enumeration Color
  // with value 2 prints (Color)2, and (Color)-2 when negated.
  dpi->append('(');
  cpp_print_comp(dpi, options, type);
  dpi->append(')');
  if (negative)
    dpi->append('-');
  // The stored text of a floating value is not converted to decimal; the brackets set it apart
  // from an ordinary number.
  if (pk == CPP_PRINT_FLOAT)
    dpi->append('[');
  cpp_print_comp(dpi, options, value);
  if (pk == CPP_PRINT_FLOAT)
    dpi->append(']');
}

}  // namespace

// Keeps grouping visible without knowing precedence: a sum used as the left operand of * prints
// (a+b)*c, while a plain name stays bare. Null is not simple and therefore gets parentheses.
void cpp_print_subexpr(cpp_print_state *dpi, int options, cpp_component *dc) {
  bool simple = dc && (dc->kind == CPP_NAME || dc->kind == CPP_QUAL_NAME ||
                       dc->kind == CPP_INITIALIZER_LIST || dc->kind == CPP_FUNCTION_PARAM);
  if (!simple)
    dpi->append('(');
  cpp_print_comp(dpi, options, dc);
  if (!simple)
    dpi->append(')');
}

// The name is appended by its stored length. Other components in operator position, such as casts,
// go through the general printer.
void cpp_print_expr_op(cpp_print_state *dpi, int options, cpp_component *dc) {
  if (dc && dc->kind == CPP_OPERATOR)
    dpi->append(dc->u.oper.op->name, size_t(dc->u.oper.op->len));
  else
    cpp_print_comp(dpi, options, dc);
}

void cpp_print_expression(cpp_print_state *dpi, int options, cpp_component *dc) {
  switch (dc->kind) {
  case CPP_NULLARY:
    cpp_print_expr_op(dpi, options, cpp_left(dc));
    return;
  case CPP_UNARY:
    print_unary(dpi, options, dc);
    return;
  case CPP_BINARY:
    print_binary(dpi, options, dc);
    return;
  case CPP_TRINARY:
    print_trinary(dpi, options, dc);
    return;
  // Every kind not listed above is read as a literal with a type on the left and a value on the
  // right, so callers must route only expressions and literals here.
  default:
    print_literal(dpi, options, dc);
    return;
  }
}
