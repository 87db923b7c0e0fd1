// Trace value buffer (inputs " ::" results of one traced operation) and
// the trace prefix builder.
#include "common/sim-trace-buffer.h"

#include <cstdlib>
#include <cstring>

#include "common/sim-fpu.h"
#include "common/sim-main.h"
#include "objfile/qel-core.h"
#include "objfile/qel-target.h"

namespace {

// The buffer belongs to the processor, so inputs pushed by one call are still there when a later
// call adds the results and prints the line.
sim_trace_value_buffer& values_of(sim_processor* cpu) { return cpu->trace.values; }

// Rounds a byte size up to eight-byte slots: 1 and 8 bytes take one slot, 9 bytes take two, and 0
// bytes take none.
int slots_for(int size) { return (size + 7) / 8; }

// Common storage step for inputs and results. The slot count tells where the next value goes, and
// the print loop later follows the same slot arithmetic to find each value again.
void append(sim_state* sd, sim_processor* cpu, int kind, int size, const void* data) {
  sim_trace_value_buffer& b = values_of(cpu);
  // A value spanning several slots must fit as a whole.
  if (size < 0 || b.count + slots_for(size) > SIM_TRACE_VALUE_SLOTS ||
      b.count >= SIM_TRACE_VALUE_SLOTS)
    sim_io_fatal_error(sd, "trace buffer overflow");
  // Kind and size are recorded for the first slot of a value. The entries of its further slots
  // keep old contents, which the printer skips.
  b.kinds[b.count] = uint8_t(kind);
  b.sizes[b.count] = uint8_t(size);
  // Data longer than eight bytes runs on into the following slots. A 12-byte string stored at slot
  // 3 fills slots 3 and 4, and the count becomes 5.
  std::memcpy(b.values[b.count], data, size_t(size));
  b.count += slots_for(size);
}

void append_word(sim_state* sd, sim_processor* cpu, int kind, uint32_t word) {
  append(sd, cpu, kind, 4, &word);
}

void append_u64(sim_state* sd, sim_processor* cpu, int kind, uint64_t value) {
  append(sd, cpu, kind, 8, &value);
}

// memcpy reads the bytes back in host order, just as append stored them, without breaking the
// aliasing rules for a byte array.
uint32_t load_u32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
uint64_t load_u64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// A software floating-point value as the bits of its host double.
uint64_t fpu_bits(const sim_fpu* value) {
  double d = sim_fpu_2d(value);
  uint64_t bits;
  std::memcpy(&bits, &d, sizeof bits);
  return bits;
}

// The argument is the slot where the results begin, so callers must take the count before they
// append a result.
void emit(sim_state* sd, sim_processor* cpu, int first_result) {
  sim_trace_print_values(sd, cpu, first_result);
}

// Appends to the prefix; false when the text no longer fits.
bool prefix_append(char* prefix, size_t& used, const char* fmt, ...)
    SIM_TRACE_PRINTF_ATTR(3, 4);
// vsnprintf returns the length without the terminator, so a return equal to the room left already
// means a cut text: with 10 bytes left, 10 characters do not fit. On failure the used length is
// pinned to the last byte, which leaves later calls a room of one byte instead of an underflowed
// size.
bool prefix_vappend(char* prefix, size_t& used, const char* fmt, va_list ap) {
  size_t room = SIM_TRACE_PREFIX_SIZE - used;
  int n = std::vsnprintf(prefix + used, room, fmt, ap);
  if (n < 0 || size_t(n) >= room) {
    used = SIM_TRACE_PREFIX_SIZE - 1;
    return false;
  }
  used += size_t(n);
  return true;
}
bool prefix_append(char* prefix, size_t& used, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  bool ok = prefix_vappend(prefix, used, fmt, ap);
  va_end(ap);
  return ok;
}

}  // namespace

// Stores a value without touching the category, so sim_trace_begin_inputs has to set it when
// inputs are added this way.
void sim_trace_store_value(sim_state* sd, sim_processor* cpu, int kind, int size,
                           const void* data) {
  append(sd, cpu, kind, size, data);
}

