// ar archives: archives made by llvm-ar-19 in every form it writes, read
// through the library and compared with llvm-ar-19 t and llvm-nm-19
// --print-armap; hand-made archives for the cases the tools never write;
// and archives the library writes, read back by the same tools.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/objfile-containers/containers.h"

namespace {

using namespace containers;

// The members every archive of these tests holds: three objects (one with
// a name too long for a header) and an odd-sized text file.
const std::vector<std::pair<std::string, std::string>> &member_sources() {
  // Built once on first use. The order here is the order of the members in the archives and so of
  // their symbols in the index. The sources define five global symbols: alpha, beta, a_long_one,
  // use and odd. "hidden" is static and must stay out of the index, so a change to these sources
  // also changes the counts of 5 and the symbol list further down.
  static const std::vector<std::pair<std::string, std::string>> sources = {
      {"a.o", "int alpha(void) { return 1; }\nint beta;\n"},
      {"averyveryverylongname.o", "int a_long_one(void) { return 2; }\n"},
      {"o.o", "char odd[3] = {1, 2, 3};\nstatic int hidden;\nint *use(void) { return &hidden; }\n"},
  };
  return sources;
}

// Compiles the sources into a scratch directory and keeps the member names in names_, in archive
// order. The names are stored without a directory, which is why tool commands go through run_here,
// while the library is given full paths from dir_.file.
class Members : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("clang-19", "llvm-ar-19", "llvm-nm-19");
    for (const auto &[object, source] : member_sources()) {
      // Swaps the two characters ".o" for ".c": "a.o" has size 3, so substr(0, 1) gives "a" and
      // the source file is "a.c".
      std::string c = object.substr(0, object.size() - 2) + ".c";
      ASSERT_TRUE(compile(dir_, c, source, object));
      names_.push_back(object);
    }
    // Three bytes, an odd size, so the archive needs a pad byte after it. Text has no symbols, so
    // this member appears in the member list but adds nothing to the index.
    write_file(dir_.file("odd.txt"), "abc");
    names_.push_back("odd.txt");
  }
  // Each name gets a blank in front, so the result can be appended straight to a command that ends
  // in the archive name: "out.a" becomes "out.a a.o averyveryverylongname.o o.o odd.txt".
  std::string list() const {
    std::string text;
    for (const auto &n : names_) text += " " + n;
    return text;
  }
  // Runs a command in the scratch directory.
  bool run_here(const std::string &command) {
    return run("cd " + dir_.path() + " && " + command);
  }
  ScratchDir dir_;
  std::vector<std::string> names_;
};

