// Small ELF services other parts call: the synthetic "name@plt" symbols of
// a procedure linkage table, the function tests and extents used by symbol
// listings and line lookups, the plain relocation class, program-header
// access, note loading from file offsets, and the contents fetch of the
// final link.
#include "objfile/elf/elf-synthetic.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-core.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-io.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-util.h"

namespace {

// The addend as "+0x" and hexadecimal digits without leading zeros.
void format_addend(const qel *file, char *out, qel_vma addend) {
  // The file is passed along because qel_format_address chooses the digit layout for it. The
  // result may be padded with zeros, which the scan below strips.
  char digits[32];
  qel_format_address(file, digits, addend);
  // The scan stops at the last digit, so an all-zero string still yields "0". Digits "00000010"
  // leave "10", and the text appended is "+0x10".
  const char *p = digits;
  while (*p == '0' && p[1] != '\0') p++;
  strcpy(out, "+0x");
  strcat(out, p);
}

}  // namespace

// Works in two passes over the PLT relocations: the first decodes them and adds up the bytes their
// names need, the second fills one heap block with symbols followed by names. The caller gets that
// block through result and releases it as a whole. Returns the number of symbols made, 0 when the
// file offers none, or -1 on failure.
long _qel_elf_plt_symbols(qel *file, long, asymbol **, long dynamic_count,
                          asymbol **dynamic_symbols, asymbol **result) {
  *result = nullptr;
  const elf_backend_data *bed = get_elf_backend_data(file);
  // Only linked files are considered, and only when the back end can map a relocation to its PLT
  // slot. These exits return 0 with result left null.
  if (dynamic_count <= 0 ||
      !(file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)) ||
      !bed->plt_entry_address || !qel_is_elf_file(file))
    return 0;
  const elf_file_data *data = elf_tdata(file);
  const elf_class_info *cls = elf_class_of(file);

  const char *reloc_name = bed->plt_reloc_section_name;
  if (!reloc_name)
    reloc_name = elf_backend_flag(bed, ELF_BE_RELA_PLT) ? ".rela.plt" : ".rel.plt";
  asection *relplt = qel_section_named(file, reloc_name);
  asection *plt = qel_section_named(file, ".plt");
  if (!relplt || !plt || !relplt->section_data) return 0;
  const Elf_Internal_Shdr &hdr = elf_section_data(relplt)->this_hdr;
  // The symbol indices in the relocations are looked up in dynamic_symbols, so the section must
  // link to the dynamic symbol table and to no other.
  if (data->dynsymtab_section == 0 || hdr.sh_link != data->dynsymtab_section ||
      (hdr.sh_type != SHT_REL && hdr.sh_type != SHT_RELA))
    return 0;
  const bool rela = hdr.sh_type == SHT_RELA;

  // A zero entry size would divide by zero below. It counts as an empty table, and the one-byte
  // block gives the caller a non-null result to free, unlike the earlier exits.
  if (hdr.sh_entsize == 0) {
    *result = static_cast<asymbol *>(qel_heap_alloc(1));
    return *result ? 0 : -1;
  }
  // Entries of another size than the class's records cannot be decoded.
  if (hdr.sh_entsize != (rela ? cls->rela_bytes : cls->rel_bytes)) {
    qel_set_error(QEL_E_BAD_VALUE);
    return -1;
  }
  const uint64_t count = hdr.sh_size / hdr.sh_entsize;
  qel_byte *contents = nullptr;
  // With no records nothing is read and contents stays null, which the later free accepts.
  if (count != 0 && !qel_malloc_and_get_section(file, relplt, &contents))
    return -1;

  // The relocations with their dynamic symbols; entries naming no symbol
  // of the table give no entry name and are passed over.
  struct entry {
    asymbol *symbol;
    arelent reloc;
  };
  std::vector<entry> entries;
  entries.reserve(count);
  uint64_t name_bytes = 0;
  // Room for what follows the base name when there is an addend: "+0x" takes 3 bytes, the digits
  // up to 16 or 8, and "@plt" with its terminator 5, giving 24 or 16. Without an addend the 5
  // alone are enough.
  const uint64_t addend_room = cls->address_bits == 64 ? 24 : 16;
  for (uint64_t i = 0; i < count; i++) {
    // Cleared for each record, so a REL record, which carries no addend field, does not inherit
    // one from the record before it.
    Elf_Internal_Rela r{};
    const qel_byte *raw = contents + i * hdr.sh_entsize;
    if (rela)
      cls->decode_rela(file, raw, &r);
    else
      cls->decode_rel(file, raw, &r);
    uint64_t index = cls->address_bits == 64 ? qel_elf64_r_sym(r.r_info)
                                             : qel_elf32_r_sym(r.r_info);
    // The array leaves out the null symbol at ELF index 0, so index 1 is slot 0 and an index equal
    // to dynamic_count is the last valid one.
    asymbol *symbol = index >= 1 && index <= uint64_t(dynamic_count)
                          ? dynamic_symbols[index - 1]
                          : nullptr;
    // Records without a symbol are stored too, so that entries[i] remains record i of the section.
    // The second pass depends on this when it steps through the table.
    entries.push_back({symbol, {nullptr, r.r_offset, qel_vma(r.r_addend), nullptr}});
    if (!symbol) continue;
    // The relocation wants a pointer to a symbol pointer, so it is aimed at the entry's own field.
    // This has to happen after the push, once the entry has its final address.
    entries.back().reloc.symbol = &entries.back().symbol;
    name_bytes += strlen(symbol->name ? symbol->name : "") +
                  (r.r_addend != 0 ? addend_room : 5);
  }
  free(contents);
  // The pointers into `entries` are stable: it never grew past its room.

  uint64_t block_bytes = count * sizeof(asymbol) + name_bytes;
  // The symbol array comes first to keep it aligned, and the names need no alignment. It has room
  // for every record although skipped ones use none. Asking for at least one byte lets a null
  // result mean failure alone.
  auto *block = static_cast<qel_byte *>(qel_heap_alloc(block_bytes ? block_bytes : 1));
  if (!block) return -1;
  auto *symbols = reinterpret_cast<asymbol *>(block);
  char *names = reinterpret_cast<char *>(block + count * sizeof(asymbol));
  long made = 0;
  // Some classes use several records for one PLT slot, and only the first of each group names it:
  // with three per slot, i runs 0, 3, 6. The back end therefore receives a record index, not a
  // slot index.
  for (uint64_t i = 0; i < count; i += cls->relocs_per_entry) {
    entry &e = entries[i];
    if (!e.symbol) continue;
    qel_vma address = bed->plt_entry_address(i, plt, &e.reloc);
    // All ones is the back end's answer for a relocation that has no PLT slot.
    if (address == qel_vma(-1)) continue;
    asymbol *s = &symbols[made++];
    *s = *e.symbol;
    s->section = plt;
    // Symbol values are relative to their section: a slot at 0x1030 in a .plt at 0x1000 gets the
    // value 0x30.
    s->value = address - plt->vma;
    s->user_data.p = nullptr;
    // The copied flags may come from an undefined symbol that has no binding. The copy is defined
    // in .plt, so it becomes global unless it was local.
    if (!(s->flags & SYMBOL_LOCAL)) s->flags |= SYMBOL_GLOBAL;
    s->flags |= SYMBOL_SYNTHETIC;
    const char *base = e.symbol->name ? e.symbol->name : "";
    size_t length = strlen(base);
    memcpy(names, base, length);
    char *end = names + length;
    if (e.reloc.addend != 0) {
      format_addend(file, end, e.reloc.addend);
      end += strlen(end);
    }
    // Five bytes include the terminator. A base of "foo" with addend 0x10 becomes "foo+0x10@plt",
    // and the next name starts right after it.
    memcpy(end, "@plt", 5);
    s->name = names;
    names = end + 5;
  }
  *result = symbols;
  return made;
}

