// Heap wrappers, byte-order helpers, byte strings, LEB128 and the
// demangling wrapper.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "objfile/qel.h"

namespace {

// Exercises the library's low-level helpers on small buffers and literals, mostly at their limits:
// empty or huge sizes, truncated numbers, values wider than their field. The allocation helpers
// signal failure by a null result plus the shared error code, so the code is cleared before the
// calls that are checked for it. The demangling tests install a replacement hook in the library
// and put the old one back afterwards, so their order does not matter to other tests.
TEST(Heap, ZeroAndOneByteRequestsGiveAUsableBlock) {
  for (qel_size_type size : {0, 1}) {
    qel_clear_error();
    unsigned char *p = static_cast<unsigned char *>(qel_heap_alloc(size));
    ASSERT_NE(p, nullptr);
    // Writing is allowed even after a request for 0 bytes: the wrapper must supply at least one
    // byte, so that null can only mean failure.
    p[0] = 0x5a;
    free(p);
    EXPECT_EQ(qel_last_error(), QEL_E_OK);
  }
}

TEST(Heap, TopBitSizesFailWithNoMemory) {
  const qel_size_type huge = qel_size_type(1) << 63;
  qel_clear_error();
  EXPECT_EQ(qel_heap_alloc(huge), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_NO_MEMORY);
  qel_clear_error();
  EXPECT_EQ(qel_heap_alloc_zeroed(huge), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_NO_MEMORY);
  // A count and size whose product overflows fails the same way.
  qel_clear_error();
  // 2^40 times 2^40 is 2^80, which wraps to 0 in 64 bits. An unchecked product would ask for a
  // tiny block and appear to succeed.
  EXPECT_EQ(qel_heap_alloc_zeroed(qel_size_type(1) << 40, qel_size_type(1) << 40),
            nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_NO_MEMORY);
}

TEST(Heap, ResizeFailureKeepsTheOldBlockAndResizeOrFreeReleasesIt) {
  char *p = static_cast<char *>(qel_heap_alloc(4));
  ASSERT_NE(p, nullptr);
  memcpy(p, "abc", 4);
  qel_clear_error();
  // The result is deliberately not assigned to p: after a failed resize the old block is still
  // owned here, and overwriting p would leak it.
  EXPECT_EQ(qel_heap_resize(p, qel_size_type(1) << 63), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_NO_MEMORY);
  EXPECT_STREQ(p, "abc");  // still valid
  p = static_cast<char *>(qel_heap_resize(p, 100));
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p, "abc");
  // Size 0 frees without an error.
  qel_clear_error();
  // This call releases p, so no free follows. Null is the normal answer for size 0, and only the
  // error code tells it from a failure.
  EXPECT_EQ(qel_heap_resize_or_free(p, 0), nullptr);
  EXPECT_EQ(qel_last_error(), QEL_E_OK);
  // A NULL block allocates.
  void *fresh = qel_heap_resize(nullptr, 8);
  EXPECT_NE(fresh, nullptr);
  free(fresh);
}

TEST(ByteOrder, LoadsAndStoresOfEveryWidth) {
  // Both end bytes of the widths read as signed have their top bit set, so sign handling shows in
  // either byte order.
  const unsigned char bytes[8] = {0xff, 0xfe, 0x03, 0x04, 0x85, 0x06, 0x07, 0x88};
  EXPECT_EQ(qel_load_be16(bytes), 0xfffeu);
  EXPECT_EQ(qel_load_le16(bytes), 0xfeffu);
  // 0xfffe is 65534, and minus 65536 gives -2. Read the other way, 0xfeff is 65279, which gives
  // -257.
  EXPECT_EQ(qel_load_be16_signed(bytes), -2);
  EXPECT_EQ(qel_load_le16_signed(bytes), -257);
  const unsigned char b24[3] = {1, 2, 3};
  EXPECT_EQ(qel_load_be24(b24), 0x10203u);
  EXPECT_EQ(qel_load_le24(b24), 0x30201u);
  EXPECT_EQ(qel_load_be32(bytes), 0xfffe0304u);
  EXPECT_EQ(qel_load_le32(bytes + 4), 0x88070685u);
  EXPECT_EQ(qel_load_le32_signed(bytes + 4), int32_t(0x88070685u));
  EXPECT_EQ(qel_load_be32_signed(bytes + 4), int32_t(0x85060788u));
  EXPECT_EQ(qel_load_be64(bytes), 0xfffe030485060788ull);
  EXPECT_EQ(qel_load_le64(bytes), 0x880706850403feffull);
  EXPECT_EQ(qel_load_be64_signed(bytes), int64_t(0xfffe030485060788ull));

  // Nine bytes leave room for the eight-byte store at the odd offset out + 1.
  unsigned char out[9] = {};
  // Stores keep the low bits and drop the rest without complaint: 0x12345 becomes 23 45.
  qel_store_be16(0x12345, out);
  EXPECT_EQ(0, memcmp(out, "\x23\x45", 2));
  qel_store_le24(0xaabbccdd, out);
  EXPECT_EQ(0, memcmp(out, "\xdd\xcc\xbb", 3));
  qel_store_be24(0xaabbccdd, out);
  EXPECT_EQ(0, memcmp(out, "\xbb\xcc\xdd", 3));
  qel_store_le32(0x1122334455ull, out);
  EXPECT_EQ(0, memcmp(out, "\x55\x44\x33\x22", 4));
  qel_store_be64(0x0102030405060708ull, out + 1);  // unaligned
  EXPECT_EQ(0, memcmp(out + 1, "\x01\x02\x03\x04\x05\x06\x07\x08", 8));
  EXPECT_EQ(qel_load_be64(out + 1), 0x0102030405060708ull);
  qel_store_le64(0x0102030405060708ull, out);
  EXPECT_EQ(qel_load_le64(out), 0x0102030405060708ull);
}

