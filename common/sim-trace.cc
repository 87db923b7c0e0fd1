// Tracing: category labels, the trace options and module, the line
// printers, the disassembly trace and the kept program symbol table.
#include "common/sim-trace.h"

#include <cstdlib>
#include <initializer_list>
#include <cstring>

#include "common/sim-main.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"

namespace {

// Indexed by the trace category, so the entries must keep the order of the SIM_TRACE_ constants.
// The labels are padded to nine characters to align the text behind them, and a null entry makes
// the look-up fall back to the number.
constexpr const char* kLabels[] = {
    nullptr,     "insn:    ", "disasm:  ", "decode:  ", "extract: ", nullptr,
    "memory:  ", nullptr,     "alu:     ", "core:    ", "events:  ", "fpu:     ",
    "vpu:     ", "branch:  ", "syscall: ", "reg:     ",
};

// Framework-wide buffer for the "?%d?" form of unlabelled categories.
char unlabelled_buffer[32];

// Plain --trace uses its short option letter as value. The others start at 130, above the ASCII
// range, so they cannot collide with a letter.
enum trace_option_value : int {
  OPTION_TRACE = 't',  // 116
  OPTION_TRACE_INSN = 130,
  OPTION_TRACE_DISASM = 131,
  OPTION_TRACE_DECODE = 132,
  OPTION_TRACE_EXTRACT = 133,
  OPTION_TRACE_LINENUM = 134,
  OPTION_TRACE_MEMORY = 135,
  OPTION_TRACE_MODEL = 136,
  OPTION_TRACE_ALU = 137,
  OPTION_TRACE_CORE = 138,
  OPTION_TRACE_EVENTS = 139,
  OPTION_TRACE_FPU = 140,
  OPTION_TRACE_BRANCH = 141,
  OPTION_TRACE_SEMANTICS = 142,
  OPTION_TRACE_DEBUG = 145,
  OPTION_TRACE_FILE = 146,
  OPTION_TRACE_VPU = 147,
  OPTION_TRACE_SYSCALL = 148,
  OPTION_TRACE_REGISTER = 149,
};

constexpr uint32_t bit(int category) { return 1u << category; }

constexpr const char* kOnOff = "on|off";

// The null name in the last row ends the walk in option_suffix. That function also cuts off the
// leading "trace", so option names added here must begin with it.
const sim_option trace_options[] = {
    {"trace", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE, 't', kOnOff,
     "Trace useful things", sim_trace_parse_option, nullptr},
    {"trace-insn", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_INSN, 0, kOnOff,
     "Perform instruction tracing", sim_trace_parse_option, nullptr},
    {"trace-disasm", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_DISASM, 0, kOnOff,
     "Disassemble instructions (slower, but more accurate)", sim_trace_parse_option,
     nullptr},
    {"trace-decode", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_DECODE, 0, kOnOff,
     "Trace instruction decoding", sim_trace_parse_option, nullptr},
    {"trace-extract", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_EXTRACT, 0, kOnOff,
     "Trace instruction extraction", sim_trace_parse_option, nullptr},
    {"trace-linenum", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_LINENUM, 0, kOnOff,
     "Perform line number tracing (implies --trace-insn)", sim_trace_parse_option,
     nullptr},
    {"trace-memory", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_MEMORY, 0, kOnOff,
     "Trace memory operations", sim_trace_parse_option, nullptr},
    {"trace-alu", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_ALU, 0, kOnOff,
     "Trace ALU (Arithmetic Logic Unit) operations", sim_trace_parse_option, nullptr},
    {"trace-fpu", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_FPU, 0, kOnOff,
     "Trace FPU (Floating Point Unit) operations", sim_trace_parse_option, nullptr},
    {"trace-vpu", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_VPU, 0, kOnOff,
     "Trace VPU (Vector Processing Unit) operations", sim_trace_parse_option, nullptr},
    {"trace-branch", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_BRANCH, 0, kOnOff,
     "Trace branching", sim_trace_parse_option, nullptr},
    {"trace-semantics", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_SEMANTICS, 0, kOnOff,
     "Perform ALU, FPU, VPU, MEMORY, and BRANCH tracing", sim_trace_parse_option, nullptr},
    {"trace-model", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_MODEL, 0, kOnOff,
     "Include model performance data", sim_trace_parse_option, nullptr},
    {"trace-core", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_CORE, 0, kOnOff,
     "Trace core operations", sim_trace_parse_option, nullptr},
    {"trace-events", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_EVENTS, 0, kOnOff,
     "Trace events", sim_trace_parse_option, nullptr},
    {"trace-syscall", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_SYSCALL, 0, kOnOff,
     "Trace system calls", sim_trace_parse_option, nullptr},
    {"trace-register", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_REGISTER, 0, kOnOff,
     "Trace cpu register accesses", sim_trace_parse_option, nullptr},
    {"trace-debug", SIM_OPTIONAL_ARGUMENT, nullptr, OPTION_TRACE_DEBUG, 0, kOnOff,
     "Add information useful for debugging the simulator to the tracing output",
     sim_trace_parse_option, nullptr},
    {"trace-file", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_TRACE_FILE, 0, "FILE NAME",
     "Specify tracing output file", sim_trace_parse_option, nullptr},
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

// Options whose categories are set in one step, with their mask.
struct single_mask {
  int value;
  uint32_t mask;
};
// An option listed here needs no code in sim_trace_parse_option. Line number, semantics, debug and
// file tracing are missing because they take more than one step or set no flag.
constexpr single_mask kSingleMasks[] = {
    {OPTION_TRACE, bit(SIM_TRACE_INSN) | bit(SIM_TRACE_LINENUM) | bit(SIM_TRACE_MEMORY) |
                       bit(SIM_TRACE_MODEL)},
    {OPTION_TRACE_INSN, bit(SIM_TRACE_INSN)},
    {OPTION_TRACE_DISASM, bit(SIM_TRACE_DISASM)},
    {OPTION_TRACE_DECODE, bit(SIM_TRACE_DECODE)},
    {OPTION_TRACE_EXTRACT, bit(SIM_TRACE_EXTRACT)},
    {OPTION_TRACE_MEMORY, bit(SIM_TRACE_MEMORY)},
    {OPTION_TRACE_ALU, bit(SIM_TRACE_ALU)},
    {OPTION_TRACE_FPU, bit(SIM_TRACE_FPU)},
    {OPTION_TRACE_VPU, bit(SIM_TRACE_VPU)},
    {OPTION_TRACE_BRANCH, bit(SIM_TRACE_BRANCH)},
    {OPTION_TRACE_MODEL, bit(SIM_TRACE_MODEL)},
    {OPTION_TRACE_CORE, bit(SIM_TRACE_CORE)},
    {OPTION_TRACE_EVENTS, bit(SIM_TRACE_EVENTS)},
    {OPTION_TRACE_SYSCALL, bit(SIM_TRACE_SYSCALL)},
    {OPTION_TRACE_REGISTER, bit(SIM_TRACE_REGISTER)},
};

// The option's name after "--trace", for the invalid-argument message.
const char* option_suffix(int value) {
  // Skips the five characters of "trace": "trace-alu" gives "-alu", and plain "trace" gives an
  // empty suffix.
  for (const sim_option* o = trace_options; o->name != nullptr; ++o)
    if (o->val == value) return o->name + std::strlen("trace");
  return "";
}

sim_outcome sim_trace_init(sim_state* sd) { return SIM_OUTCOME_OK; }

// Closes the trace files and drops the symbol table, leaving null pointers so that a second run
// finds nothing to release.
sim_outcome sim_trace_uninstall(sim_state* sd) {
  FILE* file = sd->trace.file;
  sim_processor* cpu = sd->processor;
  if (file != nullptr) std::fclose(file);
  // The trace-file option gives simulator and processor the same stream, and closing it twice
  // would be undefined. The processor's stream is closed separately only if it is a different one.
  if (cpu != nullptr && cpu->trace.file != nullptr && cpu->trace.file != file)
    std::fclose(cpu->trace.file);
  sd->trace.file = nullptr;
  if (cpu != nullptr) cpu->trace.file = nullptr;
  // Frees the pointer array. The null pointer then tells sim_trace_read_symbols to load the table
  // again.
  std::free(sd->symbols.symbols);
  sd->symbols.symbols = nullptr;
  sd->symbols.count = 0;
  return SIM_OUTCOME_OK;
}

// A given processor decides alone: if it has no file, the result is null even when the simulator
// has one, and the output goes to the error stream.
FILE* trace_stream(sim_state* sd, sim_processor* cpu) {
  if (cpu != nullptr) return cpu->trace.file;
  return sd != nullptr ? sd->trace.file : nullptr;
}

void trace_printf(sim_state* sd, sim_processor* cpu, const char* fmt, ...)
    SIM_TRACE_PRINTF_ATTR(3, 4);
void trace_printf(sim_state* sd, sim_processor* cpu, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sim_trace_vprintf(sd, cpu, fmt, ap);
  va_end(ap);
}

// Prepares the printer and context for the program file now open.
void prepare_disassembler(sim_state* sd, sim_processor* cpu) {
  sim_trace_disasm_state& d = cpu->disasm;
  qel* file = sd->program_file;
  // Remembered so that sim_trace_disassembly can notice when another program has been opened.
  d.file = file;
  // These defaults hold when no program is open or its architecture is unknown: number 0, machine
  // 0 and little-endian.
  uint32_t arch = 0;
  uint64_t mach = 0;
  bool big = false;
  if (file != nullptr) {
    if (file->arch_info != nullptr) {
      arch = file->arch_info->arch;
      mach = file->arch_info->machine;
    }
    big = file->target != nullptr && file->target->data_byte_order == QEL_ENDIAN_BIG;
  }
  d.printer = disassembler_select(arch, big, mach, file);
  // Passes the processor as the output stream, which the two print callbacks cast back. The fields
  // below are filled in after this call so that the initialisation cannot overwrite them.
  disassemble_info_init(&d.info, cpu, sim_trace_disasm_printf,
                        sim_trace_disasm_styled_printf);
  d.info.read_target_bytes = sim_trace_disasm_read_memory;
  d.info.architecture = arch;
  d.info.machine = mach;
  // Comes last because the target setup is given the structure with architecture and machine
  // already filled in.
  disassembler_target_setup(&d.info);
}

}  // namespace

// The fallback text, such as "?5?", lives in one shared buffer. The next call for an unlabelled
// category overwrites it, so use the result before asking again.
const char* sim_trace_category_label(int category) {
  if (category > 0 && category < int(sizeof kLabels / sizeof kLabels[0]) &&
      kLabels[category] != nullptr)
    return kLabels[category];
  std::snprintf(unlabelled_buffer, sizeof unlabelled_buffer, "?%d?", category);
  return unlabelled_buffer;
}

sim_outcome sim_trace_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_options_add_table(sd, nullptr, trace_options);
  // Clears flags and file pointers when the module is installed, so tracing starts switched off.
  // The processor's settings are cleared here if it already exists.
  std::memset(&sd->trace, 0, sizeof sd->trace);
  if (sd->processor != nullptr)
    std::memset(&sd->processor->trace, 0, sizeof sd->processor->trace);
  sim_module_add_init_hook(sd, sim_trace_init);
  sim_module_add_uninstall_hook(sd, sim_trace_uninstall);
  return SIM_OUTCOME_OK;
}

