// The dynamic steps of the final link, on a shared object linked through
// the library from a clang-19 -fPIC object: `.dynamic` addresses and
// sizes, DT_RELACOUNT and the DT_RELR triple in the room the spare
// DT_NULL entries give (always ending with one DT_NULL), the sort of
// `.rela.dyn` (relative relocations first, then groups by symbol in the
// order of their first offsets), the section and local symbols of
// `.dynsym`, DT_INIT/DT_FINI, the init array and DT_TEXTREL reports.
// Outputs are read back with llvm-readelf-19, which must not warn.
//
// The test stands in for the machine back end's dynamic part: it puts
// the dynamic relocations and packed relative words into the dynamic
// object's sections, as the relocation pass would, and classes dynamic
// relocations as the AArch64 back end does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "objfile/elf-link/elf-dyn-hash.h"
#include "objfile/elf-link/elf-dynamic-sections.h"
#include "objfile/elf-link/elf-dynamic-symbols.h"
#include "objfile/elf-link/elf-symbol-fixups.h"
#include "objfile/elf-link/elf-version-assign.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-class.h"
#include "objfile/elf/elf-internal.h"
#include "objfile/elf/elf-write.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "tests/testlib/process.h"
#include "tests/testlib/scratch.h"

namespace {

constexpr uint32_t R_ABS64 = 257, R_GLOB_DAT = 1025, R_JUMP_SLOT = 1026, R_RELATIVE = 1027;

std::vector<std::string> messages;

void collect(qel_link_info *, const char *format, ...) { messages.push_back(format); }

const qel_link_callback_table callbacks = [] {
  qel_link_callback_table t{};
  t.on_undefined_symbol = [](qel_link_info *, const char *name, qel *, asection *, qel_vma,
                             bool) { messages.push_back(std::string("undefined ") + name); };
  t.on_warning = [](qel_link_info *, const char *text, const char *, qel *, asection *,
                    qel_vma) { messages.push_back(text); };
  t.fatal_message = collect;
  t.error_message = collect;
  t.info_message = collect;
  t.map_message = collect;
  return t;
}();

int classify(const qel_link_info *, const asection *, const Elf_Internal_Rela *r) {
  switch (uint32_t(r->r_info)) {
    case R_RELATIVE: return 1;
    case R_JUMP_SLOT: return 4;
    default: return 0;
  }
}

// The test's packed-relocation sizing: counts its calls; .relr.dyn was
// sized before the layout, so it never asks for another.
int relr_sizings = 0;
bool relr_sizing_fails = false;
bool size_relr(qel *, qel_link_info *, bool *again) {
  relr_sizings++;
  *again = false;
  return !relr_sizing_fails;
}

// One dynamic relocation the test's back end writes: type, place in .data,
// symbol (NULL: none) and addend.
struct dyn_reloc {
  uint32_t type;
  uint64_t data_offset;
  const char *symbol;
  int64_t addend;
};

struct dyn_final : testing::Test {
  testlib::scratch_dir dir{"elf-dyn-final"};
  qel *output = nullptr, *input = nullptr;
  qel_link_info link{};
  elf_backend_data backend{};
  qel_target_vector vector{};
  std::string out_path;
  std::map<std::string, qel_vma> addresses;  // of the output sections
  uint64_t extra_flags = 0;                  // more link settings
  elf_local_dynamic_entry local_one{};       // a local dynamic symbol, when named
  enum { NO_INIT_ARRAY, INIT_ARRAY, EMPTY_INIT_ARRAY } init_array = NO_INIT_ARRAY;

