// Link inputs qel-ld must refuse before their symbols join the link:
// archive members of another machine (or whose relocation section has a
// type no back end knows, which makes them generic ELF), objects whose
// e_type says something they are not, section headers that cannot fit the
// file, and a version script that is a directory.  Each is a clang-19
// object (or an ld.lld-19 shared object) with one field changed.  A
// refusal is one "qel-ld: ..." line naming the file, status 1 and no
// output, however the input reaches the link.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

uint64_t get(const bytes &b, size_t at, int n) {
  uint64_t v = 0;
  for (int i = n; i-- > 0;) v = v << 8 | b.at(at + size_t(i));
  return v;
}

void put(bytes &b, size_t at, int n, uint64_t v) {
  for (int i = 0; i < n; i++) b.at(at + size_t(i)) = uint8_t(v >> (8 * i));
}

// Little-endian ELF of either class: where the header fields and the
// section headers' fields lie.
struct elf_layout {
  bool is64;
  size_t shoff() const { return is64 ? 0x28 : 0x20; }
  size_t shentsize() const { return is64 ? 0x3a : 0x2e; }
  size_t shnum() const { return is64 ? 0x3c : 0x30; }
  size_t shstrndx() const { return is64 ? 0x3e : 0x32; }
  size_t sh_offset() const { return is64 ? 0x18 : 0x10; }
  size_t sh_size() const { return is64 ? 0x20 : 0x14; }
  int word() const { return is64 ? 8 : 4; }
};

elf_layout layout_of(const bytes &b) { return {b.at(4) == 2}; }

// The index and header offset of the section named `name`.
std::pair<unsigned, size_t> section_named(const bytes &b, const std::string &name) {
  const elf_layout l = layout_of(b);
  const size_t shoff = get(b, l.shoff(), l.word());
  const size_t entsize = get(b, l.shentsize(), 2), count = get(b, l.shnum(), 2);
  const size_t names = get(b, shoff + entsize * get(b, l.shstrndx(), 2) + l.sh_offset(), l.word());
  for (unsigned i = 1; i < count; i++) {
    const size_t h = shoff + entsize * i;
    const char *n = reinterpret_cast<const char *>(&b.at(names + get(b, h, 4)));
    if (name == n) return {i, h};
  }
  throw std::runtime_error("no section " + name);
}

void set_machine(bytes &b, unsigned machine) { put(b, 18, 2, machine); }
void set_type(bytes &b, unsigned type) { put(b, 16, 2, type); }

struct fixture {
  std::string dir;
  // AArch64: main.o calls helper() of help.o and reads its counter (a
  // searched member is asked for once per symbol); ARM: the same pair; a
  // -g object with relocated debugging sections; ld.lld-19's libd.so.
  std::string main64, help64, main32, help32, debug64, lib64;
};

const fixture &built() {
  static const fixture f = [] {
    fixture x;
    x.dir = scratch_dir() + "/inputs";
    const std::string cmd =
        "mkdir -p '" + x.dir + "' && cd '" + x.dir + "' && "
        "printf 'extern int helper(int), counter;\\nint main(void) { return helper(2) + counter; }\\n' > m.c && "
        "printf 'int counter = 1;\\nint helper(int x) { return x + counter; }\\n' > h.c && "
        "printf 'int lib_fn(int x) { return x * 3; }\\n' > d.c && "
        "for t in aarch64-none-elf:64 armv7a-none-eabi:32; do "
        "  clang-19 --target=${t%:*} -O1 -c m.c -o main${t#*:}.o && "
        "  clang-19 --target=${t%:*} -O1 -c h.c -o help${t#*:}.o || exit 1; done && "
        "clang-19 --target=aarch64-none-elf -O1 -g -c h.c -o debug64.o && "
        "clang-19 --target=aarch64-linux-gnu -O1 -fPIC -c d.c -o d.o && "
        "ld.lld-19 -shared -soname libd.so d.o -o libd.so";
    int status = 0;
    const std::string log = run(cmd + " 2>&1", &status);
    if (status != 0) throw std::runtime_error("building the inputs: " + log);
    x.main64 = x.dir + "/main64.o", x.help64 = x.dir + "/help64.o";
    x.main32 = x.dir + "/main32.o", x.help32 = x.dir + "/help32.o";
    x.debug64 = x.dir + "/debug64.o", x.lib64 = x.dir + "/libd.so";
    return x;
  }();
  return f;
}

// `object` written as `name` in the scratch folder, alone in an archive
// when `archive` is set; answers the path to give the link.
std::string stage(const bytes &object, const std::string &name, bool archive) {
  const std::string dir = built().dir;
  write_file(dir + "/" + name, object);
  if (!archive) return dir + "/" + name;
  const std::string lib = dir + "/lib" + name + ".a";
  int status = 0;
  const std::string log =
      run("rm -f '" + lib + "' && llvm-ar-19 rcs '" + lib + "' '" + dir + "/" + name + "' 2>&1",
          &status);
  if (status != 0) throw std::runtime_error("llvm-ar-19: " + log);
  return lib;
}

