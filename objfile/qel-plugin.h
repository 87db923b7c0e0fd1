// The plugin format's records: the transfer vector handed to a plugin's
// "onload", the input-file and symbol records that cross the plugin
// boundary, the plugin list's records, a claimed file's format data, and
// the operations of the plugin target.
#pragma once

#include <cstdint>

#include "objfile/qel-core.h"

enum qel_plugin_tag : int64_t {
  QEL_TV_END = 0,
  QEL_TV_REGISTER_CLAIM_HOOK = 5,
  QEL_TV_ADD_SYMBOLS = 8,
  QEL_TV_MESSAGE = 11,
  QEL_TV_ADD_SYMBOLS_V2 = 33,
  QEL_TV_REGISTER_CLAIM_HOOK_V2 = 35,
};

struct qel_plugin_transfer {
  int64_t tag;
  void *value;
};
static_assert(sizeof(qel_plugin_transfer) == 16);

struct qel_plugin_input_file {
  const char *name;  // the file that holds the data
  int fd;
  int64_t offset;    // of the data in that file
  int64_t filesize;  // of the data
  void *handle;      // the file's record
};

enum : uint8_t {
  QEL_PLUGIN_DEF = 0,
  QEL_PLUGIN_WEAK_DEF = 1,
  QEL_PLUGIN_UNDEF = 2,
  QEL_PLUGIN_WEAK_UNDEF = 3,
  QEL_PLUGIN_COMMON = 4,
  QEL_PLUGIN_TYPE_DATA = 2,
  QEL_PLUGIN_SECTION_BSS = 1,
};

struct qel_plugin_symbol {
  const char *name;
  const char *version;
  uint8_t definition;
  uint8_t symbol_type;
  uint8_t section_kind;
  uint8_t unused[29];
};
static_assert(sizeof(qel_plugin_symbol) == 48);

typedef int (*qel_plugin_claim_fn)(const qel_plugin_input_file *file, int *claimed);
typedef int (*qel_plugin_claim_v2_fn)(const qel_plugin_input_file *file, int *claimed,
                                      int extra);
typedef bool (*qel_linker_probe_fn)(qel *file, int mode);

struct qel_plugin_record {
  qel_plugin_claim_fn claim;
  qel_plugin_claim_v2_fn claim_v2;
  bool gives_symbol_types;
  char *path;
  qel_plugin_record *next;
};

struct qel_plugin_data {
  int plugin_count;
  const qel_plugin_symbol *plugin_symbols;
  int object_only_count;
  asymbol **object_only_symbols;
};

void qel_plugin_note_program_name(const char *path);
void qel_plugin_choose_plugin_file(const char *path);
void qel_plugin_install_linker_probe(qel_linker_probe_fn probe);
bool qel_link_plugin_probe(qel *file);
probe_cleanup qel_plugin_probe_object(qel *file);
bool plugin_load_and_claim(const char *path, qel_plugin_record *record, qel *file,
                           bool listing_only);
bool qel_plugin_open_input(qel *file, qel_plugin_input_file *input);
void qel_plugin_close_input(qel *file, int fd);
int plugin_add_symbols(void *handle, int count, const qel_plugin_symbol *symbols);
long _qel_plugin_symbol_table_bytes(qel *file);
long _qel_plugin_read_symbols(qel *file, asymbol **array);
asymbol *_qel_plugin_new_symbol(qel *file);
