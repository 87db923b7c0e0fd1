// The four generic ELF targets with their back-end records, and the ELF
// target operations shared by every ELF vector: local labels, machine
// selection, releasing cached data, the source-line slots (symbol-table
// fallback) and the link-symbol refusal of the generic targets.  Also
// fills the core's ELF service table.
#include <cstdlib>
#include <cstring>

#include "objfile/debug/dwarf2.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-eh-frame.h"
#include "objfile/elf-link/elf-sframe.h"
#include "objfile/elf/elf-hookpoints.h"
#include "objfile/elf/elf-props-write.h"
#include "objfile/elf/elf-target-vector.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

using namespace qel_elf;

// Stands for any relocation of a machine the generic targets know nothing about: the numbers are
// zero, the pointer before the name is null, and only the name carries information. The howto
// functions below store its address in relocation entries, so it needs static storage.
const reloc_howto_type qel_elf64_unknown_howto = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, "UNKNOWN"};
// Equal in content to the 64-bit object but separate from it, so the address in an entry also
// tells which class's function stored it.
const reloc_howto_type qel_elf32_unknown_howto = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, nullptr, "UNKNOWN"};

// Gives the same answer for each entry and cannot fail. The raw relocation is not looked at, so
// type 1 and type 200 both come out as UNKNOWN. Linking such entries is stopped later, in
// refuse_generic_link.
bool qel_elf64_plain_rela_howto(qel *, arelent *entry, Elf_Internal_Rela *) {
  entry->howto = &qel_elf64_unknown_howto;
  return true;
}
// Uses the same object as the RELA form, so the howto does not tell the two forms apart.
bool qel_elf64_plain_rel_howto(qel *, arelent *entry, Elf_Internal_Rela *) {
  entry->howto = &qel_elf64_unknown_howto;
  return true;
}
// Differs from the 64-bit function only in the object whose address it stores.
bool qel_elf32_plain_rela_howto(qel *, arelent *entry, Elf_Internal_Rela *) {
  entry->howto = &qel_elf32_unknown_howto;
  return true;
}
bool qel_elf32_plain_rel_howto(qel *, arelent *entry, Elf_Internal_Rela *) {
  entry->howto = &qel_elf32_unknown_howto;
  return true;
}

namespace {

// Generic ELF records: any machine, the generic values of the record's
// layout.
constexpr elf_backend_data generic_backend(bool elf64) {
  // Value-initialisation clears the whole record first, so a field set neither here nor by the
  // fill helpers below is null or zero, not indeterminate.
  elf_backend_data b{};
  // This value lets _qel_elf_choose_arch_mach accept any architecture for a file of these targets.
  b.arch_id = ARCH_UNKNOWN;
  b.osabi = 0;
  b.machine_number = 0;
  b.backend_id = 45;
  b.osabi_rules = 0;
  // Rounding to a page size of 1 leaves every address unchanged. The page-size hooks return this 1
  // for the generic targets, which keeps it distinct from the 0 they return for a target that is
  // not ELF.
  b.page_size_max = 1;
  b.page_size_min = 1;
  b.page_size_common = 1;
  b.segment_align = 0;
  b.dynamic_section_flags = 0x104103;
  // The howto functions must match the class of the record, as each pair stores its own UNKNOWN
  // object.
  b.rela_to_howto = elf64 ? qel_elf64_plain_rela_howto
                          : qel_elf32_plain_rela_howto;
  b.rel_to_howto = elf64 ? qel_elf64_plain_rel_howto
                         : qel_elf32_plain_rel_howto;
  b.make_section_for_header = _qel_elf_new_section_for_header;
  b.special_section_for = _qel_elf_special_section_for;
  b.link_order_error = _qel_report_error;
  // The class_address_bits hook follows this pointer without testing it, so each record needs one.
  b.class_info = elf64 ? &qel_elf64_class_info : &qel_elf32_class_info;
  b.obj_attrs_sh_type = SHT_GNU_ATTRIBUTES;
  b.obj_attrs_default_version = 2;
  b.static_tls_align = 1;
  b.stack_align = 16;
  b.flags = 0x1184038;
  // The helpers get the record by reference after the assignments above, so where both set a field
  // the helper's value stays. The two assignments that follow them win over the helpers in turn.
  elf_fill_shared_hooks(b);
  elf_fill_read_services(b, elf64);
  b.make_section_for_segment = _qel_elf_new_segment_section;
  b.function_extent = _qel_elf_function_extent;
#ifdef QEL_ELF_HAVE_ATTRIBUTE_READER
  elf_attach_generic_attribute_hooks(b);
#endif
  return b;
}

}  // namespace

