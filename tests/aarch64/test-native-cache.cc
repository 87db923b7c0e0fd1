// Host code on programs whose code is larger than the 64 KiB the shadow
// maps, or placed so that it takes the same shadow slots, so the shadow
// entries of hot code are remade all the time; on code run a few times
// only, on a working set larger than the code area, and on programs that
// write code: stores into routines at different distances, and functions
// written into a buffer and called.  Each program runs traced (the plain
// loop), with host code and with the entries' routines alone, and must
// leave the same registers, flags, output and count of instructions; the
// cache's figures show that the runs were made once and that host code
// ran where it should.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "aarch64/aarch64-native.h"
#include "aarch64/aarch64-predecode.h"
#include "tests/aarch64/machine.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

struct Outcome {
  std::vector<uint64_t> x;
  uint32_t nzcv;
  uint64_t pc;
  int64_t ticks;
  std::string report;
  aarch64_native_statistics stats;
};

// Host code made at a run's first entry (as if every run were hot), or
// with a code area of a given size, for the scope of a test.
struct EveryRunHot {
  uint32_t saved = aarch64_native_threshold;
  EveryRunHot() { aarch64_native_threshold = 1; }
  ~EveryRunHot() { aarch64_native_threshold = saved; }
};
struct AreaOf {
  size_t saved = aarch64_native_area_limit;
  explicit AreaOf(size_t bytes) { aarch64_native_area_limit = bytes; }
  ~AreaOf() { aarch64_native_area_limit = saved; }
};

enum class Mode { traced, host_code, routines };

Outcome run(const std::string &code, Mode mode) {
  Machine m(mode == Mode::traced ? std::vector<std::string>{"--trace-branch"}
                                 : std::vector<std::string>{});
  m.load(code);
  aarch64_native_enabled = mode != Mode::routines;
  aarch64_native_stats = aarch64_native_statistics{};
  CaptureStderr();
  m.run();
  std::string err = GetCapturedStderr();
  aarch64_native_enabled = true;
  Outcome o;
  for (unsigned r = 0; r < 32; r++)
    o.x.push_back(m.x(r));
  o.nzcv = m.nzcv();
  o.pc = m.regs().pc;
  o.ticks = sim_events_time(m.sd());
  o.report = without_branch_trace(err);
  o.stats = aarch64_native_stats;
  return o;
}

// The outcome with host code, after checking it and the routines' one
// against the plain loop's.
Outcome expect_same_on_every_loop(const std::string &code) {
  Outcome plain = run(code, Mode::traced);
  Outcome fast;
  for (Mode mode : {Mode::routines, Mode::host_code}) {
    SCOPED_TRACE(mode == Mode::host_code ? "host code" : "routines alone");
    Outcome o = run(code, mode);
    for (unsigned r = 0; r < 32; r++)
      EXPECT_EQ(o.x[r], plain.x[r]) << "x" << r;
    EXPECT_EQ(o.nzcv, plain.nzcv);
    EXPECT_EQ(o.pc, plain.pc);
    EXPECT_EQ(o.ticks, plain.ticks);
    EXPECT_EQ(o.report, plain.report);
    if (mode == Mode::host_code)
      fast = o;
  }
  return fast;
}

// A function at its own alignment: COUNT integer forms on X2..X13 (mixed
// by SEED, flags among them) and a return.
std::string function(const std::string &name, unsigned seed, unsigned count) {
  static const char *const forms[] = {
      "add x2, x2, #%u",      "eor x3, x3, x2",         "add x4, x4, x3, lsl #%s",
      "sub x5, x5, #%u",      "orr x6, x6, x5, lsr #3", "adds x7, x7, x4",
      "csel x8, x8, x7, cc",  "madd x9, x9, x2, x3",    "ror x10, x10, #%s",
      "and x11, x11, x10, asr #2", "subs w12, w12, w9", "cinc x13, x13, mi"};
  std::string s = name + ":\n";
  for (unsigned i = 0; i < count; i++) {
    unsigned k = (seed * 7 + i * 5) % 12;
    std::string f = forms[k];
    std::string imm = std::to_string((seed + i) % 31 + 1);
    size_t at = f.find("%u");
    if (at == std::string::npos)
      at = f.find("%s");
    if (at != std::string::npos)
      f.replace(at, 2, imm);
    s += "  " + f + "\n";
  }
  return s + "  ret\n";
}

