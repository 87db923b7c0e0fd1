// The ARM ELF back end's read side: the per-file and per-section data,
// machine choice, symbol branch types, mapping symbols, processor sections
// and flags, and the small hooks the ELF reader and the debug reader call.
#include "objfile/arm/elf32-arm.h"

#include <cstring>

#include "objfile/arm/arm-errata.h"
#include "objfile/arm/arm-exidx.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

// Adapts the generic ELF reader and writer to ARM files. When a file is opened, enlarged per-file
// and per-section records are attached and a machine number is chosen from a note or, failing
// that, from the build attributes. Symbols pass through a pair of converters that keep addresses
// even in memory and hold the ARM or Thumb state in a separate byte, while section hooks translate
// ARM header types and flags in both directions. The enlarged records begin with the shared ELF
// ones, so the generic layer and the ARM code work on the same pointers, and the ARM lists hanging
// from them are freed before the generic data is released.
const char *const arm_mapping_symbol_names[3] = {"$a", "$t", "$d"};

namespace {

// These numbers are tags of the ARM build attributes format, stored in object files, so they
// cannot be renumbered.
constexpr unsigned TAG_CPU_NAME = 5;
constexpr unsigned TAG_CPU_ARCH = 6;
constexpr unsigned TAG_WMMX_ARCH = 11;

// ARM machine numbers of the architecture records.
enum : uint64_t {
  MACH_ARMV3M = 4,
  MACH_ARMV4 = 5,
  MACH_ARMV4T = 6,
  MACH_ARMV5T = 8,
  MACH_ARMV5TE = 9,
  MACH_XSCALE = 10,
  MACH_IWMMXT = 12,
  MACH_IWMMXT2 = 13,
  MACH_ARMV5TEJ = 14,
  // The value 23 is also reached by arithmetic in elf32_arm_machine_from_attributes, where
  // architecture value 14 gives 14 + 9, so the two must stay in step.
  MACH_ARMV8A = 23,
  MACH_ARMV8_1M_MAIN = 27,
  MACH_ARMV9A = 28,
};

// Packs the binding into the high four bits and the type into the low four: binding 1 with type 2
// gives 0x12.
uint8_t symbol_info(unsigned bind, unsigned type) {
  return uint8_t((bind << 4) | (type & 0xf));
}

// Returns the slot's own string, not a copy. Null covers a missing slot as well as a slot without
// a string, so one test by the caller is enough.
const char *cpu_name_attribute(qel *file) {
  obj_attr_v1_t *slot = _qel_elf_oav1_slot(file, OBJ_ATTR_PROC, TAG_CPU_NAME);
  return slot ? slot->s : nullptr;
}

}  // namespace

// elf_file_data has to stay the first member of elf32_arm_file_data, because the ELF layer and
// elf32_arm_tdata read the same format_data pointer as different types.
bool elf32_arm_init_object_tdata(qel *file) {
  return _qel_elf_alloc_file_data(file, sizeof(elf32_arm_file_data));
}

// The same layout rule holds for sections: elf_section_info comes first in arm_section_data, and
// the ARM mapping, erratum and unwind fields follow it.
bool elf32_arm_attach_section_data(qel *file, asection *section) {
  return _qel_elf_attach_section_data_sized(file, section, sizeof(arm_section_data));
}

bool elf32_arm_release_cached_data(qel *file) {
  // The per-section lists a link builds live on the heap: a file closed
  // before its final link (or whose sections the link never wrote) lets
  // them go here.
  if (elf32_arm_is_arm_file(file) && qel_format_of(file) == FORMAT_OBJECT)
    for (asection *s = file->sections_first; s; s = s->next) {
      // A section may have no ELF record attached, and then it has no ARM lists either.
      if (!s->section_data) continue;
      elf32_arm_free_erratum_lists(s);
      elf32_arm_free_exidx_edits(s);
      elf32_arm_free_mapping_list(s);
    }
  // Comes last because the list heads sit in the section records; releasing those first could
  // leave the lists unreachable.
  return _qel_elf_release_cached_data(file);
}

// ---- symbols ----