// One function builds both records; the argument picks the howto functions, the class description
// and the read services, and everything else is equal.
const elf_backend_data qel_elf64_generic_backend = generic_backend(true);
const elf_backend_data qel_elf32_generic_backend = generic_backend(false);

// The two byte orders of a class name each other, so their initialisers are circular. That works
// because each one takes only the address of the other. Both share one back-end record, since the
// byte order is given to the vector and not to the record.
extern const qel_target_vector elf64_le_vec =
    elf_target_vector("elf64-little", QEL_ENDIAN_LITTLE, 2, true,
                      &elf64_be_vec, &qel_elf64_generic_backend);
extern const qel_target_vector elf64_be_vec =
    elf_target_vector("elf64-big", QEL_ENDIAN_BIG, 2, true, &elf64_le_vec,
                      &qel_elf64_generic_backend);
// The 32-bit pair is tied together in the same way and shares the 32-bit record.
extern const qel_target_vector elf32_le_vec =
    elf_target_vector("elf32-little", QEL_ENDIAN_LITTLE, 2, false,
                      &elf32_be_vec, &qel_elf32_generic_backend);
extern const qel_target_vector elf32_be_vec =
    elf_target_vector("elf32-big", QEL_ENDIAN_BIG, 2, false, &elf32_le_vec,
                      &qel_elf32_generic_backend);

// ---- shared operations ----

void *_qel_elf_get_lineno(qel *, asymbol *) { QEL_INTERNAL_ERROR(); }

// Decides from the spelling alone; the file is not consulted. ".L12", "..x" and "_.L_5" are local,
// and so is "L12" followed by the byte 0x01, while a plain "L12" is an ordinary name.
bool _qel_elf_looks_like_local_label(qel *, const char *name) {
  // The second character is read only after the first has matched a dot, so an empty name is never
  // read beyond its terminator.
  if (name[0] == '.' && (name[1] == 'L' || name[1] == '.')) return true;
  if (strncmp(name, "_.L_", 4) == 0) return true;
  // 'L', decimal digits, then the byte 0x01.
  if (name[0] != 'L' || name[1] < '0' || name[1] > '9') return false;
  // One digit is already known to be at this place, so "L" followed directly by 0x01 has been
  // turned away before the scan.
  const char *p = name + 1;
  while (*p >= '0' && *p <= '9') p++;
  // For "L3" the scan stops on the terminator and the answer is false. Text after the 0x01 byte is
  // not examined, so digits may follow it.
  return *p == '\001';
}

// Refuses only when the back end and the caller both name a known architecture and the two differ.
// ARCH_UNKNOWN on either side matches anything.
bool _qel_elf_choose_arch_mach(qel *file, unsigned int arch,
                               uint64_t machine) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (bed->arch_id != ARCH_UNKNOWN && arch != ARCH_UNKNOWN &&
      bed->arch_id != arch)
    return false;
  // Reached only after the mismatch test, so a refused call stores nothing in the file.
  return _qel_set_arch_and_machine(file, arch, machine);
}

