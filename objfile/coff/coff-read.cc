// Reading PE images and COFF objects: the private data of a file, the
// image and object probes, the file header conversions, and the common
// reader that turns the section table into the library's sections (long
// names through the string table, flags from characteristics, alignment
// and relocation-count overflow).
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "objfile/coff/coff-bytes.h"
#include "objfile/coff/coff-comdat.h"
#include "objfile/coff/coff-final-link.h"
#include "objfile/coff/coff-lines.h"
#include "objfile/coff/pe-ilf.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-compress.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"

using namespace coff_bytes;

namespace {

// Recognises PE images and COFF objects by their headers and turns them into private data and a
// list of sections. A probe checks the signature, converts the file header, reads the optional
// header if there is one and hands over to coff_read_object_tables. That function attaches the
// private data first, because the section header conversion adds the image base stored there, and
// then runs make_section on each header. Format differences go through the backend's swap table.
// Successive headers are read from the file position the previous read left, so the order of reads
// matters.
constexpr qel_byte standard_dos_stub[64] = {
    0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01,
    0x4C, 0xCD, 0x21, 'T',  'h',  'i',  's',  ' ',  'p',  'r',  'o',
    'g',  'r',  'a',  'm',  ' ',  'c',  'a',  'n',  'n',  'o',  't',
    ' ',  'b',  'e',  ' ',  'r',  'u',  'n',  ' ',  'i',  'n',  ' ',
    'D',  'O',  'S',  ' ',  'm',  'o',  'd',  'e',  '.',  0x0D, 0x0D,
    0x0A, 0x24, 0,    0,    0,    0,    0,    0,    0};

// Sets the error of a failed read during a probe: a system error stays,
// anything else means the file is not of this format.
void wrong_format_unless_syscall() {
  if (qel_last_error() != QEL_E_SYSCALL) qel_set_error(QEL_E_WRONG_FORMAT);
}

// A non-zero symbol count without a table position means no symbols.
void fix_symbol_count(internal_file_header *h) {
  // Setting bit 0x8 stops coff_read_object_tables from adding FILE_HAS_LOCALS, and the zero count
  // keeps FILE_HAS_SYMBOLS off as well.
  if (h->symbol_count && h->symbol_table_offset == 0) {
    h->symbol_count = 0;
    h->flags |= 0x8;
  }
}

// Converts the 20-byte COFF file header. The object swapper passes the header itself, the image
// swapper a pointer past the four signature bytes. The symbol count is corrected last, as that
// needs the table offset and the flags.
void coff_header_in(qel *file, const void *x, internal_file_header *h) {
  h->machine = get16(file, x, 0);
  h->section_count = get16(file, x, 2);
  h->timestamp = get32(file, x, 4);
  h->symbol_table_offset = get32(file, x, 8);
  h->symbol_count = get32(file, x, 12);
  h->optional_header_size = get16(file, x, 16);
  h->flags = get16(file, x, 18);
  fix_symbol_count(h);
}

// Reads and converts an optional header of `size` bytes, zero-filled to
// the table's size.  NULL (with the error set) on failure.
internal_optional_header *read_optional_header(qel *file, unsigned size) {
  const coff_swap_table *table = coff_backend(file);
  ufile_ptr file_size = qel_file_byte_size(file);
  // A file size of zero counts as unknown and skips the check. Testing before the allocation means
  // a header that claims more than the whole file costs no memory.
  if (file_size && file_size < size) {
    qel_set_error(QEL_E_TRUNCATED);
    return nullptr;
  }
  // The swapper may read a full-size header although the file holds a shorter one. With a table
  // size of 240 and 112 bytes in the file, bytes 112 to 239 are cleared and read as zero.
  unsigned room = size > table->optional_header_size ? size
                                                     : table->optional_header_size;
  auto *raw = static_cast<qel_byte *>(qel_arena_alloc(file, room));
  auto *optional = static_cast<internal_optional_header *>(
      qel_arena_alloc_zeroed(file, sizeof(internal_optional_header)));
  if (!raw || !optional) return nullptr;
  // Reads at the current position, so the file header must be the last thing read before this
  // call.
  if (qel_read_bytes(raw, size, file) != size) return nullptr;
  memset(raw + size, 0, room - size);
  table->swap_optional_header_in(file, raw, optional);
  return optional;
}

// Section-name offsets written as "//" and six base-64 digits.
bool decode_base64_offset(const char *digits, long *offset) {
  // The most significant digit comes first and each adds six bits: "AAAABA" gives 64, as B is 1
  // and one more digit follows it.
  unsigned long value = 0;
  for (int i = 0; i < 6; i++) {
    char c = digits[i];
    unsigned d;
    if (c >= 'A' && c <= 'Z') d = unsigned(c - 'A');
    else if (c >= 'a' && c <= 'z') d = unsigned(c - 'a' + 26);
    else if (c >= '0' && c <= '9') d = unsigned(c - '0' + 52);
    else if (c == '+') d = 62;
    else if (c == '/') d = 63;
    else return false;
    // Six digits could carry 36 bits. Above 0x3FFFFFF the next shift would go past 32 bits, so the
    // offset is refused before shifting.
    if (value > 0x3FFFFFF) return false;
    value = (value << 6) | d;
  }
  *offset = long(value);
  return true;
}

// The name of section header `h`: inline, or from the string table.
// NULL fails the probe.
const char *section_name(qel *file, const internal_section_header *h) {
  coff_file_data *data = coff_data(file);
  coff_backend(file)->allow_long_section_names(file, data->long_section_names);
  // A name is "//" with base-64 digits, "/" with a decimal offset, or inline. A slash followed by
  // anything but a whole decimal number, such as "/abc", drops through and is taken as an inline
  // name.
  if (h->name[0] == '/') {
    long offset = -1;
    bool table_name = false;
    if (h->name[1] == '/') {
      if (!decode_base64_offset(h->name + 2, &offset)) return nullptr;
      table_name = true;
    } else {
      // Seven characters fit after the slash, and the eighth byte stays zero so that strtol stops
      // inside the buffer. "/4" gives offset 4; a lone "/" fails the test end != digits.
      char digits[8] = {};
      memcpy(digits, h->name + 1, 7);
      char *end = nullptr;
      errno = 0;
      long value = strtol(digits, &end, 10);
      if (end && *end == 0 && end != digits && value >= 0) {
        offset = value;
        table_name = true;
      }
    }
    if (table_name) {
      data->long_section_names = 1;
      const char *strings = _qel_coff_read_string_table(file);
      if (!strings) return nullptr;
      // More than two bytes must remain after the offset: in a table of 20 bytes, 17 passes and 18
      // is refused.
      if (qel_size_type(offset) + 2 >= data->string_table_size) {
        qel_set_error(QEL_E_BAD_VALUE);
        return nullptr;
      }
      const char *name = strings + offset;
      // The scan is bounded by the end of the table, so a last name without a terminator does not
      // run past it. The copy goes into the arena because coff_drop_cached_data can free the
      // string table while the section still needs its name.
      size_t length = strnlen(name, data->string_table_size - offset) + 1;
      auto *copy = static_cast<char *>(qel_arena_alloc(file, length));
      if (!copy) return nullptr;
      memcpy(copy, name, length - 1);
      copy[length - 1] = 0;
      return copy;
    }
  }
  // A name that fills all eight bytes has no terminator in the header, hence the ninth byte.
  auto *copy = static_cast<char *>(qel_arena_alloc(file, 9));
  if (!copy) return nullptr;
  memcpy(copy, h->name, 8);
  copy[8] = 0;
  return copy;
}

// Debugging sections read plain, or compressed in memory, when the file
// was opened that way.  False fails the probe.
bool prepare_debug_compression(qel *file, asection *s, const char *name) {
  static constexpr const char *names[] = {".debug_", ".zdebug_",
                                          ".gnu.debuglto_.debug_",
                                          ".gnu.linkonce.wi."};
  constexpr flagword debug = SECTION_DEBUG_INFO | SECTION_HAS_CONTENTS;
  // Both flags are required, so make_section has to store the final flags before it calls this.
  if ((s->flags & debug) != debug) return true;
  bool named = false;
  for (const char *n : names) named = named || strncmp(name, n, strlen(n)) == 0;
  if (!named) return true;
  int header_size = 0;
  qel_size_type plain_size = 0;
  unsigned int power = 0, kind = 0;
  const bool compressed = qel_section_compression_info(file, s, &header_size, &plain_size,
                                                       &power, &kind) &&
                          header_size >= 0 && plain_size != 0;
  if (compressed) {
    // Compressed data stays as it is unless decompression was asked for. Returning here also keeps
    // it from being compressed again below.
    if (!(file->flags & FILE_DECOMPRESS_DEBUG)) return true;
    if (!qel_prepare_section_decompress(file, s)) {
      _qel_report_error("%pB: unable to decompress section %s", file, name);
      return false;
    }
    if (file->state.linker_input && name[1] == 'z') {
      // ".zdebug_info" is read as ".debug_info".
      const size_t length = strlen(name);
      // Dropping the z makes room for the terminator: ".zdebug_info" has 12 characters, and
      // ".debug_info" needs 11 plus the zero that memcpy brings along.
      auto *renamed = static_cast<char *>(qel_arena_alloc(file, length));
      if (!renamed) return false;
      renamed[0] = '.';
      memcpy(renamed + 1, name + 2, length - 1);
      qel_section_rename(s, renamed);
    }
    return true;
  }
  if ((file->flags & FILE_COMPRESS_DEBUG) && s->size != 0 &&
      !qel_prepare_section_compress(file, s)) {
    _qel_report_error("%pB: unable to compress section %s", file, name);
    return false;
  }
  return true;
}

// Creates one library section from a converted header. The raw header values are stored before the
// backend hooks run, because coff_set_alignment_hook overwrites lma and may correct the relocation
// count and position. A false result makes coff_read_object_tables fail the whole probe.
bool make_section(qel *file, const internal_section_header *h, uint32_t index) {
  const coff_swap_table *table = coff_backend(file);
  const char *name = section_name(file, h);
  if (!name) return false;
  asection *s = qel_add_section(file, name);
  if (!s) return false;
  s->vma = h->virtual_address;
  s->lma = h->physical_address;
  s->size = h->size;
  s->file_position = h->contents_offset;
  s->reloc_file_position = h->reloc_offset;
  s->reloc_count = uint32_t(h->reloc_count);
  table->section_alignment_from_header(file, s, h);
  s->line_file_position = h->line_offset;
  s->line_number_count = uint32_t(h->line_count);
  s->line_numbers = nullptr;
  s->user_data = nullptr;
  // COFF numbers sections from 1, so the header at index 0 becomes section 1.
  s->target_index = index + 1;

  flagword flags = 0;
  bool ok = table->section_flags_from_header(file, h, name, s, &flags);
  if (flags & SECTION_COFF_SHARED_LIBRARY) s->line_number_count = 0;
  // Tested after the alignment hook, so the flag follows the corrected relocation count.
  if (s->reloc_count) flags |= SECTION_HAS_RELOCS;
  if (h->contents_offset) flags |= SECTION_HAS_CONTENTS;
  s->flags = flags;
  if (!prepare_debug_compression(file, s, name)) return false;
  return ok;
}

}  // namespace

