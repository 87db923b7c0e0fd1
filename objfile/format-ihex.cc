// The "ihex" target: Intel Hex text files.  Reading scans the whole file
// once at identification and makes one section per run of contiguous data
// records; contents are decoded on first use.  Writing queues the section
// contents by load address and emits the records when the file is written.
#include <cstdlib>
#include <cstring>

#include "objfile/format-text.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target-stock.h"
#include "objfile/qel-target.h"
#include "support/char-tables.h"

namespace {

// Reading has two stages: the probe tests the first nine characters and then runs the scan, which
// checks the records and notes for each section its address, its size and the file position of its
// first record. The bytes are decoded later, a whole section at a time, and kept in section_data
// for further reads. Writing needs the queue that ihex_init_object puts in format_data; section
// writes add pieces to it and ihex_write_object turns them into records, followed by the start
// address and the end record. Both directions form an address as linear base plus segment base
// plus a 16-bit record address.
enum : unsigned {
  IHEX_DATA = 0,
  IHEX_END = 1,
  IHEX_SEGMENT_BASE = 2,
  IHEX_SEGMENT_START = 3,
  IHEX_LINEAR_BASE = 4,
  IHEX_LINEAR_START = 5,
};

constexpr unsigned IHEX_CHUNK = 16;  // data bytes per written record
constexpr flagword IHEX_SECTION_FLAGS =
    SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS;

// Queue of pieces waiting for ihex_write_object. It lives in the file's arena, and the probe also
// uses its address as the mark to release to when the scan fails.
struct ihex_data {
  ihex_pending_data *head;
  ihex_pending_data *tail;
};

// These helpers depend on hex_digit_values being filled; ihex_probe_object calls
// hex_digit_values_init before it tests a character.
bool is_hex(qel_byte c) { return hex_digit_values[c] != HEX_DIGIT_BAD; }
unsigned hex_value(qel_byte c) { return hex_digit_values[c]; }
unsigned hex2(const qel_byte *p) { return hex_value(p[0]) << 4 | hex_value(p[1]); }
// High digits come first: the text "12AB" gives 0x12AB.
unsigned hex4(const qel_byte *p) { return hex2(p) << 8 | hex2(p + 2); }

void report_bad_character(qel *file, unsigned line, qel_byte c) {
  char text[8];
  _qel_describe_byte(c, text);
  _qel_report_error("%pB:%d: unexpected character `%s' in Intel Hex file",
                    file, int(line), text);
  qel_set_error(QEL_E_BAD_VALUE);
}

// Reads `count` characters that must all be hex digits.
bool read_hex_text(qel *file, qel_byte *buffer, qel_size_type count,
                   unsigned line) {
  // A short read returns false with whatever error the read left behind; a bad digit is reported
  // here with its line.
  if (qel_read_bytes(buffer, count, file) != count) return false;
  for (qel_size_type i = 0; i < count; i++)
    if (!is_hex(buffer[i])) {
      report_bad_character(file, line, buffer[i]);
      return false;
    }
  return true;
}

// Returns false so that a case of the scan can assign the result to record_ok. The format must
// take the file and then the line.
bool fail_record(qel *file, const char *format, unsigned line) {
  _qel_report_error(format, file, line);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}

}  // namespace

bool ihex_init_object(qel *file) {
  ihex_data *data =
      static_cast<ihex_data *>(qel_arena_alloc_zeroed(file, sizeof(ihex_data)));
  if (!data) return false;
  file->format_data = data;
  return true;
}