bool _qel_elf_release_cached_data(qel *file) {
  qel_format_kind kind = qel_format_of(file);
  // The accesses through elf_tdata below need format_data to be set. For other formats, or before
  // that data exists, only the default release at the end runs.
  if ((kind == FORMAT_OBJECT || kind == FORMAT_CORE) && file->format_data) {
    _qel_dwarf2_release_debug_state(file, &elf_tdata(file)->dwarf2_info);
    _qel_dwarf1_release(file, &elf_tdata(file)->dwarf1_info);
    _qel_stabs_free_info(file, &elf_tdata(file)->stabs_info);
    free_v2_attributes(file);
    for (asection *s = file->sections_first; s; s = s->next) {
      elf_section_info *info = elf_section_data(s);
      // Contents in the arena must not be passed to free; they go away with the arena.
      if (s->contents && !s->contents_in_arena) {
        // The section header may point to the same buffer. That second pointer has to be cleared
        // before the buffer is freed, or it would dangle; a header pointing elsewhere is left
        // alone.
        if (info && info->this_hdr.contents == s->contents)
          info->this_hdr.contents = nullptr;
        free(s->contents);
        // With the pointer null, a second release of the same file skips this section instead of
        // freeing the buffer twice.
        s->contents = nullptr;
      }
      // Sections without ELF data have no relocation buffer to free, but the two unwind releases
      // below still run for them.
      if (info) {
        // Header contents read by this layer live in the arena.
        free(info->relocs);
        info->relocs = nullptr;
      }
      // What a link parsed of the unwind sections.
      _qel_elf_release_eh_frame_info(s);
      _qel_elf_release_sframe_info(s);
    }
    elf_file_data *data = elf_tdata(file);
    free(data->moved_locals);
    data->moved_locals = nullptr;
    // A link that failed before its end still holds the sorted index.
    free(data->sorted_symbol_index);
    data->sorted_symbol_index = nullptr;
    // The count describes moved_locals, so it has to drop to zero together with the array.
    data->moved_local_count = 0;
    // Only a file with output state has its symbol table contents freed here, and only such a file
    // has a pool of section names.
    if (data->o) {
      // The output symbol table's buffer is heap memory.
      free(data->symtab_hdr.contents);
      data->symtab_hdr.contents = nullptr;
      _qel_elf_strpool_free(data->o->section_name_pool);
      data->o->section_name_pool = nullptr;
    }
  }
  // Runs for every format, and its result alone is returned, as none of the steps above reports a
  // failure.
  return _qel_default_drop_cached(file);
}

bool _qel_elf_locate_source_line_alt(qel *file, const char *, asymbol **,
                                     asection *, qel_vma, const char **,
                                     const char **, unsigned int *,
                                     unsigned int *);

// Passes arguments and result straight through, so the order of the sources and the rules for the
// output pointers are those of the function it calls.
bool _qel_elf_locate_source_line(qel *file, asymbol **symbols,
                                 asection *section, qel_vma offset,
                                 const char **file_name,
                                 const char **function, unsigned int *line,
                                 unsigned int *discriminator) {
  return _qel_elf_locate_source_line_alt(file, symbols, section, offset,
                                         file_name, function, line,
                                         discriminator);
}

