// Conversion maps between host and target numbering (system calls, errno
// values, open flags, signals), the look-ups over them, stat packing, and
// the stop-signal codes' host and debugger numbers.  Host columns come
// from the host's own headers; target columns are the program's numbers.
#include <fcntl.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "common/sim-main.h"

#ifndef O_EXEC
// On a host without O_EXEC the host column becomes 0, so a matching target bit adds nothing to the
// host flags instead of breaking the build.
#define O_EXEC 0
#endif
#ifndef O_SEARCH
#define O_SEARCH 0
#endif

// The null name ends the walks over a map. It is tested before the numbers are compared, so
// looking up -1 does not match this row by accident.
#define SIM_MAP_END {nullptr, -1, -1}

// The columns are name, host number and target number. Most rows carry the same number twice, but
// argc, argn and argnlen differ: with this table target call 22 becomes host call 24, and target
// 24 becomes host 26, so the two columns must not be swapped.
const sim_target_map_row sim_default_syscall_map[] = {
    {"argc", 24, 22},   {"argn", 26, 24},   {"argnlen", 25, 23}, {"argv", 13, 13},
    {"argvlen", 12, 12}, {"chdir", 14, 14}, {"chmod", 16, 16},   {"close", 3, 3},
    {"exit", 1, 1},     {"fstat", 10, 10},  {"getpid", 8, 8},    {"kill", 9, 9},
    {"lseek", 6, 6},    {"open", 2, 2},     {"read", 4, 4},      {"stat", 15, 15},
    {"time", 18, 18},   {"unlink", 7, 7},   {"utime", 17, 17},   {"write", 5, 5},
    SIM_MAP_END,
};

// target_open_flags_to_host finds the three access modes by the names O_RDONLY, O_WRONLY and
// O_RDWR, so those spellings must stay. O_EXEC and O_SEARCH share target bit 0x400000, and that
// bit therefore matches both rows and collects both host values.
const sim_target_map_row sim_default_open_map[] = {
    {"O_ACCMODE", O_ACCMODE, 3},
    {"O_APPEND", O_APPEND, 0x8},
    {"O_CLOEXEC", O_CLOEXEC, 0x40000},
    {"O_CREAT", O_CREAT, 0x200},
    {"O_DIRECT", O_DIRECT, 0x80000},
    {"O_DIRECTORY", O_DIRECTORY, 0x200000},
    {"O_EXCL", O_EXCL, 0x800},
    {"O_EXEC", O_EXEC, 0x400000},
    {"O_NOCTTY", O_NOCTTY, 0x8000},
    {"O_NOFOLLOW", O_NOFOLLOW, 0x100000},
    {"O_NONBLOCK", O_NONBLOCK, 0x4000},
    {"O_RDONLY", O_RDONLY, 0},
    {"O_RDWR", O_RDWR, 2},
    {"O_SEARCH", O_SEARCH, 0x400000},
    {"O_SYNC", O_SYNC, 0x2000},
    {"O_TRUNC", O_TRUNC, 0x400},
    {"O_WRONLY", O_WRONLY, 1},
    SIM_MAP_END,
};

// Some target numbers occur twice, such as 6 for SIGABRT and SIGIOT and 23 for SIGIO and SIGPOLL.
// The look-ups stop at the first match, so row order decides which name is reported: target 6 is
// called SIGABRT.
const sim_target_map_row sim_default_signal_map[] = {
    {"SIGABRT", SIGABRT, 6},     {"SIGALRM", SIGALRM, 14},   {"SIGBUS", SIGBUS, 10},
    {"SIGCHLD", SIGCHLD, 20},    {"SIGCONT", SIGCONT, 19},   {"SIGFPE", SIGFPE, 8},
    {"SIGHUP", SIGHUP, 1},       {"SIGILL", SIGILL, 4},      {"SIGINT", SIGINT, 2},
    {"SIGIO", SIGIO, 23},        {"SIGIOT", SIGIOT, 6},      {"SIGKILL", SIGKILL, 9},
    {"SIGPIPE", SIGPIPE, 13},    {"SIGPOLL", SIGPOLL, 23},   {"SIGPROF", SIGPROF, 27},
    {"SIGQUIT", SIGQUIT, 3},     {"SIGSEGV", SIGSEGV, 11},   {"SIGSTOP", SIGSTOP, 17},
    {"SIGSYS", SIGSYS, 12},      {"SIGTERM", SIGTERM, 15},   {"SIGTRAP", SIGTRAP, 5},
    {"SIGTSTP", SIGTSTP, 18},    {"SIGTTIN", SIGTTIN, 21},   {"SIGTTOU", SIGTTOU, 22},
    {"SIGURG", SIGURG, 16},      {"SIGUSR1", SIGUSR1, 30},   {"SIGUSR2", SIGUSR2, 31},
    {"SIGVTALRM", SIGVTALRM, 26}, {"SIGWINCH", SIGWINCH, 28}, {"SIGXCPU", SIGXCPU, 24},
    {"SIGXFSZ", SIGXFSZ, 25},
    SIM_MAP_END,
};

