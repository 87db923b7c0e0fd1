// ARM helpers of the architecture records: merging machine numbers, the
// architecture note of ARM objects, and mapping/tag symbol tests shared by
// the ARM and AArch64 back ends and disassemblers.
#include <cstdlib>
#include <cstring>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"

// Carries ARM machine numbers between files and "arch: " notes, and classifies '$' marker symbols.
// In a merge the higher number wins, but a 0 on either side makes the output take the input's
// number. Notes go both ways: qel_arm_machine_from_note turns the text into a number and
// qel_arm_refresh_arch_note rewrites the text from the file's number, both through parse_arch_note
// and descriptor_is. The marker tests stand apart and look only at the name.
bool qel_arm_merge_machine_numbers(qel *input, qel *output) {
  uint64_t in = qel_machine_of(input), out = qel_machine_of(output);
  if (out == 0 || in == 0 || out < in)
    output->target->set_machine(output, ARCH_ARM, in);
  return true;
}

namespace {

// Three 32-bit words: name size, descriptor size and type. The type is not examined.
constexpr size_t NOTE_HEADER = 12;
// The seven bytes of the name padded to a multiple of four; the size field must hold exactly this
// value.
constexpr size_t NOTE_NAME_SIZE = 8;
constexpr char NOTE_NAME[] = "arch: ";  // with its terminator: 7 bytes

// An "arch: " note that fits its section; the descriptor is bounded by
// both the note's descriptor size and the section.
struct arch_note {
  // Points into the section buffer given to parse_arch_note, so it is valid only until that buffer
  // is freed.
  qel_byte *descriptor;
  size_t descriptor_size;
};

bool parse_arch_note(qel *file, qel_byte *data, qel_size_type size,
                     arch_note *note) {
  if (size < NOTE_HEADER) return false;
  uint64_t name_size = file->target->data_get32(data);
  uint64_t descriptor_size = file->target->data_get32(data + 4);
  if (name_size != NOTE_NAME_SIZE) return false;
  // Both sizes come from 32-bit fields and are added in 64 bits, so the sum cannot wrap. A
  // descriptor of 8 bytes needs a section of at least 8 + 8 + 12 = 28.
  if (name_size + descriptor_size + NOTE_HEADER > size) return false;
  if (memcmp(data + NOTE_HEADER, NOTE_NAME, sizeof NOTE_NAME) != 0)
    return false;
  note->descriptor = data + NOTE_HEADER + NOTE_NAME_SIZE;
  note->descriptor_size = descriptor_size;
  return true;
}

// The descriptor's text equals `text` (the text ends at the first NUL or
// at the end of the descriptor).
bool descriptor_is(const arch_note &note, const char *text) {
  // strnlen keeps the scan inside a descriptor that has no NUL.
  size_t len = strnlen(reinterpret_cast<const char *>(note.descriptor),
                       note.descriptor_size);
  return len == strlen(text) && memcmp(note.descriptor, text, len) == 0;
}

bool read_section(qel *file, const char *name, asection **section,
                  qel_byte **data) {
  *section = qel_section_named(file, name);
  if (!*section || !((*section)->flags & SECTION_HAS_CONTENTS)) return false;
  *data = nullptr;
  // On success the caller owns the buffer and releases it with free.
  return qel_malloc_and_get_section(file, *section, data);
}

}  // namespace

// Answers 0 when the section is absent or unreadable, the note is malformed or its text is not in
// the table; "arm_any" gives 0 as well. The comparison is case-sensitive, so "XScale" matches and
// "xscale" does not.
uint64_t qel_arm_machine_from_note(qel *file, const char *section_name) {
  asection *section;
  qel_byte *data;
  if (!read_section(file, section_name, &section, &data)) return 0;
  struct {
    const char *text;
    uint64_t machine;
  } static constexpr names[] = {
      {"armv2", 1},   {"armv2a", 2},  {"armv3", 3},   {"armv3M", 4},
      {"armv4", 5},   {"armv4t", 6},  {"armv5", 7},   {"armv5t", 8},
      {"armv5te", 9}, {"XScale", 10}, {"ep9312", 6},  {"iWMMXt", 12},
      {"iWMMXt2", 13}, {"arm_any", 0},
  };
  uint64_t machine = 0;
  arch_note note;
  if (parse_arch_note(file, data, section->size, &note))
    for (const auto &n : names)
      if (descriptor_is(note, n.text)) {
        machine = n.machine;
        break;
      }
  free(data);
  return machine;
}

namespace {

// The machine number is the index, so the order of the entries matters. 0, 11 and numbers past 13
// all give "unknown".
const char *arch_note_text(uint64_t machine) {
  static constexpr const char *texts[] = {
      nullptr,   "armv2",  "armv2a",  "armv3",   "armv3M",
      "armv4",   "armv4t", "armv5",   "armv5t",  "armv5te",
      "XScale",  "unknown", "iWMMXt", "iWMMXt2",
  };
  if (machine >= 1 && machine < sizeof texts / sizeof texts[0])
    return texts[machine];
  return "unknown";
}

}  // namespace

bool qel_arm_refresh_arch_note(qel *file, const char *section_name) {
  asection *section = qel_section_named(file, section_name);
  // Without a note there is nothing to refresh, which is success; an empty section is a failure.
  if (!section || !(section->flags & SECTION_HAS_CONTENTS)) return true;
  if (section->size == 0) return false;
  qel_byte *data = nullptr;
  if (!qel_malloc_and_get_section(file, section, &data)) return false;
  bool ok = false;
  arch_note note;
  if (parse_arch_note(file, data, section->size, &note)) {
    const char *expected = arch_note_text(qel_machine_of(file));
    if (descriptor_is(note, expected)) {
      ok = true;
    } else if (strlen(expected) + 1 > note.descriptor_size) {
      // The new text would run past the descriptor.
      _qel_report_error(
          "warning: unable to update contents of %s section in %pB",
          section_name, file);
    } else {
      // Edits the loaded copy and then stores the whole section. Old bytes behind the new NUL
      // stay, but descriptor_is stops at the NUL.
      memcpy(note.descriptor, expected, strlen(expected) + 1);
      ok = qel_section_store_contents(file, section, data, 0, section->size);
      if (!ok)
        _qel_report_error(
            "warning: unable to update contents of %s section in %pB",
            section_name, file);
    }
  }
  free(data);
  return ok;
}

// `kinds` is a mask of the marker kinds to accept. "$x" and "$x.1" match as mapping symbols, "$xy"
// does not. For a bare "$" the switch returns before name[2] is read.
bool qel_aarch64_marker_symbol_test(const char *name, unsigned int kinds) {
  if (!name || name[0] != '$') return false;
  unsigned int kind;
  switch (name[1]) {
    case 'x': case 'd': kind = MARKER_MAPPING; break;
    case 'm': case 'f': case 'p': kind = MARKER_TAG; break;
    default: return false;
  }
  if (!(kinds & kind)) return false;
  return name[2] == 0 || name[2] == '.';
}

bool qel_arm_marker_symbol_test(const char *name, unsigned int kinds) {
  if (!name || name[0] != '$') return false;
  unsigned int kind;
  switch (name[1]) {
    case 'a': case 'd': case 't': kind = MARKER_MAPPING; break;
    case 'f': case 'm': case 'p': kind = MARKER_TAG; break;
    default:
      // Any other lower-case letter counts as MARKER_OTHER, a class the AArch64 test does not
      // have.
      if (name[1] < 'a' || name[1] > 'z') return false;
      kind = MARKER_OTHER;
  }
  if (!(kinds & kind)) return false;
  return name[2] == 0 || name[2] == '.';
}
