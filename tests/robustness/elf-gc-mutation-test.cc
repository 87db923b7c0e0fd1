// Damaged inputs through garbage collection and the duplicate check: a
// clang-19 C++ object with unwind tables and COMDAT groups, its
// .eh_frame, relocation and group bytes damaged with fixed seeds, is
// opened, entered into a link table, checked for duplicates and
// collected; each step may fail, none may crash.  Random expression texts
// go through the complex-relocation evaluator the same way.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "gc-fixture.h"
#include "link-test-util.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-complex-expr.h"
#include "objfile/elf-link/elf-duplicates.h"
#include "objfile/elf-link/elf-gc.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "samples.h"

namespace {

using namespace robustness;

bytes read_all(const std::string &path) {
  bytes out;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return out;
  for (int c; (c = fgetc(f)) != EOF;) out.push_back((unsigned char)c);
  fclose(f);
  return out;
}

void write_all(const std::string &path, const bytes &b) {
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return;
  fwrite(b.data(), 1, b.size(), f);
  fclose(f);
}

TEST(GcDamage, CollectionOfDamagedObjectsFailsCleanly) {
  gctest::link_fixture setup;
  const std::string object = setup.compile("u.cc", R"(
struct E {};
__attribute__((noinline)) inline int shared(int x) { if (x) throw E(); return 1; }
__attribute__((noinline)) int f(int x) { try { return shared(x); } catch (E &) { return 2; } }
extern "C" int main() { return f(0); }
)", "-fexceptions -funwind-tables");
  ASSERT_FALSE(object.empty());
  const bytes original = read_all(object);
  ASSERT_FALSE(original.empty());
  const auto regions = elf_regions(original);
  std::mt19937 random(seed_for("gc_obj"));
  quiet_library quiet;
  const int n = rounds(300, 1500);
  for (int round = 0; round < n; ++round) {
    gctest::link_fixture f;
    const std::string path = f.dir.file("d.o");
    write_all(path, mutate(original, regions, false, random));
    ASSERT_TRUE(qel_once_only_init());
    // Two copies, so that the duplicate check has something to drop.
    if (f.add(path) && f.add(path)) {
      for (qel *in : f.inputs)
        for (asection *s = in->sections_first; s; s = s->next)
          _qel_elf_drop_duplicate_section(in, s, &f.link);
      f.keep_name("main");
      qel_elf_gc_keep_layout_roots(&f.link);
      qel_elf_collect_unused_sections(f.output, &f.link);
      qel_elf_discard_unneeded_entries(f.output, &f.link);
    }
    qel_once_only_release();
  }
}

TEST(GcDamage, RandomComplexExpressionsFailCleanly) {
  static const char alphabet[] = "#.Ss0123456789abcdef:+-<>=!&|~*/%^";
  std::mt19937 random(seed_for("complex_expr"));
  quiet_library quiet;
  const int n = rounds(20000, 100000);
  for (int round = 0; round < n; ++round) {
    std::string text;
    const size_t length = random() % 40;
    for (size_t i = 0; i < length; ++i)
      text += alphabet[random() % (sizeof alphabet - 1)];
    const char *cursor = text.c_str();
    qel_vma value = 0;
    elf_link_eval_complex_symbol(&value, &cursor, nullptr, nullptr, 0,
                                 nullptr, 0, random() & 1);
    EXPECT_LE(cursor, text.c_str() + text.size());
  }
}

}  // namespace
