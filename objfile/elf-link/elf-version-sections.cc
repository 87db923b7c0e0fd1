// .gnu.version_d, .gnu.version_r and .gnu.version values of a dynamic
// output, written through the ELF reader's record encoders.
#include "objfile/elf-link/elf-version-sections.h"

#include <cstring>

#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-core.h"
#include "objfile/qel-target.h"

namespace {

constexpr uint16_t VER_FLG_WEAK = 2;

const qel_version_node *first_defined(const qel_version_node *tree) {
  // An anonymous node has number 0 and gets no definition record, so a leading one is stepped
  // over.
  if (tree && tree->vernum == 0) tree = tree->next;
  return tree;
}

uint64_t dependency_count(const qel_version_node *node) {
  uint64_t n = 0;
  for (const qel_version_dependency *d = node->deps; d; d = d->next) n++;
  return n;
}

// What is stored is the pool index, not an offset, because offsets are known only once the pool is
// finalized. The *_names_to_offsets functions replace the indices later. A NULL name is added as
// the empty string.
bool add_name(elf_string_pool *pool, const char *name, uint64_t *index) {
  size_t i = _qel_elf_strpool_add(pool, name ? name : "", 0);
  if (i == ELF_STRPOOL_FAILED) return false;
  *index = i;
  return true;
}

bool followed_by_defined(const qel_version_node *node) {
  return node->next && node->next->vernum != 0;
}

}  // namespace

// Must add up exactly the bytes that _qel_elf_write_verdefs emits, which compares the two before
// and after writing. With the standard 20-byte Verdef and 8-byte Verdaux, two nodes of which the
// second depends on the first take 28 for the base, 28 for the first node and 36 for the second,
// 92 in all.
uint64_t _qel_elf_verdef_size(const qel_version_node *tree,
                              bool default_version_node) {
  const qel_version_node *first = first_defined(tree);
  if (!first && !default_version_node) return 0;
  uint64_t size = ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES;
  // The default version adds only a Verdef, since it shares the Verdaux of the base version.
  if (default_version_node) size += ELF_VERDEF_BYTES;
  for (const qel_version_node *t = first; t; t = t->next)
    if (t->vernum != 0)
      size += ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES * (1 + dependency_count(t));
  return size;
}

// A node numbered 2 gets index 3, or 4 when a default version is made. A NULL node gives 1 or 2
// respectively, so an entry without a version falls to the base or, where there is one, to the
// default version.
uint16_t _qel_elf_verdef_index(const qel_version_node *node,
                               bool default_version_node) {
  // Base is 1, the default version (when made) 2, the numbered nodes
  // follow; .gnu.version uses the same numbers.
  return uint16_t(1 + (node ? node->vernum : 0) + (default_version_node ? 1 : 0));
}

