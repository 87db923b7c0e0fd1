// The printout of an ELF file's private data: program headers, the
// dynamic section and the symbol-version definitions and references.
#pragma once

#include "objfile/elf/elf-internal.h"

bool _qel_elf_print_file_private_data(qel *file, void *stream);