// Lines from DWARF 2-5, then DWARF 1, then stabs, then the symbol table
// (the containing function, line 0).
bool _qel_elf_locate_source_line_alt(qel *file, asymbol **symbols,
                                     asection *section, qel_vma offset,
                                     const char **file_name,
                                     const char **function,
                                     unsigned int *line,
                                     unsigned int *discriminator) {
  // Cleared up front because only the DWARF 2 lookup supplies a value; a hit from a later source,
  // or no hit at all, leaves 0.
  if (discriminator) *discriminator = 0;
  elf_file_data *data = elf_tdata(file);
  {
    // Each source fills its own locals, and the caller's outputs are written only on success.
    // Partial results of a failed source therefore never mix with those of the next, and a caller
    // may pass null for any output.
    const char *f = nullptr, *fn = nullptr;
    unsigned int l = 0, d = 0;
    if (_qel_dwarf2_lookup_line_with_alt(file, nullptr, symbols, nullptr,
                                         section, offset, &f, &fn, &l, &d,
                                         debug_section_name_pairs,
                                         &data->dwarf2_info)) {
      if (file_name) *file_name = f;
      if (function) *function = fn;
      if (line) *line = l;
      if (discriminator) *discriminator = d;
      return true;
    }
  }
  {
    const char *f = nullptr, *fn = nullptr;
    unsigned int l = 0;
    if (_qel_dwarf1_lookup_line(file, symbols, section, offset, &f, &fn, &l,
                                &data->dwarf1_info)) {
      // DWARF 1 can know the line without the function, in which case the symbol table supplies
      // the name. It is asked for a file name only if DWARF 1 gave none. Its result is ignored,
      // because the line is a valid answer even without a function.
      if (!fn) {
        const char *symbol_file = nullptr;
        _qel_elf_symbol_function_at(file, symbols, section, offset,
                                    f ? nullptr : &symbol_file, &fn);
        if (!f) f = symbol_file;
      }
      if (file_name) *file_name = f;
      if (function) *function = fn;
      if (line) *line = l;
      return true;
    }
  }
  bool found = false;
  const char *stabs_file = nullptr, *stabs_function = nullptr;
  unsigned int stabs_line = 0;
  // Two outcomes must be kept apart: a false return means the reader failed and ends the search,
  // while success with `found` still false lets the symbol table have its turn.
  if (!_qel_stabs_nearest_line(file, symbols, section, offset, &found,
                               &stabs_file, &stabs_function, &stabs_line,
                               &data->stabs_info))
    return false;
  if (found && (stabs_function || stabs_line != 0)) {
    if (file_name) *file_name = stabs_file;
    if (function) *function = stabs_function;
    if (line) *line = stabs_line;
    return true;
  }
  // The last source searches the symbols the caller passed in, so without them there is nothing
  // left to try.
  if (!symbols) return false;
  const char *found_file = nullptr;
  const char *found_function = nullptr;
  if (!_qel_elf_symbol_function_at(file, symbols, section, offset,
                                   &found_file, &found_function))
    return false;
  if (file_name) *file_name = found_file;
  if (function) *function = found_function;
  if (line) *line = 0;
  return true;
}

// Looks up by symbol, not by address, which is why the section is null and the offset 0. Only
// DWARF 2 data is consulted. Unlike the lookup by address, it writes the outputs after a failure
// too, with null and 0 unless the reader stored something.
bool _qel_elf_locate_symbol_line(qel *file, asymbol **symbols,
                                 asymbol *symbol, const char **file_name,
                                 unsigned int *line) {
  const char *f = nullptr;
  unsigned int l = 0;
  int found = _qel_dwarf2_lookup_line(file, symbols, symbol, nullptr, 0, &f,
                                      nullptr, &l, nullptr,
                                      debug_section_name_pairs,
                                      &elf_tdata(file)->dwarf2_info);
  if (file_name) *file_name = f;
  if (line) *line = l;
  return found != 0;
}

// Receives no address: the position comes from dwarf2_info, the state the line lookups above also
// use, so a call belongs after one of those lookups.
bool _qel_elf_inliner_chain(qel *file, const char **file_name,
                            const char **function, unsigned int *line) {
  return _qel_dwarf2_next_inlined_caller(file, file_name, function, line,
                                         &elf_tdata(file)->dwarf2_info);
}

namespace {

// Relocations of an unknown machine cannot be applied, as their howtos are all UNKNOWN. A file
// without relocations goes on to the normal symbol reading.
bool refuse_generic_link(qel *file, qel_link_info *link, const char *format) {
  bool refused = false;
  for (asection *s = file->sections_first; s; s = s->next)
    if (s->flags & SECTION_HAS_RELOCS) {
      // The loop does not stop at the first hit, so a file with three relocation sections produces
      // three messages before it is refused.
      _qel_report_error(format, file, int(elf_elfheader(file)->e_machine));
      qel_set_error(QEL_E_WRONG_FORMAT);
      refused = true;
    }
  if (refused) return false;
  return qel_elf_add_link_symbols(file, link);
}

}  // namespace

