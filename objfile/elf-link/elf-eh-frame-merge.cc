// CIE merging: hash and equality of the merge key, and the merge pass.
#include "objfile/elf-link/elf-eh-frame-merge.h"

#include <algorithm>
#include <unordered_map>

#include "support/open-hash.h"

namespace {

template <typename T>
uint32_t chain(uint32_t h, const T &value) {
  // Hashes the raw bytes of the value with the hash so far as seed, so the order of the calls
  // matters. It suits plain integers; padding bytes in a struct would make equal values hash
  // differently.
  return block_hash(&value, sizeof value, h);
}

}  // namespace

// Equal keys must hash alike, so a field may be hashed only if eh_cie_equal compares it too. The
// reverse isn't needed: local_personality is compared but not hashed, which costs at most an extra
// comparison.
uint32_t eh_cie_hash_value(const eh_cie_key &key) {
  const eh_frame_cie_summary &s = *key.summary;
  uint32_t h = chain(0u, s.length);
  h = chain(h, s.version);
  // The closing null byte is hashed as well, which marks where the string ends.
  h = block_hash(s.augmentation.c_str(), uint32_t(s.augmentation.size() + 1), h);
  h = chain(h, s.code_align);
  h = chain(h, s.data_align);
  h = chain(h, s.ra_column);
  h = chain(h, s.augmentation_size);
  h = chain(h, key.personality);
  h = chain(h, key.output_section_address);
  h = chain(h, s.personality_encoding);
  h = chain(h, s.lsda_encoding);
  h = chain(h, s.fde_encoding);
  h = chain(h, s.initial_insn_length);
  return block_hash(s.initial_instructions.data(),
                    uint32_t(std::min<size_t>(s.length, s.initial_instructions.size())), h);
}

bool eh_cie_equal(const eh_cie_key &ka, const eh_cie_key &kb) {
  const eh_frame_cie_summary &a = *ka.summary, &b = *kb.summary;
  // The full instruction length decides: only the first 50 bytes are kept.
  auto full = [](const eh_frame_cie_summary &s) {
    // A CIE with more than 50 bytes of initial instructions isn't equal even to itself, so it is
    // never merged; the stored bytes couldn't prove that the rest agrees.
    return s.initial_instructions.size() == s.initial_insn_length &&
           s.initial_insn_length <= 50;
  };
  return a.length == b.length && a.version == b.version &&
         a.augmentation == b.augmentation && a.augmentation != "eh" &&
         a.code_align == b.code_align && a.data_align == b.data_align &&
         a.ra_column == b.ra_column && a.augmentation_size == b.augmentation_size &&
         ka.personality == kb.personality && a.local_personality == b.local_personality &&
         ka.output_section_address == kb.output_section_address &&
         a.personality_encoding == b.personality_encoding &&
         a.lsda_encoding == b.lsda_encoding && a.fde_encoding == b.fde_encoding &&
         full(a) && full(b) && a.initial_instructions == b.initial_instructions;
}

std::vector<std::vector<eh_cie_ref>> eh_merge_cies(
    const std::vector<const eh_frame_parsed *> &inputs,
    const std::vector<std::vector<uint64_t>> &personality,
    uint64_t output_section_address) {
  struct entry {
    eh_cie_key key;
    eh_cie_ref ref;
  };
  // Different CIEs can share a hash, hence the multimap. Its keys point at the summaries inside
  // `inputs`, which must stay in place during the pass.
  std::unordered_multimap<uint32_t, entry> table;
  std::vector<std::vector<eh_cie_ref>> result(inputs.size());
  for (unsigned s = 0; s < inputs.size(); ++s) {
    const eh_frame_parsed &p = *inputs[s];
    for (unsigned r = 0; r < p.records.size(); ++r) {
      const eh_frame_record &rec = p.records[r];
      if (!rec.is_cie) continue;
      // A CIE without an entry in `personality` gets 0, so such CIEs can still merge with each
      // other.
      uint64_t pers = s < personality.size() && unsigned(rec.summary) < personality[s].size()
                          ? personality[s][rec.summary] : 0;
      eh_cie_key key{&p.summaries[rec.summary], pers, output_section_address};
      uint32_t h = eh_cie_hash_value(key);
      // A CIE stands for itself unless an equal one came earlier, and only such first ones enter
      // the table. If two inputs each hold the same single CIE as record 0, both results are {0,
      // 0}.
      eh_cie_ref kept{s, r};
      auto [lo, hi] = table.equal_range(h);
      auto it = std::find_if(lo, hi, [&](auto &e) { return eh_cie_equal(e.second.key, key); });
      if (it != hi)
        kept = it->second.ref;
      else
        table.emplace(h, entry{key, kept});
      // FDEs are skipped, so a row is indexed by the CIE's rank within its input and not by its
      // record number.
      result[s].push_back(kept);
    }
  }
  return result;
}
