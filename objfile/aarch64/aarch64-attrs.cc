// AArch64 build attributes and the feature property: the known
// subsections, the property reader, the translations between attributes
// and the property, and the per-attribute and per-property merges with
// their missing-marking reports.
#include "objfile/aarch64/aarch64-attrs.h"

#include <cstring>

#include "objfile/aarch64/elf-aarch64.h"
#include "objfile/qel-error.h"
#include "objfile/qel-link.h"
#include "support/alloc.h"

namespace {

// Keeps two descriptions of an input's BTI, PAC and GCS support in step: the bits of one GNU
// property word and the tags of a build-attribute subsection, where tag n corresponds to bit n.
// The reader fills the property from a note, two translators carry either form into the other, and
// the merges intersect markings, adding those the link forces. The output file's AArch64 record
// holds the report levels, modes and counters that the merges and reporters share. The totals read
// those counters, so they belong after the inputs have been merged.
constexpr const char feature_subsec_name[] = "aeabi_feature_and_bits";

constexpr obj_attr_tag_info_t feature_tags[] = {
    {"Tag_Feature_BTI", Tag_Feature_BTI, {0}},
    {"Tag_Feature_PAC", Tag_Feature_PAC, {0}},
    {"Tag_Feature_GCS", Tag_Feature_GCS, {0}},
};
constexpr obj_attr_tag_info_t pauth_tags[] = {
    {"Tag_PAuth_Platform", Tag_PAuth_Platform, {0}},
    {"Tag_PAuth_Schema", Tag_PAuth_Schema, {0}},
};

// The output file's AArch64 record, or NULL outside an AArch64 link.
elf_aarch64_file_data *output_data(qel_link_info *link) {
  // Callers treat NULL as "nothing to report or mask", so a missing link or a foreign output
  // format does not stop a merge.
  if (!link || !link->output_file || !qel_is_aarch64_elf(link->output_file))
    return nullptr;
  return elf_aarch64_tdata(link->output_file);
}

// Counts one input lacking a marking; at most 20 messages of a kind.
void count_and_report(qel_link_info *link, qel *file, uint32_t *count,
                      uint32_t level, const char *warning,
                      const char *error) {
  // The count goes up even when the message is suppressed, because the totals need the real
  // number. The 20th input sees 19 and is reported; the 21st sees 20, is silent, and leaves 21
  // behind.
  if ((*count)++ > 19) return;
  if (link->callbacks && link->callbacks->error_message)
    link->callbacks->error_message(link, level == 2 ? error : warning, file);
}

void report_bti_case(qel_link_info *link, qel *file,
                     elf_aarch64_file_data *out) {
  // The counter is passed by address and the level by value: level 2 selects the error text,
  // another level the warning.
  count_and_report(
      link, file, &out->bti_report_count, out->bti_report,
      "%pB: warning: BTI is required by -z force-bti, but this input object "
      "file lacks the necessary property note.\n",
      "%X%pB: error: BTI is required by -z force-bti, but this input object "
      "file lacks the necessary property note.\n");
}

void report_gcs_object_case(qel_link_info *link, qel *file,
                            elf_aarch64_file_data *out) {
  count_and_report(
      link, file, &out->gcs_report_count, out->gcs_report,
      "%pB: warning: GCS is required by -z gcs, but this input object file "
      "lacks the necessary property note.\n",
      "%X%pB: error: GCS is required by -z gcs, but this input object file "
      "lacks the necessary property note.\n");
}

void report_gcs_shared_case(qel_link_info *link, qel *file,
                            elf_aarch64_file_data *out) {
  // Shared libraries have their own counter and level, so they do not use up the 20 messages
  // allowed for object files.
  count_and_report(
      link, file, &out->gcs_report_dynamic_count, out->gcs_report_dynamic,
      "%pB: warning: GCS is required by -z gcs, but this shared library lacks "
      "the necessary property note. The dynamic loader might not enable GCS "
      "or refuse to load the program unless all the shared library "
      "dependencies have the GCS marking.\n",
      "%X%pB: error: GCS is required by -z gcs, but this shared library lacks "
      "the necessary property note. The dynamic loader might not enable GCS "
      "or refuse to load the program unless all the shared library "
      "dependencies have the GCS marking.\n");
}

}  // namespace

