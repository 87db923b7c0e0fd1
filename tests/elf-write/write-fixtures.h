// Helpers of the ELF writing tests: the guest program they build, running
// a program in the simulator and under QEMU, and the facts of a file as
// llvm-readelf-19 shows them, normalised so that two files with the same
// meaning compare equal.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "objfile/qel.h"

namespace write_test {

// Assembly of a program that prints `message` on the semihosting console
// and exits with status 0.  With `literal`, the message address is loaded
// from an 8-byte literal at label "msgptr" (left 0 for a relocation to
// fill) instead of being formed by adr.
std::string guest_source(const std::string &message, bool literal);

struct run_result {
  int status = -1;
  std::string out;
};
run_result run_sim(const std::string &path);
run_result run_qemu(const std::string &path);

// Normalised facts of one file.  Rules:
//  - file offsets are dropped (section Off, e_shoff, e_phoff stays in the
//    program headers only through the segment list);
//  - section indices (sh_link, sh_info with SHF_INFO_LINK, symbol Ndx,
//    group members, relocation section names) become section names;
//  - .strtab and .shstrtab are not listed: the writer always makes both,
//    places them last and shares string tails, where another producer may
//    use one table for both; every name read through them is compared;
//  - sections are listed in index order without their index, group
//    sections first (the writer numbers groups before other sections);
//  - the names of the sections in no segment are sorted.
struct facts {
  std::string header;    // class, data, OS ABI, type, machine, entry, flags
  std::vector<std::string> sections;
  std::vector<std::string> symbols;
  std::string segments;  // program headers with the section mapping
  // The same without offsets and alignments (a copy to a target of
  // another page size places segments elsewhere in the file).
  std::string segment_shape;
  std::string notes;
  std::string groups;
  std::string relocs;
  std::string dumps;     // hex dumps of every section with contents
  std::string warnings;  // anything llvm-readelf-19 said on stderr
};
facts facts_of(const std::string &path);

// Output of "llvm-readelf-19 -W ARGS PATH" (stdout and stderr); the test
// fails when the tool fails or warns.
std::string readelf_clean(const std::string &args, const std::string &path);

// Runs qel-copy with `options` first; answers its exit status, with its
// stderr in *err.
int copy(const std::string &in, const std::string &out,
         const std::string &target = "", std::string *err = nullptr,
         const std::vector<std::string> &options = {});

}  // namespace write_test
