// Contents of a debug section ready for the readers: plain for executables,
// dynamic objects and sections without relocations; for relocatable inputs
// with the relocations applied through a throw-away link context in which
// every section is its own output section at offset 0 for the call.
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "objfile/debug/dwarf-external.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"

namespace {

// Relocation problems are not the reader's to report.
void ignore_multiple_definition(qel_link_info *, qel_link_hash_entry *, qel *,
                                asection *, qel_vma) {}
void ignore_multiple_common(qel_link_info *, qel_link_hash_entry *, qel *,
                            unsigned int, qel_vma) {}
void ignore_set_element(qel_link_info *, qel_link_hash_entry *,
                        qel_reloc_code_real_type, qel *, asection *, qel_vma) {}
void ignore_constructor(qel_link_info *, bool, const char *, qel *, asection *,
                        qel_vma) {}
void ignore_warning(qel_link_info *, const char *, const char *, qel *,
                    asection *, qel_vma) {}
void ignore_undefined(qel_link_info *, const char *, qel *, asection *, qel_vma,
                      bool) {}
void ignore_overflow(qel_link_info *, qel_link_hash_entry *, const char *,
                     const char *, qel_vma, qel *, asection *, qel_vma) {}
void ignore_dangerous(qel_link_info *, const char *, qel *, asection *,
                      qel_vma) {}
void ignore_unattached(qel_link_info *, const char *, qel *, asection *,
                       qel_vma) {}
void ignore_message(qel_link_info *, const char *, ...) {}

// Value-initialising the table first leaves anything not assigned here zero. The handlers simply
// return, so the link carries on past an undefined symbol or an overflow.
qel_link_callback_table silent_callbacks() {
  qel_link_callback_table t{};
  t.on_multiple_definition = ignore_multiple_definition;
  t.on_multiple_common = ignore_multiple_common;
  t.on_set_element = ignore_set_element;
  t.on_constructor = ignore_constructor;
  t.on_warning = ignore_warning;
  t.on_undefined_symbol = ignore_undefined;
  t.on_reloc_overflow = ignore_overflow;
  t.on_reloc_dangerous = ignore_dangerous;
  t.on_unattached_reloc = ignore_unattached;
  t.error_message = ignore_message;
  return t;
}

struct output_placement {
  qel_vma offset;
  asection *section;
};

// Runs a link with this file as its only input and this section as its only order. The file's link
// fields and section placements are borrowed for it, so the order matters: save, overwrite, link,
// free the temporary table, restore. A failed symbol load gives a null result but still passes
// through the restoring code.
qel_byte *relocated_contents(qel *file, asection *section, qel_byte *buffer,
                             asymbol **symbols) {
  // With the chain cut, the input list that starts at this file also ends at it; otherwise the
  // files chained behind it would count as inputs too.
  void *link_chain = file->link_next;
  file->link_next = nullptr;
  // The file may already take part in a link: its own table comes back after.
  void *held_table = file->link_table;
  unsigned held_output = file->state.linker_output;
  file->link_table = nullptr;
  file->state.linker_output = 0;
  const qel_link_callback_table callbacks = silent_callbacks();
  qel_link_info link{};
  link.output_file = file;
  link.input_files = file;
  link.input_tail = &file->link_next;
  link.callbacks = &callbacks;
  link.hash = qel_dwarf::new_link_table(file);
  qel_link_order order{};
  order.kind = LINK_ORDER_INDIRECT;
  order.size = section->size;
  order.u.indirect.section = section;

  // Every section becomes its own output section at offset 0 for the call.
  std::vector<output_placement> saved(file->section_count);
  for (asection *s = file->sections_first; s; s = s->next) {
    // A section whose index lies beyond the count is neither saved nor changed; the restoring loop
    // applies the same test.
    if (s->index >= saved.size()) continue;
    saved[s->index] = {s->output_offset, s->output_section};
    // Only debugging sections and sections without an output section are redirected to themselves.
    // Any other section keeps the placement it already had.
    if ((s->flags & SECTION_DEBUG_INFO) || !s->output_section) {
      s->output_offset = 0;
      s->output_section = s;
    }
  }
  if (!symbols) symbols = qel_dwarf::link_load_symbols(file);
  qel_byte *result =
      symbols ? qel_dwarf::relocated_section_contents(file, &link, &order,
                                                      buffer, symbols)
              : nullptr;
  for (asection *s = file->sections_first; s; s = s->next)
    if (s->index < saved.size()) {
      s->output_offset = saved[s->index].offset;
      s->output_section = saved[s->index].section;
    }
  // The release is given only the file, so it must run while the file still holds the temporary
  // table; after the next line it would act on the outer one.
  qel_dwarf::free_link_table(file, link.hash);
  file->link_table = held_table;
  file->state.linker_output = held_output;
  file->link_next = link_chain;
  return result;
}

}  // namespace

// A non-null `buffer` is filled and returned; with a null one the result is heap memory that the
// caller must free. Null means failure, and a buffer the caller passed in is not freed then.
// `symbols` matters only on the relocating path, where null makes it load the file's own.
qel_byte *_qel_relocated_debug_contents(qel *file, asection *section,
                                        qel_byte *buffer, asymbol **symbols) {
  flagword kind = file->flags & (FILE_HAS_RELOCS | FILE_EXECUTABLE |
                                 FILE_DYNAMIC_OBJECT);
  qel_byte *target = buffer;
  if (!target) {
    // The extra byte keeps the request above zero for an empty section, so a null result really
    // means memory ran out.
    target = static_cast<qel_byte *>(
        malloc(qel_section_limit(file, section) + 1));
    if (!target) {
      qel_set_error(QEL_E_NO_MEMORY);
      return nullptr;
    }
  }
  qel_byte *result;
  // Relocating needs FILE_HAS_RELOCS alone of the three flags: a file that also has
  // FILE_DYNAMIC_OBJECT is read plainly.
  if (kind != FILE_HAS_RELOCS || !(section->flags & SECTION_HAS_RELOCS))
    result = qel_dwarf::read_section_whole(file, section, target) ? target
                                                                  : nullptr;
  else
    result = relocated_contents(file, section, target, symbols);
  if (!result && !buffer) free(target);
  return result;
}
