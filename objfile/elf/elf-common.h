// ELF numbers shared by the readers: file types, section and segment
// types, section and symbol flags, reserved section indices, note types.
#pragma once

#include <cstdint>

// e_ident
constexpr int EI_CLASS = 4;
constexpr int EI_DATA = 5;
constexpr int EI_VERSION = 6;
constexpr int EI_OSABI = 7;
constexpr int EI_ABIVERSION = 8;
constexpr int EI_NIDENT = 16;
constexpr uint8_t ELFCLASS32 = 1;
constexpr uint8_t ELFCLASS64 = 2;
constexpr uint8_t ELFDATA2LSB = 1;
constexpr uint8_t ELFDATA2MSB = 2;
constexpr uint8_t ELFOSABI_NONE = 0;
// With 19 and 21, a value for the byte at e_ident[EI_OSABI]; the copying code carries that byte
// over unchanged, whatever it holds.
constexpr uint8_t ELFOSABI_GNU = 3;
constexpr uint8_t ELFOSABI_FREEBSD = 9;

// e_type
constexpr unsigned ET_NONE = 0;
constexpr unsigned ET_REL = 1;
constexpr unsigned ET_EXEC = 2;
constexpr unsigned ET_DYN = 3;
constexpr unsigned ET_CORE = 4;

// e_machine
constexpr unsigned EM_NONE = 0;
constexpr unsigned EM_ARM = 40;
constexpr unsigned EM_AARCH64 = 183;

// sh_type
constexpr uint32_t SHT_NULL = 0;
constexpr uint32_t SHT_PROGBITS = 1;
constexpr uint32_t SHT_SYMTAB = 2;
constexpr uint32_t SHT_STRTAB = 3;
constexpr uint32_t SHT_RELA = 4;
constexpr uint32_t SHT_HASH = 5;
constexpr uint32_t SHT_DYNAMIC = 6;
constexpr uint32_t SHT_NOTE = 7;
// A section of this type takes no bytes in the file, though sh_size still gives its size in
// memory, so sh_offset must not be used to read contents.
constexpr uint32_t SHT_NOBITS = 8;
constexpr uint32_t SHT_REL = 9;
constexpr uint32_t SHT_SHLIB = 10;
constexpr uint32_t SHT_DYNSYM = 11;
constexpr uint32_t SHT_INIT_ARRAY = 14;
constexpr uint32_t SHT_FINI_ARRAY = 15;
constexpr uint32_t SHT_PREINIT_ARRAY = 16;
constexpr uint32_t SHT_GROUP = 17;
constexpr uint32_t SHT_SYMTAB_SHNDX = 18;
constexpr uint32_t SHT_RELR = 19;
// Start of the range reserved for operating systems. The copying code tests only sh_type >=
// SHT_LOOS, so processor types from 0x70000000 and user types from 0x80000000 pass that test too.
constexpr uint32_t SHT_LOOS = 0x60000000;
constexpr uint32_t SHT_GNU_SFRAME = 0x6ffffff4;
constexpr uint32_t SHT_GNU_ATTRIBUTES = 0x6ffffff5;
constexpr uint32_t SHT_GNU_HASH = 0x6ffffff6;
constexpr uint32_t SHT_GNU_LIBLIST = 0x6ffffff7;
constexpr uint32_t SHT_GNU_OBJECT_ONLY = 0x6ffffff9;
constexpr uint32_t SHT_GNU_verdef = 0x6ffffffd;
constexpr uint32_t SHT_GNU_verneed = 0x6ffffffe;
constexpr uint32_t SHT_GNU_versym = 0x6fffffff;
constexpr uint32_t SHT_HIOS = 0x6fffffff;
constexpr uint32_t SHT_LOPROC = 0x70000000;
constexpr uint32_t SHT_AARCH64_ATTRIBUTES = 0x70000003;
constexpr uint32_t SHT_LOUSER = 0x80000000;

// sh_flags
constexpr uint64_t SHF_WRITE = 0x1;
constexpr uint64_t SHF_ALLOC = 0x2;
constexpr uint64_t SHF_EXECINSTR = 0x4;
constexpr uint64_t SHF_MERGE = 0x10;
constexpr uint64_t SHF_STRINGS = 0x20;
constexpr uint64_t SHF_INFO_LINK = 0x40;
constexpr uint64_t SHF_LINK_ORDER = 0x80;
constexpr uint64_t SHF_OS_NONCONFORMING = 0x100;
// The flags are 64 bits wide so that a complement keeps the upper half of sh_flags: ~SHF_GROUP is
// 0xfffffffffffffdff here, while a 32-bit constant would give 0xfffffdff and clear bits 32 to 63.
constexpr uint64_t SHF_GROUP = 0x200;
constexpr uint64_t SHF_TLS = 0x400;
constexpr uint64_t SHF_COMPRESSED = 0x800;
constexpr uint64_t SHF_GNU_RETAIN = 0x200000;
constexpr uint64_t SHF_GNU_MBIND = 0x1000000;
constexpr uint64_t SHF_EXCLUDE = 0x80000000;

