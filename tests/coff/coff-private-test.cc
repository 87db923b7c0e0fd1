// The PE private-data printout (qel-inspect --private) of images that
// lld-link-19 links during the test: a DLL with named and ordinal-only
// exports, an executable importing from it with /debug and resources, and
// a reproducible (/Brepro) link.  Values are compared with
// llvm-readobj-19; the rules of the comparison: numbers are compared as
// numbers whatever their base and width, our lines are matched by label,
// llvm-readobj's by field name.  Damaged directories print the printer's
// messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "coff-fixtures.h"
#include "objfile/coff/pe-print.h"

using namespace coff_test;

namespace {

// Together with the /export option given at link time, this library has four exports: add, mul and
// counter by name, and byord, an alias of add that has an ordinal but no name. The export test
// counts on exactly that mix.
const char *const library_source = R"(
__declspec(dllexport) int add(int a, int b) { return a + b; }
__declspec(dllexport) int mul(int a, int b) { return a * b; }
__declspec(dllexport) int counter = 5;
)";

// The sum in main uses each import, so none of them can drop out of the import table. table[0]
// holds the address of value, which needs a base relocation in a 64-bit image; without it the
// relocation test would have nothing to list. The null in table[1] needs none.
const char *const program_source = R"(
__declspec(dllimport) int add(int, int);
__declspec(dllimport) int mul(int, int);
__declspec(dllimport) int byord(int, int);
__declspec(dllimport) extern int counter;
int value = 3;
int *table[2] = { &value, 0 };
int main(void) { return add(1, 2) + mul(3, 4) + byord(5, 6) + counter + *table[0]; }
)";

// Two resources of different types: the string table has type ID 6 and MYDATA sits under RCDATA,
// type ID 10. The root of the tree therefore has two ID entries, and below it come two Name
// tables, two Language tables and two leaves. The damage tests patch these entries by position, so
// the order and number of resources here matter to them.
const char *const resource_source = R"(STRINGTABLE
BEGIN
  1 "hello"
END
MYDATA RCDATA
BEGIN
  "abc\0"
END
)";

// Paths of the three linked images. Tests treat the files as read-only; a test that damages one
// writes the changed bytes under another name.
struct private_files {
  std::string dll, exe, repro;
};


// Builds the images on the first call and hands the same paths to later ones, since a
// function-local static is initialized once per process. The order inside matters: linking the DLL
// also writes the import library plib.lib, which both executables need to resolve add, mul, byord
// and counter.
const private_files &files() {
  static const private_files built = [] {
    private_files f;
    const std::string lib_c = scratch_file("plib.c"), prog_c = scratch_file("pprog.c"),
                      rc = scratch_file("pres.rc");
    std::ofstream(lib_c) << library_source;
    std::ofstream(prog_c) << program_source;
    std::ofstream(rc) << resource_source;
    const std::string cc = "clang-19 --target=aarch64-windows-msvc -O1 -c ";
    must(cc + lib_c + " -o " + scratch_file("plib.obj"));
    must(cc + prog_c + " -o " + scratch_file("pprog.obj"));
    must("llvm-rc-19 /fo " + scratch_file("pres.res") + " " + rc);
    f.dll = scratch_file("plib.dll");
    // The export option gives byord ordinal 7 and no name. The other three exports get the
    // ordinals after it, so the table has base 7 and four address entries but only three name
    // entries.
    must("lld-link-19 /nologo /dll /noentry /nodefaultlib /out:" + f.dll +
         " /export:byord=add,@7,NONAME " + scratch_file("plib.obj"));
    const std::string link = "lld-link-19 /nologo /entry:main /subsystem:console /nodefaultlib ";
    f.exe = scratch_file("pprog.exe");
    must(link + "/debug /pdb:" + scratch_file("pprog.pdb") + " /out:" + f.exe + " " +
         scratch_file("pprog.obj") + " " + scratch_file("plib.lib") + " " +
         scratch_file("pres.res"));
    f.repro = scratch_file("prepro.exe");
    // This link leaves out the resources and has its own PDB path, so it does not overwrite the
    // PDB of the first executable. /Brepro puts a hash where the header normally has a time stamp.
    must(link + "/Brepro /debug /pdb:" + scratch_file("prepro.pdb") + " /out:" + f.repro +
         " " + scratch_file("pprog.obj") + " " + scratch_file("plib.lib"));
    return f;
  }();
  return built;
}

// The printout, with the time stamp printed in UTC.
std::string printout(const std::string &path) {
  // The variable is set for the child process alone. A test that formats the same stamp itself has
  // to switch its own time zone too.
  return shell("TZ=UTC " QEL_INSPECT " --private '" + path + "'");
}

// Blank lines inside the text are kept as empty strings. A newline at the very end adds no extra
// element, and a last line without one is still returned.
std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// llvm-readobj's "Key: Value" lines in order, leading blanks removed.
std::vector<std::pair<std::string, std::string>> readobj_fields(const std::string &path,
                                                                const std::string &options) {
  std::vector<std::pair<std::string, std::string>> fields;
  for (const std::string &line : lines_of(shell("llvm-readobj-19 " + options + " '" + path + "'"))) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    // The split is at the first colon and blank, so a value that contains ": " stays whole. Lines
    // without that pair, such as opening braces or "Characteristics [ (0x22)", are dropped. A key
    // with nothing after the blank gives an empty value.
    size_t colon = line.find(": ", start);
    if (colon == std::string::npos) continue;
    fields.push_back({line.substr(start, colon - start), line.substr(colon + 2)});
  }
  return fields;
}

