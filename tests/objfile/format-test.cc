// Format identification: the default target, named targets, the scan of
// the target list, undoing failed probes, held messages, and bad input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/testlib/temp-file.h"

namespace {

std::string temp_file(const std::string &contents) {
  return testlib::temp_file("qel-format-", contents);
}

// Four bytes at 0x0100, then the end record.
const char kHex[] = ":0401000001020304F1\n:00000001FF\n";

// path is declared before file because members are initialised in declaration order and opening
// needs the finished path. A failed open leaves file null, which the destructor allows for; it
// closes the file before removing it from disk.
struct opened {
  std::string path;
  qel *file;
  opened(const std::string &contents, const char *target)
      : path(temp_file(contents)), file(qel_open_read(path.c_str(), target)) {
    EXPECT_NE(file, nullptr);
  }
  ~opened() {
    if (file) qel_close_file(file);
    unlink(path.c_str());
  }
};

TEST(Identify, RawDataIsNotRecognisedAndBinaryIsNeverTried) {
  opened raw(std::string("\x01\x02 raw bytes, no format\n", 24), nullptr);
  // Puts something in the arena ahead of the probes, so the later comparison can show that undoing
  // them did not release memory the caller already held.
  qel_arena_alloc(raw.file, 8);  // something allocated before
  uint64_t arena_before = raw.file->arena_bytes;
  EXPECT_FALSE(qel_identify_format(raw.file, FORMAT_OBJECT));
  EXPECT_EQ(qel_last_error(), QEL_E_UNRECOGNISED);
  // Every probe was undone.
  EXPECT_EQ(raw.file->target, qel_default_target());
  EXPECT_EQ(raw.file->state.format, FORMAT_UNKNOWN);
  EXPECT_EQ(raw.file->section_count, 0u);
  EXPECT_EQ(raw.file->sections_first, nullptr);
  EXPECT_EQ(raw.file->arch_info, &qel_unknown_arch);
  EXPECT_GE(raw.file->arena_bytes, arena_before);
  EXPECT_FALSE(raw.file->state.pinned);
  // Named, "binary" takes anything.
  opened named(std::string("\x01\x02 raw bytes, no format\n", 24), "binary");
  // The same 24 bytes that the scan refused are accepted here, because the caller asked for this
  // target by name.
  ASSERT_TRUE(qel_identify_format(named.file, FORMAT_OBJECT));
  EXPECT_EQ(named.file->target, &binary_vec);
  EXPECT_EQ(named.file->section_count, 1u);
}

TEST(Identify, ScanFindsTheOneMatchingTarget) {
  opened hex(kHex, nullptr);
  ASSERT_TRUE(qel_identify_format(hex.file, FORMAT_OBJECT));
  EXPECT_EQ(hex.file->target, &ihex_vec);
  EXPECT_EQ(hex.file->state.format, FORMAT_OBJECT);
  ASSERT_EQ(hex.file->section_count, 1u);
  // In the first record, 04 is the byte count, 0100 the address and 00 the type, followed by data
  // 01 02 03 04. The bytes add up to 0x0F, whose two's complement is the checksum F1.
  EXPECT_EQ(hex.file->sections_first->vma, 0x100u);
  EXPECT_EQ(hex.file->sections_first->size, 4u);
  EXPECT_EQ(hex.file->state.lto_kind, LTO_PLAIN_OBJECT);
  EXPECT_FALSE(hex.file->state.pinned);
  // Already identified: the same kind answers true, another false,
  // without probing again.
  EXPECT_TRUE(qel_identify_format(hex.file, FORMAT_OBJECT));
  // Clearing first shows that asking an identified file for another kind answers false without
  // setting an error, so a caller cannot learn the reason from qel_last_error.
  qel_clear_error();
  EXPECT_FALSE(qel_identify_format(hex.file, FORMAT_ARCHIVE));
  EXPECT_EQ(qel_last_error(), QEL_E_OK);
  EXPECT_EQ(hex.file->section_count, 1u);
}

// A failed attempt leaves the format unknown and removes what its probes built, so a later call
// can start over. The single section at the end shows that nothing was left behind or added twice.
TEST(Identify, AFailedKindCanBeFollowedByAnother) {
  opened hex(kHex, nullptr);
  EXPECT_FALSE(qel_identify_format(hex.file, FORMAT_ARCHIVE));
  EXPECT_EQ(qel_last_error(), QEL_E_UNRECOGNISED);
  EXPECT_FALSE(qel_identify_format(hex.file, FORMAT_CORE));
  ASSERT_TRUE(qel_identify_format(hex.file, FORMAT_OBJECT));
  EXPECT_EQ(hex.file->target, &ihex_vec);
  EXPECT_EQ(hex.file->section_count, 1u);
}

TEST(Identify, ExplicitTargetIsNotScannedPast) {
  // A valid Intel Hex file named as another format is refused outright.
  opened hex(kHex, "tekhex");
  // Starts as a non-null junk pointer, so the later null check proves that the call itself writes
  // the result even when it fails. Nothing may dereference it before then.
  const char **matching = reinterpret_cast<const char **>(1);
  EXPECT_FALSE(qel_identify_format_matches(hex.file, FORMAT_OBJECT, &matching));
  EXPECT_EQ(qel_last_error(), QEL_E_UNRECOGNISED);
  EXPECT_EQ(matching, nullptr);
  EXPECT_EQ(hex.file->target, &tekhex_vec);
  EXPECT_EQ(hex.file->section_count, 0u);

  opened raw("plain text\n", "ihex");
  EXPECT_FALSE(qel_identify_format(raw.file, FORMAT_OBJECT));
  EXPECT_EQ(qel_last_error(), QEL_E_UNRECOGNISED);
}

TEST(Identify, UnknownKindAndWrongDirection) {
  opened hex(kHex, nullptr);
  // FORMAT_UNKNOWN is a state and not a kind one can ask for, so the request fails even though the
  // file is valid Intel Hex.
  EXPECT_FALSE(qel_identify_format(hex.file, FORMAT_UNKNOWN));
  EXPECT_EQ(qel_last_error(), QEL_E_UNRECOGNISED);

  qel *file = _qel_new_file_record();
  file->target = &ihex_vec;
  // Identification reads a file, so one opened for writing is refused with QEL_E_INVALID_OP, a
  // different error from the one for unknown contents.
  ASSERT_TRUE(qel_make_writable(file));
  EXPECT_FALSE(qel_identify_format(file, FORMAT_OBJECT));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  file->state.format = 5;
  EXPECT_FALSE(qel_start_format(file, FORMAT_OBJECT));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  // Puts a valid state back before closing, as 5 was stored only to make qel_start_format refuse.
  file->state.format = FORMAT_UNKNOWN;
  EXPECT_TRUE(qel_close_without_writing(file));
}

TEST(Identify, FormatNames) {
  EXPECT_STREQ(qel_format_name(FORMAT_UNKNOWN), "unknown");
  EXPECT_STREQ(qel_format_name(FORMAT_CORE), "core");
  EXPECT_STREQ(qel_format_name(4), "invalid");
}

// The second record's bytes 04, 00, 00, 00, 01, 02, 03 and 04 add up to 0x0E, so the right
// checksum is F2 and FF is wrong. The complaint is held during the scan and printed after it,
// since no other target disagrees.
TEST(Identify, MessagesOfTheOnlyComplainingTargetAreShown) {
  // A bad checksum on the second record: the Intel Hex probe complains,
  // no other target recognises the file.
  opened bad(":0401000001020304F1\n:0400000001020304FF\n", nullptr);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(qel_identify_format(bad.file, FORMAT_OBJECT));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(qel_last_error(), QEL_E_UNRECOGNISED);
  EXPECT_NE(err.find("bad checksum in Intel Hex file"), std::string::npos)
      << err;
  // Printed once.
  EXPECT_EQ(err.find("bad checksum"), err.rfind("bad checksum")) << err;
}

TEST(Identify, TruncatedAndCorruptInputsFailCleanly) {
  // The ELF magic is split into two literals because the E would otherwise be read as another hex
  // digit of \x7f. Explicit lengths are given where the bytes might hold a NUL, which would end a
  // plain string early.
  const std::string inputs[] = {
      "",
      ":",
      ":04010000010203",           // record cut short
      ":0401000001020304F1",       // no end record, no newline
      ":FF010000",                 // a count that runs past the file
      ":0401000001020304G1\n",     // not a hex digit
      std::string("\x7f" "ELF\x02\x01\x01", 7),  // a truncated ELF header
      std::string(64, '\0'),
  };
  for (const std::string &input : inputs) {
    opened f(input, nullptr);
    // Complaints are expected and thrown away. The capture has to end within the same round,
    // because gtest allows one stderr capture at a time.
    testing::internal::CaptureStderr();
    bool ok = qel_identify_format(f.file, FORMAT_OBJECT);
    testing::internal::GetCapturedStderr();
    if (ok) {
      // Whatever accepted it must give consistent sections.
      for (asection *s = f.file->sections_first; s; s = s->next) {
        // The buffer is sized from the section's own claim, so reading the full size exercises
        // that claim. The fetch may fail; its result is not checked.
        std::string buffer(s->size, '\0');
        qel_section_fetch_contents(f.file, s, buffer.data(), 0, s->size);
      }
    } else {
      EXPECT_EQ(f.file->section_count, 0u);
      EXPECT_EQ(f.file->state.format, FORMAT_UNKNOWN);
    }
  }
}

}  // namespace

