// STM32L4XX veneers: a multiple load of more than eight words rewritten
// as loads of at most eight, followed by the branch back.
#include <bit>

#include "objfile/arm/arm-errata.h"

namespace {

// Halfwords and words of one veneer in order, checked against its size.
class veneer_writer {
 public:
  veneer_writer(std::span<qel_byte> out, qel_vma address, bool big_endian)
      : out_(out), address_(address), big_endian_(big_endian) {}
  // A write that does not fit stores nothing and sets overflow_, which stays set. at_ never passes
  // out_.size(), so the unsigned subtraction cannot wrap.
  bool put16(uint16_t v) {
    if (out_.size() - at_ < 2) return overflow_ = true, false;
    arm_put16(&out_[at_], v, big_endian_);
    at_ += 2;
    return true;
  }
  bool put32(uint32_t insn) {
    if (out_.size() - at_ < 4) return overflow_ = true, false;
    arm_put_thumb32(&out_[at_], insn, big_endian_);
    at_ += 4;
    return true;
  }
  // A Thumb branch counts from its own address plus 4. A branch that does not reach is still
  // written and only sets range_, so the caller has to ask out_of_range() afterwards.
  bool branch_to(qel_vma target) {
    const int64_t offset = int64_t(target - (address_ + at_ + 4));
    if (!arm_thumb_branch24_reaches(offset)) range_ = true;
    return put32(arm_encode_thumb_branch24(0xf0009000, offset));
  }
  // Pads to the end of the buffer. With 22 bytes and at_ at 14 that takes a halfword to reach a
  // word boundary, one word, and a last halfword.
  void fill() {
    if (at_ % 4 != 0 && out_.size() - at_ >= 2) put16(0xde00);
    while (out_.size() - at_ >= 4) put32(0xf7f0a000);
    if (out_.size() - at_ >= 2) put16(0xde00);
  }
  void restart() { at_ = 0; }
  bool overflow() const { return overflow_; }
  bool out_of_range() const { return range_; }

