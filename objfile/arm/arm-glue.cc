// The ARM link options and the interworking glue reserved before layout:
// the options record, the glue owner's sections, mapping lists, the glue
// scan (ARM-to-Thumb glue for R_ARM_PC24 calls, BX veneers for
// R_ARM_V4BX), the export glue and the allocation of glue contents.
#include "objfile/arm/arm-glue.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/arm/arm-errata.h"
#include "objfile/arm/arm-relocate.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace {

// Reserves room for interworking code before layout. qel_elf32_arm_set_link_options records the
// options and creates the glue sections in the stub file; elf32_arm_size_glue_sections then
// settles BLX and the VFP11 mode, walks the inputs to collect mapping symbols and reserve glue
// entries, and allocates the contents once the sizes are final. A glue section's size and its
// counter in the link table grow in step, and the counter is also the offset of the next entry.
// Relocation later writes the code, finding ARM-to-Thumb entries by symbol name and BX veneers by
// register.
constexpr unsigned STT_FUNC_TYPE = 2;
constexpr flagword GLUE_SECTION_FLAGS = SECTION_ALLOCATED | SECTION_LOADED | SECTION_READ_ONLY |
                                        SECTION_CODE | SECTION_HAS_CONTENTS |
                                        SECTION_CONTENTS_IN_MEMORY | SECTION_LINKER_MADE;

int output_arch(qel *output) { return elf32_arm_output_arch_of(output).cpu_arch; }
int output_profile(qel *output) { return elf32_arm_output_arch_of(output).cpu_arch_profile; }

// The entry writer makes the same choice again and lays down 16, 8 or 12 bytes, so pic_veneers and
// blx_available must not change between reserving and writing.
unsigned arm_to_thumb_glue_size(const elf32_arm_linker_table *t, const qel_link_info *link) {
  if (qel_link_pic(link) || t->pic_veneers) return ARM2THUMB_GLUE_SIZE_PIC;
  return t->blx_available ? ARM2THUMB_GLUE_SIZE_V5 : ARM2THUMB_GLUE_SIZE_STATIC;
}

// A function symbol of the glue owner, kept out of the dynamic symbols.
elf_link_hash_entry *add_glue_symbol(qel_link_info *link, elf32_arm_linker_table *t,
                                     const char *name, flagword flags, asection *section,
                                     qel_vma value) {
  qel_link_hash_entry *made = nullptr;
  if (!_qel_generic_link_add_one_symbol(link, t->glue_owner, name, flags, section, value,
                                        nullptr, true, false, &made) ||
      !made)
    return nullptr;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(made);
  // The generic call adds a plain linker symbol, so the ELF type and definition flags are set
  // here.
  h->set_type(STT_FUNC_TYPE);
  h->flags |= ELF_LINK_DEF_IN_OBJECT;
  h->flags &= ~ELF_LINK_NON_ELF;
  const elf_backend_data *bed = get_elf_backend_data(link->output_file);
  if (bed->make_symbol_local)
    bed->make_symbol_local(link, h, true);
  else
    _qel_elf_make_symbol_local(link, h, true);
  return h;
}

elf_link_hash_entry *lookup(qel_link_info *link, const char *name) {
  return reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link->hash, name, false, false, true));
}

// Reserves the BX veneer of `reg` in ".v4_bx".
void record_bx_veneer(qel_link_info *link, elf32_arm_linker_table *t, unsigned reg) {
  // Register 15 gets no veneer, and a register already recorded keeps its single veneer however
  // many BX instructions use it.
  if (reg >= 15 || t->bx_glue_offsets[reg]) return;
  asection *s = elf32_arm_glue_section(t, ".v4_bx");
  QEL_ASSERT(s != nullptr);
  if (!s) return;
  const std::string name = "__bx_r" + std::to_string(reg);
  QEL_ASSERT(lookup(link, name.c_str()) == nullptr);
  add_glue_symbol(link, t, name.c_str(), SYMBOL_LOCAL | SYMBOL_FUNCTION, s, t->v4_bx_size);
  s->size += ARM_BX_VENEER_SIZE;
  // Offsets are multiples of 4, which leaves two bits free: 2 marks a reserved veneer, so that
  // offset 0 is not taken for none, and 1 is added once the code is written. With 12-byte veneers
  // the first register stores 2 and the second 12 | 2 = 14.
  t->bx_glue_offsets[reg] = t->v4_bx_size | 2;
  t->v4_bx_size += ARM_BX_VENEER_SIZE;
}

