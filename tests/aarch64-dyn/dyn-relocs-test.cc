// The dynamic relocations the relocation pass writes for position-
// independent outputs of one clang-19 object: a data word pointing at a
// local function (RELATIVE, its value also in place) and one at an
// undefined object (ABS64 naming it), GOT words of a local function
// (RELATIVE) and of an undefined object (GLOB_DAT from the symbol
// finisher), a call through the PLT; with packed relative relocations the
// RELATIVE entries become .relr.dyn places; a position-dependent
// executable writes none.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "tests/aarch64-dyn/dyn-fixture.h"

namespace {

using dyntest::dyn_link;

const char source[] =
    "  .text\n"
    "local_fn:\n"
    "  ret\n"
    "  .globl _start\n"
    "  .type _start, %function\n"
    "_start:\n"
    "  adrp x0, :got:ext_data\n"
    "  ldr x0, [x0, :got_lo12:ext_data]\n"
    "  adrp x1, :got:local_fn\n"
    "  ldr x1, [x1, :got_lo12:local_fn]\n"
    "  bl ext_fn\n"
    "  ret\n"
    "  .data\n"
    "  .p2align 3\n"
    "  .globl ptrs\n"
    "ptrs:\n"
    "  .xword local_fn\n"
    "  .xword ext_data\n";

constexpr uint64_t ABS64 = 257, GLOB_DAT = 1025, RELATIVE = 1027;

uint64_t type_of(const Elf_Internal_Rela &r) { return r.r_info & 0xffffffff; }

uint64_t read64(const std::vector<qel_byte> &v, size_t at) {
  uint64_t x = 0;
  for (int i = 7; i >= 0; i--) x = x << 8 | v.at(at + i);
  return x;
}
uint32_t read32(const std::vector<qel_byte> &v, size_t at) {
  return uint32_t(read64(v, at) & 0xffffffff);
}

struct relocs_case {
  const char *what;
  qel_link_output_kind kind;
  bool relr;
};

class dyn_relocs : public dyn_link, public testing::WithParamInterface<relocs_case> {};

TEST_P(dyn_relocs, RelocationPassWritesWhatSizingReserved) {
  const relocs_case &c = GetParam();
  start(source, c.kind);
  if (c.relr) link.flags |= LINK_RELR;
  ASSERT_TRUE(size());
  elf_linker_hash_table *t = elf_link_table_of(&link);
  asection *data = nullptr, *text = nullptr;
  for (asection *s = input->sections_first; s; s = s->next) {
    if (std::string(s->name) == ".data") data = s;
    if (std::string(s->name) == ".text") text = s;
  }
  ASSERT_TRUE(data && text);
  const bool pic = c.kind != LINK_OUTPUT_EXECUTABLE;
  // In position-independent output the object pointer needs its symbol
  // and the function pointer the load address, packed or as an entry; an
  // executable resolves both (an undefined object is its link's error).
  asection *rela_data = elf_section_data(data)->sreloc;
  ASSERT_TRUE(rela_data);
  const unsigned data_entries = pic ? (c.relr ? 1 : 2) : 0;
  EXPECT_EQ(rela_data->size, data_entries * 24u);
  EXPECT_EQ(t->srelgot->size, (pic && !c.relr ? 2u : 1u) * 24);
  EXPECT_EQ(table()->relr.count, c.relr ? 2u : 0u);
  EXPECT_EQ(t->srelplt->size, 24u);

  place(0x10000);
  ASSERT_TRUE(relocate()) << (messages.empty() ? "" : messages[0]);
  const elf_backend_data *bed = get_elf_backend_data(output);
  for (const char *name : {"ext_data", "ext_fn"}) {
    Elf_Internal_Sym sym{};
    ASSERT_TRUE(bed->finish_dynamic_symbol(output, &link, find(name), &sym)) << name;
  }
  const uint64_t local_fn = address(text);
  const int64_t ext_data = find("ext_data")->dynamic_index;

  const auto r = relas(rela_data);
  ASSERT_EQ(r.size(), data_entries);
  EXPECT_EQ(rela_data->reloc_count, r.size());
  if (pic) {
    EXPECT_EQ(r.back().r_offset, address(data) + 8);
    EXPECT_EQ(r.back().r_info, (uint64_t(ext_data) << 32) | ABS64);
  }
  if (r.size() == 2) {
    EXPECT_EQ(r[0].r_offset, address(data));
    EXPECT_EQ(r[0].r_info, RELATIVE);
    EXPECT_EQ(uint64_t(r[0].r_addend), local_fn);
  }
  // The function pointer's value is in place whatever the loader does.
  EXPECT_EQ(read64(contents[".data"], 0), local_fn);

  const auto g = relas(t->srelgot);
  EXPECT_EQ(t->srelgot->reloc_count, g.size());
  const uint64_t ext_word = address(t->sgot) + (uint64_t(find("ext_data")->got.offset) & ~1ull);
  const auto glob = std::find_if(g.begin(), g.end(),
                                 [](const Elf_Internal_Rela &e) { return type_of(e) == GLOB_DAT; });
  ASSERT_NE(glob, g.end());
  EXPECT_EQ(glob->r_offset, ext_word);
  EXPECT_EQ(glob->r_info >> 32, uint64_t(ext_data));
  const auto rel = std::find_if(g.begin(), g.end(),
                                [](const Elf_Internal_Rela &e) { return type_of(e) == RELATIVE; });
  EXPECT_EQ(rel != g.end(), pic && !c.relr);
  if (rel != g.end()) EXPECT_EQ(uint64_t(rel->r_addend), local_fn);

  // ADRP+LDR of _start (at .text + 4) reach ext_data's GOT word; the call
  // goes to its PLT entry.
  const std::vector<qel_byte> &code = contents[".text"];
  const uint32_t adrp = read32(code, 4), ldr = read32(code, 8);
  const int64_t hi = int64_t(((adrp >> 29) & 3) | ((adrp >> 5) & 0x7ffff) << 2) << 43 >> 43;
  const uint64_t place = address(text) + 4;
  EXPECT_EQ((place & ~0xfffull) + uint64_t(hi << 12) + (((ldr >> 10) & 0xfff) << 3), ext_word);
  const uint32_t bl = read32(code, 20);
  const int64_t off = int64_t(uint64_t(bl & 0x3ffffff) << 38) >> 36;
  EXPECT_EQ(address(text) + 20 + uint64_t(off),
            address(t->splt) + uint64_t(find("ext_fn")->plt.offset));
}

INSTANTIATE_TEST_SUITE_P(outputs, dyn_relocs,
                         testing::Values(relocs_case{"shared", LINK_OUTPUT_SHARED, false},
                                         relocs_case{"pie", LINK_OUTPUT_PIE, false},
                                         relocs_case{"pie_relr", LINK_OUTPUT_PIE, true},
                                         relocs_case{"shared_relr", LINK_OUTPUT_SHARED, true},
                                         relocs_case{"executable", LINK_OUTPUT_EXECUTABLE,
                                                     false}),
                         [](const testing::TestParamInfo<relocs_case> &i) {
                           return std::string(i.param.what);
                         });

// An initial-exec access from a PIE to a variable a shared object
// defines: the GOT word stands for the symbol (its section has no output),
// and its TPREL relocation names it.
TEST_F(dyn_link, InitialExecOfASharedObjectsVariable) {
  start("  .text\n  .globl _start\n_start:\n"
        "  adrp x0, :gottprel:ext_tls\n"
        "  ldr x0, [x0, :gottprel_lo12:ext_tls]\n"
        "  ret\n",
        LINK_OUTPUT_PIE);
  qel *library = qel_open_write(dir.file("lib.so").c_str(), "elf64-littleaarch64");
  ASSERT_TRUE(library && qel_start_format(library, FORMAT_OBJECT));
  asection *tbss = qel_new_section_with_flags(library, ".tbss", SECTION_ALLOCATED | SECTION_TLS);
  elf_link_hash_entry *h = find("ext_tls");
  ASSERT_TRUE(tbss && h);
  h->root.kind = LINK_HASH_DEFINED;
  h->root.u.def.section = tbss;
  h->root.u.def.value = 0;
  h->set_type(STT_TLS);
  h->flags |= ELF_LINK_DEF_IN_SHARED;
  ASSERT_TRUE(qel_elf_enter_dynamic_symbol(&link, h));
  ASSERT_TRUE(size());
  elf_linker_hash_table *t = elf_link_table_of(&link);
  EXPECT_EQ(t->srelgot->size, 24u);
  place(0x10000);
  EXPECT_TRUE(relocate()) << (messages.empty() ? "" : messages[0]);
  const auto g = relas(t->srelgot);
  ASSERT_EQ(g.size(), 1u);
  EXPECT_EQ(g[0].r_info, (uint64_t(h->dynamic_index) << 32) | 1030);  // TLS_TPREL64
  EXPECT_EQ(g[0].r_offset, address(t->sgot) + (uint64_t(h->got.offset) & ~1ull));
  qel_close_without_writing(library);
}

// Absolute relocations position-independent code cannot carry: the scan
// refuses them with one message naming the symbol.
TEST_F(dyn_link, ScanRefusesAbsoluteCodeInPositionIndependentOutput) {
  struct row {
    const char *what, *source;
    qel_link_output_kind kind;
    const char *message;  // nullptr: accepted
  };
  const row rows[] = {
      {"ABS32 of a local", "  .data\nhere:\n  .word here\n", LINK_OUTPUT_SHARED,
       "relocation R_AARCH64_ABS32 against `a local symbol' can not be used when making a "
       "shared object"},
      {"ABS32 of an undefined global", "  .data\n  .word elsewhere\n", LINK_OUTPUT_SHARED,
       nullptr},
      {"ABS16 of a defined global", "  .data\n  .globl g\ng:\n  .hword g\n",
       LINK_OUTPUT_PIE, "relocation R_AARCH64_ABS16 against `g' can not be used"},
      {"MOVW_UABS_G3", "  .text\n  movz x0, #:abs_g3:elsewhere\n", LINK_OUTPUT_SHARED,
       "; recompile with -fPIC"},
      {"ABS32 of a local in an executable", "  .data\nhere:\n  .word here\n",
       LINK_OUTPUT_EXECUTABLE, nullptr},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.what);
    TearDown();
    link = qel_link_info{};
    output = input = nullptr;
    start(r.source, r.kind);
    static std::string report;
    report.clear();
    qel_report_handler previous = qel_set_report_handler([](const char *format, va_list args) {
      char text[512];
      vsnprintf(text, sizeof text, format, args);
      report += text;
    });
    const bool ok = input->target->check_link_relocs(input, &link);
    qel_set_report_handler(previous);
    EXPECT_EQ(ok, r.message == nullptr) << report;
    if (r.message) EXPECT_NE(report.find(r.message), std::string::npos) << report;
  }
}