// Row order matters where two names share a number. Target 11 is reported as EAGAIN because that
// row comes before EWOULDBLOCK. On a host where ENOTSUP and EOPNOTSUPP are one number, as on
// Linux, the earlier ENOTSUP row wins and the target receives 134.
const sim_target_map_row sim_default_errno_map[] = {
    {"E2BIG", E2BIG, 7},
    {"EACCES", EACCES, 13},
    {"EADDRINUSE", EADDRINUSE, 112},
    {"EADDRNOTAVAIL", EADDRNOTAVAIL, 125},
    {"EADV", EADV, 68},
    {"EAFNOSUPPORT", EAFNOSUPPORT, 106},
    {"EAGAIN", EAGAIN, 11},
    {"EALREADY", EALREADY, 120},
    {"EBADE", EBADE, 50},
    {"EBADF", EBADF, 9},
    {"EBADFD", EBADFD, 81},
    {"EBADMSG", EBADMSG, 77},
    {"EBADR", EBADR, 51},
    {"EBADRQC", EBADRQC, 54},
    {"EBADSLT", EBADSLT, 55},
    {"EBFONT", EBFONT, 57},
    {"EBUSY", EBUSY, 16},
    {"ECANCELED", ECANCELED, 140},
    {"ECHILD", ECHILD, 10},
    {"ECHRNG", ECHRNG, 37},
    {"ECOMM", ECOMM, 70},
    {"ECONNABORTED", ECONNABORTED, 113},
    {"ECONNREFUSED", ECONNREFUSED, 111},
    {"ECONNRESET", ECONNRESET, 104},
    {"EDEADLK", EDEADLK, 45},
    {"EDEADLOCK", EDEADLOCK, 56},
    {"EDESTADDRREQ", EDESTADDRREQ, 121},
    {"EDOM", EDOM, 33},
    {"EDOTDOT", EDOTDOT, 76},
    {"EDQUOT", EDQUOT, 132},
    {"EEXIST", EEXIST, 17},
    {"EFAULT", EFAULT, 14},
    {"EFBIG", EFBIG, 27},
    {"EHOSTDOWN", EHOSTDOWN, 117},
    {"EHOSTUNREACH", EHOSTUNREACH, 118},
    {"EIDRM", EIDRM, 36},
    {"EILSEQ", EILSEQ, 138},
    {"EINPROGRESS", EINPROGRESS, 119},
    {"EINTR", EINTR, 4},
    {"EINVAL", EINVAL, 22},
    {"EIO", EIO, 5},
    {"EISCONN", EISCONN, 127},
    {"EISDIR", EISDIR, 21},
    {"EL2HLT", EL2HLT, 44},
    {"EL2NSYNC", EL2NSYNC, 38},
    {"EL3HLT", EL3HLT, 39},
    {"EL3RST", EL3RST, 40},
    {"ELIBACC", ELIBACC, 83},
    {"ELIBBAD", ELIBBAD, 84},
    {"ELIBEXEC", ELIBEXEC, 87},
    {"ELIBMAX", ELIBMAX, 86},
    {"ELIBSCN", ELIBSCN, 85},
    {"ELNRNG", ELNRNG, 41},
    {"ELOOP", ELOOP, 92},
    {"EMFILE", EMFILE, 24},
    {"EMLINK", EMLINK, 31},
    {"EMSGSIZE", EMSGSIZE, 122},
    {"EMULTIHOP", EMULTIHOP, 74},
    {"ENAMETOOLONG", ENAMETOOLONG, 91},
    {"ENETDOWN", ENETDOWN, 115},
    {"ENETRESET", ENETRESET, 126},
    {"ENETUNREACH", ENETUNREACH, 114},
    {"ENFILE", ENFILE, 23},
    {"ENOANO", ENOANO, 53},
    {"ENOBUFS", ENOBUFS, 105},
    {"ENOCSI", ENOCSI, 43},
    {"ENODATA", ENODATA, 61},
    {"ENODEV", ENODEV, 19},
    {"ENOENT", ENOENT, 2},
    {"ENOEXEC", ENOEXEC, 8},
    {"ENOLCK", ENOLCK, 46},
    {"ENOLINK", ENOLINK, 67},
    {"ENOMEDIUM", ENOMEDIUM, 135},
    {"ENOMEM", ENOMEM, 12},
    {"ENOMSG", ENOMSG, 35},
    {"ENONET", ENONET, 64},
    {"ENOPKG", ENOPKG, 65},
    {"ENOPROTOOPT", ENOPROTOOPT, 109},
    {"ENOSPC", ENOSPC, 28},
    {"ENOSR", ENOSR, 63},
    {"ENOSTR", ENOSTR, 60},
    {"ENOSYS", ENOSYS, 88},
    {"ENOTBLK", ENOTBLK, 15},
    {"ENOTCONN", ENOTCONN, 128},
    {"ENOTDIR", ENOTDIR, 20},
    {"ENOTEMPTY", ENOTEMPTY, 90},
    {"ENOTRECOVERABLE", ENOTRECOVERABLE, 141},
    {"ENOTSOCK", ENOTSOCK, 108},
    {"ENOTSUP", ENOTSUP, 134},
    {"ENOTTY", ENOTTY, 25},
    {"ENOTUNIQ", ENOTUNIQ, 80},
    {"ENXIO", ENXIO, 6},
    {"EOPNOTSUPP", EOPNOTSUPP, 95},
    {"EOVERFLOW", EOVERFLOW, 139},
    {"EOWNERDEAD", EOWNERDEAD, 142},
    {"EPERM", EPERM, 1},
    {"EPFNOSUPPORT", EPFNOSUPPORT, 96},
    {"EPIPE", EPIPE, 32},
    {"EPROTO", EPROTO, 71},
    {"EPROTONOSUPPORT", EPROTONOSUPPORT, 123},
    {"EPROTOTYPE", EPROTOTYPE, 107},
    {"ERANGE", ERANGE, 34},
    {"EREMCHG", EREMCHG, 82},
    {"EREMOTE", EREMOTE, 66},
    {"EROFS", EROFS, 30},
    {"ESHUTDOWN", ESHUTDOWN, 110},
    {"ESOCKTNOSUPPORT", ESOCKTNOSUPPORT, 124},
    {"ESPIPE", ESPIPE, 29},
    {"ESRCH", ESRCH, 3},
    {"ESRMNT", ESRMNT, 69},
    {"ESTALE", ESTALE, 133},
    {"ESTRPIPE", ESTRPIPE, 143},
    {"ETIME", ETIME, 62},
    {"ETIMEDOUT", ETIMEDOUT, 116},
    {"ETOOMANYREFS", ETOOMANYREFS, 129},
    {"ETXTBSY", ETXTBSY, 26},
    {"EUNATCH", EUNATCH, 42},
    {"EUSERS", EUSERS, 131},
    {"EWOULDBLOCK", EWOULDBLOCK, 11},
    {"EXDEV", EXDEV, 18},
    {"EXFULL", EXFULL, 52},
    SIM_MAP_END,
};

