// The version 2 attribute merge of a link, from the top: choosing the
// accumulator, merging each input's subsections into it against the
// requested ones (with the joins of repeated names inside one input), the
// clean-up, and the hand-over of the result to the output file.  The
// merges of one subsection and one attribute are in
// elf-attrs-merge-subsec.cc.
#include "objfile/elf/elf-attrs-merge.h"

#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-attrs-write.h"
#include "objfile/elf/elf-props.h"
#include "objfile/qel-arch.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-util.h"

namespace {

qel *next_input(qel *file) { return static_cast<qel *>(file->link_next); }

// This is the file's own list, not a copy: sorting, joining and merging through the pointer change
// the file's data. For the output file the same list holds the subsections the link requests,
// until the final swap.
oav2_subsec_list *subsections_of(qel *file) {
  return &elf_tdata(file)->obj_attr_subsections;
}

// An input whose attributes take part.
bool qualifies(qel *file, qel *output) {
  // Each of these flags alone rules the file out. The ELF test then has to come before the backend
  // data is read, and both machine number and address width must match the output: a 32-bit object
  // stays out of a 64-bit link even if the machine numbers agree.
  if (file->flags & (FILE_EXECUTABLE | FILE_DYNAMIC_OBJECT |
                     FILE_LINKER_CREATED | FILE_PLUGIN_INPUT))
    return false;
  if (!qel_is_elf_file(file)) return false;
  const elf_backend_data *in = get_elf_backend_data(file);
  const elf_backend_data *out = get_elf_backend_data(output);
  return in->machine_number == out->machine_number &&
         in->class_info->address_bits == out->class_info->address_bits;
}

asection *attributes_section(qel *file) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (!bed->obj_attrs_section_name) return nullptr;
  return qel_section_named(file, bed->obj_attrs_section_name);
}

// The header type wins when the section has ELF data, and s->elf_type is only the fallback. Code
// that changes a section's type must therefore set both, as the creation of the accumulator's
// section does.
uint32_t elf_type_of(const asection *s) {
  const elf_section_info *data = elf_section_data(s);
  return data ? data->this_hdr.sh_type : s->elf_type;
}

// TEXT goes in the place of the format string, so a percent sign in it would be read as a
// conversion. Messages with arguments call the callback directly.
void map(qel_link_info *link, const char *text) {
  if (link->callbacks && link->callbacks->map_message)
    link->callbacks->map_message(link, text);
}

// The merge walks pairs of lists in step and relies on this order: attributes by tag inside each
// subsection, subsections by name. An unsorted list would make equal entries miss each other.
void sort_subsections(oav2_subsec_list *list) {
  for (obj_attr_subsec_v2_t *s = list->first; s; s = s->next)
    oav2_list::sort(s, oav2_attr_compare);
  oav2_list::sort(list, oav2_subsec_compare);
}

// Folds T (a later subsection of the same name in one input) into S.
bool join(qel *input, obj_attr_subsec_v2_t *s, obj_attr_subsec_v2_t *t) {
  bool ok = true;
  // AT only moves forward, which works because both lists ascend by tag. With tags 1, 4 in S and
  // 2, 4 in T, tag 2 stops AT at 4 and is inserted before it; tag 4 then meets its equal and is
  // compared and dropped.
  obj_attr_v2_t *at = s->first;
  while (obj_attr_v2_t *b = t->first) {
    while (at && at->tag < b->tag) at = at->next;
    if (at && at->tag == b->tag) {
      // On a conflict S keeps its value and the loop goes on, so one call reports every
      // conflicting tag before it returns false.
      if (!_qel_elf_oav2_same_value(s, at, b)) {
        char *name = _qel_elf_oav2_tag_name(get_elf_backend_data(input),
                                            s->name, b->tag);
        if (s->encoding == OA_ENC_NTBS)
          _qel_report_error(
              "%pB: error: found 2 subsections with the same name '%s' and "
              "found conflicting values ('%s' vs '%s') for object attribute "
              "'%s",
              input, s->name, at->val.string ? at->val.string : "",
              b->val.string ? b->val.string : "", name);
        else
          _qel_report_error(
              "%pB: error: found 2 subsections with the same name '%s' and "
              "found conflicting values (%#x vs %#x) for object attribute "
              "'%s'",
              input, s->name, at->val.uint, b->val.uint, name);
        free(name);
        ok = false;
      }
      // T's copy is redundant or rejected here, and is unlinked before it is freed. AT stays where
      // it is.
      oav2_list::remove(t, b);
      _qel_elf_oav2_free_attr(b, t->encoding);
      continue;
    }
    // The node itself moves to S, so it has to leave T's list first. A null AT means that S has no
    // larger tag and the node belongs at the end.
    oav2_list::remove(t, b);
    oav2_list::insert_before(s, at, b);
  }
  return ok;
}

