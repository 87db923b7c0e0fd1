// .hash and .gnu.hash of dynamic outputs: bucket counts and Bloom sizes by
// table, tables we build read back by a loader-style look-up, and the hash
// functions and table shapes checked against what ld.lld-19 writes.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf/elf-versions.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"
#include "objfile/qel.h"
#include "tests/elf-dyn-link/dyn-tables.h"
#include "tests/elf-dyn-link/link-table-fixture.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

using dyntest::gnu_lookup;
using dyntest::sysv_lookup;
using dyntest::table_fixture;

// With the cost search off, the count depends on the number of symbols and not on their codes: the
// largest prime of a fixed table that does not exceed n. So 36 still gives 17 while 40 gives 37,
// and 100000 stays at 32771, the largest count seen here. A GNU table gets at least 2 buckets,
// which is why the two columns differ only for n below 3.
TEST(BucketCount, PrimeTableChoice) {
  struct row {
    uint64_t n;
    uint64_t sysv, gnu;
  } rows[] = {{0, 1, 2},   {1, 1, 2},    {2, 1, 2},      {3, 3, 3},
              {17, 17, 17}, {36, 17, 17}, {40, 37, 37},   {1031, 1031, 1031},
              {32770, 16411, 16411}, {32771, 32771, 32771}, {100000, 32771, 32771}};
  for (const row &r : rows) {
    std::vector<uint64_t> codes(r.n);
    // The codes are only filler here, since the expected counts follow from n alone.
    for (uint64_t i = 0; i < r.n; i++) codes[i] = i * 2654435761u;
    EXPECT_EQ(_qel_elf_choose_bucket_count(codes.data(), r.n, false, false, r.n, 4), r.sysv)
        << r.n;
    EXPECT_EQ(_qel_elf_choose_bucket_count(codes.data(), r.n, true, false, r.n, 4), r.gnu)
        << r.n;
  }
}

// With the cost search on, the exact count depends on how the codes spread, so the test checks
// bounds instead of fixed values.
TEST(BucketCount, CostSearchStaysInRangeAndAvoidsMultiplesOf32) {
  for (uint64_t n : {0u, 1u, 5u, 16u, 64u, 200u, 1000u}) {
    std::vector<uint64_t> codes;
    for (uint64_t i = 0; i < n; i++)
      codes.push_back(qel_elf_hash_times33(("sym" + std::to_string(i)).c_str()));
    uint64_t gnu = _qel_elf_choose_bucket_count(codes.data(), n, true, true, n + 1, 4);
    uint64_t sysv = _qel_elf_choose_bucket_count(codes.data(), n, false, true, n + 1, 4);
    // No symbols still gives a usable table: a loader divides by the count.
    EXPECT_GE(gnu, 2u) << n;
    EXPECT_GE(sysv, 1u) << n;
    // A bucket count divisible by 32 would make all the codes of one bucket share their low five
    // bits, so the GNU search has to skip such counts.
    EXPECT_NE(gnu % 32, 0u) << n;
    // The range is checked only for larger n, because for n = 0 the upper bound 2 * n would be 0
    // and contradict the minimum of one bucket.
    if (n > 3) {
      EXPECT_GE(sysv, n / 4) << n;
      EXPECT_LE(sysv, 2 * n) << n;
    }
  }
}

// In each row maskwords times the word size equals 2 to the power shift2: 100 symbols give shift2
// 10, so 1024 filter bits, which are 16 words of 64 bits or 32 words of 32 bits. The highest bit
// of n does not settle the size alone: 80 and 100 both lie between 64 and 128, yet 80 gets 512
// bits and 100 gets 1024.
TEST(GnuHashPlan, BloomSizing) {
  struct row {
    uint64_t n;
    unsigned bits;
    uint32_t shift2, maskwords;
  } rows[] = {{1, 64, 6, 1},  {4, 64, 6, 1},  {4, 32, 5, 1},  {6, 64, 6, 1},
              {6, 32, 6, 2},  {8, 64, 6, 1},  {12, 64, 7, 2}, {100, 64, 10, 16},
              {100, 32, 10, 32}, {80, 64, 9, 8}};
  for (const row &r : rows) {
    // Identical codes are enough, because the filter is sized from the number of symbols and not
    // from their values.
    std::vector<uint64_t> codes(r.n, 7);
    elf_gnu_hash_plan plan;
    ASSERT_TRUE(_qel_elf_gnu_hash_plan(plan, codes.data(), r.n, r.n + 1, 3, r.bits));
    EXPECT_EQ(plan.shift2, r.shift2) << r.n << "/" << r.bits;
    EXPECT_EQ(plan.maskwords, r.maskwords) << r.n << "/" << r.bits;
    // The hashed symbols fill the end of the symbol table, so the first hashed index is count
    // minus n, here (n + 1) - n = 1.
    EXPECT_EQ(plan.symindx, 1u);
  }
}

