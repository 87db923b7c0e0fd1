// Shared objects with a damaged .dynamic section (tags, string offsets,
// its string-table link, its size) entering a link, plain and as-needed:
// each is added or refused with an error, never a crash, and an as-needed
// one that is refused or not needed leaves the table as it was.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objfile/elf-link/elf-add-symbols.h"
#include "objfile/elf-link/elf-shared-input.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "samples.h"

using namespace robustness;

namespace {

// A library with a soname, a run path and a DT_NEEDED, and an object that
// uses it.
struct fixture_files {
  std::string lib, object;
  bool ok = false;
};

const fixture_files &files() {
  static fixture_files f = [] {
    fixture_files out;
    const std::string d = scratch_dir();
    const std::string lib_c = "int lib_value = 3; int lib_fn(void) { return lib_value; }\n";
    const std::string use_c = "int lib_fn(void); int use(void) { return lib_fn(); }\n";
    write_file(d + "/dynlib.c", bytes(lib_c.begin(), lib_c.end()));
    write_file(d + "/dynuse.c", bytes(use_c.begin(), use_c.end()));
    int status = 0;
    run("clang-19 --target=aarch64-linux-gnu -fPIC -c " + d + "/dynlib.c -o " + d +
            "/dynlib.o && clang-19 --target=aarch64-linux-gnu -fPIC -c " + d + "/dynuse.c -o " +
            d + "/dynuse.o && ld.lld-19 -shared -soname libdyn.so.2 -rpath /opt/a:/opt/b " + d +
            "/dynlib.o /usr/aarch64-linux-gnu/lib/libc.so.6 -o " + d + "/libdyn.so 2>&1",
        &status);
    out.ok = status == 0;
    out.lib = d + "/libdyn.so";
    out.object = d + "/dynuse.o";
    return out;
  }();
  return f;
}

uint64_t get(const bytes &b, size_t at, unsigned n) {
  uint64_t v = 0;
  for (unsigned i = 0; i < n && at + i < b.size(); i++) v |= uint64_t(b[at + i]) << (8 * i);
  return v;
}
void put(bytes &b, size_t at, unsigned n, uint64_t v) {
  for (unsigned i = 0; i < n && at + i < b.size(); i++) b[at + i] = uint8_t(v >> (8 * i));
}

// Where .dynamic's section header and contents lie (ELF64, little-endian).
struct dynamic_place {
  size_t header = 0, offset = 0, size = 0;
};
dynamic_place find_dynamic(const bytes &b) {
  dynamic_place p;
  const size_t shoff = get(b, 0x28, 8), entsize = get(b, 0x3a, 2), count = get(b, 0x3c, 2);
  for (size_t i = 0; i < count; i++) {
    const size_t h = shoff + i * entsize;
    if (get(b, h + 4, 4) == 6) {
      p.header = h;
      p.offset = get(b, h + 0x18, 8);
      p.size = get(b, h + 0x20, 8);
    }
  }
  return p;
}

// Adds the object, then the library (as-needed when asked); answers
// whether the library was taken.  A refused or unused as-needed library
// must leave the table's entry count as it was.
bool exercise(const std::string &lib, bool as_needed, const std::string &out) {
  qel *object = qel_open_read(files().object.c_str(), nullptr);
  qel *file = qel_open_read(lib.c_str(), nullptr);
  bool added = false;
  if (object && file && qel_identify_format(object, FORMAT_OBJECT) &&
      qel_identify_format(file, FORMAT_OBJECT) && qel_is_elf_file(file)) {
    qel *output = qel_open_write(out.c_str(), "elf64-littleaarch64");
    if (output && qel_start_format(output, FORMAT_OBJECT)) {
      qel_link_callback_table callbacks{};
      qel_link_info link{};
      link.output_file = output;
      link.hash = output->target->new_link_table(output);
      link.callbacks = &callbacks;
      link.flags = LINK_OUTPUT_SHARED;
      link.input_files = object;
      if (link.hash) {
        for (asection *s = object->sections_first; s; s = s->next) s->output_section = s;
        if (qel_elf_add_link_symbols(object, &link)) {
          const uint32_t before = link.hash->table.count;
          if (as_needed) qel_elf_set_needed_class(file, ELF_DYN_AS_NEEDED);
          added = qel_elf_add_link_symbols(file, &link);
          // (A damaged header may have made it no shared object at all.)
          if (as_needed && (file->flags & FILE_DYNAMIC_OBJECT) &&
              (!added || (qel_elf_get_needed_class(file) & ELF_DYN_AS_NEEDED)))
            EXPECT_EQ(link.hash->table.count, before);
          for (elf_needed_entry *e = qel_elf_needed_list(&link); e; e = e->next) touch(e->name);
          for (elf_needed_entry *e = qel_elf_runpath_list(&link); e; e = e->next)
            touch(e->name);
          touch(qel_elf_stored_soname(file));
        }
        link.hash->free_table(output);
      }
    }
    if (output) qel_close_without_writing(output);
  }
  if (file) qel_close_file(file);
  if (object) qel_close_file(object);
  return added;
}

TEST(SharedDynamicMutation, DamagedDynamicSectionsAreAddedOrRefused) {
  ASSERT_TRUE(files().ok);
  quiet_library quiet;
  const bytes original = read_file(files().lib);
  const dynamic_place place = find_dynamic(original);
  ASSERT_GT(place.size, 0u);
  const std::string path = scratch_dir() + "/libdyn-damaged.so", out = path + ".out";
  for (bool as_needed : {false, true}) EXPECT_TRUE(exercise(files().lib, as_needed, out));

  // Targeted damage: string offsets of every named tag far out, the
  // string link out of range or at a non-string section, odd sizes.
  std::vector<bytes> cases;
  for (size_t at = place.offset; at + 16 <= place.offset + place.size; at += 16) {
    const uint64_t tag = get(original, at, 8);
    if (tag == 1 || tag == 14 || tag == 15 || tag == 29) {
      bytes b = original;
      put(b, at + 8, 8, 0xfffffff0);
      cases.push_back(b);
    }
  }
  for (uint64_t link_index : {0ull, 1ull, 0xffffull}) {
    bytes b = original;
    put(b, place.header + 0x28, 4, link_index);
    cases.push_back(b);
  }
  for (uint64_t size : {1ull, 15ull, 17ull, 0x7fffffffull}) {
    bytes b = original;
    put(b, place.header + 0x20, 8, size);
    cases.push_back(b);
  }
  for (const bytes &b : cases)
    for (bool as_needed : {false, true}) {
      SCOPED_TRACE(testing::Message() << "case " << (&b - cases.data()) << " as-needed "
                                      << as_needed);
      write_file(path, b);
      exercise(path, as_needed, out);
    }

  // Random damage inside .dynamic and its strings.
  std::mt19937 random(seed_for("shared-dynamic"));
  const std::vector<std::pair<size_t, size_t>> regions{{place.offset, place.size},
                                                       {place.header, 64}};
  for (int v = 0; v < rounds(150, 1500); v++) {
    SCOPED_TRACE(testing::Message() << "variant " << v);
    write_file(path, mutate(original, regions, false, random));
    exercise(path, v % 2 == 1, out);
  }
}

}  // namespace
