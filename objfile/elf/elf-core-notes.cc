// Reading the notes of core files: the owner table that picks a reader by
// name prefix, the readers of every OS flavour (Linux and generic, FreeBSD,
// NetBSD, OpenBSD, QNX, SPU, GNU, Solaris), and the pseudo-sections they
// make for register sets and process data ("%s/%d" per thread plus a
// plain alias).  Every fixed-offset read is inside a descriptor whose size
// was checked first.
#include <cinttypes>
#include <iterator>
#include <cstdio>
#include <cstring>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-core.h"
#include "objfile/elf/elf-hookpoints.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"

namespace {

// The readers dereference this pointer without a test, so the file's core data must be attached
// before a note that fills in process fields is read.
elf_core_info *core(qel *file) { return elf_tdata(file)->core; }

const unsigned char *desc(const Elf_Internal_NoteEntry *note) {
  return reinterpret_cast<const unsigned char *>(note->descdata);
}

// The target has separate getters for header and data values. The FreeBSD, NetBSD and OpenBSD
// readers take their words through the header getters, the QNX, Solaris and win32 readers through
// the data getters, so keep to the family a reader already uses. No bounds test is made here: the
// caller must have checked that at + 4 fits in descsz.
uint64_t header32(qel *file, const Elf_Internal_NoteEntry *note, unsigned at) {
  return file->target->header_get32(desc(note) + at);
}
uint64_t header64(qel *file, const Elf_Internal_NoteEntry *note, unsigned at) {
  return file->target->header_get64(desc(note) + at);
}
uint64_t data32(qel *file, const Elf_Internal_NoteEntry *note, unsigned at) {
  return file->target->data_get32(desc(note) + at);
}
// The value comes back widened and unsigned. A caller that needs a signed field narrows it first,
// as in int16_t(0xffff), which gives -1 where the raw result would be 65535.
uint64_t data16(qel *file, const Elf_Internal_NoteEntry *note, unsigned at) {
  return file->target->data_get16(desc(note) + at);
}
uint64_t data64(qel *file, const Elf_Internal_NoteEntry *note, unsigned at) {
  return file->target->data_get64(desc(note) + at);
}

// The offset is not checked against descsz; the caller must know that at + limit lies inside the
// descriptor.
char *text(qel *file, const Elf_Internal_NoteEntry *note, unsigned at,
           size_t limit) {
  return _qel_elf_core_copy_text(file, note->descdata + at, limit);
}

// An exact match that counts the terminating zero in namesz, so "LINUX" needs namesz 6. The size
// test comes first, which keeps memcmp inside the name. The prefix test in the dispatcher is
// looser than this.
bool owner_is(const Elf_Internal_NoteEntry *note, const char *name) {
  size_t length = strlen(name) + 1;
  return note->namesz == length && memcmp(note->namedata, name, length) == 0;
}

// Callers often format names in stack buffers, so the section is given a copy in the file's arena
// that outlives them. Returns null when the arena allocation fails.
char *arena_copy(qel *file, const char *name) {
  size_t length = strlen(name) + 1;
  auto *copy = static_cast<char *>(qel_arena_alloc(file, length));
  if (copy) memcpy(copy, name, length);
  return copy;
}

// A section of its own, even when the name is taken.
asection *new_section(qel *file, const char *name, uint64_t size,
                      uint64_t position, unsigned power) {
  // The section gets no bytes here, just a size and a position in the file. Duplicate names are
  // accepted on purpose, since two notes may yield the same thread name; the alias function is the
  // one that checks for an existing name.
  char *copy = arena_copy(file, name);
  if (!copy) return nullptr;
  asection *s = qel_add_section_with_flags(file, copy, SECTION_HAS_CONTENTS);
  if (!s) return nullptr;
  s->size = size;
  s->file_position = file_ptr(position);
  s->alignment_power = power;
  return s;
}

// Gives 2 for a 32-bit file (32 / 32 + 1) and 3 for a 64-bit one (64 / 32 + 1), that is 4-byte and
// 8-byte alignment, the size of an address in that class.
unsigned aux_power(qel *file) { return qel_file_class_bits(file) / 32 + 1; }

// Covers the whole descriptor. The thread number in the name comes from the core data as it stands
// now, so a note that carries the thread id has to be read before the register notes that depend
// on it.
bool register_section(qel *file, const char *name,
                      const Elf_Internal_NoteEntry *note) {
  return _qel_elf_core_add_register_section(file, name, note->descsz,
                                            note->descpos);
}

bool aux_section(qel *file, uint64_t size, uint64_t position) {
  return new_section(file, ".auxv", size, position, aux_power(file)) != nullptr;
}

// Register-set notes of the "LINUX" owner.
constexpr struct {
  // Compared with the note type once the owner is known to be "LINUX". The name is the base of the
  // thread name: type 0x202 read while lwpid is 7 gives ".reg-xstate/7", and ".reg-xstate" as well
  // if that name is still free.
  uint32_t type;
  const char *name;
} linux_register_notes[] = {
    {0x100, ".reg-ppc-vmx"},         {0x102, ".reg-ppc-vsx"},
    {0x103, ".reg-ppc-tar"},         {0x104, ".reg-ppc-ppr"},
    {0x105, ".reg-ppc-dscr"},        {0x106, ".reg-ppc-ebb"},
    {0x107, ".reg-ppc-pmu"},         {0x108, ".reg-ppc-tm-cgpr"},
    {0x109, ".reg-ppc-tm-cfpr"},     {0x10a, ".reg-ppc-tm-cvmx"},
    {0x10b, ".reg-ppc-tm-cvsx"},     {0x10c, ".reg-ppc-tm-spr"},
    {0x10d, ".reg-ppc-tm-ctar"},     {0x10e, ".reg-ppc-tm-cppr"},
    {0x10f, ".reg-ppc-tm-cdscr"},    {0x200, ".reg-i386-tls"},
    {0x202, ".reg-xstate"},          {0x204, ".reg-ssp"},
    {0x205, ".reg-xsave-layout"},    {0x300, ".reg-s390-high-gprs"},
    {0x301, ".reg-s390-timer"},      {0x302, ".reg-s390-todcmp"},
    {0x303, ".reg-s390-todpreg"},    {0x304, ".reg-s390-ctrs"},
    {0x305, ".reg-s390-prefix"},     {0x306, ".reg-s390-last-break"},
    {0x307, ".reg-s390-system-call"}, {0x308, ".reg-s390-tdb"},
    {0x309, ".reg-s390-vxrs-low"},   {0x30a, ".reg-s390-vxrs-high"},
    {0x30b, ".reg-s390-gs-cb"},      {0x30c, ".reg-s390-gs-bc"},
    {0x400, ".reg-arm-vfp"},         {0x401, ".reg-aarch-tls"},
    {0x402, ".reg-aarch-hw-break"},  {0x403, ".reg-aarch-hw-watch"},
    {0x405, ".reg-aarch-sve"},       {0x406, ".reg-aarch-pauth"},
    {0x409, ".reg-aarch-mte"},       {0x40b, ".reg-aarch-ssve"},
    {0x40c, ".reg-aarch-za"},        {0x40d, ".reg-aarch-zt"},
    {0x40e, ".reg-aarch-fpmr"},      {0x40f, ".reg-aarch-poe"},
    {0x410, ".reg-aarch-gcs"},       {0x600, ".reg-arc-v2"},
    {0xa00, ".reg-loongarch-cpucfg"}, {0xa02, ".reg-loongarch-lsx"},
    {0xa03, ".reg-loongarch-lasx"},  {0xa04, ".reg-loongarch-lbt"},
    {0x46e62b7f, ".reg-xfp"},
};

// The first word selects the kind of record. The caller has already checked that the descriptor
// holds those 4 bytes; the other fixed words are covered by the minimum of the kind.
bool read_win32_status(qel *file, const Elf_Internal_NoteEntry *note) {
  static constexpr struct {
    const char *name;
    // Smallest descriptor that holds the fixed words of the kind. The last kind needs 16 because
    // it reads 8 bytes at offset 4 and a 4-byte word at offset 12.
    uint64_t minimum;
  } kinds[] = {{"NOTE_INFO_PROCESS", 12},
               {"NOTE_INFO_THREAD", 12},
               {"NOTE_INFO_MODULE", 12},
               {"NOTE_INFO_MODULE64", 16}};
  uint64_t kind = data32(file, note, 0);
  // Kinds count from 1 while the table counts from 0, so this range test must come before
  // kinds[kind - 1]. An unknown kind is skipped and still counts as read.
  if (kind < 1 || kind > 4) return true;
  if (note->descsz < kinds[kind - 1].minimum) {
    _qel_report_error("%pB: warning: win32pstatus %s of size %lu bytes is too small",
                      file, kinds[kind - 1].name, (unsigned long)note->descsz);
    return true;
  }
  char name[64];
  switch (kind) {
    case 1:
      core(file)->pid = int32_t(data32(file, note, 4));
      core(file)->signal = int32_t(data32(file, note, 8));
      return true;
    case 2: {
      snprintf(name, sizeof name, ".reg/%ld", long(data32(file, note, 4)));
      // The register data follows three 4-byte words, so a descriptor of 100 bytes yields a
      // section of 88 bytes that starts 12 bytes in. The minimum of 12 keeps the subtraction from
      // wrapping.
      asection *s = new_section(file, name, note->descsz - 12,
                                note->descpos + 12, 2);
      if (!s) return false;
      // A nonzero third word marks the thread whose registers also appear under the plain name. If
      // several threads have it set, the first one read keeps ".reg", because an existing alias is
      // left alone.
      if (data32(file, note, 8) != 0)
        return _qel_elf_core_alias_section(file, ".reg", s);
      return true;
    }
    default: {
      uint64_t name_size;
      if (kind == 3) {
        snprintf(name, sizeof name, ".module/%08lx",
                 (unsigned long)data32(file, note, 4));
        name_size = data32(file, note, 8);
      } else {
        snprintf(name, sizeof name, ".module/%016" PRIx64,
                 data64(file, note, 4));
        name_size = data32(file, note, 12);
      }
      // Created with size 0 and given its real size after the name length has been checked. When
      // that check fails, the section stays in the file, empty, and the note still counts as read.
      asection *s = new_section(file, name, 0, note->descpos, 2);
      if (!s) return false;
      if (note->descsz < name_size + 12) {
        _qel_report_error(
            "%pB: win32pstatus NOTE_INFO_MODULE of size %lu is too small to"
            " contain a name of size %u",
            file, (unsigned long)note->descsz, unsigned(name_size));
        return true;
      }
      // The section spans the descriptor from its start, the leading words included, not just the
      // module name.
      s->size = note->descsz;
      return true;
    }
  }
}

// The thread id shared by the QNX notes of the process.
long qnx_thread_id = 1;

}  // namespace

