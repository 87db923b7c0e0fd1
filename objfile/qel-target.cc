// Stock target-vector operations of the core, flavour names and the
// sign-extension query.
#include <cstring>

#include "objfile/qel-core.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-link.h"
#include "objfile/qel-target.h"

// Supplies the ordinary functions behind some stock slots and three checks on a file's target. The
// core-file functions fail with QEL_E_INVALID_OP, while the relocation pair describes an empty
// table. The sign-extension query asks the ELF hook first and falls back to target names, and the
// byte-order check compares the data orders of an input and an output.
char *_qel_no_core_command(qel *) {
  qel_set_error(QEL_E_INVALID_OP);
  return nullptr;
}

int _qel_no_core_signal(qel *) {
  qel_set_error(QEL_E_INVALID_OP);
  return 0;
}

int _qel_no_core_pid(qel *) {
  qel_set_error(QEL_E_INVALID_OP);
  return 0;
}

bool _qel_no_core_match(qel *, qel *) {
  qel_set_error(QEL_E_INVALID_OP);
  return false;
}

// Room for the terminating null pointer that _qel_no_relocs stores: 8 bytes with 64-bit pointers.
long _qel_no_reloc_bytes(qel *, asection *) { return sizeof(arelent *); }

long _qel_no_relocs(qel *, asection *, arelent **array, asymbol **) {
  if (array) array[0] = nullptr;
  return 0;
}

void _qel_no_cleanup(qel *) {}

void _qel_cleanup_nothing(qel *) {}

bool _qel_local_label_default(qel *file, const char *name) {
  if (!name || !file || !file->target) return false;
  // With a '_' prefix "L12" is local; with another prefix, or none, ".L12" is.
  char local = file->target->symbol_prefix_char == '_' ? 'L' : '.';
  return name[0] == local;
}

const char *qel_flavour_name(unsigned int flavour) {
  // Indexed by flavour value, so the strings must keep the order of the enumeration.
  static constexpr const char *names[FLAVOUR_COUNT] = {
      "unknown file format", "a.out", "COFF", "ECOFF", "XCOFF", "ELF",
      "Tekhex", "Srec", "Verilog", "Ihex", "SOM", "MSDOS", "Evax", "mmo",
      "MACH_O", "PEF", "PEF_XLIB", "SYM"};
  if (flavour >= FLAVOUR_COUNT) QEL_INTERNAL_ERROR();
  return names[flavour];
}

int qel_target_sign_extends(const qel *file) {
  const qel_target_vector *target = file->target;
  // Without the hook an ELF target drops through to the name checks.
  if (target->flavour == FLAVOUR_ELF && qel_elf_hooks.sign_extends)
    return qel_elf_hooks.sign_extends(target);
  static constexpr const char *sign_extending[] = {
      "pe-i386", "pei-i386", "pe-x86-64", "pei-x86-64",
      "pe-aarch64-little", "pei-aarch64-little", "pe-arm-wince-little",
      "pei-arm-wince-little", "pei-loongarch64", "pei-riscv64-little",
      "aixcoff-rs6000", "aix5coff64-rs6000"};
  const char *name = target->name;
  // Compares nine characters, so longer names such as "coff-go32-exe" match too; the table below
  // needs the whole name.
  if (strncmp(name, "coff-go32", 9) == 0) return 1;
  for (const char *candidate : sign_extending)
    if (strcmp(name, candidate) == 0) return 1;
  if (strncmp(name, "mach-o", 6) == 0) return 0;
  // Returns -1 for a target it cannot classify, so the result must not be used as a plain truth
  // value.
  qel_set_error(QEL_E_WRONG_FORMAT);
  return -1;
}

bool _qel_check_same_byte_order(qel *input, qel *output) {
  unsigned int in = input->target->data_byte_order;
  unsigned int out = output->target->data_byte_order;
  if (in == QEL_ENDIAN_UNKNOWN || out == QEL_ENDIAN_UNKNOWN || in == out)
    return true;
  // Both orders are known and differ at this point, so the input's order alone determines the
  // output's.
  if (in == QEL_ENDIAN_LITTLE)
    _qel_report_error(
        "%pB: compiled for a little endian system and target is big endian",
        input);
  else
    _qel_report_error(
        "%pB: compiled for a big endian system and target is little endian",
        input);
  qel_set_error(QEL_E_WRONG_FORMAT);
  return false;
}

bool _qel_check_same_byte_order(qel *input, qel_link_info *link) {
  return _qel_check_same_byte_order(input, link->output_file);
}
