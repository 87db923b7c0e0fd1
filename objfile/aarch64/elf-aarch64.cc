// The AArch64 ELF back end's read side: the four target vectors, the two
// back-end records, the per-file and per-section extensions, mapping
// symbols, e_flags handling and the hooks the ELF reader calls.  One body
// of code serves the ELF64 and ILP32 instances through their parameter
// tables.
#include "objfile/aarch64/elf-aarch64.h"

#include <cinttypes>
#include <cstring>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-dyn.h"
#include "objfile/aarch64/aarch64-link.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf-link/elf-merge-symbol.h"
#include "objfile/aarch64/aarch64-read-hooks.h"
#include "objfile/elf/elf-attrs-merge.h"
#include "objfile/elf/elf-synthetic.h"
#include "objfile/elf/elf-target-vector.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"

#if __has_include("objfile/aarch64/aarch64-attrs.h")
#include "objfile/aarch64/aarch64-attrs.h"
// Set only when the attributes header exists; aarch64_backend tests it before attaching the
// attribute hooks, so the back end also builds without them.
#define QEL_AARCH64_HAVE_ATTRIBUTE_HOOKS 1
#endif

namespace {

using P = const elf_aarch64_params &;

// The ELF test has to come first, because elf_tdata means nothing for a file of another format.
// The back-end id is one field within the flags word, hence the mask.
bool is_aarch64(const qel *file) {
  return qel_is_elf_file(file) &&
         (elf_tdata(file)->flags & ELF_BACKEND_ID_MASK) ==
             AARCH64_ELF_BACKEND_ID;
}

// "$x" or "$d", alone or followed by '.'.
bool is_code_or_data_marker(const char *name) {
  // Each character is read only after the one before it matched, so a short name such as "$" is
  // not read past its NUL. "$x" and "$d.1" match, "$xyz" does not.
  return name[0] == '$' && (name[1] == 'x' || name[1] == 'd') &&
         (name[2] == '\0' || name[2] == '.');
}

template <P params>
bool init_object_tdata(qel *file) {
  // The size passed is that of the AArch64 extension, which leaves room for the extra per-file
  // fields behind the common ELF data.
  return _qel_elf_alloc_file_data(file, sizeof(elf_aarch64_file_data));
}

template <P params>
bool attach_section_data(qel *file, asection *section) {
  return _qel_elf_attach_section_data_sized(file, section, sizeof(elf_aarch64_section_data));
}

// Both byte orders known and different: the input cannot join the output.
bool same_byte_order(const qel *input, const qel *output) {
  unsigned a = input->target->data_byte_order;
  unsigned b = output->target->data_byte_order;
  // An unknown byte order on either side is compatible with anything, which lets inputs without a
  // byte order of their own take part in a link.
  if (a != QEL_ENDIAN_UNKNOWN && b != QEL_ENDIAN_UNKNOWN && a != b) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  return true;
}

// The first input that has something to say sets the output's e_flags, and later ones are accepted
// without comparison. The byte order is checked before that, so a mismatch is reported even for an
// input whose flags would be passed over.
template <P params>
bool merge_file_flags(qel *input, qel_link_info *link) {
  qel *output = link ? link->output_file : nullptr;
  if (!output) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  if (!same_byte_order(input, output)) return false;
  // An input of another kind has no flags to offer, which is not an error.
  if (!is_aarch64(input) || !qel_is_elf_file(output)) return true;
  elf_file_data *out = elf_tdata(output);
  if (out->o && out->o->flags_initialised) return true;
  uint64_t in_flags = elf_elfheader(input)->e_flags;
  const qel_arch_info *in_arch = qel_arch_record_of(input);
  // A default-architecture input with zero flags says nothing about the output. Returning before
  // the flags are adopted leaves them uninitialised, so that a later input can still set them.
  if (in_arch && in_arch->is_default && in_flags == 0) return true;
  return _qel_elf_adopt_first_input_flags(input, output, in_flags);
}

template <P params>
bool store_e_flags(qel *file, flagword flags) {
  elf_file_data *data = elf_tdata(file);
  if (!data) return true;
  // Without output data there is no initialised mark to keep, so the value just goes into the
  // header.
  if (!data->o) {
    data->elf_header.e_flags = flags;
    return true;
  }
  // The first value stored wins. A later call with a different one changes nothing and still
  // returns true, so a caller cannot tell from the result whether its flags were taken.
  if (!data->o->flags_initialised || data->elf_header.e_flags == flags) {
    data->elf_header.e_flags = flags;
    data->o->flags_initialised = true;
  }
  return true;
}

template <P params>
bool print_e_flags(qel *file, void *stream_arg) {
  // A missing argument is reported as an internal mistake, yet the result stays true so that the
  // caller carries on.
  if (!file || !stream_arg) {
    QEL_ASSERT_FAILED();
    return true;
  }
  FILE *stream = static_cast<FILE *>(stream_arg);
  bool printed = _qel_elf_print_file_private_data(file, stream);
  uint64_t flags = elf_elfheader(file)->e_flags;
  fprintf(stream, "private flags = 0x%lx:", (unsigned long)flags);
  // No e_flags bit has a meaning to this back end, so any value other than zero is shown as
  // unrecognised.
  if (flags) fputs(" <Unrecognised flag bits set>", stream);
  fputc('\n', stream);
  return printed;
}

template <P params>
bool is_mapping_symbol(qel *, asymbol *symbol) {
  // Tests for mapping and tag markers, a wider set than the "$x" and "$d" names that
  // is_code_or_data_marker accepts. Symbols without a name are never special.
  return symbol->name &&
         qel_aarch64_marker_symbol_test(symbol->name, MARKER_MAPPING | MARKER_TAG);
}

template <P params>
bool get_inlined_caller(qel *file, const char **file_name,
                        const char **function, unsigned int *line) {
  return _qel_elf_inliner_chain(file, file_name, function, line);
}

template <P params>
bool set_machine_on_open(qel *file) {
  // The machine number is the only thing that differs here: 0 for LP64 and 32 for ILP32.
  _qel_set_arch_and_machine(file, ARCH_AARCH64, params.arch_machine);
  return true;
}

// Marks "$x" and "$d" symbols in relocatable objects so that they are kept. They tell where code
// turns into data and back, which later steps on the object still need to know.
template <P params>
void keep_mapping_symbol(qel *file, asymbol *symbol) {
  // Executables and shared objects are left alone, and so are absolute symbols, which mark no
  // place in a section.
  if (file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)) return;
  if (qel_is_abs_section(symbol->section)) return;
  if (symbol->name && is_code_or_data_marker(symbol->name))
    symbol->flags |= SYMBOL_KEEP;
}

