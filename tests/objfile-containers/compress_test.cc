// Compressed sections: clang-19's zlib and zstd debug sections read back
// as llvm-objcopy-19 decompresses them, hand-made ".zdebug" sections, the
// compress path checked with the zlib and zstd libraries themselves, and
// damaged headers.
#include <gtest/gtest.h>
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "objfile/qel.h"
#include "tests/objfile-containers/containers.h"

namespace {

using namespace containers;

// A program with enough debugging information for compression to pay.
std::string busy_source() {
  // Forty nearly equal functions give long, repetitive debugging data. main calls one of them and
  // needs no C library, so the object can be linked by itself with main as the entry point.
  std::string s = "struct pair { long first, second; };\n";
  for (int i = 0; i < 40; i++) {
    s += "struct pair make_pair_" + std::to_string(i) +
         "(long a, long b) { struct pair p = {a + " + std::to_string(i) +
         ", b}; return p; }\n";
  }
  s += "int main(void) { return (int)make_pair_3(1, 2).first; }\n";
  return s;
}

// A null buffer asks the library to allocate one, which is freed here. The size is read after the
// call and means what the section's state makes it: the plain size once prepared for
// decompression, the image size after compression.
std::string contents_whole(qel *file, asection *section) {
  qel_byte *buffer = nullptr;
  if (!qel_read_whole_section(file, section, &buffer)) return "<failed>";
  std::string bytes(reinterpret_cast<char *>(buffer), section->size);
  free(buffer);
  return bytes;
}

// Builds the older header form: "ZLIB", the plain size as 8 bytes with the highest first, then a
// zlib stream. A size of 300 ends in the bytes 1 and 44. The buffer is made for the worst case and
// trimmed afterwards, as compress() sets "room" to the length it really used.
std::string legacy_zlib(const std::string &plain) {
  uLongf room = compressBound(plain.size());
  std::string out(12 + room, '\0');
  memcpy(out.data(), "ZLIB", 4);
  for (int i = 0; i < 8; i++) out[4 + i] = char(uint64_t(plain.size()) >> (56 - 8 * i));
  compress(reinterpret_cast<Bytef *>(out.data() + 12), &room,
           reinterpret_cast<const Bytef *>(plain.data()), plain.size());
  out.resize(12 + room);
  return out;
}

// The same stream without a header, for tests that put several streams behind one header or add
// bytes after the data.
std::string zlib_stream(const std::string &plain) {
  uLongf room = compressBound(plain.size());
  std::string out(room, '\0');
  compress(reinterpret_cast<Bytef *>(out.data()), &room,
           reinterpret_cast<const Bytef *>(plain.data()), plain.size());
  out.resize(room);
  return out;
}

// Names are matched without regard to case. "zlib" and "zlib-gabi" give the same kind, so turning
// a kind back into a name yields "zlib" for both. An unknown name has a kind of its own, and that
// kind has no name.
TEST(CompressionNames, KindsAndNames) {
  static const struct {
    const char *name;
    qel_compression_kind kind;
  } cases[] = {{"none", COMPRESSION_NONE},      {"ZLIB", COMPRESSION_ZLIB},
               {"zlib-gnu", COMPRESSION_LEGACY_ZLIB},
               {"Zlib-Gabi", COMPRESSION_ZLIB}, {"zstd", COMPRESSION_ZSTD},
               {"lzma", COMPRESSION_UNRECOGNISED}};
  for (const auto &c : cases) EXPECT_EQ(qel_compression_kind_of(c.name), c.kind) << c.name;
  EXPECT_STREQ(qel_compression_name(COMPRESSION_LEGACY_ZLIB), "zlib-gnu");
  EXPECT_STREQ(qel_compression_name(COMPRESSION_ZLIB), "zlib");
  EXPECT_STREQ(qel_compression_name(COMPRESSION_ZSTD), "zstd");
  EXPECT_EQ(qel_compression_name(COMPRESSION_UNRECOGNISED), nullptr);
}

// clang-19 objects and ld.lld-19 executables with compressed debugging
// sections, read through the library, against llvm-objcopy-19's
// decompressed copy.
class ClangCompressed
    : public ::testing::TestWithParam<std::tuple<const char *, bool>> {};

TEST_P(ClangCompressed, ReadsBackAsObjcopyDecompresses) {
  REQUIRE_TOOLS("clang-19", "ld.lld-19", "llvm-objcopy-19");
  auto [kind, executable] = GetParam();
  ScratchDir dir;
  // The object is compiled with compressed debugging sections already in it. For the executable
  // the linker is told to compress again, because it writes its own merged sections.
  ASSERT_TRUE(compile(dir, "busy.c", busy_source(), "busy.o",
                      std::string("-g -O1 -gz=") + kind));
  std::string input = dir.file("busy.o");
  if (executable) {
    input = dir.file("busy.exe");
    ASSERT_TRUE(run(std::string("ld.lld-19 -e main --compress-debug-sections=") +
                    kind + " " + dir.file("busy.o") + " -o " + input));
  }
  ASSERT_TRUE(run("llvm-objcopy-19 --decompress-debug-sections " + input + " " +
                  dir.file("plain")));

  opened o(input, FILE_DECOMPRESS_DEBUG);
  ASSERT_NE(o.file, nullptr);
  // After opening with FILE_DECOMPRESS_DEBUG, a section waiting to be decompressed has state 2 for
  // zlib data and 3 for zstd data.
  const unsigned expected_state = strcmp(kind, "zstd") == 0 ? 3 : 2;
  int compared = 0, compressed = 0;
  for (asection *s = o.file->sections_first; s; s = s->next) {
    if (strncmp(s->name, ".debug_", 7) != 0) continue;
    SCOPED_TRACE(s->name);
    // State 0 is allowed, since a producer may leave a section plain when compressing does not
    // make it smaller. Such a section is still compared with the reference below.
    if (s->compress_state != 0) {
      EXPECT_EQ(s->compress_state, expected_state);
      EXPECT_GT(s->compressed_size, 0u);
      compressed++;
    }
    std::string dump = dir.file("dump.bin");
    // llvm-objcopy-19 writes an output file even when it is asked just to dump a section. The
    // output goes to "scrap", because without a second name the tool would rewrite "plain" in
    // place.
    ASSERT_TRUE(run("llvm-objcopy-19 --dump-section " + std::string(s->name) + "=" +
                    dump + " " + dir.file("plain") + " " + dir.file("scrap")));
    EXPECT_EQ(contents_whole(o.file, s), read_file(dump));
    compared++;
  }
  // Lower limits, so that the test cannot pass because the loop met no debugging sections or no
  // compressed ones. The exact numbers are left to the compiler and the linker.
  EXPECT_GE(compared, 4);
  EXPECT_GE(compressed, 3);

  // The inspection command prints the same and writes the same bytes.
  auto shown = testlib::run_process(
      QEL_INSPECT, {"--decompress", ".debug_info", input, dir.file("info.bin")});
  ASSERT_EQ(shown.status, 0) << shown.err;
  EXPECT_NE(shown.out.find(std::string("state: ") + (expected_state == 3 ? "zstd" : "zlib")),
            std::string::npos);
  ASSERT_TRUE(run("llvm-objcopy-19 --dump-section .debug_info=" + dir.file("ref.bin") +
                  " " + dir.file("plain") + " " + dir.file("scrap")));
  EXPECT_EQ(read_file(dir.file("info.bin")), read_file(dir.file("ref.bin")));
}

INSTANTIATE_TEST_SUITE_P(
    KindsAndFiles, ClangCompressed,
    ::testing::Combine(::testing::Values("zlib", "zstd"), ::testing::Bool()),
    [](const auto &info) {
      // Gives names such as "zlib_obj" and "zstd_exe".
      return std::string(std::get<0>(info.param)) +
             (std::get<1>(info.param) ? "_exe" : "_obj");
    });

// Legacy ".zdebug" sections made by hand (LLVM no longer writes them),
// added to an object with llvm-objcopy-19.
class Zdebug : public ::testing::Test {
 protected:
  // Takes a real, uncompressed .debug_info as the data for the hand-made sections. The size check
  // makes sure there is enough of it: one test splits it at byte 100 and expects both parts to
  // hold data.
  void SetUp() override {
    REQUIRE_TOOLS("clang-19", "llvm-objcopy-19");
    ASSERT_TRUE(compile(dir_, "busy.c", busy_source(), "busy.o", "-g"));
    ASSERT_TRUE(run("llvm-objcopy-19 --dump-section .debug_info=" + dir_.file("info") +
                    " " + dir_.file("busy.o") + " " + dir_.file("scrap")));
    info_ = read_file(dir_.file("info"));
    ASSERT_GT(info_.size(), 200u);
  }
  // An object with `bytes` as the section `name`.
  std::string with_section(const std::string &name, const std::string &bytes) {
    // Each call makes an object with a new number, so an object that is still open is not
    // overwritten by the next one. "section.bin" is used again, which works because the tool has
    // copied it by the time the call returns.
    write_file(dir_.file("section.bin"), bytes);
    std::string out = dir_.file("with" + std::to_string(count_++) + ".o");
    EXPECT_TRUE(run("llvm-objcopy-19 --add-section " + name + "=" +
                    dir_.file("section.bin") + " " + dir_.file("busy.o") + " " + out));
    return out;
  }
  ScratchDir dir_;
  std::string info_;
  int count_ = 0;
};

TEST_F(Zdebug, PreparedAndReadBack) {
  std::string image = legacy_zlib(info_);
  opened o(with_section(".zdebug_info", image), FILE_DECOMPRESS_DEBUG);
  ASSERT_NE(o.file, nullptr);
  asection *s = qel_section_named(o.file, ".zdebug_info");
  ASSERT_NE(s, nullptr);
  // Preparing moves the size on disk to compressed_size and puts the plain size from the header
  // into "size", so users of the section see the size of the data they will get. Nothing has been
  // read as contents yet.
  EXPECT_EQ(s->compress_state, 2u);
  EXPECT_EQ(s->size, info_.size());
  EXPECT_EQ(s->compressed_size, image.size());
  EXPECT_EQ(s->alignment_power, 0u);
  EXPECT_EQ(contents_whole(o.file, s), info_);
  // A prepared section is not prepared twice.
  EXPECT_FALSE(qel_prepare_section_decompress(o.file, s));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
}

TEST_F(Zdebug, TwoStreamsBackToBackMakeTheirConcatenation) {
  // The 12-byte header is taken from an image of the whole data, so it declares the full size,
  // while the first stream yields just 100 bytes. The reader has to start again on the second
  // stream when the first one ends and the output is not yet full.
  std::string first = info_.substr(0, 100), second = info_.substr(100);
  std::string image = legacy_zlib(info_).substr(0, 12) + zlib_stream(first) +
                      zlib_stream(second);
  opened o(with_section(".zdebug_info", image), FILE_DECOMPRESS_DEBUG);
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(contents_whole(o.file, qel_section_named(o.file, ".zdebug_info")), info_);
}

TEST_F(Zdebug, LyingHeadersAndDamagedDataFailWithBadValue) {
  std::string image = legacy_zlib(info_);
  std::string longer = image, shorter = image, damaged = image, extra = image;
  longer[11] = char(longer[11] + 1);    // one byte more than the data gives
  shorter[11] = char(shorter[11] - 1);  // one byte less
  damaged[image.size() / 2] ^= 0x55;
  extra += zlib_stream("tail");  // input left after the output is full
  // Opening works for all four, because the header by itself is well formed; the mismatch shows
  // when the data is decompressed. On failure the buffer pointer stays null, so the caller has
  // nothing to free.
  for (const std::string *bad : {&longer, &shorter, &damaged, &extra}) {
    opened o(with_section(".zdebug_info", *bad), FILE_DECOMPRESS_DEBUG);
    ASSERT_NE(o.file, nullptr);
    asection *s = qel_section_named(o.file, ".zdebug_info");
    qel_byte *buffer = nullptr;
    EXPECT_FALSE(qel_read_whole_section(o.file, s, &buffer));
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
    EXPECT_EQ(buffer, nullptr);
  }
}

TEST_F(Zdebug, DebugStrThatOnlyLooksCompressed) {
  // "ZLIB" and a printable byte: text, not a header.
  std::string text = std::string("ZLIBRARY\0more text here", 23);
  opened o(with_section(".debug_str", text), FILE_DECOMPRESS_DEBUG);
  ASSERT_NE(o.file, nullptr);
  asection *s = nullptr;
  // The compiled object already has a .debug_str of its own, so a lookup by name could find the
  // wrong one. The size picks out the section that was added.
  for (asection *t = o.file->sections_first; t; t = t->next)
    if (strcmp(t->name, ".debug_str") == 0 && t->size == text.size()) s = t;
  ASSERT_NE(s, nullptr);
  EXPECT_FALSE(qel_section_is_compressed(o.file, s));
  EXPECT_EQ(s->compress_state, 0u);
  EXPECT_EQ(contents_whole(o.file, s), text);
  // The same text in another section is a header.
  int header_size;
  qel_size_type size;
  unsigned power, type;
  // Opened without FILE_DECOMPRESS_DEBUG, so the section is left as it is and can be asked about.
  // A header size of 0 stands for the older form, which has no ELF compression header.
  opened other(with_section(".debug_other", text), 0);
  asection *t = qel_section_named(other.file, ".debug_other");
  EXPECT_TRUE(qel_section_compression_info(other.file, t, &header_size, &size,
                                           &power, &type));
  EXPECT_EQ(header_size, 0);
}

// ELF compression headers damaged in a clang-19 object.
TEST(ElfCompressionHeader, DamagedHeadersAreRefused) {
  REQUIRE_TOOLS("clang-19");
  ScratchDir dir;
  ASSERT_TRUE(compile(dir, "busy.c", busy_source(), "busy.o", "-g -gz=zlib"));
  const std::string original = read_file(dir.file("busy.o"));
  elf64_section info;
  // Finds the section's place in the file, so that header bytes can be changed directly. The flag
  // test, 0x800 for SHF_COMPRESSED, makes sure the section really starts with a compression header
  // and not with plain data.
  ASSERT_TRUE(find_elf64_section(original, ".debug_info", &info));
  ASSERT_TRUE(info.flags & 0x800);

  // The 24 bytes hold the type at 0 (4 bytes), a reserved word at 4, the plain size at 8 and the
  // alignment at 16 (8 bytes each). An answer of -1 means that a header is there but cannot be
  // used. The last case writes a valid alignment and shows that the patching itself does no harm.
  struct damage {
    const char *what;
    size_t at;  // inside the 24-byte header
    uint64_t value;
    int width;
    int header_size;  // what the info call answers
  } cases[] = {
      {"alignment with two bits", 16, 3, 8, -1},
      {"unknown type", 0, 7, 4, -1},
      {"good header", 16, 1, 8, 24},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts from the untouched bytes, so the damage does not add up.
    std::string bytes = original;
    put_le(bytes, info.offset + c.at, c.value, c.width);
    write_file(dir.file("bad.o"), bytes);
    opened o(dir.file("bad.o"), 0);
    ASSERT_NE(o.file, nullptr);
    asection *s = qel_section_named(o.file, ".debug_info");
    int header_size;
    qel_size_type size;
    unsigned power, type;
    // The call answers true even for a bad header: it reports that the section claims to be
    // compressed, and the header size says whether the claim holds.
    EXPECT_TRUE(qel_section_compression_info(o.file, s, &header_size, &size,
                                             &power, &type));
    EXPECT_EQ(header_size, c.header_size);
    // The refusals below apply to the damaged headers; the good one would be accepted.
    if (c.header_size > 0) continue;
    EXPECT_FALSE(qel_section_is_compressed(o.file, s));
    EXPECT_FALSE(qel_prepare_section_decompress(o.file, s));
    EXPECT_EQ(qel_last_error(), QEL_E_WRONG_FORMAT);
    // Recompressing such a section fails cleanly instead of ending the
    // process.
    o.file->flags |= FILE_COMPRESS_DEBUG;
    EXPECT_FALSE(qel_prepare_section_compress(o.file, s));
    EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
    // A failed attempt leaves no half-made image attached to the section.
    EXPECT_EQ(s->contents, nullptr);
  }

  // An uncompressed size that the data does not fill.
  std::string bytes = original;
  // The plain size at offset 8 is raised by one. The header stays valid in form, so preparing
  // accepts it and sets state 2; the missing byte is noticed when the stream ends before the
  // output is full.
  put_le(bytes, info.offset + 8, get_le(bytes, info.offset + 8, 8) + 1, 8);
  write_file(dir.file("long.o"), bytes);
  opened o(dir.file("long.o"), FILE_DECOMPRESS_DEBUG);
  ASSERT_NE(o.file, nullptr);
  asection *s = qel_section_named(o.file, ".debug_info");
  EXPECT_EQ(s->compress_state, 2u);
  qel_byte *buffer = nullptr;
  EXPECT_FALSE(qel_read_whole_section(o.file, s, &buffer));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
}

// The compress path on the sections of a file opened for reading.
class CompressPath : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_TOOLS("clang-19", "llvm-objcopy-19");
    // Two extreme sections: a megabyte of zeros that shrinks to almost nothing, and 100 random
    // bytes that cannot shrink.
    std::string extra =
        "\t.section .debug_zero,\"\",@progbits\n\t.zero 1048576\n"
        "\t.section .debug_noise,\"\",@progbits\n";
    // The seed is fixed and the C++ standard defines the sequence of mt19937, so the noise is the
    // same in each run.
    std::mt19937 random(13);
    for (int i = 0; i < 100; i++) extra += "\t.byte " + std::to_string(random() & 0xff) + "\n";
    ASSERT_TRUE(compile(dir_, "busy.c", busy_source(), "busy.o", "-g"));
    ASSERT_TRUE(compile(dir_, "extra.s", extra, "extra.o"));
    // Joins both objects into one that can still be linked. The reference copy of .debug_info is
    // dumped from this joined file and not from busy.o, as the library reads the joined one.
    ASSERT_TRUE(run("ld.lld-19 -r " + dir_.file("busy.o") + " " + dir_.file("extra.o") +
                    " -o " + dir_.file("both.o")));
    path_ = dir_.file("both.o");
    ASSERT_TRUE(run("llvm-objcopy-19 --dump-section .debug_info=" + dir_.file("info") +
                    " " + path_ + " " + dir_.file("scrap")));
    info_ = read_file(dir_.file("info"));
  }
  ScratchDir dir_;
  std::string path_, info_;
};

