// The STM32L4XX erratum: Thumb-2 multiple loads (LDM, LDMDB, VLDM) of more
// than eight words, found in a section's Thumb spans.
#include <algorithm>
#include <bit>
#include <cstdio>

#include "objfile/arm/arm-errata.h"

namespace {

// Words a multiple load moves, or 0 for any other instruction.
unsigned multiple_load_words(uint32_t insn, unsigned *veneer_size) {
  // The mask ignores the writeback bit but requires bit 13, SP in the register list, to be clear.
  // 0xe8b05ff0 matches the first pattern, and its list 0x5ff0 counts 10 words.
  if ((insn & 0xffd02000) == 0xe8900000 || (insn & 0xffd02000) == 0xe9100000) {
    *veneer_size = 16;
    return unsigned(std::popcount(insn & 0xffffu));
  }
  if ((insn & 0xfe100e00) == 0xec100a00) {
    // Bit 22 belongs to the register number and is masked out. The accepted forms are
    // increment-after without and with writeback (4, 5) and decrement-before with writeback (9);
    // VLDR, with bit 24 set and bit 21 clear, never matches.
    const unsigned form = (insn >> 21) & 0xd;  // bits 24, 23, 21
    if (form == 4 || form == 5 || form == 9) {
      *veneer_size = 24;
      // The low byte counts words for single and double registers alike, so eight doubles give 16.
      return insn & 0xff;
    }
  }
  return 0;
}

}  // namespace

std::vector<arm_stm32l4xx_site> arm_scan_stm32l4xx_erratum(
    std::span<const qel_byte> contents, std::span<const arm_code_span> spans,
    arm_stm32l4xx_fix mode, bool big_endian) {
  std::vector<arm_stm32l4xx_site> sites;
  if (mode != STM32L4XX_FIX_DEFAULT && mode != STM32L4XX_FIX_ALL) return sites;
  for (const arm_code_span &span : spans) {
    const uint64_t end = std::min<uint64_t>(span.end, contents.size());
    unsigned it_position = 0;
    for (uint64_t i = span.start; i < end && end - i >= 2;) {
      const uint16_t first = arm_get16(&contents[i], big_endian);
      const bool wide = arm_thumb32_first_halfword(first);
      if (wide && end - i < 4) break;  // a half instruction at the span's end
      const uint32_t insn =
          wide ? uint32_t(first) << 16 | arm_get16(&contents[i + 2], big_endian) : first;
      bool not_last = false;
      // it_position counts the instructions still due in the IT block, this one included, so it is
      // tested before the decrement.
      if (it_position > 0) {
        not_last = it_position > 1;
        --it_position;
      }
      // The lowest set mask bit gives the block length: 0xbf08 covers one instruction, 0xbf0c two.
      // A zero mask is a hint such as NOP. Setting this after the countdown keeps the IT from
      // counting itself.
      if (!wide && (insn & 0xff00) == 0xbf00 && (insn & 0xf) != 0)
        it_position = 4 - unsigned(std::countr_zero(insn & 0xfu));
      unsigned veneer_size = 0;
      const unsigned words = wide ? multiple_load_words(insn, &veneer_size) : 0;
      if (words != 0 && (mode == STM32L4XX_FIX_ALL || words > 8))
        sites.push_back({i, insn, veneer_size, not_last});
      i += wide ? 4 : 2;
    }
  }
  return sites;
}

std::string arm_stm32l4xx_veneer_name(unsigned number, bool return_point) {
  char buffer[48];
  std::snprintf(buffer, sizeof buffer,
                return_point ? "__stm32l4xx_veneer_%x_r" : "__stm32l4xx_veneer_%x", number);
  return buffer;
}
