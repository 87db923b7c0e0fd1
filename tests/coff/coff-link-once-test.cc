// COMDAT groups of COFF objects from clang-19: the group name of a COMDAT
// section and the once-only check that discards the second copy of an
// inline C++ function, keeping sections whose names differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "coff-fixtures.h"
#include "objfile/coff/coff-link-once.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace coff_test {
namespace {

int errors = 0;
void count_error(qel_link_info *, const char *, ...) { errors++; }
[[noreturn]] void fatal(qel_link_info *, const char *format, ...) {
  ADD_FAILURE() << format;
  abort();
}

struct once_only : ::testing::Test {
  qel_link_callback_table callbacks{};
  qel_link_info link{};
  void SetUp() override {
    callbacks.error_message = count_error;
    callbacks.fatal_message = fatal;
    link.callbacks = &callbacks;
    errors = 0;
    ASSERT_TRUE(qel_once_only_init());
  }
  void TearDown() override { qel_once_only_release(); }

  static std::string object(const std::string &name, const std::string &source,
                            const char *options = "") {
    std::string src = scratch_file(name + ".cc"), obj = scratch_file(name + ".obj");
    write_file(src, bytes(source.begin(), source.end()));
    int status = 0;
    std::string text = shell("clang-19 --target=aarch64-windows-msvc -O1 -c " +
                                 std::string(options) + " '" + src + "' -o '" + obj +
                                 "' 2>&1",
                             &status);
    EXPECT_EQ(status, 0) << text;
    return obj;
  }

  // The sections of a file that the check discards.
  std::vector<asection *> check_all(qel *file) {
    std::vector<asection *> discarded;
    for (asection *s = file->sections_first; s; s = s->next)
      if (file->target->duplicate_section_check(file, s, &link))
        discarded.push_back(s);
    return discarded;
  }
};

const char inline_source[] =
    "inline int twice(int x) { return 2 * x; }\n"
    "int (*use_%s)(int) = twice;\n";

std::string with(const char *name) {
  char text[200];
  snprintf(text, sizeof text, inline_source, name);
  return text;
}

TEST_F(once_only, SecondCopyOfAnInlineFunctionIsDiscarded) {
  opened a(object("inline-a", with("a")));
  opened b(object("inline-b", with("b")));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // The COMDAT text section names its group after the function's symbol.
  asection *text = nullptr;
  for (asection *s = a.file()->sections_first; s; s = s->next)
    if (const char *group = a.file()->target->section_group_name(a.file(), s))
      if (strstr(group, "twice")) text = s;
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->flags & SECTION_LINK_ONCE);

  EXPECT_TRUE(check_all(a.file()).empty());
  std::vector<asection *> dropped = check_all(b.file());
  ASSERT_FALSE(dropped.empty());
  bool twice_dropped = false;
  for (asection *s : dropped) {
    EXPECT_TRUE(qel_is_abs_section(s->output_section)) << s->name;
    ASSERT_NE(s->kept_section, nullptr);
    EXPECT_EQ(s->kept_section->owner, a.file());
    const char *group = coff_section_group_name(b.file(), s);
    if (group && strstr(group, "twice")) twice_dropped = true;
  }
  EXPECT_TRUE(twice_dropped);
  // The variables of each object are their own: nothing else is dropped.
  for (asection *s = b.file()->sections_first; s; s = s->next)
    if (std::find(dropped.begin(), dropped.end(), s) == dropped.end()) {
      EXPECT_FALSE(s->output_section && qel_is_abs_section(s->output_section)) << s->name;
    }
  EXPECT_EQ(errors, 0);
  // A discarded section is not checked again.
  for (asection *s = b.file()->sections_first; s; s = s->next)
    if (s->output_section && qel_is_abs_section(s->output_section)) {
      EXPECT_FALSE(b.file()->target->duplicate_section_check(b.file(), s, &link));
    }
}

TEST_F(once_only, KeysAndNamesThatDiffer) {
  opened a(object("plain-a", "int f(void) { return 1; }\n", "-ffunction-sections"));
  ASSERT_TRUE(a.ok());
  // Three sections of the object stand for link-once inputs.
  asection *s = a.file()->sections_first;
  ASSERT_NE(s, nullptr);
  asection *t = s->next;
  ASSERT_NE(t, nullptr);
  asection *u = t->next;
  ASSERT_NE(u, nullptr);
  // Link-once sections named by the linkonce convention share the key
  // after the second dot but are both kept, since their names differ.
  struct { const char *name, *key; } cases[] = {
      {".gnu.linkonce.t.foo", "foo"},
      {".gnu.linkonce.r.foo", "foo"},
      {".gnu.linkonce.nodot", ".gnu.linkonce.nodot"},
      {".text$bar", ".text$bar"},
  };
  struct saved_section {
    asection *s;
    const char *name;
    flagword flags;
    asection *output;
    coff_comdat_info *comdat;
  };
  std::vector<saved_section> saved;
  for (asection *x : {s, t, u}) {
    coff_section_data *data = coff_section_data_of(x);
    saved.push_back({x, x->name, x->flags, x->output_section, data ? data->comdat : nullptr});
    if (data) data->comdat = nullptr;
    x->flags = (x->flags & ~(SECTION_IS_GROUP | SECTION_LINK_DUPLICATES)) | SECTION_LINK_ONCE;
  }
  for (auto &c : cases) {
    s->name = c.name;
    EXPECT_STREQ(coff_link_once_key(s), c.key) << c.name;
  }
  s->name = ".gnu.linkonce.t.foo";
  t->name = ".gnu.linkonce.r.foo";
  EXPECT_FALSE(coff_duplicate_section_check(a.file(), s, &link));
  EXPECT_FALSE(coff_duplicate_section_check(a.file(), t, &link));
  // A third input of the same name as the first is dropped for it.
  u->name = ".gnu.linkonce.t.foo";
  EXPECT_TRUE(coff_duplicate_section_check(a.file(), u, &link));
  EXPECT_EQ(u->kept_section, s);
  EXPECT_TRUE(qel_is_abs_section(u->output_section));
  for (auto &x : saved) {
    x.s->name = x.name;
    x.s->flags = x.flags;
    x.s->output_section = x.output;
    x.s->kept_section = nullptr;
    if (coff_section_data_of(x.s)) coff_section_data_of(x.s)->comdat = x.comdat;
  }
  // Not COFF-flavoured input gives no group name.
  EXPECT_EQ(coff_section_group_name(nullptr, s), nullptr);
}

}  // namespace
}  // namespace coff_test
