// Version-script matching of single link entries: the version a symbol
// gets from its "@VER" suffix or the script's nodes, and the hiding that
// the script's local patterns ask for.
#include "objfile/elf-link/elf-version-assign.h"

#include <fnmatch.h>

#include <cstring>
#include <string>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// A definition of the link's own inputs (an allocated common counts).
bool regular_definition(const elf_link_hash_entry *h) {
  return h->has(ELF_LINK_DEF_IN_OBJECT);
}

// The version text after the one or two at signs of `name`, or NULL when
// the name carries none.
const char *version_text(const char *name) {
  const char *at = strchr(name, '@');
  if (!at) return nullptr;
  // "f@@V2" and "f@V2" both yield "V2". "f@" yields an empty string rather than NULL, so callers
  // test for that case on their own.
  return at[1] == '@' ? at + 2 : at + 1;
}

qel_version_node *script_nodes(const qel_link_info *link) {
  return static_cast<qel_version_node *>(link->version_tree);
}

}  // namespace

qel_version_pattern *qel_version_match_default(qel_version_pattern *patterns,
                                               qel_version_pattern *previous,
                                               const char *name) {
  // Passing the last hit as `previous` resumes the search behind it, so a caller can step through
  // further matches; NULL starts at the head. Bit 1 of `flags` marks a literal pattern, and the
  // rest go through fnmatch.
  for (qel_version_pattern *p = previous ? previous->next : patterns; p; p = p->next)
    if ((p->flags & 1) ? strcmp(p->text, name) == 0 : fnmatch(p->text, name, 0) == 0)
      return p;
  return nullptr;
}

bool _qel_elf_match_symbol_version(qel_link_info *link, elf_link_hash_entry *h,
                                   const char *version, qel_version_node **node,
                                   bool *hide) {
  *node = nullptr;
  *hide = false;
  qel_version_node *t = script_nodes(link);
  while (t && !(t->name && strcmp(t->name, version) == 0)) t = t->next;
  // No node of that name is not a failure here: `*node` stays NULL and the caller decides what an
  // unknown version means.
  if (!t) return true;
  // The patterns match the bare name.
  const char *name = h->root.root.string;
  // The name must contain an at sign, since the length is computed from its position. Both callers
  // in this file get here only after version_text found one. For "f@@V2" the bare name is "f".
  std::string bare(name, size_t(strchr(name, '@') - name));
  // The version is recorded before the patterns are looked at, so an entry that ends up hidden
  // still carries its node.
  h->version_info = t;
  t->used = true;
  *node = t;
  // Global patterns are tried first, so a name that both lists match stays exported.
  if (t->globals && t->match(t->globals, nullptr, bare.c_str())) return true;
  // Hiding is asked for only when the entry already has a dynamic index and the link does not
  // export everything.
  if (t->locals && t->match(t->locals, nullptr, bare.c_str()) && h->dynamic_index != -1 &&
      !(link->flags & LINK_EXPORT_DYNAMIC))
    *hide = true;
  return true;
}

bool _qel_elf_version_hides_symbol(qel_link_info *link, elf_link_hash_entry *h) {
  if (!regular_definition(h)) return true;
  const char *v = version_text(h->root.root.string);
  // If the suffix names a script node, the match fills `version_info` and the pattern lookup below
  // is skipped. If it names none, `version_info` stays NULL and the lookup runs on the full name.
  if (v && *v && !h->version_info) {
    qel_version_node *node = nullptr;
    bool hide = false;
    if (_qel_elf_match_symbol_version(link, h, v, &node, &hide) && hide) {
      _qel_elf_output_make_local(link, h, true);
      return true;
    }
  }
  if (!h->version_info && script_nodes(link)) {
    bool hide = false;
    qel_version_node *node =
        qel_version_node_for_symbol(script_nodes(link), h->root.root.string, &hide);
    // Only the hiding is acted on here. The node found is not stored in the entry, unlike in
    // _qel_elf_assign_symbol_version.
    if (node && hide) {
      _qel_elf_output_make_local(link, h, true);
      return true;
    }
  }
  return false;
}

