// C++ demangler printer, declarators: the modifier stack that places
// pointers, references, qualifiers, arrays and function parameter lists
// around a declarator, reference collapsing through template arguments,
// and typed names.
#include "demangle/cplus-print.h"

namespace {

void print_mod_list(cpp_print_state *dpi, int options, cpp_print_mod *mods, bool suffix);
void print_function_type(cpp_print_state *dpi, int options, cpp_component *dc,
                         cpp_print_mod *mods);
void print_array_type(cpp_print_state *dpi, int options, cpp_component *dc,
                      cpp_print_mod *mods);

// Scopes are keyed by the address of the reference component, so a component reached again through
// a substitution finds the scope of its first visit.
cpp_saved_scope *saved_scope_for(cpp_print_state *dpi, const cpp_component *container) {
  for (int k = 0; k < dpi->next_saved_scope; k++)
    if (dpi->saved_scopes[k].container == container)
      return &dpi->saved_scopes[k];
  return nullptr;
}

bool save_scope(cpp_print_state *dpi, const cpp_component *container) {
  // Both arrays have a fixed capacity set up beforehand. Running out of either returns false,
  // which the caller turns into a failure.
  if (dpi->next_saved_scope >= dpi->num_saved_scopes)
    return false;
  cpp_saved_scope *scope = &dpi->saved_scopes[dpi->next_saved_scope++];
  scope->container = container;
  scope->templates = nullptr;
  cpp_print_template **link = &scope->templates;
  // The chain is copied because its entries live in the stack frames of the functions that pushed
  // them and are gone when the reference is met again. Only the links are copied; the templates
  // they point to are shared.
  for (cpp_print_template *t = dpi->templates; t; t = t->next) {
    if (dpi->next_copy_template >= dpi->num_copy_templates)
      return false;
    cpp_print_template *copy = &dpi->copy_templates[dpi->next_copy_template++];
    copy->tmpl = t->tmpl;
    copy->next = nullptr;
    *link = copy;
    // Following the address of the last link keeps the original order, innermost first, with no
    // special case for the head.
    link = &copy->next;
  }
  return true;
}

// Tells whether the parameter or its reference is already being printed further up. In that case
// the current template chain is kept instead of the saved one.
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

}  // namespace

void cpp_print_modifier(cpp_print_state *dpi, int options, cpp_component *dc,
                    cpp_component *inner) {
  // The entry also records the current template scope, because the modifier may be printed later
  // from a deeper call with another scope on top. It lives in this frame and must be unlinked
  // before returning.
  cpp_print_mod dpm{dpi->modifiers, dc, false, dpi->templates};
  dpi->modifiers = &dpm;
  if (!inner)
    dpi->failure = true;
  else
    cpp_print_comp(dpi, options, inner);
  // A function or array type further down may already have placed this modifier inside its
  // parentheses, as in int (*)(char). Otherwise it follows the inner type here, as in int*.
  if (!dpm.printed)
    cpp_print_mod_text(dpi, options, dc);
  dpi->modifiers = dpm.next;
}

void cpp_print_reference(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_component *sub = cpp_left(dc);
  cpp_component *inner = nullptr;
  // Collapsing needs the actual argument. In a lambda signature the parameter has none, so the
  // reference is printed around the parameter's name.
  if (sub && sub->kind == CPP_TEMPLATE_PARAM && !dpi->is_lambda_arg) {
    cpp_saved_scope *scope = saved_scope_for(dpi, dc);
    cpp_print_template *saved = nullptr;
    bool swapped = false;
    // The first visit records the scope in force. A later one, reached through a substitution, may
    // run under other templates and looks the parameter up in the recorded scope instead.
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
    // A pack needs a current element. With the index at -1 this gives null and the demangling
    // fails.
    if (a && a->kind == CPP_TEMPLATE_ARGLIST)
      a = cpp_index_template_argument(a, dpi->pack_index);
    // The saved scope serves this one lookup only; printing continues under the current one.
    if (swapped)
      dpi->templates = saved;
    if (!a) {
      dpi->failure = true;
      return;
    }
    sub = a;
  }
  // Reference collapsing: an lvalue reference wins, so T&& with T = int& prints int&, and so does
  // T& with T = int&&. Two rvalue references stay int&&. An argument that is no reference leaves
  // the component as it was.
  if (sub->kind == CPP_REFERENCE || sub->kind == dc->kind)
    dc = sub;
  else if (sub->kind == CPP_RVALUE_REFERENCE)
    inner = cpp_left(sub);
  cpp_print_modifier(dpi, options, dc, inner ? inner : cpp_left(dc));
}

