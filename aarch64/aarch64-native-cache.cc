// The code cache of the host code (see aarch64-native-cache.h).
#include "aarch64/aarch64-native-cache.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "aarch64/aarch64-native-x86.h"
#include "aarch64/aarch64-native.h"
#include "aarch64/aarch64-predecode.h"
#include "objfile/qel-error.h"

#ifdef AARCH64_NATIVE_HOST
#include <sys/mman.h>
#include <unistd.h>
#endif

aarch64_native_statistics aarch64_native_stats;
size_t aarch64_native_area_limit = 32u << 20;

namespace aarch64_native_cache {

namespace {

// The most the area may use; the dispatcher has a page of its own first.
constexpr size_t area_size = 32u << 20;
constexpr size_t header_size = 4096;
// The area is used segment by segment; when all are in use the oldest is
// emptied for the next routines.  Eight: a working set larger than the
// area loses an eighth of its routines at a time, and the routines that
// go are made again only once they are hot again (aarch64-native-hot.cc),
// so that such a working set runs partly in host code instead of being
// made again whole every round.
constexpr unsigned max_segments = 8;

// An open-addressed map of 64-bit keys, emptied in the time of its
// entries.
class Table {
 public:
  static constexpr uint64_t no_key = ~0ull;

  // NO_KEY marks empty slots, so it is never a key: it is neither found
  // nor stored.
  uint64_t *find(uint64_t key) {
    if (slots_.empty() || key == no_key)
      return nullptr;
    for (size_t i = home(key);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].key == key)
        return &slots_[i].value;
      if (slots_[i].key == no_key)
        return nullptr;
    }
  }
  uint64_t &insert(uint64_t key, uint64_t value) {
    if (key == no_key) {
      spare_ = value;
      return spare_;
    }
    if (2 * (used_.size() + 1) > slots_.size())
      grow();
    size_t i = home(key);
    while (slots_[i].key != no_key && slots_[i].key != key)
      i = (i + 1) & (slots_.size() - 1);
    if (slots_[i].key == no_key) {
      slots_[i].key = key;
      used_.push_back((uint32_t)i);
    }
    slots_[i].value = value;
    return slots_[i].value;
  }
  // The value of KEY, inserted as VALUE when missing.
  uint64_t &at(uint64_t key, uint64_t value) {
    if (uint64_t *v = find(key))
      return *v;
    return insert(key, value);
  }
  void clear() {
    for (uint32_t i : used_)
      slots_[i].key = no_key;
    used_.clear();
  }
  size_t bytes() const { return slots_.capacity() * sizeof(Slot) + used_.capacity() * 4; }

 private:
  struct Slot {
    uint64_t key;
    uint64_t value;
  };
  std::vector<Slot> slots_;
  std::vector<uint32_t> used_;
  uint64_t spare_ = 0;

  size_t home(uint64_t key) const {
    unsigned bits = __builtin_ctzll(slots_.size());
    return (size_t)((key * 0x9E3779B97F4A7C15ull) >> (64 - bits));
  }
  void grow() {
    std::vector<Slot> old;
    old.swap(slots_);
    std::vector<uint32_t> old_used;
    old_used.swap(used_);
    slots_.assign(old.empty() ? 4096 : 2 * old.size(), Slot{no_key, 0});
    used_.reserve(slots_.size() / 2);
    for (uint32_t i : old_used)
      insert(old[i].key, old[i].value);
  }
};

constexpr uint32_t none = ~0u;

// What the cache knows of a PC: the index of its routine, a refused run,
// or a routine dropped to make room (with the count of such drops).
enum Kind : uint64_t { kind_routine = 1, kind_refused = 2, kind_dropped = 3 };
uint64_t known(Kind k, uint64_t payload) { return (uint64_t)k << 56 | payload; }
Kind kind_of(uint64_t v) { return (Kind)(v >> 56); }
uint64_t payload_of(uint64_t v) { return v & ((1ull << 56) - 1); }

