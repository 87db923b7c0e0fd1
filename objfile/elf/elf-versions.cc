// Symbol versions: conversions of the version records, the SysV and
// times-33 name hashes, the reader of ".gnu.version_d" / ".gnu.version_r"
// (or the same tables stored by the dynamic-segment reader) into linked
// tables in the file's arena, and the version text of a symbol.  Every walk
// is bounded by the bytes really read; a chain that steps outside them is
// a corrupt table.
#include "objfile/elf/elf-versions.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-util.h"

namespace {

// Reads through the file's target vector, so the byte order is that of the file and not of the
// host. No bounds are checked here; the caller must know that the whole record lies inside its
// buffer.
uint64_t h16(qel *file, const void *p, unsigned offset) {
  return file->target->header_get16(static_cast<const qel_byte *>(p) + offset);
}
uint64_t h32(qel *file, const void *p, unsigned offset) {
  return file->target->header_get32(static_cast<const qel_byte *>(p) + offset);
}
// Writes in the file's byte order, with the same duty on the caller to provide enough room.
void p16(qel *file, uint64_t v, void *p, unsigned offset) {
  file->target->header_put16(v, static_cast<qel_byte *>(p) + offset);
}
void p32(qel *file, uint64_t v, void *p, unsigned offset) {
  file->target->header_put32(v, static_cast<qel_byte *>(p) + offset);
}

}  // namespace

// Sets only the seven fields stored in the file. The owner, name and link members keep what `d`
// held before, which is why version_reader decodes into zeroed records.
void qel_elf_decode_verdef(qel *file, const void *s,
                           Elf_Internal_VersionDef *d) {
  d->vd_version = uint16_t(h16(file, s, 0));
  d->vd_flags = uint16_t(h16(file, s, 2));
  d->vd_ndx = uint16_t(h16(file, s, 4));
  d->vd_cnt = uint16_t(h16(file, s, 6));
  d->vd_hash = h32(file, s, 8);
  d->vd_aux = h32(file, s, 12);
  d->vd_next = h32(file, s, 16);
}
// The mirror of the decoder. vd_aux and vd_next are byte distances from the start of this record
// and are written as given, so the caller has to work them out first; the in-memory links are not
// consulted.
void qel_elf_encode_verdef(qel *file, const Elf_Internal_VersionDef *s,
                           void *d) {
  p16(file, s->vd_version, d, 0);
  p16(file, s->vd_flags, d, 2);
  p16(file, s->vd_ndx, d, 4);
  p16(file, s->vd_cnt, d, 6);
  p32(file, s->vd_hash, d, 8);
  p32(file, s->vd_aux, d, 12);
  p32(file, s->vd_next, d, 16);
}
// vda_next is a distance from this auxiliary record, not from the table's start, and 0 ends the
// chain.
void qel_elf_decode_verdaux(qel *file, const void *s,
                            Elf_Internal_VersionDefAux *d) {
  d->vda_name = h32(file, s, 0);
  d->vda_next = h32(file, s, 4);
}
void qel_elf_encode_verdaux(qel *file, const Elf_Internal_VersionDefAux *s,
                            void *d) {
  p32(file, s->vda_name, d, 0);
  p32(file, s->vda_next, d, 4);
}
// vn_file is only an offset into a string table; version_reader turns it into the text of
// vn_filename.
void qel_elf_decode_verneed(qel *file, const void *s,
                            Elf_Internal_VersionNeed *d) {
  d->vn_version = uint16_t(h16(file, s, 0));
  d->vn_cnt = uint16_t(h16(file, s, 2));
  d->vn_file = h32(file, s, 4);
  d->vn_aux = h32(file, s, 8);
  d->vn_next = h32(file, s, 12);
}
void qel_elf_encode_verneed(qel *file, const Elf_Internal_VersionNeed *s,
                            void *d) {
  p16(file, s->vn_version, d, 0);
  p16(file, s->vn_cnt, d, 2);
  p32(file, s->vn_file, d, 4);
  p32(file, s->vn_aux, d, 8);
  p32(file, s->vn_next, d, 12);
}
// vna_other is the version index that _qel_elf_symbol_version_text later compares with a symbol's
// own index.
void qel_elf_decode_vernaux(qel *file, const void *s,
                            Elf_Internal_VersionNeedAux *d) {
  d->vna_hash = h32(file, s, 0);
  d->vna_flags = uint16_t(h16(file, s, 4));
  d->vna_other = uint16_t(h16(file, s, 6));
  d->vna_name = h32(file, s, 8);
  d->vna_next = h32(file, s, 12);
}
void qel_elf_encode_vernaux(qel *file, const Elf_Internal_VersionNeedAux *s,
                            void *d) {
  p32(file, s->vna_hash, d, 0);
  p16(file, s->vna_flags, d, 4);
  p16(file, s->vna_other, d, 6);
  p32(file, s->vna_name, d, 8);
  p32(file, s->vna_next, d, 12);
}
// The whole 16-bit value is kept, hidden bit included; _qel_elf_symbol_version_text takes it
// apart.
void qel_elf_decode_versym(qel *file, const void *s, uint16_t *d) {
  *d = uint16_t(h16(file, s, 0));
}
void qel_elf_encode_versym(qel *file, const uint16_t *s, void *d) {
  p16(file, *s, d, 0);
}

