// The words the finishing hooks write: PLT entries in each form (ARM,
// long, Thumb-only, FDPIC with and without lazy words) with their GOT-PLT
// slots and relocations, PLT0, BE8 code and data byte orders, the GOT
// header, the TLS trampolines and the .dynamic values the back end owns.
#include <algorithm>

#include "objfile/elf/elf-class.h"
#include "objfile/qel-section.h"
#include "tests/arm-dyn-size/arm-dyn-fixture.h"

namespace armdyn {
namespace {

const std::string one_call = function_calling({"f"}, false);

const std::string one_thumb_call = function_calling({"f"}, true);

using writing = arm_dyn_link;

constexpr qel_vma PLT = 0x1000;

// Places .got.plt so that the first entry's slot lies `distance` past the
// place its PLT code reads the PC at (`pc_ahead` bytes after the entry).
std::vector<std::pair<std::string, qel_vma>> slot_at(uint64_t header, uint64_t pc_ahead,
                                                     qel_vma distance) {
  return {{".plt", PLT}, {".got.plt", PLT + header + pc_ahead + distance - 12}};
}

TEST_F(writing, ArmEntryAddsTheDistanceInThreeSteps) {
  start(one_call);
  ASSERT_TRUE(size());
  place(0x8000, slot_at(20, 8, 0x1234));
  ASSERT_TRUE(finish()) << testing::PrintToString(messages);
  elf_linker_hash_table *t = htab();
  EXPECT_EQ(word(t->splt, 20), 0xe28fc600u);  // add ip, pc, #0, 12
  EXPECT_EQ(word(t->splt, 24), 0xe28cca01u);  // add ip, ip, #4096
  EXPECT_EQ(word(t->splt, 28), 0xe5bcf234u);  // ldr pc, [ip, #0x234]!
  // PLT0 reaches the GOT-PLT's third word through its literal.
  const uint32_t plt0[] = {0xe52de004, 0xe59fe004, 0xe08fe00e, 0xe5bef008};
  for (unsigned i = 0; i < 4; i++) {
    EXPECT_EQ(word(t->splt, 4 * i), plt0[i]);
  }
  EXPECT_EQ(word(t->splt, 16), uint32_t(address(t->sgotplt) - PLT - 16));
  // The slot starts at PLT0; its relocation names f.
  EXPECT_EQ(word(t->sgotplt, 12), PLT);
  const auto r = rels(t->srelplt);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].r_offset, address(t->sgotplt) + 12);
  EXPECT_EQ(r[0].r_info, uint64_t(find("f")->dynamic_index) << 8 | R_ARM_JUMP_SLOT);
  // The GOT header: .dynamic's address, then two words for the loader.
  EXPECT_EQ(word(t->sgotplt, 0), address(t->dynamic));
  EXPECT_EQ(word(t->sgotplt, 4), 0u);
  EXPECT_EQ(word(t->sgotplt, 8), 0u);
  EXPECT_EQ(elf_section_data(t->sgotplt->output_section)->this_hdr.sh_entsize, 4u);
}

TEST_F(writing, LongEntryReachesAnyDistance) {
  elf32_arm_long_plt = true;
  start(one_call);
  elf32_arm_long_plt = true;
  ASSERT_TRUE(size());
  elf32_arm_long_plt = false;
  // 0x1234 and a distance past 28 bits.
  for (qel_vma distance : {qel_vma(0x1234), qel_vma(0x12345678)}) {
    SCOPED_TRACE(distance);
    place(0x8000, slot_at(20, 8, distance));
    elf32_arm_long_plt = true;
    ASSERT_TRUE(finish());
    elf32_arm_long_plt = false;
    asection *plt = htab()->splt;
    EXPECT_EQ(word(plt, 20), 0xe28fc200u | uint32_t(distance >> 28));
    EXPECT_EQ(word(plt, 24), 0xe28cc600u | uint32_t((distance >> 20) & 0xff));
    EXPECT_EQ(word(plt, 28), 0xe28cca00u | uint32_t((distance >> 12) & 0xff));
    EXPECT_EQ(word(plt, 32), 0xe5bcf000u | uint32_t(distance & 0xfff));
  }
}

