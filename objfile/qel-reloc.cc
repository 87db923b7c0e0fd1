// The relocation framework: the overflow test, reading and writing
// relocation fields, applying one relocation (generically, for a final
// link and in place for output), clearing a field, the fixed "unused" and
// "VRT32" descriptions, description lookups and the stock relocation slot
// fillers of the targets.
#include <cstring>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

// Computes relocation values and merges them into section bytes under the control of a howto,
// which gives field size, shifts, masks and overflow rule. qel_apply_relocation and
// qel_install_relocation start from an entry and its symbol, and may rewrite the entry for later
// output; _qel_link_apply_relocation starts from a value already resolved by its caller. Each
// checks that the field lies inside the section before touching it, then reads the word, adds the
// value under the masks and writes it back. An overflow is returned as a status, but the truncated
// value is still written. The remaining functions are lookups through the target and default
// answers for targets without their own.
const reloc_howto_type qel_unused_howto = {
    0, 0, 0, 0, 0, OVERFLOW_NONE, 0, 0, 0, 0, 0, 0, 0, nullptr, "unused"};
// Given out by _qel_generic_elf_howto_by_code for constructor entries on targets with 32-bit
// addresses. Both masks cover the full 32 bits.
const reloc_howto_type qel_vrt32_howto = {
    0, 4, 32, 0, 0, OVERFLOW_NONE, 0, 0, 0, 1, 0,
    0xffffffff, 0xffffffff, nullptr, "VRT32"};

namespace {

bool is_big_endian_data(const qel *file) {
  return file->target->data_byte_order == QEL_ENDIAN_BIG;
}

// Limit of a section's fields in octets.
qel_size_type field_limit(qel *file, asection *section) {
  return qel_section_limit(file, section) *
         qel_octets_per_byte_of(file, section);
}

// The common last step of the appliers: the value joins the field.
void place_value(qel *file, const reloc_howto_type *howto, qel_vma value,
                 qel_byte *location) {
  // Bits outside destination_mask survive, and source_mask selects what part of the old field
  // counts as an addend. With right_shift 2, bit_position 0 and both masks 0x03ffffff, placing
  // 0x1000 in the word 0x48000000 adds 0x400 and gives 0x48000400.
  uint64_t word = read_reloc(file, location, howto);
  value >>= howto->right_shift;
  value <<= howto->bit_position;
  if (howto->negate) value = -value;
  word = (word & ~howto->destination_mask) |
         (((word & howto->source_mask) + value) & howto->destination_mask);
  write_reloc(file, word, location, howto);
}

// Output base and offset of a symbol's section, scaled to octets for
// octet-addressed ELF sections.
qel_vma section_scale(qel *file, const asection *section) {
  if (file->target->flavour == FLAVOUR_ELF &&
      (section->flags & SECTION_OCTET_ADDRESSED))
    return qel_octets_per_byte_of(file, section);
  return 1;
}

}  // namespace

qel_reloc_status_type qel_check_overflow(unsigned int rule,
                                         unsigned int bit_size,
                                         unsigned int right_shift,
                                         unsigned int address_bits,
                                         qel_vma value) {
  // A field without bits cannot overflow, whatever the rule.
  if (bit_size == 0) return RELOC_STATUS_OK;
  const uint64_t field = qel_reloc_ones(bit_size);
  uint64_t sign_mask = ~field;
  // The value is cut to the address size so that wraparound above it does not count. The field's
  // own bits are added to the mask in case the shifted field reaches beyond an address.
  const uint64_t address_mask =
      qel_reloc_ones(address_bits) | (field << right_shift);
  const uint64_t x = (value & address_mask) >> right_shift;
  switch (rule) {
    case OVERFLOW_NONE:
      return RELOC_STATUS_OK;
    case OVERFLOW_UNSIGNED:
      return (x & sign_mask) ? RELOC_STATUS_OVERFLOW : RELOC_STATUS_OK;
    case OVERFLOW_SIGNED:
      // The signed rule also treats the field's top bit as a sign bit. For 8 bits the mask becomes
      // ~0x7f, so 0x80 overflows while -128 passes.
      sign_mask = ~(field >> 1);
      [[fallthrough]];
    case OVERFLOW_BITFIELD: {
      // The bits above the field must be all clear or all set, up to the address size. A plain
      // 8-bit bitfield therefore takes -256 to 255: both the unsigned and the negative reading are
      // accepted.
      uint64_t top = x & sign_mask;
      if (top != 0 && top != (sign_mask & (address_mask >> right_shift)))
        return RELOC_STATUS_OVERFLOW;
      return RELOC_STATUS_OK;
    }
  }
  QEL_INTERNAL_ERROR();
}

