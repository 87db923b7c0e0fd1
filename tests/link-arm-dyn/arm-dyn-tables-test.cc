// The dynamic tables of qel-ld's ARM outputs against ld.lld-19's of the
// same command lines, by `llvm-readelf-19 --dyn-syms -V -d -r` facts
// (tests/link-dyn/readelf-facts.cc lists what is compared), and qel-ld's
// PLT entries read back from the output: the first entry, the ARM entry
// with and without the Thumb entry stub, the long form of --long-plt and
// the Thumb-only form, each word against the form the linker lays out
// for the GOT slot of its JUMP_SLOT relocation (ld.lld-19 lays out PLTs of
// its own, so these are not compared with its outputs).
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/link-arm-dyn/arm-dyn.h"

namespace linkdyn {
namespace {

// The versioned shared object of tests/link-dyn, built for ARM and Thumb.
TEST_F(arm_dyn, VersionedSharedObjectAndItsUsersHaveTheSameTables) {
  const std::string map = dir.file("lib.map");
  write_file(map, VERSION_SCRIPT);
  const std::string main_src = "#include <stdio.h>\nint foo(void); int bar(void);\n"
                               "extern int data_item;\n"
                               "int main(void) { printf(\"%d %d %d\\n\", foo(), bar(),"
                               " data_item); return foo(); }\n";
  for (const isa &i : ISAS) {
    SCOPED_TRACE(i.name);
    const std::string obj = cc(std::string("lib-") + i.name, VERSIONED, i.flags + " -fPIC");
    ASSERT_TRUE(link_both(shared({"-soname", "libver.so", "--version-script", map, "-z", "now",
                                  "--hash-style=both", obj}),
                          "libver.so"));
    expect_same_facts("libver.so");
    for (bool pie : {true, false}) {
      const std::string main = cc(std::string("main-") + i.name, main_src,
                                  i.flags + (pie ? " -fPIE" : " -fno-pic"));
      ASSERT_TRUE(link_each({main, "@/libver.so"}, "main", pie));
      expect_same_facts("main");
      EXPECT_EQ(expect_same_run("main").status, 2);
    }
  }
}

// The tag sets and relocation types of programs and shared objects in
// each mode the options choose.
TEST_F(arm_dyn, OutputsOfEachModeHaveTheSameTables) {
  const std::string pie = cc("pie", "#include <stdio.h>\n"
                                    "static int x = 3; int *px = &x;\n"
                                    "int main(void) { printf(\"%d\\n\", *px); return 0; }\n",
                             "-fPIE");
  const std::string fixed = cc("fixed", "#include <stdio.h>\n"
                                        "int main(void) { puts(\"x\"); return 0; }\n",
                               "-mthumb -fno-pic");
  const std::string lib = cc("lib", "#include <stdio.h>\n"
                                    "int which(void) { return 1; }\n"
                                    "int ask(void) { return which() + puts(\"\"); }\n"
                                    "int *ptr = 0; int **self = &ptr;\n",
                             "-fPIC");
  const std::string unused = dir.file("libunused.so");
  struct row {
    const char *name;
    std::vector<std::string> args;
    enum { PIE, FIXED, SHARED } kind;
  };
  const std::vector<row> rows = {
      {"pie", {pie}, row::PIE},
      {"pie-now", {"-z", "now", pie}, row::PIE},
      {"pie-sysv", {"--hash-style=sysv", pie}, row::PIE},
      {"pie-gnu-norelro", {"--hash-style=gnu", "-z", "norelro", pie}, row::PIE},
      {"pie-rpath", {"-rpath", "/opt/lib", "--export-dynamic", pie}, row::PIE},
      {"pie-as-needed", {pie, "--as-needed", "-lm", "--no-as-needed"}, row::PIE},
      {"fixed", {fixed}, row::FIXED},
      {"fixed-now", {"-z", "now", fixed}, row::FIXED},
      {"lib", {"-soname", "libx.so", lib}, row::SHARED},
      {"lib-symbolic", {"-Bsymbolic", lib}, row::SHARED},
      {"lib-now-rpath", {"-z", "now", "-rpath", "/opt/lib", lib}, row::SHARED},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_TRUE(link_both(r.kind == row::SHARED ? shared(r.args)
                                                : program(r.args, r.kind == row::PIE),
                          r.name));
    expect_same_facts(r.name);
  }
}

// The words of one output section and its address, read back with
// llvm-readelf-19 -x.
struct section_words {
  uint32_t address = 0;
  std::vector<uint32_t> words;
  uint32_t at(uint32_t address_of_word) const {
    const uint32_t i = (address_of_word - address) / 4;
    return i < words.size() ? words[i] : 0xdeadbeef;
  }
};

section_words read_words(const std::string &file, const char *section) {
  const testlib::process_result r = testlib::run_process(LLVM_READELF, {"-x", section, file});
  EXPECT_EQ(r.status, 0) << r.err;
  section_words out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, 2, "0x") != 0) continue;
    if (out.words.empty()) out.address = uint32_t(std::stoul(line.substr(0, 10), nullptr, 16));
    // Four columns of eight digits after the address, blank when the
    // section ends, then the characters.
    std::istringstream fields(line.substr(11, 35));
    for (std::string bytes; fields >> bytes;) {
      // The dump shows the bytes in file order: a little-endian word.
      const uint32_t b = uint32_t(std::stoul(bytes, nullptr, 16));
      out.words.push_back((b >> 24) | ((b >> 8) & 0xff00) | ((b << 8) & 0xff0000) | (b << 24));
    }
  }
  return out;
}

