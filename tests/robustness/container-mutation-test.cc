// Damaged containers and text formats through the object-file library:
// archives in the forms llvm-ar-19 writes (and a thin one), S-records and
// Tektronix hex files, and objects whose debugging sections are compressed
// read with decompression asked for.  Truncated and randomly changed
// variants (fixed seeds) must be refused or read without a crash.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "samples.h"

using namespace robustness;

namespace {

// Each sample is built with the installed tools, checked to be identifiable while intact, then cut
// short and mutated round after round and handed to the library again. build() returns the bytes,
// the test writes every variant to one path, and open_and_read() goes on to read_archive() or
// read_object(); archive members that prove to be objects reach read_object() too. The fixture
// swaps in handlers that do nothing, because damaged input is expected to draw complaints, and
// puts the old ones back afterwards.
void quiet_report(const char *, va_list) {}
void quiet_assertion(const char *, const char *, const char *, int) {}

const char program[] =
    "int counter;\nint table[4] = {1, 2, 3, 4};\n"
    "int add(int a) { return counter += a + table[a & 3]; }\n"
    "void _start(void) { add(1); for (;;) {} }\n";

std::string object_named(const std::string &name, const std::string &flags = "") {
  const std::string dir = scratch_dir();
  const std::string c = dir + "/" + name + ".c", o = dir + "/" + name;
  write_file(c, bytes(program, program + sizeof program - 1));
  int status = 0;
  run("clang-19 --target=aarch64-none-elf -ffreestanding -nostdlib -O1 -g " + flags +
          " -c '" + c + "' -o '" + o + "'",
      &status);
  if (status != 0) throw std::runtime_error("clang-19 failed for " + name);
  return o;
}

// The samples of this sweep, built once.
bytes build(const std::string &name) {
  const std::string dir = scratch_dir();
  int status = 0;
  if (name == "gnu_archive" || name == "bsd_archive") {
    // At 31 characters this name cannot fit the 16-byte name field of an archive header, so both
    // formats have to store it elsewhere: GNU in a separate name table, BSD right after the
    // header. The short b.o covers the plain case.
    std::string a = object_named("first_member_with_a_long_name.o");
    std::string b = object_named("b.o");
    std::string out = dir + "/" + name + ".a";
    run(std::string("llvm-ar-19 rcs --format=") + (name == "gnu_archive" ? "gnu" : "bsd") +
            " '" + out + "' '" + a + "' '" + b + "'",
        &status);
    if (status != 0) throw std::runtime_error("llvm-ar-19 failed");
    return read_file(out);
  }
  if (name == "thin_archive") {
    // Members named by absolute path, so that the damaged copy finds them.
    std::string a = object_named("thin_a.o"), b = object_named("thin_b.o");
    std::string table = a + "/\n" + b + "/\n";
    // The fields add up to 16 + 12 + 6 + 6 + 8 + 10 + 2 = 60 characters, the fixed size of a
    // member header; h has one more for the terminating NUL, which the returned string leaves out.
    auto header = [](const std::string &field, size_t size) {
      char h[61];
      snprintf(h, sizeof h, "%-16s%-12d%-6d%-6d%-8s%-10zu`\n", field.c_str(), 0, 0, 0, "644",
               size);
      return std::string(h, 60);
    };
    std::string text = "!<thin>\n" + header("//", table.size()) + table;
    // Headers start at even offsets, so an odd table gets a newline that its size field does not
    // count.
    if (table.size() & 1) text += '\n';
    // A thin archive stores no member bodies, so the headers follow each other directly, and each
    // name is an offset into the table. If a is 20 characters long, its entry fills 0 to 21 with
    // the slash and newline, and b starts at 22, which is a.size() + 2.
    text += header("/0", read_file(a).size());
    text += header("/" + std::to_string(a.size() + 2), read_file(b).size());
    return bytes(text.begin(), text.end());
  }
  if (name == "srec" || name == "tekhex") {
    std::string o = object_named("text_src.o");
    std::string exe = dir + "/text_src.exe", out = dir + "/" + name;
    run("ld.lld-19 -e _start -Ttext=0x12340 '" + o + "' -o '" + exe + "' && llvm-objcopy-19 -O " +
            (name == "srec" ? std::string("srec") : std::string("binary")) + " '" + exe +
            "' '" + out + "'",
        &status);
    if (status != 0) throw std::runtime_error("ld.lld-19 or llvm-objcopy-19 failed");
    if (name == "srec") return read_file(out);
    // Tektronix hex of the image, written by the library itself.
    bytes image = read_file(out);
    std::string tek = dir + "/image.tek";
    qel *file = qel_open_write(tek.c_str(), "tekhex");
    if (!file || !qel_start_format(file, FORMAT_OBJECT))
      throw std::runtime_error("cannot write " + tek);
    asection *s = qel_new_section_with_flags(
        file, ".text", SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS | SECTION_CODE);
    s->vma = s->lma = 0x12340;
    s->size = image.size();
    asymbol start = {};
    start.name = "_start";
    start.flags = SYMBOL_GLOBAL;
    start.section = s;
    asymbol *symbols[] = {&start, nullptr};
    qel_install_symbol_table(file, symbols, 1);
    qel_section_store_contents(file, s, image.data(), 0, image.size());
    if (!qel_close_file(file)) throw std::runtime_error("cannot write " + tek);
    return read_file(tek);
  }
  if (name == "zlib_debug" || name == "zstd_debug")
    return read_file(object_named(name + ".o", name == "zlib_debug" ? "-gz=zlib" : "-gz=zstd"));
  throw std::runtime_error("no sample " + name);
}

// Every section read whole (decompressed where compressed) and in part,
// and the symbols.
void read_object(qel *file) {
  for (asection *s = file->sections_first; s; s = s->next) {
    // A damaged header can claim any size, so anything above 16 MiB is passed over. Empty sections
    // must be skipped as well, since size - 1 below would wrap around.
    if (!(s->flags & SECTION_HAS_CONTENTS) || s->size == 0 || s->size > (1u << 24)) continue;
    if (s->compress_state == 0 && qel_section_is_compressed(file, s))
      qel_prepare_section_decompress(file, s);
    qel_byte *whole = nullptr;
    if (qel_read_whole_section(file, s, &whole) && whole) {
      // The volatile read keeps the compiler from dropping the access, so a buffer shorter than
      // the section's size can be noticed by a memory checker.
      volatile qel_byte last = whole[s->size - 1];
      (void)last;
    }
    free(whole);
    unsigned char part[16];
    // Reads from the middle, at most 16 bytes and not past the end: a size of 100 gives 16 bytes
    // from 50, a size of 5 gives 3 bytes from 2.
    qel_section_fetch_contents(file, s, part, file_ptr(s->size / 2),
                               std::min<qel_size_type>(sizeof part, s->size - s->size / 2));
  }
  long bytes = file->target->symbol_table_bytes(file);
  if (bytes > 0 && bytes < (1L << 26)) {
    // One slot more than the byte bound asks for: 80 bytes of 8-byte pointers give 11 slots, so a
    // count of 10 still passes the check below. A negative count passes too and skips the loop.
    std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
    long count = file->target->read_symbols(file, table.data());
    EXPECT_LT(count, long(table.size()));
    for (long i = 0; i < count; i++)
      if (table[i]->name) {
        volatile size_t length = strlen(table[i]->name);
        (void)length;
      }
  }
}

void read_archive(qel *archive) {
  qel_archive_index_entry *entry;
  int steps = 0;
  // The index is walked from -1 until a negative result. The 64-step cap here and on the member
  // walk keeps an archive whose links run in a circle from looping forever.
  for (long i = qel_archive_next_index_entry(archive, -1, &entry); i >= 0 && steps < 64;
       i = qel_archive_next_index_entry(archive, i, &entry), steps++) {
    volatile size_t length = strlen(entry->name);
    (void)length;
    archive->target->member_at_index(archive, uint64_t(i));
  }
  steps = 0;
  for (qel *m = qel_next_archive_member(archive, nullptr); m && steps < 64;
       m = qel_next_archive_member(archive, m), steps++) {
    struct stat st;
    m->target->member_stat(m, &st);
    if (qel_identify_format(m, FORMAT_OBJECT)) read_object(m);
  }
}

void open_and_read(const std::string &path, const char *target, bool archive) {
  qel *file = qel_open_read(path.c_str(), target);
  if (!file) return;
  // Set before the format is identified, so that it is in place for the identification and for the
  // section reads that follow.
  file->flags |= FILE_DECOMPRESS_DEBUG;
  if (archive ? qel_identify_format(file, FORMAT_ARCHIVE)
              : qel_identify_format(file, FORMAT_OBJECT)) {
    if (archive)
      read_archive(file);
    else
      read_object(file);
  }
  qel_close_file(file);
}

// Recomputes the checksum of every well-formed S-record, so that damage
// inside a record reaches the reader's later checks.
void fix_srec_checksums(bytes &b) {
  auto hex = [](unsigned char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  static const char digits[] = "0123456789ABCDEF";
  for (size_t i = 0; i + 4 < b.size(); i++) {
    if (b[i] != 'S' || hex(b[i + 2]) < 0 || hex(b[i + 3]) < 0) continue;
    size_t count = size_t(hex(b[i + 2]) * 16 + hex(b[i + 3]));
    if (count == 0 || i + 4 + 2 * count > b.size()) continue;
    // The checksum is the complement of the low byte of the sum over the count, address and data
    // bytes. For S104000041xx the count is 4 and the sum is 04 + 00 + 00 + 41 = 45 in hex, so BA
    // goes to i + 10, over the last two digits.
    unsigned sum = unsigned(count);
    bool ok = true;
    for (size_t k = 0; k + 1 < count && ok; k++) {
      int h = hex(b[i + 4 + 2 * k]), l = hex(b[i + 5 + 2 * k]);
      ok = h >= 0 && l >= 0;
      sum += unsigned(h * 16 + l);
    }
    if (!ok) continue;
    size_t at = i + 4 + 2 * (count - 1);
    b[at] = digits[(~sum >> 4) & 15];
    b[at + 1] = digits[~sum & 15];
  }
}

struct Sample {
  const char *name;
  bool archive;
  bool text;
  const char *target;  // also tried by name
};

class ContainerMutation : public ::testing::TestWithParam<Sample> {
 protected:
  void SetUp() override {
    unsetenv("WEXTARGET");
    previous_report_ = qel_set_report_handler(quiet_report);
    previous_assertion_ = qel_set_assertion_handler(quiet_assertion);
  }
  void TearDown() override {
    qel_set_report_handler(previous_report_);
    qel_set_assertion_handler(previous_assertion_);
  }
  qel_report_handler previous_report_ = nullptr;
  qel_assertion_handler previous_assertion_ = nullptr;
};

TEST_P(ContainerMutation, DamagedVariantsAreRefusedOrReadSafely) {
  const Sample &p = GetParam();
  const bytes original = build(p.name);
  ASSERT_FALSE(original.empty());
  const std::string path = std::string("damaged-") + p.name + "-" + std::to_string(getpid());
  write_file(path, original);
  {
    qel *file = qel_open_read(path.c_str(), nullptr);
    ASSERT_NE(file, nullptr);
    EXPECT_TRUE(qel_identify_format(file, p.archive ? FORMAT_ARCHIVE : FORMAT_OBJECT))
        << p.name << " is not identified undamaged";
    qel_close_file(file);
  }
  // Headers and maps are damaged more often than the members' bodies.
  std::vector<std::pair<size_t, size_t>> regions;
  if (!p.text) regions.push_back({0, std::min<size_t>(original.size(), 400)});
  std::mt19937 random(seed_for(p.name));
  // Cuts at 0, 3, 6 and so on up to 159 bytes, so the file ends within its magic, its first
  // headers or its first records.
  for (size_t length = 0; length < std::min<size_t>(original.size(), 160); length += 3) {
    write_file(path, bytes(original.begin(), original.begin() + long(length)));
    open_and_read(path, nullptr, p.archive);
  }
  const int count = rounds(300, 2000);
  for (int round = 0; round < count; round++) {
    bytes damaged = mutate(original, regions, p.text, random);
    // About two thirds of the S-record variants get valid checksums again; the rest keep what the
    // damage left, so that the reader's checksum test is exercised too.
    if (p.text && std::string(p.name) == "srec" && random() % 3 != 0) fix_srec_checksums(damaged);
    write_file(path, damaged);
    open_and_read(path, round % 2 ? p.target : nullptr, p.archive);
    // Returning here leaves the offending file on disk; the removal at the end is reached only by
    // a sweep without failures.
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round << ", file " << path;
      return;
    }
  }
  std::remove(path.c_str());
}

INSTANTIATE_TEST_SUITE_P(
    Samples, ContainerMutation,
    ::testing::Values(Sample{"gnu_archive", true, false, "elf64-littleaarch64"},
                      Sample{"bsd_archive", true, false, "elf64-littleaarch64"},
                      Sample{"thin_archive", true, false, "elf64-littleaarch64"},
                      Sample{"srec", false, true, "srec"},
                      Sample{"tekhex", false, true, "tekhex"},
                      Sample{"zlib_debug", false, false, "elf64-littleaarch64"},
                      Sample{"zstd_debug", false, false, "elf64-littleaarch64"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
