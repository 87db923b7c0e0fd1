// C++ demangler parser, the frame of the grammar: the component
// constructors, numbers, the mangled-name and encoding rules with their
// clone suffixes, the special names (vtables, thunks, guards, ...) and the
// parse-state set-up.  Names, types and template arguments have files of
// their own; nothing is allocated while parsing.
#include <climits>
#include <cstring>

#include "demangle/cplus-internal.h"

namespace {

// A parse begins with cpp_parse_init; the caller then supplies the comps and subs arrays and calls
// cpp_mangled_name, which hands over to cpp_encoding for a special name or a name with its
// function type. Components are taken in order from the one array by make_empty and are not
// released singly, so a parse fails with null once the array is used up. cpp_make_comp checks the
// children each kind needs, which lets the grammar rules pass in the result of a sub-parse
// untested and look only at the outcome.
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
  // A kind listed here may have a null left child, either because it is filled in later, as with
  // qualifiers, or because null means empty, as with argument lists. Any other kind must have one.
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

// The default is the reverse of needs_left: a kind that is not listed may have a null right child,
// so a new kind that needs one must be added here.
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

// cpp_make_comp refuses these kinds. They come from cpp_make_leaf or a maker of their own, which
// fills in the matching union fields.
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

// These nodes wrap a function's name or type through their left child. has_return_type and
// strip_fnquals look through them to reach the name.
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

// A missing child, a refused kind and a full pool all give null, so cpp_make_comp(di, CPP_POINTER,
// cpp_type(di), nullptr) needs no test in between.
cpp_component *cpp_make_comp(cpp_parse_state *di, cpp_component_kind kind, cpp_component *left,
                             cpp_component *right) {
  // This depends on the order of the enumeration: kinds placed after CPP_CONSTRAINTS cannot be
  // built here.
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

// The characters are not copied, so s must live as long as the component. Empty text is refused.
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

// Null is refused, so a freshly built component can be passed in unchecked. A full table fails the
// parse, since a dropped entry would make later indexes point at the wrong component.
bool cpp_add_substitution(cpp_parse_state *di, cpp_component *dc) {
  if (!dc || di->next_sub >= di->num_subs)
    return false;
  di->subs[di->next_sub++] = dc;
  return true;
}

// Only the kind is set and the union keeps its old contents, so the caller must fill every field
// that is read later.
cpp_component *cpp_make_leaf(cpp_parse_state *di, cpp_component_kind kind) {
  cpp_component *p = make_empty(di);
  if (p)
    p->kind = kind;
  return p;
}

namespace {

// The character after the '.' that opens a clone suffix.
bool is_clone_suffix_start(char c) { return cpp_is_lower(c) || c == '_' || cpp_is_digit(c); }

bool is_ctor_dtor_or_conversion(cpp_component *dc) {
  if (!dc)
    return false;
  // For a qualified or local name the last part decides, hence the step to the right child.
  switch (dc->kind) {
  case CPP_QUAL_NAME: case CPP_LOCAL_NAME:
    return is_ctor_dtor_or_conversion(cpp_right(dc));
  case CPP_CTOR: case CPP_DTOR: case CPP_CONVERSION:
    return true;
  default:
    return false;
  }
}

// Only template functions encode their return type, and constructors, destructors and conversions
// not even then. In _Z1fIiEvT_ the v is the return type, while in _Z1fv it is the parameter list.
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
  if (!cpp_is_digit(c))
    return negative ? -1 : -1;
  int ret = 0;
  while (cpp_is_digit(c = cpp_peek(di))) {
    // Tested before multiplying, so that signed overflow cannot occur; a number too large for int
    // gives -1.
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
  // INT_MAX is refused because the result is n + 1.
  if (n < 0 || n == INT_MAX || !cpp_check_char(di, '_'))
    return -1;
  return n + 1;
}

namespace {

// The caller passes the letter it has already read, or '\0' to have it read here. h takes one
// number, as in h16_, and v takes two, as in v0_n24_. The values are dropped, because the tree
// records only the kind of thunk.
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
  cpp_component *p = cpp_make_leaf(di, CPP_CHARACTER);
  if (p)
    p->u.character.character = c;
  return p;
}

cpp_component *java_resource(cpp_parse_state *di) {
  int len = cpp_number(di);
  if (len <= 1 || !cpp_check_char(di, '_'))
    return nullptr;
  // The length in the input includes the underscore just consumed, which is why a length of 1 was
  // refused as empty.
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
      // Three escapes are known: $S is a slash, $_ a dot and $$ a dollar sign. For a$_b the pieces
      // are a, '.' and b.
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
    // Pieces are joined to the left, so the third one is paired with the compound of the first
    // two.
    result = result ? cpp_make_comp(di, CPP_COMPOUND_NAME, result, next) : next;
    if (!result)
      return nullptr;
  }
  // The loop moved only p, so the input position catches up here in one step.
  cpp_advance(di, len);
  return cpp_make_comp(di, CPP_JAVA_RESOURCE, result, nullptr);
}

// The two letters decide what is parsed next: a type for tables and type information, a name for
// guards and thread-local helpers, a whole encoding for thunks and clones. A failed sub-parse
// becomes null in cpp_make_comp.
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
    case 'H': return cpp_make_comp(di, CPP_TLS_INIT, cpp_name(di, false), nullptr);
    case 'W': return cpp_make_comp(di, CPP_TLS_WRAPPER, cpp_name(di, false), nullptr);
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
      // A covariant thunk adjusts both the object pointer and the result, so there are two
      // offsets, each with its own letter.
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
      // The mangling puts the derived type first, but base goes to the left child. The offset is
      // checked and not stored.
      return cpp_make_comp(di, CPP_CONSTRUCTION_VTABLE, base, derived);
    }
    default:
      return nullptr;
    }
  }
  if (cpp_check_char(di, 'G')) {
    switch (cpp_next_char(di)) {
    case 'V':
      return cpp_make_comp(di, CPP_GUARD, cpp_name(di, false), nullptr);
    case 'R': {
      cpp_component *name = cpp_name(di, false);
      // In _ZGR1x_ the last underscore is number 0. discriminator leaves such a lone underscore
      // unread so that it can be found here after a local name too.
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
      // Any letter but n counts as a transaction clone.
      return cpp_make_comp(di, c == 'n' ? CPP_NONTRANSACTION_CLONE : CPP_TRANSACTION_CLONE,
                           cpp_encoding(di, false), nullptr);
    }
    case 'I': {
      cpp_component *module = nullptr;
      if (cpp_peek(di) != 'W')
        return nullptr;
      // Each W piece builds on the module so far and gets its own table entry, as in
      // cpp_unqualified_name. The test above guarantees at least one round, so module is not null
      // afterwards.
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

// Encodings nested in another one pass top_level as false and keep their parameters whatever the
// options say.
cpp_component *cpp_encoding(cpp_parse_state *di, bool top_level) {
  cpp_depth_guard guard(di);
  if (!guard.ok)
    return nullptr;
  char peek = cpp_peek(di);
  if (peek == 'G' || peek == 'T')
    return special_name(di);
  cpp_component *dc = cpp_name(di, false);
  if (!dc)
    return nullptr;
  // Without the parameter option only the name is wanted, and the function type after it stays
  // unread.
  if (top_level && !(di->options & DEMANGLE_OPT_PARAMS)) {
    dc = strip_fnquals(dc);
    // In a local name the inner entity has qualifiers of its own, below the right child, so they
    // are stripped there separately.
    if (dc && dc->kind == CPP_LOCAL_NAME) {
      cpp_component *entity = strip_fnquals(cpp_right(dc));
      if (!entity)
        return nullptr;
      cpp_right(dc) = entity;
    }
    return dc;
  }
  peek = cpp_peek(di);
  // With nothing more to read, this is a data name and has no function type.
  if (peek == '\0' || peek == 'E')
    return dc;
  // A data name followed by a clone suffix.
  if (top_level && peek == '.' && is_clone_suffix_start(cpp_peek_next(di)))
    return dc;
  cpp_component *ftype = cpp_bare_function_type(di, has_return_type(dc));
  if (!ftype)
    return nullptr;
  // A nested local function loses its return type, as the enclosing function does in local_name.
  if (!top_level && dc->kind == CPP_LOCAL_NAME)
    cpp_left(ftype) = nullptr;
  // A trailing constraint wraps the function type, so the right child of a typed name is not
  // necessarily a CPP_FUNCTION_TYPE.
  if (cpp_peek(di) == 'Q') {
    cpp_advance(di, 1);
    cpp_component *constraint = cpp_flagged_expression(di);
    ftype = cpp_make_comp(di, CPP_CONSTRAINTS, ftype, constraint);
    if (!ftype)
      return nullptr;
  }
  return cpp_make_comp(di, CPP_TYPED_NAME, dc, ftype);
}

namespace {

// Takes one suffix per call, a word together with the digit groups after it: .isra.3.cold gives
// .isra.3 first, and .cold on the next call.
cpp_component *clone_suffix(cpp_parse_state *di, cpp_component *encoding) {
  const char *suffix = di->n;
  const char *pend = suffix + 1;  // the '.'
  if (is_clone_suffix_start(*pend)) {
    pend++;
    while (is_clone_suffix_start(*pend))
      pend++;
  }
  while (pend[0] == '.' && cpp_is_digit(pend[1])) {
    pend += 2;
    while (cpp_is_digit(*pend))
      pend++;
  }
  cpp_advance(di, int(pend - suffix));
  cpp_component *n = cpp_make_name(di, suffix, int(pend - suffix));
  return cpp_make_comp(di, CPP_CLONE, encoding, n);
}

}  // namespace

// Success does not mean that the whole text was read; di->n shows how far the parse came.
cpp_component *cpp_mangled_name(cpp_parse_state *di, bool top_level) {
  // "_Z", or "Z" alone below the top level.
  if (!cpp_check_char(di, '_') && top_level)
    return nullptr;
  if (!cpp_check_char(di, 'Z'))
    return nullptr;
  cpp_component *p = cpp_encoding(di, top_level);
  if (top_level && (di->options & DEMANGLE_OPT_PARAMS)) {
    // Each further suffix wraps the result so far, so the last one ends up outermost.
    while (p && cpp_peek(di) == '.' && is_clone_suffix_start(cpp_peek_next(di)))
      p = clone_suffix(di, p);
  }
  return p;
}

// The text is not copied. comps and subs are left null: before parsing, the caller must attach
// arrays with room for num_comps and num_subs entries.
void cpp_parse_init(const char *text, int options, size_t length, cpp_parse_state *di) {
  di->s = text;
  di->send = text + length;
  di->options = options;
  di->n = text;
  di->comps = nullptr;
  di->next_comp = 0;
  // The budget is two components and one substitution for each input character, so 10 characters
  // allow 20 and 10. A parse that needs more fails.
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
