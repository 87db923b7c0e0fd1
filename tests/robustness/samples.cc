// Sample files built by clang-19, ld.lld-19 and llvm-objcopy-19, and the
// truncations and byte changes the mutation tests apply to them.
#include "samples.h"

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

#include <unistd.h>

#include <cstdarg>
#include <cstring>

#include "objfile/qel.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

namespace robustness {

namespace {

// A program with code, data, read-only data, zero-filled data, a few
// functions and debug information; it ends through the semihosting exit
// call so that the simulator and QEMU both stop it cleanly.
const char *const program_source = R"(
int counter = 3;
static const char text[] = "robustness";
int table[32];
__attribute__((noinline)) int helper(int x) {
  table[x & 31] += x;
  return x * counter + text[x & 7];
}
__attribute__((noinline)) int walk(int n) {
  int sum = 0;
  for (int i = 0; i < n; i++) sum += helper(i);
  return sum;
}
void _start(void) {
  volatile int result = walk(8);
  (void)result;
  long block[2] = {0x20026, 0};
  register long x0 __asm__("x0") = 0x18;
  register long *x1 __asm__("x1") = block;
  __asm__ volatile("hlt #0xf000" : : "r"(x0), "r"(x1) : "memory");
  for (;;) {
  }
}
)";

// A library with exported and local functions, data and a call through
// the PLT, for the dynamic tables.
const char *const library_source = R"(
extern int imported(int);
int exported_data = 7;
static int local_helper(int x) { return x + exported_data; }
int exported(int x) { return imported(local_helper(x)) + 1; }
int second(int x) { return exported(x) * 2; }
)";

// ARM code with a literal pool and Thumb functions, for linked ARM files.
const char *const arm_source = R"(
int counter = 3;
int table[8];
__attribute__((noinline)) int helper(int x) { return table[x & 7] + counter; }
void _start(void) {
  volatile int r = helper(2);
  (void)r;
  for (;;) {
  }
}
)";

// ILP32 code, written in assembly since the compiler has no ILP32 ELF
// data layout: calls, page-relative data references, a local and a
// global symbol in each of three sections.
const char *const ilp32_source = R"(
    .text
    .globl _start
    .type _start, %function
_start:
    adrp x0, value
    ldr w1, [x0, :lo12:value]
    bl helper
    b _start
    .type helper, %function
helper:
    add w0, w1, #1
    ret
    .data
    .globl value
value:
    .word 3
    .word helper
    .section .rodata
local_text:
    .asciz "ilp32"
)";

// Single quotes keep spaces and shell characters in a path literal; the path itself must hold no
// single quote.
std::string quoted(const std::string &path) { return "'" + path + "'"; }

// The redirection folds the tool's error output into what run captures, so the exception carries
// the diagnostics along with the command.
void must(const std::string &command) {
  int status = 0;
  std::string log = run(command + " 2>&1", &status);
  if (status != 0) throw std::runtime_error(command + ": " + log);
}

// Reports failure through the return value alone. Both streams are discarded, so make repeats the
// command through must when it needs the outcome enforced.
bool tried(const std::string &command) {
  int status = 0;
  run(command + " >/dev/null 2>&1", &status);
  return status == 0;
}

std::string source_file(const char *name, const char *text) {
  std::string path = scratch_dir() + "/" + name + ".c";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before a compiler opens it.
  std::ofstream(path) << text;
  return path;
}

// Branch protection adds a property note to every object and executable,
// and a note segment for the core reader's turn.
const char *const cflags =
    " -ffreestanding -fno-builtin -nostdlib -mgeneral-regs-only -mbranch-protection=standard"
    " -O1 -g -ffunction-sections ";

