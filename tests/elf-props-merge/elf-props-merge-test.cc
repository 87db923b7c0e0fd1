// The link-time property merge: for clang-19 objects with and without
// -mbranch-protection, the merged note against what ld.lld-19 writes for
// the same inputs (llvm-readelf-19 -n), the -z force-bti report, and a
// table of the generic property classes on hand-set property lists.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "objfile/aarch64/aarch64-attrs.h"
#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-props-merge.h"
#include "objfile/qel-section.h"
#include "tests/testlib/scratch.h"

namespace {

// Runs the property merge on freshly compiled inputs and compares the result with the linker's own
// note or with a table of expected lists. Each case rebuilds the link through the fixture, adds
// inputs whose target is swapped for one with the test's feature merge, and then calls the merge
// once. The callbacks append to this shared list, which SetUp empties, so a case sees just its own
// messages. The text kept is the raw format, not the expanded message, and the checks match on
// that.
std::vector<std::string> messages;

void record(qel_link_info *, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  std::string text = format;
  // The file of the formats that name one first.
  if (text.rfind("%pB", 0) == 0 || text.rfind("%X%pB", 0) == 0) {
    // Just the first variadic argument is read, and only for formats known to begin with a file.
    // The name must contain a slash, as strrchr's result is appended directly: a path ending in
    // /f0.o adds " </f0.o>".
    qel *file = va_arg(ap, qel *);
    text += std::string(" <") + strrchr(file->filename, '/') + ">";
  }
  va_end(ap);
  messages.push_back(text);
}

[[noreturn]] void fatal(qel_link_info *, const char *format, ...) {
  fprintf(stderr, "fatal: %s\n", format);
  abort();
}

// Value-initialised first, so callbacks not set here are null.
const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.error_message = record;
  t.map_message = record;
  t.fatal_message = fatal;
  return t;
}();

// The AArch64 feature-property merge of the link set-up: forced bits and
// the missing-marking reports around the property merge proper.
bool merge_feature_property(qel_link_info *link, qel *a_file, qel *b_file,
                            elf_property *a, elf_property *b) {
  elf_aarch64_file_data *out = elf_aarch64_tdata(link->output_file);
  const uint32_t forced = out->requested_feature_bits;
  auto feature = [](const elf_property *p) {
    return p && p->pr_type == GNU_PROPERTY_AARCH64_FEATURE_1_AND;
  };
  if (feature(a) || feature(b)) {
    // An absent property or one of another type becomes null, which the check below counts as an
    // input without BTI.
    if (!feature(a)) a = nullptr;
    // Reports need both the forced BTI bit and a report level other than zero. Each side is judged
    // separately, so one call can report both files.
    if ((forced & GNU_PROPERTY_AARCH64_FEATURE_1_BTI) && out->bti_report) {
      if (!a || !(a->value & GNU_PROPERTY_AARCH64_FEATURE_1_BTI))
        _qel_aarch64_report_missing_bti(link, a_file);
      if (!b || !(b->value & GNU_PROPERTY_AARCH64_FEATURE_1_BTI))
        _qel_aarch64_report_missing_bti(link, b_file);
    }
  }
  return _qel_aarch64_elf_merge_gnu_properties(link, a_file, a, b, forced);
}

// Gives inputs a private copy of the target whose backend calls merge_feature_property, leaving
// the stock vector untouched. Both statics are filled on the first call only, so later calls
// return that same copy whatever they pass; every input must therefore share one stock target, as
// the AArch64 objects here do.
const qel_target_vector *wired(const qel_target_vector *stock) {
  static qel_target_vector vector = *stock;
  static elf_backend_data backend = [stock] {
    elf_backend_data b = *elf_backend_of(stock);
    b.merge_machine_property = merge_feature_property;
    return b;
  }();
  vector.format_backend = &backend;
  return &vector;
}

