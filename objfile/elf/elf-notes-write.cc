// The core-note builder: appending one note to the caller's buffer, the
// process-information and status notes (through the back end), the Linux
// process-information layouts, and one writer per register pseudo-section.
#include "objfile/elf/elf-notes-write.h"

#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/qel-target.h"

namespace {

// Builds core-file notes in one growing heap buffer; the notes laid out here all end in a single
// append routine. The register writers, the Linux process-information layouts and the file map
// each settle an owner, a type and the descriptor bytes, then hand over to it. Callers carry two
// things from call to call: the returned pointer, which replaces the one passed in because the
// block may move, and *size, the bytes used so far. The generic process-information and status
// notes go to a back-end hook instead, and a table lookup turns a section name into its writer.
constexpr int kAlign = 4;
// The mask works because kAlign is a power of two: 5 gives 8, 8 stays 8, and 0 stays 0, so an
// absent name or descriptor takes no room.
int round_up(int n) { return (n + kAlign - 1) & ~(kAlign - 1); }

// A register note: fixed owner and type, the caller's bytes.
template <const char *Owner, int Type>
char *register_note(qel *file, char *buffer, int *size, const void *data,
                    int length) {
  return qel_elf_core_append_note(file, buffer, size, Owner, Type, data,
                                  length);
}

// Named arrays rather than literals: register_note takes its owner as a template argument, which a
// string literal cannot be.
constexpr char kCore[] = "CORE";
constexpr char kLinux[] = "LINUX";
constexpr char kFreeBSD[] = "FreeBSD";
constexpr char kRyt[] = "RYT";

char *xstate_note(qel *file, char *buffer, int *size, const void *data,
                  int length) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  const char *owner = bed->osabi == 9 ? kFreeBSD : kLinux;
  return qel_elf_core_append_note(file, buffer, size, owner, 0x202, data,
                                  length);
}

// Goes through the target's data accessors, so the bytes follow the target's order and not the
// host's. A width other than 2 or 4 is written as 8 bytes.
void put_field(qel *file, unsigned char *p, uint64_t value, int bytes) {
  const qel_target_vector *t = file->target;
  switch (bytes) {
    case 2: t->data_put16(value, p); break;
    case 4: t->data_put32(value, p); break;
    default: t->data_put64(value, p); break;
  }
}

// The Linux process-information descriptor for one word size; ids are
// 16 or 32 bits wide.
char *linux_prpsinfo(qel *file, char *buffer, int *size,
                     const elf_core_linux_process_info *info, bool wide,
                     bool short_ids) {
  // Sized for the largest layout and zeroed, so gaps and unused text tails go out as zeros. The
  // wide form with 4-byte ids fills it exactly: flags end at 16, user and group ids at 24, process
  // ids at 40, and 96 bytes of text reach 136.
  unsigned char desc[136] = {};
  // Four single bytes come first; the wide form then skips bytes 4 to 7 so that its 8-byte flags
  // start at a multiple of 8.
  int flags_at = wide ? 8 : 4, flags_bytes = wide ? 8 : 4;
  int at = flags_at + flags_bytes;
  // Short ids pull everything after them 4 bytes forward, so the narrow form totals 124 bytes
  // instead of 128.
  int id_bytes = short_ids ? 2 : 4;
  desc[0] = info->state;
  desc[1] = uint8_t(info->state_letter);
  desc[2] = info->zombie;
  desc[3] = uint8_t(info->nice);
  put_field(file, desc + flags_at, info->flags, flags_bytes);
  put_field(file, desc + at, info->uid, id_bytes);
  put_field(file, desc + at + id_bytes, info->gid, id_bytes);
  at += 2 * id_bytes;
  put_field(file, desc + at, uint32_t(info->pid), 4);
  put_field(file, desc + at + 4, uint32_t(info->ppid), 4);
  put_field(file, desc + at + 8, uint32_t(info->pgrp), 4);
  put_field(file, desc + at + 12, uint32_t(info->sid), 4);
  at += 16;
  qel_elf_core_copy_field(desc + at, info->program, 16);
  qel_elf_core_copy_field(desc + at + 16, info->arguments, 80);
  int total = at + 96;
  return qel_elf_core_append_note(file, buffer, size, kCore, 3, desc, total);
}

}  // namespace

