// qel-ld's 32-bit ARM links: the output format follows the first object
// that names one, and the ARM options (BE8 code, the ARMv4 BX fixes, BLX
// use, the TARGET1/TARGET2 meanings) reach the link table with the file
// that holds the interworking glue.
#include "tests/link/ld-arm.h"

#include <cstdarg>
#include <cstring>

#include "objfile/arm/arm-cmse.h"
#include "objfile/arm/arm-exidx.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-relocate.h"
#include "objfile/arm/arm-stubs.h"
#include "objfile/arm/elf32-arm.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/link/ld-input-file.h"
#include "tests/link/link-report.h"

namespace {

constexpr const char *DEFAULT_TARGET = "elf64-littleaarch64";

bool is_arm_target(const char *name) {
  return name && (std::strcmp(name, "elf32-littlearm") == 0 ||
                  std::strcmp(name, "elf32-bigarm") == 0);
}

}  // namespace

std::string ld_output_target(const ld_config &config) {
  // Only the format is asked here: what the reading finds wrong in a file
  // is reported once, when the link opens it.
  struct hush {
    qel_report_handler saved = qel_set_report_handler(nullptr);
    ~hush() { qel_set_report_handler(saved); }
  } hushed;
  for (const ld_input &in : config.inputs) {
    if (in.kind != ld_input::FILE) continue;
    qel *file = ld_open_input(in.name);
    if (!file) continue;
    // Opened as the link will open it; the link itself reports what is
    // wrong with it.
    file->state.linker_input = 1;
    file->flags |= FILE_DECOMPRESS_DEBUG;
    std::string name;
    if (qel_identify_format(file, FORMAT_OBJECT) && file->target)
      name = file->target->name;
    qel_close_file(file);
    if (name.empty()) continue;  // an archive: the next input decides
    // The machine and byte order come from that object; AArch64 little
    // endian otherwise.
    if (is_arm_target(name.c_str()) || name == "elf64-bigaarch64") return name;
    return DEFAULT_TARGET;
  }
  return DEFAULT_TARGET;
}

bool ld_is_arm_output(const qel *output) {
  return output && output->target && is_arm_target(output->target->name);
}

namespace {
qel *glue_file = nullptr;
qel *in_implib_file = nullptr;
}  // namespace

bool ld_arm_is_glue_file(const qel *file) { return file && file == glue_file; }

bool ld_arm_set_options(qel *output, qel_link_info *link, const ld_config &config,
                        std::vector<qel *> &objects) {
  if (!ld_is_arm_output(output)) return true;
  if (config.be8 && !elf32_arm_big_endian(output)) {
    link_report("--be8 needs big-endian inputs");
    return false;
  }
  // The inputs' attributes and header flags merge into the output's.
  for (qel *f : objects) {
    if (!elf32_arm_is_arm_file(f)) continue;
    // The check reports which table of which file is wrong.
    if (!elf32_arm_check_exidx_links(f)) return false;
    qel_set_error(QEL_E_OK);
    const unsigned errors = link_report_library_errors();
    if (!output->target->merge_file_private(f, link)) {
      // The library's message names the file it is about.
      link_report_failure(errors, "%X%pB: failed to merge target specific data of file %pB", f, f);
      return false;
    }
  }
  qel *glue = nullptr;
  if (!config.relocatable) {
    glue = qel_create("qel-ld linker stubs", output);
    if (!glue || !qel_start_format(glue, FORMAT_OBJECT)) {
      link_report("cannot make the file of the linker's glue: %E");
      if (glue) qel_close_without_writing(glue);
      return false;
    }
  }
  elf32_arm_link_options options;
  options.byteswap_code = config.be8;
  options.target1_is_rel = config.target1_rel;
  // Unwind tables' type references (R_ARM_TARGET2) go through the GOT on
  // GNU/Linux, as its C++ runtime expects of programs and shared objects.
  const bool dynamic = config.shared || config.pie || config.dynamic_linker;
  const std::string target2 = config.target2 ? *config.target2 : dynamic ? "got-rel" : "rel";
  options.target2_type = target2.c_str();
  options.fix_v4bx = config.fix_v4bx;
  options.use_blx = config.use_blx;
  options.vfp11_denorm_fix = arm_vfp11_fix(config.vfp11_denorm_fix);
  options.stm32l4xx_fix = arm_stm32l4xx_fix(config.fix_stm32l4xx);
  options.fix_cortex_a8 = config.fix_cortex_a8;
  options.fix_arm1176 = config.fix_arm1176;
  options.pic_veneer = config.pic_veneer;
  options.no_enum_size_warning = config.no_enum_size_warning;
  options.no_wchar_size_warning = config.no_wchar_size_warning;
  options.cmse_implib = config.cmse_implib;
  if (!config.in_implib.empty()) {
    in_implib_file = ld_open_input(config.in_implib);
    if (!in_implib_file || !qel_identify_format(in_implib_file, FORMAT_OBJECT)) {
      link_report("cannot read the import library %s: %E", config.in_implib.c_str());
      return false;
    }
    options.in_implib = in_implib_file;
  }
  // A secure image's veneers go to their own output section, which the
  // layout makes from this empty section of the glue file (an input
  // section, so that the layout keeps it while it is empty).
  const arm_output_arch arch = elf32_arm_output_arch_of(output);
  if (glue && (config.cmse_implib || arm_cmse_output_is_v8m(arch.cpu_arch, arch.cpu_arch_profile))) {
    asection *sg = qel_new_section_with_flags(
        glue, ".gnu.sgstubs",
        SECTION_ALLOCATED | SECTION_LOADED | SECTION_READ_ONLY | SECTION_CODE |
            SECTION_HAS_CONTENTS | SECTION_KEEP);
    if (!sg) {
      link_report("cannot make the section of the secure-gateway veneers: %E");
      qel_close_without_writing(glue);
      return false;
    }
    sg->alignment_power = 5;
    sg->elf_type = 1;  // SHT_PROGBITS
  }
  qel_elf32_arm_set_link_options(link, options, glue);
  qel_elf32_arm_set_code_byteswap(link, config.be8);
  if (glue) {
    objects.push_back(glue);
    glue_file = glue;
  }
  return true;
}

void ld_arm_set_table_switches(const ld_config &config) {
  if (config.long_plt) qel_elf32_arm_enable_long_plt();
}

void ld_arm_release() {
  // Its sections went into the output; the file itself is never written.
  if (glue_file) qel_close_without_writing(glue_file);
  glue_file = nullptr;
  if (in_implib_file) qel_close_file(in_implib_file);
  in_implib_file = nullptr;
}

qel_vma ld_arm_entry_thumb_bit(qel_link_info *link, const char *name) {
  auto *h = reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link->hash, name, false, false, true));
  if (!h || !ld_is_arm_output(link->output_file) ||
      (h->root.kind != LINK_HASH_DEFINED && h->root.kind != LINK_HASH_DEFWEAK))
    return 0;
  return (h->machine_byte() & 3) == BRANCH_TO_THUMB ? 1 : 0;
}
