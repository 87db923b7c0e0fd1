// PLT, GOT and TLS GOT words of dynamic AArch64 links made from clang-19
// objects: section sizes after sizing, JUMP_SLOT placement whatever order
// the symbols are finished in, the PLT entry forms of each protection kind
// (decoded back to the GOT slot they reach), the TLS-descriptor trampoline
// and DF_BIND_NOW, general-dynamic relocations of local and preemptible
// symbols against their reserved space, and PLT entry addresses of
// finished files.
#include <gtest/gtest.h>

#include <set>
#include <utility>

#include "objfile/aarch64/aarch64-dyn-relocs.h"
#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/aarch64-dyn/dyn-fixture.h"

namespace {

using dyntest::dyn_link;

const char two_calls[] =
    "  .text\n"
    "  .globl caller\n"
    "  .type caller, %function\n"
    "caller:\n"
    "  bl first\n"
    "  bl second\n"
    "  bl first\n"
    "  ret\n";

constexpr uint64_t DF_BIND_NOW = 0x8;

uint64_t page(uint64_t v) { return v & ~uint64_t(0xfff); }

// The address an ADRP at `place` and the 64-bit LDR after it load from.
uint64_t adrp_ldr_target(uint32_t adrp, uint32_t ldr, uint64_t place) {
  const int64_t imm = int64_t(((adrp >> 29) & 3) | ((adrp >> 5) & 0x7ffff) << 2) << 43 >> 43;
  return page(place) + uint64_t(imm << 12) + (((ldr >> 10) & 0xfff) << 3);
}

std::set<uint64_t> dynamic_tags(dyn_link &t) {
  std::set<uint64_t> tags;
  asection *dyn = elf_link_table_of(&t.link)->dynamic;
  const elf_class_info *c = elf_class_of(t.output);
  for (uint64_t at = 0; dyn && at + c->dyn_bytes <= dyn->size; at += c->dyn_bytes) {
    Elf_Internal_DynEntry e{};
    c->decode_dyn(t.output, dyn->contents + at, &e);
    tags.insert(e.d_tag);
  }
  return tags;
}

TEST_F(dyn_link, TwoPltSymbolsPlain) {
  start(two_calls, LINK_OUTPUT_SHARED);
  ASSERT_TRUE(size());
  elf_linker_hash_table *t = elf_link_table_of(&link);
  EXPECT_EQ(t->splt->size, 32u + 2 * 16);
  EXPECT_EQ(t->sgotplt->size, 24u + 2 * 8);
  EXPECT_EQ(t->srelplt->size, 48u);
  EXPECT_EQ(t->srelgot->size, 0u);
  // The entries in table order: `first` and `second` name them by PLT
  // offset from here on.
  elf_link_hash_entry *first = find("first"), *second = find("second");
  ASSERT_TRUE(first && second);
  if (first->plt.offset > second->plt.offset) std::swap(first, second);
  EXPECT_EQ(first->plt.offset, 32);
  EXPECT_EQ(second->plt.offset, 48);

  place(0x10000);
  ASSERT_TRUE(t->splt->contents && t->sgotplt->contents && t->srelplt->contents);
  const elf_backend_data *bed = get_elf_backend_data(output);
  Elf_Internal_Sym sym{};
  // The second PLT symbol first: its JUMP_SLOT still lands in its own slot.
  ASSERT_TRUE(bed->finish_dynamic_symbol(output, &link, second, &sym));
  ASSERT_TRUE(bed->finish_dynamic_symbol(output, &link, first, &sym));
  ASSERT_TRUE(bed->finish_dynamic_sections(output, &link, nullptr));

  const auto r = relas(t->srelplt);
  ASSERT_EQ(r.size(), 2u);
  const uint64_t gotplt = address(t->sgotplt);
  for (int i = 0; i < 2; i++) {
    elf_link_hash_entry *h = i ? second : first;
    SCOPED_TRACE(h->root.root.string);
    EXPECT_EQ(r[i].r_offset, gotplt + 24 + 8 * i);
    EXPECT_EQ(r[i].r_info, (uint64_t(h->dynamic_index) << 32) | 1026);
    EXPECT_EQ(r[i].r_addend, 0);
    // The entry reaches its slot; lazy binding starts at PLT0.
    const uint64_t entry = address(t->splt) + 32 + 16 * i;
    EXPECT_EQ(adrp_ldr_target(word(t->splt, 32 + 16 * i), word(t->splt, 36 + 16 * i), entry),
              gotplt + 24 + 8 * i);
    EXPECT_EQ(word(t->splt, 44 + 16 * i), 0xd61f0220u);  // br x17
    EXPECT_EQ(word(t->sgotplt, 24 + 8 * i), address(t->splt));
  }
  // PLT0 loads .got.plt + 16.
  EXPECT_EQ(word(t->splt, 0), 0xa9bf7bf0u);
  EXPECT_EQ(adrp_ldr_target(word(t->splt, 4), word(t->splt, 8), address(t->splt) + 4),
            gotplt + 16);
  // .got starts with the address of .dynamic, .got.plt with three zero words.
  EXPECT_EQ(word(t->sgot, 0), uint32_t(address(t->dynamic)));
  EXPECT_EQ(word(t->sgotplt, 0) | word(t->sgotplt, 8) | word(t->sgotplt, 16), 0u);
  const auto tags = dynamic_tags(*this);
  EXPECT_TRUE(tags.count(3) && tags.count(2) && tags.count(23));  // PLTGOT, PLTRELSZ, JMPREL
  EXPECT_FALSE(tags.count(DT_AARCH64_BTI_PLT) || tags.count(DT_AARCH64_PAC_PLT));
}

TEST_F(dyn_link, Ilp32PltLoadsWords) {
  start(two_calls, LINK_OUTPUT_SHARED, 0, "elf32-littleaarch64");
  ASSERT_TRUE(size());
  elf_linker_hash_table *t = elf_link_table_of(&link);
  EXPECT_EQ(t->splt->size, 32u + 2 * 16);
  EXPECT_EQ(t->sgotplt->size, 12u + 2 * 4);
  EXPECT_EQ(t->srelplt->size, 2u * 12);
  elf_link_hash_entry *h = find("first");
  ASSERT_TRUE(h && h->plt.offset > 0);
  place(0x10000);
  const elf_backend_data *bed = get_elf_backend_data(output);
  Elf_Internal_Sym sym{};
  ASSERT_TRUE(bed->finish_dynamic_symbol(output, &link, h, &sym));
  ASSERT_TRUE(bed->finish_dynamic_sections(output, &link, nullptr));
  const uint64_t i = (uint64_t(h->plt.offset) - 32) / 16;
  const uint64_t slot = address(t->sgotplt) + 12 + 4 * i;
  const auto r = relas(t->srelplt);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(r[i].r_offset, slot);
  EXPECT_EQ(r[i].r_info, (uint64_t(h->dynamic_index) << 8) | 182);  // P32_JUMP_SLOT
  // LDR W17, [X16, #lo12] and ADD W16, W16, #lo12.
  const uint32_t ldr = word(t->splt, uint64_t(h->plt.offset) + 4);
  EXPECT_EQ(ldr & ~(0xfffu << 10), 0xb9400211u);
  EXPECT_EQ(((ldr >> 10) & 0xfff) * 4, slot & 0xfff);
  EXPECT_EQ(word(t->splt, uint64_t(h->plt.offset) + 8), 0x11000210u | uint32_t((slot & 0xfff) << 10));
  // PLT0 loads .got.plt + 8; .got starts with the 4-byte .dynamic address.
  EXPECT_EQ(word(t->splt, 8) & ~(0xfffu << 10), 0xb9400211u);  // ldr w17, [x16, #imm]
  EXPECT_EQ(word(t->sgot, 0), uint32_t(address(t->dynamic)));
}

// PLT forms of each protection kind in a shared object and an executable.
struct plt_form {
  uint32_t kind;
  qel_link_output_kind output;
  uint64_t entry_size;
  uint32_t delta;
  uint32_t header0;   // first word of PLT0
  uint32_t entry0;    // first word of an entry
  uint32_t pac_word;  // offset of AUTIA1716 in the entry, 0 for none
};

class plt_forms : public dyn_link, public testing::WithParamInterface<plt_form> {};

TEST_P(plt_forms, EntriesFollowTheTemplates) {
  const plt_form &f = GetParam();
  start(two_calls, f.output, f.kind);
  ASSERT_TRUE(size());
  elf_linker_hash_table *t = elf_link_table_of(&link);
  EXPECT_EQ(t->splt->size, 32 + 2 * f.entry_size);
  place(0x20000);
  const elf_backend_data *bed = get_elf_backend_data(output);
  Elf_Internal_Sym sym{};
  elf_link_hash_entry *second = find("second");
  if (second && second->plt.offset == 32) second = find("first");
  ASSERT_TRUE(second && second->plt.offset == int64_t(32 + f.entry_size));
  ASSERT_TRUE(bed->finish_dynamic_symbol(output, &link, second, &sym));
  ASSERT_TRUE(bed->finish_dynamic_sections(output, &link, nullptr));
  const uint64_t at = 32 + f.entry_size;
  EXPECT_EQ(word(t->splt, 0), f.header0);
  EXPECT_EQ(word(t->splt, at), f.entry0);
  EXPECT_EQ(adrp_ldr_target(word(t->splt, at + f.delta), word(t->splt, at + f.delta + 4),
                            address(t->splt) + at + f.delta),
            address(t->sgotplt) + 24 + 8);
  if (f.pac_word) EXPECT_EQ(word(t->splt, at + f.pac_word), 0xd503219fu);
  // PLT0 after its landing pad still reaches .got.plt + 16.
  const unsigned b = f.header0 == 0xd503245f ? 4 : 0;
  EXPECT_EQ(adrp_ldr_target(word(t->splt, b + 4), word(t->splt, b + 8), address(t->splt) + b + 4),
            address(t->sgotplt) + 16);
  const auto tags = dynamic_tags(*this);
  EXPECT_EQ(tags.count(DT_AARCH64_BTI_PLT), f.kind & 1 ? 1u : 0u);
  EXPECT_EQ(tags.count(DT_AARCH64_PAC_PLT), f.kind & 2 ? 1u : 0u);
}

constexpr uint32_t BTI = 0xd503245f, STP = 0xa9bf7bf0, ADRP16 = 0x90000010;
INSTANTIATE_TEST_SUITE_P(
    kinds, plt_forms,
    testing::Values(plt_form{1, LINK_OUTPUT_SHARED, 16, 0, BTI, ADRP16, 0},
                    plt_form{1, LINK_OUTPUT_EXECUTABLE, 24, 4, BTI, BTI, 0},
                    plt_form{2, LINK_OUTPUT_SHARED, 24, 0, STP, ADRP16, 12},
                    plt_form{3, LINK_OUTPUT_SHARED, 24, 0, BTI, ADRP16, 12},
                    plt_form{3, LINK_OUTPUT_EXECUTABLE, 24, 4, BTI, BTI, 16}));

const char descriptor_access[] =
    "  .text\n"
    "  .globl get\n"
    "get:\n"
    "  adrp x0, :tlsdesc:var\n"
    "  ldr x1, [x0, :tlsdesc_lo12:var]\n"
    "  add x0, x0, :tlsdesc_lo12:var\n"
    "  .tlsdesccall var\n"
    "  blr x1\n"
    "  ret\n";

TEST_F(dyn_link, DescriptorTrampolineUnlessBoundNow) {
  for (bool now : {false, true}) {
    SCOPED_TRACE(now ? "-z now" : "lazy");
    TearDown();
    link = qel_link_info{};
    output = input = nullptr;
    start(descriptor_access, LINK_OUTPUT_SHARED);
    if (now) link.dt_flags |= DF_BIND_NOW;
    ASSERT_TRUE(size());
    elf_linker_hash_table *t = elf_link_table_of(&link);
    // The descriptor's two words and its relocation in .rela.plt.
    EXPECT_EQ(t->sgotplt->size, 24u + 16);
    EXPECT_EQ(t->srelplt->size, 24u);
    EXPECT_EQ(t->splt->size, now ? 32u : 64u);
    EXPECT_EQ(t->sgot->size, now ? 8u : 16u);
    const auto tags = dynamic_tags(*this);
    EXPECT_EQ(tags.count(DT_TLSDESC_PLT), now ? 0u : 1u);
    if (now) continue;
    place(0x30000);
    ASSERT_TRUE(get_elf_backend_data(output)->finish_dynamic_sections(output, &link, nullptr));
    // The trampoline loads the resolver from its .got word and passes
    // .got.plt.
    const uint64_t s = address(t->splt) + t->tlsdesc_plt;
    EXPECT_EQ(word(t->splt, t->tlsdesc_plt), 0xa9bf0fe2u);
    EXPECT_EQ(adrp_ldr_target(word(t->splt, t->tlsdesc_plt + 4),
                              word(t->splt, t->tlsdesc_plt + 12), s + 4),
              address(t->sgot) + table()->tlsdesc_got);
    EXPECT_EQ(word(t->splt, t->tlsdesc_plt + 20), 0xd61f0040u);  // br x2
  }
}

// General-dynamic sequences (clang-19 emits none: written with .reloc)
// against a local and an exported TLS variable of a shared object.
const char general_dynamic[] =
    "  .section .tbss,\"awT\",@nobits\n"
    "  .p2align 3\n"
    "local_var: .zero 8\n"
    "  .globl global_var\n"
    "  .type global_var, %object\n"
    "global_var: .zero 8\n"
    "  .text\n"
    "  .globl get\n"
    "get:\n"
    "  .reloc ., R_AARCH64_TLSGD_ADR_PAGE21, local_var\n"
    "  adrp x0, 0\n"
    "  .reloc ., R_AARCH64_TLSGD_ADD_LO12_NC, local_var\n"
    "  add x0, x0, 0\n"
    "  bl __tls_get_addr\n"
    "  .reloc ., R_AARCH64_TLSGD_ADR_PAGE21, global_var\n"
    "  adrp x0, 0\n"
    "  .reloc ., R_AARCH64_TLSGD_ADD_LO12_NC, global_var\n"
    "  add x0, x0, 0\n"
    "  bl __tls_get_addr\n"
    "  ret\n";

TEST_F(dyn_link, GeneralDynamicReservesWhatIsWritten) {
  start(general_dynamic, LINK_OUTPUT_SHARED);
  ASSERT_TRUE(size());
  elf_linker_hash_table *t = elf_link_table_of(&link);
  // Two GOT words each; the local variable's module alone needs a
  // relocation, the exported one's module and offset.
  EXPECT_EQ(t->sgot->size, 8u + 2 * 16);
  EXPECT_EQ(t->srelgot->size, 3u * 24);
  place(0x40000);
  elf_link_hash_entry *global = find("global_var");
  ASSERT_TRUE(global && global->dynamic_index != -1);
  aarch64_write_tls_got(output, &link, QEL_RELOC_AARCH64_TLSGD_ADR_PAGE21, global, nullptr,
                        address(global->root.u.def.section) + global->root.u.def.value);
  elf_aarch64_local_got *locals = elf_aarch64_tdata(input)->locals;
  ASSERT_TRUE(locals);
  elf_aarch64_local_got *local = nullptr;
  for (uint64_t i = 0; i < elf_tdata(input)->symtab_hdr.sh_info; i++)
    if (locals[i].got_kinds == AARCH64_GOT_TLS_GD) local = &locals[i];
  ASSERT_TRUE(local);
  aarch64_write_tls_got(output, &link, QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC, nullptr, local, 0);
  // A second relocation of the same sequence writes nothing more.
  aarch64_write_tls_got(output, &link, QEL_RELOC_AARCH64_TLSGD_ADD_LO12_NC, nullptr, local, 0);
  EXPECT_EQ(t->srelgot->reloc_count * 24, t->srelgot->size);
  const auto r = relas(t->srelgot);
  std::multiset<uint64_t> types;
  for (const Elf_Internal_Rela &e : r) types.insert(e.r_info & 0xffffffff);
  EXPECT_EQ(types, (std::multiset<uint64_t>{1028, 1028, 1029}));  // DTPMOD64 x2, DTPREL64
  for (const Elf_Internal_Rela &e : r) EXPECT_NE(e.r_info, 0u);
}

TEST_F(dyn_link, PltEntryAddressesOfFinishedFiles) {
  // A file's PLT kind (learnt from its .dynamic when read) picks the entry
  // size: 16 plain, 24 with pointer authentication.
  output = qel_open_write(dir.file("plt").c_str(), "elf64-littleaarch64");
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  asection *plt = qel_new_section_with_flags(output, ".plt", SECTION_ALLOCATED);
  ASSERT_TRUE(plt);
  plt->vma = 0x400;
  const elf_backend_data *bed = get_elf_backend_data(output);
  struct row {
    uint32_t kind;
    uint64_t index, expected;
  };
  for (const row &r : {row{0, 3, 0x450}, row{2, 3, 0x468}, row{3, 0, 0x420}, row{1, 1, 0x430}}) {
    elf_aarch64_tdata(output)->plt_type = r.kind;
    EXPECT_EQ(bed->plt_entry_address(r.index, plt, nullptr), r.expected) << r.kind;
  }
}

}  // namespace