// A path without a slash is returned whole; a path that ends in a slash gives an empty string.
std::string base_name(const std::string &path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The "Archive map" block of llvm-nm-19 --print-armap, member paths cut
// to their base names (thin archives name the member files by path).
std::vector<std::string> llvm_index(const std::string &archive) {
  // Lines before the "Archive map" heading are skipped and the first blank line after it ends the
  // block. An archive without a map never reaches the heading and gives an empty list, which is
  // what the no_index form expects.
  std::istringstream in(run_output("llvm-nm-19 --print-armap " + archive));
  std::vector<std::string> lines;
  std::string line;
  bool in_map = false;
  while (std::getline(in, line)) {
    if (line == "Archive map") {
      in_map = true;
      continue;
    }
    if (!in_map) continue;
    if (line.empty()) break;
    // The cut keeps the separator: in "alpha in /tmp/a.o" the separator is found at 5, the first 9
    // characters "alpha in " stay, and the rest shrinks to "a.o". The strings then have the same
    // form as those view_of builds.
    size_t at = line.find(" in ");
    lines.push_back(line.substr(0, at + 4) + base_name(line.substr(at + 4)));
  }
  return lines;
}

// The tool prints one member a line. Base names are taken because a thin archive's members may be
// listed with a path, and the expected names have none.
std::vector<std::string> llvm_members(const std::string &archive) {
  std::istringstream in(run_output("llvm-ar-19 t " + archive));
  std::vector<std::string> names;
  std::string line;
  while (std::getline(in, line)) names.push_back(base_name(line));
  return names;
}

// What the library sees in one archive, in a form that can be compared with the tools' output.
// "members" keeps the archive order; "contents" is keyed by base name, so two members of the same
// name would leave just the later one's bytes.
struct archive_view {
  bool thin = false;
  std::vector<std::string> index;    // "name in member"
  std::vector<std::string> members;  // base names
  std::map<std::string, std::string> contents;
};

// Reads as many bytes as the member's header declares, starting at the member's own position 0. A
// failed seek or a short read gives the text "<failed>", so the caller's comparison fails with
// something readable instead of with zero bytes.
std::string member_bytes(qel *member) {
  auto *md = static_cast<const qel_member_data *>(member->member_data);
  std::string bytes(md->parsed_size, '\0');
  if (qel_seek_to(member, 0, SEEK_SET) != 0 ||
      qel_read_bytes(bytes.data(), bytes.size(), member) != bytes.size())
    return "<failed>";
  return bytes;
}

// Walks the archive twice, first by index entry and then by member. The function returns a value,
// so it cannot use the ASSERT macros, which return nothing; it records failures with EXPECT and
// leaves early by hand when the archive does not open.
archive_view view_of(const std::string &path) {
  archive_view view;
  opened a(path, 0, nullptr, FORMAT_ARCHIVE);
  EXPECT_NE(a.file, nullptr) << qel_error_text(qel_last_error());
  if (!a.file) return view;
  view.thin = a.file->state.thin_archive;
  qel_archive_index_entry *entry;
  // The walk starts from -1 and hands back the previous entry number each time; a negative answer
  // ends it. The same number then finds the member that defines the symbol, which checks the index
  // offsets as well as the names.
  for (long i = qel_archive_next_index_entry(a.file, -1, &entry); i >= 0;
       i = qel_archive_next_index_entry(a.file, i, &entry)) {
    qel *member = a.file->target->member_at_index(a.file, uint64_t(i));
    EXPECT_NE(member, nullptr) << entry->name;
    if (member) view.index.push_back(std::string(entry->name) + " in " + base_name(member->filename));
  }
  for (qel *m = qel_next_archive_member(a.file, nullptr); m;
       m = qel_next_archive_member(a.file, m)) {
    view.members.push_back(base_name(m->filename));
    view.contents[base_name(m->filename)] = member_bytes(m);
  }
  // A null member ends the loop both at the end of the archive and at a damaged header. The error
  // code tells the two apart, so a walk cut short by damage does not pass as a complete one.
  EXPECT_EQ(qel_last_error(), QEL_E_NO_MORE_MEMBERS);
  return view;
}

// Archives made by llvm-ar-19: format option, environment, modifiers.
struct llvm_form {
  // One way of calling llvm-ar-19. "name" becomes the suffix of the test name, and "thin" and
  // "index_size" are what the library should report for the result.
  const char *name;
  const char *command;
  bool thin;
  size_t index_size = 5;  // alpha, beta, a_long_one, use, odd
};

class LlvmArchives : public Members,
                     public ::testing::WithParamInterface<llvm_form> {};

TEST_P(LlvmArchives, SameMembersContentsAndIndexAsTheTools) {
  const llvm_form &form = GetParam();
  ASSERT_TRUE(run_here(std::string(form.command) + " out.a" + list()));
  std::string path = dir_.file("out.a");
  archive_view view = view_of(path);
  EXPECT_EQ(view.thin, form.thin);
  // The member list is compared with the tool's and with names_, so an agreement on a wrong list
  // is still caught. The index size is checked for the same reason: two empty indexes would
  // compare equal.
  EXPECT_EQ(view.members, llvm_members(path));
  EXPECT_EQ(view.members, names_);
  EXPECT_EQ(view.index, llvm_index(path));
  EXPECT_EQ(view.index.size(), form.index_size);
  for (const auto &n : names_) EXPECT_EQ(view.contents[n], read_file(dir_.file(n))) << n;
}

// In the commands a lower-case "s" asks for a symbol map, "S" leaves it out and "T" makes a thin
// archive. SYM64_THRESHOLD=0 makes llvm-ar-19 choose the 64-bit map although these small archives
// would fit a 32-bit one.
INSTANTIATE_TEST_SUITE_P(
    Forms, LlvmArchives,
    ::testing::Values(llvm_form{"gnu", "llvm-ar-19 rcs --format=gnu", false},
                      llvm_form{"bsd", "llvm-ar-19 rcs --format=bsd", false},
                      llvm_form{"thin", "llvm-ar-19 rcsT --format=gnu", true},
                      llvm_form{"gnu_sym64", "SYM64_THRESHOLD=0 llvm-ar-19 rcs --format=gnu", false},
                      llvm_form{"bsd_sym64", "SYM64_THRESHOLD=0 llvm-ar-19 rcs --format=bsd", false},
                      llvm_form{"no_index", "llvm-ar-19 rcS --format=gnu", false, 0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Members, NoIndexWithoutAMap) {
  ASSERT_TRUE(run_here("llvm-ar-19 rcS out.a" + list()));
  opened a(dir_.file("out.a"), 0, nullptr, FORMAT_ARCHIVE);
  ASSERT_NE(a.file, nullptr);
  EXPECT_FALSE(a.file->state.has_index);
}

TEST_F(Members, MembersAreCachedAndOddSizesPadded) {
  // odd.txt goes first so that another header follows its pad byte; as the last member it would
  // show nothing about where the next one starts.
  ASSERT_TRUE(run_here("llvm-ar-19 rcs --format=gnu out.a odd.txt a.o"));
  opened a(dir_.file("out.a"), 0, nullptr, FORMAT_ARCHIVE);
  ASSERT_NE(a.file, nullptr);
  qel *odd = qel_next_archive_member(a.file, nullptr);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(qel_next_archive_member(a.file, nullptr), odd);  // the cache
  qel *object = qel_next_archive_member(a.file, odd);
  ASSERT_NE(object, nullptr);
  // The three bytes are followed by one pad byte: the next header starts
  // at the even position after them.
  EXPECT_EQ(qel_member_proxy_position(object) - 60, qel_member_proxy_position(odd) + 4);
  EXPECT_TRUE(qel_identify_format(object, FORMAT_OBJECT));
  EXPECT_STREQ(object->target->name, "elf64-littleaarch64");
  struct stat st;
  // The size and the mode come from the archive header. 0644 is what llvm-ar-19 writes by default
  // in its deterministic mode, whatever the mode of the file on disk.
  ASSERT_EQ(object->target->member_stat(object, &st), 0);
  EXPECT_EQ(st.st_size, off_t(read_file(dir_.file("a.o")).size()));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // Closing a member takes it out of the cache; the next lookup reads it
  // again.
  qel_close_file(odd);
  qel *again = qel_next_archive_member(a.file, nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(member_bytes(again), "abc");
}

// ---- hand-made archives ----

std::string header(const std::string &name, size_t size) {
  // A header is 60 bytes: name 16, date 12, owner 6, group 6, mode 8, size 10, and the two end
  // characters. The 61st byte takes the NUL of snprintf and is not returned. The widths pad but do
  // not cut, so a name over 16 characters would push the later fields out of place.
  char h[61];
  snprintf(h, sizeof h, "%-16s%-12d%-6d%-6d%-8s%-10zu`\n", name.c_str(), 0, 0, 0, "644",
           size);
  return std::string(h, 60);
}

// The size field holds the size without padding. For "abc" it says 3 while four bytes follow the
// header, so a reader has to round up to find the next one.
std::string member(const std::string &name, const std::string &data) {
  std::string m = header(name, data.size()) + data;
  if (data.size() & 1) m += '\n';
  return m;
}

// Most significant byte first, as the "/" map stores its numbers: 154 gives the bytes 0, 0, 0,
// 154. The zero bytes are kept, because the string is built from a list of characters and not from
// a C string.
std::string be32(uint32_t v) {
  return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

// Least significant byte first, the order used here for the numbers in a "__.SYMDEF" map.
std::string le32(uint32_t v) {
  return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

struct HandMade : public ::testing::Test {
  // Writes the bytes to a file and opens it as an archive. The result is also kept in "file",
  // which is null if identification failed. A file from an earlier call is not closed here, so a
  // test that opens several must close the old one and clear "file" first.
  qel *open_archive(const std::string &bytes, const std::string &name = "hand.a") {
    write_file(dir.file(name), bytes);
    file = qel_open_read(dir.file(name).c_str(), "elf64-littleaarch64");
    if (file && !qel_identify_format(file, FORMAT_ARCHIVE)) {
      qel_close_file(file);
      file = nullptr;
    }
    return file;
  }
  // The body of a destructor runs before the members are destroyed, so the archive is closed while
  // its scratch directory still exists.
  ~HandMade() override {
    if (file) qel_close_file(file);
  }
  ScratchDir dir;
  qel *file = nullptr;
};

// Eight bytes of magic with no header after them are a valid, empty archive: the member walk
// reports the end, not a bad archive.
TEST_F(HandMade, MagicOnly) {
  ASSERT_NE(open_archive("!<arch>\n"), nullptr);
  EXPECT_FALSE(file->state.has_index);
  EXPECT_EQ(qel_archive_data_of(file)->long_names, nullptr);
  EXPECT_EQ(qel_next_archive_member(file, nullptr), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_NO_MORE_MEMBERS);
}

TEST_F(HandMade, MapsTheToolsDoNotWrite) {
  // A 32-bit map whose last name has no NUL, and a second "/" map after
  // it (as import libraries have): members start after the second.
  std::string names = std::string("first\0last", 10);
  std::string map = be32(2) + be32(0) + be32(0) + names;
  std::string body = member("hello.txt/", "hi");
  // The map holds the offset of a member that lies behind it, so it is built twice; the first pass
  // just fixes its size. That is 4 + 4 + 4 + 10 = 22 bytes, and the first member starts at 8 + 60
  // + 22 + 60 + 4 = 154. Both maps have even sizes, so no pad byte enters the sum.
  size_t first = 8 + 60 + map.size() + 60 + 4;
  map = be32(2) + be32(first) + be32(first) + names;
  ASSERT_NE(open_archive("!<arch>\n" + member("/", map) + member("/", be32(0)) + body),
            nullptr);
  qel_archive_data *data = qel_archive_data_of(file);
  ASSERT_EQ(data->index_count, 2u);
  EXPECT_STREQ(data->index[1].name, "last");
  EXPECT_EQ(data->first_member_position, file_ptr(first));
  qel *m = qel_next_archive_member(file, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->filename, "hello.txt");
}

TEST_F(HandMade, BadBsdMapsAreRefused) {
  // The archive probe's own error (identification reports its own).
  auto probe_error = [&](const std::string &bytes) {
    write_file(dir.file("probe.a"), bytes);
    qel *f = qel_open_read(dir.file("probe.a").c_str(), "elf64-littleaarch64");
    // The probe is called directly, so the format that identification would have set is set by
    // hand and put back before the close. The error is read before closing, so that nothing done
    // by the close can change it.
    f->state.format = FORMAT_ARCHIVE;
    qel_clear_error();
    EXPECT_EQ(f->target->probe_archive(f), nullptr);
    qel_error_type error = qel_last_error();
    f->state.format = FORMAT_UNKNOWN;
    qel_close_file(f);
    return error;
  };
  // A BSD map whose entry-list length (12) is no multiple of 8.
  std::string map = le32(12) + std::string(12, '\0') + le32(0);
  // An entry is two 4-byte words, a string offset and a member offset, so 12 bytes would be one
  // and a half entries.
  EXPECT_EQ(probe_error("!<arch>\n" + member("__.SYMDEF", map)), QEL_E_WRONG_FORMAT);
  // A string offset past the strings.
  map = le32(8) + le32(40) + le32(8) + le32(4) + "abc";
  EXPECT_EQ(probe_error("!<arch>\n" + member("__.SYMDEF", map)), QEL_E_WRONG_FORMAT);
  // Names whose table lacks the final NUL end at the map's end.
  map = le32(8) + le32(0) + le32(88) + le32(4) + "abcd";
  ASSERT_NE(open_archive("!<arch>\n" + member("__.SYMDEF", map) + member("x/", "1")),
            nullptr);
  EXPECT_STREQ(qel_archive_data_of(file)->index[0].name, "abcd");
}

TEST_F(HandMade, LongNamesWithoutTheirEnd) {
  // The table's last name has neither "/\n" nor "\n": it ends with the
  // table.  An offset beyond the table is a bad archive.
  std::string table = "long_name_one.o/\nlong_name_two.o";
  std::string bytes = "!<arch>\n" + member("//", table) + member("/0", "12") +
                      member("/17", "34");
  ASSERT_NE(open_archive(bytes), nullptr);
  qel *one = qel_next_archive_member(file, nullptr);
  ASSERT_NE(one, nullptr);
  EXPECT_STREQ(one->filename, "long_name_one.o");
  qel *two = qel_next_archive_member(file, one);
  ASSERT_NE(two, nullptr);
  EXPECT_STREQ(two->filename, "long_name_two.o");
  qel_close_file(file);
  file = nullptr;
  // The archive still opens: the name offset is looked up when the member is asked for, so that is
  // where the error appears.
  ASSERT_NE(open_archive("!<arch>\n" + member("//", table) + member("/99", "12")), nullptr);
  EXPECT_EQ(qel_next_archive_member(file, nullptr), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_ARCHIVE);
}

// Each case damages one thing. The first keeps 58 header bytes and puts "xx" where the two end
// characters belong. The second overwrites the size field, which starts at 16 + 12 + 6 + 6 + 8 =
// 48, with a number broken by a letter. The third announces a 40-byte name inside a 4-byte member.
TEST_F(HandMade, BadHeadersAreBadArchives) {
  static const struct {
    const char *what;
    std::string bytes;
  } cases[] = {
      {"end magic", "!<arch>\n" + header("a/", 2).substr(0, 58) + "xx12"},
      {"size field", "!<arch>\n" + header("a/", 2).replace(48, 10, "12x4      ")},
      {"bsd name longer than the member", "!<arch>\n" + member("#1/40", "abcd")},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(open_archive(c.bytes), nullptr);
    EXPECT_EQ(qel_next_archive_member(file, nullptr), nullptr);
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_ARCHIVE);
    qel_close_file(file);
    file = nullptr;
  }
}

TEST_F(HandMade, ThinMembersAbsoluteRelativeAndNested) {
  write_file(dir.file("rel.txt"), "relative");
  write_file(dir.file("abs.txt"), "absolute");
  // A normal archive holding one member, named by a thin archive as
  // "/OFFSET:ORIGIN".
  std::string inner = "!<arch>\n" + member("in.txt/", "inside");
  write_file(dir.file("inner.a"), inner);
  // "rel.txt/\n" fills offsets 0 to 8, so the absolute path starts at 9 and "inner.a" two bytes
  // after that path ends. With a path of 20 characters the reference is "/31:8", where 8 is the
  // position of the inner member's header, just after the magic.
  std::string table = "rel.txt/\n" + dir.file("abs.txt") + "/\ninner.a/\n";
  std::string nested_ref = "/" + std::to_string(9 + dir.file("abs.txt").size() + 2) + ":8";
  // The thin members are bare headers: their sizes describe data held in other files. The name
  // table is the exception and carries its bytes in the archive, so it is made with member().
  std::string thin = "!<thin>\n" + member("//", table) + header("/0", 8) +
                     header("/9", 8) + header(nested_ref, 6);
  ASSERT_NE(open_archive(thin), nullptr);
  EXPECT_TRUE(file->state.thin_archive);
  std::vector<std::string> seen;
  for (qel *m = qel_next_archive_member(file, nullptr); m; m = qel_next_archive_member(file, m))
    seen.push_back(member_bytes(m));
  EXPECT_EQ(seen, (std::vector<std::string>{"relative", "absolute", "inside"}));
  EXPECT_EQ(qel_last_error(), QEL_E_NO_MORE_MEMBERS);
}

TEST_F(HandMade, ThinArchivesThatNameThemselvesAreRefused) {
  // "self.a" names itself as a nested archive; "ping.a" and "pong.a" name
  // each other.
  // The thin member's header follows the table; its origin names that
  // same position in the nested archive.
  auto thin_naming = [](const std::string &target) {
    std::string table = target + "/\n";
    // With a target path of 20 characters the table is 22 bytes, so the header lies at 8 + 60 + 22
    // = 90 and is named "/0:90". The position also fits the other archive, because "ping.a" and
    // "pong.a" have equally long names and so equally long tables.
    size_t at = 8 + 60 + table.size() + (table.size() & 1);
    return "!<thin>\n" + member("//", table) + header("/0:" + std::to_string(at), 4);
  };
  write_file(dir.file("pong.a"), thin_naming(dir.file("ping.a")));
  for (const auto &[name, other] : std::vector<std::pair<std::string, std::string>>{
           {"self.a", "self.a"}, {"ping.a", "pong.a"}}) {
    SCOPED_TRACE(name);
    ASSERT_NE(open_archive(thin_naming(dir.file(other)), name), nullptr);
    // Opening succeeds because no member is read yet. Following the reference leads back to the
    // same header, so the library has to notice the circle and give up instead of opening archives
    // without end.
    EXPECT_EQ(qel_next_archive_member(file, nullptr), nullptr);
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_ARCHIVE);
    qel_close_file(file);
    file = nullptr;
  }
}

// ---- writing ----

class Written : public Members {
 protected:
  // Writes the members into `name` through the library; true on success.
  bool write_archive(const std::string &name, flagword flags,
                     const qel_target_vector *target = nullptr, bool thin = false) {
    // Members are opened for reading and chained to the archive, and the close at the end does the
    // writing, so its result is the answer.
    qel *archive = qel_open_write(dir_.file(name).c_str(), "elf64-littleaarch64");
    if (!archive) return false;
    // The target is replaced before the format is started, so that the whole write uses the
    // caller's vector. The archive keeps just the pointer, so the vector has to live until the
    // close.
    if (target) archive->target = target;
    if (!qel_start_format(archive, FORMAT_ARCHIVE)) {
      qel_close_file(archive);
      return false;
    }
    archive->flags |= flags;
    archive->state.has_index = 1;
    archive->state.thin_archive = thin;
    // "link" points at the pointer to fill next: first the archive's first_member, then the
    // next_member of the member just added. That keeps the order of names_ without a special case
    // for the first one.
    qel **link = &archive->first_member;
    for (const auto &n : names_) {
      qel *m = qel_open_read(dir_.file(n).c_str(), nullptr);
      if (!m) return false;
      *link = m;
      link = &m->next_member;
    }
    return qel_close_file(archive);
  }
};

TEST_F(Written, ToolsReadWhatTheLibraryWrites) {
  setenv("SOURCE_DATE_EPOCH", "0", 1);
  ASSERT_TRUE(write_archive("one.a", FILE_DETERMINISTIC));
  ASSERT_TRUE(write_archive("two.a", FILE_DETERMINISTIC));
  unsetenv("SOURCE_DATE_EPOCH");
  std::string path = dir_.file("one.a");
  EXPECT_EQ(read_file(path), read_file(dir_.file("two.a")));
  EXPECT_EQ(llvm_members(path), names_);
  EXPECT_EQ(llvm_index(path),
            (std::vector<std::string>{"alpha in a.o", "beta in a.o",
                                      "a_long_one in averyveryverylongname.o",
                                      "use in o.o", "odd in o.o"}));
  for (const auto &n : names_)
    EXPECT_EQ(run_output("llvm-ar-19 p " + path + " " + n), read_file(dir_.file(n))) << n;
  // And the library reads it back the same way.
  archive_view view = view_of(path);
  EXPECT_EQ(view.members, names_);
  EXPECT_EQ(view.index, llvm_index(path));

  std::string bytes = read_file(path);
  // Fills a header field with blanks on the right. The text must not be longer than the width,
  // since the unsigned difference would wrap.
  auto field = [](const std::string &text, size_t width) {
    return text + std::string(width - text.size(), ' ');
  };
  std::string owner = field("0", 12) + field("0", 6) + field("0", 6) + field("644", 8);
  // The name table's header leaves date, owner, group and mode blank: 16 + 12 + 6 + 6 + 8 = 48
  // characters from the name to the size. The size counts the padding here: 23 characters of name,
  // "/\n" and one more "\n" make 26.
  EXPECT_NE(bytes.find(field("//", 48) + field("26", 10) + "`\n" +
                       "averyveryverylongname.o/\n\n"),
            std::string::npos);
  EXPECT_NE(bytes.find(field("a.o/", 16) + owner), std::string::npos);
  EXPECT_NE(bytes.find(field("/0", 16) + owner), std::string::npos);
  // The 3-byte member is followed by "\n", at an even position.
  size_t odd = bytes.find("odd.txt/");
  ASSERT_NE(odd, std::string::npos);
  EXPECT_EQ(bytes.substr(odd + 60, 4), "abc\n");
  EXPECT_EQ(odd % 2, 0u);
}

// The members were compiled moments before, so a date of 0 can come just from SOURCE_DATE_EPOCH.
// Without FILE_DETERMINISTIC the owner remains the real one, which the user id shows.
TEST_F(Written, DatesComeFromTheMembersOrTheEpoch) {
  setenv("SOURCE_DATE_EPOCH", "0", 1);
  ASSERT_TRUE(write_archive("epoch.a", 0));
  unsetenv("SOURCE_DATE_EPOCH");
  opened a(dir_.file("epoch.a"), 0, nullptr, FORMAT_ARCHIVE);
  ASSERT_NE(a.file, nullptr);
  for (qel *m = qel_next_archive_member(a.file, nullptr); m;
       m = qel_next_archive_member(a.file, m)) {
    struct stat st;
    ASSERT_EQ(a.file->target->member_stat(m, &st), 0);
    EXPECT_EQ(st.st_mtime, 0);
    EXPECT_EQ(st.st_uid, getuid());
  }
}

TEST_F(Written, SixtyFourBitMapReadByTheTools) {
  // A copy of the first target with one function exchanged, so that the 64-bit map is written
  // without an archive large enough to need it.
  qel_target_vector wide = *qel_target_list[0];
  wide.write_archive_index = _qel_archive_write_index_64;
  ASSERT_TRUE(write_archive("wide.a", FILE_DETERMINISTIC, &wide));
  std::string bytes = read_file(dir_.file("wide.a"));
  ASSERT_EQ(bytes.substr(8, 7), "/SYM64/");
  // The size field is 48 bytes into the header that follows the 8-byte magic; the map is padded to
  // a multiple of 8.
  EXPECT_EQ(std::stoul(bytes.substr(8 + 48, 10)) % 8, 0u);
  EXPECT_EQ(llvm_index(dir_.file("wide.a")).size(), 5u);
  EXPECT_EQ(view_of(dir_.file("wide.a")).index, llvm_index(dir_.file("wide.a")));
}

TEST_F(Written, BsdMapReadBackByTheLibrary) {
  // No target of this system writes the BSD map; a copy of one that does
  // shows that the reader takes what the writer makes.
  qel_target_vector bsd = *qel_target_list[0];
  bsd.write_archive_index = _qel_write_bsd_index;
  ASSERT_TRUE(write_archive("bsd.a", FILE_DETERMINISTIC, &bsd));
  ASSERT_TRUE(write_archive("gnu.a", FILE_DETERMINISTIC));
  std::string bytes = read_file(dir_.file("bsd.a"));
  EXPECT_EQ(bytes.substr(8, 16), "__.SYMDEF       ");
  opened a(dir_.file("bsd.a"), 0, nullptr, FORMAT_ARCHIVE);
  ASSERT_NE(a.file, nullptr);
  EXPECT_EQ(qel_archive_data_of(a.file)->index_count, 5u);
  // The same members were written with both map forms, so the two indexes must agree in names,
  // order and owning members.
  EXPECT_EQ(view_of(dir_.file("bsd.a")).index, view_of(dir_.file("gnu.a")).index);
  EXPECT_EQ(view_of(dir_.file("bsd.a")).members, names_);
}

TEST_F(Written, ThinArchiveNamesItsMembers) {
  ASSERT_TRUE(write_archive("thin.a", FILE_DETERMINISTIC, nullptr, true));
  std::string path = dir_.file("thin.a");
  EXPECT_EQ(read_file(path).substr(0, 8), "!<thin>\n");
  EXPECT_EQ(llvm_members(path), names_);
  EXPECT_EQ(llvm_index(path).size(), 5u);
  archive_view view = view_of(path);
  EXPECT_TRUE(view.thin);
  EXPECT_EQ(view.members, names_);
  EXPECT_EQ(view.index, llvm_index(path));
  for (const auto &n : names_) EXPECT_EQ(view.contents[n], read_file(dir_.file(n))) << n;
}

TEST(MemberNames, FieldsAndTruncation) {
  qel fake = {};
  // The name functions are given a file that was never opened, with nothing but its target and
  // flags set.
  fake.target = qel_target_list[0];  // member_name_max 15, pad '/'
  static const struct {
    const char *name;
    flagword flags;
    const char *field;
  } cases[] = {
      {"dir/a.o", 0, "a.o/            "},
      {"exactly15chars_", 0, "exactly15chars_/"},
      {"averyveryverylongname.o", 0, "                "},  // left to the table
      {"averyveryverylongname.o", FILE_SHORT_MEMBER_NAMES, "averyveryverylo "},
  };
  for (const auto &c : cases) {
    char field[17];
    // The field is filled with blanks first, since the functions write just the name and its pad
    // character. A name of exactly 15 leaves room for the "/" in the 16th place, while a name cut
    // to 15 gets no "/", which the expected fields show.
    memset(field, ' ', 16);
    field[16] = 0;
    fake.flags = c.flags;
    qel_dont_truncate_arname(&fake, c.name, field);
    EXPECT_STREQ(field, c.field) << c.name;
  }
  char field[17] = "                ";
  // FILE_SHORT_MEMBER_NAMES is still set from the last case. The name is cut to 15 characters with
  // its ending kept: 13 of the stem and ".o", then "/".
  qel_truncate_arname_keep_ext(&fake, "averyveryverylongname.o", field);
  EXPECT_STREQ(field, "averyveryvery.o/");
  // The path leads from the archive's directory, /x/y/out/sub: two steps up to the common /x/y,
  // then down into lib.
  EXPECT_STREQ(qel_relative_member_path("/x/y/lib/a.o", "/x/y/out/sub/t.a"),
               "../../lib/a.o");
}

}  // namespace