// Turns a set of categories on or off for the simulator and, if present, its processor, keeping
// both copies of the flags in step. The suffix is passed on with the argument to be parsed.
sim_outcome sim_trace_set_mask(sim_state* sd, const char* suffix, uint32_t mask,
                               const char* arg) {
  bool on;
  // Parsed before anything changes, so an invalid argument leaves the flags as they were.
  if (sim_options_parse_on_off(sd, "trace", suffix, arg, &on) != SIM_OUTCOME_OK)
    return SIM_OUTCOME_FAIL;
  sim_processor* cpu = sd->processor;
  for (int i = 0; i < SIM_TRACE_FLAG_COUNT; ++i) {
    if ((mask & (1u << i)) == 0) continue;
    sd->trace.flags[i] = on;
    if (cpu != nullptr) cpu->trace.flags[i] = on;
  }
  // The any-flags follow the flags they summarise.
  auto recompute = [on](sim_trace_settings& t) {
    // Switching on makes the summary true at once. Switching off has to look at the remaining
    // flags: with ALU and FPU tracing on, turning ALU off first clears the summary, and the FPU
    // flag then sets it again.
    t.any = on;
    if (!on)
      for (int i = 0; i < SIM_TRACE_FLAG_COUNT; ++i)
        if (t.flags[i]) t.any = 1;
  };
  recompute(sd->trace);
  if (cpu != nullptr) recompute(cpu->trace);
  return SIM_OUTCOME_OK;
}

