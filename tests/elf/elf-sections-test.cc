// Section-level behaviour: special-section rules, groups, extended section
// numbering, local labels, and ELF32 (ILP32) files of both byte orders.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "elf-fixtures.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-internal.h"

using namespace elf_test;

namespace {

// Returns the first section of that name, or null. Tests that go on to use the result assert that
// it was found.
asection *section_named(qel *file, const char *name) {
  for (asection *s = file->sections_first; s; s = s->next)
    if (strcmp(s->name, name) == 0) return s;
  return nullptr;
}

}  // namespace

TEST(ElfSpecialSections, NamesPickTheirRules) {
  // A rule such as .text covers the bare name and names that go on with a dot, so .text.hot fits
  // and .textfoo does not. .gnu.lto_ accepts other endings, and .stabstr is also chosen for a name
  // that starts with .stab and ends in str. `rela` is copied into the probe, because the lookup is
  // given use_rela as well as the name.
  struct row {
    const char *name;
    bool rela;
    const char *rule;  // nullptr: no rule
  } rows[] = {
      {".text", false, ".text"},       {".text.hot", false, ".text"},
      {".textfoo", false, nullptr},    {".rela.text", true, ".rela"},
      {".rel.dyn", false, ".rel"},     {".rel.dyn", true, ".rel"},
      {".relfoo", true, nullptr},      {".note.ABI-tag", false, ".note"},
      {".note.GNU-stack", false, ".note.GNU-stack"},
      {".stabstr", false, ".stabstr"}, {".stab.indexstr", false, ".stabstr"},
      {".data1", false, ".data1"},     {".bss.x", false, ".bss"},
      {".persistent.bss", false, ".persistent.bss"},
      {".gnu.lto_main", false, ".gnu.lto_"},
      {".zdebug_info", false, ".zdebug_info"}, {"text", false, nullptr},
      {".Text", false, nullptr},       {".a", false, nullptr},
  };
  // A section created in a file reaches the table through the back end.
  opened f(build("rules", sample_c, "aarch64-none-elf", ""));
  ASSERT_TRUE(f.identified);
  for (const row &r : rows) {
    // A zeroed section that is not added to the file. With just the name and use_rela set, nothing
    // else about the section can influence the rule.
    asection probe{};
    probe.name = r.name;
    probe.use_rela = r.rela;
    const elf_special_section *rule = _qel_elf_special_section_for(f.file, &probe);
    if (!r.rule) {
      EXPECT_EQ(rule, nullptr) << r.name;
    } else {
      // Stops the test here, since the next line reads through the pointer.
      ASSERT_NE(rule, nullptr) << r.name;
      EXPECT_STREQ(rule->prefix, r.rule) << r.name;
    }
  }
}

TEST(ElfSpecialSections, NewSectionsTakeTypeAndFlagsFromTheirName) {
  opened f(build("newsec", sample_c, "aarch64-none-elf", ""));
  ASSERT_TRUE(f.identified);
  // The type and flags of .tbss must come from its name, as none are passed: no file bytes,
  // writable, allocated and thread-local.
  asection *tbss = qel_add_section(f.file, ".tbss");
  ASSERT_NE(tbss, nullptr);
  EXPECT_EQ(elf_section_data(tbss)->this_hdr.sh_type, SHT_NOBITS);
  EXPECT_EQ(elf_section_data(tbss)->this_hdr.sh_flags,
            SHF_WRITE | SHF_ALLOC | SHF_TLS);
  EXPECT_TRUE(tbss->use_rela);
  asection *plain = qel_add_section(f.file, ".mine");
  ASSERT_NE(plain, nullptr);
  // No rule fits .mine, so its header type stays 0.
  EXPECT_EQ(elf_section_data(plain)->this_hdr.sh_type, 0u);
}

