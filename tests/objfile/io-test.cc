// The I/O layer: in-memory files, archive-member clamping, skipped seeks,
// caller callbacks, time stamps, and the open-file cache closing and
// reopening streams.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/testlib/temp-file.h"

namespace {

// Nothing here removes the file, so each test that calls this unlinks the returned path itself.
std::string temp_file(const std::string &contents) {
  return testlib::temp_file("qel-io-", contents);
}

// Builds a writable in-memory record by hand, setting the target before qel_make_writable. The
// caller owns the result and ends with qel_close_without_writing, so the binary target's write
// step is not part of these tests.
qel *memory_file() {
  qel *file = _qel_new_file_record();
  EXPECT_NE(file, nullptr);
  file->target = &binary_vec;
  EXPECT_TRUE(qel_make_writable(file));
  return file;
}

// Seeking beyond the end of a writable memory file is allowed, and the next write fills the gap.
// One byte at offset 200 of an empty file gives a size of 201, with offsets 0 to 199 reading as
// zero.
TEST(MemoryIo, WritePastTheEndGrowsInSteps) {
  qel *file = memory_file();
  ASSERT_EQ(qel_seek_to(file, 200, SEEK_SET), 0);
  const qel_byte one = 0x5a;
  ASSERT_EQ(qel_write_bytes(&one, 1, file), 1u);
  // For a memory-backed record the stream field points to a qel_memory_buffer. For a file opened
  // by name it is a FILE, so this cast depends on how the record was made.
  auto *memory = static_cast<qel_memory_buffer *>(file->stream);
  EXPECT_EQ(memory->size, 201u);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(memory->buffer[i], 0) << i;
  EXPECT_EQ(memory->buffer[200], 0x5a);
  struct stat st;
  ASSERT_EQ(qel_stat(file, &st), 0);
  EXPECT_EQ(st.st_size, 201);
  // Reading back through the same record.
  ASSERT_EQ(qel_seek_to(file, 199, SEEK_SET), 0);
  // Offset 199 is the last zero byte of the gap and offset 200 holds 0x5a, so the written byte
  // lands in two[1].
  qel_byte two[2];
  EXPECT_EQ(qel_read_bytes(two, 2, file), 2u);
  EXPECT_EQ(two[1], 0x5a);
  // A read past the end copies what is there.
  qel_byte more[8];
  // The position is now 201, equal to the size, so nothing is left to copy. The result is 0 with
  // an error set, unlike a member read at its end, which returns -1.
  EXPECT_EQ(qel_read_bytes(more, 8, file), 0u);
  EXPECT_EQ(qel_last_error(), QEL_E_TRUNCATED);
  EXPECT_TRUE(qel_close_without_writing(file));
}

TEST(MemoryIo, ReadOnlySeekPastTheEndStopsAtTheEnd) {
  qel *file = memory_file();
  const char text[] = "0123456789";
  ASSERT_EQ(qel_write_bytes(text, 10, file), 10u);
  // The direction is changed by hand because qel_make_readable would also reset the record and
  // identify its bytes. While the direction was still OPEN_WRITE, a seek to 50 would have been
  // accepted.
  file->state.direction = OPEN_READ;
  // Clears any earlier error so that the code checked below must come from the seek.
  qel_clear_error();
  EXPECT_EQ(qel_seek_to(file, 50, SEEK_SET), -1);
  EXPECT_EQ(qel_last_error(), QEL_E_TRUNCATED);
  // The refused seek leaves the position at the end of the ten bytes, not at the requested 50.
  EXPECT_EQ(qel_tell_position(file), 10);
  EXPECT_TRUE(qel_close_without_writing(file));
}

// The order of calls matters. A fresh record cannot be made readable, since nothing has been
// written to it, and it can be made writable once; the second attempt is refused and the record
// stays open for writing.
TEST(MemoryIo, ReadableAgainAfterMakeWritable) {
  qel *file = _qel_new_file_record();
  file->target = &binary_vec;
  EXPECT_FALSE(qel_make_readable(file));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  ASSERT_TRUE(qel_make_writable(file));
  EXPECT_FALSE(qel_make_writable(file));
  EXPECT_TRUE(file->flags & FILE_MEMORY_BACKED);
  EXPECT_EQ(file->state.direction, OPEN_WRITE);
  EXPECT_TRUE(qel_close_without_writing(file));
}

// The member is described by hand instead of being parsed from an archive header. "HEADER...." is
// ten bytes long, so origin 10 with size 5 covers exactly "abcde", and a read that ran over would
// pick up "FOLLOWING".
TEST(MemberIo, ReadsAreClampedToTheMember) {
  std::string path = temp_file("HEADER....abcdeFOLLOWING");
  qel *archive = qel_open_read(path.c_str(), "binary");
  ASSERT_NE(archive, nullptr);
  qel *member = _qel_new_member_record(archive);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->container, archive);
  EXPECT_EQ(member->io, archive->io);
  member->origin = 10;
  auto *data = static_cast<qel_member_data *>(calloc(1, sizeof(qel_member_data)));
  // This size is the limit that the reads and qel_file_byte_size are held to below. The calloc
  // above leaves the other fields zero.
  data->parsed_size = 5;
  member->member_data = data;

