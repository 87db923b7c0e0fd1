// The symbols of a link's output that belong in an import library.
#pragma once

#include "objfile/qel-link.h"

// Keeps, in order at the front of SYMBOLS, the global, weak, unique,
// undefined or common symbols whose names the link defines (and has not
// marked for the driver); NULL-terminates the array and answers how many
// were kept.
unsigned int _qel_elf_select_import_symbols(qel_link_info *link,
                                            asymbol **symbols,
                                            unsigned int count);

// Fills IMPORT (opened for writing, closed by the caller) with the
// addresses of the output's global symbols that the back end's
// `select_import_symbols` keeps, as absolute symbols.  False after a
// report or when IMPORT cannot take them.
bool _qel_elf_write_import_library(qel *output, qel_link_info *link, qel *import);
