// Damaged relocation sections through the library: wrong entry sizes,
// sizes and offsets past the file, symbol indices past the table, fields
// past their section, and secondary sections naming missing targets.  Each
// is refused at open, or read and applied with the library's errors, never
// a crash or a read outside the file's bytes.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/reloc/reloc-fixtures.h"

using namespace reloc_test;

namespace {

// Assembles to four 4-byte instructions, so .text is 16 bytes with one relocation on each
// instruction; f and g are global, which keeps even the branch to f a relocation. The data and
// debug sections add further RELA sections, which the secondary cases redirect.
const char *const source = R"(
  .text
  .globl f, g
f:
  bl g
  adrp x0, g
  add x0, x0, :lo12:g
  b f
  .data
g:
  .xword f + 16
  .word g
  .section .debug_info,"",@progbits
  .xword f
)";

// Shared by the three callbacks below and exercise(), which clears it before each section is
// relocated, so the text appended to the facts belongs to that section alone.
std::string errors;
// Only the raw format is kept and its arguments are never expanded, so an expected text such as
// "goes out of range" has to stand literally in the format.
void error_message(qel_link_info *, const char *format, ...) {
  errors += format;
}
void on_overflow(qel_link_info *, qel_link_hash_entry *, const char *, const char *,
                 qel_vma, qel *, asection *, qel_vma) {
  errors += "overflow\n";
}
void on_undefined(qel_link_info *, const char *, qel *, asection *, qel_vma, bool) {
  errors += "undefined\n";
}

// Opens, reads every section's relocations and relocates every section
// with relocations; answers what happened, one fact a line.
std::string exercise(const std::string &path) {
  std::string facts;
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file) return "open failed\n";
  if (!qel_identify_format(file, FORMAT_OBJECT)) {
    qel_close_file(file);
    return std::string("refused: ") + qel_error_text(qel_last_error()) + "\n";
  }
  long bytes = file->target->symbol_table_bytes(file);
  // The extra slot keeps data() pointing at a real, null entry even when the size is zero or an
  // error: 80 bytes give 11 slots with 8-byte pointers, and -1 gives one.
  std::vector<asymbol *> symbols(bytes > 0 ? bytes / sizeof(asymbol *) + 1 : 1);
  if (bytes > 0 && file->target->read_symbols(file, symbols.data()) < 0)
    facts += "symbols unreadable\n";
  qel_link_callback_table callbacks{};
  callbacks.error_message = error_message;
  callbacks.on_reloc_overflow = on_overflow;
  callbacks.on_undefined_symbol = on_undefined;
  qel_link_info link{};
  link.callbacks = &callbacks;
  link.input_files = file;
  // Each section stands as its own output section, as no real link lays them out. The whole list
  // is done before any relocating, because .text refers to g in another section.
  for (asection *s = file->sections_first; s; s = s->next) s->output_section = s;
  for (asection *s = file->sections_first; s; s = s->next) {
    long room = file->target->reloc_table_bytes(file, s);
    // A negative size is the first of two places a damaged table can fail, and it is reported with
    // the library's reason; a failure in read_relocs below gives "read failed" instead. The cases
    // tell the two apart.
    if (room < 0) {
      facts += std::string(s->name) + ": " + qel_error_text(qel_last_error()) + "\n";
      continue;
    }
    // Sizes come from the damaged file, so anything above 64 MiB of pointers becomes a fact
    // instead of an allocation.
    if (room > (1L << 26)) {
      facts += std::string(s->name) + ": implausible room\n";
      continue;
    }
    std::vector<arelent *> relocs(room / sizeof(arelent *) + 1);
    long count = file->target->read_relocs(file, s, relocs.data(), symbols.data());
    if (count < 0) {
      facts += std::string(s->name) + ": read failed\n";
      continue;
    }
    // Sections without relocations add no line, so a missing name in the facts means there was
    // nothing to apply.
    if (count == 0) continue;
    qel_link_order order{};
    order.kind = LINK_ORDER_INDIRECT;
    order.u.indirect.section = s;
    order.size = s->size;
    errors.clear();
    // The returned buffer belongs to this function; null means the section could not be relocated,
    // and free accepts that too. Callback text is added in either case, since errors can be
    // reported while contents still come back.
    qel_byte *contents = _qel_generic_relocated_contents(file, &link, &order, nullptr,
                                                         false, symbols.data());
    facts += std::string(s->name) + (contents ? ": relocated\n" : ": not relocated\n");
    if (!errors.empty()) facts += errors;
    free(contents);
  }
  long room = file->target->dynamic_reloc_table_bytes(file);
  if (room >= 0 && room <= (1L << 26)) {
    long dbytes = file->target->dynamic_symbol_table_bytes(file);
    // An unusable dynamic symbol size leaves a single null slot and skips reading the symbols, but
    // the relocations are still read against that table.
    std::vector<asymbol *> dynamic(dbytes > 0 && dbytes < (1L << 26)
                                       ? dbytes / sizeof(asymbol *) + 1
                                       : 1);
    if (dbytes > 0 && dbytes < (1L << 26))
      file->target->read_dynamic_symbols(file, dynamic.data());
    std::vector<arelent *> relocs(room / sizeof(arelent *) + 1);
    long count = file->target->read_dynamic_relocs(file, relocs.data(), dynamic.data());
    facts += count < 0 ? std::string("dynamic: ") + qel_error_text(qel_last_error()) + "\n"
                       : "dynamic: " + std::to_string(count) + "\n";
  } else if (room >= 0) {
    facts += "dynamic: implausible room\n";
  } else {
    facts += std::string("dynamic: ") + qel_error_text(qel_last_error()) + "\n";
  }
  qel_close_file(file);
  return facts;
}

