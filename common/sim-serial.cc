// The TCP serial console module: option, listening socket set up at init,
// connection accepted on demand with a bounded wait, and the byte and
// status operations.  All waits are at most a millisecond.
#include "common/sim-serial.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "common/sim-main.h"

namespace {

// Keeps one TCP listener and one client as process-wide descriptors, where -1 means closed. The
// option handler just records the address; the init hook resolves it later and starts listening,
// and the uninstall hook closes both descriptors and forgets the address. Status, read and write
// first go through sockser_connected, which accepts a waiting client on demand, so callers need no
// accept step. End of stream on a read, or a broken pipe on a write, closes the client, and a
// later call can then take a new one.
enum { OPTION_ADDR = OPTION_FIRST_LONG };

// One console per process.
const char* sockser_addr = nullptr;
// Stays -1 when no address was given or binding failed; sockser_connected then answers 0 at once,
// which turns off the read and write operations too.
int sockser_listen_fd = -1;
int sockser_fd = -1;
int sockser_poll_counter = 0;

sim_outcome sockser_parse_option(sim_state*, sim_processor*, int opt, const char* arg, int) {
  if (opt != OPTION_ADDR) return SIM_OUTCOME_FAIL;
  // Stores the pointer, not a copy, so the argument text must stay valid until sockser_init has
  // read it.
  sockser_addr = arg;
  return SIM_OUTCOME_OK;
}

const sim_option sockser_options[] = {
    {"sockser-addr", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_ADDR, 0, "SOCKET ADDRESS",
     "Set serial emulation socket address", sockser_parse_option, nullptr},
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

void close_fd(int* fd) {
  // The reset to -1 below makes a second call a no-op and marks the slot as free.
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Waits at most `usec` for the descriptor to become readable (or
// writable); false on nothing or on failure.
bool ready(int fd, bool for_write, long usec) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(fd, &set);
  // Built anew for each call because select may change it. The value goes straight into the
  // microseconds field, so it must stay below one second.
  timeval tv = {0, usec};
  int n = select(fd + 1, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr, &tv);
  // An interrupted select returns -1 and counts as not ready; the caller simply asks again later.
  return n > 0;
}

}  // namespace

sim_outcome sockser_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  if (!sim_options_add_table(sd, nullptr, sockser_options)) return SIM_OUTCOME_FAIL;
  sim_module_add_init_hook(sd, sockser_init);
  sim_module_add_uninstall_hook(sd, sockser_uninstall);
  return SIM_OUTCOME_OK;
}

sim_outcome sockser_init(sim_state* sd) {
  // Running without a console is a normal setup, so this returns success and leaves the listener
  // closed.
  if (sd->environment != OPERATING_ENVIRONMENT || sockser_addr == nullptr)
    return SIM_OUTCOME_OK;
  const char* addr = sockser_addr;
  if (addr[0] == '/') {
    sim_io_printf_stderr(sd, "sockser init: unix domain sockets not supported: `%s'\n", addr);
    return SIM_OUTCOME_FAIL;
  }
  const char* colon = std::strchr(addr, ':');
  if (colon == nullptr) {
    sim_io_printf_stderr(sd, "sockser init: missing port number: `%s'\n", addr);
    return SIM_OUTCOME_FAIL;
  }
  // Text before the first colon is the host, the rest the port: "localhost:4000" gives "localhost"
  // and 4000.
  std::string host(addr, size_t(colon - addr));
  if (host.size() > 99) host.resize(99);
  int port = std::atoi(colon + 1);
  hostent* he = gethostbyname(host.c_str());
  // An IPv4 address is required because its bytes are copied into a sockaddr_in below.
  if (he == nullptr || he->h_addrtype != AF_INET || he->h_addr_list[0] == nullptr) {
    sim_io_printf_stderr(sd, "sockser init: unknown host: %s\n", host.c_str());
    return SIM_OUTCOME_FAIL;
  }
  sockaddr_in sockaddr;
  std::memset(&sockaddr, 0, sizeof sockaddr);
  sockaddr.sin_family = AF_INET;
  sockaddr.sin_port = htons(uint16_t(port));
  std::memcpy(&sockaddr.sin_addr, he->h_addr_list[0], sizeof sockaddr.sin_addr);
  sockser_listen_fd = socket(PF_INET, SOCK_STREAM, 0);
  if (sockser_listen_fd < 0) {
    sim_io_printf_stderr(sd, "sockser init: unable to get socket: %s\n", std::strerror(errno));
    return SIM_OUTCOME_FAIL;
  }
  int on = 1;
  // Failure is reported but not fatal, since the option matters just for rebinding a port that was
  // in use shortly before.
  if (setsockopt(sockser_listen_fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) < 0)
    sim_io_printf_stderr(sd, "sockser init: unable to set SO_REUSEADDR: %s\n",
                         std::strerror(errno));
  if (bind(sockser_listen_fd, reinterpret_cast<struct sockaddr*>(&sockaddr), sizeof sockaddr) <
      0) {
    sim_io_printf_stderr(sd, "sockser init: unable to bind socket address: %s\n",
                         std::strerror(errno));
    close_fd(&sockser_listen_fd);
    return SIM_OUTCOME_FAIL;
  }
  if (listen(sockser_listen_fd, 1) < 0) {
    sim_io_printf_stderr(sd, "sockser init: unable to set up listener: %s\n",
                         std::strerror(errno));
    close_fd(&sockser_listen_fd);
    return SIM_OUTCOME_OK;
  }
  // A write to a client that has gone must not end the simulator; a
  // handler the program installed itself stays.
  struct sigaction old_action;
  if (sigaction(SIGPIPE, nullptr, &old_action) == 0 && old_action.sa_handler == SIG_DFL)
    signal(SIGPIPE, SIG_IGN);
  return SIM_OUTCOME_OK;
}

sim_outcome sockser_uninstall(sim_state*) {
  close_fd(&sockser_listen_fd);
  close_fd(&sockser_fd);
  sockser_addr = nullptr;
  return SIM_OUTCOME_OK;
}

int sockser_connected(sim_state* sd) {
  if (sockser_listen_fd < 0) return 0;
  if (sockser_fd >= 0) return 1;
  // The listener itself is blocking, so accept is tried only once a connection is pending;
  // otherwise it could stall the simulation.
  if (!ready(sockser_listen_fd, false, 1000)) return 0;
  sockser_fd = accept(sockser_listen_fd, nullptr, nullptr);
  if (sockser_fd < 0) return 0;
  // With O_NONBLOCK a read without data returns -1 instead of waiting. A client that cannot be
  // switched to this mode is dropped.
  int flags = fcntl(sockser_fd, F_GETFL);
  if (flags < 0 || fcntl(sockser_fd, F_SETFL, flags | O_NONBLOCK) < 0) {
    sim_io_printf_stderr(sd, "unable to set nonblocking i/o");
    close_fd(&sockser_fd);
    return 0;
  }
  return 1;
}

int sockser_status(sim_state* sd) {
  if (!sockser_connected(sd))
    return SOCKSER_INPUT_EMPTY | SOCKSER_OUTPUT_EMPTY | SOCKSER_DISCONNECTED;
  // Every 42nd query waits a little for input; the others only look.
  sockser_poll_counter = (sockser_poll_counter + 1) % 42;
  bool readable = ready(sockser_fd, false, sockser_poll_counter == 0 ? 1000 : 0);
  // Output never waits: writable or not, a write can be tried.
  return (readable ? 0 : SOCKSER_INPUT_EMPTY) | SOCKSER_OUTPUT_EMPTY;
}

int sockser_write_buffer(sim_state* sd, const unsigned char* buffer, unsigned nr_bytes) {
  if (!sockser_connected(sd)) return -1;
  ssize_t n = write(sockser_fd, buffer, nr_bytes);
  // A broken pipe means the client has gone. Other errors, such as a full socket buffer, keep the
  // connection open.
  if (n < 0 && errno == EPIPE) {
    close_fd(&sockser_fd);
    return -1;
  }
  return n == ssize_t(nr_bytes) ? int(nr_bytes) : -1;
}

int sockser_write(sim_state* sd, unsigned char c) { return sockser_write_buffer(sd, &c, 1); }

int sockser_read(sim_state* sd) {
  if (!sockser_connected(sd)) return -1;
  unsigned char c;
  ssize_t n = read(sockser_fd, &c, 1);
  // Returned as 0 to 255, so no data byte can be mistaken for the -1 that means nothing was read.
  if (n == 1) return c;
  // Zero bytes means the client closed its side; a negative count may just mean no input yet, so
  // the descriptor is kept.
  if (n == 0) close_fd(&sockser_fd);
  return -1;
}
