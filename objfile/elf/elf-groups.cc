// Section groups and link order of ELF files, the group queries of the
// target vectors, and the special-section rules that give new sections
// the type and flags their names imply.
#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"

namespace {

constexpr uint64_t A = SHF_ALLOC, W = SHF_WRITE, X = SHF_EXECINSTR,
                   T = SHF_TLS, E = SHF_EXCLUDE;

// The suffix field selects how rule_matches compares: 0 wants the exact name, -1 accepts whatever
// follows the prefix, -2 wants the end of the name or a dot after it, and a positive value is the
// length of a required ending. sizeof counts the terminator, hence the minus one.
#define RULE(name, suffix, type, flags) \
  {name, sizeof(name) - 1, suffix, type, flags}
// The null prefix ends the loop in _qel_elf_special_section_match, so each table needs it as its
// last entry.
#define END_RULES {nullptr, 0, 0, 0, 0}

// With -2, ".bss" and ".bss.cache" match but ".bssx" does not.
constexpr elf_special_section rules_b[] = {
    RULE(".bss", -2, SHT_NOBITS, A | W), END_RULES};
constexpr elf_special_section rules_c[] = {
    RULE(".comment", 0, SHT_PROGBITS, 0), RULE(".ctf", 0, SHT_PROGBITS, 0),
    END_RULES};
// ".data1" needs its own rule because -2 does not let a digit follow ".data".
constexpr elf_special_section rules_d[] = {
    RULE(".data", -2, SHT_PROGBITS, A | W),
    RULE(".data1", 0, SHT_PROGBITS, A | W),
    RULE(".debug", 0, SHT_PROGBITS, 0),
    RULE(".debug_line", 0, SHT_PROGBITS, 0),
    RULE(".debug_info", 0, SHT_PROGBITS, 0),
    RULE(".debug_abbrev", 0, SHT_PROGBITS, 0),
    RULE(".debug_aranges", 0, SHT_PROGBITS, 0),
    RULE(".dynamic", 0, SHT_DYNAMIC, A),
    RULE(".dynstr", 0, SHT_STRTAB, A),
    RULE(".dynsym", 0, SHT_DYNSYM, A),
    END_RULES};
constexpr elf_special_section rules_f[] = {
    RULE(".fini", 0, SHT_PROGBITS, A | X),
    RULE(".fini_array", -2, SHT_FINI_ARRAY, A | W), END_RULES};
constexpr elf_special_section rules_g[] = {
    RULE(".gnu.linkonce.b", -2, SHT_NOBITS, A | W),
    RULE(".gnu.linkonce.n", -2, SHT_NOBITS, A | W),
    RULE(".gnu.linkonce.p", -2, SHT_PROGBITS, A | W),
    RULE(".gnu.lto_", -1, SHT_PROGBITS, E),
    RULE(".got", 0, SHT_PROGBITS, A | W),
    RULE(".gnu_object_only", 0, SHT_GNU_OBJECT_ONLY, E),
    RULE(".gnu.version", 0, SHT_GNU_versym, 0),
    RULE(".gnu.version_d", 0, SHT_GNU_verdef, 0),
    RULE(".gnu.version_r", 0, SHT_GNU_verneed, 0),
    RULE(".gnu.liblist", 0, SHT_GNU_LIBLIST, A),
    RULE(".gnu.conflict", 0, SHT_RELA, A),
    RULE(".gnu.hash", 0, SHT_GNU_HASH, A),
    END_RULES};
constexpr elf_special_section rules_h[] = {RULE(".hash", 0, SHT_HASH, A),
                                           END_RULES};
constexpr elf_special_section rules_i[] = {
    RULE(".init", 0, SHT_PROGBITS, A | X),
    RULE(".init_array", -2, SHT_INIT_ARRAY, A | W),
    RULE(".interp", 0, SHT_PROGBITS, 0), END_RULES};
constexpr elf_special_section rules_l[] = {RULE(".line", 0, SHT_PROGBITS, 0),
                                           END_RULES};
constexpr elf_special_section rules_n[] = {
    RULE(".noinit", -2, SHT_NOBITS, A | W),
    RULE(".note.GNU-stack", 0, SHT_NOTE, 0), RULE(".note", -1, SHT_NOTE, 0),
    END_RULES};
// Order matters, since the first match wins: ".persistent.bss" also fits the ".persistent" rule,
// which would give it SHT_PROGBITS instead of SHT_NOBITS.
constexpr elf_special_section rules_p[] = {
    RULE(".persistent.bss", 0, SHT_NOBITS, A | W),
    RULE(".persistent", -2, SHT_PROGBITS, A | W),
    RULE(".preinit_array", -2, SHT_PREINIT_ARRAY, A | W),
    RULE(".plt", 0, SHT_PROGBITS, A | X), END_RULES};
// The ".rel" rule accepts loose tails, so the longer names beginning with ".rel" must stand before
// it. Otherwise ".rela.text" could be taken for SHT_REL.
constexpr elf_special_section rules_r[] = {
    RULE(".rodata", -2, SHT_PROGBITS, A), RULE(".rodata1", 0, SHT_PROGBITS, A),
    RULE(".relr.dyn", 0, SHT_RELR, A), RULE(".rela", -1, SHT_RELA, 0),
    RULE(".relro_padding", 0, SHT_NOBITS, A | W),
    RULE(".rel", -1, SHT_REL, 0), END_RULES};
// ".stabstr" is written out because its prefix is the first 5 characters, ".stab", and its
// required ending the last 3, "str". That matches ".stabstr" and also ".stab.indexstr".
constexpr elf_special_section rules_s[] = {
    RULE(".shstrtab", 0, SHT_STRTAB, 0), RULE(".strtab", 0, SHT_STRTAB, 0),
    RULE(".symtab", 0, SHT_SYMTAB, 0),
    {".stabstr", 5, 3, SHT_STRTAB, 0}, END_RULES};
constexpr elf_special_section rules_t[] = {
    RULE(".text", -2, SHT_PROGBITS, A | X),
    RULE(".tbss", -2, SHT_NOBITS, A | W | T),
    RULE(".tdata", -2, SHT_PROGBITS, A | W | T), END_RULES};
constexpr elf_special_section rules_z[] = {
    RULE(".zdebug_line", 0, SHT_PROGBITS, 0),
    RULE(".zdebug_info", 0, SHT_PROGBITS, 0),
    RULE(".zdebug_abbrev", 0, SHT_PROGBITS, 0),
    RULE(".zdebug_aranges", 0, SHT_PROGBITS, 0), END_RULES};

// Tables by the name's second character, 'b' to 'z'.
constexpr const elf_special_section *rules_by_letter[25] = {
    rules_b, rules_c, rules_d, nullptr, rules_f, rules_g, rules_h, rules_i,
    nullptr, nullptr, rules_l, nullptr, rules_n, nullptr, rules_p, nullptr,
    rules_r, rules_s, rules_t, nullptr, nullptr, nullptr, nullptr, nullptr,
    rules_z};

// Compares one name with one rule according to the rule's suffix code.
bool rule_matches(const char *name, const elf_special_section &r,
                  bool uses_rela) {
  size_t length = strlen(name);
  if (r.suffix_length == 0) return strcmp(name, r.prefix) == 0;
  if (r.suffix_length == -1) {
    if (strncmp(name, r.prefix, r.prefix_length) != 0) return false;
    // Where sections default to RELA, the ".rel" rule is narrowed: ".rel.text" still matches, but
    // ".relfoo" does not become a relocation section by accident.
    if (uses_rela && r.type == SHT_REL)
      return name[r.prefix_length] == '\0' || name[r.prefix_length] == '.';
    return true;
  }
  if (r.suffix_length == -2)
    return strncmp(name, r.prefix, r.prefix_length) == 0 &&
           (name[r.prefix_length] == '\0' || name[r.prefix_length] == '.');
  size_t suffix = size_t(r.suffix_length);
  // The length test keeps prefix and ending from overlapping and the memcmp from starting before
  // the name: ".stabstr" needs at least 5 + 3 characters.
  return length >= r.prefix_length + suffix &&
         strncmp(name, r.prefix, r.prefix_length) == 0 &&
         memcmp(name + length - suffix, r.prefix + r.prefix_length, suffix) ==
             0;
}

// The group signature of group header `index`; NULL after a report.
const char *group_signature(qel *file, const Elf_Internal_Shdr *group,
                            unsigned int index) {
  // The group header names its symbol table in sh_link and the signature symbol in sh_info. The
  // link is checked for range and type before the table is used.
  elf_file_data *data = elf_tdata(file);
  unsigned int count = data->num_elf_sections;
  if (group->sh_link >= count ||
      data->elf_sect_ptr[group->sh_link]->sh_type != SHT_SYMTAB ||
      !_qel_elf_load_section_header(file, group->sh_link))
    return nullptr;
  Elf_Internal_Shdr *symtab = data->elf_sect_ptr[group->sh_link];
  // The signature index is used to index the symbol table: one outside it
  // makes the group corrupt.
  uint64_t symbols = symtab->sh_size / elf_class_of(file)->sym_bytes;
  if (group->sh_info >= symbols) {
    _qel_report_error(
        "%pB: section group [%u] is corrupt: signature symbol index %u is not"
        " below the symbol count %lu",
        file, index, group->sh_info, (unsigned long)symbols);
    return nullptr;
  }
  Elf_Internal_Sym sym;
  if (!qel_elf_get_elf_syms(file, symtab, 1, group->sh_info, &sym, nullptr,
                            nullptr))
    return nullptr;
  // A section symbol usually has no name of its own, so the name of the section it stands for
  // becomes the signature.
  if (sym.st_name == 0 && elf_st_type(sym.st_info) == STT_SECTION &&
      sym.st_shndx < count)
    return qel_elf_lookup_string(file, data->elf_header.e_shstrndx,
                                 data->elf_sect_ptr[sym.st_shndx]->sh_name);
  return qel_elf_lookup_string(file, symtab->sh_link, sym.st_name);
}

// Turns the contents of one group section into links: the group section points at one member, and
// the members form a ring through next_in_group. Each linked member also records the signature and
// the group section. False means that the group was unusable or, for a link input, damaged.
bool setup_group(qel *file, unsigned int index) {
  elf_file_data *data = elf_tdata(file);
  unsigned int count = data->num_elf_sections;
  Elf_Internal_Shdr *hdr = data->elf_sect_ptr[index];
  asection *group = hdr->owner_section;
  // The contents are an array of 4-byte words, so other sizes cannot be walked.
  if (hdr->sh_size < 4 || hdr->sh_size % 4 != 0 || hdr->sh_entsize != 4 ||
      !group) {
    _qel_report_error("%pB: section group entry number %u is corrupt", file,
                      index);
    return false;
  }
  // A group with just the flag word has no members; it is accepted without looking up a signature.
  if (hdr->sh_size < 8) return true;
  qel_byte *contents = nullptr;
  if (!qel_malloc_and_get_section(file, group, &contents)) {
    _qel_report_error("%pB: could not read contents of group [%u]", file,
                      index);
    return false;
  }
  bool ok = true;
  asection *previous = nullptr;
  const char *signature = nullptr;
  unsigned int words = unsigned(hdr->sh_size / 4);
  // A damaged group lists garbage entry after entry: one message says so.
  bool damaged = false;
  auto invalid_entry = [&](uint32_t idx) {
    if (!damaged)
      _qel_report_error("%pB: invalid entry (%#x) in group [%u]", file, idx, index);
    damaged = true;
  };
  // Word 0 holds the flags, so the walk goes from the last word down to word 1. With 16 bytes of
  // contents it visits words 3, 2 and 1.
  for (unsigned int w = words; w-- > 1;) {
    uint32_t idx = uint32_t(file->target->header_get32(contents + 4 * w));
    // Index 0, an index outside the section table and another group are not valid members. The
    // entry is skipped and the walk goes on.
    if (idx == 0 || idx >= count ||
        data->elf_sect_ptr[idx]->sh_type == SHT_GROUP) {
      invalid_entry(idx);
      continue;
    }
    Elf_Internal_Shdr *member_hdr = data->elf_sect_ptr[idx];
    member_hdr->sh_flags |= SHF_GROUP;
    asection *member = member_hdr->owner_section;
    if (!member) {
      // Relocation sections may have no section of their own here and are passed over quietly;
      // another type without one counts as damage.
      if (member_hdr->sh_type != SHT_REL && member_hdr->sh_type != SHT_RELA) {
        const char *name = qel_elf_lookup_string(
            file, data->elf_header.e_shstrndx, member_hdr->sh_name);
        if (!damaged)
          _qel_report_error("%pB: unexpected type (%#x) section `%s' in group [%u]",
                            file, member_hdr->sh_type, name ? name : "", index);
        damaged = true;
      }
      continue;
    }
    elf_section_info *info = elf_section_data(member);
    info->this_hdr.sh_flags |= SHF_GROUP;
    // A member already tied to this group is a repeated entry and is skipped silently. One claimed
    // by a different group stays there and counts as damage here.
    if (info->group_section) {
      if (info->group_section != group) invalid_entry(idx);
      continue;
    }
    // The first usable member starts a ring of one, and the signature is looked up once for the
    // whole group. If that fails, both links are undone so that no half-built group remains, and
    // the break still reaches free().
    if (!previous) {
      info->next_in_group = member;
      elf_section_data(group)->next_in_group = member;
      signature = group_signature(file, hdr, index);
      if (!signature) {
        info->next_in_group = nullptr;
        elf_section_data(group)->next_in_group = nullptr;
        ok = false;
        break;
      }
    } else {
      // Inserts the new member after the previous one and keeps the ring closed. For entries 3, 4,
      // 5 the walk starts with 5, then makes 5-4-5, then 5-4-3-5, with the group section pointing
      // at 5.
      elf_section_info *prev = elf_section_data(previous);
      info->next_in_group = prev->next_in_group;
      prev->next_in_group = member;
    }
    info->group_name = signature;
    info->group_section = group;
    previous = member;
  }
  if (ok && (file->target->header_get32(contents) & GRP_COMDAT))
    group->flags |= SECTION_COMDAT;
  free(contents);
  // A group that lists entries but linked none of them fails.
  if (!previous) ok = false;
  // A link would copy the group with members that do not add up: a link
  // input with a damaged group is refused.
  if (damaged && file->state.linker_input) ok = false;
  return ok;
}

}  // namespace

