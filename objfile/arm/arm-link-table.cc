// The ARM link table and entry constructors: the ELF link table extended
// with the PLT sizes, the REL choice, the erratum-fix modes, the FDPIC
// switch and the stub hash table; and the move of an indirect entry's ARM
// counts to the entry it leads to.
#include <cstdlib>

#include "objfile/arm/elf32-arm.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"

bool elf32_arm_long_plt = false;

namespace {

qel_hash_entry *new_stub_entry(qel_hash_entry *entry, qel_hash_table *table,
                               const char *name) {
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(elf32_arm_stub_entry)));
    if (!entry) return nullptr;
  }
  entry = qel_hash_new_entry(entry, table, name);
  if (!entry) return nullptr;
  auto *stub = reinterpret_cast<elf32_arm_stub_entry *>(entry);
  stub->stub_section = nullptr;
  stub->stub_offset = qel_vma(-1);
  stub->target_value = 0;
  stub->target_section = nullptr;
  stub->source_value = 0;
  stub->orig_insn = 0;
  stub->stub_kind = 0;
  stub->stub_size = 0;
  stub->stub_template = nullptr;
  stub->stub_template_size = -1;
  stub->h = nullptr;
  stub->branch_type = 0;
  stub->id_sec = nullptr;
  stub->output_name = nullptr;
  return entry;
}

qel_hash_entry *new_arm_entry(qel_hash_entry *entry, qel_hash_table *table,
                              const char *name) {
  if (!entry) {
    entry = static_cast<qel_hash_entry *>(
        qel_hash_alloc(table, sizeof(elf32_arm_linker_entry)));
    if (!entry) return nullptr;
  }
  entry = _qel_elf_new_linker_entry(entry, table, name);
  if (!entry) return nullptr;
  auto *h = reinterpret_cast<elf32_arm_linker_entry *>(entry);
  h->plt_info = arm_plt_info{0, 0, 0, qel_vma(-1)};
  h->tls_type = GOT_UNKNOWN;
  h->is_iplt = false;
  h->tlsdesc_got_offset = qel_vma(-1);
  h->export_glue = nullptr;
  h->export_glue_state = 0;
  h->stub_cache = nullptr;
  h->gotofffuncdesc_count = 0;
  h->gotfuncdesc_count = 0;
  h->funcdesc_count = 0;
  h->funcdesc_offset = -1;
  h->gotfuncdesc_offset = -1;
  return entry;
}

void free_arm_table(qel *output) {
  auto *table = reinterpret_cast<elf32_arm_linker_table *>(output->link_table);
  if (table) {
    qel_hash_release(&table->stub_table);
    free(table->stub_groups);
    free(table->code_section_lists);
    free(table->a8_fixes);
    table->stub_groups = nullptr;
    table->code_section_lists = nullptr;
    table->a8_fixes = nullptr;
  }
  _qel_elf_free_linker_table(output);
}

}  // namespace

qel_link_symbol_table *elf32_arm_new_linker_table(qel *output) {
  auto *table = static_cast<elf32_arm_linker_table *>(
      qel_heap_alloc_zeroed(sizeof(elf32_arm_linker_table)));
  if (!table) return nullptr;
  if (!_qel_elf_init_linker_table(&table->root, output, new_arm_entry,
                                  sizeof(elf32_arm_linker_entry))) {
    if (output->link_table == table) {
      output->link_table = nullptr;
      output->state.linker_output = 0;
    }
    free(table);
    return nullptr;
  }
  table->plt_header_size = 20;
  table->plt_entry_size = elf32_arm_long_plt ? 16 : 12;
  table->use_rel = 1;
  table->output_file = output;
  table->vfp11_fix_mode = VFP11_FIX_NONE;
  table->stm32l4xx_fix_mode = STM32L4XX_FIX_NONE;
  table->fdpic = 0;
  if (!qel_hash_init(&table->stub_table, new_stub_entry,
                     sizeof(elf32_arm_stub_entry))) {
    _qel_elf_free_linker_table(output);
    return nullptr;
  }
  table->root.root.free_table = free_arm_table;
  return &table->root.root;
}

qel_link_symbol_table *elf32_arm_fdpic_new_linker_table(qel *output) {
  qel_link_symbol_table *t = elf32_arm_new_linker_table(output);
  if (t) reinterpret_cast<elf32_arm_linker_table *>(t)->fdpic = 1;
  return t;
}

// Relocations scanned before a name became indirect (e.g. "foo" before
// "foo@@V1" was seen) counted on the indirect entry; the entry it leads to
// sizes the PLT entry (its Thumb stub), the FDPIC descriptors and the TLS
// slots, so it takes them over.
void elf32_arm_merge_indirect_symbol(qel_link_info *link, elf_link_hash_entry *direct,
                                     elf_link_hash_entry *indirect) {
  elf32_arm_linker_entry *dir = elf32_arm_entry(direct);
  elf32_arm_linker_entry *ind = elf32_arm_entry(indirect);
  if (indirect->root.kind == LINK_HASH_INDIRECT) {
    dir->plt_info.thumb_refcount += ind->plt_info.thumb_refcount;
    dir->plt_info.maybe_thumb_refcount += ind->plt_info.maybe_thumb_refcount;
    dir->plt_info.noncall_refcount += ind->plt_info.noncall_refcount;
    ind->plt_info.thumb_refcount = 0;
    ind->plt_info.maybe_thumb_refcount = 0;
    ind->plt_info.noncall_refcount = 0;
    dir->gotofffuncdesc_count += ind->gotofffuncdesc_count;
    dir->gotfuncdesc_count += ind->gotfuncdesc_count;
    dir->funcdesc_count += ind->funcdesc_count;
    ind->gotofffuncdesc_count = 0;
    ind->gotfuncdesc_count = 0;
    ind->funcdesc_count = 0;
    // An indirect function is served by its own .iplt entry; one that is
    // only a name for another cannot have been given one.
    if (ind->is_iplt) QEL_ASSERT_FAILED();
    if (direct->got.refcount <= 0) {
      dir->tls_type = ind->tls_type;
      ind->tls_type = GOT_UNKNOWN;
    }
  }
  _qel_elf_move_indirect_entry(link, direct, indirect);
}
