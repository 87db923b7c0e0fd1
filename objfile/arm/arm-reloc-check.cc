// The checks every ARM relocation passes before a link uses it.
#include "objfile/arm/arm-reloc-check.h"

#include "objfile/arm/arm-relocate.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace {

// Types only a dynamic relocation section (or an FDPIC descriptor) holds.
bool dynamic_only(unsigned r) {
  // The range goes by number, so it also takes in the copy, GLOB_DAT and JUMP_SLOT types that lie
  // between its two ends.
  return (r >= R_ARM_TLS_DTPMOD32 && r <= R_ARM_RELATIVE) || r == R_ARM_TLS_DESC ||
         r == R_ARM_IRELATIVE || r == R_ARM_FUNCDESC_VALUE;
}

// R_ARM_FUNCDESC_VALUE falls inside this range too, but elf32_arm_check_reloc tests dynamic_only
// first, so that type is refused even in an FDPIC link.
bool fdpic_only(unsigned r) { return r >= R_ARM_GOTFUNCDESC && r <= R_ARM_TLS_IE32_FDPIC; }

bool tls_descriptor(unsigned r) {
  return r == R_ARM_TLS_GOTDESC || r == R_ARM_TLS_CALL || r == R_ARM_TLS_DESCSEQ ||
         r == R_ARM_THM_TLS_CALL || r == R_ARM_THM_TLS_DESCSEQ;
}

// Used in both directions: a TLS type needs a TLS symbol, and a TLS symbol needs a TLS type. A
// type left out here would be refused against the thread-local symbols it is meant for.
bool tls_type(unsigned r) {
  return (r >= R_ARM_TLS_DTPMOD32 && r <= R_ARM_TLS_TPOFF32) || tls_descriptor(r) ||
         (r >= R_ARM_TLS_GD32 && r <= R_ARM_TLS_LE32) ||
         (r >= R_ARM_TLS_GD32_FDPIC && r <= R_ARM_TLS_IE32_FDPIC);
}

// The types whose value involves the GOT, which the relocation scan makes
// and sizes for allocated sections only.
bool uses_got(unsigned r) {
  // R_ARM_TLS_LDO32 and R_ARM_TLS_LE32 are left out because their values are plain offsets within
  // thread storage and need no GOT slot, so non-allocated sections may use them. GOTOFF32 and
  // GOTPC take no slot either, but they need the GOT's address.
  return r == R_ARM_GOT32 || r == R_ARM_GOT_PREL || r == R_ARM_GOTOFF32 || r == R_ARM_GOTPC ||
         r == R_ARM_TLS_GD32 || r == R_ARM_TLS_IE32 || r == R_ARM_TLS_LDM32 ||
         tls_descriptor(r) || r == R_ARM_GOTFUNCDESC || r == R_ARM_GOTOFFFUNCDESC ||
         r == R_ARM_FUNCDESC || (r >= R_ARM_TLS_GD32_FDPIC && r <= R_ARM_TLS_IE32_FDPIC);
}

// Instructions that branch: the PLT, stubs, glue and state changes serve
// them in code only.
bool branch(unsigned r) {
  return r == R_ARM_PC24 || r == R_ARM_CALL || r == R_ARM_JUMP24 || r == R_ARM_PLT32 ||
         r == R_ARM_XPC25 || r == R_ARM_THM_CALL || r == R_ARM_THM_XPC22 ||
         r == R_ARM_THM_JUMP24 || r == R_ARM_THM_JUMP19 || r == R_ARM_THM_JUMP6 ||
         r == R_ARM_THM_JUMP8 || r == R_ARM_THM_JUMP11 || r == R_ARM_TLS_CALL ||
         r == R_ARM_THM_TLS_CALL || (r >= R_ARM_THM_BF16 && r <= R_ARM_THM_BF18);
}

