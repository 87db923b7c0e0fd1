// The "tekhex" target: Tektronix extended hex.  The whole file is decoded
// into memory at identification: data bytes land in 8 KiB chunks keyed by
// address, section records give address ranges and symbol records give
// symbols.  Writing emits the chunks in 32-byte spans, then one record per
// section and per symbol, then the fixed terminator.
#include <cstdlib>
#include <cstring>
#include <string>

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

namespace {

// Decodes and encodes records that share one frame: '%', two length digits, a type, two checksum
// digits and a body. Reading happens once, in tekhex_probe_object: pass_over frames the records,
// first_phase hands them to data_record or symbol_record, and later calls answer from memory.
// Chunks, symbols and names live in the file's arena, reached through the tekhex_data in
// format_data. Section contents are a view of the chunks through section->vma, so sections with
// overlapping addresses share bytes. The digit and checksum tables must be filled before use, so
// init, probe and write start with tekhex_init.
constexpr qel_vma CHUNK_SIZE = 8192;
// Works as a mask only because CHUNK_SIZE is a power of two: address 0x3005 splits into base
// 0x2000 and offset 0x1005.
constexpr qel_vma CHUNK_MASK = CHUNK_SIZE - 1;
constexpr unsigned SPAN = 32;
constexpr unsigned SPANS = CHUNK_SIZE / SPAN;
constexpr unsigned MAX_BODY = 249;
constexpr flagword RANGE_FLAGS = SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS;

struct tekhex_chunk {
  qel_byte data[CHUNK_SIZE];
  // One flag per 32-byte span, set by store_byte; tekhex_write_object emits flagged spans only.
  bool span_used[SPANS];
  qel_vma base;
  tekhex_chunk *next;
};

struct tekhex_symbol {
  // Must stay the first member: tekhex_new_symbol hands out its address and symbol_record casts
  // that back to the whole struct.
  asymbol symbol;
  tekhex_symbol *previous;
};

struct tekhex_data {
  tekhex_symbol *newest_symbol;
  tekhex_chunk *newest_chunk;
  tekhex_chunk *last_found;  // bytes come in runs: the chunk asked for last
};

// Checksum weight of each character: digits weigh 0 to 9, 'A' to 'Z' 10 to 35, '$' 36, '%' 37, '.'
// 38, '_' 39 and 'a' to 'z' 40 to 65. Other characters stay at 0 and add nothing.
unsigned char sum_values[256];

void tekhex_init() {
  static bool done = false;
  if (done) return;
  done = true;
  hex_digit_values_init();
  unsigned v = 0;
  for (int c = '0'; c <= '9'; c++) sum_values[c] = v++;
  for (int c = 'A'; c <= 'Z'; c++) sum_values[c] = v++;
  sum_values['$'] = v++;
  sum_values['%'] = v++;
  sum_values['.'] = v++;
  sum_values['_'] = v++;
  for (int c = 'a'; c <= 'z'; c++) sum_values[c] = v++;
}

tekhex_data *data_of(qel *file) { return static_cast<tekhex_data *>(file->format_data); }

// The chunk holding `address`, made (first in the chain) when `create`.
tekhex_chunk *find_chunk(qel *file, qel_vma address, bool create) {
  tekhex_data *data = data_of(file);
  qel_vma base = address & ~CHUNK_MASK;
  if (data->last_found && data->last_found->base == base) return data->last_found;
  for (tekhex_chunk *c = data->newest_chunk; c; c = c->next)
    if (c->base == base) return data->last_found = c;
  if (!create) return nullptr;
  // The memory has to be zeroed: bytes nobody stored must read as 0 and the span flags must start
  // false.
  auto *chunk = static_cast<tekhex_chunk *>(qel_arena_alloc_zeroed(file, sizeof(tekhex_chunk)));
  if (!chunk) return nullptr;
  chunk->base = base;
  chunk->next = data->newest_chunk;
  data->newest_chunk = chunk;
  return data->last_found = chunk;
}

bool store_byte(qel *file, qel_vma address, qel_byte value) {
  // A zero needs no chunk, since an address where nothing was stored reads as 0 anyway; long runs
  // of zeros cost neither memory nor records.
  if (value == 0) return true;
  tekhex_chunk *chunk = find_chunk(file, address, true);
  if (!chunk) return false;
  chunk->data[address & CHUNK_MASK] = value;
  // Offset 0x1005 marks span 128, which covers offsets 0x1000 to 0x101F.
  chunk->span_used[(address & CHUNK_MASK) / SPAN] = true;
  return true;
}

// A number: a digit count (0 meaning 16), then that many hex digits.
bool get_value(const char **cursor, const char *end, qel_vma *value) {
  // "31F0" has count 3 and yields 0x1F0; "10" yields 0. The cursor moves only on success.
  const char *p = *cursor;
  if (p >= end || !qel_is_hex(qel_byte(*p))) return false;
  unsigned length = qel_hex_value(qel_byte(*p++));
  if (length == 0) length = 16;
  qel_vma v = 0;
  for (; length > 0 && p < end; length--, p++) {
    if (!qel_is_hex(qel_byte(*p))) return false;
    v = v << 4 | qel_hex_value(qel_byte(*p));
  }
  if (length != 0) return false;
  *cursor = p;
  *value = v;
  return true;
}

// A name: a length digit (0 meaning 16), then that many characters, copied
// into the file's arena.
bool get_name(qel *file, const char **cursor, const char *end, char **name) {
  const char *p = *cursor;
  if (p >= end || !qel_is_hex(qel_byte(*p))) return false;
  unsigned length = qel_hex_value(qel_byte(*p++));
  if (length == 0) length = 16;
  // p is at most `end` here, so the difference is not negative and the unsigned cast keeps its
  // value.
  if (unsigned(end - p) < length) return false;
  char *copy = static_cast<char *>(qel_arena_alloc(file, length + 1));
  if (!copy) return false;
  memcpy(copy, p, length);
  copy[length] = 0;
  *cursor = p + length;
  *name = copy;
  return true;
}

// The body is an address followed by two hex digits per byte: "410004142" puts 0x41 at 0x1000 and
// 0x42 at 0x1001. A bad digit fails the record, and with it the whole probe.
bool data_record(qel *file, const char *p, const char *end) {
  qel_vma address;
  if (!get_value(&p, end, &address)) return false;
  for (; end - p >= 2 && *p; p += 2, address++) {
    if (!qel_is_hex(qel_byte(p[0])) || !qel_is_hex(qel_byte(p[1]))) return false;
    if (!store_byte(file, address, qel_byte(qel_hex2(reinterpret_cast<const qel_byte *>(p)))))
      return false;
  }
  return true;
}

// The body is a section name and then fields, each opened by a type character: '1' gives the
// section's address range, the others a symbol. Symbol values are absolute in the file and are
// made relative to section->vma as it stands at that moment, so the range has to be read before
// the symbols; tekhex_write_object keeps that order.
bool symbol_record(qel *file, const char *p, const char *end) {
  char *section_name;
  if (!get_name(file, &p, end, &section_name)) return false;
  asection *section = qel_section_named(file, section_name);
  if (!section) section = qel_get_or_make_section(file, section_name);
  if (!section) return false;
  asection *alternate = nullptr;
  while (p < end && *p) {
    char c = *p++;
    if (c == '1') {
      qel_vma low, high;
      if (!get_value(&p, end, &low) || !get_value(&p, end, &high)) return false;
      // Tested only after both numbers are consumed, so the cursor is at the next field even when
      // the range is ignored.
      if (qel_is_standard_section(section)) continue;
      section->vma = low;
      // `high` is the first address past the section: 0x1000 and 0x1040 give size 0x40. A reversed
      // range gives 0 instead of wrapping.
      section->size = high < low ? 0 : high - low;
      section->flags = RANGE_FLAGS;
      if (section->size & 0x80000000u) return false;
      continue;
    }
    // strchr would also find the string's terminating NUL, but the loop condition has already
    // ruled out a zero `c`.
    if (!strchr("0234678", c)) return false;
    auto *symbol = reinterpret_cast<tekhex_symbol *>(file->target->new_symbol(file));
    if (!symbol) return false;
    file->symbol_count++;
    file->flags |= FILE_HAS_SYMBOLS;
    tekhex_data *data = data_of(file);
    symbol->previous = data->newest_symbol;
    data->newest_symbol = symbol;
    char *name;
    if (!get_name(file, &p, end, &name)) return false;
    symbol->symbol.name = name;
    symbol->symbol.section = section;
    // Types up to '4' are global, the higher ones local, each local type four above its global
    // partner: '2' and '6' absolute, '3' and '7' code, '4' and '8' data.
    symbol->symbol.flags = c <= '4' ? SYMBOL_GLOBAL : SYMBOL_LOCAL;
    flagword wanted = 0;
    if (c == '2' || c == '6') symbol->symbol.section = QEL_ABS_SECTION;
    // A section takes the kind of its first code or data symbol. When it already has the other
    // kind, `wanted` sends this symbol to a second section of the same name.
    if ((c == '3' || c == '7') && !qel_is_standard_section(section)) {
      if (!(section->flags & SECTION_DATA))
        section->flags |= SECTION_CODE;
      else
        wanted = SECTION_CODE;
    }
    if ((c == '4' || c == '8') && !qel_is_standard_section(section)) {
      if (!(section->flags & SECTION_CODE))
        section->flags |= SECTION_DATA;
      else
        wanted = SECTION_DATA;
    }
    if (wanted) {
      // Looks for an existing twin before making one, so a section added by an earlier record is
      // reused; `alternate` then serves the rest of this record.
      if (!alternate) alternate = qel_next_section_named(file, section);
      if (!alternate)
        alternate = qel_add_section_with_flags(
            file, section->name,
            (section->flags & ~(SECTION_CODE | SECTION_DATA)) | wanted);
      if (!alternate) return false;
      symbol->symbol.section = alternate;
    }
    qel_vma value;
    if (!get_value(&p, end, &value)) return false;
    symbol->symbol.value = value - section->vma;
  }
  return true;
}

// Other record types, the '8' of the terminator among them, are accepted and ignored.
bool first_phase(qel *file, char type, const char *body, const char *end) {
  switch (type) {
    case '6': return data_record(file, body, end);
    case '3': return symbol_record(file, body, end);
    default: return true;
  }
}

// Anything between records is skipped up to the next '%'. End of file there is the normal end,
// while end of file inside a record is a failure.
bool pass_over(qel *file) {
  if (qel_seek_to(file, 0, SEEK_SET) != 0) return false;
  char body[256];
  for (;;) {
    qel_byte c;
    do {
      if (qel_read_bytes(&c, 1, file) != 1) return true;
    } while (c != '%');
    qel_byte head[5];
    if (qel_read_bytes(head, 5, file) != 5) return false;
    // A '%' without two hex digits after it ends the scan with success and keeps what was decoded
    // so far.
    if (!qel_is_hex(head[0]) || !qel_is_hex(head[1])) return true;
    // The length counts its own digits, the type and the checksum, but not the '%': "07" leaves 7
    // - 5 = 2 body characters. Two hex digits reach 255, so at most 250 characters land in `body`,
    // with room for the NUL.
    int length = int(qel_hex2(head)) - 5;
    if (length < 0 || length >= 255) return false;
    if (qel_read_bytes(body, length, file) != qel_size_type(length)) return false;
    body[length] = 0;
    if (!first_phase(file, char(head[2]), body, body + length)) return false;
  }
}

// One loop serves both directions. Reading asks find_chunk not to create, so looking at a hole
// yields 0 and allocates nothing; writing fails only when a new chunk cannot be allocated.
bool move_contents(qel *file, asection *section, qel_byte *buffer, file_ptr offset,
                   qel_size_type count, bool reading) {
  qel_vma address = section->vma + qel_vma(offset);
  for (qel_size_type i = 0; i < count; i++, address++) {
    if (reading) {
      tekhex_chunk *chunk = find_chunk(file, address, false);
      buffer[i] = chunk ? chunk->data[address & CHUNK_MASK] : 0;
    } else if (!store_byte(file, address, buffer[i])) {
      return false;
    }
  }
  return true;
}

// Only memory the file loads has contents here: the records carry
// addresses, not sections.
bool holds_contents(const asection *section) {
  if (section->flags & (SECTION_ALLOCATED | SECTION_LOADED)) return true;
  qel_set_error(QEL_E_INVALID_OP);
  return false;
}

// ---- writing ----

constexpr char digits[] = "0123456789ABCDEF";

// Inverse of get_value: 0x1F0 becomes "31F0", 0 becomes "10", and a 16-digit value gets the count
// digit '0'. The length test comes first in the loop, so the shift stays at 60 bits or less.
void put_number(std::string &out, qel_vma value) {
  unsigned length = 1;
  while (length < 16 && (value >> (4 * length)) != 0) length++;
  out += digits[length & 15];
  for (int i = int(length) - 1; i >= 0; i--) out += digits[(value >> (4 * i)) & 15];
}

// A null or empty name becomes "1$", because a count digit of 0 would be read as 16 characters.
// Longer names are cut to their first 16.
void put_name(std::string &out, const char *name) {
  size_t length = name ? strlen(name) : 0;
  if (length == 0) {
    out += "1$";
    return;
  }
  if (length > 16) length = 16;
  out += digits[length & 15];
  out.append(name, length);
}

// Two length digits allow a body of at most 250 characters. The callers stay below that: a data
// record has up to 17 address characters and 64 digits. At address 0x1000 the body is 5 + 64 = 69
// characters, so the length is 74, written "4A".
bool out(qel *file, char type, const std::string &body) {
  unsigned length = unsigned(body.size()) + 5;
  char head[6] = {'%', digits[(length >> 4) & 15], digits[length & 15], type, 0, 0};
  // The sum covers the length digits, the type and the body, not the '%' or the newline; its low
  // eight bits are written.
  unsigned sum = sum_values[qel_byte(head[1])] + sum_values[qel_byte(head[2])] +
                 sum_values[qel_byte(type)];
  for (char c : body) sum += sum_values[qel_byte(c)];
  head[4] = digits[(sum >> 4) & 15];
  head[5] = digits[sum & 15];
  std::string rest = body + "\n";
  if (qel_write_bytes(head, 6, file) != 6 ||
      qel_write_bytes(rest.data(), rest.size(), file) != rest.size()) {
    // A short write is the caller's failure, not the process's end.
    if (qel_last_error() == QEL_E_OK) qel_set_error(QEL_E_SYSCALL);
    return false;
  }
  return true;
}

// Inverse of the type handling in symbol_record. The 'D', 'B' and 'O' classes all become data, so
// the difference between them does not survive a round trip.
char type_for_class(char letter) {
  switch (letter) {
    case 'A': return '2';
    case 'a': return '6';
    case 'D': case 'B': case 'O': return '4';
    case 'd': case 'b': case 'o': return '8';
    case 'T': return '3';
    case 't': return '7';
    default: return 0;
  }
}

}  // namespace

