// The program file: inspection through the object-file library (start
// address, ".text", architecture, byte order), loading of its loadable
// sections into simulated memory, and the debugger memory accesses the
// loader writes through.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "common/sim-main.h"
#include "objfile/qel.h"

namespace {

// Gets a program into simulated memory in two stages that share sd->program_file.
// sim_program_inspect opens and checks the file, then records its start address and .text bounds
// in the instance; sim_program_load_sections copies section contents through a write function it
// is given. sim_program_load runs them in that order, since the second stage reads the handle the
// first one stored. The instance owns that handle: a newer inspection replaces it and a failed
// load releases it.
const char* library_error() { return qel_error_text(qel_last_error()); }

// The simulator runs only formats it can lay out in memory: PE/COFF files
// are known to the library but refused here like any foreign file.
bool identify_program(qel* file) {
  // Identification has to succeed before file->target is read for its flavour.
  if (!qel_identify_format(file, FORMAT_OBJECT)) return false;
  if (file->target->flavour != FLAVOUR_COFF) return true;
  // Identification itself succeeded, so the library has no error to report; setting one gives the
  // callers' library_error() text a reason for the refusal.
  qel_set_error(QEL_E_UNRECOGNISED);
  return false;
}

}  // namespace

// With no program file held, or a target of neither order, the answer is SIM_UNKNOWN_ENDIAN, which
// callers must handle as a third result.
int sim_program_file_byte_order(sim_state* sd) {
  const qel* file = sd->program_file;
  if (file == nullptr || file->target == nullptr) return SIM_UNKNOWN_ENDIAN;
  switch (file->target->data_byte_order) {
    case QEL_ENDIAN_BIG: return SIM_BIG_ENDIAN;
    case QEL_ENDIAN_LITTLE: return SIM_LITTLE_ENDIAN;
    default: return SIM_UNKNOWN_ENDIAN;
  }
}

// A target name that the lookup does not find gives the unknown order; it does not fall back to
// the library's default target.
int sim_default_target_byte_order(sim_state* sd) {
  const qel_target_vector* target = sd->target_name != nullptr
                                        ? _qel_lookup_target_name(sd->target_name)
                                        : qel_default_target();
  if (target == nullptr) return SIM_UNKNOWN_ENDIAN;
  switch (target->data_byte_order) {
    case QEL_ENDIAN_BIG: return SIM_BIG_ENDIAN;
    case QEL_ENDIAN_LITTLE: return SIM_LITTLE_ENDIAN;
    default: return SIM_UNKNOWN_ENDIAN;
  }
}

// Closes and forgets the instance's program file.
void sim_program_release(sim_state* sd) {
  // Clearing the pointer after the close makes a repeated call do nothing.
  if (sd->program_file != nullptr) {
    qel_close_file(sd->program_file);
    sd->program_file = nullptr;
  }
}

// Each failing exit comes before the first change to sd, so a refused file leaves the previous
// program, start address and text bounds in place. A caller's file supplies just its name: the
// instance opens a handle of its own and the caller keeps theirs.
sim_outcome sim_program_inspect(sim_state* sd, const char* program_name, qel* file) {
  SIM_CHECK_MAGIC(sd);
  if (file != nullptr) {
    // Going on with the file already held would reopen it by name and then close the caller's
    // handle in the release below.
    if (file == sd->program_file) return SIM_OUTCOME_OK;
    program_name = file->filename;
  }
  // Neither a file nor a name counts as success, so OK does not promise that sd->program_file is
  // set.
  if (program_name == nullptr) return SIM_OUTCOME_OK;
  const char* who = sd->instance_name != nullptr ? sd->instance_name : "";
  qel* opened = qel_open_read(program_name, sd->target_name);
  if (opened == nullptr) {
    sim_io_printf_stderr(sd, "%s: can't open \"%s\": %s\n", who, program_name, library_error());
    return SIM_OUTCOME_FAIL;
  }
  if (!identify_program(opened)) {
    sim_io_printf_stderr(sd, "%s: \"%s\" is not an object file: %s\n", who, program_name,
                         library_error());
    qel_close_file(opened);
    return SIM_OUTCOME_FAIL;
  }
  // An architecture already settled in the instance is imposed on the file. Otherwise the file's
  // own one is checked and may become the instance's, which then applies to later inspections too.
  if (sd->architecture != nullptr) {
    qel_set_arch_record(opened, sd->architecture);
  } else if (qel_arch_of(opened) == ARCH_ARM) {
    // An ARM program is recognised now, but this simulator runs only
    // AArch64 code.
    sim_io_printf_stderr(sd, "%s: \"%s\" is not an AArch64 program (architecture %s)\n", who,
                         program_name, qel_printable_name(opened));
    qel_close_file(opened);
    return SIM_OUTCOME_FAIL;
  } else {
    const qel_arch_info* arch = qel_arch_record_of(opened);
    if (arch != nullptr && arch->arch != ARCH_UNKNOWN && arch->arch != 1)
      sd->architecture = arch;
  }
  sim_program_release(sd);
  sd->program_file = opened;
  sd->start_address = opened->start_address;
  // The first section called .text wins. text_end is exclusive: a vma of 0x400000 with size 0x200
  // gives 0x400200.
  for (asection* s = opened->sections_first; s != nullptr; s = s->next) {
    if (s->name != nullptr && std::strcmp(s->name, ".text") == 0) {
      sd->text_section = s;
      sd->text_start = s->vma;
      sd->text_end = s->vma + s->size;
      break;
    }
  }
  // The handle is not given up here: it stays in sd->program_file, and the section loader reads
  // contents through it later.
  qel_cache_close_file(opened);
  return SIM_OUTCOME_OK;
}

