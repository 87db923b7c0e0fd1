// Relocation reading for the link on clang-19 objects (compared with
// llvm-readelf-19 -r, cached and not), the symbol-index checks on damaged
// copies, the cache budget, the output relocation writer and the scan
// driver with its input filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "link-test-util.h"
#include "tests/elf/elf-fixtures.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/qel-section.h"
#include "tests/testlib/scratch.h"

namespace {

// Checks the relocation reader, its cache, the output writer and the scan driver against objects
// compiled on the spot. object_fixture compiles kSource, opens the result and closes it in
// TearDown; the expected rows come from parsing llvm-readelf-19 output into the text form that
// line_of gives the reader's entries. Tests that need bad input damage a copy of the object or
// alter a header field in memory. The budget, format and notice tests need no object and use
// hand-filled records or resolved targets. Callbacks leave their results in static members, so a
// test resets those before a run.
const char *const kSource = R"(
extern int counter;
extern void helper(int);
static int table[4] = {1, 2, 3, 4};
int *pointers[] = {&counter, &table[2]};
int use(int i) { helper(table[i & 3]); return counter + i; }
int twice(int i) { helper(i); helper(i + 1); return i; }
)";

// "<section> <offset> <info> <addend>" lines, sorted by section.
using reloc_lines = std::map<std::string, std::vector<std::string>>;

// Both sides of a comparison go through this one format, so numbers compare as equal text whatever
// zero padding readelf printed. The longest row is 16 + 1 + 16 + 1 + 20 characters plus the
// terminator, 55 bytes, within the buffer.
std::string line_of(uint64_t offset, uint64_t info, int64_t addend) {
  char text[96];
  snprintf(text, sizeof text, "%llx %llx %lld", (unsigned long long)offset,
           (unsigned long long)info, (long long)addend);
  return text;
}

// Rules: the target section is the relocation section's name without
// ".rela"/".rel"; the addend is the signed hex after the symbol's "+"/"-".
reloc_lines readelf_relocs(const std::string &object) {
  bool ok = false;
  std::string out = linktest::shell("llvm-readelf-19 -r '" + object + "'", &ok);
  reloc_lines lines;
  std::string section;
  std::istringstream in(out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Relocation section '", 0) == 0) {
      // The lead is 20 characters long, so the name runs from position 20 to the closing quote:
      // .rela.text is cut out and then loses 5 characters to become .text.
      std::string name = line.substr(20, line.find('\'', 20) - 20);
      section = name.rfind(".rela", 0) == 0 ? name.substr(5) : name.substr(4);
      continue;
    }
    std::istringstream words(line);
    std::vector<std::string> w;
    for (std::string t; words >> t;) w.push_back(t);
    // Entry rows start with a hex offset; headings and blank lines fail one of these tests, and a
    // row before the first section heading would have nowhere to go.
    if (w.size() < 4 || section.empty() ||
        w[0].find_first_not_of("0123456789abcdef") != std::string::npos)
      continue;
    int64_t addend = int64_t(strtoull(w.back().c_str(), nullptr, 16));
    // The sign is a word of its own, as in "table - 8", so the hex magnitude is read first and
    // negated here.
    if (w[w.size() - 2] == "-") addend = -addend;
    lines[section].push_back(line_of(strtoull(w[0].c_str(), nullptr, 16),
                                     strtoull(w[1].c_str(), nullptr, 16),
                                     addend));
  }
  return lines;
}

struct object_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-link-relocs"};
  // Uses dir in its initialiser, so it has to stay declared after it.
  std::string object = dir.file("x.o");
  qel *file = nullptr;

  void build(const char *source = kSource) {
    linktest::write_file(dir.file("x.c"), source);
    std::string log;
    ASSERT_TRUE(linktest::compile_c(dir.file("x.c"), object, &log)) << log;
    file = linktest::open_object(object);
    ASSERT_TRUE(file);
  }
  void TearDown() override {
    if (file) qel_close_file(file);
  }
  std::vector<asection *> sections_with_relocs() {
    std::vector<asection *> out;
    for (asection *s = file->sections_first; s; s = s->next)
      if (s->reloc_count) out.push_back(s);
    return out;
  }
};

