// The .eh_frame writer: moves kept entries, rewrites lengths, CIE
// pointers, augmentations and pointer encodings, and records the search
// table of .eh_frame_hdr.
#include "objfile/elf-link/elf-eh-frame-write.h"

#include <cstdio>
#include <cstring>

#include "objfile/elf-link/elf-eh-frame-layout.h"
#include "objfile/qel-error.h"

namespace {

// Turns the relocated bytes of one parsed section into their output layout, in place.
// eh_frame_rewrite relies on the records' output offsets and flags being settled beforehand: it
// moves the kept entries first, then visits them in order to write lengths, CIE pointers and
// adjusted pointers. A CIE whose encodings change goes through rewrite_cie, while FDE fields are
// patched directly and can feed the search table. Values are read and written through io in the
// target's byte order, and PC-relative ones are corrected for the distance their field moved.
struct io {
  bool big;
  uint64_t get(const uint8_t *p, unsigned w, bool is_signed) const {
    uint64_t v = 0;
    for (unsigned i = 0; i < w; ++i) v |= uint64_t(p[big ? i : w - 1 - i]) << (8 * (w - 1 - i));
    // Widths below 8 are sign-extended to 64 bits so that address sums wrap correctly: a 4-byte
    // 0xfffffffc becomes -4. The width tests keep the shifts within range.
    if (is_signed && w < 8 && w && (v >> (8 * w - 1)) & 1) v |= ~uint64_t(0) << (8 * w);
    return v;
  }
  void put(uint8_t *p, unsigned w, uint64_t v) const {
    for (unsigned i = 0; i < w; ++i) p[big ? w - 1 - i : i] = uint8_t(v >> (8 * i));
  }
};

void assertion(int line) { _qel_assertion_failed(__FILE_NAME__, line); }

const uint8_t *skip_leb(const uint8_t *p, const uint8_t *end) {
  while (p < end && (*p & 0x80)) ++p;
  return p < end ? p + 1 : end;
}

bool is_signed(uint8_t encoding) { return encoding & 8; }

std::string hex(uint64_t v) {
  char text[24];
  snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(v));
  return text;
}

// Rewrites the augmentation of a CIE whose pointers change; the reason
// when its bytes no longer say what the parser read (a damaged input),
// else empty.
std::string rewrite_cie(const eh_frame_record &r, uint8_t *contents, uint8_t *ent, uint32_t new_size,
                 const eh_frame_write_options &opt, const io &rw) {
  // One bit for each pending change: 1 the FDE encoding, 2 the LSDA encoding, 4 the personality
  // value. Each is cleared when done, and the letter loop stops once none is left.
  unsigned actions = (r.make_relative ? 1 : 0) | (r.make_lsda_relative ? 2 : 0) |
                     (r.personality_pcrel ? 4 : 0);
  // Each addition costs one letter and one data byte, so the entry grows by 2 * extra.
  const unsigned extra = r.add_augmentation_size + r.add_fde_encoding;
  uint8_t *end = ent + new_size;
  uint8_t *p = ent + 8;
  const uint8_t version = *p++;
  uint8_t *letters = p;
  p += r.augmentation_string_length;
  if (p > end) return {};
  if (letters[0] == 'e' && letters[1] == 'h') p += opt.pointer_size;
  if (version == 4) p += 2;
  p = const_cast<uint8_t *>(skip_leb(p, end));
  p = const_cast<uint8_t *>(skip_leb(p, end));
  p = version == 1 ? p + 1 : const_cast<uint8_t *>(skip_leb(p, end));
  if (p >= end) return {};
  if (*letters == 'z') {
    *p++ += uint8_t(extra);
    ++letters;
  }
  uint8_t *data = p;
  if (size_t(end - data) < 2 * extra) return {};
  if (extra) {
    // Open room in the string and at the start of the data.
    const size_t tail = size_t(end - data) - 2 * extra;
    // The data has to move before the string, whose new place overlaps the old start of the data.
    // The last 2 * extra bytes of the entry are lost, so its output size must already include the
    // growth. With both additions an empty string becomes "zR", and the data starts with a size of
    // 1 and the encoding.
    memmove(data + 2 * extra, data, tail);
    memmove(letters + extra, letters, size_t(data - letters));
    data += extra;
    if (r.add_augmentation_size) {
      *letters++ = 'z';
      *data++ = uint8_t(extra - 1);
    }
    if (r.add_fde_encoding) {
      if (!r.make_relative) assertion(2076);
      *letters++ = 'R';
      *data++ = eh_make_pc_relative(0, opt.pointer_size);
      // The inserted encoding is already PC-relative, and letters now points past the 'R', so the
      // loop below sees only the input's own letters.
      actions &= ~1u;
    }
  }
  for (; actions && *letters && data < end; ++letters) {
    switch (*letters) {
      case 'L':
        if (actions & 2) {
          if (*data != r.lsda_encoding) return "CIE LSDA encoding changed while linking";
          *data = eh_make_pc_relative(*data, opt.pointer_size);
          actions &= ~2u;
        }
        ++data;
        break;
      case 'P': {
        uint8_t enc = *data;
        if (r.make_personality_relative) *data = enc = eh_make_pc_relative(enc, opt.pointer_size);
        ++data;
        const unsigned w = eh_encoding_width(enc, opt.pointer_size);
        if (!w) return "CIE personality pointer has an unknown encoding";
        if (((enc & 0x70) == DW_EH_PE_pcrel) != r.personality_pcrel)
          return "CIE personality encoding changed while linking";
        // Rounded from the start of the section, as the parser does, so both find the same field.
        if ((enc & 0x70) == DW_EH_PE_aligned && w)
          data = contents + (size_t(data - contents) + w - 1) / w * w;
        if (data + w > end) return {};
        if (actions & 4) {
          // An absolute value becomes its distance from the field's output address. One that was
          // PC-relative is corrected for the field's move, which includes the bytes inserted ahead
          // of it: from 0x40 to 0x28 with extra = 0 adds 0x18.
          uint64_t v = rw.get(data, w, is_signed(enc));
          if (r.make_personality_relative)
            v -= opt.section_address + uint64_t(data - contents);
          else
            v += uint64_t(r.input_offset) - r.output_offset - 2 * extra;
          rw.put(data, w, v);
          actions &= ~4u;
        }
        data += w;
        break;
      }
      case 'R':
        if (actions & 1) {
          if (*data != r.fde_encoding) return "CIE FDE encoding changed while linking";
          *data = eh_make_pc_relative(*data, opt.pointer_size);
          actions &= ~1u;
        }
        ++data;
        break;
      case 'S':
      case 'B':
      case 'G':
        break;
      default:
        return std::string("CIE has an unknown augmentation letter");
    }
  }
  return {};
}

}  // namespace

