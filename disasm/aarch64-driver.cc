// The AArch64 instruction printer: options, the allowed feature set,
// code/data decisions from mapping symbols, and the printing of one
// instruction (mnemonic, styled operands, comments, notes) or data unit.
#include <cassert>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "disasm/aarch64-opc.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-symbol.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"
#include "support/alloc.h"
#include "support/object-stack.h"

// Defined beside the decoder, which reads it when choosing aliases; choose_features and the reset
// function write it here.
extern aarch64_feature_set aarch64_alias_features;

namespace {

enum map_type { MAP_INSN = 0, MAP_DATA = 1 };

// Settings and search position kept between calls. Options and features are settled once, the
// symbol search resumes near last_mapping_sym (-1 when there is none), and sequence carries
// constraint checking from one instruction to the next.
struct printer_state {
  bool no_aliases = false;
  bool no_notes = false;
  bool annotate = false;
  bool features_chosen = false;
  aarch64_feature_set features{};
  int last_mapping_sym = -1;
  map_type last_type = MAP_INSN;
  uint64_t last_stop_offset = 0;
  aarch64_instr_sequence sequence{};
};

printer_state state;

// Applies a comma-separated list from left to right, so the later of two opposing options wins.
// Empty items are skipped, and an unknown one is reported without stopping the rest.
void parse_options(const char* text) {
  static const struct {
    const char* name;
    bool* flag;
    bool value;
  } kOptions[] = {
      {"no-aliases", &state.no_aliases, true}, {"aliases", &state.no_aliases, false},
      {"no-notes", &state.no_notes, true},     {"notes", &state.no_notes, false},
      {"annotate", &state.annotate, true},     {"no-annotate", &state.annotate, false},
  };
  const char* p = text;
  while (*p != '\0') {
    if (*p == ',') {
      ++p;
      continue;
    }
    const char* end = std::strchr(p, ',');
    const size_t len = end ? size_t(end - p) : std::strlen(p);
    bool matched = false;
    for (const auto& o : kOptions)
      if (std::strncmp(p, o.name, std::strlen(o.name)) == 0) {
        *o.flag = o.value;
        matched = true;
        break;
      }
    if (!matched) _qel_report_error("unrecognised disassembler option: %.*s", int(len), p);
    p += len;
  }
}

// The machine seen first fixes the feature set until the state is reset. The set is also copied to
// the decoder, so that operand printing and alias choice work from the same features.
void choose_features(uint64_t machine) {
  if (state.features_chosen) return;
  state.features_chosen = true;
  if (machine == 1)
    state.features = {{0x43e55f008001full, 0x220, 0}};
  else
    state.features = {{0xfffffffffff7ffffull, ~0ull, ~0ull}};
  aarch64_alias_features = state.features;
}

// Accepts $x and $d, alone or followed by a dot and further text: $x.1 is a mapping symbol, $xy is
// not. type is written only on success.
bool mapping_symbol_name(const char* name, map_type* type) {
  if (name == nullptr || name[0] != '$' || (name[1] != 'x' && name[1] != 'd')) return false;
  if (name[2] != '\0' && name[2] != '.') return false;
  *type = name[1] == 'x' ? MAP_INSN : MAP_DATA;
  return true;
}

// Symbol values are relative to their section, so the section address is added before comparing
// with instruction addresses.
qel_vma symbol_address(const asymbol* s) {
  return s->value + (s->section != nullptr ? s->section->vma : 0);
}

// Has to hold before a symbol is treated as an elf_symbol_record. Synthetic symbols are excluded
// even when their owner is an ELF file.
bool elf_symbol(const asymbol* s) {
  return s != nullptr && !(s->flags & SYMBOL_SYNTHETIC) && s->owner != nullptr &&
         s->owner->target != nullptr && s->owner->target->flavour == FLAVOUR_ELF;
}

// Whether symbol n decides the region type at an address.
bool symbol_decides(disassemble_info* info, int n, map_type* type) {
  if (n >= info->sorted_symbol_count) return false;
  const asymbol* s = info->sorted_symbols[n];
  // A symbol of another section says nothing about this one, even if the addresses overlap, as
  // they can in relocatable files.
  if (info->section != nullptr && s->section != info->section) return false;
  if (!elf_symbol(s)) return false;
  const elf_symbol_record* rec = reinterpret_cast<const elf_symbol_record*>(s);
  // The low four bits of st_info hold the ELF symbol type, and 2 is a function. A function starts
  // code even without a mapping symbol; other symbols decide only through their name.
  if ((rec->internal_elf_sym.st_info & 0xf) == 2) {
    *type = MAP_INSN;
    return true;
  }
  return mapping_symbol_name(s->name, type);
}

// Prints operand text, switching styles at the inline markers.
void print_marked(disassemble_info* info, const char* text) {
  disassembler_style style = style_text;
  const char* p = text;
  while (*p != '\0') {
    const char* mark = std::strchr(p, '\002');
    const char* end = mark ? mark : p + std::strlen(p);
    // Empty runs between two adjacent markers are not sent to the printer, and a negative result
    // from it ends the output.
    if (end > p && info->styled_text_printer(info->stream, style, "%.*s", int(end - p), p) < 0)
      return;
    // A marker is three characters, a style digit between two \002 bytes. An incomplete one, as
    // left when text is cut to its buffer, ends the operand instead of being printed.
    if (mark == nullptr || mark[1] == '\0' || mark[2] != '\002') return;
    const char d = mark[1];
    style = (d >= '0' && d <= '9') ? disassembler_style(d - '0') : style_text;
    p = mark + 3;
  }
}

// Prints the finding of verify_constraints behind the instruction. Only non-fatal findings may
// come here, since the instruction itself has already been printed.
void print_verifier_notes(const aarch64_operand_error& detail, disassemble_info* info) {
  assert(detail.non_fatal && "detail->non_fatal");
  info->styled_text_printer(info->stream, style_comment_start, "  // note: ");
  switch (detail.kind) {
    case AARCH64_OPERR_EXPECTED_AFTER:
      info->styled_text_printer(info->stream, style_text, "expected `%s' after previous `%s'",
                                detail.data[0].s, detail.data[1].s);
      break;
    case AARCH64_OPERR_MUST_FOLLOW:
      info->styled_text_printer(info->stream, style_text,
                                "this `%s' should have an immediately preceding `%s'",
                                detail.data[0].s, detail.data[1].s);
      break;
    default:
      assert(detail.error && "detail->error");
      info->styled_text_printer(info->stream, style_text, "%s", detail.error);
      // The stored index counts from 0 and the printed one from 1; a negative index means that no
      // particular operand is concerned.
      if (detail.index >= 0)
        info->styled_text_printer(info->stream, style_text, " at operand %d", detail.index + 1);
      break;
  }
}

}  // namespace

