// Link-time merging of object attributes: the whole version 2 (build
// attribute) merge of the inputs and the subsections the link requests,
// and the three version 1 checks that the ARM merge calls.
#pragma once

#include "objfile/elf/elf-attrs.h"
#include "objfile/qel-link.h"

// The link_setup_obj_attrs operation of the generic and ARM records (the
// AArch64 set-up calls it): the accumulator, or NULL when there is
// nothing to merge, a merge step failed or nothing is left.
qel *_qel_elf_link_merge_obj_attrs(qel_link_info *link);

bool _qel_elf_oav2_merge_input(qel_link_info *link, qel *accumulator,
                               qel *input, oav2_subsec_list *requests,
                               bool *has_subsections);
obj_attr_subsec_v2_t *_qel_elf_oav2_merge_subsecs(
    qel_link_info *link, qel *file_a, qel *file_b, obj_attr_subsec_v2_t *a,
    const obj_attr_subsec_v2_t *b, const obj_attr_subsec_v2_t *request);
oav2_merge_result _qel_elf_oav2_merge_attr(qel_link_info *link, qel *file,
                                           const obj_attr_subsec_v2_t *subsec,
                                           const obj_attr_v2_t *x,
                                           const obj_attr_v2_t *y,
                                           const obj_attr_v2_t *request,
                                           bool swap);
obj_attr_v2_t *_qel_elf_oav2_default_attr(qel_link_info *link,
                                          const obj_attr_subsec_v2_t *subsec,
                                          const obj_attr_v2_t *attr);
bool _qel_elf_oav2_drop_duplicate_attrs(qel *file,
                                        obj_attr_subsec_v2_t *subsec);
// True on a mismatch.
bool _qel_elf_oav2_check_subsec_properties(qel_link_info *link, qel *other,
                                           qel *file,
                                           const obj_attr_subsec_v2_t *ref,
                                           obj_attr_subsec_v2_t *incoming);
bool _qel_elf_oav2_add_missing_subsec(qel_link_info *link, qel *accumulator,
                                      qel *incoming,
                                      obj_attr_subsec_v2_t *position,
                                      const obj_attr_subsec_v2_t *subsec,
                                      const obj_attr_subsec_v2_t *request);
bool _qel_elf_oav2_handle_absent_subsec(qel_link_info *link, qel *accumulator,
                                        qel *incoming,
                                        obj_attr_subsec_v2_t *subsec,
                                        const obj_attr_subsec_v2_t *request);
oav2_merge_result _qel_elf_oav2_merge_and_value(
    qel_link_info *link, qel *file, const obj_attr_subsec_v2_t *subsec,
    const obj_attr_v2_t *x, const obj_attr_v2_t *y,
    const obj_attr_v2_t *request);

// Whether two attributes of the subsection hold the same value.
bool _qel_elf_oav2_same_value(const obj_attr_subsec_v2_t *subsec,
                              const obj_attr_v2_t *a, const obj_attr_v2_t *b);

bool _qel_elf_oav1_check_compatibility(qel *input, qel_link_info *link);
bool _qel_elf_oav1_reconcile_unknown_low(qel *input, qel *output, int tag);
bool _qel_elf_oav1_reconcile_unknown_high(qel *input, qel *output);

// The first input that sets the output's header flags: they become the
// output's, and an output still on the default machine takes the input's.
bool _qel_elf_adopt_first_input_flags(qel *input, qel *output, uint64_t flags);
