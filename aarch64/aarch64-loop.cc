// The run loop of the AArch64 model: with a trace on, one word fetched
// per turn, traced, decoded and executed; else the predecoded shadow
// (aarch64-predecode.h) run from entry to entry while the tick batch
// lasts; then the commit and the event tick.  The executors are compiled
// into this file a second time, without trace tests (see aarch64-glue.h),
// for the turns when no trace is on.
#define AARCH64_UNTRACED 1
#include "aarch64/aarch64-dp-immediate.cc"
#include "aarch64/aarch64-dp-register.cc"
#include "aarch64/aarch64-load-store.cc"
#include "aarch64/aarch64-branch.cc"
#include "aarch64/aarch64-simd-load-store.cc"
#include "aarch64/aarch64-simd-decode.cc"
#include "aarch64/aarch64-simd-move.cc"
#include "aarch64/aarch64-simd-int.cc"
#include "aarch64/aarch64-simd-fp.cc"
#include "aarch64/aarch64-simd-scalar.cc"
#include "aarch64/aarch64-fp.cc"
#include "aarch64/aarch64-fp-convert.cc"

#include <cstring>

#include "aarch64/aarch64-interp.h"
#include "aarch64/aarch64-native.h"
#include "aarch64/aarch64-predecode.h"

namespace {

// The host bytes behind the instructions being run: a window of a buffer
// region that no earlier region of the read map overlaps, so that copying
// from it is what the byte-wise copy of the core would do.  It is checked
// against the core's generation, which every attach and detach changes,
// and never holds the low half of the return marker, so that a PC inside
// it is never the marker.
struct FetchWindow {
  const uint8_t *host = nullptr;  // host address of guest address 0
  uint32_t low = 1;               // first address of a whole word
  uint32_t span = 0;              // last address of a whole word - low
  uint32_t generation = 0;
  bool valid = false;
};

// True when another region of the read or the write map shows bytes of
// R's buffer at other addresses: a store there could change R's code
// unseen by the shadow.
bool aliased(sim_processor *cpu, const sim_core_region *r) {
  const uint8_t *low = r->buffer, *high = r->buffer + ((uint64_t)r->bound - r->base);
  for (unsigned map : {AARCH64_READ_MAP, AARCH64_WRITE_MAP})
    for (const sim_core_region *e = cpu->core.map[map]; e != nullptr; e = e->next) {
      if (e == r || e->buffer == nullptr)
        continue;
      uint64_t bytes = e->mask != 0xFFFFFFFFu ? (uint64_t)e->mask : (uint64_t)e->bound - e->base;
      bool overlaps = e->buffer <= high && low <= e->buffer + bytes;
      if (overlaps && (e->base != r->base || e->buffer != r->buffer || e->mask != r->mask))
        return true;
    }
  return false;
}

// The first region of MAP that covers ADDRESS when it is a plain buffer
// (no wrapping) that no earlier region of the map overlaps, so that host
// copies from it do what the byte-wise copy of the core would do.
const sim_core_region *sole_plain_region(sim_processor *cpu, unsigned map, uint32_t address) {
  const sim_core_region *r = aarch64_find_region(cpu, map, address);
  if (r == nullptr || r->buffer == nullptr || r->mask != 0xFFFFFFFFu)
    return nullptr;
  for (const sim_core_region *e = cpu->core.map[map]; e != r; e = e->next)
    if (e->base <= r->bound && r->base <= e->bound)
      return nullptr;
  return r;
}

// Looks for the window that holds the word at PC; false when the word is
// not wholly inside one plain buffer region whose bytes no other region
// shows.
bool find_window(sim_processor *cpu, uint32_t pc, FetchWindow &window) {
  if (pc > 0xFFFFFFFCu)
    return false;
  const sim_core_region *r = sole_plain_region(cpu, AARCH64_READ_MAP, pc);
  if (r == nullptr || r->bound - pc < 3 || aliased(cpu, r))
    return false;
  constexpr uint32_t marker = (uint32_t)aarch64_return_marker;
  uint32_t low = r->base, last = r->bound - 3;
  if (low <= marker && marker <= last) {
    if (pc >= marker)
      return false;
    last = marker - 1;
  }
  window.host = r->buffer - r->base;
  window.low = low;
  window.span = last - low;
  window.generation = cpu->core.generation;
  window.valid = true;
  return true;
}

// Fetch of the word at PC outside the window: a new window when there is
// one, else the byte-wise copy, and a stop when there is no memory behind
// the word.
[[gnu::noinline]] uint32_t fetch_slow(sim_state *sd, sim_processor *cpu, uint32_t pc,
                                      FetchWindow *window) {
  aarch64_settle_ticks(sd);
  uint32_t word = 0;
  if (find_window(cpu, pc, *window)) {
    std::memcpy(&word, window->host + pc, 4);
    return word;
  }
  if (sim_core_read_bytes(sd, cpu, AARCH64_READ_MAP, &word, pc, 4) != 4)
    sim_core_signal(sd, cpu, pc, AARCH64_READ_MAP, 4, pc, SIM_TRANSFER_READ,
                    SIM_CORE_SIGNAL_UNMAPPED);
  return word;
}

// The longest batch: a signal handler's request is noticed within it (a
// few hundred microseconds).  A routine of host code runs only when the
// batch outlasts it, so the last few dozen instructions of every batch
// take the entries' routines: at 1024 ticks that was more than half of
// the time on code larger than the shadow (2.2 s against 0.8 s at 65536).
constexpr uint32_t max_tick_batch = 65536;

// A new batch: as many ticks as the queue's own test would count without
// answering "due", none while work is pending.
void refill_ticks(sim_state *sd) {
  const sim_event_queue &events = sd->events;
  if (events.work_pending != 0 || events.time_from_event == 0)
    return;
  uint32_t n = events.time_from_event < 0 || events.time_from_event > max_tick_batch
                   ? max_tick_batch
                   : (uint32_t)events.time_from_event;
  aarch64_ticks = aarch64_tick_batch{n + 1, n + 1};
}

// The longest straight run of entries made at once (256 words: its
// words lie in at most two pages of aarch64_code_pages).
constexpr unsigned max_made = 256;

// True when the entry's routine always goes on to the next word once it
// completes: no branch or system form, no word of the generic routine.
bool goes_on(const aarch64_decoded &e) {
  return ((e.word >> 26) & 7) != 5 && e.run != aarch64_run_generic &&
         e.run != aarch64_run_generic_settled;
}

// The entries of the words after the one of E (for PC, made just now,
// which goes on to the next word), while the word made last goes on to
// the next, that next word has no entry and lies in the fetch window and
// in PC's 64 KiB block (whose slots follow each other); the count of
// entries made, E's among them.  With MARKED (PC's page holds marks of
// the host code's), also while the next word has no mark: a routine of
// the cache may start at a marked word, and runs those words instead.
template <bool marked>
[[gnu::noinline]] unsigned make_rest(aarch64_decoded &e, uint64_t pc) {
  const uint8_t *host = aarch64_native_fetch.host;
  uint64_t low = aarch64_native_fetch.low, size = aarch64_native_fetch.size;
  aarch64_decoded *x = &e;
  unsigned n = 1;
  for (uint64_t at = pc + 4; n < max_made; at += 4) {
    // (the entry after the shadow's last slot is never made)
    if (at - low >= size || (at & 0xFFFF) == 0 ||
        x + 1 == &aarch64_shadow[AARCH64_SHADOW_MASK + 1] || x[1].tag == at)
      break;
    if (marked && aarch64_native_cache::marks(at) != 0)
      break;
    x++;
    uint32_t word;
    std::memcpy(&word, host + at, 4);
    aarch64_shadow_make(*x, at, sim_endian_from_little_4(word));
    n++;
    if (!goes_on(*x))
      break;
  }
  return n;
}

// The entries after E's (made just now for PC, in a page holding no
// marks of the host code's) when E goes on to the next word: those words
// run next, so the walk goes through them from entry to entry instead of
// coming back here for each (on 3,000 cold functions of straight integer
// code, every entry made again each time, that turn was a tenth of the
// time of making an entry).
[[gnu::noinline]] void make_batch(aarch64_decoded &e, uint64_t pc, bool took_slot) {
  unsigned n = 1;
  if (goes_on(e) && (&e)[1].tag != pc + 4)
    n = make_rest<false>(e, pc);
  aarch64_native_entries_made(e, pc, (&e)[n - 1], n, took_slot);
}

// make_batch for a page holding marks, when E was made over an entry of
// another PC: the entries after E's up to the next marked word, when E's
// own is no routine of the cache.  Those entries are reached in sequence
// and unmarked, so only the last, a branch back, is more than an entry.
// (Made one at a time, each its own turn of the loop, they cost 1.6% more
// host instructions on 300 functions of 300 words run 50 times, where
// routines made of the longer runs mark half the pages; where entries
// are dropped by stores instead, the self-modifying guests, made ahead
// they were made again for nothing.)
[[gnu::noinline]] void make_marked_batch(aarch64_decoded &e, uint64_t pc) {
  aarch64_native_entry_made(e, pc, true);
  if (!goes_on(e) || (&e)[1].tag == pc + 4 ||
      (aarch64_native_cache::marks(pc) & aarch64_native_cache::mark_known))
    return;
  unsigned n = make_rest<true>(e, pc);
  if (n > 1)
    aarch64_native_entry_made((&e)[n - 1], pc + 4 * (n - 1));
}

// The entry of PC made from the word in the window (and, in pages the
// host code has no marks in, those after it: make_batch).  Out of line,
// so that the loop below keeps nothing live across a call.  Host code for
// a run is made later, from the same window, if it turns hot.
[[gnu::noinline]] void make_entries(aarch64_decoded &e, uint64_t pc, const uint8_t *host) {
  uint32_t word;
  std::memcpy(&word, host + pc, 4);
  bool took_slot = e.tag != AARCH64_NO_TAG;
  aarch64_shadow_make(e, pc, sim_endian_from_little_4(word));
  if (aarch64_native_batch_page(pc))
    make_batch(e, pc, took_slot);
  else if (took_slot)
    make_marked_batch(e, pc);
  else
    aarch64_native_entry_made(e, pc);
}

// Runs the shadow from PC while PC is inside the fetch window and the
// tick batch lasts; returns the PC to go on from.  Each routine counts
// its tick and goes on to the entry of the next PC itself when that
// entry was made for that PC, so this loop turns only where an entry is
// missing (made here) and where the walk left the window.  Anything that
// may move the window or change the trace settles the batch, so the turn
// that did it is the last one here.  The PC reaches the register block
// only for the routines that may read it there; the loop stores it when
// it leaves the run.
[[gnu::noinline]] uint64_t run_in_window(sim_processor *cpu, uint64_t pc, const uint8_t *host,
                                         uint64_t low, uint64_t size) {
  aarch64_native_fetch = aarch64_native_window{host, low, size};
  while (pc - low < size && (pc & 3) == 0) {
    aarch64_decoded &e = aarch64_shadow_entry(pc);
    if (e.tag != pc) [[unlikely]]
      make_entries(e, pc, host);
    pc = e.run(cpu, e, pc, aarch64_ticks.left);
    if (aarch64_ticks.left == 0) [[unlikely]]
      break;
  }
  return pc;
}

}  // namespace

