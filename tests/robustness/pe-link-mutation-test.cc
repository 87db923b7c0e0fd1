// Damaged inputs of a PE link: clang-19 objects and an llvm-dlltool-19
// import library, truncated and with bytes changed (fixed seeds), linked
// by qel-ld-pe, which must end with status 0 or 1 (never a signal) and
// leave no output after a failure; and arbitrary ".drectve" texts through
// the library's directive parser; and arbitrary module-definition files
// given to qel-ld-pe.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <sstream>

#include "objfile/coff/coff-final-link.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "qel-ld-outcome.h"
#include "samples.h"

using namespace robustness;

namespace {

// Builds one small object and its import library on first use and shares them among the tests. The
// sweep damages one of the two, links it with the intact other in a child process and judges the
// exit status, the messages and the files left behind. The directive test calls the parser in this
// process, so a crash there ends the test program itself. The definition-file test keeps both
// inputs whole and varies only the text given to /def:.
struct link_samples {
  std::string dir;
  bytes object, library;
};

const link_samples &pe_link_samples() {
  static link_samples s;
  if (s.dir.empty()) {
    s.dir = scratch_dir() + "/pe-link";
    int status = 0;
    run("mkdir -p " + s.dir, &status);
    // The source needs both kinds of import, a function and a data item, and table holds the
    // address of local, which the linker must fix up once it has placed the data.
    const std::string source =
        "void Imported(int);\n__declspec(dllimport) extern int idata;\n"
        "static int local;\nint *table[] = {&local, 0};\n"
        "int mainCRTStartup(void) { Imported(idata); return *table[0]; }\n";
    write_file(s.dir + "/m.c", bytes(source.begin(), source.end()));
    const std::string def = "LIBRARY imp.dll\nEXPORTS\n  Imported\n  idata DATA\n";
    write_file(s.dir + "/imp.def", bytes(def.begin(), def.end()));
    run("cd " + s.dir + " && clang-19 --target=aarch64-windows-msvc -O1 -c m.c -o m.obj" +
            " && llvm-dlltool-19 -m arm64 -d imp.def -l imp.lib",
        &status);
    if (status != 0) throw std::runtime_error("cannot build the PE link samples");
    s.object = read_file(s.dir + "/m.obj");
    s.library = read_file(s.dir + "/imp.lib");
  }
  return s;
}

// Links the damaged copies; the driver must answer 0 or 1.
void sweep(const std::string &which) {
  const link_samples &s = pe_link_samples();
  const bytes &original = which == "obj" ? s.object : s.library;
  std::mt19937 random(seed_for("pe-link-" + which));
  const int count = rounds(150, 600);
  for (int round = 0; round < count; round++) {
    // The region is the first 512 bytes, or the whole of a shorter file. In the object that has
    // room for the 20-byte file header and twelve 40-byte section headers, 500 bytes in all; in
    // the library it takes in the archive magic and the first member header.
    bytes damaged = mutate(original, {{0, std::min<size_t>(original.size(), 512)}}, false, random);
    write_file(s.dir + "/damaged", damaged);
    const std::string inputs = which == "obj" ? "damaged imp.lib" : "m.obj damaged";
    const std::string out = s.dir + "/damaged.exe";
    // An executable left by an earlier successful round would otherwise pass for the output of a
    // failed link.
    unlink(out.c_str());
    // A link that hangs is ended after 20 seconds with status 124, and one killed by a signal
    // comes back through the shell as 128 plus the signal number, 139 for a segmentation fault.
    // Both fail the check for 0 or 1 below, whereas WIFEXITED speaks only for the shell.
    const std::string command = "cd " + s.dir + " && timeout 20 " + QEL_LD_PE +
                                " /out:damaged.exe /nodefaultlib " + inputs + " >/dev/null 2>messages";
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round;
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 1) << "round " << round << " status " << code;
    if (code == 1) {
      EXPECT_NE(access(out.c_str(), F_OK), 0) << "round " << round;
    }
    // Every line is the driver's, and says what failed.
    const bytes messages = read_file(s.dir + "/messages");
    std::istringstream lines(std::string(messages.begin(), messages.end()));
    for (std::string line; std::getline(lines, line);) {
      EXPECT_EQ(line.rfind("qel-ld-pe: ", 0), 0u) << "round " << round << ": " << line;
      // A line ending this way would report a failure whose cause was never recorded. The length
      // is tested first because size() - 8 would wrap around on a shorter line.
      EXPECT_FALSE(line.size() >= 8 && line.compare(line.size() - 8, 8, "no error") == 0)
          << "round " << round << ": " << line;
    }
    if (code == 1) {
      EXPECT_FALSE(messages.empty()) << "round " << round;
    }
    EXPECT_TRUE(leftover_temporaries(out).empty()) << "round " << round;
  }
}

}  // namespace

