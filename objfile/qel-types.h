// Basic types of the object-file library: address, size, offset and flag
// types, the record names every header refers to, the small enumerations
// shared by all formats, and the file-flag bits of the open-file record.
#pragma once

#include <cstddef>
#include <cstdint>

typedef uint64_t qel_vma;
typedef int64_t qel_signed_vma;
typedef uint64_t qel_size_type;
typedef int64_t qel_signed_size_type;
typedef int64_t file_ptr;
typedef uint64_t ufile_ptr;
typedef uint32_t flagword;
typedef uint8_t qel_byte;

// Records defined by the library's headers (and by the format layers).
struct qel;
struct asection;
struct asymbol;
struct arelent;
struct reloc_howto_type;
struct qel_target_vector;
struct qel_arch_info;
struct qel_io_ops;
struct qel_hash_table;
struct qel_hash_entry;
struct qel_build_ident;
struct qel_symbol_info;
struct qel_link_info;
struct qel_link_callback_table;
struct qel_link_hash_entry;
struct qel_link_symbol_table;
struct qel_link_order;
struct qel_strtab_hash;
struct qel_message_list;
struct object_pool;
struct elf_backend_data;
struct elf_class_info;
struct coff_swap_table;

// Generic relocation codes; the enumerators live with the relocation
// records.  The underlying type is fixed so that the name can be used in
// signatures before the full list is seen.
enum qel_reloc_code_real_type : unsigned int;

// What an opened file has been identified as.
enum qel_format_kind : unsigned int {
  FORMAT_UNKNOWN = 0,
  FORMAT_OBJECT = 1,
  FORMAT_ARCHIVE = 2,
  FORMAT_CORE = 3,
};

// Direction of an open file: bit 0 readable, bit 1 writable.
enum qel_open_mode : unsigned int {
  OPEN_NONE = 0,
  OPEN_READ = 1,
  OPEN_WRITE = 2,
  OPEN_UPDATE = 3,
};

// Format families.
enum qel_flavour : unsigned int {
  FLAVOUR_UNKNOWN = 0,
  FLAVOUR_AOUT = 1,
  FLAVOUR_COFF = 2,
  FLAVOUR_ECOFF = 3,
  FLAVOUR_XCOFF = 4,
  FLAVOUR_ELF = 5,
  FLAVOUR_TEKHEX = 6,
  FLAVOUR_SREC = 7,
  FLAVOUR_VERILOG = 8,
  FLAVOUR_IHEX = 9,
  FLAVOUR_SOM = 10,
  FLAVOUR_MSDOS = 11,
  FLAVOUR_EVAX = 12,
  FLAVOUR_MMO = 13,
  FLAVOUR_MACH_O = 14,
  FLAVOUR_PEF = 15,
  FLAVOUR_PEF_XLIB = 16,
  FLAVOUR_SYM = 17,
  FLAVOUR_COUNT = 18,
};

// Byte order of a target's data and headers.
enum qel_endian : unsigned int {
  QEL_ENDIAN_BIG = 0,
  QEL_ENDIAN_LITTLE = 1,
  QEL_ENDIAN_UNKNOWN = 2,
};

// Architecture numbers of the architecture records.
enum qel_architecture : unsigned int {
  ARCH_UNKNOWN = 0,
  ARCH_ARM = 30,
  ARCH_AARCH64 = 79,
};

// Link-time-optimisation classification of an object file.
enum qel_lto_kind : unsigned int {
  LTO_NOT_CLASSIFIED = 0,
  LTO_PLAIN_OBJECT = 1,
  LTO_SLIM_IR = 2,
  LTO_FAT_IR = 3,
  LTO_MIXED_OBJECT = 4,
};

// File flags (`qel::flags`).  Bits not named here are free for the format
// readers.  Where two names stand for one bit, the second is the spelling
// some format layers use.
enum : flagword {
  FILE_NO_FLAGS = 0,
  FILE_HAS_RELOCS = 0x1,
  FILE_EXECUTABLE = 0x2,
  FILE_HAS_LINE_NUMBERS = 0x4,
  FILE_HAS_DEBUG = 0x8,
  FILE_HAS_SYMBOLS = 0x10,
  FILE_HAS_LOCALS = 0x20,
  FILE_DYNAMIC_OBJECT = 0x40,
  FILE_WRITE_PROTECT_TEXT = 0x80,
  FILE_DEMAND_PAGED = 0x100,
  FILE_MEMORY_BACKED = 0x800,
  FILE_LINKER_CREATED = 0x1000,
  FILE_COMPRESS_DEBUG = 0x4000,
  FILE_DECOMPRESS_DEBUG = 0x8000,
  FILE_PLUGIN_OBJECT = 0x10000,
  FILE_PLUGIN_INPUT = FILE_PLUGIN_OBJECT,
  FILE_ELF_COMPRESSION_HEADER = 0x20000,
  // The link's choice of common-symbol type: 0x40000 a choice was made,
  // 0x80000 the choice is STT_COMMON.
  FILE_COMMON_TYPE_CHOSEN = 0x40000,
  FILE_COMMON_TYPE_STT_COMMON = 0x80000,
  FILE_STREAM_DROPPED = 0x200000,
  FILE_USE_ZSTD = 0x400000,
  FILE_NO_SECTION_HEADERS = 0x800000,
  // Archive-writing options.
  FILE_DETERMINISTIC = 0x1000000,
  FILE_ARCHIVE_FULL_PATH = 0x2000000,
  FILE_SHORT_MEMBER_NAMES = 0x4000000,
};