TEST_F(object_fixture, RelocationsMatchReadelfAndAreCachedOnRequest) {
  build();
  reloc_lines expected = readelf_relocs(object);
  // Guards against an empty parse: without it two empty maps would compare equal at the end.
  ASSERT_GE(expected.size(), 2u);  // .text and .data at least
  reloc_lines got;
  for (asection *s : sections_with_relocs()) {
    Elf_Internal_Rela *fresh =
        _qel_elf_read_section_relocs(file, s, nullptr, nullptr, false);
    ASSERT_TRUE(fresh) << s->name;
    // The keep argument was false, so the array belongs to the test, which frees it below; the
    // section must not hold a pointer to it.
    EXPECT_EQ(elf_section_data(s)->relocs, nullptr);
    for (uint32_t i = 0; i < s->reloc_count; i++)
      got[s->name].push_back(
          line_of(fresh[i].r_offset, fresh[i].r_info, fresh[i].r_addend));
    // Kept: the second call answers the cached array itself.
    Elf_Internal_Rela *kept =
        _qel_elf_read_section_relocs(file, s, nullptr, nullptr, true);
    ASSERT_TRUE(kept);
    EXPECT_EQ(elf_section_data(s)->relocs, kept);
    // Asking without keep still answers the cached array, so a caller may free a result only when
    // the section does not hold it.
    EXPECT_EQ(_qel_elf_read_section_relocs(file, s, nullptr, nullptr, false),
              kept);
    EXPECT_EQ(memcmp(fresh, kept, s->reloc_count * sizeof *kept), 0);
    free(fresh);
  }
  EXPECT_EQ(got, expected);
  // A section without relocations answers NULL.
  asection *bss = qel_section_named(file, ".bss");
  if (bss && !bss->reloc_count)
    EXPECT_EQ(_qel_elf_read_section_relocs(file, bss, nullptr, nullptr, false),
              nullptr);
}

TEST_F(object_fixture, CallerBuffersReceiveTheEntries) {
  build();
  asection *text = qel_section_named(file, ".text");
  ASSERT_TRUE(text && text->reloc_count);
  std::vector<Elf_Internal_Rela> mine(text->reloc_count);
  // raw takes the entries as they are in the file and mine the decoded ones, so raw is sized in
  // file bytes and mine in entries.
  std::vector<unsigned char> raw(elf_section_data(text)->rela.hdr->sh_size);
  qel_link_info link{};
  link.cache_bytes_limit = -1;
  Elf_Internal_Rela *answer = _qel_elf_load_section_relocs(
      file, &link, text, raw.data(), mine.data(), false);
  EXPECT_EQ(answer, mine.data());
  EXPECT_EQ(link.cache_bytes_used, 0u);  // only arrays it makes are counted
  Elf_Internal_Rela first;
  elf_class_of(file)->decode_rela(file, raw.data(), &first);
  EXPECT_EQ(first.r_info, mine[0].r_info);
  // A kept array it makes is counted against the budget.
  asection *data = qel_section_named(file, ".data");
  ASSERT_TRUE(data && data->reloc_count);
  ASSERT_TRUE(_qel_elf_load_section_relocs(file, &link, data, nullptr,
                                           nullptr, true));
  EXPECT_EQ(link.cache_bytes_used,
            data->reloc_count * sizeof(Elf_Internal_Rela));
}

// Copies the object with the symbol index of the first .rela.text entry
// set to `index`.
std::string damaged_copy(const std::string &object, qel *file,
                         const std::string &path, uint64_t index) {
  std::ifstream in(object, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)),
                    std::istreambuf_iterator<char>());
  asection *text = qel_section_named(file, ".text");
  const Elf_Internal_Shdr *hdr = elf_section_data(text)->rela.hdr;
  // r_info's high word (little-endian ELF64) is the symbol index.
  uint32_t value = uint32_t(index);
  // An ELF64 RELA entry begins with the 8-byte r_offset, then r_info with the type in its low
  // word, so the index sits in bytes 12 to 15 of the entry. The copy leaves the type, the addend
  // and the other entries as they were.
  memcpy(&bytes[hdr->sh_offset + 8 + 4], &value, 4);
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST_F(object_fixture, SymbolIndexAtOrPastTheCountFails) {
  build();
  const Elf_Internal_Shdr &symtab = elf_tdata(file)->symtab_hdr;
  // Counts the symbol table's entries, the null symbol included; valid indexes are 0 to count - 1,
  // so count itself is the first bad one.
  const uint64_t count = symtab.sh_size / symtab.sh_entsize;
  Elf_Internal_Rela *good = _qel_elf_read_section_relocs(
      file, qel_section_named(file, ".text"), nullptr, nullptr, false);
  ASSERT_TRUE(good);
  // Taken from the intact object, as the damaged copy keeps its offsets and the message has to
  // name this one.
  const uint64_t first_offset = good[0].r_offset;
  free(good);
  for (uint64_t index : {count, count + 1, uint64_t(0xffffff)}) {
    SCOPED_TRACE(index);
    std::string path = damaged_copy(object, file, dir.file("bad.o"), index);
    qel *bad = linktest::open_object(path);
    ASSERT_TRUE(bad);
    asection *text = qel_section_named(bad, ".text");
    elf_test::capture reports;
    qel_clear_error();
    // Reads with keep set, so the check on relocs below shows that a failed read caches nothing.
    EXPECT_EQ(_qel_elf_read_section_relocs(bad, text, nullptr, nullptr, true),
              nullptr);
    EXPECT_EQ(qel_get_error(), QEL_E_BAD_VALUE);
    EXPECT_EQ(elf_section_data(text)->relocs, nullptr);
    char expected[256];
    snprintf(expected, sizeof expected,
             "%s: bad reloc symbol index (%#lx >= %#lx) for offset %#lx in "
             "section `.text'",
             path.c_str(), (unsigned long)index, (unsigned long)count,
             (unsigned long)first_offset);
    EXPECT_EQ(reports.text(), std::string(expected) + "\n");
    qel_close_file(bad);
  }
}

