// Device records in process: typed properties and their aborts, unit
// addresses, ports and edges, the glue family's combining and routing,
// device events, handles, instances, device memory and deletion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/hw/hw-test-util.h"

namespace {

using hw_test::device_at;

TEST(HwProperties, TypedFindsAndEntries) {
  test_instance t({"--hw-device", "/(core)a"});
  hw_device* a = device_at(t.sd(), "/a");
  ASSERT_NE(a, nullptr);
  hw_property_add_integer(a, "n", 1);
  hw_property_add_string(a, "n", "ignored");  // the first value wins
  EXPECT_EQ(hw_property_find_integer(a, "n"), 1);
  hw_property_add_boolean(a, "b", 1);
  EXPECT_NE(hw_property_find_boolean(a, "b"), 0);
  // Array properties hold their cells big-endian and the integer lookups convert them back, so the
  // 6 stored here is read as a plain 6.
  const uint32_t cells[2] = {sim_endian_to_big_4(5), sim_endian_to_big_4(6)};
  hw_property_add_array(a, "eight", cells, 8);
  // Six bytes are one and a half cells. Adding them is accepted; the size is checked when the
  // property is read as integers, as the death test shows.
  hw_property_add_array(a, "six", cells, 6);
  int32_t value = 0;
  // The result is the number of entries in the whole array, not a success flag, and an index past
  // the end gives 0. Eight bytes are two cells, so index 1 returns 2 and index 2 returns 0.
  EXPECT_EQ(hw_property_find_integer_array(a, "eight", 1, &value), 2);
  EXPECT_EQ(value, 6);
  EXPECT_EQ(hw_property_find_integer_array(a, "eight", 2, &value), 0);
  // A single integer can be read as an array of one entry.
  EXPECT_EQ(hw_property_find_integer_array(a, "n", 0, &value), 1);
  const char* strings[] = {"a", "bb"};
  hw_property_add_string_array(a, "sa", strings, 2);
  // The strings are stored one after the other with their terminators: 2 bytes for "a" and 3 for
  // "bb".
  EXPECT_EQ(hw_property_lookup(a, "sa")->sizeof_array, 5);
  const char* s = nullptr;
  EXPECT_EQ(hw_property_find_string_array(a, "sa", 1, &s), 2);
  EXPECT_STREQ(s, "bb");
  EXPECT_EQ(hw_property_find_string_array(a, "sa", 2, &s), 0);
  hw_property_add_string(a, "str", "text");
  EXPECT_EQ(hw_property_find_string_array(a, "str", 0, &s), 1);
  EXPECT_STREQ(s, "text");
  EXPECT_EQ(hw_property_find_string_array(a, "str", 1, &s), 0);
  // Two reg entries on a bus of 2 address cells and 1 size cell.
  hw_reg_spec regs[2] = {{{2, {0, 0x100}}, {1, {0x10}}}, {{2, {1, 0x200}}, {1, {0x20}}}};
  hw_property_add_reg_array(a, "reg", regs, 2);
  // Each entry takes two address cells and one size cell, so two entries are 2 * 3 * 4 = 24 bytes.
  EXPECT_EQ(hw_property_lookup(a, "reg")->sizeof_array, 24);
  hw_reg_spec reg;
  EXPECT_EQ(hw_property_find_reg(a, "reg", 1, &reg), 2);
  EXPECT_EQ(reg.address.cells[0], 1u);
  EXPECT_EQ(reg.address.cells[1], 0x200u);
  EXPECT_EQ(reg.size.cells[0], 0x20u);
  EXPECT_EQ(hw_property_find_reg(a, "reg", 2, &reg), 0);
  // Walking the list, and setting an array.
  const hw_device_property* p = hw_property_lookup(a, nullptr);
  // Looking up a null name gives the head of the list. The walk shows insertion order, with "n"
  // there once although it was added twice.
  std::vector<std::string> names;
  for (; p != nullptr; p = hw_property_next(p)) names.push_back(p->name);
  EXPECT_EQ(names, (std::vector<std::string>{"n", "b", "eight", "six", "sa", "str", "reg"}));
  // Unlike the add calls, where the first value wins, setting an array again replaces it, so the
  // size goes from 4 to 8. It comes after the walk because it would add "tmp" to the list of
  // names.
  hw_property_set_array(a, "tmp", cells, 4);
  hw_property_set_array(a, "tmp", cells, 8);
  EXPECT_EQ(hw_property_find_array(a, "tmp")->sizeof_array, 8);
  EXPECT_EQ(hw_property_lookup(a, "tmp")->disposition, temporary_object);
}

TEST(HwPropertiesDeathTest, WrongKindsAndShapes) {
  // The lambdas capture nothing, so they convert to plain function pointers and are given the
  // device as an argument.
  struct row {
    void (*act)(hw_device* a);
    const char* message;
  } rows[] = {
      {[](hw_device* a) { hw_property_find_integer(a, "b?"); },
       "/a: property \"b?\" of wrong type (integer)"},
      {[](hw_device* a) { hw_property_find_boolean(a, "n"); },
       "/a: property \"n\" of wrong type (boolean)"},
      {[](hw_device* a) { hw_property_find_string(a, "n"); },
       "/a: property \"n\" of wrong type (string)"},
      {[](hw_device* a) { hw_property_find_reg(a, "n", 0, nullptr); },
       "/a: property \"n\" of wrong type (reg array)"},
      {[](hw_device* a) { hw_property_find_range(a, "n", 0, nullptr); },
       "/a: property \"n\" of wrong type (range array)"},
      {[](hw_device* a) { hw_property_find_array(a, "n"); },
       "/a: property \"n\" of wrong type (array)"},
      {[](hw_device* a) {
         int32_t v;
         hw_property_find_integer_array(a, "six", 0, &v);
       },
       "/a: property \"six\" contains an incomplete number of cells"},
      {[](hw_device* a) {
         // The bytes 1 to 6 contain no terminating zero, so they cannot be split into strings.
         const char* s;
         hw_property_find_string_array(a, "six", 0, &s);
       },
       "/a: property \"six\" invalid for string array"},
      {[](hw_device* a) { hw_property_find_integer(a, "none"); },
       "/a: property \"none\" not found"},
      {[](hw_device* a) { hw_property_add_string_array(a, "e", nullptr, 0); },
       "/a: property \"e\" must be non-null"},
      {[](hw_device* a) {
         // Arrays made by the set call are temporary objects, which is what makes the duplication
         // below fail.
         hw_property_set_array(a, "tmp", "x", 1);
         hw_property_add_duplicate(a, "copy", hw_property_lookup(a, "tmp"));
       },
       "/a: Can only duplicate permanent objects"},
      {[](hw_device* a) { hw_property_set_array(a, "n", "x", 1); },
       "/a: conflict between type of new and old value for property n"},
      {[](hw_device* a) { hw_device_free(a, &a); },
       "/a: free of memory not belonging to a device"},
      {[](hw_device* a) { hw_device_finish(a); }, "/a: Attempt to finish finished device"},
  };
  for (const row& r : rows) {
    // The instance is built inside the statement, so it exists in the child process alone and each
    // row starts from a fresh tree. The device carries one property of each kind that the rows
    // misuse.
    EXPECT_EXIT(
        {
          test_instance t({"--hw-device", "/(core)a/n 1", "--hw-device", "/(core)a/b? true",
                           "--hw-device", "/(core)a/six [1 2 3 4 5 6"});
          r.act(device_at(t.sd(), "/a"));
        },
        ::testing::ExitedWithCode(1), hw_test::literally(r.message))
        << r.message;
  }
}

TEST(HwUnits, GenericCodec) {
  test_instance t({"--hw-device", "/(core)one/#address-cells 1"});
  hw_device* root = t.sd()->hw->root;
  hw_device* one = device_at(t.sd(), "/one");
  struct row {
    hw_device* bus;
    const char* text;
    // The number of cells decoded, or -1 for text the bus cannot take. The root has two address
    // cells, so "0x100" fills both as 0 and 0x100 while three numbers are too many; the bus "one"
    // already refuses two.
    int result;
    // The text expected from encoding the cells again, which need not equal the input: "0,32"
    // comes back as "0x20" because a leading zero cell is dropped. Null marks the rows that fail
    // to decode and have nothing to encode.
    const char* encoded;
  } rows[] = {
      {root, "0x100", 2, "0x100"}, {root, "1,4096", 2, "1,0x1000"}, {root, "0,32", 2, "0x20"},
      {root, "0,0", 2, "0"},       {root, "1,2,3", -1, nullptr},    {root, "1,", -1, nullptr},
      {root, "1x", -1, nullptr},   {one, "5", 1, "5"},              {one, "1,2", -1, nullptr},
  };
  for (const row& r : rows) {
    hw_cells unit;
    EXPECT_EQ(generic_unit_decode(r.bus, r.text, &unit), r.result) << r.text;
    if (r.encoded == nullptr) continue;
    char text[32];
    generic_unit_encode(r.bus, &unit, text, sizeof text);
    EXPECT_STREQ(text, r.encoded);
  }
  hw_cells none;
  EXPECT_EQ(generic_unit_decode(root, nullptr, &none), 0);
  // The buffer starts out non-empty so that the check below proves it was cleared.
  char text[8] = "x";
  EXPECT_EQ(generic_unit_encode(root, &none, text, sizeof text), 0);
  EXPECT_STREQ(text, "");
  // The last cell is the address and the one before it the space. Cells further to the left must
  // be zero, which is why {1, 0, 0} below dies.
  hw_cells cells = {3, {0, 1, 0x100}};
  int space;
  uint32_t addr;
  EXPECT_EQ(generic_unit_address_to_attach(root, &cells, &space, &addr, nullptr), 1);
  EXPECT_EQ(space, 1);
  EXPECT_EQ(addr, 0x100u);
  hw_cells size = {2, {0, 0x1000}};
  uint32_t n;
  EXPECT_EQ(generic_unit_size_to_attach(root, &size, &n, nullptr), 0x1000);
  // These two cells stand for 2^32, one more than a 32-bit size can hold.
  hw_cells big = {2, {1, 0}};
  EXPECT_DEATH(generic_unit_size_to_attach(root, &big, &n, nullptr), "Only 32bit sizes supported");
  hw_cells far = {3, {1, 0, 0}};
  EXPECT_DEATH(generic_unit_address_to_attach(root, &far, &space, &addr, nullptr),
               "Only 32bit addresses supported");
}

TEST(HwPorts, NamesOfGlueAndPalPorts) {
  test_instance t({"--hw-device", "/glue@0x10002000/reg 0x10002000 8", "--hw-device", "/(pal)p"});
  hw_device* glue = device_at(t.sd(), "/glue@0x10002000");
  hw_device* pal = device_at(t.sd(), "/p");
  ASSERT_NE(glue, nullptr);
  ASSERT_NE(pal, nullptr);
  // A bare "int" and an empty name both mean port 0, and a plain number is taken as the port
  // itself.
  EXPECT_EQ(hw_port_decode_name(glue, "int", input_port), 0);
  EXPECT_EQ(hw_port_decode_name(glue, "int0", input_port), 0);
  EXPECT_EQ(hw_port_decode_name(glue, "int2047", output_port), 2047);
  EXPECT_EQ(hw_port_decode_name(glue, "7", input_port), 7);
  EXPECT_EQ(hw_port_decode_name(glue, "", input_port), 0);
  EXPECT_EQ(hw_port_decode_name(pal, "countdown", output_port), 0);
  // The same name can mean different ports on different devices: int0 is port 0 on the glue and
  // port 2 on the pal.
  EXPECT_EQ(hw_port_decode_name(pal, "int0", output_port), 2);
  char name[32];
  hw_port_encode(pal, 2, name, sizeof name, output_port);
  EXPECT_STREQ(name, "int0");
  // Port 3 has no name on this device, so the number itself is written.
  hw_port_encode(pal, 3, name, sizeof name, output_port);
  EXPECT_STREQ(name, "3");
  hw_port_encode(glue, 12, name, sizeof name, input_port);
  EXPECT_STREQ(name, "int12");
  // The direction is part of the lookup: countdown was found above as an output and is unknown as
  // an input.
  EXPECT_DEATH(hw_port_decode_name(pal, "countdown", input_port), "Unrecognized port countdown");
  // "int12" needs six bytes with its terminator, one more than the five offered.
  EXPECT_DEATH(hw_port_encode(glue, 12, name, 5, input_port), "hw_port_encode: buffer overflow");
  EXPECT_DEATH(hw_port_signal(pal, 0, 1), "/p: No edge for port 0");
}

// Reads glue register r of the block at base through the core map.
uint32_t glue_register(sim_state* sd, uint32_t base, int r) {
  uint32_t be = 0;
  // Registers are four bytes apart, so register 3 of the bank at 0x10002000 is read at 0x1000200c.
  EXPECT_EQ(sim_core_read_bytes(sd, nullptr, SIM_CORE_READ_MAP, &be, base + 4 * r, 4), 4u);
  return sim_endian_from_big_4(be);
}

TEST(HwGlue, CombineAndRouteLevels) {
  // Source levels go into a glue-and and a glue-xor whose results land in
  // a register bank.
  test_instance t({"--hw-device", "/glue@0x10002000/reg 0x10002000 16",
                   "--hw-device", "/glue-and/interrupt-ranges 0 2",
                   "--hw-device", "/glue-xor/interrupt-ranges 0 2",
                   "--hw-device", "/glue-and > int0 int0 /glue@0x10002000",
                   "--hw-device", "/glue-xor > int0 int1 /glue@0x10002000",
                   "--hw-device", "/(pal)p > int0 int0 /glue-and",
                   "--hw-device", "/(pal)p > int0 int0 /glue-xor",
                   "--hw-device", "/(pal)p > countdown int1 /glue-and",
                   "--hw-device", "/(pal)p > countdown int1 /glue-xor"});
  sim_state* sd = t.sd();
  ASSERT_NE(sd, nullptr);
  // The pal has no reg property here and serves only as a source of levels; the test signals its
  // ports directly.
  hw_device* p = device_at(sd, "/p");
  const uint32_t bank = 0x10002000;
  hw_port_signal(p, 2, 5);  // pal int0 -> input 0
  EXPECT_EQ(glue_register(sd, bank, 0), 0u);  // 5 & 0
  EXPECT_EQ(glue_register(sd, bank, 1), 5u);  // 5 ^ 0
  // The gates remember the level of the other input: with 5 still on input 0, the results are 5 &
  // 1 = 1 and 5 ^ 1 = 4.
  hw_port_signal(p, 0, 1);  // countdown -> input 1
  EXPECT_EQ(glue_register(sd, bank, 0), 1u);
  EXPECT_EQ(glue_register(sd, bank, 1), 4u);
  hw_port_signal(p, 2, 1);
  EXPECT_EQ(glue_register(sd, bank, 1), 0u);  // 1 ^ 1
  // A write to a bank register raises its port.
  uint32_t seven = sim_endian_to_big_4(7);
  // The route is added to a tree that is already complete. Writing 7 to register 1 raises int1,
  // which now leads to int3 of the same bank, so the value turns up in register 3. The bank's 16
  // bytes give it four registers, enough for that port.
  device_tree_add_devicef(sd->hw->root, "/glue@0x10002000 > int1 int3 /glue@0x10002000");
  EXPECT_EQ(sim_core_write_bytes(sd, nullptr, SIM_CORE_WRITE_MAP, &seven, bank + 4, 4), 4u);
  EXPECT_EQ(glue_register(sd, bank, 3), 7u);
}

TEST(HwGlueDeathTest, ConfigurationAndAccessErrors) {
  struct row {
    const char* specifier;
    const char* message;
  } rows[] = {
      {"/glue", "/glue: Missing \"reg\" property"},
      {"/glue/reg 0x10002000 0", "/glue: at least one reg property size must be nonzero"},
      {"/glue/reg 0x10002000 6", "reg property size must be 4 aligned"},
      {"/glue/reg 0x10002004 8", "reg property address must be 8192 aligned"},
      {"/glue-or/interrupt-ranges 0 2 3", "/glue-or: invalid interrupt-ranges property (incorrect size)"},
      {"/(glue-and)other", "/other: unimplemented glue type"},
  };
  // These specifiers fail while the tree is being built, so constructing the instance is enough.
  // The cases after the loop need a working tree and fail on an access or a signal.
  for (const row& r : rows) {
    EXPECT_EXIT(
        {
          test_instance t({"--hw-device", r.specifier});
        },
        ::testing::ExitedWithCode(1), hw_test::literally(r.message))
        << r.message;
  }
  EXPECT_EXIT(
      {
        test_instance t({"--hw-device", "/glue@0x10002000/reg 0x10002000 8"});
        uint16_t half = 0;
        sim_core_read_bytes(t.sd(), nullptr, SIM_CORE_READ_MAP, &half, 0x10002000, 2);
      },
      ::testing::ExitedWithCode(1), hw_test::literally("missaligned read access (0:0x10002000:2) not supported"));
  EXPECT_EXIT(
      {
        // The second register exists only through a second region.
        test_instance t({"--hw-device", "/glue@0x10002000/reg 0x10002000 4 0x10002004 4"});
        uint32_t one = sim_endian_to_big_4(1);
        sim_core_write_bytes(t.sd(), nullptr, SIM_CORE_WRITE_MAP, &one, 0x10002004, 4);
      },
      ::testing::ExitedWithCode(1), hw_test::literally("port 1 outside of valid range"));
  EXPECT_EXIT(
      {
        test_instance t({"--hw-device", "/glue-or/interrupt-ranges 4 2"});
        hw_port_signal(device_at(t.sd(), "/glue-or"), 0, 1);
      },
      ::testing::ExitedWithCode(1), hw_test::literally("/glue-or: No edge for port 0"));
}

TEST(HwPal, AccessesWithoutAProcessor) {
  test_instance t({"--hw-device", "/pal@0x10000000/reg 0x10000000 0x40"});
  sim_state* sd = t.sd();
  uint8_t byte = 0x5a;
  // Another device's access has no processor: processor 0 answers.
  EXPECT_EQ(sim_core_read_bytes(sd, nullptr, SIM_CORE_READ_MAP, &byte, 0x10000004, 1), 1u);
  EXPECT_EQ(byte, 0);
  // The byte is filled again so that a read that left the buffer alone could not pass for an
  // answer.
  byte = 0x5a;
  EXPECT_EQ(sim_core_read_bytes(sd, nullptr, SIM_CORE_READ_MAP, &byte, 0x1000000a, 1), 1u);
  EXPECT_EQ(byte, 1);
  uint32_t countdown = sim_endian_to_big_4(100);
  sim_core_write_bytes(sd, nullptr, SIM_CORE_WRITE_MAP, &countdown, 0x10000020, 4);
  // Rewriting cancels the pending expiry: one event stays.
  sim_core_write_bytes(sd, nullptr, SIM_CORE_WRITE_MAP, &countdown, 0x10000020, 4);
  hw_device* pal = device_at(sd, "/pal@0x10000000");
  // The device's own list shows what it has pending: one event after two writes of 100, and none
  // once zero has been written, which cancels without scheduling anew.
  ASSERT_NE(pal->events, nullptr);
  EXPECT_EQ(pal->events->next, nullptr);
  uint32_t zero = 0;
  sim_core_write_bytes(sd, nullptr, SIM_CORE_WRITE_MAP, &zero, 0x10000020, 4);
  EXPECT_EQ(pal->events, nullptr);
}

TEST(HwHandles, SharedPerTreeAndNeverReused) {
  test_instance t({"--hw-device", "/(core)a", "--hw-device", "/(core)b"});
  hw_device* a = device_at(t.sd(), "/a");
  hw_device* b = device_at(t.sd(), "/b");
  EXPECT_EQ(a->handles, b->handles);
  hw_handle_add_device(a, a);
  hw_handle_add_device(b, b);
  EXPECT_EQ(hw_device_to_handle(a, a), 1);
  EXPECT_EQ(hw_device_to_handle(a, b), 2);
  EXPECT_EQ(hw_handle_to_device(b, 2), b);
  hw_handle_remove_device(a, b);
  EXPECT_EQ(hw_handle_to_device(a, 2), nullptr);
  EXPECT_EQ(hw_device_to_handle(a, b), 0);
  hw_handle_add_device(a, b);
  // Handle 2 stays retired after its removal, so adding the same device again gives 3 and an old
  // number cannot come to mean something else.
  EXPECT_EQ(hw_device_to_handle(a, b), 3);
  EXPECT_DEATH(hw_handle_add_device(a, a), "attempting to add a phandle already in the data base");
  hw_device_instance stranger = {};
  EXPECT_DEATH(hw_handle_remove_instance(a, &stranger), "attempt to remove nonexistant ihandle");
  // An instance is linked and given a handle before the finish aborts.
  EXPECT_DEATH(hw_instance_new(a, nullptr, "/a", "args"), "/a: no instance finish method");
  // The finish callback installs the methods of a new instance. It supplies read alone, so seek
  // keeps its default, which aborts with the device's name.
  hw_device_set_instance_finish(a, [](hw_device*, hw_device_instance* instance) {
    instance->read = [](hw_device_instance*, void*, unsigned) { return 3; };
  });
  hw_device_instance* parent = hw_instance_new(a, nullptr, "/a", "x");
  hw_device_instance* child = hw_instance_new(a, parent, "/a", "y");
  EXPECT_EQ(parent->child_of_instance, child);
  // The devices used handles 1 to 3, the parent took 4 and the child 5. The aborted instance above
  // used none here, since a death test runs in a child process.
  EXPECT_EQ(hw_instance_to_handle(a, child), 5);
  EXPECT_EQ(child->read(child, nullptr, 0), 3);
  EXPECT_DEATH(child->seek(child, 0, 0), "/a: no seek method");
}

int fired = 0;
// Each event adds its own weight, 1 or 10, so the total tells which of them fired. The weights are
// static because the event keeps only a pointer to them.
void count_firing(hw_device*, void* data) { fired += *static_cast<int*>(data); }

TEST(HwEvents, ScheduleCancelAndDelete) {
  test_instance t({"--hw-device", "/(core)a", "--hw-device", "/(core)b"});
  sim_state* sd = t.sd();
  hw_device* a = device_at(sd, "/a");
  static int one = 1, ten = 10;
  fired = 0;
  hw_device_event* first = hw_event_schedule(a, 5, count_firing, &one);
  hw_device_event* second = hw_event_schedule(a, 8, count_firing, &ten);
  EXPECT_EQ(hw_event_remaining(a, second), 8);
  hw_event_cancel(a, second);
  EXPECT_EQ(a->events, first);
  // Ticking moves the time on and dispatching runs what has come due, so both calls are needed.
  // Six ticks pass the event at 5; the one at 8 was cancelled.
  sim_events_tick_many(sd, 6);
  sim_events_dispatch_due(sd);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(a->events, nullptr);
  hw_event_cancel(a, first);  // already fired: nothing happens
  // Deleting a device cancels what it still has pending.
  hw_device* b = device_at(sd, "/b");
  // Due after three ticks, this event would bring the total to 11 within the six below if the
  // deletion left it pending.
  hw_event_schedule(b, 3, count_firing, &ten);
  hw_tree_delete_all(b);
  sim_events_tick_many(sd, 6);
  sim_events_dispatch_due(sd);
  EXPECT_EQ(fired, 1);
  EXPECT_EQ(device_at(sd, "/b"), nullptr);
}

}  // namespace