// The last number in each row is the length of its tag table and must change with it. The hook
// setup in the header repeats the row count of 2.
const obj_attr_known_subsec_t aarch64_obj_attr_known_subsecs[2] = {
    {feature_subsec_name, feature_tags, 1, OA_ENC_ULEB128, 3},
    {"aeabi_pauthabi", pauth_tags, 0, OA_ENC_ULEB128, 2},
};

int _qel_aarch64_obj_attrs_version_decode(uint8_t byte) {
  return byte == 'A' ? OBJ_ATTR_V2 : OBJ_ATTR_VERSION_UNSUPPORTED;
}

uint8_t _qel_aarch64_obj_attrs_version_enc(int version) {
  // The inverse of the decoder knows a single version, so asking for another one is a bug in the
  // caller, not bad input.
  if (version != OBJ_ATTR_V2) QEL_INTERNAL_ERROR();
  return 'A';
}

int _qel_aarch64_elf_read_feature_property(qel *file, unsigned int type,
                                           const qel_byte *data,
                                           unsigned int size) {
  if (type != GNU_PROPERTY_AARCH64_FEATURE_1_AND) return property_ignored;
  // The property is one 32-bit word, so another size is reported as corrupt before the data is
  // read.
  if (size != 4) {
    _qel_report_error("error: %pB: <corrupt AArch64 used size: 0x%x>", file,
                      size);
    return property_corrupt;
  }
  elf_property *p = _qel_elf_get_property(file, type, 4);
  // Bits are OR-ed into the record, so repeated properties in one file add up: 0x1 followed by 0x4
  // gives 0x5. The word is read in the target's data byte order.
  p->value |= uint32_t(file->target->data_get32(data));
  p->pr_kind = property_number;
  return property_number;
}

void _qel_aarch64_append_feature_attr(obj_attr_subsec_v2_t *subsec,
                                      obj_attr_tag_t tag, uint32_t value) {
  _qel_elf_oav2_append_attr(subsec, _qel_elf_oav2_new_int_attr(tag, value));
}

void _qel_aarch64_feature_property_to_attributes(
    qel *file, const elf_property_list *node) {
  const elf_property &property = node->property;
  if (property.pr_type != GNU_PROPERTY_AARCH64_FEATURE_1_AND) return;
  // Translation needs a property holding a number; one marked for removal must not get here.
  QEL_ASSERT(property.pr_kind == property_number);
  oav2_subsec_list *list = &elf_tdata(file)->obj_attr_subsections;
  obj_attr_subsec_v2_t *subsec =
      _qel_elf_oav2_find_subsec(list->first, feature_subsec_name, false);
  bool created = subsec == nullptr;
  // A new subsection is filled first and linked into the file's list after the loop. It gets a
  // heap copy of the name instead of the constant.
  if (created)
    subsec = _qel_elf_oav2_new_subsec(strdup_or_exit(feature_subsec_name),
                                      SUBSEC_PUBLIC, 1, OA_ENC_ULEB128);
  for (obj_attr_tag_t n = Tag_Feature_BTI; n <= Tag_Feature_GCS; n++) {
    // The tag doubles as the bit position: a value of 0x5 gives BTI 1, PAC 0 and GCS 1. Zero bits
    // become attributes too, so an absent marking is spelled out.
    uint32_t bit = uint32_t(property.value >> n) & 1;
    const obj_attr_v2_t *attr = _qel_elf_oav2_find_attr(subsec, n, false);
    if (!attr)
      _qel_aarch64_append_feature_attr(subsec, n, bit);
    else if (attr->val.uint != bit)
      // The earlier attribute stays; the merge sees both.
      _qel_aarch64_append_feature_attr(subsec, n, attr->val.uint | bit);
  }
  if (created) _qel_elf_oav2_append_subsec(list, subsec);
}