// A nonzero category also marks an operation as open: printing clears it, and sim_trace_prefix
// treats one still set as an operation that never finished.
void sim_trace_begin_inputs(sim_state* sd, sim_processor* cpu, int category) {
  values_of(cpu).input_category = uint32_t(category);
}

// Inputs of several pushes add up, because the count is not reset here but in sim_trace_prefix.
// The category of the last push labels the line.
void sim_trace_push_input_words(sim_state* sd, sim_processor* cpu, int category, int n,
                                const uint32_t* words) {
  values_of(cpu).input_category = uint32_t(category);
  for (int i = 0; i < n; ++i) append_word(sd, cpu, SIM_TRACE_VALUE_WORD, words[i]);
}

// Stored as a four-byte integer because the printer asserts that size for this kind.
void sim_trace_push_input_bool(sim_state* sd, sim_processor* cpu, int category, int value) {
  values_of(cpu).input_category = uint32_t(category);
  append(sd, cpu, SIM_TRACE_VALUE_BOOL, 4, &value);
}

void sim_trace_push_input_address(sim_state* sd, sim_processor* cpu, int category,
                                  uint32_t address) {
  values_of(cpu).input_category = uint32_t(category);
  append_word(sd, cpu, SIM_TRACE_VALUE_ADDRESS, address);
}

void sim_trace_push_input_fp_bits(sim_state* sd, sim_processor* cpu, int category, int n,
                                  const uint64_t* bits) {
  values_of(cpu).input_category = uint32_t(category);
  for (int i = 0; i < n; ++i) append_u64(sd, cpu, SIM_TRACE_VALUE_FP, bits[i]);
}

// Converting to a host double lets these values share the storage and print format of the raw bit
// version above.
void sim_trace_push_input_fpu(sim_state* sd, sim_processor* cpu, int category, int n,
                              const sim_fpu* values) {
  values_of(cpu).input_category = uint32_t(category);
  for (int i = 0; i < n; ++i) append_u64(sd, cpu, SIM_TRACE_VALUE_FP, fpu_bits(&values[i]));
}

// For an operation without results. The start index equals the count, which the print loop does
// not reach, so no " ::" appears on the line.
void sim_trace_emit_result(sim_state* sd, sim_processor* cpu) {
  emit(sd, cpu, values_of(cpu).count);
}

// The count is taken before the append so that the separator lands in front of the first result
// word. With n equal to 0 the line has no separator.
void sim_trace_emit_result_words(sim_state* sd, sim_processor* cpu, int n,
                                 const uint32_t* words) {
  int first = values_of(cpu).count;
  for (int i = 0; i < n; ++i) append_word(sd, cpu, SIM_TRACE_VALUE_WORD, words[i]);
  emit(sd, cpu, first);
}

void sim_trace_emit_result_bool(sim_state* sd, sim_processor* cpu, int value) {
  int first = values_of(cpu).count;
  append(sd, cpu, SIM_TRACE_VALUE_BOOL, 4, &value);
  emit(sd, cpu, first);
}

void sim_trace_emit_result_address(sim_state* sd, sim_processor* cpu, uint32_t address) {
  int first = values_of(cpu).count;
  append_word(sd, cpu, SIM_TRACE_VALUE_ADDRESS, address);
  emit(sd, cpu, first);
}

void sim_trace_emit_result_fp_bits(sim_state* sd, sim_processor* cpu, int n,
                                   const uint64_t* bits) {
  int first = values_of(cpu).count;
  for (int i = 0; i < n; ++i) append_u64(sd, cpu, SIM_TRACE_VALUE_FP, bits[i]);
  emit(sd, cpu, first);
}

void sim_trace_emit_result_fpu(sim_state* sd, sim_processor* cpu, const sim_fpu* value) {
  int first = values_of(cpu).count;
  append_u64(sd, cpu, SIM_TRACE_VALUE_FP, fpu_bits(value));
  emit(sd, cpu, first);
}

// The terminator is stored with the text because the printer reads the slots as a C string.
void sim_trace_emit_result_string(sim_state* sd, sim_processor* cpu, const char* text) {
  int first = values_of(cpu).count;
  append(sd, cpu, SIM_TRACE_VALUE_STRING, int(std::strlen(text) + 1), text);
  emit(sd, cpu, first);
}

