// Erratum 835769: a 64-bit multiply-accumulate directly after a load or
// store.  The scan finds the multiply-accumulates to move; the section
// writer sends each to its veneer, which runs it and branches back.
#include <algorithm>
#include <cstdlib>

#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/aarch64/aarch64-stub-sections.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"

namespace {

// MADD, MSUB, SMADDL, SMSUBL, UMADDL, UMSUBL with an accumulator (Ra not
// 31, which would be a plain multiply).
bool is_mac64(uint32_t insn) {
  // Bit 15, which tells MADD from MSUB, is not tested, so each op value covers both the adding and
  // the subtracting form. MADD X0, X1, X2, X3 is 0x9b020c20: top byte 0x9b, op 0, Ra 3.
  const uint32_t op = (insn >> 21) & 7;
  return (insn >> 24) == 0x9b && (op == 0 || op == 1 || op == 5) &&
         ((insn >> 10) & 0x1f) != 31;
}

}  // namespace

std::vector<aarch64_835769_site> aarch64_scan_erratum_835769(
    std::span<const qel_byte> contents, std::span<const aarch64_code_span> spans) {
  std::vector<aarch64_835769_site> sites;
  for (const aarch64_code_span &span : spans) {
    const uint64_t end = std::min<uint64_t>(span.end, contents.size());
    // Both words must lie in the same span, so a pair is not formed across data. Stepping by one
    // word lets an instruction be tested as the second of one pair and the first of the next.
    for (uint64_t i = span.start; i + 8 <= end; i += 4) {
      const uint32_t access = uint32_t(qel_load_le32(contents.data() + i));
      const uint32_t mac = uint32_t(qel_load_le32(contents.data() + i + 4));
      if (!is_mac64(mac)) continue;
      uint32_t rt, rt2;
      bool pair, load;
      if (!elf64_aarch64_decode_mem_op(access, &rt, &rt2, &pair, &load)) continue;
      const uint32_t ra = (mac >> 10) & 0x1f, rn = (mac >> 5) & 0x1f,
                     rm = (mac >> 16) & 0x1f;
      const auto feeds = [&](uint32_t r) { return r == ra || r == rn || r == rm; };
      // A general-register load that feeds the multiply-accumulate already
      // keeps the two apart.
      const bool simd = (access >> 26) & 1;
      // After LDR X3, [X5], MADD X0, X1, X2, X3 reads the loaded register and is no site; after
      // LDR X4, [X5] it is one. A store produces no register value, and a SIMD register number
      // names another register file, so a match there does not count.
      if (simd || !load || !(feeds(rt) || (pair && feeds(rt2))))
        sites.push_back({i + 4, mac});
    }
  }
  return sites;
}

bool aarch64_plan_835769_veneers(elf_aarch64_stub_state *state, qel *input, int *counter) {
  return aarch64_for_each_scanned_section(
      input, [&](asection *section, std::span<const qel_byte> contents,
                 std::span<const aarch64_code_span> spans) {
        for (const aarch64_835769_site &site : aarch64_scan_erratum_835769(contents, spans)) {
          // The caller owns the counter and it is not reset here, so the names stay distinct from
          // one input file to the next.
          char *name = aarch64_erratum_835769_name((*counter)++);
          if (!name) return false;
          elf_aarch64_stub_entry *stub = elf64_aarch64_add_stub_entry(name, section, state);
          std::free(name);
          if (!stub) return false;
          stub->veneered_insn = site.insn;
          stub->kind = AARCH64_STUB_ERRATUM_835769;
          stub->target_value = site.insn_offset;
          stub->target_section = section;
          // Uses the entry's own string, because `name` has already been freed.
          stub->output_name = const_cast<char *>(stub->root.string);
        }
        return true;
      });
}

// Always answers true so that the table walk reaches every site of the section. An unreachable
// veneer is reported here, and the walk goes on to the remaining ones.
bool elf64_aarch64_branch_to_835769_veneer(qel_hash_entry *entry, void *data) {
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(entry);
  auto *args = static_cast<elf_aarch64_erratum_fix_args *>(data);
  if (stub->kind != AARCH64_STUB_ERRATUM_835769 || stub->target_section != args->section)
    return true;
  // target_value is the offset of the multiply-accumulate, and a whole word must fit there before
  // the branch is stored.
  if (!stub->stub_section || stub->target_value + 4 > args->section->size) {
    QEL_ASSERT(false);
    return true;
  }
  const qel_vma veneer = aarch64_output_address(stub->stub_section) + stub->stub_offset;
  const qel_vma insn = aarch64_output_address(args->section) + stub->target_value;
  if (!aarch64_branch_to_veneer(args->contents, stub->target_value, insn, veneer))
    _qel_report_error("%pB: error: erratum 835769 stub out of range "
                      "(input file too large)",
                      args->section->owner);
  return true;
}
