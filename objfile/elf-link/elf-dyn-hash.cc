// .hash and .gnu.hash of dynamic outputs: bucket counts, the .gnu.hash
// plan that gives hashed symbols their final dynamic indices bucket by
// bucket, the writers of both tables and the link-table walks feeding them.
#include "objfile/elf-link/elf-dyn-hash.h"

#include <cstring>
#include <new>
#include <string>
#include <algorithm>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-util.h"

namespace {

// Builds both dynamic hash tables in phases whose walks share one elf_hash_walk. A collection walk
// gathers codes from the link table, a bucket count is chosen from them, and for .gnu.hash a plan
// reserves a contiguous run of dynamic indices for each bucket. The fill walk then places the
// hashed symbols, using up the plan's remaining and next counters and rewriting dynamic_index, so
// a plan can be filled once. Sizing and writing only read the plan. The System V table has no
// plan: each insertion updates the section bytes in place.
constexpr uint64_t bucket_primes[] = {1,    3,    17,   37,   67,   97,
                                      131,  197,  263,  521,  1031, 2053,
                                      4099, 8209, 16411, 32771};

// Picks the largest table entry not above n. For n = 100 the first larger entry is 131, so the
// answer is 97; n = 0 gives 1, and from 32771 upwards the last entry is kept.
uint64_t prime_bucket_count(uint64_t n, bool for_gnu_hash) {
  constexpr size_t count = sizeof bucket_primes / sizeof bucket_primes[0];
  uint64_t best = bucket_primes[count - 1];
  for (size_t i = 0; i + 1 < count; i++)
    if (bucket_primes[i + 1] > n) {
      best = bucket_primes[i];
      break;
    }
  // A single .gnu.hash bucket makes every lookup walk the whole chain set.
  if (for_gnu_hash && best == 1) best = 2;
  return best;
}

void put32(qel_byte *p, uint64_t v, bool big) {
  big ? qel_store_be32(v, p) : qel_store_le32(v, p);
}
void put64(qel_byte *p, uint64_t v, bool big) {
  big ? qel_store_be64(v, p) : qel_store_le64(v, p);
}

// The hash of a name up to its first '@' when the entry is versioned.
template <uint32_t (*hash)(const char *)>
uint32_t entry_hash(const elf_link_hash_entry *h) {
  const char *name = h->root.root.string;
  unsigned kind = h->version_kind();
  const char *at = (kind == ELF_VERSION_DEFAULT || kind == ELF_VERSION_HIDDEN)
                       ? strchr(name, '@')
                       : nullptr;
  if (!at) return hash(name);
  // The hash functions take a terminated string, so the part before '@' is copied out: "foo@@V1"
  // hashes as "foo".
  std::string base(name, size_t(at - name));
  return hash(base.c_str());
}

}  // namespace

// Tries bucket counts from about n / 4 up to 2n - 1 and keeps the cheapest. For codes 0, 1, 2, 3
// the squared chain lengths sum to 16, 8, 6 and 4 for 1 to 4 buckets; larger counts only tie at 4,
// so 4 wins.
uint64_t _qel_elf_choose_bucket_count(const uint64_t *codes, uint64_t n,
                                      bool for_gnu_hash, bool optimize,
                                      uint64_t dynamic_symbol_count,
                                      unsigned hash_entry_bytes) {
  // The cost search needs symbols to weigh; without any it would answer
  // no buckets at all, which loaders divide by.
  if (!optimize || n == 0) return prime_bucket_count(n, for_gnu_hash);

  std::vector<uint64_t> counts;
  try {
    // Sized once for the largest candidate; each round clears just the first i counters.
    counts.resize(2 * n);
  } catch (const std::bad_alloc &) {
    return 0;
  }
  uint64_t minimum = n > 3 ? n / 4 : 1;
  if (for_gnu_hash && minimum < 2) minimum = 2;
  // This start value is the answer when the loop has no candidate, as for one .gnu.hash symbol,
  // where the minimum 2 already equals 2n. If n is a multiple of 16, 2n is a multiple of 32, hence
  // the extra bucket: 16 symbols start from 33, not 32.
  uint64_t best = 2 * n;
  if (for_gnu_hash && n % 16 == 0) best++;
  uint64_t best_cost = ~uint64_t(0);
  unsigned no_improvement = 0;
  const uint64_t entry = hash_entry_bytes ? hash_entry_bytes : 4;
  for (uint64_t i = minimum; i < 2 * n; i++) {
    // Multiples of 32 buckets interact badly with the Bloom word index.
    if (for_gnu_hash && i % 32 == 0) continue;
    std::fill(counts.begin(), counts.begin() + i, 0);
    for (uint64_t k = 0; k < n; k++) counts[codes[k] % i]++;
    uint64_t cost = (dynamic_symbol_count + 2) * entry;
    // Squaring makes one long chain dearer than several short ones.
    for (uint64_t b = 0; b < i; b++) cost += counts[b] * counts[b];
    // Penalises tables by the 4096-byte units their buckets fill: with 4-byte entries the factor
    // is 1 below 1024 buckets and 2 from there, which multiplies the cost by 4.
    uint64_t factor = i / (4096 / entry) + 1;
    cost *= factor * factor;
    // The strict comparison leaves a tie with the smaller table.
    if (cost < best_cost) {
      best_cost = cost;
      best = i;
      no_improvement = 0;
    } else if (++no_improvement == 100) {
      break;
    }
  }
  return best;
}