namespace {

// A linear search that returns the first row with this target number. A null map counts as an
// empty one, so a callback table without a map gives "not found" rather than a crash.
const sim_target_map_row* find_by_target(const sim_target_map_row* map, int value) {
  for (; map != nullptr && map->name != nullptr; ++map)
    if (map->target_value == value) return map;
  return nullptr;
}

// The same search over the host column, with the same first-match rule for duplicate numbers.
const sim_target_map_row* find_by_host(const sim_target_map_row* map, int value) {
  for (; map != nullptr && map->name != nullptr; ++map)
    if (map->host_value == value) return map;
  return nullptr;
}

const char* name_or_null(const sim_target_map_row* row) {
  return row != nullptr ? row->name : nullptr;
}

}  // namespace

// A target number without a row gives -1, which no host number in the default system call map
// uses.
int target_syscall_to_host(host_callback_table* cb, int target_number) {
  const sim_target_map_row* row = find_by_target(cb->syscall_map, target_number);
  return row != nullptr ? row->host_value : -1;
}

// An errno without a row gives 0 here, unlike the -1 of the system call and signal conversions, so
// a caller must not test this result for -1.
int host_errno_to_target(host_callback_table* cb, int host_errno) {
  const sim_target_map_row* row = find_by_host(cb->errno_map, host_errno);
  return row != nullptr ? row->target_value : 0;
}

int target_signal_to_host(host_callback_table* cb, int target_signal) {
  const sim_target_map_row* row = find_by_target(cb->signal_map, target_signal);
  return row != nullptr ? row->host_value : -1;
}

