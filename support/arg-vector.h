// Argument vectors (NULL-terminated arrays of heap texts), @file
// expansion, and concatenation of NULL-terminated lists of texts.
#pragma once

#include <cstddef>
#include <cstdio>

// An array of heap texts ended by a NULL entry; the array and each text
// are separate heap blocks.
using arg_vector = char **;

arg_vector arg_vector_dup(const char *const *vector);
void arg_vector_free(char **vector);
int arg_vector_count(const char *const *vector);
// Splits a text into arguments with shell-like quoting; NULL gives NULL.
arg_vector arg_vector_from_string(const char *text);
// Writes one argument a line in a form that arg_vector_from_string reads
// back; 0 on success, 1 on a NULL stream or a write error.
int arg_vector_write(const char *const *vector, FILE *stream);
// Replaces every @file argument (from index 1) by the arguments read from
// the file.  The caller's vector is never modified: when something
// expands, *vector points to a new vector the caller then owns.
void arg_vector_expand_at_files(int *count, char ***vector);
// The argument itself, or for "@file" the file's arguments single-quoted
// and separated by blanks.  Heap text.
char *at_file_to_quoted_command(const char *program_name, const char *text);

// The variadic forms take texts ended by a NULL pointer.
extern char *concat_shared_buffer;
size_t concat_length(const char *first, ...) __attribute__((sentinel));
char *concat_into(char *destination, const char *first, ...)
    __attribute__((sentinel));
char *concat_into_shared(const char *first, ...) __attribute__((sentinel));
char *concat_strings(const char *first, ...) __attribute__((sentinel));
// concat_strings of the texts, then frees old (which may be one of them).
char *concat_strings_replace(char *old, const char *first, ...)
    __attribute__((sentinel));
