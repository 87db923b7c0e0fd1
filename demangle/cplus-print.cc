// C++ demangler printer: a component tree to C++ (or Java) text, with the
// context the text needs: the template whose arguments template parameters
// stand for, the type modifiers waiting to be placed around a declarator,
// packs, lambda parameter names and reference collapsing.  Text leaves in
// pieces of at most 255 characters.
#include <cstdio>
#include <cstring>
#include <vector>

#include "demangle/cplus-print.h"

namespace {

constexpr int kDepthLimit = 1024;
// Guarded prints allowed per name: hostile names can make the work grow
// exponentially through substitutions and template parameters.
constexpr long kWorkLimit = 1L << 20;

bool is_java(int options) { return options & DEMANGLE_OPT_JAVA; }

void print_mod_list(cpp_print_state *dpi, int options, cpp_print_mod *mods, bool suffix);
void print_mod(cpp_print_state *dpi, int options, cpp_component *mod);
void print_function_type(cpp_print_state *dpi, int options, cpp_component *dc,
                         cpp_print_mod *mods);
void print_array_type(cpp_print_state *dpi, int options, cpp_component *dc,
                      cpp_print_mod *mods);
void print_comp_inner(cpp_print_state *dpi, int options, cpp_component *dc);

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
        if (c >= 256)
          break;
      }
      if (q < end && *q == '_' && c < 256 && q > p + 3) {
        dpi->append(char(c));
        p = q;
        continue;
      }
    }
    dpi->append(*p);
  }
}

// The name of a lambda's template parameter declaration.
bool template_parm_name(cpp_print_state *dpi, const cpp_component *decl, int index) {
  if (decl && decl->kind == CPP_TEMPLATE_PACK_PARM)
    decl = cpp_left(const_cast<cpp_component *>(decl));
  const char *prefix;
  switch (decl ? decl->kind : CPP_NAME) {
  case CPP_TEMPLATE_TYPE_PARM: prefix = "$T"; break;
  case CPP_TEMPLATE_NON_TYPE_PARM: prefix = "$N"; break;
  case CPP_TEMPLATE_TEMPLATE_PARM: prefix = "$TT"; break;
  default:
    dpi->failure = true;
    return false;
  }
  dpi->append(prefix);
  dpi->append_num(index);
  return true;
}

void print_lambda_parm_name(cpp_print_state *dpi, long index) {
  const cpp_component *head = dpi->templates ? dpi->templates->tmpl : nullptr;
  const cpp_component *decl = nullptr;
  if (head && head->kind == CPP_TEMPLATE_HEAD) {
    decl = head->u.binary.left;
    for (long k = 0; decl && k < index; k++)
      decl = decl->u.binary.right;
  }
  if (!decl) {
    dpi->failure = true;
    return;
  }
  template_parm_name(dpi, decl, int(index));
}

cpp_saved_scope *saved_scope_for(cpp_print_state *dpi, const cpp_component *container) {
  for (int k = 0; k < dpi->next_saved_scope; k++)
    if (dpi->saved_scopes[k].container == container)
      return &dpi->saved_scopes[k];
  return nullptr;
}

bool save_scope(cpp_print_state *dpi, const cpp_component *container) {
  if (dpi->next_saved_scope >= dpi->num_saved_scopes)
    return false;
  cpp_saved_scope *scope = &dpi->saved_scopes[dpi->next_saved_scope++];
  scope->container = container;
  scope->templates = nullptr;
  cpp_print_template **link = &scope->templates;
  for (cpp_print_template *t = dpi->templates; t; t = t->next) {
    if (dpi->next_copy_template >= dpi->num_copy_templates)
      return false;
    cpp_print_template *copy = &dpi->copy_templates[dpi->next_copy_template++];
    copy->tmpl = t->tmpl;
    copy->next = nullptr;
    *link = copy;
    link = &copy->next;
  }
  return true;
}

bool on_component_stack_above(cpp_print_state *dpi, const cpp_component *a,
                              const cpp_component *b) {
  const cpp_component_stack *s = dpi->component_stack;
  if (s)
    s = s->parent;  // skip the reference itself
  for (; s; s = s->parent)
    if (s->dc == a || s->dc == b)
      return true;
  return false;
}