bool _qel_elf_type_is_function(qel *, asymbol *symbol) {
  // Synthetic symbols are copied with their owner, so the owner test alone would let them through.
  // They are bare asymbol records without the ELF part that elf_symbol_of reads, hence the flag
  // test.
  if (!symbol || !symbol->owner || !qel_is_elf_file(symbol->owner) ||
      (symbol->flags & SYMBOL_SYNTHETIC))
    return false;
  unsigned type = elf_st_type(elf_symbol_of(symbol)->internal_elf_sym.st_info);
  return type == STT_FUNC || type == STT_GNU_IFUNC;
}

// Returns the size of the code the symbol may start, or 0 if it is not a candidate; address is
// written only for a candidate. A candidate of unknown size reports 1, since 0 already means no.
qel_size_type _qel_elf_function_extent(asymbol *symbol, asection *section,
                                       qel_vma *address) {
  if ((symbol->flags & ELF_NOT_FUNCTION_SYMBOL_FLAGS) || symbol->section != section)
    return 0;
  const bool elf_record = symbol->owner && qel_is_elf_file(symbol->owner) &&
                          !(symbol->flags & SYMBOL_SYNTHETIC);
  if (elf_record) {
    const Elf_Internal_Sym &isym = elf_symbol_of(symbol)->internal_elf_sym;
    if (isym.st_size != 0) {
      *address = symbol->value;
      return isym.st_size;
    }
    // An empty, untyped, hidden local marks a place rather than a function, so it must not split
    // the function around it in a listing.
    if (elf_st_bind(isym.st_info) == STB_LOCAL &&
        elf_st_type(isym.st_info) == STT_NOTYPE &&
        elf_st_visibility(isym.st_other) == STV_HIDDEN)
      return 0;
  }
  *address = symbol->value;
  return 1;
}