// Both values follow one separator: the start index is taken once, before the word.
void sim_trace_emit_result_word_string(sim_state* sd, sim_processor* cpu, uint32_t word,
                                       const char* text) {
  int first = values_of(cpu).count;
  append_word(sd, cpu, SIM_TRACE_VALUE_WORD, word);
  append(sd, cpu, SIM_TRACE_VALUE_STRING, int(std::strlen(text) + 1), text);
  emit(sd, cpu, first);
}

// Prints category label, prefix, inputs, separator and results as one line. The values stay in the
// buffer afterwards; the next sim_trace_prefix call empties it.
void sim_trace_print_values(sim_state* sd, sim_processor* cpu, int first_result) {
  sim_trace_value_buffer& b = values_of(cpu);
  sim_trace_raw_printf(sd, cpu, "%s %s", sim_trace_category_label(int(b.input_category)),
                       cpu->trace.prefix);
  // Cleared once the label is out, so that the next prefix does not report this operation as
  // incomplete.
  b.input_category = 0;
  // Keeps the separators of successive lines aligned. A printed word takes 11 characters and each
  // value lowers n by 11. Two input words leave n = 11 and a separator width of 14, and 22 + 14 =
  // 36; no inputs also give 36. From the third input on the width is the bare 3.
  int n = 33;
  for (int i = 0; i < b.count;) {
    if (i == first_result) sim_trace_raw_printf(sd, cpu, "%*s", n < 0 ? 3 : n + 3, " ::");
    const uint8_t* v = b.values[i];
    const int size = b.sizes[i];
    switch (b.kinds[i]) {
      case SIM_TRACE_VALUE_WORD:
      case SIM_TRACE_VALUE_ADDRESS:
        if (size == 4) {
          sim_trace_raw_printf(sd, cpu, " 0x%08lx", (unsigned long)load_u32(v));
        } else if (size == 8) {
          // Printed as two 32-bit halves because unsigned long has only 32 bits on some hosts. The
          // second half is zero-padded so that the digits join up.
          uint64_t x = load_u64(v);
          sim_trace_raw_printf(sd, cpu, " 0x%08lx%08lx", (unsigned long)(x >> 32),
                               (unsigned long)(x & 0xffffffffu));
        } else {
          std::abort();
        }
        break;
      // Shows the number and its exact bits, since %g rounds and would hide small differences or
      // the payload of a NaN.
      case SIM_TRACE_VALUE_FP:
        if (size == 4) {
          uint32_t bits = load_u32(v);
          float f;
          std::memcpy(&f, &bits, 4);
          sim_trace_raw_printf(sd, cpu, " %8g", double(f));
          sim_trace_raw_printf(sd, cpu, " (0x%08lx)", (unsigned long)bits);
        } else if (size == 8) {
          uint64_t bits = load_u64(v);
          double d;
          std::memcpy(&d, &bits, 8);
          sim_trace_raw_printf(sd, cpu, " %8g", d);
          sim_trace_raw_printf(sd, cpu, " (0x%08lx%08lx)", (unsigned long)(bits >> 32),
                               (unsigned long)(bits & 0xffffffffu));
        } else {
          std::abort();
        }
        break;
      case SIM_TRACE_VALUE_DOUBLE: {
        double d;
        std::memcpy(&d, v, 8);
        sim_trace_raw_printf(sd, cpu, " %8g", d);
        break;
      }
      case SIM_TRACE_VALUE_STRING:
        sim_trace_raw_printf(sd, cpu, " %-8s", reinterpret_cast<const char*>(v));
        break;
      case SIM_TRACE_VALUE_BOOL:
        SIM_ASSERT_TEXT(sd, size == 4, "size == sizeof (int)");
        sim_trace_raw_printf(sd, cpu, " %-8s", load_u32(v) ? "true" : "false");
        break;
      case SIM_TRACE_VALUE_INCOMPLETE:
        sim_trace_raw_printf(sd, cpu, " (instruction incomplete)");
        break;
      default:
        std::abort();
    }
    n -= 11;
    // Steps over all slots of the value. This must use the same rounding as append, or the loop
    // would read stale kinds and sizes.
    i += slots_for(size);
  }
  sim_trace_raw_printf(sd, cpu, "\n");
}

