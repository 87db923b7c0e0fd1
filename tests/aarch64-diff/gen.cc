// Generator of random integer guest programs for comparing the AArch64
// model with QEMU.  Writes one assembly file holding COUNT cases; each case
// is a function that loads random values into the general registers and
// NZCV, runs random instructions, and stores every register and the flags
// into diff_regs for the driver (driver.c) to print.
//
//   aarch64-diff-gen SEED COUNT LENGTH OUTPUT.S
//
// Register roles inside a case: x28 and SP are the base registers of the
// memory accesses and always point into diff_scratch (their offsets are
// tracked here so that writebacks never leave the buffer, and SP stays
// 16-byte aligned); no instruction writes x28 except a writeback.  The
// caller's SP is kept in diff_saved_sp.  Everything else is fair game.
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/aarch64-diff/gen-common.h"

namespace {

using diffgen::fmt;
using diffgen::Rng;

constexpr int kScratchSize = 4096;  // must match driver.c
constexpr int kBaseLow = 1024;      // window of x28's offset
constexpr int kBaseHigh = 3072;
constexpr int kBase = 28;

const char *const kConds[16] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                "hi", "ls", "ge", "lt", "gt", "le", "al", "nv"};

class CaseWriter {
 public:
  CaseWriter(Rng &rng, std::string &out, int index) : rng_(rng), out_(out), index_(index) {}

  void write(int length) {
    out_ += fmt("\n    .p2align 2\n    .type diff_case_%d, %%function\ndiff_case_%d:\n", index_,
                index_);
    emit("stp x29, x30, [sp, #-96]!");
    for (int r = 19; r < 29; r += 2) emit(fmt("stp x%d, x%d, [sp, #%d]", r, r + 1, 16 + (r - 19) * 8));
    emit("mov x0, sp");
    emit("adrp x1, diff_saved_sp");
    emit("str x0, [x1, :lo12:diff_saved_sp]");
    sp_offset_ = 16 * rng_.range(kBaseLow / 16, kBaseHigh / 16);
    emit("adrp x0, diff_scratch");
    emit("add x0, x0, :lo12:diff_scratch");
    emit(fmt("add sp, x0, #%d", sp_offset_));
    for (int r = 0; r <= 30; ++r)
      if (r != kBase) set_register(r, interesting());
    base_offset_ = rng_.range(kBaseLow, kBaseHigh);
    emit("adrp x28, diff_scratch");
    emit("add x28, x28, :lo12:diff_scratch");
    emit(fmt("add x28, x28, #%d", base_offset_));
    set_flags(rng_.below(16));
    for (int i = 0; i < length; ++i) instruction();
    dump();
    emit("adrp x1, diff_saved_sp");
    emit("ldr x1, [x1, :lo12:diff_saved_sp]");
    emit("mov sp, x1");
    for (int r = 19; r < 29; r += 2) emit(fmt("ldp x%d, x%d, [sp, #%d]", r, r + 1, 16 + (r - 19) * 8));
    emit("ldp x29, x30, [sp], #96");
    emit("ret");
    out_ += literals_;
    out_ += fmt("    .size diff_case_%d, . - diff_case_%d\n", index_, index_);
  }

 private:
  void emit(const std::string &s) { out_ += "    " + s + "\n"; }

  // Values that sit on the edges of the flag and shift rules, or random.
  uint64_t interesting() {
    static const uint64_t edges[] = {0,
                                     1,
                                     2,
                                     ~0ull,
                                     ~1ull,
                                     0x7FFFFFFFFFFFFFFFull,
                                     0x8000000000000000ull,
                                     0x7FFFFFFFull,
                                     0x80000000ull,
                                     0xFFFFFFFFull,
                                     0xFFFFFFFF80000000ull,
                                     0x100000000ull,
                                     63,
                                     64,
                                     31,
                                     32};
    switch (rng_.below(6)) {
      case 0: return edges[rng_.below(sizeof edges / sizeof edges[0])];
      case 1: return rng_.next() & 0xFFFFFFFFull;
      case 2: return static_cast<uint64_t>(static_cast<int64_t>(rng_.range(-300, 300)));
      default: return rng_.next();
    }
  }

  void set_register(int r, uint64_t v) {
    emit(fmt("movz x%d, #0x%x", r, static_cast<unsigned>(v & 0xFFFF)));
    for (int hw = 1; hw < 4; ++hw) {
      unsigned part = (v >> (16 * hw)) & 0xFFFF;
      if (part) emit(fmt("movk x%d, #0x%x, lsl #%d", r, part, 16 * hw));
    }
  }

