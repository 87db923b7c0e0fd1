// The relocation tests' layer over the dynamic ARM link fixture.
#include "tests/arm-dyn-relocs/arm-dyn-fixture.h"

#include <cstring>
#include <fstream>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/process.h"

namespace arm_dyn {

// The section is nobits, so x and lx take up TLS space without any bytes in the object. Only x is
// global, which lets a test compare a symbol that can be seen outside the object with one that
// can't.
const char tls_data[] =
    "  .section .tbss,\"awT\",%nobits\n"
    "  .p2align 2\n"
    "  .globl x\n"
    "x:\n"
    "  .space 4\n"
    "lx:\n"
    "  .space 4\n";

// Rebuilds the branch offset from its scattered fields. Example: upper 0xF7FF and lower 0xFFFE
// give s = i1 = i2 = 1 and a raw offset of 0x1FFFFFC, which is -4 once sign-extended, so the
// result is `place` itself.
qel_vma thumb_branch_target(uint16_t upper, uint16_t lower, qel_vma place) {
  const uint32_t s = (upper >> 10) & 1;
  // The encoding stores these two bits XORed with the sign and inverted.
  const uint32_t i1 = ~((lower >> 13) ^ s) & 1, i2 = ~((lower >> 11) ^ s) & 1;
  int32_t offset = int32_t(s << 24 | i1 << 23 | i2 << 22 | uint32_t(upper & 0x3ff) << 12 |
                           uint32_t(lower & 0x7ff) << 1);
  // Bit 24 is the sign; moving it up to bit 31 and back extends it.
  offset = (offset << 7) >> 7;
  // BLX has bit 14 set and bit 12 clear. It switches to ARM code, so its base is rounded down to a
  // word: at place 0x10002 the base is 0x10004, not 0x10006.
  const bool blx = (lower & 0x5000) == 0x4000;
  return (blx ? (place + 4) & ~qel_vma(3) : place + 4) + offset;
}

void arm_dyn_link::TearDown() {
  armdyn::arm_dyn_link::TearDown();
  // `input` links to this file, so it is closed only after the base teardown.
  if (shared) qel_close_file(shared);
  shared = nullptr;
}

// The order matters: the shared input's symbols must be in the link before sizing, and sizing
// comes before placing.
bool arm_dyn_link::link_object(const std::string &source, const link_options &options) {
  const std::string target = options.target;
  armdyn::link_setup setup;
  setup.kind = options.kind;
  setup.bind_now = options.bind_now;
  setup.fdpic = target.find("-fdpic") != std::string::npos;
  // A big-endian target overrides options.triple.
  setup.triple = target.find("big") != std::string::npos ? "armebv7a-linux-gnueabihf"
                                                         : options.triple;
  start(".syntax unified\n" + source, setup);
  // A fatal assertion inside start() returns only from start(), so it has to be checked for here.
  if (testing::Test::HasFatalFailure()) return false;
  if (options.shared_input) {
    std::ofstream(dir.file("lib.s")) << ".syntax unified\n" << options.shared_input;
    std::string log;
    int status = 0;
    if (!testlib::shell_capture("clang-19 --target=" + setup.triple + " -c '" +
                                    dir.file("lib.s") + "' -o '" + dir.file("lib.o") +
                                    "' 2>&1 && ld.lld-19 -shared -soname lib.so '" +
                                    dir.file("lib.o") + "' -o '" + dir.file("lib.so") + "' 2>&1",
                                log, status) ||
        status != 0) {
      ADD_FAILURE() << "making the shared input: " << log;
      return false;
    }
    // Kept in the member before any check, so TearDown closes it on the failure paths too.
    shared = qel_open_read(dir.file("lib.so").c_str(), nullptr);
    if (!shared || !qel_identify_format(shared, FORMAT_OBJECT)) {
      ADD_FAILURE() << "cannot read the shared input";
      return false;
    }
    shared->flags |= FILE_DYNAMIC_OBJECT;
    input->link_next = shared;
    if (!qel_elf_add_link_symbols(shared, &link)) {
      ADD_FAILURE() << "cannot add the shared input's symbols";
      return false;
    }
  }
  if (!size()) {
    ADD_FAILURE() << "sizing failed: " << testing::PrintToString(messages);
    return false;
  }
  place(0x10000);
  // The output's TLS block is the object's own (the sections stand for
  // their output sections here).
  elf_linker_hash_table *t = htab();
  for (asection *s = input->sections_first; s && !t->tls_section; s = s->next)
    if (s->flags & SECTION_TLS) t->tls_section = s;
  return true;
}

asection *arm_dyn_link::input_section(const char *name) {
  return qel_section_named(input, name);
}

qel_vma arm_dyn_link::symbol_address(const char *name) {
  elf_link_hash_entry *h = find(name);
  if (!h || h->root.kind != LINK_HASH_DEFINED) {
    ADD_FAILURE() << name << " is not defined";
    return 0;
  }
  return address(h->root.u.def.section) + h->root.u.def.value;
}

uint32_t arm_dyn_link::word(const char *section, uint64_t offset) {
  const std::vector<qel_byte> &v = contents[section];
  if (offset + 4 > v.size()) {
    ADD_FAILURE() << section << "+" << offset << " is outside the section";
    return 0;
  }
  return arm_get32(v.data() + offset, elf32_arm_big_endian(input));
}

// A 32-bit Thumb instruction is two halfwords, the first at the lower address in either byte
// order, so read it with two calls, at offset and offset + 2.
uint16_t arm_dyn_link::half(const char *section, uint64_t offset) {
  const std::vector<qel_byte> &v = contents[section];
  if (offset + 2 > v.size()) {
    ADD_FAILURE() << section << "+" << offset << " is outside the section";
    return 0;
  }
  return arm_get16(v.data() + offset, elf32_arm_big_endian(input));
}

uint32_t arm_dyn_link::word(const asection *s, uint64_t offset) {
  if (!s || !s->contents || offset + 4 > s->size) {
    ADD_FAILURE() << "no word at " << offset << " of " << (s ? s->name : "(none)");
    return 0;
  }
  // Qualified because the overloads here hide the base class's word().
  return armdyn::arm_dyn_link::word(s, offset, elf32_arm_big_endian(output));
}

// An r_info of 0x315 splits into type 0x15 and symbol 3. An entry is dropped only when both fields
// are zero; type 0 at a nonzero offset is kept.
std::vector<dyn_reloc> arm_dyn_link::relocs(const asection *s) {
  std::vector<dyn_reloc> out;
  if (!s || !s->contents) return out;
  for (const Elf_Internal_Rela &r : rels(s))
    if (r.r_info != 0 || r.r_offset != 0)
      out.push_back({r.r_offset, unsigned(r.r_info & 0xff), r.r_info >> 8});
  return out;
}

std::vector<dyn_reloc> arm_dyn_link::all_relocs() {
  std::vector<dyn_reloc> out;
  elf_linker_hash_table *t = htab();
  // The dynamic sections may live in the input itself; the null then keeps them from being listed
  // twice.
  for (qel *f : {input, t->dynamic_object == input ? nullptr : t->dynamic_object})
    for (asection *s = f ? f->sections_first : nullptr; s; s = s->next)
      if ((s->flags & SECTION_LINKER_MADE) && std::strncmp(s->name, ".rel", 4) == 0) {
        const std::vector<dyn_reloc> r = relocs(s);
        out.insert(out.end(), r.begin(), r.end());
      }
  return out;
}

bool arm_dyn_link::said(const std::string &fragment) const {
  for (const std::string &m : messages)
    if (m.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace arm_dyn
