// Damaged ARM objects through the link pieces that need no final link:
// a llvm-mc-19 object with attributes and exception-index tables, damaged
// with fixed seeds, is merged into an output after an intact copy and its
// tables are planned and rewritten; each step may fail, none may crash.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "objfile/arm/arm-exidx.h"
#include "objfile/qel-core.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"
#include "samples.h"

namespace {

using namespace robustness;

// Each round merges the flags of an intact and a damaged object into one output, then gathers the
// damaged object's text sections, plans edits to their exception-index tables and applies them to
// a buffer. Return values of the merge and the planning are ignored, so a refusal in one stage
// does not hide the next from the test. The text list points into the damaged input, which must
// stay open until the edits are freed.
constexpr const char SOURCE[] = R"(
.eabi_attribute 6, 10
.eabi_attribute 7, 65
.eabi_attribute 10, 5
.eabi_attribute 18, 4
.eabi_attribute 26, 2
.eabi_attribute 28, 1
.eabi_attribute 65, "\x06\x0b"
.section .text.a,"ax",%progbits
a: .fnstart
bx lr
.cantunwind
.fnend
.section .text.b,"ax",%progbits
b: .fnstart
.save {r4, lr}
push {r4, lr}
pop {r4, pc}
.fnend
.section .text.c,"ax",%progbits
c: bx lr
.section .text.d,"ax",%progbits
d: .fnstart
.personality pers
.save {r4, lr}
push {r4, lr}
pop {r4, pc}
.fnend
)";

// Packs text and index sections with separate running offsets and collects the text sections in
// list order for the planner. Undamaged, .text.a, .text.b, .text.c and .text.d are 4, 8, 4 and 8
// bytes long, so they land at 0, 4, 12 and 16. Names are matched by prefix, and a section whose
// damaged name fits neither prefix gets no output section here.
void lay_out(qel *input, qel *output, asection *text, asection *exidx,
             std::vector<asection *> &texts) {
  qel_size_type text_at = 0, exidx_at = 0;
  for (asection *s = input->sections_first; s; s = s->next) {
    if (strncmp(s->name, ".text", 5) == 0) {
      s->output_section = text;
      s->output_offset = text_at;
      text_at += s->size;
      texts.push_back(s);
    } else if (strncmp(s->name, ".ARM.exidx", 10) == 0) {
      s->output_section = exidx;
      s->output_offset = exidx_at;
      exidx_at += s->size;
    }
  }
  (void)output;
}

TEST(ArmLinkDamage, MergeAndExidxPlanningOfDamagedObjects) {
  const std::string dir = scratch_dir() + "/arm-link";
  run("mkdir -p '" + dir + "'");
  const std::string s = dir + "/x.s", o = dir + "/x.o";
  linktest::write_file(s, SOURCE);
  int status = 0;
  run("llvm-mc-19 -filetype=obj -triple=armv7a-none-eabi '" + s + "' -o '" + o + "' 2>&1",
      &status);
  ASSERT_EQ(status, 0);
  const bytes original = read_file(o);
  ASSERT_FALSE(original.empty());
  const auto regions = elf_regions(original);
  std::mt19937 random(seed_for("arm_link_obj"));
  quiet_library quiet;
  const int n = rounds(300, 1500);
  for (int round = 0; round < n; ++round) {
    const std::string path = dir + "/d.o";
    write_file(path, mutate(original, regions, false, random));
    // The intact object is opened afresh each round because the output it is merged into is new as
    // well.
    qel *good = linktest::open_object(o);
    qel *input = linktest::open_object(path);
    qel *output = qel_open_write((dir + "/out").c_str(), "elf32-littlearm");
    ASSERT_TRUE(good && output && qel_start_format(output, FORMAT_OBJECT));
    if (input) {
      qel_link_info link{};
      link.output_file = output;
      link.input_files = input;
      elf32_arm_merge_file_flags(good, &link);
      elf32_arm_merge_file_flags(input, &link);
      asection *text = qel_new_section_with_flags(output, ".text", SECTION_CODE);
      asection *exidx = qel_new_section_with_flags(output, ".ARM.exidx", SECTION_LOADED);
      ASSERT_TRUE(text && exidx);
      std::vector<asection *> texts;
      lay_out(input, output, text, exidx, texts);
      // Bit 0 of the round sets this flag and bit 1 the one passed to the rewriter, so four rounds
      // cover every pairing. The list may be empty when damage has renamed all text sections.
      qel_elf32_arm_edit_exidx_tables(texts.data(), unsigned(texts.size()), &link,
                                      round & 1);
      for (asection *t : texts) {
        if (!qel_is_elf_file(input) || !t->section_data) continue;
        // A text section can have no index table: .text.c has no .fnstart, so nothing describes it
        // even in the intact object.
        asection *x = elf32_arm_text_exidx(t);
        if (!x) continue;
        qel_byte *contents = nullptr;
        if (qel_malloc_and_get_section(input, x, &contents)) {
          // The extra 8 bytes are room for one more index entry, which is two 32-bit words.
          std::vector<qel_byte> out(x->size + 8);
          // A nonzero rawsize is the length of the table as read, because size may have changed
          // with the planned edits.
          elf32_arm_rewrite_exidx(x, contents, x->rawsize ? x->rawsize : x->size,
                                  out.data(), round & 2);
          free(contents);
        }
        // The edits are freed even when the contents could not be read and nothing was rewritten.
        elf32_arm_free_exidx_edits(x);
      }
      qel_close_file(input);
    }
    qel_close_without_writing(output);
    qel_close_file(good);
  }
}

}  // namespace