// Adds a 12-byte header, the padded name and the padded descriptor. "CORE" with a 124-byte
// descriptor adds 12 + 8 + 124 = 144 bytes. Null means that realloc failed; the old buffer and
// *size are then unchanged and still the caller's.
char *qel_elf_core_append_note(qel *file, char *buffer, int *size,
                               const char *name, int type, const void *desc,
                               int desc_size) {
  // The recorded length counts the terminating NUL but not the padding.
  int name_size = name ? int(strlen(name)) + 1 : 0;
  int added = 12 + round_up(name_size) + round_up(desc_size);
  // A null buffer starts a new block, for which *size must be 0.
  char *grown = static_cast<char *>(realloc(buffer, size_t(*size + added)));
  if (!grown) return nullptr;
  // Needs the old *size, so it must come before the size is advanced.
  unsigned char *p = reinterpret_cast<unsigned char *>(grown + *size);
  *size += added;
  const qel_target_vector *t = file->target;
  t->header_put32(uint32_t(name_size), p);
  t->header_put32(uint32_t(desc_size), p + 4);
  t->header_put32(uint32_t(type), p + 8);
  p += 12;
  // realloc leaves the added room uninitialised, so the padding has to be cleared here.
  memset(p, 0, size_t(round_up(name_size)));
  if (name) memcpy(p, name, size_t(name_size));
  p += round_up(name_size);
  memset(p, 0, size_t(round_up(desc_size)));
  // The test lets desc be null when desc_size is 0.
  if (desc_size) memcpy(p, desc, size_t(desc_size));
  return grown;
}

char *qel_elf_core_note_prpsinfo(qel *file, char *buffer, int *size,
                                 const char *program, const char *arguments) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (bed->make_core_note)
    if (char *r = bed->make_core_note(file, buffer, size, 3, program, arguments))
      return r;
  // Reached without a hook or when the hook returns null. The buffer is freed, so a null result
  // costs the caller the notes gathered so far, and the old pointer must not be used again.
  free(buffer);
  return nullptr;
}

char *qel_elf_core_note_prstatus(qel *file, char *buffer, int *size, long pid,
                                 int signal, const void *registers) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  // The same hook serves both note kinds with different trailing arguments, so their number, order
  // and types must match what it reads for type 1.
  if (bed->make_core_note)
    if (char *r = bed->make_core_note(file, buffer, size, 1, pid, signal,
                                      registers))
      return r;
  free(buffer);
  return nullptr;
}

char *qel_elf_core_note_linux_prpsinfo32(
    qel *file, char *buffer, int *size, const elf_core_linux_process_info *info) {
  bool short_ids = elf_backend_flag(get_elf_backend_data(file),
                                    ELF_BE_PRPSINFO32_SHORT_IDS);
  return linux_prpsinfo(file, buffer, size, info, false, short_ids);
}

char *qel_elf_core_note_linux_prpsinfo64(
    qel *file, char *buffer, int *size, const elf_core_linux_process_info *info) {
  bool short_ids = elf_backend_flag(get_elf_backend_data(file),
                                    ELF_BE_PRPSINFO64_SHORT_IDS);
  return linux_prpsinfo(file, buffer, size, info, true, short_ids);
}

char *qel_elf_core_note_file_map(qel *file, char *buffer, int *size,
                                 const void *data, int length) {
  return qel_elf_core_append_note(file, buffer, size, kCore, 0x46494c45, data,
                                  length);
}