bool _qel_elf_write_verdefs(qel *output, qel_version_node *tree,
                            const char *base_name, bool default_version_node,
                            elf_string_pool *pool, qel_byte *contents,
                            uint64_t size, uint64_t *count) {
  *count = 0;
  const qel_version_node *first = first_defined(tree);
  // Besides guarding the buffer, this rules out an empty section: past this point there is at
  // least a default version or one node to write after the base.
  if (size != _qel_elf_verdef_size(tree, default_version_node) || size == 0)
    return false;
  memset(contents, 0, size);
  qel_byte *p = contents;
  uint64_t base_index = 0;
  if (!add_name(pool, base_name, &base_index)) return false;
  const uint64_t base_hash = qel_elf_sysv_hash(base_name ? base_name : "");

  Elf_Internal_VersionDef def{};
  def.vd_version = 1;
  def.vd_flags = VER_FLG_BASE;
  def.vd_ndx = 1;
  def.vd_cnt = 1;
  def.vd_hash = base_hash;
  // With a default version the layout is base at 0, default at 20, their common Verdaux at 40 and
  // the first node at 48. The base therefore points 40 bytes ahead for its name, while its next
  // record is only 20 bytes away.
  def.vd_aux = default_version_node ? 2 * ELF_VERDEF_BYTES : ELF_VERDEF_BYTES;
  def.vd_next = default_version_node ? ELF_VERDEF_BYTES
                                     : ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES;
  qel_elf_encode_verdef(output, &def, p);
  p += ELF_VERDEF_BYTES;
  (*count)++;
  if (default_version_node) {
    // Shares the base's Verdaux, which follows it directly.
    def.vd_flags = 0;
    def.vd_ndx = 2;
    def.vd_aux = ELF_VERDEF_BYTES;
    // The default version's next record lies behind its own Verdef and the shared Verdaux, 28
    // bytes on. Zero ends the chain when no node follows.
    def.vd_next = first ? ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES : 0;
    qel_elf_encode_verdef(output, &def, p);
    p += ELF_VERDEF_BYTES;
    (*count)++;
  }
  Elf_Internal_VersionDefAux aux{};
  aux.vda_name = base_index;
  qel_elf_encode_verdaux(output, &aux, p);
  p += ELF_VERDAUX_BYTES;

  for (qel_version_node *t = const_cast<qel_version_node *>(first); t; t = t->next) {
    if (t->vernum == 0) {
      if (t->next) return false;  // the anonymous node can only end the list
      break;
    }
    uint64_t deps = dependency_count(t);
    Elf_Internal_VersionDef d{};
    d.vd_version = 1;
    // A node that has no patterns and that no symbol used is marked weak.
    d.vd_flags = (!t->globals && !t->locals && !t->used) ? VER_FLG_WEAK : 0;
    d.vd_ndx = _qel_elf_verdef_index(t, default_version_node);
    // The count covers the node's own name, which comes first, plus one Verdaux for each
    // dependency.
    d.vd_cnt = uint16_t(deps + 1);
    d.vd_hash = qel_elf_sysv_hash(t->name ? t->name : "");
    d.vd_aux = ELF_VERDEF_BYTES;
    // The step to the next definition spans this Verdef and its whole Verdaux run, for example 20
    // + 8 * 2 = 36 bytes with one dependency. A trailing anonymous node does not count as a next
    // record, so the chain ends before it.
    d.vd_next = followed_by_defined(t) ? ELF_VERDEF_BYTES + ELF_VERDAUX_BYTES * (deps + 1)
                                       : 0;
    qel_elf_encode_verdef(output, &d, p);
    p += ELF_VERDEF_BYTES;
    uint64_t index = 0;
    if (!add_name(pool, t->name, &index)) return false;
    t->name_index = uint32_t(index);
    Elf_Internal_VersionDefAux a{};
    a.vda_name = index;
    a.vda_next = deps ? ELF_VERDAUX_BYTES : 0;
    qel_elf_encode_verdaux(output, &a, p);
    p += ELF_VERDAUX_BYTES;
    for (qel_version_dependency *dep = t->deps; dep; dep = dep->next) {
      // By name rather than the needed node's index: a node defined later
      // in the script has no index yet.
      Elf_Internal_VersionDefAux da{};
      // A dependency without a node still gets its record, with name index 0, because the size and
      // `vd_cnt` both counted it.
      if (dep->node && !add_name(pool, dep->node->name, &da.vda_name)) return false;
      da.vda_next = dep->next ? ELF_VERDAUX_BYTES : 0;
      qel_elf_encode_verdaux(output, &da, p);
      p += ELF_VERDAUX_BYTES;
    }
    (*count)++;
  }
  return uint64_t(p - contents) == size;
}

// `version_info` holds a qel_version_node for symbols the output defines and an
// Elf_Internal_VersionDef for those taken from a shared input. The definition flags decide which
// cast is valid, so they must be settled before this is called.
uint16_t _qel_elf_output_versym(const qel_link_info *link,
                                const elf_link_hash_entry *h) {
  // An allocated common symbol is defined while neither definition flag is set; it is numbered
  // like the output's own definitions.
  const bool common_def = !h->has(ELF_LINK_DEF_IN_OBJECT) &&
                          !h->has(ELF_LINK_DEF_IN_SHARED) &&
                          h->root.kind == LINK_HASH_DEFINED;
  if (h->has(ELF_LINK_DEF_IN_OBJECT) || common_def) {
    const bool default_node = link && (link->flags & LINK_DEFAULT_VERSION_NODE);
    uint16_t v = _qel_elf_verdef_index(
        static_cast<const qel_version_node *>(h->version_info), default_node);
    // Hidden versions keep their index and gain the hidden bit: index 2 becomes 0x8002. An
    // allocated common does not get the bit.
    if (h->version_kind() == ELF_VERSION_HIDDEN && h->has(ELF_LINK_DEF_IN_OBJECT))
      v |= ELF_VERSYM_HIDDEN;
    return v;
  }
  auto *def = static_cast<const Elf_Internal_VersionDef *>(h->version_info);
  // With no recorded version, or with an input whose versions are kept out of the need list, there
  // is no Vernaux to refer to. The reserved values 0 and 1 are used instead.
  if (!def || (qel_elf_get_needed_class(def->vd_owner) & ELF_DYN_CLASS_NO_VERSION_NEED))
    return strchr(h->root.root.string, '@') ? 1 : 0;
  // The stored number is one below the index that _qel_elf_note_version_need put in `vna_other`,
  // so adding one here makes the two agree.
  return uint16_t(def->vd_exp_refno + 1);
}

