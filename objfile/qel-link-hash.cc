// The generic link table: setting up and freeing it, entry makers,
// lookups (plain, wrapped, unwrapped), walks and the undefined list, and
// the rules by which an incoming symbol changes a table entry (the symbol
// action table), with loading and adding a file's symbols.
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/qel-core.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

// Rows: the incoming symbol's class; columns: the existing entry's kind.
const uint32_t link_action[8][8] = {
    // new  und  weak def  wdef com  ind  warn
    {ACT_MAKE_UNDEFINED, ACT_NOTHING, ACT_MAKE_UNDEFINED, ACT_MARK_REFERENCED,
     ACT_MARK_REFERENCED, ACT_NOTHING, ACT_REFERENCE_AND_FOLLOW,
     ACT_WARN_AND_FOLLOW},
    {ACT_MAKE_WEAK_UNDEFINED, ACT_NOTHING, ACT_NOTHING, ACT_MARK_REFERENCED,
     ACT_MARK_REFERENCED, ACT_NOTHING, ACT_REFERENCE_AND_FOLLOW,
     ACT_WARN_AND_FOLLOW},
    {ACT_DEFINE, ACT_DEFINE, ACT_DEFINE, ACT_MULTIPLE_DEFINITION, ACT_DEFINE,
     ACT_DEFINE_OVER_COMMON, ACT_MULTIPLE_INDIRECT, ACT_FOLLOW_LINK},
    {ACT_DEFINE_WEAK, ACT_DEFINE_WEAK, ACT_DEFINE_WEAK, ACT_NOTHING,
     ACT_NOTHING, ACT_NOTHING, ACT_NOTHING, ACT_FOLLOW_LINK},
    {ACT_MAKE_COMMON, ACT_MAKE_COMMON, ACT_MAKE_COMMON,
     ACT_COMMON_MEETS_DEFINED, ACT_MAKE_COMMON, ACT_GROW_COMMON,
     ACT_REFERENCE_AND_FOLLOW, ACT_WARN_AND_FOLLOW},
    {ACT_MAKE_INDIRECT, ACT_MAKE_INDIRECT, ACT_MAKE_INDIRECT,
     ACT_MULTIPLE_DEFINITION, ACT_MAKE_INDIRECT, ACT_INDIRECT_OVER_COMMON,
     ACT_MULTIPLE_INDIRECT, ACT_FOLLOW_LINK},
    {ACT_MAKE_WARNING, ACT_WARN_OR_MAKE_WARNING, ACT_WARN_OR_MAKE_WARNING,
     ACT_WARN_OR_MAKE_WARNING, ACT_WARN_OR_MAKE_WARNING,
     ACT_WARN_OR_MAKE_WARNING, ACT_WARN_OR_MAKE_WARNING, ACT_NOTHING},
    {ACT_ADD_TO_SET, ACT_ADD_TO_SET, ACT_ADD_TO_SET, ACT_ADD_TO_SET,
     ACT_ADD_TO_SET, ACT_ADD_TO_SET, ACT_FOLLOW_LINK, ACT_FOLLOW_LINK},
};

// ---- tables ----

bool _qel_link_hash_table_setup(qel_link_symbol_table *table, qel *output,
                                qel_hash_make_entry_fn make_entry,
                                uint32_t entry_size) {
  // One output carries one link table at a time. The output is touched after the hash table is
  // ready, so on failure it is unchanged and the caller still owns TABLE.
  QEL_ASSERT(!output->state.linker_output && !output->link_table);
  table->kind = 0;
  table->undefs = table->undefs_tail = nullptr;
  if (!qel_hash_init(&table->table, make_entry, entry_size)) return false;
  table->free_table = _qel_generic_link_table_free;
  table->merge_info = nullptr;
  output->link_table = table;
  output->state.linker_output = 1;
  return true;
}

// The table comes from the heap, not from the output's arena, and is released with free(), here
// when setup fails and otherwise in _qel_generic_link_table_free.
qel_link_symbol_table *_qel_generic_new_link_table(qel *output) {
  auto *table = static_cast<qel_link_symbol_table *>(
      qel_heap_alloc_zeroed(sizeof(qel_link_symbol_table)));
  if (!table) return nullptr;
  if (!_qel_link_hash_table_setup(table, output, _qel_generic_link_new_entry,
                                  sizeof(qel_generic_link_hash_entry))) {
    free(table);
    return nullptr;
  }
  return table;
}

