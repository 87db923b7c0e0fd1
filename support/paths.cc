// Host file names: base names, canonical forms, comparison and hashing,
// the current directory, path components, directories relative to the
// running program, and temporary files.
#include "support/paths.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

#include "support/alloc.h"
#include "support/char-tables.h"

namespace {

// Points either to a heap buffer or to the text of the PWD variable, so neither this file nor its
// callers may free it.
const char *cached_directory = nullptr;
// Error number of a failed lookup, or 0. Once set, later calls report the same failure without
// trying again.
int cached_directory_errno = 0;
char *cached_temp_directory = nullptr;

// Creating files in a directory takes write and search permission. The stat call is still needed
// because access would also accept a plain file with these modes.
bool usable_temp_directory(const char *dir) {
  struct stat st;
  return dir != nullptr && access(dir, R_OK | W_OK | X_OK) == 0 &&
         stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
}

// Relies on the null pointer that ends the list, and accepts a null list.
void free_components(char **components) {
  if (components == nullptr) return;
  for (char **p = components; *p; ++p) free(*p);
  free(components);
}

bool is_executable_file(const std::string &path) {
  struct stat st;
  // The regular-file test matters because directories usually pass X_OK too.
  return access(path.c_str(), X_OK) == 0 && stat(path.c_str(), &st) == 0 &&
         S_ISREG(st.st_mode);
}

// The program's path: the name itself when it has a directory part,
// otherwise the first executable regular file of that name along PATH.
std::string find_program(const char *program_name) {
  const char *path = getenv("PATH");
  if (strchr(program_name, '/') != nullptr || path == nullptr)
    return program_name;
  const char *start = path;
  for (;;) {
    const char *end = strchr(start, ':');
    std::string dir = end ? std::string(start, end) : std::string(start);
    // An empty PATH element stands for the current directory. With PATH "/bin::/opt/x", the name
    // "cc" is tried as "/bin/cc", "./cc" and "/opt/x/cc".
    if (dir.empty()) dir = "./";
    if (dir.back() != '/') dir += '/';
    std::string candidate = dir + program_name;
    if (is_executable_file(candidate)) return candidate;
    if (end == nullptr) break;
    start = end + 1;
  }
  return program_name;
}

}  // namespace

// Returns a pointer into path, not a copy. "a/b.c" gives "b.c", and "a/" gives an empty string.
const char *path_base_name(const char *path) {
  const char *slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

const char *path_base_name_unix(const char *path) {
  return path_base_name(path);
}

const char *path_base_name_dos(const char *path) {
  // A drive prefix is dropped even when no separator follows, so "c:foo.c" gives "foo.c".
  if (char_has_class(path[0], CHAR_ALPHA) && path[1] == ':') path += 2;
  const char *base = path;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') base = p + 1;
  return base;
}

// The result is heap memory the caller frees. If the path can't be resolved, for instance because
// the file does not exist, it is a copy of the text as given.
char *canonical_path(const char *path) {
  char *resolved = realpath(path, nullptr);
  if (resolved != nullptr) return resolved;
  return strdup(path);
}

// Compares resolved names, not file identity, so two hard links to one file count as different.
// Unresolvable paths are compared as written.
int same_canonical_file(const char *a, const char *b) {
  char *ca = canonical_path(a);
  char *cb = canonical_path(b);
  int same = ca && cb && strcmp(ca, cb) == 0;
  free(ca);
  free(cb);
  return same;
}

int file_name_compare(const char *a, const char *b) { return strcmp(a, b); }

int file_name_ncompare(const char *a, const char *b, unsigned long n) {
  return strncmp(a, b, n);
}

int file_name_equal(const char *a, const char *b) {
  return file_name_compare(a, b) == 0;
}

// Folds backslashes to slashes and maps letters through the lowercase table before hashing. Names
// that file_name_equal matches still hash equal; the folding only makes some unequal names share a
// value.
unsigned file_name_hash(const char *name) {
  uint32_t r = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
       *p; ++p) {
    unsigned char c = *p == '\\' ? '/' : *p;
    r = r * 67 + char_to_lower_table[c] - 113;
  }
  return r;
}

