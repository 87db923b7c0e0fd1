// The target list (also the scan order of identification), the default
// target, name resolution by exact name or configuration triplet, and the
// queries over the list.
#include <fnmatch.h>

#include <cstdlib>
#include <cstring>

#include "objfile/qel-arch.h"
#include "objfile/qel-core.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-target.h"

// Turns a name into a target vector and answers queries about the known vectors. Lookup first
// compares exact names down this null-terminated list, then matches the name against the triplet
// patterns in table order. qel_resolve_target puts the environment and the default in front of
// that lookup and records the outcome in the file; the information and page-size queries go
// through it. The default is shared, changeable state: qel_set_default_target replaces it for
// later resolutions and leaves files already resolved as they are.
const qel_target_vector *const qel_target_list[QEL_TARGET_COUNT + 1] = {
    &aarch64_elf64_le_vec, &aarch64_elf64_be_vec, &aarch64_elf32_le_vec,
    &aarch64_elf32_be_vec, &arm_elf32_le_vec,     &arm_elf32_be_vec,
    &aarch64_pei_le_vec,   &aarch64_pe_le_vec,    &elf64_le_vec,
    &elf64_be_vec,         &elf32_le_vec,         &elf32_be_vec,
    &srec_vec,             &symbolsrec_vec,       &verilog_vec,
    &tekhex_vec,           &binary_vec,           &ihex_vec,
    &plugin_vec,           nullptr,
};

// Element 0 is the current default and is overwritten by qel_set_default_target; element 1 stays
// null as the terminator.
const qel_target_vector *qel_default_targets[2] = {&aarch64_elf64_le_vec,
                                                   nullptr};

// Order matters twice here. The first matching pattern wins, so "armeb-*-eabi*" has to stand
// before "arm*-*-eabi*", or armeb-none-eabi would get the little-endian vector. A null target
// borrows the next non-null one below it, so a row inserted into such a run can change what the
// rows above it resolve to, and the last row needs a target of its own.
const qel_target_triplet qel_target_triplets[] = {
    {"aarch64-*-elf", nullptr},
    {"aarch64-*-linux*", nullptr},
    {"aarch64-*-netbsd*", nullptr},
    {"aarch64-*-gnu*", nullptr},
    {"aarch64-*-nto*", nullptr},
    {"aarch64-*-rtems*", nullptr},
    {"aarch64-*-genode*", &aarch64_elf64_le_vec},
    {"aarch64-*-pe*", nullptr},
    {"aarch64-*-mingw*", &aarch64_pe_le_vec},
    {"aarch64_be-*-elf", nullptr},
    {"aarch64_be-*-linux*", nullptr},
    {"aarch64_be-*-netbsd*", &aarch64_elf64_be_vec},
    {"aarch64-*-freebsd*", nullptr},
    {"aarch64-*-openbsd*", nullptr},
    {"aarch64-*-fuchsia*", nullptr},
    {"aarch64-*-phoenix*", &aarch64_elf64_le_vec},
    {"aarch64-*-haiku*", &aarch64_elf64_le_vec},
    {"arm-*-fuchsia*", &arm_elf32_le_vec},
    {"arm*-*-haiku*", &arm_elf32_le_vec},
    {"armeb-*-netbsd*", &arm_elf32_be_vec},
    {"arm-*-netbsd*", nullptr},
    {"arm-*-openbsd*", &arm_elf32_le_vec},
    {"arm-*-nto*", nullptr},
    {"nto*arm*", &arm_elf32_le_vec},
    {"arm-*-phoenix*", &arm_elf32_le_vec},
    {"armeb-*-elf", nullptr},
    {"arm*b-*-freebsd*", nullptr},
    {"arm*b-*-linux-*", nullptr},
    {"armeb-*-eabi*", &arm_elf32_be_vec},
    {"arm-*-kaos*", &arm_elf32_le_vec},
    {"arm-*-elf", nullptr},
    {"arm*-*-freebsd*", nullptr},
    {"arm*-*-linux-*", nullptr},
    {"arm*-*-conix*", nullptr},
    {"arm*-*-uclinux*", nullptr},
    {"arm-*-kfreebsd*-gnu", nullptr},
    {"arm*-*-eabi*", nullptr},
    {"arm-*-rtems*", nullptr},
    {"arm*-*-uclinuxfdpiceabi", &arm_elf32_le_vec},
    {"arm9e-*-elf", &arm_elf32_le_vec},
};
const size_t qel_target_triplet_count =
    sizeof qel_target_triplets / sizeof qel_target_triplets[0];
// Adding or removing a row fails to compile until this number is changed too.
static_assert(sizeof qel_target_triplets / sizeof qel_target_triplets[0] ==
              40);

// Returns null with QEL_E_BAD_TARGET for a null name and for one that matches neither a vector nor
// a pattern. Exact vector names take precedence over patterns.
const qel_target_vector *_qel_lookup_target_name(const char *name) {
  if (name) {
    for (int i = 0; qel_target_list[i]; ++i)
      if (strcmp(qel_target_list[i]->name, name) == 0)
        return qel_target_list[i];
    for (size_t i = 0; i < qel_target_triplet_count; ++i) {
      // With flags 0 a '*' also matches '-' and '/', so "aarch64-*-linux*" accepts
      // aarch64-unknown-linux-gnu.
      if (fnmatch(qel_target_triplets[i].pattern, name, 0) != 0) continue;
      // Starts at the matching row itself and walks down to the first target. For example,
      // aarch64-none-elf matches the first row, which is null, and ends at the genode row with
      // aarch64_elf64_le_vec.
      for (size_t j = i; j < qel_target_triplet_count; ++j)
        if (qel_target_triplets[j].target) return qel_target_triplets[j].target;
      break;
    }
  }
  qel_set_error(QEL_E_BAD_TARGET);
  return nullptr;
}

