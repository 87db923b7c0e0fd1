// The AArch64 back end's own operations: e_flags storing and merging,
// processor-specific section and segment types, the function extent of
// symbols used by line lookups, and mapping-symbol recognition.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "elf-fixtures.h"
#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/qel-link.h"

using namespace elf_test;

namespace {

// Walks the section list in order and returns the first match, so of two sections with the same
// name only the earlier is found. A missing name gives nullptr, which a caller has to check before
// using the result.
asection *section_named(qel *file, const char *name) {
  for (asection *s = file->sections_first; s; s = s->next)
    if (strcmp(s->name, name) == 0) return s;
  return nullptr;
}

}  // namespace

TEST(Aarch64Elf, StoredEflagsKeepTheirFirstValue) {
  std::string path = scratch_dir() + "/eflags.o";
  qel *out = qel_open_write(path.c_str(), "elf64-littleaarch64");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  const qel_target_vector *t = out->target;
  EXPECT_TRUE(t->set_format_private_flags(out, 5));
  // A different value is dropped without an error: the call still returns true and the header
  // keeps 5.
  EXPECT_TRUE(t->set_format_private_flags(out, 7));
  EXPECT_EQ(elf_elfheader(out)->e_flags, 5u);
  EXPECT_TRUE(t->set_format_private_flags(out, 5));
  EXPECT_EQ(elf_elfheader(out)->e_flags, 5u);
  // Only header state in memory was of interest, so the output, which never got a section, is
  // closed without being written.
  qel_close_without_writing(out);
}

TEST(Aarch64Elf, MergingEflagsCopiesTheFirstAarch64Input) {
  std::string path = scratch_dir() + "/merged.o";
  qel *out = qel_open_write(path.c_str(), "elf64-littleaarch64");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  auto b = read_file(build("merge_in", sample_c, "aarch64-none-elf", ""));
  // e_flags sits at byte 48 of a 64-bit ELF header, and the false argument stores it
  // little-endian. A nonzero value lets the check on the output tell a copied field from one that
  // was left at zero.
  put32(b, 48, 0x12, false);  // e_flags
  opened in(write_file("merge_in_flags.o", b));
  ASSERT_TRUE(in.identified);
  qel_link_info link{};
  link.output_file = out;
  EXPECT_TRUE(in.file->target->merge_file_private(in.file, &link));
  EXPECT_EQ(elf_elfheader(out)->e_flags, 0x12u);
  // A big-endian input cannot join a little-endian output.
  opened be(build("merge_be", sample_c, "aarch64_be-none-elf", ""));
  ASSERT_TRUE(be.identified);
  EXPECT_FALSE(be.file->target->merge_file_private(be.file, &link));
  EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
  qel_close_without_writing(out);
}

TEST(Aarch64Elf, ProcessorSectionTypes) {
  auto full = read_file(build("proc_types", sample_c, "aarch64-none-elf", ""));
  int comment = section_index(full, ".comment");
  ASSERT_GT(comment, 0);
  size_t hdr = section_header_at(full, comment);
  {
    // The attributes section type becomes a section like any other.
    auto b = full;
    // sh_type follows the 4-byte sh_name, hence the offset of 4 into the section header.
    put32(b, hdr + 4, 0x70000003, false);
    opened f(write_file("attr_type.o", b));
    ASSERT_TRUE(f.identified);
    EXPECT_NE(section_named(f.file, ".comment"), nullptr);
  }
  {
    // Other processor types are unknown to the AArch64 target; the
    // generic ELF target, which takes any type, then claims the file.
    auto b = full;
    put32(b, hdr + 4, 0x70000001, false);
    std::string path = write_file("proc_type.o", b);
    capture c;
    // Naming the target limits the open to that one, so its refusal shows. The capture has to
    // exist before this line because the message is issued during the open.
    opened f(path, "elf64-littleaarch64");
    EXPECT_FALSE(f.identified);
    EXPECT_NE(c.text().find("unknown type [0x70000001] section `.comment'"),
              std::string::npos)
        << c.text();
    opened g(path);
    ASSERT_TRUE(g.identified);
    EXPECT_STREQ(g.file->target->name, "elf64-little");
  }
}