struct Routine {
  uint64_t pc;
  const uint8_t *code;
  uint32_t first_word;
  uint32_t words;
  uint32_t bytes;
  uint32_t segment;
  uint32_t first_site;  // the jumps it leaves by (a list through `owner_next`)
  uint32_t drops;       // routines of its PC dropped to make room before it
  bool live;
};
// A rel32 jump of a routine that goes on at `target`: in the list of the
// jumps to that target (`prev`, `next`) and of its routine's jumps.
struct Site {
  const uint8_t *end;
  uint64_t target;
  uint32_t prev, next, owner_next;
};

Table by_pc;
// PCs some branch goes to (the marks only say that one may).
Table targets;
uint8_t &mark_of(uint64_t pc) { return pc_marks[mark_index(pc)]; }
void mark_page(uint32_t page, uint8_t bit);
// Sets BIT of PC's mark, and the mark of its page.
void set_mark(uint64_t pc, uint8_t bit) {
  mark_of(pc) |= bit;
  mark_page((uint32_t)pc >> AARCH64_CODE_PAGE_BITS, page_marked);
}
// Per 1 KiB page of guest addresses, the index of its list of routines.
Table page_index;
// The words of a page some routine was made from, for the quick answer to
// most stores: set as routines come, made again from the list as they go.
struct Page {
  std::vector<uint32_t> routines;
  uint64_t words[4] = {};

  void cover(const Routine &r, uint32_t page);
  bool covered(uint64_t word) const {
    unsigned w = (unsigned)(word >> 2) & 255;
    return (words[w >> 6] >> (w & 63)) & 1;
  }
};
std::vector<Page> page_routines;
// Per page, how often stores dropped routines made from it.
Table page_drops;
// Pages given `page_written` or `page_known`, to clear at a flush.
std::vector<uint32_t> marked_pages;
std::vector<Routine> routines;
std::vector<uint32_t> free_routines;
std::vector<Site> sites;
std::vector<uint32_t> free_sites;
// Per target PC, its first jump.
Table site_heads;
std::vector<uint32_t> fast_used;
bool fast_reset = false;

struct Segment {
  size_t begin = 0, used = 0;
  std::vector<uint32_t> routines;
};
Segment segments[max_segments];
unsigned segment_count = 0, current = 0;
size_t segment_size = 0;
uint32_t last_routine = none;

// A page whose routines are dropped by stores this often runs on the
// entries' routines from then on: measured on a loop that patches the
// routine it calls next, making that routine again each time cost 35
// times the routines' own time.
constexpr uint64_t drops_before_written = 4;

#ifdef AARCH64_NATIVE_HOST
uint8_t *area = nullptr;       // the executable view
uint8_t *area_write = nullptr; // the writable one
bool area_failed = false;
const uint8_t *dispatch_at = nullptr;
const uint8_t *back_at = nullptr;
#endif

// An empty slot: a guest PC can be AARCH64_NO_TAG too, so the slot's
// routine is the way back to the loop, never null.
FastSlot empty_slot() {
#ifdef AARCH64_NATIVE_HOST
  return FastSlot{AARCH64_NO_TAG, back_at};
#else
  return FastSlot{AARCH64_NO_TAG, nullptr};
#endif
}

void reset_fast() {
  for (FastSlot &s : fast_table)
    s = empty_slot();
  fast_reset = true;
}

void mark_page(uint32_t page, uint8_t bit) {
  if ((aarch64_code_pages[page] & (page_written | page_known | page_marked)) == 0)
    marked_pages.push_back(page);
  aarch64_code_pages[page] |= bit;
}

void count_tables() {
  aarch64_native_stats.table_bytes =
      sizeof fast_table + sizeof pc_marks + by_pc.bytes() + targets.bytes() + page_index.bytes() +
      page_drops.bytes() + site_heads.bytes() + routines.capacity() * sizeof(Routine) +
      sites.capacity() * sizeof(Site) + fast_used.capacity() * 4 + marked_pages.capacity() * 4;
  for (const Page &p : page_routines)
    aarch64_native_stats.table_bytes += sizeof p + p.routines.capacity() * 4;
}

void count_area() {
  size_t used = 0;
  for (unsigned i = 0; i < segment_count; i++)
    used += segments[i].used;
  aarch64_native_stats.area_bytes = used;
  if (used > aarch64_native_stats.area_peak)
    aarch64_native_stats.area_peak = used;
}

