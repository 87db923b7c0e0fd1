// The stubs of an ARM link after planning: the lookup that sends a branch
// to its stub, the writing of every stub into its section once the layout
// is final (the Cortex-A8 stubs, 2-byte aligned, after all others), the
// section writer's patch that sends Cortex-A8 branches to their stubs,
// and the local symbols that name the stubs with their mapping symbols.
#include <cstring>
#include <string>

#include "objfile/arm/arm-errata.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-stub-plan.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace {

bool is_stub_section(const asection *s) {
  return s->name && std::strstr(s->name, ".__stub") != nullptr;
}

// The kinds held back for the second walk of elf32_arm_emit_stubs. STUB_A8_CALL_EXCHANGE is not
// among them: it is written in the first walk with the ordinary stubs, although
// elf32_arm_patch_a8_branches handles it too.
bool is_a8_kind(uint32_t kind) {
  return kind == STUB_A8_COND_BRANCH || kind == STUB_A8_BRANCH || kind == STUB_A8_CALL;
}

struct emit_walk {
  qel_link_info *link;
  elf32_arm_linker_table *t;
  bool a8_pass;
  bool failed;
};

// Places and fills one stub, leaving alone those that belong to the other walk. It answers true on
// every return, so a failed fill travels through w->failed and does not keep the remaining stubs
// from being written.
bool emit_one_stub(qel_hash_entry *entry, void *data) {
  auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(entry);
  auto *w = static_cast<emit_walk *>(data);
  if (stub->target_section && !stub->target_section->output_section &&
      w->link->non_contiguous_regions)
    w->link->callbacks->fatal_message(
        w->link,
        "%P: Could not assign `%pA' to an output section. Retry without "
        "--enable-non-contiguous-regions.\n",
        stub->target_section);
  if (is_a8_kind(stub->stub_kind) != w->a8_pass) return true;
  asection *s = stub->stub_section;
  if (!s || !s->contents || stub->stub_size <= 0) return true;
  // An offset of -1 means the stub has no place yet, and it is appended at the section's current
  // size. A stub that already has an offset keeps it and does not grow the section.
  if (stub->stub_offset == qel_vma(-1)) {
    stub->stub_offset = s->size;
    s->size += qel_size_type(stub->stub_size);
  }
  // Never write past what the layout gave the section.
  if (stub->stub_offset + qel_size_type(stub->stub_size) > s->rawsize) {
    QEL_ASSERT_FAILED();
    return true;
  }
  if (stub->stub_template_size == 0) return true;  // an empty secure-gateway slot
  const bool big = elf32_arm_big_endian(w->t->output_file);
  arm_stub_fill_request q;
  q.kind = stub->stub_kind;
  q.stub_address = elf32_arm_output_address(s) + stub->stub_offset;
  // Without a target section, target_value is taken as the address itself. Bit 0 then marks a
  // Thumb destination, so 0x8000 becomes 0x8001.
  q.symbol_value = stub->target_value +
                   (stub->target_section ? elf32_arm_output_address(stub->target_section) : 0);
  if (stub->branch_type == BRANCH_TO_THUMB) q.symbol_value |= 1;
  // The branch is taken to lie in target_section as well, the same section
  // elf32_arm_patch_a8_branches matches to find the branch it rewrites.
  q.source_address = stub->target_section
                         ? elf32_arm_output_address(stub->target_section) + stub->source_value
                         : stub->source_value;
  q.replaced_insn = stub->orig_insn;
  // BE8 code is swapped by the section writer, by the entries below.
  q.order = {big, big};
  for (const arm_stub_mapping &m : arm_stub_mapping_symbols(stub->stub_kind))
    elf32_arm_add_mapping_entry(s, m.type, stub->stub_offset + m.offset);
  const arm_stub_fill_status status = arm_stub_fill(
      q, std::span<qel_byte>(s->contents + stub->stub_offset, size_t(stub->stub_size)));
  if (status == arm_stub_fill_status::out_of_range)
    _qel_report_error("%pB: stub %s does not reach its destination", s->owner,
                      stub->root.string);
  else if (status != arm_stub_fill_status::ok)
    w->failed = true;
  return true;
}

}  // namespace

