// The stub planner of an AArch64 link: the erratum scans, the grouping of
// code sections, and the passes over every JUMP26 and CALL26 relocation
// that make the stubs far branches need, re-laying out after each change
// until a pass changes nothing.
#include <cstdlib>
#include <vector>

#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/aarch64/aarch64-reloc-check.h"
#include "objfile/aarch64/aarch64-stub-sections.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

namespace {

// A section symbol stands for the start of its section, so plan_file counts its value as 0 and
// lets the addend give the place.
constexpr unsigned STT_SECTION = 3;

// A destination in a section that has no place in the output is 0.
qel_vma address_of(const asection *section, qel_vma offset) {
  // The 0 does not reach the stub planner, because plan_file drops destinations without an output
  // section before planning.
  return section->output_section ? aarch64_output_address(section) + offset : 0;
}

// The destination's first instruction, none when it cannot be read.
std::optional<uint32_t> first_word(const aarch64_branch_destination &d,
                                   const aarch64_stub_plan_options &options) {
  // For the PLT the word comes from the options, and the section's contents are not read.
  if (d.section == options.plt) return options.plt_entry_first_word;
  qel_byte word[4];
  qel *owner = d.section->owner;
  if (!owner || !qel_section_fetch_contents(owner, d.section, word, d.value + d.addend, 4))
    return std::nullopt;
  // A64 instructions are little-endian even when the data is big-endian, so the load does not
  // depend on the target.
  return uint32_t(qel_load_le32(word));
}

// One input file's pass: answers false on failure, sets *changed.
bool plan_file(qel *input, qel_link_info *link, elf_aarch64_stub_state *state,
               const aarch64_stub_plan_options &options, bool *changed) {
  Elf_Internal_Shdr *symtab = &elf_tdata(input)->symtab_hdr;
  const uint64_t locals = symtab->sh_info;
  std::vector<Elf_Internal_Sym> local_symbols;
  auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(input)->sym_hashes);
  const uint64_t symbol_count = symtab->sh_size / elf_class_of(input)->sym_bytes;
  // The ILP32 ABI packs r_info as a 32-bit ELF file does, with the type in the low 8 bits: 0x515
  // is type 21 on symbol 5. Otherwise both halves have 32 bits, and 0x50000011b is type 283 on
  // symbol 5.
  const unsigned shift = options.ilp32 ? 8 : 32;
  const uint64_t type_mask = options.ilp32 ? 0xff : 0xffffffff;
  const uint32_t jump26 = options.ilp32 ? 20 : 282, call26 = options.ilp32 ? 21 : 283;

  // Inside the callback, continue skips a single relocation, while returning false fails the whole
  // file.
  return elf_for_each_output_code_relocs(input, link, [&](asection *section,
                                                          Elf_Internal_Rela *relocs) {
    for (uint32_t i = 0; i < section->reloc_count; ++i) {
      const Elf_Internal_Rela &rel = relocs[i];
      const uint64_t type = rel.r_info & type_mask;
      // The relocation scan refused these already; a section it did not
      // see gets the same report.
      if (!aarch64_howto_of_type(input, type)) {
        aarch64_check_reloc(input, link, section, rel, type, nullptr,
                            aarch64_symbol_kind::none, nullptr);
        return false;
      }
      if (type != jump26 && type != call26) continue;
      const uint64_t index = rel.r_info >> shift;
      aarch64_branch_destination d{};
      d.link = link;
      // Symbols below sh_info are local and come from the file's own table; the others go through
      // the link's hash entries.
      if (index < locals) {
        // The local symbols are read at the first branch that needs them and kept for the rest of
        // this file's pass. The index is below locals, so the vector is not empty after the resize
        // and is not read twice.
        if (local_symbols.empty()) {
          local_symbols.resize(locals);
          if (!qel_elf_get_elf_syms(input, symtab, locals, 0, local_symbols.data(), nullptr,
                                    nullptr))
            return false;
        }
        const Elf_Internal_Sym &sym = local_symbols[index];
        d.section = qel_elf_section_at_index(input, sym.st_shndx);
        // With no section behind the symbol there is no place to branch to, so no stub is planned.
        if (!d.section) continue;
        d.value = (sym.st_info & 0xf) == STT_SECTION ? 0 : sym.st_value;
        d.addend = rel.r_addend;
        d.address = address_of(d.section, d.value + d.addend);
        d.name = qel_elf_lookup_string(input, symtab->sh_link, sym.st_name);
        d.symbol_type = sym.st_info & 0xf;
      } else {
        // Symbol indices beyond the table are a damaged input.
        if (!hashes || index >= symbol_count) {
          _qel_report_error("%pB(%pA+%#lx): bad symbol index: %lu", input, section,
                            (unsigned long)rel.r_offset, (unsigned long)index);
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        // The hash array begins at the first global symbol, hence the subtraction; forwarding
        // entries are followed to the symbol that really holds the definition.
        elf_link_hash_entry *h = elf_link_follow(hashes[index - locals]);
        if (!h) continue;
        // An offset of -1 marks a symbol without a PLT entry.
        const bool has_plt = options.plt && h->plt.offset != -1;
        switch (h->root.kind) {
          case LINK_HASH_UNDEFINED:
          case LINK_HASH_UNDEFWEAK:
            // An undefined symbol can only be reached through its PLT entry; without one there is
            // no address to measure against.
            if (!has_plt) continue;
            break;
          case LINK_HASH_DEFINED:
          case LINK_HASH_DEFWEAK:
            break;
          default:
            _qel_report_error("%pB(%pA+%#lx): branch to `%s', which is neither defined nor "
                              "undefined",
                              input, section, (unsigned long)rel.r_offset,
                              h->root.root.string);
            qel_set_error(QEL_E_BAD_VALUE);
            return false;
        }
        // The PLT entry wins even over a definition in the link. The addend stays 0 from the
        // initialisation of d, since the branch must land on the start of the entry.
        if (has_plt) {
          d.section = options.plt;
          d.value = qel_vma(h->plt.offset);
          d.address = address_of(d.section, d.value);
        } else {
          d.section = h->root.u.def.section;
          d.value = h->root.u.def.value;
          d.addend = rel.r_addend;
          d.address = address_of(d.section, d.value + d.addend);
        }
        d.h = h;
        d.name = h->root.root.string;
        d.symbol_type = uint8_t(h->type());
      }
      // A destination with no place in the output is the relocation
      // pass's to refuse or cancel; no stub reaches it.
      if (!d.section->output_section ||
          (!qel_is_abs_section(d.section) && qel_is_abs_section(d.section->output_section)))
        continue;
      // The answer is negative on failure, positive when the plan changed and 0 when nothing was
      // needed. The destination's first instruction is fetched only for BTI links.
      const int made = aarch64_plan_branch_stub(
          state, section, &rel, d, options.ilp32, options.bti,
          options.bti ? first_word(d, options) : std::nullopt);
      if (made < 0) {
        return false;
      }
      if (made > 0) *changed = true;
    }
    return true;
  });
}

// Stub sections must have their new sizes before layout runs, or the addresses would be computed
// from the old ones. A missing callback leaves the layout as it is.
void resize_and_relayout(elf_aarch64_stub_state *state, unsigned erratum_843419) {
  elf64_aarch64_resize_stub_sections(state, erratum_843419);
  if (state->relayout) state->relayout();
}

}  // namespace

