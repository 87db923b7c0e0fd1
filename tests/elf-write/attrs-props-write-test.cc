// Object attributes and program properties written back: section sizes
// and bytes of both attribute versions, the copy of attributes between
// files, and property notes checked against their buffer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "elf-fixtures.h"
#include "objfile/elf/elf-attrs-write.h"
#include "objfile/elf/elf-props-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel.h"

namespace {

int assertions = 0;
void count_assertion(const char *, const char *, const char *, int) {
  assertions++;
}

// A fresh AArch64 output file whose records the tests fill by hand.
struct record_file {
  qel *file;
  explicit record_file(const char *target = "elf64-littleaarch64") {
    qel_init();
    std::string path = elf_test::scratch_dir() + "/records.o";
    file = qel_open_write(path.c_str(), target);
    EXPECT_TRUE(file && qel_start_format(file, FORMAT_OBJECT));
  }
  ~record_file() { qel_close_without_writing(file); }
  elf_file_data *data() const { return elf_tdata(file); }
  std::vector<qel_byte> contents() {
    uint64_t size = qel_elf_obj_attr_size(file);
    std::vector<qel_byte> bytes(size);
    if (size) qel_elf_set_obj_attr_contents(file, bytes.data(), size);
    return bytes;
  }
};

TEST(AttributeWrite, Version2SubsectionLayout) {
  record_file f;
  f.data()->obj_attr_version = OBJ_ATTR_V2;
  EXPECT_EQ(qel_elf_obj_attr_size(f.file), 0u);  // no subsections yet
  obj_attr_subsec_v2_t *s = _qel_elf_oav2_new_subsec(
      strdup("aeabi_feature_and_bits"), SUBSEC_PUBLIC, 1, OA_ENC_ULEB128);
  _qel_elf_oav2_append_attr(s, _qel_elf_oav2_new_int_attr(0, 1));
  _qel_elf_oav2_append_subsec(&f.data()->obj_attr_subsections, s);
  std::vector<qel_byte> bytes = f.contents();
  ASSERT_EQ(bytes.size(), 32u);
  std::vector<qel_byte> expected = {'A', 31, 0, 0, 0};
  for (const char *c = "aeabi_feature_and_bits"; *c; c++) expected.push_back(qel_byte(*c));
  for (qel_byte b : {0, 1, 0, 0, 1}) expected.push_back(b);
  EXPECT_EQ(bytes, expected);

  // A value of 128 takes two ULEB128 bytes.
  s->first->val.uint = 128;
  bytes = f.contents();
  ASSERT_EQ(bytes.size(), 33u);
  EXPECT_EQ(bytes[31], 0x80);
  EXPECT_EQ(bytes[32], 0x01);
}

TEST(AttributeWrite, Version1VendorSections) {
  record_file f("elf64-little");  // generic: only the "gnu" vendor
  elf_file_data *d = f.data();
  d->obj_attr_version = OBJ_ATTR_V1;
  d->known_obj_attributes[OBJ_ATTR_GNU][4] = {ATTR_TYPE_FLAG_INT_VAL, 0, nullptr};
  EXPECT_EQ(qel_elf_obj_attr_size(f.file), 0u);  // an integer 0 is not written
  d->known_obj_attributes[OBJ_ATTR_GNU][4].kind =
      ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_NO_DEFAULT;
  char empty[] = "";
  d->known_obj_attributes[OBJ_ATTR_GNU][5] = {ATTR_TYPE_FLAG_STR_VAL |
                                                  ATTR_TYPE_FLAG_NO_DEFAULT,
                                              0, empty};
  std::vector<qel_byte> bytes = f.contents();
  // 'A', length, "gnu", Tag_File, length, then tag 4 = 0 and tag 5 = "".
  const qel_byte expected[] = {'A', 17, 0, 0, 0, 'g', 'n', 'u', 0, 1,
                               9,   0,  0, 0, 4, 0,   5,   0};
  EXPECT_EQ(bytes, std::vector<qel_byte>(expected, expected + sizeof expected));
}

TEST(AttributeWrite, CopyKeepsSubsectionsInOrder) {
  record_file in, out;
  in.data()->obj_attr_version = OBJ_ATTR_V2;
  for (const char *name : {"zz_second", "aa_first", "aa_first"}) {
    obj_attr_subsec_v2_t *s =
        _qel_elf_oav2_new_subsec(strdup(name), SUBSEC_PRIVATE, 0, OA_ENC_ULEB128);
    _qel_elf_oav2_append_attr(s, _qel_elf_oav2_new_int_attr(7, 3));
    _qel_elf_oav2_append_subsec(&in.data()->obj_attr_subsections, s);
  }
  _qel_elf_copy_obj_attributes(in.file, out.file);
  std::vector<std::string> names;
  for (obj_attr_subsec_v2_t *s = out.data()->obj_attr_subsections.first; s; s = s->next)
    names.push_back(s->name);
  EXPECT_EQ(names, (std::vector<std::string>{"zz_second", "aa_first", "aa_first"}));
  EXPECT_EQ(in.contents().size(), out.contents().size());
  // Writing a file that is not a link output sorts the subsections.
  EXPECT_STREQ(out.data()->obj_attr_subsections.first->name, "aa_first");
}

elf_property_list *property(qel *file, uint32_t type, uint32_t datasz,
                            uint64_t value) {
  elf_property *p = _qel_elf_get_property(file, type, datasz);
  p->pr_kind = property_number;
  p->value = value;
  return elf_tdata(file)->properties;
}

TEST(PropertyWrite, NoteLayoutAndReadBack) {
  record_file f;
  property(f.file, GNU_PROPERTY_1_NEEDED, 4, 1);
  elf_property_list *list = property(f.file, GNU_PROPERTY_STACK_SIZE, 8, 0x4000);
  uint64_t size = qel_elf_property_list_note_size(list, 8);
  EXPECT_EQ(size, 16u + 16 + 16);
  std::vector<qel_byte> bytes(size);
  elf_write_gnu_properties(nullptr, f.file, bytes.data(), list, size, 8);
  EXPECT_EQ(bytes[4], 32);  // descsz
  EXPECT_EQ(bytes[8], 5);   // NT_GNU_PROPERTY_TYPE_0
  EXPECT_EQ(memcmp(bytes.data() + 12, "GNU", 4), 0);
  EXPECT_EQ(bytes[16], 1);  // stack size first: the list is sorted
  EXPECT_EQ(bytes[20], 8);
  EXPECT_EQ(bytes[25], 0x40);

  record_file g;
  Elf_Internal_NoteEntry note{4, size - 16, 5, "GNU",
                              reinterpret_cast<const char *>(bytes.data() + 16), 16};
  ASSERT_TRUE(_qel_elf_read_property_note(g.file, &note));
  elf_property_list *back = elf_tdata(g.file)->properties;
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->property.value, 0x4000u);
  ASSERT_NE(back->next, nullptr);
  EXPECT_EQ(back->next->property.pr_type, GNU_PROPERTY_1_NEEDED);
}

