// Symbol versions: the host forms of the version-definition, version-need
// and version-index records, their conversions, the two symbol-name
// hashes, the reader that builds a file's version tables, and the version
// text of a symbol.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-internal.h"

struct Elf_Internal_VersionDefAux {
  uint64_t vda_name;
  uint64_t vda_next;
  const char *vda_nodename;
  Elf_Internal_VersionDefAux *vda_nextptr;
};

struct Elf_Internal_VersionDef {
  uint16_t vd_version;
  uint16_t vd_flags;
  uint16_t vd_ndx;
  uint16_t vd_cnt;
  uint64_t vd_hash;
  uint64_t vd_aux;
  uint64_t vd_next;
  qel *vd_owner;
  const char *vd_nodename;
  Elf_Internal_VersionDef *vd_nextdef;
  Elf_Internal_VersionDefAux *vd_auxptr;
  void *vd_exp;  // kept for the linking support
  uint32_t vd_exp_refno;  // a link's version-need number for it
};

struct Elf_Internal_VersionNeedAux {
  uint64_t vna_hash;
  uint16_t vna_flags;
  uint16_t vna_other;
  uint64_t vna_name;
  uint64_t vna_next;
  const char *vna_nodename;
  Elf_Internal_VersionNeedAux *vna_nextptr;
};

struct Elf_Internal_VersionNeed {
  uint16_t vn_version;
  uint16_t vn_cnt;
  uint64_t vn_file;
  uint64_t vn_aux;
  uint64_t vn_next;
  qel *vn_owner;
  const char *vn_filename;
  Elf_Internal_VersionNeedAux *vn_auxptr;
  Elf_Internal_VersionNeed *vn_nextref;
};

// File record sizes.
constexpr uint64_t ELF_VERDEF_BYTES = 20;
constexpr uint64_t ELF_VERDAUX_BYTES = 8;
constexpr uint64_t ELF_VERNEED_BYTES = 16;
constexpr uint64_t ELF_VERNAUX_BYTES = 16;
constexpr uint16_t VER_FLG_BASE = 1;
constexpr uint16_t ELF_VERSYM_HIDDEN = 0x8000;

void qel_elf_decode_verdef(qel *file, const void *source,
                           Elf_Internal_VersionDef *host);
void qel_elf_encode_verdef(qel *file, const Elf_Internal_VersionDef *host,
                           void *destination);
void qel_elf_decode_verdaux(qel *file, const void *source,
                            Elf_Internal_VersionDefAux *host);
void qel_elf_encode_verdaux(qel *file, const Elf_Internal_VersionDefAux *host,
                            void *destination);
void qel_elf_decode_verneed(qel *file, const void *source,
                            Elf_Internal_VersionNeed *host);
void qel_elf_encode_verneed(qel *file, const Elf_Internal_VersionNeed *host,
                            void *destination);
void qel_elf_decode_vernaux(qel *file, const void *source,
                            Elf_Internal_VersionNeedAux *host);
void qel_elf_encode_vernaux(qel *file, const Elf_Internal_VersionNeedAux *host,
                            void *destination);
void qel_elf_decode_versym(qel *file, const void *source, uint16_t *host);
void qel_elf_encode_versym(qel *file, const uint16_t *host,
                           void *destination);

uint32_t qel_elf_sysv_hash(const char *name);
uint32_t qel_elf_hash_times33(const char *name);

bool _qel_elf_read_version_tables(qel *file, bool add_base);
const char *_qel_elf_symbol_version_text(qel *file, asymbol *symbol,
                                         bool base_wanted, bool *hidden);
// True when the file has version sections (or stored version contents)
// whose tables have not been read yet.
bool _qel_elf_version_tables_pending(qel *file);
