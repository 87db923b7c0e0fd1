// The "core" family: the device that joins the tree to the core memory
// map.  Regions attached from below become core-map regions owned by the
// client device; bus-master accesses become plain simulated-memory copies.
#include "common/hw-device.h"
#include "common/sim-main.h"

namespace {

void core_attach_address(hw_device* me, int level, int space, uint32_t addr, uint32_t nr_bytes,
                         hw_device* client) {
  hw_device_trace(me, "attach - level=%d, space=%d, addr=0x%lx, nr_bytes=%ld, client=%s", level,
                  space, (unsigned long)addr, long(nr_bytes), client->path);
  sim_core_attach(me->system, nullptr, level, SIM_CORE_RWX_MASK, space, addr, nr_bytes, 0,
                  client, nullptr);
}

void core_detach_address(hw_device* me, int level, int space, uint32_t addr, uint32_t nr_bytes,
                         hw_device* client) {
  hw_device_trace(me, "detach - level=%d, space=%d, addr=0x%lx, nr_bytes=%ld, client=%s", level,
                  space, (unsigned long)addr, long(nr_bytes), client->path);
  sim_core_detach_region(me->system, nullptr, level, space, addr);
}

int core_dma_read(hw_device* me, void* dest, int space, uint32_t addr, unsigned nr_bytes) {
  return int(sim_core_read_bytes(me->system, nullptr, unsigned(space), dest, addr, nr_bytes));
}

int core_dma_write(hw_device* me, const void* source, int space, uint32_t addr,
                   unsigned nr_bytes, int) {
  return int(sim_core_write_bytes(me->system, nullptr, unsigned(space), source, addr, nr_bytes));
}

}  // namespace

void core_device_finish(hw_device* me) {
  me->attach_address = core_attach_address;
  me->detach_address = core_detach_address;
  me->dma_read = core_dma_read;
  me->dma_write = core_dma_write;
}
