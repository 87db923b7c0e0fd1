// ARM and Thumb branch stubs: template table, architecture tests, the
// choice of a stub kind, names, and writing one stub.
#include "objfile/arm/arm-stubs.h"

#include <array>
#include <cstdio>

#include "objfile/qel-error.h"

namespace {

// The zero addend tells arm_stub_write_template to emit the halfword unchanged, so a halfword with
// a field to fill must be spelled out in braces.
constexpr arm_stub_insn T16(uint16_t w) { return {w, INSN_THUMB16, 0, 0}; }
constexpr arm_stub_insn T32(uint32_t w, unsigned r = 0, int32_t a = 0) {
  return {w, INSN_THUMB32, r, a};
}
constexpr arm_stub_insn A32(uint32_t w, unsigned r = 0, int32_t a = 0) {
  return {w, INSN_ARM, r, a};
}
constexpr arm_stub_insn DATA(unsigned r, int32_t a) { return {0, INSN_DATA, r, a}; }

// LDR pc, [pc, #-4]: ARM pc reads 8 ahead, so the load at offset 0 takes the word at offset 4. Bit
// 0 of that word selects Thumb only where a load to pc can change state.
constexpr arm_stub_insn kAbsAny[] = {A32(0xe51ff004), DATA(ARM_R_ABS32, 0)};
// The target goes through ip and BX because a plain load to pc does not change state on ARMv4T.
constexpr arm_stub_insn kAbsV4tArmToThumb[] = {A32(0xe59fc000), A32(0xe12fff1c),
                                                DATA(ARM_R_ABS32, 0)};
// Only low registers can take this literal load, so r0 is saved, used and restored around the move
// to ip. The load at offset 2 reads from 4 + 8 = 12, and the closing NOP is what puts the data
// word there.
constexpr arm_stub_insn kAbsThumbOnly[] = {T16(0xb401), T16(0x4802), T16(0x4684), T16(0xbc01),
                                           T16(0x4760), T16(0xbf00), DATA(ARM_R_ABS32, 0)};
// BX pc at offset 0 continues in ARM state at offset 4, which works only if the stub starts on a
// 4-byte boundary. The halfword after it is skipped and just fills the gap.
constexpr arm_stub_insn kAbsV4tThumbToThumb[] = {T16(0x4778), T16(0xe7fd), A32(0xe59fc000),
                                                  A32(0xe12fff1c), DATA(ARM_R_ABS32, 0)};
constexpr arm_stub_insn kAbsV4tThumbToArm[] = {T16(0x4778), T16(0xe7fd), A32(0xe51ff004),
                                                DATA(ARM_R_ABS32, 0)};
// The addend of -8 cancels the ARM pc bias, since the branch counts from its own address plus 8.
constexpr arm_stub_insn kShortV4tThumbToArm[] = {T16(0x4778), T16(0xe7fd),
                                                  A32(0xea000000, ARM_R_JUMP24, -8)};
// The data word sits at offset 8 but the ADD at offset 4 reads pc as stub + 12. With addend -4 the
// word holds target - stub - 12, so the sum is exactly the target. Moving an instruction means
// recomputing the addend.
constexpr arm_stub_insn kPicAnyToArm[] = {A32(0xe59fc000), A32(0xe08ff00c),
                                          DATA(ARM_R_REL32, -4)};
// Here the ADD at offset 4 reads pc as stub + 12, which is also where the data word lies, so the
// addend is 0.
constexpr arm_stub_insn kPicAnyToThumb[] = {A32(0xe59fc004), A32(0xe08fc00c), A32(0xe12fff1c),
                                            DATA(ARM_R_REL32, 0)};
constexpr arm_stub_insn kPicV4tThumbToThumb[] = {T16(0x4778),     T16(0xe7fd),
                                                  A32(0xe59fc004), A32(0xe08fc00c),
                                                  A32(0xe12fff1c), DATA(ARM_R_REL32, 0)};
constexpr arm_stub_insn kPicV4tArmToThumb[] = {A32(0xe59fc004), A32(0xe08fc00c),
                                                A32(0xe12fff1c), DATA(ARM_R_REL32, 0)};
constexpr arm_stub_insn kPicV4tThumbToArm[] = {T16(0x4778), T16(0xe7fd), A32(0xe59fc000),
                                                A32(0xe08cf00f), DATA(ARM_R_REL32, -4)};
// MOV ip, pc at offset 4 yields stub + 8 while the data word is at offset 12, hence addend 4:
// target + 4 - (stub + 12) + (stub + 8) is the target.
constexpr arm_stub_insn kPicThumbOnly[] = {T16(0xb401), T16(0x4802), T16(0x46fc), T16(0x4484),
                                           T16(0xbc01), T16(0x4760), DATA(ARM_R_REL32, 4)};
// Same arithmetic as kPicAnyToArm, but the distance is loaded into r1 instead of ip.
constexpr arm_stub_insn kTlsPicAny[] = {A32(0xe59f1000), A32(0xe08ff001),
                                        DATA(ARM_R_REL32, -4)};
constexpr arm_stub_insn kTlsPicV4tThumb[] = {T16(0x4778), T16(0xe7fd), A32(0xe59f1000),
                                             A32(0xe081f00f), DATA(ARM_R_REL32, -4)};
constexpr arm_stub_insn kCmseGateway[] = {T32(0xe97fe97f), T32(0xf000b800, ARM_R_THM_JUMP24, -4)};
// The first halfword's addend marks the condition field to fill.
constexpr arm_stub_insn kA8CondBranch[] = {{0xd001, INSN_THUMB16, 0, 1},
                                           T32(0xf000b800, ARM_R_THM_JUMP24, -4),
                                           T32(0xf000b800, ARM_R_THM_JUMP24, -4)};
constexpr arm_stub_insn kA8Branch[] = {T32(0xf000b800, ARM_R_THM_JUMP24, -4)};
constexpr arm_stub_insn kA8CallExchange[] = {A32(0xea000000, ARM_R_JUMP24, -8)};
// Thumb pc is rounded down to 4 bytes for the literal load, so the stub must be 4-byte aligned for
// the word at offset 4 to be found.
constexpr arm_stub_insn kAbsThumb2Only[] = {T32(0xf85ff000), DATA(ARM_R_ABS32, 0)};
// The address is built by MOVW and MOVT in ip, so no data word has to be read from a section that
// may only be executed. The NOP pads the stub to 12 bytes.
constexpr arm_stub_insn kAbsThumb2Pure[] = {T32(0xf2400c00, ARM_R_THM_MOVW_ABS_NC, 0),
                                            T32(0xf2c00c00, ARM_R_THM_MOVT_ABS, 0),
                                            T16(0x4760), T16(0xbf00)};

struct kind_row {
  const char *name;
  std::span<const arm_stub_insn> insns;
};
// Indexed by the stub kind, so the rows must stay in enum order. A forgotten row would still
// compile and leave the last kind with a null name and an empty template.
const std::array<kind_row, ARM_STUB_KIND_COUNT> kKinds = {{
    {"STUB_NONE", {}},
    {"STUB_ABS_ANY", kAbsAny},
    {"STUB_ABS_V4T_ARM_TO_THUMB", kAbsV4tArmToThumb},
    {"STUB_ABS_THUMB_ONLY", kAbsThumbOnly},
    {"STUB_ABS_V4T_THUMB_TO_THUMB", kAbsV4tThumbToThumb},
    {"STUB_ABS_V4T_THUMB_TO_ARM", kAbsV4tThumbToArm},
    {"STUB_SHORT_V4T_THUMB_TO_ARM", kShortV4tThumbToArm},
    {"STUB_PIC_ANY_TO_ARM", kPicAnyToArm},
    {"STUB_PIC_ANY_TO_THUMB", kPicAnyToThumb},
    {"STUB_PIC_V4T_THUMB_TO_THUMB", kPicV4tThumbToThumb},
    {"STUB_PIC_V4T_ARM_TO_THUMB", kPicV4tArmToThumb},
    {"STUB_PIC_V4T_THUMB_TO_ARM", kPicV4tThumbToArm},
    {"STUB_PIC_THUMB_ONLY", kPicThumbOnly},
    {"STUB_TLS_PIC_ANY", kTlsPicAny},
    {"STUB_TLS_PIC_V4T_THUMB", kTlsPicV4tThumb},
    {"STUB_CMSE_GATEWAY", kCmseGateway},
    {"STUB_A8_COND_BRANCH", kA8CondBranch},
    {"STUB_A8_BRANCH", kA8Branch},
    // A BL to the stub and a B.W on: the same template as a plain branch.
    {"STUB_A8_CALL", kA8Branch},
    {"STUB_A8_CALL_EXCHANGE", kA8CallExchange},
    {"STUB_ABS_THUMB2_ONLY", kAbsThumb2Only},
    {"STUB_ABS_THUMB2_PURE", kAbsThumb2Pure},
}};

bool is_thumb_branch(unsigned r) {
  return r == ARM_R_THM_CALL || r == ARM_R_THM_JUMP24 || r == ARM_R_THM_JUMP19 ||
         r == ARM_R_THM_TLS_CALL;
}
bool is_arm_branch(unsigned r) {
  return r == ARM_R_CALL || r == ARM_R_JUMP24 || r == ARM_R_PLT32 || r == ARM_R_TLS_CALL;
}
bool within(int64_t v, int64_t lo, int64_t hi) { return v >= lo && v <= hi; }

}  // namespace

