// Branch stubs and exception-index tables of qel-ld's ARM links: after
// layout, the stub planner with its callbacks that put each stub section
// right after its group's last section and lay the output out again, the
// edits of the exception-index tables over the code in address order,
// then the writing of the stubs before the final link.
#include "tests/link/ld-arm-stubs.h"

#include <algorithm>

#include "objfile/arm/arm-errata.h"
#include "objfile/arm/arm-exidx.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-stub-plan.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-section.h"
#include "tests/link/ld-layout.h"
#include "tests/link/ld-stubs.h"
#include "tests/link/link-report.h"

namespace {

// The planner's callbacks take no context: the link being planned.
struct planning {
  qel *output;
  qel *stub_file;
  const ld_config *config;
  bool failed;
} current;

asection *add_stub_section(const char *name, asection *output_section, asection *link_section,
                           unsigned alignment_power) {
  // The secure-gateway veneers have no group: they follow the first
  // section of their own output section.
  if (!link_section && output_section)
    for (qel_link_order *p = output_section->link_order_head; p && !link_section; p = p->next)
      if (p->kind == LINK_ORDER_INDIRECT) link_section = p->u.indirect.section;
  asection *s = ld_add_stub_section(current.stub_file, name, link_section, alignment_power);
  if (!s || !s->output_section) current.failed = true;
  return s;
}

void relayout() {
  if (!ld_relay_out(current.output, *current.config)) current.failed = true;
}

}  // namespace

bool ld_arm_plan_stubs(qel *output, qel_link_info *link, const ld_config &config,
                       const std::vector<qel *> &objects) {
  elf32_arm_linker_table *t = elf32_arm_link_table_of(link);
  if (!t || config.relocatable || objects.empty() || !t->stub_file) return true;
  current = {output, t->stub_file, &config, false};
  qel_elf32_arm_choose_cortex_a8_fix(output, link);
  if (elf32_arm_prepare_stub_groups(output, link) != 1) {
    link_report("cannot set up the stub groups: %E");
    return false;
  }
  for (qel *f : objects)
    for (asection *s = f->sections_first; s; s = s->next)
      if (s->output_section && !(s->flags & SECTION_EXCLUDED))
        elf32_arm_note_code_section(link, s);
  qel_set_error(QEL_E_OK);
  const unsigned errors = link_report_library_errors();
  const bool planned = elf32_arm_plan_stubs(output, t->stub_file, link,
                                            config.stub_group_size, add_stub_section, relayout);
  if (!planned || current.failed) {
    // The planner's own messages say what went wrong, naming the input.
    if (!current.failed && qel_get_error() != QEL_E_OK)
      link_report_failure(errors, "%pB: cannot plan the branch stubs: %E", output);
    return false;
  }
  // The exception-index tables cover every code byte, stubs included, in
  // address order; their edits only move what follows them.
  std::vector<asection *> code;
  for (asection *o = output->sections_first; o; o = o->next)
    if (o->flags & SECTION_CODE)
      for (qel_link_order *p = o->link_order_head; p; p = p->next)
        if (p->kind == LINK_ORDER_INDIRECT && p->u.indirect.section &&
            p->u.indirect.section->size)
          code.push_back(p->u.indirect.section);
  std::stable_sort(code.begin(), code.end(), [](const asection *a, const asection *b) {
    return a->output_section->vma + a->output_offset < b->output_section->vma + b->output_offset;
  });
  qel_elf32_arm_edit_exidx_tables(code.data(), unsigned(code.size()), link, true);
  relayout();
  if (current.failed) return false;
  // The erratum veneers and their return points have their addresses now.
  for (qel *f : objects) {
    qel_elf32_arm_vfp11_fix_veneer_locations(f, link);
    qel_elf32_arm_stm32l4xx_fix_veneer_locations(f, link);
  }
  if (!elf32_arm_emit_stubs(link)) {
    link_report("cannot write the branch stubs: %E");
    return false;
  }
  return true;
}
