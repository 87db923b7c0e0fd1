// Relocation records of the object-file library: the relocation entry
// (arelent), the relocation description (reloc_howto_type), overflow rules,
// relocation status values and the generic relocation codes with their
// names.
#pragma once

#include <cstdint>

#include "objfile/qel-error.h"
#include "objfile/qel-types.h"
#include "objfile/reloc-names.h"

enum complain_overflow : unsigned int {
  OVERFLOW_NONE = 0,
  OVERFLOW_BITFIELD = 1,
  OVERFLOW_SIGNED = 2,
  OVERFLOW_UNSIGNED = 3,
};

enum qel_reloc_status_type : unsigned int {
  RELOC_STATUS_OK = 2,
  RELOC_STATUS_OVERFLOW = 3,
  RELOC_STATUS_OUT_OF_RANGE = 4,
  RELOC_STATUS_CONTINUE = 5,  // asks for the generic handling
  RELOC_STATUS_NOT_SUPPORTED = 6,
  RELOC_STATUS_OTHER = 7,
  RELOC_STATUS_UNDEFINED = 8,
  RELOC_STATUS_DANGEROUS = 9,
};

// (file, entry, symbol, data, input section, output file or NULL,
//  &error text) -> status.
typedef qel_reloc_status_type (*qel_reloc_special_fn)(
    qel *file, arelent *entry, asymbol *symbol, void *data,
    asection *input_section, qel *output, char **error_text);

struct reloc_howto_type {
  uint32_t type;  // the format's relocation number
  // Packed into one 32-bit word, from bit 0.
  uint32_t size : 4;          // field size in bytes: 0, 1, 2, 3, 4 or 8
  uint32_t bit_size : 7;      // significant bits of the value
  uint32_t right_shift : 6;   // value >> right_shift before placing
  uint32_t bit_position : 6;  // lowest bit of the field in the word
  uint32_t overflow_rule : 2; // complain_overflow
  uint32_t negate : 1;
  uint32_t pc_relative : 1;
  uint32_t partial_inplace : 1;  // the addend is in the contents
  uint32_t pc_offset : 1;        // subtract the place's offset too
  uint32_t install_addend : 1;
  uint64_t source_mask;
  uint64_t destination_mask;
  qel_reloc_special_fn special_function;
  const char *name;
};

struct arelent {
  asymbol **symbol;  // entry of the file's symbol array
  qel_vma address;   // offset of the field in the section
  qel_vma addend;
  const reloc_howto_type *howto;
};

// One step of building an output section (a list per output section,
// zero-filled in the output file's arena).
enum qel_link_order_kind : uint32_t {
  LINK_ORDER_UNSET = 0,
  LINK_ORDER_INDIRECT = 1,        // copy an input section
  LINK_ORDER_DATA = 2,            // fill with a pattern
  LINK_ORDER_SECTION_RELOC = 3,   // output relocation against a section
  LINK_ORDER_SYMBOL_RELOC = 4,    // output relocation against a symbol
};

struct qel_link_order_reloc {
  qel_reloc_code_real_type code;
  union {
    asection *section;  // LINK_ORDER_SECTION_RELOC
    const char *name;   // LINK_ORDER_SYMBOL_RELOC
  } target;
  qel_vma addend;
};

struct qel_link_order {
  qel_link_order *next;
  uint32_t kind;  // qel_link_order_kind
  qel_vma offset;
  qel_size_type size;
  union {
    struct {
      asection *section;
    } indirect;
    struct {
      uint32_t size;
      qel_byte *contents;
    } data;
    struct {
      qel_link_order_reloc *p;
    } reloc;
  } u;
};

// The mask of the k lowest bits (all ones for 64 and more).
constexpr uint64_t qel_reloc_ones(unsigned int k) {
  return k == 0 ? 0 : k >= 64 ? ~uint64_t(0) : (uint64_t(1) << k) - 1;
}

// Fixed descriptions: "unused" (relocations of discarded sections) and
// "VRT32" (the 32-bit constructor entry of the generic ELF targets).
extern const reloc_howto_type qel_unused_howto;
extern const reloc_howto_type qel_vrt32_howto;