  void SetUp() override {
    messages.clear();
    std::ofstream(dir.file("t.c")) << "long words[16] = {1};\n"
                                      "int answer(void) { return 42; }\n"
                                      "int twice(int x) { return 2 * x; }\n"
                                      "__attribute__((constructor)) static void start(void) { __asm__ volatile(\"nop\"); }\n";
    std::string log;
    int status = 0;
    ASSERT_TRUE(testlib::shell_capture(
        "clang-19 --target=aarch64-linux-gnu -fPIC -O1 -fno-asynchronous-unwind-tables "
        "-fno-unwind-tables -fno-addrsig -c '" + dir.file("t.c") + "' -o '" +
            dir.file("t.o") + "' 2>&1",
        log, status));
    ASSERT_EQ(status, 0) << log;
  }
  void TearDown() override {
    if (input) qel_close_file(input);
  }
  elf_link_hash_entry *find(const char *name) {
    return reinterpret_cast<elf_link_hash_entry *>(
        qel_link_symbol_lookup(link.hash, name, false, false, false));
  }

  // Links t.o into a shared object with `relocs` in .rela.dyn and, when
  // `relr` is set, two packed words in .relr.dyn; true when the link
  // and the write succeeded.
  bool link_shared(unsigned spare, bool relr, const std::vector<dyn_reloc> &relocs) {
    out_path = dir.file("out.so");
    output = qel_open_write(out_path.c_str(), "elf64-littleaarch64");
    if (!output || !qel_start_format(output, FORMAT_OBJECT)) return false;
    link.output_file = output;
    link.callbacks = &callbacks;
    link.flags = uint64_t(LINK_OUTPUT_SHARED) | LINK_EMIT_GNU_HASH | LINK_EMIT_SYSV_HASH |
                 LINK_COMBINE_RELOCS | LINK_RESOLVE_GROUPS | (relr ? uint64_t(LINK_RELR) : 0) | extra_flags;
    link.spare_dynamic_tags = spare;
    link.hash = output->target->new_link_table(output);
    input = qel_open_read(dir.file("t.o").c_str(), nullptr);
    if (!link.hash || !input || !qel_identify_format(input, FORMAT_OBJECT)) return false;
    link.input_files = input;
    output->target->set_machine(output, qel_arch_of(input), qel_machine_of(input));
    bool ok = qel_elf_create_dynamic_sections(input, &link) &&
              input->target->add_link_symbols(input, &link) &&
              input->target->check_link_relocs(input, &link);
    if (!ok) return false;
    elf_linker_hash_table *htab = elf_link_table_of(&link);
    const elf_backend_data *bed = get_elf_backend_data(output);
    asection *rela_dyn = qel_new_section_with_flags(
        input, ".rela.dyn", bed->dynamic_section_flags | SECTION_READ_ONLY);
    rela_dyn->alignment_power = 3;
    rela_dyn->size = relocs.size() * 24;
    // A shared output exports its definitions.
    qel_link_symbols_walk(
        link.hash,
        [](qel_link_hash_entry *e, void *data) {
          auto *h = reinterpret_cast<elf_link_hash_entry *>(e);
          if (e->kind == LINK_HASH_DEFINED && h->has(ELF_LINK_DEF_IN_OBJECT) &&
              !h->has(ELF_LINK_FORCED_LOCAL))
            qel_elf_enter_dynamic_symbol(static_cast<qel_link_info *>(data), h);
          return true;
        },
        &link);
    // Output sections come first: the sizing looks at which dynamic
    // sections have one, and the numbering of the dynamic symbols gives
    // the allocated ones their section symbols.
    static const std::pair<const char *, uint32_t> layout[] = {
        {".hash", SHT_HASH},          {".gnu.hash", SHT_GNU_HASH},
        {".dynsym", SHT_DYNSYM},      {".dynstr", SHT_STRTAB},
        {".gnu.version", SHT_GNU_versym}, {".gnu.version_d", SHT_GNU_verdef},
        {".gnu.version_r", SHT_GNU_verneed}, {".rela.dyn", SHT_RELA},
        {".relr.dyn", 19},            {".text", SHT_PROGBITS},
        {".dynamic", SHT_DYNAMIC},    {".init_array", SHT_INIT_ARRAY},
        {".data", SHT_PROGBITS}};
    std::map<std::string, asection *> outputs;
    for (asection *s = input->sections_first; s; s = s->next) s->output_section = QEL_ABS_SECTION;
    for (auto &[name, type] : layout) {
      asection *in = qel_section_named(input, name);
      if (!in) continue;
      if (strcmp(name, ".init_array") == 0) {
        if (init_array == NO_INIT_ARRAY) continue;
        if (init_array == EMPTY_INIT_ARRAY) {
          // Named by the layout, but nothing went into it.
          asection *o = qel_new_section_with_flags(output, name, SECTION_ALLOCATED);
          o->elf_type = type;
          o->has_link_input = 1;
          continue;
        }
      }
      asection *o = qel_new_section_with_flags(
          output, name, in->flags & (SECTION_ALLOCATED | SECTION_LOADED | SECTION_READ_ONLY |
                                     SECTION_CODE | SECTION_DATA | SECTION_HAS_CONTENTS));
      o->elf_type = type;
      o->has_link_input = 1;
      in->output_section = o;
      outputs[name] = o;
    }
    if (!qel_elf_size_dynamic_sections(&link, "libt.so", nullptr, nullptr, nullptr, nullptr,
                                       nullptr, nullptr) ||
        !_qel_elf_append_standard_dynamic_tags(output, &link, true))
      return false;
    if (relr) {
      // The two packed words the back end's sizing would have counted.
      htab->srelrdyn->size = 16;
      htab->srelrdyn->flags &= ~SECTION_EXCLUDED;
    }
    // Sections the sizing left empty or excluded leave the output.
    for (auto it = outputs.begin(); it != outputs.end();) {
      asection *in = qel_section_named(input, it->first.c_str());
      const bool sized_later = it->first == ".hash" || it->first == ".gnu.hash" ||
                               it->first == ".dynsym" || it->first == ".dynstr" ||
                               it->first == ".gnu.version";
      if (!(in->flags & SECTION_EXCLUDED) && (in->size || sized_later)) {
        ++it;
        continue;
      }
      asection *o = it->second;
      (o->prev ? o->prev->next : output->sections_first) = o->next;
      (o->next ? o->next->prev : output->sections_last) = o->prev;
      output->section_count--;
      in->output_section = QEL_ABS_SECTION;
      it = outputs.erase(it);
    }
    if (local_one.isym.st_name == 1) {
      // A local symbol 8 bytes into .data that a dynamic relocation
      // would name.
      local_one.file = input;
      local_one.isym.st_name = uint32_t(_qel_elf_strpool_add(htab->dynstr, "local_one", 1));
      local_one.isym.st_info = STT_OBJECT;
      local_one.isym.st_other = STV_HIDDEN;
      local_one.isym.st_value = 8;
      local_one.isym.st_shndx = elf_section_data(qel_section_named(input, ".data"))->this_idx;
      htab->local_dynamic_list = &local_one;
    }
    if (!qel_elf_size_dynsym_hash_dynstr(output, &link)) return false;
    qel_vma address = 0x1000;
    for (auto &[name, type] : layout) {
      auto it = outputs.find(name);
      if (it == outputs.end()) continue;
      asection *o = it->second, *in = qel_section_named(input, name);
      if (strcmp(name, ".text") == 0) address = 0x10000;
      if (strcmp(name, ".dynamic") == 0) address = 0x20000;
      if (strcmp(name, ".data") == 0) address = 0x30000;
      const qel_vma align = qel_vma(1) << in->alignment_power;
      address = (address + align - 1) & ~(align - 1);
      o->alignment_power = in->alignment_power;
      o->vma = o->lma = address;
      addresses[name] = address;
      o->user_set_vma = 1;
      o->size = in->size;
      in->output_offset = 0;
      qel_link_order *p = qel_append_link_order(output, o);
      p->kind = LINK_ORDER_INDIRECT;
      p->size = in->size;
      p->u.indirect.section = in;
      address += in->size;
    }

    // What the relocation pass of the back end would leave.
    const elf_class_info *c = elf_class_of(output);
    rela_dyn->contents = static_cast<qel_byte *>(qel_arena_alloc_zeroed(input, rela_dyn->size));
    rela_dyn->contents_in_arena = 1;
    const qel_vma data = outputs[".data"]->vma;
    for (size_t i = 0; i < relocs.size(); i++) {
      const dyn_reloc &r = relocs[i];
      Elf_Internal_Rela e{};
      e.r_offset = data + r.data_offset;
      e.r_addend = r.addend;
      const uint64_t sym = r.symbol ? uint64_t(find(r.symbol)->dynamic_index) : 0;
      e.r_info = sym << 32 | r.type;
      c->encode_rela(output, &e, rela_dyn->contents + 24 * i);
    }
    if (relr) {
      asection *s = htab->srelrdyn;
      s->contents = static_cast<qel_byte *>(qel_arena_alloc_zeroed(input, 16));
      s->contents_in_arena = 1;
      output->target->data_put64(data + 0x40, s->contents);
      output->target->data_put64(0x7, s->contents + 8);
    }

    backend = *get_elf_backend_data(output);
    backend.reloc_class = classify;
    backend.size_relr = size_relr;
    backend.finish_dynamic_sections = nullptr;
    backend.finish_relr = nullptr;
    backend.finish_dynamic_symbol = nullptr;
    vector = *output->target;
    vector.format_backend = &backend;
    output->target = &vector;
    output->flags |= FILE_DEMAND_PAGED;
    if (!_qel_elf_build_segment_map(output, &link, 1)) return false;
    ok = output->target->finish_link(output, &link);
    link.hash->free_table(output);
    const bool closed = qel_close_file(output);
    output = nullptr;
    return ok && closed;
  }

