// Which runs get host code: the shadow entry of a PC where a run may
// start (after a branch, after a form host code does not make, where the
// walk came in from elsewhere, at a branch target) first runs a counting
// routine in front of its own, and the run is made into host code once
// its entries, weighted by its length, reach the threshold.  Code run a
// few times stays on the entries' routines, whose speed it then has.
#include <bit>
#include <cstddef>
#include <cstring>

#include "aarch64/aarch64-native-cache.h"
#include "aarch64/aarch64-native.h"
#include "aarch64/aarch64-predecode.h"
#include "aarch64/aarch64-decode.h"

aarch64_native_window aarch64_native_fetch;

// Entries times words before a run is made: its routine costs 12,000 to
// 25,000 host instructions to make, about what 4,000 words run on the
// entries' routines lose against host code (2.1 against 0.8 ns a word on
// the integer benchmark), so a run is made once it has lost what making
// it costs, and never costs more than twice the best choice.  Measured (threshold, weight of an entry made
// again below): at 2048 and 16 the cold-code benchmark (3000 functions
// run 4 times) made 2744 runs and took 1.4 times as long as the routines
// alone; at 4096 and 8 it made 2, and 2,000 functions of 300 words run 20
// times made 45 of their 300,000 runs, 1,772 at 2048 and 16; the
// large-code and stride-code benchmarks ran alike at both.
uint32_t aarch64_native_threshold = 4096;