TEST(ElfGroups, ComdatGroupMembersAreLinkedAndNamed) {
  // foo_sig is a COMDAT group with two members, one of code and one of data. bar_sig is a group of
  // one without the comdat keyword, which lets the test tell group membership from the COMDAT
  // flag. Plain .text belongs to no group.
  const char *source = R"(
    .section .text.foo,"axG",@progbits,foo_sig,comdat
    .globl foo_sig
foo_sig:
    ret
    .section .data.foo,"awG",@progbits,foo_sig,comdat
    .word 7
    .section .text.bar,"axG",@progbits,bar_sig
    ret
    .text
    .globl _start
_start:
    bl foo_sig
)";
  opened f(build("groups", source, "aarch64-none-elf", "", "", "assembler"));
  ASSERT_TRUE(f.identified) << qel_error_text(f.error);
  asection *text = section_named(f.file, ".text.foo");
  asection *data = section_named(f.file, ".data.foo");
  asection *bar = section_named(f.file, ".text.bar");
  asection *plain = section_named(f.file, ".text");
  // Each of these pointers is used below without a further check.
  ASSERT_TRUE(text && data && bar && plain);
  const qel_target_vector *t = f.file->target;
  EXPECT_TRUE(t->group_section_test(f.file, text));
  EXPECT_FALSE(t->group_section_test(f.file, plain));
  EXPECT_STREQ(t->section_group_name(f.file, text), "foo_sig");
  EXPECT_STREQ(t->section_group_name(f.file, data), "foo_sig");
  EXPECT_STREQ(t->section_group_name(f.file, bar), "bar_sig");
  // A section outside all groups has no group name, and the answer is null rather than an empty
  // string.
  EXPECT_EQ(t->section_group_name(f.file, plain), nullptr);
  // The two members form one ring that the group section enters.
  elf_section_info *ti = elf_section_data(text);
  ASSERT_NE(ti->group_section, nullptr);
  EXPECT_EQ(ti->group_section, elf_section_data(data)->group_section);
  // Two steps along next_in_group lead from .text.foo to .data.foo and back, which shows a closed
  // ring of exactly two when the first step leaves .text.foo.
  EXPECT_EQ(elf_section_data(ti->next_in_group)->next_in_group, text);
  EXPECT_TRUE(ti->group_section->flags & SECTION_COMDAT);
  EXPECT_TRUE(ti->group_section->flags & SECTION_IS_GROUP);
  EXPECT_FALSE(elf_section_data(bar)->group_section->flags & SECTION_COMDAT);
  EXPECT_TRUE(ti->this_hdr.sh_flags & SHF_GROUP);
  // The library's key-symbol query finds the signature symbol.
  long bytes = t->symbol_table_bytes(f.file);
  // The key-symbol query takes the caller's symbol table, so the symbols have to be read first.
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
  ASSERT_GT(t->read_symbols(f.file, table.data()), 0);
  asymbol *key = qel_group_key_symbol(ti->group_section, table.data());
  ASSERT_NE(key, nullptr);
  EXPECT_STREQ(key->name, "foo_sig");
  // The query is about group sections. A member such as .text.foo gets null, although it belongs
  // to a group.
  EXPECT_EQ(qel_group_key_symbol(text, table.data()), nullptr);
}

