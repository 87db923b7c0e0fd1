// The stub planner of an ARM link: stub groups over the output's code
// sections, the stub sections next to each group's last section, and the
// passes over every branch relocation of the ARM inputs that choose and
// make stubs (with the Cortex-A8 fix, also the scan for branches at a
// page end; on M-profile outputs, the secure-gateway scan and import
// library check of arm-cmse-plan.cc in the first pass), resizing the stub
// sections and re-laying out until a pass adds nothing.
#include "objfile/arm/arm-stub-plan.h"

#include "objfile/arm/arm-cmse-plan.h"
#include "objfile/arm/arm-errata.h"
#include "objfile/arm/arm-cmse.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-relocate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf-link/elf-stub-groups.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"

namespace {

constexpr unsigned STT_SECTION_TYPE = 3;
// Takes the place of a requested group size of 1 or -1; other magnitudes, zero included, go to the
// grouping unchanged.
constexpr int64_t DEFAULT_GROUP_SIZE = 4170000;

// Matches the suffix that stub_section_for appends, anywhere in the name. The planning loop zeroes
// just the sections that match, so other sections of the stub file keep their sizes between
// passes.
bool is_stub_section(const asection *s) {
  return s->name && std::strstr(s->name, ".__stub") != nullptr;
}

// The group array is indexed by section id and has highest_section_id + 1 entries, so a section
// with a higher id gets null, as does a call before the array exists. Callers must test the
// result.
elf32_arm_stub_group *group_of(const elf32_arm_linker_table *t, const asection *s) {
  return t->stub_groups && s->id <= t->highest_section_id ? &t->stub_groups[s->id] : nullptr;
}

// Linker-created and non-ELF files count as interworking, and both are settled before the ELF
// header is read. For the rest, EABI version 4 or later is enough; older files need the
// EF_ARM_INTERWORK flag.
bool file_has_interworking(const qel *file) {
  if (file->flags & FILE_LINKER_CREATED) return true;
  if (!qel_is_elf_file(file)) return true;
  const uint64_t flags = elf_tdata(file)->elf_header.e_flags;
  return elf32_arm_eabi_version(flags) >= 4 || (flags & EF_ARM_INTERWORK) != 0;
}

// A negative size asks for stubs only after the branches they serve, with the magnitude as the
// limit; the Cortex-A8 fix forces that placement whatever the sign. For example, -1 gives
// stubs_only_after and a size of 4170000.
void group_sections(elf32_arm_linker_table *t, int64_t group_size) {
  const bool stubs_only_after = group_size < 0 || t->cortex_a8_fix > 0;
  uint64_t size = uint64_t(group_size < 0 ? -group_size : group_size);
  if (size == 1) size = DEFAULT_GROUP_SIZE;
  // The callback exposes link_sec, which up to here chained the sections of one output section
  // together and from here on is read as the group's link section.
  elf_group_stub_sections(t->code_section_lists, t->highest_output_index, size,
                          stubs_only_after,
                          [&](asection *s) -> asection *& { return t->stub_groups[s->id].link_sec; });
  // With the lists gone, elf32_arm_note_code_section returns early, so a late call cannot
  // overwrite a link section with a list link.
  std::free(t->code_section_lists);
  t->code_section_lists = nullptr;
}

// The stub section for a stub of `kind` serving `section`, made when
// missing; *link_section gets the group's link section.
asection *stub_section_for(elf32_arm_linker_table *t, asection *section, uint32_t kind,
                           asection **link_section) {
  if (kind >= ARM_STUB_KIND_COUNT) _qel_internal_error(__FILE_NAME__, __LINE__, "stub kind");
  *link_section = nullptr;
  elf32_arm_stub_group *g = group_of(t, section);
  asection *link_sec = g ? g->link_sec : nullptr;
  if (!link_sec) {
    QEL_ASSERT_FAILED();
    return nullptr;
  }
  *link_section = link_sec;
  elf32_arm_stub_group *lg = group_of(t, link_sec);
  // The section's own cached stub section comes first, then the one recorded on the link section's
  // group. That second lookup is what lets the members of a group share one stub section.
  asection *stub = g->stub_sec ? g->stub_sec : lg ? lg->stub_sec : nullptr;
  if (!stub) {
    if (!t->add_stub_section_fn || !link_sec->output_section) return nullptr;
    const std::string base = link_sec->name ? link_sec->name : "";
    // The 8 extra bytes hold the seven characters of the suffix and the terminating NUL: ".text"
    // needs 5 + 8 = 13 bytes for ".text.__stub". The arena keeps the name alive after this call,
    // unlike the local string.
    char *name = static_cast<char *>(qel_arena_alloc(t->stub_file, base.size() + 8));
    if (!name) return nullptr;
    std::memcpy(name, base.c_str(), base.size());
    std::memcpy(name + base.size(), ".__stub", 8);
    stub = t->add_stub_section_fn(name, link_sec->output_section, link_sec, 3);
    if (!stub) return nullptr;
    stub->flags |= SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_RELOCS | SECTION_READ_ONLY |
                   SECTION_CODE | SECTION_HAS_CONTENTS | SECTION_CONTENTS_IN_MEMORY |
                   SECTION_KEEP;
    // Recorded on the link section's group as well, so that the next member of the group finds
    // this section instead of making another.
    if (lg) lg->stub_sec = stub;
  }
  g->stub_sec = stub;
  return stub;
}

// What one branch relocation reaches.
struct branch_target {
  asection *section = nullptr;
  qel_vma value = 0;  // in `section`, addend included
  // The output address reached: value plus the output address of the section, or the PLT entry's
  // address when has_plt is set.
  qel_vma destination = 0;
  unsigned symbol_type = 0;
  arm_st_branch_type branch_type = BRANCH_TO_ARM;
  // Null for local symbols and for the TLS trampoline; the stub is then named from the target
  // section's id instead of a symbol name.
  elf_link_hash_entry *h = nullptr;
  const char *name = nullptr;
  bool has_plt = false;
};

// Makes or re-aims the stub one branch needs: 1 made, 0 nothing new, -1
// failure.
int plan_branch(qel_link_info *link, elf32_arm_linker_table *t, qel *input, asection *section,
                const Elf_Internal_Rela &rel, const branch_target &target,
                const arm_output_arch &arch, arm_stub_choice *chosen) {
  // In 32-bit ELF the low 8 bits of r_info are the relocation type and the rest is the symbol
  // index: 0x51c is type 28 on symbol 5.
  const unsigned r_type = unsigned(rel.r_info & 0xff);
  arm_stub_request q;
  q.r_type = r_type;
  q.branch_type = target.branch_type;
  // Both ends of the branch are output addresses under the current layout, so the same relocation
  // can get a different answer after a relayout.
  q.location = elf32_arm_output_address(section) + rel.r_offset;
  q.destination = target.destination;
  q.symbol_absolute = target.section == QEL_ABS_SECTION;
  q.has_plt_entry = target.has_plt;
  q.plt_entry_address = target.destination;
  q.pic = qel_link_pic(link) || t->pic_veneers;
  q.blx_available = t->blx_available != 0;
  q.pure_code_section = (section->flags & SECTION_PURE_CODE) != 0;
  // Standard sections and sections without an owner are ruled out first, since
  // file_has_interworking reads the owning file's flags.
  q.target_lacks_interworking = target.section && target.section->owner &&
                                !qel_is_standard_section(target.section) &&
                                !file_has_interworking(target.section->owner);
  q.arch = arch;
  const arm_stub_choice c = elf32_arm_choose_stub_kind(q);
  *chosen = c;
  // The choice has already been stored for the caller, because plan_file uses its destination and
  // branch type for Cortex-A8 candidates even when no stub is needed.
  if (c.kind == STUB_NONE) return 0;
  if (c.pure_code_warning)
    _qel_report_error(
        "%pB(%pA): warning: long branch veneers used in section with SHF_ARM_PURECODE section "
        "attribute is only supported for M-profile targets that implement the movw "
        "instruction",
        input, section);
  if (c.caller_mode)
    _qel_report_error(
        "%pB(%s): warning: interworking not enabled; first occurrence: %pB: %s call to %s",
        target.section->owner, target.name ? target.name : "", input, c.caller_mode,
        c.callee_mode);
  asection *link_sec = nullptr;
  elf32_arm_stub_group *g = group_of(t, section);
  link_sec = g ? g->link_sec : nullptr;
  if (!link_sec) {
    QEL_ASSERT_FAILED();
    return 0;
  }
  // The key starts from the group's link section, not the branch's own section, so branches from
  // different sections of one group can share a stub to the same target.
  const std::string name = elf32_arm_make_stub_name(
      link_sec->id, target.h ? target.name : nullptr, target.section ? target.section->id : 0,
      unsigned(rel.r_info >> 8), uint32_t(rel.r_addend), c.kind, r_type);
  auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(
      qel_hash_find(&t->stub_table, name.c_str(), false, false));
  // An entry from an earlier branch or pass is only re-aimed, since the target's offset may have
  // moved. Returning 0 keeps it from counting as a change, which is what lets the passes come to
  // an end.
  if (stub) {
    stub->target_value = target.value;
    return 0;
  }
  // The section is obtained before the entry is inserted, so a failure here leaves no entry
  // without a section in the table. Both failures end in the error below.
  asection *stub_sec = stub_section_for(t, section, c.kind, &link_sec);
  if (stub_sec)
    stub = reinterpret_cast<elf32_arm_stub_entry *>(
        qel_hash_find(&t->stub_table, name.c_str(), true, true));
  if (!stub) {
    _qel_report_error("%pB: cannot create stub entry %s", section->owner, name.c_str());
    return -1;
  }
  stub->stub_section = stub_sec;
  // An offset of -1 marks the stub as not yet placed; size_one_stub adds only such entries to
  // their section's size.
  stub->stub_offset = qel_vma(-1);
  stub->id_sec = link_sec;
  stub->stub_kind = c.kind;
  stub->target_value = target.value;
  stub->target_section = target.section;
  stub->h = target.h;
  stub->branch_type = c.branch_type;
  const std::string out = elf32_arm_stub_output_name(target.name, r_type, c.branch_type, c.kind);
  // The table entry outlives the local string, so the name is copied into the stub file's arena
  // with its NUL.
  char *copy = static_cast<char *>(qel_arena_alloc(t->stub_file, out.size() + 1));
  if (!copy) return -1;
  std::memcpy(copy, out.c_str(), out.size() + 1);
  stub->output_name = copy;
  return 1;
}

// One input's pass; false on failure, *changed when a stub was made.
bool scan_cortex_a8(qel_link_info *link, elf32_arm_linker_table *t, qel *input,
                    std::vector<arm_a8_candidate> &candidates, std::vector<arm_a8_fix> &fixes);

// Each branch relocation is resolved to a section, offset and output address by one of three
// routes: TLS trampoline, local symbol or global symbol. plan_branch then decides on a stub.
// Candidates for the Cortex-A8 scan are gathered along the way and belong to this input alone, so
// the scan runs once the whole input has been walked.
bool plan_file(qel_link_info *link, elf32_arm_linker_table *t, qel *input,
               const arm_output_arch &arch, bool *changed, std::vector<arm_a8_fix> &fixes) {
  std::vector<arm_a8_candidate> candidates;
  Elf_Internal_Shdr *symtab = &elf_tdata(input)->symtab_hdr;
  // In an ELF symbol table header sh_info is the index of the first non-local symbol, hence the
  // number of locals. The hash array covers only the globals: with 10 locals, symbol 13 is
  // hashes[3].
  const uint64_t locals = symtab->sh_info;
  // A zero entry size gives a count of 0 instead of a division by zero, and a global index is then
  // rejected as bad.
  const uint64_t symbol_count = symtab->sh_entsize ? symtab->sh_size / symtab->sh_entsize : 0;
  auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(input)->sym_hashes);
  std::vector<Elf_Internal_Sym> local_symbols;
  const bool walked = elf_for_each_output_code_relocs(input, link, [&](asection *section,
                                                                      Elf_Internal_Rela *relocs) {
    for (uint32_t i = 0; i < section->reloc_count; ++i) {
      const Elf_Internal_Rela &rel = relocs[i];
      const unsigned r_type = unsigned(rel.r_info & 0xff);
      if (!arm_stub_branch_reloc(r_type)) continue;
      // A static link relaxes every TLS call.
      if ((r_type == ARM_R_TLS_CALL || r_type == ARM_R_THM_TLS_CALL) &&
          qel_link_output_kind_of(link) != LINK_OUTPUT_SHARED)
        continue;
      const uint64_t index = rel.r_info >> 8;
      branch_target target;
      if (r_type == ARM_R_TLS_CALL || r_type == ARM_R_THM_TLS_CALL) {
        // A descriptor call branches to the TLS trampoline in .plt, not to
        // its variable: the relocation pass looks the stub up by that.
        // Without the trampoline no symbol kept its descriptor: the
        // relocation pass relaxes the call, which needs no stub.
        asection *plt = t->root.splt;
        if (!plt || t->tls_trampoline_offset == 0 || t->tls_trampoline_offset == qel_vma(-1))
          continue;
        target.section = plt;
        target.value = t->tls_trampoline_offset;
        target.destination = elf32_arm_output_address(plt) + target.value;
        target.symbol_type = 2;  // STT_FUNC
        target.branch_type = BRANCH_TO_ARM;
      } else if (index < locals) {
        // Locals are read on the first relocation that needs them. Since index < locals, the count
        // is at least 1, so the vector is non-empty afterwards and the read is not repeated in
        // this pass.
        if (local_symbols.empty()) {
          local_symbols.resize(locals);
          if (!qel_elf_get_elf_syms(input, symtab, locals, 0, local_symbols.data(), nullptr,
                                    nullptr))
            return false;
        }
        const Elf_Internal_Sym &sym = local_symbols[index];
        target.section = qel_elf_section_at_index(input, sym.st_shndx);
        if (!target.section) continue;
        // For a section symbol the addend alone gives the offset. With an addend of 0x40 and the
        // section at output address 0x8000, value is 0x40 and destination 0x8040.
        const qel_vma value = (sym.st_info & 0xf) == STT_SECTION_TYPE ? 0 : sym.st_value;
        target.value = value + rel.r_addend;
        target.destination = target.value + elf32_arm_output_address(target.section);
        target.symbol_type = sym.st_info & 0xf;
        target.branch_type = arm_st_branch_type(sym.st_target_internal & 3);
        target.name = qel_elf_lookup_string(input, symtab->sh_link, sym.st_name);
      } else {
        if (!hashes || index >= symbol_count) {
          _qel_report_error("%pB(%pA+%#lx): bad symbol index: %lu", input, section,
                            (unsigned long)rel.r_offset, (unsigned long)index);
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        elf_link_hash_entry *h = elf_link_follow(hashes[index - locals]);
        if (!h) continue;
        // An entry counts only if .plt exists, has a size and the symbol's offset is not -1. When
        // it does count, the branch goes to the PLT even if the symbol is defined.
        target.has_plt = t->root.splt && t->root.splt->size && h->plt.offset != -1;
        switch (h->root.kind) {
          case LINK_HASH_DEFINED:
          case LINK_HASH_DEFWEAK:
            break;
          case LINK_HASH_UNDEFINED:
          case LINK_HASH_UNDEFWEAK:
            // An undefined symbol without a PLT entry gives no address to measure a distance to,
            // so the relocation is passed over without an error.
            if (!target.has_plt) continue;
            break;
          default:
            _qel_report_error("%pB(%pA+%#lx): branch to `%s', which is neither defined nor "
                              "undefined",
                              input, section, (unsigned long)rel.r_offset, h->root.root.string);
            qel_set_error(QEL_E_BAD_VALUE);
            return false;
        }
        if (target.has_plt) {
          target.section = t->root.splt;
          // The PLT entry's offset is used as it stands; the addend, which the defined-symbol
          // route adds, is left out here.
          target.value = qel_vma(h->plt.offset);
          target.destination = elf32_arm_output_address(target.section) + target.value;
        } else {
          target.section = h->root.u.def.section;
          target.value = h->root.u.def.value + rel.r_addend;
          target.destination = target.value + elf32_arm_output_address(target.section);
        }
        target.h = h;
        target.name = h->root.root.string;
        target.symbol_type = h->type();
        target.branch_type = arm_st_branch_type(h->machine_byte() & 3);
      }
      arm_stub_choice choice;
      const int made = plan_branch(link, t, input, section, rel, target, arch, &choice);
      if (made < 0) return false;
      if (made > 0) *changed = true;
      const qel_vma at = elf32_arm_output_address(section) + rel.r_offset;
      // These relocations are on 32-bit Thumb branches, and an address ending in 0xffe puts the
      // two halfwords on different 4 KB pages. A section at 0x8000 with a branch at offset 0xffe
      // gives 0x8ffe, so the instruction runs on into the page at 0x9000.
      if (t->cortex_a8_fix > 0 && (at & 0xfff) == 0xffe &&
          (r_type == ARM_R_THM_CALL || r_type == ARM_R_THM_XPC22 ||
           r_type == ARM_R_THM_JUMP24 || r_type == ARM_R_THM_JUMP19)) {
        arm_a8_candidate a;
        a.address = at;
        // Destination and branch type come from the stub choice, not from the symbol, so the scan
        // works with what elf32_arm_choose_stub_kind settled on.
        a.destination = choice.destination;
        a.r_type = r_type;
        a.branch_type = choice.branch_type;
        // Tells the scan that this branch already goes through a stub.
        a.served = choice.kind != STUB_NONE;
        a.has_thumb_glue =
            target.name && elf32_arm_find_thumb_glue_symbol(link, target.name, nullptr);
        a.uses_plt = target.has_plt;
        candidates.push_back(a);
      }
    }
    return true;
  });
  if (!walked) return false;
  // Without the fix enabled the scan is skipped and the pass counts as a success.
  return t->cortex_a8_fix <= 0 || scan_cortex_a8(link, t, input, candidates, fixes);
}

bool scan_cortex_a8(qel_link_info *, elf32_arm_linker_table *t, qel *input,
                    std::vector<arm_a8_candidate> &candidates, std::vector<arm_a8_fix> &fixes) {
  // Candidates were collected in relocation order, which need not follow addresses.
  std::sort(candidates.begin(), candidates.end(),
            [](const arm_a8_candidate &a, const arm_a8_candidate &b) { return a.address < b.address; });
  for (asection *s = input->sections_first; s; s = s->next) {
    const elf_section_info *info = elf_section_data(s);
    const arm_section_data *data = elf32_arm_section_data(s);
    // Only executable PROGBITS sections that reach the output and have mapping symbols are
    // scanned; without the mapping, Thumb code could not be told from ARM code or data.
    if (!info || !data || info->this_hdr.sh_type != 1 /* SHT_PROGBITS */ ||
        !(info->this_hdr.sh_flags & 0x4 /* SHF_EXECINSTR */) || (s->flags & SECTION_EXCLUDED) ||
        !s->output_section || qel_is_abs_section(s->output_section) || !data->map ||
        data->mapping_count == 0)
      continue;
    std::vector<qel_byte> contents(s->size);
    if (s->size && !qel_section_fetch_contents(input, s, contents.data(), 0, s->size))
      return false;
    const auto spans = arm_mapping_spans({data->map, data->mapping_count}, s->size, 't');
    // The scan gets the section's output address because a branch's place within its page depends
    // on the layout. That is why it is repeated on every pass, with new results each time.
    for (const arm_a8_fix_site &site :
         arm_scan_cortex_a8(contents, spans, elf32_arm_output_address(s), candidates,
                            t->blx_available != 0, elf32_arm_big_endian(input)))
      fixes.push_back({s, site.offset, site.target_offset, site.insn, uint32_t(site.kind),
                       uint8_t(site.branch_type)});
  }
  return true;
}

// Compares position by position, so both lists must be in the same order, which the fixed walk
// over inputs and sections provides. Changes in target or kind do not count as a difference; the
// planner uses the latest list after the loop, so those values are still current.
bool same_fixes(const std::vector<arm_a8_fix> &a, const std::vector<arm_a8_fix> &b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].section != b[i].section || a[i].offset != b[i].offset) return false;
  return true;
}