  // llvm-readelf-19's view of the output; a warning fails the test.
  std::string readelf(const char *options) {
    testlib::process_result r =
        testlib::run_process("/usr/bin/llvm-readelf-19", {options, "-W", out_path});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    return r.out;
  }
  // The tags of .dynamic in order, by llvm-readelf-19's names.
  std::vector<std::pair<std::string, std::string>> tags() {
    std::vector<std::pair<std::string, std::string>> out;
    std::istringstream lines(readelf("-d"));
    for (std::string line; std::getline(lines, line);) {
      auto open = line.find('('), close = line.find(')');
      if (line.find("0x") == std::string::npos || open == std::string::npos ||
          close == std::string::npos || line.find("Tag") != std::string::npos)
        continue;
      std::string value = line.substr(close + 1);
      value.erase(0, value.find_first_not_of(' '));
      out.emplace_back(line.substr(open + 1, close - open - 1), value);
    }
    return out;
  }
};

const std::vector<dyn_reloc> five_relocs = {
    {R_GLOB_DAT, 0x50, "answer", 0}, {R_RELATIVE, 0x30, nullptr, 0x1000},
    {R_RELATIVE, 0x10, nullptr, 0x1008}, {R_ABS64, 0x48, "twice", 0},
    {R_ABS64, 0x40, "twice", 8}};

// The relative count and the packed-relocation triple take spare DT_NULL
// entries only while one DT_NULL is left at the end; the triple has the
// first claim, since the loader cannot do without it.
TEST_F(dyn_final, DynamicEndsWithTerminatorInEveryRoomCase) {
  struct room_case {
    unsigned spare;
    bool relr;
    bool relacount, relr_tags;
  } cases[] = {{0, false, false, false}, {1, false, true, false}, {3, true, false, true},
               {4, true, true, true},     {5, true, true, true}};
  for (const room_case &k : cases) {
    SCOPED_TRACE("spare " + std::to_string(k.spare) + (k.relr ? " relr" : ""));
    TearDown();
    input = nullptr;
    link = {};
    addresses.clear();
    relr_sizings = 0;
    ASSERT_TRUE(link_shared(k.spare, k.relr, five_relocs)) << qel_error_text(qel_last_error());
    EXPECT_EQ(relr_sizings, k.relr ? 1 : 0);
    auto t = tags();
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().first, "NULL");
    std::map<std::string, std::string> by_name(t.begin(), t.end());
    EXPECT_EQ(by_name.count("RELACOUNT"), k.relacount ? 1u : 0u);
    if (k.relacount) {
      EXPECT_EQ(by_name["RELACOUNT"], "2");
    }
    EXPECT_EQ(by_name.count("RELR"), k.relr_tags ? 1u : 0u);
    auto hex = [](qel_vma v) {
      char text[32];
      snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(v));
      return std::string(text);
    };
    if (k.relr_tags) {
      EXPECT_EQ(by_name["RELR"], hex(addresses[".relr.dyn"]));
      EXPECT_EQ(by_name["RELRSZ"], "16 (bytes)");
      EXPECT_EQ(by_name["RELRENT"], "8 (bytes)");
    }
    EXPECT_EQ(by_name["RELASZ"], "120 (bytes)");
    EXPECT_EQ(by_name["RELA"], hex(addresses[".rela.dyn"]));
    EXPECT_EQ(by_name["SYMTAB"], hex(addresses[".dynsym"]));
    EXPECT_EQ(by_name["STRTAB"], hex(addresses[".dynstr"]));
    EXPECT_EQ(by_name["HASH"], hex(addresses[".hash"]));
    EXPECT_EQ(by_name["GNU_HASH"], hex(addresses[".gnu.hash"]));
  }
}