std::span<const arm_stub_insn> arm_stub_template(uint32_t kind) {
  return kind < ARM_STUB_KIND_COUNT ? kKinds[kind].insns : std::span<const arm_stub_insn>{};
}

unsigned arm_stub_template_size(std::span<const arm_stub_insn> insns) {
  unsigned size = 0;
  for (const arm_stub_insn &insn : insns) size += insn.type == INSN_THUMB16 ? 2 : 4;
  return size;
}

const char *arm_stub_kind_name(uint32_t kind) {
  return kind < ARM_STUB_KIND_COUNT ? kKinds[kind].name : "";
}

// Kinds that hold ARM code, or load a literal relative to pc, depend on 4-byte alignment; the
// Thumb-only Cortex-A8 templates need just halfword alignment.
unsigned arm_stub_required_alignment(uint32_t kind) {
  if (kind == STUB_NONE || kind >= ARM_STUB_KIND_COUNT) return 0;
  return kind == STUB_A8_COND_BRANCH || kind == STUB_A8_BRANCH || kind == STUB_A8_CALL ? 2 : 4;
}

// ---- architecture ----

bool elf32_arm_output_is_thumb_only(const arm_output_arch &arch) {
  // A recorded profile settles the question alone: profile 'A' with cpu_arch 13 answers false,
  // while profile 0 with cpu_arch 13 answers true.
  if (arch.cpu_arch_profile != 0) return arch.cpu_arch_profile == 'M';
  switch (arch.cpu_arch) {
    case 11: case 12: case 13: case 16: case 17: case 21: return true;
    default:
      QEL_ASSERT(arch.cpu_arch <= 21);
      return false;
  }
}