// The text differs from that of the 32-bit function only in its capital R, which is why the format
// is passed in.
bool qel_elf64_plain_add_symbols(qel *file, qel_link_info *link) {
  return refuse_generic_link(file, link, "%pB: Relocations in generic ELF (EM: %d)");
}
bool qel_elf32_plain_add_symbols(qel *file, qel_link_info *link) {
  return refuse_generic_link(file, link, "%pB: relocations in generic ELF (EM: %d)");
}

// ---- the core's ELF service table ----
namespace {

// Gives null for a null target, another flavour or a vector without a back end, so the hooks below
// need a single test. The flavour is tested first because format_backend is an ELF record only for
// ELF vectors.
const elf_backend_data *elf_bed(const qel_target_vector *t) {
  return t && t->flavour == FLAVOUR_ELF && t->format_backend
             ? elf_backend_of(t)
             : nullptr;
}

// Queues one requested program header on the output state. The requests are arena memory and are
// not freed one by one.
bool record_program_header(qel *file, unsigned long type, bool flags_valid,
                           flagword flags, bool address_valid,
                           qel_vma address, bool includes_file_header,
                           bool includes_program_headers, unsigned int count,
                           asection **sections) {
  elf_file_data *data = elf_tdata(file);
  if (!data || !data->o) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  // The structure already holds one section pointer, so three sections add room for two more. A
  // count of 0 is handled apart, because count - 1 would wrap to a huge unsigned value.
  size_t bytes = sizeof(qel_program_header_request) +
                 (count ? count - 1 : 0) * sizeof(asection *);
  auto *r = static_cast<qel_program_header_request *>(
      qel_arena_alloc_zeroed(file, bytes));
  if (!r) return false;
  r->p_type = type;
  r->p_flags = flags;
  r->p_paddr = address;
  r->p_flags_valid = flags_valid;
  r->p_paddr_valid = address_valid;
  r->includes_filehdr = includes_file_header;
  r->includes_phdrs = includes_program_headers;
  r->count = count;
  // The pointers are copied, so the caller's array may go away after the call; with a count of 0
  // it is not read at all.
  if (count) memcpy(r->sections, sections, count * sizeof(asection *));
  // Walking the address of each link makes the empty list no special case, and appending keeps the
  // requests in the order of the calls.
  qel_program_header_request **tail = &data->o->program_header_requests;
  while (*tail) tail = &(*tail)->next;
  *tail = r;
  return true;
}

// The 1-based index of a group section's key symbol: its header's info
// field when the link field names the symbol table and the index lies
// inside it; 0 otherwise.
unsigned long group_key_index(asection *section) {
  qel *file = section->owner;
  // These tests have to come first, since the header is read through section_data and the symbol
  // count through the file's ELF class.
  if (!qel_is_elf_file(file) || qel_is_standard_section(section) ||
      !section->section_data)
    return 0;
  const elf_file_data *data = elf_tdata(file);
  const Elf_Internal_Shdr &hdr = elf_section_data(section)->this_hdr;
  // Turns the table's size into a number of entries: 240 bytes at 24 bytes each are 10 symbols, so
  // index 9 is accepted below and index 10 is not.
  uint64_t symbols = data->symtab_hdr.sh_size / elf_class_of(file)->sym_bytes;
  if (data->symtab_section == 0 || hdr.sh_link != data->symtab_section ||
      hdr.sh_info == 0 || hdr.sh_info >= symbols)
    return 0;
  return hdr.sh_info;
}

// All the work is in the constructor, so creating one object fills the core's table. Most hooks
// accept any target or file and return a neutral value when it is not ELF.
struct install_elf_hooks {
  install_elf_hooks() {
    qel_set_group_key_index_hook(group_key_index);
    qel_elf_core_hooks &h = qel_elf_hooks;
    // The answer -1 marks a target that is not ELF; 0 cannot serve for that, being the value in
    // the generic records.
    h.backend_osabi = [](const qel_target_vector *t) {
      const elf_backend_data *b = elf_bed(t);
      return b ? int(b->osabi) : -1;
    };
    h.file_osabi = [](const qel *f) {
      return qel_is_elf_file(f) ? int(elf_elfheader(f)->e_ident[EI_OSABI])
                                : -1;
    };
    // Any selector other than 0 or 1 gets the second alternative. The result 0 may mean a target
    // that is not ELF or simply a record without such a number.
    h.backend_machine_code = [](const qel_target_vector *t, int which) {
      const elf_backend_data *b = elf_bed(t);
      if (!b) return 0u;
      return which == 0   ? unsigned(b->machine_number)
             : which == 1 ? b->alt_machine_1
                          : b->alt_machine_2;
    };
    // The code is cut to the 16 bits of e_machine, so 0x10003 would be stored as 3.
    h.store_machine_code = [](qel *f, unsigned int code) {
      if (qel_is_elf_file(f)) elf_elfheader(f)->e_machine = uint16_t(code);
    };
    h.max_page_size = [](const qel_target_vector *t) {
      const elf_backend_data *b = elf_bed(t);
      return b ? qel_vma(b->page_size_max) : qel_vma(0);
    };
    h.common_page_size = [](const qel_target_vector *t) {
      const elf_backend_data *b = elf_bed(t);
      return b ? qel_vma(b->page_size_common) : qel_vma(0);
    };
    h.sign_extends = [](const qel_target_vector *t) {
      const elf_backend_data *b = elf_bed(t);
      return b && elf_backend_flag(b, ELF_BE_SIGN_EXTEND_ADDRESSES) ? 1 : 0;
    };
    h.class_address_bits = [](const qel_target_vector *t) {
      const elf_backend_data *b = elf_bed(t);
      return b ? unsigned(b->class_info->address_bits) : 0u;
    };
    h.gp_value = [](qel *f) {
      return qel_is_elf_file(f) ? elf_tdata(f)->gp : qel_vma(0);
    };
    // A file that is not ELF ignores the value silently, and reading it back gives 0.
    h.set_gp_value = [](qel *f, qel_vma v) {
      if (qel_is_elf_file(f)) elf_tdata(f)->gp = v;
    };
    h.gp_size = [](qel *f) {
      return qel_is_elf_file(f) ? elf_tdata(f)->gp_size : 0u;
    };
    h.set_gp_size = [](qel *f, unsigned int v) {
      if (qel_is_elf_file(f)) elf_tdata(f)->gp_size = v;
    };
    h.record_program_header = record_program_header;
    // The template must be an ELF file, since its back-end record is used at once.
    h.image_from_memory = [](qel *templ, qel_vma address, qel_size_type size,
                             qel_vma *base, qel_memory_reader read) -> qel * {
      return get_elf_backend_data(templ)->image_from_memory(templ, address, size,
                                                            base, read);
    };
    h.output_state_item = [](qel *f) -> void * {
      return qel_is_elf_file(f) && elf_tdata(f)->o ? elf_tdata(f)->o->output_item
                                                   : nullptr;
    };
    // The owner is tested before it is used, and a section without ELF data or a standard section
    // has no group name.
    h.section_group_name = [](const asection *s) -> const char * {
      if (!s->owner || !qel_is_elf_file(s->owner) || !s->section_data ||
          qel_is_standard_section(s))
        return nullptr;
      return _qel_elf_group_signature(s->owner, s);
    };
    h.property_note_size = _qel_elf_property_note_size;
    h.convert_property_note = _qel_elf_convert_property_note;
    // Hands out pointers into the live section header, so a write through them changes the header
    // itself. When the result is false, both outputs are left untouched.
    h.section_header_words = [](asection *s, uint64_t **flags,
                                uint64_t **alignment) {
      if (!s->owner || !qel_is_elf_file(s->owner) || !s->section_data ||
          qel_is_standard_section(s))
        return false;
      Elf_Internal_Shdr &hdr = elf_section_data(s)->this_hdr;
      *flags = &hdr.sh_flags;
      *alignment = &hdr.sh_addralign;
      return true;
    };
  }
};
// Constructing this object during static initialisation is what installs the hooks; no function
// has to be called for it.
const install_elf_hooks elf_hooks_installer;

}  // namespace
