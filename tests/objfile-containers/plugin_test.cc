// The plugin format with plugins built here by clang-19 for the host:
// found in the plugin directory beside the program, claiming files and
// archive members (which share their archive's descriptor), and the cases
// that claim nothing.  The plugin state is process-wide, so every case
// runs in a child process of its own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "objfile/qel.h"
#include "tests/objfile-containers/containers.h"

namespace {

using namespace containers;

// Builds real shared-library plugins from the C source below and checks how the library finds,
// loads and asks them. The plugin's onload picks the hooks it needs from a tagged list and
// registers a claim function, which accepts a file starting with an eight-byte mark and hands back
// two symbols. It reports through two files named in the environment: one gets a line for every
// call, the other only for claimed files. Each test body makes its library calls in a child,
// returns its complaints as text, and compares those files with what it expects.
const char plugin_source[] = R"(
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
struct tv { long tag; void *value; };
struct input { const char *name; int fd; long long offset, filesize; void *handle; };
struct sym { const char *name, *version; unsigned char def, type, kind, pad[29]; };
static int (*add_symbols)(void *, int, const struct sym *);
static int claim(const struct input *f, int *claimed) {
  const char *calls = getenv("PLUGIN_CALLS");
  if (calls) {
    FILE *out = fopen(calls, "a");
    fprintf(out, "%s\n", f->name);
    fclose(out);
  }
  char head[8];
  if (pread(f->fd, head, 8, f->offset) != 8 || memcmp(head, "PLUGOBJ\n", 8) != 0) return 0;
  const char *log = getenv("PLUGIN_LOG");
  if (log) {
    FILE *out = fopen(log, "a");
    fprintf(out, "%s %lld %lld %d\n", f->name, f->offset, f->filesize, f->fd);
    fclose(out);
  }
  struct sym *s = calloc(2, sizeof *s);
  s[0].name = strdup("plugged_func");
  s[1].name = strdup("plugged_ext");
  s[1].def = 2;
  add_symbols(f->handle, 2, s);
  *claimed = 1;
  return 0;
}
static int claim_v2(const struct input *f, int *claimed, int extra) { return claim(f, claimed); }
int onload(struct tv *tv) {
  int (*reg)(void *) = 0, (*reg2)(void *) = 0;
  for (; tv->tag; tv++) {
    if (tv->tag == 5) reg = tv->value;
    if (tv->tag == 35) reg2 = tv->value;
    if (tv->tag == 8) add_symbols = tv->value;
  }
#ifdef ONLY_V2
  reg2((void *)claim_v2);
#else
  reg((void *)claim);
#endif
  return 0;
}
)";

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("clang-19", "llvm-ar-19");
    write_file(dir_.file("plugin.c"), plugin_source);
    // The plugin directory is placed relative to the program path, as usr/lib/qel-plugins next to
    // usr/bin, so naming a program inside the scratch tree keeps the search there.
    const std::string plugins = dir_.file("system/usr/lib/qel-plugins");
    ASSERT_TRUE(run("mkdir -p " + plugins + "/sub " + dir_.file("system/usr/bin")));
    // One source gives two libraries: the empty flag builds claim.so, and ONLY_V2 builds v2.so,
    // which registers through the second hook alone.
    for (const char *flags : {"", "-DONLY_V2"})
      ASSERT_TRUE(run("clang-19 -shared -fPIC -fuse-ld=lld " + std::string(flags) + " " +
                      dir_.file("plugin.c") + " -o " + dir_.file(*flags ? "v2.so" : "claim.so")));
    // Only claim.so goes into the plugin directory. The v2.so library stays outside and takes part
    // only when a test chooses it by path.
    ASSERT_TRUE(run("cp " + dir_.file("claim.so") + " " + plugins + "/claim.so"));
    // A directory and a file that is no library are passed over.
    ASSERT_TRUE(run("cp " + dir_.file("claim.so") + " " + plugins + "/sub/claim.so"));
    write_file(plugins + "/README", "not a plugin\n");
    // The first eight bytes are the mark the plugin compares. This file is 21 bytes long, an odd
    // size, so the archive made from it needs a padding byte that must not count towards the
    // member's size.
    write_file(dir_.file("one.plug"), "PLUGOBJ\nfirst member\n");
    write_file(dir_.file("two.plug"), "PLUGOBJ\nsecond, odd\n");
    ASSERT_TRUE(run("cd " + dir_.path() + " && llvm-ar-19 rcS plugs.a one.plug two.plug"));
    ASSERT_TRUE(compile(dir_, "elf.c", "int elf_symbol;\n", "elf.o"));
    // The variables are set in the parent and inherited by the child, where the plugin reads them
    // with getenv.
    setenv("PLUGIN_LOG", dir_.file("log").c_str(), 1);
    setenv("PLUGIN_CALLS", dir_.file("calls").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("PLUGIN_LOG");
    unsetenv("PLUGIN_CALLS");
  }
  // Only a path: no file is created there, as the tests need just its directory to locate the
  // plugins.
  std::string program() const { return dir_.file("system/usr/bin/prog"); }
  // One entry per claimed file, holding name, offset, size and descriptor. Files that were offered
  // but not claimed appear only in the other record.
  std::vector<std::string> log() const {
    std::istringstream in(read_file(dir_.file("log")));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  ScratchDir dir_;
};

