// Parsing of one input .eh_frame section: the counting pass, CIE headers
// with their augmentation, FDE headers and the call-frame instruction walk.
#include "objfile/elf-link/elf-eh-frame-parse.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "objfile/qel-section.h"

// Turns the bytes of one input section, with its relocations sorted by offset, into CIE and FDE
// records and a summary for each CIE. eh_frame_parse walks the length fields once to count
// entries, then walks again to decode them. A CIE has to come before the FDEs that point back at
// it, because the lookup by input offset is filled during that second walk. The byte pointer and
// the reloc_walk cursor advance together, so a relocation in a forbidden place is noticed on the
// way. Both kinds of entry end in eh_skip_non_nops, which finds where padding starts.
uint64_t eh_frame_position(const eh_frame_parsed &parsed) {
  return parsed.section ? parsed.section->output_offset : parsed.output_offset;
}

unsigned eh_encoding_width(uint8_t encoding, unsigned pointer_size) {
  // Encodings with both 0x60 bits set, DW_EH_PE_omit among them, have no usable pointer. Otherwise
  // the low three bits give the size and the sign bit 8 is ignored, so 0x03, 0x0b and 0x1b are all
  // 4 bytes wide; LEB forms fall to the default and give 0.
  if ((encoding & 0x60) == 0x60) return 0;
  switch (encoding & 7) {
    case 0: return pointer_size;
    case 2: return 2;
    case 3: return 4;
    case 4: return 8;
    default: return 0;
  }
}

namespace {

bool skip_leb(const uint8_t *&p, const uint8_t *end) {
  while (p < end)
    if (!(*p++ & 0x80)) return true;
  return false;
}

bool read_uleb(const uint8_t *&p, const uint8_t *end, uint64_t &value) {
  value = 0;
  for (unsigned shift = 0; p < end; shift += 7) {
    uint8_t b = *p++;
    // Bits past the 64th are dropped, because a shift of 64 or more is undefined, but their bytes
    // are still consumed so that p ends at the next field.
    if (shift < 64) value |= uint64_t(b & 0x7f) << shift;
    if (!(b & 0x80)) return true;
  }
  return false;
}

bool read_sleb(const uint8_t *&p, const uint8_t *end, int64_t &value) {
  uint64_t v = 0;
  unsigned shift = 0;
  uint8_t b = 0;
  do {
    if (p >= end) return false;
    b = *p++;
    if (shift < 64) v |= uint64_t(b & 0x7f) << shift;
    shift += 7;
  } while (b & 0x80);
  // Bit 0x40 of the last byte is the sign and fills the bits above those read: the single byte
  // 0x78 gives v = 0x78 and shift = 7, and setting the bits from 7 up makes it -8.
  if (shift < 64 && (b & 0x40)) v |= ~uint64_t(0) << shift;
  value = int64_t(v);
  return true;
}

bool skip_bytes(const uint8_t *&p, const uint8_t *end, uint64_t n) {
  // Comparing n with the bytes left, instead of p + n with end, keeps a huge n from overflowing
  // the pointer. p must not be past end, or the difference would wrap to a huge count.
  if (uint64_t(end - p) < n) return false;
  p += n;
  return true;
}

bool skip_block(const uint8_t *&p, const uint8_t *end) {
  uint64_t n;
  return read_uleb(p, end, n) && skip_bytes(p, end, n);
}

// One instruction; false when rejected.
bool skip_cfa_op(const uint8_t *&p, const uint8_t *end, unsigned width) {
  if (p >= end) return false;
  uint8_t op = *p++;
  // An opcode with one of its top two bits set keeps an operand in the low six, so the top bits
  // alone pick the case: 0x8e is handled as 0x80, with one LEB after it.
  switch (op & 0xc0 ? op & 0xc0 : op) {
    case 0x00: case 0x0a: case 0x0b: case 0x2c: case 0x2d:
    case 0x40: case 0xc0:
      return true;
    case 0x01: return width && skip_bytes(p, end, width);
    case 0x02: return skip_bytes(p, end, 1);
    case 0x03: return skip_bytes(p, end, 2);
    case 0x04: return skip_bytes(p, end, 4);
    case 0x1d: return skip_bytes(p, end, 8);
    case 0x05: case 0x09: case 0x0c: case 0x11: case 0x12: case 0x14:
    case 0x15: case 0x2f:
      return skip_leb(p, end) && skip_leb(p, end);
    case 0x06: case 0x07: case 0x08: case 0x0d: case 0x0e: case 0x13:
    case 0x2e: case 0x80:
      return skip_leb(p, end);
    case 0x0f: return skip_block(p, end);
    case 0x10: case 0x16: return skip_leb(p, end) && skip_block(p, end);
    default: return false;
  }
}

uint32_t read32(const uint8_t *p, bool big) {
  return big ? uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]
             : uint32_t(p[3]) << 24 | p[2] << 16 | p[1] << 8 | p[0];
}