// Characters are taken as unsigned, so bytes above 0x7f hash the same on every host. An empty name
// gives 0, and "ab" gives 0x61 * 16 + 0x62 = 0x672.
uint32_t qel_elf_sysv_hash(const char *name) {
  uint32_t h = 0;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
       *p; p++) {
    h = (h << 4) + *p;
    // Folds the top four bits back into bits 4 to 7. They need not be cleared here, since the next
    // shift by four pushes them out of the 32-bit value.
    h ^= (h >> 28) << 4;
  }
  // After the last character no shift follows, so the top four bits are removed here.
  return h & 0x0fffffff;
}

// Arithmetic wraps at 32 bits. An empty name gives 5381, and "a" gives 5381 * 33 + 97 = 177670.
uint32_t qel_elf_hash_times33(const char *name) {
  uint32_t h = 5381;
  for (const unsigned char *p = reinterpret_cast<const unsigned char *>(name);
       *p; p++)
    h = h * 33 + *p;
  return h;
}

namespace {

// One read of the version tables; the buffers it reads are freed with it.
class version_reader {
 public:
  explicit version_reader(qel *file) : file_(file), data_(elf_tdata(file)) {}
  // Freeing the buffer leaves the results intact: the records are decoded copies in the arena, and
  // the names point into string tables.
  ~version_reader() { free(buffer_); }

  // Needs are read before definitions because the highest index they use helps to decide where the
  // added base definition goes. Any failure clears both tables, so a caller never sees one of them
  // half built.
  bool run(bool add_base) {
    unsigned max_other = 0;
    if (has_needs() && !read_needs(&max_other)) return discard();
    if (has_definitions()) {
      if (!read_definitions(add_base, max_other)) return discard();
    } else if (add_base) {
      // Without definitions the table exists only for the base entry, and its length is at least
      // 3. A highest need index of 2 gives 3, and 5 gives 6, which keeps the base index above
      // those in use.
      unsigned length = max_other + 1 > 3 ? max_other + 1 : 3;
      if (!make_table(length) || !add_base_definition(length))
        return discard();
    }
    return true;
  }

 private:
  // A table may come from a section or from data the dynamic-segment reader stored; either is
  // enough, and the section is preferred when both exist.
  bool has_needs() const {
    return data_->dynverref_section != 0 || data_->dt_verneed;
  }
  bool has_definitions() const {
    return data_->dynverdef_section != 0 || data_->dt_verdef;
  }