// One refusal: status 1, exactly one "qel-ld: " line naming `names` and
// saying `what`, and no output.
void expect_refused(const testlib::process_result &r, const std::string &out,
                    const std::string &names, const std::string &what) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(r.err.rfind("qel-ld: ", 0), 0u) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "more than one line:\n" << r.err;
  EXPECT_NE(r.err.find(names), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(what), std::string::npos) << r.err;
  EXPECT_NE(access(out.c_str(), F_OK), 0) << "a refused link left " << out;
}

testlib::process_result link(const std::string &out, std::vector<std::string> args) {
  args.insert(args.begin(), {"-e", "main", "-o", out});
  return testlib::run_process(QEL_LD, args);
}

// The helper's object in every way it can reach the link: named, pulled
// from an archive by the search, and taken whole.
struct route {
  const char *label;
  bool archive, whole;
};
constexpr route routes[] = {{"named", false, false},
                            {"searched member", true, false},
                            {"whole-archive member", true, true}};

std::vector<std::string> with_helper(const std::string &main_object, const route &how,
                                     const std::string &helper) {
  if (how.whole) return {main_object, "--whole-archive", helper, "--no-whole-archive"};
  return {main_object, helper};
}

// The name the message gives the damaged file: "lib.a(member)" for a
// member.
std::string shown(const route &how, const std::string &name) {
  return how.archive ? "lib" + name + ".a(" + name + ")" : name;
}