// The request of `name` at or after *cursor (the list is sorted); the
// cursor moves past it when found.
const obj_attr_subsec_v2_t *find_request(obj_attr_subsec_v2_t **cursor,
                                         const char *name) {
  for (obj_attr_subsec_v2_t *r = *cursor; r; r = r->next) {
    const int order = strcmp(r->name, name);
    // The cursor stays put on a miss, so the larger request is still there for a later name. With
    // requests b and d, looking up c returns null, and a following lookup of d still succeeds.
    if (order > 0) return nullptr;
    if (order == 0) {
      *cursor = r->next;
      return r;
    }
  }
  return nullptr;
}

}  // namespace

// Prepares INPUT's own list, then merges it in one of two ways. Without an accumulator, INPUT
// takes in the requests and so becomes the accumulator; with one, INPUT is merged into that file's
// list, guided by the requests. REQUESTS must be sorted already. The result is false if a step
// failed, but later subsections are still processed so that their problems are reported too.
bool _qel_elf_oav2_merge_input(qel_link_info *link, qel *accumulator,
                               qel *input, oav2_subsec_list *requests,
                               bool *has_subsections) {
  const elf_backend_data *bed = get_elf_backend_data(input);
  oav2_subsec_list *list = subsections_of(input);
  // Properties are converted first, so that subsections made from them are counted, sorted and
  // merged like the ones read from the file.
  if (bed->obj_attrs_from_property)
    for (elf_property_list *n = elf_tdata(input)->properties; n; n = n->next)
      bed->obj_attrs_from_property(input, n);
  // The flag is only ever raised here, so a true value set by the caller survives an input without
  // subsections.
  if (has_subsections && list->size != 0) *has_subsections = true;
  sort_subsections(list);

  bool joined = true;
  for (obj_attr_subsec_v2_t *s = list->first; s; s = s->next) {
    for (obj_attr_subsec_v2_t *t = s->next; t;) {
      // The successor is read now because T may be unlinked and freed below.
      obj_attr_subsec_v2_t *after = t->next;
      if (strcmp(t->name, s->name) == 0) {
        oav2_list::remove(list, t);
        QEL_ASSERT(t->encoding == s->encoding && t->optional == s->optional);
        // Both sides must have unique tags before they are joined. The &= operator does not
        // short-circuit, so all three calls run even after a failure.
        joined &= _qel_elf_oav2_drop_duplicate_attrs(input, s);
        joined &= _qel_elf_oav2_drop_duplicate_attrs(input, t);
        joined &= join(input, s, t);
        _qel_elf_oav2_free_subsec(t);
      }
      t = after;
    }
  }
  if (!joined) return false;

  // This runs after the join, so the hook gets each subsection name once.
  if (bed->obj_attrs_to_property)
    for (obj_attr_subsec_v2_t *s = list->first; s; s = s->next)
      bed->obj_attrs_to_property(input, s);
  // A status other than SUBSEC_VALID keeps a subsection from being added to an existing
  // accumulator, and gets it removed from the final list.
  for (obj_attr_subsec_v2_t *s = list->first; s; s = s->next)
    if (!_qel_elf_oav2_find_known_subsec(bed, s->name)) s->status = SUBSEC_UNKNOWN;

  bool ok = true;
  if (!accumulator) {
    obj_attr_subsec_v2_t *x = list->first;
    const obj_attr_subsec_v2_t *r = requests ? requests->first : nullptr;
    // With input names a, c and requests b, c, the walk passes a, adds b before c, then merges the
    // two c entries. The request serves as both the incoming side and the request, since no second
    // input exists yet.
    while (x && r) {
      const int order = strcmp(x->name, r->name);
      if (order < 0) {
        x = x->next;
      } else if (order == 0) {
        // True means a mismatch here, whereas the merge call signals failure with a null pointer.
        if (_qel_elf_oav2_check_subsec_properties(link, nullptr, input, r, x)) {
          x->status = SUBSEC_INCONSISTENT;
          ok = false;
        } else if (!_qel_elf_oav2_merge_subsecs(link, input, input, x, r, r)) {
          ok = false;
        }
        x = x->next;
        r = r->next;
      } else {
        ok &= _qel_elf_oav2_add_missing_subsec(link, input, input, x, r, r);
        r = r->next;
      }
    }
    // These requests sort after every input name, hence the null position.
    for (; r; r = r->next)
      ok &= _qel_elf_oav2_add_missing_subsec(link, input, input, nullptr, r, r);
    return ok;
  }

  obj_attr_subsec_v2_t *a = subsections_of(accumulator)->first;
  obj_attr_subsec_v2_t *x = list->first;
  // One cursor serves both lambdas and the equal-name case. That is enough because the walk
  // handles names in ascending order, so a request that has been passed is not needed again.
  obj_attr_subsec_v2_t *cursor = requests ? requests->first : nullptr;
  auto absent_from_input = [&](obj_attr_subsec_v2_t *acc) {
    if (acc->status != SUBSEC_VALID) return;
    const obj_attr_subsec_v2_t *r = find_request(&cursor, acc->name);
    ok &= _qel_elf_oav2_handle_absent_subsec(link, accumulator, input, acc, r);
  };
  auto new_in_input = [&](obj_attr_subsec_v2_t *in,
                          obj_attr_subsec_v2_t *position) {
    if (in->status != SUBSEC_VALID) return;
    const obj_attr_subsec_v2_t *r = find_request(&cursor, in->name);
    // The request is checked before anything is added, so a mismatching subsection never reaches
    // the accumulator.
    if (r && _qel_elf_oav2_check_subsec_properties(link, nullptr, input, r, in)) {
      in->status = SUBSEC_INCONSISTENT;
      ok = false;
      return;
    }
    ok &= _qel_elf_oav2_add_missing_subsec(link, accumulator, input, position,
                                           in, r);
  };
  while (a && x) {
    const int order = strcmp(a->name, x->name);
    if (order < 0) {
      obj_attr_subsec_v2_t *next = a->next;
      absent_from_input(a);
      a = next;
    } else if (order == 0) {
      // If the accumulator's subsection is already ruled out, the input's counterpart is skipped
      // with it, and both lists still advance.
      if (a->status == SUBSEC_VALID) {
        const obj_attr_subsec_v2_t *r = find_request(&cursor, a->name);
        if (_qel_elf_oav2_check_subsec_properties(link, accumulator, input, a,
                                                  x)) {
          x->status = SUBSEC_INCONSISTENT;
          ok = false;
        } else if (!_qel_elf_oav2_merge_subsecs(link, accumulator, input, a, x,
                                                r)) {
          ok = false;
        }
      }
      a = a->next;
      x = x->next;
    } else {
      // Inserting before A keeps the accumulator sorted. A itself does not advance, because the
      // next input name may still equal it.
      new_in_input(x, a);
      x = x->next;
    }
  }
  // At most one of these two loops has work, since the walk above ends when either list runs out.
  for (; x; x = x->next) new_in_input(x, nullptr);
  for (; a; a = a->next) absent_from_input(a);
  return ok;
}

