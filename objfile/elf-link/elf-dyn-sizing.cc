// The sizing of .dynsym, the hash tables and .dynstr once the dynamic
// symbols are known; the tables themselves are built in elf-dyn-hash.cc.
#include <cstring>

#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf-link/elf-version-sections.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"

namespace {

constexpr uint64_t DT_NULL = 0, DT_NEEDED = 1, DT_STRSZ = 10, DT_SONAME = 14,
                   DT_RPATH = 15, DT_RUNPATH = 29, DT_FILTER = 0x7fffffff,
                   DT_AUXILIARY = 0x7ffffffd, DT_AUDIT = 0x6ffffefc,
                   DT_DEPAUDIT = 0x6ffffefb, DT_VERSYM = 0x6ffffff0;

// Sets the size even when it is zero. In that case contents stays null and the call still
// succeeds, so code that later reads a section tests contents first. The bytes belong to the arena
// of output, which is what contents_in_arena records, and they start zeroed because some tables
// are only partly filled in during sizing.
bool zeroed_contents(qel *output, asection *s, uint64_t size) {
  s->size = size;
  if (size == 0) {
    s->contents = nullptr;
    return true;
  }
  s->contents = static_cast<qel_byte *>(qel_arena_alloc_zeroed(output, size));
  s->contents_in_arena = 1;
  return s->contents != nullptr;
}

// Null covers both a link without a dynamic object and an object lacking the named section;
// callers do not tell the two apart.
asection *dynamic_section(elf_linker_hash_table *htab, const char *name) {
  return htab->dynamic_object ? qel_section_named(htab->dynamic_object, name) : nullptr;
}

// .dynamic string tags to offsets, DT_STRSZ to the laid-out size.
void rewrite_dynamic_strings(qel *output, asection *dyn, elf_string_pool *pool) {
  if (!dyn || !dyn->contents) return;
  const elf_class_info *c = elf_class_of(output);
  // The bound keeps a partial entry at the end from being decoded. With 16-byte entries and a size
  // of 40, the entries at 0 and 16 are visited, and 32 is rejected because 48 exceeds 40.
  for (uint64_t at = 0; at + c->dyn_bytes <= dyn->size; at += c->dyn_bytes) {
    Elf_Internal_DynEntry e{};
    c->decode_dyn(output, dyn->contents + at, &e);
    switch (e.d_tag) {
      case DT_NEEDED: case DT_SONAME: case DT_RPATH: case DT_RUNPATH:
      case DT_FILTER: case DT_AUXILIARY: case DT_AUDIT: case DT_DEPAUDIT:
        // Until this point d_val holds an index into the pool. The replacement is in place, so a
        // second run over the same section would take offsets for indices.
        e.d_val = _qel_elf_strpool_offset(pool, size_t(e.d_val));
        break;
      case DT_STRSZ:
        e.d_val = _qel_elf_strpool_size(pool);
        break;
      default:
        // Leaves the switch and the loop body together, so other tags are never re-encoded and
        // their bytes stay as they were.
        continue;
    }
    c->encode_dyn(output, &e, dyn->contents + at);
  }
}

}  // namespace

