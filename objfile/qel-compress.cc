// Compressed sections: header decoding (the ELF compression header and the
// legacy "ZLIB" header), whole-section reads that decompress (zlib over
// concatenated streams, or zstd), preparing a section for decompression or
// compression, compressing contents for the writer, and header conversion
// between ELF classes.
#include <zlib.h>
#include <zstd.h>

#include <cstdlib>
#include <cstring>

#include "objfile/qel-compress.h"
#include "objfile/qel-core.h"
#include "objfile/qel-error.h"
#include "objfile/qel-hooks.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"
#include "support/char-tables.h"

namespace {

constexpr uint64_t SHF_COMPRESSED_FLAG = 0x800;
// Four bytes of "ZLIB" text followed by an eight-byte big-endian uncompressed size.
constexpr int LEGACY_HEADER_SIZE = 12;
constexpr int ZSTD_LEVEL = 3;

bool is_elf_target(const qel *file) {
  return file && file->target && file->target->flavour == FLAVOUR_ELF;
}

// 12 for ELF32, 24 for ELF64.
int elf_header_size(const qel *file) {
  // Without the hook the file counts as 64-bit, so the answer is 24.
  unsigned bits = qel_elf_hooks.class_address_bits
                      ? qel_elf_hooks.class_address_bits(file->target)
                      : 64;
  return bits == 32 ? 12 : 24;
}

bool same_elf_class(const qel *a, const qel *b) {
  return elf_header_size(a) == elf_header_size(b);
}

// Answers a pointer to the section's live header word, so writing through it changes the header.
// It is null when the hook is missing or declines, and `*alignment` is then left untouched;
// callers start it at null.
uint64_t *elf_flags_word(asection *section, uint64_t **alignment = nullptr) {
  uint64_t *flags = nullptr, *align = nullptr;
  if (!qel_elf_hooks.section_header_words ||
      !qel_elf_hooks.section_header_words(section, &flags, &align))
    return nullptr;
  if (alignment) *alignment = align;
  return flags;
}

bool has_elf_compressed_flag(asection *section) {
  uint64_t *flags = elf_flags_word(section);
  return flags && (*flags & SHF_COMPRESSED_FLAG);
}

void set_elf_compressed_flag(asection *section, bool on) {
  if (uint64_t *flags = elf_flags_word(section)) {
    if (on)
      *flags |= SHF_COMPRESSED_FLAG;
    else
      *flags &= ~SHF_COMPRESSED_FLAG;
  }
}

// Whether the section's contents start with the ELF header (rather than
// the legacy one), and that header's length.
int header_length_of(qel *file, asection *section) {
  // The flag alone decides, so 12 is also the answer for a plain section; the length does not show
  // that a header is really there.
  return is_elf_target(file) && has_elf_compressed_flag(section)
             ? elf_header_size(file)
             : LEGACY_HEADER_SIZE;
}

// The header's fields in host form; `alignment` is in bytes, not a power of two exponent.
struct header_facts {
  unsigned type;
  qel_size_type size;
  uint64_t alignment;
};

// Reads through the target's own accessors, so `header` must hold the full 12 or 24 bytes of the
// file's class. In the 64-bit layout bytes 4 to 7 are padding, which is why the size starts at 8
// there and at 4 in the 32-bit one.
header_facts decode_elf_header(qel *file, const qel_byte *header) {
  const qel_target_vector *t = file->target;
  header_facts facts;
  facts.type = unsigned(t->data_get32(header));
  if (elf_header_size(file) == 12) {
    facts.size = t->data_get32(header + 4);
    facts.alignment = t->data_get32(header + 8);
  } else {
    facts.size = t->data_get64(header + 8);
    facts.alignment = t->data_get64(header + 16);
  }
  return facts;
}

bool valid_elf_header(const header_facts &facts) {
  // A power of two shares no bits with its predecessor: 8 & 7 is 0, while 12 & 11 is 8 and is
  // refused. An alignment of 0 passes as well.
  return (facts.type == QEL_ELFCOMPRESS_ZLIB ||
          facts.type == QEL_ELFCOMPRESS_ZSTD) &&
         (facts.alignment & (facts.alignment - 1)) == 0;
}

// The legacy header, unless a ".debug_str" merely starts with the text.
bool legacy_header(const asection *section, const qel_byte *header) {
  if (memcmp(header, "ZLIB", 4) != 0) return false;
  // Byte 4 is the top byte of the big-endian size. A printable character there, 0x20 or more,
  // would mean a size of at least 2^61 bytes, so in ".debug_str" it is taken as string text.
  return strcmp(section->name, ".debug_str") != 0 ||
         !char_has_class(header[4], CHAR_PRINT);
}

// Reads the first `length` bytes as they are on disk.
bool read_raw_head(qel *file, asection *section, qel_byte *header,
                   int length) {
  // The state is cleared for the fetch so that the section is treated as plain and the header
  // itself comes back. It is put back on failure too.
  unsigned saved = section->compress_state;
  section->compress_state = COMPRESS_NONE;
  bool ok = qel_section_fetch_contents(file, section, header, 0, length);
  section->compress_state = saved;
  return ok;
}

// Decodes the header found in `bytes` (of `available` bytes).
bool compression_info_of(qel *file, asection *section, const qel_byte *bytes,
                         qel_size_type available, int *header_size,
                         qel_size_type *uncompressed_size,
                         unsigned int *alignment_power, unsigned int *type) {
  *alignment_power = 0;
  *header_size = 0;
  *uncompressed_size = section->size;
  // A false answer means plain data, with the outputs left at their defaults: header 0 and the
  // section's own size. `*type` is written only for a valid ELF header, so callers that use it
  // must initialise it.
  if (is_elf_target(file) && has_elf_compressed_flag(section)) {
    int length = elf_header_size(file);
    if (!bytes || available < qel_size_type(length)) return false;
    header_facts facts = decode_elf_header(file, bytes);
    if (!valid_elf_header(facts)) {
      *header_size = -1;
      // A bad ELF header still answers true, because the section claims to be compressed; callers
      // must test for the header size of -1.
      return true;
    }
    *header_size = length;
    *uncompressed_size = facts.size;
    *alignment_power = qel_ceil_log2(facts.alignment);
    *type = facts.type;
    return true;
  }
  // For a legacy header `*header_size` stays 0 although 12 bytes are present, and `*type` is not
  // touched.
  if (!bytes || available < LEGACY_HEADER_SIZE || !legacy_header(section, bytes))
    return false;
  *uncompressed_size = qel_load_be64(bytes + 4);
  return true;
}

// Inflates consecutive zlib streams until the input is used up; the
// output must come out exactly full.
bool inflate_streams(const qel_byte *in, qel_size_type in_length,
                     qel_byte *out, qel_size_type out_length) {
  // Each pass handles one stream, and uncompress2 reports how much input it used and how much
  // output it made. With 150 bytes expected and two streams of 100 and 50, the first pass leaves
  // 50 to fill and the second ends the loop. Input left over, or output still unfilled, fails the
  // final test.
  while (in_length > 0 && out_length > 0) {
    uLongf produced = out_length;
    uLong consumed = in_length;
    if (uncompress2(out, &produced, in, &consumed) != Z_OK) return false;
    in += consumed;
    in_length -= consumed;
    out += produced;
    out_length -= produced;
  }
  return in_length == 0 && out_length == 0;
}

bool zstd_decompress_exact(const qel_byte *in, qel_size_type in_length,
                           qel_byte *out, qel_size_type out_length) {
  size_t produced = ZSTD_decompress(out, out_length, in, in_length);
  // Output shorter than the header promised is refused too, since the tail of the buffer would
  // otherwise be left unset.
  return !ZSTD_isError(produced) && produced == out_length;
}

bool decompress(unsigned state, const qel_byte *in, qel_size_type in_length,
                qel_byte *out, qel_size_type out_length) {
  // Any state other than the zstd one is handled as zlib, which covers both the ELF and the legacy
  // header.
  bool ok = state == COMPRESS_ZSTD_ON_DISK
                ? zstd_decompress_exact(in, in_length, out, out_length)
                : inflate_streams(in, in_length, out, out_length);
  if (!ok) qel_set_error(QEL_E_BAD_VALUE);
  return ok;
}

void report_too_large(qel *file, asection *section, qel_size_type size) {
  _qel_report_error("error: %pB(%pA) is too large (%#lx bytes)", file,
                    section, (long)size);
}

// Reads the compressed bytes of a section prepared for decompression.
qel_byte *read_compressed_image(qel *file, asection *section) {
  // The caller owns the returned buffer and frees it; it still begins with the compression header.
  qel_byte *image =
      static_cast<qel_byte *>(qel_heap_alloc(section->compressed_size));
  if (!image) return nullptr;
  // Once prepared, the section's size is the uncompressed one. For the fetch it must describe the
  // stored bytes instead, so size, rawsize and state are swapped out and restored before the
  // result is tested; a failed read thus leaves the section as it was.
  qel_size_type size = section->size, rawsize = section->rawsize;
  unsigned state = section->compress_state;
  section->size = section->compressed_size;
  section->rawsize = 0;
  section->compress_state = COMPRESS_NONE;
  bool ok = qel_section_fetch_contents(file, section, image, 0,
                                       section->compressed_size);
  section->size = size;
  section->rawsize = rawsize;
  section->compress_state = state;
  if (!ok) {
    free(image);
    return nullptr;
  }
  return image;
}

// Stores contents in an arena buffer as the section's new contents.
qel_size_type finish_in_arena(qel *file, asection *section, qel_byte *buffer,
                              qel_size_type uncompressed) {
  // Only heap contents are freed here, as arena memory belongs to the file. The caller must have
  // finished copying from the old contents into `buffer`, because they are gone on return.
  qel_byte *previous = section->contents_in_arena ? nullptr : section->contents;
  section->contents_in_arena = 1;
  section->contents = buffer;
  section->flags |= SECTION_CONTENTS_IN_MEMORY;
  free(previous);
  (void)file;
  return uncompressed;
}

// Compresses `data` (u bytes) into `out`, which has `room` bytes (at least
// the bound of the compressor in use); answers the compressed size, or 0
// with *error set when the compressor failed.
qel_size_type compress_into(qel *file, const qel_byte *data, qel_size_type u,
                            qel_byte *out, qel_size_type room, bool *error) {
  *error = false;
  // An answer of 0 without an error means that the output did not fit, which the caller treats as
  // data not worth compressing. Only the zlib path can give it.
  if (file->flags & FILE_USE_ZSTD) {
    size_t n = ZSTD_compress(out, room, data, u, ZSTD_LEVEL);
    // The room is the compressor's own bound: no error means no room.
    if (ZSTD_isError(n)) *error = true;
    return ZSTD_isError(n) ? 0 : n;
  }
  // compress reads `n` as the capacity and overwrites it with the compressed length.
  uLongf n = room;
  int rc = compress(out, &n, data, u);
  if (rc == Z_BUF_ERROR) return 0;
  if (rc != Z_OK) {
    *error = true;
    return 0;
  }
  return n;
}

// Makes `data` (heap) the section's contents and compresses them; on
// failure the contents are freed again.
bool compress_taking(qel *file, asection *section, qel_byte *data) {
  section->contents = data;
  if (qel_compress_section_contents(file, section) == QEL_COMPRESS_FAILED) {
    // Frees whatever the section points at now rather than `data`: the compressor may already have
    // freed `data` and put a decompressed heap buffer in its place.
    free(section->contents);
    section->contents = nullptr;
    return false;
  }
  return true;
}

}  // namespace

