// Virtual-table bookkeeping of garbage collection: relocation scanners
// note which table inherits from which (VTINHERIT) and which slots are
// used (VTENTRY); before marking, slot use is propagated from parents to
// children and the relocations of unused slots are cleared, so that the
// functions only they refer to can be collected.
#include <algorithm>
#include <cstring>

#include "objfile/elf-link/elf-gc.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"

namespace {

// Per virtual table, in the defining file's arena.
struct elf_vtable_info {
  // Stays zero until the first slot is noted, so even an addend of 0 makes that first call
  // allocate the array. Later it is a whole number of slots.
  uint64_t size;  // bytes covered by the slot array
  // Points one flag past the start of its allocation, which is what makes index -1 valid. A child
  // with no slots of its own may share its parent's array, so the pointer is no sign of ownership.
  bool *used;     // one flag per slot; used[-1] is the propagation's done flag
  elf_link_hash_entry *parent;  // NO_PARENT for none, NULL when unknown
};

elf_link_hash_entry *const NO_PARENT =
    reinterpret_cast<elf_link_hash_entry *>(~uintptr_t(0));

constexpr uint64_t MAX_VTENTRY_ADDEND = 0x10000000;

unsigned slot_size(const qel *file) {
  return elf_class_of(file)->address_bits == 64 ? 8 : 4;
}

elf_vtable_info *info_of(const elf_link_hash_entry *h) {
  return static_cast<elf_vtable_info *>(h->vtable_info);
}

// The record is made once, on first use, and later calls return it whichever file they pass. NULL
// means the allocation failed, and callers must check for it.
elf_vtable_info *give_info(qel *file, elf_link_hash_entry *h) {
  if (!h->vtable_info)
    h->vtable_info = qel_arena_alloc_zeroed(file, sizeof(elf_vtable_info));
  return info_of(h);
}

bool defined(const elf_link_hash_entry *h) {
  return h->root.kind == LINK_HASH_DEFINED ||
         h->root.kind == LINK_HASH_DEFWEAK;
}

// Inheritance chains are short; the bound only stops a cycle.
constexpr int MAX_INHERITANCE_DEPTH = 256;

// Settles the parent first, so use noted on a grandparent arrives through the parent. The done
// flag is set only after that recursion returns, so in a cycle it is the depth test that ends the
// descent.
void propagate(elf_link_hash_entry *h, int depth) {
  elf_vtable_info *info = info_of(h);
  if (h->has(ELF_LINK_START_STOP) || !info || !info->parent ||
      info->parent == NO_PARENT || (info->used && info->used[-1]) ||
      depth > MAX_INHERITANCE_DEPTH)
    return;
  elf_link_hash_entry *parent = info->parent;
  propagate(parent, depth + 1);
  elf_vtable_info *pinfo = info_of(parent);
  if (!pinfo) return;
  if (!info->used) {
    // A child without noted slots takes the parent's array itself, not a copy, so the same slots
    // count as used in both tables.
    info->used = pinfo->used;
    info->size = pinfo->size;
    return;
  }
  info->used[-1] = true;
  if (!pinfo->used) return;
  const unsigned s = h->root.u.def.section && h->root.u.def.section->owner
                         ? slot_size(h->root.u.def.section->owner)
                         : 8;
  // Only slots covered by both arrays are merged. With 8-byte slots, a parent of 24 bytes and a
  // child of 40 give 3 slots to merge; the child's slots 3 and 4 keep their own flags.
  const uint64_t slots = std::min(pinfo->size, info->size) / s;
  for (uint64_t i = 0; i < slots; ++i)
    if (pinfo->used[i]) info->used[i] = true;
}

}  // namespace

bool qel_elf_gc_note_vtable_parent(qel *input, asection *section,
                                   elf_link_hash_entry *parent,
                                   qel_vma offset) {
  const Elf_Internal_Shdr &symtab = elf_tdata(input)->symtab_hdr;
  const uint64_t count = symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize
                                           : 0;
  // The hash array holds globals only, starting at symbol sh_info: 10 symbols with sh_info 4 leave
  // 6 entries. The comparison keeps the subtraction from wrapping when sh_info exceeds the count.
  const uint64_t globals = count > symtab.sh_info ? count - symtab.sh_info : 0;
  auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(input)->sym_hashes);
  elf_link_hash_entry *child = nullptr;
  for (uint64_t i = 0; hashes && i < globals && !child; ++i) {
    elf_link_hash_entry *h = hashes[i];
    if (h && defined(h) && h->root.u.def.section == section &&
        h->root.u.def.value == offset)
      child = h;
  }
  if (!child) {
    _qel_report_error("%pB: %pA+%#lx: no symbol found for INHERIT", input,
                      section, (unsigned long)offset);
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  elf_vtable_info *info = give_info(input, child);
  if (!info) return false;
  // A null parent is stored as NO_PARENT, because a plain NULL would read as "no inheritance
  // noted" and exempt the table from slot clearing.
  info->parent = parent ? parent : NO_PARENT;
  return true;
}

