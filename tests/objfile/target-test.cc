// The target list, name resolution (exact names, triplets, WEXTARGET, the
// default), list queries, flavour names and the stock operations.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/qel.h"

namespace {

// The names are compared by position, so adding, removing or moving a target in the list needs the
// same change in this table.
TEST(TargetList, NineteenTargetsInScanOrder) {
  const char **names = qel_list_target_names();
  ASSERT_NE(names, nullptr);
  const char *expected[] = {
      "elf64-littleaarch64", "elf64-bigaarch64", "elf32-littleaarch64",
      "elf32-bigaarch64", "elf32-littlearm", "elf32-bigarm",
      "pei-aarch64-little", "pe-aarch64-little", "elf64-little", "elf64-big",
      "elf32-little", "elf32-big", "srec", "symbolsrec", "verilog", "tekhex",
      "binary", "ihex", "plugin"};
  for (int i = 0; i < 19; ++i) EXPECT_STREQ(names[i], expected[i]) << i;
  // The entry after the last name must be NULL, so a reader can walk the array without knowing the
  // count.
  EXPECT_EQ(names[19], nullptr);
  // The array belongs to the caller and goes back with free(); the strings it points to are not
  // freed.
  free(names);
}

// Looks up a sample of the vectors by list name and compares the fields, so a name wired to the
// wrong vector shows up as a wrong flavour, byte order or priority.
TEST(TargetList, EveryVectorMatchesItsListEntry) {
  struct {
    const char *name;
    unsigned int flavour, byte_order, priority;
  } expected[] = {
      {"elf64-littleaarch64", FLAVOUR_ELF, QEL_ENDIAN_LITTLE, 1},
      {"elf64-bigaarch64", FLAVOUR_ELF, QEL_ENDIAN_BIG, 1},
      {"elf32-littlearm", FLAVOUR_ELF, QEL_ENDIAN_LITTLE, 1},
      {"pe-aarch64-little", FLAVOUR_COFF, QEL_ENDIAN_LITTLE, 0},
      {"elf32-big", FLAVOUR_ELF, QEL_ENDIAN_BIG, 2},
      {"srec", FLAVOUR_SREC, QEL_ENDIAN_UNKNOWN, 0},
      {"tekhex", FLAVOUR_TEKHEX, QEL_ENDIAN_UNKNOWN, 0},
      {"binary", FLAVOUR_UNKNOWN, QEL_ENDIAN_UNKNOWN, 255},
      {"ihex", FLAVOUR_IHEX, QEL_ENDIAN_UNKNOWN, 0},
      {"plugin", FLAVOUR_UNKNOWN, QEL_ENDIAN_LITTLE, 255},
  };
  for (const auto &e : expected) {
    const qel_target_vector *t = _qel_lookup_target_name(e.name);
    ASSERT_NE(t, nullptr) << e.name;
    EXPECT_EQ(t->flavour, e.flavour) << e.name;
    EXPECT_EQ(t->data_byte_order, e.byte_order) << e.name;
    EXPECT_EQ(t->probe_priority, e.priority) << e.name;
    EXPECT_EQ(t->keep_section_symbols, 1) << e.name;
  }
  // The twin link is followed once from a little-endian vector and once from a big-endian one, on
  // two different pairs.
  EXPECT_EQ(aarch64_elf64_le_vec.opposite_endian_twin, &aarch64_elf64_be_vec);
  EXPECT_EQ(arm_elf32_be_vec.opposite_endian_twin, &arm_elf32_le_vec);
}

// One function takes both list names and configuration triplets. The big-endian spellings
// aarch64_be and armeb must not fall to the little-endian aarch64 and arm targets, and
// elf64-littleaarch, a mere prefix of a list name, must be refused.
TEST(TargetNames, ExactNamesAndTriplets) {
  struct {
    const char *name;
    const char *target;  // NULL: refused
  } cases[] = {
      {"elf32-bigarm", "elf32-bigarm"},
      {"aarch64-unknown-linux-android", "elf64-littleaarch64"},
      {"aarch64-none-elf", "elf64-littleaarch64"},
      {"aarch64-w64-mingw32", "pe-aarch64-little"},
      {"aarch64_be-unknown-netbsd", "elf64-bigaarch64"},
      {"armeb-none-eabi", "elf32-bigarm"},
      {"arm-none-eabi", "elf32-littlearm"},
      {"armv7-unknown-linux-gnueabihf", "elf32-littlearm"},
      {"x86_64-unknown-freebsd", nullptr},
      {"elf64-littleaarch", nullptr},
  };
  for (const auto &c : cases) {
    // Clearing the error first makes sure that BAD_TARGET comes from this row and not from a
    // refused row before it.
    qel_clear_error();
    const qel_target_vector *t = _qel_lookup_target_name(c.name);
    if (c.target) {
      ASSERT_NE(t, nullptr) << c.name;
      EXPECT_STREQ(t->name, c.target) << c.name;
    } else {
      EXPECT_EQ(t, nullptr) << c.name;
      EXPECT_EQ(qel_last_error(), QEL_E_BAD_TARGET);
    }
  }
}

// Resolution with a null name reads WEXTARGET, then falls back to the default. The environment and
// the default both belong to the process, so the test puts both back before it ends.
TEST(TargetNames, EnvironmentAndDefault) {
  qel *file = _qel_new_file_record();
  ASSERT_NE(file, nullptr);
  setenv("WEXTARGET", "default", 1);
  EXPECT_EQ(qel_resolve_target(nullptr, file), &aarch64_elf64_le_vec);
  EXPECT_TRUE(file->state.target_defaulted);
  // A real target name in the variable counts as a choice, so the flag that the "default" value
  // had set must be cleared again.
  setenv("WEXTARGET", "ihex", 1);
  EXPECT_EQ(qel_resolve_target(nullptr, file), &ihex_vec);
  EXPECT_FALSE(file->state.target_defaulted);
  // A name given by the caller wins over the environment.
  EXPECT_EQ(qel_resolve_target("binary", file), &binary_vec);
  unsetenv("WEXTARGET");
  // With the variable gone the built-in default answers, and a null file is accepted: there is
  // then no record in which to note that the target was defaulted.
  EXPECT_EQ(qel_resolve_target(nullptr, nullptr), &aarch64_elf64_le_vec);

  EXPECT_TRUE(qel_set_default_target("elf64-littleaarch64"));
  EXPECT_FALSE(qel_set_default_target("no-such-target"));
  // The default can be set by triplet as well as by list name; armeb-none-eabi becomes the
  // big-endian ARM vector that the next line expects.
  EXPECT_TRUE(qel_set_default_target("armeb-none-eabi"));
  EXPECT_EQ(qel_resolve_target("default", file), &arm_elf32_be_vec);
  EXPECT_TRUE(file->state.target_defaulted);
  // Later tests in the same process may depend on the usual default, so it is restored here.
  EXPECT_TRUE(qel_set_default_target("elf64-littleaarch64"));
  _qel_delete_record(file);
}

TEST(TargetNames, TargetInfo) {
  // The outputs start with values that a failed lookup must replace: big becomes false, prefix
  // becomes -1 and arch becomes NULL.
  bool big = true;
  int prefix = 0;
  const char *arch = "x";
  EXPECT_EQ(qel_target_info("nonsense", nullptr, &big, &prefix, &arch),
            nullptr);
  EXPECT_FALSE(big);
  EXPECT_EQ(prefix, -1);
  EXPECT_EQ(arch, nullptr);

  struct {
    const char *name;
    bool big;
    const char *arch;
  } cases[] = {
      {"pe-aarch64-little", false, "aarch64"},
      {"elf32-bigarm", true, nullptr},
      {"elf64-littleaarch64", false, nullptr},
      {"binary", false, nullptr},
  };
  for (const auto &c : cases) {
    // The same variables serve every row, so a success must write them too: the "aarch64" left by
    // the first row has to turn back into NULL in the second.
    ASSERT_NE(qel_target_info(c.name, nullptr, &big, &prefix, &arch), nullptr);
    EXPECT_EQ(big, c.big) << c.name;
    EXPECT_EQ(prefix, 0);
    if (c.arch)
      EXPECT_STREQ(arch, c.arch) << c.name;
    else
      EXPECT_EQ(arch, nullptr) << c.name;
  }
}

TEST(TargetList, ForEachAndPageSizes) {
  auto is_coff = [](const qel_target_vector *t, void *) {
    return t->flavour == FLAVOUR_COFF;
  };
  // The walk stops at the first vector for which the callback returns true. Both PE targets are
  // COFF, and pei-aarch64-little comes first in the list.
  EXPECT_EQ(qel_for_each_target(is_coff, nullptr), &aarch64_pei_le_vec);
  auto none = [](const qel_target_vector *, void *) { return false; };
  EXPECT_EQ(qel_for_each_target(none, nullptr), nullptr);
  // A target without page sizes and an unknown name both answer 0, so the result alone does not
  // tell them apart.
  EXPECT_EQ(qel_target_max_page_size("binary"), 0u);
  EXPECT_EQ(qel_target_common_page_size("no-such"), 0u);
}

TEST(Flavours, NamesAndSignExtension) {
  EXPECT_STREQ(qel_flavour_name(FLAVOUR_ELF), "ELF");
  EXPECT_STREQ(qel_flavour_name(0), "unknown file format");
  EXPECT_STREQ(qel_flavour_name(FLAVOUR_SYM), "SYM");
  // An out-of-range flavour ends the process with status 1, hence the death test, which runs the
  // call in a child process.
  EXPECT_EXIT(qel_flavour_name(18), testing::ExitedWithCode(1),
              "internal error");

  qel *file = _qel_new_file_record();
  file->target = &aarch64_pe_le_vec;
  // The answer has three values: 1 for this PE target, and -1 with an error set for a format that
  // cannot say.
  EXPECT_EQ(qel_target_sign_extends(file), 1);
  file->target = &ihex_vec;
  EXPECT_EQ(qel_target_sign_extends(file), -1);
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
  _qel_delete_record(file);
}

TEST(StockOperations, AnswersAndErrors) {
  qel *file = _qel_new_file_record();
  file->target = &verilog_vec;  // its probe always answers wrong format
  qel_clear_error();
  EXPECT_EQ(file->target->probe_object(file), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
  EXPECT_EQ(file->target->probe_unknown(file), nullptr);
  EXPECT_FALSE(file->target->init_archive(file));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_EQ(file->target->dynamic_symbol_table_bytes(file), -1);
  EXPECT_TRUE(file->target->copy_file_private(file, file));
  // Formats without relocations answer an empty, terminated array.
  EXPECT_EQ(file->target->reloc_table_bytes(file, nullptr),
            long(sizeof(arelent *)));
  // The slot starts as a non-null pointer, so finding NULL in it afterwards proves that the
  // terminator was written although the count is 0.
  arelent *array[1] = {reinterpret_cast<arelent *>(1)};
  EXPECT_EQ(file->target->read_relocs(file, nullptr, array, nullptr), 0);
  EXPECT_EQ(array[0], nullptr);
  EXPECT_EQ(file->target->core_signal(file), 0);
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  EXPECT_FALSE(file->target->group_section_test(file, nullptr));
  EXPECT_EQ(file->target->section_group_name(file, nullptr), nullptr);

  // Local labels: '.' for targets without a prefix character.
  EXPECT_TRUE(_qel_local_label_default(file, ".L1"));
  EXPECT_FALSE(_qel_local_label_default(file, "L1"));
  // The stock vectors are constant, so a copy gets the underscore prefix. It is static because the
  // file record keeps a pointer to it.
  static const qel_target_vector underscore = [] {
    qel_target_vector v = tekhex_vec;
    v.symbol_prefix_char = '_';
    return v;
  }();
  file->target = &underscore;
  // With an underscore prefix the local label mark changes from '.' to 'L', so both answers are
  // the reverse of those above.
  EXPECT_TRUE(_qel_local_label_default(file, "L1"));
  EXPECT_FALSE(_qel_local_label_default(file, ".L1"));
  _qel_delete_record(file);
}

}  // namespace

namespace {

// The check takes either the link info or the output file itself as its second argument; both
// forms are used here, one for each direction of mismatch.
TEST(ByteOrder, LinkInputMustMatchTheOutput) {
  qel *in = _qel_new_file_record(), *out = _qel_new_file_record();
  qel_assign_filename(in, "in.o");
  in->target = &aarch64_elf64_le_vec;
  out->target = &aarch64_elf64_be_vec;
  qel_link_info link = {};
  link.output_file = out;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(_qel_check_same_byte_order(in, &link));
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
  in->target = &aarch64_elf64_be_vec;
  out->target = &aarch64_elf64_le_vec;
  EXPECT_FALSE(_qel_check_same_byte_order(in, out));
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "QEL: in.o: compiled for a little endian system and target is "
            "big endian\n"
            "QEL: in.o: compiled for a big endian system and target is "
            "little endian\n");
  // An output format without a byte order has nothing to conflict with, so a big-endian input is
  // accepted.
  out->target = &ihex_vec;  // no byte order
  EXPECT_TRUE(_qel_check_same_byte_order(in, out));
  out->target = &aarch64_elf64_be_vec;
  EXPECT_TRUE(_qel_check_same_byte_order(in, &link));
  _qel_delete_record(in);
  _qel_delete_record(out);
}

}  // namespace