  // The flags in bits 31:28, sometimes with other bits set that MSR must
  // ignore.
  void set_flags(unsigned nzcv) {
    int t = data_reg();
    uint64_t junk = rng_.chance(50) ? rng_.next() & ~0xF0000000ull : 0;
    set_register(t, (static_cast<uint64_t>(nzcv) << 28) | junk);
    emit(fmt("msr nzcv, x%d", t));
  }

  void read_flags() { emit(fmt("mrs x%d, nzcv", data_reg())); }

  // A general register other than the base (never 31).
  int data_reg() {
    for (;;) {
      int r = static_cast<int>(rng_.below(31));
      if (r != kBase) return r;
    }
  }
  // A destination where 31 is the zero register.
  int dest_zr() { return rng_.chance(5) ? 31 : data_reg(); }
  // A source where 31 is the zero register.
  int src_zr() { return rng_.chance(8) ? 31 : static_cast<int>(rng_.below(31)); }
  // A source never numbered 31.
  int src() { return static_cast<int>(rng_.below(31)); }

  static std::string name(int r, bool x) {
    if (r == 31) return x ? "xzr" : "wzr";
    return fmt("%c%d", x ? 'x' : 'w', r);
  }

  uint64_t logical_immediate(bool x) {
    static const int sizes[] = {2, 4, 8, 16, 32, 64};
    int e = sizes[rng_.below(x ? 6 : 5)];
    int s = static_cast<int>(rng_.below(e - 1));  // run of s+1 ones, never all
    int r = static_cast<int>(rng_.below(e));
    uint64_t emask = e == 64 ? ~0ull : ((1ull << e) - 1);
    uint64_t d = (s + 1 == 64) ? ~0ull : ((1ull << (s + 1)) - 1);
    uint64_t elem = r == 0 ? d : (((d >> r) | (d << (e - r))) & emask);
    uint64_t v = elem;
    for (int w = e; w < 64; w *= 2) v |= v << w;
    return x ? v : (v & 0xFFFFFFFFull);
  }

  void instruction() {
    // Values drift away from the edges as a case runs; some are put back.
    if (rng_.chance(10)) set_register(data_reg(), interesting());
    switch (rng_.below(21)) {
      case 20: base_as_data(); break;
      case 0: case 1: add_sub_immediate(); break;
      case 2: logical_imm(); break;
      case 3: move_wide(); break;
      case 4: bitfield_extract(); break;
      case 5: case 6: logical_shifted(); break;
      case 7: case 8: add_sub_shifted_extended(); break;
      case 9: carry(); break;
      case 10: conditional(); break;
      case 11: one_two_source(); break;
      case 12: three_source(); break;
      case 13: flags_and_branches(); break;
      case 14: case 15: case 16: load_store_single(); break;
      case 17: load_store_pair(); break;
      case 18: literal_or_exclusive(); break;
      default: pc_relative_or_flags(); break;
    }
  }

  void add_sub_immediate() {
    bool x = rng_.chance(50);
    static const char *const ops[] = {"add", "adds", "sub", "subs"};
    int op = static_cast<int>(rng_.below(4));
    bool sets = op & 1;
    int rd = sets ? dest_zr() : data_reg();
    int imm = rng_.chance(30) ? static_cast<int>(rng_.below(4)) : static_cast<int>(rng_.below(4096));
    if (x && rng_.chance(20)) {
      // SP as the source, or moved by a multiple of 16 within its window.
      if (!sets && rng_.chance(40)) {
        int amount = 16 * rng_.range(-16, 16);
        if (sp_offset_ + amount < kBaseLow || sp_offset_ + amount > kBaseHigh) amount = -amount;
        if (sp_offset_ + amount < kBaseLow || sp_offset_ + amount > kBaseHigh) amount = 0;
        emit(fmt("%s sp, sp, #%d", amount < 0 ? "sub" : "add", amount < 0 ? -amount : amount));
        sp_offset_ += amount;
        return;
      }
      emit(fmt("%s %s, sp, #%d", ops[op], name(rd, true).c_str(), imm));
      return;
    }
    emit(fmt("%s %s, %s, #%d%s", ops[op], name(rd, x).c_str(), name(src(), x).c_str(), imm,
             rng_.chance(25) ? ", lsl #12" : ""));
  }

