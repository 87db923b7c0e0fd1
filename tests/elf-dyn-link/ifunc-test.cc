// Indirect-function sections and the reservation of one indirect
// function's PLT entry, GOT slot and relocations: a static executable's
// .iplt/.igot.plt/.rela.iplt, a position-independent output's
// .rela.ifunc, counts that garbage collection dropped, the pointer-
// equality error of an executable, and counts no object accounts for,
// which fail the link with a message instead of ending the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objfile/elf-link/elf-ifunc.h"
#include "objfile/qel-section.h"
#include "tests/elf-dyn-link/link-table-fixture.h"

namespace {

std::vector<std::string> messages;

void collect(qel_link_info *, const char *format, ...) { messages.push_back(format); }

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.fatal_message = collect;
  t.error_message = collect;
  return t;
}();

struct ifunc : dyntest::table_fixture {
  elf_dyn_relocs node{};
  elf_link_hash_entry *resolver = nullptr;
  void SetUp() override {
    dyntest::table_fixture::SetUp();
    messages.clear();
    link.callbacks = &callbacks;
    table->no_got_offset = table->no_plt_offset = -7;
    resolver = entry("pick", LINK_HASH_DEFINED);
    resolver->set_type(STT_GNU_IFUNC);
  }
  // An output of `kind` with the indirect-function sections, and the
  // symbol's counts; `object_flags` are the symbol's reference flags.
  void prepare(uint64_t kind, int64_t plt, int64_t got, uint64_t object_flags) {
    link.flags = kind;
    ASSERT_TRUE(_qel_elf_make_ifunc_sections(output, &link));
    resolver->flags |= object_flags;
    resolver->plt.refcount = plt;
    resolver->got.refcount = got;
  }
  bool allocate(bool avoid_plt) {
    elf_dyn_relocs *head = node.count ? &node : nullptr;
    bool ok = _qel_elf_allocate_ifunc_dyn_relocs(&link, resolver, &head, 16, 32, 8, avoid_plt);
    resolver->dyn_relocs = head;
    return ok;
  }
};

TEST_F(ifunc, StaticSectionsAndPositionIndependentSection) {
  link.flags = LINK_OUTPUT_EXECUTABLE;
  ASSERT_TRUE(_qel_elf_make_ifunc_sections(output, &link));
  ASSERT_TRUE(table->iplt && table->irelplt && table->igotplt);
  EXPECT_STREQ(table->iplt->name, ".iplt");
  EXPECT_TRUE(table->iplt->flags & SECTION_CODE);
  EXPECT_STREQ(table->irelplt->name, ".rela.iplt");
  EXPECT_STREQ(table->igotplt->name, ".igot.plt");
  EXPECT_EQ(table->irelifunc, nullptr);
  asection *iplt = table->iplt;
  ASSERT_TRUE(_qel_elf_make_ifunc_sections(output, &link));  // made once
  EXPECT_EQ(table->iplt, iplt);

  table->iplt = table->irelplt = table->igotplt = nullptr;
  link.flags = LINK_OUTPUT_SHARED;
  ASSERT_TRUE(_qel_elf_make_ifunc_sections(output, &link));
  ASSERT_TRUE(table->irelifunc);
  EXPECT_STREQ(table->irelifunc->name, ".rela.ifunc");
  EXPECT_TRUE(table->irelifunc->flags & SECTION_READ_ONLY);
  EXPECT_EQ(table->iplt, nullptr);
}