// The GOT slots of FILE's JUMP_SLOT relocations, in table order, with
// their symbols.
std::vector<std::pair<uint32_t, std::string>> jump_slots(const std::string &file) {
  const testlib::process_result r = testlib::run_process(LLVM_READELF, {"-r", file});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::pair<uint32_t, std::string>> out;
  std::istringstream in(r.out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string offset, info, type, value, name;
    fields >> offset >> info >> type >> value >> name;
    if (type == "R_ARM_JUMP_SLOT") out.push_back({uint32_t(std::stoul(offset, nullptr, 16)), name});
  }
  return out;
}

// One PLT entry as read back: where it starts, whether the Thumb stub
// goes before it, and the GOT slot it loads.
struct plt_entry {
  uint32_t address;
  bool thumb_stub;
  uint32_t slot;
};

constexpr uint32_t THUMB_STUB = 0xe7fd4778;  // bx pc; b .-6 (to the ARM entry)

// Decodes the ARM entries after the first entry; a word of no known form
// ends the walk with a test failure.
std::vector<plt_entry> arm_plt_entries(const section_words &plt, size_t count, bool long_plt) {
  std::vector<plt_entry> out;
  uint32_t at = plt.address + 20;
  for (size_t n = 0; n < count; n++) {
    plt_entry e{at, false, 0};
    if (plt.at(at) == THUMB_STUB) {
      e.thumb_stub = true;
      at += 4;
      e.address = at;
    }
    const uint32_t w0 = plt.at(at), w1 = plt.at(at + 4), w2 = plt.at(at + 8);
    uint32_t d = 0;
    if (long_plt) {
      const uint32_t w3 = plt.at(at + 12);
      EXPECT_EQ(w0 & 0xfffffff0, 0xe28fc200u) << std::hex << at;
      EXPECT_EQ(w1 & 0xffffff00, 0xe28cc600u) << std::hex << at;
      EXPECT_EQ(w2 & 0xffffff00, 0xe28cca00u) << std::hex << at;
      EXPECT_EQ(w3 & 0xfffff000, 0xe5bcf000u) << std::hex << at;
      d = ((w0 & 0xf) << 28) | ((w1 & 0xff) << 20) | ((w2 & 0xff) << 12) | (w3 & 0xfff);
      at += 16;
    } else {
      EXPECT_EQ(w0 & 0xffffff00, 0xe28fc600u) << std::hex << at;
      EXPECT_EQ(w1 & 0xffffff00, 0xe28cca00u) << std::hex << at;
      EXPECT_EQ(w2 & 0xfffff000, 0xe5bcf000u) << std::hex << at;
      d = ((w0 & 0xff) << 20) | ((w1 & 0xff) << 12) | (w2 & 0xfff);
      at += 12;
    }
    e.slot = e.address + 8 + d;
    out.push_back(e);
  }
  return out;
}

