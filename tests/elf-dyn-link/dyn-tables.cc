// Test-side readers of dynamic hash tables and of a shared object's
// dynamic symbols; written from the table formats, not from the library.
#include "tests/elf-dyn-link/dyn-tables.h"

#include <cstring>
#include <fstream>
#include <iterator>

namespace dyntest {
namespace {

uint64_t get(const uint8_t *p, unsigned n, bool big) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n; i++) v |= uint64_t(p[big ? n - 1 - i : i]) << (8 * i);
  return v;
}

uint32_t gnu_hash(const std::string &s) {
  uint32_t h = 5381;
  for (unsigned char c : s) h = h * 33 + c;
  return h;
}

uint32_t sysv_hash(const std::string &s) {
  uint32_t h = 0;
  for (unsigned char c : s) {
    h = (h << 4) + c;
    uint32_t g = h & 0xf0000000u;
    if (g) h ^= g >> 24;
    h &= ~g;
  }
  return h;
}

}  // namespace

bool read_gnu_table(const std::vector<uint8_t> &b, unsigned bits, bool big, gnu_table &t) {
  if (b.size() < 16) return false;
  t = gnu_table{};
  t.bits = bits;
  t.nbuckets = uint32_t(get(&b[0], 4, big));
  t.symindx = uint32_t(get(&b[4], 4, big));
  t.maskwords = uint32_t(get(&b[8], 4, big));
  t.shift2 = uint32_t(get(&b[12], 4, big));
  size_t at = 16, w = bits / 8;
  if (b.size() < at + t.maskwords * w + 4ull * t.nbuckets) return false;
  for (uint32_t i = 0; i < t.maskwords; i++, at += w) t.bloom.push_back(get(&b[at], w, big));
  for (uint32_t i = 0; i < t.nbuckets; i++, at += 4)
    t.buckets.push_back(uint32_t(get(&b[at], 4, big)));
  for (; at + 4 <= b.size(); at += 4) t.chains.push_back(uint32_t(get(&b[at], 4, big)));
  return true;
}

uint64_t gnu_lookup(const gnu_table &t, const std::vector<std::string> &names,
                    const std::string &name) {
  if (t.nbuckets == 0 || t.maskwords == 0) return 0;
  uint32_t h = gnu_hash(name);
  uint64_t word = t.bloom[(h / t.bits) % t.maskwords];
  if (!((word >> (h % t.bits)) & 1) || !((word >> ((h >> t.shift2) % t.bits)) & 1))
    return 0;
  uint32_t i = t.buckets[h % t.nbuckets];
  if (i == 0) return 0;
  for (;; i++) {
    if (i < t.symindx || i - t.symindx >= t.chains.size()) return 0;
    uint32_t c = t.chains[i - t.symindx];
    if ((c | 1) == (h | 1) && i < names.size() && names[i] == name) return i;
    if (c & 1) return 0;
  }
}

std::string check_gnu_chains(const gnu_table &t, const std::vector<std::string> &names) {
  uint64_t covered = 0;
  for (uint32_t b = 0; b < t.nbuckets; b++) {
    uint32_t i = t.buckets[b];
    if (i == 0) continue;
    for (;; i++) {
      if (i < t.symindx || i - t.symindx >= t.chains.size())
        return "bucket " + std::to_string(b) + " runs off the chains";
      covered++;
      if (i >= names.size() || gnu_hash(names[i]) % t.nbuckets != b)
        return "index " + std::to_string(i) + " is not of bucket " + std::to_string(b);
      if (t.chains[i - t.symindx] & 1) break;
    }
  }
  if (covered != t.chains.size()) return "chains not covered by the buckets";
  return "";
}

uint64_t sysv_lookup(const std::vector<uint8_t> &b, unsigned e,
                     const std::vector<std::string> &names, const std::string &name) {
  if (b.size() < 2 * e) return 0;
  uint64_t nb = get(&b[0], e, false), nc = get(&b[e], e, false);
  if (nb == 0 || b.size() < e * (2 + nb + nc)) return 0;
  uint64_t i = get(&b[e * (2 + sysv_hash(name) % nb)], e, false);
  for (uint64_t steps = 0; i != 0 && steps <= nc; steps++) {
    if (i >= nc) return 0;
    if (i < names.size() && names[i] == name) return i;
    i = get(&b[e * (2 + nb + i)], e, false);
  }
  return 0;
}

bool read_dyn_view(const std::string &path, elf_dyn_view &v) {
  std::ifstream in(path, std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), {});
  auto fail = [&](const char *why) { v.error = why; return false; };
  if (f.size() < 64 || memcmp(f.data(), "\x7f" "ELF\x02\x01", 6) != 0)
    return fail("not an ELF64 little-endian file");
  uint64_t shoff = get(&f[0x28], 8, false);
  unsigned shentsize = unsigned(get(&f[0x3a], 2, false)), shnum = unsigned(get(&f[0x3c], 2, false));
  if (shentsize != 64 || shoff + uint64_t(shnum) * 64 > f.size()) return fail("bad section headers");
  auto sec = [&](unsigned type, unsigned *link = nullptr) -> std::vector<uint8_t> {
    for (unsigned i = 0; i < shnum; i++) {
      const uint8_t *s = &f[shoff + 64 * i];
      if (get(s + 4, 4, false) != type) continue;
      uint64_t off = get(s + 0x18, 8, false), size = get(s + 0x20, 8, false);
      if (link) *link = unsigned(get(s + 0x28, 4, false));
      if (off + size > f.size()) return {};
      return std::vector<uint8_t>(f.begin() + off, f.begin() + off + size);
    }
    return {};
  };
  unsigned strtab = 0;
  std::vector<uint8_t> dynsym = sec(11, &strtab);
  if (dynsym.empty() || strtab == 0 || strtab >= shnum) return fail("no .dynsym");
  {
    const uint8_t *s = &f[shoff + 64 * strtab];
    uint64_t off = get(s + 0x18, 8, false), size = get(s + 0x20, 8, false);
    if (off + size > f.size()) return fail("bad .dynstr");
    v.dynstr.assign(f.begin() + off, f.begin() + off + size);
  }
  const std::vector<uint8_t> &dynstr = v.dynstr;
  v.hash = sec(5);
  v.gnu_hash = sec(0x6ffffff6);
  v.versym = sec(0x6fffffff);
  v.verdef = sec(0x6ffffffd);
  v.verneed = sec(0x6ffffffe);
  if (dynstr.empty()) return fail("empty .dynstr");
  for (size_t at = 0; at + 24 <= dynsym.size(); at += 24) {
    uint64_t name = get(&dynsym[at], 4, false);
    if (name >= dynstr.size()) return fail("symbol name out of range");
    v.names.emplace_back(reinterpret_cast<const char *>(&dynstr[name]),
                         strnlen(reinterpret_cast<const char *>(&dynstr[name]),
                                 dynstr.size() - name));
    v.defined.push_back(get(&dynsym[at + 6], 2, false) != 0);
  }
  return true;
}

std::string elf_dyn_view::text(uint64_t offset) const {
  if (offset >= dynstr.size()) return "<out of range>";
  const char *p = reinterpret_cast<const char *>(&dynstr[offset]);
  return std::string(p, strnlen(p, dynstr.size() - offset));
}

}  // namespace dyntest