// The stub entries of the Cortex-A8 fixes, once the layout is stable.
bool make_a8_stubs(elf32_arm_linker_table *t, const std::vector<arm_a8_fix> &fixes) {
  // Entries are made only after the last pass because a relayout can make a fix disappear, and an
  // entry added earlier would stay in the table. The space was already counted in the planning
  // loop.
  for (const arm_a8_fix &f : fixes) {
    asection *link_sec = nullptr;
    asection *stub_sec = stub_section_for(t, f.section, f.kind, &link_sec);
    // The key is the section id and the branch's offset, so a fix belongs to one instruction and
    // is not shared between branches.
    const std::string name = arm_a8_stub_name(f.section->id, f.offset);
    auto *stub = stub_sec ? reinterpret_cast<elf32_arm_stub_entry *>(
                                qel_hash_find(&t->stub_table, name.c_str(), true, true))
                          : nullptr;
    if (!stub) {
      _qel_report_error("%pB: cannot create stub entry %s", f.section->owner, name.c_str());
      return false;
    }
    // The template and size are filled in here because size_one_stub does not run again once the
    // loop has ended.
    const auto insns = arm_stub_template(f.kind);
    stub->stub_section = stub_sec;
    stub->id_sec = link_sec;
    stub->stub_offset = qel_vma(-1);
    stub->stub_kind = f.kind;
    stub->source_value = f.offset;
    // Source and target offsets are both relative to the section that holds the branch.
    stub->target_section = f.section;
    stub->target_value = f.target_offset;
    stub->orig_insn = f.insn;
    stub->branch_type = f.branch_type;
    stub->stub_template = insns.data();
    stub->stub_template_size = int32_t(insns.size());
    stub->stub_size = int32_t(arm_stub_template_size(insns));
    const std::string out = "__a8_" + name;
    char *copy = static_cast<char *>(qel_arena_alloc(t->stub_file, out.size() + 1));
    if (!copy) return false;
    std::memcpy(copy, out.c_str(), out.size() + 1);
    stub->output_name = copy;
  }
  // Replaces any list from an earlier call. With no fixes the table is left with a null pointer
  // and a count of 0.
  std::free(t->a8_fixes);
  t->a8_fixes = nullptr;
  t->a8_fix_count = 0;
  if (!fixes.empty()) {
    t->a8_fixes = static_cast<arm_a8_fix *>(std::malloc(fixes.size() * sizeof(arm_a8_fix)));
    if (!t->a8_fixes) return false;
    // A byte copy, so arm_a8_fix must stay trivially copyable.
    std::memcpy(t->a8_fixes, fixes.data(), fixes.size() * sizeof(arm_a8_fix));
    t->a8_fix_count = uint32_t(fixes.size());
  }
  return true;
}

