// Separate debug files: the ".gnu_debuglink" and ".gnu_debugaltlink"
// sections, the build identifier of ".note.gnu.build-id", the CRC-32 of
// debug files, the search over the fixed list of candidate places, and
// the debug-link section of an output file.
#pragma once

#include <cstdint>

#include "objfile/qel-types.h"

uint32_t qel_crc32_update(uint32_t previous, const qel_byte *buffer, long length);

// Heap name of the debug link (the caller frees it) and its CRC, or NULL.
char *qel_debuglink_info(qel *file, uint32_t *crc);
char *_qel_debuglink_info(qel *file, void *crc);
// Heap contents of the alternate link, starting with the name, and a heap
// copy of the build identifier behind it; NULL when absent or malformed.
char *qel_alt_debuglink_info(qel *file, qel_size_type *length, qel_byte **build_id);
const qel_build_ident *qel_get_build_id(qel *file);

// The first candidate that passes, as heap text, or NULL.
char *qel_find_debug_file_by_link(qel *file, const char *debug_directory);
char *qel_find_alt_debug_file(qel *file, const char *debug_directory);
char *qel_find_debug_file_by_build_id(qel *file, const char *debug_directory);

typedef char *(*qel_debug_name_fn)(qel *file, void *data);
typedef bool (*qel_debug_check_fn)(const char *path, void *data);
char *_qel_find_separate_debug_file(qel *file, const char *debug_directory,
                                    bool use_directories, qel_debug_name_fn name,
                                    qel_debug_check_fn check, void *data);
bool _qel_check_crc_candidate(const char *path, void *expected_crc);
bool _qel_check_exists(const char *path, void *unused);
bool _qel_check_build_id_candidate(const char *path, void *identifier);
char *_qel_build_id_name(qel *file, void *identifier_out);

asection *qel_add_debuglink_section(qel *output, const char *debug_file);
bool qel_fill_debuglink_section(qel *output, asection *section, const char *debug_file);
char *qel_extract_object_only(qel *file);