TEST_F(writing, BigEndianDataWithBe8OrBe32Code) {
  // BE8 stores code little-endian, BE32 big-endian; data is big-endian in both.
  for (bool be8 : {true, false}) {
    SCOPED_TRACE(be8 ? "BE8" : "BE32");
    TearDown();
    link_setup setup;
    setup.triple = "armebv7a-linux-gnueabihf";
    setup.byteswap_code = be8;
    start(one_call, setup);
    ASSERT_TRUE(size());
    place(0x8000, slot_at(20, 8, 0x1234));
    ASSERT_TRUE(finish()) << testing::PrintToString(messages);
    elf_linker_hash_table *t = htab();
    const bool code_big = !be8;
    EXPECT_EQ(word(t->splt, 0, code_big), 0xe52de004u);
    EXPECT_EQ(word(t->splt, 20, code_big), 0xe28fc600u);
    EXPECT_EQ(word(t->splt, 28, code_big), 0xe5bcf234u);
    EXPECT_EQ(word(t->splt, 16, true), uint32_t(address(t->sgotplt) - PLT - 16));
    EXPECT_EQ(word(t->sgotplt, 12, true), PLT);
    EXPECT_EQ(word(t->sgotplt, 0, true), address(t->dynamic));
    const auto r = rels(t->srelplt);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].r_offset, address(t->sgotplt) + 12);
  }
}

TEST_F(writing, ThumbOnlyEntryLoadsTheDistanceWithMovwMovt) {
  link_setup setup;
  setup.triple = "thumbv7m-none-eabi";
  start(one_thumb_call, setup);
  ASSERT_TRUE(size());
  // The ADD reads the PC 12 bytes into the entry (4 past the ADD).
  for (qel_vma distance : {qel_vma(0x1234), qel_vma(0x12345a78)}) {
    SCOPED_TRACE(distance);
    place(0x8000, slot_at(16, 12, distance));
    ASSERT_TRUE(finish()) << testing::PrintToString(messages);
    asection *plt = htab()->splt;
    // Halfwords in order: movw ip, #lo; movt ip, #hi; add ip, pc;
    // ldr.w pc, [ip]; b .
    auto mov = [](uint32_t base, uint32_t v) {
      return base | ((v >> 12) & 0xf) | ((v >> 11) & 1) << 10 | ((v >> 8) & 7) << 28 |
             (v & 0xff) << 16;
    };
    EXPECT_EQ(word(plt, 16), mov(0x0c00f240, uint32_t(distance & 0xffff)));
    EXPECT_EQ(word(plt, 20), mov(0x0c00f2c0, uint32_t(distance >> 16)));
    EXPECT_EQ(word(plt, 24), 0xf8dc44fcu);
    EXPECT_EQ(word(plt, 28), 0xe7fcf000u);
    // PLT0 in Thumb; the slot's lazy target is Thumb code.
    EXPECT_EQ(word(plt, 0), 0xf8dfb500u);
    EXPECT_EQ(word(plt, 4), 0x44fee008u);
    EXPECT_EQ(word(plt, 8), 0xff08f85eu);
    EXPECT_EQ(word(plt, 12), uint32_t(address(htab()->sgotplt) - PLT - 12));
    EXPECT_EQ(word(htab()->sgotplt, 12), PLT + 1);
  }
}

TEST_F(writing, ThumbOneOnlyCoreGetsNoPltEntry) {
  link_setup setup;
  setup.triple = "thumbv6m-none-eabi";
  start(one_thumb_call, setup);
  ASSERT_TRUE(size());
  place(0x8000, slot_at(16, 12, 0x1234));
  EXPECT_FALSE(finish());
  bool warned = false;
  for (const std::string &m : messages)
    warned |= m.find("warning: thumb-1 mode PLT generation not currently supported") !=
              std::string::npos;
  EXPECT_TRUE(warned) << testing::PrintToString(messages);
}

