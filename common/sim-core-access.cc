// Sized core accesses, the complete paths: region lookup with fault
// reports, device transfers, modulo regions that wrap inside an access,
// the alignment policy for unaligned addresses, core profiling counts and
// core trace lines.  The buffer fast path lives inline in sim-main.h.
#include <cstring>
#include <type_traits>

#include "common/sim-hw.h"
#include "common/sim-main.h"

namespace {

template <typename T>
T to_host(T v) {
  // The width is picked at compile time; a single byte has no order to convert.
  if constexpr (sizeof(T) == 1) return v;
  else if constexpr (sizeof(T) == 2) return sim_endian_target_to_host_2(v);
  else if constexpr (sizeof(T) == 4) return sim_endian_target_to_host_4(v);
  else if constexpr (sizeof(T) == 8) return sim_endian_target_to_host_8(v);
  else return sim_endian_target_to_host_16(v);
}

template <typename T>
T to_target(T v) {
  return to_host(v);  // the same rule both ways
}

// The container width sets the number of digits, while size is only printed: a 3-byte read held in
// a 4-byte container shows as read-3 with eight digits. For 16 bytes, words[1] is printed first,
// as the upper half.
void trace_value(sim_processor* cpu, int transfer, int size, unsigned map, sim_address addr,
                 unsigned container, const uint64_t* words) {
  const char* name = transfer == SIM_TRANSFER_READ ? "read" : "write";
  const char* arrow = transfer == SIM_TRANSFER_READ ? "->" : "<-";
  sim_state* sd = cpu->state;
  const char* map_name = sim_core_map_name(map);
  unsigned long a = addr;
  switch (container) {
    case 1:
      sim_trace_raw_printf(sd, cpu, "%s-%d %s:0x%08lx %s 0x%02lx\n", name, size, map_name, a,
                           arrow, (unsigned long)words[0]);
      break;
    case 2:
      sim_trace_raw_printf(sd, cpu, "%s-%d %s:0x%08lx %s 0x%04lx\n", name, size, map_name, a,
                           arrow, (unsigned long)words[0]);
      break;
    case 4:
      sim_trace_raw_printf(sd, cpu, "%s-%d %s:0x%08lx %s 0x%08lx\n", name, size, map_name, a,
                           arrow, (unsigned long)words[0]);
      break;
    case 8:
      // unsigned long may have only 32 bits on some hosts, so wider values are printed as 32-bit
      // halves.
      sim_trace_raw_printf(sd, cpu, "%s-%d %s:0x%08lx %s 0x%08lx%08lx\n", name, size,
                           map_name, a, arrow, (unsigned long)(words[0] >> 32),
                           (unsigned long)(words[0] & 0xffffffffu));
      break;
    default:
      sim_trace_raw_printf(sd, cpu, "%s-%d %s:0x%08lx %s 0x%08lx%08lx%08lx%08lx\n", name,
                           size, map_name, a, arrow, (unsigned long)(words[1] >> 32),
                           (unsigned long)(words[1] & 0xffffffffu),
                           (unsigned long)(words[0] >> 32),
                           (unsigned long)(words[0] & 0xffffffffu));
      break;
  }
}

// Counts and traces one access of a value in host order.
template <typename T>
void account(sim_processor* cpu, int transfer, int size, unsigned map, sim_address addr,
             const T& value) {
  // Callers come here after the transfer, so an access that stops in a fault is neither counted
  // nor traced. The count is per map, whatever the access size.
  if (cpu->profile.flags[SIM_PROFILE_CORE]) cpu->profile.core_counts[map] += 1;
  if (cpu->trace.flags[SIM_TRACE_CORE]) {
    uint64_t words[2] = {0, 0};
    // The 16-byte type is a struct of two 64-bit words and cannot be cast like the integer types.
    if constexpr (std::is_same_v<T, unsigned_16>) {
      words[0] = value.a[0];
      words[1] = value.a[1];
    } else {
      words[0] = uint64_t(value);
    }
    trace_value(cpu, transfer, size, map, addr, sizeof(T), words);
  }
}

// Moves the bytes of an aligned access inside one region.  A modulo region
// that wraps inside the access is copied byte by byte through its mask.
void buffer_copy(sim_core_region* r, sim_address addr, void* out, const void* in,
                 unsigned n) {
  uint32_t offset = r->mask & (addr - r->base);
  // The sum is done in 64 bits because a mask of 0xffffffff plus 1 would wrap to 0 in 32. With
  // mask 3 and an 8-byte access at offset 0, 8 exceeds 4, so the loop below visits offsets 0, 1,
  // 2, 3, 0, 1, 2, 3.
  if (uint64_t(offset) + n <= uint64_t(r->mask) + 1) {
    // A non-null out selects a read; otherwise in must be valid and the bytes go into the region.
    if (out != nullptr)
      std::memcpy(out, r->buffer + offset, n);
    else
      std::memcpy(r->buffer + offset, in, n);
    return;
  }
  for (unsigned i = 0; i < n; ++i) {
    unsigned char* byte = r->buffer + (r->mask & (addr + i - r->base));
    if (out != nullptr)
      static_cast<unsigned char*>(out)[i] = *byte;
    else
      *byte = static_cast<const unsigned char*>(in)[i];
  }
}

template <typename T>
T read_aligned(sim_processor* cpu, sim_address cia, unsigned map, sim_address addr) {
  constexpr unsigned n = sizeof(T);
  // The region is used without a null test, so this path depends on the lookup itself dealing with
  // an address that has no region.
  sim_core_region* r =
      sim_core_lookup_region(&cpu->core, map, addr, n, SIM_TRANSFER_READ, 1, cpu, cia);
  T raw{};
  if (r->device != nullptr) {
    sim_hw_processor_io_read(cpu, cia, r->device, &raw, r->space, addr, n);
  } else {
    buffer_copy(r, addr, &raw, nullptr, n);
  }
  // Device and buffer both deliver target byte order into raw, so one conversion after the branch
  // serves both.
  T value = to_host(raw);
  account(cpu, SIM_TRANSFER_READ, int(n), map, addr, value);
  return value;
}

template <typename T>
void write_aligned(sim_processor* cpu, sim_address cia, unsigned map, sim_address addr,
                   T value) {
  constexpr unsigned n = sizeof(T);
  sim_core_region* r =
      sim_core_lookup_region(&cpu->core, map, addr, n, SIM_TRANSFER_WRITE, 1, cpu, cia);
  // Converted before the branch, so a device receives the same target-order bytes that a buffer
  // would store.
  T raw = to_target(value);
  if (r->device != nullptr) {
    sim_hw_processor_io_write(cpu, cia, r->device, &raw, r->space, addr, n);
  } else {
    buffer_copy(r, addr, nullptr, &raw, n);
  }
  // Passes the host-order value, not raw, so traces of reads and writes show numbers in the same
  // form.
  account(cpu, SIM_TRANSFER_WRITE, int(n), map, addr, value);
}

template <typename T>
T read_unaligned(sim_processor* cpu, sim_address cia, unsigned map, sim_address addr,
                 const char* name) {
  constexpr unsigned n = sizeof(T);
  // Works because n is a power of two: for n = 4, address 0x1002 leaves 2 and takes the policy
  // switch, while 0x1004 leaves 0 and takes the aligned path.
  if ((addr & (n - 1)) == 0) return read_aligned<T>(cpu, cia, map, addr);
  sim_state* sd = cpu->state;
  switch (sim_alignment) {
    case NONSTRICT_ALIGNMENT: {
      T raw{};
      // The byte transfer reports how many bytes it moved; anything short of the full width is
      // signalled as a misaligned access.
      if (sim_core_read_bytes(sd, cpu, map, &raw, addr, n) != n)
        sim_core_signal(sd, cpu, cia, map, int(n), addr, SIM_TRANSFER_READ,
                        SIM_CORE_SIGNAL_MISALIGNED);
      T value = to_host(raw);
      account(cpu, SIM_TRANSFER_READ, int(n), map, addr, value);
      return value;
    }
    case STRICT_ALIGNMENT:
      // No return follows the signal, so if control ever came back it would run on into the forced
      // case below.
      sim_core_signal(sd, cpu, cia, map, int(n), addr, SIM_TRANSFER_READ,
                      SIM_CORE_SIGNAL_MISALIGNED);
    case FORCED_ALIGNMENT:
      // Rounds down to the access width: a 4-byte read at 0x1003 reads 0x1000, and the trace shows
      // the rounded address too.
      return read_aligned<T>(cpu, cia, map, addr & ~sim_address(n - 1));
    case MIXED_ALIGNMENT:
      // Mixed is not a policy that can be applied here, so reaching it is an internal error; name
      // tells the reader of the message which entry point was used.
      sim_engine_abort(sd, cpu, cia, "internal error - %s - mixed alignment", name);
      return T{};
    default:
      sim_engine_abort(sd, cpu, cia, "internal error - %s - bad switch", name);
      return T{};
  }
}

template <typename T>
void write_unaligned(sim_processor* cpu, sim_address cia, unsigned map, sim_address addr,
                     T value, const char* name) {
  constexpr unsigned n = sizeof(T);
  if ((addr & (n - 1)) == 0) return write_aligned<T>(cpu, cia, map, addr, value);
  sim_state* sd = cpu->state;
  switch (sim_alignment) {
    case NONSTRICT_ALIGNMENT: {
      // The conversion is done once on the whole value; the byte transfer then stores raw in
      // address order, so no alignment is needed.
      T raw = to_target(value);
      if (sim_core_write_bytes(sd, cpu, map, &raw, addr, n) != n)
        sim_core_signal(sd, cpu, cia, map, int(n), addr, SIM_TRANSFER_WRITE,
                        SIM_CORE_SIGNAL_MISALIGNED);
      account(cpu, SIM_TRANSFER_WRITE, int(n), map, addr, value);
      return;
    }
    case STRICT_ALIGNMENT:
      sim_core_signal(sd, cpu, cia, map, int(n), addr, SIM_TRANSFER_WRITE,
                      SIM_CORE_SIGNAL_MISALIGNED);
    case FORCED_ALIGNMENT:
      // The full value is stored at the rounded address, so it also covers bytes below the one
      // asked for: a 4-byte write at 0x1003 changes 0x1000 to 0x1003.
      return write_aligned<T>(cpu, cia, map, addr & ~sim_address(n - 1), value);
    case MIXED_ALIGNMENT:
      sim_engine_abort(sd, cpu, cia, "internal error - %s - mixed alignment", name);
      return;
    default:
      sim_engine_abort(sd, cpu, cia, "internal error - %s - bad switch", name);
      return;
  }
}

template <typename T>
T reverse_container(T v) {
  // Meant for 4- and 8-byte containers only; any other size would fall to the 64-bit swap.
  if constexpr (sizeof(T) == 4) return __builtin_bswap32(v);
  else return __builtin_bswap64(v);
}

template <typename T>
T read_misaligned(sim_processor* cpu, sim_address cia, unsigned map, sim_address addr,
                  unsigned n) {
  sim_state* sd = cpu->state;
  // Cleared first because only n bytes are filled; the rest must be zero for the result to be
  // zero-extended.
  T container = 0;
  if (sim_core_read_bytes(sd, cpu, map, &container, addr, n) != n)
    sim_core_signal(sd, cpu, cia, map, int(n), addr, SIM_TRANSFER_READ,
                    SIM_CORE_SIGNAL_MISALIGNED);
  // Example on a little-endian host with a big-endian target: bytes 11 22 33 load as 0x00332211,
  // the swap gives 0x11223300, and the shift by (4 - 3) * 8 = 8 gives 0x00112233. For a
  // little-endian target the loaded 0x00332211 is already the value.
  if (sim_target_byte_order != SIM_LITTLE_ENDIAN) container = reverse_container(container);
  if (sim_target_byte_order == SIM_BIG_ENDIAN) container >>= (sizeof(T) - n) * 8;
  account(cpu, SIM_TRANSFER_READ, int(n), map, addr, container);
  return container;
}

template <typename T>
void write_misaligned(sim_processor* cpu, sim_address cia, unsigned map, sim_address addr,
                      unsigned n, T value) {
  sim_state* sd = cpu->state;
  T container = value;
  // Undoes the read steps in reverse order, so the shift must precede the swap: 0x00112233 becomes
  // 0x11223300, then 0x00332211, whose first three bytes in memory are 11 22 33 on a little-endian
  // host. Shifting after the swap would put the wrong bytes at the front.
  if (sim_target_byte_order == SIM_BIG_ENDIAN) container <<= (sizeof(T) - n) * 8;
  if (sim_target_byte_order != SIM_LITTLE_ENDIAN) container = reverse_container(container);
  if (sim_core_write_bytes(sd, cpu, map, &container, addr, n) != n)
    sim_core_signal(sd, cpu, cia, map, int(n), addr, SIM_TRANSFER_WRITE,
                    SIM_CORE_SIGNAL_MISALIGNED);
  // Records the caller's value as passed, so bits above the n stored bytes would appear in the
  // trace although they never reach memory.
  account(cpu, SIM_TRANSFER_WRITE, int(n), map, addr, value);
}

}  // namespace

