// What a linked program's unwind tables say, in a form two linkers'
// outputs can be compared in: the functions its .eh_frame FDEs cover, its
// CIEs, and whether its .eh_frame_hdr search table resolves each FDE.
#pragma once

#include <string>
#include <vector>

namespace linkeh {

// The FDEs of the .eh_frame of ELF (llvm-dwarfdump-19 --eh-frame), each as
// "FUNCTION SIZE" by the rules at the top of unwind-summary.cc, sorted.
// `error` is set when a tool fails.
std::vector<std::string> fde_functions(const std::string &elf, std::string &error);

// Whether one of FDES (as fde_functions gives them) covers FUNCTION.
bool covers(const std::vector<std::string> &fdes, const std::string &function);

// The CIEs of the .eh_frame of ELF in section order, each as its
// llvm-dwarfdump-19 text without the first line (offset and length).
std::vector<std::string> cies(const std::string &elf, std::string &error);

// "" when the output has a PT_GNU_EH_FRAME header (llvm-readelf-19
// --unwind) whose table holds one entry per FDE of .eh_frame, sorted by
// initial location, each entry's FDE address being an FDE that starts at
// that location; else what is wrong.
std::string check_eh_frame_hdr(const std::string &elf);

}  // namespace linkeh
