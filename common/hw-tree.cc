// The device-tree parser: one specifier walks (and extends) the tree along
// its path and then adds a property or a port connection to the device at
// its end.  Also the path look-ups, walks, finishing and printing.
#include "common/hw-tree.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/sim-main.h"

namespace {

// Turns specifier text into changes to the device tree, and prints the tree back as text. A
// specifier is copied into an hw_path_spec and cut up in place; hw_tree_descend follows its path
// through existing devices, and hw_tree_fill_path creates whatever part is missing. What follows
// the path then becomes a property or a port connection on the device reached. Look-ups share the
// splitting and the descent but create nothing. The shared signal is spec->name: null after a
// descent means the whole path was found, otherwise it holds the first missing component.
bool is_blank(char c) { return c != '\0' && std::strchr(" \t\n\v\f\r", c) != nullptr; }

// Stops at the terminator too, because is_blank rejects '\0', which strchr would otherwise find at
// the end of its set. The writable overload serves the in-place splitting, the const one the value
// parsers.
char* skip_blanks(char* p) {
  while (is_blank(*p)) ++p;
  return p;
}
const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}
const char* skip_token(const char* p) {
  while (*p != '\0' && !is_blank(*p)) ++p;
  return p;
}

// One unsigned number with base prefixes; false when the text has none.
bool read_number(const char* text, const char** end, unsigned long* value) {
  // Base 0 lets the prefix choose: "0x1f" is 31, "010" is 8 and "10" is 10. strtoul also skips
  // leading blanks and takes a sign, so callers can go from one number to the next without
  // skipping blanks themselves.
  char* stop;
  *value = std::strtoul(text, &stop, 0);
  *end = stop;
  return stop != text;
}

hw_device* root_of(hw_device* me) {
  while (me->parent != nullptr) me = me->parent;
  return me;
}

// A writable array because hw_path_spec::path is a plain char*. Its text is shared by every
// specifier and must stay "/"; the descent steps over the slash by moving the pointer, so nothing
// is written here.
char kRootPath[] = "/";

// Copies text into the path record with the alias of its leading word expanded.
void expand_aliases(hw_device* current, const char* text, hw_path_spec* spec) {
  std::string expanded = text;
  // Paths that start with '.' or '/' are explicit and take no alias, and a null current switches
  // the expansion off.
  if (current != nullptr && text[0] != '\0' && text[0] != '.' && text[0] != '/') {
    size_t len = 0;
    // The alias word ends at a slash, a colon or a blank, and the rest is kept as it stands. If
    // "cons" is an alias for "/bus/uart", then "cons:raw" becomes "/bus/uart:raw".
    while (text[len] != '\0' && text[len] != '/' && text[len] != ':' && !is_blank(text[len]))
      ++len;
    // The limit of 31 characters holds for any leading word, whether or not it turns out to be an
    // alias.
    if (len > 31) hw_device_abort(nullptr, "split_device_specifier: buffer overflow");
    std::string word(text, len);
    hw_device* aliases = hw_tree_lookup_device(root_of(current), "/aliases");
    if (aliases != nullptr && hw_find_property(aliases, word.c_str()))
      expanded = std::string(hw_property_find_string(aliases, word.c_str())) + (text + len);
  }
  // The size is tested after the expansion, which can lengthen the text. At most 1023 characters
  // fit, as the terminator needs the last byte.
  if (expanded.size() >= HW_PATH_SPEC_SIZE)
    hw_device_abort(nullptr, "split_device_specifier: buffer overflow\n");
  std::memcpy(spec->buf, expanded.c_str(), expanded.size() + 1);
}