// The templates are local to this file; the macro gives each width a plain named function that
// other files can link to.
#define SIM_CORE_SLOW(N)                                                                 \
  unsigned_##N sim_core_read_aligned_##N##_slow(sim_processor* cpu, sim_address cia,     \
                                                unsigned map, sim_address addr) {        \
    return read_aligned<unsigned_##N>(cpu, cia, map, addr);                              \
  }                                                                                      \
  void sim_core_write_aligned_##N##_slow(sim_processor* cpu, sim_address cia,            \
                                         unsigned map, sim_address addr,                 \
                                         unsigned_##N value) {                           \
    write_aligned<unsigned_##N>(cpu, cia, map, addr, value);                             \
  }
// Width 1 appears only in this list, since a single byte is aligned at every address and needs no
// unaligned variant.
SIM_CORE_SLOW(1)
SIM_CORE_SLOW(2)
SIM_CORE_SLOW(4)
SIM_CORE_SLOW(8)
SIM_CORE_SLOW(16)
#undef SIM_CORE_SLOW

#define SIM_CORE_UNALIGNED(N)                                                            \
  unsigned_##N sim_core_read_unaligned_##N##_slow(sim_processor* cpu, sim_address cia,   \
                                                  unsigned map, sim_address addr) {      \
    return read_unaligned<unsigned_##N>(cpu, cia, map, addr,                             \
                                        "sim_core_read_unaligned_" #N);                  \
  }                                                                                      \
  void sim_core_write_unaligned_##N##_slow(sim_processor* cpu, sim_address cia,          \
                                           unsigned map, sim_address addr,               \
                                           unsigned_##N value) {                         \
    write_unaligned<unsigned_##N>(cpu, cia, map, addr, value,                            \
                                  "sim_core_write_unaligned_" #N);                       \
  }