TEST_F(object_fixture, WrongEntrySizeIsAFormatError) {
  build();
  asection *text = qel_section_named(file, ".text");
  Elf_Internal_Shdr *hdr = elf_section_data(text)->rela.hdr;
  // The header is the open file's own, changed in memory. Both changed fields are put back, so
  // that the second read fails on the size and not on the entry size.
  const uint64_t saved = hdr->sh_entsize;
  hdr->sh_entsize = 20;  // neither REL (16) nor RELA (24)
  qel_clear_error();
  EXPECT_EQ(_qel_elf_read_section_relocs(file, text, nullptr, nullptr, false),
            nullptr);
  EXPECT_EQ(qel_get_error(), QEL_E_WRONG_FORMAT);
  // A size running past the end of the file is refused before reading.
  hdr->sh_entsize = saved;
  const uint64_t size = hdr->sh_size;
  hdr->sh_size = uint64_t(1) << 40;
  EXPECT_EQ(_qel_elf_read_section_relocs(file, text, nullptr, nullptr, false),
            nullptr);
  hdr->sh_size = size;
}

TEST(RelocCacheBudget, LimitAgainstTheInputsArenas) {
  qel first{}, second{};
  first.arena_bytes = 100;
  second.arena_bytes = 50;
  first.link_next = &second;
  // What counts is cache_bytes_used plus the arenas of the chained inputs, 100 + 50 = 150. With 60
  // used, 60 + 150 = 210 passes the limit of 200, while 150 alone stays under 151. A limit of -1
  // sets no bound, even with 1 << 30 bytes used. When the budget is spent the keep flag is cleared
  // on the link too, which still_keep checks.
  struct row {
    bool keep;
    int64_t limit;
    uint64_t used;
    bool answer;
    bool still_keep;
  } rows[] = {
      {false, -1, 0, false, false},  // not keeping inputs at all
      {true, -1, 1u << 30, true, true},
      {true, 1000, 0, true, true},   // 150 fits
      {true, 151, 0, true, true},
      {true, 150, 0, false, false},  // reaching the limit stops caching
      {true, 50, 0, false, false},   // smaller than the first arena
      {true, 200, 60, false, false}, // what is cached counts too
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.limit);
    qel_link_info link{};
    link.flags = r.keep ? LINK_KEEP_INPUTS_IN_MEMORY : 0;
    link.cache_bytes_limit = r.limit;
    link.cache_bytes_used = r.used;
    link.input_files = &first;
    EXPECT_EQ(_qel_elf_keep_relocs_cached(&link), r.answer);
    EXPECT_EQ((link.flags & LINK_KEEP_INPUTS_IN_MEMORY) != 0, r.still_keep);
  }
}