sim_outcome sim_trace_parse_option(sim_state* sd, sim_processor* cpu, int opt,
                                   const char* arg, int is_command) {
  // Options with a fixed mask are finished here; the switch below handles the rest.
  for (const single_mask& m : kSingleMasks)
    if (m.value == opt) return sim_trace_set_mask(sd, option_suffix(opt), m.mask, arg);
  switch (opt) {
    // Instruction tracing follows line number tracing in both directions, so turning line numbers
    // off turns instruction tracing off too. Both calls pass "-linenum", the option the user
    // typed.
    case OPTION_TRACE_LINENUM:
      if (!sim_trace_set_mask(sd, "-linenum", bit(SIM_TRACE_LINENUM), arg))
        return SIM_OUTCOME_FAIL;
      return sim_trace_set_mask(sd, "-linenum", bit(SIM_TRACE_INSN), arg);
    // The same argument is parsed for each category, so an invalid one fails on the first pass
    // before any flag has changed.
    case OPTION_TRACE_SEMANTICS:
      for (int category : {SIM_TRACE_ALU, SIM_TRACE_FPU, SIM_TRACE_VPU, SIM_TRACE_MEMORY,
                           SIM_TRACE_BRANCH})
        if (!sim_trace_set_mask(sd, "-semantics", bit(category), arg))
          return SIM_OUTCOME_FAIL;
      return SIM_OUTCOME_OK;
    // Accepted with a notice and a success result, so a command line containing it still runs.
    case OPTION_TRACE_DEBUG:
      sim_io_printf_stderr(sd,
                           "Tracing debug support not compiled in, `--trace-debug' "
                           "ignored\n");
      return SIM_OUTCOME_OK;
    case OPTION_TRACE_FILE: {
      // Mode "w" empties an existing file. A missing argument takes the same error path as a file
      // that cannot be opened.
      FILE* file = arg != nullptr ? std::fopen(arg, "w") : nullptr;
      if (file == nullptr) {
        sim_io_printf_stderr(sd, "Unable to open trace output file `%s'\n",
                             arg != nullptr ? arg : "");
        return SIM_OUTCOME_FAIL;
      }
      // Simulator and processor share one stream, which sim_trace_uninstall allows for when
      // closing.
      sd->trace.file = file;
      if (sd->processor != nullptr) sd->processor->trace.file = file;
      return SIM_OUTCOME_OK;
    }
    default:
      return SIM_OUTCOME_OK;
  }
}