  // The arena blocks stay until the arena goes, and only the references are dropped. With null
  // pointers, _qel_elf_version_tables_pending reports the tables as unread again.
  bool discard() {
    data_->verdef = nullptr;
    data_->cverdefs = 0;
    data_->verref = nullptr;
    data_->cverrefs = 0;
    return false;
  }

  // Returns false in every case, so a caller can report and fail in one statement.
  bool invalid(bool definition) {
    _qel_report_error(definition ? "%pB: .gnu.version_d invalid entry"
                                 : "%pB: .gnu.version_r invalid entry",
                      file_);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }

  // The whole of a version section in a heap buffer.
  const qel_byte *read_section(const Elf_Internal_Shdr &hdr) {
    free(buffer_);
    // Cleared at once, because the returns below would otherwise leave the destructor a pointer
    // that is already freed.
    buffer_ = nullptr;
    if (qel_seek_to(file_, file_ptr(hdr.sh_offset), SEEK_SET) != 0)
      return nullptr;
    uint64_t file_size = qel_file_byte_size(file_);
    // A size of 0 counts as unknown and skips the test. Otherwise a section larger than the whole
    // file is refused before any memory is requested for it.
    if (file_size != 0 && file_size < hdr.sh_size) {
      qel_set_error(QEL_E_TRUNCATED);
      return nullptr;
    }
    // At least one byte is requested, so a null result stands for a failed allocation and not for
    // an empty section.
    buffer_ = static_cast<qel_byte *>(qel_heap_alloc(hdr.sh_size ? hdr.sh_size : 1));
    if (!buffer_) return nullptr;
    if (qel_read_bytes(buffer_, hdr.sh_size, file_) != hdr.sh_size)
      return nullptr;
    return buffer_;
  }

  // A name of the version section `link` names, or of the stored dynamic
  // string table; NULL when it cannot be found.
  const char *name_at(bool from_section, unsigned link, uint64_t offset) {
    // A stored dynamic string table takes precedence even when the records came from a section,
    // and `link` is then ignored. An offset equal to its size is already outside.
    if (data_->dt_strtab)
      return offset < data_->dt_strsz ? data_->dt_strtab + offset : nullptr;
    if (!from_section) return nullptr;
    return qel_elf_lookup_string(file_, link, offset);
  }

  // Whether `step` bytes further than `at` a record of `record` bytes
  // still fits in `bytes`.
  static bool fits(uint64_t at, uint64_t step, uint64_t record,
                   uint64_t bytes) {
    // Subtracts instead of adding, so large values cannot wrap around. With 40 bytes and a record
    // of 16, at = 10 and step = 14 just fit, since 10 + 14 + 16 = 40; at = 11 does not.
    return bytes >= record && step <= bytes - record &&
           at <= bytes - record - step;
  }

