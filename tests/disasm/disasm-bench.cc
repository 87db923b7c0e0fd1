// Benchmark of the AArch64 disassembler (run by hand or by `make bench`,
// never by CTest): the code of the guest programs, repeated to a few
// million words, disassembled in process and by qel-disasm, beside
// llvm-objdump-19 -d on the same bytes; and the simulator's
// --trace-disasm rate on the small integer benchmark.
//   disasm-bench [GUEST.elf...]
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "disasm/aarch64-opc.h"
#include "disasm/disassemble.h"
#include "random-words.h"
#include "tests/testlib/process.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Runs a shell command with its output thrown away; returns the wall time.
double timed(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0)
    std::fprintf(stderr, "disasm-bench: failed: %s\n", command.c_str());
  return seconds_since(t0);
}

// The text is formatted, as a client would, and only counted.
size_t sink;
int count(const char* fmt, va_list ap) {
  char buf[256];
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  sink += size_t(n);
  return n;
}
int count_text(void*, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = count(fmt, ap);
  va_end(ap);
  return n;
}
int count_styled(void*, disassembler_style, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  const int n = count(fmt, ap);
  va_end(ap);
  return n;
}

std::vector<uint32_t> text_words(const std::string& elf) {
  const std::string raw = "/tmp/disasm-bench-text.bin";
  std::vector<uint32_t> words;
  if (std::system(("'" LLVM_OBJCOPY "' -O binary --only-section=.text '" + elf + "' " + raw +
                   " 2>/dev/null")
                      .c_str()) != 0)
    return words;
  if (FILE* f = std::fopen(raw.c_str(), "rb")) {
    unsigned char b[4];
    while (std::fread(b, 1, 4, f) == 4)
      words.push_back(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    std::fclose(f);
  }
  std::remove(raw.c_str());
  return words;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> guests;
  for (int i = 1; i < argc; ++i) guests.push_back(argv[i]);
  if (guests.empty()) {
    if (DIR* d = opendir(GUEST_DIR)) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n.size() > 4 && n.compare(n.size() - 4, 4, ".elf") == 0 && n.rfind("bench_full", 0) != 0)
          guests.push_back(std::string(GUEST_DIR) + "/" + n);
      }
      closedir(d);
    }
  }
  std::vector<uint32_t> code;
  for (const auto& g : guests) {
    const auto w = text_words(g);
    code.insert(code.end(), w.begin(), w.end());
  }
  if (code.empty()) {
    std::fprintf(stderr, "disasm-bench: no guest code found (build the project first)\n");
    return 1;
  }
  std::vector<uint32_t> words;
  while (words.size() < 2000000) words.insert(words.end(), code.begin(), code.end());
  const std::string obj = "/tmp/disasm-bench.o";
  std::string error;
  if (!disasm_compare::word_object(obj, words, &error)) {
    std::fprintf(stderr, "disasm-bench: %s\n", error.c_str());
    return 1;
  }
  std::printf("words %zu\n", words.size());

  // In process: the printer over the buffer, text formatted and dropped.
  std::vector<qel_byte> bytes(words.size() * 4);
  std::memcpy(bytes.data(), words.data(), bytes.size());
  disassemble_info info;
  disassemble_info_init(&info, nullptr, count_text, count_styled);
  info.architecture = ARCH_AARCH64_NUMBER;
  disassembler_target_setup(&info);
  info.buffer = bytes.data();
  info.buffer_length = bytes.size();
  auto t0 = std::chrono::steady_clock::now();
  for (qel_vma pc = 0; pc < bytes.size(); pc += 4) aarch64_disassemble_one(pc, &info);
  const double in_process = seconds_since(t0);
  std::printf("in-process words per second %.0f\n", double(words.size()) / in_process);

  const double ours = timed("'" QEL_DISASM "' " + obj);
  std::printf("qel-disasm words per second %.0f\n", double(words.size()) / ours);
  const double llvm = timed("'" LLVM_OBJDUMP "' -d --mattr=+all " + obj);
  std::printf("llvm-objdump-19 -d words per second %.0f\n", double(words.size()) / llvm);
  std::printf("qel-disasm / llvm-objdump speed %.2f\n", llvm / ours);
  std::remove(obj.c_str());

  // The disassembly trace of the small integer benchmark, to a file.
  const std::string bench = std::string(GUEST_DIR) + "/bench_small.elf";
  if (access(bench.c_str(), R_OK) == 0) {
    const std::string trace = "/tmp/disasm-bench-trace.txt";
    const double plain = timed("'" SIM_PATH "' '" + bench + "'");
    const double traced =
        timed("'" SIM_PATH "' --trace-disasm --trace-file " + trace + " '" + bench + "'");
    std::string lines;
    int status = 0;
    testlib::shell_capture("grep -c '^disasm:' " + trace, lines, status);
    const double n = std::strtod(lines.c_str(), nullptr);
    std::remove(trace.c_str());
    std::printf("trace-disasm instructions %.0f\n", n);
    std::printf("trace-disasm instructions per second %.0f\n", n / traced);
    std::printf("untraced instructions per second %.0f\n", n / plain);
  }
  return 0;
}