bool elf32_arm_swap_symbol_in_branch(qel *file, const void *external,
                                     const void *shndx_entry,
                                     Elf_Internal_Sym *out) {
  // The branch type is derived from the decoded fields, so a failed decode returns before any of
  // them is looked at.
  if (!qel_elf32_decode_symbol(file, external, shndx_entry, out)) return false;
  switch (elf_st_type(out->st_info)) {
    case STT_FUNC:
    case STT_GNU_IFUNC:
      // Bit 0 of a function address marks Thumb code. A stored value of 0x8001 becomes address
      // 0x8000 with BRANCH_TO_THUMB, so later address arithmetic needs no masking.
      if (out->st_value & 1) {
        out->st_value &= ~uint64_t(1);
        out->st_target_internal = BRANCH_TO_THUMB;
      } else {
        out->st_target_internal = BRANCH_TO_ARM;
      }
      break;
    case STT_SECTION:
      out->st_target_internal = BRANCH_LONG;
      break;
    // The older Thumb function type is folded into STT_FUNC, with the state kept in the branch
    // type. Its value is left as it is, since here the type and not bit 0 says Thumb.
    case STT_ARM_TFUNC:
      out->st_info = symbol_info(elf_st_bind(out->st_info), STT_FUNC);
      out->st_target_internal = BRANCH_TO_THUMB;
      break;
    default:
      // Other symbols keep their value untouched, so an odd data address is not mistaken for Thumb
      // code.
      out->st_target_internal = BRANCH_UNKNOWN;
      break;
  }
  return true;
}

// Reverses the input conversion. A symbol read as STT_ARM_TFUNC at 0x8000 is written as STT_FUNC
// with value 0x8001, so the state survives although the old type does not.
void elf32_arm_swap_symbol_out_branch(qel *file, const Elf_Internal_Sym *symbol,
                                      void *external, void *shndx_entry) {
  if (symbol->st_target_internal != BRANCH_TO_THUMB) {
    qel_elf32_swap_symbol_out(file, symbol, external, shndx_entry);
    return;
  }
  // The caller's symbol is const and must keep its even address, so the file form is built in a
  // copy.
  Elf_Internal_Sym copy = *symbol;
  // An indirect function keeps its type, because turning it into STT_FUNC would lose the fact that
  // its address is that of a resolver.
  if (elf_st_type(copy.st_info) != STT_GNU_IFUNC)
    copy.st_info = symbol_info(elf_st_bind(copy.st_info), STT_FUNC);
  // An undefined symbol gets no Thumb bit: a value of zero has to stay zero and not turn into
  // address 1.
  if (copy.st_shndx != SHN_UNDEF) copy.st_value |= 1;
  qel_elf32_swap_symbol_out(file, &copy, external, shndx_entry);
}

// Chooses between the symbol's own ARM type and the type proposed by the caller. STT_ARM_TFUNC
// wins always, STT_ARM_16BIT wins unless the proposal is an object or TLS symbol, and otherwise
// the proposal passes through.
int elf32_arm_adjust_symbol_type(Elf_Internal_Sym *symbol, int type) {
  switch (elf_st_type(symbol->st_info)) {
    case STT_ARM_TFUNC:
      return STT_ARM_TFUNC;
    case STT_ARM_16BIT:
      if (type != STT_OBJECT && type != STT_TLS) return STT_ARM_16BIT;
      break;
    default:
      break;
  }
  return type;
}

void elf32_arm_keep_mapping_symbol(qel *file, asymbol *symbol) {
  // The keep flag is set for relocatable inputs only; executables and shared objects leave here.
  if (file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)) return;
  if (qel_is_abs_section(symbol->section)) return;
  const char *name = symbol->name;
  // strchr also finds the terminating zero of its string, so the separate test of name[1] is what
  // rejects a bare "$". "$a" and "$t.12" pass, while "$data" fails at its third character.
  if (name && name[0] == '$' && strchr("adtx", name[1]) && name[1] &&
      (name[2] == '\0' || name[2] == '.'))
    symbol->flags |= SYMBOL_KEEP;
}

bool elf32_arm_is_special_symbol(qel *, asymbol *symbol) {
  return symbol->name &&
         qel_arm_marker_symbol_test(symbol->name,
                                    MARKER_MAPPING | MARKER_TAG | MARKER_OTHER);
}

// ---- machine ----

