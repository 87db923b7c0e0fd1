// Generic target system calls over a host-callback table whose slots the
// tests observe, with target memory as a plain byte array.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/sim-syscall.h"
#include "tests/common/fw-test-util.h"

namespace {

// Exercises target_syscall_emulate with requests built by hand and checks the result, errcode,
// target memory and callbacks it touched. The fixture copies the default callback table, replaces
// slots and clears memory before each test; call() then turns a number and its arguments into a
// request that reaches memory through read_mem and write_mem. Replaced slots are captureless
// lambdas stored as function pointers, so what they observe goes into the globals below. Strings
// and buffers must be in memory before the call that names their address.
std::vector<char> memory(0x10000, 0);
std::string opened_path;
int stdout_writes = 0, stdout_flushes = 0, zero_writes = 0;

int read_mem(host_callback_table*, sim_syscall_request*, uint64_t taddr, char* buffer,
             int count) {
  // A transfer that would cross the end is refused whole, not shortened: 32 bytes at 0xfff0 would
  // end at 0x10010, past 0x10000, so 0 is returned and nothing is copied.
  if (taddr + uint64_t(count) > memory.size()) return 0;
  std::memcpy(buffer, memory.data() + taddr, size_t(count));
  return count;
}

int write_mem(host_callback_table*, sim_syscall_request*, uint64_t taddr, const char* buffer,
              int count) {
  if (taddr + uint64_t(count) > memory.size()) return 0;
  std::memcpy(memory.data() + taddr, buffer, size_t(count));
  return count;
}

class Syscalls : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_framework_settings();
    // Copied by value, so slots replaced below or in a test change this fixture's table and not
    // the defaults.
    cb = sim_default_host_callbacks;
    for (auto& b : cb.fd_buddy) b = -1;
    cb.init(&cb);
    cb.write_stdout = [](host_callback_table*, const char*, int n) {
      ++stdout_writes;
      return n;
    };
    cb.flush_stdout = [](host_callback_table*) { ++stdout_flushes; };
    stdout_writes = stdout_flushes = 0;
    std::fill(memory.begin(), memory.end(), 0);
  }
  void TearDown() override {
    cb.shutdown(&cb);
    reset_framework_settings();
  }
  // Arguments fill arg1 to arg4 in order and omitted ones stay zero; there are four slots, so pass
  // no more than four. The emulator's own return value must be 0 even for a refused call, whose
  // failure shows in result and errcode.
  sim_syscall_request call(int func, std::initializer_list<int64_t> args) {
    sim_syscall_request sc = {};
    sc.func = func;
    int64_t* slots[] = {&sc.arg1, &sc.arg2, &sc.arg3, &sc.arg4};
    int i = 0;
    for (int64_t a : args) *slots[i++] = a;
    sc.read_mem = read_mem;
    sc.write_mem = write_mem;
    sc.magic = SIM_SYSCALL_MAGIC;
    EXPECT_EQ(target_syscall_emulate(&cb, &sc), 0);
    return sc;
  }
  host_callback_table cb;
};

TEST_F(Syscalls, ReadStopsAtTheEndOfTheFile) {
  char path[] = "/tmp/fw-syscall-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  std::string contents(5000, 'r');
  ASSERT_EQ(write(fd, contents.data(), contents.size()), 5000);
  close(fd);
  std::strcpy(memory.data(), path);
  sim_syscall_request open = call(2, {0, 0});
  ASSERT_EQ(open.errcode, 0);
  // Asks for twice what the file holds, so the transfer must end on the short read. The data fills
  // 0x100 to 0x1487, clear of the path at address 0.
  sim_syscall_request r = call(4, {open.result, 0x100, 10000});
  EXPECT_EQ(r.result, 5000);
  EXPECT_EQ(r.errcode, 0);
  EXPECT_EQ(memory[0x100 + 4999], 'r');
  EXPECT_EQ(memory[0x100 + 5000], 0);
  EXPECT_EQ(call(3, {open.result}).result, 0);
  unlink(path);
}

TEST_F(Syscalls, WritesToTheConsoleAreFlushedPerChunk) {
  sim_syscall_request w = call(5, {1, 0, 5000});
  EXPECT_EQ(w.result, 5000);
  // Two writes for 5000 bytes mean that one chunk holds fewer than 5000 but at least 2500.
  EXPECT_EQ(stdout_writes, 2);
  EXPECT_EQ(stdout_flushes, 2);
}