void print_modifier(cpp_print_state *dpi, int options, cpp_component *dc,
                    cpp_component *inner) {
  cpp_print_mod dpm{dpi->modifiers, dc, false, dpi->templates};
  dpi->modifiers = &dpm;
  if (!inner)
    dpi->failure = true;
  else
    cpp_print_comp(dpi, options, inner);
  if (!dpm.printed)
    print_mod(dpi, options, dc);
  dpi->modifiers = dpm.next;
}

void print_reference(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_component *sub = cpp_left(dc);
  cpp_component *inner = nullptr;
  if (sub && sub->kind == CPP_TEMPLATE_PARAM && !dpi->is_lambda_arg) {
    cpp_saved_scope *scope = saved_scope_for(dpi, dc);
    cpp_print_template *saved = nullptr;
    bool swapped = false;
    if (!scope) {
      if (!save_scope(dpi, dc)) {
        dpi->failure = true;
        return;
      }
    } else if (!on_component_stack_above(dpi, sub, dc)) {
      saved = dpi->templates;
      dpi->templates = scope->templates;
      swapped = true;
    }
    cpp_component *a = cpp_lookup_template_argument(dpi, sub);
    if (a && a->kind == CPP_TEMPLATE_ARGLIST)
      a = cpp_index_template_argument(a, dpi->pack_index);
    if (swapped)
      dpi->templates = saved;
    if (!a) {
      dpi->failure = true;
      return;
    }
    sub = a;
  }
  if (sub->kind == CPP_REFERENCE || sub->kind == dc->kind)
    dc = sub;
  else if (sub->kind == CPP_RVALUE_REFERENCE)
    inner = cpp_left(sub);
  print_modifier(dpi, options, dc, inner ? inner : cpp_left(dc));
}

// Prints a qualifier's child only when the same qualifier is already
// pending in the leading run of cv entries.
bool duplicate_cv(cpp_print_state *dpi, const cpp_component *dc) {
  for (cpp_print_mod *m = dpi->modifiers; m; m = m->next) {
    if (m->printed)
      continue;
    cpp_component_kind k = m->mod->kind;
    if (k != CPP_RESTRICT && k != CPP_VOLATILE && k != CPP_CONST)
      break;
    if (k == dc->kind)
      return true;
  }
  return false;
}

void print_typed_name(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_print_mod adpm[4];
  int i = 0;
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  cpp_component *typed_name = cpp_left(dc);
  while (typed_name) {
    if (i >= 4) {
      dpi->failure = true;
      return;
    }
    adpm[i] = {dpi->modifiers, typed_name, false, dpi->templates};
    dpi->modifiers = &adpm[i];
    i++;
    if (!cpp_is_fnqual(typed_name))
      break;
    typed_name = cpp_left(typed_name);
  }
  if (!typed_name) {
    dpi->failure = true;
    return;
  }
  if (typed_name->kind == CPP_LOCAL_NAME) {
    cpp_component *local = cpp_right(typed_name);
    if (local && local->kind == CPP_DEFAULT_ARG)
      local = local->u.unary_num.sub;
    if (!local) {
      dpi->failure = true;
      return;
    }
    while (cpp_is_fnqual(local)) {
      if (i >= 4) {
        dpi->failure = true;
        return;
      }
      // Insert below the local name's own entry.
      adpm[i] = adpm[i - 1];
      adpm[i].next = &adpm[i - 1];
      dpi->modifiers = &adpm[i];
      adpm[i - 1].mod = local;
      adpm[i - 1].printed = false;
      adpm[i - 1].templates = dpi->templates;
      i++;
      local = cpp_left(local);
    }
  }

  cpp_component *type = cpp_right(dc);
  cpp_component moved_type, moved_template;
  cpp_print_template dpt;
  bool pushed = false;
  if (typed_name->kind == CPP_TEMPLATE) {
    cpp_component *tmpl = typed_name;
    cpp_component *args = cpp_right(tmpl);
    if (args && args->kind == CPP_CONSTRAINTS) {
      // " requires ..." goes after the whole declarator.
      moved_template = *tmpl;
      moved_template.u.binary.right = cpp_left(args);
      moved_type = *args;
      moved_type.u.binary.left = type;
      tmpl = &moved_template;
      type = &moved_type;
      for (int k = 0; k < i; k++)
        if (adpm[k].mod == typed_name)
          adpm[k].mod = tmpl;
    }
    dpt = {dpi->templates, tmpl};
    dpi->templates = &dpt;
    pushed = true;
  }
  cpp_print_comp(dpi, options, type);
  if (pushed)
    dpi->templates = dpt.next;
  while (i > 0) {
    i--;
    if (!adpm[i].printed) {
      dpi->append(' ');
      print_mod(dpi, options, adpm[i].mod);
    }
  }
  dpi->modifiers = hold_modifiers;
}