// The "pei-" prefix of the target name decides between image and object rules. An image target
// named otherwise would have its sections sized by the object rules in section_header_in.
bool coff_file_is_image(const qel *file) {
  return strncmp(file->target->name, "pei-", 4) == 0;
}

// ---- private data ----

bool pei_new_file_data(qel *file) {
  // The data starts zeroed, and the zero image base matters: section_header_in adds it to the
  // addresses of object files, which must not move.
  auto *data =
      static_cast<pe_file_data *>(qel_arena_alloc_zeroed(file, sizeof(pe_file_data)));
  if (!data) return false;
  file->format_data = data;
  // A default that lasts until file_data_from_headers copies the stub of a parsed header over it.
  memcpy(data->dos_stub, standard_dos_stub, sizeof standard_dos_stub);
  data->coff.pe = 1;
  data->needs_base_relocation = pei_reloc_needs_base_relocation;
  data->coff.long_section_names = coff_backend(file)->long_section_names;
  return true;
}

namespace {

// Moves what later code needs from the temporary headers into new private data. The header must be
// complete by now, DOS stub included. Images and objects differ in copy_optional, which decides
// whether the PE fields of the optional header are kept.
void *file_data_from_headers(qel *file, internal_file_header *h,
                             const internal_optional_header *optional,
                             bool copy_optional) {
  if (!pei_new_file_data(file)) return nullptr;
  pe_file_data *data = pe_data(file);
  const coff_swap_table *table = coff_backend(file);
  data->coff.symbol_table_position = h->symbol_table_offset;
  data->coff.timestamp = h->timestamp;
  data->coff.raw_symbol_count = h->symbol_count;
  data->coff.convert_table_size = int32_t(h->symbol_count);
  // A COFF symbol type has its base type in the low four bits and the first derivation in the two
  // bits above: 0x20 splits into base 0 and derivation 2, a function.
  data->coff.base_type_mask = 0xf;
  data->coff.base_type_shift = 4;
  data->coff.derived_type_mask = 0x30;
  data->coff.derived_type_shift = 2;
  data->coff.symbol_entry_size = table->symbol_entry_size;
  data->coff.aux_entry_size = table->aux_entry_size;
  data->coff.line_number_size = table->line_number_size;
  data->real_file_flags = h->flags;
  // Bit 0x2000 marks a DLL. Bit 0x200 says that debugging information was stripped, so
  // FILE_HAS_DEBUG is set when it is clear.
  if (h->flags & 0x2000) data->dll = 1;
  if (!(h->flags & 0x200)) file->flags |= FILE_HAS_DEBUG;
  if (copy_optional && optional) data->extras = optional->pe;
  memcpy(data->dos_stub, h->dos_stub, sizeof data->dos_stub);
  return data;
}

}  // namespace

