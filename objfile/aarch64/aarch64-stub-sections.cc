// Stub groups, stub entries and stub sections of an AArch64 link: which
// input sections share a stub section, the entries the planner adds and
// the relocation code finds, and the sizing, writing and symbols of the
// stub sections.  Sizing and writing walk the stub table in the same
// order, so the offsets that writing gives again are those of sizing.
#include "objfile/aarch64/aarch64-stub-sections.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-stub-groups.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

// The test accepts ".stub" anywhere in the name, and a section without a name fails it. Sizing,
// writing and the symbol pass share this test, so they agree on which sections of the stub file
// hold stubs.
bool is_stub_section(const asection *section) {
  return section->name && std::strstr(section->name, ".stub") != nullptr;
}

// Yields null before set-up and for an id past the table, so callers must treat null as "not in a
// stub group" rather than index the table themselves.
elf_aarch64_stub_group *group_record(const elf_aarch64_stub_state *state,
                                     const asection *section) {
  return state->stub_groups && section->id < state->group_count
             ? &state->stub_groups[section->id]
             : nullptr;
}

// What the writer walk needs beside the stub state.
struct build_args {
  elf_aarch64_stub_state *state;
  qel_link_info *link;
  // The writer resets a section's size to 8 and uses it as the write position, so the size that
  // layout gave must be kept here for the bounds check.
  std::unordered_map<const asection *, uint64_t> capacity;  // laid-out sizes
  // The walk goes on after a bad stub so that later ones are reported too;
  // elf64_aarch64_write_stubs turns this flag into its result.
  bool failed = false;  // a stub was reported
};

// Reports a stub that cannot be written by the branch (or the veneered
// instruction) it serves.
void report_stub(qel_link_info *link, const elf_aarch64_stub_entry *stub, const char *why) {
  // Without a recorded origin the message points at the stub's destination instead.
  const asection *at = stub->target_section;
  uint64_t offset = stub->target_value;
  // The recorded id is one more than the section's id, so 0 means that no origin was noted. The
  // search runs over the input sections only while reporting a failure.
  if (stub->origin_section_id && link)
    for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next))
      for (const asection *s = in->sections_first; s; s = s->next)
        if (s->id + 1 == stub->origin_section_id) {
          at = s;
          offset = stub->origin_offset;
        }
  if (at)
    _qel_report_error("%pB(%pA+%#lx): the stub %s %s", at->owner, at, (unsigned long)offset,
                      stub->output_name ? stub->output_name : stub->root.string, why);
  else
    _qel_report_error("the stub %s %s", stub->output_name ? stub->output_name : stub->root.string,
                      why);
  qel_set_error(QEL_E_BAD_VALUE);
}

}  // namespace

// Clearing the state first gives null pointers to the later free calls in set-up and release, and
// leaves the stub file and callbacks unset.
bool aarch64_stub_state_init(elf_aarch64_stub_state *state) {
  *state = {};
  return qel_hash_init(&state->stub_table, elf64_aarch64_new_stub_entry,
                       sizeof(elf_aarch64_stub_entry));
}

// Works on a partly set-up state, since free accepts null and the table is released only when it
// has buckets. The final clearing makes a second call harmless.
void aarch64_stub_state_release(elf_aarch64_stub_state *state) {
  if (state->stub_table.buckets) qel_hash_release(&state->stub_table);
  std::free(state->stub_groups);
  std::free(state->input_list);
  *state = {};
}