// Without room for the packed-relocation tags the link fails instead of
// writing an output whose packed relocations the loader never applies.
TEST_F(dyn_final, NoRoomForRelrTagsFails) {
  EXPECT_FALSE(link_shared(2, true, five_relocs));
  EXPECT_EQ(qel_last_error(), QEL_E_INVALID_OP);
}

// A back end that cannot size the packed relocations ends the link.
TEST_F(dyn_final, FailedRelrSizingIsFatal) {
  relr_sizing_fails = true;
  link_shared(5, true, five_relocs);
  relr_sizing_fails = false;
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "%P: failed to size relative relocations\n"),
            1);
}

// Relative relocations first by offset, then the others in groups by
// symbol, the groups in the order of their first offsets.
TEST_F(dyn_final, DynamicRelocationsSortedRelativeFirst) {
  ASSERT_TRUE(link_shared(5, false, five_relocs)) << qel_error_text(qel_last_error());
  std::istringstream lines(readelf("-r"));
  std::vector<std::string> rows;
  for (std::string line; std::getline(lines, line);)
    if (line.find("R_AARCH64_") != std::string::npos) {
      std::istringstream words(line);
      std::string offset, info, type, value, name;
      words >> offset >> info >> type >> value >> name;
      rows.push_back(offset.substr(offset.size() - 3) + " " + type +
                     (type == "R_AARCH64_RELATIVE" ? "" : " " + name));
    }
  const std::vector<std::string> want = {
      "010 R_AARCH64_RELATIVE", "030 R_AARCH64_RELATIVE", "040 R_AARCH64_ABS64 twice",
      "048 R_AARCH64_ABS64 twice", "050 R_AARCH64_GLOB_DAT answer"};
  EXPECT_EQ(rows, want);
}