// A link without dynamic sections keeps indirect functions in .iplt: a
// global one (called, stored in data, loaded from the GOT) and a local one
// (called) get an entry each, without a header, a .igot.plt slot and an
// IRELATIVE relocation in .rela.iplt naming the resolver; every reference
// reaches the entry, never the resolver itself.
TEST_F(dyn_link, StaticIndirectFunctionsGoThroughIplt) {
  start("  .text\n"
        "  .type resolver, %function\n"
        "resolver:\n  ret\n"
        "  .type local_resolver, %function\n"
        "local_resolver:\n  ret\n"
        "  .globl pick\n  .type pick, %gnu_indirect_function\n  .set pick, resolver\n"
        "  .type lpick, %gnu_indirect_function\n  .set lpick, local_resolver\n"
        "  .globl _start\n  .type _start, %function\n"
        "_start:\n  bl pick\n  bl lpick\n"
        "  adrp x0, :got:pick\n  ldr x0, [x0, :got_lo12:pick]\n  ret\n"
        "  .data\n  .p2align 3\nptr:\n  .xword pick\n",
        LINK_OUTPUT_EXECUTABLE, 0, "elf64-littleaarch64", false);
  ASSERT_TRUE(input->target->check_link_relocs(input, &link));
  const elf_backend_data *bed = get_elf_backend_data(output);
  ASSERT_TRUE(bed->late_size_sections(output, &link));
  elf_linker_hash_table *t = elf_link_table_of(&link);
  ASSERT_TRUE(t->iplt && t->igotplt && t->irelplt);
  EXPECT_EQ(t->iplt->size, 32u);
  EXPECT_EQ(t->igotplt->size, 16u);
  EXPECT_EQ(t->irelplt->size, 48u);
  elf_link_hash_entry *h = find("pick");
  ASSERT_TRUE(h && h->type() == STT_GNU_IFUNC);
  EXPECT_EQ(h->plt.offset, 0);
  ASSERT_NE(h->got.offset, -1);  // the data pointer and the GOT load compare equal
  place(0x400000);
  ASSERT_TRUE(relocate()) << (messages.empty() ? "" : messages[0]);
  Elf_Internal_Sym sym{};
  ASSERT_TRUE(bed->finish_dynamic_symbol(output, &link, h, &sym));

  const qel_vma iplt = address(t->iplt), igot = address(t->igotplt);
  const qel_vma text = address(qel_section_named(input, ".text"));
  const auto r = relas(t->irelplt);
  ASSERT_EQ(r.size(), 2u);
  for (const Elf_Internal_Rela &e : r) {
    EXPECT_EQ(e.r_info, 1032u);  // IRELATIVE, no symbol
    EXPECT_TRUE(e.r_offset == igot || e.r_offset == igot + 8);
  }
  const qel_vma resolvers[] = {text, text + 4};
  EXPECT_TRUE(std::is_permutation(resolvers, resolvers + 2,
                                  std::vector<qel_vma>{qel_vma(r[0].r_addend),
                                                       qel_vma(r[1].r_addend)}
                                      .begin()));
  // The calls land on the two entries; each entry loads its own slot.
  auto bl_target = [&](uint64_t at) {
    const uint32_t w = read32(contents[".text"], at);
    return text + at + (int64_t(int32_t(w << 6)) >> 4);
  };
  const qel_vma pick_entry = iplt + uint64_t(h->plt.offset);
  EXPECT_EQ(bl_target(8), pick_entry);
  EXPECT_EQ(bl_target(12), iplt + 16 - uint64_t(h->plt.offset));
  EXPECT_EQ(read64(contents[".data"], 0), pick_entry);
  EXPECT_EQ(read64(std::vector<qel_byte>(t->sgot->contents, t->sgot->contents + t->sgot->size),
                   uint64_t(h->got.offset) & ~1ull),
            pick_entry);
  EXPECT_EQ(word(t->iplt, 0), 0x90000010u);  // ADRP x16 of a plain entry
}