aarch64_memory_window aarch64_read_window, aarch64_write_window;
// The core generation the two windows were made under.
static uint32_t aarch64_window_generation;

void aarch64_make_window(sim_processor *cpu, unsigned map, uint32_t address,
                         aarch64_memory_window &window) {
  if (sim_alignment != NONSTRICT_ALIGNMENT || sim_target_byte_order != SIM_LITTLE_ENDIAN ||
      cpu->profile.flags[SIM_PROFILE_CORE] || cpu->trace.flags[SIM_TRACE_CORE])
    return;
  const sim_core_region *r = sole_plain_region(cpu, map, address);
  if (r == nullptr || r->bound - r->base < 7)
    return;
  window.host = r->buffer - r->base;
  window.low = r->base;
  window.span = r->bound - 7 - r->base;
}

void aarch64_run_until_halt(sim_state *sd) {
  sim_processor *cpu = aarch64_first_processor(sd);
  aarch64_register_state *s = aarch64_regs(cpu);
  if (aarch64_handlers[0] == nullptr)
    aarch64_build_handler_table();
  // The loader, a debugger and other instances write memory between runs.
  aarch64_shadow_flush();
  // Windows of an earlier run may belong to another instance.
  aarch64_read_window = aarch64_memory_window{};
  aarch64_write_window = aarch64_memory_window{};
  aarch64_window_generation = cpu->core.generation;
  // The fetch window in scalars, so that they stay in host registers: the
  // words at low .. low + size - 1, compared with all 64 bits of PC (a PC
  // above 4 GiB takes the slow fetch), so an emptied window has size 0.  It
  // starts empty, so the first fetch looks for it.  It is kept only while
  // no trace is on, and emptied when the core's generation changes: both
  // can change only in an event handler, in a system or pseudo-
  // instruction or in an access that leaves the memory windows, and each
  // of those ends the tick batch, so the turn ends in the tail that looks.
  const uint8_t *host = nullptr;
  uint64_t low = 0, size = 0;
  uint32_t generation = cpu->core.generation;
  bool traced = aarch64_any_trace(cpu);
  uint64_t byte_writes = sim_core_byte_writes;
  // PC is kept in a local; the register block holds it while a routine
  // that may read it executes, and between runs of turns.
  // The run ends when PC is the return marker, which the fetch window
  // never covers: only a fetch outside it needs to look.
  uint64_t pc = s->pc;
  // A halt leaves by an exception: the ticks of the batch are settled on
  // the way out, before anyone reads the time.
  struct SettleOnExit {
    sim_state *sd;
    ~SettleOnExit() { aarch64_settle_ticks(sd); }
  } settle_on_exit{sd};
  aarch64_ticks = aarch64_tick_batch{};
  refill_ticks(sd);
  for (;;) {
    if (!traced)
      pc = run_in_window(cpu, pc, host, low, size);
    s->pc = pc;
    // Left the window (or traced): one turn on the slow fetch.
    if (aarch64_ticks.left != 0) {
      if (pc == aarch64_return_marker)
        break;
      s->next_pc = pc + 4;
      if (aarch64_window_generation != cpu->core.generation) {
        aarch64_read_window = aarch64_memory_window{};
        aarch64_write_window = aarch64_memory_window{};
        aarch64_window_generation = cpu->core.generation;
      }
      FetchWindow window;
      uint32_t word = sim_endian_from_little_4(fetch_slow(sd, cpu, (uint32_t)pc, &window));
      if (window.valid && !traced) {
        host = window.host;
        low = window.low;
        size = (uint64_t)window.span + 1;
        generation = window.generation;
        // A write window over bytes of another region is made anew, so
        // that it is looked at against this one.
        aarch64_write_window = aarch64_memory_window{};
      }
      s->instr = word;
      if (traced) {
        // Traced turns keep the plain fetch-decode-execute path.
        aarch64_trace_instruction(cpu);
        aarch64_handlers[word >> 20](cpu, word);
        aarch64_pc_commit(cpu);
        pc = s->pc;
      } else {
        // A word outside every window, or the first of one: the table's
        // executor, the batch already settled by the fetch.
        aarch64_untraced_handlers[word >> 20](cpu, word);
        aarch64_pc_commit(cpu);
        pc = s->pc;
        if (--aarch64_ticks.left != 0)
          continue;
      }
    }
    // The turn that ended the batch is the queue's own tick.
    if (aarch64_ticks.left == 0)
      aarch64_ticks.left = 1;
    aarch64_settle_ticks(sd);
    if (sim_events_tick_due(sd)) [[unlikely]] {
      // Event handlers see the register block as after a commit.
      s->next_pc = pc;
      sim_events_dispatch_due(sd);
      pc = s->pc;
      // A device may have written memory.
      if (byte_writes != sim_core_byte_writes) {
        byte_writes = sim_core_byte_writes;
        aarch64_shadow_flush();
      }
    }
    if (generation != cpu->core.generation || traced != aarch64_any_trace(cpu)) {
      generation = cpu->core.generation;
      traced = aarch64_any_trace(cpu);
      size = 0;
      // Traced turns store through the core alone; a new map may hold
      // other bytes.
      aarch64_shadow_flush();
    }
    refill_ticks(sd);
  }
  sim_halt(sd, cpu, nullptr, (uint32_t)pc, SIM_RUN_EXITED,
           aarch64_gr_read_s32(cpu, 0, AARCH64_NO_SP));
}
