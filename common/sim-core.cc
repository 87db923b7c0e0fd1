// The core memory map: attaching and detaching regions, region lookup with
// a per-map cache of the last hit, byte copies across regions, host
// addresses, access faults and the memory-map description.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/sim-hw.h"
#include "common/sim-main.h"
#include "support/alloc.h"

namespace {

// Copies the instance's heads into the processor and forgets every cached
// region in both.
void refresh_processor_copy(sim_state* sd) {
  // Only the list heads are copied; the region nodes stay shared with the instance. A change to
  // the lists must end with this call, or the processor could follow a stale head or cached
  // pointer into a freed region.
  sim_core* core = &sd->core;
  core->generation += 1;
  // Attaching needs this as much as detaching: a new region at a lower level can hide one that was
  // cacheable before.
  std::memset(core->last_hit, 0, sizeof core->last_hit);
  if (sim_processor* cpu = sd->processor) {
    std::memcpy(cpu->core.map, core->map, sizeof core->map);
    std::memset(cpu->core.last_hit, 0, sizeof cpu->core.last_hit);
    cpu->core.generation = core->generation;
  }
}

bool intersects(const sim_core_region* a, const sim_core_region* b) {
  return a->base <= b->bound && b->base <= a->bound;
}

// First region of the list covering [addr, addr + nr_bytes - 1]; fills the
// cache when the region cannot be hidden by an earlier one.
sim_core_region* find_region(sim_core* core, unsigned map, sim_address addr,
                             unsigned nr_bytes) {
  sim_address last = addr + (nr_bytes - 1);
  sim_core_region* cached = core->last_hit[map];
  if (cached != nullptr && cached->base <= addr && last <= cached->bound) return cached;
  sim_core_region* head = core->map[map];
  // Lists run from the lowest level up, and the first region holding the whole access wins. With
  // 0x1800..0x18ff at level 0 and 0x1000..0x1fff at level 1, eight bytes at 0x17fc fit the first
  // only in part and go to the second.
  for (sim_core_region* r = head; r != nullptr; r = r->next) {
    if (r->base <= addr && last <= r->bound) {
      if (r->buffer != nullptr) {
        bool hidden = false;
        // In such a layout a hit at 0x1000 must not be remembered, or a later lookup of 0x1800
        // would get the level 1 region from the cache instead of the level 0 one.
        for (sim_core_region* e = head; e != r && !hidden; e = e->next)
          hidden = intersects(e, r);
        if (!hidden) core->last_hit[map] = r;
      }
      return r;
    }
  }
  return nullptr;
}

// Frees free_buffer rather than buffer, which can start up to seven bytes into the allocation. A
// buffer supplied by the caller of attach has no free_buffer and is not freed.
void release_region(sim_state* sd, sim_core_region* region) {
  if (region->free_buffer != nullptr) {
    SIM_ASSERT_TEXT(sd, region->buffer != nullptr, "tbd->buffer != NULL");
    free(region->free_buffer);
  }
  free(region);
}

}  // namespace

sim_outcome sim_core_init(sim_state*) { return SIM_OUTCOME_OK; }

sim_outcome sim_core_uninstall(sim_state* sd) {
  sim_core* core = &sd->core;
  for (unsigned map = 0; map < SIM_CORE_NR_MAPS; ++map) {
    sim_core_region* r = core->map[map];
    while (r != nullptr) {
      sim_core_region* next = r->next;
      release_region(sd, r);
      r = next;
    }
    core->map[map] = nullptr;
  }
  refresh_processor_copy(sd);
  return SIM_OUTCOME_OK;
}

sim_outcome sim_core_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_module_add_uninstall_hook(sd, sim_core_uninstall);
  sim_module_add_init_hook(sd, sim_core_init);
  return SIM_OUTCOME_OK;
}

