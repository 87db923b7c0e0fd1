// Relocated section contents for the generic linker and the debug reader:
// an input section's bytes with its relocations applied, and the report of
// each relocation status through the link callbacks.
#include <cstdlib>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

// Turns an input section's raw bytes into relocated ones. _qel_generic_relocated_contents reads
// the bytes and the relocation table, then walks the entries in order, patching the bytes through
// qel_apply_relocation or clearing fields that refer to discarded code or data. For relocatable
// output it also hands each processed entry to the output section. Any status other than OK goes
// to _qel_report_reloc_status, which picks the matching link callback; the loop then decides
// whether to go on or give up.
void _qel_report_reloc_status(qel *output, qel_link_info *link,
                              asection *input, arelent *entry,
                              const char *error_text,
                              qel_reloc_status_type status) {
  const qel_link_callback_table *cb = link->callbacks;
  // The symbol is fetched before the status is looked at, so the entry needs a valid symbol
  // pointer even when the status is OK.
  asymbol *symbol = *entry->symbol;
  qel *file = input->owner;
  switch (status) {
    case RELOC_STATUS_OK:
      return;
    case RELOC_STATUS_OVERFLOW:
      cb->on_reloc_overflow(link, nullptr, symbol->name,
                            entry->howto ? entry->howto->name : nullptr,
                            entry->addend, file, input, entry->address);
      return;
    case RELOC_STATUS_OUT_OF_RANGE:
      cb->error_message(
          link, "%X%P: %pB(%pA): relocation \"%pR\" goes out of range\n",
          output, input, entry);
      return;
    case RELOC_STATUS_NOT_SUPPORTED:
      cb->error_message(
          link, "%X%P: %pB(%pA): relocation \"%pR\" is not supported\n",
          output, input, entry);
      return;
    case RELOC_STATUS_UNDEFINED:
      cb->on_undefined_symbol(link, symbol->name, file, input,
                              entry->address, true);
      return;
    case RELOC_STATUS_DANGEROUS:
      // The text comes from the howto's special function by way of qel_apply_relocation, so a
      // function that answers "dangerous" must also set it.
      QEL_ASSERT(error_text != nullptr);
      cb->on_reloc_dangerous(link, error_text, file, input, entry->address);
      return;
    default:
      cb->error_message(link,
                        "%X%P: %pB(%pA): relocation \"%pR\" returns an "
                        "unrecognized value %x\n",
                        output, input, entry, unsigned(status));
      return;
  }
}

namespace {

// A symbol whose section did not make it into the output.
bool in_discarded_section(const asymbol *symbol) {
  // An output section that is the absolute section marks a dropped input section. Symbols that are
  // absolute themselves do not count, nor do merged and symbols-only sections, which are excluded
  // by their kind.
  const asection *s = symbol->section;
  return !qel_is_abs_section(s) && s->output_section &&
         qel_is_abs_section(s->output_section) &&
         s->link_info_kind != LINK_INFO_MERGED &&
         s->link_info_kind != LINK_INFO_SYMBOLS_ONLY;
}

}  // namespace

qel_byte *_qel_generic_relocated_contents(qel *output, qel_link_info *link,
                                          qel_link_order *link_order,
                                          qel_byte *buffer, bool relocatable,
                                          asymbol **symbols) {
  asection *input = link_order->u.indirect.section;
  qel *file = input->owner;
  long bytes = qel_reloc_table_bytes(file, input);
  if (bytes < 0) return nullptr;
  qel_byte *contents = buffer;
  if (!qel_read_whole_section(file, input, &contents)) return nullptr;
  // The read may replace a null or unsuitable buffer with its own. Comparing the pointers records
  // who owns the bytes, so that a failure never frees the caller's buffer.
  const bool allocated_here = contents != buffer;
  // With no relocations the bytes are final already. Contents can be null here although the read
  // succeeded.
  if (!contents || bytes == 0) return contents;

  // Common exit for failures after the bytes are read: it drops the pointer array, and the
  // contents only if they were allocated here.
  auto fail = [&](arelent **array) -> qel_byte * {
    free(array);
    if (allocated_here) free(contents);
    return nullptr;
  };
  arelent **relocs = static_cast<arelent **>(qel_heap_alloc(bytes));
  if (!relocs) return fail(nullptr);
  long count = qel_read_section_relocs(file, input, relocs, symbols);
  if (count < 0) return fail(relocs);
  if (count == 0) {
    free(relocs);
    return contents;
  }
  const unsigned int octets = qel_octets_per_byte_of(file, input);
  for (long i = 0; i < count; i++) {
    arelent *entry = relocs[i];
    asymbol *symbol = entry->symbol ? *entry->symbol : nullptr;
    if (!symbol) {
      link->callbacks->error_message(
          link,
          "%X%P: %pB(%pA): error: relocation for offset %V has no value\n",
          file, input, entry->address);
      return fail(relocs);
    }
    qel_reloc_status_type status;
    char *error_text = nullptr;
    // These entries get no value. The second case covers undefined symbols in debug sections when
    // the output is itself the head of the input list; applying them would report an undefined
    // symbol for a field that can simply be cleared.
    if (in_discarded_section(symbol) ||
        (qel_is_und_section(symbol->section) &&
         (input->flags & SECTION_DEBUG_INFO) &&
         link->input_files == output)) {
      qel_size_type octet = entry->address * octets;
      // The fit test and the clearing need the real howto, so both come before the entry is
      // rewritten below. A field outside the section is left alone.
      if (entry->howto && qel_reloc_offset_fits(entry->howto, file, input,
                                                octet))
        _qel_zero_reloc_field(entry->howto, file, input, contents, octet);
      // The entry is made neutral: absolute symbol, no addend and a howto of size 0. If it is
      // passed on to relocatable output, it no longer names the discarded section.
      entry->symbol = &QEL_ABS_SECTION->section_symbol;
      entry->addend = 0;
      entry->howto = &qel_unused_howto;
      status = RELOC_STATUS_OK;
    } else {
      if ((symbol->flags & SYMBOL_FOR_SECTION) &&
          symbol->section->link_info_kind == LINK_INFO_MERGED &&
          !(symbol->section->flags & SECTION_DEBUG_INFO)) {
        asection *kept = symbol->section;
        qel_vma offset = _qel_merged_offset_via_hook(output, &kept,
                                                     entry->addend);
        // qel_apply_relocation will add the old section's output offset, so it is subtracted here
        // in advance. With a merged offset of 0x8, the kept section at 0x40 and the old one at
        // 0x100, the addend becomes -0xb8, and adding 0x100 later gives 0x48.
        entry->addend =
            offset + kept->output_offset - symbol->section->output_offset;
      }
      status = qel_apply_relocation(file, entry, contents, input,
                                    relocatable ? output : nullptr,
                                    &error_text);
    }
    if (relocatable) {
      // The entry itself lives on in the output section's array, which must already have room;
      // reloc_count serves as the append position.
      asection *out = input->output_section;
      out->output_relocations[out->reloc_count++] = entry;
    }
    if (status != RELOC_STATUS_OK) {
      _qel_report_reloc_status(output, link, input, entry, error_text,
                               status);
      // Overflow, undefined and dangerous results are reported and the loop goes on, so one pass
      // can report several problems. These two end the work because the field could not be
      // processed.
      if (status == RELOC_STATUS_OUT_OF_RANGE ||
          status == RELOC_STATUS_NOT_SUPPORTED)
        return fail(relocs);
    }
  }
  // Only the array of pointers is released, not the entries, which the output section may now
  // refer to.
  free(relocs);
  return contents;
}
