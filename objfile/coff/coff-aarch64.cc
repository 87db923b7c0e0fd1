// AArch64 relocations of PE/COFF files: the table of descriptions with
// its lookups by library code, by name and by type, the 10-byte entry
// conversions, reading a section's relocations into the library's records,
// and the special functions that apply the instruction-field relocations
// when the library relocates section contents itself.
#include <strings.h>

#include <cstdlib>
#include <cstring>

#include "objfile/coff/coff-bytes.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"

using namespace coff_bytes;

namespace {

// The table below stores the addresses of these four functions, so they are declared ahead of it.
// Their definitions come last, after the helpers begin and sign_extend that they use.
qel_reloc_status_type pei_reloc_adr_immediate(qel *, arelent *, asymbol *,
                                              void *, asection *, qel *,
                                              char **);
qel_reloc_status_type pei_reloc_page_offset(qel *, arelent *, asymbol *,
                                            void *, asection *, qel *, char **);
qel_reloc_status_type pei_reloc_image_relative(qel *, arelent *, asymbol *,
                                               void *, asection *, qel *,
                                               char **);
qel_reloc_status_type pei_reloc_section_relative(qel *, arelent *, asymbol *,
                                                 void *, asection *, qel *,
                                                 char **);

// Builds one row of the table. The same mask is used as source and destination and partial_inplace
// is set, because the addend of these relocations lies in the section contents: the old field
// value is read and the result goes back into the same bits.
constexpr reloc_howto_type howto(uint32_t type, const char *name,
                                 unsigned size, unsigned bits, unsigned shift,
                                 unsigned position, complain_overflow rule,
                                 bool pc_relative, uint64_t mask,
                                 qel_reloc_special_fn special) {
  reloc_howto_type h{};
  h.type = type;
  h.size = size;
  h.bit_size = bits;
  h.right_shift = shift;
  h.bit_position = position;
  h.overflow_rule = rule;
  h.pc_relative = pc_relative;
  h.partial_inplace = 1;
  h.install_addend = 1;
  h.source_mask = mask;
  h.destination_mask = mask;
  h.special_function = special;
  h.name = name;
  return h;
}

}  // namespace

// Rows are addressed by number from type_to_row and pei_howto_for_code, so moving or inserting one
// means changing both. A mask is the field width moved to its bit position: BRANCH19 has 19 bits
// at bit 5, so 0x7ffff << 5 = 0xffffe0. The two 21-bit rows are the exception: their mask gives
// only the width, since the instruction splits that immediate in two, and pei_reloc_adr_immediate
// does the placing.
const reloc_howto_type coff_aarch64_howto_table[14] = {
    howto(0, "IMAGE_REL_ARM64_ABSOLUTE", 0, 0, 0, 0, OVERFLOW_NONE, false, 0, nullptr),
    howto(14, "IMAGE_REL_ARM64_ADDR64", 8, 64, 0, 0, OVERFLOW_NONE, false,
          ~uint64_t(0), nullptr),
    howto(1, "IMAGE_REL_ARM64_ADDR32", 4, 32, 0, 0, OVERFLOW_SIGNED, false,
          0xffffffff, nullptr),
    howto(17, "IMAGE_REL_ARM64_REL32", 4, 32, 0, 0, OVERFLOW_SIGNED, true,
          0xffffffff, nullptr),
    howto(3, "IMAGE_REL_ARM64_BRANCH26", 4, 26, 2, 0, OVERFLOW_SIGNED, true,
          0x3ffffff, nullptr),
    howto(4, "IMAGE_REL_ARM64_PAGEBASE_REL21", 4, 21, 12, 0, OVERFLOW_SIGNED,
          true, 0x1fffff, pei_reloc_adr_immediate),
    howto(5, "IMAGE_REL_ARM64_REL21", 4, 21, 0, 0, OVERFLOW_SIGNED, true,
          0x1fffff, pei_reloc_adr_immediate),
    howto(7, "IMAGE_REL_ARM64_PAGEOFFSET_12L", 4, 12, 0, 10, OVERFLOW_SIGNED,
          true, 0x3ffc00, pei_reloc_page_offset),
    howto(15, "IMAGE_REL_ARM64_BRANCH19", 4, 19, 2, 5, OVERFLOW_SIGNED, true,
          0xffffe0, nullptr),
    howto(16, "IMAGE_REL_ARM64_BRANCH14", 4, 14, 2, 5, OVERFLOW_SIGNED, true,
          0x7ffe0, nullptr),
    howto(6, "IMAGE_REL_ARM64_PAGEOFFSET_12A", 4, 12, 0, 10, OVERFLOW_NONE,
          true, 0x3ffc00, nullptr),
    howto(2, "IMAGE_REL_ARM64_ADDR32NB", 4, 32, 0, 0, OVERFLOW_SIGNED, false,
          0xffffffff, pei_reloc_image_relative),
    howto(8, "IMAGE_REL_ARM64_SECREL", 4, 32, 0, 0, OVERFLOW_NONE, false,
          0xffffffff, pei_reloc_section_relative),
    howto(13, "IMAGE_REL_ARM64_SECTION", 2, 16, 0, 0, OVERFLOW_NONE, false,
          0xffff, nullptr),
};