TEST_F(writing, FdpicEntryHasLazyWordsOnlyWithoutImmediateBinding) {
  for (bool now : {false, true}) {
    SCOPED_TRACE(now ? "now" : "lazy");
    TearDown();
    link_setup setup;
    setup.fdpic = true;
    setup.bind_now = now;
    start(one_call, setup);
    ASSERT_TRUE(size());
    place(0x8000, {{".plt", PLT}});
    ASSERT_TRUE(finish()) << testing::PrintToString(messages);
    elf_linker_hash_table *t = htab();
    asection *plt = t->splt;
    // No PLT0: the first entry is at 0.
    EXPECT_EQ(plt->size, now ? 20u : 40u);
    const uint32_t head[] = {0xe59fc008, 0xe08cc009, 0xe59c9004, 0xe59cf000};
    for (unsigned i = 0; i < 4; i++) {
      EXPECT_EQ(word(plt, 4 * i), head[i]);
    }
    EXPECT_EQ(word(plt, 16), 12u);  // the descriptor's GOT-PLT offset
    const uint64_t dynindex = uint64_t(find("f")->dynamic_index);
    const Elf_Internal_Rela want{address(t->sgotplt) + 12, dynindex << 8 | R_ARM_FUNCDESC_VALUE,
                                 0};
    if (now) {
      // The descriptor is resolved at load time, through .rel.got.
      EXPECT_EQ(word(t->sgotplt, 12), 0u);
      const auto r = rels(t->srelgot);
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].r_offset, want.r_offset);
      EXPECT_EQ(r[0].r_info, want.r_info);
    } else {
      EXPECT_EQ(word(plt, 20), 0u);  // offset of its relocation in .rel.plt
      const uint32_t lazy[] = {0xe51fc00c, 0xe92d1000, 0xe599c004, 0xe599f000};
      for (unsigned i = 0; i < 4; i++) {
        EXPECT_EQ(word(plt, 24 + 4 * i), lazy[i]);
      }
      // Until resolved the descriptor calls the lazy words.
      EXPECT_EQ(word(t->sgotplt, 12), PLT + 24);
      EXPECT_EQ(word(t->sgotplt, 16), 0xffffffffu);
      const auto r = rels(t->srelplt);
      ASSERT_EQ(r.size(), 1u);
      EXPECT_EQ(r[0].r_offset, want.r_offset);
      EXPECT_EQ(r[0].r_info, want.r_info);
    }
  }
}

TEST_F(writing, ThumbStubPrecedesTheEntryOfAThumbBranch) {
  start(".syntax unified\n.thumb\n.text\n.globl g\n.thumb_func\ng:\n  b.w f\n");
  ASSERT_TRUE(size());
  place(0x8000, slot_at(24, 8, 0x1234));
  ASSERT_TRUE(finish());
  asection *plt = htab()->splt;
  EXPECT_EQ(word(plt, 20), 0xe7fd4778u);  // bx pc; b .-2
  EXPECT_EQ(word(plt, 24), 0xe28fc600u);
  EXPECT_EQ(word(plt, 32), 0xe5bcf234u);
}

TEST_F(writing, IpltEntryOfAStaticLinkGetsAnIrelativeRelocation) {
  link_setup setup;
  setup.kind = LINK_OUTPUT_EXECUTABLE;
  setup.dynamic = false;
  start(ifunc_called_by_bl,
        setup);
  ASSERT_TRUE(size());
  place(0x8000);
  elf_linker_hash_table *t = htab();
  elf32_arm_linker_entry *f = entry("f");
  const qel_vma resolver = address(find("f")->root.u.def.section) + find("f")->root.u.def.value;
  ASSERT_TRUE(elf32_arm_fill_plt_entry(output, &link, qel_vma(f->root.plt.offset), &f->plt_info,
                                       -1, resolver));
  EXPECT_EQ(word(t->igotplt, 0), uint32_t(resolver));
  const auto r = rels(t->irelplt);
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].r_offset, address(t->igotplt));
  EXPECT_EQ(r[0].r_info, uint64_t(R_ARM_IRELATIVE));
  // The entry reaches its .igot.plt slot.
  const uint32_t d = uint32_t(address(t->igotplt) - address(t->iplt) - 8);
  EXPECT_EQ(word(t->iplt, 0), 0xe28fc600u | ((d >> 20) & 0xff));
  EXPECT_EQ(word(t->iplt, 8), 0xe5bcf000u | (d & 0xfff));
}

