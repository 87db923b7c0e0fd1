// The AArch64 link options: the setter a linker calls once before loading
// its inputs (erratum fixes, dynamic-relocation and memory-tagging
// choices, branch protection), the PLT layout the protection choices
// pick, and the link set-up of build attributes and feature properties
// with the reports for inputs that lack a requested marking.
#include "objfile/aarch64/aarch64-link-options.h"

#include <cstring>

#include "objfile/aarch64/aarch64-attrs.h"
#include "objfile/aarch64/aarch64-link.h"
#include "objfile/elf/elf-attrs-merge.h"
#include "objfile/elf/elf-attrs.h"
#include "objfile/elf/elf-common.h"
#include "objfile/elf/elf-props-merge.h"
#include "objfile/elf/elf-props.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "support/alloc.h"

// Carries a linker's AArch64 choices into the link table and the output file's data, then
// reconciles them with the markings found in the inputs. The option setter has to run first, since
// it records the requested feature bits, the report levels and a first PLT layout. The attribute
// pass comes before the property pass, which reads its attributes_decided flag to hold back some
// reports. Both can add branch-target protection to the PLT type and then choose the layout again,
// so the layout is settled after the last of them.
const uint32_t aarch64_plt_header_plain[8] = {0xa9bf7bf0, 0x90000010, 0xf9400a11,
                                              0x91004210, 0xd61f0220, 0xd503201f,
                                              0xd503201f, 0xd503201f};
const uint32_t aarch64_plt_entry_plain[4] = {0x90000010, 0xf9400211, 0x91000210,
                                             0xd61f0220};

namespace {

constexpr uint32_t INSN_BTI_C = 0xd503245f, INSN_NOP = 0xd503201f,
                   INSN_AUTIA1716 = 0xd503219f, INSN_BR_X17 = 0xd61f0220;

// BTI C takes the place of one padding NOP, so the header stays at eight words, or 32 bytes.
const uint32_t plt_header_bti[8] = {INSN_BTI_C, 0xa9bf7bf0, 0x90000010, 0xf9400a11,
                                    0x91004210, INSN_BR_X17, INSN_NOP, INSN_NOP};
// Six words, or 24 bytes, against 16 for the plain entry. The leading BTI C moves ADRP to byte 4,
// which is what plt_entry_delta records.
const uint32_t plt_entry_bti[6] = {INSN_BTI_C, 0x90000010, 0xf9400211,
                                   0x91000210, INSN_BR_X17, INSN_NOP};
// AUTIA1716 authenticates the target in X17 just before the branch. ADRP remains the first word,
// so no delta is needed.
const uint32_t plt_entry_pac[6] = {0x90000010, 0xf9400211, 0x91000210,
                                   INSN_AUTIA1716, INSN_BR_X17, INSN_NOP};
const uint32_t plt_entry_bti_pac[6] = {INSN_BTI_C, 0x90000010, 0xf9400211,
                                       0x91000210, INSN_AUTIA1716, INSN_BR_X17};

enum : uint32_t { PLT_BTI = 1, PLT_PAC = 2 };
// Attribute tag numbers, which are bit positions of the feature word: tag 2 corresponds to 1 << 2
// = 4, the FEATURE_GCS bit below.
enum : uint32_t { TAG_FEATURE_BTI = 0, TAG_FEATURE_GCS = 2 };
enum : uint32_t { FEATURE_BTI = 1, FEATURE_GCS = 4 };

// May run several times on one table as the kind gains bits. Kind 0 changes nothing and so keeps
// the layout already in the table.
void choose_plt_layout(elf_aarch64_link_table *htab, qel_link_info *link,
                       uint32_t kind) {
  const bool executable = !(link->flags & 2);
  switch (kind) {
    case PLT_BTI:
      htab->plt_header = plt_header_bti;
      // When this doesn't hold, only the header changes and the entries keep their present
      // template, size and delta.
      if (executable) {
        htab->plt_entry = plt_entry_bti;
        htab->plt_entry_size = 24;
        htab->plt_entry_delta = 4;
      }
      break;
    case PLT_PAC:
      htab->plt_entry_size = 24;
      htab->plt_entry = plt_entry_pac;
      break;
    case PLT_BTI | PLT_PAC:
      htab->plt_header = plt_header_bti;
      htab->plt_entry_size = 24;
      htab->plt_entry = executable ? plt_entry_bti_pac : plt_entry_pac;
      // Set in both cases, since template and delta must agree: the PAC-only entry starts with
      // ADRP, the combined one with BTI C.
      htab->plt_entry_delta = executable ? 4 : 0;
      break;
    default:
      break;
  }
}

// Gives null when the link, its output or the AArch64 format is missing, so callers need just one
// test.
elf_aarch64_file_data *output_data_of(qel_link_info *link) {
  return link && link->output_file && qel_is_aarch64_elf(link->output_file)
             ? elf_aarch64_tdata(link->output_file)
             : nullptr;
}

// Returns a pointer into the file's own property list, or null if the file has no such property.
elf_property *feature_property_of(qel *file) {
  elf_property_list *l = _qel_elf_property_lookup(
      elf_tdata(file)->properties, GNU_PROPERTY_AARCH64_FEATURE_1_AND, nullptr);
  return l ? &l->property : nullptr;
}

}  // namespace

