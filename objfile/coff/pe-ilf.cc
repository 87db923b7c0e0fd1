// Import Library Format members: checking the short import description an
// import library holds instead of an object, and building in memory the
// small COFF object it stands for (import-table sections, their
// relocations and the symbols a linker needs).
#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/coff/coff-bytes.h"
#include "objfile/coff/coff-internal.h"
#include "objfile/coff/pe-ilf.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"
#include "objfile/reloc-names.h"

using namespace coff_bytes;

namespace {

// The fullest member, a code import by name, takes seven symbols: four for sections, the `__imp_`
// name, the plain name and the import descriptor. It also takes four relocations. Anything added
// to the builder has to fit these limits, because the block is sized from them before a symbol is
// made.
constexpr unsigned ILF_MAX_SYMBOLS = 8;
constexpr unsigned ILF_MAX_RELOCS = 8;
constexpr unsigned ILF_SYMBOL_SIZE = 18;  // the file form of a symbol
constexpr unsigned ILF_SECTION_COUNT = 4;

}  // namespace

// Working state of one build. Apart from `file`, the pointers lead into a single zeroed block, so
// none is freed on its own. The forms of a symbol share one slot number. The relocation pointers
// move forward at each save and mark the current section's first entry.
struct pe_ILF_vars {
  qel *file;
  qel_byte *block;
  qel_byte *data;  // next free position of the data area
  qel_byte *data_end;
  uint16_t machine;
  uint32_t next_section_index;
  uint32_t symbol_count;
  uint32_t reloc_count;  // relocations since the last save

  coff_symbol_record *symbols;
  uint32_t *convert_table;
  combined_entry_type *native;
  asymbol **symbol_table;
  qel_byte *external;
  arelent *relocs;
  internal_reloc *internal_relocs;
  char *string_table;
  char *string_position;
  char *string_end;
};

namespace {

// Rounds the offset from `base`, not the address: offset 13 gives (13 + 7) & ~7 = 16, and 16 stays
// 16. The block comes from calloc, so an aligned offset is also an aligned address.
qel_byte *align8(qel_byte *p, qel_byte *base) {
  return base + ((p - base + 7) & ~ptrdiff_t(7));
}

}  // namespace

// Takes the section's contents from the block and gives the section a local symbol of its own
// name. The caller fills the contents afterwards. Null means the data area or an allocation ran
// out.
asection *pe_ILF_make_a_section(pe_ILF_vars *vars, const char *name,
                                uint32_t size, flagword extra_flags) {
  qel *file = vars->file;
  const flagword flags = SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS |
                         SECTION_CONTENTS_IN_MEMORY | SECTION_KEEP | extra_flags;
  if (vars->data + size > vars->data_end) {
    QEL_ASSERT(false);
    return nullptr;
  }
  asection *section = qel_new_section_with_flags(file, name, flags);
  if (!section) return nullptr;
  auto *section_data = static_cast<coff_section_data *>(
      qel_arena_alloc_zeroed(file, sizeof(coff_section_data)));
  if (!section_data) return nullptr;
  section->alignment_power = 2;
  section->size = size;
  section->contents = vars->data;
  section->target_index = vars->next_section_index++;
  section->section_data = section_data;
  // Odd sizes give their last byte back to the next contents.
  vars->data += size - (size & 1);
  vars->data = align8(vars->data, vars->block);
  // The index has to be taken before the symbol is made, because making it raises `symbol_count`.
  section_data->section_symbol_index = vars->symbol_count;
  pe_ILF_make_a_symbol(vars, "", name, section, SYMBOL_LOCAL);
  section->section_symbol = &vars->symbols[section_data->section_symbol_index].symbol;
  return section;
}