// Matching ignores case. A null or unknown name gives COMPRESSION_UNRECOGNISED, and "zlib" and
// "zlib-gabi" are the same kind.
qel_compression_kind qel_compression_kind_of(const char *name) {
  static constexpr struct {
    const char *name;
    qel_compression_kind kind;
  } names[] = {
      {"none", COMPRESSION_NONE},
      {"zlib", COMPRESSION_ZLIB},
      {"zlib-gnu", COMPRESSION_LEGACY_ZLIB},
      {"zlib-gabi", COMPRESSION_ZLIB},
      {"zstd", COMPRESSION_ZSTD},
  };
  if (name)
    for (const auto &n : names)
      if (strcasecmp(n.name, name) == 0) return n.kind;
  return COMPRESSION_UNRECOGNISED;
}

// The reverse lookup gives one name for each kind, so "zlib-gabi" comes back as "zlib". Other
// values give null.
const char *qel_compression_name(qel_compression_kind kind) {
  switch (kind) {
    case COMPRESSION_NONE: return "none";
    case COMPRESSION_LEGACY_ZLIB: return "zlib-gnu";
    case COMPRESSION_ZLIB: return "zlib";
    case COMPRESSION_ZSTD: return "zstd";
    default: return nullptr;
  }
}

int qel_compression_header_size(qel *file, asection *section) {
  if (!is_elf_target(file)) return 0;
  // An existing section is judged by its own flag; without one, the file's flag tells which header
  // form is used for writing.
  bool uses_elf = section ? has_elf_compressed_flag(section)
                          : (file->flags & FILE_ELF_COMPRESSION_HEADER) != 0;
  return uses_elf ? elf_header_size(file) : 0;
}

