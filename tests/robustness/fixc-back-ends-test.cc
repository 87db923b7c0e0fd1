// Damaged inputs the AArch64 and ARM back ends and the PE linker once
// mishandled, each made from an object clang-19 compiled with one field
// changed: packed relative relocations of a section left out of the
// output, ARM attribute and header conflicts that named the output or the
// undamaged input, 32-bit layouts and PE images past 4 GiB (once written
// out at full size), and a COFF file name offset that reached an
// assertion.  Each link ends with status 1 and one line naming the
// damaged input, and leaves no output.  Also a valid ARM link whose stub
// groups share a section name, once refused.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qel-ld-outcome.h"
#include "samples.h"
#include "tests/testlib/process.h"

using namespace robustness;

namespace {

uint64_t get(const bytes &b, size_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}
void put(bytes &b, size_t at, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

// Section headers of a little-endian ELF file of either class.
struct elf_sections {
  bytes &b;
  bool is64() const { return b[4] == 2; }
  unsigned word() const { return is64() ? 8 : 4; }
  size_t header(unsigned i) const {
    return get(b, is64() ? 0x28 : 0x20, word()) + (is64() ? 64 : 40) * i;
  }
  unsigned count() const { return unsigned(get(b, is64() ? 0x3c : 0x30, 2)); }
  uint64_t offset(unsigned i) const { return get(b, header(i) + (is64() ? 0x18 : 0x10), word()); }
  uint64_t size(unsigned i) const { return get(b, header(i) + (is64() ? 0x20 : 0x14), word()); }
  size_t align_at(unsigned i) const { return header(i) + (is64() ? 0x30 : 0x20); }
  std::string name(unsigned i) const {
    const unsigned names = unsigned(get(b, is64() ? 0x3e : 0x32, 2));
    return reinterpret_cast<const char *>(&b[offset(names) + get(b, header(i), 4)]);
  }
  unsigned find(const std::string &wanted) const {
    for (unsigned i = 1; i < count(); ++i)
      if (name(i) == wanted) return i;
    return 0;
  }
};

std::string compile(const std::string &name, const std::string &source, const std::string &target,
                    const std::string &suffix = ".o", const std::string &flags = "") {
  const std::string dir = scratch_dir() + "/fixc";
  const std::string src = dir + "/" + name + ".c", obj = dir + "/" + name + suffix;
  int status = 0;
  run("mkdir -p '" + dir + "'", &status);
  write_file(src, bytes(source.begin(), source.end()));
  const std::string log = run("clang-19 --target=" + target + " -O1 -ffunction-sections " +
                                  "-fdata-sections " + flags + " -c '" + src + "' -o '" + obj + "' 2>&1",
                              &status);
  EXPECT_EQ(status, 0) << log;
  return obj;
}

// Writes a copy of INPUT damaged by DAMAGE (false: the field is missing).
std::string damaged_copy(const std::string &input, const std::function<bool(bytes &)> &damage) {
  bytes b = read_file(input);
  EXPECT_TRUE(damage(b)) << input;
  const std::string path = input + ".damaged" + input.substr(input.rfind('.'));
  write_file(path, b);
  return path;
}

// Runs DRIVER with ARGS and the output last; an output of more than
// 32 MiB stops it with SIGXFSZ rather than fill the disk.
testlib::process_result link(const std::string &driver, std::vector<std::string> args,
                             const std::string &out) {
  std::remove(out.c_str());
  args.insert(args.begin(), {"-c", "ulimit -f 65536; exec \"$0\" \"$@\"", driver});
  testlib::process_options options;
  options.timeout_seconds = 120;
  const testlib::process_result r = testlib::run_process("/bin/sh", args, options);
  expect_clean_link_outcome(r, 0, out, driver == QEL_LD ? "qel-ld" : "qel-ld-pe");
  return r;
}

// Status 1 and one line that names FILE, contains WANTED and names no
// other path of UNWANTED.
void expect_refused(const testlib::process_result &r, const std::string &file,
                    const std::string &wanted, const std::vector<std::string> &unwanted) {
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(wanted), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("assertion"), std::string::npos) << r.err;
  for (const std::string &u : unwanted) EXPECT_EQ(r.err.find(u), std::string::npos) << r.err;
}

TEST(FixcBackEnds, PackedRelativeRelocationsOfASectionTheOutputLeavesOut) {
  const std::string obj = compile("relr", R"(
static int target_value = 1;
__attribute__((used)) static int *pointer_to_it = &target_value;
int read_it(void) { return target_value; }
)",
                                  "aarch64-linux-gnu");
  // The pointer's data (a relative relocation of its own) now has the
  // address-significance table's type, which the link leaves out.
  const std::string bad = damaged_copy(obj, [](bytes &b) {
    elf_sections e{b};
    const unsigned i = e.find(".data.pointer_to_it");
    if (!i) return false;
    put(b, e.header(i) + 4, 4, 0x6fff4c03);
    return true;
  });
  const std::string out = scratch_dir() + "/fixc/relr.so";
  const auto r = link(QEL_LD, {"-shared", "-z", "pack-relative-relocs", bad, "-o", out}, out);
  // The section is not in the output: the link goes on without it or
  // names the input.
  EXPECT_TRUE(r.status == 0 || r.status == 1) << r.err;
  if (r.status == 1) EXPECT_NE(r.err.find(bad), std::string::npos) << r.err;
}