  void logical_imm() {
    bool x = rng_.chance(50);
    static const char *const ops[] = {"and", "orr", "eor", "ands"};
    int op = static_cast<int>(rng_.below(4));
    int rd = op == 3 ? dest_zr() : data_reg();
    emit(fmt("%s %s, %s, #0x%" PRIx64, ops[op], name(rd, x).c_str(), name(src_zr(), x).c_str(),
             logical_immediate(x)));
  }

  void move_wide() {
    bool x = rng_.chance(50);
    static const char *const ops[] = {"movn", "movz", "movk"};
    int hw = static_cast<int>(rng_.below(x ? 4 : 2));
    emit(fmt("%s %s, #0x%x, lsl #%d", ops[rng_.below(3)], name(data_reg(), x).c_str(),
             static_cast<unsigned>(rng_.next() & 0xFFFF), hw * 16));
  }

  void bitfield_extract() {
    bool x = rng_.chance(50);
    int w = x ? 64 : 32;
    int rd = data_reg();
    if (rng_.chance(25)) {
      int rn = src_zr();
      int rm = rng_.chance(30) ? rn : src_zr();  // Rn == Rm: a rotation
      emit(fmt("extr %s, %s, %s, #%d", name(rd, x).c_str(), name(rn, x).c_str(),
               name(rm, x).c_str(), static_cast<int>(rng_.below(w))));
      return;
    }
    static const char *const ops[] = {"sbfm", "bfm", "ubfm"};
    emit(fmt("%s %s, %s, #%d, #%d", ops[rng_.below(3)], name(rd, x).c_str(),
             name(src_zr(), x).c_str(), static_cast<int>(rng_.below(w)),
             static_cast<int>(rng_.below(w))));
  }

  void logical_shifted() {
    bool x = rng_.chance(50);
    static const char *const ops[] = {"and", "bic", "orr", "orn", "eor", "eon", "ands", "bics"};
    static const char *const shifts[] = {"lsl", "lsr", "asr", "ror"};
    int op = static_cast<int>(rng_.below(8));
    int amount = static_cast<int>(rng_.below(x ? 64 : 32));
    emit(fmt("%s %s, %s, %s, %s #%d", ops[op], name(dest_zr(), x).c_str(),
             name(src_zr(), x).c_str(), name(src_zr(), x).c_str(), shifts[rng_.below(4)], amount));
  }

  void add_sub_shifted_extended() {
    bool x = rng_.chance(50);
    static const char *const ops[] = {"add", "adds", "sub", "subs"};
    int op = static_cast<int>(rng_.below(4));
    bool sets = op & 1;
    if (rng_.chance(50)) {
      static const char *const shifts[] = {"lsl", "lsr", "asr"};
      emit(fmt("%s %s, %s, %s, %s #%d", ops[op], name(dest_zr(), x).c_str(),
               name(src_zr(), x).c_str(), name(src_zr(), x).c_str(), shifts[rng_.below(3)],
               static_cast<int>(rng_.below(x ? 64 : 32))));
      return;
    }
    // Extended register: register 31 is SP as Rn and as Rd of the
    // non-flag-setting forms, so neither is ever 31 here.
    static const char *const exts[] = {"uxtb", "uxth", "uxtw", "uxtx",
                                       "sxtb", "sxth", "sxtw", "sxtx"};
    int option = static_cast<int>(rng_.below(8));
    bool mx = x && (option & 3) == 3;
    int rd = sets ? dest_zr() : data_reg();
    std::string rn = rng_.chance(20) ? (x ? "sp" : "wsp") : name(src(), x);
    emit(fmt("%s %s, %s, %s, %s #%d", ops[op], name(rd, x).c_str(), rn.c_str(),
             name(src_zr(), mx).c_str(), exts[option], static_cast<int>(rng_.below(5))));
  }

  void carry() {
    bool x = rng_.chance(50);
    static const char *const ops[] = {"adc", "adcs", "sbc", "sbcs"};
    int op = static_cast<int>(rng_.below(4));
    int rm = src_zr();
    emit(fmt("%s %s, %s, %s", ops[op], name(dest_zr(), x).c_str(), name(src_zr(), x).c_str(),
             name(rm, x).c_str()));
  }