qel_size_type _qel_elf_machine_function_extent(asymbol *symbol, asection *section,
                                               qel_vma *address,
                                               unsigned machine_function_type,
                                               bool (*is_marker)(const char *name)) {
  // Differs from the plain rule above in that the ELF type must be untyped or a function type, and
  // the machine can reject local names of its own.
  if ((symbol->flags & ELF_NOT_FUNCTION_SYMBOL_FLAGS) || symbol->section != section)
    return 0;
  qel_size_type size = 0;
  if (!(symbol->flags & SYMBOL_SYNTHETIC)) {
    const Elf_Internal_Sym &isym = elf_symbol_of(symbol)->internal_elf_sym;
    unsigned type = elf_st_type(isym.st_info);
    if (type == STT_NOTYPE) {
      size = isym.st_size;
      if ((symbol->flags & SYMBOL_LOCAL) && size == 0 &&
          elf_st_visibility(isym.st_other) == STV_HIDDEN)
        return 0;
    } else if (type == STT_FUNC || (machine_function_type != 0 && type == machine_function_type)) {
      size = isym.st_size;
    } else {
      return 0;
    }
  }
  // This applies to synthetic symbols too, as it needs only the flags and the name.
  if ((symbol->flags & SYMBOL_LOCAL) && symbol->name && is_marker(symbol->name))
    return 0;
  *address = symbol->value;
  return size ? size : 1;
}

int _qel_elf_reloc_class_plain(const qel_link_info *, const asection *,
                               const Elf_Internal_Rela *) {
  return 0;
}

long _qel_elf_program_headers_bound(qel *file) {
  if (!qel_is_elf_file(file)) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return -1;
  }
  // Uses the same e_phnum as the copy below, so a buffer of this many bytes holds whatever that
  // function writes.
  return long(elf_elfheader(file)->e_phnum * sizeof(Elf_Internal_ProgramHeader));
}

int _qel_elf_copy_program_header_array(qel *file,
                                       Elf_Internal_ProgramHeader *destination) {
  if (!qel_is_elf_file(file)) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return -1;
  }
  const elf_file_data *data = elf_tdata(file);
  unsigned count = data->elf_header.e_phnum;
  if (count && data->phdr)
    memcpy(destination, data->phdr, count * sizeof(Elf_Internal_ProgramHeader));
  return int(count);
}

