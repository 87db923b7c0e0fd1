// The instance tables of the AArch64 back end: each instance's template
// words decode (by llvm-mc-19) to the instruction of its pointer width,
// and the reading and link values of one instance belong together.
#include <gtest/gtest.h>

#include <cstdio>

#include "elf-fixtures.h"
#include "objfile/aarch64/aarch64-ilp32.h"

namespace {

// llvm-mc-19's text for one little-endian instruction word.
std::string disassemble(uint32_t word) {
  char bytes[64];
  snprintf(bytes, sizeof bytes, "0x%02x 0x%02x 0x%02x 0x%02x", word & 0xff,
           (word >> 8) & 0xff, (word >> 16) & 0xff, word >> 24);
  std::string out = elf_test::run(std::string("echo '") + bytes +
                                  "' | llvm-mc-19 --disassemble -triple=aarch64 2>&1");
  size_t at = out.find('\t', out.find("text") + 1);
  std::string line = out.substr(at == std::string::npos ? 0 : at);
  std::string clean;
  for (char c : line)
    if (c != '\n') clean += c == '\t' ? ' ' : c;
  return clean;
}

TEST(AArch64Instances, TemplateWordsMatchTheirPointerWidth) {
  struct row {
    const elf_aarch64_link_params &p;
    const char *texts[7];
  } rows[] = {
      {elf64_aarch64_link_params,
       {" ldr x17, [x16, #16]", " add x16, x16, #16", " ldr x17, [x16]",
        " add x16, x16, #0", " ldr x2, [x2]", " add x3, x3, #0", " ldr x16, #16"}},
      // The PLT header's immediates are its GOT offset: 16, or 8 for ILP32.
      {elf32_aarch64_link_params,
       {" ldr w17, [x16, #8]", " add w16, w16, #8", " ldr w17, [x16]",
        " add w16, w16, #0", " ldr w2, [x2]", " add w3, w3, #0", " ldr w16, #16"}},
  };
  for (const row &r : rows) {
    const uint32_t words[7] = {r.p.plt_header_load, r.p.plt_header_add,
                               r.p.plt_entry_load,  r.p.plt_entry_add,
                               r.p.tlsdesc_load,    r.p.tlsdesc_add,
                               r.p.stub_literal_load};
    for (int i = 0; i < 7; i++)
      EXPECT_EQ(disassemble(words[i]), r.texts[i]) << std::hex << words[i];
  }
}

TEST(AArch64Instances, ReadingAndLinkValuesAgree) {
  for (const elf_aarch64_params *p : {&elf64_aarch64_params, &elf32_aarch64_params}) {
    const elf_aarch64_link_params &l = elf_aarch64_link_params_of(*p);
    SCOPED_TRACE(p->prefix);
    EXPECT_EQ(l.relr_word_bytes, p->got_entry_bytes);
    EXPECT_EQ(l.dynamic_min_bytes, p->dyn_bytes);
    EXPECT_EQ(l.stub_literal_bytes * 8, p->address_bits);
    EXPECT_EQ(elf_aarch64_relr_window_bytes(l), p->address_bits == 64 ? 504u : 124u);
    // Every relocation type fits the instance's r_info type field.
    for (uint32_t type : {l.ctor_reloc, l.pointer_abs_reloc, l.plt_got_load_reloc,
                          l.ie_got_load_reloc, l.jump26_reloc, l.call26_reloc,
                          l.stub_literal_reloc, p->dyn_reloc_base + 8})
      EXPECT_EQ(elf_aarch64_r_type(*p, type), type);
    EXPECT_EQ(std::string(l.set_options_name).find(p->prefix), 4u);
  }
}

}  // namespace
