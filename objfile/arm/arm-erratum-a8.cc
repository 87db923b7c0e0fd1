// The Cortex-A8 erratum: a 32-bit Thumb-2 branch whose first halfword ends
// a 4 KiB page, after a 32-bit non-branch, to a target in the same page.
// The scan finds such branches; the patch sends one to its stub.
#include <algorithm>
#include <cstdio>

#include "objfile/arm/arm-errata.h"

// Reads a qel_vma from the start of each element, so it also orders larger records whose first
// member is their address, as in arm_a8_candidate. It compares rather than subtracts because a
// difference narrowed to int could lose its sign.
int elf32_arm_compare_addresses(const void *a, const void *b) {
  const qel_vma x = *static_cast<const qel_vma *>(a), y = *static_cast<const qel_vma *>(b);
  return x < y ? -1 : x > y ? 1 : 0;
}

namespace {

enum branch_class { NOT_BRANCH, B_W, BL, BLX, BCC_W };

// The mask keeps only bits 31-27, 15, 14 and 12, so J1 (bit 13), J2 (bit 11) and the offset fields
// cannot affect the class.
branch_class classify(uint32_t insn) {
  switch (insn & 0xf800d000) {
    case 0xf0009000: return B_W;
    case 0xf000d000: return BL;
    case 0xf000c000: return BLX;
    case 0xf0008000: return (insn & 0x07f00000) != 0x03800000 ? BCC_W : NOT_BRANCH;
    default: return NOT_BRANCH;
  }
}

// `bit` is the index of the sign bit, and v must have nothing set above it. With bit 20, 0x1ffffe
// becomes 0x0ffffe after the XOR and -2 after the subtraction.
int64_t sign_extend(uint64_t v, int bit) {
  const uint64_t m = uint64_t(1) << bit;
  return int64_t((v ^ m) - m);
}

// Gives the byte offset from the Thumb PC, which is the branch address plus 4. The conditional
// form has a shorter offset with its own bit layout, so it is decoded apart from the other three.
int64_t branch_offset(uint32_t insn, branch_class cls) {
  const uint32_t s = (insn >> 26) & 1, j1 = (insn >> 13) & 1, j2 = (insn >> 11) & 1;
  const uint64_t imm11 = insn & 0x7ff;
  if (cls == BCC_W) {
    const uint64_t imm6 = (insn >> 16) & 0x3f;
    // Here J2 lies above J1 and both are used as they stand, without the XOR with S that the long
    // form needs.
    return sign_extend(imm11 << 1 | imm6 << 12 | uint64_t(j1) << 18 | uint64_t(j2) << 19 |
                           uint64_t(s) << 20,
                       20);
  }
  const uint64_t imm10 = (insn >> 16) & 0x3ff;
  // J1 and J2 are stored XORed with the inverted sign. In 0xf000f800 S is 0 and both J bits are 1,
  // so I1 and I2 are 0 and the offset is 0.
  const uint64_t i1 = (j1 ^ s) ^ 1, i2 = (j2 ^ s) ^ 1;
  int64_t offset = sign_extend(imm11 << 1 | imm10 << 12 | i2 << 22 | i1 << 23 | uint64_t(s) << 24,
                               24);
  // BLX lands on ARM code, which is word aligned, so bit 1 of the encoded offset is not part of
  // the distance.
  if (cls == BLX) offset &= ~int64_t(3);
  return offset;
}

}  // namespace