const char *current_directory() {
  if (cached_directory != nullptr) return cached_directory;
  // Replays a remembered failure, or clears errno on a first call so that the test below sees 0.
  errno = cached_directory_errno;
  if (errno != 0) return nullptr;

  const char *pwd = getenv("PWD");
  struct stat pwd_st, dot_st;
  // PWD is accepted only if it is absolute and names the same inode and device as ".", since the
  // variable may be out of date. It is preferred because it keeps symbolic links as the user typed
  // them.
  if (pwd != nullptr && pwd[0] == '/' && stat(pwd, &pwd_st) == 0 &&
      stat(".", &dot_st) == 0 && pwd_st.st_ino == dot_st.st_ino &&
      pwd_st.st_dev == dot_st.st_dev) {
    cached_directory = pwd;
    return pwd;
  }

  size_t size = 4097;
  for (;;) {
    char *buffer = static_cast<char *>(malloc_or_exit(size));
    if (getcwd(buffer, size) != nullptr) {
      cached_directory = buffer;
      return buffer;
    }
    // Saved first because free may change errno. Only ERANGE, a buffer too small, leads to another
    // round with twice the size.
    int error = errno;
    free(buffer);
    if (error != ERANGE) {
      cached_directory_errno = error;
      errno = error;
      return nullptr;
    }
    size *= 2;
  }
}

// Each piece keeps its trailing slashes, so joining the pieces restores the path: "/usr//lib/gcc"
// gives "/", "usr//", "lib/" and "gcc". Returns null for a null or empty path or when memory runs
// out, and sets count only on success.
char **split_directories(const char *path, int *count) {
  if (path == nullptr || *path == '\0') return nullptr;
  int runs = 0;
  for (const char *p = path; *p;) {
    if (*p == '/') {
      ++runs;
      while (*p == '/') ++p;
    } else {
      ++p;
    }
  }
  // Each run of slashes ends one piece; the two extra places are for a tail without a slash and
  // the closing null.
  auto components =
      static_cast<char **>(malloc((runs + 2) * sizeof(char *)));
  if (components == nullptr) return nullptr;
  int n = 0;
  const char *start = path;
  const char *p = path;
  bool failed = false;
  auto add = [&](const char *from, const char *to) {
    char *piece = static_cast<char *>(malloc(to - from + 1));
    if (piece == nullptr) {
      failed = true;
      return;
    }
    memcpy(piece, from, to - from);
    piece[to - from] = '\0';
    components[n++] = piece;
  };
  while (*p && !failed) {
    if (*p == '/') {
      while (*p == '/') ++p;
      add(start, p);
      start = p;
    } else {
      ++p;
    }
  }
  if (!failed && *start != '\0') add(start, start + strlen(start));
  // Must be written before the failure check, because free_components walks up to this null.
  components[n] = nullptr;
  if (failed) {
    free_components(components);
    return nullptr;
  }
  if (count != nullptr) *count = n;
  return components;
}

// Rebuilds the route from bin_prefix to target_prefix, starting at the program's real directory.
// For /opt/x/bin/cc with prefixes /usr/bin/ and /usr/lib/ the result is "/opt/x/bin/../lib/". The
// caller frees it; null means no relocated path is available.
char *program_relative_dir_worker(const char *program_name,
                                  const char *bin_prefix,
                                  const char *target_prefix,
                                  int resolve_links) {
  if (program_name == nullptr || bin_prefix == nullptr ||
      target_prefix == nullptr)
    return nullptr;

  std::string found = find_program(program_name);
  char *full = resolve_links ? canonical_path(found.c_str())
                             : strdup(found.c_str());
  if (full == nullptr) return nullptr;

  int prog_count = 0, bin_count = 0, target_count = 0;
  char **prog = split_directories(full, &prog_count);
  free(full);
  char **bin = nullptr, **target = nullptr;
  char *result = nullptr;
  if (prog == nullptr) return nullptr;
  bin = split_directories(bin_prefix, &bin_count);
  if (bin == nullptr) goto done;
  --prog_count;  // leave out the program file itself

  // Pieces are compared with their slashes, so a bin prefix without a final slash does not match
  // the program's directory here.
  if (prog_count == bin_count) {
    int i = 0;
    while (i < bin_count && strcmp(prog[i], bin[i]) == 0) ++i;
    // Running from the bin prefix itself, or no directory to go on.
    if (prog_count <= 0 || i == bin_count) goto done;
  }

  target = split_directories(target_prefix, &target_count);
  if (target == nullptr) goto done;
  {
    int common = 0;
    while (common < bin_count && common < target_count &&
           strcmp(bin[common], target[common]) == 0)
      ++common;
    // Without a shared leading piece there is no relative route between the prefixes.
    if (common == 0) goto done;

    std::string text;
    for (int i = 0; i < prog_count; ++i) text += prog[i];
    for (int i = common; i < bin_count; ++i) text += "../";
    for (int i = common; i < target_count; ++i) text += target[i];
    result = static_cast<char *>(malloc(text.size() + 1));
    if (result != nullptr) memcpy(result, text.c_str(), text.size() + 1);
  }

done:
  free_components(prog);
  free_components(bin);
  free_components(target);
  return result;
}

