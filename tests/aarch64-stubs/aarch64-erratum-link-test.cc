// Erratum fixes in qel-ld's links: the 843419 sequences qel-ld rewrites
// with --fix-cortex-a53-843419 are those ld.lld-19 --fix-cortex-a53-843419
// patches for the same layout, apart from the table of cases the scans
// take differently; the 835769 pairs that qel-ld --fix-cortex-a53-835769
// sends to veneers are the table's sites; without the options the code
// is what ld.lld-19 writes without them.
#include <gtest/gtest.h>

#include <map>
#include <regex>

#include "tests/aarch64-stubs/erratum-cases.h"
#include "tests/aarch64-stubs/stub-fixtures.h"

using namespace stub_test;

namespace {

constexpr uint64_t text_address = 0x10000;

// Links `object` with qel-ld; the output's path, or "" after a failure.
std::string qel_ld(const std::string &name, const std::string &object,
                   const std::string &flags, std::string *log) {
  const std::string out = reloc_test::scratch() + "/" + name + ".qel";
  int status = 0;
  *log = reloc_test::shell(std::string(QEL_LD) + " " + flags + " -o '" + out + "' '" +
                               object + "' 2>&1",
                           &status);
  return status == 0 ? out : "";
}

// The instructions of a program's code by address, as llvm-objdump-19 -d
// shows them (spaces squeezed), with the symbol a branch names.
std::map<uint64_t, std::string> listing(const std::string &program) {
  const std::string text =
      reloc_test::shell("llvm-objdump-19 -d --no-show-raw-insn '" + program + "'");
  std::map<uint64_t, std::string> out;
  const std::regex line(R"(^\s*([0-9a-f]+):\s+(.*)$)");
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string l = text.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(l, m, line))
      out[std::stoull(m[1], nullptr, 16)] =
          std::regex_replace(std::string(m[2]), std::regex(R"(\s+)"), " ");
    start = end + 1;
  }
  return out;
}

bool starts_with(const std::string &s, const char *prefix) { return s.rfind(prefix, 0) == 0; }

// The words of .text from `from` to `to` (exclusive) in a listing.
std::vector<std::string> code_between(const std::map<uint64_t, std::string> &code,
                                      uint64_t from, uint64_t to) {
  std::vector<std::string> out;
  for (auto it = code.lower_bound(from); it != code.end() && it->first < to; ++it)
    out.push_back(it->second);
  return out;
}

TEST(erratum_843419_link, rewritten_sites_agree_with_lld_apart_from_the_table) {
  std::string log;
  const std::string object =
      reloc_test::assemble("link843419", candidates_source(), "aarch64", &log);
  ASSERT_FALSE(object.empty()) << log;
  const std::string layout = "-e 0 --section-start=.text=" + hex(text_address);
  const std::string lld = reloc_test::link("link843419", {object},
                                           "--fix-cortex-a53-843419 " + layout, &log);
  ASSERT_FALSE(lld.empty()) << log;
  const std::string ours = qel_ld("link843419", object, "--fix-cortex-a53-843419 " + layout, &log);
  ASSERT_FALSE(ours.empty()) << log;
  const std::set<uint64_t> lld_sites = lld_patched_sites(lld);
  const std::map<uint64_t, std::string> code = listing(ours);

  const std::vector<uint64_t> adrps = candidate_adrps(text_address);
  unsigned rewritten = 0, as_adr = 0, agreeing = 0;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const candidate &c = candidates[i];
    SCOPED_TRACE(c.name);
    const uint64_t adrp = adrps[i];
    ASSERT_TRUE(code.count(adrp));
    // The literal lies within 1 MiB of every ADRP: each site becomes an
    // ADR with the same destination, and no veneer is branched to.
    const bool adr = starts_with(code.at(adrp), "adr x0, ");
    const bool veneer = code.count(adrp + c.ours) &&
                        code.at(adrp + c.ours).find("<e843419@") != std::string::npos;
    EXPECT_FALSE(veneer);
    EXPECT_EQ(adr, c.ours != 0) << code.at(adrp);
    if (adr) {
      // The page the ADRP gave.
      EXPECT_NE(code.at(adrp).find(hex(text_address)), std::string::npos) << code.at(adrp);
      ++as_adr;
    } else {
      EXPECT_TRUE(starts_with(code.at(adrp), "adrp x0, ")) << code.at(adrp);
    }
    rewritten += adr || veneer;
    const bool lld_rewrote = lld_sites.count(adrp + 8) || lld_sites.count(adrp + 12);
    if (lld_only_candidate(c))
      EXPECT_TRUE(lld_rewrote);
    else if (c.lld)
      EXPECT_TRUE(lld_rewrote && adr) << "ld.lld-19 and qel-ld disagree";
    else
      EXPECT_FALSE(lld_rewrote);
    agreeing += c.lld && adr && lld_rewrote;
  }
  // The data region at the section's end is left alone by both.
  EXPECT_EQ(lld_sites.size(), agreeing + lld_only.size());
  RecordProperty("sites_qel_ld", int(rewritten));
  RecordProperty("sites_lld", int(lld_sites.size()));
  RecordProperty("sites_agreeing", int(agreeing));
  EXPECT_EQ(as_adr, rewritten);
}

