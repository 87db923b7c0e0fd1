// The function containing a section offset according to the ELF symbol
// table, with the source file named by the file symbols before it; a
// one-entry cache per file keeps consecutive lookups in one function from
// walking the symbol array again.
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-internal.h"

namespace {

struct symbol_function_cache {
  asection *section;
  asymbol *best;
  const char *file_name;
  qel_size_type size;
  qel_vma offset;
};

enum walk_state { NOTHING_SEEN, SYMBOL_SEEN, FILE_AFTER_SYMBOL_SEEN };

bool typed(asymbol *s) {
  if (!s->owner || !qel_is_elf_file(s->owner) || (s->flags & SYMBOL_SYNTHETIC))
    return false;
  return elf_st_type(elf_symbol_of(s)->internal_elf_sym.st_info) != STT_NOTYPE;
}

// Whether a symbol at `offset` of `size` fits `target` better than the
// cached candidate.
bool fits_better(const symbol_function_cache &c, asymbol *s, qel_vma offset,
                 qel_size_type size, qel_vma target) {
  if (!c.best || offset > c.offset) return true;
  if (offset < c.offset) return false;
  bool candidate_reaches = c.offset + c.size > target;
  bool reaches = offset + size > target;
  if (!candidate_reaches) return size > c.size;
  if (!reaches) return false;
  bool function = s->flags & SYMBOL_FUNCTION;
  bool candidate_function = c.best->flags & SYMBOL_FUNCTION;
  if (function != candidate_function) return function;
  if (typed(s) != typed(c.best)) return typed(s);
  return size < c.size;
}

}  // namespace

asymbol *_qel_elf_symbol_function_at(qel *file, asymbol **symbols,
                                     asection *section, qel_vma offset,
                                     const char **file_name,
                                     const char **function) {
  if (!symbols || !qel_is_elf_file(file)) return nullptr;
  elf_file_data *data = elf_tdata(file);
  auto *cache = static_cast<symbol_function_cache *>(data->function_cache);
  if (!cache) {
    cache = static_cast<symbol_function_cache *>(
        qel_arena_alloc_zeroed(file, sizeof(symbol_function_cache)));
    if (!cache) return nullptr;
    data->function_cache = cache;
  }
  bool hit = cache->section == section && cache->best &&
             cache->best->value <= offset &&
             offset < cache->best->value + cache->size;
  if (!hit) {
    *cache = {section, nullptr, nullptr, 0, 0};
    const elf_backend_data *bed = get_elf_backend_data(file);
    asymbol *file_symbol = nullptr;
    walk_state state = NOTHING_SEEN;
    for (asymbol **p = symbols; *p; p++) {
      asymbol *s = *p;
      if (s->flags & SYMBOL_SOURCE_FILE) {
        file_symbol = s;
        if (state == SYMBOL_SEEN) state = FILE_AFTER_SYMBOL_SEEN;
        continue;
      }
      if (state == NOTHING_SEEN) state = SYMBOL_SEEN;
      qel_vma code_offset = 0;
      qel_size_type size =
          bed->function_extent ? bed->function_extent(s, section, &code_offset) : 0;
      if (size == 0) continue;
      if (code_offset > offset) {
        // A later symbol inside the candidate ends it.
        if (cache->best && code_offset > cache->offset &&
            code_offset < cache->offset + cache->size)
          cache->size = code_offset - cache->offset;
        continue;
      }
      if (!fits_better(*cache, s, code_offset, size, offset)) continue;
      cache->best = s;
      cache->size = size;
      cache->offset = code_offset;
      cache->file_name = nullptr;
      if (file_symbol &&
          ((s->flags & SYMBOL_LOCAL) || state != FILE_AFTER_SYMBOL_SEEN))
        cache->file_name = file_symbol->name;
    }
    // A candidate that ends before the offset does not contain it.
    if (cache->best && cache->offset + cache->size <= offset) cache->best = nullptr;
  }
  if (!cache->best) return nullptr;
  if (file_name) *file_name = cache->file_name;
  if (function) *function = cache->best->name;
  return cache->best;
}