template <P params>
bool make_attributes_section(qel *file, Elf_Internal_Shdr *hdr,
                             const char *name, int index) {
  // False means that this header type is not handled here; the section is made by the common code
  // only for the attributes type.
  if (hdr->sh_type != SHT_AARCH64_ATTRIBUTES) return false;
  return _qel_elf_new_section_for_header(file, hdr, name, index);
}

// Turns a memory-tag segment of a core file into a "memtag" section. The section is described from
// the program header alone, and its contents stay in the file at p_offset.
template <P params>
bool make_memtag_section(qel *file, Elf_Internal_ProgramHeader *hdr, int,
                         const char *) {
  if (!hdr || hdr->p_type != PT_AARCH64_MEMTAG_MTE) return false;
  // A segment without file bytes holds no tags. It counts as handled, but no section is made for
  // it.
  if (hdr->p_filesz == 0) return true;
  asection *s = qel_add_section(file, "memtag");
  if (!s) return false;
  // Section addresses count target bytes while p_vaddr counts octets. The test for zero keeps the
  // division valid.
  unsigned octets = qel_octets_per_byte_of(file, nullptr);
  s->vma = hdr->p_vaddr / (octets ? octets : 1);
  s->lma = s->vma;
  s->size = hdr->p_filesz;
  // Here size is the length of the packed tags and rawsize the length of the memory they describe.
  // One 4-bit tag covers 16 bytes, so 0x1000 bytes of memory take 0x80 bytes of tags.
  // fix_memtag_phdr relies on this meaning of rawsize when it writes the segment again.
  s->rawsize = hdr->p_memsz;
  s->file_position = file_ptr(hdr->p_offset);
  s->flags |= SECTION_HAS_CONTENTS;
  return true;
}