// Set-up makes two tables: group records indexed by input section id, and list heads indexed by
// output section index. After -1, what was allocated still belongs to the state and is freed by
// aarch64_stub_state_release.
int elf64_aarch64_prepare_stub_groups(qel *output, qel_link_info *link,
                                      elf_aarch64_stub_state *state) {
  uint32_t files = 0, top_id = 0;
  for (qel *input = link->input_files; input; input = static_cast<qel *>(input->link_next)) {
    ++files;
    for (asection *s = input->sections_first; s; s = s->next)
      if (s->id > top_id) top_id = s->id;
  }
  state->input_file_count = files;
  std::free(state->stub_groups);
  // Ids index the table directly, so it has top_id + 1 records even when ids have gaps: a highest
  // id of 41 gives 42. Zeroed records mean no group and no stub section.
  state->stub_groups = static_cast<elf_aarch64_stub_group *>(
      std::calloc(size_t(top_id) + 1, sizeof(elf_aarch64_stub_group)));
  if (!state->stub_groups) return -1;
  state->group_count = top_id + 1;

  uint32_t top_index = 0;
  for (asection *s = output->sections_first; s; s = s->next)
    if (s->index > top_index) top_index = s->index;
  state->top_index = top_index;
  std::free(state->input_list);
  state->input_list =
      static_cast<asection **>(std::malloc((size_t(top_index) + 1) * sizeof(asection *)));
  if (!state->input_list) return -1;
  // The absolute section marks a slot that takes no sections, while null is an empty list. With
  // code at output indexes 0 and 3 and data at 1, the slots become null, absolute, absolute, null;
  // index 2, which no section has, stays closed as well.
  for (uint32_t i = 0; i <= top_index; ++i) state->input_list[i] = QEL_ABS_SECTION;
  for (asection *s = output->sections_first; s; s = s->next)
    if (s->flags & SECTION_CODE) state->input_list[s->index] = nullptr;
  return 1;
}

// Pushes the section on the front of its output section's list, using group_section as the link.
// Collecting A, B, C leaves the slot at C, with C linked to B, B to A and A to null, so the list
// runs backwards from output order.
void elf64_aarch64_collect_group_section(elf_aarch64_stub_state *state,
                                         asection *section) {
  // The index check keeps an output section numbered above the set-up's highest index from
  // reaching past the end of input_list.
  if (!state->input_list || !section->output_section ||
      section->output_section->index > state->top_index || !(section->flags & SECTION_CODE))
    return;
  elf_aarch64_stub_group *record = group_record(state, section);
  asection **slot = &state->input_list[section->output_section->index];
  if (!record || *slot == QEL_ABS_SECTION) return;
  // The old head must be saved in the record before the slot is overwritten, or the sections
  // collected so far would be lost.
  record->group_section = *slot;
  *slot = section;
}

// Must run after the sections are collected and before stubs are added or looked up, because
// group_section holds list links until then. The sign of the size carries the placement rule and
// its magnitude the limit.
void aarch64_group_sections(elf_aarch64_stub_state *state, int64_t group_size) {
  const bool stubs_always_after = group_size < 0;
  uint64_t size = group_size < 0 ? uint64_t(-group_size) : uint64_t(group_size);
  // 0x7f00000 is 133169152 bytes, 1 MiB less than the 128 MiB reach of B and BL. A size of -1 also
  // ends up here, with stubs always after.
  if (size == 1) size = 0x7f00000;
  // The lambda returns the field by reference because grouping reads it as a list link and
  // replaces it with the group section.
  elf_group_stub_sections(state->input_list, state->top_index, size, stubs_always_after,
                          [&](asection *s) -> asection *& {
                            return state->stub_groups[s->id].group_section;
                          });
  std::free(state->input_list);
  // The null pointer makes later elf64_aarch64_collect_group_section calls return at once, so they
  // cannot overwrite finished groups.
  state->input_list = nullptr;
  if (state->relayout) state->relayout();
}

// The answer is a group section only once aarch64_group_sections has run; before that the same
// field holds the link to the previously collected section.
asection *aarch64_group_section_of(const elf_aarch64_stub_state *state,
                                   const asection *section) {
  const elf_aarch64_stub_group *record = group_record(state, section);
  return record ? record->group_section : nullptr;
}