// Every format receives the same five arguments in the same order; one that does not print the
// symbol name leaves the last unused, so name may stay null there. The constant false lets callers
// report and return in one statement.
bool refuse(const char *format, qel *input, asection *section, const Elf_Internal_Rela &rel,
            const char *what, const char *name = nullptr) {
  _qel_report_error(format, input, section, (unsigned long)rel.r_offset, what, name);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}

}  // namespace

bool elf32_arm_check_reloc_form(qel *input, qel_link_info *link, asection *section) {
  const elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  const elf_section_info *data = elf_section_data(section);
  // A link without an ARM table, a link that takes its addends from RELA entries and a section
  // without a RELA header all pass.
  if (!t || !t->use_rel || !data || !data->rela.hdr) return true;
  _qel_report_error("%pB(%pA): RELA relocations, which a link of REL relocations cannot take",
                    input, section);
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}

// This list must stay in step with the switch in elf32_arm_final_link_relocate. A type handled
// there but missing here is refused before it is computed, and one listed only here passes the
// check and then ends as unsupported.
bool elf32_arm_type_has_computation(unsigned r) {
  switch (r) {
    case R_ARM_NONE:
    case R_ARM_GNU_VTENTRY:
    case R_ARM_GNU_VTINHERIT:
    case R_ARM_ABS32:
    case R_ARM_REL32:
    case R_ARM_ABS32_NOI:
    case R_ARM_REL32_NOI:
    case R_ARM_PREL31:
    case R_ARM_PC24:
    case R_ARM_CALL:
    case R_ARM_JUMP24:
    case R_ARM_PLT32:
    case R_ARM_XPC25:
    case R_ARM_ABS12:
    case R_ARM_ABS16:
    case R_ARM_ABS8:
    case R_ARM_THM_ABS5:
    case R_ARM_ALU_PCREL_7_0:
    case R_ARM_ALU_PCREL_15_8:
    case R_ARM_ALU_PCREL_23_15:
    case R_ARM_THM_PC8:
    case R_ARM_THM_CALL:
    case R_ARM_THM_XPC22:
    case R_ARM_THM_JUMP24:
    case R_ARM_THM_JUMP19:
    case R_ARM_THM_JUMP6:
    case R_ARM_THM_JUMP11:
    case R_ARM_THM_JUMP8:
    case R_ARM_MOVW_ABS_NC:
    case R_ARM_MOVT_ABS:
    case R_ARM_MOVW_PREL_NC:
    case R_ARM_MOVT_PREL:
    case R_ARM_MOVW_BREL_NC:
    case R_ARM_MOVT_BREL:
    case R_ARM_MOVW_BREL:
    case R_ARM_THM_MOVW_ABS_NC:
    case R_ARM_THM_MOVT_ABS:
    case R_ARM_THM_MOVW_PREL_NC:
    case R_ARM_THM_MOVT_PREL:
    case R_ARM_THM_MOVW_BREL_NC:
    case R_ARM_THM_MOVT_BREL:
    case R_ARM_THM_MOVW_BREL:
    case R_ARM_THM_ALU_PREL_11_0:
    case R_ARM_THM_PC12:
    case R_ARM_THM_BF16:
    case R_ARM_THM_BF12:
    case R_ARM_THM_BF18:
    case R_ARM_V4BX:
    case R_ARM_GOTOFF32:
    case R_ARM_GOTPC:
    case R_ARM_GOT32:
    case R_ARM_GOT_PREL:
    case R_ARM_TLS_GD32:
    case R_ARM_TLS_IE32:
    case R_ARM_TLS_GOTDESC:
    case R_ARM_TLS_CALL:
    case R_ARM_TLS_DESCSEQ:
    case R_ARM_THM_TLS_CALL:
    case R_ARM_THM_TLS_DESCSEQ:
    case R_ARM_TLS_GD32_FDPIC:
    case R_ARM_TLS_IE32_FDPIC:
    case R_ARM_TLS_LDM32:
    case R_ARM_TLS_LDM32_FDPIC:
    case R_ARM_GOTFUNCDESC:
    case R_ARM_GOTOFFFUNCDESC:
    case R_ARM_FUNCDESC:
    case R_ARM_TLS_LDO32:
    case R_ARM_TLS_LE32:
      return true;
    default:
      // The group relocations are tested by range; R_ARM_LDR_PC_G0 is named alone because its
      // number lies far from the others.
      return r == R_ARM_LDR_PC_G0 || (r >= R_ARM_ALU_PC_G0_NC && r <= R_ARM_LDC_SB_G2) ||
             (r >= R_ARM_THM_ALU_ABS_G0_NC && r <= R_ARM_THM_ALU_ABS_G3_NC);
  }
}

