// Link inputs as they reach both link drivers.  Read through a FIFO or a
// pipe (/dev/fd/N), objects, archives, import libraries, input and version
// scripts and .def files link what the same files link.  A directory,
// /dev/zero, an unreadable file, an archive damaged field by
// field where nothing needs the damaged member, and a damaged member of an
// archive without an index are refused with one line naming them and no
// output.  Names the inputs carry (symbols, sections, members) and paths
// are printed escaped.  SIGTERM while a FIFO is read leaves an older
// output as it was.  The inputs are clang-19, llvm-ar-19, llvm-lib-19 and
// llvm-dlltool-19 files, damaged in copies.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "samples.h"

using namespace robustness;

namespace {

struct outcome {
  int status = -1;
  std::string err;
};

const std::string &dir() {
  static const std::string d = [] {
    const std::string x = scratch_dir() + "/inputs-links";
    const std::string script =
        "set -e; mkdir -p '" + x + "'; cd '" + x + "'\n"
        "printf 'extern int helper(int), counter;\\nint main(void) { return helper(2) + counter; }\\n' > m.c\n"
        "printf 'int counter = 1;\\nint helper(int x) { return x + counter; }\\n' > h.c\n"
        "printf 'int unused(int x) { return x * 5; }\\n' > u.c\n"
        "printf 'extern int needs_a_name_xxxxx(void);\\nint main(void) { return needs_a_name_xxxxx(); }\\n' > s.c\n"
        "for f in m h u s; do clang-19 --target=aarch64-linux-gnu -O1 -c $f.c; done\n"
        "llvm-ar-19 rcs libh.a h.o u.o\n"
        "clang-19 --target=aarch64-linux-gnu -O1 -fPIC -c h.c -o hp.o\n"
        "ld.lld-19 -shared -soname libhp.so hp.o -o libhp.so\n"
        // Secure images whose gateway veneers keep their places through
        // an import library of the previous image (--in-implib).
        "printf 'int __attribute__((cmse_nonsecure_entry)) foo(int x) { return x + 1; }\\n"
        "void _start(void) { for (;;) {} }\\n' > sg1.c\n"
        "printf 'int __attribute__((cmse_nonsecure_entry)) bar(int x) { return x * 2; }\\n"
        "int __attribute__((cmse_nonsecure_entry)) foo(int x) { return x + 1; }\\n"
        "void _start(void) { for (;;) {} }\\n' > sg2.c\n"
        "clang-19 --target=thumbv8m.main-none-eabi -mcmse -O1 -c sg1.c sg2.c\n" QEL_LD
        " --section-start=.gnu.sgstubs=0x20000 --section-start=.text=0x40000 --cmse-implib"
        " --out-implib=sgimp.o sg1.o -o sg1.out\n"
        "printf 'GROUP ( libh.a )\\n' > list.txt\n"
        "printf '{ global: main; local: *; };\\n' > vs.map\n"
        "printf 'void Imported(void);\\nint helper(int);\\nint entry(void) { Imported(); return helper(2); }\\n' > wm.c\n"
        "printf 'int helper(int x) { return x + 1; }\\n' > wh.c\n"
        "printf 'int wunused(int x) { return x * 5; }\\n' > wu.c\n"
        "for f in wm wh wu; do clang-19 --target=aarch64-pc-windows-msvc -O1 -c $f.c -o $f.obj; done\n"
        "llvm-lib-19 /out:h.lib wu.obj wh.obj\n"  // it keeps them in reverse: wu.obj last

        "printf 'LIBRARY imp.dll\\nEXPORTS\\n  Imported\\n' > imp.def\n"
        "llvm-dlltool-19 -m arm64 -d imp.def -l imp.lib\n"
        "printf 'EXPORTS\\n  helper\\n' > w.def\n"
        "mkdir -p adir.o\n"
        ": > empty.o\n";
    const std::string file = scratch_dir() + "/inputs-links.sh";
    write_file(file, bytes(script.begin(), script.end()));
    int status = 0;
    const std::string log = run("bash '" + file + "' 2>&1", &status);
    if (status != 0) throw std::runtime_error("building the inputs: " + log);
    return x;
  }();
  return d;
}

// Runs a bash script in the inputs' folder (the drivers as $LD and
// $PE); its standard error is what the drivers printed.
// Background writers still waiting at the end are stopped.
outcome sh(const std::string &script) {
  const std::string file = dir() + "/script.sh", err = dir() + "/script.err";
  const std::string text = "cd '" + dir() + "'\nLD=" QEL_LD "\nPE=" QEL_LD_PE
                           "\nT=20\nexec >/dev/null\nsteps() {\n" + script +
                           "\n}\nsteps; status=$?\nkill $(jobs -p) 2>/dev/null\nexit $status\n";
  write_file(file, bytes(text.begin(), text.end()));
  int status = 0;
  run("bash '" + file + "' 2>'" + err + "'", &status);
  const bytes e = read_file(err);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status),
          std::string(e.begin(), e.end())};
}

