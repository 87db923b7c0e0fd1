// The "cfi" family: a NOR flash that answers the Common Flash Interface
// query and command set 1 (block erase, word program, status register,
// identifier read; protection commands are accepted and ignored).  Its
// contents start as 0xFF, loaded from a file or mapped onto it ("rw") so
// that writes persist.  Every access is checked against the device size.
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "common/hw-device.h"
#include "common/sim-main.h"

namespace {

// Models a flash chip as a state machine over a block of host memory. Writes of the device's width
// are either commands that move the state or, after a program command, data to store; the state
// then decides whether a read returns contents, status, identifiers or the query block. Commands
// common to all chips are handled in the write method, and the rest go to the command set chosen
// by the "cmdset" property. The finish function reads the properties, builds the query block and
// erase regions, and loads the contents last, once the size is known.
enum cfi_state {
  CFI_STATE_READ,
  CFI_STATE_READ_ID,
  CFI_STATE_CFI_QUERY,
  CFI_STATE_PROTECT,
  CFI_STATE_STATUS,
  CFI_STATE_ERASE,
  CFI_STATE_WRITE,
  CFI_STATE_WRITE_BUFFER,
  CFI_STATE_WRITE_BUFFER_CONFIRM,
};

// Indexed by cfi_state for trace messages, so the order must match the enum.
const char* const state_names[] = {
    "READ", "READ_ID", "CFI_QUERY", "PROTECT", "STATUS", "ERASE", "WRITE", "WRITE_BUFFER",
    "WRITE_BUFFER_CONFIRM",
};

// 0xD0 appears twice: whether it confirms an erase or unlocks a block depends on the state left by
// the command before it.
enum {
  INTEL_CMD_STATUS_READ = 0x70,
  INTEL_CMD_STATUS_CLEAR = 0x50,
  INTEL_CMD_PROGRAM = 0x40,
  INTEL_CMD_PROGRAM_ALT = 0x10,
  INTEL_CMD_ERASE_BLOCK = 0x20,
  INTEL_CMD_ERASE_CONFIRM = 0xD0,
  INTEL_CMD_LOCK_SETUP = 0x60,
  INTEL_CMD_LOCK_BLOCK = 0x01,
  INTEL_CMD_UNLOCK_BLOCK = 0xD0,
  INTEL_CMD_LOCK_DOWN_BLOCK = 0x2F,
  CFI_CMD_READ = 0xFF,
  CFI_CMD_RESET = 0xF0,
  CFI_CMD_READ_ID = 0x90,
  CFI_CMD_CFI_QUERY = 0x98,
};

constexpr uint32_t CFI_ADDR_CFI_QUERY_START = 0x10;
constexpr uint32_t CFI_ADDR_CFI_QUERY_RESULT = 0x55;
constexpr uint32_t QUERY_SIZE = 29;
// The query block holds the number of regions in one byte, which cannot count past 255.
constexpr int MAX_ERASE_REGIONS = 255;
constexpr uint32_t kMaxFlashSize = 256u << 20;

// The query block as the program reads it from word offset 0x10.
struct cfi_query {
  unsigned char qry[3];
  unsigned char p_id[2];
  unsigned char p_adr[2];
  unsigned char a_id[2];
  unsigned char a_adr[2];
  unsigned char vcc_min, vcc_max, vpp_min, vpp_max;
  unsigned char timeouts[8];
  unsigned char dev_size;
  unsigned char interface_desc[2];
  unsigned char max_buf_write_len[2];
  unsigned char num_erase_regions;
};
// The block is read by byte index, so padding would shift every field after it. With 29 bytes from
// word offset 0x10, the erase region table starts at 0x2d.
static_assert(sizeof(cfi_query) == QUERY_SIZE);

struct cfi_erase_region {
  uint32_t blocks;
  uint32_t size;
  uint32_t start;
  uint32_t end;
};

struct cfi_flash;

// One command set, picked by id. write and read return false for what they do not handle in the
// current state; the caller only traces that, and the access still counts as done.
struct cfi_cmdset {
  unsigned id;
  void (*setup)(hw_device* me, cfi_flash* cfi);
  bool (*write)(hw_device* me, cfi_flash* cfi, const void* source, uint32_t offset,
                unsigned value, unsigned nr_bytes);
  bool (*read)(hw_device* me, cfi_flash* cfi, void* dest, uint32_t offset, uint32_t shifted,
               unsigned nr_bytes);
};

struct cfi_flash {
  uint32_t width;
  uint32_t dev_size;
  uint32_t status;
  cfi_state state;
  unsigned char* data;
  // Set only when the contents are mapped from a file; otherwise data is device memory and this
  // stays null.
  void* mmap;
  cfi_query query;
  const cfi_cmdset* cmdset;
  // Four bytes for each erase region, in the form the program reads after the query block.
  // erase_regions holds the same regions as plain numbers for erase_block.
  unsigned char* erase_region_info;
  cfi_erase_region* erase_regions;
};

cfi_flash* cfi_of(hw_device* me) { return static_cast<cfi_flash*>(me->data); }

// Makes [offset, offset + n) all 0xFF, cut to the device.
void fill_erased(cfi_flash* cfi, uint32_t offset, uint32_t n) {
  if (offset >= cfi->dev_size) return;
  // Comparing with the space left, instead of adding offset and n, avoids wrapping past 32 bits.
  if (n > cfi->dev_size - offset) n = cfi->dev_size - offset;
  std::memset(cfi->data + offset, 0xff, n);
}

// Erases the block that holds offset, or the whole device when no regions are described. Regions
// lie end to end from offset 0, so the first one whose end is above the offset is the right one.
// An offset beyond the last region erases nothing.
void erase_block(cfi_flash* cfi, uint32_t offset) {
  int nr = cfi->query.num_erase_regions;
  if (nr == 0) {
    std::memset(cfi->data, 0xff, cfi->dev_size);
    return;
  }
  for (int i = 0; i < nr; ++i) {
    const cfi_erase_region& region = cfi->erase_regions[i];
    if (offset >= region.end) continue;
    uint32_t b = region.size;
    // Rounds down to the block start, which relies on a power-of-two block size. With 0x10000 byte
    // blocks, offset 0x12345 clears 0x10000 to 0x1ffff.
    fill_erased(cfi, offset & ~(b - 1), b);
    return;
  }
}

void cmdset1_setup(hw_device*, cfi_flash* cfi) { cfi->status = 0x80; }

// Handles the commands the general write method does not take itself. Program, erase and lock are
// two-step: the first write only moves the state, and the second one acts and leaves the device in
// the status state. From there this method accepts nothing, so the program has to write 0xFF or
// 0xF0 to get back to reading the contents before it starts another command.
bool cmdset1_write(hw_device*, cfi_flash* cfi, const void*, uint32_t offset, unsigned value,
                   unsigned) {
  switch (cfi->state) {
    case CFI_STATE_READ:
    case CFI_STATE_READ_ID:
      switch (value) {
        case INTEL_CMD_PROGRAM_ALT:
        case INTEL_CMD_PROGRAM: cfi->state = CFI_STATE_WRITE; return true;
        case INTEL_CMD_ERASE_BLOCK: cfi->state = CFI_STATE_ERASE; return true;
        case INTEL_CMD_STATUS_CLEAR: cfi->status = 0x80; return true;
        case INTEL_CMD_LOCK_SETUP: cfi->state = CFI_STATE_PROTECT; return true;
        default: return false;
      }
    case CFI_STATE_PROTECT:
      // Any other second byte sets bits 4 and 5, turning status 0x80 into 0xb0. The accepted lock
      // commands change nothing but the state, as no block is ever protected.
      if (value != INTEL_CMD_LOCK_BLOCK && value != INTEL_CMD_LOCK_DOWN_BLOCK &&
          value != INTEL_CMD_UNLOCK_BLOCK)
        cfi->status |= 0x30;
      cfi->state = CFI_STATE_STATUS;
      return true;
    case CFI_STATE_ERASE:
      if (value == INTEL_CMD_ERASE_CONFIRM) {
        erase_block(cfi, offset);
        // A confirmed erase clears the bits that an earlier bad sequence set. The erase is
        // complete by the time the write returns, so bit 7 stays set throughout.
        cfi->status &= ~0x30u;
      } else {
        cfi->status |= 0x30;
      }
      cfi->state = CFI_STATE_STATUS;
      return true;
    default:
      return false;
  }
}

// A 16-bit value, low byte first, as far as the access has bytes.
void put16(void* dest, unsigned nr_bytes, unsigned value) {
  auto* b = static_cast<unsigned char*>(dest);
  if (nr_bytes >= 1) b[0] = static_cast<unsigned char>(value);
  if (nr_bytes >= 2) b[1] = static_cast<unsigned char>(value >> 8);
}

bool cmdset1_read(hw_device*, cfi_flash* cfi, void* dest, uint32_t, uint32_t shifted,
                  unsigned nr_bytes) {
  auto* b = static_cast<unsigned char*>(dest);
  switch (cfi->state) {
    case CFI_STATE_STATUS:
    case CFI_STATE_ERASE:
      b[0] = static_cast<unsigned char>(cfi->status);
      return true;
    case CFI_STATE_READ_ID:
      // Offsets count in units of the device width, and the mask makes the identifiers repeat
      // every 0x200 units.
      switch (shifted & 0x1ff) {
        case 0x00: put16(dest, nr_bytes, 0x0089); return true;
        case 0x01: put16(dest, nr_bytes, 0x00ad); return true;
        case 0x02: b[0] = 0; return true;
        case 0x05: put16(dest, nr_bytes, 0x8000); return true;
        default: return false;
      }
    default:
      return false;
  }
}

const cfi_cmdset cfi_cmdsets[] = {
    {1, cmdset1_setup, cmdset1_write, cmdset1_read},
};

// Turns a byte offset into a count of width units, the unit of query and identifier offsets: byte
// 0x20 of a 16-bit device is unit 0x10.
uint32_t shifted_offset(cfi_flash* cfi, uint32_t offset) {
  return cfi->width == 2 ? offset >> 1 : cfi->width == 4 ? offset >> 2 : offset;
}

int cfi_io_read(hw_device* me, void* dest, int, uint32_t addr, unsigned nr_bytes) {
  cfi_flash* cfi = cfi_of(me);
  // No base address is subtracted, so the offset is counted from the start of the device only when
  // its base is aligned to its size. With a size of 0x1000, address 0x5010 gives offset 0x10. The
  // result is always below dev_size.
  uint32_t offset = addr & (cfi->dev_size - 1);
  uint32_t shifted = shifted_offset(cfi, offset);
  hw_device_trace(me, "%s read 0x%08lx length %u", state_names[cfi->state],
                  (unsigned long)addr, nr_bytes);
  auto* b = static_cast<unsigned char*>(dest);
  // The readable range is the 29 query bytes followed by four bytes per erase region. Units
  // outside it go on to the command set, which has no answer for this state.
  if (cfi->state == CFI_STATE_CFI_QUERY && shifted >= CFI_ADDR_CFI_QUERY_START &&
      shifted < 0x2d + 4u * cfi->query.num_erase_regions) {
    uint32_t index = shifted - CFI_ADDR_CFI_QUERY_START;
    b[0] = index < QUERY_SIZE ? reinterpret_cast<unsigned char*>(&cfi->query)[index]
                              : cfi->erase_region_info[shifted - 0x2d];
    // Each unit carries one query byte in its low byte and zeros above it, so a 16-bit device
    // returns 'Q' as 0x0051.
    if (nr_bytes > 1) std::memset(b + 1, 0, nr_bytes - 1);
    return int(nr_bytes);
  }
  if (cfi->state == CFI_STATE_READ) {
    // A read that runs past the end of the device gives 0xFF there.
    uint32_t n = offset < cfi->dev_size ? cfi->dev_size - offset : 0;
    if (n > nr_bytes) n = nr_bytes;
    std::memcpy(dest, cfi->data + offset, n);
    if (n < nr_bytes) std::memset(b + n, 0xff, nr_bytes - n);
    return int(nr_bytes);
  }
  if (!cfi->cmdset->read(me, cfi, dest, offset, shifted, nr_bytes))
    hw_device_trace(me, "unhandled state %s", state_names[cfi->state]);
  return int(nr_bytes);
}

int cfi_io_write(hw_device* me, const void* source, int, uint32_t addr, unsigned nr_bytes) {
  cfi_flash* cfi = cfi_of(me);
  const auto* b = static_cast<const unsigned char*>(source);
  // An access of another width is dropped without touching the state, yet reported as fully done.
  if (nr_bytes != cfi->width) {
    hw_device_trace(me, "write 0x%08lx length %u does not match flash width %u",
                    (unsigned long)addr, nr_bytes, cfi->width);
    return int(nr_bytes);
  }
  uint32_t offset = addr & (cfi->dev_size - 1);
  uint32_t shifted = shifted_offset(cfi, offset);
  // This must come before the commands are decoded: the value is data now, and a data byte of 0xFF
  // would otherwise be taken for the read command.
  if (cfi->state == CFI_STATE_WRITE) {
    hw_device_trace(me, "program %#x length %u", offset, nr_bytes);
    // Programming can only clear bits, hence the AND: writing 0x3c over 0xf0 leaves 0x30. Only an
    // erase brings bits back to 1.
    for (unsigned i = 0; i < nr_bytes && offset + i < cfi->dev_size; ++i)
      cfi->data[offset + i] &= b[i];
    cfi->state = CFI_STATE_STATUS;
    return int(nr_bytes);
  }
  cfi_state old_state = cfi->state;
  // Only the lowest byte selects the command, whatever the width.
  unsigned value = b[0];
  switch (value) {
    // These work in every state except the one waiting for program data, so they also abandon an
    // erase or lock sequence that is half done.
    case CFI_CMD_READ:
    case CFI_CMD_RESET:
      cfi->state = CFI_STATE_READ;
      break;
    case CFI_CMD_READ_ID:
    case CFI_CMD_CFI_QUERY:
      // Both commands count only while contents or identifiers are being read. The query also
      // needs unit offset 0x55, which is byte offset 0xaa on a 16-bit device; at another offset
      // the state stays as it was.
      if (cfi->state == CFI_STATE_READ || cfi->state == CFI_STATE_READ_ID) {
        if (value == CFI_CMD_READ_ID)
          cfi->state = CFI_STATE_READ_ID;
        else if (shifted == CFI_ADDR_CFI_QUERY_RESULT)
          cfi->state = CFI_STATE_CFI_QUERY;
        break;
      }
      // In the other states the byte goes to the command set, where it can be the bad second half
      // of an erase or lock sequence.
      [[fallthrough]];
    default:
      if (!cfi->cmdset->write(me, cfi, source, offset, value, nr_bytes))
        hw_device_trace(me, "unhandled command %#x at %#x", value, offset);
      break;
  }
  hw_device_trace(me, "write 0x%08lx command {%#x,%#x,%#x,%#x}; state %s -> %s",
                  (unsigned long)addr, b[0], nr_bytes > 1 ? b[1] : 0, nr_bytes > 2 ? b[2] : 0,
                  nr_bytes > 3 ? b[3] : 0, state_names[old_state], state_names[cfi->state]);
  return int(nr_bytes);
}

// Unmaps the file only. The cfi_flash record and its tables are device memory, which
// hw_device_delete frees after this hook has run.
void cfi_delete(hw_device* me) {
  cfi_flash* cfi = cfi_of(me);
  if (cfi != nullptr && cfi->mmap != nullptr) munmap(cfi->mmap, cfi->dev_size);
}

// Rounds down to a whole power: 0x400000 gives 22, and so does 0x500000. Zero gives 0.
unsigned log2_of(uint32_t value) { return value == 0 ? 0 : unsigned(std::log2(double(value))); }

// An integer-array property's cells (none when it is absent).
int cells_of(hw_device* me, const char* name, int32_t* cells, int max_cells) {
  if (!hw_find_property(me, name)) return 0;
  int32_t first;
  int count = hw_property_find_integer_array(me, name, 0, &first);
  for (int i = 0; i < count && i < max_cells; ++i)
    hw_property_find_integer_array(me, name, unsigned(i), &cells[i]);
  return count;
}

// Sets data to dev_size bytes, so the size must be settled first. With "rw" the file itself is
// mapped and programming changes it. If that cannot be set up, or the mode is not "rw", the file
// is copied into device memory and later writes stay there.
void load_contents(hw_device* me, cfi_flash* cfi) {
  const char* file = nullptr;
  const char* mode = nullptr;
  int fd = -1;
  if (hw_find_property(me, "file")) {
    const char* s;
    int count = hw_property_find_string_array(me, "file", 0, &file);
    if (count > 2) hw_device_abort(me, "\"file\" may take only one argument");
    if (count == 2 && hw_property_find_string_array(me, "file", 1, &s)) mode = s;
    bool rw = mode != nullptr && std::strcmp(mode, "rw") == 0;
    fd = open(file, rw ? O_RDWR : O_RDONLY);
    if (fd < 0) hw_device_abort(me, "unable to read file `%s': %s", file, std::strerror(errno));
    // Grows a short file to the full device size first, because touching mapped pages beyond the
    // end of a file raises a bus error.
    if (rw && posix_fallocate(fd, 0, cfi->dev_size) == 0) {
      void* map = ::mmap(nullptr, cfi->dev_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
      if (map != MAP_FAILED) {
        cfi->mmap = map;
        cfi->data = static_cast<unsigned char*>(map);
      }
    }
  }
  if (cfi->mmap == nullptr) {
    cfi->data = static_cast<unsigned char*>(hw_device_zalloc(me, cfi->dev_size));
    uint32_t done = 0;
    // read may return less than asked, so it repeats until the device is full, the file ends or an
    // error occurs.
    while (fd >= 0 && done < cfi->dev_size) {
      ssize_t n = read(fd, cfi->data + done, cfi->dev_size - done);
      if (n <= 0) break;
      done += uint32_t(n);
    }
    // What the file did not fill reads as erased flash; without a file that is the whole device.
    std::memset(cfi->data + done, 0xff, cfi->dev_size - done);
  }
  // A mapping stays valid after its descriptor is closed.
  if (fd >= 0) close(fd);
}

}  // namespace

void cfi_device_finish(hw_device* me) {
  auto* cfi = static_cast<cfi_flash*>(hw_device_zalloc(me, sizeof(cfi_flash)));
  me->data = cfi;
  me->io_read = cfi_io_read;
  me->io_write = cfi_io_write;
  hw_device_set_delete(me, cfi_delete);
  if (!hw_find_property(me, "reg")) hw_device_abort(me, "Missing \"reg\" property");
  if (!hw_find_property(me, "cmdset")) hw_device_abort(me, "Missing \"cmdset\" property");

  hw_reg_spec reg;
  if (!hw_property_find_reg(me, "reg", 0, &reg))
    hw_device_abort(me, "\"reg\" property must contain three addr/size entries");
  int space;
  uint32_t address, region_size;
  // The parent turns the "reg" entry into a space, an address and a size, since it defines how its
  // children's addresses are laid out.
  me->parent->unit_address_to_attach(me->parent, &reg.address, &space, &address, me);
  me->parent->unit_size_to_attach(me->parent, &reg.size, &region_size, me);
  me->parent->attach_address(me->parent, 0, space, address, region_size, me);

  int32_t cmdset[2] = {0, 0};
  int nr_cmdset = cells_of(me, "cmdset", cmdset, 2);
  if (nr_cmdset != 1 && nr_cmdset != 2)
    hw_device_abort(me, "\"cmdset\" property takes 1 or 2 entries");
  // The query block stores 16-bit ids low byte first, so id 1 becomes the bytes 01 00.
  cfi->query.p_id[0] = static_cast<unsigned char>(cmdset[0]);
  cfi->query.p_id[1] = static_cast<unsigned char>(cmdset[0] >> 8);
  for (const cfi_cmdset& set : cfi_cmdsets)
    if (set.id == unsigned(cmdset[0])) cfi->cmdset = &set;
  if (cfi->cmdset == nullptr) hw_device_abort(me, "cmdset %i not supported", int(cmdset[0]));
  if (nr_cmdset == 2) {
    cfi->query.a_id[0] = static_cast<unsigned char>(cmdset[1]);
    cfi->query.a_id[1] = static_cast<unsigned char>(cmdset[1] >> 8);
  }

  // The attached region keeps the size from "reg". If "size" is smaller, the offset mask makes the
  // contents repeat across the region.
  cfi->dev_size = hw_find_property(me, "size") ? uint32_t(hw_property_find_integer(me, "size"))
                                               : region_size;
  // Offsets are masked with size - 1; a device of no bytes cannot hold any.
  // The contents are host memory filled at once, so the largest flash
  // parts made set the bound.
  if (cfi->dev_size == 0) hw_device_abort(me, "\"size\" must not be 0");
  if (cfi->dev_size > kMaxFlashSize)
    hw_device_abort(me, "flash size %u is larger than %u bytes", cfi->dev_size, kMaxFlashSize);
  // The query block gives the size as a power of two: 0x1000000 bytes is stored as 24.
  cfi->query.dev_size = static_cast<unsigned char>(log2_of(cfi->dev_size));

  uint32_t width = 8;
  if (hw_find_property(me, "width")) {
    width = uint32_t(hw_property_find_integer(me, "width"));
    if (width != 8 && width != 16 && width != 32)
      hw_device_abort(me, "\"width\" must be 8 or 16 or 32, not %u", width);
  }
  // The property counts bits; from here on the width is in bytes.
  cfi->width = width / 8;

  if (hw_find_property(me, "write_size")) {
    unsigned length = log2_of(uint32_t(hw_property_find_integer(me, "write_size")));
    cfi->query.max_buf_write_len[0] = static_cast<unsigned char>(length);
    cfi->query.max_buf_write_len[1] = static_cast<unsigned char>(length >> 8);
  }

  if (hw_find_property(me, "erase_regions")) {
    int32_t first;
    int count = hw_property_find_integer_array(me, "erase_regions", 0, &first);
    if (count % 2 != 0) hw_device_abort(me, "\"erase_regions\" must be specified in sets of 2");
    int nr = count / 2;
    if (nr > MAX_ERASE_REGIONS) nr = MAX_ERASE_REGIONS;
    cfi->erase_regions =
        static_cast<cfi_erase_region*>(hw_device_zalloc(me, unsigned(nr) * sizeof(cfi_erase_region)));
    cfi->erase_region_info = static_cast<unsigned char*>(hw_device_zalloc(me, unsigned(nr) * 4 + 1));
    for (int i = 0; i < nr; ++i) {
      int32_t blocks, size;
      hw_property_find_integer_array(me, "erase_regions", unsigned(2 * i), &blocks);
      hw_property_find_integer_array(me, "erase_regions", unsigned(2 * i + 1), &size);
      cfi_erase_region& region = cfi->erase_regions[i];
      region.blocks = uint32_t(blocks);
      region.size = uint32_t(size);
      // Each region starts where the one before it ends, so the property must list them from the
      // lowest offset up.
      region.start = i == 0 ? 0 : cfi->erase_regions[i - 1].end;
      region.end = region.start + region.blocks * region.size;
      if (region.blocks > 0x10000)
        hw_device_abort(me, "erase blocks %u too big to fit into region info", region.blocks);
      if (region.size > 0xffff00)
        hw_device_abort(me, "erase size %u too big to fit into region info", region.size);
      unsigned char* info = cfi->erase_region_info + 4 * i;
      // The table holds the block count less one and the size in units of 256 bytes, 16 bits each.
      // 64 blocks of 0x20000 bytes become 3f 00 00 02. The two limits above are the largest values
      // that fit.
      uint32_t count_field = region.blocks - 1, size_field = region.size / 256;
      info[0] = static_cast<unsigned char>(count_field);
      info[1] = static_cast<unsigned char>(count_field >> 8);
      info[2] = static_cast<unsigned char>(size_field);
      info[3] = static_cast<unsigned char>(size_field >> 8);
      cfi->query.num_erase_regions += 1;
    }
  }

  int32_t voltage[4];
  int nr_voltage = cells_of(me, "voltage", voltage, 4);
  // Checked before the loop below, which would run past the end of both arrays with a larger
  // count.
  if (nr_voltage > 4) hw_device_abort(me, "\"voltage\" may have only %u arguments", 4u);
  unsigned char* volts[] = {&cfi->query.vcc_min, &cfi->query.vcc_max, &cfi->query.vpp_min,
                            &cfi->query.vpp_max};
  for (int i = 0; i < nr_voltage; ++i) *volts[i] = static_cast<unsigned char>(voltage[i]);

  int32_t timeout[8];
  int nr_timeout = cells_of(me, "timeout", timeout, 8);
  if (nr_timeout > 8) hw_device_abort(me, "\"timeout\" may have only %u arguments", 8u);
  for (int i = 0; i < nr_timeout; ++i)
    cfi->query.timeouts[i] = static_cast<unsigned char>(timeout[i]);

  load_contents(me, cfi);
  cfi->query.qry[0] = 'Q';
  cfi->query.qry[1] = 'R';
  cfi->query.qry[2] = 'Y';
  cfi->state = CFI_STATE_READ;
  cfi->cmdset->setup(me, cfi);
}
