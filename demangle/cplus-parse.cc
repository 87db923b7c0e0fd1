// C++ demangler parser: the Itanium ABI grammar (mangled names, encodings,
// names, prefixes, types, template arguments, substitutions) into a tree of
// components taken from a fixed array; nothing is allocated while parsing.
#include <cctype>
#include <climits>
#include <cstring>

#include "demangle/cplus-internal.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }

cpp_component *make_empty(cpp_parse_state *di) {
  if (di->next_comp >= di->num_comps)
    return nullptr;
  cpp_component *p = &di->comps[di->next_comp++];
  p->printing = 0;
  p->visiting = 0;
  return p;
}

// Which children the generic constructor insists on.
bool needs_left(cpp_component_kind k) {
  switch (k) {
  case CPP_RESTRICT: case CPP_VOLATILE: case CPP_CONST: case CPP_RESTRICT_THIS:
  case CPP_VOLATILE_THIS: case CPP_CONST_THIS: case CPP_REFERENCE_THIS:
  case CPP_RVALUE_REFERENCE_THIS: case CPP_XOBJ_MEMBER_FUNCTION: case CPP_FUNCTION_TYPE:
  case CPP_ARRAY_TYPE: case CPP_ARGLIST: case CPP_TEMPLATE_ARGLIST:
  case CPP_INITIALIZER_LIST: case CPP_TRANSACTION_SAFE: case CPP_NOEXCEPT:
  case CPP_THROW_SPEC: case CPP_MODULE_NAME: case CPP_MODULE_PARTITION:
  case CPP_TEMPLATE_HEAD: case CPP_TEMPLATE_TYPE_PARM:
    return false;
  default:
    return true;
  }
}

bool needs_right(cpp_component_kind k) {
  switch (k) {
  case CPP_QUAL_NAME: case CPP_LOCAL_NAME: case CPP_TYPED_NAME: case CPP_TEMPLATE:
  case CPP_CONSTRUCTION_VTABLE: case CPP_VENDOR_TYPE_QUAL: case CPP_ARRAY_TYPE:
  case CPP_PTRMEM_TYPE: case CPP_VECTOR_TYPE: case CPP_INITIALIZER_LIST: case CPP_UNARY:
  case CPP_BINARY: case CPP_BINARY_ARGS: case CPP_TRINARY: case CPP_TRINARY_ARG1:
  case CPP_LITERAL: case CPP_LITERAL_NEG: case CPP_VENDOR_EXPR: case CPP_COMPOUND_NAME:
  case CPP_TAGGED_NAME: case CPP_CLONE: case CPP_MODULE_NAME: case CPP_MODULE_PARTITION:
  case CPP_MODULE_ENTITY: case CPP_CONSTRAINTS: case CPP_REFTEMP: case CPP_UNNAMED_ENUM:
    return true;
  default:
    return false;
  }
}

bool is_leaf_kind(cpp_component_kind k) {
  switch (k) {
  case CPP_NAME: case CPP_TEMPLATE_PARAM: case CPP_FUNCTION_PARAM: case CPP_CTOR:
  case CPP_DTOR: case CPP_SUB_STD: case CPP_BUILTIN_TYPE: case CPP_UNUSED_45:
  case CPP_OPERATOR: case CPP_EXTENDED_OPERATOR: case CPP_CHARACTER: case CPP_NUMBER:
  case CPP_LAMBDA: case CPP_DEFAULT_ARG: case CPP_UNNAMED_TYPE: case CPP_UNNAMED_ENUM:
  case CPP_FIXED_TYPE:
    return true;
  default:
    return false;
  }
}

}  // namespace

bool cpp_is_fnqual(const cpp_component *dc) {
  switch (dc->kind) {
  case CPP_RESTRICT_THIS: case CPP_VOLATILE_THIS: case CPP_CONST_THIS:
  case CPP_REFERENCE_THIS: case CPP_RVALUE_REFERENCE_THIS: case CPP_XOBJ_MEMBER_FUNCTION:
  case CPP_TRANSACTION_SAFE: case CPP_NOEXCEPT: case CPP_THROW_SPEC:
    return true;
  default:
    return false;
  }
}

cpp_component *cpp_make_comp(cpp_parse_state *di, cpp_component_kind kind, cpp_component *left,
                             cpp_component *right) {
  if (kind > CPP_CONSTRAINTS || is_leaf_kind(kind))
    return nullptr;
  if ((needs_left(kind) && !left) || (needs_right(kind) && !right))
    return nullptr;
  cpp_component *p = make_empty(di);
  if (p) {
    p->kind = kind;
    p->u.binary.left = left;
    p->u.binary.right = right;
  }
  return p;
}

cpp_component *cpp_make_name(cpp_parse_state *di, const char *s, int len) {
  cpp_component *p = make_empty(di);
  if (!p || !s || len <= 0)
    return nullptr;
  p->kind = CPP_NAME;
  p->u.name.s = s;
  p->u.name.len = len;
  return p;
}

cpp_component *cpp_make_builtin(cpp_parse_state *di, const cpp_builtin_type_info *type) {
  cpp_component *p = make_empty(di);
  if (p) {
    p->kind = CPP_BUILTIN_TYPE;
    p->u.builtin.type = type;
  }
  return p;
}

cpp_component *cpp_make_number(cpp_parse_state *di, long n) {
  cpp_component *p = make_empty(di);
  if (p) {
    p->kind = CPP_NUMBER;
    p->u.number.number = n;
  }
  return p;
}

bool cpp_add_substitution(cpp_parse_state *di, cpp_component *dc) {
  if (!dc || di->next_sub >= di->num_subs)
    return false;
  di->subs[di->next_sub++] = dc;
  return true;
}