// Copies the contents held in memory, without reading the file. It needs a section whose contents
// were filled before, here by one of the compress calls.
std::string image_of(asection *s) {
  return std::string(reinterpret_cast<char *>(s->contents), s->size);
}

TEST_F(CompressPath, EachHeaderFormDecompressesWithTheLibrariesThemselves) {
  // "header" and "type" describe the expected image. For the ELF forms the type is the number
  // stored in the header, 1 for zlib and 2 for zstd; 0 marks the older form, which stores none.
  static const struct {
    const char *what;
    flagword flags;
    int header;
    unsigned type;  // 0 legacy
  } forms[] = {
      {"legacy", FILE_COMPRESS_DEBUG, 12, 0},
      {"elf zlib", FILE_COMPRESS_DEBUG | FILE_ELF_COMPRESSION_HEADER, 24, 1},
      {"elf zstd", FILE_COMPRESS_DEBUG | FILE_ELF_COMPRESSION_HEADER | FILE_USE_ZSTD, 24, 2},
  };
  for (const auto &f : forms) {
    SCOPED_TRACE(f.what);
    opened o(path_, 0);
    ASSERT_NE(o.file, nullptr);
    // The flags are added after opening, so the section is still plain when the test asks for it
    // to be compressed.
    o.file->flags |= f.flags;
    asection *s = qel_section_named(o.file, ".debug_info");
    ASSERT_NE(s, nullptr);
    ASSERT_TRUE(qel_prepare_section_compress(o.file, s));
    // State 1 means that the contents in memory are a finished compressed image. From here on
    // "size" is the size of that image, header included, and no longer the size of the data.
    EXPECT_EQ(s->compress_state, 1u);
    EXPECT_LT(s->size, info_.size());
    EXPECT_EQ(qel_compression_header_size(o.file, s), f.type ? 24 : 0);
    // The alignment is a power of two: 3 means 8 bytes, which the 8-byte fields of the ELF header
    // need. The older header is a plain run of bytes and gets 0.
    EXPECT_EQ(s->alignment_power, f.type ? 3u : 0u);
    std::string image = image_of(s);
    std::string plain(info_.size(), '\0');
    if (f.type == 0) {
      EXPECT_EQ(image.substr(0, 4), "ZLIB");
      // uncompress() takes the room in "n" and stores the length there. The room is exactly the
      // expected size, so data that is too long is an error, and data that is too short leaves
      // zero bytes that the comparison below finds.
      uLongf n = plain.size();
      ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(plain.data()), &n,
                           reinterpret_cast<const Bytef *>(image.data() + 12),
                           image.size() - 12),
                Z_OK);
    } else {
      EXPECT_EQ(get_le(image, 0, 4), f.type);
      EXPECT_EQ(get_le(image, 8, 8), info_.size());
      // The section itself is now aligned for its header, so the alignment of the data has to be
      // kept inside the header to be restored later.
      EXPECT_EQ(get_le(image, 16, 8), 1u);  // the section's own alignment
      if (f.type == 1) {
        uLongf n = plain.size();
        ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(plain.data()), &n,
                             reinterpret_cast<const Bytef *>(image.data() + 24),
                             image.size() - 24),
                  Z_OK);
      } else {
        ASSERT_EQ(ZSTD_decompress(plain.data(), plain.size(), image.data() + 24,
                                  image.size() - 24),
                  info_.size());
      }
    }
    EXPECT_EQ(plain, info_);
    // The whole-section reader hands out the compressed image as it is.
    EXPECT_EQ(contents_whole(o.file, s), image);
  }
}

