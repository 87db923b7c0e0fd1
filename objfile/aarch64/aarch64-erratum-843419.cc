// Erratum 843419: an ADRP in one of the last two words of a 4 KiB page,
// a load or store (not a load pair) after it, and a load or store with an
// unsigned offset based on the ADRP's register one or two words later.
// The scan finds such sites; the fix turns the ADRP into an ADR when the
// offset allows it, or moves the final load or store into a veneer.
#include <algorithm>
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/aarch64/aarch64-stub-sections.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"

namespace {

// Does no bounds check; the scan's loop conditions keep offset + 4 within the contents.
uint32_t word_at(std::span<const qel_byte> contents, uint64_t offset) {
  return uint32_t(qel_load_le32(contents.data() + offset));
}

// Bits 29 and 30 hold the low immediate bits and are masked out. ADR differs in bit 31, so an ADRP
// already rewritten as ADR no longer matches.
bool is_adrp(uint32_t insn) { return (insn & 0x9f000000) == 0x90000000; }

// A load or store with an unsigned immediate offset whose base is `reg`.
bool is_uimm_access_based_on(uint32_t insn, uint32_t reg) {
  // Bit 26 is not in the mask, so SIMD accesses match too. LDR X0, [X1] (0xf9400020) masks to
  // 0x39000000 and has base register 1.
  return (insn & 0x3b000000) == 0x39000000 && ((insn >> 5) & 0x1f) == reg;
}

}  // namespace

std::vector<aarch64_843419_site> aarch64_scan_erratum_843419(
    std::span<const qel_byte> contents, std::span<const aarch64_code_span> spans,
    qel_vma address) {
  std::vector<aarch64_843419_site> sites;
  for (const aarch64_code_span &span : spans) {
    const uint64_t end = std::min<uint64_t>(span.end, contents.size());
    // The shortest sequence is three words, hence 12 bytes; the four-word form checks its extra
    // word separately below.
    for (uint64_t i = span.start; i + 12 <= end; i += 4) {
      const uint32_t adrp = word_at(contents, i);
      // Depends on the output address, so the sites found hold only for the section's current
      // placement. A section at 0x400000 with an ADRP at offset 0xff8 gives 0xff8 and qualifies;
      // placed 8 bytes higher, the same ADRP gives 0 and does not.
      const uint32_t page_offset = uint32_t(address + i) & 0xfff;
      if (!is_adrp(adrp) || (page_offset != 0xff8 && page_offset != 0xffc)) continue;
      uint32_t rt, rt2;
      bool pair, load;
      // Only pairs that load are ruled out; a store pair after the ADRP still counts.
      if (!elf64_aarch64_decode_mem_op(word_at(contents, i + 4), &rt, &rt2, &pair, &load) ||
          (pair && load))
        continue;
      const uint32_t reg = adrp & 0x1f;
      // The fourth word is tried only when the third does not match, so one ADRP yields at most
      // one site.
      if (is_uimm_access_based_on(word_at(contents, i + 8), reg))
        sites.push_back({i, i + 8, word_at(contents, i + 8)});
      else if (i + 16 <= end && is_uimm_access_based_on(word_at(contents, i + 12), reg))
        sites.push_back({i, i + 12, word_at(contents, i + 12)});
    }
  }
  return sites;
}