bool tekhex_init_object(qel *file) {
  tekhex_init();
  auto *data = static_cast<tekhex_data *>(qel_arena_alloc_zeroed(file, sizeof(tekhex_data)));
  if (!data) return false;
  file->format_data = data;
  return true;
}

probe_cleanup tekhex_probe_object(qel *file) {
  tekhex_init();
  if (qel_seek_to(file, 0, SEEK_SET) != 0) return nullptr;
  qel_byte head[4];
  // A cheap test before anything is allocated: '%', two length digits and a type that is itself a
  // hex digit.
  if (qel_read_bytes(head, 4, file) != 4 || head[0] != '%' || !qel_is_hex(head[1]) ||
      !qel_is_hex(head[2]) || !qel_is_hex(head[3]))
    return nullptr;
  if (!tekhex_init_object(file)) return nullptr;
  // The state block is the first thing this probe takes from the arena, so releasing back to it
  // also covers the chunks, names and symbols that came after. format_data is cleared first to
  // leave no pointer into released memory.
  void *mark = file->format_data;
  if (!pass_over(file)) {
    file->format_data = nullptr;
    qel_arena_release_to(file, mark);
    return nullptr;
  }
  return _qel_no_cleanup;
}

bool tekhex_read_section_contents(qel *file, asection *section, void *buffer,
                                  file_ptr offset, qel_size_type count) {
  if (!holds_contents(section)) return false;
  return move_contents(file, section, static_cast<qel_byte *>(buffer), offset, count, true);
}

