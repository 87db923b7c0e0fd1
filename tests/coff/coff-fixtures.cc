// Builds the PE/COFF fixtures with the LLVM tools and reads llvm-readobj's
// block output.
#include "coff-fixtures.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <stdexcept>

#include "tests/testlib/scratch.h"
#include "tests/testlib/process.h"

namespace coff_test {

namespace {

// Compiles and links small sources into a scratch directory, and supplies the helpers that tests
// use to run tools, move bytes to and from files and open the results. The first call of fixture
// runs build_all, which fills the path map that later calls read. Tool failures in must become
// exceptions, while opened keeps the library's error for the test to examine. readobj_blocks and
// resource_tree turn llvm-readobj text into values a test can compare.
const char *const object_source = R"(
int counter = 3;
static int table[100];
extern "C" int helper(int);
inline __attribute__((noinline)) int twice(int x) { return x * 2; }
__attribute__((section(".text$a_rather_long_name")))
int placed(int x) { return x + 7; }
__declspec(dllexport) int add(int a, int b) {
  table[a & 63] = b;
  return helper(a) + b + counter + twice(b) + placed(a);
}
extern "C" __attribute__((weak)) int fallback(int x) { return x; }
extern "C" int main(void) { return add(1, 2) + fallback(3); }
)";

// Compiled as C, so that the name matches the extern "C" declaration in the other source.
const char *const other_source = R"(
int helper(int x) { return x * 3; }
)";

// Created on first use and shared by build_all and scratch_file, so their files land in one
// directory.
testlib::scratch_dir &scratch() {
  static testlib::scratch_dir dir("coff-fixtures-");
  return dir;
}

void build_all(std::map<std::string, std::string> &paths) {
  const std::string dir = scratch().path();
  auto put = [&](const std::string &name, const char *text) {
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // compiler reads it.
    std::ofstream(dir + "/" + name) << text;
  };
  put("obj.cc", object_source);
  put("other.c", other_source);
  const std::string cc = "clang-19 --target=aarch64-windows-msvc -O1 -c ";
  must(cc + dir + "/obj.cc -o " + dir + "/obj.obj");
  must(cc + dir + "/other.c -o " + dir + "/other.obj");
  // The entry point is main itself and no default libraries are linked, so the sources need no C
  // runtime.
  must("lld-link-19 /nologo /out:" + dir + "/prog.exe /entry:main /subsystem:console "
       "/nodefaultlib /debug /pdb:" + dir + "/prog.pdb " + dir + "/obj.obj " + dir +
       "/other.obj");
  must("lld-link-19 /nologo /dll /out:" + dir + "/lib.dll /noentry /nodefaultlib " +
       dir + "/obj.obj " + dir + "/other.obj");
  // More sections than the 16-bit count of the plain header holds makes
  // the assembler write the large-object form.
  {
    // The plain header can count up to 65279 sections, and 65300 goes past that. The inner block
    // closes the stream before the assembler runs.
    std::ofstream s(dir + "/many.s");
    for (int i = 0; i < 65300; i++)
      s << ".section .text$f" << i << ",\"xr\"\n.globl f" << i << "\nf" << i
        << ":\nret\n";
  }
  must("llvm-mc-19 --triple=aarch64-windows-msvc --filetype=obj " + dir +
       "/many.s -o " + dir + "/many.obj");
  // The map is filled after the last tool has succeeded. If one throws, it stays empty and the
  // next fixture call builds again.
  paths["obj"] = dir + "/obj.obj";
  paths["other_obj"] = dir + "/other.obj";
  paths["exe"] = dir + "/prog.exe";
  paths["dll"] = dir + "/lib.dll";
  paths["bigobj"] = dir + "/many.obj";
}

}  // namespace

const std::string &fixture(const std::string &name) {
  static std::map<std::string, std::string> paths;
  if (paths.empty()) build_all(paths);
  auto found = paths.find(name);
  if (found == paths.end()) throw std::runtime_error("no fixture " + name);
  // The reference stays valid for the whole run, since the map is static and is not changed once
  // filled.
  return found->second;
}

std::string scratch_file(const std::string &name) { return scratch().file(name); }

bytes read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  // The stream-buffer iterator does not skip whitespace, so binary data arrives intact. A file
  // that cannot be opened gives an empty vector.
  return bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string &path, const bytes &data) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char *>(data.data()), std::streamsize(data.size()));
}

std::string shell(const std::string &command, int *status) {
  std::string out;
  int wait_status = -1;
  testlib::shell_capture(command, out, wait_status);
  // A command ended by a signal has no exit code and reports -1.
  if (status) *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return out;
}

void must(const std::string &command) {
  int status = 0;
  // Error output is merged in so that the exception carries the tool's own message.
  std::string out = shell(command + " 2>&1", &status);
  if (status != 0) throw std::runtime_error(command + ": " + out);
}