TEST(ByteStrings, PutAndGetBitsInBothOrders) {
  unsigned char buffer[8] = {};
  // Only the low 24 bits are stored, so the leading 0x11 is lost and reading back gives 0x223344.
  qel_put_bits(0x11223344, buffer, 24, true);
  EXPECT_EQ(0, memcmp(buffer, "\x22\x33\x44", 3));
  EXPECT_EQ(qel_get_bits(buffer, 24, true), 0x223344u);
  qel_put_bits(0x11223344, buffer, 24, false);
  EXPECT_EQ(0, memcmp(buffer, "\x44\x33\x22", 3));
  EXPECT_EQ(qel_get_bits(buffer, 24, false), 0x223344u);
  qel_put_bits(0x0102030405060708ull, buffer, 64, true);
  EXPECT_EQ(qel_get_bits(buffer, 64, true), 0x0102030405060708ull);
  EXPECT_EQ(qel_get_bits(buffer, 64, false), 0x0807060504030201ull);
  // Fewer than 8 bits store nothing and read 0.
  unsigned char untouched[2] = {0xaa, 0xbb};
  // Zero passes as a multiple of eight and does nothing, whereas the counts 12 and 7 in the next
  // test end the process.
  qel_put_bits(0xffff, untouched, 0, true);
  EXPECT_EQ(untouched[0], 0xaa);
  EXPECT_EQ(qel_get_bits(untouched, 0, true), 0u);
}

// EXPECT_EXIT runs each call in a child process and checks its exit status and its stderr text.
// The DeathTest suffix makes GoogleTest run this suite before the ordinary ones.
TEST(ByteStringsDeathTest, BitCountsThatAreNoMultipleOfEightEndTheProcess) {
  unsigned char buffer[8] = {};
  EXPECT_EXIT(qel_put_bits(1, buffer, 12, true), testing::ExitedWithCode(1),
              "internal error");
  EXPECT_EXIT(qel_get_bits(buffer, 7, true), testing::ExitedWithCode(1),
              "internal error");
}

// The result is the smallest power of two that reaches n: 5 lies above 4 and within 8, so it gives
// 3. Zero gives 0 by convention. The last row needs 2^64, which a 64-bit value cannot hold, yet
// must still answer 64.
TEST(Numbers, CeilLog2) {
  const struct {
    qel_vma n;
    unsigned expected;
  } cases[] = {{0, 0}, {1, 0}, {2, 1}, {3, 2}, {4, 2}, {5, 3},
               {0x8000000000000000ull, 63}, {0x8000000000000001ull, 64}};
  for (const auto &c : cases) EXPECT_EQ(qel_ceil_log2(c.n), c.expected) << c.n;
}

// Each byte adds seven bits, lowest first: e5 8e 26 is 0x65 + (0x0e << 7) + (0x26 << 14) = 624485.
// In signed reading, bit 6 of the last byte extends the sign, so 7f is -1. With room for two
// bytes, 81 81 01 yields 1 + (1 << 7) = 0x81.
TEST(Leb128, ReadsSignedUnsignedAndStopsAtTheEnd) {
  const struct {
    std::string bytes;
    bool is_signed;
    uint64_t value;
    size_t taken;
    size_t room;  // bytes before the end; 0 means all of them
  } cases[] = {
      {"\x7f", true, uint64_t(-1), 1, 0},
      {"\x7f", false, 0x7f, 1, 0},
      {"\xe5\x8e\x26", false, 624485, 3, 0},
      {"\xc0\xbb\x78", true, uint64_t(-123456), 3, 0},
      {"\x80\x01\x05", false, 128, 2, 0},  // stops after the last byte
      // More than 64 bits: the excess is dropped.
      {std::string("\xff\xff\xff\xff\xff\xff\xff\xff\xff\x7f", 10), false,
       ~uint64_t(0), 10, 0},
      // A number cut off by the end takes what is there.
      {"\x81\x81\x01", false, 0x81, 2, 2},
  };
  for (const auto &c : cases) {
    const qel_byte *start = reinterpret_cast<const qel_byte *>(c.bytes.data());
    const qel_byte *cursor = start;
    const qel_byte *end = start + (c.room ? c.room : c.bytes.size());
    EXPECT_EQ(_qel_read_leb128_bounded(nullptr, &cursor, c.is_signed, end),
              c.value);
    // The cursor passes every byte consumed, including those whose bits no longer fit in 64.
    EXPECT_EQ(size_t(cursor - start), c.taken);
  }
  // At or past the end: 0 and the cursor stays.
  const qel_byte one[1] = {0x05};
  const qel_byte *cursor = one + 1;
  EXPECT_EQ(_qel_read_leb128_bounded(nullptr, &cursor, false, one + 1), 0u);
  EXPECT_EQ(cursor, one + 1);
}