// Drops the library's own messages while damaged files are read; the outcome is judged from the
// facts alone.
void quiet(const char *, va_list) {}

// One way to damage a file: apply changes the image in place, given the index of its first RELA
// section. The name also becomes part of the damaged file's name, so it must be unique within its
// table.
struct damage {
  const char *name;
  std::function<void(elf_image &, unsigned rela_text)> apply;
  const char *expected;  // a fact the outcome must contain
};

TEST(RelocDamage, DamagedRelocationSectionsGiveErrorsNotCrashes) {
  std::string log;
  std::string obj = compile("damage.s", source, "aarch64-none-elf", "", &log);
  ASSERT_FALSE(obj.empty()) << log;
  const std::vector<unsigned char> pristine = read_file(obj);
  // The undamaged object must relocate first, or a later failure could come from the fixture and
  // not from the damage.
  ASSERT_NE(exercise(obj).find(".text: relocated"), std::string::npos);

  // Sizes are multiples of the 24-byte ELF64 RELA entry. An uneven size of 55 holds two whole
  // entries and 7 spare bytes, and is still expected to relocate. A field at offset 14 starts
  // inside the 16-byte .text but ends at 18, while one at 2^64 - 3 wraps round to 1 when its 4
  // bytes are added, which would slip past a check on the sum.
  const damage cases[] = {
      {"entsize20", [](elf_image &e, unsigned r) { e.set(r, "entsize", 20); }, "refused"},
      {"entsize8", [](elf_image &e, unsigned r) { e.set(r, "entsize", 8); }, "refused"},
      {"entsize0", [](elf_image &e, unsigned r) { e.set(r, "entsize", 0); }, "refused"},
      {"size_past_file",
       [](elf_image &e, unsigned r) { e.set(r, "size", 24 * 100000); },
       ".text: file truncated"},
      {"size_uneven", [](elf_image &e, unsigned r) { e.set(r, "size", 24 * 2 + 7); },
       ".text: relocated"},
      {"offset_past_file",
       [](elf_image &e, unsigned r) { e.set(r, "offset", e.bytes.size() - 8); },
       ".text: read failed"},
      {"symbol_past_table",
       [](elf_image &e, unsigned r) {
         // An entry holds r_offset in its first 8 bytes and r_info in the next 8, with the symbol
         // index in the upper half of r_info and the type in the lower.
         uint64_t at = e.get(r, "offset");
         e.store(at + 8, 8, (uint64_t(0x7fffffff) << 32) | 0x11b);
       },
       ".text: relocated"},
      {"field_past_section",
       [](elf_image &e, unsigned r) { e.store(e.get(r, "offset"), 8, 0x1000); },
       "goes out of range"},
      {"field_at_last_bytes",
       [](elf_image &e, unsigned r) { e.store(e.get(r, "offset"), 8, 14); },
       "goes out of range"},
      {"huge_field_offset",
       [](elf_image &e, unsigned r) { e.store(e.get(r, "offset"), 8, ~uint64_t(0) - 2); },
       "goes out of range"},
      {"unknown_type",
       [](elf_image &e, unsigned r) {
         // The mask keeps the symbol index in the upper 32 bits, so only the type changes.
         uint64_t at = e.get(r, "offset");
         e.store(at + 8, 8, (e.load(at + 8, 8) & ~uint64_t(0xffffffff)) | 281);
       },
       ".text: read failed"},
      {"secondary_missing_target",
       [](elf_image &e, unsigned r) {
         // The info field of a RELA section is the index of the section it patches, and the object
         // has no section 999.
         e.set(e.find(4, r), "info", 999);
       },
       "refused"},
      {"secondary_names_itself",
       [](elf_image &e, unsigned r) {
         unsigned second = e.find(4, r);
         e.set(second, "info", second);
       },
       ".text: relocated"},
      {"secondary_of_text",
       [](elf_image &e, unsigned r) {
         // Both RELA sections now claim .text, and the second declares 24000 bytes, so reading
         // .text's relocations has to fail on the second table.
         unsigned second = e.find(4, r);
         e.set(second, "info", e.get(r, "info"));
         e.set(second, "size", 24 * 1000);
       },
       ".text: read failed"},
      {"link_past_sections", [](elf_image &e, unsigned r) { e.set(r, "link", 999); },
       ""},
  };
  qel_report_handler previous = qel_set_report_handler(quiet);
  for (const damage &d : cases) {
    SCOPED_TRACE(d.name);
    // A fresh copy for each case keeps one damage from adding to the next.
    elf_image e(pristine);
    unsigned rela_text = e.find(4);
    // Section index 0 is the reserved null section in ELF, so it can stand for "not found".
    ASSERT_NE(rela_text, 0u);
    d.apply(e, rela_text);
    std::string outcome = exercise(write_file(std::string("damage-") + d.name + ".o", e.bytes));
    EXPECT_NE(outcome.find(d.expected), std::string::npos) << outcome;
  }
  qel_set_report_handler(previous);
}