// Cuts the trailing "/name" off the path as the property name.
void split_property(hw_path_spec* spec) {
  // "/cpu/reg" becomes path "/cpu" and property "reg".
  char* slash = std::strrchr(spec->path, '/');
  if (slash == nullptr) {
    // Without a slash the text is all property name, so the path is set to the empty text at its
    // end, which the descent takes as the current device.
    spec->property = spec->path;
    spec->path = spec->path + std::strlen(spec->path);
  } else {
    spec->property = slash + 1;
    // For "/reg" the only slash is the root itself. Cutting there would leave an empty path,
    // meaning the current device, so the path is switched to the constant root text.
    if (slash == spec->path)
      spec->path = kRootPath;
    else
      *slash = '\0';
  }
}

// Units match only when they have the same number of cells and equal cells; {0,5} and {5} differ.
bool same_unit(const hw_cells& a, const hw_cells& b) {
  if (a.nr_cells != b.nr_cells) return false;
  for (int i = 0; i < a.nr_cells && i < HW_MAX_CELLS; ++i)
    if (a.cells[i] != b.cells[i]) return false;
  return true;
}

// Guards hw_device_finish so that a device already finished is not finished again by a later
// specifier or by the walk over the tree.
void finish_if_needed(hw_device* me) {
  if (!hw_device_is_finished(me)) hw_device_finish(me);
}

// --- Property values ------------------------------------------------------------

int count_entries(hw_device* current, const char* name, const char* value, int modulo) {
  // Counts blank-separated tokens and returns how many groups of modulo they form: "0x10 4 0x20 8"
  // with modulo 2 gives 2. A size such as "1,2" has no blank and counts as one token. The callers
  // size their vectors with the result, so an incomplete group aborts here, before any parsing.
  int tokens = 0;
  for (const char* p = skip_blanks(value); *p != '\0'; p = skip_blanks(skip_token(p))) ++tokens;
  if (tokens % modulo != 0)
    hw_device_abort(current, "incorrect number of entries for %s property %s, should be multiple of %d",
                    name, value, modulo);
  return tokens / modulo;
}

// Decodes the unit-address token at p on the bus; returns the text after
// it and its blanks.
const char* parse_address(hw_device* current, hw_device* bus, const char* p, hw_cells* unit) {
  // The token is copied out because unit_decode takes a terminated string, while p runs on into
  // the following entries. A null bus, as for the parent of the root, aborts in the same way as a
  // failed decode.
  const char* end = skip_token(p);
  std::string token(p, end);
  if (bus == nullptr || bus->unit_decode(bus, token.c_str(), unit) < 0)
    hw_device_abort(current, "invalid unit address in %s", p);
  return skip_blanks(end);
}

// Each entry is an address and a size, both in the format of the parent bus, so the device must
// have a parent.
void parse_reg(hw_device* current, const char* name, const char* value) {
  int nr = count_entries(current, name, value, 2);
  std::vector<hw_reg_spec> regs(static_cast<size_t>(nr));
  const char* p = skip_blanks(value);
  for (hw_reg_spec& reg : regs) {
    p = parse_address(current, current->parent, p, &reg.address);
    if (current->parent == nullptr) hw_device_abort(current, "invalid unit address in %s", p);
    p = hw_tree_parse_size(current, current->parent, p, &reg.size);
  }
  hw_property_add_reg_array(current, name, regs.data(), unsigned(nr));
}

// Each entry is a triple: an address on the bus this device provides, the matching address on its
// parent's bus, and a size in this device's own size cells. The first and last use current as the
// bus, the middle one current->parent.
void parse_ranges(hw_device* current, const char* name, const char* value) {
  int nr = count_entries(current, name, value, 3);
  std::vector<hw_range_spec> ranges(static_cast<size_t>(nr));
  const char* p = skip_blanks(value);
  for (hw_range_spec& range : ranges) {
    p = parse_address(current, current, p, &range.child_address);
    p = parse_address(current, current->parent, p, &range.parent_address);
    p = hw_tree_parse_size(current, current, p, &range.size);
  }
  hw_property_add_range_array(current, name, ranges.data(), unsigned(nr));
}