// The first ARM entry and the lazy GOT: the PLT's GOT header (.dynamic,
// 0, 0) and each slot at the start of .plt until the loader binds it.
void expect_arm_plt_header(const std::string &file, const section_words &plt) {
  const section_words gotplt = read_words(file, ".got.plt");
  EXPECT_EQ(plt.at(plt.address), 0xe52de004u);       // str lr, [sp, #-4]!
  EXPECT_EQ(plt.at(plt.address + 4), 0xe59fe004u);   // ldr lr, [pc, #4]
  EXPECT_EQ(plt.at(plt.address + 8), 0xe08fe00eu);   // add lr, pc, lr
  EXPECT_EQ(plt.at(plt.address + 12), 0xe5bef008u);  // ldr pc, [lr, #8]!
  EXPECT_EQ(plt.at(plt.address + 16), gotplt.address - plt.address - 16);
  ASSERT_GE(gotplt.words.size(), 3u);
  EXPECT_NE(gotplt.words[0], 0u);  // .dynamic
  EXPECT_EQ(gotplt.words[1], 0u);
  EXPECT_EQ(gotplt.words[2], 0u);
  for (size_t i = 3; i < gotplt.words.size(); i++)
    EXPECT_EQ(gotplt.words[i], plt.address) << "slot " << i;
}

// Thumb code calls `from_thumb` with a tail branch (b.w, which cannot
// change state: its entry gets the Thumb stub); ARM code calls the others.
const char *const THUMB_TAIL_CALL =
    "  .syntax unified\n  .text\n  .thumb\n  .globl tail\n  .type tail, %function\n"
    "  .thumb_func\ntail:\n  b.w from_thumb\n"
    "  .arm\n  .globl arm_calls\n  .type arm_calls, %function\narm_calls:\n"
    "  push {r4, lr}\n  bl first\n  bl second\n  pop {r4, pc}\n"
    "  .section .note.GNU-stack, \"\", %progbits\n";

TEST_F(arm_dyn, PltEntriesHaveTheirLaidOutForms) {
  const std::string calls = cc("calls", THUMB_TAIL_CALL, "-x assembler");
  for (bool long_plt : {false, true}) {
    SCOPED_TRACE(long_plt ? "--long-plt" : "short entries");
    std::vector<std::string> args = {"-shared", calls};
    if (long_plt) args.insert(args.begin(), "--long-plt");
    std::string err;
    ASSERT_EQ(link(linker::QEL, args, "libplt.so", &err), 0) << err;
    const std::string file = out_dir(linker::QEL) + "/libplt.so";
    const section_words plt = read_words(file, ".plt");
    expect_arm_plt_header(file, plt);
    const auto slots = jump_slots(file);
    ASSERT_EQ(slots.size(), 3u);
    const std::vector<plt_entry> entries = arm_plt_entries(plt, slots.size(), long_plt);
    std::map<std::string, bool> stubs;
    for (size_t i = 0; i < entries.size(); i++) {
      EXPECT_EQ(entries[i].slot, slots[i].first) << slots[i].second;
      stubs[slots[i].second] = entries[i].thumb_stub;
    }
    EXPECT_EQ(stubs, (std::map<std::string, bool>{
                         {"first", false}, {"from_thumb", true}, {"second", false}}));
    // llvm-objdump-19 reads the same instructions in the entry.
    const testlib::process_result d =
        testlib::run_process(LLVM_OBJDUMP, {"-d", "-j", ".plt", file});
    EXPECT_EQ(d.status, 0) << d.err;
    for (const char *form : {"str\tlr, [sp, #-0x4]!", "add\tr12, pc, #", "add\tr12, r12, #",
                             "ldr\tpc, [r12, #"})
      EXPECT_NE(d.out.find(form), std::string::npos) << form << "\n" << d.out;
  }
}

