// Test helpers for the framework (see fw-test-util.h).
#include "tests/common/fw-test-util.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include <optional>

#include "tests/testlib/scratch.h"

namespace {

// Gives the tests a simulator whose output lands in strings, and guest code to run on it. The
// constructor of test_instance resets the global settings and opens an instance with the capturing
// callback table; place_code then writes instructions and sets the PC, and run resumes and reports
// the stop. The callbacks get only a table pointer and cast it back to the capture_table around
// it. build_guest is independent of this and produces program files with the external tools.
capture_table* owner(host_callback_table* t) { return reinterpret_cast<capture_table*>(t); }

void append(std::string* to, const char* format, va_list args) {
  char* text = nullptr;
  // On failure vasprintf leaves the pointer undefined, so it is neither read nor freed.
  if (vasprintf(&text, format, args) >= 0) {
    to->append(text);
    free(text);
  }
}

void capture_out(host_callback_table* t, const char* format, va_list args) {
  append(&owner(t)->out, format, args);
}
void capture_err(host_callback_table* t, const char* format, va_list args) {
  append(&owner(t)->err, format, args);
}
void capture_printf_out(host_callback_table* t, const char* format, ...) {
  va_list args;
  va_start(args, format);
  append(&owner(t)->out, format, args);
  va_end(args);
}

// Fatal errors end the process: what was captured goes to the real
// standard error first, so that death tests can match it.
void capture_fatal(host_callback_table* t, const char* format, ...) {
  fputs(owner(t)->err.c_str(), stderr);
  va_list args;
  va_start(args, format);
  vfprintf(stderr, format, args);
  va_end(args);
  fputc('\n', stderr);
  fflush(stderr);
  // Death tests match this exit code.
  exit(1);
}

}  // namespace

capture_table::capture_table() : table(sim_default_host_callbacks) {
  table.vprintf_out = capture_out;
  table.vprintf_err = capture_err;
  table.printf_out = capture_printf_out;
  table.fatal_error = capture_fatal;
  table.init(&table);
}

void reset_framework_settings() {
  // Static, because sim_sysroot keeps pointing at it after the return.
  static char empty[1] = "";
  sim_target_byte_order = SIM_UNKNOWN_ENDIAN;
  sim_alignment = MIXED_ALIGNMENT;
  sim_stdio_mode = SIM_STDIO_UNSET;
  sim_sysroot = empty;
}

// A second call with the same name overwrites the earlier files. The name stands inside single
// quotes in a shell command, so it must not contain one.
std::string build_guest(const std::string& name, const std::string& source,
                        const std::string& link_arguments) {
  // One directory per test process, removed when the process ends (by
  // the process that made it: death tests fork).
  struct guest_directory {
    std::optional<testlib::scratch_dir> scratch;
    ~guest_directory() {
      if (scratch && !scratch->remove()) fputs("cannot remove guest directory\n", stderr);
    }
  };
  static guest_directory dir_holder;
  // An empty path means that an earlier attempt failed, so creation is tried again.
  if (!dir_holder.scratch || dir_holder.scratch->path().empty())
    dir_holder.scratch.emplace("fw-guest-");
  const std::string& dir = dir_holder.scratch->path();
  if (dir.empty()) return "";
  std::string base = dir + "/" + name;
  FILE* f = fopen((base + ".s").c_str(), "w");
  if (f == nullptr) return "";
  fputs(source.c_str(), f);
  fclose(f);
  // The link arguments are unquoted, so one string can hold several of them.
  std::string command = "clang-19 --target=aarch64-none-elf -c '" + base + ".s' -o '" + base +
                        ".o' && ld.lld-19 '" + base + ".o' " + link_arguments + " -o '" + base +
                        "'";
  if (system(command.c_str()) != 0) return "";
  return base;
}

test_instance::test_instance(std::initializer_list<const char*> words) {
  reset_framework_settings();
  words_.push_back("aarch64-sim");
  for (const char* w : words) words_.push_back(w);
  // Pointers are taken only after the last word is stored, since growing the vector could move the
  // strings.
  for (std::string& w : words_) argv_.push_back(w.data());
  argv_.push_back(nullptr);
  sd_ = sim_instance_open(SIM_OPEN_MODE_STANDALONE, &cb_.table, nullptr, argv_.data());
}

test_instance::~test_instance() {
  if (sd_ != nullptr) sim_instance_close(sd_, 0);
  reset_framework_settings();
}

void test_instance::place_code(uint32_t address, std::initializer_list<uint32_t> words) {
  uint32_t a = address;
  for (uint32_t w : words) {
    // Lowest byte first: RET, 0xd65f03c0, is stored as c0 03 5f d6.
    unsigned char bytes[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
    sim_debugger_write_memory(sd_, a, bytes, 4);
    a += 4;
  }
  cpu()->pc_store_fn(cpu(), address);
}

void test_instance::set_x(int regno, uint64_t value) {
  // The value fills the low 8 bytes, lowest first, and the other 56 stay zero.
  unsigned char buffer[64] = {};
  for (int i = 0; i < 8; ++i) buffer[i] = uint8_t(value >> (8 * i));
  cpu()->register_store_fn(cpu(), regno, buffer, 64);
}

uint64_t test_instance::pc() { return cpu()->pc_fetch_fn(cpu()); }

test_instance::stop test_instance::run(int step) {
  sim_run_resume(sd_, step, 0);
  stop s{};
  sim_run_stop_reason(sd_, &s.status, &s.signal);
  return s;
}