TEST_F(CompressPath, LegacyImageReadsBackThroughTheLibrary) {
  std::string image;
  {
    // The inner block closes the file before the image is used again; the image is a copy and
    // outlives the section it came from.
    opened o(path_, 0);
    ASSERT_NE(o.file, nullptr);
    o.file->flags |= FILE_COMPRESS_DEBUG;
    asection *s = qel_section_named(o.file, ".debug_info");
    ASSERT_TRUE(qel_prepare_section_compress(o.file, s));
    image = image_of(s);
  }
  write_file(dir_.file("image"), image);
  ASSERT_TRUE(run("llvm-objcopy-19 --add-section .zdebug_info=" + dir_.file("image") +
                  " " + path_ + " " + dir_.file("z.o")));
  opened o(dir_.file("z.o"), FILE_DECOMPRESS_DEBUG);
  ASSERT_NE(o.file, nullptr);
  EXPECT_EQ(contents_whole(o.file, qel_section_named(o.file, ".zdebug_info")), info_);
}

TEST_F(CompressPath, CompressedInputChangesFormWithoutLosingData) {
  opened o(path_, 0);
  ASSERT_NE(o.file, nullptr);
  o.file->flags |= FILE_COMPRESS_DEBUG;
  asection *s = qel_section_named(o.file, ".debug_info");
  // The steps work on the same section one after the other, each taking the image the step before
  // left in memory. Their order matters: the second expects an older zlib header, the third an ELF
  // one.
  ASSERT_TRUE(qel_prepare_section_compress(o.file, s));
  std::string legacy = image_of(s);

  // zlib data under a new header form: the compressed bytes are kept.
  o.file->flags |= FILE_ELF_COMPRESSION_HEADER;
  // The call answers the plain size, not the size of the image, which is in s->size.
  ASSERT_EQ(qel_compress_section_contents(o.file, s), info_.size());
  std::string elf = image_of(s);
  EXPECT_EQ(s->compress_state, 1u);
  // Skipping the 24-byte ELF header on one side and the 12-byte older one on the other leaves the
  // same zlib stream, so the data was not compressed again.
  EXPECT_EQ(elf.substr(24), legacy.substr(12));
  EXPECT_EQ(get_le(elf, 0, 4), 1u);

  // zstd wanted: decompressed and compressed afresh.
  o.file->flags |= FILE_USE_ZSTD;
  // A zlib stream cannot be carried over into zstd data, so here the plain bytes have to be
  // recovered in between. Decompressing with the library itself shows that none were lost on the
  // way.
  ASSERT_EQ(qel_compress_section_contents(o.file, s), info_.size());
  std::string zstd = image_of(s);
  EXPECT_EQ(get_le(zstd, 0, 4), 2u);
  std::string plain(info_.size(), '\0');
  EXPECT_EQ(ZSTD_decompress(plain.data(), plain.size(), zstd.data() + 24, zstd.size() - 24),
            info_.size());
  EXPECT_EQ(plain, info_);
}

