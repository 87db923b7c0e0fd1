// Stub sections end to end, on a program whose caller and callee lie far
// apart: the stub groups of its sections, the stub its far call needs, the
// sizing and writing of the stub section and the stub's symbols; the
// written section is put into the ld.lld-19 build of the program in place
// of the room it kept for stubs, and the program runs under qemu-aarch64
// through our stub.  Grouping, double stubs and empty stub sections as
// smaller cases.
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "objfile/aarch64/aarch64-errata.h"
#include "objfile/aarch64/aarch64-stub-sections.h"
#include "objfile/elf-link/elf-link-relocs.h"
#include "objfile/qel-section.h"
#include "tests/aarch64-stubs/stub-fixtures.h"

using namespace stub_test;

namespace {

// The stub file of the running test; the add-stub-section callback has no
// argument to carry it.
qel *current_stub_file = nullptr;
std::vector<std::pair<std::string, asection *>> made_stub_sections;

asection *add_stub_section(const char *name, asection *group) {
  asection *s = qel_add_section_with_flags(current_stub_file, name,
                                           SECTION_CODE | SECTION_ALLOCATED | SECTION_LOADED |
                                               SECTION_HAS_CONTENTS | SECTION_READ_ONLY |
                                               SECTION_LINKER_MADE);
  made_stub_sections.push_back({name, group});
  return s;
}

int relayouts = 0;
void relayout() { ++relayouts; }

struct symbol_out {
  std::string name;
  uint64_t value, size;
  unsigned info, shndx;
};
int collect_symbol(void *cookie, const char *name, Elf_Internal_Sym *sym, asection *,
                   elf_link_hash_entry *) {
  static_cast<std::vector<symbol_out> *>(cookie)->push_back(
      {name, sym->st_value, sym->st_size, sym->st_info, sym->st_shndx});
  return 1;
}

// A link laid out by hand: the input object's sections placed in output
// sections of a stand-in output file.
struct hand_link {
  std::unique_ptr<reloc_test::object_file> input, stubs;
  qel output{};
  std::vector<std::unique_ptr<asection>> outputs;
  qel_link_info link{};
  qel_link_callback_table callbacks{};
  elf_aarch64_stub_state state{};

  asection *out(const char *name, uint64_t vma, unsigned index) {
    outputs.push_back(std::make_unique<asection>());
    asection *s = outputs.back().get();
    s->name = name;
    s->vma = vma;
    s->index = index;
    s->flags = SECTION_CODE;
    if (!output.sections_first) output.sections_first = s;
    if (output.sections_last) output.sections_last->next = s;
    output.sections_last = s;
    return s;
  }
  void place(const char *input_name, asection *o, uint64_t offset) {
    asection *s = qel_section_named(input->file, input_name);
    ASSERT_TRUE(s) << input_name;
    s->output_section = o;
    s->output_offset = offset;
  }
  asection *section(const char *name) { return qel_section_named(input->file, name); }