void parse_integers(hw_device* current, const char* name, const char* value) {
  std::vector<uint32_t> cells;
  const char* p = value;
  unsigned long number;
  const char* end;
  if (!read_number(p, &end, &number))
    hw_device_abort(current, "error parsing integer property %s (%s)", name, value);
  while (true) {
    // Tested before the push, so a property holds at most 1023 numbers.
    if (cells.size() >= 1023) hw_device_abort(current, "buffer overflow");
    // Keeps the low 32 bits; "-1" arrives from strtoul as the largest unsigned long and becomes
    // 0xffffffff.
    cells.push_back(uint32_t(number));
    p = end;
    if (!read_number(p, &end, &number)) break;
  }
  // One number makes an integer property, while two or more make a plain byte array.
  if (cells.size() == 1) {
    hw_property_add_integer(current, name, int32_t(cells[0]));
    return;
  }
  // Array cells are stored big-endian whatever the host order, which is what cell_at undoes when
  // printing. "1 2" is stored as the bytes 0 0 0 1 0 0 0 2.
  for (uint32_t& cell : cells) cell = sim_endian_to_big_4(cell);
  hw_property_add_array(current, name, cells.data(), unsigned(cells.size() * 4));
}

// Starts behind the '[' and reads numbers until something is not one, normally the ']'. Each
// number keeps its low 8 bits, and the base follows the prefix: "[10 0x10]" gives the bytes 10 and
// 16.
void parse_bytes(hw_device* current, const char* name, const char* value) {
  std::vector<unsigned char> bytes;
  const char* p = value + 1;
  unsigned long number;
  const char* end;
  while (read_number(p, &end, &number)) {
    bytes.push_back(static_cast<unsigned char>(number));
    p = end;
  }
  hw_property_add_array(current, name, bytes.data(), unsigned(bytes.size()));
}

void parse_strings(hw_device* current, const char* name, const char* value) {
  size_t quotes = 0;
  for (const char* p = value; *p != '\0'; ++p) quotes += *p == '"';
  // Bounds the number of strings by the quotes seen. Text without quotes allows one string, so two
  // bare words abort, while "a" "b" has four quotes and allows three.
  size_t allowed = (quotes + 2) / 2;
  std::vector<std::string> strings;
  const char* p = value;
  while (true) {
    p = skip_blanks(p);
    if (*p == '\0') break;
    std::string text;
    if (*p == '"') {
      ++p;
      while (*p != '\0' && *p != '"') {
        // A backslash makes the next character literal, so a quote can stand inside a string;
        // print_string writes the same escapes. A backslash that ends the text is kept as an
        // ordinary character.
        if (*p == '\\' && p[1] != '\0') {
          text += p[1];
          p += 2;
        } else {
          text += *p++;
        }
      }
      if (*p == '"') ++p;
    } else {
      const char* end = skip_token(p);
      text.assign(p, end);
      p = end;
    }
    strings.push_back(text);
    if (strings.size() > allowed)
      hw_device_abort(current, "String property %s badly formatted", name);
  }
  if (strings.empty()) {
    hw_property_add_string(current, name, "");
  } else if (strings.size() == 1) {
    hw_property_add_string(current, name, strings[0].c_str());
  } else {
    // These pointers refer to the buffers inside strings, which must not change or go away before
    // the call below.
    std::vector<const char*> texts;
    for (const std::string& s : strings) texts.push_back(s.c_str());
    hw_property_add_string_array(current, name, texts.data(), unsigned(texts.size()));
  }
}

