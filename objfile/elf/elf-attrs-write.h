// Object attributes on the writing side: the size of a file's attributes
// section, its contents in the version 1 or version 2 layout, the final
// link's attribute section, and copying attributes between files.
#pragma once

#include <cstdint>

#include "objfile/elf/elf-attrs.h"

uint64_t qel_elf_obj_attr_size(qel *file);
void qel_elf_set_obj_attr_contents(qel *file, qel_byte *buffer, uint64_t size);
bool _qel_elf_write_obj_attrs_section(qel *file);
uint64_t oav2_attr_size(const obj_attr_subsec_v2_t *subsec);
uint64_t oav1_attr_size(obj_attr_tag_t tag, const obj_attr_v1_t *attr);
qel_byte *oav1_write_attr(qel_byte *cursor, obj_attr_tag_t tag,
                          const obj_attr_v1_t *attr);
void _qel_elf_copy_obj_attributes(qel *input, qel *output);
