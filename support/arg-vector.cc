// Argument vectors: copying, splitting with shell-like quoting, writing
// back, @file expansion; and concatenation of lists of texts.
#include "support/arg-vector.h"

#include <sys/stat.h>

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/char-tables.h"

// Converts between text and argument vectors and joins lists of texts. arg_vector_expand_at_files
// ties the first half together: it reads a file, splits it with arg_vector_from_string and splices
// the pieces into a private copy of the vector; at_file_to_quoted_command applies that to one
// argument. The concat functions share vconcat_length and vconcat_copy. Each of these consumes its
// va_list, so a second pass needs a new va_start.
char *concat_shared_buffer = nullptr;

namespace {

// Stops files that name themselves, which would expand forever. The count includes @ arguments
// that stay as they are, and the 2000th ends the process.
constexpr int MAX_AT_FILES = 2000;

// The terminator is not in CHAR_SPACE, so loops that skip blanks stop at the end of the text.
inline bool is_space(char c) { return char_has_class(c, CHAR_SPACE); }

// Reads the whole file; nullptr when it cannot be read.
char *read_whole_file(const char *name) {
  FILE *f = fopen(name, "r");
  if (f == nullptr) return nullptr;
  char *buffer = nullptr;
  long length;
  // Input that cannot be sought, such as a pipe, leaves buffer null and counts as unreadable.
  if (fseek(f, 0, SEEK_END) == 0 && (length = ftell(f)) >= 0 &&
      fseek(f, 0, SEEK_SET) == 0) {
    buffer = static_cast<char *>(malloc_or_exit(static_cast<size_t>(length) + 1));
    size_t got = fread(buffer, 1, static_cast<size_t>(length), f);
    if (got < static_cast<size_t>(length) && ferror(f)) {
      free(buffer);
      buffer = nullptr;
    } else {
      buffer[got] = '\0';
    }
  }
  fclose(f);
  return buffer;
}

}  // namespace

arg_vector arg_vector_dup(const char *const *vector) {
  if (vector == nullptr) return nullptr;
  int count = arg_vector_count(vector);
  auto copy = static_cast<char **>(malloc_or_exit((count + 1) * sizeof(char *)));
  for (int i = 0; i < count; ++i) copy[i] = strdup_or_exit(vector[i]);
  copy[count] = nullptr;
  return copy;
}

void arg_vector_free(char **vector) {
  if (vector == nullptr) return;
  for (char **p = vector; *p; ++p) free(*p);
  free(vector);
}

int arg_vector_count(const char *const *vector) {
  int count = 0;
  if (vector != nullptr)
    while (vector[count] != nullptr) ++count;
  return count;
}

arg_vector arg_vector_from_string(const char *text) {
  if (text == nullptr) return nullptr;
  // No argument is longer than its source, so one buffer of the text's size serves them all.
  char *work = static_cast<char *>(malloc_or_exit(strlen(text) + 1));
  char **vector = nullptr;
  int count = 0, capacity = 0;
  const char *in = text;

  while (is_space(*in)) ++in;
  for (;;) {
    // Keeps room for one more argument plus the NULL: growth from 8 to 16 comes at count 7. The
    // first pass allocates even for blank text, which yields a vector holding just the NULL.
    if (count + 1 >= capacity) {
      capacity = capacity ? capacity * 2 : 8;
      vector = static_cast<char **>(
          realloc_or_exit(vector, capacity * sizeof(char *)));
      vector[count] = nullptr;
    }
    if (*in != '\0') {
      bool squote = false, dquote = false, backslash = false;
      char *out = work;
      for (; *in != '\0'; ++in) {
        char c = *in;
        if (is_space(c) && !squote && !dquote && !backslash) break;
        if (backslash) {
          backslash = false;
          // Backslash and newline vanish together, joining the two lines.
          if (c != '\n') *out++ = c;
        } else if (c == '\\' && !squote) {
          char next = in[1];
          // Inside double quotes a backslash escapes only these characters; before any other it
          // stays, so "a\d" keeps it.
          if (!dquote || next == '$' || next == '`' || next == '"' ||
              next == '\\' || next == '\n' || next == '\0')
            backslash = true;
          else
            *out++ = c;
        } else if (squote) {
          if (c == '\'') squote = false; else *out++ = c;
        } else if (dquote) {
          if (c == '"') dquote = false; else *out++ = c;
        } else if (c == '\'') {
          squote = true;
        } else if (c == '"') {
          dquote = true;
        } else {
          *out++ = c;
        }
      }
      *out = '\0';
      // Stored even when empty, so a quoted empty text yields an empty argument.
      vector[count++] = strdup_or_exit(work);
    }
    vector[count] = nullptr;
    while (is_space(*in)) ++in;
    if (*in == '\0') break;
  }
  free(work);
  return vector;
}

int arg_vector_write(const char *const *vector, FILE *stream) {
  if (stream == nullptr) return 1;
  for (; *vector != nullptr; ++vector) {
    const char *text = *vector;
    // A bare empty line would be skipped on reading, losing the argument.
    if (*text == '\0' && fputs("\"\"", stream) == EOF) return 1;
    for (; *text; ++text) {
      char c = *text;
      int status;
      if (c == '\n') {
        // An escaped newline would be dropped on reading; quote it instead.
        status = fputs("'\n'", stream);
      } else {
        status = 0;
        if (is_space(c) || c == '\'' || c == '"' || c == '\\')
          status = fputc('\\', stream);
        if (status != EOF) status = fputc(c, stream);
      }
      if (status == EOF) return 1;
    }
    if (fputc('\n', stream) == EOF) return 1;
  }
  return 0;
}