// Starts a new traced operation: it closes one left open, empties the buffer and builds the prefix
// that later trace lines repeat. The location comes from the symbol data if line_p is set,
// otherwise from file_name and line_nr, otherwise from the address alone.
void sim_trace_prefix(sim_state* sd, sim_processor* cpu, uint64_t cia, uint64_t address,
                      int line_p, const char* file_name, int line_nr, const char* fmt, ...) {
  sim_trace_value_buffer& b = values_of(cpu);
  // The unfinished operation has to be printed before the prefix is rebuilt, so that its line
  // still carries its own address.
  if (b.input_category != 0) {
    int first = b.count;
    // The marker carries one dummy byte because a value of size 0 would take no slot and would not
    // be printed.
    uint8_t zero = 0;
    append(sd, cpu, SIM_TRACE_VALUE_INCOMPLETE, 1, &zero);
    sim_trace_print_values(sd, cpu, first);
  }
  b.count = 0;
  b.input_category = 0;

  char* prefix = cpu->trace.prefix;
  size_t used = 0;
  prefix[0] = '\0';
  int pad;
  bool fits = true;
  if (line_p) {
    // The line and function column, cut to 20 characters when printed.
    char field[SIM_TRACE_PREFIX_SIZE] = "";
    qel* file = sd->program_file;
    // The end address is exclusive. Outside the text section, or without a program file, the
    // column stays blank but keeps its width.
    if (file != nullptr && sd->text_section != nullptr && address >= sd->text_start &&
        address < sd->text_end) {
      if (!sim_trace_read_symbols(sd))
        sim_engine_abort(sd, cpu, sim_address(cia), "could not load symbols");
      const char* src_name = nullptr;
      const char* function = nullptr;
      unsigned line = 0, discriminator = 0;
      if (file->target != nullptr && file->target->nearest_line != nullptr &&
          file->target->nearest_line(file, sd->symbols.symbols, sd->text_section,
                                     address - sd->text_start, &src_name, &function, &line,
                                     &discriminator)) {
        char* tmp = field;
        size_t tused = 0;
        // Both forms are six characters wide for line numbers of up to four digits, "#12" or "---"
        // plus blanks, so the function names line up.
        if (line != 0)
          prefix_append(tmp, tused, "#%-*d ", 4, int(line));
        else
          prefix_append(tmp, tused, "%-*s ", 5, "---");
        if (function != nullptr) {
          prefix_append(tmp, tused, "%s ", function);
        } else if (src_name != nullptr) {
          // Without a function name the file name stands in, cut to the part after the last slash
          // to suit the narrow column.
          const char* base = std::strrchr(src_name, '/');
          prefix_append(tmp, tused, "%s ", base != nullptr ? base + 1 : src_name);
        }
      }
    }
    // The width and precision of 20 pad short location texts and cut long ones, while the address
    // has at least six hex digits.
    fits = prefix_append(prefix, used, "0x%.*x %-*.*s ", 6, unsigned(address), 20, 20, field);
    pad = 48;
  } else if (file_name != nullptr) {
    fits = prefix_append(prefix, used, "%s:%-*d 0x%.*lx ", file_name, 4, line_nr, 6,
                         (unsigned long)address);
    pad = 48;
  } else {
    fits = prefix_append(prefix, used, "0x%.*lx ", 6, (unsigned long)address);
    pad = 30;
  }
  if (fits) {
    va_list ap;
    va_start(ap, fmt);
    fits = prefix_vappend(prefix, used, fmt, ap);
    va_end(ap);
  }
  // Pads the prefix to its column, 48 with a location and 30 without: a used length of 40 gets 8
  // blanks. Longer text is left as it is, and the dash then moves right.
  if (fits && used < size_t(pad)) fits = prefix_append(prefix, used, "%*s", pad - int(used), "");
  if (fits) fits = prefix_append(prefix, used, " -");
  // The prefix is emptied before the error is raised, so no cut text remains in the processor.
  if (!fits) {
    prefix[0] = '\0';
    sim_io_fatal_error(sd, "trace prefix longer than %d characters",
                       SIM_TRACE_PREFIX_SIZE - 1);
  }
}
