// The ARM printer's driver: printer selection, options and their help,
// the accept-symbol rule, mapping symbols and data units, Thumb 16/32-bit
// boundaries, the IT-block backward scan and byte orders.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "disasm/arm-tables.h"
#include "objfile/coff/coff-internal.h"
#include "tests/disasm-arm/arm-fixture.h"

namespace {

// Most tests load a few literal bytes or words into an armtest::context, add options or symbols,
// and check the text, and often the size, that print gives for an address. The selection and
// option tests call the driver's functions directly instead. The driver keeps its coprocessor mask
// and its IT state in globals that the tests read, and it carries state from one print to the
// next, so the order of calls within a test is part of what is tested.
constexpr uint8_t kFunc = 2;

// The second argument selects big-endian, and a machine number of 7 makes no difference to the
// choice. The architecture has to be stored in info before disassembler_target_setup, which fills
// in the hooks and flags checked at the end.
TEST(ArmSelect, ArchitectureThirtyGivesThePrinterOfTheByteOrder) {
  EXPECT_EQ(disassembler_select(ARCH_ARM_NUMBER, true, 0, nullptr), arm_disassemble_one_big);
  EXPECT_EQ(disassembler_select(ARCH_ARM_NUMBER, false, 7, nullptr),
            arm_disassemble_one_little);
  EXPECT_EQ(disassembler_select(31, false, 0, nullptr), nullptr);
  disassemble_info info;
  disassemble_info_init(&info, nullptr, nullptr, nullptr);
  info.architecture = ARCH_ARM_NUMBER;
  disassembler_target_setup(&info);
  EXPECT_EQ(info.accept_symbol, arm_accept_symbol);
  EXPECT_TRUE(info.needs_relocations);
  EXPECT_TRUE(info.styled_output);
}

// Rejection goes by how the name begins, with anything allowed after it: "$t.1" is refused, while
// "a$t" passes because the marker is not at the start and "_tagsym$$x" because it has one
// underscore too few. A null symbol and a symbol with a null name are refused too.
TEST(ArmSelect, AcceptSymbolRule) {
  struct {
    const char* name;
    bool accepted;
  } cases[] = {{"main", true},   {"$a", false},        {"$t.1", false},
               {"$d", false},    {"$x_anything", false}, {"__tagsym$$x", false},
               {"_tagsym$$x", true}, {"a$t", true}};
  for (const auto& c : cases) {
    asymbol symbol{};
    symbol.name = c.name;
    EXPECT_EQ(arm_accept_symbol(&symbol, nullptr), c.accepted) << c.name;
  }
  asymbol unnamed{};
  EXPECT_FALSE(arm_accept_symbol(&unnamed, nullptr));
  EXPECT_FALSE(arm_accept_symbol(nullptr, nullptr));
}

TEST(ArmOptions, HelpText) {
  char* text = nullptr;
  size_t length = 0;
  FILE* stream = open_memstream(&text, &length);
  arm_print_option_help(stream);
  // The stream has to be closed before text and length are read, since open_memstream brings them
  // up to date only on a flush or close. The buffer then belongs to the test, which frees it.
  std::fclose(stream);
  const std::string expected =
      "\nThe following ARM specific disassembler options are supported for use with\n"
      "the -M switch:\n"
      "  reg-names-raw            Select raw register names\n"
      "  reg-names-kem            Select register names used by KEM\n"
      "  reg-names-std            Select register names used in ARM's ISA documentation\n"
      "  force-thumb              Assume all insns are Thumb insns\n"
      "  no-force-thumb           Examine preceding label to determine an insn's type\n"
      "  reg-names-apcs           Select register names used in the APCS\n"
      "  reg-names-atpcs          Select register names used in the ATPCS\n"
      "  reg-names-special-atpcs  Select special register names used in the ATPCS\n"
      "  coproc<N>=(cde|generic)  Enable CDE extensions for coprocessor N space\n";
  EXPECT_EQ(std::string(text, length), expected);
  std::free(text);

  const disasm_option_list* list = arm_option_list();
  // A second call must return the same pointer, so the list is built once and shared. Its nine
  // names are followed by a null entry that ends it.
  EXPECT_EQ(list, arm_option_list());
  EXPECT_STREQ(list->names[8], "coproc<N>=(cde|generic)");
  EXPECT_EQ(list->names[9], nullptr);
  EXPECT_STREQ(list->descriptions[0], "Select raw register names");
}

// Coprocessor N owns bit N of the mask, so 1 gives 0x2 and 7 gives 0x80. Only the start of the
// value is matched, which is why "cdefoo" is accepted, and any option beginning with "reg-names-"
// is judged as a register set even if its tail is a valid option.
TEST(ArmOptions, MessagesForBadOptionsAndTheCoprocessorBits) {
  struct {
    const char* option;
    const char* message;  // none: accepted
    uint16_t cde;
  } cases[] = {
      {"coproc8=cde", "cde coprocessor not between 0-7: coproc8=cde", 0},
      {"coproc12=cde", "cde coprocessor not between 0-7: coproc12=cde", 0},
      {"coproc1", "coproc must have an argument: coproc1", 0},
      {"coproc1=foo",
       "coprocN argument takes options \"generic\", \"cde\", or \"CDE\": coproc1=foo", 0},
      {"coproc1=cdefoo", nullptr, 0x2},
      {"coproc7=CDE", nullptr, 0x80},
      {"reg-names-force-thumb", "unrecognised register name set: reg-names-force-thumb", 0},
      {"bogus", "unrecognised disassembler option: bogus", 0},
  };
  for (const auto& c : cases) {
    // The mask is global and would carry over between rows: without the reset, the 0x2 set by
    // "coproc1=cdefoo" would still be there after "coproc7=CDE" and give 0x82.
    arm_disassembler_reset();
    const char* option = c.option;
    // The callback takes a single void pointer, so the option text travels through it; the cast
    // only removes const for the trip and the lambda puts it back.
    std::vector<std::string> messages = armtest::reported_messages(
        [](void* data) { arm_parse_option(static_cast<const char*>(data), nullptr); },
        const_cast<char*>(option));
    if (c.message == nullptr)
      EXPECT_TRUE(messages.empty()) << c.option;
    else
      EXPECT_EQ(messages, std::vector<std::string>{c.message}) << c.option;
    EXPECT_EQ(arm_cde_coprocessors, c.cde) << c.option;
  }
  // The later setting wins: cde sets bit 3, giving 0x08, and generic clears it again.
  arm_disassembler_reset();
  arm_parse_option("coproc3=cde", nullptr);
  arm_parse_option("coproc3=generic", nullptr);
  EXPECT_EQ(arm_cde_coprocessors, 0);
}

TEST(ArmOptions, RegisterNameSetsAndOneParse) {
  armtest::context ctx;
  // The instruction moves r12 to r11, two registers whose names differ between the sets, so its
  // text tells which set is active.
  ctx.words({0xe1a0b00c, 0xe1a0b00c});
  ctx.options("reg-names-apcs,,reg-names-raw");
  std::string text;
  struct call {
    armtest::context* ctx;
    std::string* text;
  } first{&ctx, &text};
  // The empty option between the commas is reported like any unknown one.
  EXPECT_EQ(armtest::reported_messages(
                [](void* data) {
                  auto* c = static_cast<call*>(data);
                  *c->text = c->ctx->print(0);
                },
                &first),
            std::vector<std::string>{"unrecognised disassembler option: "});
  // The two sets are applied from left to right, so the raw names replace the APCS ones, and the
  // bad option between them does not stop the parse.
  EXPECT_EQ(text, "mov\tr11, r12");
  // Options are parsed on the first print and then cleared, yet the chosen names stay in force for
  // the next address. Assigning a new string causes another parse.
  EXPECT_EQ(ctx.info.options, nullptr);
  EXPECT_EQ(ctx.print(4), "mov\tr11, r12");
  ctx.options("reg-names-atpcs");
  EXPECT_EQ(ctx.print(4), "mov\tv8, IP");
  armtest::context fresh;  // the default set
  fresh.words({0xe1a0b00c});
  EXPECT_EQ(fresh.print(0), "mov\tfp, ip");
}

// The same word is valid both ways: as A32 it is one conditional store, as Thumb it is two copies
// of "mov r8, r8". The text therefore shows which instruction set was chosen.
TEST(ArmMapping, WithoutSymbolsA32UnlessForcedOrTheMveMachine) {
  armtest::context a32;
  a32.words({0x46c046c0});
  EXPECT_EQ(a32.print(0), "strbmi\tr4, [r0], r0, asr #13");

  armtest::context forced;
  forced.options("force-thumb");
  forced.words({0x46c046c0});
  EXPECT_EQ(forced.print(0), "mov\tr8, r8");

  armtest::context mve(false, 27, true);
  mve.words({0x46c046c0});
  EXPECT_EQ(mve.print(0), "mov\tr8, r8");

  armtest::context ignored(false, 27, false);  // the machine is not given
  ignored.words({0x46c046c0});
  EXPECT_EQ(ignored.print(0), "strbmi\tr4, [r0], r0, asr #13");
}

// The first two halfwords, 0x4608 and 0x4770, are Thumb code, and data starts at 4. The symbol at
// 11 cuts the data short: 4 to 8 is a full word, 8 to 10 a halfword, and 10 a single byte.
TEST(ArmMapping, ThumbThenDataUnitsShortenedByTheNextSymbol) {
  armtest::context ctx;
  ctx.bytes({0x08, 0x46, 0x70, 0x47, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99});
  ctx.symbol("$t", 0);
  ctx.symbol("$d", 4);
  ctx.symbol("$d.end", 11);
  int size = 0;
  EXPECT_EQ(ctx.print(0, &size), "mov\tr0, r1");
  EXPECT_EQ(size, 2);
  EXPECT_EQ(ctx.print(2, &size), "bx\tlr");
  EXPECT_EQ(ctx.print(4, &size), ".word\t0x44332211");
  EXPECT_EQ(size, 4);
  EXPECT_EQ(ctx.info.unit_size, 4);
  // Three bytes to the next symbol: two at an even address, one at an odd one.
  EXPECT_EQ(ctx.print(8, &size), ".short\t0x6655");
  EXPECT_EQ(size, 2);
  EXPECT_EQ(ctx.print(10, &size), ".byte\t0x77");
  EXPECT_EQ(size, 1);
}

// The next symbol is 4 - 1 = 3 bytes ahead, as in the halfword case at address 8, but the odd
// address allows only one byte.
TEST(ArmMapping, DataAtOneModFourWithTheNextSymbolThreeAhead) {
  armtest::context ctx;
  ctx.bytes({0x11, 0x22, 0x33, 0x44, 0x55});
  ctx.symbol("$d", 0);
  ctx.symbol("next", 4);
  int size = 0;
  EXPECT_EQ(ctx.print(1, &size), ".byte\t0x22");
  EXPECT_EQ(size, 1);
}

// Big-endian data is read in storage order, so e1 a0 00 00 prints as 0xe1a00000. Setting the flag
// makes the same bytes decode as an instruction although the $d symbol still covers them.
TEST(ArmMapping, DataAsCodeAndBigEndianData) {
  armtest::context ctx(true);
  ctx.bytes({0xe1, 0xa0, 0x00, 0x00});
  ctx.symbol("$d", 0);
  EXPECT_EQ(ctx.print(0), ".word\t0xe1a00000");
  EXPECT_EQ(ctx.info.display_byte_order, 0u);
  ctx.info.flags |= DISASM_DATA_AS_CODE;
  EXPECT_EQ(ctx.print(0), "nop\t\t\t@ (mov r0, r0)");
}

TEST(ArmMapping, FunctionSymbolKindsDecideWithoutMappingSymbols) {
  armtest::context ctx;
  ctx.bytes({0x08, 0x46, 0x70, 0x47});
  // The last argument marks the function's kind: 1 makes it Thumb and 0, used for the second
  // context, makes it A32.
  ctx.symbol("thumb_function", 0, kFunc, 1);
  EXPECT_EQ(ctx.print(0), "mov\tr0, r1");

  armtest::context a32;
  a32.bytes({0x00, 0x00, 0xa0, 0xe1});
  a32.symbol("arm_function", 0, kFunc, 0);
  EXPECT_EQ(a32.print(0), "nop\t\t\t@ (mov r0, r0)");
}

// A COFF symbol at the address decides by its storage class: the five
// Thumb classes give Thumb, every other class (and a symbol without a
// native entry) A32.  0x46c046c0 is "mov r8, r8" as Thumb.
TEST(ArmMapping, CoffStorageClassesDecideThumb) {
  // The symbol's owner leads to the file and from there to the target, whose flavour tells the
  // driver that this is a COFF symbol.
  qel_target_vector target{};
  target.flavour = FLAVOUR_COFF;
  qel file{};
  file.target = &target;
  const struct {
    int storage_class;  // -1: no native entry
    bool thumb;
  } cases[] = {{130, true}, {131, true}, {134, true}, {150, true}, {151, true},
               {2, false},  {3, false},  {132, false}, {133, false}, {135, false},
               {149, false}, {152, false}, {-1, false}};
  for (const auto& c : cases) {
    combined_entry_type native{};
    native.is_sym = true;
    native.u.syment.storage_class = uint8_t(c.storage_class);
    coff_symbol_record record{};
    record.symbol.owner = &file;
    record.symbol.name = "f";
    record.native = c.storage_class < 0 ? nullptr : &native;
    asymbol* at_address[] = {&record.symbol};

    armtest::context ctx;
    ctx.words({0x46c046c0});
    // The symbol table is set by hand because the symbol has to be the one embedded in the COFF
    // record.
    ctx.info.symbols = at_address;
    ctx.info.symbol_count = 1;
    int size = 0;
    EXPECT_EQ(ctx.print(0, &size), c.thumb ? "mov\tr8, r8" : "strbmi\tr4, [r0], r0, asr #13")
        << "class " << c.storage_class;
    EXPECT_EQ(size, c.thumb ? 2 : 4) << "class " << c.storage_class;
  }
}

TEST(ArmMapping, DataSectionsDefaultToData) {
  armtest::context ctx;
  ctx.bytes({0x01, 0x02, 0x03, 0x04});
  ctx.symbol("object", 0);  // not a mapping or function symbol
  // Clearing the flags leaves the section unmarked as code, so a symbol that says nothing about
  // its contents leaves the bytes to be shown as data.
  ctx.info.section->flags = 0;
  EXPECT_EQ(ctx.print(0), ".word\t0x04030201");
}

// The cases sit on both sides of the boundary: 0xe7ff is the last 16-bit first halfword and 0xe800
// the first 32-bit one. The zero halfword after it gives the long forms something to read, and the
// unit size stays 2 for both lengths.
TEST(ArmThumb, HalfwordPrefixesOfThirtyTwoBitInstructions) {
  struct {
    uint16_t first;
    int size;
  } cases[] = {{0xe000, 2}, {0xe7ff, 2}, {0xe800, 4}, {0xf000, 4}, {0xf800, 4}, {0xdfff, 2}};
  for (const auto& c : cases) {
    armtest::context ctx;
    ctx.options("force-thumb");
    ctx.words({c.first, 0x0000}, 2);
    int size = 0;
    ctx.print(0, &size);
    EXPECT_EQ(size, c.size) << std::hex << c.first;
    EXPECT_EQ(ctx.info.unit_size, 2);
  }
}

TEST(ArmThumb, ThirtyTwoBitPrefixAtTheEndOfTheBuffer) {
  armtest::context ctx;
  ctx.options("force-thumb");
  ctx.words({0x4608, 0xf000}, 2);
  int size = 0;
  EXPECT_EQ(ctx.print(0, &size), "mov\tr0, r1");
  // The prefix at 2 needs a halfword at 4, past the end of the buffer. The message names the start
  // of the instruction, not the address that could not be read, and the size becomes -1.
  EXPECT_EQ(ctx.print(2, &size), "Address 0x2 is out of bounds.\n");
  EXPECT_EQ(size, -1);
}

TEST(ArmThumb, BackwardScanFindsTheItBlock) {
  // ITTE eq; add; add; add (then, then, else); print the third first.
  armtest::context ctx;
  ctx.options("force-thumb");
  ctx.words({0x4608, 0xbf06, 0x1840, 0x1840, 0x1840, 0x1840}, 2);
  // The block header is at 2 and covers 4, 6 and 8. Starting at 8 leaves no state from earlier
  // prints, so the condition can come only from scanning back; 10 lies outside the block and gets
  // the flag-setting form, and the step back to 4 needs a fresh scan.
  EXPECT_EQ(ctx.print(8), "addne\tr0, r0, r1");
  EXPECT_EQ(ctx.print(10), "adds\tr0, r0, r1");
  EXPECT_EQ(ctx.print(4), "addeq\tr0, r0, r1");
  EXPECT_EQ(ctx.print(6), "addeq\tr0, r0, r1");
}

TEST(ArmThumb, ReadErrorLeavesTheItStateAlone) {
  armtest::context ctx;
  ctx.options("force-thumb");
  ctx.words({0xbf08}, 2);
  ctx.print(0);
  // 0xbf08 is an IT for one instruction under eq, and its low byte is the state kept for the
  // instruction at 2. The failed read there must leave both the state and its address as they
  // were.
  EXPECT_EQ(it_state, 0x08u);
  int size = 0;
  ctx.print(2, &size);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(it_state, 0x08u);
  EXPECT_EQ(it_state_address, 2u);
}

TEST(ArmByteOrder, BigEndianCodeAndDisplayOrder) {
  armtest::context big(true);
  big.words({0xe1a00000});
  EXPECT_EQ(big.print(0), "nop\t\t\t@ (mov r0, r0)");
  EXPECT_EQ(big.info.display_byte_order, 0u);

  armtest::context thumb(true);
  thumb.options("force-thumb");
  // The branch offset is 2 halfwords, or 4 bytes, counted from the instruction's address + 4, so
  // the target is 0 + 4 + 4 = 8. Reading either halfword in the wrong order would not give a bl.
  thumb.words({0xf000, 0xf802}, 2);
  EXPECT_EQ(thumb.print(0), "bl\t0x00000008");

  // Code in a little-endian order inside a big-endian file.
  armtest::context be8(true);
  be8.bytes({0x00, 0x00, 0xa0, 0xe1});
  // The code order overrides the file's order for instructions, and the display order follows it:
  // 1 here, against 0 for big-endian code above.
  be8.info.code_byte_order = 1;
  EXPECT_EQ(be8.print(0), "nop\t\t\t@ (mov r0, r0)");
  EXPECT_EQ(be8.info.display_byte_order, 1u);
}

}  // namespace

namespace {

TEST(ArmDriverDeathTest, MachineNumbersPastTheTableStopTheProgram) {
  // The statement runs in a child process, so the abort does not end the test program. The empty
  // pattern matches any output, which means only the fact that the program stops is checked, not
  // its message.
  EXPECT_DEATH(
      {
        armtest::context ctx(false, 29, true);
        ctx.words({0xe1a00000});
        ctx.print(0);
      },
      "");
}

}  // namespace