bool qel_section_compression_info(qel *file, asection *section,
                                  int *header_size,
                                  qel_size_type *uncompressed_size,
                                  unsigned int *alignment_power,
                                  unsigned int *type) {
  qel_byte header[24];
  int length = header_length_of(file, section);
  // A failed read is passed on as a null header of length 0, so the section is reported as not
  // compressed instead of raising a separate error. The 24-byte buffer fits the longest header.
  bool read = read_raw_head(file, section, header, length);
  unsigned ignored_type = 0;
  return compression_info_of(file, section, read ? header : nullptr,
                             read ? length : 0, header_size,
                             uncompressed_size, alignment_power,
                             type ? type : &ignored_type);
}

bool qel_section_is_compressed(qel *file, asection *section) {
  int header_size;
  qel_size_type size;
  unsigned power, type;
  // The header size may be 0 here, for the legacy form; only -1 rules a section out. An
  // uncompressed size of 0 does too.
  return qel_section_compression_info(file, section, &header_size, &size,
                                      &power, &type) &&
         header_size >= 0 && size != 0;
}

bool qel_check_compression_header(qel *file, const qel_byte *header,
                                  asection *section, unsigned int *type,
                                  qel_size_type *uncompressed_size,
                                  unsigned int *alignment_power) {
  if (!is_elf_target(file) || !has_elf_compressed_flag(section)) return false;
  // The outputs are filled even when the header turns out invalid, so they mean something only
  // after a true answer. `header` must hold the full header for the file's class.
  header_facts facts = decode_elf_header(file, header);
  *type = facts.type;
  *uncompressed_size = facts.size;
  *alignment_power = qel_ceil_log2(facts.alignment);
  return valid_elf_header(facts);
}

