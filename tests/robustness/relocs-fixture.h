// Inputs and outcomes of the relocation-type tests: little-endian ELF32
// and ELF64 objects built from source by clang-19, their relocation
// entries found by section and symbol and changed in place, links through
// qel-ld run a few at a time, and the error lines of what they printed.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "samples.h"
#include "tests/testlib/process.h"

extern char **environ;

namespace relocs_test {

using robustness::bytes;

inline uint64_t get(const bytes &b, size_t at, unsigned width) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}
inline void put(bytes &b, size_t at, unsigned width, uint64_t v) {
  for (unsigned i = 0; i < width; ++i) b[at + i] = uint8_t(v >> (8 * i));
}

struct section_header {
  std::string name;
  uint32_t type = 0, link = 0;
  uint64_t address = 0, offset = 0, size = 0, entsize = 0;
};

inline bool elf64(const bytes &b) { return b.size() > 4 && b[4] == 2; }

inline std::vector<section_header> sections(const bytes &b) {
  const bool w = elf64(b);
  const uint64_t shoff = w ? get(b, 0x28, 8) : get(b, 0x20, 4);
  const unsigned hsize = w ? 64 : 40;
  const unsigned count = unsigned(get(b, w ? 0x3c : 0x30, 2));
  const unsigned strndx = unsigned(get(b, w ? 0x3e : 0x32, 2));
  auto header = [&](unsigned i) {
    const size_t h = shoff + hsize * i;
    section_header s;
    s.type = uint32_t(get(b, h + 4, 4));
    s.address = w ? get(b, h + 0x10, 8) : get(b, h + 0x0c, 4);
    s.offset = w ? get(b, h + 0x18, 8) : get(b, h + 0x10, 4);
    s.size = w ? get(b, h + 0x20, 8) : get(b, h + 0x14, 4);
    s.link = uint32_t(get(b, h + (w ? 0x28 : 0x18), 4));
    s.entsize = w ? get(b, h + 0x38, 8) : get(b, h + 0x24, 4);
    s.name = std::to_string(get(b, h, 4));  // resolved below
    return s;
  };
  std::vector<section_header> out;
  const section_header names = header(strndx);
  for (unsigned i = 0; i < count; ++i) {
    section_header s = header(i);
    s.name = reinterpret_cast<const char *>(&b[names.offset + std::stoul(s.name)]);
    out.push_back(s);
  }
  return out;
}

inline const section_header *section_named(const std::vector<section_header> &all,
                                           const std::string &name) {
  for (const section_header &s : all)
    if (s.name == name) return &s;
  return nullptr;
}

// The value of the symbol `name` of the file's symbol table; ~0 when
// there is none.
inline uint64_t symbol_value(const bytes &b, const std::string &name) {
  const bool w = elf64(b);
  const std::vector<section_header> all = sections(b);
  const section_header *symtab = section_named(all, ".symtab");
  if (!symtab) return ~uint64_t(0);
  const section_header &strtab = all.at(symtab->link);
  const unsigned size = w ? 24 : 16;
  for (uint64_t at = symtab->offset; at + size <= symtab->offset + symtab->size; at += size)
    if (name == reinterpret_cast<const char *>(&b[strtab.offset + get(b, at, 4)]))
      return w ? get(b, at + 8, 8) : get(b, at + 4, 4);
  return ~uint64_t(0);
}

// The 32-bit word at address `address` of an executable's section.
inline uint32_t word_at(const bytes &b, const section_header &s, uint64_t address) {
  return uint32_t(get(b, s.offset + (address - s.address), 4));
}

// One relocation entry of a REL or RELA section.
struct relocation {
  size_t at = 0;  // file offset of the entry
  uint64_t offset = 0, type = 0, symbol = 0;
  std::string symbol_name;  // the symbol's name, or its section's for a section symbol
};

// The entries of relocation section `name` (".rela.text", ".rel.ARM.exidx").
inline std::vector<relocation> relocations(const bytes &b, const std::string &name) {
  const bool w = elf64(b);
  const std::vector<section_header> all = sections(b);
  std::vector<relocation> out;
  for (const section_header &s : all) {
    if (s.name != name || (s.type != 4 && s.type != 9) || s.entsize == 0) continue;
    const section_header &symtab = all.at(s.link);
    const section_header &strtab = all.at(symtab.link);
    for (uint64_t at = s.offset; at + s.entsize <= s.offset + s.size; at += s.entsize) {
      relocation r;
      r.at = at;
      r.offset = get(b, at, w ? 8 : 4);
      const uint64_t info = get(b, at + (w ? 8 : 4), w ? 8 : 4);
      r.type = w ? info & 0xffffffff : info & 0xff;
      r.symbol = w ? info >> 32 : info >> 8;
      const size_t sym = symtab.offset + r.symbol * (w ? 24 : 16);
      const uint64_t name_at = get(b, sym, 4);
      const unsigned st_type = b[sym + (w ? 4 : 12)] & 0xf;
      const unsigned shndx = unsigned(get(b, sym + (w ? 6 : 14), 2));
      r.symbol_name = st_type == 3 && shndx < all.size()
                          ? all[shndx].name
                          : reinterpret_cast<const char *>(&b[strtab.offset + name_at]);
      out.push_back(r);
    }
  }
  return out;
}