TEST(erratum_843419_link, without_the_option_nothing_changes) {
  std::string log;
  const std::string object =
      reloc_test::assemble("plain843419", candidates_source(), "aarch64", &log);
  ASSERT_FALSE(object.empty()) << log;
  const std::string layout = "-e 0 --section-start=.text=" + hex(text_address);
  const std::string lld = reloc_test::link("plain843419", {object}, layout, &log);
  ASSERT_FALSE(lld.empty()) << log;
  const std::string ours = qel_ld("plain843419", object, layout, &log);
  ASSERT_FALSE(ours.empty()) << log;
  const std::map<uint64_t, std::string> a = listing(lld), b = listing(ours);
  const uint64_t end = candidate_adrps(text_address).back() + 0x1000;
  EXPECT_EQ(code_between(a, text_address, end), code_between(b, text_address, end));
  EXPECT_EQ(reloc_test::shell("llvm-objdump-19 -t '" + ours + "' | grep -c e843419"), "0\n");
}

// The 835769 pairs, one after the other after _start; each site's
// multiply-accumulate becomes a branch to its veneer, which holds it and
// branches back.
TEST(erratum_835769_link, veneered_pairs_are_the_table_sites) {
  std::string source = ".text\n.globl _start\n_start:\nret\n";
  for (const erratum_835769_row &r : erratum_835769_rows)
    source += std::string(r.access) + "\n" + r.mac + "\n";
  std::string log;
  const std::string object = reloc_test::assemble("link835769", source, "aarch64", &log);
  ASSERT_FALSE(object.empty()) << log;
  const std::string layout = "-e 0 --section-start=.text=" + hex(text_address);
  const std::string plain = qel_ld("plain835769", object, layout, &log);
  ASSERT_FALSE(plain.empty()) << log;
  const std::string fixed =
      qel_ld("link835769", object, "--fix-cortex-a53-835769 " + layout, &log);
  ASSERT_FALSE(fixed.empty()) << log;
  const std::map<uint64_t, std::string> before = listing(plain), after = listing(fixed);
  unsigned sites = 0, want = 0;
  const std::regex to_veneer(R"(^b 0x([0-9a-f]+) <__erratum_835769_veneer_\d+>$)");
  for (size_t i = 0; i < erratum_835769_rows.size(); ++i) {
    const erratum_835769_row &r = erratum_835769_rows[i];
    SCOPED_TRACE(std::string(r.access) + "; " + r.mac);
    const uint64_t mac = text_address + 4 + 8 * i + 4;
    ASSERT_TRUE(after.count(mac) && before.count(mac));
    std::smatch m;
    const bool veneered = std::regex_match(after.at(mac), m, to_veneer);
    EXPECT_EQ(veneered, r.site) << after.at(mac);
    want += r.site;
    if (!veneered) {
      EXPECT_EQ(after.at(mac), before.at(mac));
      continue;
    }
    ++sites;
    const uint64_t veneer = std::stoull(m[1], nullptr, 16);
    ASSERT_TRUE(after.count(veneer) && after.count(veneer + 4));
    EXPECT_EQ(after.at(veneer), before.at(mac));
    EXPECT_EQ(after.at(veneer + 4).find("b " + hex(mac + 4)), 0u) << after.at(veneer + 4);
  }
  EXPECT_EQ(sites, want);
  RecordProperty("sites_835769", int(sites));
  // Without the option the program is that of the fixed link's inputs.
  EXPECT_EQ(reloc_test::shell("llvm-objdump-19 -t '" + plain + "' | grep -c erratum_835769"),
            "0\n");
}

}  // namespace
