// Host-callback table (descriptors, pipes, standard streams), conversion
// maps, stat packing, signal numbers, the framework I/O poll and the small
// shared utilities.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/common/fw-test-util.h"

namespace {

// Checks the layer between a simulated program and the host: descriptors, pipes, number maps, stat
// packing, signals and console polling. The fixture gives each of its tests a fresh copy of the
// default callback table, initialised before the test and shut down after it. The map tests set up
// such a table by hand, while the signal and console tests reach theirs through a test_instance.
// Poll counters and the console mode are globals, so a test that depends on one sets it first.
class HostCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    cb = sim_default_host_callbacks;
    for (auto& b : cb.fd_buddy) b = -1;
    cb.pipe_drained = [](host_callback_table*, int, int) { ++drained; };
    drained = 0;
    cb.init(&cb);
  }
  void TearDown() override { cb.shutdown(&cb); }
  // Static because the pipe_drained lambda captures nothing and cannot reach the fixture object.
  // SetUp has to zero it, or counts would carry over between tests.
  static inline int drained = 0;
  host_callback_table cb;
};

// Closing descriptor 1 removes it from the target's view only. The test program shares the host's
// stdout, so really closing it would silence the test's own output.
TEST_F(HostCallbacks, StandardDescriptorsSurviveTheProgramClosingThem) {
  EXPECT_EQ(target_fd_is_stdout(&cb, 1), 1);
  EXPECT_EQ(cb.close(&cb, 1), 0);
  EXPECT_EQ(cb.write(&cb, 1, "x", 1), -1);
  EXPECT_EQ(cb.last_errno, EBADF);
  EXPECT_EQ(cb.target_errno(&cb), 9);
  EXPECT_EQ(target_fd_is_stdout(&cb, 1), 0);
  EXPECT_NE(fcntl(1, F_GETFD), -1);  // the host's stdout is still open
  // A descriptor that was never opened fails in the same way as one that was closed.
  EXPECT_EQ(cb.write(&cb, 12, "x", 1), -1);
  EXPECT_EQ(cb.last_errno, EBADF);
}

