// The segment map of an ELF executable, shared object or core file being
// written: which segments it has and which sections each holds, and the
// number of program headers it needs before the map exists.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/elf-link/elf-eh-frame-entry.h"
#include "objfile/elf-link/elf-eh-frame.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "objfile/qel-util.h"

namespace {



// The link's .eh_frame_hdr, when it has one (an ELF link table that
// recorded it).
asection *eh_frame_hdr_of(qel_link_info *link) {
  elf_linker_hash_table *t = link ? elf_link_table_of(link) : nullptr;
  return t && t->eh_frame_hdr.table ? _qel_elf_eh_frame_hdr_section(link) : nullptr;
}

bool loaded_with_size(asection *s) {
  return s && (s->flags & SECTION_LOADED) && s->size != 0;
}

// Dereferences the ELF section data directly, so the section must have some attached.
const Elf_Internal_Shdr &hdr_of(const asection *s) {
  return elf_section_data(s)->this_hdr;
}

// Converts the segments the library's user recorded into the map.
bool adopt_requests(qel *file) {
  elf_output_state *o = elf_tdata(file)->o;
  // Requests are appended in their recorded order. New segments come zeroed, so the last one's
  // null next field ends the list. If an allocation fails partway, the entries already linked stay
  // in segment_map.
  elf_output_segment **tail = &o->segment_map;
  for (qel_program_header_request *r = o->program_header_requests; r;
       r = r->next) {
    elf_output_segment *m = _qel_elf_new_segment(file, r->count);
    if (!m) return false;
    m->p_type = r->p_type;
    m->p_flags = r->p_flags;
    m->p_paddr = r->p_paddr;
    // The values are copied either way; these flags tell later code whether the flags and physical
    // address were really requested or are to be worked out.
    if (r->p_flags_valid) m->flags |= SEG_FLAGS_SET;
    if (r->p_paddr_valid) m->flags |= SEG_PADDR_SET;
    if (r->includes_filehdr) m->flags |= SEG_HOLDS_FILE_HEADER;
    if (r->includes_phdrs) m->flags |= SEG_HOLDS_PROGRAM_HEADERS;
    m->count = r->count;
    if (r->count) memcpy(m->sections, r->sections, r->count * sizeof(asection *));
    *tail = m;
    tail = &m->next;
  }
  return true;
}

// Names the thread-local input that made note section `note` so.
void report_tls_note(qel_link_info *link, qel *file, asection *note) {
  // Blames the first thread-local input placed in the note. Without a link, or when no such input
  // is found, the message names the note section itself; both paths set the same error.
  if (link)
    for (asection *in : _qel_elf_placed_inputs(link, note))
      if (in->flags & SECTION_TLS) {
        _qel_report_error("%pB: section `%pA' is thread-local (SHF_TLS) and goes to note "
                          "section `%s'",
                          in->owner, in, note->name);
        qel_set_error(QEL_E_BAD_VALUE);
        return;
      }
  _qel_report_error("%pB: note section `%pA' is thread-local (SHF_TLS)", file, note);
  qel_set_error(QEL_E_BAD_VALUE);
}

// Takes the half-open range [from, to) of `sections`, so from 2 to 5 copies entries 2, 3 and 4. An
// empty range gives a segment with no sections. Returns null when allocation fails.
elf_output_segment *segment_of(qel *file, uint64_t type,
                               const std::vector<asection *> &sections,
                               size_t from, size_t to) {
  elf_output_segment *m = _qel_elf_new_segment(file, unsigned(to - from));
  if (!m) return nullptr;
  m->p_type = type;
  m->count = unsigned(to - from);
  for (size_t i = from; i < to; i++) m->sections[i - from] = sections[i];
  return m;
}

// A null section is accepted and gives a segment with no sections, as used for PT_PHDR,
// PT_GNU_STACK, PT_GNU_RELRO and a PT_LOAD that holds just the headers.
elf_output_segment *single(qel *file, uint64_t type, asection *s) {
  std::vector<asection *> one;
  if (s) one.push_back(s);
  return segment_of(file, type, one, 0, one.size());
}

}  // namespace