bool tekhex_write_section_contents(qel *file, asection *section, const void *data,
                                   file_ptr offset, qel_size_type count) {
  if (!holds_contents(section)) return false;
  return move_contents(file, section,
                       const_cast<qel_byte *>(static_cast<const qel_byte *>(data)),
                       offset, count, false);
}

// One slot more than symbol_count, for the NULL that tekhex_read_symbols stores last.
long tekhex_symbol_table_bytes(qel *file) {
  return long(file->symbol_count + 1) * long(sizeof(asymbol *));
}

// The chain runs newest first, so the array is filled from the back: of three symbols the newest
// goes to slot 2 and the oldest to slot 0, which restores file order. A file without a state block
// has no symbols.
long tekhex_read_symbols(qel *file, asymbol **array) {
  unsigned count = 0;
  for (tekhex_symbol *s = data_of(file) ? data_of(file)->newest_symbol : nullptr; s;
       s = s->previous)
    count++;
  array[count] = nullptr;
  unsigned i = count;
  for (tekhex_symbol *s = data_of(file) ? data_of(file)->newest_symbol : nullptr; s;
       s = s->previous)
    array[--i] = &s->symbol;
  return long(count);
}

asymbol *tekhex_new_symbol(qel *file) {
  auto *symbol = static_cast<tekhex_symbol *>(qel_arena_alloc_zeroed(file, sizeof(tekhex_symbol)));
  if (!symbol) return nullptr;
  symbol->symbol.owner = file;
  return &symbol->symbol;
}

