// File layout of an ELF file being written: section file offsets, the
// program headers from the segment map (addresses, sizes, alignment,
// flags), and the placing of the tables the writer fills in later.
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-link.h"
#include "objfile/qel-reloc.h"
#include "objfile/qel-util.h"

namespace {

// A bit in the backend's flags word. When it is set, loaded_layout keeps a later PT_LOAD segment
// from starting on the file page where the one before it ended.
constexpr uint64_t ELF_BE_PAGE_GAP_AFTER_FIRST = 1ull << 23;

// Gives the largest power of two that divides v: 24 gives 8, and 0 gives 0. The adding form is
// negation in unsigned arithmetic. Callers use the result only where it is above 1.
uint64_t lowest_set_bit(uint64_t v) { return v & (~v + 1); }

bool is_core(const qel *file) { return qel_format_of(file) == FORMAT_CORE; }

// Accepts ".ctf" itself and names such as ".ctf.foo", but not ".ctfx", since the fifth character
// must end the name or be a dot.
bool ctf_name(const char *name) {
  return strncmp(name, ".ctf", 4) == 0 && (name[4] == '\0' || name[4] == '.');
}

// Tables that the writer places: relocation headers without a section,
// and the symbol and name tables.
bool left_to_writer(qel *file, Elf_Internal_Shdr *h) {
  elf_file_data *d = elf_tdata(file);
  // The tables are recognized by the address of their header, not by type, so an ordinary
  // SHT_STRTAB section in the file is still placed with the others.
  if (h == &d->symtab_hdr || h == &d->strtab_hdr || h == &d->shstrtab_hdr ||
      (d->o->symtab_shndx_hdr && h == d->o->symtab_shndx_hdr))
    return true;
  if ((h->sh_type == SHT_REL || h->sh_type == SHT_RELA) && !h->owner_section)
    return true;
  // In linker output, a section whose name index is still all ones, or a CTF section, also has to
  // wait.
  if (file->state.linker_output && h->owner_section &&
      (h->sh_name == uint32_t(-1) || ctf_name(h->owner_section->name)))
    return true;
  return false;
}

// Layout for a file without segments. Sections follow the ELF header in index order, skipping the
// reserved entry 0, and no room is set aside for program headers.
void relocatable_layout(qel *file) {
  elf_file_data *d = elf_tdata(file);
  const elf_class_info *c = elf_class_of(file);
  file_ptr offset = d->elf_header.e_ehsize;
  for (uint32_t i = 1; i < d->num_elf_sections; i++) {
    Elf_Internal_Shdr *h = d->elf_sect_ptr[i];
    if (left_to_writer(file, h)) {
      // All ones marks an offset that is not decided yet. fits_class_offsets skips headers
      // carrying this mark.
      h->sh_offset = uint64_t(-1);
      continue;
    }
    // With align false, the section's own alignment counts only up to the class's file alignment,
    // so a hugely aligned section does not blow up an object file.
    offset = _qel_elf_place_section_in_file(h, offset, false,
                                            c->file_align_log2);
  }
  d->o->next_file_pos = offset;
  d->o->program_header_size = 0;
}

// Returns either a literal or the caller's buffer, so the result may be used only while that
// buffer lives. An unlisted type is printed relative to its range: 0x60000005 becomes
// "LOOS+0000005".
const char *segment_type_name(uint64_t type, char *buffer, size_t size) {
  switch (type) {
    case 0: return "NULL";
    case 1: return "LOAD";
    case 2: return "DYNAMIC";
    case 3: return "INTERP";
    case 4: return "NOTE";
    case 5: return "SHLIB";
    case 6: return "PHDR";
    case 7: return "TLS";
    case 0x6474e550: return "EH_FRAME";
    case 0x6474e551: return "STACK";
    case 0x6474e552: return "RELRO";
    case 0x6474e554: return "SFRAME";
    default: break;
  }
  if (type >= 0x60000000 && type <= 0x6fffffff)
    snprintf(buffer, size, "LOOS+%7.7" PRIx64, type - 0x60000000);
  else if (type >= 0x70000000 && type <= 0x7fffffff)
    snprintf(buffer, size, "LOPROC+%7.7" PRIx64, type - 0x70000000);
  else
    snprintf(buffer, size, "%8.8" PRIx64, type);
  return buffer;
}

// Sort key for a segment's load address. An address set explicitly wins over the first section's,
// and a segment with neither sorts as 0.
uint64_t section_lma_key(const elf_output_segment *m, unsigned octets) {
  if (m->flags & SEG_PADDR_SET) return m->p_paddr;
  if (!m->count) return 0;
  return (m->p_vaddr_offset + m->sections[0]->lma) * octets;
}

// What loaded_layout and place_non_load share for one file. link is null when the file is written
// without a linker run, and octets is at least 1 by the time either sees it.
struct load_layout {
  qel *file;
  qel_link_info *link;
  elf_file_data *d;
  const elf_backend_data *bed;
  const elf_class_info *c;
  unsigned octets;
};

// Checks a finished PT_LOAD entry against its sections. A section that falls outside is reported
// together with the segment's section list, but the result is still true, so layout goes on.
bool check_load_segment(load_layout &L, elf_output_segment *m,
                        Elf_Internal_ProgramHeader *p) {
  // Becomes true when two neighbours that both have size start at the same address, as overlays
  // do. Their addresses then say nothing useful about the segment's span, so only the file range
  // is tested.
  bool shared_vma = false;
  for (unsigned k = 1; k < m->count; k++) {
    const Elf_Internal_Shdr &a = elf_section_data(m->sections[k - 1])->this_hdr;
    const Elf_Internal_Shdr &b = elf_section_data(m->sections[k])->this_hdr;
    auto has_size = [](const Elf_Internal_Shdr &h) {
      return h.sh_size && !((h.sh_flags & SHF_TLS) && h.sh_type == SHT_NOBITS);
    };
    if (a.sh_addr == b.sh_addr && has_size(a) && has_size(b)) shared_vma = true;
  }
  for (unsigned k = 0; k < m->count; k++) {
    asection *s = m->sections[k];
    const Elf_Internal_Shdr &h = elf_section_data(s)->this_hdr;
    // Zero-fill TLS data takes up neither file nor address space in a load segment, so its range
    // is not tested here.
    if ((h.sh_flags & SHF_TLS) && h.sh_type == SHT_NOBITS) continue;
    bool ok = (h.sh_flags & SHF_ALLOC) != 0;
    // A NOBITS section has no bytes in the file, which leaves only its address range to check.
    if (ok && h.sh_type != SHT_NOBITS)
      ok = h.sh_offset >= p->p_offset &&
           h.sh_offset + h.sh_size <= p->p_offset + p->p_filesz;
    if (ok && !shared_vma)
      ok = h.sh_addr >= p->p_vaddr &&
           h.sh_addr + h.sh_size <= p->p_vaddr + p->p_memsz;
    if (!ok) {
      _qel_report_error("%pB: section `%pA' can't be allocated in segment %u",
                        L.file, s, m->index);
      // Pushes out pending standard output first, so that it does not land in the middle of the
      // listing written to stderr.
      fflush(stdout);
      char buffer[32];
      fputs(segment_type_name(p->p_type, buffer, sizeof buffer), stderr);
      fputc(':', stderr);
      for (unsigned j = 0; j < m->count; j++)
        fprintf(stderr, " %s", m->sections[j]->name);
      fputc('\n', stderr);
      break;
    }
  }
  return true;
}

// Gives every segment its program header and every section in a load segment its file offset.
// Segments are visited in sorted order with one running offset, and each header is completed from
// its sections before the next begins. What remains is left to place_non_load, which continues
// from next_file_pos.
bool loaded_layout(load_layout &L) {
  qel *file = L.file;
  elf_file_data *d = L.d;
  elf_output_state *o = d->o;
  const elf_class_info *c = L.c;
  unsigned octets = L.octets;

  // A linker run comes with its segment map in place; otherwise it is built here from the
  // sections.
  if (!L.link && !_qel_elf_build_segment_map(file, nullptr, 0)) return false;
  unsigned count = 0;
  // The index fixes the segment's slot in the program header table. The sort below changes only
  // the order of layout, never the order of the table.
  for (elf_output_segment *m = o->segment_map; m; m = m->next)
    m->index = count++;
  Elf_Internal_FileHeader &eh = d->elf_header;
  eh.e_phnum = count;
  if (count) {
    eh.e_phoff = c->ehdr_bytes;
    eh.e_phentsize = c->phdr_bytes;
  } else {
    eh.e_phoff = 0;
    eh.e_phentsize = 0;
  }
  // -1 means that no size has been reserved yet. An earlier reservation must be kept, since
  // addresses may already depend on it, so it is only checked to be whole entries and large
  // enough.
  if (o->program_header_size == -1) {
    o->program_header_size = int64_t(count) * c->phdr_bytes;
  } else {
    QEL_ASSERT(o->program_header_size % c->phdr_bytes == 0);
    QEL_ASSERT(uint64_t(o->program_header_size) >= uint64_t(count) * c->phdr_bytes);
  }
  // A reservation can exceed the need: 560 bytes at 56 per entry make 10 slots even if the map has
  // 8 segments, and the file keeps room for all 10.
  unsigned slots = unsigned(o->program_header_size / c->phdr_bytes);
  if (slots < count) slots = count;
  o->program_header_slots = slots;
  qel_size_type reserved = qel_size_type(slots) * c->phdr_bytes;
  // The memory must be zeroed because p_filesz and p_memsz are built up by addition below. One
  // entry is allocated even without segments, so null can only mean failure.
  auto *phdrs = static_cast<Elf_Internal_ProgramHeader *>(qel_arena_alloc_zeroed(
      file, sizeof(Elf_Internal_ProgramHeader) * (slots ? slots : 1)));
  if (!phdrs) return false;
  d->phdr = phdrs;

  std::vector<elf_output_segment *> sorted;
  for (elf_output_segment *m = o->segment_map; m; m = m->next) {
    // The notes of a core file keep their order, because the first section stands for the whole
    // segment further down. For other segments each section's place is stored before sorting, as
    // qsort makes no promise about equal elements.
    if (m->count > 1 && !(m->p_type == PT_NOTE && is_core(file))) {
      for (unsigned k = 0; k < m->count; k++) m->sections[k]->target_index = k;
      qsort(m->sections, m->count, sizeof(asection *),
            _qel_elf_compare_sections_for_segments);
    }
    sorted.push_back(m);
  }
  // No segments at all (a link with nothing to load) leaves the vector
  // without storage, which qsort may not be given.
  if (sorted.size() > 1)
    qsort(sorted.data(), sorted.size(), sizeof(elf_output_segment *),
          _qel_elf_compare_segments);

  // Without demand paging the page is 1 and offsets need not match addresses by page. The linker's
  // maximum page size takes precedence over the backend's.
  bool demand = (file->flags & FILE_DEMAND_PAGED) != 0;
  uint64_t page = 1;
  if (demand)
    page = L.link && L.link->max_page_size ? L.link->max_page_size
                                           : L.bed->page_size_max;
  if (page < 1) page = 1;
  file_ptr offset = c->ehdr_bytes;

  // Finds the load segment that is to contain the program headers. The search may stop at the
  // first other type, since _qel_elf_compare_segments puts PT_LOAD ahead of all other types.
  elf_output_segment *phdr_load = nullptr;
  for (elf_output_segment *m : sorted) {
    if (m->p_type != PT_LOAD) break;
    if (m->flags & SEG_HOLDS_PROGRAM_HEADERS) {
      phdr_load = m;
      break;
    }
  }
  // If no load segment covers the program headers, their room comes straight after the ELF header.
  // Otherwise it is taken when the loop reaches the covering segment.
  if (!phdr_load) offset += file_ptr(reserved);

  bool first_load = true;
  for (elf_output_segment *m : sorted) {
    Elf_Internal_ProgramHeader *p = &phdrs[m->index];
    p->p_type = m->p_type;
    p->p_flags = m->p_flags;
    if (m->count) {
      // The first section sets the address, which is why the sections were sorted first. A segment
      // without sections takes p_vaddr_offset as its whole address.
      p->p_vaddr = (m->sections[0]->vma + m->p_vaddr_offset) * octets;
      p->p_paddr = (m->flags & SEG_PADDR_SET)
                       ? m->p_paddr
                       : (m->sections[0]->lma + m->p_vaddr_offset) * octets;
    } else {
      p->p_vaddr = m->p_vaddr_offset * octets;
      p->p_paddr = (m->flags & SEG_PADDR_SET) ? m->p_paddr : 0;
    }
    // An alignment from the backend that replaces p_align once the offset has been worked out, so
    // placement still uses the page size while the header shows this value.
    uint64_t hint = 0;
    if (p->p_type == PT_LOAD && demand) {
      if (m->flags & SEG_ALIGN_SET) {
        p->p_align = m->p_align;
        // page outlives this iteration, so an explicit alignment also governs the load segments
        // that come after, until another one sets its own.
        page = m->p_align ? m->p_align : 1;
      } else {
        p->p_align = page;
      }
      // The link can ask for the backend's preference to be ignored.
      if (!(L.link && (L.link->flags2 & LINK2_IGNORE_BACKEND_ALIGNMENT)))
        hint = L.bed->segment_align;
    } else if (m->flags & SEG_ALIGN_SET) {
      p->p_align = m->p_align;
    } else if (!m->count) {
      p->p_align = uint64_t(1) << c->file_align_log2;
    }

    // The headers go in front of this segment's sections, so the running offset has to move past
    // them before the first section is aligned.
    if (m == phdr_load) offset += file_ptr(reserved);

    if (p->p_type == PT_DYNAMIC && m->count >= 2 &&
        strcmp(m->sections[0]->name, ".dynamic") != 0) {
      _qel_report_error(
          "%pB: The first section in the PT_DYNAMIC segment is not the "
          ".dynamic section",
          file);
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    // Sections in a note segment get the note type, whatever type they had before.
    if (p->p_type == PT_NOTE)
      for (unsigned k = 0; k < m->count; k++)
        elf_section_data(m->sections[k])->this_hdr.sh_type = SHT_NOTE;

    // Padding that can be taken back when the segment puts no bytes in the file.
    file_ptr undo_adjust = 0;
    bool all_nobits = m->count > 0;
    auto recount_nobits = [&]() {
      all_nobits = m->count > 0;
      for (unsigned k = 0; k < m->count; k++)
        if (elf_section_data(m->sections[k])->this_hdr.sh_type != SHT_NOBITS)
          all_nobits = false;
    };
    recount_nobits();
    if (p->p_type == PT_LOAD && m->count) {
      uint64_t align;
      if (m->flags & SEG_ALIGN_SET) {
        align = m->p_align;
      } else {
        // The strictest section decides if it asks for more than a page: alignment powers 4 and 13
        // with a 4096-byte page give 8192.
        unsigned max_power = 0;
        for (unsigned k = 0; k < m->count; k++)
          if (m->sections[k]->alignment_power > max_power)
            max_power = m->sections[k]->alignment_power;
        uint64_t section_align = uint64_t(1) << max_power;
        align = page > section_align ? page : section_align;
        if (demand) p->p_align = align;
        // A section aligned more strictly than the backend's value would be misdescribed by it, so
        // the computed alignment stays.
        if (L.bed->segment_align && section_align > L.bed->segment_align)
          hint = 0;
      }
      for (unsigned k = 0; k < m->count; k++) {
        asection *s = m->sections[k];
        Elf_Internal_Shdr &h = elf_section_data(s)->this_hdr;
        if (!(s->flags & (SECTION_LOADED | SECTION_HAS_CONTENTS)))
          h.sh_type = SHT_NOBITS;
              }
      uint64_t modulus = align * octets;
      if (modulus < 1) modulus = 1;
      // A loader maps whole pages, so offset and address must agree modulo the alignment. With
      // address 0x401e10, offset 0x1234 and modulus 0x1000, the padding is 0xbdc and the offset
      // becomes 0x1e10. Unsigned wraparound keeps this right for power-of-two moduli even when the
      // offset is the larger number.
      file_ptr adjust =
          file_ptr((p->p_vaddr - uint64_t(offset)) % modulus);
      // If the padded start is still on the page where earlier bytes ended, one more page is
      // added: 0x1e10 becomes 0x2e10, which still agrees with the address. An offset already on a
      // page boundary shares nothing and needs no gap.
      if (demand && !first_load &&
          (L.bed->flags & ELF_BE_PAGE_GAP_AFTER_FIRST) &&
          uint64_t(offset) % page != 0 &&
          (uint64_t(offset) & ~(page - 1)) ==
              (uint64_t(offset + adjust) & ~(page - 1)))
        adjust += file_ptr(page);
      if (all_nobits) undo_adjust = adjust;
      offset += adjust;
    }

    if (m->flags & SEG_HOLDS_FILE_HEADER) {
      if (!(m->flags & SEG_FLAGS_SET)) p->p_flags |= PF_R;
      // This assigns, while the program header case below adds, so the file header has to be
      // handled first.
      p->p_filesz = p->p_memsz = c->ehdr_bytes;
      if (p->p_type != PT_LOAD) {
        // A segment of another type that holds the file header borrows the address of the first
        // sorted segment, whose entry is already filled in.
        elf_output_segment *first = sorted[0];
        if (first->flags & SEG_HOLDS_FILE_HEADER) {
          p->p_vaddr = phdrs[first->index].p_vaddr;
          if (!(m->flags & SEG_PADDR_SET)) p->p_paddr = phdrs[first->index].p_paddr;
        }
      } else if (m->count) {
        // The segment starts at file offset 0, so its address must drop by the distance from there
        // to the first section. An address smaller than that distance leaves no room beneath it.
        if (p->p_vaddr < uint64_t(offset) ||
            (!(m->flags & SEG_PADDR_SET) && p->p_paddr < uint64_t(offset))) {
          _qel_report_error(
              "%pB: not enough room for program headers, try linking with -N",
              file);
          qel_set_error(QEL_E_BAD_VALUE);
          return false;
        }
        // With the first section at 0x4002a8 and offset 0x2a8, which is a 64-byte header plus 11
        // entries of 56, the segment starts at 0x400000.
        p->p_vaddr -= uint64_t(offset);
        if (!(m->flags & SEG_PADDR_SET)) p->p_paddr -= uint64_t(offset);
      }
    }
    if (m->flags & SEG_HOLDS_PROGRAM_HEADERS) {
      if (!(m->flags & SEG_FLAGS_SET)) p->p_flags |= PF_R;
      p->p_filesz += reserved;
      p->p_memsz += reserved;
      if (!(m->flags & SEG_HOLDS_FILE_HEADER)) {
        if (p->p_type == PT_LOAD) {
          // Without the file header the segment begins with the table itself, which sits directly
          // below the first section. Padding may have moved it away from the ELF header, so
          // e_phoff has to follow.
          p->p_offset = uint64_t(offset) - reserved;
          eh.e_phoff = p->p_offset;
          p->p_vaddr -= reserved;
          if (!(m->flags & SEG_PADDR_SET)) p->p_paddr -= reserved;
        } else if (!phdr_load) {
          p->p_offset = c->ehdr_bytes;
        } else {
          // The covering load segment comes earlier in the sorted order, so its address is final
          // here. If it also holds the ELF header, the table lies that much further in: a load at
          // 0x400000 with a 64-byte header puts it at 0x400040.
          Elf_Internal_ProgramHeader *l = &phdrs[phdr_load->index];
          uint64_t extra =
              (phdr_load->flags & SEG_HOLDS_FILE_HEADER) ? c->ehdr_bytes : 0;
          p->p_offset = l->p_offset + extra;
          p->p_vaddr = l->p_vaddr + extra;
          if (!(m->flags & SEG_PADDR_SET)) p->p_paddr = l->p_paddr + extra;
        }
      }
    }

    bool holds_headers =
        (m->flags & (SEG_HOLDS_FILE_HEADER | SEG_HOLDS_PROGRAM_HEADERS)) != 0;
    if (p->p_type == PT_LOAD || (p->p_type == PT_NOTE && is_core(file))) {
      if (holds_headers) {
        if (!all_nobits) {
          uint64_t old = p->p_filesz;
          // The file size now runs from the segment's start to the first section, padding
          // included, and the memory size grows by the same amount.
          p->p_filesz = uint64_t(offset) - p->p_offset;
          p->p_memsz += p->p_filesz - old;
        }
      } else if (all_nobits) {
        uint64_t a = p->p_align > page ? p->p_align : page;
        if (a < 1) a = 1;
        // Nothing is read from the file here, so the offset only has to agree with the address
        // modulo a. The result lies between 1 and a: with a at 0x1000, 0x2010 gives 0x10 and
        // 0x2000 gives 0x1000.
        p->p_offset = ((uint64_t(offset) + a - 1) % a) + 1;
      } else {
        p->p_offset = uint64_t(offset);
      }
    }
    // Comes after the p_offset computation above, which still needs the larger placement
    // alignment.
    if (hint) p->p_align = hint;

    for (unsigned k = 0; k < m->count; k++) {
      asection *s = m->sections[k];
      Elf_Internal_Shdr &h = elf_section_data(s)->this_hdr;
      bool nobits = h.sh_type == SHT_NOBITS;
      bool tls_nobits = nobits && (h.sh_flags & SHF_TLS);
      // Only sections that take up address space in this segment can leave a gap or overlap. That
      // rules out unallocated zero-fill sections, and zero-fill TLS data outside PT_TLS.
      if ((p->p_type == PT_LOAD || p->p_type == PT_DYNAMIC ||
           p->p_type == PT_TLS) &&
          !(nobits && !(h.sh_flags & SHF_ALLOC)) &&
          !(tls_nobits && p->p_type != PT_TLS)) {
        uint64_t lma = s->lma * octets;
        uint64_t end = p->p_paddr + p->p_memsz;
        if (lma != end) {
          // The section would start before the end of what the segment already covers, or that end
          // wrapped around. Its load address is moved up to the end and the change is reported.
          if (lma < end || end < p->p_paddr) {
            _qel_report_error("%pB: section %pA lma %#lx adjusted to %#lx",
                              file, s, (unsigned long)lma, (unsigned long)end);
            s->lma = end / octets;
          } else {
            // A hole between load addresses becomes part of the segment. If the segment ends at
            // 0x401500 and the next section with contents loads at 0x401600, both sizes and the
            // file offset grow by 0x100, given equal sizes before.
            uint64_t gap = lma - end;
            p->p_memsz += gap;
            if (!nobits) {
              if (p->p_type == PT_LOAD) {
                // File space for zero-fill sections before this one.
                if (p->p_filesz + gap < p->p_memsz)
                  gap = p->p_memsz - p->p_filesz;
                offset += file_ptr(gap) - undo_adjust;
                undo_adjust = 0;
              }
              p->p_filesz += gap;
            } else if (p->p_type == PT_LOAD && k == 0) {
              offset += file_ptr(gap);
            }
          }
        }
      }

      if (p->p_type == PT_NOTE && is_core(file)) {
        // In a core file the first section describes the whole note segment: it supplies the file
        // size, and no memory is claimed. The other sections are emptied so that the same bytes
        // are not counted twice.
        if (k == 0) {
          s->file_position = offset;
          h.sh_offset = uint64_t(offset);
          p->p_filesz = s->size;
          p->p_memsz = 0;
          p->p_align = 1;
          offset += file_ptr(s->size);
        } else {
          s->file_position = 0;
          s->size = 0;
          s->flags = 0;
        }
        continue;
      }
      if (!nobits) {
        // Only a load segment hands out offsets here. PT_DYNAMIC, PT_TLS and others just add up
        // sizes, since they come later in the order and describe sections that a load segment has
        // placed.
        if (p->p_type == PT_LOAD) {
          s->file_position = offset;
          h.sh_offset = uint64_t(offset);
          offset += file_ptr(h.sh_size);
        }
        p->p_filesz += h.sh_size;
        if (h.sh_flags & SHF_ALLOC) p->p_memsz += h.sh_size;
      } else {
        // Zero-fill TLS data gets an offset that matches its address modulo its alignment, without
        // moving the running offset. Offset 0x1234 with address 0x403010 and alignment 16 gives
        // 0x1240. Testing for 0 keeps a later segment from changing it.
        if (tls_nobits && h.sh_offset == 0) {
          uint64_t a = h.sh_addralign ? h.sh_addralign : 1;
          h.sh_offset = uint64_t(offset) + ((h.sh_addr - uint64_t(offset)) & (a - 1));
          s->file_position = file_ptr(h.sh_offset);
        } else if (p->p_type == PT_LOAD && !tls_nobits) {
          s->file_position = offset;
          h.sh_offset = uint64_t(offset);
        }
        // Zero-fill TLS data counts as memory in PT_TLS alone; each thread gets its own copy, so
        // the load segment reserves nothing for it.
        if ((h.sh_flags & SHF_ALLOC) &&
            (p->p_type == PT_TLS || !(h.sh_flags & SHF_TLS)))
          p->p_memsz += h.sh_size;
      }
      // A paged load segment is left out because its alignment already covers the strictest
      // section, or holds the backend's choice, which must not be overwritten.
      if (!(m->flags & SEG_ALIGN_SET) && !(p->p_type == PT_LOAD && demand) &&
          h.sh_addralign > p->p_align)
        p->p_align = h.sh_addralign;
      // Unless flags were given explicitly, the segment gets the union of what its sections need,
      // so one writable section makes all of it writable.
      if (!(m->flags & SEG_FLAGS_SET)) {
        p->p_flags |= PF_R;
        if (h.sh_flags & SHF_WRITE) p->p_flags |= PF_W;
        if (h.sh_flags & SHF_EXECINSTR) p->p_flags |= PF_X;
      }
    }
    if (undo_adjust) offset -= undo_adjust;

    if (p->p_type == PT_PHDR && !phdr_load) {
      _qel_report_error("%pB: error: PHDR segment not covered by LOAD segment",
                        file);
      // During a link this is only reported; otherwise it ends the layout.
      if (!L.link) {
        qel_set_error(QEL_E_BAD_VALUE);
        return false;
      }
    }
    if (p->p_type == PT_LOAD && !is_core(file)) check_load_segment(L, m, p);
    if (p->p_type == PT_LOAD) first_load = false;
  }
  o->next_file_pos = offset;
  return true;
}

// Sections outside every PT_LOAD, then the program headers of segments
// that are not loaded.
bool place_non_load(load_layout &L) {
  qel *file = L.file;
  elf_file_data *d = L.d;
  elf_output_state *o = d->o;
  const elf_class_info *c = L.c;
  uint64_t page = L.link && L.link->max_page_size ? L.link->max_page_size
                                                  : L.bed->page_size_max;
  if (page < 1) page = 1;
  bool demand = (file->flags & FILE_DEMAND_PAGED) != 0;
  file_ptr offset = o->next_file_pos;
  // Stays true when no allocated section has contents other than notes. The warning about sections
  // outside segments would be noise for such a file.
  bool only_notes_or_nobits = true;
  for (uint32_t i = 1; i < d->num_elf_sections; i++) {
    Elf_Internal_Shdr *h = d->elf_sect_ptr[i];
    if ((h->sh_flags & SHF_ALLOC) && h->sh_type != SHT_NOTE &&
        h->sh_type != SHT_NOBITS)
      only_notes_or_nobits = false;
  }
  for (uint32_t i = 1; i < d->num_elf_sections; i++) {
    Elf_Internal_Shdr *h = d->elf_sect_ptr[i];
    asection *s = h->owner_section;
    // A nonzero position means loaded_layout has placed the section, and both records of its
    // offset must then agree.
    if (s && s->file_position != 0) {
      QEL_ASSERT(h->sh_offset == uint64_t(s->file_position));
      continue;
    }
    // Records where the section would be, without using any file space.
    if (h->sh_type == SHT_NOBITS && !(h->sh_flags & SHF_ALLOC)) {
      h->sh_offset = uint64_t(offset);
      continue;
    }
    if (h->sh_flags & SHF_ALLOC) {
      if (h->sh_size != 0 && !only_notes_or_nobits)
        _qel_report_error("%pB: warning: allocated section `%s' not in segment",
                          file, s ? s->name : "*unknown*");
      // An allocated section outside a segment still gets an offset that agrees with its address.
      // With a page of 0x1000, address 0x5010 and offset 0x3200, it moves up by 0xe10 to 0x4010.
      // Adding modulus before the last remainder keeps the difference from going below zero.
      uint64_t modulus = demand && h->sh_size ? page : lowest_set_bit(h->sh_addralign);
      if (modulus > 1) {
        uint64_t want = h->sh_addr % modulus;
        uint64_t have = uint64_t(offset) % modulus;
        offset += file_ptr((want - have + modulus) % modulus);
      }
      offset = _qel_elf_place_section_in_file(h, offset, false, c->file_align_log2);
      continue;
    }
    if (left_to_writer(file, h)) {
      h->sh_offset = uint64_t(-1);
      continue;
    }
    // Unallocated sections get their full alignment, with no cap.
    offset = _qel_elf_place_section_in_file(h, offset, true, 0);
  }
  o->next_file_pos = offset;

  unsigned octets = L.octets;
  for (elf_output_segment *m = o->segment_map; m; m = m->next) {
    Elf_Internal_ProgramHeader *p = &d->phdr[m->index];
    // The range comes from the linker, or from the first section and an explicit size. The entry
    // is then tied to the first sized section in that range, found by walking the load segments,
    // because their sections already have offsets.
    if (p->p_type == PT_GNU_RELRO) {
      qel_vma start, end;
      if (L.link) {
        start = L.link->relro_start;
        end = L.link->relro_end;
      } else {
        if (!m->count) {
          *p = Elf_Internal_ProgramHeader{};
          continue;
        }
        if (!(m->flags & SEG_SIZE_SET)) QEL_INTERNAL_ERROR();
        start = m->sections[0]->vma;
        end = start + m->p_size;
      }
      bool done = false;
      for (elf_output_segment *l = o->segment_map; l && !done; l = l->next) {
        if (l->p_type != PT_LOAD || !l->count) continue;
        Elf_Internal_ProgramHeader *lp = &d->phdr[l->index];
        for (unsigned k = 0; k < l->count; k++) {
          asection *s = l->sections[k];
          if (!s->size || s->vma < start || s->vma >= end) continue;
          p->p_vaddr = s->vma * octets;
          p->p_paddr = s->lma * octets;
          p->p_offset = uint64_t(s->file_position);
          p->p_memsz = (end - s->vma) * octets;
          // The file size may not run past the load segment's own bytes. For a load at 0x3000 with
          // 0x800 file bytes, a section at 0x3100 and an end of 0x4000, the memory size is 0xf00
          // but the file size is 0x700.
          uint64_t limit = lp->p_vaddr + lp->p_filesz - s->vma * octets;
          p->p_filesz = p->p_memsz < limit ? p->p_memsz : limit;
          if (!(m->flags & SEG_ALIGN_SET)) p->p_align = 1;
          if (!(m->flags & SEG_FLAGS_SET)) p->p_flags = PF_R;
          done = true;
          break;
        }
      }
      // With nothing to cover, the entry is cleared and becomes PT_NULL; it keeps its slot because
      // e_phnum is already fixed.
      if (!done) {
        if (L.link)
          _qel_report_error(
              "%pB: warning: unable to allocate any sections to PT_GNU_RELRO "
              "segment",
              file);
        *p = Elf_Internal_ProgramHeader{};
      }
      continue;
    }
    if (p->p_type == PT_GNU_STACK) {
      if (m->flags & SEG_SIZE_SET) p->p_memsz = m->p_size;
      continue;
    }
    if (p->p_type == PT_LOAD || !m->count) continue;
    // loaded_layout has already given this entry its offset and sizes, so none are derived from
    // sections.
    if (p->p_type == PT_PHDR) {
      m->count = 0;
      continue;
    }
    if (p->p_type == PT_NOTE && is_core(file)) continue;
    if (m->flags & (SEG_HOLDS_FILE_HEADER | SEG_HOLDS_PROGRAM_HEADERS)) {
      _qel_report_error(
          "%pB: error: non-load segment %d includes file header and/or program "
          "header",
          file, int(m->index));
      qel_set_error(QEL_E_BAD_VALUE);
      return false;
    }
    // Replaces the sum of section sizes with the real span up to the last section that has
    // contents. Sections at 0x1000 of size 0x20 and at 0x1040 of size 0x10 add up to 0x30 but span
    // 0x50. If all are zero-fill, the earlier file size stands.
    p->p_offset = uint64_t(m->sections[0]->file_position);
    const Elf_Internal_Shdr *last = nullptr;
    for (unsigned k = m->count; k-- > 0;) {
      const Elf_Internal_Shdr &h = elf_section_data(m->sections[k])->this_hdr;
      if (h.sh_type != SHT_NOBITS) {
        last = &h;
        break;
      }
    }
    if (last) {
      p->p_filesz = last->sh_offset + last->sh_size - p->p_offset;
      if (p->p_type == PT_NOTE && (last->sh_flags & SHF_ALLOC))
        p->p_memsz = p->p_filesz;
    }
  }
  return true;
}

// Looks for executable TLS segments and for load segments that are readable, writable and
// executable at once. Each kind is reported at most once, and the result is false only if the link
// turns these warnings into errors. Segments without memory are ignored.
bool check_permissions(qel *file, qel_link_info *link) {
  if (!link || (link->flags & LINK_NO_SEGMENT_PERMISSION_CHECK)) return true;
  elf_file_data *d = elf_tdata(file);
  bool errors = (link->flags & LINK_PERMISSION_ERRORS) != 0;
  bool tls_done = false, load_done = false;
  for (unsigned i = 0; i < d->elf_header.e_phnum; i++) {
    const Elf_Internal_ProgramHeader &p = d->phdr[i];
    if (!p.p_memsz) continue;
    if (!tls_done && p.p_type == PT_TLS && (p.p_flags & PF_X)) {
      tls_done = true;
      _qel_report_error(errors ? "error: %pB has a TLS segment with execute "
                                 "permission"
                               : "warning: %pB has a TLS segment with execute "
                                 "permission",
                        file);
      if (errors) return false;
    }
    if (!load_done && p.p_type == PT_LOAD &&
        (p.p_flags & (PF_R | PF_W | PF_X)) == (PF_R | PF_W | PF_X)) {
      load_done = true;
      _qel_report_error(errors ? "error: %pB has a LOAD segment with RWX "
                                 "permissions"
                               : "warning: %pB has a LOAD segment with RWX "
                                 "permissions",
                        file);
      if (errors) return false;
    }
  }
  return true;
}

}  // namespace

// Sets the offset in the header and in its section together, and returns the position after it, or
// -1 when that cannot be represented. With align false and cap_log2 0 the offset is used as it is.
// An alignment of 64 capped at 8 moves 0x1234 to 0x1238.
file_ptr _qel_elf_place_section_in_file(Elf_Internal_Shdr *h, file_ptr offset,
                                        bool align, unsigned char cap_log2) {
  if (offset < 0) return -1;  // an earlier section did not fit
  if (h->sh_addralign > 1) {
    uint64_t a = lowest_set_bit(h->sh_addralign);
    if (!align && cap_log2) {
      uint64_t cap = uint64_t(1) << cap_log2;
      if (cap < a) a = cap;
    }
    if (align || cap_log2) {
      uint64_t next = (uint64_t(offset) + a - 1) & ~(a - 1);
      // Rounding up wrapped past the top of the 64-bit range.
      if (next < uint64_t(offset)) return -1;
      offset = file_ptr(next);
    }
  }
  h->sh_offset = uint64_t(offset);
  if (h->owner_section) h->owner_section->file_position = offset;
  // The section has an offset but no bytes, so the next one may start at the same place.
  if (h->sh_type == SHT_NOBITS) return offset;
  // A size no file offset can hold past this one.
  if (h->sh_size > uint64_t(INT64_MAX) - uint64_t(offset)) return -1;
  return offset + file_ptr(h->sh_size);
}

// PT_NULL goes last and the other types rise by number, which brings PT_LOAD to the front as
// loaded_layout expects. Within a type, the segment with the file header leads, then those that
// keep their given order, then load segments by load address.
int _qel_elf_compare_segments(const void *a, const void *b) {
  const elf_output_segment *x = *static_cast<elf_output_segment *const *>(a);
  const elf_output_segment *y = *static_cast<elf_output_segment *const *>(b);
  bool xn = x->p_type == PT_NULL, yn = y->p_type == PT_NULL;
  if (xn != yn) return xn ? 1 : -1;
  if (x->p_type != y->p_type) return x->p_type < y->p_type ? -1 : 1;
  bool xf = x->flags & SEG_HOLDS_FILE_HEADER, yf = y->flags & SEG_HOLDS_FILE_HEADER;
  if (xf != yf) return xf ? -1 : 1;
  bool xk = x->flags & SEG_KEEP_ORDER, yk = y->flags & SEG_KEEP_ORDER;
  if (xk != yk) return xk ? -1 : 1;
  if (x->p_type == PT_LOAD && !xk) {
    uint64_t lx = section_lma_key(x, 1), ly = section_lma_key(y, 1);
    if (lx != ly) return lx < ly ? -1 : 1;
  }
  // The map index settles the remaining ties, so two different segments never compare equal and
  // the result does not depend on how qsort works.
  return x->index < y->index ? -1 : x->index > y->index ? 1 : 0;
}

// A position-independent executable keeps its type only if some PT_LOAD starts at address 0. With
// a fixed base, no load segment or no program headers at all, it is marked ET_EXEC.
bool _qel_elf_adjust_output_file_type(qel *file, qel_link_info *link) {
  if (!link || qel_link_output_kind_of(link) != LINK_OUTPUT_PIE) return true;
  elf_file_data *d = elf_tdata(file);
  bool low = false;
  bool any = false;
  for (unsigned i = 0; i < d->elf_header.e_phnum; i++)
    if (d->phdr[i].p_type == PT_LOAD) {
      // The first load segment sets the answer and a later one can only turn it to true.
      if (!any || d->phdr[i].p_vaddr == 0) low = d->phdr[i].p_vaddr == 0;
      any = true;
    }
  if (!d->elf_header.e_phnum || !low) d->elf_header.e_type = ET_EXEC;
  return true;
}

namespace {

// An ELF32 file addresses 4 GiB: a section placed past that (an input's
// huge alignment) would be written at a truncated offset.  Named by the
// input of the largest alignment when the section has inputs.
bool fits_class_offsets(qel *file) {
  elf_file_data *d = elf_tdata(file);
  if (elf_class_of(file)->address_bits != 32) return true;
  constexpr uint64_t limit = uint64_t(1) << 32;
  for (uint32_t i = 1; i < d->num_elf_sections; i++) {
    const Elf_Internal_Shdr *h = d->elf_sect_ptr[i];
    if (h->sh_offset == uint64_t(-1)) continue;
    const uint64_t end = h->sh_offset + (h->sh_type == SHT_NOBITS ? 0 : h->sh_size);
    // An end exactly at the limit is accepted: offset 0xfffffff0 with 0x10 bytes fills the last
    // addressable byte.
    if (h->sh_offset < limit && end <= limit) continue;
    asection *out = h->owner_section;
    const asection *cause = nullptr;
    // Only link orders that bring in an input section are considered. The strict comparison keeps
    // the first one among equal alignments.
    for (const qel_link_order *o = out ? out->link_order_head : nullptr; o; o = o->next)
      if (o->kind == LINK_ORDER_INDIRECT && o->u.indirect.section &&
          (!cause || o->u.indirect.section->alignment_power > cause->alignment_power))
        cause = o->u.indirect.section;
    if (cause)
      _qel_report_error("%pB(%pA): output section `%pA' would lie at file offset %#llx, past "
                        "the 4 GiB an ELF32 file can address",
                        cause->owner, cause, out, (unsigned long long)h->sh_offset);
    else
      _qel_report_error("%pB: section %u would lie at file offset %#llx, past the 4 GiB an "
                        "ELF32 file can address",
                        file, unsigned(i), (unsigned long long)h->sh_offset);
    qel_set_error(QEL_E_BAD_VALUE);
    return false;
  }
  return true;
}

}  // namespace

// Runs the whole layout once per file; later calls return at once. Headers are filled and sections
// numbered before any offset is chosen, since the placement loops walk the numbered header array.
// The symbol and string tables built here go last, behind everything else.
bool _qel_elf_layout_file(qel *file, qel_link_info *link) {
  if (file->state.layout_done) return true;
  elf_file_data *d = elf_tdata(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (bed->before_write && !bed->before_write(file, link)) return false;
  if (!bed->fill_file_header || !bed->fill_file_header(file, link)) return false;

  elf_fill_context context{link, false};
  qel_map_over_sections(file, _qel_elf_fill_section_header, &context);
  if (context.failed) return false;
  if (!_qel_elf_number_sections(file, link)) return false;

  elf_string_pool *strtab = nullptr;
  bool built_symtab = false;
  bool exec_or_dyn = (file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT)) != 0;
  // Without a linker run the symbol table is built here. strtab then belongs to this function,
  // which has to free it on failure and after writing it out.
  if (!link && d->symtab_section) {
    if (!_qel_elf_build_symbol_table(file, &strtab, !exec_or_dyn, nullptr))
      return false;
    built_symtab = true;
  }
  if (!link) {
    bool failed = false;
    // An ELF group section names its signature by symbol index, so the symbol table has to come
    // first.
    qel_map_over_sections(file, _qel_elf_fill_group_section, &failed);
    if (failed) {
      _qel_elf_strpool_free(strtab);
      return false;
    }
  }
  d->shstrtab_hdr.sh_type = SHT_STRTAB;
  d->shstrtab_hdr.sh_addralign = 1;

  load_layout L{file, link, d, bed, bed->class_info,
                qel_octets_per_byte_of(file, nullptr)};
  if (!L.octets) L.octets = 1;
  auto fail = [&]() {
    _qel_elf_strpool_free(strtab);
    return false;
  };
  // Executables, shared objects and core files have segments; anything else is laid out as a
  // relocatable object.
  if (exec_or_dyn || is_core(file)) {
    if (!loaded_layout(L) || !place_non_load(L)) return fail();
  } else {
    relocatable_layout(file);
  }
  // Checked before this function writes anything at the computed offsets.
  if (!fits_class_offsets(file)) return fail();
  if (bed->adjust_headers && !bed->adjust_headers(file, link)) return fail();
  if (d->elf_header.e_phnum) {
    if (!check_permissions(file, link)) return fail();
    // e_phoff is final only now, because loaded_layout may have moved the table away from the ELF
    // header.
    if (qel_seek_to(file, file_ptr(d->elf_header.e_phoff), SEEK_SET) != 0 ||
        bed->class_info->emit_program_headers(file, d->phdr,
                                              d->elf_header.e_phnum) != 0)
      return fail();
  }
  if (built_symtab) {
    file_ptr offset = d->o->next_file_pos;
    // These tables get full alignment and follow one another from the end of the section data. The
    // extended index table takes space only if it has entries.
    offset = _qel_elf_place_section_in_file(&d->symtab_hdr, offset, true, 0);
    if (d->o->symtab_shndx_hdr && d->o->symtab_shndx_hdr->sh_size)
      offset = _qel_elf_place_section_in_file(d->o->symtab_shndx_hdr, offset,
                                              true, 0);
    offset = _qel_elf_place_section_in_file(&d->strtab_hdr, offset, true, 0);
    d->o->next_file_pos = offset;
    if (qel_seek_to(file, file_ptr(d->strtab_hdr.sh_offset), SEEK_SET) != 0 ||
        !_qel_elf_strpool_emit(file, strtab))
      return fail();
    _qel_elf_strpool_free(strtab);
  }
  file->state.layout_done = 1;
  return true;
}

// Tells whether a section lies in a segment by type, file range and address range, all of which
// must agree.
bool _qel_elf_section_in_segment(const Elf_Internal_Shdr *h,
                                 const Elf_Internal_ProgramHeader *p) {
  // TLS data belongs only to load, TLS and RELRO segments, and other sections never belong to
  // PT_TLS or PT_PHDR.
  bool tls = (h->sh_flags & SHF_TLS) != 0;
  if (tls) {
    if (p->p_type != PT_LOAD && p->p_type != PT_TLS && p->p_type != PT_GNU_RELRO)
      return false;
  } else if (p->p_type == PT_PHDR || p->p_type == PT_TLS) {
    return false;
  }
  bool alloc = (h->sh_flags & SHF_ALLOC) != 0;
  // A section that is not loaded cannot be in a segment that describes memory, but may still be in
  // others, such as a PT_NOTE.
  if (!alloc) {
    if (p->p_type == PT_LOAD || p->p_type == PT_DYNAMIC ||
        p->p_type == PT_GNU_EH_FRAME || p->p_type == PT_GNU_STACK ||
        p->p_type == PT_GNU_RELRO || p->p_type == PT_GNU_SFRAME ||
        (p->p_type >= PT_GNU_MBIND_LO && p->p_type <= PT_GNU_MBIND_HI))
      return false;
  }
  bool nobits = h->sh_type == SHT_NOBITS;
  // An empty section may sit exactly at the end: in a segment at 0x1000 with 0x200 file bytes, one
  // at 0x1200 is inside if its size is 0 and outside otherwise. Subtracting the start keeps the
  // comparison free of overflow.
  if (!nobits && !(h->sh_offset >= p->p_offset &&
                   h->sh_offset - p->p_offset < p->p_filesz + (h->sh_size == 0) &&
                   h->sh_offset + h->sh_size <= p->p_offset + p->p_filesz))
    return false;
  if (alloc) {
    // Outside PT_TLS, zero-fill TLS data counts as having no size, since its addresses may overlap
    // whatever follows it.
    uint64_t size = (tls && nobits && p->p_type != PT_TLS) ? 0 : h->sh_size;
    if (!(h->sh_addr >= p->p_vaddr &&
          h->sh_addr - p->p_vaddr < p->p_memsz + (size == 0) &&
          h->sh_addr + size <= p->p_vaddr + p->p_memsz))
      return false;
  }
  // An empty section at the very start of a note or dynamic segment is not counted as part of it;
  // one further in, or at the end, still is.
  if ((p->p_type == PT_NOTE || p->p_type == PT_DYNAMIC) && p->p_memsz &&
      h->sh_size == 0) {
    if (!nobits && h->sh_offset <= p->p_offset) return false;
    if (alloc && h->sh_addr <= p->p_vaddr) return false;
  }
  return true;
}