// The struct already has room for one section pointer, so a count of 3 adds two more, while 0 and
// 1 both take the plain struct size. Without the test for zero, count - 1 would wrap to a huge
// unsigned value. The segment's own count field is left at zero for the caller to fill in.
elf_output_segment *_qel_elf_new_segment(qel *file, unsigned int count) {
  size_t bytes = sizeof(elf_output_segment) +
                 (count ? count - 1 : 0) * sizeof(asection *);
  return static_cast<elf_output_segment *>(qel_arena_alloc_zeroed(file, bytes));
}

// qsort comparator giving the order in which PT_LOAD segments are cut: load address, then virtual
// address, then zero-fill sections last, then smaller loaded size first. Empty sections must
// precede a sized one at the same address; otherwise the sized one's end would lie past the empty
// one's start and force a new segment.
int _qel_elf_compare_sections_for_segments(const void *a, const void *b) {
  const asection *x = *static_cast<asection *const *>(a);
  const asection *y = *static_cast<asection *const *>(b);
  if (x->lma != y->lma) return x->lma < y->lma ? -1 : 1;
  if (x->vma != y->vma) return x->vma < y->vma ? -1 : 1;
  // Thread-local sections are left out, so an unloaded .tbss is not pushed behind the loaded data
  // that shares its address.
  auto zero_fill = [](const asection *s) {
    return !(s->flags & (SECTION_LOADED | SECTION_TLS)) && s->size != 0;
  };
  if (zero_fill(x) != zero_fill(y)) return zero_fill(x) ? 1 : -1;
  qel_size_type sx = (x->flags & SECTION_LOADED) ? x->size : 0;
  qel_size_type sy = (y->flags & SECTION_LOADED) ? y->size : 0;
  if (sx != sy) return sx < sy ? -1 : 1;
  // qsort is not stable, so the list position settles remaining ties and keeps the output
  // repeatable. The 64-bit difference keeps the sign right for any two 32-bit positions.
  int64_t d = int64_t(x->target_index) - int64_t(y->target_index);
  return d < 0 ? -1 : d > 0 ? 1 : 0;
}

// Estimates the header table's size by counting the segments the sections are likely to need,
// because the layout needs that size before a map exists. With a loaded .interp, a .dynamic and
// stack flags and nothing else, the count is 4 + 1 + 1 = 6, or 336 bytes with 56-byte ELF64
// headers. It can also change sections: GNU_MBIND ones may have their alignment raised.
qel_size_type get_program_header_size(qel *file, qel_link_info *link) {
  elf_file_data *data = elf_tdata(file);
  elf_output_state *o = data->o;
  const elf_backend_data *bed = get_elf_backend_data(file);
  int count = 2;
  // The two extra headers match the PT_PHDR and PT_INTERP that the map builder creates for a
  // loaded .interp.
  if (loaded_with_size(qel_section_named(file, ".interp"))) count = 4;
  if (qel_section_named(file, ".dynamic")) count++;
  if (link && (link->flags & LINK_RELRO)) count++;
  if (eh_frame_hdr_of(link)) count++;
  if (o->sframe_section) count++;
  if (o->stack_flags) count++;
  asection *prop = qel_section_named(file, ".note.gnu.property");
  if (prop && prop->size) count++;
  bool tls = false;
  asection *prev_note = nullptr;
  for (asection *s = file->sections_first; s; s = s->next) {
    bool note = (s->flags & SECTION_LOADED) && s->section_data &&
                hdr_of(s).sh_type == SHT_NOTE;
    if (note) {
      // Neighbouring notes of equal alignment share one PT_NOTE. Alignment powers 2, 2, 3 count as
      // two segments, and a section that is not a loaded note ends the run.
      if (!prev_note || prev_note->alignment_power != s->alignment_power)
        count++;
      prev_note = s;
    } else {
      prev_note = nullptr;
    }
    if (s->flags & SECTION_TLS) tls = true;
  }
  if (tls) count++;
  if ((file->flags & FILE_DEMAND_PAGED) && (data->flags & ELF_HAS_GNU_MBIND)) {
    qel_vma common = link && link->common_page_size ? link->common_page_size
                                                     : bed->page_size_common;
    for (asection *s = file->sections_first; s; s = s->next) {
      if (!s->section_data || !(hdr_of(s).sh_flags & SHF_GNU_MBIND)) continue;
      // Each of these sections gets a segment of its own, so it is aligned to at least the common
      // page size: 4096 gives power 12. A larger alignment is kept.
      unsigned power = qel_ceil_log2(common);
      if (s->alignment_power < power) s->alignment_power = power;
      // An out-of-range sh_info is reported but does not stop the sizing. The map builder skips
      // the same sections, so the two agree.
      if (hdr_of(s).sh_info <= 4096)
        count++;
      else
        _qel_report_error(
            "%pB: GNU_MBIND section `%pA' has invalid sh_info field: %d", file,
            s, int(hdr_of(s).sh_info));
    }
  }
  if (bed->extra_program_headers) {
    int extra = bed->extra_program_headers(file, link);
    if (extra == -1) QEL_INTERNAL_ERROR();
    count += extra;
  }
  return qel_size_type(count) * bed->class_info->phdr_bytes;
}