SIM_CORE_UNALIGNED(2)
SIM_CORE_UNALIGNED(4)
SIM_CORE_UNALIGNED(8)
SIM_CORE_UNALIGNED(16)
#undef SIM_CORE_UNALIGNED

unsigned_4 sim_core_read_misaligned_3(sim_processor* cpu, sim_address cia, unsigned map,
                                      sim_address addr) {
  // The result fills the low 24 bits and the top byte is 0; a caller that needs a signed value
  // must extend it itself.
  return read_misaligned<unsigned_4>(cpu, cia, map, addr, 3);
}
unsigned_8 sim_core_read_misaligned_5(sim_processor* cpu, sim_address cia, unsigned map,
                                      sim_address addr) {
  // Five bytes sit in an 8-byte container, so a big-endian target needs a shift of (8 - 5) * 8 =
  // 24 bits.
  return read_misaligned<unsigned_8>(cpu, cia, map, addr, 5);
}
unsigned_8 sim_core_read_misaligned_6(sim_processor* cpu, sim_address cia, unsigned map,
                                      sim_address addr) {
  return read_misaligned<unsigned_8>(cpu, cia, map, addr, 6);
}
unsigned_8 sim_core_read_misaligned_7(sim_processor* cpu, sim_address cia, unsigned map,
                                      sim_address addr) {
  return read_misaligned<unsigned_8>(cpu, cia, map, addr, 7);
}
void sim_core_write_misaligned_3(sim_processor* cpu, sim_address cia, unsigned map,
                                 sim_address addr, unsigned_4 value) {
  // Only the low 24 bits of value are stored; the upper byte is ignored for both big- and
  // little-endian targets.
  write_misaligned<unsigned_4>(cpu, cia, map, addr, 3, value);
}
void sim_core_write_misaligned_5(sim_processor* cpu, sim_address cia, unsigned map,
                                 sim_address addr, unsigned_8 value) {
  write_misaligned<unsigned_8>(cpu, cia, map, addr, 5, value);
}
void sim_core_write_misaligned_6(sim_processor* cpu, sim_address cia, unsigned map,
                                 sim_address addr, unsigned_8 value) {
  write_misaligned<unsigned_8>(cpu, cia, map, addr, 6, value);
}
void sim_core_write_misaligned_7(sim_processor* cpu, sim_address cia, unsigned map,
                                 sim_address addr, unsigned_8 value) {
  // With seven bytes the big-endian shift is 8 bits, which pushes the unused top byte of value out
  // of the container.
  write_misaligned<unsigned_8>(cpu, cia, map, addr, 7, value);
}
