// AArch64 stub kinds, templates, sizes and names, and the filling of one
// stub's words through the relocation resolver and installer, so that a
// stub's fields obey the same rules as the relocations they stand for.
#include "objfile/aarch64/aarch64-stubs.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"

namespace {

// The page and low-12-bit immediates are zero here and are filled in by aarch64_fill_stub. Three
// words make 12 bytes, so this template gets a zero word of padding when written.
constexpr uint32_t adrp_branch[] = {
    0x90000010,  // adrp x16, target page
    0x91000210,  // add x16, x16, low 12 bits
    0xd61f0200,  // br x16
};
// The ADR at +4 puts its own address in x17, so the literal holds a distance rather than an
// absolute address and the stub works wherever it is loaded. The literal sits at +16, a multiple
// of 8, so it is naturally aligned when the stub starts on an 8-byte boundary.
constexpr uint32_t long_branch_lp64[] = {
    0x58000090,  // ldr x16, literal at +16
    0x10000011,  // adr x17, +0
    0x8b110210,  // add x16, x16, x17
    0xd61f0200,  // br x16
    0, 0,        // literal: destination - address of the adr
};
// Here the load takes one 32-bit word, so only word 4 is filled and word 5 stays zero. The word
// count must stay equal to the LP64 template's, because aarch64_stub_written_bytes measures the
// LP64 one for both instances.
constexpr uint32_t long_branch_ilp32[] = {
    0x18000090,  // ldr w16, literal at +16
    0x10000011, 0x8b110210, 0xd61f0200, 0, 0,
};
// The landing instruction comes first because a long branch arrives here through BR. The B that
// follows reaches only about 128 MB either way, so this stub has to lie near its destination.
constexpr uint32_t bti_branch[] = {
    0xd503245f,  // bti c
    0x14000000,  // b target
};
// Word 0 is the moved instruction; word 1 branches back.
constexpr uint32_t erratum_veneer[] = {0x00000000, 0x14000000};

bool is_ilp32(qel *file) { return elf_class_of(file)->address_bits == 32; }

const reloc_howto_type *howto_of(qel *file, qel_reloc_code_real_type code) {
  return is_ilp32(file) ? elf32_aarch64_howto_for_code(file, code)
                        : elf64_aarch64_howto_for_code(file, code);
}

// Resolves `code` for `place` and `value` and installs it at `field`.
bool put(qel *file, qel_byte *field, qel_reloc_code_real_type code,
         qel_vma place, qel_vma value) {
  const reloc_howto_type *howto = howto_of(file, code);
  if (!howto) {
    // A code without a howto is a mistake in the tables, not in the input. The caller gets the
    // same false as for a field that does not reach.
    QEL_ASSERT(howto);
    return false;
  }
  const qel_vma v = _qel_aarch64_resolve_relocation(file, code, place, value, 0, false);
  // A destination out of a field's reach comes from the input.
  return _qel_aarch64_elf_put_addend(file, field, code, howto, int64_t(v)) == RELOC_STATUS_OK;
}

// Shift is the position of the symbol index in r_info: 32 for ELF64, 8 for ILP32. Two branches
// share a stub when group, destination and addend give the same key.
template <unsigned Shift>
char *stub_entry_name(const asection *group, const asection *symbol_section,
                      const elf_link_hash_entry *h, const Elf_Internal_Rela *rel) {
  const unsigned long addend = static_cast<unsigned long>(rel->r_addend);
  if (h) {
    const char *name = h->root.root.string;
    // The 27 covers 8 digits of id, the underscore, the plus sign, up to 16 digits of addend and
    // the final NUL. An addend of -4 prints as an unsigned value and needs all 16 digits where
    // long is 64 bits.
    const size_t length = std::strlen(name) + 27;
    char *out = static_cast<char *>(std::malloc(length));
    if (out) std::snprintf(out, length, "%08x_%s+%lx", group->id, name, addend);
    return out;
  }
  // Three ids of up to 8 digits, three separators, 16 digits of addend and the NUL: 24 + 3 + 16 +
  // 1 = 44.
  constexpr size_t length = 44;
  char *out = static_cast<char *>(std::malloc(length));
  if (out)
    std::snprintf(out, length, "%08x_%x:%x+%lx", group->id, symbol_section->id,
                  unsigned(rel->r_info >> Shift), addend);
  return out;
}

char *arena_printf(qel *file, size_t length, const char *format, const char *text) {
  char *out = static_cast<char *>(qel_arena_alloc(file, length));
  if (out) std::snprintf(out, length, format, text);
  return out;
}

}  // namespace