 private:
  std::span<qel_byte> out_;
  qel_vma address_;
  bool big_endian_;
  size_t at_ = 0;
  bool overflow_ = false;
  bool range_ = false;
};

uint16_t mov16(unsigned rd, unsigned rm) {
  return uint16_t(0x4600 | (rd & 8) << 4 | rm << 3 | (rd & 7));
}
uint32_t ldm(bool decrement, bool writeback, unsigned rn, uint32_t list) {
  return (decrement ? 0xe9100000u : 0xe8900000u) | (writeback ? 0x200000u : 0) | rn << 16 | list;
}
uint32_t sub_imm(unsigned rd, unsigned rn, unsigned imm) {  // imm below 256
  return 0xf1a00000u | rn << 16 | rd << 8 | (imm & 0xff);
}
// The lowest register of `list` other than `rn` (16 when none).
unsigned lowest_other(uint32_t list, unsigned rn) {
  list &= ~(1u << rn);
  return list ? unsigned(std::countr_zero(list)) : 16;
}

bool write_ldm(veneer_writer &w, uint32_t insn, qel_vma ret) {
  const bool db = (insn & 0xffd02000) == 0xe9100000;
  const unsigned rn = (insn >> 16) & 0xf;
  const bool wb = insn & 0x200000;
  const uint32_t list = insn & 0xffff;
  // low is r0-r6; high is r7-r12 with lr and pc. Since sp, and lr together with pc, are refused
  // below, neither half exceeds seven registers, and a list of nine or more has at least two in
  // each.
  const uint32_t low = list & 0x007f, high = list & 0xdf80;
  const unsigned n = unsigned(std::popcount(list));
  const bool pc = list & 0x8000, has_rn = list & (1u << rn);
  if (n <= 8) {
    w.put32(insn);
    if (db || !pc) w.branch_to(ret);
    return !w.overflow();
  }
  if ((list & 0x2000) || (list & 0xc000) == 0xc000 || (wb && has_rn) || !low || !high)
    return false;
  if (!db) {
    if (wb) {
      w.put32(ldm(false, true, rn, low));
      w.put32(ldm(false, true, rn, high));
    } else {
      // ri must be a register the second load overwrites, so that none outside the list changes.
      // Loading r2-r10 through r1 picks r7: copy r1 to r7, load r2-r6 with writeback, then load
      // r7-r10, r7 included.
      const unsigned ri = (high & (1u << rn)) ? rn : lowest_other(high & 0x1fff, rn);
      if (ri > 15) return false;
      if (ri != rn) w.put16(mov16(ri, rn));
      w.put32(ldm(false, true, ri, low));
      w.put32(ldm(false, false, ri, high));
    }
    if (!pc) w.branch_to(ret);
    return !w.overflow();
  }
  if (!pc) {
    // Counting down, the higher registers lie nearest the base, so high is loaded first. The last
    // load is low, and a scratch ri has to come from low to be overwritten by it.
    unsigned ri = rn;
    if (wb) {
      w.put32(ldm(true, true, rn, high));
      w.put32(ldm(true, true, rn, low));
    } else {
      if (!(has_rn && (low & (1u << rn)))) {
        ri = lowest_other(low, rn);
        if (ri > 15) return false;
        w.put16(mov16(ri, rn));
      }
      w.put32(ldm(true, true, ri, high));
      w.put32(ldm(true, false, ri, low));
    }
    w.branch_to(ret);
    return !w.overflow();
  }
  // Loads PC: count down first, then load upwards.
  const unsigned ri = has_rn && (high & (1u << rn)) ? rn : lowest_other(high & 0x1fff, rn);
  if (ri > 15) return false;
  // pc is in high, so high must come last. With ten registers and a base of 0x1000 the loads start
  // at 0xfd8; with writeback rn keeps that value and ri does the walking.
  if (wb) {
    w.put32(sub_imm(rn, rn, 4 * n));
    w.put16(mov16(ri, rn));
  } else {
    w.put32(sub_imm(ri, rn, 4 * n));
  }
  w.put32(ldm(false, true, ri, low));
  w.put32(ldm(false, false, ri, high));
  return !w.overflow();
}

bool write_vldm(veneer_writer &w, uint32_t insn, qel_vma ret) {
  const unsigned words = insn & 0xff;
  const unsigned rn = (insn >> 16) & 0xf;
  if (words <= 8) {
    w.put32(insn);
    w.branch_to(ret);
    return !w.overflow();
  }
  // The mask leaves out the D bit: 9 is decrement with writeback, 4 is increment without. base
  // picks up D and the size bit from insn separately.
  const unsigned form = (insn >> 21) & 0xd;
  const uint32_t base = (form == 9 ? 0xed300a00u : 0xecb00a00u) | (insn & 0x400100) | rn << 16;
  const unsigned vd = (insn >> 12) & 0xf;
  const unsigned pieces = (words + 7) / 8;
  // Each piece is 8 words (4 in the Vd field) but the last.  Decrementing
  // loads take the highest piece first, so that every register still gets
  // the word it would get from the single load.
  for (unsigned k = 0; k < pieces; ++k) {
    // Twenty words make pieces of 8, 8 and 4, loaded as 4, 8, 8 when decrementing. Each piece
    // writes back, so form 4 has to take the 80 bytes off rn again afterwards.
    const unsigned piece = form == 9 ? pieces - 1 - k : k;
    const unsigned chunk = piece + 1 < pieces ? 8 : words - 8 * piece;
    if (!w.put32(base | ((vd + 4 * piece) & 0xf) << 12 | chunk)) return false;
  }
  if (form == 4) w.put32(sub_imm(rn, rn, 4 * words));  // IA without writeback
  w.branch_to(ret);
  return !w.overflow();
}

}  // namespace

arm_stm32l4xx_veneer_status arm_stm32l4xx_branch_to_veneer(qel_vma return_address,
                                                           qel_vma veneer_address,
                                                           uint32_t *insn) {
  // return_address is the branch's address plus 4, which is also what a Thumb branch counts from,
  // so the plain difference is the offset. *insn is left alone when out of range.
  const int64_t offset = int64_t(veneer_address - return_address);
  if (offset < -(int64_t(1) << 24) || offset >= (int64_t(1) << 24))
    return arm_stm32l4xx_veneer_status::out_of_range;
  *insn = arm_encode_thumb_branch24(0xf0009000, offset);
  return arm_stm32l4xx_veneer_status::ok;
}

arm_stm32l4xx_veneer_status arm_stm32l4xx_write_veneer(uint32_t insn, qel_vma veneer_address,
                                                       qel_vma return_address,
                                                       std::span<qel_byte> out,
                                                       bool code_big_endian) {
  if (return_address - 4 >= veneer_address &&
      return_address - 4 - veneer_address >= (qel_vma(1) << 24))
    return arm_stm32l4xx_veneer_status::out_of_range;
  veneer_writer w(out, veneer_address, code_big_endian);
  const bool is_vldm = (insn & 0xfe100e00) == 0xec100a00;
  const bool ok = is_vldm ? write_vldm(w, insn, return_address) : write_ldm(w, insn, return_address);
  if (!ok) {
    // A load that cannot be split, or does not fit, leaves a veneer of filler from its first byte,
    // replacing anything partly written.
    w.restart();
    w.fill();
    return arm_stm32l4xx_veneer_status::unsplittable;
  }
  w.fill();
  return w.out_of_range() ? arm_stm32l4xx_veneer_status::out_of_range
                          : arm_stm32l4xx_veneer_status::ok;
}