// The form of the value is tested before the property name, so a value in quotes or brackets, or a
// plain true or false, keeps its type even for "reg" or "ranges". Only then do the special names
// choose their parsers, and anything left that does not start like a number is text.
void add_property(hw_device* current, const char* name, const char* value) {
  if (std::strcmp(value, "true") == 0 || std::strcmp(value, "false") == 0) {
    hw_property_add_boolean(current, name, std::strcmp(value, "true") == 0);
  } else if (value[0] == '!') {
    // The path after '!' is looked up from the current device, and the property it names must
    // already exist, so the master has to be added first.
    const hw_device_property* master = hw_tree_lookup_property(current, value + 1);
    if (master == nullptr) hw_device_abort(current, "property %s not found\n", value + 1);
    hw_property_add_duplicate(current, name, master);
  } else if (value[0] == '"') {
    parse_strings(current, name, value);
  } else if (value[0] == '[') {
    parse_bytes(current, name, value);
  } else if (std::strcmp(name, "reg") == 0 || std::strcmp(name, "assigned-addresses") == 0 ||
             std::strcmp(name, "alternate-reg") == 0) {
    parse_reg(current, name, value);
  } else if (std::strcmp(name, "ranges") == 0) {
    // A sign counts as a number only with a digit behind it; "-x" falls through to the strings.
    parse_ranges(current, name, value);
  } else if (std::isdigit(static_cast<unsigned char>(value[0])) ||
             ((value[0] == '+' || value[0] == '-') &&
              std::isdigit(static_cast<unsigned char>(value[1])))) {
    parse_integers(current, name, value);
  } else {
    parse_strings(current, name, value);
  }
}

// Source port, destination port and destination path of "> src dst path".
void connect_ports(hw_device* current, const char* value) {
  const char* p = skip_blanks(value);
  const char* op_end = skip_token(p);
  std::string op(p, op_end);
  const char* rest = skip_blanks(op_end);
  if (op[0] != '>') hw_device_abort(current, "unreconised interrupt spec %s\n", rest);
  std::string words[3];
  // Words that are absent stay empty. An empty destination path then aborts in hw_tree_fill_path.
  for (std::string& word : words) {
    const char* end = skip_token(rest);
    word.assign(rest, end);
    rest = skip_blanks(end);
  }
  // Each device is finished before its port name is decoded and the two are connected; keep that
  // order when changing this.
  finish_if_needed(current);
  int my_port = hw_port_decode_name(current, words[0].c_str(), output_port);
  hw_path_spec dest_spec;
  // The destination path is relative to the current device, and devices missing along it are
  // created, so a connection may name a device that no earlier specifier mentioned.
  hw_device* dest = hw_tree_fill_path(current, words[2].c_str(), &dest_spec);
  finish_if_needed(dest);
  int dest_port = hw_port_decode_name(dest, words[1].c_str(), input_port);
  hw_port_connect(current, my_port, dest, dest_port, permanent_object);
}

// The device and property name of a property path; false when the device
// is missing (spec->name then holds the first missing component).
const hw_device_property* resolve_property(hw_device* me, const char* path, hw_path_spec* spec,
                                           hw_device** device) {
  if (!split_device_specifier(me, path, spec)) hw_device_abort(me, "Invalid property path %s", path);
  // The splitter separates the property only when a value follows it. A bare property path arrives
  // whole and is split here, before the descent, which would otherwise look for the property name
  // as a device.
  if (spec->value == nullptr) split_property(spec);
  *device = hw_tree_descend(me, spec);
  if (spec->name != nullptr) return nullptr;
  return hw_property_lookup(*device, spec->property);
}

// A typed value at a property path; a missing device aborts.
template <typename Find>
auto lookup_value(hw_device* me, const char* path, Find find) {
  // spec.property points into this local record, so it is valid only during the call to find. The
  // result of resolve_property is dropped: find searches by name again and so decides what a
  // missing property means.
  hw_path_spec spec;
  hw_device* device;
  resolve_property(me, path, &spec, &device);
  if (spec.name != nullptr)
    hw_device_abort(me, "device \"%s\" not found (property \"%s\")", spec.name, path);
  return find(device, spec.property);
}

// --- Printing ---------------------------------------------------------------------