TEST_F(writing, DynamicTagsGetFinalAddressesAndThumbInitTheThumbBit) {
  for (bool thumb : {false, true}) {
    SCOPED_TRACE(thumb ? "Thumb _init" : "ARM _init");
    TearDown();
    start(std::string(".syntax unified\n.text\n") +
          (thumb ? ".thumb\n.thumb_func\n" : "") +
          ".globl _init\n.type _init, %function\n_init:\n  bx lr\n"
          ".arm\n.globl g\ng:\n  bl f\n  bx lr\n");
    ASSERT_TRUE(size());
    place(0x8000, {{".plt", PLT}});
    elf_linker_hash_table *t = htab();
    const elf_class_info *c = elf_class_of(output);
    // The generic pass has put the addresses in; a value of 0 stays 0.
    ASSERT_TRUE(t->dynamic->contents);
    const qel_vma init = address(find("_init")->root.u.def.section) +
                         find("_init")->root.u.def.value;
    int64_t fini_at = -1, init_at = -1;
    for (uint64_t at = 0; at + c->dyn_bytes <= t->dynamic->size; at += c->dyn_bytes) {
      Elf_Internal_DynEntry e{};
      c->decode_dyn(output, t->dynamic->contents + at, &e);
      if (e.d_tag == 12) {
        init_at = int64_t(at);
        e.d_val = init;
        c->encode_dyn(output, &e, t->dynamic->contents + at);
      } else if (e.d_tag == 0 && fini_at < 0) {
        fini_at = int64_t(at);  // a spare entry stands for DT_FINI with value 0
        e.d_tag = 13;
        c->encode_dyn(output, &e, t->dynamic->contents + at);
      }
    }
    ASSERT_GE(init_at, 0);
    ASSERT_TRUE(finish());
    auto value = [&](uint64_t at) {
      Elf_Internal_DynEntry e{};
      c->decode_dyn(output, t->dynamic->contents + at, &e);
      return e.d_val;
    };
    EXPECT_EQ(value(uint64_t(init_at)), thumb ? (init | 1) : init);
    if (fini_at >= 0) {
      EXPECT_EQ(value(uint64_t(fini_at)), 0u);
    }
    for (uint64_t at = 0; at + c->dyn_bytes <= t->dynamic->size; at += c->dyn_bytes) {
      Elf_Internal_DynEntry e{};
      c->decode_dyn(output, t->dynamic->contents + at, &e);
      if (e.d_tag == 3) {
        EXPECT_EQ(e.d_val, address(t->sgotplt));
      }
      if (e.d_tag == 23) {
        EXPECT_EQ(e.d_val, address(t->srelplt));
      }
      if (e.d_tag == 2) {
        EXPECT_EQ(e.d_val, t->srelplt->size);
      }
    }
  }
}

