// What both erratum scans share: the per-section maps of mapping symbols
// and the code spans they give, the decoder of load and store classes,
// the branch that sends an instruction to its veneer, and the veneer names.
#include "objfile/aarch64/aarch64-errata.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// `count` must stay below 32, since the mask is built by shifting a 32-bit one. bits(insn, 10, 5),
// for instance, gives the five bits from bit 10 up, where a pair keeps its second register.
uint32_t bits(uint32_t word, unsigned low, unsigned count) {
  return (word >> low) & ((1u << count) - 1);
}

// Appends an entry, doubling the map from one entry; on a failed growth
// the entry is dropped and the map stays as it was.
void add_map_entry(asection *section, uint64_t vma, char type) {
  elf_aarch64_section_data *data = elf_aarch64_section_data_of(section);
  if (!data) return;
  if (data->mapcount == data->mapsize) {
    const uint32_t size = data->mapsize ? data->mapsize * 2 : 1;
    // The result goes into a separate pointer first, because a failed realloc leaves the old block
    // allocated and still owned by the section.
    auto *map = static_cast<elf_aarch64_section_map_entry *>(
        std::realloc(data->map, size * sizeof(elf_aarch64_section_map_entry)));
    if (!map) return;
    data->map = map;
    data->mapsize = size;
  }
  data->map[data->mapcount++] = {vma, type};
}

}  // namespace

// Failures are silent here: a section left without entries is simply skipped by
// aarch64_for_each_scanned_section. Entries are appended in symbol order, and aarch64_code_spans
// sorts them later.
void elf64_aarch64_build_section_maps(qel *input) {
  if (!qel_is_aarch64_elf(input) || (input->flags & FILE_DYNAMIC_OBJECT)) return;
  Elf_Internal_Shdr *symtab = &elf_tdata(input)->symtab_hdr;
  // In an ELF symbol table sh_info is the index just past the last local symbol, so this reads the
  // locals and nothing else.
  const uint64_t locals = symtab->sh_info;
  if (locals == 0) return;
  std::vector<Elf_Internal_Sym> symbols(locals);
  if (!qel_elf_get_elf_syms(input, symtab, locals, 0, symbols.data(), nullptr, nullptr))
    return;
  for (const Elf_Internal_Sym &sym : symbols) {
    // The binding sits in the high four bits of st_info and is 0 for a local symbol, so a value of
    // 16 or more means another binding.
    if (sym.st_info >= 16) continue;
    asection *section = qel_elf_section_at_index(input, sym.st_shndx);
    if (!section) continue;
    const char *name = qel_elf_lookup_string(input, symtab->sh_link, sym.st_name);
    if (name && qel_aarch64_marker_symbol_test(name, MARKER_MAPPING))
      add_map_entry(section, sym.st_value, name[1]);
  }
}

void aarch64_free_section_map(asection *section) {
  elf_aarch64_section_data *data = elf_aarch64_section_data_of(section);
  if (!data) return;
  std::free(data->map);
  data->map = nullptr;
  data->mapcount = data->mapsize = 0;
}

// Compares explicitly instead of subtracting, as a 64-bit difference would not fit the int result.
// Putting 'd' before 'x' at one address matters to aarch64_code_spans: the data entry then covers
// nothing and the code entry decides what follows.
int elf64_aarch64_compare_map_entries(const void *a, const void *b) {
  const auto *x = static_cast<const elf_aarch64_section_map_entry *>(a);
  const auto *y = static_cast<const elf_aarch64_section_map_entry *>(b);
  if (x->vma != y->vma) return x->vma < y->vma ? -1 : 1;
  if (x->type != y->type) return x->type < y->type ? -1 : 1;
  return 0;
}

// Sorts the caller's array in place, so a section's own map is reordered. With size 0x40 and
// entries x at 0, d at 0x10 and x at 0x20, the spans are [0, 0x10) and [0x20, 0x40).
std::vector<aarch64_code_span> aarch64_code_spans(
    std::span<elf_aarch64_section_map_entry> map, uint64_t section_size) {
  std::vector<aarch64_code_span> spans;
  if (map.empty()) return spans;
  std::qsort(map.data(), map.size(), sizeof(map[0]), elf64_aarch64_compare_map_entries);
  for (size_t k = 0; k < map.size(); ++k) {
    if (map[k].type == 'd') continue;
    // Offsets are 32 bits wide; a span never runs past the section, even
    // when the first mapping symbol does not sit at its start.
    const uint64_t start = uint32_t(map[k].vma);
    uint64_t end = k + 1 < map.size() ? uint32_t(map[k + 1].vma)
                                      : uint32_t(map[0].vma + section_size);
    end = std::min(end, section_size);
    // Two entries at the same address give start == end for the first of them, so duplicates leave
    // no empty span.
    if (start < end) spans.push_back({start, end});
  }
  return spans;
}