TEST_F(Syscalls, AWriteThatMakesNoProgressEnds) {
  int fds[2];
  ASSERT_EQ(cb.pipe(&cb, fds), 0);
  // Replaced after the pipe exists, so the descriptor is valid and the write gets as far as this
  // slot. A loop that retried on 0 would count more than one call.
  cb.write = [](host_callback_table*, int, const char*, int) {
    ++zero_writes;
    return 0;
  };
  zero_writes = 0;
  sim_syscall_request w = call(5, {fds[1], 0, 100});
  EXPECT_EQ(w.result, 0);
  EXPECT_EQ(zero_writes, 1);
}

TEST_F(Syscalls, AbsolutePathsGoUnderTheSystemRoot) {
  cb.open = [](host_callback_table*, const char* path, int) {
    opened_path = path;
    return 3;
  };
  static char root[] = "/sr";
  sim_sysroot = root;
  std::strcpy(memory.data(), "/etc/x");
  EXPECT_EQ(call(2, {0, 0}).result, 3);
  EXPECT_EQ(opened_path, "/sr/etc/x");
  std::strcpy(memory.data(), "rel/x");
  call(2, {0, 0});
  EXPECT_EQ(opened_path, "rel/x");
  // A path without its NUL inside target memory cannot be read.
  std::fill(memory.begin(), memory.end(), 'a');
  // With every byte of memory set to 'a', the search for the terminator finds none.
  sim_syscall_request too_long = call(2, {0, 0});
  EXPECT_EQ(too_long.result, -1);
  EXPECT_EQ(too_long.errcode, 91);  // target ENAMETOOLONG
}

TEST_F(Syscalls, ArgumentsAndEnvironment) {
  char a[] = "a", bc[] = "bc", e[] = "E=1";
  char* argv[] = {a, bc, nullptr};
  char* envp[] = {e, nullptr};
  char* empty[] = {nullptr};
  cb.target_argv = argv;
  cb.target_envp = empty;
  // "a" and "bc" with their NULs take 5 bytes, and each list ends with one more NUL: 5 + 1 + 1 =
  // 7.
  EXPECT_EQ(call(12, {}).result, 7);
  cb.target_envp = envp;
  EXPECT_EQ(call(22, {}).result, 2);
  EXPECT_EQ(call(23, {1}).result, 2);
  sim_syscall_request bad = call(23, {2});
  EXPECT_EQ(bad.result, -1);
  EXPECT_EQ(bad.errcode, 22);
  sim_syscall_request v = call(13, {0x200, 64});
  EXPECT_EQ(v.result, 2);
  EXPECT_EQ(v.result2, 1);
  // The block is 11 bytes: 6 for the arguments and 5 for the environment. The twelfth byte checks
  // that nothing was written after it.
  EXPECT_EQ(std::string(memory.data() + 0x200, 12), std::string("a\0bc\0\0E=1\0\0", 11) + '\0');
  // Four bytes cannot hold the 11-byte block.
  sim_syscall_request small = call(13, {0x200, 4});
  EXPECT_EQ(small.errcode, 14);  // EFAULT
  sim_syscall_request n = call(24, {1, 0x300});
  EXPECT_EQ(n.result, 0x300);
  EXPECT_STREQ(memory.data() + 0x300, "bc");
}

TEST_F(Syscalls, RefusedCalls) {
  sim_syscall_request self = call(9, {getpid(), 15});
  EXPECT_EQ(self.result, -1);
  EXPECT_EQ(self.errcode, 88);
  sim_syscall_request unknown = call(99, {});
  EXPECT_EQ(unknown.result, -1);
  EXPECT_EQ(unknown.errcode, 88);
  EXPECT_EQ(call(14, {0}).errcode, 88);  // chdir
  sim_syscall_request bad_fd = call(3, {7});
  EXPECT_EQ(bad_fd.result, -1);
  EXPECT_EQ(bad_fd.errcode, 9);
}

TEST_F(Syscalls, FstatPacksTheTargetLayout) {
  cb.stat_layout = "st_mode,4:st_size,8";
  cb.target_byte_order = SIM_LITTLE_ENDIAN;
  int fds[2];
  ASSERT_EQ(cb.pipe(&cb, fds), 0);
  sim_syscall_request st = call(10, {fds[0], 0x400});
  EXPECT_EQ(st.result, 0);
  uint32_t mode = 0;
  std::memcpy(&mode, memory.data() + 0x400, 4);
  // The mode is first in the layout, hence offset 0; masking leaves the file type and drops
  // permission bits.
  EXPECT_EQ(mode & S_IFMT, uint32_t(S_IFIFO));
  sim_syscall_request p = call(23 + 0, {});  // argnlen without argv
  EXPECT_EQ(p.errcode, 22);
  sim_syscall_request pipe = call(100, {});
  EXPECT_EQ(pipe.result, -1);
}

}  // namespace