const char *const kInit = R"(
    mov x2, #1
    mov x3, #0x1234
    mov x4, #7
    mov x5, #-9
    mov x6, #3
    mov x7, #0x7fff
    mov x8, #5
    mov x9, #11
    mov x10, #0x55
    mov x11, #-1
    mov x12, #42
    mov x13, #0
)";

// The bytes from the start of the next 64 KiB block to the address whose
// shadow slot is that of the start of this block, times N: each 64 KiB
// block's slots begin a step further on.
uint32_t same_slots_offset(unsigned n) {
  uint32_t words = (AARCH64_SHADOW_MASK + 1 - AARCH64_SHADOW_BLOCK_STEP) & AARCH64_SHADOW_MASK;
  return n * 4 * words % 65536;
}
std::string onto_the_same_slots(unsigned n) {
  return "  .balign 65536\n  .skip " + std::to_string(same_slots_offset(n)) + "\n";
}

// FUNCTIONS functions called in turn ROUNDS times, STRIDE bytes apart;
// with no stride, each in its own 64 KiB block on the slots of the first
// (up to eight: each is 61 words and stays in its block).
std::string calls_in_turn(unsigned functions, unsigned stride, unsigned rounds) {
  std::string s = kInit;
  s += "  mov x20, #" + std::to_string(rounds) + "\n1:\n";
  for (unsigned f = 0; f < functions; f++)
    s += "  bl f" + std::to_string(f) + "\n";
  s += "  subs x20, x20, #1\n  b.ne 1b\n  brk #0\n";
  for (unsigned f = 0; f < functions; f++) {
    s += stride != 0 ? "  .balign " + std::to_string(stride) + "\n" : onto_the_same_slots(f);
    s += function("f" + std::to_string(f), f, 60);
  }
  return s;
}

TEST(NativeCache, FunctionsFarMoreThanTheShadowHoldsMatchThePlainLoop) {
  // 40 functions 4 KiB apart: 160 KiB of hot code.
  Outcome o = expect_same_on_every_loop(calls_in_turn(40, 4096, 30));
  // Each run was made once (the branches of the calling loop among them)
  // and the walk stayed in host code.
  EXPECT_LE(o.stats.compiled, 90u);
  EXPECT_EQ(o.stats.reclaims, 0u);
  EXPECT_GT(o.ticks, 30 * 40 * 61);
}

// FUNCTIONS functions of COUNT integer forms with a forward conditional
// branch (one to four words on) every sixth word, called in turn ROUNDS
// times: short runs, each entry made again at every call once the code
// is larger than the shadow.
std::string branchy_calls(unsigned functions, unsigned count, unsigned rounds) {
  std::string s = kInit;
  s += "  mov x20, #" + std::to_string(rounds) + "\n1:\n";
  for (unsigned f = 0; f < functions; f++)
    s += "  bl g" + std::to_string(f) + "\n";
  s += "  subs x20, x20, #1\n  b.ne 1b\n  brk #0\n";
  static const char *const conds[] = {"eq", "ne", "cs", "cc", "mi", "pl", "hi", "ls"};
  for (unsigned f = 0; f < functions; f++) {
    std::string body = function("g" + std::to_string(f), f, count);
    // every sixth form becomes a branch over the next few
    std::string out;
    unsigned line = 0, label = 0;
    std::vector<std::pair<unsigned, std::string>> pending;
    size_t at = 0;
    for (size_t nl; (nl = body.find('\n', at)) != std::string::npos; at = nl + 1, line++) {
      std::string l = body.substr(at, nl - at + 1);
      if (line % 6 == 5 && l.find("ret") == std::string::npos) {
        std::string name = "g" + std::to_string(f) + "_" + std::to_string(label++);
        l = (f + line) % 3 == 0 ? "  cbnz x" + std::to_string(2 + (f + line) % 12) + ", " + name + "\n"
                                : std::string("  b.") + conds[(f + line) % 8] + " " + name + "\n";
        // (at the latest the return, the function's last line)
        pending.push_back({std::min(line + 1 + (f + line) % 4, count + 1), name});
      }
      for (auto &[when, name] : pending)
        if (when == line)
          out += name + ":\n";
      out += l;
    }
    s += "  .balign 16\n" + out;
  }
  return s;
}

