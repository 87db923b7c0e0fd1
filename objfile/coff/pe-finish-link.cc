// The last step of a PE final link: the import, import-address,
// delay-import, thread-storage and load-configuration directories filled
// from linker symbols, and the exception table sorted by address.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "objfile/coff/coff-internal.h"
#include "objfile/coff/pe-finish-link.h"
#include "objfile/coff/pe-rsrc-merge.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link-generic.h"
#include "objfile/qel-section.h"

namespace {

// Fills data directories of a linked PE output from symbols in the link hash table, then sorts the
// exception table and merges the resources. _qel_pe_finish_final_link runs the steps on one
// finisher, which refers directly to the output's optional header extras, so results land there at
// once. A fault clears ok and the remaining steps still run, so one link can report several. The
// load configuration and exception table steps read section contents back from the output, so
// these must have been written before.
enum : unsigned {
  IMPORT_DIRECTORY = 1,
  TLS_DIRECTORY = 9,
  LOAD_CONFIG_DIRECTORY = 10,
  IAT_DIRECTORY = 12,
  DELAY_IMPORT_DIRECTORY = 13,
};

// The symbol marks just the start of the TLS directory, so its size is fixed: four 8-byte and two
// 4-byte fields make 40 bytes.
constexpr uint32_t TLS_DIRECTORY_SIZE = 0x28;

struct finisher {
  qel *output;
  qel_link_info *link;
  pe_optional_extras &pe;
  bool ok = true;

  qel_link_hash_entry *find(const char *name) const {
    return qel_link_symbol_lookup(link->hash, name, false, false, true);
  }
  // An output section is demanded too, because address reads its vma; call address only after this
  // test passes.
  static bool defined(const qel_link_hash_entry *h) {
    return h && (h->kind == LINK_HASH_DEFINED || h->kind == LINK_HASH_DEFWEAK) &&
           h->u.def.section && h->u.def.section->output_section;
  }
  // Offset in the input section, plus that section's place in the output section, plus the output
  // vma: 0x10 + 0x200 + 0x140001000 gives 0x140001210.
  static qel_vma address(const qel_link_hash_entry *h) {
    return h->u.def.value + h->u.def.section->output_offset +
           h->u.def.section->output_section->vma;
  }
  // The text in what becomes part of the format string, and its %s takes name. Nothing is unwound
  // here: the calling step decides whether to go on.
  void fail(const char *what, unsigned index, const char *name) {
    std::string format = std::string("%pB: unable to fill in DataDirectory[%d]: ") + what;
    _qel_report_error(format.c_str(), output, int(index), name);
    ok = false;
  }
  // The absolute address of a symbol that must be defined, or 0 with the
  // missing-symbol message.
  qel_vma required(const char *name, unsigned index) {
    qel_link_hash_entry *h = find(name);
    if (defined(h)) return address(h);
    fail("%s is missing", index, name);
    return 0;
  }
  // A start/end pair filling one directory relative to the image base.
  void range(const char *start, const char *end, unsigned index) {
    // An undefined start leaves the directory untouched and is no fault; a start without its end
    // is one. An empty range sets size 0 and leaves the address alone.
    qel_link_hash_entry *s = find(start);
    if (!defined(s)) return;
    qel_link_hash_entry *e = find(end);
    if (!defined(e)) {
      fail("%s not defined correctly", index, end);
      return;
    }
    pe.directories[index].size = address(e) - address(s);
    if (pe.directories[index].size)
      pe.directories[index].address = address(s) - pe.image_base;
  }
  std::string prefixed(const char *name) const {
    char prefix = output->target->symbol_prefix_char;
    return prefix ? std::string(1, prefix) + name : std::string(name);
  }

  void imports() {
    // If .idata$2 is in the table, the other three symbols become mandatory. With .idata$2 at
    // 0x140003000, .idata$4 at 0x140003028 and image base 0x140000000, the import directory gets
    // address 0x3000 and size 0x28.
    if (find(".idata$2")) {
      pe_data_directory &imports = pe.directories[IMPORT_DIRECTORY];
      pe_data_directory &iat = pe.directories[IAT_DIRECTORY];
      // Sizes from absolute addresses; the directories hold RVAs.
      const qel_vma import_start = required(".idata$2", IMPORT_DIRECTORY);
      imports.size = required(".idata$4", IMPORT_DIRECTORY) - import_start;
      imports.address = import_start ? import_start - pe.image_base : 0;
      const qel_vma iat_start = required(".idata$5", IAT_DIRECTORY);
      iat.size = required(".idata$6", IAT_DIRECTORY) - iat_start;
      iat.address = iat_start ? iat_start - pe.image_base : 0;
    } else {
      range("__IAT_start__", "__IAT_end__", IAT_DIRECTORY);
    }
  }

