// AArch64 relocations applied as a static link does: the sections of an
// object built by clang-19, relocated (and TLS-relaxed) with the symbol
// addresses ld.lld-19 --emit-relocs gave the same object in an executable,
// equal the executable's bytes in both byte orders.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "objfile/aarch64/aarch64-howto.h"
#include "objfile/aarch64/aarch64-reloc-apply.h"
#include "objfile/qel-util.h"
#include "objfile/qel.h"
#include "tests/reloc/reloc-fixtures.h"

using namespace reloc_test;

namespace {

// Every referenced symbol is global so that the executable's symbol table
// gives each address the object needs; every section starts with a label.
const char *const program = R"(
  .text
  .globl text_start, data_start, target, far, g, h16, w32, x64, q128, lit, tv, tw, neg, big, small
text_start:
  adrp x0, g
  add x0, x0, :lo12:g
  ldrb w1, [x0, :lo12:g]
  ldrh w1, [x0, :lo12:h16]
  ldr w1, [x0, :lo12:w32]
  ldr x1, [x0, :lo12:x64]
  ldr q1, [x0, :lo12:q128]
  adrp x0, g + 0x1234
  adr x2, target
  ldr x3, lit
  b.eq target
  cbz x0, target
  cbnz w0, far
  tbz x0, #3, target
  tbnz w0, #1, target
  b far
  bl target
  movz x4, #:abs_g3:big
  movk x4, #:abs_g2_nc:big
  movk x4, #:abs_g1_nc:big
  movk x4, #:abs_g0_nc:big
  movz x5, #:abs_g2:g
  movz x5, #:abs_g1:g
  movz x5, #:abs_g0:small
  movz x6, #:abs_g0_s:neg
  movz x6, #:abs_g1_s:neg
  movz x6, #:abs_g2_s:g
  movz x7, #:prel_g0:target
  movk x7, #:prel_g0_nc:far
  movz x7, #:prel_g1:far
  movk x7, #:prel_g1_nc:text_start
  movz x7, #:prel_g2:g
  movk x7, #:prel_g2_nc:g
  movk x7, #:prel_g3:g
  movz x8, #:tprel_g2:tw
  movk x8, #:tprel_g1_nc:tw
  movk x8, #:tprel_g0_nc:tw
  movz x8, #:tprel_g1:tv
  movz x8, #:tprel_g0:tv
  add x9, x9, :tprel_hi12:tw
  add x9, x9, :tprel_lo12_nc:tw
  ldr x1, [x9, :tprel_lo12_nc:tw]
  ldrb w1, [x9, :tprel_lo12_nc:tv]
  adrp x10, :gottprel:tw
  ldr x10, [x10, :gottprel_lo12:tw]
  adrp x0, :tlsdesc:tv
  ldr x1, [x0, :tlsdesc_lo12:tv]
  add x0, x0, :tlsdesc_lo12:tv
  .tlsdesccall tv
  blr x1
target:
  ret
  .data
data_start:
  .xword g + 8
  .word h16
  .hword small
  .xword far - .
  .word target - . + 16
  .hword g - .
  .xword -3
)";
// The definitions are placed to make the fields interesting. `tw` lies 0x1208 into the TLS block,
// so behind a 16-byte control block its offset is 0x1218 and both the high and the low 12-bit ADD
// are non-zero. `big` fills all four MOVW groups, `neg` forces MOVN, and the alignments satisfy
// the scaled loads.
const char *const others = R"(
  .text
  .globl far, lit
  .space 8192
far:
  ret
  .p2align 3
lit:
  .xword 42
  .data
  .globl g, h16, w32, x64, q128
  .space 3000
g:
  .byte 1
  .p2align 1
h16:
  .hword 2
  .p2align 2
w32:
  .word 3
  .p2align 3
x64:
  .xword 4
  .p2align 4
q128:
  .quad 5, 6
  .section .tdata,"awT",@progbits
  .globl tv, tw
  .p2align 4
tv:
  .xword 7
  .space 0x1200
tw:
  .xword 8
  .globl neg, big, small
  .set small, 0xfedc
  .set neg, -0x1234
  .set big, 0x123456789abcdef0
)";

uint32_t word_at(const qel_byte *p) { return uint32_t(qel_load_le32(p)); }

