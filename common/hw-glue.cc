// The glue family: "glue" is a bank of 32-bit registers tied to ports (the
// program reads the level last delivered to a port and writes a level to
// raise on one); "glue-and", "glue-or" and "glue-xor" combine the levels
// of their input ports into one output level passed on through port 0.
#include <cstring>

#include "common/hw-device.h"
#include "common/sim-main.h"

namespace {

// No kind is 0, so the zero-filled record has no valid kind until glue_device_finish has matched
// the device's name.
enum glue_kind {
  glue_io = 1,
  glue_and = 2,
  glue_or = 4,
  glue_xor = 5,
};

// At 4 bytes a register this spans 8192 bytes, the same as the alignment required of the reg
// address. It also limits the number of inputs.
constexpr int max_nr_ports = 2048;

// The ports are bidirectional because one number can serve both ways: port 0 of a combining device
// may be its first input and is also its output.
const hw_port_spec hw_glue_ports[] = {
    {"int", 0, max_nr_ports, bidirect_port},
    {nullptr, 0, 0, bidirect_port},
};

struct glue_device {
  glue_kind type;
  // Port number of input[0]. With int_number 8 and nr_inputs 4, ports 8 to 11 map to input[0] to
  // input[3].
  int int_number;
  int* input;
  int nr_inputs;
  unsigned sizeof_input;
  int space;
  uint32_t address;
  unsigned sizeof_output;
  uint32_t* output;
  int nr_outputs;
};

glue_device* glue_of(hw_device* me) { return static_cast<glue_device*>(me->data); }

int glue_io_read(hw_device* me, void* dest, int space, uint32_t addr, unsigned nr_bytes) {
  glue_device* glue = glue_of(me);
  if (nr_bytes != 4 || (addr & 3) != 0)
    hw_device_abort(me, "missaligned read access (%d:0x%lx:%d) not supported", space,
                    (unsigned long)addr, int(nr_bytes));
  // The bank repeats through the region: with 4 registers, offset 0x14 is word 5 and reads
  // register 1.
  int reg = int(((addr - glue->address) / 4) % unsigned(glue->nr_outputs));
  uint32_t be = sim_endian_to_big_4(glue->output[reg]);
  std::memcpy(dest, &be, 4);
  hw_device_trace(me, "read - port %d (0x%lx), level %d", reg, (unsigned long)addr,
                  int(glue->output[reg]));
  return 4;
}

int glue_io_write(hw_device* me, const void* source, int space, uint32_t addr,
                  unsigned nr_bytes) {
  glue_device* glue = glue_of(me);
  if (nr_bytes != 4 || (addr & 3) != 0)
    hw_device_abort(me, "missaligned write access (%d:0x%lx:%d) not supported", space,
                    (unsigned long)addr, int(nr_bytes));
  // Wraps at 2048 ports and not at nr_outputs as a read does. With 4 registers, offset 0x2008 is
  // word 2050 and selects port 2, while offset 0x14 selects port 5 and aborts below.
  int port = int(((addr - glue->address) / 4) % max_nr_ports);
  // The outputs hold nr_outputs registers; a port beyond them (through a
  // second region) has no register to keep its level.
  if (port >= glue->nr_outputs) hw_device_abort(me, "port %d outside of valid range", port);
  uint32_t be;
  std::memcpy(&be, source, 4);
  glue->output[port] = sim_endian_from_big_4(be);
  hw_device_trace(me, "write - port %d (0x%lx), level %d", port, (unsigned long)addr,
                  int(glue->output[port]));
  // The register is updated first, so a receiver that reads it back during the signal sees the new
  // level.
  hw_port_signal(me, port, int(glue->output[port]));
  return 4;
}

void glue_port_event(hw_device* me, int my_port, hw_device*, int, int level) {
  glue_device* glue = glue_of(me);
  if (my_port < glue->int_number || my_port >= glue->int_number + glue->nr_inputs)
    hw_device_abort(me, "port %d outside of valid range", my_port);
  glue->input[my_port - glue->int_number] = level;
  switch (glue->type) {
    case glue_io: {
      // Uses the port number itself, not its place in input: with 4 registers, port 10 lands in
      // register 2. The level stops here for the program to read and is not signalled on.
      int reg = my_port % glue->nr_outputs;
      glue->output[reg] = uint32_t(level);
      hw_device_trace(me, "input - port %d (0x%lx), level %d", my_port,
                      (unsigned long)(glue->address + 4 * reg), level);
      return;
    }
    case glue_and:
    case glue_or:
    case glue_xor: {
      // The range check above guarantees at least one input. Levels combine bit by bit, so inputs
      // 3 and 1 give 1 for and, 3 for or, and 2 for xor. The result is signalled on each arrival,
      // even if unchanged.
      uint32_t out = uint32_t(glue->input[0]);
      for (int i = 1; i < glue->nr_inputs; ++i) {
        uint32_t in = uint32_t(glue->input[i]);
        out = glue->type == glue_and ? out & in : glue->type == glue_or ? out | in : out ^ in;
      }
      glue->output[0] = out;
      hw_device_trace(me, "port %d, level %d arrived - output %d", my_port, level, int(out));
      hw_port_signal(me, 0, int(out));
      return;
    }
  }
  hw_device_abort(me, "operator not implemented");
}

}  // namespace

