// The dynamic road of qel-ld.  A link is dynamic when its output is a PIE
// or a shared object or when a shared input joined it; its order is:
// inputs added (the library makes the dynamic sections as it meets them),
// the layout gives every input section its output section, then
// DT_NEEDED tags, the library's dynamic sizing (exports, versions, the back
// end's GOT/PLT/dynamic relocation sizes), .interp, .dynsym and the hash
// tables, and a second layout with the final sizes.
#include "tests/link/ld-dynamic.h"

#include <cstring>

#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-support.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/elf-link/elf-version-assign.h"
#include "objfile/qel-core.h"
#include "objfile/qel.h"
#include "tests/link/link-report.h"

namespace {

constexpr uint64_t DF_BIND_NOW_ = 0x8;
constexpr uint64_t DF_1_NOW_ = 0x1, DF_1_PIE_ = 0x08000000;
constexpr unsigned DYN_AS_NEEDED_ = 1;

elf_linker_hash_table *table_of(qel_link_info *link) {
  return elf_link_table_of(link);
}

}  // namespace

void ld_fill_dynamic_link_info(const ld_config &c, qel_link_info &link) {
  if (c.relocatable) return;
  link.flags &= ~uint64_t(LINK_OUTPUT_KIND_MASK);
  link.flags |= c.shared ? LINK_OUTPUT_SHARED
                : c.pie  ? LINK_OUTPUT_PIE
                         : LINK_OUTPUT_EXECUTABLE;
  // A shared object may leave symbols for its users to define, unless
  // --no-undefined.  What shared inputs leave undefined is an error in an
  // executable and theirs in a shared object, unless
  // --[no-]allow-shlib-undefined says otherwise.
  link.flags &= ~(uint64_t(3) << LINK_UNRESOLVED_IN_OBJECTS_SHIFT);
  link.flags |= uint64_t(c.shared && !c.no_undefined ? 1 : 2)
                << LINK_UNRESOLVED_IN_OBJECTS_SHIFT;
  link.flags &= ~(uint64_t(3) << LINK_UNRESOLVED_IN_SHARED_SHIFT);
  link.flags |= uint64_t(c.allow_shlib_undefined.value_or(c.shared) ? 1 : 2)
                << LINK_UNRESOLVED_IN_SHARED_SHIFT;
  if (c.hash_style != ld_hash_style::GNU) link.flags |= LINK_EMIT_SYSV_HASH;
  if (c.hash_style != ld_hash_style::SYSV) link.flags |= LINK_EMIT_GNU_HASH;
  if (c.symbolic) link.flags |= LINK_SYMBOLIC;
  if (c.export_dynamic) link.flags |= LINK_EXPORT_DYNAMIC;
  if (c.relro) link.flags |= LINK_RELRO;
  if (c.pack_relative_relocs) link.flags |= LINK_RELR;
  // Relative relocations first, counted by DT_RELACOUNT.
  link.flags |= LINK_COMBINE_RELOCS;
  link.new_dtags = true;
  // Weak undefined symbols stay dynamic, resolved by the loader; _init and
  // _fini give DT_INIT and DT_FINI; room for DT_RELACOUNT and DT_RELR's
  // three tags besides the terminator.
  link.undefined_weak_rule = 1;
  link.init_symbol = "_init";
  link.fini_symbol = "_fini";
  link.spare_dynamic_tags = 5;
  link.no_interpreter = !c.dynamic_linker || c.shared;
  if (c.bind_now) {
    link.dt_flags |= DF_BIND_NOW_;
    link.dt_flags_1 |= DF_1_NOW_;
  }
  if (c.pie) link.dt_flags_1 |= DF_1_PIE_;
  link.noexecstack = c.noexecstack;
  link.execstack = false;
  link.warn_execstack = 0;
}

bool ld_is_dynamic(qel_link_info *link) {
  elf_linker_hash_table *t = table_of(link);
  return t && t->dynamic_sections_made;
}

bool ld_make_dynamic_sections(qel_link_info *link, const ld_config &c,
                              const std::vector<qel *> &objects) {
  if (ld_is_dynamic(link) || !(c.shared || c.pie) || objects.empty()) return true;
  const unsigned errors = link_report_library_errors();
  if (!qel_elf_create_dynamic_sections(objects.front(), link)) {
    link_report_failure(errors, "%pB: cannot make the dynamic sections: %E", objects.front());
    return false;
  }
  return true;
}

bool ld_size_dynamic(qel *output, qel_link_info *link, const ld_config &c,
                     const std::vector<qel *> &shared_inputs) {
  elf_linker_hash_table *t = table_of(link);
  if (!t) return true;
  if (t->dynamic_sections_made)
    for (qel *f : shared_inputs) {
      // An as-needed library that nothing used keeps its mark and stays out.
      if (qel_elf_get_needed_class(f) & DYN_AS_NEEDED_) continue;
      const unsigned errors = link_report_library_errors();
      if (qel_elf_add_needed_tag(f, link) < 0) {
        link_report_failure(errors, "%pB: cannot add DT_NEEDED: %E", f);
        return false;
      }
    }
  asection *interp = nullptr;
  const char *soname = c.soname ? c.soname->c_str() : nullptr;
  std::string rpath;
  for (const std::string &r : c.rpaths) rpath += (rpath.empty() ? "" : ":") + r;
  const unsigned errors = link_report_library_errors();
  if (!qel_elf_size_dynamic_sections(link, soname, rpath.empty() ? nullptr : rpath.c_str(),
                                     nullptr, nullptr, nullptr, nullptr, &interp) ||
      link_report_failed()) {
    if (!link_report_failed())
      link_report_failure(errors, "%pB: cannot size the dynamic sections: %E", output);
    return false;
  }
  if (interp && c.dynamic_linker && !link->no_interpreter) {
    const std::string &path = *c.dynamic_linker;
    auto *bytes = static_cast<qel_byte *>(qel_arena_alloc(interp->owner, path.size() + 1));
    if (!bytes) return false;
    memcpy(bytes, path.c_str(), path.size() + 1);
    interp->contents = bytes;
    interp->flags |= SECTION_HAS_CONTENTS | SECTION_CONTENTS_IN_MEMORY;
    interp->contents_in_arena = 1;
    qel_section_set_size(interp, path.size() + 1);
  }
  return true;
}

bool ld_size_dynamic_symbols(qel *output, qel_link_info *link) {
  if (!table_of(link)) return true;
  const unsigned errors = link_report_library_errors();
  if (!qel_elf_size_dynsym_hash_dynstr(output, link)) {
    link_report_failure(errors, "%pB: cannot size the dynamic symbol table: %E", output);
    return false;
  }
  return true;
}