TEST_F(CompressPath, DataThatDoesNotShrinkStaysPlain) {
  // Random bytes do not compress, and the 24-byte header would come on top, so an image would be
  // larger than the 100 bytes. The call still succeeds: it leaves the plain data in memory with
  // state 0, and the caller has to look at the state to learn which it got.
  for (flagword zstd : {flagword(0), flagword(FILE_USE_ZSTD)}) {
    opened o(path_, 0);
    ASSERT_NE(o.file, nullptr);
    o.file->flags |= FILE_COMPRESS_DEBUG | FILE_ELF_COMPRESSION_HEADER | zstd;
    asection *s = qel_section_named(o.file, ".debug_noise");
    ASSERT_NE(s, nullptr);
    // Read before the call, since afterwards the section holds whatever the call put there.
    std::string before = fixtures::contents_of(o.file, s);
    ASSERT_TRUE(qel_prepare_section_compress(o.file, s));
    EXPECT_EQ(s->compress_state, 0u);
    EXPECT_EQ(s->size, 100u);
    EXPECT_EQ(qel_compression_header_size(o.file, s), 0);  // no SHF_COMPRESSED
    EXPECT_EQ(image_of(s), before);
  }
}

TEST_F(CompressPath, MegabyteOfZerosUnderAZstdElfHeader) {
  opened o(path_, 0);
  ASSERT_NE(o.file, nullptr);
  o.file->flags |= FILE_COMPRESS_DEBUG | FILE_ELF_COMPRESSION_HEADER | FILE_USE_ZSTD;
  asection *s = qel_section_named(o.file, ".debug_zero");
  ASSERT_NE(s, nullptr);
  ASSERT_TRUE(qel_prepare_section_compress(o.file, s));
  std::string image = image_of(s);
  // The header is checked field by field: type 2, reserved word 0, and a plain size of 1024 * 1024
  // = 1048576. The zstd frame starts right after its 24 bytes.
  EXPECT_EQ(get_le(image, 0, 4), 2u);
  EXPECT_EQ(get_le(image, 4, 4), 0u);
  EXPECT_EQ(get_le(image, 8, 8), 1048576u);
  EXPECT_EQ(s->alignment_power, 3u);
  EXPECT_EQ(get_le(image, 24, 4), 0xFD2FB528u);  // the zstd frame's magic
  EXPECT_LT(image.size(), 1000u);
  // Refused: already compressed, and files not opened for reading only.
  EXPECT_FALSE(qel_prepare_section_compress(o.file, s));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
}

