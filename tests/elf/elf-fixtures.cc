// Test helpers: scratch files built by the LLVM tools, byte patching,
// captured library messages and symbol views.
#include "elf-fixtures.h"

#include "objfile/elf/elf-common.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace elf_test {

namespace {

// Text gathered by capture_report. It outlives the `capture` object that filled it, and the next
// `capture` clears it.
std::string captured;
bool capturing = false;
// One slot for the whole process, so two `capture` objects must not be alive together: the inner
// one would overwrite the handler that the outer one has to put back.
qel_report_handler previous_handler = nullptr;

// Has the shape of fprintf so that _qel_doprnt can write through it, but `stream` is really a
// std::string. A formatted piece longer than 4095 characters is cut to fit the buffer, while the
// return value still gives its full length, as vsnprintf does.
int append_printer(void *stream, const char *format, ...) {
  char buffer[4096];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  static_cast<std::string *>(stream)->append(buffer);
  return n;
}

void capture_report(const char *format, va_list args) {
  _qel_doprnt(append_printer, &captured, format, args);
  // Ends each report with a newline so that consecutive messages do not run together in the
  // captured text.
  captured += '\n';
}

}  // namespace

const std::string &scratch_dir() {
  // Built on the first call and shared by the whole test process, so files written under the same
  // name replace one another. An empty path means the directory could not be made, and then each
  // call throws.
  static testlib::scratch_dir dir("elf-test-");
  if (dir.path().empty()) throw std::runtime_error("mkdtemp");
  return dir.path();
}

// Throws when shell_capture itself fails. A command that runs and exits with an error still
// returns its output, and the caller learns of it only by passing `status`.
std::string run(const std::string &command, int *status) {
  std::string out;
  int rc = 0;
  if (!testlib::shell_capture(command, out, rc)) throw std::runtime_error("popen");
  if (status) *status = rc;
  return out;
}

std::string build(const std::string &name, const std::string &source,
                  const std::string &target, const std::string &link,
                  const std::string &cflags, const std::string &lang,
                  const std::string &ldflags) {
  const std::string dir = scratch_dir();
  const std::string ext = lang == "c" ? ".c" : ".s";
  const std::string src = dir + "/" + name + ext;
  {
    // The inner block closes the stream, and so flushes the source to disk, before clang opens the
    // file.
    std::ofstream out(src);
    out << source;
  }
  const std::string obj = dir + "/" + name + ".o";
  // `cflags` is left unquoted so that it can carry several options, while the paths are quoted.
  // The 2>&1 brings the diagnostics into the output that run() returns, which is what the
  // exception text shows.
  std::string compile = "clang-19 --target=" + target +
                        " -ffreestanding -fno-builtin -nostdlib -O1 -c " +
                        cflags + " -x " + lang + " '" + src + "' -o '" + obj +
                        "' 2>&1";
  int status = 0;
  std::string log = run(compile, &status);
  if (status != 0) throw std::runtime_error("compile failed: " + log);
  if (link.empty()) return obj;
  const std::string out = dir + "/" + name + (link == "shared" ? ".so" : ".elf");
  // Each non-empty `link` other than "shared" gives a static executable entered at _start, so such
  // a source has to define _start. `ldflags` is unquoted like `cflags`, which lets a test pass an
  // option with its argument, such as "-T" and a script path.
  std::string command = "ld.lld-19 " + std::string(link == "shared" ? "-shared"
                                                                    : "-static -e _start") +
                        " " + ldflags + " '" + obj + "' -o '" + out + "' 2>&1";
  log = run(command, &status);
  if (status != 0) throw std::runtime_error("link failed: " + log);
  return out;
}

// Gives an empty vector when the file cannot be opened, so callers that index into the result
// depend on the path being good.
std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::string write_file(const std::string &name,
                       const std::vector<unsigned char> &bytes) {
  const std::string path = scratch_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  // Replaces the content of an existing file of that name. The stream is closed as the function
  // returns, so the caller can open the path at once.
  out.write(reinterpret_cast<const char *>(bytes.data()),
            std::streamsize(bytes.size()));
  return path;
}

capture::capture() {
  // Drops the text of an earlier capture before the handler goes in, so text() holds just the
  // messages reported since this object was made.
  captured.clear();
  capturing = true;
  previous_handler = qel_set_report_handler(capture_report);
}
capture::~capture() {
  qel_set_report_handler(previous_handler);
  capturing = false;
}
std::string capture::text() const { return captured; }

opened::opened(const std::string &path, const char *target) {
  // When opening fails, `file` stays null and `identified` false. When only identification fails,
  // the file stays open for the destructor to close. In both cases the error is fetched straight
  // away, before another library call can replace it.
  file = qel_open_read(path.c_str(), target);
  if (!file) {
    error = qel_last_error();
    return;
  }
  identified = qel_identify_format(file, FORMAT_OBJECT);
  if (!identified) error = qel_last_error();
}
opened::~opened() {
  if (file) qel_close_file(file);
}

