// The "verilog" target: a write-only hexadecimal memory image as read by
// Verilog memory-initialisation tasks.  Contents are queued by load
// address; each block becomes an '@' word-address line and lines of at
// most 16 bytes laid out by the word width and byte order.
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

// Collects section contents first and produces text only at the end.
// verilog_write_section_contents copies each loaded block into a queue held in format_data, and
// verilog_write_object walks that queue, turning every block into an address line and data lines.
// The two settings here are read when the file is written, not when contents are queued, so they
// must be final by then. verilog_init_object has to run before contents are stored.
unsigned int verilog_data_width = 1;
unsigned int verilog_data_endianness = QEL_ENDIAN_UNKNOWN;

namespace {

constexpr unsigned LINE_BYTES = 16;

struct verilog_data {
  ihex_pending_data *head;
  ihex_pending_data *tail;
};

constexpr char digits[] = "0123456789ABCDEF";

void put_byte(std::string &out, qel_byte b) {
  out += digits[b >> 4];
  out += digits[b & 15];
}

bool write_line(qel *file, const std::string &line) {
  return qel_write_bytes(line.data(), line.size(), file) == line.size();
}

// One data line of `n` bytes.
std::string data_line(const qel_byte *data, unsigned n, unsigned width,
                      bool little) {
  // A width of 1 puts a space between bytes and none at the end of the line.
  std::string line;
  if (width == 1) {
    for (unsigned i = 0; i < n; i++) {
      put_byte(line, data[i]);
      if (i + 1 < n) line += ' ';
    }
  } else if (little) {
    // Each word's bytes are printed last to first. With width 4 the bytes 11 22 33 44 55 66 give
    // "44332211 6655". The strict comparison leaves the last word, full or short, to the loop
    // below, so no space follows it.
    unsigned i = 0;
    for (; i + width < n; i += width) {
      for (unsigned j = width; j-- > 0;) put_byte(line, data[i + j]);
      line += ' ';
    }
    for (unsigned j = n - i; j-- > 0;) put_byte(line, data[i + j]);
  } else {
    // Bytes keep their order and a space follows each full word, even one that ends the line: the
    // same six bytes give "11223344 5566".
    for (unsigned i = 0; i < n; i++) {
      put_byte(line, data[i]);
      if ((i + 1) % width == 0) line += ' ';
    }
  }
  return line + "\r\n";
}

}  // namespace

bool verilog_init_object(qel *file) {
  hex_digit_values_init();
  auto *data = static_cast<verilog_data *>(qel_arena_alloc_zeroed(file, sizeof(verilog_data)));
  if (!data) return false;
  file->format_data = data;
  return true;
}

bool verilog_write_section_contents(qel *file, asection *section, const void *data,
                                    file_ptr offset, qel_size_type count) {
  auto *tdata = static_cast<verilog_data *>(file->format_data);
  if (!tdata) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  constexpr flagword loaded = SECTION_ALLOCATED | SECTION_LOADED;
  // Both flags are required; other sections are skipped with success, since they put nothing into
  // the memory image.
  if (count == 0 || (section->flags & loaded) != loaded) return true;
  // Queued by load address (lma), not by the run-time vma.
  ihex_pending_data *record = _qel_new_pending(file, data, count, section->lma + offset);
  if (!record) return false;
  _qel_queue_pending(&tdata->head, &tdata->tail, record);
  return true;
}

bool verilog_write_object(qel *file) {
  auto *tdata = static_cast<verilog_data *>(file->format_data);
  const unsigned width = verilog_data_width ? verilog_data_width : 1;
  unsigned order = verilog_data_endianness;
  if (order == QEL_ENDIAN_UNKNOWN) order = file->target->data_byte_order;
  const bool little = order == QEL_ENDIAN_LITTLE;
  for (ihex_pending_data *r = tdata ? tdata->head : nullptr; r; r = r->next) {
    // The '@' line counts words, so a block must start on a word boundary: with width 4, 0x1004
    // becomes @00000401 and 0x1002 is refused.
    if (r->where % width != 0) {
      qel_set_error(QEL_E_INVALID_OP);
      return false;
    }
    qel_vma word = r->where / width;
    char address[24];
    // Eight digits, or sixteen once the word address needs more than 32 bits. The longest line is
    // '@', 16 digits, CR, LF and the NUL, 20 bytes of the 24.
    snprintf(address, sizeof address, word > 0xffffffffu ? "@%016llX\r\n" : "@%08llX\r\n",
             (unsigned long long)word);
    if (!write_line(file, address)) return false;
    for (qel_size_type done = 0; done < r->size; done += LINE_BYTES) {
      // The last line of a block takes the rest: 20 bytes make lines of 16 and 4.
      unsigned n = unsigned(r->size - done < LINE_BYTES ? r->size - done : LINE_BYTES);
      if (!write_line(file, data_line(r->data + done, n, width, little))) return false;
    }
  }
  return true;
}

bool verilog_set_machine(qel *file, unsigned int arch, uint64_t machine) {
  // Handled apart because _qel_set_arch_and_machine reports an error for an unknown architecture,
  // which is acceptable for a plain memory image.
  if (arch == ARCH_UNKNOWN) {
    file->arch_info = &qel_unknown_arch;
    return true;
  }
  return _qel_set_arch_and_machine(file, arch, machine);
}

namespace {

constexpr qel_target_vector make_verilog_vec() {
  qel_target_vector v =
      qel_text_format_vector("verilog", FLAVOUR_VERILOG, FILE_EXECUTABLE);

  // No input is ever recognised as this format, as the target only writes.
  v.probe_object = _qel_stub_wrong_format;
  v.init_object = verilog_init_object;
  v.write_object = verilog_write_object;

  qel_no_symbol_slots(v);
  v.read_dynamic_relocs = _qel_dynless_read_dynamic_relocs;
  v.howto_by_code = _qel_noreloc_howto_by_code;
  v.howto_by_name = _qel_noreloc_howto_by_name;

  v.set_machine = verilog_set_machine;
  v.write_section_contents = verilog_write_section_contents;
  qel_fill_nolink_slots(v);
  return v;
}

}  // namespace

constinit const qel_target_vector verilog_vec = make_verilog_vec();
