// The erratum sequences of the scan and link tests.
#include "tests/aarch64-stubs/erratum-cases.h"

#include <algorithm>
#include <cstring>
#include <regex>

#include "tests/reloc/reloc-fixtures.h"

namespace stub_test {

// Holds the instruction sequences for both errata and turns the 843419 ones into a program whose
// ADRP addresses are known in advance. `candidates_source` writes the assembly and
// `candidate_adrps` repeats its layout arithmetic, so a change to the prologue, alignment or
// padding in one must be made in the other. After linking, `lld_patched_sites` recovers the
// addresses the linker patched, to be compared with an ADRP's address plus its candidate's `ours`.
// The rows start mostly at page offset 0xff8 and vary one thing at a time: the position, the
// second access, what stands between, or the final access.
const std::vector<candidate> candidates = {
    {"load then load", 0xff8, {"ldr x1, [x1]", "ldr x2, [x0, #8]"}, 8, true},
    {"store then load", 0xff8, {"str x1, [x2]", "ldr x2, [x0]"}, 8, true},
    {"at 0xffc", 0xffc, {"ldr x1, [x1]", "ldr x2, [x0, #8]"}, 8, true},
    {"at 0xff4", 0xff4, {"ldr x1, [x1]", "ldr x2, [x0, #8]"}, 0, false},
    {"at 0x000", 0x000, {"ldr x1, [x1]", "ldr x2, [x0, #8]"}, 0, false},
    {"load pair second", 0xff8, {"ldp x1, x2, [x3]", "ldr x4, [x0]"}, 0, false},
    {"non-temporal load pair", 0xff8, {"ldnp x1, x2, [x3]", "ldr x4, [x0]"}, 0, false},
    {"store pair second", 0xff8, {"stp x1, x2, [x3]", "ldr x4, [x0]"}, 8, true},
    {"one between", 0xff8, {"ldr x1, [x1]", "add x5, x5, #1", "str x2, [x0, #16]"}, 12, true},
    {"nop between", 0xff8, {"ldr x1, [x1]", "nop", "ldr x2, [x0]"}, 12, true},
    {"base moved between", 0xff8, {"ldr x1, [x1]", "add x0, x0, #1", "ldr x2, [x0]"}, 12, true},
    {"other base", 0xff8, {"ldr x1, [x1]", "ldr x2, [x3]"}, 0, false},
    {"no access second", 0xff8, {"add x1, x1, #1", "ldr x2, [x0]"}, 0, false},
    {"register offset last", 0xff8, {"ldr x1, [x1]", "ldr x2, [x1, x0]"}, 0, false},
    {"pre-index last", 0xff8, {"ldr x1, [x1]", "str x2, [x0, #8]!"}, 0, false},
    {"unscaled last", 0xff8, {"ldr x1, [x1]", "ldur x2, [x0, #1]"}, 0, false},
    {"post-index second", 0xff8, {"ldr x1, [x2], #8", "ldr x3, [x0]"}, 8, true},
    {"exclusive second", 0xff8, {"ldxr x1, [x2]", "ldr x3, [x0]"}, 8, true},
    {"exclusive store pair", 0xff8, {"stxp w5, x1, x2, [x3]", "ldr x4, [x0]"}, 8, true},
    {"q register second", 0xff8, {"ldr q1, [x2]", "ldr x3, [x0]"}, 8, true},
    {"literal second", 0xff8, {"ldr x1, lit", "ldr x2, [x0]"}, 8, true},
    {"byte access last", 0xff8, {"str x1, [x2]", "ldrb w3, [x0, #1]"}, 8, true},
    {"s register last", 0xff8, {"str x1, [x2]", "ldr s0, [x0]"}, 8, true},
    {"prefetch second", 0xff8, {"prfm pldl1keep, [x1]", "ldr x2, [x0]"}, 8, true},
    {"prefetch last", 0xff8, {"ldr x1, [x1]", "prfm pldl1keep, [x0]"}, 8, true},
    {"lane store second", 0xff8, {"st1 {v0.s}[1], [x1]", "str x2, [x0]"}, 8, true},
    {"first access wins", 0xff8, {"ldr x1, [x1]", "ldr x2, [x0]", "ldr x3, [x0, #8]"}, 8, true},
    {"32-bit accesses", 0xff8, {"ldr w1, [x1]", "ldr w0, [x0, #4]"}, 8, true},
    {"second based on the adrp", 0xff8, {"ldr x1, [x0]", "ldr x2, [x0]"}, 8, true},
    // Taken by our scan only.
    {"structure load second", 0xff8, {"ld1 {v0.16b}, [x1]", "ldr x2, [x0]"}, 8, false},
    {"second writes the base", 0xff8, {"ldr x0, [x1]", "ldr x2, [x0]"}, 8, false},
    {"branch between", 0xffc, {"ldr x1, [x1]", "b 1f", "ldr x2, [x0]", "1:"}, 12, false},
    // Patched by ld.lld-19 only: an exclusive load pair counts as a load pair.
    {"exclusive load pair second", 0xff8, {"ldaxp x1, x2, [x3]", "ldr x4, [x0]"}, 0, false},
};
// Entries are matched by text with a candidate's `name`, so renaming a candidate means renaming it
// here as well.
const std::vector<const char *> lld_only = {"exclusive load pair second"};

// Addresses of the candidates' ADRPs: each starts on a new page, at its
// page offset, after a first page that holds _start and the literal.
std::vector<uint64_t> candidate_adrps(uint64_t text_address) {
  std::vector<uint64_t> out;
  // The first page holds `ret`, 4 bytes, and the `lit` quad, 8 bytes.
  uint64_t pos = text_address + 12;
  for (const candidate &c : candidates) {
    // Rounds up to the next page as `.p2align 12` does; the two agree only if `text_address` is
    // itself page-aligned. From 0x10000 the position 0x1000c becomes 0x11000, and the first ADRP
    // lands at 0x11ff8. Its two loads end at 0x12004, so the next candidate starts from 0x13000.
    pos = (pos + 0xfff) & ~uint64_t(0xfff);
    pos += c.page_offset;
    out.push_back(pos);
    pos += 4;
    // An entry ending in a colon is a label and takes no space; other entries count as one 4-byte
    // instruction. An entry must therefore be nonempty and must not expand to several
    // instructions.
    for (const char *insn : c.after) pos += insn[std::strlen(insn) - 1] == ':' ? 0 : 4;
  }
  return out;
}

// One page per candidate; a data region holding the words of an erratum
// sequence at a page offset of 0xff8 ends the section.
std::string candidates_source() {
  std::string s = ".text\n.globl _start\n_start:\nret\nlit: .quad 0\n";
  for (const candidate &c : candidates) {
    // The padding is counted in instructions: 0xff8 / 4 = 1022 nops put the ADRP at 0xff8. A page
    // offset must be a multiple of four.
    s += ".p2align 12\n.rept " + std::to_string(c.page_offset / 4) + "\nnop\n.endr\n";
    s += "adrp x0, lit\n";
    for (const char *insn : c.after) s += std::string(insn) + "\n";
  }
  // The first three words encode the "load then load" sequence, and 1022 nops bring them to offset
  // 0xff8. Because they come from `.word`, the assembler marks them as data with a mapping symbol,
  // so a scan that honours those symbols must not report them.
  s += ".p2align 12\n.rept 1022\nnop\n.endr\n"
       ".word 0x90000000, 0xf9400021, 0xf9400402, 0\n";
  return s;
}

// Addresses of the instructions ld.lld-19 sent to a patch.
std::set<uint64_t> lld_patched_sites(const std::string &linked) {
  const std::string listing = reloc_test::shell("llvm-objdump-19 -d --no-show-raw-insn '" +
                                                linked + "'");
  std::set<uint64_t> sites;
  // The linker replaces the faulty access with a branch to a patch symbol that has this prefix.
  // The captured group is the address of that branch, which is the patched site, and not the
  // branch's target.
  const std::regex line(R"(^\s*([0-9a-f]+):\s+b\s+0x[0-9a-f]+ <__CortexA53843419_)");
  size_t start = 0;
  while (start < listing.size()) {
    size_t end = listing.find('\n', start);
    // The last line may lack a newline; its end is then the end of the listing.
    if (end == std::string::npos) end = listing.size();
    std::smatch m;
    // The match results point into this string, so it needs a name and must outlive the use of
    // `m[1]`.
    const std::string l = listing.substr(start, end - start);
    if (std::regex_search(l, m, line)) sites.insert(std::stoull(m[1], nullptr, 16));
    start = end + 1;
  }
  return sites;
}

bool lld_only_candidate(const candidate &c) {
  // Compares the characters, since equal literals need not share an address.
  return std::any_of(lld_only.begin(), lld_only.end(),
                     [&](const char *n) { return std::strcmp(n, c.name) == 0; });
}

// A pair is a site when a memory access is followed by a 64-bit multiply-accumulate that does not
// use a general register the access loaded. `mul` is `madd` with the zero register as Ra, so it
// accumulates nothing. For a load pair both destinations count: x6 feeding Rm clears the pair just
// as x1 would. Reading w1 also depends on a load of x1, as the `smsubl` row shows.
const std::vector<erratum_835769_row> erratum_835769_rows = {
    {"ldr x1, [x2]", "madd x0, x3, x4, x5", true},
    {"ldr x1, [x2]", "mul x0, x3, x4", false},  // Ra = 31
    {"ldr x1, [x2]", "madd x0, x1, x3, x4", false},  // the load feeds Rn
    {"ldr x1, [x2]", "madd x0, x3, x1, x4", false},  // ... Rm
    {"ldr x1, [x2]", "msub x0, x3, x4, x1", false},  // ... Ra
    {"str x1, [x2]", "madd x0, x1, x3, x4", true},   // a store never feeds it
    {"ldr d1, [x2]", "madd x0, x1, x3, x4", true},   // SIMD and FP loads neither
    {"ldp x1, x6, [x2]", "madd x0, x3, x6, x5", false},
    {"ldp x1, x6, [x2]", "madd x0, x3, x4, x5", true},
    {"ldr x1, [x2]", "smaddl x0, w3, w4, x5", true},
    {"ldr x1, [x2]", "umsubl x0, w3, w4, x5", true},
    {"ldr x1, [x2]", "smsubl x0, w1, w4, x5", false},
    {"ldr x1, [x2]", "madd w0, w3, w4, w5", false},  // 32-bit
    {"ldr x1, [x2]", "smulh x0, x3, x4", false},
    {"ldr x1, [x2]", "umulh x0, x3, x4", false},
    {"add x1, x1, #1", "madd x0, x3, x4, x5", false},
    {"ld1 {v0.16b}, [x1]", "madd x0, x1, x3, x4", true},
    {"ldxr x1, [x2]", "madd x0, x3, x4, x5", true},
};

}  // namespace stub_test