// With nothing to hash, the plan ignores the two buckets asked for and keeps one. The 28 bytes are
// four header words (16), one 64-bit filter word (8) and one bucket (4), with no chain words. In
// the 32-bit class the filter word shrinks to 4 bytes, which gives 24.
TEST(GnuHashPlan, EmptyTableIsTheMinimalOne) {
  elf_gnu_hash_plan plan;
  ASSERT_TRUE(_qel_elf_gnu_hash_plan(plan, nullptr, 0, 3, 2, 64));
  ASSERT_EQ(_qel_elf_gnu_hash_size(plan), 28u);
  // The non-zero fill shows whether the writer stores the zero words too, instead of relying on a
  // cleared buffer.
  std::vector<qel_byte> bytes(28, 0xee);
  _qel_elf_gnu_hash_write(plan, bytes.data(), false);
  const qel_byte want[28] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                             0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(0, memcmp(bytes.data(), want, 28));
  // The plan has no room for any symbol, so placing one is refused.
  EXPECT_EQ(_qel_elf_gnu_hash_place(plan, 5), -1);

  ASSERT_TRUE(_qel_elf_gnu_hash_plan(plan, nullptr, 0, 3, 2, 32));
  EXPECT_EQ(_qel_elf_gnu_hash_size(plan), 24u);
}

TEST(GnuHashPlan, InconsistentCountsAreRefused) {
  uint64_t codes[3] = {1, 2, 3};
  elf_gnu_hash_plan plan;
  EXPECT_FALSE(_qel_elf_gnu_hash_plan(plan, codes, 3, 2, 2, 64));  // n > count
  EXPECT_FALSE(_qel_elf_gnu_hash_plan(plan, codes, 3, 4, 0, 64));  // no buckets
  // Modulo 2, codes 1 and 3 fall into bucket 1 and code 2 into bucket 0. The plan therefore
  // reserves two places in bucket 1, and code 5, which also maps there, finds none left although
  // bucket 0 still has a free one.
  ASSERT_TRUE(_qel_elf_gnu_hash_plan(plan, codes, 3, 4, 2, 64));
  EXPECT_GE(_qel_elf_gnu_hash_place(plan, 1), 0);
  EXPECT_GE(_qel_elf_gnu_hash_place(plan, 3), 0);
  EXPECT_EQ(_qel_elf_gnu_hash_place(plan, 5), -1);  // bucket 1 is full
}

// Names placed in collection order are found again by a loader's look-up
// at the index they were given, in either byte order and class; each
// bucket's symbols are consecutive and its last chain word has bit 0 set.
TEST(GnuHashPlan, PlacedSymbolsAreFoundByLookup) {
  for (unsigned bits : {64u, 32u})
    for (bool big : {false, true})
      for (uint64_t n : {1u, 7u, 300u}) {
        const uint64_t unhashed = 3;  // null symbol and two undefined ones
        std::vector<std::string> names;
        std::vector<uint64_t> codes;
        for (uint64_t i = 0; i < n; i++) {
          names.push_back("fn_" + std::to_string(i * 7919));
          codes.push_back(qel_elf_hash_times33(names.back().c_str()));
        }
        uint64_t count = n + unhashed;
        uint64_t nb = _qel_elf_choose_bucket_count(codes.data(), n, true, false, count, 4);
        elf_gnu_hash_plan plan;
        ASSERT_TRUE(_qel_elf_gnu_hash_plan(plan, codes.data(), n, count, nb, bits));
        // The first three slots stay empty, standing for the symbols that are not hashed.
        std::vector<std::string> by_index(count);
        for (uint64_t i = 0; i < n; i++) {
          int64_t at = _qel_elf_gnu_hash_place(plan, uint32_t(codes[i]));
          ASSERT_GE(at, int64_t(unhashed));
          ASSERT_LT(uint64_t(at), count);
          // No index may be handed out twice. Together with the range checks above, this makes the
          // n placements fill the indices from 3 to count - 1 exactly.
          ASSERT_TRUE(by_index[at].empty());
          by_index[at] = names[i];
        }
        std::vector<qel_byte> bytes(_qel_elf_gnu_hash_size(plan));
        _qel_elf_gnu_hash_write(plan, bytes.data(), big);
        dyntest::gnu_table t;
        ASSERT_TRUE(dyntest::read_gnu_table(bytes, bits, big, t));
        EXPECT_EQ(t.symindx, unhashed);
        for (uint64_t i = 0; i < n; i++)
          EXPECT_EQ(by_index[gnu_lookup(t, by_index, names[i])], names[i]);
        // The look-up answers 0 for a missing name, which cannot be mistaken for a hit because
        // index 0 is the null symbol.
        EXPECT_EQ(gnu_lookup(t, by_index, "not_there"), 0u);
        EXPECT_EQ(dyntest::check_gnu_chains(t, by_index), "");
      }
}