namespace {

cpp_component *make_leaf(cpp_parse_state *di, cpp_component_kind kind) {
  cpp_component *p = make_empty(di);
  if (p)
    p->kind = kind;
  return p;
}

cpp_component *make_sub(cpp_parse_state *di, const char *s, int len) {
  cpp_component *p = make_leaf(di, CPP_SUB_STD);
  if (p) {
    p->u.name.s = s;
    p->u.name.len = len;
  }
  return p;
}

cpp_component *make_unary_num(cpp_parse_state *di, cpp_component_kind kind, cpp_component *sub,
                              int num) {
  cpp_component *p = make_leaf(di, kind);
  if (p) {
    p->u.unary_num.sub = sub;
    p->u.unary_num.num = num;
  }
  return p;
}

cpp_component *name_rule(cpp_parse_state *di, bool substable);
cpp_component *special_name(cpp_parse_state *di);
cpp_component *bare_function_type(cpp_parse_state *di, bool has_return_type);
cpp_component *function_type(cpp_parse_state *di);
cpp_component **cv_qualifiers(cpp_parse_state *di, cpp_component **pret, bool member_fn);
cpp_component *substitution(cpp_parse_state *di, bool prefix);
cpp_component *parmlist(cpp_parse_state *di);
bool discriminator(cpp_parse_state *di);

bool is_ctor_dtor_or_conversion(cpp_component *dc) {
  if (!dc)
    return false;
  switch (dc->kind) {
  case CPP_QUAL_NAME: case CPP_LOCAL_NAME:
    return is_ctor_dtor_or_conversion(cpp_right(dc));
  case CPP_CTOR: case CPP_DTOR: case CPP_CONVERSION:
    return true;
  default:
    return false;
  }
}

bool has_return_type(cpp_component *dc) {
  if (!dc)
    return false;
  switch (dc->kind) {
  case CPP_LOCAL_NAME:
    return has_return_type(cpp_right(dc));
  case CPP_TEMPLATE:
    return !is_ctor_dtor_or_conversion(cpp_left(dc));
  default:
    if (cpp_is_fnqual(dc))
      return has_return_type(cpp_left(dc));
    return false;
  }
}

}  // namespace

int cpp_number(cpp_parse_state *di) {
  bool negative = cpp_check_char(di, 'n');
  char c = cpp_peek(di);
  if (!is_digit(c))
    return negative ? -1 : -1;
  int ret = 0;
  while (is_digit(c = cpp_peek(di))) {
    if (ret > (INT_MAX - (c - '0')) / 10)
      return -1;
    ret = ret * 10 + (c - '0');
    cpp_advance(di, 1);
  }
  return negative ? -ret - 1 : ret;  // negative values are refused by every caller
}

// '_' for 0, n '_' for n + 1.
int cpp_compact_number(cpp_parse_state *di) {
  if (cpp_check_char(di, '_'))
    return 0;
  if (cpp_peek(di) == 'n')
    return -1;
  int n = cpp_number(di);
  if (n < 0 || n == INT_MAX || !cpp_check_char(di, '_'))
    return -1;
  return n + 1;
}

namespace {

cpp_component *identifier(cpp_parse_state *di, int len) {
  const char *name = di->n;
  if (di->send - name < len)
    return nullptr;
  cpp_advance(di, len);
  if ((di->options & DEMANGLE_OPT_JAVA) && cpp_peek(di) == '$')
    cpp_advance(di, 1);
  // The anonymous namespace's generated name.
  if (len >= 10 && std::memcmp(name, "_GLOBAL_", 8) == 0 &&
      (name[8] == '.' || name[8] == '_' || name[8] == '$') && name[9] == 'N') {
    di->expansion -= len - int(sizeof "(anonymous namespace)");
    return cpp_make_name(di, "(anonymous namespace)", int(sizeof "(anonymous namespace)" - 1));
  }
  return cpp_make_name(di, name, len);
}

}  // namespace

cpp_component *cpp_source_name(cpp_parse_state *di) {
  if (cpp_peek(di) == 'n')
    return nullptr;
  int len = cpp_number(di);
  if (len <= 0)
    return nullptr;
  cpp_component *ret = identifier(di, len);
  di->last_name = ret;
  return ret;
}

cpp_component *cpp_operator_name(cpp_parse_state *di) {
  char c1 = cpp_next_char(di);
  char c2 = cpp_next_char(di);
  if (c1 == 'v' && is_digit(c2)) {
    cpp_component *name = cpp_source_name(di);
    cpp_component *p = name ? make_leaf(di, CPP_EXTENDED_OPERATOR) : nullptr;
    if (p) {
      p->u.extended_operator.args = c2 - '0';
      p->u.extended_operator.name = name;
    }
    return p;
  }
  if (c1 == 'c' && c2 == 'v') {
    bool was_conversion = di->is_conversion;
    di->is_conversion = !di->is_expression;
    cpp_component *type = cpp_type(di);
    cpp_component *res =
        cpp_make_comp(di, di->is_conversion ? CPP_CONVERSION : CPP_CAST, type, nullptr);
    di->is_conversion = was_conversion;
    return res;
  }
  int low = 0, high = int(sizeof cpp_operator_table / sizeof cpp_operator_table[0]);
  while (low < high) {
    int i = low + (high - low) / 2;
    const cpp_operator_info *p = &cpp_operator_table[i];
    if (c1 == p->code[0] && c2 == p->code[1]) {
      cpp_component *op = make_leaf(di, CPP_OPERATOR);
      if (op)
        op->u.oper.op = p;
      return op;
    }
    if (c1 < p->code[0] || (c1 == p->code[0] && c2 < p->code[1]))
      high = i;
    else
      low = i + 1;
  }
  return nullptr;
}