// Rules are tried in table order and the first match is returned. A null table gives null, as for
// letters without rules.
const elf_special_section *_qel_elf_special_section_match(
    const char *name, const elf_special_section *table, bool uses_rela) {
  for (; table && table->prefix; table++)
    if (rule_matches(name, *table, uses_rela)) return table;
  return nullptr;
}

const elf_special_section *_qel_elf_special_section_for(qel *file,
                                                        asection *section) {
  const char *name = section->name;
  if (!name) return nullptr;
  bool rela = section->use_rela;
  const elf_backend_data *bed = get_elf_backend_data(file);
  // The back end's own table is searched first, so it can override a generic rule.
  if (const elf_special_section *r =
          _qel_elf_special_section_match(name, bed->special_sections, rela))
    return r;
  // The range test guards the array index. For ".text", 't' - 'b' is 18, which selects rules_t;
  // the name "." stops here because its second character is the terminator.
  if (name[0] != '.' || name[1] < 'b' || name[1] > 'z') return nullptr;
  return _qel_elf_special_section_match(name, rules_by_letter[name[1] - 'b'],
                                        rela);
}

bool _qel_elf_attach_section_info(qel *file, asection *section) {
  return _qel_elf_attach_section_data_sized(file, section, sizeof(elf_section_info));
}