struct merge_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-props-merge"};
  qel *output = nullptr;
  qel_link_info link{};
  std::vector<qel *> inputs;

  void SetUp() override {
    messages.clear();
    output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    // ld.lld-19's default: GCS markings kept when every input has them.
    elf_aarch64_tdata(output)->gcs_mode = 1;
    link.output_file = output;
    link.callbacks = &callbacks;
    // The tail starts at the list head, so the first add stores its file in link.input_files
    // without a special case.
    link.input_tail = reinterpret_cast<void **>(&link.input_files);
  }
  // Leaves closed pointers in inputs. A test that calls this in its body has to clear the vector
  // before going on, or the TearDown that gtest runs at the end would close those files again.
  void TearDown() override {
    if (output) qel_close_without_writing(output);
    for (qel *f : inputs) qel_close_file(f);
  }
  std::string compile(const std::string &name, const std::string &flags) {
    linktest::write_file(dir.file(name + ".c"),
                         "int " + name + "(void) { return 1; }\n");
    std::string object = dir.file(name + ".o");
    bool ok = false;
    std::string log = linktest::shell(
        "clang-19 --target=aarch64-none-elf -O1 " + flags + " -c '" +
            dir.file(name + ".c") + "' -o '" + object + "' 2>&1",
        &ok);
    EXPECT_TRUE(ok) << log;
    return object;
  }
  qel *add(const std::string &object) {
    qel *f = linktest::open_object(object);
    if (!f) return nullptr;
    // The swap has to come before the merge, which finds the machine hook through the file's
    // target.
    f->target = wired(f->target);
    inputs.push_back(f);
    *link.input_tail = f;
    // The tail now addresses this file's own link field, so the next add chains behind it and
    // input order is the order of the calls.
    link.input_tail = &f->link_next;
    return f;
  }
};

// The "Properties:" text llvm-readelf-19 -n shows for a note, "" without.
std::string readelf_properties(const std::string &path) {
  std::istringstream in(linktest::shell("llvm-readelf-19 -n '" + path + "'"));
  for (std::string line; std::getline(in, line);) {
    const size_t at = line.find("Properties:");
    if (at == std::string::npos) continue;
    // 11 is the length of "Properties:"; the padding after it is dropped so that the text compares
    // directly with our_properties.
    std::string text = line.substr(at + 11);
    text.erase(0, text.find_first_not_of(' '));
    return text;
  }
  return "";
}

// The same text for our note's bytes (feature properties only, which is
// all these inputs carry).
std::string our_properties(qel *owner) {
  // No owner means no note was produced, which matches the empty text readelf_properties gives.
  if (!owner) return "";
  asection *note = qel_section_named(owner, ".note.gnu.property");
  if (!note || !note->contents || note->size < 16) return "<bad note>";
  const qel_byte *b = note->contents;
  auto u32 = [&](uint64_t at) { return uint32_t(owner->target->data_get32(b + at)); };
  // The 16 header bytes are the name size, the descriptor size, the note type 5 and "GNU" with its
  // terminator. The descriptor must fill the rest of the section exactly.
  if (u32(0) != 4 || u32(4) != note->size - 16 || u32(8) != 5 ||
      memcmp(b + 12, "GNU", 4) != 0)
    return "<bad header>";
  std::string out;
  for (uint64_t at = 16; at + 8 <= note->size;) {
    const uint32_t type = u32(at), size = u32(at + 4);
    if (type != GNU_PROPERTY_AARCH64_FEATURE_1_AND || size != 4)
      return "<other property>";
    const uint32_t bits = u32(at + 8);
    out = "aarch64 feature:";
    const char *names[] = {"BTI", "PAC", "GCS"};
    bool first = true;
    // Bit i selects names[i], so 3 reads "BTI, PAC". Higher bits are not shown.
    for (int i = 0; i < 3; ++i)
      if (bits & (1u << i)) {
        out += std::string(first ? " " : ", ") + names[i];
        first = false;
      }
    // Entries are padded to 8 bytes: with a 4-byte value, (8 + 4 + 7) / 8 * 8 moves on by 16.
    at += (8 + size + 7) / 8 * 8;
  }
  return out;
}