bool qel_reloc_offset_fits(const reloc_howto_type *howto, qel *file,
                           asection *section, qel_size_type octet) {
  qel_size_type limit = field_limit(file, section);
  // Testing octet first keeps the subtraction from wrapping, which adding the size to a huge octet
  // could do. With a limit of 10 and a size of 4, octet 6 fits and 7 does not; a field of size 0
  // fits even at the limit.
  return octet <= limit && limit - octet >= howto->size;
}

// Fetches the whole word that holds the field, in the target's data byte order. No bounds are
// checked, so callers test the offset first. A size outside the listed ones is an internal error.
qel_vma read_reloc(qel *file, const qel_byte *location,
                   const reloc_howto_type *howto) {
  const qel_target_vector *t = file->target;
  switch (howto->size) {
    case 0:
      return 0;
    case 1:
      return location[0];
    case 2:
      return t->data_get16(location);
    case 3:
      return is_big_endian_data(file) ? qel_load_be24(location)
                                      : qel_load_le24(location);
    case 4:
      return t->data_get32(location);
    case 8:
      return t->data_get64(location);
  }
  QEL_INTERNAL_ERROR();
}

// Counterpart of read_reloc with the same sizes. A size of 0 writes nothing, which makes
// qel_unused_howto harmless to contents.
void write_reloc(qel *file, qel_vma value, qel_byte *location,
                 const reloc_howto_type *howto) {
  const qel_target_vector *t = file->target;
  switch (howto->size) {
    case 0:
      return;
    case 1:
      location[0] = qel_byte(value);
      return;
    case 2:
      t->data_put16(value, location);
      return;
    case 3:
      if (is_big_endian_data(file))
        qel_store_be24(value, location);
      else
        qel_store_le24(value, location);
      return;
    case 4:
      t->data_put32(value, location);
      return;
    case 8:
      t->data_put64(value, location);
      return;
  }
  QEL_INTERNAL_ERROR();
}