bool elf32_arm_output_has_thumb2(const arm_output_arch &arch) {
  // Values up to 2 are decisive, so 0 answers false even for cpu_arch 14. Larger values, such as
  // 3, leave the answer to the architecture.
  if (arch.thumb_isa_use <= 2) return arch.thumb_isa_use == 2;
  switch (arch.cpu_arch) {
    case 8: case 10: case 13: case 14: case 15: case 17: case 21: return true;
    default:
      QEL_ASSERT(arch.cpu_arch <= 21);
      return false;
  }
}

bool elf32_arm_output_has_thumb2_bl(const arm_output_arch &arch) {
  QEL_ASSERT(arch.cpu_arch <= 22);
  // Wider than the Thumb-2 test: cpu_arch 11 has the long BL range although its number is not in
  // the Thumb-2 list.
  return arch.cpu_arch == 8 || arch.cpu_arch >= 10;
}

bool elf32_arm_output_has_movw(const arm_output_arch &arch) {
  return elf32_arm_output_has_thumb2(arch) || arch.cpu_arch == 16;
}

bool arm_stub_branch_reloc(unsigned r) {
  return is_thumb_branch(r) || is_arm_branch(r) || r == ARM_R_THM_XPC22;
}

// ---- kind choice ----

arm_stub_choice elf32_arm_choose_stub_kind(const arm_stub_request &q) {
  // Starts as "no stub" with the caller's own mode and destination, so an early return hands those
  // back unchanged.
  arm_stub_choice c;
  c.branch_type = q.branch_type;
  c.destination = q.destination;
  const bool thumb_only = elf32_arm_output_is_thumb_only(q.arch);
  if (q.branch_type == BRANCH_LONG) return c;
  if (thumb_only && q.branch_type == BRANCH_UNKNOWN) return c;
  const unsigned r = q.r_type;
  if (thumb_only && q.branch_type == BRANCH_TO_ARM &&
      (r == ARM_R_THM_CALL || r == ARM_R_THM_JUMP24 || r == ARM_R_THM_JUMP19)) {
    // A Thumb-only processor cannot run ARM code, so no stub could help a real ARM target. An
    // absolute symbol has no code type of its own to rely on and is taken as Thumb.
    if (!q.symbol_absolute) return c;
    c.branch_type = BRANCH_TO_THUMB;
  }
  bool use_plt = false;
  if (q.has_plt_entry && r != ARM_R_TLS_CALL && r != ARM_R_THM_TLS_CALL) {
    use_plt = true;
    c.destination = q.plt_entry_address;
    // PLT entries are entered in ARM state here, which a BL can do by itself once it is turned
    // into BLX. Otherwise the branch has to go in through the Thumb prologue.
    if (r == ARM_R_THM_CALL && q.blx_available && !thumb_only) {
      c.branch_type = BRANCH_TO_ARM;
    } else if (r == ARM_R_THM_CALL || r == ARM_R_THM_JUMP24) {
      if (!thumb_only) c.destination -= 4;  // the PLT entry's Thumb prologue
      c.branch_type = BRANCH_TO_THUMB;
    } else {
      c.branch_type = BRANCH_TO_ARM;
    }
  }
  // Measured from the branch's own address, not from pc, so the limits below include the pc bias:
  // the lower Thumb-2 bound is -16777216 + 4 = -16777212, and the lower ARM bound is -33554432 + 8
  // = -33554424.
  int64_t offset = int64_t(c.destination - q.location);
  const bool pure = q.pure_code_section;

  if (is_thumb_branch(r)) {
    const bool thumb2 = elf32_arm_output_has_thumb2(q.arch);
    const bool thumb2_bl = elf32_arm_output_has_thumb2_bl(q.arch);
    // A stub is needed for distance or for a change of state. B.W and the conditional branch
    // cannot enter ARM code at any distance, and a BL can only when BLX is available.
    const bool needs =
        (!thumb2_bl && !within(offset, -4194300, 4194304)) ||
        (thumb2_bl && !within(offset, -16777212, 16777216)) ||
        (thumb2 && r == ARM_R_THM_JUMP19 && !within(offset, -1048572, 1048578)) ||
        (c.branch_type == BRANCH_TO_ARM && !use_plt &&
         (r == ARM_R_THM_JUMP24 || r == ARM_R_THM_JUMP19 ||
          ((r == ARM_R_THM_CALL || r == ARM_R_THM_TLS_CALL) && !q.blx_available)));
    // The PLT destination and mode chosen above are still returned with STUB_NONE, so a caller
    // must read them from the answer and not from its request.
    if (!needs) return c;
    // A stub can switch to ARM state itself, so the Thumb prologue is no longer wanted. For a PLT
    // entry at 0x8000, the 0x7ffc set above goes back to 0x8000, and offset must move with it for
    // the range test below.
    if (c.branch_type == BRANCH_TO_THUMB && use_plt && !thumb_only) {
      c.branch_type = BRANCH_TO_ARM;
      c.destination += 4;
      offset += 4;
    }
    // Only a BL that may become BLX can enter a stub beginning with ARM code. A B.W needs one of
    // the V4T kinds, which begin in Thumb, even when BLX exists.
    const bool call_blx = r == ARM_R_THM_CALL && q.blx_available;
    if (c.branch_type == BRANCH_TO_THUMB && !thumb_only) {
      c.pure_code_warning = pure;
      if (q.pic)
        c.kind = call_blx ? STUB_PIC_ANY_TO_THUMB : STUB_PIC_V4T_THUMB_TO_THUMB;
      else
        c.kind = call_blx ? STUB_ABS_ANY : STUB_ABS_V4T_THUMB_TO_THUMB;
    } else if (c.branch_type == BRANCH_TO_THUMB) {
      if (elf32_arm_output_has_movw(q.arch) && pure) {
        c.kind = STUB_ABS_THUMB2_PURE;
      } else {
        // Each of these three templates ends in a data word, which a pure-code section is not
        // meant to contain.
        c.pure_code_warning = pure;
        c.kind = q.pic ? STUB_PIC_THUMB_ONLY
                       : elf32_arm_output_has_thumb2(q.arch) ? STUB_ABS_THUMB2_ONLY
                                                             : STUB_ABS_THUMB_ONLY;
      }
    } else {
      c.pure_code_warning = pure;
      if (q.target_lacks_interworking) {
        c.caller_mode = "Thumb";
        c.callee_mode = "ARM";
      }
      if (q.pic) {
        if (r == ARM_R_THM_TLS_CALL)
          c.kind = q.blx_available ? STUB_TLS_PIC_ANY : STUB_TLS_PIC_V4T_THUMB;
        else
          c.kind = call_blx ? STUB_PIC_ANY_TO_ARM : STUB_PIC_V4T_THUMB_TO_ARM;
      } else if (call_blx) {
        c.kind = STUB_ABS_ANY;
      } else {
        // A near target gets here only because of the state change, so one ARM branch suffices:
        // offset 0x10000 takes the short kind, 0x800000 the absolute one. The distance is taken
        // from the branch rather than the stub, and the limit lies well inside the 32 MiB reach of
        // an ARM branch.
        c.kind = within(offset, -4194300, 4194304) ? STUB_SHORT_V4T_THUMB_TO_ARM
                                                   : STUB_ABS_V4T_THUMB_TO_ARM;
      }
    }
    return c;
  }

  if (is_arm_branch(r)) {
    // Set ahead of the decision and withdrawn at the end if no stub results, as are the mode
    // names.
    c.pure_code_warning = pure;
    if (c.branch_type == BRANCH_TO_THUMB) {
      if (q.target_lacks_interworking) {
        c.caller_mode = "ARM";
        c.callee_mode = "Thumb";
      }
      // The upper bound is 2 above the one for ARM targets because BLX can also address a
      // halfword: 33554428 + 8 + 2. B and PLT32 branches cannot change state, so they need a stub
      // to Thumb at any distance.
      if (!within(offset, -33554424, 33554438) || (r == ARM_R_CALL && !q.blx_available) ||
          r == ARM_R_JUMP24 || r == ARM_R_PLT32) {
        if (q.pic)
          c.kind = q.blx_available ? STUB_PIC_ANY_TO_THUMB : STUB_PIC_V4T_ARM_TO_THUMB;
        else
          c.kind = q.blx_available ? STUB_ABS_ANY : STUB_ABS_V4T_ARM_TO_THUMB;
      }
    } else if (!within(offset, -33554424, 33554436)) {
      // An ARM to ARM branch needs a stub for distance alone, so BLX plays no part in this choice.
      c.kind = !q.pic ? STUB_ABS_ANY : r == ARM_R_TLS_CALL ? STUB_TLS_PIC_ANY : STUB_PIC_ANY_TO_ARM;
    }
    if (c.kind == STUB_NONE) {
      c.pure_code_warning = false;
      c.caller_mode = c.callee_mode = nullptr;
    }
  }
  return c;
}

