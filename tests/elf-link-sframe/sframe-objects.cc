// Objects with encoder-made .sframe sections for link tests.
#include "sframe-objects.h"

#include <sstream>

#include "sframe/sframe-api.h"

namespace sframetest {

// Builds the assembly text of a test object in two stages. It first emits one section per function
// plus the entry that branches to the called ones, then encodes matching descriptors and frame
// rows with the SFrame encoder. The serialized bytes are copied out as data, except that each
// start field becomes an expression naming its function, so the link relocates it.
std::string object_source(const std::string &entry, const std::vector<fn> &fns) {
  std::ostringstream s;
  for (const fn &f : fns) {
    s << ".section .text." << f.name << ",\"ax\",@progbits\n.globl " << f.name << "\n"
      << f.name << ":\n";
    // Starts at 1 because the closing ret is the last instruction: 3 gives two nops and a ret, 12
    // bytes, as the descriptor's size says.
    for (unsigned i = 1; i < f.instructions; ++i) s << "  nop\n";
    s << "  ret\n";
  }
  s << ".section .text." << entry << ",\"ax\",@progbits\n.globl " << entry << "\n" << entry << ":\n";
  for (const fn &f : fns)
    if (f.called) s << "  bl " << f.name << "\n";
  s << "  ret\n";

  int err = 0;
  sframe_encoder_ctx *e = sframe_encoder_create(3, SFRAME_F_FDE_FUNC_START_PCREL,
                                                SFRAME_ABI_AARCH64_ENDIAN_LITTLE, 0, 0, &err);
  for (uint32_t i = 0; i < fns.size(); ++i) {
    sframe_encoder_append_fde(e, 0, fns[i].instructions * 4);
    for (uint32_t j = 0; j < 2 && 4 * j < fns[i].instructions * 4; ++j) {
      sframe_frame_row_entry fre{};
      fre.fre_start_addr = 4 * j;
      fre.fre_info = 1 | 1 << 1;
      fre.fre_offsets[0] = uint8_t(16 * j + i);
      sframe_encoder_add_fre(e, i, &fre);
    }
  }
  size_t size = 0;
  const uint8_t *data = sframe_encoder_serialize(e, &size, false, &err);
  s << ".section .sframe,\"a\",@0x6ffffff4\n";
  for (size_t at = 0; at < size;) {
    // Descriptors follow the 28-byte header, 16 bytes each, with the 8-byte start first. Function
    // 1's start is at 44, and its encoded bytes are skipped in favour of the .quad.
    if (at >= 28 && at < 28 + 16 * fns.size() && (at - 28) % 16 == 0) {
      s << "  .quad " << fns[(at - 28) / 16].name << " - .\n";
      at += 8;
      continue;
    }
    s << "  .byte " << unsigned(data[at++]) << "\n";
  }
  sframe_encoder_release(&e);
  return s.str();
}

}  // namespace sframetest