// Decodes and prints one word. errors must not be null, because the note at the end reads it. The
// target fields are cleared first, so nothing from the previous instruction is left for the
// caller.
void aarch64_print_instruction_word(qel_vma address, uint32_t word, disassemble_info* info,
                            aarch64_operand_error* errors) {
  info->target = 0;
  info->second_target = 0;
  info->insn_facts_valid = true;
  info->delay_slot_count = 0;
  info->data_ref_size = 0;
  // With a relocation on the instruction, the final target is not known yet, so operands are
  // printed relative to 0 rather than to the address.
  const qel_vma pc = (info->flags & DISASM_INSN_HAS_RELOC) ? 0 : address;
  aarch64_inst inst;
  bool decoded = false;
  for (const aarch64_opcode* c = aarch64_lookup_candidate(word); c != nullptr;
       c = aarch64_next_candidate(c))
    if (aarch64_opcode_decode(c, word, &inst, state.no_aliases, errors)) {
      decoded = true;
      break;
    }
  if (!decoded) {
    info->insn_kind = insn_kind_none;
    info->styled_text_printer(info->stream, style_directive, ".inst\t");
    info->styled_text_printer(info->stream, style_immediate, "0x%08x", word);
    // Reached for data when DISASM_DATA_AS_CODE is set, as last_type still records the real
    // region. In a linked file such a word may hold an address, so a symbol at that value is shown
    // in place of the undefined remark.
    if (state.annotate && state.last_type == MAP_DATA && info->section != nullptr &&
        info->section->owner != nullptr &&
        (info->section->owner->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT))) {
      if (asymbol* s = info->find_symbol_at(word, info)) {
        info->styled_text_printer(info->stream, style_symbol, " ; [%s]", s->name);
        return;
      }
    }
    info->styled_text_printer(info->stream, style_comment_start, " ; %s", "undefined");
    return;
  }
  const aarch64_opcode* op = inst.opcode;
  switch (op->iclass) {
    case compare_branch:
    case cond_branch:
      info->insn_kind = insn_kind_cond_branch;
      break;
    case branch_immediate:
      info->insn_kind = insn_kind_call;
      break;
    case test_branch:
      info->insn_kind = insn_kind_cond_branch;
      // The bit number decides the register's printed width: testing bit 5 names a W register,
      // while bit 40 needs the X form.
      if (inst.operands[1].imm.value <= 31) inst.operands[0].qualifier = AARCH64_OPND_QLF_W;
      break;
    default:
      break;
  }
  // Holds the mnemonic up to its dot, at most seven characters. The comment listing the other
  // condition names uses it again below.
  char base[8] = "";
  if (op->flags & F_COND) {
    const char* dot = std::strchr(op->name, '.');
    assert(dot && inst.cond && dot - op->name < 8);
    std::memcpy(base, op->name, size_t(dot - op->name));
    base[dot - op->name] = '\0';
    info->styled_text_printer(info->stream, style_mnemonic, "%s.%s", base, inst.cond->names[0]);
  } else {
    info->styled_text_printer(info->stream, style_mnemonic, "%s", op->name);
  }
  // The styled pieces of this instruction's operands live in one object
  // stack, released once the operands are printed.
  object_stack pieces;
  object_stack_begin(&pieces, 0, 0, malloc_or_exit, std::free);
  aarch64_styler styler{aarch64_apply_style, &pieces};
  const char* notes = nullptr;
  bool printed_any = false;
  // Both lists are checked, because the instruction's operands can end earlier than the entry's.
  for (int i = 0; i < AARCH64_MAX_OPND_NUM && op->operands[i] != AARCH64_OPND_NIL &&
                  inst.operands[i].type != AARCH64_OPND_NIL;
       ++i) {
    char text[128], comment[128];
    int pcrel = 0;
    aarch64_print_operand(text, sizeof text, pc, op, inst.operands, i, &pcrel, &info->target,
                          &notes, comment, sizeof comment, state.features, &styler);
    // An operand without text is left out along with its separator. That is why printed_any, not
    // the index, chooses between tab and comma.
    if (text[0] == '\0') continue;
    info->styled_text_printer(info->stream, style_text, "%s", printed_any ? ", " : "\t");
    printed_any = true;
    // For a PC-relative operand the callback prints the target address and the formatted text is
    // not used.
    if (pcrel)
      info->print_target_address(info->target, info);
    else
      print_marked(info, text);
    if (comment[0] != '\0')
      info->styled_text_printer(info->stream, style_comment_start, "\t// %s", comment);
  }
  // Frees all the styled pieces at once. notes is still read after this, so it must not point into
  // them or into the loop's buffers.
  object_stack_free_to(&pieces, nullptr);
  bool noted = false;
  if (notes != nullptr && !state.no_notes) {
    info->styled_text_printer(info->stream, style_comment_start, "  // note: %s", notes);
    noted = true;
  }
  if (op->flags & F_COND) {
    const aarch64_cond* c = inst.cond;
    // names[0] was already printed in the mnemonic. The other spellings follow as a comment, the
    // first after the slashes and the rest after commas.
    if (c->names[1] != nullptr) {
      info->styled_text_printer(info->stream, style_comment_start, "%s %s.%s", "  //", base,
                                c->names[1]);
      for (int k = 2; k < 4 && c->names[k] != nullptr; ++k)
        info->styled_text_printer(info->stream, style_comment_start, "%s %s.%s", ",", base,
                                  c->names[k]);
    }
  }
  // An instruction shows at most one note, so one from the operands ends the work here. With notes
  // switched off the check below still runs, since it also works on the sequence state; just its
  // text is withheld.
  if (noted) return;
  if (verify_constraints(&inst, word, pc, false, errors, &state.sequence) ==
          ERR_TYPE_VERIFY_FAILED &&
      !state.no_notes)
    print_verifier_notes(*errors, info);
}