bool allocate_glue_section(elf32_arm_linker_table *t, const char *name, qel_size_type size) {
  asection *s = t->glue_owner ? elf32_arm_glue_section(t, name) : nullptr;
  if (size == 0) {
    // Glue that no input asked for is left out of the output.
    if (s) s->flags |= SECTION_EXCLUDED;
    return true;
  }
  QEL_ASSERT(t->glue_owner != nullptr);
  QEL_ASSERT(s != nullptr);
  if (!s) return true;
  // The memory comes from the glue owner's arena, and contents_in_arena records that it is not a
  // separate heap block.
  auto *contents = static_cast<qel_byte *>(qel_arena_alloc_zeroed(t->glue_owner, size));
  if (!contents) return false;
  // Code that reserves an entry has to raise the counter and the section size together; a
  // difference would let entries and contents disagree.
  QEL_ASSERT(s->size == size);
  s->contents = contents;
  s->contents_in_arena = 1;
  s->flags |= SECTION_CONTENTS_IN_MEMORY;
  return true;
}

}  // namespace

// ---- link options ----

void qel_elf32_arm_set_link_options(qel_link_info *link, const elf32_arm_link_options &o,
                                    qel *stub_file) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return;
  t->target1_relative = o.target1_is_rel;
  const char *target2 = o.target2_type ? o.target2_type : "";
  // FDPIC fixes the TARGET2 relocation whatever the option text says. An unknown text is reported
  // and leaves the earlier type in place.
  if (t->fdpic)
    t->target2_type = ARM_R_GOT_BREL;
  else if (std::strcmp(target2, "rel") == 0)
    t->target2_type = ARM_R_REL32;
  else if (std::strcmp(target2, "abs") == 0)
    t->target2_type = ARM_R_ABS32;
  else if (std::strcmp(target2, "got-rel") == 0)
    t->target2_type = ARM_R_GOT_PREL;
  else
    _qel_report_error("invalid TARGET2 relocation type '%s'", target2);
  t->v4bx_fix = o.fix_v4bx;
  t->vfp11_fix_mode = o.vfp11_denorm_fix;
  t->stm32l4xx_fix_mode = o.stm32l4xx_fix;
  t->blx_available |= o.use_blx;
  t->pic_veneers = t->fdpic ? 1 : o.pic_veneer;
  t->cortex_a8_fix = o.fix_cortex_a8;
  t->arm1176_fix = o.fix_arm1176;
  t->input_import_lib = o.in_implib;
  t->cmse_import_lib = o.cmse_implib;

  qel *output = link->output_file;
  QEL_ASSERT(elf32_arm_is_arm_file(output));
  if (elf32_arm_is_arm_file(output)) {
    elf32_arm_tdata(output)->no_enum_size_warning = o.no_enum_size_warning;
    elf32_arm_tdata(output)->no_wchar_size_warning = o.no_wchar_size_warning;
  }
  if (!stub_file) return;
  t->stub_file = stub_file;
  stub_file->flags |= FILE_LINKER_CREATED;
  if (qel_is_elf_file(stub_file)) elf_tdata(stub_file)->elf_header.e_ident[4] = 1;  // ELFCLASS32
  // A relocatable link gets no glue sections and no glue owner here, in line with the early
  // returns of the scan and the sizing.
  if (qel_link_relocatable(link)) return;
  static const char *const names[] = {".glue_7", ".glue_7t", ".vfp11_veneer", ".v4_bx",
                                      ".text.stm32l4xx_veneer"};
  for (const char *name : names) {
    // Comparing pointers is enough, as name comes straight from the array.
    if (o.stm32l4xx_fix == STM32L4XX_FIX_NONE && name == names[4]) continue;
    // Keeps a second call from creating the same section twice.
    if (qel_linker_section_named(stub_file, name)) continue;
    asection *s = qel_new_section_with_flags(stub_file, name, GLUE_SECTION_FLAGS);
    if (!s) break;
    s->alignment_power = 2;
    s->elf_type = 1;  // SHT_PROGBITS
    // No input relocation refers to the glue at this point, so the mark is what keeps section
    // garbage collection from dropping it.
    s->gc_mark = 1;
  }
  QEL_ASSERT(!(stub_file->flags & FILE_DYNAMIC_OBJECT));
  if (!t->glue_owner) t->glue_owner = stub_file;
}