char *_qel_elf_core_copy_text(qel *file, const char *bytes, size_t limit) {
  // Fixed-width text fields may fill their width with no terminating zero, so the scan stops at
  // limit. With limit 16, a field of 16 nonzero bytes is copied whole into 17 bytes, and a shorter
  // string ends at its own zero.
  size_t length = strnlen(bytes, limit);
  auto *copy = static_cast<char *>(qel_arena_alloc(file, length + 1));
  if (!copy) return nullptr;
  memcpy(copy, bytes, length);
  copy[length] = '\0';
  return copy;
}

bool _qel_elf_core_alias_section(qel *file, const char *name,
                                 asection *section) {
  // The first section to claim a plain name keeps it, and later calls succeed without change. With
  // threads 7 and 8 read in that order, ".reg" describes the same bytes as ".reg/7", and ".reg/8"
  // gets no alias.
  if (qel_section_named(file, name)) return true;
  char *copy = arena_copy(file, name);
  if (!copy) return false;
  // The alias is a second section over the same range of the file: size, position and alignment
  // are copied once, so a later change to one of the two does not reach the other.
  asection *alias = qel_new_section_with_flags(file, copy, section->flags);
  if (!alias) return false;
  alias->size = section->size;
  alias->file_position = section->file_position;
  alias->alignment_power = section->alignment_power;
  return true;
}

