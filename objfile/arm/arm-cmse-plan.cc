// The secure-gateway steps of ARM stub planning: the scan of one input's
// "__acle_se_" symbols that makes a veneer in ".gnu.sgstubs" for every
// entry function, the check of an earlier link's import library that pins
// the old veneers to their offsets, and keeping ".gnu.sgstubs" through
// garbage collection.  The checks themselves live in arm-cmse.cc.
#include "objfile/arm/arm-cmse-plan.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/arm/arm-cmse.h"
#include "objfile/arm/arm-stubs.h"
#include "objfile/elf-link/elf-import-symbols.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf-link/elf-link-hash.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"

namespace {

// Turns secure entry functions into gateway entries of the linker table's stub_table, keyed by the
// plain function name, and fixes the offsets of those that an import library already lists. The
// scan adds an entry with offset -1 for a symbol pair that passes arm_cmse_check_entry; the import
// check looks library symbols up in the same table and overwrites that offset. The scans therefore
// have to run first, and their total goes in as scan_made. An offset still at -1 afterwards marks
// a new entry function. Most symbol errors only set a failed flag, so one run can report several
// before the result is false.
constexpr const char *SG_SECTION = ".gnu.sgstubs";
constexpr unsigned STT_FUNC_TYPE = 2;

// Accepts null, so the result of a failed lookup can be passed straight in. Callers read
// root.u.def only after this has answered true.
bool is_defined(const elf_link_hash_entry *h) {
  return h && (h->root.kind == LINK_HASH_DEFINED || h->root.kind == LINK_HASH_DEFWEAK);
}

// With create false, a null answer means the link has no symbol of that name; the import check
// relies on this to tell a vanished entry function from one that is still there.
elf_link_hash_entry *lookup(qel_link_info *link, const char *name, bool create) {
  return elf_link_follow(reinterpret_cast<elf_link_hash_entry *>(
      qel_link_symbol_lookup(link->hash, name, create, create, true)));
}

// The stub section of the veneers, made inside the output's ".gnu.sgstubs"
// on first use.
asection *sg_stub_section(qel_link_info *link, elf32_arm_linker_table *t) {
  // The output section is looked up even when the stub section is already cached, so a link
  // without it fails here with a message instead of making veneers that have no place to go.
  asection *out = qel_section_named(link->output_file, SG_SECTION);
  if (!out) {
    _qel_report_error("no address assigned to the veneers output section %s", SG_SECTION);
    return nullptr;
  }
  if (t->sg_stub_section) return t->sg_stub_section;
  if (!t->add_stub_section_fn) return nullptr;
  asection *s = t->add_stub_section_fn(".gnu.sgstubs.__stub", out, nullptr, 5);
  if (!s) return nullptr;
  // The flags are added to those the callback set. SECTION_KEEP matters because the section is
  // entered from non-secure code, which this link does not see as a reference.
  s->flags |= SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_RELOCS | SECTION_READ_ONLY |
              SECTION_CODE | SECTION_HAS_CONTENTS | SECTION_CONTENTS_IN_MEMORY | SECTION_KEEP;
  t->sg_stub_section = s;
  return s;
}

// Makes the veneer of entry function `h` aimed at `section` + `value`;
// false when no entry could be made.
bool make_veneer(qel_link_info *link, elf32_arm_linker_table *t, elf_link_hash_entry *h,
                 asection *section, qel_vma value, arm_st_branch_type branch_type) {
  const char *name = h->root.root.string;
  auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(
      qel_hash_find(&t->stub_table, name, false, false));
  // The scan expects one veneer per name. For an entry that exists already only the target value
  // is refreshed; its section, kind and offset stay as they were.
  if (stub) {
    QEL_ASSERT_FAILED();
    stub->target_value = value;
    return true;
  }
  asection *sg = sg_stub_section(link, t);
  if (!sg) return false;
  stub = reinterpret_cast<elf32_arm_stub_entry *>(qel_hash_find(&t->stub_table, name, true, true));
  if (!stub) {
    _qel_report_error("%pB: cannot create stub entry %s", sg->owner, name);
    return false;
  }
  stub->stub_section = sg;
  // All ones means "not placed yet". The import check replaces it with a real offset, and
  // elf32_arm_list_new_sg_entry reports the veneers that still have it.
  stub->stub_offset = qel_vma(-1);
  stub->id_sec = nullptr;
  stub->stub_kind = STUB_CMSE_GATEWAY;
  stub->target_section = section;
  stub->target_value = value;
  stub->h = h;
  stub->branch_type = branch_type;
  stub->output_name = stub->root.string;
  return true;
}

// The local symbols of `input` by name, for the standard-name lookup.
bool has_local_named(qel *input, const std::vector<Elf_Internal_Sym> &locals, const char *name) {
  const Elf_Internal_Shdr &symtab = elf_tdata(input)->symtab_hdr;
  for (const Elf_Internal_Sym &s : locals) {
    const char *n = qel_elf_lookup_string(input, symtab.sh_link, s.st_name);
    if (n && std::strcmp(n, name) == 0) return true;
  }
  return false;
}

}  // namespace