uint32_t cell_at(const void* array, unsigned index) {
  // memcpy reads the cell without needing the array to be aligned. The index counts cells, so
  // index 2 starts at byte 8.
  uint32_t cell;
  std::memcpy(&cell, static_cast<const unsigned char*>(array) + 4 * index, 4);
  return sim_endian_from_big_4(cell);
}

// Leading zero cells are dropped, as hw_tree_parse_size fills them in again: {0,5} prints 0x5 and
// {1,0} prints 0x1,0x0. A size of zeros alone prints a single 0.
void print_size(const hw_cells& size, hw_tree_print_callback print, void* arg) {
  int i = 0;
  while (i < size.nr_cells && size.cells[i] == 0) ++i;
  if (i == size.nr_cells) {
    print(arg, " 0");
    return;
  }
  print(arg, " 0x%lx", (unsigned long)size.cells[i]);
  for (++i; i < size.nr_cells; ++i) print(arg, ",0x%lx", (unsigned long)size.cells[i]);
}

void print_unit(hw_device* bus, const hw_cells& unit, hw_tree_print_callback print, void* arg) {
  char text[32];
  // The root has no parent bus, so its parent addresses print as nothing.
  if (bus == nullptr) return;
  bus->unit_encode(bus, &unit, text, sizeof text);
  print(arg, " %s", text);
}

// Puts a backslash before quotes and backslashes so that parse_strings reads the same text back.
void print_string(const char* s, hw_tree_print_callback print, void* arg) {
  print(arg, " \"");
  for (; *s != '\0'; ++s) {
    if (*s == '"')
      print(arg, "\\\"");
    else if (*s == '\\')
      print(arg, "\\\\");
    else
      print(arg, "%c", *s);
  }
  print(arg, "\"");
}

void print_property_name(hw_device* owner, const char* name, hw_tree_print_callback print,
                         void* arg) {
  // A device without a parent gets just a slash before the name, giving "/name".
  if (owner->parent == nullptr)
    print(arg, "/%s", name);
  else
    print(arg, "%s/%s", owner->path, name);
}

void print_value(hw_device* me, const hw_device_property* p, hw_tree_print_callback print,
                 void* arg) {
  const auto* bytes = static_cast<const unsigned char*>(p->array);
  switch (p->type) {
    case array_property:
      // A length divisible by 4 prints as big-endian cells, so the bytes 1 2 3 4 come out as
      // 0x1020304; other lengths print byte by byte.
      if (p->sizeof_array % 4 == 0) {
        for (int i = 0; i < p->sizeof_array / 4; ++i)
          print(arg, " 0x%lx", (unsigned long)cell_at(bytes, unsigned(i)));
      } else {
        print(arg, " [");
        for (int i = 0; i < p->sizeof_array; ++i) print(arg, " 0x%2x", bytes[i]);
      }
      break;
    case boolean_property:
      print(arg, " %s", hw_property_find_boolean(me, p->name) ? "true" : "false");
      break;
    case integer_property:
      print(arg, " 0x%lx", (unsigned long)uint32_t(hw_property_find_integer(me, p->name)));
      break;
    case range_array_property: {
      hw_range_spec range;
      // The finder ends the loop by returning zero for the first index past the last entry. The
      // child address is encoded by the device itself and the parent address by its parent,
      // mirroring parse_ranges.
      for (unsigned i = 0; hw_property_find_range(me, p->name, i, &range); ++i) {
        print_unit(me, range.child_address, print, arg);
        print_unit(me->parent, range.parent_address, print, arg);
        print_size(range.size, print, arg);
      }
      break;
    }
    case reg_array_property: {
      hw_reg_spec reg;
      for (unsigned i = 0; hw_property_find_reg(me, p->name, i, &reg); ++i) {
        print_unit(me->parent, reg.address, print, arg);
        print_size(reg.size, print, arg);
      }
      break;
    }
    case string_property:
      print_string(hw_property_find_string(me, p->name), print, arg);
      break;
    case string_array_property: {
      const char* s;
      for (unsigned i = 0; hw_property_find_string_array(me, p->name, i, &s); ++i)
        print_string(s, print, arg);
      break;
    }
  }
}