TEST(ElfNumbering, ExtendedSectionCountAndStringIndex) {
  auto full = read_file(build("extnum", sample_c));
  // The true numbers are taken from the untouched file, so the same values can be moved to section
  // header 0 below.
  uint64_t count = get16(full, 60, false);
  uint64_t shstrndx = get16(full, 62, false);
  size_t header0 = section_header_at(full, 0);
  // Opens the file and lists its section names in order. Equal lists mean that both the section
  // count and the string table index were understood. The null check on `file` is needed because a
  // failed EXPECT does not stop the lambda.
  auto names_of = [](const std::string &path) {
    std::vector<std::string> names;
    opened f(path);
    EXPECT_TRUE(f.identified);
    if (f.file)
      for (asection *s = f.file->sections_first; s; s = s->next)
        names.push_back(s->name);
    return names;
  };
  auto expected = names_of(write_file("extnum_plain.elf", full));
  ASSERT_FALSE(expected.empty());

  auto b = full;
  // An e_shnum of 0 means that the count is in sh_size of header 0, at +32. An e_shstrndx of
  // 0xffff means that the index is in its sh_link, at +40. Both escapes are valid for small
  // numbers too, so no file with thousands of sections is needed.
  put16(b, 60, 0, false);
  put64(b, header0 + 32, count, false);
  put16(b, 62, 0xffff, false);
  put32(b, header0 + 40, shstrndx, false);
  EXPECT_EQ(names_of(write_file("extnum_ext.elf", b)), expected);

  // The program-header count escapes to header 0's sh_info the same way.
  uint64_t phnum = get16(full, 56, false);
  // Starts from the copy that already uses the two section escapes, so here all three are in force
  // at once.
  auto p = b;
  put16(p, 56, 0xffff, false);
  put32(p, header0 + 44, phnum, false);
  {
    opened f(write_file("extnum_ph.elf", p));
    ASSERT_TRUE(f.identified);
    // The header held in memory must show the real count and not the 0xffff from the file. The
    // first program header is then compared with the bytes at e_phoff.
    EXPECT_EQ(elf_elfheader(f.file)->e_phnum, phnum);
    EXPECT_EQ(elf_tdata(f.file)->phdr[0].p_type,
              get32(full, size_t(get64(full, 32, false)), false));
  }

  // A count that cannot be: zero, or more than 32 bits.
  for (uint64_t bad : {uint64_t(0), uint64_t(1) << 32}) {
    // e_shnum is still 0 in `b`, so this field is the only source of the count. The low 32 bits of
    // the second value are all zero, so cutting it to 32 bits would turn it into the first.
    put64(b, header0 + 32, bad, false);
    opened f(write_file("extnum_bad.elf", b));
    EXPECT_FALSE(f.identified) << bad;
  }
}

TEST(ElfLabels, LocalLabelNames) {
  opened f(build("labels", sample_c, "aarch64-none-elf", ""));
  ASSERT_TRUE(f.identified);
  // An octal escape takes at most three digits, so "L12\0012" is L12, the byte 1 and then the
  // character 2. The L form needs at least one digit and then the control byte: L1 without the
  // byte and L with no digit are both ordinary names.
  struct row {
    const char *name;
    bool local;
  } rows[] = {{".L123", true}, {"..x", true},   {"_.L_x", true},
              {"L1\001", true}, {"L12\0012", true}, {"L1", false},
              {"L12", false},  {"Lx", false},   {"L\001", false},
              {".x", false},   {"main", false}};
  for (const row &r : rows)
    EXPECT_EQ(f.file->target->local_label_test(f.file, r.name), r.local)
        << r.name;
}


TEST(ElfIlp32, Elf32FilesOfBothByteOrdersAreIlp32Programs) {
  for (bool big : {false, true}) {
    opened f(write_file(big ? "ilp32be.elf" : "ilp32le.elf", make_elf32(big)));
    ASSERT_TRUE(f.identified) << big << ": " << qel_error_text(f.error);
    EXPECT_STREQ(f.file->target->name,
                 big ? "elf32-bigaarch64" : "elf32-littleaarch64");
    EXPECT_STREQ(qel_printable_name(f.file), "aarch64:ilp32");
    EXPECT_EQ(f.file->start_address, 0x10000u);
    asection *text = section_named(f.file, ".text");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->vma, 0x10000u);
    // The section header holds only the run address 0x10000. The 0x90000 has to come from the
    // physical address of the segment.
    EXPECT_EQ(text->lma, 0x90000u);
    EXPECT_EQ(text->size, 8u);
    EXPECT_TRUE(text->flags & SECTION_LOADED);
    unsigned char word[4];
    // Reads the second instruction, at offset 4. It is 0xd65f03c0, stored low byte first in both
    // files, so the first byte is 0xc0 whatever the byte order of the file.
    ASSERT_TRUE(qel_section_fetch_contents(f.file, text, word, 4, 4));
    EXPECT_EQ(word[0], 0xc0);
    auto symbols = symbols_of(f.file);
    // The table on disk has three entries, but the null one is not returned.
    ASSERT_EQ(symbols.size(), 2u);
    EXPECT_EQ(symbols[0].name, "_start");
    EXPECT_EQ(symbols[0].value, 0x10000u);
    EXPECT_EQ(symbols[0].section, ".text");
    EXPECT_EQ(symbols[1].name, "far");
    EXPECT_EQ(symbols[1].section, "*ABS*");
    // No sign extension for AArch64: the top bit stays a plain bit.
    EXPECT_EQ(symbols[1].value, 0x80000000u);
  }
}