// Undoes the setup: entries go with the hash table's memory, and clearing link_table and
// linker_output lets the output pass the setup's assertion again. A call without a table asserts
// and returns.
void _qel_generic_link_table_free(qel *output) {
  qel_link_symbol_table *table = qel_link_table_of(output);
  if (!output->state.linker_output || !table) {
    QEL_ASSERT(false);
    return;
  }
  _qel_release_merge_via_hook(table->merge_info);
  qel_hash_release(&table->table);
  free(table);
  output->link_table = nullptr;
  output->state.linker_output = 0;
}

qel_hash_entry *_qel_link_hash_new_entry(qel_hash_entry *entry,
                                         qel_hash_table *table,
                                         const char *) {
  // A null ENTRY asks for the memory here; a maker of a larger entry type allocates first and
  // passes its block in, so that this one just fills the common part.
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(qel_link_hash_entry)));
    if (!entry) return nullptr;
  }
  auto *h = reinterpret_cast<qel_link_hash_entry *>(entry);
  h->kind = LINK_HASH_NEW;
  h->flags = 0;
  // A null u.next means "not on the undefined list, not marked as referenced", which the list code
  // and mark_referenced rely on.
  memset(&h->u, 0, sizeof h->u);
  return entry;
}

qel_hash_entry *_qel_generic_link_new_entry(qel_hash_entry *entry,
                                            qel_hash_table *table,
                                            const char *name) {
  if (!entry) {
    // The block must have the full generic size before the base maker sees it, since the base
    // maker would allocate room for the smaller qel_link_hash_entry. The later call cannot fail,
    // as it gets a block.
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(qel_generic_link_hash_entry)));
    if (!entry) return nullptr;
  }
  entry = _qel_link_hash_new_entry(entry, table, name);
  auto *g = reinterpret_cast<qel_generic_link_hash_entry *>(entry);
  g->written = false;
  g->symbol = nullptr;
  return entry;
}

// ---- lookups ----

qel_link_hash_entry *qel_link_symbol_lookup(qel_link_symbol_table *table,
                                            const char *name, bool create,
                                            bool copy, bool follow) {
  if (!table || !name) return nullptr;
  auto *h = reinterpret_cast<qel_link_hash_entry *>(
      qel_hash_find(&table->table, name, create, copy));
  // Indirect and warning entries can be chained, so the walk goes on until it reaches an entry of
  // another kind. Without FOLLOW the caller gets the wrapper entry itself, which adding a symbol
  // needs in order to pick its action.
  if (h && follow)
    while (h->kind == LINK_HASH_INDIRECT || h->kind == LINK_HASH_WARNING)
      h = h->u.i.link;
  return h;
}

namespace {

// The list must exist; both wrapped lookup and unwrap test wrap_list before they get here.
bool in_wrap_list(const qel_link_info *link, const char *name) {
  return qel_hash_find(link->wrap_list, name, false, false) != nullptr;
}

// The prefix character set aside by wrapped lookups, or 0.
char wrap_prefix(const qel *file, const qel_link_info *link,
                 const char *name) {
  // An empty name has no prefix. Otherwise the first character counts as one if it is the prefix
  // of the file's target or the link's wrap_char; a null FILE leaves just the second test.
  char c = name[0];
  if (c == 0) return 0;
  if ((file && c == char(file->target->symbol_prefix_char)) ||
      c == link->wrap_char)
    return c;
  return 0;
}

// A prefix of 0 is left out, as appending it would put a NUL at the start of the name and cut it
// short for c_str().
std::string with_prefix(char prefix, const char *rest) {
  std::string n;
  if (prefix) n += prefix;
  return n + rest;
}

}  // namespace

// Redirects references to wrapped symbols. With "malloc" in the wrap list, "malloc" finds the
// entry of "__wrap_malloc" and "__real_malloc" finds that of "malloc"; with prefix '_', "_malloc"
// becomes "___wrap_malloc". The prefix is set aside for the list test and put back in front of the
// new name.
qel_link_hash_entry *qel_link_symbol_lookup_wrapped(qel *file,
                                                    qel_link_info *link,
                                                    const char *name,
                                                    bool create, bool copy,
                                                    bool follow) {
  if (link->wrap_list) {
    char prefix = wrap_prefix(file, link, name);
    const char *l = name + (prefix ? 1 : 0);
    if (in_wrap_list(link, l)) {
      std::string n = with_prefix(prefix, "__wrap_") + l;
      // The built name lives in a local string, so the table must copy it whatever the caller's
      // COPY says; a kept pointer would dangle after the return.
      qel_link_hash_entry *h =
          qel_link_symbol_lookup(link->hash, n.c_str(), create, true, follow);
      if (h) h->flags |= LINK_HASH_WRAPPED;
      return h;
    }
    if (strncmp(l, "__real_", 7) == 0 && in_wrap_list(link, l + 7)) {
      std::string n = with_prefix(prefix, l + 7);
      qel_link_hash_entry *h =
          qel_link_symbol_lookup(link->hash, n.c_str(), create, true, follow);
      if (h) h->flags |= LINK_HASH_WRAPPED_REAL;
      return h;
    }
  }
  return qel_link_symbol_lookup(link->hash, name, create, copy, follow);
}