bool _qel_elf_core_add_register_section(qel *file, const char *name,
                                        uint64_t size, uint64_t position) {
  const elf_core_info *info = core(file);
  char thread_name[96];
  // Falls back to the process id while lwpid is zero, as in a format whose notes supply no thread
  // id. With pid 40 and lwpid 0 the name is ".reg/40"; once lwpid is 41 it is ".reg/41".
  snprintf(thread_name, sizeof thread_name, "%s/%d", name,
           info->lwpid ? info->lwpid : info->pid);
  asection *s = new_section(file, thread_name, size, position, 2);
  return s && _qel_elf_core_alias_section(file, name, s);
}

bool _qel_elf_core_read_note(qel *file, Elf_Internal_NoteEntry *note) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  // These type numbers carry this meaning under the "LINUX" owner alone, so the table is searched
  // after the owner test. A type not found there goes on to the switch, where the common types are
  // handled whatever the owner.
  if (owner_is(note, "LINUX"))
    for (const auto &r : linux_register_notes)
      if (r.type == note->type) return register_section(file, r.name, note);
  switch (note->type) {
    case 1:
      // The hook's result is not used: a status note that the backend lacks a reader for, or
      // rejects, still counts as read. The process note below is treated the same way.
      if (bed->read_status_note) bed->read_status_note(file, note);
      return true;
    case 2:
      return register_section(file, ".reg2", note);
    case 3:
    case 13:
      if (bed->read_process_note) bed->read_process_note(file, note);
      return true;
    case 6:
      return aux_section(file, note->descsz, note->descpos);
    case 18:
      // The size test covers the kind word that read_win32_status loads first, and the name test
      // keeps memcmp inside namedata. This is a prefix match, so a longer owner name that begins
      // with "win32" is accepted too.
      if (note->descsz >= 4 && note->namesz >= 5 &&
          memcmp(note->namedata, "win32", 5) == 0)
        return read_win32_status(file, note);
      return true;
    case 0x900:
      // The type is honoured for this exact owner; the same number from another owner is ignored
      // without an error.
      return owner_is(note, "RYT") ? register_section(file, ".reg-riscv-csr", note)
                                   : true;
    case 0x46494c45:
      return register_section(file, ".note.linuxcore.file", note);
    case 0x53494749:
      return register_section(file, ".note.linuxcore.siginfo", note);
    case 0xff000000:
      return owner_is(note, "RYT") ? register_section(file, ".ryt-tdesc", note)
                                   : true;
    default:
      return true;
  }
}