uint64_t elf32_arm_machine_from_attributes(qel *file) {
  // The result 0 means no known machine and arises only for values above 22; value 0 itself gives
  // MACH_ARMV3M.
  uint32_t arch = qel_elf_obj_attr_int_value(file, OBJ_ATTR_PROC, TAG_CPU_ARCH);
  switch (arch) {
    case 0:
      return MACH_ARMV3M;
    case 1:
      return MACH_ARMV4;
    case 2:
      return MACH_ARMV4T;
    case 3:
      return MACH_ARMV5T;
    // Value 4 is shared by several processors, so the CPU name decides, compared exactly and with
    // case. For "XSCALE" the WMMX attribute refines it further: 1 gives 12, 2 gives 13, anything
    // else stays 10.
    case 4: {
      const char *name = cpu_name_attribute(file);
      if (name) {
        if (strcmp(name, "IWMMXT2") == 0) return MACH_IWMMXT2;
        if (strcmp(name, "IWMMXT") == 0) return MACH_IWMMXT;
        if (strcmp(name, "XSCALE") == 0) {
          uint32_t wmmx =
              qel_elf_obj_attr_int_value(file, OBJ_ATTR_PROC, TAG_WMMX_ARCH);
          return wmmx == 1 ? MACH_IWMMXT : wmmx == 2 ? MACH_IWMMXT2 : MACH_XSCALE;
        }
      }
      return MACH_ARMV5TE;
    }
    case 5:
      return MACH_ARMV5TEJ;
    case 18:
    case 19:
    case 20:
      // v8.1-A to v8.3-A have no record of their own: the v8-A record.
      return MACH_ARMV8A;
    case 21:
      return MACH_ARMV8_1M_MAIN;
    case 22:
      return MACH_ARMV9A;
    default:
      // Values 6 to 17 map in order onto machines 15 to 26, for example 6 + 9 = 15.
      return arch >= 6 && arch <= 17 ? arch + 9 : 0;
  }
}

bool elf32_arm_set_machine_on_open(qel *file) {
  // The note takes precedence and the attributes are consulted only when it yields 0. An unknown
  // machine does not refuse the file, as the function returns true in every case.
  uint64_t machine = qel_arm_machine_from_note(file, ".note.gnu.arm.ident");
  if (machine == 0) machine = elf32_arm_machine_from_attributes(file);
  _qel_set_arch_and_machine(file, ARCH_ARM, machine);
  return true;
}

// ---- sections ----

bool elf32_arm_make_processor_section(qel *file, Elf_Internal_Shdr *header,
                                      const char *name, int index) {
  switch (header->sh_type) {
    case SHT_ARM_EXIDX:
    case SHT_ARM_PREEMPTMAP:
    case SHT_ARM_ATTRIBUTES:
      return _qel_elf_new_section_for_header(file, header, name, index);
    default:
      return false;
  }
}

// A header may be seen without a section attached to it, hence the test of owner_section before
// the flag is passed on.
bool elf32_arm_purecode_section_flag(const Elf_Internal_Shdr *header) {
  if ((header->sh_flags & SHF_ARM_PURECODE) && header->owner_section)
    header->owner_section->flags |= SECTION_PURE_CODE;
  return true;
}

namespace {

// The output section of the code that a linked table's first input
// covers; its inputs come in the order of that code, so this is the
// lowest code the table describes.  Null when no input says.
asection *covered_output_code(const asection *table) {
  for (const qel_link_order *o = table->link_order_head; o; o = o->next) {
    // Only indirect link orders stand for input sections; other kinds carry no section to follow.
    const asection *in = o->kind == LINK_ORDER_INDIRECT ? o->u.indirect.section : nullptr;
    // linked_to exists only in ELF section data, so inputs of other formats are passed over before
    // the cast.
    if (!in || !in->owner || !qel_is_elf_file(in->owner) || !in->section_data) continue;
    const asection *code = elf_section_data(in)->linked_to;
    // Code with no output section, or one placed in the absolute section, has no position in the
    // output, so the search goes on to the next input.
    if (code && code->output_section && !qel_is_abs_section(code->output_section))
      return code->output_section;
  }
  return nullptr;
}

}  // namespace

bool elf32_arm_fix_section_type(qel *file, Elf_Internal_Shdr *header,
                                asection *section) {
  // Both comparisons are prefix tests of 10 and 23 characters, so a per-function table such as
  // ".ARM.exidx.text.f" is recognized too.
  const char *name = section->name;
  if (name && (strncmp(name, ".ARM.exidx", 10) == 0 ||
               strncmp(name, ".gnu.linkonce.armexidx.", 23) == 0)) {
    header->sh_type = SHT_ARM_EXIDX;
    header->sh_flags |= SHF_LINK_ORDER;
    // A table a link made links to the code it covers, as its inputs do.
    elf_section_info *info = elf_section_data(section);
    // A link already recorded is kept, and a section owned by another file is left alone. If no
    // input names its code, linked_to remains null.
    if (section->owner == file && !info->linked_to)
      info->linked_to = covered_output_code(section);
  }
  // Stands outside the name test because the flag belongs to code sections, not to the exception
  // tables.
  if (section->flags & SECTION_PURE_CODE) header->sh_flags |= SHF_ARM_PURECODE;
  return true;
}