bool _qel_elf_note_version_need(qel_link_hash_entry *entry, void *data) {
  auto *walk = static_cast<elf_version_need_walk *>(data);
  auto *h = reinterpret_cast<elf_link_hash_entry *>(entry);
  // Only a dynamic symbol that comes from a shared input, has no definition in the link's own
  // objects and carries a version creates a need. This test also makes the cast below valid, since
  // only then is `version_info` a version definition.
  if (!h->has(ELF_LINK_DEF_IN_SHARED) || h->has(ELF_LINK_DEF_IN_OBJECT) ||
      h->dynamic_index == -1 || !h->version_info)
    return true;
  auto *def = static_cast<Elf_Internal_VersionDef *>(h->version_info);
  qel *file = def->vd_owner;
  if (!file || (qel_elf_get_needed_class(file) & ELF_DYN_CLASS_NO_VERSION_NEED))
    return true;
  qel *output = walk->link->output_file;
  elf_file_data *od = elf_tdata(output);
  Elf_Internal_VersionNeed *need = od->verref;
  while (need && need->vn_owner != file) need = need->vn_nextref;
  if (!need) {
    need = static_cast<Elf_Internal_VersionNeed *>(
        qel_arena_alloc_zeroed(output, sizeof *need));
    if (!need) {
      walk->failed = true;
      return false;
    }
    need->vn_owner = file;
    // New files go to the front of the output's list, so records are later written in the reverse
    // of the order in which files were first met.
    need->vn_nextref = od->verref;
    od->verref = need;
  }
  // The name pointers are compared, not the text. A hit means an earlier symbol already gave this
  // version its number, so `vd_exp_refno` is set and nothing more is needed.
  for (Elf_Internal_VersionNeedAux *a = need->vn_auxptr; a; a = a->vna_nextptr)
    if (a->vna_nodename == def->vd_nodename) return true;
  auto *a = static_cast<Elf_Internal_VersionNeedAux *>(
      qel_arena_alloc_zeroed(output, sizeof(Elf_Internal_VersionNeedAux)));
  if (!a) {
    walk->failed = true;
    return false;
  }
  a->vna_nodename = def->vd_nodename;
  a->vna_flags = def->vd_flags;
  a->vna_other = uint16_t(walk->counter + 1);
  a->vna_nextptr = need->vn_auxptr;
  need->vn_auxptr = a;
  // With the counter at its initial 1, the first version stores 1 here and gets index 2 in
  // `vna_other`; the next one gets 3. Index 1 is thus left to the base version.
  def->vd_exp_refno = uint32_t(walk->counter);
  walk->counter++;
  return true;
}

// With the standard 16-byte Verneed and Vernaux, one file from which two versions are needed takes
// 16 + 2 * 16 = 48 bytes.
uint64_t _qel_elf_verneed_size(const Elf_Internal_VersionNeed *needs) {
  uint64_t size = 0;
  for (const Elf_Internal_VersionNeed *n = needs; n; n = n->vn_nextref) {
    size += ELF_VERNEED_BYTES;
    for (const Elf_Internal_VersionNeedAux *a = n->vn_auxptr; a; a = a->vna_nextptr)
      size += ELF_VERNAUX_BYTES;
  }
  return size;
}