namespace {

const reloc_howto_type *const H = coff_aarch64_howto_table;

// By relocation type 0-17; types 9-12 are not supported.
constexpr int type_to_row[18] = {0, 2, 11, 4, 5, 6, 10, 7, 12,
                                 -1, -1, -1, -1, 13, 1, 8, 9, 3};

// Gives null above type 17 and row 0 for the gap 9-12. Callers here ask type_supported first, so
// that neither answer is taken for a real description.
const reloc_howto_type *read_map(unsigned type) {
  if (type > 17) return nullptr;
  return type_to_row[type] < 0 ? &H[0] : &H[type_to_row[type]];
}

bool type_supported(unsigned type) { return type <= 17 && type_to_row[type] >= 0; }

}  // namespace

// Maps the library's generic codes to rows. Several codes may share a row, and a code without a
// case trips the assertion and gives null, so callers must check the result.
const reloc_howto_type *pei_howto_for_code(qel *, qel_reloc_code_real_type code) {
  switch (code) {
    case QEL_RELOC_64: return &H[1];
    case QEL_RELOC_32: return &H[2];
    case QEL_RELOC_32_PCREL: return &H[3];
    case QEL_RELOC_32_SECREL: return &H[12];
    case QEL_RELOC_16_SECIDX: return &H[13];
    case QEL_RELOC_RVA: return &H[11];
    case QEL_RELOC_AARCH64_ADR_LO21_PCREL: return &H[6];
    case QEL_RELOC_AARCH64_ADR_HI21_PCREL:
    case QEL_RELOC_AARCH64_ADR_HI21_NC_PCREL:
    case QEL_RELOC_AARCH64_ADR_GOT_PAGE: return &H[5];
    case QEL_RELOC_AARCH64_ADD_LO12: return &H[10];
    // The load and store codes of all access sizes share one row, because pei_reloc_page_offset
    // reads the access size from the instruction word itself. ADD has no such scaling and
    // therefore has its own row.
    case QEL_RELOC_AARCH64_LDST8_LO12:
    case QEL_RELOC_AARCH64_LDST16_LO12:
    case QEL_RELOC_AARCH64_LDST32_LO12:
    case QEL_RELOC_AARCH64_LDST64_LO12:
    case QEL_RELOC_AARCH64_LDST128_LO12:
    case QEL_RELOC_AARCH64_LD64_GOT_LO12_NC: return &H[7];
    case QEL_RELOC_AARCH64_TSTBR14: return &H[9];
    case QEL_RELOC_AARCH64_BRANCH19: return &H[8];
    case QEL_RELOC_AARCH64_JUMP26:
    case QEL_RELOC_AARCH64_CALL26: return &H[4];
    default:
      QEL_ASSERT(false);
      return nullptr;
  }
}

// Compares without regard to case, and gives null when no row has the name.
const reloc_howto_type *pei_howto_for_name(qel *, const char *name) {
  for (const reloc_howto_type &h : coff_aarch64_howto_table)
    if (strcasecmp(h.name, name) == 0) return &h;
  return nullptr;
}

