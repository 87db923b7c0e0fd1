// The C++ (Itanium ABI) demangler's shared records: the component tree that
// the parser builds and the printer reads, the constant tables, the parse
// state, and the entry points between the parser, expression reader and
// printer files.
#ifndef DEMANGLE_CPLUS_INTERNAL_H
#define DEMANGLE_CPLUS_INTERNAL_H

#include <cstddef>
#include <cstdint>

#include "demangle/demangle.h"

enum cpp_component_kind : int32_t {
  CPP_NAME = 0, CPP_QUAL_NAME = 1, CPP_LOCAL_NAME = 2, CPP_TYPED_NAME = 3, CPP_TEMPLATE = 4,
  CPP_TEMPLATE_PARAM = 5, CPP_FUNCTION_PARAM = 6, CPP_CTOR = 7, CPP_DTOR = 8, CPP_VTABLE = 9,
  CPP_VTT = 10, CPP_CONSTRUCTION_VTABLE = 11, CPP_TYPEINFO = 12, CPP_TYPEINFO_NAME = 13,
  CPP_TYPEINFO_FN = 14, CPP_THUNK = 15, CPP_VIRTUAL_THUNK = 16, CPP_COVARIANT_THUNK = 17,
  CPP_JAVA_CLASS = 18, CPP_GUARD = 19, CPP_TLS_INIT = 20, CPP_TLS_WRAPPER = 21,
  CPP_REFTEMP = 22, CPP_HIDDEN_ALIAS = 23, CPP_SUB_STD = 24, CPP_RESTRICT = 25,
  CPP_VOLATILE = 26, CPP_CONST = 27, CPP_RESTRICT_THIS = 28, CPP_VOLATILE_THIS = 29,
  CPP_CONST_THIS = 30, CPP_REFERENCE_THIS = 31, CPP_RVALUE_REFERENCE_THIS = 32,
  CPP_XOBJ_MEMBER_FUNCTION = 33, CPP_VENDOR_TYPE_QUAL = 34, CPP_POINTER = 35,
  CPP_REFERENCE = 36, CPP_RVALUE_REFERENCE = 37, CPP_COMPLEX = 38, CPP_IMAGINARY = 39,
  CPP_BUILTIN_TYPE = 40, CPP_VENDOR_TYPE = 41, CPP_FUNCTION_TYPE = 42, CPP_ARRAY_TYPE = 43,
  CPP_PTRMEM_TYPE = 44, CPP_UNUSED_45 = 45, CPP_VECTOR_TYPE = 46, CPP_ARGLIST = 47,
  CPP_TEMPLATE_ARGLIST = 48, CPP_TPARM_OBJ = 49, CPP_INITIALIZER_LIST = 50, CPP_OPERATOR = 51,
  CPP_EXTENDED_OPERATOR = 52, CPP_CAST = 53, CPP_CONVERSION = 54, CPP_NULLARY = 55,
  CPP_UNARY = 56, CPP_BINARY = 57, CPP_BINARY_ARGS = 58, CPP_TRINARY = 59,
  CPP_TRINARY_ARG1 = 60, CPP_TRINARY_ARG2 = 61, CPP_LITERAL = 62, CPP_LITERAL_NEG = 63,
  CPP_VENDOR_EXPR = 64, CPP_JAVA_RESOURCE = 65, CPP_COMPOUND_NAME = 66, CPP_CHARACTER = 67,
  CPP_NUMBER = 68, CPP_DECLTYPE = 69, CPP_GLOBAL_CONSTRUCTORS = 70,
  CPP_GLOBAL_DESTRUCTORS = 71, CPP_LAMBDA = 72, CPP_DEFAULT_ARG = 73, CPP_UNNAMED_TYPE = 74,
  CPP_UNNAMED_ENUM = 75, CPP_TRANSACTION_CLONE = 76, CPP_NONTRANSACTION_CLONE = 77,
  CPP_PACK_EXPANSION = 78, CPP_TAGGED_NAME = 79, CPP_TRANSACTION_SAFE = 80, CPP_CLONE = 81,
  CPP_FRIEND = 82, CPP_NOEXCEPT = 83, CPP_THROW_SPEC = 84, CPP_STRUCTURED_BINDING = 85,
  CPP_MODULE_NAME = 86, CPP_MODULE_PARTITION = 87, CPP_MODULE_ENTITY = 88,
  CPP_MODULE_INIT = 89, CPP_TEMPLATE_HEAD = 90, CPP_TEMPLATE_TYPE_PARM = 91,
  CPP_TEMPLATE_NON_TYPE_PARM = 92, CPP_TEMPLATE_TEMPLATE_PARM = 93,
  CPP_TEMPLATE_PACK_PARM = 94, CPP_CONSTRAINTS = 95, CPP_FIXED_TYPE = 96,
};