// Writes one symbol in three matching forms at the same slot. The name is copied into the string
// table, so the caller's strings need not outlive the call. A null `section` makes the symbol
// undefined. When slots or string space run out, nothing is added.
void pe_ILF_make_a_symbol(pe_ILF_vars *vars, const char *prefix,
                          const char *name, asection *section,
                          flagword extra_flags) {
  const size_t length = strlen(prefix) + strlen(name);
  if (vars->symbol_count >= ILF_MAX_SYMBOLS ||
      vars->string_position + length + 1 > vars->string_end) {
    QEL_ASSERT(false);
    return;
  }
  const uint32_t slot = vars->symbol_count++;
  char *text = vars->string_position;
  snprintf(text, length + 1, "%s%s", prefix, name);
  vars->string_position += length + 1;

  const uint8_t storage_class = (extra_flags & SYMBOL_LOCAL) ? C_STAT : C_EXT;
  const int32_t section_number = section ? int32_t(section->target_index) : 0;
  qel *file = vars->file;
  qel_byte *external = vars->external + slot * ILF_SYMBOL_SIZE;
  // A zero first word says that the name is in the string table, at the offset in the second word.
  // Offsets count from the table's start, where four bytes are kept for its length, so the first
  // name has offset 4. The symbol's value keeps the block's zero.
  put32(file, 0, external, 0);
  put32(file, uint32_t(text - vars->string_table), external, 4);
  put16(file, uint16_t(section_number), external, 12);
  external[16] = storage_class;

  combined_entry_type *native = &vars->native[slot];
  native->is_sym = true;
  native->u.syment.n.name = text;
  native->u.syment.section_number = section_number;
  native->u.syment.storage_class = storage_class;

  coff_symbol_record *record = &vars->symbols[slot];
  record->symbol.owner = file;
  record->symbol.name = text;
  record->symbol.flags = SYMBOL_GLOBAL | extra_flags;
  record->symbol.section = section ? section : QEL_UND_SECTION;
  record->native = native;
  native->extra = record;
  vars->convert_table[slot] = slot;
  vars->symbol_table[slot] = &record->symbol;
}

// Records the relocation in generic and internal form. `symbol_slot` and `symbol_index` must name
// the same symbol. The entry belongs to no section until pe_ILF_save_relocs runs.
void pe_ILF_make_a_symbol_reloc(pe_ILF_vars *vars, qel_vma address,
                                qel_reloc_code_real_type code,
                                asymbol **symbol_slot, unsigned symbol_index) {
  if (vars->reloc_count >= ILF_MAX_RELOCS) {
    QEL_ASSERT(false);
    return;
  }
  const reloc_howto_type *howto = vars->file->target->howto_by_code(vars->file, code);
  arelent &entry = vars->relocs[vars->reloc_count];
  entry.symbol = symbol_slot;
  entry.address = address;
  entry.addend = 0;
  entry.howto = howto;
  internal_reloc &internal = vars->internal_relocs[vars->reloc_count];
  internal.address = address;
  internal.symbol_index = symbol_index;
  internal.type = howto ? uint16_t(howto->type) : 0;
  vars->reloc_count++;
}

// Gives the section the relocations added since the last save. It must run before another
// section's relocations are added, or they would be credited to this one. A code import by name
// saves 1, 1 and 2 entries, so those of .text start at entry 2.
void pe_ILF_save_relocs(pe_ILF_vars *vars, asection *section) {
  coff_section_data *section_data = coff_section_data_of(section);
  if (!section_data) QEL_INTERNAL_ERROR();
  // The internal copies go to the heap: the cached-data release frees
  // them as it frees those read from files.
  auto *internal = static_cast<internal_reloc *>(
      malloc(vars->reloc_count * sizeof(internal_reloc)));
  if (internal)
    memcpy(internal, vars->internal_relocs, vars->reloc_count * sizeof(internal_reloc));
  section->relocations = vars->relocs;
  section->reloc_count = vars->reloc_count;
  section->flags |= SECTION_HAS_RELOCS;
  section_data->relocations = internal;
  vars->relocs += vars->reloc_count;
  vars->internal_relocs += vars->reloc_count;
  vars->reloc_count = 0;
}

void pe_ILF_release(qel *file) {
  coff_file_data *data = coff_data(file);
  if (!data || !data->ilf_block) return;
  free(data->ilf_block);
  data->ilf_block = nullptr;
  data->symbols = nullptr;
  data->raw_symbols = nullptr;
  data->external_symbols = nullptr;
  data->string_table = nullptr;
  data->symbol_count = 0;
  data->raw_symbol_count = 0;
}

// The internal relocations are freed ahead of pe_ILF_release because the loop runs only while
// `ilf_block` is set, and the release clears it. The generic ones lie in the block.
void pe_ILF_cleanup(qel *file) {
  coff_object_cleanup(file);
  if (coff_data(file) && coff_data(file)->ilf_block)
    for (asection *s = file->sections_first; s; s = s->next)
      if (coff_section_data *cs = coff_section_data_of(s)) {
        free(cs->relocations);
        cs->relocations = nullptr;
      }
  pe_ILF_release(file);
}