// Called for each table entry during sizing. An entry whose template size is zero keeps its
// stub_size; the others are refreshed from the template of their kind. Returning true keeps the
// walk going.
bool size_one_stub(qel_hash_entry *entry, void *) {
  auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(entry);
  if (stub->stub_template_size != 0) {
    const auto insns = arm_stub_template(stub->stub_kind);
    stub->stub_template = insns.data();
    stub->stub_template_size = int32_t(insns.size());
    stub->stub_size = int32_t(arm_stub_template_size(insns));
  }
  // Sizes are rounded up to a multiple of 8, so 12 bytes take 16 and 8 stay 8. Entries that
  // already have an offset add nothing.
  if (stub->stub_offset == qel_vma(-1) && stub->stub_section)
    stub->stub_section->size += (qel_size_type(stub->stub_size) + 7) & ~qel_size_type(7);
  return true;
}

}  // namespace

// Must run before elf32_arm_note_code_section, which in turn must see the code sections before
// elf32_arm_plan_stubs. Returns 0 when there is no ARM link table, -1 when memory runs out and 1
// when the tables are ready.
int elf32_arm_prepare_stub_groups(qel *output, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return 0;
  uint32_t files = 0, top_id = 0;
  for (qel *in = static_cast<qel *>(link->input_files); in;
       in = static_cast<qel *>(in->link_next)) {
    ++files;
    for (asection *s = in->sections_first; s; s = s->next)
      if (s->id > top_id) top_id = s->id;
  }
  // The stub file's sections need slots too, and they are covered here even if that file is not on
  // the input list.
  if (t->stub_file)
    for (asection *s = t->stub_file->sections_first; s; s = s->next)
      if (s->id > top_id) top_id = s->id;
  t->input_file_count = files;
  t->highest_section_id = top_id;
  std::free(t->stub_groups);
  // Zeroed memory matters: a null link_sec means no group and a null stub_sec means no stub
  // section yet. The extra element makes the highest id a valid index.
  t->stub_groups = static_cast<elf32_arm_stub_group *>(
      std::calloc(size_t(top_id) + 1, sizeof(elf32_arm_stub_group)));
  if (!t->stub_groups) return -1;
  uint32_t top_index = 0;
  for (asection *s = output->sections_first; s; s = s->next)
    if (s->index > top_index) top_index = s->index;
  t->highest_output_index = top_index;
  std::free(t->code_section_lists);
  t->code_section_lists =
      static_cast<asection **>(std::malloc((size_t(top_index) + 1) * sizeof(asection *)));
  if (!t->code_section_lists) return -1;
  // The absolute section marks an index that takes no code, and null marks an empty list. With
  // code at index 1 and data at index 2, the array is absolute, null, absolute.
  for (uint32_t i = 0; i <= top_index; ++i) t->code_section_lists[i] = QEL_ABS_SECTION;
  for (asection *s = output->sections_first; s; s = s->next)
    if (s->flags & SECTION_CODE) t->code_section_lists[s->index] = nullptr;
  return 1;
}