// A null output means a final link, where the bytes are patched; otherwise the entry is adjusted
// for relocatable output and the bytes change only for partial_inplace howtos. Data must point at
// the start of the input section's contents.
qel_reloc_status_type qel_apply_relocation(qel *file, arelent *entry,
                                           void *data, asection *input,
                                           qel *output, char **error_text) {
  qel_reloc_status_type status = RELOC_STATUS_OK;
  asymbol *symbol = *entry->symbol;
  bool check = true;
  // A strong undefined symbol sets the status but does not stop the work: the field is still
  // filled, without an overflow test that could replace this status.
  if (qel_is_und_section(symbol->section) &&
      !(symbol->flags & SYMBOL_WEAK) && !output) {
    status = RELOC_STATUS_UNDEFINED;
    check = false;
  }
  const reloc_howto_type *howto = entry->howto;
  if (howto && howto->special_function) {
    // A special function can do the whole job itself. Answering "continue" asks for the generic
    // steps below, including any changes it has made to the entry.
    qel_reloc_status_type answer = howto->special_function(
        file, entry, symbol, data, input, output, error_text);
    if (answer != RELOC_STATUS_CONTINUE) return answer;
  }
  // An absolute symbol does not move with its section, so for relocatable output only the entry's
  // position changes.
  if (qel_is_abs_section(symbol->section) && output) {
    entry->address += input->output_offset;
    return RELOC_STATUS_OK;
  }
  if (!howto) return RELOC_STATUS_UNDEFINED;

  // Taken before entry->address is moved to the output section, because the data is indexed from
  // the start of the input section.
  qel_size_type octets = entry->address * qel_octets_per_byte_of(file, input);
  if (!qel_reloc_offset_fits(howto, file, input, octets))
    return RELOC_STATUS_OUT_OF_RANGE;

  asection *ssec = symbol->section;
  qel_vma value = (ssec->flags & SECTION_COMMON) ? 0 : symbol->value;
  qel_vma base = 0;
  // The output section's address is left out when the result goes into the addend of a relocatable
  // entry, or when the symbol's section has no output section. The offset within the output
  // section is added either way.
  if (!((output && !howto->partial_inplace) || !ssec->output_section))
    base = ssec->output_section->vma;
  qel_vma scale = section_scale(file, ssec);
  value += (base + ssec->output_offset) * scale;
  value += entry->addend;

  // Turns the value into a distance from the section, or from the field itself with pc_offset. A
  // target of 0x1214, an input section placed at 0x2000 + 0x100 and an entry at 8 give 0x1214 -
  // 0x2108 = -0xef4. The entry's address must still be relative to the input section, or the
  // output offset would be subtracted twice.
  if (howto->pc_relative) {
    // A section not placed yet stands at its own offset 0.
    if (input->output_section) value -= input->output_section->vma;
    value -= input->output_offset;
    if (howto->pc_offset) value -= entry->address;
  }

  if (output) {
    // Here the entry carries the whole value, so the contents stay untouched.
    if (!howto->partial_inplace) {
      entry->addend = value;
      entry->address += input->output_offset;
      return status;
    }
    entry->address += input->output_offset;
    // For COFF the addend is taken out of the value and cleared in the entry; for other flavours
    // the entry keeps the full value, which also goes into the field.
    if (file->target->flavour == FLAVOUR_COFF) {
      value -= entry->addend;
      entry->addend = 0;
    } else {
      entry->addend = value;
    }
  }

  if (check && howto->overflow_rule != OVERFLOW_NONE)
    status = qel_check_overflow(howto->overflow_rule, howto->bit_size,
                                howto->right_shift, qel_address_bits_of(file),
                                value);
  place_value(file, howto, value, static_cast<qel_byte *>(data) + octets);
  return status;
}

// Prepares an entry for output in the file being written. Unlike qel_apply_relocation, it uses
// section addresses without output offsets and leaves entry->address as it is.
qel_reloc_status_type qel_install_relocation(qel *file, arelent *entry,
                                             void *data_start,
                                             qel_vma data_start_offset,
                                             asection *input,
                                             char **error_text) {
  // The buffer starts data_start_offset into the section. Shifting the pointer back lets section
  // offsets index it directly: with a start offset of 0x100, octet 0x108 lands on byte 8 of the
  // buffer.
  qel_byte *data = static_cast<qel_byte *>(data_start) - data_start_offset;
  asymbol *symbol = *entry->symbol;
  const reloc_howto_type *howto = entry->howto;
  if (howto && howto->special_function) {
    qel_reloc_status_type answer = howto->special_function(
        file, entry, symbol, data, input, file, error_text);
    if (answer != RELOC_STATUS_CONTINUE) return answer;
  }
  if (!howto) return RELOC_STATUS_UNDEFINED;
  qel_vma value;
  // Such howtos take the addend as the complete value and ignore the symbol and its section.
  if (howto->install_addend) {
    value = entry->addend;
  } else {
    if (qel_is_abs_section(symbol->section)) return RELOC_STATUS_OK;
    asection *ssec = symbol->section;
    value = (ssec->flags & SECTION_COMMON) ? 0 : symbol->value;
    if (howto->partial_inplace) value += ssec->vma * section_scale(file, ssec);
    value += entry->addend;
    if (howto->pc_relative) {
      value -= input->vma;
      // The field's own position is subtracted only when the value goes into the contents; an
      // entry that carries its addend leaves that step out.
      if (howto->pc_offset && howto->partial_inplace) value -= entry->address;
    }
  }
  // The result lives in the entry alone, so the buffer is neither checked nor changed.
  if (!howto->partial_inplace) {
    entry->addend = value;
    return RELOC_STATUS_OK;
  }
  if (howto->install_addend) {
    value = entry->addend;
  } else if (file->target->flavour == FLAVOUR_COFF) {
    value -= entry->addend;
    entry->addend = 0;
  } else {
    entry->addend = value;
  }
  qel_size_type octets = entry->address * qel_octets_per_byte_of(file, input);
  if (!qel_reloc_offset_fits(howto, file, input, octets))
    return RELOC_STATUS_OUT_OF_RANGE;
  qel_reloc_status_type status = RELOC_STATUS_OK;
  if (howto->overflow_rule != OVERFLOW_NONE)
    status = qel_check_overflow(howto->overflow_rule, howto->bit_size,
                                howto->right_shift, qel_address_bits_of(file),
                                value);
  place_value(file, howto, value, data + octets);
  return status;
}

