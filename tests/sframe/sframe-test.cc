// SFrame decoder and encoder: argument and header errors, both byte orders
// and versions, descriptor offsets, PC lookups (checked against a linear
// scan over random tables), the row getters and the encoder's layout.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <tuple>

#include "sframe/sframe-api.h"
#include "tests/sframe/sframe-builder.h"

using namespace sframe_test;

namespace {

// Feeds sections from build_section to the decoder, hand-made rows to the getters and the encoder,
// and encoder output back to the decoder. The two holders, decoded and encoder, own their
// contexts, so an ASSERT that leaves a test early still releases them. Many tests build a decoded
// from a temporary vector, so its context is used after those bytes are gone. Expected values come
// from the description or are written out by hand, which keeps them independent of the library.
// Random tests use fixed seeds, so a failure repeats.
struct decoded {
  int err = -1;  // before ctx: the constructor fills it
  sframe_decoder_ctx *ctx = nullptr;
  explicit decoded(const std::vector<uint8_t> &bytes)
      : ctx(sframe_decode(bytes.data(), bytes.size(), &err)) {}
  ~decoded() { sframe_decoder_release(&ctx); }
};

// Owns an encoder context for version 3. The default flags leave bit 0 clear because creation
// refuses it: sorting is asked for when serializing, and the encoder sets the bit then.
struct encoder {
  // Must stay ahead of ctx: members are initialized in declaration order, so further down this -1
  // would overwrite the status that creation had stored.
  int err = -1;
  sframe_encoder_ctx *ctx;
  explicit encoder(uint8_t abi = 2, uint8_t flags = 0x4, int8_t fp = 0, int8_t ra = 0)
      : ctx(sframe_encoder_create(3, flags, abi, fp, ra, &err)) {}
  ~encoder() { sframe_encoder_release(&ctx); }
};

// Builds a row from raw offset bytes in host order. Bytes not given stay zero, and the length is
// not checked against the count in info or the room in fre_offsets, so the caller must keep them
// consistent.
sframe_frame_row_entry make_row(uint32_t start, uint8_t info, std::vector<uint8_t> offsets) {
  sframe_frame_row_entry r{};
  r.fre_start_addr = start;
  r.fre_info = info;
  if (!offsets.empty()) std::memcpy(r.fre_offsets, offsets.data(), offsets.size());
  return r;
}

// The smallest section with some variety: a row at 0 with one 1-byte offset (3 bytes stored) and a
// row at 8 with two 2-byte offsets (6 bytes stored). In version 3 the whole is 28 + 16 + 5 + 3 + 6
// = 58 bytes. Other tests count on these sizes.
section_spec one_function(uint8_t version, bool big) {
  section_spec s;
  s.version = version;
  s.big = big;
  s.abi = big ? 1 : 2;
  fde_spec f;
  f.start = 0x100;
  f.size = 0x40;
  fre_spec a;
  a.offsets = {16};
  fre_spec b;
  b.start = 8;
  b.offset_code = 1;
  b.offsets = {32, -8};
  f.fres = {a, b};
  s.fdes = {f};
  return s;
}

TEST(SframeDecode, ArgumentAndHeaderErrors) {
  int err = 0;
  EXPECT_EQ(sframe_decode(nullptr, 100, &err), nullptr);
  EXPECT_EQ(err, SFRAME_ERR_INVAL);
  uint8_t byte = 0;
  EXPECT_EQ(sframe_decode(&byte, 0, &err), nullptr);
  EXPECT_EQ(err, SFRAME_ERR_INVAL);
  std::vector<uint8_t> good = build_section(one_function(3, false));
  // One byte short of the 28-byte fixed header. This is reported as a bad buffer, whereas a null
  // pointer or a zero size is a bad argument.
  EXPECT_EQ(sframe_decode(good.data(), 27, &err), nullptr);
  EXPECT_EQ(err, SFRAME_ERR_BUF_INVAL);
  std::vector<uint8_t> bad_magic = good;
  bad_magic[0] = 0x11;
  EXPECT_EQ(sframe_decode(bad_magic.data(), bad_magic.size(), &err), nullptr);
  EXPECT_EQ(err, SFRAME_ERR_BUF_INVAL);
  // Releasing a null handle, or a handle that holds null, must simply return; there is nothing
  // else to check.
  sframe_decoder_release(nullptr);
  sframe_decoder_ctx *none = nullptr;
  sframe_decoder_release(&none);
  EXPECT_EQ(sframe_decoder_fde_count(nullptr), 0u);
}

// Versions and flags the decoder takes or refuses, in both byte orders.
TEST(SframeDecode, VersionAndFlagTable) {
  // Which flags are allowed depends on the version: 0x3 passes in version 2 and is refused in
  // version 3.
  struct row {
    uint8_t version, flags;
    bool ok;
  } rows[] = {
      {1, 0x1, false}, {2, 0x1, true}, {2, 0x3, true}, {2, 0x7, true}, {2, 0x8, false},
      {3, 0x1, true},  {3, 0x5, true}, {3, 0x3, false}, {3, 0x10, false}, {4, 0x1, false},
  };
  for (const row &r : rows)
    for (bool big : {false, true}) {
      // Versions 1 and 4 have no layout in the builder, so they borrow that of version 3 and the
      // version byte is patched below. Passing them to the builder directly would produce version
      // 2 descriptors.
      section_spec s = one_function(r.version == 1 || r.version == 4 ? 3 : r.version, big);
      s.flags = r.flags;
      std::vector<uint8_t> bytes = build_section(s);
      // The version is a single byte at offset 2, so the patch is the same in either byte order.
      bytes[2] = r.version;
      decoded d(bytes);
      EXPECT_EQ(d.ctx != nullptr, r.ok) << "version " << int(r.version) << " flags "
                                        << int(r.flags) << " big " << big;
      EXPECT_EQ(d.err, r.ok ? 0 : SFRAME_ERR_BUF_INVAL);
    }
}

TEST(SframeDecode, ForeignOrderReadsLikeNative) {
  for (uint8_t version : {2, 3}) {
    std::mt19937 rng(version * 7);
    for (int round = 0; round < 20; round++) {
      section_spec s = random_section(rng, version, false);
      section_spec t = s;
      // Only the byte order changes; the ABI stays that of the little-endian twin. The decoder
      // therefore has to recognize the order from the bytes and not from the ABI field.
      t.big = true;
      decoded le(build_section(s)), be(build_section(t));
      ASSERT_NE(le.ctx, nullptr);
      ASSERT_NE(be.ctx, nullptr) << "error " << be.err;
      ASSERT_EQ(sframe_decoder_fde_count(le.ctx), s.fdes.size());
      ASSERT_EQ(sframe_decoder_fde_count(be.ctx), s.fdes.size());
      for (uint32_t i = 0; i < s.fdes.size(); i++) {
        uint32_t n1, n2, z1, z2;
        int32_t a1, a2;
        uint8_t i1, i2, r1, r2;
        // The version 2 accessor also reads version 3 sections, with the start narrowed to 32
        // bits. The addresses random_section makes are small enough for that.
        ASSERT_EQ(sframe_decoder_read_fde_v2(le.ctx, i, &n1, &z1, &a1, &i1, &r1), 0);
        ASSERT_EQ(sframe_decoder_read_fde_v2(be.ctx, i, &n2, &z2, &a2, &i2, &r2), 0);
        EXPECT_EQ(n1, s.fdes[i].fres.size());
        EXPECT_EQ(z1, s.fdes[i].size);
        EXPECT_EQ(a1, int32_t(s.fdes[i].start));
        EXPECT_EQ(std::tie(n1, z1, a1, i1, r1), std::tie(n2, z2, a2, i2, r2));
        for (uint32_t j = 0; j < n1; j++) {
          sframe_frame_row_entry x, y;
          ASSERT_EQ(sframe_decoder_get_fre(le.ctx, i, j, &x), 0);
          ASSERT_EQ(sframe_decoder_get_fre(be.ctx, i, j, &y), 0);
          EXPECT_EQ(x.fre_start_addr, s.fdes[i].fres[j].start);
          EXPECT_EQ(x.fre_info, y.fre_info);
          for (size_t k = 0; k < s.fdes[i].fres[j].offsets.size(); k++) {
            int e1, e2;
            // By index the offset comes back without sign extension (a stored one-byte -8 reads as
            // 0xF8), so the two decoders are compared with each other and not with the
            // description.
            int64_t raw = sframe_fre_offset_by_index(&x, uint32_t(k), &e1);
            EXPECT_EQ(e1, 0);
            EXPECT_EQ(raw, sframe_fre_offset_by_index(&y, uint32_t(k), &e2));
          }
        }
        EXPECT_EQ(sframe_decoder_get_fre(le.ctx, i, n1, nullptr), -1);
      }
    }
  }
}

TEST(SframeDecode, ForeignOrderRefusals) {
  section_spec s = one_function(3, true);
  // Auxiliary header bytes are refused when the section is big-endian. DescriptorStartOffsets has
  // a little-endian section with three such bytes, and that one decodes.
  s.aux_len = 4;
  decoded aux(build_section(s));
  EXPECT_EQ(aux.ctx, nullptr);
  EXPECT_EQ(aux.err, SFRAME_ERR_BUF_INVAL);

  std::vector<uint8_t> tail = build_section(one_function(3, true));
  // One extra byte behind the rows is tolerated while it is zero, as padding would be, and refused
  // once it is not.
  tail.push_back(0);
  decoded zero_tail(tail);
  EXPECT_NE(zero_tail.ctx, nullptr);
  tail.back() = 1;
  decoded nonzero_tail(tail);
  EXPECT_EQ(nonzero_tail.ctx, nullptr);

  // A count of rows the section does not hold.
  std::vector<uint8_t> lying = build_section(one_function(3, true));
  lying[15] = 9;  // sfh_num_fres, big-endian low byte
  decoded lie(lying);
  EXPECT_EQ(lie.ctx, nullptr);
}

TEST(SframeDecode, PromisesBeyondTheBufferAreRefused) {
  for (bool big : {false, true})
    for (uint8_t version : {2, 3}) {
      std::vector<uint8_t> bytes = build_section(one_function(version, big));
      for (int field : {8, 16}) {  // descriptor count, FRE length
        std::vector<uint8_t> b = bytes;
        // Sets the most significant byte of the 32-bit field. The descriptor count 1 becomes
        // 0x40000001, and times 16 or 20 that wraps in 32 bits to 16 or 20, the true size of the
        // table. Only a check in wider arithmetic sees that the promise is too large.
        b[big ? field : field + 3] = 0x40;
        decoded d(b);
        EXPECT_EQ(d.ctx, nullptr) << int(version) << big << field;
      }
      // Starts at a complete header and cuts into the descriptor and the rows. A cut section may
      // be refused or accepted; either is fine here.
      for (size_t cut = 28; cut < bytes.size(); cut++) {
        std::vector<uint8_t> b(bytes.begin(), bytes.begin() + cut);
        decoded d(b);
        if (d.ctx)  // whatever decodes must answer within its bytes
          for (uint32_t j = 0; j < 2; j++) {
            sframe_frame_row_entry r;
            // The result is ignored on purpose. The point is that the call stays within the
            // shortened buffer, which a memory checker can observe.
            sframe_decoder_get_fre(d.ctx, 0, j, &r);
          }
      }
    }
}

TEST(SframeDecode, DescriptorStartOffsets) {
  for (uint8_t version : {2, 3}) {
    section_spec s = one_function(version, false);
    s.fdes.push_back(s.fdes[0]);
    // Three auxiliary bytes push the first descriptor from 28 to 31 and, as the header length
    // counts them, that becomes 31 too.
    s.aux_len = 3;
    decoded d(build_section(s));
    ASSERT_NE(d.ctx, nullptr);
    int err = -1;
    EXPECT_EQ(sframe_decoder_fde_start_offset(d.ctx, 0, &err), 31u);
    EXPECT_EQ(err, 0);
    EXPECT_EQ(sframe_decoder_fde_start_offset(d.ctx, 1, &err), version == 3 ? 47u : 51u);
    // Index 2 is one past the last descriptor: the offset is still computed (31 + 2 * 16 or 31 + 2
    // * 20) but the error is set, so a caller has to look at err and not at the value.
    EXPECT_EQ(sframe_decoder_fde_start_offset(d.ctx, 2, &err), version == 3 ? 63u : 71u);
    EXPECT_EQ(err, SFRAME_ERR_DCTX_INVAL);
    EXPECT_EQ(sframe_decoder_header_length(d.ctx), 31u);
  }
  int err = 0;
  EXPECT_EQ(sframe_decoder_fde_start_offset(nullptr, 0, &err), 0u);
  EXPECT_EQ(err, SFRAME_ERR_DCTX_INVAL);
}

TEST(SframeDecode, ReadFdeAccessorsByVersion) {
  decoded v2(build_section(one_function(2, false)));
  decoded v3(build_section(one_function(3, false)));
  uint32_t n, size;
  int32_t start32;
  int64_t start64;
  EXPECT_EQ(sframe_decoder_read_fde_v2(v2.ctx, 0, &n, &size, &start32, nullptr, nullptr), 0);
  // The row count is a required output of the version 2 accessor, while the last two outputs may
  // be null. The version 3 accessor lets the count and the size be null as well.
  EXPECT_EQ(sframe_decoder_read_fde_v2(v2.ctx, 0, nullptr, &size, &start32, nullptr, nullptr), -1);
  EXPECT_EQ(sframe_decoder_read_fde_v2(v2.ctx, 1, &n, &size, &start32, nullptr, nullptr), -1);
  // The version 3 accessor does not read version 2 sections, although the version 2 accessor reads
  // both.
  EXPECT_EQ(sframe_decoder_read_fde_v3(v2.ctx, 0, &n, &size, &start64, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(sframe_decoder_read_fde_v3(v3.ctx, 0, nullptr, nullptr, &start64, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(start64, 0x100);
  const uint8_t *block;
  size_t length;
  uint32_t count;
  ASSERT_EQ(sframe_decoder_fre_block(v3.ctx, 0, &block, &length, &count), 0);
  // Five attribute bytes, then the 1-byte-offset row (1 + 1 + 1) and the 2-byte-offset row (1 + 1
  // + 4). The block includes the attributes, which BlocksRoundTrip depends on.
  EXPECT_EQ(length, 5u + 3u + 6u);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(sframe_decoder_fre_block(v3.ctx, 0, nullptr, &length, &count), -1);
}

// Linear scan over the description: the row covering section offset PC.
bool scan(const section_spec &s, int64_t pc, fre_spec *out) {
  for (size_t i = 0; i < s.fdes.size(); i++) {
    const fde_spec &f = s.fdes[i];
    // The stored start counts from the descriptor's own field, so adding that field's position
    // gives a section offset that can be compared with pc.
    int64_t start = f.start + fde_field(s, i);
    if (pc < start || pc - start >= int64_t(f.size)) continue;
    uint64_t rel = uint64_t(pc - start), o = rel;
    // In a repeating function the rows describe one period: at offset 0x14 with a period of 16 the
    // row is looked up for offset 4.
    if (f.fde_type == 1 && f.rep) o %= f.rep;
    for (size_t k = 0; k < f.fres.size(); k++) {
      // A row reaches to the next row's start, and the last one to the end of the function.
      uint64_t end = k + 1 < f.fres.size() ? f.fres[k + 1].start : f.size;
      // Compares with the unreduced offset. Starts ascend and o is never above rel, so a row that
      // covers o is met before this gives up.
      if (f.fres[k].start > rel) return false;
      if (f.fres[k].start <= o && o < end) {
        *out = f.fres[k];
        return true;
      }
    }
    // The functions do not overlap, so once one contains pc no other needs a look. A function
    // without rows ends here.
    return false;
  }
  return false;
}

TEST(SframeLookup, AgreesWithLinearScan) {
  std::mt19937 rng(2026);
  int found = 0;
  for (int round = 0; round < 200; round++) {
    // Versions alternate and every third round is big-endian, so all four combinations come up.
    uint8_t version = round % 2 ? 3 : 2;
    section_spec s = random_section(rng, version, round % 3 == 0);
    decoded d(build_section(s));
    ASSERT_NE(d.ctx, nullptr) << d.err;
    // Eight bytes past the end of the last function. Without functions an arbitrary bound is used,
    // and every probe must miss.
    int64_t last = s.fdes.empty() ? 0x2000 : s.fdes.back().start + fde_field(s, s.fdes.size() - 1) +
                                                 s.fdes.back().size + 8;
    for (int probe = 0; probe < 200; probe++) {
      // Ranges from -8 to last + 7, so probes also fall before the section, into the gaps between
      // functions and behind the last one.
      int64_t pc = int64_t(rng() % uint64_t(last + 16)) - 8;
      fre_spec want;
      sframe_frame_row_entry got;
      bool expect = scan(s, pc, &want);
      ASSERT_EQ(sframe_find_fre(d.ctx, pc, &got) == 0, expect) << "pc " << pc;
      if (expect) {
        found++;
        EXPECT_EQ(got.fre_start_addr, want.start);
        EXPECT_EQ(got.fre_info, want.info());
      }
    }
  }
  // Without this the test would also pass if both sides found nothing. Of the 40000 probes more
  // than 1000 must hit a row.
  EXPECT_GT(found, 1000);
}

TEST(SframeLookup, PcMaskAndSortedFlag) {
  section_spec s;
  fde_spec f;
  f.size = 0x40;
  f.fde_type = 1;
  f.rep = 16;
  fre_spec a, b;
  a.offsets = {16};
  b.start = 4;
  b.offsets = {32};
  f.fres = {a, b};
  // Descriptor 0 without auxiliary bytes has its start field at 28, so the function begins at
  // section offset 0x200.
  f.start = 0x200 - 28;
  s.fdes = {f};
  decoded d(build_section(s));
  ASSERT_NE(d.ctx, nullptr);
  // Each offset reduces to less than 4 modulo 16 (0x33 gives 3), so row 0 applies. Without the
  // reduction 0x10, 0x20 and 0x33 would all land in the second row, which starts at 4.
  for (int64_t off : {0x0, 0x10, 0x20, 0x33}) {
    sframe_frame_row_entry r;
    ASSERT_EQ(sframe_find_fre(d.ctx, 0x200 + off, &r), 0) << off;
    EXPECT_EQ(r.fre_start_addr, 0u) << off;
  }
  sframe_frame_row_entry r;
  // 0x14 modulo 16 is 4, exactly the start of the second row, which belongs to that row.
  ASSERT_EQ(sframe_find_fre(d.ctx, 0x214, &r), 0);
  EXPECT_EQ(r.fre_start_addr, 4u);
  // One past the last byte: the range of a function excludes its end.
  EXPECT_EQ(sframe_find_fre(d.ctx, 0x240, &r), -1);

  s.flags = 0x4;  // one function: sorted in fact, but not said so
  decoded unsorted(build_section(s));
  ASSERT_NE(unsorted.ctx, nullptr);
  // The same pc was found above. The lookup depends on the order the flag promises, so it declines
  // a section without it.
  EXPECT_EQ(sframe_find_fre(unsorted.ctx, 0x200, &r), -1);
}

TEST(SframeRows, GetterTable) {
  section_spec s = one_function(3, false);
  decoded plain(build_section(s));
  s.fixed_ra = -8;
  s.fixed_fp = -16;
  decoded fixed(build_section(s));
  s.abi = 4;
  // Cleared so that no fixed offset stands in and only the ABI differs from the plain section.
  s.fixed_ra = s.fixed_fp = 0;
  decoded s390(build_section(s));

  // CFA offset, RA offset -8 (1-byte offsets sign-extended), FP offset -16.
  sframe_frame_row_entry three = make_row(0, 0x01 | 3 << 1, {0x10, 0xF8, 0xF0});
  int err;
  EXPECT_EQ(sframe_fre_cfa(plain.ctx, &three, SFRAME_LAYOUT_STANDARD, &err), 16);
  EXPECT_EQ(sframe_fre_ra(plain.ctx, &three, SFRAME_LAYOUT_STANDARD, &err), -8);
  EXPECT_EQ(sframe_fre_fp(plain.ctx, &three, SFRAME_LAYOUT_STANDARD, &err), -16);
  EXPECT_EQ(sframe_fre_cfa_base_reg(&three, &err), 1);
  // The same byte that reads as -8 through the RA getter: by index it is not sign-extended.
  EXPECT_EQ(sframe_fre_offset_by_index(&three, 1, &err), 0xF8);
  EXPECT_EQ(sframe_fre_offset_by_index(&three, 3, &err), -1);
  EXPECT_EQ(err, SFRAME_ERR_FREOFFSET_NOPRESENT);

  // Fixed offsets in the header stand in for the rows' own.
  sframe_frame_row_entry one = make_row(0, 1 << 1, {0x20});
  EXPECT_EQ(sframe_fre_ra(fixed.ctx, &one, SFRAME_LAYOUT_STANDARD, &err), -8);
  EXPECT_EQ(err, 0);
  EXPECT_EQ(sframe_fre_fp(fixed.ctx, &one, SFRAME_LAYOUT_STANDARD, &err), -16);
  EXPECT_EQ(err, 0);
  // -1 could also be a real offset, so err is what tells a missing one apart.
  EXPECT_EQ(sframe_fre_ra(plain.ctx, &one, SFRAME_LAYOUT_STANDARD, &err), -1);
  EXPECT_EQ(err, SFRAME_ERR_FREOFFSET_NOPRESENT);

  // Two-byte offsets, and the s390x CFA scaling.
  sframe_frame_row_entry wide = make_row(0, 1 << 1 | 1 << 5, {0x02, 0x00});
  // 2 * 8 + 160 = 176.
  EXPECT_EQ(sframe_fre_cfa(s390.ctx, &wide, SFRAME_LAYOUT_STANDARD, &err), 176);

  // No offsets: the outermost frame.
  sframe_frame_row_entry none = make_row(0, 0, {});
  EXPECT_TRUE(sframe_fre_ra_undefined(&none, &err));
  EXPECT_EQ(err, 0);
  EXPECT_FALSE(sframe_fre_ra_undefined(&one, &err));
  // A row without offsets has no return address at all, so even the header's fixed RA of -8 does
  // not stand in.
  EXPECT_EQ(sframe_fre_ra(fixed.ctx, &none, SFRAME_LAYOUT_STANDARD, &err), -1);

  // The flexible layout reads offsets 1, 3 and 4 or 5.
  sframe_frame_row_entry flex = make_row(0, 6 << 1, {1, 2, 0, 4, 5, 6});
  EXPECT_EQ(sframe_fre_cfa(plain.ctx, &flex, SFRAME_LAYOUT_FLEX, &err), 2);
  EXPECT_EQ(sframe_fre_ra(plain.ctx, &flex, SFRAME_LAYOUT_FLEX, &err), 4);
  EXPECT_EQ(sframe_fre_fp(plain.ctx, &flex, SFRAME_LAYOUT_FLEX, &err), 5);
  // Offset 2 decides where FP is read: while it is 0, FP is offset 4 (value 5); once it is not, FP
  // is offset 5 (value 6).
  flex.fre_offsets[2] = 9;
  EXPECT_EQ(sframe_fre_fp(plain.ctx, &flex, SFRAME_LAYOUT_FLEX, &err), 6);
  sframe_frame_row_entry short_flex = make_row(0, 2 << 1, {1, 2});
  EXPECT_EQ(sframe_fre_fp(plain.ctx, &short_flex, SFRAME_LAYOUT_FLEX, &err), -1);
  EXPECT_EQ(err, SFRAME_ERR_FREOFFSET_NOPRESENT);

  // Offset size 3, or more than six offsets: invalid for every getter.
  for (uint8_t info : {uint8_t(0x60), uint8_t(7 << 1)}) {
    sframe_frame_row_entry bad = make_row(0, info, {});
    EXPECT_EQ(sframe_fre_cfa(plain.ctx, &bad, SFRAME_LAYOUT_STANDARD, &err), -1);
    EXPECT_EQ(err, SFRAME_ERR_FRE_INVAL);
    EXPECT_EQ(sframe_fre_fp(plain.ctx, &bad, SFRAME_LAYOUT_STANDARD, &err), -1);
    EXPECT_EQ(err, SFRAME_ERR_FRE_INVAL);
    EXPECT_EQ(sframe_fre_ra(plain.ctx, &bad, SFRAME_LAYOUT_STANDARD, &err), -1);
    EXPECT_EQ(err, SFRAME_ERR_FRE_INVAL);
    EXPECT_EQ(sframe_fre_offset_by_index(&bad, 0, &err), -1);
    EXPECT_EQ(err, SFRAME_ERR_FRE_INVAL);
    // The yes-or-no getters answer true for an invalid row, so their result means something only
    // when err is 0.
    EXPECT_TRUE(sframe_fre_ra_mangled(&bad, &err));
    EXPECT_EQ(err, SFRAME_ERR_FRE_INVAL);
    EXPECT_TRUE(sframe_fre_ra_undefined(&bad, &err));
    EXPECT_EQ(err, SFRAME_ERR_FRE_INVAL);
  }
  EXPECT_EQ(sframe_fre_cfa_base_reg(nullptr, &err), 0xFF);
  EXPECT_EQ(err, SFRAME_ERR_FRE_INVAL);
}

// s390x rows store the CFA offset in units of 8 past a 160-byte area: the
// getter scales it in 64 bits and refuses what the answer cannot hold.
TEST(SframeRows, S390xCfaScalingAtTheLimits) {
  section_spec s = one_function(3, true);
  s.abi = SFRAME_ABI_S390X_ENDIAN_BIG;
  decoded s390(build_section(s));
  ASSERT_NE(s390.ctx, nullptr);
  const struct {
    int32_t stored;
    // -1 can serve as the mark because it is never a real answer: 8 * n + 160 is always a multiple
    // of 8.
    int32_t cfa;  // -1: refused
  } cases[] = {
      {2, 176},
      {-20, 0},
      {268435435, 2147483640},   // the largest that fits
      {268435436, -1},           // 2^31 + 160 - 8
      {-268435476, INT32_MIN},   // the smallest that fits
      {-268435477, -1},
      {INT32_MAX, -1},
      {INT32_MIN, -1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.stored);
    uint8_t bytes[4];
    // Host order, although the section is big-endian: the getters take rows already converted.
    std::memcpy(bytes, &c.stored, 4);
    sframe_frame_row_entry row = make_row(0, 1 << 1 | 2 << 5, {bytes[0], bytes[1], bytes[2], bytes[3]});
    int err = -1;
    EXPECT_EQ(sframe_fre_cfa(s390.ctx, &row, SFRAME_LAYOUT_STANDARD, &err), c.cfa);
    EXPECT_EQ(err, c.cfa == -1 ? SFRAME_ERR_FRE_INVAL : 0);
  }
}

TEST(SframeFormat, InfoAndSizeHelpers) {
  // The row type sits in the low four bits and the function type above it: 2 | 1 << 4 = 0x12.
  EXPECT_EQ(sframe_fde_create_func_info(2, 1), 0x12);
  EXPECT_EQ(sframe_fre_type_for_size(255), 0);
  EXPECT_EQ(sframe_fre_type_for_size(256), 1);
  EXPECT_EQ(sframe_fre_type_for_size(0xFFFF), 1);
  EXPECT_EQ(sframe_fre_type_for_size(0x10000), 2);
  // The first size beyond 32 bits gives 0, the same answer as a small function, so the result does
  // not reveal that the size was too large.
  EXPECT_EQ(sframe_fre_type_for_size(uint64_t(1) << 32), 0);
  EXPECT_EQ(sframe_fre_start_addr_size(1), 2u);
  EXPECT_DEATH(sframe_fde_create_func_info(3, 0), "fre_type == 0");
  // Start 8 in one byte, then info 0x23 (base register 1, one offset, two bytes wide), then the
  // offset 0x0010 in little-endian order: 1 + 1 + 2 = 4 bytes.
  uint8_t stored[] = {0x08, 0x03 | 0x20, 0x10, 0x00};
  sframe_frame_row_entry r;
  size_t size;
  ASSERT_EQ(sframe_decode_fre(stored, &r, 0, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(r.fre_start_addr, 8u);
  EXPECT_EQ(sframe_decode_fre(stored, nullptr, 0, &size), -1);
  EXPECT_EQ(sframe_decode_fre(stored, &r, 3, &size), -1);
}

TEST(SframeEncode, CreateErrors) {
  int err = 0;
  // The decoder reads versions 2 and 3, but the encoder writes only 3.
  EXPECT_EQ(sframe_encoder_create(2, 0x4, 2, 0, 0, &err), nullptr);
  EXPECT_EQ(err, SFRAME_ERR_VERSION_INVAL);
  EXPECT_EQ(sframe_encoder_create(3, 0x1, 2, 0, 0, &err), nullptr);
  EXPECT_EQ(err, SFRAME_ERR_ECTX_INVAL);
  encoder e;
  ASSERT_NE(e.ctx, nullptr);
  // Begins non-zero so that the 0 below shows the failing call wrote it.
  size_t size = 99;
  // An encoder without functions has nothing to serialize; this is an error and not an empty
  // section.
  EXPECT_EQ(sframe_encoder_serialize(e.ctx, &size, false, &err), nullptr);
  EXPECT_EQ(err, SFRAME_ERR_BUF_INVAL);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(sframe_encoder_serialize(nullptr, &size, false, &err), nullptr);
  EXPECT_EQ(err, SFRAME_ERR_INVAL);
  EXPECT_EQ(sframe_encoder_fde_count(nullptr), 0u);
  EXPECT_EQ(sframe_encoder_abi_id(nullptr), 0);
  // Returns the error code itself, unlike the row functions, which return -1.
  EXPECT_EQ(sframe_encoder_append_fde_v3(nullptr, 0, 0, 0, 0, 0), SFRAME_ERR_INVAL);
}

TEST(SframeEncode, OneFunctionLayout) {
  encoder e;
  ASSERT_EQ(sframe_encoder_append_fde(e.ctx, -44, 0x40), 0);
  sframe_frame_row_entry a = make_row(0, 1 << 1, {8});
  sframe_frame_row_entry b = make_row(4, 1 << 1, {16});
  ASSERT_EQ(sframe_encoder_add_fre(e.ctx, 0, &a), 0);
  ASSERT_EQ(sframe_encoder_add_fre(e.ctx, 0, &b), 0);
  // This row and the one for function 1, which does not exist, must leave the encoder unchanged;
  // the size and the bytes checked below would show any trace of them.
  sframe_frame_row_entry bad = make_row(8, 0x60, {});
  EXPECT_EQ(sframe_encoder_add_fre(e.ctx, 0, &bad), -1);
  EXPECT_EQ(sframe_encoder_add_fre(e.ctx, 1, &a), -1);
  int err = -1;
  EXPECT_EQ(sframe_encoder_fde_start_offset(e.ctx, 0, &err), 28u);
  EXPECT_EQ(err, 0);
  // One past the last descriptor, 28 + 16: as in the decoder, the offset is returned along with
  // the error.
  EXPECT_EQ(sframe_encoder_fde_start_offset(e.ctx, 1, &err), 44u);
  EXPECT_EQ(err, SFRAME_ERR_FDE_INVAL);

  size_t size;
  const uint8_t *out = sframe_encoder_serialize(e.ctx, &size, false, &err);
  ASSERT_NE(out, nullptr) << err;
  // Header 28, descriptor 16, attributes 5 and two rows of 3 bytes each: 55. The FRE length in the
  // header counts the last three, 11.
  EXPECT_EQ(size, 55u);
  const uint8_t expect[] = {
      0xE2, 0xDE, 3, 0x4, 2, 0, 0, 0,  1, 0, 0, 0,  2, 0, 0, 0,
      11, 0, 0, 0,  0, 0, 0, 0,  16, 0, 0, 0,               // header
      0xD4, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,        // start -44
      0x40, 0, 0, 0,  0, 0, 0, 0,                            // size, FRE offset
      2, 0, 0, 0, 0,                                         // attributes
      0, 2, 8,  4, 2, 16};
  ASSERT_EQ(size, sizeof expect);
  EXPECT_EQ(std::vector<uint8_t>(out, out + size), std::vector<uint8_t>(expect, expect + sizeof expect));

  decoded back(std::vector<uint8_t>(out, out + size));
  ASSERT_NE(back.ctx, nullptr);
  EXPECT_EQ(sframe_decoder_header_flags(back.ctx), 0x4);
}

TEST(SframeEncode, SortingAndByteOrderByAbi) {
  for (uint8_t abi : {1, 2, 3, 4}) {
    encoder e(abi);
    // Absolute starts 0x2000 then 0x1000, stored relative to their fields.
    // Each function's rows follow its descriptor.
    sframe_frame_row_entry r = make_row(0, 1 << 1, {8});
    // The terms 28 and 44 are the positions of the first and second start field, so each stored
    // value leads to the intended absolute start.
    ASSERT_EQ(sframe_encoder_append_fde(e.ctx, 0x2000 - 28, 0x10), 0);
    ASSERT_EQ(sframe_encoder_add_fre(e.ctx, 0, &r), 0);
    ASSERT_EQ(sframe_encoder_append_fde(e.ctx, 0x1000 - 44, 0x20), 0);
    ASSERT_EQ(sframe_encoder_add_fre(e.ctx, 1, &r), 0);
    ASSERT_EQ(sframe_encoder_add_fre(e.ctx, 1, &r), 0);
    int err;
    size_t size;
    const uint8_t *out = sframe_encoder_serialize(e.ctx, &size, true, &err);
    ASSERT_NE(out, nullptr) << err;
    // ABIs 1 and 4 are written big-endian, the other two little-endian, whatever the host is.
    bool big = abi == 1 || abi == 4;
    EXPECT_EQ(out[0], big ? 0xDE : 0xE2);
    EXPECT_EQ(out[1], big ? 0xE2 : 0xDE);
    decoded d(std::vector<uint8_t>(out, out + size));
    ASSERT_NE(d.ctx, nullptr) << d.err;
    EXPECT_EQ(sframe_decoder_header_flags(d.ctx) & 1, 1);
    uint32_t n, fsize;
    int64_t start;
    ASSERT_EQ(sframe_decoder_read_fde_v3(d.ctx, 0, &n, &fsize, &start, nullptr, nullptr, nullptr), 0);
    // Sorting moved this function from the field at 44 to the one at 28, so the stored start had
    // to change from 0x1000 - 44 to 0x1000 - 28 to keep the same address.
    EXPECT_EQ(start + 28, 0x1000);
    // The function added second has two rows and the other has one, so the counts show that the
    // rows moved along with their descriptors.
    EXPECT_EQ(n, 2u);
    ASSERT_EQ(sframe_decoder_read_fde_v3(d.ctx, 1, &n, &fsize, &start, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(start + 44, 0x2000);
    EXPECT_EQ(n, 1u);
    sframe_frame_row_entry got;
    // 0x1010 is inside the function at 0x1000 of size 0x20, while 0x2010 is just past the end of
    // the other, of size 0x10.
    EXPECT_EQ(sframe_find_fre(d.ctx, 0x1010, &got), 0);
    EXPECT_EQ(sframe_find_fre(d.ctx, 0x2010, &got), -1);
  }
  encoder plain;
  ASSERT_EQ(sframe_encoder_append_fde(plain.ctx, 0x2000, 0x10), 0);
  ASSERT_EQ(sframe_encoder_append_fde(plain.ctx, 0x1000, 0x10), 0);
  int err;
  size_t size;
  const uint8_t *out = sframe_encoder_serialize(plain.ctx, &size, false, &err);
  ASSERT_NE(out, nullptr);
  decoded d(std::vector<uint8_t>(out, out + size));
  int64_t start;
  ASSERT_EQ(sframe_decoder_read_fde_v3(d.ctx, 0, nullptr, nullptr, &start, nullptr, nullptr, nullptr), 0);
  // Without sorting, the order of appending stays, the starts are stored as given and the sorted
  // flag remains clear.
  EXPECT_EQ(start, 0x2000);
  EXPECT_EQ(sframe_decoder_header_flags(d.ctx) & 1, 0);
  // A function without rows still makes a consistent section.
  EXPECT_EQ(size, 28u + 32u + 10u);
}

// Decoding a section and re-encoding every function from its stored block
// gives the section back, in either byte order, as a merge would.
TEST(SframeEncode, BlocksRoundTrip) {
  std::mt19937 rng(77);
  for (int round = 0; round < 100; round++) {
    bool big = round % 2;
    section_spec s = random_section(rng, 3, big);
    std::vector<uint8_t> bytes = build_section(s);
    decoded d(bytes);
    ASSERT_NE(d.ctx, nullptr);
    // Bit 0 is taken out because creation refuses it; serializing with sorting puts it back, so
    // the flags byte matches again.
    encoder e(s.abi, sframe_decoder_header_flags(d.ctx) & ~1, s.fixed_fp, s.fixed_ra);
    for (uint32_t i = 0; i < s.fdes.size(); i++) {
      int64_t start;
      uint32_t size;
      ASSERT_EQ(sframe_decoder_read_fde_v3(d.ctx, i, nullptr, &size, &start, nullptr, nullptr, nullptr), 0);
      ASSERT_EQ(sframe_encoder_append_fde(e.ctx, start, size), 0);
      const uint8_t *block;
      size_t length;
      uint32_t count;
      ASSERT_EQ(sframe_decoder_fre_block(d.ctx, i, &block, &length, &count), 0);
      // The block brings the row and function types and the repeat size along in its first five
      // bytes, so appending the function needed only its start and size.
      ASSERT_EQ(sframe_encoder_add_fres_buf(e.ctx, i, count, block, length), 0);
    }
    int err;
    size_t size;
    const uint8_t *out = sframe_encoder_serialize(e.ctx, &size, true, &err);
    // A section without functions decodes, but the encoder does not write one.
    if (s.fdes.empty()) {
      EXPECT_EQ(out, nullptr);
      continue;
    }
    ASSERT_NE(out, nullptr) << err;
    // The functions were already in address order, so sorting moves nothing and all bytes can be
    // compared.
    EXPECT_EQ(std::vector<uint8_t>(out, out + size), bytes) << "round " << round;
  }
}

TEST(SframeEncode, MismatchedBlockIsAnInternalError) {
  encoder e;
  ASSERT_EQ(sframe_encoder_append_fde(e.ctx, 0, 0x40), 0);
  // The attributes (5 bytes, count 1) and the row (3 bytes) account for 8 of the 9 bytes.
  const uint8_t block[] = {1, 0, 0, 0, 0, /* row */ 0, 1 << 1, 8, /* stray */ 0};
  // The death happens in a child process, so this encoder is untouched and the calls below can go
  // on using it.
  EXPECT_DEATH(sframe_encoder_add_fres_buf(e.ctx, 0, 1, block, sizeof block), "");
  const uint8_t invalid[] = {1, 0, 0, 0, 0, 0, 0x60};
  // An invalid row inside the block is an ordinary error with a return value, unlike the leftover
  // byte above.
  EXPECT_EQ(sframe_encoder_add_fres_buf(e.ctx, 0, 1, invalid, sizeof invalid), -1);
  EXPECT_EQ(sframe_encoder_add_fres_buf(e.ctx, 0, 0, nullptr, 5), -1);
}

}  // namespace