std::vector<arm_a8_fix_site> arm_scan_cortex_a8(std::span<const qel_byte> contents,
                                                std::span<const arm_code_span> spans,
                                                qel_vma base,
                                                std::span<const arm_a8_candidate> candidates,
                                                bool blx_available, bool big_endian) {
  std::vector<arm_a8_fix_site> sites;
  for (const arm_code_span &span : spans) {
    // A branch at page offset 0xffe takes four bytes and ends in the next page, so a span that
    // starts and ends in one page cannot hold one.
    if ((base + span.start) >> 12 == (base + span.end) >> 12) continue;
    const uint64_t end = std::min<uint64_t>(span.end, contents.size());
    // Reset for each span: the first instruction of a span has no known predecessor and so is
    // never a site.
    bool previous_wide = false, previous_branch = false;
    for (uint64_t i = span.start; i < end && end - i >= 2;) {
      const uint16_t first = arm_get16(&contents[i], big_endian);
      const bool wide = arm_thumb32_first_halfword(first);
      if (wide && end - i < 4) break;
      const uint32_t insn =
          wide ? uint32_t(first) << 16 | arm_get16(&contents[i + 2], big_endian) : first;
      const branch_class cls = wide ? classify(insn) : NOT_BRANCH;
      const qel_vma address = base + i;
      if (cls != NOT_BRANCH && (address & 0xfff) == 0xffe && previous_wide && !previous_branch) {
        const auto found = std::lower_bound(
            candidates.begin(), candidates.end(), address,
            [](const arm_a8_candidate &c, qel_vma a) { return c.address < a; });
        // Without an exact match the branch is judged by the offset in its own encoding.
        const arm_a8_candidate *candidate =
            found != candidates.end() && found->address == address ? &*found : nullptr;
        bool force_arm = false, force_thumb = false, use_plt = false, served = false;
        if (candidate) {
          served = candidate->served || candidate->has_thumb_glue;
          use_plt = candidate->uses_plt;
          // Only a call relocation may swap BL and BLX; with other types both flags stay false and
          // the instruction keeps its form.
          if (candidate->r_type == ARM_R_THM_CALL) {
            force_arm = candidate->branch_type == BRANCH_TO_ARM || use_plt;
            force_thumb = !force_arm;
          }
        }
        if (!served) {
          int64_t offset = branch_offset(insn, cls);
          elf32_arm_stub_type kind = cls == BCC_W ? STUB_A8_COND_BRANCH
                                     : cls == B_W ? STUB_A8_BRANCH
                                     : cls == BL  ? STUB_A8_CALL
                                                  : STUB_A8_CALL_EXCHANGE;
          bool is_blx = cls == BLX;
          if (cls == BL && force_arm && blx_available) {
            kind = STUB_A8_CALL_EXCHANGE;
            is_blx = true;
          } else if (cls == BLX && force_thumb) {
            kind = STUB_A8_CALL;
            is_blx = false;
          }
          qel_vma pc = address + 4;
          // BLX counts from the word-aligned PC: at 0x8ffe the PC is 0x9002, taken as 0x9000. This
          // must follow the BL/BLX choice above, which decides whether to align.
          if (is_blx) pc &= ~qel_vma(3);
          if (candidate) offset = int64_t(candidate->destination - pc);
          // A PLT branch that stays in Thumb state aims four bytes before the destination, while
          // BLX goes to the destination itself.
          if (use_plt && kind != STUB_A8_CALL_EXCHANGE) offset -= 4;
          const qel_vma target = pc + qel_vma(offset);
          // For a branch at 0x8ffe, a target of 0x8100 shares its page and is recorded, while
          // 0x9004 does not.
          if ((target & ~qel_vma(0xfff)) == (address & ~qel_vma(0xfff)))
            sites.push_back({i, target - base, insn, kind, is_blx ? BRANCH_TO_ARM : BRANCH_TO_THUMB});
        }
      }
      previous_wide = wide;
      previous_branch = cls != NOT_BRANCH;
      i += wide ? 4 : 2;
    }
  }
  return sites;
}

std::string arm_a8_stub_name(unsigned section_id, uint64_t offset) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%x:%llx", section_id, (unsigned long long)offset);
  return buffer;
}

arm_a8_patch_status arm_a8_patch_branch(uint32_t kind, qel_vma patched_address,
                                        qel_vma stub_address, uint32_t *insn) {
  // The BLX to the stub is also measured from an aligned address; clearing two low bits never
  // changes the page tested next.
  if (kind == STUB_A8_CALL_EXCHANGE) patched_address &= ~qel_vma(3);
  if ((patched_address & ~qel_vma(0xfff)) == (stub_address & ~qel_vma(0xfff)))
    return arm_a8_patch_status::unsafe_location;
  const int64_t offset = int64_t(stub_address - patched_address - 4);
  // The encoding holds a signed 25-bit even offset, hence -2^24 to 2^24 - 2. Both failure returns
  // leave *insn untouched.
  if (offset < -16777216 || offset > 16777214) return arm_a8_patch_status::out_of_range;
  // A conditional site also gets the plain B.W, so the condition has to be tested in the stub.
  const uint32_t base = kind == STUB_A8_CALL            ? 0xf000d000u
                        : kind == STUB_A8_CALL_EXCHANGE ? 0xf000e800u
                                                        : 0xf0009000u;
  // The encoder replaces the J1/J2 bits rather than adding to them, so the
  // BLX base's set J bits do not leak into far offsets.
  *insn = arm_encode_thumb_branch24(base, offset);
  return arm_a8_patch_status::ok;
}