// The PLT's mapping symbols tell a disassembler its Thumb stubs, ARM code
// and data words apart.
TEST_F(arm_dyn, PltMappingSymbolsNameCodeAndData) {
  const std::string calls = cc("calls", THUMB_TAIL_CALL, "-x assembler");
  std::string err;
  ASSERT_EQ(link(linker::QEL, {"-shared", calls}, "libplt.so", &err), 0) << err;
  const std::string file = out_dir(linker::QEL) + "/libplt.so";
  const testlib::process_result d = testlib::run_process(LLVM_OBJDUMP, {"-d", "-j", ".plt", file});
  ASSERT_EQ(d.status, 0) << d.err;
  const section_words plt = read_words(file, ".plt");
  char header_data[64];
  snprintf(header_data, sizeof header_data, "%x:", plt.address + 16);
  const size_t at = d.out.find(header_data);
  ASSERT_NE(at, std::string::npos) << d.out;
  EXPECT_NE(d.out.substr(at, d.out.find('\n', at) - at).find(".word"), std::string::npos)
      << d.out;
  EXPECT_NE(d.out.find("bx\tpc"), std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("<unknown>"), std::string::npos) << d.out;
}

// A Thumb-only (M-profile) shared object: 16-byte entries of MOVW, MOVT,
// ADD ip, pc and LDR.W pc, [ip], after a 16-byte first entry.  Thumb-1
// has no such form.
TEST_F(arm_dyn, ThumbOnlyPltEntries) {
  const std::string calls = cc("m-calls",
                               "int first(int); int second(int);\n"
                               "int both(int x) { return first(x) + second(x) + 1; }\n",
                               "--target=thumbv7m-none-eabi -fPIC");
  std::string err;
  ASSERT_EQ(link(linker::QEL, {"-shared", calls}, "libm.so", &err), 0) << err;
  const std::string file = out_dir(linker::QEL) + "/libm.so";
  const section_words plt = read_words(file, ".plt");
  const section_words gotplt = read_words(file, ".got.plt");
  EXPECT_EQ(plt.at(plt.address), 0xf8dfb500u);      // push {lr}; ldr.w lr, [pc, #8]
  EXPECT_EQ(plt.at(plt.address + 4), 0x44fee008u);  // add lr, pc
  EXPECT_EQ(plt.at(plt.address + 8), 0xff08f85eu);  // ldr.w pc, [lr, #8]!
  EXPECT_EQ(plt.at(plt.address + 12), gotplt.address - plt.address - 12);
  const auto slots = jump_slots(file);
  ASSERT_EQ(slots.size(), 2u);
  for (size_t i = 0; i < slots.size(); i++) {
    SCOPED_TRACE(slots[i].second);
    const uint32_t at = plt.address + 16 + 16 * uint32_t(i);
    const uint32_t movw = plt.at(at), movt = plt.at(at + 4);
    EXPECT_EQ(movw & 0x8f00fbf0, 0x0c00f240u);
    EXPECT_EQ(movt & 0x8f00fbf0, 0x0c00f2c0u);
    auto imm16 = [](uint32_t w) {
      return ((w & 0xf) << 12) | (((w >> 10) & 1) << 11) | (((w >> 28) & 7) << 8) |
             ((w >> 16) & 0xff);
    };
    EXPECT_EQ(plt.at(at + 8), 0xf8dc44fcu);
    EXPECT_EQ(plt.at(at + 12), 0xe7fcf000u);
    EXPECT_EQ(at + 12 + (imm16(movw) | imm16(movt) << 16), slots[i].first);
    // The lazy slot holds the first entry's address with the Thumb bit.
    EXPECT_EQ(gotplt.at(slots[i].first), plt.address | 1);
  }
  // llvm-objdump-19 reads them as Thumb code (the PLT's mapping symbols).
  const testlib::process_result d = testlib::run_process(LLVM_OBJDUMP, {"-d", "-j", ".plt", file});
  EXPECT_EQ(d.status, 0) << d.err;
  for (const char *form : {"push\t{lr}", "add\tlr, pc", "movw\tr12, #", "movt\tr12, #",
                           "add\tr12, pc", "ldr.w\tpc, [r12]"})
    EXPECT_NE(d.out.find(form), std::string::npos) << form << "\n" << d.out;
  // Thumb-1 (ARMv6-M) has no form: the link fails and leaves no output.
  const std::string v6m = cc("v6m-calls", "int first(int);\nint one(int x) { return first(x); }\n",
                             "--target=thumbv6m-none-eabi -fPIC");
  ASSERT_EQ(link(linker::QEL, {"-shared", v6m}, "libv6m.so", &err), 1);
  EXPECT_NE(err.find("thumb-1 mode PLT generation not currently supported"), std::string::npos)
      << err;
  EXPECT_NE(access((out_dir(linker::QEL) + "/libv6m.so").c_str(), F_OK), 0);
}

