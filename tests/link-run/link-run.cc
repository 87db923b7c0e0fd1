// The end-to-end link helper: compiling guests, the runtime's command-line
// pieces for each linker, and the call of link-compare.sh.
#include "tests/link-run/link-run.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/testlib/process.h"

namespace linkrun {

namespace {

// Splits at white space with no regard for quotes, so a single flag cannot contain a space. Empty
// text gives no words.
std::vector<std::string> words(const std::string &text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

std::string runtime(const char *file) {
  return std::string(GUEST_RUNTIME_DIR) + "/" + file;
}

}  // namespace

// A name may be used once per test: a second call with it overwrites the first object. A failed
// compilation is recorded, but the path is returned all the same and the test goes on.
std::string link_run::c(const std::string &name, const std::string &source,
                        bool libc, const std::string &flags) {
  const std::string src = dir.file(name + ".c"), obj = dir.file(name + ".o");
  // The temporary stream closes at the end of this statement, so the source is on disk before
  // clang starts.
  std::ofstream(src) << source;
  std::vector<std::string> args = words(GUEST_CFLAGS);
  for (const std::string &w : words(libc ? GUEST_LIBC_INCLUDES : GUEST_BARE_INCLUDES))
    args.push_back(w);
  if (libc) args.push_back("-mgeneral-regs-only");
  // The caller's flags come after the guest's, so they can override them, and before the source,
  // since -x affects only the inputs that follow it.
  for (const std::string &w : words(flags)) args.push_back(w);
  args.insert(args.end(), {"-c", src, "-o", obj});
  testlib::process_result r = testlib::run_process(GUEST_CLANG, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return obj;
}

// Takes none of the guest's flags, and the lower-case .s suffix means the text is not
// preprocessed.
std::string link_run::assemble(const std::string &name, const std::string &text) {
  const std::string src = dir.file(name + ".s"), obj = dir.file(name + ".o");
  std::ofstream(src) << text;
  testlib::process_result r =
      testlib::run_process(GUEST_CLANG, {"--target=aarch64-none-elf", "-c", src, "-o", obj});
  EXPECT_EQ(r.status, 0) << r.err;
  return obj;
}

std::string link_run::archive(const std::string &name,
                              const std::vector<std::string> &objects) {
  const std::string a = dir.file(name + ".a");
  // The s writes the symbol index by which linkers find members. The r adds to an archive that
  // already exists, so each archive in a test needs its own name.
  std::vector<std::string> args = {"rcs", a};
  args.insert(args.end(), objects.begin(), objects.end());
  testlib::process_result r = testlib::run_process(GUEST_AR, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return a;
}

void link_run::expect_alike(const std::vector<std::string> &args, bool libc,
                            const std::vector<std::string> &compare) {
  std::vector<std::string> cmd = {LINK_COMPARE, "--qel-ld", QEL_LD, "--sim",
                                  AARCH64_SIM};
  if (libc) {
    // The script option and its file name travel as one argument after --lld-only.
    cmd.insert(cmd.end(), {"--lld-only", std::string("-T ") + GUEST_SCRIPT,
                           "--qel-only", QEL_LD_GUEST_OPTIONS, "--qel-last",
                           runtime("last.o")});
  }
  cmd.insert(cmd.end(), compare.begin(), compare.end());
  // Words before this mark are for the comparison script, words after it for the linkers.
  cmd.push_back("--");
  cmd.push_back(runtime("zero.o"));
  cmd.insert(cmd.end(), args.begin(), args.end());
  // The archives may need one another, so the group is searched again until no new member is
  // loaded.
  cmd.push_back("--start-group");
  if (libc) {
    cmd.insert(cmd.end(), {runtime("libguestiprintf.a"), runtime("libguestrt.a"),
                           runtime("libguestsh.a"),
                           std::string(GUEST_PICOLIBC_LIB) + "/libc.a"});
  } else {
    cmd.insert(cmd.end(), {runtime("libguestbare.a"), runtime("libguestsh.a")});
  }
  cmd.push_back("--end-group");
  testlib::process_options options;
  options.timeout_seconds = 120;
  testlib::process_result r = testlib::run_process("/bin/bash", cmd, options);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
}

std::vector<std::string> link_run::bare_command(
    const std::vector<std::string> &args) {
  std::vector<std::string> cmd = {runtime("zero.o")};
  cmd.insert(cmd.end(), args.begin(), args.end());
  cmd.insert(cmd.end(), {"--start-group", runtime("libguestbare.a"),
                         runtime("libguestsh.a"), "--end-group"});
  return cmd;
}

bool link_run::link_with(const std::string &linker, std::vector<std::string> args,
                         const std::string &out) {
  // args is a copy, so the caller's list stays as it was.
  args.insert(args.end(), {"-o", out});
  testlib::process_result r = testlib::run_process(
      linker == "qel-ld" ? std::string(QEL_LD) : std::string(GUEST_LLD), args);
  EXPECT_EQ(r.status, 0) << linker << ": " << r.err;
  return r.status == 0;
}

// Expects nothing about the status, so tests of failing links can judge it themselves; err may be
// null.
int link_run::qel_ld(const std::vector<std::string> &args, std::string *err) {
  testlib::process_result r = testlib::run_process(QEL_LD, args);
  if (err) *err = r.err;
  return r.status;
}

}  // namespace linkrun
