// The VFP11 erratum: a multiply-accumulate or divide/square-root followed
// closely by an instruction that overwrites one of its inputs.  Mapping
// spans shared by every ARM erratum scan live here too.
#include <algorithm>
#include <cstdio>

#include "objfile/arm/arm-errata.h"

// Three-way comparison in the form qsort expects: by address first, then by type. Addresses are
// compared instead of subtracted, because a 64-bit difference can change sign when cut to int.
int elf32_arm_compare_mapping_entries(const void *a, const void *b) {
  const auto *x = static_cast<const arm_mapping_entry *>(a);
  const auto *y = static_cast<const arm_mapping_entry *>(b);
  if (x->address != y->address) return x->address < y->address ? -1 : 1;
  return int(x->type) - int(y->type);
}

// The map must already be sorted by address, since a span ends where the next entry of any type
// begins. With 'a' at 0, 'd' at 8, 'a' at 12 and a section size of 20, type 'a' gives [0,8) and
// [12,20).
std::vector<arm_code_span> arm_mapping_spans(std::span<const arm_mapping_entry> map,
                                             uint64_t section_size, char type) {
  std::vector<arm_code_span> spans;
  for (size_t i = 0; i < map.size(); ++i) {
    if (map[i].type != uint8_t(type)) continue;
    const uint64_t start = map[i].address;
    const uint64_t end = std::min(i + 1 < map.size() ? map[i + 1].address : section_size,
                                  section_size);
    // Two entries at one address, or an entry at or past the section's end, give an empty range,
    // which is dropped.
    if (start < end) spans.push_back({start, end});
  }
  return spans;
}

namespace {

// Singles are numbered 0 to 31 and doubles 32 to 63. The extra bit is the low bit of a single's
// number but the high bit of a double's: field 3 with the bit set is single 7, or double 19,
// returned as 51.
int vfp_register(uint32_t insn, bool is_double, int shift, int bit) {
  const int vx = int((insn >> shift) & 0xf);
  const int b = int((insn >> bit) & 1);
  return is_double ? 32 + (b * 16 + vx) : vx * 2 + b;
}

// The mask has one bit for each single register, and doubles 0 to 15 overlap them in pairs: double
// 3 (35) sets bits 6 and 7. Higher doubles overlap no single and leave the mask alone.
void mark_written(uint32_t *mask, int reg) {
  if (reg < 32)
    *mask |= 1u << reg;
  else if (reg - 32 < 16)
    *mask |= 3u << (2 * (reg - 32));
}

}  // namespace

// The write mask is set on every call, but `inputs` and `input_count` only on the FMAC and DS
// paths, so a caller may read them only after one of those results.
qel_arm_vfp11_pipe qel_arm_vfp11_insn_decode(uint32_t insn, uint32_t *write_mask,
                                             int inputs[3], int *input_count) {
  const bool is_double = (insn & 0xf00) == 0xb00;
  const int fd = vfp_register(insn, is_double, 12, 22);
  const int fn = vfp_register(insn, is_double, 16, 7);
  const int fm = vfp_register(insn, is_double, 0, 5);
  *write_mask = 0;

  if ((insn & 0x0f000e10) == 0x0e000a00) {  // data processing
    // Gathers bit 23, bits 21-20 and bit 6 into one four-bit opcode. A single-precision divide,
    // 0xee800a00, has only bit 23 of these set and gives 8.
    const unsigned pqrs = ((insn >> 23) & 1) << 3 | ((insn >> 20) & 3) << 1 | ((insn >> 6) & 1);
    // Multiply-accumulate forms also read their destination, so fd counts as an input as well as a
    // write.
    if (pqrs <= 3) {
      mark_written(write_mask, fd);
      inputs[0] = fd, inputs[1] = fn, inputs[2] = fm;
      *input_count = 3;
      return VFP11_FMAC;
    }
    if (pqrs <= 7) {
      mark_written(write_mask, fd);
      inputs[0] = fn, inputs[1] = fm;
      *input_count = 2;
      return VFP11_FMAC;
    }
    if (pqrs == 8) {
      mark_written(write_mask, fd);
      inputs[0] = fn, inputs[1] = fm;
      *input_count = 2;
      return VFP11_DS;
    }
    if (pqrs != 15) return VFP11_BAD;
    // Bits 19-16 become the upper four bits and bit 7 the lowest. For the square root 0xeeb10ac0
    // that is 1 and 1, giving 3.
    const unsigned extension = ((insn >> 15) & 0x1e) | ((insn >> 7) & 1);
    switch (extension) {
      // With no inputs recorded, the antidependence test cannot succeed, so a candidate that
      // starts here yields no site.
      case 0: case 1: case 2: case 8: case 9: case 10: case 11:
      case 16: case 17: case 24: case 25: case 26: case 27:
        *input_count = 0;
        return VFP11_FMAC;
      case 3:  // square root: reads its operand
        mark_written(write_mask, fd);
        inputs[0] = fm;
        *input_count = 1;
        return VFP11_DS;
      case 15:
        mark_written(write_mask, fd);
        if (insn & 0x100) {
          inputs[0] = fm;
          *input_count = 1;
        } else {
          *input_count = 0;
        }
        return VFP11_FMAC;
      default:
        return VFP11_BAD;
    }
  }
  if ((insn & 0x0fe00ed0) == 0x0c400a10) {  // two-register transfer
    // Bit 20 set means the transfer goes to core registers, so no VFP register is written.
    if (!(insn & 0x100000)) {
      if (is_double) {
        mark_written(write_mask, fm);
      } else {
        mark_written(write_mask, fm);
        mark_written(write_mask, fm + 1);
      }
    }
    return VFP11_LS;
  }
  if ((insn & 0x0e100e00) == 0x0c100a00) {  // load
    // Weights are 4 for bit 24, 2 for bit 23 and 1 for bit 21. Values 2, 3 and 5 load several
    // registers, 4 and 6 a single one.
    const unsigned puw = ((insn >> 21) & 1) | ((insn >> 23) & 3) << 1;
    switch (puw) {
      case 2: case 3: case 5: {
        // The low byte counts words and a double takes two, so 8 means four doubles; an odd count
        // rounds down.
        const int count = int(insn & 0xff) / (is_double ? 2 : 1);
        for (int i = 0; i < count; ++i) mark_written(write_mask, fd + i);
        return VFP11_LS;
      }
      case 4: case 6:
        mark_written(write_mask, fd);
        return VFP11_LS;
      default:  // 0 is another coprocessor encoding; 1 and 7 do not exist
        return VFP11_BAD;
    }
  }
  if ((insn & 0x0f100e10) == 0x0e000a10) {  // single-register transfer
    if (((insn >> 21) & 7) <= 1) mark_written(write_mask, fn);
    return VFP11_LS;
  }
  return VFP11_BAD;
}