  bool read_needs(unsigned *max_other) {
    const bool from_section = data_->dynverref_section != 0;
    const Elf_Internal_Shdr &hdr = data_->dynverref_hdr;
    const qel_byte *bytes_at;
    uint64_t count, bytes;
    if (from_section) {
      count = hdr.sh_info;
      // Bounds the count by the section size before it sizes an allocation: 64 bytes hold at most
      // four 16-byte records, so a count of 5 is invalid.
      if (count > hdr.sh_size / ELF_VERNEED_BYTES) return invalid(false);
      bytes_at = read_section(hdr);
      if (!bytes_at) return false;
      bytes = hdr.sh_size;
    } else {
      count = data_->dt_verneed_count;
      if (__builtin_mul_overflow(count, ELF_VERNEED_BYTES, &bytes) ||
          count > SIZE_MAX / sizeof(Elf_Internal_VersionNeed)) {
        qel_set_error(QEL_E_TOO_BIG);
        return false;
      }
      // The count may promise more than was stored, so the walk is limited to the bytes really
      // there.
      if (bytes > data_->dt_verneed_bytes) bytes = data_->dt_verneed_bytes;
      bytes_at = data_->dt_verneed;
    }
    if (count == 0) return false;
    if (bytes < ELF_VERNEED_BYTES) return invalid(false);

    auto *needs = static_cast<Elf_Internal_VersionNeed *>(
        qel_arena_alloc_zeroed(file_, count * sizeof(Elf_Internal_VersionNeed)));
    if (!needs) return false;
    data_->verref = needs;
    uint64_t at = 0;
    uint64_t read = 0;
    for (uint64_t i = 0; i < count; i++) {
      Elf_Internal_VersionNeed *need = &needs[i];
      // The first record is covered by the size test above, and each later one by the fits call at
      // the end of the previous round.
      qel_elf_decode_verneed(file_, bytes_at + at, need);
      read = i + 1;
      need->vn_owner = file_;
      need->vn_filename = name_at(from_section, hdr.sh_link, need->vn_file);
      if (!need->vn_filename) return invalid(false);
      if (need->vn_cnt != 0) {
        need->vn_auxptr = static_cast<Elf_Internal_VersionNeedAux *>(
            qel_arena_alloc_zeroed(
                file_, need->vn_cnt * sizeof(Elf_Internal_VersionNeedAux)));
        if (!need->vn_auxptr) return false;
      }
      // The auxiliary offset is checked even when the need has no auxiliary records.
      if (!fits(at, need->vn_aux, ELF_VERNAUX_BYTES, bytes))
        return invalid(false);
      uint64_t aux_at = at + need->vn_aux;
      for (unsigned j = 0; j < need->vn_cnt; j++) {
        Elf_Internal_VersionNeedAux *aux = &need->vn_auxptr[j];
        qel_elf_decode_vernaux(file_, bytes_at + aux_at, aux);
        aux->vna_nodename = name_at(from_section, hdr.sh_link, aux->vna_name);
        if (!aux->vna_nodename) return invalid(false);
        if (aux->vna_other > *max_other) *max_other = aux->vna_other;
        // The chain may end before the stated count. If the count says 5 and the second record has
        // no successor, the count becomes 2, so it matches the records decoded.
        if (aux->vna_next == 0) {
          need->vn_cnt = uint16_t(j + 1);
          break;
        }
        if (j + 1 < need->vn_cnt) aux->vna_nextptr = aux + 1;
        if (!fits(aux_at, aux->vna_next, ELF_VERNAUX_BYTES, bytes))
          return invalid(false);
        aux_at += aux->vna_next;
      }
      // Only needs from a section are linked. Those from the dynamic segment must be walked by
      // index up to cverrefs.
      if (from_section && i + 1 < hdr.sh_info) need->vn_nextref = need + 1;
      if (need->vn_next == 0) break;
      if (!fits(at, need->vn_next, ELF_VERNEED_BYTES, bytes))
        return invalid(false);
      at += need->vn_next;
    }
    // Stores the number of records reached, which is smaller than the stated count when the chain
    // ended early.
    data_->cverrefs = uint32_t(read);
    return true;
  }

  // Version index v has its place in slot v - 1. The memory is zeroed, so an index that nothing
  // defines is left as an empty slot without a name.
  bool make_table(uint64_t length) {
    auto *defs = static_cast<Elf_Internal_VersionDef *>(
        qel_arena_alloc_zeroed(file_, length * sizeof(Elf_Internal_VersionDef)));
    if (!defs) return false;
    data_->verdef = defs;
    data_->cverdefs = uint32_t(length);
    return true;
  }