std::string contents(const std::string &name) {
  const bytes b = read_file(dir() + "/" + name);
  return std::string(b.begin(), b.end());
}

// Every byte of the messages is printable (UTF-8 aside) but the newline
// that ends each line.
bool printable(const std::string &text) {
  for (unsigned char c : text)
    if ((c < 0x20 && c != '\n') || c >= 0x7f) return false;
  return true;
}

// One refusal: status 1, one line of the driver's naming what is wrong,
// no output and no temporary file.
void expect_refused(const outcome &r, const std::string &program, const std::string &what,
                    const std::string &out) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind(program + ": ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "not one line:\n" << r.err;
  EXPECT_NE(r.err.find(what), std::string::npos) << "wanted: " << what << "\n" << r.err;
  EXPECT_TRUE(printable(r.err)) << r.err;
  EXPECT_NE(access((dir() + "/" + out).c_str(), F_OK), 0) << "a refused link left " << out;
  EXPECT_TRUE(leftover_temporaries(dir() + "/" + out).empty());
}

// A link whose command names `inputs` ({NAME} marks each), run with the
// files themselves and with each marked one read through a FIFO and
// through a pipe: all three outputs are the same bytes.
void expect_same_link_through_streams(const std::string &command,
                                      const std::vector<std::string> &inputs,
                                      const std::string &out) {
  auto build = [&](int how) {  // 0 files, 1 FIFOs, 2 pipes
    std::string setup, line = command;
    for (size_t i = 0; i < inputs.size(); i++) {
      const std::string mark = "{" + inputs[i] + "}";
      std::string name = inputs[i];
      if (how == 1) {
        name = "fifo" + std::to_string(i);
        setup += "rm -f " + name + "; mkfifo " + name + "; (cat " + inputs[i] + " > " + name +
                 ") &\n";
      } else if (how == 2) {
        name = "/dev/fd/" + std::to_string(i + 3);
        setup += "exec " + std::to_string(i + 3) + "< <(cat " + inputs[i] + ")\n";
      }
      line.replace(line.find(mark), mark.size(), name);
    }
    return "rm -f " + out + "\n" + setup + "timeout $T " + line + "\n";
  };
  const outcome plain = sh(build(0));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const std::string reference = contents(out);
  ASSERT_FALSE(reference.empty());
  for (int how : {1, 2}) {
    SCOPED_TRACE(how == 1 ? "through FIFOs" : "through pipes");
    const outcome r = sh(build(how));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, plain.err);
    EXPECT_TRUE(contents(out) == reference) << "the output differs";
  }
}