// The standard streams hold 0 to 2, so seven opens hand out 3 to 9 and fill the table. The eighth
// fails with EMFILE although the host has descriptors left.
TEST_F(HostCallbacks, DescriptorsRunOutAfterSevenOpens) {
  std::vector<int> fds;
  for (int i = 0; i < 7; ++i) {
    int fd = cb.open(&cb, "/dev/null", 0);
    ASSERT_GE(fd, 0);
    fds.push_back(fd);
  }
  EXPECT_EQ(fds, (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(cb.open(&cb, "/dev/null", 0), -1);
  EXPECT_EQ(cb.last_errno, EMFILE);
  // 5 is now the one free slot, so the next open must reuse it.
  EXPECT_EQ(cb.close(&cb, 5), 0);
  EXPECT_EQ(cb.open(&cb, "/dev/null", 0), 5);
  // A slot has to be free here, or the open below would fail with EMFILE before the missing file
  // could give ENOENT, which is 2.
  EXPECT_EQ(cb.close(&cb, 9), 0);
  EXPECT_EQ(cb.open(&cb, "/nonexistent/file", 0), -1);
  EXPECT_EQ(cb.target_errno(&cb), 2);
}

// 0x601 is 0x400, 0x200 and 1. On a Linux host 0x200 is O_TRUNC and 0x400 is O_APPEND, so the
// flags must be translated and not passed through. The file already exists because mkstemp creates
// it; only its name is used afterwards.
TEST_F(HostCallbacks, TargetOpenFlagsReachTheHost) {
  char path[] = "/tmp/fw-callback-XXXXXX";
  int host = mkstemp(path);
  ASSERT_GE(host, 0);
  close(host);
  // Target O_WRONLY|O_CREAT|O_TRUNC.
  int fd = cb.open(&cb, path, 0x601);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(cb.write(&cb, fd, "abc", 3), 3);
  EXPECT_EQ(cb.lseek(&cb, fd, 0, SEEK_CUR), 3);
  struct stat st;
  EXPECT_EQ(cb.fstat(&cb, fd, &st), 0);
  EXPECT_EQ(st.st_size, 3);
  EXPECT_EQ(cb.close(&cb, fd), 0);
  EXPECT_EQ(cb.unlink(&cb, path), 0);
}

// A full pipe refuses a write and an empty one returns 0, where a blocking host pipe would hang
// this single-threaded test.
TEST_F(HostCallbacks, PipesBufferUpToTheLimit) {
  int fds[2];
  ASSERT_EQ(cb.pipe(&cb, fds), 0);
  EXPECT_EQ(fds[0], 3);
  EXPECT_EQ(fds[1], 4);
  std::string big(40960, 'p');
  // These bytes fill the pipe exactly, so even one more is refused with EFBIG.
  EXPECT_EQ(cb.write(&cb, fds[1], big.data(), int(big.size())), 40960);
  EXPECT_EQ(cb.write(&cb, fds[1], "q", 1), -1);
  EXPECT_EQ(cb.last_errno, EFBIG);
  std::string got(50000, '\0');
  EXPECT_EQ(cb.read(&cb, fds[0], got.data(), 30000), 30000);
  EXPECT_EQ(drained, 0);
  // Only 40960 - 30000 = 10960 bytes are left, so the read comes back short. It also empties the
  // pipe, and that is what triggers pipe_drained; the partial read before it did not.
  EXPECT_EQ(cb.read(&cb, fds[0], got.data(), 30000), 10960);
  EXPECT_EQ(drained, 1);
  EXPECT_EQ(cb.read(&cb, fds[0], got.data(), 10), 0);
  EXPECT_EQ(cb.read(&cb, fds[1], got.data(), 10), -1);  // a writer cannot read
  EXPECT_EQ(cb.last_errno, EBADF);

  struct stat st;
  EXPECT_EQ(cb.fstat(&cb, fds[0], &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(st.st_atime, st.st_mtime);
  EXPECT_EQ(st.st_mtime, st.st_ctime);
  EXPECT_EQ(cb.ftruncate(&cb, fds[0], 0), -1);
  EXPECT_EQ(cb.last_errno, EINVAL);

  EXPECT_EQ(cb.close(&cb, fds[0]), 0);  // reader gone: writing is a broken pipe
  EXPECT_EQ(cb.write(&cb, fds[1], "q", 1), -1);
  EXPECT_EQ(cb.last_errno, EPIPE);
  EXPECT_EQ(cb.close(&cb, fds[1]), 0);

  ASSERT_EQ(cb.pipe(&cb, fds), 0);
  EXPECT_EQ(cb.write(&cb, fds[1], "hi", 2), 2);
  EXPECT_EQ(cb.close(&cb, fds[1]), 0);  // writer gone: end of data
  EXPECT_EQ(cb.read(&cb, fds[0], got.data(), 10), 0);
  EXPECT_EQ(cb.close(&cb, fds[0]), 0);
}

// The order of rows in the maps matters. Linux gives EDEADLK and EDEADLOCK the same number, 35, so
// the host value matches two rows and the earlier one, target 45, wins. The later row is still
// found from the target side, as 56.
TEST(TargetMaps, LookUpsTakeTheFirstMatchingRow) {
  host_callback_table cb = sim_default_host_callbacks;
  for (auto& b : cb.fd_buddy) b = -1;
  cb.init(&cb);
  EXPECT_EQ(target_syscall_to_host(&cb, 22), 24);
  EXPECT_EQ(target_syscall_to_host(&cb, 19), -1);
  EXPECT_EQ(host_errno_to_target(&cb, 35), 45);   // EDEADLK before EDEADLOCK
  EXPECT_EQ(host_errno_to_target(&cb, 95), 134);  // ENOTSUP before EOPNOTSUPP
  EXPECT_EQ(host_errno_to_target(&cb, 38), 88);
  // Misses differ by lookup: an unknown host errno gives 0, an unknown signal -1, and an unknown
  // name a null pointer.
  EXPECT_EQ(host_errno_to_target(&cb, 100000), 0);
  // Linux uses 7 for SIGBUS and 10 for SIGUSR1, so an untranslated 10 would raise the wrong
  // signal.
  EXPECT_EQ(target_signal_to_host(&cb, 10), SIGBUS);
  EXPECT_EQ(target_signal_to_host(&cb, 30), SIGUSR1);
  EXPECT_EQ(target_signal_to_host(&cb, 99), -1);
  EXPECT_STREQ(target_errno_name(&cb, 56), "EDEADLOCK");
  EXPECT_STREQ(host_signal_name(&cb, SIGINT), "SIGINT");
  EXPECT_EQ(target_syscall_name(&cb, 99), nullptr);
  EXPECT_EQ(target_open_flags_to_host(&cb, 0x601), O_WRONLY | O_CREAT | O_TRUNC);
  EXPECT_EQ(target_open_flags_to_host(&cb, 0x2), O_RDWR);
  EXPECT_EQ(target_open_flags_to_host(&cb, 0x400000), 0);  // O_EXEC has no host bit
  EXPECT_EQ(target_open_flags_to_host(&cb, 0x200000 | 0x100000 | 0x80000),
            O_DIRECTORY | O_NOFOLLOW | O_DIRECT);
  cb.shutdown(&cb);
}

// Each map ends with a row whose name is null, and the loops count the rows before it. Adding or
// removing a row means changing the count here.
TEST(TargetMaps, TargetColumnsOfTheDefaultMaps) {
  int rows = 0;
  for (const sim_target_map_row* r = sim_default_errno_map; r->name != nullptr; ++r) ++rows;
  EXPECT_EQ(rows, 121);
  rows = 0;
  for (const sim_target_map_row* r = sim_default_signal_map; r->name != nullptr; ++r) ++rows;
  EXPECT_EQ(rows, 31);
  rows = 0;
  for (const sim_target_map_row* r = sim_default_open_map; r->name != nullptr; ++r) ++rows;
  EXPECT_EQ(rows, 17);
  rows = 0;
  for (const sim_target_map_row* r = sim_default_syscall_map; r->name != nullptr; ++r) ++rows;
  EXPECT_EQ(rows, 20);
  // With 121 rows, index 120 is the last real one and index 121 is the terminator.
  EXPECT_EQ(sim_default_errno_map[120].target_value, 52);  // EXFULL
  EXPECT_EQ(sim_default_errno_map[121].host_value, -1);
}

// A layout is a colon-separated list of field,width pairs, written in that order without padding.
// The result is the total width, 2 + 4 = 6 for the first one; with a null stat and buffer only
// this size is computed.
TEST(StatPacking, LayoutFieldsInTheTableByteOrder) {
  host_callback_table cb = sim_default_host_callbacks;
  struct stat st = {};
  st.st_dev = 0x0102;
  st.st_size = 0x0A0B0C0D;
  st.st_mode = 0x81A4;
  unsigned char out[32] = {};
  cb.stat_layout = "st_dev,2:st_size,4";
  cb.target_byte_order = SIM_BIG_ENDIAN;
  EXPECT_EQ(host_stat_to_target(&cb, nullptr, nullptr), 6);
  EXPECT_EQ(host_stat_to_target(&cb, &st, out), 6);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 6),
            (std::vector<unsigned char>{0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D}));
  cb.target_byte_order = SIM_LITTLE_ENDIAN;
  cb.stat_layout = "st_mode,4:st_spare,2:st_dev,1";
  // st_mode 0x81A4 fills four bytes as A4 81 00 00, the unknown field st_spare becomes two zero
  // bytes, and st_dev 0x0102 is cut to its low byte 02.
  EXPECT_EQ(host_stat_to_target(&cb, &st, out), 7);
  EXPECT_EQ(std::vector<unsigned char>(out, out + 7),
            (std::vector<unsigned char>{0xA4, 0x81, 0, 0, 0, 0, 0x02}));
  // A layout with a trailing colon, a zero width or no string at all yields 0.
  cb.stat_layout = "st_dev,2:st_size,4:";
  EXPECT_EQ(host_stat_to_target(&cb, &st, out), 0);
  cb.stat_layout = "st_dev,0";
  EXPECT_EQ(host_stat_to_target(&cb, &st, out), 0);
  cb.stat_layout = nullptr;
  EXPECT_EQ(host_stat_to_target(&cb, &st, out), 0);
}

// The two numberings part at the bus error, which is 7 on the host and 10 for the debugger. An
// unknown code is reported on the error stream and becomes 1.
TEST(SignalNumbers, HostAndDebuggerNumbering) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  struct {
    int code, host, debugger;
  } cases[] = {{SIMSIG_NONE, 0, 0},  {SIMSIG_ILL, 4, 4},   {SIMSIG_TRAP, 5, 5},
               {SIMSIG_BUS, 7, 10},  {SIMSIG_SEGV, 11, 11}, {SIMSIG_XCPU, 24, 24},
               {SIMSIG_INT, 2, 2},   {SIMSIG_FPE, 8, 8},    {SIMSIG_ABRT, 6, 6}};
  for (const auto& c : cases) {
    EXPECT_EQ(sim_signal_to_host(t.sd(), c.code), c.host) << c.code;
    EXPECT_EQ(sim_signal_to_debugger(t.sd(), c.code), c.debugger) << c.code;
  }
  t.err().clear();
  EXPECT_EQ(sim_signal_to_debugger(t.sd(), 73), 1);
  EXPECT_EQ(t.err(), "sim_signal_to_host: unknown signal: 73\n");
}

// Kept at file level because count_poll is installed as a plain function and has no object to hold
// them.
int polls = 0;
int poll_answer = 0;
int count_poll(host_callback_table*) {
  ++polls;
  return poll_answer;
}

TEST(FrameworkIo, PollAsksEveryEighteenthCall) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  t.callbacks()->poll_interrupt = count_poll;
  // The counter is global, so it is set to a known start: from 16, seventeen calls pass without a
  // poll and the eighteenth asks. The next poll then falls within the following 18 calls.
  sim_io_poll_counter = 16;
  polls = 0;
  for (int i = 0; i < 17; ++i) sim_io_poll_quit(t.sd());
  EXPECT_EQ(polls, 0);
  sim_io_poll_quit(t.sd());
  EXPECT_EQ(polls, 1);
  for (int i = 0; i < 18; ++i) sim_io_poll_quit(t.sd());
  EXPECT_EQ(polls, 2);
  // A positive answer queues a stop request.
  poll_answer = 1;
  for (int i = 0; i < 18; ++i) sim_io_poll_quit(t.sd());
  EXPECT_EQ(t.sd()->events.nr_held, 1);
  poll_answer = 0;
}