TEST_F(Zdebug, CompressedSizeBelowTheHeaderIsBadValue) {
  opened o(with_section(".zdebug_info", legacy_zlib(info_)), FILE_DECOMPRESS_DEBUG);
  ASSERT_NE(o.file, nullptr);
  asection *s = qel_section_named(o.file, ".zdebug_info");
  ASSERT_EQ(s->compress_state, 2u);
  // The size is changed in memory after preparation has accepted the section. Taking the 12-byte
  // header off 5 leaves no valid length for a stream, so the read has to compare the two before it
  // subtracts.
  s->compressed_size = 5;  // less than the 12-byte header
  qel_byte *buffer = nullptr;
  EXPECT_FALSE(qel_read_whole_section(o.file, s, &buffer));
  EXPECT_EQ(qel_last_error(), QEL_E_BAD_VALUE);
}

// Copying compressed sections between ELF classes: an ELF32 object of
// clang-19 for ARM and an ELF64 AArch64 one.
TEST(ConvertSections, HeadersFollowTheOutputClass) {
  REQUIRE_TOOLS("clang-19");
  ScratchDir dir;
  write_file(dir.file("busy.c"), busy_source());
  ASSERT_TRUE(run("clang-19 --target=arm-none-eabi -g -gz=zlib -c " + dir.file("busy.c") +
                  " -o " + dir.file("arm.o")));
  ASSERT_TRUE(compile(dir, "busy64.c", busy_source(), "a64.o", "-g"));
  opened in32(dir.file("arm.o"), 0), out64(dir.file("a64.o"), 0);
  ASSERT_NE(in32.file, nullptr);
  ASSERT_NE(out64.file, nullptr);
  asection *s = qel_section_named(in32.file, ".debug_info");
  ASSERT_NE(s, nullptr);
  // The ELF32 header is three 4-byte words: type, size and alignment. The ELF64 one has a reserved
  // word and 8-byte size and alignment fields, 24 bytes in all. Converting therefore adds 12 bytes
  // in front and leaves the stream alone.
  ASSERT_EQ(qel_compression_header_size(in32.file, s), 12);
  qel_byte *contents = nullptr;
  // The file was opened without FILE_DECOMPRESS_DEBUG, so this is the compressed image. A copy is
  // kept in "raw", because the conversion below changes the buffer behind "contents".
  ASSERT_TRUE(qel_read_whole_section(in32.file, s, &contents));  // the raw image
  const std::string raw(reinterpret_cast<char *>(contents), s->size);

  const char *name = s->name;
  qel_size_type size = 0;
  // The set-up step announces the new name and size before any data is converted, so an output
  // section can be laid out first. The contents step must then arrive at the same size, which the
  // next checks compare.
  ASSERT_TRUE(qel_convert_section_setup(in32.file, s, out64.file, &name, &size));
  EXPECT_STREQ(name, ".debug_info");
  EXPECT_EQ(size, s->size + 12);
  ASSERT_TRUE(qel_convert_section_contents(in32.file, s, out64.file, &contents, &size));
  ASSERT_EQ(size, s->size + 12);
  std::string wide(reinterpret_cast<char *>(contents), size);
  EXPECT_EQ(get_le(wide, 0, 4), get_le(raw, 0, 4));    // type
  EXPECT_EQ(get_le(wide, 4, 4), 0u);                   // reserved
  EXPECT_EQ(get_le(wide, 8, 8), get_le(raw, 4, 4));    // size
  EXPECT_EQ(get_le(wide, 16, 8), get_le(raw, 8, 4));   // alignment
  EXPECT_EQ(wide.substr(24), raw.substr(12));
  // The buffer may have been replaced by the conversion, so it is freed once, through the pointer
  // the call updated.
  free(contents);

  // A ".zdebug_" name becomes ".debug_" for an output that decompresses;
  // a compressed image in memory is renamed the other way.
  asection fake = *s;
  fake.name = ".zdebug_line";
  out64.file->flags |= FILE_DECOMPRESS_DEBUG;
  name = fake.name;
  ASSERT_TRUE(qel_convert_section_setup(in32.file, &fake, out64.file, &name, &size));
  EXPECT_STREQ(name, ".debug_line");
  out64.file->flags &= ~FILE_DECOMPRESS_DEBUG;
  fake.name = name = ".debug_line";
  // State 1 with an output that does not ask for ELF compression headers means the older form, and
  // that form is recognised by its ".zdebug_" name.
  fake.compress_state = 1;
  ASSERT_TRUE(qel_convert_section_setup(out64.file, &fake, out64.file, &name, &size));
  EXPECT_STREQ(name, ".zdebug_line");
}