  bool read_definitions(bool add_base, unsigned max_other) {
    const bool from_section = data_->dynverdef_section != 0;
    const Elf_Internal_Shdr &hdr = data_->dynverdef_hdr;
    const qel_byte *bytes_at;
    uint64_t bytes;
    if (from_section) {
      if (hdr.sh_size < ELF_VERDEF_BYTES) return invalid(true);
      bytes_at = read_section(hdr);
      if (!bytes_at) return false;
      bytes = hdr.sh_size;
    } else {
      if (__builtin_mul_overflow(data_->dt_verdef_count, ELF_VERDEF_BYTES,
                                 &bytes)) {
        qel_set_error(QEL_E_TOO_BIG);
        return false;
      }
      if (bytes > data_->dt_verdef_bytes) bytes = data_->dt_verdef_bytes;
      bytes_at = data_->dt_verdef;
      if (bytes < ELF_VERDEF_BYTES) return invalid(true);
    }

    // First pass: the highest index.  Steps only go forward, so the walk
    // ends within the bytes read.
    unsigned highest = 0;
    for (uint64_t at = 0;;) {
      Elf_Internal_VersionDef def{};
      qel_elf_decode_verdef(file_, bytes_at + at, &def);
      // The low 15 bits are the index. An index of 0 is invalid, as its slot would lie before the
      // table.
      unsigned index = def.vd_ndx & 0x7fff;
      if (index == 0) return invalid(true);
      if (index > highest) highest = index;
      if (def.vd_next == 0) break;
      if (!fits(at, def.vd_next, ELF_VERDEF_BYTES, bytes)) return invalid(true);
      at += def.vd_next;
    }
    uint64_t length = highest;
    // The base needs a slot above every index in use, by definitions and needs alike: a highest
    // definition of 3 and a highest need of 5 give a length of 6.
    if (add_base) length = (highest > max_other ? highest : max_other) + 1;
    if (length == 0) return false;
    if (!make_table(length)) return false;

    // Second pass: each definition into the slot of its index.
    Elf_Internal_VersionDef *defs = data_->verdef;
    for (uint64_t at = 0;;) {
      Elf_Internal_VersionDef decoded{};
      qel_elf_decode_verdef(file_, bytes_at + at, &decoded);
      unsigned index = decoded.vd_ndx & 0x7fff;
      // The first pass found the highest index, so this slot is inside the table. If two
      // definitions share an index, the later one replaces the earlier.
      Elf_Internal_VersionDef *def = &defs[index - 1];
      *def = decoded;
      def->vd_owner = file_;
      if (def->vd_cnt != 0) {
        def->vd_auxptr = static_cast<Elf_Internal_VersionDefAux *>(
            qel_arena_alloc_zeroed(
                file_, def->vd_cnt * sizeof(Elf_Internal_VersionDefAux)));
        if (!def->vd_auxptr) return false;
      }
      if (!fits(at, def->vd_aux, ELF_VERDAUX_BYTES, bytes)) return invalid(true);
      uint64_t aux_at = at + def->vd_aux;
      for (unsigned j = 0; j < def->vd_cnt; j++) {
        Elf_Internal_VersionDefAux *aux = &def->vd_auxptr[j];
        qel_elf_decode_verdaux(file_, bytes_at + aux_at, aux);
        aux->vda_nodename = name_at(from_section, hdr.sh_link, aux->vda_name);
        if (!aux->vda_nodename) return invalid(true);
        // As with the needs, a chain that ends early lowers the count to the records decoded.
        if (aux->vda_next == 0) {
          def->vd_cnt = uint16_t(j + 1);
          break;
        }
        if (j + 1 < def->vd_cnt) aux->vda_nextptr = aux + 1;
        if (!fits(aux_at, aux->vda_next, ELF_VERDAUX_BYTES, bytes))
          return invalid(true);
        aux_at += aux->vda_next;
      }
      // The first auxiliary record names the version itself. A definition without one keeps a null
      // name.
      if (def->vd_cnt != 0) def->vd_nodename = def->vd_auxptr[0].vda_nodename;
      // Links follow the slots, not the order in the file, so a link may lead to an empty slot;
      // the last slot has none.
      if (index < length) def->vd_nextdef = &defs[index];
      if (def->vd_next == 0) break;
      at += def->vd_next;  // checked in the first pass
    }
    return !add_base || add_base_definition(length);
  }