TEST(RelocDamage, DamagedDynamicRelocationsGiveErrorsNotCrashes) {
  std::string log;
  std::string obj = compile("dyn", "extern int e; int *p = &e; int f(void) { return e; }",
                            "aarch64-linux-gnu", "-fPIC -O1", &log);
  ASSERT_FALSE(obj.empty()) << log;
  std::string so = link("dyn.so", {obj}, "-shared", &log);
  ASSERT_FALSE(so.empty()) << log;
  const std::vector<unsigned char> pristine = read_file(so);
  // The two entries are the initial value of p and the GOT slot through which f reads e.
  ASSERT_NE(exercise(so).find("dynamic: 2"), std::string::npos) << exercise(so);
  const damage cases[] = {
      {"size_past_file", [](elf_image &e, unsigned r) { e.set(r, "size", 24 * 100000); },
       "dynamic: file truncated"},
      {"offset_past_file",
       [](elf_image &e, unsigned r) { e.set(r, "offset", e.bytes.size() - 4); },
       "dynamic: "},
      {"entsize8", [](elf_image &e, unsigned r) { e.set(r, "entsize", 8); }, "refused"},
      {"symbol_past_table",
       [](elf_image &e, unsigned r) {
         // Only r_info of the first entry changes; both entries must still be counted, although
         // one names a symbol far past the table.
         e.store(e.get(r, "offset") + 8, 8, (uint64_t(0xffffff) << 32) | 0x401);
       },
       "dynamic: 2"},
  };
  qel_report_handler previous = qel_set_report_handler(quiet);
  for (const damage &d : cases) {
    SCOPED_TRACE(d.name);
    elf_image e(pristine);
    unsigned rela_dyn = e.find(4);
    ASSERT_NE(rela_dyn, 0u);
    d.apply(e, rela_dyn);
    std::string outcome =
        exercise(write_file(std::string("dyn-damage-") + d.name + ".so", e.bytes));
    EXPECT_NE(outcome.find(d.expected), std::string::npos) << outcome;
  }
  qel_set_report_handler(previous);
}

}  // namespace