// Overlap is tested on single-register bits, so a write to single 6 is found against an input of
// double 3.
bool arm_vfp11_antidependent(uint32_t write_mask, const int inputs[3], int input_count) {
  for (int i = 0; i < input_count; ++i) {
    const int r = inputs[i];
    if (r < 32 && (write_mask & (1u << r))) return true;
    if (r >= 32 && r - 32 < 16 && (write_mask & (3u << (2 * (r - 32))))) return true;
  }
  return false;
}

std::vector<arm_vfp11_site> arm_scan_vfp11_erratum(std::span<const qel_byte> contents,
                                                   std::span<const arm_code_span> spans,
                                                   arm_vfp11_fix mode, bool big_endian) {
  std::vector<arm_vfp11_site> sites;
  if (mode != VFP11_FIX_SCALAR && mode != VFP11_FIX_VECTOR) return sites;
  for (const arm_code_span &span : spans) {
    const uint64_t end = std::min<uint64_t>(span.end, contents.size());
    // A candidate never continues into another span.
    int state = 0;
    uint64_t first = 0;
    uint32_t first_insn = 0;
    int inputs[3] = {0, 0, 0}, count = 0;
    // Testing `i < end` first keeps the unsigned subtraction from wrapping; the second test stops
    // a read past a partial last word.
    for (uint64_t i = span.start; i < end && end - i >= 4;) {
      const uint32_t insn = arm_get32(&contents[i], big_endian);
      uint32_t mask = 0;
      if (state == 0) {
        const qel_arm_vfp11_pipe pipe = qel_arm_vfp11_insn_decode(insn, &mask, inputs, &count);
        if (pipe == VFP11_FMAC || pipe == VFP11_DS) {
          first = i;
          first_insn = insn;
          // State counts down the followers left to check: vector mode looks at two instructions
          // after the candidate, scalar mode at one.
          state = mode == VFP11_FIX_VECTOR ? 1 : 2;
        }
        i += 4;
        continue;
      }
      int later[3], later_count = 0;
      // Decodes into separate arrays so that the candidate's own inputs survive for the second
      // follower. An undecodable instruction is no hit but still uses up a follower slot.
      const bool hit = qel_arm_vfp11_insn_decode(insn, &mask, later, &later_count) != VFP11_BAD &&
                       arm_vfp11_antidependent(mask, inputs, count);
      if (hit) {
        sites.push_back({first, first_insn});
        state = 0;
        i += 4;
      } else if (state == 1) {
        state = 2;
        i += 4;
      } else {
        state = 0;
        // Goes back to just after the candidate, because the followers were checked only as
        // overwriters and may be candidates themselves.
        i = first + 4;
      }
    }
  }
  return sites;
}

namespace {
bool arm_b_reaches(int64_t offset) { return offset >= -(int64_t(1) << 25) && offset < (int64_t(1) << 25); }
}  // namespace

// An ARM branch counts from its own address plus 8. With the branch at `branch_address` - 4, the
// distance is veneer - `branch_address` - 4. The replaced instruction's condition is kept.
bool arm_vfp11_branch_to_veneer(uint32_t replaced_insn, qel_vma branch_address,
                                qel_vma veneer_address, uint32_t *insn) {
  // `branch_address` is the return point: the branch sits 4 bytes before.
  const int64_t offset = int64_t(veneer_address - branch_address - 4);
  *insn = (replaced_insn & 0xf0000000u) | 0x0a000000u | (uint32_t(offset >> 2) & 0xffffff);
  // The instruction is stored even when out of range, so the caller must test the result before
  // using it.
  return arm_b_reaches(offset);
}

// The branch is the veneer's second word, at +4, and counts from 8 further on, hence 12. From
// veneer 0x8100 to 0x8004 the offset is -264, or -66 words, giving 0xeaffffbe.
bool arm_vfp11_branch_back(qel_vma veneer_address, qel_vma return_address, uint32_t *insn) {
  const int64_t offset = int64_t(return_address - veneer_address - 12);
  *insn = 0xea000000u | (uint32_t(offset >> 2) & 0xffffff);
  return arm_b_reaches(offset);
}

// The number is printed in hexadecimal, so veneer 10 is "__vfp11_veneer_a" and its return point
// "__vfp11_veneer_a_r".
std::string arm_vfp11_veneer_name(unsigned number, bool return_point) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer, return_point ? "__vfp11_veneer_%x_r" : "__vfp11_veneer_%x",
                number);
  return buffer;
}
