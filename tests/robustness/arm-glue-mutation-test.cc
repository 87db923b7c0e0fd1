// Damaged ARM objects through the glue scan and the stub planner: a
// llvm-mc-19 object with R_ARM_PC24 calls into Thumb code, R_ARM_V4BX
// instructions and far ARM and Thumb calls, damaged with fixed seeds, has
// its symbols added to an ARM link, its glue reserved, its sections laid
// out by hand and its stubs planned and written; each step may fail, none
// may crash or write outside a section.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "link-test-util.h"
#include "objfile/arm/arm-glue.h"
#include "objfile/arm/arm-stub-plan.h"
#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"
#include "samples.h"

namespace {

using namespace robustness;

// Each round builds one damaged copy of the assembled object and drives it through a single-input
// ARM link that stops short of a final link. The stages depend on their order: symbols are added,
// glue is sized, addresses are assigned, stub groups are prepared, code sections are noted, and
// then stubs are planned and emitted. A stage that fails skips the ones that need it, while the
// cleanup at the end of the round still runs. The planner's callbacks take no context argument, so
// the current stub file reaches them through a file-level pointer.
constexpr const char SOURCE[] = R"(
.syntax unified
.arch armv4t
.text
.arm
.globl _start
_start:
.reloc ., R_ARM_PC24, t
.word 0xebfffffe
.reloc ., R_ARM_V4BX
bx r3
bl far_arm
.thumb
.type t,%function
.thumb_func
.globl t
t: bl far_arm
bl _start
bx lr
.section .text.far,"ax",%progbits
.arm
.globl far_arm
.type far_arm,%function
far_arm: bx lr
)";

// Set at the start of each round, before planning, because add_stub_section can find the file
// nowhere else. It dangles once the round closes that file.
qel *stub_file_for_test = nullptr;

// Places a stub section 0x100 bytes past the end of its link section, in the output section the
// planner names. A link section at offset 0x20 with size 0x10 puts the stubs at 0x130. Null tells
// the planner that the section could not be made.
asection *add_stub_section(const char *name, asection *output_section, asection *link_section,
                           unsigned alignment_power) {
  asection *s = qel_new_section_with_flags(stub_file_for_test, name, SECTION_LINKER_MADE);
  if (!s) return nullptr;
  s->alignment_power = alignment_power;
  s->output_section = output_section;
  s->output_offset = link_section->output_offset + link_section->size + 0x100;
  return s;
}
// The addresses are fixed by hand, so there is nothing to lay out again when stubs grow.
void no_relayout() {}

// Link callbacks that accept and say nothing.
bool no_member(qel_link_info *, qel *, const char *, qel **) { return true; }
void no_multiple(qel_link_info *, qel_link_hash_entry *, qel *, asection *, qel_vma) {}
void no_common(qel_link_info *, qel_link_hash_entry *, qel *, unsigned, qel_vma) {}
void no_warning(qel_link_info *, const char *, const char *, qel *, asection *, qel_vma) {}
void no_undefined(qel_link_info *, const char *, qel *, asection *, qel_vma, bool) {}
void no_message(qel_link_info *, const char *, ...) {}
// Slots not assigned here stay null through the value initialization, so a callback newly reached
// by these paths needs an entry too.
qel_link_callback_table quiet_callbacks() {
  qel_link_callback_table c{};
  c.on_archive_member = no_member;
  c.on_multiple_definition = no_multiple;
  c.on_multiple_common = no_common;
  c.on_warning = no_warning;
  c.on_undefined_symbol = no_undefined;
  c.error_message = no_message;
  c.info_message = no_message;
  c.map_message = no_message;
  return c;
}