int sim_debugger_read_memory(sim_state* sd, uint64_t address, unsigned char* buffer,
                             int length) {
  SIM_CHECK_MAGIC(sd);
  return int(sim_core_read_bytes(sd, nullptr, SIM_CORE_READ_MAP, buffer,
                                 sim_address(address), unsigned(length)));
}

// Has the shape of sim_memory_write_fn, which lets sim_program_load hand it to the section loader.
// The null processor makes the access on behalf of the instance.
int sim_debugger_write_memory(sim_state* sd, uint64_t address, const unsigned char* buffer,
                              int length) {
  SIM_CHECK_MAGIC(sd);
  return int(sim_core_write_bytes(sd, nullptr, SIM_CORE_WRITE_MAP, buffer,
                                  sim_address(address), unsigned(length)));
}

// Returns the file on success and null on failure. A file passed in is never closed here; one
// opened from path is closed on failure and otherwise belongs to the caller. Sections written
// before a failure stay in simulated memory.
qel* sim_program_load_sections(sim_state* sd, const char* caller_name,
                               host_callback_table* callbacks, const char* path, qel* file,
                               int verbose, int at_lma, sim_memory_write_fn write_fn) {
  qel* result = file;
  bool opened_here = false;
  if (result == nullptr) {
    result = qel_open_read(path, nullptr);
    if (result == nullptr) {
      host_error_printf(callbacks, "%s: can't open \"%s\": %s\n", caller_name, path,
                        library_error());
      return nullptr;
    }
    opened_here = true;
  }
  auto fail = [&]() -> qel* {
    if (opened_here) qel_close_file(result);
    return nullptr;
  };
  if (!identify_program(result)) {
    host_error_printf(callbacks, "%s: \"%s\" is not an object file: %s\n", caller_name, path,
                      library_error());
    return fail();
  }
  time_t start_time = verbose ? time(nullptr) : 0;
  uint64_t total = 0;
  bool found = false;
  for (asection* s = result->sections_first; s != nullptr; s = s->next) {
    // Empty sections do not count as found, so a file whose loadable sections all have size 0 ends
    // in the "no loadable sections" error.
    if ((s->flags & SECTION_LOADED) == 0 || s->size == 0) continue;
    found = true;
    // A size the file cannot hold is refused before any memory is claimed
    // for it (a damaged header can ask for terabytes).
    if (_qel_section_size_implausible(result, s)) {
      host_error_printf(callbacks, "%s: can't read section %s of \"%s\": %s\n", caller_name,
                        s->name, path, library_error());
      return fail();
    }
    // The write operation takes an int length.
    auto* buffer = s->size <= uint64_t(INT_MAX)
                       ? static_cast<unsigned char*>(malloc(size_t(s->size)))
                       : nullptr;
    // Null stands for two cases: malloc failed, or the size exceeds INT_MAX, as with 0x80000000
    // bytes, and no allocation was tried.
    if (buffer == nullptr) {
      host_error_printf(callbacks, "%s: insufficient memory to load \"%s\"\n", caller_name,
                        path);
      return fail();
    }
    qel_vma destination = at_lma ? s->lma : s->vma;
    if (verbose)
      host_out_printf(callbacks, "Loading section %s, size 0x%lx %s %lx\n", s->name,
                      (unsigned long)s->size, at_lma ? "lma" : "vma",
                      (unsigned long)destination);
    // A section that cannot be read must not be loaded as if it had been.
    if (!qel_section_fetch_contents(result, s, buffer, 0, s->size)) {
      host_error_printf(callbacks, "%s: can't read section %s of \"%s\": %s\n", caller_name,
                        s->name, path, library_error());
      free(buffer);
      return fail();
    }
    write_fn(sd, destination, buffer, int(s->size));
    free(buffer);
    total += s->size;
  }
  if (!found) {
    host_error_printf(callbacks, "%s: no loadable sections \"%s\"\n", caller_name, path);
    return fail();
  }
  if (verbose) {
    host_out_printf(callbacks, "Start address %lx\n", (unsigned long)result->start_address);
    host_out_printf(callbacks, "Transfer rate: ");
    time_t elapsed = time(nullptr) - start_time;
    // Time is counted in whole seconds, so a quick load gives 0 and must not reach the division.
    // 3,000,000 bytes in 2 seconds print as 12000000 bits/sec.
    if (elapsed == 0)
      host_out_printf(callbacks, "%ld bits in <1 sec", long(total * 8));
    else
      host_out_printf(callbacks, "%ld bits/sec", long(total * 8 / uint64_t(elapsed)));
    host_out_printf(callbacks, ".\n");
  }
  qel_cache_close_file(result);
  return result;
}

sim_outcome sim_program_load(sim_state* sd, const char* program_name, qel* file, int) {
  SIM_CHECK_MAGIC(sd);
  if (sim_program_inspect(sd, program_name, file) != SIM_OUTCOME_OK) return SIM_OUTCOME_FAIL;
  // Inspection also returns OK when it had neither a name nor a file, which would leave nothing to
  // load.
  SIM_ASSERT_TEXT(sd, sd->program_file != nullptr, "STATE_PROG_QEL (sd) != NULL");
  qel* loaded = sim_program_load_sections(
      sd, sd->instance_name != nullptr ? sd->instance_name : "", sd->host_callbacks,
      program_name, sd->program_file, sd->open_mode == SIM_OPEN_MODE_DEBUGGER,
      sd->load_at_lma, sim_debugger_write_memory);
  if (loaded == nullptr) {
    // The loader leaves a file it was handed open on failure, so the instance drops its handle
    // here.
    sim_program_release(sd);
    return SIM_OUTCOME_FAIL;
  }
  return SIM_OUTCOME_OK;
}