void qel_elf64_aarch64_set_options(qel *output, qel_link_info *link, int option_a,
                                   int option_b, int third, int fix_835769,
                                   int fix_843419, int no_apply_dynamic_relocs,
                                   const aarch64_protection_opts *protection,
                                   const aarch64_memtag_opts *memtag) {
  // These options need just the link table, so they are stored even when the call returns early
  // below for want of protection options.
  if (elf_aarch64_link_table *htab = aarch64_link_table_of(link)) {
    htab->third_option = third;
    htab->fix_erratum_835769 = fix_835769;
    htab->fix_erratum_843419 = fix_843419;
    htab->no_apply_dynamic_relocs = no_apply_dynamic_relocs;
    if (memtag) {
      htab->memtag_mode = memtag->mode;
      htab->memtag_stack = memtag->stack;
    }
  }
  QEL_ASSERT(qel_is_aarch64_elf(output));
  if (!qel_is_aarch64_elf(output) || !protection) return;
  elf_aarch64_file_data *d = elf_aarch64_tdata(output);
  d->option_a = uint32_t(option_a);
  d->option_b = uint32_t(option_b);

  // Collects the requested features as build attributes. It ends up either in the output's list or
  // freed, depending on whether anything was appended.
  obj_attr_subsec_v2_t *subsec = _qel_elf_oav2_new_subsec(
      strdup_or_exit("aeabi_feature_and_bits"), SUBSEC_PUBLIC, 1, OA_ENC_ULEB128);
  uint32_t requested = 0;
  if (protection->plt_kind & PLT_BTI) {
    _qel_aarch64_append_feature_attr(subsec, TAG_FEATURE_BTI, 1);
    requested = FEATURE_BTI;
  }
  uint32_t gcs_report = 0, gcs_report_dynamic = 0;
  // Mode 0 records GCS as off, mode 1 records nothing, and mode 2 requests it. A report level of 3
  // stands for the mode's default: 0 in mode 1 and 1 in mode 2. In modes 0 and 1 gcs_report stays
  // 0 whatever was passed.
  switch (protection->gcs_mode) {
    case 0:
      _qel_aarch64_append_feature_attr(subsec, TAG_FEATURE_GCS, 0);
      break;
    case 1:
      gcs_report_dynamic =
          protection->gcs_report_dynamic == 3 ? 0 : protection->gcs_report_dynamic;
      break;
    case 2:
      _qel_aarch64_append_feature_attr(subsec, TAG_FEATURE_GCS, 1);
      requested |= FEATURE_GCS;
      gcs_report = protection->gcs_report == 3 ? 1 : protection->gcs_report;
      gcs_report_dynamic =
          protection->gcs_report_dynamic == 3 ? 1 : protection->gcs_report_dynamic;
      break;
    default:
      QEL_INTERNAL_ERROR();
  }
  // With mode 1 and no BTI nothing was appended, and an empty subsection is not added to the
  // output.
  if (subsec->size)
    _qel_elf_oav2_append_subsec(&d->root.obj_attr_subsections, subsec);
  else
    _qel_elf_oav2_free_subsec(subsec);
  d->requested_feature_bits = requested;
  d->plt_type = protection->plt_kind;
  d->bti_report = protection->bti_report;
  d->gcs_mode = protection->gcs_mode;
  d->gcs_report = gcs_report;
  d->gcs_report_dynamic = gcs_report_dynamic;
  d->bti_report_count = d->gcs_report_count = d->gcs_report_dynamic_count = 0;
  if (elf_aarch64_link_table *htab = aarch64_link_table_of(link))
    choose_plt_layout(htab, link, protection->plt_kind);
}