bool elf32_arm_cmse_scan(qel *input, qel_link_info *link, elf32_arm_linker_table *t,
                         int cpu_arch, int cpu_arch_profile, int *made) {
  Elf_Internal_Shdr *symtab = &elf_tdata(input)->symtab_hdr;
  // In an ELF symbol table sh_info is the index of the first non-local symbol, so it is also the
  // number of locals.
  const uint64_t local_count = symtab->sh_info;
  // A zero entry size gives a count of 0 instead of a division by zero.
  const uint64_t count = symtab->sh_entsize ? symtab->sh_size / symtab->sh_entsize : 0;
  std::vector<Elf_Internal_Sym> locals(local_count);
  if (local_count &&
      !qel_elf_get_elf_syms(input, symtab, local_count, 0, locals.data(), nullptr, nullptr))
    return false;
  // Holds the global symbols only, so its index starts after the locals: with 5 locals, symbol 7
  // is hashes[2].
  auto **hashes = static_cast<elf_link_hash_entry **>(elf_tdata(input)->sym_hashes);
  const bool v8m = arm_cmse_output_is_v8m(cpu_arch, cpu_arch_profile);
  bool failed = false, arch_reported = false;
  for (uint64_t i = 0; i < count; ++i) {
    arm_cmse_entry_facts f;
    elf_link_hash_entry *special = nullptr;
    if (i < local_count) {
      f.special_name = qel_elf_lookup_string(input, symtab->sh_link, locals[i].st_name);
      // A local special symbol leaves `special` null and is still passed to the check, which turns
      // it into an error instead of ignoring it.
      f.special_local = true;
    } else {
      special = hashes ? hashes[i - local_count] : nullptr;
      if (!special) continue;
      // The name is taken before the links are followed, since the entry they lead to may have
      // another name and the prefix has to be tested on the name this file used.
      f.special_name = special->root.root.string;
      special = elf_link_follow(special);
    }
    const char *standard_name = arm_cmse_standard_name(f.special_name);
    if (!standard_name) continue;
    // Reported once per input, however many special symbols it has. The scan goes on so that the
    // other checks can still print their messages.
    if (!v8m && !arch_reported) {
      _qel_report_error(
          "%pB: special symbol `%s' only allowed for ARMv8-M architecture or later", input,
          f.special_name);
      arch_reported = true;
      failed = true;
    }
    f.special_defined = is_defined(special);
    f.special_function = special && special->type() == STT_FUNC_TYPE;
    elf_link_hash_entry *standard = lookup(link, standard_name, false);
    f.standard_linked = standard != nullptr;
    // Locals are searched only when the link has no symbol of that name. It changes just the
    // message: "invalid" for a local standard symbol, "absent" for none at all.
    f.standard_local = !standard && has_local_named(input, locals, standard_name);
    f.standard_defined = is_defined(standard);
    f.standard_function = standard && standard->type() == STT_FUNC_TYPE;
    // The section and value are meaningful only for defined symbols. Otherwise the facts keep
    // their false defaults, and arm_cmse_check_entry stops at an earlier test before it reads
    // them.
    if (f.standard_defined && f.special_defined) {
      f.same_section = standard->root.u.def.section == special->root.u.def.section;
      f.same_value = standard->root.u.def.value == special->root.u.def.value;
      asection *s = standard->root.u.def.section;
      f.standard_output = s && s->output_section && !(s->flags & SECTION_EXCLUDED);
      f.standard_size = standard->size;
    }
    const arm_cmse_entry_result r = arm_cmse_check_entry(f);
    if (!r.message.empty()) _qel_report_error("%pB: %s", input, r.message.c_str());
    if (r.status == arm_cmse_entry_status::error) failed = true;
    // After the first failure the remaining symbols are still checked, but no more veneers are
    // made for this input.
    if (r.status != arm_cmse_entry_status::make_veneer || failed) continue;
    if (!make_veneer(link, t, standard, standard->root.u.def.section,
                     standard->root.u.def.value,
                     arm_st_branch_type(standard->machine_byte() & 3)))
      return false;
    ++*made;
  }
  return !failed;
}

