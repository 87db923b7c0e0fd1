// AArch64 build attributes and the GNU_PROPERTY_AARCH64_FEATURE_1_AND
// program property: the version byte, the known subsections, the property
// reader, the translations between the two descriptions, the merge of one
// feature attribute and of the feature property, and the reports of
// inputs that lack a branch-protection or GCS marking.
#pragma once

#include <cstdint>

#include "objfile/aarch64/aarch64-link-options.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-props.h"
#include "objfile/qel-target.h"

constexpr uint32_t GNU_PROPERTY_AARCH64_FEATURE_1_AND = 0xc0000000;
constexpr uint32_t GNU_PROPERTY_AARCH64_FEATURE_1_BTI = 1u << 0;
constexpr uint32_t GNU_PROPERTY_AARCH64_FEATURE_1_PAC = 1u << 1;
constexpr uint32_t GNU_PROPERTY_AARCH64_FEATURE_1_GCS = 1u << 2;

// Tags of "aeabi_feature_and_bits" and "aeabi_pauthabi".
enum : uint64_t {
  Tag_Feature_BTI = 0,
  Tag_Feature_PAC = 1,
  Tag_Feature_GCS = 2,
  Tag_PAuth_Platform = 1,
  Tag_PAuth_Schema = 2,
};

extern const obj_attr_known_subsec_t aarch64_obj_attr_known_subsecs[2];

int _qel_aarch64_obj_attrs_version_decode(uint8_t byte);
uint8_t _qel_aarch64_obj_attrs_version_enc(int version);

// The processor-specific property reader (0xc0000000 only).
int _qel_aarch64_elf_read_feature_property(qel *file, unsigned int type,
                                           const qel_byte *data,
                                           unsigned int size);
void _qel_aarch64_feature_property_to_attributes(
    qel *file, const elf_property_list *node);
void _qel_aarch64_attributes_to_feature_property(
    qel *file, const obj_attr_subsec_v2_t *subsec);
bool _qel_aarch64_no_attribute_default(qel_link_info *link,
                                       const obj_attr_tag_info_t *info,
                                       const obj_attr_subsec_v2_t *subsec,
                                       obj_attr_v2_t *attr);
oav2_merge_result _qel_aarch64_merge_feature_attribute(
    qel_link_info *link, qel *file, const obj_attr_subsec_v2_t *subsec,
    const obj_attr_v2_t *a, const obj_attr_v2_t *b,
    const obj_attr_v2_t *request);
void _qel_aarch64_elf_drop_removed_properties(qel_link_info *link,
                                              elf_property_list **list);

void _qel_aarch64_append_feature_attr(obj_attr_subsec_v2_t *subsec,
                                      obj_attr_tag_t tag, uint32_t value);
bool _qel_aarch64_elf_merge_gnu_properties(qel_link_info *link, qel *file,
                                           elf_property *a, elf_property *b,
                                           uint32_t forced);
void _qel_aarch64_report_missing_bti(qel_link_info *link, qel *file);
void _qel_aarch64_report_missing_gcs(qel_link_info *link, qel *file);
// The totals of inputs lacking a marking, for each kind reported more
// than 20 times (its level not 0).
void aarch64_report_missing_marking_totals(qel_link_info *link);

// Attribute and property slots of both AArch64 back-end records.
constexpr void aarch64_attach_attribute_hooks(elf_backend_data &b,
                                              bool ilp32) {
  (void)ilp32;  // the same operations serve both instances
  b.obj_attrs_version_from_byte = _qel_aarch64_obj_attrs_version_decode;
  b.obj_attrs_version_enc = _qel_aarch64_obj_attrs_version_enc;
  b.obj_attrs_known_subsecs = aarch64_obj_attr_known_subsecs;
  b.obj_attrs_known_subsec_count = 2;
  b.obj_attrs_from_property = _qel_aarch64_feature_property_to_attributes;
  b.obj_attrs_to_property = _qel_aarch64_attributes_to_feature_property;
  b.obj_attrs_tag_default = _qel_aarch64_no_attribute_default;
  b.obj_attrs_merge_subsec = _qel_aarch64_merge_feature_attribute;
  b.parse_machine_property = _qel_aarch64_elf_read_feature_property;
  b.fix_properties = _qel_aarch64_elf_drop_removed_properties;
  b.merge_machine_property = elf64_aarch64_merge_feature_property;
  b.link_setup_obj_attrs = elf64_aarch64_setup_link_attributes;
  b.link_setup_properties = elf64_aarch64_setup_link_properties;
}