TEST(Aarch64Elf, MemoryTagSegmentsOfCoreFiles) {
  opened f(build("memtag_host", sample_c));
  ASSERT_TRUE(f.identified);
  const elf_backend_data *bed = get_elf_backend_data(f.file);
  // The program header is made up here rather than read from the file; the file only supplies a
  // back end and a section list to append to.
  Elf_Internal_ProgramHeader p{};
  p.p_type = PT_AARCH64_MEMTAG_MTE;
  p.p_vaddr = 0x400000;
  p.p_offset = 0x100;
  unsigned before = f.file->section_count;
  // With p_filesz and p_memsz still zero the segment counts as handled, yet no section is made for
  // it.
  EXPECT_TRUE(bed->make_section_for_segment(f.file, &p, 3, "proc"));
  EXPECT_EQ(f.file->section_count, before);
  p.p_filesz = 256;
  p.p_memsz = 8192;
  EXPECT_TRUE(bed->make_section_for_segment(f.file, &p, 3, "proc"));
  asection *tags = f.file->sections_last;
  ASSERT_STREQ(tags->name, "memtag");
  // size is the tag data stored in the file and rawsize the memory it describes. One 4-bit tag
  // covers 16 bytes, so 8192 bytes need 512 tags, which pack into 256 bytes.
  EXPECT_EQ(tags->size, 256u);
  EXPECT_EQ(tags->rawsize, 8192u);
  EXPECT_EQ(tags->vma, 0x400000u);
  EXPECT_TRUE(tags->flags & SECTION_HAS_CONTENTS);
  // The hook returns false for an ordinary load segment, which it does not handle itself.
  p.p_type = PT_LOAD;
  EXPECT_FALSE(bed->make_section_for_segment(f.file, &p, 3, "load"));
}

TEST(Aarch64Elf, FunctionExtentOfSymbols) {
  // Each nop takes 4 bytes, so sized covers offsets 0 to 7, unsized starts at 8, hidden_local at
  // 12 and plain_local at 16. The last two have no type and differ only in the .hidden mark.
  const char *source = R"(
    .text
    .globl sized
    .type sized, %function
sized:
    nop
    nop
    .size sized, 8
    .globl unsized
    .type unsized, %function
unsized:
    nop
    .hidden hidden_local
hidden_local:
    nop
plain_local:
    nop
    .data
    .globl object
    .type object, %object
object:
    .word 1
    .size object, 4
)";
  opened f(build("extent", source, "aarch64-none-elf", "", "", "assembler"));
  ASSERT_TRUE(f.identified);
  const elf_backend_data *bed = get_elf_backend_data(f.file);
  long bytes = f.file->target->symbol_table_bytes(f.file);
  // symbol_table_bytes gives the size of a pointer table in bytes, so it is divided by the pointer
  // size; one spare slot is added.
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
  long count = f.file->target->read_symbols(f.file, table.data());
  asection *text = section_named(f.file, ".text");
  std::map<std::string, qel_size_type> extent;
  for (long i = 0; i < count; i++) {
    qel_vma address = ~qel_vma(0);
    extent[table[size_t(i)]->name] =
        bed->function_extent(table[size_t(i)], text, &address);
  }
  EXPECT_EQ(extent["sized"], 8u);
  // An extent of 1 marks a symbol that may name a function but has no size, while 0 rules it out.
  // A typeless label such as plain_local still qualifies; the hidden one, the mapping symbol and
  // the data object do not.
  EXPECT_EQ(extent["unsized"], 1u);
  EXPECT_EQ(extent["hidden_local"], 0u);
  EXPECT_EQ(extent["plain_local"], 1u);
  EXPECT_EQ(extent["$x"], 0u);
  EXPECT_EQ(extent["object"], 0u);
  // The symbol-table fallback of the line lookup names the function.
  const char *file_name = nullptr, *function = nullptr;
  unsigned line = 99, discriminator = 9;
  EXPECT_TRUE(f.file->target->nearest_line(f.file, table.data(), text, 4,
                                           &file_name, &function, &line,
                                           &discriminator));
  EXPECT_STREQ(function, "sized");
  EXPECT_EQ(line, 0u);
}