void aarch64_note_stub_origin(elf_aarch64_stub_entry *stub, const asection *branch_section,
                              uint64_t offset) {
  // Adding 1 keeps section id 0 distinct from "no origin", the zero that report_stub tests for.
  stub->origin_section_id = branch_section->id + 1;
  // An offset too large for 32 bits is clamped to UINT32_MAX, not wrapped, so a report cannot show
  // a small, plausible but wrong offset.
  stub->origin_offset = uint32_t(std::min<uint64_t>(offset, UINT32_MAX));
}

// Finds the group of the section, makes the group's stub section on first use, then enters the
// name in the table. The caller fills in kind, destination and output name. A failure at one of
// these steps leaves the entry null and ends in the single report below.
elf_aarch64_stub_entry *elf64_aarch64_add_stub_entry(const char *name, asection *section,
                                                     elf_aarch64_stub_state *state) {
  asection *group = aarch64_group_section_of(state, section);
  // The stub section is kept in the group section's own record, not in that of the branching
  // section, so the members of a group share one.
  elf_aarch64_stub_group *group_rec = group ? group_record(state, group) : nullptr;
  qel_hash_entry *entry = nullptr;
  if (group_rec && !group_rec->stub_section && state->add_stub_section) {
    const char *stub_name = aarch64_stub_section_name(state->stub_file, group->name);
    if (stub_name) group_rec->stub_section = state->add_stub_section(stub_name, group);
  }
  // A group without a stub section cannot take the stub.
  if (group_rec && group_rec->stub_section)
    entry = qel_hash_find(&state->stub_table, name, true, true);
  if (!entry) {
    _qel_report_error("%pB: cannot create stub entry %s", section->owner, name);
    return nullptr;
  }
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(entry);
  stub->stub_section = group_rec->stub_section;
  // The offset is a placeholder until aarch64_size_one_stub assigns the real one.
  stub->stub_offset = 0;
  stub->group_section = group;
  return stub;
}

// Lookup for the relocation code: it creates nothing, and rebuilds the name from the same group,
// symbol and relocation that the planner used, so both reach the same entry.
elf_aarch64_stub_entry *elf64_aarch64_stub_for_branch(
    asection *section, const asection *symbol_section, const elf_link_hash_entry *h,
    const Elf_Internal_Rela *rel, elf_aarch64_stub_state *state, bool ilp32,
    elf_aarch64_stub_entry **cache) {
  if (!(section->flags & SECTION_CODE)) return nullptr;
  const asection *group = aarch64_group_section_of(state, section);
  if (!group) return nullptr;
  // The symbol alone is not enough for a hit: a symbol branched to from two groups has a stub in
  // each, and the other group's may be out of reach.
  if (h && cache && *cache && (*cache)->h == h && (*cache)->group_section == group)
    return *cache;
  char *name = ilp32 ? elf32_aarch64_stub_entry_name(group, symbol_section, h, rel)
                     : elf64_aarch64_stub_entry_name(group, symbol_section, h, rel);
  if (!name) return nullptr;
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(
      qel_hash_find(&state->stub_table, name, false, false));
  std::free(name);
  // A failed lookup stores null as well, which the test above treats as an empty cache.
  if (h && cache) *cache = stub;
  return stub;
}

namespace {

// The group is part of what identifies a stub. One destination named with the branch's group gives
// the stub near the branch, and named with the destination's group gives the BTI stub near the
// destination.
char *stub_name(const asection *group, const aarch64_branch_destination &d,
                const Elf_Internal_Rela *rel, bool ilp32) {
  return ilp32 ? elf32_aarch64_stub_entry_name(group, d.section, d.h, rel)
               : elf64_aarch64_stub_entry_name(group, d.section, d.h, rel);
}

elf_aarch64_stub_entry *find_stub(elf_aarch64_stub_state *state, const char *name) {
  return reinterpret_cast<elf_aarch64_stub_entry *>(
      qel_hash_find(&state->stub_table, name, false, false));
}

}  // namespace

