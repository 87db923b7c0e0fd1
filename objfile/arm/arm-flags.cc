// ARM private flags (the e_flags word: EABI version and flag bits) as the
// copy, store and print operations see them, and the EABI attribute hooks
// of the generic attribute reader and writer.
#include <cstdio>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/elf/elf-print.h"
#include "objfile/qel-error.h"

namespace {

// Keeps the e_flags word of an ELF file together with a mark that it has been set, merges or
// stores new values, and prints the word in readable form. The mark lives in the output state, so
// a file without one counts as not set and takes the next value it is given. Copying merges the
// flags bit by bit when the output has EABI version 0 and otherwise takes the input's word, while
// a direct store keeps the first value. Printing picks its tables by EABI version, and the
// attribute hooks work on tag numbers alone.
bool flags_initialised(const qel *file) {
  const elf_file_data *data = elf_tdata(file);
  return data->o && data->o->flags_initialised;
}

void mark_initialised(qel *file, uint64_t flags) {
  elf_file_data *data = elf_tdata(file);
  data->elf_header.e_flags = flags;
  if (data->o) data->o->flags_initialised = true;
}

// One flag bit with its text: printed when set, counted as printed always.
struct flag_text {
  uint32_t bit;
  const char *set;
  const char *clear;
};

// The returned mask covers each bit of the table, set or clear, so that the caller can tell bits
// with a known meaning from unrecognised ones.
uint32_t print_texts(FILE *stream, uint64_t flags, const flag_text *texts,
                     size_t count) {
  uint32_t printed = 0;
  for (size_t i = 0; i < count; ++i) {
    const flag_text &t = texts[i];
    const char *text = (flags & t.bit) ? t.set : t.clear;
    if (text) fputs(text, stream);
    printed |= t.bit;
  }
  return printed;
}

constexpr flag_text version0_texts[] = {
    {EF_ARM_INTERWORK, " [interworking enabled]", nullptr},
    {EF_ARM_APCS_26, " [APCS-26]", " [APCS-32]"},
    {EF_ARM_VFP_FLOAT, " [VFP float format]", " [FPA float format]"},
    {EF_ARM_APCS_FLOAT, " [floats passed in float registers]", nullptr},
    {EF_ARM_PIC, " [position independent]", nullptr},
    {EF_ARM_NEW_ABI, " [new ABI]", nullptr},
    {EF_ARM_OLD_ABI, " [old ABI]", nullptr},
    {EF_ARM_SOFT_FLOAT, " [software FP]", nullptr},
};
constexpr flag_text sorted_texts[] = {
    {EF_ARM_SYMSARESORTED, " [sorted symbol table]", " [unsorted symbol table]"},
};
constexpr flag_text version2_texts[] = {
    {EF_ARM_DYNSYMSUSESEGIDX, " [dynamic symbols use segment index]", nullptr},
    {EF_ARM_MAPSYMSFIRST, " [mapping symbols precede others]", nullptr},
};
constexpr flag_text byte_order_texts[] = {
    {EF_ARM_BE8, " [BE8]", nullptr},
    {EF_ARM_LE8, " [LE8]", nullptr},
};
constexpr flag_text float_abi_texts[] = {
    {EF_ARM_SOFT_FLOAT, " [soft-float ABI]", nullptr},
    {EF_ARM_ABI_FLOAT_HARD, " [hard-float ABI]", nullptr},
};

template <size_t N>
uint32_t print_all(FILE *stream, uint64_t flags, const flag_text (&texts)[N]) {
  return print_texts(stream, flags, texts, N);
}

}  // namespace

bool elf32_arm_copy_file_flags(qel *input, qel *output) {
  if (!elf32_arm_is_arm_file(input) || !qel_is_elf_file(output)) return true;
  uint64_t in_flags = elf_elfheader(input)->e_flags;
  uint64_t out_flags = elf_elfheader(output)->e_flags;
  if (flags_initialised(output) && elf32_arm_eabi_version(out_flags) == 0 &&
      in_flags != out_flags) {
    // A bit set in diff is held by exactly one side, so clearing it in in_flags keeps the flag
    // only where both agree. An output with interworking and PIC, given an input with PIC alone,
    // ends with PIC and a warning.
    uint64_t diff = in_flags ^ out_flags;
    // A mismatch in these calling-standard bits is refused before the output's flags are touched.
    if (diff & (EF_ARM_APCS_26 | EF_ARM_APCS_FLOAT)) return false;
    if (diff & EF_ARM_INTERWORK) {
      if (out_flags & EF_ARM_INTERWORK)
        _qel_report_error(
            "warning: clearing the interworking flag of %pB because "
            "non-interworking code in %pB has been linked with it",
            output, input);
      in_flags &= ~uint64_t(EF_ARM_INTERWORK);
    }
    if (diff & EF_ARM_PIC) in_flags &= ~uint64_t(EF_ARM_PIC);
  }
  // Other differing bits take their value from the input copied last.
  mark_initialised(output, in_flags);
  return _qel_elf_carry_file_private_data(input, output);
}