// The reverse of the wrapping step: for the entry of "__wrap_malloc", with "malloc" in the wrap
// list, it returns the entry of "malloc". Other entries come back as they are. Nothing is created,
// so the result is null when the plain name is not in the table.
qel_link_hash_entry *qel_link_symbol_unwrap(qel_link_info *link, qel *file,
                                            qel_link_hash_entry *entry) {
  const char *name = entry->root.string;
  if (!link->wrap_list) return entry;
  char prefix = wrap_prefix(file, link, name);
  const char *l = name + (prefix ? 1 : 0);
  if (strncmp(l, "__wrap_", 7) != 0 || !in_wrap_list(link, l + 7))
    return entry;
  std::string n = with_prefix(prefix, l + 7);
  return qel_link_symbol_lookup(link->hash, n.c_str(), false, false, false);
}

void qel_link_symbols_walk(qel_link_symbol_table *table,
                           bool (*operation)(qel_link_hash_entry *, void *),
                           void *data) {
  qel_hash_table *t = &table->table;
  // The flag covers the whole walk and has to be cleared on both ways out, including the early
  // stop when OPERATION returns false.
  t->frozen = 1;
  for (uint32_t i = 0; i < t->size; i++)
    for (qel_hash_entry *e = t->buckets[i]; e; e = e->next) {
      auto *h = reinterpret_cast<qel_link_hash_entry *>(e);
      // A warning entry took the real entry's place in the bucket, so the real one can be reached
      // just through the link. OPERATION therefore gets the real entry.
      if (h->kind == LINK_HASH_WARNING) h = h->u.i.link;
      if (!operation(h, data)) {
        t->frozen = 0;
        return;
      }
    }
  t->frozen = 0;
}

// Appends at the tail. The entry must not be on the list yet: a null u.next alone does not prove
// that, since the last entry has one too, hence the second test against the tail.
void qel_link_add_undefined(qel_link_symbol_table *table,
                            qel_link_hash_entry *entry) {
  QEL_ASSERT(entry->u.next == nullptr && table->undefs_tail != entry);
  if (table->undefs_tail)
    table->undefs_tail->u.next = entry;
  else
    table->undefs = entry;
  table->undefs_tail = entry;
}

// Unlinks entries that are new or weakly undefined, and keeps those of other kinds, defined ones
// included. LINK points at the pointer that leads to the current entry, so removing the head needs
// no special case.
void qel_link_prune_undefined_list(qel_link_symbol_table *table) {
  qel_link_hash_entry **link = &table->undefs;
  qel_link_hash_entry *previous = nullptr;
  while (*link) {
    qel_link_hash_entry *h = *link;
    if (h->kind == LINK_HASH_NEW || h->kind == LINK_HASH_UNDEFWEAK) {
      *link = h->u.next;
      // Cleared so that the entry can be appended again later without tripping the assertion in
      // qel_link_add_undefined.
      h->u.next = nullptr;
      // PREVIOUS is the last entry kept, or null if none was, which leaves both ends of the list
      // null when it becomes empty.
      if (h == table->undefs_tail) {
        table->undefs_tail = previous;
        break;
      }
    } else {
      previous = h;
      link = &h->u.next;
    }
  }
}

// ---- adding symbols ----

bool qel_link_load_symbols(qel *file) {
  // A non-null array means the symbols are loaded already, so repeated calls cost nothing and keep
  // the symbol pointers stable.
  if (file->output_symbols) return true;
  long bytes = file->target->symbol_table_bytes(file);
  if (bytes < 0) return false;
  // A file that needs no bytes for its symbols still gets a small block, so that output_symbols is
  // non-null and the next call returns at once. Count and array are stored after reading
  // succeeded, so a failed read leaves the file unloaded.
  auto *array = static_cast<asymbol **>(qel_arena_alloc(file, bytes ? bytes : 8));
  if (!array && bytes != 0) return false;
  long count = bytes ? file->target->read_symbols(file, array) : 0;
  if (count < 0) return false;
  file->output_symbols = array;
  file->symbol_count = uint32_t(count);
  return true;
}