void *pei_file_data_from_headers(qel *file, internal_file_header *h,
                                 const internal_optional_header *optional) {
  return file_data_from_headers(file, h, optional, true);
}

// Leaves the PE extras zeroed even when an object carries an optional header, so no image base is
// added to its section addresses.
void *pe_file_data_from_headers(qel *file, internal_file_header *h,
                                const internal_optional_header *optional) {
  return file_data_from_headers(file, h, optional, false);
}

bool pei_machine_accepted(qel *, const internal_file_header *h) {
  return h->machine == PE_MACHINE_AARCH64;
}

bool pei_machine_from_header(qel *file, const internal_file_header *h) {
  if (h->machine == PE_MACHINE_AARCH64)
    _qel_set_arch_and_machine(file, ARCH_AARCH64, h->flags & 0x4000);
  else
    _qel_set_arch_and_machine(file, 1, 0);
  return true;
}

bool pei_set_machine(qel *file, unsigned int arch, uint64_t machine) {
  if (!_qel_set_arch_and_machine(file, arch, machine)) return false;
  if (arch == ARCH_UNKNOWN || arch == ARCH_AARCH64) return true;
  qel_set_error(QEL_E_INVALID_OP);  // these targets hold AArch64 code only
  return false;
}

bool pei_allow_long_section_names(qel *file, int enable) {
  coff_data(file)->long_section_names = enable != 0;
  return true;
}