constexpr uint32_t GRP_COMDAT = 1;

// p_type
constexpr uint32_t PT_NULL = 0;
constexpr uint32_t PT_LOAD = 1;
constexpr uint32_t PT_DYNAMIC = 2;
constexpr uint32_t PT_INTERP = 3;
constexpr uint32_t PT_NOTE = 4;
constexpr uint32_t PT_PHDR = 6;
constexpr uint32_t PT_TLS = 7;
constexpr uint32_t PT_GNU_EH_FRAME = 0x6474e550;
constexpr uint32_t PT_GNU_STACK = 0x6474e551;
constexpr uint32_t PT_GNU_RELRO = 0x6474e552;
constexpr uint32_t PT_GNU_PROPERTY = 0x6474e553;
constexpr uint32_t PT_GNU_SFRAME = 0x6474e554;
constexpr uint32_t PT_GNU_MBIND_LO = 0x6474e555;
constexpr uint32_t PT_GNU_MBIND_HI = 0x6474f554;

// p_flags
constexpr uint32_t PF_X = 1;
constexpr uint32_t PF_W = 2;
constexpr uint32_t PF_R = 4;
// A segment type, not a permission bit: it belongs in p_type, and its value lies in the processor
// range that starts at 0x70000000.
constexpr uint32_t PT_AARCH64_MEMTAG_MTE = 0x70000002;

// Section indices as the host records hold them: the file's reserved
// values 0xff00..0xfffe less 0x10000.
constexpr uint32_t SHN_UNDEF = 0;
// 0xff00 - 0x10000 wraps to 0xffffff00 in 32 bits. A section whose true index is 0xff00, read from
// the extended table, keeps the value 0xff00 and so cannot be mistaken for a reserved one.
constexpr uint32_t SHN_LORESERVE = 0xffffff00;
constexpr uint32_t SHN_ABS = 0xfffffff1;
constexpr uint32_t SHN_COMMON = 0xfffffff2;
constexpr uint32_t SHN_BAD = 0xfffffeff;
// The file's escape to the extended-index table.
constexpr uint32_t SHN_XINDEX_FILE = 0xffff;

// Symbol binding and type.
constexpr unsigned STB_LOCAL = 0;
constexpr unsigned STB_GLOBAL = 1;
constexpr unsigned STB_WEAK = 2;
constexpr unsigned STB_GNU_UNIQUE = 10;
constexpr unsigned STT_NOTYPE = 0;
constexpr unsigned STT_OBJECT = 1;
constexpr unsigned STT_FUNC = 2;
constexpr unsigned STT_SECTION = 3;
constexpr unsigned STT_FILE = 4;
constexpr unsigned STT_COMMON = 5;
constexpr unsigned STT_TLS = 6;
constexpr unsigned STT_RELC = 8;
constexpr unsigned STT_SRELC = 9;
constexpr unsigned STT_GNU_IFUNC = 10;
constexpr unsigned STV_DEFAULT = 0;
constexpr unsigned STV_INTERNAL = 1;
constexpr unsigned STV_HIDDEN = 2;
constexpr unsigned STV_PROTECTED = 3;

// st_info packs the binding in the high four bits and the type in the low four: 0x12 gives binding
// 1 (STB_GLOBAL) and type 2 (STT_FUNC).
inline unsigned elf_st_bind(uint8_t info) { return info >> 4; }
inline unsigned elf_st_type(uint8_t info) { return info & 0xf; }
// Only the low two bits hold the visibility; the rest of st_other may carry processor flags, so
// mask before comparing with an STV_ value.
inline unsigned elf_st_visibility(uint8_t other) { return other & 3; }

// Notes.
constexpr uint32_t NT_GNU_BUILD_ID = 3;
constexpr uint32_t NT_GNU_PROPERTY_TYPE_0 = 5;
// Same number as NT_GNU_BUILD_ID. A note type has meaning only together with the owner name of the
// note, so the name must be checked first.
constexpr uint32_t NT_STAPSDT = 3;