// Has to be set before the inputs are scanned, because the scan rejects little-endian inputs for a
// BE8 image; the section writer later swaps code by the same value.
void qel_elf32_arm_set_code_byteswap(qel_link_info *link, int value) {
  if (elf32_arm_linker_table *t = elf32_arm_link_table_of(link)) t->code_byteswap = value;
}

void qel_elf32_arm_enable_long_plt() { elf32_arm_long_plt = true; }

void qel_elf32_arm_choose_cortex_a8_fix(qel *output, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  // Only -1 leaves the choice to the output's architecture; an explicit 0 or 1 is kept.
  if (!t || t->cortex_a8_fix != -1) return;
  const int profile = output_profile(output);
  t->cortex_a8_fix = output_arch(output) == 10 && (profile == 'A' || profile == 0) ? 1 : 0;
}

void qel_elf32_arm_choose_vfp11_fix(qel *output, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return;
  // From architecture value 10 on, an explicit scalar or vector mode is kept with a warning and
  // any other becomes NONE. Below that only DEFAULT turns into NONE, so DEFAULT does not outlive
  // this call.
  if (output_arch(output) >= 10) {
    if (t->vfp11_fix_mode == VFP11_FIX_SCALAR || t->vfp11_fix_mode == VFP11_FIX_VECTOR)
      _qel_report_error(
          "%pB: warning: selected VFP11 erratum workaround is not necessary for target "
          "architecture",
          output);
    else
      t->vfp11_fix_mode = VFP11_FIX_NONE;
  } else if (t->vfp11_fix_mode == VFP11_FIX_DEFAULT) {
    t->vfp11_fix_mode = VFP11_FIX_NONE;
  }
}

void qel_elf32_arm_check_stm32l4xx_fix(qel *output, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || t->stm32l4xx_fix_mode == STM32L4XX_FIX_NONE) return;
  // This only warns: the chosen mode stays in force.
  if (output_arch(output) != 13 || output_profile(output) != 'M')
    _qel_report_error(
        "%pB: warning: selected STM32L4XX erratum workaround is not necessary for target "
        "architecture",
        output);
}

// ---- mapping lists ----

namespace {

// The ARM data of a section of an ARM file, none for any other.
arm_section_data *arm_data_of(asection *section) {
  return section && elf32_arm_is_arm_file(section->owner) ? elf32_arm_section_data(section)
                                                          : nullptr;
}

}  // namespace

void elf32_arm_add_mapping_entry(asection *section, char type, qel_vma address) {
  arm_section_data *data = arm_data_of(section);
  if (!data) return;
  if (data->mapping_count == 0xffffffff) data->mapping_count = 0;  // freed by the writer
  if (data->mapping_count >= data->mapping_capacity) {
    const uint32_t capacity = data->mapping_capacity ? data->mapping_capacity * 2 : 1;
    auto *map = static_cast<arm_mapping_entry *>(
        std::realloc(data->map, size_t(capacity) * sizeof(arm_mapping_entry)));
    if (!map) return;  // the entry is lost, never counted
    data->map = map;
    data->mapping_capacity = capacity;
  }
  data->map[data->mapping_count++] = {address, uint8_t(type)};
}

