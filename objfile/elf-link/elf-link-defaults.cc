// Defaults of the ELF back-end records for linking and small link
// operations: common symbols, GOT entry size, the dynamic relocation
// section of an input section, start/stop (bounds) symbols, input-section
// flag filters and the GOT-offset pass before the final link.
#include "objfile/elf-link/elf-link-defaults.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "objfile/elf-link/elf-final-link.h"
#include "objfile/elf/elf-common.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

qel_hash_entry *elf_new_first_hash_entry(qel_hash_entry *entry,
                                         qel_hash_table *table,
                                         const char *name) {
  // A caller may pass storage it has already allocated, for instance for a larger entry type; only
  // a null `entry` is allocated here. The base initialiser runs before `file` is cleared.
  if (!entry)
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(elf_first_hash_entry)));
  if (!entry) return nullptr;
  entry = qel_hash_new_entry(entry, table, name);
  if (entry) reinterpret_cast<elf_first_hash_entry *>(entry)->file = nullptr;
  return entry;
}

// Reads exactly `count` bytes into a heap buffer of the larger of `size` and `count`, which the
// caller must free. With size 101 and count 100, the last byte is left unset for the caller to
// fill.
qel_byte *elf_read_exact(qel *input, qel_size_type size, qel_size_type count) {
  // Checking against the file size first avoids a large allocation for a count the file cannot
  // satisfy. Recorded sizes of 0 and 1 skip the check, and the read itself then decides.
  if (input->file_size > 1 && input->file_size < count) {
    qel_set_error(QEL_E_TRUNCATED);
    return nullptr;
  }
  auto *buffer = static_cast<qel_byte *>(qel_heap_alloc(size > count ? size : count));
  if (!buffer) return nullptr;
  if (qel_read_bytes(buffer, count, input) != count) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

bool _qel_elf_is_common_symbol(qel *, Elf_Internal_Sym *symbol) {
  return symbol->st_shndx == SHN_COMMON;
}

unsigned int _qel_elf_common_shndx(asection *) { return SHN_COMMON; }

asection *_qel_elf_common_section_record(asection *) { return QEL_COM_SECTION; }

// Every entry is one address wide whatever the symbol: 8 bytes for a 64-bit class, 4 for a 32-bit
// one.
qel_size_type _qel_elf_got_entry_bytes(qel *file, elf_link_hash_entry *, qel *,
                                       unsigned long) {
  return elf_class_of(file)->address_bits / 8;
}

asection *_qel_elf_get_dynamic_reloc_section(asection *section,
                                             qel *dynamic_object,
                                             unsigned int alignment_power,
                                             qel *input, bool rela) {
  elf_section_info *sd = elf_section_data(section);
  // The result is cached in the input section's data, so later calls return it without looking at
  // the name, alignment or `rela` again.
  if (sd->sreloc) return sd->sreloc;
  const char *prefix = rela ? ".rela" : ".rel";
  // The extra byte is for the terminator: ".rela" and ".data" need 5 + 5 + 1 = 11.
  size_t n = strlen(prefix) + strlen(section->name) + 1;
  char *name = static_cast<char *>(qel_arena_alloc(input, n));
  if (!name) return nullptr;
  snprintf(name, n, "%s%s", prefix, section->name);
  asection *r = nullptr;
  // Only linker-made sections match, so a section of the same name that came with the object's own
  // contents is not taken. Input sections that share a name share one relocation section, and one
  // found here keeps the alignment and type it already has.
  for (asection *s = dynamic_object->sections_first; s; s = s->next)
    if ((s->flags & SECTION_LINKER_MADE) && strcmp(s->name, name) == 0) {
      r = s;
      break;
    }
  if (!r) {
    flagword flags = SECTION_HAS_CONTENTS | SECTION_READ_ONLY |
                     SECTION_CONTENTS_IN_MEMORY | SECTION_LINKER_MADE;
    // Relocations are loaded at run time only if the section they apply to is.
    if (section->flags & SECTION_ALLOCATED)
      flags |= SECTION_ALLOCATED | SECTION_LOADED;
    r = qel_add_section_with_flags(dynamic_object, name, flags);
    if (r) {
      elf_section_data(r)->this_hdr.sh_type = rela ? SHT_RELA : SHT_REL;
      if (alignment_power > 62)
        r = nullptr;
      else
        r->alignment_power = alignment_power;
    }
  }
  sd->sreloc = r;
  return r;
}

// Defines `name` at the start of `section` if the link wants it and no object has defined it. A
// null result means that the symbol was left alone, because it is unknown, common, already defined
// by an object, or not referred to in a way that counts.
qel_link_hash_entry *qel_elf_make_start_stop_symbol(qel_link_info *link,
                                                    const char *name,
                                                    asection *section) {
  qel_link_hash_entry *g =
      qel_link_symbol_lookup(link->hash, name, false, false, true);
  if (!g) return nullptr;
  auto *h = reinterpret_cast<elf_link_hash_entry *>(g);
  const bool undefined =
      g->kind == LINK_HASH_UNDEFINED || g->kind == LINK_HASH_UNDEFWEAK;
  // A definition that comes only from a shared library does not block this one: the output's own
  // bounds replace it.
  const bool qualifies =
      undefined || (g->kind != LINK_HASH_COMMON && !h->has(ELF_LINK_DEF_IN_OBJECT) &&
                    (h->has(ELF_LINK_REF_FROM_OBJECT) || h->has(ELF_LINK_DEF_IN_SHARED)));
  if (!qualifies) return nullptr;
  // This must be read before the flags change below, which clear the mark of a shared definition.
  const bool shared_seen = h->has(ELF_LINK_REF_FROM_SHARED) || h->has(ELF_LINK_DEF_IN_SHARED);
  g->kind = LINK_HASH_DEFINED;
  g->u.def.section = section;
  g->u.def.value = 0;
  h->flags |= ELF_LINK_DEF_IN_OBJECT | ELF_LINK_START_STOP;
  h->flags &= ~ELF_LINK_DEF_IN_SHARED;
  // Version details recorded for an earlier definition do not apply to the one made here.
  h->version_info = nullptr;
  h->vtable_info = section;  // the section the bounds are of
  if (name[0] == '.') {
    const elf_backend_data *bed = get_elf_backend_data(link->output_file);
    if (bed->make_symbol_local)
      bed->make_symbol_local(link, h, true);
  } else {
    // Only the two visibility bits are replaced, and only if the symbol has default visibility, so
    // an explicit choice survives. An `other` of 0x60 with a visibility of 3 becomes 0x63.
    if (h->visibility() == STV_DEFAULT)
      h->set_other((h->other() & ~3u) | (link->start_stop_visibility & 3));
    // A shared library that refers to or defined the symbol must still find it at run time.
    if (shared_seen) h->flags |= ELF_LINK_FORCED_DYNAMIC;
  }
  return g;
}

namespace {
struct flag_name_value {
  const char *name;
  uint32_t value;
};
// Names that the back end does not translate are looked up here. `SHF_MASKOS` covers several bits:
// requiring it demands all of them, while forbidding it rejects a section that has even one.
constexpr flag_name_value elf_flag_names[] = {
    {"SHF_WRITE", 0x1},        {"SHF_ALLOC", 0x2},
    {"SHF_EXECINSTR", 0x4},    {"SHF_MERGE", 0x10},
    {"SHF_STRINGS", 0x20},     {"SHF_INFO_LINK", 0x40},
    {"SHF_LINK_ORDER", 0x80},  {"SHF_OS_NONCONFORMING", 0x100},
    {"SHF_GROUP", 0x200},      {"SHF_TLS", 0x400},
    {"SHF_MASKOS", 0x0ff00000}, {"SHF_EXCLUDE", 0x80000000},
};
}  // namespace

bool qel_elf_match_section_flag_names(qel_link_info *link, void *data,
                                      asection *section) {
  auto *filter = static_cast<qel_section_flag_filter *>(data);
  if (!filter) return true;
  // Names are turned into masks on the first call and the masks are reused for later sections, so
  // names added after that have no effect.
  if (!filter->prepared) {
    const elf_backend_data *bed = get_elf_backend_data(link->output_file);
    uint32_t required = 0, forbidden = 0;
    bool unknown = false;
    for (qel_section_flag_name *n = filter->names; n; n = n->next) {
      uint32_t value = 0;
      if (bed->section_flag_for_name)
        value = bed->section_flag_for_name(const_cast<char *>(n->name));
      for (const flag_name_value &f : elf_flag_names)
        if (!value && strcmp(f.name, n->name) == 0) value = f.value;
      if (value) {
        n->recognised = true;
        // Kind 0 collects flags a section must have and kind 1 flags it must not have; other kinds
        // add nothing to either mask.
        if (n->kind == 0) required |= value;
        else if (n->kind == 1) forbidden |= value;
      } else if (!n->recognised) {
        link->callbacks->error_message(link, "unrecognized INPUT_SECTION_FLAG %s\n",
                                       n->name);
        unknown = true;
      }
    }
    // The failure waits until the loop ends so that each unknown name is reported, and the
    // filter's masks stay untouched.
    if (unknown) return false;
    filter->required |= required;
    filter->forbidden |= forbidden;
    filter->prepared = true;
  }
  const elf_section_info *sd = elf_section_data(section);
  const uint64_t flags = sd ? sd->this_hdr.sh_flags : 0;
  // All required bits must be present and no forbidden one. With required 0x6 and forbidden 0x1,
  // section flags 0x6 pass, while 0x2 and 0x7 fail.
  return (flags & filter->required) == filter->required && !(flags & filter->forbidden);
}

// Turns GOT reference counts into offsets, locals of each input first and then globals, before
// running the final link. Local counts are overwritten in place, so a second run would take
// offsets for counts.
bool qel_elf_final_link_with_got_offsets(qel *output, qel_link_info *link) {
  QEL_ASSERT(output == link->output_file);
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return false;
  const elf_backend_data *bed = get_elf_backend_data(output);
  // Where the PLT has a GOT section of its own, `.got` starts without a header and offsets begin
  // at 0; otherwise the header's bytes are skipped.
  uint64_t next = elf_backend_flag(bed, ELF_BE_PLT_RELOCS_IN_GOT_PLT) ? 0
                                                                      : bed->got_header_bytes;
  auto entry_bytes = [&](elf_link_hash_entry *h, qel *in, unsigned long i) {
    return bed->got_entry_bytes ? bed->got_entry_bytes(output, h, in, i)
                                : _qel_elf_got_entry_bytes(output, h, in, i);
  };
  for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next)) {
    if (!qel_is_elf_file(in)) continue;
    auto *counts = static_cast<int64_t *>(elf_tdata(in)->local_got);
    if (!counts) continue;
    // In an ELF symbol table header, `sh_info` is the index of the first non-local symbol, hence
    // the number of locals, counting the null symbol.
    const uint64_t locals = elf_tdata(in)->symtab_hdr.sh_info;
    for (uint64_t i = 0; i < locals; i++) {
      // With a 24-byte header and 8-byte entries, counts 2, 0, 1 become offsets 24, -1, 32, and
      // the next free offset is 40. However high the count, a symbol gets one entry.
      if (counts[i] > 0) {
        counts[i] = int64_t(next);
        next += entry_bytes(nullptr, in, (unsigned long)i);
      } else {
        counts[i] = -1;
      }
    }
  }
  struct walk_data {
    uint64_t *next;
    decltype(entry_bytes) *bytes;
  } data{&next, &entry_bytes};
  // The callback captures nothing and gets its state through the data pointer. `next` is shared by
  // address, so globals continue right after the last local entry.
  qel_link_symbols_walk(
      &htab->root,
      [](qel_link_hash_entry *g, void *p) {
        auto *w = static_cast<walk_data *>(p);
        auto *h = reinterpret_cast<elf_link_hash_entry *>(g);
        if (h->got.refcount > 0) {
          h->got.offset = int64_t(*w->next);
          *w->next += (*w->bytes)(h, nullptr, 0);
        } else {
          h->got.offset = -1;
        }
        return true;
      },
      &data);
  return _qel_elf_final_link(output, link);
}