// Final step of the trace printers. Output goes to the trace file if there is one, otherwise to
// the simulator's error output, and to plain stderr when no simulator is known. Each path uses the
// argument list once and returns, since a va_list cannot be read twice without a copy.
void sim_trace_vprintf(sim_state* sd, sim_processor* cpu, const char* fmt, va_list ap) {
  FILE* stream = trace_stream(sd, cpu);
  if (stream != nullptr) {
    std::vfprintf(stream, fmt, ap);
    return;
  }
  if (sd == nullptr && cpu != nullptr) sd = cpu->state;
  if (sd == nullptr) {
    std::vfprintf(stderr, fmt, ap);
    return;
  }
  sim_io_vprintf_stderr(sd, fmt, ap);
}

void sim_trace_raw_printf(sim_state* sd, sim_processor* cpu, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  sim_trace_vprintf(sd, cpu, fmt, ap);
  va_end(ap);
}

// Writes one whole line: label and stored prefix, the caller's text, then the newline. It does not
// look at the trace flags, so the caller decides whether the category is on, and the processor
// must not be null.
void sim_trace_category_printf(sim_state* sd, sim_processor* cpu, int category,
                               const char* fmt, ...) {
  trace_printf(sd, cpu, "%s %s", sim_trace_category_label(category), cpu->trace.prefix);
  va_list ap;
  va_start(ap, fmt);
  sim_trace_vprintf(sd, cpu, fmt, ap);
  va_end(ap);
  trace_printf(sd, cpu, "\n");
}

void sim_trace_disassembly(sim_state* sd, sim_processor* cpu, uint64_t address) {
  sim_trace_disasm_state& d = cpu->disasm;
  // The set-up is repeated when the program file has changed or when no output stream has been set
  // yet, which is the state before first use.
  if (sd->program_file != d.file || d.info.stream == nullptr) prepare_disassembler(sd, cpu);
  // sim_trace_disasm_read_memory takes the processor from this field, so it must be set before the
  // printer or the fallback reads memory.
  d.info.caller_data = cpu;
  trace_printf(sd, cpu, "%s %s", sim_trace_category_label(SIM_TRACE_DISASM),
               cpu->trace.prefix);
  if (d.printer != nullptr) {
    d.printer(address, &d.info);
  } else {
    // No printer for this architecture: show the raw word instead.
    qel_byte bytes[4];
    if (d.info.read_target_bytes(address, bytes, 4, &d.info) == 0) {
      // Builds the word with the first byte lowest, whatever the host's order: bytes 13 05 00 00
      // print as 0x00000513.
      uint32_t word = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 |
                      uint32_t(bytes[2]) << 16 | uint32_t(bytes[3]) << 24;
      trace_printf(sd, cpu, ".inst\t0x%08x ; no disassembler", word);
    } else {
      trace_printf(sd, cpu, "(unreadable address 0x%lx)",
                   static_cast<unsigned long>(address));
    }
  }
  trace_printf(sd, cpu, "\n");
}