qel_hash_entry *elf64_aarch64_new_stub_entry(qel_hash_entry *entry,
                                             qel_hash_table *table,
                                             const char *key) {
  // A caller that passes its own entry must have allocated at least
  // sizeof(elf_aarch64_stub_entry), since the clearing below covers that much.
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(elf_aarch64_stub_entry)));
    if (!entry) return nullptr;
  }
  entry = qel_hash_new_entry(entry, table, key);
  if (entry) {
    // The cast holds because the hash entry is the first member of the stub entry. The clearing
    // starts after it, so the key and links set by qel_hash_new_entry survive, and kind starts as
    // AARCH64_STUB_NONE.
    auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(entry);
    std::memset(reinterpret_cast<char *>(stub) + sizeof(qel_hash_entry), 0,
                sizeof(elf_aarch64_stub_entry) - sizeof(qel_hash_entry));
  }
  return entry;
}

aarch64_far_branch_plan aarch64_plan_far_branch(bool bti_requested,
                                                std::optional<uint32_t> first_word,
                                                bool same_group) {
  // A long branch ends in BR, which a guarded page accepts only on a landing instruction. A first
  // word that could not be read counts as no landing, so the destination is then reached by a
  // direct B instead.
  if (!bti_requested || (first_word && aarch64_is_bti_landing(*first_word)))
    return aarch64_far_branch_plan::long_branch;
  return same_group ? aarch64_far_branch_plan::bti_branch
                    : aarch64_far_branch_plan::double_stub;
}

std::span<const uint32_t> aarch64_stub_template(uint32_t kind, bool ilp32) {
  switch (kind) {
    case AARCH64_STUB_ADRP_BRANCH: return adrp_branch;
    case AARCH64_STUB_LONG_BRANCH:
      return ilp32 ? std::span<const uint32_t>(long_branch_ilp32)
                   : std::span<const uint32_t>(long_branch_lp64);
    case AARCH64_STUB_BTI_BRANCH: return bti_branch;
    case AARCH64_STUB_ERRATUM_835769:
    case AARCH64_STUB_ERRATUM_843419: return erratum_veneer;
  }
  return {};
}

uint32_t aarch64_stub_sized_bytes(uint32_t kind, bool has_stub_section) {
  switch (kind) {
    // The template is 12 bytes; the sizes are kept to multiples of 8 so that the literal of a
    // following long-branch stub stays aligned.
    case AARCH64_STUB_ADRP_BRANCH: return 16;
    case AARCH64_STUB_LONG_BRANCH: return 24;
    case AARCH64_STUB_BTI_BRANCH:
    case AARCH64_STUB_ERRATUM_835769: return 8;
    case AARCH64_STUB_ERRATUM_843419: return has_stub_section ? 8 : 0;
  }
  QEL_INTERNAL_ERROR();
}

uint32_t aarch64_stub_written_bytes(uint32_t kind, bool was_long_branch,
                                    bool double_stubs) {
  // This stub was sized as a long branch, and shrinking it to 16 bytes would move the stubs behind
  // it away from the offsets given out earlier.
  if (kind == AARCH64_STUB_ADRP_BRANCH && was_long_branch && double_stubs) return 24;
  const uint32_t bytes = uint32_t(aarch64_stub_template(kind, false).size() * 4);
  if (bytes == 0) QEL_INTERNAL_ERROR();
  // Rounds up to 8: 12 becomes 16, while 8 and 24 stay as they are.
  return (bytes + 7) & ~7u;
}

uint32_t aarch64_stub_symbol_bytes(uint32_t kind) {
  switch (kind) {
    // The symbol covers the three instructions and leaves out the padding word.
    case AARCH64_STUB_ADRP_BRANCH: return 12;
    case AARCH64_STUB_LONG_BRANCH: return 24;
    case AARCH64_STUB_BTI_BRANCH:
    case AARCH64_STUB_ERRATUM_835769:
    case AARCH64_STUB_ERRATUM_843419: return 8;
  }
  QEL_INTERNAL_ERROR();
}

uint32_t aarch64_written_stub_kind(uint32_t kind, qel_vma stub_address,
                                   qel_vma destination) {
  // Only a long branch can change kind. The result has to be passed to aarch64_fill_stub, which
  // does not repeat this choice.
  if (kind == AARCH64_STUB_LONG_BRANCH && aarch64_adrp_reaches(stub_address, destination))
    return AARCH64_STUB_ADRP_BRANCH;
  return kind;
}