std::string readobj_field(const std::string &path, const std::string &options,
                          const std::string &key) {
  // The first match wins when a key occurs more than once. A missing key gives a text that
  // number() cannot parse: std::stoull throws on it, so the test fails and does not compare
  // against a made-up zero.
  for (const auto &[k, v] : readobj_fields(path, options))
    if (k == key) return v;
  return "<missing " + key + ">";
}

// The number in a readobj value: "0x1F", "512", or the "(0x3)" at the end
// of "IMAGE_SUBSYSTEM_WINDOWS_CUI (0x3)".
uint64_t number(const std::string &text) {
  // The last "(0x" is used, so earlier text in the value, such as a name or a written-out date, is
  // ignored. For "IMAGE_SUBSYSTEM_WINDOWS_CUI (0x3)" the parse starts at "0x3)" and stops at the
  // bracket, giving 3.
  size_t open = text.rfind("(0x");
  if (open != std::string::npos) return std::stoull(text.substr(open + 1), nullptr, 16);
  // Base 0 lets the prefix choose the base: "0x1F" gives 31 and "512" gives 512.
  return std::stoull(text, nullptr, 0);
}

// Our "Label<tabs>value" header lines: label -> value text.
std::map<std::string, std::string> header_values(const std::string &text) {
  std::map<std::string, std::string> values;
  for (const std::string &line : lines_of(text)) {
    size_t tab = line.find('\t');
    // A tab in the first column marks a continuation line, such as a flag name under a
    // characteristics field, and carries no label.
    if (tab == 0 || tab == std::string::npos) continue;
    size_t value = line.find_first_not_of('\t', tab);
    if (value == std::string::npos) continue;
    // The value ends at the next tab, so "Magic, tabs, 020b, tab, (PE32+)" gives just "020b". With
    // no further tab the length is larger than what remains, and substr stops at the end of the
    // line. Since emplace does not overwrite, the first line with a given label is the one kept.
    size_t end = line.find('\t', value);
    values.emplace(line.substr(0, tab), line.substr(value, end - value));
  }
  return values;
}

// Checks the header of both images three ways: the labelled fields one by one, the two sets of
// characteristics, and the data directories by position.
TEST(CoffPrivate, HeaderFieldsAgreeWithReadobj) {
  // (our label, llvm-readobj field, our value is decimal)
  static const struct {
    const char *ours, *theirs;
    // Chooses the base for our text only, as our hexadecimal numbers have no 0x prefix: "00000200"
    // must be read as 512, while a version such as "14" is decimal. The base of the readobj value
    // is found by number().
    bool decimal;
  } fields[] = {
      {"Magic", "Magic", false},
      {"MajorLinkerVersion", "MajorLinkerVersion", true},
      {"MinorLinkerVersion", "MinorLinkerVersion", true},
      {"SizeOfCode", "SizeOfCode", false},
      {"SizeOfInitializedData", "SizeOfInitializedData", false},
      {"SizeOfUninitializedData", "SizeOfUninitializedData", false},
      {"AddressOfEntryPoint", "AddressOfEntryPoint", false},
      {"BaseOfCode", "BaseOfCode", false},
      {"ImageBase", "ImageBase", false},
      {"SectionAlignment", "SectionAlignment", false},
      {"FileAlignment", "FileAlignment", false},
      {"MajorOSystemVersion", "MajorOperatingSystemVersion", true},
      {"MinorOSystemVersion", "MinorOperatingSystemVersion", true},
      {"MajorImageVersion", "MajorImageVersion", true},
      {"MinorImageVersion", "MinorImageVersion", true},
      {"MajorSubsystemVersion", "MajorSubsystemVersion", true},
      {"MinorSubsystemVersion", "MinorSubsystemVersion", true},
      {"SizeOfImage", "SizeOfImage", false},
      {"SizeOfHeaders", "SizeOfHeaders", false},
      {"CheckSum", "CheckSum", false},
      {"Subsystem", "Subsystem", false},
      {"SizeOfStackReserve", "SizeOfStackReserve", false},
      {"SizeOfStackCommit", "SizeOfStackCommit", false},
      {"SizeOfHeapReserve", "SizeOfHeapReserve", false},
      {"SizeOfHeapCommit", "SizeOfHeapCommit", false},
      {"NumberOfRvaAndSizes", "NumberOfRvaAndSize", false},
  };
  for (const std::string &path : {files().exe, files().dll}) {
    SCOPED_TRACE(path);
    const std::string text = printout(path);
    const auto ours = header_values(text);
    const auto theirs = readobj_fields(path, "--file-headers");
    // Searches the fields already read, so llvm-readobj-19 is not started again for each of the
    // table's rows. An absent key gives a text on which number() throws.
    auto find = [&](const std::string &key) {
      for (const auto &[k, v] : theirs)
        if (k == key) return v;
      return std::string("<missing>");
    };
    for (const auto &f : fields) {
      SCOPED_TRACE(f.ours);
      // Has to be an assertion: the lookup with at() on the next line would throw if the label
      // were absent.
      ASSERT_TRUE(ours.count(f.ours));
      EXPECT_EQ(std::stoull(ours.at(f.ours), nullptr, f.decimal ? 10 : 16), number(find(f.theirs)));
    }
    // "Characteristics [ (0x22)" and "Characteristics 0x22" ; the first of
    // readobj's is the file header's, the second the DLL characteristics.
    std::smatch m;
    // Our file header line has a blank after the label where the other fields have tabs, so
    // header_values does not pick it up and it is searched for in the raw text.
    ASSERT_TRUE(std::regex_search(text, m, std::regex("\nCharacteristics 0x([0-9a-f]+)\n")));
    // readobj_fields drops these lines because they have no colon, so they are taken from the
    // output with grep. Each ends in a bracketed number that number() can read.
    const std::string listed = shell("llvm-readobj-19 --file-headers '" + path +
                                     "' | grep -o 'Characteristics \\[ (0x[0-9A-F]*)'");
    const auto flags = lines_of(listed);
    ASSERT_EQ(flags.size(), 2u);
    EXPECT_EQ(std::stoull(m[1].str(), nullptr, 16), number(flags[0]));
    EXPECT_EQ(std::stoull(ours.at("DllCharacteristics"), nullptr, 16), number(flags[1]));

    // The 16 directories, in readobj's order of RVA and size fields.
    std::vector<uint64_t> directories;
    // The directory fields come as a flat run of alternating RVA and size, starting at
    // ExportTableRVA. Directory i is therefore at 2 * i and 2 * i + 1; the import directory, index
    // 1, is at 2 and 3. The cap of 32 values keeps later fields from being parsed as numbers.
    bool inside = false;
    for (const auto &[k, v] : theirs) {
      if (k == "ExportTableRVA") inside = true;
      if (inside && directories.size() < 32) directories.push_back(number(v));
    }
    ASSERT_EQ(directories.size(), 32u);
    std::regex entry("^Entry ([0-9a-f]) ([0-9a-f]{16}) ([0-9a-f]{8}) (.*)$");
    unsigned seen = 0;
    for (const std::string &line : lines_of(text)) {
      if (!std::regex_match(line, m, entry)) continue;
      const unsigned i = unsigned(std::stoul(m[1].str(), nullptr, 16));
      // The index is a single hex digit and must count up from 0 without gaps or repeats, ending
      // at f. Together with the total of 16 after the loop this proves that no directory is
      // missing.
      ASSERT_EQ(i, seen++);
      EXPECT_EQ(std::stoull(m[2].str(), nullptr, 16), directories[2 * i]) << line;
      EXPECT_EQ(std::stoull(m[3].str(), nullptr, 16), directories[2 * i + 1]) << line;
    }
    EXPECT_EQ(seen, 16u);
  }
}