// Dynamic ARM links that fail: one message each, status 1, no output.
TEST_F(arm_dyn, DynamicLinkErrorsLeaveNoOutput) {
  const std::string fixed = cc("fixed", "extern int g; int get(void) { return g; }\n", "-fno-pic");
  const std::string calls = cc("calls", "int f(void); int get(void) { return f(); }\n", "-fPIC");
  struct row {
    const char *name;
    std::vector<std::string> args;
    const char *message;
  };
  const std::vector<row> rows = {
      {"absolute MOVW/MOVT in a shared object",
       {"-shared", fixed},
       "relocation R_ARM_MOVW_ABS_NC against `g' can not be used when making a shared object; "
       "recompile with -fPIC"},
      {"undefined with --no-undefined", {"-shared", "--no-undefined", calls},
       "undefined reference to `f'"},
      {"unknown TARGET2 meaning", {"-shared", "--target2=pc", calls},
       "unknown --target2 value: pc"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    std::string err;
    EXPECT_EQ(link(linker::QEL, r.args, "out.so", &err), 1);
    EXPECT_NE(err.find(r.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_NE(access((out_dir(linker::QEL) + "/out.so").c_str(), F_OK), 0);
  }
}

// A static link keeps .got.plt for its GOT symbol: the finishing writes
// its header (no .dynamic: three zero words) and its entry size, as in a
// dynamic link.
TEST_F(arm_dyn, StaticLinkGotPltHasItsHeader) {
  const std::string obj = cc("static-got",
                             "static int impl(int x) { return x + 1; }\n"
                             "static void *resolve(void) { return (void *)impl; }\n"
                             "int f(int) __attribute__((ifunc(\"resolve\")));\n"
                             "int glob = 3;\n"
                             "int *gp(void) { return &glob; }\n"
                             "void _start(void) { f(gp()[0]); for (;;); }\n",
                             "-fPIC -O1");
  std::string err;
  ASSERT_EQ(link(linker::QEL, {"-static", obj}, "static-got", &err), 0) << err;
  const std::string file = out_dir(linker::QEL) + "/static-got";
  const testlib::process_result headers = testlib::run_process(LLVM_READELF, {"-S", file});
  std::istringstream lines(headers.out);
  std::string line, gotplt;
  while (std::getline(lines, line))
    if (line.find(" .got.plt ") != std::string::npos) gotplt = line;
  ASSERT_FALSE(gotplt.empty()) << headers.out;
  // Name, type, address, offset, size, entry size.
  std::istringstream fields(gotplt.substr(gotplt.find(".got.plt")));
  std::string name, type, address, offset, size, entsize;
  fields >> name >> type >> address >> offset >> size >> entsize;
  EXPECT_EQ(size, "00000c") << gotplt;
  EXPECT_EQ(entsize, "04") << gotplt;
  const testlib::process_result words =
      testlib::run_process(LLVM_READELF, {"-x", ".got.plt", file});
  EXPECT_NE(words.out.find("00000000 00000000 00000000"), std::string::npos) << words.out;
}

// A Thumb descriptor call of an ARMv4T shared object (no BLX) reaches the
// ARM TLS trampoline in .plt by a BL to a stub that starts in Thumb state
// (bx pc) and whose target is the trampoline.
TEST_F(arm_dyn, TlsDescriptorsCallOfThumbWithoutBlxGoThroughAStub) {
  const std::string obj = cc("v4t-desc",
                             "  .syntax unified\n  .text\n  .thumb\n"
                             "  .globl get_off\n  .hidden get_off\n"
                             "  .type get_off, %function\n  .thumb_func\n"
                             "get_off:\n  push {r4, lr}\n  ldr r0, 4f\n"
                             "3:\n  .reloc ., R_ARM_THM_TLS_CALL, in_lib\n"
                             "  .inst.n 0xf000\n  .inst.n 0xe800\n"  // blx (v4T has none)
                             "  pop {r4}\n  pop {r1}\n  bx r1\n"
                             "  .p2align 2\n4:\n  .word in_lib(tlsdesc) + (. - 3b + 1)\n"
                             "  .section .tdata,\"awT\",%progbits\n  .globl in_lib\n"
                             "  .p2align 2\nin_lib:\n  .word 5\n"
                             "  .section .note.GNU-stack,\"\",%progbits\n",
                             "--target=armv4t-linux-gnueabihf -x assembler");
  std::string err;
  // No start files: theirs are ARMv7 code.
  ASSERT_EQ(link(linker::QEL, {"-shared", obj}, "libv4t.so", &err), 0) << err;
  EXPECT_EQ(err.find("assertion"), std::string::npos) << err;
  const testlib::process_result d =
      testlib::run_process(LLVM_OBJDUMP, {"-d", out_dir(linker::QEL) + "/libv4t.so"});
  std::map<unsigned long, std::string> at;  // address -> disassembled line
  std::istringstream lines(d.out);
  for (std::string line; std::getline(lines, line);) {
    unsigned long address = 0;
    if (std::sscanf(line.c_str(), " %lx:", &address) == 1 && line.find(':') < 12)
      at[address] = line;
  }
  const size_t call_at = d.out.find("\tbl\t0x", d.out.find("<get_off>:"));
  ASSERT_NE(call_at, std::string::npos) << d.out;
  EXPECT_EQ(d.out.find("\tblx\t"), std::string::npos) << d.out;
  const unsigned long stub = std::stoul(d.out.substr(call_at + 4), nullptr, 16);
  ASSERT_TRUE(at.count(stub) && at.count(stub + 12)) << d.out;
  EXPECT_NE(at[stub].find("\tbx\tpc"), std::string::npos) << at[stub];
  // ldr r1, [pc]; add pc, r1, pc: the target is the word + (stub + 16).
  unsigned b0, b1, b2, b3;
  const std::string &literal = at[stub + 12];
  ASSERT_EQ(std::sscanf(literal.c_str() + literal.find(':') + 1, " %x %x %x %x", &b0, &b1, &b2,
                        &b3),
            4)
      << literal;
  const unsigned long target = (stub + 16 + (b0 | b1 << 8 | b2 << 16 | b3 << 24)) & 0xffffffff;
  ASSERT_TRUE(at.count(target)) << d.out;
  EXPECT_NE(at[target].find("add\tr0, lr, r0"), std::string::npos) << at[target];
}

}  // namespace
}  // namespace linkdyn