// ---- names ----

std::string elf32_arm_make_stub_name(unsigned link_section_id, const char *symbol_name,
                                     unsigned symbol_section_id, unsigned symbol_index,
                                     uint32_t addend, uint32_t kind, unsigned r_type) {
  // Holds just the numeric parts, at most 47 characters with 32-bit values. The symbol name has no
  // length limit and is therefore appended to the string instead.
  char buffer[64];
  // Section id 0x2a, symbol foo, addend 0 and kind 1 give "0000002a_foo+0_1". The kind is part of
  // the key, so one target can have stubs of several kinds in the same group.
  if (symbol_name) {
    std::snprintf(buffer, sizeof buffer, "%08x_", link_section_id);
    std::string name = buffer;
    name += symbol_name;
    std::snprintf(buffer, sizeof buffer, "+%x_%d", addend, int(kind));
    return name + buffer;
  }
  // With the index dropped, TLS calls through different local symbols of one section get the same
  // key and can share a stub.
  if (r_type == ARM_R_TLS_CALL || r_type == ARM_R_THM_TLS_CALL) symbol_index = 0;
  std::snprintf(buffer, sizeof buffer, "%08x_%x:%x+%x_%d", link_section_id, symbol_section_id,
                symbol_index, addend, int(kind));
  return buffer;
}