namespace {

// Vectors that differ only in name and probe priority.
qel_target_vector with_priority(const char *name, uint8_t priority) {
  qel_target_vector v = tekhex_vec;
  v.name = name;
  v.probe_priority = priority;
  return v;
}

TEST(Choose, BestPriorityAndTies) {
  const qel_target_vector a1 = with_priority("a1", 1), b2 = with_priority("b2", 2),
                          c0 = with_priority("c0", 0), d0 = with_priority("d0", 0),
                          e1 = with_priority("e1", 1), f1 = with_priority("f1", 1);
  const qel_target_vector *none[1] = {};
  struct match {
    const qel_target_vector *target;
    unsigned int adjusted;  // priority after any OS ABI ranking
  };
  struct {
    const char *what;
    std::vector<match> matches;
    const qel_target_vector *chosen;
    bool ambiguous;
  } cases[] = {
      {"one match", {{&b2, 2}}, &b2, false},
      {"priority 1 beats 2", {{&b2, 2}, {&a1, 1}}, &a1, false},
      {"two of priority 0 and nothing else", {{&c0, 0}, {&d0, 0}}, nullptr,
       true},
      {"a tie below a worse match: the first of the tie",
       {{&b2, 2}, {&e1, 1}, {&f1, 1}}, &e1, false},
      // OS ABI ranking made two priority-1 targets 0: no entry's own
      // priority is that low, so the last entry is taken.
      {"ranked tie", {{&a1, 1}, {&e1, 0}, {&f1, 0}}, &f1, false},
  };
  for (auto &c : cases) {
    std::vector<const qel_target_vector *> objects;
    // One above the largest uint8_t value, so the first match lowers it whatever its priority is.
    unsigned int best_priority = 256;
    int best_count = 0;
    const qel_target_vector *best = nullptr;
    for (const match &m : c.matches) {
      objects.push_back(m.target);
      // A better match restarts the count and is then counted by the equality test below. For
      // priorities 2, 1, 1 this ends with best_priority 1, best_count 2 and best at f1, the last
      // of the tie, although e1 is the expected choice.
      if (m.adjusted < best_priority) {
        best_priority = m.adjusted;
        best_count = 0;
      }
      if (m.adjusted == best_priority) {
        best = m.target;
        ++best_count;
      }
    }
    // No archive candidates are passed, and the default target is not among the matches, so the
    // result rests on priorities alone.
    qel_match_choice choice = _qel_choose_match(
        objects.data(), int(objects.size()), best_priority, best_count, best,
        none, 0, nullptr, &aarch64_elf64_le_vec);
    EXPECT_EQ(choice.chosen, c.chosen) << c.what;
    EXPECT_EQ(choice.ambiguous, c.ambiguous) << c.what;
  }
}

// With no object matches, the archive candidates are considered instead. They are copied into
// objects, which therefore needs room for them, and the count comes back in object_count.
TEST(Choose, ArchivesWithForeignMembers) {
  const qel_target_vector x = with_priority("x", 0), y = with_priority("y", 0);
  const qel_target_vector *objects[4] = {};
  const qel_target_vector *one[] = {&x};
  qel_match_choice c = _qel_choose_match(objects, 0, 256, 0, nullptr, one, 1,
                                         &x, &aarch64_elf64_le_vec);
  EXPECT_EQ(c.chosen, &x);
  const qel_target_vector *two[] = {&y, &x};
  c = _qel_choose_match(objects, 0, 256, 0, nullptr, two, 2, &x,
                        &aarch64_elf64_le_vec);
  EXPECT_EQ(c.chosen, &y);  // moved to the front, the first taken
  EXPECT_EQ(c.object_count, 2);
  EXPECT_EQ(objects[1], &x);
  // The default target as the archive candidate wins.
  const qel_target_vector *with_default[] = {&y, &aarch64_elf64_le_vec};
  c = _qel_choose_match(objects, 0, 256, 0, nullptr, with_default, 2,
                        &aarch64_elf64_le_vec, &aarch64_elf64_le_vec);
  EXPECT_EQ(c.chosen, &aarch64_elf64_le_vec);
  // A count of 0 makes the array's contents irrelevant. Having no candidate at all gives a null
  // choice that is not ambiguous, so callers can tell it from a tie.
  c = _qel_choose_match(objects, 0, 256, 0, nullptr, with_default, 0,
                        nullptr, &aarch64_elf64_le_vec);
  EXPECT_EQ(c.chosen, nullptr);
  EXPECT_FALSE(c.ambiguous);
}

}  // namespace
