// The "srec" and "symbolsrec" targets: Motorola S-records, with symbol
// lines read anywhere and, for "symbolsrec", a symbol block written before
// the records.  Reading scans the whole file at identification and makes
// one section per run of contiguous data records; contents are decoded on
// first use.  Writing queues contents by load address and emits them when
// the file is written, with the record kind (S1/S2/S3) the addresses need.
#include <cstdlib>
#include <cstring>

#include "objfile/qel-link-generic.h"
#include "objfile/format-text.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target-stock.h"
#include "objfile/qel-target.h"

// Converts between S-record text and the library's sections and symbols, with both targets sharing
// everything but their probe and write entry points. A probe checks the first bytes, attaches a
// fresh srec_data to the file and scans it, leaving sections that remember their first record's
// file position and a linked list of symbols. Later reads seek back to that position, decode once
// and keep the bytes on the section. On output, each write call queues a block and may raise the
// shared record kind, so every block must be queued before the object is written, when one kind is
// applied to the whole file.
bool srec_init_object(qel *file);

// Data bytes per output record, not characters. write_contents clamps it to the range the record
// kind allows and stores the clamped value back here.
unsigned int srec_record_length = 16;
// When set, any queued block selects S3 records, however low its address.
bool srec_force_s3 = false;

namespace {

constexpr flagword SREC_SECTION_FLAGS =
    SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS;
// Lies outside 0 to 255, so an int result can carry either a byte or the end marker.
constexpr int END_OF_INPUT = -1;

struct srec_symbol_node {
  srec_symbol_node *next;
  const char *name;
  qel_vma value;
};

// Per-file state hung on format_data. It comes from the file's arena, zeroed, so the lists start
// empty and the symbol array starts unbuilt.
struct srec_data {
  ihex_pending_data *head;
  ihex_pending_data *tail;
  // Starts at 1 and only rises, to 2 or 3, as blocks are queued; the digit doubles as the data
  // record's type.
  int record_kind;
  srec_symbol_node *symbols_head;
  srec_symbol_node *symbols_tail;
  // Built from the list by the first srec_read_symbols call, then reused, so the pointers handed
  // out stay the same across calls.
  asymbol *symbol_array;
};

// Null until srec_init_object has run; the write and symbol-reading paths test for that.
srec_data *data_of(qel *file) { return static_cast<srec_data *>(file->format_data); }

// Address bytes of a record kind.
int address_bytes(int kind) {
  switch (kind) {
    case 0: case 1: case 9: return 2;
    case 2: case 8: return 3;
    case 3: case 7: return 4;
    default: return 0;
  }
}

// Returns END_OF_INPUT both at a normal end of file and on a failed read. Only the failed read
// sets *error, and nothing here clears it, so one flag can serve a whole scan.
int srec_get_byte(qel *file, bool *error) {
  qel_byte c;
  if (qel_read_bytes(&c, 1, file) != 1) {
    if (qel_last_error() != QEL_E_TRUNCATED) *error = true;
    return END_OF_INPUT;
  }
  return c;
}

// Sets the error code for an unusable character. At end of input it records truncation, unless a
// read error was flagged, in which case the code already set by that read is kept. `line` is used
// only for the message.
void srec_bad_byte(qel *file, unsigned line, int c, bool error) {
  if (c == END_OF_INPUT) {
    if (!error) qel_set_error(QEL_E_TRUNCATED);
    return;
  }
  char text[8];
  _qel_describe_byte(qel_byte(c), text);
  _qel_report_error("%pB:%d: unexpected character `%s' in S-record file", file,
                    int(line), text);
  qel_set_error(QEL_E_BAD_VALUE);
}

// Appends at the tail so that symbols keep their file order. The name pointer is stored as it is,
// so it must live as long as the file; scan_symbols passes an arena copy.
bool srec_new_symbol(qel *file, const char *name, qel_vma value) {
  auto *node = static_cast<srec_symbol_node *>(
      qel_arena_alloc(file, sizeof(srec_symbol_node)));
  if (!node) return false;
  *node = {nullptr, name, value};
  srec_data *data = data_of(file);
  if (data->symbols_tail)
    data->symbols_tail->next = node;
  else
    data->symbols_head = node;
  data->symbols_tail = node;
  file->symbol_count++;
  return true;
}

bool is_blank(int c) { return c == ' ' || c == '\t'; }

// Reads the symbol definitions of a line that started with a blank; false
// on failure.
bool scan_symbols(qel *file, unsigned &line, bool &error) {
  // Each pass reads one "name $hex" pair, the '$' being optional; a blank after the value starts
  // another pass. For example, " main $1000 end $1040" adds main = 0x1000 and end = 0x1040.
  int c;
  do {
    while ((c = srec_get_byte(file, &error)) != END_OF_INPUT && is_blank(c)) {
    }
    // Reached with trailing blanks or a line of blanks only, which is accepted and adds nothing.
    if (c == '\n' || c == '\r') break;
    if (c == END_OF_INPUT) {
      srec_bad_byte(file, line, c, error);
      return false;
    }
    // The name's length is unknown, so it grows in a heap buffer by doubling (11, 22, 44 and so
    // on). The finished name is copied to the arena and the buffer freed on each path out.
    size_t room = 11, length = 0;
    char *name = static_cast<char *>(qel_heap_alloc(room));
    if (!name) return false;
    name[length++] = char(c);
    while ((c = srec_get_byte(file, &error)) != END_OF_INPUT &&
           !char_has_class(c, CHAR_SPACE)) {
      if (length + 1 >= room) {
        char *grown = static_cast<char *>(qel_heap_resize(name, room * 2));
        if (!grown) {
          free(name);
          return false;
        }
        name = grown;
        room *= 2;
      }
      name[length++] = char(c);
    }
    if (c == END_OF_INPUT) {
      free(name);
      srec_bad_byte(file, line, c, error);
      return false;
    }
    char *copy = static_cast<char *>(qel_arena_alloc(file, length + 1));
    if (copy) {
      memcpy(copy, name, length);
      copy[length] = 0;
    }
    free(name);
    if (!copy) return false;
    while ((c = srec_get_byte(file, &error)) != END_OF_INPUT && is_blank(c)) {
    }
    if (c == '$') c = srec_get_byte(file, &error);
    // With no hex digits the value stays 0. Each digit shifts in four bits, so "1F" gives 1, then
    // 0x1F.
    qel_vma value = 0;
    while (c != END_OF_INPUT && qel_is_hex(qel_byte(c))) {
      value = value << 4 | qel_hex_value(qel_byte(c));
      c = srec_get_byte(file, &error);
    }
    if (c == END_OF_INPUT) {
      srec_bad_byte(file, line, c, error);
      return false;
    }
    if (!srec_new_symbol(file, copy, value)) return false;
  } while (is_blank(c));
  // A '\r' leaves the line count alone, because srec_scan meets the following '\n' and counts it
  // there. Anything else after the value is an error.
  if (c == '\n') {
    line++;
  } else if (c != '\r') {
    srec_bad_byte(file, line, c, error);
    return false;
  }
  return true;
}

// Reads `count` characters that must be hex digits.
bool read_hex(qel *file, qel_byte *buffer, size_t count, unsigned line,
              bool &error) {
  // A short read is reported as end of input; `error` decides whether that means truncation or a
  // real read failure.
  if (qel_read_bytes(buffer, count, file) != count) {
    if (qel_last_error() != QEL_E_TRUNCATED) error = true;
    srec_bad_byte(file, line, END_OF_INPUT, error);
    return false;
  }
  for (size_t i = 0; i < count; i++)
    if (!qel_is_hex(buffer[i])) {
      srec_bad_byte(file, line, buffer[i], error);
      return false;
    }
  return true;
}

// Joins hex pairs, most significant first: "1234" with bytes = 2 gives 0x12, then 0x1234. The
// digits must already have been checked.
qel_vma address_of(const qel_byte *text, int bytes) {
  qel_vma address = 0;
  for (int i = 0; i < bytes; i++) address = address << 8 | qel_hex2(text + 2 * i);
  return address;
}

// The last byte of the body must be the one's complement of the low byte of the sum of the count
// and all bytes before it. For "S10510000102E7" the sum is 05+10+00+01+02 = 0x18, whose complement
// is 0xE7. `bytes` must be at least 1.
bool checksum_ok(const qel_byte *count_text, const qel_byte *body, unsigned bytes) {
  unsigned sum = qel_hex2(count_text);
  for (unsigned i = 0; i + 1 < bytes; i++) sum += qel_hex2(body + 2 * i);
  return ((~sum) & 0xff) == qel_hex2(body + 2 * (bytes - 1));
}

bool srec_scan(qel *file) {
  if (qel_seek_to(file, 0, SEEK_SET) != 0) return false;
  unsigned line = 1;
  bool error = false;
  // Section that the next data record may extend; null forces a new one.
  asection *current = nullptr;
  // The count field is two hex digits, so a body has at most 255 bytes, or 510 characters.
  qel_byte body[2 * 255];
  for (;;) {
    int c = srec_get_byte(file, &error);
    // End of input between records is a normal finish, even with no termination record. Elsewhere
    // in the loop it is a failure.
    if (c == END_OF_INPUT) return qel_last_error() == QEL_E_TRUNCATED && !error;
    // Symbol and '$' lines end the current run, so data after them starts a new section even at
    // the next address. decode_section depends on this, as it stops at any such line.
    if (c != 'S' && c != '\r' && c != '\n') current = nullptr;
    switch (c) {
      case '\n':
        line++;
        continue;
      case '\r':
        continue;
      // Skips the whole line, which covers both the opening and closing "$$" lines of a symbol
      // block.
      case '$':
        while ((c = srec_get_byte(file, &error)) != END_OF_INPUT && c != '\n') {
        }
        if (c == END_OF_INPUT) {
          srec_bad_byte(file, line, c, error);
          return false;
        }
        line++;
        continue;
      case ' ':
        if (!scan_symbols(file, line, error)) return false;
        continue;
      case 'S':
        break;
      default:
        srec_bad_byte(file, line, c, error);
        return false;
    }

    // The 'S' has been consumed, so one is subtracted; decode_section expects to read it again
    // from this position.
    file_ptr record_start = qel_tell_position(file) - 1;
    qel_byte head[3];
    if (qel_read_bytes(head, 3, file) != 3) {
      if (qel_last_error() != QEL_E_TRUNCATED) error = true;
      srec_bad_byte(file, line, END_OF_INPUT, error);
      return false;
    }
    for (int i = 1; i < 3; i++)
      if (!qel_is_hex(head[i])) {
        srec_bad_byte(file, line, head[i], error);
        return false;
      }
    int kind = head[0] - '0';
    unsigned bytes = qel_hex2(head + 1);
    // Address bytes plus one checksum byte: 4 for S2 and S8, 5 for S3 and S7, otherwise 3. This
    // keeps the subtraction for data_bytes below from wrapping.
    unsigned minimum = kind == 2 || kind == 8 ? 4 : kind == 3 || kind == 7 ? 5 : 3;
    if (bytes < minimum) {
      _qel_report_error("%pB:%d: byte count %d too small", file, int(line), int(bytes));
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    // Bodies of other kinds are read without a digit check, just to move past them. They leave
    // `current` alone, so a run can continue across them.
    bool known = kind >= 0 && kind <= 9 && kind != 4 && kind != 6;
    if (known) {
      if (!read_hex(file, body, 2 * bytes, line, error)) return false;
    } else if (qel_read_bytes(body, 2 * bytes, file) != 2 * bytes) {
      if (qel_last_error() != QEL_E_TRUNCATED) error = true;
      srec_bad_byte(file, line, END_OF_INPUT, error);
      return false;
    }
    switch (kind) {
      case 0:
      case 5:
        current = nullptr;
        break;
      case 1:
      case 2:
      case 3:
      case 7:
      case 8:
      case 9: {
        int width = address_bytes(kind);
        qel_vma address = address_of(body, width);
        if (kind <= 3) {
          // The count covers address, data and checksum: an S1 record with count 0x13 holds 19 - 2
          // - 1 = 16 data bytes.
          unsigned data_bytes = bytes - width - 1;
          // A section at 0x1000 of size 0x10 grows if the record's address is 0x1010; a gap,
          // overlap or backward step starts a new section.
          if (current && current->vma + current->size == address) {
            current->size += data_bytes;
          } else {
            current = _qel_new_text_section(file, SREC_SECTION_FLAGS, address,
                                            data_bytes, record_start);
            if (!current) return false;
          }
        }
        if (!checksum_ok(head + 1, body, bytes)) {
          _qel_report_error("%pB:%d: bad checksum in S-record file", file, int(line));
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        // S7, S8 and S9 give the entry point and end the scan, so text after them is not read.
        if (kind >= 7) {
          file->start_address = address;
          return true;
        }
        break;
      }
      default:
        break;  // S4, S6 and other digits: skipped
    }
  }
}

probe_cleanup probe_common(qel *file) {
  if (!srec_init_object(file)) return nullptr;
  // The state block is the first thing allocated for the scan, so releasing the arena back to it
  // also drops the symbol nodes and names made afterwards. format_data is cleared first so it
  // doesn't point at released memory.
  void *mark = file->format_data;
  if (!srec_scan(file)) {
    file->format_data = nullptr;
    qel_arena_release_to(file, mark);
    return nullptr;
  }
  if (file->symbol_count) file->flags |= FILE_HAS_SYMBOLS;
  return _qel_no_cleanup;
}

// Decodes a section's records the way the scan found them: data records
// continuing the section, S4 and S6 records passed over, until the
// section's size is gathered.
bool decode_section(qel *file, asection *section, qel_byte *contents) {
  // Fills `contents`, which must hold section->size bytes. Digits and checksums passed the scan,
  // so checksums are not recomputed; address and size are still compared, and any mismatch ends
  // the loop with too few bytes and hence failure.
  if (section->size == 0) return true;
  if (qel_seek_to(file, section->file_position, SEEK_SET) != 0) return false;
  qel_size_type have = 0;
  bool error = false;
  qel_byte body[2 * 255];
  while (have < section->size) {
    int c = srec_get_byte(file, &error);
    if (c == END_OF_INPUT) break;
    if (c == '\r' || c == '\n') continue;
    if (c != 'S') break;
    qel_byte head[3];
    if (qel_read_bytes(head, 3, file) != 3) break;
    if (!qel_is_hex(head[1]) || !qel_is_hex(head[2]))
      QEL_ASSERT_FAILED();
    unsigned bytes = qel_hex2(head + 1);
    if (qel_read_bytes(body, 2 * bytes, file) != 2 * bytes) break;
    int kind = head[0] - '0';
    // Must skip the same kinds as the scan did, or a run that spans such a record would come up
    // short.
    if (kind == 4 || kind == 6 || kind < 0 || kind > 9) continue;
    if (kind < 1 || kind > 3) break;
    int width = address_bytes(kind);
    // Without this test the data_bytes subtraction could wrap to a huge value.
    if (bytes < unsigned(width) + 1) break;
    if (address_of(body, width) != section->vma + have) break;
    unsigned data_bytes = bytes - width - 1;
    // Bounds the copy to what is left of the buffer; `have` is below the size here, so the
    // subtraction can't wrap.
    if (data_bytes > section->size - have) break;  // the file has changed
    for (unsigned i = 0; i < data_bytes; i++)
      contents[have++] = qel_byte(qel_hex2(body + 2 * (width + i)));
  }
  if (have == section->size) return true;
  // A flagged read error keeps its own code; other early stops become a bad-value error.
  if (!error) qel_set_error(QEL_E_BAD_VALUE);
  return false;
}

// Formats one whole record and writes it in a single call. Data length plus address width plus 1
// must not exceed 255, since the count has two digits and the buffer is sized for that. Two bytes
// 01 02 at 0x1000 as S1 give count 5 and the line "S10510000102E7".
bool write_record(qel *file, int kind, qel_vma address, const qel_byte *data,
                  const qel_byte *end) {
  static const char digits[] = "0123456789ABCDEF";
  char text[4 + 2 * 255 + 2];
  char *p = text;
  int width = address_bytes(kind);
  unsigned count = unsigned(end - data) + width + 1;
  unsigned sum = count;
  auto put2 = [&](unsigned v) {
    *p++ = digits[(v >> 4) & 0xf];
    *p++ = digits[v & 0xf];
  };
  *p++ = 'S';
  *p++ = char('0' + kind);
  put2(count);
  for (int i = width - 1; i >= 0; i--) {
    unsigned b = unsigned(address >> (8 * i)) & 0xff;
    put2(b);
    sum += b;
  }
  for (const qel_byte *d = data; d < end; d++) {
    put2(*d);
    sum += *d;
  }
  // The sum includes the count, address and data, matching what checksum_ok verifies.
  put2(~sum & 0xff);
  *p++ = '\r';
  *p++ = '\n';
  qel_size_type length = qel_size_type(p - text);
  return qel_write_bytes(text, length, file) == length;
}

bool write_text(qel *file, const char *text) {
  size_t length = strlen(text);
  return qel_write_bytes(text, length, file) == length;
}

// Emits "$$ filename", one "  name $hex" line per symbol, and a closing "$$ ". The leading blanks
// are what make srec_scan hand these lines to scan_symbols on reading.
bool write_symbol_block(qel *file) {
  if (!write_text(file, "$$ ") || !write_text(file, file->filename ? file->filename : "") ||
      !write_text(file, "\r\n"))
    return false;
  for (asymbol **s = file->output_symbols; s && *s; s++) {
    asymbol *symbol = *s;
    asection *section = symbol->section;
    if (qel_symbol_is_local_label(file, symbol) || (symbol->flags & SYMBOL_DEBUG) ||
        !section || !section->output_section)
      continue;
    // Uses the output section's load address, as the data records do. A symbol at 4 in an input
    // section placed 0x20 into an output section loaded at 0x1000 is written as $1024.
    qel_vma value = symbol->value + section->output_offset + section->output_section->lma;
    char number[32];
    snprintf(number, sizeof number, " $%lx\r\n", (unsigned long)value);
    if (!write_text(file, "  ") || !write_text(file, symbol->name) ||
        !write_text(file, number))
      return false;
  }
  return write_text(file, "$$ \r\n");
}

// Writes the optional symbol block, an S0 header holding up to 40 bytes of the file name, the
// queued data and a terminator. Stops at the first failed write.
bool write_contents(qel *file, bool with_symbols) {
  srec_data *data = data_of(file);
  if (with_symbols && file->symbol_count && !write_symbol_block(file)) return false;
  const char *name = file->filename ? file->filename : "";
  size_t name_length = strnlen(name, 40);
  const auto *name_bytes = reinterpret_cast<const qel_byte *>(name);
  if (!write_record(file, 0, 0, name_bytes, name_bytes + name_length)) return false;
  const int kind = data ? data->record_kind : 1;
  const unsigned octets = qel_octets_per_byte_of(file, nullptr);
  for (ihex_pending_data *r = data ? data->head : nullptr; r; r = r->next) {
    if (srec_record_length == 0) srec_record_length = 1;
    // Leaves room for address and checksum in a count of 255: at most 252 data bytes for S1, 251
    // for S2 and 250 for S3. The zero case above is raised to 1 because a zero step would never
    // finish the loop below.
    if (srec_record_length > unsigned(253 - kind)) srec_record_length = 253 - kind;
    for (qel_size_type done = 0; done < r->size;) {
      qel_size_type now = r->size - done;
      if (now > srec_record_length) now = srec_record_length;
      // `done` counts octets while addresses count target bytes, hence the division. With two
      // octets per byte, 16 octets advance the address by 8.
      if (!write_record(file, kind, r->where + done / octets, r->data + done,
                        r->data + done + now))
        return false;
      done += now;
    }
  }
  // The terminator pairs with the data kind and has the same address width: S1 with S9, S2 with
  // S8, S3 with S7.
  return write_record(file, 10 - kind, file->start_address, nullptr, nullptr);
}

}  // namespace

bool srec_init_object(qel *file) {
  auto *data = static_cast<srec_data *>(qel_arena_alloc_zeroed(file, sizeof(srec_data)));
  if (!data) return false;
  data->record_kind = 1;
  file->format_data = data;
  return true;
}

probe_cleanup srec_probe_object(qel *file) {
  // Comes before the first qel_is_hex call, since it sets up the digit table used for hex tests.
  hex_digit_values_init();
  if (qel_seek_to(file, 0, SEEK_SET) != 0) return nullptr;
  qel_byte head[4];
  if (qel_read_bytes(head, 4, file) != 4) return nullptr;
  // Looks only at the 'S', the kind and the two count digits; srec_scan then rewinds and validates
  // the records in full.
  if (head[0] != 'S' || !qel_is_hex(head[1]) || !qel_is_hex(head[2]) ||
      !qel_is_hex(head[3])) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return nullptr;
  }
  return probe_common(file);
}

probe_cleanup symbolsrec_probe_object(qel *file) {
  hex_digit_values_init();
  if (qel_seek_to(file, 0, SEEK_SET) != 0) return nullptr;
  qel_byte head[2];
  if (qel_read_bytes(head, 2, file) != 2) return nullptr;
  if (head[0] != '$' || head[1] != '$') {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return nullptr;
  }
  return probe_common(file);
}

bool srec_read_section_contents(qel *file, asection *section, void *buffer,
                                file_ptr offset, qel_size_type count) {
  if (count == 0) return true;
  qel_size_type end;
  // The overflow check matters because a wrapped sum of offset and count could pass the size
  // comparison.
  if (offset < 0 || __builtin_add_overflow(qel_size_type(offset), count, &end) ||
      end > section->size) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  // The whole section is decoded on the first request, whatever range was asked for. section_data
  // is set only on success, so a failed decode is tried again next time.
  if (!section->section_data) {
    auto *contents = static_cast<qel_byte *>(qel_arena_alloc(file, section->size));
    if (!contents || !decode_section(file, section, contents)) return false;
    section->section_data = contents;
  }
  memcpy(buffer, static_cast<qel_byte *>(section->section_data) + offset, count);
  return true;
}

long srec_symbol_table_bytes(qel *file) {
  // One extra slot for the null that srec_read_symbols puts after the last pointer.
  return long(file->symbol_count + 1) * long(sizeof(asymbol *));
}

// `array` needs room for the symbol count plus one. Returns the count, or -1 if the symbol array
// can't be allocated.
long srec_read_symbols(qel *file, asymbol **array) {
  srec_data *data = data_of(file);
  unsigned count = file->symbol_count;
  if (count == 0 || !data) {
    array[0] = nullptr;
    return 0;
  }
  if (!data->symbol_array) {
    auto *symbols =
        static_cast<asymbol *>(qel_arena_alloc_zeroed(file, count * sizeof(asymbol)));
    if (!symbols) return -1;
    unsigned i = 0;
    for (srec_symbol_node *n = data->symbols_head; n && i < count; n = n->next, i++) {
      symbols[i].owner = file;
      symbols[i].name = n->name;
      symbols[i].value = n->value;
      symbols[i].flags = SYMBOL_GLOBAL;
      // Symbol lines give plain addresses with no section, so every symbol is absolute and its
      // value needs no section base.
      symbols[i].section = QEL_ABS_SECTION;
    }
    data->symbol_array = symbols;
  }
  for (unsigned i = 0; i < count; i++) array[i] = &data->symbol_array[i];
  array[count] = nullptr;
  return long(count);
}

void srec_show_symbol(qel *file, void *stream, asymbol *symbol, int how) {
  FILE *out = static_cast<FILE *>(stream);
  if (how == 0) {
    fprintf(out, "%s", symbol->name);
    return;
  }
  qel_print_value_and_flags(file, out, symbol);
  fprintf(out, " %-5s %s", symbol->section->name, symbol->name);
}

void srec_describe_symbol(qel *, asymbol *symbol, qel_symbol_info *info) {
  qel_fill_symbol_info(symbol, info);
}

bool srec_set_machine(qel *file, unsigned int arch, uint64_t machine) {
  // The records read here carry no architecture, so an unknown one is accepted directly rather
  // than passed to the general lookup.
  if (arch == ARCH_UNKNOWN) {
    file->arch_info = &qel_unknown_arch;
    return true;
  }
  return _qel_set_arch_and_machine(file, arch, machine);
}

bool srec_write_section_contents(qel *file, asection *section, const void *data,
                                 file_ptr offset, qel_size_type count) {
  srec_data *tdata = data_of(file);
  if (!tdata) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  constexpr flagword loaded = SECTION_ALLOCATED | SECTION_LOADED;
  // Sections that are not both allocated and loaded have nothing to put in a load image; their
  // contents are ignored and success is returned.
  if (count == 0 || (section->flags & loaded) != loaded) return true;
  const unsigned octets = qel_octets_per_byte_of(file, nullptr);
  ihex_pending_data *record =
      _qel_new_pending(file, data, count, section->lma + qel_vma(offset) / octets);
  if (!record) return false;
  if (srec_force_s3) {
    tdata->record_kind = 3;
  } else {
    // Address of the block's last byte. With one octet per byte, 0x10 bytes at 0xfff0 end at
    // 0xffff and still fit S1; one byte more ends at 0x10000 and needs S2.
    qel_vma top = section->lma + (qel_vma(offset) + count) / octets - 1;
    if (top <= 0xffff) {
    } else if (top <= 0xffffff && tdata->record_kind <= 2) {
      tdata->record_kind = 2;
    } else {
      tdata->record_kind = 3;
    }
  }
  _qel_queue_pending(&tdata->head, &tdata->tail, record);
  return true;
}

int srec_headers_size(qel *, qel_link_info *) { return 0; }

bool srec_write_object(qel *file) { return write_contents(file, false); }
bool symbolsrec_write_object(qel *file) { return write_contents(file, true); }

namespace {

// Builds either table at compile time: the text-format defaults come first, then the slots
// specific to S-records replace them. The flag `symbols` changes only the object flags, the probe
// and the writer.
constexpr qel_target_vector make_srec_vec(const char *name, bool symbols) {
  qel_target_vector v = qel_text_format_vector(
      name, FLAVOUR_SREC, symbols ? FILE_HAS_SYMBOLS | FILE_EXECUTABLE : FILE_EXECUTABLE);

  v.probe_object = symbols ? symbolsrec_probe_object : srec_probe_object;
  v.init_object = srec_init_object;
  v.write_object = symbols ? symbolsrec_write_object : srec_write_object;
  v.read_section_contents = srec_read_section_contents;

  v.symbol_table_bytes = srec_symbol_table_bytes;
  v.read_symbols = srec_read_symbols;
  v.new_symbol = _qel_generic_new_symbol;
  v.show_symbol = srec_show_symbol;
  v.describe_symbol = srec_describe_symbol;
  v.local_label_test = _qel_local_label_default;
  qel_plain_symbol_slots(v);

  v.set_machine = srec_set_machine;
  v.write_section_contents = srec_write_section_contents;
  v.headers_size = srec_headers_size;
  v.copy_link_symbol_type = _qel_stub_true;
  v.collect_garbage_sections = _qel_stub_true;
  qel_fill_generic_link_slots(v);
  return v;
}

}  // namespace

constinit const qel_target_vector srec_vec = make_srec_vec("srec", false);
constinit const qel_target_vector symbolsrec_vec = make_srec_vec("symbolsrec", true);
