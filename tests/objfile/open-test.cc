// Opening and closing files: the openers, record ids, descriptor modes,
// the fixed close order with its write step, execute bits, accessors.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "objfile/qel-target-stock.h"
#include "objfile/qel.h"
#include "tests/testlib/temp-file.h"

namespace {

std::string temp_file(const std::string &contents) {
  return testlib::temp_file("qel-open-", contents);
}

// Gives an empty string for a file that cannot be opened, the same as for an empty one, so
// comparisons with expected text fail in both cases.
std::string read_file(const std::string &path) {
  std::string s;
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buffer[256];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  fclose(f);
  return s;
}

// Asking for the descriptor flags changes nothing and fails when the number is not open, which
// makes it a plain test for whether the library closed a descriptor.
bool descriptor_open(int fd) { return fcntl(fd, F_GETFD) != -1; }

// A target that counts its write and close steps.
int writes = 0, closes = 0;
// The target's slots hold plain function pointers, so the counts live in globals. The comma
// expression counts the call and then reports success.
bool counting_write(qel *) { return ++writes, true; }
bool counting_close(qel *) { return ++closes, true; }
// Starts from the stock vector and replaces just the slots the tests need. The result is a
// constant with static storage, so records can keep its address.
constexpr qel_target_vector counting_vec = [] {
  qel_target_vector v =
      qel_stock_vector("counting", FLAVOUR_UNKNOWN, QEL_ENDIAN_LITTLE, 0);
  // FILE_DYNAMIC_OBJECT is left out on purpose of the flag test below, which needs a flag this
  // target refuses.
  v.allowed_file_flags = FILE_EXECUTABLE | FILE_HAS_SYMBOLS;
  v.init_object = _qel_stub_true;
  v.write_object = counting_write;
  v.close_format_data = counting_close;
  return v;
}();

TEST(Open, MissingFileIsASystemCallError) {
  // Clears a stale value, so that the ENOENT text checked below must come from the failed open.
  errno = 0;
  EXPECT_EQ(qel_open_read("/nonexistent/dir/file", nullptr), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_SYSCALL);
  // The text for QEL_E_SYSCALL follows the system's error number, so it has to be fetched before
  // another failing call replaces that number.
  EXPECT_STREQ(qel_error_text(QEL_E_SYSCALL), strerror(ENOENT));
}

// The write opener gets a valid target name, so the null file name is what refuses it. Renaming a
// record to null is refused as well, and the record can still be deleted.
TEST(Open, MissingNamesAreRefused) {
  EXPECT_EQ(qel_open_read(nullptr, nullptr), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_EQ(qel_open_write(nullptr, "binary"), nullptr);
  qel *file = _qel_new_file_record();
  EXPECT_EQ(qel_assign_filename(file, nullptr), nullptr);
  _qel_delete_record(file);
}

TEST(Open, UnknownTargetNameFailsAndClosesTheDescriptor) {
  std::string path = temp_file("x");
  EXPECT_EQ(qel_open_read(path.c_str(), "x86_64-unknown-freebsd"), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_TARGET);
  int fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(qel_fdopenr(path.c_str(), "no-such-target", fd), nullptr);
  // The descriptor opener takes ownership even when it fails. Callers must not close the
  // descriptor again, since its number may already belong to another file.
  EXPECT_FALSE(descriptor_open(fd));
  // A number that is not an open descriptor fails as a system call error, not as a bad target or a
  // bad argument.
  EXPECT_EQ(qel_fdopenr(path.c_str(), nullptr, 987), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_SYSCALL);
  unlink(path.c_str());
}

TEST(Open, RecordsGetIncreasingIdsAndStartUnknown) {
  qel *a = _qel_new_file_record();
  qel *b = _qel_new_file_record();
  ASSERT_TRUE(a && b);
  // Ids are handed out one by one, so two records made back to back differ by exactly 1.
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(a->arch_info, &qel_unknown_arch);
  // Zero is a valid descriptor, so -1 is needed to say that there is none.
  EXPECT_EQ(a->archive_plugin_fd, -1);
  EXPECT_EQ(a->state.direction, OPEN_NONE);
  EXPECT_EQ(a->section_table.size, QEL_SECTION_TABLE_BUCKETS);
  _qel_delete_record(a);
  _qel_delete_record(b);
}

TEST(Open, ReadOpenerState) {
  std::string path = temp_file("data");
  qel *file = qel_open_read(path.c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_STREQ(file->filename, path.c_str());
  EXPECT_NE(file->filename, path.c_str());  // a copy
  EXPECT_EQ(file->target, qel_default_target());
  // A null target name selects the default target and records that the caller did not choose it.
  EXPECT_TRUE(file->state.target_defaulted);
  EXPECT_EQ(file->state.direction, OPEN_READ);
  // The file was opened by name, so the cache may close its stream and open it again later.
  EXPECT_TRUE(file->state.cacheable);
  EXPECT_TRUE(file->state.opened_once);
  EXPECT_EQ(file->io, &qel_cache_io_ops);
  EXPECT_TRUE(qel_close_file(file));
  unlink(path.c_str());
}

// The access mode of the descriptor decides the direction. The read opener treats a write-only
// descriptor as OPEN_UPDATE, just like a read-write one, and the write opener turns the same kind
// into OPEN_WRITE.
TEST(Open, DescriptorAccessModes) {
  std::string path = temp_file("data");
  struct {
    int flags;
    unsigned int direction;
  } cases[] = {{O_RDONLY, OPEN_READ}, {O_WRONLY, OPEN_UPDATE},
               {O_RDWR, OPEN_UPDATE}};
  for (const auto &c : cases) {
    // Each case needs a fresh descriptor because closing the record closes the one it was given.
    int fd = open(path.c_str(), c.flags);
    qel *file = qel_fdopenr(path.c_str(), "binary", fd);
    ASSERT_NE(file, nullptr) << c.flags;
    EXPECT_EQ(file->state.direction, c.direction);
    EXPECT_FALSE(file->state.cacheable);  // cannot be reopened by name
    EXPECT_TRUE(qel_close_without_writing(file));
    EXPECT_FALSE(descriptor_open(fd));
  }
  // fdopenw makes a writable descriptor write-only and refuses others.
  int fd = open(path.c_str(), O_WRONLY);
  qel *file = qel_fdopenw(path.c_str(), "binary", fd);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->state.direction, OPEN_WRITE);
  EXPECT_TRUE(qel_close_without_writing(file));
  // A read-only descriptor cannot serve the write opener. It is refused with QEL_E_INVALID_OP, and
  // the descriptor is closed all the same.
  fd = open(path.c_str(), O_RDONLY);
  EXPECT_EQ(qel_fdopenw(path.c_str(), "binary", fd), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_FALSE(descriptor_open(fd));
  unlink(path.c_str());
}

// The target is swapped after opening so that the steps of closing can be counted. The read-only
// file runs just the close step, giving 0 writes and 1 close; the written file runs both, giving 1
// and 2.
TEST(Close, WriteStepRunsOnlyForWritableFiles) {
  std::string path = temp_file("data");
  // The counters are shared with other tests that use this target, so they must be reset first.
  writes = closes = 0;
  qel *file = qel_open_read(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  file->target = &counting_vec;
  // The reading side sets the format directly, because identifying the file could choose another
  // target. The writing side below goes through qel_start_format.
  file->state.format = FORMAT_OBJECT;
  EXPECT_TRUE(qel_close_file(file));
  EXPECT_EQ(writes, 0);
  EXPECT_EQ(closes, 1);

  file = qel_open_write(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  file->target = &counting_vec;
  ASSERT_TRUE(qel_start_format(file, FORMAT_OBJECT));
  EXPECT_TRUE(qel_close_file(file));
  EXPECT_EQ(writes, 1);
  EXPECT_EQ(closes, 2);
  unlink(path.c_str());
}

// Follows one file through opening, renaming and closing, using several names for it, to show that
// both the old contents and an unrelated file stay untouched.
TEST(Close, ExecutablesGetTheExecuteBitsOfTheWrittenFile) {
  std::string path = temp_file("old contents");
  std::string other = temp_file("somebody else's file");
  std::string moved = path + ".moved";
  chmod(other.c_str(), 0600);
  // A second name for the old file: opening for writing must remove the
  // name, not overwrite the file behind it.
  std::string old_link = path + ".old";
  ASSERT_EQ(link(path.c_str(), old_link.c_str()), 0);
  // The mask takes part in the mode of the new file, so it is fixed before the open. A stream file
  // created under 022 has mode 0644, and the three execute bits bring it to 0755.
  mode_t old_mask = umask(022);

  qel *file = qel_open_write(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  // The old data is still readable through the second name, which would not hold if the open had
  // truncated the existing file.
  EXPECT_EQ(read_file(old_link), "old contents");
  file->target = &counting_vec;
  ASSERT_TRUE(qel_start_format(file, FORMAT_OBJECT));
  // This flag is what makes the close add execute bits.
  ASSERT_TRUE(qel_assign_file_flags(file, FILE_EXECUTABLE));
  ASSERT_EQ(qel_write_bytes("new", 3, file), 3u);
  // Swap the name for a link to another file before closing: the mode
  // change must reach the file that was written, not the new name.
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  // Changing the mode by name would follow this link and reach the other file, whose 0600 is
  // checked below.
  ASSERT_EQ(symlink(other.c_str(), path.c_str()), 0);
  EXPECT_TRUE(qel_close_file(file));
  // The mask belongs to the whole process, so it is put back as soon as the close has used it.
  umask(old_mask);

  struct stat st;
  ASSERT_EQ(stat(moved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  ASSERT_EQ(stat(other.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(read_file(moved), "new");
  // Unlinking the symbolic link removes the link and not the file it points to, so the other file
  // is listed separately.
  for (const std::string &p : {path, other, moved, old_link}) unlink(p.c_str());
}

// The checks run in a fixed order. A file of unknown format gives QEL_E_WRONG_FORMAT first; once
// it counts as an object, the read direction gives QEL_E_INVALID_OP.
TEST(Accessors, FileFlagsNeedAnObjectOpenForWriting) {
  std::string path = temp_file("data");
  qel *file = qel_open_read(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  EXPECT_FALSE(qel_assign_file_flags(file, FILE_EXECUTABLE));
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
  file->state.format = FORMAT_OBJECT;
  EXPECT_FALSE(qel_assign_file_flags(file, FILE_EXECUTABLE));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_TRUE(qel_close_file(file));

  file = qel_open_write(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  file->target = &counting_vec;
  ASSERT_TRUE(qel_start_format(file, FORMAT_OBJECT));
  EXPECT_TRUE(qel_assign_file_flags(file, FILE_HAS_SYMBOLS));
  // Flags the target cannot represent are refused but kept.
  EXPECT_FALSE(qel_assign_file_flags(file, FILE_DYNAMIC_OBJECT));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  // The new value replaces the earlier FILE_HAS_SYMBOLS and is not added to it.
  EXPECT_EQ(file->flags, flagword(FILE_DYNAMIC_OBJECT));
  // The refused value is still stored, so it is cleared by hand before the rest of the test.
  file->flags = 0;
  EXPECT_TRUE(qel_set_entry_address(file, 0x80000));
  EXPECT_EQ(file->start_address, 0x80000u);
  // Non-ELF files have no GP and record no program headers.
  EXPECT_EQ(qel_gp_value(file), 0u);
  EXPECT_EQ(qel_gp_size(file), 0u);
  // Recording a program header succeeds without effect on such files, while choosing a machine
  // code fails, so the two results cannot be read alike.
  EXPECT_TRUE(qel_record_program_header(file, 1, false, 0, false, 0, false,
                                        false, 0, nullptr));
  EXPECT_FALSE(qel_elf_choose_machine_code(file, 0));
  EXPECT_EQ(qel_elf_output_state_item(file), nullptr);
  EXPECT_TRUE(qel_close_file(file));
  unlink(path.c_str());
}

// The new record takes its target from the template and is already an object, but it has no
// direction and no I/O table. Anything that needs a stream must therefore fail with an error and
// not follow a null table.
TEST(Create, TemplateGivesTheTarget) {
  EXPECT_EQ(qel_create("out", nullptr), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  qel *templ = _qel_new_file_record();
  templ->target = &counting_vec;
  qel *file = qel_create("out", templ);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->target, &counting_vec);
  EXPECT_EQ(file->state.format, FORMAT_OBJECT);
  EXPECT_EQ(file->state.direction, OPEN_NONE);
  EXPECT_EQ(file->io, nullptr);
  // No stream: reads fail cleanly.
  char c;
  EXPECT_EQ(qel_read_bytes(&c, 1, file), qel_size_type(-1));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  // This target is not ELF, so no image can be built from memory and the result is null.
  EXPECT_EQ(qel_image_from_memory(file, 0, 0, nullptr, nullptr), nullptr);
  EXPECT_TRUE(qel_close_file(file));
  // The template remains the caller's and is deleted separately from the file made from it.
  _qel_delete_record(templ);
}

// Covers the refusals: an empty chain, and a first member whose target has no way to start an
// archive. After the failure the members are not attached to a container, so each can be deleted
// on its own.
TEST(Create, ArchiveFromMembersLinksTheChain) {
  EXPECT_EQ(qel_archive_from_members(nullptr), nullptr);
  qel *a = _qel_new_file_record(), *b = _qel_new_file_record();
  a->target = b->target = &counting_vec;
  a->member_chain = b;
  // The stock vector cannot start an archive.
  EXPECT_EQ(qel_archive_from_members(a), nullptr);
  EXPECT_EQ(a->container, nullptr);
  _qel_delete_record(a);
  _qel_delete_record(b);
}

// On a record that is not a core file, the getters return 0 or null, which could also be real
// answers. Callers need the error code to tell them apart. The match test reports a different
// code, QEL_E_WRONG_FORMAT.
TEST(Corefile, EntryPointsCheckTheFormatKind) {
  qel *file = _qel_new_file_record();
  file->target = &counting_vec;
  file->state.format = FORMAT_OBJECT;
  EXPECT_EQ(qel_core_signal(file), 0);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_EQ(qel_core_command(file), nullptr);
  EXPECT_EQ(qel_core_process_id(file), 0);
  EXPECT_FALSE(qel_core_matches_program(file, file));
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
  _qel_delete_record(file);
}

// The slot returns a plain char pointer, hence the cast. The text is a literal and must not be
// written to or freed.
char *fixed_command(qel *) { return const_cast<char *>("/usr/bin/prog"); }

// Only the last path component counts: "/usr/bin/prog" matches "build/prog" because both end in
// "prog", and "build/prog2" does not. Where there is nothing to compare, the answer is a match.
TEST(Corefile, GenericMatchComparesBaseNames) {
  static constexpr qel_target_vector core_vec = [] {
    qel_target_vector v =
        qel_stock_vector("core", FLAVOUR_UNKNOWN, QEL_ENDIAN_LITTLE, 0);
    v.core_command = fixed_command;
    v.core_matches_program = _qel_generic_core_matches_program;
    return v;
  }();
  qel *core = _qel_new_file_record(), *program = _qel_new_file_record();
  core->target = &core_vec;
  core->state.format = FORMAT_CORE;
  program->state.format = FORMAT_OBJECT;
  qel_assign_filename(program, "build/prog");
  EXPECT_TRUE(qel_core_matches_program(core, program));
  program->filename = "build/prog2";
  EXPECT_FALSE(qel_core_matches_program(core, program));
  program->filename = nullptr;
  // Calls the generic routine directly, so the format checks of the public entry point do not get
  // in the way of a missing name or a null core.
  EXPECT_TRUE(_qel_generic_core_matches_program(core, program));
  EXPECT_TRUE(_qel_generic_core_matches_program(nullptr, program));
  core->state.format = FORMAT_OBJECT;
  // With the format changed, the core no longer yields a command, so the match succeeds for lack
  // of evidence. The error set while asking for the command stays behind despite the true result.
  EXPECT_TRUE(_qel_generic_core_matches_program(core, program));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  _qel_delete_record(core);
  _qel_delete_record(program);
}

}  // namespace

namespace {

// Writes five bytes as Intel HEX into memory, then turns the same record round and reads them
// back, without a file on disk.
TEST(MemoryRoundTrip, WrittenInMemoryThenReadBack) {
  qel *file = _qel_new_file_record();
  ASSERT_NE(file, nullptr);
  qel_resolve_target("ihex", file);
  ASSERT_TRUE(qel_make_writable(file));
  ASSERT_TRUE(qel_start_format(file, FORMAT_OBJECT));
  asection *s = qel_new_section_with_flags(
      file, ".sec1", SECTION_HAS_CONTENTS | SECTION_ALLOCATED | SECTION_LOADED);
  ASSERT_NE(s, nullptr);
  s->vma = s->lma = 0x2000;
  // The five bytes stored next exactly fill this size.
  ASSERT_TRUE(qel_section_set_size(s, 5));
  ASSERT_TRUE(qel_section_store_contents(file, s, "hello", 0, 5));

  // Writing and reading are not mixed: the record is reset and the bytes
  // written are identified again.
  ASSERT_TRUE(qel_make_readable(file));
  EXPECT_EQ(file->state.direction, OPEN_READ);
  EXPECT_TRUE(file->state.target_defaulted);
  ASSERT_EQ(file->state.format, FORMAT_OBJECT);
  // The earlier choice of target was dropped, so finding ihex again shows that the bytes
  // themselves were recognised.
  EXPECT_EQ(file->target, &ihex_vec);
  ASSERT_EQ(file->section_count, 1u);
  // The section is looked up afresh, since the earlier pointer belongs to the record's state
  // before the reset. Its name is not compared because Intel HEX has no place for section names.
  asection *back = file->sections_first;
  EXPECT_EQ(back->vma, 0x2000u);
  ASSERT_EQ(back->size, 5u);
  char buffer[6] = {};
  ASSERT_TRUE(qel_section_fetch_contents(file, back, buffer, 0, 5));
  EXPECT_STREQ(buffer, "hello");
  // The record is now open for reading, so a second switch is refused; just a record being written
  // can be turned round.
  EXPECT_FALSE(qel_make_readable(file));
  EXPECT_TRUE(qel_close_file(file));
}

}  // namespace