TEST(FrameworkIo, ConsoleModesAndNonBlockingRead) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  sim_stdio_mode = SIM_STDIO_DESCRIPTORS;
  sim_io_flush_stdout(t.sd());  // nothing to do, no failure
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  int target = 0;
  // Point target descriptor 0 at the read end of a host pipe.
  t.callbacks()->host_fd[target] = fds[0];
  char buffer[8];
  // The pipe is still empty, so a blocking read would hang here. The call must report EAGAIN and
  // leave the descriptor in blocking mode again.
  EXPECT_EQ(sim_io_poll_read(t.sd(), target, buffer, 8), -1);
  EXPECT_EQ(t.callbacks()->last_errno, EAGAIN);
  EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  ASSERT_EQ(write(fds[1], "ab", 2), 2);
  EXPECT_EQ(sim_io_poll_read(t.sd(), target, buffer, 8), 2);
  // Puts the table entry back before the pipe is closed, so that the instance does not keep a dead
  // descriptor.
  t.callbacks()->host_fd[target] = 0;
  close(fds[0]);
  close(fds[1]);
}

// The write ends the process, so it runs in the death test's child, where the exit code and
// message are checked.
TEST(FrameworkIoDeathTest, ConsoleWithoutAModeIsFatal) {
  test_instance t({});
  ASSERT_NE(t.sd(), nullptr);
  sim_stdio_mode = SIM_STDIO_UNSET;
  EXPECT_EXIT(sim_io_write_stdout(t.sd(), "x", 1), ::testing::ExitedWithCode(1),
              "sim_io_write_stdout: unaccounted switch");
}

