// The device-tree text: specifiers parsed relative to the root, the kinds
// of property values, paths with families, unit addresses and arguments,
// port connections, aliases, look-ups, and the printed form of the tree.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/hw/hw-test-util.h"

namespace {

using hw_test::device_at;
using hw_test::tree_text;

// Adds each specifier from the root, as --hw-device does.
void add_all(sim_state* sd, const std::vector<std::string>& specifiers) {
  // Specifiers are added in order, so a later one may rely on devices and properties made by an
  // earlier one. Passing the text through "%s" keeps a percent sign in a specifier from being read
  // as a conversion.
  for (const std::string& s : specifiers) device_tree_add_devicef(sd->hw->root, "%s", s.c_str());
}

// Each row adds one property to /a and looks for its line in the printed tree. A search is enough
// here because the text also holds the lines of the root, /a and /a/seven.
TEST(HwTree, PropertyValuesPrintInTheirKind) {
  struct row {
    const char* specifier;
    // Kept with its newline, so the value has to match to its end: 0x7 does not pass for 0x70.
    // Cells print as 32-bit values (-1 gives 0xffffffff), while bytes keep their low eight bits
    // (0x1ff gives 0xff) and are padded to two places.
    const char* printed;  // the property's line
  } rows[] = {
      {"/(core)a/word hello", "/a/word \"hello\"\n"},
      {"/(core)a/quoted \"two words\"", "/a/quoted \"two words\"\n"},
      {"/(core)a/strings \"a\" \"bb\"", "/a/strings \"a\" \"bb\"\n"},
      {"/(core)a/escaped \"q\\\"b\\\\\"", "/a/escaped \"q\\\"b\\\\\"\n"},
      {"/(core)a/empty \"\"", "/a/empty \"\"\n"},
      {"/(core)a/seven 7 apples", "/a/seven 0x7\n"},
      {"/(core)a/minus -1", "/a/minus 0xffffffff\n"},
      {"/(core)a/cells 1 2 0x30", "/a/cells 0x1 0x2 0x30\n"},
      {"/(core)a/bytes [1 2 0x1ff", "/a/bytes [ 0x 1 0x 2 0xff\n"},
      {"/(core)a/flag? true", "/a/flag? true\n"},
      {"/(core)a/reg 0x100 0x20", "/a/reg 0x100 0x20\n"},
      {"/(core)a/reg 1,0x100 0x20", "/a/reg 1,0x100 0x20\n"},
      {"/(core)a/ranges 0x100 0x200 0x10", "/a/ranges 0x100 0x200 0x10\n"},
      {"/(core)a/copy !/(core)a/seven", "/a/copy !/a/seven\n"},
  };
  for (const row& r : rows) {
    // A new instance for each row keeps the rows independent. /a/seven is there beforehand because
    // the row with `!` refers to it by path.
    test_instance t({"--hw-device", "/(core)a/seven 7"});
    ASSERT_NE(t.sd(), nullptr);
    add_all(t.sd(), {r.specifier});
    std::string text = tree_text(t.sd());
    EXPECT_NE(text.find(r.printed), std::string::npos) << r.specifier << "\n" << text;
  }
}

TEST(HwTree, PathsFamiliesUnitsAndRepeats) {
  test_instance t({});
  sim_state* sd = t.sd();
  // #address-cells must come before the flash device, whose unit address is decoded with the cell
  // count of its parent. The repeated /a/b and the bare "/" must add nothing.
  add_all(sd, {"/(core)bus/#address-cells 1", "/(core)bus/(cfi)flash@0x100:rw",
               "/(core)a/(core)b", "/(core)a/(core)b", "/", "/(core)a/(core)c"});
  // Look-ups use the plain path: neither the family in parentheses nor the arguments after the
  // colon are part of it.
  hw_device* flash = device_at(sd, "/bus/flash@0x100");
  ASSERT_NE(flash, nullptr);
  EXPECT_STREQ(flash->family, "cfi");
  EXPECT_STREQ(flash->args, "rw");
  EXPECT_STREQ(flash->path, "/bus/flash@0x100");
  EXPECT_EQ(flash->unit_address.nr_cells, 1);
  EXPECT_EQ(flash->unit_address.cells[0], 0x100u);
  // The parent was finished when its first child was created.
  EXPECT_TRUE(hw_device_is_finished(device_at(sd, "/bus")));
  EXPECT_FALSE(hw_device_is_finished(flash));
  // The whole text is compared, so a duplicate of /a/b would show up. Siblings appear in the order
  // they were added.
  EXPECT_EQ(tree_text(sd),
            "/\n/bus\n/bus/#address-cells 0x1\n/bus/flash@0x100\n/a\n/a/b\n/a/c\n");
  // Two cells by default; too many numbers decode to nothing.
  add_all(sd, {"/(core)d@0x100", "/(core)e@1,2,3"});
  hw_device* d = device_at(sd, "/d@0x100");
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->unit_address.nr_cells, 2);
  // A single number fills the last cell: 0x100 in two cells is 0 followed by 0x100.
  EXPECT_EQ(d->unit_address.cells[1], 0x100u);
  // Three numbers do not fit two cells, yet the device is still created and is found by its bare
  // name.
  EXPECT_NE(device_at(sd, "/e"), nullptr);
  // A second value for a property is ignored.
  add_all(sd, {"/(core)d/flag? true", "/(core)d/flag? false", "/(core)d/n 1", "/(core)d/n word"});
  EXPECT_TRUE(hw_tree_lookup_boolean(sd->hw->root, "/d/flag?"));
  // The first value stays even when the second is of another kind, here a word after an integer.
  EXPECT_EQ(hw_tree_lookup_integer(sd->hw->root, "/d/n"), 1);
  EXPECT_EQ(hw_tree_lookup_property(sd->hw->root, "/d/none"), nullptr);
  // A missing device on the way gives a null pointer just as a missing property does, not a fatal
  // error.
  EXPECT_EQ(hw_tree_lookup_property(sd->hw->root, "/nothing/n"), nullptr);
  EXPECT_EQ(hw_tree_lookup_device(sd->hw->root, "/d extra"), nullptr);
}

