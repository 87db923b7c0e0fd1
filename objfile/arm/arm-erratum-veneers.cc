// The VFP11 and STM32L4XX erratum veneers of a link: the scans of each
// input's code spans that record a veneer per site (its symbols in the
// glue owner's veneer section and at the site's return point, and the
// branch and veneer nodes), the placing of the nodes after layout, and
// the words the section writer puts at the sites and in the veneers.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "objfile/arm/arm-errata.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace {

constexpr unsigned STT_FUNC_TYPE = 2;
constexpr uint64_t SHF_EXECINSTR_FLAG = 0x4;

// Null for a null section or one whose owner is not an ARM file, so callers can walk the sections
// of any input and test the result.
arm_section_data *arm_data(asection *s) {
  return s && elf32_arm_is_arm_file(s->owner) ? elf32_arm_section_data(s) : nullptr;
}

elf_link_hash_entry *lookup(qel_link_info *link, const std::string &name) {
  return reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link->hash, name.c_str(), false, false, true));
}

// A local function symbol of the glue owner at `value` in `section`.
bool add_local(qel_link_info *link, elf32_arm_linker_table *t, const std::string &name,
               asection *section, qel_vma value) {
  qel_link_hash_entry *made = nullptr;
  if (!_qel_generic_link_add_one_symbol(link, t->glue_owner, name.c_str(),
                                        SYMBOL_LOCAL | SYMBOL_FUNCTION, section, value, nullptr,
                                        true, false, &made) ||
      !made)
    return false;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(made);
  h->set_type(STT_FUNC_TYPE);
  h->flags |= ELF_LINK_DEF_IN_OBJECT;
  _qel_elf_make_symbol_local(link, h, true);
  return true;
}

// Meaningful only after layout, when output addresses are known. The -1 for a missing symbol or
// section is the same mark new_node sets, so the writer treats such a node as not placed.
qel_vma symbol_address(const elf_link_hash_entry *h) {
  return h && h->root.u.def.section
             ? elf32_arm_output_address(h->root.u.def.section) + h->root.u.def.value
             : qel_vma(-1);
}

// The code sections of an input a scan reads: sorted mapping list and
// contents, or nothing.
struct scanned {
  asection *section;
  std::vector<qel_byte> contents;
};
// A section qualifies only if it holds executable program bits that stay in the output and has a
// mapping list, since without one there are no code spans. The veneer section is refused by name
// so that veneers, which hold the very instructions being moved, are not scanned again.
bool scannable(asection *s, const char *veneer_section) {
  const elf_section_info *info = elf_section_data(s);
  const arm_section_data *data = arm_data(s);
  return info && data && info->this_hdr.sh_type == 1 /* SHT_PROGBITS */ &&
         (info->this_hdr.sh_flags & SHF_EXECINSTR_FLAG) && !(s->flags & SECTION_EXCLUDED) &&
         !(s->output_section && qel_is_abs_section(s->output_section)) && s->name &&
         std::string(s->name) != veneer_section && data->mapping_count > 0 && data->map;
}
bool read_for_scan(qel *input, asection *s, std::vector<qel_byte> &contents) {
  arm_section_data *data = elf32_arm_section_data(s);
  // Spans run from one entry to the next, so the list has to be in address order before
  // arm_mapping_spans sees it. The sort is in place and leaves the section's own list ordered.
  std::qsort(data->map, data->mapping_count, sizeof(arm_mapping_entry),
             elf32_arm_compare_mapping_entries);
  contents.resize(s->size);
  return s->size == 0 || qel_section_fetch_contents(input, s, contents.data(), 0, s->size);
}

// A relocatable link leaves the errata to the final link. Executables, shared objects and
// linker-created inputs are passed over too, and the scans count a skipped input as success.
bool skip_input(qel *input, qel_link_info *link) {
  return qel_link_relocatable(link) || !elf32_arm_is_arm_file(input) ||
         (input->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT | FILE_LINKER_CREATED));
}