uint8_t eh_make_pc_relative(uint8_t encoding, unsigned pointer_size) {
  // A plain pointer, indirect or not, gets an explicit signed format of its size: with 8-byte
  // pointers 0 becomes 0x1c and 0x80 becomes 0x9c. Other formats just gain the PC-relative bit.
  if ((encoding & 0x7f) == 0)
    encoding += pointer_size == 2 ? 0x0a : pointer_size == 4 ? 0x0b : 0x0c;
  return encoding | DW_EH_PE_pcrel;
}

bool eh_frame_rewrite(const eh_frame_parsed &parsed, std::vector<uint8_t> &contents,
                      const eh_frame_write_options &opt, std::vector<eh_frame_hdr_entry> *table,
                      std::vector<std::string> &messages, std::string &error) {
  if (!opt.pointer_size) assertion(1969);
  const io rw{opt.big_endian};
  const auto &recs = parsed.records;
  const uint32_t new_size = parsed.discarded_once ? parsed.new_size : uint32_t(contents.size());
  if (contents.size() < new_size) contents.resize(new_size, 0);

  // Entries moving up are copied from last to first, then those moving down from first to last, so
  // none lands on bytes still to be moved. This needs output offsets that rise in record order.
  for (size_t i = recs.size(); i-- > 0;)
    if (!recs[i].removed && recs[i].output_offset > recs[i].input_offset)
      memmove(&contents[recs[i].output_offset], &contents[recs[i].input_offset], recs[i].size);
  for (const eh_frame_record &r : recs)
    if (!r.removed && r.output_offset < r.input_offset)
      memmove(&contents[r.output_offset], &contents[r.input_offset], r.size);

  bool ok = true;
  uint8_t *const buf = contents.data();
  for (size_t i = 0; i < recs.size(); ++i) {
    const eh_frame_record &r = recs[i];
    if (r.removed) continue;
    if (r.terminator) {
      if (i + 1 != recs.size()) {
        error = "terminator at offset " + hex(r.input_offset) + " ahead of other entries";
        return false;
      }
      continue;
    }
    uint32_t next = new_size;
    for (size_t j = i + 1; j < recs.size(); ++j)
      if (!recs[j].removed) {
        next = recs[j].output_offset;
        break;
      }
    // An entry reaches to the next kept one, or to the section's end, so its length takes in the
    // padding: entries at 0x18 and 0x40 give a size of 0x28 and a length of 0x24.
    const uint32_t size = next - r.output_offset;
    uint8_t *ent = buf + r.output_offset;
    rw.put(ent, 4, size - 4);
    // Zero is DW_CFA_nop. This clears stale bytes and has to precede rewrite_cie, which shifts
    // data into the tail.
    if (size > r.size) memset(ent + r.size, 0, size - r.size);

    if (r.is_cie) {
      if (r.make_relative || r.make_lsda_relative || r.personality_pcrel) {
        std::string why = rewrite_cie(r, buf, ent, size, opt, rw);
        if (!why.empty()) {
          error = why + " (CIE at offset " + hex(r.input_offset) + ")";
          return false;
        }
      }
      continue;
    }
    const eh_frame_parsed &owner = r.kept_in ? *r.kept_in : parsed;
    const int32_t cie_index = r.kept >= 0 ? r.kept : r.cie;
    if (cie_index < 0 || size_t(cie_index) >= owner.records.size()) continue;
    const eh_frame_record &cie = owner.records[cie_index];
    // The CIE may sit in another input section, so both ends are measured from the start of the
    // output section. An FDE at 0x30 in a section placed at 0x100, with its CIE at output offset
    // 0, stores 0x134.
    rw.put(ent + 4, 4,
           (r.output_offset + eh_frame_position(parsed) + 4) -
               (cie.output_offset + eh_frame_position(owner)));
    if (opt.relocatable) continue;

    const unsigned w = eh_encoding_width(r.fde_encoding, opt.pointer_size);
    if (!w || 8u + 2 * w > size) continue;
    uint8_t *p = ent + 8;
    uint64_t value = rw.get(p, w, is_signed(r.fde_encoding));
    // value is what goes back into the field, while address is the absolute location for the
    // search table. A zero is left as it is.
    uint64_t address = value;
    if (value) {
      switch (r.fde_encoding & 0x70) {
        case DW_EH_PE_pcrel:
          value += uint64_t(r.input_offset) - r.output_offset;
          // The stored distance still refers to the input place, so the address is taken from
          // there. With the section at 0x1000 and the entry going from 0x40 to 0x28, 0xfb8 gives
          // 0x2000, and the field becomes 0xfd0.
          address = address + opt.section_address + r.input_offset + 8;
          break;
        case 0x30:  // data-relative
          messages.push_back("DW_EH_PE_datarel unspecified for this architecture");
          if (!opt.got_address) {
            error = "DW_EH_PE_datarel unspecified for this architecture";
            ok = false;
          } else {
            address += *opt.got_address;
          }
          break;
        case 0x20:  // text-relative
          // No text base to index by: the search table cannot hold it.
          if (table) {
            error = "FDE at offset " + hex(r.input_offset) +
                    " uses a text-relative pointer encoding, which .eh_frame_hdr cannot index";
            return false;
          }
          break;
        default:
          break;
      }
      if (r.make_relative) value -= opt.section_address + r.output_offset + 8;
      rw.put(p, w, value);
    }
    if (table) {
      // Sign extension can leave high bits set, which a 32-bit address must not carry.
      if (opt.pointer_size == 4) address &= 0xffffffffu;
      table->push_back({address, rw.get(p + w, w, false), opt.section_address + r.output_offset});
    }
    if (r.lsda_encoding != DW_EH_PE_omit &&
        ((r.lsda_encoding & 0x70) == DW_EH_PE_pcrel || cie.make_lsda_relative)) {
      const unsigned lw = eh_encoding_width(r.lsda_encoding, opt.pointer_size);
      uint8_t *lp = p + r.lsda_offset;
      if (lw && lp + lw <= ent + size) {
        uint64_t v = rw.get(lp, lw, is_signed(r.lsda_encoding));
        // A zero means the FDE has no LSDA, and adjusting it would make it point somewhere.
        if (v) {
          if ((r.lsda_encoding & 0x70) == DW_EH_PE_pcrel)
            v += uint64_t(r.input_offset) - r.output_offset;
          else
            v -= opt.section_address + r.output_offset + 8 + r.lsda_offset;
          rw.put(lp, lw, v);
        }
      }
    } else if (r.add_augmentation_size) {
      // The CIE gained a 'z', so the FDE needs an augmentation length after its range. The
      // instructions move up one byte and the length is zero.
      uint8_t *at = p + 2 * w;
      memmove(at + 1, at, size_t(ent + size - at - 1));
      *at = 0;
    }
    // The offsets were recorded from the input's initial location, so base includes the byte
    // inserted above.
    const uint32_t base = r.output_offset + 8 + r.add_augmentation_size;
    for (uint32_t off : r.set_loc) {
      uint8_t *q = buf + base + off;
      if (q + w > ent + size) break;
      uint64_t v = rw.get(q, w, is_signed(r.fde_encoding));
      if (!v) continue;
      if ((r.fde_encoding & 0x70) == DW_EH_PE_pcrel) v += uint64_t(r.input_offset) + 8 - base;
      if (r.make_relative) v -= opt.section_address + base + off;
      rw.put(q, w, v);
    }
  }
  // Shrinking has to wait until now, because entries may have been moved down from beyond the new
  // end.
  contents.resize(new_size);
  return ok;
}