TEST(ElfLinkOrder, LinkedToSectionAndBadLinks) {
  // The "o" flag makes .meta a link-order section tied to .text, and the assembler records that in
  // the sh_link field of its header.
  const char *source = R"(
    .text
    .globl _start
_start:
    nop
    .section .meta,"ao",@progbits,.text
    .word 1
)";
  std::string path = build("linkorder", source, "aarch64-none-elf", "", "",
                           "assembler");
  {
    opened f(path);
    ASSERT_TRUE(f.identified);
    asection *meta = section_named(f.file, ".meta");
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(elf_section_data(meta)->linked_to, section_named(f.file, ".text"));
  }
  // A link to a header that has no library section is reported.
  auto b = read_file(path);
  // sh_link is 40 bytes into an ELF64 section header. Pointing it at .symtab gives an index that
  // is in range, but whose header the reader absorbs without making a section of it.
  size_t hdr = section_header_at(b, section_index(b, ".meta"));
  put32(b, hdr + 40, uint64_t(section_index(b, ".symtab")), false);
  // Must be in place before the file is opened, since the message is reported while the format is
  // being identified.
  capture c;
  opened f(write_file("linkorder_bad.o", b), "elf64-littleaarch64");
  EXPECT_FALSE(f.identified);
  // The message gives the header index as a number, so the expected text is built from the patched
  // file and does not assume a section order.
  EXPECT_NE(c.text().find("sh_link [" + std::to_string(section_index(b, ".symtab")) +
                          "] in section `.meta' is incorrect"),
            std::string::npos)
      << c.text();
}

namespace {

// Makes a file for the named target. `keep` owns it, and the returned pointer is valid only while
// `keep` holds that entry. The ELF32 files come from make_elf32, and each name not matched before
// falls through to it.
qel *file_of_target(const char *name,
                    std::vector<std::unique_ptr<opened>> &keep) {
  std::string path;
  if (strcmp(name, "elf64-littleaarch64") == 0)
    path = build("conv_le", sample_c, "aarch64-none-elf", "");
  else if (strcmp(name, "elf64-bigaarch64") == 0)
    path = build("conv_be", sample_c, "aarch64_be-none-elf", "");
  else
    path = write_file(std::string(name) + ".elf",
                      make_elf32(strcmp(name, "elf32-bigaarch64") == 0));
  // `opened` cannot be copied or moved, so the vector holds pointers to it.
  keep.push_back(std::make_unique<opened>(path));
  return keep.back()->file;
}

}  // namespace