uint64_t _qel_elf_bucket_count(qel_link_info *link, const uint64_t *codes,
                               uint64_t n, bool for_gnu_hash) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  unsigned entry = 4;
  if (link && link->output_file && link->output_file->target &&
      link->output_file->target->format_backend)
    entry = elf_class_of(link->output_file)->hash_entry_bytes;
  return _qel_elf_choose_bucket_count(codes, n, for_gnu_hash,
                                      link && link->optimize,
                                      htab ? htab->dynamic_symbol_count : n,
                                      entry);
}

// Counts the symbols per bucket, then hands out index runs in bucket order, so a bucket's symbols
// end up adjacent in .dynsym. With count 10, two buckets and codes that fall in buckets 1, 0, 1,
// 1, symindx is 6 and the buckets start at 6 and 7.
bool _qel_elf_gnu_hash_plan(elf_gnu_hash_plan &plan, const uint64_t *codes,
                            uint64_t n, uint64_t count, uint64_t nbuckets,
                            unsigned address_bits) {
  plan = elf_gnu_hash_plan{};
  plan.address_bits = address_bits;
  plan.shift1 = address_bits == 64 ? 6 : 5;
  plan.hashed = n;
  if (n == 0) {
    plan.nbuckets = 1;
    plan.symindx = 1;
    plan.maskwords = 1;
    plan.shift2 = 0;
    plan.maskbits = address_bits;
    try {
      plan.bloom.assign(1, 0);
      plan.buckets.assign(1, 0);
    } catch (const std::bad_alloc &) {
      return false;
    }
    return true;
  }
  // n > count would make symindx wrap around, and zero buckets would divide by zero below.
  if (n > count || nbuckets == 0 || nbuckets > UINT32_MAX) return false;

  // m becomes the bit length of n, then grows by 3 if the second-highest bit is set and by 2 if
  // not. 100 has 7 bits and bit 5 set, so m is 10 and the filter has 1024 bits; 70 gives m = 9 and
  // 512 bits.
  unsigned m = 1;
  for (uint64_t v = n; v >>= 1;) m++;
  if (m < 3)
    m = 5;
  else if (n & (uint64_t(1) << (m - 2)))
    m += 3;
  else
    m += 2;
  // With 64-bit words shift1 is 6, so m = 5 would make the maskwords shift count negative.
  if (address_bits == 64 && m == 5) m = 6;
  plan.shift2 = m;
  plan.maskbits = 1u << m;
  plan.maskwords = 1u << (m - plan.shift1);
  plan.nbuckets = uint32_t(nbuckets);
  plan.symindx = uint32_t(count - n);
  try {
    plan.bloom.assign(plan.maskwords, 0);
    plan.buckets.assign(nbuckets, 0);
    plan.remaining.assign(nbuckets, 0);
    plan.next.assign(nbuckets, 0);
    plan.chains.assign(n, 0);
  } catch (const std::bad_alloc &) {
    return false;
  }
  for (uint64_t k = 0; k < n; k++) plan.remaining[codes[k] % nbuckets]++;
  uint64_t index = plan.symindx;
  for (uint64_t b = 0; b < nbuckets; b++) {
    // An empty bucket keeps 0 in buckets, which cannot be mistaken for a symbol since index 0 is
    // the null symbol.
    if (plan.remaining[b] == 0) continue;
    plan.buckets[b] = uint32_t(index);
    plan.next[b] = uint32_t(index);
    index += plan.remaining[b];
  }
  return index == count;
}