  // Positions in a member count from its origin, so 0 here means offset 10 of the archive file.
  ASSERT_EQ(qel_seek_to(member, 0, SEEK_SET), 0);
  char buffer[16] = {};
  // Sixteen bytes are asked for and five arrive. The buffer starts zeroed, which terminates the
  // string compared next.
  EXPECT_EQ(qel_read_bytes(buffer, sizeof buffer, member), 5u);
  EXPECT_STREQ(buffer, "abcde");
  // The position is relative to the member as well: 5, not 15.
  EXPECT_EQ(qel_tell_position(member), 5);
  // Starting exactly at the end is refused.
  qel_clear_error();
  EXPECT_EQ(qel_read_bytes(buffer, 1, member), qel_size_type(-1));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_EQ(qel_file_byte_size(member), 5u);

  // The member borrowed its I/O table from the archive. Both links are cut before the record is
  // deleted, so the archive can still be closed on its own afterwards.
  member->container = nullptr;
  member->io = nullptr;
  _qel_delete_record(member);
  EXPECT_TRUE(qel_close_file(archive));
  unlink(path.c_str());
}

// A memory-backed record is refused as a container: the call returns null with QEL_E_BAD_ARCHIVE
// and leaves the file itself to be closed as usual.
TEST(MemberIo, MemoryBackedArchiveHasNoMembers) {
  qel *file = memory_file();
  EXPECT_EQ(_qel_new_member_record(file), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_ARCHIVE);
  EXPECT_TRUE(qel_close_without_writing(file));
}