TEST(NativeCache, ShortRunsOfCodeFarLargerThanTheShadowTurnHot) {
  // 110 functions of 180 words (77 KiB), runs of about six words: while
  // most run starts never come back, one in several is counted, for the
  // others; those called often enough still turn hot, their entries then
  // made up to the words routines start at, and the outcome is the plain
  // loop's.
  struct Case {
    unsigned rounds;
    uint64_t least, most;
  };
  for (Case c : {Case{2, 0, 5}, Case{150, 100, 5000}}) {
    SCOPED_TRACE(c.rounds);
    Outcome o = expect_same_on_every_loop(branchy_calls(110, 180, c.rounds));
    EXPECT_GE(o.stats.compiled, c.least);
    EXPECT_LE(o.stats.compiled, c.most);
  }
}

TEST(NativeCache, FunctionsOnTheSameShadowSlotsAreMadeOnce) {
  // Two functions on the same shadow slots called in turn: every call
  // remakes the other's entries.
  Outcome o = expect_same_on_every_loop(calls_in_turn(2, 0, 500));
  EXPECT_LE(o.stats.compiled, 8u);
  // Made at all, though each entry is made again before it has counted
  // many entries of its run.
  EXPECT_GE(o.stats.compiled, 2u);
}

TEST(NativeCache, CodeAMultipleOf64KiBApartKeepsItsShadowEntries) {
  // Eight functions 64 KiB apart, over many tick batches: the entries
  // walked where a batch ends and the next starts are made once and stay,
  // each function's beside the others'.
  Outcome o = expect_same_on_every_loop(calls_in_turn(8, 65536, 400));
  EXPECT_LE(o.stats.compiled, 40u);
  // The code is placed at 0x400000, the functions from 0x410000 on.
  for (uint64_t f = 0; f < 8; f++)
    for (uint64_t word : {0, 1, 2}) {
      uint64_t pc = 0x410000 + f * 65536 + 4 * word;
      EXPECT_EQ(aarch64_shadow_entry(pc).tag, pc) << "f" << f << " word " << word;
    }
}

TEST(NativeCache, StraightCodeThroughAWhole64KiBBlockMatchesThePlainLoop) {
  // One run of words from before a 64 KiB boundary to past the next one,
  // so that the walk crosses where consecutive words leave consecutive
  // shadow slots.
  std::string code = std::string(kInit) + R"(
    mov x20, #3
  1:
    bl f
    subs x20, x20, #1
    b.ne 1b
    brk #0
    .balign 65536
    .skip 65536 - 64
  f:
    .rept 16400
    add x2, x2, #3
    eor x3, x3, x2, lsl #1
    .endr
    ret
  )";
  Outcome o = expect_same_on_every_loop(code);
  EXPECT_EQ(o.x[2], 1 + 3 * 3 * 16400);
}

TEST(NativeCache, ColdCodeOnTheSlotsOfAHotLoopLeavesItHostCode) {
  // The cold function runs first and lies on the hot loop's slots.
  std::string code = std::string(kInit) + R"(
    bl cold
    mov x20, #3000
    b hot
    .balign 65536
  hot:
    add x2, x2, #1
    eor x4, x4, x5
    add x6, x6, x7, lsl #2
    sub x8, x8, #5
    subs x20, x20, #1
    b.ne hot
    brk #0
  )" + onto_the_same_slots(1) + R"(
  cold:
    .rept 40
    add x4, x4, #1
    .endr
    ret
  )";
  Outcome o = expect_same_on_every_loop(code);
  // The code is placed at 0x400000: hot at 0x410000, cold in the next
  // block.
  uint64_t cold = 0x420000 + same_slots_offset(1);
  ASSERT_EQ(aarch64_shadow_slot(cold), aarch64_shadow_slot(0x410000));
  EXPECT_TRUE(aarch64_native_covers(0x410000 + 4 * 5));
  // Run once: left to the routines.
  EXPECT_FALSE(aarch64_native_covers(cold));
  EXPECT_EQ(o.stats.reclaims, 0u);
}