// Clearing all three fields makes a second call harmless and lets a later entry start a new list
// from capacity 1.
void elf32_arm_free_mapping_list(asection *section) {
  arm_section_data *data = arm_data_of(section);
  if (!data) return;
  std::free(data->map);
  data->map = nullptr;
  data->mapping_count = 0;
  data->mapping_capacity = 0;
}

// Fills the mapping lists from the local symbols $a, $t and $d. Dynamic objects are passed over:
// their symbol values are addresses, while the lists need offsets into a section.
void qel_elf32_arm_collect_mapping_symbols(qel *input) {
  if (!elf32_arm_is_arm_file(input) || (input->flags & FILE_DYNAMIC_OBJECT)) return;
  Elf_Internal_Shdr *symtab = &elf_tdata(input)->symtab_hdr;
  // In an ELF symbol table sh_info is the index of the first non-local symbol, hence the number of
  // locals.
  const uint64_t locals = symtab->sh_info;
  if (locals == 0) return;
  std::vector<Elf_Internal_Sym> symbols(locals);
  if (!qel_elf_get_elf_syms(input, symtab, locals, 0, symbols.data(), nullptr, nullptr))
    return;
  for (const Elf_Internal_Sym &sym : symbols) {
    if ((sym.st_info >> 4) != 0) continue;  // local binding only
    asection *section = qel_elf_section_at_index(input, sym.st_shndx);
    if (!section || qel_is_standard_section(section)) continue;
    const char *name = qel_elf_lookup_string(input, symtab->sh_link, sym.st_name);
    // The letter after the dollar sign is the span type, so both $t and $t.3 give 't', which the
    // section writer swaps by halfwords.
    if (name && qel_arm_marker_symbol_test(name, MARKER_MAPPING))
      elf32_arm_add_mapping_entry(section, name[1], sym.st_value);
  }
}

// ---- glue scan ----

asection *elf32_arm_glue_section(const elf32_arm_linker_table *t, const char *name) {
  return t && t->glue_owner ? qel_linker_section_named(t->glue_owner, name) : nullptr;
}

void elf32_arm_note_blx_availability(elf32_arm_linker_table *t) {
  const int arch = output_arch(t->output_file);
  // With arm1176_fix set, values 3 to 7 and 9 do not count as having BLX; without it any value
  // above 2 does. The flag is only raised here, so a BLX option given earlier survives.
  if (t->arm1176_fix ? arch == 8 || arch > 9 : arch > 2) t->blx_available = 1;
}

elf_link_hash_entry *elf32_arm_add_arm_to_thumb_glue(qel_link_info *link,
                                                     elf_link_hash_entry *target) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  QEL_ASSERT(t && t->glue_owner);
  asection *s = elf32_arm_glue_section(t, ".glue_7");
  QEL_ASSERT(s != nullptr);
  if (!t || !s || !target || !target->root.root.string) return nullptr;
  const std::string name = std::string("__") + target->root.root.string + "_from_arm";
  // One entry serves all callers of a target, so an existing symbol is returned and no room is
  // added.
  if (elf_link_hash_entry *h = lookup(link, name.c_str())) return h;
  // The extra 1 in the value marks an entry whose code is not written yet; the writer clears it on
  // first use. With 12-byte entries the second one gets value 13 and is written at offset 12.
  elf_link_hash_entry *h = add_glue_symbol(link, t, name.c_str(), SYMBOL_GLOBAL, s,
                                           t->arm_to_thumb_glue_size + 1);
  const unsigned size = arm_to_thumb_glue_size(t, link);
  s->size += size;
  t->arm_to_thumb_glue_size += size;
  return h;
}

