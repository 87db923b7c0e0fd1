// Damaged objects and shared objects entering an ELF link table: each
// input is added or refused with an error, never a crash.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/qel-section.h"
#include "samples.h"

using namespace robustness;

namespace {

bool accept_member(qel_link_info *, qel *, const char *, qel **) {
  return true;
}

// Adds the file's symbols to a fresh table; answers whether it was taken.
bool exercise(const std::string &path, const std::string &out) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file) return false;
  bool added = false;
  if (qel_identify_format(file, FORMAT_OBJECT) && qel_is_elf_file(file)) {
    qel *output = qel_open_write(out.c_str(), "elf64-littleaarch64");
    if (output && qel_start_format(output, FORMAT_OBJECT)) {
      elf_linker_hash_table *table = _qel_elf_new_linker_table(output);
      if (table) {
        qel_link_callback_table callbacks{};
        callbacks.on_archive_member = accept_member;
        qel_link_info link{};
        link.output_file = output;
        link.hash = &table->root;
        link.callbacks = &callbacks;
        link.flags |= 1;  // shared output, so shared inputs are accepted
        added = qel_elf_add_link_symbols(file, &link);
        table->root.free_table(output);
      }
    }
    if (output) qel_close_without_writing(output);
  }
  qel_close_file(file);
  return added;
}

TEST(ElfAddSymbolsMutation, DamagedInputsAreAddedOrRefused) {
  quiet_library quiet;
  for (const char *name : {"obj", "so"}) {
    SCOPED_TRACE(name);
    const sample &s = sample_named(name);
    std::mt19937 random(seed_for(std::string("add-symbols-") + name));
    const std::string path = scratch_dir() + "/add-symbols-" + name;
    const std::string out = path + ".out";
    write_file(path, s.data);
    EXPECT_TRUE(exercise(path, out));
    const auto regions = elf_regions(s.data);
    for (int v = 0; v < rounds(200, 2000); v++) {
      write_file(path, mutate(s.data, regions, false, random));
      exercise(path, out);
    }
  }
}

// The library's reports while a test runs, formatted.
std::vector<std::string> reports;

int append_text(void *stream, const char *format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  const int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<std::string *>(stream)->append(buffer);
  return n;
}

void keep_report(const char *format, va_list args) {
  std::string text;
  _qel_doprnt(append_text, &text, format, args);
  reports.push_back(text);
}

// The caller of a shared link: MAIN's symbols, then those of SECOND (an
// object, or an archive searched for what MAIN lacks), on a table of
// MAIN's own target.
bool link_pair(const std::string &main_object, const std::string &second, bool archive,
               const std::string &out) {
  qel *first = qel_open_read(main_object.c_str(), nullptr);
  qel *other = qel_open_read(second.c_str(), nullptr);
  bool ok = false;
  if (first && other && qel_identify_format(first, FORMAT_OBJECT)) {
    other->state.linker_input = 1;
    other->state.mapless_link = 1;
    qel *output = qel_open_write(out.c_str(), first->target->name);
    if (output && qel_start_format(output, FORMAT_OBJECT)) {
      // The back end's own table: its hooks take the table for theirs.
      qel_link_symbol_table *table = output->target->new_link_table(output);
      if (table) {
        qel_link_callback_table callbacks{};
        callbacks.on_archive_member = accept_member;
        qel_link_info link{};
        link.output_file = output;
        link.hash = table;
        link.callbacks = &callbacks;
        link.flags |= 1;  // shared output, so shared inputs are accepted
        ok = qel_elf_add_link_symbols(first, &link) &&
             qel_identify_format(other, archive ? FORMAT_ARCHIVE : FORMAT_OBJECT) &&
             qel_elf_add_link_symbols(other, &link);
        table->free_table(output);
      }
    }
    if (output) qel_close_without_writing(output);
  }
  if (other) qel_close_file(other);
  if (first) qel_close_file(first);
  return ok;
}

// An object whose e_type says ET_DYN has no dynamic symbols; lending the
// link its static ones would leave them in sections no shared input
// brings, which the relocation pass then meets.  The library refuses it
// itself, named directly or pulled from an archive, for either back end.
TEST(ElfAddSymbolsMutation, ObjectsTypedAsSharedObjectsAreRefused) {
  const std::string dir = scratch_dir() + "/retyped";
  int status = 0;
  const std::string log = run(
      "mkdir -p '" + dir + "' && cd '" + dir + "' && "
      "printf 'extern int helper(int);\\nint main(void) { return helper(2); }\\n' > m.c && "
      "printf 'int counter = 1;\\nint helper(int x) { return x + counter; }\\n' > h.c && "
      "for t in aarch64-none-elf:64 armv7a-none-eabi:32; do "
      "  clang-19 --target=${t%:*} -O1 -c m.c -o m${t#*:}.o && "
      "  clang-19 --target=${t%:*} -O1 -c h.c -o h${t#*:}.o || exit 1; done 2>&1",
      &status);
  ASSERT_EQ(status, 0) << log;
  const qel_report_handler previous = qel_set_report_handler(keep_report);
  for (const char *bits : {"64", "32"}) {
    const std::string main_object = dir + "/m" + bits + ".o";
    bytes helper = read_file(dir + "/h" + bits + ".o");
    for (const bool retyped : {false, true}) {
      if (retyped) helper[16] = 3, helper[17] = 0;  // ET_DYN, little-endian
      const std::string name = std::string(retyped ? "dyn" : "rel") + bits + ".o";
      write_file(dir + "/" + name, helper);
      const std::string lib = dir + "/lib" + name + ".a";
      const std::string made =
          run("rm -f '" + lib + "' && llvm-ar-19 rcs '" + lib + "' '" + dir + "/" + name + "' 2>&1",
              &status);
      ASSERT_EQ(status, 0) << made;
      for (const bool member : {false, true}) {
        SCOPED_TRACE(name + (member ? " in an archive" : " named"));
        reports.clear();
        const bool linked =
            link_pair(main_object, member ? lib : dir + "/" + name, member, dir + "/out");
        if (!retyped) {
          EXPECT_TRUE(linked) << qel_error_text(qel_last_error());
          continue;
        }
        EXPECT_FALSE(linked);
        EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT) << qel_error_text(qel_last_error());
        ASSERT_EQ(reports.size(), 1u);
        const std::string shown = member ? "lib" + name + ".a(" + name + ")" : dir + "/" + name;
        EXPECT_NE(reports[0].find(shown + ": "), std::string::npos) << reports[0];
        EXPECT_NE(reports[0].find("without a dynamic symbol table"), std::string::npos)
            << reports[0];
      }
    }
  }
  qel_set_report_handler(previous);
}

}  // namespace
