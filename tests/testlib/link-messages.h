// Link callbacks for tests that drive a link through the library: every
// message, dangerous relocation, overflow and undefined symbol the link
// reports is appended, as one line, to the vector last handed to
// collect_link_messages (nothing is kept while none is).
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "objfile/qel-link.h"

namespace testlib {

inline std::vector<std::string> *link_message_sink = nullptr;

inline void collect_link_messages(std::vector<std::string> *sink) { link_message_sink = sink; }

inline void keep_link_message(qel_link_info *, const char *format, ...) {
  char buffer[512];
  va_list args;
  va_start(args, format);
  vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (link_message_sink) link_message_sink->push_back(buffer);
}

inline const qel_link_callback_table collecting_link_callbacks = [] {
  qel_link_callback_table t{};
  t.fatal_message = keep_link_message;
  t.error_message = keep_link_message;
  t.info_message = keep_link_message;
  t.map_message = keep_link_message;
  t.on_reloc_dangerous = [](qel_link_info *, const char *text, qel *, asection *, qel_vma) {
    if (link_message_sink)
      link_message_sink->push_back(std::string("dangerous relocation: ") + (text ? text : ""));
  };
  t.on_reloc_overflow = [](qel_link_info *, qel_link_hash_entry *, const char *name,
                           const char *howto, qel_vma, qel *, asection *, qel_vma) {
    if (link_message_sink)
      link_message_sink->push_back(std::string("relocation truncated to fit: ") + howto + " " +
                                   name);
  };
  t.on_undefined_symbol = [](qel_link_info *, const char *name, qel *, asection *, qel_vma,
                             bool) {
    if (link_message_sink)
      link_message_sink->push_back(std::string("undefined reference to ") + name);
  };
  return t;
}();

}  // namespace testlib
