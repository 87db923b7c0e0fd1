// Creation of the dynamic sections in the dynamic object of a link.
#include "objfile/elf-link/elf-dynamic-sections.h"

#include "objfile/elf-link/elf-link-defaults.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"

namespace {

const elf_backend_data *backend(const qel_link_info *link) {
  return get_elf_backend_data(link->output_file);
}

// A linker-made section with `flags` and alignment 2^`align` (none when
// negative); NULL when it cannot be made or the alignment is out of range.
asection *make(qel *file, const char *name, flagword flags, int align) {
  // Tested before the section is created, so a rejected alignment leaves nothing behind in the
  // file.
  if (align > 62) return nullptr;
  asection *s = qel_new_section_with_flags(file, name, flags);
  if (s && align >= 0) s->alignment_power = uint32_t(align);
  return s;
}

bool is_shared_or_plugin(const qel *f) {
  return (f->flags & (FILE_DYNAMIC_OBJECT | FILE_PLUGIN_INPUT)) != 0;
}

}  // namespace

// A choice already recorded in the table wins, which keeps all dynamic sections in one file.
// Otherwise the given input is used, unless it is a shared object or plugin file; then the first
// suitable regular ELF input is searched for.
qel *_qel_elf_choose_dynamic_object(qel *input, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (htab && htab->dynamic_object) return htab->dynamic_object;
  if (!is_shared_or_plugin(input)) return input;
  for (qel *f = link->input_files; f; f = static_cast<qel *>(f->link_next)) {
    if (f->target->flavour != FLAVOUR_ELF || is_shared_or_plugin(f) ||
        (f->flags & FILE_LINKER_CREATED))
      continue;
    // Inputs of another ELF backend are passed over, because their per-file data would not match
    // the table of this link. Without a table there is no id to compare.
    if (htab && (elf_tdata(f)->flags & ELF_BACKEND_ID_MASK) != htab->target_id) continue;
    // A file supplying only symbols is recognised by its first section alone.
    if (f->sections_first && f->sections_first->link_info_kind == LINK_INFO_SYMBOLS_ONLY)
      continue;
    return f;
  }
  // Nothing suitable was found, so even a shared or plugin input ends up holding the sections.
  return input;
}

// Repeated calls are harmless once one has succeeded, because dynamic_sections_made is set as the
// last step. The sections are made here without sizes; the sizing code later finds several of them
// by name in dynamic_object.
bool qel_elf_create_dynamic_sections(qel *input, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  if (htab->dynamic_sections_made) return true;
  qel *dynobj = _qel_elf_choose_dynamic_object(input, link);
  htab->dynamic_object = dynobj;
  // A pool that exists already is kept, along with the indices handed out from it.
  if (!htab->dynstr && !(htab->dynstr = _qel_elf_strpool_create())) return false;
  const elf_backend_data *bed = backend(link);
  const elf_class_info *c = elf_class_of(link->output_file);
  const flagword dyn = bed->dynamic_section_flags;
  const int file_align = c->file_align_log2;
  const qel_link_output_kind kind = qel_link_output_kind_of(link);
  const bool executable = kind == LINK_OUTPUT_EXECUTABLE || kind == LINK_OUTPUT_PIE;

  // Only executables, position-independent or not, name an interpreter; for other outputs
  // htab->interp is left untouched.
  if (executable && !link->no_interpreter) {
    if (!(htab->interp = make(dynobj, ".interp", dyn | SECTION_READ_ONLY, -1)))
      return false;
  }
  // .gnu.version is aligned to 2^1 = 2 bytes to match its 16-bit entries, while the other two use
  // the file alignment of the ELF class.
  if (!make(dynobj, ".gnu.version_d", dyn | SECTION_READ_ONLY, file_align) ||
      !make(dynobj, ".gnu.version", dyn | SECTION_READ_ONLY, 1) ||
      !make(dynobj, ".gnu.version_r", dyn | SECTION_READ_ONLY, file_align))
    return false;
  // Unlike its neighbours, .dynamic is not given the read-only flag here and keeps just the
  // backend's flags. It must exist before the next step, which defines _DYNAMIC at its start.
  if (!(htab->dynsym = make(dynobj, ".dynsym", dyn | SECTION_READ_ONLY, file_align)) ||
      !make(dynobj, ".dynstr", dyn | SECTION_READ_ONLY, -1) ||
      !(htab->dynamic = make(dynobj, ".dynamic", dyn, file_align)))
    return false;
  htab->dynamic_symbol = _qel_elf_add_linker_symbol(dynobj, link, htab->dynamic, "_DYNAMIC");
  if (!htab->dynamic_symbol) return false;
  if (link->flags & LINK_EMIT_SYSV_HASH) {
    asection *s = make(dynobj, ".hash", dyn | SECTION_READ_ONLY, file_align);
    if (!s) return false;
    elf_section_data(s)->this_hdr.sh_entsize = c->hash_entry_bytes;
  }
  if (link->flags & LINK_EMIT_GNU_HASH) {
    asection *s = make(dynobj, ".gnu.hash", dyn | SECTION_READ_ONLY, file_align);
    if (!s) return false;
    // In the 64-bit form the table mixes 8-byte filter words with 4-byte buckets and chains, so no
    // single entry size applies and 0 is stored. In the 32-bit form every word is 4 bytes.
    elf_section_data(s)->this_hdr.sh_entsize = c->address_bits == 64 ? 0 : 4;
  }
  if (link->flags & LINK_RELR) {
    if (!(htab->srelrdyn = make(dynobj, ".relr.dyn", dyn | SECTION_READ_ONLY, file_align)))
      return false;
  }
  // The backend operation is mandatory: a null pointer fails the call just as a false result does.
  if (!bed->make_dynamic_sections || !bed->make_dynamic_sections(dynobj, link)) return false;
  htab->dynamic_sections_made = true;
  return true;
}

