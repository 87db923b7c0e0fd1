// Helpers for the attribute and property tests.
#include "attrs-fixtures.h"

#include <cstdio>

namespace attrs_test {

using elf_test::build;

// The triple alone decides the byte order, so the same source text can be assembled for either
// one.
std::string assemble(const std::string &name, const std::string &source,
                     bool big) {
  return build(name, source, big ? "aarch64_be-none-elf" : "aarch64-none-elf",
               "", "", "assembler");
}

// The header goes out as `.word` directives, so the assembler applies the target's byte order. An
// 8-byte value must therefore be passed as two words in that order, high half first for
// big-endian.
std::string property_note(const std::vector<uint32_t> &words, long descsz) {
  if (descsz < 0) descsz = long(words.size() * 4);
  // The name size 4 counts the NUL that `.asciz` adds to "GNU". The alignment pads between notes
  // when several are concatenated: a 12-byte descriptor ends at 28, and the next note starts at
  // 32.
  std::string s =
      ".section .note.gnu.property,\"a\",@note\n.p2align 3\n"
      ".word 4, " + std::to_string(descsz) + ", 5\n.asciz \"GNU\"\n";
  for (uint32_t w : words) s += ".word " + std::to_string(w) + "\n";
  return s;
}

std::string attributes_section(const std::vector<uint8_t> &bytes,
                               const char *type) {
  std::string s = std::string(".section .ARM.attributes,\"\",%") + type + "\n";
  for (uint8_t b : bytes) s += ".byte " + std::to_string(unsigned(b)) + "\n";
  return s;
}

std::vector<property_view> properties_of(qel *file) {
  std::vector<property_view> out;
  for (elf_property_list *p = elf_tdata(file)->properties; p; p = p->next)
    out.push_back({p->property.pr_type, p->property.pr_datasz,
                   p->property.value, p->property.pr_kind});
  return out;
}

// Names and strings are copied, so the views do not depend on the file staying open.
std::vector<subsec_view> subsections_of(qel *file) {
  std::vector<subsec_view> out;
  for (obj_attr_subsec_v2_t *s = elf_tdata(file)->obj_attr_subsections.first;
       s; s = s->next) {
    subsec_view v{s->name, s->scope, s->optional, s->encoding, {}};
    for (obj_attr_v2_t *a = s->first; a; a = a->next) {
      // The subsection's encoding decides which member of `val` is meaningful. The other view
      // field gets a fixed 0 or "", which lets whole views be compared with ==. "(null)" keeps a
      // missing string distinct from an empty one.
      if (s->encoding == OA_ENC_NTBS)
        v.attrs.push_back({a->tag, 0, a->val.string ? a->val.string : "(null)"});
      else
        v.attrs.push_back({a->tag, a->val.uint, ""});
    }
    out.push_back(v);
  }
  return out;
}

void PrintTo(const property_view &p, std::ostream *out) {
  *out << std::hex << "{0x" << p.type << " sz " << p.datasz << " = 0x"
       << p.value << std::dec << " state " << p.state << "}";
}
void PrintTo(const attr_view &a, std::ostream *out) {
  *out << "{" << a.tag << " = " << a.value << " '" << a.text << "'}";
}
// `optional` is a uint8_t, which a stream would print as a character, hence the cast to int.
void PrintTo(const subsec_view &s, std::ostream *out) {
  *out << "{" << s.name << " scope " << s.scope << " opt " << int(s.optional)
       << " enc " << s.encoding << " [";
  for (const attr_view &a : s.attrs) PrintTo(a, out);
  *out << "]}";
}

namespace {
// Stores the low `n` bytes of `v`; `b` must already reach `at + n`. For 183 in two bytes,
// big-endian gives 00 b7 and little-endian b7 00.
void put(std::vector<unsigned char> &b, size_t at, uint64_t v, int n,
         bool big) {
  for (int i = 0; i < n; i++)
    b[at + size_t(i)] = uint8_t(v >> (8 * (big ? n - 1 - i : i)));
}
}  // namespace

std::vector<unsigned char> note_bytes(bool big,
                                      const std::vector<uint32_t> &words,
                                      long descsz) {
  if (descsz < 0) descsz = long(words.size() * 4);
  // The vector starts zeroed, which supplies the NUL after "GNU" at offset 15. Its size follows
  // the words, not `descsz`, so a false size field does not change the bytes present.
  std::vector<unsigned char> b(16 + words.size() * 4);
  put(b, 0, 4, 4, big);
  put(b, 4, uint64_t(descsz), 4, big);
  put(b, 8, 5, 4, big);
  b[12] = 'G';
  b[13] = 'N';
  b[14] = 'U';
  for (size_t i = 0; i < words.size(); i++) put(b, 16 + 4 * i, words[i], 4, big);
  return b;
}

std::vector<unsigned char> make_elf32(bool big, const char *name,
                                      uint32_t type, uint32_t flags,
                                      uint32_t align,
                                      const std::vector<unsigned char> &body) {
  // The explicit length 1 is needed because a string built from "\0" alone would be empty. The
  // section name lands at offset 1 and ".shstrtab" at 2 plus the name's length.
  const std::string strtab = std::string("\0", 1) + name + std::string("\0", 1) +
                             ".shstrtab" + std::string("\0", 1);
  const size_t body_at = 64;
  const size_t strtab_at = body_at + body.size();
  // Rounds up to a multiple of 4: a 28-byte body and a 30-byte string table end at 122, so the
  // headers start at 124.
  const size_t shdrs_at = (strtab_at + strtab.size() + 3) & ~size_t(3);
  std::vector<unsigned char> b(shdrs_at + 3 * 40);
  const unsigned char ident[] = {0x7f, 'E', 'L', 'F', 1, uint8_t(big ? 2 : 1), 1};
  std::copy(std::begin(ident), std::end(ident), b.begin());
  put(b, 16, 1, 2, big);    // ET_REL
  put(b, 18, 183, 2, big);  // EM_AARCH64
  put(b, 20, 1, 4, big);
  put(b, 32, shdrs_at, 4, big);
  put(b, 40, 52, 2, big);
  put(b, 46, 40, 2, big);
  put(b, 48, 3, 2, big);
  put(b, 50, 2, 2, big);
  std::copy(body.begin(), body.end(), b.begin() + long(body_at));
  std::copy(strtab.begin(), strtab.end(), b.begin() + long(strtab_at));
  // Header 0 is the reserved null section and stays zero; the extra section is 1 and the string
  // table 2, matching the count 3 and index 2 stored above.
  size_t h = shdrs_at + 40;
  put(b, h + 0, 1, 4, big);
  put(b, h + 4, type, 4, big);
  put(b, h + 8, flags, 4, big);
  put(b, h + 16, body_at, 4, big);
  put(b, h + 20, body.size(), 4, big);
  put(b, h + 32, align, 4, big);
  h += 40;
  put(b, h + 0, 2 + std::string(name).size(), 4, big);
  put(b, h + 4, 3, 4, big);  // SHT_STRTAB
  put(b, h + 16, strtab_at, 4, big);
  put(b, h + 20, strtab.size(), 4, big);
  put(b, h + 32, 1, 4, big);
  return b;
}

}  // namespace attrs_test
