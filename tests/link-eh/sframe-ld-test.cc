// SFrame through qel-ld: objects whose .sframe sections come from the
// library's encoder (no LLVM tool writes one), assembled by clang-19 with
// a start relocation per function, linked with and without
// --gc-sections.  The output's .sframe (taken out by llvm-objcopy-19)
// decodes, by the library's decoder, to one function entry per kept
// function at its linked address (llvm-nm-19) with its size and its
// input's FREs, sorted by address; collected functions are gone.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>
#include <sstream>

#include "sframe-objects.h"
#include "sframe/sframe-api.h"
#include "tests/link-run/link-run.h"
#include "tests/testlib/process.h"

namespace linkrun {
namespace {

using sframetest::fn;

struct sframe_ld : link_run {
  // name -> (address, size) of the output's defined functions.
  std::map<std::string, std::pair<uint64_t, uint64_t>> functions(const std::string &elf) {
    std::map<std::string, std::pair<uint64_t, uint64_t>> out;
    testlib::process_result r = testlib::run_process(LLVM_NM, {"-S", "--defined-only", elf});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::string address, size, kind, name;
      if (w >> address >> size >> kind >> name)
        out[name] = {std::stoull(address, nullptr, 16), std::stoull(size, nullptr, 16)};
    }
    return out;
  }

  // The .sframe section's address and bytes.
  bool sframe_section(const std::string &elf, uint64_t *address, std::vector<uint8_t> *bytes) {
    testlib::process_result r = testlib::run_process(LLVM_READELF, {"-SW", elf});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream w(line);
      std::vector<std::string> f;
      for (std::string x; w >> x;) f.push_back(x);
      const auto name = std::find(f.begin(), f.end(), ".sframe");
      if (name != f.end() && f.end() - name > 2) *address = std::stoull(*(name + 2), nullptr, 16);
    }
    const std::string raw = elf + ".sframe.bin";
    r = testlib::run_process(LLVM_OBJCOPY, {"-O", "binary", "--only-section=.sframe", elf, raw});
    if (r.status != 0) return false;
    std::ifstream file(raw, std::ios::binary);
    bytes->assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return *address != 0 && !bytes->empty();
  }
};

TEST_F(sframe_ld, OneEntryPerKeptFunctionAtItsAddress) {
  const std::vector<std::vector<fn>> inputs = {
      {{"fa0", 3, true}, {"fa1", 5, false}, {"fa2", 2, true}},
      {{"fb0", 4, false}, {"fb1", 6, true}, {"fb2", 1, true}}};
  std::vector<std::string> objects;
  for (size_t k = 0; k < inputs.size(); ++k) {
    const std::string name = "sf" + std::to_string(k);
    std::string text = sframetest::object_source("entry_" + std::to_string(k), inputs[k]);
    if (k == 0)
      text += ".section .text.start,\"ax\",@progbits\n.globl start\nstart:\n"
              "  bl entry_0\n  bl entry_1\n  ret\n";
    objects.push_back(assemble(name, text));
    ASSERT_FALSE(HasFailure());
  }
  for (const bool gc : {false, true}) {
    SCOPED_TRACE(gc ? "--gc-sections" : "no collection");
    std::vector<std::string> args = {"-e", "start", objects[0], objects[1]};
    if (gc) args.insert(args.begin(), "--gc-sections");
    const std::string out = dir.file(gc ? "sf-gc.elf" : "sf.elf");
    ASSERT_TRUE(link_with("qel-ld", args, out));
    const auto defined = functions(out);
    uint64_t address = 0;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(sframe_section(out, &address, &bytes))
        << testlib::run_process(LLVM_READELF, {"-SW", out}).out;
    int err = 0;
    sframe_decoder_ctx *d = sframe_decode(bytes.data(), bytes.size(), &err);
    ASSERT_NE(d, nullptr) << err;
    EXPECT_TRUE(sframe_decoder_header_flags(d) & SFRAME_F_FDE_SORTED);
    // The functions that must be there, with their index in their input
    // (which their FREs carry).
    std::map<uint64_t, std::pair<const fn *, unsigned>> expected;
    for (const auto &input : inputs)
      for (unsigned i = 0; i < input.size(); ++i) {
        const fn &f = input[i];
        if (gc && !f.called) {
          EXPECT_EQ(defined.count(f.name), 0u) << f.name << " collected";
          continue;
        }
        ASSERT_EQ(defined.count(f.name), 1u) << f.name;
        expected[defined.at(f.name).first] = {&f, i};
      }
    ASSERT_EQ(sframe_decoder_fde_count(d), expected.size());
    auto want = expected.begin();
    for (uint32_t i = 0; i < sframe_decoder_fde_count(d); ++i, ++want) {
      const fn &f = *want->second.first;
      SCOPED_TRACE(f.name);
      uint32_t fres = 0, size = 0;
      int64_t start = 0;
      ASSERT_EQ(sframe_decoder_read_fde_v3(d, i, &fres, &size, &start, nullptr, nullptr, nullptr),
                0);
      EXPECT_EQ(address + sframe_decoder_fde_start_offset(d, i, &err) + start, want->first);
      EXPECT_EQ(size, f.instructions * 4);
      ASSERT_EQ(fres, f.instructions > 1 ? 2u : 1u);
      for (uint32_t j = 0; j < fres; ++j) {
        sframe_frame_row_entry fre{};
        ASSERT_EQ(sframe_decoder_get_fre(d, i, j, &fre), 0);
        EXPECT_EQ(fre.fre_start_addr, 4 * j);
        EXPECT_EQ(sframe_fre_offset_by_index(&fre, 0, &err), int64_t(16 * j + want->second.second));
      }
    }
    sframe_decoder_release(&d);
  }
}

}  // namespace
}  // namespace linkrun
