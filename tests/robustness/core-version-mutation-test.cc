// Damaged core files and version tables through the object-file library:
// a hand-made AArch64 core whose notes cover every owner, and a shared
// object with version definitions, needs and a PLT, truncated and changed
// with fixed seeds.  The core is read through its accessors, sections and
// program match; the shared object through its dynamic symbols, their
// version texts, the synthetic symbols and the private-data printout.
// Every outcome is an error or a safe read, never a crash.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

#include <unistd.h>

#include "objfile/qel.h"
#include "samples.h"
#include "tests/elf-core/core-builder.h"

using namespace robustness;

namespace {

// One of three samples is read intact, then mutated and read again for a number of rounds.
// notes_core() assembles the core in memory, while versioned_library() has clang and lld build the
// shared objects, once for each architecture. The test picks read_core() or read_library() by its
// parameter, and both accept a file that cannot be opened or identified as a valid outcome. What
// the library prints about symbols and private data goes to this stream, opened on first use and
// kept open.
FILE *sink() {
  static FILE *null = fopen("/dev/null", "w");
  return null;
}

bytes notes_core() {
  using namespace core_test;
  // The 272 written at offset 16 equals what the freebsd buffer holds beyond its first 48 bytes,
  // so the two have to change together.
  bytes freebsd(48 + 272, 0), netbsd(156, 0), solaris(432, 0), win32(40, 0), qnx(16, 0);
  put(freebsd, 0, 1, 4);
  put(freebsd, 16, 272, 8);
  put(win32, 0, 3, 4);
  put(win32, 8, 4, 4);
  put(qnx, 4, 2, 4);
  // The test looks up .reg/42 and SPU/1/mem, so the number 42 and that owner name must stay in
  // step with it. The last note repeats the owner and type of the first with a 432-byte
  // descriptor, so owner and type alone cannot tell the two apart.
  return make_core(
      {{"CORE", 1, prstatus(11, 42)},
       {"CORE", 3, prpsinfo(42, "prog", "prog -a ")},
       {"CORE", 2, bytes(64, 1)},
       {"CORE", 6, bytes(64, 2)},
       {"LINUX", 0x405, bytes(32, 3)},
       {"GNU", 3, bytes(20, 4)},
       {"FreeBSD", 1, freebsd},
       {"FreeBSD", 16, bytes(24, 5)},
       {"NetBSD-CORE@7", 1, netbsd},
       {"NetBSD-CORE", 2, bytes(12, 6)},
       {"OpenBSD", 23, bytes(8, 7)},
       {"QNX", 8, qnx},
       {"QNX", 10, bytes(16, 8)},
       {"SPU/1/mem", 1, bytes(16, 9)},
       {"win32", 18, win32},
       {"CORE", 1, solaris}},
      {{1, 5, 0x1000, 0x400000, 0x100, 0x3000, 0x1000},
       {1, 6, 0x1100, 0x500000, 0, 0x1000, 0x1000}},
      {.min_size = 0x1200});
}

// A versioned shared library for `triple`; the ARM one has a Thumb-2 PLT.
bytes make_versioned_library(const std::string &triple) {
  // Both triples write the same file names, which works because the finished library is read into
  // memory before the next build overwrites it.
  const std::string dir = scratch_dir();
  const std::string source = dir + "/versions.c", map = dir + "/versions.map";
  FILE *f = fopen(source.c_str(), "w");
  // imported stays undefined, so the call to it goes through the PLT. The single @ in compat@V1
  // makes that a non-default version of old_impl, beside the default versions of current and data
  // in V2.
  fputs("extern int imported(int);\n"
        "int old_impl(int x) { return x; }\n"
        "int current(int x) { return imported(x) + 1; }\n"
        "int data = 3;\n"
        "__asm__(\".symver old_impl,compat@V1\");\n",
        f);
  fclose(f);
  f = fopen(map.c_str(), "w");
  fputs("V1 { global: compat; local: *; };\nV2 { global: current; data; } V1;\n", f);
  fclose(f);
  int status = 0;
  run("clang-19 --target=" + triple + " -fPIC -O1 -nostdlib -ffreestanding -c '" +
          source + "' -o '" + dir + "/versions.o' && ld.lld-19 -shared -soname libversions.so"
          " --version-script '" + map + "' '" + dir + "/versions.o' -o '" + dir +
          "/libversions.so' 2>&1",
      &status);
  // A failed build yields an empty vector, which the test turns into a failure with a message.
  return status == 0 ? read_file(dir + "/libversions.so") : bytes{};
}

const bytes &versioned_library(bool arm) {
  // With a static inside each branch, a library is built when first asked for and not at all in a
  // run that needs only the other.
  if (arm) {
    static const bytes thumb = make_versioned_library("thumbv7em-none-eabi");
    return thumb;
  }
  static const bytes aarch64 = make_versioned_library("aarch64-linux-gnu");
  return aarch64;
}

void read_core(const std::string &path, const char *target) {
  qel *file = qel_open_read(path.c_str(), target);
  if (!file) return;
  if (qel_identify_format(file, FORMAT_CORE)) {
    touch(qel_core_command(file));
    qel_core_signal(file);
    qel_core_process_id(file);
    for (asection *s = file->sections_first; s; s = s->next) {
      touch(s->name);
      if ((s->flags & SECTION_HAS_CONTENTS) && s->size > 0 && s->size < (1u << 24)) {
        qel_byte *whole = nullptr;
        if (qel_malloc_and_get_section(file, s, &whole)) {
          volatile qel_byte last = whole[s->size - 1];
          (void)last;
        }
        free(whole);
      }
    }
    // The core stands in for the program too: a second handle on the same file is matched against
    // the first and closed before it.
    if (qel *same = qel_open_read(path.c_str(), target)) {
      if (qel_identify_format(same, FORMAT_CORE)) qel_core_matches_program(file, same);
      qel_close_file(same);
    }
  }
  qel_close_file(file);
}

void read_library(const std::string &path, const char *target) {
  qel *file = qel_open_read(path.c_str(), target);
  if (!file) return;
  if (qel_identify_format(file, FORMAT_OBJECT)) {
    const qel_target_vector *t = file->target;
    long bytes = t->dynamic_symbol_table_bytes(file);
    if (bytes > 0 && bytes < (1L << 26)) {
      std::vector<asymbol *> symbols(size_t(bytes) / sizeof(asymbol *) + 1);
      long count = t->read_dynamic_symbols(file, symbols.data());
      EXPECT_LT(count, long(symbols.size()));
      for (long i = 0; i < count; i++) {
        bool hidden = false;
        touch(t->symbol_version_text(file, symbols[size_t(i)], true, &hidden));
        touch(t->symbol_version_text(file, symbols[size_t(i)], false, &hidden));
        t->show_symbol(file, sink(), symbols[size_t(i)], 2);
      }
      asymbol *made = nullptr;
      // A negative count from the read above is passed on as 0. made starts as null, so the free
      // below is harmless if the call leaves it alone, and the names are read before that free.
      long n = t->make_synthetic_symbols(file, 0, nullptr, count > 0 ? count : 0,
                                         symbols.data(), &made);
      for (long i = 0; i < n; i++) touch(made[i].name);
      free(made);
    }
    t->print_file_private(file, sink());
  }
  qel_close_file(file);
}

class CoreAndVersionMutation : public ::testing::TestWithParam<const char *> {
 protected:
  void SetUp() override { unsetenv("WEXTARGET"); }
  quiet_library quiet_;
};

TEST_P(CoreAndVersionMutation, DamagedVariantsAreRefusedOrReadSafely) {
  const bool core = strcmp(GetParam(), "core") == 0;
  const bool arm = strcmp(GetParam(), "arm_library") == 0;
  const bytes original = core ? notes_core() : versioned_library(arm);
  ASSERT_FALSE(original.empty()) << "clang-19 and ld.lld-19 could not build the sample";
  auto regions = elf_regions(original);
  // They lie after the 64-byte ELF header and three 56-byte program headers, at 64 + 168 = 232,
  // and the region runs up to 0x1000, which makes 4096 - 232 = 3864 bytes.
  if (core) regions.push_back({64 + 3 * 56, 0x1000 - (64 + 3 * 56)});  // the notes
  const std::string path = "damaged-" + std::string(GetParam()) + "-" + std::to_string(getpid());
  auto read = [&](const char *target) {
    if (core)
      read_core(path, target);
    else
      read_library(path, target);
  };
  write_file(path, original);
  {
    // The sweep means nothing unless the undamaged file is read whole.
    qel *file = qel_open_read(path.c_str(), nullptr);
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(qel_identify_format(file, core ? FORMAT_CORE : FORMAT_OBJECT));
    if (core) {
      EXPECT_NE(qel_section_named(file, "SPU/1/mem"), nullptr);
      EXPECT_NE(qel_section_named(file, ".reg/42"), nullptr);
    }
    qel_close_file(file);
  }
  read(nullptr);
  std::mt19937 random(seed_for(std::string("core-version-") + GetParam()));
  // Both lists need four entries, as round % 4 indexes either. Null leaves the choice to the
  // library, and the big-endian names force a mismatch with the little-endian shared objects.
  const char *aarch64_targets[] = {nullptr, "elf64-littleaarch64", "elf64-little",
                                   "elf64-bigaarch64"};
  const char *arm_targets[] = {nullptr, "elf32-littlearm", "elf32-little", "elf32-bigarm"};
  const char *const *targets = arm ? arm_targets : aarch64_targets;
  const int count = rounds(300, 2000);
  for (int round = 0; round < count; round++) {
    write_file(path, mutate(original, regions, false, random));
    read(targets[round % 4]);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round << ", file " << path;
      return;
    }
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(Samples, CoreAndVersionMutation, ::testing::Values("core", "library", "arm_library"),
                         [](const auto &info) { return std::string(info.param); });

}  // namespace