// The order matters: renumbering yields the symbol count, that count sizes the version, symbol and
// hash tables, and strings come last because offsets exist only once the pool is finalized. A link
// without an ELF table or without dynamic sections is a success with nothing to size.
bool qel_elf_size_dynsym_hash_dynstr(qel *output, qel_link_info *link) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab) return true;
  const elf_backend_data *bed = get_elf_backend_data(output);
  const elf_class_info *c = elf_class_of(output);
  // Placed before the test for dynamic sections, so static links get their index sections chosen
  // too.
  if (bed->choose_index_sections) {
    const qel_error_type saved = qel_last_error();
    bed->choose_index_sections(output, link);
    qel_set_error(saved);  // a record without the operation only reports it
  }
  if (!htab->dynamic_sections_made) return true;
  uint64_t section_symbols = 0;
  const uint64_t count = _qel_elf_renumber_dynamic_symbols(output, link, &section_symbols);

  if (asection *versym = dynamic_section(htab, ".gnu.version")) {
    if (!(versym->flags & SECTION_EXCLUDED)) {
      // One 16-bit version per dynamic symbol, so a count of 10 gives 20 bytes. An excluded
      // section gets neither contents nor the tag.
      if (!zeroed_contents(output, versym, 2 * count) ||
          !_qel_elf_append_dynamic_tag(link, DT_VERSYM, 0))
        return false;
    }
  } else {
    QEL_ASSERT_FAILED();
  }
  asection *dynsym = htab->dynsym;
  if (!dynsym) {
    QEL_ASSERT_FAILED();
    return false;
  }
  if (!zeroed_contents(output, dynsym, count * c->sym_bytes)) return false;

  const bool big = output->target->data_byte_order == QEL_ENDIAN_BIG;
  // Zero means there is no SysV table; the per-symbol output step below relies on this to skip the
  // insertion.
  htab->bucket_count = 0;
  if (link->flags & LINK_EMIT_SYSV_HASH) {
    elf_hash_walk walk;
    walk.link = link;
    qel_link_symbols_walk(&htab->root, _qel_elf_collect_sysv_hash, &walk);
    if (walk.failed) return false;
    uint64_t buckets = _qel_elf_bucket_count(link, walk.codes.data(), walk.codes.size(), false);
    // Zero buckets is the failure result here, even if no codes were collected.
    if (buckets == 0) return false;
    htab->bucket_count = buckets;
    asection *hash = dynamic_section(htab, ".hash");
    if (!hash) {
      QEL_ASSERT_FAILED();
      return false;
    }
    const unsigned e = c->hash_entry_bytes;
    // The table is two header words, the buckets, then one chain word per dynamic symbol. With
    // 4-byte words, 10 symbols and 3 buckets that is 4 * (10 + 3 + 2) = 60 bytes. Only the header
    // is filled now; buckets and chains stay zero until symbols are inserted.
    if (!zeroed_contents(output, hash, uint64_t(e) * (count + buckets + 2))) return false;
    if (e == 8) {
      output->target->header_put64(buckets, hash->contents);
      output->target->header_put64(count, hash->contents + 8);
    } else if (e == 4) {
      output->target->header_put32(buckets, hash->contents);
      output->target->header_put32(count, hash->contents + 4);
    } else {
      QEL_INTERNAL_ERROR();
    }
  }

  if (link->flags & LINK_EMIT_GNU_HASH) {
    elf_hash_walk walk;
    walk.link = link;
    walk.wants = bed->wants_hash_entry;
    // A backend that left this operation at the stub gets the default rule instead. The cast gives
    // the stub the signature needed for comparing the two pointers.
    if (walk.wants == static_cast<bool (*)(elf_link_hash_entry *)>(_qel_stub_invalid))
      walk.wants = _qel_elf_wants_hash_entry_default;
    walk.by_index.assign(count, 0);
    qel_link_symbols_walk(&htab->root, _qel_elf_collect_gnu_hash, &walk);
    if (walk.failed) return false;
    const uint64_t n = walk.codes.size();
    uint64_t buckets = _qel_elf_bucket_count(link, walk.codes.data(), n, true);
    if (buckets == 0) return false;
    asection *gnu = dynamic_section(htab, ".gnu.hash");
    if (!gnu) {
      QEL_ASSERT_FAILED();
      return false;
    }
    elf_gnu_hash_plan plan;
    if (!_qel_elf_gnu_hash_plan(plan, walk.codes.data(), n, count, buckets,
                                c->address_bits)) {
      QEL_ASSERT_FAILED();
      return false;
    }
    if (!zeroed_contents(output, gnu, _qel_elf_gnu_hash_size(plan))) return false;
    // With no hashed symbols both walks are skipped, but the section is still sized from the plan
    // and written below.
    if (n != 0) {
      walk.plan = &plan;
      // The GNU format covers one contiguous run at the end of .dynsym, so numbering of the
      // symbols left out of it starts from the lowest index the collecting walk found among the
      // hashed ones.
      walk.next_unhashed = walk.min_hashed_index;
      // With an empty version present the symbols are walked twice, the flag telling the walker
      // which pass it is in. This pass must come first, and both share the same plan and counters;
      // failure is tested once after the second.
      if (htab->has_empty_version) {
        walk.empty_version_pass = true;
        qel_link_symbols_walk(&htab->root, _qel_elf_fill_gnu_hash, &walk);
      }
      walk.empty_version_pass = false;
      qel_link_symbols_walk(&htab->root, _qel_elf_fill_gnu_hash, &walk);
      if (walk.failed) return false;
    }
    // Written only after the walks, since they work on the plan through walk.plan.
    _qel_elf_gnu_hash_write(plan, gnu->contents, big);
  }

  asection *dynstr = dynamic_section(htab, ".dynstr");
  if (!dynstr || !htab->dynstr) {
    QEL_ASSERT_FAILED();
    return false;
  }
  elf_string_pool *pool = htab->dynstr;
  // Every string must be in the pool by now. The offset and size queries that follow depend on the
  // finalized layout, and the tags appended later carry no strings.
  _qel_elf_strpool_finalize(pool);
  rewrite_dynamic_strings(output, htab->dynamic, pool);
  // Local dynamic symbols are kept on their own list, outside the hash table, so the walk below
  // would not reach their names.
  for (elf_local_dynamic_entry *e = htab->local_dynamic_list; e; e = e->next)
    e->isym.st_name = uint32_t(_qel_elf_strpool_offset(pool, e->isym.st_name));
  qel_link_symbols_walk(&htab->root, elf_finalize_dynstr_index, pool);
  elf_file_data *od = elf_tdata(output);
  if (od->cverdefs)
    if (asection *d = dynamic_section(htab, ".gnu.version_d"); d && d->contents)
      _qel_elf_verdef_names_to_offsets(output, d->contents, d->size, pool);
  if (od->cverrefs)
    if (asection *r = dynamic_section(htab, ".gnu.version_r"); r && r->contents)
      _qel_elf_verneed_names_to_offsets(output, r->contents, r->size, pool);
  dynstr->size = _qel_elf_strpool_size(pool);

  // The bound is inclusive, so there is a terminator even with no spares: spare_dynamic_tags of 5
  // appends 6 null entries.
  for (unsigned i = 0; i <= link->spare_dynamic_tags; i++)
    if (!_qel_elf_append_dynamic_tag(link, DT_NULL, 0)) return false;
  return true;
}

