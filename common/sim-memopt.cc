// Memory options: RAM regions created, aliased, filled, mapped from files,
// deleted and listed from the command line or as commands.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "common/sim-main.h"
#include "support/alloc.h"

namespace {

// Turns memory options into regions of simulated RAM and keeps a record of each in
// sd->memopt_regions, so that it can be listed, deleted and freed later. sim_memopt_parse_option
// decodes the text, and sim_memopt_add allocates or maps the host bytes, attaches them to the core
// and appends the record. Fill, clear and mapfile create nothing themselves: they leave settings
// in sd that later additions use, so they must come before the region they are meant for. A fill
// stays in force for later regions, while a mapped file serves one. Aliases hang off their
// region's record and share its buffer, so they live and die with it.
enum : int {
  OPTION_MEMORY_DELETE = 130,
  OPTION_MEMORY_REGION = 131,
  OPTION_MEMORY_SIZE = 132,
  OPTION_MEMORY_INFO = 133,
  OPTION_MEMORY_ALIAS = 134,
  OPTION_MEMORY_CLEAR = 135,
  OPTION_MEMORY_FILL = 136,
  OPTION_MEMORY_MAPFILE = 137,
  OPTION_MAP_INFO = 138,
};

// Two spellings may share one code, as memory-delete and delete-memory do; the second carries no
// help text. The null entry ends the table.
const sim_option memory_options[] = {
    {"memory-delete", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_MEMORY_DELETE, 0, "ADDRESS|all",
     "Delete memory at ADDRESS (all addresses)", sim_memopt_parse_option, nullptr},
    {"delete-memory", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_MEMORY_DELETE, 0, "ADDRESS",
     nullptr, sim_memopt_parse_option, nullptr},
    {"memory-region", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_MEMORY_REGION, 0,
     "ADDRESS,SIZE[,MODULO]", "Add a memory region", sim_memopt_parse_option, nullptr},
    {"memory-alias", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_MEMORY_ALIAS, 0,
     "ADDRESS,SIZE{,ADDRESS}", "Add memory shadow", sim_memopt_parse_option, nullptr},
    {"memory-size", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_MEMORY_SIZE, 0,
     "<size>[in bytes, Kb (k suffix), Mb (m suffix) or Gb (g suffix)]",
     "Add memory at address zero", sim_memopt_parse_option, nullptr},
    {"memory-fill", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_MEMORY_FILL, 0, "VALUE",
     "Fill subsequently added memory regions", sim_memopt_parse_option, nullptr},
    {"memory-clear", SIM_NO_ARGUMENT, nullptr, OPTION_MEMORY_CLEAR, 0, nullptr,
     "Clear subsequently added memory regions", sim_memopt_parse_option, nullptr},
    {"memory-mapfile", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_MEMORY_MAPFILE, 0, "FILE",
     "Memory-map next memory region from file", sim_memopt_parse_option, nullptr},
    {"memory-info", SIM_NO_ARGUMENT, nullptr, OPTION_MEMORY_INFO, 0, nullptr,
     "List configurable memory regions", sim_memopt_parse_option, nullptr},
    {"info-memory", SIM_NO_ARGUMENT, nullptr, OPTION_MEMORY_INFO, 0, nullptr, nullptr,
     sim_memopt_parse_option, nullptr},
    {"map-info", SIM_NO_ARGUMENT, nullptr, OPTION_MAP_INFO, 0, nullptr, "List mapped regions",
     sim_memopt_parse_option, nullptr},
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// [SPACE:]ADDRESS[@LEVEL]; returns the rest of the text.
const char* parse_addr(const char* text, int* level, int* space, sim_address* addr) {
  // Base 0 accepts decimal, 0x hex and leading-zero octal. "1:0x1000@2" gives space 1, address
  // 0x1000 and level 2. Level and space are written only when present, so the caller must preset
  // them with the defaults it wants.
  char* end = nullptr;
  unsigned long value = std::strtoul(text, &end, 0);
  if (*end == ':') {
    *space = int(value);
    value = std::strtoul(end + 1, &end, 0);
  }
  *addr = sim_address(value);
  if (*end == '@') *level = int(std::strtoul(end + 1, &end, 0));
  return end;
}

// The buffer offset that gives the host buffer the address's alignment.
unsigned padding(sim_address addr) { return addr & 7; }

// The caller must have unlinked the record already. Core regions are detached before the host
// bytes go, or the core would keep pointers into freed memory. Alias records are freed without
// their buffer, which lies inside the region's own.
void release_record(sim_state* sd, sim_memopt_region* region) {
  sim_core_detach_region(sd, nullptr, region->level, region->space, region->address);
  for (sim_memopt_region* alias = region->aliases; alias != nullptr;) {
    sim_memopt_region* next = alias->next;
    sim_core_detach_region(sd, nullptr, alias->level, alias->space, alias->address);
    free(alias);
    alias = next;
  }
  // A non-zero munmap_length marks a file mapping; otherwise the buffer came from the heap. Both
  // calls need the start of the block, which is why the record stores the pointer without the
  // padding added.
  if (region->munmap_length != 0)
    munmap(region->buffer, region->munmap_length);
  else
    free(region->buffer);
  free(region);
}

}  // namespace

// Each record is unlinked before its release, so the list never leads to freed memory. Resetting
// the descriptor to -1 lets this run again without closing it twice.
sim_outcome sim_memopt_uninstall(sim_state* sd) {
  while (sim_memopt_region* region = sd->memopt_regions) {
    sd->memopt_regions = region->next;
    release_record(sd, region);
  }
  if (sd->memopt_mmap_fd >= 0) close(sd->memopt_mmap_fd);
  sd->memopt_mmap_fd = -1;
  return SIM_OUTCOME_OK;
}

// Drops a pending fill or mapfile but keeps the regions already added. The stored fill value can
// stay, as it is ignored while memopt_fill_set is 0. Descriptor 0 counts as open, so "none" has to
// be -1.
sim_outcome sim_memopt_init(sim_state* sd) {
  sd->memopt_fill_set = 0;
  if (sd->memopt_mmap_fd >= 0) close(sd->memopt_mmap_fd);
  sd->memopt_mmap_fd = -1;
  return SIM_OUTCOME_OK;
}

namespace {

// A region must end inside the 32-bit address space the core maps.
bool fits_or_report(sim_state* sd, sim_address addr, uint32_t size) {
  // The sum is made in 64 bits so that it cannot wrap. Ending exactly at the top is allowed:
  // 0xfffff000 plus 0x1000 passes, plus 0x1001 does not.
  if (uint64_t(addr) + size <= 0x100000000ull) return true;
  sim_io_printf_stderr(sd,
                       "Memory region 0x%lx,0x%lx ends beyond the 32-bit address space\n",
                       (unsigned long)addr, (unsigned long)size);
  return false;
}

bool parse_size_or_report(sim_state* sd, const char* text, uint32_t* size, uint32_t* modulo,
                          const char** rest) {
  const char* end = sim_memopt_parse_size(text, size, modulo);
  if (end == nullptr) {
    sim_io_printf_stderr(sd, "Invalid memory size `%s': it must be from 1 to 0xffffffff bytes\n",
                         text);
    return false;
  }
  *rest = end;
  return true;
}

void print_memory_info(sim_state* sd) {
  sim_io_printf_stdout(sd, "Memory maps:\n");
  for (sim_memopt_region* r = sd->memopt_regions; r != nullptr; r = r->next) {
    sim_io_printf_stdout(sd, " memory");
    // Aliases have no line of their own: a region that owns some is labelled "alias" and their
    // addresses follow its size, as in " memory alias 0x00000000,0x1000,0x00002000".
    sim_io_printf_stdout(sd, r->aliases != nullptr ? " alias " : " region ");
    if (r->space != 0) sim_io_printf_stdout(sd, "0x%lx:", (unsigned long)r->space);
    sim_io_printf_stdout(sd, "0x%08lx", (unsigned long)r->address);
    if (r->level != 0) sim_io_printf_stdout(sd, "@0x%lx", (unsigned long)r->level);
    sim_io_printf_stdout(sd, ",0x%lx", (unsigned long)r->size);
    if (r->modulo != 0) sim_io_printf_stdout(sd, "%%0x%lx", (unsigned long)r->modulo);
    for (sim_memopt_region* a = r->aliases; a != nullptr; a = a->next) {
      if (a->space != 0) sim_io_printf_stdout(sd, "0x%lx:", (unsigned long)a->space);
      sim_io_printf_stdout(sd, ",0x%08lx", (unsigned long)a->address);
      if (a->level != 0) sim_io_printf_stdout(sd, "@0x%lx", (unsigned long)a->level);
    }
    sim_io_printf_stdout(sd, "\n");
  }
}

// Walks the core's own region lists instead of the option records, so it shows what is attached in
// each map, aliases included as separate entries.
void print_map_info(sim_state* sd) {
  for (unsigned map = 0; map < SIM_CORE_NR_MAPS; ++map) {
    sim_core_region* r = sd->core.map[map];
    if (r == nullptr) continue;
    sim_io_printf_stdout(sd, "%s maps:\n", sim_core_map_name(map));
    for (; r != nullptr; r = r->next) {
      sim_io_printf_stdout(sd, " map ");
      if (r->space != 0) sim_io_printf_stdout(sd, "0x%x:", unsigned(r->space));
      sim_io_printf_stdout(sd, "0x%08lx", (unsigned long)r->base);
      if (r->level != 0) sim_io_printf_stdout(sd, "@0x%x", unsigned(r->level));
      sim_io_printf_stdout(sd, ",0x%lx", (unsigned long)r->nr_bytes);
      // A mask of all ones means no modulo. Otherwise the modulo is one more than the mask: 0xfff
      // prints as %0x1000.
      if (r->mask != ~uint32_t(0)) sim_io_printf_stdout(sd, "%%0x%x", unsigned(r->mask + 1));
      sim_io_printf_stdout(sd, "\n");
    }
  }
}

}  // namespace

// Returns the text after the size, or null with both outputs untouched. "4k" gives 4 << 10 = 4096.
// The limit is shifted down before the comparison so that the value cannot overflow first: for g
// it is 0xffffffff >> 30 = 3, so "3g" passes and "4g" is refused.
const char* sim_memopt_parse_size(const char* text, uint32_t* size, uint32_t* modulo) {
  char* end = nullptr;
  // strtoull sets errno on overflow but does not clear it on success, so a stale ERANGE would
  // reject a good size.
  errno = 0;
  unsigned long long value = std::strtoull(text, &end, 0);
  bool overflow = errno == ERANGE;
  int shift = 0;
  switch (*end) {
    case 'k': case 'K': shift = 10; break;
    case 'm': case 'M': shift = 20; break;
    case 'g': case 'G': shift = 30; break;
    default: break;
  }
  if (shift != 0) {
    ++end;
    if (*end == 'b' || *end == 'B') ++end;
  }
  // A size of 0 would attach nothing, and 2^32 or more wraps the 32-bit size.
  if (overflow || value == 0 || value > (0xffffffffull >> shift)) return nullptr;
  *size = uint32_t(value << shift);
  // Without a % part the caller's modulo stays as it was; the callers here preset 0, meaning none.
  // "1m%0x1000" gives size 0x100000 and modulo 0x1000.
  if (*end == '%') {
    *modulo = uint32_t(std::strtoul(end + 1, &end, 0));
  }
  return end;
}

// A null shared_buffer asks for new host memory, owned by the new record; a non-null one makes an
// alias onto bytes owned elsewhere. Host file errors end in sim_io_fatal_error, which does not
// return, so callers use the record without a null test.
sim_memopt_region* sim_memopt_add(sim_state* sd, int level, int space, sim_address addr,
                                  sim_address size, unsigned modulo, sim_memopt_region** list,
                                  void* shared_buffer) {
  void* buffer = shared_buffer;
  uint64_t munmap_length = 0;
  if (shared_buffer != nullptr) {
    sim_core_attach(sd, nullptr, level, SIM_CORE_RWX_MASK, space, addr, size, modulo, nullptr,
                    shared_buffer);
    if (sd->memopt_fill_set)
      std::memset(shared_buffer, sd->memopt_fill_value, modulo != 0 ? modulo : size);
  } else {
    // Address 0x1003 gives a pad of 3: three spare bytes precede the attached ones, so the host
    // pointer has the same low three bits as the simulated address when the block starts on an
    // 8-byte boundary.
    unsigned pad = padding(addr);
    // A modulo region repeats a small block, so only that block needs host memory: size 0x10000
    // with modulo 0x1000 takes 0x1000 bytes plus the pad.
    uint64_t length = modulo != 0 ? modulo : size;
    if (sd->memopt_mmap_fd < 0) {
      buffer = sim_zalloc(size_t(pad + length));
    } else {
      struct stat st;
      if (fstat(sd->memopt_mmap_fd, &st) != 0)
        sim_io_fatal_error(sd, "Error, unable to stat file: %s\n", strerror(errno));
      // Size 0 arrives from memory-region when a mapfile is pending and no size was written. The
      // length worked out above was based on that 0 and has to be set again.
      if (size == 0) {
        // The size comes from the file, as much of it as the core can map.
        uint64_t file_size = uint64_t(st.st_size);
        size = sim_address(file_size > 0xffffffffull ? 0xffffffffull : file_size);
        length = modulo != 0 ? modulo : size;
      }
      // Touching a mapped page wholly past the end of the file raises SIGBUS, so the file must
      // cover the padding too: address 0x1004 with size 0x1000 needs 0x1004 bytes.
      if (uint64_t(st.st_size) < pad + length)
        sim_io_fatal_error(sd,
                           "Error, cannot confirm that mmap file is large enough (>= %ld "
                           "bytes)\n",
                           long(pad + length));
      // MAP_SHARED sends the simulated program's stores back to the file. The mapping starts at
      // offset 0, so the region's first byte is file byte number pad.
      void* mapped = mmap(nullptr, size_t(pad + length), PROT_READ | PROT_WRITE, MAP_SHARED,
                          sd->memopt_mmap_fd, 0);
      if (mapped == MAP_FAILED)
        sim_io_fatal_error(sd, "Error, cannot mmap file (%s).\n", strerror(errno));
      buffer = mapped;
      munmap_length = pad + length;
    }
    unsigned char* attached = static_cast<unsigned char*>(buffer) + pad;
    sim_core_attach(sd, nullptr, level, SIM_CORE_RWX_MASK, space, addr, size, modulo, nullptr,
                    attached);
    // Fresh allocations are zero already (and stay untouched); a mapped
    // file is cleared like any fill.
    if (sd->memopt_fill_set && (sd->memopt_fill_value != 0 || munmap_length != 0))
      std::memset(attached, sd->memopt_fill_value, size_t(length));
  }
  // The record goes to the tail of its list, so listings follow creation order. For an alias,
  // buffer is the shared pointer and munmap_length stays 0.
  auto* record = static_cast<sim_memopt_region*>(sim_zalloc(sizeof(sim_memopt_region)));
  record->level = level;
  record->space = space;
  record->address = addr;
  record->size = size;
  record->modulo = modulo;
  record->buffer = buffer;
  record->munmap_length = munmap_length;
  while (*list != nullptr) list = &(*list)->next;
  *list = record;
  // A mapping outlives its descriptor, so it can be closed at once. Setting -1 makes the next
  // region plain memory again and permits another memory-mapfile.
  if (shared_buffer == nullptr && sd->memopt_mmap_fd >= 0) {
    close(sd->memopt_mmap_fd);
    sd->memopt_mmap_fd = -1;
  }
  return record;
}

// Level, space and start address must all match; an address inside a region does not find it.
// Alias addresses are not searched, and deleting the owning region removes its aliases as well.
sim_outcome sim_memopt_delete(sim_state* sd, int level, int space, sim_address addr) {
  for (sim_memopt_region** p = &sd->memopt_regions; *p != nullptr; p = &(*p)->next) {
    sim_memopt_region* r = *p;
    if (r->level == level && r->space == space && r->address == addr) {
      *p = r->next;
      release_record(sd, r);
      return SIM_OUTCOME_OK;
    }
  }
  sim_io_printf_stderr(sd, "Memory at 0x%lx not found, not deleted\n", (unsigned long)addr);
  return SIM_OUTCOME_FAIL;
}

void sim_memopt_info(sim_state* sd) {
  print_memory_info(sd);
  print_map_info(sd);
}

sim_outcome sim_memopt_parse_option(sim_state* sd, sim_processor*, int opt, const char* arg,
                                    int) {
  switch (opt) {
    case OPTION_MEMORY_DELETE: {
      if (strcasecmp(arg, "all") == 0) {
        while (sim_memopt_region* r = sd->memopt_regions) {
          sd->memopt_regions = r->next;
          release_record(sd, r);
        }
        return SIM_OUTCOME_OK;
      }
      int level = 0, space = 0;
      sim_address addr = 0;
      parse_addr(arg, &level, &space, &addr);
      return sim_memopt_delete(sd, level, space, addr);
    }
    case OPTION_MEMORY_REGION: {
      int level = 0, space = 0;
      sim_address addr = 0;
      uint32_t size = 0, modulo = 0;
      const char* chp = parse_addr(arg, &level, &space, &addr);
      // A modulo can follow the size as %M or as a third field, and the third field wins when both
      // are given. The size may be left out only while a mapfile is pending, since the file then
      // supplies it.
      if (*chp == ',') {
        if (!parse_size_or_report(sd, chp + 1, &size, &modulo, &chp)) return SIM_OUTCOME_FAIL;
        if (*chp == ',') modulo = uint32_t(std::strtoul(chp + 1, nullptr, 0));
        if (!fits_or_report(sd, addr, size)) return SIM_OUTCOME_FAIL;
      } else if (sd->memopt_mmap_fd < 0) {
        sim_io_printf_stderr(sd, "Missing size for memory-region\n");
        return SIM_OUTCOME_FAIL;
      }
      sim_memopt_add(sd, level, space, addr, size, modulo, &sd->memopt_regions, nullptr);
      return SIM_OUTCOME_OK;
    }
    case OPTION_MEMORY_SIZE: {
      uint32_t size = 0, modulo = 0;
      const char* rest = nullptr;
      // No end check is needed: the region starts at 0 and the parser caps the size at 0xffffffff.
      if (!parse_size_or_report(sd, arg, &size, &modulo, &rest)) return SIM_OUTCOME_FAIL;
      sim_memopt_add(sd, 0, 0, 0, size, modulo, &sd->memopt_regions, nullptr);
      return SIM_OUTCOME_OK;
    }
    case OPTION_MEMORY_ALIAS: {
      int level = 0, space = 0;
      sim_address addr = 0;
      uint32_t size = 0, modulo = 0;
      const char* chp = parse_addr(arg, &level, &space, &addr);
      if (*chp != ',') {
        sim_io_printf_stderr(sd, "Missing size for memory-region\n");
        return SIM_OUTCOME_FAIL;
      }
      if (!parse_size_or_report(sd, chp + 1, &size, &modulo, &chp)) return SIM_OUTCOME_FAIL;
      if (!fits_or_report(sd, addr, size)) return SIM_OUTCOME_FAIL;
      // This first pass only checks the alias addresses. Refusing one after the region had been
      // attached would leave a half-built set behind, so nothing is added until the whole list
      // fits.
      for (const char* p = chp; *p == ',';) {
        int alias_level = level, alias_space = space;
        sim_address alias_addr = 0;
        p = parse_addr(p + 1, &alias_level, &alias_space, &alias_addr);
        if (!fits_or_report(sd, alias_addr, size)) return SIM_OUTCOME_FAIL;
      }
      sim_memopt_region* region =
          sim_memopt_add(sd, level, space, addr, size, modulo, &sd->memopt_regions, nullptr);
      // Aliases share the bytes the region itself shows at its address.
      void* shared = static_cast<unsigned char*>(region->buffer) + padding(addr);
      // The second pass parses the same text again and attaches. An alias takes the region's level
      // and space unless it names its own, and its record goes on region->aliases, so it is
      // released together with the buffer it shares.
      while (*chp == ',') {
        int alias_level = level, alias_space = space;
        sim_address alias_addr = 0;
        chp = parse_addr(chp + 1, &alias_level, &alias_space, &alias_addr);
        sim_memopt_add(sd, alias_level, alias_space, alias_addr, size, modulo,
                       &region->aliases, shared);
      }
      return SIM_OUTCOME_OK;
    }
    case OPTION_MEMORY_CLEAR:
      // Clearing is a fill with 0. It replaces an earlier fill value and also wipes the contents
      // of a file mapped later.
      sd->memopt_fill_value = 0;
      sd->memopt_fill_set = 1;
      return SIM_OUTCOME_OK;
    case OPTION_MEMORY_FILL: {
      unsigned long value = std::strtoul(arg, nullptr, 0);
      if (value > 255) {
        sim_io_printf_stderr(sd, "Missing fill value between 0 and 255\n");
        return SIM_OUTCOME_FAIL;
      }
      sd->memopt_fill_value = uint8_t(value);
      sd->memopt_fill_set = 1;
      return SIM_OUTCOME_OK;
    }
    case OPTION_MEMORY_MAPFILE: {
      // One descriptor can be pending at a time; overwriting it would leak the open file. Adding a
      // region frees the slot.
      if (sd->memopt_mmap_fd >= 0) {
        sim_io_printf_stderr(sd, "Duplicate memory-mapfile option\n");
        return SIM_OUTCOME_FAIL;
      }
      // A writable shared mapping needs a descriptor opened for both reading and writing.
      int fd = open(arg, O_RDWR);
      if (fd < 0) {
        sim_io_printf_stderr(sd, "Cannot open file `%s': %s\n", arg, strerror(errno));
        return SIM_OUTCOME_FAIL;
      }
      // The instance owns the descriptor from here until the next new region, the init hook or the
      // uninstall hook closes it.
      sd->memopt_mmap_fd = fd;
      return SIM_OUTCOME_OK;
    }
    case OPTION_MEMORY_INFO:
      print_memory_info(sd);
      return SIM_OUTCOME_OK;
    case OPTION_MAP_INFO:
      print_map_info(sd);
      return SIM_OUTCOME_OK;
    default:
      sim_io_printf_stderr(sd, "Unknown memory option %d\n", opt);
      return SIM_OUTCOME_FAIL;
  }
}

// Registering the uninstall hook ties the regions' host memory to the module's lifetime; the init
// hook discards settings that no region has used.
sim_outcome sim_memopt_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_options_add_table(sd, nullptr, memory_options);
  sim_module_add_uninstall_hook(sd, sim_memopt_uninstall);
  sim_module_add_init_hook(sd, sim_memopt_init);
  return SIM_OUTCOME_OK;
}