// Must be called once per code given to the plan; a surplus call for a bucket answers -1.
int64_t _qel_elf_gnu_hash_place(elf_gnu_hash_plan &plan, uint32_t hash) {
  if (plan.nbuckets == 0 || plan.remaining.empty()) return -1;
  uint32_t b = hash % plan.nbuckets;
  if (plan.remaining[b] == 0) return -1;
  const uint32_t mask = (1u << plan.shift1) - 1;
  // maskwords is a power of two, so the mask picks a word. With shift1 6, shift2 10 and 16 words,
  // hash 4165 selects word 1 and sets bits 5 and 4.
  uint64_t &word = plan.bloom[(hash >> plan.shift1) & (plan.maskwords - 1)];
  word |= uint64_t(1) << (hash & mask);
  word |= uint64_t(1) << ((hash >> plan.shift2) & mask);
  uint32_t index = plan.next[b]++;
  // The low bit of a chain value is the end-of-chain mark, so the hash gives up its own.
  uint32_t value = hash & ~1u;
  if (plan.remaining[b]-- == 1) value |= 1;  // the bucket's last symbol
  plan.chains[index - plan.symindx] = value;
  return index;
}

uint64_t _qel_elf_gnu_hash_size(const elf_gnu_hash_plan &plan) {
  // The empty table has one Bloom word and one bucket but no chains: 28 bytes for 64-bit
  // addresses, 24 for 32-bit.
  if (plan.hashed == 0) return 16 + plan.address_bits / 8 + 4;
  // Buckets and chains are 4 bytes wide in either class. 100 symbols in 97 buckets with 1024
  // filter bits take 16 + 128 + 788 = 932 bytes.
  return 16 + plan.maskbits / 8 + 4 * (uint64_t(plan.nbuckets) + plan.hashed);
}

void _qel_elf_gnu_hash_write(const elf_gnu_hash_plan &plan, qel_byte *contents,
                             bool big_endian) {
  qel_byte *p = contents;
  put32(p, plan.nbuckets, big_endian);
  put32(p + 4, plan.symindx, big_endian);
  put32(p + 8, plan.maskwords, big_endian);
  put32(p + 12, plan.shift2, big_endian);
  p += 16;
  for (uint64_t w : plan.bloom) {
    if (plan.address_bits == 64) {
      put64(p, w, big_endian);
      p += 8;
    } else {
      put32(p, w, big_endian);
      p += 4;
    }
  }
  for (uint32_t b : plan.buckets) put32(p, b, big_endian), p += 4;
  for (uint32_t c : plan.chains) put32(p, c, big_endian), p += 4;
}

// Pushes the symbol at the head of its bucket's chain. The section must start zeroed, as the old
// head is read back and 0 ends a chain, and an index may be entered only once, or its chain could
// loop. The two header words are not written here.
bool _qel_elf_sysv_hash_insert(qel_byte *contents, unsigned entry_bytes,
                               bool big_endian, uint64_t nbucket,
                               uint64_t nchain, uint64_t index, uint64_t hash) {
  if (nbucket == 0 || index >= nchain || (entry_bytes != 4 && entry_bytes != 8))
    return false;
  // Slots start after the header words, buckets first, then chains. With 3 buckets, index 5 has
  // its chain in slot 8, at byte 40 for 4-byte entries.
  auto at = [&](uint64_t slot) { return contents + entry_bytes * (2 + slot); };
  auto get = [&](uint64_t slot) -> uint64_t {
    const qel_byte *q = at(slot);
    if (entry_bytes == 8) return big_endian ? qel_load_be64(q) : qel_load_le64(q);
    return big_endian ? qel_load_be32(q) : qel_load_le32(q);
  };
  auto set = [&](uint64_t slot, uint64_t v) {
    entry_bytes == 8 ? put64(at(slot), v, big_endian)
                     : put32(at(slot), v, big_endian);
  };
  uint64_t bucket = hash % nbucket;
  set(nbucket + index, get(bucket));  // chain[index] = old head
  set(bucket, index);
  return true;
}