#define LINUX_NOTE(name, type) {name, register_note<kLinux, type>}
// The row count is fixed here and in the header. Dropping a row without lowering both would leave
// a null section name, on which the strcmp in the lookup would fail.
const elf_core_note_writer_entry elf_core_note_writer_table[55] = {
    {".reg2", register_note<kCore, 2>},
    LINUX_NOTE(".reg-xfp", 0x46e62b7f),
    {".reg-xstate", xstate_note},
    LINUX_NOTE(".reg-xsave-layout", 0x205),
    {".reg-x86-segbases", register_note<kFreeBSD, 0x200>},
    LINUX_NOTE(".reg-i386-tls", 0x200),
    LINUX_NOTE(".reg-ssp", 0x204),
    LINUX_NOTE(".reg-ppc-vmx", 0x100),
    LINUX_NOTE(".reg-ppc-vsx", 0x102),
    LINUX_NOTE(".reg-ppc-tar", 0x103),
    LINUX_NOTE(".reg-ppc-ppr", 0x104),
    LINUX_NOTE(".reg-ppc-dscr", 0x105),
    LINUX_NOTE(".reg-ppc-ebb", 0x106),
    LINUX_NOTE(".reg-ppc-pmu", 0x107),
    LINUX_NOTE(".reg-ppc-tm-cgpr", 0x108),
    LINUX_NOTE(".reg-ppc-tm-cfpr", 0x109),
    LINUX_NOTE(".reg-ppc-tm-cvmx", 0x10a),
    LINUX_NOTE(".reg-ppc-tm-cvsx", 0x10b),
    LINUX_NOTE(".reg-ppc-tm-spr", 0x10c),
    LINUX_NOTE(".reg-ppc-tm-ctar", 0x10d),
    LINUX_NOTE(".reg-ppc-tm-cppr", 0x10e),
    LINUX_NOTE(".reg-ppc-tm-cdscr", 0x10f),
    LINUX_NOTE(".reg-s390-high-gprs", 0x300),
    LINUX_NOTE(".reg-s390-timer", 0x301),
    LINUX_NOTE(".reg-s390-todcmp", 0x302),
    LINUX_NOTE(".reg-s390-todpreg", 0x303),
    LINUX_NOTE(".reg-s390-ctrs", 0x304),
    LINUX_NOTE(".reg-s390-prefix", 0x305),
    LINUX_NOTE(".reg-s390-last-break", 0x306),
    LINUX_NOTE(".reg-s390-system-call", 0x307),
    LINUX_NOTE(".reg-s390-tdb", 0x308),
    LINUX_NOTE(".reg-s390-vxrs-low", 0x309),
    LINUX_NOTE(".reg-s390-vxrs-high", 0x30a),
    LINUX_NOTE(".reg-s390-gs-cb", 0x30b),
    LINUX_NOTE(".reg-s390-gs-bc", 0x30c),
    LINUX_NOTE(".reg-arm-vfp", 0x400),
    LINUX_NOTE(".reg-aarch-tls", 0x401),
    LINUX_NOTE(".reg-aarch-hw-break", 0x402),
    LINUX_NOTE(".reg-aarch-hw-watch", 0x403),
    LINUX_NOTE(".reg-aarch-sve", 0x405),
    LINUX_NOTE(".reg-aarch-pauth", 0x406),
    LINUX_NOTE(".reg-aarch-mte", 0x409),
    LINUX_NOTE(".reg-aarch-ssve", 0x40b),
    LINUX_NOTE(".reg-aarch-za", 0x40c),
    LINUX_NOTE(".reg-aarch-zt", 0x40d),
    LINUX_NOTE(".reg-aarch-fpmr", 0x40e),
    LINUX_NOTE(".reg-aarch-poe", 0x40f),
    LINUX_NOTE(".reg-aarch-gcs", 0x410),
    LINUX_NOTE(".reg-arc-v2", 0x600),
    LINUX_NOTE(".reg-loongarch-cpucfg", 0xa00),
    LINUX_NOTE(".reg-loongarch-lsx", 0xa02),
    LINUX_NOTE(".reg-loongarch-lasx", 0xa03),
    LINUX_NOTE(".reg-loongarch-lbt", 0xa04),
    {".reg-riscv-csr", register_note<kRyt, 0x900>},
    {".ryt-tdesc", register_note<kRyt, int(0xff000000)>},
};
#undef LINUX_NOTE

char *qel_elf_core_note_for_section(qel *file, char *buffer, int *size,
                                    const char *section, const void *data,
                                    int length) {
  // Scans from the last row to the first. An unknown section returns null with the buffer and
  // *size untouched, the same result as a failed append.
  for (size_t i = sizeof elf_core_note_writer_table /
                  sizeof elf_core_note_writer_table[0];
       i-- > 0;)
    if (strcmp(elf_core_note_writer_table[i].section, section) == 0)
      return elf_core_note_writer_table[i].writer(file, buffer, size, data,
                                                  length);
  return nullptr;
}