// A shared object's allocated output sections get local section symbols
// at the start of .dynsym, before the exported functions, and the
// .dynsym header counts them as its local symbols.
TEST_F(dyn_final, DynsymStartsWithSectionSymbols) {
  local_one.isym.st_name = 1;  // wanted
  ASSERT_TRUE(link_shared(5, false, five_relocs)) << qel_error_text(qel_last_error());
  std::istringstream lines(readelf("--dyn-syms"));
  std::vector<std::string> kinds;
  std::map<std::string, std::string> binding;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string num, value, size, type, bind, vis, ndx, name;
    if (!(words >> num >> value >> size >> type >> bind >> vis >> ndx)) continue;
    if (num.back() != ':' || !isdigit(static_cast<unsigned char>(num[0]))) continue;
    words >> name;
    kinds.push_back(type + "/" + bind);
    if (!name.empty()) binding[name] = type + "/" + bind + "/" + ndx;
    if (name == "local_one") {
      EXPECT_EQ(value, "0000000000030008");
    }
  }
  ASSERT_GT(kinds.size(), 4u);
  EXPECT_EQ(kinds[0], "NOTYPE/LOCAL");
  size_t sections = 0;
  while (1 + sections < kinds.size() && kinds[1 + sections] == "SECTION/LOCAL") sections++;
  // The AArch64 record picks index sections: the text one and the data
  // one get section symbols.
  EXPECT_EQ(sections, 2u);
  // The local dynamic symbol follows them, placed in .data (section 8),
  // its visibility dropped.
  EXPECT_EQ(kinds[1 + sections], "OBJECT/LOCAL");
  EXPECT_EQ(binding["local_one"], "OBJECT/LOCAL/8");
  EXPECT_EQ(binding["answer"].substr(0, 11), "FUNC/GLOBAL");
  EXPECT_EQ(binding["words"].substr(0, 13), "OBJECT/GLOBAL");
  std::string sections_text = readelf("-S");
  // sh_info of .dynsym: the index of the first global.
  std::istringstream s(sections_text);
  for (std::string line; std::getline(s, line);)
    if (line.find(".dynsym") != std::string::npos) {
      std::istringstream words(line.substr(line.find(".dynsym")));
      std::string name, type, addr, off, size, es, flg, lk, inf;
      words >> name >> type >> addr >> off >> size >> es >> flg >> lk >> inf;
      EXPECT_EQ(inf, std::to_string(2 + sections)) << line;  // the null, sections, local_one
    }
}