  void conditional() {
    bool x = rng_.chance(50);
    const char *cond = kConds[rng_.below(16)];
    if (rng_.chance(60)) {
      static const char *const ops[] = {"csel", "csinc", "csinv", "csneg"};
      emit(fmt("%s %s, %s, %s, %s", ops[rng_.below(4)], name(dest_zr(), x).c_str(),
               name(src_zr(), x).c_str(), name(src_zr(), x).c_str(), cond));
      return;
    }
    // Conditional compare; register 31 is the zero register.
    bool ccmn = rng_.chance(50);
    int rn = src_zr();
    unsigned nzcv = rng_.below(16);
    if (rng_.chance(50)) {
      int imm = rng_.chance(20) ? 0 : rng_.range(0, 31);
      emit(fmt("%s %s, #%d, #%u, %s", ccmn ? "ccmn" : "ccmp", name(rn, x).c_str(), imm, nzcv, cond));
      return;
    }
    int rm = src_zr();
    emit(fmt("%s %s, %s, #%u, %s", ccmn ? "ccmn" : "ccmp", name(rn, x).c_str(),
             name(rm, x).c_str(), nzcv, cond));
  }

  void one_two_source() {
    bool x = rng_.chance(50);
    if (rng_.chance(40)) {
      static const char *const ops[] = {"rbit", "rev16", "rev", "clz", "cls", "rev32"};
      const char *op = ops[rng_.below(x ? 6 : 5)];
      emit(fmt("%s %s, %s", op, name(dest_zr(), x).c_str(), name(src_zr(), x).c_str()));
      return;
    }
    static const char *const ops[] = {"udiv", "sdiv", "lslv", "lsrv", "asrv", "rorv"};
    int rn = src_zr(), rm = src_zr();
    unsigned op = rng_.below(6);
    if (op == 1 && rn != 31 && rm != 31 && rn != kBase && rm != kBase && rn != rm &&
        rng_.chance(30)) {
      // The one signed quotient that overflows.
      set_register(rn, x ? 0x8000000000000000ull : 0x80000000ull);
      set_register(rm, ~0ull);
    }
    emit(fmt("%s %s, %s, %s", ops[op], name(dest_zr(), x).c_str(), name(rn, x).c_str(),
             name(rm, x).c_str()));
  }

  // Accesses whose base register is also a data register, without
  // writeback (the address is formed before the register is written):
  // x27 is made to point near x28 first.
  void base_as_data() {
    const int b = 27;
    emit(fmt("add x%d, x28, #%d", b, 8 * rng_.range(0, 64)));
    int other = data_reg();
    while (other == b) other = data_reg();
    switch (rng_.below(5)) {
      case 0: emit(fmt("ldr x%d, [x%d, #%d]", b, b, 8 * rng_.range(0, 32))); break;
      case 1: emit(fmt("ldrsw x%d, [x%d, #%d]", b, b, rng_.range(-64, 64))); break;
      case 2: emit(fmt("str x%d, [x%d, #%d]", b, b, rng_.range(-64, 64))); break;
      case 3:
        if (rng_.chance(50))
          emit(fmt("ldp x%d, x%d, [x%d, #%d]", b, other, b, 8 * rng_.range(-8, 8)));
        else
          emit(fmt("ldp x%d, x%d, [x%d, #%d]", other, b, b, 8 * rng_.range(-8, 8)));
        break;
      default:
        emit(fmt("stp x%d, x%d, [x%d, #%d]", b, other, b, 8 * rng_.range(-8, 8)));
    }
  }

  void three_source() {
    int rd = dest_zr(), rn = src_zr(), rm = src_zr(), ra = src_zr();
    switch (rng_.below(4)) {
      case 0: case 1: {
        bool x = rng_.chance(50);
        emit(fmt("%s %s, %s, %s, %s", rng_.chance(50) ? "madd" : "msub", name(rd, x).c_str(),
                 name(rn, x).c_str(), name(rm, x).c_str(), name(ra, x).c_str()));
        break;
      }
      case 2: {
        static const char *const ops[] = {"smaddl", "smsubl", "umaddl", "umsubl"};
        emit(fmt("%s %s, %s, %s, %s", ops[rng_.below(4)], name(rd, true).c_str(),
                 name(rn, false).c_str(), name(rm, false).c_str(), name(ra, true).c_str()));
        break;
      }
      default:
        emit(fmt("%s %s, %s, %s", rng_.chance(50) ? "smulh" : "umulh", name(rd, true).c_str(),
                 name(rn, true).c_str(), name(rm, true).c_str()));
    }
  }

