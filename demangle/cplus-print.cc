// C++ demangler printer, the frame: the guarded print of one component,
// the output of names, special names, operators and the other plain kinds,
// argument lists, and the whole-tree entry with its sizing pass.  Type
// declarators and template context have files of their own; text leaves in
// pieces of at most 255 characters.
#include <cstdio>
#include <cstring>
#include <vector>

#include "demangle/cplus-print.h"

namespace {

// Turns a component tree into text by recursive descent, with all output going through one
// cpp_print_state. cpp_print_tree_cb first walks the tree to size the scope and template-copy
// arrays, then prints the root. Children go back through cpp_print_comp, which checks the limits
// before print_comp_inner chooses the output by kind. Modifiers and templates pushed here are
// linked nodes in the pushing function's own stack frame, so each push must be undone before that
// function returns. Failure is sticky: once set, further components print nothing. This limit caps
// the nesting of both walks.
constexpr int kDepthLimit = 1024;
// Guarded prints allowed per name: hostile names can make the work grow
// exponentially through substitutions and template parameters.
constexpr long kWorkLimit = 1L << 20;

// Copies a name while turning each escape made of __U, hex digits and an underscore into one
// character. In __U2e_ the digits give 2 * 16 + 14 = 46, a full stop. A sequence that does not
// complete this form is copied as it stands, one character at a time.
void print_java_name(cpp_print_state *dpi, const char *s, int len) {
  const char *end = s + len;
  for (const char *p = s; p < end; p++) {
    if (end - p > 3 && p[0] == '_' && p[1] == '_' && p[2] == 'U') {
      unsigned long c = 0;
      const char *q = p + 3;
      for (; q < end; q++) {
        int d;
        if (*q >= '0' && *q <= '9') d = *q - '0';
        else if (*q >= 'A' && *q <= 'F') d = *q - 'A' + 10;
        else if (*q >= 'a' && *q <= 'f') d = *q - 'a' + 10;
        else break;
        c = c * 16 + unsigned(d);
        // The result must fit one char, and stopping here also keeps c from overflowing on a long
        // run of digits. __U100_ goes 1, 16, 256, stops at its last digit and stays plain text.
        if (c >= 256)
          break;
      }
      // The last test demands at least one digit, so __U_ is not taken for an escape with value 0.
      if (q < end && *q == '_' && c < 256 && q > p + 3) {
        dpi->append(char(c));
        // Leaves p on the closing underscore; the loop's own increment steps past it.
        p = q;
        continue;
      }
    }
    dpi->append(*p);
  }
}

// Lists are chained through the right child: the tail is printed as a list in its own right, so
// each further element uses one more level of the recursion limit. A null left child is skipped
// here because cpp_print_comp treats null as a failure.
void print_list(cpp_print_state *dpi, int options, cpp_component *dc) {
  size_t start_len = dpi->len;
  unsigned long start_flushes = dpi->flush_count;
  if (cpp_left(dc))
    cpp_print_comp(dpi, options, cpp_left(dc));
  if (!cpp_right(dc))
    return;
  // An element that printed nothing (an empty pack) takes no separator.
  if (dpi->flush_count == start_flushes && dpi->len == start_len) {
    cpp_print_comp(dpi, options, cpp_right(dc));
    return;
  }
  // Makes sure the separator stays in the buffer. append flushes once len is 255, so from 253 the
  // two characters just fit. A separator already handed to the callback could not be taken back.
  if (dpi->len > 253)
    dpi->flush();
  // Both marks are needed: output that caused a flush may happen to end at the same length. For
  // "int" followed by an empty pack, len goes from 3 to 5 and is set back to 3.
  size_t len = dpi->len;
  unsigned long flushes = dpi->flush_count;
  dpi->append(", ");
  cpp_print_comp(dpi, options, cpp_right(dc));
  // Nothing printed after the separator: take it back.
  if (dpi->flush_count == flushes && dpi->len == len + 2)
    dpi->len = len;
}

void print_text_then_child(cpp_print_state *dpi, int options, const char *text,
                           cpp_component *child) {
  dpi->append(text);
  cpp_print_comp(dpi, options, child);
}

// Covers the kinds whose output is a fixed prefix followed by the left child and nothing else. A
// kind with a second child or a suffix must stay out of this table, since print_comp_inner returns
// right after the prefix and that child. A null result sends the kind on to the main switch.
const char *special_text(cpp_component_kind kind) {
  switch (kind) {
  case CPP_VTABLE: return "vtable for ";
  case CPP_VTT: return "VTT for ";
  case CPP_TYPEINFO: return "typeinfo for ";
  case CPP_TYPEINFO_NAME: return "typeinfo name for ";
  case CPP_TYPEINFO_FN: return "typeinfo fn for ";
  case CPP_THUNK: return "non-virtual thunk to ";
  case CPP_VIRTUAL_THUNK: return "virtual thunk to ";
  case CPP_COVARIANT_THUNK: return "covariant return thunk to ";
  case CPP_JAVA_CLASS: return "java Class for ";
  case CPP_GUARD: return "guard variable for ";
  case CPP_TLS_INIT: return "TLS init function for ";
  case CPP_TLS_WRAPPER: return "TLS wrapper function for ";
  case CPP_HIDDEN_ALIAS: return "hidden alias for ";
  case CPP_TPARM_OBJ: return "template parameter object for ";
  case CPP_JAVA_RESOURCE: return "java resource ";
  case CPP_GLOBAL_CONSTRUCTORS: return "global constructors keyed to ";
  case CPP_GLOBAL_DESTRUCTORS: return "global destructors keyed to ";
  case CPP_TRANSACTION_CLONE: return "transaction clone for ";
  case CPP_NONTRANSACTION_CLONE: return "non-transaction clone for ";
  case CPP_MODULE_INIT: return "initializer for module ";
  default: return nullptr;
  }
}

// Reached through cpp_print_comp, which has already rejected a null dc and counted this level.
// Calling it directly would bypass the cycle, depth and work limits.
void print_comp_inner(cpp_print_state *dpi, int options, cpp_component *dc) {
  if (const char *text = special_text(dc->kind)) {
    print_text_then_child(dpi, options, text, cpp_left(dc));
    return;
  }
  switch (dc->kind) {
  case CPP_NAME:
    if (cpp_is_java(options))
      print_java_name(dpi, dc->u.name.s, dc->u.name.len);
    else
      dpi->append(dc->u.name.s, size_t(dc->u.name.len));
    return;
  case CPP_TAGGED_NAME:
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append("[abi:");
    cpp_print_comp(dpi, options, cpp_right(dc));
    dpi->append(']');
    return;
  case CPP_STRUCTURED_BINDING:
    dpi->append('[');
    // Walks the chain in a loop, starting with dc itself, so the number of bindings does not add
    // to the recursion depth. Two bindings a and b give [a, b].
    for (cpp_component *p = dc; p; p = cpp_right(p)) {
      if (p != dc)
        dpi->append(", ");
      cpp_print_comp(dpi, options, cpp_left(p));
    }
    dpi->append(']');
    return;
  case CPP_MODULE_NAME:
  case CPP_MODULE_PARTITION:
    if (cpp_left(dc))
      cpp_print_comp(dpi, options, cpp_left(dc));
    // A partition gets its colon even without a parent, while the dot appears only between two
    // parts: "foo.bar", "foo:part", or just ":part".
    if (dc->kind == CPP_MODULE_PARTITION)
      dpi->append(':');
    else if (cpp_left(dc))
      dpi->append('.');
    cpp_print_comp(dpi, options, cpp_right(dc));
    return;
  case CPP_MODULE_ENTITY:
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append('@');
    cpp_print_comp(dpi, options, cpp_right(dc));
    return;
  case CPP_QUAL_NAME:
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append(cpp_is_java(options) ? "." : "::");
    cpp_print_comp(dpi, options, cpp_right(dc));
    return;
  case CPP_LOCAL_NAME:
    cpp_print_local_name(dpi, options, dc, false);
    return;
  case CPP_TYPED_NAME:
    cpp_print_typed_name(dpi, options, dc);
    return;
  case CPP_TEMPLATE:
    cpp_print_template_comp(dpi, options, dc);
    return;
  case CPP_TEMPLATE_PARAM:
    cpp_print_template_param(dpi, options, dc);
    return;
  case CPP_FUNCTION_PARAM:
    // Number 0 stands for the object itself; other parameters print their stored number unchanged,
    // so 1 gives {parm#1}.
    if (dc->u.number.number == 0) {
      dpi->append("this");
    } else {
      dpi->append("{parm#");
      dpi->append_num(dc->u.number.number);
      dpi->append('}');
    }
    return;
  case CPP_CTOR:
    cpp_print_comp(dpi, options, dc->u.ctor.name);
    return;
  case CPP_DTOR:
    dpi->append('~');
    cpp_print_comp(dpi, options, dc->u.dtor.name);
    return;
  case CPP_CONSTRUCTION_VTABLE:
    dpi->append("construction vtable for ");
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append("-in-");
    cpp_print_comp(dpi, options, cpp_right(dc));
    return;
  case CPP_REFTEMP:
    dpi->append("reference temporary #");
    // The children come out in reverse: the right one holds the number, the left one what the
    // temporary belongs to.
    cpp_print_comp(dpi, options, cpp_right(dc));
    dpi->append(" for ");
    cpp_print_comp(dpi, options, cpp_left(dc));
    return;
  case CPP_SUB_STD:
    dpi->append(dc->u.name.s, size_t(dc->u.name.len));
    return;
  case CPP_RESTRICT:
  case CPP_VOLATILE:
  case CPP_CONST:
    // A qualifier that is already pending is dropped and only its child printed, so const applied
    // twice to a type shows once.
    if (cpp_duplicate_cv(dpi, dc)) {
      cpp_print_comp(dpi, options, cpp_left(dc));
      return;
    }
    cpp_print_modifier(dpi, options, dc, cpp_left(dc));
    return;
  case CPP_REFERENCE:
  case CPP_RVALUE_REFERENCE:
    cpp_print_reference(dpi, options, dc);
    return;
  case CPP_RESTRICT_THIS: case CPP_VOLATILE_THIS: case CPP_CONST_THIS:
  case CPP_REFERENCE_THIS: case CPP_RVALUE_REFERENCE_THIS: case CPP_XOBJ_MEMBER_FUNCTION:
  case CPP_VENDOR_TYPE_QUAL: case CPP_POINTER: case CPP_COMPLEX: case CPP_IMAGINARY:
  case CPP_TRANSACTION_SAFE: case CPP_NOEXCEPT: case CPP_THROW_SPEC:
    cpp_print_modifier(dpi, options, dc, cpp_left(dc));
    return;
  case CPP_BUILTIN_TYPE:
    if (cpp_is_java(options))
      dpi->append(dc->u.builtin.type->java_name, size_t(dc->u.builtin.type->java_len));
    else
      dpi->append(dc->u.builtin.type->name, size_t(dc->u.builtin.type->len));
    return;
  case CPP_VENDOR_TYPE:
  case CPP_TEMPLATE_NON_TYPE_PARM:
    cpp_print_comp(dpi, options, cpp_left(dc));
    return;
  case CPP_FUNCTION_TYPE:
    cpp_print_function(dpi, options, dc);
    return;
  case CPP_ARRAY_TYPE:
    cpp_print_array(dpi, options, dc);
    return;
  case CPP_PTRMEM_TYPE:
  case CPP_VECTOR_TYPE: {
    // The modifier is queued rather than printed because a declarator inside the right child may
    // need to place it in the middle, as the parentheses of a pointer to member function do. If
    // nothing below marked it printed, its text goes after the child. dpm lives in this block, so
    // it has to be unlinked before returning.
    cpp_print_mod dpm{dpi->modifiers, dc, false, dpi->templates};
    dpi->modifiers = &dpm;
    cpp_print_comp(dpi, options, cpp_right(dc));
    if (!dpm.printed)
      cpp_print_mod_text(dpi, options, dc);
    dpi->modifiers = dpm.next;
    return;
  }
  case CPP_ARGLIST:
  case CPP_TEMPLATE_ARGLIST:
    print_list(dpi, options, dc);
    return;
  case CPP_INITIALIZER_LIST:
    // The type before the braces is optional; without it only {...} is printed.
    if (cpp_left(dc))
      cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append('{');
    cpp_print_comp(dpi, options, cpp_right(dc));
    dpi->append('}');
    return;
  case CPP_OPERATOR: {
    const cpp_operator_info *op = dc->u.oper.op;
    dpi->append("operator");
    // A word needs a space to stay apart from the keyword: "operator new", but "operator+".
    if (op->name[0] >= 'a' && op->name[0] <= 'z')
      dpi->append(' ');
    int len = op->len;
    // Some table names end in a blank that suits their use as a prefix in expressions. It is cut
    // here, so "delete[] " gives "operator delete[]".
    if (len > 0 && op->name[len - 1] == ' ')
      len--;
    dpi->append(op->name, size_t(len));
    return;
  }
  case CPP_EXTENDED_OPERATOR:
    dpi->append("operator ");
    cpp_print_comp(dpi, options, dc->u.extended_operator.name);
    return;
  case CPP_CONVERSION: {
    dpi->append("operator ");
    cpp_print_template dpt;
    bool pushed = false;
    // The target type of a conversion can name parameters of the template being printed, so that
    // template is made the innermost one while the type is printed. dpt is filled in only when
    // pushed is set, which is why the pop depends on the same flag.
    if (dpi->current_template) {
      dpt = {dpi->templates, dpi->current_template};
      dpi->templates = &dpt;
      pushed = true;
    }
    cpp_print_comp(dpi, options, cpp_left(dc));
    if (pushed)
      dpi->templates = dpt.next;
    return;
  }
  case CPP_NULLARY: case CPP_UNARY: case CPP_BINARY: case CPP_TRINARY:
  case CPP_LITERAL: case CPP_LITERAL_NEG:
    cpp_print_expression(dpi, options, dc);
    return;
  case CPP_VENDOR_EXPR:
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append('(');
    cpp_print_comp(dpi, options, cpp_right(dc));
    dpi->append(')');
    return;
  case CPP_COMPOUND_NAME:
    cpp_print_comp(dpi, options, cpp_left(dc));
    cpp_print_comp(dpi, options, cpp_right(dc));
    return;
  case CPP_CHARACTER:
    dpi->append(char(dc->u.character.character));
    return;
  case CPP_NUMBER:
    dpi->append_num(dc->u.number.number);
    return;
  case CPP_DECLTYPE:
    dpi->append("decltype (");
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append(')');
    return;
  case CPP_LAMBDA:
    cpp_print_lambda(dpi, options, dc);
    return;
  case CPP_UNNAMED_TYPE:
    dpi->append("{unnamed type#");
    // The stored number counts from 0 and the text from 1, so 0 prints as {unnamed type#1}.
    dpi->append_num(dc->u.number.number + 1);
    dpi->append('}');
    return;
  case CPP_UNNAMED_ENUM:
    dpi->append("{enum:");
    cpp_print_comp(dpi, options, dc->u.binary.left);
    dpi->append('{');
    cpp_print_comp(dpi, options, dc->u.binary.right);
    dpi->append("}}");
    return;
  case CPP_PACK_EXPANSION:
    cpp_print_pack_expansion(dpi, options, dc);
    return;
  case CPP_CLONE:
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append(" [clone ");
    cpp_print_comp(dpi, options, cpp_right(dc));
    dpi->append(']');
    return;
  case CPP_FRIEND:
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append("[friend]");
    return;
  case CPP_TEMPLATE_HEAD:
    dpi->append('<');
    // The right child of a parameter is the link to the next one. The parameter kinds below
    // therefore print at most their left child; following the right one there would repeat the
    // rest of the list.
    for (cpp_component *decl = dc->u.binary.left; decl; decl = decl->u.binary.right) {
      if (decl != dc->u.binary.left)
        dpi->append(", ");
      cpp_print_comp(dpi, options, decl);
    }
    dpi->append('>');
    return;
  case CPP_TEMPLATE_TYPE_PARM:
    dpi->append("typename");
    return;
  case CPP_TEMPLATE_TEMPLATE_PARM:
    // The left child supplies the nested parameter list with its angle brackets, giving for
    // example "template<typename> class".
    dpi->append("template");
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append(" class");
    return;
  case CPP_TEMPLATE_PACK_PARM:
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append("...");
    return;
  case CPP_CONSTRAINTS:
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append(" requires ");
    cpp_print_comp(dpi, options, cpp_right(dc));
    return;
  case CPP_FIXED_TYPE:
    dpi->append("_Float");
    // The width comes first and then the suffix, if there is one: 64 with suffix x gives
    // _Float64x.
    dpi->append_num(dc->u.fixed.bits);
    if (dc->u.fixed.suffix)
      dpi->append(dc->u.fixed.suffix);
    return;
  default:
    // A kind without a case fails the whole name. CPP_DEFAULT_ARG is one such kind: it is
    // unwrapped by cpp_print_local_name and is not printable on its own.
    dpi->failure = true;
    return;
  }
}

// Sizing pass: templates and references to template parameters.
void count_templates_scopes(cpp_print_state *dpi, int *templates, int *scopes,
                            cpp_component *dc, int depth) {
  // Substitutions make the tree a graph with shared nodes. The visiting mark is raised and not
  // lowered again, so a node is entered at most twice however many paths lead to it. That keeps
  // this walk proportional to the number of nodes instead of the number of paths.
  if (!dc || dc->visiting > 1 || depth > kDepthLimit)
    return;
  dc->visiting++;
  switch (dc->kind) {
  // These kinds end the walk. Several of them hold a string, a number or a table entry instead of
  // two children, so they must not reach the common descent at the bottom.
  case CPP_NAME: case CPP_TEMPLATE_PARAM: case CPP_FUNCTION_PARAM: case CPP_SUB_STD:
  case CPP_BUILTIN_TYPE: case CPP_UNUSED_45: case CPP_OPERATOR: case CPP_CHARACTER:
  case CPP_NUMBER: case CPP_UNNAMED_TYPE: case CPP_UNNAMED_ENUM:
  case CPP_STRUCTURED_BINDING: case CPP_MODULE_NAME: case CPP_MODULE_PARTITION:
  case CPP_MODULE_INIT: case CPP_TEMPLATE_HEAD: case CPP_TEMPLATE_TYPE_PARM:
  case CPP_TEMPLATE_NON_TYPE_PARM: case CPP_TEMPLATE_TEMPLATE_PARM:
  case CPP_TEMPLATE_PACK_PARM: case CPP_FIXED_TYPE:
    return;
  case CPP_TEMPLATE:
    (*templates)++;
    break;
  case CPP_REFERENCE: case CPP_RVALUE_REFERENCE:
    // Only a reference directly to a template parameter counts, as that is the case where the
    // template list in force may have to be saved for a later print of the same component.
    if (cpp_left(dc) && cpp_left(dc)->kind == CPP_TEMPLATE_PARAM)
      (*scopes)++;
    break;
  case CPP_CTOR:
    count_templates_scopes(dpi, templates, scopes, dc->u.ctor.name, depth + 1);
    return;
  case CPP_DTOR:
    count_templates_scopes(dpi, templates, scopes, dc->u.dtor.name, depth + 1);
    return;
  case CPP_EXTENDED_OPERATOR:
    count_templates_scopes(dpi, templates, scopes, dc->u.extended_operator.name, depth + 1);
    return;
  case CPP_GLOBAL_CONSTRUCTORS: case CPP_GLOBAL_DESTRUCTORS: case CPP_FRIEND:
  case CPP_MODULE_ENTITY:
    count_templates_scopes(dpi, templates, scopes, cpp_left(dc), depth + 1);
    return;
  case CPP_LAMBDA: case CPP_DEFAULT_ARG:
    count_templates_scopes(dpi, templates, scopes, dc->u.unary_num.sub, depth + 1);
    return;
  default:
    break;
  }
  count_templates_scopes(dpi, templates, scopes, cpp_left(dc), depth + 1);
  count_templates_scopes(dpi, templates, scopes, cpp_right(dc), depth + 1);
}

}  // namespace