// Translates target open flags in two passes over the map: the first learns the target's access
// mode numbers, the second collects the host bits of the matching rows. Target bits that no row
// covers are dropped silently, and a null map gives 0.
int target_open_flags_to_host(host_callback_table* cb, int target_flags) {
  const sim_target_map_row* map = cb->open_map;
  if (map == nullptr) return 0;
  // The modes are read from the map because a different map may number them differently. A mode
  // missing from the map keeps the value 0.
  int rdonly = 0, wronly = 0, rdwr = 0;
  for (const sim_target_map_row* row = map; row->name != nullptr; ++row) {
    if (std::strcmp(row->name, "O_RDONLY") == 0) rdonly = row->target_value;
    else if (std::strcmp(row->name, "O_WRONLY") == 0) wronly = row->target_value;
    else if (std::strcmp(row->name, "O_RDWR") == 0) rdwr = row->target_value;
  }
  // With the default map this is 0 | 1 | 2 = 3, the field that holds the access mode.
  int access_mask = rdonly | wronly | rdwr;
  int host = 0;
  for (const sim_target_map_row* row = map; row->name != nullptr; ++row) {
    int t = row->target_value;
    // Access modes are values of one field, not separate bits. O_RDONLY is 0 in the default map,
    // so a plain bit test would match it for any flags. Target 0x601 shows both tests: 0x601 & 3
    // is 1, which picks O_WRONLY and rejects O_RDONLY and O_RDWR, while bits 0x200 and 0x400 pick
    // O_CREAT and O_TRUNC. O_ACCMODE takes the bit test and needs both low bits set.
    bool match = (t == rdonly || t == wronly || t == rdwr)
                     ? (target_flags & access_mask) == t
                     : (target_flags & t) == t;
    if (match) host |= row->host_value;
  }
  return host;
}

// The six name look-ups from here on differ in the map they search and in the column they compare.
// A number without a row gives a null pointer, so callers must check before printing it.
const char* host_syscall_name(host_callback_table* cb, int v) {
  return name_or_null(find_by_host(cb->syscall_map, v));
}
const char* host_errno_name(host_callback_table* cb, int v) {
  return name_or_null(find_by_host(cb->errno_map, v));
}
const char* host_signal_name(host_callback_table* cb, int v) {
  return name_or_null(find_by_host(cb->signal_map, v));
}
// From here the number is compared with the target column, which matters where the columns differ:
// 24 is argc as a host call but argn as a target call in the default map.
const char* target_syscall_name(host_callback_table* cb, int v) {
  return name_or_null(find_by_target(cb->syscall_map, v));
}
const char* target_errno_name(host_callback_table* cb, int v) {
  return name_or_null(find_by_target(cb->errno_map, v));
}
const char* target_signal_name(host_callback_table* cb, int v) {
  return name_or_null(find_by_target(cb->signal_map, v));
}

// Writes the low bytes of the value in the target's byte order; an order other than SIM_BIG_ENDIAN
// is stored as little-endian. The value 0x1234 in four bytes becomes 34 12 00 00 or, big-endian,
// 00 00 12 34. A size below eight cuts off the high bytes.
void target_store_integer(host_callback_table* cb, unsigned char* buffer, int size,
                          uint64_t value) {
  for (int i = 0; i < size; ++i) {
    // Shifting a 64-bit value by 64 or more is undefined in C++, so bytes beyond the eighth are
    // set to zero without a shift. They are not sign-extended.
    unsigned char byte = i < 8 ? static_cast<unsigned char>(value >> (8 * i)) : 0;
    if (cb->target_byte_order == SIM_BIG_ENDIAN)
      buffer[size - 1 - i] = byte;
    else
      buffer[i] = byte;
  }
}

