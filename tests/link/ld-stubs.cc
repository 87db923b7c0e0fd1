// Branch stubs and erratum veneers of qel-ld's AArch64 links: after the
// layout the back end's planner decides the stubs, the driver places each
// stub section right after its group's last input section and lays the
// output out again as often as the planner asks, then the stubs are
// written for the final link.
#include "tests/link/ld-stubs.h"

#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/aarch64/aarch64-link.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/link/ld-layout.h"
#include "tests/link/link-report.h"

namespace {

// The planner's callbacks take no context: the link being planned.
struct planning {
  qel *output;
  qel *stub_file;
  const ld_config *config;
  bool failed;
} current;

asection *add_stub_section(const char *name, asection *group) {
  asection *s = ld_add_stub_section(current.stub_file, name, group, 2);
  if (!s || !s->output_section) current.failed = true;
  return s;
}

void relayout() {
  if (!ld_relay_out(current.output, *current.config)) current.failed = true;
}

}  // namespace

asection *ld_add_stub_section(qel *stub_file, const char *name, asection *after,
                              unsigned alignment_power) {
  constexpr flagword flags = SECTION_ALLOCATED | SECTION_LOADED | SECTION_READ_ONLY |
                             SECTION_CODE | SECTION_HAS_CONTENTS |
                             SECTION_CONTENTS_IN_MEMORY | SECTION_LINKER_MADE;
  asection *s = qel_add_section_with_flags(stub_file, name, flags);
  if (!s) {
    // Refused without a code when the name is taken.
    if (qel_section_named(stub_file, name))
      link_report("%pB: cannot add the stub section %s: the file has a section of that name",
                  stub_file, name);
    else
      link_report("%pB: cannot add the stub section %s: %E", stub_file, name);
    return s;
  }
  if (!ld_insert_input_after(after, s)) {
    link_report("%pB: cannot place the stub section %s: %pA has no place in the output",
                stub_file, name, after);
    return s;
  }
  s->alignment_power = alignment_power;
  s->elf_type = 1;  // SHT_PROGBITS
  return s;
}

bool ld_plan_stubs(qel *output, qel_link_info *link, const ld_config &config,
                   const std::vector<qel *> &objects) {
  elf_aarch64_link_table *htab = aarch64_link_table_of(link);
  if (!htab || config.relocatable || objects.empty()) return true;
  // Stub sections belong to the file that holds the link's own sections,
  // so that the final link writes them from memory.
  if (!htab->root.dynamic_object) htab->root.dynamic_object = objects[0];
  current = {output, htab->root.dynamic_object, &config, false};
  elf_aarch64_stub_state *stubs = &htab->stubs;
  unsigned errors = link_report_library_errors();
  if (elf64_aarch64_prepare_stub_groups(output, link, stubs) != 1) {
    link_report_failure(errors, "%pB: cannot set up the stub groups: %E", output);
    return false;
  }
  for (qel *f : objects)
    for (asection *s = f->sections_first; s; s = s->next)
      if (s->output_section && !(s->flags & SECTION_EXCLUDED))
        elf64_aarch64_collect_group_section(stubs, s);
  const bool ilp32 = false;
  const aarch64_stub_plan_options options{
      1,  // groups of 127 MiB
      unsigned(htab->fix_erratum_843419),
      htab->fix_erratum_835769,
      (elf_aarch64_tdata(output)->requested_feature_bits & 1) != 0,
      htab->root.splt,
      htab->plt_entry ? htab->plt_entry[0] : 0,
      ilp32};
  errors = link_report_library_errors();
  const bool planned = elf64_aarch64_plan_stubs(output, current.stub_file, link, stubs,
                                                options, add_stub_section, relayout);
  // The code maps served the scans only.
  for (qel *f : objects)
    for (asection *s = f->sections_first; s; s = s->next) aarch64_free_section_map(s);
  if (!planned || current.failed) {
    if (!current.failed)
      link_report_failure(errors, "%pB: cannot plan the branch stubs: %E", output);
    return false;
  }
  errors = link_report_library_errors();
  if (!elf64_aarch64_write_stubs(stubs, link)) {
    link_report_failure(errors, "%pB: cannot write the branch stubs: %E", output);
    return false;
  }
  return true;
}