TEST(PeLinkMutation, DamagedObjects) { sweep("obj"); }
TEST(PeLinkMutation, DamagedImportLibraries) { sweep("lib"); }

TEST(PeLinkMutation, DirectiveTexts) {
  const link_samples &s = pe_link_samples();
  qel *input = qel_open_read((s.dir + "/m.obj").c_str(), "pe-aarch64-little");
  ASSERT_TRUE(input && qel_identify_format(input, FORMAT_OBJECT));
  qel *output = qel_open_write((s.dir + "/directives.exe").c_str(), "pei-aarch64-little");
  ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  std::mt19937 random(seed_for("pe-directives"));
  static const char *const pieces[] = {"-attr ", "-heap ", "-stack ", "-aligncomm:", "/stack:",
                                       ".text ", ".data ", "RWX", "0x", "ffffffffffffffffff",
                                       ",", " ", "-", "\0", "\"", "9"};
  for (int round = 0; round < rounds(2000, 8000); round++) {
    std::string text;
    const int n = int(random() % 12);
    for (int i = 0; i < n; i++) {
      // One time in four a raw byte goes in, and it may be zero, so the call below passes
      // text.size() instead of leaving the length to a terminator.
      if (random() % 4 == 0)
        text += char(random());
      else
        text += pieces[random() % std::size(pieces)];
    }
    // Nothing is asserted about the outcome: a text may be refused, and the round passes as long
    // as the call returns.
    _qel_pe_apply_directives(output, input, text.data(), text.size());
  }
  qel_close_file(output);
  qel_close_file(input);
}

// Arbitrary module-definition texts (/def:) for a link of the sample
// object: the driver answers 0 or 1 and leaves no output after a failure.
TEST(PeLinkMutation, ModuleDefinitionTexts) {
  const link_samples &s = pe_link_samples();
  std::mt19937 random(seed_for("pe-def"));
  // mainCRTStartup and idata are names the sample object really uses, so an EXPORTS entry can
  // match a real symbol. 65535 is the largest 16-bit value, and the run of nines does not fit in
  // 64 bits.
  static const char *const pieces[] = {"NAME ", "LIBRARY ", "EXPORTS\n", "STACKSIZE ", "HEAPSIZE ",
                                       "VERSION ", "BASE", "=", "==", "@", ",", " ", "\n", ";",
                                       "\"", "NONAME ", "DATA ", "PRIVATE ", "mainCRTStartup ",
                                       "idata ", "65535", "0", "99999999999999999999", "\t"};
  const std::string out = s.dir + "/def.exe";
  for (int round = 0; round < rounds(100, 400); round++) {
    std::string text;
    const int n = int(random() % 16);
    for (int i = 0; i < n; i++) {
      if (random() % 5 == 0)
        text += char(random());
      else
        text += pieces[random() % std::size(pieces)];
    }
    write_file(s.dir + "/damaged.def", bytes(text.begin(), text.end()));
    unlink(out.c_str());
    const std::string command = "cd " + s.dir + " && timeout 20 " + QEL_LD_PE +
                                " /out:def.exe /def:damaged.def m.obj imp.lib >/dev/null 2>&1";
    const int status = system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "round " << round << ": " << text;
    const int code = WEXITSTATUS(status);
    ASSERT_TRUE(code == 0 || code == 1) << "round " << round << " status " << code << ": " << text;
    if (code == 1) {
      EXPECT_NE(access(out.c_str(), F_OK), 0) << "round " << round;
    }
  }
}
