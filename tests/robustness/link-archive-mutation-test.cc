// Damaged archives searched by the generic linker: an llvm-ar-19 archive
// of clang-19 objects (with its symbol map) and one of Tektronix hex
// objects (without, so the index is built from the members), truncated and
// randomly changed with fixed seeds, searched for the symbols their
// members define.  The search must succeed or fail, never crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"
#include "samples.h"

using namespace robustness;

namespace {

bool take_member(qel_link_info *, qel *, const char *, qel **) { return true; }
void ignore_common(qel_link_info *, qel_link_hash_entry *, qel *, unsigned, qel_vma) {}
void ignore_definition(qel_link_info *, qel_link_hash_entry *, qel *, asection *, qel_vma) {}

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_archive_member = take_member;
  t.on_multiple_common = ignore_common;
  t.on_multiple_definition = ignore_definition;
  return t;
}();

const char *const wanted[] = {"add", "counter", "table", "first", "second"};

bytes build(const std::string &name) {
  const std::string dir = scratch_dir();
  std::string cmd = "cd '" + dir + "' && ";
  if (name == "object_archive") {
    cmd += "printf 'int counter; int table[4] = {1, 2, 3, 4};\\n' > m1.c && "
           "printf 'extern int counter; int add(int a) { return counter += a; }\\n' > m2.c && "
           "clang-19 --target=aarch64-none-elf -fcommon -O1 -c m1.c -o m1.o && "
           "clang-19 --target=aarch64-none-elf -O1 -c m2.c -o m2.o && "
           "rm -f objects.a && llvm-ar-19 rcs objects.a m2.o m1.o";
  } else {
    // Two Tektronix hex objects, each a data section and one symbol.
    cmd += "printf '%%11616310001020304\\n%%143F65.data131003104\\n"
           "%%163035.data45first3100\\n%%0781010\\n' > t1.tek && "
           "printf '%%0D6313200B1B2\\n%%143F65.data132003202\\n"
           "%%173225.data46second3201\\n%%0781010\\n' > t2.tek && "
           "rm -f text.a && llvm-ar-19 rc text.a t1.tek t2.tek";
  }
  int status = 0;
  std::string out = run(cmd + " 2>&1", &status);
  if (status != 0) throw std::runtime_error("building " + name + ": " + out);
  return read_file(dir + "/" + (name == "object_archive" ? "objects.a" : "text.a"));
}

// Opens the archive as a linker input and searches it for every wanted
// name; answers whether the search succeeded.
bool search(const std::string &path, const std::string &output_path) {
  qel *archive = qel_open_read(path.c_str(), nullptr);
  if (!archive) return false;
  // Members get the generic symbol adder (the ELF linker's own is not in
  // the library).
  qel_target_vector members = *archive->target;
  members.add_link_symbols = _qel_generic_add_link_symbols;
  archive->target = &members;
  archive->state.linker_input = 1;
  archive->state.mapless_link = 1;
  bool ok = false;
  if (qel_identify_format(archive, FORMAT_ARCHIVE)) {
    qel *output = qel_open_write(output_path.c_str(), "binary");
    if (output && qel_start_format(output, FORMAT_OBJECT)) {
      qel_link_info link{};
      link.callbacks = &callbacks;
      link.output_file = output;
      link.hash = _qel_generic_new_link_table(output);
      if (link.hash) {
        for (const char *name : wanted) {
          qel_link_hash_entry *h = nullptr;
          _qel_generic_link_add_one_symbol(&link, nullptr, name, SYMBOL_GLOBAL,
                                           QEL_UND_SECTION, 0, name, true, false, &h);
        }
        ok = _qel_generic_add_link_symbols(archive, &link);
        _qel_generic_link_table_free(output);
      }
    }
    if (output) qel_close_without_writing(output);
  }
  qel_close_file(archive);
  return ok;
}

class LinkArchiveMutation : public ::testing::TestWithParam<const char *> {
 protected:
  quiet_library quiet_;
};

TEST_P(LinkArchiveMutation, DamagedArchivesAreSearchedSafely) {
  unsetenv("WEXTARGET");
  const std::string name = GetParam();
  const bytes original = build(name);
  const std::string path = "damaged-" + name + "-" + std::to_string(getpid());
  const std::string output = path + ".out";
  write_file(path, original);
  ASSERT_TRUE(search(path, output)) << name << " is not searched undamaged: "
                                    << qel_error_text(qel_last_error());
  std::vector<std::pair<size_t, size_t>> regions = {
      {0, std::min<size_t>(original.size(), 300)}};
  for (size_t length = 0; length < std::min<size_t>(original.size(), 200); length += 5) {
    write_file(path, bytes(original.begin(), original.begin() + long(length)));
    search(path, output);
  }
  std::mt19937 random(seed_for(name));
  const int count = rounds(200, 1500);
  for (int round = 0; round < count; round++) {
    write_file(path, mutate(original, regions, name == "text_archive", random));
    search(path, output);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round << ", file " << path;
      return;
    }
  }
  std::remove(path.c_str());
  std::remove(output.c_str());
}

INSTANTIATE_TEST_SUITE_P(Samples, LinkArchiveMutation,
                         ::testing::Values("object_archive", "text_archive"));

}  // namespace
