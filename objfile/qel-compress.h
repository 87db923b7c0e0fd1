// Compressed sections: the ELF compression header (zlib or zstd) and the
// older "ZLIB" header of ".zdebug_" sections, reading a section whole with
// decompression, preparing a section so that later reads see it plain,
// compressing contents for writing, and adapting the header when a section
// is copied between ELF classes.
#pragma once

#include "objfile/qel-types.h"

enum qel_compression_kind : unsigned int {
  COMPRESSION_NONE = 0,
  COMPRESSION_LEGACY_ZLIB = 2,
  COMPRESSION_ZLIB = 4,
  COMPRESSION_ZSTD = 8,
  COMPRESSION_UNRECOGNISED = 16,
};

// Type words of the ELF compression header.
constexpr unsigned int QEL_ELFCOMPRESS_ZLIB = 1;
constexpr unsigned int QEL_ELFCOMPRESS_ZSTD = 2;

// What qel_compress_section_contents answers on failure.
constexpr qel_size_type QEL_COMPRESS_FAILED = ~qel_size_type(0);

qel_compression_kind qel_compression_kind_of(const char *name);
const char *qel_compression_name(qel_compression_kind kind);

// 12 or 24 when the section (or, without one, the file) uses the ELF
// header; else 0.
int qel_compression_header_size(qel *file, asection *section);

// Reads the section's header.  `header_size` gets 12/24 (ELF), 0 (legacy)
// or -1 (an ELF header of an unknown type or bad alignment).
bool qel_section_compression_info(qel *file, asection *section,
                                  int *header_size,
                                  qel_size_type *uncompressed_size,
                                  unsigned int *alignment_power,
                                  unsigned int *type);
bool qel_section_is_compressed(qel *file, asection *section);
bool qel_check_compression_header(qel *file, const qel_byte *header,
                                  asection *section, unsigned int *type,
                                  qel_size_type *uncompressed_size,
                                  unsigned int *alignment_power);

bool qel_prepare_section_decompress(qel *file, asection *section);
bool qel_prepare_section_compress(qel *file, asection *section);
bool qel_compress_section_data(qel *file, asection *section, qel_byte *data);
qel_size_type qel_compress_section_contents(qel *file, asection *section);
void qel_update_compression_header(qel *file, qel_byte *buffer,
                                   asection *section);

bool qel_convert_section_setup(qel *input, asection *section, qel *output,
                               const char **name, qel_size_type *size);
bool qel_convert_section_contents(qel *input, asection *section, qel *output,
                                  qel_byte **contents, qel_size_type *size);