void _qel_aarch64_attributes_to_feature_property(
    qel *file, const obj_attr_subsec_v2_t *subsec) {
  if (strcmp(subsec->name, feature_subsec_name) != 0) return;
  uint32_t bits = 0;
  // Just the value 1 counts as a marking, and the tag limit keeps unknown tags out of the shift.
  // BTI 1, PAC 0 and GCS 1 give 0x5. The result is OR-ed into the property, so bits already read
  // from a note remain.
  for (const obj_attr_v2_t *a = subsec->first; a; a = a->next)
    if (a->tag <= Tag_Feature_GCS && a->val.uint == 1) bits |= 1u << a->tag;
  elf_property *p =
      _qel_elf_get_property(file, GNU_PROPERTY_AARCH64_FEATURE_1_AND, 4);
  p->value |= bits;
  p->pr_kind = property_number;
}

bool _qel_aarch64_no_attribute_default(qel_link_info *,
                                       const obj_attr_tag_info_t *,
                                       const obj_attr_subsec_v2_t *,
                                       obj_attr_v2_t *) {
  // No tag gets a default here; the attribute argument is left untouched.
  return false;
}

// Merges input value b into accumulated value a for one tag. Status 2 means the pair was not
// merged, because of a foreign subsection or an unknown tag; 1 means the intersection equals a,
// and 0 that it differs.
oav2_merge_result _qel_aarch64_merge_feature_attribute(
    qel_link_info *link, qel *file, const obj_attr_subsec_v2_t *subsec,
    const obj_attr_v2_t *a, const obj_attr_v2_t *b,
    const obj_attr_v2_t *request) {
  oav2_merge_result result{};
  if (strcmp(subsec->name, feature_subsec_name) != 0) {
    result.status = 2;
    return result;
  }
  QEL_ASSERT(subsec->encoding == OA_ENC_ULEB128 && subsec->optional == 1);
  if (!_qel_elf_oav2_find_tag_info(get_elf_backend_data(file), subsec->name,
                                   a->tag)) {
    if (link && link->callbacks && link->callbacks->error_message)
      link->callbacks->error_message(
          link,
          "%pB: warning: cannot merge unknown tag 'Tag_unknown_%lu' (=0x%x) "
          "in subsection '%s'\n",
          file, (unsigned long)b->tag, b->val.uint, subsec->name);
    result.status = 2;
    return result;
  }
  // A feature holds for the output when both sides have it: 1 and 0 give 0, which differs from a
  // and so sets changed.
  result.value.uint = a->val.uint & b->val.uint;
  result.changed = result.value.uint != a->val.uint;
  result.status = result.value.uint == a->val.uint ? 1 : 0;

  if (elf_aarch64_file_data *out = output_data(link)) {
    // A BTI gap matters when the output's PLT is itself a BTI one (bit 0 of plt_type) and the
    // outcome is still open.
    if (b->tag == Tag_Feature_BTI && b->val.uint == 0 && out->bti_report &&
        (out->plt_type & 1) && !out->attributes_decided)
      report_bti_case(link, file, out);
    if (b->tag == Tag_Feature_GCS && out->gcs_report && out->gcs_mode == 2 &&
        b->val.uint == 0) {
      // A shared library is reported even after attributes_decided is set, whereas an object file
      // is not. The missing-GCS reporter makes the same distinction.
      if (file->flags & FILE_DYNAMIC_OBJECT) {
        if (out->gcs_report_dynamic) report_gcs_shared_case(link, file, out);
      } else if (!out->attributes_decided) {
        report_gcs_object_case(link, file, out);
      }
    }
  }
  // The requested value is added last so that an unmarked input cannot clear it: a 1, b 0 and
  // request 1 give 0 and then 1. The reports above have already looked at the input's own value.
  if (request) result.value.uint |= request->val.uint;
  return result;
}

