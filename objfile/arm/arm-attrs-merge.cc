// The link-time merge of ARM inputs into the output: their EABI
// attributes tag by tag (architecture, floating point, ABI choices), then
// the EABI version and flag bits of e_flags.
#include <cstring>

#include "objfile/arm/elf32-arm.h"
#include "objfile/elf/elf-attrs-merge.h"
#include "objfile/elf/elf-attrs-write.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"

// Folds one input at a time into state kept on the output, so a kept value and the file named in a
// message can depend on input order. The entry, elf32_arm_merge_file_flags, screens the pair,
// merges attributes where the input has its own section for them, and goes on to e_flags only if
// that succeeded. The first input's attributes are copied whole, and output slot 0 marks that this
// has happened. Later inputs go through merge_tag in ascending tag order, which matters because
// some tags read lower ones already merged. attr_origin and flags_origin remember which input
// supplied a value, so that conflicts can name it.
const char *const arm_cpu_arch_names[23] = {
    "Pre v4",       "ARM v4",           "ARM v4T",
    "ARM v5T",      "ARM v5TE",         "ARM v5TEJ",
    "ARM v6",       "ARM v6KZ",         "ARM v6T2",
    "ARM v6K",      "ARM v7",           "ARM v6-M",
    "ARM v6S-M",    "ARM v7E-M",        "ARM v8",
    "ARM v8-R",     "ARM v8-M.baseline", "ARM v8-M.mainline",
    "ARM v8.1-A",   "ARM v8.2-A",       "ARM v8.3-A",
    "ARM v8.1-M.mainline", "ARM v9"};

