// Symbol demanglers: the demangling styles and the front end that picks a
// language demangler (C++ with its Java flavour, Rust, Ada, D) by the style
// bits of the options, and the language entries themselves.
#ifndef DEMANGLE_DEMANGLE_H
#define DEMANGLE_DEMANGLE_H

#include <cstddef>
#include <cstdint>

typedef int32_t demangler_style;

constexpr demangler_style DEMANGLE_STYLE_NONE = -1;
constexpr demangler_style DEMANGLE_STYLE_AUTO = 0x100;
constexpr demangler_style DEMANGLE_STYLE_WEX_V3 = 0x4000;
constexpr demangler_style DEMANGLE_STYLE_JAVA = 0x4;
constexpr demangler_style DEMANGLE_STYLE_PIRL = 0x8000;
constexpr demangler_style DEMANGLE_STYLE_DLANG = 0x10000;
constexpr demangler_style DEMANGLE_STYLE_RUST = 0x20000;

// demangle_options bits.
constexpr uint32_t DEMANGLE_OPT_PARAMS = 0x1;
constexpr uint32_t DEMANGLE_OPT_JAVA = 0x4;
constexpr uint32_t DEMANGLE_OPT_VERBOSE = 0x8;
constexpr uint32_t DEMANGLE_OPT_TYPES = 0x10;
constexpr uint32_t DEMANGLE_OPT_RET_POSTFIX = 0x20;
constexpr uint32_t DEMANGLE_OPT_RET_DROP = 0x40;
constexpr uint32_t DEMANGLE_OPT_AUTO = 0x100;
constexpr uint32_t DEMANGLE_OPT_CPP = 0x4000;
constexpr uint32_t DEMANGLE_OPT_ADA = 0x8000;
constexpr uint32_t DEMANGLE_OPT_DLANG = 0x10000;
constexpr uint32_t DEMANGLE_OPT_RUST = 0x20000;
constexpr uint32_t DEMANGLE_OPT_NO_LIMITS = 0x40000;
constexpr uint32_t DEMANGLE_STYLE_MASK = 0x3C104;

struct demangler_style_entry {
  const char *name;
  demangler_style code;
  const char *description;
};
// The seven styles, ended by a row of NULL name, code 0, NULL description.
extern const demangler_style_entry demangler_style_table[];

extern demangler_style active_demangler_style;

// Receives demangled text in pieces, each NUL-terminated at its length.
typedef void (*demangle_output_fn)(const char *text, size_t length, void *argument);

// The heap string behind the string-returning entries.
struct demangle_growable_string {
  char *buffer = nullptr;
  size_t length = 0;
  size_t allocated = 0;
  bool failed = false;
};
void demangle_growable_append(const char *text, size_t length, void *string);

demangler_style demangler_set_style(demangler_style style);
demangler_style demangler_style_by_name(const char *name);

// The front end: a heap string the caller frees, or NULL.  The signature
// matches the object-file library's demangler slot.
char *demangle_symbol(const char *name, int options);

// Language demanglers.
char *demangle_rust_symbol(const char *name, int options);
int demangle_rust_symbol_cb(const char *name, int options, demangle_output_fn callback,
                            void *argument);
char *demangle_cpp_symbol(const char *name, int options);
int demangle_cpp_symbol_cb(const char *name, int options, demangle_output_fn callback,
                           void *argument);
char *demangle_java_symbol(const char *name);
int demangle_java_symbol_cb(const char *name, demangle_output_fn callback, void *argument);
char *demangle_ada_symbol(const char *name);
char *demangle_d_symbol(const char *name, int options);

#endif
