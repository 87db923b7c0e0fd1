// Pieces the text object formats share: the queue of contents written to
// a file, kept in load-address order until the file is written; hex-digit
// helpers; and the rendering of an unexpected byte in their messages.
#pragma once

#include "objfile/qel-types.h"
#include "support/char-tables.h"

// One block of queued contents.
struct ihex_pending_data {
  ihex_pending_data *next;
  qel_byte *data;
  qel_vma where;
  qel_size_type size;
};

// Puts `record` into the queue head..tail, after every block at a lower
// or equal address.
void _qel_queue_pending(ihex_pending_data **head, ihex_pending_data **tail,
                        ihex_pending_data *record);

// A pending record with a copy of `count` bytes of `data` at `where`, from
// the file's arena; NULL when the arena is exhausted.
ihex_pending_data *_qel_new_pending(qel *file, const void *data,
                                    qel_size_type count, qel_vma where);

inline bool qel_is_hex(qel_byte c) { return hex_digit_values[c] != HEX_DIGIT_BAD; }
inline unsigned qel_hex_value(qel_byte c) { return hex_digit_values[c] & 0xf; }
inline unsigned qel_hex2(const qel_byte *p) {
  return qel_hex_value(p[0]) << 4 | qel_hex_value(p[1]);
}

// The byte itself when printable, else a backslash and three octal digits.
void _qel_describe_byte(qel_byte c, char text[8]);

// A new section ".secN" (N = the file's section count + 1) at `where`,
// holding `size` bytes whose first record starts at `position`.
asection *_qel_new_text_section(qel *file, flagword flags, qel_vma where,
                                qel_size_type size, file_ptr position);

// Process-wide settings of the S-record writer: data bytes per record and
// S3 records whatever the addresses.
extern unsigned int srec_record_length;
extern bool srec_force_s3;
// Process-wide settings of the Verilog writer: bytes per word, and their
// order (0 big-endian, 1 little-endian, 2 the target's data byte order).
extern unsigned int verilog_data_width;
extern unsigned int verilog_data_endianness;