TEST(Utilities, NumbersAndNames) {
  char buffer[32];
  EXPECT_STREQ(sim_add_commas(buffer, sizeof buffer, 0), "0");
  EXPECT_STREQ(sim_add_commas(buffer, sizeof buffer, 999), "999");
  EXPECT_STREQ(sim_add_commas(buffer, sizeof buffer, 1000), "1,000");
  char* text = sim_add_commas(buffer, sizeof buffer, 1234567);
  EXPECT_STREQ(text, "1,234,567");
  // The text is built backwards from the end of the buffer: its terminator is at index 30 and its
  // nine characters start at 21. Callers must use the returned pointer, not the buffer's start.
  EXPECT_EQ(text + 9, buffer + sizeof buffer - 2);
  EXPECT_STREQ(sim_core_map_name(2), "exec");
  // Out-of-range codes still give printable text: the number in parentheses for maps, "(error)"
  // for transfers.
  EXPECT_STREQ(sim_core_map_name(7), "(7)");
  EXPECT_STREQ(sim_access_name(11), "read_write_io");
  EXPECT_STREQ(sim_transfer_name(1), "write");
  EXPECT_STREQ(sim_transfer_name(5), "(error)");
  EXPECT_NE(sim_elapsed_time_get(), 0u);
}

}  // namespace