// Pushes the section on the front of its output section's list, using link_sec as the next
// pointer. Sections noted as A, B, C are therefore chained C, B, A. Sections without code, without
// an output section or outside the tables are ignored.
void elf32_arm_note_code_section(qel_link_info *link, asection *section) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || !t->code_section_lists || !(section->flags & SECTION_CODE) ||
      !section->output_section || section->output_section->index > t->highest_output_index)
    return;
  elf32_arm_stub_group *g = group_of(t, section);
  asection **head = &t->code_section_lists[section->output_section->index];
  if (!g || *head == QEL_ABS_SECTION) return;
  g->link_sec = *head;
  *head = section;
}

// Gives the group's link section only once elf32_arm_plan_stubs has done the grouping; before that
// the same field holds a list link. Null means the section has no slot or no group.
asection *elf32_arm_stub_link_section(const elf32_arm_linker_table *t, const asection *section) {
  const elf32_arm_stub_group *g = group_of(t, section);
  return g ? g->link_sec : nullptr;
}

// Each pass plans against the current addresses, rebuilds the stub section sizes and lays the
// output out again, since growing stub sections can push other branches out of range. Stub entries
// are kept from pass to pass, while the Cortex-A8 fixes are collected afresh.
bool elf32_arm_plan_stubs(qel *output, qel *stub_file, qel_link_info *link, int64_t group_size,
                          elf32_arm_add_stub_section_fn add_stub_section,
                          elf32_arm_relayout_fn relayout) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || !stub_file) return false;
  if (stub_file->target && stub_file->target->set_machine && output->arch_info)
    stub_file->target->set_machine(stub_file, output->arch_info->arch,
                                   output->arch_info->machine);
  // Stored in the link table because stub_section_for, called deep inside the passes, needs the
  // file and the callback.
  t->stub_file = stub_file;
  t->add_stub_section_fn = add_stub_section;
  t->relayout_fn = relayout;
  group_sections(t, group_size);
  // The page-end test in the first pass depends on output addresses, so they are brought up to
  // date first.
  if (t->cortex_a8_fix > 0 && relayout) relayout();
  const arm_output_arch arch = elf32_arm_output_arch_of(output);
  std::vector<arm_a8_fix> fixes, previous;
  // An import library failure does not stop the planning; it only turns the final result into
  // false.
  bool implib_failed = false;
  for (bool first = true;; first = false) {
    bool changed = false;
    fixes.clear();
    int veneers = 0;
    for (qel *in = static_cast<qel *>(link->input_files); in;
         in = static_cast<qel *>(in->link_next)) {
      // Shared libraries, linker-created files and inputs whose symbol table has no locals are
      // passed over, for the secure-gateway scan too.
      if (!elf32_arm_is_arm_file(in) || (in->flags & (FILE_DYNAMIC_OBJECT | FILE_LINKER_CREATED)) ||
          elf_tdata(in)->symtab_hdr.sh_info == 0)
        continue;
      if (first && arch.cpu_arch_profile == 'M' &&
          !elf32_arm_cmse_scan(in, link, t, arch.cpu_arch, arch.cpu_arch_profile, &veneers))
        return false;
      if (!plan_file(link, t, in, arch, &changed, fixes)) return false;
    }
    if (first) {
      // Starts from the veneers found by the scans and can be altered by the check. A positive
      // result forces a resize even if no branch needed a stub.
      int made = veneers;
      if (!elf32_arm_cmse_check_import_library(link, t, veneers, &made)) implib_failed = true;
      if (made > 0) changed = true;
    }
    // Both conditions are needed: fixes are not in the stub table yet, so a change among them does
    // not set changed. As previous starts empty, a link that needs nothing leaves on the first
    // pass without a resize.
    if (!changed && same_fixes(fixes, previous)) break;
    previous = fixes;
    // Sizes are rebuilt from the whole table, so they must start from zero or earlier stubs would
    // be counted again on each pass.
    for (asection *s = stub_file->sections_first; s; s = s->next)
      if (is_stub_section(s)) s->size = 0;
    // The secure-gateway section starts from its minimum size instead of zero, and the walk adds
    // the entries not yet placed.
    if (t->sg_stub_section) t->sg_stub_section->size = t->sg_stubs_min_size;
    qel_hash_walk(&t->stub_table, size_one_stub, nullptr);
    // Rounded up only after the walk has added its entries; the mask works only if the alignment
    // is a power of two.
    if (t->sg_stub_section)
      t->sg_stub_section->size = (t->sg_stub_section->size + CMSE_SG_SECTION_ALIGN - 1) &
                                 ~qel_size_type(CMSE_SG_SECTION_ALIGN - 1);
    // Fixes have no table entries during the loop, so the walk misses them and their space is
    // added here. This may also create a stub section, which is why it comes before the relayout.
    for (const arm_a8_fix &f : fixes) {
      asection *link_sec = nullptr;
      asection *stub_sec = stub_section_for(t, f.section, f.kind, &link_sec);
      if (!stub_sec) return false;
      stub_sec->size += arm_stub_size(f.kind);
    }
    if (relayout) relayout();
  }
  if (t->cortex_a8_fix > 0 && !make_a8_stubs(t, fixes)) return false;
  return !implib_failed;
}