// .hash filled one symbol at a time is found by the System V look-up.
TEST(SysvHash, InsertedSymbolsAreFound) {
  std::vector<std::string> names = {"", "main", "printf", "x", "data_item", "f@V1"};
  // Five named symbols in three buckets force at least one collision, so the look-up has to follow
  // a chain and not just read a bucket.
  const uint64_t nchain = names.size(), nbucket = 3;
  for (unsigned entry : {4u, 8u}) {
    // The table is the two counts, then the buckets, then one chain word per symbol: 11 entries,
    // so 44 bytes with 4-byte entries and 88 with 8-byte ones. It starts zeroed because index 0
    // marks an empty bucket or the end of a chain.
    std::vector<qel_byte> bytes(entry * (2 + nbucket + nchain), 0);
    if (entry == 4) {
      qel_store_le32(nbucket, bytes.data());
      qel_store_le32(nchain, bytes.data() + 4);
    } else {
      qel_store_le64(nbucket, bytes.data());
      qel_store_le64(nchain, bytes.data() + 8);
    }
    for (uint64_t i = 1; i < nchain; i++)
      ASSERT_TRUE(_qel_elf_sysv_hash_insert(bytes.data(), entry, false, nbucket, nchain,
                                            i, qel_elf_sysv_hash(names[i].c_str())));
    // Index nchain is one past the last chain word and must be refused, as must a bucket count of
    // zero, by which the hash could not be reduced.
    EXPECT_FALSE(_qel_elf_sysv_hash_insert(bytes.data(), entry, false, nbucket, nchain,
                                           nchain, 1));
    EXPECT_FALSE(_qel_elf_sysv_hash_insert(bytes.data(), entry, false, 0, nchain, 1, 1));
    for (uint64_t i = 1; i < nchain; i++)
      EXPECT_EQ(sysv_lookup(bytes, entry, names, names[i]), i) << names[i];
    EXPECT_EQ(sysv_lookup(bytes, entry, names, "absent"), 0u);
  }
}