bool elf64_aarch64_decode_mem_op(uint32_t insn, uint32_t *rt, uint32_t *rt2,
                                 bool *pair, bool *load) {
  // Bit 27 set and bit 25 clear mark the load and store group of the instruction set. The tests
  // below rely on this and leave bit 25 out of their masks.
  if ((insn & 0x0a000000) != 0x08000000) return false;
  *pair = false;
  *load = false;
  if ((insn & 0x3d000000) == 0x08000000) {  // load/store exclusive
    *rt = *rt2 = bits(insn, 0, 5);
    // The second register field counts only when bit 21 is set; otherwise rt2 stays equal to rt,
    // so callers can read both.
    if (bits(insn, 21, 1)) {
      *pair = true;
      *rt2 = bits(insn, 10, 5);
    }
    *load = bits(insn, 22, 1);
    return true;
  }
  if ((insn & 0x38000000) == 0x28000000) {  // load/store pair
    *pair = true;
    *rt = bits(insn, 0, 5);
    *rt2 = bits(insn, 10, 5);
    *load = bits(insn, 22, 1);
    return true;
  }
  // Bit 26, which selects the SIMD and floating-point registers, is not in the mask, so one set of
  // patterns covers both register files. The patterns differ in addressing form: unscaled,
  // post-index, unprivileged, pre-index, register offset and unsigned offset.
  const uint32_t single = insn & 0x39200c00;
  if ((insn & 0x39000000) == 0x18000000 || single == 0x38000000 ||
      single == 0x38000400 || single == 0x38000800 || single == 0x38000c00 ||
      single == 0x38200800 || (insn & 0x39000000) == 0x39000000) {
    *rt = *rt2 = bits(insn, 0, 5);
    // Joins the two opc bits with the SIMD bit as bit 2. LDR X0, [X1] (0xf9400020) gives 1, a
    // load; STR Q0, [X1] (0x3d800020) gives 6, a store.
    const uint32_t opc_v = bits(insn, 22, 2) | (bits(insn, 26, 1) << 2);
    *load = opc_v == 1 || opc_v == 2 || opc_v == 3 || opc_v == 5 || opc_v == 7;
    return true;
  }
  if ((insn & 0xbdbf0000) == 0x0c000000 || (insn & 0xbda00000) == 0x0c800000) {
    *rt = bits(insn, 0, 5);
    *load = bits(insn, 22, 1);
    // The opcode gives the number of registers in the list, and rt2 becomes the last one: opcode 0
    // or 2 means four registers, hence rt + 3.
    switch (bits(insn, 12, 4)) {
      case 0: case 2: *rt2 = *rt + 3; return true;
      case 4: case 6: *rt2 = *rt + 2; return true;
      case 7: *rt2 = *rt; return true;
      case 8: case 10: *rt2 = *rt + 1; return true;
    }
    return false;
  }
  if ((insn & 0xbd9f0000) == 0x0d000000 || (insn & 0xbd800000) == 0x0d800000) {
    *rt = bits(insn, 0, 5);
    *load = bits(insn, 22, 1);
    // Bit 21 adds one and an odd opcode adds two, so rt2 is rt plus 0 to 3, the last register of a
    // one- to four-element structure.
    const uint32_t r = bits(insn, 21, 1);
    *rt2 = *rt + r + (bits(insn, 13, 3) % 2 ? 2 : 0);
    return true;
  }
  return false;
}

// An input that does not qualify answers true, so a planner going through its inputs carries on;
// false is kept for a failed read or a failed scan.
bool aarch64_for_each_scanned_section(qel *input, const aarch64_section_scan_fn &scan) {
  if (!qel_is_aarch64_elf(input) || (input->flags & FILE_LINKER_CREATED)) return true;
  for (asection *section = input->sections_first; section; section = section->next) {
    const elf_aarch64_section_data *data = elf_aarch64_section_data_of(section);
    if (!data || data->root.this_hdr.sh_type != 1 /* SHT_PROGBITS */ ||
        !(data->root.this_hdr.sh_flags & 4 /* SHF_EXECINSTR */) ||
        (section->flags & SECTION_EXCLUDED) || !(section->flags & SECTION_HAS_CONTENTS) ||
        !section->output_section || qel_is_abs_section(section->output_section) ||
        data->mapcount == 0)
      continue;
    const std::vector<aarch64_code_span> spans =
        aarch64_code_spans({data->map, data->mapcount}, section->size);
    qel_byte *contents = section->contents;
    qel_byte *owned = nullptr;
    // `owned` stays null when the section's contents are already in memory, so the free below
    // releases only a buffer read here.
    if (!(section->flags & SECTION_CONTENTS_IN_MEMORY) || !contents) {
      if (!qel_malloc_and_get_section(input, section, &owned)) return false;
      contents = owned;
    }
    const bool ok = scan(section, {contents, size_t(section->size)}, spans);
    // Freed before the result is tested, so an early stop does not leak. The scan callback must
    // therefore not keep the contents span after it returns.
    std::free(owned);
    if (!ok) return false;
  }
  return true;
}

bool aarch64_branch_to_veneer(qel_byte *contents, uint64_t offset,
                              qel_vma insn_address, qel_vma veneer_address) {
  // The subtraction wraps for a veneer that lies before the instruction, and the mask keeps the
  // low 26 bits of the word distance. A distance of 0x100 gives 0x14000040; a distance of -4 gives
  // 0x17ffffff.
  const qel_vma distance = veneer_address - insn_address;
  qel_store_le32(0x14000000 | ((distance >> 2) & 0x3ffffff), contents + offset);
  return aarch64_branch_reaches(insn_address, veneer_address);
}

// 39 bytes hold the 8-character prefix, a 4-digit file id, an 8-digit section id, a 16-digit
// offset, two separators and the terminator. The caller frees the string.
char *aarch64_erratum_843419_key(const asection *section, uint64_t insn_offset) {
  constexpr size_t length = 39;
  char *key = static_cast<char *>(std::malloc(length));
  if (key)
    std::snprintf(key, length, "e843419@%04x_%08x_%lx", section->owner ? section->owner->id : 0,
                  section->id, static_cast<unsigned long>(insn_offset));
  return key;
}

// The fixed text takes 24 characters and an int at most 11, so 40 bytes suffice. The caller frees
// the string.
char *aarch64_erratum_835769_name(int counter) {
  constexpr size_t length = 40;
  char *name = static_cast<char *>(std::malloc(length));
  if (name) std::snprintf(name, length, "__erratum_835769_veneer_%d", counter);
  return name;
}