// Succeeds at an end record, without looking at what follows it, or when the input runs out
// between two records. Sections are created along the way, so a failure can come after some of
// them exist.
bool ihex_scan(qel *file) {
  if (qel_seek_to(file, 0, SEEK_SET) != 0) return false;
  file->start_address = 0;
  qel_vma linear_base = 0, segment_base = 0;
  unsigned line = 1;
  asection *current = nullptr;
  qel_byte *buffer = nullptr;
  qel_size_type buffer_size = 0;
  bool ok = false;

  for (;;) {
    qel_byte c;
    if (qel_read_bytes(&c, 1, file) != 1) {
      // Running out of input here means no record was cut short, so a file without an end record
      // is accepted. Other read errors fail the scan.
      ok = qel_last_error() == QEL_E_TRUNCATED;
      break;
    }
    if (c == '\r') continue;
    if (c == '\n') {
      line++;
      continue;
    }
    if (c != ':') {
      report_bad_character(file, line, c);
      break;
    }
    // The colon has already been consumed, hence the minus one: ihex_read_section must start on
    // the colon itself.
    file_ptr record_start = qel_tell_position(file) - 1;

    qel_byte header[8];
    if (!read_hex_text(file, header, 8, line)) break;
    unsigned count = hex2(header);
    unsigned address = hex4(header + 2);
    unsigned type = hex2(header + 6);

    // Two digits for each data byte plus two for the checksum, so a count of 16 needs 34
    // characters. The buffer is kept between records and only grows.
    qel_size_type needed = 2 * qel_size_type(count) + 2;
    if (needed > buffer_size) {
      qel_byte *grown = static_cast<qel_byte *>(qel_heap_resize(buffer, needed));
      if (!grown) break;
      buffer = grown;
      buffer_size = needed;
    }
    if (!read_hex_text(file, buffer, needed, line)) break;

    unsigned sum = count + (address >> 8) + (address & 0xff) + type;
    for (unsigned i = 0; i < count; i++) sum += hex2(buffer + 2 * i);
    unsigned found = hex2(buffer + 2 * count);
    // All bytes of a record, checksum included, add up to zero modulo 256. For ":0300300002337A1E"
    // the sum is 0xE2 and the expected value 0x1E. The outer mask turns 0x100 into 0 when the
    // sum's low byte is zero.
    unsigned expected = (0x100 - (sum & 0xff)) & 0xff;
    if (expected != found) {
      _qel_report_error(
          "%pB:%u: bad checksum in Intel Hex file (expected %u, found %u)",
          file, line, expected, found);
      qel_set_error(QEL_E_BAD_VALUE);
      break;
    }

    auto value16 = [&](unsigned i) { return hex4(buffer + 4 * i); };
    bool record_ok = true;
    switch (type) {
      case IHEX_DATA: {
        qel_vma where = address + linear_base + segment_base;
        // A record extends the section only if it starts exactly at its end: a section at 0x100 of
        // size 16 takes a record at 0x110, while one at 0x120 starts a new section. An empty data
        // record never creates a section.
        if (current && current->vma + current->size == where) {
          current->size += count;
        } else if (count > 0) {
          asection *s = _qel_new_text_section(file, IHEX_SECTION_FLAGS, where,
                                              count, record_start);
          if (!s) {
            record_ok = false;
            break;
          }
          current = s;
        }
        break;
      }
      case IHEX_END:
        // The end record's address field counts only while no earlier record has set a non-zero
        // start address.
        if (file->start_address == 0) file->start_address = address;
        free(buffer);
        return true;
      case IHEX_SEGMENT_BASE:
        if (count != 2)
          record_ok = fail_record(
              file, "%pB:%u: bad extended address record length in Intel Hex file",
              line);
        else
          segment_base = qel_vma(value16(0)) << 4;
        // Ends the run even if the next data address would continue it, because ihex_read_section
        // rejects any record other than data inside a section. The start records below do the
        // same.
        current = nullptr;
        break;
      case IHEX_SEGMENT_START:
        // The first value is a paragraph number and the second an offset: 0x1000 and 0x2345 add
        // 0x12345.
        if (count != 4)
          record_ok = fail_record(
              file, "%pB:%u: bad extended start address length in Intel Hex file",
              line);
        else
          file->start_address += (qel_vma(value16(0)) << 4) + value16(1);
        current = nullptr;
        break;
      case IHEX_LINEAR_BASE:
        if (count != 2)
          record_ok = fail_record(
              file,
              "%pB:%u: bad extended linear address record length in Intel Hex file",
              line);
        else
          linear_base = qel_vma(value16(0)) << 16;
        current = nullptr;
        break;
      case IHEX_LINEAR_START:
        // The two-byte form gives just the upper half and is added to the present start address;
        // the four-byte form replaces the address entirely.
        if (count == 2)
          file->start_address += qel_vma(value16(0)) << 16;
        else if (count == 4)
          file->start_address = (qel_vma(value16(0)) << 16) | value16(1);
        else
          record_ok = fail_record(
              file,
              "%pB:%u: bad extended linear start address length in Intel Hex file",
              line);
        current = nullptr;
        break;
      default:
        _qel_report_error("%pB:%u: unrecognized ihex type %u in Intel Hex file",
                          file, line, type);
        qel_set_error(QEL_E_BAD_VALUE);
        record_ok = false;
        break;
    }
    if (!record_ok) break;
  }
  free(buffer);
  return ok;
}

