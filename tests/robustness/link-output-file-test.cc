// The output files of the link drivers: qel-ld and qel-ld-pe write under a
// temporary name beside the output and rename it when the link succeeded.
// An output named like an input is read before it is replaced, a failed
// link (an error, a damaged input that stops the link inside the library)
// leaves neither a new file nor a temporary one and an older file of the
// name as it was, and a written output gets the mode the LLVM linkers give
// theirs; a link ended by a signal removes its temporary file too.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstring>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

struct inputs {
  std::string dir;
  bytes elf_object, coff_object, dwarf_object;
};

// A small object for each driver: main calls a function of its own and
// one that nothing defines unless `-DDEFINED`; and a -g object whose
// debugging sections have relocations.
const inputs &link_inputs() {
  static inputs s;
  if (!s.dir.empty()) return s;
  s.dir = scratch_dir() + "/output-file";
  const std::string source =
      "int helper(int x) { return x + 1; }\n"
      "#ifndef DEFINED\nint missing(int);\n#else\nstatic int missing(int x) { return x; }\n#endif\n"
      "int main(void) { return helper(missing(2)); }\n"
      "void _start(void) { main(); }\n"
      "int mainCRTStartup(void) { return main(); }\n"
      "int counter = 3;\n";
  // Reaches counter through the GOT, so that the link makes one.
  const std::string dwarf =
      "struct point { int x, y; };\nextern int counter;\n"
      "int dist2(struct point *p) { return p->x * p->x + p->y * p->y + counter; }\n";
  int status = 0;
  run("mkdir -p " + s.dir, &status);
  write_file(s.dir + "/m.c", bytes(source.begin(), source.end()));
  write_file(s.dir + "/d.c", bytes(dwarf.begin(), dwarf.end()));
  const std::string log = run(
      "cd " + s.dir + " && clang-19 --target=aarch64-linux-gnu -O1 -c m.c -o m.o" +
          " && clang-19 --target=aarch64-windows-msvc -O1 -c m.c -o m.obj" +
          " && clang-19 --target=aarch64-linux-gnu -O1 -DDEFINED -c m.c -o ok.o" +
          " && clang-19 --target=aarch64-windows-msvc -O1 -DDEFINED -c m.c -o ok.obj" +
          " && clang-19 --target=aarch64-linux-gnu -g -O1 -c d.c -o d.o 2>&1",
      &status);
  if (status != 0) throw std::runtime_error("cannot build the output-file inputs: " + log);
  s.elf_object = read_file(s.dir + "/ok.o");
  s.coff_object = read_file(s.dir + "/ok.obj");
  s.dwarf_object = read_file(s.dir + "/d.o");
  return s;
}

struct driver {
  const char *name;
  std::string program;
  // The arguments of a link of `in` into `out` (`relocatable`: joined into
  // one object; otherwise an executable).
  std::vector<std::string> (*args)(const std::string &out, const std::vector<std::string> &in,
                                   bool relocatable);
  const char *object;  // the object that links, and the one that does not
  const char *failing;
};

std::vector<std::string> elf_args(const std::string &out, const std::vector<std::string> &in,
                                  bool relocatable) {
  std::vector<std::string> a = {"-o", out};
  if (relocatable) a.insert(a.begin(), "-r");
  a.insert(a.end(), in.begin(), in.end());
  return a;
}

std::vector<std::string> pe_args(const std::string &out, const std::vector<std::string> &in,
                                 bool relocatable) {
  std::vector<std::string> a = {"/out:" + out, "/Brepro"};
  if (relocatable)
    a.push_back("/relocatable");
  else
    a.insert(a.end(), {"/entry:mainCRTStartup", "/subsystem:console", "/nodefaultlib"});
  a.insert(a.end(), in.begin(), in.end());
  return a;
}

const std::vector<driver> &drivers() {
  static const std::vector<driver> d = {
      {"qel-ld", QEL_LD, elf_args, "ok.o", "m.o"},
      {"qel-ld-pe", QEL_LD_PE, pe_args, "ok.obj", "m.obj"},
  };
  return d;
}

std::string at(const std::string &name) {
  return name[0] == '/' || name[0] == '-' ? name : link_inputs().dir + "/" + name;
}

// Names of the scratch folder may be given bare.
testlib::process_result link(const driver &d, const std::string &out,
                             const std::vector<std::string> &in, bool relocatable) {
  std::vector<std::string> paths;
  for (const std::string &name : in) paths.push_back(at(name));
  return testlib::run_process(d.program, d.args(at(out), paths, relocatable));
}

mode_t mode_of(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : mode_t(-1);
}

mode_t umask_now() {
  const mode_t mask = umask(0);
  umask(mask);
  return mask;
}

TEST(LinkOutputFile, OutputNamedLikeAnInput) {
  for (const driver &d : drivers()) {
    SCOPED_TRACE(d.name);
    const bytes original = read_file(at(d.object));
    const testlib::process_result apart = link(d, "apart", {d.object}, true);
    ASSERT_EQ(apart.status, 0) << apart.err;
    write_file(at("same"), original);
    const testlib::process_result same = link(d, "same", {"same"}, true);
    ASSERT_EQ(same.status, 0) << same.err;
    EXPECT_EQ(read_file(at("same")), read_file(at("apart")));
    EXPECT_TRUE(leftover_temporaries(at("same")).empty());

    // A failed link of the file with itself (every symbol defined twice)
    // leaves it as it was.
    write_file(at("same"), original);
    const testlib::process_result twice = link(d, "same", {"same", "same"}, true);
    EXPECT_EQ(twice.status, 1) << twice.err;
    EXPECT_EQ(read_file(at("same")), original);
    EXPECT_TRUE(leftover_temporaries(at("same")).empty());
  }
}