template <P params>
qel_size_type function_symbol_size(asymbol *symbol, asection *section,
                                   qel_vma *address) {
  // The filter picks out marker names, so that a "$x" at the start of a function is not mistaken
  // for the function itself.
  return _qel_elf_machine_function_extent(
      symbol, section, address, 0, [](const char *name) {
        return qel_aarch64_marker_symbol_test(name, MARKER_MAPPING | MARKER_TAG);
      });
}

template <P params>
bool prepare_file_header(qel *file, qel_link_info *link) {
  if (!_qel_elf_fill_file_header(file, link)) return false;
  // Set after the common code has filled the header, so that this value is the one that stays.
  elf_elfheader(file)->e_ident[EI_ABIVERSION] = 0;
  return true;
}

// Memory-tag segments of a core file describe the tagged range, not the
// packed tags the file holds.
template <P params>
bool fix_memtag_phdr(qel *file, qel_link_info *link) {
  elf_file_data *data = elf_tdata(file);
  // Only a core file being written with its program headers already laid out has anything to
  // correct; for other files the work goes straight to the common step at the end.
  if (qel_format_of(file) == FORMAT_CORE && data->o && data->phdr)
    for (elf_output_segment *m = data->o->segment_map; m; m = m->next) {
      // The count test protects the use of sections[0] below, since a segment may have no
      // sections.
      if (m->p_type != PT_AARCH64_MEMTAG_MTE || m->count == 0) continue;
      Elf_Internal_ProgramHeader &p = data->phdr[m->index];
      p.p_flags = 0;
      p.p_paddr = 0;
      // This is the reverse of make_memtag_section: rawsize goes back into p_memsz, so a copied
      // core file still states the tagged range instead of the size of the packed tags.
      p.p_memsz = m->sections[0]->rawsize;
      p.p_align = 0;
    }
  return _qel_elf_adjust_output_file_type(file, link);
}

// Builds one back-end record from a parameter table. The common fillers run first and the AArch64
// values are stored over them, so an assignment moved above those calls could be overwritten.
// Being constexpr, it lets the records be computed at compile time from the parameter tables.
template <P params>
constexpr elf_backend_data aarch64_backend() {
  elf_backend_data b{};
  qel_elf::elf_fill_shared_hooks(b);
  qel_elf::elf_fill_read_services(b, params.address_bits == 64);
  b.arch_id = ARCH_AARCH64;
  b.osabi = 0;
  b.machine_number = EM_AARCH64;
  b.backend_id = AARCH64_ELF_BACKEND_ID;
  b.osabi_rules = 0;
  // Segments are laid out for pages of up to 64 KB, while the smallest and the usual page size are
  // 4 KB.
  b.page_size_max = 0x10000;
  b.page_size_min = 0x1000;
  b.page_size_common = 0x1000;
  b.segment_align = 0;
  b.dynamic_section_flags = 0x104103;

  // The choice is made by address width because relocation numbers and the place of the type
  // within r_info differ between the two instances.
  b.rela_to_howto = params.address_bits == 64 ? elf64_aarch64_set_reloc_howto
                                              : elf32_aarch64_set_reloc_howto;
  // One function serves both relocation forms, with and without an explicit addend.
  b.rel_to_howto = b.rela_to_howto;
  b.on_object_recognized = set_machine_on_open<params>;
  b.on_symbol_read = keep_mapping_symbol<params>;
  b.make_section_for_header = make_attributes_section<params>;
  b.special_section_for = _qel_elf_special_section_for;
  b.make_section_for_segment = make_memtag_section<params>;
  // The link and dynamic hooks are added here, after the common defaults, and the assignments
  // below may replace what they set.
  aarch64_fill_link_hooks(b);
  aarch64_fill_dynamic_hooks(b);
  b.choose_index_sections = _qel_elf_pick_index_sections;
  b.adjust_headers = fix_memtag_phdr<params>;
  b.fill_file_header = prepare_file_header<params>;
  b.function_extent = function_symbol_size<params>;
  b.read_status_note = aarch64_elf_read_prstatus_note;
  b.read_process_note = aarch64_elf_read_psinfo_note;
  b.make_core_note = aarch64_elf_build_core_note;
  b.plt_entry_address = params.address_bits == 64
                            ? elf64_aarch64_plt_entry_address
                            : elf32_aarch64_plt_entry_address;
  b.link_order_error = _qel_report_error;

  b.class_info = params.class_info;
  // Three GOT words: 24 bytes in LP64 and 12 in ILP32.
  b.got_header_bytes = params.got_header_bytes;
  b.obj_attrs_vendor_name = "aeabi";
  b.obj_attrs_section_name = ".ARM.attributes";
  b.obj_attrs_sh_type = SHT_AARCH64_ATTRIBUTES;
  b.obj_attrs_default_version = 3;
  b.obj_attrs_known_subsec_count = 2;
  b.static_tls_align = 1;
  b.stack_align = 16;
  b.flags = 0x3e46f8;
#ifdef QEL_AARCH64_HAVE_ATTRIBUTE_HOOKS
  // The flag tells the attribute code that it is serving the ILP32 instance.
  aarch64_attach_attribute_hooks(b, params.address_bits == 32);
#endif
  return b;
}

