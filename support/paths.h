// Host file names: base names, canonical paths, file-name comparison and
// hashing, the current directory, path components, program-relative
// directories and temporary files.
#pragma once

const char *path_base_name(const char *path);
inline char *path_base_name(char *path) {
  return const_cast<char *>(path_base_name(static_cast<const char *>(path)));
}
const char *path_base_name_unix(const char *path);
// Skips a drive prefix, then takes the part after the last '/' or '\'.
const char *path_base_name_dos(const char *path);

// Heap text: realpath of path, or a copy of path when that fails; NULL
// only when memory is short.
char *canonical_path(const char *path);
int same_canonical_file(const char *a, const char *b);

int file_name_compare(const char *a, const char *b);
int file_name_ncompare(const char *a, const char *b, unsigned long n);
int file_name_equal(const char *a, const char *b);
// Ignores letter case and treats '\' as '/'.
unsigned file_name_hash(const char *name);

// Shared text (do not free), or NULL with errno set; a failure is
// remembered and repeated.
const char *current_directory();

// NULL-terminated heap array of heap components; every component but the
// last keeps its trailing '/' run.  NULL for an empty path.
char **split_directories(const char *path, int *count);

char *program_relative_dir(const char *program_name, const char *bin_prefix,
                           const char *target_prefix);
char *program_relative_dir_no_links(const char *program_name,
                                    const char *bin_prefix,
                                    const char *target_prefix);
char *program_relative_dir_worker(const char *program_name,
                                  const char *bin_prefix,
                                  const char *target_prefix,
                                  int resolve_links);

// Directory for temporary files, ending in '/'; shared text.
const char *temp_directory();
// Heap name of a new, empty, closed file; prefix NULL means "cc".
char *create_temp_file_with_prefix(const char *prefix, const char *suffix);
char *create_temp_file(const char *suffix);