// Values of `how` other than 0 and 2 print nothing.
void tekhex_show_symbol(qel *file, void *stream, asymbol *symbol, int how) {
  FILE *f = static_cast<FILE *>(stream);
  if (how == 0) {
    fprintf(f, "%s", symbol->name);
  } else if (how == 2) {
    qel_print_value_and_flags(file, f, symbol);
    fprintf(f, " %-5s %s", symbol->section->name, symbol->name);
  }
}

void tekhex_describe_symbol(qel *, asymbol *symbol, qel_symbol_info *info) {
  qel_fill_symbol_info(symbol, info);
}

// ARCH_UNKNOWN counts as success: _qel_set_arch_and_machine returns false for it, but has by then
// installed qel_unknown_arch.
bool tekhex_set_machine(qel *file, unsigned int arch, uint64_t machine) {
  return _qel_set_arch_and_machine(file, arch, machine) || arch == ARCH_UNKNOWN;
}

int tekhex_headers_size(qel *, qel_link_info *) { return 0; }

// Chunks come out newest first, so data records need not be in address order; each carries its own
// address. Section records must precede the symbols, whose values symbol_record rebases on the
// section's address.
bool tekhex_write_object(qel *file) {
  tekhex_init();
  tekhex_data *data = data_of(file);
  for (tekhex_chunk *c = data ? data->newest_chunk : nullptr; c; c = c->next) {
    for (unsigned span = 0; span < SPANS; span++) {
      // Unflagged spans are left out and read back as 0. A flagged span is written whole, zeros
      // included.
      if (!c->span_used[span]) continue;
      std::string body;
      put_number(body, c->base + span * SPAN);
      for (unsigned i = 0; i < SPAN; i++) {
        qel_byte b = c->data[span * SPAN + i];
        body += digits[b >> 4];
        body += digits[b & 15];
      }
      if (!out(file, '6', body)) return false;
    }
  }
  for (asection *s = file->sections_first; s; s = s->next) {
    std::string body;
    put_name(body, s->name);
    body += '1';
    put_number(body, s->vma);
    put_number(body, s->vma + s->size);
    if (!out(file, '3', body)) return false;
  }
  for (asymbol **p = file->output_symbols; p && *p; p++) {
    asymbol *symbol = *p;
    char letter = qel_symbol_class_letter(symbol);
    if (letter == '?') continue;
    // type_for_class has no type for these two classes, so such a symbol fails the whole write,
    // whereas a '?' symbol is just left out.
    if (letter == 'C' || letter == 'U') {
      qel_set_error(QEL_E_WRONG_FORMAT);
      return false;
    }
    std::string body;
    put_name(body, symbol->section ? symbol->section->name : nullptr);
    if (char type = type_for_class(letter)) body += type;
    put_name(body, symbol->name);
    // Back to an absolute address, undoing the subtraction in symbol_record.
    put_number(body, symbol->value + (symbol->section ? symbol->section->vma : 0));
    if (!out(file, '3', body)) return false;
  }
  // Length 07, type 8, checksum 10 and the body "10", which is the number 0. The sum is 0 + 7 + 8
  // + 1 + 0 = 16, or 10 in hex.
  static const char terminator[] = "%0781010\n";
  if (qel_write_bytes(terminator, 9, file) != 9) {
    if (qel_last_error() == QEL_E_OK) qel_set_error(QEL_E_SYSCALL);
    return false;
  }
  return true;
}