uint64_t read_value(const uint8_t *p, unsigned width, bool big) {
  uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i)
    v |= uint64_t(p[big ? i : width - 1 - i]) << (8 * (width - 1 - i));
  return v;
}

// The relocations of a section, walked forward as the parser moves.
struct reloc_walk {
  std::span<const eh_frame_reloc> relocs;
  // Index of the first relocation not yet passed. It only grows, so offsets have to be asked about
  // in rising order; any_in looks ahead without moving it.
  size_t next = 0;

  // No relocation of non-zero info lies before `offset`.
  bool none_before(uint64_t offset) {
    for (; next < relocs.size() && relocs[next].offset < offset; ++next)
      if (relocs[next].info) return false;
    return true;
  }
  bool at(uint64_t offset) const {
    // A placeholder counts here as well, since info is not looked at, unlike in none_before and
    // any_in.
    return next < relocs.size() && relocs[next].offset == offset;
  }
  // Skips the relocations in [.., end).
  void skip_to(uint64_t end) {
    while (next < relocs.size() && relocs[next].offset < end) ++next;
  }
  bool any_in(uint64_t begin, uint64_t end) const {
    for (size_t i = next; i < relocs.size() && relocs[i].offset < end; ++i)
      if (relocs[i].offset >= begin && relocs[i].info) return true;
    return false;
  }
};

}  // namespace

bool eh_skip_non_nops(const uint8_t *&pos, const uint8_t *end,
                      unsigned address_width, const uint8_t *&last_non_nop,
                      std::vector<uint32_t> *set_loc_offsets,
                      const uint8_t *base) {
  // This moves only after a complete instruction, so nops between instructions stay and just the
  // trailing run is cut. For the bytes 0c 07 08 00 00 it ends 3 bytes in; when there are only nops
  // it stays at the start.
  last_non_nop = pos;
  while (pos < end) {
    if (*pos == 0) {  // DW_CFA_nop
      ++pos;
      continue;
    }
    if (*pos == 0x01 && set_loc_offsets)
      set_loc_offsets->push_back(uint32_t(pos + 1 - base));
    if (!skip_cfa_op(pos, end, address_width)) return false;
    last_non_nop = pos;
  }
  return true;
}