// Returns an empty list when the library reports an error, either as a negative size or as a
// negative count, since the loop then does not run. Symbols keep the order in which read_symbols
// gives them, which the comparison with llvm-readelf depends on.
std::vector<symbol_view> symbols_of(qel *file) {
  std::vector<symbol_view> out;
  long bytes = file->target->symbol_table_bytes(file);
  if (bytes < 0) return out;
  // One slot more than the library asks for, so data() points at real storage even when the size
  // is zero.
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
  long count = file->target->read_symbols(file, table.data());
  for (long i = 0; i < count; i++) {
    asymbol *s = table[size_t(i)];
    // Symbol values are relative to their section, so the VMA is added back: offset 4 in a section
    // at 0x10000 is shown as 0x10004. A missing name or section becomes an empty string.
    out.push_back({s->name ? s->name : "", s->value + (s->section ? s->section->vma : 0),
                   s->flags, s->section ? s->section->name : ""});
  }
  return out;
}

// Byte i takes bits from the top down in big-endian order and from the bottom up otherwise: 0x1234
// is stored as 12 34 or as 34 12. Higher bits of `v` are dropped. The vector is not grown, so `at`
// and the bytes after it must already exist.
void put16(std::vector<unsigned char> &b, size_t at, uint64_t v, bool big) {
  for (int i = 0; i < 2; i++)
    b[at + size_t(i)] = uint8_t(v >> (8 * (big ? 1 - i : i)));
}
void put32(std::vector<unsigned char> &b, size_t at, uint64_t v, bool big) {
  for (int i = 0; i < 4; i++)
    b[at + size_t(i)] = uint8_t(v >> (8 * (big ? 3 - i : i)));
}
void put64(std::vector<unsigned char> &b, size_t at, uint64_t v, bool big) {
  for (int i = 0; i < 8; i++)
    b[at + size_t(i)] = uint8_t(v >> (8 * (big ? 7 - i : i)));
}
uint64_t get16(const std::vector<unsigned char> &b, size_t at, bool big) {
  uint64_t v = 0;
  // Each byte is widened to 64 bits before the shift. In get64 the shift reaches 56, which would
  // be too far for a plain int.
  for (int i = 0; i < 2; i++) v |= uint64_t(b[at + size_t(i)]) << (8 * (big ? 1 - i : i));
  return v;
}
uint64_t get32(const std::vector<unsigned char> &b, size_t at, bool big) {
  uint64_t v = 0;
  for (int i = 0; i < 4; i++) v |= uint64_t(b[at + size_t(i)]) << (8 * (big ? 3 - i : i));
  return v;
}
uint64_t get64(const std::vector<unsigned char> &b, size_t at, bool big) {
  uint64_t v = 0;
  for (int i = 0; i < 8; i++) v |= uint64_t(b[at + size_t(i)]) << (8 * (big ? 7 - i : i));
  return v;
}

size_t section_header_at(const std::vector<unsigned char> &b, int index) {
  // Reads e_shoff at byte 40 of the ELF64 header and steps over 64-byte entries: with e_shoff
  // 0x1000, index 2 is at 0x1080.
  return size_t(get64(b, 40, false)) + size_t(index) * 64;
}

int section_index(const std::vector<unsigned char> &b, const char *name) {
  // e_shnum is at byte 60 and e_shstrndx at 62; the string table's file offset is in sh_offset, 24
  // bytes into its header. The count is taken from the ELF header alone, so a file that keeps it
  // in section header 0 yields -1.
  unsigned count = unsigned(get16(b, 60, false));
  unsigned shstrndx = unsigned(get16(b, 62, false));
  size_t strtab = size_t(get64(b, section_header_at(b, int(shstrndx)) + 24, false));
  for (unsigned i = 0; i < count; i++) {
    size_t at = section_header_at(b, int(i));
    // sh_name is the first field of a section header and an offset into the string table, whose
    // names end in NUL. The first match wins.
    const char *n = reinterpret_cast<const char *>(&b[strtab + get32(b, at, false)]);
    if (strcmp(n, name) == 0) return int(i);
  }
  return -1;
}