// ---- overflow, fields and application ----
qel_reloc_status_type qel_check_overflow(unsigned int rule,
                                         unsigned int bit_size,
                                         unsigned int right_shift,
                                         unsigned int address_bits,
                                         qel_vma value);
bool qel_reloc_offset_fits(const reloc_howto_type *howto, qel *file,
                           asection *section, qel_size_type octet);
qel_vma read_reloc(qel *file, const qel_byte *location,
                   const reloc_howto_type *howto);
void write_reloc(qel *file, qel_vma value, qel_byte *location,
                 const reloc_howto_type *howto);
qel_reloc_status_type qel_apply_relocation(qel *file, arelent *entry,
                                           void *data, asection *input,
                                           qel *output, char **error_text);
qel_reloc_status_type qel_install_relocation(qel *file, arelent *entry,
                                             void *data_start,
                                             qel_vma data_start_offset,
                                             asection *input,
                                             char **error_text);
qel_reloc_status_type _qel_link_apply_relocation(
    const reloc_howto_type *howto, qel *input_file, asection *input,
    qel_byte *contents, qel_vma address, qel_vma value, qel_vma addend);
qel_reloc_status_type _qel_relocate_contents(const reloc_howto_type *howto,
                                             qel *file, qel_vma value,
                                             qel_byte *location);
qel_reloc_status_type _qel_zero_reloc_field(const reloc_howto_type *howto,
                                            qel *input_file, asection *input,
                                            qel_byte *contents,
                                            qel_size_type octet);
const reloc_howto_type *qel_howto_for_code(qel *file,
                                           qel_reloc_code_real_type code);
const reloc_howto_type *qel_howto_for_name(qel *file, const char *name);

// ---- relocated contents and reports (through the link callbacks) ----
qel_byte *_qel_generic_relocated_contents(qel *output, qel_link_info *link,
                                          qel_link_order *link_order,
                                          qel_byte *buffer, bool relocatable,
                                          asymbol **symbols);
void _qel_report_reloc_status(qel *output, qel_link_info *link,
                              asection *input, arelent *entry,
                              const char *error_text,
                              qel_reloc_status_type status);

// ---- stock slot fillers ----
bool _qel_generic_attach_relocs(qel *file, asection *section,
                                arelent **relocs, unsigned int count);
const reloc_howto_type *_qel_generic_elf_howto_by_code(
    qel *file, qel_reloc_code_real_type code);
const reloc_howto_type *_qel_noreloc_howto_by_code(
    qel *file, qel_reloc_code_real_type code);
const reloc_howto_type *_qel_noreloc_howto_by_name(qel *file,
                                                   const char *name);
long _qel_dynless_read_dynamic_relocs(qel *file, arelent **array,
                                      asymbol **symbols);
bool _qel_generic_relax(qel *file, asection *section, qel_link_info *link,
                        bool *again);
bool _qel_generic_collect_garbage_sections(qel *output, qel_link_info *link);
bool _qel_generic_match_input_flags(qel_link_info *link, void *flag_info,
                                    asection *section);

// Names of the codes, indexed by code (QEL_RELOC_CODE_COUNT of them).
extern const char *const qel_reloc_code_names[QEL_RELOC_CODE_COUNT];
// The name of a code; NULL for a value outside the list.
const char *qel_name_of_reloc_code(qel_reloc_code_real_type code);

// Reports a relocation type the back end does not know; sets
// QEL_E_BAD_VALUE and answers false.  Callers without a section use the
// second form.
inline bool _qel_report_unknown_reloc_type(qel *file, asection *section,
                                           unsigned int type) {
  _qel_report_error("%pB: unrecognized relocation type %#x in section `%pA'",
                    file, type, section);
  _qel_report_error("is this version of the linker - %s - out of date ?",
                    qel_version_text);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}
inline bool _qel_report_unknown_reloc_type(qel *file, unsigned int type) {
  _qel_report_error("%pB: unrecognized relocation type %#x", file, type);
  _qel_report_error("is this version of the linker - %s - out of date ?",
                    qel_version_text);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}