// Merges accumulated property a with input property b; either may be NULL, but not both. A missing
// side counts as no features, so the result is then the forced bits alone. Returns whether the
// outcome counts as a change.
bool _qel_aarch64_elf_merge_gnu_properties(qel_link_info *link, qel *,
                                           elf_property *a, elf_property *b,
                                           uint32_t forced) {
  const elf_property *present = a ? a : b;
  if (!present || present->pr_type != GNU_PROPERTY_AARCH64_FEATURE_1_AND)
    QEL_INTERNAL_ERROR();
  // Taken before GCS is masked out, so that losing the bit to the mask also shows up as a change.
  const uint64_t before = a ? a->value : 0;
  elf_aarch64_file_data *out = output_data(link);
  if (a && out && out->gcs_mode == 0)
    a->value &= ~uint64_t(GNU_PROPERTY_AARCH64_FEATURE_1_GCS);

  if (a && b) {
    // With a 0x7, b 0x3 and forced 0x4, the intersection 0x3 becomes 0x7 and nothing has changed.
    // A zero result is marked for removal here and unlinked later by the drop pass.
    uint64_t merged = (a->value & b->value) | forced;
    a->value = merged;
    if (merged == 0) a->pr_kind = property_remove;
    return merged != before;
  }
  if (forced != 0) {
    if (a) {
      a->value = forced;
      return forced != before;
    }
    b->value = forced;
    return true;
  }
  if (a) {
    // With b missing and nothing forced, no feature can survive. In the opposite case, b alone,
    // the function returns false and leaves b as it is.
    a->pr_kind = property_remove;
    return true;
  }
  return false;
}

void _qel_aarch64_elf_drop_removed_properties(qel_link_info *,
                                              elf_property_list **list) {
  // Walks the link fields themselves, so the head needs no special case. After an unlink the
  // pointer stays put, since it already leads to the next node.
  for (elf_property_list **link = list; *link;) {
    elf_property_list *node = *link;
    // Stopping early relies on the list being in ascending type order.
    if (node->property.pr_type > GNU_PROPERTY_HIPROC) break;
    if (node->property.pr_type == GNU_PROPERTY_AARCH64_FEATURE_1_AND &&
        node->property.pr_kind == property_remove)
      *link = node->next;
    else
      link = &node->next;
  }
}

void _qel_aarch64_report_missing_bti(qel_link_info *link, qel *file) {
  elf_aarch64_file_data *out = output_data(link);
  // Level 0 switches the report off, and nothing is counted either.
  if (!out || out->attributes_decided || out->bti_report == 0) return;
  report_bti_case(link, file, out);
}

void aarch64_report_missing_marking_totals(qel_link_info *link) {
  elf_aarch64_file_data *out = output_data(link);
  if (!out || !link->callbacks || !link->callbacks->error_message) return;
  struct total {
    uint32_t count, level;
    const char *what;
  } totals[] = {
      {out->bti_report_count, out->bti_report, "inputs incompatible with BTI"},
      {out->gcs_report_count, out->gcs_report, "inputs incompatible with GCS"},
      {out->gcs_report_dynamic_count, out->gcs_report_dynamic,
       "dynamically-linked objects incompatible with GCS"},
  };
  for (const total &t : totals) {
    // Up to 20 inputs have each had their own message, so a total would add nothing. With 25
    // inputs, 20 messages are followed by one total of 25.
    if (t.count <= 20 || t.level == 0) continue;
    link->callbacks->error_message(
        link,
        t.level == 2 ? "%Xerror: found a total of %d %s requirements.\n"
                     : "warning: found a total of %d %s requirements.\n",
        int(t.count), t.what);
  }
}

void _qel_aarch64_report_missing_gcs(qel_link_info *link, qel *file) {
  elf_aarch64_file_data *out = output_data(link);
  if (!out) return;
  // The file kind picks the level to test: gcs_report_dynamic for shared libraries, gcs_report for
  // objects.
  if (file->flags & FILE_DYNAMIC_OBJECT) {
    if (out->gcs_report_dynamic) report_gcs_shared_case(link, file, out);
  } else if (!out->attributes_decided && out->gcs_report) {
    report_gcs_object_case(link, file, out);
  }
}
