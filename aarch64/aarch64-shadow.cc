// The bookkeeping of the predecoded shadow: entries made for a PC, the
// pages that hold their words, and the dropping of entries when
// something may have written those words.
#include <cstring>

#include "aarch64/aarch64-native-cache.h"
#include "aarch64/aarch64-native.h"
#include "aarch64/aarch64-predecode.h"

aarch64_decoded aarch64_shadow[AARCH64_SHADOW_MASK + 2];
uint8_t aarch64_code_pages[1u << (32 - AARCH64_CODE_PAGE_BITS)];

namespace {

// The slots that may hold an entry, so that a flush touches those alone.
uint32_t made_slots[AARCH64_SHADOW_MASK + 1];
uint32_t made_count = 0;
bool listed[AARCH64_SHADOW_MASK + 1];
bool reset_done = false;

void reset() {
  for (aarch64_decoded &e : aarch64_shadow)
    aarch64_shadow_clear(e);
  std::memset(listed, 0, sizeof listed);
  made_count = 0;
  reset_done = true;
}

}  // namespace

uint64_t aarch64_run_empty(sim_processor *, const aarch64_decoded &, uint64_t pc,
                           uint32_t left) {
  aarch64_ticks_out(left);
  return pc;
}

void aarch64_shadow_make(aarch64_decoded &e, uint64_t pc, uint32_t word) {
  if (!reset_done) [[unlikely]]
    reset();
  aarch64_predecode(e, word);
  e.tag = pc;
  uint32_t slot = (uint32_t)(&e - aarch64_shadow);
  if (!listed[slot]) {
    listed[slot] = true;
    made_slots[made_count++] = slot;
  }
  // A store of up to 16 bytes that starts below the word must see a mark.
  uint32_t address = (uint32_t)pc;
  aarch64_code_pages[address >> AARCH64_CODE_PAGE_BITS] |= 1;
  aarch64_code_pages[(uint32_t)(address - 16) >> AARCH64_CODE_PAGE_BITS] |= 1;
}

void aarch64_shadow_store(uint32_t address, unsigned size) {
  uint64_t end = (uint64_t)address + size;
  if ((aarch64_code_pages[address >> AARCH64_CODE_PAGE_BITS] |
       aarch64_code_pages[(uint32_t)(end - 1) >> AARCH64_CODE_PAGE_BITS]) &
      aarch64_native_cache::page_known)
    aarch64_native_store(address, size);
  for (uint64_t word = address & ~3u; word < end; word += 4) {
    aarch64_decoded &e = aarch64_shadow_entry(word);
    if (e.tag == word)
      aarch64_shadow_clear(e);
  }
}

void aarch64_shadow_flush() {
  if (!reset_done) [[unlikely]]
    reset();
  aarch64_native_flush();
  for (uint32_t i = 0; i < made_count; i++) {
    aarch64_shadow_clear(aarch64_shadow[made_slots[i]]);
    listed[made_slots[i]] = false;
  }
  made_count = 0;
}

void aarch64_shadow_after_core_access(sim_processor *cpu, unsigned map, uint32_t address,
                                      unsigned size, uint64_t writes) {
  if (writes != sim_core_byte_writes) {
    aarch64_shadow_flush();
    return;
  }
  if (size == 0)
    return;
  // The forced policy wrote the aligned unit below the address.
  if (sim_alignment == FORCED_ALIGNMENT)
    address &= ~(size - 1);
  // A device keeps its bytes to itself.
  const sim_core_region *r = aarch64_find_region(cpu, map, address);
  if (r == nullptr || r->buffer == nullptr)
    return;
  if (r->mask != 0xFFFFFFFFu)
    aarch64_shadow_flush();
  else
    aarch64_shadow_check_store(address, size);
}