std::string elf32_arm_stub_output_name(const char *symbol_name, unsigned r_type,
                                       arm_st_branch_type branch_type, uint32_t kind) {
  const std::string name = symbol_name ? symbol_name : "unnamed";
  if (kind == STUB_CMSE_GATEWAY) return name;
  // Only a change of state names the direction. A stub made for distance alone, or for a PLT32 or
  // TLS call, falls through to the veneer form.
  if ((r_type == ARM_R_THM_CALL || r_type == ARM_R_THM_JUMP24 || r_type == ARM_R_THM_JUMP19) &&
      branch_type == BRANCH_TO_ARM)
    return "__" + name + "_from_thumb";
  if ((r_type == ARM_R_CALL || r_type == ARM_R_JUMP24) && branch_type == BRANCH_TO_THUMB)
    return "__" + name + "_from_arm";
  return "__" + name + "_veneer";
}

// ---- encodings ----

void arm_put16(qel_byte *p, uint16_t v, bool be) {
  p[be ? 0 : 1] = qel_byte(v >> 8);
  p[be ? 1 : 0] = qel_byte(v);
}
void arm_put32(qel_byte *p, uint32_t v, bool be) {
  for (int i = 0; i < 4; ++i) p[be ? 3 - i : i] = qel_byte(v >> (8 * i));
}
uint16_t arm_get16(const qel_byte *p, bool be) {
  return be ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
}
uint32_t arm_get32(const qel_byte *p, bool be) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(p[be ? 3 - i : i]) << (8 * i);
  return v;
}
void arm_put_thumb32(qel_byte *p, uint32_t insn, bool be) {
  // The halfword order is fixed and only the bytes inside each halfword follow the byte order:
  // 0xf000b800 is stored as 00 f0 00 b8 in little-endian and f0 00 b8 00 in big-endian.
  arm_put16(p, uint16_t(insn >> 16), be);
  arm_put16(p + 2, uint16_t(insn), be);
}