// Debug text has its own file, separate from the trace file, and falls back to the simulator's
// error output.
void sim_debug_printf(sim_processor* cpu, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  if (cpu->debug_file != nullptr)
    std::vfprintf(cpu->debug_file, fmt, ap);
  else
    sim_io_vprintf_stderr(cpu->state, fmt, ap);
  va_end(ap);
}

// Callback for the disassembler's output. The stream is really the processor, so the pieces of an
// instruction end up on the same trace line. It returns 0, not a character count.
int sim_trace_disasm_printf(void* stream, const char* fmt, ...) {
  sim_processor* cpu = static_cast<sim_processor*>(stream);
  va_list ap;
  va_start(ap, fmt);
  sim_trace_vprintf(cpu->state, cpu, fmt, ap);
  va_end(ap);
  return 0;
}

// Ignores the style, so styled and plain disassembly look the same in a trace.
int sim_trace_disasm_styled_printf(void* stream, disassembler_style style, const char* fmt,
                                   ...) {
  sim_processor* cpu = static_cast<sim_processor*>(stream);
  va_list ap;
  va_start(ap, fmt);
  sim_trace_vprintf(cpu->state, cpu, fmt, ap);
  va_end(ap);
  return 0;
}

int sim_trace_disasm_read_memory(qel_vma address, qel_byte* buffer, uint32_t length,
                                 disassemble_info* info) {
  sim_processor* cpu = static_cast<sim_processor*>(info->caller_data);
  // Reads through the simulated core's read map, so the disassembler sees the memory of the
  // running program and not the contents of the program file.
  unsigned copied = sim_core_read_bytes(cpu->state, cpu, SIM_CORE_READ_MAP, buffer,
                                        sim_address(address), length);
  // A short copy means unmapped bytes: let the printer report it.
  return copied == length ? 0 : DISASM_READ_OUT_OF_BOUNDS;
}

// Loads the program's symbols on first use and keeps them; later calls return 1 at once. A result
// of 0 means that no table could be loaded, and nothing is stored then, so a later call tries
// again.
int sim_trace_read_symbols(sim_state* sd) {
  if (sd->symbols.symbols != nullptr) return 1;
  qel* file = sd->program_file;
  if (file == nullptr || file->target == nullptr || file->target->symbol_table_bytes == nullptr ||
      file->target->read_symbols == nullptr)
    return 0;
  long bytes = file->target->symbol_table_bytes(file);
  if (bytes < 0) return 0;
  // At least one pointer is allocated even for an empty table, because calloc may return null for
  // size 0 and a null array means "not loaded".
  size_t size = size_t(bytes) < sizeof(asymbol*) ? sizeof(asymbol*) : size_t(bytes);
  asymbol** array = static_cast<asymbol**>(std::calloc(1, size));
  if (array == nullptr) return 0;
  long count = file->target->read_symbols(file, array);
  if (count < 0) {
    std::free(array);
    return 0;
  }
  // Stored only after the read has succeeded, so the kept array and its count belong together.
  sd->symbols.symbols = array;
  sd->symbols.count = count;
  return 1;
}

// Finds the address of a symbol by its exact name, loading the table if needed. The first match in
// table order wins, and -1 stands both for an unknown name and for a missing table.
int64_t sim_trace_symbol_address(sim_state* sd, const char* name) {
  if (sd->symbols.symbols == nullptr && !sim_trace_read_symbols(sd)) return -1;
  for (int64_t i = 0; i < sd->symbols.count; ++i) {
    const asymbol* sym = sd->symbols.symbols[i];
    if (sym == nullptr || sym->name == nullptr || std::strcmp(sym->name, name) != 0)
      continue;
    // Symbol values count from the start of their section: value 0x20 in a section at 0x1000 gives
    // 0x1020. Without a section the value is used as it stands.
    qel_vma base = sym->section != nullptr ? sym->section->vma : 0;
    return int64_t(sym->value + base);
  }
  return -1;
}