// Memory comes from calloc because elf32_arm_free_erratum_lists releases nodes with free. Zeroing
// leaves next and partner null, and the address of -1 marks the node as not placed until
// place_nodes fills it in.
template <class Node>
Node *new_node(uint32_t kind, uint32_t word) {
  auto *n = static_cast<Node *>(std::calloc(1, sizeof(Node)));
  if (!n) return nullptr;
  n->address = qel_vma(-1);
  n->kind = kind;
  n->word = word;
  return n;
}

}  // namespace

// For each site it makes two symbols and two nodes: the veneer node goes on the veneer section's
// list and the branch node on the scanned section's list. The symbols carry the positions through
// layout, and the nodes tell the writer what to put there. It has to run before layout because it
// grows the veneer section.
bool qel_elf32_arm_scan_vfp11_erratum(qel *input, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || skip_input(input, link)) return true;
  // The default mode must have been resolved to a concrete one before any input is scanned.
  QEL_ASSERT(t->vfp11_fix_mode != VFP11_FIX_DEFAULT);
  if (t->vfp11_fix_mode != VFP11_FIX_SCALAR && t->vfp11_fix_mode != VFP11_FIX_VECTOR) return true;
  asection *veneers = elf32_arm_glue_section(t, ".vfp11_veneer");
  for (asection *s = input->sections_first; s; s = s->next) {
    if (!scannable(s, ".vfp11_veneer")) continue;
    std::vector<qel_byte> contents;
    if (!read_for_scan(input, s, contents)) return false;
    arm_section_data *data = elf32_arm_section_data(s);
    // The VFP11 decoder reads ARM encodings, so only 'a' spans are scanned; Thumb code and literal
    // data are left out.
    const auto spans = arm_mapping_spans({data->map, data->mapping_count}, s->size, 'a');
    for (const arm_vfp11_site &site :
         arm_scan_vfp11_erratum(contents, spans, t->vfp11_fix_mode, elf32_arm_big_endian(input))) {
      QEL_ASSERT(veneers != nullptr);
      if (!veneers) return true;
      // The running count is shared by all inputs of the link, which keeps the veneer names
      // unique. The veneer node keeps the number in `word` so that place_nodes can rebuild both
      // names from it.
      const unsigned number = t->vfp11_veneer_count;
      auto *branch = new_node<elf32_vfp11_erratum_list>(ARM_ERRATUM_BRANCH, site.insn);
      auto *veneer = new_node<elf32_vfp11_erratum_list>(VFP11_ERRATUM_VENEER, number);
      if (!branch || !veneer) {
        std::free(branch);
        std::free(veneer);
        return false;
      }
      QEL_ASSERT(!lookup(link, arm_vfp11_veneer_name(number, false)));
      // The size so far is the offset of the new veneer, so the symbol must be added before the
      // sizes grow below. Veneer number 2 follows two of 8 bytes and gets value 16.
      add_local(link, t, arm_vfp11_veneer_name(number, false), veneers, t->vfp11_veneer_size);
      // An existing return symbol would mean the number was used before, and the veneer would
      // branch back to the wrong site.
      if (lookup(link, arm_vfp11_veneer_name(number, true)))
        _qel_internal_error(__FILE_NAME__, __LINE__, "VFP11 veneer return symbol");
      // The return symbol lies in the scanned section, just after the four-byte instruction that
      // the branch replaces. A site at 0x20 returns to 0x24.
      add_local(link, t, arm_vfp11_veneer_name(number, true), s, site.offset + 4);
      // The link must run both ways: place_nodes writes addresses through it and the writer reads
      // the other side's address and word through it.
      veneer->partner = branch;
      branch->partner = veneer;
      arm_section_data *vd = elf32_arm_section_data(veneers);
      veneer->next = vd->vfp11_erratums;
      vd->vfp11_erratums = veneer;
      ++vd->vfp11_erratum_count;
      // The section holds nothing but ARM code, so one mapping entry at offset 0, made with the
      // first veneer, covers all later ones.
      if (t->vfp11_veneer_size == 0) elf32_arm_add_mapping_entry(veneers, 'a', 0);
      // Both sizes grow together: the section size drives layout and the table's size gives the
      // next veneer's offset. If they drifted apart, symbols would no longer point at their
      // veneers.
      veneers->size += VFP11_VENEER_SIZE;
      t->vfp11_veneer_size += VFP11_VENEER_SIZE;
      ++t->vfp11_veneer_count;
      branch->next = data->vfp11_erratums;
      data->vfp11_erratums = branch;
      ++data->vfp11_erratum_count;
    }
  }
  return true;
}