TEST(ArmGlueDamage, GlueScanAndStubPlanningOfDamagedObjects) {
  const std::string dir = scratch_dir() + "/arm-glue";
  run("mkdir -p '" + dir + "'");
  const std::string s = dir + "/x.s", o = dir + "/x.o";
  linktest::write_file(s, SOURCE);
  int status = 0;
  run("llvm-mc-19 -filetype=obj -triple=armv4t-none-eabi '" + s + "' -o '" + o + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  const bytes original = read_file(o);
  ASSERT_FALSE(original.empty());
  const auto regions = elf_regions(original);
  std::mt19937 random(seed_for("arm_glue_obj"));
  quiet_library quiet;
  const int n = rounds(300, 1500);
  int planned = 0;
  for (int round = 0; round < n; ++round) {
    const std::string path = dir + "/d.o";
    // Damage is applied to the original bytes each time, so it does not build up from round to
    // round.
    write_file(path, mutate(original, regions, false, random));
    qel *input = linktest::open_object(path);
    qel *output = qel_open_write((dir + "/out").c_str(), "elf32-littlearm");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    qel *stubs = qel_create((dir + "/stubs").c_str(), output);
    ASSERT_TRUE(stubs && qel_start_format(stubs, FORMAT_OBJECT));
    stub_file_for_test = stubs;
    if (input && elf32_arm_is_arm_file(input)) {
      qel_link_info link{};
      qel_link_callback_table callbacks = quiet_callbacks();
      link.callbacks = &callbacks;
      link.output_file = output;
      link.hash = output->target->new_link_table(output);
      ASSERT_TRUE(link.hash);
      elf32_arm_link_options options;
      options.fix_v4bx = 2;
      // Bit 0 of the round picks this option and bit 1 picks the group size argument below, so
      // four consecutive rounds cover all four combinations.
      options.pic_veneer = round & 1;
      qel_elf32_arm_set_link_options(&link, options, stubs);
      if (qel_elf_add_link_symbols(input, &link)) {
        link.input_files = input;
        input->link_next = nullptr;
        input->target->merge_file_private(input, &link);
        elf32_arm_size_glue_sections(output, &link);
        asection *text = qel_new_section_with_flags(output, ".text", SECTION_CODE);
        asection *far = qel_new_section_with_flags(output, ".far", SECTION_CODE);
        asection *glue = qel_new_section_with_flags(output, ".glue", SECTION_CODE);
        ASSERT_TRUE(text && far && glue);
        // The far section lies 0x3ff8000 bytes above .text, almost 64 MB. That is beyond the 32 MB
        // reach of an ARM BL and the 4 MB reach of a Thumb BL here, so the calls to far_arm need
        // stubs.
        text->vma = 0x8000;
        far->vma = 0x4000000;
        glue->vma = 0x9000;
        qel_vma at = 0;
        for (asection *sec = input->sections_first; sec; sec = sec->next)
          if (sec->flags & SECTION_CODE) {
            // The match is on the exact name, so a section whose name was damaged is packed into
            // .text with the others.
            const bool is_far = strcmp(sec->name, ".text.far") == 0;
            sec->output_section = is_far ? far : text;
            sec->output_offset = is_far ? 0 : at;
            if (!is_far) at += sec->size;
          }
        // The sections already in the stub file need an output address before planning. They all
        // start at offset 0 of .glue and may overlap, as no output is written.
        for (asection *sec = stubs->sections_first; sec; sec = sec->next) {
          sec->output_section = glue;
          sec->output_offset = 0;
        }
        if (elf32_arm_prepare_stub_groups(output, &link) == 1) {
          for (asection *sec = input->sections_first; sec; sec = sec->next)
            if (sec->output_section) elf32_arm_note_code_section(&link, sec);
          // Stubs are emitted only after a successful plan, since emission works from what the
          // planner recorded in the link table.
          if (elf32_arm_plan_stubs(output, stubs, &link, round & 2 ? -1 : 1, add_stub_section,
                                   no_relayout)) {
            ++planned;
            elf32_arm_emit_stubs(&link);
          }
        }
        // The glue writers on what the scan reserved.
        asection *glue7 = elf32_arm_glue_section(elf32_arm_link_table_of(&link), ".glue_7");
        if (glue7 && glue7->contents) {
          const char *error = nullptr;
          elf32_arm_write_arm_to_thumb_glue(&link, "t", input, output, glue7, 0x8011, glue7,
                                            &error);
        }
        // Index 3 belongs to the r3 of the "bx r3" in the source. A zero entry means the scan
        // reserved nothing for it, so no address is asked for.
        if (elf32_arm_link_table_of(&link)->bx_glue_offsets[3])
          elf32_arm_bx_glue_address(&link, 3);
      }
      // This also runs when adding symbols failed, and it comes before the output file it takes is
      // closed.
      link.hash->free_table(output);
    }
    if (input) {
      // Mapping lists hang off the sections, so they are released while the input is still open.
      for (asection *sec = input->sections_first; sec; sec = sec->next)
        if (qel_is_elf_file(input) && sec->section_data) elf32_arm_free_mapping_list(sec);
      qel_close_file(input);
    }
    qel_close_without_writing(stubs);
    qel_close_without_writing(output);
  }
  // Most damage leaves the planner something to plan.
  EXPECT_GT(planned, n / 10);
}

}  // namespace
