// Damaged archives searched by the ELF link: an llvm-ar-19 archive of
// clang-19 objects whose members define names the link lacks, make them
// common, or only refer to them (the commons probe reads a member's own
// symbols), truncated and randomly changed with fixed seeds.  The search
// succeeds or fails with an error, never crashes; so does qel-ld over the
// same damaged archives.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/qel.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

bool take_member(qel_link_info *, qel *, const char *, qel **) { return true; }

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_archive_member = take_member;
  t.on_multiple_common = [](qel_link_info *, qel_link_hash_entry *, qel *, unsigned,
                            qel_vma) {};
  t.on_multiple_definition = [](qel_link_info *, qel_link_hash_entry *, qel *,
                                asection *, qel_vma) {};
  t.on_warning = [](qel_link_info *, const char *, const char *, qel *, asection *,
                    qel_vma) {};
  return t;
}();

struct built {
  std::string main_object, archive;
};

built build() {
  const std::string dir = scratch_dir();
  const std::string cmd =
      "cd '" + dir + "' && "
      "printf 'int shared_c __attribute__((common)); extern int f(void);\\n"
      "int main(void) { return f() + shared_c; }\\n' > lm.c && "
      "printf 'int shared_c = 3; int f(void) { return 1; }\\n' > la.c && "
      "printf 'int shared_c __attribute__((common)); int g(void) { return 2; }\\n' > lb.c && "
      "for f in lm la lb; do clang-19 --target=aarch64-none-elf -O1 -c $f.c -o $f.o || exit 1; done && "
      "rm -f link.a && llvm-ar-19 rcs link.a lb.o la.o";
  int status = 0;
  std::string out = run(cmd + " 2>&1", &status);
  if (status != 0) throw std::runtime_error("building the archive: " + out);
  return {dir + "/lm.o", dir + "/link.a"};
}

// Adds the main object and searches the archive on a fresh ELF table.
bool search(const std::string &main_object, const std::string &path,
            const std::string &out) {
  qel *main_file = qel_open_read(main_object.c_str(), nullptr);
  qel *archive = qel_open_read(path.c_str(), nullptr);
  bool ok = false;
  if (main_file && archive && qel_identify_format(main_file, FORMAT_OBJECT)) {
    archive->state.linker_input = 1;
    archive->state.mapless_link = 1;
    qel *output = qel_open_write(out.c_str(), "elf64-littleaarch64");
    if (output && qel_start_format(output, FORMAT_OBJECT)) {
      elf_linker_hash_table *table = _qel_elf_new_linker_table(output);
      if (table) {
        qel_link_info link{};
        link.output_file = output;
        link.hash = &table->root;
        link.callbacks = &callbacks;
        ok = qel_elf_add_link_symbols(main_file, &link) &&
             qel_identify_format(archive, FORMAT_ARCHIVE) &&
             qel_elf_add_link_symbols(archive, &link);
        table->root.free_table(output);
      }
    }
    if (output) qel_close_without_writing(output);
  }
  if (archive) qel_close_file(archive);
  if (main_file) qel_close_file(main_file);
  return ok;
}

TEST(ElfArchiveLinkMutation, DamagedArchivesAreSearchedSafely) {
  quiet_library quiet;
  unsetenv("WEXTARGET");
  const built b = build();
  const bytes original = read_file(b.archive);
  const std::string path = scratch_dir() + "/damaged-elf-" + std::to_string(getpid()) + ".a";
  const std::string out = path + ".out";
  write_file(path, original);
  ASSERT_TRUE(search(b.main_object, path, out)) << qel_error_text(qel_last_error());
  for (size_t length = 0; length < original.size(); length += 23) {
    write_file(path, bytes(original.begin(), original.begin() + long(length)));
    search(b.main_object, path, out);
  }
  std::vector<std::pair<size_t, size_t>> regions = {
      {0, std::min<size_t>(original.size(), 400)}};
  std::mt19937 random(seed_for("elf-archive-link"));
  for (int round = 0; round < rounds(200, 1500); round++) {
    write_file(path, mutate(original, regions, false, random));
    search(b.main_object, path, out);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round;
      return;
    }
  }
  // The link driver over a few of them: a message and status 0 or 1.
  std::mt19937 driver_random(seed_for("qel-ld-archive"));
  for (int round = 0; round < 30; round++) {
    write_file(path, mutate(original, regions, false, driver_random));
    std::remove(out.c_str());  // a failed link leaves an older file as it was
    testlib::process_result r = testlib::run_process(
        QEL_LD, {"-e", "main", "-o", out, b.main_object, path});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << "round " << round << ": " << r.err;
    if (r.status == 1) {
      EXPECT_EQ(r.err.rfind("qel-ld: ", 0), 0u) << r.err;
      EXPECT_NE(access(out.c_str(), F_OK), 0) << "a failed link left " << out;
    }
  }
  std::remove(path.c_str());
  std::remove(out.c_str());
}

}  // namespace
