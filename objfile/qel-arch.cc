// Architecture records: the constant lists, their compatibility and name
// operations, lookups by name and number, the per-file accessors and the
// address printers.
#include <strings.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"

// Finds and compares constant architecture records, and answers questions about a file through the
// record its arch_info points to. Each record carries its own compatibility and name-matching
// functions, so the generic lookups need no knowledge of the architecture. first_record is the one
// walk over the linked lists, AArch64 first and then ARM; the lookups and the name list differ in
// the test they pass to it. qel_unknown_arch is in neither list: a file gets it when a lookup
// fails. The per-file accessors use arch_info without a null test, so it must be set beforehand.
const qel_arch_info qel_unknown_arch = {
    32, 32, 8, ARCH_UNKNOWN, 0, "unknown", "unknown", 2, 1,
    _qel_arch_pick_compatible, _qel_arch_default_matches_name,
    _qel_arch_zero_fill, nullptr, 0};

#define AARCH64_RECORD(word, address, machine, name, is_default, next)     \
  {word, address, 8, ARCH_AARCH64, machine, "aarch64", name, 4, is_default, \
   _qel_aarch64_pick_compatible, _qel_aarch64_matches_name,                \
   _qel_arch_zero_fill, next, 0}

// The `next` links are written out by hand, so a record added here is found only if the one before
// it points to it.
const qel_arch_info qel_aarch64_arch_list[] = {
    AARCH64_RECORD(64, 64, MACH_AARCH64, "aarch64", 0,
                   &qel_aarch64_arch_list[1]),
    AARCH64_RECORD(32, 64, MACH_AARCH64_LLP64, "aarch64:llp64", 1,
                   &qel_aarch64_arch_list[2]),
    AARCH64_RECORD(32, 32, MACH_AARCH64_ILP32, "aarch64:ilp32", 0,
                   &qel_aarch64_arch_list[3]),
    AARCH64_RECORD(64, 64, MACH_AARCH64_8R, "aarch64:armv8-r", 0, nullptr),
};

// `index` must be the record's own position, since it forms the link to the next one. The 29 ends
// the chain and has to change together with the table and the static_assert below it.
#define ARM_RECORD(index, machine, name, is_default)                      \
  {32, 32, 8, ARCH_ARM, machine, "arm", name, 4, is_default,              \
   _qel_arm_pick_compatible, _qel_arm_matches_name, _qel_arch_zero_fill, \
   index + 1 < 29 ? &qel_arm_arch_list[index + 1] : nullptr, 0}

// Position and machine number part ways at index 11, because no record has number 11: "iwmmxt"
// sits at 11 with number 12. Number 0 occurs twice, and a lookup of 0 stops at the first, "arm".
const qel_arch_info qel_arm_arch_list[] = {
    ARM_RECORD(0, 0, "arm", 1),
    ARM_RECORD(1, 1, "armv2", 0),
    ARM_RECORD(2, 2, "armv2a", 0),
    ARM_RECORD(3, 3, "armv3", 0),
    ARM_RECORD(4, 4, "armv3m", 0),
    ARM_RECORD(5, 5, "armv4", 0),
    ARM_RECORD(6, 6, "armv4t", 0),
    ARM_RECORD(7, 7, "armv5", 0),
    ARM_RECORD(8, 8, "armv5t", 0),
    ARM_RECORD(9, 9, "armv5te", 0),
    ARM_RECORD(10, 10, "xscale", 0),
    ARM_RECORD(11, 12, "iwmmxt", 0),
    ARM_RECORD(12, 13, "iwmmxt2", 0),
    ARM_RECORD(13, 14, "armv5tej", 0),
    ARM_RECORD(14, 15, "armv6", 0),
    ARM_RECORD(15, 16, "armv6kz", 0),
    ARM_RECORD(16, 17, "armv6t2", 0),
    ARM_RECORD(17, 18, "armv6k", 0),
    ARM_RECORD(18, 19, "armv7", 0),
    ARM_RECORD(19, 20, "armv6-m", 0),
    ARM_RECORD(20, 21, "armv6s-m", 0),
    ARM_RECORD(21, 22, "armv7e-m", 0),
    ARM_RECORD(22, 23, "armv8-a", 0),
    ARM_RECORD(23, 24, "armv8-r", 0),
    ARM_RECORD(24, 25, "armv8-m.base", 0),
    ARM_RECORD(25, 26, "armv8-m.main", 0),
    ARM_RECORD(26, 27, "armv8.1-m.main", 0),
    ARM_RECORD(27, 28, "armv9-a", 0),
    ARM_RECORD(28, 0, "arm_any", 0),
};
static_assert(sizeof qel_arm_arch_list / sizeof qel_arm_arch_list[0] == 29);