// `a` must be a power of two. A value already aligned is kept: 16 with 16 gives 16, and 16 with 64
// gives 64.
uint64_t align_up(uint64_t v, uint64_t a) { return (v + a - 1) & ~(a - 1); }

// The object's relocations as the section loop sees them: the symbol index
// is the relocation's position, so `symbol_of` names the symbol of each.
struct reloc_list {
  // The two vectors run in parallel and must keep the same length and order, because the symbol
  // index in r_info is a position in `symbol_of`.
  std::vector<Elf_Internal_Rela> rela;
  std::vector<asymbol *> symbol_of;
};

// The sixth relocation, for example, gets 5 << 32 | type, so shifting r_info right by 32 leads
// back to its symbol. The symbols are borrowed from the object file, which must outlive the list.
reloc_list to_rela(const std::vector<arelent *> &relocs) {
  reloc_list out;
  for (size_t i = 0; i < relocs.size(); i++) {
    out.rela.push_back({relocs[i]->address, (uint64_t(i) << 32) | relocs[i]->howto->type,
                        int64_t(relocs[i]->addend)});
    out.symbol_of.push_back(*relocs[i]->symbol);
  }
  return out;
}

TEST(Aarch64RelocLink, RelocatedObjectEqualsStaticExecutable) {
  for (const char *target : {"aarch64-none-elf", "aarch64_be-none-elf"}) {
    SCOPED_TRACE(target);
    // The suffix keeps the files of the two byte orders apart.
    const std::string suffix = strstr(target, "_be") ? "_be" : "_le";
    std::string log;
    std::string obj = compile("a64apply" + suffix + ".s", program, target, "", &log);
    ASSERT_FALSE(obj.empty()) << log;
    std::string defs = compile("a64defs" + suffix + ".s", others, target, "", &log);
    ASSERT_FALSE(defs.empty()) << log;
    // The object comes first and the addresses are fixed. With .data at 0x80000000, `.word h16`
    // still fits 32 unsigned bits, and `target - .` from .data back to .text at 0x210000 stays
    // just inside the signed 32-bit range.
    std::string exe = link("a64apply" + suffix + ".elf", {obj, defs},
                           "--emit-relocs -e text_start -Ttext=0x210000 -Tdata=0x80000000",
                           &log);
    ASSERT_FALSE(exe.empty()) << log;

    object_file o(obj), x(exe);
    ASSERT_TRUE(o.file && x.file);
    std::map<std::string, qel_vma> address;
    asection *tls = qel_section_named(x.file, ".tdata");
    ASSERT_TRUE(tls);
    // A TLS symbol of an executable holds its offset in the TLS block.
    for (asymbol *s : x.symbols)
      if (s && s->name && s->section)
        address[s->name] =
            s->value + s->section->vma + (s->flags & SYMBOL_TLS ? tls->vma : 0);
    // Both labels serve as section bases below, where operator[] would quietly yield 0 for a
    // missing one.
    ASSERT_TRUE(address.count("text_start") && address.count("data_start"));
    // Local-exec offsets: the TLS block follows the 16-byte control block.
    const uint64_t tp_offset =
        align_up(AARCH64_TCB_SIZE_LP64, uint64_t(1) << tls->alignment_power) - tls->vma;

    std::set<std::string> applied;
    for (auto [name, label] :
         std::map<std::string, std::string>{{".text", "text_start"}, {".data", "data_start"}}) {
      asection *in = qel_section_named(o.file, name.c_str());
      asection *out = qel_section_named(x.file, name.c_str());
      ASSERT_TRUE(in && out);
      // The label marks where this object's part starts within the output section, which also
      // holds the part of the other object.
      const qel_vma base = address[label];
      std::vector<qel_byte> bytes = o.contents(in);
      std::vector<qel_byte> linked = x.contents(out);
      // The comparison at the end reads this range of the linked bytes, so it has to lie inside
      // them.
      ASSERT_LE(base - out->vma + bytes.size(), linked.size());
      std::vector<arelent *> relocs;
      const long count = o.relocs(name.c_str(), relocs);
      // Zero would make the test empty, and a negative count must not reach resize.
      ASSERT_GT(count, 0);
      relocs.resize(count);
      reloc_list list = to_rela(relocs);
      // `end` and `rel` point into the vector, so it must not grow from here on; the relaxation
      // only edits its entries.
      Elf_Internal_Rela *end = list.rela.data() + list.rela.size();
      for (Elf_Internal_Rela *rel = list.rela.data(); rel < end; rel++) {
        const reloc_howto_type *howto =
            elf64_aarch64_howto_for_type(o.file, unsigned(rel->r_info));
        ASSERT_TRUE(howto);
        qel_reloc_code_real_type code = aarch64_code_of_howto(howto);
        // An entry can be NONE because relaxing an earlier one has cancelled it.
        if (code == QEL_RELOC_AARCH64_NONE) continue;
        // The name is noted before relaxing, so the check of families at the end sees the codes of
        // the object and not their replacements.
        applied.insert(howto->name);
        asymbol *s = list.symbol_of[rel->r_info >> 32];
        ASSERT_TRUE(s && s->name) << howto->name;
        ASSERT_TRUE(address.count(s->name)) << s->name;
        const qel_vma symbol = address[s->name];
        // Every TLS symbol binds locally in a static executable.
        const qel_reloc_code_real_type relaxed = aarch64_tls_relaxed_code(code, true, false);
        // A finished rewrite leaves no field and the loop moves on. Otherwise the code and its
        // description are both switched to the relaxed form, so that the range check and the field
        // match the new instruction.
        if (relaxed != code) {
          if (aarch64_tls_relax(o.file, false, bytes.data(), bytes.size(), rel, end, code, true) ==
              RELOC_STATUS_OK)
            continue;
          code = relaxed;
          howto = &elf64_aarch64_howto_table[code - QEL_RELOC_AARCH64_NULL];
          if (code == QEL_RELOC_AARCH64_NONE) continue;
        }
        qel_vma addend = rel->r_addend;
        qel_vma value_in = symbol;
        // The 64-bit data word is S + A as it stands (the loop adds it).
        if (code == QEL_RELOC_AARCH64_64) value_in += addend;
        // The range test relies on the local-exec codes being consecutive in the enumeration. It
        // comes after relaxing, so sequences turned into local exec get the thread pointer offset
        // too.
        if (code >= QEL_RELOC_AARCH64_TLSLE_MOVW_TPREL_G2 &&
            code <= QEL_RELOC_AARCH64_TLSLE_LDST8_TPREL_LO12_NC)
          addend += tp_offset;
        const qel_vma place = base + rel->r_offset;
        const qel_vma value =
            _qel_aarch64_resolve_relocation(o.file, code, place, value_in, addend, false);
        EXPECT_EQ(_qel_aarch64_elf_put_addend(o.file, bytes.data() + rel->r_offset, code,
                                              howto, int64_t(value)),
                  RELOC_STATUS_OK)
            << howto->name << " at 0x" << std::hex << rel->r_offset;
      }
      // The comparison waits until all relocations are applied, as one rewrite can span several
      // words. Going word by word lets a failure name its offset, and the minimum handles a
      // section whose size is not a multiple of 4.
      for (size_t at = 0; at < bytes.size(); at += 4)
        EXPECT_EQ(0, memcmp(bytes.data() + at, linked.data() + (base - out->vma) + at,
                            std::min<size_t>(4, bytes.size() - at)))
            << name << "+0x" << std::hex << at << ": 0x" << word_at(bytes.data() + at)
            << " linked 0x" << word_at(linked.data() + (base - out->vma) + at);
    }
    // Every family of the program was met.
    for (const char *kind :
         {"R_AARCH64_ADR_PREL_PG_HI21", "R_AARCH64_LDST128_ABS_LO12_NC", "R_AARCH64_TSTBR14",
          "R_AARCH64_CONDBR19", "R_AARCH64_MOVW_SABS_G1", "R_AARCH64_MOVW_PREL_G3",
          "R_AARCH64_TLSLE_MOVW_TPREL_G2", "R_AARCH64_TLSLE_LDST8_TPREL_LO12_NC",
          "R_AARCH64_TLSIE_ADR_GOTTPREL_PAGE21", "R_AARCH64_TLSDESC_CALL",
          "R_AARCH64_PREL16", "R_AARCH64_ABS64"})
      EXPECT_TRUE(applied.count(kind)) << kind;
  }
}

}  // namespace