probe_cleanup ihex_probe_object(qel *file) {
  hex_digit_values_init();
  if (qel_seek_to(file, 0, SEEK_SET) != 0) return nullptr;
  qel_byte head[9];
  if (qel_read_bytes(head, 9, file) != 9) {
    // A file too short for one record header is simply not this format; other read errors keep
    // their own code.
    if (qel_last_error() == QEL_E_TRUNCATED) qel_set_error(QEL_E_WRONG_FORMAT);
    return nullptr;
  }
  bool looks_right = head[0] == ':';
  for (int i = 1; looks_right && i < 9; i++) looks_right = is_hex(head[i]);
  // The type digits sit at offset 7, after the colon, count and address. An unknown type is
  // refused here before anything is allocated.
  if (!looks_right || hex2(head + 7) > IHEX_LINEAR_START) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return nullptr;
  }
  if (!ihex_init_object(file)) return nullptr;
  // The ihex_data block serves as the arena mark, so a failed scan releases it together with what
  // was allocated from the arena after it.
  void *mark = file->format_data;
  if (!ihex_scan(file)) {
    file->format_data = nullptr;
    qel_arena_release_to(file, mark);
    return nullptr;
  }
  return _qel_no_cleanup;
}

// Decodes records from the section's first one until `size` bytes are stored; `contents` must have
// room for that many. Checksums are skipped because the scan has compared them.
bool ihex_read_section(qel *file, asection *section, qel_byte *contents) {
  if (section->size == 0) return true;
  if (qel_seek_to(file, section->file_position, SEEK_SET) != 0) return false;
  qel_size_type have = 0;
  // A record's count has two hex digits, so 255 bytes of two characters each is the largest data
  // field.
  qel_byte buffer[2 * 255];
  for (;;) {
    qel_byte c;
    do {
      if (qel_read_bytes(&c, 1, file) != 1) goto bad_length;
    } while (c == '\r' || c == '\n');
    if (c != ':') QEL_ASSERT_FAILED();

    qel_byte header[8];
    if (qel_read_bytes(header, 8, file) != 8) goto bad_length;
    for (qel_byte h : header)
      if (!is_hex(h)) goto not_data;
    if (hex2(header + 6) != IHEX_DATA) goto not_data;
    {
      unsigned count = hex2(header);
      // The file may have changed since the scan: never append past the
      // section's size.
      if (count > section->size - have) goto bad_length;
      if (qel_read_bytes(buffer, 2 * count, file) != 2 * count) goto bad_length;
      for (unsigned i = 0; i < 2 * count; i++)
        if (!is_hex(buffer[i])) goto not_data;
      for (unsigned i = 0; i < count; i++) contents[have++] = hex2(buffer + 2 * i);
    }
    if (have == section->size) return true;
    // Steps over the checksum digits so that the next pass finds a line end or a colon.
    if (qel_read_bytes(buffer, 2, file) != 2) goto bad_length;
  }
not_data:
  _qel_report_error("%pB: internal error in ihex_read_section", file);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
bad_length:
  _qel_report_error("%pB: bad section length in ihex_read_section", file);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}

