// Link inputs read once: regular files by name, everything else copied
// into memory on first use and opened over the copy.
#include "tests/link/ld-input-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "objfile/qel-error.h"
#include "objfile/qel-io.h"

namespace {

// What was read of an input that can be read only once, or why it could
// not be read (an errno value).
struct input_copy {
  std::string bytes;
  int error = 0;
};

// By device and inode, however the link names the file; kept to the end
// of the process, since the records opened over a copy read it directly.
std::map<std::pair<dev_t, ino_t>, input_copy> copies;

// No input of a link is this large; an endless stream stops here.
constexpr size_t copy_limit = size_t(1) << 30;
// The bytes that tell whether the rest of a stream is worth reading.
constexpr size_t head_bytes = 64;

// Whether a stream beginning with `head` can be a link input at all: an
// ELF file, an archive, a COFF object or image of AArch64, an import
// object, a bitcode file, or text (scripts, .def files, the hex formats).
// Anything else (the zeros of /dev/zero, random bytes) is refused by the
// format probes from its first bytes, so nothing more is read of it.
bool may_be_input(const std::string &head) {
  auto starts = [&](const char *magic, size_t n) {
    return head.size() >= n && memcmp(head.data(), magic, n) == 0;
  };
  if (head.empty() || starts("\x7f" "ELF", 4) || starts("!<arch>\n", 8) ||
      starts("!<thin>\n", 8) || starts("\x64\xaa", 2) || starts("\0\0\xff\xff", 4) ||
      starts("MZ", 2) || starts("BC\xc0\xde", 4))
    return true;
  return std::none_of(head.begin(), head.end(), [](char c) {
    const unsigned char b = static_cast<unsigned char>(c);
    return b < 0x20 && !memchr("\t\n\v\f\r", b, 5);
  });
}

// Reads what `fd` gives, to its end (or, for something that cannot be an
// input, its first bytes only); false with errno set.
bool read_stream(int fd, std::string &bytes) {
  char buffer[65536];
  bool checked = false;
  for (;;) {
    const size_t want = checked ? sizeof buffer : head_bytes - bytes.size();
    const ssize_t n = read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.append(buffer, size_t(n));
    if (!checked && (n == 0 || bytes.size() >= head_bytes)) {
      if (!may_be_input(bytes)) return true;
      checked = true;
    }
    if (n == 0) return true;
    if (bytes.size() > copy_limit) {
      errno = EFBIG;
      return false;
    }
  }
}

// The copy of an input that is no regular file, made on first use; NULL
// for a regular file (or a name that does not exist: opening it says so).
const input_copy *copy_of(const std::string &path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return nullptr;
  const auto [at, fresh] = copies.try_emplace({st.st_dev, st.st_ino});
  input_copy &copy = at->second;
  if (!fresh) return &copy;
  if (S_ISDIR(st.st_mode)) {
    copy.error = EISDIR;
    return &copy;
  }
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 || !read_stream(fd, copy.bytes)) {
    copy.error = errno;
    copy.bytes.clear();
    copy.bytes.shrink_to_fit();
  }
  if (fd >= 0) close(fd);
  return &copy;
}

void *open_copy(qel *, void *copy) { return copy; }

file_ptr read_copy(qel *, void *stream, void *buffer, file_ptr count, file_ptr offset) {
  const std::string &bytes = static_cast<const input_copy *>(stream)->bytes;
  if (count < 0 || offset < 0) return -1;
  const size_t at = std::min(size_t(offset), bytes.size());
  const size_t n = std::min(size_t(count), bytes.size() - at);
  memcpy(buffer, bytes.data() + at, n);
  if (n < size_t(count)) qel_set_error(QEL_E_TRUNCATED);
  return file_ptr(n);
}

int stat_copy(qel *, void *stream, struct stat *record) {
  record->st_mode = S_IFREG | 0444;
  record->st_size = off_t(static_cast<const input_copy *>(stream)->bytes.size());
  return 0;
}

}  // namespace

qel *ld_open_input(const std::string &path, const char *target) {
  const input_copy *copy = copy_of(path);
  if (!copy) return qel_open_read(path.c_str(), target);
  if (copy->error) {
    errno = copy->error;
    qel_set_error(QEL_E_SYSCALL);
    return nullptr;
  }
  return qel_open_callbacks(path.c_str(), target, open_copy,
                            const_cast<input_copy *>(copy), read_copy, nullptr, stat_copy);
}

bool ld_read_input(const std::string &path, std::string &contents) {
  if (const input_copy *copy = copy_of(path)) {
    errno = copy->error;
    if (copy->error) return false;
    contents = copy->bytes;
    return true;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream text;
  text << in.rdbuf();
  if (in.bad()) {
    if (!errno) errno = EIO;
    return false;
  }
  contents = text.str();
  return true;
}

std::string ld_input_head(const std::string &path, size_t bytes) {
  if (const input_copy *copy = copy_of(path)) return copy->bytes.substr(0, bytes);
  std::ifstream in(path, std::ios::binary);
  std::string head(bytes, '\0');
  in.read(head.data(), std::streamsize(bytes));
  head.resize(size_t(in.gcount()));
  return head;
}