// Carries the callback and its argument through the single data pointer of the tree walk and the
// port walk.
struct print_closure {
  hw_tree_print_callback print;
  void* arg;
};

// Writes one connection in the form that connect_ports reads: the source path, '>', the two port
// names and the destination path.
void print_edge(hw_device* me, int my_port, hw_device* dest, int dest_port, void* data) {
  auto* c = static_cast<print_closure*>(data);
  char source[32], target[32];
  hw_port_encode(me, my_port, source, sizeof source, output_port);
  hw_port_encode(dest, dest_port, target, sizeof target, input_port);
  c->print(c->arg, "%s > %s %s %s\n", me->path, source, target, dest->path);
}

void print_visit(hw_device* me, void* data) {
  auto* c = static_cast<print_closure*>(data);
  hw_tree_print_device(me, c->print, c->arg);
}

void finish_visit(hw_device* me, void*) { finish_if_needed(me); }

}  // namespace

// Returns 0 for blank text, with the pieces still null. "/cpu/reg 0 4" gives path "/cpu", property
// "reg" and value "0 4", while "/cpu > a b /pic" keeps path "/cpu" and has no property.
int split_device_specifier(hw_device* current, const char* text, hw_path_spec* spec) {
  std::memset(spec, 0, sizeof *spec);
  expand_aliases(current, text, spec);
  char* p = skip_blanks(spec->buf);
  if (*p == '\0') return 0;
  spec->path = p;
  while (*p != '\0' && !is_blank(*p)) ++p;
  if (*p != '\0') {
    *p++ = '\0';
    p = skip_blanks(p);
    // Blanks at the end of the text do not make a value, so the specifier still counts as a bare
    // path.
    if (*p != '\0') spec->value = p;
  }
  // A value starting with '>' or '<' is a connection, and the path before it names a device down
  // to its last component, so nothing is split off.
  if (spec->value != nullptr && spec->value[0] != '>' && spec->value[0] != '<')
    split_property(spec);
  return 1;
}

// Cuts one "(family)name@unit:args" off the front of the path and returns 0 when none is left.
// "(cpu)ppc@0:fast/x" gives cpu, ppc, 0 and fast, and leaves "x" as the path.
int hw_tree_next_component(hw_path_spec* spec) {
  spec->last_family = spec->family;
  spec->last_name = spec->name;
  spec->last_unit = spec->unit;
  spec->last_args = spec->args;
  // Cleared before the end test, so name is null once the path is used up; the loop in
  // hw_tree_fill_path ends on that.
  spec->family = spec->name = spec->unit = spec->args = nullptr;
  if (spec->path == nullptr || *spec->path == '\0') return 0;
  char* component = spec->path;
  char* slash = std::strchr(component, '/');
  if (slash != nullptr) {
    *slash = '\0';
    spec->path = slash + 1;
  } else {
    spec->path = component + std::strlen(component);
  }
  char* close = component[0] == '(' ? std::strchr(component, ')') : nullptr;
  if (close != nullptr) {
    *close = '\0';
    spec->family = component + 1;
    spec->name = close + 1;
  } else {
    // Without a family in parentheses, family and name share the same text, so cutting at '@' or
    // ':' below shortens both.
    spec->family = spec->name = component;
  }
  if (char* at = std::strchr(spec->name, '@')) {
    *at = '\0';
    spec->unit = at + 1;
  }
  // With a unit present, the colon is sought only behind the '@', since the unit now has its own
  // terminated text.
  if (char* colon = std::strchr(spec->unit != nullptr ? spec->unit : spec->name, ':')) {
    *colon = '\0';
    spec->args = colon + 1;
  }
  return 1;
}

