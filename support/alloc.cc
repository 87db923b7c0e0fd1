// Allocation that exits on failure, formatted allocation, the exit hook,
// errno texts and removal of regular files and links.
#include "support/alloc.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// Wraps the C allocator so that callers need no null checks: a null result goes to
// report_out_of_memory, which prints and leaves through exit_with_hook. Formatted allocation first
// sizes its buffer with format_length_estimate, then lets vsnprintf confirm the size.
// alloc_program_name and alloc_first_break feed the report, so alloc_set_program_name belongs
// early in a run.
extern char **environ;

const char *alloc_program_name = "";
void *alloc_first_break = nullptr;
void (*exit_hook)(int status) = nullptr;

namespace {
char errno_buffer[64];

// Data-segment growth since start-up; only informative.
unsigned long data_segment_growth() {
  char *now = static_cast<char *>(sbrk(0));
  char *base = alloc_first_break ? static_cast<char *>(alloc_first_break)
                                 : reinterpret_cast<char *>(&environ);
  return static_cast<unsigned long>(now - base);
}
// Whether every conversion of the format is one format_length_estimate
// knows how to size and to step over; for any other the argument list
// cannot be walked safely.
bool estimate_understands(const char *p) {
  while (*p != '\0') {
    if (*p++ != '%') continue;
    while (*p && strchr("-+ #0123456789.*", *p)) ++p;
    // Remembers an 'l', because %ls and %lc take wide arguments that the estimate does not size;
    // %ld passes, while %jd and %a are refused by the letter test.
    bool wide = false;
    while (*p && strchr("hlLzt", *p)) wide |= *p++ == 'l';
    if (*p == '\0' || !strchr("diouxXcnpeEfgGs%", *p)) return false;
    if (wide && (*p == 's' || *p == 'c')) return false;
    ++p;
  }
  return true;
}

}  // namespace

void report_out_of_memory(size_t size) {
  fprintf(stderr,
          "\n%s%sout of memory allocating %lu bytes after a total of %lu "
          "bytes\n",
          alloc_program_name, *alloc_program_name ? ": " : "",
          static_cast<unsigned long>(size), data_segment_growth());
  exit_with_hook(1);
}

void alloc_set_program_name(const char *name) {
  // Keeps the pointer, so the name must outlive later reports. The first call records the break;
  // later calls change the name only.
  alloc_program_name = name;
  if (alloc_first_break == nullptr) alloc_first_break = sbrk(0);
}

void exit_with_hook(int status) {
  if (exit_hook) exit_hook(status);
  exit(status);
}

void *malloc_or_exit(size_t size) {
  // malloc(0) may return null, which would look like exhaustion, so one byte is asked for.
  if (size == 0) size = 1;
  void *block = malloc(size);
  if (block == nullptr) report_out_of_memory(size);
  return block;
}

void *calloc_or_exit(size_t count, size_t size) {
  if (count == 0 || size == 0) count = size = 1;
  void *block = calloc(count, size);
  // The product may wrap; the report shows what was asked for.
  if (block == nullptr) report_out_of_memory(count * size);
  return block;
}

void *realloc_or_exit(void *block, size_t size) {
  // realloc to 0 may free the block and return null; asking for 1 byte keeps a live block.
  if (size == 0) size = 1;
  void *result = block ? realloc(block, size) : malloc(size);
  if (result == nullptr) report_out_of_memory(size);
  return result;
}

void *memdup_or_exit(const void *source, size_t length, size_t size) {
  void *block = malloc_or_exit(size);
  memcpy(block, source, length);
  // A length above size would wrap this count. With size = length + 1 a copied text gets its
  // terminator here.
  memset(static_cast<char *>(block) + length, 0, size - length);
  return block;
}

char *strdup_or_exit(const char *text) {
  size_t length = strlen(text) + 1;
  return static_cast<char *>(memcpy(malloc_or_exit(length), text, length));
}