// Pins the exact text, including tabs and flag names, which the numeric comparison with readobj
// cannot see.
TEST(CoffPrivate, ExecutableHeaderText) {
  const std::string text = printout(files().exe);
  // rfind with position 0 matches only at the start, so this is a prefix test. The value 0x22 is
  // 0x02 (executable) plus 0x20 (large address aware), hence two lines of flag names.
  EXPECT_EQ(text.rfind("\nCharacteristics 0x22\n\texecutable\n\tlarge address aware\n\nTime/Date\t\t", 0), 0u)
      << text.substr(0, 200);
  const uint64_t stamp = number(readobj_field(files().exe, "--file-headers", "TimeDateStamp"));
  // ctime below formats in the zone of this process, and it has to agree with the printout made
  // under UTC. The setting stays in force for the rest of the process.
  setenv("TZ", "UTC", 1);
  tzset();
  const time_t t = time_t(stamp);
  // The text from ctime already ends in a newline, so the Magic label follows it directly.
  EXPECT_NE(text.find(std::string("\nTime/Date\t\t") + ctime(&t) + "Magic\t\t\t020b\t(PE32+)\n"
                      "MajorLinkerVersion\t14\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nImageBase\t\t0000000140000000\nSectionAlignment\t00001000\n"
                      "FileAlignment\t\t00000200\n"),
            std::string::npos);
  // 0x8160 is 0x0020 + 0x0040 + 0x0100 + 0x8000, and the four names are listed in that order, from
  // the lowest bit up.
  EXPECT_NE(text.find("Subsystem\t\t00000003\t(Windows CUI)\nDllCharacteristics\t00008160\n"
                      "\t\t\t\t\tHIGH_ENTROPY_VA\n\t\t\t\t\tDYNAMIC_BASE\n\t\t\t\t\tNX_COMPAT\n"
                      "\t\t\t\t\tTERMINAL_SERVICE_AWARE\nSizeOfStackReserve\t0000000000100000\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nThe Data Directory\nEntry 0 0000000000000000 00000000 Export Directory "
                      "[.edata (or where ever we found it)]\n"),
            std::string::npos);
  EXPECT_NE(text.find("\nEntry f 0000000000000000 00000000 Reserved\n"), std::string::npos);
  // The DLL's characteristics carry the DLL bit; its subsystem is 3 too.
  const std::string dll = printout(files().dll);
  // The same two bits as in the executable plus 0x2000, which adds the DLL line.
  EXPECT_EQ(dll.rfind("\nCharacteristics 0x2022\n\texecutable\n\tlarge address aware\n\tDLL\n", 0), 0u)
      << dll.substr(0, 200);
}