// Works in stages: adopt recorded requests, otherwise build a map from the allocated sections,
// then prune it, let the backend adjust it and store the exact header size. A map that already
// exists is not rebuilt, though pruning and the backend hook still run on it.
bool _qel_elf_build_segment_map(qel *file, qel_link_info *link,
                                unsigned int relr_request) {
  elf_file_data *data = elf_tdata(file);
  elf_output_state *o = data->o;
  const elf_backend_data *bed = get_elf_backend_data(file);
  unsigned octets = qel_octets_per_byte_of(file, nullptr);
  // Sizes are divided by this below, so zero must not get through.
  if (!octets) octets = 1;

  if (!o->segment_map && o->program_header_requests && !adopt_requests(file))
    return false;
  if (link) {
    // Must be decided before the sections produce a map, since afterwards the two cases look
    // alike. The pruning step reads this flag to keep empty PT_LOAD segments that were asked for.
    if (o->segment_map)
      link->flags2 |= LINK2_SEGMENT_MAP_GIVEN;
    else
      link->flags2 &= ~LINK2_SEGMENT_MAP_GIVEN;
    // Packed relative relocations are sized from the addresses laid out
    // so far; the caller lays out again while .relr.dyn changes size.
    if (relr_request && (link->flags & LINK_RELR) && elf_backend_hook_built(bed->size_relr)) {
      bool again = false;
      if (!bed->size_relr(file, link, &again))
        link->callbacks->fatal_message(link, "%P: failed to size relative relocations\n");
    }
  }

  if (!o->segment_map && file->sections_first) {
    std::vector<asection *> sorted;
    qel_vma wrapped_end = 0;
    unsigned address_bits = bed->class_info->address_bits;
    // Shifting a 64-bit value by 64 is undefined, hence the separate case. For 32 address bits the
    // mask is 0xffffffff.
    qel_vma mask = address_bits >= 64 ? ~qel_vma(0)
                                      : (qel_vma(1) << address_bits) - 1;
    uint32_t position = 0;
    for (asection *s = file->sections_first; s; s = s->next) {
      if (!(s->flags & SECTION_ALLOCATED)) continue;
      // The comparator uses this position as its last key, so it must be set before the qsort.
      s->target_index = position++;
      // Detects a section that runs past the top of the address space. With 32 bits, vma
      // 0xfffff000 and size 0x3000 end at 0x2000 after masking, so low memory up to there is taken
      // and the headers must not be put in it.
      qel_vma end = (s->vma + s->size) & mask;
      if (s->size && end < s->vma && (wrapped_end == 0 || end < wrapped_end))
        wrapped_end = end;
      sorted.push_back(s);
    }
    QEL_ASSERT(sorted.size() <= file->section_count);
    qsort(sorted.data(), sorted.size(), sizeof(asection *),
          _qel_elf_compare_sections_for_segments);

    // -1 means no size has been fixed yet, so the estimate stands in.
    qel_size_type phdr_bytes = o->program_header_size != -1
                                   ? qel_size_type(o->program_header_size)
                                   : get_program_header_size(file, link);
    qel_vma page = link && link->max_page_size ? link->max_page_size
                                               : bed->page_size_max;
    // The masks built from page - 1 need a power of two; 1 turns rounding into a no-op and avoids
    // a modulo by zero.
    if (page < 1) page = 1;
    qel_vma header_end = (phdr_bytes + bed->class_info->ehdr_bytes) / octets;

    std::vector<elf_output_segment *> map;
    // The headers fit in front of the first section when its offset within the page is at least
    // theirs. With header_end 0x190 and 0x1000 pages, a first address of 0x4001c8 leaves room
    // (0x1c8), while 0x400000 does not.
    bool headers_in_segment =
        (link && (link->flags2 & LINK2_LOAD_PROGRAM_HEADERS)) ||
        (!sorted.empty() && header_end % page <= sorted[0]->lma % page);

    asection *interp = qel_section_named(file, ".interp");
    if (loaded_with_size(interp)) {
      // ELF requires PT_PHDR and PT_INTERP to come before any PT_LOAD. PT_PHDR also requires the
      // headers to be part of the memory image, which is why headers_in_segment is turned on here.
      elf_output_segment *m = single(file, PT_PHDR, nullptr);
      if (!m) return false;
      m->p_flags = PF_R;
      m->flags |= SEG_FLAGS_SET | SEG_HOLDS_PROGRAM_HEADERS;
      map.push_back(m);
      if (!(m = single(file, PT_INTERP, interp))) return false;
      map.push_back(m);
      headers_in_segment = true;
    }
    asection *dynamic = qel_section_named(file, ".dynamic");
    if (dynamic && !(dynamic->flags & SECTION_LOADED)) dynamic = nullptr;
    // Overrides both earlier decisions: without demand paging the headers are not put in a
    // PT_LOAD.
    if (!(file->flags & FILE_DEMAND_PAGED)) headers_in_segment = false;

    if (headers_in_segment && !sorted.empty()) {
      asection *first = sorted[0];
      // The page where the headers would start: 0x4001c8 - 0x190 = 0x400038, rounded down to
      // 0x400000. The subtraction can wrap when the first section lies too low; the comparisons
      // with first->lma below catch that.
      qel_vma header_address = ((first->lma - header_end) & ~(page - 1)) & mask;
      bool separate = false;
      if (link && (link->flags & LINK_SEPARATE_CODE) &&
          (first->flags & SECTION_CODE)) {
        separate = !(link->flags & LINK_NO_HEADER_SEGMENT);
        // Moves the headers down a page so that they do not share one with code. For a first
        // section at 0x200 the header address is 0, with no page below it, so the headers stay
        // with the code.
        if ((header_end & ~(page - 1)) == (first->lma & ~(page - 1))) {
          if (header_address >= page)
            header_address -= page;
          else
            separate = false;
        }
      }
      headers_in_segment = false;
      if (header_address <= first->lma && header_end <= first->lma) {
        // Headers starting below wrapped_end would overlap the section that wrapped round to low
        // memory.
        headers_in_segment = wrapped_end <= header_address;
        if (headers_in_segment && separate) {
          elf_output_segment *m = single(file, PT_LOAD, nullptr);
          if (!m) return false;
          m->flags |= SEG_HOLDS_FILE_HEADER | SEG_HOLDS_PROGRAM_HEADERS |
                      SEG_PADDR_SET;
          // With no sections to take addresses from, this segment needs them set explicitly. The
          // physical address is converted back to octets, and the virtual one comes from vma
          // because it may differ from lma.
          m->p_paddr = header_address * octets;
          m->p_vaddr_offset = (first->vma - header_end) & ~(page - 1);
          map.push_back(m);
          // Cleared so that the first flushed PT_LOAD does not claim the headers a second time.
          headers_in_segment = false;
        }
      }
    }

    // PT_LOAD segments.
    bool demand = (file->flags & FILE_DEMAND_PAGED) != 0;
    // Sections from `start` up to the current index form the open segment; `writable` and `code`
    // describe what it holds so far.
    size_t start = 0;
    bool writable = false, code = false;
    // An unloaded thread-local section takes no room in the memory image. With .tbss at 0x2000,
    // the next section may also start at 0x2000 without counting as an overlap.
    auto loaded_size = [&](asection *s) -> qel_size_type {
      if ((s->flags & SECTION_TLS) && !(s->flags & SECTION_LOADED)) return 0;
      return s->size / octets;
    };
    // Closes the open segment just before index `end`. The first PT_LOAD flushed takes the file
    // and program headers if they are still to be placed.
    auto flush = [&](size_t end) {
      elf_output_segment *m = segment_of(file, PT_LOAD, sorted, start, end);
      if (!m) return false;
      if (headers_in_segment) {
        m->flags |= SEG_HOLDS_FILE_HEADER | SEG_HOLDS_PROGRAM_HEADERS;
        headers_in_segment = false;
      }
      map.push_back(m);
      return true;
    };
    for (size_t i = 0; i < sorted.size(); i++) {
      asection *s = sorted[i];
      if (i == 0) {
        writable = !(s->flags & SECTION_READ_ONLY);
        code = (s->flags & SECTION_CODE) != 0;
        continue;
      }
      asection *prev = sorted[i - 1];
      bool brk = false;
      qel_vma prev_end = prev->lma + loaded_size(prev);
      bool this_code = (s->flags & SECTION_CODE) != 0;
      // A segment has one virtual and one physical start, so the distance between the two must be
      // the same for all its sections.
      if (s->lma - s->vma != prev->lma - prev->vma) {
        brk = true;
      } else if (prev_end < prev->lma || prev_end > s->lma) {
        // The previous section's end has wrapped or lies beyond this section's start; one segment
        // cannot hold both in ascending order.
        brk = true;
      } else if (!(demand && (prev_end & ~(page - 1)) == (s->lma & ~(page - 1)))) {
        // Reached unless demand paging puts both sections on one page, in which case they stay
        // together whatever their permissions. A gap splits the segment once it skips a whole
        // page: after an end of 0x401234 with 0x1000 pages, rounded is 0x402000, so a section at
        // 0x403000 starts a new segment and one at 0x402800 need not.
        qel_vma rounded = (prev_end + page - 1) & ~(page - 1);
        // Zero-fill memory can exist just at a segment's end, where the memory size exceeds the
        // file size, so loaded contents cannot follow it in the same segment.
        bool prev_plain = !(prev->flags & (SECTION_LOADED | SECTION_TLS));
        bool this_loaded = (s->flags & (SECTION_LOADED | SECTION_TLS)) != 0;
        if (s->lma >= rounded + page)
          brk = true;
        else if (prev_plain && this_loaded)
          brk = true;
        else if (demand && link && (link->flags & LINK_SEPARATE_CODE) &&
                 this_code != code)
          brk = true;
        else if (demand && !writable && !(s->flags & SECTION_READ_ONLY))
          brk = true;
      }
      if (brk) {
        if (!flush(i)) return false;
        start = i;
        writable = !(s->flags & SECTION_READ_ONLY);
        code = this_code;
      } else {
        // These flags are turned on but not off within a segment. Once it is writable, a later
        // read-only section causes no split by itself.
        if (!(s->flags & SECTION_READ_ONLY)) writable = true;
        if (this_code) code = true;
      }
    }
    if (start < sorted.size()) {
      // A final segment holding nothing but .tbss would occupy no memory, so no PT_LOAD is made;
      // PT_TLS still describes the section.
      bool lone_tbss = sorted.size() - start == 1 &&
                       (sorted[start]->flags & SECTION_TLS) &&
                       !(sorted[start]->flags & SECTION_LOADED);
      if (!lone_tbss && !flush(sorted.size())) return false;
    }

    if (dynamic) {
      elf_output_segment *m = single(file, PT_DYNAMIC, dynamic);
      if (!m) return false;
      map.push_back(m);
    }

    // Notes, TLS and GNU_MBIND.
    asection *first_tls = nullptr;
    unsigned tls_count = 0;
    asection *first_mbind = nullptr;
    for (asection *s = file->sections_first; s;) {
      bool note = (s->flags & SECTION_LOADED) && hdr_of(s).sh_type == SHT_NOTE;
      if (note) {
        std::vector<asection *> run{s};
        asection *t = s->next;
        while (t && (t->flags & SECTION_LOADED) &&
               hdr_of(t).sh_type == SHT_NOTE &&
               t->alignment_power == s->alignment_power) {
          asection *last = run.back();
          qel_vma align = qel_vma(1) << t->alignment_power;
          // Notes are read as one continuous run, so the next must begin exactly where alignment
          // puts it. After an end of 0x2fc with 8-byte alignment that is 0x300; any other address
          // starts a new PT_NOTE.
          qel_vma expected = (last->lma + last->size + align - 1) & ~(align - 1);
          if (t->lma != expected) break;
          run.push_back(t);
          t = t->next;
        }
        // A note cannot be thread-local: only a damaged input makes one
        // (its flags, or a thread-local section given a note's name).
        for (asection *r : run)
          if (r->flags & SECTION_TLS) {
            report_tls_note(link, file, r);
            return false;
          }
        elf_output_segment *m = segment_of(file, PT_NOTE, run, 0, run.size());
        if (!m) return false;
        map.push_back(m);
        for (asection *r : run) {
          if (r->flags & SECTION_TLS) {
            if (!first_tls) first_tls = r;
            tls_count++;
          }
        }
        s = t;
        continue;
      }
      if (s->flags & SECTION_TLS) {
        if (!first_tls) first_tls = s;
        tls_count++;
      }
      if (!first_mbind && (hdr_of(s).sh_flags & SHF_GNU_MBIND)) first_mbind = s;
      s = s->next;
    }
    if (first_tls) {
      std::vector<asection *> run;
      asection *s = first_tls;
      // PT_TLS covers one contiguous stretch, so the tls_count sections from the first one on must
      // all be thread-local. With .tdata, .data, .tbss the count is 2 and the second step meets
      // .data, which fails the build after listing the sections involved.
      for (unsigned k = 0; k < tls_count && s; k++, s = s->next) {
        if (!(s->flags & SECTION_TLS)) {
          _qel_report_error("%pB: TLS sections are not adjacent:", file);
          unsigned shown = 0;
          for (asection *t = first_tls; t && shown < tls_count; t = t->next) {
            if (t->flags & SECTION_TLS) {
              _qel_report_error("\t    TLS: %pA", t);
              shown++;
            } else {
              _qel_report_error("\tnon-TLS: %pA", t);
            }
          }
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        run.push_back(s);
      }
      elf_output_segment *m = segment_of(file, PT_TLS, run, 0, run.size());
      if (!m) return false;
      m->p_flags = PF_R;
      m->flags |= SEG_FLAGS_SET;
      map.push_back(m);
    }
    if (demand && (data->flags & ELF_HAS_GNU_MBIND)) {
      for (asection *s = first_mbind; s; s = s->next) {
        const Elf_Internal_Shdr &h = hdr_of(s);
        if (!(h.sh_flags & SHF_GNU_MBIND) || h.sh_info > 4096) continue;
        // The segment type encodes sh_info: a value of 3 gives PT_GNU_MBIND_LO + 3. Each section
        // gets its own segment, even beside another with the same value.
        elf_output_segment *m = single(file, PT_GNU_MBIND_LO + h.sh_info, s);
        if (!m) return false;
        m->flags |= SEG_FLAGS_SET;
        m->p_flags = ((s->flags & SECTION_CODE) ? PF_X : 0) |
                     ((s->flags & SECTION_READ_ONLY) ? PF_R : PF_R | PF_W);
        map.push_back(m);
      }
    }

    asection *prop = qel_section_named(file, ".note.gnu.property");
    if (prop && prop->size) {
      elf_output_segment *m = single(file, PT_GNU_PROPERTY, prop);
      if (!m) return false;
      m->p_flags = PF_R;
      m->flags |= SEG_FLAGS_SET;
      map.push_back(m);
    }
    if (asection *hdr = eh_frame_hdr_of(link)) {
      // Falls back to the section itself when it has not been assigned to an output section.
      asection *out = hdr->output_section ? hdr->output_section : hdr;
      if (out->flags & SECTION_LOADED) {
        elf_output_segment *m = single(file, PT_GNU_EH_FRAME, out);
        if (!m) return false;
        map.push_back(m);
      }
    }
    if (o->sframe_section && (o->sframe_section->flags & SECTION_LOADED) &&
        o->sframe_size) {
      elf_output_segment *m = single(file, PT_GNU_SFRAME, o->sframe_section);
      if (!m) return false;
      map.push_back(m);
    }
    // PT_GNU_STACK covers no sections; it carries the stack's permissions and, for a positive
    // stack_size, its size.
    if (o->stack_flags) {
      elf_output_segment *m = single(file, PT_GNU_STACK, nullptr);
      if (!m) return false;
      m->p_flags = o->stack_flags;
      m->flags |= SEG_FLAGS_SET;
      m->p_align = bed->stack_align;
      if (bed->stack_align) m->flags |= SEG_ALIGN_SET;
      if (link && link->stack_size > 0) {
        m->p_size = uint64_t(link->stack_size);
        m->flags |= SEG_SIZE_SET;
      }
      map.push_back(m);
    }
    // Must run after the PT_LOADs are in `map`. PT_GNU_RELRO is added when a PT_LOAD whose first
    // section starts inside [relro_start, relro_end) has a loaded, non-empty section with
    // contents; otherwise there is nothing to protect.
    if (link && (link->flags & LINK_RELRO)) {
      bool found = false;
      for (elf_output_segment *m : map) {
        if (m->p_type != PT_LOAD || !m->count) continue;
        qel_vma v = m->sections[0]->vma;
        if (v < link->relro_start || v >= link->relro_end) continue;
        for (unsigned k = 0; k < m->count; k++) {
          asection *s = m->sections[k];
          if (s->size && (s->flags & SECTION_LOADED) &&
              (s->flags & SECTION_HAS_CONTENTS))
            found = true;
        }
      }
      if (found) {
        elf_output_segment *m = single(file, PT_GNU_RELRO, nullptr);
        if (!m) return false;
        map.push_back(m);
      }
    }
    // Linked in at the very end, so a failure above leaves segment_map null rather than half
    // built.
    elf_output_segment **tail = &o->segment_map;
    for (elf_output_segment *m : map) {
      *tail = m;
      tail = &m->next;
    }
    *tail = nullptr;
  }

  // Tidy.
  bool given = link && (link->flags2 & LINK2_SEGMENT_MAP_GIVEN);
  unsigned segments = 0;
  // Walks by the address of each link, so an entry can be unhooked without tracking its
  // predecessor. Remaining sections are compacted in place, keeping their order.
  for (elf_output_segment **p = &o->segment_map; *p;) {
    elf_output_segment *m = *p;
    unsigned kept = 0;
    for (unsigned k = 0; k < m->count; k++) {
      asection *s = m->sections[k];
      if (s->flags & SECTION_EXCLUDED) continue;
      // Just PT_LOAD demands allocated sections; other segment types lose excluded ones alone.
      if (m->p_type == PT_LOAD && !(s->flags & SECTION_ALLOCATED)) continue;
      m->sections[kept++] = s;
    }
    m->count = kept;
    if (m->p_type == PT_LOAD && m->count == 0 &&
        !(m->flags & SEG_HOLDS_PROGRAM_HEADERS) && !given) {
      *p = m->next;
      continue;
    }
    segments++;
    p = &m->next;
  }
  if (bed->adjust_segment_map && !bed->adjust_segment_map(file, link))
    return false;
  // Counted afresh because the backend hook may have added or removed segments.
  segments = 0;
  for (elf_output_segment *m = o->segment_map; m; m = m->next) segments++;
  // Replaces the estimate, so a later layout pass uses the real size: 9 segments of 56 bytes give
  // 504.
  o->program_header_size = int64_t(segments) * bed->class_info->phdr_bytes;
  return true;
}

// The segment is returned unlinked, so the caller must insert it into a map. Null means allocation
// failed.
elf_output_segment *_qel_elf_make_dynamic_segment(qel *file,
                                                  asection *section) {
  elf_output_segment *m = single(file, PT_DYNAMIC, section);
  return m;
}

// Returns the header of the first segment in map order that lists the section. A section may be in
// several, such as a PT_LOAD and a PT_TLS, and in maps built here the PT_LOAD comes first of those
// two. Relies on m->index matching the order of data->phdr; the result is null before that array
// exists or when no segment lists the section.
Elf_Internal_ProgramHeader *_qel_elf_segment_header_of_section(
    qel *file, asection *section) {
  elf_file_data *data = elf_tdata(file);
  if (!data->phdr) return nullptr;
  for (elf_output_segment *m = data->o->segment_map; m; m = m->next)
    for (unsigned k = 0; k < m->count; k++)
      if (m->sections[k] == section) return &data->phdr[m->index];
  return nullptr;
}