// First decides whether the branch needs a stub at the current layout, then either aims an
// existing stub again or makes one. With BTI requested, the new stub may become a BTI branch
// itself or the first of a pair, where a long branch leads to a BTI stub in the destination's
// group. Stub sections grow only on the next sizing, so the caller must resize after a result of
// 1.
int aarch64_plan_branch_stub(elf_aarch64_stub_state *state, asection *branch_section,
                             const Elf_Internal_Rela *rel,
                             const aarch64_branch_destination &d, bool ilp32,
                             bool bti_requested, std::optional<uint32_t> first_word) {
  // A section left out of the output has no address to measure from.
  if (!branch_section->output_section) return 0;
  const qel_vma place = aarch64_output_address(branch_section) + rel->r_offset;
  if (!aarch64_branch_needs_stub(place, d.address, d.section == branch_section,
                                 d.symbol_type))
    return 0;
  asection *group = aarch64_group_section_of(state, branch_section);
  // A branch that needs a stub but lies outside the stub groups cannot be served, so this is a
  // failure and not "nothing made".
  if (!group) return -1;
  asection *target_group = aarch64_group_section_of(state, d.section);
  char *name = stub_name(group, d, rel, ilp32);
  if (!name) return -1;

  if (elf_aarch64_stub_entry *stub = find_stub(state, name)) {
    std::free(name);
    // Values may have changed since the stub was made, so the target is refreshed even though no
    // stub is added.
    stub->target_value = d.value + d.addend;
    // The long branch of a pair must lead to the second stub, and the second to the real
    // destination.
    if (stub->double_stub) {
      char *bti_name = target_group ? stub_name(target_group, d, rel, ilp32) : nullptr;
      elf_aarch64_stub_entry *bti = bti_name ? find_stub(state, bti_name) : nullptr;
      std::free(bti_name);
      QEL_ASSERT(bti);
      if (bti) {
        // The real target moves to the second stub before the first one's is overwritten. With a
        // destination at 0x40 and the second stub at offset 8 of its section, the second gets 0x40
        // and the first gets 8.
        bti->target_value = stub->target_value;
        stub->target_value = bti->stub_offset;
      }
    }
    return 0;
  }

  elf_aarch64_stub_entry *stub = elf64_aarch64_add_stub_entry(name, branch_section, state);
  // The table holds its own copy of the name, so this one can go whether or not the stub was made.
  std::free(name);
  if (!stub) return -1;
  const char *dest_name = aarch64_stub_destination_name(d.name, d.section, branch_section);
  stub->kind = AARCH64_STUB_LONG_BRANCH;
  stub->h = d.h;
  stub->target_value = d.value + d.addend;
  stub->target_section = d.section;
  stub->symbol_type = d.symbol_type;
  aarch64_note_stub_origin(stub, branch_section, rel->r_offset);
  stub->output_name = aarch64_stub_output_name(state->stub_file, dest_name, false);
  if (!stub->output_name) return -1;
  if (!bti_requested) return 1;

  switch (aarch64_plan_far_branch(true, first_word, target_group && target_group == group)) {
    case aarch64_far_branch_plan::long_branch:
      return 1;
    case aarch64_far_branch_plan::bti_branch:
      stub->kind = AARCH64_STUB_BTI_BRANCH;
      return 1;
    case aarch64_far_branch_plan::double_stub:
      break;
  }
  stub->double_stub = 1;
  // From here on a stub's target can be another stub's offset, so the writer must put stubs
  // exactly where sizing did; aarch64_build_one_stub checks this when the flag is set.
  state->double_stubs = true;
  // The second stub goes beside the destination: a damaged relocation may
  // branch into data, where no stub group is.
  if (!target_group) {
    // A global destination's section comes from the input that defines
    // it, which the message names first.
    qel *definer = d.h && d.link ? _qel_elf_defining_input(d.link, d.h) : nullptr;
    // When the symbol comes from another input, the message names that input first; otherwise the
    // branch's own place is enough.
    if (definer && definer != branch_section->owner)
      _qel_report_error("%pB: `%s', the destination of a branch from %pB(%pA+%#lx), is in %pA, "
                        "which holds no code",
                        definer, d.name, branch_section->owner, branch_section,
                        (unsigned long)rel->r_offset, d.section);
    else
      _qel_report_error("%pB(%pA+%#lx): branch to %pA, which holds no code",
                        branch_section->owner, branch_section, (unsigned long)rel->r_offset,
                        d.section);
    qel_set_error(QEL_E_BAD_VALUE);
    return -1;
  }
  char *bti_name = stub_name(target_group, d, rel, ilp32);
  if (!bti_name) return -1;
  elf_aarch64_stub_entry *bti = find_stub(state, bti_name);
  // Another group's branch to the same destination may have made the second stub already; it is
  // then shared.
  if (!bti) {
    // Passing the destination's section, not the branch's, places this stub in the destination's
    // group.
    bti = elf64_aarch64_add_stub_entry(bti_name, d.section, state);
    std::free(bti_name);
    if (!bti) return -1;
    bti->kind = AARCH64_STUB_BTI_BRANCH;
    bti->h = d.h;
    bti->symbol_type = d.symbol_type;
    bti->target_value = d.value + d.addend;
    bti->target_section = d.section;
    aarch64_note_stub_origin(bti, branch_section, rel->r_offset);
    bti->output_name = aarch64_stub_output_name(state->stub_file, dest_name, true);
    if (!bti->output_name) return -1;
  } else {
    std::free(bti_name);
    QEL_ASSERT(bti->kind == AARCH64_STUB_BTI_BRANCH);
  }
  // The first stub now leads into the second one's stub section. The 0 stands until a later pass
  // over this branch finds the pair and stores the second stub's sized offset.
  stub->target_value = 0;
  stub->target_section = bti->stub_section;
  // With no symbol here, the cache test in elf64_aarch64_stub_for_branch cannot match this stub,
  // so branches find it by name.
  stub->h = nullptr;
  stub->symbol_type = 2;  // STT_FUNC
  return 1;
}