// A minimal ELF32 AArch64 (ILP32) executable: .text, .symtab, .strtab,
// .shstrtab and one PT_LOAD, in either byte order.
std::vector<unsigned char> make_elf32(bool big) {
  // Layout: ELF header at 0, program header at 52, .text at 0x100, .symtab at 0x120, .strtab at
  // 0x160, .shstrtab at 0x180, section headers at 0x200. The zero fill also supplies the null
  // symbol and the null section header, which are not written below.
  std::vector<unsigned char> b(0x400, 0);
  // The sh_name values below are offsets into this string: .text at 1, .symtab at 7, .strtab at
  // 15, .shstrtab at 23. In the next one _start is at 1 and far at 8. Changing a name shifts those
  // after it.
  const char shstr[] = "\0.text\0.symtab\0.strtab\0.shstrtab";
  const char str[] = "\0_start\0far";
  // Header.
  memcpy(b.data(), "\177ELF", 4);
  // Class 1 is 32-bit. The next byte states the byte order, and the header fields that follow have
  // to be written in that same order.
  b[4] = 1;
  b[5] = big ? 2 : 1;
  b[6] = 1;
  put16(b, 16, 2, big);     // ET_EXEC
  put16(b, 18, 183, big);   // EM_AARCH64
  put32(b, 20, 1, big);
  put32(b, 24, 0x10000, big);  // entry
  put32(b, 28, 52, big);       // phoff
  put32(b, 32, 0x200, big);    // shoff
  // Sizes and counts: a 52-byte header, one 32-byte program header, and five 40-byte section
  // headers counting the null one, with the section names in section 4. They must agree with the
  // shdr calls below.
  put16(b, 40, 52, big);
  put16(b, 42, 32, big);
  put16(b, 44, 1, big);
  put16(b, 46, 40, big);
  put16(b, 48, 5, big);
  put16(b, 50, 4, big);
  // PT_LOAD covering .text at 0x100.
  put32(b, 52, 1, big);
  put32(b, 56, 0x100, big);
  put32(b, 60, 0x10000, big);
  // The physical address differs from the virtual one, 0x10000, so that a test can tell a
  // section's load address from its run address.
  put32(b, 64, 0x90000, big);
  put32(b, 68, 8, big);
  put32(b, 72, 8, big);
  put32(b, 76, 5, big);
  put32(b, 80, 0x100, big);
  // .text contents, symbols, strings.
  put32(b, 0x100, 0xd503201f, false);
  put32(b, 0x104, 0xd65f03c0, false);
  // ELF32 symbols take 16 bytes, and entry 0 is left as zeros, so _start begins at sym + 16 and
  // far at sym + 32.
  size_t sym = 0x120;
  put32(b, sym + 16, 1, big);             // _start
  put32(b, sym + 20, 0x10000, big);
  put32(b, sym + 24, 8, big);
  b[sym + 28] = 0x12;                     // GLOBAL FUNC
  put16(b, sym + 30, 1, big);
  put32(b, sym + 32, 8, big);             // far: absolute, top bit set
  put32(b, sym + 36, 0x80000000u, big);
  b[sym + 44] = 0x10;                     // GLOBAL NOTYPE
  // 0xfff1 is SHN_ABS, so far belongs to no section and its value is used as it stands.
  put16(b, sym + 46, 0xfff1, big);
  memcpy(&b[0x160], str, sizeof str);
  memcpy(&b[0x180], shstr, sizeof shstr);
  // Writes one 40-byte ELF32 section header, with the arguments in the order of the fields on
  // disk.
  auto shdr = [&](int i, uint32_t name, uint32_t type, uint32_t flags,
                  uint32_t addr, uint32_t off, uint32_t size, uint32_t link,
                  uint32_t info, uint32_t align, uint32_t entsize) {
    size_t at = 0x200 + size_t(i) * 40;
    put32(b, at, name, big);
    put32(b, at + 4, type, big);
    put32(b, at + 8, flags, big);
    put32(b, at + 12, addr, big);
    put32(b, at + 16, off, big);
    put32(b, at + 20, size, big);
    put32(b, at + 24, link, big);
    put32(b, at + 28, info, big);
    put32(b, at + 32, align, big);
    put32(b, at + 36, entsize, big);
  };
  shdr(1, 1, SHT_PROGBITS, 6, 0x10000, 0x100, 8, 0, 0, 4, 0);
  // 48 bytes are three 16-byte symbols. Link 3 names .strtab as their string table, and info 1 is
  // the index of the first non-local symbol, as both named symbols are global.
  shdr(2, 7, SHT_SYMTAB, 0, 0, 0x120, 48, 3, 1, 4, 16);
  shdr(3, 15, SHT_STRTAB, 0, 0, 0x160, sizeof str, 0, 0, 1, 0);
  shdr(4, 23, SHT_STRTAB, 0, 0, 0x180, sizeof shstr, 0, 0, 1, 0);
  return b;
}


// counter gives a .data section and message a .rodata section. The noinline helper keeps a real
// call in _start, and _start ends in a loop because it has no caller to return to.
const char *const sample_c = R"(
int counter = 5;
static int zeroed[64];
const char message[] = "hello";
__attribute__((noinline)) int helper(int x) { return x * 3 + counter; }
void _start(void) {
  zeroed[1] = helper(message[0]);
  for (;;) __asm__ volatile("");
}
)";

}  // namespace elf_test