// DT_INIT and DT_FINI take the addresses of the named functions; a
// DT_TEXTREL output is reported once with the warning for its kind.
TEST_F(dyn_final, InitFiniAndTextrelWarning) {
  link.init_symbol = "answer";
  link.fini_symbol = "twice";
  link.dt_flags = 4;  // DF_TEXTREL, as a relocation in .text would set it
  extra_flags = uint64_t(1) << LINK_TEXTREL_CHECK_SHIFT;
  ASSERT_TRUE(link_shared(5, false, five_relocs)) << qel_error_text(qel_last_error());
  auto t = tags();
  std::map<std::string, std::string> by_name(t.begin(), t.end());
  EXPECT_EQ(by_name["INIT"], "0x10000");
  EXPECT_EQ(by_name["FINI"], "0x10008");
  EXPECT_EQ(by_name.count("TEXTREL"), 1u);
  EXPECT_EQ(std::count(messages.begin(), messages.end(),
                       "%P: warning: creating DT_TEXTREL in a shared object\n"),
            1);
}

// DT_INIT_ARRAY and DT_INIT_ARRAYSZ describe the output .init_array; an
// empty one gives size 0 with a warning.
TEST_F(dyn_final, InitArrayEntries) {
  init_array = INIT_ARRAY;
  ASSERT_TRUE(link_shared(5, false, five_relocs)) << qel_error_text(qel_last_error());
  auto t = tags();
  std::map<std::string, std::string> by_name(t.begin(), t.end());
  char address[32];
  snprintf(address, sizeof address, "0x%llx",
           static_cast<unsigned long long>(addresses[".init_array"]));
  EXPECT_EQ(by_name["INIT_ARRAY"], address);
  EXPECT_EQ(by_name["INIT_ARRAYSZ"], "8 (bytes)");
}

TEST_F(dyn_final, EmptyInitArrayWarns) {
  init_array = EMPTY_INIT_ARRAY;
  testing::internal::CaptureStderr();
  const bool linked = link_shared(5, false, five_relocs);
  const std::string err = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(linked) << err;
  EXPECT_NE(err.find("warning: .init_array section has zero size"), std::string::npos) << err;
  auto t = tags();
  std::map<std::string, std::string> by_name(t.begin(), t.end());
  EXPECT_EQ(by_name["INIT_ARRAYSZ"], "0 (bytes)");
}

}  // namespace