// Maps a processor name to the machine number of its record; several names share one number.
// _qel_arm_matches_name searches it in sequence, so the order carries no meaning as long as names
// are unique.
const qel_arm_processor_name qel_arm_processor_names[] = {
    {0, "arm_any"},
    {1, "arm2"},
    {2, "arm250"}, {2, "arm3"},
    {3, "arm6"}, {3, "arm60"}, {3, "arm600"}, {3, "arm610"}, {3, "arm620"},
    {3, "arm7"}, {3, "arm70"}, {3, "arm700"}, {3, "arm700i"}, {3, "arm710"},
    {3, "arm7100"}, {3, "arm710c"}, {3, "arm720"}, {3, "arm7500"},
    {3, "arm7500fe"}, {3, "arm7d"}, {3, "arm7di"},
    {4, "arm7dm"}, {4, "arm7dmi"}, {4, "arm7m"},
    {5, "arm8"}, {5, "arm810"}, {5, "arm9"}, {5, "fa526"}, {5, "fa626"},
    {5, "sa1"}, {5, "strongarm"}, {5, "strongarm1"}, {5, "strongarm110"},
    {5, "strongarm1100"}, {5, "strongarm1110"},
    {6, "arm710t"}, {6, "arm720t"}, {6, "arm740t"}, {6, "arm7t"},
    {6, "arm7tdmi"}, {6, "arm7tdmi-s"}, {6, "arm920"}, {6, "arm920t"},
    {6, "arm922t"}, {6, "arm940t"}, {6, "arm9tdmi"}, {6, "ep9312"},
    {8, "arm1020t"}, {8, "arm10t"}, {8, "arm10tdmi"},
    {9, "arm946e"}, {9, "arm946e-r0"}, {9, "arm946e-s"}, {9, "arm966e"},
    {9, "arm966e-r0"}, {9, "arm966e-s"}, {9, "arm968e-s"}, {9, "arm9e"},
    {9, "arm9e-r0"}, {9, "arm1020"}, {9, "arm1020e"}, {9, "arm1022e"},
    {9, "arm10e"}, {9, "fa606te"}, {9, "fa616te"}, {9, "fa626te"},
    {9, "fa726te"}, {9, "fmp626"},
    {10, "i80200"}, {10, "xscale"},
    {12, "iwmmxt"},
    {13, "iwmmxt2"},
    {14, "arm926ej"}, {14, "arm926ejs"}, {14, "arm926ej-s"},
    {14, "arm1026ejs"}, {14, "arm1026ej-s"},
    {15, "arm1136j-s"}, {15, "arm1136js"}, {15, "arm1136jf-s"},
    {15, "arm1136jfs"},
    {16, "arm1176jz-s"}, {16, "arm1176jzf-s"},
    {17, "arm1156t2-s"}, {17, "arm1156t2f-s"},
    {18, "mpcore"}, {18, "mpcorenovfp"},
    {19, "cortex-a5"}, {19, "cortex-a7"}, {19, "cortex-a8"},
    {19, "cortex-a9"}, {19, "cortex-a12"}, {19, "cortex-a15"},
    {19, "cortex-a17"}, {19, "cortex-m3"}, {19, "cortex-r4"},
    {19, "cortex-r4f"}, {19, "cortex-r5"}, {19, "cortex-r7"},
    {19, "cortex-r8"}, {19, "marvell-pj4"}, {19, "marvell-whitney"},
    {21, "cortex-m0"}, {21, "cortex-m0plus"}, {21, "cortex-m1"},
    {22, "cortex-m4"}, {22, "cortex-m7"},
    {23, "cortex-a32"}, {23, "cortex-a35"}, {23, "cortex-a53"},
    {23, "cortex-a55"}, {23, "cortex-a57"}, {23, "cortex-a72"},
    {23, "cortex-a73"}, {23, "cortex-a75"}, {23, "cortex-a76"},
    {23, "cortex-a76ae"}, {23, "cortex-a77"}, {23, "cortex-a78"},
    {23, "cortex-a78ae"}, {23, "cortex-a78c"}, {23, "cortex-x1"},
    {23, "cortex-x1c"}, {23, "exynos-m1"}, {23, "xgene1"}, {23, "xgene2"},
    {24, "cortex-r52"}, {24, "cortex-r52plus"},
    {25, "cortex-m23"},
    {26, "cortex-m33"}, {26, "cortex-m35p"},
    {28, "cortex-a710"},
};
const size_t qel_arm_processor_name_count =
    sizeof qel_arm_processor_names / sizeof qel_arm_processor_names[0];
