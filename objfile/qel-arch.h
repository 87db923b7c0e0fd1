// Architecture records: the constant AArch64 and ARM record lists and the
// "unknown" record, lookups by name and by number, the per-file
// accessors, address printing, and the ARM helpers for machine merging,
// architecture notes and mapping symbols.
#pragma once

#include <cstdio>

#include "objfile/qel-types.h"

// Describes processor variants as constant records and declares the calls that find such a record,
// attach it to a file and read its properties back. Each record carries plain values plus function
// pointers, so generic code can match names, pick between two records or make fill bytes without
// knowing the architecture. Records of one list are linked through `next`. A file gets its record
// either directly or from an architecture and machine pair, and the per-file accessors take the
// file as their argument.
struct qel_arch_info {
  uint32_t word_bits;
  uint32_t address_bits;
  uint32_t byte_bits;
  uint32_t arch;  // qel_architecture
  // Meaningful only together with `arch`: 1 is MACH_AARCH64_8R for one architecture and MACH_ARM_2
  // for the other.
  uint64_t machine;
  const char *arch_name;
  const char *display_name;
  uint32_t section_align_power;
  uint8_t is_default;
  // The three `_pick_compatible` functions declared below share this signature, so a change here
  // must be made to them too.
  const qel_arch_info *(*pick_compatible)(const qel_arch_info *a,
                                          const qel_arch_info *b);
  bool (*matches_name)(const qel_arch_info *record, const char *text);
  void *(*make_fill)(qel_size_type count, bool big_endian, bool code);
  const qel_arch_info *next;
  uint32_t reserved;
};

// AArch64 machine numbers.
enum : uint64_t {
  MACH_AARCH64 = 0,
  MACH_AARCH64_8R = 1,
  MACH_AARCH64_ILP32 = 0x20,
  MACH_AARCH64_LLP64 = 0x40,
};

// ARM machine numbers (no record has 11).
enum : uint64_t {
  // These numbers follow neither the architecture version nor a steady step: version 4T is 6, 5 is
  // 7 and 6 is 15. Use the constants, not arithmetic on versions.
  MACH_ARM_UNKNOWN = 0,
  MACH_ARM_2 = 1,
  MACH_ARM_2A = 2,
  MACH_ARM_3 = 3,
  MACH_ARM_3M = 4,
  MACH_ARM_4 = 5,
  MACH_ARM_4T = 6,
  MACH_ARM_5 = 7,
  MACH_ARM_5T = 8,
  MACH_ARM_5TE = 9,
  MACH_ARM_XSCALE = 10,
  MACH_ARM_IWMMXT = 12,
  MACH_ARM_IWMMXT2 = 13,
  MACH_ARM_5TEJ = 14,
  MACH_ARM_6 = 15,
  MACH_ARM_6KZ = 16,
  MACH_ARM_6T2 = 17,
  MACH_ARM_6K = 18,
  MACH_ARM_7 = 19,
  MACH_ARM_6M = 20,
  MACH_ARM_6SM = 21,
  MACH_ARM_7EM = 22,
  MACH_ARM_8 = 23,
  MACH_ARM_8R = 24,
  MACH_ARM_8M_BASE = 25,
  MACH_ARM_8M_MAIN = 26,
  MACH_ARM_8_1M_MAIN = 27,
  MACH_ARM_9 = 28,
};

extern const qel_arch_info qel_unknown_arch;
extern const qel_arch_info qel_aarch64_arch_list[];  // 4 records, chained
// An array index is not a machine number, since 11 has no record; a search has to compare
// `machine`.
extern const qel_arch_info qel_arm_arch_list[];      // 29 records, chained

struct qel_arm_processor_name {
  uint64_t machine;
  const char *name;
};
// The array is declared without a bound, so `sizeof` cannot give its length here; loops need the
// separate count.
extern const qel_arm_processor_name qel_arm_processor_names[];
extern const size_t qel_arm_processor_name_count;

// ---- record operations ----
const qel_arch_info *_qel_arch_pick_compatible(const qel_arch_info *a,
                                               const qel_arch_info *b);
const qel_arch_info *_qel_aarch64_pick_compatible(const qel_arch_info *a,
                                                  const qel_arch_info *b);
const qel_arch_info *_qel_arm_pick_compatible(const qel_arch_info *a,
                                              const qel_arch_info *b);
bool _qel_arch_default_matches_name(const qel_arch_info *record,
                                    const char *text);
bool _qel_aarch64_matches_name(const qel_arch_info *record, const char *text);
bool _qel_arm_matches_name(const qel_arch_info *record, const char *text);
void *_qel_arch_zero_fill(qel_size_type count, bool big_endian, bool code);

// ---- lookups ----
const qel_arch_info *qel_find_arch_by_string(const char *text);
const qel_arch_info *qel_lookup_arch(unsigned int arch, uint64_t machine);
const char **qel_list_arch_names();  // heap array, NULL-terminated
const char *qel_printable_arch_mach(unsigned int arch, uint64_t machine);
unsigned int qel_arch_mach_octets_per_byte(unsigned int arch,
                                           uint64_t machine);

// ---- through a file ----
void qel_set_arch_record(qel *file, const qel_arch_info *record);
bool _qel_set_arch_and_machine(qel *file, unsigned int arch,
                               uint64_t machine);
unsigned int qel_arch_of(const qel *file);
uint64_t qel_machine_of(const qel *file);
unsigned int qel_byte_bits_of(const qel *file);
unsigned int qel_address_bits_of(const qel *file);
const qel_arch_info *qel_arch_record_of(const qel *file);
const char *qel_printable_name(const qel *file);
unsigned int qel_octets_per_byte_of(const qel *file, const asection *section);
unsigned int qel_file_class_bits(const qel *file);
// No buffer size is passed, so the caller must provide room for the whole formatted address.
void qel_format_address(const qel *file, char *buffer, qel_vma value);
void qel_print_address(const qel *file, FILE *stream, qel_vma value);
const qel_arch_info *qel_arch_compatible_files(const qel *a, const qel *b,
                                               bool accept_unknowns);

// ---- ARM helpers ----
bool qel_arm_merge_machine_numbers(qel *input, qel *output);
uint64_t qel_arm_machine_from_note(qel *file, const char *section_name);
bool qel_arm_refresh_arch_note(qel *file, const char *section_name);

// Marker-symbol kinds.
enum : unsigned int {
  // Each kind is its own bit, so a `kinds` argument can combine them: MARKER_MAPPING |
  // MARKER_OTHER is 5.
  MARKER_MAPPING = 1,
  MARKER_TAG = 2,
  MARKER_OTHER = 4,
};
bool qel_aarch64_marker_symbol_test(const char *name, unsigned int kinds);
bool qel_arm_marker_symbol_test(const char *name, unsigned int kinds);