// Builds one target vector: the common ELF vector for the given name and byte order, with the
// AArch64 hooks stored over it. `twin` is the vector of the opposite byte order, and `bed` the
// back-end record that both byte orders share.
template <P params>
constexpr qel_target_vector aarch64_vector(const char *name,
                                           unsigned int byte_order,
                                           const qel_target_vector *twin,
                                           const elf_backend_data *bed) {
  qel_target_vector v = qel_elf::elf_target_vector(
      name, byte_order, 1, params.address_bits == 64, twin, bed);
  v.init_object = init_object_tdata<params>;
  v.section_created = attach_section_data<params>;
  v.merge_file_private = merge_file_flags<params>;
  v.set_format_private_flags = store_e_flags<params>;
  v.print_file_private = print_e_flags<params>;
  v.special_symbol_test = is_mapping_symbol<params>;
  v.inline_caller = get_inlined_caller<params>;
  // Lookup by code and by name has to use the same instance's table as the record behind `bed`, or
  // the types written would not match the file's class.
  v.howto_by_code = params.address_bits == 64 ? elf64_aarch64_howto_for_code
                                              : elf32_aarch64_howto_for_code;
  v.howto_by_name = params.address_bits == 64 ? elf64_aarch64_howto_for_name
                                              : elf32_aarch64_howto_for_name;
  v.merges_sections = 1;
  v.new_link_table = elf64_aarch64_new_linker_table;
  v.add_link_symbols = qel_elf_add_link_symbols;
  v.copy_link_symbol_type = _qel_elf_copy_symbol_type_and_size;
  v.check_link_relocs = _qel_elf_scan_all_relocs;
  v.finish_link = _qel_elf_final_link;
  v.define_bounds_symbol = qel_elf_make_start_stop_symbol;
  // The synthetic PLT symbols are also made per instance, as the ELF class decides the layout of
  // the relocations.
  v.make_synthetic_symbols = params.address_bits == 64
                               ? elf64_aarch64_make_plt_symbols
                               : elf32_aarch64_make_plt_symbols;
  return v;
}

}  // namespace

bool qel_is_aarch64_elf(const qel *file) { return is_aarch64(file); }

// There is one record per instance and not per byte order; two vectors point to each, so a change
// here affects both the little-endian and the big-endian target.
const elf_backend_data elf64_aarch64_backend_record =
    aarch64_backend<elf64_aarch64_params>();
const elf_backend_data elf32_aarch64_backend_record =
    aarch64_backend<elf32_aarch64_params>();

// The two vectors of a pair name each other. Only addresses are taken, so it does not matter that
// the twin is defined further down.
extern const qel_target_vector aarch64_elf64_le_vec =
    aarch64_vector<elf64_aarch64_params>("elf64-littleaarch64",
                                         QEL_ENDIAN_LITTLE,
                                         &aarch64_elf64_be_vec,
                                         &elf64_aarch64_backend_record);
extern const qel_target_vector aarch64_elf64_be_vec =
    aarch64_vector<elf64_aarch64_params>("elf64-bigaarch64", QEL_ENDIAN_BIG,
                                         &aarch64_elf64_le_vec,
                                         &elf64_aarch64_backend_record);