// Compiles and, when `link` is set, links; returns the output path or ""
// when `optional` and a tool refused.
std::string make(const std::string &name, const char *source,
                 const std::string &target, const std::string &extra,
                 const std::string &link, bool optional = false,
                 const std::string &flags = cflags) {
  const std::string dir = scratch_dir();
  const std::string src = source_file(name.c_str(), source);
  const std::string obj = dir + "/" + name + ".o";
  // `flags` is joined straight to the target name, so it must begin with a space, and end with one
  // when `extra` is not empty.
  std::string compile = "clang-19 --target=" + target + flags + extra +
                        " -c " + quoted(src) + " -o " + quoted(obj);
  // An optional sample is compiled twice: the trial turns a refusal into "", then must runs the
  // same command and throws if it fails.
  if (optional && !tried(compile)) return "";
  must(compile);
  if (link.empty()) return obj;
  const std::string out = dir + "/" + name + ".out";
  std::string command = "ld.lld-19 " + link + " " + quoted(obj) + " -o " + quoted(out);
  if (optional && !tried(command)) return "";
  must(command);
  return out;
}

sample build_sample(const std::string &name) {
  const std::string dir = scratch_dir();
  const std::string le = "aarch64-none-elf", be = "aarch64_be-none-elf";
  const std::string exe_link = "-static -e _start";
  sample s{name, sample_kind::elf, false, {}};
  std::string path;
  if (name == "exe") {
    path = make(name, program_source, le, "", exe_link);
    s.executable = true;
  } else if (name == "obj") {
    path = make(name, program_source, le, "", "");
  } else if (name == "so") {
    // The undefined `imported` is left for the dynamic linker, which gives the file an import, and
    // both hash styles put two symbol hash tables in it.
    path = make(name, library_source, le, "-fPIC", "-shared --hash-style=both");
  } else if (name == "be_obj") {
    path = make(name, program_source, be, "", "");
  } else if (name == "be_exe") {
    path = make(name, program_source, be, "", exe_link);
    s.executable = true;
  } else if (name == "zlib_obj") {
    path = make(name, program_source, le, "-gz=zlib", "");
  } else if (name == "zstd_exe") {
    // The final argument makes the build optional: a refusal by either tool leaves `path` empty,
    // and the sample comes back with no data though still marked executable.
    path = make(name, program_source, le, "", exe_link + " --compress-debug-sections=zstd",
                true);
    s.executable = true;
  } else if (name == "ilp32_obj" || name == "ilp32_be_obj") {
    const std::string triple = name == "ilp32_obj" ? "aarch64-linux-gnu_ilp32"
                                                   : "aarch64_be-linux-gnu_ilp32";
    // source_file names every source ".c", so the language has to be forced to assembler here.
    // These flags replace the default ones entirely.
    path = make(name, ilp32_source, triple, "", "", false, " -x assembler ");
  } else if (name == "arm_obj" || name == "armeb_obj") {
    const std::string triple = name == "arm_obj" ? "arm-none-eabi" : "armeb-none-eabi";
    path = make(name, library_source, triple, "", "", false,
                " -ffreestanding -fno-builtin -nostdlib -O1 -g -ffunction-sections ");
  } else if (name == "arm_exe" || name == "armeb8_exe") {
    // Inside this branch `le` is a flag that hides the triple string of the same name above.
    const bool le = name == "arm_exe";
    path = make(name, arm_source, le ? "thumbv7em-none-eabi" : "armebv7-none-eabi", "",
                le ? exe_link : exe_link + " --be8", false,
                " -ffreestanding -fno-builtin -nostdlib -mno-movt -O1 -g ");
  } else if (name == "ihex") {
    // Intel Hex is converted from a linked ELF file, built under its own "_src" name so that it
    // does not overwrite the files of the "exe" sample.
    std::string exe = make(name + "_src", program_source, le, "", exe_link);
    path = dir + "/" + name + ".hex";
    must("llvm-objcopy-19 -O ihex " + quoted(exe) + " " + quoted(path));
    s.kind = sample_kind::ihex;
  } else {
    throw std::runtime_error("no sample " + name);
  }
  // An empty path means an optional tool refused; the data then stays empty, and callers can test
  // for that.
  if (!path.empty()) s.data = read_file(path);
  return s;
}

// Bytes 12 34 read with size 2 give 0x1234 when `big` is set and 0x3412 otherwise. There is no
// bounds check, so the caller must ensure that `at + size` stays within the vector.
uint64_t get(const bytes &b, size_t at, int size, bool big) {
  uint64_t v = 0;
  for (int i = 0; i < size; i++)
    v |= uint64_t(b[at + size_t(i)]) << (8 * (big ? size - 1 - i : i));
  return v;
}