namespace {

// The facts of one import-library symbol that its checks need.
arm_cmse_import_symbol import_facts(asymbol *sym) {
  arm_cmse_import_symbol s;
  s.name = sym->name ? sym->name : "";
  s.absolute = qel_is_abs_section(sym->section);
  s.global = (sym->flags & SYMBOL_GLOBAL) != 0;
  s.weak = (sym->flags & SYMBOL_WEAK) != 0;
  s.function = (sym->flags & SYMBOL_FUNCTION) != 0;
  // Adding the section's address makes the value a full address, which the offset calculation
  // needs when it subtracts the base.
  s.value = sym->value + (sym->section ? sym->section->vma : 0);
  // Only a symbol owned by an ELF file may be cast to the ELF record. Any other keeps thumb false
  // and is then refused as not_entry.
  if (sym->owner && qel_is_elf_file(sym->owner)) {
    const auto *e = reinterpret_cast<const elf_symbol_record *>(sym);
    s.thumb = (e->internal_elf_sym.st_target_internal & 3) == BRANCH_TO_THUMB;
    s.size = e->internal_elf_sym.st_size;
  }
  return s;
}

// Frees the symbol array on every return path of the import check.
struct symbol_array {
  asymbol **p = nullptr;
  ~symbol_array() { std::free(p); }
};

}  // namespace