  // A flag-setting instruction, then the flags read back or used.
  void flags_and_branches() {
    switch (rng_.below(5)) {
      case 0: read_flags(); break;
      case 4: {
        // Unconditional branches over one instruction: BL, BR, BLR and RET
        // (through any register; BL and BLR leave the return address).
        unsigned kind = rng_.below(4);
        if (kind == 0) {
          emit("bl 1f");
        } else {
          int r = data_reg();
          emit(fmt("adr x%d, 1f", r));
          static const char *const ops[] = {"", "br", "blr", "ret"};
          emit(fmt("%s x%d", ops[kind], r));
        }
        instruction_no_branch();
        out_ += "1:\n";
        break;
      }
      case 1: {
        // Conditional branch over one instruction.
        emit(fmt("b.%s 1f", kConds[rng_.below(16)]));
        instruction_no_branch();
        out_ += "1:\n";
        break;
      }
      case 2: {
        bool x = rng_.chance(50);
        emit(fmt("%s %s, 1f", rng_.chance(50) ? "cbz" : "cbnz", name(src_zr(), x).c_str()));
        instruction_no_branch();
        out_ += "1:\n";
        break;
      }
      default: {
        int r = src_zr();
        int bit = static_cast<int>(rng_.below(64));
        emit(fmt("%s %s, #%d, 1f", rng_.chance(50) ? "tbz" : "tbnz", name(r, bit >= 32).c_str(),
                 bit));
        instruction_no_branch();
        out_ += "1:\n";
      }
    }
  }

  void instruction_no_branch() {
    switch (rng_.below(4)) {
      case 0: add_sub_immediate(); break;
      case 1: logical_shifted(); break;
      case 2: conditional(); break;
      default: load_store_single(); break;
    }
  }

  void pc_relative_or_flags() {
    switch (rng_.below(4)) {
      case 3:
        // A logical immediate that writes SP (register 31 as destination).
        emit("and sp, x28, #0xfffffffffffffff0");
        sp_offset_ = base_offset_ & ~15;
        break;
      case 0: emit(fmt("adr x%d, .%+d", data_reg(), 4 * rng_.range(-64, 64))); break;
      case 1: emit(fmt("adrp x%d, .", data_reg())); break;
      default: set_flags(rng_.below(16)); break;
    }
  }

  // Picks the base register of the next access.
  void pick_base() { base_ = rng_.chance(30) ? 31 : kBase; }
  int &offset() { return base_ == 31 ? sp_offset_ : base_offset_; }
  const char *bname() const { return base_ == 31 ? "sp" : "x28"; }

  // Keeps the base inside its window (and SP aligned); a writeback amount
  // that would not is replaced by one that does.
  int writeback_amount(int lo, int hi, int scale) {
    for (;;) {
      int amount = rng_.range(lo, hi) * scale;
      int next = offset() + amount;
      if (base_ == 31 && amount % 16 != 0) continue;
      if (next >= kBaseLow && next <= kBaseHigh) return amount;
    }
  }

  struct Access {
    const char *store;  // null: load only
    const char *load;
    int size;           // bytes
    bool x;             // Rt is an X register
  };