TEST(NativeCache, StoreToCodeWhoseEntriesWereRemadeIsSeen) {
  // f runs from host code, g (in the next block) takes its shadow slots,
  // then f's second instruction is rewritten: the next call of f must run
  // the new word although no entry of f is there to be dropped.
  std::string code = std::string(kInit) + R"(
    mov x21, #4
  1:
    bl f
    bl g
    adr x0, f
    ldr w1, new_word
    str w1, [x0, #4]
    subs x21, x21, #1
    b.ne 1b
    brk #0
  new_word:
    add x2, x2, #100
    .balign 65536
  f:
    add x2, x2, #1
    add x2, x2, #2
    add x3, x3, x2
    ret
  )" + onto_the_same_slots(1) + R"(
  g:
    add x4, x4, #1
    add x5, x5, #3
    add x6, x6, x4
    ret
  )";
  // f at 0x410000, g in the next block.
  ASSERT_EQ(aarch64_shadow_slot(0x420000 + same_slots_offset(1)), aarch64_shadow_slot(0x410000));
  EveryRunHot hot;
  Outcome o = expect_same_on_every_loop(code);
  EXPECT_EQ(o.x[2], 1 + 3 + 3 * 101);
}

TEST(NativeCache, AWorkingSetLargerThanTheAreaIsNotMadeAgainEveryRound) {
  // 40 functions of 61 words called in turn 20 times through an area of
  // four 16 KiB segments that holds about half of their routines: the
  // oldest segment is emptied for new routines, and a routine dropped so
  // is made again only after twice as many entries, then four times...
  EveryRunHot hot;
  AreaOf area(64 << 10);
  Outcome o = expect_same_on_every_loop(calls_in_turn(40, 4096, 20));
  EXPECT_GE(o.stats.reclaims, 2u);
  EXPECT_LE(o.stats.area_peak, size_t{64 << 10});
  EXPECT_GT(o.stats.compiled, 80u);
  // Far from all 40 made again in each of the 20 rounds.
  EXPECT_LT(o.stats.compiled, 40u * 20 / 2);
}

TEST(NativeCache, CodeRunAFewTimesStaysOnTheRoutines) {
  // 300 functions (70 KiB) called in turn three times: no run is entered
  // often enough to pay for its host code; the calling loop is.
  Outcome o = expect_same_on_every_loop(calls_in_turn(300, 256, 3));
  EXPECT_EQ(o.stats.compiled, 0u);
  // The same functions called 400 times are made.
  o = expect_same_on_every_loop(calls_in_turn(30, 256, 400));
  EXPECT_GE(o.stats.compiled, 30u);
  EXPECT_TRUE(aarch64_native_covers(0x400000 + 0x1000));
}

// A loop of N turns that stores `movz w7, #turn` (the turn in the low 16
// bits of X20) over the word at label `target` with STORE (X6 holds the
// target's address, W9 the new word) and then runs the target, which adds
// X7 to X8.  LAYOUT places the store and the target; X8, X7 and the
// count tell whether every run saw the word of its turn.
std::string patching_loop(unsigned turns, const std::string &store, const std::string &layout) {
  std::string s = std::string(kInit) + "  mov x20, #" + std::to_string(turns) + R"(
    mov x8, #0
    ldr w5, =0x52800007
    adr x6, target
    b loop
  )" + layout + R"(
    brk #0
    .ltorg
  )";
  size_t at;
  while ((at = s.find("STORE")) != std::string::npos)
    s.replace(at, 5, store);
  return s;
}

// The loop's head, which makes the new word in W9.
const char *const kTurn = R"(
  loop:
    and x9, x20, #0xffff
    lsl x9, x9, #5
    orr w9, w9, w5
)";
// The loop's end.
const char *const kNext = R"(
    eor x8, x8, x8, lsl #3
    subs x20, x20, #1
    b.ne loop
)";

