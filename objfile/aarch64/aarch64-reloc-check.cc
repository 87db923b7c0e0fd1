// The checks every AArch64 relocation passes before a link uses it.
#include "objfile/aarch64/aarch64-reloc-check.h"

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-link.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/elf/elf-class.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace {

using code_t = qel_reloc_code_real_type;

// Refuses relocations that a link cannot use and finds the howto for a type number. A caller first
// turns the type into a howto, which may be null, then hands both to aarch64_check_reloc. That
// function goes from tests of the code and section to the comparison with the symbol and stops at
// the first failure, which it prints and records as QEL_E_BAD_VALUE. Code classes are tested as
// inclusive enumerator ranges, so they depend on the order of qel_reloc_code_real_type.
bool in_range(code_t c, code_t lo, code_t hi) { return c >= lo && c <= hi; }

// Types only a dynamic relocation section holds; TLS_DTPREL also serves
// the debugging information of thread-local variables.
bool dynamic_only_code(code_t code) {
  return in_range(code, QEL_RELOC_AARCH64_COPY, QEL_RELOC_AARCH64_IRELATIVE) &&
         code != QEL_RELOC_AARCH64_TLS_DTPREL;
}

// The constant false lets a check return this call directly. Formats that name no symbol leave the
// trailing name argument unused.
bool refuse(const char *format, qel *input, asection *section, const Elf_Internal_Rela &rel,
            const char *what, const char *name = nullptr) {
  _qel_report_error(format, input, section, (unsigned long)rel.r_offset, what, name);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}

}  // namespace

const reloc_howto_type *aarch64_howto_of_type(qel *input, uint64_t type) {
  // The bound is tested on the full 64-bit value before the narrowing below; a type of 0x100000101
  // would otherwise shrink to 0x101 and could match a row.
  if (type >= AARCH64_TYPE_MAP_SIZE) return nullptr;
  return elf_class_of(input)->address_bits == 32
             ? elf32_aarch64_howto_for_type(input, unsigned(type))
             : elf64_aarch64_howto_for_type(input, unsigned(type));
}

bool aarch64_tls_got_code(code_t code) {
  return in_range(code, QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21,
                  QEL_RELOC_AARCH64_TLSIE_MOVW_GOTTPREL_G1) ||
         in_range(code, QEL_RELOC_AARCH64_TLSLD_ADD_LO12_NC,
                  QEL_RELOC_AARCH64_TLSLD_ADR_PREL21) ||
         in_range(code, QEL_RELOC_AARCH64_TLSDESC_LD_PREL19,
                  QEL_RELOC_AARCH64_TLSDESC_OFF_G0_NC);
}

bool aarch64_check_reloc(qel *input, qel_link_info *link, asection *section,
                         const Elf_Internal_Rela &rel, uint64_t type,
                         const reloc_howto_type *howto, aarch64_symbol_kind symbol,
                         const char *symbol_name) {
  // This test comes first because the later ones read the howto, and it holds for relocatable
  // links too.
  if (!howto) {
    _qel_report_error("%pB(%pA+%#lx): unrecognized relocation type %#lx", input, section,
                      (unsigned long)rel.r_offset, (unsigned long)type);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // A relocatable link copies what it knows.
  if (qel_link_relocatable(link)) return true;
  const code_t code = aarch64_code_of_howto(howto);
  if (dynamic_only_code(code))
    return refuse("%pB(%pA+%#lx): %s is a dynamic relocation, not one of an input section",
                  input, section, rel, howto->name);
  const bool allocated = (section->flags & SECTION_ALLOCATED) != 0;
  // The dynamic-only test above lets DTPREL through as its one exception, so the limit to
  // non-allocated sections has to be enforced here.
  if (code == QEL_RELOC_AARCH64_TLS_DTPREL && allocated)
    return refuse("%pB(%pA+%#lx): %s cannot be used in an allocated section", input, section,
                  rel, howto->name);
  // The relocation scan gives GOT words to allocated sections only.
  if (!allocated && (is_got_code(code) || aarch64_tls_got_code(code)))
    return refuse("%pB(%pA+%#lx): %s cannot be used in a non-allocated section", input,
                  section, rel, howto->name);
  // With no defined symbol, or with a code that does nothing, there is no TLS kind to compare.
  if (symbol == aarch64_symbol_kind::none || code == QEL_RELOC_AARCH64_NONE ||
      code == QEL_RELOC_AARCH64_NULL)
    return true;
  // Neither kind of access can be relaxed or given GOT words for the other
  // kind of symbol.
  const bool tls_code = aarch64_is_tls_code(code);
  if (tls_code && symbol != aarch64_symbol_kind::tls)
    return refuse("%pB(%pA+%#lx): %s used with non-TLS symbol %s", input, section, rel,
                  howto->name, symbol_name ? symbol_name : "");
  if (!tls_code && symbol == aarch64_symbol_kind::tls)
    return refuse("%pB(%pA+%#lx): %s used with TLS symbol %s", input, section, rel,
                  howto->name, symbol_name ? symbol_name : "");
  return true;
}