uint32_t format_length_estimate(const char *format, va_list args) {
  const char *p = format;
  // For "%5d" this gives 4; 5 for the width and 30 for the conversion then make 39. Each * and
  // value must be taken from ARGS in format order with its exact type, or later reads go astray.
  uint64_t total = strlen(format) + 1;
  while (*p != '\0') {
    if (*p++ != '%') continue;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    if (*p == '*') {
      ++p;
      total += labs(static_cast<long>(va_arg(args, int)));
    } else {
      char *end;
      total += strtoul(p, &end, 10);
      p = end;
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        total += labs(static_cast<long>(va_arg(args, int)));
      } else {
        char *end;
        total += strtoul(p, &end, 10);
        p = end;
      }
    }
    // Room for sign, prefix and digits; a 64-bit value needs at most 22 digits, in octal.
    total += 30;
    int length_count = 0;
    bool long_double = false;
    for (;; ++p) {
      if (*p == 'h') continue;
      if (*p == 'l') { ++length_count; continue; }
      if (*p == 'L') { ++length_count; long_double = true; continue; }
      if (*p == 'z') { length_count = 3; continue; }
      if (*p == 't') { length_count = 4; continue; }
      break;
    }
    switch (*p) {
      case 'd': case 'i': case 'o': case 'u': case 'x': case 'X':
        switch (length_count) {
          case 0: (void)va_arg(args, int); break;
          case 1: (void)va_arg(args, long); break;
          case 2: (void)va_arg(args, long long); break;
          case 3: (void)va_arg(args, size_t); break;
          case 4: (void)va_arg(args, ptrdiff_t); break;
          default: break;
        }
        break;
      case 'c':
        (void)va_arg(args, int);
        break;
      case 'n': case 'p':
        (void)va_arg(args, void *);
        break;
      case 'e': case 'E': case 'f': case 'g': case 'G':
        // "%lf" passes a double; only 'L' announces a long double.
        if (long_double) {
          (void)va_arg(args, long double);
          total += 4932;
        } else {
          (void)va_arg(args, double);
          // The largest double has 309 digits before the point; with the 30 above, the default six
          // decimals fit too.
          total += 308;
        }
        break;
      case 's': {
        const char *text = va_arg(args, const char *);
        total += text ? strlen(text) : 6;  // "(null)"
        break;
      }
      default:
        break;
    }
    // Steps over the conversion letter, but not past the terminator when the format ends inside a
    // conversion.
    if (*p != '\0') ++p;
  }
  return static_cast<uint32_t>(total);
}

char *vasprintf_or_exit(const char *format, va_list args) {
  va_list copy;
  size_t size = 1;
  // An estimate above INT32_MAX turns negative and leaves size at 1, as does a format that is not
  // understood; the retry below handles both.
  if (estimate_understands(format)) {
    va_copy(copy, args);
    int32_t estimate =
        static_cast<int32_t>(format_length_estimate(format, copy));
    va_end(copy);
    if (estimate > 0) size = static_cast<size_t>(estimate);
  }
  char *buffer = static_cast<char *>(malloc_or_exit(size));
  // Formats the estimate does not cover, or covers short, are sized by
  // the formatter itself rather than overrunning the buffer.
  va_copy(copy, args);
  int written = vsnprintf(buffer, size, format, copy);
  va_end(copy);
  // The returned length leaves out the terminator, so equality already means truncation: 5
  // characters need 6 bytes. A walked va_list cannot be reused, hence a fresh copy for each pass.
  if (written >= 0 && static_cast<size_t>(written) >= size) {
    size = static_cast<size_t>(written) + 1;
    buffer = static_cast<char *>(realloc_or_exit(buffer, size));
    va_copy(copy, args);
    vsnprintf(buffer, size, format, copy);
    va_end(copy);
  } else if (written < 0) {
    buffer[0] = '\0';
  }
  return buffer;
}

char *asprintf_or_exit(const char *format, ...) {
  va_list args;
  va_start(args, format);
  char *result = vasprintf_or_exit(format, args);
  va_end(args);
  return result;
}

const char *errno_text(int errnum) {
  const char *text = strerror(errnum);
  // The fallback text lives in errno_buffer and lasts only until the next fallback.
  if (text == nullptr) {
    snprintf(errno_buffer, sizeof errno_buffer, "undocumented error #%d",
             errnum);
    text = errno_buffer;
  }
  return text;
}

int unlink_regular_file(const char *path) {
  struct stat st;
  // lstat looks at the link itself, so a link to a directory qualifies and only the link goes.
  // Device nodes such as /dev/null are left alone even for a privileged user.
  if (lstat(path, &st) != 0) return 1;
  if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) return 1;
  return unlink(path);
}