bool elf32_arm_store_e_flags(qel *file, flagword flags) {
  if (!qel_is_elf_file(file)) return true;
  uint64_t current = elf_elfheader(file)->e_flags;
  // The first recorded value wins: a different one changes nothing and still returns true, with a
  // message only for EABI version 0.
  if (flags_initialised(file) && current != flags) {
    if (elf32_arm_eabi_version(flags) == 0)
      _qel_report_error(
          (flags & EF_ARM_INTERWORK)
              ? "warning: not setting interworking flag of %pB since it has "
                "already been specified as non-interworking"
              : "warning: clearing the interworking flag of %pB due to "
                "outside request",
          file);
    return true;
  }
  mark_initialised(file, flags);
  return true;
}

bool elf32_arm_print_e_flags(qel *file, void *stream_arg) {
  if (!file || !stream_arg) {
    QEL_ASSERT_FAILED();
    return true;
  }
  FILE *stream = static_cast<FILE *>(stream_arg);
  _qel_elf_print_file_private_data(file, stream);
  uint64_t flags = elf_elfheader(file)->e_flags;
  fprintf(stream, "private flags = 0x%lx:", (unsigned long)flags);
  uint32_t printed = 0;
  switch (elf32_arm_eabi_version(flags)) {
    case 0:
      printed = print_all(stream, flags, version0_texts);
      break;
    case 1:
      fputs(" [Version1 EABI]", stream);
      printed = print_all(stream, flags, sorted_texts);
      break;
    case 2:
      fputs(" [Version2 EABI]", stream);
      printed = print_all(stream, flags, sorted_texts);
      printed |= print_all(stream, flags, version2_texts);
      break;
    case 3:
      fputs(" [Version3 EABI]", stream);
      break;
    case 4:
      fputs(" [Version4 EABI]", stream);
      printed = print_all(stream, flags, byte_order_texts);
      break;
    case 5:
      fputs(" [Version5 EABI]", stream);
      printed = print_all(stream, flags, float_abi_texts);
      printed |= print_all(stream, flags, byte_order_texts);
      break;
    default:
      fputs(" <EABI version unrecognised>", stream);
      break;
  }
  if (flags & EF_ARM_RELEXEC) fputs(" [relocatable executable]", stream);
  // The version 0 table already counts EF_ARM_PIC in printed, so the text does not appear twice.
  if ((flags & EF_ARM_PIC) && !(printed & EF_ARM_PIC))
    fputs(" [position independent]", stream);
  if (elf_elfheader(file)->e_ident[EI_OSABI] == ELFOSABI_ARM_FDPIC)
    fputs(" [FDPIC ABI supplement]", stream);
  // The top byte holds the EABI version and is masked off. Version 3 has no table, so printed
  // stays 0 and a version 3 file with EF_ARM_BE8 set is reported here.
  uint64_t rest = flags & 0xffffff & ~uint64_t(printed | EF_ARM_RELEXEC | EF_ARM_PIC);
  if (rest) fputs(" <Unrecognised flag bits set>", stream);
  fputc('\n', stream);
  return true;
}

// ---- attribute hooks ----

int elf32_arm_attribute_value_kind(int tag) {
  // Tags 32 and 64 are tested first, because the parity rule at the end would make both plain
  // integers. Above 32 an odd tag such as 67 holds a string and an even one such as 66 an integer.
  if (tag == 32) return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
  if (tag == 64) return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_NO_DEFAULT;
  if (tag == 4 || tag == 5) return ATTR_TYPE_FLAG_STR_VAL;
  if (tag < 32) return ATTR_TYPE_FLAG_INT_VAL;
  return (tag & 1) ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
}

int elf32_arm_attribute_output_order(int position) {
  // Tag_conformance and Tag_nodefaults are written first.
  if (position == 2) return 67;
  if (position == 3) return 64;
  // Positions 4 to 65 yield tags 2 to 63, and 66 and 67 yield 65 and 66. With 67 and 64 moved to
  // the front, each tag from 2 to 67 comes out exactly once.
  if (position >= 4 && position <= 65) return position - 2;
  if (position == 66 || position == 67) return position - 1;
  return position;
}

bool elf32_arm_report_unknown_attribute(qel *file, int tag) {
  // Bit 6 marks tags that a reader may ignore: 70 only draws a warning, while 130 has the bit
  // clear and fails.
  if (tag & 0x40) {
    _qel_report_error("warning: %pB: unknown EABI object attribute %d", file,
                      tag);
    return true;
  }
  _qel_report_error("%pB: unknown mandatory EABI object attribute %d", file,
                    tag);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}
