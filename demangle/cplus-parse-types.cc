// C++ demangler parser, types: builtin, qualified, function, array,
// vector, pointer-to-member, reference, vendor and fixed-width float
// types, cv-qualifiers and exception specifications, parameter lists.
#include <climits>

#include "demangle/cplus-internal.h"

namespace {

// cpp_type is the entry point: it switches on the next character and calls itself for the parts of
// compound types. cpp_cv_qualifiers returns the slot where the qualified type belongs, while
// cpp_parmlist and cpp_bare_function_type serve function types and also whole encodings. The order
// of table entries is the rule to protect: a compound type is added after the types inside it, and
// letter-coded builtins are not added, so any change there renumbers later S codes. Null means
// malformed input or an exhausted pool, table or depth limit.
const cpp_builtin_type_info *builtin_for_letter(char c) {
  if (c < 'a' || c > 'z')
    return nullptr;
  const cpp_builtin_type_info *t = &cpp_builtin_type_table[c - 'a'];
  return t->name ? t : nullptr;
}

}  // namespace

// Reads cv-qualifiers and exception forms; returns the slot the qualified
// thing goes into.
cpp_component **cpp_cv_qualifiers(cpp_parse_state *di, cpp_component **pret, bool member_fn) {
  // Keeps the head of the chain, which the relabelling at the end walks from.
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
          // DO carries an expression and Dw a type list, each with its own closing E. They go to
          // the right child, as the left one is reserved for what is qualified.
          right = cpp_flagged_expression(di);
          if (!right || !cpp_check_char(di, 'E'))
            return nullptr;
        }
      } else if (next == 'w') {
        cpp_advance(di, 2);
        kind = CPP_THROW_SPEC;
        di->expansion += 6;
        right = cpp_parmlist(di);
        if (!right || !cpp_check_char(di, 'E'))
          return nullptr;
      } else {
        // A D that opens some other type, such as Dn, ends the qualifiers and stays unread.
        break;
      }
    } else {
      break;
    }
    cpp_component *q = cpp_make_comp(di, kind, nullptr, right);
    if (!q)
      return nullptr;
    *pret = q;
    // The next qualifier nests inside this one: VKi becomes volatile around const around int.
    pret = &cpp_left(q);
  }
  // Qualifiers in front of a function type, as in M1AKFvvE, apply to the implicit object, so the
  // nodes made above are changed to their _THIS kinds. With member_fn set they have those kinds
  // already.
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

// Stops at the end, at E, '.' or Q, or at a ref-qualifier, and leaves the stopper unread. An empty
// list is a failure, since a function without parameters is written with v.
cpp_component *cpp_parmlist(cpp_parse_state *di) {
  cpp_component *tl = nullptr, **slot = &tl;
  for (;;) {
    char c = cpp_peek(di);
    if (c == '\0' || c == 'E' || c == '.' || c == 'Q')
      break;
    // R and O normally open a reference type; directly before E they are the ref-qualifier of the
    // enclosing function.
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
    // cpp_type counted the length of void, which is taken back here. The node stays with a null
    // left child, so callers still get a non-null list.
    di->expansion -= cpp_left(tl)->u.builtin.type->len;
    cpp_left(tl) = nullptr;
  }
  return tl;
}

// The caller knows from context whether a return type is encoded, and a J forces one. Without it
// the left child stays null.
cpp_component *cpp_bare_function_type(cpp_parse_state *di, bool has_return) {
  if (cpp_check_char(di, 'J'))
    has_return = true;
  cpp_component *return_type = nullptr;
  if (has_return) {
    return_type = cpp_type(di);
    if (!return_type)
      return nullptr;
  }
  cpp_component *tl = cpp_parmlist(di);
  if (!tl)
    return nullptr;
  return cpp_make_comp(di, CPP_FUNCTION_TYPE, return_type, tl);
}

