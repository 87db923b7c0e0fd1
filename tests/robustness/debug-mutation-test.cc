// Damaged debug sections of real clang programs through the nearest-line
// lookup: bytes of .debug_info, .debug_abbrev, .debug_line, .debug_str,
// .debug_rnglists and the rest overwritten (fixed seeds), then every text
// address looked up with all its inlined callers.  The reader must answer
// or refuse, never crash, hang or read outside its buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "objfile/qel.h"
#include "samples.h"

using namespace robustness;

namespace {

const char kSource[] = R"(
struct point { int x, y; };
static inline int dot(point a, point b) { return a.x * b.x + a.y * b.y; }
template <typename T> static inline T twice(T v) { return v + v; }
static int table[32];
__attribute__((noinline)) int score(int n) {
  int s = 0;
  for (int i = 0; i < n; i++) {
    point p{table[i & 31], i};
    s += twice(dot(p, point{i, 3}));
    if (s & 1) s = twice<long>(s) >> 1;
  }
  return s;
}
int value = 5;
extern "C" void _start() { table[3] = score(value); for (;;) {} }
)";

struct debug_sample {
  std::string name;
  bytes data;
  std::vector<std::pair<size_t, size_t>> debug_regions;  // file ranges
};

const debug_sample &sample_for(const std::string &name, const std::string &flags) {
  static std::map<std::string, debug_sample> made;
  auto it = made.find(name);
  if (it != made.end()) return it->second;
  std::string dir = scratch_dir();
  std::string src = dir + "/debug-" + name + ".cc";
  std::string exe = dir + "/debug-" + name;
  write_file(src, bytes(kSource, kSource + strlen(kSource)));
  int status = 0;
  run("clang-19 --target=aarch64-none-elf " + flags + " -c '" + src + "' -o '" + exe +
          ".o' && ld.lld-19 -e _start '" + exe + ".o' -o '" + exe + "'",
      &status);
  debug_sample s;
  s.name = name;
  if (status == 0) {
    s.data = read_file(exe);
    qel *file = qel_open_read(exe.c_str(), nullptr);
    if (file && qel_identify_format(file, FORMAT_OBJECT))
      for (asection *sec = file->sections_first; sec; sec = sec->next)
        if (strncmp(sec->name, ".debug_", 7) == 0 && sec->size)
          s.debug_regions.push_back({size_t(sec->file_position), size_t(sec->size)});
    if (file) qel_close_file(file);
  }
  return made.emplace(name, std::move(s)).first->second;
}

// A few bytes of one debug section changed: single bytes, all-ones and
// zero runs, continuation bytes that lengthen LEB128 numbers, and 32-bit
// fields set to small or huge values.
bytes damage(const debug_sample &s, std::mt19937 &random) {
  bytes b = s.data;
  int changes = 1 + int(random() % 4);
  for (int i = 0; i < changes; i++) {
    const auto &[start, size] = s.debug_regions[random() % s.debug_regions.size()];
    size_t at = start + random() % size;
    size_t room = std::min(b.size() - at, start + size - at);
    switch (random() % 5) {
      case 0:
        b[at] = uint8_t(random());
        break;
      case 1:
        memset(&b[at], 0xff, std::min<size_t>(room, 1 + random() % 8));
        break;
      case 2:
        memset(&b[at], 0, std::min<size_t>(room, 1 + random() % 8));
        break;
      case 3:
        memset(&b[at], 0x80 | (random() & 0x7f), std::min<size_t>(room, 1 + random() % 12));
        break;
      default:
        if (room >= 4) {
          uint32_t v = random() % 2 ? uint32_t(random() % 64) : uint32_t(random());
          memcpy(&b[at], &v, 4);
        }
        break;
    }
  }
  return b;
}

// Every instruction address of the text with its inlined callers; the
// chain is bounded so that a loop would show as a failure, not a hang.
// Answers that named a line.
int look_up_everything(qel *file) {
  int lines = 0;
  const qel_target_vector *t = file->target;
  long size = t->symbol_table_bytes(file);
  std::vector<asymbol *> symbols(size > 0 ? size_t(size) / sizeof(asymbol *) + 1 : 1);
  if (size <= 0 || t->read_symbols(file, symbols.data()) < 0) symbols.assign(1, nullptr);
  for (asection *s = file->sections_first; s; s = s->next) {
    if (!(s->flags & SECTION_CODE)) continue;
    for (qel_vma offset = 0; offset < s->size; offset += 4) {
      const char *file_name = nullptr, *function = nullptr;
      unsigned line = 0, discriminator = 0;
      if (!t->nearest_line(file, symbols.data(), s, offset, &file_name, &function,
                           &line, &discriminator))
        continue;
      touch(file_name);
      touch(function);
      if (line) lines++;
      int depth = 0;
      while (t->inline_caller(file, &file_name, &function, &line)) {
        touch(file_name);
        touch(function);
        EXPECT_LT(++depth, 1000) << "inlined-caller chain without end";
        if (depth >= 1000) return lines;
      }
    }
  }
  return lines;
}

struct variant {
  const char *name;
  const char *flags;
};

class DebugMutation : public ::testing::TestWithParam<variant> {};

TEST_P(DebugMutation, DamagedDebugSectionsAreAnsweredOrRefusedSafely) {
  const debug_sample &s = sample_for(GetParam().name, GetParam().flags);
  ASSERT_FALSE(s.data.empty()) << "clang-19 could not build the sample";
  ASSERT_FALSE(s.debug_regions.empty());
  std::string path = scratch_dir() + "/debug-damaged-" + s.name;
  {
    // The undamaged program answers lines, so the sweep reaches the reader.
    write_file(path, s.data);
    qel *file = qel_open_read(path.c_str(), nullptr);
    ASSERT_TRUE(file && qel_identify_format(file, FORMAT_OBJECT));
    EXPECT_GT(look_up_everything(file), 10);
    qel_close_file(file);
  }
  quiet_library quiet;
  int answered = 0;
  std::mt19937 random(seed_for("debug-" + s.name));
  const int count = rounds(150, 1500);
  for (int round = 0; round < count; round++) {
    write_file(path, damage(s, random));
    qel *file = qel_open_read(path.c_str(), nullptr);
    ASSERT_NE(file, nullptr);
    if (qel_identify_format(file, FORMAT_OBJECT)) answered += look_up_everything(file) > 0;
    qel_close_file(file);
    if (HasFailure()) return;
  }
  // Most damage leaves some unit readable.
  EXPECT_GT(answered, count / 4);
}

INSTANTIATE_TEST_SUITE_P(
    Clang, DebugMutation,
    ::testing::Values(variant{"dwarf5", "-O2 -g"}, variant{"dwarf4", "-O2 -gdwarf-4"},
                      variant{"dwarf64", "-O2 -g -gdwarf64"},
                      variant{"dwarf5_sections", "-O1 -g -ffunction-sections"}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