namespace {

constexpr flagword LINKED_SYMBOL_FLAGS = SYMBOL_INDIRECT | SYMBOL_WARNING |
                                         SYMBOL_CTOR | SYMBOL_WEAK |
                                         SYMBOL_GLOBAL;  // 0x3882

// Local symbols with none of these flags stay out of the table unless their section is undefined,
// common or indirect, since the section alone then makes them matter to other files.
bool takes_part(const asymbol *s) {
  return (s->flags & LINKED_SYMBOL_FLAGS) || qel_is_und_section(s->section) ||
         (s->section->flags & SECTION_COMMON) || qel_is_ind_section(s->section);
}

}  // namespace

bool _qel_generic_add_link_symbols(qel *file, qel_link_info *link) {
  if (qel_format_of(file) == FORMAT_ARCHIVE)
    return _qel_link_search_archive(file, link,
                                    _qel_generic_check_archive_member);
  if (qel_format_of(file) != FORMAT_OBJECT) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  if (!qel_link_load_symbols(file)) return false;
  // The cast to the generic entry below and the use of the file's own asymbol in the output depend
  // on the input and the output having the same target.
  const bool same_target = file->target == link->output_file->target;
  asymbol **symbols = file->output_symbols;
  const uint32_t count = file->symbol_count;
  for (uint32_t i = 0; i < count; i++) {
    asymbol *p = symbols[i];
    if (!takes_part(p)) continue;
    const char *name = p->name, *string = name;
    const bool is_indirect =
        (p->flags & SYMBOL_INDIRECT) || qel_is_ind_section(p->section);
    // Such symbols come in pairs and the increment of i consumes the second one. For an indirect
    // pair "a", "b", name is "a" and string is "b"; for a warning pair the first symbol's name is
    // the message and the second is the symbol warned about.
    if ((is_indirect || (p->flags & SYMBOL_WARNING)) && i + 1 < count) {
      // The next symbol names the target (indirect) or the warned symbol.
      if (is_indirect) {
        string = symbols[++i]->name;
      } else {
        string = name;
        name = symbols[++i]->name;
      }
    }
    qel_link_hash_entry *h = nullptr;
    if (!_qel_generic_link_add_one_symbol(link, file, name, p->flags,
                                          p->section, p->value, string, false,
                                          false, &h))
      return false;
    // A constructor symbol whose entry is still new was handed to the set callback without
    // defining anything, so it gets no entry attached.
    if (!(p->flags & SYMBOL_CTOR) || h->kind != LINK_HASH_NEW) {
      if (same_target) {
        auto *g = reinterpret_cast<qel_generic_link_hash_entry *>(h);
        // Picks the symbol that stands for the entry: the first one seen, then a definition over
        // whatever is there, and a common symbol over an undefined one. An undefined symbol does
        // not displace an earlier choice.
        if (!g->symbol ||
            (!qel_is_und_section(p->section) &&
             (!(p->section->flags & SECTION_COMMON) ||
              qel_is_und_section(g->symbol->section)))) {
          g->symbol = p;
          if (p->section->flags & SECTION_COMMON) p->flags |= SYMBOL_OLD_COMMON;
        }
      }
      p->user_data.p = h;
    } else {
      p->user_data.p = nullptr;
    }
  }
  return true;
}

// Size, alignment and section of a common entry.
bool _qel_link_set_common(qel_link_info *link, qel *file,
                          qel_link_hash_entry *h, asection *section,
                          qel_vma value) {
  // The side record is allocated from the table's memory once and reused when a common symbol
  // grows, so the caller must clear u.c.p when the entry held another form before.
  if (!h->u.c.p) {
    h->u.c.p = static_cast<qel_link_common *>(
        qel_hash_alloc(&link->hash->table, sizeof(qel_link_common)));
    if (!h->u.c.p) return false;
  }
  h->u.c.size = value;
  // The alignment follows the size, rounded up to a power of two: 6 bytes give power 3, and 24
  // bytes would give 5 but are held at 4, which is 16 bytes.
  unsigned int power = qel_ceil_log2(value);
  h->u.c.p->alignment_power = power > 4 ? 4 : power;
  asection *target;
  // The shared common section belongs to no input file, so a "COMMON" section in FILE stands in
  // for it. A special common section of another owner gets a section of the same name in FILE.
  if (qel_is_com_section(section))
    target = qel_get_or_make_section(file, "COMMON");
  else if (section->owner == file)
    target = section;
  else
    target = qel_get_or_make_section(file, section->name);
  if (!target) return false;
  if (target != section) target->flags |= SECTION_ALLOCATED;
  h->u.c.p->section = target;
  return true;
}