// Picks the first qualifying input that has subsections and an attribute section of the expected
// type. If there is none, the last qualifying input with sections serves, and its section is
// created below. The other inputs are merged into it, entries that did not stay valid are pruned,
// and the output receives the list.
qel *_qel_elf_link_merge_obj_attrs(qel_link_info *link) {
  qel *output = link->output_file;
  qel *accumulator = nullptr, *latest = nullptr;
  bool has_subsections = false;
  for (qel *f = link->input_files; f; f = next_input(f)) {
    if (!qualifies(f, output) || !f->sections_first) continue;
    latest = f;
    if (subsections_of(f)->size == 0) continue;
    has_subsections = true;
    asection *s = attributes_section(f);
    if (!s) continue;
    const uint32_t wanted = get_elf_backend_data(f)->obj_attrs_sh_type;
    if (elf_type_of(s) == wanted) {
      accumulator = f;
      break;
    }
    if (link->callbacks && link->callbacks->map_message)
      link->callbacks->map_message(
          link, "%X%pB: warning: ignoring section '%s' with unexpected type %#x\n",
          f, s->name, elf_type_of(s));
  }
  if (!latest) return nullptr;
  if (!accumulator) accumulator = latest;

  oav2_subsec_list *requests = subsections_of(output);
  sort_subsections(requests);
  map(link, "\n");
  map(link, "Merging object attributes\n");
  map(link, "\n");

  // The requests go into the accumulator before any other input is merged. This call may also
  // raise has_subsections through the property hook, so the early return has to come after it.
  bool ok = _qel_elf_oav2_merge_input(link, nullptr, accumulator, requests,
                                      &has_subsections);
  if (!has_subsections && requests->size == 0) return nullptr;

  const elf_backend_data *out_bed = get_elf_backend_data(output);
  elf_tdata(output)->obj_attr_version = out_bed->obj_attrs_default_version;
  const elf_backend_data *acc_bed = get_elf_backend_data(accumulator);
  asection *section = attributes_section(accumulator);
  if (!section || elf_type_of(section) != acc_bed->obj_attrs_sh_type) {
    // The version must be set before the size is computed, because qel_elf_obj_attr_size picks the
    // layout by it and returns 0 for OBJ_ATTR_VERSION_NONE.
    elf_tdata(accumulator)->obj_attr_version = acc_bed->obj_attrs_default_version;
    section = acc_bed->obj_attrs_section_name
                  ? qel_add_section_with_flags(
                        accumulator, acc_bed->obj_attrs_section_name,
                        SECTION_READ_ONLY | SECTION_DATA | SECTION_HAS_CONTENTS)
                  : nullptr;
    if (!section) {
      link->callbacks->fatal_message(
          link, "%P: failed to create %s section\n",
          acc_bed->obj_attrs_section_name ? acc_bed->obj_attrs_section_name
                                          : "attributes");
      return nullptr;
    }
    // The alignment is a power of two, so 2 means four bytes.
    section->alignment_power = 2;
    section->elf_type = acc_bed->obj_attrs_sh_type;
    if (elf_section_info *data = elf_section_data(section))
      data->this_hdr.sh_type = acc_bed->obj_attrs_sh_type;
    section->size = qel_elf_obj_attr_size(accumulator);
  }

  // This starts again at the first input, because files passed over before the accumulator was
  // found may still take part. Every input is merged even after a failure, so all errors come out
  // in one link.
  for (qel *f = link->input_files; f; f = next_input(f))
    if (f != accumulator && qualifies(f, output))
      ok &= _qel_elf_oav2_merge_input(link, accumulator, f, requests, nullptr);
  if (!ok) return nullptr;

  oav2_subsec_list *merged = subsections_of(accumulator);
  for (obj_attr_subsec_v2_t *s = merged->first; s; s = s->next) {
    // Subsections that are not valid are dropped whole by the next loop, so their attributes need
    // no pruning.
    if (s->status != SUBSEC_VALID) continue;
    for (obj_attr_v2_t *a = s->first; a;) {
      obj_attr_v2_t *next = a->next;
      if (a->status != ATTR_VALID) {
        if (link->callbacks && link->callbacks->map_message) {
          char *name = _qel_elf_oav2_tag_name(acc_bed, s->name, a->tag);
          link->callbacks->map_message(link, "Removed attribute '%s' from '%s'\n",
                                       name, s->name);
          free(name);
        }
        oav2_list::remove(s, a);
        _qel_elf_oav2_free_attr(a, s->encoding);
      }
      a = next;
    }
  }
  for (obj_attr_subsec_v2_t *s = merged->first; s;) {
    obj_attr_subsec_v2_t *next = s->next;
    // This has to follow the attribute pruning, which can leave a valid subsection empty.
    if (s->size == 0 || s->status != SUBSEC_VALID) {
      if (link->callbacks && link->callbacks->map_message)
        link->callbacks->map_message(link, "Removed subsection '%s'\n", s->name);
      oav2_list::remove(merged, s);
      _qel_elf_oav2_free_subsec(s);
    }
    s = next;
  }
  if (merged->size == 0) return nullptr;
  // The output now owns the merged list and the accumulator is left with the former requests, so
  // read the result from the output from here on.
  oav2_list::swap_lists(merged, requests);
  section->size = 1;
  return accumulator;
}

bool _qel_elf_adopt_first_input_flags(qel *input, qel *output, uint64_t flags) {
  elf_file_data *out = elf_tdata(output);
  out->elf_header.e_flags = flags;
  if (out->o) out->o->flags_initialised = true;
  const qel_arch_info *out_arch = qel_arch_record_of(output);
  // The machine is replaced only while the output has its architecture's default record and the
  // architectures match. Otherwise the flags alone are taken and the result is true; only
  // set_machine can make it false.
  if (qel_arch_of(input) == qel_arch_of(output) && out_arch && out_arch->is_default)
    return output->target->set_machine(output, qel_arch_of(input),
                                       qel_machine_of(input));
  return true;
}
