// C++ demangler entry points: recognising the kind of input, the size
// limits, the parse with its one retry, the string forms, the Java flavour,
// constructor and destructor classification and the component fillers.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "demangle/cplus-internal.h"

namespace {

// Drives a C++ demangling from text to output. classify picks the grammar rule from the first
// characters, parse builds a component tree with it, and the tree is printed through the caller's
// callback; the string and Java forms are thin layers over that one path. The parse state and its
// component arrays live only for one attempt, so printing happens before they go away.
// classify_structor parses in the same way but walks the tree instead of printing it, and the fill
// functions set up components the caller owns.
enum class input_kind { mangled, global_ctor, global_dtor, type };

bool classify(const char *mangled, int options, input_kind *kind) {
  if (mangled[0] == '_' && mangled[1] == 'Z') {
    *kind = input_kind::mangled;
    return true;
  }
  // The tests run left to right and stop at the first mismatch, so a short string is not read past
  // its terminator. A match covers 11 characters, as in _GLOBAL__I_.
  if (std::strncmp(mangled, "_GLOBAL_", 8) == 0 &&
      (mangled[8] == '.' || mangled[8] == '_' || mangled[8] == '$') &&
      (mangled[9] == 'D' || mangled[9] == 'I') && mangled[10] == '_') {
    *kind = mangled[9] == 'I' ? input_kind::global_ctor : input_kind::global_dtor;
    return true;
  }
  // Comes last, so text is taken as a bare type only when no known prefix matched and the caller
  // asked for types.
  if (options & DEMANGLE_OPT_TYPES) {
    *kind = input_kind::type;
    return true;
  }
  return false;
}

cpp_component *parse(cpp_parse_state *di, input_kind kind) {
  switch (kind) {
  case input_kind::mangled:
    return cpp_mangled_name(di, true);
  case input_kind::type:
    return cpp_type(di);
  default: {
    // Skips exactly the prefix that classify matched; what remains is either a nested mangled name
    // or plain text used as it stands.
    cpp_advance(di, 11);
    cpp_component *name;
    if (di->n[0] == '_' && di->n[1] == 'Z') {
      cpp_advance(di, 2);
      name = cpp_encoding(di, false);
    } else {
      size_t rest = std::strlen(di->n);
      name = rest ? cpp_make_name(di, di->n, int(rest)) : nullptr;
    }
    // Moves the cursor to the end, so leftover text after the nested name does not fail the
    // end-of-input check in demangle_cpp_symbol_cb.
    cpp_advance(di, int(std::strlen(di->n)));
    return cpp_make_comp(di, kind == input_kind::global_ctor ? CPP_GLOBAL_CONSTRUCTORS
                                                             : CPP_GLOBAL_DESTRUCTORS,
                         name, nullptr);
  }
  }
}

}  // namespace

int demangle_cpp_symbol_cb(const char *mangled, int options, demangle_output_fn callback,
                           void *argument) {
  if (!mangled)
    return 0;
  input_kind kind;
  if (!classify(mangled, options, &kind))
    return 0;
  size_t len = std::strlen(mangled);
  // Without the option, names longer than 1024 characters are refused: 1024 * 2 is still allowed,
  // 1025 * 2 is not.
  if (!(options & DEMANGLE_OPT_NO_LIMITS) && len * 2 > 2048)
    return 0;
  // State 1 lets unresolved_name try the prefix reading of "sr"; it sets the state to -1 when it
  // does so.
  int unresolved_state = 1;
  for (;;) {
    cpp_parse_state di;
    cpp_parse_init(mangled, options, len, &di);
    di.unresolved_name_state = unresolved_state;
    // The extra element keeps the vectors from being empty, where data() could return null.
    std::vector<cpp_component> comps(size_t(di.num_comps) + 1);
    std::vector<cpp_component *> subs(size_t(di.num_subs) + 1);
    di.comps = comps.data();
    di.subs = subs.data();
    cpp_component *dc = parse(&di, kind);
    // With this option the whole input must be used up. The test comes before the retry, so
    // leftover text can also cause a second attempt.
    if (dc && (options & DEMANGLE_OPT_PARAMS) && cpp_peek(&di) != '\0')
      dc = nullptr;
    // The prefix reading of "sr" was tried and the parse failed, so start afresh with state 0,
    // which makes unresolved_name read a type. State 0 is never turned into -1 there, so there is
    // no third attempt.
    if (!dc && di.unresolved_name_state == -1) {
      unresolved_state = 0;
      continue;
    }
    if (!dc)
      return 0;
    // The tree lies in comps, so it must be printed inside the loop body, before the vectors are
    // destroyed.
    return cpp_print_tree_cb(options, dc, callback, argument);
  }
}