// The ILP32 pair differs from the LP64 one in its parameter table, its names and its back-end
// record; the code behind it comes from the same templates.
extern const qel_target_vector aarch64_elf32_le_vec =
    aarch64_vector<elf32_aarch64_params>("elf32-littleaarch64",
                                         QEL_ENDIAN_LITTLE,
                                         &aarch64_elf32_be_vec,
                                         &elf32_aarch64_backend_record);
extern const qel_target_vector aarch64_elf32_be_vec =
    aarch64_vector<elf32_aarch64_params>("elf32-bigaarch64", QEL_ENDIAN_BIG,
                                         &aarch64_elf32_le_vec,
                                         &elf32_aarch64_backend_record);

// Gives the hook templates, which are local to this source, ordinary names with external linkage:
// for N = 64 the first becomes elf64_aarch64_init_object_tdata. N is pasted into both the function
// name and the parameter table, so the two cannot get out of step. A hook whose signature changes
// must be changed here too.
#define QEL_AARCH64_DEFINE(N)                                                 \
  bool elf##N##_aarch64_init_object_tdata(qel *f) {                           \
    return init_object_tdata<elf##N##_aarch64_params>(f);                     \
  }                                                                           \
  bool elf##N##_aarch64_attach_section_data(qel *f, asection *s) {            \
    return attach_section_data<elf##N##_aarch64_params>(f, s);                \
  }                                                                           \
  bool elf##N##_aarch64_merge_file_flags(qel *i, qel_link_info *l) {          \
    return merge_file_flags<elf##N##_aarch64_params>(i, l);                   \
  }                                                                           \
  bool elf##N##_aarch64_store_e_flags(qel *f, flagword v) {                   \
    return store_e_flags<elf##N##_aarch64_params>(f, v);                      \
  }                                                                           \
  bool elf##N##_aarch64_print_e_flags(qel *f, void *s) {                      \
    return print_e_flags<elf##N##_aarch64_params>(f, s);                      \
  }                                                                           \
  bool elf##N##_aarch64_is_mapping_symbol(qel *f, asymbol *s) {               \
    return is_mapping_symbol<elf##N##_aarch64_params>(f, s);                  \
  }                                                                           \
  bool elf##N##_aarch64_get_inlined_caller(qel *f, const char **a,            \
                                           const char **b, unsigned int *c) { \
    return get_inlined_caller<elf##N##_aarch64_params>(f, a, b, c);           \
  }                                                                           \
  bool elf##N##_aarch64_set_machine_on_open(qel *f) {                         \
    return set_machine_on_open<elf##N##_aarch64_params>(f);                   \
  }                                                                           \
  void elf##N##_aarch64_keep_mapping_symbol(qel *f, asymbol *s) {             \
    keep_mapping_symbol<elf##N##_aarch64_params>(f, s);                       \
  }                                                                           \
  bool elf##N##_aarch64_make_attributes_section(                              \
      qel *f, Elf_Internal_Shdr *h, const char *n, int i) {                   \
    return make_attributes_section<elf##N##_aarch64_params>(f, h, n, i);      \
  }                                                                           \
  bool elf##N##_aarch64_make_memtag_section(                                  \
      qel *f, Elf_Internal_ProgramHeader *h, int i, const char *t) {          \
    return make_memtag_section<elf##N##_aarch64_params>(f, h, i, t);          \
  }                                                                           \
  qel_size_type elf##N##_aarch64_function_symbol_size(                        \
      asymbol *s, asection *sec, qel_vma *a) {                                \
    return function_symbol_size<elf##N##_aarch64_params>(s, sec, a);          \
  }                                                                           \
  bool elf##N##_aarch64_prepare_file_header(qel *f, qel_link_info *l) {       \
    return prepare_file_header<elf##N##_aarch64_params>(f, l);                \
  }                                                                           \
  bool elf##N##_aarch64_fix_memtag_phdr(qel *f, qel_link_info *l) {           \
    return fix_memtag_phdr<elf##N##_aarch64_params>(f, l);                    \
  }

// These two lines create the named functions for both instances; each one only forwards to the
// template instance that the vectors and records use.
QEL_AARCH64_DEFINE(64)
QEL_AARCH64_DEFINE(32)
