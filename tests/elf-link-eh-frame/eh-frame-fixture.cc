// Builds AArch64 objects with clang-19 and reads their .eh_frame through
// the object-file library.
#include "eh-frame-fixture.h"

#include <algorithm>
#include <fstream>

#include "objfile/qel.h"
#include "objfile/qel-section.h"
#include "tests/testlib/process.h"

namespace eh_fixture {

bool compile(const std::string &source, bool cxx, const std::string &object,
             const std::string &flags) {
  const std::string path = object + (cxx ? ".cc" : ".c");
  std::ofstream(path) << source;
  std::string out;
  int status = 0;
  testlib::shell_capture(std::string("clang-19") + (cxx ? " -x c++" : "") +
                             " --target=aarch64-none-elf -O1 -c " + flags + " '" + path +
                             "' -o '" + object + "' 2>&1",
                         out, status);
  return status == 0;
}

eh_section read_eh_frame(const std::string &object) {
  eh_section r;
  qel *file = qel_open_read(object.c_str(), nullptr);
  if (!file) return r;
  if (!qel_identify_format(file, FORMAT_OBJECT)) {
    qel_close_file(file);
    return r;
  }
  const qel_target_vector *t = file->target;
  asection *s = qel_section_named(file, ".eh_frame");
  long sym_bytes = t->symbol_table_bytes(file);
  if (s && sym_bytes > 0) {
    std::vector<asymbol *> symbols(size_t(sym_bytes) / sizeof(asymbol *) + 1);
    long nsym = t->read_symbols(file, symbols.data());
    r.bytes.resize(s->size);
    long rel_bytes = qel_reloc_table_bytes(file, s);
    if (nsym >= 0 && rel_bytes >= 0 &&
        qel_section_fetch_contents(file, s, r.bytes.data(), 0, r.bytes.size())) {
      std::vector<arelent *> relocs(size_t(rel_bytes) / sizeof(arelent *) + 1);
      long n = qel_read_section_relocs(file, s, relocs.data(), symbols.data());
      for (long i = 0; i < n; ++i) r.relocs.push_back({relocs[i]->address, 1});
      std::sort(r.relocs.begin(), r.relocs.end(),
                [](auto &a, auto &b) { return a.offset < b.offset; });
      r.ok = n >= 0;
    }
  }
  qel_close_file(file);
  return r;
}

}  // namespace eh_fixture