// For linkers that have resolved the symbol themselves: value is the final symbol address, and
// address is the field's offset in the input section. No entry is read or rewritten, and a special
// function is not consulted.
qel_reloc_status_type _qel_link_apply_relocation(
    const reloc_howto_type *howto, qel *input_file, asection *input,
    qel_byte *contents, qel_vma address, qel_vma value, qel_vma addend) {
  qel_size_type octets = address * qel_octets_per_byte_of(input_file, input);
  if (!qel_reloc_offset_fits(howto, input_file, input, octets))
    return RELOC_STATUS_OUT_OF_RANGE;
  value += addend;
  if (howto->pc_relative) {
    if (input->output_section) value -= input->output_section->vma;
    value -= input->output_offset;
    if (howto->pc_offset) value -= address;
  }
  return _qel_relocate_contents(howto, input_file, value, contents + octets);
}

// Unlike qel_check_overflow, the test here also counts the addend already stored in the field, so
// it judges the sum. The caller must have checked that the field fits.
qel_reloc_status_type _qel_relocate_contents(const reloc_howto_type *howto,
                                             qel *file, qel_vma value,
                                             qel_byte *location) {
  uint64_t word = read_reloc(file, location, howto);
  // Negation comes first so that the overflow test sees the value with the sign it is stored with.
  if (howto->negate) value = -value;
  qel_reloc_status_type status = RELOC_STATUS_OK;
  if (howto->overflow_rule != OVERFLOW_NONE) {
    const uint64_t field = qel_reloc_ones(howto->bit_size);
    uint64_t sign_mask = ~field;
    const uint64_t address_mask = qel_reloc_ones(qel_address_bits_of(file)) |
                                  (field << howto->right_shift);
    const uint64_t a = (value & address_mask) >> howto->right_shift;
    uint64_t b = (word & howto->source_mask & address_mask) >>
                 howto->bit_position;
    const uint64_t shifted_mask = address_mask >> howto->right_shift;
    switch (howto->overflow_rule) {
      case OVERFLOW_UNSIGNED:
        // Both operands are tested as well as the sum, since a sum cut to the address size can
        // wrap to something small. For 8 bits, 0xf0 + 0x20 = 0x110 overflows; 0xffffffff + 2 wraps
        // to 1 with 32-bit addresses, but the first operand gives it away.
        if ((a | b | ((a + b) & shifted_mask)) & sign_mask)
          status = RELOC_STATUS_OVERFLOW;
        break;
      case OVERFLOW_SIGNED:
        sign_mask = ~(field >> 1);
        [[fallthrough]];
      case OVERFLOW_BITFIELD: {
        if ((a & sign_mask) != 0 &&
            (a & sign_mask) != (shifted_mask & sign_mask))
          status = RELOC_STATUS_OVERFLOW;
        // Isolates the top bit of source_mask, the sign bit of the stored addend: 0xff gives 0x80.
        // An empty mask gives 0 and leaves the addend at 0.
        uint64_t s = ((~howto->source_mask >> 1) & howto->source_mask) >>
                     howto->bit_position;
        // Sign-extends the stored addend: 0xfe becomes 0x7e - 0x80 = -2.
        b = (b ^ s) - s;
        // Adding two numbers of equal sign must not change the sign. In a signed 8-bit field, 0x70
        // + 0x20 = 0x90 sets the sign bit and overflows. Bits beyond the address size are ignored,
        // so address wraparound is allowed.
        if (~(a ^ b) & (a ^ (a + b)) & sign_mask & shifted_mask)
          status = RELOC_STATUS_OVERFLOW;
        break;
      }
      default:
        QEL_INTERNAL_ERROR();
    }
  }
  value >>= howto->right_shift;
  value <<= howto->bit_position;
  word = (word & ~howto->destination_mask) |
         (((word & howto->source_mask) + value) & howto->destination_mask);
  write_reloc(file, word, location, howto);
  return status;
}