struct bti_case {
  const char *title;
  // An empty string compiles an input with no branch protection flag.
  std::vector<const char *> flags;  // one input each
  bool force_bti;
  int reports;  // BTI reports expected
};

TEST_F(merge_fixture, FeatureNoteEqualsLlds) {
  const bti_case cases[] = {
      {"both standard", {"-mbranch-protection=standard",
                         "-mbranch-protection=standard"}, false, 0},
      {"standard and bti", {"-mbranch-protection=standard",
                            "-mbranch-protection=bti"}, false, 0},
      {"standard and pac-ret", {"-mbranch-protection=standard",
                                "-mbranch-protection=pac-ret"}, false, 0},
      {"standard and none", {"-mbranch-protection=standard", ""}, false, 0},
      {"none and standard", {"", "-mbranch-protection=standard"}, false, 0},
      {"none and none", {"", ""}, false, 0},
      {"force-bti over a plain input",
       {"-mbranch-protection=standard", ""}, true, 1},
      {"force-bti, all marked",
       {"-mbranch-protection=standard", "-mbranch-protection=bti"}, true, 0},
  };
  // Counts across all cases, so objects sharing the scratch directory never overwrite each other
  // and the functions linked together have distinct names.
  int n = 0;
  for (const bti_case &c : cases) {
    SCOPED_TRACE(c.title);
    // gtest has already run SetUp once, so even the first case starts by closing that link.
    // TearDown walks inputs and must precede the clear; link is zeroed before SetUp because SetUp
    // fills in its output, callbacks and tail.
    TearDown();
    inputs.clear();
    link = {};
    SetUp();
    std::string objects;
    for (const char *flags : c.flags) {
      std::string o = compile("f" + std::to_string(n++), flags);
      ASSERT_TRUE(add(o));
      objects += " '" + o + "'";
    }
    elf_aarch64_file_data *out = elf_aarch64_tdata(output);
    // These settings live in the output's data, which SetUp has just recreated, so they are set
    // for each case and before the merge reads them.
    if (c.force_bti) {
      out->requested_feature_bits = GNU_PROPERTY_AARCH64_FEATURE_1_BTI;
      out->bti_report = 1;
    }
    qel *owner = _qel_elf_link_merge_properties(&link);
    const std::string lld_out = dir.file("lld-" + std::to_string(n));
    bool ok = false;
    // The linker reads the objects from disk by path, so the merge done above on the opened files
    // does not affect its input.
    std::string log = linktest::shell(
        "ld.lld-19 --unresolved-symbols=ignore-all -e 0 " +
            std::string(c.force_bti ? "-z force-bti " : "") + objects +
            " -o '" + lld_out + "' 2>&1",
        &ok);
    ASSERT_TRUE(ok) << log;
    EXPECT_EQ(our_properties(owner), readelf_properties(lld_out));
    int reports = 0;
    for (const std::string &m : messages)
      if (m.find("BTI is required by -z force-bti, but this input object "
                 "file lacks the necessary property note.") !=
          std::string::npos) {
        ++reports;
        // The report must be a warning that begins with the file; an error prefix such as "%X"
        // would fail here.
        EXPECT_EQ(m.rfind("%pB: warning:", 0), 0u) << m;
      }
    EXPECT_EQ(reports, c.reports);
    // The inputs other than the owner give up their notes.
    for (qel *f : inputs) {
      // An input without properties may have no note section to look up, so it is skipped.
      if (f != owner && elf_tdata(f)->properties) {
        EXPECT_EQ(qel_section_named(f, ".note.gnu.property")->output_section,
                  QEL_ABS_SECTION);
      }
    }
  }
}

// Hand-set properties of two inputs that both carry a note section.
struct generic_case {
  const char *title;
  std::vector<std::pair<uint32_t, uint64_t>> owner, input;
  int64_t stack_size;  // the link's setting
  std::vector<std::pair<uint32_t, uint64_t>> merged;  // empty: no note
  const char *map_line;  // a map line expected, or nullptr
};

