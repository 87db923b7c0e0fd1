// Archive searching called directly over archives that llvm-ar-19 made
// of clang-19 objects (so with llvm-ar's symbol map): members are loaded
// only for symbols the link still lacks, passes repeat while a loaded
// member adds undefined symbols, commons and weak references load
// nothing, and a damaged map fails the search with the archive error.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"
#include "tests/link/link-fixture.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

std::vector<std::string> loaded;

bool on_archive_member(qel_link_info *, qel *member, const char *name, qel **) {
  loaded.push_back(std::string(member->filename) + ":" + name);
  return true;
}
void on_multiple_common(qel_link_info *, qel_link_hash_entry *, qel *, unsigned,
                        qel_vma) {}

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_archive_member = on_archive_member;
  t.on_multiple_common = on_multiple_common;
  return t;
}();

struct search_fixture : generic_link_fixture {
  // The AArch64 ELF vector, adding members' symbols through the generic
  // adder (the ELF linker's own adder is not part of the library).
  qel_target_vector members_target{};
  std::vector<qel *> opened;

  search_fixture() : generic_link_fixture("link-archive-") {}
  void SetUp() override {
    open_output(&callbacks);
    loaded.clear();
  }
  void TearDown() override {
    close_output();
    for (qel *f : opened) qel_close_file(f);
    opened.clear();
  }

  // Objects compiled from C sources, archived in the given order.
  std::string archive(const std::string &name,
                      const std::vector<std::pair<std::string, std::string>> &members,
                      const char *ar_flags = "rcs") {
    std::string cmd = "cd '" + dir.path() + "'";
    std::string list;
    for (const auto &[object, source] : members) {
      std::ofstream(dir.file(object + ".c")) << source;
      cmd += " && clang-19 --target=aarch64-none-elf -fcommon -O1 -c " + object +
             ".c -o " + object;
      list += " " + object;
    }
    cmd += std::string(" && llvm-ar-19 ") + ar_flags + " " + name + list + " 2>&1";
    std::string out;
    int status = 0;
    testlib::shell_capture(cmd, out, status);
    EXPECT_EQ(status, 0) << out;
    return dir.file(name);
  }

  qel *open_archive(const std::string &path) {
    qel *a = qel_open_read(path.c_str(), "elf64-littleaarch64");
    if (!a) return nullptr;
    opened.push_back(a);
    members_target = *a->target;
    members_target.add_link_symbols = _qel_generic_add_link_symbols;
    a->target = &members_target;
    a->state.linker_input = 1;
    return qel_identify_format(a, FORMAT_ARCHIVE) ? a : nullptr;
  }

  bool refer(const char *name, bool weak = false) {
    qel_link_hash_entry *h = nullptr;
    return _qel_generic_link_add_one_symbol(&link, nullptr, name,
                                            weak ? SYMBOL_WEAK : SYMBOL_GLOBAL,
                                            QEL_UND_SECTION, 0, name, true, false, &h);
  }
  unsigned kind(const char *name) {
    qel_link_hash_entry *h = qel_link_symbol_lookup(link.hash, name, false, false, true);
    return h ? h->kind : 99u;
  }
};

TEST_F(search_fixture, PassesRepeatWhileLoadedMembersAddUndefinedSymbols) {
  // b.o comes first in the map: y is not wanted until a.o is loaded for x,
  // so a.o loads in the first pass, b.o in the second; c.o is never wanted.
  // The same over the GNU and the BSD map.
  const char *const forms[] = {"rcs", "rcs --format=bsd"};
  for (size_t form = 0; form < std::size(forms); form++) {
    const char *flags = forms[form];
    SCOPED_TRACE(flags);
    std::string path = archive("lib" + std::to_string(form) + ".a",
                               {{"b.o", "int y = 2;\n"},
                                {"a.o", "extern int y; int x(void) { return y; }\n"},
                                {"c.o", "int z = 3;\n"}},
                               flags);
    qel *a = open_archive(path);
    ASSERT_TRUE(a) << qel_error_text(qel_last_error());
    ASSERT_TRUE(refer("x"));
    ASSERT_TRUE(_qel_generic_add_link_symbols(a, &link)) << qel_error_text(qel_last_error());
    EXPECT_EQ(loaded, (std::vector<std::string>{"a.o:x", "b.o:y"}));
    EXPECT_EQ(kind("x"), unsigned(LINK_HASH_DEFINED));
    EXPECT_EQ(kind("y"), unsigned(LINK_HASH_DEFINED));
    EXPECT_EQ(kind("z"), 99u);
    TearDown();
    SetUp();
  }
}