void cpp_print_state::append_num(long n) {
  // A 64-bit long needs at most 20 characters with its sign, plus the terminator.
  char buf[24];
  std::snprintf(buf, sizeof buf, "%ld", n);
  append(buf);
}

void cpp_print_comp(cpp_print_state *dpi, int options, cpp_component *dc) {
  if (dpi->failure)
    return;
  // A component may be active twice at once, since a nested print can legitimately meet it again;
  // a third entry is taken as a cycle. The work counter is raised here and never lowered, so it
  // bounds the total even when each single path is shallow.
  if (!dc || dc->printing > 1 || dpi->recursion > kDepthLimit || ++dpi->work > kWorkLimit) {
    dpi->failure = true;
    return;
  }
  dc->printing++;
  dpi->recursion++;
  // Records the chain of components being printed, innermost first. The node is a local, so the
  // list must be back at its parent before this function returns, as must the two counters.
  cpp_component_stack self{dc, dpi->component_stack};
  dpi->component_stack = &self;
  print_comp_inner(dpi, options, dc);
  dpi->component_stack = self.parent;
  dc->printing--;
  dpi->recursion--;
}

void cpp_print_local_name(cpp_print_state *dpi, int options, cpp_component *dc,
                          bool skip_fnquals) {
  // The modifiers waiting here belong after the whole local name: none of
  // them may land in the enclosing function's declarator.
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  // With the list empty, the function on the left prints its own declarator alone; the held list
  // is put back before the entity is printed.
  dpi->modifiers = nullptr;
  cpp_print_comp(dpi, options, cpp_left(dc));
  dpi->modifiers = hold_modifiers;
  dpi->append(cpp_is_java(options) ? "." : "::");
  cpp_component *entity = cpp_right(dc);
  // The entity sits one level down in this case. A stored number of 0 prints as {default arg#1},
  // followed by the entity inside that argument.
  if (entity->kind == CPP_DEFAULT_ARG) {
    dpi->append("{default arg#");
    dpi->append_num(long(entity->u.unary_num.num) + 1);
    dpi->append("}::");
    entity = entity->u.unary_num.sub;
  }
  // Peels the qualifiers from the outside in. Should the chain end without an entity, the null
  // reaches cpp_print_comp and becomes a failure.
  while (skip_fnquals && entity && cpp_is_fnqual(entity))
    entity = cpp_left(entity);
  cpp_print_comp(dpi, options, entity);
}