// Stores the low `size` bytes of `v`. Unlike get, it stops at the end of the vector, so a field
// that straddles the end is written only in part and the size never changes.
void put(bytes &b, size_t at, int size, uint64_t v, bool big) {
  for (int i = 0; i < size && at + size_t(i) < b.size(); i++)
    b[at + size_t(i)] = uint8_t(v >> (8 * (big ? size - 1 - i : i)));
}

}  // namespace

// Throws only when the capture itself fails. A command that ends with a nonzero status still
// returns its output, and the status is lost when `status` is null.
std::string run(const std::string &command, int *status) {
  std::string out;
  int rc = 0;
  if (!testlib::shell_capture(command, out, rc)) throw std::runtime_error("popen failed");
  if (status) *status = rc;
  return out;
}

const std::string &scratch_dir() {
  // The directory is made on the first call and shared by every later one; the static object's
  // destructor runs at normal exit.
  static testlib::scratch_dir dir("robustness-");
  if (dir.path().empty()) throw std::runtime_error("mkdtemp failed");
  return dir.path();
}

// A file that cannot be opened yields an empty vector, the same as an empty file.
bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const bytes &data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
  // Also catches a failed open, since writing to a stream that did not open leaves it in a failed
  // state.
  if (!out) throw std::runtime_error("cannot write " + path);
}

const sample &sample_named(const std::string &name) {
  // Map nodes do not move, so returned references stay valid as more samples are added. If
  // build_sample throws, nothing is stored and the next request tries again.
  static std::map<std::string, sample> built;
  auto it = built.find(name);
  if (it == built.end()) it = built.emplace(name, build_sample(name)).first;
  return it->second;
}

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__)
  // Settled at compile time. The __has_feature test is nested below because a compiler without
  // that operator could not parse it in a joined condition.
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return true;
#else
  return false;
#endif
#else
  return false;
#endif
}

int rounds(int normal, int long_run) {
  if (const char *text = getenv("ROBUSTNESS_ROUNDS")) {
    int n = atoi(text);
    // Zero, negative or non-numeric text is ignored, and the choice below applies.
    if (n > 0) return n;
  }
  return sanitized() ? long_run : normal;
}

uint32_t seed_for(const std::string &sample_name) {
  uint32_t seed = 2166136261u;  // FNV-1a: the same on every host
  for (unsigned char c : sample_name) seed = (seed ^ c) * 16777619u;
  // The offset is added with 32-bit wraparound. Base 0 accepts decimal, 0x hexadecimal and
  // leading-zero octal; text that is not a number adds 0.
  if (const char *text = getenv("ROBUSTNESS_SEED")) seed += uint32_t(strtoul(text, nullptr, 0));
  return seed;
}

std::vector<std::pair<size_t, size_t>> elf_regions(const bytes &b) {
  std::vector<std::pair<size_t, size_t>> out;
  // 52 bytes is the 32-bit ELF header, which also covers the class and byte order bytes read next.
  // A 64-bit file needs the second size check before its wider fields are read.
  if (b.size() < 52 || b[0] != 0x7f || b[1] != 'E') return out;
  const bool wide = b[4] == 2, big = b[5] == 2;
  const size_t header = wide ? 64 : 52;
  if (b.size() < header) return out;
  out.push_back({0, header});
  // Subtracting instead of adding `start + length` avoids wraparound with huge offsets: in a
  // 100-byte file, start 90 and length 20 fail because 20 exceeds 10. Empty ranges are refused
  // because mutate takes a remainder by the length.
  auto fits = [&](uint64_t start, uint64_t length) {
    return length != 0 && start < b.size() && length <= b.size() - start;
  };
  uint64_t phoff = wide ? get(b, 32, 8, big) : get(b, 28, 4, big);
  uint64_t shoff = wide ? get(b, 40, 8, big) : get(b, 32, 4, big);
  uint64_t phentsize = get(b, wide ? 54 : 42, 2, big), phnum = get(b, wide ? 56 : 44, 2, big);
  uint64_t shentsize = get(b, wide ? 58 : 46, 2, big), shnum = get(b, wide ? 60 : 48, 2, big);
  if (fits(phoff, phentsize * phnum)) out.push_back({phoff, phentsize * phnum});
  // The minimum entry size keeps the field reads in the loop inside the table that was just
  // checked. Without a usable section table, the ranges found so far are still returned.
  if (!fits(shoff, shentsize * shnum) || shentsize < (wide ? 64u : 40u)) return out;
  out.push_back({shoff, shentsize * shnum});
  // Entry 0 is the reserved null section, which has no contents.
  for (uint64_t i = 1; i < shnum; i++) {
    size_t h = size_t(shoff + i * shentsize);
    uint32_t type = uint32_t(get(b, h + 4, 4, big));
    if (type == 8) continue;  // no bits in the file
    uint64_t offset = wide ? get(b, h + 24, 8, big) : get(b, h + 16, 4, big);
    uint64_t size = wide ? get(b, h + 32, 8, big) : get(b, h + 20, 4, big);
    if (fits(offset, size)) out.push_back({offset, size});
  }
  return out;
}