bool _qel_elf_core_read_freebsd_note(qel *file, Elf_Internal_NoteEntry *note) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  const unsigned bits = qel_file_class_bits(file);
  switch (note->type) {
    case 1: {
      // The backend gets the first try, and true from it ends the work. False means the common
      // layout below is tried, not that the note is bad.
      if (bed->read_freebsd_status_note && bed->read_freebsd_status_note(file, note))
        return true;
      unsigned offset;
      uint64_t register_size;
      if (bits == 32) {
        if (note->descsz < 28) return false;
        register_size = header32(file, note, 8);
        offset = 28;
      } else if (bits == 64) {
        // The fixed part is 48 bytes here and 28 in the 32-bit form, because the size fields are 8
        // bytes wide instead of 4. The test must precede the reads, and it also makes descsz -
        // offset below unable to wrap.
        if (note->descsz < 48) return false;
        register_size = header64(file, note, 16);
        offset = 48;
      } else {
        return false;
      }
      if (header32(file, note, 0) != 1) return false;
      unsigned fields = bits == 32 ? 16 : 32;  // after the two size fields
      // The first nonzero signal is kept, so status notes of later threads don't replace it. The
      // thread id, by contrast, is overwritten by each status note, and must be set before the
      // register section is named from it.
      if (core(file)->signal == 0)
        core(file)->signal = int32_t(header32(file, note, fields + 4));
      core(file)->lwpid = int32_t(header32(file, note, fields + 8));
      // Compared by subtraction because register_size comes from the file and adding offset to it
      // could overflow. In a 64-bit file with descsz 264 and offset 48, a register size up to 216
      // is accepted.
      if (register_size > note->descsz - offset) return false;
      return _qel_elf_core_add_register_section(file, ".reg", register_size,
                                                note->descpos + offset);
    }
    case 2:
      return register_section(file, ".reg2", note);
    case 3: {
      const bool narrow = bits == 32;
      if (note->descsz < (narrow ? 108u : 120u) || header32(file, note, 0) != 1)
        return false;
      // The two texts lie back to back: 8 + 17 = 25 in the narrow form and 16 + 17 = 33 in the
      // wide one. The command then ends at 106 or 114, inside the checked minimum of 108 or 120.
      core(file)->program = text(file, note, narrow ? 8 : 16, 17);
      core(file)->command = text(file, note, narrow ? 25 : 33, 81);
      if (!core(file)->program || !core(file)->command) return false;
      // The process id is optional in the narrow form: it sits at 108 and needs 112 bytes, while
      // 108 are enough for the note to be accepted. In the wide form it ends at 120, which the
      // first test already guarantees.
      if (note->descsz >= (narrow ? 112u : 120u))
        core(file)->pid = int32_t(header32(file, note, narrow ? 108 : 116));
      return true;
    }
    case 7: return register_section(file, ".thrmisc", note);
    case 8: return register_section(file, ".note.freebsdcore.proc", note);
    case 9: return register_section(file, ".note.freebsdcore.files", note);
    case 10: return register_section(file, ".note.freebsdcore.vmmap", note);
    case 17: return register_section(file, ".note.freebsdcore.lwpinfo", note);
    case 0x200: return register_section(file, ".reg-x86-segbases", note);
    case 0x202: return register_section(file, ".reg-xstate", note);
    case 0x400: return register_section(file, ".reg-arm-vfp", note);
    case 0x401: return register_section(file, ".reg-aarch-tls", note);
    case 16:
      // A descriptor too short for its leading word holds no vector.
      if (note->descsz < 4) return true;
      // The vector starts after a 4-byte leading word, so a descriptor of 164 bytes gives a
      // 160-byte section 4 bytes further on. One of exactly 4 bytes gives an empty section.
      return aux_section(file, note->descsz - 4, note->descpos + 4);
    default:
      return true;
  }
}