void sim_core_attach(sim_state* sd, sim_processor* cpu, int level, unsigned mapmask,
                     int space, sim_address addr, sim_address nr_bytes, unsigned modulo,
                     hw_device* device, void* optional_buffer) {
  if (cpu != nullptr)
    sim_io_fatal_error(sd, "sim_core_map_attach - processor specific memory map not yet supported");
  if (modulo != 0 && device != nullptr) {
    sim_hw_device_abort(sd, device, "sim_core_attach - internal error - modulo and callback memory conflict");
    return;
  }
  if (modulo != 0) {
    // Low one bits are shifted off until the value is below 8; a zero bit on the way gives 0.
    // Modulo 0x1000 goes from 0xfff down to 7 and passes, while 12 goes from 11 to 5 and is
    // refused. Moduli below 8 are refused too: 4 starts at 3.
    unsigned m = modulo - 1;
    while (m >= 8) m = (m & 1) ? (m >> 1) : 0;
    if (m != 7) {
      sim_hw_device_abort(sd, device, "sim_core_attach - internal error - modulo %lx not power of two",
                   (unsigned long)modulo);
      return;
    }
  }
  if (device != nullptr && optional_buffer != nullptr) {
    sim_hw_device_abort(sd, device,
                 "sim_core_attach - internal error - conflicting buffer and attach arguments");
    return;
  }
  unsigned char* buffer = nullptr;
  void* free_buffer = nullptr;
  if (device == nullptr) {
    if (optional_buffer != nullptr) {
      buffer = static_cast<unsigned char*>(optional_buffer);
    } else {
      // Starting addr & 7 bytes in gives host pointers the same low three bits as the simulated
      // addresses, provided the allocation is aligned to 8; 0x1004 takes four spare bytes. With a
      // modulo only that many bytes are backed, however large the region.
      size_t length = size_t(modulo != 0 ? modulo : nr_bytes) + (addr & 7);
      free_buffer = sim_zalloc(length);
      buffer = static_cast<unsigned char*>(free_buffer) + (addr & 7);
    }
  }
  sim_core* core = &sd->core;
  for (unsigned map = 0; map < SIM_CORE_NR_MAPS; ++map) {
    if ((mapmask & (1u << map)) == 0) continue;
    SIM_ASSERT_TEXT(sd, (device == nullptr) != (buffer == nullptr),
                    "(client == NULL) != (buffer == NULL)");
    SIM_ASSERT_TEXT(sd, (device == nullptr) >= (free_buffer != nullptr),
                    "(client == NULL) >= (free_buffer != NULL)");
    if (nr_bytes == 0) sim_io_fatal_error(sd, "called on sim_core_map_attach with size zero");
    sim_address bound = addr + (nr_bytes - 1);
    sim_core_region** last = &core->map[map];
    // Finds the link that keeps levels ascending and, within a level, addresses ascending without
    // overlap. Given 0x1000..0x1fff at the same level, a region at 0x2000 goes behind it and one
    // at 0x1800 is refused. Regions of different levels may overlap.
    while (*last != nullptr) {
      sim_core_region* r = *last;
      if (r->level < level) {
        last = &r->next;
      } else if (r->level > level) {
        break;
      } else if (r->bound < addr) {
        last = &r->next;
      } else if (r->base > bound) {
        break;
      } else {
        // Once a first region owns the allocation, free_buffer is null and this frees nothing.
        // Maps already handled keep their new region, so the processor copy is refreshed before
        // the abort.
        free(free_buffer);
        refresh_processor_copy(sd);
        sim_hw_device_abort(sd, device,
                     "memory map %d:0x%lx..0x%lx (%ld bytes) overlaps %d:0x%lx..0x%lx (%ld bytes)",
                     space, (unsigned long)addr, (unsigned long)bound, (long)nr_bytes, r->space,
                     (unsigned long)r->base, (unsigned long)r->bound, (long)r->nr_bytes);
        return;
      }
    }
    auto* region = static_cast<sim_core_region*>(sim_zalloc(sizeof(sim_core_region)));
    region->level = level;
    region->space = space;
    region->base = addr;
    region->bound = bound;
    region->nr_bytes = nr_bytes;
    // All ones leaves an offset unchanged, while modulo 0x1000 gives mask 0xfff and folds offset
    // 0x1234 to 0x234.
    region->mask = modulo != 0 ? modulo - 1 : ~uint32_t(0);
    region->buffer = buffer;
    region->device = device;
    region->free_buffer = free_buffer;
    free_buffer = nullptr;  // only the first region owns it
    region->next = *last;
    *last = region;
  }
  free(free_buffer);  // an empty mask attached nothing
  refresh_processor_copy(sd);
}