bool qel_elf_gc_note_vtable_slot(qel *input, asection *section,
                                 elf_link_hash_entry *h, qel_vma addend) {
  if (!h || addend > MAX_VTENTRY_ADDEND) {
    _qel_report_error("%pB: section '%pA': corrupt VTENTRY entry", input,
                      section);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  elf_vtable_info *info = give_info(input, h);
  if (!info) return false;
  const unsigned s = slot_size(input);
  if (addend >= info->size) {
    uint64_t needed;
    // An undefined symbol gives no size to rely on, so the array reaches just past this slot. A
    // defined one is covered whole at once: with 8-byte slots, addend 16 and size 40, needed is
    // 40, or 5 flags plus the done flag.
    if (h->root.kind == LINK_HASH_UNDEFINED ||
        h->root.kind == LINK_HASH_UNDEFWEAK)
      needed = addend + s;
    else
      needed = addend >= h->size ? addend + s : h->size;
    needed = (needed + s - 1) / s * s;
    const uint64_t old_slots = info->size / s, new_slots = needed / s;
    auto *array = static_cast<bool *>(
        qel_arena_alloc_zeroed(input, qel_size_type(new_slots + 1)));
    if (!array) return false;
    // Copying starts at the done flag, hence one element more than the old slot count.
    if (info->used) memcpy(array, info->used - 1, size_t(old_slots + 1));
    info->used = array + 1;
    info->size = needed;
  }
  info->used[addend / s] = true;
  return true;
}

// The order of the walk does not matter, since propagate brings a parent up to date before its
// child.
bool _qel_elf_gc_propagate_vtables(qel_link_info *link) {
  qel_link_symbols_walk(
      link->hash,
      [](qel_link_hash_entry *h, void *) {
        propagate(reinterpret_cast<elf_link_hash_entry *>(h), 0);
        return true;
      },
      nullptr);
  return true;
}

bool _qel_elf_gc_clear_vtable_slots(qel_link_info *link) {
  struct walk {
    qel_link_info *link;
    bool ok = true;
  } w{link};
  qel_link_symbols_walk(
      link->hash,
      [](qel_link_hash_entry *entry, void *p) {
        auto *w = static_cast<walk *>(p);
        auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
        elf_vtable_info *info = info_of(h);
        // A table without any inheritance note keeps all its relocations; one noted as having no
        // parent is still processed.
        if (!info || !info->parent || h->has(ELF_LINK_START_STOP)) return true;
        if (!defined(h)) {
          QEL_ASSERT_FAILED();
          return true;
        }
        asection *section = h->root.u.def.section;
        if (!section || qel_is_standard_section(section) || !section->owner ||
            !qel_is_elf_file(section->owner))
          return true;
        elf_reloc_cursor cursor;
        // The array is asked to be cached because the entries are edited in place: marking must
        // later read the cleared ones, and an array owned by the cursor would be freed with the
        // edits.
        if (!elf_reloc_cursor_init(&cursor, w->link, section, true)) {
          w->ok = false;
          return false;
        }
        const unsigned s = slot_size(section->owner);
        const qel_vma start = h->root.u.def.value, stop = start + h->size;
        for (Elf_Internal_Rela *r = cursor.first; r && r < cursor.end; ++r) {
          if (r->r_offset < start || r->r_offset >= stop) continue;
          const uint64_t at = r->r_offset - start;
          // A slot beyond the flag array counts as unused. With 8-byte slots, a relocation 24
          // bytes into the table is tested against slot 3.
          if (info->used && at < info->size && info->used[at / s]) continue;
          // A zero r_info names symbol 0, for which _qel_elf_gc_reloc_section returns no target,
          // so marking passes over the entry.
          r->r_offset = r->r_info = 0;
          r->r_addend = 0;
        }
        elf_reloc_cursor_release(&cursor);
        return true;
      },
      &w);
  return w.ok;
}