// Runs the planning steps in a fixed order: 843419 veneers, section grouping, 835769 veneers, then
// branch stubs until nothing changes. Each step that may add code is followed by a resize and
// layout, so the next one sees current addresses. False means a step failed.
bool elf64_aarch64_plan_stubs(qel *output, qel *stub_file, qel_link_info *link,
                              elf_aarch64_stub_state *state,
                              const aarch64_stub_plan_options &options,
                              elf_aarch64_add_stub_section_fn add_stub_section,
                              elf_aarch64_relayout_fn relayout) {
  // The stub file takes the output's architecture and machine.
  if (stub_file->target && stub_file->target->set_machine && output->arch_info)
    stub_file->target->set_machine(stub_file, output->arch_info->arch,
                                   output->arch_info->machine);
  // Stored before any planning, because resize_and_relayout finds the layout callback through the
  // state.
  state->stub_file = stub_file;
  state->add_stub_section = add_stub_section;
  state->relayout = relayout;

  // Applies a step to the input files in link order and stops at the first that fails.
  const auto inputs = [&](auto &&step) {
    for (qel *input = link->input_files; input; input = static_cast<qel *>(input->link_next))
      if (!step(input)) return false;
    return true;
  };
  if (options.erratum_843419 != ERRAT_NONE) {
    if (!inputs([&](qel *input) {
          return aarch64_plan_843419_veneers(state, input, options.erratum_843419);
        }))
      return false;
    resize_and_relayout(state, options.erratum_843419);
  }
  aarch64_group_sections(state, options.group_size);
  if (options.erratum_835769) {
    // One counter runs through all input files, so it carries on from file to file instead of
    // starting again at 0.
    int counter = 0;
    if (!inputs([&](qel *input) { return aarch64_plan_835769_veneers(state, input, &counter); }))
      return false;
    resize_and_relayout(state, options.erratum_843419);
  }
  // New stubs move code, and a branch that was in reach of its destination, 128 MiB either way,
  // may no longer be. All branches are therefore looked at again after each change, and only a
  // pass without changes ends the loop.
  for (;;) {
    bool changed = false;
    if (!inputs([&](qel *input) {
          // Even an otherwise empty ELF symbol table has its null entry counted as local, so an
          // sh_info of 0 means the file has no symbols for a relocation to name.
          if (!qel_is_aarch64_elf(input) || (input->flags & FILE_LINKER_CREATED) ||
              elf_tdata(input)->symtab_hdr.sh_info == 0)
            return true;
          return plan_file(input, link, state, options, &changed);
        }))
      return false;
    if (!changed) return true;
    resize_and_relayout(state, options.erratum_843419);
  }
}

// Redirects instructions in one section's contents to the veneers planned earlier, for whichever
// errata are enabled. It works on the caller's buffer in place, so it must run before those
// contents are written out.
bool elf64_aarch64_apply_erratum_fixes(elf_aarch64_stub_state *state, qel_link_info *link,
                                       asection *section, qel_byte *contents,
                                       int erratum_835769, unsigned erratum_843419) {
  if (!state) return false;
  // The arguments live on the stack and are shared by both walks, which end before the function
  // returns. Each walk goes over the whole stub table for this one section, so the callback needs
  // the section to tell which veneers concern it.
  elf_aarch64_erratum_fix_args args{link, section, contents, erratum_843419};
  if (erratum_835769)
    qel_hash_walk(&state->stub_table, elf64_aarch64_branch_to_835769_veneer, &args);
  if (erratum_843419)
    qel_hash_walk(&state->stub_table, _qel_aarch64_erratum_843419_branch_to_stub, &args);
  // The ELF layer writes the patched contents itself.
  return false;
}
