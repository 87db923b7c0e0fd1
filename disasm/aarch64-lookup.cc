// AArch64 candidate lookup: the decision tree over the opcode table that
// maps a word to its first candidate entry, the chains of further
// candidates of a leaf, and the alias lists.  All are derived once from
// the table's order and fixed bits.
#include <algorithm>
#include <cassert>
#include <vector>

#include "disasm/aarch64-opc.h"

namespace {

// Narrows a 32-bit instruction word to the opcode entries that may match it. On first use, maps()
// builds from the opcode table a binary tree whose inner nodes each test one bit, a chain for the
// entries that share a leaf, and alias chains. A lookup walks the tree to a leaf, and the caller
// then steps along a chain by passing back the entry it last got. The walk proves only the tested
// bits, so the caller still has to compare the rest of the entry's fixed bits.
struct tree_node {
  int bit;        // bit tested, -1 for a leaf
  int child[2];   // node indexes when testing
  int first;      // table index of the leaf's first candidate
};

struct lookup_maps {
  std::vector<tree_node> nodes;
  std::vector<int> next_candidate;  // by table index, -1 for none
  std::vector<int> first_alias;
  std::vector<int> next_alias;
  std::vector<int> by_op;
};

int build(lookup_maps& m, std::vector<std::pair<int, aarch64_insn>> list) {
  const int id = int(m.nodes.size());
  m.nodes.push_back({-1, {-1, -1}, -1});
  for (;;) {
    // Only bits fixed in every remaining entry are tested, so an entry goes down exactly one side
    // and needs one slot in next_candidate. Remaining masks 0xF0 and 0x30 give common 0x30, so bit
    // 4 is tested first.
    aarch64_insn common = ~0u;
    for (const auto& e : list) common &= e.second;
    if (list.size() <= 1 || common == 0) break;
    const int b = __builtin_ctz(common);
    std::vector<std::pair<int, aarch64_insn>> side[2];
    for (auto e : list) {
      e.second &= ~(1u << b);
      side[(aarch64_opcodes[e.first].opcode >> b) & 1].push_back(e);
    }
    // When all entries agree on the bit no node is spent on it; the bit is already cleared from
    // the masks, so the loop moves on.
    if (side[0].empty() || side[1].empty()) {
      list = side[0].empty() ? side[1] : side[0];
      continue;
    }
    m.nodes[id].bit = b;
    const int zero = build(m, std::move(side[0]));
    const int one = build(m, std::move(side[1]));
    // The recursive calls append to nodes and may move its storage, so the node is reached by
    // index again, never through a kept reference.
    m.nodes[id].child[0] = zero;
    m.nodes[id].child[1] = one;
    return id;
  }
  m.nodes[id].first = list.empty() ? 0 : list[0].first;
  for (size_t i = 0; i + 1 < list.size(); ++i)
    m.next_candidate[list[i].first] = list[i + 1].first;
  return id;
}

const lookup_maps& maps() {
  static const lookup_maps m = [] {
    lookup_maps r;
    const int n = int(aarch64_opcode_count);
    r.next_candidate.assign(n, -1);
    r.first_alias.assign(n, -1);
    r.next_alias.assign(n, -1);
    r.by_op.assign(OP_TOTAL, 0);
    std::vector<std::pair<int, aarch64_insn>> all;
    for (int i = 0; i < n; ++i) {
      if (!(aarch64_opcodes[i].flags & F_ALIAS)) all.push_back({i, aarch64_opcodes[i].mask});
      if (aarch64_opcodes[i].op != 0 && aarch64_opcodes[i].op < OP_TOTAL)
        r.by_op[aarch64_opcodes[i].op] = i;
    }
    build(r, std::move(all));
    // Alias lists: higher priority first, then later entries first.
    for (int h = 0; h < n; ++h) {
      const aarch64_opcode& H = aarch64_opcodes[h];
      if (!(H.flags & F_HAS_ALIAS)) continue;
      std::vector<int> list;
      for (int a = n - 1; a >= 0; --a) {
        const aarch64_opcode& A = aarch64_opcodes[a];
        if ((A.flags & F_ALIAS) && (A.opcode & H.mask) == H.opcode &&
            (A.mask & H.mask) == H.mask)
          list.push_back(a);
      }
      // Entries 5, 7 and 9 with priorities 0, 2 and 0 are collected as 9, 7, 5 and sorted to 7, 9,
      // 5.
      std::stable_sort(list.begin(), list.end(), [](int x, int y) {
        return ((aarch64_opcodes[x].flags >> 2) & 3) > ((aarch64_opcodes[y].flags >> 2) & 3);
      });
      // The real entry closes its own chain, so one flagged F_HAS_ALIAS without a matching alias
      // gets itself as first alias.
      list.push_back(h);
      r.first_alias[h] = list[0];
      for (size_t i = 0; i + 1 < list.size(); ++i) r.next_alias[list[i]] = list[i + 1];
    }
    return r;
  }();
  return m;
}

const aarch64_opcode* entry_at(int i) { return i < 0 ? nullptr : &aarch64_opcodes[i]; }
// The pointer has to lie inside aarch64_opcodes; a copy of an entry gives a meaningless index.
int index_of(const aarch64_opcode* e) { return int(e - aarch64_opcodes); }

}  // namespace

const aarch64_opcode* aarch64_lookup_candidate(aarch64_insn word) {
  const lookup_maps& m = maps();
  int node = 0;
  while (m.nodes[node].bit >= 0) node = m.nodes[node].child[(word >> m.nodes[node].bit) & 1];
  return &aarch64_opcodes[m.nodes[node].first];
}

const aarch64_opcode* aarch64_next_candidate(const aarch64_opcode* entry) {
  return entry_at(maps().next_candidate[index_of(entry)]);
}

const aarch64_opcode* aarch64_first_alias(const aarch64_opcode* entry) {
  return entry_at(maps().first_alias[index_of(entry)]);
}

const aarch64_opcode* aarch64_next_alias(const aarch64_opcode* entry) {
  return entry_at(maps().next_alias[index_of(entry)]);
}

const aarch64_opcode* aarch64_opcode_for_op(uint32_t op) {
  // An op below OP_TOTAL that no entry carries yields entry 0, not null.
  return op < OP_TOTAL ? &aarch64_opcodes[maps().by_op[op]] : nullptr;
}