TEST(FileIo, SeekToTheCurrentPositionIsSkipped) {
  std::string path = temp_file("0123456789");
  qel *file = qel_open_read(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  char c;
  ASSERT_EQ(qel_read_bytes(&c, 1, file), 1u);
  // Move the real stream behind the record's back: a skipped seek leaves
  // it there, a forced one (after the cache closed the stream) does not.
  EXPECT_EQ(qel_seek_to(file, 1, SEEK_SET), 0);
  fseek(static_cast<FILE *>(file->stream), 5, SEEK_SET);
  // No seek comes between the fseek and this read, so the byte at 5 is returned although the
  // record counts itself at offset 1.
  ASSERT_EQ(qel_read_bytes(&c, 1, file), 1u);
  EXPECT_EQ(c, '5');

  // Two one-byte reads have been made through the record, while the real stream stands at 6. After
  // the stream is closed, the seek to 2 has to take effect, or the next read would not return '2'.
  ASSERT_TRUE(qel_cache_close_file(file));
  EXPECT_EQ(file->state.last_io, 3u);
  ASSERT_EQ(qel_seek_to(file, 2, SEEK_SET), 0);
  ASSERT_EQ(qel_read_bytes(&c, 1, file), 1u);
  EXPECT_EQ(c, '2');
  EXPECT_TRUE(qel_close_file(file));
  unlink(path.c_str());
}

TEST(FileIo, SizesTimesAndTruncation) {
  std::string path = temp_file("abc");
  qel *file = qel_open_read(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(qel_file_raw_size(file), 3u);
  EXPECT_EQ(qel_file_byte_size(file), 3u);
  struct stat st;
  stat(path.c_str(), &st);
  EXPECT_EQ(qel_file_mtime(file), st.st_mtime);
  char buffer[8];
  qel_clear_error();
  // A short read is not a total failure: the three bytes present are delivered and counted, and
  // QEL_E_TRUNCATED tells the caller that eight were not available.
  EXPECT_EQ(qel_read_bytes(buffer, 8, file), 3u);
  EXPECT_EQ(qel_last_error(), QEL_E_TRUNCATED);
  EXPECT_TRUE(qel_close_file(file));

  std::string empty = temp_file("");
  file = qel_open_read(empty.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(qel_file_raw_size(file), 0u);
  // The accessor reports 0 while the field itself holds 1, so code that needs the size of an empty
  // file must go through the accessor.
  EXPECT_EQ(file->file_size, 1u);  // known to be unusable
  EXPECT_TRUE(qel_close_file(file));
  unlink(path.c_str());
  unlink(empty.c_str());
}

// The size is both input and output: 4 goes in and 0 comes back once those bytes have been read.
// The buffer pointer is for reading the data, and to_free is the pointer the caller must free.
TEST(FileIo, ReadTempBuffer) {
  std::string path = temp_file("0123456789");
  qel *file = qel_open_read(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  qel_byte *buffer = nullptr, *to_free = nullptr;
  qel_size_type size = 4;
  ASSERT_TRUE(_qel_read_temp_buffer(&buffer, &size, &to_free, file));
  EXPECT_EQ(buffer, to_free);
  EXPECT_EQ(memcmp(buffer, "0123", 4), 0);
  EXPECT_EQ(size, 0u);
  free(to_free);
  buffer = to_free = nullptr;
  // Four of the ten bytes are already consumed, so a request for 100 cannot be met from the
  // remaining six.
  size = 100;
  EXPECT_FALSE(_qel_read_temp_buffer(&buffer, &size, &to_free, file));
  free(to_free);
  // Converted to the unsigned size type, -8 becomes a value just below its maximum. Such a request
  // must end in QEL_E_NO_MEMORY instead of wrapping round to a small allocation.
  size = qel_size_type(-8);
  buffer = nullptr;
  EXPECT_FALSE(_qel_read_temp_buffer(&buffer, &size, &to_free, file));
  EXPECT_EQ(qel_last_error(), QEL_E_NO_MEMORY);
  EXPECT_TRUE(qel_close_file(file));
  unlink(path.c_str());
}

// The lambdas capture nothing, so they convert to plain function pointers. Their state travels
// through the closure, which open_fn hands back as the stream that the other callbacks receive.
TEST(CallbackIo, CallerOperationsBackTheFile) {
  struct source {
    std::string data;
    int closes = 0;
  } src{"callback data"};
  auto open_fn = [](qel *, void *closure) -> void * { return closure; };
  // Each read names its own offset, so the source keeps no position. Offset 9 of the 13-byte text
  // with a count of 4 copies min(4, 13 - 9) = 4 bytes, "data"; at or past the end it returns 0.
  auto pread_fn = [](qel *, void *stream, void *buffer, file_ptr count,
                     file_ptr offset) -> file_ptr {
    auto *s = static_cast<source *>(stream);
    if (offset >= file_ptr(s->data.size())) return 0;
    file_ptr n = std::min<file_ptr>(count, s->data.size() - offset);
    memcpy(buffer, s->data.data() + offset, n);
    return n;
  };
  auto close_fn = [](qel *, void *stream) {
    ++static_cast<source *>(stream)->closes;
    return 0;
  };
  qel *file = qel_open_callbacks("cb", "binary", open_fn, &src, pread_fn,
                                 close_fn, nullptr);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->io, &qel_callback_io_ops);
  ASSERT_EQ(qel_seek_to(file, 9, SEEK_SET), 0);
  char buffer[8] = {};
  EXPECT_EQ(qel_read_bytes(buffer, 4, file), 4u);
  EXPECT_STREQ(buffer, "data");
  EXPECT_EQ(qel_write_bytes("x", 1, file), qel_size_type(-1));
  struct stat st;
  EXPECT_EQ(qel_stat(file, &st), 0);
  // The call succeeds but gives size 0 for 13 bytes of data, so st_size cannot be taken as the
  // length of a file opened like this.
  EXPECT_EQ(st.st_size, 0);
  // A member shares the caller's stream and leaves it to the archive.
  qel *member = _qel_new_member_record(file);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->stream, file->stream);
  EXPECT_TRUE(qel_close_file(member));
  EXPECT_EQ(src.closes, 0);
  EXPECT_TRUE(qel_close_file(file));
  EXPECT_EQ(src.closes, 1);

  // A null result from the open callback makes the whole open fail, so a closure that may be null
  // cannot simply be returned as the stream.
  auto refuse = [](qel *, void *) -> void * { return nullptr; };
  EXPECT_EQ(qel_open_callbacks("cb", nullptr, refuse, nullptr, pread_fn,
                               nullptr, nullptr),
            nullptr);
}

// The variable beats the argument, and its text may be hexadecimal: "0x10" gives 16. Without it a
// nonzero argument is returned as it is, and 0 asks for the current time, which can only be
// checked against a lower bound.
TEST(Timestamps, SourceDateEpochWins) {
  setenv("SOURCE_DATE_EPOCH", "0x10", 1);
  EXPECT_EQ(qel_timestamp_now(12345), 16u);
  setenv("SOURCE_DATE_EPOCH", "99", 1);
  EXPECT_EQ(qel_timestamp_now(0), 99u);
  // The environment is shared by the whole process, so the variable must also be gone before other
  // tests run.
  unsetenv("SOURCE_DATE_EPOCH");
  EXPECT_EQ(qel_timestamp_now(12345), 12345u);
  EXPECT_GT(qel_timestamp_now(0), 1600000000u);
}

// Comparing the stored bytes, not a reloaded integer, proves the order whatever the byte order of
// the host.
TEST(Timestamps, BigEndianWord) {
  qel *file = memory_file();
  ASSERT_TRUE(qel_write_be32(file, 0x11223344));
  auto *memory = static_cast<qel_memory_buffer *>(file->stream);
  EXPECT_EQ(memcmp(memory->buffer, "\x11\x22\x33\x44", 4), 0);
  EXPECT_TRUE(qel_close_without_writing(file));
}

// The cache scenario runs in a child so that its open limit (computed once
// per process from the descriptor limit) is exactly 10.
void cache_scenario() {
  // The limit has to be lowered before the first file is opened, since the cache works out its own
  // limit once and keeps it.
  struct rlimit limit = {80, 80};
  // Every check in the child leaves with its own exit code, which tells the parent's report which
  // step failed.
  if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(10);
  std::vector<std::string> paths;
  std::vector<qel *> files;
  // Eleven files are one more than the cache holds. Reading a byte from each puts its position at
  // 1 and fixes the order of use, with file 0 the oldest.
  for (int i = 0; i < 11; ++i) {
    paths.push_back(temp_file("file" + std::to_string(i) + "-contents"));
    qel *f = qel_open_read(paths.back().c_str(), "binary");
    if (!f) _exit(11);
    files.push_back(f);
    char c;
    if (qel_read_bytes(&c, 1, f) != 1) _exit(12);
  }
  // The eleventh open closed the least recently used stream.
  if (qel_cache_open_count() != 10) _exit(13);
  if (files[0]->stream || !(files[0]->flags & FILE_STREAM_DROPPED)) _exit(14);
  // Telling a closed file needs no reopening.
  if (qel_tell_position(files[0]) != 1 || files[0]->stream) _exit(15);
  // Reading reopens it and continues at the saved position.
  char buffer[4] = {};
  // File 0 holds "file0-contents", so three bytes from position 1 are "ile"; a reopening that
  // started from 0 would give "fil".
  if (qel_read_bytes(buffer, 3, files[0]) != 3) _exit(16);
  if (memcmp(buffer, "ile", 3) != 0) _exit(17);
  if (qel_cache_open_count() != 10) _exit(18);
  // The file closed for room this time was the next least recently used.
  if (files[1]->stream) _exit(19);

  // A pinned file and a stream the cache cannot reopen are never closed.
  bool old;
  // File 2 is now the least recently used open stream and the cache is full, so the stream opened
  // next would push it out if it were not pinned. The last argument receives the previous pin
  // state.
  if (!_qel_cache_pin(files[2], true, &old) || old) _exit(20);
  FILE *stream = fopen(paths[0].c_str(), "r");
  qel *unnamed = qel_open_stream_read("stream", "binary", stream);
  if (!unnamed || unnamed->state.cacheable) _exit(21);
  // This leaves the pinned file 2 and the unnamed stream, hence the count of 2.
  for (int i = 0; i < 11; ++i)
    if (i != 2) qel_cache_close_file(files[i]);
  if (qel_cache_open_count() != 2) _exit(22);
  // With only pinned and unreopenable streams open, nothing is closed to
  // make room and the count passes the limit.
  std::vector<qel *> unnamed_files;
  // Two streams are open already, so eight of these ten reach the limit and the last two pass it,
  // making 12.
  for (int i = 0; i < 10; ++i) {
    qel *u = qel_open_stream_read("stream", "binary",
                                  fopen(paths[i].c_str(), "r"));
    if (!u) _exit(27);
    unnamed_files.push_back(u);
  }
  if (qel_cache_open_count() != 12 || !files[2]->stream || !unnamed->stream)
    _exit(28);
  for (qel *u : unnamed_files)
    if (!qel_close_file(u)) _exit(29);

  // The old state comes back as true here, confirming that the pin lasted through everything
  // above.
  if (!_qel_cache_pin(files[2], false, &old) || !old) _exit(23);
  if (!qel_close_file(unnamed)) _exit(24);
  // Most of these records lost their streams earlier. Closing such a record must still succeed,
  // and must not lower the open count a second time.
  for (qel *f : files)
    if (!qel_close_file(f)) _exit(25);
  if (qel_cache_open_count() != 0) _exit(26);
  for (const std::string &p : paths) unlink(p.c_str());
  _exit(0);
}

TEST(Cache, LeastRecentlyUsedStreamIsClosedAndReopened) {
  // The threadsafe style runs the test program afresh for the child, so no earlier test there has
  // already fixed the cache's open limit.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(cache_scenario(), testing::ExitedWithCode(0), "");
}

TEST(Cache, CloseFileKeepsTheRecordUsable) {
  std::string path = temp_file("reopen me");
  qel *file = qel_open_read(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  // Counts are compared with this starting value, so the test does not depend on how many streams
  // are open elsewhere.
  unsigned int before = qel_cache_open_count();
  ASSERT_TRUE(qel_cache_close_file(file));
  EXPECT_EQ(qel_cache_open_count(), before - 1);
  EXPECT_TRUE(qel_cache_close_file(file));  // nothing left to close
  char buffer[7] = {};
  // The record outlives its stream: this seek and the read after it bring the stream back by name,
  // and the count returns to its earlier value.
  ASSERT_EQ(qel_seek_to(file, 0, SEEK_SET), 0);
  EXPECT_EQ(qel_read_bytes(buffer, 6, file), 6u);
  EXPECT_STREQ(buffer, "reopen");
  EXPECT_EQ(qel_cache_open_count(), before);

  // Renaming a file whose stream was dropped would lose it.
  ASSERT_TRUE(qel_cache_close_file(file));
  EXPECT_EQ(qel_assign_filename(file, "elsewhere"), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_TRUE(qel_close_file(file));
  unlink(path.c_str());
}

TEST(Cache, ReopenFailureIsReported) {
  std::string path = temp_file("gone soon");
  qel *file = qel_open_read(path.c_str(), "binary");
  ASSERT_NE(file, nullptr);
  // The stream must be closed before the unlink. An open stream would keep the removed file
  // readable on a Unix system, and no reopening would be tried.
  ASSERT_TRUE(qel_cache_close_file(file));
  unlink(path.c_str());
  // The reason for the failure is printed to stderr while the read itself just returns -1, so the
  // message has to be captured.
  testing::internal::CaptureStderr();
  char c;
  EXPECT_EQ(qel_read_bytes(&c, 1, file), qel_size_type(-1));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("reopening " + path + ": No such file or directory"),
            std::string::npos)
      << err;
  EXPECT_TRUE(qel_close_file(file));
}

}  // namespace