TEST_F(object_fixture, AppendedRelocationsRoundTripAndMarkEntries) {
  build();
  asection *text = qel_section_named(file, ".text");
  Elf_Internal_Shdr *in_hdr = elf_section_data(text)->rela.hdr;
  Elf_Internal_Rela *relocs =
      _qel_elf_read_section_relocs(file, text, nullptr, nullptr, true);
  ASSERT_TRUE(relocs);
  const uint64_t n = in_hdr->sh_size / in_hdr->sh_entsize;

  // The output section: room for the run twice.
  std::vector<unsigned char> room(2 * in_hdr->sh_size);
  Elf_Internal_Shdr out_rela{};
  out_rela.sh_entsize = in_hdr->sh_entsize;
  out_rela.sh_size = room.size();
  out_rela.contents = room.data();
  elf_section_info out_info{};
  out_info.rela.hdr = &out_rela;
  asection out{};
  out.section_data = &out_info;
  // A copy, so that pointing output_section at the test's section leaves the file's own section
  // alone.
  asection input = *text;
  input.output_section = &out;

  std::vector<elf_link_hash_entry> entries(n);
  std::vector<elf_link_hash_entry *> per_reloc(n, nullptr);
  // Ties the first relocation to a symbol entry and leaves the others null; the writer must mark
  // that entry with ELF_LINK_HAS_RELOC and pass over the nulls.
  per_reloc[0] = &entries[0];
  ASSERT_TRUE(_qel_elf_append_output_relocs(file, &input, in_hdr, relocs,
                                            per_reloc.data()));
  EXPECT_EQ(out_info.rela.count, n);
  EXPECT_TRUE(entries[0].has(ELF_LINK_HAS_RELOC));
  ASSERT_TRUE(
      _qel_elf_append_output_relocs(file, &input, in_hdr, relocs, nullptr));
  EXPECT_EQ(out_info.rela.count, 2 * n);
  // The second run lands after the first, so slot i holds relocation i % n; with n = 5, slot 7
  // would have to equal relocs[2].
  for (uint64_t i = 0; i < 2 * n; i++) {
    Elf_Internal_Rela back;
    elf_class_of(file)->decode_rela(file, room.data() + i * out_rela.sh_entsize,
                                    &back);
    EXPECT_EQ(line_of(back.r_offset, back.r_info, back.r_addend),
              line_of(relocs[i % n].r_offset, relocs[i % n].r_info,
                      relocs[i % n].r_addend));
  }
  // No more room: refused instead of writing past the section.
  EXPECT_FALSE(
      _qel_elf_append_output_relocs(file, &input, in_hdr, relocs, nullptr));
  EXPECT_EQ(out_info.rela.count, 2 * n);

  // Neither output header has the input's entry size.
  out_rela.sh_entsize = 16;
  elf_test::capture reports;
  qel_clear_error();
  EXPECT_FALSE(
      _qel_elf_append_output_relocs(file, &input, in_hdr, relocs, nullptr));
  EXPECT_EQ(qel_get_error(), QEL_E_WRONG_FORMAT);
  EXPECT_EQ(reports.text(), object + ": relocation size mismatch in " + object +
                                " section .text\n");
}

// The scan driver's view of one object: which sections the action saw.
struct scan_log {
  // The scan takes a plain function with no context argument, so the log and the wanted result are
  // static and shared between runs; a test clears seen and sets fail as it needs before a scan.
  static std::vector<std::string> seen;
  static bool fail;
  static bool action(qel *, qel_link_info *, asection *section,
                     const Elf_Internal_Rela *relocs) {
    // A row reads like .text:4, with ":null" added when no array came. The expected rows have no
    // such ending, so a match also shows that the action was given its relocations.
    seen.push_back(std::string(section->name) + ":" +
                   std::to_string(section->reloc_count) +
                   (relocs ? "" : ":null"));
    return !fail;
  }
};
std::vector<std::string> scan_log::seen;
bool scan_log::fail;