// The order of the tests decides which message is given, since only the first reason is reported.
// The type must be known before anything else, because the later messages print its name.
bool elf32_arm_check_reloc(qel *input, qel_link_info *link, asection *section,
                           const Elf_Internal_Rela &rel, unsigned original, unsigned r_type,
                           arm_symbol_kind symbol, const char *symbol_name) {
  const reloc_howto_type *howto = elf32_arm_howto_from_type(original);
  if (!howto || !howto->name) {
    _qel_report_error("%pB(%pA+%#lx): unrecognized relocation type %#x", input, section,
                      (unsigned long)rel.r_offset, original);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  // A relocatable link copies what it knows.
  if (qel_link_relocatable(link)) return true;
  const reloc_howto_type *mapped = elf32_arm_howto_from_type(r_type);
  // The name comes from the type after mapping, so a TARGET1 relocation is reported as the ABS32
  // or REL32 it became.
  const char *name = mapped && mapped->name ? mapped->name : howto->name;
  // Dynamic types have no computation rule either; testing them first gives the more exact
  // message.
  if (dynamic_only(r_type))
    return refuse("%pB(%pA+%#lx): %s is a dynamic relocation, not one of an input section",
                  input, section, rel, name);
  if (!elf32_arm_type_has_computation(r_type))
    return refuse("%pB(%pA+%#lx): relocation %s is not supported", input, section, rel, name);
  const elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  // Function descriptors and their TLS forms exist only in FDPIC links:
  // elsewhere nothing sizes their GOT room or relocations.
  if (fdpic_only(r_type) && !(t && t->fdpic))
    return refuse("%pB(%pA+%#lx): relocation %s is valid only in FDPIC links", input, section,
                  rel, name);
  // Only allocated sections without code are refused here; a non-allocated section with a branch
  // type passes this test.
  if ((section->flags & SECTION_ALLOCATED) && !(section->flags & SECTION_CODE) &&
      branch(r_type))
    return refuse("%pB(%pA+%#lx): branch relocation %s in a section that holds no code", input,
                  section, rel, name);
  if (!(section->flags & SECTION_ALLOCATED) && uses_got(r_type))
    return refuse("%pB(%pA+%#lx): %s cannot be used in a non-allocated section", input,
                  section, rel, name);
  // These types use no symbol value: they do nothing, mark a BX instruction or carry vtable
  // information. Whether their symbol is thread-local therefore does not matter.
  if (symbol == arm_symbol_kind::none || r_type == R_ARM_NONE || r_type == R_ARM_V4BX ||
      r_type == R_ARM_GNU_VTENTRY || r_type == R_ARM_GNU_VTINHERIT)
    return true;
  if (tls_type(r_type) && symbol != arm_symbol_kind::tls)
    return refuse("%pB(%pA+%#lx): %s used with non-TLS symbol %s", input, section, rel, name,
                  symbol_name ? symbol_name : "");
  if (!tls_type(r_type) && symbol == arm_symbol_kind::tls)
    return refuse("%pB(%pA+%#lx): %s used with TLS symbol %s", input, section, rel, name,
                  symbol_name ? symbol_name : "");
  return true;
}