// The addend is set to 0 even when the type is rejected, as the real addend is in the section
// contents. Null means an unsupported type.
const reloc_howto_type *pei_howto_for_type(qel *, asection *,
                                           internal_reloc *reloc, void *,
                                           internal_syment *, qel_vma *addend) {
  *addend = 0;
  return type_supported(reloc->type) ? read_map(reloc->type) : nullptr;
}

// Zeroes the whole record first, so that fields with no counterpart in the 10-byte entry have a
// known value. The symbol index is read as signed, which lets 0xffffffff arrive as the -1 that
// pei_read_relocs tests for.
void pei_swap_relocation_in(qel *file, const void *x, internal_reloc *r) {
  *r = {};
  r->address = get32(file, x, 0);
  r->symbol_index = get_signed32(file, x, 4);
  r->type = get16(file, x, 8);
}

// The inverse of pei_swap_relocation_in. put32 keeps the low 32 bits, so an index of -1 is written
// as 0xffffffff and reads back as -1. The return value is the entry's size in bytes.
unsigned pei_swap_relocation_out(qel *file, const internal_reloc *r, void *x) {
  put32(file, r->address, x, 0);
  put32(file, uint64_t(r->symbol_index), x, 4);
  put16(file, r->type, x, 8);
  return 10;
}

// Gives the bytes a caller must provide for the array pei_read_relocs fills: one pointer per
// relocation and one for the closing null, so 3 relocations need 4 pointers. A count whose entries
// could not fit in the file is refused here, before anyone allocates for it.
long coff_reloc_table_bytes(qel *file, asection *section) {
  const uint64_t count = section->reloc_count;
  ufile_ptr file_size = qel_file_byte_size(file);
  if (qel_is_readable(file) && file_size &&
      count * coff_backend(file)->relocation_size > file_size) {
    qel_set_error(QEL_E_TRUNCATED);
    return -1;
  }
  return long(count + 1) * long(sizeof(arelent *));
}

// Fills the caller's array with pointers to the section's records and returns their number, or -1
// on failure. The records are converted on the first call and kept on the section, so the symbols
// passed then are the ones that later calls see too.
long pei_read_relocs(qel *file, asection *section, arelent **array,
                     asymbol **symbols) {
  if (section->flags & SECTION_CTOR_TABLE) {
    // Constructor chains are built by writers, never read here.
    array[0] = nullptr;
    return 0;
  }
  if (!section->relocations && section->reloc_count) {
    const coff_swap_table *table = coff_backend(file);
    if (!table->read_symbol_table(file))
      return -1;
    const uint64_t count = section->reloc_count;
    const uint64_t bytes = count * table->relocation_size;
    ufile_ptr file_size = qel_file_byte_size(file);
    // The position is tested first, so that the subtraction cannot wrap. With a file of 1000 bytes
    // and a position of 900, ten 10-byte entries just fit and eleven are reported as truncated.
    if (file_size && (uint64_t(section->reloc_file_position) > file_size ||
                      bytes > file_size - uint64_t(section->reloc_file_position))) {
      qel_set_error(QEL_E_TRUNCATED);
      return -1;
    }
    auto *raw = static_cast<qel_byte *>(malloc(bytes));
    if (!raw) {
      qel_set_error(QEL_E_NO_MEMORY);
      return -1;
    }
    if (qel_seek_to(file, section->reloc_file_position, SEEK_SET) != 0 ||
        qel_read_bytes(raw, bytes, file) != bytes) {
      free(raw);
      return -1;
    }
    // The records come from the file's arena and must not be freed singly, unlike the raw bytes,
    // which each way out below has to free.
    auto *entries =
        static_cast<arelent *>(qel_arena_alloc_zeroed(file, count * sizeof(arelent)));
    if (!entries) {
      free(raw);
      return -1;
    }
    coff_file_data *data = coff_data(file);
    asymbol **absolute = &QEL_ABS_SECTION->section_symbol;
    for (uint64_t i = 0; i < count; i++) {
      internal_reloc r;
      table->swap_relocation_in(file, raw + i * table->relocation_size, &r);
      arelent &e = entries[i];
      // Entries in the file count from the section's address, while the library's records count
      // from the section's start.
      e.address = r.address - section->vma;
      e.addend = 0;
      // Without a symbol array, or with index -1, the relocation is bound to the absolute
      // section's symbol, so e.symbol is not left null. An index outside the conversion table ends
      // up there as well, but with a warning, and reading goes on.
      if (!symbols || r.symbol_index == -1) {
        e.symbol = absolute;
      } else if (r.symbol_index < 0 || r.symbol_index >= data->convert_table_size) {
        _qel_report_error("%pB: warning: illegal symbol index %ld in relocs",
                          file, long(r.symbol_index));
        e.symbol = absolute;
      } else {
        e.symbol = &symbols[data->convert_table[r.symbol_index]];
      }
      // An unknown type fails the whole read, in contrast to a bad symbol index, as there is no
      // description by which to apply it.
      if (!type_supported(r.type)) {
        _qel_report_error("%pB: illegal relocation type %d at address %#lx",
                          file, int(r.type), static_cast<unsigned long>(r.address));
        qel_set_error(QEL_E_BAD_VALUE);
        free(raw);
        return -1;
      }
      e.howto = read_map(r.type);
    }
    free(raw);
    // Set only after each entry has been converted, so a failed read leaves nothing half done on
    // the section and a later call starts afresh.
    section->relocations = entries;
  }
  for (uint32_t i = 0; i < section->reloc_count; i++)
    array[i] = &section->relocations[i];
  array[section->reloc_count] = nullptr;
  return section->reloc_count;
}