// ---- file headers ----

void pei_swap_file_header_in(qel *file, const void *external,
                             internal_file_header *internal) {
  // The buffer starts at the PE signature.
  coff_header_in(file, at(external, 4), internal);
}

void pe_swap_file_header_in(qel *file, const void *external,
                            internal_file_header *internal) {
  coff_header_in(file, external, internal);
}

// Converts the larger header whose section count has 32 bits. It supplies no flags, and the zero
// stored here makes coff_read_object_tables assume relocations and line numbers are present.
void pe_bigobj_swap_file_header_in(qel *file, const void *x,
                                   internal_file_header *h) {
  h->machine = get16(file, x, 6);
  h->timestamp = get32(file, x, 8);
  h->section_count = get32(file, x, 44);
  h->symbol_table_offset = get32(file, x, 48);
  h->symbol_count = get32(file, x, 52);
  h->flags = 0;
  h->optional_header_size = 0;
  // There is no return value to fail with. A wrong signature, version or class id is passed on as
  // an optional header size of 0xFFFF, which file_header_in refuses as larger than the table
  // allows.
  if (get16(file, x, 0) != 0 || get16(file, x, 2) != 0xFFFF ||
      get16(file, x, 4) != 2 || memcmp(at(x, 12), bigobj_class_id, 16) != 0)
    h->optional_header_size = 0xFFFF;
  fix_symbol_count(h);
}

namespace {

// Converts one section header. The private data must be attached already, since the image base is
// taken from it.
void section_header_in(qel *file, const void *x, internal_section_header *h,
                       bool image) {
  memcpy(h->name, x, 8);
  h->physical_address = get32(file, x, 8);
  h->virtual_address = get32(file, x, 12);
  h->size = get32(file, x, 16);
  h->contents_offset = get32(file, x, 20);
  h->reloc_offset = get32(file, x, 24);
  h->line_offset = get32(file, x, 28);
  h->reloc_count = get16(file, x, 32);
  h->line_count = get16(file, x, 34);
  h->characteristics = get32(file, x, 36);
  // In an image the two 16-bit counts together form one 32-bit line count: a relocation count of 1
  // and a line count of 2 give 0x10002.
  if (image) {
    h->line_count += h->reloc_count << 16;
    h->reloc_count = 0;
  }
  // Header addresses are relative to the image base. Zero is left alone, so a section without an
  // address does not seem to start at the base.
  if (h->virtual_address) h->virtual_address += pe_data(file)->extras.image_base;
  if (h->physical_address) {
    // In an image the physical address field holds the virtual size. It replaces the raw size of
    // uninitialised data, and also a raw size padded for file alignment: raw 0x200 with virtual
    // 0x1A4 becomes 0x1A4. The field itself keeps its value, because coff_set_alignment_hook saves
    // it as virtual_size.
    bool uninitialised = h->characteristics & 0x80;
    bool is_image = coff_file_is_image(file);
    if ((uninitialised && (!is_image || h->size == 0)) ||
        (is_image && h->size > h->physical_address))
      h->size = h->physical_address;
  }
}

}  // namespace

