// Building, searching and freeing the sorted-symbol index of a link input.
#include "objfile/elf-link/elf-sorted-symbols.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "objfile/qel-error.h"
#include "objfile/qel-util.h"

// Groups symbols by section index in one allocation, so a single free releases everything. The
// builder sorts the symbol numbers, counts the groups, then lays out header, groups and symbol
// records in that order. A lookup skips the header and binary-searches the groups, which relies on
// the ascending order the builder left.
elf_sorted_symbol_group *elf_build_sorted_symbol_index(
    const Elf_Internal_Sym *symbols, uint64_t count) {
  std::vector<uint64_t> order;
  for (uint64_t i = 0; i < count; i++)
    if (symbols[i].st_shndx != 0) order.push_back(i);
  // Stability keeps the symbols of one section in table order: section indices 2, 1, 2 give the
  // order 1, 0, 2 and so two groups.
  std::stable_sort(order.begin(), order.end(), [&](uint64_t a, uint64_t b) {
    return symbols[a].st_shndx < symbols[b].st_shndx;
  });
  uint64_t groups = 0;
  for (size_t i = 0; i < order.size(); i++)
    if (i == 0 || symbols[order[i]].st_shndx != symbols[order[i - 1]].st_shndx)
      groups++;

  // The extra group is the header; two groups and three symbols take 3 * 24 + 3 * 16 = 120 bytes.
  const size_t bytes = (groups + 1) * sizeof(elf_sorted_symbol_group) +
                       order.size() * sizeof(elf_sorted_symbol);
  auto *index = static_cast<elf_sorted_symbol_group *>(qel_heap_alloc(bytes));
  if (!index) return nullptr;
  index[0] = {nullptr, groups, 0};
  elf_sorted_symbol_group *group = index;
  auto *record = reinterpret_cast<elf_sorted_symbol *>(index + groups + 1);
  for (size_t i = 0; i < order.size(); i++) {
    const Elf_Internal_Sym &sym = symbols[order[i]];
    // The header is not a group, so the first symbol must open one whatever its section index.
    if (group == index || group->shndx != sym.st_shndx)
      *++group = {record, 0, sym.st_shndx};
    *record++ = {sym.st_name, sym.st_info, sym.st_other};
    group->count++;
  }
  if (reinterpret_cast<char *>(record) != reinterpret_cast<char *>(index) + bytes)
    QEL_INTERNAL_ERROR();
  return index;
}

const elf_sorted_symbol_group *elf_sorted_symbol_group_of(
    const elf_sorted_symbol_group *index, uint64_t shndx) {
  const elf_sorted_symbol_group *begin = index + 1;
  const elf_sorted_symbol_group *end = begin + index[0].count;
  const elf_sorted_symbol_group *found = std::lower_bound(
      begin, end, shndx, [](const elf_sorted_symbol_group &g, uint64_t value) {
        return g.shndx < value;
      });
  return found != end && found->shndx == shndx ? found : nullptr;
}

void elf_free_sorted_symbol_index(qel *file) {
  if (!qel_is_elf_file(file)) return;
  elf_file_data *data = elf_tdata(file);
  free(data->sorted_symbol_index);
  data->sorted_symbol_index = nullptr;
}