void arg_vector_expand_at_files(int *count, char ***vector) {
  char **const original = *vector;
  int at_files = 0;
  for (int i = 1; i < *count;) {
    char **argv = *vector;
    const char *arg = argv[i];
    if (arg[0] != '@') {
      ++i;
      continue;
    }
    if (++at_files >= MAX_AT_FILES) {
      fprintf(stderr, "%s: error: too many @-files encountered\n", argv[0]);
      exit_with_hook(1);
    }
    const char *name = arg + 1;
    struct stat st;
    if (stat(name, &st) < 0) {
      ++i;
      continue;
    }
    if (S_ISDIR(st.st_mode)) {
      fprintf(stderr, "%s: error: @-file refers to a directory\n", argv[0]);
      exit_with_hook(1);
    }
    char *contents = read_whole_file(name);
    if (contents == nullptr) {
      ++i;
      continue;
    }
    char **file_args = arg_vector_from_string(contents);
    free(contents);
    int n = arg_vector_count(file_args);

    // The caller's texts need not be heap blocks, so the first expansion copies the vector before
    // anything is freed or resized; later ones find it already private.
    if (*vector == original) *vector = arg_vector_dup(original);
    argv = *vector;
    free(argv[i]);
    // With count 3, i 1 and n 2, the two entries from index 2 on move to index 3 and count becomes
    // 4. An empty file has n 0, and the argument disappears.
    argv = static_cast<char **>(
        realloc_or_exit(argv, (*count + n + 1) * sizeof(char *)));
    // Move the arguments after this one (and the NULL) up by n - 1.
    memmove(argv + i + n, argv + i + 1, (*count - i) * sizeof(char *));
    memcpy(argv + i, file_args, n * sizeof(char *));
    *count += n - 1;
    *vector = argv;
    // Only the array goes; its texts now belong to argv.
    free(file_args);
    // Stay at i: the inserted arguments are examined too.
  }
}

char *at_file_to_quoted_command(const char *program_name, const char *text) {
  if (text[0] != '@') return strdup_or_exit(text);
  auto vector = static_cast<char **>(malloc_or_exit(3 * sizeof(char *)));
  vector[0] = strdup_or_exit(program_name);
  vector[1] = strdup_or_exit(text);
  vector[2] = nullptr;
  char **expanded = vector;
  int count = 2;
  arg_vector_expand_at_files(&count, &expanded);
  // After an expansion the first vector is separate and freed here; otherwise expanded is that
  // same vector, freed once at the end.
  if (expanded != vector) arg_vector_free(vector);

  // Starts at 1 for the terminator. The arguments a and it's need 1 + 3 + 10 = 14 bytes for 'a'
  // 'it'\''s'.
  size_t size = 1;
  for (int i = 1; i < count; ++i) {
    size += 2 + (i > 1 ? 1 : 0);
    for (const char *p = expanded[i]; *p; ++p) size += *p == '\'' ? 4 : 1;
  }
  char *result = static_cast<char *>(malloc_or_exit(size));
  char *out = result;
  for (int i = 1; i < count; ++i) {
    if (i > 1) *out++ = ' ';
    *out++ = '\'';
    for (const char *p = expanded[i]; *p; ++p) {
      if (*p == '\'') {
        // Single quotes cannot hold an apostrophe: close them, add an escaped one, reopen.
        memcpy(out, "'\\''", 4);
        out += 4;
      } else {
        *out++ = *p;
      }
    }
    *out++ = '\'';
  }
  *out = '\0';
  arg_vector_free(expanded);
  return result;
}

namespace {

size_t vconcat_length(const char *first, va_list args) {
  size_t length = 0;
  for (const char *p = first; p != nullptr; p = va_arg(args, const char *))
    length += strlen(p);
  return length;
}

// The destination needs vconcat_length + 1 bytes and must not overlap the texts, since memcpy
// copies them.
char *vconcat_copy(char *destination, const char *first, va_list args) {
  char *end = destination;
  for (const char *p = first; p != nullptr; p = va_arg(args, const char *)) {
    size_t length = strlen(p);
    memcpy(end, p, length);
    end += length;
  }
  *end = '\0';
  return destination;
}

}  // namespace

size_t concat_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t length = vconcat_length(first, args);
  va_end(args);
  return length;
}

char *concat_into(char *destination, const char *first, ...) {
  va_list args;
  va_start(args, first);
  vconcat_copy(destination, first, args);
  va_end(args);
  return destination;
}

// concat_shared_buffer starts null, so the caller must first point it at enough room. A later call
// with the same buffer overwrites the result.
char *concat_into_shared(const char *first, ...) {
  va_list args;
  va_start(args, first);
  vconcat_copy(concat_shared_buffer, first, args);
  va_end(args);
  return concat_shared_buffer;
}

char *concat_strings(const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t length = vconcat_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(malloc_or_exit(length + 1));
  va_start(args, first);
  vconcat_copy(result, first, args);
  va_end(args);
  return result;
}

char *concat_strings_replace(char *old, const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t length = vconcat_length(first, args);
  va_end(args);
  char *result = static_cast<char *>(malloc_or_exit(length + 1));
  va_start(args, first);
  vconcat_copy(result, first, args);
  va_end(args);
  // Freed last, because old may be among the texts just copied.
  free(old);
  return result;
}