// Appends the stub to its section: the current size becomes its offset, then the size grows. The
// first stub of a section thus lands at 8, after the leading branch and NOP. A stub without a
// section takes no room.
bool aarch64_size_one_stub(qel_hash_entry *entry, void *) {
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(entry);
  const uint32_t bytes = aarch64_stub_sized_bytes(stub->kind, stub->stub_section != nullptr);
  if (!stub->stub_section) return true;
  stub->stub_offset = stub->stub_section->size;
  stub->stub_section->size += bytes;
  return true;
}

// Starts again from 8 bytes on each call, so it can be repeated after each planning step without
// adding up earlier sizes.
void elf64_aarch64_resize_stub_sections(elf_aarch64_stub_state *state,
                                        unsigned int erratum_843419_opts) {
  if (!state->stub_file) return;
  for (asection *s = state->stub_file->sections_first; s; s = s->next)
    if (is_stub_section(s)) s->size = 8;  // the branch over the stubs and a NOP
  qel_hash_walk(&state->stub_table, aarch64_size_one_stub, state);
  for (asection *s = state->stub_file->sections_first; s; s = s->next) {
    if (!is_stub_section(s)) continue;
    // A size still at 8 means that no stub took room, so the leading branch is dropped too.
    // Otherwise the option rounds up, for example 0x28 to 0x1000 and 0x1234 to 0x2000, which
    // leaves the low 12 bits of the addresses that follow unchanged; erratum 843419 depends on
    // those bits.
    if (s->size == 8)
      s->size = 0;
    else if (erratum_843419_opts & 4)
      s->size = (s->size + 0xfff) & ~qel_size_type(0xfff);
  }
}