// The link-table walks: versioned names hash without their version, the
// undefined symbol moves below the hashed ones, the hashed ones take the
// indices of their buckets, and with empty versions those come first.
TEST_F(table_fixture, HashWalksCollectAndFill) {
  asection *dropped = qel_new_section_with_flags(output, ".gone", SECTION_ALLOCATED);

  struct row {
    const char *name;
    int kind;  // 0 defined, 1 undefined, 2 in a dropped section, 3 forced local
    unsigned version;
    bool empty_version;
  } rows[] = {{"alpha", 0, 0, false},       {"ext", 1, 0, false},
              {"beta@@V2", 0, ELF_VERSION_DEFAULT, false},
              {"gamma", 2, 0, false},       {"delta", 0, 0, false},
              {"hid", 3, 0, false},         {"eps@", 0, ELF_VERSION_DEFAULT, true},
              {"zeta", 0, 0, false}};
  std::vector<elf_link_hash_entry *> entries;
  int64_t index = 1;
  for (const row &r : rows) {
    auto *h = reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(&table->root, r.name, true, false, false));
    ASSERT_TRUE(h);
    h->root.kind = r.kind == 1 ? LINK_HASH_UNDEFINED : LINK_HASH_DEFINED;
    if (r.kind != 1) h->root.u.def.section = r.kind == 2 ? dropped : text;
    if (r.kind == 3) h->flags |= ELF_LINK_FORCED_LOCAL;
    if (r.empty_version) {
      h->flags |= ELF_LINK_EMPTY_VERSION;
      table->has_empty_version = true;
    }
    h->set_version_kind(r.version);
    // These indices, 1 to 8 in row order, are provisional: the fill walks below renumber the
    // entries.
    h->dynamic_index = index++;
    entries.push_back(h);
  }
  const uint64_t count = uint64_t(index);

  elf_hash_walk walk;
  walk.link = &link;
  // Needs one slot per dynamic index, null symbol included, before the collecting walk, which
  // files each code under the index its symbol has at that time. Hence beta is checked at 3 and
  // eps at 7.
  walk.by_index.assign(count, 0);
  qel_link_symbols_walk(&table->root, _qel_elf_collect_gnu_hash, &walk);
  ASSERT_FALSE(walk.failed);
  ASSERT_EQ(walk.codes.size(), 5u);  // alpha, beta, delta, eps, zeta
  EXPECT_EQ(walk.by_index[3], qel_elf_hash_times33("beta"));
  EXPECT_EQ(walk.by_index[7], qel_elf_hash_times33("eps"));
  EXPECT_EQ(walk.min_hashed_index, 1);

  uint64_t nb = 2;
  elf_gnu_hash_plan plan;
  ASSERT_TRUE(_qel_elf_gnu_hash_plan(plan, walk.codes.data(), walk.codes.size(), count,
                                     nb, 64));
  walk.plan = &plan;
  // Unhashed symbols are renumbered upwards from the lowest index a hashed symbol held, here 1,
  // which leaves the indices from 4 on to the buckets.
  walk.next_unhashed = walk.min_hashed_index;
  // Places within a bucket are given out in order of arrival, so the symbols with an empty version
  // need a walk of their own before the others. In a single walk, a symbol met earlier could take
  // the first place of the bucket eps belongs to.
  walk.empty_version_pass = true;
  qel_link_symbols_walk(&table->root, _qel_elf_fill_gnu_hash, &walk);
  walk.empty_version_pass = false;
  qel_link_symbols_walk(&table->root, _qel_elf_fill_gnu_hash, &walk);
  ASSERT_FALSE(walk.failed);

  std::vector<std::string> by_index(count);
  for (elf_link_hash_entry *h : entries) {
    ASSERT_GE(h->dynamic_index, 1);
    ASSERT_LT(uint64_t(h->dynamic_index), count);
    // Eight entries with distinct indices from 1 to 8 prove that the renumbering neither lost nor
    // doubled one.
    ASSERT_TRUE(by_index[h->dynamic_index].empty()) << h->root.root.string;
    std::string name = h->root.root.string;
    by_index[h->dynamic_index] = name.substr(0, name.find('@'));
  }
  // Three unhashed (ext, gamma, hid) take 1..3, the hashed ones 4..8.
  for (const char *n : {"ext", "gamma", "hid"})
    EXPECT_LT(std::find(by_index.begin(), by_index.end(), n) - by_index.begin(), 4) << n;
  std::vector<qel_byte> bytes(_qel_elf_gnu_hash_size(plan));
  _qel_elf_gnu_hash_write(plan, bytes.data(), false);
  dyntest::gnu_table t;
  ASSERT_TRUE(dyntest::read_gnu_table(bytes, 64, false, t));
  EXPECT_EQ(t.symindx, 4u);
  for (const char *n : {"alpha", "beta", "delta", "eps", "zeta"})
    EXPECT_EQ(by_index[gnu_lookup(t, by_index, n)], n);
  EXPECT_EQ(gnu_lookup(t, by_index, "ext"), 0u);
  EXPECT_EQ(dyntest::check_gnu_chains(t, by_index), "");
  // eps (empty version) leads its bucket.
  uint32_t eps_bucket = qel_elf_hash_times33("eps") % nb;
  EXPECT_EQ(by_index[t.buckets[eps_bucket]], "eps");

  elf_hash_walk sysv;
  qel_link_symbols_walk(&table->root, _qel_elf_collect_sysv_hash, &sysv);
  // Unlike the GNU table, .hash covers the undefined, dropped and forced-local entries too, so all
  // eight are collected. Each hash is also left in its entry, again computed without the version.
  EXPECT_EQ(sysv.codes.size(), entries.size());
  EXPECT_EQ(entries[2]->alias_or_hash.hash, qel_elf_sysv_hash("beta"));

}