// The writer's entry point: contents handed over for a file being written.
TEST(CompressData, WriteOnlyElfFileTakesTheData) {
  ScratchDir dir;
  qel *out = qel_open_write(dir.file("out.o").c_str(), "elf64-littleaarch64");
  ASSERT_NE(out, nullptr);
  ASSERT_TRUE(qel_start_format(out, FORMAT_OBJECT));
  out->flags |= FILE_COMPRESS_DEBUG | FILE_ELF_COMPRESSION_HEADER;
  asection *s = qel_new_section_with_flags(out, ".debug_info",
                                           SECTION_HAS_CONTENTS | SECTION_DEBUG_INFO);
  ASSERT_NE(s, nullptr);
  const std::string plain = busy_source();
  // The size has to be set before the hand-over, as the call is given a bare pointer and takes the
  // length from the section.
  s->size = plain.size();
  auto *data = static_cast<qel_byte *>(malloc(plain.size()));
  memcpy(data, plain.data(), plain.size());
  // On success the buffer belongs to the library, so the test neither frees nor reads "data" after
  // this; it compares with its own copy in "plain".
  ASSERT_TRUE(qel_compress_section_data(out, s, data));
  EXPECT_EQ(s->compress_state, 1u);
  EXPECT_EQ(qel_compression_header_size(out, s), 24);  // SHF_COMPRESSED set
  std::string image(reinterpret_cast<char *>(s->contents), s->size);
  EXPECT_EQ(get_le(image, 0, 4), 1u);
  EXPECT_EQ(get_le(image, 8, 8), plain.size());
  std::string back(plain.size(), '\0');
  uLongf n = back.size();
  ASSERT_EQ(uncompress(reinterpret_cast<Bytef *>(back.data()), &n,
                       reinterpret_cast<const Bytef *>(image.data() + 24), image.size() - 24),
            Z_OK);
  EXPECT_EQ(back, plain);
  // A second hand-over is refused and the data stays the caller's.
  qel_byte *again = static_cast<qel_byte *>(malloc(4));
  // The section already holds an image, so new data is not accepted and the earlier contents stay.
  // The test still owns "again" and frees it.
  EXPECT_FALSE(qel_compress_section_data(out, s, again));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
  free(again);
  // The file was opened just to have a section to compress into, so it is closed without producing
  // an object.
  qel_close_without_writing(out);
}

}  // namespace
