// Records of the DWARF 2-5 reader shared by its files: section buffers,
// file parts, units, abbreviations, attribute values, line tables,
// functions, variables, range lists and the unit address trie.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "objfile/debug/dwarf2.h"
#include "objfile/qel.h"

namespace qel_dwarf {

struct dwarf2_debug;
struct comp_unit;

// One debug section read whole, with a 0 after its last byte.
struct section_buffer {
  bool loaded = false;
  std::vector<qel_byte> bytes;
  uint64_t size = 0;
  const qel_byte *begin() const { return bytes.data(); }
  const qel_byte *end() const { return bytes.data() + size; }
};

// Table positions in debug_section_name_pairs.
enum debug_section_slot : unsigned {
  SLOT_ABBREV = 0,
  SLOT_INFO = 3,
  SLOT_ALT_INFO = 4,
  SLOT_LINE = 5,
  SLOT_RANGES = 11,
  SLOT_RNGLISTS = 12,
  SLOT_STR = 15,
  SLOT_ALT_STR = 16,
  SLOT_STR_OFFSETS = 17,
  SLOT_ADDR = 18,
  SLOT_LINE_STR = 19,
};

struct pc_range {
  qel_vma low = 0, high = 0;  // [low, high); high 0 = empty
};

// Ranges of a unit or function: the first held like the others, merged
// with neighbours sharing an end point.
struct range_list {
  std::vector<pc_range> ranges;
  bool empty() const { return ranges.empty(); }
  bool holds(qel_vma address) const {
    for (const pc_range &r : ranges)
      if (r.low <= address && address < r.high) return true;
    return false;
  }
};

struct abbrev_attribute {
  uint32_t name;
  uint32_t form;
  int64_t implicit_const;
};

struct abbrev_decl {
  uint32_t number = 0;
  uint32_t tag = 0;
  bool has_children = false;
  std::vector<abbrev_attribute> attributes;
};

using abbrev_table = std::unordered_map<uint32_t, abbrev_decl>;

struct attribute_value {
  uint32_t name = 0;
  uint32_t form = 0;
  uint64_t u = 0;
  const char *str = nullptr;
  const qel_byte *block = nullptr;
  uint32_t block_size = 0;
};

// DW_AT_low_pc and DW_AT_high_pc of one DIE; the high value is relative
// to the low one unless its form is DW_FORM_addr.
struct pc_bounds {
  qel_vma low = 0, high = 0;
  bool relative = false;
  void take_low(const attribute_value &v) { low = v.u; }
  void take_high(const attribute_value &v) {
    high = v.u;
    relative = v.form != 0x01;  // DW_FORM_addr
  }
  qel_vma end() const { return relative ? high + low : high; }
};

struct line_file_entry {
  const char *name = nullptr;
  uint32_t directory = 0, time = 0, length = 0;
};

struct line_row {
  qel_vma address;
  const char *file_name;  // interned; NULL when empty
  uint32_t line, column, discriminator;
  uint8_t op_index;
  bool end_sequence;
};

struct line_sequence {
  qel_vma low;
  std::vector<line_row> rows;  // ascending; the end row last
  qel_vma last_address() const { return rows.back().address; }
};

struct unit_line_table {
  bool zero_based = false;
  const char *comp_dir = nullptr;
  std::vector<const char *> directories;
  std::vector<line_file_entry> files;
  std::vector<line_sequence> sequences;  // sorted and compacted
};

struct function_entry {
  function_entry *caller = nullptr;  // inlined subroutines only
  const char *call_file = nullptr;
  const char *decl_file = nullptr;
  uint32_t call_line = 0, decl_line = 0;
  uint32_t tag = 0;
  bool has_linkage = false;
  const char *name = nullptr;
  range_list ranges;
  uint64_t die_offset = 0;
};

struct variable_entry {
  uint64_t die_offset = 0;
  const char *file = nullptr;
  uint32_t line = 0;
  uint32_t tag = 0;
  const char *name = nullptr;
  qel_vma address = 0;
  bool on_stack = true;
};

struct function_span {
  function_entry *function;
  qel_vma low, high;
  uint32_t position;
};

struct debug_file_part;

struct comp_unit {
  dwarf2_debug *state = nullptr;
  debug_file_part *part = nullptr;
  qel *file = nullptr;
  range_list ranges;
  const char *name = nullptr;
  const abbrev_table *abbrevs = nullptr;
  int32_t language = 0;
  bool error = false;
  const char *comp_dir = nullptr;
  bool has_line_program = false;
  uint64_t line_offset = 0;
  uint64_t start = 0;      // of its length field, in the info buffer
  uint64_t first_die = 0;  // after the unit DIE
  uint64_t end = 0;
  unit_line_table *lines = nullptr;
  std::unique_ptr<unit_line_table> own_lines;
  std::deque<function_entry> functions;  // DIE order
  std::vector<function_span> spans;
  bool spans_built = false;
  std::deque<variable_entry> variables;  // DIE order
  uint32_t version = 0;
  uint8_t address_size = 0, offset_size = 0;
  qel_vma base_address = 0;
  bool entered_in_indexes = false;
  bool visited = false;
  uint64_t addr_base = 0, str_offsets_base = 0;
  uint64_t rnglists_base = 0;
  bool has_rnglists_base = false;
};

// The unit trie: leaves of (unit, range) entries, split into 256-way
// branches on the next 8 address bits once full.
struct trie_entry {
  comp_unit *unit;
  qel_vma low, high;
};
struct trie_node {
  bool leaf = true;
  uint32_t room = 16;
  std::vector<trie_entry> entries;
  std::array<trie_node *, 256> children{};
};

// One file whose debug sections are read: the file itself, its separate
// debug file, or the alternate file.
struct debug_file_part {
  qel *file = nullptr;
  asymbol **symbols = nullptr;
  bool has_info = false;
  uint64_t info_pos = 0;
  section_buffer info, abbrev, line, str, str_offsets, addr, line_str,
      ranges, rnglists;
  std::vector<std::unique_ptr<comp_unit>> units;  // read order
  std::vector<comp_unit *> units_without_ranges;
  std::unique_ptr<unit_line_table> line_table_at_0;
  std::unordered_map<uint64_t, std::unique_ptr<abbrev_table>> abbrev_cache;
  trie_node *trie_root = nullptr;
  std::deque<trie_node> trie_nodes;
  std::map<uint64_t, comp_unit *> unit_tree;  // by start, spans disjoint
  bool reading_stopped = false;
};

struct section_placement {
  asection *section;
  qel_vma lookup_address, original_address;
};

struct dwarf2_debug {
  const debug_section_name_pair *names = nullptr;
  debug_file_part main, alt;
  function_entry *inline_chain = nullptr;
  std::vector<qel_vma> recorded_addresses;
  int placement_count = 0;
  std::vector<section_placement> placement;
  uint32_t file_id = 0;
  uint32_t symbol_lookups = 0;
  std::unordered_map<std::string_view, std::vector<function_entry *>>
      function_index;
  std::unordered_map<std::string_view, std::vector<variable_entry *>>
      variable_index;
  size_t units_indexed = 0;
  int index_state = 0;  // 0 off, 1 on, 2 disabled
  bool close_on_release = false;
  bool alt_open_failed = false;
  std::unordered_set<std::string> strings;  // interned paths

