// Dynamic symbols of ELF files without section headers, rebuilt from the
// PT_DYNAMIC segment: the dynamic tags, the string table, the symbol count
// from the SysV or GNU hash table, the symbols and their version tables.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-util.h"

namespace {

constexpr uint64_t DT_NULL = 0, DT_HASH = 4, DT_STRTAB = 5, DT_SYMTAB = 6,
                   DT_STRSZ = 10, DT_SYMENT = 11, DT_GNU_HASH = 0x6ffffef5,
                   DT_VERSYM = 0x6ffffff0, DT_VERDEF = 0x6ffffffc,
                   DT_VERNEED = 0x6ffffffe, DT_MIPS_XHASH = 0x70000036;

// Translates the virtual addresses found in dynamic tags to file offsets through the PT_LOAD
// headers. It borrows the header array and must not outlive it.
struct segment_map {
  const Elf_Internal_ProgramHeader *phdrs;
  unsigned int count;

  // The file offset of `size` bytes at `address`, and the bytes that the
  // segment holds from there; false when no PT_LOAD holds them.
  bool locate(uint64_t address, uint64_t size, uint64_t *offset,
              uint64_t *available) const {
    for (unsigned int i = 0; i < count; i++) {
      const Elf_Internal_ProgramHeader &p = phdrs[i];
      if (p.p_type != PT_LOAD) continue;
      // The start is rounded down to the alignment. With p_vaddr 0x1e10, p_align 0x1000 and
      // p_offset 0xe10, address 0x1000 is accepted and maps to file offset 0.
      uint64_t start = p.p_vaddr & -p.p_align;
      uint64_t end = p.p_vaddr + p.p_filesz;
      // The address is compared with the end first, so end - address cannot wrap. Size 0 is
      // allowed even at the very end and then yields 0 available bytes, which such callers must
      // test for.
      if (address < start || address > end || size > end - address) continue;
      // An address below p_vaddr must still map inside the file.
      if (address < p.p_vaddr && p.p_vaddr - address > p.p_offset) continue;
      *offset = address - p.p_vaddr + p.p_offset;
      *available = end - address;
      return true;
    }
    // The outputs are left unwritten on this path.
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
};

// Reads `size` bytes at file offset `offset` into a heap buffer.
unsigned char *read_heap(qel *file, uint64_t offset, uint64_t size,
                         uint64_t file_size) {
  // Checking against the file size first avoids a huge allocation for a damaged size. A file size
  // of 0 turns the check off.
  if (file_size != 0 && (offset > file_size || size > file_size - offset)) {
    qel_set_error(QEL_E_TRUNCATED);
    return nullptr;
  }
  if (qel_seek_to(file, file_ptr(offset), SEEK_SET) != 0) return nullptr;
  auto *buffer = static_cast<unsigned char *>(qel_heap_alloc(size));
  if (!buffer) return nullptr;
  // A short read is a failure. On success the caller owns the buffer and releases it with free().
  if (qel_read_bytes(buffer, size, file) != size) {
    free(buffer);
    return nullptr;
  }
  return buffer;
}

// For tables that are kept in the file record after the call; unlike the read_heap buffers, they
// are not released by `finish`.
void *read_pool(qel *file, uint64_t offset, uint64_t size) {
  if (qel_seek_to(file, file_ptr(offset), SEEK_SET) != 0) return nullptr;
  return _qel_elf_pool_read(file, size);
}

}  // namespace

// Works in dependent steps: tags give addresses, the string table gives the limit for names, a
// hash table gives the symbol count, and the count sizes the symbol and version tables. Results
// are held in locals and stored at the end, so a failure leaves the dt_ fields untouched and a
// later call starts afresh.
bool _qel_elf_read_segment_dynamic_symbols(
    qel *file, const Elf_Internal_ProgramHeader *dynamic,
    const Elf_Internal_ProgramHeader *phdrs, unsigned int phnum,
    uint64_t file_size) {
  elf_file_data *data = elf_tdata(file);
  // A stored string table marks the work as done, so repeated calls cost nothing.
  if (data->dt_strtab) return true;
  const elf_class_info *cls = elf_class_of(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  const qel_target_vector *t = file->target;
  const segment_map map{phdrs, phnum};

  file_ptr saved = qel_tell_position(file);
  unsigned char *dyn = nullptr;
  unsigned char *buckets = nullptr;
  unsigned char *chains = nullptr;
  unsigned char *raw_syms = nullptr;
  // Exits from here on go through this helper, which frees the heap buffers, null ones included,
  // and restores the caller's file position. If that position cannot be restored, success turns
  // into failure.
  auto finish = [&](bool ok) {
    free(dyn);
    free(buckets);
    free(chains);
    free(raw_syms);
    if (qel_seek_to(file, saved, SEEK_SET) != 0) ok = false;
    return ok;
  };

  // 3: the dynamic tags.
  dyn = read_heap(file, dynamic->p_offset, dynamic->p_filesz, file_size);
  if (!dyn || dynamic->p_filesz < cls->dyn_bytes) return finish(false);
  uint64_t hash = 0, gnu_hash = 0, strtab = 0, symtab = 0, strsz = 0;
  uint64_t versym = 0, verdef = 0, verneed = 0;
  bool mips = bed->machine_number == 8 || bed->machine_number == 10;
  // A trailing partial entry is ignored: with 16-byte entries and 40 bytes, entries at 0 and 16
  // are read and the loop stops at 32. If a tag repeats, the last value stands.
  for (uint64_t at = 0; at + cls->dyn_bytes <= dynamic->p_filesz;
       at += cls->dyn_bytes) {
    Elf_Internal_DynEntry e;
    cls->decode_dyn(file, dyn + at, &e);
    if (e.d_tag == DT_NULL) break;
    switch (e.d_tag) {
      case DT_HASH: hash = e.d_val; break;
      case DT_STRTAB: strtab = e.d_val; break;
      case DT_SYMTAB: symtab = e.d_val; break;
      case DT_STRSZ: strsz = e.d_val; break;
      case DT_VERSYM: versym = e.d_val; break;
      case DT_VERDEF: verdef = e.d_val; break;
      case DT_VERNEED: verneed = e.d_val; break;
      case DT_SYMENT:
        // The symbol loop steps by cls->sym_bytes, so a file that declares another size cannot be
        // decoded.
        if (e.d_val != cls->sym_bytes) return finish(false);
        break;
      case DT_GNU_HASH:
        // The two tags share one variable: MIPS back ends take it from DT_MIPS_XHASH, the others
        // from DT_GNU_HASH.
        if (!mips) gnu_hash = e.d_val;
        break;
      case DT_MIPS_XHASH:
        if (mips) gnu_hash = e.d_val;
        break;
      default:
        break;
    }
  }
  // 4: what the symbols cannot do without.
  if ((!hash && !gnu_hash) || !strtab || !symtab || !strsz)
    return finish(false);

  // 6: the string table.
  uint64_t offset, available;
  if (!map.locate(strtab, strsz, &offset, &available)) return finish(false);
  auto *strings = static_cast<char *>(read_pool(file, offset, strsz));
  if (!strings) return finish(false);
  // strsz is nonzero here, so the index is valid. Forcing the terminator, together with the
  // st_name test below, keeps a name from running past the table.
  if (strings[strsz - 1] != '\0') {
    _qel_report_error("%pB: DT_STRTAB table is corrupt", file);
    strings[strsz - 1] = '\0';
  }

  // 7: the symbol count from a hash table.
  uint64_t count = 0;
  if (hash) {
    // On 64-bit back ends with these machine numbers the SysV hash table has 8-byte words instead
    // of 4-byte ones.
    bool wide = cls->address_bits == 64 &&
                (bed->machine_number == 22 || bed->machine_number == 36902 ||
                 bed->machine_number == 41872);
    unsigned entry = wide ? 8 : 4;
    if (!map.locate(hash, 2 * entry, &offset, &available)) return finish(false);
    unsigned char header[16];
    if (qel_seek_to(file, file_ptr(offset), SEEK_SET) != 0 ||
        qel_read_bytes(header, 2 * entry, file) != 2 * entry)
      return finish(false);
    // The second word of a SysV hash table is its chain count, which equals the number of symbols.
    // It lies at byte 8 or 4 depending on the word size.
    count = wide ? t->data_get64(header + 8) : t->data_get32(header + 4);
  } else {
    // A GNU hash table stores no symbol count, so it is derived. After four 32-bit words come the
    // bloom filter in address-sized words, the buckets and the chains. For a 64-bit table at 0x300
    // with 2 bloom words and 3 buckets, the buckets start at 0x320 and the chains at 0x32c.
    if (!map.locate(gnu_hash, 16, &offset, &available)) return finish(false);
    unsigned char header[16];
    if (qel_seek_to(file, file_ptr(offset), SEEK_SET) != 0 ||
        qel_read_bytes(header, 16, file) != 16)
      return finish(false);
    uint64_t nbuckets = t->data_get32(header);
    uint64_t symoffset = t->data_get32(header + 4);
    uint64_t bloom_words = t->data_get32(header + 8);
    uint64_t bloom_bytes = bloom_words * (cls->address_bits / 8);
    if (nbuckets > (uint64_t(1) << 61) - 2 || nbuckets * 4 > file_size ||
        bloom_words > file_size) {
      qel_set_error(QEL_E_TOO_BIG);
      return finish(false);
    }
    uint64_t buckets_at = gnu_hash + 16 + bloom_bytes;
    if (!map.locate(buckets_at, nbuckets * 4, &offset, &available))
      return finish(false);
    buckets = read_heap(file, offset, nbuckets * 4, file_size);
    if (!buckets) return finish(false);
    uint64_t top = 0;
    for (uint64_t i = 0; i < nbuckets; i++) {
      uint64_t b = t->data_get32(buckets + 4 * i);
      // Chains start at symoffset; a smaller nonzero bucket would make index - symoffset wrap
      // below.
      if (b != 0 && b < symoffset) return finish(false);
      if (b > top) top = b;
    }
    // If the buckets are all empty, the count stays 0 and no symbols are read.
    if (top != 0) {
      // The chain of the highest bucket ends at the last hashed symbol.
      uint64_t chain_at = buckets_at + nbuckets * 4;
      // The low bit of a chain word marks the end of its chain. With symoffset 1 and top 5, the
      // first word is at chain_at + 16; if symbol 6 carries the bit, the count is 7. A chain
      // without an end mark fails once it leaves the mapped segments.
      uint64_t index = top;
      for (;;) {
        uint64_t word_at = chain_at + (index - symoffset) * 4;
        unsigned char word[4];
        if (!map.locate(word_at, 4, &offset, &available) ||
            qel_seek_to(file, file_ptr(offset), SEEK_SET) != 0 ||
            qel_read_bytes(word, 4, file) != 4)
          return finish(false);
        if (t->data_get32(word) & 1) break;
        if (++index == 0) return finish(false);
      }
      count = index + 1;
    }
  }

  Elf_Internal_Sym *symbols = nullptr;
  unsigned char *versions = nullptr, *verdefs = nullptr, *verneeds = nullptr;
  uint64_t verdef_bytes = 0, verneed_bytes = 0;
  if (count != 0) {
    // 8: the symbols.
    uint64_t bytes, host_bytes;
    // The size in the file and the size in memory differ per symbol, so both products are checked.
    if (__builtin_mul_overflow(count, uint64_t(cls->sym_bytes), &bytes) ||
        __builtin_mul_overflow(count, uint64_t(sizeof(Elf_Internal_Sym)),
                               &host_bytes)) {
      qel_set_error(QEL_E_TOO_BIG);
      return finish(false);
    }
    if (!map.locate(symtab, bytes, &offset, &available)) return finish(false);
    raw_syms = read_heap(file, offset, bytes, file_size);
    if (!raw_syms) return finish(false);
    symbols =
        static_cast<Elf_Internal_Sym *>(qel_arena_alloc(file, host_bytes));
    if (!symbols) return finish(false);
    for (uint64_t i = 0; i < count; i++) {
      // One symbol that cannot be decoded, or whose name lies outside the string table, rejects
      // the whole table.
      if (!cls->decode_symbol(file, raw_syms + i * cls->sym_bytes, nullptr,
                              &symbols[i]) ||
          symbols[i].st_name >= strsz) {
        qel_set_error(QEL_E_INVALID_OP);
        return finish(false);
      }
    }
    // 9: version tables; the walks over definitions and needs are bounded
    // by the bytes really read, not by counts from the tags.
    if (versym) {
      // The version table has one 2-byte entry per symbol, so the symbol count sizes it.
      if (!map.locate(versym, count * 2, &offset, &available))
        return finish(false);
      versions = static_cast<unsigned char *>(read_pool(file, offset, count * 2));
      if (!versions) return finish(false);
      // Size 0 asks just where the table starts; everything left in its segment is then read. An
      // address that no segment holds skips the table, while a failed read ends the call.
      if (verdef && map.locate(verdef, 0, &offset, &available) && available) {
        verdefs = static_cast<unsigned char *>(read_pool(file, offset, available));
        if (!verdefs) return finish(false);
        verdef_bytes = available;
      }
      if (verneed && map.locate(verneed, 0, &offset, &available) && available) {
        verneeds =
            static_cast<unsigned char *>(read_pool(file, offset, available));
        if (!verneeds) return finish(false);
        verneed_bytes = available;
      }
    }
  }

  // 10: keep what was read.
  data->dt_strtab = strings;
  data->dt_strsz = strsz;
  data->dt_symtab = symbols;
  data->dt_symtab_count = count;
  data->dt_versym = versions;
  data->dt_verdef = verdefs;
  data->dt_verdef_bytes = verdef_bytes;
  // A version definition record takes 20 bytes and a need record 16. Auxiliary records share the
  // same bytes, so these counts are upper limits: 100 bytes give at most 5 definitions.
  data->dt_verdef_count = verdef_bytes / 20;
  data->dt_verneed = verneeds;
  data->dt_verneed_bytes = verneed_bytes;
  data->dt_verneed_count = verneed_bytes / 16;
  return finish(true);
}