bool aarch64_plan_843419_veneers(elf_aarch64_stub_state *state, qel *input,
                                 unsigned int options) {
  return aarch64_for_each_scanned_section(
      input, [&](asection *section, std::span<const qel_byte> contents,
                 std::span<const aarch64_code_span> spans) {
        // The scan needs the final page offset, so the section must already have its place in the
        // output when planning runs.
        const qel_vma address = aarch64_output_address(section);
        for (const aarch64_843419_site &site :
             aarch64_scan_erratum_843419(contents, spans, address)) {
          char *key = aarch64_erratum_843419_key(section, site.insn_offset);
          if (!key) return false;
          // A site that already has an entry is left untouched, so planning the same input again
          // adds only sites not seen before, and existing veneers keep their data.
          if (qel_hash_find(&state->stub_table, key, false, false)) {
            std::free(key);
            continue;
          }
          asection *stub_section = nullptr;
          if (options & ERRAT_ADRP) {
            elf_aarch64_stub_group *record =
                section->id < state->group_count ? &state->stub_groups[section->id] : nullptr;
            // The stub section is made on the first site that needs it and recorded under the
            // section's id, so later sites of the section share it.
            if (record && !record->stub_section && state->add_stub_section) {
              const char *name = aarch64_stub_section_name(state->stub_file, section->name);
              if (name) record->stub_section = state->add_stub_section(name, section);
            }
            stub_section = record ? record->stub_section : nullptr;
          }
          // When veneers are allowed, an entry without a stub section would have nowhere to go, so
          // none is created and planning fails. With ADR alone the entry is made with a null stub
          // section.
          auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(
              (options & ERRAT_ADRP) && !stub_section
                  ? nullptr
                  : qel_hash_find(&state->stub_table, key, true, true));
          if (!stub) _qel_report_error("cannot create stub entry %s", key);
          // Freed only after the error message above has used it; from here on the name comes from
          // the entry's own string.
          std::free(key);
          if (!stub) return false;
          stub->kind = AARCH64_STUB_ERRATUM_843419;
          stub->target_section = section;
          stub->target_value = site.insn_offset;
          stub->veneered_insn = site.insn;
          stub->adrp_offset = site.adrp_offset;
          stub->group_section = section;
          stub->output_name = const_cast<char *>(stub->root.string);
          stub->stub_section = stub_section;
        }
        return true;
      });
}

// The 21-bit page count shifted by 12 is a 33-bit signed value. For an ADRP at 0x400ff8 that goes
// one page forward, 0x1000 - 0xff8 gives 8, and 0x400ff8 + 8 is 0x401000, the address the ADRP
// computes.
int64_t aarch64_adrp_as_adr_offset(uint32_t adrp, qel_vma adrp_address) {
  const uint64_t pages = uint64_t(_qel_aarch64_decode_adr_imm(adrp)) << 12;
  return _qel_aarch64_sign_extend(pages, 33) - int64_t(adrp_address & 0xfff);
}

aarch64_843419_fix aarch64_fix_843419_site(qel_byte *contents, qel_vma address,
                                           uint64_t adrp_offset, uint64_t insn_offset,
                                           unsigned int options, qel_byte *veneer,
                                           qel_vma veneer_address) {
  // The copy must come before the branch is stored, because that overwrites the instruction in
  // place. It is also made when the ADR rewrite is then chosen, in which case nothing branches to
  // it.
  if (veneer) std::memcpy(veneer, contents + insn_offset, 4);
  const uint32_t adrp = uint32_t(qel_load_le32(contents + adrp_offset));
  const int64_t imm = aarch64_adrp_as_adr_offset(adrp, address + adrp_offset);
  // ADR reaches 1 MiB either way. For an ADRP at page offset 0xff8, 0x100 pages forward gives
  // 0xff008 and fits, while 0x101 pages gives 0x100008 and does not.
  if ((options & ERRAT_ADR) && imm >= -0x100000 && imm < 0x100000) {
    // The low five bits carry the destination register over, so the instructions that follow find
    // the same value in the same register.
    qel_store_le32(_qel_aarch64_encode_adr_imm(0x10000000, uint32_t(imm)) | (adrp & 0x1f),
                   contents + adrp_offset);
    return aarch64_843419_fix::adr;
  }
  if (options & ERRAT_ADRP)
    return aarch64_branch_to_veneer(contents, insn_offset, address + insn_offset,
                                    veneer_address)
               ? aarch64_843419_fix::veneer
               : aarch64_843419_fix::out_of_range;
  return aarch64_843419_fix::failed;
}