// The position is in octets, not in the target's bytes, so callers scale the entry's address
// first.
qel_reloc_status_type _qel_zero_reloc_field(const reloc_howto_type *howto,
                                            qel *input_file, asection *input,
                                            qel_byte *contents,
                                            qel_size_type octet) {
  if (!qel_reloc_offset_fits(howto, input_file, input, octet))
    return RELOC_STATUS_OUT_OF_RANGE;
  uint64_t word = read_reloc(input_file, contents + octet, howto);
  // Bits that share the word but lie outside the field, such as those of an instruction, are kept.
  word &= ~howto->destination_mask;
  // A zero would end a range list early; 1 keeps the list well formed.
  if (strcmp(input->name, ".debug_ranges") == 0)
    word |= 1 & howto->destination_mask;
  write_reloc(input_file, word, contents + octet, howto);
  return RELOC_STATUS_OK;
}

const reloc_howto_type *qel_howto_for_code(qel *file,
                                           qel_reloc_code_real_type code) {
  return file->target->howto_by_code(file, code);
}

const reloc_howto_type *qel_howto_for_name(qel *file, const char *name) {
  return file->target->howto_by_name(file, name);
}

// ---- slot fillers ----

bool _qel_generic_attach_relocs(qel *, asection *section, arelent **relocs,
                                unsigned int count) {
  // The array is adopted, not copied, so it must stay alive as long as the section uses it. The
  // flag follows the count, so a count of 0 clears it.
  section->output_relocations = relocs;
  section->reloc_count = count;
  if (count != 0)
    section->flags |= SECTION_HAS_RELOCS;
  else
    section->flags &= ~SECTION_HAS_RELOCS;
  return true;
}

// Returns null for all other codes without setting an error.
const reloc_howto_type *_qel_generic_elf_howto_by_code(
    qel *file, qel_reloc_code_real_type code) {
  if (code == QEL_RELOC_CTOR && qel_address_bits_of(file) == 32)
    return &qel_vrt32_howto;
  return nullptr;
}

const reloc_howto_type *_qel_noreloc_howto_by_code(qel *,
                                                   qel_reloc_code_real_type) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

const reloc_howto_type *_qel_noreloc_howto_by_name(qel *, const char *) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

// The result is -1 because 0 would read as an empty but valid table.
long _qel_dynless_read_dynamic_relocs(qel *, arelent **, asymbol **) {
  qel_set_error(QEL_E_INVALID_OP);
  return -1;
}

bool _qel_generic_relax(qel *, asection *, qel_link_info *link,
                        bool *again) {
  // Relaxing changes nothing here; the call only rejects the combination with relocatable output
  // and asks for no further pass.
  if (qel_link_relocatable(link))
    link->callbacks->fatal_message(
        link, "%P: --relax and -r may not be used together\n");
  *again = false;
  return true;
}

// Reports success without removing a section.
bool _qel_generic_collect_garbage_sections(qel *, qel_link_info *) {
  return true;
}

bool _qel_generic_match_input_flags(qel_link_info *, void *flag_info,
                                    asection *) {
  // Without flag requirements every section matches. With them the answer is false, and the reason
  // is reported as a message.
  if (flag_info) {
    _qel_report_error("INPUT_SECTION_FLAGS are not supported");
    return false;
  }
  return true;
}