// The first entry of `section` against `symbol` (any, when empty).
inline const relocation *find_relocation(const std::vector<relocation> &relocs,
                                         const std::string &symbol) {
  for (const relocation &r : relocs)
    if (symbol.empty() || r.symbol_name == symbol) return &r;
  return nullptr;
}

inline void set_type(bytes &b, const relocation &r, uint64_t type) {
  if (elf64(b))
    put(b, r.at + 8, 4, type);
  else
    b[r.at + 4] = uint8_t(type);
}
inline void set_addend(bytes &b, const relocation &r, int64_t addend) {
  put(b, r.at + 16, 8, uint64_t(addend));  // RELA entries of ELF64 files
}

// Compiles `source` (C, or assembly when `name` ends in ".s") for
// `triple` into the scratch directory; "" after a test failure.
inline std::string compile(const std::string &name, const std::string &source,
                           const std::string &triple, const std::string &flags) {
  const std::string dir = robustness::scratch_dir();
  const bool assembly = name.size() > 2 && name.compare(name.size() - 2, 2, ".s") == 0;
  const std::string src = dir + "/" + name + (assembly ? "" : ".c");
  const std::string obj = dir + "/" + (assembly ? name.substr(0, name.size() - 2) : name) + ".o";
  robustness::write_file(src, bytes(source.begin(), source.end()));
  int status = 0;
  const std::string log = robustness::run("clang-19 --target=" + triple + " " + flags + " -c '" +
                                              src + "' -o '" + obj + "' 2>&1",
                                          &status);
  EXPECT_EQ(status, 0) << log;
  return status == 0 ? obj : "";
}

// A shared object of `objects` made by ld.lld-19.
inline std::string shared_object(const std::string &name, const std::string &objects) {
  const std::string out = robustness::scratch_dir() + "/" + name;
  int status = 0;
  const std::string log =
      robustness::run("ld.lld-19 -shared " + objects + " -o '" + out + "' 2>&1", &status);
  EXPECT_EQ(status, 0) << log;
  return status == 0 ? out : "";
}

// The lines of a report that are no warnings.
inline std::vector<std::string> error_lines(const std::string &err) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < err.size()) {
    size_t end = err.find('\n', at);
    if (end == std::string::npos) end = err.size();
    const std::string line = err.substr(at, end - at);
    if (!line.empty() && line.find("warning: ") == std::string::npos) out.push_back(line);
    at = end + 1;
  }
  return out;
}

// Runs qel-ld once per argument list, `parallel` at a time, from one
// thread: each child's standard error is kept, its output dropped.
inline std::vector<testlib::process_result> run_links(
    const std::vector<std::vector<std::string>> &jobs, unsigned parallel = 4) {
  std::vector<testlib::process_result> results(jobs.size());
  struct running {
    size_t job;
    pid_t pid;
    int fd;
  };
  std::vector<running> active;
  size_t next = 0;
  posix_spawn_file_actions_t actions;
  while (next < jobs.size() || !active.empty()) {
    while (next < jobs.size() && active.size() < parallel) {
      int err[2];
      if (pipe2(err, O_CLOEXEC) != 0) {
        results[next++].status = -1;
        continue;
      }
      std::vector<char *> argv{const_cast<char *>(QEL_LD)};
      for (const std::string &a : jobs[next]) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      posix_spawn_file_actions_init(&actions);
      posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
      posix_spawn_file_actions_adddup2(&actions, err[1], 2);
      pid_t pid = -1;
      const int spawned = posix_spawn(&pid, QEL_LD, &actions, nullptr, argv.data(), environ);
      posix_spawn_file_actions_destroy(&actions);
      close(err[1]);
      if (spawned != 0) {
        close(err[0]);
        results[next++].status = 127;
        continue;
      }
      active.push_back({next++, pid, err[0]});
    }
    std::vector<pollfd> fds;
    for (const running &r : active) fds.push_back({r.fd, POLLIN, 0});
    if (poll(fds.data(), fds.size(), -1) < 0) break;
    for (size_t i = fds.size(); i-- > 0;) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[4096];
      const ssize_t n = read(active[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        results[active[i].job].err.append(buffer, size_t(n));
        continue;
      }
      close(active[i].fd);
      int status = 0;
      waitpid(active[i].pid, &status, 0);
      results[active[i].job].status =
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      active.erase(active.begin() + long(i));
    }
  }
  return results;
}

}  // namespace relocs_test