void print_template(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  const cpp_component *hold_current = dpi->current_template;
  dpi->modifiers = nullptr;
  dpi->current_template = dc;
  cpp_component *name = cpp_left(dc);
  if (is_java(options) && name->kind == CPP_NAME && name->u.name.len == 6 &&
      std::strncmp(name->u.name.s, "JArray", 6) == 0) {
    cpp_print_comp(dpi, options, cpp_right(dc));
    dpi->append("[]");
  } else {
    cpp_print_comp(dpi, options, name);
    if (dpi->last_char == '<')
      dpi->append(' ');
    dpi->append('<');
    cpp_print_comp(dpi, options, cpp_right(dc));
    if (dpi->last_char == '>')
      dpi->append(' ');
    dpi->append('>');
  }
  dpi->modifiers = hold_modifiers;
  dpi->current_template = hold_current;
}

void print_template_param(cpp_print_state *dpi, int options, cpp_component *dc) {
  long index = dc->u.number.number;
  if (dpi->lambda_counter > index + 1) {
    print_lambda_parm_name(dpi, index);
    return;
  }
  if (dpi->lambda_counter) {
    dpi->append("auto:");
    dpi->append_num(index + 1);
    return;
  }
  cpp_component *a = cpp_lookup_template_argument(dpi, dc);
  if (a && a->kind == CPP_TEMPLATE_ARGLIST && dpi->pack_index >= 0)
    a = cpp_index_template_argument(a, dpi->pack_index);
  if (!a) {
    dpi->failure = true;
    return;
  }
  cpp_print_template *hold = dpi->templates;
  dpi->templates = hold->next;
  cpp_print_comp(dpi, options, a);
  dpi->templates = hold;
}

void print_list(cpp_print_state *dpi, int options, cpp_component *dc) {
  if (cpp_left(dc))
    cpp_print_comp(dpi, options, cpp_left(dc));
  if (!cpp_right(dc))
    return;
  if (dpi->len > 253)
    dpi->flush();
  size_t len = dpi->len;
  unsigned long flushes = dpi->flush_count;
  dpi->append(", ");
  cpp_print_comp(dpi, options, cpp_right(dc));
  // Nothing printed after the separator: take it back.
  if (dpi->flush_count == flushes && dpi->len == len + 2)
    dpi->len = len;
}

void print_lambda(cpp_print_state *dpi, int options, cpp_component *dc) {
  dpi->append("{lambda");
  int hold_counter = dpi->lambda_counter;
  cpp_print_template *hold_templates = dpi->templates;
  cpp_print_template entry{dpi->templates, nullptr};
  dpi->templates = &entry;
  dpi->lambda_counter = 0;
  cpp_component *parms = dc->u.unary_num.sub;
  if (parms && parms->kind == CPP_TEMPLATE_HEAD) {
    entry.tmpl = parms;
    dpi->append('<');
    int count = 0;
    for (cpp_component *decl = parms->u.binary.left; decl; decl = decl->u.binary.right) {
      dpi->lambda_counter++;
      if (count)
        dpi->append(", ");
      cpp_print_comp(dpi, options, decl);
      dpi->append(' ');
      template_parm_name(dpi, decl, count);
      count++;
    }
    dpi->append('>');
    dpi->lambda_counter = count + 1;
    parms = parms->u.binary.right;
  } else {
    dpi->lambda_counter = 1;
  }
  dpi->append('(');
  dpi->is_lambda_arg++;
  if (parms)
    cpp_print_comp(dpi, options, parms);
  dpi->is_lambda_arg--;
  dpi->append(")#");
  dpi->append_num(long(dc->u.unary_num.num) + 1);
  dpi->append('}');
  dpi->lambda_counter = hold_counter;
  dpi->templates = hold_templates;
}