TEST(CoffPrivate, ImportsAgreeWithReadobj) {
  const std::string text = printout(files().exe);
  // Only the leading digits of the address are compared: they come from the image base
  // 0x140000000, while the rest depends on where the linker places the table.
  ASSERT_NE(text.find("\nThere is an import table in .rdata at 0x14000"), std::string::npos);
  ASSERT_NE(text.find("\nThe Import Tables (interpreted .rdata section contents)\n"
                      " vma:            Hint    Time      Forward  DLL       First\n"
                      "                 Table   Stamp     Chain    Name      Thunk\n"),
            std::string::npos);
  // Our descriptors and members.
  std::smatch m;
  // Six columns: the descriptor's own address, then its five fields, of which the second column is
  // the lookup table and the last the address table. The closing descriptor of zeros matches as
  // well, and the loop skips it by its zero last column.
  std::regex descriptor("^ ([0-9a-f]{8})\t([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8})$");
  // The hint is printed in hexadecimal here but in decimal by readobj, so it is converted before
  // the texts are compared. A line for an import by ordinal has a decimal number and no name.
  std::regex by_name("^\t([0-9a-f]{8})  <none>  ([0-9a-f]{4})  (.*)$");
  std::regex by_ordinal("^\t([0-9a-f]{8})  +([0-9]+)  <none> <none>$");
  std::vector<std::string> ours;
  for (const std::string &line : lines_of(text)) {
    if (std::regex_match(line, m, descriptor) && m[6] != "00000000") {
      ours.push_back("ImportLookupTableRVA " + std::to_string(std::stoul(m[2], nullptr, 16)));
      ours.push_back("ImportAddressTableRVA " + std::to_string(std::stoul(m[6], nullptr, 16)));
    } else if (line.rfind("\tDLL Name: ", 0) == 0) {
      ours.push_back("Name " + line.substr(11));
    } else if (std::regex_match(line, m, by_name)) {
      ours.push_back("Symbol " + m[3].str() + " (" + std::to_string(std::stoul(m[2], nullptr, 16)) + ")");
    } else if (std::regex_match(line, m, by_ordinal)) {
      // The two blanks are deliberate: readobj prints an empty name before the bracket, so its
      // value begins with a blank.
      ours.push_back("Symbol  (" + m[2].str() + ")");
    }
  }
  std::vector<std::string> theirs;
  for (const auto &[k, v] : readobj_fields(files().exe, "--coff-imports")) {
    if (k == "Name" || k == "Symbol") theirs.push_back(k + " " + v);
    else if (k == "ImportLookupTableRVA" || k == "ImportAddressTableRVA")
      theirs.push_back(k + " " + std::to_string(number(v)));
  }
  // readobj names the DLL first; we print the RVAs first.
  std::sort(ours.begin(), ours.end());
  // Sorting loses which symbol belongs to which descriptor; what the comparison proves is that
  // both sides hold the same entries, each the same number of times.
  std::sort(theirs.begin(), theirs.end());
  EXPECT_EQ(ours, theirs);
  // byord must appear as ordinal 7. Without this check the lists could also agree if the import by
  // ordinal were absent from both.
  EXPECT_NE(std::find(theirs.begin(), theirs.end(), "Symbol  (7)"), theirs.end());
}

TEST(CoffPrivate, ExportsAgreeWithReadobj) {
  const std::string text = printout(files().dll);
  // As with the executable, only the digits that come from the image base, here 0x180000000, are
  // fixed.
  ASSERT_NE(text.find("\nThere is an export table in .rdata at 0x18000"), std::string::npos);
  EXPECT_NE(text.find("\nThe Export Tables (interpreted .rdata section contents)\n\n"
                      "Export Flags \t\t\t0\n"),
            std::string::npos);
  EXPECT_NE(text.find(" plib.dll\nOrdinal Base \t\t\t7\nNumber in:\n"
                      "\tExport Address Table \t\t00000004\n"
                      "\t[Name Pointer/Ordinal] Table\t00000003\nTable Addresses\n"),
            std::string::npos);
  std::smatch m;
  // The bracket after "+base" holds the ordinal itself, not the base, and serves as the map key.
  // Address lines and name lines of one export thus meet in the same entry, whichever comes first.
  // byord has an address line only and keeps an empty name.
  std::regex address("^\t\\[ *([0-9]+)\\] \\+base\\[ *([0-9]+)\\] ([0-9a-f]{8}) Export RVA$");
  std::regex name("^\t\\[ *([0-9]+)\\] \\+base\\[ *([0-9]+)\\]  ([0-9a-f]{4}) (.*)$");
  std::map<uint64_t, std::pair<std::string, uint64_t>> ours;  // ordinal -> name, RVA
  for (const std::string &line : lines_of(text)) {
    if (std::regex_match(line, m, address))
      ours[std::stoul(m[2])].second = std::stoul(m[3], nullptr, 16);
    else if (std::regex_match(line, m, name))
      ours[std::stoul(m[2])].first = m[4];
  }
  std::map<uint64_t, std::pair<std::string, uint64_t>> theirs;
  // readobj gives the ordinal before the name and RVA of an export, so the last ordinal seen tells
  // which entry the later fields belong to.
  uint64_t ordinal = 0;
  for (const auto &[k, v] : readobj_fields(files().dll, "--coff-exports")) {
    if (k == "Ordinal") ordinal = std::stoul(v);
    else if (k == "Name") theirs[ordinal].first = v;
    else if (k == "RVA") theirs[ordinal].second = number(v);
  }
  // readobj prints "Name: " for the ordinal-only export: no name at all.
  for (auto &[o, entry] : theirs)
    if (entry.first.empty() || entry.first == " ") entry.first.clear();
  EXPECT_EQ(ours, theirs);
  // Equal maps could both be empty or both be short; the count ties them to the four exports of
  // the library.
  EXPECT_EQ(ours.size(), 4u);
}

