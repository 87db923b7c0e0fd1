// Version sections of dynamic outputs: .gnu.version_d of a node list (its
// sizes, indices, flags, dependencies and the default-version form), the
// .gnu.version values that must agree with those indices, and definitions
// and needs compared with ld.lld-19's for the same version script and the
// same symbols.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-version-sections.h"
#include "objfile/elf/elf-strtab-builder.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-core.h"
#include "objfile/qel.h"
#include "tests/elf-dyn-link/dyn-tables.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

struct def_row {
  uint16_t flags, ndx, cnt;
  uint64_t hash;
  std::vector<std::string> names;
  bool operator==(const def_row &o) const {
    return flags == o.flags && ndx == o.ndx && cnt == o.cnt && hash == o.hash &&
           names == o.names;
  }
};
std::ostream &operator<<(std::ostream &out, const def_row &d) {
  out << "{flags " << d.flags << " ndx " << d.ndx << " cnt " << d.cnt << " hash " << d.hash;
  for (const std::string &n : d.names) out << " " << n;
  return out << "}";
}

// Decodes a .gnu.version_d whose names are resolved by `text`.
template <typename Text>
std::vector<def_row> decode_verdefs(qel *file, const std::vector<uint8_t> &b, Text text) {
  std::vector<def_row> rows;
  uint64_t at = 0;
  while (at + 20 <= b.size()) {
    Elf_Internal_VersionDef d{};
    qel_elf_decode_verdef(file, &b[at], &d);
    def_row r{d.vd_flags, d.vd_ndx, d.vd_cnt, d.vd_hash, {}};
    uint64_t aux = at + d.vd_aux;
    for (unsigned i = 0; i < d.vd_cnt && aux + 8 <= b.size(); i++) {
      Elf_Internal_VersionDefAux a{};
      qel_elf_decode_verdaux(file, &b[aux], &a);
      r.names.push_back(text(a.vda_name));
      aux += a.vda_next;
    }
    rows.push_back(r);
    if (d.vd_next == 0) break;
    at += d.vd_next;
  }
  return rows;
}

struct output_fixture : testing::Test {
  testlib::scratch_dir dir{"elf-dyn-versions"};
  qel *output = nullptr;
  elf_string_pool *pool = nullptr;
  void SetUp() override {
    output = qel_open_write(dir.file("out").c_str(), "elf64-littleaarch64");
    ASSERT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
    pool = _qel_elf_strpool_create();
    ASSERT_TRUE(pool);
  }
  void TearDown() override {
    if (pool) _qel_elf_strpool_free(pool);
    if (output) qel_close_without_writing(output);
  }
  // Keeps `names` readable after the pool is finalized (each offset
  // lookup the writers make uses up the reference they took).
  void keep(std::initializer_list<const char *> names) {
    for (const char *n : names) _qel_elf_strpool_add(pool, n, 0);
  }
  // The name at `offset` of the finalized pool.
  std::string text_at(uint64_t offset) {
    if (offset == 0) return "";
    for (uint64_t i = 0; i < _qel_elf_strpool_count(pool); i++) {
      uint64_t off = 0;
      const char *t = _qel_elf_strpool_text(pool, i, &off);
      if (t && off == offset) return t;
      if (t && offset > off && offset < off + strlen(t)) return t + (offset - off);
    }
    return "<no string at " + std::to_string(offset) + ">";
  }
  std::vector<def_row> build(qel_version_node *tree, const char *base, bool default_node,
                             uint64_t *count) {
    uint64_t size = _qel_elf_verdef_size(tree, default_node);
    std::vector<uint8_t> bytes(size);
    EXPECT_TRUE(_qel_elf_write_verdefs(output, tree, base, default_node, pool, bytes.data(),
                                       size, count));
    _qel_elf_strpool_finalize(pool);
    EXPECT_TRUE(_qel_elf_verdef_names_to_offsets(output, bytes.data(), size, pool));
    last = bytes;
    return decode_verdefs(output, bytes, [&](uint64_t o) { return text_at(o); });
  }
  std::vector<uint8_t> last;
};

qel_version_pattern some_pattern{nullptr, "x", 1};

