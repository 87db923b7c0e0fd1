// Command-line parsing of qel-ld: the option spellings of the reference
// ELF linker that AArch64 links use, static and dynamic, so that one command line runs
// either linker.  Long options take one or two dashes and their value
// after '=' or as the next word; the one-letter options also take it
// attached (-lc, -L., -ofoo).
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "tests/link/ld-config.h"

namespace {

// Only prints: the caller still has to return false itself so that ld_parse_options stops at the
// bad option.
void complain(const std::string &text) {
  fprintf(stderr, "qel-ld: %s\n", text.c_str());
}

// Shared by the options that take an address; `option` serves the message only. On failure `out`
// is not written, and the false result ends the whole parse.
bool parse_address(const std::string &option, const std::string &text,
                   uint64_t &out) {
  std::optional<uint64_t> v = ld_parse_number(text);
  if (!v) {
    complain("invalid address for " + option + ": " + text);
    return false;
  }
  out = *v;
  return true;
}

// -z KEYWORD[=VALUE]
bool parse_z(const std::string &word, ld_config &c) {
  // Splits at the first '=': "max-page-size=0x10000" gives that key and "0x10000". Without '=',
  // substr(0, npos) takes the whole word as the key and the value is empty.
  const size_t eq = word.find('=');
  const std::string key = word.substr(0, eq);
  const std::string value = eq == std::string::npos ? "" : word.substr(eq + 1);
  if (key == "max-page-size" || key == "common-page-size") {
    std::optional<uint64_t> v = ld_parse_number(value);
    // A power of two shares no bit with the number below it: 0x10000 & 0xffff is 0, while 0x3000 &
    // 0x2fff is 0x2000 and is refused. Zero would pass that test, so it is excluded by name. A
    // keyword given without a value fails here too, since an empty text is no number.
    if (!v || *v == 0 || (*v & (*v - 1))) {
      complain("-z " + key + "= must be a power of two: " + value);
      return false;
    }
    (key == "max-page-size" ? c.max_page_size : c.common_page_size) = *v;
    return true;
  }
  // The assignment yields true, so the same statement sets the flag and reports success.
  if (key == "noexecstack") return c.noexecstack = true;
  if (key == "execstack") {
    c.noexecstack = false;
    return true;
  }
  if (key == "now" || key == "lazy") {
    // Both keywords write one flag, so the last of several on a command line decides. The other
    // paired keywords below work the same way.
    c.bind_now = key == "now";
    return true;
  }
  if (key == "relro" || key == "norelro") {
    c.relro = key == "relro";
    return true;
  }
  if (key == "pack-relative-relocs" || key == "nopack-relative-relocs") {
    c.pack_relative_relocs = key == "pack-relative-relocs";
    return true;
  }
  if (key == "force-bti") return c.force_bti = true;
  if (key == "pac-plt") return c.pac_plt = true;
  if (key == "start-stop-gc" || key == "nostart-stop-gc") {
    c.start_stop_gc = key == "start-stop-gc";
    return true;
  }
  // Settings with no effect on these links.
  static const char *const ignored[] = {"nognustack", "noseparate-code"};
  for (const char *i : ignored)
    if (key == i) return true;
  // A keyword that is neither handled nor listed as ignored fails the command line, so a new one
  // must be added to one of the two groups.
  complain("unknown -z value: " + word);
  return false;
}

// One long option. The name is written without dashes. takes_value tells ld_parse_options whether
// to fetch a value or to refuse one given with '='; a row without a value gets an empty string.
// apply returns false only after it has printed its own message, because the caller adds none.
struct option_row {
  const char *name;
  bool takes_value;
  std::function<bool(ld_config &, const std::string &)> apply;
};

// Returns true so that a row can set a flag and report success in one expression.
bool set(bool &flag) {
  flag = true;
  return true;
}

// The table is built on the first call and not changed afterwards, which keeps the row pointers
// that find_long hands out valid. The one-letter options reach the same rows through short_name,
// so a name changed here must be changed there as well.
const std::vector<option_row> &long_options() {
  static const std::vector<option_row> rows = {
      {"output", true, [](ld_config &c, const std::string &v) { c.output = v; return true; }},
      {"entry", true, [](ld_config &c, const std::string &v) { c.entry = v; return true; }},
      // -static, -Bstatic and -Bdynamic change how the -l options that
      // follow look for libraries (handled as they are read).
      {"static", false, [](ld_config &, const std::string &) { return true; }},
      {"Bstatic", false, [](ld_config &, const std::string &) { return true; }},
      {"Bdynamic", false, [](ld_config &, const std::string &) { return true; }},
      {"as-needed", false, [](ld_config &, const std::string &) { return true; }},
      {"no-as-needed", false, [](ld_config &, const std::string &) { return true; }},
      {"soname", true, [](ld_config &c, const std::string &v) { c.soname = v; return true; }},
      {"version-script", true, [](ld_config &c, const std::string &v) {
         c.version_scripts.push_back(v);
         return true;
       }},
      {"rpath", true, [](ld_config &c, const std::string &v) { c.rpaths.push_back(v); return true; }},
      {"dynamic-linker", true, [](ld_config &c, const std::string &v) { c.dynamic_linker = v; return true; }},
      {"sysroot", true, [](ld_config &c, const std::string &v) { c.sysroot = v; return true; }},
      {"export-dynamic", false, [](ld_config &c, const std::string &) { return set(c.export_dynamic); }},
      {"no-export-dynamic", false, [](ld_config &c, const std::string &) { c.export_dynamic = false; return true; }},
      {"Bsymbolic", false, [](ld_config &c, const std::string &) { return set(c.symbolic); }},
      {"allow-shlib-undefined", false, [](ld_config &c, const std::string &) { c.allow_shlib_undefined = true; return true; }},
      {"no-allow-shlib-undefined", false, [](ld_config &c, const std::string &) { c.allow_shlib_undefined = false; return true; }},
      {"hash-style", true, [](ld_config &c, const std::string &v) {
         if (v == "sysv") c.hash_style = ld_hash_style::SYSV;
         else if (v == "gnu") c.hash_style = ld_hash_style::GNU;
         else if (v == "both") c.hash_style = ld_hash_style::BOTH;
         else {
           complain("unknown --hash-style: " + v);
           return false;
         }
         return true;
       }},
      {"no-pie", false, [](ld_config &c, const std::string &) { c.pie = false; return true; }},
      {"pie", false, [](ld_config &c, const std::string &) { return set(c.pie); }},
      {"shared", false, [](ld_config &c, const std::string &) { return set(c.shared); }},
      {"relocatable", false, [](ld_config &c, const std::string &) { return set(c.relocatable); }},
      {"library-path", true, [](ld_config &c, const std::string &v) { c.library_paths.push_back(v); return true; }},
      {"library", true, [](ld_config &c, const std::string &v) {
         // Libraries join the same list as plain files and group marks, which keeps command-line
         // order. The modes in force are not known here: ld_parse_options fills them into this
         // last entry right after apply returns.
         c.inputs.push_back({ld_input::LIBRARY, v, false});
         return true;
       }},
      {"start-group", false, [](ld_config &c, const std::string &) {
         // A group is kept as two marks in the input list, with the members between them. The
         // marks have no name, and no modes are noted for them.
         c.inputs.push_back({ld_input::GROUP_START, "", false});
         return true;
       }},
      {"end-group", false, [](ld_config &c, const std::string &) {
         c.inputs.push_back({ld_input::GROUP_END, "", false});
         return true;
       }},
      {"undefined", true, [](ld_config &c, const std::string &v) { c.undefined.push_back(v); return true; }},
      {"wrap", true, [](ld_config &c, const std::string &v) { c.wrap.push_back(v); return true; }},
      {"defsym", true, [](ld_config &c, const std::string &v) {
         const size_t eq = v.find('=');
         // Both sides of the '=' must be there: "=4" and "a=" are refused. The option's own '=' is
         // already gone, so "--defsym=a=b+4" arrives here as "a=b+4" and splits into "a" and
         // "b+4".
         if (eq == std::string::npos || eq == 0 || eq + 1 == v.size()) {
           complain("--defsym: syntax error: " + v);
           return false;
         }
         ld_defsym d{v.substr(0, eq), v.substr(eq + 1), {}};
         // The expression is broken into terms before the entry is stored, so every entry this row
         // adds to c.defsyms has terms that parsed.
         if (!ld_parse_defsym_terms(d.expression, d.terms)) {
           complain("--defsym: cannot evaluate " + d.expression);
           return false;
         }
         c.defsyms.push_back(d);
         return true;
       }},
      {"Ttext", true, [](ld_config &c, const std::string &v) {
         // Parsed into a local first, so c.text_address is assigned only when the address is
         // valid.
         uint64_t a;
         if (!parse_address("-Ttext", v, a)) return false;
         c.text_address = a;
         return true;
       }},
      {"Tdata", true, [](ld_config &c, const std::string &v) {
         // Writes the same entry as --section-start=.data=ADDRESS, so the later of the two on the
         // command line wins. -Tbss does likewise for .bss.
         return parse_address("-Tdata", v, c.section_start[".data"]);
       }},
      {"Tbss", true, [](ld_config &c, const std::string &v) {
         return parse_address("-Tbss", v, c.section_start[".bss"]);
       }},
      {"image-base", true, [](ld_config &c, const std::string &v) {
         uint64_t a;
         if (!parse_address("--image-base", v, a)) return false;
         c.image_base = a;
         return true;
       }},
      {"section-start", true, [](ld_config &c, const std::string &v) {
         // Searches from the end, so a section name may itself contain '=': "a=b=0x1000" places
         // section "a=b" at 0x1000. An empty name is refused here, an empty address by
         // parse_address.
         const size_t eq = v.rfind('=');
         if (eq == std::string::npos || eq == 0) {
           complain("--section-start: expected NAME=ADDRESS: " + v);
           return false;
         }
         return parse_address("--section-start", v.substr(eq + 1),
                              c.section_start[v.substr(0, eq)]);
       }},
      {"gc-sections", false, [](ld_config &c, const std::string &) { return set(c.gc_sections); }},
      {"no-gc-sections", false, [](ld_config &c, const std::string &) { c.gc_sections = false; return true; }},
      {"print-gc-sections", false, [](ld_config &c, const std::string &) { return set(c.print_gc_sections); }},
      {"emit-relocs", false, [](ld_config &c, const std::string &) { return set(c.emit_relocs); }},
      {"strip-all", false, [](ld_config &c, const std::string &) { return set(c.strip_all); }},
      {"strip-debug", false, [](ld_config &c, const std::string &) { return set(c.strip_debug); }},
      {"no-undefined", false, [](ld_config &c, const std::string &) { return set(c.no_undefined); }},
      {"whole-archive", false, [](ld_config &c, const std::string &) { return true; }},
      {"no-whole-archive", false, [](ld_config &c, const std::string &) { return true; }},
      {"eh-frame-hdr", false, [](ld_config &c, const std::string &) { return set(c.eh_frame_hdr); }},
      {"no-eh-frame-hdr", false, [](ld_config &c, const std::string &) { c.eh_frame_hdr = false; return true; }},
      {"cmse-implib", false, [](ld_config &c, const std::string &) { return set(c.cmse_implib); }},
      {"out-implib", true, [](ld_config &c, const std::string &v) { c.out_implib = v; return true; }},
      {"in-implib", true, [](ld_config &c, const std::string &v) { c.in_implib = v; return true; }},
      {"pic-veneer", false, [](ld_config &c, const std::string &) { return set(c.pic_veneer); }},
      {"fix-cortex-a8", false, [](ld_config &c, const std::string &) { c.fix_cortex_a8 = 1; return true; }},
      {"no-fix-cortex-a8", false, [](ld_config &c, const std::string &) { c.fix_cortex_a8 = 0; return true; }},
      {"fix-arm1176", false, [](ld_config &c, const std::string &) { return set(c.fix_arm1176); }},
      {"no-fix-arm1176", false, [](ld_config &c, const std::string &) { c.fix_arm1176 = false; return true; }},
      {"no-enum-size-warning", false, [](ld_config &c, const std::string &) { return set(c.no_enum_size_warning); }},
      {"no-wchar-size-warning", false, [](ld_config &c, const std::string &) { return set(c.no_wchar_size_warning); }},
      {"vfp11-denorm-fix", true, [](ld_config &c, const std::string &v) {
         // The position in this list is the value stored: "default" gives 0 and "vector" gives 3.
         // Reordering the names changes what c.vfp11_denorm_fix means, and the loop bound has to
         // match their count.
         static const char *const modes[] = {"default", "none", "scalar", "vector"};
         for (int i = 0; i < 4; ++i)
           if (v == modes[i]) {
             c.vfp11_denorm_fix = i;
             return true;
           }
         complain("unknown --vfp11-denorm-fix value: " + v);
         return false;
       }},
      {"fix-stm32l4xx-629360", false, [](ld_config &c, const std::string &) { c.fix_stm32l4xx = 1; return true; }},
      {"stub-group-size", true, [](ld_config &c, const std::string &v) {
         // The sign is taken off before the number is read and put back after: "-4k" is read as 4k
         // and stored as -4096. As a separate word "-4k" works too, because the next word is taken
         // as the value whatever it starts with.
         const bool negative = !v.empty() && v[0] == '-';
         std::optional<uint64_t> n = ld_parse_number(negative ? v.substr(1) : v);
         if (!n) {
           complain("invalid --stub-group-size: " + v);
           return false;
         }
         c.stub_group_size = negative ? -int64_t(*n) : int64_t(*n);
         return true;
       }},
      {"fix-cortex-a53-843419", false, [](ld_config &c, const std::string &) { return set(c.fix_cortex_a53_843419); }},
      {"fix-cortex-a53-835769", false, [](ld_config &c, const std::string &) { return set(c.fix_cortex_a53_835769); }},
      {"be8", false, [](ld_config &c, const std::string &) { return set(c.be8); }},
      {"fix-v4bx", false, [](ld_config &c, const std::string &) { c.fix_v4bx = 1; return true; }},
      {"fix-v4bx-interworking", false, [](ld_config &c, const std::string &) {
         // Same field as --fix-v4bx, which stores 1, so the later of the two options decides.
         c.fix_v4bx = 2;
         return true;
       }},
      {"use-blx", false, [](ld_config &c, const std::string &) { return set(c.use_blx); }},
      {"target1-rel", false, [](ld_config &c, const std::string &) { return set(c.target1_rel); }},
      {"target1-abs", false, [](ld_config &c, const std::string &) {
         c.target1_rel = false;
         return true;
       }},
      {"target2", true, [](ld_config &c, const std::string &v) {
         // The word is checked here and stored as text, so c.target2 receives only these three
         // spellings from the command line.
         if (v != "rel" && v != "abs" && v != "got-rel") {
           complain("unknown --target2 value: " + v);
           return false;
         }
         c.target2 = v;
         return true;
       }},
      {"long-plt", false, [](ld_config &c, const std::string &) { return set(c.long_plt); }},
      {"build-id", true, [](ld_config &, const std::string &v) {
         // "none" asks for nothing, so it is accepted without touching the configuration; any
         // other value is an error rather than being dropped silently.
         if (v == "none") return true;
         complain("--build-id=" + v + " is not supported");
         return false;
       }},
      {"threads", true, [](ld_config &, const std::string &) { return true; }},
      {"nostdlib", false, [](ld_config &, const std::string &) { return true; }},
      {"no-relax", false, [](ld_config &, const std::string &) { return true; }},
      {"help", false, [](ld_config &c, const std::string &) { return set(c.print_usage); }},
  };
  return rows;
}

// The match is exact and case-sensitive, and abbreviations are not accepted: "shar" does not find
// "shared". Null means no such option.
const option_row *find_long(const std::string &name) {
  for (const option_row &r : long_options())
    if (name == r.name) return &r;
  return nullptr;
}

// The long name a one-letter option stands for.
const char *short_name(char letter) {
  // Going through the long name lets both spellings share one row and its apply. The letters z, m
  // and T are missing because ld_parse_options deals with them before it calls this.
  switch (letter) {
    case 'o': return "output";
    case 'e': return "entry";
    case 'L': return "library-path";
    case 'l': return "library";
    case 'u': return "undefined";
    case 'r': return "relocatable";
    case 's': return "strip-all";
    case 'S': return "strip-debug";
    case 'q': return "emit-relocs";
    case 'h': return "soname";
    case 'E': return "export-dynamic";
    case 'R': return "rpath";
    case 'I': return "dynamic-linker";
    default: return nullptr;
  }
}

}  // namespace