bool qel_elf32_arm_process_before_allocation(qel *input, qel_link_info *link) {
  if (qel_link_relocatable(link)) return true;
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  QEL_ASSERT(t != nullptr);
  if (!t) return true;
  elf32_arm_note_blx_availability(t);
  if (t->code_byteswap && !elf32_arm_big_endian(input)) {
    _qel_report_error("%pB: BE8 images only valid in big-endian mode", input);
    return false;
  }
  if (!t->glue_owner || !elf32_arm_is_arm_file(input)) return true;
  const Elf_Internal_Shdr &symtab = elf_tdata(input)->symtab_hdr;
  const uint64_t symbol_count =
      symtab.sh_entsize ? symtab.sh_size / symtab.sh_entsize : 0;
  auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(input)->sym_hashes);
  const bool big = elf32_arm_big_endian(input);
  for (asection *s = input->sections_first; s; s = s->next) {
    if (s->reloc_count == 0 || !(s->flags & SECTION_HAS_CONTENTS) ||
        (s->flags & SECTION_EXCLUDED))
      continue;
    Elf_Internal_Rela *relocs = _qel_elf_load_section_relocs(input, link, s, nullptr,
                                                             nullptr, false);
    if (!relocs) return false;
    // Relocations cached in the section data belong to it and must not be freed here.
    const bool cached = elf_section_data(s)->relocs == relocs;
    qel_byte *contents = nullptr;
    bool ok = true;
    for (uint32_t i = 0; ok && i < s->reloc_count; ++i) {
      const Elf_Internal_Rela &rel = relocs[i];
      const unsigned type = unsigned(rel.r_info & 0xff);
      const uint64_t index = rel.r_info >> 8;
      // With v4bx_fix below 2 a BX relocation reserves no veneer.
      if (type != ARM_R_PC24 && !(type == ARM_R_V4BX && t->v4bx_fix >= 2)) continue;
      // Bytes are read at the first relocation that matters and kept for the rest of the section.
      // If the section already holds them in memory, contents stays null and the free after the
      // loop does nothing.
      if (!contents && !(s->contents && (s->flags & SECTION_CONTENTS_IN_MEMORY)) &&
          !qel_malloc_and_get_section(input, s, &contents)) {
        ok = false;
        break;
      }
      const qel_byte *bytes = contents ? contents : s->contents;
      if (type == ARM_R_V4BX) {
        // Written as a subtraction so that a huge r_offset cannot wrap round the check.
        if (rel.r_offset > s->size || s->size - rel.r_offset < 4) continue;
        const uint32_t insn = arm_get32(bytes + rel.r_offset, big);
        // The low four bits of BX name the register: 0xe12fff13 asks for the veneer of r3.
        record_bx_veneer(link, t, insn & 0xf);
        continue;
      }
      // Local symbols have no hash entry, and the array begins at the first non-local one: with
      // sh_info 10, symbol 12 is hashes[2].
      if (index < symtab.sh_info || !hashes || index >= symbol_count) continue;
      elf_link_hash_entry *h = elf_link_follow(hashes[index - symtab.sh_info]);
      if (!h) continue;
      // Calls through a PLT entry need no glue (before sizing the field
      // holds a count and .plt is empty).
      if (h->plt.offset != -1 && t->root.splt && t->root.splt->size) continue;
      if ((h->machine_byte() & 3) == BRANCH_TO_THUMB) elf32_arm_add_arm_to_thumb_glue(link, h);
    }
    std::free(contents);
    if (!cached) std::free(relocs);
    if (!ok) return false;
  }
  return true;
}

bool elf32_arm_allocate_glue_contents(qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  QEL_ASSERT(t != nullptr);
  if (!t) return true;
  if (!allocate_glue_section(t, ".glue_7", t->arm_to_thumb_glue_size) ||
      !allocate_glue_section(t, ".glue_7t", t->thumb_to_arm_glue_size) ||
      !allocate_glue_section(t, ".vfp11_veneer", t->vfp11_veneer_size) ||
      !allocate_glue_section(t, ".text.stm32l4xx_veneer", t->stm32l4xx_veneer_size) ||
      !allocate_glue_section(t, ".v4_bx", t->v4_bx_size))
    return false;
  // The glue needs mapping entries of its own, because the section writer leaves a section with an
  // empty list unswapped in a BE8 link.
  elf32_arm_map_glue_sections(t, link);
  return true;
}