TEST(CoffPrivate, BaseRelocationsAndDebugDirectoryAgreeWithReadobj) {
  const std::string text = printout(files().exe);
  EXPECT_NE(text.find("\n\nPE File Base Relocations (interpreted .reloc section contents)\n"),
            std::string::npos);
  std::smatch m;
  // The number in square brackets is the full address of the fixup, page plus offset, which is
  // what readobj reports. The page-relative offset before it is matched but not used.
  std::regex fixup("^\treloc +[0-9]+ offset +[0-9a-f]+ \\[ *([0-9a-f]+)\\] (.*)$");
  std::vector<std::string> ours, theirs;
  for (const std::string &line : lines_of(text))
    if (std::regex_match(line, m, fixup))
      ours.push_back(m[2].str() + " " + std::to_string(std::stoul(m[1], nullptr, 16)));
  // Holds the type until the Address field of the same relocation arrives.
  std::string type;
  for (const auto &[k, v] : readobj_fields(files().exe, "--coff-basereloc")) {
    if (k == "Type") type = v;
    else if (k == "Address") theirs.push_back(type + " " + std::to_string(number(v)));
  }
  // The lists are compared unsorted, so the order of the fixups has to agree too.
  EXPECT_EQ(ours, theirs);
  EXPECT_FALSE(ours.empty());

  ASSERT_NE(text.find("\nThere is a debug directory in .rdata at 0x14000"), std::string::npos);
  ASSERT_NE(text.find("\n\nType                Size     Rva      Offset\n"), std::string::npos);
  // Type 2 is the CodeView entry. The first three groups are its size, RVA and file offset; the
  // others are the signature, age and PDB path from the RSDS record it points to.
  ASSERT_TRUE(std::regex_search(text, m, std::regex(
      "\n  2        CodeView ([0-9a-f]{8}) ([0-9a-f]{8}) ([0-9a-f]{8})\n"
      "\\(format RSDS signature ([0-9a-f]{32}) age ([0-9]+) pdb (.*)\\)\n")));
  const auto fields = readobj_fields(files().exe, "--coff-debug-directory");
  // Takes the first field of that name, which belongs to the first debug entry that readobj lists.
  auto field = [&](const std::string &key) {
    for (const auto &[k, v] : fields)
      if (k == key) return v;
    return std::string("<missing>");
  };
  EXPECT_EQ(std::stoul(m[1], nullptr, 16), number(field("SizeOfData")));
  EXPECT_EQ(std::stoul(m[2], nullptr, 16), number(field("AddressOfRawData")));
  EXPECT_EQ(std::stoul(m[3], nullptr, 16), number(field("PointerToRawData")));
  std::string guid = field("PDBGUID");
  // Keeps the hex digits alone, in lower case and in their printed order, because our signature
  // has no punctuation.
  std::string hex;
  for (char c : guid)
    if (isxdigit(static_cast<unsigned char>(c))) hex += char(tolower(c));
  EXPECT_EQ(m[4].str(), hex);
  EXPECT_EQ(m[5].str(), field("PDBAge"));
  EXPECT_EQ(m[6].str(), field("PDBFileName"));
}

// With /Brepro the header number is no date, so it must be printed as eight hex digits with a note
// and not go through the date format. The debug directory marks such a link with an entry of type
// 16.
TEST(CoffPrivate, ReproducibleLinkPrintsTheHash) {
  const std::string text = printout(files().repro);
  const uint64_t stamp = number(readobj_field(files().repro, "--file-headers", "TimeDateStamp"));
  char expected[96];
  snprintf(expected, sizeof expected,
           "\nTime/Date\t\t%08lx\t(This is a reproducible build file hash, not a timestamp)\n",
           (unsigned long)stamp);
  EXPECT_NE(text.find(expected), std::string::npos) << text.substr(0, 200);
  EXPECT_NE(text.find("\n 16           Repro "), std::string::npos);
}

