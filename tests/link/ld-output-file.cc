#include "tests/link/ld-output-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "objfile/qel-error.h"

namespace {

// The temporary files not yet renamed, in fixed storage so that the
// internal-error hook and the exit handler remove them without allocating.
constexpr int max_unfinished = 4;
char unfinished[max_unfinished][PATH_MAX];

void remove_unfinished() {
  for (char *name : unfinished)
    if (name[0]) {
      unlink(name);
      name[0] = '\0';
    }
}

// A link stopped by a signal (a time limit, an interrupt) leaves nothing
// either; the signal then ends the process as it would have.
void remove_unfinished_and_raise(int signal_number) {
  remove_unfinished();
  ::signal(signal_number, SIG_DFL);
  raise(signal_number);
}

void install_handlers() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  atexit(remove_unfinished);
  qel_set_internal_error_hook(remove_unfinished);
  for (int s : {SIGINT, SIGTERM, SIGHUP})
    if (::signal(s, remove_unfinished_and_raise) == SIG_IGN) ::signal(s, SIG_IGN);
  // Past the file-size limit a write fails ("File too large") and the link
  // reports it and removes its file, instead of dying with the file left.
  ::signal(SIGXFSZ, SIG_IGN);
}

}  // namespace

ld_output_file::~ld_output_file() { discard(); }

qel *ld_output_file::open(const std::string &path, const char *target) {
  discard();
  path_ = path;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return qel_open_write(path.c_str(), target);
  int slot = 0;
  while (slot < max_unfinished && unfinished[slot][0]) slot++;
  const std::string pattern = path + ".tmpXXXXXX";
  if (slot == max_unfinished || pattern.size() >= PATH_MAX) {
    errno = slot == max_unfinished ? EMFILE : ENAMETOOLONG;
    qel_set_error(QEL_E_SYSCALL);
    return nullptr;
  }
  install_handlers();
  char *name = unfinished[slot];
  memcpy(name, pattern.c_str(), pattern.size() + 1);
  const int fd = mkstemp(name);
  if (fd < 0) {
    name[0] = '\0';
    qel_set_error(QEL_E_SYSCALL);
    return nullptr;
  }
  slot_ = slot;
  mode_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  qel *file = qel_fdopenw(name, target, fd);
  if (!file || mode_fd_ < 0) {
    const int saved = errno;
    if (file) qel_close_without_writing(file);
    discard();
    errno = saved;
    qel_set_error(QEL_E_SYSCALL);
    return nullptr;
  }
  // The stream stays open to the end (a descriptor's file is never
  // reopened by name), so messages can name the output as the user did.
  if (!qel_assign_filename(file, path.c_str())) {
    qel_close_without_writing(file);
    discard();
    return nullptr;
  }
  return file;
}

bool ld_output_file::errors_reported() { return qel_error_reports() != 0; }

bool ld_output_file::commit(bool executable) {
  if (errors_reported()) {
    discard();
    errno = 0;
    return false;
  }
  if (slot_ < 0) return true;  // written in place
  const mode_t mask = umask(0);
  umask(mask);
  bool ok = fchmod(mode_fd_, (executable ? 0777 : 0666) & ~mask) == 0 &&
            rename(unfinished[slot_], path_.c_str()) == 0;
  if (ok) unfinished[slot_][0] = '\0';
  const int saved = errno;
  discard();
  errno = saved;
  return ok;
}

void ld_output_file::discard() {
  if (mode_fd_ >= 0) close(mode_fd_);
  mode_fd_ = -1;
  if (slot_ >= 0 && unfinished[slot_][0]) {
    unlink(unfinished[slot_]);
    unfinished[slot_][0] = '\0';
  }
  slot_ = -1;
}
