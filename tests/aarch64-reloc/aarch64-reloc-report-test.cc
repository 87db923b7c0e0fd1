// Reports of applied AArch64 relocations: each status reaches the link
// callback it belongs to, with the hints for GOT-page and misaligned
// overflows, and only the GOT-page overflow fails the section.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/qel-link.h"

namespace {

// Feeds made-up relocation statuses to aarch64_report_reloc_status and checks which link callbacks
// it calls. Four stub callbacks each append one line of text to this shared vector, and the test
// compares the vector with the lines expected for the row. No relocation is applied, so a row's
// value and status are simply handed in together.
std::vector<std::string> calls;

void overflow(qel_link_info *, qel_link_hash_entry *, const char *name, const char *howto,
              qel_vma, qel *, asection *, qel_vma address) {
  // The address is printed in decimal, so the 16 passed by the test ends the line as "16".
  calls.push_back("overflow " + std::string(name) + " " + howto + " " +
                  std::to_string(address));
}
void warning(qel_link_info *, const char *text, const char *name, qel *, asection *,
             qel_vma) {
  calls.push_back("warning " + std::string(name) + ": " + text);
}
void dangerous(qel_link_info *, const char *text, qel *, asection *, qel_vma) {
  // A std::string must not be built from a null pointer, so a missing text is recorded as
  // "(none)".
  calls.push_back("dangerous " + std::string(text ? text : "(none)"));
}
void undefined(qel_link_info *, const char *name, qel *, asection *, qel_vma, bool error) {
  calls.push_back("undefined " + std::string(name) + (error ? " error" : ""));
}

TEST(Aarch64RelocReport, EachStatusReachesItsCallback) {
  // Value-initialised, so callbacks not set below stay null.
  qel_link_callback_table table{};
  table.on_reloc_overflow = overflow;
  table.on_warning = warning;
  table.on_reloc_dangerous = dangerous;
  table.on_undefined_symbol = undefined;
  qel_link_info link{};
  link.callbacks = &table;
  // Starts with "warning s: " because the warning stub puts the symbol name before the text.
  const std::string hint =
      "warning s: one possible cause of this error is that the symbol is being referenced "
      "in the indicated code as if it had a larger alignment than was declared where it "
      "was defined";
  struct row {
    qel_reloc_code_real_type code;
    // Decides whether the alignment hint follows an overflow: for the 8-byte LDST64 access, 0x4 is
    // misaligned and gets it, while 0x8 is a multiple of 8 and does not.
    qel_vma value;
    qel_reloc_status_type status;
    // Expected return value; false only for the GOT-page overflow.
    bool answer;
    std::vector<std::string> reports;
  } rows[] = {
      {QEL_RELOC_AARCH64_CALL26, 0, RELOC_STATUS_OK, true, {}},
      {QEL_RELOC_AARCH64_CALL26, 0, RELOC_STATUS_CONTINUE, true, {}},
      {QEL_RELOC_AARCH64_CALL26, 0x8000000, RELOC_STATUS_OVERFLOW, true,
       {"overflow s R_AARCH64_CALL26 16"}},
      {QEL_RELOC_AARCH64_LDST64_LO12, 0x4, RELOC_STATUS_OVERFLOW, true,
       {"overflow s R_AARCH64_LDST64_ABS_LO12_NC 16", hint}},
      {QEL_RELOC_AARCH64_LDST64_LO12, 0x8, RELOC_STATUS_OVERFLOW, true,
       {"overflow s R_AARCH64_LDST64_ABS_LO12_NC 16"}},
      {QEL_RELOC_AARCH64_LD_LO19_PCREL, 0x2, RELOC_STATUS_OVERFLOW, true,
       {"overflow s R_AARCH64_LD_PREL_LO19 16", hint}},
      {QEL_RELOC_AARCH64_LD64_GOTPAGE_LO15, 0x8000, RELOC_STATUS_OVERFLOW, false,
       {"overflow s R_AARCH64_LD64_GOTPAGE_LO15 16",
        "warning s: too many GOT entries for -fpic, please recompile with -fPIC"}},
      {QEL_RELOC_AARCH64_CALL26, 0, RELOC_STATUS_OUT_OF_RANGE, true,
       {"dangerous out of range"}},
      {QEL_RELOC_AARCH64_CALL26, 0, RELOC_STATUS_NOT_SUPPORTED, true,
       {"dangerous unsupported relocation"}},
      {QEL_RELOC_AARCH64_CALL26, 0, RELOC_STATUS_UNDEFINED, true, {"undefined s error"}},
      {QEL_RELOC_AARCH64_CALL26, 0, RELOC_STATUS_OTHER, true, {"dangerous unknown error"}},
  };
  for (const row &r : rows) {
    // The howto table is indexed by the code's distance from QEL_RELOC_AARCH64_NULL.
    const reloc_howto_type *howto =
        &elf64_aarch64_howto_table[r.code - QEL_RELOC_AARCH64_NULL];
    SCOPED_TRACE(std::string(howto->name) + " status " + std::to_string(r.status));
    // The vector outlives a row, so earlier reports would otherwise count against this one.
    calls.clear();
    EXPECT_EQ(aarch64_report_reloc_status(&link, nullptr, nullptr, 16, r.code, howto,
                                          nullptr, "s", r.value, r.status),
              r.answer);
    // Compares number and order too: the overflow must come before its hint, and an empty list
    // means no callback ran.
    EXPECT_EQ(calls, r.reports);
  }
}

}  // namespace