TEST_F(output_fixture, DefinitionsWithADependency) {
  qel_version_node v2{}, v1{};
  qel_version_dependency on_v1{nullptr, &v1};
  v1.name = "V1", v1.vernum = 1, v1.next = &v2, v1.globals = &some_pattern;
  v2.name = "V2", v2.vernum = 2, v2.deps = &on_v1, v2.used = true;
  EXPECT_EQ(_qel_elf_verdef_size(&v1, false), 28u + 28u + 36u);
  uint64_t count = 0;
  keep({"libv.so.1", "V1", "V2"});
  auto rows = build(&v1, "libv.so.1", false, &count);
  EXPECT_EQ(count, 3u);
  std::vector<def_row> want = {
      {1, 1, 1, qel_elf_sysv_hash("libv.so.1"), {"libv.so.1"}},
      {0, 2, 1, qel_elf_sysv_hash("V1"), {"V1"}},
      {0, 3, 2, qel_elf_sysv_hash("V2"), {"V2", "V1"}}};
  EXPECT_EQ(rows, want);
  Elf_Internal_VersionDef d{};
  qel_elf_decode_verdef(output, last.data() + 28, &d);
  EXPECT_EQ(d.vd_next, 28u);
  qel_elf_decode_verdef(output, last.data() + 56, &d);
  EXPECT_EQ(d.vd_next, 0u);
}

// A node with nothing in it and never used is weak; an anonymous first
// node is skipped; with only that node the section is left out.
TEST_F(output_fixture, WeakAndAnonymousNodes) {
  uint64_t count = 0;
  qel_version_node only{};
  EXPECT_EQ(_qel_elf_verdef_size(&only, false), 0u);
  EXPECT_EQ(_qel_elf_verdef_size(nullptr, false), 0u);
  EXPECT_EQ(_qel_elf_verdef_size(nullptr, true), 48u);
  // The anonymous node may end the list but not stand inside it, and the
  // size must be the one computed.
  qel_version_node a{}, b{}, c{};
  a.name = "A", a.vernum = 1, a.next = &b;
  b.next = &c;
  c.name = "C", c.vernum = 2;
  std::vector<uint8_t> bytes(_qel_elf_verdef_size(&a, false));
  EXPECT_FALSE(_qel_elf_write_verdefs(output, &a, "x", false, pool, bytes.data(),
                                      bytes.size(), &count));
  EXPECT_FALSE(_qel_elf_write_verdefs(output, &a, "x", false, pool, bytes.data(),
                                      bytes.size() - 1, &count));

  qel_version_node anon{}, empty{};
  anon.next = &empty;
  empty.name = "EMPTY", empty.vernum = 1;
  keep({"liba.so", "EMPTY"});
  auto rows = build(&anon, "liba.so", false, &count);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].flags, 2u);
  EXPECT_EQ(rows[1].ndx, 2u);
  EXPECT_EQ(rows[1].names, std::vector<std::string>{"EMPTY"});
}

// With a default version the second definition (index 2) shares the
// base's Verdaux and the script's nodes follow at 3, 4, ...: the numbers
// .gnu.version gives their symbols.
TEST_F(output_fixture, DefaultVersionNodeAndSymbolVersionsAgree) {
  qel_version_node v1{};
  v1.name = "V1", v1.vernum = 1, v1.globals = &some_pattern;
  uint64_t count = 0;
  keep({"libd.so", "V1"});
  auto rows = build(&v1, "libd.so", true, &count);
  EXPECT_EQ(count, 3u);
  std::vector<def_row> want = {
      {1, 1, 1, qel_elf_sysv_hash("libd.so"), {"libd.so"}},
      {0, 2, 1, qel_elf_sysv_hash("libd.so"), {"libd.so"}},
      {0, 3, 1, qel_elf_sysv_hash("V1"), {"V1"}}};
  EXPECT_EQ(rows, want);
  Elf_Internal_VersionDef base{};
  qel_elf_decode_verdef(output, last.data(), &base);
  EXPECT_EQ(base.vd_aux, 40u);
  EXPECT_EQ(base.vd_next, 20u);

  qel_link_info link{};
  elf_link_hash_entry h{};
  h.root.kind = LINK_HASH_DEFINED;
  h.flags = ELF_LINK_DEF_IN_OBJECT;
  h.version_info = &v1;
  for (bool default_node : {false, true}) {
    link.flags = default_node ? LINK_DEFAULT_VERSION_NODE : 0;
    EXPECT_EQ(_qel_elf_output_versym(&link, &h), _qel_elf_verdef_index(&v1, default_node));
  }
  EXPECT_EQ(_qel_elf_output_versym(&link, &h), 3u);
  h.version_info = nullptr;
  EXPECT_EQ(_qel_elf_output_versym(&link, &h), 2u);  // the default version
  link.flags = 0;
  EXPECT_EQ(_qel_elf_output_versym(&link, &h), 1u);
  h.version_info = &v1;
  h.set_version_kind(ELF_VERSION_HIDDEN);
  EXPECT_EQ(_qel_elf_output_versym(&link, &h), 0x8002u);
}