namespace {

namespace cache = aarch64_native_cache;

// Per shadow slot that counts: the entry's own routine, its counter and
// the counter's tag, side by side (one host cache line per counted entry).
struct Counting {
  aarch64_fast_routine run;
  uint32_t counter;
  uint16_t tag;
};
Counting counting[AARCH64_SHADOW_MASK + 2];

// The entries per run, in sets of four counters picked by a hash of its
// PC and first word (new code written over old counts afresh), each
// counter tagged with another hash of the two: a run that finds no
// counter of its tag in its set takes over the one of the set with the
// fewest entries and starts from nothing, so that in code larger than
// the table runs turn hot late rather than early.  (With one counter a
// set, two hot runs that shared it took it from each other at every
// entry, and neither was ever made.)  A routine dropped to make room
// leaves its counter below zero, further for each time, so that a working
// set larger than the code area is made again less and less often.
// Beside each count, the count the run is made at: that of the longest
// run until the run's own length is known.
struct Counter {
  int16_t count;
  int16_t limit;  // the count it is made at
  uint16_t tag;
  bool scaled;    // the limit is that of the run's length
};
// 256 KiB: more counters were slower on code far larger than the shadow,
// whose every run start then misses the host's caches, and only matter
// for code that large, whose runs are mostly not worth making.
constexpr unsigned set_bits = 13, ways = 4;
// Before the sets, a counter per two sets for the run starts that miss
// their set: such a run counts its first few entries there, written over
// freely, and takes a counter of its set (all its entries with it) only
// once it has that many, or when another run took the one it had.  In
// code far larger than the shadow (big6000: 6,000 functions of 300 words,
// 4 rounds) 87% of run starts missed their set, each entry made ran once,
// and a start cost 52 host instructions plus 51 to take a counter of the
// set on a miss; now 48 in all, and host code went from 7.1% to 5.0% more host
// instructions than the routines alone on that guest, with the hot
// benchmarks within 0.4% of before.
constexpr unsigned first_bits = 12, first_size = 1u << first_bits;
constexpr int16_t first_entries = 16;
Counter counters[first_size + (ways << set_bits)];
// The set and the tag of a run from PC whose first word is WORD, from
// one product (two took 14 host instructions a run start, a fifth of
// what counting a start cost on big6000).  The set is its top bits, which
// depend on the whole PC and word; the tag bits 32-47, which depend on the
// word and the PC's low bits, so that a buffer of functions that each
// load their own number, whose words are made of their addresses, do not
// all share a tag.
uint64_t count_hash(uint64_t pc, uint32_t word) {
  return ((uint64_t)(uint32_t)(pc >> 2) << 32 | word) * 0x9E3779B97F4A7C15u;
}
uint32_t set_of(uint64_t h) {
  return (uint32_t)(h >> (64 - set_bits));
}
uint16_t count_tag(uint64_t h) {
  return (uint16_t)(h >> 32) | 1;
}
int16_t limit_for(unsigned words);
// The counter of SET with the fewest entries (the first of them), taken
// over for TAG.
inline uint32_t take_counter(uint32_t set, uint16_t tag) {
  Counter *c = &counters[first_size + set * ways];
  static_assert(ways == 4);
  unsigned a = c[1].count < c[0].count ? 1 : 0;
  unsigned b = c[3].count < c[2].count ? 3 : 2;
  unsigned least = c[b].count < c[a].count ? b : a;
  c[least] = Counter{0, limit_for(64), tag, false};
  return first_size + set * ways + least;
}
// The index of the counter of TAG in SET, or ~0 when there is none.
inline uint32_t find_counter(uint32_t set, uint16_t tag) {
  const Counter *c = &counters[first_size + set * ways];
  static_assert(ways == 4);
  if (c[0].tag == tag)
    return first_size + set * ways;
  if (c[1].tag == tag)
    return first_size + set * ways + 1;
  if (c[2].tag == tag)
    return first_size + set * ways + 2;
  if (c[3].tag == tag)
    return first_size + set * ways + 3;
  return ~0u;
}
// The index of the counter of TAG in SET, taken over when there is none.
inline uint32_t counter_index(uint32_t set, uint16_t tag) {
  uint32_t i = find_counter(set, tag);
  return i != ~0u ? i : take_counter(set, tag);
}
Counter &counter(uint64_t pc, uint32_t word) {
  uint64_t h = count_hash(pc, word);
  return counters[counter_index(set_of(h), count_tag(h))];
}
// An entry made again (code larger than the shadow makes its entries
// again each time it runs, which costs several times what running them
// does) counts as this many entries.
constexpr int32_t remade_weight = 8;
bool generic(aarch64_fast_routine r) {
  return r == aarch64_run_generic || r == aarch64_run_generic_settled;
}

uint32_t word_at(uint64_t pc) {
  uint32_t w;
  std::memcpy(&w, aarch64_native_fetch.host + pc, 4);
  return sim_endian_from_little_4(w);
}

bool in_window(uint64_t pc) {
  return pc - aarch64_native_fetch.low < aarch64_native_fetch.size && (pc & 3) == 0;
}

// About the words a routine from PC would be made of: the integer forms
// up to a branch (counted) or another group.
unsigned run_length(uint64_t pc) {
  unsigned n = 0;
  for (; n < 64 && in_window(pc + 4 * n); n++) {
    uint32_t w = word_at(pc + 4 * n);
    switch (aarch64_bits(w, 28, 25)) {
    case 0x4:
    case 0x5:
    case 0x8:
    case 0x9:
    case 0xC:
    case 0xD: continue;
    case 0xA:
    case 0xB: return n + 1;
    default: return n != 0 ? n : 1;
    }
  }
  return n != 0 ? n : 1;
}

uint64_t count_entry(sim_processor *cpu, const aarch64_decoded &e, uint64_t pc, uint32_t left);

// E counts its entries from now on; its counter.
Counter &start_counting(aarch64_decoded &e, uint64_t pc) {
  Counting &k = counting[&e - aarch64_shadow];
  uint64_t h = count_hash(pc, e.word);
  uint16_t tag = count_tag(h);
  uint32_t i = counter_index(set_of(h), tag);
  k = Counting{e.run, i, tag};
  e.run = count_entry;
  return counters[i];
}

// The count at which a run of WORDS words is made.
int16_t limit_for(unsigned words) {
  uint32_t n = aarch64_native_threshold / (words != 0 ? words : 1);
  return (int16_t)(n == 0 ? 1 : n < 0x7FFF ? n : 0x7FFF);
}

// The run from PC has reached the count of the longest run, or its own:
// host code for it when it can be made, the entry's own routine in any
// case after.
[[gnu::noinline]] uint64_t turn_hot(sim_processor *cpu, uint32_t slot, uint64_t pc,
                                    uint32_t left) {
  aarch64_decoded &e = aarch64_shadow[slot];
  if (!in_window(pc)) {
    e.run = counting[slot].run;
    return e.run(cpu, e, pc, left);
  }
  Counter &c = counters[counting[slot].counter];
  if (!c.scaled) {
    // A shorter run saves less per entry: it waits for more.
    c.scaled = true;
    c.limit = limit_for(run_length(pc));
    if (c.count < c.limit)
      return counting[slot].run(cpu, e, pc, left);
  }
  e.run = counting[slot].run;
  aarch64_native_compile(e, pc, aarch64_native_fetch.host, aarch64_native_fetch.low,
                         aarch64_native_fetch.size);
  return e.run(cpu, e, pc, left);
}

// The entry in SLOT lost its counter to another run, or its run's count
// is reached.
[[gnu::noinline]] uint64_t count_again(sim_processor *cpu, const aarch64_decoded &e,
                                       uint64_t pc, uint32_t left) {
  uint32_t slot = (uint32_t)(&e - aarch64_shadow);
  Counting &k = counting[slot];
  Counter *c = &counters[k.counter];
  if (c->tag != k.tag) {
    k.counter = counter_index(set_of(count_hash(pc, e.word)), k.tag);
    c = &counters[k.counter];
    if (++c->count < c->limit)
      return k.run(cpu, e, pc, left);
  } else if (k.counter < first_size) {
    // its first entries counted: into its set, with them
    int32_t n = c->count;
    k.counter = counter_index(set_of(count_hash(pc, e.word)), k.tag);
    c = &counters[k.counter];
    n += c->count;
    c->count = (int16_t)(n < 0x7FFF ? n : 0x7FFF);
    if (c->count < c->limit)
      return k.run(cpu, e, pc, left);
  }
  return turn_hot(cpu, slot, pc, left);
}

// Kept to a few host instructions: in code larger than the shadow every
// run start it counts runs once per entry made.
uint64_t count_entry(sim_processor *cpu, const aarch64_decoded &e, uint64_t pc, uint32_t left) {
  const Counting &k = counting[&e - aarch64_shadow];
  Counter &c = counters[k.counter];
  if (c.tag == k.tag && ++c.count < c.limit) [[likely]]
    return k.run(cpu, e, pc, left);
  return count_again(cpu, e, pc, left);
}

// The target of a branch whose target the word holds.
bool static_target(uint32_t w, uint64_t pc, uint64_t &target) {
  int64_t offset;
  if ((w & 0x7C000000) == 0x14000000)  // B, BL
    offset = aarch64_sext(w & 0x3FFFFFF, 26);
  else if ((w & 0xFF000010) == 0x54000000 || (w & 0x7E000000) == 0x34000000)  // B.cond, CB(N)Z
    offset = aarch64_sext(aarch64_bits(w, 23, 5), 19);
  else if ((w & 0x7E000000) == 0x36000000)  // TB(N)Z
    offset = aarch64_sext(aarch64_bits(w, 18, 5), 14);
  else
    return false;
  target = pc + (uint64_t)(offset * 4);
  return true;
}

// E, for PC, is a branch back: its target is a loop's head, first reached
// in sequence.  (Forward targets are reached by a jump the first time; a
// routine that branches to one marks it when made.)
[[gnu::noinline]] void watch_back(const aarch64_decoded &e, uint64_t pc) {
  uint64_t target;
  if (static_target(e.word, pc, target) && target >> 32 == 0 &&
      &aarch64_shadow_entry(target) != &e)
    aarch64_native_watch(target);
}

// E, whose run missed SET, counts its first entries on the counter of
// SET's pair of sets.
// The limit of those counters, from the threshold when the cache is
// flushed (every run starts so), not on each miss.
int16_t first_limit = 0;
uint64_t first_bits_of_limit = 0;  // the same, where it lies in a Counter
void set_first_limit() {
  int16_t limit = limit_for(64);
  first_limit = limit < first_entries ? limit : first_entries;
  first_bits_of_limit = (uint64_t)(uint16_t)first_limit << 16;
}
// aarch64_native_thrash: up 3 for a first counter taken from a run that
// never ran again (made, run once, gone), down 1 for one taken from a run
// that did or found again, within this bound either way, so that it turns
// within a few dozen run starts.  (Up 1 instead of 3: on 300 functions of
// 300 words run 50 times it was off often enough to cost 1% more host
// instructions.)
constexpr int32_t thrash_bound = 64;
void count_first(aarch64_decoded &e, uint32_t set, uint16_t tag, int32_t remade) {
  uint32_t i = set >> (set_bits - first_bits);
  if (counters[i].tag == tag) [[unlikely]] {
    // Its entry made again while it counts here: it keeps what it has
    // (large-code, whose runs are remade before 16 entries, was never made
    // into host code when this counter started again from 0).
    Counter &c = counters[i];
    if (c.count < 0x7FFF - remade)
      c.count += remade;
    if (aarch64_native_thrash > -thrash_bound)
      aarch64_native_thrash--;
  } else {
    const Counter &old = counters[i];
    if (old.tag != 0 && old.count <= 1) {
      if (aarch64_native_thrash < thrash_bound)
        aarch64_native_thrash += 3;
    } else if (old.tag != 0 && aarch64_native_thrash > -thrash_bound) {
      aarch64_native_thrash--;
    }
    if constexpr (std::endian::native == std::endian::little) {
      // one store: count 0, the limit, the tag, not scaled
      static_assert(offsetof(Counter, limit) == 2 && offsetof(Counter, tag) == 4 &&
                    sizeof(Counter) == 8);
      uint64_t fresh = first_bits_of_limit | (uint64_t)tag << 32;
      std::memcpy(&counters[i], &fresh, sizeof fresh);
    } else {
      counters[i] = Counter{0, first_limit, tag, false};
    }
  }
  // (Counting is half the size of a shadow entry: one shift fewer, which
  // with the single store above was the last 0.3% on big6000)
  static_assert(sizeof(Counting) * 2 == sizeof(aarch64_decoded));
  *reinterpret_cast<Counting *>(reinterpret_cast<uintptr_t>(counting) +
                                ((reinterpret_cast<uintptr_t>(&e) -
                                  reinterpret_cast<uintptr_t>(aarch64_shadow)) >> 1)) =
      Counting{e.run, i, tag};
  e.run = count_entry;
}

// E counts its entries from now on.  An entry made again counts as
// several entries (REMADE); the first time it does not, so that code run
// once or twice stays on the routines.
void count_from(aarch64_decoded &e, uint64_t pc, int32_t remade = remade_weight) {
  uint64_t h = count_hash(pc, e.word);
  uint16_t tag = count_tag(h);
  uint32_t set = set_of(h);
  uint32_t i = find_counter(set, tag);
  if (i == ~0u) {
    // (weighed as made once: a lone start counted for others of its kind
    // took code run 4 times past the first counters, and made 4% more
    // host instructions on the cold-code benchmark)
    count_first(e, set, tag, remade_weight);
    return;
  }
  counting[&e - aarch64_shadow] = Counting{e.run, i, tag};
  e.run = count_entry;
  Counter &c = counters[i];
  if (c.count != 0 && c.count < 0x7FFF - remade)
    c.count += remade;
}

// The weight of a run start counted for those of its kind passed over:
// each of them an entry made again and run once.
constexpr int32_t sampled_weight =
    (int32_t)aarch64_native_sample_every * (remade_weight + 1) - 1;

// (out of line, so that the common case of aarch64_native_run_start calls
// nothing)
[[gnu::noinline]] void watch_back_and_count(aarch64_decoded &e, uint64_t pc) {
  watch_back(e, pc);
  count_from(e, pc);
}

}  // namespace