// Merges the inputs' attributes first, because the checks read the merged result from the output.
// Returns null after refusing a PAuthABI combination.
qel *_qel_aarch64_link_setup_obj_attrs(qel_link_info *link) {
  qel *r = _qel_elf_link_merge_obj_attrs(link);
  elf_aarch64_file_data *d = output_data_of(link);
  if (!d) return r;
  if (obj_attr_subsec_v2_t *pauth = _qel_elf_oav2_find_subsec(
          d->root.obj_attr_subsections.first, "aeabi_pauthabi", true)) {
    obj_attr_v2_t *platform = _qel_elf_oav2_find_attr(pauth, 1, true);
    obj_attr_v2_t *schema = _qel_elf_oav2_find_attr(pauth, 2, true);
    // A missing attribute counts as 0. Platform 0 with schema 1 passes; schema 2, or platform 1,
    // is refused.
    if ((platform && platform->val.uint != 0) || (schema && schema->val.uint >= 2)) {
      link->callbacks->error_message(
          link,
          "%Xerror: the WEX linker does not support PAuthABI.  Any value different "
          "from (platform = 0, schema = 0) or (platform = 0, schema = 1) is not "
          "supported.\n");
      return nullptr;
    }
  }
  // Keeps the property pass from reporting a missing marking on the file it picks.
  d->attributes_decided = 1;
  return r;
}

// Writes the requested bits into one input before merging so that they take part in the merge,
// then stores the merged bits as the new request.
qel *_qel_aarch64_link_setup_properties(qel_link_info *link) {
  elf_aarch64_file_data *d = output_data_of(link);
  if (!d) return nullptr;
  qel *output = link->output_file;
  uint32_t f = d->requested_feature_bits;
  const elf_backend_data *bed = get_elf_backend_data(output);
  qel *chosen = nullptr;
  for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next)) {
    if (!qel_is_elf_file(in) || !in->sections_first ||
        (in->flags & (FILE_DYNAMIC_OBJECT | FILE_LINKER_CREATED | FILE_PLUGIN_INPUT)) ||
        elf_elfheader(in)->e_machine != bed->machine_number ||
        elf_elfheader(in)->e_ident[EI_CLASS] != elf_elfheader(output)->e_ident[EI_CLASS])
      continue;
    chosen = in;
    // Stops at the first suitable input with properties; if none has any, the last suitable input
    // remains chosen.
    if (elf_tdata(in)->properties) break;
  }
  if (chosen) {
    elf_property_list *list = elf_tdata(chosen)->properties;
    bool has_note = false;
    for (asection *s = chosen->sections_first; s; s = s->next)
      if (strcmp(s->name, ".note.gnu.property") == 0) has_note = true;
    if (!has_note && (!list || feature_property_of(chosen))) {
      asection *s = qel_new_section_with_flags(
          chosen, ".note.gnu.property",
          SECTION_ALLOCATED | SECTION_LOADED | SECTION_READ_ONLY | SECTION_DATA |
              SECTION_HAS_CONTENTS | SECTION_CONTENTS_IN_MEMORY);
      if (!s) {
        link->callbacks->fatal_message(link, "%P: failed to create %s\n",
                                       ".note.gnu.property");
        return nullptr;
      }
      s->alignment_power = (elf_elfheader(chosen)->e_machine & 0x20) ? 2 : 3;
      s->elf_type = SHT_NOTE;
    }
    elf_property *p = _qel_elf_get_property(chosen, GNU_PROPERTY_AARCH64_FEATURE_1_AND, 4);
    // Tested before the requested bits are added below, after which the marking would no longer
    // look missing.
    if ((f & FEATURE_BTI) && !(p->value & FEATURE_BTI) && !d->attributes_decided &&
        d->bti_report)
      _qel_aarch64_report_missing_bti(link, chosen);
    // The merge ANDs this property over the inputs, so clearing the bit in one file removes it
    // from the result.
    if (d->gcs_mode == 0)
      p->value &= ~uint64_t(FEATURE_GCS);
    else if ((f & FEATURE_GCS) && !(p->value & FEATURE_GCS) && !d->attributes_decided &&
             d->gcs_report)
      _qel_aarch64_report_missing_gcs(link, chosen);
    // A value of 4 with request 1 becomes 5. If the value is still 0, the property is marked for
    // removal.
    p->value |= f;
    p->pr_kind = p->value ? property_number : property_remove;
  }
  qel *r = _qel_elf_link_merge_properties(link);
  if (r)
    if (elf_property_list *l = _qel_elf_property_lookup(
            elf_tdata(r)->properties, GNU_PROPERTY_AARCH64_FEATURE_1_AND, nullptr))
      f = uint32_t(l->property.value & 7);
  d->requested_feature_bits = f;
  // Shared libraries were left out of the selection above, so they are checked here; one without
  // the property counts as unmarked.
  if (f & FEATURE_GCS)
    for (qel *in = link->input_files; in; in = static_cast<qel *>(in->link_next)) {
      if (!(in->flags & FILE_DYNAMIC_OBJECT) || !qel_is_elf_file(in) ||
          elf_elfheader(in)->e_machine != bed->machine_number)
        continue;
      elf_property *p = feature_property_of(in);
      if (!p || !(p->value & FEATURE_GCS)) _qel_aarch64_report_missing_gcs(link, in);
    }
  // Comes after the reports of this pass and the merge.
  aarch64_report_missing_marking_totals(link);
  return r;
}