  // The base definition named after the file's DT_SONAME in the last slot.
  bool add_base_definition(uint64_t length) {
    // Without a DT_SONAME there is no name for the base, and the failure makes run drop the tables
    // already read.
    const char *soname = data_->dt_name;
    if (!soname) return false;
    // For a length of 6 this is slot 5 with version index 6. The record and its single auxiliary
    // entry share the soname pointer, so that text must live as long as the tables.
    Elf_Internal_VersionDef *def = &data_->verdef[length - 1];
    auto *aux = static_cast<Elf_Internal_VersionDefAux *>(
        qel_arena_alloc_zeroed(file_, sizeof(Elf_Internal_VersionDefAux)));
    if (!aux) return false;
    def->vd_version = 1;
    def->vd_ndx = uint16_t(length);
    def->vd_cnt = 1;
    def->vd_owner = file_;
    def->vd_nodename = soname;
    def->vd_auxptr = aux;
    aux->vda_nodename = soname;
    return true;
  }

  qel *file_;
  elf_file_data *data_;
  qel_byte *buffer_ = nullptr;
};

}  // namespace

// The results are left in the file's ELF data, and the reader with its buffer is gone on return.
// On failure both tables are empty.
bool _qel_elf_read_version_tables(qel *file, bool add_base) {
  version_reader reader(file);
  return reader.run(add_base);
}

// A table counts as pending when the file has a source for it but no decoded copy, which is also
// the state after a failed read.
bool _qel_elf_version_tables_pending(qel *file) {
  const elf_file_data *data = elf_tdata(file);
  return ((data->dynverdef_section != 0 || data->dt_verdef) && !data->verdef) ||
         ((data->dynverref_section != 0 || data->dt_verneed) && !data->verref);
}

const char *_qel_elf_symbol_version_text(qel *file, asymbol *symbol,
                                         bool base_wanted, bool *hidden) {
  const elf_file_data *data = elf_tdata(file);
  // The per-symbol indices alone are no use; at least one table that explains them has to be
  // present too. On this early return, and the next, `hidden` is not written.
  bool sections = data->dynversym_section != 0 &&
                  (data->dynverdef_section != 0 || data->dynverref_section != 0);
  bool stored = data->dt_versym && (data->dt_verdef || data->dt_verneed);
  if (!sections && !stored) return nullptr;
  // Only the ELF layer's own symbol records carry a version index.
  if (!symbol->owner || !qel_is_elf_file(symbol->owner) ||
      (symbol->flags & SYMBOL_SYNTHETIC))
    return nullptr;

  // The value combines the hidden bit with the index: 0x8002 is index 2, hidden.
  unsigned v = elf_symbol_of(symbol)->version;
  *hidden = (v & ELF_VERSYM_HIDDEN) != 0;
  unsigned n = v & 0x7fff;
  if (n == 0) return "";
  // Index 1 is the base version when there are no definitions or when the first is flagged as the
  // base and nothing else. Otherwise it is looked up like any other index.
  if (n == 1 && (data->cverdefs == 0 || data->verdef[0].vd_flags == VER_FLG_BASE))
    return base_wanted ? "Base" : "";
  // An index beyond the definitions can only belong to a need. A match is always reported as
  // hidden, and an index found nowhere gives a marker text instead of null.
  if (n > data->cverdefs) {
    // Needs in file order (the chain order of a section's needs).
    for (uint32_t i = 0; i < data->cverrefs; i++)
      for (const Elf_Internal_VersionNeedAux *aux = data->verref[i].vn_auxptr;
           aux; aux = aux->vna_nextptr)
        if (aux->vna_other == n) {
          *hidden = true;
          return aux->vna_nodename;
        }
    return "<corrupt>";
  }
  const char *name = data->verdef[n - 1].vd_nodename;
  // An empty slot or a definition without a name gives null here.
  if (base_wanted || !name) return name;
  // A symbol named like its own version gets an empty text, so a caller that did not ask for base
  // versions does not show the name twice.
  return symbol->name && strcmp(symbol->name, name) == 0 ? "" : name;
}