#ifdef AARCH64_NATIVE_HOST
uint8_t *writable(const uint8_t *p) { return area_write + (p - area); }

// Points the rel32 jump whose field ends at END at TARGET.
void point(const uint8_t *end, const uint8_t *target) {
  int64_t rel = target - end;
  QEL_ASSERT(rel == (int32_t)rel);
  int32_t r = (int32_t)rel;
  std::memcpy(writable(end - 4), &r, 4);
}

// The shared dispatcher, in the area's first page.
void place_dispatcher() {
  using namespace aarch64_native_x86;
  Code c;
  emit_lookup(c);
  // The entry of the PC's slot when it was made for the PC.
  // (aarch64_shadow_slot)
  c.mov(false, RAX, RDX);
  c.shift(SHR, false, RAX, 16);
  c.imul_imm(RAX, RAX, AARCH64_SHADOW_BLOCK_STEP);
  c.mov(false, RSI, RDX);
  c.shift(SHR, false, RSI, 2);
  c.alu(ADD, false, RSI, RAX);
  c.alu_imm(AND, false, RSI, AARCH64_SHADOW_MASK);
  c.shift(SHL, false, RSI, 5);
  c.movabs(RAX, (uint64_t)(uintptr_t)aarch64_shadow);
  c.alu(ADD, true, RSI, RAX);
  c.ops({0x48, 0x39, 0x16});  // cmp [rsi], rdx
  size_t no_entry = c.jcc(CC_NE);
  c.ops({0xFF, 0x66, (unsigned)offsetof(aarch64_decoded, run)});  // jmp [rsi + run]
  // Back to the loop with the count stored.
  c.patch(no_entry);
  size_t back = c.b.size();
  c.movabs(RAX, (uint64_t)(uintptr_t)&aarch64_ticks.left);
  c.ops({0x89, 0x08});  // mov [rax], ecx
  c.mov(true, RAX, RDX);
  c.u8(0xC3);
  QEL_ASSERT(c.b.size() <= header_size);
  std::memcpy(area_write, c.b.data(), c.b.size());
  dispatch_at = area;
  back_at = area + back;
}

// Lays the segments out for the present limit, all empty.
void lay_out_segments() {
  size_t limit = aarch64_native_area_limit < area_size - header_size ? aarch64_native_area_limit
                                                                      : area_size - header_size;
  segment_size = limit / max_segments;
  // Each segment holds at least the largest routine.
  constexpr size_t least = 16u << 10;
  if (segment_size < least)
    segment_size = least;
  segment_count = (unsigned)(limit / segment_size);
  if (segment_count == 0)
    segment_count = 1;
  for (unsigned i = 0; i < max_segments; i++) {
    segments[i].begin = header_size + i * segment_size;
    segments[i].used = 0;
    segments[i].routines.clear();
  }
  current = 0;
}
#endif

void Page::cover(const Routine &r, uint32_t page) {
  for (uint32_t k = 0; k < r.words; k++) {
    uint64_t word = r.pc + 4 * k;
    if ((uint32_t)(word >> AARCH64_CODE_PAGE_BITS) != page)
      continue;
    unsigned w = (unsigned)(word >> 2) & 255;
    words[w >> 6] |= 1ull << (w & 63);
  }
}

// The page looked up last and its list: a program that writes its code
// stores to the same page again and again.
struct PageHint {
  uint32_t page = none, list = none;
} page_hint;

uint32_t page_list(uint32_t page) {
  if (page_hint.page == page)
    return page_hint.list;
  uint64_t *at = page_index.find(page);
  page_hint = PageHint{page, at != nullptr ? (uint32_t)*at : none};
  return page_hint.list;
}

