// The dynamic link harness: compiling for a guest's sysroot, linking with
// either linker into its own folder, running under the guest's QEMU with
// -L, and the readelf facts of an output.
#include "tests/link-dyn/dyn-link.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/link-dyn/readelf-facts.h"

namespace linkdyn {

const char *const SYSROOT = "/usr/aarch64-linux-gnu";

// The fixture keeps a reference to its guest_machine, not a copy, so a machine passed to it must
// outlive the test, as these static objects do.
const guest_machine AARCH64_GUEST = {"aarch64-linux-gnu", SYSROOT, QEMU_AARCH64,
                                     "/lib/ld-linux-aarch64.so.1"};
const guest_machine ARM_GUEST = {"armv7a-linux-gnueabihf", "/usr/arm-linux-gnueabihf",
                                 QEMU_ARM, "/lib/ld-linux-armhf.so.3"};

// The single @ makes foo@V1 a non-default version, so a new link against plain foo binds to
// foo@@V2 and gets 2, not 1.
const char *const VERSIONED =
    "int foo_old(void) { return 1; }\n"
    "int foo_new(void) { return 2; }\n"
    "__asm__(\".symver foo_old, foo@V1\");\n"
    "__asm__(\".symver foo_new, foo@@V2\");\n"
    "int bar(void) { return 3; }\n"
    "int quiet(void) { return 4; }\n"
    "__attribute__((visibility(\"hidden\"))) int secret(void) { return 5; }\n"
    "int data_item = 6;\n";
const char *const VERSION_SCRIPT =
    "V1 { global: bar; data_item; local: *; };\n"
    "/* the newer node */ V2 { global: quiet; } V1;\n";

// The resolver's choice shows in the result: with VALUE 7, NAME() returns 7 when the argument was
// nonzero and 99 when it was 0. The names fast, slow and pick are fixed, so one C source can hold
// these definitions once. The NAME_keep pointers store function addresses in data, which the
// linker must handle besides direct calls.
std::string ifunc_definitions(int value, const std::string &name) {
  const std::string n = name;
  return "static int fast(void) { return " + std::to_string(value) + "; }\n"
         "static int slow(void) { return 99; }\n"
         "static void *pick(unsigned long hw) { return hw ? (void *)fast : (void *)slow; }\n"
         "int " + n + "(void) __attribute__((ifunc(\"pick\")));\n"
         "static int " + n + "_local(void) __attribute__((ifunc(\"pick\")));\n"
         "int (*" + n + "_keep)(void) = " + n + ";\n"
         "int (*" + n + "_keep_local)(void) = " + n + "_local;\n";
}

const char *linker_name(linker l) { return l == linker::QEL ? "qel-ld" : "ld.lld-19"; }

namespace {

bool exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

}  // namespace

// GTEST_SKIP and ASSERT_FALSE return from SetUp at once, so the folders are made only when the
// guest can run. They must exist before the first link, since a linker does not create the folder
// of its -o path.
void dyn_link::SetUp() {
  if (!exists(guest.qemu)) GTEST_SKIP() << guest.qemu << " is missing";
  if (!exists(libdir() + "/libc.so.6")) GTEST_SKIP() << guest.sysroot << " is missing";
  ASSERT_FALSE(dir.path().empty());
  mkdir(out_dir(linker::QEL).c_str(), 0755);
  mkdir(out_dir(linker::LLD).c_str(), 0755);
}

std::string dyn_link::cc(const std::string &name, const std::string &source,
                         const std::string &flags) {
  const std::string src = dir.file(name + ".c"), obj = dir.file(name + ".o");
  // The temporary stream closes at the end of this statement, so the source is flushed before
  // clang reads it.
  std::ofstream(src) << source;
  std::vector<std::string> args = {std::string("--target=") + guest.clang_target,
                                   "--sysroot=" + sysroot(),
                                   "-isystem",
                                   sysroot() + "/include",
                                   "-O1",
                                   "-c",
                                   src,
                                   "-o",
                                   obj};
  // FLAGS are split at blanks, without quoting. Insertion starts at index 1, just after --target,
  // and keeps their order: "-x c++" lands at 1 and 2, ahead of the source file, as -x affects only
  // later inputs. The fixed -O1 still follows, so it overrides an -O level given here.
  std::istringstream extra(flags);
  size_t at = 1;
  for (std::string f; extra >> f;) args.insert(args.begin() + long(at++), f);
  const testlib::process_result r = testlib::run_process(GUEST_CLANG, args);
  EXPECT_EQ(r.status, 0) << r.err;
  return obj;
}

std::string dyn_link::out_dir(linker l) {
  return dir.file(l == linker::QEL ? "qel" : "lld");
}

int dyn_link::link(linker l, const std::vector<std::string> &args, const std::string &out,
                   std::string *err) {
  std::vector<std::string> full = args;
  full.push_back("-o");
  full.push_back(out_dir(l) + "/" + out);
  // QEL_LD_SUBJECT, when set, replaces the qel-ld binary under test; the lld side ignores it.
  const char *subject = getenv("QEL_LD_SUBJECT");
  const testlib::process_result r = testlib::run_process(
      l == linker::LLD ? GUEST_LLD : subject ? subject : QEL_LD, full);
  if (err) *err = r.err;
  return r.status;
}

// A failure of the first linker does not stop the loop, so one test run reports both linkers'
// errors.
bool dyn_link::link_both(const std::vector<std::string> &args, const std::string &out) {
  bool ok = true;
  for (linker l : {linker::LLD, linker::QEL}) {
    std::string err;
    const int status = link(l, args, out, &err);
    EXPECT_EQ(status, 0) << linker_name(l) << " " << out << ":\n" << err;
    ok &= status == 0;
  }
  return ok;
}

namespace {

// HEAD, ARGS, then the C library and the end file of LIBDIR.
std::vector<std::string> around(std::vector<std::string> head,
                                const std::vector<std::string> &args,
                                const std::string &libdir) {
  head.insert(head.end(), args.begin(), args.end());
  // crtn.o must come last: it ends the _init and _fini functions that crti.o begins, and the
  // pieces are joined in input order.
  head.insert(head.end(), {"-L", libdir, "-lc", libdir + "/crtn.o"});
  return head;
}

}  // namespace

std::vector<std::string> dyn_link::program(const std::vector<std::string> &args, bool pie) {
  return around({pie ? "-pie" : "-no-pie", "-dynamic-linker", guest.dynamic_linker,
                 libdir() + (pie ? "/Scrt1.o" : "/crt1.o"), libdir() + "/crti.o"},
                args, libdir());
}

std::vector<std::string> dyn_link::shared(const std::vector<std::string> &args) {
  return around({"-shared", libdir() + "/crti.o"}, args, libdir());
}

testlib::process_result dyn_link::run(linker l, const std::string &program,
                                      const std::vector<std::string> &qemu_args) {
  // -E sets the variable for the guest program, not for QEMU itself. QEMU's own options must
  // precede the program, because whatever follows it becomes the program's arguments.
  std::vector<std::string> args = {"-L", sysroot(), "-E", "LD_LIBRARY_PATH=" + out_dir(l)};
  args.insert(args.end(), qemu_args.begin(), qemu_args.end());
  args.push_back(out_dir(l) + "/" + program);
  testlib::process_options options;
  options.timeout_seconds = 120;
  return testlib::run_process(guest.qemu, args, options);
}

// Standard error is printed on a mismatch but not compared. Two builds that fail alike also pass
// here, so callers check the returned run against expected values too.
testlib::process_result dyn_link::expect_same_run(const std::string &program,
                                                  const std::vector<std::string> &qemu_args) {
  const testlib::process_result theirs = run(linker::LLD, program, qemu_args);
  const testlib::process_result ours = run(linker::QEL, program, qemu_args);
  EXPECT_EQ(ours.out, theirs.out) << program << ": qel-ld's build printed\n"
                                  << ours.out << ours.err;
  EXPECT_EQ(ours.status, theirs.status) << program << ": " << ours.err;
  return ours;
}

void dyn_link::swap_outputs(const std::string &file) {
  const std::string qel = out_dir(linker::QEL) + "/" + file,
                    lld = out_dir(linker::LLD) + "/" + file, tmp = dir.file("swap.tmp");
  // Each rename would overwrite its target, so qel's file is parked under a third name first. A
  // failed step returns at once and leaves the files where they are; a second full swap restores
  // the original places.
  ASSERT_EQ(rename(qel.c_str(), tmp.c_str()), 0);
  ASSERT_EQ(rename(lld.c_str(), qel.c_str()), 0);
  ASSERT_EQ(rename(tmp.c_str(), lld.c_str()), 0);
}

std::string dyn_link::facts(linker l, const std::string &file) {
  // These options select the tables readelf_facts parses; a new one needs a matching case there.
  const testlib::process_result r = testlib::run_process(
      LLVM_READELF, {"--dyn-syms", "-V", "-d", "-r", out_dir(l) + "/" + file});
  EXPECT_EQ(r.status, 0) << r.err;
  return readelf_facts(r.out);
}

void dyn_link::expect_same_facts(const std::string &file) {
  EXPECT_EQ(facts(linker::QEL, file), facts(linker::LLD, file)) << file;
}

}  // namespace linkdyn
