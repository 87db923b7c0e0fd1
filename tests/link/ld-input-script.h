// Input lists written as text: a file given to qel-ld that is no object
// or archive but `GROUP(...)`/`INPUT(...)` naming other inputs, with
// `AS_NEEDED(...)` inside, as the C library's libc.so is written.
#pragma once

#include <string>
#include <vector>

struct ld_script_input {
  std::string name;        // a path, or -lNAME
  bool as_needed = false;  // inside AS_NEEDED(...)
};

// Whether the bytes begin like such a text (a command or a comment).
bool ld_is_input_script(const std::string &head);

// Steps over the /* ... */ comment at `at`, counting its lines into
// `line`; false after a "qel-ld: FILE:LINE: unterminated comment" report.
// (Shared with the version-script reader.)
bool ld_skip_block_comment(const std::string &text, const std::string &file, size_t &at,
                           unsigned &line);

// Reads the inputs of one text; `file` names it in messages.  A GROUP is
// searched as a group.  OUTPUT_FORMAT must name `output_format`, the
// link's output target.  False after a "qel-ld: ..." report.
bool ld_parse_input_script(const std::string &text, const std::string &file,
                           std::vector<ld_script_input> &inputs, bool &group,
                           const std::string &output_format = "elf64-littleaarch64");