// Prints value zero-padded to the width of the unit. unit_size must have been set to 1, 2 or 4
// beforehand; anything else aborts.
void aarch64_print_data_unit(qel_vma address, uint32_t value, disassemble_info* info,
                             aarch64_operand_error* errors) {
  (void)address;
  (void)errors;
  switch (info->unit_size) {
    case 1:
      info->styled_text_printer(info->stream, style_directive, ".byte\t");
      info->styled_text_printer(info->stream, style_immediate, "0x%02x", value);
      break;
    case 2:
      info->styled_text_printer(info->stream, style_directive, ".short\t");
      info->styled_text_printer(info->stream, style_immediate, "0x%04x", value);
      break;
    case 4:
      info->styled_text_printer(info->stream, style_directive, ".word\t");
      info->styled_text_printer(info->stream, style_immediate, "0x%08x", value);
      break;
    default:
      std::abort();
  }
}

// Releases the sequence before the assignment, which would otherwise overwrite what it holds.
// Afterwards the next call chooses features again and searches symbols from scratch.
void aarch64_disassembler_reset_state() {
  aarch64_release_sequence(nullptr, &state.sequence);
  state = printer_state{};
  aarch64_alias_features = {{~0ull, ~0ull, ~0ull}};
}

// Prints one unit at address and returns its size in bytes, or -1 if the bytes could not be read.
// The order matters: region type, then unit size and byte order, then the read.
int aarch64_disassemble_one(qel_vma address, disassemble_info* info) {
  if (info->options != nullptr) {
    parse_options(info->options);
    // Clearing the pointer keeps the same options from being parsed again for every instruction.
    info->options = nullptr;
  }
  choose_features(info->machine);
  info->code_byte_order = 1;
  // The fallback when no symbol decides: sections not marked as code are data.
  map_type type = (info->section != nullptr && !(info->section->flags & SECTION_CODE)) ? MAP_DATA
                                                                                       : MAP_INSN;
  int size = 4;
  if (info->sorted_symbol_count > 0 && elf_symbol(info->sorted_symbols[0])) {
    // The remembered index is used only while the stop offset is unchanged and the address is not
    // 0; otherwise the search starts at the caller's symbol position.
    int last = address == 0 ? -1 : state.last_mapping_sym;
    const bool reuse = last >= 0 && info->stop_offset == state.last_stop_offset;
    int found = -1;
    int n = info->sorted_symbol_position + 1;
    if (reuse && n >= last) n = last;
    // Goes on to the last symbol at or below the address and keeps overwriting the result, so that
    // among several deciding symbols the nearest one wins.
    for (; n < info->sorted_symbol_count; ++n) {
      if (symbol_address(info->sorted_symbols[n]) > address) break;
      map_type t;
      if (symbol_decides(info, n, &t)) {
        type = t;
        found = n;
      }
    }
    // Nothing was found going forward, so the search turns back. Here the first hit is the nearest
    // and ends the loop, and symbols below the section's start are not considered.
    if (found < 0) {
      n = info->sorted_symbol_position;
      if (reuse && n >= last) n = last;
      const qel_vma floor = info->section != nullptr ? info->section->vma : 0;
      for (; n >= 0; --n) {
        if (n >= info->sorted_symbol_count) continue;
        if (symbol_address(info->sorted_symbols[n]) < floor) break;
        map_type t;
        if (symbol_decides(info, n, &t)) {
          type = t;
          found = n;
          break;
        }
      }
    }
    // Stored even when nothing was found; -1 then makes the next call search without a shortcut.
    state.last_mapping_sym = found;
    state.last_type = type;
    state.last_stop_offset = info->stop_offset;
    if (type == MAP_DATA) {
      // Data is printed up to the next word boundary: address % 4 of 0, 1, 2 and 3 gives 4, 3, 2
      // and 1 bytes.
      size = 4 - int(address % 4);
      for (int k = (found < 0 ? 0 : found + 1); k < info->sorted_symbol_count; ++k) {
        const qel_vma a = symbol_address(info->sorted_symbols[k]);
        if (a > address) {
          // Shortens the unit so that it ends where the next symbol begins, and a label never
          // falls inside a printed value.
          if (a - address < qel_vma(size)) size = int(a - address);
          break;
        }
      }
      // There is no directive for three bytes, so they are split on alignment. At 0x1001 one byte
      // is printed and then two at 0x1002; at 0x1000 with a symbol at 0x1003 it is two and then
      // one.
      if (size == 3) size = (address & 1) ? 1 : 2;
    }
  } else {
    // Without ELF symbols the section flag alone decides, and data stays in units of 4 bytes.
    state.last_type = type;
  }
  if (type == MAP_DATA && !(info->flags & DISASM_DATA_AS_CODE)) {
    info->unit_size = size;
    info->display_byte_order = info->byte_order;
  } else {
    size = 4;
    info->unit_size = 4;
    // Instructions are little-endian even in big-endian files, whereas data above follows the
    // file's byte order. The value 1 stands for little-endian, as the comparison with 0 below
    // shows.
    info->display_byte_order = 1;
    type = MAP_INSN;
  }
  qel_byte bytes[4];
  const int status = info->read_target_bytes(address, bytes, uint32_t(size), info);
  if (status != 0) {
    info->report_read_error(status, address, info);
    return -1;
  }
  const uint32_t value =
      uint32_t(qel_get_bits(bytes, 8 * size, info->display_byte_order == 0));
  aarch64_operand_error errors{};
  if (type == MAP_DATA)
    aarch64_print_data_unit(address, value, info, &errors);
  else
    aarch64_print_instruction_word(address, value, info, &errors);
  return size;
}