namespace {

// The name the import table holds for name types 2 and 3.
std::string undecorated_import_name(const char *name, unsigned name_type) {
  std::string text = name;
  // Dropping the first character must come before the search for '@'. With type 3, "@foo@8"
  // becomes "foo@8" and then "foo"; searching first would find the leading '@' and leave an empty
  // name.
  if (!text.empty() && (text[0] == '?' || text[0] == '@')) text.erase(0, 1);
  if (name_type == 3) {
    size_t at = text.find('@');
    if (at != std::string::npos) text.resize(at);
  }
  return text;
}

bool make_symbol_reloc_to_section(pe_ILF_vars *vars, asection *section,
                                  asection *target) {
  const unsigned index =
      unsigned(coff_section_data_of(target)->section_symbol_index);
  pe_ILF_make_a_symbol_reloc(vars, 0, QEL_RELOC_RVA, &vars->symbol_table[index], index);
  pe_ILF_save_relocs(vars, section);
  return true;
}

}  // namespace

// Builds everything inside one block and hands that to the file data near the end. Until then the
// block belongs to this function, and a failure after its allocation goes through `fail`.
bool pe_ILF_build_a_qel(qel *file, uint16_t machine, const char *symbol_name,
                        const char *dll_name, uint16_t ordinal, uint16_t types,
                        const char *import_name) {
  const unsigned import_type = types & 3;
  const unsigned name_type = (types >> 2) & 7;
  const size_t symbol_length = strlen(symbol_name);
  const size_t dll_length = strlen(dll_name);
  const size_t import_length = strlen(import_name);

  // Sizes of the carved parts, in carving order.
  const size_t records_size = ILF_MAX_SYMBOLS * sizeof(coff_symbol_record);
  const size_t convert_size = ILF_MAX_SYMBOLS * sizeof(uint32_t);
  const size_t native_size = ILF_MAX_SYMBOLS * sizeof(combined_entry_type);
  const size_t table_size = ILF_MAX_SYMBOLS * sizeof(asymbol *);
  const size_t external_size = ILF_MAX_SYMBOLS * ILF_SYMBOL_SIZE;
  const size_t relocs_size = ILF_MAX_RELOCS * sizeof(arelent);
  const size_t internal_size = ILF_MAX_RELOCS * sizeof(internal_reloc);
  // Besides the symbol name twice and the DLL name, the strings need at most 62 bytes with
  // terminators: 33 for section names, 7 for `__imp_`, 1 for the plain name and 21 for the
  // descriptor prefix.
  const size_t strings_size = 4 + 2 * symbol_length + dll_length + 87;
  // .idata$4, $5, $6 and .text, each rounded up to 8.
  const size_t data_size = 8 + 8 + ((import_length + 4 + 7) & ~size_t(7)) + 16 +
                           8 * ILF_SECTION_COUNT;
  const size_t before_data = records_size + convert_size + native_size + table_size +
                             external_size + relocs_size + internal_size + strings_size;
  const size_t total = ((before_data + 7) & ~size_t(7)) + data_size;

  auto *block = static_cast<qel_byte *>(calloc(1, total));
  if (!block) return false;

  pe_ILF_vars vars{};
  vars.file = file;
  vars.block = block;
  vars.machine = machine;
  qel_byte *cursor = block;
  auto carve = [&cursor](size_t size) {
    qel_byte *start = cursor;
    cursor += size;
    return start;
  };
  // The order must match the sizes summed above. The tables ahead of the strings have sizes that
  // are multiples of 8, such as 8 * 18 = 144 for the file symbols, so each starts aligned. The
  // strings can have any length, so `data` is rounded up after them.
  vars.symbols = reinterpret_cast<coff_symbol_record *>(carve(records_size));
  vars.convert_table = reinterpret_cast<uint32_t *>(carve(convert_size));
  vars.native = reinterpret_cast<combined_entry_type *>(carve(native_size));
  vars.symbol_table = reinterpret_cast<asymbol **>(carve(table_size));
  vars.external = carve(external_size);
  vars.relocs = reinterpret_cast<arelent *>(carve(relocs_size));
  vars.internal_relocs = reinterpret_cast<internal_reloc *>(carve(internal_size));
  vars.string_table = reinterpret_cast<char *>(carve(strings_size));
  vars.string_position = vars.string_table + 4;
  vars.string_end = vars.string_table + strings_size;
  vars.data = align8(cursor, block);
  vars.data_end = block + total;

  auto fail = [&]() {
    // Only this builder's sections exist while the probe runs.
    for (asection *s = file->sections_first; s; s = s->next)
      if (coff_section_data *cs = coff_section_data_of(s)) {
        free(cs->relocations);
        cs->relocations = nullptr;
      }
    free(block);
    return false;
  };

  asection *idata4 = pe_ILF_make_a_section(&vars, ".idata$4", 8, 0);
  asection *idata5 = pe_ILF_make_a_section(&vars, ".idata$5", 8, 0);
  if (!idata4 || !idata5) return fail();
  // The lookup and address-table entries are 64-bit words.
  idata4->alignment_power = idata5->alignment_power = 3;

  if (name_type == 0) {
    // An import by ordinal has no name to go by, so ordinal zero is refused. Otherwise the top bit
    // of the 64-bit entry marks the import as by ordinal: 5 becomes 0x8000000000000005.
    if (ordinal == 0) return fail();
    for (asection *s : {idata4, idata5}) {
      put32(file, ordinal, s->contents, 0);
      put32(file, 0x80000000u, s->contents, 4);
    }
  } else {
    std::string name = import_name;
    if (name_type == 2 || name_type == 3) name = undecorated_import_name(import_name, name_type);
    // Holds a 2-byte hint, the name and its terminator: 8 letters give 12 bytes, 11 of them used.
    // Sizing by the full name leaves room for a shortened one.
    asection *idata6 =
        pe_ILF_make_a_section(&vars, ".idata$6", uint32_t(import_length + 4), 0);
    if (!idata6) return fail();
    put16(file, ordinal, idata6->contents, 0);
    memcpy(idata6->contents + 2, name.c_str(), name.size() + 1);
    // Both tables start out pointing at the same hint and name; the loader later replaces the
    // .idata$5 entry with the function's address. The high word stays zero, which keeps the
    // by-ordinal bit clear.
    make_symbol_reloc_to_section(&vars, idata4, idata6);
    make_symbol_reloc_to_section(&vars, idata5, idata6);
  }

  const unsigned imp_index = vars.symbol_count;
  pe_ILF_make_a_symbol(&vars, "__imp_", symbol_name, idata5, 0);

  // Type 2 makes the plain name a second name for the address-table slot, type 0 defines it at a
  // call stub, and type 1 leaves only the `__imp_` name.
  if (import_type == 2) {
    pe_ILF_make_a_symbol(&vars, "", symbol_name, idata5, 0);
  } else if (import_type == 0) {
    // The call stub jumps through the import's address-table slot:
    // adrp x16, slot; ldr x16, [x16, :lo12:slot]; br x16.
    asection *text = pe_ILF_make_a_section(&vars, ".text", 12, SECTION_CODE);
    if (!text) return fail();
    put32(file, 0x90000010, text->contents, 0);
    put32(file, 0xf9400210, text->contents, 4);
    put32(file, 0xd61f0200, text->contents, 8);
    // Both relocations name the `__imp_` symbol: the first supplies the page of the slot, the
    // second its offset within that page. The branch at offset 8 needs none.
    pe_ILF_make_a_symbol_reloc(&vars, 0, QEL_RELOC_AARCH64_ADR_HI21_PCREL,
                               &vars.symbol_table[imp_index], imp_index);
    pe_ILF_make_a_symbol_reloc(&vars, 4, QEL_RELOC_AARCH64_LDST64_LO12,
                               &vars.symbol_table[imp_index], imp_index);
    pe_ILF_save_relocs(&vars, text);
    pe_ILF_make_a_symbol(&vars, "", symbol_name, text,
                         SYMBOL_NOT_AT_END | SYMBOL_FUNCTION);
  }

  // Only the last suffix goes: "a.b.dll" gives "a.b". The symbol is left undefined so that the
  // linker pulls in the library member that defines the DLL's import descriptor.
  std::string dll_base = dll_name;
  if (size_t dot = dll_base.rfind('.'); dot != std::string::npos) dll_base.resize(dot);
  pe_ILF_make_a_symbol(&vars, "__IMPORT_DESCRIPTOR_", dll_base.c_str(), nullptr, 0);

  internal_file_header header{};
  header.machine = PE_MACHINE_AARCH64;
  header.flags = 0x104;
  const coff_swap_table *table = coff_backend(file);
  file->start_address = 0;
  if (!table->machine_from_header(file, &header) ||
      !table->file_data_from_headers(file, &header, nullptr))
    return fail();

  // The member keeps reading through its archive's stream: everything the
  // object holds is in the block, which the file data owns.  (Format
  // identification restores a probed file's stream when it moves on, so a
  // stream of the probe's own would not survive a later match.)
  file->flags |= FILE_HAS_SYMBOLS;

  coff_file_data *data = coff_data(file);
  data->symbol_table_position = 0;
  // From here the file data owns the block and pe_ILF_release frees it. No later step can fail, so
  // `fail` cannot free it a second time.
  data->ilf_block = block;
  data->symbols = vars.symbols;
  data->raw_symbols = vars.native;
  data->convert_table = vars.convert_table;
  data->external_symbols = vars.external;
  data->string_table = vars.string_table;
  data->string_table_size = qel_size_type(vars.string_position - vars.string_table);
  data->symbol_count = vars.symbol_count;
  data->raw_symbol_count = vars.symbol_count;
  data->convert_table_size = int32_t(vars.symbol_count);
  // These arrays are pieces of one allocation and cannot be freed singly, so they are marked to be
  // kept. `symbols_read` is set because the table is already in memory.
  data->keep_raw_symbols = data->keep_external_symbols = data->keep_strings = 1;
  data->symbols_read = 1;
  file->symbol_count = vars.symbol_count;
  return true;
}

