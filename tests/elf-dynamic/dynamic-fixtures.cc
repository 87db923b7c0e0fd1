// Dynamically linked test files: see dynamic-fixtures.h.
#include "dynamic-fixtures.h"

#include <map>
#include <stdexcept>

#include "tests/elf/elf-fixtures.h"

namespace dynamic_test {

namespace {

// Two functions rather than one, so that the map can put each in its own version node and a caller
// of both needs two versions of one file.
const char *const needed_source = R"(
int base2(void) { return 2; }
int newer2(void) { return 3; }
)";
const char *const needed_map = "L2_1 { global: base2; local: *; };\n"
                               "L2_2 { global: newer2; } L2_1;\n";
// foo's two calls into the other library give this one a PLT with two entries. The single @ in
// .symver makes compat@V1 a non-default version, which is the hidden definition.
const char *const library_source = R"(
extern int base2(void);
extern int newer2(void);
int foo(void) { return base2() + newer2(); }
int foo_old(void) { return 1; }
int bar(void) { return 2; }
int data_sym = 5;
__asm__(".symver foo_old,compat@V1");
)";
// compat is listed under the name .symver gives it; foo_old itself falls under the local wildcard.
const char *const library_map = "V1 { global: bar; compat; local: *; };\n"
                                "V2 { global: foo; data_sym; } V1;\n";
// Two calls make two PLT entries; data_sym is a data reference and adds none.
const char *const executable_source = R"(
extern int foo(void);
extern int bar(void);
extern int data_sym;
int main(void) { return foo() + bar() + data_sym; }
)";

std::string write_text(const std::string &name, const std::string &text) {
  return elf_test::write_file(name, std::vector<unsigned char>(text.begin(), text.end()));
}

// Standard error is folded into the output so that the exception carries the tool's own message.
std::string checked(const std::string &command) {
  int status = 0;
  std::string out = elf_test::run(command + " 2>&1", &status);
  if (status != 0) throw std::runtime_error(command + ": " + out);
  return out;
}

}  // namespace

std::string run(const std::string &command) { return elf_test::run(command); }

// References into a std::map survive later insertions, so a returned reference stays valid while
// other kinds are built. If a step throws, nothing has been stored and the next call starts over.
// An unlisted kind gets the plain flags under its own key.
const linked &files_for(const std::string &kind) {
  static std::map<std::string, linked> built;
  auto found = built.find(kind);
  if (found != built.end()) return found->second;
  const std::string cflags = kind == "bti"    ? "-mbranch-protection=bti"
                             : kind == "pac"  ? "-mbranch-protection=pac-ret"
                             : kind == "both" ? "-mbranch-protection=standard"
                                              : "";
  const std::string ldflags = kind == "bti"    ? "-z force-bti"
                              : kind == "pac"  ? "-z pac-plt"
                              : kind == "both" ? "-z force-bti -z pac-plt"
                                               : "";
  const std::string target = "aarch64-linux-gnu";
  const std::string dir = elf_test::scratch_dir() + "/";
  linked l;
  const std::string needed_obj =
      elf_test::build("needed-" + kind, needed_source, target, "", "-fPIC " + cflags);
  l.needed_library = dir + "lib2-" + kind + ".so";
  // Built first because the next link takes it as input. The soname has no kind in it, unlike the
  // file name, so the recorded dependency is lib2.so for every kind. The map file is rewritten for
  // each kind with the same text.
  checked("ld.lld-19 -shared -soname lib2.so --version-script '" +
          write_text("needed.map", needed_map) + "' " + ldflags + " '" + needed_obj +
          "' -o '" + l.needed_library + "'");
  const std::string library_obj =
      elf_test::build("library-" + kind, library_source, target, "", "-fPIC " + cflags);
  l.library = dir + "libv-" + kind + ".so";
  checked("ld.lld-19 -shared -soname libv.so --version-script '" +
          write_text("library.map", library_map) + "' " + ldflags + " '" + library_obj +
          "' '" + l.needed_library + "' -o '" + l.library + "'");
  const std::string executable_obj =
      elf_test::build("exe-" + kind, executable_source, target, "", cflags);
  l.executable = dir + "exe-" + kind;
  // No C startup objects are linked, so main has to be named as the entry point.
  checked("ld.lld-19 -e main " + ldflags + " '" + executable_obj + "' '" + l.library +
          "' -o '" + l.executable + "'");
  const std::string pie_obj =
      elf_test::build("pie-" + kind, executable_source, target, "", "-fPIE " + cflags);
  l.pie = dir + "pie-" + kind;
  checked("ld.lld-19 -pie -e main " + ldflags + " '" + pie_obj + "' '" + l.library +
          "' -o '" + l.pie + "'");
  return built.emplace(kind, l).first->second;
}

}  // namespace dynamic_test