bool _qel_elf_core_read_netbsd_note(qel *file, Elf_Internal_NoteEntry *note) {
  // A per-thread note carries its thread id in the owner name: "NetBSD-CORE@12" sets lwpid to 12.
  // This runs before the switch so that sections made below get that number. Both the search and
  // the digit loop are bounded by namesz, so a missing terminator does no harm; without an '@' the
  // previous lwpid stays.
  if (const char *at = static_cast<const char *>(
          memchr(note->namedata, '@', note->namesz))) {
    long lwpid = 0;
    for (const char *p = at + 1;
         p < note->namedata + note->namesz && *p >= '0' && *p <= '9'; p++)
      lwpid = lwpid * 10 + (*p - '0');
    core(file)->lwpid = int32_t(lwpid);
  }
  switch (note->type) {
    case 1:
      // The last field read is the command, at 124 with up to 31 bytes, which ends at 155, within
      // the 156 required.
      if (note->descsz < 156) return false;
      core(file)->signal = int32_t(header32(file, note, 8));
      core(file)->pid = int32_t(header32(file, note, 80));
      core(file)->command = text(file, note, 124, 31);
      if (!core(file)->command) return false;
      return register_section(file, ".note.netbsdcore.procinfo", note);
    case 2:
      if (note->descsz < 4) return true;
      return aux_section(file, note->descsz - 4, note->descpos + 4);
    case 24:
      return register_section(file, ".note.netbsdcore.lwpstatus", note);
    default:
      break;
  }
  // Types from 32 up depend on the machine and are resolved below. A lower type not handled above
  // is accepted without making a section.
  if (note->type < 32) return true;
  unsigned arch = qel_arch_of(file);
  uint64_t reg, reg2;
  // The same number can mean different sets, so the architecture must be settled before the type
  // is compared: type 35 is ".reg" on arch 28 but ".reg2" on those that take the last branch.
  if (arch == 5 || arch == 29 || arch == ARCH_AARCH64) {
    reg = 32;
    reg2 = 34;
  } else if (arch == 28) {
    reg = 35;
    reg2 = 37;
  } else {
    reg = 33;
    reg2 = 35;
  }
  if (note->type == reg) return register_section(file, ".reg", note);
  if (note->type == reg2) return register_section(file, ".reg2", note);
  return true;
}