void pei_swap_section_header_in(qel *file, const void *x,
                                internal_section_header *h) {
  section_header_in(file, x, h, true);
}

void pe_swap_section_header_in(qel *file, const void *x,
                               internal_section_header *h) {
  section_header_in(file, x, h, false);
}

// ---- sections ----

void coff_set_alignment_hook(qel *file, asection *section,
                             const internal_section_header *h) {
  // Bits 20 to 23 hold the alignment power plus one: 0x60500020 has 5 there, which gives power 4,
  // or 16 bytes. Values 0 and 15 leave the section's present power.
  unsigned n = (h->characteristics >> 20) & 0xf;
  if (n >= 1 && n <= 14) section->alignment_power = n - 1;

  // The two records are created separately, since a section can have the COFF part without the PE
  // part. The hook returns nothing, so a failed allocation ends in an internal error.
  auto *cs = coff_section_data_of(section);
  if (!cs) {
    cs = static_cast<coff_section_data *>(
        qel_arena_alloc_zeroed(file, sizeof(coff_section_data)));
    if (!cs) QEL_INTERNAL_ERROR();
    section->section_data = cs;
  }
  if (!cs->pe) {
    cs->pe = static_cast<pe_section_data *>(
        qel_arena_alloc_zeroed(file, sizeof(pe_section_data)));
    if (!cs->pe) QEL_INTERNAL_ERROR();
  }
  cs->pe->virtual_size = h->physical_address;
  cs->pe->characteristics = h->characteristics;
  // Replaces the value from make_section, which in an image is a size and not an address.
  section->lma = h->virtual_address;

  if (h->characteristics & 0x01000000) {
    // The first relocation's address holds the real count.
    file_ptr saved = qel_tell_position(file);
    // An external relocation takes ten bytes. The file position is put back even after a failed
    // read, and then the 16-bit count stays in force.
    qel_byte raw[10];
    bool read = read_at(file, section->reloc_file_position, raw, sizeof raw);
    qel_seek_to(file, saved, SEEK_SET);
    if (!read) return;
    internal_reloc first{};
    coff_backend(file)->swap_relocation_in(file, raw, &first);
    // The stored count includes this first entry: 0x12345 means 0x12344 real relocations that
    // begin one entry later. A count of 0xffff or less does not need the overflow form and is
    // reported.
    if (first.address > 0xffff) {
      section->reloc_count = uint32_t(first.address - 1);
      section->reloc_file_position += coff_backend(file)->relocation_size;
    } else {
      _qel_report_error("%pB: overflow reloc count too small", file);
      qel_set_error(QEL_E_BAD_VALUE);
    }
  } else if (h->reloc_count == 0xffff) {
    _qel_report_error("%pB: warning: claims to have 0xffff relocs, without overflow",
                      file);
  }
}

namespace {

bool is_debug_section_name(const char *name) {
  // Every prefix is ".d", ".z", ".g" or ".s" on: a quick test first, as
  // each section of every input passes here.
  if (name[0] != '.' || (name[1] != 'd' && name[1] != 'z' && name[1] != 'g' && name[1] != 's'))
    return false;
  static constexpr const char *prefixes[] = {
      ".debug", ".zdebug", ".gnu.linkonce.wi.", ".gnu.linkonce.wt.",
      ".gnu_debuglink", ".gnu_debugaltlink", ".stab"};
  for (const char *p : prefixes)
    if (strncmp(name, p, strlen(p)) == 0) return true;
  return false;
}

}  // namespace