namespace {

cpp_component *ctor_dtor_name(cpp_parse_state *di) {
  cpp_component *last = di->last_name;
  if (!last)
    return nullptr;
  if (last->kind == CPP_NAME || last->kind == CPP_SUB_STD)
    di->expansion += last->u.name.len;
  else
    return nullptr;
  if (cpp_check_char(di, 'C')) {
    bool inheriting = cpp_check_char(di, 'I');
    char c = cpp_next_char(di);
    if (c < '1' || c > '5')
      return nullptr;
    if (inheriting && !cpp_type(di))
      return nullptr;
    cpp_component *p = make_leaf(di, CPP_CTOR);
    if (p) {
      p->u.ctor.kind = cpp_ctor_kind(c - '0');
      p->u.ctor.name = last;
    }
    return p;
  }
  if (cpp_check_char(di, 'D')) {
    cpp_dtor_kind kind;
    switch (cpp_next_char(di)) {
    case '0': kind = CPP_DTOR_DELETING; break;
    case '1': kind = CPP_DTOR_COMPLETE; break;
    case '2': kind = CPP_DTOR_BASE; break;
    case '4': kind = CPP_DTOR_UNIFIED; break;
    case '5': kind = CPP_DTOR_GROUP; break;
    default: return nullptr;
    }
    cpp_component *p = make_leaf(di, CPP_DTOR);
    if (p) {
      p->u.dtor.kind = kind;
      p->u.dtor.name = last;
    }
    return p;
  }
  return nullptr;
}

// Template parameter declarations of a lambda or template template parameter.
cpp_component *template_parm(cpp_parse_state *di, bool *bad) {
  if (cpp_peek(di) != 'T')
    return nullptr;
  char c = cpp_peek_next(di);
  cpp_component *op;
  switch (c) {
  case 'y':
    cpp_advance(di, 2);
    op = make_leaf(di, CPP_TEMPLATE_TYPE_PARM);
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
      cpp_component *p = template_parm(di, bad);
      if (!p)
        break;
      *slot = p;
      slot = &cpp_right(p);
    }
    if (*bad || !cpp_check_char(di, 'E'))
      op = nullptr;
    else {
      cpp_component *head = make_leaf(di, CPP_TEMPLATE_HEAD);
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
    cpp_component *inner = template_parm(di, bad);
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

cpp_component *lambda(cpp_parse_state *di) {
  cpp_advance(di, 2);  // "Ul"
  cpp_component *tparms = nullptr, **slot = &tparms;
  bool bad = false;
  for (;;) {
    cpp_component *p = template_parm(di, &bad);
    if (!p)
      break;
    *slot = p;
    slot = &cpp_right(p);
  }
  if (bad)
    return nullptr;
  cpp_component *parms = parmlist(di);
  if (!parms || !cpp_check_char(di, 'E'))
    return nullptr;
  int num = cpp_compact_number(di);
  if (num < 0)
    return nullptr;
  cpp_component *sub = parms;
  if (tparms) {
    cpp_component *head = make_leaf(di, CPP_TEMPLATE_HEAD);
    if (!head)
      return nullptr;
    head->u.binary.left = tparms;
    head->u.binary.right = parms;
    sub = head;
  }
  return make_unary_num(di, CPP_LAMBDA, sub, num);
}

cpp_component *unnamed_type(cpp_parse_state *di) {
  cpp_advance(di, 2);  // "Ut"
  int num = cpp_compact_number(di);
  if (num < 0)
    return nullptr;
  cpp_component *p = make_leaf(di, CPP_UNNAMED_TYPE);
  if (!p)
    return nullptr;
  p->u.number.number = num;
  return cpp_add_substitution(di, p) ? p : nullptr;
}

cpp_component *unnamed_enum(cpp_parse_state *di) {
  cpp_advance(di, 2);  // "Ue"
  cpp_component *type = cpp_type(di);
  cpp_component *name = type ? cpp_source_name(di) : nullptr;
  cpp_component *p = name ? make_leaf(di, CPP_UNNAMED_ENUM) : nullptr;
  if (!p)
    return nullptr;
  p->u.binary.left = type;
  p->u.binary.right = name;
  return cpp_add_substitution(di, p) ? p : nullptr;
}

}  // namespace

cpp_component *cpp_unqualified_name(cpp_parse_state *di, cpp_component *scope,
                                    cpp_component *module) {
  while (cpp_peek(di) == 'W') {
    cpp_advance(di, 1);
    bool partition = cpp_check_char(di, 'P');
    cpp_component *name = cpp_source_name(di);
    if (!name)
      return nullptr;
    module = cpp_make_comp(di, partition ? CPP_MODULE_PARTITION : CPP_MODULE_NAME, module, name);
    if (!cpp_add_substitution(di, module))
      return nullptr;
  }
  bool friend_mark = cpp_check_char(di, 'F');
  char peek = cpp_peek(di);
  cpp_component *ret = nullptr;
  if (is_digit(peek)) {
    ret = cpp_source_name(di);
  } else if (is_lower(peek)) {
    if (peek == 'o' && cpp_peek_next(di) == 'n')
      cpp_advance(di, 2);
    ret = cpp_operator_name(di);
    if (ret && ret->kind == CPP_OPERATOR) {
      di->expansion += ret->u.oper.op->len + 7;
      if (std::strcmp(ret->u.oper.op->code, "li") == 0)
        ret = cpp_make_comp(di, CPP_UNARY, ret, cpp_source_name(di));
    }
  } else if (peek == 'D' && cpp_peek_next(di) == 'C') {
    cpp_advance(di, 2);
    cpp_component *first = nullptr, **slot = &first;
    do {
      cpp_component *name = cpp_source_name(di);
      cpp_component *node = cpp_make_comp(di, CPP_STRUCTURED_BINDING, name, nullptr);
      if (!node)
        return nullptr;
      *slot = node;
      slot = &cpp_right(node);
    } while (!cpp_check_char(di, 'E'));
    ret = first;
  } else if (peek == 'C' || peek == 'D') {
    ret = ctor_dtor_name(di);
  } else if (peek == 'L') {
    cpp_advance(di, 1);
    ret = cpp_source_name(di);
    if (ret && !discriminator(di))
      return nullptr;
  } else if (peek == 'U') {
    switch (cpp_peek_next(di)) {
    case 't': ret = unnamed_type(di); break;
    case 'l': ret = lambda(di); break;
    case 'e': ret = unnamed_enum(di); break;
    default: return nullptr;
    }
  } else {
    return nullptr;
  }
  if (!ret)
    return nullptr;
  if (module)
    ret = cpp_make_comp(di, CPP_MODULE_ENTITY, ret, module);
  if (ret && cpp_peek(di) == 'B') {
    cpp_component *hold_last = di->last_name;
    while (ret && cpp_check_char(di, 'B'))
      ret = cpp_make_comp(di, CPP_TAGGED_NAME, ret, cpp_source_name(di));
    di->last_name = hold_last;
  }
  if (ret && friend_mark)
    ret = cpp_make_comp(di, CPP_FRIEND, ret, nullptr);
  if (ret && scope)
    ret = cpp_make_comp(di, CPP_QUAL_NAME, scope, ret);
  return ret;
}

namespace {

bool discriminator(cpp_parse_state *di) {
  if (cpp_peek(di) != '_')
    return true;
  cpp_advance(di, 1);
  bool wide = cpp_check_char(di, '_');
  if (cpp_peek(di) == 'n')
    return false;
  int num = cpp_number(di);
  if (num < 0)
    return false;
  if (wide && num >= 10 && !cpp_check_char(di, '_'))
    return false;
  return true;
}

const cpp_builtin_type_info *builtin_for_letter(char c) {
  if (c < 'a' || c > 'z')
    return nullptr;
  const cpp_builtin_type_info *t = &cpp_builtin_type_table[c - 'a'];
  return t->name ? t : nullptr;
}

}  // namespace

cpp_component *cpp_template_param(cpp_parse_state *di) {
  if (!cpp_check_char(di, 'T'))
    return nullptr;
  int param = cpp_compact_number(di);
  if (param < 0)
    return nullptr;
  cpp_component *p = make_leaf(di, CPP_TEMPLATE_PARAM);
  if (p)
    p->u.number.number = param;
  return p;
}

cpp_component *cpp_template_arg(cpp_parse_state *di) {
  switch (cpp_peek(di)) {
  case 'X': {
    cpp_advance(di, 1);
    bool was = di->is_expression;
    di->is_expression = true;
    cpp_component *ret = cpp_expression(di);
    di->is_expression = was;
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
  cpp_component *hold_last = di->last_name;
  if (cpp_peek(di) != 'I' && cpp_peek(di) != 'J')
    return nullptr;
  cpp_advance(di, 1);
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
      bool was = di->is_expression;
      di->is_expression = true;
      cpp_component *constraint = cpp_expression(di);
      di->is_expression = was;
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

namespace {

cpp_component *substitution(cpp_parse_state *di, bool prefix) {
  if (!cpp_check_char(di, 'S'))
    return nullptr;
  char c = cpp_next_char(di);
  if (c == '_' || is_digit(c) || is_upper(c)) {
    unsigned id = 0;
    if (c != '_') {
      do {
        unsigned v;
        if (is_digit(c)) v = unsigned(c - '0');
        else if (is_upper(c)) v = unsigned(c - 'A' + 10);
        else return nullptr;
        if (id > (UINT_MAX - v) / 36)
          return nullptr;
        id = id * 36 + v;
        c = cpp_next_char(di);
      } while (c != '_');
      if (id == UINT_MAX)
        return nullptr;
      id++;
    }
    if (id >= unsigned(di->next_sub))
      return nullptr;
    return di->subs[id];
  }
  bool verbose = di->options & DEMANGLE_OPT_VERBOSE;
  if (!verbose && prefix) {
    char peek = cpp_peek(di);
    if (peek == 'C' || peek == 'D')
      verbose = true;
  }
  for (const cpp_std_substitution &p : cpp_std_substitution_table) {
    if (p.code != c)
      continue;
    if (p.set_last_name)
      di->last_name = make_sub(di, p.set_last_name, p.set_last_name_len);
    const char *s = verbose ? p.full_expansion : p.simple_expansion;
    int len = verbose ? p.full_len : p.simple_len;
    di->expansion += len;
    cpp_component *dc = make_sub(di, s, len);
    if (dc && cpp_peek(di) == 'B') {
      cpp_component *hold_last = di->last_name;
      while (dc && cpp_check_char(di, 'B'))
        dc = cpp_make_comp(di, CPP_TAGGED_NAME, dc, cpp_source_name(di));
      di->last_name = hold_last;
      if (!cpp_add_substitution(di, dc))
        return nullptr;
    }
    return dc;
  }
  return nullptr;
}

}  // namespace

cpp_component *cpp_prefix(cpp_parse_state *di, bool substable) {
  cpp_component *ret = nullptr, *module = nullptr;
  for (;;) {
    char peek = cpp_peek(di);
    if (peek == '\0')
      return nullptr;
    cpp_component *dc;
    bool is_sub = false;
    if (peek == 'D' && (cpp_peek_next(di) == 'T' || cpp_peek_next(di) == 't')) {
      if (ret)
        return nullptr;
      dc = cpp_type(di);
    } else if (peek == 'I') {
      if (!ret)
        return nullptr;
      dc = cpp_make_comp(di, CPP_TEMPLATE, ret, cpp_template_args(di));
    } else if (peek == 'T') {
      if (ret)
        return nullptr;
      dc = cpp_template_param(di);
    } else if (peek == 'M') {
      // Closure prefix of a data member: skipped.
      cpp_advance(di, 1);
      continue;
    } else if (peek == 'S') {
      dc = substitution(di, true);
      if (!dc)
        return nullptr;
      if (dc->kind == CPP_MODULE_NAME || dc->kind == CPP_MODULE_PARTITION) {
        module = dc;
        continue;
      }
      if (ret)
        return nullptr;
      is_sub = true;
    } else {
      dc = cpp_unqualified_name(di, ret, module);
      module = nullptr;
    }
    if (!dc)
      return nullptr;
    ret = dc;
    if (cpp_peek(di) == 'E')
      return ret;
    if (substable && !is_sub && !cpp_add_substitution(di, ret))
      return nullptr;
  }
}

namespace {

cpp_component *nested_name(cpp_parse_state *di) {
  if (!cpp_check_char(di, 'N'))
    return nullptr;
  cpp_component *ret = nullptr, *rqual = nullptr;
  cpp_component **pret;
  if (cpp_peek(di) == 'H') {
    cpp_advance(di, 1);
    rqual = cpp_make_comp(di, CPP_XOBJ_MEMBER_FUNCTION, nullptr, nullptr);
    pret = &ret;
  } else {
    pret = cv_qualifiers(di, &ret, true);
    if (!pret)
      return nullptr;
    char peek = cpp_peek(di);
    if (peek == 'R' || peek == 'O') {
      cpp_advance(di, 1);
      di->expansion += peek == 'R' ? 2 : 3;
      rqual = cpp_make_comp(di, peek == 'R' ? CPP_REFERENCE_THIS : CPP_RVALUE_REFERENCE_THIS,
                            nullptr, nullptr);
    }
  }
  *pret = cpp_prefix(di, true);
  if (!*pret)
    return nullptr;
  if (rqual) {
    cpp_left(rqual) = ret;
    ret = rqual;
  }
  if (!cpp_check_char(di, 'E'))
    return nullptr;
  return ret;
}

cpp_component *local_name(cpp_parse_state *di) {
  if (!cpp_check_char(di, 'Z'))
    return nullptr;
  cpp_component *function = cpp_encoding(di, false);
  if (!function || !cpp_check_char(di, 'E'))
    return nullptr;
  cpp_component *name;
  if (cpp_peek(di) == 's') {
    cpp_advance(di, 1);
    if (!discriminator(di))
      return nullptr;
    name = cpp_make_name(di, "string literal", int(sizeof "string literal" - 1));
  } else {
    int num = -1;
    if (cpp_peek(di) == 'd') {
      cpp_advance(di, 1);
      num = cpp_compact_number(di);
      if (num < 0)
        return nullptr;
    }
    name = name_rule(di, false);
    if (name && name->kind != CPP_LAMBDA && name->kind != CPP_UNNAMED_TYPE &&
        !discriminator(di))
      return nullptr;
    if (name && num >= 0)
      name = make_unary_num(di, CPP_DEFAULT_ARG, name, num);
  }
  if (!name)
    return nullptr;
  if (function->kind == CPP_TYPED_NAME && cpp_right(function) &&
      cpp_right(function)->kind == CPP_FUNCTION_TYPE)
    cpp_left(cpp_right(function)) = nullptr;
  return cpp_make_comp(di, CPP_LOCAL_NAME, function, name);
}

cpp_component *name_rule(cpp_parse_state *di, bool substable) {
  cpp_component *dc = nullptr, *module = nullptr;
  bool subst = false;
  switch (cpp_peek(di)) {
  case 'N':
    dc = nested_name(di);
    break;
  case 'Z':
    dc = local_name(di);
    break;
  case 'U':
    dc = cpp_unqualified_name(di, nullptr, nullptr);
    break;
  case 'S': {
    if (cpp_peek_next(di) == 't') {
      cpp_advance(di, 2);
      dc = cpp_make_name(di, "std", 3);
      di->expansion += 3;
    }
    if (cpp_peek(di) == 'S') {
      cpp_component *s = substitution(di, false);
      if (!s)
        return nullptr;
      if (s->kind == CPP_MODULE_NAME || s->kind == CPP_MODULE_PARTITION) {
        module = s;
      } else if (!dc) {
        dc = s;
        subst = true;
        break;
      } else {
        return nullptr;
      }
    }
    dc = cpp_unqualified_name(di, dc, module);
    if (dc && cpp_peek(di) == 'I') {
      if (!cpp_add_substitution(di, dc))
        return nullptr;
      dc = cpp_make_comp(di, CPP_TEMPLATE, dc, cpp_template_args(di));
    }
    if (dc && substable && !cpp_add_substitution(di, dc))
      return nullptr;
    return dc;
  }
  default:
    dc = cpp_unqualified_name(di, nullptr, nullptr);
    if (dc && cpp_peek(di) == 'I') {
      if (!cpp_add_substitution(di, dc))
        return nullptr;
      dc = cpp_make_comp(di, CPP_TEMPLATE, dc, cpp_template_args(di));
    }
    break;
  }
  if (dc && subst && cpp_peek(di) == 'I') {
    dc = cpp_make_comp(di, CPP_TEMPLATE, dc, cpp_template_args(di));
    subst = false;
  }
  if (dc && substable && !subst && !cpp_add_substitution(di, dc))
    return nullptr;
  return dc;
}

// Reads cv-qualifiers and exception forms; returns the slot the qualified
// thing goes into.
cpp_component **cv_qualifiers(cpp_parse_state *di, cpp_component **pret, bool member_fn) {
  cpp_component **pstart = pret;
  for (;;) {
    char peek = cpp_peek(di);
    cpp_component_kind kind;
    cpp_component *right = nullptr;
    if (peek == 'r') {
      cpp_advance(di, 1);
      kind = member_fn ? CPP_RESTRICT_THIS : CPP_RESTRICT;
      di->expansion += 9;
    } else if (peek == 'V') {
      cpp_advance(di, 1);
      kind = member_fn ? CPP_VOLATILE_THIS : CPP_VOLATILE;
      di->expansion += 9;
    } else if (peek == 'K') {
      cpp_advance(di, 1);
      kind = member_fn ? CPP_CONST_THIS : CPP_CONST;
      di->expansion += 6;
    } else if (peek == 'D') {
      char next = cpp_peek_next(di);
      if (next == 'x') {
        cpp_advance(di, 2);
        kind = CPP_TRANSACTION_SAFE;
        di->expansion += 17;
      } else if (next == 'o' || next == 'O') {
        cpp_advance(di, 2);
        kind = CPP_NOEXCEPT;
        di->expansion += 9;
        if (next == 'O') {
          bool was = di->is_expression;
          di->is_expression = true;
          right = cpp_expression(di);
          di->is_expression = was;
          if (!right || !cpp_check_char(di, 'E'))
            return nullptr;
        }
      } else if (next == 'w') {
        cpp_advance(di, 2);
        kind = CPP_THROW_SPEC;
        di->expansion += 6;
        right = parmlist(di);
        if (!right || !cpp_check_char(di, 'E'))
          return nullptr;
      } else {
        break;
      }
    } else {
      break;
    }
    cpp_component *q = cpp_make_comp(di, kind, nullptr, right);
    if (!q)
      return nullptr;
    *pret = q;
    pret = &cpp_left(q);
  }
  if (!member_fn && cpp_peek(di) == 'F') {
    for (cpp_component **p = pstart; p != pret; p = &cpp_left(*p)) {
      switch ((*p)->kind) {
      case CPP_RESTRICT: (*p)->kind = CPP_RESTRICT_THIS; break;
      case CPP_VOLATILE: (*p)->kind = CPP_VOLATILE_THIS; break;
      case CPP_CONST: (*p)->kind = CPP_CONST_THIS; break;
      default: break;
      }
    }
  }
  return pret;
}

cpp_component *parmlist(cpp_parse_state *di) {
  cpp_component *tl = nullptr, **slot = &tl;
  for (;;) {
    char c = cpp_peek(di);
    if (c == '\0' || c == 'E' || c == '.' || c == 'Q')
      break;
    if ((c == 'R' || c == 'O') && cpp_peek_next(di) == 'E')
      break;
    cpp_component *type = cpp_type(di);
    if (!type)
      return nullptr;
    cpp_component *node = cpp_make_comp(di, CPP_ARGLIST, type, nullptr);
    if (!node)
      return nullptr;
    *slot = node;
    slot = &cpp_right(node);
  }
  if (!tl)
    return nullptr;
  // (void) is an empty list.
  if (!cpp_right(tl) && cpp_left(tl)->kind == CPP_BUILTIN_TYPE &&
      cpp_left(tl)->u.builtin.type->print == CPP_PRINT_VOID) {
    di->expansion -= cpp_left(tl)->u.builtin.type->len;
    cpp_left(tl) = nullptr;
  }
  return tl;
}

cpp_component *bare_function_type(cpp_parse_state *di, bool has_return) {
  if (cpp_check_char(di, 'J'))
    has_return = true;
  cpp_component *return_type = nullptr;
  if (has_return) {
    return_type = cpp_type(di);
    if (!return_type)
      return nullptr;
  }
  cpp_component *tl = parmlist(di);
  if (!tl)
    return nullptr;
  return cpp_make_comp(di, CPP_FUNCTION_TYPE, return_type, tl);
}

cpp_component *function_type(cpp_parse_state *di) {
  if (!(di->options & DEMANGLE_OPT_NO_LIMITS) && di->recursion_level > 2048)
    return nullptr;
  if (!cpp_check_char(di, 'F'))
    return nullptr;
  cpp_check_char(di, 'Y');
  di->recursion_level++;
  cpp_component *ret = bare_function_type(di, true);
  di->recursion_level--;
  if (!ret)
    return nullptr;
  char peek = cpp_peek(di);
  if (peek == 'R' || peek == 'O') {
    cpp_advance(di, 1);
    di->expansion += peek == 'R' ? 2 : 3;
    ret = cpp_make_comp(di, peek == 'R' ? CPP_REFERENCE_THIS : CPP_RVALUE_REFERENCE_THIS, ret,
                        nullptr);
  }
  if (!ret || !cpp_check_char(di, 'E'))
    return nullptr;
  return ret;
}

cpp_component *array_type(cpp_parse_state *di) {
  if (!cpp_check_char(di, 'A'))
    return nullptr;
  cpp_component *dim = nullptr;
  if (cpp_peek(di) != '_') {
    if (is_digit(cpp_peek(di))) {
      const char *s = di->n;
      while (is_digit(cpp_peek(di)))
        cpp_advance(di, 1);
      dim = cpp_make_name(di, s, int(di->n - s));
    } else {
      bool was = di->is_expression;
      di->is_expression = true;
      dim = cpp_expression(di);
      di->is_expression = was;
    }
    if (!dim)
      return nullptr;
  }
  if (!cpp_check_char(di, '_'))
    return nullptr;
  return cpp_make_comp(di, CPP_ARRAY_TYPE, dim, cpp_type(di));
}

cpp_component *vector_type(cpp_parse_state *di) {
  cpp_component *dim;
  if (cpp_check_char(di, '_')) {
    bool was = di->is_expression;
    di->is_expression = true;
    dim = cpp_expression(di);
    di->is_expression = was;
  } else {
    int n = cpp_number(di);
    dim = n < 0 ? nullptr : cpp_make_number(di, n);
  }
  if (!dim || !cpp_check_char(di, '_'))
    return nullptr;
  return cpp_make_comp(di, CPP_VECTOR_TYPE, dim, cpp_type(di));
}

cpp_component *fixed_float(cpp_parse_state *di) {
  int bits = cpp_number(di);
  if (bits < 0)
    return nullptr;
  if (cpp_check_char(di, 'b')) {
    if (bits != 16)
      return nullptr;
    di->expansion += cpp_builtin_type_table[CPP_BUILTIN_BFLOAT16].len;
    return cpp_make_builtin(di, &cpp_builtin_type_table[CPP_BUILTIN_BFLOAT16]);
  }
  char suffix = 0;
  if (cpp_check_char(di, 'x'))
    suffix = 'x';
  else if (!cpp_check_char(di, '_'))
    return nullptr;
  if (bits > SHRT_MAX)
    return nullptr;
  cpp_component *p = make_leaf(di, CPP_FIXED_TYPE);
  if (p) {
    p->u.fixed.type = &cpp_builtin_type_table[CPP_BUILTIN_FLOAT];
    p->u.fixed.bits = short(bits);
    p->u.fixed.suffix = suffix;
  }
  return p;
}

}  // namespace

cpp_component *cpp_type(cpp_parse_state *di) {
  cpp_depth_guard guard(di);
  if (!guard.ok)
    return nullptr;
  char peek = cpp_peek(di);
  cpp_component *ret = nullptr;
  bool can_subst = true;

  if (peek == 'r' || peek == 'V' || peek == 'K' ||
      (peek == 'D' && (cpp_peek_next(di) == 'x' || cpp_peek_next(di) == 'o' ||
                       cpp_peek_next(di) == 'O' || cpp_peek_next(di) == 'w'))) {
    cpp_component **pret = cv_qualifiers(di, &ret, false);
    if (!pret)
      return nullptr;
    *pret = cpp_peek(di) == 'F' ? function_type(di) : cpp_type(di);
    if (!*pret)
      return nullptr;
    if ((*pret)->kind == CPP_REFERENCE_THIS || (*pret)->kind == CPP_RVALUE_REFERENCE_THIS) {
      // The ref-qualifier goes outside the cv-qualifiers.
      cpp_component *fn = cpp_left(*pret);
      cpp_left(*pret) = ret;
      ret = *pret;
      *pret = fn;
    }
    return cpp_add_substitution(di, ret) ? ret : nullptr;
  }

  switch (peek) {
  case 'a': case 'b': case 'c': case 'd': case 'e': case 'f': case 'g': case 'h':
  case 'i': case 'j': case 'l': case 'm': case 'n': case 'o': case 's': case 't':
  case 'v': case 'w': case 'x': case 'y': case 'z': {
    const cpp_builtin_type_info *t = builtin_for_letter(peek);
    ret = cpp_make_builtin(di, t);
    di->expansion += t->len;
    can_subst = false;
    cpp_advance(di, 1);
    break;
  }
  case 'u':
    cpp_advance(di, 1);
    ret = cpp_make_comp(di, CPP_VENDOR_TYPE, cpp_source_name(di), nullptr);
    break;
  case 'F':
    ret = function_type(di);
    break;
  case 'A':
    ret = array_type(di);
    break;
  case 'M': {
    cpp_advance(di, 1);
    cpp_component *cl = cpp_type(di);
    cpp_component *mem = cl ? cpp_type(di) : nullptr;
    ret = cpp_make_comp(di, CPP_PTRMEM_TYPE, cl, mem);
    break;
  }
  case 'T':
    ret = cpp_template_param(di);
    if (ret && cpp_peek(di) == 'I') {
      if (di->is_conversion) {
        // Tentative: kept only when another 'I' follows the arguments.
        const char *save_n = di->n;
        int save_comp = di->next_comp, save_sub = di->next_sub, save_exp = di->expansion;
        cpp_component *args = cpp_template_args(di);
        if (args && cpp_peek(di) == 'I') {
          if (!cpp_add_substitution(di, ret))
            return nullptr;
          ret = cpp_make_comp(di, CPP_TEMPLATE, ret, args);
        } else {
          di->n = save_n;
          di->next_comp = save_comp;
          di->next_sub = save_sub;
          di->expansion = save_exp;
        }
      } else {
        if (!cpp_add_substitution(di, ret))
          return nullptr;
        ret = cpp_make_comp(di, CPP_TEMPLATE, ret, cpp_template_args(di));
      }
    }
    break;
  case 'O': case 'P': case 'R': case 'C': case 'G': {
    cpp_advance(di, 1);
    cpp_component_kind kind = peek == 'O' ? CPP_RVALUE_REFERENCE
                              : peek == 'P' ? CPP_POINTER
                              : peek == 'R' ? CPP_REFERENCE
                              : peek == 'C' ? CPP_COMPLEX : CPP_IMAGINARY;
    ret = cpp_make_comp(di, kind, cpp_type(di), nullptr);
    break;
  }
  case 'U':
    if (is_digit(cpp_peek_next(di))) {
      cpp_advance(di, 1);
      cpp_component *name = cpp_source_name(di);
      if (name && cpp_peek(di) == 'I')
        name = cpp_make_comp(di, CPP_TEMPLATE, name, cpp_template_args(di));
      ret = name ? cpp_make_comp(di, CPP_VENDOR_TYPE_QUAL, cpp_type(di), name) : nullptr;
    } else {
      ret = cpp_unqualified_name(di, nullptr, nullptr);
    }
    break;
  case 'D': {
    cpp_advance(di, 1);
    char c = cpp_next_char(di);
    can_subst = true;
    switch (c) {
    case 'T': case 't': {
      bool was = di->is_expression;
      di->is_expression = true;
      cpp_component *e = cpp_expression(di);
      di->is_expression = was;
      ret = cpp_make_comp(di, CPP_DECLTYPE, e, nullptr);
      if (!ret || !cpp_check_char(di, 'E'))
        return nullptr;
      break;
    }
    case 'p':
      ret = cpp_make_comp(di, CPP_PACK_EXPANSION, cpp_type(di), nullptr);
      break;
    case 'a':
      ret = cpp_make_name(di, "auto", 4);
      can_subst = false;
      break;
    case 'c':
      ret = cpp_make_name(di, "decltype(auto)", 14);
      can_subst = false;
      break;
    case 'f': case 'd': case 'e': case 'h': case 'u': case 's': case 'i': case 'n': {
      int row = c == 'f' ? CPP_BUILTIN_DF : c == 'd' ? CPP_BUILTIN_DD
              : c == 'e' ? CPP_BUILTIN_DE : c == 'h' ? CPP_BUILTIN_DH
              : c == 'u' ? CPP_BUILTIN_DU : c == 's' ? CPP_BUILTIN_DS
              : c == 'i' ? CPP_BUILTIN_DI : CPP_BUILTIN_DN;
      ret = cpp_make_builtin(di, &cpp_builtin_type_table[row]);
      di->expansion += cpp_builtin_type_table[row].len;
      can_subst = false;
      break;
    }
    case 'F':
      ret = fixed_float(di);
      can_subst = false;
      break;
    case 'v':
      ret = vector_type(di);
      break;
    default:
      return nullptr;
    }
    break;
  }
  default:
    return name_rule(di, true);
  }
  if (can_subst && ret && !cpp_add_substitution(di, ret))
    return nullptr;
  return ret;
}

namespace {

bool call_offset(cpp_parse_state *di, char c) {
  if (c == '\0')
    c = cpp_next_char(di);
  if (c == 'h') {
    cpp_number(di);
  } else if (c == 'v') {
    cpp_number(di);
    if (!cpp_check_char(di, '_'))
      return false;
    cpp_number(di);
  } else {
    return false;
  }
  return cpp_check_char(di, '_');
}

cpp_component *make_character(cpp_parse_state *di, int c) {
  cpp_component *p = make_leaf(di, CPP_CHARACTER);
  if (p)
    p->u.character.character = c;
  return p;
}

cpp_component *java_resource(cpp_parse_state *di) {
  int len = cpp_number(di);
  if (len <= 1 || !cpp_check_char(di, '_'))
    return nullptr;
  len--;
  const char *p = di->n, *end = p + len;
  if (di->send - p < len)
    return nullptr;
  cpp_component *result = nullptr;
  while (p < end) {
    cpp_component *next;
    if (*p == '$') {
      if (end - p < 2)
        return nullptr;
      int c = p[1] == 'S' ? '/' : p[1] == '_' ? '.' : p[1] == '$' ? '$' : 0;
      if (!c)
        return nullptr;
      next = make_character(di, c);
      p += 2;
    } else {
      const char *q = p;
      while (q < end && *q != '$')
        q++;
      next = cpp_make_name(di, p, int(q - p));
      p = q;
    }
    if (!next)
      return nullptr;
    result = result ? cpp_make_comp(di, CPP_COMPOUND_NAME, result, next) : next;
    if (!result)
      return nullptr;
  }
  cpp_advance(di, len);
  return cpp_make_comp(di, CPP_JAVA_RESOURCE, result, nullptr);
}

cpp_component *special_name(cpp_parse_state *di) {
  di->expansion += 20;
  if (cpp_check_char(di, 'T')) {
    char c = cpp_next_char(di);
    switch (c) {
    case 'V':
      di->expansion -= 5;
      return cpp_make_comp(di, CPP_VTABLE, cpp_type(di), nullptr);
    case 'T':
      di->expansion -= 10;
      return cpp_make_comp(di, CPP_VTT, cpp_type(di), nullptr);
    case 'I': return cpp_make_comp(di, CPP_TYPEINFO, cpp_type(di), nullptr);
    case 'S': return cpp_make_comp(di, CPP_TYPEINFO_NAME, cpp_type(di), nullptr);
    case 'F': return cpp_make_comp(di, CPP_TYPEINFO_FN, cpp_type(di), nullptr);
    case 'J': return cpp_make_comp(di, CPP_JAVA_CLASS, cpp_type(di), nullptr);
    case 'H': return cpp_make_comp(di, CPP_TLS_INIT, name_rule(di, false), nullptr);
    case 'W': return cpp_make_comp(di, CPP_TLS_WRAPPER, name_rule(di, false), nullptr);
    case 'A': return cpp_make_comp(di, CPP_TPARM_OBJ, cpp_template_arg(di), nullptr);
    case 'h':
      if (!call_offset(di, 'h'))
        return nullptr;
      return cpp_make_comp(di, CPP_THUNK, cpp_encoding(di, false), nullptr);
    case 'v':
      if (!call_offset(di, 'v'))
        return nullptr;
      return cpp_make_comp(di, CPP_VIRTUAL_THUNK, cpp_encoding(di, false), nullptr);
    case 'c':
      if (!call_offset(di, '\0') || !call_offset(di, '\0'))
        return nullptr;
      return cpp_make_comp(di, CPP_COVARIANT_THUNK, cpp_encoding(di, false), nullptr);
    case 'C': {
      cpp_component *derived = cpp_type(di);
      if (cpp_peek(di) == 'n')
        return nullptr;
      int offset = cpp_number(di);
      if (offset < 0 || !cpp_check_char(di, '_'))
        return nullptr;
      cpp_component *base = cpp_type(di);
      return cpp_make_comp(di, CPP_CONSTRUCTION_VTABLE, base, derived);
    }
    default:
      return nullptr;
    }
  }
  if (cpp_check_char(di, 'G')) {
    switch (cpp_next_char(di)) {
    case 'V':
      return cpp_make_comp(di, CPP_GUARD, name_rule(di, false), nullptr);
    case 'R': {
      cpp_component *name = name_rule(di, false);
      int num = cpp_compact_number(di);
      return num < 0 ? nullptr
                     : cpp_make_comp(di, CPP_REFTEMP, name, cpp_make_number(di, num));
    }
    case 'A':
      return cpp_make_comp(di, CPP_HIDDEN_ALIAS, cpp_encoding(di, false), nullptr);
    case 'T': {
      char c = cpp_next_char(di);
      if (c == '\0')
        return nullptr;
      return cpp_make_comp(di, c == 'n' ? CPP_NONTRANSACTION_CLONE : CPP_TRANSACTION_CLONE,
                           cpp_encoding(di, false), nullptr);
    }
    case 'I': {
      cpp_component *module = nullptr;
      if (cpp_peek(di) != 'W')
        return nullptr;
      while (cpp_check_char(di, 'W')) {
        bool partition = cpp_check_char(di, 'P');
        cpp_component *name = cpp_source_name(di);
        module = cpp_make_comp(di, partition ? CPP_MODULE_PARTITION : CPP_MODULE_NAME, module,
                               name);
        if (!module || !cpp_add_substitution(di, module))
          return nullptr;
      }
      return cpp_make_comp(di, CPP_MODULE_INIT, module, nullptr);
    }
    case 'r':
      return java_resource(di);
    default:
      return nullptr;
    }
  }
  return nullptr;
}

// The implicit-object qualifiers stripped from a name printed without
// its parameters.
cpp_component *strip_fnquals(cpp_component *dc) {
  while (dc && cpp_is_fnqual(dc))
    dc = cpp_left(dc);
  return dc;
}

}  // namespace

cpp_component *cpp_encoding(cpp_parse_state *di, bool top_level) {
  cpp_depth_guard guard(di);
  if (!guard.ok)
    return nullptr;
  char peek = cpp_peek(di);
  if (peek == 'G' || peek == 'T')
    return special_name(di);
  cpp_component *dc = name_rule(di, false);
  if (!dc)
    return nullptr;
  if (top_level && !(di->options & DEMANGLE_OPT_PARAMS)) {
    dc = strip_fnquals(dc);
    if (dc && dc->kind == CPP_LOCAL_NAME) {
      cpp_component *entity = strip_fnquals(cpp_right(dc));
      if (!entity)
        return nullptr;
      cpp_right(dc) = entity;
    }
    return dc;
  }
  peek = cpp_peek(di);
  if (peek == '\0' || peek == 'E')
    return dc;
  cpp_component *ftype = bare_function_type(di, has_return_type(dc));
  if (!ftype)
    return nullptr;
  if (!top_level && dc->kind == CPP_LOCAL_NAME)
    cpp_left(ftype) = nullptr;
  if (cpp_peek(di) == 'Q') {
    cpp_advance(di, 1);
    bool was = di->is_expression;
    di->is_expression = true;
    cpp_component *constraint = cpp_expression(di);
    di->is_expression = was;
    ftype = cpp_make_comp(di, CPP_CONSTRAINTS, ftype, constraint);
    if (!ftype)
      return nullptr;
  }
  return cpp_make_comp(di, CPP_TYPED_NAME, dc, ftype);
}

namespace {

cpp_component *clone_suffix(cpp_parse_state *di, cpp_component *encoding) {
  const char *suffix = di->n;
  const char *pend = suffix + 1;  // the '.'
  if (is_lower(*pend) || *pend == '_' || is_digit(*pend)) {
    pend++;
    while (is_lower(*pend) || *pend == '_' || is_digit(*pend))
      pend++;
  }
  while (pend[0] == '.' && is_digit(pend[1])) {
    pend += 2;
    while (is_digit(*pend))
      pend++;
  }
  cpp_advance(di, int(pend - suffix));
  cpp_component *n = cpp_make_name(di, suffix, int(pend - suffix));
  return cpp_make_comp(di, CPP_CLONE, encoding, n);
}

}  // namespace

cpp_component *cpp_mangled_name(cpp_parse_state *di, bool top_level) {
  // "_Z", or "Z" alone below the top level.
  if (!cpp_check_char(di, '_') && top_level)
    return nullptr;
  if (!cpp_check_char(di, 'Z'))
    return nullptr;
  cpp_component *p = cpp_encoding(di, top_level);
  if (top_level && (di->options & DEMANGLE_OPT_PARAMS)) {
    while (p && cpp_peek(di) == '.' &&
           (is_lower(cpp_peek_next(di)) || cpp_peek_next(di) == '_' ||
            is_digit(cpp_peek_next(di))))
      p = clone_suffix(di, p);
  }
  return p;
}

void cpp_parse_init(const char *text, int options, size_t length, cpp_parse_state *di) {
  di->s = text;
  di->send = text + length;
  di->options = options;
  di->n = text;
  di->comps = nullptr;
  di->next_comp = 0;
  di->num_comps = int(2 * length);
  di->subs = nullptr;
  di->next_sub = 0;
  di->num_subs = int(length);
  di->last_name = nullptr;
  di->expansion = 0;
  di->is_expression = false;
  di->is_conversion = false;
  di->recursion_level = 0;
  di->depth = 0;
}