uint32_t aarch64_native_sample_state = 1;
int32_t aarch64_native_thrash = 0;

void aarch64_native_entry_noted(aarch64_decoded &e, uint64_t pc, bool in_sequence,
                                uint8_t marked, bool took_slot) {
#ifdef AARCH64_NATIVE_HOST
  if (generic(e.run) ||
      (aarch64_code_pages[(uint32_t)pc >> AARCH64_CODE_PAGE_BITS] & cache::page_written))
    return;
  // A run is made once: a PC seen before gets its routine back.
  if (marked & cache::mark_known) {
    bool found;
    const uint8_t *known = cache::find(pc, found);
    if (found) {
      if (known != nullptr) {
        e.run = reinterpret_cast<aarch64_fast_routine>(known);
        cache::make_fast(pc, known);
        aarch64_native_stats.reused++;
      }
      return;
    }
  }
  if (aarch64_native_backward(e.word)) [[unlikely]]
    watch_back(e, pc);
  // Where the walk can have come from elsewhere than the word before.
  // (Inside a routine's run, where an exit in its middle goes on, that is
  // so too: the rest of the run is made into a routine of its own if it
  // turns hot.)
  if (!in_sequence) {
    if (!took_slot || aarch64_native_thrash <= 0)
      count_from(e, pc);
    else if (aarch64_native_sampled())
      count_from(e, pc, sampled_weight);
  } else if ((marked & cache::mark_wanted) && cache::wanted(pc)) {
    count_from(e, pc);
  }
#else
  (void)e, (void)pc, (void)in_sequence, (void)marked, (void)took_slot;
#endif
}