TEST_F(search_fixture, WhatLoadsNothing) {
  std::string path = archive("lib.a", {{"def.o", "int d = 1;\n"},
                                       {"com.o", "int shared;\n"},
                                       {"weak.o", "int w = 5;\n"}});
  qel *a = open_archive(path);
  ASSERT_TRUE(a);
  // Already defined, a weak reference, a common against a reference:
  // nothing is loaded.
  qel_link_hash_entry *h = nullptr;
  asection *abs = QEL_ABS_SECTION;
  ASSERT_TRUE(_qel_generic_link_add_one_symbol(&link, output, "d", SYMBOL_GLOBAL, abs, 4,
                                               "d", true, false, &h));
  ASSERT_TRUE(refer("w", true));
  h = nullptr;
  ASSERT_TRUE(_qel_generic_link_add_one_symbol(&link, output, "shared", SYMBOL_GLOBAL,
                                               QEL_UND_SECTION, 0, "shared", true, false,
                                               &h));
  ASSERT_TRUE(_qel_generic_add_link_symbols(a, &link)) << qel_error_text(qel_last_error());
  EXPECT_TRUE(loaded.empty()) << loaded.front();
  // The common definition made the reference common, sized by the member.
  EXPECT_EQ(kind("shared"), unsigned(LINK_HASH_COMMON));
  qel_link_hash_entry *shared = qel_link_symbol_lookup(link.hash, "shared", false, false, true);
  EXPECT_EQ(shared->u.c.size, 4u);
  EXPECT_STREQ(shared->u.c.p->section->name, "COMMON");
  EXPECT_EQ(shared->u.c.p->section->owner, output);
  EXPECT_EQ(kind("w"), unsigned(LINK_HASH_UNDEFWEAK));
}

// A reference that no file made (a command-line symbol) is satisfied only
// by loading the member, common or not.
TEST_F(search_fixture, CommonReferenceWithoutReferrerLoadsTheMember) {
  std::string path = archive("lib.a", {{"com.o", "int shared;\n"}});
  qel *a = open_archive(path);
  ASSERT_TRUE(a);
  ASSERT_TRUE(refer("shared"));
  ASSERT_TRUE(_qel_generic_add_link_symbols(a, &link));
  EXPECT_EQ(loaded, (std::vector<std::string>{"com.o:shared"}));
  EXPECT_EQ(kind("shared"), unsigned(LINK_HASH_COMMON));
}

TEST_F(search_fixture, DamagedMapPositionFailsTheSearch) {
  std::string path = archive("lib.a", {{"a.o", "int x = 1;\n"}});
  // The map's only position (big-endian, after the 8-byte magic, the
  // 60-byte header and the 4-byte count) now points into the member's data.
  std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
  f.seekp(8 + 60 + 4);
  const char position[4] = {0, 0, 0, 0x7f};
  f.write(position, 4);
  f.close();
  qel *a = open_archive(path);
  ASSERT_TRUE(a);
  ASSERT_TRUE(refer("x"));
  qel_set_error(QEL_E_OK);
  EXPECT_FALSE(_qel_generic_add_link_symbols(a, &link));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_ARCHIVE);
  EXPECT_TRUE(loaded.empty());
}

}  // namespace
