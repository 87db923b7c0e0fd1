// ARM and Thumb disassembler driver: the two printers the front end
// selects for ARM files, option parsing and help, the feature set of each
// machine, the choice between A32, Thumb and data by mapping symbols and
// symbol kinds (ELF, COFF, Mach-O), reading the unit, the IT-block scan
// and data units.
#include <cstdlib>
#include <cstring>

#include "disasm/arm-format.h"
#include "disasm/arm-mve.h"
#include "objfile/coff/coff-internal.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "support/alloc.h"

// Decides whether the bytes at an address are A32, Thumb or data, reads them, and passes the
// assembled value to the matching printer. Both byte-order entry points lead to
// arm_disassemble_one, which applies pending options, sets up the machine state on first use and
// consults mapping symbols before falling back on symbol kinds. Options, IT tracking and the
// mapping cache are shared globals, so two disassemblies must not be interleaved without a reset.
// Thumb code is cheapest read in address order, because a jump forces a backward scan for the
// enclosing IT instruction.
const arm_register_name_set arm_register_name_sets[9] = {
    {"reg-names-raw", "Select raw register names",
     {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "r13",
      "r14", "r15"}},
    {"reg-names-kem", "Select register names used by KEM",
     {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "sl", "fp", "ip", "sp", "lr",
      "pc"}},
    {"reg-names-std", "Select register names used in ARM's ISA documentation",
     {"r0", "r1", "r2", "r3", "r4", "r5", "r6", "r7", "r8", "r9", "r10", "r11", "r12", "sp",
      "lr", "pc"}},
    {"force-thumb", "Assume all insns are Thumb insns", {}},
    {"no-force-thumb", "Examine preceding label to determine an insn's type", {}},
    {"reg-names-apcs", "Select register names used in the APCS",
     {"a1", "a2", "a3", "a4", "v1", "v2", "v3", "v4", "v5", "v6", "sl", "fp", "ip", "sp", "lr",
      "pc"}},
    {"reg-names-atpcs", "Select register names used in the ATPCS",
     {"a1", "a2", "a3", "a4", "v1", "v2", "v3", "v4", "v5", "v6", "v7", "v8", "IP", "SP", "LR",
      "PC"}},
    {"reg-names-special-atpcs", "Select special register names used in the ATPCS",
     {"a1", "a2", "a3", "a4", "v1", "v2", "v3", "WR", "v5", "SB", "SL", "FP", "IP", "SP", "LR",
      "PC"}},
    {"coproc<N>=(cde|generic)", "Enable CDE extensions for coprocessor N space", {}},
};

// Overrides whatever the symbols say about A32 or Thumb, but does not turn data into code.
bool arm_force_thumb = false;
// Index into the table above. It must stay on an entry that has names, since some entries there
// are plain options.
uint32_t arm_register_name_set_index = 1;
// One bit for each coprocessor 0 to 7; a set bit selects CDE decoding for that coprocessor.
uint16_t arm_cde_coprocessors = 0;
// Zero outside an IT block. Inside one, bits 4 to 7 are the condition of the current instruction,
// and the low nibble is a mask whose lowest set bit reaches bit 3 at the last instruction.
uint32_t it_state = 0;
uint32_t it_next_state = 0;
// Address for which it_state holds. A Thumb instruction at a different address makes the driver
// rebuild the state.
uint64_t it_state_address = 0;

// Single instance that printer_state points to, so every disassemble_info set up here shares its
// features and mapping cache.
static arm_disassembler_state arm_state;

// Returns options, IT and VPT tracking and the machine state to their defaults. The features are
// filled in again only for an info whose printer_state is null, so start with such an info after a
// reset.
void arm_disassembler_reset() {
  arm_force_thumb = false;
  arm_register_name_set_index = 1;
  arm_cde_coprocessors = 0;
  it_state = it_next_state = 0;
  it_state_address = 0;
  arm_state = {};
  vpt_block = {};
}