static_assert(sizeof qel_arm_processor_names /
                  sizeof qel_arm_processor_names[0] ==
              132);

// ---- record operations ----

const qel_arch_info *_qel_arch_pick_compatible(const qel_arch_info *a,
                                               const qel_arch_info *b) {
  // Records with different word sizes never mix; otherwise the higher machine number wins, and `a`
  // on a tie.
  if (a->arch != b->arch || a->word_bits != b->word_bits) return nullptr;
  return a->machine >= b->machine ? a : b;
}

namespace {

// Returns one of the two records, or null when they cannot be combined. A default record gives way
// to the more specific one: ARM 0 with 7 gives 7. Between two specific records the higher number
// wins, so 7 with 9 gives 9.
const qel_arch_info *pick_by_machine(const qel_arch_info *a,
                                     const qel_arch_info *b,
                                     bool check_data_model) {
  if (a->arch != b->arch) return nullptr;
  if (a->machine == b->machine) return a;
  // Numbers that differ in either bit of 0x60 are refused; only the AArch64 caller asks for this.
  // It must come before the default tests, which would otherwise pick one of the two.
  if (check_data_model && ((a->machine ^ b->machine) & 0x60)) return nullptr;
  if (a->is_default) return b;
  if (b->is_default) return a;
  return a->machine > b->machine ? a : b;
}

}  // namespace

const qel_arch_info *_qel_aarch64_pick_compatible(const qel_arch_info *a,
                                                  const qel_arch_info *b) {
  return pick_by_machine(a, b, true);
}

const qel_arch_info *_qel_arm_pick_compatible(const qel_arch_info *a,
                                              const qel_arch_info *b) {
  return pick_by_machine(a, b, false);
}

// Tries the accepted spellings from exact to loose: the architecture name (default record only),
// the display name, the two names joined with or without ':', and last a leading part of the
// architecture name followed by a part number.
bool _qel_arch_default_matches_name(const qel_arch_info *record,
                                    const char *text) {
  if (strcasecmp(text, record->arch_name) == 0 && record->is_default)
    return true;
  if (strcasecmp(text, record->display_name) == 0) return true;

  const char *display = record->display_name;
  const char *colon = strchr(display, ':');
  // For a display name "x:y" this accepts the text "xy". Indexing `text` by `prefix` is valid
  // because that many characters have just matched.
  if (colon) {
    // The display name with its ':' left out.
    size_t prefix = colon - display;
    if (strncasecmp(text, display, prefix) == 0 &&
        strcasecmp(text + prefix, colon + 1) == 0)
      return true;
  } else {
    // For architecture "x" and display name "y" both "x:y" and "xy" match.
    size_t arch_len = strlen(record->arch_name);
    if (strncasecmp(text, record->arch_name, arch_len) == 0) {
      const char *rest = text + arch_len;
      if (*rest == ':') ++rest;
      if (strcasecmp(rest, display) == 0) return true;
    }
  }

  const char *a = record->arch_name;
  const char *p = text;
  // Unlike the comparisons above, this one is case-sensitive. It may stop partway through the
  // architecture name, so a text that is only a leading part of it, even an empty one, matches the
  // default record.
  while (*a && *a == *p) {
    ++a;
    ++p;
  }
  if (*p == ':') ++p;
  if (*p == 0) return record->is_default != 0;
  // The cast keeps a negative char from reaching isdigit, whose behaviour would then be undefined.
  if (!isdigit(static_cast<unsigned char>(*p))) return false;

  unsigned long number = strtoul(p, nullptr, 10);
  struct numbered {
    unsigned long number;
    unsigned int arch;
    uint64_t machine;
  };
  static constexpr numbered table[] = {
      {3000, 7, 3000}, {4000, 7, 4000}, {6000, 17, 6000}, {5200, 2, 10},
      {5206, 2, 12},   {5307, 2, 12},   {5282, 2, 16},   {5407, 2, 18},
      {7410, 28, 45},  {7708, 28, 48},  {7729, 28, 61},  {7750, 28, 64},
      {68000, 2, 1},   {68010, 2, 3},   {68020, 2, 4},   {68030, 2, 5},
      {68040, 2, 6},   {68060, 2, 7},   {68332, 2, 8},
  };
  // The first row with the number decides: 68020 matches only a record with arch 2 and machine 4.
  // A number without a row matches nothing.
  for (const numbered &n : table)
    if (n.number == number)
      return record->arch == n.arch && record->machine == n.machine;
  return false;
}