TEST(NativeCache, StoresIntoRoutinesAtEveryDistanceMatchThePlainLoop) {
  const std::string turn = kTurn, next = kNext;
  const std::string target = "  target:\n    movz w7, #0\n    add x8, x8, x7\n";
  const std::string word = "str w9, [x6]";
  const std::string eors = "    .rept 19\n    eor x12, x12, x11, ror #7\n    .endr\n";
  struct Case {
    const char *name;
    std::string code;
  } cases[] = {
      {"the next word", patching_loop(3000, word, turn + "    STORE\n" + target + next)},
      {"two words on",
       patching_loop(3000, word, turn + "    STORE\n    add x11, x11, #1\n" + target + next)},
      {"twenty words on", patching_loop(3000, word, turn + "    STORE\n" + eors + target + next)},
      {"behind the store, run next turn",
       patching_loop(3000, word, turn + target + "    STORE\n" + next)},
      {"a routine called next",
       patching_loop(3000, word,
                     turn + "    bl f1\n    bl f2\n" + next + "    brk #0\n  f1:\n    STORE\n" +
                         "    ret\n  f2:\n    add x14, x14, x8\n" + target + "    ret\n")},
      {"with cache maintenance",
       patching_loop(3000,
                     word + "\n    dc cvau, x6\n    dsb ish\n    ic ivau, x6\n    dsb ish\n    isb",
                     turn + "    STORE\n" + eors + target + next)},
      {"the immediate byte alone",
       patching_loop(3000, "lsr w10, w9, #8\n    strb w10, [x6, #1]",
                     turn + "    STORE\n    add x11, x11, #1\n" + target + next)},
      {"eight bytes from the word before",
       patching_loop(3000,
                     "ldr w13, =0xd503201f\n    orr x13, x13, x9, lsl #32\n"
                     "    str x13, [x6, #-4]",
                     turn + "    STORE\n    add x11, x11, #1\n    nop\n" + target + next)},
      {"a pair across a 1 KiB page",
       patching_loop(3000,
                     "ldr x10, =0x8b07010800000000\n    orr x10, x10, x9\n"
                     "    ldr x13, =0xd503201fd503201f\n    stp x13, x10, [x6, #-8]",
                     "    .p2align 10\n    .skip 1024 - 40\n" + turn +
                         "    STORE\n    add x11, x11, #1\n    nop\n    nop\n" + target +
                         "    add x8, x8, x7\n" + next)},
      {"the same word again",
       patching_loop(3000, "ldr w9, [x6]\n    str w9, [x6]",
                     turn + "    STORE\n    add x11, x11, #1\n" + target + next)},
  };
  for (bool every_run_hot : {false, true}) {
    EveryRunHot hot;
    if (!every_run_hot)
      aarch64_native_threshold = hot.saved;
    for (const Case &c : cases) {
      SCOPED_TRACE(std::string(c.name) + (every_run_hot ? ", every run hot" : ""));
      Outcome o = expect_same_on_every_loop(c.code);
      // Stores drop the routines they hit, never all host code; a page
      // written again and again is left to the routines, so that it is
      // not made again at every turn.
      EXPECT_EQ(o.stats.flushes, 0u);
      EXPECT_LT(o.stats.compiled, 60u);
    }
  }
}

TEST(NativeCache, FunctionsWrittenIntoABufferAndCalledMatchThePlainLoop) {
  // 600 functions written in turn into 16 slots of a buffer, each
  // `movz x0, #n; add x1, x1, x0; eor x1, x1, x1, lsl #1; ret`, called three
  // times; every 16th called 500 times.
  std::string code = std::string(kInit) + R"(
    mov x20, #0
    mov x1, #0
    adr x21, buffer
    ldr w22, =0xd2800000
    ldr w23, =0x8b000021
    ldr w24, =0xca010421
    ldr w25, =0xd65f03c0
  1:
    and x9, x20, #15
    add x9, x21, x9, lsl #4
    and x10, x20, #0xffff
    orr w10, w22, w10, lsl #5
    stp w10, w23, [x9]
    stp w24, w25, [x9, #8]
    dc cvau, x9
    dsb ish
    ic ivau, x9
    dsb ish
    isb
    blr x9
    blr x9
    blr x9
    tst x20, #15
    b.ne 3f
    mov x26, #500
  2:
    blr x9
    subs x26, x26, #1
    b.ne 2b
  3:
    add x20, x20, #1
    cmp x20, #600
    b.ne 1b
    brk #0
    .ltorg
    .p2align 8
  buffer:
    .skip 256
  )";
  Outcome o = expect_same_on_every_loop(code);
  EXPECT_EQ(o.stats.flushes, 0u);
  EXPECT_GT(o.stats.compiled, 0u);
}

TEST(NativeCache, AFaultInHostCodeNamesItsInstruction) {
  // A hot loop that reads its way up to the end of memory: the read that
  // leaves it is reported at its own address, as it is without host code.
  EveryRunHot hot;
  std::string code = std::string(kInit) + R"(
    ldr x0, =0x07ffe000
    mov x4, #8
    b 1f
    .ltorg
    .balign 4096
  1:
    ldr x1, [x0]
    add x0, x0, x4
    add x2, x2, x1
    b 1b
  )";
  Outcome o = expect_same_on_every_loop(code);
  EXPECT_NE(o.report.find("core: 8 byte read to unmapped address 0x8000000 at 0x401000\n"),
            std::string::npos)
      << o.report;
  EXPECT_EQ(o.pc, 0x401000u);
}

}  // namespace
