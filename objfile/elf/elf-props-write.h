// Program-property notes on the writing side: the size of a note for a
// property list, writing the note, and rewriting a file's properties for
// an output of the other ELF class.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-props.h"

// Bytes of the ".note.gnu.property" note for `list` at `alignment`.
uint64_t qel_elf_property_list_note_size(const elf_property_list *list,
                                         unsigned int alignment);
// Writes the note for `list` into `buffer` of `size` bytes.  Every step is
// checked against `size`: a list that does not fit is an assertion report
// and nothing is written past the buffer.  With a link, the place of the
// 0xb0008000 value is recorded for it.
void elf_write_gnu_properties(qel_link_info *link, qel *file, qel_byte *buffer,
                              const elf_property_list *list, uint64_t size,
                              unsigned int alignment);
uint64_t _qel_elf_property_note_size(qel *input, qel *output);
bool _qel_elf_convert_property_note(qel *input, asection *input_section,
                                    qel *output, qel_byte **buffer,
                                    uint64_t *size);