TEST(Aarch64Elf, MappingAndTagSymbolNames) {
  opened f(build("marker_names", sample_c, "aarch64-none-elf", ""));
  ASSERT_TRUE(f.identified);
  // A special name is a dollar sign and one of x, d, m, f or p, followed by the end of the string
  // or a dot. So "$x.foo" passes, "$xx" fails on its third character, and "$t" and "$a", used by
  // 32-bit Arm, are refused.
  struct row {
    const char *name;
    bool special;
  } rows[] = {{"$x", true},  {"$d", true},   {"$x.foo", true}, {"$m", true},
              {"$f.1", true}, {"$p", true},  {"$xx", false},   {"$t", false},
              {"$a", false},  {"x", false},  {"$", false}};
  for (const row &r : rows) {
    asymbol s{};
    s.name = r.name;
    EXPECT_EQ(f.file->target->special_symbol_test(f.file, &s), r.special)
        << r.name;
  }
}

TEST(Aarch64Elf, PrintedEflags) {
  auto b = read_file(build("print_flags", sample_c, "aarch64-none-elf", ""));
  for (uint64_t flags : {uint64_t(0), uint64_t(0x12)}) {
    put32(b, 48, flags, false);
    opened f(write_file("print_flags.o", b));
    ASSERT_TRUE(f.identified);
    char *text = nullptr;
    size_t size = 0;
    FILE *stream = open_memstream(&text, &size);
    EXPECT_TRUE(f.file->target->print_file_private(f.file, stream));
    // The stream must be closed before text is read, since open_memstream settles the pointer and
    // size only on a flush or close. The buffer then belongs to the caller, who frees it.
    fclose(stream);
    EXPECT_STREQ(text, flags ? "private flags = 0x12: <Unrecognised flag bits set>\n"
                             : "private flags = 0x0:\n");
    free(text);
  }
}

TEST(Aarch64Elf, LocalSymbolCacheSharesSlotsModulo32) {
  std::string source = ".text\n";
  // Forty labels make sure that symbol index 35 exists.
  for (int i = 0; i < 40; i++) source += "l" + std::to_string(i) + ": nop\n";
  opened f(build("cache", source, "aarch64-none-elf", "", "", "assembler"));
  ASSERT_TRUE(f.identified);
  local_symbol_cache cache{};
  Elf_Internal_Sym *s3 = qel_elf_cached_local_symbol(&cache, f.file, 3);
  ASSERT_NE(s3, nullptr);
  // The name offset is copied out now because the next lookup overwrites the entry s3 points to:
  // 35 modulo 32 is 3.
  uint64_t name3 = s3->st_name;
  Elf_Internal_Sym *s35 = qel_elf_cached_local_symbol(&cache, f.file, 35);
  ASSERT_EQ(s35, s3);  // the same slot, now holding symbol 35
  EXPECT_NE(s35->st_name, name3);
  EXPECT_EQ(cache.indx[3], 35u);
  capture c;
  EXPECT_EQ(qel_elf_cached_local_symbol(&cache, f.file, 100000), nullptr);
  EXPECT_NE(c.text().find("corrupt symbol table"), std::string::npos);
  // 100000 modulo 32 is 0, so slot 0 must not be tagged with the failed index. Otherwise a second
  // request for it would look like a hit and return whatever the slot holds.
  EXPECT_NE(cache.indx[100000 % 32], 100000u);
}