TEST(InputsLinks, StreamsLinkWhatTheFilesLink) {
  const struct {
    const char *label, *command;
    std::vector<std::string> inputs;
  } cases[] = {
      {"ELF object", "$LD -e main -o s.out {m.o} libh.a", {"m.o"}},
      {"ELF archive", "$LD -e main -o s.out m.o {libh.a}", {"libh.a"}},
      {"ELF input script", "$LD -e main -o s.out m.o {list.txt}", {"list.txt"}},
      {"ELF version script", "$LD -e main -o s.out m.o libh.a --version-script {vs.map}",
       {"vs.map"}},
      {"ELF shared object", "$LD -e main -o s.out m.o {libhp.so}", {"libhp.so"}},
      {"ELF import library of a secure image",
       "$LD --section-start=.gnu.sgstubs=0x20000 --section-start=.text=0x40000 --cmse-implib"
       " --in-implib={sgimp.o} --out-implib=sgimp2.o sg2.o -o s.out",
       {"sgimp.o"}},
      {"ELF, every input", "$LD -e main -o s.out {m.o} {libh.a} --version-script {vs.map}",
       {"m.o", "libh.a", "vs.map"}},
      {"COFF object", "$PE /out:s.dll /dll /noentry /Brepro /def:w.def {wm.obj} h.lib imp.lib",
       {"wm.obj"}},
      {"COFF archive", "$PE /out:s.dll /dll /noentry /Brepro /def:w.def wm.obj {h.lib} imp.lib",
       {"h.lib"}},
      {"import library", "$PE /out:s.dll /dll /noentry /Brepro /def:w.def wm.obj h.lib {imp.lib}",
       {"imp.lib"}},
      {".def file", "$PE /out:s.dll /dll /noentry /Brepro /def:{w.def} wm.obj h.lib imp.lib",
       {"w.def"}},
      {"PE, every input",
       "$PE /out:s.dll /dll /noentry /Brepro /def:{w.def} {wm.obj} {h.lib} {imp.lib}",
       {"w.def", "wm.obj", "h.lib", "imp.lib"}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    expect_same_link_through_streams(c.command, c.inputs,
                                     c.command[1] == 'L' ? "s.out" : "s.dll");
  }
}

TEST(InputsLinks, WhatCannotBeReadIsRefusedByName) {
  const bool root = geteuid() == 0;  // reads every file, whatever its mode
  const struct {
    const char *label, *command, *program, *what, *out;
    bool needs_permissions;
  } cases[] = {
      {"ELF directory", "$LD -e main -o r.out m.o libh.a adir.o", "qel-ld",
       "cannot open adir.o: Is a directory", "r.out"},
      {"ELF /dev/zero", "$LD -e main -o r.out m.o libh.a /dev/zero", "qel-ld",
       "/dev/zero: file format not recognized", "r.out"},
      {"ELF unreadable file", ": > closed.o; chmod 000 closed.o; $LD -e main -o r.out m.o closed.o",
       "qel-ld", "cannot open closed.o: Permission denied", "r.out", true},
      {"ELF version script, a directory", "$LD -e main -o r.out m.o libh.a --version-script adir.o",
       "qel-ld", "cannot read version script adir.o: Is a directory", "r.out"},
      {"ELF version script, /dev/zero",
       "$LD -e main -o r.out m.o libh.a --version-script /dev/zero", "qel-ld", "/dev/zero:1:",
       "r.out"},
      {"ELF path with a newline", "$LD -e main -o r.out m.o $'no\\nsuch.o'", "qel-ld",
       "cannot open no\\nsuch.o: No such file or directory", "r.out"},
      {"PE directory", "$PE /out:r.dll /dll /noentry wm.obj h.lib imp.lib adir.o", "qel-ld-pe",
       "adir.o: Is a directory", "r.dll"},
      {"PE /dev/zero", "$PE /out:r.dll /dll /noentry wm.obj h.lib imp.lib /dev/zero", "qel-ld-pe",
       "/dev/zero: file in wrong format", "r.dll"},
      {"PE empty file", "$PE /out:r.dll /dll /noentry wm.obj h.lib imp.lib empty.o", "qel-ld-pe",
       "empty.o: file in wrong format", "r.dll"},
      {"PE .def file, a directory", "$PE /out:r.dll /dll /noentry /def:adir.o wm.obj h.lib imp.lib",
       "qel-ld-pe", "adir.o: cannot open: Is a directory", "r.dll"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    if (c.needs_permissions && root) continue;
    expect_refused(sh(std::string("rm -f ") + c.out + "\ntimeout $T " + c.command), c.program,
                   c.what, c.out);
  }
}

// An empty ELF input, or one of blanks, lists nothing, as an empty script:
// the link is the link without it (the reference linker's answer too).
TEST(InputsLinks, EmptyElfInputAddsNothing) {
  const outcome r = sh("printf ' \\n\\t\\n' > blanks.o\n"
                       "$LD -e main -o e0.out m.o libh.a || exit 9\n"
                       "$LD -e main -o e1.out m.o empty.o libh.a blanks.o || exit 8\n"
                       "cmp e0.out e1.out");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

// ---- archives ----

struct member {
  size_t header, data, size;
  std::string name;  // the name field, blanks dropped
};

// The members of an ar archive, the maps and the long-name table
// included.
std::vector<member> members_of(const std::string &a) {
  std::vector<member> out;
  for (size_t at = 8; at + 60 <= a.size();) {
    member m{at, at + 60, std::stoul(a.substr(at + 48, 10)), a.substr(at, 16)};
    m.name.erase(m.name.find_last_not_of(' ') + 1);
    out.push_back(m);
    at = m.data + m.size + (m.size & 1);
  }
  return out;
}

void put_be32(std::string &a, size_t at, uint32_t v) {
  for (int i = 0; i < 4; i++) a[at + size_t(i)] = char(v >> (24 - 8 * i));
}

// The damage to an archive whose last member nothing needs.
enum class damage { size_past_end, cut_in_member, cut_in_header, header_magic, index_past_end,
                    index_inside_member };

std::string damaged(std::string a, damage d) {
  const std::vector<member> ms = members_of(a);
  const member &last = ms.back();
  switch (d) {
    case damage::size_past_end: {
      const std::string size = std::to_string(last.size + 64);
      a.replace(last.header + 48, 10, size + std::string(10 - size.size(), ' '));
      break;
    }
    case damage::cut_in_member: a.resize(last.data + last.size - 40); break;
    case damage::cut_in_header: a.resize(last.header + 30); break;
    case damage::header_magic: a.replace(last.header + 58, 2, "x!"); break;
    case damage::index_past_end: put_be32(a, ms[0].data + 4, uint32_t(a.size() + 64)); break;
    case damage::index_inside_member: put_be32(a, ms[0].data + 4, uint32_t(last.data + 2)); break;
  }
  return a;
}

TEST(InputsLinks, ArchivesDamagedWhereNothingIsNeededAreRefused) {
  const struct {
    damage what;
    const char *label, *message;
    bool names_member;
  } damages[] = {
      {damage::size_past_end, "last member's size past the end",
       "member extends past the end of the archive", true},
      {damage::cut_in_member, "cut inside the last member",
       "member extends past the end of the archive", true},
      {damage::cut_in_header, "cut inside the last header", "too few for a member header", false},
      {damage::header_magic, "last header's end magic", "no member header at offset", false},
      {damage::index_past_end, "symbol index entry past the end", "symbol index entry 0", false},
      {damage::index_inside_member, "symbol index entry inside a member",
       "symbol index entry 0", false},
  };
  const struct {
    const char *archive, *last_member, *command, *program, *out;
  } links[] = {
      {"libh.a", "u.o", "$LD -e main -o a.out m.o bad.a", "qel-ld", "a.out"},
      {"h.lib", "wu.obj", "$PE /out:a.dll /dll /noentry wm.obj bad.a imp.lib", "qel-ld-pe",
       "a.dll"},
  };
  for (const auto &l : links) {
    // Undamaged, the archive links.
    write_file(dir() + "/bad.a", read_file(dir() + "/" + l.archive));
    const outcome good = sh(std::string("rm -f ") + l.out + "\n" + l.command);
    ASSERT_EQ(good.status, 0) << good.err;
    for (const auto &d : damages) {
      SCOPED_TRACE(std::string(l.program) + ": " + d.label);
      const std::string a = damaged(contents(l.archive), d.what);
      write_file(dir() + "/bad.a", bytes(a.begin(), a.end()));
      const std::string named =
          d.names_member ? std::string("bad.a(") + l.last_member + ")" : std::string("bad.a: ");
      const outcome r = sh(std::string("rm -f ") + l.out + "\ntimeout $T " + l.command);
      expect_refused(r, l.program, named, l.out);
      EXPECT_NE(r.err.find(d.message), std::string::npos) << r.err;
    }
  }
}

uint64_t le(const std::string &b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n; i-- > 0;) v = v << 8 | uint8_t(b.at(at + size_t(i)));
  return v;
}

// The ELF64 file `object` with the section header field at `field` of
// section `index` set to `value`.
std::string with_section_field(std::string object, unsigned index, size_t field, uint64_t value) {
  const uint64_t at = le(object, 0x28, 8) + 64 * index + field;
  for (int i = 0; i < 8; i++) object.at(at + size_t(i)) = char(value >> (8 * i));
  return object;
}

// The index of the ELF64 section whose name is `name`.
unsigned section_named(const std::string &object, const std::string &name) {
  const uint64_t shoff = le(object, 0x28, 8), count = le(object, 0x3c, 2);
  const uint64_t names = le(object, shoff + 64 * le(object, 0x3e, 2) + 0x18, 8);
  for (unsigned i = 1; i < count; i++)
    if (object.compare(names + le(object, shoff + 64 * i, 4), name.size() + 1,
                       name.c_str(), name.size() + 1) == 0)
      return i;
  throw std::runtime_error("no section " + name);
}

TEST(InputsLinks, AnErrorInAMemberOfAnArchiveWithoutIndexFailsTheLink) {
  // The archive's index is built from every member's symbols: a member
  // that cannot be read is reported then, and the link fails although
  // nothing needs that member.
  const std::string bad = with_section_field(contents("u.o"), 1, 0x18, 0x20000);
  write_file(dir() + "/ubad.o", bytes(bad.begin(), bad.end()));
  const outcome made = sh("rm -f noidx.a; llvm-ar-19 rcS noidx.a h.o ubad.o");
  ASSERT_EQ(made.status, 0) << made.err;
  expect_refused(sh("rm -f n.out; $LD -e main -o n.out m.o noidx.a"), "qel-ld",
                 "noidx.a(ubad.o): section [1]", "n.out");
}

// `text` with the first `from` replaced by `to` (of the same length).
std::string renamed(std::string text, const std::string &from, const std::string &to) {
  const size_t at = text.find(from);
  if (at == std::string::npos || from.size() != to.size()) throw std::runtime_error("no " + from);
  return text.replace(at, from.size(), to);
}

TEST(InputsLinks, NamesFromInputsArePrintedEscaped) {
  // A symbol: the undefined reference names it.
  const std::string s = renamed(contents("s.o"), "needs_a_name_xxxxx", "needs\n\x1b[31m\xff" "name_x");
  write_file(dir() + "/sym.o", bytes(s.begin(), s.end()));
  expect_refused(sh("rm -f e.out; $LD -e main -o e.out sym.o"), "qel-ld",
                 "undefined reference to `needs\\n\\x1b[31m\\xffname_x'", "e.out");
  // A section that cannot fit the file: the message names it.
  const std::string name = "\x1b]0;x\x07\n\xc3";
  std::string h = renamed(contents("h.o"), ".comment", name);
  h = with_section_field(h, section_named(h, name), 0x18, 0x40000);
  write_file(dir() + "/sec.o", bytes(h.begin(), h.end()));
  expect_refused(sh("rm -f e.out; $LD -e main -o e.out m.o sec.o"), "qel-ld",
                 "sec.o: section [", "e.out");
  const outcome section = sh("rm -f e.out; $LD -e main -o e.out m.o sec.o");
  EXPECT_NE(section.err.find("] \\x1b]0;x\\x07\\n\\xc3 (offset 0x40000"), std::string::npos)
      << section.err;
  // An archive member, in both drivers: the archive is cut short inside it.
  for (const auto &[archive, from, to, command, program, out] :
       {std::tuple{"libh.a", "u.o/", "u\n\x1b/", "$LD -e main -o e.out m.o ren.a", "qel-ld", "e.out"},
        std::tuple{"h.lib", "wu.obj/", "w\n\x1b\xff.o/",
                   "$PE /out:e.dll /dll /noentry wm.obj ren.a imp.lib", "qel-ld-pe", "e.dll"}}) {
    SCOPED_TRACE(program);
    std::string a = renamed(contents(archive), from, to);
    a.resize(a.size() - 40);
    write_file(dir() + "/ren.a", bytes(a.begin(), a.end()));
    const std::string shown = qel_escape_name(std::string(to).substr(0, strlen(to) - 1));
    expect_refused(sh(std::string("rm -f ") + out + "\n" + command), program,
                   "ren.a(" + shown + "): member extends past the end of the archive", out);
  }
}

TEST(InputsLinks, SigtermWhileAFifoIsReadLeavesTheOlderOutput) {
  const struct {
    const char *label, *command, *out, *input;
  } cases[] = {
      {"qel-ld", "$LD -e main -o old.out m.o libh.a fifo", "old.out", "h.o"},
      {"qel-ld-pe", "$PE /out:old.dll /dll /noentry wm.obj h.lib imp.lib fifo", "old.dll",
       "wh.obj"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.label);
    // The writer gives part of the object and stalls; once the driver's
    // temporary output is there, the driver is stopped.
    const std::string script =
        std::string("rm -f fifo; mkfifo fifo; echo older > ") + c.out + "\n"
        "(head -c 100 " + c.input + "; exec sleep 30) > fifo & writer=$!\n" +
        c.command + " & driver=$!\n"
        "for i in $(seq 200); do ls " + c.out + ".tmp* >/dev/null 2>&1 && break; sleep 0.05; done\n"
        "kill -TERM $driver; wait $driver";
    const outcome r = sh(script);
    EXPECT_EQ(r.status, 128 + SIGTERM) << r.err;
    EXPECT_EQ(contents(c.out), "older\n");
    EXPECT_TRUE(leftover_temporaries(dir() + "/" + c.out).empty());
  }
}

}  // namespace