// Follows the same steps as the VFP11 scan, but on Thumb spans and with veneers of two sizes. Here
// a missing ARM link table is a failure, whereas the VFP11 scan returns true.
bool qel_elf32_arm_scan_stm32l4xx_erratum(qel *input, qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return false;
  if (skip_input(input, link) || t->stm32l4xx_fix_mode == STM32L4XX_FIX_NONE) return true;
  asection *veneers = elf32_arm_glue_section(t, ".text.stm32l4xx_veneer");
  for (asection *s = input->sections_first; s; s = s->next) {
    if (!scannable(s, ".text.stm32l4xx_veneer")) continue;
    std::vector<qel_byte> contents;
    if (!read_for_scan(input, s, contents)) return false;
    arm_section_data *data = elf32_arm_section_data(s);
    const auto spans = arm_mapping_spans({data->map, data->mapping_count}, s->size, 't');
    for (const arm_stm32l4xx_site &site : arm_scan_stm32l4xx_erratum(
             contents, spans, t->stm32l4xx_fix_mode, elf32_arm_big_endian(input))) {
      // A branch written over an instruction inside an IT block is allowed only in last place. The
      // site is reported and left as it is, and the scan goes on without failing.
      if (site.not_last_in_it_block) {
        _qel_report_error(
            "%pB(%pA+%#x): error: multiple load detected in non-last IT block instruction: "
            "STM32L4XX veneer cannot be generated; use kem option -mrestrict-it to generate "
            "only one instruction per IT block",
            input, s, unsigned(site.offset));
        continue;
      }
      QEL_ASSERT(veneers != nullptr);
      if (!veneers) return true;
      const unsigned number = t->stm32l4xx_veneer_count;
      auto *branch = new_node<elf32_stm32l4xx_erratum_list>(ARM_ERRATUM_BRANCH, site.insn);
      auto *veneer = new_node<elf32_stm32l4xx_erratum_list>(STM32L4XX_ERRATUM_VENEER, number);
      if (!branch || !veneer) {
        std::free(branch);
        std::free(veneer);
        return false;
      }
      QEL_ASSERT(!lookup(link, arm_stm32l4xx_veneer_name(number, false)));
      // Veneer sizes differ, so the offset comes from the running size and not from the number:
      // after one LDM and one VLDM veneer the third starts at 16 + 24 = 40.
      add_local(link, t, arm_stm32l4xx_veneer_name(number, false), veneers,
                t->stm32l4xx_veneer_size);
      if (lookup(link, arm_stm32l4xx_veneer_name(number, true)))
        _qel_internal_error(__FILE_NAME__, __LINE__, "STM32L4XX veneer return symbol");
      add_local(link, t, arm_stm32l4xx_veneer_name(number, true), s, site.offset + 4);
      veneer->partner = branch;
      branch->partner = veneer;
      arm_section_data *vd = elf32_arm_section_data(veneers);
      veneer->next = vd->stm32l4xx_erratums;
      vd->stm32l4xx_erratums = veneer;
      ++vd->stm32l4xx_erratum_count;
      // These veneers are Thumb code throughout, so the single entry at offset 0 is of type 't'.
      if (t->stm32l4xx_veneer_size == 0) elf32_arm_add_mapping_entry(veneers, 't', 0);
      veneers->size += site.veneer_size;
      t->stm32l4xx_veneer_size += site.veneer_size;
      ++t->stm32l4xx_veneer_count;
      branch->next = data->stm32l4xx_erratums;
      data->stm32l4xx_erratums = branch;
      ++data->stm32l4xx_erratum_count;
    }
  }
  return true;
}

