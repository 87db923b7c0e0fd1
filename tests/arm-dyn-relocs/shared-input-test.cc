// Relocations against the definitions of a shared input: carried to run
// time where the output can (a dynamic relocation, a GOT slot the loader
// fills), tolerated in debugging sections, and refused as unresolvable
// where the value would have to be known at link time.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "objfile/arm/arm-relocate.h"
#include "tests/arm-dyn-relocs/arm-dyn-fixture.h"

namespace {

using arm_dyn::arm_dyn_link;
using arm_dyn::dyn_reloc;
using arm_dyn::link_options;

const char library[] =
    "  .text\n"
    "  .globl lib_fn\n"
    "  .type lib_fn, %function\n"
    "lib_fn:\n"
    "  bx lr\n"
    "  .data\n"
    "  .globl lib_data\n"
    "  .type lib_data, %object\n"
    "  .size lib_data, 4\n"
    "lib_data:\n"
    "  .word 1\n"
    "  .section .tbss,\"awT\",%nobits\n"
    "  .globl lib_tls\n"
    "  .type lib_tls, %object\n"
    "  .size lib_tls, 4\n"
    "lib_tls:\n"
    "  .space 4\n";

struct shared_case {
  const char *what;
  qel_link_output_kind kind;
  const char *code;        // the object's references
  bool relocated;          // relocation succeeds
  unsigned type;           // a dynamic relocation of this type names the symbol (0: none)
  const char *symbol;
  const char *message;     // a message the link gives, or none
};

class shared_definitions : public arm_dyn_link,
                           public testing::WithParamInterface<shared_case> {};

TEST_P(shared_definitions, carried_tolerated_or_refused) {
  const shared_case &k = GetParam();
  link_options o;
  o.kind = k.kind;
  o.shared_input = library;
  ASSERT_TRUE(link_object(k.code, o));
  EXPECT_EQ(relocate(), k.relocated) << k.what << ": " << testing::PrintToString(messages);
  if (k.type) {
    const uint64_t index = uint64_t(find(k.symbol)->dynamic_index);
    const std::vector<dyn_reloc> all = all_relocs();
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const dyn_reloc &d) {
      return d.type == k.type && d.symbol == index;
    })) << k.what;
  }
  if (k.message)
    EXPECT_TRUE(said(k.message)) << k.what << ": " << testing::PrintToString(messages);
  else
    EXPECT_TRUE(messages.empty()) << k.what << ": " << testing::PrintToString(messages);
}

INSTANTIATE_TEST_SUITE_P(
    outputs, shared_definitions,
    testing::Values(
        shared_case{"data word of a shared object", LINK_OUTPUT_SHARED,
                    "  .data\n  .word lib_fn\n", true, R_ARM_ABS32, "lib_fn", nullptr},
        shared_case{"GOT slot of an executable", LINK_OUTPUT_EXECUTABLE,
                    "  .data\n  .word lib_data(GOT_PREL)\n", true, R_ARM_GLOB_DAT, "lib_data",
                    nullptr},
        shared_case{"debugging section", LINK_OUTPUT_EXECUTABLE,
                    "  .section .debug_info,\"\",%progbits\n  .word lib_data\n", true, 0,
                    nullptr, nullptr},
        shared_case{"local-exec offset of another module's variable", LINK_OUTPUT_EXECUTABLE,
                    "  .data\n  .word lib_tls(tpoff)\n", false, 0, nullptr,
                    "unresolvable R_ARM_TLS_LE32 relocation against symbol `lib_tls'"}),
    [](const testing::TestParamInfo<shared_case> &i) { return std::to_string(i.index); });

}  // namespace