enum cpp_ctor_kind { CPP_CTOR_NONE = 0, CPP_CTOR_COMPLETE = 1, CPP_CTOR_BASE = 2,
                     CPP_CTOR_ALLOCATING = 3, CPP_CTOR_UNIFIED = 4, CPP_CTOR_GROUP = 5 };
enum cpp_dtor_kind { CPP_DTOR_NONE = 0, CPP_DTOR_DELETING = 1, CPP_DTOR_COMPLETE = 2,
                     CPP_DTOR_BASE = 3, CPP_DTOR_UNIFIED = 4, CPP_DTOR_GROUP = 5 };

enum cpp_print_kind { CPP_PRINT_DEFAULT, CPP_PRINT_INT, CPP_PRINT_UNSIGNED, CPP_PRINT_LONG,
                      CPP_PRINT_UNSIGNED_LONG, CPP_PRINT_LONG_LONG,
                      CPP_PRINT_UNSIGNED_LONG_LONG, CPP_PRINT_BOOL, CPP_PRINT_FLOAT,
                      CPP_PRINT_VOID };

struct cpp_builtin_type_info {
  const char *name;
  int len;
  const char *java_name;
  int java_len;
  cpp_print_kind print;
};

struct cpp_operator_info {
  const char *code;
  const char *name;
  int len;
  int args;
};

struct cpp_std_substitution {
  char code;
  const char *simple_expansion;
  int simple_len;
  const char *full_expansion;
  int full_len;
  const char *set_last_name;
  int set_last_name_len;
};

// 26 letters a-z, then Df Dd De Dh Du Ds Di Dn DF DF16b.
extern const cpp_builtin_type_info cpp_builtin_type_table[36];
enum {
  CPP_BUILTIN_DF = 26, CPP_BUILTIN_DD, CPP_BUILTIN_DE, CPP_BUILTIN_DH, CPP_BUILTIN_DU,
  CPP_BUILTIN_DS, CPP_BUILTIN_DI, CPP_BUILTIN_DN, CPP_BUILTIN_FLOAT, CPP_BUILTIN_BFLOAT16,
};
extern const cpp_operator_info cpp_operator_table[73];
extern const cpp_std_substitution cpp_std_substitution_table[7];

struct cpp_component {
  cpp_component_kind kind;
  int printing;  // times this component is being printed, nested
  int visiting;  // times the sizing pass has visited it
  union {
    struct { const char *s; int len; } name;
    struct { const cpp_operator_info *op; } oper;
    struct { int args; cpp_component *name; } extended_operator;
    struct { cpp_ctor_kind kind; cpp_component *name; } ctor;
    struct { cpp_dtor_kind kind; cpp_component *name; } dtor;
    struct { const cpp_builtin_type_info *type; } builtin;
    struct { const cpp_builtin_type_info *type; short bits; char suffix; } fixed;
    struct { cpp_component *sub; int num; } unary_num;  // lambda, default-arg scope
    struct { long number; } number;
    struct { int character; } character;
    struct { cpp_component *left, *right; } binary;
  } u;
};

struct cpp_parse_state {
  const char *s;
  const char *send;
  int options;
  const char *n;  // cursor
  cpp_component *comps;
  int next_comp, num_comps;
  cpp_component **subs;
  int next_sub, num_subs;
  cpp_component *last_name;
  int expansion;
  bool is_expression;
  bool is_conversion;
  int unresolved_name_state;
  int recursion_level;  // open function types
  int depth;            // nested rules, capped even without limits
};

// Nesting guard of the recursive rules: the printer cannot print a tree
// deeper than it allows anyway, so deeper input is refused before it can
// exhaust the host stack.
struct cpp_depth_guard {
  static constexpr int kMaxDepth = 4096;
  cpp_parse_state *di;
  bool ok;
  explicit cpp_depth_guard(cpp_parse_state *d) : di(d), ok(++d->depth <= kMaxDepth) {}
  ~cpp_depth_guard() { di->depth--; }
};