// Output addresses must be final before this runs. The planned size of each stub section is saved
// in rawsize, then size is counted up again from zero as stubs are placed, so rawsize is the limit
// that emit_one_stub checks against.
bool elf32_arm_emit_stubs(qel_link_info *link) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t) return true;
  if (t->stub_file)
    for (asection *s = t->stub_file->sections_first; s; s = s->next) {
      if (!is_stub_section(s)) continue;
      s->rawsize = s->size;  // the room the layout gave
      auto *contents = static_cast<qel_byte *>(
          qel_arena_alloc_zeroed(t->stub_file, s->size ? s->size : 1));
      if (!contents) return false;
      s->contents = contents;
      s->contents_in_arena = 1;
      s->flags |= SECTION_CONTENTS_IN_MEMORY;
      s->size = 0;
    }
  // The gateway section restarts at its minimum size, not at zero, so stubs without an offset are
  // appended behind that space and cannot overlap what is placed in it.
  if (t->sg_stub_section) t->sg_stub_section->size = t->sg_stubs_min_size;
  emit_walk w{link, t, false, false};
  qel_hash_walk(&t->stub_table, emit_one_stub, &w);
  // The value -1 still counts as true for elf32_arm_patch_a8_branches. The second walk appends the
  // held-back kinds behind those placed by the first, so their halfword alignment cannot shift an
  // ordinary stub.
  if (t->cortex_a8_fix) {
    t->cortex_a8_fix = -1;
    w.a8_pass = true;
    qel_hash_walk(&t->stub_table, emit_one_stub, &w);
  }
  return !w.failed;
}

elf32_arm_stub_entry *elf32_arm_find_stub_entry(asection *input_section,
                                                const asection *symbol_section,
                                                elf_link_hash_entry *h,
                                                const Elf_Internal_Rela *rel,
                                                elf32_arm_linker_table *t, uint32_t kind) {
  if (!t || !(input_section->flags & SECTION_CODE)) return nullptr;
  // A branch that itself sits in the gateway section gets no further stub, only a report and null.
  // The destination prints as 0 when there is no hash entry or it has no section.
  if (input_section->name && std::strncmp(input_section->name, ".gnu.sgstubs", 12) == 0) {
    const asection *sg = input_section->output_section;
    const qel_vma destination =
        h && h->root.u.def.section
            ? elf32_arm_output_address(h->root.u.def.section) + h->root.u.def.value
            : 0;
    // The link fails; the branch itself is then refused as out of range.
    _qel_report_error("%pB(%pA): CMSE stub too far (%#lx) from destination (%#lx)",
                      input_section->owner, input_section, (unsigned long)(sg ? sg->vma : 0),
                      (unsigned long)destination);
    qel_set_error(QEL_E_BAD_VALUE);
    return nullptr;
  }
  if (input_section->id > t->highest_section_id) {
    QEL_ASSERT_FAILED();
    return nullptr;
  }
  // Stub names use the id of the link section, not of the input section, so input sections with a
  // common link section share the stub for the same symbol, addend, kind and relocation type.
  asection *link_sec = elf32_arm_stub_link_section(t, input_section);
  if (!link_sec) return nullptr;
  auto *entry = reinterpret_cast<elf32_arm_linker_entry *>(h);
  // Each hash entry remembers one stub, reused only if symbol, link section and kind all agree,
  // since another link section may need its own stub. A null result is stored too and merely leads
  // to a new search.
  if (entry && entry->stub_cache && entry->stub_cache->h == h &&
      entry->stub_cache->id_sec == link_sec && entry->stub_cache->stub_kind == kind)
    return entry->stub_cache;
  // The low 8 bits of r_info are the type and the rest is the symbol index: 0x51c is R_ARM_CALL
  // (28) against symbol 5.
  const unsigned r_type = unsigned(rel->r_info & 0xff);
  const std::string name = elf32_arm_make_stub_name(
      link_sec->id, h ? h->root.root.string : nullptr, symbol_section ? symbol_section->id : 0,
      unsigned(rel->r_info >> 8), uint32_t(rel->r_addend), kind, r_type);
  auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(
      qel_hash_find(&t->stub_table, name.c_str(), false, false));
  if (entry) entry->stub_cache = stub;
  return stub;
}

