// The resource merge at the end of a PE link: .res files from llvm-rc-19,
// made objects by llvm-cvtres-19, their .rsrc$01/.rsrc$02 sections placed
// in an output image's .rsrc as a link would (relocated by the library's
// own relocation code), merged, written, and the tree that
// llvm-readobj-19 --coff-resources shows compared with the one lld-link-19
// builds from the same resources.
//
// lld-link-19 refuses two string-table blocks with one ID and keeps a
// default manifest, where the merge joins the blocks and drops the default
// manifest: it is given the union of the strings as one block set and no
// default manifest.  The normaliser is `resource_tree` (coff-fixtures.h), its rules
// listed there.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>

#include "coff-fixtures.h"
#include "objfile/coff/pe-rsrc-merge.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

namespace coff_test {
namespace {

// Builds small PE images whose .rsrc section holds several inputs' resource trees, runs
// `_qel_pe_merge_rsrc` on them and checks the outcome. Pieces come from compiled resource scripts
// or from `rnode` trees that `lay_out` turns into bytes. `rsrc_link` plays the linker: it places
// the pieces, sees that leaf addresses are final, stores the section and chains the inputs, and
// keeps a copy in `placed_` so that a test can tell whether the merge changed anything. Its
// `write` closes the output, so contents must be read before it. Messages go to `report_log`,
// which the fixture installs around each test.
constexpr qel_vma IMAGE_BASE = 0x140000000;
constexpr qel_vma RSRC_RVA = 0x1000;

// One .res file: resources both links get, string-table entries (joined
// by the merge, given to lld-link-19 as one set) and resources only the
// merge gets.
struct resource_file {
  const char *name;
  const char *common;
  const char *strings;
  const char *merge_only;
};

// A LANGUAGE statement stays in force for what follows it in a script. The second input therefore
// ends its common part in 9, 1, which is 9 | 1 << 10 = 0x409, so that its strings get the same
// language as the other inputs' and can share blocks with them. A block holds 16 IDs and has the
// number ID / 16 + 1: strings 1, 2, 3 and 4 meet in block 1 from three inputs, while 20 falls in
// block 2.
const resource_file three_inputs[] = {
    {"first",
     "1 RCDATA { \"hello\\0\" }\n"
     "HELLO RCDATA { \"named\\0\" }\n"
     "7 MYTYPE { \"custom\\0\" }\n",
     "1 \"one\"\n4 \"four\"\n",
     // A default manifest, which gives way to the second input's.
     "LANGUAGE 0, 0\n1 24 { \"<default/>\" }\n"},
    {"second",
     "2 RCDATA { \"second\\0\" }\n"
     "APPLE RCDATA { \"fruit\\0\" }\n"
     "LANGUAGE 7, 1\n1 RCDATA { \"german\\0\" }\n"
     "LANGUAGE 9, 1\n1 24 { \"<assembly/>\" }\n",
     "2 \"two\"\n20 \"twenty\"\n", ""},
    {"third",
     "ZEBRA RCDATA { \"stripes\\0\" }\n"
     "apricot RCDATA { \"orange\\0\" }\n"
     "5 MYTYPE { \"more\\0\" }\n"
     "4 MENU { MENUITEM \"&Open\", 100 }\n",
     "3 \"three\"\n", ""},
};

std::string stringtable(const std::string &entries) {
  return entries.empty() ? "" : "STRINGTABLE\nBEGIN\n" + entries + "END\n";
}

// Links the .res files into a DLL without code and returns its normalised tree. The paths go into
// the command unquoted, so they must hold no spaces.
std::string lld_tree(const std::string &name, const std::vector<std::string> &res) {
  const std::string dll = scratch_file(name + ".dll");
  std::string command = "lld-link-19 /nologo /dll /noentry /nodefaultlib /machine:arm64 /out:" + dll;
  for (const std::string &r : res) command += " " + r;
  must(command);
  return resource_tree(dll);
}

uint32_t le32(const std::vector<qel_byte> &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
void put32(std::vector<qel_byte> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = qel_byte(v >> (8 * i));
}

struct report_log {
  // A static list, because the report handler gets no context argument through which a test could
  // pass its own. It outlives a test, so it must be cleared before each merge whose messages are
  // counted.
  static std::vector<std::string> &lines() {
    static std::vector<std::string> all;
    return all;
  }
  static int append(void *stream, const char *format, ...) {
    va_list args;
    va_start(args, format);
    char text[512];
    const int n = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *static_cast<std::string *>(stream) += text;
    return n;
  }
  // The report as the library would print it (%pB and %pA expanded).
  static void record(const char *format, va_list args) {
    std::string text;
    _qel_doprnt(append, &text, format, args);
    lines().push_back(text);
  }
};

enum class layout {
  one_after_another,  // each input's $01 and $02 together, padding between inputs
  suffix_sorted,      // every $01, then every $02, as grouping by suffix places them
};

// A resource tree written by hand, for what the resource compiler does
// not make: a directory when it has children, else a leaf holding `data`.
struct rnode {
  // Used when `name` is empty. The root's own value is not written, as an ID is stored in the
  // parent's entry.
  uint32_t id = 0;
  std::u16string name;  // a named entry when not empty
  // An empty list marks a leaf, so a directory without entries cannot be described.
  std::vector<rnode> children;
  std::string data;
  uint32_t characteristics = 0;
  uint16_t major_version = 0;
};

rnode leaf(uint32_t id, const std::string &data) {
  rnode n;
  n.id = id;
  n.data = data;
  return n;
}
rnode directory(uint32_t id, std::vector<rnode> children) {
  rnode n;
  n.id = id;
  n.children = std::move(children);
  return n;
}
rnode root(std::vector<rnode> types) { return directory(0, std::move(types)); }

// The bytes of a tree whose root has `root`'s children, placed at `rva`:
// tables (named entries first, as given), names, leaves, data.
std::vector<qel_byte> lay_out(const rnode &root, uint32_t rva) {
  // The first pass only measures, so that each of the four regions has a known start before any
  // offset is written. For root, type and name tables that lead to a single leaf with data "a",
  // three tables of 16 + 8 bytes take 72, the leaf 16 at offset 72 and the data 8 at offset 88, 96
  // bytes in all. With `rva` 0x1010 the leaf then gets the data address 0x1068.
  size_t tables = 0, names = 0, leaves = 0, data = 0;
  std::function<void(const rnode &)> count = [&](const rnode &d) {
    tables += 16 + 8 * d.children.size();
    for (const rnode &c : d.children) {
      // A name is a 16-bit length and its UTF-16 units with no terminator, so "B" takes 4 bytes.
      names += c.name.empty() ? 0 : 2 + 2 * c.name.size();
      if (!c.children.empty()) count(c);
      else leaves += 16, data += (c.data.size() + 7) & ~size_t(7);
    }
  };
  count(root);
  // Names take multiples of two bytes; this padding keeps the leaves and data behind them on
  // 8-byte offsets.
  names = (names + 7) & ~size_t(7);
  std::vector<qel_byte> b(tables + names + leaves + data);
  auto put16 = [&](size_t at, uint32_t v) { b[at] = qel_byte(v), b[at + 1] = qel_byte(v >> 8); };
  auto put32 = [&](size_t at, uint32_t v) { put16(at, v & 0xffff), put16(at + 2, v >> 16); };
  // Each cursor starts where its region does and moves on as entries are written. Both passes must
  // size things alike, or one region would run into the next.
  size_t next_table = 0, next_name = tables, next_leaf = tables + names,
         next_data = next_leaf + leaves;
  std::function<void(const rnode &)> write = [&](const rnode &d) {
    const size_t table = next_table;
    // The header tells named entries from numbered ones by count alone, so the caller must list
    // the named children first.
    size_t named = 0;
    for (const rnode &c : d.children) named += !c.name.empty();
    put32(table, d.characteristics);
    put16(table + 8, d.major_version);
    put16(table + 12, uint32_t(named));
    put16(table + 14, uint32_t(d.children.size() - named));
    // Reserves the whole table before any child is written; otherwise the first child's table
    // would land on this one's entries.
    next_table += 16 + 8 * d.children.size();
    for (size_t i = 0; i < d.children.size(); i++) {
      const rnode &c = d.children[i];
      const size_t entry = table + 16 + 8 * i;
      if (c.name.empty()) {
        put32(entry, c.id);
      } else {
        put32(entry, uint32_t(next_name) | 0x80000000u);
        put16(next_name, uint32_t(c.name.size()));
        for (size_t u = 0; u < c.name.size(); u++) put16(next_name + 2 + 2 * u, c.name[u]);
        next_name += 2 + 2 * c.name.size();
      }
      if (!c.children.empty()) {
        // `next_table` is where the call below will put the child's table, so the offset must be
        // taken before it. The high bit marks a directory; a leaf's offset goes without it.
        put32(entry + 4, uint32_t(next_table) | 0x80000000u);
        write(c);
        continue;
      }
      put32(entry + 4, uint32_t(next_leaf));
      // Unlike the offsets elsewhere in the tree, a leaf's data address counts from the image
      // base, hence `rva`. The last two words of the leaf stay zero.
      put32(next_leaf, rva + uint32_t(next_data));
      put32(next_leaf + 4, uint32_t(c.data.size()));
      std::copy(c.data.begin(), c.data.end(), b.begin() + ptrdiff_t(next_data));
      next_leaf += 16;
      next_data += (c.data.size() + 7) & ~size_t(7);
    }
  };
  write(root);
  return b;
}

// The output image and the link whose .rsrc holds the inputs' pieces.
class rsrc_link {
 public:
  // The output is set up before placing, because relocating needs the image base and the address
  // of .rsrc. The checks here are EXPECT_TRUE because GoogleTest's ASSERT macros work only in
  // functions returning void.
  rsrc_link(const std::vector<std::string> &objects, layout how, const std::string &out_name) {
    for (const std::string &o : objects) {
      opened_.push_back(std::make_unique<opened>(o));
      EXPECT_TRUE(opened_.back()->ok()) << o;
      inputs_.push_back(opened_.back()->file());
    }
    begin_output(out_name);
    place(how);
    finish_link();
  }
  // Inputs with one ".rsrc" section each, holding a tree written by hand.
  rsrc_link(const std::vector<rnode> &trees, const std::string &out_name) {
    begin_output(out_name);
    size_t end = 0;
    for (const rnode &t : trees) {
      qel *in = qel_open_write(scratch_file("hand-made.obj").c_str(), "pe-aarch64-little");
      EXPECT_TRUE(in && qel_start_format(in, FORMAT_OBJECT));
      made_.push_back(in);
      inputs_.push_back(in);
      const size_t at = after(end, 16);
      // No relocations are run on these trees, so the piece's final address goes in while it is
      // laid out.
      const std::vector<qel_byte> piece = lay_out(t, uint32_t(RSRC_RVA + at));
      // The input section gets a size and a place but no bytes: the merge reads the pieces from
      // the output section.
      asection *s = qel_add_section_with_flags(in, ".rsrc", SECTION_HAS_CONTENTS);
      s->size = piece.size();
      s->output_section = rsrc_;
      s->output_offset = at;
      placed_.resize(at);
      placed_.insert(placed_.end(), piece.begin(), piece.end());
      end = placed_.size();
    }
    rsrc_->size = placed_.size();
    EXPECT_TRUE(qel_section_store_contents(output_, rsrc_, placed_.data(), 0, placed_.size()));
    placed_ = contents();
    finish_link();
  }
  // `write` leaves output_ null, so the output is not closed twice. Compiled inputs belong to
  // `opened_` and go after this body has run, when the members are destroyed.
  ~rsrc_link() {
    if (output_) qel_close_without_writing(output_);
    for (qel *f : made_) qel_close_without_writing(f);
  }

 private:
  void begin_output(const std::string &out_name) {
    path_ = scratch_file(out_name);
    output_ = qel_open_write(path_.c_str(), "pei-aarch64-little");
    EXPECT_TRUE(output_ && qel_start_format(output_, FORMAT_OBJECT));
    EXPECT_TRUE(output_->target->set_machine(output_, ARCH_AARCH64, 0));
    EXPECT_TRUE(qel_assign_file_flags(output_, FILE_EXECUTABLE));
    pe_optional_extras &pe = pe_data(output_)->extras;
    pe.image_base = IMAGE_BASE;
    pe.file_alignment = 0x200;
    pe.section_alignment = 0x1000;
    rsrc_ = qel_add_section_with_flags(output_, ".rsrc",
                                       SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS |
                                           SECTION_DATA | SECTION_READ_ONLY);
    rsrc_->vma = rsrc_->lma = IMAGE_BASE + RSRC_RVA;
  }
  // The merge finds its inputs through this chain, so it must follow link order and end in null.
  void finish_link() {
    link_.output_file = output_;
    for (size_t i = 0; i < inputs_.size(); i++)
      inputs_[i]->link_next = i + 1 < inputs_.size() ? inputs_[i + 1] : nullptr;
    link_.input_files = inputs_.empty() ? nullptr : inputs_[0];
  }

 public:
  qel *output() const { return output_; }
  qel_link_info *link() { return &link_; }
  asection *input_section(size_t input, const char *name) const {
    return qel_section_named(inputs_[input], name);
  }
  // The section as the link left it, before the merge.
  const std::vector<qel_byte> &placed() const { return placed_; }
  std::vector<qel_byte> contents() const {
    std::vector<qel_byte> now(rsrc_->size);
    EXPECT_TRUE(qel_section_fetch_contents(output_, rsrc_, now.data(), 0, now.size()));
    return now;
  }
  // Stores `bytes` as the section's contents (same size).
  void replace_contents(const std::vector<qel_byte> &bytes) {
    ASSERT_TRUE(qel_section_store_contents(output_, rsrc_, bytes.data(), 0, bytes.size()));
  }
  // Writes the image and answers its path.
  std::string write() {
    // Closing is what writes the file. With output_ null afterwards, neither contents() nor a
    // second write() may follow.
    EXPECT_TRUE(qel_close_file(output_));
    output_ = nullptr;
    return path_;
  }

 private:
  std::vector<std::unique_ptr<opened>> opened_;
  std::vector<qel *> made_;
  std::vector<qel *> inputs_;  // in link order
  std::string path_;
  qel *output_ = nullptr;
  asection *rsrc_ = nullptr;
  qel_link_info link_{};
  std::vector<qel_byte> placed_;

  // Leaves at least `padding` bytes and rounds up to 16. With 16, the first piece goes to offset
  // 16 and one that follows an end of 100 goes to 128.
  static size_t after(size_t end, size_t padding) { return (end + padding + 15) & ~size_t(15); }

  void place(layout how) {
    std::vector<asection *> order;
    const char *const names[] = {".rsrc$01", ".rsrc$02"};
    if (how == layout::one_after_another) {
      for (qel *in : inputs_)
        for (const char *name : names) order.push_back(qel_section_named(in, name));
    } else {
      for (const char *name : names)
        for (qel *in : inputs_) order.push_back(qel_section_named(in, name));
    }
    size_t end = 0;
    const qel *previous = nullptr;
    for (asection *s : order) {
      ASSERT_NE(s, nullptr);
      // Eight-byte alignment inside an input, more padding between inputs.
      const size_t at = previous == s->owner ? (end + 7) & ~size_t(7) : after(end, 16);
      s->output_section = rsrc_;
      s->output_offset = at;
      end = at + s->size;
      previous = s->owner;
    }
    placed_.assign(end, 0);
    for (asection *s : order)
      ASSERT_TRUE(qel_section_fetch_contents(s->owner, s, placed_.data() + s->output_offset, 0,
                                             s->size));
    rsrc_->size = placed_.size();
    // Runs after all offsets are set: a leaf in a $01 section points at data in $02, so its
    // address depends on where that section was placed.
    for (asection *s : order) relocate(s);
    ASSERT_TRUE(qel_section_store_contents(output_, rsrc_, placed_.data(), 0, placed_.size()));
    // Storing lays the image out, which pads the section to the file alignment.
    placed_ = contents();
  }

  // The leaves' data addresses, through the library's relocation code.
  void relocate(asection *s) {
    qel *f = s->owner;
    const long bytes = f->target->reloc_table_bytes(f, s);
    ASSERT_GT(bytes, 0);
    // A $02 section holds data and may have no relocations. A $01 section without any goes on and
    // fails the count check below, as its leaves need addresses.
    if (s->reloc_count == 0 && strcmp(s->name, ".rsrc$02") == 0) return;
    std::vector<asymbol *> symbols = [&] {
      long n = f->target->symbol_table_bytes(f);
      std::vector<asymbol *> table(size_t(n) / sizeof(asymbol *) + 1);
      table.resize(size_t(f->target->read_symbols(f, table.data())) + 1);
      return table;
    }();
    std::vector<arelent *> relocs(size_t(bytes) / sizeof(arelent *) + 1);
    const long count = f->target->read_relocs(f, s, relocs.data(), symbols.data());
    ASSERT_GT(count, 0);
    for (long i = 0; i < count; i++) {
      arelent *r = relocs[size_t(i)];
      char *message = nullptr;
      // Each call patches its word inside `placed_`, counted from this section's offset there, so
      // the later store writes relocated bytes.
      ASSERT_EQ(r->howto->special_function(f, r, *r->symbol, placed_.data() + s->output_offset,
                                           s, nullptr, &message),
                RELOC_STATUS_OK)
          << r->howto->name;
    }
  }
};

struct rsrc_merge : ::testing::Test {
  // Kept so that TearDown can put it back and tests outside this fixture report as before.
  qel_report_handler saved = nullptr;
  void SetUp() override {
    report_log::lines().clear();
    saved = qel_set_report_handler(report_log::record);
  }
  void TearDown() override { qel_set_report_handler(saved); }
};

// The three inputs as the merge gets them and as lld-link-19 gets them.
struct three_resource_files {
  std::vector<std::string> objects;
  std::vector<std::string> for_lld;
};

// Compiled on first use and then shared by the tests, so scripts compiled elsewhere need other
// names. `merge_only` comes last in each script because its LANGUAGE statement would otherwise
// apply to the strings too. For lld-link-19 the strings of all inputs gather in one extra script.
const three_resource_files &three() {
  static const three_resource_files built = [] {
    three_resource_files f;
    std::string all_strings;
    for (const resource_file &r : three_inputs) {
      f.objects.push_back(cvtres(compile_rc(
          r.name, std::string(r.common) + stringtable(r.strings) + r.merge_only)));
      f.for_lld.push_back(compile_rc(std::string(r.name) + "-lld", r.common));
      all_strings += r.strings;
    }
    f.for_lld.push_back(compile_rc("strings-lld", stringtable(all_strings)));
    return f;
  }();
  return built;
}

TEST_F(rsrc_merge, TreeAgreesWithLldLink) {
  const std::string expected = lld_tree("three-lld", three().for_lld);
  // Guards against an agreement that means nothing, such as two trees that both lack the strings.
  ASSERT_NE(expected.find("Type: STRINGTABLE (ID 6)"), std::string::npos) << expected;
  for (layout how : {layout::one_after_another, layout::suffix_sorted}) {
    SCOPED_TRACE(how == layout::one_after_another ? "one after another" : "by suffix");
    rsrc_link l(three().objects, how, "merged.exe");
    EXPECT_TRUE(_qel_pe_merge_rsrc(l.output(), l.link()));
    EXPECT_TRUE(report_log::lines().empty()) << report_log::lines()[0];
    EXPECT_EQ(resource_tree(l.write()), expected);
  }
}

// Walks the merged tree, notes where each kind of block starts and ends and compares the borders.
// As just minima and maxima are kept, the order in which tables are visited does not matter.
TEST_F(rsrc_merge, LayoutPutsTablesLeavesStringsThenAlignedData) {
  rsrc_link l(three().objects, layout::one_after_another, "laid-out.exe");
  ASSERT_TRUE(_qel_pe_merge_rsrc(l.output(), l.link()));
  const std::vector<qel_byte> c = l.contents();
  EXPECT_EQ(c.size(), l.placed().size());
  auto u16 = [&](size_t at) { return uint32_t(c[at] | c[at + 1] << 8); };
  auto u32 = [&](size_t at) { return u16(at) | u16(at + 2) << 16; };
  // Walk the tables in the order they were written.
  size_t table = 0, tables_end = 0, leaves_end = 0, strings_end = 0, data_end = 0;
  size_t first_leaf = SIZE_MAX, first_string = SIZE_MAX, first_data = SIZE_MAX;
  std::vector<size_t> pending{0};
  while (!pending.empty()) {
    table = pending.back();
    pending.pop_back();
    EXPECT_EQ(u32(table + 4), 0u) << "time stamp of table " << table;
    const size_t count = u16(table + 12) + u16(table + 14);
    tables_end = std::max(tables_end, table + 16 + 8 * count);
    for (size_t i = 0; i < count; i++) {
      const size_t entry = table + 16 + 8 * i;
      if (u32(entry) & 0x80000000u) {
        const size_t name = u32(entry) & 0x7fffffff;
        first_string = std::min(first_string, name);
        strings_end = std::max(strings_end, name + 2 + 2 * u16(name));
      }
      const uint32_t value = u32(entry + 4);
      if (value & 0x80000000u) {
        pending.push_back(value & 0x7fffffff);
        continue;
      }
      first_leaf = std::min<size_t>(first_leaf, value);
      leaves_end = std::max<size_t>(leaves_end, value + 16);
      const size_t data = u32(value) - RSRC_RVA;
      EXPECT_EQ(data % 8, 0u);
      first_data = std::min(first_data, data);
      data_end = std::max<size_t>(data_end, data + u32(value + 4));
    }
  }
  // Equality rules out both a gap and an overlap between tables, leaves and strings. The data
  // starts at the next multiple of 8, as an end of 0x2c goes to 0x30.
  EXPECT_EQ(first_leaf, tables_end);
  EXPECT_EQ(first_string, leaves_end);
  EXPECT_EQ(first_data, (strings_end + 7) & ~size_t(7));
  EXPECT_LE(data_end, c.size());
}

TEST_F(rsrc_merge, FewerThanTwoPiecesAreLeftAlone) {
  rsrc_link l({three().objects[0]}, layout::one_after_another, "single.exe");
  EXPECT_TRUE(_qel_pe_merge_rsrc(l.output(), l.link()));
  // Even the padding before the tree stays: a merge would have put the root at offset 0.
  EXPECT_EQ(l.contents(), l.placed());
  EXPECT_TRUE(report_log::lines().empty());
}

// Inputs whose resources clash: each merge fails with its message, sets
// the truncated error and leaves the concatenation as the link wrote it.
TEST_F(rsrc_merge, ClashesReportAndLeaveTheSectionAlone) {
  struct clash {
    const char *name;
    const char *first, *second;
    const char *message;
  } clashes[] = {
      {"leaf", "1 RCDATA { \"a\\0\" }\n", "1 RCDATA { \"b\\0\" }\n",
       ".rsrc merge failure: duplicate leaf: type: a (RCDATA) name: 1 lang: 409"},
      {"named-leaf", "SAME MYTYPE { \"a\\0\" }\n", "SAME MYTYPE { \"b\\0\" }\n",
       ".rsrc merge failure: duplicate leaf: type: MYTYPE name: SAME lang: 409"},
      {"string", "STRINGTABLE\nBEGIN\n 1 \"one\"\n 2 \"two\"\nEND\n",
       "STRINGTABLE\nBEGIN\n 1 \"uno\"\nEND\n",
       ".rsrc merge failure: duplicate string resource: 1"},
      {"manifests", "1 24 { \"<a/>\" }\n", "LANGUAGE 7, 1\n1 24 { \"<b/>\" }\n",
       ".rsrc merge failure: multiple non-default manifests"},
  };
  // The two manifests differ in language, 0x409 and 0x407, so they are no duplicate leaf and fail
  // for being two non-default ones. In the messages, type 10 and language 1033 appear in
  // hexadecimal, as a and 409.
  for (const clash &c : clashes) {
    SCOPED_TRACE(c.name);
    report_log::lines().clear();
    const std::string a = cvtres(compile_rc(std::string("clash-a-") + c.name, c.first));
    const std::string b = cvtres(compile_rc(std::string("clash-b-") + c.name, c.second));
    rsrc_link l({a, b}, layout::one_after_another, "clash.exe");
    // Reset for each case, so that an error left by the one before cannot pass for this one's.
    qel_set_error(QEL_E_OK);
    EXPECT_FALSE(_qel_pe_merge_rsrc(l.output(), l.link()));
    EXPECT_EQ(qel_last_error(), QEL_E_TRUNCATED);
    ASSERT_EQ(report_log::lines().size(), 1u);
    EXPECT_EQ(report_log::lines()[0], std::string(l.output()->filename) + ": " + c.message);
    EXPECT_EQ(l.contents(), l.placed());
  }
}

// Same strings in both blocks are no clash; identical default manifests
// leave one.
TEST_F(rsrc_merge, EqualStringsAndDefaultManifestsJoin) {
  const std::string a = cvtres(compile_rc(
      "join-a", "STRINGTABLE\nBEGIN\n 1 \"one\"\nEND\nLANGUAGE 0, 0\n1 24 { \"<d/>\" }\n"));
  const std::string b = cvtres(compile_rc(
      "join-b", "STRINGTABLE\nBEGIN\n 1 \"one\"\n 3 \"three\"\nEND\nLANGUAGE 0, 0\n1 24 { \"<d/>\" }\n"));
  rsrc_link l({a, b}, layout::suffix_sorted, "joined.exe");
  EXPECT_TRUE(_qel_pe_merge_rsrc(l.output(), l.link()));
  EXPECT_TRUE(report_log::lines().empty());
  const std::string expected = lld_tree(
      "joined-lld", {compile_rc("joined-lld", "STRINGTABLE\nBEGIN\n 1 \"one\"\n 3 \"three\"\nEND\n"
                                              "LANGUAGE 0, 0\n1 24 { \"<d/>\" }\n")});
  EXPECT_EQ(resource_tree(l.write()), expected);
}

// Damaged pieces: the tree checks fail before anything is built.
TEST_F(rsrc_merge, CorruptAndMisSizedPieces) {
  const auto &objects = three().objects;
  struct damage {
    const char *name;
    void (*apply)(rsrc_link &l, std::vector<qel_byte> &bytes);
    const char *message;
  } damages[] = {
      {"entry count past the end",
       [](rsrc_link &l, std::vector<qel_byte> &b) {
         const size_t root = l.input_section(1, ".rsrc$01")->output_offset;
         // Sets the count of numbered entries to 0x7fff, which at 8 bytes each would need 262136
         // bytes.
         b[root + 14] = 0xff, b[root + 15] = 0x7f;
       },
       "second.obj: .rsrc merge failure: corrupt .rsrc section"},
      {"subdirectory loop",
       [](rsrc_link &l, std::vector<qel_byte> &b) {
         // The third tree's first name table leads back to itself.
         const size_t root = l.input_section(2, ".rsrc$01")->output_offset;
         // Offsets inside a piece count from its own root, so `root` is added to reach the bytes
         // but is left out of the stored value.
         const uint32_t names = le32(b, root + 16 + 4) & 0x7fffffff;
         put32(b, root + names + 16 + 4, 0x80000000u | names);
       },
       "third.obj: .rsrc merge failure: corrupt .rsrc section"},
      {"leaf data past the end",
       [](rsrc_link &l, std::vector<qel_byte> &b) {
         const size_t root = l.input_section(0, ".rsrc$01")->output_offset;
         size_t at = root;
         // Following first entries, two steps lead from the root through the type's table to the
         // name's. The first entry there has no high bit and gives the leaf.
         for (int level = 0; level < 2; level++) at = root + (le32(b, at + 16 + 4) & 0x7fffffff);
         const size_t leaf = root + le32(b, at + 16 + 4);
         put32(b, leaf, le32(b, leaf) + 0x100000);
       },
       "first.obj: .rsrc merge failure: corrupt .rsrc section"},
      {"tree larger than its sections",
       [](rsrc_link &l, std::vector<qel_byte> &) {
         // The link placed less of the first input than its tree uses.
         l.input_section(0, ".rsrc$02")->size = 8;
       },
       "first.obj: .rsrc merge failure: unexpected .rsrc size"},
  };
  for (const damage &d : damages) {
    SCOPED_TRACE(d.name);
    report_log::lines().clear();
    // A new link for each case, since a case may alter an input section as well as the bytes.
    rsrc_link l(objects, layout::one_after_another, "damaged.exe");
    std::vector<qel_byte> bytes = l.placed();
    d.apply(l, bytes);
    l.replace_contents(bytes);
    qel_set_error(QEL_E_OK);
    EXPECT_FALSE(_qel_pe_merge_rsrc(l.output(), l.link()));
    EXPECT_EQ(qel_last_error(), QEL_E_TRUNCATED);
    ASSERT_EQ(report_log::lines().size(), 1u);
    const std::string &line = report_log::lines()[0];
    const std::string tail = d.message;
    // Compares the end alone, as the line begins with a path. `min` keeps the subtraction from
    // wrapping when the line is shorter than the expected tail.
    EXPECT_EQ(line.substr(line.size() - std::min(line.size(), tail.size())), tail) << line;
    // The merge must leave the damaged bytes as they are, so the comparison is with them and not
    // with placed().
    EXPECT_EQ(l.contents(), bytes);
  }
}

// Trees in plain ".rsrc" sections, written by hand: named entries sort
// case-blind by code point (a surrogate pair after any single unit), and
// the clashes the resource compiler never makes.
TEST_F(rsrc_merge, HandMadeTrees) {
  // Helpers for trees of type 10 (RCDATA) in language 1033 (0x409). `named` leaves the ID at 0, as
  // lay_out writes the name in its place.
  const auto rcdata = [](std::vector<rnode> names) { return root({directory(10, std::move(names))}); };
  const auto one = [](uint32_t id, const std::string &data) { return directory(id, {leaf(1033, data)}); };
  const auto named = [](const std::u16string &name, const std::string &data) {
    rnode n = directory(0, {leaf(1033, data)});
    n.name = name;
    return n;
  };
  {
    SCOPED_TRACE("names");
    // U+10400 is stored as the units D801 DC00, so comparing units would put it before FF21; by
    // code point 0x10400 comes after 0xFF21. Likewise B (0x42) precedes a (0x61) by value, and
    // ignoring case reverses them. The numbered entry follows the named ones.
    rsrc_link l({rcdata({named(u"\U00010400", "pair"), named(u"B", "upper")}),
                 rcdata({named(u"\uFF21", "wide"), named(u"a", "lower"), one(3, "id")})},
                "hand-names.exe");
    ASSERT_TRUE(_qel_pe_merge_rsrc(l.output(), l.link()));
    const std::string tree = resource_tree(l.write());
    std::vector<size_t> at;
    for (const char *name : {"Name: a [", "Name: B [", "Name: \xEF\xBC\xA1 [", "Name: \xF0\x90\x90\x80 [",
                             "Name: (ID 3) ["}) {
      at.push_back(tree.find(name));
      EXPECT_NE(at.back(), std::string::npos) << name << "\n" << tree;
    }
    EXPECT_TRUE(std::is_sorted(at.begin(), at.end())) << tree;
  }
  // Names 1 and 2 do not collide, so the header of the type 10 table is what the merge has to
  // object to, here and in `new_version`.
  rnode odd_type = directory(10, {one(2, "b")});
  odd_type.characteristics = 5;
  rnode new_version = directory(10, {one(2, "b")});
  new_version.major_version = 1;
  struct clash {
    const char *name;
    std::vector<rnode> trees;
    const char *message;
  } clashes[] = {
      {"characteristics", {rcdata({one(1, "a")}), root({odd_type})},
       ".rsrc merge failure: dirs with differing characteristics"},
      {"versions", {rcdata({one(1, "a")}), root({new_version})},
       ".rsrc merge failure: differing directory versions"},
      {"directory and leaf", {rcdata({one(1, "a")}), rcdata({leaf(1, "b")})},
       ".rsrc merge failure: a directory matches a leaf"},
      {"leaves at the root", {root({leaf(10, "a")}), root({leaf(10, "b")})},
       ".rsrc merge failure: duplicate leaf"},
  };
  for (const clash &c : clashes) {
    SCOPED_TRACE(c.name);
    report_log::lines().clear();
    rsrc_link l(c.trees, "hand-clash.exe");
    EXPECT_FALSE(_qel_pe_merge_rsrc(l.output(), l.link()));
    ASSERT_EQ(report_log::lines().size(), 1u);
    EXPECT_EQ(report_log::lines()[0], std::string(l.output()->filename) + ": " + c.message);
    EXPECT_EQ(l.contents(), l.placed());
  }
}

}  // namespace
}  // namespace coff_test