// Takes routine I out of the cache: its PC's record, the dispatcher's
// table, its shadow entry, the jumps to it and its own jumps, the pages'
// lists.  Its bytes stay until its segment is reused.
void drop(uint32_t i, bool reclaimed) {
  Routine &r = routines[i];
  QEL_ASSERT(r.live);
  r.live = false;
  unsigned drops = r.drops + (reclaimed ? 1 : 0);
  by_pc.at(r.pc, 0) = known(kind_dropped, drops);
  uint32_t slot = fast_index(r.pc);
  if (fast_table[slot].pc == r.pc)
    fast_table[slot] = empty_slot();
#ifdef AARCH64_NATIVE_HOST
  // Jumps to it go to the dispatcher until it is made again.
  if (uint64_t *head = site_heads.find(r.pc))
    for (uint32_t s = (uint32_t)*head; s != none; s = sites[s].next)
      point(sites[s].end, dispatch_at);
#endif
  for (uint32_t s = r.first_site; s != none;) {
    Site &site = sites[s];
    uint32_t next = site.owner_next;
    if (site.prev != none)
      sites[site.prev].next = site.next;
    else
      *site_heads.find(site.target) = site.next;
    if (site.next != none)
      sites[site.next].prev = site.prev;
    free_sites.push_back(s);
    s = next;
  }
  r.first_site = none;
  uint32_t first = (uint32_t)r.pc >> AARCH64_CODE_PAGE_BITS;
  uint32_t last = (uint32_t)(r.pc + 4 * (r.words - 1)) >> AARCH64_CODE_PAGE_BITS;
  for (uint32_t page = first;; page++) {
    uint32_t l = page_list(page);
    if (l != none) {
      Page &p = page_routines[l];
      std::vector<uint32_t> &list = p.routines;
      for (size_t k = 0; k < list.size(); k++)
        if (list[k] == i) {
          list[k] = list.back();
          list.pop_back();
          break;
        }
      std::memset(p.words, 0, sizeof p.words);
      for (uint32_t k : list)
        p.cover(routines[k], page);
    }
    if (page == last)
      break;
  }
  dropped(r.pc, r.first_word, r.code, r.words, reclaimed, drops);
}

// Empties segment I for new routines.
void reclaim(unsigned i) {
  Segment &s = segments[i];
  bool any = false;
  for (uint32_t r : s.routines) {
    if (routines[r].live) {
      drop(r, true);
      any = true;
    }
    free_routines.push_back(r);
  }
  if (any)
    aarch64_native_stats.reclaims++;
  s.routines.clear();
  s.used = 0;
}

}  // namespace

FastSlot fast_table[1u << fast_bits];
uint8_t pc_marks[1u << mark_bits];

void emit_lookup(aarch64_native_x86::Code &c) {
  using namespace aarch64_native_x86;
  c.mov(false, RAX, RDX);
  c.imul_imm(RAX, RAX, fast_multiplier);
  c.shift(SHR, false, RAX, 32 - fast_bits);
  c.shift(SHL, false, RAX, 4);
  static_assert(sizeof(FastSlot) == 16);
  c.movabs(R8, (uint64_t)(uintptr_t)fast_table);
  c.alu(ADD, true, RAX, R8);
  c.ops({0x48, 0x39, 0x10});  // cmp [rax], rdx
  size_t no_routine = c.jcc(CC_NE);
  c.ops({0xFF, 0x60, (unsigned)offsetof(FastSlot, code)});  // jmp [rax + code]
  c.patch(no_routine);
}