bool _qel_elf_assign_symbol_version(qel_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<elf_sizing_walk *>(data);
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  qel_link_info *link = walk->link;
  elf_fixup_walk_state fix{link, false};
  // The flags must be settled first, because the test for a regular definition below reads them. A
  // false result ends the walk, but counts as an error only if the fix-up set `failed`.
  if (!_qel_elf_fix_symbol_flags(h, &fix)) {
    walk->failed |= fix.failed;
    return false;
  }
  if (!regular_definition(h)) {
    // A definition in a discarded section is dropped from .dynsym.
    if (elf_entry_defined(h)) {
      asection *s = h->root.u.def.section;
      if (s && !qel_is_abs_section(s) && s->output_section &&
          qel_is_abs_section(s->output_section) && s->link_info_kind != 2 &&
          s->link_info_kind != 4)
        _qel_elf_output_make_local(link, h, true);
    }
    return true;
  }
  const char *v = version_text(h->root.root.string);
  if (v && !h->version_info) {
    // An empty version, as in "f@", leaves the entry unversioned, and the script's patterns are
    // not consulted for it either.
    if (!*v) return true;
    qel_version_node *node = nullptr;
    bool hide = false;
    if (!_qel_elf_match_symbol_version(link, h, v, &node, &hide)) {
      walk->failed = true;
      return false;
    }
    if (hide) _qel_elf_output_make_local(link, h, true);
    if (!node) {
      // A shared or relocatable output must find the version in the script, so an unknown one is
      // an error. An executable gets a node made for it below.
      if (qel_link_output_kind_of(link) == LINK_OUTPUT_SHARED ||
          qel_link_relocatable(link)) {
        // Named by the input that defines the versioned symbol.
        qel *about = _qel_elf_defining_input(link, h);
        if (!about) about = link->output_file;
        _qel_report_error("%pB: version node not found for symbol %s", about,
                          h->root.root.string);
        qel_set_error(QEL_E_BAD_VALUE);
        walk->failed = true;
        return false;
      }
      // Without a dynamic index the symbol needs no version, so no node is created for it.
      if (h->dynamic_index == -1) return true;
      // An executable may define versions no script names.
      qel *output = link->output_file;
      auto *n = static_cast<qel_version_node *>(
          qel_arena_alloc_zeroed(output, sizeof(qel_version_node)));
      char *text = static_cast<char *>(qel_arena_alloc(output, strlen(v) + 1));
      if (!n || !text) {
        walk->failed = true;
        return false;
      }
      memcpy(text, v, strlen(v) + 1);
      n->name = text;
      n->name_index = 0xffffffff;
      // The new node has neither global nor local patterns, so `used` is what keeps
      // _qel_elf_write_verdefs from flagging its definition as weak.
      n->used = true;
      n->match = qel_version_match_default;
      // The new number is one more than the count of numbered nodes; an anonymous node, whose
      // number is 0, is left out. A list of one anonymous and two numbered nodes gives the new one
      // number 3. The same loop leaves `tail` at the end of the list, where the node must go to
      // keep the numbers in order.
      uint32_t listed = 0;
      qel_version_node **tail = reinterpret_cast<qel_version_node **>(&link->version_tree);
      for (; *tail; tail = &(*tail)->next)
        if ((*tail)->vernum != 0) listed++;
      n->vernum = listed + 1;
      *tail = n;
      h->version_info = n;
    }
    if (hide) return true;
  }
  if (!h->version_info && script_nodes(link)) {
    bool hide = false;
    // For names without a version suffix the script's patterns choose the node, and the entry
    // keeps it even when a local pattern hides the symbol.
    h->version_info = qel_version_node_for_symbol(script_nodes(link), h->root.root.string, &hide);
    if (h->version_info && hide) _qel_elf_output_make_local(link, h, true);
  }
  return true;
}