// Reads the relocations in internal form for the linker. Null means failure, but also a section
// with no relocations, so callers should look at reloc_count first. The result is the caller's own
// buffer, the cached array, or a new malloc block that the caller must free.
internal_reloc *_qel_coff_read_internal_relocs(qel *file, asection *section,
                                               bool cache, qel_byte *raw,
                                               bool require_copy,
                                               internal_reloc *internal) {
  const uint64_t count = section->reloc_count;
  if (count == 0) return nullptr;
  coff_section_data *cs = coff_section_data_of(section);
  // Cached records belong to the section's data: the caller gets them directly unless it requires
  // a copy, and a copy needs a buffer from the caller.
  if (cs && cs->relocations) {
    if (!require_copy) return cs->relocations;
    if (!internal) return nullptr;
    memcpy(internal, cs->relocations, count * sizeof(internal_reloc));
    return internal;
  }
  const coff_swap_table *table = coff_backend(file);
  const uint64_t bytes = count * table->relocation_size;
  ufile_ptr file_size = qel_file_byte_size(file);
  if (file_size && (uint64_t(section->reloc_file_position) > file_size ||
                    bytes > file_size - uint64_t(section->reloc_file_position))) {
    qel_set_error(QEL_E_TRUNCATED);
    if (coff_data(file)->symbol_starts)
      _qel_report_error("%pB: cannot read the relocations of section `%pA': %s", file, section,
                        qel_error_text(QEL_E_TRUNCATED));
    return nullptr;
  }
  // Only what is allocated here is held in own_raw and own_internal. The error paths free just
  // these two, so buffers passed by the caller are left alone, and free accepts the null that
  // stands for them.
  qel_byte *own_raw = raw ? nullptr : static_cast<qel_byte *>(malloc(bytes));
  qel_byte *from = raw ? raw : own_raw;
  internal_reloc *own_internal =
      internal ? nullptr
               : static_cast<internal_reloc *>(malloc(count * sizeof(internal_reloc)));
  internal_reloc *to = internal ? internal : own_internal;
  if (!from || !to) {
    qel_set_error(QEL_E_NO_MEMORY);
    free(own_raw);
    free(own_internal);
    return nullptr;
  }
  if (!read_at(file, section->reloc_file_position, from, bytes)) {
    if (coff_data(file)->symbol_starts)
      _qel_report_error("%pB: cannot read the relocations of section `%pA': %s", file, section,
                        qel_error_text(qel_last_error()));
    free(own_raw);
    free(own_internal);
    return nullptr;
  }
  for (uint64_t i = 0; i < count; i++)
    table->swap_relocation_in(file, from + i * table->relocation_size, &to[i]);
  free(own_raw);
  // The records are checked before they can be cached, so a rejected set is not handed out by a
  // later call.
  if (!_qel_coff_check_link_relocs(file, section, to, count)) {
    free(own_internal);
    return nullptr;
  }
  // A caller's buffer is not cached, since its lifetime is the caller's affair. Once cached, the
  // block must no longer be freed by whoever receives it.
  if (cache && own_internal) {
    if (!cs) {
      cs = static_cast<coff_section_data *>(
          qel_arena_alloc_zeroed(file, sizeof(coff_section_data)));
      if (!cs) {
        free(own_internal);
        return nullptr;
      }
      section->section_data = cs;
    }
    cs->relocations = own_internal;
  }
  return to;
}