namespace {

// The file an entry stands for, after following warning entries.
qel *entry_file(qel_link_hash_entry *h) {
  while (h->kind == LINK_HASH_WARNING) h = h->u.i.link;
  // Gives the file that referred to an undefined symbol, or the owner of the section that holds a
  // defined or common one. New and indirect entries have no file and give null.
  switch (h->kind) {
    case LINK_HASH_UNDEFINED:
    case LINK_HASH_UNDEFWEAK:
      return h->u.undef.file;
    case LINK_HASH_DEFINED:
    case LINK_HASH_DEFWEAK:
      return h->u.def.section->owner;
    case LINK_HASH_COMMON:
      return h->u.c.p->section->owner;
    default:
      return nullptr;
  }
}

// Accepts two or three leading underscores, so "__wex_lto_slim" and "___wex_lto_slim" match while
// one or four do not.
bool is_lto_slim_marker(const char *name) {
  const char *n = name;
  int underscores = 0;
  while (*n == '_') {
    n++;
    underscores++;
  }
  return (underscores == 2 || underscores == 3) &&
         strcmp(n, "wex_lto_slim") == 0;
}

// The order of the tests decides when several apply. Indirect wins over warning, both win over
// constructor, and weak is tested before common, so a weak symbol in a common section counts as a
// weak definition.
qel_link_row row_for(flagword flags, const asection *section) {
  if (qel_is_ind_section(section) || (flags & SYMBOL_INDIRECT))
    return ROW_INDIRECT;
  if (flags & SYMBOL_WARNING) return ROW_WARNING;
  if (flags & SYMBOL_CTOR) return ROW_SET;
  if (qel_is_und_section(section))
    return (flags & SYMBOL_WEAK) ? ROW_WEAK_UNDEFINED : ROW_UNDEFINED;
  if (flags & SYMBOL_WEAK) return ROW_WEAK_DEFINED;
  if (section->flags & SECTION_COMMON) return ROW_COMMON;
  return ROW_DEFINED;
}

// The ELF reference marks settle it when set. Otherwise being on the undefined list, or linked to
// itself by mark_referenced, counts, except with a plugin active, where that evidence is not used.
// The tail test catches the last list entry, whose next is null.
bool counts_as_referenced(const qel_link_info *link,
                          const qel_link_hash_entry *h) {
  if (h->flags & (LINK_HASH_REF_REGULAR | LINK_HASH_REF_DYNAMIC)) return true;
  if (link->flags & LINK_PLUGIN_ACTIVE) return false;
  return h->u.next != nullptr || link->hash->undefs_tail == h;
}

// Points an unlisted entry at itself. The non-null next records the reference for
// counts_as_referenced without putting the entry on the undefined list; entries already on the
// list are left alone so that the chain stays whole.
void mark_referenced(qel_link_symbol_table *table, qel_link_hash_entry *h) {
  if (h->u.next == nullptr && table->undefs_tail != h) h->u.next = h;
}

}  // namespace