bool _qel_elf_core_read_openbsd_note(qel *file, Elf_Internal_NoteEntry *note) {
  switch (note->type) {
    case 10:
      // The command field at 72 with 31 bytes ends at 103, so 104 bytes cover all three reads.
      // This note sets pid and not lwpid, so with lwpid still zero the register sections are named
      // after the process.
      if (note->descsz < 104) return false;
      core(file)->signal = int32_t(header32(file, note, 8));
      core(file)->pid = int32_t(header32(file, note, 32));
      core(file)->command = text(file, note, 72, 31);
      return core(file)->command != nullptr;
    case 11: return aux_section(file, note->descsz, note->descpos);
    case 20: return register_section(file, ".reg", note);
    case 21: return register_section(file, ".reg2", note);
    case 22: return register_section(file, ".reg-xfp", note);
    case 23:
      return new_section(file, ".wcookie", note->descsz, note->descpos,
                         aux_power(file)) != nullptr;
    default:
      return true;
  }
}

bool _qel_elf_core_read_qnx_note(qel *file, Elf_Internal_NoteEntry *note) {
  char name[64];
  switch (note->type) {
    case 7:
      return register_section(file, ".qnx_core_info", note);
    case 8: {
      // The two-byte signal at offset 14 ends at 16, so 16 bytes is the least that will do.
      if (note->descsz <= 15) return false;
      core(file)->pid = int32_t(data32(file, note, 0));
      // Kept beyond this call because the register notes, types 9 and 10, carry no thread id of
      // their own here: they belong to the thread of the status note read last. Changing the order
      // of the notes would put registers under the wrong thread.
      qnx_thread_id = long(data32(file, note, 4));
      uint64_t flags = data32(file, note, 8);
      int signal = int16_t(data16(file, note, 14));
      // A positive signal makes this the current thread, and so does the 0x80 flag below even when
      // there is no signal. Zero and negative values leave the recorded signal as it was.
      if (signal > 0) {
        core(file)->signal = signal;
        core(file)->lwpid = int32_t(qnx_thread_id);
      }
      if (flags & 0x80) core(file)->lwpid = int32_t(qnx_thread_id);
      snprintf(name, sizeof name, ".qnx_core_status/%ld", qnx_thread_id);
      // Named from qnx_thread_id directly, since the shared register helper would use lwpid, which
      // here stands for the current thread and not for the one being read.
      asection *s = new_section(file, name, note->descsz, note->descpos, 2);
      return s && _qel_elf_core_alias_section(file, ".qnx_core_status", s);
    }
    case 9:
    case 10: {
      const char *base = note->type == 9 ? ".reg" : ".reg2";
      snprintf(name, sizeof name, "%s/%ld", base, qnx_thread_id);
      asection *s = new_section(file, name, note->descsz, note->descpos, 2);
      if (!s) return false;
      // The plain name goes to the current thread alone. If lwpid is 3, the registers of thread 2
      // become ".reg/2" with no alias, and those of thread 3 become both ".reg/3" and ".reg".
      if (qnx_thread_id == core(file)->lwpid)
        return _qel_elf_core_alias_section(file, base, s);
      return true;
    }
    default:
      return true;
  }
}