TEST(CoffPrivate, ResourcesAgreeWithReadobj) {
  const std::string text = printout(files().exe);
  ASSERT_NE(text.find("\nThe .rsrc Resource Directory section:\n000  Type Table: Char: 0, "
                      "Time: 00000000, Ver: 0/0, Num Names: 0, IDs: 2\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("Entry: name: [val: 8"), std::string::npos);
  EXPECT_NE(text.find("len 6]: MYDATA, Value: 0x8"), std::string::npos);
  EXPECT_EQ(text.find("Corrupt .rsrc"), std::string::npos);
  EXPECT_EQ(text.find("WARNING: Extra data"), std::string::npos);
  // Table offsets below the root, and each leaf with its RVA and size.
  std::smatch m;
  // Sets make the comparison independent of the order in which each tool walks the tree.
  std::set<std::string> ours, theirs;
  // Type Table lines are left out on purpose: that is the root, at offset 0, and only tables below
  // it are compared.
  std::regex table("^([0-9a-f]{3}) +(Name|Language) Table: .*$");
  std::regex leaf("^([0-9a-f]{3}) +Leaf: Addr: (0x[0-9a-f]+), Size: (0x[0-9a-f]+), Codepage: ([0-9]+)$");
  for (const std::string &line : lines_of(text)) {
    if (std::regex_match(line, m, table))
      ours.insert("table " + std::to_string(std::stoul(m[1], nullptr, 16)));
    else if (std::regex_match(line, m, leaf))
      ours.insert("leaf " + std::to_string(std::stoul(m[1], nullptr, 16)) + " " +
                  std::to_string(std::stoul(m[2], nullptr, 16)) + " " +
                  std::to_string(std::stoul(m[3], nullptr, 16)) + " " + m[4].str());
  }
  // The fields of a leaf arrive on separate lines. Offset, RVA and size are remembered, and
  // Codepage, the last of them, completes the leaf.
  std::string entry, rva, size;
  for (const auto &[k, v] : readobj_fields(files().exe, "--coff-resources")) {
    if (k == "Table Offset") theirs.insert("table " + std::to_string(number(v)));
    else if (k == "Entry Offset") entry = std::to_string(number(v));
    else if (k == "DataRVA") rva = std::to_string(number(v));
    else if (k == "DataSize") size = std::to_string(number(v));
    else if (k == "Codepage") theirs.insert("leaf " + entry + " " + rva + " " + size + " " + v);
  }
  EXPECT_EQ(ours, theirs);
  // Two Name tables, two Language tables and two leaves, one of each for both resources.
  EXPECT_EQ(ours.size(), 6u);
  EXPECT_NE(text.find(" String table starts at offset: 0x"), std::string::npos);
  EXPECT_NE(text.find(" Resources start at offset: 0x"), std::string::npos);
}


TEST(CoffPrivate, CompressedFunctionTable) {
  // No target selects this form; the AArch64 .pdata entries are two words
  // each, so the executable's one function prints one line.
  opened image(files().exe);
  ASSERT_TRUE(image.ok());
  char *text = nullptr;
  size_t length = 0;
  FILE *out = open_memstream(&text, &length);
  ASSERT_TRUE(_qel_pe_print_compressed_pdata(image.file(), out));
  // The buffer and length of open_memstream are final only once the stream is flushed or closed,
  // so the close has to come before the copy. The buffer belongs to the caller, who frees it.
  fclose(out);
  const std::string printed(text, length);
  free(text);
  EXPECT_EQ(printed.rfind("\nThe Function Table (interpreted .pdata section contents)\n"
                          " vma:\t\tBegin    Prolog   Function Flags    Exception EH\n"
                          "     \t\tAddress  Length   Length   32b exc  Handler   Data\n", 0),
            0u)
      << printed;
  const std::string function = readobj_field(files().exe, "--unwind", "Function");
  char begin[40];
  // readobj gives the function's full address, while .pdata stores an RVA, so the image base is
  // subtracted: 0x140001000 would become 0x1000.
  snprintf(begin, sizeof begin, "\t%016llx ", (unsigned long long)(number(function) - 0x140000000));
  EXPECT_NE(printed.find(std::string(" 0000000140004000") + begin), std::string::npos) << printed;
  // The heading accounts for four newlines, counting the blank line at the start, and the single
  // function for the fifth.
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 5);
}

// ---- damaged directories ----

uint32_t get32(const bytes &b, size_t at) {
  // Little-endian. Each byte is widened before it is shifted, so a top byte of 0x80 or more does
  // not run into the sign bit of int. At least four bytes must follow the offset.
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}
void put32(bytes &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) b[at + size_t(i)] = uint8_t(v >> (8 * i));
}

// File offsets inside a PE32+ image.
struct image_layout {
  // The word at 60 gives the position of the PE signature. Four signature bytes and the 20-byte
  // file header put the optional header at 24. The section count is at 6, and the size of the
  // optional header at 20 leads to the section table behind it.
  explicit image_layout(const bytes &b) : b(b) {
    const size_t pe = get32(b, 60);
    optional = pe + 24;
    sections = optional + (b[pe + 20] | b[pe + 21] << 8);
    section_count = b[pe + 6] | b[pe + 7] << 8;
  }
  // In PE32+ the directories start 112 bytes into the optional header, each an RVA followed by a
  // size. Tests patch the size by adding 4. The indices used are 0 exports, 1 imports, 2
  // resources, 5 base relocations and 6 debug.
  size_t directory(unsigned i) const { return optional + 112 + 8 * i; }
  uint32_t rva(unsigned i) const { return get32(b, directory(i)); }
  // The file offset of an RVA, and the bytes of its section after it (the
  // section's size is the smaller of its virtual and raw sizes).
  size_t offset(uint32_t rva, size_t *room = nullptr) const {
    for (unsigned i = 0; i < section_count; i++) {
      const size_t h = sections + 40 * i;
      const uint32_t va = get32(b, h + 12), raw = get32(b, h + 16), pos = get32(b, h + 20);
      const uint32_t size = std::min(raw, get32(b, h + 8));
      // Testing rva >= va first keeps the unsigned subtraction from wrapping. For a section at
      // 0x3000 with size 0x200, RVA 0x3010 is 0x10 into its raw data and leaves a room of 0x1F0.
      if (rva >= va && rva - va < size) {
        if (room) *room = size - (rva - va);
        return pos + (rva - va);
      }
    }
    // An RVA that no section holds ends the test here; a patch written at an arbitrary offset
    // would prove nothing.
    throw std::runtime_error("RVA outside the sections");
  }
  // A reference, not a copy: the bytes must outlive the layout, and a field patched through them
  // is seen by the next call of rva() or offset().
  const bytes &b;
  size_t optional, sections;
  unsigned section_count;
};

// The printout of a damaged copy; the printer always succeeds.
std::string damaged_printout(const std::string &original, const std::string &name,
                             void (*damage)(bytes &, const image_layout &)) {
  // Works on a copy in memory, because all tests share the original image. The temporary layout
  // lives until the damage call returns. The damage is a plain function pointer, so a lambda
  // passed here cannot capture anything.
  bytes b = read_file(original);
  damage(b, image_layout(b));
  const std::string path = scratch_file(name);
  write_file(path, b);
  int status = -1;
  std::string text = shell("TZ=UTC " QEL_INSPECT " --private '" + path + "'", &status);
  // Damage has to show up in the printed text and not in the exit status. Starting from -1 means a
  // status that was never set fails as well.
  EXPECT_EQ(status, 0) << name;
  return text;
}

// RVA 0x7000000 is past every section, so no section can be found. The size cases keep a valid
// start: 39 is one byte less than the 40-byte export directory, and the huge sizes run past the
// end of .rdata.
TEST(CoffPrivateDamage, DirectoriesPastTheImage) {
  static const struct {
    const char *name;
    bool dll;
    void (*damage)(bytes &, const image_layout &);
    const char *message;
  } cases[] = {
      {"imports", false, [](bytes &b, const image_layout &l) { put32(b, l.directory(1), 0x7000000); },
       "\nThere is an import table, but the section containing it could not be found\n"},
      {"debug", false, [](bytes &b, const image_layout &l) { put32(b, l.directory(6), 0x7000000); },
       "\nThere is a debug directory, but the section containing it could not be found\n"},
      {"debug_size", false,
       [](bytes &b, const image_layout &l) { put32(b, l.directory(6) + 4, 0x1000000); },
       "\nError: section .rdata contains the debug data starting address but it is too small\n"},
      {"debug_tail", false,
       [](bytes &b, const image_layout &l) {
         size_t room = 0;
         // The room has to be read before the directory is patched, since rva(6) returns the new
         // value afterwards. The new start lies 28 bytes, one debug entry, before the end of the
         // section, while the size claims 56, two entries. The first entry fits and the second
         // does not.
         l.offset(l.rva(6), &room);
         put32(b, l.directory(6), uint32_t(l.rva(6) + room - 28));
         put32(b, l.directory(6) + 4, 56);
       },
       "The debug data size field in the data directory is too big for the section"},
      {"exports", true, [](bytes &b, const image_layout &l) { put32(b, l.directory(0), 0x7000000); },
       "\nThere is an export table, but the section containing it could not be found\n"},
      {"exports_small", true, [](bytes &b, const image_layout &l) { put32(b, l.directory(0) + 4, 39); },
       "\nThere is an export table in .rdata, but it is too small (39)\n"},
      {"exports_big", true,
       [](bytes &b, const image_layout &l) { put32(b, l.directory(0) + 4, 0x7fffffff); },
       "\nThere is an export table in .rdata, but contents cannot be read\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = damaged_printout(c.dll ? files().dll : files().exe,
                                              std::string("damaged-") + c.name + ".exe", c.damage);
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
    // The message must come in addition to the rest of the printout, not in place of it.
    EXPECT_NE(text.find("\nThe Data Directory\n"), std::string::npos);
  }
}

TEST(CoffPrivateDamage, ExportCountsOverflowing) {
  static const struct {
    const char *name;
    size_t field;  // offset in the export directory
    // Multiplied by the four bytes of an entry, a count of 0x40000000 is exactly 2^32, which is 0
    // in 32 bits; a bounds check done in 32 bits would let it pass. The RVA cases keep the true
    // counts, 4 addresses and 3 names, and move the table outside the sections.
    uint32_t value;
    const char *message;
  } cases[] = {
      {"eat_count", 20, 0xFFFFFFFF, "\tInvalid Export Address Table rva (0x"},
      {"eat_count_big", 20, 0x40000000, "entry count (0x40000000)\n"},
      {"name_count", 24, 0x40000000, "\tInvalid Name Pointer Table rva (0x"},
      {"ordinal_rva", 36, 0xFFFFFFF0, "\tInvalid Ordinal Table rva (0xfffffff0) or entry count (0x3)\n"},
      {"eat_rva", 28, 0x10, "\tInvalid Export Address Table rva (0x10) or entry count (0x4)\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Statics, because the lambda below may not capture and yet needs the current case. They are
    // set again on each pass, before the damage runs.
    static size_t field;
    static uint32_t value;
    field = c.field;
    value = c.value;
    const std::string text = damaged_printout(
        files().dll, std::string("damaged-") + c.name + ".dll",
        [](bytes &b, const image_layout &l) { put32(b, l.offset(l.rva(0)) + field, value); });
    EXPECT_NE(text.find(c.message), std::string::npos) << text;
  }
}

TEST(CoffPrivateDamage, ImportNamesUnterminatedAndThunksMisplaced) {
  // The DLL name runs to the end of the section: it is cut there.
  {
    bytes b = read_file(files().exe);
    image_layout l(b);
    const size_t descriptor = l.offset(l.rva(1));
    size_t room = 0;
    // The field at 12 of an import descriptor is the RVA of the DLL name. The room is kept because
    // the expected text depends on it.
    const size_t name = l.offset(get32(b, descriptor + 12), &room);
    // Overwrites everything from the name to the end of the section, so no terminating zero is
    // left to find.
    std::fill(b.begin() + long(name), b.begin() + long(name + room), 'A');
    const std::string path = scratch_file("unterminated.exe");
    write_file(path, b);
    int status = -1;
    const std::string text = shell(QEL_INSPECT " --private '" + path + "'", &status);
    EXPECT_EQ(status, 0);
    // The printed name is one character shorter than the room: with 10 bytes left it would have 9.
    EXPECT_NE(text.find("\n\tDLL Name: " + std::string(room - 1, 'A') + "\n"), std::string::npos)
        << text;
  }
  // A member name past the section, and a first thunk outside every section.
  const std::string text = damaged_printout(files().exe, "bad-hint.exe", [](bytes &b, const image_layout &l) {
    const size_t descriptor = l.offset(l.rva(1));
    // The first field of the descriptor leads to the lookup table, whose first entry is replaced.
    // Entries have 64 bits and only the low half is written, so the flag for an import by ordinal,
    // in the top bit, is unchanged and the value is still taken as the RVA of a name.
    put32(b, l.offset(get32(b, descriptor)), 0x6000000);
  });
  EXPECT_NE(text.find("\t<corrupt: 0x06000000>"), std::string::npos) << text;
  const std::string thunk = damaged_printout(files().exe, "bad-thunk.exe", [](bytes &b, const image_layout &l) {
    // The field at 16 is the RVA of the address table, the first thunk. The lookup table stays
    // intact, so the heading for the members is still printed before the message.
    put32(b, l.offset(l.rva(1)) + 16, 0x6000000);
  });
  EXPECT_NE(thunk.find("\tvma:     Ordinal  Hint  Member-Name  Bound-To\n\nThere is a first thunk, "
                       "but the section containing it could not be found\n"),
            std::string::npos)
      << thunk;
}

TEST(CoffPrivateDamage, ResourceTreeAndRelocationBlocks) {
  const std::string rsrc = damaged_printout(files().exe, "bad-rsrc.exe", [](bytes &b, const image_layout &l) {
    // A resource table has a 16-byte header and then 8-byte entries, name or ID first and offset
    // second. The top bit of the offset marks a subdirectory, so this one claims to start at
    // 0x0FFFFFF0, far beyond the section.
    put32(b, l.offset(l.rva(2)) + 16 + 4, 0x8FFFFFF0);  // first entry's subdirectory
  });
  EXPECT_NE(rsrc.find("Entry: ID: 0x000006, Value: 0x8ffffff0\nCorrupt .rsrc section detected!\n"),
            std::string::npos)
      << rsrc;
  const std::string name = damaged_printout(files().exe, "bad-rsrc-name.exe", [](bytes &b, const image_layout &l) {
    // The Name table of the RCDATA type holds the one named entry.
    const size_t root = l.offset(l.rva(2));
    // The second root entry is at 16 + 8 = 24 and its offset field 4 bytes further on. The mask
    // removes the subdirectory bit to leave an offset from the root.
    const size_t table = root + (get32(b, root + 24 + 4) & 0x7FFFFFFF);
    // The set top bit says that the entry has a name, stored at the offset in the other bits;
    // 0xFFF0 is past the end of the section.
    put32(b, table + 16, 0x8000FFF0);
  });
  EXPECT_NE(name.find("Entry: <corrupt string offset: 0xfff0>\nCorrupt .rsrc section detected!\n"),
            std::string::npos)
      << name;
  const std::string reloc = damaged_printout(files().exe, "bad-reloc.exe", [](bytes &b, const image_layout &l) {
    // The second word of a relocation block is its size in bytes, header included. The count
    // printed is (4294967280 - 8) / 2 = 2147483636, and the real first fixup, 0x3000 + 8, must
    // still be listed.
    put32(b, l.offset(l.rva(5)) + 4, 0xFFFFFFF0);
  });
  EXPECT_NE(reloc.find("\nVirtual Address: 00003000 Chunk size 4294967280 (0xfffffff0) Number of fixups "
                       "2147483636\n\treloc    0 offset    8 [3008] DIR64\n"),
            std::string::npos)
      << reloc;
}

TEST(CoffPrivateDamage, PatchedFieldsAndResourceTails) {
  // Subsystem 5 has no name; a resource name with a control character
  // prints it as a caret pair; a non-zero byte after the tree is extra data
  // parsed as a second tree.
  const std::string subsystem = damaged_printout(files().exe, "subsystem5.exe", [](bytes &b, const image_layout &l) {
    // The subsystem is a 16-bit field at 68. The value was 3, so its high byte is already zero and
    // writing the low byte is enough.
    b[l.optional + 68] = 5;
  });
  EXPECT_NE(subsystem.find("\nSubsystem\t\t00000005\nDllCharacteristics\t"), std::string::npos);
  const std::string name = damaged_printout(files().exe, "caret.exe", [](bytes &b, const image_layout &l) {
    const size_t root = l.offset(l.rva(2));
    const size_t table = root + (get32(b, root + 24 + 4) & 0x7FFFFFFF);
    const size_t text = root + (get32(b, table + 16) & 0x7FFFFFFF);
    // A resource name is a 16-bit length followed by 16-bit characters. The first 2 skips the
    // length and the second skips the M, so the Y is replaced. The length is still 6, though the
    // caret pair makes the printed name seven characters wide.
    b[text + 2 + 2] = 0x01;  // MYDATA -> M, 0x01, DATA
  });
  EXPECT_NE(name.find("len 6]: M^ADATA, Value: "), std::string::npos) << name;
  const std::string tail = damaged_printout(files().exe, "rsrc-tail.exe", [](bytes &b, const image_layout &l) {
    // The string table's leaf (the furthest data) loses 16 bytes, which
    // end in a non-zero byte.
    size_t room = 0;
    // The room here runs from the root of the tree to the end of its section, which locates the
    // section's last byte for the patch below.
    const size_t root = l.offset(l.rva(2), &room);
    const size_t types = root + (get32(b, root + 16 + 4) & 0x7FFFFFFF);
    const size_t languages = root + (get32(b, types + 16 + 4) & 0x7FFFFFFF);
    // Follows the first entry at each level: type, name, language. The last offset is used
    // unmasked because it points to a leaf, where the subdirectory bit is clear.
    const size_t leaf = root + get32(b, languages + 16 + 4);
    // The second word of the leaf is the data size. Making it smaller moves the end of the tree
    // forward and leaves bytes behind it that no leaf covers.
    put32(b, leaf + 4, get32(b, leaf + 4) - 16);
    b[root + room - 1] = 0x55;
  });
  EXPECT_NE(tail.find("\nWARNING: Extra data in .rsrc section - it will be ignored by Windows:\n"
                      "Corrupt .rsrc section detected!\n String table starts at offset: "),
            std::string::npos)
      << tail;
  // The undamaged image gives no such warning, so the one above comes from the patch.
  EXPECT_EQ(printout(files().exe).find("WARNING: Extra data"), std::string::npos);
}

}  // namespace
