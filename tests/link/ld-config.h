// The configuration record of qel-ld, the test-only ELF link driver: what
// the command line asked for, in one place, before any input is opened.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// One item of the input list, in command-line order.
struct ld_input {
  enum kind_type { FILE, LIBRARY, GROUP_START, GROUP_END } kind;
  std::string name;            // path, or the NAME of -lNAME
  bool whole_archive = false;  // --whole-archive was in force
  bool as_needed = false;      // --as-needed was in force
  bool static_only = false;    // -static/-Bstatic: -l takes archives only
};

enum class ld_hash_style { SYSV, GNU, BOTH };

// One term of a --defsym value: a number or a symbol name, added or
// subtracted.
struct ld_defsym_term {
  bool negative = false;
  std::string symbol;  // empty for a number
  uint64_t number = 0;
};

struct ld_defsym {
  std::string name;
  std::string expression;  // as given
  std::vector<ld_defsym_term> terms;
};

struct ld_config {
  std::string output = "a.out";
  std::optional<std::string> entry;
  bool relocatable = false;  // -r
  bool pie = false;          // -pie
  bool shared = false;       // -shared
  std::optional<std::string> soname;           // -soname
  std::vector<std::string> version_scripts;    // --version-script
  std::vector<std::string> rpaths;             // -rpath
  std::optional<std::string> dynamic_linker;   // --dynamic-linker
  std::optional<std::string> sysroot;          // --sysroot
  bool export_dynamic = false;                 // --export-dynamic, -E
  bool symbolic = false;                       // -Bsymbolic
  bool bind_now = false;                       // -z now
  bool relro = true;                           // -z relro (-z norelro)
  ld_hash_style hash_style = ld_hash_style::BOTH;
  bool pack_relative_relocs = false;           // -z pack-relative-relocs
  // --allow-shlib-undefined, --no-allow-shlib-undefined; by default
  // allowed in shared objects only.
  std::optional<bool> allow_shlib_undefined;
  std::vector<std::string> library_paths;
  std::vector<ld_input> inputs;
  std::vector<std::string> undefined;  // -u
  std::vector<std::string> wrap;       // --wrap
  std::vector<ld_defsym> defsyms;
  std::optional<uint64_t> text_address;  // -Ttext=
  std::optional<uint64_t> image_base;    // --image-base=
  // --section-start=NAME=ADDR, -Tdata=, -Tbss=
  std::map<std::string, uint64_t> section_start;
  bool gc_sections = false;
  bool print_gc_sections = false;
  // -z start-stop-gc (the default): a __start_/__stop_ reference keeps
  // nothing; -z nostart-stop-gc: it keeps every section of that name.
  bool start_stop_gc = true;
  bool emit_relocs = false;
  bool strip_all = false;    // -s
  bool strip_debug = false;  // -S
  bool no_undefined = false;
  uint64_t max_page_size = 0x10000;
  uint64_t common_page_size = 0x1000;
  bool noexecstack = false;
  bool force_bti = false;
  bool pac_plt = false;
  bool fix_cortex_a53_843419 = false;
  bool fix_cortex_a53_835769 = false;
  bool eh_frame_hdr = false;  // --eh-frame-hdr: .eh_frame_hdr and PT_GNU_EH_FRAME
  // 32-bit ARM links.
  bool be8 = false;           // --be8: big-endian data, little-endian code
  int fix_v4bx = 0;           // --fix-v4bx 1, --fix-v4bx-interworking 2
  bool use_blx = false;       // --use-blx
  bool target1_rel = false;   // --target1-rel (--target1-abs, the default)
  // --target2=rel|abs|got-rel; unset: got-rel in dynamic links (the
  // GNU/Linux meaning), rel in static ones.
  std::optional<std::string> target2;
  bool long_plt = false;        // --long-plt: PLT entries reach the whole space
  bool pic_veneer = false;      // --pic-veneer
  int fix_cortex_a8 = 0;        // --fix-cortex-a8 1, --no-fix-cortex-a8 0
  bool fix_arm1176 = true;      // --no-fix-arm1176 clears it
  int64_t stub_group_size = 1;  // --stub-group-size=N (1: the default size)
  bool no_enum_size_warning = false;
  bool no_wchar_size_warning = false;
  int vfp11_denorm_fix = 0;     // --vfp11-denorm-fix=scalar 2, vector 3, none 1
  int fix_stm32l4xx = 0;        // --fix-stm32l4xx-629360[=default 1|all 2|no 0]
  // ARMv8-M secure images: --cmse-implib, --out-implib=FILE, --in-implib=FILE.
  bool cmse_implib = false;
  std::string out_implib;
  std::string in_implib;
  bool print_usage = false;
};

// Parses a command line (argv[1..]) into the record; answers false after
// printing "qel-ld: ..." for a bad or unknown option.
bool ld_parse_options(int argc, char **argv, ld_config &config);

// A number as the options spell it: decimal, 0x hexadecimal, or a
// k/K or m/M suffix for -z max-page-size.
std::optional<uint64_t> ld_parse_number(const std::string &text);

// A --defsym value: numbers and symbol names joined by + and - (a sign
// may lead), blanks allowed around them; false for anything else.
bool ld_parse_defsym_terms(const std::string &text, std::vector<ld_defsym_term> &terms);