uint32_t _qel_elf_entry_sysv_hash(const elf_link_hash_entry *entry) {
  return entry_hash<qel_elf_sysv_hash>(entry);
}
uint32_t _qel_elf_entry_gnu_hash(const elf_link_hash_entry *entry) {
  return entry_hash<qel_elf_hash_times33>(entry);
}

bool _qel_elf_collect_sysv_hash(qel_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<elf_hash_walk *>(data);
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  if (h->dynamic_index == -1) return true;
  uint32_t code = _qel_elf_entry_sysv_hash(h);
  h->alias_or_hash.hash = code;
  try {
    walk->codes.push_back(code);
  } catch (const std::bad_alloc &) {
    walk->failed = true;
    return false;
  }
  return true;
}

// Records each code twice: in codes for choosing buckets and planning, and in by_index so that the
// fill walk finds it again without rehashing. The caller must have sized by_index to cover the
// dynamic indices.
bool _qel_elf_collect_gnu_hash(qel_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<elf_hash_walk *>(data);
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  if (h->dynamic_index == -1) return true;
  bool (*wants)(elf_link_hash_entry *) =
      walk->wants ? walk->wants : _qel_elf_wants_hash_entry_default;
  if (!wants(h)) return true;
  uint64_t index = uint64_t(h->dynamic_index);
  if (index >= walk->by_index.size()) {
    walk->failed = true;
    return false;
  }
  uint32_t code = _qel_elf_entry_gnu_hash(h);
  try {
    walk->codes.push_back(code);
  } catch (const std::bad_alloc &) {
    walk->failed = true;
    return false;
  }
  walk->by_index[index] = code;
  if (walk->min_hashed_index == -1 || h->dynamic_index < walk->min_hashed_index)
    walk->min_hashed_index = h->dynamic_index;
  return true;
}

// Handles only entries whose ELF_LINK_EMPTY_VERSION flag matches the current pass. An entry must
// be visited once, because by_index is keyed by the old dynamic index, which is overwritten here.
bool _qel_elf_fill_gnu_hash(qel_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<elf_hash_walk *>(data);
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  if (h->dynamic_index == -1) return true;
  if (h->has(ELF_LINK_EMPTY_VERSION) != walk->empty_version_pass) return true;
  bool (*wants)(elf_link_hash_entry *) =
      walk->wants ? walk->wants : _qel_elf_wants_hash_entry_default;
  if (wants(h)) {
    uint64_t index = uint64_t(h->dynamic_index);
    int64_t placed = index < walk->by_index.size()
                         ? _qel_elf_gnu_hash_place(*walk->plan,
                                                   uint32_t(walk->by_index[index]))
                         : -1;
    if (placed < 0) {
      walk->failed = true;
      return false;
    }
    h->dynamic_index = placed;
  } else if (walk->min_hashed_index != -1 &&
             h->dynamic_index >= walk->min_hashed_index) {
    // Unhashed symbols at or above the first hashed index move out of the way of the hashed run;
    // those below it keep their index.
    h->dynamic_index = walk->next_unhashed++;
  }
  return true;
}

// Undefined symbols stay out because a lookup in this object could not resolve to them.
bool _qel_elf_wants_hash_entry_default(elf_link_hash_entry *h) {
  if (h->has(ELF_LINK_FORCED_LOCAL)) return false;
  switch (h->root.kind) {
    case LINK_HASH_UNDEFINED:
    case LINK_HASH_UNDEFWEAK:
      return false;
    case LINK_HASH_DEFINED:
    case LINK_HASH_DEFWEAK:
      // A definition whose section got no output section has no address to offer.
      return h->root.u.def.section &&
             h->root.u.def.section->output_section != nullptr;
    default:
      return true;
  }
}