  void load_store_single() {
    static const Access accesses[] = {
        {"strb", "ldrb", 1, false}, {nullptr, "ldrsb", 1, false}, {nullptr, "ldrsb", 1, true},
        {"strh", "ldrh", 2, false}, {nullptr, "ldrsh", 2, false}, {nullptr, "ldrsh", 2, true},
        {"str", "ldr", 4, false},   {nullptr, "ldrsw", 4, true},  {"str", "ldr", 8, true},
    };
    const Access &a = accesses[rng_.below(sizeof accesses / sizeof accesses[0])];
    bool store = a.store && rng_.chance(50);
    std::string op = store ? a.store : a.load;
    // A load never writes the base; register 31 as data is the zero
    // register.
    pick_base();
    int form = static_cast<int>(rng_.below(6));
    bool writeback = form == 2 || form == 3;
    int rt = store ? src_zr() : (rng_.chance(5) ? 31 : data_reg());
    // A writeback with Rt == Rn is unpredictable (SP as base and the zero
    // register as data do not clash).
    while (writeback && rt == base_ && base_ != 31) rt = src_zr();
    std::string t = name(rt, a.x);
    int scale_log = a.size == 1 ? 0 : a.size == 2 ? 1 : a.size == 4 ? 2 : 3;
    switch (form) {
      case 0: {  // unsigned offset
        int max = (kScratchSize - 16 - offset()) / a.size;
        emit(fmt("%s %s, [%s, #%d]", op.c_str(), t.c_str(), bname(),
                 a.size * static_cast<int>(rng_.below(max > 256 ? 256 : max))));
        break;
      }
      case 1: {  // unscaled (the model does not implement PRFUM; none made)
        std::string u = "ldur" + op.substr(3);
        if (store) u = "stur" + op.substr(3);
        emit(fmt("%s %s, [%s, #%d]", u.c_str(), t.c_str(), bname(), rng_.range(-256, 255)));
        break;
      }
      case 2: {  // pre-index
        int amount = writeback_amount(-256, 255, 1);
        emit(fmt("%s %s, [%s, #%d]!", op.c_str(), t.c_str(), bname(), amount));
        offset() += amount;
        break;
      }
      case 3: {  // post-index
        int amount = writeback_amount(-256, 255, 1);
        emit(fmt("%s %s, [%s], #%d", op.c_str(), t.c_str(), bname(), amount));
        offset() += amount;
        break;
      }
      case 4:
        emit(fmt("prfm pldl1keep, [%s, #%d]", bname(), 8 * static_cast<int>(rng_.below(64))));
        break;
      default: {  // register offset, with a freshly set index register
        int idx = data_reg();
        bool shift = rng_.chance(50);
        int index = rng_.range(-100, 100);
        static const char *const exts[] = {"uxtw", "lsl", "sxtw", "sxtx"};
        unsigned ext = rng_.below(4);
        if (ext == 0 && index < 0) index = -index;
        set_register(idx, static_cast<uint64_t>(static_cast<int64_t>(index)));
        if (ext == 0 && index >= 0) {
          // UXTW of a value with junk in its upper word: only the low
          // word counts.
          emit(fmt("movk x%d, #0x%x, lsl #48", idx, static_cast<unsigned>(rng_.next() & 0xFFFF)));
        }
        bool wreg = ext == 0 || ext == 2;
        std::string amount = shift ? fmt(" #%d", scale_log) : "";
        if (ext == 1 && !shift) {
          emit(fmt("%s %s, [%s, %s]", op.c_str(), t.c_str(), bname(), name(idx, true).c_str()));
        } else {
          emit(fmt("%s %s, [%s, %s, %s%s]", op.c_str(), t.c_str(), bname(), name(idx, !wreg).c_str(),
                   exts[ext], amount.c_str()));
        }
      }
    }
  }

  void load_store_pair() {
    int kind = static_cast<int>(rng_.below(3));  // W, X, LDPSW
    bool x = kind == 1;
    int size = x ? 8 : 4;
    bool load = kind == 2 || rng_.chance(50);
    const char *op = kind == 2 ? "ldpsw" : load ? "ldp" : "stp";
    int t1, t2;
    if (load) {
      // Load pairs with Rt == Rt2 are unpredictable; 31 is the zero
      // register.
      t1 = rng_.chance(5) ? 31 : data_reg();
      do t2 = rng_.chance(5) ? 31 : data_reg(); while (t2 == t1);
    } else {
      t1 = src_zr();
      t2 = src_zr();
    }
    pick_base();
    int form = static_cast<int>(rng_.below(3));
    // A store pair with writeback whose data register is the base is
    // unpredictable.
    while (!load && form != 0 && t1 == base_ && base_ != 31) t1 = src_zr();
    while (!load && form != 0 && t2 == base_ && base_ != 31) t2 = src_zr();
    std::string a = name(t1, x || kind == 2), b = name(t2, x || kind == 2);
    switch (form) {
      case 0:
        emit(fmt("%s %s, %s, [%s, #%d]", op, a.c_str(), b.c_str(), bname(), size * rng_.range(-64, 63)));
        break;
      case 1: {
        int amount = writeback_amount(-64, 63, size);
        emit(fmt("%s %s, %s, [%s, #%d]!", op, a.c_str(), b.c_str(), bname(), amount));
        offset() += amount;
        break;
      }
      default: {
        int amount = writeback_amount(-64, 63, size);
        emit(fmt("%s %s, %s, [%s], #%d", op, a.c_str(), b.c_str(), bname(), amount));
        offset() += amount;
      }
    }
  }