bool _qel_elf_load_notes(qel *file, file_ptr offset, uint64_t size,
                         uint64_t alignment) {
  // No notes is a success. Excluding the all-ones size also keeps size + 1 below from wrapping to
  // 0.
  if (size == 0 || size == ~uint64_t(0)) return true;
  if (qel_seek_to(file, offset, SEEK_SET) != 0) return false;
  uint64_t file_size = qel_file_byte_size(file);
  // A reported file size of 0 is taken as unknown and skips the test. Otherwise a size larger than
  // the whole file is refused before memory is allocated for it.
  if (file_size != 0 && file_size < size) {
    qel_set_error(QEL_E_TRUNCATED);
    return false;
  }
  auto *buffer = static_cast<char *>(qel_heap_alloc(size + 1));
  if (!buffer) return false;
  if (qel_read_bytes(buffer, size, file) != size) {
    free(buffer);
    return false;
  }
  // The extra byte ends the buffer, so string handling in the last note cannot run past it.
  buffer[size] = '\0';
  bool ok = _qel_elf_parse_notes(file, buffer, size, uint64_t(offset), alignment);
  free(buffer);
  return ok;
}

// True also when no section is allocated. This is the shape of a separate debug file, whose code
// and data sections keep their headers but not their contents.
bool _qel_elf_alloc_headers_are_notes_or_nobits(qel *file) {
  if (!qel_is_elf_file(file)) return false;
  const elf_file_data *data = elf_tdata(file);
  for (unsigned i = 0; i < data->num_elf_sections; i++) {
    const Elf_Internal_Shdr *h = data->elf_sect_ptr[i];
    if ((h->sh_flags & SHF_ALLOC) && h->sh_type != SHT_NOTE &&
        h->sh_type != SHT_NOBITS)
      return false;
  }
  return true;
}

bool _qel_elf_link_fetch_contents(qel *file, asection *section,
                                  qel_byte **contents) {
  // A mapped view replaces the buffer; otherwise the contents are read
  // into the caller's buffer (a new one only when none is given), so that
  // a link reading section after section into one scratch buffer neither
  // allocates nor leaks.
  if (section->contents_mapped && section->contents) {
    *contents = section->contents;
    return true;
  }
  return qel_read_whole_section(file, section, contents);
}

// Nothing to free: the fetch hands out either the section's own mapped view or a buffer that
// belongs to the caller.
void _qel_elf_link_release_contents(asection *) {}

qel_vma _qel_elf_local_symbol_address(qel *output, const Elf_Internal_Sym *symbol,
                                      asection **section, Elf_Internal_Rela *rela) {
  asection *s = *section;
  const qel_vma address = s->output_section->vma + s->output_offset + symbol->st_value;
  // Merging moves pieces individually, so for a section symbol the addend decides which piece is
  // meant. Other symbols keep their plain address here.
  if (elf_st_type(symbol->st_info) == STT_SECTION &&
      (s->flags & SECTION_MERGEABLE) && s->link_info_kind == LINK_INFO_MERGED) {
    asection *old = s;
    // The hook may redirect *section to the section holding the merged copy, so s is reloaded
    // before it is used again.
    qel_vma mapped = _qel_merged_offset_via_hook(
        output, section, symbol->st_value + qel_vma(rela->r_addend));
    if (*section != old && (old->flags & SECTION_EXCLUDED))
      old->kept_section = *section;
    s = *section;
    // The returned address stays the unmerged one, and the addend absorbs the move. With address
    // 0x1020 and the merged copy at 0x1104, the addend becomes 0xe4, and their sum is the final
    // place.
    rela->r_addend =
        int64_t(s->output_section->vma + s->output_offset + mapped - address);
  }
  return address;
}

// Gives an offset within *section, not an address, and takes the addend as a value for callers
// that have no relocation record to adjust. The hook may change *section, so the caller must read
// it again afterwards.
qel_vma _qel_elf_merged_local_offset(qel *file, const Elf_Internal_Sym *symbol,
                                     asection **section, qel_vma addend) {
  qel_vma offset = symbol->st_value + addend;
  if ((*section)->link_info_kind == LINK_INFO_MERGED)
    return _qel_merged_offset_via_hook(file, section, offset);
  return offset;
}