void sim_core_detach_region(sim_state* sd, sim_processor*, int level, int space,
                            sim_address addr) {
  sim_core* core = &sd->core;
  // The search covers all maps because regions made by one attach share a buffer that only one of
  // them owns. They have equal base, level and space, so they go together.
  for (unsigned map = 0; map < SIM_CORE_NR_MAPS; ++map) {
    for (sim_core_region** p = &core->map[map]; *p != nullptr; p = &(*p)->next) {
      sim_core_region* r = *p;
      if (r->base == addr && r->level == level && r->space == space) {
        *p = r->next;
        release_region(sd, r);
        break;
      }
    }
  }
  refresh_processor_copy(sd);
}

sim_core_region* sim_core_lookup_region(sim_core* core, unsigned map, sim_address addr,
                                        unsigned nr_bytes, int transfer, int abort,
                                        sim_processor* cpu, sim_address cia) {
  sim_state* sd = cpu != nullptr ? cpu->state : nullptr;
  SIM_ASSERT_TEXT(sd, (addr & (nr_bytes - 1)) == 0, "(addr & (nr_bytes - 1)) == 0");
  SIM_ASSERT_TEXT(sd, (addr + (nr_bytes - 1)) >= addr, "(addr + (nr_bytes - 1)) >= addr");
  SIM_ASSERT_TEXT(sd, !abort || cpu != nullptr, "!abort || cpu != NULL");
  // With abort set, a miss ends in sim_core_signal, which does not return; a null result therefore
  // reaches only callers that passed zero.
  sim_core_region* r = find_region(core, map, addr, nr_bytes);
  if (r == nullptr && abort)
    sim_core_signal(sd, cpu, cia, map, int(nr_bytes), addr, transfer,
                    SIM_CORE_SIGNAL_UNMAPPED);
  return r;
}

// A non-null in selects reading, otherwise out is the source, so callers pass exactly one of them.
// The result counts the leading bytes finished, and is below count when the copy meets an unmapped
// address.
static unsigned copy_bytes(sim_state* sd, sim_processor* cpu, unsigned map, void* in,
                           const void* out, sim_address addr, unsigned count) {
  if (count == 0) return 0;
  sim_core* core = cpu != nullptr ? &cpu->core : &sd->core;
  auto* read_buffer = static_cast<unsigned char*>(in);
  auto* write_buffer = static_cast<const unsigned char*>(out);
  unsigned p = 0;
  while (p < count) {
    sim_address a = addr + p;
    // Looking up one byte at a time lets a copy cross region ends, modulo wraps and stretches
    // hidden by a lower level.
    sim_core_region* r = find_region(core, map, a, 1);
    if (r == nullptr) return p;
    if (r->buffer != nullptr) {
      unsigned char* byte = r->buffer + (r->mask & (a - r->base));
      if (read_buffer != nullptr)
        read_buffer[p] = *byte;
      else
        *byte = write_buffer[p];
      p += 1;
      continue;
    }
    // The device gets the bytes inside its region only: a copy that
    // wraps past 0xFFFFFFFF goes on at 0 in whatever region is there.
    uint64_t in_region = uint64_t(r->bound) - a + 1;
    // The comparison is done in 64 bits because a region spanning the whole address space holds
    // 0x100000000 bytes. With bound 0x10ff, a at 0x10f0 and 40 bytes left, in_region is 16, so the
    // device gets 16 and the next pass looks up 0x1100.
    unsigned n = count - p < in_region ? count - p : unsigned(in_region);
    if (cpu != nullptr) {
      sim_address pc = sim_address(cpu->pc_fetch_fn(cpu));
      if (read_buffer != nullptr)
        sim_hw_processor_io_read(cpu, pc, r->device, read_buffer + p, r->space, a, n);
      else
        sim_hw_processor_io_write(cpu, pc, r->device, write_buffer + p, r->space, a, n);
    } else {
      int done = read_buffer != nullptr
                     ? sim_hw_io_read(sd, r->device, read_buffer + p, r->space, a, n)
                     : sim_hw_io_write(sd, r->device, write_buffer + p, r->space, a, n);
      // A short device transfer ends the copy, and its bytes are left out of the result. The
      // processor path above has no such check and counts all n bytes.
      if (done != int(n)) return p;
    }
    p += n;
  }
  return p;
}