namespace {

struct symbol_walk {
  qel_link_info *link;
  asection *section;
  unsigned output_index;
  void *cookie;
  elf_output_symbol_fn output;
  bool failed;
};

bool emit_symbol(symbol_walk *w, const char *name, qel_vma value, uint64_t size,
                 unsigned info) {
  Elf_Internal_Sym sym{};
  sym.st_value = value;
  sym.st_size = size;
  sym.st_info = uint8_t(info);
  sym.st_shndx = w->output_index;
  return w->output(w->cookie, name, &sym, w->section, nullptr) == 1;
}

// The whole table is walked once per stub section, so stubs of other sections are passed over
// here. So are stubs still at offset -1, which is why elf32_arm_emit_stubs has to run first.
bool one_stub_symbols(qel_hash_entry *entry, void *data) {
  auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(entry);
  auto *w = static_cast<symbol_walk *>(data);
  if (stub->stub_section != w->section || stub->stub_offset == qel_vma(-1)) return true;
  if (stub->stub_kind >= ARM_STUB_KIND_COUNT)
    _qel_internal_error(__FILE_NAME__, __LINE__, "stub kind");
  if (arm_stub_sym_claimed(stub->stub_kind)) {
    // Outside callers enter a secure function through its veneer: the
    // function's own symbol moves there.
    elf_link_hash_entry *h = stub->h;
    if (!h) {
      QEL_ASSERT_FAILED();
      return true;
    }
    if (h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK) {
      h->root.u.def.section = w->section;
      h->root.u.def.value = stub->stub_offset;
      h->size = uint64_t(stub->stub_size);
    }
    if (stub->stub_template_size == 0) return true;  // an empty slot holds no code
  }
  const auto insns = arm_stub_template(stub->stub_kind);
  // The function symbol points at the first byte of the stub, so a template has to begin with an
  // instruction.
  if (insns.empty() || insns[0].type == INSN_DATA) {
    QEL_ASSERT_FAILED();
    w->failed = true;
    return false;
  }
  // address itself stays without the Thumb bit because the mapping symbols below need the plain
  // position. Only the function symbol gets it: a Thumb stub at 0x8010 is named at 0x8011.
  const qel_vma address = elf32_arm_output_address(w->section) + stub->stub_offset;
  const bool thumb = arm_stub_starts_in_thumb(stub->stub_kind);
  if (!arm_stub_sym_claimed(stub->stub_kind) &&
      !emit_symbol(w, stub->output_name, address | (thumb ? 1 : 0), uint64_t(stub->stub_size),
                   2 /* STT_FUNC, local */)) {
    w->failed = true;
    return false;
  }
  for (const arm_stub_mapping &m : arm_stub_mapping_symbols(stub->stub_kind)) {
    // The name is a dollar sign and the type letter, such as $a for ARM code; the symbol is local,
    // with no type and no size.
    const char name[3] = {'$', m.type, 0};
    if (!emit_symbol(w, name, address + m.offset, 0, 0)) {
      w->failed = true;
      return false;
    }
  }
  return true;
}

}  // namespace

bool elf32_arm_emit_stub_symbols(qel_link_info *link, void *cookie,
                                 elf_output_symbol_fn output) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || !t->stub_file) return true;
  symbol_walk w{link, nullptr, 0, cookie, output, false};
  for (asection *s = t->stub_file->sections_first; s; s = s->next) {
    if (!is_stub_section(s) || !s->output_section) continue;
    w.section = s;
    w.output_index = _qel_elf_index_of_section(link->output_file, s->output_section);
    qel_hash_walk(&t->stub_table, one_stub_symbols, &w);
    if (w.failed) return false;
  }
  return true;
}

// Rewrites, in contents, the branches of section that have a Cortex-A8 stub. It belongs after
// elf32_arm_emit_stubs, because a stub without an offset has no address to branch to and is
// skipped.
void elf32_arm_patch_a8_branches(elf32_arm_linker_table *t, asection *section,
                                 qel_byte *contents) {
  if (!t || !t->cortex_a8_fix || !contents) return;
  struct walk {
    asection *section;
    qel_byte *contents;
  } w{section, contents};
  qel_hash_walk(
      &t->stub_table,
      [](qel_hash_entry *entry, void *data) {
        auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(entry);
        auto *w = static_cast<walk *>(data);
        // The kind is tested as a range, so the A8 kinds must stay consecutive in their
        // enumeration, from STUB_A8_COND_BRANCH to STUB_A8_CALL_EXCHANGE.
        if (stub->target_section != w->section || stub->stub_kind < STUB_A8_COND_BRANCH ||
            stub->stub_kind > STUB_A8_CALL_EXCHANGE || !stub->stub_section ||
            stub->stub_offset == qel_vma(-1))
          return true;
        // All four bytes of the branch must lie in the section, and comparing first keeps the
        // subtraction from wrapping. With a size of 0x100, 0xfc is accepted and 0xfd is not.
        if (stub->source_value > w->section->size || w->section->size - stub->source_value < 4)
          return true;
        uint32_t insn = 0;
        switch (arm_a8_patch_branch(stub->stub_kind,
                                    elf32_arm_output_address(w->section) + stub->source_value,
                                    elf32_arm_stub_address(stub), &insn)) {
          // Both failures leave this branch as it was. The function returns nothing, so the report
          // is the only sign of them.
          case arm_a8_patch_status::unsafe_location:
            _qel_report_error("%pB: error: Cortex-A8 erratum stub is allocated in unsafe location",
                              w->section->owner);
            return false;
          case arm_a8_patch_status::out_of_range:
            _qel_report_error("%pB: error: Cortex-A8 erratum stub out of range (input file too large)",
                              w->section->owner);
            return false;
          case arm_a8_patch_status::ok:
            break;
        }
        arm_put_thumb32(w->contents + stub->source_value, insn,
                        elf32_arm_big_endian(w->section->owner));
        return true;
      },
      &w);
}