bool ihex_read_section_contents(qel *file, asection *section, void *buffer,
                                file_ptr offset, qel_size_type count) {
  if (count == 0) return true;
  // The count is compared with what remains after the offset, so no sum can wrap: with size 32 and
  // offset 24, at most 8 bytes are allowed.
  if (offset < 0 || qel_size_type(offset) > section->size ||
      count > section->size - qel_size_type(offset)) {
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // The cache pointer is set only after a complete decode, so a failed one is attempted again on
  // the next call.
  if (!section->section_data) {
    qel_byte *contents =
        static_cast<qel_byte *>(qel_arena_alloc(file, section->size));
    if (!contents) return false;
    if (!ihex_read_section(file, section, contents)) return false;
    section->section_data = contents;
  }
  memcpy(buffer, static_cast<qel_byte *>(section->section_data) + offset, count);
  return true;
}

bool ihex_write_section_contents(qel *file, asection *section,
                                 const void *data, file_ptr offset,
                                 qel_size_type count) {
  constexpr flagword loaded = SECTION_ALLOCATED | SECTION_LOADED;
  // Sections that are not both allocated and loaded have no place in the output; their data is
  // dropped and success returned.
  if (count == 0 || (section->flags & loaded) != loaded) return true;
  ihex_data *tdata = static_cast<ihex_data *>(file->format_data);
  if (!tdata) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  ihex_pending_data *record =
      _qel_new_pending(file, data, count, section->lma + offset);
  if (!record) return false;
  _qel_queue_pending(&tdata->head, &tdata->tail, record);
  return true;
}

// The count must not exceed 255 nor the address 0xffff, as their fields have two and four digits.
// `data` may be null when the count is zero.
bool ihex_write_record(qel *file, unsigned count, unsigned address,
                       unsigned type, const qel_byte *data) {
  static const char digits[] = "0123456789ABCDEF";
  // The 13 covers the colon, count (2), address (4), type (2), checksum (2) and line end (2).
  char text[2 * 255 + 13];
  char *p = text;
  auto put2 = [&](unsigned v) {
    *p++ = digits[(v >> 4) & 0xf];
    *p++ = digits[v & 0xf];
  };
  unsigned sum = count + (address >> 8) + (address & 0xff) + type;
  *p++ = ':';
  put2(count);
  put2(address >> 8);
  put2(address & 0xff);
  *p++ = '0';
  *p++ = digits[type & 0xf];
  for (unsigned i = 0; i < count; i++) {
    put2(data[i]);
    sum += data[i];
  }
  put2((0x100 - (sum & 0xff)) & 0xff);
  *p++ = '\r';
  *p++ = '\n';
  qel_size_type length = p - text;
  return qel_write_bytes(text, length, file) == length;
}

bool ihex_write_object(qel *file) {
  ihex_data *tdata = static_cast<ihex_data *>(file->format_data);
  qel_vma linear_base = 0, segment_base = 0;
  for (ihex_pending_data *r = tdata ? tdata->head : nullptr; r; r = r->next) {
    qel_vma where = r->where;
    // Addresses above 32 bits pass only if they are sign-extended 32-bit values:
    // 0xffffffff80001000 is written as 0x80001000, while 0x100000000 is refused.
    if (where > 0xffffffffu && where < 0xffffffff80000000ull) {
      _qel_report_error("%pB 64-bit address %#lx out of range for Intel Hex file",
                        file, (unsigned long)where);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    where &= 0xffffffffu;
    const qel_byte *p = r->data;
    qel_size_type left = r->size;
    while (left > 0) {
      qel_vma base = linear_base + segment_base;
      // A record can reach only the 64 KiB from the current base, so an address outside that
      // window needs a new base record first.
      if (where < base || where > base + 0xffff) {
        qel_byte value[2];
        // Below 1 MiB, and while no linear base is in force, a segment base is used: 0x12345 gives
        // segment base 0x10000, stored as 0x1000, and record address 0x2345.
        if (linear_base == 0 && where < 0x100000) {
          segment_base = where & 0xf0000;
          qel_store_be16(segment_base >> 4, value);
          if (!ihex_write_record(file, 2, 0, IHEX_SEGMENT_BASE, value))
            return false;
        } else {
          // A reader adds both bases, so a segment base still in force must be zeroed before the
          // linear one takes over.
          if (segment_base != 0) {
            qel_store_be16(0, value);
            if (!ihex_write_record(file, 2, 0, IHEX_SEGMENT_BASE, value))
              return false;
            segment_base = 0;
          }
          linear_base = where & 0xffff0000u;
          qel_store_be16(linear_base >> 16, value);
          if (!ihex_write_record(file, 2, 0, IHEX_LINEAR_BASE, value))
            return false;
        }
        base = linear_base + segment_base;
      }
      qel_vma record_address = where - base;
      qel_size_type now = left < IHEX_CHUNK ? left : IHEX_CHUNK;
      // Splits a record at the end of the window, since its addresses cannot carry into the base:
      // at 0xfff8 with 16 bytes left, 8 are written now and the rest after a new base record.
      if (record_address + now > 0x10000) now = 0x10000 - record_address;
      if (!ihex_write_record(file, unsigned(now), unsigned(record_address),
                             IHEX_DATA, p))
        return false;
      where += now;
      p += now;
      left -= now;
    }
  }

  qel_vma start = file->start_address;
  // A start address of zero writes no start record. Up to 0xfffff the segment form is used, so
  // 0x12345 is stored as 0x1000 and 0x2345; larger ones take the linear form.
  if (start != 0) {
    qel_byte value[4];
    if (start > 0xfffff) {
      qel_store_be32(start & 0xffffffffu, value);
      if (!ihex_write_record(file, 4, 0, IHEX_LINEAR_START, value)) return false;
    } else {
      qel_store_be16((start & 0xf0000) >> 4, value);
      qel_store_be16(start & 0xffff, value + 2);
      if (!ihex_write_record(file, 4, 0, IHEX_SEGMENT_START, value)) return false;
    }
  }
  return ihex_write_record(file, 0, 0, IHEX_END, nullptr);
}

// An unknown architecture is accepted even if the common routine refuses it, since the format
// records none.
bool ihex_set_machine(qel *file, unsigned int arch, uint64_t machine) {
  return _qel_set_arch_and_machine(file, arch, machine) || arch == ARCH_UNKNOWN;
}

namespace {

// Evaluated at compile time, which the constinit definition of ihex_vec requires.
constexpr qel_target_vector make_ihex_vec() {
  qel_target_vector v =
      qel_stock_vector("ihex", FLAVOUR_IHEX, QEL_ENDIAN_UNKNOWN, 0);
  v.allowed_file_flags = 0;
  v.allowed_section_flags = IHEX_SECTION_FLAGS;
  v.symbol_prefix_char = 0;
  v.member_name_pad_char = ' ';
  v.member_name_max = 16;

  v.probe_object = ihex_probe_object;
  v.init_object = ihex_init_object;
  v.write_object = ihex_write_object;
  v.read_section_contents = ihex_read_section_contents;

  // Archive slots of a format without archives.
  v.build_long_names = _qel_stub_true;
  v.shorten_member_name = _qel_stub_true;
  v.write_archive_index = _qel_stub_true;

  qel_no_symbol_slots(v);
  v.new_symbol = _qel_generic_new_symbol;

  v.set_machine = ihex_set_machine;
  v.write_section_contents = ihex_write_section_contents;

  // Link slots that need nothing from the generic linker.
  qel_fill_generic_link_slots(v);
  return v;
}

}  // namespace

constinit const qel_target_vector ihex_vec = make_ihex_vec();