std::string compile_rc(const std::string &name, const std::string &text) {
  const std::string rc = scratch_file(name + ".rc"), res = scratch_file(name + ".res");
  std::ofstream(rc) << text;
  must("llvm-rc-19 /fo " + res + " " + rc);
  return res;
}

std::string cvtres(const std::string &res) {
  // Cuts four characters, so res must end in an extension such as ".res": icons.res gives
  // icons.obj.
  const std::string obj = res.substr(0, res.size() - 4) + ".obj";
  must("llvm-cvtres-19 /machine:arm64 /out:" + obj + " " + res);
  return obj;
}

std::string resource_tree(const std::string &image) {
  static const char *const dropped[] = {"File:", "Format:", "Arch:", "AddressSize:",
                                        "Base Table Address:", "Table Offset:",
                                        "Entry Offset:", "DataRVA:"};
  std::istringstream in(shell("llvm-readobj-19 --coff-resources " + image));
  std::string line, tree;
  while (std::getline(in, line)) {
    const size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    bool keep = true;
    // The prefixes are compared after the indentation, but the line is kept with it, so the
    // nesting still counts in a comparison.
    for (const char *d : dropped)
      if (line.compare(start, strlen(d), d) == 0) keep = false;
    if (keep) tree += line + "\n";
  }
  return tree;
}

opened::opened(const std::string &path, const char *target) {
  file_ = qel_open_read(path.c_str(), target);
  if (!file_) {
    error_ = qel_last_error();
    return;
  }
  // The file stays open when identification fails; the destructor closes it in either case.
  ok_ = qel_identify_format(file_, FORMAT_OBJECT);
  if (!ok_) error_ = qel_last_error();
}

opened::opened(const std::string &path, const qel_target_vector *vector) {
  file_ = qel_open_read(path.c_str(), nullptr);
  if (!file_) {
    error_ = qel_last_error();
    return;
  }
  // The vector is in no list and cannot be asked for by name, so it is put in after opening and
  // before identification. Clearing target_defaulted marks it as chosen.
  file_->target = vector;
  file_->state.target_defaulted = 0;
  ok_ = qel_identify_format(file_, FORMAT_OBJECT);
  if (!ok_) error_ = qel_last_error();
}

opened::~opened() {
  if (file_) qel_close_file(file_);
}

std::vector<asymbol *> opened::symbols() const {
  long bytes = file_->target->symbol_table_bytes(file_);
  // A failed read and a file without symbols both give an empty vector.
  if (bytes <= 0) return {};
  std::vector<asymbol *> table(size_t(bytes) / sizeof(asymbol *) + 1);
  long count = file_->target->read_symbols(file_, table.data());
  if (count < 0) return {};
  // Keeps one slot after the last symbol, so 5 symbols give 6 entries and callers must test for
  // null.
  table.resize(size_t(count) + 1);
  return table;
}

std::vector<std::map<std::string, std::string>> readobj_blocks(
    const std::string &path, const std::string &options,
    const std::string &kind) {
  std::istringstream in(shell("llvm-readobj-19 " + options + " '" + path + "'"));
  std::vector<std::map<std::string, std::string>> blocks;
  std::string line;
  int depth = 0;  // nesting inside the current block
  while (std::getline(in, line)) {
    size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos) continue;
    std::string text = line.substr(start);
    if (depth == 0) {
      // Depth is counted inside a matching block alone, so enclosing lines such as "Sections ["
      // are passed over.
      if (text == kind + " {") {
        blocks.emplace_back();
        depth = 1;
      }
      continue;
    }
    // "Characteristics [ (0x60300020)" opens a list and gives its value.
    size_t list = text.find(" [ (");
    if (list != std::string::npos) {
      // In the example " [ (" is found at 15 and the text is 30 long, so the value starts at 19
      // and has 30 - 15 - 5 = 10 characters.
      if (depth == 1)
        blocks.back()[text.substr(0, list)] =
            text.substr(list + 4, text.size() - list - 5);
      depth++;
      continue;
    }
    if (text.back() == '{' || text.back() == '[') {
      depth++;
      continue;
    }
    if (text[0] == '}' || text[0] == ']') {
      depth--;
      continue;
    }
    // Fields of nested blocks are skipped, or one with the same name would overwrite the outer
    // value.
    if (depth != 1) continue;
    size_t colon = text.find(": ");
    if (colon != std::string::npos)
      blocks.back()[text.substr(0, colon)] = text.substr(colon + 2);
  }
  return blocks;
}

size_t section_header_offset(const bytes &file, unsigned index) {
  // Bytes 16 and 17 of the file header give the optional header's size, which moves the section
  // headers back when it is not 0.
  unsigned optional = file[16] | (file[17] << 8);
  return 20 + optional + 40 * size_t(index);
}

}  // namespace coff_test