// An existing .got ends the call at once, so the PLT code below can call this whether or not the
// GOT was made earlier.
bool _qel_elf_make_got_sections(qel *file, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  if (htab->sgot) return true;
  const elf_backend_data *bed = backend(link);
  const int align = elf_class_of(link->output_file)->file_align_log2;
  const flagword dyn = bed->dynamic_section_flags;
  // The variable last follows the section that takes the reserved header: .got.plt when the
  // backend wants one, otherwise .got. With a 24-byte header and both sections, .got.plt grows by
  // 24 and .got gains nothing.
  asection *last = htab->sgot = make(file, ".got", dyn, align);
  if (!last) return false;
  if (bed->flags & ELF_BE_PLT_RELOCS_IN_GOT_PLT) {
    if (!(last = htab->sgotplt = make(file, ".got.plt", dyn, align))) return false;
  }
  last->size += bed->got_header_bytes;
  // Defined at offset 0 of the section holding the header, so the symbol marks the header's first
  // byte.
  if (bed->flags & ELF_BE_WANT_GOT_SYMBOL) {
    htab->got_symbol = _qel_elf_add_linker_symbol(file, link, last, "_GLOBAL_OFFSET_TABLE_");
    if (!htab->got_symbol) return false;
  }
  const char *rel = (bed->flags & ELF_BE_RELA_PLT) ? ".rela.got" : ".rel.got";
  return (htab->srelgot = make(file, rel, dyn | SECTION_READ_ONLY, align)) != nullptr;
}

// An unloaded PLT loses its code, load and contents flags but keeps whatever allocation flag the
// backend set. Read-only is decided separately and can apply to either form.
flagword _qel_elf_plt_section_flags(const elf_backend_data *bed) {
  flagword flags = bed->dynamic_section_flags;
  if (bed->flags & ELF_BE_PLT_UNLOADED)
    flags &= ~(SECTION_CODE | SECTION_LOADED | SECTION_HAS_CONTENTS);
  else
    flags |= SECTION_ALLOCATED | SECTION_LOADED | SECTION_CODE;
  if (bed->flags & ELF_BE_PLT_READ_ONLY) flags |= SECTION_READ_ONLY;
  return flags;
}