bool aarch64_fill_stub(qel *output, uint32_t kind, qel_vma stub_address,
                       qel_vma destination, uint32_t veneered_insn,
                       qel_byte *out) {
  const bool ilp32 = is_ilp32(output);
  const std::span<const uint32_t> words = aarch64_stub_template(kind, ilp32);
  if (words.empty()) QEL_INTERNAL_ERROR();
  // The template goes in before the fields; storing it afterwards would wipe them out.
  for (size_t i = 0; i < words.size(); ++i) qel_store_le32(words[i], out + 4 * i);
  if (words.size() % 2) qel_store_le32(0, out + 4 * words.size());  // padding to 8
  switch (kind) {
    case AARCH64_STUB_ADRP_BRANCH:
      // The single & makes both fields be attempted even when the first fails. For a stub at
      // 0x400000 and destination 0x12345678 the ADRP gets 0x12345 - 0x400 = 0x11f45 pages and the
      // ADD gets 0x678.
      return put(output, out, QEL_RELOC_AARCH64_ADR_HI21_PCREL, stub_address,
                 destination) &
             put(output, out + 4, QEL_RELOC_AARCH64_ADD_LO12, stub_address + 4,
                 destination);
    case AARCH64_STUB_LONG_BRANCH:
      // The field is relative to +16 but the code adds it to the address of the ADR at +4, hence
      // the extra 12. With the stub at 0x1000 and destination 0x20000000 the literal is
      // 0x1fffeffc, and adding x17 = 0x1004 gives 0x20000000.
      return put(output, out + 16,
                 ilp32 ? QEL_RELOC_AARCH64_32_PCREL : QEL_RELOC_AARCH64_64_PCREL,
                 stub_address + 16, destination + 12);
    case AARCH64_STUB_BTI_BRANCH:
      return put(output, out + 4, QEL_RELOC_AARCH64_JUMP26, stub_address + 4,
                 destination);
    case AARCH64_STUB_ERRATUM_835769:
      qel_store_le32(veneered_insn, out);
      // The branch sits at stub_address + 4 and returns to destination + 4, so the two fours
      // cancel. For a stub at 0x2000 and an instruction at 0x1000 the difference is -0x1000, the
      // field 0x3fffc00 and the word 0x17fffc00.
      qel_store_le32(0x14000000 | ((uint32_t(destination - stub_address) >> 2) & 0x3ffffff),
                     out + 4);
      return true;
    case AARCH64_STUB_ERRATUM_843419:
      // The branch returns to the instruction after the moved one. Word 0 is still the template's
      // zero when this returns.
      return put(output, out + 4, QEL_RELOC_AARCH64_JUMP26, stub_address + 4,
                 destination + 4);
  }
  QEL_INTERNAL_ERROR();
}

char *elf64_aarch64_stub_entry_name(const asection *group_section,
                                    const asection *symbol_section,
                                    const elf_link_hash_entry *h,
                                    const Elf_Internal_Rela *rel) {
  return stub_entry_name<32>(group_section, symbol_section, h, rel);
}

char *elf32_aarch64_stub_entry_name(const asection *group_section,
                                    const asection *symbol_section,
                                    const elf_link_hash_entry *h,
                                    const Elf_Internal_Rela *rel) {
  return stub_entry_name<8>(group_section, symbol_section, h, rel);
}

const char *aarch64_stub_destination_name(const char *symbol_name,
                                          const asection *symbol_section,
                                          const asection *branch_section) {
  // An empty name counts as missing. The result is never null, so aarch64_stub_output_name can
  // measure it without a check.
  if ((!symbol_name || !*symbol_name) && symbol_section) symbol_name = symbol_section->name;
  if ((!symbol_name || !*symbol_name) && branch_section) symbol_name = branch_section->name;
  return symbol_name ? symbol_name : "";
}

char *aarch64_stub_output_name(qel *stub_file, const char *destination_name,
                               bool bti_veneer) {
  // Prefix, suffix and NUL take 10 bytes, or 14 with the longer suffix, so the buffer has two
  // bytes to spare.
  const size_t length = std::strlen(destination_name) + (bti_veneer ? 16 : 12);
  return arena_printf(stub_file, length, bti_veneer ? "__%s_bti_veneer" : "__%s_veneer",
                      destination_name);
}

char *aarch64_stub_section_name(qel *stub_file, const char *group_name) {
  return arena_printf(stub_file, std::strlen(group_name) + 6, "%s.stub", group_name);
}