TEST(ElfConvert, SymbolsRelocationsAndProgramHeadersRoundTrip) {
  std::vector<std::unique_ptr<opened>> files;
  for (const char *target : {"elf64-littleaarch64", "elf64-bigaarch64",
                             "elf32-littleaarch64", "elf32-bigaarch64"}) {
    qel *file = file_of_target(target, files);
    ASSERT_NE(file, nullptr) << target;
    ASSERT_STREQ(file->target->name, target);
    // The conversion functions come from the file's ELF class, so one loop body covers both
    // widths. Byte order comes from the file that is passed to them.
    const elf_class_info *cls = elf_class_of(file);
    bool elf64 = cls->address_bits == 64;

    // Reserved section indices, and the escape to the extended table.
    unsigned char raw[24] = {}, index[4] = {};
    Elf_Internal_Sym in{};
    in.st_name = 9;
    in.st_value = 0x1234;
    in.st_size = 16;
    in.st_info = 0x12;
    in.st_other = 2;
    // SHN_ABS and SHN_COMMON are reserved indices and 5 is an ordinary one. 70000 does not fit in
    // the 16-bit field, so it has to travel through `index`.
    for (uint32_t shndx : {SHN_ABS, SHN_COMMON, 5u, 70000u}) {
      in.st_shndx = shndx;
      cls->swap_symbol_out(file, &in, raw, index);
      Elf_Internal_Sym out{};
      // Set to a non-zero value so that the check for 0 below proves that decoding clears the
      // field.
      out.st_target_internal = 7;
      ASSERT_TRUE(cls->decode_symbol(file, raw, index, &out)) << target;
      EXPECT_EQ(out.st_shndx, shndx) << target;
      EXPECT_EQ(out.st_value, 0x1234u);
      EXPECT_EQ(out.st_size, 16u);
      EXPECT_EQ(out.st_info, 0x12);
      EXPECT_EQ(out.st_other, 2);
      EXPECT_EQ(out.st_target_internal, 0);
      if (shndx == 70000u) {
        // Without the extended table the real index cannot be known, so decoding has to fail
        // rather than return the escape value.
        EXPECT_FALSE(cls->decode_symbol(file, raw, nullptr, &out)) << target;
      }
    }
    // SHN_ABS is held as 0xfffffff1 and written as 0xfff1.
    in.st_shndx = SHN_ABS;
    cls->swap_symbol_out(file, &in, raw, nullptr);
    // st_shndx is at byte 6 of an ELF64 symbol and at byte 14 of an ELF32 one, where the value and
    // size come first.
    unsigned shndx_at = elf64 ? 6 : 14;
    EXPECT_EQ(file->target->header_get16(raw + shndx_at), 0xfff1u) << target;

    // A negative addend survives the class's width.
    Elf_Internal_Rela r{0x40, elf64 ? (uint64_t(3) << 32 | 257) : (3 << 8 | 20), -4};
    unsigned char rela[24];
    cls->encode_rela(file, &r, rela);
    Elf_Internal_Rela back{};
    cls->decode_rela(file, rela, &back);
    EXPECT_EQ(back.r_offset, 0x40u);
    EXPECT_EQ(back.r_info, r.r_info);
    EXPECT_EQ(back.r_addend, -4) << target;
    // The same bytes read as a REL entry, which has no addend field. `back` still holds -4 from
    // the line before, so the 0 must be stored by decode_rel.
    cls->decode_rel(file, rela, &back);
    EXPECT_EQ(back.r_addend, 0);

    Elf_Internal_DynEntry d{6, 0x2000}, dback{};
    // Large enough for an ELF64 entry of 16 bytes; the ELF32 form uses the first 8.
    unsigned char dyn[16];
    cls->encode_dyn(file, &d, dyn);
    cls->decode_dyn(file, dyn, &dback);
    EXPECT_EQ(dback.d_tag, 6u);
    EXPECT_EQ(dback.d_val, 0x2000u);

    // The values are in the order type, flags, offset, virtual address, physical address, file
    // size, memory size, alignment. They differ from one another, so swapped fields would show.
    Elf_Internal_ProgramHeader p{1, 5, 0x100, 0x10000, 0x90000, 0x80, 0x100, 0x1000};
    Elf_Internal_ProgramHeader pback{};
    unsigned char phdr[56];
    if (elf64) {
      qel_elf64_encode_program_header(file, &p, phdr);
      qel_elf64_decode_program_header(file, phdr, &pback);
    } else {
      qel_elf32_encode_program_header(file, &p, phdr);
      qel_elf32_decode_program_header(file, phdr, &pback);
      // The ELF32 layout puts the flags after the sizes.
      EXPECT_EQ(file->target->header_get32(phdr + 24), 5u);
    }
    // Compares the whole structure at once. `pback` starts as zeros, so a field that decoding
    // leaves out differs from `p`.
    EXPECT_EQ(memcmp(&p, &pback, sizeof p), 0) << target;
  }
}

