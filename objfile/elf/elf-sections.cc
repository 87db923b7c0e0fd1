// Library sections from ELF section headers: the section loader that
// sorts headers by type (symbol and string tables, relocations, groups,
// version tables, notes, attributes), the section maker with flags and
// load addresses, the note walker, and section lookups by ELF index.
#include <cinttypes>
#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-core.h"
#include "objfile/elf/elf-hookpoints.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-compress.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-util.h"

namespace {

bool starts_with(const char *s, const char *prefix) {
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

// Makes the header at `index` refer to `copy` (a record of elf_file_data)
// after copying it there.
void redirect(elf_file_data *data, unsigned int index, Elf_Internal_Shdr *copy) {
  *copy = *data->elf_sect_ptr[index];
  // From here on the table leads to the record, so a section made later sets owner_section in the
  // record, and lookups by index find it there.
  data->elf_sect_ptr[index] = copy;
}

// Records the one symbol table of its kind and its header. A second one is ignored with a warning
// and still counts as success, so such a file can be opened.
bool load_symbol_table(qel *file, unsigned int index, Elf_Internal_Shdr *hdr,
                       const char *name, bool dynamic) {
  elf_file_data *data = elf_tdata(file);
  const elf_class_info *cls = elf_class_of(file);
  uint32_t &recorded = dynamic ? data->dynsymtab_section : data->symtab_section;
  // Several loaders ask for the symbol table through its index, so loading it again has to be
  // harmless.
  if (recorded == index) return true;
  if (hdr->sh_entsize != cls->sym_bytes) return false;
  // sh_info is one more than the index of the last local symbol and so cannot exceed the number of
  // symbols. An empty table with a stale value is repaired to 0; otherwise the header is refused.
  if (uint64_t(hdr->sh_info) * hdr->sh_entsize > hdr->sh_size) {
    if (hdr->sh_size != 0) return false;
    hdr->sh_info = 0;
  }
  if (recorded != 0) {
    _qel_report_error(
        dynamic ? "%pB: warning: multiple dynamic symbol tables detected"
                  " - ignoring the table in section %u"
                : "%pB: warning: multiple symbol tables detected"
                  " - ignoring the table in section %u",
        file, index);
    return true;
  }
  recorded = index;
  Elf_Internal_Shdr *copy = dynamic ? &data->dynsymtab_hdr : &data->symtab_hdr;
  redirect(data, index, copy);
  file->flags |= FILE_HAS_SYMBOLS;
  // The dynamic symbol table gets a library section in each case, while the static one gets one
  // only if it is allocated in a shared object.
  if (dynamic) return _qel_elf_new_section_for_header(file, copy, name, index);
  if ((copy->sh_flags & SHF_ALLOC) && (file->flags & FILE_DYNAMIC_OBJECT) &&
      !_qel_elf_new_section_for_header(file, copy, name, index))
    return false;
  // Its extended-index table.
  for (elf_shndx_table *e = data->symtab_shndx_list; e; e = e->next)
    if (e->hdr.sh_link == index) return true;
  unsigned int count = data->num_elf_sections;
  // The search starts behind the symbol table and then covers the headers before it. The first
  // extended-index table linked to this symbol table is loaded, and its result becomes the result
  // here.
  for (unsigned int i = index + 1; i < count; i++)
    if (data->elf_sect_ptr[i]->sh_type == SHT_SYMTAB_SHNDX &&
        data->elf_sect_ptr[i]->sh_link == index)
      return _qel_elf_load_section_header(file, i);
  for (unsigned int i = 1; i < index; i++)
    if (data->elf_sect_ptr[i]->sh_type == SHT_SYMTAB_SHNDX &&
        data->elf_sect_ptr[i]->sh_link == index)
      return _qel_elf_load_section_header(file, i);
  return true;
}

// A string table's role depends on who refers to it: the section names, the symbol table or the
// dynamic symbol table. Tables with none of these roles become ordinary sections at the end.
bool load_string_table(qel *file, unsigned int index, Elf_Internal_Shdr *hdr,
                       const char *name) {
  elf_file_data *data = elf_tdata(file);
  if (hdr->owner_section) return true;
  if (index == data->elf_header.e_shstrndx) {
    redirect(data, index, &data->shstrtab_hdr);
    return true;
  }
  if (data->symtab_section != 0 && data->symtab_hdr.sh_link == index) {
    redirect(data, index, &data->strtab_hdr);
    return true;
  }
  if (data->dynsymtab_section != 0 && data->dynsymtab_hdr.sh_link == index) {
    redirect(data, index, &data->dynstrtab_hdr);
    return _qel_elf_new_section_for_header(file, &data->dynstrtab_hdr, name,
                                           index);
  }
  // A symbol table that uses these strings may not be loaded yet. Each header linked to this one
  // is loaded in turn, and afterwards the recorded indexes show whether it was a symbol table.
  if (data->symtab_section == 0 || data->dynsymtab_section == 0) {
    for (unsigned int i = 1; i < data->num_elf_sections; i++) {
      if (data->elf_sect_ptr[i]->sh_link != index) continue;
      // A string table linked to itself would otherwise ask for its own loading.
      if (i == index) return false;
      if (!_qel_elf_load_section_header(file, i)) return false;
      if (data->symtab_section == i) {
        redirect(data, index, &data->strtab_hdr);
        return true;
      }
      if (data->dynsymtab_section == i) {
        redirect(data, index, &data->dynstrtab_hdr);
        return _qel_elf_new_section_for_header(file, &data->dynstrtab_hdr,
                                               name, index);
      }
    }
  }
  return _qel_elf_new_section_for_header(file, data->elf_sect_ptr[index], name,
                                         index);
}

// Either attaches the relocations to the section they apply to or, when they do not fit that
// scheme, turns them into a plain section. Dynamic relocations of executables and shared objects
// take the second way, and _qel_elf_collect_dynamic_relocs finds them as sections.
bool load_reloc_section(qel *file, unsigned int index, Elf_Internal_Shdr *hdr,
                        const char *name) {
  elf_file_data *data = elf_tdata(file);
  const elf_class_info *cls = elf_class_of(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  unsigned int count = data->num_elf_sections;
  // A RELR entry is a single address-sized word, which makes 8 bytes in the 64-bit class and 4 in
  // the 32-bit class.
  uint64_t expected = hdr->sh_type == SHT_REL    ? cls->rel_bytes
                      : hdr->sh_type == SHT_RELA ? cls->rela_bytes
                                                 : cls->address_bits / 8u;
  if (hdr->sh_entsize != expected) return false;
  if (hdr->sh_link >= count) {
    _qel_report_error("%pB: invalid link %u for reloc section %s (index %u)",
                      file, hdr->sh_link, name, index);
    return _qel_elf_new_section_for_header(file, hdr, name, index);
  }
  uint32_t link_type = data->elf_sect_ptr[hdr->sh_link]->sh_type;
  // Loading the linked symbol table first matters because the test below compares sh_link with
  // symtab_section, which may only be set by that load.
  if ((link_type == SHT_SYMTAB || link_type == SHT_DYNSYM) &&
      !_qel_elf_load_section_header(file, hdr->sh_link))
    return false;
  bool plain =
      ((file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)) &&
       (hdr->sh_flags & SHF_ALLOC)) ||
      (hdr->sh_flags & SHF_COMPRESSED) || hdr->sh_type == SHT_RELR ||
      hdr->sh_link == 0 || hdr->sh_link != data->symtab_section ||
      hdr->sh_info == 0 || hdr->sh_info >= count;
  if (!plain) {
    // Reading this header is possible only because sh_info was just found to be in range.
    // Relocations that claim to apply to another relocation section are kept as plain data.
    uint32_t info_type = data->elf_sect_ptr[hdr->sh_info]->sh_type;
    plain = info_type == SHT_REL || info_type == SHT_RELA;
  }
  // In an object a link reads, relocations of the symbol table that
  // relocate no section are damage: linked as plain data, they would
  // leave the section they belong to unrelocated.
  if (plain && file->state.linker_input &&
      !(file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)) && hdr->sh_type != SHT_RELR &&
      !(hdr->sh_flags & SHF_COMPRESSED) && hdr->sh_link != 0 &&
      hdr->sh_link == data->symtab_section && (hdr->sh_info == 0 || hdr->sh_info >= count)) {
    _qel_report_error("%pB: relocation section `%s' (index %u) has invalid sh_info (%u)", file,
                      name, index, unsigned(hdr->sh_info));
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  if (plain) return _qel_elf_new_section_for_header(file, hdr, name, index);

  // The target may come later in the file. Loading it now creates its section, which the lookup on
  // the next line returns.
  if (!_qel_elf_load_section_header(file, hdr->sh_info)) return false;
  asection *target = qel_elf_section_at_index(file, hdr->sh_info);
  if (!target) return false;
  elf_section_info *info = elf_section_data(target);
  qel_elf_section_reloc_data &rd =
      hdr->sh_type == SHT_REL ? info->rel : info->rela;
  // A section has one slot for REL and one for RELA. A second header of the same kind goes to the
  // back end if it adopts such sections; otherwise it is dropped with a warning, and loading goes
  // on either way.
  if (rd.hdr) {
    if (bed->adopt_secondary_relocs &&
        bed->adopt_secondary_relocs(file, hdr, name, index))
      info->has_secondary_relocs = true;
    else
      _qel_report_error(
          "%pB: warning: secondary relocation section '%s' for section %pA"
          " found - ignoring",
          file, name, target);
    return true;
  }
  auto *copy = static_cast<Elf_Internal_Shdr *>(
      qel_arena_alloc(file, sizeof(Elf_Internal_Shdr)));
  if (!copy) return false;
  // A link pairs each entry with what it relocates: a part entry at the
  // end is damage the passes would read apart.
  if (file->state.linker_input && hdr->sh_size % hdr->sh_entsize != 0) {
    _qel_report_error("%pB: relocation section `%s' has a size (%#lx) that is not a multiple of "
                      "its entry size (%lu)",
                      file, name, (unsigned long)hdr->sh_size, (unsigned long)hdr->sh_entsize);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  *copy = *hdr;
  // The slot and the header table share one copy in the arena, so both see the same header from
  // now on.
  rd.hdr = copy;
  data->elf_sect_ptr[index] = copy;
  // Added rather than assigned because a section can have both kinds: 48 bytes of 16-byte REL
  // entries and 72 bytes of 24-byte RELA entries make 3 + 3 = 6 at one relocation per entry.
  target->reloc_count += uint32_t(hdr->sh_size / hdr->sh_entsize *
                                  cls->relocs_per_entry);
  target->flags |= SECTION_HAS_RELOCS;
  // _qel_elf_read_relocs takes a non-null array as already read, so it must be null here for the
  // entries to be read on first use.
  target->relocations = nullptr;
  target->reloc_file_position = file_ptr(hdr->sh_offset);
  if (hdr->sh_type == SHT_RELA && hdr->sh_size != 0) target->use_rela = 1;
  file->flags |= FILE_HAS_RELOCS;
  return true;
}

// Sends a header to its loader. Types the switch does not know are offered to the attribute reader
// and then to the back end, before the rules for reserved type ranges decide.
bool load_by_type(qel *file, unsigned int index, const char *name) {
  elf_file_data *data = elf_tdata(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  Elf_Internal_Shdr *hdr = data->elf_sect_ptr[index];
  unsigned int count = data->num_elf_sections;

  switch (hdr->sh_type) {
    case SHT_NULL:
    case SHT_SHLIB:
      return true;
    case SHT_PROGBITS:
    case SHT_HASH:
    case SHT_NOTE:
    case SHT_NOBITS:
    case SHT_INIT_ARRAY:
    case SHT_FINI_ARRAY:
    case SHT_PREINIT_ARRAY:
    case SHT_GNU_SFRAME:
    case SHT_GNU_HASH:
    case SHT_GNU_LIBLIST:
      return _qel_elf_new_section_for_header(file, hdr, name, index);
    case SHT_DYNAMIC: {
      if (!_qel_elf_new_section_for_header(file, hdr, name, index))
        return false;
      if (hdr->sh_link >= count) {
        unsigned int arch = qel_arch_of(file);
        return (arch == 8 || arch == 5) &&
               (hdr->sh_link == 0xff00 || hdr->sh_link == 0xff01);
      }
      // The dynamic section needs a string table. If its link names something else, the link is
      // taken from the dynamic symbol table, either the one already loaded or the first one found
      // among the headers.
      if (data->elf_sect_ptr[hdr->sh_link]->sh_type != SHT_STRTAB) {
        if (data->dynsymtab_section != 0) {
          hdr->sh_link = data->dynsymtab_hdr.sh_link;
        } else {
          for (unsigned int i = 1; i < count; i++)
            if (data->elf_sect_ptr[i]->sh_type == SHT_DYNSYM) {
              hdr->sh_link = data->elf_sect_ptr[i]->sh_link;
              break;
            }
        }
        // The section's own header copy follows the repair.
        if (hdr->owner_section)
          elf_section_data(hdr->owner_section)->this_hdr.sh_link = hdr->sh_link;
      }
      return true;
    }
    case SHT_SYMTAB:
      return load_symbol_table(file, index, hdr, name, false);
    case SHT_DYNSYM:
      return load_symbol_table(file, index, hdr, name, true);
    case SHT_SYMTAB_SHNDX: {
      for (elf_shndx_table *e = data->symtab_shndx_list; e; e = e->next)
        if (e->ndx == index) return true;
      auto *e = static_cast<elf_shndx_table *>(
          qel_arena_alloc(file, sizeof(elf_shndx_table)));
      if (!e) return false;
      // The list holds its own copy of the header, and the header table is pointed at it.
      // load_symbol_table searches this list by sh_link before it looks for a table to load.
      e->hdr = *hdr;
      e->ndx = index;
      e->next = data->symtab_shndx_list;
      data->symtab_shndx_list = e;
      data->elf_sect_ptr[index] = &e->hdr;
      return true;
    }
    case SHT_STRTAB:
      return load_string_table(file, index, hdr, name);
    case SHT_REL:
    case SHT_RELA:
    case SHT_RELR:
      return load_reloc_section(file, index, hdr, name);
    case SHT_GROUP:
      return _qel_elf_new_section_for_header(file, hdr, name, index);
    case SHT_GNU_verdef:
    case SHT_GNU_verneed: {
      bool def = hdr->sh_type == SHT_GNU_verdef;
      // sh_info holds the number of version records, so a section that declares none is not
      // recorded as the file's version table, though it still becomes a section.
      if (hdr->sh_info != 0)
        (def ? data->dynverdef_section : data->dynverref_section) = index;
      Elf_Internal_Shdr *copy = def ? &data->dynverdef_hdr : &data->dynverref_hdr;
      redirect(data, index, copy);
      return _qel_elf_new_section_for_header(file, copy, name, index);
    }
    case SHT_GNU_versym:
      // A version entry is one 16-bit number per dynamic symbol, so another entry size cannot be
      // read.
      if (hdr->sh_entsize != 2) return false;
      data->dynversym_section = index;
      redirect(data, index, &data->dynversym_hdr);
      return _qel_elf_new_section_for_header(file, &data->dynversym_hdr, name,
                                             index);
    default:
      break;
  }

  if ((bed->osabi_rules & ELF_OSABI_SYSTEM_KIND_MASK) != 1 &&
      (hdr->sh_type == SHT_GNU_ATTRIBUTES ||
       hdr->sh_type == bed->obj_attrs_sh_type)) {
    if (!_qel_elf_new_section_for_header(file, hdr, name, index)) return false;
    qel_elf::read_attributes_section(file, hdr);
    return true;
  }
  if (bed->make_section_for_header &&
      bed->make_section_for_header(file, hdr, name, index))
    return true;
  // Unknown types are accepted as plain sections where ignoring their meaning does no harm:
  // application types that are not allocated, and system types not marked as needing special
  // handling. Processor types that the back end did not claim fall through to the error.
  if (hdr->sh_type >= SHT_LOUSER) {
    if (!(hdr->sh_flags & SHF_ALLOC))
      return _qel_elf_new_section_for_header(file, hdr, name, index);
  } else if (hdr->sh_type >= SHT_LOOS && hdr->sh_type <= SHT_HIOS) {
    if (!(hdr->sh_flags & SHF_OS_NONCONFORMING))
      return _qel_elf_new_section_for_header(file, hdr, name, index);
  }
  _qel_report_error("%pB: unknown type [%#x] section `%s'", file,
                    hdr->sh_type, name);
  return false;
}

}  // namespace

// Loads one header by index and is called again from the loaders for headers they depend on. It
// relies on them to succeed at once for a header that has been loaded before.
bool _qel_elf_load_section_header(qel *file, unsigned int index) {
  elf_file_data *data = elf_tdata(file);
  if (index >= data->num_elf_sections) return false;
  // Links in a damaged file can form a circle, such as two sections naming each other. The mark is
  // set only while a header is being loaded, so it stops such recursion but allows repeated calls
  // one after the other.
  if (data->being_loaded[index]) {
    _qel_report_error("%pB: warning: loop in section dependencies detected",
                      file);
    return false;
  }
  data->being_loaded[index] = 1;
  const char *name = qel_elf_lookup_string(file, data->elf_header.e_shstrndx,
                                           data->elf_sect_ptr[index]->sh_name);
  bool ok = name && load_by_type(file, index, name);
  // Cleared on failure as well, or a later attempt would be reported as a loop.
  data->being_loaded[index] = 0;
  return ok;
}

// Makes the library section for a header: flags, addresses, alignment, notes, load address and
// compression. The steps build on one another, since the later ones read the flags and octet size
// worked out earlier. A false return can leave the section already added to the file.
bool _qel_elf_new_section_for_header(qel *file, Elf_Internal_Shdr *hdr,
                                     const char *name, int index) {
  // An owner means the section was made before, so the call does nothing more.
  if (hdr->owner_section) return true;
  elf_file_data *data = elf_tdata(file);
  const elf_backend_data *bed = get_elf_backend_data(file);

  // 1-2: a new section, even when the name is taken.
  asection *section = qel_add_section(file, name);
  if (!section) return false;
  // Set before the header is copied on purpose: the section's private copy then also names its
  // owner, which _qel_elf_keep_special_links reads to get from a header to its section.
  hdr->owner_section = section;
  elf_section_info *info = elf_section_data(section);
  info->this_hdr = *hdr;
  info->this_idx = index;
  section->file_position = file_ptr(hdr->sh_offset);
  section->entity_size = uint32_t(hdr->sh_entsize);

  // 3: flags from the header.
  flagword flags = section->flags;
  if (hdr->sh_type != SHT_NOBITS) flags |= SECTION_HAS_CONTENTS;
  if (hdr->sh_type == SHT_GROUP) flags |= SECTION_IS_GROUP | SECTION_HAS_CONTENTS;
  // Zero-fill sections take up memory but have no bytes to load, so they are allocated without
  // being marked as loaded.
  if (hdr->sh_flags & SHF_ALLOC) {
    flags |= SECTION_ALLOCATED;
    if (hdr->sh_type != SHT_NOBITS) flags |= SECTION_LOADED;
  }
  if (!(hdr->sh_flags & SHF_WRITE)) flags |= SECTION_READ_ONLY;
  if (hdr->sh_flags & SHF_EXECINSTR)
    flags |= SECTION_CODE;
  else if (flags & SECTION_LOADED)
    flags |= SECTION_DATA;
  if (hdr->sh_flags & SHF_MERGE) flags |= SECTION_MERGEABLE;
  if (hdr->sh_flags & SHF_STRINGS) flags |= SECTION_MERGE_STRINGS;
  if (hdr->sh_flags & SHF_TLS) flags |= SECTION_TLS;
  if (hdr->sh_flags & SHF_EXCLUDE) flags |= SECTION_EXCLUDED;

  // 4: OS features.
  uint8_t osabi = data->elf_header.e_ident[EI_OSABI];
  if ((osabi == ELFOSABI_GNU || osabi == ELFOSABI_FREEBSD) &&
      (hdr->sh_flags & SHF_GNU_RETAIN))
    data->flags |= ELF_HAS_GNU_RETAIN;
  if ((osabi == ELFOSABI_NONE || osabi == ELFOSABI_GNU ||
       osabi == ELFOSABI_FREEBSD) &&
      (hdr->sh_flags & SHF_GNU_MBIND))
    data->flags |= ELF_HAS_GNU_MBIND;

  // 5: debugging sections by name.
  unsigned int octets = 0;
  // Only unallocated sections are judged by name. A section that is part of the running program
  // stays ordinary even if its name looks like debugging data.
  if (!(flags & (SECTION_ALLOCATED | SECTION_IS_GROUP)) && name[0] == '.') {
    if (starts_with(name, ".debug") ||
        starts_with(name, ".gnu.debuglto_.debug_") ||
        starts_with(name, ".gnu.linkonce.wi.") || starts_with(name, ".zdebug")) {
      flags |= SECTION_DEBUG_INFO | SECTION_OCTET_ADDRESSED;
    } else if (starts_with(name, ".gnu.build.attributes") ||
               starts_with(name, ".note.gnu")) {
      flags |= SECTION_OCTET_ADDRESSED;
      // These sections are addressed in octets even on targets with larger bytes, so the divisor
      // for the addresses below is fixed at 1.
      octets = 1;
    } else if (starts_with(name, ".line") || starts_with(name, ".stab") ||
               strcmp(name, ".ryt_index") == 0) {
      flags |= SECTION_DEBUG_INFO;
    }
  }
  // Stored now because the calls below receive the section and would otherwise see its old flags;
  // step 8 stores the final set.
  section->flags = flags;

  // 6: addresses, size, alignment.
  if (octets == 0) octets = qel_octets_per_byte_of(file, section);
  if (octets == 0) octets = 1;
  // Header addresses count octets and section addresses count target bytes: with 2 octets per
  // byte, 0x1000 becomes 0x800. The load address starts out equal to vma and changes only if a
  // segment supplies another one.
  section->vma = section->lma = hdr->sh_addr / octets;
  section->user_set_vma = 1;
  if (!qel_section_set_size(section, hdr->sh_size)) return false;
  // Keeps the lowest set bit, which is the strongest power of two the value guarantees: 24 gives 8
  // and so a power of 3. For a real power of two the result is the value itself.
  uint64_t lowest = hdr->sh_addralign & -hdr->sh_addralign;
  unsigned int power = qel_ceil_log2(lowest);
  // The one case this refuses is 2^63, since the lowest bit of a 64-bit value cannot give a higher
  // power.
  if (power > 62) return false;
  if (file->state.linker_input) {
    // An alignment that is no power of two asks for nothing a link can
    // honour; taking its lowest bit would hide the damage until an output
    // of gigabytes (the reference linker refuses it too).
    if (hdr->sh_addralign != lowest) {
      _qel_report_error("%pB: section `%s' has an sh_addralign of %#" PRIx64
                        ", which is not a power of 2",
                        file, name, hdr->sh_addralign);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    // The limit applies to link inputs only; other users can still open a file with a larger
    // alignment.
    const unsigned int most = qel_elf_link_alignment_limit(file);
    if (power > most) {
      _qel_report_error("%pB: section `%s' has an sh_addralign of %#" PRIx64
                        ", more than a link output can hold (2^%u)",
                        file, name, hdr->sh_addralign, most);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
  }
  section->alignment_power = power;
  // Thread-local storage is memory of the program: a link input's TLS
  // section that is not allocated has no place in the TLS segment nor
  // among the unallocated sections.  (Notes the link driver names itself.)
  if (file->state.linker_input && (hdr->sh_flags & SHF_TLS) && !(hdr->sh_flags & SHF_ALLOC) &&
      hdr->sh_type != SHT_NULL && hdr->sh_type != SHT_NOTE) {
    _qel_report_error("%pB: section `%s' is thread-local (SHF_TLS) but not allocated (SHF_ALLOC)",
                      file, name);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }

  // 7: link-once sections outside groups.
  if (starts_with(name, ".gnu.linkonce") && !info->next_in_group)
    flags |= SECTION_COMDAT;

  // 8: store the flags; the back end may object.
  if (!qel_section_set_flags(section, flags)) return false;
  if (bed->section_flags_for_header && !bed->section_flags_for_header(hdr))
    return false;

  // 9: notes are read at once.
  if (hdr->sh_type == SHT_NOTE && hdr->sh_size != 0) {
    qel_byte *buffer = nullptr;
    // The buffer is on loan and goes back through the release call below. The parser's result is
    // not used, so a malformed note does not keep the section from loading.
    if (!_qel_elf_fetch_section_contents(file, section, &buffer)) return false;
    _qel_elf_parse_notes(file, reinterpret_cast<const char *>(buffer),
                         hdr->sh_size, hdr->sh_offset, hdr->sh_addralign);
    _qel_elf_release_section_contents(section, buffer);
  }

  // 10: load address from the segments.
  if ((flags & SECTION_ALLOCATED) && data->phdr) {
    const Elf_Internal_ProgramHeader *phdrs = data->phdr;
    unsigned int phnum = data->elf_header.e_phnum;
    bool all_zero_paddr = true;
    unsigned int loads = 0;
    // Both facts need the whole table: whether a physical address is set at all, and how many
    // segments really load something.
    for (unsigned int i = 0; i < phnum; i++) {
      if (phdrs[i].p_paddr != 0) all_zero_paddr = false;
      if (phdrs[i].p_type == PT_LOAD && phdrs[i].p_memsz != 0) loads++;
    }
    // With several loadable segments and no physical address anywhere, the zeros carry no
    // information. Using them would place the segments on top of each other, so the load address
    // stays equal to vma.
    if (all_zero_paddr && loads > 1) return true;
    bool tls = (hdr->sh_flags & SHF_TLS) != 0;
    for (unsigned int i = 0; i < phnum; i++) {
      const Elf_Internal_ProgramHeader *p = &phdrs[i];
      // Thread-local sections are matched against the TLS segment and the others against loadable
      // segments, because the two can cover the same addresses.
      bool kind_ok = (p->p_type == PT_LOAD && !tls) ||
                     (p->p_type == PT_TLS && tls);
      if (!kind_ok) continue;
      // A section with contents must lie entirely inside the segment's bytes in the file.
      // Zero-fill sections have no such bytes and are placed by address alone.
      if (hdr->sh_type != SHT_NOBITS &&
          !(hdr->sh_offset >= p->p_offset &&
            hdr->sh_offset - p->p_offset + hdr->sh_size <= p->p_filesz))
        continue;
      uint64_t size =
          (hdr->sh_type == SHT_NOBITS && tls && p->p_type != PT_TLS)
              ? 0
              : hdr->sh_size;
      if (!(hdr->sh_addr >= p->p_vaddr &&
            hdr->sh_addr - p->p_vaddr + size <= p->p_memsz))
        continue;
      // Loaded sections are placed by file offset: offset 0x1200 in a segment at offset 0x1000
      // with physical address 0x8000 gives 0x8200, before the division by octets. The others use
      // their distance from the segment's virtual address.
      if (flags & SECTION_LOADED)
        section->lma = (p->p_paddr + hdr->sh_offset - p->p_offset) / octets;
      else
        section->lma = (p->p_paddr + hdr->sh_addr - p->p_vaddr) / octets;
      if (hdr->sh_addr >= p->p_vaddr &&
          hdr->sh_addr + hdr->sh_size <= p->p_vaddr + p->p_memsz)
        break;
    }
  }
  // 11: compressed debugging sections read plain, or compressed in
  // memory for a copy, when the file was opened that way.
  constexpr flagword debug = SECTION_DEBUG_INFO | SECTION_HAS_CONTENTS |
                             SECTION_OCTET_ADDRESSED;
  // A link copies contents as they read: compressed bytes that are not
  // read plain would reach the output as if they were the contents.
  const bool linked_compressed = file->state.linker_input &&
                                 (hdr->sh_flags & SHF_COMPRESSED) && hdr->sh_type != SHT_NOBITS;
  auto refuse_compressed = [&] {
    _qel_report_error("%pB: section `%s' is compressed in a way the link cannot read "
                      "(SHF_COMPRESSED outside a debugging section, or an unknown kind)",
                      file, name);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  };
  // All three flags are required, so sections that are not full debugging sections, or files
  // opened without either option, stop here. A compressed link input is then refused; anything
  // else is left as it is.
  if ((section->flags & debug) != debug ||
      !(file->flags & (FILE_DECOMPRESS_DEBUG | FILE_COMPRESS_DEBUG)))
    return linked_compressed ? refuse_compressed() : true;
  int header_size = 0;
  qel_size_type plain_size = 0;
  unsigned int header_power = 0, kind = 0;
  // A negative header size or a plain size of 0 means the compression header could not be used, so
  // the section does not count as compressed even if the query succeeded.
  bool compressed = qel_section_compression_info(file, section, &header_size,
                                                 &plain_size, &header_power, &kind) &&
                    header_size >= 0 && plain_size != 0;
  // Decompression is tried first, so it wins when a file was opened with both options.
  if ((file->flags & FILE_DECOMPRESS_DEBUG) && compressed) {
    if (!qel_prepare_section_decompress(file, section)) {
      _qel_report_error("%pB: unable to decompress section %s", file, name);
      return false;
    }
    // In a link the old-style name is changed too, because the contents will be read plain and the
    // section should go together with its .debug counterparts.
    if (file->state.linker_input && name[1] == 'z') {
      char *renamed = qel_elf_zdebug_rename(file, name);
      if (!renamed) return false;
      qel_section_rename(section, renamed);
    }
    return true;
  }
  if (linked_compressed) return refuse_compressed();
  if (!(file->flags & FILE_COMPRESS_DEBUG) || section->size == 0 ||
      header_size < 0 || plain_size == 0)
    return true;
  unsigned int wanted = 0;
  if (file->flags & FILE_ELF_COMPRESSION_HEADER)
    wanted = (file->flags & FILE_USE_ZSTD) ? QEL_ELFCOMPRESS_ZSTD
                                           : QEL_ELFCOMPRESS_ZLIB;
  // Contents already compressed in the wanted format are kept. Only plain sections, or those
  // compressed in another format, are prepared again.
  if ((!compressed || kind != wanted) &&
      !qel_prepare_section_compress(file, section)) {
    _qel_report_error("%pB: unable to compress section %s", file, name);
    return false;
  }
  return true;
}

// Null means either that the index is out of range or that the header has no library section, as
// with a static symbol table that is not allocated. Callers have to test for it.
asection *qel_elf_section_at_index(qel *file, unsigned int index) {
  elf_file_data *data = elf_tdata(file);
  if (!data || index >= data->num_elf_sections) return nullptr;
  return data->elf_sect_ptr[index]->owner_section;
}

unsigned int _qel_elf_index_of_section(qel *file, asection *section) {
  unsigned int index = SHN_BAD;
  elf_section_info *info =
      qel_is_standard_section(section) ? nullptr : elf_section_data(section);
  // Index 0 is the null header, so a this_idx of 0 means that no number has been assigned yet, and
  // the special sections are tried instead.
  if (info && info->this_idx != 0)
    index = unsigned(info->this_idx);
  else if (qel_is_abs_section(section))
    index = SHN_ABS;
  else if (section->flags & SECTION_COMMON)
    index = SHN_COMMON;
  else if (qel_is_und_section(section))
    index = SHN_UNDEF;
  const elf_backend_data *bed = get_elf_backend_data(file);
  // The back end has the last word and may replace even an index found above. It is asked before
  // the error test, so it can also supply one for a section that had none.
  if (bed->index_for_section) {
    int value = int(index);
    if (bed->index_for_section(file, section, &value)) index = unsigned(value);
  }
  if (index == SHN_BAD) qel_set_error(QEL_E_UNREPRESENTABLE);
  return index;
}

// Contents that are mapped are handed out directly and not copied, so the caller must not assume
// the buffer is its own. Buffers obtained here go back through _qel_elf_release_section_contents.
bool _qel_elf_fetch_section_contents(qel *file, asection *section,
                                     qel_byte **buffer) {
  if (section->contents_mapped && section->contents) {
    *buffer = section->contents;
    return true;
  }
  return qel_malloc_and_get_section(file, section, buffer);
}

void _qel_elf_release_section_contents(asection *section, qel_byte *buffer) {
  if (!buffer) return;
  elf_section_info *info = elf_section_data(section);
  // Memory in the arena is released together with the arena and must not reach free(). It is
  // recognised by comparing the buffer with the two places that keep contents.
  if (section->contents_in_arena &&
      (buffer == section->contents || (info && buffer == info->this_hdr.contents)))
    return;
  // Both pointers to the buffer are cleared before it is freed, so neither the section nor its
  // header is left pointing at released memory.
  if (section->contents == buffer) section->contents = nullptr;
  if (info && info->this_hdr.contents == buffer) info->this_hdr.contents = nullptr;
  free(buffer);
}

// Walks the notes in a block of `size` bytes that starts at `offset` in the file. Object files
// keep probe notes, properties and the build id; for core files each note goes to the core reader.
// False means a malformed block, a failed allocation or a note that was refused.
bool _qel_elf_parse_notes(qel *file, const char *bytes, uint64_t size,
                          uint64_t offset, uint64_t alignment) {
  // Small values, 0 and 1 among them, are read as the usual 4-byte alignment. Apart from that only
  // 8 is accepted.
  if (alignment <= 4)
    alignment = 4;
  else if (alignment != 8)
    return false;
  if (size == 0) return true;
  // Rounds up with a mask, which works because the alignment is 4 or 8: with 4, 17 becomes 20 and
  // 16 stays 16.
  auto align = [alignment](uint64_t v) {
    return (v + alignment - 1) & ~(alignment - 1);
  };
  const qel_target_vector *t = file->target;
  uint64_t pos = 0;
  // A note header is three 32-bit words, so 12 bytes must remain before any of it may be read.
  while (size - pos >= 12) {
    const char *note = bytes + pos;
    uint64_t remaining = size - pos;
    Elf_Internal_NoteEntry in;
    in.type = t->header_get32(note + 8);
    in.namesz = t->header_get32(note);
    // Written as a subtraction so that a huge name size cannot wrap around; the loop condition
    // guarantees that at least 12 bytes remain.
    if (in.namesz > remaining - 12) return false;
    in.descsz = t->header_get32(note + 4);
    in.namedata = note + 12;
    // The descriptor starts at the next aligned place after header and name. A 4-byte name gives
    // 12 + 4 = 16, and a 5-byte name with alignment 4 gives 20.
    uint64_t desc_start = align(12 + in.namesz);
    in.descdata = note + desc_start;
    in.descpos = offset + pos + desc_start;
    // An empty descriptor may sit at or even past the end of the block, since nothing is read from
    // it. Otherwise the start is tested first, so the subtraction cannot go below zero.
    if (in.descsz != 0 &&
        (desc_start >= remaining || in.descsz > remaining - desc_start))
      return false;

    switch (qel_format_of(file)) {
      case FORMAT_OBJECT:
        // The sizes compared here and below include the closing zero byte of the name, hence 8 for
        // seven letters and 4 for three.
        if (in.namesz == 8 && memcmp(in.namedata, "stapsdt", 8) == 0 &&
            in.type == NT_STAPSDT) {
          auto *copy = static_cast<stapsdt_note_copy *>(qel_arena_alloc(
              file, sizeof(stapsdt_note_copy) + in.descsz));
          if (!copy) return false;
          copy->size = in.descsz;
          memcpy(copy->data, in.descdata, in.descsz);
          // Each note is put at the front, so the list ends up in the reverse of file order. The
          // copy is needed because the caller releases the buffer after parsing.
          copy->next = elf_tdata(file)->sdt_notes;
          elf_tdata(file)->sdt_notes = copy;
        } else if (in.namesz == 4 && memcmp(in.namedata, "GNU", 4) == 0) {
          if (in.type == NT_GNU_PROPERTY_TYPE_0) {
            if (!qel_elf::read_property_note(file, &in)) return false;
          } else if (in.type == NT_GNU_BUILD_ID) {
            if (in.descsz == 0) return false;
            auto *id = static_cast<qel_build_ident *>(
                qel_arena_alloc(file, sizeof(qel_build_ident) + in.descsz));
            if (!id) return false;
            id->size = in.descsz;
            memcpy(id->data, in.descdata, in.descsz);
            // If a file has several build ids, the last one read is kept.
            file->build_id = id;
          }
        }
        break;
      case FORMAT_CORE:
        if (!_qel_elf_core_read_owner_note(file, &in)) return false;
        break;
      default:
        return true;
    }
    uint64_t next = align(desc_start + in.descsz);
    // The last note may lack its final padding, so reaching or passing the end here counts as a
    // proper finish. A descriptor of 5 bytes at the end is accepted without the 3 bytes after it.
    if (next >= remaining) return true;
    pos += next;
  }
  // The walk arrives here with fewer than 12 bytes left over, too few for another header, and the
  // block is then reported as malformed.
  return pos >= size;
}

// Drops the `z` after the dot, so .zdebug_info becomes .debug_info. The name must have at least
// two characters; the result lives in the file's arena and is not freed by the caller.
char *qel_elf_zdebug_rename(qel *file, const char *name) {
  size_t length = strlen(name);
  // The old length is exactly enough, because the letter removed makes room for the closing zero:
  // .zdebug_info has 12 characters, and the new name has 11 plus the zero.
  char *renamed = static_cast<char *>(qel_arena_alloc(file, length));
  if (!renamed) return nullptr;
  renamed[0] = '.';
  memcpy(renamed + 1, name + 2, length - 1);
  return renamed;
}