qel *elf64_aarch64_setup_link_attributes(qel_link_info *link) {
  qel *r = _qel_aarch64_link_setup_obj_attrs(link);
  elf_aarch64_file_data *d = output_data_of(link);
  if (!d) return r;
  // A merged BTI attribute of 1 raises the PLT type: PAC alone (2) becomes 3, which selects the
  // combined layout.
  if (obj_attr_subsec_v2_t *s = _qel_elf_oav2_find_subsec(
          d->root.obj_attr_subsections.first, "aeabi_feature_and_bits", true))
    if (obj_attr_v2_t *a = _qel_elf_oav2_find_attr(s, TAG_FEATURE_BTI, true);
        a && a->val.uint == 1)
      d->plt_type |= PLT_BTI;
  if (elf_aarch64_link_table *htab = aarch64_link_table_of(link))
    choose_plt_layout(htab, link, d->plt_type);
  return r;
}

qel *elf64_aarch64_setup_link_properties(qel_link_info *link) {
  qel *r = _qel_aarch64_link_setup_properties(link);
  elf_aarch64_file_data *d = output_data_of(link);
  // Reads the bits after the merge, so BTI common to the inputs protects the PLT even if it wasn't
  // requested. The bit is added and not cleared here.
  if (d && (d->requested_feature_bits & FEATURE_BTI)) d->plt_type |= PLT_BTI;
  if (d)
    if (elf_aarch64_link_table *htab = aarch64_link_table_of(link))
      choose_plt_layout(htab, link, d->plt_type);
  return r;
}

// Reports inputs that lack a requested feature, then leaves the merging to the shared routine. A
// missing property counts as unmarked, but if neither side is the feature property nothing is
// reported. Without AArch64 output data the request is 0.
bool elf64_aarch64_merge_feature_property(qel_link_info *link, qel *a_file,
                                          qel *b_file, elf_property *a,
                                          elf_property *b) {
  elf_aarch64_file_data *d = output_data_of(link);
  const uint32_t f = d ? d->requested_feature_bits : 0;
  const bool a_feature = a && a->pr_type == GNU_PROPERTY_AARCH64_FEATURE_1_AND;
  const bool b_feature = b && b->pr_type == GNU_PROPERTY_AARCH64_FEATURE_1_AND;
  if ((a_feature || b_feature) && d) {
    elf_property *pa = a_feature ? a : nullptr;
    elf_property *pb = b_feature ? b : nullptr;
    if ((f & FEATURE_BTI) && d->bti_report) {
      if (!pa || !(pa->value & FEATURE_BTI)) _qel_aarch64_report_missing_bti(link, a_file);
      if (!pb || !(pb->value & FEATURE_BTI)) _qel_aarch64_report_missing_bti(link, b_file);
    }
    if ((f & FEATURE_GCS) && d->gcs_report) {
      if (!pa || !(pa->value & FEATURE_GCS)) _qel_aarch64_report_missing_gcs(link, a_file);
      if (!pb || !(pb->value & FEATURE_GCS)) _qel_aarch64_report_missing_gcs(link, b_file);
    }
  }
  return _qel_aarch64_elf_merge_gnu_properties(link, a_file, a, b, f);
}
