// Erratum rewrites on linked programs: a program holding an erratum
// sequence is linked by ld.lld-19 without a fix, its site is found by our
// scan, rewritten by the section-writing walkers (an ADR, or a branch to a
// veneer that our stub writer filled) and put back into the program; the
// rewritten program shows the rewrite in llvm-objdump-19 -d and exits
// under qemu-aarch64 with the status of the original.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/qel-error.h"
#include "tests/aarch64-stubs/stub-fixtures.h"

using namespace stub_test;

namespace {

constexpr uint64_t text_address = 0x10000;

bool have_qemu() { return !reloc_test::shell("command -v qemu-aarch64").empty(); }

int run_status(const std::string &program) {
  int status = 0;
  reloc_test::shell("qemu-aarch64 '" + program + "' >/dev/null 2>&1; echo $? > '" + program +
                        ".status'",
                    &status);
  const std::vector<unsigned char> out = reloc_test::read_file(program + ".status");
  return std::atoi(std::string(out.begin(), out.end()).c_str());
}

// Replaces the .text of `linked` by `text` in a copy named `name`.
std::string with_text(const std::string &linked, const std::string &name,
                      const std::vector<uint8_t> &text) {
  const std::string bin = reloc_test::write_file(name + ".bin", text);
  const std::string out = reloc_test::scratch() + "/" + name;
  int status = 0;
  reloc_test::shell("llvm-objcopy-19 --update-section .text='" + bin + "' '" + linked + "' '" +
                        out + "' 2>&1",
                    &status);
  return status == 0 ? out : "";
}

// The disassembly line of the instruction at `address`.
std::string insn_at(const std::string &program, uint64_t address) {
  const std::string listing =
      reloc_test::shell("llvm-objdump-19 -d --no-show-raw-insn '" + program + "'");
  char key[32];
  std::snprintf(key, sizeof key, "\n%8llx:", static_cast<unsigned long long>(address));
  const size_t at = listing.find(key);
  if (at == std::string::npos) return "";
  const size_t end = listing.find('\n', at + 1);
  std::string line = listing.substr(at + std::strlen(key), end - at - std::strlen(key));
  line = std::regex_replace(line, std::regex(R"(\s+)"), " ");
  return line.substr(line.find_first_not_of(' '));
}

// An erratum 843419 program: its ADRP at page offset 0xff8, a load, the
// final load one or two words later, and an 8-byte veneer area after the
// exit.  It exits with the value it loaded (42).
std::string program_843419(bool between) {
  return std::string(".text\n.globl _start\n_start:\n.rept 1022\nnop\n.endr\n"
                     "adrp x0, value\nldr x1, [sp]\n") +
         (between ? "add x2, x1, #1\n" : "") +
         "ldr x0, [x0, :lo12:value]\nmov x8, #93\nsvc #0\n"
         "veneer:\nudf #0\nudf #0\n"
         ".data\n.p2align 3\nvalue: .quad 42\n";
}

// A linked .text and the stub section at its last 8 bytes, as a final
// link lays them out in one output section.
struct laid_out {
  asection output{}, section{}, stub_section{};
  uint64_t veneer;
  explicit laid_out(std::vector<uint8_t> &text) : veneer(text.size() - 8) {
    output.vma = text_address;
    section.output_section = stub_section.output_section = &output;
    section.size = text.size();
    section.owner = instances()[0].file->file;
    stub_section.output_offset = veneer;
    stub_section.size = 8;
    stub_section.contents = text.data() + veneer;
  }
};

struct fix_case {
  const char *name;
  bool between;
  const char *layout;  // more ld.lld-19 options
  unsigned options;
  const char *rewrite;  // "adr", "veneer" or "none"
};

const fix_case fix_cases[] = {
    {"adr", false, "", ERRAT_ADR, "adr"},
    {"adr_and_veneer_near", false, "", ERRAT_ADR | ERRAT_ADRP, "adr"},
    {"veneer", false, "", ERRAT_ADRP, "veneer"},
    {"veneer_one_between", true, "", ERRAT_ADRP, "veneer"},
    {"adr_and_veneer_far", false, "--section-start=.data=0x20000000", ERRAT_ADR | ERRAT_ADRP,
     "veneer"},
    {"adr_only_far", false, "--section-start=.data=0x20000000", ERRAT_ADR, "none"},
};

class erratum_843419_fix : public testing::TestWithParam<fix_case> {};

TEST_P(erratum_843419_fix, rewritten_program_runs_the_same) {
  const fix_case &c = GetParam();
  std::string linked;
  std::vector<uint8_t> text = linked_text(std::string("fix843419_") + c.name,
                                          program_843419(c.between), text_address, c.layout,
                                          "aarch64", &linked);
  ASSERT_FALSE(text.empty());
  const std::vector<uint8_t> original = text;

  // Our scan finds the one site.
  const aarch64_code_span all[] = {{0, text.size()}};
  const std::vector<aarch64_843419_site> sites =
      aarch64_scan_erratum_843419(text, all, text_address);
  ASSERT_EQ(sites.size(), 1u);
  const uint64_t adrp = 0xff8, site = c.between ? 0x1004 : 0x1000;
  EXPECT_EQ(sites[0].adrp_offset, adrp);
  EXPECT_EQ(sites[0].insn_offset, site);
  laid_out layout(text);
  asection &section = layout.section, &stub_section = layout.stub_section;
  const uint64_t veneer = layout.veneer;
  qel *file = section.owner;
  elf_aarch64_stub_entry stub{};
  stub.kind = AARCH64_STUB_ERRATUM_843419;
  stub.target_section = &section;
  stub.target_value = sites[0].insn_offset;
  stub.adrp_offset = sites[0].adrp_offset;
  stub.veneered_insn = sites[0].insn;
  stub.stub_section = (c.options & ERRAT_ADRP) ? &stub_section : nullptr;
  if (stub.stub_section)
    ASSERT_TRUE(aarch64_fill_stub(file, stub.kind, text_address + veneer,
                                  text_address + stub.target_value, 0, text.data() + veneer));

  elf_aarch64_erratum_fix_args args{nullptr, &section, text.data(), c.options};
  reloc_test::capture messages;
  qel_set_error(QEL_E_OK);
  EXPECT_TRUE(_qel_aarch64_erratum_843419_branch_to_stub(&stub.root, &args));

  const std::string patched = with_text(linked, std::string("patched843419_") + c.name, text);
  ASSERT_FALSE(patched.empty());
  const std::string before = insn_at(linked, text_address + adrp);
  const std::string rewrite = c.rewrite;
  if (rewrite == "adr") {
    EXPECT_EQ(stub.kind, uint32_t(AARCH64_STUB_NONE));
    // The ADR yields the address the ADRP gave.
    ASSERT_EQ(before.substr(0, 9), "adrp x0, ");
    EXPECT_EQ(insn_at(patched, text_address + adrp), "adr x0, " + before.substr(9));
    EXPECT_EQ(std::memcmp(text.data() + site, original.data() + site, 4), 0);
  } else if (rewrite == "veneer") {
    EXPECT_EQ(stub.kind, uint32_t(AARCH64_STUB_ERRATUM_843419));
    EXPECT_EQ(std::memcmp(text.data() + adrp, original.data() + adrp, 4), 0);
    EXPECT_EQ(insn_at(patched, text_address + site).find("b 0x" ), 0u)
        << insn_at(patched, text_address + site);
    EXPECT_NE(insn_at(patched, text_address + site).find("<veneer>"), std::string::npos);
    EXPECT_EQ(insn_at(patched, text_address + veneer), insn_at(linked, text_address + site));
    char back[32];
    std::snprintf(back, sizeof back, "b 0x%llx",
                  static_cast<unsigned long long>(text_address + site + 4));
    EXPECT_EQ(insn_at(patched, text_address + veneer + 4).find(back), 0u)
        << insn_at(patched, text_address + veneer + 4);
  } else {
    // ADR alone cannot serve a far page: reported, nothing rewritten.
    EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.begin() + veneer),
              std::vector<uint8_t>(original.begin(), original.begin() + veneer));
    EXPECT_NE(messages.text().find("erratum 843419 immediate 0x"), std::string::npos)
        << messages.text();
    EXPECT_NE(messages.text().find("--fix-cortex-a53-843419=full"), std::string::npos);
    EXPECT_EQ(qel_get_error(), QEL_E_BAD_VALUE);
  }
  if (!have_qemu()) GTEST_SKIP() << "qemu-aarch64 is not installed";
  EXPECT_EQ(run_status(linked), 42);
  EXPECT_EQ(run_status(patched), 42);
}