  const char *intern(const std::string &s) {
    return strings.insert(s).first->c_str();
  }
};

// ---- byte reading (bounds-checked; short reads give 0 and move the
// cursor to the end) ----
bool big_endian(const qel *file);
uint64_t read_n(const qel *file, const qel_byte *&p, const qel_byte *end,
                unsigned n);
uint64_t read_uleb(const qel_byte *&p, const qel_byte *end);
int64_t read_sleb(const qel_byte *&p, const qel_byte *end);

// ---- sections (dwarf2-load.cc) ----
bool load_debug_section(dwarf2_debug *state, debug_file_part *part,
                        unsigned slot, uint64_t offset, section_buffer &out);
bool open_alt_file(dwarf2_debug *state);

// ---- units and forms (dwarf2-units.cc) ----
comp_unit *stash_comp_unit(dwarf2_debug *state, debug_file_part *part);
const qel_byte *decode_attribute_value(attribute_value &value, uint32_t form,
                                       int64_t implicit_const,
                                       comp_unit *unit, const qel_byte *p,
                                       const qel_byte *end);
const qel_byte *read_attribute(attribute_value &value,
                               const abbrev_attribute &spec, comp_unit *unit,
                               const qel_byte *p, const qel_byte *end);
uint64_t read_address(comp_unit *unit, const qel_byte *&p,
                      const qel_byte *end);
const char *string_by_index(uint64_t index, comp_unit *unit);
uint64_t address_by_index(uint64_t index, comp_unit *unit);
bool form_is_integer(const attribute_value &value);
bool form_is_string(const attribute_value &value);

// ---- line programs (dwarf2-lines.cc) ----
bool decode_line_program(comp_unit *unit);
// The full path of file `number`; `quiet` keeps a bad number unreported
// (the state machine's default file of a program that has no file 1).
std::string line_file_path(const unit_line_table &table, uint64_t number,
                           bool quiet = false);
bool line_table_lookup(const unit_line_table &table, qel_vma address,
                       const char **file_name, unsigned int *line,
                       unsigned int *discriminator);

// ---- ranges and the trie (dwarf2-ranges.cc) ----
bool add_pc_range(comp_unit *unit, range_list &list, bool to_trie,
                  qel_vma low, qel_vma high);
bool read_pc_range_list(comp_unit *unit, range_list &list, bool to_trie,
                        uint64_t offset);
// The range list a DW_AT_ranges value names (an offset, or with
// DW_FORM_rnglistx an index into the unit's offset table) into `list` and
// the trie.
bool read_ranges_attribute(comp_unit *unit, const attribute_value &value,
                           range_list &list);
bool unit_may_hold_address(const comp_unit *unit, qel_vma address);
const std::vector<trie_entry> *trie_leaf_for(const debug_file_part &part,
                                             qel_vma address);
void trie_init(debug_file_part &part);
comp_unit *unit_at_info_position(debug_file_part &part, uint64_t position);

// ---- functions and variables (dwarf2-functions.cc) ----
bool comp_unit_prepare(comp_unit *unit);
bool unit_find_nearest_line(comp_unit *unit, qel_vma address,
                            const char **file_name, function_entry **function,
                            unsigned int *line, unsigned int *discriminator);
bool unit_find_symbol_line(comp_unit *unit, asymbol *symbol, qel_vma address,
                           const char **file_name, unsigned int *line);
bool update_name_indexes(dwarf2_debug *state);
bool language_has_linkage_names(int32_t language);

// Reports a "DWARF error: ..." message and sets QEL_E_BAD_VALUE.
void dwarf_error(const char *format, ...)
    __attribute__((format(printf, 1, 2)));
void dwarf_report(const char *format, ...)
    __attribute__((format(printf, 1, 2)));

// DWARF constants used by more than one file.
enum : uint32_t {
  DW_FORM_addr = 0x01, DW_FORM_block2 = 0x03, DW_FORM_block4 = 0x04,
  DW_FORM_data2 = 0x05, DW_FORM_data4 = 0x06, DW_FORM_data8 = 0x07,
  DW_FORM_string = 0x08, DW_FORM_block = 0x09, DW_FORM_block1 = 0x0a,
  DW_FORM_data1 = 0x0b, DW_FORM_flag = 0x0c, DW_FORM_sdata = 0x0d,
  DW_FORM_strp = 0x0e, DW_FORM_udata = 0x0f, DW_FORM_ref_addr = 0x10,
  DW_FORM_ref1 = 0x11, DW_FORM_ref2 = 0x12, DW_FORM_ref4 = 0x13,
  DW_FORM_ref8 = 0x14, DW_FORM_ref_udata = 0x15, DW_FORM_indirect = 0x16,
  DW_FORM_sec_offset = 0x17, DW_FORM_exprloc = 0x18,
  DW_FORM_flag_present = 0x19, DW_FORM_strx = 0x1a, DW_FORM_addrx = 0x1b,
  DW_FORM_ref_sup4 = 0x1c, DW_FORM_strp_sup = 0x1d, DW_FORM_data16 = 0x1e,
  DW_FORM_line_strp = 0x1f, DW_FORM_ref_sig8 = 0x20,
  DW_FORM_implicit_const = 0x21, DW_FORM_loclistx = 0x22,
  DW_FORM_rnglistx = 0x23, DW_FORM_strx1 = 0x25, DW_FORM_strx2 = 0x26,
  DW_FORM_strx3 = 0x27, DW_FORM_strx4 = 0x28, DW_FORM_addrx1 = 0x29,
  DW_FORM_addrx2 = 0x2a, DW_FORM_addrx3 = 0x2b, DW_FORM_addrx4 = 0x2c,
  DW_FORM_GNU_ref_alt = 0x1f20, DW_FORM_GNU_strp_alt = 0x1f21,
};

enum : uint32_t {
  DW_AT_sibling = 0x01, DW_AT_location = 0x02, DW_AT_name = 0x03,
  DW_AT_stmt_list = 0x10, DW_AT_low_pc = 0x11, DW_AT_high_pc = 0x12,
  DW_AT_language = 0x13, DW_AT_comp_dir = 0x1b,
  DW_AT_abstract_origin = 0x31, DW_AT_decl_file = 0x3a,
  DW_AT_decl_line = 0x3b, DW_AT_external = 0x3f, DW_AT_specification = 0x47,
  DW_AT_ranges = 0x55, DW_AT_call_file = 0x58, DW_AT_call_line = 0x59,
  DW_AT_linkage_name = 0x6e, DW_AT_str_offsets_base = 0x72,
  DW_AT_addr_base = 0x73, DW_AT_rnglists_base = 0x74,
  DW_AT_MIPS_linkage_name = 0x2007,
};

enum : uint32_t {
  DW_TAG_entry_point = 0x03, DW_TAG_member = 0x0d,
  DW_TAG_compile_unit = 0x11, DW_TAG_inlined_subroutine = 0x1d,
  DW_TAG_subprogram = 0x2e, DW_TAG_variable = 0x34,
};

}  // namespace qel_dwarf