namespace {

// Each node supplies its partner's address, not its own. A veneer node looks up the return symbol
// and places the branch; a branch node looks up the veneer symbol and places the veneer. A pair is
// therefore complete only once the lists of both sections have been walked, including that of the
// input that owns the veneer section.
template <class Node>
void place_nodes(qel *input, qel_link_info *link, Node *arm_section_data::*list,
                 uint32_t veneer_kind, const char *what,
                 std::string (*name_of)(unsigned, bool)) {
  for (asection *s = input->sections_first; s; s = s->next) {
    arm_section_data *data = arm_data(s);
    if (!data) continue;
    // The number behind both names is kept in the veneer node only. A branch node's `word` is the
    // replaced instruction, so its name is built from the partner's word.
    for (Node *n = data->*list; n; n = n->next) {
      if (!n->partner) continue;
      std::string name;
      if (n->kind == veneer_kind)
        name = name_of(n->word, true);
      else if (n->kind == ARM_ERRATUM_BRANCH)
        name = name_of(n->partner->word, false);
      else
        _qel_internal_error(__FILE_NAME__, __LINE__, "erratum node kind");
      const elf_link_hash_entry *h = lookup(link, name);
      // The partner keeps its address of -1, and the writer then skips both nodes of the pair.
      if (!h) {
        _qel_report_error("%pB: unable to find %s veneer `%s'", input, what, name.c_str());
        continue;
      }
      n->partner->address = symbol_address(h);
    }
  }
}

}  // namespace

// Relocatable links and non-ARM inputs are left alone here just as in the scan, which makes no
// nodes for them.
void qel_elf32_arm_vfp11_fix_veneer_locations(qel *input, qel_link_info *link) {
  if (!elf32_arm_link_table_of(link) || qel_link_relocatable(link) ||
      !elf32_arm_is_arm_file(input))
    return;
  place_nodes(input, link, &arm_section_data::vfp11_erratums, VFP11_ERRATUM_VENEER, "VFP11",
              arm_vfp11_veneer_name);
}

void qel_elf32_arm_stm32l4xx_fix_veneer_locations(qel *input, qel_link_info *link) {
  if (!elf32_arm_link_table_of(link) || qel_link_relocatable(link) ||
      !elf32_arm_is_arm_file(input))
    return;
  place_nodes(input, link, &arm_section_data::stm32l4xx_erratums, STM32L4XX_ERRATUM_VENEER,
              "STM32L4XX", arm_stm32l4xx_veneer_name);
}