  void thread_storage() {
    std::string name = prefixed("_tls_used");
    qel_link_hash_entry *h = find(name.c_str());
    if (!h) return;
    if (defined(h))
      pe.directories[TLS_DIRECTORY].address = address(h) - pe.image_base;
    else
      fail("%s not defined correctly", TLS_DIRECTORY, name.c_str());
    pe.directories[TLS_DIRECTORY].size = TLS_DIRECTORY_SIZE;
  }

  void load_config() {
    std::string name = prefixed("_load_config_used");
    qel_link_hash_entry *h = find(name.c_str());
    if (!h) return;
    if (!defined(h)) {
      fail("%s not defined correctly", LOAD_CONFIG_DIRECTORY, name.c_str());
      return;
    }
    pe_data_directory &dir = pe.directories[LOAD_CONFIG_DIRECTORY];
    dir.address = address(h) - pe.image_base;
    // Pointer size in bytes, 8 for a 64-bit output. A misaligned address is reported, but the size
    // is still filled in.
    const unsigned word = qel_address_bits_of(output) / qel_byte_bits_of(output);
    if (word && dir.address % word)
      fail("%s not properly aligned", LOAD_CONFIG_DIRECTORY, name.c_str());
    asection *section = h->u.def.section;
    // The structure's own first 32-bit word gives its size, so it is read from the output at the
    // symbol's position.
    qel_byte bytes[4];
    if (!qel_section_fetch_contents(output, section->output_section, bytes,
                                    h->u.def.value + section->output_offset, 4)) {
      fail("size can't be read from %s", LOAD_CONFIG_DIRECTORY, name.c_str());
      return;
    }
    const uint32_t size = output->target->data_get32(bytes);
    dir.size = size;
    // The symbol's offset is tested first so that the subtraction can't wrap. In a section of
    // 0x140 bytes, a symbol at 0x40 allows a size up to 0x100.
    if (h->u.def.value > section->size || size > section->size - h->u.def.value) {
      _qel_report_error(
          "%pB: unable to fill in DataDirectory[%d]: size too large for the containing section",
          output, int(LOAD_CONFIG_DIRECTORY));
      ok = false;
    }
  }

  void exception_table() {
    // In an object each record keeps the relocations that give it its
    // addresses: sorted by its unrelocated words it would part from them.
    // The link that makes the image sorts them.
    if (qel_link_relocatable(link)) return;
    asection *pdata = qel_section_named(output, ".pdata");
    if (!pdata) return;
    // The size before any relaxation, never past the section's end.
    qel_size_type size = pdata->rawsize ? pdata->rawsize : pdata->size;
    if (size > pdata->size) size = pdata->size;
    std::vector<qel_byte> data(pdata->size);
    if (!qel_section_fetch_contents(output, pdata, data.data(), 0, data.size())) {
      ok = false;
      return;
    }
    // Bytes between rawsize and size stay out of the sort: zero padding there would otherwise move
    // to the front as records with address 0.
    qsort(data.data(), size / 8, 8, pe_pdata_entry_compare);
    if (!qel_section_store_contents(output, pdata, data.data(), 0, size)) ok = false;
  }
};

}  // namespace

int pe_pdata_entry_compare(const void *a, const void *b) {
  const qel_byte *x = static_cast<const qel_byte *>(a);
  const qel_byte *y = static_cast<const qel_byte *>(b);
  const uint32_t first = x[0] | x[1] << 8 | x[2] << 16 | uint32_t(x[3]) << 24;
  const uint32_t second = y[0] | y[1] << 8 | y[2] << 16 | uint32_t(y[3]) << 24;
  // Comparing avoids the wrong sign that a 32-bit difference would give for words such as 1 and
  // 0xF0000000.
  return first < second ? -1 : first > second;
}

bool pe_section_contains_address(const asection *section, qel_vma value) {
  return section->vma <= value && value < section->vma + section->size;
}

bool _qel_pe_finish_final_link(qel *output, qel_link_info *link) {
  finisher f{output, link, pe_data(output)->extras};
  f.imports();
  f.range("__DELAY_IMPORT_DIRECTORY_start__", "__DELAY_IMPORT_DIRECTORY_end__",
          DELAY_IMPORT_DIRECTORY);
  f.thread_storage();
  f.load_config();
  f.exception_table();
  asection *rsrc = qel_section_named(output, ".rsrc");
  // Trees left unmerged make an image no loader takes: a failed merge
  // fails the link.
  if (rsrc && (rsrc->rawsize ? rsrc->rawsize : rsrc->size) && pe_data(output) &&
      !_qel_pe_merge_rsrc(output, link))
    f.ok = false;
  return f.ok;
}