// Small helpers shared by the parser files.
inline bool cpp_is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool cpp_is_lower(char c) { return c >= 'a' && c <= 'z'; }
inline bool cpp_is_upper(char c) { return c >= 'A' && c <= 'Z'; }
inline char cpp_peek(const cpp_parse_state *di) { return *di->n; }
inline char cpp_peek_next(const cpp_parse_state *di) { return di->n[0] ? di->n[1] : '\0'; }
inline void cpp_advance(cpp_parse_state *di, int k) {
  for (; k > 0 && *di->n; k--)
    di->n++;
}
inline bool cpp_check_char(cpp_parse_state *di, char c) {
  if (*di->n != c)
    return false;
  di->n++;
  return true;
}
inline char cpp_next_char(cpp_parse_state *di) { return *di->n ? *di->n++ : '\0'; }

inline cpp_component *&cpp_left(cpp_component *dc) { return dc->u.binary.left; }
inline cpp_component *&cpp_right(cpp_component *dc) { return dc->u.binary.right; }
bool cpp_is_fnqual(const cpp_component *dc);

// Constructors (parser files).
cpp_component *cpp_make_comp(cpp_parse_state *di, cpp_component_kind kind, cpp_component *left,
                             cpp_component *right);
cpp_component *cpp_make_leaf(cpp_parse_state *di, cpp_component_kind kind);
cpp_component *cpp_make_name(cpp_parse_state *di, const char *s, int len);
cpp_component *cpp_make_builtin(cpp_parse_state *di, const cpp_builtin_type_info *type);
cpp_component *cpp_make_number(cpp_parse_state *di, long n);
bool cpp_add_substitution(cpp_parse_state *di, cpp_component *dc);

// Grammar rules used across the parser files.
cpp_component *cpp_mangled_name(cpp_parse_state *di, bool top_level);
cpp_component *cpp_encoding(cpp_parse_state *di, bool top_level);
cpp_component *cpp_name(cpp_parse_state *di, bool substable);
cpp_component *cpp_type(cpp_parse_state *di);
cpp_component *cpp_parmlist(cpp_parse_state *di);
cpp_component *cpp_bare_function_type(cpp_parse_state *di, bool has_return_type);
// Reads cv-qualifiers and exception forms; returns the slot the qualified
// thing goes into.
cpp_component **cpp_cv_qualifiers(cpp_parse_state *di, cpp_component **pret, bool member_fn);
cpp_component *cpp_unqualified_name(cpp_parse_state *di, cpp_component *scope,
                                    cpp_component *module);
cpp_component *cpp_prefix(cpp_parse_state *di, bool substable);
cpp_component *cpp_template_args(cpp_parse_state *di);
cpp_component *cpp_template_arg(cpp_parse_state *di);
cpp_component *cpp_template_param(cpp_parse_state *di);
// One template parameter declaration (Ty, Tn, Tt, Tp); *bad is set on a
// malformed one.
cpp_component *cpp_template_parm_decl(cpp_parse_state *di, bool *bad);
cpp_component *cpp_operator_name(cpp_parse_state *di);
cpp_component *cpp_source_name(cpp_parse_state *di);
int cpp_number(cpp_parse_state *di);
int cpp_compact_number(cpp_parse_state *di);
cpp_component *cpp_expression(cpp_parse_state *di);
// An expression read with the in-expression flag set.
cpp_component *cpp_flagged_expression(cpp_parse_state *di);
cpp_component *cpp_exprlist(cpp_parse_state *di, char terminator);
cpp_component *cpp_expr_primary(cpp_parse_state *di);

void cpp_parse_init(const char *text, int options, size_t length, cpp_parse_state *di);

// Constructor and destructor kinds of a mangled name (0: neither), and
// fillers of caller-owned components.
int cpp_ctor_kind_of(const char *name);
int cpp_dtor_kind_of(const char *name);
int cpp_fill_name(cpp_component *p, const char *s, int len);
int cpp_fill_extended_operator(cpp_component *p, int args, cpp_component *name);
int cpp_fill_ctor(cpp_component *p, int kind, cpp_component *name);
int cpp_fill_dtor(cpp_component *p, int kind, cpp_component *name);

// Printer.
int cpp_print_tree_cb(int options, cpp_component *tree, demangle_output_fn callback,
                      void *argument);

#endif
