// Test helpers: scratch files built by the LLVM tools, byte patching,
// captured library messages and symbol views.
#include "elf-fixtures.h"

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

std::string captured;
bool capturing = false;
qel_report_handler previous_handler = nullptr;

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
  captured += '\n';
}

struct scratch {
  std::string path;
  scratch() {
    char templ[] = "/tmp/elf-test-XXXXXX";
    if (!mkdtemp(templ)) throw std::runtime_error("mkdtemp");
    path = templ;
  }
  ~scratch() {
    std::string command = "rm -rf '" + path + "'";
    if (system(command.c_str()) != 0) {
    }
  }
};

}  // namespace

const std::string &scratch_dir() {
  static scratch dir;
  return dir.path;
}

std::string run(const std::string &command, int *status) {
  std::string out;
  FILE *pipe = popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("popen");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  int rc = pclose(pipe);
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
    std::ofstream out(src);
    out << source;
  }
  const std::string obj = dir + "/" + name + ".o";
  std::string compile = "clang-19 --target=" + target +
                        " -ffreestanding -fno-builtin -nostdlib -O1 -c " +
                        cflags + " -x " + lang + " '" + src + "' -o '" + obj +
                        "' 2>&1";
  int status = 0;
  std::string log = run(compile, &status);
  if (status != 0) throw std::runtime_error("compile failed: " + log);
  if (link.empty()) return obj;
  const std::string out = dir + "/" + name + (link == "shared" ? ".so" : ".elf");
  std::string command = "ld.lld-19 " + std::string(link == "shared" ? "-shared"
                                                                    : "-static -e _start") +
                        " " + ldflags + " '" + obj + "' -o '" + out + "' 2>&1";
  log = run(command, &status);
  if (status != 0) throw std::runtime_error("link failed: " + log);
  return out;
}

std::vector<unsigned char> read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in), {});
}

std::string write_file(const std::string &name,
                       const std::vector<unsigned char> &bytes) {
  const std::string path = scratch_dir() + "/" + name;
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            std::streamsize(bytes.size()));
  return path;
}

capture::capture() {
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

std::vector<symbol_view> symbols_of(qel *file) {
  std::vector<symbol_view> out;
  long bytes = file->target->symbol_table_bytes(file);
  if (bytes < 0) return out;
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
  long count = file->target->read_symbols(file, table.data());
  for (long i = 0; i < count; i++) {
    asymbol *s = table[size_t(i)];
    out.push_back({s->name ? s->name : "", s->value + (s->section ? s->section->vma : 0),
                   s->flags, s->section ? s->section->name : ""});
  }
  return out;
}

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
  return size_t(get64(b, 40, false)) + size_t(index) * 64;
}

int section_index(const std::vector<unsigned char> &b, const char *name) {
  unsigned count = unsigned(get16(b, 60, false));
  unsigned shstrndx = unsigned(get16(b, 62, false));
  size_t strtab = size_t(get64(b, section_header_at(b, int(shstrndx)) + 24, false));
  for (unsigned i = 0; i < count; i++) {
    size_t at = section_header_at(b, int(i));
    const char *n = reinterpret_cast<const char *>(&b[strtab + get32(b, at, false)]);
    if (strcmp(n, name) == 0) return int(i);
  }
  return -1;
}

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