// Allocates the contents of the stub sections first, then walks the stub table once to fill them.
// Sizes must be final by now, because the buffers are made from them.
bool elf64_aarch64_write_stubs(elf_aarch64_stub_state *state, qel_link_info *link) {
  build_args args{state, link, {}};
  if (!state->stub_file) return true;
  for (asection *s = state->stub_file->sections_first; s; s = s->next) {
    if (!is_stub_section(s)) continue;
    const qel_size_type size = s->size;
    // Recorded before the size check, so the bounds test in the walk has an entry for empty
    // sections too.
    args.capacity[s] = size;
    // An empty stub section has no room for the branch over it.
    if (size < 8) continue;
    // Zeroed memory gives defined bytes to what no stub fills, such as padding and cancelled
    // veneers.
    auto *contents = static_cast<qel_byte *>(qel_arena_alloc_zeroed(state->stub_file, size));
    if (!contents) return false;
    s->contents = contents;
    s->flags |= SECTION_CONTENTS_IN_MEMORY;
    s->contents_in_arena = 1;
    // B takes its distance in 4-byte words, and here that distance is the whole section, so code
    // falling into the section continues just past it. A size of 0x28 gives 10 words and the
    // instruction 0x1400000a.
    qel_store_le32(0x14000000 | ((size >> 2) & 0x3ffffff), contents);
    qel_store_le32(0xd503201f, contents + 4);
    // From here the size is the write position, starting after the two instructions as in sizing.
    s->size = 8;
  }
  qel_hash_walk(&state->stub_table, aarch64_build_one_stub, &args);
  return !args.failed;
}

// Writes one stub at the section's current size and advances it. Problems with a stub's place or
// reach are reported and noted in the arguments, and the walk continues.
bool aarch64_build_one_stub(qel_hash_entry *entry, void *data) {
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(entry);
  auto *args = static_cast<build_args *>(data);
  elf_aarch64_stub_state *state = args->state;
  // An erratum 843419 entry without a stub section has no veneer to write.
  if (stub->kind == AARCH64_STUB_ERRATUM_843419 && !stub->stub_section) return true;
  // A cancelled veneer keeps its place.
  if (stub->kind == AARCH64_STUB_NONE) {
    // Without this step the later stubs of the section would be written 8 bytes before their sized
    // offsets.
    if (stub->stub_section) stub->stub_section->size += 8;
    return true;
  }
  // With non-contiguous regions a section can legitimately end up without an output section, so
  // this case gets its own advice instead of the general report below.
  if (stub->target_section && !stub->target_section->output_section &&
      args->link && args->link->non_contiguous_regions) {
    args->link->callbacks->fatal_message(
        args->link,
        "%P: Could not assign `%pA' to an output section. Retry without "
        "--enable-non-contiguous-regions.\n",
        stub->target_section);
    // Reached only if the fatal message callback returns.
    _qel_internal_error(__FILE_NAME__, __LINE__,
                        "_Bool aarch64_build_one_stub(struct qel_hash_entry *, void *)");
  }
  asection *section = stub->stub_section;
  if (!section || !section->output_section || !stub->target_section ||
      !stub->target_section->output_section) {
    report_stub(args->link, stub, !section || !section->output_section
                          ? "has no place in the output"
                          : "leads to a section that has no place in the output");
    args->failed = true;
    return true;
  }
  // Another stub may already hold this stub's sized offset as its target, so it must not have
  // moved.
  if (state->double_stubs) QEL_ASSERT(stub->stub_offset == section->size);
  stub->stub_offset = section->size;
  // For the first stub of a pair, target_section is a stub section and target_value the second
  // stub's offset in it, so the same sum gives the second stub's address.
  const qel_vma destination = stub->target_value + aarch64_output_address(stub->target_section);
  const qel_vma address = aarch64_output_address(section) + stub->stub_offset;
  // Noted before the next line may replace the kind, because the space to use depends on what the
  // stub was planned as.
  const bool was_long = stub->kind == AARCH64_STUB_LONG_BRANCH;
  stub->kind = aarch64_written_stub_kind(stub->kind, address, destination);
  const uint32_t bytes = aarch64_stub_written_bytes(stub->kind, was_long, state->double_stubs);
  // Never write past the laid-out section.
  const auto room = args->capacity.find(section);
  // Contents are null for a section that was too small to be allocated.
  if (!section->contents || room == args->capacity.end() ||
      stub->stub_offset + bytes > room->second) {
    QEL_ASSERT(false);
    return true;
  }
  if (!aarch64_fill_stub(state->stub_file, stub->kind, address, destination,
                         stub->veneered_insn, section->contents + stub->stub_offset)) {
    report_stub(args->link, stub, "cannot reach its destination");
    args->failed = true;
  }
  // The position advances even when the stub could not be filled, so the stubs after it keep their
  // places.
  section->size += bytes;
  return true;
}