bool _qel_elf_core_read_spu_note(qel *file, Elf_Internal_NoteEntry *note) {
  auto *name = static_cast<char *>(qel_arena_alloc(file, note->namesz));
  if (!name) return false;
  memcpy(name, note->namedata, note->namesz);
  // The whole owner name serves as the section name, and its last byte is overwritten so that it
  // ends in a zero. This needs namesz of at least 1; the dispatcher's "SPU/" prefix guarantees 4.
  name[note->namesz - 1] = '\0';
  asection *s = qel_add_section_with_flags(file, name, SECTION_HAS_CONTENTS);
  if (!s) return false;
  s->size = note->descsz;
  s->file_position = file_ptr(note->descpos);
  s->alignment_power = 1;
  return true;
}

bool _qel_elf_core_read_gnu_note(qel *file, Elf_Internal_NoteEntry *note) {
  if (note->type == NT_GNU_BUILD_ID) {
    if (note->descsz == 0) return false;
    // One arena block holds the header and the descsz identifier bytes after it, so they share the
    // file arena's lifetime. The pointer is stored in the file after the copy, and a later note of
    // this type replaces it.
    auto *id = static_cast<qel_build_ident *>(
        qel_arena_alloc(file, sizeof(qel_build_ident) + note->descsz));
    if (!id) return false;
    id->size = note->descsz;
    memcpy(id->data, note->descdata, note->descsz);
    file->build_id = id;
    return true;
  }
  if (note->type == NT_GNU_PROPERTY_TYPE_0)
    return qel_elf::read_property_note(file, note);
  return true;
}

