// Shared declarations of the test-only PE link driver qel-ld-pe: its
// configuration record and the layout phase (output sections, import
// table order, base relocations, export table).
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "objfile/qel-link-generic.h"
#include "objfile/qel.h"

struct pe_export {
  std::string name;      // exported name
  std::string internal;  // symbol it stands for
  uint32_t ordinal = 0;  // 0: assigned in name order
  bool noname = false;
  bool data = false;
  // Where it was asked for: the input whose directive or the .def file
  // that named it; empty for the command line.
  std::string origin;
};

// One message of the driver on standard error, printf-formatted, with its
// prefix; bytes that do not print are escaped as the library escapes
// names.
[[gnu::format(printf, 1, 2)]] void pe_report(const char *format, ...);

struct pe_link_config {
  std::string out;
  std::string entry;
  bool entry_given = false, no_entry = false;
  uint16_t subsystem = 0;  // 0: console, or windows for a DLL
  bool dll = false;
  uint64_t base = 0;
  bool base_given = false;
  std::vector<pe_export> exports;
  std::vector<std::string> includes;
  bool no_default_libs = false;
  bool opt_ref = true, opt_ref_given = false;
  bool debug_dwarf = false;
  std::vector<std::pair<std::string, std::string>> merges;  // from, to
  bool dynamic_base = true;
  uint64_t stack_reserve = 0x100000, stack_commit = 0x1000;
  uint64_t heap_reserve = 0x100000, heap_commit = 0x1000;
  int64_t timestamp = -1;  // -1: now
  bool reproducible = false;
  // An object, not an image: our own option (the reference has none).
  bool relocatable = false;
  std::vector<std::string> inputs;
};

// Reads a module-definition file (/def:): its exports are appended to
// `exports`, its sizes and base set in `config`; false with a message
// naming the file and line.
bool pe_read_module_definition(const std::string &path, pe_link_config *config,
                               std::vector<pe_export> *exports, std::string *error);

// One input section placed in the image, in output order.
struct pe_placed {
  asection *section;
  std::string output_name;
};

// Lays the kept input sections of the link's inputs out in output
// sections from the image base on, makes the output sections with their
// link orders and returns false (after a report) on a failure.  Room for
// an export table of `edata_size` bytes is left at the end of .rdata.
// Each section of `comdats` (those of a relocatable link) keeps an output
// section of its own, marked COMDAT, so that the next link still picks
// one copy.
bool pe_lay_out(qel *output, qel_link_info *link, const pe_link_config &config,
                qel_size_type edata_size, asection **edata_section, qel_vma *edata_offset,
                const std::set<const asection *> &comdats = {});

// The image-relative places that need a base relocation, from the
// relocations of the kept input sections (addresses not yet known: the
// result holds (section, offset, type) triples resolved after layout).
// False when an input's symbols or relocations cannot be read (the
// library has said why).
struct pe_base_place {
  asection *section;
  qel_vma offset;
  uint16_t type;  // 10 DIR64, 3 HIGHLOW
};
bool pe_scan_base_relocs(qel_link_info *link, std::vector<pe_base_place> *places);
// The .reloc contents for these image-relative addresses.
std::vector<qel_byte> pe_base_reloc_blocks(std::vector<std::pair<uint32_t, uint16_t>> places);

// The export table (.edata contents) for the exports, placed at `rva`.
std::vector<qel_byte> pe_export_table(qel_link_info *link, const pe_link_config &config,
                                      qel_vma image_base, uint32_t rva, bool *ok);
qel_size_type pe_export_table_size(const pe_link_config &config);

// Address of a defined link symbol, or false.
bool pe_symbol_address(qel_link_info *link, const char *name, qel_vma *address);

// The input that defines NAME only as a symbol of its own (not external),
// or null: a storage class gone wrong leaves the name undefined, and that
// input is where to look.
const qel *pe_local_definer(qel_link_info *link, const std::string &name);