namespace {

// recursion_level counts nested function types, apart from the depth guard in cpp_type. It is
// raised and lowered around the nested parse alone, so every return leaves it balanced.
cpp_component *function_type(cpp_parse_state *di) {
  if (!(di->options & DEMANGLE_OPT_NO_LIMITS) && di->recursion_level > 2048)
    return nullptr;
  if (!cpp_check_char(di, 'F'))
    return nullptr;
  // Y, which marks C linkage, is accepted and leaves no trace in the tree.
  cpp_check_char(di, 'Y');
  di->recursion_level++;
  cpp_component *ret = cpp_bare_function_type(di, true);
  di->recursion_level--;
  if (!ret)
    return nullptr;
  // The parameter list stopped in front of this qualifier. It wraps the function here, and
  // cpp_type moves it outside any cv-qualifiers.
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

// A10_i has the dimension 10, kept as text so that its size has no limit from int; A_i has none,
// and anything else is parsed as an expression.
cpp_component *array_type(cpp_parse_state *di) {
  if (!cpp_check_char(di, 'A'))
    return nullptr;
  cpp_component *dim = nullptr;
  if (cpp_peek(di) != '_') {
    if (cpp_is_digit(cpp_peek(di))) {
      const char *s = di->n;
      while (cpp_is_digit(cpp_peek(di)))
        cpp_advance(di, 1);
      dim = cpp_make_name(di, s, int(di->n - s));
    } else {
      dim = cpp_flagged_expression(di);
    }
    if (!dim)
      return nullptr;
  }
  if (!cpp_check_char(di, '_'))
    return nullptr;
  // This kind may lack a dimension but not an element type, so a failed cpp_type turns into null
  // here.
  return cpp_make_comp(di, CPP_ARRAY_TYPE, dim, cpp_type(di));
}

// Dv4_f is a vector of four floats. An underscore in front of the dimension announces an
// expression instead of a number.
cpp_component *vector_type(cpp_parse_state *di) {
  cpp_component *dim;
  if (cpp_check_char(di, '_')) {
    dim = cpp_flagged_expression(di);
  } else {
    int n = cpp_number(di);
    dim = n < 0 ? nullptr : cpp_make_number(di, n);
  }
  if (!dim || !cpp_check_char(di, '_'))
    return nullptr;
  return cpp_make_comp(di, CPP_VECTOR_TYPE, dim, cpp_type(di));
}

// DF16b selects the bfloat16 row, and b with any other width is refused. DF64_ and DF32x give a
// float node with its width, the latter with suffix x.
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
  // The width is stored in a short, so a larger one is refused instead of being cut off by the
  // cast.
  if (bits > SHRT_MAX)
    return nullptr;
  cpp_component *p = cpp_make_leaf(di, CPP_FIXED_TYPE);
  if (p) {
    p->u.fixed.type = &cpp_builtin_type_table[CPP_BUILTIN_FLOAT];
    p->u.fixed.bits = short(bits);
    p->u.fixed.suffix = suffix;
  }
  return p;
}

}  // namespace

// Parts are registered before the whole: PKc adds const char and then the pointer to it, and
// nothing for char.
cpp_component *cpp_type(cpp_parse_state *di) {
  cpp_depth_guard guard(di);
  if (!guard.ok)
    return nullptr;
  char peek = cpp_peek(di);
  cpp_component *ret = nullptr;
  bool can_subst = true;

  // D introduces a qualifier only before x, o, O or w; its other codes are handled in the switch.
  if (peek == 'r' || peek == 'V' || peek == 'K' ||
      (peek == 'D' && (cpp_peek_next(di) == 'x' || cpp_peek_next(di) == 'o' ||
                       cpp_peek_next(di) == 'O' || cpp_peek_next(di) == 'w'))) {
    // If F follows, function_type fills the slot directly, so the unqualified function gets no
    // table entry; only the qualified whole does.
    cpp_component **pret = cpp_cv_qualifiers(di, &ret, false);
    if (!pret)
      return nullptr;
    *pret = cpp_peek(di) == 'F' ? function_type(di) : cpp_type(di);
    if (!*pret)
      return nullptr;
    if ((*pret)->kind == CPP_REFERENCE_THIS || (*pret)->kind == CPP_RVALUE_REFERENCE_THIS) {
      // The ref-qualifier goes outside the cv-qualifiers.
      cpp_component *fn = cpp_left(*pret);
      // For KFvvRE this turns const around ref around the function into ref around const around
      // the function. At least one qualifier was read, so pret points into a qualifier node and
      // assigning ret does not disturb it.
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
    // builtin_for_letter returns null for a letter without a named row, and t is dereferenced
    // below, so a letter added to the cases needs a row in the table.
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
  // All five kinds need a left child, so a failed inner type becomes null without a check of its
  // own.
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
    // U before a digit is a vendor qualifier, kept to the right of the type it qualifies.
    // Otherwise it opens a lambda or an unnamed type.
    if (cpp_is_digit(cpp_peek_next(di))) {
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
      cpp_component *e = cpp_flagged_expression(di);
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
      // The placeholder auto takes no table entry, like the builtins.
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
    // Returns at once because cpp_name makes the table entry itself; passing through the code
    // below would add it twice and shift later indexes.
    return cpp_name(di, true);
  }
  if (can_subst && ret && !cpp_add_substitution(di, ret))
    return nullptr;
  return ret;
}