// The symbol's class gives the row and the entry's kind the column of link_action; the action
// changes the entry, calls back or moves on to a linked entry and looks again. An undefined
// reference to a defined symbol, for instance, gives ACT_MARK_REFERENCED. A non-null *ENTRY
// replaces the name lookup. On success *ENTRY is the entry first found, or the new warning entry,
// not the one reached through links.
bool _qel_generic_link_add_one_symbol(qel_link_info *link, qel *file,
                                      const char *name, flagword flags,
                                      asection *section, qel_vma value,
                                      const char *string, bool copy,
                                      bool collect,
                                      qel_link_hash_entry **entry) {
  QEL_ASSERT(section != nullptr);
  if (!section) section = QEL_ABS_SECTION;
  qel_link_symbol_table *table = link->hash;
  qel_link_row row = row_for(flags, section);
  qel_link_hash_entry *inh = nullptr;
  if (row == ROW_INDIRECT) {
    // The target's entry is needed before the action is chosen, for the notice callback and as the
    // link. It is created if missing and counts as a reference, so wrapping applies to it. INH
    // stays null for the other rows.
    inh = qel_link_symbol_lookup_wrapped(file, link, string, true, copy,
                                         false);
    if (!inh) return false;
  } else if (row == ROW_COMMON && !qel_link_relocatable(link) &&
             is_lto_slim_marker(name)) {
    // This is a report and nothing more; the symbol is still entered as a common one.
    _qel_report_error("%pB: plugin needed to handle lto object", file);
  }

  qel_link_hash_entry *h = entry ? *entry : nullptr;
  if (!h) {
    // Wrapping applies to references and not to definitions: with "malloc" wrapped, a call goes to
    // "__wrap_malloc" while the file that defines "malloc" keeps that name, where "__real_malloc"
    // can find it.
    if (row == ROW_UNDEFINED || row == ROW_WEAK_UNDEFINED)
      h = qel_link_symbol_lookup_wrapped(file, link, name, true, copy, false);
    else
      h = qel_link_symbol_lookup(table, name, true, copy, false);
    if (!h) {
      if (entry) *entry = nullptr;
      return false;
    }
  }
  if ((link->flags & LINK_NOTICE_ALL) ||
      (link->notice_list &&
       qel_hash_find(link->notice_list, name, false, false))) {
    // Called before the entry changes, so the callback sees its earlier state. A false result
    // abandons the symbol before *ENTRY is written.
    if (!link->callbacks->on_notice(link, h, inh, file, section, value,
                                    flags))
      return false;
  }
  if (entry) *entry = h;

  const qel_link_callback_table *cb = link->callbacks;
  bool cycle;
  do {
    // An entry that carries the driver's mark is treated as undefined whatever its kind. An
    // incoming definition then gives ACT_DEFINE instead of ACT_MULTIPLE_DEFINITION.
    cycle = false;
    unsigned int column =
        (h->flags & LINK_HASH_COUNTS_UNDEFINED) ? 1 : h->kind;
    switch (qel_link_action(link_action[row][column])) {
      case ACT_INTERNAL_ERROR:
        QEL_INTERNAL_ERROR();
      case ACT_MAKE_UNDEFINED:
        h->u.undef.file = file;
        h->kind = LINK_HASH_UNDEFINED;
        if (h->u.next != nullptr || table->undefs_tail == h)
          QEL_ASSERT(false);
        else
          qel_link_add_undefined(table, h);
        break;
      case ACT_MAKE_WEAK_UNDEFINED:
        // A weak reference is not put on the undefined list. If a strong reference follows,
        // ACT_MAKE_UNDEFINED changes the kind and appends the entry then.
        h->u.undef.file = file;
        h->kind = LINK_HASH_UNDEFWEAK;
        break;
      case ACT_DEFINE_OVER_COMMON:
        QEL_ASSERT(h->kind == LINK_HASH_COMMON);
        // The callback must run while the entry still is common, because the definition below
        // overwrites its size and section in the union.
        cb->on_multiple_common(link, h, file, LINK_HASH_DEFINED, 0);
        [[fallthrough]];
      case ACT_DEFINE:
      case ACT_DEFINE_WEAK: {
        qel_link_action act = qel_link_action(link_action[row][column]);
        // Read before the kind is overwritten on the next statement.
        const bool was_weak = h->kind == LINK_HASH_DEFWEAK;
        h->kind = act == ACT_DEFINE_WEAK ? LINK_HASH_DEFWEAK
                                         : LINK_HASH_DEFINED;
        // Writing this form leaves u.next as it was, since it is the first member of each form. A
        // symbol that was undefined can thus stay on the undefined list after it gets its
        // definition.
        h->u.def.section = section;
        h->u.def.value = value;
        // From here on the entry's real kind selects the column again, so a second definition is
        // noticed.
        h->flags &= ~LINK_HASH_DRIVER_BITS;
        if (collect && name[0] == '_') {
          const char *s = name;
          while (*s == '_') s++;
          if (strncmp(s, "GLOBAL_", 7) == 0 && s[7] != 0 &&
              (s[8] == 'I' || s[8] == 'D') && s[9] == s[7]) {
            if (was_weak) QEL_INTERNAL_ERROR();
            cb->on_constructor(link, s[8] == 'I', h->root.string, file,
                               section, value);
          }
        }
        break;
      }
      case ACT_MAKE_COMMON:
        // A new common symbol goes on the undefined list too, and pruning keeps it there. An
        // undefined one is on the list already, and appending it twice would break the chain.
        if (h->kind == LINK_HASH_NEW) qel_link_add_undefined(table, h);
        h->kind = LINK_HASH_COMMON;
        // The pointer shares its storage with undef.file and def.section. Left alone, the old
        // value would be taken for an existing side record and written through.
        h->u.c.p = nullptr;
        if (!_qel_link_set_common(link, file, h, section, value)) return false;
        h->flags &= ~LINK_HASH_DRIVER_BITS;
        break;
      case ACT_MARK_REFERENCED:
        mark_referenced(table, h);
        break;
      case ACT_COMMON_MEETS_DEFINED:
        cb->on_multiple_common(link, h, file, LINK_HASH_COMMON, value);
        break;
      case ACT_NOTHING:
        break;
      case ACT_GROW_COMMON:
        QEL_ASSERT(h->kind == LINK_HASH_COMMON);
        // Reported before the size changes, so the callback can compare both sizes. The larger
        // wins: 8 then 16 gives 16, while 16 then 8 leaves size, alignment and section as they
        // were.
        cb->on_multiple_common(link, h, file, LINK_HASH_COMMON, value);
        if (value > h->u.c.size &&
            !_qel_link_set_common(link, file, h, section, value))
          return false;
        break;
      case ACT_MULTIPLE_INDIRECT:
        // Repeating the same indirection is harmless and stays silent.
        if (h->kind == LINK_HASH_INDIRECT && h->u.i.link == inh) break;
        // The existing indirection leads to a weak definition, so the incoming symbol is tried
        // against that target instead. A strong definition then gets ACT_DEFINE there and replaces
        // the weak one without a multiple definition report.
        if (h->kind == LINK_HASH_INDIRECT &&
            h->u.i.link->kind == LINK_HASH_DEFWEAK) {
          h = h->u.i.link;
          cycle = true;
          break;
        }
        [[fallthrough]];
      case ACT_MULTIPLE_DEFINITION:
        cb->on_multiple_definition(link, h, file, section, value);
        break;
      case ACT_INDIRECT_OVER_COMMON:
        QEL_ASSERT(h->kind == LINK_HASH_COMMON);
        cb->on_multiple_common(link, h, file, LINK_HASH_INDIRECT, 0);
        [[fallthrough]];
      case ACT_MAKE_INDIRECT: {
        // Making "a" point to "b" while "b" already points to "a" would send the following loops
        // in lookups round for good.
        if (inh->kind == LINK_HASH_INDIRECT && inh->u.i.link == h) {
          _qel_report_error("%pB: indirect symbol `%s' to `%s' is a loop",
                            file, name, string);
          qel_set_error(QEL_E_INVALID_OP);
          return false;
        }
        // An unseen target becomes an ordinary undefined symbol on behalf of this file, so the
        // link knows that it needs a definition.
        if (inh->kind == LINK_HASH_NEW) {
          inh->kind = LINK_HASH_UNDEFINED;
          inh->u.undef.file = file;
          qel_link_add_undefined(table, inh);
        }
        const bool was_new = h->kind == LINK_HASH_NEW;
        h->kind = LINK_HASH_INDIRECT;
        h->u.i.link = inh;
        // An entry that existed before may have been referenced, and that must reach the target.
        // The next round, as an undefined reference to an indirect entry, gives
        // ACT_REFERENCE_AND_FOLLOW, which marks this entry and then applies the reference to the
        // target.
        if (!was_new) {
          row = ROW_UNDEFINED;
          cycle = true;
        }
        break;
      }
      case ACT_ADD_TO_SET:
        cb->on_set_element(link, h, QEL_RELOC_CTOR, file, section, value);
        break;
      case ACT_WARN_OR_MAKE_WARNING:
        // The reference came before the warning, so the message is given now and no warning entry
        // is made. Without a reference the code falls through and stores the text for a later one.
        if (counts_as_referenced(link, h)) {
          cb->on_warning(link, string, h->root.string, entry_file(h), nullptr,
                         0);
          if (link->flags & LINK_GC_SECTIONS)
            cb->info_message(link,
                             "%P: %pB: note: the message above does not take "
                             "linker garbage collection into account\n",
                             entry_file(h));
          break;
        }
        [[fallthrough]];
      case ACT_MAKE_WARNING: {
        // The wrapper is made by the table's own maker, so it has the size of that table's entry
        // type. It takes over name, hash and bucket position, while the real entry lives on behind
        // u.i.link with pointers to it still valid.
        qel_hash_table *t = &table->table;
        auto *n = reinterpret_cast<qel_link_hash_entry *>(
            t->make_entry(nullptr, t, h->root.string));
        if (!n) return false;
        n->root.string = h->root.string;
        n->root.hash = h->root.hash;
        n->kind = h->kind;
        n->flags = h->flags;
        n->u = h->u;
        n->kind = LINK_HASH_WARNING;
        n->u.i.link = h;
        const char *text = string;
        // With COPY the text moves into the table's memory; otherwise the caller's string must
        // last as long as the entry may be used.
        if (copy && string) {
          size_t length = strlen(string) + 1;
          char *w = static_cast<char *>(qel_hash_alloc(t, length));
          if (!w) return false;
          memcpy(w, string, length);
          text = w;
        }
        n->u.i.warning = text;
        qel_hash_replace(t, &h->root, &n->root);
        if (entry) *entry = n;
        break;
      }
      case ACT_REFERENCE_AND_FOLLOW:
        mark_referenced(table, h);
        [[fallthrough]];
      case ACT_FOLLOW_LINK:
        h = h->u.i.link;
        cycle = true;
        break;
      case ACT_WARN_AND_FOLLOW:
        // The message is given once, for the first reference from a file that is not a plugin
        // object, and the text is then cleared. References from plugin objects pass through
        // without using it up.
        if (h->u.i.warning && !(file->flags & FILE_PLUGIN_OBJECT)) {
          cb->on_warning(link, h->u.i.warning, h->root.string, file, nullptr,
                         0);
          h->u.i.warning = nullptr;
        }
        h = h->u.i.link;
        cycle = true;
        break;
    }
  } while (cycle);
  return true;
}