INSTANTIATE_TEST_SUITE_P(options, erratum_843419_fix, testing::ValuesIn(fix_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// TLS relaxation cancels the veneer planned for its ADRP, and only that one.
TEST(erratum_843419_fix, relaxation_drops_the_planned_veneer) {
  asection section{}, other{};
  elf_aarch64_stub_entry stubs[3]{};
  stubs[0].target_section = &other;
  stubs[1].target_section = &section;
  stubs[1].adrp_offset = 0x10;
  stubs[2].target_section = &section;
  stubs[2].adrp_offset = 0xff8;
  for (elf_aarch64_stub_entry &s : stubs) {
    s.kind = AARCH64_STUB_ERRATUM_843419;
    if (s.target_section == &other) s.adrp_offset = 0xff8;
  }
  elf_aarch64_drop_veneer_args args{0xff8, &section};
  bool go_on = true;
  for (elf_aarch64_stub_entry &s : stubs) go_on = go_on && elf64_aarch64_drop_843419_veneer(&s.root, &args);
  EXPECT_FALSE(go_on);
  EXPECT_EQ(stubs[0].kind, uint32_t(AARCH64_STUB_ERRATUM_843419));
  EXPECT_EQ(stubs[1].kind, uint32_t(AARCH64_STUB_ERRATUM_843419));
  EXPECT_EQ(stubs[2].kind, uint32_t(AARCH64_STUB_NONE));
}

// A site whose ADRP a relocation of the input rewrote (a damaged type at
// its place) is no erratum sequence any more: its veneer is cancelled and
// the section is left as relocated.
TEST(erratum_843419_fix, site_without_its_adrp_is_left_alone) {
  std::vector<uint8_t> text(16, 0);  // udf where the ADRP was
  const std::vector<uint8_t> before = text;
  asection output{}, section{};
  section.output_section = &output;
  section.size = text.size();
  elf_aarch64_stub_entry stub{};
  stub.kind = AARCH64_STUB_ERRATUM_843419;
  stub.target_section = &section;
  stub.target_value = 8;
  elf_aarch64_erratum_fix_args args{nullptr, &section, text.data(), ERRAT_ADR};
  EXPECT_TRUE(_qel_aarch64_erratum_843419_branch_to_stub(&stub.root, &args));
  EXPECT_EQ(stub.kind, uint32_t(AARCH64_STUB_NONE));
  EXPECT_EQ(text, before);
}

TEST(erratum_835769_fix, rewritten_program_runs_the_same) {
  std::string linked;
  std::vector<uint8_t> text = linked_text(
      "fix835769",
      ".text\n.globl _start\n_start:\nmov x3, #7\nmov x4, #5\nmov x5, #2\n"
      "ldr x1, [sp]\nmadd x0, x3, x4, x5\nadd x0, x0, x1\nmov x8, #93\nsvc #0\n"
      "veneer:\nudf #0\nudf #0\n",
      text_address, "", "aarch64", &linked);
  ASSERT_FALSE(text.empty());
  const aarch64_code_span all[] = {{0, text.size()}};
  const std::vector<aarch64_835769_site> sites = aarch64_scan_erratum_835769(text, all);
  ASSERT_EQ(sites.size(), 1u);
  EXPECT_EQ(sites[0].insn_offset, 16u);
  laid_out layout(text);
  asection &section = layout.section, &stub_section = layout.stub_section;
  const uint64_t veneer = layout.veneer;
  qel *file = section.owner;
  elf_aarch64_stub_entry stub{};
  stub.kind = AARCH64_STUB_ERRATUM_835769;
  stub.target_section = &section;
  stub.target_value = sites[0].insn_offset;
  stub.veneered_insn = sites[0].insn;
  stub.stub_section = &stub_section;
  ASSERT_TRUE(aarch64_fill_stub(file, stub.kind, text_address + veneer,
                                text_address + stub.target_value, stub.veneered_insn,
                                text.data() + veneer));
  elf_aarch64_erratum_fix_args args{nullptr, &section, text.data(), 0};
  EXPECT_TRUE(elf64_aarch64_branch_to_835769_veneer(&stub.root, &args));

  const std::string patched = with_text(linked, "patched835769", text);
  ASSERT_FALSE(patched.empty());
  EXPECT_NE(insn_at(patched, text_address + 16).find("<veneer>"), std::string::npos);
  EXPECT_EQ(insn_at(patched, text_address + veneer), "madd x0, x3, x4, x5");
  EXPECT_EQ(insn_at(patched, text_address + veneer + 4).find("b 0x10014"), 0u);
  if (!have_qemu()) GTEST_SKIP() << "qemu-aarch64 is not installed";
  EXPECT_EQ(run_status(linked), 38);
  EXPECT_EQ(run_status(patched), 38);
}

// A veneer beyond a branch's reach is reported; the branch is written all
// the same.
TEST(erratum_835769_fix, veneer_out_of_range_is_reported) {
  std::vector<uint8_t> text(8, 0);
  qel *file = instances()[0].file->file;
  asection output{}, section{}, stub_output{}, stub_section{};
  output.vma = 0x10000;
  stub_output.vma = 0x10000 + 0x8000008;
  section.output_section = &output;
  section.size = text.size();
  section.owner = file;
  stub_section.output_section = &stub_output;
  elf_aarch64_stub_entry stub{};
  stub.kind = AARCH64_STUB_ERRATUM_835769;
  stub.target_section = &section;
  stub.target_value = 4;
  stub.stub_section = &stub_section;
  elf_aarch64_erratum_fix_args args{nullptr, &section, text.data(), 0};
  reloc_test::capture messages;
  EXPECT_TRUE(elf64_aarch64_branch_to_835769_veneer(&stub.root, &args));
  EXPECT_NE(messages.text().find("erratum 835769 stub out of range (input file too large)"),
            std::string::npos)
      << messages.text();
  EXPECT_EQ(word(text, 1) >> 26, 0x05u);  // still a B
  // A stub whose offset lies past the section is refused, not written.
  stub.target_value = 8;
  const std::vector<uint8_t> before = text;
  EXPECT_TRUE(elf64_aarch64_branch_to_835769_veneer(&stub.root, &args));
  EXPECT_EQ(text, before);
}

}  // namespace