elf_link_hash_entry *elf32_arm_find_thumb_glue_symbol(qel_link_info *link, const char *name,
                                                      const char **error_text) {
  if (!elf32_arm_link_table_of(link) || !name) return nullptr;
  const std::string glue = std::string("__") + name + "_from_thumb";
  elf_link_hash_entry *h = lookup(link, glue.c_str());
  if (!h && error_text) {
    *error_text = qel_temp_printf("unable to find %s glue '%s' for '%s'", "Thumb",
                                  glue.c_str(), name);
    // If even the message could not be formatted, the general system error text takes its place.
    if (!*error_text) *error_text = qel_error_text(QEL_E_SYSCALL);
  }
  return h;
}

bool elf32_arm_prepare_export_glue(qel *output, qel_link_info *link) {
  elf32_arm_linker_table *t = link ? elf32_arm_link_table_of(link) : nullptr;
  if (!t) return true;
  elf32_arm_note_blx_availability(t);
  // Export glue is recorded only by dynamic sizing, which a link without
  // dynamic sections never runs: with BLX or without records nothing is
  // written.
  if (t->blx_available) return true;
  // The callback captures nothing and receives its context through the data pointer, so the three
  // values travel in this struct.
  struct walk {
    qel_link_info *link;
    qel *output;
    elf32_arm_linker_table *t;
  } w{link, output, t};
  qel_link_symbols_walk(
      link->hash,
      [](qel_link_hash_entry *entry, void *data) {
        auto *w = static_cast<walk *>(data);
        auto *h = reinterpret_cast<elf32_arm_linker_entry *>(entry);
        // Symbols without recorded export glue are passed over; returning true goes on with the
        // walk.
        if (h->export_glue_state <= 0) return true;
        asection *glue = elf32_arm_glue_section(w->t, ".glue_7");
        QEL_ASSERT(glue && glue->contents && glue->output_section);
        if (!glue || !glue->contents || !glue->output_section) return true;
        asection *section = entry->kind == LINK_HASH_DEFINED || entry->kind == LINK_HASH_DEFWEAK
                                ? entry->u.def.section
                                : nullptr;
        QEL_ASSERT(section && section->output_section);
        if (!section || !section->output_section) return true;
        // The entry jumps to the symbol's final address, so the output layout has to be settled
        // before this runs.
        const qel_vma value =
            section->output_section->vma + section->output_offset + entry->u.def.value;
        const char *error = nullptr;
        QEL_ASSERT(elf32_arm_write_arm_to_thumb_glue(w->link, entry->root.string,
                                                     section->owner, w->output, section,
                                                     value, glue, &error) != nullptr);
        return true;
      },
      &w);
  return true;
}

bool elf32_arm_size_glue_sections(qel *output, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  if (qel_link_relocatable(link)) return true;
  // BLX is settled before any entry is reserved because the entry size depends on it, and the
  // VFP11 mode before the erratum scans start.
  elf32_arm_note_blx_availability(t);
  qel_elf32_arm_choose_vfp11_fix(output, link);
  for (qel *in = static_cast<qel *>(link->input_files); in;
       in = static_cast<qel *>(in->link_next)) {
    // The glue owner holds the linker's own glue sections, so it is not scanned as an input.
    if (!elf32_arm_is_arm_file(in) || in == t->glue_owner) continue;
    qel_elf32_arm_collect_mapping_symbols(in);
    if (!qel_elf32_arm_process_before_allocation(in, link))
      _qel_report_error("errors encountered processing file %pB", in);
    if (!qel_elf32_arm_scan_vfp11_erratum(in, link) ||
        !qel_elf32_arm_scan_stm32l4xx_erratum(in, link))
      _qel_report_error("errors encountered processing file %pB", in);
  }
  // Comes last, since the contents are allocated once, at the size reached after the whole walk.
  return elf32_arm_allocate_glue_contents(link);
}