namespace {

// When the text has a ':', the part before it must be a leading part of
// `arch`; answers the text to go on with, or NULL for no match.
const char *strip_arch_prefix(const char *text, const char *arch) {
  // With `arch` "arm", "arm:cortex-m4" goes on as "cortex-m4", "cortex-m4" stays as it is and
  // "foo:cortex-m4" gives NULL.
  const char *colon = strchr(text, ':');
  if (!colon) return text;
  size_t prefix = colon - text;
  if (prefix > strlen(arch) || strncasecmp(text, arch, prefix) != 0)
    return nullptr;
  return colon + 1;
}

}  // namespace

bool _qel_aarch64_matches_name(const qel_arch_info *record,
                               const char *text) {
  if (strcasecmp(text, record->display_name) == 0) return true;
  text = strip_arch_prefix(text, "aarch64");
  if (!text) return false;
  static constexpr const char *cores[] = {
      "cortex-x4",  "cortex-x3",    "cortex-a720", "cortex-a77",
      "cortex-a76ae", "cortex-a65ae", "cortex-a65", "cortex-a34"};
  // These cores belong to the record with machine 0, so for any other record a listed name is a
  // definite no.
  for (const char *core : cores)
    if (strcasecmp(text, core) == 0) return record->machine == 0;
  return strcasecmp(text, "aarch64") == 0 && record->is_default;
}

bool _qel_arm_matches_name(const qel_arch_info *record, const char *text) {
  if (strcasecmp(text, record->display_name) == 0) return true;
  text = strip_arch_prefix(text, "arm");
  if (!text) return false;
  for (size_t i = 0; i < qel_arm_processor_name_count; ++i)
    if (strcasecmp(text, qel_arm_processor_names[i].name) == 0) {
      // "cortex-m4" has number 22 in the table, so only the "armv7e-m" record accepts it. For
      // other records the break leads to the test for the bare "arm", which a processor name
      // fails.
      if (qel_arm_processor_names[i].machine == record->machine) return true;
      break;
    }
  return strcasecmp(text, "arm") == 0 && record->is_default;
}

void *_qel_arch_zero_fill(qel_size_type count, bool, bool) {
  // At least one byte is requested, so a null result can only mean that memory ran out. The buffer
  // comes from calloc and is released with free.
  void *buffer = calloc(1, count ? count : 1);
  if (!buffer) qel_set_error(QEL_E_NO_MEMORY);
  return buffer;
}

// ---- lookups ----

namespace {

// Stops at the first record `accept` says yes to; a test that always answers false therefore
// visits the whole of both lists.
template <typename F>
const qel_arch_info *first_record(F accept) {
  for (const qel_arch_info *list : {&qel_aarch64_arch_list[0],
                                    &qel_arm_arch_list[0]})
    for (const qel_arch_info *r = list; r; r = r->next)
      if (accept(r)) return r;
  return nullptr;
}

}  // namespace

// A text that several records would accept goes to the earliest one. A null text finds nothing.
const qel_arch_info *qel_find_arch_by_string(const char *text) {
  if (!text) return nullptr;
  return first_record(
      [&](const qel_arch_info *r) { return r->matches_name(r, text); });
}

// Machine 0 also accepts the architecture's default record, whatever its own number. ARM 19 gives
// "armv7"; ARM 11 gives null.
const qel_arch_info *qel_lookup_arch(unsigned int arch, uint64_t machine) {
  return first_record([&](const qel_arch_info *r) {
    return r->arch == arch &&
           (r->machine == machine || (machine == 0 && r->is_default));
  });
}

const char **qel_list_arch_names() {
  size_t count = 0;
  // The comma expression counts the record and then answers false, which keeps the walk going.
  first_record([&](const qel_arch_info *) { return ++count, false; });
  // One slot more for the closing NULL. The caller frees the array but not the strings, which
  // belong to the constant records.
  auto **names =
      static_cast<const char **>(malloc((count + 1) * sizeof(const char *)));
  if (!names) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  size_t i = 0;
  first_record([&](const qel_arch_info *r) {
    names[i++] = r->display_name;
    return false;
  });
  names[i] = nullptr;
  return names;
}