TEST_F(merge_fixture, GenericPropertyClasses) {
  // Numbers to follow: 0x1000 and 0x4000 give 0x4000, or 0x8000 once the link asks for that much;
  // 3 and 6 intersect to 2; 1 and 4 unite to 5. Merged lists are compared in order, so a row with
  // two properties lists the lower type first.
  const generic_case cases[] = {
      {"stack sizes take the larger", {{1, 0x1000}}, {{1, 0x4000}}, 0,
       {{1, 0x4000}}, "Updated property %W (0x%v) to merge"},
      {"the link's stack size raises it", {{1, 0x1000}}, {{1, 0x4000}},
       0x8000, {{1, 0x8000}}, nullptr},
      {"an AND set absent from an input goes", {{0xb0000000, 3}}, {}, 0, {},
       "Removed property %W to merge %pB (0x%v) and %pB (not found)"},
      {"AND sets intersect", {{0xb0000000, 3}}, {{0xb0000000, 6}}, 0,
       {{0xb0000000, 2}}, nullptr},
      {"OR sets unite", {{0xb0008001, 1}}, {{0xb0008001, 4}}, 0,
       {{0xb0008001, 5}}, nullptr},
      {"an OR set of 0 is not adopted", {{1, 0x10}}, {{0xb0008001, 0}}, 0,
       {{1, 0x10}},
       "Removed property %W to merge %pB (not found) and %pB (0x%v)"},
      {"an OR set the owner lacks is adopted", {{1, 0x10}},
       {{0xb0008002, 8}}, 0, {{1, 0x10}, {0xb0008002, 8}}, nullptr},
      {"an AND set the owner lacks is not", {{1, 0x10}}, {{0xb0000001, 8}}, 0,
       {{1, 0x10}}, nullptr},
  };
  int n = 0;
  for (const generic_case &c : cases) {
    SCOPED_TRACE(c.title);
    TearDown();
    inputs.clear();
    link = {};
    SetUp();
    link.map_file = true;
    link.stack_size = c.stack_size;
    // Compiled with BTI so that both files really have a note section, whatever properties are put
    // on them afterwards.
    qel *owner = add(compile("g" + std::to_string(n++),
                             "-mbranch-protection=bti"));
    qel *input = add(compile("g" + std::to_string(n++),
                             "-mbranch-protection=bti"));
    ASSERT_TRUE(owner && input);
    for (auto [file, props] : {std::pair{owner, &c.owner},
                               std::pair{input, &c.input}}) {
      // Drops what was read from the compiled note, so the merge sees the table's values alone.
      elf_tdata(file)->properties = nullptr;
      for (auto [type, value] : *props) {
        // Type 1, the stack size, is 8 bytes wide in these 64-bit files; the other types used here
        // take 4.
        elf_property *p = _qel_elf_get_property(file, type, type == 1 ? 8 : 4);
        p->value = value;
        p->pr_kind = property_number;
      }
    }
    // An input with an empty list counts as one without properties.
    if (c.input.empty()) elf_tdata(input)->properties = nullptr;
    qel *got = _qel_elf_link_merge_properties(&link);
    std::vector<std::pair<uint32_t, uint64_t>> merged;
    // With no owner the merged list stays empty, which is what a row with an empty expectation
    // wants.
    if (got) {
      EXPECT_EQ(got, owner);
      for (elf_property_list *l = elf_tdata(owner)->properties; l; l = l->next)
        merged.push_back({l->property.pr_type, l->property.value});
      asection *note = qel_section_named(owner, ".note.gnu.property");
      uint64_t size = 16;
      // Either width takes 16 bytes: 8 + 8 exactly, or 8 + 4 padded from 12. Two properties thus
      // make a note of 48 with the header.
      for (auto [type, value] : merged) size += type == 1 ? 16 : 16;
      EXPECT_EQ(note->size, size);
    }
    EXPECT_EQ(merged, c.merged);
    if (c.map_line) {
      bool seen = false;
      // A prefix match, since other messages may be recorded before or after the wanted one.
      for (const std::string &m : messages) seen |= m.find(c.map_line) == 0;
      EXPECT_TRUE(seen) << c.map_line;
    }
  }
}

}  // namespace