TEST(LinkOutputFile, FailedLinksLeaveNothingAndKeepTheOldFile) {
  const bytes old = {'o', 'l', 'd'};
  for (const driver &d : drivers()) {
    for (bool with_old : {false, true}) {
      SCOPED_TRACE(std::string(d.name) + (with_old ? " over an old file" : ""));
      const std::string out = at("failed.out");
      unlink(out.c_str());
      if (with_old) {
        write_file(out, old);
        chmod(out.c_str(), 0600);
      }
      const testlib::process_result r = link(d, out, {d.failing}, false);
      EXPECT_EQ(r.status, 1) << r.err;
      EXPECT_NE(r.err.find("missing"), std::string::npos) << r.err;
      if (with_old) {
        EXPECT_EQ(read_file(out), old);
        EXPECT_EQ(mode_of(out), 0600u);
      } else {
        EXPECT_NE(access(out.c_str(), F_OK), 0);
      }
      EXPECT_TRUE(leftover_temporaries(out).empty());
    }
    // An output that names a directory is refused and stays one.
    const std::string folder = at("folder.out");
    mkdir(folder.c_str(), 0755);
    const testlib::process_result r = link(d, folder, {d.object}, false);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(folder), std::string::npos) << r.err;
    struct stat st;
    EXPECT_TRUE(stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
  }
}

// The mode of a written output is the one a new file of the LLVM linkers
// gets (execute bits for images), whatever the file of that name had.
TEST(LinkOutputFile, ModeOfTheOutput) {
  const mode_t mask = umask_now();
  int status = 0;
  run("cd " + link_inputs().dir + " && ld.lld-19 -o lld.exe ok.o && ld.lld-19 -r -o lld.o ok.o" +
          " && lld-link-19 /out:lld-pe.exe /entry:mainCRTStartup /subsystem:console" +
          " /nodefaultlib ok.obj",
      &status);
  ASSERT_EQ(status, 0);
  struct row {
    const driver &d;
    bool relocatable;
    mode_t expected;
  } rows[] = {
      {drivers()[0], false, mode_of(at("lld.exe"))},
      {drivers()[0], true, mode_of(at("lld.o"))},
      {drivers()[1], false, mode_of(at("lld-pe.exe"))},
      {drivers()[1], true, mode_t(0666 & ~mask)},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(std::string(r.d.name) + (r.relocatable ? " -r" : ""));
    const std::string out = at("mode.out");
    write_file(out, {'x'});
    chmod(out.c_str(), 0400);
    const testlib::process_result result = link(r.d, out, {r.d.object}, r.relocatable);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(mode_of(out), r.expected);
    EXPECT_TRUE(leftover_temporaries(out).empty());
    unlink(out.c_str());
  }
}

// A link ended by a signal while it waits for an input (a FIFO nothing
// writes) removes its temporary file and ends by that signal.
TEST(LinkOutputFile, LinkEndedBySignalLeavesNothing) {
  // The first object gives the output's format; the link then opens the
  // output and waits on the FIFO.
  const std::string object = at("ok.o"), fifo = at("never-written.o"), out = at("signalled.out");
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl(QEL_LD, QEL_LD, "-o", out.c_str(), object.c_str(), fifo.c_str(),
          static_cast<char *>(nullptr));
    _exit(127);
  }
  // The output is open once its temporary file shows.
  for (int i = 0; i < 500 && leftover_temporaries(out).empty(); i++) usleep(10000);
  EXPECT_EQ(leftover_temporaries(out).size(), 1u);
  kill(child, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_TRUE(leftover_temporaries(out).empty());
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  unlink(fifo.c_str());
}

// Finds the relocation section of that name in a little-endian ELF64
// file; {offset, size} of its contents, {0, 0} when absent.
std::pair<size_t, size_t> elf64_section(const bytes &b, const char *name) {
  auto get = [&](size_t at, int n) {
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; i--) v = v << 8 | b[at + i];
    return v;
  };
  const size_t shoff = get(0x28, 8), count = get(0x3c, 2), strndx = get(0x3e, 2);
  const size_t strtab = get(shoff + strndx * 64 + 0x18, 8);
  for (size_t i = 0; i < count; i++) {
    const size_t h = shoff + i * 64;
    if (strcmp(reinterpret_cast<const char *>(&b[strtab + get(h, 4)]), name) == 0)
      return {get(h + 0x18, 8), get(h + 0x20, 8)};
  }
  return {0, 0};
}

// A debugging-section relocation turned into a GOT-page relocation takes
// the link down a path the library may end as an internal error: the link
// fails and leaves nothing, as any failed link.
TEST(LinkOutputFile, LinkStoppedInsideTheLibraryLeavesNothing) {
  bytes damaged = link_inputs().dwarf_object;
  const auto [offset, size] = elf64_section(damaged, ".rela.debug_str_offsets");
  ASSERT_GE(size, 24u);
  damaged[offset + 8] = 311 & 0xff;  // R_AARCH64_ADR_GOT_PAGE in r_info's low word
  damaged[offset + 9] = 311 >> 8;
  write_file(at("damaged-got.o"), damaged);
  const std::string out = at("stopped.out");
  unlink(out.c_str());
  testlib::process_result r = link(drivers()[0], out, {"-static", "ok.o", "damaged-got.o"}, false);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("damaged-got.o"), std::string::npos) << r.err;
  EXPECT_NE(access(out.c_str(), F_OK), 0);
  EXPECT_TRUE(leftover_temporaries(out).empty());
}

}  // namespace