bool _qel_elf_core_read_solaris_note(qel *file, Elf_Internal_NoteEntry *note) {
  if (!note) return false;
  elf_core_info *info = core(file);
  switch (note->type) {
    case 1: {
      static constexpr struct {
        uint64_t descsz;
        unsigned signal, pid, lwpid, size, offset;
      } layouts[] = {{432, 136, 216, 308, 76, 356},
                     {508, 136, 216, 308, 152, 356},
                     {824, 264, 360, 520, 224, 600},
                     {904, 264, 360, 520, 304, 600}};
      // The descriptor size alone identifies the layout, so it must match exactly. In all four
      // rows the registers are the tail of the note: 356 + 76 = 432 and 600 + 304 = 904. An
      // unknown size leaves the core data unchanged.
      for (const auto &l : layouts) {
        if (l.descsz != note->descsz) continue;
        info->signal = int16_t(data16(file, note, l.signal));
        info->pid = int32_t(data32(file, note, l.pid));
        info->lwpid = int32_t(data32(file, note, l.lwpid));
        if (asection *reg = qel_section_named(file, ".reg")) reg->size = l.size;
        if (!_qel_elf_core_add_register_section(file, ".reg", l.size,
                                                note->descpos + l.offset))
          return false;
        break;
      }
      break;
    }
    case 3:
    case 13: {
      static constexpr struct {
        uint64_t descsz;
        unsigned offset;
      } layouts[] = {{260, 84}, {328, 120}, {360, 88}, {440, 136}};
      // Matched by exact size again, with the command 16 bytes after the program name. In the
      // 260-byte layout they start at 84 and 100, and the command ends at 180.
      for (const auto &l : layouts) {
        if (l.descsz != note->descsz) continue;
        info->program = text(file, note, l.offset, 16);
        info->command = text(file, note, l.offset + 16, 80);
        if (!info->program || !info->command) return false;
        break;
      }
      break;
    }
    case 16: {
      static constexpr struct {
        uint64_t descsz;
        unsigned size, offset, fp_size, fp_offset;
      } layouts[] = {{800, 76, 344, 380, 420},
                     {896, 152, 344, 400, 496},
                     {1296, 224, 544, 528, 768},
                     {1392, 304, 544, 544, 848}};
      // The general registers are followed directly by the floating-point ones, which run to the
      // end of the note: in the first row 344 + 76 = 420 and 420 + 380 = 800. A new row should add
      // up in the same way.
      for (const auto &l : layouts) {
        if (l.descsz != note->descsz) continue;
        char name[64];
        snprintf(name, sizeof name, "%s/%i", ".reg2", info->lwpid);
        info->lwpid = int32_t(data32(file, note, 4));
        info->signal = int16_t(data16(file, note, 12));
        if (asection *reg = qel_section_named(file, ".reg"))
          reg->size = l.size;
        else if (!_qel_elf_core_add_register_section(file, ".reg", l.size,
                                                     note->descpos + l.offset))
          return false;
        if (asection *fp = qel_section_named(file, name)) {
          fp->size = l.fp_size;
          fp->file_position = file_ptr(note->descpos + l.fp_offset);
          fp->alignment_power = 2;
        } else if (!_qel_elf_core_add_register_section(
                       file, ".reg2", l.fp_size, note->descpos + l.fp_offset)) {
          return false;
        }
        break;
      }
      break;
    }
    case 17:
      if (note->descsz == 128 || note->descsz == 152)
        info->lwpid = int32_t(data32(file, note, 4));
      break;
    default:
      break;
  }
  // Notes of every type go on to the generic reader, matched or not, because other systems also
  // use the "CORE" owner. Types 1, 3 and 13 thus reach the backend hooks, and types 2 and 6 get
  // their sections there; 16 and 17 are simply accepted.
  return _qel_elf_core_read_note(file, note);
}

bool _qel_elf_core_read_owner_note(qel *file, Elf_Internal_NoteEntry *note) {
  static constexpr struct {
    const char *name;
    size_t length;
    bool (*reader)(qel *, Elf_Internal_NoteEntry *);
  } owners[] = {
      {"", 0, _qel_elf_core_read_note},
      {"FreeBSD", 7, _qel_elf_core_read_freebsd_note},
      {"NetBSD-CORE", 11, _qel_elf_core_read_netbsd_note},
      {"OpenBSD", 7, _qel_elf_core_read_openbsd_note},
      {"QNX", 3, _qel_elf_core_read_qnx_note},
      {"SPU/", 4, _qel_elf_core_read_spu_note},
      {"GNU", 3, _qel_elf_core_read_gnu_note},
      {"CORE", 4, _qel_elf_core_read_solaris_note},
  };
  // Searched from the end so that the empty prefix at index 0, which matches any owner, is tried
  // last; walking forward would send all notes to the generic reader. Prefixes rather than whole
  // names are compared, so that "NetBSD-CORE@12" still finds its reader.
  for (size_t i = std::size(owners); i-- > 0;) {
    const auto &o = owners[i];
    // The length test comes first, since a short owner name may have fewer bytes than the prefix
    // it is compared with.
    if (o.length <= note->namesz && memcmp(note->namedata, o.name, o.length) == 0)
      return o.reader(file, note);
  }
  return true;
}