bytes mutate(const bytes &original, const std::vector<std::pair<size_t, size_t>> &regions,
             bool text, std::mt19937 &random) {
  // Works on a copy. Every draw comes from the caller's generator, so adding or removing one here
  // changes all later variants of a sweep with the same seed.
  bytes b = original;
  if (b.empty()) return b;
  // One variant in ten is only truncated; the others get one to six changes and sometimes a
  // shortened tail.
  const unsigned choice = random() % 10;
  if (choice == 0) {
    // Truncation: short lengths often, since headers end early.
    size_t length = random() % 2 ? random() % std::min<size_t>(b.size(), 256)
                                 : random() % b.size();
    // The length is a remainder by at most the size, so at least one byte is lost and the result
    // can be empty.
    b.resize(length);
    return b;
  }
  // Mostly limits of signed and unsigned fields of several widths. put keeps the low bytes, so
  // ~0ull in a two-byte field becomes 0xffff.
  static const uint64_t fields[] = {0,          1,          0x7f,       0x80,
                                    0xff,       0x7fff,     0xffff,     0x7fffffff,
                                    0x80000000, 0xffffffff, ~0ull,      0x8000000000000000ull,
                                    0x40,       0x1000,     0x10000000};
  static const char text_marks[] = "0123456789ABCDEFabcdef:S\r\n";
  const int changes = 1 + int(random() % 6);
  for (int c = 0; c < changes; c++) {
    size_t at;
    // Three changes in four land in a region when there are any. Regions are drawn evenly whatever
    // their size, so a small header is hit as often as a large section. Each must be non-empty and
    // lie within `original`.
    if (!regions.empty() && random() % 4 != 0) {
      const auto &[start, length] = regions[random() % regions.size()];
      at = start + random() % length;
    } else {
      at = random() % b.size();
    }
    // Byte 5 is the ELF byte order mark. It is read from `original` so that damage to it in `b`
    // does not alter how later fields are read.
    const bool big = !text && original.size() > 5 && original[5] == 2;
    if (!text && random() % 3 == 0) {
      // An aligned field in the file's byte order: offsets, sizes, counts,
      // indexes and links of the tables.
      const int size = random() % 2 ? 4 : 8;
      // Rounds down to a multiple of the size: 0x1f becomes 0x1c for four bytes and 0x18 for
      // eight.
      at &= ~size_t(size - 1);
      // get has no bounds check, so a field past the end is skipped; it still uses up one of the
      // changes.
      if (at + size_t(size) > b.size()) continue;
      const uint64_t old = get(b, at, size, big);
      // Either a listed value or the old one moved by -16 to 16. The sum is unsigned, so 0 moved
      // by -1 becomes all ones in the stored field.
      const uint64_t value = random() % 2 ? fields[random() % std::size(fields)]
                                          : old + uint64_t(int(random() % 33) - 16);
      put(b, at, size, value, big);
      continue;
    }
    switch (random() % 6) {
      case 0: b[at] = uint8_t(random()); break;
      case 1: b[at] ^= uint8_t(1u << (random() % 8)); break;
      case 2:
        if (text) {
          // Subtracting one keeps the string's terminating zero out of the draw.
          b[at] = uint8_t(text_marks[random() % (sizeof text_marks - 1)]);
        } else {
          // A whole field: 2, 4 or 8 bytes in either order.
          put(b, at, 2 << (random() % 3), fields[random() % std::size(fields)], random() % 2);
        }
        break;
      case 3:
        // Four bytes in a random order, for text as well; near the end put drops the bytes that do
        // not fit.
        put(b, at, 4, fields[random() % std::size(fields)], random() % 2);
        break;
      case 4: {
        // A small change of a number: sizes and offsets off by a little.
        const int size = 1 << (random() % 4);
        // Sizes are 1, 2, 4 or 8 and the position is not aligned, so the check is needed before
        // get reads the old value.
        if (at + size_t(size) <= b.size())
          put(b, at, size, get(b, at, size, big) + uint64_t(int(random() % 17) - 8), big);
        break;
      }
      default: b[at] = random() % 2 ? 0xff : 0; break;
    }
  }
  // One variant in eight also loses up to 63 bytes from its end. The remainder is below the
  // current size, so at least one byte stays.
  if (random() % 8 == 0) b.resize(b.size() - random() % std::min<size_t>(b.size(), 64));
  return b;
}