char *program_relative_dir(const char *program_name, const char *bin_prefix,
                           const char *target_prefix) {
  return program_relative_dir_worker(program_name, bin_prefix, target_prefix,
                                     1);
}

char *program_relative_dir_no_links(const char *program_name,
                                    const char *bin_prefix,
                                    const char *target_prefix) {
  return program_relative_dir_worker(program_name, bin_prefix, target_prefix,
                                     0);
}

// The first usable choice is kept for the life of the process, so later changes to the environment
// have no effect. The cache owns the string, which ends in a slash.
const char *temp_directory() {
  if (cached_temp_directory != nullptr) return cached_temp_directory;
  const char *choice = nullptr;
  for (const char *var : {"TMPDIR", "TMP", "TEMP"}) {
    const char *dir = getenv(var);
    if (dir != nullptr && usable_temp_directory(dir)) {
      choice = dir;
      break;
    }
  }
  if (choice == nullptr) {
    for (const char *dir : {"/tmp/", "/var/tmp", "/tmp"}) {
      if (usable_temp_directory(dir)) {
        choice = dir;
        break;
      }
    }
  }
  if (choice == nullptr) choice = ".";
  // The extra two bytes hold the slash and the NUL. The slash is added even after an existing one,
  // so "/tmp/" becomes "/tmp//", which names the same directory.
  size_t length = strlen(choice);
  cached_temp_directory = static_cast<char *>(malloc_or_exit(length + 2));
  memcpy(cached_temp_directory, choice, length);
  cached_temp_directory[length] = '/';
  cached_temp_directory[length + 1] = '\0';
  return cached_temp_directory;
}

// Creates an empty file and returns its name; the caller frees the name and removes the file. With
// directory "/x/", no prefix and suffix ".o", the template is "/x/ccXXXXXX.o".
char *create_temp_file_with_prefix(const char *prefix, const char *suffix) {
  const char *dir = temp_directory();
  if (prefix == nullptr) prefix = "cc";
  if (suffix == nullptr) suffix = "";
  size_t dir_length = strlen(dir), prefix_length = strlen(prefix),
         suffix_length = strlen(suffix);
  char *name = static_cast<char *>(
      malloc_or_exit(dir_length + prefix_length + 6 + suffix_length + 1));
  char *p = name;
  memcpy(p, dir, dir_length);
  p += dir_length;
  memcpy(p, prefix, prefix_length);
  p += prefix_length;
  memcpy(p, "XXXXXX", 6);
  p += 6;
  memcpy(p, suffix, suffix_length + 1);

  // mkstemps replaces the six X characters and needs the suffix length to find them. It creates
  // the file as it picks the name, so no other process can claim that name in between.
  int fd = mkstemps(name, static_cast<int>(suffix_length));
  if (fd == -1) {
    fprintf(stderr, "Cannot create temporary file in %s: %s\n", dir,
            strerror(errno));
    abort();
  }
  if (close(fd) != 0) abort();
  return name;
}

char *create_temp_file(const char *suffix) {
  return create_temp_file_with_prefix(nullptr, suffix);
}