TEST_F(object_fixture, ScanVisitsAllocatedSectionsWithRelocations) {
  build();
  qel *output = qel_open_write(dir.file("out.o").c_str(), "elf64-littleaarch64");
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  elf_linker_hash_table *table = _qel_elf_new_linker_table(output);
  ASSERT_TRUE(table);
  qel_link_info link{};
  link.output_file = output;
  link.hash = &table->root;
  // Sets no cache limit, so LINK_KEEP_INPUTS_IN_MEMORY alone decides whether arrays stay.
  link.cache_bytes_limit = -1;
  link.input_files = file;

  std::vector<std::string> expected;
  for (asection *s : sections_with_relocs())
    if (s->flags & SECTION_ALLOCATED)
      expected.push_back(std::string(s->name) + ":" +
                         std::to_string(s->reloc_count));
  ASSERT_FALSE(expected.empty());

  scan_log::seen.clear();
  scan_log::fail = false;
  EXPECT_TRUE(_qel_elf_scan_input_relocs(file, &link, scan_log::action));
  EXPECT_EQ(scan_log::seen, expected);
  // Not keeping inputs in memory: nothing stays cached.
  for (asection *s : sections_with_relocs())
    EXPECT_EQ(elf_section_data(s)->relocs, nullptr) << s->name;

  // Keeping them: the arrays stay on the sections.
  link.flags |= LINK_KEEP_INPUTS_IN_MEMORY;
  scan_log::seen.clear();
  EXPECT_TRUE(_qel_elf_scan_input_relocs(file, &link, scan_log::action));
  EXPECT_NE(elf_section_data(qel_section_named(file, ".text"))->relocs,
            nullptr);

  // The first failing action stops the scan.
  scan_log::seen.clear();
  scan_log::fail = true;
  EXPECT_FALSE(_qel_elf_scan_input_relocs(file, &link, scan_log::action));
  // The action logs the section before it reports failure, so one row means the scan stopped right
  // there and did not go on.
  EXPECT_EQ(scan_log::seen.size(), 1u);
  scan_log::fail = false;

  // Inputs the scan leaves alone: a shared object, another back end, a
  // link without an ELF table.
  scan_log::seen.clear();
  file->flags |= FILE_DYNAMIC_OBJECT;
  EXPECT_TRUE(_qel_elf_scan_input_relocs(file, &link, scan_log::action));
  file->flags &= ~FILE_DYNAMIC_OBJECT;
  // Flipping the low eight bits gives an id that no longer matches the file's back end; the second
  // flip restores it, as x ^ 0xff ^ 0xff is x.
  table->target_id ^= 0xff;
  EXPECT_TRUE(_qel_elf_scan_input_relocs(file, &link, scan_log::action));
  table->target_id ^= 0xff;
  qel_link_info generic = link;
  generic.hash = nullptr;
  EXPECT_TRUE(_qel_elf_scan_input_relocs(file, &generic, scan_log::action));
  EXPECT_TRUE(scan_log::seen.empty());

  // Without a check_relocs operation the full scan has nothing to do.
  if (!get_elf_backend_data(file)->check_relocs)
    EXPECT_TRUE(_qel_elf_scan_all_relocs(file, &link));

  table->root.free_table(output);
  qel_close_without_writing(output);
}

TEST(RelocFormats, SameVectorAndRelaxedCompatibility) {
  const qel_target_vector *little = qel_resolve_target("elf64-littleaarch64", nullptr);
  const qel_target_vector *big = qel_resolve_target("elf64-bigaarch64", nullptr);
  const qel_target_vector *generic = qel_resolve_target("elf64-little", nullptr);
  ASSERT_TRUE(little && big && generic);
  EXPECT_TRUE(_qel_elf_same_reloc_format(little, little));
  EXPECT_FALSE(_qel_elf_same_reloc_format(little, big));
  EXPECT_TRUE(_qel_elf_relocs_compatible(little, little));
  EXPECT_FALSE(_qel_elf_relocs_compatible(little, generic));
  // Both byte orders of one machine share the arch and the test.
  const bool same_test = elf_backend_of(little)->reloc_targets_compatible ==
                         elf_backend_of(big)->reloc_targets_compatible;
  // The expected value is worked out from the two back ends instead of being fixed, so the check
  // follows whatever arch ids and test functions they carry.
  EXPECT_EQ(_qel_elf_relocs_compatible(little, big),
            same_test && elf_backend_of(little)->arch_id ==
                             elf_backend_of(big)->arch_id);
}

}  // namespace

namespace {

struct notice_record {
  // on_notice is called through a plain pointer, so what it saw and what it should answer live
  // here; calls shows that one report makes one call.
  static int calls;
  static qel *file;
  static qel_vma value;
  static bool answer;
  static bool on_notice(qel_link_info *, qel_link_hash_entry *entry,
                        qel_link_hash_entry *target, qel *f, asection *section,
                        qel_vma v, flagword flags) {
    calls++;
    file = f;
    value = v;
    // The report concerns the input file as a whole, so the symbol, section and flag arguments
    // have to be empty.
    EXPECT_EQ(entry, nullptr);
    EXPECT_EQ(target, nullptr);
    EXPECT_EQ(section, nullptr);
    EXPECT_EQ(flags, 0u);
    return answer;
  }
};
int notice_record::calls;
qel *notice_record::file;
qel_vma notice_record::value;
bool notice_record::answer;

TEST(AsNeededReport, GoesToTheNoticeCallbackWithTheAction) {
  qel_link_callback_table callbacks{};
  callbacks.on_notice = notice_record::on_notice;
  qel_link_info link{};
  link.callbacks = &callbacks;
  qel input{};
  // Both answers are tried because the callback's result has to come back as the function's own;
  // the action 2 has to arrive as the value.
  for (bool answer : {true, false}) {
    notice_record::answer = answer;
    notice_record::calls = 0;
    EXPECT_EQ(_qel_elf_report_as_needed(&input, &link, 2), answer);
    EXPECT_EQ(notice_record::calls, 1);
    EXPECT_EQ(notice_record::file, &input);
    EXPECT_EQ(notice_record::value, 2u);
  }
}

}  // namespace
