// Fixtures of the differential tests: an ELF object whose .text holds
// random words, and the comparison of one file through both tools.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compare.h"

namespace disasm_compare {

// Writes `count` words from a fixed-seed generator into a fresh object
// file and returns its path ("" and *error on failure).
std::string random_word_object(uint64_t count, uint64_t seed, std::string* error);

// Writes the words into an object file at `path`.
bool word_object(const std::string& path, const std::vector<uint32_t>& words, std::string* error);

// Assembles one instruction text a line with llvm-mc (path `mc`) in the
// scratch directory `dir`; encodings[i] is the word of texts[i], -1 when
// the line is rejected and -2 when it gives no single word (a fixup).
bool assemble_texts(const std::string& mc, const std::string& dir,
                    const std::vector<std::string>& texts, std::vector<int64_t>* encodings,
                    std::string* error);

// Runs llvm-objdump-19 -d and qel-disasm on the file and compares them.
bool compare_file(const std::string& path, result* r, size_t max_examples, std::string* error);

// Puts the words in a scratch object file and compares both tools on it.
bool compare_words(const std::vector<uint32_t>& words, result* r, size_t max_examples,
                   std::string* error);

}  // namespace disasm_compare