// Must run after the section's relocations are applied, since both the ADRP's immediate and the
// moved instruction are taken from the contents as they then stand. It always answers true, so one
// failed site does not keep the others from being handled.
bool _qel_aarch64_erratum_843419_branch_to_stub(qel_hash_entry *entry, void *data) {
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(entry);
  auto *args = static_cast<elf_aarch64_erratum_fix_args *>(data);
  if (stub->kind != AARCH64_STUB_ERRATUM_843419 || stub->target_section != args->section)
    return true;
  const unsigned int options = args->options_843419;
  QEL_ASSERT((options & ERRAT_ADRP) ? ((options & ERRAT_ADR) || stub->stub_section)
                                     : (options & ERRAT_ADR) != 0);
  asection *section = args->section;
  const uint64_t size = section->size;
  // Offsets come from the scan of this section; a stub out of step with it
  // must not write past the contents.
  if (stub->adrp_offset + 4 > size || stub->target_value + 4 > size) {
    QEL_ASSERT(false);
    return true;
  }
  // A relocation of the input may have rewritten the ADRP (a TLS
  // relaxation, or a relocation of another type at its place): the
  // sequence the scan found is gone, and with it the need of the fix.
  if (!is_adrp(uint32_t(qel_load_le32(args->contents + stub->adrp_offset)))) {
    // With its kind cleared, the entry no longer matches walkers that look for 843419 veneers.
    stub->kind = AARCH64_STUB_NONE;
    return true;
  }

  asection *stub_section = stub->stub_section;
  qel_byte *veneer = nullptr;
  qel_vma veneer_address = 0;
  if (stub_section) {
    veneer_address = aarch64_output_address(stub_section) + stub->stub_offset;
    // Asks for eight bytes of room although the fix stores only the first word. If the room is
    // missing, `veneer` stays null and no copy is made.
    if (stub_section->contents && stub->stub_offset + 8 <= stub_section->size)
      veneer = stub_section->contents + stub->stub_offset;
  }
  const qel_vma address = aarch64_output_address(section);
  switch (aarch64_fix_843419_site(args->contents, address, stub->adrp_offset,
                                  stub->target_value, options, veneer, veneer_address)) {
    case aarch64_843419_fix::adr:
      stub->kind = AARCH64_STUB_NONE;
      break;
    case aarch64_843419_fix::veneer:
      break;
    case aarch64_843419_fix::out_of_range:
      _qel_report_error("%pB: error: erratum 843419 stub out of range "
                        "(input file too large)",
                        section->owner);
      break;
    case aarch64_843419_fix::failed: {
      // On this path neither instruction was changed, so reading the ADRP again gives the offset
      // that did not fit.
      const uint32_t adrp = uint32_t(qel_load_le32(args->contents + stub->adrp_offset));
      _qel_report_error(
          "%pB: error: erratum 843419 immediate 0x%" PRIx64
          " out of range for ADR (input file too large) and "
          "--fix-cortex-a53-843419=adr used.  Run the linker with "
          "--fix-cortex-a53-843419=full instead",
          section->owner,
          uint64_t(aarch64_adrp_as_adr_offset(adrp, address + stub->adrp_offset)));
      qel_set_error(QEL_E_BAD_VALUE);
      break;
    }
  }
  return true;
}

bool elf64_aarch64_drop_843419_veneer(qel_hash_entry *entry, void *data) {
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(entry);
  auto *args = static_cast<elf_aarch64_drop_veneer_args *>(data);
  if (stub->kind == AARCH64_STUB_ERRATUM_843419 && stub->target_section == args->section &&
      stub->adrp_offset == args->adrp_offset) {
    // The entry stays in the table; clearing its kind is what makes the section writer's walker
    // pass over it. The false below means found, not failed.
    stub->kind = AARCH64_STUB_NONE;
    return false;
  }
  return true;
}