TEST(FixcBackEnds, FarBranchIntoDataWithBti) {
  const std::string obj = compile("bti", R"(
const char text[] = "hello";
const char *get(void) { return text; }
void _start(void) { get(); for (;;) {} }
)",
                                  "aarch64-none-elf", ".o", "-mbranch-protection=bti");
  // The ADRP of the string's address becomes a call: a far branch into
  // data, where no stub for BTI can go.
  const std::string bad = damaged_copy(obj, [](bytes &b) {
    elf_sections e{b};
    const unsigned i = e.find(".rela.text.get");
    if (!i) return false;
    const size_t info = size_t(e.offset(i)) + 8;
    if (get(b, info, 4) != 0x113) return false;  // R_AARCH64_ADR_PREL_PG_HI21
    put(b, info, 4, 0x11b);                      // R_AARCH64_CALL26
    return true;
  });
  const std::string out = scratch_dir() + "/fixc/far-branch.out";
  const auto r = link(QEL_LD,
                      {"-static", "-z", "force-bti", "--section-start=.rodata.text=0x20000000",
                       "-e", "_start", bad, "-o", out},
                      out);
  expect_refused(r, bad, "(.text.get+0x4): branch to .rodata.text, which holds no code", {out});
}

// The attributes of an ARM object: the offset of the value byte of TAG in
// the first file-scope subsection (every tag of a clang-19 object before
// it takes a one-byte value, or is Tag_conformance's string).
size_t arm_attribute_at(bytes &b, unsigned tag) {
  elf_sections e{b};
  const unsigned i = e.find(".ARM.attributes");
  if (!i) return 0;
  const size_t start = size_t(e.offset(i)), end = start + size_t(e.size(i));
  size_t p = start + 1 + 4 + strlen(reinterpret_cast<const char *>(&b[start + 5])) + 1 + 1 + 4;
  while (p + 1 < end) {
    const unsigned t = b[p++];
    if (t == tag) return p;
    if (t == 67 || t == 4 || t == 5)
      p += strlen(reinterpret_cast<const char *>(&b[p])) + 1;
    else
      p++;
  }
  return 0;
}