TEST(QelLdInputs, InputsOfAnotherMachineAreRefusedHoweverTheyArrive) {
  const fixture &f = built();
  const std::string out = f.dir + "/machine.out";
  // The undamaged pairs link, from an archive too.
  for (const auto &[main_object, helper] :
       {std::pair{f.main64, f.help64}, std::pair{f.main32, f.help32}}) {
    const std::string lib = stage(read_file(helper), "good.o", true);
    testlib::process_result r = link(out, {main_object, lib});
    ASSERT_EQ(r.status, 0) << r.err;
    std::remove(out.c_str());
  }
  struct damage {
    const char *label;
    bool arm;  // the ARM pair, else the AArch64 pair
    unsigned machine;  // the new e_machine, or 0
    const char *retyped;  // a relocation section given sh_type 0x7f, or none
  };
  const damage cases[] = {
      {"AArch64 as 0x228", false, 0x228, nullptr},
      {"AArch64 as x86-64", false, 62, nullptr},
      {"AArch64 as ARM", false, 40, nullptr},
      {"ARM as 0x228", true, 0x228, nullptr},
      {"ARM as AArch64", true, 183, nullptr},
      {"AArch64 .rela.text of an unknown type", false, 0, ".rela.text"},
      {"ARM .rel.text of an unknown type", true, 0, ".rel.text"},
  };
  for (const damage &d : cases)
    for (const route &how : routes) {
      SCOPED_TRACE(std::string(d.label) + ", " + how.label);
      bytes b = read_file(d.arm ? f.help32 : f.help64);
      if (d.machine) set_machine(b, d.machine);
      if (d.retyped) put(b, section_named(b, d.retyped).second + 4, 4, 0x7f);
      const std::string path = stage(b, "other.o", how.archive);
      expect_refused(link(out, with_helper(d.arm ? f.main32 : f.main64, how, path)), out,
                     shown(how, "other.o"), "incompatible with");
    }
  // A real object of the other machine in the archive, and a sweep of
  // machine numbers no AArch64 link takes.
  for (const route &how : routes) {
    SCOPED_TRACE(std::string("ARM object in an AArch64 link, ") + how.label);
    const std::string path = stage(read_file(f.help32), "arm.o", how.archive);
    expect_refused(link(out, with_helper(f.main64, how, path)), out, shown(how, "arm.o"),
                   "incompatible with elf64-littleaarch64");
  }
  std::mt19937 random(seed_for("qel-ld-member-machine"));
  const bytes original = read_file(f.help64);
  for (int round = 0; round < rounds(12, 120); round++) {
    unsigned machine = random() & 0xffff;
    if (machine == 183) machine = 0;
    bytes b = original;
    set_machine(b, machine);
    SCOPED_TRACE("round " + std::to_string(round) + ", e_machine " + std::to_string(machine));
    const std::string path = stage(b, "swept.o", true);
    expect_refused(link(out, {f.main64, path}), out, shown(routes[1], "swept.o"),
                   "incompatible with");
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(QelLdInputs, FilesOfAnUnlinkableTypeAreRefused) {
  const fixture &f = built();
  const std::string out = f.dir + "/type.out";
  struct damage {
    const char *label;
    std::string file;
    unsigned type;
    const char *what;
  };
  const damage cases[] = {
      // No dynamic symbols: its own symbols would be defined in sections
      // a shared input never links.
      {"AArch64 object as ET_DYN", f.help64, 3,
       "a shared object (ELF type ET_DYN) without a dynamic symbol table"},
      {"ARM object as ET_DYN", f.help32, 3,
       "a shared object (ELF type ET_DYN) without a dynamic symbol table"},
      {"object of type 0xffff", f.help64, 0xffff,
       "ELF file type 0xffff is neither an object nor a shared object"},
      {"object of type 0xfe00", f.help64, 0xfe00,
       "ELF file type 0xfe00 is neither an object nor a shared object"},
  };
  for (const damage &d : cases)
    for (const route &how : routes) {
      SCOPED_TRACE(std::string(d.label) + ", " + how.label);
      bytes b = read_file(d.file);
      set_type(b, d.type);
      const std::string main_object = d.file == f.help32 ? f.main32 : f.main64;
      const std::string path = stage(b, "typed.o", how.archive);
      expect_refused(link(out, with_helper(main_object, how, path)), out,
                     shown(how, "typed.o"), d.what);
    }
  // A shared object of type 0xffff is refused before its tables are
  // read; the undamaged one links.
  const std::vector<std::string> shared = {"-pie", f.main64, f.help64};
  std::vector<std::string> args = shared;
  args.push_back(f.lib64);
  testlib::process_result good = link(out, args);
  ASSERT_EQ(good.status, 0) << good.err;
  std::remove(out.c_str());
  bytes b = read_file(f.lib64);
  set_type(b, 0xffff);
  args.back() = stage(b, "libbad.so", false);
  expect_refused(link(out, args), out, "libbad.so",
                 "ELF file type 0xffff is neither an object nor a shared object");
}

TEST(QelLdInputs, SectionsThatCannotFitTheFileAreRefusedBeforeAnythingIsRead) {
  const fixture &f = built();
  const std::string out = f.dir + "/size.out";
  struct damage {
    const char *label;
    const char *section;
    bool size;  // the size, else the offset
    uint64_t value;  // added to the field, or all of it when `replace`
    bool replace;
    bool relocatable;
  };
  const damage cases[] = {
      {"a debug section of 2^63-1 bytes", ".debug_str_offsets", true, INT64_MAX, true, false},
      {"a relocation section 8 GiB too long, -r", ".rela.debug_info", true, uint64_t(1) << 33,
       false, true},
      {"a relocation section 8 GiB too long", ".rela.debug_info", true, uint64_t(1) << 33, false,
       false},
      {"a code section one byte past the end", ".text", false, 0, false, false},
      {"a section starting past the end", ".debug_abbrev", false, uint64_t(1) << 40, true, false},
  };
  for (const damage &d : cases)
    for (const route &how : {routes[0], routes[1]}) {
      SCOPED_TRACE(std::string(d.label) + ", " + how.label);
      bytes b = read_file(f.debug64);
      const elf_layout l = layout_of(b);
      const auto [index, header] = section_named(b, d.section);
      const size_t field = header + (d.size ? l.sh_size() : l.sh_offset());
      uint64_t value = d.replace ? d.value : get(b, field, l.word()) + d.value;
      if (!d.size && !d.replace)  // the end one byte past the file's
        value = b.size() - get(b, header + l.sh_size(), l.word()) + 1;
      put(b, field, l.word(), value);
      const std::string path = stage(b, "sized.o", how.archive);
      std::vector<std::string> args = with_helper(f.main64, how, path);
      if (d.relocatable) args.insert(args.begin(), "-r");
      const testlib::process_result r = link(out, args);
      expect_refused(r, out, shown(how, "sized.o"),
                     "section [" + std::to_string(index) + "] " + d.section + " (offset");
      EXPECT_NE(r.err.find("extends past the end of the file"), std::string::npos) << r.err;
      std::remove(out.c_str());
    }
}

TEST(QelLdInputs, AVersionScriptThatCannotBeReadIsRefused) {
  const fixture &f = built();
  const std::string out = f.dir + "/version.out";
  const std::string folder = f.dir + "/scripts.d";
  mkdir(folder.c_str(), 0755);
  for (const auto &[script, why] : {std::pair{folder, "Is a directory"},
                                    std::pair{f.dir + "/none.map", "No such file"}}) {
    SCOPED_TRACE(script);
    expect_refused(link(out, {"-pie", "--version-script", script, f.main64, f.help64}), out,
                   "cannot read version script " + script, why);
  }
}

}  // namespace