hw_device* hw_tree_descend(hw_device* me, hw_path_spec* spec) {
  // A reference, so every step below moves spec->path itself and hw_tree_next_component goes on
  // from there.
  char*& path = spec->path;
  while (path != nullptr) {
    // Only leading "/", "./" and "../" parts are interpreted, and they may repeat; a ".." after
    // the first named component is compared with child names like any other. Going up from the
    // root stays at the root.
    if (path[0] == '/') {
      me = root_of(me);
      path += 1;
    } else if (std::strncmp(path, "./", 2) == 0) {
      path += 2;
    } else if (std::strncmp(path, "../", 3) == 0) {
      if (me->parent != nullptr) me = me->parent;
      path += 3;
    } else if (std::strcmp(path, ".") == 0) {
      path += 1;
    } else if (std::strcmp(path, "..") == 0) {
      if (me->parent != nullptr) me = me->parent;
      path += 2;
    } else {
      break;
    }
  }
  while (hw_tree_next_component(spec)) {
    hw_device* child = me->child;
    for (; child != nullptr; child = child->sibling) {
      if (std::strcmp(spec->name, child->name) != 0) continue;
      // Without a unit, the first child of that name matches. With one, the parent bus decodes it
      // and the cells are compared, so different spellings of one address find the same device.
      if (spec->unit == nullptr) break;
      hw_cells unit;
      me->unit_decode(me, spec->unit, &unit);
      if (same_unit(unit, child->unit_address)) break;
    }
    // Returns the deepest device found, with the missing component already split in spec and the
    // remaining path behind it.
    if (child == nullptr) return me;
    me = child;
  }
  spec->name = nullptr;
  return me;
}

hw_device* hw_tree_fill_path(hw_device* current, const char* text, hw_path_spec* spec) {
  if (!split_device_specifier(current, text, spec))
    hw_device_abort(current, "error parsing %s\n", text);
  hw_device* me = hw_tree_descend(current, spec);
  // Starts with the component the descent could not find. If only a exists in "/a/b/c", b is
  // created under a, then b is finished and c is created under it. The parent is finished before
  // it gets a child, and the last device is not finished here.
  while (spec->name != nullptr) {
    finish_if_needed(me);
    me = hw_device_create(nullptr, me, spec->family, spec->name, spec->unit, spec->args);
    hw_tree_next_component(spec);
  }
  return me;
}

hw_device* device_tree_add_deviced(hw_device* current, const char* format, va_list ap) {
  char text[HW_PATH_SPEC_SIZE];
  int n = std::vsnprintf(text, sizeof text, format, ap);
  // vsnprintf returns the length the whole text needs, so 1024 or more means it was cut short.
  if (n < 0 || n >= HW_PATH_SPEC_SIZE)
    hw_device_abort(nullptr, "device_tree_add_deviced: buffer overflow\n");
  hw_path_spec spec;
  current = hw_tree_fill_path(current, text, &spec);
  // A value without a property is a connection. A path alone adds nothing more than its devices.
  // The device reached is returned, so it can serve as current for the next relative specifier.
  if (spec.property == nullptr && spec.value != nullptr)
    connect_ports(current, spec.value);
  else if (spec.property != nullptr)
    add_property(current, spec.property, spec.value);
  return current;
}

hw_device* device_tree_add_devicef(hw_device* current, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  hw_device* me = device_tree_add_deviced(current, format, ap);
  va_end(ap);
  return me;
}

hw_device* hw_tree_lookup_device(hw_device* me, const char* path) {
  hw_path_spec spec;
  // Passing a null current turns alias expansion off, which also keeps expand_aliases, itself a
  // caller, from being entered again. Text with a value after the path is no device path and gives
  // null.
  if (!split_device_specifier(nullptr, path, &spec) || spec.value != nullptr) return nullptr;
  hw_device* found = hw_tree_descend(me, &spec);
  return spec.name != nullptr ? nullptr : found;
}