// A call in a static executable: one .iplt entry without a header, one
// .igot.plt slot, one .rela.iplt relocation; a second symbol follows it.
TEST_F(ifunc, StaticCallGetsIpltEntry) {
  prepare(LINK_OUTPUT_EXECUTABLE, 1, 0, ELF_LINK_REF_FROM_OBJECT | ELF_LINK_DEF_IN_OBJECT);
  ASSERT_TRUE(allocate(false));
  EXPECT_EQ(resolver->plt.offset, 0);
  EXPECT_EQ(resolver->got.offset, -1);
  EXPECT_EQ(table->iplt->size, 16u);
  EXPECT_EQ(table->igotplt->size, 8u);
  EXPECT_EQ(table->irelplt->size, 24u);
  EXPECT_EQ(table->irelplt->reloc_count, 1u);
  EXPECT_FALSE(table->has_ifunc_resolvers);

  elf_link_hash_entry *second = entry("pick2", LINK_HASH_DEFINED);
  second->flags |= ELF_LINK_REF_FROM_OBJECT | ELF_LINK_DEF_IN_OBJECT;
  second->plt.refcount = 2;
  resolver = second;
  ASSERT_TRUE(allocate(false));
  EXPECT_EQ(second->plt.offset, 16);
  EXPECT_EQ(table->irelplt->reloc_count, 2u);
}

// Data references only, in a position-independent output: no PLT entry,
// the relocations go to .rela.ifunc and mark the link.
TEST_F(ifunc, DataReferencesInSharedOutputUseRelaIfunc) {
  prepare(LINK_OUTPUT_SHARED, 0, 0, ELF_LINK_REF_FROM_OBJECT | ELF_LINK_DEF_IN_OBJECT);
  node = {nullptr, text, 2, 0};
  ASSERT_TRUE(allocate(true));
  EXPECT_EQ(resolver->plt.offset, -1);
  EXPECT_EQ(resolver->got.offset, -1);
  EXPECT_EQ(table->irelifunc->size, 48u);
  EXPECT_EQ(table->irelifunc->reloc_count, 2u);
  EXPECT_TRUE(table->has_ifunc_resolvers);
  EXPECT_TRUE(resolver->has(ELF_LINK_REF_OUTSIDE_GOT));
  EXPECT_EQ(resolver->dyn_relocs, &node);
}

// Counts that garbage collection took to zero leave the table's "none"
// offsets and no relocations, whether an object refers to it or not.
TEST_F(ifunc, DroppedCountsGetNoneOffsets) {
  link.flags = LINK_OUTPUT_EXECUTABLE;
  ASSERT_TRUE(_qel_elf_make_ifunc_sections(output, &link));
  for (bool referenced : {true, false}) {
    resolver->flags &= ~ELF_LINK_REF_FROM_OBJECT;
    if (referenced) resolver->flags |= ELF_LINK_REF_FROM_OBJECT;
    resolver->plt.refcount = 0;
    resolver->got.refcount = 0;
    ASSERT_TRUE(allocate(true));
    EXPECT_EQ(resolver->plt.offset, -7);
    EXPECT_EQ(resolver->got.offset, -7);
    EXPECT_EQ(resolver->dyn_relocs, nullptr);
  }
  EXPECT_EQ(table->iplt->size, 0u);
}

// Counts that no reference from an object explains fail the link with
// one message; the program goes on.
TEST_F(ifunc, CountsWithoutObjectReferenceFailTheLink) {
  prepare(LINK_OUTPUT_EXECUTABLE, 1, 0, 0);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(allocate(true));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("GOT or PLT references to indirect function `pick'"), std::string::npos)
      << err;
  EXPECT_EQ(table->iplt->size, 0u);
}

// An executable that takes the address of a dynamic indirect function
// defined elsewhere cannot give it one address.
TEST_F(ifunc, PointerEqualityInExecutableIsFatal) {
  prepare(LINK_OUTPUT_EXECUTABLE, 1, 0,
          ELF_LINK_REF_FROM_OBJECT | ELF_LINK_ADDRESS_EQUALITY_NEEDED);
  resolver->dynamic_index = 3;
  EXPECT_FALSE(allocate(false));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("with pointer equality"), std::string::npos);

  // Defined in an object of the executable itself: allowed.
  messages.clear();
  resolver->flags |= ELF_LINK_DEF_IN_OBJECT;
  EXPECT_TRUE(allocate(false));
  EXPECT_TRUE(messages.empty());
}

}  // namespace