// Keeps mapping symbols such as $x and $d from being used as labels; they mark regions and do not
// name anything. Symbols without a name are refused too.
bool aarch64_accept_symbol(asymbol* symbol, disassemble_info* info) {
  (void)info;
  if (symbol == nullptr || symbol->name == nullptr) return false;
  map_type t;
  return !mapping_symbol_name(symbol->name, &t);
}

void aarch64_print_usage(FILE* stream) {
  std::fputs("\nThe following AARCH64 specific disassembler options are supported for use\n"
             "with the -M switch (multiple options should be separated by commas):\n", stream);
  std::fputs("\n  no-aliases         Don't print instruction aliases.\n", stream);
  std::fputs("\n  aliases            Do print instruction aliases.\n", stream);
  std::fputs("\n  no-notes         Don't print instruction notes.\n", stream);
  std::fputs("\n  notes            Do print instruction notes.\n", stream);
  std::fputs("\n  annotate         Display symbol names for undefined instructions.\n", stream);
  std::fputs("\n  no-annotate       Do not display symbol names for undefined instructions.\n",
             stream);
  std::fputs("\n", stream);
}

// Wraps formatted text in an opening style marker and a closing one that returns to plain text, in
// the form print_marked reads. The piece lives on the styler's object stack and is valid until
// that is freed.
const char* aarch64_apply_style(aarch64_styler* styler, disassembler_style style,
                                const char* format, va_list args) {
  auto* stack = static_cast<object_stack*>(styler->state);
  // Most pieces are a name: copy it without the printf engine.
  const char* text = nullptr;
  int res;
  if (std::strcmp(format, "%s") == 0) {
    va_list copy;
    // Measuring consumes an argument list, so it is done on a copy; args itself is still needed
    // for the formatting below.
    va_copy(copy, args);
    text = va_arg(copy, const char*);
    va_end(copy);
    res = int(std::strlen(text));
  } else {
    va_list copy;
    va_copy(copy, args);
    res = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
  }
  assert(res >= 0 && "res >= 0");
  const char* open = get_style_text(style);
  const char* close = get_style_text(style_text);
  const size_t n = size_t(res);
  // Room for two three-character markers, the text and the terminator: a two-character register
  // name takes 9 bytes.
  object_stack_blank(stack, 3 + 3 + n + 1);
  char* piece = static_cast<char*>(object_stack_finish(stack));
  std::memcpy(piece, open, 3);
  if (text != nullptr)
    std::memcpy(piece + 3, text, n);
  else
    std::vsnprintf(piece + 3, n + 1, format, args);
  // Has to come after the formatting, because vsnprintf puts its terminator at the very place
  // where the closing marker begins.
  std::memcpy(piece + 3 + n, close, 3);
  piece[3 + n + 3] = '\0';
  return piece;
}

// Returns a static string that the caller must not free. The table is built on first use, with the
// style as one hexadecimal digit, so each marker is exactly three characters, the length
// aarch64_apply_style copies and print_marked skips.
const char* get_style_text(disassembler_style style) {
  static char markers[16][4];
  static bool built = false;
  if (!built) {
    for (int s = 0; s < 16; ++s) {
      const int res = std::snprintf(markers[s], sizeof markers[s], "%c%x%c", 2, s, 2);
      assert(res == 3);
      (void)res;
    }
    built = true;
  }
  assert(unsigned(style) <= 0xf && "style <= 0xf");
  return markers[style];
}