flagword elf32_arm_section_flag_for_name(char *name) {
  return name && strcmp(name, "SHF_ARM_PURECODE") == 0 ? SHF_ARM_PURECODE : 0;
}

// True means that the section gets no dynamic symbol. SHT_NULL is grouped with the content types,
// so a section whose header type is still zero keeps its symbol.
bool elf32_arm_fdpic_skip_section_dynsym(qel *, qel_link_info *,
                                         asection *section) {
  const elf_section_info *info = elf_section_data(section);
  if (!info) return true;
  switch (info->this_hdr.sh_type) {
    case SHT_NULL:
    case SHT_PROGBITS:
    case SHT_NOBITS:
      return false;
    default:
      return true;
  }
}

// ---- links and debug lookups ----

bool elf32_arm_accept_symbol_in_link(qel *file, qel_link_info *link,
                                     Elf_Internal_Sym *, const char **,
                                     flagword *, asection **, qel_vma *) {
  // A missing table is treated like a foreign one. The check matters because ARM link code
  // reinterprets the table as elf32_arm_linker_table.
  elf_linker_hash_table *table = elf_link_table_of(link);
  if (table && table->target_id == ARM_ELF_BACKEND_ID) return true;
  // An ARM input in a link for another machine (a driver that checks no
  // machine, an archive member): said once, naming the member.
  _qel_report_error("%pB: incompatible with %s (file format %s)", file,
                    link->output_file->target->name, file->target->name);
  qel_set_error(QEL_E_WRONG_FORMAT);
  return false;
}

bool elf32_arm_get_inlined_caller(qel *file, const char **file_name,
                                  const char **function, unsigned int *line) {
  return _qel_elf_inliner_chain(file, file_name, function, line);
}

qel_size_type elf32_arm_function_symbol_size(asymbol *symbol,
                                             asection *section,
                                             qel_vma *address) {
  // The shared routine is given STT_ARM_TFUNC as the machine's extra function type, and the same
  // marker test as elf32_arm_is_special_symbol, so both use one notion of a marker name.
  return _qel_elf_machine_function_extent(
      symbol, section, address, STT_ARM_TFUNC, [](const char *name) {
        return qel_arm_marker_symbol_test(name, MARKER_MAPPING | MARKER_TAG | MARKER_OTHER);
      });
}

bool elf32_arm_alloc_local_symbol_arrays(qel *file) {
  elf32_arm_file_data *data = elf32_arm_tdata(file);
  if (data->local_got) return true;
  data->local_symbol_count = 0;
  // In a symbol table header sh_info is one more than the index of the last local symbol. With
  // sh_info 5 the locals are 0 to 4 and local_got takes 40 bytes.
  uint64_t n = data->elf.symtab_hdr.sh_info;
  data->local_got =
      static_cast<int64_t *>(qel_arena_alloc_zeroed(file, n * sizeof(int64_t)));
  data->local_tlsdesc_gotent =
      static_cast<qel_vma *>(qel_arena_alloc_zeroed(file, n * sizeof(qel_vma)));
  data->local_iplt = static_cast<arm_local_iplt_info **>(
      qel_arena_alloc_zeroed(file, n * sizeof(arm_local_iplt_info *)));
  data->local_fdpic = static_cast<arm_fdpic_local_refs *>(
      qel_arena_alloc_zeroed(file, n * sizeof(arm_fdpic_local_refs)));
  // Zero is GOT_UNKNOWN, so the cleared array starts with no GOT kind recorded for the locals.
  data->local_got_tls_type =
      static_cast<uint8_t *>(qel_arena_alloc_zeroed(file, n ? n : 1));
  if (!data->local_got || !data->local_tlsdesc_gotent || !data->local_iplt ||
      !data->local_fdpic || !data->local_got_tls_type)
    return false;
  // The count is set after all five arrays are known to exist, so a loop bounded by it does not
  // index a missing one.
  data->local_symbol_count = n;
  return true;
}