bool elf32_arm_cmse_check_import_library(qel_link_info *link, elf32_arm_linker_table *t,
                                         int scan_made, int *made) {
  qel *lib = t->input_import_lib;
  if (!lib) return true;
  if (!t->cmse_import_lib) {
    _qel_report_error("%pB: --in-implib only supported for Secure Gateway import libraries",
                      lib);
    return false;
  }
  const long bytes = lib->target->symbol_table_bytes(lib);
  if (bytes < 0) return false;
  symbol_array symbols;
  // At least one byte is requested, so that a null result can only mean failure.
  symbols.p = static_cast<asymbol **>(std::malloc(size_t(bytes) ? size_t(bytes) : 1));
  if (!symbols.p) return false;
  const long count = lib->target->read_symbols(lib, symbols.p);
  if (count < 0) return false;

  t->sg_stubs_min_size = 0;
  asection *out = qel_section_named(link->output_file, SG_SECTION);
  const qel_vma base = out ? out->vma : 0;
  qel_vma lowest = ~qel_vma(0);
  // Counts veneers without a fixed offset: it starts at the scans' total, rises for each one made
  // below and falls for each one pinned.
  int fresh = scan_made;
  bool failed = false;
  for (long i = 0; i < count; ++i) {
    const arm_cmse_import_symbol s = import_facts(symbols.p[i]);
    const char *name = s.name.c_str();
    uint64_t offset = 0;
    const arm_cmse_import_status status = arm_cmse_check_import_symbol(s, base, &offset);
    if (status == arm_cmse_import_status::not_entry) {
      _qel_report_error("%pB: %s", lib, arm_cmse_import_message(status, s.name).c_str());
      failed = true;
      continue;
    }
    auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(
        qel_hash_find(&t->stub_table, name, false, false));
    elf_link_hash_entry *h = lookup(link, name, false);
    // The function is gone, but callers linked against the old library may still hold its address.
    // A veneer of size 0 aimed at the old absolute address keeps the slot reserved, so no new
    // veneer can take it.
    if (!stub && !h) {
      _qel_report_error("%pB: warning: entry function `%s' disappeared from secure code", lib, name);
      h = lookup(link, name, true);
      if (!h || !make_veneer(link, t, h, QEL_ABS_SECTION, s.value, BRANCH_TO_THUMB)) {
        failed = true;
        continue;
      }
      stub = reinterpret_cast<elf32_arm_stub_entry *>(
          qel_hash_find(&t->stub_table, name, false, false));
      stub->stub_size = 0;
      stub->stub_template_size = 0;
      ++*made;
      ++fresh;
    } else if (!stub) {
      bool entry = is_defined(h) && h->type() == STT_FUNC_TYPE;
      if (entry) {
        asection *sec = h->root.u.def.section;
        qel_byte word[4];
        entry = sec && sec->owner &&
                qel_section_fetch_contents(sec->owner, sec, word, h->root.u.def.value, 4) &&
                arm_cmse_is_sg_at(word, 0, elf32_arm_big_endian(sec->owner));
      }
      if (!entry) {
        _qel_report_error("%pB: `%s' refers to a non entry function", lib, name);
        failed = true;
      }
      continue;
    } else {
      if (stub->stub_kind != STUB_CMSE_GATEWAY) QEL_ASSERT_FAILED();
      // Only a change between strong and weak is noticed here, and it does not fail the link.
      if (s.global != (h && h->root.kind == LINK_HASH_DEFINED))
        _qel_report_error("%pB: warning: visibility of symbol `%s' has changed", lib, name);
    }
    stub->stub_offset = offset;
    if (status != arm_cmse_import_status::ok) {
      // An entry below the base has an empty message, so it fails without a line of its own.
      const std::string message = arm_cmse_import_message(status, s.name);
      if (!message.empty()) _qel_report_error("%pB: %s", lib, message.c_str());
      failed = true;
      continue;
    }
    if (failed) continue;
    --fresh;
    if (s.value < lowest) lowest = s.value;
    // New veneers must begin after the highest pinned one: offsets 0 and 16 give a minimum of 24,
    // and the hole at 8 stays unused.
    if (t->sg_stubs_min_size < offset + CMSE_VENEER_SIZE)
      t->sg_stubs_min_size = offset + CMSE_VENEER_SIZE;
  }
  // With 3 scanned veneers and 2 of them pinned, fresh is 1, and the walk names the function whose
  // address no library would record.
  if (!link->import_library && fresh != 0) {
    if (fresh < 0) QEL_ASSERT_FAILED();
    _qel_report_error("%pB: warning: new entry function(s) introduced but no output import library specified:",
                      link->output_file);
    qel_hash_walk(&t->stub_table, elf32_arm_list_new_sg_entry, link);
  }
  // If no veneer was accepted, lowest is still all ones and this fails too. With base 0x10000, a
  // lowest veneer at 0x10008 also fails.
  if (lowest != base) {
    _qel_report_error("%pB: start address of `%s' is different from previous link", lib, SG_SECTION);
    failed = true;
  }
  return !failed;
}

bool elf32_arm_list_new_sg_entry(qel_hash_entry *entry, void *data) {
  auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(entry);
  auto *link = static_cast<qel_link_info *>(data);
  if (stub->stub_kind == STUB_CMSE_GATEWAY && stub->stub_offset == qel_vma(-1) &&
      !link->import_library)
    _qel_report_error("  %s", stub->output_name);
  return true;
}

void qel_elf32_arm_keep_sg_stubs_section(qel_link_info *link) {
  if (qel_link_relocatable(link)) return;
  if (asection *s = qel_section_named(link->output_file, SG_SECTION)) s->flags |= SECTION_KEEP;
}

// Compacts the array in place: kept is at most i, so a write never overtakes the reading. The
// closing null needs room for count + 1 pointers when all symbols are kept.
unsigned int elf32_arm_filter_import_library_symbols(qel_link_info *link, asymbol **symbols,
                                                     unsigned int count) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || !t->cmse_import_lib) return _qel_elf_select_import_symbols(link, symbols, count);
  unsigned int kept = 0;
  // Without stub sections there are no veneers to export, and the list comes out empty.
  if (t->stub_file && t->stub_file->sections_first) {
    std::string special;
    for (unsigned int i = 0; i < count; ++i) {
      asymbol *sym = symbols[i];
      if (!sym || !sym->name || !(sym->flags & SYMBOL_FUNCTION) ||
          !(sym->flags & (SYMBOL_GLOBAL | SYMBOL_WEAK)))
        continue;
      special = std::string(CMSE_PREFIX) + sym->name;
      const elf_link_hash_entry *h = lookup(link, special.c_str(), false);
      if (is_defined(h) && h->type() == STT_FUNC_TYPE) symbols[kept++] = sym;
    }
  }
  symbols[kept] = nullptr;
  return kept;
}