namespace {

enum : int {
  Tag_CPU_raw_name = 4,
  Tag_CPU_name = 5,
  Tag_CPU_arch = 6,
  Tag_CPU_arch_profile = 7,
  Tag_FP_arch = 10,
  Tag_ABI_PCS_R9_use = 14,
  Tag_ABI_FP_number_model = 23,
  Tag_ABI_HardFP_use = 27,
  Tag_ABI_VFP_args = 28,
  Tag_MPextension_use = 42,
  Tag_DIV_use = 44,
  Tag_also_compatible_with = 65,
  Tag_MPextension_use_legacy = 70,
};

// One past the last real architecture value, so it has no entry in arm_cpu_arch_names. It exists
// only while two architectures are being combined; merge_cpu_arch splits it back into v4T plus a
// secondary v6-M before anything is stored.
constexpr int ARCH_PSEUDO_V4T_V6M = 23;  // v4T also compatible with v6-M
constexpr int ARCH_V4T = 2, ARCH_V6M = 11;

// Returns a reference into the file's own table, so writing through it changes the file. The tag
// is not checked here and must be below OBJ_ATTR_V1_SLOTS.
obj_attr_v1_t &slot(qel *file, int tag) {
  return elf_tdata(file)->known_obj_attributes[OBJ_ATTR_PROC][tag];
}

// The file a message about the output's merged attributes names: the
// input they came from, the one a user can look at.
qel *attrs_source(qel *output) {
  const elf_output_state *o = elf_tdata(output)->o;
  return o && o->obj_attrs_origin ? o->obj_attrs_origin : output;
}

// The input the output's value of TAG came from.
qel *tag_source(qel *output, int tag) {
  qel *origin = elf32_arm_tdata(output)->attr_origin[tag];
  return origin ? origin : attrs_source(output);
}

// Keeps a bare pointer to the input, so that input has to stay valid for as long as later merges
// may name it.
void set_tag_source(qel *output, int tag, qel *input) {
  elf32_arm_tdata(output)->attr_origin[tag] = input;
}

// Strings are compared by content because a merged value is a copy with a different address. A
// null string equals only another null, not an empty one.
bool same_value(const obj_attr_v1_t &a, const obj_attr_v1_t &b) {
  if (a.i != b.i || (a.s == nullptr) != (b.s == nullptr)) return false;
  return !a.s || strcmp(a.s, b.s) == 0;
}

qel *flags_source(qel *output) {
  qel *origin = elf32_arm_tdata(output)->flags_origin;
  return origin ? origin : output;
}

// Merged architecture by newer architecture H (rows 8..23) and older L.
// Rows end at L = H.  Values 18-20 have their own rows: equal values
// merge to themselves, anything else conflicts.
constexpr signed char X = -1;
// Each row is indexed by the older value, and the answer may be neither side. v6KZ (7) with v6T2
// (8) gives 10, v7; v6KZ with v6K (9) gives 7, the numerically lower value; v4T (2) with v6-M (11)
// gives 9, v6K. X marks a pair with no common architecture.
const signed char *combination_row(int high) {
  static const signed char v6t2[] = {8, 8, 8, 8, 8, 8, 8, 10, 8};
  static const signed char v6k[] = {9, 9, 9, 9, 9, 9, 9, 7, 10, 9};
  static const signed char v7[] = {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10};
  static const signed char v6m[] = {X, X, 9, 9, 9, 9, 9, 7, 10, 9, 10, 11};
  static const signed char v6sm[] = {X, X, 9, 9, 9, 9, 9, 7, 10, 9, 10, 12, 12};
  static const signed char v7em[] = {X,  X,  13, 13, 13, 13, 13,
                                     13, 13, 13, 13, 13, 13, 13};
  static const signed char v8[] = {14, 14, 14, 14, 14, 14, 14, 14,
                                   14, 14, 14, 14, 14, 14, 14};
  static const signed char v8r[] = {15, 15, 15, 15, 15, 15, 15, 15,
                                    15, 15, 15, 15, 15, 15, 14, 15};
  static const signed char v8mb[] = {X, X, X, X,  X,  X, X, X, X,
                                     X, X, 16, 16, X, X, X, 16};
  static const signed char v8mm[] = {X,  X,  X,  X,  X, X, X,  X,  X,
                                     X, 17, 17, 17, 17, X, X, 17, 17};
  static const signed char v81a[] = {X, X, X, X, X, X, X, X, X, X,
                                     X, X, X, X, X, X, X, X, 18};
  static const signed char v82a[] = {X, X, X, X, X, X, X, X, X, X,
                                     X, X, X, X, X, X, X, X, X, 19};
  static const signed char v83a[] = {X, X, X, X, X, X, X, X, X, X, X,
                                     X, X, X, X, X, X, X, X, X, 20};
  static const signed char v81mm[] = {X,  X,  X,  X,  X,  X,  X,  X,
                                      X,  X,  21, 21, 21, 21, X,  X,
                                      21, 21, X,  X,  X,  21};
  static const signed char v9[] = {22, 22, 22, 22, 22, 22, 22, 22,
                                   22, 22, 22, 22, 22, 22, 22, 22,
                                   22, 22, 22, 22, 22, 22, 22};
  static const signed char pseudo[] = {X,  X,  2,  3,  4,  5,  6,  7,
                                       8,  9,  10, 11, 12, 13, 14, X,
                                       16, 17, X,  X,  X,  21, 22, 23};
  static const signed char *const rows[] = {
      v6t2, v6k,  v7,   v6m,  v6sm,  v7em, v8, v8r,
      v8mb, v8mm, v81a, v82a, v83a, v81mm, v9, pseudo};
  // The caller must pass 8..23 and then index with a value no greater than high, since the rows
  // have different lengths. For example 23 selects index 15, the pseudo row.
  return rows[high - 8];
}

// The value a file's Tag_also_compatible_with names for Tag_CPU_arch, or
// -1.
int secondary_arch(qel *file) {
  // The string holds a tag byte followed by its value. Only the form with a one-byte value below
  // 128 and nothing after it is understood. A value of 0 would look like the end of the string, so
  // it also gives -1.
  const char *s = slot(file, Tag_also_compatible_with).s;
  if (s && s[0] == Tag_CPU_arch && s[1] && (unsigned char)s[1] < 128 &&
      s[2] == 0)
    return (unsigned char)s[1];
  return -1;
}

void set_secondary_arch(qel *output, int arch) {
  obj_attr_v1_t &a = slot(output, Tag_also_compatible_with);
  // A negative value means there is no secondary architecture, so the output's string is dropped.
  if (arch < 0) {
    a.s = nullptr;
    return;
  }
  char text[3] = {char(Tag_CPU_arch), char(arch), 0};
  // The text is a local array, so the output needs its own copy. For v6-M the bytes are 6, 11, 0,
  // which secondary_arch reads back as 11.
  a.s = _qel_elf_attr_copy_string(output, text);
  a.kind = ATTR_TYPE_FLAG_STR_VAL;
}

// Folds the pair v4T and v6-M, in either order, into the single value 23 so that one table lookup
// can treat it as an architecture. Any other secondary value has no effect on the merge.
int with_pseudo(int arch, int secondary) {
  if ((arch == ARCH_V4T && secondary == ARCH_V6M) ||
      (arch == ARCH_V6M && secondary == ARCH_V4T))
    return ARCH_PSEUDO_V4T_V6M;
  return arch;
}

const char *arch_name(int arch) {
  return arch >= 0 && arch <= 22 ? arm_cpu_arch_names[arch] : "";
}

// -1 on a conflict (reported here).
int merge_cpu_arch(qel *input, qel *output, int old_arch, int new_arch) {
  int old_secondary = secondary_arch(output);
  // Both sides are folded before comparing. An output of v4T also compatible with v6-M becomes 23;
  // against a plain v6-M input (11) the pseudo row gives 11, so the result is v6-M with no
  // secondary left.
  int old_value = with_pseudo(old_arch, old_secondary);
  int new_value = with_pseudo(new_arch, secondary_arch(input));
  int high = old_value > new_value ? old_value : new_value;
  int low = old_value > new_value ? new_value : old_value;
  int result, secondary = old_secondary;
  // Up to v6KZ the larger value covers the smaller one, so no table row is needed. Here the
  // output's secondary string is written back as it was.
  if (high <= 7) {
    result = high;
  } else {
    result = combination_row(high)[low];
    if (result < 0) {
      _qel_report_error("error: conflicting CPU architectures %s vs %s in %pB",
                        arch_name(old_value), arch_name(new_value), input);
      return -1;
    }
    // Two sides that both carry the pair merge to 23 again, which must be split because
    // Tag_CPU_arch can hold only a real architecture. Any other table result drops the secondary.
    if (result == ARCH_PSEUDO_V4T_V6M) {
      result = ARCH_V4T;
      secondary = ARCH_V6M;
    } else {
      secondary = -1;
    }
  }
  set_secondary_arch(output, secondary);
  return result;
}

// Keeps the CPU names in step with the merged architecture. They stay with the output if its
// architecture won, come from the input if that one won, and are cleared if the table gave a third
// value, since neither CPU name then describes the result.
void merge_cpu_names(qel *input, qel *output, int result, int old_arch,
                     int new_arch) {
  obj_attr_v1_t &name = slot(output, Tag_CPU_name);
  obj_attr_v1_t &raw = slot(output, Tag_CPU_raw_name);
  if (result == old_arch) {
    // kept
  } else if (result == new_arch) {
    const char *in_name = slot(input, Tag_CPU_name).s;
    const char *in_raw = slot(input, Tag_CPU_raw_name).s;
    name.s = in_name ? _qel_elf_attr_copy_string(output, in_name) : nullptr;
    raw.s = in_raw ? _qel_elf_attr_copy_string(output, in_raw) : nullptr;
  } else {
    name.s = nullptr;
    raw.s = nullptr;
  }
  // Fills in the generic architecture name when no CPU name is left, including when the winning
  // side had none. The raw name gets no such substitute.
  if (!name.s && result <= 22) {
    name.s = _qel_elf_attr_copy_string(output, arm_cpu_arch_names[result]);
    name.kind = ATTR_TYPE_FLAG_STR_VAL;
  }
}

struct vfp_version {
  int version, registers;
};
constexpr vfp_version vfp_versions[] = {{0, 0},  {1, 16}, {2, 16},
                                        {3, 32}, {3, 16}, {4, 32},
                                        {4, 16}, {8, 32}, {8, 16}};

// Merges Tag_FP_arch and Tag_ABI_HardFP_use together, because the second has a meaning only
// relative to the first. merge_tag therefore skips tag 27 when the loop reaches it.
void merge_fp_arch(qel *input, qel *output) {
  obj_attr_v1_t &in = slot(input, Tag_FP_arch);
  obj_attr_v1_t &out = slot(output, Tag_FP_arch);
  obj_attr_v1_t &in_hard = slot(input, Tag_ABI_HardFP_use);
  obj_attr_v1_t &out_hard = slot(output, Tag_ABI_HardFP_use);
  if (out.i == 0) {
    // (a hard-float use without an FP architecture in the first input is
    // its damage, not this link's: the next input's pair replaces it)
    out.i = in.i;
    out_hard.i = in_hard.i;
    return;
  }
  if (in.i == 0) return;
  // Both sides have an FP architecture here. If they disagree on hard-float use, 0 is stored,
  // leaving the use to be implied by the merged Tag_FP_arch.
  if (in_hard.i != out_hard.i && (in_hard.i != 0 || out_hard.i != 0))
    out_hard.i = 0;
  // Values of 9 and up have no entry in vfp_versions, so the numerically larger one wins. This
  // test also keeps the two lookups below in bounds.
  if (in.i >= 9 || out.i >= 9) {
    if (in.i > out.i) out = in;
    return;
  }
  const vfp_version a = vfp_versions[in.i], b = vfp_versions[out.i];
  // Takes the higher version and the larger register count separately, then looks for the entry
  // with both. Input 3 {3, 32} and output 6 {4, 16} want {4, 32}, which is entry 5. Every pair of
  // nonzero entries has such a match.
  const vfp_version want = {a.version > b.version ? a.version : b.version,
                            a.registers > b.registers ? a.registers : b.registers};
  out.i = 0;
  for (unsigned i = 0; i < sizeof vfp_versions / sizeof vfp_versions[0]; ++i)
    if (vfp_versions[i].version == want.version &&
        vfp_versions[i].registers == want.registers) {
      out.i = i;
      break;
    }
}

// Rank of values 0, 1, 2 for the tags whose values order 0 < 2 < 1.
int preference(uint32_t value) {
  static const int rank[] = {0, 2, 1};
  return value < 3 ? rank[value] : int(value);
}

// Decides whether a file may contain divide instructions. A value of 2 or more says so outright
// and 1 forbids it; 0 leaves it to the architecture, where v7 (10) qualifies only with profile M
// or R and values from 13 up qualify in any profile.
bool accepts_division(qel *file) {
  uint32_t value = slot(file, Tag_DIV_use).i;
  uint32_t arch = slot(file, Tag_CPU_arch).i;
  uint32_t profile = slot(file, Tag_CPU_arch_profile).i;
  if (value >= 2) return true;
  if (value != 0) return false;
  if (arch == 10) return profile == 'M' || profile == 'R';
  return arch >= 13;
}

const char *enum_size_name(uint32_t value) {
  static const char *const names[] = {"", "variable-size", "32-bit", ""};
  return value <= 3 ? names[value] : "<unknown>";
}

// A profile of 0 would print as a NUL byte through %c, so it is shown as the digit 0.
int profile_char(uint32_t profile) { return profile ? int(profile) : '0'; }

// One tag of a later input; false marks the merge failed.  `stop` is set
// for failures that end the merge at once.
bool merge_tag(qel *input, qel *output, int tag, bool failed_so_far,
               bool *stop) {
  obj_attr_v1_t &in = slot(input, tag);
  obj_attr_v1_t &out = slot(output, tag);
  switch (tag) {
    // These are not merged on their own turn. 4, 5 and 65 are settled with Tag_CPU_arch, 27 with
    // Tag_FP_arch, and 28 before the loop in merge_attributes; the others keep the output's value
    // here.
    case 4: case 5: case 27: case 28: case 30: case 31: case 32: case 64:
    case 65:
      return true;
    case Tag_CPU_arch: {
      // Values above 22 have neither a name nor a table row, so they must be refused before
      // merge_cpu_arch uses them as an index. The merge ends at once, as later tags depend on the
      // architecture.
      if (in.i > 22 || out.i > 22) {
        _qel_report_error("error: %pB: unknown CPU architecture", input);
        *stop = true;
        return false;
      }
      int old_arch = int(out.i), new_arch = int(in.i);
      int result = merge_cpu_arch(input, output, old_arch, new_arch);
      if (result < 0) {
        *stop = true;
        return false;
      }
      out.i = uint32_t(result);
      merge_cpu_names(input, output, result, old_arch, new_arch);
      return true;
    }
    case Tag_CPU_arch_profile:
      // Profile 0 and the generic 'S' give way to a more specific one: 'S' with 'A' becomes 'A'
      // whichever side it is on. 'S' with 'M', or 'A' with 'R', is a conflict, which fails the
      // merge but lets the remaining tags be examined.
      if (in.i == out.i) return true;
      if (out.i == 0) {
        out.i = in.i;
      } else if (out.i == 'S' && (in.i == 'A' || in.i == 'R')) {
        out.i = in.i;
      } else if (in.i == 0 ||
                 (in.i == 'S' && (out.i == 'A' || out.i == 'R'))) {
        // kept
      } else {
        _qel_report_error("error: %pB: conflicting architecture profiles %c/%c",
                          input, profile_char(in.i), profile_char(out.i));
        return false;
      }
      return true;
    case 8: case 9: case 11: case 12: case 19: case 21: case 22: case 23:
    case 34: case 36: case 42: case 48: case 50: case 52: case 66: case 74:
    case 76:
      // For these tags a larger value includes the smaller, so the output takes the maximum.
      if (in.i > out.i) out.i = in.i;
      return true;
    case Tag_FP_arch:
      merge_fp_arch(input, output);
      return true;
    case 13:
      // 0 means nothing was stated, so the first nonzero value is kept. A later different one only
      // warns and does not fail the link.
      if (out.i == 0)
        out.i = in.i;
      else if (in.i != 0 && in.i != out.i)
        _qel_report_error("warning: %pB: conflicting platform configuration",
                          input);
      return true;
    case Tag_ABI_PCS_R9_use: {
      bool ok = true;
      // The value 3 is compatible with every other use of R9, so it never conflicts and is
      // replaced by whatever the input says. Two different values other than 3 fail, and the
      // output keeps its own.
      if (in.i != 3 && in.i != out.i && out.i != 3) {
        _qel_report_error("error: %pB: conflicting use of R9", input);
        ok = false;
      }
      if (out.i == 3) out.i = in.i;
      return ok;
    }
    case 15: {
      bool ok = true;
      // Tag 14 was merged earlier in the same pass, so this is the R9 use after this input has
      // been taken into account.
      uint32_t r9 = slot(output, Tag_ABI_PCS_R9_use).i;
      if (in.i == 2 && r9 != 1 && r9 != 3) {
        _qel_report_error(
            "error: %pB: SB relative addressing conflicts with use of R9",
            input);
        ok = false;
      }
      if (in.i < out.i) out.i = in.i;
      return ok;
    }
    case 16: case 25:
      // Here the smaller value is the weaker promise, and the output can promise no more than its
      // weakest input.
      if (in.i < out.i) out.i = in.i;
      return true;
    case 17: case 20: case 24:
      // Above 2 the larger number wins; among 0, 1 and 2 the rank decides. Output 2 and input 1
      // have ranks 1 and 2, so the output becomes 1, while output 1 is left alone by input 2.
      if (in.i > 2 && out.i < in.i)
        out.i = in.i;
      else if (in.i <= 2 && out.i <= 2 && preference(in.i) > preference(out.i))
        out.i = in.i;
      return true;
    case 18:
      if (out.i == 0)
        out.i = in.i;
      else if (in.i != 0 && in.i != out.i &&
               !elf32_arm_tdata(output)->no_wchar_size_warning)
        _qel_report_error(
            "warning: %pB uses %u-byte wchar_t yet the output is to use "
            "%u-byte wchar_t; use of wchar_t values across objects may fail",
            input, in.i, out.i);
      return true;
    case 26:
      if (in.i == 0) return true;
      // An output value of 3 is replaced by a definite size, and an input value of 3 raises no
      // complaint. With output 3, an input of 1 makes it 1, and a following input of 2 then gets
      // the warning.
      if (out.i == 0 || out.i == 3)
        out.i = in.i;
      else if (in.i != 3 && in.i != out.i &&
               !elf32_arm_tdata(output)->no_enum_size_warning)
        _qel_report_error(
            "warning: %pB uses %s enums yet the output is to use %s enums; "
            "use of enum values across objects may fail",
            input, enum_size_name(in.i), enum_size_name(out.i));
      return true;
    case 29:
      if (in.i != out.i) {
        _qel_report_error("error: %pB uses iWMMXt register arguments, %pB does not",
                          input, tag_source(output, tag));
        return false;
      }
      return true;
    case 38: {
      bool ok = true;
      // 0 means no fp16 format was stated and matches either format. Two different nonzero formats
      // fail the merge.
      if (in.i && out.i && in.i != out.i) {
        _qel_report_error("error: fp16 format mismatch between %pB and %pB",
                          input, tag_source(output, tag));
        ok = false;
      }
      if (in.i) out.i = in.i;
      return ok;
    }
    case Tag_DIV_use: {
      if (in.i == out.i) return true;
      const bool in_forbids = in.i == 1, out_forbids = out.i == 1;
      // The output's architecture was merged at tag 6, so accepts_division(output) judges the
      // combined architecture. A ban survives only if the other side does not accept division:
      // output 1 with an input of 0 on v8 (14) becomes 0.
      if (in_forbids && !accepts_division(output))
        out.i = 1;
      else if (out_forbids && accepts_division(input))
        out.i = in.i;
      else if (in.i == 2)
        out.i = in.i;
      return true;
    }
    case 46: {
      uint32_t in_arch = slot(input, Tag_CPU_arch).i;
      uint32_t in_profile = slot(input, Tag_CPU_arch_profile).i;
      // The input adds no need for the extension: its architecture is too old to have it, or it is
      // an M-profile file other than v7E-M that does not state it. The output's value then stands.
      if (in_arch <= 3 || (in_profile == 'M' && in_arch != 13 && in.i == 0))
        return true;
      uint32_t out_arch = slot(output, Tag_CPU_arch).i;
      uint32_t out_profile = slot(output, Tag_CPU_arch_profile).i;
      const bool implied =
          (out_arch >= 4 && (out_profile == 'A' || out_profile == 'R' ||
                             out_profile == 'S')) ||
          out_arch == 13;
      // The output states 1 only where its merged architecture and profile do not already imply
      // the extension. Architecture 17 with profile 'M' needs the 1; v7E-M (13) gets 0.
      out.i = implied ? 0 : 1;
      return true;
    }
    case 67:
      // The string survives only while all inputs agree on it. Once it has been cleared, a later
      // input cannot bring it back.
      if (!(in.s && out.s && strcmp(in.s, out.s) == 0)) out.s = nullptr;
      return true;
    case 68:
      if (out.i == 0) {
        out.i = in.i;
      } else if (in.i != 0 && in.i != out.i) {
        // Values up to 3 combine as a union, so 1 with 2 gives 3. Larger values have no known
        // combination, and a mismatch with one fails.
        if (in.i <= 3 && out.i <= 3) {
          out.i = 3;
        } else {
          _qel_report_error(
              "error: %pB: unable to merge virtualization attributes with %pB",
              tag_source(output, tag), input);
          return false;
        }
      }
      return true;
    case Tag_MPextension_use_legacy: {
      obj_attr_v1_t &in_current = slot(input, Tag_MPextension_use);
      if (in.i != 0 && in_current.i != 0 && in_current.i != in.i) {
        _qel_report_error(
            "%pB has both the current and legacy Tag_MPextension_use "
            "attributes",
            input);
        return false;
      }
      obj_attr_v1_t &out_current = slot(output, Tag_MPextension_use);
      // The legacy tag is folded into Tag_MPextension_use, whose own turn came earlier. The loop
      // in merge_attributes tracks only the tag it is on, so the source of the other slot has to
      // be recorded here.
      if (in.i > out_current.i) {
        out_current = in;
        set_tag_source(output, Tag_MPextension_use, input);
      }
      return true;
    }
    default:
      // Tags without a rule go to the generic code, but only while the merge has not failed yet.
      if (failed_so_far) return true;
      return _qel_elf_oav1_reconcile_unknown_low(input, output, tag);
  }
}

// The first input's attributes become the output's.
bool take_first_attributes(qel *input, qel *output) {
  // A later input's merge would otherwise report this file's value as its own.
  if (slot(input, Tag_CPU_arch).i > 22) {
    _qel_report_error("error: %pB: unknown CPU architecture", input);
    return false;
  }
  _qel_elf_copy_obj_attributes(input, output);
  for (int tag = 0; tag < OBJ_ATTR_V1_SLOTS; ++tag) set_tag_source(output, tag, input);
  // Slot 0 is not a tag that the loop merges, as that starts at 2. A nonzero value tells
  // merge_attributes that the output is filled.
  slot(output, 0).i = 1;
  bool ok = true;
  obj_attr_v1_t &legacy = slot(output, Tag_MPextension_use_legacy);
  if (legacy.i != 0) {
    obj_attr_v1_t &current = slot(output, Tag_MPextension_use);
    if (current.i != 0 && current.i != legacy.i) {
      _qel_report_error(
          "Error: %pB has both the current and legacy Tag_MPextension_use "
          "attributes",
          input);
      ok = false;
    }
    // The output carries only the current tag, so the legacy value moves there and its slot is
    // cleared. This happens even after a conflict, when the result is already a failure.
    current = legacy;
    legacy = obj_attr_v1_t{};
  }
  // Without an FP architecture this hard-float value has nothing to qualify, so it is reset to 0
  // before later inputs are compared with it.
  if (slot(output, Tag_ABI_HardFP_use).i == 3 && slot(output, Tag_FP_arch).i == 0)
    slot(output, Tag_ABI_HardFP_use).i = 0;
  return ok;
}

bool merge_attributes(qel *input, qel_link_info *link) {
  qel *output = link->output_file;
  if (slot(output, 0).i == 0) return take_first_attributes(input, output);

  bool ok = true;
  obj_attr_v1_t &in_vfp = slot(input, Tag_ABI_VFP_args);
  obj_attr_v1_t &out_vfp = slot(output, Tag_ABI_VFP_args);
  // Must run before the loop, which raises the output's Tag_ABI_FP_number_model to the input's.
  // Afterwards an output that had used no floating point could no longer be told apart, and its
  // argument convention would look like a real choice.
  if (in_vfp.i != out_vfp.i) {
    uint32_t in_model = slot(input, Tag_ABI_FP_number_model).i;
    uint32_t out_model = slot(output, Tag_ABI_FP_number_model).i;
    // The input's convention is adopted if the output has no floating point so far, or if the
    // input has some and the output's 3 fits either convention. An input without floating point
    // cannot cause a conflict.
    if (out_model == 0 || (in_model != 0 && out_vfp.i == 3)) {
      out_vfp.i = in_vfp.i;
      set_tag_source(output, Tag_ABI_VFP_args, input);
    } else if (in_model != 0 && in_vfp.i != 3) {
      qel *origin = tag_source(output, Tag_ABI_VFP_args);
      // The file with the nonzero value is named first, so the sentence holds whichever side uses
      // VFP registers.
      _qel_report_error("error: %pB uses VFP register arguments, %pB does not",
                        in_vfp.i ? input : origin, in_vfp.i ? origin : input);
      ok = false;
    }
  }
  for (int tag = 2; tag < OBJ_ATTR_V1_SLOTS; ++tag) {
    bool stop = false;
    obj_attr_v1_t &out = slot(output, tag);
    // A copy, not a reference, since merge_tag writes through the slot. Comparing the two
    // afterwards shows whether this input changed the value.
    const obj_attr_v1_t before = out;
    if (!merge_tag(input, output, tag, !ok, &stop)) ok = false;
    if (stop) return false;
    // A value the output took from this input is now this input's to answer for.
    if (!same_value(before, out) && same_value(out, slot(input, tag)))
      set_tag_source(output, tag, input);
    // A slot the first input did not have has no kind yet, so it takes the one from this input to
    // describe what it now holds.
    if (out.kind == 0) out.kind = slot(input, tag).kind;
  }
  if (!_qel_elf_oav1_check_compatibility(input, link)) return false;
  if (!_qel_elf_oav1_reconcile_unknown_high(input, output)) return false;
  return ok;
}

bool is_glue_section(const asection *s) {
  return strcmp(s->name, ".glue_7") == 0 || strcmp(s->name, ".glue_7t") == 0;
}

// Whether the input carries code whose ABI flags matter: any section other
// than the interworking glue that is loaded code with contents.
bool has_code_to_check(const qel *input) {
  constexpr flagword code = SECTION_LOADED | SECTION_CODE | SECTION_HAS_CONTENTS;
  for (const asection *s = input->sections_first; s; s = s->next)
    if (!is_glue_section(s) && (s->flags & code) == code) return true;
  return false;
}

// Compares individual flag bits, and is reached only when both sides have EABI version 0.
// Mismatches are reported one after another rather than stopping at the first, so one link shows
// them all.
bool check_old_abi_flags(qel *input, qel *output, uint64_t in_flags,
                         uint64_t out_flags) {
  // The output's flags are those of the input they came from.
  qel *const earlier = flags_source(output);
  bool ok = true;
  if ((in_flags ^ out_flags) & EF_ARM_APCS_26) {
    _qel_report_error(
        "error: %pB is compiled for APCS-%d, whereas target %pB uses APCS-%d",
        input, (in_flags & EF_ARM_APCS_26) ? 26 : 32, earlier,
        (out_flags & EF_ARM_APCS_26) ? 26 : 32);
    ok = false;
  }
  if ((in_flags ^ out_flags) & EF_ARM_APCS_FLOAT) {
    _qel_report_error(
        (in_flags & EF_ARM_APCS_FLOAT)
            ? "error: %pB passes floats in float registers, whereas %pB "
              "passes them in integer registers"
            : "error: %pB passes floats in integer registers, whereas %pB "
              "passes them in float registers",
        input, earlier);
    ok = false;
  }
  if ((in_flags ^ out_flags) & EF_ARM_VFP_FLOAT) {
    _qel_report_error("error: %pB uses %s instructions, whereas %pB does not",
                      input, (in_flags & EF_ARM_VFP_FLOAT) ? "VFP" : "FPA",
                      earlier);
    ok = false;
  }
  // A soft-float difference counts only if the input passes floats in float registers or does not
  // use VFP. An input with VFP set and APCS_FLOAT clear is exempt.
  if (((in_flags ^ out_flags) & EF_ARM_SOFT_FLOAT) &&
      ((in_flags & EF_ARM_APCS_FLOAT) || !(in_flags & EF_ARM_VFP_FLOAT))) {
    _qel_report_error(
        (in_flags & EF_ARM_SOFT_FLOAT)
            ? "error: %pB uses software FP, whereas %pB uses hardware FP"
            : "error: %pB uses hardware FP, whereas %pB uses software FP",
        input, earlier);
    ok = false;
  }
  // An interworking difference only warns and leaves the result unchanged.
  if ((in_flags ^ out_flags) & EF_ARM_INTERWORK)
    _qel_report_error(
        (in_flags & EF_ARM_INTERWORK)
            ? "warning: %pB supports interworking, whereas %pB does not"
            : "warning: %pB does not support interworking, whereas %pB does",
        input, earlier);
  return ok;
}

bool merge_e_flags(qel *input, qel *output) {
  const uint64_t in_flags = elf_elfheader(input)->e_flags;
  const bool dynamic = (input->flags & FILE_DYNAMIC_OBJECT) != 0;
  if (elf32_arm_eabi_version(in_flags) >= 4 && (in_flags & EF_ARM_BE8) && !dynamic) {
    _qel_report_error("error: %pB is already in final BE8 format", input);
    return false;
  }
  elf_file_data *out = elf_tdata(output);
  if (!(out->o && out->o->flags_initialised)) {
    // An input with no flags does not initialise the output, so the next input with nonzero flags
    // becomes the one that sets them.
    if (in_flags == 0) return true;
    elf32_arm_tdata(output)->flags_origin = input;
    return _qel_elf_adopt_first_input_flags(input, output, in_flags);
  }
  // Comes before the shortcuts below, so the machine numbers are merged even when the flags are
  // equal or the input has no code.
  if (!qel_arm_merge_machine_numbers(input, output)) return false;
  const uint64_t out_flags = out->elf_header.e_flags;
  if (in_flags == out_flags) return true;
  // An input with only data or interworking glue cannot break the calling convention, so its flags
  // are ignored. Shared objects do not get this exemption.
  if (!dynamic && !has_code_to_check(input)) return true;
  const unsigned in_version = elf32_arm_eabi_version(in_flags);
  const unsigned out_version = elf32_arm_eabi_version(out_flags);
  if (in_version != out_version) {
    const bool v4_v5 = (in_version == 4 || in_version == 5) &&
                       (out_version == 4 || out_version == 5);
    // Versions 4 and 5 can be mixed in either order; the output keeps the version it already has.
    if (v4_v5) return true;
    _qel_report_error(
        "error: source object %pB has EABI version %d, but target %pB has "
        "EABI version %d",
        input, int(in_version), flags_source(output), int(out_version));
    return false;
  }
  // The old flag bits are compared only for version 0; with any other version, equal versions are
  // enough.
  if (in_version != 0) return true;
  return check_old_abi_flags(input, output, in_flags, out_flags);
}

}  // namespace

bool elf32_arm_merge_file_flags(qel *input, qel_link_info *link) {
  qel *output = link ? link->output_file : nullptr;
  if (!output || !elf32_arm_is_arm_file(output)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  if (!_qel_check_same_byte_order(input, link)) return false;
  // An input that is not an ARM file has no ARM attributes or flags to merge, so it is accepted
  // untouched.
  if (!elf32_arm_is_arm_file(input)) return true;
  // Files the linker made itself, or those without an attributes section, say nothing about the
  // ABI. Merging their empty slots would count as real values, and could even fill the output as
  // its first input.
  if (!(input->flags & FILE_LINKER_CREATED) &&
      qel_section_named(input, ".ARM.attributes") &&
      !merge_attributes(input, link))
    return false;
  return merge_e_flags(input, output);
}