uint32_t arm_encode_b(uint32_t insn, int64_t offset) {
  // Keeps the condition and opcode byte and stores the distance in words. Offset 0x100 turns
  // 0xea000000 into 0xea000040, and -8 gives 0xeafffffe, a branch to itself.
  return (insn & 0xff000000u) | (uint32_t(offset >> 2) & 0xffffffu);
}

// Bits 23 and 22 of the offset are stored inverted and XORed with the sign, so a short forward
// branch has both J bits set. Offset 0x1000 turns 0xf000b800 into 0xf001b800. Bit 0 is dropped, so
// a Thumb target address does no harm.
uint32_t arm_encode_thumb_branch24(uint32_t insn, int64_t offset) {
  const uint32_t v = uint32_t(offset);
  const uint32_t s = (v >> 24) & 1;
  const uint32_t j1 = (((v >> 23) & 1) ^ 1) ^ s;
  const uint32_t j2 = (((v >> 22) & 1) ^ 1) ^ s;
  return (insn & ~0x07ff2fffu) | ((v >> 1) & 0x7ff) | ((v >> 12) & 0x3ff) << 16 | s << 26 |
         j1 << 13 | j2 << 11;
}

uint32_t arm_encode_thumb_movw(uint32_t insn, uint16_t value) {
  // The fields are ORed in, so insn must still have a zero immediate, as the template words do.
  // Value 0x1234 turns 0xf2400c00 into 0xf2412c34.
  return insn | uint32_t(value >> 12) << 16 | uint32_t((value >> 11) & 1) << 26 |
         uint32_t((value >> 8) & 7) << 12 | (value & 0xff);
}