void aarch64_native_run_start(aarch64_decoded &e, uint64_t pc, bool took_slot) {
#ifdef AARCH64_NATIVE_HOST
  if (generic(e.run))
    return;
  if (aarch64_native_backward(e.word)) [[unlikely]] {
    watch_back_and_count(e, pc);
    return;
  }
  count_from(e, pc, took_slot && aarch64_native_thrash > 0 ? sampled_weight : remade_weight);
#else
  (void)e, (void)pc, (void)took_slot;
#endif
}

void aarch64_native_marked_entries(uint64_t pc, unsigned n) {
  for (unsigned i = 0; i < n; i++) {
    uint64_t at = pc + 4 * i;
    aarch64_decoded &e = aarch64_shadow_entry(at);
    bool in_sequence = i != 0 || aarch64_native_in_sequence(e, at);
    uint8_t marked = cache::marks(at);
    if (!in_sequence || marked != 0 ||
        aarch64_native_backward(e.word))
      aarch64_native_entry_noted(e, at, in_sequence, marked);
  }
}

void aarch64_native_watch(uint64_t pc) {
  aarch64_native_cache::want(pc);
  aarch64_decoded &t = aarch64_shadow_entry(pc);
  if (t.tag == pc && t.run != count_entry && !generic(t.run) && t.run != aarch64_run_empty &&
      !aarch64_native_cache::in_area((const void *)t.run) &&
      !(aarch64_code_pages[(uint32_t)pc >> AARCH64_CODE_PAGE_BITS] &
        aarch64_native_cache::page_written))
    start_counting(t, pc);
}

