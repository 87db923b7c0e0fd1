// The "pal" family: a 64-byte platform register block with the processor
// number and count, byte console input and output, an exit register, an
// interrupt register and two tick counters (a one-shot countdown and a
// periodic timer) that raise ports when they expire.
#include <cstring>

#include "common/hw-device.h"
#include "common/hw-tree.h"
#include "common/sim-main.h"

namespace {

// Decodes reads and writes of a small register block and drives console bytes, processor exit, an
// interrupt line and two counters from them. pal_device_finish allocates the state and installs
// the handlers; after that pal_io_read and pal_io_write pick a register by the low address bits.
// Both counters share one set of helpers: a write schedules an event, the event's expiry signals a
// port, and a read works out the value from the start time. A counter's event pointer is null
// whenever nothing is scheduled, and the helpers keep it so.
enum {
  hw_pal_reset_register = 0x00,
  hw_pal_cpu_nr_register = 0x04,
  hw_pal_int_register = 0x08,
  hw_pal_nr_cpu_register = 0x0a,
  hw_pal_read_fifo = 0x10,
  hw_pal_read_status = 0x14,
  hw_pal_write_fifo = 0x18,
  hw_pal_write_status = 0x1a,
  hw_pal_countdown = 0x20,
  hw_pal_countdown_value = 0x24,
  hw_pal_timer = 0x28,
  hw_pal_timer_value = 0x2c,
  hw_pal_address_mask = 0x3f,
};

enum { COUNTDOWN_PORT, TIMER_PORT, INT_PORT };

// The entry with the null name ends the table for the search loops. A port count of 0 means the
// name must match exactly, while "int" with a count of 1 is accepted as "int" or "int0".
const hw_port_spec hw_pal_ports[] = {
    {"countdown", COUNTDOWN_PORT, 0, output_port},
    {"timer", TIMER_PORT, 0, output_port},
    {"int", INT_PORT, 1, output_port},
    {nullptr, 0, 0, bidirect_port},
};

// One record serves both counters. Its address is handed to the event queue as callback data, so
// it has to stay in place while an event is pending.
struct pal_counter {
  hw_device_event* event;
  // Event time of the last write or periodic restart; the remaining ticks are worked out from it.
  int64_t start;
  // Period in ticks. Zero means stopped.
  uint32_t delta;
  int periodic;
};

struct pal_device {
  unsigned char input_byte;
  int input_status;
  unsigned char output_byte;
  int output_status;
  pal_counter countdown;
  pal_counter timer;
  hw_device* attached;
  hw_reader_fn reader;
};

pal_device* pal_of(hw_device* me) { return static_cast<pal_device*>(me->data); }

// Copies through memcpy, so the destination needs no particular alignment.
void store_be(void* dest, uint32_t value) {
  uint32_t be = sim_endian_to_big_4(value);
  std::memcpy(dest, &be, 4);
}

uint32_t load_be(const void* source) {
  uint32_t be;
  std::memcpy(&be, source, 4);
  return sim_endian_from_big_4(be);
}

void pal_counter_expired(hw_device* me, void* data) {
  auto* counter = static_cast<pal_counter*>(data);
  // The event record was already freed before this callback ran. Clearing the pointer keeps a
  // later register write from cancelling a stale event.
  counter->event = nullptr;
  if (counter->periodic) {
    hw_device_trace(me, "timer expired");
    counter->start = hw_event_now(me);
    hw_port_signal(me, TIMER_PORT, 1);
    counter->event = hw_event_schedule(me, counter->delta, pal_counter_expired, counter);
  } else {
    hw_device_trace(me, "countdown expired");
    // With a zero delta, both the countdown and the countdown-value register read 0 after expiry.
    // The timer keeps its delta, as it needs it for the next round.
    counter->delta = 0;
    hw_port_signal(me, COUNTDOWN_PORT, 1);
  }
}

void pal_counter_read(hw_device* me, const char* name, pal_counter* counter, void* dest,
                      unsigned nr_bytes, bool remaining) {
  if (nr_bytes != 4) hw_device_abort(me, "%s - bad read size must be 4 bytes", name);
  uint32_t value = counter->delta;
  // Only the low 32 bits matter, as unsigned wraparound cancels out. With start 1000, delta 50 and
  // now 1020 the result is 30; with start 0xfffffff0, delta 0x20 and now 0x100000000 it is 16.
  if (remaining)
    value = counter->delta != 0
                ? uint32_t(counter->start) + counter->delta - uint32_t(hw_event_now(me))
                : 0;
  store_be(dest, value);
  hw_device_trace(me, "read - %s %ld", name, long(value));
}

void pal_counter_write(hw_device* me, const char* name, pal_counter* counter,
                       const void* source, unsigned nr_bytes) {
  if (nr_bytes != 4) hw_device_abort(me, "%s - bad write size must be 4 bytes", name);
  // A write while the counter runs restarts it, so the old event has to go first or both would
  // expire.
  if (counter->event != nullptr) {
    hw_event_cancel(me, counter->event);
    counter->event = nullptr;
  }
  counter->delta = load_be(source);
  counter->start = hw_event_now(me);
  hw_device_trace(me, "write - %s %ld", name, long(counter->delta));
  // Writing 0 stops the counter: the old event is gone and no new one is made.
  if (counter->delta > 0)
    counter->event = hw_event_schedule(me, counter->delta, pal_counter_expired, counter);
}

int pal_io_read(hw_device* me, void* dest, int, uint32_t addr, unsigned nr_bytes) {
  pal_device* pal = pal_of(me);
  auto* byte = static_cast<unsigned char*>(dest);
  // Byte registers set just the first byte, so a wider read gets zeros in the rest. Unknown
  // offsets read as zeros for the same reason.
  std::memset(dest, 0, nr_bytes);
  // The mask makes the block repeat every 64 bytes: address 0x1020 selects offset 0x20, the
  // countdown.
  switch (addr & hw_pal_address_mask) {
    case hw_pal_cpu_nr_register: {
      // An access from another device has no processor: the first one.
      sim_processor* cpu = hw_device_current_processor(me);
      *byte = static_cast<unsigned char>(cpu != nullptr ? cpu->index : 0);
      hw_device_trace(me, "read - cpu-nr %d\n", *byte);
      break;
    }
    case hw_pal_nr_cpu_register:
      // The lookup comes first, and without the property the count is 1.
      if (hw_tree_lookup_property(me, "/openprom/options/smp") != nullptr) {
        *byte = static_cast<unsigned char>(hw_tree_lookup_integer(me, "/openprom/options/smp"));
        hw_device_trace(me, "read - nr-cpu %d\n", *byte);
      } else {
        *byte = 1;
        hw_device_trace(me, "read - nr-cpu %d (not defined)\n", *byte);
      }
      break;
    case hw_pal_read_fifo:
      *byte = pal->input_byte;
      hw_device_trace(me, "read - input-fifo %d\n", *byte);
      break;
    case hw_pal_read_status: {
      char c;
      // Reading the status is what fetches input. A byte that arrives is held for the input fifo
      // register, so the status must be read before the fifo, and each further status read
      // replaces the held byte or clears it.
      int n = hw_device_poll_read(me, pal->reader, 0, &c, 1);
      if (n == 1) {
        pal->input_byte = static_cast<unsigned char>(c);
        pal->input_status = 1;
      } else {
        pal->input_byte = 0;
        pal->input_status = 0;
      }
      *byte = static_cast<unsigned char>(pal->input_status);
      hw_device_trace(me, "read - input-status %d\n", *byte);
      break;
    }
    case hw_pal_write_fifo:
      *byte = pal->output_byte;
      hw_device_trace(me, "read - output-fifo %d\n", *byte);
      break;
    case hw_pal_write_status:
      *byte = static_cast<unsigned char>(pal->output_status);
      hw_device_trace(me, "read - output-status %d\n", *byte);
      break;
    case hw_pal_countdown:
      pal_counter_read(me, "countdown", &pal->countdown, dest, nr_bytes, false);
      break;
    case hw_pal_countdown_value:
      pal_counter_read(me, "countdown-value", &pal->countdown, dest, nr_bytes, true);
      break;
    case hw_pal_timer:
      pal_counter_read(me, "timer", &pal->timer, dest, nr_bytes, false);
      break;
    case hw_pal_timer_value:
      pal_counter_read(me, "timer-value", &pal->timer, dest, nr_bytes, true);
      break;
    default:
      hw_device_trace(me, "read - ???\n");
      break;
  }
  return int(nr_bytes);
}

int pal_io_write(hw_device* me, const void* source, int, uint32_t addr, unsigned nr_bytes) {
  pal_device* pal = pal_of(me);
  const auto* byte = static_cast<const unsigned char*>(source);
  switch (addr & hw_pal_address_mask) {
    case hw_pal_reset_register:
      // There is no break, so this relies on hw_device_halt not returning. The byte written
      // becomes the exit status.
      hw_device_halt(me, SIM_RUN_EXITED, byte[0]);
    case hw_pal_int_register:
      // The first byte is added to the port number and the second is the level, so bytes 0 and 1
      // drive port 2 to level 1. A one-byte write gives level 0.
      hw_port_signal(me, INT_PORT + byte[0], nr_bytes > 1 ? byte[1] : 0);
      break;
    case hw_pal_read_fifo:
      pal->input_byte = byte[0];
      hw_device_trace(me, "write - input-fifo %d\n", byte[0]);
      break;
    case hw_pal_read_status:
      pal->input_status = byte[0];
      hw_device_trace(me, "write - input-status %d\n", byte[0]);
      break;
    case hw_pal_write_fifo:
      sim_io_write_stdout(me->system, reinterpret_cast<const char*>(byte), 1);
      // Output is passed on at once, so the status goes back to 1 after each byte, even if the
      // program had written 0 to it.
      pal->output_status = 1;
      pal->output_byte = byte[0];
      hw_device_trace(me, "write - output-fifo %d\n", byte[0]);
      break;
    case hw_pal_write_status:
      pal->output_status = byte[0];
      hw_device_trace(me, "write - output-status %d\n", byte[0]);
      break;
    case hw_pal_countdown:
      pal_counter_write(me, "countdown", &pal->countdown, source, nr_bytes);
      break;
    case hw_pal_timer:
      pal_counter_write(me, "timer", &pal->timer, source, nr_bytes);
      break;
    // Writes to the read-only registers, such as the processor number and the two value registers,
    // end here and are dropped, yet still count as done in full.
    default:
      break;
  }
  return int(nr_bytes);
}

// Children of a "pal" device get no memory: their requests stop here.
void pal_attach_address(hw_device* me, int, int, uint32_t, uint32_t, hw_device* client) {
  pal_of(me)->attached = client;
}

}  // namespace

void pal_device_finish(hw_device* me) {
  auto* pal = static_cast<pal_device*>(hw_device_zalloc(me, sizeof(pal_device)));
  pal->output_status = 1;
  me->data = pal;
  me->attach_address = pal_attach_address;
  me->io_read = pal_io_read;
  me->io_write = pal_io_write;
  hw_device_set_port_table(me, hw_pal_ports);
  hw_device_attach_regs(me);
  // The presence test has to come first, because hw_property_find_boolean aborts on a missing
  // property. Without the property, or with a false one, sim_io_read is used.
  pal->reader = hw_find_property(me, "poll?") && hw_property_find_boolean(me, "poll?")
                    ? sim_io_poll_read
                    : sim_io_read;
  // The countdown's flag stays 0 from the zeroed allocation, and this flag is all that tells the
  // two counters apart in pal_counter_expired.
  pal->timer.periodic = 1;
}