// Makes the section's symbols keep their input addresses: with a vma of 0x1000, a symbol at value
// 0x10 has offset plus value 0x1010, relative to the absolute section.
void _qel_generic_add_symbols_only(asection *section, qel_link_info *) {
  section->output_offset = section->vma;
  section->output_section = QEL_ABS_SECTION;
  section->link_info_kind = LINK_INFO_SYMBOLS_ONLY;
}

// The generic entry has no type field, so there is nothing to copy.
void _qel_generic_copy_link_symbol_type(qel *, qel_link_hash_entry *,
                                        qel_link_hash_entry *) {}

void _qel_generic_hide_link_symbol(qel *, qel_link_info *,
                                   qel_link_hash_entry *) {}

qel_link_hash_entry *_qel_generic_define_bounds_symbol(qel_link_info *link,
                                                       const char *name,
                                                       asection *section) {
  // Looks without creating, so a bounds symbol that no one mentioned does not enter the table.
  // Null also comes back for one that is already defined, or that the driver marked as still
  // undefined, and such an entry is left alone.
  qel_link_hash_entry *h =
      qel_link_symbol_lookup(link->hash, name, false, false, true);
  if (!h ||
      (h->kind != LINK_HASH_UNDEFINED && h->kind != LINK_HASH_UNDEFWEAK) ||
      (h->flags & LINK_HASH_COUNTS_UNDEFINED))
    return nullptr;
  h->kind = LINK_HASH_DEFINED;
  h->u.def.section = section;
  // The symbol is placed at the start of the section; a caller that wants another place has to
  // change the value in the returned entry.
  h->u.def.value = 0;
  h->flags &= ~LINK_HASH_COUNTS_UNDEFINED;
  return h;
}