bool open_area() {
#ifdef AARCH64_NATIVE_HOST
  if (area == nullptr && !area_failed) {
    // Never writable and executable at once: one memory seen twice, so
    // that routines are written and repointed with no system call.
    area_failed = true;
    int fd = memfd_create("aarch64-sim host code", MFD_CLOEXEC);
    if (fd < 0)
      return false;
    void *x = MAP_FAILED, *w = MAP_FAILED;
    if (ftruncate(fd, (off_t)area_size) == 0) {
      x = mmap(nullptr, area_size, PROT_READ | PROT_EXEC, MAP_SHARED, fd, 0);
      w = mmap(nullptr, area_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    }
    close(fd);
    if (x == MAP_FAILED || w == MAP_FAILED) {
      if (x != MAP_FAILED)
        munmap(x, area_size);
      if (w != MAP_FAILED)
        munmap(w, area_size);
      return false;
    }
    // Routines jump to each other and to the dispatcher by rel32.
    static_assert(area_size < (1ull << 31));
    area = static_cast<uint8_t *>(x);
    area_write = static_cast<uint8_t *>(w);
    area_failed = false;
    place_dispatcher();
    if (!fast_reset)
      reset_fast();
    lay_out_segments();
  }
  return area != nullptr;
#else
  return false;
#endif
}

bool in_area(const void *p) {
#ifdef AARCH64_NATIVE_HOST
  const uint8_t *b = static_cast<const uint8_t *>(p);
  return area != nullptr && b >= area && b < area + area_size;
#else
  (void)p;
  return false;
#endif
}

uint8_t *reserve(size_t bound) {
#ifdef AARCH64_NATIVE_HOST
  if (area == nullptr)
    return nullptr;
  QEL_ASSERT(bound <= segment_size);
  if (segments[current].used + bound > segment_size) {
    current = (current + 1) % segment_count;
    reclaim(current);
  }
  const Segment &s = segments[current];
  return area + s.begin + s.used;
#else
  (void)bound;
  return nullptr;
#endif
}

void install(uint64_t pc, uint32_t word, unsigned words, const uint8_t *bytes, size_t n) {
#ifdef AARCH64_NATIVE_HOST
  Segment &s = segments[current];
  QEL_ASSERT(s.used + n <= segment_size);
  uint8_t *code = area + s.begin + s.used;
  std::memcpy(writable(code), bytes, n);
  s.used += (n + 15) & ~size_t{15};
  uint32_t i;
  if (!free_routines.empty()) {
    i = free_routines.back();
    free_routines.pop_back();
  } else {
    i = (uint32_t)routines.size();
    routines.push_back({});
  }
  unsigned drops = 0;
  if (uint64_t *v = by_pc.find(pc); v != nullptr && kind_of(*v) == kind_dropped)
    drops = (unsigned)payload_of(*v);
  routines[i] = Routine{pc, code, word, words, (uint32_t)n, current, none, drops, true};
  s.routines.push_back(i);
  last_routine = i;
  by_pc.insert(pc, known(kind_routine, i));
  set_mark(pc, mark_known);
  uint32_t first = (uint32_t)pc >> AARCH64_CODE_PAGE_BITS;
  uint32_t last = (uint32_t)(pc + 4 * (words - 1)) >> AARCH64_CODE_PAGE_BITS;
  for (uint32_t page = first;; page++) {
    uint32_t l = page_list(page);
    if (l == none) {
      l = (uint32_t)page_routines.size();
      page_routines.emplace_back();
      page_index.insert(page, l);
      page_hint = PageHint{page, l};
    }
    page_routines[l].routines.push_back(i);
    page_routines[l].cover(routines[i], page);
    mark_page(page, page_known);
    if (page == last)
      break;
  }
  make_fast(pc, code);
  // The jumps that waited for this routine now go to it.
  if (uint64_t *head = site_heads.find(pc))
    for (uint32_t k = (uint32_t)*head; k != none; k = sites[k].next)
      point(sites[k].end, code);
  count_area();
  count_tables();
#else
  (void)pc, (void)word, (void)words, (void)bytes, (void)n;
#endif
}

void link(const uint8_t *site, uint64_t target) {
  uint32_t k;
  if (!free_sites.empty()) {
    k = free_sites.back();
    free_sites.pop_back();
  } else {
    k = (uint32_t)sites.size();
    sites.push_back({});
  }
  Routine &owner = routines[last_routine];
  uint64_t &head = site_heads.at(target, none);
  sites[k] = Site{site, target, none, (uint32_t)head, owner.first_site};
  if ((uint32_t)head != none)
    sites[(uint32_t)head].prev = k;
  head = k;
  owner.first_site = k;
}

void refuse(uint64_t pc) {
  by_pc.insert(pc, known(kind_refused, 0));
  set_mark(pc, mark_known);
}

const uint8_t *dispatch() {
#ifdef AARCH64_NATIVE_HOST
  return dispatch_at;
#else
  return nullptr;
#endif
}

const uint8_t *dispatch_back() {
#ifdef AARCH64_NATIVE_HOST
  return back_at;
#else
  return nullptr;
#endif
}

const uint8_t *find(uint64_t pc, bool &found, unsigned *drops) {
  found = false;
  if (drops != nullptr)
    *drops = 0;
  if ((mark_of(pc) & mark_known) == 0)
    return nullptr;
  uint64_t *v = by_pc.find(pc);
  if (v == nullptr)
    return nullptr;
  switch (kind_of(*v)) {
  case kind_routine: found = true; return routines[payload_of(*v)].code;
  case kind_refused: found = true; return nullptr;
  default:
    if (drops != nullptr)
      *drops = (unsigned)payload_of(*v);
    return nullptr;
  }
}

void make_fast(uint64_t pc, const uint8_t *code) {
  QEL_ASSERT(fast_reset);
  uint32_t i = fast_index(pc);
  if (fast_table[i].pc == AARCH64_NO_TAG && fast_used.size() <= std::size(fast_table))
    fast_used.push_back(i);
  fast_table[i] = FastSlot{pc, code};
}

void want(uint64_t pc) {
  uint8_t &m = mark_of(pc);
  if ((m & mark_wanted) == 0 || targets.find(pc) == nullptr) {
    targets.insert(pc, 1);
    set_mark(pc, mark_wanted);
  }
}

bool wanted(uint64_t pc) { return (mark_of(pc) & mark_wanted) != 0 && targets.find(pc) != nullptr; }

bool covers(uint64_t word) {
  uint32_t page = (uint32_t)word >> AARCH64_CODE_PAGE_BITS;
  if ((aarch64_code_pages[page] & page_known) == 0 || word >> 32 != 0)
    return false;
  uint32_t l = page_list(page);
  return l != none && page_routines[l].covered(word);
}

namespace {

// Drops the routines of page list L that the store overlaps.
[[gnu::noinline]] void drop_on_page(uint32_t page, uint32_t l, uint64_t address, uint64_t end) {
  std::vector<uint32_t> hit;
  for (uint32_t i : page_routines[l].routines) {
    const Routine &r = routines[i];
    // A store of up to 16 bytes that overlaps a word of the routine.
    if (r.pc < end && address < r.pc + 4ull * r.words)
      hit.push_back(i);
  }
  for (uint32_t i : hit)
    if (routines[i].live)
      drop(i, false);
  aarch64_native_stats.store_drops++;
  uint64_t &n = page_drops.at(page, 0);
  if (++n >= drops_before_written)
    mark_page(page, page_written);
}

}  // namespace

void drop_stored(uint32_t address, unsigned size) {
  uint64_t end = (uint64_t)address + size;
  uint32_t first = address >> AARCH64_CODE_PAGE_BITS;
  uint32_t last = (uint32_t)((end - 1) >> AARCH64_CODE_PAGE_BITS);
  for (uint32_t page = first;; page++) {
    uint32_t l = aarch64_code_pages[page] & page_known ? page_list(page) : none;
    if (l != none)
      for (uint64_t word = address & ~3u; word < end; word += 4)
        if ((word >> AARCH64_CODE_PAGE_BITS) == page && page_routines[l].covered(word)) {
          drop_on_page(page, l, address, end);
          break;
        }
    if (page == last)
      break;
  }
}

void drop_all() {
  bool any = false;
  for (const Routine &r : routines)
    any |= r.live;
  if (any)
    aarch64_native_stats.flushes++;
  for (Routine &r : routines)
    r.live = false;
  routines.clear();
  free_routines.clear();
  sites.clear();
  free_sites.clear();
  site_heads.clear();
  by_pc.clear();
  targets.clear();
  std::memset(pc_marks, 0, sizeof pc_marks);
  page_index.clear();
  page_hint = PageHint{};
  page_routines.clear();
  page_drops.clear();
  for (uint32_t page : marked_pages)
    aarch64_code_pages[page] &= (uint8_t)~(page_written | page_known | page_marked);
  marked_pages.clear();
  // (slots emptied by drops and taken again are listed more than once)
  if (fast_used.size() > std::size(fast_table)) {
    reset_fast();
  } else {
    for (uint32_t i : fast_used)
      fast_table[i] = empty_slot();
  }
  fast_used.clear();
#ifdef AARCH64_NATIVE_HOST
  if (area != nullptr)
    lay_out_segments();
#endif
  aarch64_native_stats.area_bytes = 0;
}

}  // namespace aarch64_native_cache

bool aarch64_native_covers(uint64_t word) { return aarch64_native_cache::covers(word); }