void aarch64_native_cache::dropped(uint64_t pc, uint32_t word, const uint8_t *code,
                                   unsigned words, bool reclaimed, unsigned drops) {
  aarch64_decoded &e = aarch64_shadow_entry(pc);
  Counter &c = counter(pc, word);
  c.scaled = true;
  c.limit = limit_for(words);
  if (reclaimed) {
    unsigned d = drops < 15 ? drops : 15;
    int64_t n = -(int64_t)c.limit * ((1 << d) - 1);
    c.count = (int16_t)(n > -0x8000 ? n : -0x8000);
  } else {
    c.count = 0;
  }
  if (e.tag != pc || e.run != reinterpret_cast<aarch64_fast_routine>(code))
    return;
  aarch64_predecode(e, e.word);
  if (!(aarch64_code_pages[(uint32_t)pc >> AARCH64_CODE_PAGE_BITS] & cache::page_written) &&
      !generic(e.run))
    start_counting(e, pc);
}

void aarch64_native_flush() {
  aarch64_native_cache::drop_all();
  std::memset(counters, 0, sizeof counters);
  aarch64_native_thrash = 0;
  set_first_limit();
}

void aarch64_native_store(uint32_t address, unsigned size) {
  aarch64_native_cache::drop_stored(address, size);
}