TEST(FixcBackEnds, ArmConflictsNameTheInputTheOutputTookItsValuesFrom) {
  const std::string first = compile("arm-first", "float scale(float x) { return x * 2.5f; }\n",
                                    "armv7a-linux-gnueabihf");
  const std::string second = compile("arm-second", "float add(float x) { return x + 1.0f; }\n",
                                     "armv7a-linux-gnueabihf");
  const std::string out = scratch_dir() + "/fixc/arm.o";
  const struct {
    const char *what;
    std::function<bool(bytes &)> damage;
    const char *message;
  } cases[] = {
      {"VFP argument rule cleared",
       [](bytes &b) {
         const size_t at = arm_attribute_at(b, 28);  // Tag_ABI_VFP_args
         if (!at || b[at] != 1) return false;
         b[at] = 0;
         return true;
       },
       "uses VFP register arguments"},
      {"CPU architecture past the last known",
       [](bytes &b) {
         const size_t at = arm_attribute_at(b, 6);  // Tag_CPU_arch
         if (!at) return false;
         b[at] = 0x30;
         return true;
       },
       ": unknown CPU architecture"},
      {"EABI version 3 in the header",
       [](bytes &b) {
         put(b, 0x24, 4, (get(b, 0x24, 4) & 0x00ffffff) | 0x03000000);
         return true;
       },
       "has EABI version 5, but target"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bad = damaged_copy(first, c.damage);
    const auto r = link(QEL_LD, {"-r", bad, second, "-o", out}, out);
    expect_refused(r, bad, c.message, {out});
  }
}

TEST(FixcBackEnds, ThirtyTwoBitLayoutPastFourGiB) {
  const std::string code =
      compile("arm-code", "int code_fn(int x) { return x * 7 + 1; }\n", "armv7a-linux-gnueabihf");
  const std::string aligned = compile("arm-aligned", "int aligned_fn(int x) { return x + 3; }\n",
                                      "armv7a-linux-gnueabihf");
  // Aligned to 2^27 behind other code of .text placed near its end: its
  // address is 4 GiB.
  const std::string bad = damaged_copy(aligned, [](bytes &b) {
    elf_sections e{b};
    const unsigned i = e.find(".text.aligned_fn");
    if (!i) return false;
    put(b, e.align_at(i), 4, 0x8000000u);
    return true;
  });
  const std::string out = scratch_dir() + "/fixc/arm-big";
  const auto r = link(QEL_LD, {"-static", "-e", "code_fn", "--section-start=.text=0xf8000000",
                               code, bad, "-o", out}, out);
  expect_refused(r, bad, "section `.text.aligned_fn' at 0x100000000", {out});
  // Larger alignments are refused where the input is read.
  const std::string worse = damaged_copy(aligned, [](bytes &b) {
    elf_sections e{b};
    const unsigned i = e.find(".text.aligned_fn");
    if (!i) return false;
    put(b, e.align_at(i), 4, 0x80000000u);
    return true;
  });
  const auto w = link(QEL_LD, {"-static", "-e", "code_fn", code, worse, "-o", out}, out);
  expect_refused(w, worse, "more than a link output can hold (2^27)", {out});
}

// Section table of a COFF object: header i at 20 + 40 * i.
size_t coff_section(const bytes &b, const char *name) {
  const unsigned count = unsigned(get(b, 2, 2));
  for (unsigned i = 0; i < count; ++i)
    if (strncmp(reinterpret_cast<const char *>(&b[20 + 40 * i]), name, 8) == 0) return 20 + 40 * i;
  return 0;
}

TEST(FixcBackEnds, PeImagesPastFourGiB) {
  const std::string one =
      compile("win-one", "int zeros[16];\nint one_fn(int x) { return x + zeros[x & 15]; }\n",
              "aarch64-pc-windows-msvc", ".obj");
  const std::string two =
      compile("win-two", "int more[16];\nint two_fn(int x) { return x + more[x & 15]; }\n",
              "aarch64-pc-windows-msvc", ".obj");
  // Zero-filled data of almost 4 GiB: it takes room in the image, none in
  // the file.
  auto grow_bss = [](bytes &b) {
    const size_t s = coff_section(b, ".bss");
    if (!s || get(b, s + 20, 4) != 0) return false;
    put(b, s + 16, 4, 0xffffff00u);
    return true;
  };
  // An empty data section whose bytes would lie past the end of the file.
  auto grow_data = [](bytes &b) {
    const size_t s = coff_section(b, ".data");
    if (!s || get(b, s + 16, 4) != 0) return false;
    put(b, s + 16, 4, 0x7cd149feu);
    return true;
  };
  const std::string big_one = damaged_copy(one, grow_bss), big_two = damaged_copy(two, grow_bss);
  const std::string dll = scratch_dir() + "/fixc/big.dll", obj = scratch_dir() + "/fixc/big.obj";
  auto r = link(QEL_LD_PE, {"/dll", "/noentry", big_one, "/out:" + dll}, dll);
  expect_refused(r, big_one, "section .bss: image size (", {dll});
  EXPECT_NE(r.err.find("exceeds maximum allowable size (4294967295)"), std::string::npos) << r.err;
  // An object's sections hold at most 4 GiB each.
  r = link(QEL_LD_PE, {"/relocatable", big_one, big_two, "/out:" + obj}, obj);
  expect_refused(r, big_two, "section .bss: image size (", {obj});
  const std::string past_end = damaged_copy(one, grow_data);
  for (const char *kind : {"/dll", "/relocatable"}) {
    SCOPED_TRACE(kind);
    r = link(QEL_LD_PE, {kind, "/noentry", past_end, "/out:" + dll}, dll);
    expect_refused(r, past_end, "section .data: its data (0x7cd149fe bytes at ", {dll});
  }
}

TEST(FixcBackEnds, CoffFileNameOffsetInsideTheStringTableSize) {
  const std::string obj = compile("win-file", "int file_fn(int x) { return x + 5; }\n",
                                  "aarch64-pc-windows-msvc", ".obj");
  // The empty .data section's symbol becomes a file symbol: its auxiliary
  // entry (length 0, no relocations) reads as a string table offset of 0.
  const std::string bad = damaged_copy(obj, [](bytes &b) {
    const size_t symbols = size_t(get(b, 8, 4)), count = size_t(get(b, 12, 4));
    for (size_t i = 0; i < count; ++i) {
      const size_t at = symbols + 18 * i;
      if (strncmp(reinterpret_cast<const char *>(&b[at]), ".data", 8) == 0 && b[at + 16] == 3 &&
          b[at + 17] == 1 && get(b, at + 18, 8) == 0) {
        b[at + 16] = 103;  // C_FILE
        return true;
      }
      i += b[at + 17];
    }
    return false;
  });
  const std::string out = scratch_dir() + "/fixc/file.obj";
  const auto r = link(QEL_LD_PE, {"/relocatable", bad, "/out:" + out}, out);
  expect_refused(r, bad, "file name offset 0 is inside the string table's size field", {out});
}

TEST(FixcBackEnds, ArmStubGroupsWithTheSameSectionName) {
  const std::string target = "armv7a-linux-gnueabihf";
  const std::string a = compile("group-a", "int far_fn(int);\nint a_fn(int x) { return far_fn(x) + 1; }\n",
                                target, ".o", "-fno-function-sections");
  const std::string b = compile("group-b", R"(
int far_fn(int);
int a_fn(int);
int b_fn(int x) { return far_fn(x) + 2; }
void _start(void) {
  register int r0 __asm__("r0") = a_fn(1) + b_fn(2);
  register int r7 __asm__("r7") = 1;  // exit
  __asm__ volatile("svc 0" ::"r"(r0), "r"(r7));
  for (;;) {}
}
)",
                                target, ".o", "-fno-function-sections");
  const std::string far = compile(
      "group-far", "__attribute__((section(\".far\"))) int far_fn(int x) { return x * 3; }\n",
      target);
  // Tiny groups: each input's .text is a group of its own, and each needs
  // a stub to reach .far.
  const std::string out = scratch_dir() + "/fixc/groups.out";
  const auto r = link(QEL_LD,
                      {"-static", "-e", "_start", "--stub-group-size=16",
                       "--section-start=.far=0x10000000", a, b, far, "-o", out},
                      out);
  ASSERT_EQ(r.status, 0) << r.err;
  int status = 0;
  run("timeout 20 qemu-arm '" + out + "'", &status);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 12) << status;
}

}  // namespace