namespace {

// Leaves out bits 0, 2 and 3. Among the numbered machines, just 10, 12 and 13 add some of those
// bits back.
constexpr uint64_t kFp = 0xfffffffffffffff2;

// Allowed features by machine number (0 is the unknown machine).
constexpr arm_isa_features kMachineFeatures[29] = {
    {0xffffffffffffffff, 0xffffffffffcfffff, 0xffffffffffffffff, 0xffffffffffffffff},
    {0x3, 0, 0, kFp},
    {0x7, 0, 0, kFp},
    {0xf, 0, 0, kFp},
    {0x1f, 0, 0, kFp},
    {0x3f, 0, 0, kFp},
    {0x2000007f, 0, 0, kFp},
    {0xbf, 0, 0, kFp},
    {0x200001ff, 0, 0, kFp},
    {0x200007ff, 0, 0, kFp},
    {0x200007ff, 0, 0, 0xfffffffffffffff3},
    {0x2000007f, 0, 0, kFp},
    {0x200007ff, 0, 0, 0xfffffffffffffff7},
    {0x200007ff, 0, 0, 0xffffffffffffffff},
    {0x20000fff, 0, 0, kFp},
    {0x20001fff, 0, 0, kFp},
    {0x30003fff, 0, 0, kFp},
    {0x3604bfff, 0x10, 0, kFp},
    {0x20003fff, 0, 0, kFp},
    {0xff1dbfff, 0x10, 0, kFp},
    {0x38035c0, 0, 0, kFp},
    {0x238035c0, 0, 0, kFp},
    {0x27c9b7c0, 0x10, 0, kFp},
    {0xff1dffff, 0xb7fbb, 0, kFp},
    {0xff1dffff, 0x80080018, 0, kFp},
    {0x238135c0, 0x1c, 0, kFp},
    {0x23c9b5c0, 0x5c, 0, kFp},
    {0x23c9b5c0, 0x30807c, 0, kFp},
    {0xff1dffff, 0x87f9b, 0x2, kFp},
};
constexpr uint64_t kMachineArmv81mMain = 27;
constexpr uint32_t kElfFlagBe8 = 0x00800000;
constexpr uint8_t kSttFunc = 2, kSttGnuIfunc = 10, kSttArm16bit = 15;

bool starts_with(const char* text, const char* prefix) {
  return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// Accepts a missing file or target, so callers can test symbols whose owner is unknown.
uint32_t flavour_of(const qel* file) {
  return file != nullptr && file->target != nullptr ? file->target->flavour : FLAVOUR_UNKNOWN;
}

bool is_elf_symbol(const asymbol* symbol) {
  return symbol != nullptr && flavour_of(symbol->owner) == FLAVOUR_ELF;
}

// Valid only for symbols of an ELF file, so check with is_elf_symbol or the owner's flavour first.
const Elf_Internal_Sym& elf_sym(asymbol* symbol) {
  return elf_symbol_of(symbol)->internal_elf_sym;
}

uint32_t branch_type(asymbol* symbol) { return elf_sym(symbol).st_target_internal & 3; }

// Symbol values are relative to their section, so the section address is added before comparing
// with an instruction address.
qel_vma symbol_address(const asymbol* symbol) {
  return symbol->value + (symbol->section != nullptr ? symbol->section->vma : 0);
}

// "$a", "$t" or "$d", alone or followed by '.' and more: the mapping type.
bool mapping_symbol_type(const char* name, uint32_t* type) {
  if (name == nullptr || name[0] != '$' || (name[2] != '\0' && name[2] != '.')) return false;
  switch (name[1]) {
    case 'a': *type = MAPPING_A32; return true;
    case 't': *type = MAPPING_THUMB; return true;
    case 'd': *type = MAPPING_DATA; return true;
    // `type` is left untouched on failure. arm_find_mapping_state relies on this to keep its
    // default or its last match while it scans.
    default: return false;
  }
}

// Judges the whole table by its first symbol: that one must be a real ELF symbol for the mapping
// search to be tried.
bool symbol_table_usable(const disassemble_info* info) {
  if (info->sorted_symbols == nullptr || info->sorted_symbol_count == 0) return false;
  asymbol* first = info->sorted_symbols[0];
  return first != nullptr && !(first->flags & SYMBOL_SYNTHETIC) && is_elf_symbol(first);
}

bool in_record_section(const asymbol* symbol, const disassemble_info* info) {
  return info->section == nullptr || symbol->section == info->section;
}

}  // namespace

bool arm_is_mve_machine(const arm_isa_features& features) {
  // The unknown machine has this bit too, because it allows nearly everything. It is ruled out
  // below so that encodings shared with MVE keep their ordinary coprocessor meaning there.
  if (!(features.core2_bits & 0x8000)) return false;
  const arm_isa_features& any = kMachineFeatures[0];
  return !(features.core1_bits == any.core1_bits && features.core2_bits == any.core2_bits &&
           features.core3_bits == any.core3_bits);
}

bool arm_accept_symbol(asymbol* symbol, disassemble_info* info) {
  (void)info;
  if (symbol == nullptr || symbol->name == nullptr) return false;
  // Hides every name starting with '$', which is broader than the mapping symbols proper.
  return symbol->name[0] != '$' && !starts_with(symbol->name, "__tagsym$$");
}

// Handles one option and returns true even after reporting an error, so a bad option leaves the
// earlier settings in place.
bool arm_parse_option(const char* option, void* data) {
  (void)data;
  if (starts_with(option, "reg-names-")) {
    for (uint32_t i = 0; i < 9; ++i) {
      if (std::strcmp(option, arm_register_name_sets[i].option) == 0) {
        // Only the entries that carry names are register sets.
        if (arm_register_name_sets[i].names[0] != nullptr) arm_register_name_set_index = i;
        return true;
      }
    }
    _qel_report_error("unrecognised register name set: %s", option);
  } else if (starts_with(option, "force-thumb")) {
    arm_force_thumb = true;
  } else if (starts_with(option, "no-force-thumb")) {
    arm_force_thumb = false;
  } else if (starts_with(option, "coproc")) {
    const char* digit = option + 6;
    // Only a single digit from 0 to 7 is accepted; the second test stops "coproc12" from being
    // read as coprocessor 1.
    if (!(*digit >= '0' && *digit <= '7') || (digit[1] >= '0' && digit[1] <= '9')) {
      _qel_report_error("cde coprocessor not between 0-7: %s", option);
    } else if (digit[1] != '=') {
      _qel_report_error("coproc must have an argument: %s", option);
    } else {
      const char* argument = digit + 2;
      // "coproc3=cde" sets 0x08 and "coproc3=generic" clears it. The other coprocessors keep their
      // settings, so several such options add up.
      const uint16_t bit = uint16_t(1u << (*digit - '0'));
      if (starts_with(argument, "generic"))
        arm_cde_coprocessors &= uint16_t(~bit);
      else if (starts_with(argument, "cde") || starts_with(argument, "CDE"))
        arm_cde_coprocessors |= bit;
      else
        _qel_report_error(
            "coprocN argument takes options \"generic\", \"cde\", or \"CDE\": %s", option);
    }
  } else {
    _qel_report_error("unrecognised disassembler option: %s", option);
  }
  return true;
}

void arm_print_option_help(FILE* stream) {
  std::fprintf(stream,
               "\nThe following ARM specific disassembler options are supported for use with\n"
               "the -M switch:\n");
  for (const arm_register_name_set& entry : arm_register_name_sets)
    std::fprintf(stream, "  %-24s %s\n", entry.option, entry.description);
}

// Built on the first call and then returned again, so callers share one list and must not free it.
// The arrays have ten slots: nine options and a null terminator.
const disasm_option_list* arm_option_list() {
  static disasm_option_list* list = nullptr;
  if (list != nullptr) return list;
  list = static_cast<disasm_option_list*>(malloc_or_exit(sizeof *list));
  list->names = static_cast<const char**>(malloc_or_exit(10 * sizeof(const char*)));
  list->descriptions = static_cast<const char**>(malloc_or_exit(10 * sizeof(const char*)));
  for (int i = 0; i < 9; ++i) {
    list->names[i] = arm_register_name_sets[i].option;
    list->descriptions[i] = arm_register_name_sets[i].description;
  }
  list->names[9] = list->descriptions[9] = nullptr;
  list->arguments = list->argument_descriptions = nullptr;
  return list;
}

void arm_print_data_unit(qel_vma address, disassemble_info* info, uint64_t value) {
  const char* directive;
  const char* format;
  // Only sizes 1, 2 and 4 have a directive. The driver splits a three-byte remainder beforehand so
  // that it does not reach the abort.
  switch (info->unit_size) {
    case 1: directive = ".byte"; format = "0x%02lx"; break;
    case 2: directive = ".short"; format = "0x%04lx"; break;
    case 4: directive = ".word"; format = "0x%08lx"; break;
    default: std::abort();
  }
  arm_template_printer out(info, address, value);
  out.print(style_directive, "%s", directive);
  out.text("\t");
  out.print(style_immediate, format, static_cast<unsigned long>(value));
}

// Finds the content type at `address` and leaves it in the shared state; the result tells whether
// a symbol backed it. It looks forward from the current symbol, then backward, then at the kind of
// the current function symbol. When no symbol is found, the stored type is the section default.
static bool arm_find_mapping_state(qel_vma address, disassemble_info* info) {
  if (info == nullptr) return false;
  uint32_t type =
      info->section != nullptr && !(info->section->flags & SECTION_CODE) ? MAPPING_DATA
                                                                         : MAPPING_A32;
  // Returning here leaves the shared state unchanged, so callers check the symbol table before
  // they read the type.
  if (info->printer_state == nullptr || !symbol_table_usable(info)) return false;
  arm_disassembler_state* state = static_cast<arm_disassembler_state*>(info->printer_state);
  if (address == 0) state->last_mapping_symbol = -1;
  // The earlier result is reused only while the stop offset is the same, since a new one suggests
  // another range is being read. Address 0 also drops it.
  const bool use_cache =
      state->last_mapping_symbol >= 0 && info->stop_offset == state->last_stop_offset;
  int32_t found = -1;

  int32_t start = info->sorted_symbol_position + 1;
  // Starts no later than the cached symbol, so an address lower than the previous one still sees
  // the mapping symbol that covers it.
  if (use_cache && start >= state->last_mapping_symbol) start = state->last_mapping_symbol;
  if (start < 0) start = 0;
  for (int32_t n = start; n < info->sorted_symbol_count; ++n) {
    asymbol* symbol = info->sorted_symbols[n];
    // Relies on the symbols being sorted by address. The loop does not stop at a match, so the
    // last mapping symbol at or before the address wins.
    if (symbol_address(symbol) > address) break;
    if (!in_record_section(symbol, info)) continue;
    if (mapping_symbol_type(symbol->name, &type)) found = n;
  }

  if (found < 0) {
    int32_t from = info->sorted_symbol_position;
    if (use_cache && from >= state->last_mapping_symbol) from = state->last_mapping_symbol;
    if (from >= info->sorted_symbol_count) from = info->sorted_symbol_count - 1;
    // The backward search ends at the section start, so a mapping symbol from lower addresses
    // cannot decide the type here.
    const qel_vma floor = info->section != nullptr ? info->section->vma : 0;
    for (int32_t n = from; n >= 0; --n) {
      asymbol* symbol = info->sorted_symbols[n];
      if (symbol_address(symbol) < floor) break;
      if (!in_record_section(symbol, info)) continue;
      if (mapping_symbol_type(symbol->name, &type)) {
        found = n;
        break;
      }
    }
  }

  if (found < 0 && info->sorted_symbol_position >= 0 &&
      info->sorted_symbol_position < info->sorted_symbol_count) {
    const int32_t n = info->sorted_symbol_position;
    asymbol* symbol = info->sorted_symbols[n];
    if (in_record_section(symbol, info) && !(symbol->flags & SYMBOL_SYNTHETIC) &&
        is_elf_symbol(symbol)) {
      const uint8_t kind = elf_sym(symbol).st_info & 0xf;
      if (kind == kSttFunc || kind == kSttGnuIfunc) {
        // Without mapping symbols, a function symbol still tells its instruction set: branch type
        // 1 means Thumb.
        type = branch_type(symbol) == 1 ? MAPPING_THUMB : MAPPING_A32;
        found = n;
      }
    }
  }

  state->last_mapping_type = type;
  state->last_mapping_symbol = found;
  state->last_stop_offset = info->stop_offset;
  return found >= 0;
}

static uint32_t read_halfword(const qel_byte* bytes, bool little) {
  return little ? bytes[0] | bytes[1] << 8 : bytes[0] << 8 | bytes[1];
}

// Finds the IT instruction governing the Thumb instruction at `address`.
static void arm_scan_it_block(qel_vma address, disassemble_info* info, bool little_code) {
  // The state is stored for this address before the walk, so each early return below means "not in
  // an IT block". The walk goes backward by halfwords, where a 32-bit instruction cannot be told
  // for certain from two 16-bit ones.
  it_state_address = address;
  it_state = 0;
  qel_vma addr = address;
  // `count` is twice the number of instructions passed, plus one when the position is a believable
  // instruction boundary. A 16-bit halfword adds two and restores the odd value, and a possible
  // half of a 32-bit instruction adds one.
  uint32_t count = 1, seen = 0, it_count = 0;
  for (;;) {
    // A symbol marks the start of an instruction and is taken to lie outside any IT block. A label
    // on the requested address itself therefore ends the search at once with no state.
    if (addr == 0 || info->find_symbol_at(addr, info) != nullptr) {
      if (seen == 0 || !(count & 1)) return;
      break;
    }
    addr -= 2;
    qel_byte bytes[2];
    if (info->read_target_bytes(addr, bytes, 2, info) != 0) return;
    const uint32_t halfword = read_halfword(bytes, little_code);
    if (seen != 0 && (halfword & 0xf800) < 0xe800) {
      // A plain 16-bit halfword before the candidate fixes where instructions begin. An odd count
      // confirms the candidate; an even one means it was the second half of a longer instruction,
      // so the search goes on.
      if (count & 1) break;
      seen = 0;
    }
    // The same pattern with a zero low nibble is a hint such as NOP, not an IT instruction.
    if ((halfword & 0xff00) == 0xbf00 && (halfword & 0xf) != 0) {
      // This lookup overwrites the shared mapping type with that of an earlier address, so the
      // driver must have read its own result before it starts the scan.
      const bool other = arm_find_mapping_state(addr, info) &&
                         static_cast<arm_disassembler_state*>(info->printer_state)
                                 ->last_mapping_type != MAPPING_THUMB;
      if (!other) {
        seen = halfword;
        it_count = count / 2;
      }
    }
    if ((halfword & 0xf800) >= 0xe800)
      count += 1;
    else
      count = (count | 1) + 2;
    // An IT block holds at most four instructions, so going back further without a candidate is
    // pointless.
    if (count >= 8 && seen == 0) return;
  }
  // Shifts the mask once for each instruction already passed. For 0xbf04 with one instruction
  // between, 0x04 becomes 0x08, the last slot; with two between it becomes 0x10, whose low nibble
  // is empty, so the block is over.
  uint32_t state = (seen & 0xe0) | ((seen << it_count) & 0x1f);
  if ((state & 0xf) == 0) state = 0;
  it_state = state;
}

// Disassembles one unit and returns the number of bytes used, from 1 to 4, or -1 when memory
// cannot be read. `little` is the data byte order; code may differ from it.
int arm_disassemble_one(qel_vma address, disassemble_info* info, bool little) {
  info->insn_facts_valid = false;
  info->delay_slot_count = 0;
  info->data_ref_size = 0;
  info->insn_kind = insn_kind_none;
  info->target = 0;
  info->second_target = 0;

  if (info->options != nullptr) {
    arm_force_thumb = false;
    disassembler_options_each(info, arm_parse_option, nullptr);
    // Clearing the pointer makes the options apply once, and later calls keep the resulting global
    // settings.
    info->options = nullptr;
  }

  if (info->printer_state == nullptr) {
    if (info->file_flavour != FLAVOUR_ELF && !(info->flags & DISASM_MACHINE_GIVEN))
      info->machine = 0;
    if (info->machine > 28) std::abort();
    arm_state.features = kMachineFeatures[info->machine];
    // This machine runs only Thumb code. The setting comes after option parsing, so
    // "no-force-thumb" in the same call cannot undo it.
    if (info->machine == kMachineArmv81mMain) arm_force_thumb = true;
    arm_state.last_mapping_symbol = -1;
    arm_state.last_stop_offset = 0;
    info->printer_state = &arm_state;
  }
  arm_disassembler_state* state = static_cast<arm_disassembler_state*>(info->printer_state);

  const bool little_code = info->code_byte_order == 1 || little;
  bool found = false, is_thumb = false, is_data = false;
  uint32_t size = 4;

  if (symbol_table_usable(info)) {
    found = arm_find_mapping_state(address, info);
    is_thumb = state->last_mapping_type == MAPPING_THUMB;
    is_data = state->last_mapping_type == MAPPING_DATA;
    if (is_data) {
      // Data is read up to the next word boundary at most, and less if a symbol in this section
      // starts sooner, so each label begins its own line.
      size = 4 - uint32_t(address & 3);
      for (int32_t n = state->last_mapping_symbol + 1; n < info->sorted_symbol_count; ++n) {
        if (n < 0) continue;
        asymbol* symbol = info->sorted_symbols[n];
        const qel_vma at = symbol_address(symbol);
        if (at > address && in_record_section(symbol, info)) {
          if (at - address < size) size = uint32_t(at - address);
          break;
        }
      }
      // Three bytes are split so that the halfword stays aligned: from 0x1001 one byte is printed
      // and then two, while from 0x1000 the two come first.
      if (size == 3) size = (address & 1) ? 1 : 2;
    }
  }

  if (info->symbols != nullptr && info->symbol_count > 0 && info->symbols[0] != nullptr &&
      !(info->symbols[0]->flags & SYMBOL_SYNTHETIC)) {
    asymbol* symbol = info->symbols[0];
    switch (flavour_of(symbol->owner)) {
      case FLAVOUR_ELF:
        // For ELF this is just a fallback, since a mapping symbol is more precise than the type of
        // the enclosing symbol.
        if (!found)
          is_thumb = (elf_sym(symbol).st_info & 0xf) == kSttArm16bit || branch_type(symbol) == 1;
        break;
      case FLAVOUR_MACH_O: {
        // The Mach-O symbol: the asymbol, a type byte, a section byte, the description.
        uint16_t description;
        std::memcpy(&description, reinterpret_cast<const char*>(symbol + 1) + 2,
                    sizeof description);
        is_thumb = description & 0x8;
        break;
      }
      case FLAVOUR_COFF: {
        // A library-made symbol has no native entry, so no storage class.
        const combined_entry_type* native = coff_symbol_of(symbol)->native;
        is_thumb = native != nullptr && coff_storage_class_is_thumb(native->u.syment.storage_class);
        break;
      }
      default:
        break;
    }
  }

  if (arm_force_thumb) is_thumb = true;

  // Data and code can have different byte orders in one file, so the raw bytes are shown in the
  // order used to read them.
  info->display_byte_order = (is_data ? little : little_code) ? 1 : 0;
  info->line_bytes_hint = 4;

  // Zeroed because the word is put together before the read status is checked further down.
  qel_byte bytes[4] = {};
  int status;
  uint64_t word = 0;
  void (*printer)(qel_vma, disassemble_info*, uint64_t);
  if (is_data && !(info->flags & DISASM_DATA_AS_CODE)) {
    info->unit_size = int32_t(size);
    status = info->read_target_bytes(address, bytes, size, info);
    for (uint32_t i = 0; i < size; ++i)
      word |= uint64_t(bytes[i]) << (8 * (little ? i : size - 1 - i));
    printer = arm_print_data_unit;
  } else if (!is_thumb) {
    info->unit_size = 4;
    size = 4;
    status = info->read_target_bytes(address, bytes, 4, info);
    // The top byte is widened to unsigned before the shift. As a signed int, a byte of 0x80 or
    // more would spread its sign into the upper half of the 64-bit word.
    word = little_code ? bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24
                       : uint32_t(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
    printer = arm_print_a32;
  } else {
    info->unit_size = 2;
    size = 2;
    status = info->read_target_bytes(address, bytes, 2, info);
    word = read_halfword(bytes, little_code);
    printer = arm_print_thumb16;
    const uint32_t top = word & 0xf800;
    // These three leading patterns mark the first half of a 32-bit instruction. The first halfword
    // goes on top whatever the byte order, so 0xf000 followed by 0xf800 gives 0xf000f800.
    if (status == 0 && (top == 0xe800 || top == 0xf000 || top == 0xf800)) {
      status = info->read_target_bytes(address + 2, bytes + 2, 2, info);
      word = word << 16 | read_halfword(bytes + 2, little_code);
      printer = arm_print_thumb32;
      size = 4;
    }
    if (it_state_address != address) arm_scan_it_block(address, info, little_code);
    // Moving the mask up one place also brings in the next instruction's lowest condition bit.
    // After ITE EQ the state 0x0c (EQ) becomes 0x18 (NE), and the low nibble 8 then ends the
    // block.
    if (it_state != 0)
      it_next_state = (it_state & 0xf) == 8 ? 0 : (it_state & 0xe0) | ((it_state & 0xf) << 1);
  }

  if (status != 0) {
    info->report_read_error(status, address, info);
    return -1;
  }
  // With a relocation on the instruction, the address is passed as zero, so pc-relative targets
  // are counted from zero instead of from the real location.
  printer((info->flags & DISASM_INSN_HAS_RELOC) ? 0 : address, info, word);
  if (is_thumb) {
    // Advanced only after printing, because the printers read it_state for the current
    // instruction. Moving the address along lets the next instruction in sequence skip the
    // backward scan.
    it_state = it_next_state;
    it_state_address += size;
  }
  return int(size);
}

int arm_disassemble_one_big(qel_vma address, disassemble_info* info) {
  if (info->file_flavour == FLAVOUR_ELF && info->section != nullptr &&
      flavour_of(info->section->owner) == FLAVOUR_ELF &&
      info->section->owner->format_data != nullptr &&
      (elf_elfheader(info->section->owner)->e_flags & kElfFlagBe8))
    info->code_byte_order = 1;
  return arm_disassemble_one(address, info, false);
}

int arm_disassemble_one_little(qel_vma address, disassemble_info* info) {
  return arm_disassemble_one(address, info, true);
}
