// Reporting the result of an applied AArch64 relocation through the link
// callbacks, with the hints that explain the common overflows.
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/qel-link.h"

// Turns the status of one relocation into the matching link callback and tells the caller whether
// to go on. A true answer does not mean success: apart from the GOT-page overflow, failures are
// left to the callbacks and relocation of the section continues.
bool aarch64_report_reloc_status(qel_link_info *link, qel *input,
                                 asection *section, qel_vma offset,
                                 qel_reloc_code_real_type code,
                                 const reloc_howto_type *howto,
                                 qel_link_hash_entry *entry, const char *name,
                                 qel_vma value, qel_reloc_status_type status) {
  const qel_link_callback_table *cb = link->callbacks;
  switch (status) {
    case RELOC_STATUS_OK:
    case RELOC_STATUS_CONTINUE:
      return true;
    // The general overflow message goes out first and the hints follow it. The alignment hint
    // needs a bit set below the scale: with a right shift of 3 the mask is 7, so a value of 0x1004
    // leaves 4 and warns, while 0x1008 leaves 0.
    case RELOC_STATUS_OVERFLOW:
      cb->on_reloc_overflow(link, entry, name, howto->name, 0, input, section, offset);
      if (code == QEL_RELOC_AARCH64_LD32_GOTPAGE_LO14 ||
          code == QEL_RELOC_AARCH64_LD64_GOTPAGE_LO15) {
        cb->on_warning(link, "too many GOT entries for -fpic, please recompile with -fPIC",
                       name, input, section, offset);
        return false;
      }
      // A scaled load or store whose target is less aligned than it says.
      if ((code == QEL_RELOC_AARCH64_LD_LO19_PCREL ||
           (code >= QEL_RELOC_AARCH64_LDST16_LO12 &&
            code <= QEL_RELOC_AARCH64_LDST128_LO12)) &&
          (value & qel_reloc_ones(howto->right_shift)) != 0)
        cb->on_warning(link,
                       "one possible cause of this error is that the symbol is being "
                       "referenced in the indicated code as if it had a larger alignment "
                       "than was declared where it was defined",
                       name, input, section, offset);
      return true;
    case RELOC_STATUS_OUT_OF_RANGE:
      cb->on_reloc_dangerous(link, "out of range", input, section, offset);
      return true;
    case RELOC_STATUS_NOT_SUPPORTED:
      cb->on_reloc_dangerous(link, "unsupported relocation", input, section, offset);
      return true;
    case RELOC_STATUS_UNDEFINED:
      cb->on_undefined_symbol(link, name, input, section, offset, true);
      return true;
    // The section loop deals with a dangerous answer from TLS relaxation itself, so one arriving
    // here trips the assertion.
    case RELOC_STATUS_DANGEROUS:
      QEL_ASSERT_FAILED();
      cb->on_reloc_dangerous(link, nullptr, input, section, offset);
      return true;
    // RELOC_STATUS_OTHER would land here, which is why the section loop filters out failures
    // already printed.
    default:
      cb->on_reloc_dangerous(link, "unknown error", input, section, offset);
      return true;
  }
}
