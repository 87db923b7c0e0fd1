// Damaged resource pieces through the .rsrc merge of a PE link: two .res
// files from llvm-rc-19 made objects by llvm-cvtres-19, their sections
// placed one after another in an output image's .rsrc with the leaves'
// data addresses filled in, then the placed bytes damaged (fixed seeds,
// more often in the directory tables) and now and then the placement
// itself (an input moved or resized), and merged in-process so that any
// read outside the contents, endless walk or crash shows up here.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <memory>

#include "objfile/coff/coff-internal.h"
#include "objfile/coff/pe-rsrc-merge.h"
#include "objfile/qel-link.h"
#include "objfile/qel-section.h"
#include "objfile/qel.h"
#include "samples.h"

using namespace robustness;

namespace {

constexpr qel_vma IMAGE_BASE = 0x140000000, RSRC_RVA = 0x1000;

const char *const scripts[] = {
    "1 RCDATA { \"hello\\0\" }\nHELLO RCDATA { \"named\\0\" }\n"
    "STRINGTABLE\nBEGIN\n 1 \"one\"\n 4 \"four\"\nEND\n"
    "LANGUAGE 0, 0\n1 24 { \"<default/>\" }\n",
    "2 RCDATA { \"second\\0\" }\nAPPLE RCDATA { \"fruit\\0\" }\n"
    "STRINGTABLE\nBEGIN\n 2 \"two\"\nEND\n"
    "LANGUAGE 7, 1\n1 RCDATA { \"german\\0\" }\n1 24 { \"<assembly/>\" }\n",
};

struct opened_input {
  qel *file = nullptr;
  explicit opened_input(const std::string &path) {
    file = qel_open_read(path.c_str(), nullptr);
    if (file && !qel_identify_format(file, FORMAT_OBJECT)) {
      qel_close_file(file);
      file = nullptr;
    }
  }
  ~opened_input() {
    if (file) qel_close_file(file);
  }
};

// The inputs, where the link put their sections, and the placed bytes.
struct placed_inputs {
  std::vector<std::unique_ptr<opened_input>> inputs;
  std::vector<std::pair<asection *, size_t>> sections;
  bytes contents;
};

uint32_t le32(const bytes &b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

placed_inputs &placed() {
  static placed_inputs p = [] {
    placed_inputs built;
    const std::string d = scratch_dir() + "/rsrcmerge";
    run("mkdir -p " + d);
    for (size_t i = 0; i < std::size(scripts); i++) {
      const std::string base = d + "/r" + std::to_string(i);
      std::ofstream(base + ".rc") << scripts[i];
      int status = 0;
      run("llvm-rc-19 /fo " + base + ".res " + base + ".rc && llvm-cvtres-19 /machine:arm64 /out:" +
              base + ".obj " + base + ".res",
          &status);
      if (status != 0) throw std::runtime_error("cannot build the resource samples");
      built.inputs.push_back(std::make_unique<opened_input>(base + ".obj"));
      if (!built.inputs.back()->file) throw std::runtime_error("cannot read " + base + ".obj");
    }
    size_t end = 0;
    for (auto &in : built.inputs)
      for (const char *name : {".rsrc$01", ".rsrc$02"}) {
        asection *s = qel_section_named(in->file, name);
        if (!s) throw std::runtime_error("no resource section");
        const size_t at = (end + 23) & ~size_t(15);  // padding between the pieces
        built.sections.push_back({s, at});
        end = at + s->size;
      }
    built.contents.assign(end, 0);
    for (auto &[s, at] : built.sections) {
      if (!qel_section_fetch_contents(s->owner, s, built.contents.data() + at, 0, s->size))
        throw std::runtime_error("cannot read a resource section");
    }
    // The leaves' data addresses: each .rsrc$01 relocation names a symbol
    // of its input's .rsrc$02.
    for (size_t i = 0; i < built.sections.size(); i += 2) {
      auto [tree, tree_at] = built.sections[i];
      const size_t data_at = built.sections[i + 1].second;
      qel *f = tree->owner;
      std::vector<asymbol *> symbols(size_t(f->target->symbol_table_bytes(f)) / sizeof(asymbol *) + 1);
      f->target->read_symbols(f, symbols.data());
      std::vector<arelent *> relocs(size_t(f->target->reloc_table_bytes(f, tree)) / sizeof(arelent *) + 1);
      const long count = f->target->read_relocs(f, tree, relocs.data(), symbols.data());
      for (long r = 0; r < count; r++) {
        const size_t field = tree_at + relocs[size_t(r)]->address;
        const uint32_t value = uint32_t(RSRC_RVA + data_at + (*relocs[size_t(r)]->symbol)->value +
                                        le32(built.contents, field));
        for (int b = 0; b < 4; b++) built.contents[field + size_t(b)] = uint8_t(value >> (8 * b));
      }
    }
    return built;
  }();
  return p;
}

// One merge of `contents` with the inputs where `where` puts them; its
// result.
bool merge_damaged(const std::string &path, const bytes &contents,
                   const std::vector<std::pair<size_t, size_t>> &where) {
  qel *output = qel_open_write(path.c_str(), "pei-aarch64-little");
  EXPECT_TRUE(output && qel_start_format(output, FORMAT_OBJECT));
  if (!output) return false;
  EXPECT_TRUE(output->target->set_machine(output, ARCH_AARCH64, 0));
  pe_data(output)->extras.image_base = IMAGE_BASE;
  asection *rsrc = qel_add_section_with_flags(
      output, ".rsrc", SECTION_ALLOCATED | SECTION_LOADED | SECTION_HAS_CONTENTS | SECTION_DATA);
  rsrc->vma = rsrc->lma = IMAGE_BASE + RSRC_RVA;
  rsrc->size = contents.size();
  if (!contents.empty()) {
    EXPECT_TRUE(qel_section_store_contents(output, rsrc, contents.data(), 0, contents.size()));
  }
  placed_inputs &p = placed();
  std::vector<qel_size_type> sizes;
  for (size_t i = 0; i < p.sections.size(); i++) {
    asection *s = p.sections[i].first;
    sizes.push_back(s->size);
    s->output_section = rsrc;
    s->output_offset = where[i].first;
    s->size = where[i].second;
  }
  qel_link_info link{};
  link.output_file = output;
  link.input_files = p.inputs[0]->file;
  p.inputs[0]->file->link_next = p.inputs[1]->file;
  p.inputs[1]->file->link_next = nullptr;
  const bool merged = _qel_pe_merge_rsrc(output, &link);
  for (size_t i = 0; i < p.sections.size(); i++) {
    p.sections[i].first->size = sizes[i];
    p.sections[i].first->output_section = nullptr;
  }
  qel_close_without_writing(output);
  return merged;
}

TEST(RsrcMergeMutation, DamagedPiecesMergeWithoutFaults) {
  quiet_library quiet;
  placed_inputs &p = placed();
  std::vector<std::pair<size_t, size_t>> regions, where;
  for (size_t i = 0; i < p.sections.size(); i++) {
    where.push_back({p.sections[i].second, p.sections[i].first->size});
    // The tables of each tree, where damage reaches the walk most often.
    if (i % 2 == 0) regions.push_back({p.sections[i].second, p.sections[i].first->size});
  }
  const std::string path = scratch_dir() + "/rsrc-merge-" + std::to_string(getpid()) + ".exe";
  ASSERT_TRUE(merge_damaged(path, p.contents, where)) << "the undamaged pieces do not merge";
  std::mt19937 random(seed_for("rsrc_merge"));
  const int count = rounds(600, 4000);
  int merged = 0;
  for (int round = 0; round < count; round++) {
    std::vector<std::pair<size_t, size_t>> moved = where;
    if (random() % 4 == 0) {
      auto &[at, size] = moved[random() % moved.size()];
      if (random() % 2)
        at = random() % (p.contents.size() + 64);
      else
        size = random() % 2 ? random() % (size + 1) : size + random() % 4096;
    }
    merged += merge_damaged(path, mutate(p.contents, regions, false, random), moved);
    if (::testing::Test::HasFailure()) {
      ADD_FAILURE() << "round " << round;
      break;
    }
  }
  std::remove(path.c_str());
  // Much of the damage leaves trees the merge takes.
  EXPECT_GT(merged, count / 10);
}

}  // namespace