// Reads a whole text as an unsigned number, in the base its prefix gives: 0x for hexadecimal, a
// leading 0 for octal, otherwise decimal. One k or m may follow, in either case: "64k" is 64 << 10
// = 65536, and "0x10m" is 16 << 20 = 16777216. Empty text, text without digits and anything left
// over give nullopt.
std::optional<uint64_t> ld_parse_number(const std::string &text) {
  if (text.empty()) return std::nullopt;
  char *end = nullptr;
  // strtoull sets errno when the digits do not fit in 64 bits but does not clear it on success, so
  // an old error would otherwise refuse a good number.
  errno = 0;
  uint64_t v = strtoull(text.c_str(), &end, 0);
  if (errno || end == text.c_str()) return std::nullopt;
  if (*end == 'k' || *end == 'K') {
    v <<= 10;
    end++;
  } else if (*end == 'm' || *end == 'M') {
    v <<= 20;
    end++;
  }
  // Anything after the number and its one suffix is an error, so "10x" and "4kk" are refused.
  if (*end) return std::nullopt;
  return v;
}

// Reads a sum of signed numbers and symbols, with blanks allowed around each part: "foo + 0x10 -
// bar" gives foo, 16 and a negative bar. There are no parentheses or other operators, and symbols
// are only recorded, not looked up. On false, `terms` may hold those read before the error.
bool ld_parse_defsym_terms(const std::string &text, std::vector<ld_defsym_term> &terms) {
  terms.clear();
  size_t i = 0;
  auto blanks = [&] {
    while (i < text.size() && isspace(static_cast<unsigned char>(text[i]))) i++;
  };
  // The loop has no end condition of its own: each round either returns or consumes at least one
  // character, because an empty word is refused.
  for (bool first = true;; first = false) {
    blanks();
    ld_defsym_term t;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
      // Tests the sign and steps past it in one go.
      t.negative = text[i++] == '-';
    } else if (!first) {
      // Only the first term may go without a sign, so "a b" fails on reaching b.
      return false;
    }
    blanks();
    const size_t start = i;
    // The test for a NUL character is needed because strchr also finds the string's terminator,
    // and a NUL would then count as part of a word.
    while (i < text.size() &&
           (isalnum(static_cast<unsigned char>(text[i])) || (text[i] && strchr("_.$", text[i]))))
      i++;
    const std::string word = text.substr(start, i - start);
    // Catches an empty expression, a sign with nothing after it as in "a+", and any character that
    // cannot belong to a word.
    if (word.empty()) return false;
    // A leading digit makes the word a number, so a symbol cannot start with one. Letters were
    // collected along with the digits, so "0x10" and "4k" reach ld_parse_number whole.
    if (isdigit(static_cast<unsigned char>(word[0]))) {
      std::optional<uint64_t> n = ld_parse_number(word);
      if (!n) return false;
      t.number = *n;
    } else {
      t.symbol = word;
    }
    terms.push_back(t);
    blanks();
    // Trailing blanks are already skipped, so only a real end of text succeeds; otherwise the next
    // round demands a sign.
    if (i == text.size()) return true;
  }
}