// A PIE's pointer in data to its own indirect function gets IRELATIVE
// naming the resolver in .rela.ifunc (the loader stores what the resolver
// picks); its call goes through a .plt entry whose slot has IRELATIVE too.
// Once the code also takes the address PC-relatively, the pointer is the
// PLT entry (RELATIVE) so that both compare equal.
TEST_F(dyn_link, PieIndirectFunctionPointers) {
  for (const bool address_in_code : {false, true}) {
    SCOPED_TRACE(address_in_code ? "address taken in code" : "called only");
    TearDown();
    link = qel_link_info{};
    output = input = nullptr;
    start(std::string("  .text\n"
                      "  .type resolver, %function\n"
                      "resolver:\n  ret\n"
                      "  .globl pick\n  .type pick, %gnu_indirect_function\n"
                      "  .set pick, resolver\n"
                      "  .globl _start\n  .type _start, %function\n"
                      "_start:\n  bl pick\n") +
              (address_in_code ? "  adrp x0, pick\n  add x0, x0, :lo12:pick\n" : "") +
              "  ret\n  .data\n  .p2align 3\nptr:\n  .xword pick\n",
          LINK_OUTPUT_PIE);
    ASSERT_TRUE(size());
    elf_linker_hash_table *t = elf_link_table_of(&link);
    ASSERT_TRUE(t->irelifunc);
    EXPECT_EQ(t->irelifunc->size, 24u);
    place(0x10000);
    ASSERT_TRUE(relocate()) << (messages.empty() ? "" : messages[0]);
    elf_link_hash_entry *h = find("pick");
    ASSERT_TRUE(h && h->plt.offset != -1);
    Elf_Internal_Sym sym{};
    ASSERT_TRUE(get_elf_backend_data(output)->finish_dynamic_symbol(output, &link, h, &sym));
    const qel_vma resolver = address(qel_section_named(input, ".text"));
    const qel_vma entry = address(t->splt) + uint64_t(h->plt.offset);
    const auto data = relas(t->irelifunc);
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data[0].r_offset, address(qel_section_named(input, ".data")));
    if (address_in_code) {
      EXPECT_EQ(data[0].r_info, RELATIVE);
      EXPECT_EQ(qel_vma(data[0].r_addend), entry);
    } else {
      EXPECT_EQ(data[0].r_info, 1032u);  // IRELATIVE
      EXPECT_EQ(qel_vma(data[0].r_addend), resolver);
    }
    const auto plt = relas(t->srelplt);
    ASSERT_EQ(plt.size(), 1u);
    EXPECT_EQ(plt[0].r_info, 1032u);
    EXPECT_EQ(qel_vma(plt[0].r_addend), resolver);
  }
}

}  // namespace