// The returned cleanup function is both the sign of a match and the means to undo the build.
probe_cleanup pe_ILF_probe(qel *file) {
  qel_byte header[20];
  // Reading to `header + 6` keeps each field at its offset in the 20-byte header, and the read
  // ends where the strings begin.
  if (qel_seek_to(file, 6, SEEK_SET) != 0 || qel_read_bytes(header + 6, 14, file) != 14)
    return nullptr;
  const uint16_t machine = get16(file, header, 6);
  const uint32_t size = get32(file, header, 12);
  const uint16_t ordinal = get16(file, header, 16);
  const uint16_t types = get16(file, header, 18);

  static constexpr uint16_t foreign_machines[] = {
      0,     0x14C, 0x162, 0x166, 0x168, 0x184,  0x1A2,  0x1A6,  0x1C0,
      0x1C2, 0x200, 0x266, 0x284, 0x366, 0x466,  0x5064, 0x6264, 0x8664};
  if (machine != PE_MACHINE_AARCH64) {
    for (uint16_t m : foreign_machines)
      if (m == machine) {
        _qel_report_error("%pB: recognised but unhandled machine type (0x%x)"
                          " in Import Library Format archive",
                          file, unsigned(machine));
        qel_set_error(QEL_E_WRONG_FORMAT);
        return nullptr;
      }
    _qel_report_error("%pB: unrecognised machine type (0x%x)"
                      " in Import Library Format archive",
                      file, unsigned(machine));
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return nullptr;
  }
  if (size == 0) {
    _qel_report_error("%pB: size field is zero in Import Library Format header", file);
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return nullptr;
  }
  ufile_ptr file_size = qel_file_byte_size(file);
  // The data follows the 20-byte header.
  if (file_size && (file_size < 20 || file_size - 20 < size)) {
    qel_set_error(QEL_E_TRUNCATED);
    return nullptr;
  }
  auto *text = static_cast<char *>(qel_arena_alloc(file, size));
  if (!text || qel_read_bytes(text, size, file) != size) return nullptr;

  const char *symbol_name = text;
  const size_t symbol_length = strnlen(text, size);
  // The last byte must be a terminator, since the later strlen calls rely on it. The first string
  // has to end before that byte so that `dll_name` starts inside the buffer: with size 5 and a
  // first length of 2, it starts at 3.
  if (text[size - 1] != '\0' || symbol_length >= size - 1) {
    _qel_report_error("%pB: string not null terminated in ILF object file", file);
    qel_set_error(QEL_E_BAD_ARCHIVE);
    return nullptr;
  }
  const char *dll_name = text + symbol_length + 1;
  const unsigned import_type = types & 3;
  const unsigned name_type = (types >> 2) & 7;
  if (import_type == 3) {
    _qel_report_error("%pB: unrecognized import type; %x", file, import_type);
    return nullptr;
  }
  if (name_type > 4) {
    _qel_report_error("%pB: unrecognized import name type; %x", file, name_type);
    return nullptr;
  }
  const char *import_name = symbol_name;
  if (name_type == 4) {
    const char *end = text + size;
    import_name = dll_name + strlen(dll_name) + 1;
    // When the DLL name is the last string, `import_name` equals `end`, so the position is tested
    // before the byte is read.
    if (import_name >= end || *import_name == '\0') {
      _qel_report_error("%pB: missing import name for IMPORT_NAME_EXPORTAS for %s",
                        file, symbol_name);
      return nullptr;
    }
  }
  if (!pe_ILF_build_a_qel(file, machine, symbol_name, dll_name, ordinal, types,
                          import_name))
    return nullptr;
  return pe_ILF_cleanup;
}