bool shell(const std::string &cmd, std::string &log) {
  int status = 0;
  return testlib::shell_capture(cmd + " 2>&1", log, status) && status == 0;
}

// ld.lld-19 links a shared object from a version script and an executable
// that uses two of its versions; our definitions of the same nodes and our
// needs of the same symbols carry the same records.
TEST_F(output_fixture, AgainstLldDefinitionsAndNeeds) {
  std::ofstream(dir.file("v.s")) << "  .text\n  .globl foo\n  .type foo,%function\nfoo: ret\n"
                                    "  .globl bar\n  .type bar,%function\nbar: ret\n";
  std::ofstream(dir.file("v.map")) << "V1 { global: foo; local: *; };\nV2 { global: bar; };\n";
  std::ofstream(dir.file("m.s")) << "  .text\n  .globl _start\n_start:\n  bl foo\n  bl bar\n";
  std::string log;
  const std::string q = "'";
  ASSERT_TRUE(shell("clang-19 --target=aarch64-linux-gnu -c " + q + dir.file("v.s") + "' -o '" +
                        dir.file("v.o") + "' && ld.lld-19 -shared -soname libv.so.1 "
                        "--version-script '" + dir.file("v.map") + "' '" + dir.file("v.o") +
                        "' -o '" + dir.file("libv.so") + "' && clang-19 "
                        "--target=aarch64-linux-gnu -c '" + dir.file("m.s") + "' -o '" +
                        dir.file("m.o") + "' && ld.lld-19 '" + dir.file("m.o") + "' '" +
                        dir.file("libv.so") + "' -o '" + dir.file("m") + "'",
                    log))
      << log;

  dyntest::elf_dyn_view lib;
  ASSERT_TRUE(dyntest::read_dyn_view(dir.file("libv.so"), lib)) << lib.error;
  auto theirs = decode_verdefs(output, lib.verdef, [&](uint64_t o) { return lib.text(o); });

  qel_version_node v1{}, v2{};
  v1.name = "V1", v1.vernum = 1, v1.next = &v2, v1.globals = &some_pattern;
  v2.name = "V2", v2.vernum = 2, v2.globals = &some_pattern;
  uint64_t count = 0;
  keep({"libv.so.1", "V1", "V2"});
  std::vector<uint8_t> defs(_qel_elf_verdef_size(&v1, false));
  ASSERT_TRUE(_qel_elf_write_verdefs(output, &v1, "libv.so.1", false, pool, defs.data(),
                                     defs.size(), &count));

  // Their .gnu.version of foo and bar is what ours gives those symbols.
  qel_link_info link{};
  for (size_t i = 0; i < lib.names.size(); i++) {
    if (lib.names[i] != "foo" && lib.names[i] != "bar") continue;
    elf_link_hash_entry h{};
    h.root.kind = LINK_HASH_DEFINED;
    h.flags = ELF_LINK_DEF_IN_OBJECT;
    h.version_info = lib.names[i] == "foo" ? &v1 : &v2;
    ASSERT_GE(lib.versym.size(), 2 * i + 2);
    EXPECT_EQ(_qel_elf_output_versym(&link, &h), lib.versym[2 * i] | lib.versym[2 * i + 1] << 8)
        << lib.names[i];
  }

  // Needs: the executable's symbols foo@V1 and bar@V2 from libv.so.1.
  qel *shared = qel_open_read(dir.file("libv.so").c_str(), nullptr);
  ASSERT_TRUE(shared && qel_identify_format(shared, FORMAT_OBJECT));
  ASSERT_TRUE(_qel_elf_read_version_tables(shared, false));
  elf_file_data *sd = elf_tdata(shared);
  ASSERT_EQ(sd->cverdefs, 3u);
  qel_elf_set_stored_soname(shared, "libv.so.1");
  qel_link_info out_link{};
  out_link.output_file = output;
  elf_link_hash_entry foo{}, bar{}, local{};
  foo.root.root.string = "foo";
  bar.root.root.string = "bar";
  local.root.root.string = "local";
  elf_version_need_walk walk;
  walk.link = &out_link;
  walk.counter = 1;  // an executable defines no versions
  for (auto [h, ndx] : {std::pair{&foo, 2}, std::pair{&bar, 3}}) {
    h->flags = ELF_LINK_DEF_IN_SHARED;
    h->dynamic_index = ndx;
    h->version_info = &sd->verdef[ndx - 1];
    ASSERT_TRUE(_qel_elf_note_version_need(&h->root, &walk));
  }
  ASSERT_TRUE(_qel_elf_note_version_need(&foo.root, &walk));  // once per version
  local.flags = ELF_LINK_DEF_IN_SHARED | ELF_LINK_DEF_IN_OBJECT;
  local.dynamic_index = 4;
  local.version_info = &sd->verdef[1];
  ASSERT_TRUE(_qel_elf_note_version_need(&local.root, &walk));
  Elf_Internal_VersionNeed *needs = elf_tdata(output)->verref;
  uint64_t size = _qel_elf_verneed_size(needs);
  ASSERT_EQ(size, 16u + 2 * 16u);
  std::vector<uint8_t> bytes(size);
  keep({"libv.so.1", "V1", "V2"});
  ASSERT_TRUE(_qel_elf_write_verneeds(output, needs, pool, bytes.data(), size));
  _qel_elf_strpool_finalize(pool);
  ASSERT_TRUE(_qel_elf_verdef_names_to_offsets(output, defs.data(), defs.size(), pool));
  EXPECT_EQ(decode_verdefs(output, defs, [&](uint64_t o) { return text_at(o); }), theirs);
  ASSERT_TRUE(_qel_elf_verneed_names_to_offsets(output, bytes.data(), size, pool));

  dyntest::elf_dyn_view exe;
  ASSERT_TRUE(dyntest::read_dyn_view(dir.file("m"), exe)) << exe.error;
  // file name, then (version, hash, flags, other) per aux, as sets.
  auto needs_of = [&](const std::vector<uint8_t> &b, auto text) {
    std::set<std::string> out;
    uint64_t at = 0;
    while (at + 16 <= b.size()) {
      Elf_Internal_VersionNeed n{};
      qel_elf_decode_verneed(output, &b[at], &n);
      uint64_t aux = at + n.vn_aux;
      for (unsigned i = 0; i < n.vn_cnt && aux + 16 <= b.size(); i++) {
        Elf_Internal_VersionNeedAux a{};
        qel_elf_decode_vernaux(output, &b[aux], &a);
        out.insert(text(n.vn_file) + ":" + text(a.vna_name) + ":" + std::to_string(a.vna_hash) +
                   ":" + std::to_string(a.vna_flags) + ":" + std::to_string(a.vna_other));
        aux += a.vna_next;
      }
      if (n.vn_next == 0) break;
      at += n.vn_next;
    }
    return out;
  };
  auto ours = needs_of(bytes, [&](uint64_t o) { return text_at(o); });
  auto lld = needs_of(exe.verneed, [&](uint64_t o) { return exe.text(o); });
  EXPECT_EQ(ours, lld);
  // The versions given to foo and bar are the needs' numbers.
  EXPECT_EQ(_qel_elf_output_versym(&out_link, &foo), sd->verdef[1].vd_exp_refno + 1);
  EXPECT_EQ(_qel_elf_output_versym(&out_link, &foo), 2u);
  EXPECT_EQ(_qel_elf_output_versym(&out_link, &bar), 3u);
  // An input taken as-needed contributes no version.
  qel_elf_set_needed_class(shared, 1);
  EXPECT_EQ(_qel_elf_output_versym(&out_link, &foo), 0u);
  qel_close_file(shared);
}

}  // namespace