int cpp_print_tree_cb(int options, cpp_component *tree, demangle_output_fn callback,
                      void *argument) {
  cpp_print_state dpi;
  dpi.callback = callback;
  dpi.argument = argument;
  int templates = 0, scopes = 0;
  // Has to run before printing, because the arrays below get their final size here and the state
  // keeps raw pointers into them.
  count_templates_scopes(&dpi, &templates, &scopes, tree, 0);
  if (scopes < 1)
    scopes = 1;
  // Each saved scope may need its own copy of the whole template list, so the bound is the
  // product: 3 templates and 2 scopes give 6 copies. Multiplying as long and capping afterwards
  // keeps the later cast to int in range.
  long copies = long(templates) * scopes;
  if (copies < 1)
    copies = 1;
  if (copies > (1L << 20))
    copies = 1L << 20;
  std::vector<cpp_saved_scope> saved(static_cast<size_t>(scopes));
  std::vector<cpp_print_template> copy(static_cast<size_t>(copies));
  dpi.saved_scopes = saved.data();
  dpi.num_saved_scopes = scopes;
  dpi.copy_templates = copy.data();
  dpi.num_copy_templates = int(copies);
  cpp_print_comp(&dpi, options, tree);
  // There is always room for the terminator, since append flushes before len can pass 255. This
  // last piece is delivered even when it is empty or printing failed, so a caller must go by the
  // return value, 0 for failure, before using the text.
  dpi.buf[dpi.len] = '\0';
  callback(dpi.buf, dpi.len, argument);
  return !dpi.failure;
}