// Lets a back end ask for a larger record, which must still begin with elf_section_info because
// the shared code reads it as one. A record that is already attached is kept, and `size` is then
// not used.
bool _qel_elf_attach_section_data_sized(qel *file, asection *section, size_t size) {
  if (!section->section_data) {
    void *info = qel_arena_alloc_zeroed(file, size);
    if (!info) return false;
    section->section_data = info;
  }
  const elf_backend_data *bed = get_elf_backend_data(file);
  // Set before the hook below, since rule matching reads use_rela from the section.
  section->use_rela = elf_backend_flag(bed, ELF_BE_DEFAULT_RELA);
  if (bed->special_section_for) {
    if (const elf_special_section *r = bed->special_section_for(file, section)) {
      // If no rule applies, the type and flags stay as they were, which is zero in a fresh record.
      elf_section_info *info = elf_section_data(section);
      info->this_hdr.sh_type = r->type;
      info->this_hdr.sh_flags = r->attr;
    }
  }
  return _qel_default_section_created(file, section);
}

// Makes two passes, first over link-order sections and then over groups. Errors are collected
// instead of ending the walk, so one call reports problems in several sections. It relies on the
// section headers being loaded and their sections created.
bool _qel_elf_setup_links_and_groups(qel *file) {
  elf_file_data *data = elf_tdata(file);
  unsigned int count = data->num_elf_sections;
  bool ok = true;
  for (asection *s = file->sections_first; s; s = s->next) {
    elf_section_info *info = elf_section_data(s);
    if (!info || !(info->this_hdr.sh_flags & SHF_LINK_ORDER)) continue;
    uint32_t link = info->this_hdr.sh_link;
    // A zero link is accepted as naming no section, without a report.
    if (link == 0) {
      info->linked_to = nullptr;
      continue;
    }
    // The range is tested before the lookup; a failed lookup also ends in a null linked_to and a
    // false result.
    asection *target = link < count ? qel_elf_section_at_index(file, link)
                                    : nullptr;
    if (!target) {
      _qel_report_error("%pB: sh_link [%d] in section `%pA' is incorrect",
                        s->owner, int(link), s);
      ok = false;
    }
    info->linked_to = target;
  }
  // Starts at 1 because ELF reserves section index 0.
  for (unsigned int i = 1; i < count; i++)
    if (data->elf_sect_ptr[i]->sh_type == SHT_GROUP && !setup_group(file, i))
      ok = false;
  return ok;
}

// Also true for the group section itself once it has members, since setup_group sets its
// next_in_group too.
bool _qel_elf_section_in_group(qel *, const asection *section) {
  elf_section_info *info = elf_section_data(section);
  return info && info->next_in_group != nullptr;
}

// Tests group_section, which setup_group sets on members alone, so a group section that is not
// itself a member gives null here.
const char *_qel_elf_group_signature(qel *, const asection *section) {
  elf_section_info *info = elf_section_data(section);
  return info && info->group_section ? info->group_name : nullptr;
}