// Writes the entries of one symbol into tables sized earlier. A negative dynamic_index means the
// symbol is not in .dynsym, and either section may be null, which skips just that part.
void _qel_elf_output_dynamic_hash_and_version(qel *output, qel_link_info *link,
                                              elf_link_hash_entry *h, asection *hash,
                                              asection *versym) {
  elf_linker_hash_table *htab = elf_link_table_of(link);
  if (!htab || h->dynamic_index < 0) return;
  const uint64_t index = uint64_t(h->dynamic_index);
  const uint64_t count = htab->dynamic_symbol_count;
  // The union is read as a hash code here, so it must already hold one for every symbol that
  // reaches this call.
  if (hash && hash->contents && htab->bucket_count)
    _qel_elf_sysv_hash_insert(hash->contents, elf_class_of(output)->hash_entry_bytes,
                              output->target->data_byte_order == QEL_ENDIAN_BIG,
                              htab->bucket_count, count, index, h->alias_or_hash.hash);
  // The whole 2-byte slot has to fit: index 4 writes bytes 8 and 9 and needs a size of at least
  // 10.
  if (versym && versym->contents && 2 * (index + 1) <= versym->size) {
    uint16_t v = _qel_elf_output_versym(link, h);
    qel_elf_encode_versym(output, &v, versym->contents + 2 * index);
  }
}