bool eh_frame_parse(std::span<const uint8_t> data,
                    std::span<const eh_frame_reloc> relocs,
                    const eh_frame_parse_options &opt, eh_frame_parsed &out,
                    std::string &error) {
  out = {};
  const uint8_t *start = data.data();
  const uint64_t size = data.size();
  // `corrupt`: an entry or field runs outside its bounds, or a CIE has
  // a version, augmentation or encoding no unwinder reads; the other
  // reasons (a relocation's place, an instruction) are damage too in an
  // input, but may be in a table the linker made.
  auto fail = [&](const char *why, bool corrupt = false) {
    error = why;
    // The reset has to precede setting corrupt, which it would clear; the caller is left with no
    // half-filled records.
    out = {};
    out.corrupt = corrupt;
    return false;
  };
  // Records keep offsets and sizes in 32 bits.
  if (size > 0xffffffffu) return fail("section too large");
  if (opt.pointer_size == 0) return fail("no pointer size");

  // Counting pass.
  unsigned count = 0, cie_count = 0;
  // A zero length ends the count and is itself counted. Checking each length against the bytes
  // left keeps off within size, so size - off cannot wrap.
  for (uint64_t off = 0;;) {
    if (size - off < 4) break;
    uint32_t length = read32(start + off, opt.big_endian);
    if (length == 0xffffffffu) return fail("64-bit DWARF entry", true);
    ++count;
    if (length == 0) break;
    if (size - off - 4 < 4 || length > size - off - 4)
      return fail("entry runs past the section", true);
    if (read32(start + off + 4, opt.big_endian) == 0) ++cie_count;
    off += 4 + uint64_t(length);
  }

  reloc_walk rw{relocs};
  out.records.reserve(count);
  // CIE records by input offset, for the FDEs' CIE pointers.
  std::unordered_map<uint64_t, int32_t> cie_at;
  for (uint64_t off = 0; off < size;) {
    if (size - off < 4) return fail("truncated entry", true);
    eh_frame_record rec;
    rec.input_offset = uint32_t(off);
    uint32_t length = read32(start + off, opt.big_endian);
    rec.size = length + 4;
    rec.first_reloc = uint32_t(rw.next);
    if (length == 0) {
      rec.terminator = true;
      // Only whole zero words may follow. With the terminator at 0x40, a section of 0x4c bytes
      // passes if the words at 0x44 and 0x48 are zero, while one of 0x4a fails on its last two
      // bytes.
      for (uint64_t z = off; z < size; z += 4)
        if (size - z < 4 || read32(start + z, opt.big_endian) != 0)
          return fail("data after the terminator");
      if (!rw.none_before(size)) return fail("relocation after the terminator");
      out.records.push_back(rec);
      break;
    }
    if (length < 4 || length > size - off - 4) return fail("bad entry length", true);
    const uint8_t *entry = start + off;
    const uint8_t *end = entry + 4 + length;
    const uint8_t *p = entry + 8;
    uint32_t id = read32(entry + 4, opt.big_endian);
    unsigned fde_width;
    std::vector<uint32_t> set_loc;
    const uint8_t *insns;
    eh_frame_cie_summary *sum = nullptr;
    if (id == 0) {
      rec.is_cie = true;
      eh_frame_cie_summary s;
      s.version = *p++;
      if (p > end || (s.version != 1 && s.version != 3 && s.version != 4))
        return fail("bad CIE version", true);
      // The terminating NUL has to lie within 20 bytes, so the length stored below, NUL included,
      // fits its 8-bit field.
      const uint8_t *nul = static_cast<const uint8_t *>(
          memchr(p, 0, std::min<size_t>(20, end - p)));
      if (!nul) return fail("bad augmentation string", true);
      s.augmentation.assign(reinterpret_cast<const char *>(p), nul - p);
      rec.augmentation_string_length = uint8_t(nul - p + 1);
      p = nul + 1;
      if (!rw.none_before(p - start)) return fail("relocation in CIE header");
      bool eh = s.augmentation.starts_with("eh");
      // An "eh" string is followed by one extra pointer, and its letters are not decoded by the
      // loop below.
      if (eh && !skip_bytes(p, end, opt.pointer_size)) return fail("truncated CIE", true);
      if (s.version == 4) {
        if (end - p < 2 || p[0] != opt.pointer_size || p[1] != 0)
          return fail("bad address or segment size");
        p += 2;
      }
      if (!read_uleb(p, end, s.code_align) || !read_sleb(p, end, s.data_align))
        return fail("truncated CIE", true);
      if (s.version == 1) {
        if (p >= end) return fail("truncated CIE", true);
        s.ra_column = *p++;
      } else if (!read_uleb(p, end, s.ra_column)) {
        return fail("truncated CIE", true);
      }
      if (!rw.none_before(p - start)) return fail("relocation in CIE header");
      const uint8_t *aug_start = p;
      size_t letter = 0;
      if (!s.augmentation.empty() && s.augmentation[0] == 'z') {
        if (!read_uleb(p, end, s.augmentation_size)) return fail("truncated CIE", true);
        if (!rw.none_before(p - start)) return fail("relocation in CIE header");
        aug_start = p;
        letter = 1;
      }
      // Each letter's data follows that of the letter before it, so a letter of unknown meaning
      // has to be rejected: the position of everything after it would be lost.
      for (; !eh && letter < s.augmentation.size(); ++letter) {
        switch (s.augmentation[letter]) {
          case 'L':
          case 'R': {
            if (p >= end) return fail("truncated CIE", true);
            uint8_t &enc = s.augmentation[letter] == 'L' ? s.lsda_encoding
                                                         : s.fde_encoding;
            enc = *p;
            if (!eh_encoding_width(enc, opt.pointer_size))
              return fail("bad pointer encoding", true);
            if (!rw.none_before(p + 1 - start)) return fail("relocation on encoding");
            ++p;
            break;
          }
          case 'P': {
            if (p >= end) return fail("truncated CIE", true);
            s.personality_encoding = *p++;
            unsigned w = eh_encoding_width(s.personality_encoding, opt.pointer_size);
            if (!w) return fail("bad personality encoding", true);
            if ((s.personality_encoding & 0x70) == DW_EH_PE_aligned) {
              // Alignment is counted from the start of the section, not of the entry: with w = 8,
              // a field reached at section offset 0x15 moves to 0x18.
              uint64_t at = (p - start + w - 1) / w * w;
              if (at > uint64_t(end - start)) return fail("truncated CIE", true);
              p = start + at;
              if (w == 8) rec.personality_aligned_8 = true;
            }
            rec.personality_offset = uint8_t(p - entry - 8);
            if (!rw.none_before(p - start) || !rw.at(p - start))
              return fail("personality without its relocation");
            // The index is kept, then the cursor steps over this relocation so that later checks
            // do not take it for a stray one.
            s.personality_reloc = int64_t(rw.next);
            rw.skip_to(p - start + 1);
            if (!skip_bytes(p, end, w)) return fail("truncated CIE", true);
            break;
          }
          case 'S': break;
          case 'B':
          case 'G':
            if (opt.aarch64) break;
            return fail("bad augmentation letter", true);
          default: return fail("bad augmentation letter", true);
        }
      }
      rec.augmentation_data_length = uint8_t(p - aug_start);
      // An absolute FDE encoding can be changed in place. Without an 'R' letter one must be
      // inserted, which costs a letter and a data byte, and an empty string needs a 'z' and a size
      // byte too. An aligned personality rules insertion out, since the new bytes could push it
      // off its alignment.
      if (opt.position_independent && opt.pcrel_allowed) {
        if (s.fde_encoding != DW_EH_PE_omit && (s.fde_encoding & 0x70) == 0) {
          rec.make_relative = true;
        } else if (s.fde_encoding == DW_EH_PE_omit &&
                   (s.personality_encoding & 0x70) != DW_EH_PE_aligned) {
          rec.add_fde_encoding = rec.make_relative = true;
          if (s.augmentation.empty()) rec.add_augmentation_size = true;
        }
        if (s.lsda_encoding != DW_EH_PE_omit && (s.lsda_encoding & 0x70) == 0)
          s.can_make_lsda_relative = true;
      }
      // A missing encoding means absolute. It is replaced only now because the choice above has to
      // tell a missing 'R' from an explicit zero.
      if (s.fde_encoding == DW_EH_PE_omit) s.fde_encoding = 0;
      if (rw.any_in(p - start, end - start)) return fail("relocation in CIE instructions");
      fde_width = eh_encoding_width(s.fde_encoding, opt.pointer_size);
      rec.fde_encoding = s.fde_encoding;
      rec.lsda_encoding = s.lsda_encoding;
      rec.summary = int32_t(out.summaries.size());
      out.summaries.push_back(std::move(s));
      sum = &out.summaries.back();
      insns = p;
    } else {
      // The CIE lies `id` bytes before the id field.
      uint64_t cie_off = off + 4 - uint64_t(id);
      if (id > off + 4) return fail("bad CIE pointer", true);
      const auto found = cie_at.find(cie_off);
      if (found == cie_at.end()) return fail("bad CIE pointer", true);
      const int32_t cie_index = rec.cie = found->second;
      const eh_frame_record *cie = &out.records[size_t(cie_index)];
      const eh_frame_cie_summary &cs = out.summaries[cie->summary];
      rec.make_relative = cie->make_relative;
      rec.add_augmentation_size = cie->add_augmentation_size;
      rec.fde_encoding = cs.fde_encoding;
      rec.lsda_encoding = cs.lsda_encoding;
      fde_width = eh_encoding_width(cs.fde_encoding, opt.pointer_size);
      if (!opt.linker_made) {
        // Nothing relocates an FDE's length or CIE pointer; its
        // relocations start with its initial location's.
        if (!rw.none_before(p - start)) return fail("relocation in FDE header");
        rw.skip_to(p - start);
        // Set again because placeholders belonging to the header may have been walked past since
        // the entry began.
        rec.first_reloc = uint32_t(rw.next);
        if (!rw.at(p - start)) return fail("FDE without a relocation at its start");
      }
      if (!fde_width || uint64_t(end - p) < 2 * fde_width) return fail("truncated FDE", true);
      const uint8_t *range = p + fde_width;
      // A zero in the bytes counts as an empty range only when no relocation supplies the value.
      // The record is still added, with no CIE, so that the entry count agrees.
      if (!rw.any_in(range - start, range + fde_width - start) &&
          read_value(range, fde_width, opt.big_endian) == 0) {
        out.map_messages.push_back("discarding zero address range FDE");
        rec.cie = -1;
      }
      const uint8_t *initial = p;
      p += 2 * fde_width;
      uint64_t aug_len = 0;
      bool z = cs.augmentation.starts_with("z");
      if (z && !read_uleb(p, end, aug_len)) return fail("truncated FDE", true);
      if (cs.lsda_encoding != DW_EH_PE_omit) {
        if (cs.can_make_lsda_relative && rw.any_in(p - start, p - start + 1))
          out.records[cie_index].make_lsda_relative = true;
        rec.lsda_offset = uint8_t(p - initial);
        // Without a 'z' there is no length to say where the augmentation data ends, so the rest of
        // the entry is treated as data and no instructions are walked.
        if (!z) aug_len = end - p;
      }
      if (!skip_bytes(p, end, aug_len)) return fail("truncated FDE", true);
      insns = p;
      set_loc.clear();
      const uint8_t *last;
      const uint8_t *q = insns;
      if (!eh_skip_non_nops(q, end, fde_width, last, &set_loc, initial))
        return fail("bad call-frame instruction");
      // Trailing nops are cut from the size, and the writer pads the entry again when its output
      // slot is larger.
      rec.size = uint32_t(last - entry);
      // The writer has to adjust these operands only when they are or become PC-relative; absolute
      // ones survive a move unchanged.
      if (!set_loc.empty() && ((rec.fde_encoding & 0x70) == DW_EH_PE_pcrel || rec.make_relative))
        rec.set_loc = std::move(set_loc);
      rw.skip_to(end - start);
      out.records.push_back(std::move(rec));
      off = end - start;
      continue;
    }
    // CIE instructions: no DW_CFA_set_loc allowed.
    const uint8_t *q = insns, *last;
    std::vector<uint32_t> cie_set_loc;
    if (!eh_skip_non_nops(q, end, fde_width, last, &cie_set_loc, insns) ||
        !cie_set_loc.empty())
      return fail("bad call-frame instruction in CIE");
    size_t insn_len = last - insns;
    // Padding is left out here too, so the summary's length does not depend on how far the CIE was
    // padded.
    sum->length = uint32_t(last - entry - 4);
    sum->initial_insn_length = uint8_t(insn_len);
    sum->initial_instructions.assign(insns, insns + std::min<size_t>(insn_len, 50));
    rec.size = uint32_t(last - entry);
    rw.skip_to(end - start);
    // Registered under its input offset only after the whole CIE has been accepted, for the FDEs
    // that follow.
    cie_at[rec.input_offset] = int32_t(out.records.size());
    out.records.push_back(std::move(rec));
    off = end - start;
  }
  if (out.records.size() != count) return fail("entry count mismatch");
  out.cie_count = cie_count;
  return true;
}
