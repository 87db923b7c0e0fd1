// C++ demangler parser, names: source names, operator names,
// constructors and destructors, lambdas and unnamed types, unqualified,
// nested and local names, prefixes, discriminators and substitutions.
#include <climits>
#include <cstring>

#include "demangle/cplus-internal.h"

namespace {

// Each parser here consumes input at di->n and returns a component from the pool in di, or null on
// failure, which callers pass upward. cpp_name chooses between nested, local, std and plain forms;
// nested names go through cpp_prefix, which grows a qualified name by calling cpp_unqualified_name
// with everything read so far as its scope. Two pieces of shared state tie the rules together:
// di->last_name, which a later constructor or destructor code borrows as its class name, and
// di->subs, whose indexes are right only if entries are added in the exact order of parsing.
cpp_component *make_sub(cpp_parse_state *di, const char *s, int len) {
  cpp_component *p = cpp_make_leaf(di, CPP_SUB_STD);
  if (p) {
    p->u.name.s = s;
    p->u.name.len = len;
  }
  return p;
}

// Used for numbered lambdas and default-argument scopes, with num counted from zero. Sub is not
// checked here, so callers refuse null first.
cpp_component *make_unary_num(cpp_parse_state *di, cpp_component_kind kind, cpp_component *sub,
                              int num) {
  cpp_component *p = cpp_make_leaf(di, kind);
  if (p) {
    p->u.unary_num.sub = sub;
    p->u.unary_num.num = num;
  }
  return p;
}

// Declared early because cpp_unqualified_name calls it ahead of its definition.
bool discriminator(cpp_parse_state *di);

// The component points into the mangled text instead of copying it, so the text must outlive the
// tree. The caller has made sure that len is positive.
cpp_component *identifier(cpp_parse_state *di, int len) {
  const char *name = di->n;
  // Compares against the bytes left rather than adding len to the pointer, so a huge length cannot
  // form an out-of-range pointer.
  if (di->send - name < len)
    return nullptr;
  cpp_advance(di, len);
  if ((di->options & DEMANGLE_OPT_JAVA) && cpp_peek(di) == '$')
    cpp_advance(di, 1);
  // The anonymous namespace's generated name.
  if (len >= 10 && std::memcmp(name, "_GLOBAL_", 8) == 0 &&
      (name[8] == '.' || name[8] == '_' || name[8] == '$') && name[9] == 'N') {
    // The replacement is 21 characters, and sizeof counts 22 with the terminator. A generated name
    // of 12 bytes therefore changes expansion by -(12 - 22), a growth of 10.
    di->expansion -= len - int(sizeof "(anonymous namespace)");
    return cpp_make_name(di, "(anonymous namespace)", int(sizeof "(anonymous namespace)" - 1));
  }
  return cpp_make_name(di, name, len);
}

}  // namespace

// Reads a decimal length and then that many bytes, so 3foo gives foo. The result also becomes
// di->last_name; a rule that reads a name which must not serve as a class name has to save and
// restore that field around the call.
cpp_component *cpp_source_name(cpp_parse_state *di) {
  if (cpp_peek(di) == 'n')
    return nullptr;
  int len = cpp_number(di);
  if (len <= 0)
    return nullptr;
  cpp_component *ret = identifier(di, len);
  // Stored even when null, so a failed name leaves no stale one behind.
  di->last_name = ret;
  return ret;
}