// A buffer shorter than the list is never written past (the writer used
// to trust the size it was given).
TEST(PropertyWrite, ShortBufferIsReportedNotOverrun) {
  record_file f;
  elf_property_list *list = property(f.file, 0xb0000000, 4, 3);
  list = property(f.file, 0xb0008001, 4, 5);
  qel_assertion_handler previous = qel_set_assertion_handler(count_assertion);
  assertions = 0;
  std::vector<qel_byte> bytes(40, 0xee);
  elf_write_gnu_properties(nullptr, f.file, bytes.data(), list, 32, 8);
  qel_set_assertion_handler(previous);
  EXPECT_EQ(assertions, 1);
  for (size_t i = 32; i < bytes.size(); i++) EXPECT_EQ(bytes[i], 0xee) << i;
  // An ELF64 note with one 4-byte property is 32 bytes.
  record_file g;
  EXPECT_EQ(qel_elf_property_list_note_size(property(g.file, 0xc0000000, 4, 1), 8), 32u);
}

// Properties of an ELF64 file rewritten for an ELF32 output: the stack
// size takes four bytes, and the buffer grows to the list's size.
TEST(PropertyWrite, ConvertForTheOtherClass) {
  record_file in, out("elf32-littleaarch64");
  property(in.file, GNU_PROPERTY_1_NEEDED, 4, 1);
  property(in.file, GNU_PROPERTY_STACK_SIZE, 8, 0x12345);
  EXPECT_EQ(_qel_elf_property_note_size(in.file, out.file), 16u + 12 + 12);
  asection *isec = qel_add_section_with_flags(in.file, ".note.gnu.property",
                                              SECTION_HAS_CONTENTS);
  asection *osec = qel_add_section_with_flags(out.file, ".note.gnu.property",
                                              SECTION_HAS_CONTENTS);
  isec->size = 8;  // smaller than the converted note
  osec->size = 40;
  isec->output_section = osec;
  qel_byte *buffer = static_cast<qel_byte *>(malloc(8));
  uint64_t size = 0;
  ASSERT_TRUE(_qel_elf_convert_property_note(in.file, isec, out.file, &buffer, &size));
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(osec->alignment_power, 2u);
  EXPECT_EQ(buffer[4], 24);   // descsz
  EXPECT_EQ(buffer[16], 1);   // stack size
  EXPECT_EQ(buffer[20], 4);   // four bytes in ELF32
  EXPECT_EQ(buffer[24], 0x45);
  EXPECT_EQ(buffer[28], 0x00);  // GNU_PROPERTY_1_NEEDED follows
  EXPECT_EQ(buffer[31], 0xb0);
  free(buffer);
}

}  // namespace