namespace {

// One note in the file's byte order (little-endian here), padded to
// `align`.
void add_note(std::vector<unsigned char> &b, const std::string &name,
              uint32_t type, const std::vector<unsigned char> &desc,
              unsigned align, uint32_t namesz_override = 0) {
  size_t at = b.size();
  b.resize(at + 12);
  // The stored name size counts the terminating NUL, so "GNU" gives 4. The override changes just
  // this number and not the bytes that follow, which makes a note that claims more name than it
  // has.
  put32(b, at, namesz_override ? namesz_override : name.size() + 1, false);
  put32(b, at + 4, desc.size(), false);
  put32(b, at + 8, type, false);
  b.insert(b.end(), name.begin(), name.end());
  b.push_back(0);
  while ((b.size() - at) % align) b.push_back(0);
  // Padding is counted from the start of the note, before the description and again after it. For
  // "GNU" with five bytes, 12 + 4 = 16 needs none, and 21 is filled up to 24.
  b.insert(b.end(), desc.begin(), desc.end());
  while ((b.size() - at) % align) b.push_back(0);
}

}  // namespace

TEST(ElfNotes, WalkerStaysInsideTheNotes) {
  opened f(build("notes_host", sample_c, "aarch64-none-elf", ""));
  ASSERT_TRUE(f.identified);
  auto walk = [&](const std::vector<unsigned char> &b, unsigned align) {
    // Cleared before each walk, so a build id found afterwards comes from this walk and not from
    // the file itself or an earlier call.
    f.file->build_id = nullptr;
    // A heap copy of exactly the note bytes, so that any read past them is
    // a read outside the buffer.
    std::unique_ptr<char[]> copy(new char[b.size() + 1]);
    if (!b.empty()) memcpy(copy.get(), b.data(), b.size());
    return _qel_elf_parse_notes(f.file, copy.get(), b.size(), 0x1000, align);
  };
  const std::vector<unsigned char> id = {1, 2, 3, 4, 5};

  std::vector<unsigned char> good;
  add_note(good, "GNU", NT_GNU_BUILD_ID, id, 4);
  // A second note of another name follows the build id, so the walker has to step over the padding
  // correctly to reach it, and must not let it replace the id.
  add_note(good, "other", 1, {9, 9, 9, 9}, 4);
  EXPECT_TRUE(walk(good, 4));
  ASSERT_NE(f.file->build_id, nullptr);
  // The size is the five bytes of the description, without the three bytes of padding.
  EXPECT_EQ(f.file->build_id->size, 5u);
  EXPECT_EQ(f.file->build_id->data[4], 5);

  std::vector<unsigned char> eight;
  add_note(eight, "GNU", NT_GNU_BUILD_ID, id, 8);
  EXPECT_TRUE(walk(eight, 8));
  EXPECT_NE(f.file->build_id, nullptr);

  auto padded = good;
  // Four bytes are fewer than the 12 of a note header, so the walk ends in failure. The id found
  // earlier in the buffer stays set all the same.
  padded.insert(padded.end(), 4, 0);
  EXPECT_FALSE(walk(padded, 4));  // the notes are read, the tail is not one
  EXPECT_NE(f.file->build_id, nullptr);

  std::vector<unsigned char> long_name;
  add_note(long_name, "GNU", NT_GNU_BUILD_ID, id, 4, 1000);
  EXPECT_FALSE(walk(long_name, 4));

  auto long_desc = good;
  // Bytes 4 to 7 of the first note hold its description size. At 1000 it reaches past the end of
  // the buffer, so the walk fails before an id is recorded.
  put32(long_desc, 4, 1000, false);
  EXPECT_FALSE(walk(long_desc, 4));
  EXPECT_EQ(f.file->build_id, nullptr);

  std::vector<unsigned char> empty_id;
  // A build id without any bytes is refused, even though the note itself is well formed.
  add_note(empty_id, "GNU", NT_GNU_BUILD_ID, {}, 4);
  EXPECT_FALSE(walk(empty_id, 4));

  EXPECT_FALSE(walk(good, 16));  // alignments other than 4 and 8
  // No notes at all counts as success, unlike a buffer with an incomplete one.
  EXPECT_TRUE(walk({}, 4));
}