unsigned sim_core_read_bytes(sim_state* sd, sim_processor* cpu, unsigned map, void* buffer,
                             sim_address addr, unsigned count) {
  return copy_bytes(sd, cpu, map, buffer, nullptr, addr, count);
}

uint64_t sim_core_byte_writes = 0;

unsigned sim_core_write_bytes(sim_state* sd, sim_processor* cpu, unsigned map,
                              const void* buffer, sim_address addr, unsigned count) {
  // Counts calls, not bytes: a zero count or a copy that stops early moves it too, so a change
  // means only that memory may differ.
  sim_core_byte_writes++;
  return copy_bytes(sd, cpu, map, nullptr, buffer, addr, count);
}

unsigned sim_core_xor_read_bytes(sim_state* sd, sim_processor* cpu, unsigned map,
                                 void* buffer, sim_address addr, unsigned count) {
  return sim_core_read_bytes(sd, cpu, map, buffer, addr, count);
}

unsigned sim_core_xor_write_bytes(sim_state* sd, sim_processor* cpu, unsigned map,
                                  const void* buffer, sim_address addr, unsigned count) {
  return sim_core_write_bytes(sd, cpu, map, buffer, addr, count);
}

void sim_core_set_xor_endian(sim_state* sd, sim_processor* cpu, int on) {
  if (on)
    sim_engine_abort(sd, cpu, 0,
                     "Attempted to enable xor-endian mode when permanently disabled.");
}

// The pointer is good only up to the end of the region or of its modulo block, and not after a
// detach frees the buffer. Stores through it do not move sim_core_byte_writes.
void* sim_core_host_address(sim_state* sd, sim_processor* cpu, unsigned map,
                            sim_address addr) {
  sim_core* core = cpu != nullptr ? &cpu->core : &sd->core;
  sim_core_region* r = find_region(core, map, addr, 1);
  if (r == nullptr || r->buffer == nullptr) return nullptr;
  return r->buffer + (r->mask & (addr - r->base));
}

void sim_core_signal(sim_state* sd, sim_processor* cpu, sim_address cia, unsigned map,
                     int nr_bytes, sim_address addr, int transfer, int kind) {
  const char* direction = transfer == SIM_TRANSFER_READ ? "read" : "write";
  switch (kind) {
    case SIM_CORE_SIGNAL_UNMAPPED:
      sim_io_printf_stderr(sd, "core: %d byte %s to unmapped address 0x%lx at 0x%lx\n",
                           nr_bytes, direction, (unsigned long)addr, (unsigned long)cia);
      // There is no break here: the function is declared noreturn, and the case relies on sim_halt
      // not coming back.
      sim_halt(sd, cpu, nullptr, cia, SIM_RUN_STOPPED, SIMSIG_SEGV);
    case SIM_CORE_SIGNAL_MISALIGNED:
      sim_io_printf_stderr(sd, "core: %d byte misaligned %s to address 0x%lx at 0x%lx\n",
                           nr_bytes, direction, (unsigned long)addr, (unsigned long)cia);
      sim_halt(sd, cpu, nullptr, cia, SIM_RUN_STOPPED, SIMSIG_BUS);
    default:
      sim_engine_abort(sd, cpu, cia, "sim_core_signal - internal error - bad switch");
      sim_io_fatal_error(sd, "sim_core_signal - internal error - bad switch");
  }
}

char* sim_core_memory_map_text(sim_state* sd) {
  std::string text =
      "<?xml version='1.0'?>\n"
      "<!DOCTYPE memory-map PUBLIC \"+//IDN aarch64-sim//DTD Memory Map V1.0//EN\" "
      "\"memory-map.dtd\">\n"
      "<memory-map>\n";
  for (unsigned map = 0; map < SIM_CORE_NR_MAPS; ++map) {
    for (sim_core_region* r = sd->core.map[map]; r != nullptr; r = r->next) {
      if (r->level != 0) continue;
      char line[96];
      snprintf(line, sizeof line, "<memory type='ram' start='%#x' length='%#x'/>\n",
               unsigned(r->base), unsigned(r->nr_bytes));
      // A region attached to the read, write and exec maps yields the same line three times;
      // searching the text first lists that range once.
      if (text.find(line) == std::string::npos) text += line;
    }
  }
  text += "</memory-map>";
  return strdup_or_exit(text.c_str());
}
