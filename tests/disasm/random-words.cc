// Object files of given or random words, and running both disassemblers.
#include "random-words.h"

#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <vector>

#include <unistd.h>

#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace disasm_compare {

// Builds AArch64 object files from instruction words, runs LLVM's tools and qel-disasm on them,
// and turns the results into comparisons or encodings. compare_words chains the two main steps:
// word_object wraps the words in an ELF file, then compare_file disassembles it with both tools
// and compares the parsed listings. assemble_texts goes the other way, from text to words.
// Failures come back as a false or empty result with the reason in *error.
bool word_object(const std::string& path, const std::vector<uint32_t>& words, std::string* error) {
  const std::string raw = path + ".bin";
  FILE* f = std::fopen(raw.c_str(), "wb");
  if (f == nullptr) {
    *error = "cannot write " + raw;
    return false;
  }
  for (uint32_t w : words) {
    const unsigned char b[4] = {static_cast<unsigned char>(w), static_cast<unsigned char>(w >> 8),
                                static_cast<unsigned char>(w >> 16),
                                static_cast<unsigned char>(w >> 24)};
    std::fwrite(b, 1, 4, f);
  }
  std::fclose(f);
  const testlib::process_result r = testlib::run_process(
      LLVM_OBJCOPY, {"-I", "binary", "-O", "elf64-littleaarch64",
                     "--rename-section=.data=.text,alloc,load,readonly,code,contents", raw, path});
  std::remove(raw.c_str());
  if (r.status != 0) {
    *error = "llvm-objcopy failed: " + r.err;
    return false;
  }
  return true;
}

// The caller owns the file at the returned path and must remove it; here it is removed only on
// failure.
std::string random_word_object(uint64_t count, uint64_t seed, std::string* error) {
  std::mt19937_64 gen(seed);
  std::vector<uint32_t> words(count);
  // Each word is the low half of one 64-bit draw. Code that wants to repeat these words from the
  // seed must draw them in the same way.
  for (auto& w : words) w = uint32_t(gen());
  char path[] = "/tmp/disasm-randomXXXXXX";
  // mkstemp creates the file to reserve a unique name. The descriptor is not needed, because
  // llvm-objcopy writes to the path itself.
  const int fd = mkstemp(path);
  if (fd < 0) {
    *error = "cannot make a temporary file";
    return "";
  }
  close(fd);
  if (!word_object(path, words, error)) {
    std::remove(path);
    return "";
  }
  return path;
}

bool assemble_texts(const std::string& mc, const std::string& dir,
                    const std::vector<std::string>& texts, std::vector<int64_t>* encodings,
                    std::string* error) {
  const std::string src = dir + "/sweep.s", err = dir + "/sweep.err";
  FILE* f = std::fopen(src.c_str(), "w");
  if (f == nullptr) {
    *error = "cannot write " + src;
    return false;
  }
  for (const std::string& t : texts) std::fprintf(f, "%s\n", t.c_str());
  std::fclose(f);
  std::string out, diag;
  int status = 0;
  // The exit status is not tested here, because llvm-mc also exits with an error when it merely
  // rejects some lines.
  if (!testlib::shell_capture("'" + mc + "' -triple=aarch64 -mattr=+all -show-encoding '" + src +
                                  "' 2>'" + err + "'",
                              out, status) ||
      !testlib::shell_capture("cat '" + err + "'", diag, status)) {
    *error = "llvm-mc failed";
    return false;
  }
  // Rejected lines are reported by line number; the others give one
  // encoding each, in order.
  encodings->assign(texts.size(), 0);
  std::vector<bool> failed(texts.size(), false);
  std::istringstream din(diag);
  std::string l;
  const std::string prefix = src + ":";
  while (std::getline(din, l))
    if (l.rfind(prefix, 0) == 0 && l.find("error:") != std::string::npos) {
      // Reads the line number right after the file name and stops at the next colon; lines count
      // from 1, entries from 0.
      const size_t n = std::strtoul(l.c_str() + prefix.size(), nullptr, 10);
      if (n >= 1 && n <= texts.size()) failed[n - 1] = true;
    }
  std::istringstream in(out);
  size_t next = 0;
  auto skip_failed = [&] {
    while (next < texts.size() && failed[next]) (*encodings)[next++] = -1;
  };
  while (std::getline(in, l)) {
    const size_t p = l.find("encoding: [");
    if (p == std::string::npos) continue;
    skip_failed();
    if (next == texts.size()) break;
    unsigned b[4];
    // A fixup leaves letters among the bytes, so fewer than four values are read. The first byte
    // is the lowest: 0x00,0x18,0x22,0xc1 gives 0xc1221800.
    if (std::sscanf(l.c_str() + p, "encoding: [0x%x,0x%x,0x%x,0x%x]", &b[0], &b[1], &b[2],
                    &b[3]) == 4)
      (*encodings)[next++] = int64_t(b[0] | b[1] << 8 | b[2] << 16 | uint32_t(b[3]) << 24);
    else
      (*encodings)[next++] = -2;
  }
  // Rejected lines after the last encoding are still unmarked at this point.
  skip_failed();
  if (next != texts.size()) {
    *error = "llvm-mc gave fewer encodings than lines";
    return false;
  }
  return true;
}

// *r is written only when both tools succeed. The LLVM listing goes first in the call to compare,
// ours second.
bool compare_file(const std::string& path, result* r, size_t max_examples, std::string* error) {
  // Outputs run to megabytes: read them through the shell capture, which
  // keeps everything.
  std::string llvm, ours;
  int status = 0;
  if (!testlib::shell_capture(std::string("'") + LLVM_OBJDUMP + "' -d --mattr=+all '" + path + "'",
                              llvm, status) ||
      status != 0) {
    *error = "llvm-objdump failed on " + path;
    return false;
  }
  if (!testlib::shell_capture(std::string("'") + QEL_DISASM + "' '" + path + "'", ours, status) ||
      status != 0) {
    *error = "qel-disasm failed on " + path;
    return false;
  }
  *r = compare(parse_objdump(llvm), parse_qel(ours), max_examples);
  return true;
}

bool compare_words(const std::vector<uint32_t>& words, result* r, size_t max_examples,
                   std::string* error) {
  testlib::scratch_dir dir("disasm-words");
  if (dir.path().empty()) {
    *error = "cannot make a scratch directory";
    return false;
  }
  const std::string obj = dir.file("words.o");
  // The comparison runs only if the object was written, so *error keeps the first failure.
  return word_object(obj, words, error) && compare_file(obj, r, max_examples, error);
}

}  // namespace disasm_compare