TEST(HwTree, AliasesExpandTheLeadingWord) {
  test_instance t({"--hw-device", "/(core)aliases/flash /(core)bus/(cfi)flash"});
  sim_state* sd = t.sd();
  // With no leading slash, `flash` is replaced by the alias text, giving
  // /(core)bus/(cfi)flash/width 16. The alias itself is only a property, so this call is also what
  // creates /bus and /bus/flash.
  device_tree_add_devicef(sd->hw->root, "flash/width 16");
  EXPECT_EQ(hw_tree_lookup_integer(sd->hw->root, "/bus/flash/width"), 16);
}

TEST(HwTree, PortConnectionsPrintAsEdges) {
  test_instance t({});
  sim_state* sd = t.sd();
  add_all(sd, {"/glue@0x10002000/reg 0x10002000 16",
               "/glue@0x10002000 > int1 int3 /glue@0x10002000",
               "/(pal)p > countdown int0 /glue@0x10002000",
               "/(pal)p > int0 int2047 /glue@0x10002000"});
  std::string text = tree_text(sd);
  EXPECT_NE(text.find("/glue@0x10002000 > int1 int3 /glue@0x10002000\n"), std::string::npos)
      << text;
  // A device's connections print with the latest first: countdown was added before int0 but
  // follows it here.
  EXPECT_NE(text.find("/p > int0 int2047 /glue@0x10002000\n/p > countdown int0 /glue@0x10002000\n"),
            std::string::npos)
      << text;
}

TEST(HwTree, SizesOfSeveralCells) {
  test_instance t({"--hw-device", "/(core)bus/#size-cells 2"});
  sim_state* sd = t.sd();
  add_all(sd, {"/(core)bus/(core)x/reg 0x100 0x1,0x10", "/(core)bus/(core)y/reg 0x200 0x20"});
  std::string text = tree_text(sd);
  EXPECT_NE(text.find("/bus/x/reg 0x100 0x1,0x10\n"), std::string::npos) << text;
  // The lone 0x20 fills the low cell of a two-cell size, and the zero high cell is left out in
  // print.
  EXPECT_NE(text.find("/bus/y/reg 0x200 0x20\n"), std::string::npos) << text;
  hw_reg_spec reg;
  // This has to stop the test on failure, since reg is not initialised and the checks below would
  // read indeterminate cells.
  ASSERT_EQ(hw_property_find_reg(device_at(sd, "/bus/y"), "reg", 0, &reg), 1);
  EXPECT_EQ(reg.size.nr_cells, 2);
  EXPECT_EQ(reg.size.cells[0], 0u);
  EXPECT_EQ(reg.size.cells[1], 0x20u);
}

// Errors of the parser end the program with the device's name and text.
TEST(HwTreeDeathTest, ErrorsNameTheDevice) {
  struct row {
    // Added in order within one instance; in the glue rows the first specifier gives the device
    // its reg, and the second holds the bad port.
    std::vector<std::string> specifiers;
    const char* message;
  } rows[] = {
      {{"/foo"}, "/: Unknown device `foo'"},
      {{"/(core)a/reg 1 2 3"}, "/a: incorrect number of entries for reg property 1 2 3, should be multiple of 2"},
      {{"/(core)a/ranges 1 2"}, "/a: incorrect number of entries for ranges property 1 2, should be multiple of 3"},
      {{"/(core)a/x one two"}, "/a: String property x badly formatted"},
      {{"/(core)a/reg 1,2,3 4"}, "/a: invalid unit address in 1,2,3 4"},
      {{"/(core)a/reg 1 2,3"}, "/a: Too many values in <size> 2,3"},
      {{"/(core)a/reg 1 x"}, "/a: Problem parsing <size> x"},
      {{"/(core)a/x !/a/none"}, "/a: property /a/none not found"},
      {{"/(core)a < 1 2 /a"}, "/a: unreconised interrupt spec 1 2 /a"},
      {{"/glue@0x10002000/reg 0x10002000 8", "/glue@0x10002000 > int2048 0 /glue@0x10002000"},
       "/glue@0x10002000: Port int2048 out of range"},
      {{"/glue@0x10002000/reg 0x10002000 8", "/glue@0x10002000 > intx 0 /glue@0x10002000"},
       "/glue@0x10002000: Unrecognized port intx"},
      {{"/(pal)p > 0 countdown /(pal)p"}, "/p: Unrecognized port countdown"},
      {{"/(core)bus/#address-cells 5", "/(core)bus/(core)x"},
       "/bus: property \"#address-cells\" must be between 0 and 4, not 5"},
      {{"/(core)bus/#size-cells 9", "/(core)bus/(core)x"},
       "/bus: property \"#size-cells\" must be between 0 and 4, not 9"},
      {{std::string(40, 'w') + "/x 1"}, "split_device_specifier: buffer overflow"},
      {{"/(core)a/x " + std::string(1100, 'y')}, "device_tree_add_deviced: buffer overflow"},
  };
  for (const row& r : rows) {
    // The block runs in a child process, so the exit does not end the test program. It must leave
    // with status 1 and the message on stderr; a block that returns normally, or dies by a signal,
    // fails the row.
    EXPECT_EXIT(
        {
          test_instance t({});
          add_all(t.sd(), r.specifiers);
        },
        ::testing::ExitedWithCode(1), hw_test::literally(r.message))
        << r.specifiers.back();
  }
}

}  // namespace