bool _qel_elf_make_plt_and_copy_sections(qel *file, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  const elf_backend_data *bed = backend(link);
  const int align = elf_class_of(link->output_file)->file_align_log2;
  const flagword dyn = bed->dynamic_section_flags;
  const bool rela = bed->flags & ELF_BE_RELA_PLT;
  const flagword plt_flags = _qel_elf_plt_section_flags(bed);
  // The alignment is a 4-bit power of two packed into the backend flags, so it ranges from 0 to 15
  // and stays within what make accepts. A field of 4 means 16-byte alignment.
  const int plt_align = int((bed->flags >> ELF_BE_PLT_ALIGN_SHIFT) & 0xf);
  if (!(htab->splt = make(file, ".plt", plt_flags, plt_align))) return false;
  if (bed->flags & ELF_BE_WANT_PLT_SYMBOL) {
    htab->plt_symbol =
        _qel_elf_add_linker_symbol(file, link, htab->splt, "_PROCEDURE_LINKAGE_TABLE_");
    if (!htab->plt_symbol) return false;
  }
  if (!(htab->srelplt = make(file, rela ? ".rela.plt" : ".rel.plt", dyn | SECTION_READ_ONLY,
                             align)))
    return false;
  if (!_qel_elf_make_got_sections(file, link)) return false;
  if (bed->flags & ELF_BE_WANT_DYNBSS) {
    // Space for variables copied out of shared objects. It has no contents flag, so it takes up
    // memory but no bytes in the file.
    if (!(htab->sdynbss = make(file, ".dynbss", SECTION_ALLOCATED | SECTION_LINKER_MADE, -1)))
      return false;
    const bool relro = bed->flags & ELF_BE_WANT_DYNRELRO;
    if (relro && !(htab->sdynrelro = make(file, ".data.rel.ro", dyn, -1))) return false;
    // Copy relocations belong to executables, so a shared library may get .dynbss but no
    // relocation section for it.
    if (qel_link_output_kind_of(link) == LINK_OUTPUT_EXECUTABLE ||
        qel_link_output_kind_of(link) == LINK_OUTPUT_PIE) {
      if (!(htab->srelbss = make(file, rela ? ".rela.bss" : ".rel.bss",
                                 dyn | SECTION_READ_ONLY, align)))
        return false;
      if (relro && !(htab->sreldynrelro = make(file, rela ? ".rela.data.rel.ro"
                                                          : ".rel.data.rel.ro",
                                               dyn | SECTION_READ_ONLY, align)))
        return false;
    }
  }
  return true;
}

// Defines a hidden object symbol at offset 0 of the section and then makes it local, so it serves
// references within the output without being exported. Returns null on failure.
elf_link_hash_entry *_qel_elf_add_linker_symbol(qel *file, qel_link_info *link,
                                                asection *section, const char *name) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return nullptr;
  qel_link_hash_entry *existing =
      qel_link_symbol_lookup(&htab->root, name, false, false, false);
  // An entry left by an earlier reference or definition is reset to new, so that the linker's own
  // definition is taken as the first one rather than clashing with it. The same entry is reused,
  // so pointers to it stay valid.
  if (existing) existing->kind = LINK_HASH_NEW;
  qel_link_hash_entry *made = existing;
  const bool collect = get_elf_backend_data(file)->flags & ELF_BE_GATHER_CONSTRUCTORS;
  if (!_qel_generic_link_add_one_symbol(link, file, name, SYMBOL_GLOBAL, section, 0,
                                        nullptr, false, collect, &made))
    return nullptr;
  if (!made) {
    QEL_ASSERT_FAILED();
    return nullptr;
  }
  auto *h = reinterpret_cast<elf_link_hash_entry *>(made);
  h->flags |= ELF_LINK_DEF_IN_OBJECT;
  h->flags &= ~ELF_LINK_NON_ELF;
  h->set_type(STT_OBJECT);
  // Visibility is the low two bits of other, and the remaining bits are preserved: 0x83 becomes
  // 0x82. Internal is stricter than hidden and is therefore kept.
  if (h->visibility() != STV_INTERNAL) h->set_other((h->other() & ~3u) | STV_HIDDEN);
  const elf_backend_data *bed = get_elf_backend_data(link->output_file);
  // The backend's own operation takes precedence, letting it update private state for the symbol;
  // either way the final argument forces the symbol local.
  if (bed->make_symbol_local)
    bed->make_symbol_local(link, h, true);
  else
    _qel_elf_make_symbol_local(link, h, true);
  return h;
}