TEST_F(writing, TlsTrampolinesReachTheirGotWords) {
  start(R"(
  .syntax unified
  .text
  .word x(tlsdesc)
)");
  ASSERT_TRUE(size());
  place(0x8000, {{".plt", PLT}});
  ASSERT_TRUE(finish());
  elf32_arm_linker_table *a = table();
  elf_linker_hash_table *t = htab();
  const qel_vma plt = address(t->splt);
  // The call trampoline: add r0, lr, r0; ldr r1, [r0, #4]; bx r1.
  EXPECT_EQ(word(t->splt, a->tls_trampoline_offset), 0xe08e0000u);
  EXPECT_EQ(word(t->splt, a->tls_trampoline_offset + 4), 0xe5901004u);
  EXPECT_EQ(word(t->splt, a->tls_trampoline_offset + 8), 0xe12fff11u);
  // The lazy resolver trampoline's two literals.
  const qel_vma at = a->tlsdesc_plt_offset;
  EXPECT_EQ(word(t->splt, at), 0xe52d2004u);
  EXPECT_EQ(word(t->splt, at + 20), 0xe12fff12u);
  EXPECT_EQ(word(t->splt, at + 24),
            uint32_t(address(t->sgot) + a->tlsdesc_got_slot - (plt + at) - 20));
  EXPECT_EQ(word(t->splt, at + 28), uint32_t(address(t->sgotplt) - (plt + at) - 24));
  const elf_class_info *c = elf_class_of(output);
  bool plt_tag = false, got_tag = false;
  for (uint64_t o = 0; o + c->dyn_bytes <= t->dynamic->size; o += c->dyn_bytes) {
    Elf_Internal_DynEntry e{};
    c->decode_dyn(output, t->dynamic->contents + o, &e);
    if (e.d_tag == DT_ARM_TLSDESC_PLT) plt_tag = e.d_val == plt + at;
    if (e.d_tag == DT_ARM_TLSDESC_GOT) got_tag = e.d_val == address(t->sgot) + a->tlsdesc_got_slot;
  }
  EXPECT_TRUE(plt_tag);
  EXPECT_TRUE(got_tag);
}

}  // namespace
}  // namespace armdyn

namespace armdyn {
namespace {

struct plt_map_sink {
  asection *plt;
  std::vector<std::string> out;  // "<letter>@<offset in .plt>"
};

int collect_plt_mapping(void *cookie, const char *name, Elf_Internal_Sym *sym, asection *section,
                        elf_link_hash_entry *) {
  auto *s = static_cast<plt_map_sink *>(cookie);
  if (section == s->plt) {
    const qel_vma base = section->output_section->vma + section->output_offset;
    s->out.push_back(std::string(1, name[1]) + "@" + std::to_string(sym->st_value - base));
  }
  return 1;
}

TEST_F(writing, PltMappingSymbolsMarkCodeStubsAndData) {
  const std::string thumb_tail_call =
      ".syntax unified\n.thumb\n.text\n.globl g\n.thumb_func\ng:\n  b.w f\n";
  const std::string descriptor = ".syntax unified\n.text\n.word x(tlsdesc)\n";
  link_setup fdpic;
  fdpic.fdpic = true;
  link_setup thumb_only;
  thumb_only.triple = "thumbv7m-none-eabi";
  const struct {
    const char *name;
    const std::string &source;
    link_setup setup;
    std::vector<std::string> symbols;  // sorted
  } cases[] = {
      // PLT0's code and literal; ARM entries continue the first one's $a.
      {"arm", function_calling({"f", "h"}, false), {}, {"a@0", "a@20", "d@16"}},
      {"thumb stub", thumb_tail_call, {}, {"a@0", "a@24", "d@16", "t@20"}},
      {"thumb-only", one_thumb_call, thumb_only, {"d@12", "t@0", "t@16", "t@16"}},
      {"fdpic lazy", one_call, fdpic, {"a@0", "a@24", "d@16"}},
      // The TLS call trampoline, then the lazy descriptor resolver.
      {"tls descriptor", descriptor, {}, {"a@0", "a@20", "a@32", "d@16", "d@56"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    start(c.source, c.setup);
    ASSERT_TRUE(size());
    place(0x8000, {{".plt", PLT}});
    plt_map_sink sink{htab()->splt, {}};
    ASSERT_TRUE(elf32_arm_emit_mapping_symbols(output, &link, &sink, collect_plt_mapping));
    std::sort(sink.out.begin(), sink.out.end());
    EXPECT_EQ(sink.out, c.symbols);
  }
}

}  // namespace
}  // namespace armdyn
