// Helpers of the ELF writing tests: guest source, program runs, and the
// llvm-readelf-19 normaliser (its rules are listed in write-fixtures.h).
#include "write-fixtures.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

#include <gtest/gtest.h>

#include "elf-fixtures.h"
#include "tests/testlib/process.h"

namespace write_test {

// The guest keeps one semihosting parameter block on its stack: each call puts the operation
// number in w0 and the block's address in x1, then traps with hlt #0xf000. The second open changes
// only the mode at sp+8 and reuses the name pointer and the length 3 of ":tt". The exit call
// passes 0x20026, built by mov and movk, with status 0. With literal, no message bytes are
// emitted, so the caller must supply them and fill the 8 bytes at msgptr.
std::string guest_source(const std::string &message, bool literal) {
  std::string load = literal ? "    ldr x2, msgptr\n" : "    adr x2, message\n";
  return "    .text\n"
         "    .globl _start\n"
         "    .type _start, %function\n"
         "_start:\n"
         "    adr x2, tt\n"
         "    mov x3, #4\n"
         "    mov x4, #3\n"
         "    stp x2, x3, [sp, #-48]!\n"
         "    str x4, [sp, #16]\n"
         "    mov x1, sp\n"
         "    mov w0, #0x01\n"
         "    hlt #0xf000\n"
         // Console handles as the guest runtime opens them; handle 1 is
         // standard output in both the simulator and QEMU.
         "    mov x3, #8\n"
         "    str x3, [sp, #8]\n"
         "    mov x1, sp\n"
         "    mov w0, #0x01\n"
         "    hlt #0xf000\n"
         "    mov x0, #1\n" +
         load +
         "    mov x3, #" + std::to_string(message.size()) + "\n"
         "    stp x0, x2, [sp]\n"
         "    str x3, [sp, #16]\n"
         "    mov x1, sp\n"
         "    mov w0, #0x05\n"
         "    hlt #0xf000\n"
         "    mov x2, #0x0026\n"
         "    movk x2, #0x2, lsl #16\n"
         "    mov x3, #0\n"
         "    stp x2, x3, [sp]\n"
         "    mov x1, sp\n"
         "    mov w0, #0x18\n"
         "    hlt #0xf000\n"
         "    b .\n"
         "    .p2align 3\n"
         "msgptr:\n"
         "    .quad 0\n"
         "tt:\n"
         "    .asciz \":tt\"\n" +
         (literal ? std::string() : "message:\n    .ascii \"" + message + "\"\n");
}

namespace {

run_result run_program(const std::string &program,
                       const std::vector<std::string> &args) {
  testlib::process_options options;
  options.timeout_seconds = 60;
  testlib::process_result r = testlib::run_process(program, args, options);
  return {r.status, r.out};
}

std::vector<std::string> split_lines(const std::string &text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Runs of blanks collapse, so an empty table column vanishes and the later words move left;
// facts_of puts such columns back.
std::vector<std::string> words(const std::string &line) {
  std::vector<std::string> out;
  std::istringstream in(line);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// With err, stderr goes to PATH.err beside the file and is read back from there, so that directory
// must be writable. Without it, stderr is mixed into the result. The exit status is not looked at.
std::string readelf(const std::string &args, const std::string &path,
                    std::string *err = nullptr) {
  std::string command = "llvm-readelf-19 -W " + args + " '" + path + "'";
  if (err) {
    command += " 2>'" + path + ".err'";
  } else {
    command += " 2>&1";
  }
  std::string out = elf_test::run(command);
  if (err) *err = elf_test::run("cat '" + path + ".err'");
  return out;
}

}  // namespace

// Without QEL_SIM the default result has status -1, so a caller that expects 0 fails; the scratch
// tests guard their calls with the same macro.
run_result run_sim(const std::string &path) {
#ifdef QEL_SIM
  return run_program(QEL_SIM, {path});
#else
  (void)path;
  return {};
#endif
}

// env finds qemu-aarch64 through PATH. -R gives the guest an address space of 0x8000000 bytes (128
// MiB), so test programs must be placed below that.
run_result run_qemu(const std::string &path) {
  return run_program("/usr/bin/env", {"qemu-aarch64", "-R", "0x8000000", path});
}

facts facts_of(const std::string &path) {
  facts f;
  std::string all = readelf("--all", path, &f.warnings);
  if (all.find("warning") != std::string::npos) f.warnings += all;

  // Sections: name by index first.
  std::vector<std::string> names;
  // Each section row, the null one included, adds one entry to both rows and names, so a position
  // in them equals the section index.
  std::vector<std::vector<std::string>> rows;
  for (const std::string &line : split_lines(readelf("-S", path))) {
    size_t open = line.find('[');
    size_t close = line.find(']');
    if (open == std::string::npos || close == std::string::npos ||
        line.find("Nr]") != std::string::npos)
      continue;
    std::vector<std::string> w = words(line.substr(close + 1));
    // Name Type Address Off Size ES [Flg] Lk Inf Al; the null section has
    // no name and no flags.
    if (!w.empty() && w[0] == "NULL") w.insert(w.begin(), "");
    // A row without flags has nine words because its empty column vanished. An empty string at
    // position 6 moves link, info and alignment back to 7, 8 and 9. The null row starts with eight
    // words and gets both an empty name and empty flags.
    if (w.size() == 9) w.insert(w.begin() + 6, "");
    rows.push_back(w);
    names.push_back(w.empty() ? "" : w[0]);
  }
  // Only text that is wholly a decimal number within range is translated; UND, ABS and column
  // titles come back unchanged. Index 0 gives the null section's empty name.
  auto name_of = [&](const std::string &index) -> std::string {
    char *end = nullptr;
    unsigned long i = strtoul(index.c_str(), &end, 10);
    if (end && *end == '\0' && i < names.size()) return names[i];
    return index;
  };
  // Group sections first, in their order: the writer numbers them first.
  std::vector<std::vector<std::string>> ordered;
  for (auto &w : rows)
    if (w.size() >= 10 && w[1] == "GROUP") ordered.push_back(w);
  for (auto &w : rows)
    if (!(w.size() >= 10 && w[1] == "GROUP")) ordered.push_back(w);
  for (auto &w : ordered) {
    if (w.size() < 10) {
      f.sections.push_back("?");
      continue;
    }
    if (w[0] == ".strtab" || w[0] == ".shstrtab") continue;
    bool info_link = w[6].find('I') != std::string::npos;
    f.sections.push_back(w[0] + " " + w[1] + " " + w[2] + " " +
                         w[4] + " " + w[5] + " " + w[6] +
                         " " + name_of(w[7]) + " " +
                         (info_link ? name_of(w[8]) : w[8]) + " " + w[9]);
  }

  for (const std::string &line : split_lines(readelf("-s", path))) {
    std::vector<std::string> w = words(line);
    // A symbol without a name has exactly seven words, so seven is the least accepted. The size
    // test also has to come first, because back() needs a word to look at.
    if (w.size() < 7 || w[0].back() != ':' || w[0] == "Num:") continue;
    std::string s;
    for (size_t i = 1; i < w.size(); i++)
      s += (i == 6 ? name_of(w[i]) : w[i]) + " ";
    f.symbols.push_back(s);
  }

  std::string segments = readelf("-l", path);
  size_t at = segments.find("Program Headers:");
  f.segments.clear();
  if (at != std::string::npos)
    for (const std::string &line : split_lines(segments.substr(at))) {
      std::vector<std::string> w = words(line);
      if (!w.empty() && w[0] == "None") {
        std::sort(w.begin() + 1, w.end());
        std::string sorted;
        for (const std::string &x : w) sorted += x + " ";
        f.segments += sorted + "\n";
      } else {
        f.segments += line + "\n";
      }
      bool header_row = w.size() >= 7 && w[1].rfind("0x", 0) == 0;
      if (header_row) {
        // Type VirtAddr PhysAddr FileSiz MemSiz, then the flags.
        std::string shape = w[0] + " " + w[2] + " " + w[3] + " " + w[4] + " " + w[5];
        // Flags can print as several words, as in "R E". The loop takes them all and stops before
        // the last word, the alignment.
        for (size_t i = 6; i + 1 < w.size(); i++) shape += " " + w[i];
        f.segment_shape += shape + "\n";
      } else if (w.empty() || w[0] != "Type") {
        // Copies the line just appended to f.segments, so a None row arrives already sorted.
        // Searching from size - 2 steps over the line's own newline; if there is no earlier one,
        // npos + 1 is 0 and the whole string is taken.
        f.segment_shape += f.segments.substr(f.segments.rfind('\n', f.segments.size() - 2) + 1);
      }
    }
  // The mapping lists section names already; offsets stay, as they must
  // be the same for a one-to-one copy of an executable.
  f.notes = readelf("-n", path);
  for (const std::string &line : split_lines(readelf("-g", path))) {
    size_t open = line.find('[');
    size_t close = line.find(']');
    if (open != std::string::npos && close != std::string::npos) {
      std::string index = line.substr(open + 1, close - open - 1);
      while (!index.empty() && index[0] == ' ') index.erase(0, 1);
      f.groups += line.substr(0, open) + "[" + name_of(index) + "]" +
                  line.substr(close + 1) + "\n";
    } else {
      f.groups += line + "\n";
    }
  }
  // Cutting a table's title before " at offset" drops the file offset and also the entry count;
  // the entries still follow as rows.
  for (const std::string &line : split_lines(readelf("-r", path))) {
    if (line.rfind("Relocation section", 0) == 0)
      f.relocs += line.substr(0, line.find(" at offset")) + "\n";
    else
      f.relocs += line + "\n";
  }
  std::string dump_args;
  // Starts at 1 to pass over the null section. Symbol tables, relocations and groups hold raw
  // indices that can differ between files of equal meaning, and the lists above already cover
  // them. NOBITS sections have no bytes in the file.
  for (size_t i = 1; i < rows.size(); i++) {
    const auto &w = rows[i];
    if (w.size() < 10 || w[1] == "NOBITS" || w[0] == ".strtab" ||
        w[0] == ".shstrtab" || w[0] == ".symtab" || w[0].empty() ||
        w[1] == "REL" || w[1] == "RELA" || w[1] == "GROUP")
      continue;
    dump_args += " -x '" + w[0] + "'";
  }
  if (!dump_args.empty()) f.dumps = readelf(dump_args, path);
  return f;
}

// EXPECT rather than ASSERT lets the output still reach the caller's own checks after a failure.
// The search covers the whole output, so names used in a test file must not contain the word
// "warning".
std::string readelf_clean(const std::string &args, const std::string &path) {
  int status = 0;
  std::string out =
      elf_test::run("llvm-readelf-19 -W " + args + " '" + path + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("warning"), std::string::npos) << out;
  return out;
}

int copy(const std::string &in, const std::string &out,
         const std::string &target, std::string *err,
         const std::vector<std::string> &options) {
  std::vector<std::string> args = options;
  if (!target.empty()) {
    args.push_back("-O");
    args.push_back(target);
  }
  args.push_back(in);
  args.push_back(out);
  testlib::process_result r = testlib::run_process(QEL_COPY, args);
  if (err) *err = r.err;
  return r.status;
}

}  // namespace write_test