// Tries a vendor operator, then a conversion or cast, then the table. The two characters read are
// not put back on failure.
cpp_component *cpp_operator_name(cpp_parse_state *di) {
  char c1 = cpp_next_char(di);
  char c2 = cpp_next_char(di);
  // The digit is the operand count and a source name follows: v23foo has two operands and the name
  // foo.
  if (c1 == 'v' && cpp_is_digit(c2)) {
    cpp_component *name = cpp_source_name(di);
    cpp_component *p = name ? cpp_make_leaf(di, CPP_EXTENDED_OPERATOR) : nullptr;
    if (p) {
      p->u.extended_operator.args = c2 - '0';
      p->u.extended_operator.name = name;
    }
    return p;
  }
  if (c1 == 'c' && c2 == 'v') {
    bool was_conversion = di->is_conversion;
    // Outside an expression cv is a conversion operator, inside one it is a cast. The flag must be
    // set before cpp_type runs, because it decides there who owns the template arguments after a
    // template parameter. The old value comes back afterwards so that nesting works.
    di->is_conversion = !di->is_expression;
    cpp_component *type = cpp_type(di);
    cpp_component *res =
        cpp_make_comp(di, di->is_conversion ? CPP_CONVERSION : CPP_CAST, type, nullptr);
    di->is_conversion = was_conversion;
    return res;
  }
  // The search relies on the table being sorted by the first code character and then the second;
  // an entry added out of order can become unreachable.
  int low = 0, high = int(sizeof cpp_operator_table / sizeof cpp_operator_table[0]);
  while (low < high) {
    int i = low + (high - low) / 2;
    const cpp_operator_info *p = &cpp_operator_table[i];
    if (c1 == p->code[0] && c2 == p->code[1]) {
      cpp_component *op = cpp_make_leaf(di, CPP_OPERATOR);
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

// The mangling gives constructors and destructors no name of their own. In _ZN3FooC1Ev, reading
// 3Foo leaves Foo in di->last_name and C1 reuses it; with no last name the code is refused.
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
    // The type after CI is parsed to move past it and to register its substitutions; the component
    // itself is dropped.
    if (inheriting && !cpp_type(di))
      return nullptr;
    cpp_component *p = cpp_make_leaf(di, CPP_CTOR);
    if (p) {
      // The digit is cast directly, so the values of cpp_ctor_kind must stay equal to the codes 1
      // to 5.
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
    cpp_component *p = cpp_make_leaf(di, CPP_DTOR);
    if (p) {
      p->u.dtor.kind = kind;
      p->u.dtor.name = last;
    }
    return p;
  }
  return nullptr;
}

// UlvE_ is number 0 and UlvE0_ is number 1. Unlike the two rules below, this one adds no
// substitution itself.
cpp_component *lambda(cpp_parse_state *di) {
  cpp_advance(di, 2);  // "Ul"
  // slot is the link to fill next, so declarations chain through their right children in source
  // order.
  cpp_component *tparms = nullptr, **slot = &tparms;
  bool bad = false;
  for (;;) {
    cpp_component *p = cpp_template_parm_decl(di, &bad);
    if (!p)
      break;
    *slot = p;
    slot = &cpp_right(p);
  }
  // The loop ends both at input that is no declaration and at a broken declaration; only bad tells
  // them apart.
  if (bad)
    return nullptr;
  cpp_component *parms = cpp_parmlist(di);
  if (!parms || !cpp_check_char(di, 'E'))
    return nullptr;
  int num = cpp_compact_number(di);
  if (num < 0)
    return nullptr;
  // The child is the bare parameter list, or a head holding both lists when template parameters
  // were declared, so code reading a CPP_LAMBDA must accept either.
  cpp_component *sub = parms;
  if (tparms) {
    cpp_component *head = cpp_make_leaf(di, CPP_TEMPLATE_HEAD);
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
  cpp_component *p = cpp_make_leaf(di, CPP_UNNAMED_TYPE);
  if (!p)
    return nullptr;
  p->u.number.number = num;
  return cpp_add_substitution(di, p) ? p : nullptr;
}

// Built with cpp_make_leaf because cpp_make_comp refuses CPP_UNNAMED_ENUM, although the node uses
// the binary fields.
cpp_component *unnamed_enum(cpp_parse_state *di) {
  cpp_advance(di, 2);  // "Ue"
  cpp_component *type = cpp_type(di);
  cpp_component *name = type ? cpp_source_name(di) : nullptr;
  cpp_component *p = name ? cpp_make_leaf(di, CPP_UNNAMED_ENUM) : nullptr;
  if (!p)
    return nullptr;
  p->u.binary.left = type;
  p->u.binary.right = name;
  return cpp_add_substitution(di, p) ? p : nullptr;
}

}  // namespace

// The wrappers go on from the inside outward: module, tags, friend mark, and last the scope. Both
// scope and module may be null.
cpp_component *cpp_unqualified_name(cpp_parse_state *di, cpp_component *scope,
                                    cpp_component *module) {
  // Each piece takes the module so far as its left child, and each stage gets its own table entry
  // because later S codes may refer to it. W3fooWP3bar gives module foo, then partition bar on top
  // of it.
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
  if (cpp_is_digit(peek)) {
    ret = cpp_source_name(di);
  } else if (cpp_is_lower(peek)) {
    // An optional on before the operator code is skipped, so onpl and pl give the same component.
    if (peek == 'o' && cpp_peek_next(di) == 'n')
      cpp_advance(di, 2);
    ret = cpp_operator_name(di);
    if (ret && ret->kind == CPP_OPERATOR) {
      di->expansion += ret->u.oper.op->len + 7;
      // A literal operator is followed by its suffix as a source name: li3_km pairs the operator
      // with _km. A missing suffix makes cpp_make_comp return null.
      if (std::strcmp(ret->u.oper.op->code, "li") == 0)
        ret = cpp_make_comp(di, CPP_UNARY, ret, cpp_source_name(di));
    }
  } else if (peek == 'D' && cpp_peek_next(di) == 'C') {
    cpp_advance(di, 2);
    cpp_component *first = nullptr, **slot = &first;
    // The closing E is looked for only after a name, so at least one is required. DC1a1bE chains a
    // and then b.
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
    // Reading a tag overwrites last_name. Without the restore, the constructor in N3FooB3abiC1E
    // would be named abi instead of Foo.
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
  // "_" or "__" and a number; a '_' without one belongs to what follows
  // (the number of a reference temporary).
  const char *p = di->n;
  // Absence counts as success; false means a malformed discriminator. The value itself is not
  // kept.
  if (p[0] != '_')
    return true;
  char c = p[1] == '_' ? p[2] : p[1];
  if (!cpp_is_digit(c) && c != 'n')
    return true;
  cpp_advance(di, 1);
  bool wide = cpp_check_char(di, '_');
  if (cpp_peek(di) == 'n')
    return false;
  int num = cpp_number(di);
  if (num < 0)
    return false;
  // After two underscores, a number of 10 or more needs a closing one: __5 and __12_ pass, __12
  // fails.
  if (wide && num >= 10 && !cpp_check_char(di, '_'))
    return false;
  return true;
}

// The index is in base 36, digits before capitals, and shifted by one: S_ is entry 0, S0_ is 1,
// SA_ is 11 and S10_ is 37. Other letters select a standard abbreviation.
cpp_component *substitution(cpp_parse_state *di, bool prefix) {
  if (!cpp_check_char(di, 'S'))
    return nullptr;
  char c = cpp_next_char(di);
  if (c == '_' || cpp_is_digit(c) || cpp_is_upper(c)) {
    unsigned id = 0;
    if (c != '_') {
      do {
        unsigned v;
        if (cpp_is_digit(c)) v = unsigned(c - '0');
        else if (cpp_is_upper(c)) v = unsigned(c - 'A' + 10);
        else return nullptr;
        if (id > (UINT_MAX - v) / 36)
          return nullptr;
        id = id * 36 + v;
        c = cpp_next_char(di);
      } while (c != '_');
      // Adding one to UINT_MAX would wrap to 0 and silently pick the entry of S_.
      if (id == UINT_MAX)
        return nullptr;
      id++;
    }
    // Only entries already added can be named, so a forward reference fails.
    if (id >= unsigned(di->next_sub))
      return nullptr;
    return di->subs[id];
  }
  bool verbose = di->options & DEMANGLE_OPT_VERBOSE;
  // When a constructor or destructor follows, the full expansion is used even without the verbose
  // option.
  if (!verbose && prefix) {
    char peek = cpp_peek(di);
    if (peek == 'C' || peek == 'D')
      verbose = true;
  }
  for (const cpp_std_substitution &p : cpp_std_substitution_table) {
    if (p.code != c)
      continue;
    // No source name was read for an abbreviation, so last_name is set here for a C or D code that
    // may follow.
    if (p.set_last_name)
      di->last_name = make_sub(di, p.set_last_name, p.set_last_name_len);
    const char *s = verbose ? p.full_expansion : p.simple_expansion;
    int len = verbose ? p.full_len : p.simple_len;
    di->expansion += len;
    cpp_component *dc = make_sub(di, s, len);
    // A tagged abbreviation is a new entity and gets a table entry; the untagged form takes none.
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

// Succeeds only on reaching E, which is left for the caller; the end of input is a failure. With
// substable set, 1A1B1CE registers A and A::B but not the complete A::B::C, which is left to
// cpp_name.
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
      // A module is no scope: it is held back for the next unqualified name, and cleared once
      // used.
      if (dc->kind == CPP_MODULE_NAME || dc->kind == CPP_MODULE_PARTITION) {
        module = dc;
        continue;
      }
      if (ret)
        return nullptr;
      // Adding a substitution again would shift the index of every later entry.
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

// Qualifiers precede the name in the mangling but enclose it in the tree. pret is the innermost
// open slot of the qualifier chain, so filling it with the prefix leaves ret at the outermost
// qualifier, and rqual then goes around that.
cpp_component *nested_name(cpp_parse_state *di) {
  if (!cpp_check_char(di, 'N'))
    return nullptr;
  cpp_component *ret = nullptr, *rqual = nullptr;
  cpp_component **pret;
  if (cpp_peek(di) == 'H') {
    cpp_advance(di, 1);
    // Made without a child, which this kind permits; the left child is filled in once the name is
    // known.
    rqual = cpp_make_comp(di, CPP_XOBJ_MEMBER_FUNCTION, nullptr, nullptr);
    pret = &ret;
  } else {
    pret = cpp_cv_qualifiers(di, &ret, true);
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

// In _ZZ1fvE1x the function f() becomes the left child and x the right.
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
    // -1 stands for no default-argument scope, as 0 is a valid number.
    int num = -1;
    if (cpp_peek(di) == 'd') {
      cpp_advance(di, 1);
      num = cpp_compact_number(di);
      if (num < 0)
        return nullptr;
    }
    name = cpp_name(di, false);
    // Lambdas and unnamed types carry their own number, so no discriminator is read after them.
    if (name && name->kind != CPP_LAMBDA && name->kind != CPP_UNNAMED_TYPE &&
        !discriminator(di))
      return nullptr;
    if (name && num >= 0)
      name = make_unary_num(di, CPP_DEFAULT_ARG, name, num);
  }
  if (!name)
    return nullptr;
  // Drops the return type of the enclosing function, leaving its name and parameters.
  if (function->kind == CPP_TYPED_NAME && cpp_right(function) &&
      cpp_right(function)->kind == CPP_FUNCTION_TYPE)
    cpp_left(cpp_right(function)) = nullptr;
  return cpp_make_comp(di, CPP_LOCAL_NAME, function, name);
}

}  // namespace

// With substable set, the result gets a table entry unless it is itself an unchanged substitution.
// cpp_encoding passes false because a function's own name is not a substitution candidate.
cpp_component *cpp_name(cpp_parse_state *di, bool substable) {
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
      // std only serves as a scope here and gets no table entry of its own.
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
        // Leaves the switch, so that the code after it can attach template arguments to the
        // substitution.
        break;
      } else {
        return nullptr;
      }
    }
    dc = cpp_unqualified_name(di, dc, module);
    if (dc && cpp_peek(di) == 'I') {
      // The template name must be entered before its arguments are parsed, since they add entries
      // too. As a type, St1AI1BE adds std::A, then B, then std::A<B>.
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
    // With arguments attached it is a new entity, which needs its own entry.
    subst = false;
  }
  if (dc && substable && !subst && !cpp_add_substitution(di, dc))
    return nullptr;
  return dc;
}