namespace {

constexpr qel_target_vector make_tekhex_vec() {
  qel_target_vector v = qel_text_format_vector("tekhex", FLAVOUR_TEKHEX,
                                               FILE_HAS_SYMBOLS | FILE_EXECUTABLE);

  v.probe_object = tekhex_probe_object;
  v.init_object = tekhex_init_object;
  v.write_object = tekhex_write_object;
  v.read_section_contents = tekhex_read_section_contents;

  v.symbol_table_bytes = tekhex_symbol_table_bytes;
  v.read_symbols = tekhex_read_symbols;
  v.new_symbol = tekhex_new_symbol;
  v.show_symbol = tekhex_show_symbol;
  v.describe_symbol = tekhex_describe_symbol;
  v.local_label_test = _qel_local_label_default;
  qel_plain_symbol_slots(v);

  v.set_machine = tekhex_set_machine;
  v.write_section_contents = tekhex_write_section_contents;
  v.headers_size = tekhex_headers_size;
  v.copy_link_symbol_type = _qel_stub_true;
  v.collect_garbage_sections = _qel_stub_true;
  qel_fill_generic_link_slots(v);
  return v;
}

}  // namespace

// constinit demands constant initialisation, so the table is complete before any dynamic
// initialiser runs.
constinit const qel_target_vector tekhex_vec = make_tekhex_vec();