void print_pack_expansion(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_component *pattern = cpp_left(dc);
  cpp_component *a = dpi->is_lambda_arg ? nullptr : cpp_find_pack(dpi, pattern);
  if (!a) {
    cpp_print_subexpr(dpi, options, pattern);
    dpi->append("...");
    return;
  }
  int len = cpp_pack_length(a);
  int hold = dpi->pack_index;
  for (int k = 0; k < len; k++) {
    dpi->pack_index = k;
    cpp_print_comp(dpi, options, pattern);
    if (k < len - 1)
      dpi->append(", ");
  }
  dpi->pack_index = hold;
}

void print_array(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  cpp_print_mod adpm[4];
  adpm[0] = {hold_modifiers, dc, false, dpi->templates};
  dpi->modifiers = &adpm[0];
  int i = 1;
  for (cpp_print_mod *p = hold_modifiers; p; p = p->next) {
    cpp_component_kind k = p->mod->kind;
    if (k != CPP_RESTRICT && k != CPP_VOLATILE && k != CPP_CONST)
      break;
    if (p->printed)
      continue;
    if (i >= 4) {
      dpi->failure = true;
      dpi->modifiers = hold_modifiers;
      return;
    }
    adpm[i] = *p;
    adpm[i].next = dpi->modifiers;
    dpi->modifiers = &adpm[i];
    p->printed = true;
    i++;
  }
  cpp_print_comp(dpi, options, cpp_right(dc));
  dpi->modifiers = hold_modifiers;
  if (adpm[0].printed)
    return;
  while (i > 1) {
    i--;
    print_mod(dpi, options, adpm[i].mod);
  }
  print_array_type(dpi, options, dc, dpi->modifiers);
}

void print_function(cpp_print_state *dpi, int options, cpp_component *dc) {
  int inner = options & ~(DEMANGLE_OPT_RET_POSTFIX | DEMANGLE_OPT_RET_DROP);
  if (options & DEMANGLE_OPT_RET_POSTFIX) {
    print_function_type(dpi, inner, dc, dpi->modifiers);
    if (cpp_left(dc))
      cpp_print_comp(dpi, inner, cpp_left(dc));
    return;
  }
  if (cpp_left(dc) && !(options & DEMANGLE_OPT_RET_DROP)) {
    cpp_print_mod dpm{dpi->modifiers, dc, false, dpi->templates};
    dpi->modifiers = &dpm;
    cpp_print_comp(dpi, inner, cpp_left(dc));
    dpi->modifiers = dpm.next;
    if (dpm.printed)
      return;
    dpi->append(' ');
  }
  print_function_type(dpi, inner, dc, dpi->modifiers);
}

void print_text_then_child(cpp_print_state *dpi, int options, const char *text,
                           cpp_component *child) {
  dpi->append(text);
  cpp_print_comp(dpi, options, child);
}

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