char *demangle_cpp_symbol(const char *mangled, int options) {
  demangle_growable_string out;
  // A failure while the output grows counts like a failed parse; the partial buffer is freed. On
  // success the caller owns the buffer.
  if (!demangle_cpp_symbol_cb(mangled, options, demangle_growable_append, &out) || out.failed) {
    std::free(out.buffer);
    return nullptr;
  }
  return out.buffer;
}

int demangle_java_symbol_cb(const char *mangled, demangle_output_fn callback, void *argument) {
  return demangle_cpp_symbol_cb(mangled, DEMANGLE_OPT_PARAMS | DEMANGLE_OPT_JAVA |
                                             DEMANGLE_OPT_RET_POSTFIX,
                                callback, argument);
}

char *demangle_java_symbol(const char *mangled) {
  return demangle_cpp_symbol(mangled,
                             DEMANGLE_OPT_PARAMS | DEMANGLE_OPT_JAVA | DEMANGLE_OPT_RET_POSTFIX);
}

namespace {

// Parses NAME (without function types) and finds the constructor or
// destructor it names.
bool classify_structor(const char *name, cpp_ctor_kind *ctor, cpp_dtor_kind *dtor) {
  *ctor = CPP_CTOR_NONE;
  *dtor = CPP_DTOR_NONE;
  size_t len = std::strlen(name);
  cpp_parse_state di;
  cpp_parse_init(name, DEMANGLE_OPT_CPP, len, &di);
  di.unresolved_name_state = 1;
  // These arrays hold the tree that the loop below walks, so only the kind is copied out, no
  // component pointer.
  std::vector<cpp_component> comps(size_t(di.num_comps) + 1);
  std::vector<cpp_component *> subs(size_t(di.num_subs) + 1);
  di.comps = comps.data();
  di.subs = subs.data();
  cpp_component *dc = cpp_mangled_name(&di, true);
  // Follows the side that holds the innermost name: for A::A the scope is on the left of the
  // qualified name and the constructor on the right, while typed names and templates keep their
  // name on the left.
  while (dc) {
    switch (dc->kind) {
    case CPP_QUAL_NAME: case CPP_LOCAL_NAME:
      dc = dc->u.binary.right;
      break;
    case CPP_TYPED_NAME: case CPP_TEMPLATE:
      dc = dc->u.binary.left;
      break;
    case CPP_CTOR:
      *ctor = dc->u.ctor.kind;
      return true;
    case CPP_DTOR:
      *dtor = dc->u.dtor.kind;
      return true;
    default:
      return false;
    }
  }
  return false;
}

}  // namespace

int cpp_ctor_kind_of(const char *name) {
  cpp_ctor_kind ctor;
  cpp_dtor_kind dtor;
  // A destructor name also makes classify_structor return true, but ctor is then CPP_CTOR_NONE, so
  // the result is still 0.
  if (!name || !classify_structor(name, &ctor, &dtor))
    return 0;
  return ctor;
}

int cpp_dtor_kind_of(const char *name) {
  cpp_ctor_kind ctor;
  cpp_dtor_kind dtor;
  if (!name || !classify_structor(name, &ctor, &dtor))
    return 0;
  return dtor;
}

int cpp_fill_name(cpp_component *p, const char *s, int len) {
  if (!p || !s || len <= 0)
    return 0;
  // The component may come uninitialised from the caller, so both counters are cleared before the
  // printer sees it. The pointer s is stored, not copied, and must outlive the component.
  p->printing = 0;
  p->visiting = 0;
  p->kind = CPP_NAME;
  p->u.name.s = s;
  p->u.name.len = len;
  return 1;
}

int cpp_fill_extended_operator(cpp_component *p, int args, cpp_component *name) {
  if (!p || args < 0 || !name)
    return 0;
  p->printing = 0;
  p->visiting = 0;
  p->kind = CPP_EXTENDED_OPERATOR;
  p->u.extended_operator.args = args;
  p->u.extended_operator.name = name;
  return 1;
}

int cpp_fill_ctor(cpp_component *p, int kind, cpp_component *name) {
  // Accepts kinds 1 to 5. CPP_CTOR_NONE is refused, and on refusal p is left untouched.
  if (!p || !name || kind < CPP_CTOR_COMPLETE || kind > CPP_CTOR_GROUP)
    return 0;
  p->printing = 0;
  p->visiting = 0;
  p->kind = CPP_CTOR;
  p->u.ctor.kind = cpp_ctor_kind(kind);
  p->u.ctor.name = name;
  return 1;
}

int cpp_fill_dtor(cpp_component *p, int kind, cpp_component *name) {
  if (!p || !name || kind < CPP_DTOR_DELETING || kind > CPP_DTOR_GROUP)
    return 0;
  p->printing = 0;
  p->visiting = 0;
  p->kind = CPP_DTOR;
  p->u.dtor.kind = cpp_dtor_kind(kind);
  p->u.dtor.name = name;
  return 1;
}