// Works in place without changing the length. Lines that lack the record shape or contain a
// non-hex character keep their bytes, so that damage still reaches the reader as it is.
void fix_ihex_checksums(bytes &b) {
  auto digit = [](unsigned char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  static const char hex[] = "0123456789ABCDEF";
  size_t line = 0;
  while (line < b.size()) {
    size_t end = line;
    while (end < b.size() && b[end] != '\n' && b[end] != '\r') end++;
    // ':' then pairs of digits, the last pair the checksum.
    if (b[line] == ':' && end - line >= 11 && (end - line - 1) % 2 == 0) {
      unsigned sum = 0;
      bool digits = true;
      // Stops before the last pair, which is the checksum: in an 11-character line starting at 0,
      // the pairs at 1, 3, 5 and 7 are summed and the one at 9 is not.
      for (size_t at = line + 1; at + 2 < end; at += 2) {
        int high = digit(b[at]), low = digit(b[at + 1]);
        // The sum is meaningless once a digit is bad, but the flag keeps it from being used.
        if (high < 0 || low < 0) digits = false;
        sum += unsigned(high * 16 + low);
      }
      if (digits) {
        // Makes all bytes of the record add up to 0 modulo 256. For ":00000001FF" the sum is 1, so
        // the check is 0xff; the outer mask turns 0x100 into 0 when the sum is a multiple of 256.
        const unsigned check = (0x100 - (sum & 0xff)) & 0xff;
        b[end - 2] = uint8_t(hex[check >> 4]);
        b[end - 1] = uint8_t(hex[check & 15]);
      }
    }
    // Steps over one line-end character. With "\r\n" the second one forms an empty line, which
    // fails the ':' test and is passed over.
    line = end + 1;
  }
}

namespace {
void quiet_report(const char *, va_list) {}
void quiet_assertion(const char *, const char *, const char *, int) {}
}  // namespace

// Each setter returns the handler it replaces, which is kept for the destructor. Handlers belong
// to the library as a whole, so nested objects must end in reverse order to restore the right
// ones.
quiet_library::quiet_library()
    : previous_report_(qel_set_report_handler(quiet_report)),
      previous_assertion_(qel_set_assertion_handler(quiet_assertion)) {}

quiet_library::~quiet_library() {
  qel_set_report_handler(previous_report_);
  qel_set_assertion_handler(previous_assertion_);
}

void touch(const char *text) {
  if (text) {
    // strlen reads up to the terminator, so a sanitizer can report a text that is freed or
    // unterminated. The volatile store keeps the otherwise unused result, and with it the scan,
    // from being optimized away.
    volatile size_t length = strlen(text);
    (void)length;
  }
}

}  // namespace robustness