// ---- version nodes ----

qel_version_node *qel_version_node_for_symbol(qel_version_node *nodes,
                                              const char *name, bool *hide) {
  // Patterns other than "*" outrank "*", and within each rank global outranks local, except that
  // an exact local name cancels the globals found so far. With globals "foo*" and locals "*",
  // "foobar" is global and "bar" is local. Among equal wildcards the later node wins; an exact
  // name ends the search.
  qel_version_node *global = nullptr, *star_global = nullptr;
  qel_version_node *local = nullptr, *star_local = nullptr;
  qel_version_node *existing = nullptr;
  for (qel_version_node *t = nodes; t; t = t->next) {
    bool done = false;
    for (qel_version_pattern *d = t->match(t->globals, nullptr, name); d;
         d = t->match(t->globals, d, name)) {
      // Marks the pattern as used on a match, even if another node is chosen in the end.
      d->flags |= 4;
      if (d->flags & 2) existing = t;
      if (d->flags & 1) {
        global = t;
        done = true;
        break;
      }
      if (strcmp(d->text, "*") != 0)
        global = t;
      else
        star_global = t;
    }
    if (done) break;
    for (qel_version_pattern *d = t->match(t->locals, nullptr, name); d;
         d = t->match(t->locals, d, name)) {
      if (d->flags & 1) {
        local = t;
        // Wildcard globals from earlier nodes must go, because the choice below prefers a global
        // to a local.
        global = star_global = nullptr;
        done = true;
        break;
      }
      if (strcmp(d->text, "*") != 0)
        local = t;
      else
        star_local = t;
    }
    if (done) break;
  }
  // A global "*" counts when nothing more specific matched, so a local pattern such as "foo*"
  // beats it.
  if (!global && !local) global = star_global;
  if (global) {
    *hide = global == existing;
    // When the chosen node already carries this version of the symbol, the name is hidden although
    // the node is global, which avoids a duplicate.
    return global;
  }
  *hide = true;
  if (local) return local;
  if (star_local) return star_local;
  *hide = false;
  return nullptr;
}

// True for a name that ends up local and for one whose chosen global node already carries its
// version. With no nodes, or no matching pattern, it is false.
bool qel_version_script_hides(qel_version_node *nodes, const char *name) {
  bool hide = false;
  qel_version_node_for_symbol(nodes, name, &hide);
  return hide;
}