// Packs a host stat into the layout described by a string of "name,size" entries joined by colons,
// and returns the packed size. With a null hs nothing is written and ts is not touched, so a
// caller can ask for the size first. The result is 0 for a null layout or one that cannot be
// parsed.
int host_stat_to_target(host_callback_table* cb, const struct stat* hs,
                        unsigned char* ts) {
  static const char* const names[] = {"st_dev",   "st_ino",     "st_mode",   "st_nlink",
                                      "st_uid",   "st_gid",     "st_rdev",   "st_size",
                                      "st_blksize", "st_blocks", "st_atime", "st_mtime",
                                      "st_ctime"};
  const char* m = cb->stat_layout;
  if (m == nullptr) return 0;
  int position = 0;
  while (const char* comma = std::strchr(m, ',')) {
    char* end = nullptr;
    long size = std::strtol(comma + 1, &end, 10);
    // strtol gives 0 when no digits follow the comma, so this test catches a missing size as well
    // as a zero or negative one. Fields packed before the bad entry stay in the buffer.
    if (size <= 0) return 0;
    if (hs != nullptr) {
      size_t name_length = size_t(comma - m);
      int field = -1;
      // The layout text is not terminated at the comma, hence the comparison over the known name's
      // length. The length check keeps a match from running past the comma.
      for (int i = 0; i < 13 && field < 0; ++i)
        if (std::strncmp(m, names[i], std::strlen(names[i])) == 0 &&
            std::strlen(names[i]) <= name_length)
          field = i;
      int64_t value = 0;
      // The case numbers are positions in the names array above, so the array and this switch must
      // be changed together.
      switch (field) {
        case 0: value = int64_t(hs->st_dev); break;
        case 1: value = int64_t(hs->st_ino); break;
        // Mode, link count and the two ids are widened as unsigned 32-bit values, so a set top bit
        // does not fill the upper bytes of a wider target field with ones.
        case 2: value = uint32_t(hs->st_mode); break;
        case 3: value = uint32_t(hs->st_nlink); break;
        case 4: value = uint32_t(hs->st_uid); break;
        case 5: value = uint32_t(hs->st_gid); break;
        case 6: value = int64_t(hs->st_rdev); break;
        case 7: value = int64_t(hs->st_size); break;
        case 8: value = int64_t(hs->st_blksize); break;
        case 9: value = int64_t(hs->st_blocks); break;
        case 10: value = int64_t(hs->st_atime); break;
        case 11: value = int64_t(hs->st_mtime); break;
        case 12: value = int64_t(hs->st_ctime); break;
        default: break;
      }
      // A name that matches no known field, such as padding, still takes up its space and is
      // cleared so that no old buffer contents reach the target.
      if (field < 0)
        std::memset(ts + position, 0, size_t(size));
      else
        target_store_integer(cb, ts + position, int(size), uint64_t(value));
    }
    // The offset advances in the measuring case too. The layout "st_dev,2:st_ino,2:st_mode,4" puts
    // its fields at offsets 0, 2 and 4 and returns 8.
    position += int(size);
    // The search starts behind the digits just parsed. Having no further colon marks the last
    // entry, and this is the successful way out of the loop.
    const char* colon = std::strchr(end, ':');
    if (colon == nullptr) return position;
    m = colon + 1;
  }
  // Reached when an entry has no comma, which includes an empty layout and one that ends in a
  // colon.
  return 0;
}

namespace {
struct signal_numbers {
  int code, host, debugger;
};
// Host and debugger numbers differ for SIMSIG_BUS, which is 7 on the host side and 10 for the
// debugger; the other rows agree. These numbers are fixed here and do not come from the signal map
// above.
constexpr signal_numbers sim_signal_numbers[] = {
    {SIMSIG_NONE, 0, 0},  {SIMSIG_ILL, 4, 4},    {SIMSIG_TRAP, 5, 5},
    {SIMSIG_BUS, 7, 10},  {SIMSIG_SEGV, 11, 11}, {SIMSIG_XCPU, 24, 24},
    {SIMSIG_INT, 2, 2},   {SIMSIG_FPE, 8, 8},    {SIMSIG_ABRT, 6, 6},
};

// Reports an unknown code on the simulator's error output before returning null, so the callers
// below need no message of their own.
const signal_numbers* find_signal(sim_state* sd, int code) {
  for (const signal_numbers& s : sim_signal_numbers)
    if (s.code == code) return &s;
  sim_io_printf_stderr(sd, "sim_signal_to_host: unknown signal: %d\n", code);
  return nullptr;
}
}  // namespace

// An unknown code still yields a nonzero number, 1, so it cannot be confused with SIMSIG_NONE,
// which maps to 0.
int sim_signal_to_host(sim_state* sd, int code) {
  const signal_numbers* s = find_signal(sd, code);
  return s != nullptr ? s->host : 1;
}

int sim_signal_to_debugger(sim_state* sd, int code) {
  const signal_numbers* s = find_signal(sd, code);
  return s != nullptr ? s->debugger : 1;
}

// Runs the table backwards: debugger number 10 becomes host number 7. A number not in the table is
// returned unchanged and without a message, because there may be no simulator code for it.
int sim_signal_host_of_debugger(int number) {
  for (const signal_numbers& s : sim_signal_numbers)
    if (s.debugger == number) return s.host;
  return number;
}