  void literal_or_exclusive() {
    if (rng_.chance(40)) {
      int label = literal_count_++;
      static const struct { const char *op; bool x; } ops[] = {
          {"ldr", false}, {"ldr", true}, {"ldrsw", true}};
      unsigned op = rng_.below(4);
      if (op == 3)
        emit(fmt("prfm pldl1keep, .Llit_%d_%d", index_, label));
      else
        emit(fmt("%s %s, .Llit_%d_%d", ops[op].op, name(data_reg(), ops[op].x).c_str(), index_,
                 label));
      literals_ += fmt("    .p2align 3\n.Llit_%d_%d:\n    .quad 0x%" PRIx64 "\n", index_, label,
                       rng_.next());
      return;
    }
    // Exclusive and acquire/release accesses need an aligned address, in a
    // register of their own.
    static const struct { const char *ld, *st; int size; } ex[] = {
        {"b", "b", 1}, {"h", "h", 2}, {"", "", 4}, {"", "", 8}};
    unsigned k = rng_.below(4);
    int size = ex[k].size;
    bool xr = size == 8;
    int addr = data_reg();
    emit(fmt("add x%d, x28, #%d", addr, 8 * rng_.range(-32, 32)));
    emit(fmt("and x%d, x%d, #0xfffffffffffffff8", addr, addr));
    int rt;
    do rt = data_reg(); while (rt == addr);
    switch (rng_.below(3)) {
      case 0: {
        // Load exclusive then store exclusive: QEMU's monitor is set, so
        // its store succeeds as the model's always does.
        bool acquire = rng_.chance(50);
        emit(fmt("ld%sxr%s %s, [x%d]", acquire ? "a" : "", ex[k].ld, name(rt, xr).c_str(), addr));
        int rs, rv;
        do rs = data_reg(); while (rs == addr);
        do rv = src_zr(); while (rv == rs || rv == addr);
        emit(fmt("st%sxr%s w%d, %s, [x%d]", rng_.chance(50) ? "l" : "", ex[k].st, rs,
                 name(rv, xr).c_str(), addr));
        break;
      }
      case 1:
        emit(fmt("ldar%s %s, [x%d]", ex[k].ld, name(rt, xr).c_str(), addr));
        break;
      default:
        emit(fmt("stlr%s %s, [x%d]", ex[k].st, name(src_zr(), xr).c_str(), addr));
    }
  }

  // Every register, the flags and SP into diff_regs[0..32].
  void dump() {
    read_flags_into_stack();
    emit("stp x0, x1, [sp, #-16]!");
    emit("adrp x0, diff_regs");
    emit("add x0, x0, :lo12:diff_regs");
    for (int r = 2; r <= 30; r += 2) {
      if (r == 30) emit("str x30, [x0, #240]");
      else emit(fmt("stp x%d, x%d, [x0, #%d]", r, r + 1, r * 8));
    }
    emit("ldp x2, x3, [sp], #16");
    emit("stp x2, x3, [x0]");
    emit("ldr x2, [sp], #16");
    emit("str x2, [x0, #248]");
    emit("mov x2, sp");
    emit("str x2, [x0, #256]");
  }

  // The flags pushed on the stack without touching a register that is to
  // be dumped: x0 is saved around the read.
  void read_flags_into_stack() {
    emit("str x0, [sp, #-32]!");
    emit("mrs x0, nzcv");
    emit("str x0, [sp, #16]");
    emit("ldr x0, [sp], #16");
  }

  Rng &rng_;
  std::string &out_;
  std::string literals_;
  int index_;
  int base_offset_ = 0;  // x28 - diff_scratch
  int sp_offset_ = 0;    // SP - diff_scratch
  int base_ = kBase;
  int literal_count_ = 0;
};

}  // namespace

int main(int argc, char **argv) {
  diffgen::Arguments args;
  if (!diffgen::parse_arguments(argc, argv, args))
    return 2;
  uint64_t seed = args.seed;
  int count = args.count, length = args.length;
  std::string out = fmt("// Random integer cases, seed %" PRIu64 ".\n    .text\n", seed);
  Rng rng(seed);
  for (int i = 0; i < count; ++i) {
    CaseWriter(rng, out, i).write(length);
  }
  return diffgen::finish_program(out, count, args.output);
}