// Runs `body` in a child; it answers the failures it saw (none: "").
template <typename F>
void in_child(F body) {
  // The body runs only in the child, so an expectation failing there would not count in the
  // parent; that is why failures come back as text, go to stderr and turn into exit status 1. The
  // empty pattern accepts any stderr output. Leaving through _exit skips the exit handlers
  // inherited from the parent.
  EXPECT_EXIT(
      {
        std::string failures = body();
        fputs(failures.c_str(), stderr);
        _exit(failures.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

std::string target_of(const std::string &path) {
  qel *file = qel_open_read(path.c_str(), nullptr);
  if (!file) return "<not opened>";
  // The name is copied into a string before the close, because it is reached through the file
  // record.
  std::string name = qel_identify_format(file, FORMAT_OBJECT) ? file->target->name : "<none>";
  qel_close_file(file);
  return name;
}

TEST_F(Plugins, NothingIsClaimedWithoutAProgramPath) {
  in_child([&]() -> std::string {
    std::string target = target_of(dir_.file("one.plug"));
    if (target != "<none>") return "claimed: " + target + "\n";
    if (!log().empty()) return "a plugin ran\n";
    return "";
  });
}

TEST_F(Plugins, APluginBesideTheProgramClaimsFiles) {
  in_child([&]() -> std::string {
    qel_plugin_note_program_name(program().c_str());
    std::string failures;
    qel *file = qel_open_read(dir_.file("one.plug").c_str(), nullptr);
    // Returns at once on failure, since the symbol calls below go through the target that
    // identification has selected.
    if (!qel_identify_format(file, FORMAT_OBJECT) || strcmp(file->target->name, "plugin") != 0)
      return "not claimed\n";
    std::vector<asymbol *> symbols(file->target->symbol_table_bytes(file) / sizeof(asymbol *));
    long n = file->target->read_symbols(file, symbols.data());
    // The plugin leaves def at 0 for the first symbol and sets it to 2 for the second. The first
    // must land in the code section "plug", the second in the undefined section.
    if (n != 2 || strcmp(symbols[0]->name, "plugged_func") != 0 ||
        strcmp(symbols[0]->section->name, "plug") != 0 ||
        !(symbols[0]->section->flags & SECTION_CODE) ||
        !qel_is_und_section(symbols[1]->section))
      failures += "symbols differ\n";
    if (!(file->flags & FILE_HAS_SYMBOLS)) failures += "no symbols flag\n";
    qel_close_file(file);
    // Only the plugin in the directory itself ran, once.
    auto lines = log();
    // A search that may match only at position 0 is a prefix test. The expected text ends in " 0
    // 21 ", offset and size, and the descriptor after it is left out because its number can vary.
    // The final space keeps 21 from matching 210.
    if (lines.size() != 1 || lines[0].rfind(dir_.file("one.plug") + " 0 " + std::to_string(read_file(dir_.file("one.plug")).size()) + " ", 0) != 0)
      failures += "log: " + read_file(dir_.file("log"));
    // An ELF object is left to its own target.
    if (target_of(dir_.file("elf.o")) != "elf64-littleaarch64") failures += "elf claimed\n";
    return failures;
  });
}

TEST_F(Plugins, EachPluginIsAskedOnce) {
  // Both plugin directories are the same one here, and it holds one
  // plugin besides a subdirectory and a file that is no library: a file
  // no plugin claims is offered to that one plugin once.
  in_child([&]() -> std::string {
    qel_plugin_note_program_name(program().c_str());
    if (target_of(dir_.file("elf.o")) != "elf64-littleaarch64") return "elf claimed\n";
    // This record is written before the plugin looks at the mark, so it shows the ELF object
    // although that is refused. Being offered twice would leave a second line and fail the
    // comparison.
    std::string calls = read_file(dir_.file("calls"));
    return calls == dir_.file("elf.o") + "\n" ? "" : "calls: " + calls;
  });
}

TEST_F(Plugins, ArchiveMembersShareTheArchivesDescriptor) {
  in_child([&]() -> std::string {
    qel_plugin_note_program_name(program().c_str());
    std::string failures;
    qel *archive = qel_open_read(dir_.file("plugs.a").c_str(), nullptr);
    if (!qel_identify_format(archive, FORMAT_ARCHIVE)) return "archive not identified\n";
    std::vector<std::string> expected;
    // Passing null gives the first member and passing a member gives the one after it. Each has to
    // be identified, since that is when the plugin is asked.
    for (qel *m = qel_next_archive_member(archive, nullptr); m;
         m = qel_next_archive_member(archive, m)) {
      if (!qel_identify_format(m, FORMAT_OBJECT) || strcmp(m->target->name, "plugin") != 0)
        failures += std::string("member not claimed: ") + m->filename + "\n";
      auto *md = static_cast<const qel_member_data *>(m->member_data);
      // For a member, the plugin sees the archive's path with the member's place and size in it.
      // In the usual layout the first member's data begin at 8 + 60 = 68, and the second's at 68 +
      // 21 + 1 + 60 = 150.
      expected.push_back(dir_.file("plugs.a") + " " + std::to_string(m->origin) + " " +
                         std::to_string(md->parsed_size));
    }
    // Taken before the archive is closed, because the record can't be read afterwards and the
    // number is needed for the last check.
    int fd = archive->archive_plugin_fd;
    if (fd <= 0) failures += "the archive keeps no descriptor\n";
    auto lines = log();
    if (lines.size() != expected.size()) failures += "log: " + read_file(dir_.file("log"));
    // Both sizes bound the loop, so a log that is too short is reported above and not read past
    // its end.
    for (size_t i = 0; i < lines.size() && i < expected.size(); i++)
      if (lines[i].rfind(expected[i] + " ", 0) != 0)
        failures += "member " + std::to_string(i) + ": " + lines[i] + "\n";
    qel_close_file(archive);
    // F_GETFD fails with -1 on a closed descriptor, so any other answer means that closing the
    // archive did not close it.
    if (fd > 0 && fcntl(fd, F_GETFD) != -1) failures += "descriptor left open\n";
    return failures;
  });
}

TEST_F(Plugins, APluginWithOnlyTheSecondHookClaimsNothing) {
  in_child([&]() -> std::string {
    qel_plugin_choose_plugin_file(dir_.file("v2.so").c_str());
    std::string target = target_of(dir_.file("one.plug"));
    return target == "<none>" ? "" : "claimed by " + target + "\n";
  });
}

TEST_F(Plugins, AChosenPluginClaimsAndAMissingOneIsReported) {
  in_child([&]() -> std::string {
    qel_plugin_choose_plugin_file(dir_.file("claim.so").c_str());
    std::string failures;
    if (target_of(dir_.file("one.plug")) != "plugin") failures += "not claimed\n";
    return failures;
  });
  // A second child starts without the plugin chosen in the first one.
  in_child([&]() -> std::string {
    ReportCapture reports;
    qel_plugin_choose_plugin_file(dir_.file("missing.so").c_str());
    // The result is ignored, because only the report caused by the attempt matters here.
    target_of(dir_.file("one.plug"));
    // The comparison stops after "reason: ", since the text that follows comes from the host and
    // can differ.
    return reports.all().find("Failed to load plugin '" + dir_.file("missing.so") +
                              "', reason: ") == std::string::npos
               ? "no report: " + reports.all()
               : "";
  });
}

}  // namespace