// Goes through the words once, left to right, and adds to whatever `c` holds already. It stops at
// the first error, after a message, and leaves `c` partly filled, so the caller must not link with
// it after false. --help only sets a flag and parsing goes on.
bool ld_parse_options(int argc, char **argv, ld_config &c) {
  // These modes depend on position: an option changes them for the inputs after it and leaves
  // earlier ones alone. In "a.a --whole-archive b.a" only b.a is marked.
  bool whole = false, as_needed = false, static_only = false;
  // Modes in force when an input is named.
  auto note_modes = [&] {
    // Marks the last entry of the list, so it must run directly after an input has been pushed.
    c.inputs.back().whole_archive = whole;
    c.inputs.back().as_needed = as_needed;
    c.inputs.back().static_only = static_only;
  };
  for (int i = 1; i < argc; i++) {
    const std::string arg = argv[i];
    // Takes the following word as the value and moves the loop's index past it, so that word is
    // not read again as an option or a file.
    auto next = [&](const std::string &option, std::string &value) {
      if (i + 1 >= argc) {
        complain("missing argument to " + option);
        return false;
      }
      value = argv[++i];
      return true;
    };
    // A lone "-" and an empty word count as file names. This also ensures that the code below has
    // a character after the dash to look at.
    if (arg.empty() || arg[0] != '-' || arg == "-") {
      c.inputs.push_back({ld_input::FILE, arg});
      note_modes();
      continue;
    }
    if (arg == "-(" || arg == "-)") {
      c.inputs.push_back(
          {arg == "-(" ? ld_input::GROUP_START : ld_input::GROUP_END, "", false});
      continue;
    }
    // Long options, one or two dashes.
    const std::string body = arg.substr(arg[1] == '-' ? 2 : 1);
    const size_t eq = body.find('=');
    const std::string name = body.substr(0, eq);
    // Long names are tried before one-letter options, even after a single dash. Otherwise
    // "-shared" would be taken for -s with text attached, and "-entry" for -e with the value
    // "ntry".
    if (const option_row *row = find_long(name)) {
      std::string value;
      if (row->takes_value) {
        // An '=' always supplies the value, even an empty one: "--entry=" does not reach for the
        // next word.
        if (eq != std::string::npos)
          value = body.substr(eq + 1);
        else if (!next(arg, value))
          return false;
      } else if (eq != std::string::npos) {
        complain("option " + name + " takes no value");
        return false;
      }
      // The rows cannot see these locals, so the mode options take effect here and their rows do
      // nothing but succeed. -static and -Bstatic act alike, and -Bdynamic undoes either.
      if (name == "whole-archive") whole = true;
      if (name == "no-whole-archive") whole = false;
      if (name == "as-needed") as_needed = true;
      if (name == "no-as-needed") as_needed = false;
      if (name == "static" || name == "Bstatic") static_only = true;
      if (name == "Bdynamic") static_only = false;
      if (!row->apply(c, value)) return false;
      // Must follow apply, which is what pushes the library that gets marked.
      if (name == "library") note_modes();
      continue;
    }
    // Two dashes always mean a long option, so "--lc" is an error and not -lc.
    if (arg[1] == '-') {
      complain("unknown option: " + arg);
      return false;
    }
    // One-letter options; a value may be attached.
    const char letter = arg[1];
    // These three have no row in the table. The value may be attached or be the next word: "-znow"
    // and "-z now" are the same.
    if (letter == 'z' || letter == 'm' || letter == 'T') {
      std::string value = arg.substr(2);
      if (value.empty() && !next(arg, value)) return false;
      if (letter == 'z') {
        if (!parse_z(value, c)) return false;
      } else if (letter == 'm') {
        // The emulation is only checked, not stored; both names are accepted with the same effect.
        if (value != "aarch64elf" && value != "aarch64linux") {
          complain("unknown emulation: " + value);
          return false;
        }
      } else {
        // -Ttext, -Tdata and -Tbss do not get this far, since they were found as long options
        // above. What remains is -T with a script name.
        complain("linker scripts are not read: " + value);
        return false;
      }
      continue;
    }
    const char *long_name = short_name(letter);
    const option_row *row = long_name ? find_long(long_name) : nullptr;
    // A letter that takes no value must stand alone, so flags cannot be run together: "-rs" is
    // refused.
    if (!row || (!row->takes_value && arg.size() > 2)) {
      complain("unknown option: " + arg);
      return false;
    }
    std::string value;
    if (row->takes_value) {
      // "-L." gives "." at once, while a bare "-L" falls back on the next word.
      value = arg.substr(2);
      if (value.empty() && !next(arg, value)) return false;
    }
    if (!row->apply(c, value)) return false;
    // Of the one-letter options only -l adds an input, so only it needs the modes.
    if (letter == 'l') note_modes();
  }
  // A command line without any input also succeeds; that check is left to the caller.
  return true;
}