bool qel_prepare_section_decompress(qel *file, asection *section) {
  // Preparation is for an untouched section. Running it twice would take the uncompressed size for
  // the stored one, and the state test prevents that.
  if (section->rawsize != 0 || section->contents ||
      (section->flags & SECTION_CONTENTS_IN_MEMORY) ||
      section->compress_state != COMPRESS_NONE) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  bool elf = is_elf_target(file) && has_elf_compressed_flag(section);
  int length = elf ? elf_header_size(file) : LEGACY_HEADER_SIZE;
  qel_byte header[24];
  if (!read_raw_head(file, section, header, length)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  if (elf) {
    unsigned type, power;
    qel_size_type size;
    if (!qel_check_compression_header(file, header, section, &type, &size,
                                      &power)) {
      qel_set_error(QEL_E_WRONG_FORMAT);
      return false;
    }
    // From here `size` is the uncompressed length and `compressed_size` the stored one, header
    // included. A 424-byte section whose header says 1000 ends with compressed_size 424 and size
    // 1000. Reads rely on this pair together with the state.
    section->compressed_size = section->size;
    section->size = size;
    section->compress_state = type == QEL_ELFCOMPRESS_ZSTD
                                  ? COMPRESS_ZSTD_ON_DISK
                                  : COMPRESS_ZLIB_ON_DISK;
    if (power < 63) section->alignment_power = power;
    return true;
  }
  if (memcmp(header, "ZLIB", 4) != 0) {
    qel_set_error(QEL_E_WRONG_FORMAT);
    return false;
  }
  section->compressed_size = section->size;
  // The legacy size is big-endian whatever the target's byte order. The header carries no
  // alignment, so the power becomes 0, that is one byte.
  section->size = qel_load_be64(header + 4);
  section->alignment_power = 0;
  section->compress_state = COMPRESS_ZLIB_ON_DISK;
  return true;
}

// With `*buffer` null a heap buffer is allocated and passes to the caller; otherwise the caller's
// buffer is filled and must be large enough. On failure `*buffer` is unchanged, and only a buffer
// allocated here is freed.
bool qel_read_whole_section(qel *file, asection *section, qel_byte **buffer) {
  bool plain_size = qel_format_of(file) == FORMAT_CORE ||
                    file->state.direction == OPEN_WRITE;
  // Outside core files and files being written, a nonzero rawsize is the length to read, while the
  // allocation covers the larger of the two sizes. Size 80 with rawsize 100 reads and allocates
  // 100; size 100 with rawsize 80 reads 80 but allocates 100.
  qel_size_type readable =
      plain_size || section->rawsize == 0 ? section->size : section->rawsize;
  qel_size_type allocation =
      plain_size || section->rawsize < section->size ? section->size
                                                     : section->rawsize;
  // An empty section succeeds with a null buffer, even if the caller passed one in.
  if (readable == 0) {
    *buffer = nullptr;
    return true;
  }
  qel_byte *given = *buffer;
  unsigned state = section->compress_state;
  // The plausibility check guards the allocation made here, so it is skipped for a caller's buffer
  // and for contents already in memory.
  if (!given && state != COMPRESS_IMAGE_IN_MEMORY &&
      _qel_section_size_implausible(file, section)) {
    report_too_large(file, section, readable);
    return false;
  }

  qel_byte *out = given;
  switch (state) {
    case COMPRESS_ZLIB_ON_DISK:
    case COMPRESS_ZSTD_ON_DISK: {
      qel_size_type header = header_length_of(file, section);
      // A compressed size below the header's own length holds no data.
      if (section->compressed_size < header) {
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
      qel_byte *image = read_compressed_image(file, section);
      if (!image) return false;
      if (!out) out = static_cast<qel_byte *>(qel_heap_alloc(allocation));
      // Testing `out` inside the expression sends a failed allocation down the same path as failed
      // decompression, so the image is freed either way.
      bool ok = out && decompress(state, image + header,
                                  section->compressed_size - header, out,
                                  readable);
      free(image);
      if (!ok) {
        if (!given) free(out);
        return false;
      }
      break;
    }
    case COMPRESS_IMAGE_IN_MEMORY:
      if (!section->contents) {
        qel_set_error(QEL_E_INVALID_OP);
        return false;
      }
      if (!out) out = static_cast<qel_byte *>(qel_heap_alloc(allocation));
      if (!out) return false;
      // This copies the image as it stands, compression header included; `size` was set to the
      // image's length when it was built. Nothing is decompressed in this state.
      memcpy(out, section->contents, readable);
      break;
    default:
      if (!out) {
        out = static_cast<qel_byte *>(qel_heap_alloc(allocation));
        if (!out) {
          if (qel_last_error() == QEL_E_NO_MEMORY)
            report_too_large(file, section, allocation);
          return false;
        }
      }
      if (!qel_section_fetch_contents(file, section, out, 0, readable)) {
        if (!given) free(out);
        return false;
      }
      break;
  }
  *buffer = out;
  return true;
}

bool qel_prepare_section_compress(qel *file, asection *section) {
  if (file->state.direction != OPEN_READ || section->size == 0 ||
      section->rawsize != 0 || section->contents ||
      section->compress_state != COMPRESS_NONE ||
      _qel_section_size_implausible(file, section)) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  // The plain bytes go into a heap buffer, as compress_taking may free it; arena memory would not
  // do here.
  qel_byte *data = static_cast<qel_byte *>(qel_heap_alloc(section->size));
  if (!data) return false;
  if (!qel_section_fetch_contents(file, section, data, 0, section->size)) {
    free(data);
    return false;
  }
  return compress_taking(file, section, data);
}

// Once the checks pass, `data` belongs to the section and must come from the heap: it is freed on
// success, after being compressed or copied into the arena, and on failure as well. A call refused
// by the checks leaves it with the caller.
bool qel_compress_section_data(qel *file, asection *section, qel_byte *data) {
  if (!data || file->state.direction != OPEN_WRITE || section->size == 0 ||
      section->contents || section->compressed_size != 0 ||
      section->compress_state != COMPRESS_NONE) {
    qel_set_error(QEL_E_INVALID_OP);
    return false;
  }
  return compress_taking(file, section, data);
}

// Expects `contents` to hold `size` bytes, either plain or already compressed. Success answers the
// uncompressed size even if the data ends up plain, so compress_state tells which form was stored.
// On failure the contents remain the caller's to free, though they may have been replaced by a
// decompressed copy.
qel_size_type qel_compress_section_contents(qel *file, asection *section) {
  const bool elf = is_elf_target(file);
  // `h` is the length of the header to be written, chosen from the file's flags; `input_header`
  // below comes from the data. They differ when a legacy section is given an ELF64 header, 12
  // against 24.
  const qel_size_type h = elf && (file->flags & FILE_ELF_COMPRESSION_HEADER)
                              ? elf_header_size(file)
                              : LEGACY_HEADER_SIZE;
  const bool want_zstd = (file->flags & FILE_USE_ZSTD) != 0;

  int input_header;
  qel_size_type u;
  unsigned power = 0, type = 0;
  bool compressed =
      compression_info_of(file, section, section->contents, section->size,
                          &input_header, &u, &power, &type);
  if (compressed && input_header < 0) {
    qel_set_error(QEL_E_BAD_VALUE);
    return QEL_COMPRESS_FAILED;
  }
  // This size is also the failure value, so it could not be told apart from an error in the
  // answer.
  if (u == QEL_COMPRESS_FAILED) return QEL_COMPRESS_FAILED;
  // A legacy header is reported as 0 but takes up 12 bytes. Plain input gets 12 too, which does no
  // harm, as the value is used only when `compressed` is true.
  if (input_header == 0) input_header = LEGACY_HEADER_SIZE;

  if (compressed) {
    if (section->size < qel_size_type(input_header)) {
      qel_set_error(QEL_E_BAD_VALUE);
      return QEL_COMPRESS_FAILED;
    }
    qel_size_type n = section->size - input_header;
    qel_size_type total = n + h;
    const qel_byte *data = section->contents + input_header;
    // A legacy header leaves `type` at 0, so it counts as zlib here.
    bool zlib_data = type != QEL_ELFCOMPRESS_ZSTD;
    if (zlib_data && !want_zstd) {
      // The data stays compressed only if that still saves space with the new header. With n 300
      // and h 24, total is 324: u 1000 keeps the stream, while u 310 is stored plain.
      if (u > total) {
        // Only the header form changes: the zlib data is kept as it is.
        qel_byte *buffer = static_cast<qel_byte *>(qel_arena_alloc(file, total));
        if (!buffer) return QEL_COMPRESS_FAILED;
        memcpy(buffer + h, data, n);
        // The header records section->size, so it must be the uncompressed size during the call
        // and the image's length afterwards.
        section->size = u;
        qel_update_compression_header(file, buffer, section);
        section->size = total;
        section->compress_state = COMPRESS_IMAGE_IN_MEMORY;
        return finish_in_arena(file, section, buffer, u);
      }
      // Here u is at most `total`, so the plain data fits in this buffer.
      qel_byte *buffer = static_cast<qel_byte *>(qel_arena_alloc(file, total));
      if (!buffer) return QEL_COMPRESS_FAILED;
      if (!decompress(COMPRESS_ZLIB_ON_DISK, data, n, buffer, u)) {
        qel_arena_release_to(file, buffer);
        return QEL_COMPRESS_FAILED;
      }
      // The flag has to go with the header, or later readers would decode plain data as one.
      if (elf) set_elf_compressed_flag(section, false);
      section->size = u;
      section->compress_state = COMPRESS_NONE;
      return finish_in_arena(file, section, buffer, u);
    }
    // zstd data, or zstd wanted: decompress, then compress afresh.
    qel_byte *plain = static_cast<qel_byte *>(qel_heap_alloc(u));
    if (!plain) return QEL_COMPRESS_FAILED;
    unsigned state = zlib_data ? COMPRESS_ZLIB_ON_DISK : COMPRESS_ZSTD_ON_DISK;
    if (!decompress(state, data, n, plain, u)) {
      free(plain);
      return QEL_COMPRESS_FAILED;
    }
    // The old contents can be freed only now, because `data` pointed into them during
    // decompression.
    if (!section->contents_in_arena) free(section->contents);
    // The alignment of the plain data is taken back from the old header, so that the new header
    // written below records it.
    if (power < 63) section->alignment_power = power;
    section->contents = plain;
    section->contents_in_arena = 0;
    section->size = u;
    section->flags |= SECTION_CONTENTS_IN_MEMORY;
    section->compress_state = COMPRESS_NONE;
  }

  // Plain input of u bytes.
  qel_size_type room = compressBound(u);
  if (want_zstd && ZSTD_compressBound(u) > room) room = ZSTD_compressBound(u);
  // `room` is at least compressBound(u), which exceeds u, even when zstd is used. The fallback
  // below depends on that to fit the plain data into the same buffer.
  qel_byte *buffer = static_cast<qel_byte *>(qel_arena_alloc(file, h + room));
  if (!buffer) return QEL_COMPRESS_FAILED;
  bool error;
  // Packing starts at `h`, leaving the front of the buffer for the header, which is written once
  // the result is known to be worth keeping.
  qel_size_type packed =
      compress_into(file, section->contents, u, buffer + h, room, &error);
  if (error) {
    qel_arena_release_to(file, buffer);
    qel_set_error(QEL_E_BAD_VALUE);
    return QEL_COMPRESS_FAILED;
  }
  // The header counts against the saving. For u 100 and h 12, a packed length of 88 makes 100 and
  // stays plain, while 87 makes 99 and is kept.
  if (packed == 0 || h + packed >= u) {
    // Compression does not pay: the data stays plain.
    memcpy(buffer, section->contents, u);
    if (elf) set_elf_compressed_flag(section, false);
    section->size = u;
    section->compress_state = COMPRESS_NONE;
    return finish_in_arena(file, section, buffer, u);
  }
  section->size = u;
  qel_update_compression_header(file, buffer, section);
  section->size = h + packed;
  section->compress_state = COMPRESS_IMAGE_IN_MEMORY;
  return finish_in_arena(file, section, buffer, u);
}

// Writes the header at the front of `buffer`. On entry section->size and alignment_power must
// describe the uncompressed data. The power is then replaced by that of the header, so a second
// call would record the wrong alignment.
void qel_update_compression_header(qel *file, qel_byte *buffer,
                                   asection *section) {
  if (!(file->flags & FILE_COMPRESS_DEBUG)) QEL_INTERNAL_ERROR();
  const bool elf = is_elf_target(file);
  if (elf && (file->flags & FILE_ELF_COMPRESSION_HEADER)) {
    const qel_target_vector *t = file->target;
    uint64_t *alignment = nullptr;
    uint64_t *flags = elf_flags_word(section, &alignment);
    if (flags) *flags |= SHF_COMPRESSED_FLAG;
    unsigned type = (file->flags & FILE_USE_ZSTD) ? QEL_ELFCOMPRESS_ZSTD
                                                  : QEL_ELFCOMPRESS_ZLIB;
    uint64_t align = uint64_t(1) << section->alignment_power;
    if (elf_header_size(file) == 12) {
      t->data_put32(type, buffer);
      t->data_put32(section->size, buffer + 4);
      t->data_put32(align, buffer + 8);
      // The section now starts with a header of 32-bit words, so it is aligned to 4 bytes; the
      // data's own alignment survives in the header. The 64-bit branch uses 8 in the same way.
      section->alignment_power = 2;
      if (alignment) *alignment = 4;
    } else {
      t->data_put32(type, buffer);
      t->data_put32(0, buffer + 4);
      t->data_put64(section->size, buffer + 8);
      t->data_put64(align, buffer + 16);
      section->alignment_power = 3;
      if (alignment) *alignment = 8;
    }
    return;
  }
  // Readers choose the header form by this flag, so it must be off for the legacy text to be
  // recognised.
  if (elf) set_elf_compressed_flag(section, false);
  memcpy(buffer, "ZLIB", 4);
  qel_store_be64(section->size, buffer + 4);
  section->alignment_power = 0;
}

// Settles the output name and size before any contents are converted. `*name` changes only on a
// rename, and `*size` must agree with what qel_convert_section_contents later produces.
bool qel_convert_section_setup(qel *input, asection *section, qel *output,
                               const char **name, qel_size_type *size) {
  constexpr flagword debug_contents = SECTION_HAS_CONTENTS | SECTION_DEBUG_INFO;
  if ((section->flags & debug_contents) == debug_contents) {
    const char *old = name && *name ? *name : section->name;
    const char *renamed = nullptr;
    if (output->flags & (FILE_DECOMPRESS_DEBUG | FILE_ELF_COMPRESSION_HEADER)) {
      // Skipping two characters turns ".zdebug_info" into ".debug_info", since the old prefix goes
      // only with the legacy header.
      if (qel_starts_with(old, ".zdebug_"))
        renamed = qel_temp_printf(".%s", old + 2);
    } else if (section->compress_state == COMPRESS_IMAGE_IN_MEMORY &&
               qel_starts_with(old, ".debug_")) {
      // Skipping the dot turns ".debug_info" into ".zdebug_info". Only sections that really ended
      // up compressed are renamed.
      renamed = qel_temp_printf(".z%s", old + 1);
    }
    if (renamed) {
      size_t length = strlen(renamed) + 1;
      // The name is copied into the output's arena so that it lasts as long as the output record.
      char *copy = static_cast<char *>(qel_arena_alloc(output, length));
      if (!copy) return false;
      memcpy(copy, renamed, length);
      if (name) *name = copy;
    }
  }
  *size = section->size;
  if (is_elf_target(input) && is_elf_target(output) &&
      !same_elf_class(input, output)) {
    if (strcmp(section->name, ".note.gnu.property") == 0) {
      if (qel_elf_hooks.property_note_size)
        *size = qel_elf_hooks.property_note_size(input, output);
    } else if (!(input->flags & FILE_DECOMPRESS_DEBUG) &&
               has_elf_compressed_flag(section)) {
      // Only the header changes length between classes: a 412-byte ELF32 section becomes 424 bytes
      // in ELF64, and the reverse takes 12 off.
      if (elf_header_size(input) == 12)
        *size += 12;
      else
        *size -= 12;
    }
  }
  return true;
}

// `*contents` must be a heap buffer, since growing the header frees and replaces it. Where nothing
// needs converting the answer is true and both outputs are left alone.
bool qel_convert_section_contents(qel *input, asection *section, qel *output,
                                  qel_byte **contents, qel_size_type *size) {
  if (!is_elf_target(input) || !is_elf_target(output) ||
      same_elf_class(input, output))
    return true;
  if (strcmp(section->name, ".note.gnu.property") == 0)
    return !qel_elf_hooks.convert_property_note ||
           qel_elf_hooks.convert_property_note(input, section, output,
                                               contents, size);
  if ((input->flags & FILE_DECOMPRESS_DEBUG) ||
      !has_elf_compressed_flag(section))
    return true;
  const int in_header = elf_header_size(input);
  qel_size_type limit = qel_section_limit(input, section);
  if (limit < qel_size_type(in_header)) return false;
  // The fields are decoded before anything is written, because the shrinking branch overwrites the
  // old header in place. Reading uses the input's byte order and writing the output's.
  header_facts facts = decode_elf_header(input, *contents);
  const qel_target_vector *t = output->target;
  if (in_header == 12) {
    // The longer header needs a new buffer. If the allocation fails, `*contents` is still intact
    // and still the caller's.
    qel_byte *grown = static_cast<qel_byte *>(qel_heap_alloc(limit + 12));
    if (!grown) return false;
    t->data_put32(facts.type, grown);
    t->data_put32(0, grown + 4);
    t->data_put64(facts.size, grown + 8);
    t->data_put64(facts.alignment, grown + 16);
    memcpy(grown + 24, *contents + 12, limit - 12);
    free(*contents);
    *contents = grown;
    *size = limit + 12;
  } else {
    qel_byte *data = *contents;
    t->data_put32(facts.type, data);
    t->data_put32(facts.size, data + 4);
    t->data_put32(facts.alignment, data + 8);
    // Source and destination overlap, hence memmove. The compressed data itself is unchanged, and
    // the buffer keeps its old allocation with 12 unused bytes at the end.
    memmove(data + 12, data + 24, limit - 24);
    *size = limit - 12;
  }
  return true;
}