// Translates the characteristics bit by bit, starting from read-only, plus no-read when the read
// bit is clear. A ".debug_info" section with 0x42000040 ends as read-only debugging information;
// plain data with 0xC0000040 ends as data, loaded, allocated and writable.
bool pei_section_flags_from_header(qel *file, const internal_section_header *h,
                                   const char *name, asection *section,
                                   flagword *out) {
  const bool debug = is_debug_section_name(name);
  flagword flags = SECTION_READ_ONLY;
  if (!(h->characteristics & 0x40000000)) flags |= SECTION_COFF_NOREAD;
  bool result = true;
  // Records the failure but lets the loop go on, so that further unsupported bits are reported too
  // before the probe fails.
  auto ignored = [&](const char *text, unsigned long bit) {
    _qel_report_error("%pB (%s): section flag %s (%#lx) ignored", file, name,
                      text, bit);
    result = false;
  };
  // rest & -rest picks the lowest set bit, and rest & (rest - 1) removes it, so bits come in
  // ascending order. The order counts: 0x80000000 is handled last and can still clear a
  // SECTION_READ_ONLY that 0x02000000 has set. Alignment bits reach the default case, as
  // coff_set_alignment_hook decodes them.
  for (uint32_t rest = h->characteristics; rest; rest &= rest - 1) {
    uint32_t bit = rest & -rest;
    switch (bit) {
      case 0x1: ignored("STYP_DSECT", bit); break;
      case 0x2: flags |= SECTION_NEVER_LOAD; break;
      case 0x4: ignored("STYP_GROUP", bit); break;
      case 0x10: ignored("STYP_COPY", bit); break;
      case 0x20: flags |= SECTION_CODE | SECTION_LOADED | SECTION_ALLOCATED; break;
      case 0x40:
        flags |= debug ? SECTION_DEBUG_INFO
                       : SECTION_DATA | SECTION_LOADED | SECTION_ALLOCATED;
        break;
      case 0x80: flags |= SECTION_ALLOCATED; break;
      case 0x100: ignored("IMAGE_SCN_LNK_OTHER", bit); break;
      case 0x200: flags |= SECTION_DEBUG_INFO; break;
      case 0x400: ignored("STYP_OVER", bit); break;
      case 0x800:
        // Debugging sections stay in the link even when the header asks for removal.
        if (!debug) flags |= SECTION_EXCLUDED;
        break;
      case 0x1000:
        if (!pei_comdat_section_flags(file, h, name, section, &flags))
          result = false;
        break;
      case 0x02000000:
        if (debug || strcmp(name, ".comment") == 0)
          flags |= SECTION_DEBUG_INFO | SECTION_READ_ONLY;
        break;
      case 0x04000000: ignored("IMAGE_SCN_MEM_NOT_CACHED", bit); break;
      case 0x08000000:
        _qel_report_error("%pB: warning: ignoring section flag %s in section %s",
                          file, "IMAGE_SCN_MEM_NOT_PAGED", name);
        break;
      case 0x10000000: flags |= SECTION_COFF_SHARED; break;
      case 0x20000000: flags |= SECTION_CODE; break;
      case 0x40000000: flags &= ~SECTION_COFF_NOREAD; break;
      case 0x80000000: flags &= ~SECTION_READ_ONLY; break;
      default: break;
    }
  }
  if ((file->target->allowed_section_flags & SECTION_SMALL_DATA) &&
      (strncmp(name, ".sbss", 5) == 0 || strncmp(name, ".sdata", 6) == 0))
    flags |= SECTION_SMALL_DATA;
  // Placed after the loop so that it wins over whichever bit set SECTION_ALLOCATED.
  if (h->characteristics & 0x02000000) flags &= ~SECTION_ALLOCATED;
  *out = flags;
  return result;
}

namespace {

// A default alignment chosen by section name. A non-zero compare is the length of the prefix to
// match, so 6 for ".idata" also covers ".idata$2". The row applies when the backend's default
// power is at least minimum.
struct alignment_row {
  const char *name;
  size_t compare;  // 0: exact
  int minimum;     // -1: none
  unsigned power;
};

// The first matching name ends the search, so ".stabstr" must stand before ".stab", whose
// five-character prefix would match it too.
constexpr alignment_row pe_section_alignment_rows[] = {
    {".bss", 0, -1, 2},   {".data", 0, -1, 2},   {".rdata", 0, -1, 2},
    {".text", 0, -1, 2},  {".idata", 6, -1, 2},  {".didat", 6, -1, 2},
    {".pdata", 0, -1, 2}, {".debug", 6, -1, 0},  {".gnu.linkonce.wi.", 17, -1, 0},
    {".stabstr", 8, 1, 0}, {".stab", 5, 3, 2},   {".ctors", 0, 3, 2},
    {".dtors", 0, 3, 2},
};

}  // namespace

bool pei_section_created(qel *file, asection *section) {
  section->alignment_power = 2;
  if (!_qel_default_section_created(file, section)) return false;
  // The section symbol and room for its one aux entry: a link reads
  // tens of thousands of sections, and nothing reads further.
  auto *native = static_cast<combined_entry_type *>(
      qel_arena_alloc_zeroed(file, 2 * sizeof(combined_entry_type)));
  if (!native) return false;
  // The second entry keeps is_sym false from the zeroed allocation, which marks it as an aux
  // entry; qel_coff_get_auxent asserts exactly that.
  native[0].is_sym = true;
  native[0].u.syment.type = 0;
  native[0].u.syment.storage_class = C_STAT;
  if (section->section_symbol)
    coff_symbol_of(section->section_symbol)->native = native;
  for (const alignment_row &row : pe_section_alignment_rows) {
    if (section->name[0] != '.') break;  // every row's name starts so
    if (section->name[1] != row.name[1]) continue;
    bool match = row.compare ? strncmp(section->name, row.name, row.compare) == 0
                             : strcmp(section->name, row.name) == 0;
    if (!match) continue;
    // With a backend default of 2, ".stabstr" (minimum 1) gets power 0, while ".ctors" (minimum 3)
    // is left as it was.
    if (row.minimum <= int(coff_backend(file)->default_section_alignment_power))
      section->alignment_power = row.power;
    break;
  }
  section->use_rela = 1;
  return true;
}

