// Loader-style readers of .gnu.hash and .hash for the tests, and a small
// view of a shared object's dynamic symbols and hash sections (ELF64,
// little-endian), kept apart from the library so they check it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace dyntest {

struct gnu_table {
  uint32_t nbuckets = 0, symindx = 0, maskwords = 0, shift2 = 0;
  unsigned bits = 64;
  std::vector<uint64_t> bloom;
  std::vector<uint32_t> buckets;
  std::vector<uint32_t> chains;  // from symindx to the end of the section
};

bool read_gnu_table(const std::vector<uint8_t> &bytes, unsigned bits, bool big,
                    gnu_table &out);
// Index of `name` among `names` (the dynamic symbols by index) as a loader
// finds it through the table, 0 when it is not found.
uint64_t gnu_lookup(const gnu_table &t, const std::vector<std::string> &names,
                    const std::string &name);
// Every bucket's run ends with bit 0 set, holds only names of that bucket,
// and the runs cover symindx..end; "" when all holds, else what broke.
std::string check_gnu_chains(const gnu_table &t, const std::vector<std::string> &names);
// The same through a little-endian .hash with entries of `entry` bytes.
uint64_t sysv_lookup(const std::vector<uint8_t> &bytes, unsigned entry,
                     const std::vector<std::string> &names, const std::string &name);

struct elf_dyn_view {
  std::vector<std::string> names;  // .dynsym by index
  std::vector<bool> defined;
  std::vector<uint8_t> hash, gnu_hash;  // empty when absent
  std::vector<uint8_t> dynstr, versym, verdef, verneed;
  std::string error;
  // The .dynstr string at `offset`.
  std::string text(uint64_t offset) const;
};
bool read_dyn_view(const std::string &path, elf_dyn_view &out);

}  // namespace dyntest