  hand_link(const std::string &object, const std::string &stub_object) {
    input = std::make_unique<reloc_test::object_file>(object);
    stubs = std::make_unique<reloc_test::object_file>(stub_object);
    current_stub_file = stubs->file;
    made_stub_sections.clear();
    link.input_files = input->file;
    output.target = input->file->target;
    link.output_file = &output;
    link.callbacks = &callbacks;
    EXPECT_TRUE(aarch64_stub_state_init(&state));
    state.stub_file = stubs->file;
    state.add_stub_section = add_stub_section;
    state.relayout = relayout;
  }
  ~hand_link() { aarch64_stub_state_release(&state); }
};

// The stub table's entries by their symbol names.
std::map<std::string, elf_aarch64_stub_entry *> stubs_by_name(elf_aarch64_stub_state &state) {
  std::map<std::string, elf_aarch64_stub_entry *> out;
  qel_hash_walk(&state.stub_table, [](qel_hash_entry *e, void *m) {
    auto *s = reinterpret_cast<elf_aarch64_stub_entry *>(e);
    (*static_cast<std::map<std::string, elf_aarch64_stub_entry *> *>(m))[s->output_name] = s;
    return true;
  }, &out);
  return out;
}

std::string stub_object() {
  std::string log;
  static int n = 0;
  return reloc_test::assemble("stubfile" + std::to_string(n++), ".text\n", "aarch64", &log);
}

// The program: _start calls `far` through the stub room that follows it
// (the call aims at the first stub, after the branch and NOP that open a
// stub section); `far` answers 42.  `far` is writable too, so that it gets
// a segment of its own and the file stays small.
const char far_program[] =
    ".section .caller,\"ax\"\n.globl _start\n_start:\n"
    "bl stubs + 8\nmov x8, #93\nsvc #0\n"
    "stubs:\n.rept 8\nudf #0\n.endr\n"
    ".section .far,\"awx\"\nfar:\nmov x0, #42\nret\n";
constexpr uint64_t caller_address = 0x400000, stub_room = 12, room_bytes = 32;

struct far_case {
  const char *name;
  uint64_t far_address;
  uint32_t kind;          // as written
  uint64_t symbol_size;
};
const far_case far_cases[] = {
    {"adrp_within_4GiB", 0x20000000, AARCH64_STUB_ADRP_BRANCH, 12},
    {"long_beyond_4GiB", 0x120000000, AARCH64_STUB_LONG_BRANCH, 24},
};

class far_call : public testing::TestWithParam<far_case> {};

TEST_P(far_call, runs_through_our_stub) {
  const far_case &c = GetParam();
  std::string log, linked;
  const std::string object =
      reloc_test::assemble(std::string("far_") + c.name, far_program, "aarch64", &log);
  ASSERT_FALSE(object.empty()) << log;
  linked = reloc_test::link(std::string("far_") + c.name, {object},
                            "--section-start=.caller=" + hex(caller_address) +
                                " --section-start=.far=" + hex(c.far_address),
                            &log);
  ASSERT_FALSE(linked.empty()) << log;

  hand_link l(object, stub_object());
  asection *out_caller = l.out(".caller", caller_address, 1);
  asection *out_far = l.out(".far", c.far_address, 2);
  l.place(".caller", out_caller, 0);
  l.place(".far", out_far, 0);
  asection *caller = l.section(".caller"), *far = l.section(".far");

  ASSERT_EQ(elf64_aarch64_prepare_stub_groups(&l.output, &l.link, &l.state), 1);
  for (asection *s = l.input->file->sections_first; s; s = s->next)
    elf64_aarch64_collect_group_section(&l.state, s);
  relayouts = 0;
  aarch64_group_sections(&l.state, 1);
  EXPECT_EQ(relayouts, 1);
  EXPECT_EQ(aarch64_group_section_of(&l.state, caller), caller);
  EXPECT_EQ(aarch64_group_section_of(&l.state, far), far);

  // The far call, as the branch pass sees it.
  Elf_Internal_Rela rel{};
  rel.r_info = (uint64_t(3) << 32) | 283;
  const aarch64_branch_destination dest{far, 0, 0, nullptr, "far", 2, c.far_address};
  EXPECT_EQ(aarch64_plan_branch_stub(&l.state, caller, &rel, dest, false, false, {}), 1);
  EXPECT_EQ(aarch64_plan_branch_stub(&l.state, caller, &rel, dest, false, false, {}), 0);
  ASSERT_EQ(made_stub_sections.size(), 1u);
  EXPECT_EQ(made_stub_sections[0].first, ".caller.stub");
  EXPECT_EQ(made_stub_sections[0].second, caller);
  // A call that reaches needs none.
  const aarch64_branch_destination near{far, 0, 0, nullptr, "far", 2, caller_address + 0x7fffffc};
  EXPECT_EQ(aarch64_plan_branch_stub(&l.state, caller, &rel, near, false, false, {}), 0);

  elf64_aarch64_resize_stub_sections(&l.state, 0);
  asection *stub_section = qel_section_named(l.stubs->file, ".caller.stub");
  ASSERT_TRUE(stub_section);
  EXPECT_EQ(stub_section->size, 32u);  // sized as a long branch
  ASSERT_LE(stub_section->size, room_bytes);

  // Final layout: the stub section takes the room after _start.
  stub_section->output_section = out_caller;
  stub_section->output_offset = stub_room;
  ASSERT_TRUE(elf64_aarch64_write_stubs(&l.state, &l.link));
  elf_aarch64_stub_entry *stub =
      elf64_aarch64_stub_for_branch(caller, far, nullptr, &rel, &l.state, false, nullptr);
  ASSERT_TRUE(stub);
  EXPECT_EQ(stub->kind, c.kind);
  EXPECT_EQ(stub->stub_offset, 8u);
  EXPECT_STREQ(stub->output_name, "__far_veneer");

  // Put the written section into the program and run it.
  int status = 0;
  const std::string caller_bin = linked + ".caller.bin";
  reloc_test::shell("llvm-objcopy-19 -O binary --only-section=.caller '" + linked + "' '" +
                        caller_bin + "'",
                    &status);
  std::vector<uint8_t> bytes = reloc_test::read_file(caller_bin);
  ASSERT_EQ(bytes.size(), stub_room + room_bytes);
  std::memcpy(bytes.data() + stub_room, stub_section->contents, stub_section->size);
  const std::string patched = linked + ".patched";
  reloc_test::shell("llvm-objcopy-19 --update-section .caller='" +
                        reloc_test::write_file(std::string("far_patch_") + c.name, bytes) +
                        "' '" + linked + "' '" + patched + "'",
                    &status);
  ASSERT_EQ(status, 0);
  const std::string listing = reloc_test::shell("llvm-objdump-19 -d '" + patched + "'");
  EXPECT_NE(listing.find("b\t0x40002c"), std::string::npos) << listing;  // over the section
  if (c.kind == AARCH64_STUB_ADRP_BRANCH)
    EXPECT_NE(listing.find("adrp\tx16, 0x20000000"), std::string::npos) << listing;
  else
    EXPECT_NE(listing.find("ldr\tx16, 0x400024"), std::string::npos) << listing;

  std::vector<symbol_out> symbols;
  l.link.flags = 0;
  ASSERT_TRUE(elf64_aarch64_emit_stub_mapping_symbols(&l.state, &l.link, &symbols,
                                                       collect_symbol, nullptr));
  std::vector<std::string> names;
  for (const symbol_out &s : symbols) names.push_back(s.name + "@" + hex(s.value));
  std::vector<std::string> want = {"$x@0x40000c", "__far_veneer@0x400014", "$x@0x400014"};
  if (c.kind == AARCH64_STUB_LONG_BRANCH) want.push_back("$d@0x400024");
  EXPECT_EQ(names, want);
  EXPECT_EQ(symbols[1].size, c.symbol_size);
  EXPECT_EQ(symbols[1].info, 2u);

  if (reloc_test::shell("command -v qemu-aarch64").empty())
    GTEST_SKIP() << "qemu-aarch64 is not installed";
  reloc_test::shell("qemu-aarch64 '" + patched + "'; echo $? > '" + patched + ".status'");
  const std::vector<unsigned char> out = reloc_test::read_file(patched + ".status");
  EXPECT_EQ(std::string(out.begin(), out.end()), "42\n");
}

INSTANTIATE_TEST_SUITE_P(kinds, far_call, testing::ValuesIn(far_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Sections of one output section: stubs serve groups of at most the group
// size, and with a negative size no section after a stub section joins its
// group.
TEST(stub_groups, split_by_size_and_direction) {
  std::string source;
  for (int i = 0; i < 5; ++i)
    source += ".section .text.s" + std::to_string(i) + ",\"ax\"\nnop\n";
  std::string log;
  const std::string object = reloc_test::assemble("groups", source, "aarch64", &log);
  ASSERT_FALSE(object.empty()) << log;
  struct row {
    int64_t group_size;
    std::vector<int> groups;  // index of each section's group section
  } rows[] = {
      {0x350, {1, 1, 1, 4, 4}},   // 0 and 1 before the stubs, 2 after them
      {-0x350, {1, 1, 3, 3, 4}},  // stubs always after their branches
      {1, {4, 4, 4, 4, 4}},       // 127 MiB
      {-1, {4, 4, 4, 4, 4}},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.group_size);
    hand_link l(object, stub_object());
    asection *text = l.out(".text", 0x400000, 1);
    for (int i = 0; i < 5; ++i) {
      const std::string name = ".text.s" + std::to_string(i);
      l.place(name.c_str(), text, 0x200 * i);
      l.section(name.c_str())->size = 0x100;
    }
    ASSERT_EQ(elf64_aarch64_prepare_stub_groups(&l.output, &l.link, &l.state), 1);
    for (int i = 0; i < 5; ++i)
      elf64_aarch64_collect_group_section(
          &l.state, l.section((".text.s" + std::to_string(i)).c_str()));
    aarch64_group_sections(&l.state, r.group_size);
    std::vector<int> got;
    for (int i = 0; i < 5; ++i) {
      const asection *g =
          aarch64_group_section_of(&l.state, l.section((".text.s" + std::to_string(i)).c_str()));
      int index = -1;
      for (int j = 0; j < 5; ++j)
        if (g == l.section((".text.s" + std::to_string(j)).c_str())) index = j;
      got.push_back(index);
    }
    EXPECT_EQ(got, r.groups);
  }
}

// With BTI requested, a far call into code without a landing pad gets a
// BTI veneer in the callee's group, and the long branch aims at it.
TEST(stub_plan, bti_double_stub) {
  std::string log;
  const std::string object = reloc_test::assemble(
      "bti", ".section .a,\"ax\"\nbl far\n.section .b,\"ax\"\nfar:\nmov x0, #1\nret\n",
      "aarch64", &log);
  ASSERT_FALSE(object.empty()) << log;
  hand_link l(object, stub_object());
  l.place(".a", l.out(".a", 0x400000, 1), 0);
  l.place(".b", l.out(".b", 0x20000000, 2), 0);
  ASSERT_EQ(elf64_aarch64_prepare_stub_groups(&l.output, &l.link, &l.state), 1);
  elf64_aarch64_collect_group_section(&l.state, l.section(".a"));
  elf64_aarch64_collect_group_section(&l.state, l.section(".b"));
  aarch64_group_sections(&l.state, 1);
  Elf_Internal_Rela rel{};
  rel.r_info = (uint64_t(2) << 32) | 283;
  asection *b = l.section(".b");
  const aarch64_branch_destination dest{b, 0, 0, nullptr, "far", 2, 0x20000000};
  const uint32_t mov = 0xd2800020;
  // A landing pad needs only the long branch.
  EXPECT_EQ(aarch64_plan_branch_stub(&l.state, l.section(".a"), &rel, dest, false, true,
                                     0xd503233fu), 1);
  EXPECT_FALSE(l.state.double_stubs);
  aarch64_stub_state_release(&l.state);
  ASSERT_TRUE(aarch64_stub_state_init(&l.state));
  l.state.stub_file = l.stubs->file;
  l.state.add_stub_section = add_stub_section;
  ASSERT_EQ(elf64_aarch64_prepare_stub_groups(&l.output, &l.link, &l.state), 1);
  elf64_aarch64_collect_group_section(&l.state, l.section(".a"));
  elf64_aarch64_collect_group_section(&l.state, b);
  aarch64_group_sections(&l.state, 1);
  EXPECT_EQ(aarch64_plan_branch_stub(&l.state, l.section(".a"), &rel, dest, false, true, mov), 1);
  EXPECT_TRUE(l.state.double_stubs);
  std::map<std::string, elf_aarch64_stub_entry *> by_name = stubs_by_name(l.state);
  ASSERT_EQ(by_name.size(), 2u);
  elf_aarch64_stub_entry *lng = by_name["__far_veneer"], *bti = by_name["__far_bti_veneer"];
  ASSERT_TRUE(lng && bti);
  EXPECT_EQ(lng->kind, uint32_t(AARCH64_STUB_LONG_BRANCH));
  EXPECT_TRUE(lng->double_stub);
  EXPECT_EQ(lng->target_section, bti->stub_section);
  EXPECT_EQ(bti->kind, uint32_t(AARCH64_STUB_BTI_BRANCH));
  EXPECT_EQ(bti->target_section, b);
  EXPECT_STREQ(bti->stub_section->name, ".b.stub");
  // The next pass aims the long branch at where sizing put the veneer.
  elf64_aarch64_resize_stub_sections(&l.state, 0);
  EXPECT_EQ(aarch64_plan_branch_stub(&l.state, l.section(".a"), &rel, dest, false, true, mov), 0);
  EXPECT_EQ(lng->target_value, bti->stub_offset);
  EXPECT_EQ(bti->target_value, 0u);
}

// A stub section left without stubs has size 0 and gets no contents; the
// 843419 veneer option rounds others up to 4096.
TEST(stub_sizes, empty_and_page_rounded_sections) {
  std::string log;
  const std::string object =
      reloc_test::assemble("sizes", ".section .a,\"ax\"\nnop\n", "aarch64", &log);
  hand_link l(object, stub_object());
  asection *empty = add_stub_section(".x.stub", nullptr);
  asection *full = add_stub_section(".y.stub", nullptr);
  asection *other = add_stub_section(".y.other", nullptr);
  other->size = 40;
  asection *out = l.out(".a", 0x400000, 1);
  empty->output_section = full->output_section = out;
  auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(
      qel_hash_find(&l.state.stub_table, "v", true, true));
  stub->kind = AARCH64_STUB_ERRATUM_843419;
  stub->stub_section = full;
  stub->target_section = l.section(".a");
  l.place(".a", out, 0);
  for (unsigned opts : {0u, 4u}) {
    SCOPED_TRACE(opts);
    elf64_aarch64_resize_stub_sections(&l.state, opts);
    EXPECT_EQ(empty->size, 0u);
    EXPECT_EQ(full->size, opts ? 4096u : 16u);
    EXPECT_EQ(other->size, 40u);  // not a stub section
  }
  ASSERT_TRUE(elf64_aarch64_write_stubs(&l.state, &l.link));
  EXPECT_EQ(empty->contents, nullptr);
  ASSERT_TRUE(full->contents);
  EXPECT_EQ(word(std::vector<uint8_t>(full->contents, full->contents + 16), 0),
            0x14000000u | (4096 >> 2));
  EXPECT_EQ(full->size, 16u);
}

}  // namespace

namespace {

// The planner's erratum steps on an object's .text placed at 0x10000: the
// 843419 veneer follows its own section, the 835769 veneer its group's
// stub section; a second scan adds no second 843419 veneer; the veneers
// are sized, written and linked into the section.
TEST(stub_plan, erratum_veneers_of_an_object) {
  std::string log;
  const std::string object = reloc_test::assemble(
      "errplan",
      ".text\n.rept 1022\nnop\n.endr\nadrp x0, 0\nldr x1, [x1]\nldr x2, [x0, #8]\n"
      "ldr x3, [x4]\nmadd x0, x5, x6, x7\nret\n",
      "aarch64", &log);
  ASSERT_FALSE(object.empty()) << log;
  hand_link l(object, stub_object());
  asection *out = l.out(".text", 0x10000, 1);
  l.place(".text", out, 0);
  asection *text = l.section(".text");
  elf64_aarch64_build_section_maps(l.input->file);
  ASSERT_EQ(elf64_aarch64_prepare_stub_groups(&l.output, &l.link, &l.state), 1);
  for (asection *s = l.input->file->sections_first; s; s = s->next)
    elf64_aarch64_collect_group_section(&l.state, s);

  for (int pass = 0; pass < 2; ++pass)
    ASSERT_TRUE(aarch64_plan_843419_veneers(&l.state, l.input->file, ERRAT_ADRP));
  aarch64_group_sections(&l.state, 1);
  int counter = 0;
  ASSERT_TRUE(aarch64_plan_835769_veneers(&l.state, l.input->file, &counter));
  EXPECT_EQ(counter, 1);
  for (asection *s = l.input->file->sections_first; s; s = s->next) aarch64_free_section_map(s);

  std::map<std::string, elf_aarch64_stub_entry *> by_name = stubs_by_name(l.state);
  ASSERT_EQ(by_name.size(), 2u);
  char key[64];
  std::snprintf(key, sizeof key, "e843419@%04x_%08x_1000", l.input->file->id, text->id);
  elf_aarch64_stub_entry *v843419 = by_name[key], *v835769 = by_name["__erratum_835769_veneer_0"];
  ASSERT_TRUE(v843419 && v835769);
  EXPECT_EQ(v843419->kind, uint32_t(AARCH64_STUB_ERRATUM_843419));
  EXPECT_EQ(v843419->adrp_offset, 0xff8u);
  EXPECT_EQ(v843419->target_value, 0x1000u);
  EXPECT_EQ(v835769->kind, uint32_t(AARCH64_STUB_ERRATUM_835769));
  EXPECT_EQ(v835769->target_value, 0x1008u);
  // .text is its own group, so both share its stub section.
  ASSERT_EQ(made_stub_sections.size(), 1u);
  EXPECT_EQ(made_stub_sections[0].first, ".text.stub");
  EXPECT_EQ(v843419->stub_section, v835769->stub_section);

  asection *stubs = v843419->stub_section;
  elf64_aarch64_resize_stub_sections(&l.state, ERRAT_ADRP);
  EXPECT_EQ(stubs->size, 4096u);
  stubs->output_section = out;
  stubs->output_offset = 0x2000;
  ASSERT_TRUE(elf64_aarch64_write_stubs(&l.state, &l.link));
  std::vector<uint8_t> contents = l.input->contents(text);
  elf_aarch64_erratum_fix_args args{&l.link, text, contents.data(), ERRAT_ADRP};
  qel_hash_walk(&l.state.stub_table, _qel_aarch64_erratum_843419_branch_to_stub, &args);
  qel_hash_walk(&l.state.stub_table, elf64_aarch64_branch_to_835769_veneer, &args);
  // Each site now branches to its veneer; each veneer holds the moved
  // instruction and branches back behind it.
  for (elf_aarch64_stub_entry *v : {v843419, v835769}) {
    const uint64_t site = v->target_value, veneer = 0x2000 + v->stub_offset;
    EXPECT_EQ(word(contents, site / 4), 0x14000000u | (uint32_t((veneer - site) >> 2) & 0x3ffffff));
    const std::vector<uint8_t> words(stubs->contents + v->stub_offset,
                                     stubs->contents + v->stub_offset + 8);
    EXPECT_EQ(word(words, 0), word(l.input->contents(text), site / 4));
    EXPECT_EQ(word(words, 1),
              0x14000000u | (uint32_t((site + 4 - (veneer + 4)) >> 2) & 0x3ffffff));
  }
}

}  // namespace

namespace {

int plan_relayouts = 0;
void count_relayout() { ++plan_relayouts; }

void plan_far_calls(bool ilp32) {
  const char *triple = ilp32 ? "aarch64-linux-gnu_ilp32" : "aarch64";
  std::string log;
  const std::string object = reloc_test::assemble(
      ilp32 ? "plan32" : "plan",
      ".section .a,\"ax\"\nbl far\nb far\nbl near\nbl .a\n"
      ".section .b,\"ax\"\nfar:\nret\nnear2:\nret\n"
      ".section .c,\"ax\"\nnear:\nret\n",
      triple, &log);
  ASSERT_FALSE(object.empty()) << log;
  for (uint64_t b_address : {0x20000000ull, 0x401000ull}) {
    SCOPED_TRACE(hex(b_address));
    static int n = 0;
    const std::string stubs_path =
        reloc_test::assemble("planstubs" + std::to_string(n++), ".text\n", triple, &log);
    hand_link l(object, stubs_path);
    l.place(".a", l.out(".a", 0x400000, 1), 0);
    l.place(".b", l.out(".b", b_address, 2), 0);
    l.place(".c", l.out(".c", 0x500000, 3), 0);
    for (asection *o = l.output.sections_first; o; o = o->next) o->owner = &l.output;
    ASSERT_EQ(elf64_aarch64_prepare_stub_groups(&l.output, &l.link, &l.state), 1);
    for (asection *s = l.input->file->sections_first; s; s = s->next)
      elf64_aarch64_collect_group_section(&l.state, s);
    // Relocations another reader cached on the section stay with it.
    asection *a = l.section(".a");
    Elf_Internal_Rela *cached =
        _qel_elf_load_section_relocs(l.input->file, &l.link, a, nullptr, nullptr, true);
    ASSERT_TRUE(cached);
    plan_relayouts = 0;
    const aarch64_stub_plan_options options{1, ERRAT_NONE, 0, false, nullptr, 0, ilp32};
    ASSERT_TRUE(elf64_aarch64_plan_stubs(&l.output, l.stubs->file, &l.link, &l.state, options,
                                         add_stub_section, count_relayout))
        << int(qel_get_error());
    ASSERT_EQ(elf_section_data(a)->relocs, cached);
    EXPECT_EQ(cached[0].r_info & (ilp32 ? 0xff : 0xffffffff), ilp32 ? 21u : 283u);
    EXPECT_EQ(cached[1].r_info & (ilp32 ? 0xff : 0xffffffff), ilp32 ? 20u : 282u);
    std::vector<std::string> names;
    for (const auto &[name, stub] : stubs_by_name(l.state)) names.push_back(name);
    if (b_address == 0x401000) {
      EXPECT_TRUE(names.empty());
      EXPECT_EQ(plan_relayouts, 1);  // after grouping only
      continue;
    }
    ASSERT_EQ(names.size(), 1u);  // BL and B to the same place share it
    // The assembler refers to a local label through its section's symbol,
    // which has no name of its own: the stub takes the section's.
    EXPECT_EQ(names[0], "__.b_veneer");
    EXPECT_EQ(plan_relayouts, 2);  // grouping, then the pass that made it
    asection *stubs = qel_section_named(l.stubs->file, ".a.stub");
    ASSERT_TRUE(stubs);
    EXPECT_EQ(stubs->size, 32u);
  }
}

// The planner over an object whose call and tail call reach a section
// placed 512 MiB away: one stub per destination, made in the first pass;
// the second pass changes nothing; moving the callee into reach makes
// none.  ILP32 objects number their branch relocations apart.
TEST(stub_plan, far_calls_of_an_object) {
  plan_far_calls(false);
  plan_far_calls(true);
}

}  // namespace

namespace {

// A veneer whose ADRP became an ADR keeps its place but gets no symbols;
// a stripped link gets none at all.
TEST(stub_symbols, cancelled_veneers_and_stripped_links) {
  std::string log;
  const std::string object =
      reloc_test::assemble("symbols", ".section .a,\"ax\"\nnop\n", "aarch64", &log);
  hand_link l(object, stub_object());
  asection *out = l.out(".a", 0x400000, 1);
  l.place(".a", out, 0);
  asection *stubs = add_stub_section(".a.stub", nullptr);
  stubs->output_section = out;
  stubs->output_offset = 0x100;
  for (const char *name : {"kept", "cancelled"}) {
    auto *stub = reinterpret_cast<elf_aarch64_stub_entry *>(
        qel_hash_find(&l.state.stub_table, name, true, true));
    stub->kind = AARCH64_STUB_ERRATUM_843419;
    stub->stub_section = stubs;
    stub->target_section = l.section(".a");
    stub->output_name = const_cast<char *>(stub->root.string);
  }
  elf64_aarch64_resize_stub_sections(&l.state, 0);
  EXPECT_EQ(stubs->size, 24u);
  ASSERT_TRUE(elf64_aarch64_write_stubs(&l.state, &l.link));
  auto by_name = stubs_by_name(l.state);
  by_name["cancelled"]->kind = AARCH64_STUB_NONE;

  std::vector<symbol_out> symbols;
  ASSERT_TRUE(elf64_aarch64_emit_stub_mapping_symbols(&l.state, &l.link, &symbols,
                                                       collect_symbol, nullptr));
  std::vector<std::string> names;
  for (const symbol_out &s : symbols) names.push_back(s.name + "@" + hex(s.value));
  const std::string kept = hex(0x400100 + by_name["kept"]->stub_offset);
  EXPECT_EQ(names, (std::vector<std::string>{"$x@0x400100", "kept@" + kept, "$x@" + kept}));

  symbols.clear();
  l.link.flags = uint64_t(3) << LINK_STRIP_SHIFT;
  ASSERT_TRUE(elf64_aarch64_emit_stub_mapping_symbols(&l.state, &l.link, &symbols,
                                                       collect_symbol, nullptr));
  EXPECT_TRUE(symbols.empty());
  l.link.flags |= LINK_EMIT_RELOCS;
  ASSERT_TRUE(elf64_aarch64_emit_stub_mapping_symbols(&l.state, &l.link, &symbols,
                                                       collect_symbol, nullptr));
  EXPECT_FALSE(symbols.empty());
}

}  // namespace