// Prints a qualifier's child only when the same qualifier is already
// pending in the leading run of cv entries.
bool cpp_duplicate_cv(cpp_print_state *dpi, const cpp_component *dc) {
  for (cpp_print_mod *m = dpi->modifiers; m; m = m->next) {
    if (m->printed)
      continue;
    cpp_component_kind k = m->mod->kind;
    // Another kind of pending modifier ends the run, so the two qualifiers of a const pointer to
    // const are both kept. Entries already printed are passed over without ending it.
    if (k != CPP_RESTRICT && k != CPP_VOLATILE && k != CPP_CONST)
      break;
    if (k == dc->kind)
      return true;
  }
  return false;
}

void cpp_print_typed_name(cpp_print_state *dpi, int options, cpp_component *dc) {
  // Room for the name and three function qualifiers; a deeper nest fails instead of overrunning
  // the array.
  cpp_print_mod adpm[4];
  int i = 0;
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  cpp_component *typed_name = cpp_left(dc);
  while (typed_name) {
    if (i >= 4) {
      dpi->failure = true;
      return;
    }
    // Qualifiers are pushed first and the name last, so the name is on top. The function type then
    // prints it between return type and parameters and the qualifiers after them, as in int
    // A::f(int) const.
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
  // The name whose template arguments the function's parameters see: a
  // local name's entity, looked through its qualifiers.
  cpp_component *template_name = typed_name;
  if (typed_name->kind == CPP_LOCAL_NAME) {
    cpp_component *local = cpp_right(typed_name);
    // A local entity inside a default argument is wrapped once more, and the real name lies
    // beneath.
    if (local && local->kind == CPP_DEFAULT_ARG)
      local = local->u.unary_num.sub;
    if (!local) {
      dpi->failure = true;
      return;
    }
    // Qualifiers of the local entity apply to the whole function. Each one takes over the old slot
    // while the local name is copied to a new top entry, so the name is still printed before the
    // parameters.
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
    template_name = local;
  }

  cpp_component *type = cpp_right(dc);
  // These copies live in this frame and leave the component tree unchanged, which matters because
  // its parts can be shared.
  cpp_component moved_type, moved_template;
  cpp_print_template dpt;
  bool pushed = false;
  if (template_name->kind == CPP_TEMPLATE) {
    cpp_component *tmpl = template_name;
    cpp_component *args = cpp_right(tmpl);
    if (tmpl == typed_name && args && args->kind == CPP_CONSTRAINTS) {
      // " requires ..." goes after the whole declarator.
      moved_template = *tmpl;
      moved_template.u.binary.right = cpp_left(args);
      moved_type = *args;
      // The constraints node is wrapped around the function type and taken out of the template's
      // arguments, so the clause prints once, after the signature, and not inside the angle
      // brackets.
      moved_type.u.binary.left = type;
      tmpl = &moved_template;
      type = &moved_type;
      // The pending entry must follow the copy, or the name would still be printed with its
      // constraints.
      for (int k = 0; k < i; k++)
        if (adpm[k].mod == typed_name)
          adpm[k].mod = tmpl;
    }
    // While the signature is printed, its template parameters resolve against this template's
    // arguments. The entry is local, so it is popped right afterwards.
    dpt = {dpi->templates, tmpl};
    dpi->templates = &dpt;
    pushed = true;
  }
  cpp_print_comp(dpi, options, type);
  if (pushed)
    dpi->templates = dpt.next;
  // A function type has normally printed these entries already. For another type they remain, and
  // walking down from the top gives the name first, as in int x.
  while (i > 0) {
    i--;
    if (!adpm[i].printed) {
      dpi->append(' ');
      cpp_print_mod_text(dpi, options, adpm[i].mod);
    }
  }
  dpi->modifiers = hold_modifiers;
}

void cpp_print_array(cpp_print_state *dpi, int options, cpp_component *dc) {
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  cpp_print_mod adpm[4];
  // The array is itself pending while its element type prints, so that an array of arrays writes
  // its outer bound first: int [2][3].
  adpm[0] = {hold_modifiers, dc, false, dpi->templates};
  dpi->modifiers = &adpm[0];
  int i = 1;
  // A qualifier on an array applies to its elements, so the leading qualifiers are copied above
  // the array's entry. Marking the originals as printed prevents a second copy after the brackets.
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
  // The element type, for instance another array, has already written this bound.
  if (adpm[0].printed)
    return;
  // Qualifiers the element type did not consume come before the bound: int const [3].
  while (i > 1) {
    i--;
    cpp_print_mod_text(dpi, options, adpm[i].mod);
  }
  print_array_type(dpi, options, dc, dpi->modifiers);
}

void cpp_print_function(cpp_print_state *dpi, int options, cpp_component *dc) {
  // The return type options concern only the outermost function; function types nested in it print
  // in the usual order.
  int inner = options & ~(DEMANGLE_OPT_RET_POSTFIX | DEMANGLE_OPT_RET_DROP);
  // In postfix style the parameters come first and the return type follows with no separator.
  if (options & DEMANGLE_OPT_RET_POSTFIX) {
    print_function_type(dpi, inner, dc, dpi->modifiers);
    if (cpp_left(dc))
      cpp_print_comp(dpi, inner, cpp_left(dc));
    return;
  }
  if (cpp_left(dc) && !(options & DEMANGLE_OPT_RET_DROP)) {
    // The function waits as a modifier while its return type prints. If that is a function
    // pointer, the declarator belongs inside its parentheses, int (*f(char))(long), and the
    // printed mark shows that nothing is left to do.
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

// The text of one modifier.
void cpp_print_mod_text(cpp_print_state *dpi, int options, cpp_component *mod) {
  switch (mod->kind) {
  case CPP_RESTRICT: case CPP_RESTRICT_THIS: dpi->append(" restrict"); return;
  case CPP_VOLATILE: case CPP_VOLATILE_THIS: dpi->append(" volatile"); return;
  case CPP_CONST: case CPP_CONST_THIS: dpi->append(" const"); return;
  case CPP_REFERENCE_THIS: dpi->append(" &"); return;
  case CPP_RVALUE_REFERENCE_THIS: dpi->append(" &&"); return;
  // No text here: print_function_type writes "this " at the start of the parameter list instead.
  case CPP_XOBJ_MEMBER_FUNCTION: return;
  case CPP_TRANSACTION_SAFE: dpi->append(" transaction_safe"); return;
  case CPP_NOEXCEPT:
    dpi->append(" noexcept");
    // The condition is optional; without one the keyword stands alone with no empty parentheses.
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
    // Java has no pointer syntax, so the mark is dropped in that style.
    if (!cpp_is_java(options))
      dpi->append('*');
    return;
  case CPP_REFERENCE: dpi->append('&'); return;
  case CPP_RVALUE_REFERENCE: dpi->append("&&"); return;
  case CPP_COMPLEX: dpi->append(" _Complex"); return;
  case CPP_IMAGINARY: dpi->append(" _Imaginary"); return;
  case CPP_PTRMEM_TYPE:
    // Directly after an opening parenthesis no space is wanted, as in int (A::*)(int).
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
    // Only the name is wanted here, since this entry stands for a declarator whose type is printed
    // separately.
    cpp_print_comp(dpi, options, cpp_left(mod));
    return;
  default:
    cpp_print_comp(dpi, options, mod);
    return;
  }
}

namespace {

// Used in two passes around a parameter list. With suffix false, function qualifiers are skipped
// and stay unprinted for the second pass, which has suffix true.
void print_mod_list(cpp_print_state *dpi, int options, cpp_print_mod *mods, bool suffix) {
  for (; mods && !dpi->failure; mods = mods->next) {
    if (mods->printed || (!suffix && cpp_is_fnqual(mods->mod)))
      continue;
    // Marked before printing, so that nested calls and the code that pushed the entry do not print
    // it again.
    mods->printed = true;
    cpp_print_template *hold = dpi->templates;
    // The modifier is printed under the scope it was pushed in, so its template parameters resolve
    // as they did there.
    dpi->templates = mods->templates;
    cpp_component *mod = mods->mod;
    // Functions and arrays wrap everything further out, so they receive the rest of the list and
    // this loop must stop.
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
      cpp_print_local_name(dpi, options, mod, true);
      dpi->templates = hold;
      return;
    }
    cpp_print_mod_text(dpi, options, mod);
    dpi->templates = hold;
  }
}

void print_function_type(cpp_print_state *dpi, int options, cpp_component *dc,
                         cpp_print_mod *mods) {
  bool need_paren = false, need_space = false, xobj = false;
  // Looks ahead for a modifier that binds to the function itself, since int *(char) would read as
  // a function returning a pointer. The scan ends at the first such entry or at one already
  // printed.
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
    // A pointer or reference needs no space directly after ( or *, while qualifiers and member
    // pointers ask for one in any case. The next test avoids doubling an existing space.
    if (!need_space && dpi->last_char != '(' && dpi->last_char != '*')
      need_space = true;
    if (need_space && dpi->last_char != ' ')
      dpi->append(' ');
    dpi->append('(');
  }
  cpp_print_mod *hold_modifiers = dpi->modifiers;
  // Parameters must not pick up modifiers meant for the function. The list stays reachable through
  // the mods argument for both passes.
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
  // The second pass adds what must follow the parameters, such as const or noexcept.
  print_mod_list(dpi, options, mods, true);
  dpi->modifiers = hold_modifiers;
}

void print_array_type(cpp_print_state *dpi, int options, cpp_component *dc,
                      cpp_print_mod *mods) {
  bool need_space = true;
  if (mods) {
    bool need_paren = false;
    // The first unprinted entry decides the layout. Another array continues the bounds without a
    // space, as in int [2][3], while a pointer needs parentheses, as in int (*) [3].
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
  // An array of unknown bound has no left child and prints empty brackets.
  if (cpp_left(dc))
    cpp_print_comp(dpi, options, cpp_left(dc));
  dpi->append(']');
}

}  // namespace