// ---- probes ----

namespace {

// Converts the file header and checks the machine and the optional
// header's size; false with QEL_E_WRONG_FORMAT when the file is not ours.
bool file_header_in(qel *file, const void *raw, internal_file_header *h) {
  const coff_swap_table *table = coff_backend(file);
  table->swap_file_header_in(file, raw, h);
  // The size limit bounds the later read of the optional header and also turns away the 0xFFFF
  // marker of a bad bigobj header.
  if (table->machine_accepted(file, h) &&
      h->optional_header_size <= table->optional_header_size)
    return true;
  qel_set_error(QEL_E_WRONG_FORMAT);
  return false;
}

// The shared second half of both probes. It expects the file positioned at the section table and
// returns the cleanup function on success. On failure it returns null with the file's flags and
// start address put back.
probe_cleanup coff_read_object_tables(qel *file, uint32_t section_count,
                                      internal_file_header *h,
                                      internal_optional_header *optional) {
  const coff_swap_table *table = coff_backend(file);
  const flagword saved_flags = file->flags;
  const qel_vma saved_start = file->start_address;

  // Bits 0x1, 0x4 and 0x8 say that something was stripped, so a clear bit sets the library's flag.
  // Bit 0x2 works the other way and marks an executable.
  if (!(h->flags & 0x1)) file->flags |= FILE_HAS_RELOCS;
  if (h->flags & 0x2) file->flags |= FILE_EXECUTABLE | FILE_DEMAND_PAGED;
  if (!(h->flags & 0x4)) file->flags |= FILE_HAS_LINE_NUMBERS;
  if (!(h->flags & 0x8)) file->flags |= FILE_HAS_LOCALS;
  file->symbol_count = uint32_t(h->symbol_count);
  if (h->symbol_count) file->flags |= FILE_HAS_SYMBOLS;
  file->start_address = optional ? optional->entry : 0;

  if (!table->file_data_from_headers(file, h, optional)) {
    file->flags = saved_flags;
    file->start_address = saved_start;
    return nullptr;
  }
  auto fail = [&]() -> probe_cleanup {
    // These calls come before format_data is cleared, because the tables to release are reached
    // through it.
    coff_object_cleanup(file);
    _qel_coff_free_symbol_buffers(file);
    // The arena memory goes with the probe's state.
    file->format_data = nullptr;
    file->flags = saved_flags;
    file->start_address = saved_start;
    return nullptr;
  };

  // The 64-bit product cannot wrap even for a 32-bit section count. The room left is tested by
  // subtraction, once the table is known to be no larger than the file: a 400-byte table in a
  // 1000-byte file may start at 600 at the latest.
  const uint64_t table_size = uint64_t(section_count) * table->section_header_size;
  ufile_ptr file_size = qel_file_byte_size(file);
  file_ptr here = qel_tell_position(file);
  if (file_size && (here < 0 || table_size > file_size ||
                    uint64_t(here) > file_size - table_size)) {
    qel_set_error(QEL_E_TRUNCATED);
    return fail();
  }
  // Asking for one byte when there are no sections leaves a null result to mean failure.
  auto *raw = static_cast<qel_byte *>(qel_arena_alloc(file, table_size ? table_size : 1));
  if (!raw) return fail();
  if (qel_read_bytes(raw, table_size, file) != table_size) return fail();
  table->machine_from_header(file, h);

  for (uint32_t i = 0; i < section_count; i++) {
    internal_section_header sh{};
    table->swap_section_header_in(file, raw + uint64_t(i) * table->section_header_size,
                                  &sh);
    if (!make_section(file, &sh, i)) return fail();
  }
  // The COMDAT table only served the section flags.
  if (coff_data(file)->pe) pei_free_comdat_table(pe_data(file));
  _qel_coff_free_symbol_buffers(file);
  return coff_object_cleanup;
}

}  // namespace