// The answer is a string even for an unknown pair, so it can be printed without a test.
const char *qel_printable_arch_mach(unsigned int arch, uint64_t machine) {
  const qel_arch_info *r = qel_lookup_arch(arch, machine);
  return r ? r->display_name : "UNKNOWN!";
}

unsigned int qel_arch_mach_octets_per_byte(unsigned int arch,
                                           uint64_t machine) {
  const qel_arch_info *r = qel_lookup_arch(arch, machine);
  // An unknown pair counts as one octet per byte, so the result can be used as a divisor.
  return r ? r->byte_bits / 8 : 1;
}

// ---- through a file ----

void qel_set_arch_record(qel *file, const qel_arch_info *record) {
  file->arch_info = record;
}

bool _qel_set_arch_and_machine(qel *file, unsigned int arch,
                               uint64_t machine) {
  file->arch_info = qel_lookup_arch(arch, machine);
  if (file->arch_info) return true;
  // The file is left with the unknown record and not with null, so the accessors below keep
  // working after a failure. Callers for which ARCH_UNKNOWN is acceptable must allow for the
  // false.
  file->arch_info = &qel_unknown_arch;
  qel_set_error(QEL_E_BAD_VALUE);
  return false;
}

unsigned int qel_arch_of(const qel *file) { return file->arch_info->arch; }
uint64_t qel_machine_of(const qel *file) { return file->arch_info->machine; }
unsigned int qel_byte_bits_of(const qel *file) {
  return file->arch_info->byte_bits;
}
unsigned int qel_address_bits_of(const qel *file) {
  return file->arch_info->address_bits;
}
const qel_arch_info *qel_arch_record_of(const qel *file) {
  return file->arch_info;
}
const char *qel_printable_name(const qel *file) {
  return file->arch_info->display_name;
}

// An ELF section flagged SECTION_OCTET_ADDRESSED counts in octets whatever the architecture says.
// `section` may be null, which leaves the architecture's value.
unsigned int qel_octets_per_byte_of(const qel *file, const asection *section) {
  if (section && file->target && file->target->flavour == FLAVOUR_ELF &&
      (section->flags & SECTION_OCTET_ADDRESSED))
    return 1;
  return qel_arch_mach_octets_per_byte(qel_arch_of(file), qel_machine_of(file));
}

// For ELF the target's class decides, provided the hook is set; otherwise the architecture's
// address width is rounded up to 32 or 64.
unsigned int qel_file_class_bits(const qel *file) {
  if (file->target && file->target->flavour == FLAVOUR_ELF &&
      qel_elf_hooks.class_address_bits)
    return qel_elf_hooks.class_address_bits(file->target);
  return file->arch_info->address_bits <= 32 ? 32 : 64;
}

// The buffer must hold 17 bytes: sixteen digits and the NUL. In a 32-bit file 0x1234 becomes
// "00001234" and higher bits are masked off, so that the width stays at eight digits.
void qel_format_address(const qel *file, char *buffer, qel_vma value) {
  if (qel_file_class_bits(file) == 32)
    sprintf(buffer, "%08lx", static_cast<unsigned long>(value & 0xffffffff));
  else
    sprintf(buffer, "%016lx", static_cast<unsigned long>(value));
}

void qel_print_address(const qel *file, FILE *stream, qel_vma value) {
  char buffer[24];
  qel_format_address(file, buffer, value);
  fputs(buffer, stream);
}

const qel_arch_info *qel_arch_compatible_files(const qel *a, const qel *b,
                                               bool accept_unknowns) {
  const qel_arch_info *ra = a->arch_info, *rb = b->arch_info;
  // With both architectures known, the first file's record decides through its own function, which
  // may still answer null.
  if (ra->arch != ARCH_UNKNOWN && rb->arch != ARCH_UNKNOWN)
    return ra->pick_compatible(ra, rb);
  // If both are unknown, `a` is taken as the unknown one and the answer is b's record, itself
  // unknown.
  const qel *unknown = ra->arch == ARCH_UNKNOWN ? a : b;
  const qel *other = unknown == a ? b : a;
  bool plugin = unknown->state.plugin_state == 1 ||
                unknown->state.plugin_state == 2;
  bool binary = unknown->target && strcmp(unknown->target->name, "binary") == 0;
  // An unknown file is tolerated if the caller allows it, if its plugin_state is 1 or 2, or if its
  // target is "binary", which carries no architecture. The other file's record then stands for the
  // pair; in other cases the files are incompatible.
  if (accept_unknowns || plugin || binary) return other->arch_info;
  return nullptr;
}