// ---- special functions ----

namespace {

// Flips the sign bit and subtracts it again. For 21 bits m is 0x100000: 0x1fffff becomes 0x0fffff,
// less 0x100000, which is -1, while 5 comes back as 5.
int64_t sign_extend(uint64_t value, unsigned bits) {
  uint64_t m = uint64_t(1) << (bits - 1);
  value &= (m << 1) - 1;
  return int64_t((value ^ m) - m);
}

// Common first steps: "continue" for another output, "out of range" for
// a place outside the section.  Fills S (the symbol's address) and P.
struct place {
  // Undefined does not stop the work: the field is still written with s as 0, and this status is
  // returned at the end unless an overflow replaces it.
  qel_reloc_status_type status = RELOC_STATUS_OK;
  qel_vma s = 0, p = 0;
  qel_byte *at = nullptr;
  bool in_place = false;  // output is the input: only the addend is stored
};

// Returns false when the special function must return *early at once without touching the
// contents. When it returns true for an in-place call, s and p are still 0 and must not be used.
bool begin(qel *file, arelent *r, asymbol *symbol, void *data,
           asection *input, qel *output, place *out,
           qel_reloc_status_type *early) {
  if (output && output != file) {
    *early = RELOC_STATUS_CONTINUE;
    return false;
  }
  if (!qel_reloc_offset_fits(r->howto, file, input, r->address)) {
    *early = RELOC_STATUS_OUT_OF_RANGE;
    return false;
  }
  out->at = static_cast<qel_byte *>(data) + r->address;
  out->in_place = output != nullptr;
  if (out->in_place) return true;
  asection *section = symbol->section;
  // A strong undefined symbol sets the status, whereas a weak one counts as address 0 without
  // complaint. A common symbol also leaves s at 0.
  if (qel_is_und_section(section)) {
    if (!(symbol->flags & SYMBOL_WEAK)) out->status = RELOC_STATUS_UNDEFINED;
  } else if (!qel_is_com_section(section)) {
    out->s = symbol->value + section->output_offset +
             (section->output_section ? section->output_section->vma : 0);
  }
  out->p = (input->output_section ? input->output_section->vma : 0) +
           input->output_offset + r->address;
  return true;
}

qel_reloc_status_type pei_reloc_adr_immediate(qel *file, arelent *r,
                                              asymbol *symbol, void *data,
                                              asection *input, qel *output,
                                              char **) {
  place pl;
  qel_reloc_status_type early;
  if (!begin(file, r, symbol, data, input, output, &pl, &early)) return early;
  uint32_t insn = uint32_t(file->target->data_get32(pl.at));
  int64_t v;
  if (pl.in_place) {
    v = int64_t(r->addend);
  } else {
    // The immediate has its two low bits at 29-30 and the other 19 at bits 5-23. The old value is
    // added before the shift, so it counts in bytes even on the row that shifts by 12. The
    // in-place branch accordingly stores the addend unshifted.
    int64_t immediate =
        sign_extend(((insn >> 29) & 3) | (((insn >> 5) & 0x7ffff) << 2), 21);
    v = (int64_t(pl.s + r->addend) + immediate - int64_t(pl.p)) >>
        r->howto->right_shift;
  }
  // The kept bits are the opcode and the destination register. A value of 5 puts 1 in bits 29-30
  // and 1 in the field at bit 5.
  insn = (insn & 0x9f00001f) | ((uint32_t(v) & 3) << 29) |
         (((uint32_t(v) >> 2) & 0x7ffff) << 5);
  file->target->data_put32(insn, pl.at);
  // These are the limits of a signed 21-bit field. The instruction has already been written by
  // then, with the value cut to fit.
  if (v < -0x100000 || v > 0xfffff) return RELOC_STATUS_OVERFLOW;
  return pl.status;
}

qel_reloc_status_type pei_reloc_page_offset(qel *file, arelent *r,
                                            asymbol *symbol, void *data,
                                            asection *input, qel *output,
                                            char **) {
  place pl;
  qel_reloc_status_type early;
  if (!begin(file, r, symbol, data, input, output, &pl, &early)) return early;
  uint32_t insn = uint32_t(file->target->data_get32(pl.at));
  // The field counts in units of the access size, whose logarithm is the top two bits of the
  // instruction. The 16-byte vector forms have 0 there and are recognised by their upper nine bits
  // instead.
  unsigned scale = (insn >> 23) == 0x7B ? 4 : insn >> 30;
  qel_vma v = pl.in_place ? r->addend & 0xfff
                          : (r->addend & 0xfff) + pl.s +
                                (qel_vma((insn >> 10) & 0xfff) << scale);
  // Only the offset within the page goes into the field, as in the link
  // pass: the address's page bits would otherwise shift into it.
  insn = (insn & 0xffc003ff) | (uint32_t((v & 0xfff) >> scale) << 10);
  file->target->data_put32(insn, pl.at);
  // An offset that is not a multiple of the access size cannot be expressed. For an 8-byte load,
  // 0x128 is stored as 0x25, while 0x12c has a remainder of 4 and gives an overflow.
  if (v & ((qel_vma(1) << scale) - 1)) return RELOC_STATUS_OVERFLOW;
  return pl.status;
}

qel_reloc_status_type pei_reloc_image_relative(qel *file, arelent *r,
                                               asymbol *symbol, void *data,
                                               asection *input, qel *output,
                                               char **error_text) {
  place pl;
  qel_reloc_status_type early;
  if (!begin(file, r, symbol, data, input, output, &pl, &early)) return early;
  int64_t v;
  if (pl.in_place) {
    v = int64_t(r->addend);
  } else {
    // The image base is kept in the output file's PE data, so the relocation is refused when the
    // output section has no owner or the owner is not a PE file.
    qel *owner = input->output_section ? input->output_section->owner : nullptr;
    if (!owner || owner->target->flavour != FLAVOUR_COFF || !owner->format_data ||
        !coff_data(owner)->pe) {
      *error_text = const_cast<char *>("unsupported");
      return RELOC_STATUS_DANGEROUS;
    }
    // The old field is a signed addend. With a symbol at 0x140001000, an image base of 0x140000000
    // and 8 in the field, 0x1008 is stored.
    int64_t existing = int32_t(file->target->data_get32(pl.at));
    v = int64_t(r->addend + pl.s) + existing -
        int64_t(pe_data(owner)->extras.image_base);
  }
  file->target->data_put32(uint64_t(v) & 0xffffffff, pl.at);
  if (v < INT32_MIN || v > INT32_MAX) return RELOC_STATUS_OVERFLOW;
  return pl.status;
}

qel_reloc_status_type pei_reloc_section_relative(qel *file, arelent *r,
                                                 asymbol *symbol, void *data,
                                                 asection *input, qel *output,
                                                 char **) {
  place pl;
  qel_reloc_status_type early;
  if (!begin(file, r, symbol, data, input, output, &pl, &early)) return early;
  uint64_t v;
  if (pl.in_place) {
    v = r->addend;
  } else {
    int64_t existing = int32_t(file->target->data_get32(pl.at));
    // Uses the symbol's value and its section's output offset but not pl.s, which would include
    // the output section's address. The sum is unsigned, so a negative result is huge and is
    // reported as an overflow below.
    v = r->addend + symbol->value + symbol->section->output_offset +
        uint64_t(existing);
  }
  file->target->data_put32(v & 0xffffffff, pl.at);
  if (v >= (uint64_t(1) << 32)) return RELOC_STATUS_OVERFLOW;
  return pl.status;
}

}  // namespace