bool arm_branch24_reaches(int64_t offset) { return within(offset, -33554432, 33554428); }
bool arm_thumb_branch24_reaches(int64_t offset) { return within(offset, -16777216, 16777214); }

// ---- writing ----

std::optional<std::vector<arm_stub_slot>> arm_stub_write_template(uint32_t kind,
                                                                  std::span<qel_byte> out,
                                                                  arm_byte_order order,
                                                                  uint32_t replaced_insn) {
  const std::span<const arm_stub_insn> insns = arm_stub_template(kind);
  // Checked before the first write, so a refusal leaves the buffer untouched.
  if (insns.empty() || out.size() < arm_stub_template_size(insns)) return std::nullopt;
  std::vector<arm_stub_slot> slots;
  unsigned at = 0;
  for (const arm_stub_insn &insn : insns) {
    switch (insn.type) {
      case INSN_THUMB16: {
        uint16_t word = uint16_t(insn.data);
        // Copies the condition from bits 22-25 of the replaced 32-bit branch to bits 8-11:
        // 0xf0408000 has condition 1, so 0xd001 becomes 0xd101. When taken, this halfword jumps to
        // offset 6, the second B.W; otherwise the first one at offset 2 runs.
        if (insn.addend != 0) {
          QEL_ASSERT((word & 0xff00) == 0xd000);
          word |= uint16_t(((replaced_insn >> 22) & 0xf) << 8);
        }
        arm_put16(&out[at], word, order.code_big_endian);
        at += 2;
        // Skips the common advance by 4 after the switch, as this entry has already moved on by 2.
        continue;
      }
      case INSN_THUMB32:
        arm_put_thumb32(&out[at], uint32_t(insn.data), order.code_big_endian);
        if (insn.r_type) slots.push_back({at, insn.r_type, insn.addend});
        break;
      case INSN_ARM:
        arm_put32(&out[at], uint32_t(insn.data), order.code_big_endian);
        if (insn.r_type == ARM_R_JUMP24) slots.push_back({at, insn.r_type, insn.addend});
        break;
      case INSN_DATA:
        // Literals use the data order, which differs from the code order in a BE8 output. Mixing
        // the two would make the stub load a byte-swapped address.
        arm_put32(&out[at], uint32_t(insn.data), order.data_big_endian);
        slots.push_back({at, insn.r_type, insn.addend});
        break;
    }
    at += 4;
  }
  return slots;
}