// AArch64 mapping symbols tell tools where code ("$x") and data ("$d") begin. The cleared symbol
// record leaves it local, untyped and of size 0.
bool elf64_aarch64_emit_map_symbol(elf_aarch64_map_symbol_state *state, int kind,
                                   qel_vma offset) {
  Elf_Internal_Sym sym{};
  sym.st_value = offset + aarch64_output_address(state->section);
  sym.st_shndx = state->output_index;
  return state->output(state->cookie, kind == 0 ? "$x" : "$d", &sym, state->section,
                       nullptr) == 1;
}

// Emits the stub's function symbol and its mapping symbols. It must run after the stubs are
// written, since writing settles both the kind and the offset used here.
bool aarch64_map_one_stub(qel_hash_entry *entry, void *data) {
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(entry);
  auto *state = static_cast<elf_aarch64_map_symbol_state *>(data);
  // The walk covers the whole stub table once per section, so stubs of other sections are passed
  // over here.
  if (stub->stub_section != state->section || stub->kind == AARCH64_STUB_NONE) return true;
  Elf_Internal_Sym sym{};
  sym.st_value = aarch64_output_address(state->section) + stub->stub_offset;
  sym.st_size = aarch64_stub_symbol_bytes(stub->kind);
  sym.st_info = 2;  // local function
  sym.st_shndx = state->output_index;
  if (state->output(state->cookie, stub->output_name, &sym, state->section, nullptr) != 1)
    return false;
  if (!elf64_aarch64_emit_map_symbol(state, 0, stub->stub_offset)) return false;
  // A long branch stub has four instructions and then its literal, so data begins at byte 16: a
  // stub at offset 8 gets "$x" at 8 and "$d" at 24. The next stub's own "$x" switches back to
  // code.
  if (stub->kind == AARCH64_STUB_LONG_BRANCH &&
      !elf64_aarch64_emit_map_symbol(state, 1, stub->stub_offset + 16))
    return false;
  return true;
}

bool elf64_aarch64_emit_stub_mapping_symbols(elf_aarch64_stub_state *state,
                                             qel_link_info *link, void *cookie,
                                             elf_output_symbol_fn output,
                                             asection *plt) {
  // Emitted relocations or relocatable output keep these symbols even at this strip setting.
  if (qel_link_strip(link) == 3 && !(link->flags & LINK_EMIT_RELOCS) &&
      !qel_link_relocatable(link))
    return true;
  elf_aarch64_map_symbol_state map{cookie, link, nullptr, 0, output};
  if (state->stub_file)
    for (asection *s = state->stub_file->sections_first; s; s = s->next) {
      if (!is_stub_section(s) || !s->output_section) continue;
      map.section = s;
      map.output_index = _qel_elf_index_of_section(link->output_file, s->output_section);
      // This "$x" covers the branch and NOP at the start of the section, which belong to no stub
      // entry.
      if (!elf64_aarch64_emit_map_symbol(&map, 0, 0)) return false;
      qel_hash_walk(&state->stub_table, aarch64_map_one_stub, &map);
    }
  if (plt && plt->size != 0 && plt->output_section) {
    map.section = plt;
    map.output_index = _qel_elf_index_of_section(link->output_file, plt->output_section);
    elf64_aarch64_emit_map_symbol(&map, 0, 0);
  }
  return true;
}