void print_comp_inner(cpp_print_state *dpi, int options, cpp_component *dc) {
  if (const char *text = special_text(dc->kind)) {
    print_text_then_child(dpi, options, text, cpp_left(dc));
    return;
  }
  switch (dc->kind) {
  case CPP_NAME:
    if (is_java(options))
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
  case CPP_LOCAL_NAME: {
    cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append(is_java(options) ? "." : "::");
    cpp_component *right = cpp_right(dc);
    if (right->kind == CPP_DEFAULT_ARG) {
      dpi->append("{default arg#");
      dpi->append_num(long(right->u.unary_num.num) + 1);
      dpi->append("}::");
      right = right->u.unary_num.sub;
    }
    cpp_print_comp(dpi, options, right);
    return;
  }
  case CPP_TYPED_NAME:
    print_typed_name(dpi, options, dc);
    return;
  case CPP_TEMPLATE:
    print_template(dpi, options, dc);
    return;
  case CPP_TEMPLATE_PARAM:
    print_template_param(dpi, options, dc);
    return;
  case CPP_FUNCTION_PARAM:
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
    if (duplicate_cv(dpi, dc)) {
      cpp_print_comp(dpi, options, cpp_left(dc));
      return;
    }
    print_modifier(dpi, options, dc, cpp_left(dc));
    return;
  case CPP_REFERENCE:
  case CPP_RVALUE_REFERENCE:
    print_reference(dpi, options, dc);
    return;
  case CPP_RESTRICT_THIS: case CPP_VOLATILE_THIS: case CPP_CONST_THIS:
  case CPP_REFERENCE_THIS: case CPP_RVALUE_REFERENCE_THIS: case CPP_XOBJ_MEMBER_FUNCTION:
  case CPP_VENDOR_TYPE_QUAL: case CPP_POINTER: case CPP_COMPLEX: case CPP_IMAGINARY:
  case CPP_TRANSACTION_SAFE: case CPP_NOEXCEPT: case CPP_THROW_SPEC:
    print_modifier(dpi, options, dc, cpp_left(dc));
    return;
  case CPP_BUILTIN_TYPE:
    if (is_java(options))
      dpi->append(dc->u.builtin.type->java_name, size_t(dc->u.builtin.type->java_len));
    else
      dpi->append(dc->u.builtin.type->name, size_t(dc->u.builtin.type->len));
    return;
  case CPP_VENDOR_TYPE:
  case CPP_TEMPLATE_NON_TYPE_PARM:
    cpp_print_comp(dpi, options, cpp_left(dc));
    return;
  case CPP_FUNCTION_TYPE:
    print_function(dpi, options, dc);
    return;
  case CPP_ARRAY_TYPE:
    print_array(dpi, options, dc);
    return;
  case CPP_PTRMEM_TYPE:
  case CPP_VECTOR_TYPE: {
    cpp_print_mod dpm{dpi->modifiers, dc, false, dpi->templates};
    dpi->modifiers = &dpm;
    cpp_print_comp(dpi, options, cpp_right(dc));
    if (!dpm.printed)
      print_mod(dpi, options, dc);
    dpi->modifiers = dpm.next;
    return;
  }
  case CPP_ARGLIST:
  case CPP_TEMPLATE_ARGLIST:
    print_list(dpi, options, dc);
    return;
  case CPP_INITIALIZER_LIST:
    if (cpp_left(dc))
      cpp_print_comp(dpi, options, cpp_left(dc));
    dpi->append('{');
    cpp_print_comp(dpi, options, cpp_right(dc));
    dpi->append('}');
    return;
  case CPP_OPERATOR: {
    const cpp_operator_info *op = dc->u.oper.op;
    dpi->append("operator");
    if (op->name[0] >= 'a' && op->name[0] <= 'z')
      dpi->append(' ');
    int len = op->len;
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
    print_lambda(dpi, options, dc);
    return;
  case CPP_UNNAMED_TYPE:
    dpi->append("{unnamed type#");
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
    print_pack_expansion(dpi, options, dc);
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
    dpi->append_num(dc->u.fixed.bits);
    if (dc->u.fixed.suffix)
      dpi->append(dc->u.fixed.suffix);
    return;
  default:
    dpi->failure = true;
    return;
  }
}

// The text of one modifier.
void print_mod(cpp_print_state *dpi, int options, cpp_component *mod) {
  switch (mod->kind) {
  case CPP_RESTRICT: case CPP_RESTRICT_THIS: dpi->append(" restrict"); return;
  case CPP_VOLATILE: case CPP_VOLATILE_THIS: dpi->append(" volatile"); return;
  case CPP_CONST: case CPP_CONST_THIS: dpi->append(" const"); return;
  case CPP_REFERENCE_THIS: dpi->append(" &"); return;
  case CPP_RVALUE_REFERENCE_THIS: dpi->append(" &&"); return;
  case CPP_XOBJ_MEMBER_FUNCTION: return;
  case CPP_TRANSACTION_SAFE: dpi->append(" transaction_safe"); return;
  case CPP_NOEXCEPT:
    dpi->append(" noexcept");
    if (cpp_right(mod)) {
      dpi->append('(');
      cpp_print_comp(dpi, options, cpp_right(mod));
      dpi->append(')');
    }
    return;
  case CPP_THROW_SPEC:
    dpi->append(" throw");
    if (cpp_right(mod)) {
      dpi->append('(');
      cpp_print_comp(dpi, options, cpp_right(mod));
      dpi->append(')');
    }
    return;
  case CPP_VENDOR_TYPE_QUAL:
    dpi->append(' ');
    cpp_print_comp(dpi, options, cpp_right(mod));
    return;
  case CPP_POINTER:
    if (!is_java(options))
      dpi->append('*');
    return;
  case CPP_REFERENCE: dpi->append('&'); return;
  case CPP_RVALUE_REFERENCE: dpi->append("&&"); return;
  case CPP_COMPLEX: dpi->append(" _Complex"); return;
  case CPP_IMAGINARY: dpi->append(" _Imaginary"); return;
  case CPP_PTRMEM_TYPE:
    if (dpi->last_char != '(')
      dpi->append(' ');
    cpp_print_comp(dpi, options, cpp_left(mod));
    dpi->append("::*");
    return;
  case CPP_VECTOR_TYPE:
    dpi->append(" __vector(");
    cpp_print_comp(dpi, options, cpp_left(mod));
    dpi->append(')');
    return;
  case CPP_TYPED_NAME:
    cpp_print_comp(dpi, options, cpp_left(mod));
    return;
  default:
    cpp_print_comp(dpi, options, mod);
    return;
  }
}

void print_mod_list(cpp_print_state *dpi, int options, cpp_print_mod *mods, bool suffix) {
  for (; mods && !dpi->failure; mods = mods->next) {
    if (mods->printed || (!suffix && cpp_is_fnqual(mods->mod)))
      continue;
    mods->printed = true;
    cpp_print_template *hold = dpi->templates;
    dpi->templates = mods->templates;
    cpp_component *mod = mods->mod;
    if (mod->kind == CPP_FUNCTION_TYPE) {
      print_function_type(dpi, options, mod, mods->next);
      dpi->templates = hold;
      return;
    }
    if (mod->kind == CPP_ARRAY_TYPE) {
      print_array_type(dpi, options, mod, mods->next);
      dpi->templates = hold;
      return;
    }
    if (mod->kind == CPP_LOCAL_NAME) {
      cpp_print_mod *hold_modifiers = dpi->modifiers;
      dpi->modifiers = nullptr;
      cpp_print_comp(dpi, options, cpp_left(mod));
      dpi->modifiers = hold_modifiers;
      dpi->append(is_java(options) ? "." : "::");
      cpp_component *dc = cpp_right(mod);
      if (dc->kind == CPP_DEFAULT_ARG) {
        dpi->append("{default arg#");
        dpi->append_num(long(dc->u.unary_num.num) + 1);
        dpi->append("}::");
        dc = dc->u.unary_num.sub;
      }
      while (cpp_is_fnqual(dc))
        dc = cpp_left(dc);
      cpp_print_comp(dpi, options, dc);
      dpi->templates = hold;
      return;
    }
    print_mod(dpi, options, mod);
    dpi->templates = hold;
  }
}

void print_function_type(cpp_print_state *dpi, int options, cpp_component *dc,
                         cpp_print_mod *mods) {
  bool need_paren = false, need_space = false, xobj = false;
  for (cpp_print_mod *p = mods; p && !p->printed; p = p->next) {
    switch (p->mod->kind) {
    case CPP_POINTER: case CPP_REFERENCE: case CPP_RVALUE_REFERENCE:
      need_paren = true;
      break;
    case CPP_RESTRICT: case CPP_VOLATILE: case CPP_CONST: case CPP_VENDOR_TYPE_QUAL:
    case CPP_COMPLEX: case CPP_IMAGINARY: case CPP_PTRMEM_TYPE:
      need_space = need_paren = true;
      break;
    case CPP_XOBJ_MEMBER_FUNCTION:
      xobj = true;
      break;
    default:
      break;
    }
    if (need_paren)
      break;
  }
  if (need_paren) {
    if (!need_space && dpi->last_char != '(' && dpi->last_char != '*')
      need_space = true;
    if (need_space && dpi->last_char != ' ')
      dpi->append(' ');
    dpi->append('(');
  }
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  dpi->modifiers = nullptr;
  print_mod_list(dpi, options, mods, false);
  if (need_paren)
    dpi->append(')');
  dpi->append('(');
  if (xobj)
    dpi->append("this ");
  if (cpp_right(dc))
    cpp_print_comp(dpi, options, cpp_right(dc));
  dpi->append(')');
  print_mod_list(dpi, options, mods, true);
  dpi->modifiers = hold_modifiers;
}

void print_array_type(cpp_print_state *dpi, int options, cpp_component *dc,
                      cpp_print_mod *mods) {
  bool need_space = true;
  if (mods) {
    bool need_paren = false;
    for (cpp_print_mod *p = mods; p; p = p->next) {
      if (p->printed)
        continue;
      if (p->mod->kind == CPP_ARRAY_TYPE)
        need_space = false;
      else
        need_paren = need_space = true;
      break;
    }
    if (need_paren)
      dpi->append(" (");
    print_mod_list(dpi, options, mods, false);
    if (need_paren)
      dpi->append(')');
  }
  if (need_space)
    dpi->append(' ');
  dpi->append('[');
  if (cpp_left(dc))
    cpp_print_comp(dpi, options, cpp_left(dc));
  dpi->append(']');
}

// Sizing pass: templates and references to template parameters.
void count_templates_scopes(cpp_print_state *dpi, int *templates, int *scopes,
                            cpp_component *dc, int depth) {
  if (!dc || dc->visiting > 1 || depth > kDepthLimit)
    return;
  dc->visiting++;
  switch (dc->kind) {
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
  char buf[24];
  std::snprintf(buf, sizeof buf, "%ld", n);
  append(buf);
}

void cpp_print_comp(cpp_print_state *dpi, int options, cpp_component *dc) {
  if (dpi->failure)
    return;
  if (!dc || dc->printing > 1 || dpi->recursion > kDepthLimit || ++dpi->work > kWorkLimit) {
    dpi->failure = true;
    return;
  }
  dc->printing++;
  dpi->recursion++;
  cpp_component_stack self{dc, dpi->component_stack};
  dpi->component_stack = &self;
  print_comp_inner(dpi, options, dc);
  dpi->component_stack = self.parent;
  dc->printing--;
  dpi->recursion--;
}

cpp_component *cpp_index_template_argument(cpp_component *args, int i) {
  cpp_component *a = args;
  for (; a && a->kind == CPP_TEMPLATE_ARGLIST; a = cpp_right(a)) {
    if (i <= 0)
      break;
    i--;
  }
  if (!a || a->kind != CPP_TEMPLATE_ARGLIST || i < 0)
    return nullptr;
  return cpp_left(a);
}

cpp_component *cpp_lookup_template_argument(cpp_print_state *dpi, const cpp_component *dc) {
  if (!dpi->templates || !dpi->templates->tmpl ||
      dpi->templates->tmpl->kind != CPP_TEMPLATE)
    return nullptr;
  cpp_component *args = dpi->templates->tmpl->u.binary.right;
  return cpp_index_template_argument(args, int(dc->u.number.number));
}

cpp_component *cpp_find_pack(cpp_print_state *dpi, cpp_component *dc) {
  if (!dc)
    return nullptr;
  switch (dc->kind) {
  case CPP_TEMPLATE_PARAM: {
    cpp_component *a = cpp_lookup_template_argument(dpi, dc);
    return a && a->kind == CPP_TEMPLATE_ARGLIST ? a : nullptr;
  }
  case CPP_PACK_EXPANSION:
    return nullptr;
  case CPP_LAMBDA: case CPP_NAME: case CPP_TAGGED_NAME: case CPP_OPERATOR:
  case CPP_BUILTIN_TYPE: case CPP_SUB_STD: case CPP_CHARACTER: case CPP_FUNCTION_PARAM:
  case CPP_UNNAMED_TYPE: case CPP_UNNAMED_ENUM: case CPP_FIXED_TYPE: case CPP_DEFAULT_ARG:
  case CPP_NUMBER: case CPP_TRANSACTION_CLONE: case CPP_NONTRANSACTION_CLONE:
    return nullptr;
  case CPP_EXTENDED_OPERATOR:
    return cpp_find_pack(dpi, dc->u.extended_operator.name);
  case CPP_CTOR:
    return cpp_find_pack(dpi, dc->u.ctor.name);
  case CPP_DTOR:
    return cpp_find_pack(dpi, dc->u.dtor.name);
  default: {
    cpp_component *a = cpp_find_pack(dpi, cpp_left(dc));
    return a ? a : cpp_find_pack(dpi, cpp_right(dc));
  }
  }
}

int cpp_pack_length(const cpp_component *dc) {
  int count = 0;
  for (; dc && dc->kind == CPP_TEMPLATE_ARGLIST && dc->u.binary.left; dc = dc->u.binary.right)
    count++;
  return count;
}

int cpp_print_tree_cb(int options, cpp_component *tree, demangle_output_fn callback,
                      void *argument) {
  cpp_print_state dpi;
  dpi.callback = callback;
  dpi.argument = argument;
  int templates = 0, scopes = 0;
  count_templates_scopes(&dpi, &templates, &scopes, tree, 0);
  if (scopes < 1)
    scopes = 1;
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
  dpi.buf[dpi.len] = '\0';
  callback(dpi.buf, dpi.len, argument);
  return !dpi.failure;
}