arm_stub_fill_status arm_stub_fill(const arm_stub_fill_request &q, std::span<qel_byte> out) {
  // arm_stub_write_template gives the same empty answer for a missing template and a small buffer,
  // so the first case is singled out here.
  if (arm_stub_template(q.kind).empty()) return arm_stub_fill_status::no_template;
  const auto slots = arm_stub_write_template(q.kind, out, q.order, q.replaced_insn);
  if (!slots) return arm_stub_fill_status::short_buffer;
  arm_stub_fill_status status = arm_stub_fill_status::ok;
  bool first = true;
  for (const arm_stub_slot &slot : *slots) {
    qel_byte *p = &out[slot.offset];
    const qel_vma place = q.stub_address + slot.offset;
    // The conditional Cortex-A8 stub's fall-through branch returns past
    // the replaced 32-bit branch.
    const qel_vma value = q.kind == STUB_A8_COND_BRANCH && first
                              ? q.source_address
                              : q.symbol_value + qel_vma(int64_t(slot.addend));
    // Counts relocation slots, not instructions: the leading conditional halfword has no slot, so
    // the first slot is the B.W at offset 2. Its value has no addend, and the Thumb pc bias of 4
    // makes it land at source_address + 4.
    first = false;
    const int64_t relative = int64_t(value - place);
    switch (slot.r_type) {
      case ARM_R_ABS32:
        // Bit 0 of a Thumb target stays in the word, so the load or BX that uses it enters the
        // right state.
        arm_put32(p, uint32_t(value), q.order.data_big_endian);
        break;
      case ARM_R_REL32:
        arm_put32(p, uint32_t(relative), q.order.data_big_endian);
        break;
      case ARM_R_JUMP24:
        if (!arm_branch24_reaches(relative)) status = arm_stub_fill_status::out_of_range;
        arm_put32(p, arm_encode_b(arm_get32(p, q.order.code_big_endian), relative),
                  q.order.code_big_endian);
        break;
      case ARM_R_THM_JUMP24: {
        // The Thumb bit in the target makes the distance odd, so it is masked off before the
        // comparison with the reach.
        if (!arm_thumb_branch24_reaches(relative & ~int64_t(1)))
          status = arm_stub_fill_status::out_of_range;
        const uint32_t insn = uint32_t(arm_get16(p, q.order.code_big_endian)) << 16 |
                              arm_get16(p + 2, q.order.code_big_endian);
        arm_put_thumb32(p, arm_encode_thumb_branch24(insn, relative), q.order.code_big_endian);
        break;
      }
      case ARM_R_THM_MOVW_ABS_NC:
      case ARM_R_THM_MOVT_ABS: {
        const uint32_t insn = uint32_t(arm_get16(p, q.order.code_big_endian)) << 16 |
                              arm_get16(p + 2, q.order.code_big_endian);
        // MOVW takes the low half with the Thumb bit still in it, which the stub's BX needs, and
        // MOVT the high half.
        const uint16_t half =
            uint16_t(slot.r_type == ARM_R_THM_MOVT_ABS ? value >> 16 : value);
        arm_put_thumb32(p, arm_encode_thumb_movw(insn, half), q.order.code_big_endian);
        break;
      }
      default:
        // Slots handled before this one have already been written into the buffer.
        return arm_stub_fill_status::no_template;
    }
  }
  return status;
}

// ---- symbols ----

bool arm_stub_starts_in_thumb(uint32_t kind) {
  const auto insns = arm_stub_template(kind);
  return !insns.empty() &&
         (insns[0].type == INSN_THUMB16 || insns[0].type == INSN_THUMB32);
}

std::vector<arm_stub_mapping> arm_stub_mapping_symbols(uint32_t kind) {
  std::vector<arm_stub_mapping> symbols;
  // Starting from 'd' gives a stub's first instruction a symbol of its own, whatever precedes the
  // stub. STUB_ABS_V4T_THUMB_TO_THUMB yields t at 0, a at 4 and d at 12. A template that began
  // with data would get no symbol for it.
  char previous = 'd';
  unsigned at = 0;
  for (const arm_stub_insn &insn : arm_stub_template(kind)) {
    const char type = insn.type == INSN_ARM ? 'a' : insn.type == INSN_DATA ? 'd' : 't';
    if (type != previous) symbols.push_back({type, at});
    previous = type;
    at += insn.type == INSN_THUMB16 ? 2 : 4;
  }
  return symbols;
}