bool _qel_elf_write_verneeds(qel *output, Elf_Internal_VersionNeed *needs,
                             elf_string_pool *pool, qel_byte *contents,
                             uint64_t size) {
  if (size != _qel_elf_verneed_size(needs) || size == 0) return false;
  memset(contents, 0, size);
  qel_byte *p = contents;
  for (Elf_Internal_VersionNeed *n = needs; n; n = n->vn_nextref) {
    uint64_t cnt = 0;
    // The versions are counted ahead, because both `vn_cnt` and the distance to the next file's
    // record go into the Verneed that precedes them.
    for (Elf_Internal_VersionNeedAux *a = n->vn_auxptr; a; a = a->vna_nextptr) cnt++;
    // The file is named by an explicit name if set, then by the input's soname, and last by the
    // base name of its path: "lib/libx.so" gives "libx.so".
    const char *file = n->vn_filename;
    if (!file && n->vn_owner) file = qel_elf_stored_soname(n->vn_owner);
    if (!file && n->vn_owner && n->vn_owner->filename) {
      const char *slash = strrchr(n->vn_owner->filename, '/');
      file = slash ? slash + 1 : n->vn_owner->filename;
    }
    n->vn_version = 1;
    n->vn_cnt = uint16_t(cnt);
    if (!add_name(pool, file, &n->vn_file)) return false;
    n->vn_aux = ELF_VERNEED_BYTES;
    n->vn_next = n->vn_nextref ? ELF_VERNEED_BYTES + ELF_VERNAUX_BYTES * cnt : 0;
    qel_elf_encode_verneed(output, n, p);
    p += ELF_VERNEED_BYTES;
    for (Elf_Internal_VersionNeedAux *a = n->vn_auxptr; a; a = a->vna_nextptr) {
      // The hash is taken from the version name itself, while the name field gets a pool index for
      // now.
      a->vna_hash = qel_elf_sysv_hash(a->vna_nodename ? a->vna_nodename : "");
      if (!add_name(pool, a->vna_nodename, &a->vna_name)) return false;
      a->vna_next = a->vna_nextptr ? ELF_VERNAUX_BYTES : 0;
      qel_elf_encode_vernaux(output, a, p);
      p += ELF_VERNAUX_BYTES;
    }
  }
  return true;
}

namespace {

// Rewrites the 32-bit name word at `at` from a pool index to an offset.
void rewrite_name(qel *output, qel_byte *at, elf_string_pool *pool) {
  // The word is read and written through the target, so it keeps the output's byte order.
  uint64_t index = output->target->header_get32(at);
  output->target->header_put32(_qel_elf_strpool_offset(pool, size_t(index)), at);
}

}  // namespace

// Must run exactly once on written contents, after the pool is finalized: a second run would take
// the offsets for indices.
bool _qel_elf_verdef_names_to_offsets(qel *output, qel_byte *contents,
                                      uint64_t size, elf_string_pool *pool) {
  uint64_t at = 0;
  // Bounds the number of records, so a chain that does not end is given up with false.
  for (unsigned guard = 0; guard < 0x10000; guard++) {
    if (at + ELF_VERDEF_BYTES > size) return false;
    Elf_Internal_VersionDef d{};
    qel_elf_decode_verdef(output, contents + at, &d);
    // A base that shares its Verdaux with the default version has `vd_aux` of two Verdefs and is
    // passed over here. The default version's own record, with `vd_aux` of one Verdef, reaches the
    // same Verdaux, so its name is translated once and not twice.
    if (d.vd_aux == ELF_VERDEF_BYTES) {
      uint64_t aux = at + d.vd_aux;
      for (unsigned i = 0; i < d.vd_cnt; i++) {
        if (aux + ELF_VERDAUX_BYTES > size) return false;
        Elf_Internal_VersionDefAux a{};
        // Only the link to the next entry is needed from the decoded copy. The name is the first
        // word of a Verdaux, so it is rewritten at the start of the record.
        qel_elf_decode_verdaux(output, contents + aux, &a);
        rewrite_name(output, contents + aux, pool);
        if (a.vda_next == 0) break;
        aux += a.vda_next;
      }
    }
    if (d.vd_next == 0) return true;
    at += d.vd_next;
  }
  return false;
}

bool _qel_elf_verneed_names_to_offsets(qel *output, qel_byte *contents,
                                       uint64_t size, elf_string_pool *pool) {
  uint64_t at = 0;
  for (unsigned guard = 0; guard < 0x10000; guard++) {
    if (at + ELF_VERNEED_BYTES > size) return false;
    Elf_Internal_VersionNeed n{};
    qel_elf_decode_verneed(output, contents + at, &n);
    // The file name is the second word of a Verneed, after the 16-bit version and count.
    rewrite_name(output, contents + at + 4, pool);  // vn_file
    uint64_t aux = at + n.vn_aux;
    for (unsigned i = 0; i < n.vn_cnt; i++) {
      if (aux + ELF_VERNAUX_BYTES > size) return false;
      Elf_Internal_VersionNeedAux a{};
      qel_elf_decode_vernaux(output, contents + aux, &a);
      // The name follows the 32-bit hash and the 16-bit flags and index of a Vernaux.
      rewrite_name(output, contents + aux + 8, pool);  // vna_name
      if (a.vna_next == 0) break;
      aux += a.vna_next;
    }
    if (n.vn_next == 0) return true;
    at += n.vn_next;
  }
  return false;
}