// ld.lld-19's tables of the same symbols: its chains hold our hash values,
// both look-ups find every defined dynamic symbol with our hash functions,
// and a plan with its bucket count and its symbol order gives its buckets
// and chains word for word.
TEST(AgainstLld, HashFunctionsAndTablesAgree) {
  testlib::scratch_dir dir{"elf-dyn-hash-lld"};
  std::ostringstream s;
  s << "  .text\n";
  for (int i = 0; i < 150; i++)
    s << "  .globl f" << i * 37 << "\n  .type f" << i * 37 << ",%function\nf" << i * 37
      << ":\n  ret\n";
  // The long name drives the System V hash into its folding of the top bits, and the name with
  // bytes above 0x7f gives a different hash if characters are taken as signed. The call adds one
  // undefined dynamic symbol.
  s << "  .globl _Z3barv\n_Z3barv: ret\n  .globl a_much_longer_name_to_hash_with_high_bits_set\n"
       "a_much_longer_name_to_hash_with_high_bits_set: ret\n"
       "  .globl \"\xc3\xa9t\xc3\xa9\"\n\"\xc3\xa9t\xc3\xa9\": ret\n"
       "  bl undefined_import\n";
  std::ofstream(dir.file("a.s")) << s.str();
  std::string log;
  int status = 0;
  std::string cmd = "clang-19 --target=aarch64-linux-gnu -c '" + dir.file("a.s") +
                    "' -o '" + dir.file("a.o") + "' 2>&1 && ld.lld-19 -shared " +
                    "--hash-style=both '" + dir.file("a.o") + "' -o '" +
                    dir.file("a.so") + "' 2>&1";
  ASSERT_TRUE(testlib::shell_capture(cmd, log, status));
  ASSERT_EQ(status, 0) << log;

  dyntest::elf_dyn_view v;
  ASSERT_TRUE(dyntest::read_dyn_view(dir.file("a.so"), v)) << v.error;
  ASSERT_GT(v.names.size(), 150u);
  ASSERT_FALSE(v.hash.empty() || v.gnu_hash.empty());
  dyntest::gnu_table t;
  ASSERT_TRUE(dyntest::read_gnu_table(v.gnu_hash, 64, false, t));

  std::vector<uint64_t> codes;
  uint64_t defined = 0;
  for (uint64_t i = 1; i < v.names.size(); i++) {
    if (!v.defined[i]) {
      // Undefined symbols have no chain word in .gnu.hash, so they must lie below its first hashed
      // index.
      EXPECT_LT(i, t.symindx) << v.names[i];
      continue;
    }
    defined++;
    EXPECT_EQ(gnu_lookup(t, v.names, v.names[i]), i) << v.names[i];
    // Bit 0 of a chain word marks the end of a chain instead of holding a hash bit, so it is set
    // on both sides before comparing.
    EXPECT_EQ(t.chains[i - t.symindx] | 1,
              qel_elf_hash_times33(v.names[i].c_str()) | 1)
        << v.names[i];
    EXPECT_EQ(sysv_lookup(v.hash, 4, v.names, v.names[i]), i) << v.names[i];
    codes.push_back(qel_elf_hash_times33(v.names[i].c_str()));
  }
  // The 150 numbered functions and the three specially named ones.
  EXPECT_EQ(defined, 153u);
  // The System V table lists undefined symbols as well, so the import is found at its own index.
  EXPECT_EQ(sysv_lookup(v.hash, 4, v.names, "undefined_import"),
            uint64_t(std::find(v.names.begin(), v.names.end(), "undefined_import") -
                     v.names.begin()));

  elf_gnu_hash_plan plan;
  ASSERT_TRUE(_qel_elf_gnu_hash_plan(plan, codes.data(), codes.size(), v.names.size(),
                                     t.nbuckets, 64));
  // The codes were gathered in the linker's symbol order, which already groups them by bucket, so
  // placing them in turn has to give consecutive indices from the first hashed one.
  for (uint64_t k = 0; k < codes.size(); k++)
    EXPECT_EQ(_qel_elf_gnu_hash_place(plan, uint32_t(codes[k])), int64_t(t.symindx + k));
  EXPECT_EQ(plan.symindx, t.symindx);
  EXPECT_EQ(plan.buckets, t.buckets);
  EXPECT_EQ(plan.chains, t.chains);
}

}  // namespace