TEST(Leb128, WritesOnlyWhatFits) {
  qel_byte buffer[4] = {};
  // The limit is the last writable byte, not one past it: buffer + 2 leaves room for exactly the
  // three bytes this number needs.
  qel_byte *end = qel_write_uleb128(buffer, buffer + 2, 624485);
  ASSERT_EQ(end, buffer + 3);  // the byte at `end` may be written
  EXPECT_EQ(0, memcmp(buffer, "\xe5\x8e\x26", 3));
  EXPECT_EQ(qel_write_uleb128(buffer, buffer + 1, 624485), nullptr);
  EXPECT_EQ(qel_write_uleb128(buffer, buffer, 0), buffer + 1);
  // The byte still held 0xe5 from the first write, so 0 shows that the value zero really takes one
  // byte.
  EXPECT_EQ(buffer[0], 0);
}

TEST(Small, PrefixTestAndAddressScan) {
  EXPECT_TRUE(qel_starts_with(".debug_info", ".debug"));
  EXPECT_FALSE(qel_starts_with(".deb", ".debug"));
  EXPECT_TRUE(qel_starts_with("x", ""));
  char *end;
  EXPECT_EQ(qel_scan_address("0x1f zz", &end, 16), 0x1fu);
  EXPECT_STREQ(end, " zz");
}

// A stand-in demangler: "_Zfoo" becomes "foo()"; everything else is not
// mangled.
char *fake_demangler(const char *name, int) {
  if (strncmp(name, "_Z", 2) != 0) return nullptr;
  std::string text = std::string(name + 2) + "()";
  // The copy comes from malloc, matching the free() with which take() releases demangled names.
  return strdup(text.c_str());
}

// The setter returns the hook it replaces; restoring that keeps the fake from leaking into other
// tests.
struct DemangleTest : testing::Test {
  void SetUp() override { previous = qel_set_demangler(fake_demangler); }
  void TearDown() override { qel_set_demangler(previous); }
  qel_demangler_fn previous;
};

// Consumes the text: copies it, frees it and turns null into "<null>", so results can be compared
// as strings.
std::string take(char *text) {
  if (!text) return "<null>";
  std::string s = text;
  free(text);
  return s;
}

// The fake wraps up everything after "_Z", so passing the whole name would give "foo@@VERS_1()".
// The expected "foo()@@VERS_1" proves that the suffix is cut off first and put back later.
// Likewise ".$" must be removed before the fake can recognise "_Zbar".
TEST_F(DemangleTest, VersionSuffixAndLeadingDotsAreKept) {
  EXPECT_EQ(take(qel_demangle(nullptr, "_Zfoo", 0)), "foo()");
  EXPECT_EQ(take(qel_demangle(nullptr, "_Zfoo@@VERS_1", 0)), "foo()@@VERS_1");
  EXPECT_EQ(take(qel_demangle(nullptr, ".$_Zbar", 0)), ".$bar()");
  EXPECT_EQ(take(qel_demangle(nullptr, "plain", 0)), "<null>");
  EXPECT_EQ(take(qel_demangle(nullptr, "plain@V", 0)), "<null>");
}

TEST_F(DemangleTest, TargetPrefixCharacterIsSkipped) {
  // A copy, so that changing the prefix leaves the shared binary_vec as it was.
  qel_target_vector prefixed = binary_vec;
  prefixed.symbol_prefix_char = '_';
  qel file{};
  file.target = &prefixed;
  // Exactly one underscore is skipped: "__Zfoo" reaches the demangler as "_Zfoo".
  EXPECT_EQ(take(qel_demangle(&file, "__Zfoo", 0)), "foo()");
  // Not demangled: the name without the prefix character comes back.
  EXPECT_EQ(take(qel_demangle(&file, "_plain", 0)), "plain");
  // Nothing was skipped and nothing demangled, so the answer is null, unlike the stripped "plain"
  // above.
  EXPECT_EQ(take(qel_demangle(&file, "plain", 0)), "<null>");
}

}  // namespace