probe_cleanup pei_probe_file(qel *file) {
  qel_byte head[128];
  if (!read_at(file, 0, head, 6)) {
    wrong_format_unless_syscall();
    return nullptr;
  }
  // Bigobj headers begin with the same four bytes but have 2 in the next field, so the zero test
  // keeps them out of the ILF path.
  if (get32(file, head, 0) == 0xFFFF0000 && get16(file, head, 4) == 0) {
    return pe_ILF_probe(file);
  }
  if (!read_at(file, 0, head, 128)) {
    wrong_format_unless_syscall();
    return nullptr;
  }
  if (get16(file, head, 0) != DOS_MAGIC) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return nullptr;
  }
  // One read covers the four signature bytes and the 20-byte file header, which leaves the file at
  // the optional header.
  qel_byte signature[24];
  if (!read_at(file, get32(file, head, 60), signature, sizeof signature)) {
    wrong_format_unless_syscall();
    return nullptr;
  }
  if (get32(file, signature, 0) != NT_SIGNATURE) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return nullptr;
  }
  internal_file_header h{};
  if (!file_header_in(file, signature, &h)) return nullptr;
  // Has to happen before coff_read_object_tables, where the stub is copied into the private data.
  memcpy(h.dos_stub, head + 64, 64);

  internal_optional_header *optional = nullptr;
  if (h.optional_header_size) {
    optional = read_optional_header(file, h.optional_header_size);
    if (!optional) return nullptr;
    uint32_t &sa = optional->pe.section_alignment;
    uint32_t &fa = optional->pe.file_alignment;
    // An alignment must be a power of two, and x & (x - 1) is non-zero when several bits are set.
    // The lowest bit is then kept: 0x1800 becomes 0x800. The references change the header in
    // place, before its fields are copied to the private data.
    if ((sa & 0x80000000u) || (sa & (sa - 1))) {
      _qel_report_error("%pB: adjusting invalid SectionAlignment", file);
      sa = sa == 0x80000000u ? 0x40000000u : sa & -sa;
    }
    // File alignment must also not exceed section alignment: with 0x200 for sections, 0x1000 is
    // lowered to 0x200.
    if ((fa & (fa - 1)) || fa > sa) {
      _qel_report_error("%pB: adjusting invalid FileAlignment", file);
      uint32_t lowest = fa & -fa;
      fa = lowest < sa ? lowest : sa;
    }
    if (optional->pe.rva_count > PE_DIRECTORY_COUNT)
      _qel_report_error("%pB: invalid NumberOfRvaAndSizes", file);
  }
  probe_cleanup cleanup =
      coff_read_object_tables(file, h.section_count, &h, optional);
  if (cleanup) pei_read_build_id(file);
  return cleanup;
}

probe_cleanup coff_probe_object(qel *file) {
  const coff_swap_table *table = coff_backend(file);
  ufile_ptr file_size = qel_file_byte_size(file);
  // Holds the 56-byte bigobj header as well as the 20-byte plain one. A backend's file_header_size
  // must not exceed this.
  qel_byte head[56];
  if ((file_size && file_size < table->file_header_size) ||
      !read_at(file, 0, head, table->file_header_size)) {
    wrong_format_unless_syscall();
    return nullptr;
  }
  internal_file_header h{};
  if (!file_header_in(file, head, &h)) return nullptr;
  internal_optional_header *optional = nullptr;
  if (h.optional_header_size) {
    optional = read_optional_header(file, h.optional_header_size);
    if (!optional) return nullptr;
  }
  return coff_read_object_tables(file, h.section_count, &h, optional);
}

// Handed out as the cleanup of a successful probe, and also called when a probe fails and when
// cached data is dropped. It releases side tables but leaves the private data attached.
void coff_object_cleanup(qel *file) {
  coff_file_data *data = coff_data(file);
  if (!data) return;
  coff_free_section_maps(data);
  if (data->pe) pei_free_comdat_table(pe_data(file));
}

bool coff_drop_cached_data(qel *file) {
  if (file->format_data &&
      (qel_format_of(file) == FORMAT_OBJECT || qel_format_of(file) == FORMAT_CORE)) {
    coff_object_cleanup(file);
    for (asection *s = file->sections_first; s; s = s->next)
      if (coff_section_data *cs = coff_section_data_of(s)) {
        // Relocations are on the heap, unlike the section data that points to them. Clearing the
        // pointer makes a repeated call harmless.
        free(cs->relocations);
        cs->relocations = nullptr;
      }
    coff_file_data *data = coff_data(file);
    // The keep flags prevent the free, but the file's own pointer is cleared either way.
    if (!data->keep_external_symbols) free(data->external_symbols);
    data->external_symbols = nullptr;
    if (!data->keep_strings) free(data->string_table);
    data->string_table = nullptr;
    data->string_table_size = 0;
    pe_ILF_release(file);
    coff_release_line_state(file);
  }
  return _qel_default_drop_cached(file);
}
