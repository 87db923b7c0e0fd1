// The TCP serial console on the loopback interface: a port the test
// picks, a client that connects, exchanges bytes, leaves and comes back,
// the status values, and the address errors at init.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/sim-serial.h"
#include "tests/common/fw-test-util.h"

namespace {

// A free loopback port: bind to port 0 and read what the system chose.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

int connect_client(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Repeats an operation until it gives a wanted value, a bounded number of
// times (each try waits at most a millisecond inside the console).
template <typename Op>
int until(Op op, int wanted, int tries = 2000) {
  int value = op();
  for (int i = 0; i < tries && value != wanted; ++i) value = op();
  return value;
}

TEST(SerialConsole, ClientExchangesBytesAndReconnects) {
  int port = free_port();
  std::string address = "127.0.0.1:" + std::to_string(port);
  test_instance t({"--environment", "operating", "--sockser-addr", address.c_str()});
  sim_state* sd = t.sd();
  ASSERT_NE(sd, nullptr) << t.err();
  EXPECT_EQ(sockser_status(sd), SOCKSER_INPUT_EMPTY | SOCKSER_OUTPUT_EMPTY | SOCKSER_DISCONNECTED);
  EXPECT_EQ(sockser_read(sd), -1);
  EXPECT_EQ(sockser_write(sd, 'x'), -1);

  for (int round = 0; round < 2; ++round) {
    int client = connect_client(port);
    ASSERT_GE(client, 0);
    EXPECT_EQ(until([&] { return sockser_connected(sd); }, 1), 1);
    EXPECT_EQ(sockser_status(sd), SOCKSER_INPUT_EMPTY | SOCKSER_OUTPUT_EMPTY);
    ASSERT_EQ(write(client, "hi", 2), 2);
    EXPECT_EQ(until([&] { return sockser_status(sd); }, SOCKSER_OUTPUT_EMPTY),
              SOCKSER_OUTPUT_EMPTY);
    EXPECT_EQ(sockser_read(sd), 'h');
    EXPECT_EQ(sockser_read(sd), 'i');
    EXPECT_EQ(sockser_read(sd), -1);  // nothing more yet
    const unsigned char reply[] = {'o', 'k', 0xff};
    EXPECT_EQ(sockser_write_buffer(sd, reply, 3), 3);
    unsigned char got[3] = {};
    ssize_t n = 0;
    for (int i = 0; i < 100 && n < 3; ++i) {
      ssize_t r = read(client, got + n, size_t(3 - n));
      if (r <= 0) break;
      n += r;
    }
    EXPECT_EQ(n, 3);
    EXPECT_EQ(got[2], 0xff);
    close(client);
    // End of stream drops the connection; the next operation waits for
    // a new client.
    EXPECT_EQ(until([&] { return sockser_read(sd); }, -1), -1);
    EXPECT_EQ(sockser_status(sd) & SOCKSER_DISCONNECTED, SOCKSER_DISCONNECTED);
  }
}

TEST(SerialConsole, OnlyTheOperatingEnvironmentListens) {
  int port = free_port();
  std::string address = "127.0.0.1:" + std::to_string(port);
  test_instance t({"--sockser-addr", address.c_str()});
  ASSERT_NE(t.sd(), nullptr);
  EXPECT_EQ(connect_client(port), -1);
  EXPECT_EQ(sockser_connected(t.sd()), 0);
}

TEST(SerialConsole, AddressErrorsAtInit) {
  struct row {
    const char* address;
    const char* message;
  } rows[] = {
      {"/tmp/console", "sockser init: unix domain sockets not supported: `/tmp/console'\n"},
      {"127.0.0.1", "sockser init: missing port number: `127.0.0.1'\n"},
  };
  for (const row& r : rows) {
    test_instance t({"--environment", "operating", "--sockser-addr", r.address});
    EXPECT_EQ(t.sd(), nullptr) << r.address;
    EXPECT_NE(t.err().find(r.message), std::string::npos) << t.err();
  }
}

}  // namespace