// Runs on relocated contents so that the words written here are not changed by relocation
// afterwards. A node is written only when both it and its partner have addresses, since each
// branch is encoded from the two.
void elf32_arm_write_erratum_fixes(qel *output, elf32_arm_linker_table *t, asection *section,
                                   qel_byte *contents) {
  arm_section_data *data = arm_data(section);
  if (!t || !data || !contents) return;
  const qel_vma base = elf32_arm_output_address(section);
  const bool big = elf32_arm_big_endian(output);
  // A node's word lies inside the contents or is not written.
  const auto fits = [&](qel_vma at, qel_size_type bytes) {
    // Testing at >= base first keeps the subtraction from wrapping, and comparing the bytes that
    // remain avoids an overflowing sum. In a section of 0x100 bytes, offset 0xfc has room for 4
    // bytes but not for 8.
    return at != qel_vma(-1) && at >= base && at - base <= section->size &&
           section->size - (at - base) >= bytes;
  };
  for (elf32_vfp11_erratum_list *n = data->vfp11_erratums; n; n = n->next) {
    if (!n->partner || n->partner->address == qel_vma(-1)) continue;
    uint32_t insn = 0;
    if (n->kind == ARM_ERRATUM_BRANCH) {
      // A branch node holds its return point, so the site is four bytes lower: with address 0x8104
      // the branch is written at 0x8100.
      if (n->address == qel_vma(-1) || !fits(n->address - 4, 4)) continue;
      // The branch word is made even when it does not reach, so it is still stored after the error
      // is reported.
      if (!arm_vfp11_branch_to_veneer(n->word, n->address, n->partner->address, &insn))
        _qel_report_error("%pB: error: VFP11 veneer out of range", output);
      arm_put32(contents + (n->address - 4 - base), insn, big);
    } else if (n->kind == VFP11_ERRATUM_VENEER) {
      if (!fits(n->address, VFP11_VENEER_SIZE)) continue;
      // The moved instruction comes first and the branch back follows at +4, so the code resumes
      // just after the site once the instruction has run.
      arm_put32(contents + (n->address - base), n->partner->word, big);
      if (!arm_vfp11_branch_back(n->address, n->partner->address, &insn))
        _qel_report_error("%pB: error: VFP11 veneer out of range", output);
      arm_put32(contents + (n->address - base) + 4, insn, big);
    } else {
      _qel_internal_error(__FILE_NAME__, __LINE__, "VFP11 node kind");
    }
  }
  for (elf32_stm32l4xx_erratum_list *n = data->stm32l4xx_erratums; n; n = n->next) {
    if (!n->partner || n->partner->address == qel_vma(-1)) continue;
    if (n->kind == ARM_ERRATUM_BRANCH) {
      if (n->address == qel_vma(-1) || !fits(n->address - 4, 4)) continue;
      uint32_t insn = 0;
      // For a Thumb branch the PC is the site plus 4, which is the return point, so n->address
      // serves directly as the base of the offset.
      if (arm_stm32l4xx_branch_to_veneer(n->address, n->partner->address, &insn) !=
          arm_stm32l4xx_veneer_status::ok) {
        // The message gives how far the distance exceeds 16 MiB: an offset of 0x1000100 is
        // reported as 256 bytes. The site then keeps its original instruction.
        const int64_t offset = int64_t(n->partner->address - n->address);
        _qel_report_error(
            "%pB(%#lx): error: cannot create STM32L4XX veneer; jump out of range by %ld bytes; "
            "cannot encode branch instruction",
            output, (unsigned long)(n->address - 4),
            long((offset < 0 ? -offset : offset) - (int64_t(1) << 24)));
        continue;
      }
      arm_put_thumb32(contents + (n->address - 4 - base), insn, big);
    } else if (n->kind == STM32L4XX_ERRATUM_VENEER) {
      const uint32_t insn = n->partner->word;
      // The size is worked out again from the instruction and must agree with the veneer_size that
      // the scan reserved. A change to the sizes or to the VLDM pattern in multiple_load_words has
      // to be made here too.
      const unsigned size = (insn & 0xfe100e00) == 0xec100a00 ? 24 : 16;
      if (!fits(n->address, size)) continue;
      if (arm_stm32l4xx_write_veneer(insn, n->address, n->partner->address,
                                     {contents + (n->address - base), size},
                                     big) == arm_stm32l4xx_veneer_status::out_of_range)
        _qel_report_error("%pB: error: cannot create STM32L4XX veneer", output);
    } else {
      _qel_internal_error(__FILE_NAME__, __LINE__, "STM32L4XX node kind");
    }
  }
}

// Frees only this section's nodes. Their partners lie on other sections' lists and keep their
// pointers, so neither placing nor writing may run on those lists afterwards.
void elf32_arm_free_erratum_lists(asection *section) {
  arm_section_data *data = arm_data(section);
  if (!data) return;
  // The head moves on before the node is freed, so the list ends up null and a second call finds
  // nothing to free.
  while (elf32_vfp11_erratum_list *n = data->vfp11_erratums) {
    data->vfp11_erratums = n->next;
    std::free(n);
  }
  while (elf32_stm32l4xx_erratum_list *n = data->stm32l4xx_erratums) {
    data->stm32l4xx_erratums = n->next;
    std::free(n);
  }
  data->vfp11_erratum_count = data->stm32l4xx_erratum_count = 0;
}