const qel_target_vector *qel_default_target() {
  return qel_default_targets[0] ? qel_default_targets[0]
                                : &aarch64_elf64_le_vec;
}

// A null name is replaced by the WEXTARGET variable; if that is unset too, or the name is
// "default", the default target is used and the file is marked as defaulted. The file may be null
// when just the vector is wanted.
const qel_target_vector *qel_resolve_target(const char *name, qel *file) {
  if (!name) name = getenv("WEXTARGET");
  if (!name || strcmp(name, "default") == 0) {
    const qel_target_vector *target = qel_default_target();
    if (file) {
      file->target = target;
      file->state.target_defaulted = 1;
    }
    return target;
  }
  const qel_target_vector *target = _qel_lookup_target_name(name);
  if (file) {
    // An explicit name clears the defaulted mark even when the lookup fails; file->target then
    // keeps its previous value.
    file->state.target_defaulted = 0;
    if (target) file->target = target;
  }
  return target;
}

// Naming the current default succeeds without a lookup. When the lookup fails, which includes a
// null name, the old default stays in force and the error is already set.
bool qel_set_default_target(const char *name) {
  if (qel_default_targets[0] && name &&
      strcmp(qel_default_targets[0]->name, name) == 0)
    return true;
  const qel_target_vector *target = _qel_lookup_target_name(name);
  if (!target) return false;
  qel_default_targets[0] = target;
  return true;
}

namespace {

// The text occurs in the display name at its start or right after a ':'
// and ends it.
bool display_name_ends_with(const char *display, const char *text) {
  size_t dl = strlen(display), tl = strlen(text);
  if (tl > dl || strcmp(display + dl - tl, text) != 0) return false;
  // With "aarch64:ilp32" and "ilp32" the character at 13 - 5 - 1 = 7 is the ':', so it matches;
  // "lp32" finds 'i' at index 8 and is refused.
  return tl == dl || display[dl - tl - 1] == ':';
}

// Drops the target name's part up to the first '-', then retries with trailing '-' parts cut off
// until an architecture matches. "pe-aarch64-little" is tried as "aarch64-little", then as
// "aarch64". A name without a dash is tried whole, and null means that nothing matched.
const char *arch_name_for(const char *target_name) {
  const char **names = qel_list_arch_names();
  if (!names) return nullptr;
  const char *found = nullptr;
  auto search = [&](const char *text) {
    for (int i = 0; names[i] && !found; ++i)
      if (display_name_ends_with(names[i], text)) found = names[i];
    return found != nullptr;
  };
  const char *dash = strchr(target_name, '-');
  if (!dash) {
    search(target_name);
  } else {
    char text[50];
    snprintf(text, sizeof text, "%s", dash + 1);
    if (!search(text)) {
      for (char *cut = strrchr(text, '-'); cut; cut = strrchr(text, '-')) {
        *cut = 0;
        if (search(text)) break;
      }
    }
  }
  // Just the array is freed; found points at one of the strings, not into the array.
  free(names);
  return found;
}

}  // namespace

const qel_target_vector *qel_target_info(const char *name, qel *file,
                                         bool *big_endian,
                                         int *symbol_prefix,
                                         const char **arch_name) {
  // The outputs get their "unknown" values first, so a failed resolution still leaves them
  // defined. Prefix -1 differs from 0, which a resolved target can report.
  if (big_endian) *big_endian = false;
  if (symbol_prefix) *symbol_prefix = -1;
  if (arch_name) *arch_name = nullptr;
  const qel_target_vector *target = qel_resolve_target(name, file);
  if (!target) return nullptr;
  if (big_endian) *big_endian = target->data_byte_order == QEL_ENDIAN_BIG;
  if (symbol_prefix) *symbol_prefix = target->symbol_prefix_char;
  if (arch_name) *arch_name = arch_name_for(target->name);
  return target;
}

// The caller frees the array but not the strings, which belong to the vectors. The loop runs
// through index QEL_TARGET_COUNT to copy the terminator as well.
const char **qel_list_target_names() {
  auto **names = static_cast<const char **>(
      malloc((QEL_TARGET_COUNT + 1) * sizeof(const char *)));
  if (!names) {
    qel_set_error(QEL_E_NO_MEMORY);
    return nullptr;
  }
  for (int i = 0; i <= QEL_TARGET_COUNT; ++i)
    names[i] = qel_target_list[i] ? qel_target_list[i]->name : nullptr;
  return names;
}

// Stops at the first vector the predicate accepts. Null means none was accepted, and no error is
// set for that.
const qel_target_vector *qel_for_each_target(
    bool (*predicate)(const qel_target_vector *target, void *data),
    void *data) {
  for (int i = 0; qel_target_list[i]; ++i)
    if (predicate(qel_target_list[i], data)) return qel_target_list[i];
  return nullptr;
}

// Resolves without a file, so no file state changes. The result is 0 for an unresolved name, a
// target that is not ELF, or an ELF target while the hook is not installed.
qel_vma qel_target_max_page_size(const char *name) {
  const qel_target_vector *target = qel_resolve_target(name, nullptr);
  if (target && target->flavour == FLAVOUR_ELF && qel_elf_hooks.max_page_size)
    return qel_elf_hooks.max_page_size(target);
  return 0;
}

qel_vma qel_target_common_page_size(const char *name) {
  const qel_target_vector *target = qel_resolve_target(name, nullptr);
  if (target && target->flavour == FLAVOUR_ELF &&
      qel_elf_hooks.common_page_size)
    return qel_elf_hooks.common_page_size(target);
  return 0;
}