void glue_device_finish(hw_device* me) {
  auto* glue = static_cast<glue_device*>(hw_device_zalloc(me, sizeof(glue_device)));
  me->data = glue;
  me->io_read = glue_io_read;
  me->io_write = glue_io_write;
  hw_device_set_port_table(me, hw_glue_ports);
  hw_device_set_port_event(me, glue_port_event);
  hw_device_attach_regs(me);
  if (hw_find_property(me, "reg")) {
    hw_reg_spec reg;
    unsigned i = 0;
    // Stops at the first entry of nonzero size and leaves it in reg for the address lookup below.
    // Sizes 0 and 16 select the second entry and give 4 registers.
    for (; hw_property_find_reg(me, "reg", i, &reg); ++i) {
      uint32_t size;
      me->parent->unit_size_to_attach(me->parent, &reg.size, &size, me);
      glue->sizeof_output = size;
      if (size != 0) break;
    }
    if (glue->sizeof_output == 0)
      hw_device_abort(me, "at least one reg property size must be nonzero");
    if (glue->sizeof_output % 4 != 0)
      hw_device_abort(me, "reg property size must be %ld aligned", 4L);
    uint32_t address;
    me->parent->unit_address_to_attach(me->parent, &reg.address, &glue->space, &address, me);
    glue->address = address;
    if (glue->address % 8192 != 0)
      hw_device_abort(me, "reg property address must be %ld aligned", 8192L);
    glue->nr_outputs = int(glue->sizeof_output / 4);
  } else if (std::strcmp(me->name, "glue") == 0) {
    hw_device_abort(me, "Missing \"reg\" property");
  } else {
    // A combining device needs no registers visible to the program, just one word to hold its
    // result.
    glue->sizeof_output = 4;
    glue->nr_outputs = 1;
  }
  glue->output = static_cast<uint32_t*>(hw_device_zalloc(me, glue->sizeof_output));
  if (hw_find_property(me, "interrupt-ranges")) {
    const hw_device_property* ranges = hw_property_find_array(me, "interrupt-ranges");
    if (ranges->sizeof_array != 8)
      hw_device_abort(me, "invalid interrupt-ranges property (incorrect size)");
    uint32_t cells[2];
    // Two big-endian cells, first port then count: {8, 4} accepts ports 8 to 11.
    std::memcpy(cells, ranges->array, 8);
    glue->int_number = int(sim_endian_from_big_4(cells[0]));
    glue->nr_inputs = int(sim_endian_from_big_4(cells[1]));
  } else {
    glue->int_number = 0;
    // A combining device with neither reg nor interrupt-ranges thus gets one input and passes port
    // 0 straight through.
    glue->nr_inputs = glue->nr_outputs;
  }
  // A count cell above 0x7fffffff turns negative and is refused. The default count is checked too:
  // without interrupt-ranges, a 16384-byte region means 4096 inputs and aborts.
  if (glue->nr_inputs < 0 || glue->nr_inputs > max_nr_ports)
    hw_device_abort(me, "invalid interrupt-ranges property (incorrect size)");
  glue->sizeof_input = unsigned(glue->nr_inputs) * 4;
  glue->input = static_cast<int*>(hw_device_zalloc(me, glue->sizeof_input));
  static const struct {
    const char* name;
    glue_kind type;
  } kinds[] = {{"glue", glue_io}, {"glue-and", glue_and}, {"glue-or", glue_or},
               {"glue-xor", glue_xor}};
  bool known = false;
  for (const auto& k : kinds) {
    // The kind comes from the device's name, not its family, so the name must match one of the
    // four exactly.
    if (std::strcmp(me->name, k.name) == 0) {
      glue->type = k.type;
      known = true;
    }
  }
  if (!known) hw_device_abort(me, "unimplemented glue type");
  hw_device_trace(me, "int-number %d, nr_inputs %d, nr_outputs %d", glue->int_number,
                  glue->nr_inputs, glue->nr_outputs);
}