// Gives null for a missing device, unlike the typed look-ups below, which abort; a blank path
// aborts in both.
const hw_device_property* hw_tree_lookup_property(hw_device* me, const char* path) {
  hw_path_spec spec;
  hw_device* device;
  return resolve_property(me, path, &spec, &device);
}

int hw_tree_lookup_boolean(hw_device* me, const char* path) {
  return lookup_value(me, path, hw_property_find_boolean);
}

int32_t hw_tree_lookup_integer(hw_device* me, const char* path) {
  return lookup_value(me, path, hw_property_find_integer);
}

const char* hw_tree_lookup_string(hw_device* me, const char* path) {
  return lookup_value(me, path, hw_property_find_string);
}

// Reads "n,n,..." as one size, most significant cell first, and returns the text at the next
// token. The bus must have between 1 and HW_MAX_CELLS size cells.
const char* hw_tree_parse_size(hw_device* current, hw_device* bus, const char* chp,
                               hw_cells* size) {
  int nr_cells = bus->nr_size_cells;
  unsigned long values[HW_MAX_CELLS];
  int nr = 0;
  const char* end;
  unsigned long value;
  if (!read_number(chp, &end, &value)) hw_device_abort(current, "Problem parsing <size> %s", chp);
  const char* p = end;
  // A bus of no size cells takes no size at all.
  if (nr_cells <= 0) hw_device_abort(current, "Too many values in <size> %s", chp);
  values[nr++] = value;
  while (*p == ',') {
    // Tested before the store, so no more values are collected than the bus has cells.
    if (nr >= nr_cells) hw_device_abort(current, "Too many values in <size> %s", chp);
    if (!read_number(p + 1, &end, &value))
      hw_device_abort(current, "Problem parsing <size> %s", chp);
    values[nr++] = value;
    p = end;
  }
  SIM_ASSERT_TEXT(current->system, nr > 0 && nr <= nr_cells, "nr > 0 && nr <= size->nr_cells");
  std::memset(size, 0, sizeof *size);
  size->nr_cells = nr_cells;
  // Right-aligns the values; the cells in front stay zero from the memset. With three cells, "1,2"
  // becomes {0,1,2}.
  for (int i = 0; i < nr; ++i) size->cells[nr_cells - nr + i] = uint32_t(values[i]);
  return skip_blanks(p);
}

// Children are read after prefix has run, so devices it adds below me are visited too. The sibling
// link is read after a child's own walk, so postfix must not free that child.
void hw_tree_walk(hw_device* me, hw_tree_visit_fn prefix, hw_tree_visit_fn postfix, void* data) {
  if (prefix != nullptr) prefix(me, data);
  for (hw_device* child = me->child; child != nullptr; child = child->sibling)
    hw_tree_walk(child, prefix, postfix, data);
  if (postfix != nullptr) postfix(me, data);
}

// Runs as a prefix visit so that each parent is finished before its children.
void hw_tree_finish_all(hw_device* root) { hw_tree_walk(root, finish_visit, nullptr, nullptr); }

void hw_tree_print_device(hw_device* me, hw_tree_print_callback print, void* arg) {
  print(arg, "%s\n", me->path);
  for (hw_property_entry* e = me->properties; e != nullptr; e = e->next) {
    const hw_device_property* p = e->value;
    print_property_name(me, p->name, print, arg);
    // A duplicate prints as a '!' reference to its original, the form add_property reads, instead
    // of repeating the value.
    if (p->original != nullptr) {
      print(arg, " !");
      print_property_name(p->original->owner, p->original->name, print, arg);
    } else {
      print_value(me, p, print, arg);
    }
    print(arg, "\n");
  }
  print_closure closure = {print, arg};
  hw_port_walk_edges(me, print_edge, &closure);
}

void hw_tree_print_all(hw_device* root, hw_tree_print_callback print, void* arg) {
  print_closure closure = {print, arg};
  hw_tree_walk(root, print_visit, nullptr, &closure);
}
