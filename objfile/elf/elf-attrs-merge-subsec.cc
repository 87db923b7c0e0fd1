// The pieces of the version 2 attribute merge below one input: checking a
// subsection's properties, adding and completing subsections that one
// side lacks, merging two subsections tag by tag and two attributes (the
// back end's rule first, then the generic "gnu_testing_" rules), default
// attributes and duplicate tags; and the version 1 checks of the ARM
// merge.
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "objfile/elf/elf-attrs-merge.h"
#include "objfile/qel-error.h"
#include "objfile/qel-util.h"
#include "support/alloc.h"

namespace {

// Subsections whose name starts with this prefix are checked against each other and merged by a
// rule read from the end of their name, without needing a back end that knows them.
constexpr const char GNU_TESTING[] = "gnu_testing_";

bool ends_with(const char *text, const char *tail) {
  const size_t n = strlen(text), m = strlen(tail);
  return n >= m && strcmp(text + n - m, tail) == 0;
}

// Does nothing without a link or a callback, so a message may go unseen. Callers must report
// failure through their return value as well. The do/while wrapper makes the macro a single
// statement, usable in an unbraced if.
#define LINK_ERROR(link, ...)                                    \
  do {                                                           \
    if ((link) && (link)->callbacks && (link)->callbacks->error_message) \
      (link)->callbacks->error_message((link), __VA_ARGS__);     \
  } while (0)
#define LINK_INFO(link, ...)                                     \
  do {                                                           \
    if ((link) && (link)->callbacks && (link)->callbacks->info_message) \
      (link)->callbacks->info_message((link), __VA_ARGS__);      \
  } while (0)

void set_value(obj_attr_v2_t *a, obj_attr_encoding_v2_t encoding,
               obj_attr_value_v2_t value) {
  // A string value belongs to its attribute and comes from malloc, so the old one is freed here
  // and the new one taken over. The pointer test allows the current string to be set again without
  // freeing it.
  if (encoding == OA_ENC_NTBS && a->val.string != value.string)
    free(a->val.string);
  a->val = value;
}

obj_attr_subsec_v2_t *empty_copy(const obj_attr_subsec_v2_t *s) {
  return _qel_elf_oav2_new_subsec(strdup_or_exit(s->name), s->scope,
                                  s->optional, s->encoding);
}

// A subsection of `s`'s name and kind holding the defaults of its tags.
obj_attr_subsec_v2_t *defaults_of(qel_link_info *link,
                                  const obj_attr_subsec_v2_t *s) {
  // The result has the same tags in the same order as `s`, so when the two are merged each tag
  // finds a partner and no further defaults have to be made.
  obj_attr_subsec_v2_t *d = empty_copy(s);
  d->status = SUBSEC_VALID;
  for (const obj_attr_v2_t *a = s->first; a; a = a->next)
    _qel_elf_oav2_append_attr(d, _qel_elf_oav2_default_attr(link, s, a));
  return d;
}

// The request attribute of `tag`, walking forward from *cursor.
const obj_attr_v2_t *request_attr(const obj_attr_v2_t **cursor,
                                  obj_attr_tag_t tag) {
  // Both the request list and the tags asked for must ascend, because the cursor only moves
  // forward. With requests for tags 1 and 3, asking for 2 passes 1 and stops before 3 with NULL;
  // asking for 3 next still finds it. Asking twice for one tag finds it only the first time.
  for (const obj_attr_v2_t *q = *cursor; q; q = q->next) {
    if (q->tag > tag) return nullptr;
    *cursor = q->next;
    if (q->tag == tag) return q;
  }
  return nullptr;
}

std::string value_text(const obj_attr_subsec_v2_t *s, const obj_attr_v2_t *a) {
  return s->encoding == OA_ENC_NTBS && a->val.string ? a->val.string : "";
}

}  // namespace

// True means the properties do not agree. For a testing subsection `x` is held against `r`, and
// `other` is the file that `r` came from. For the rest, `x` is held against the back end's table
// of known subsections and `r` plays no part.
bool _qel_elf_oav2_check_subsec_properties(qel_link_info *link, qel *other,
                                           qel *file,
                                           const obj_attr_subsec_v2_t *r,
                                           obj_attr_subsec_v2_t *x) {
  if (strncmp(x->name, GNU_TESTING, sizeof GNU_TESTING - 1) == 0) {
    if (x->encoding == r->encoding && x->optional == r->optional) return false;
    // Without another file to point to, the clash is reported as corrupted properties of `file`
    // itself.
    if (other) {
      LINK_ERROR(link, "%X%pB: error: mismatching properties of subsection '%s'\n",
                 file, r->name);
      LINK_INFO(link, "%pB: info: conflicting properties (%s, %s) live here\n",
                other, _qel_elf_oav2_optional_text(r->optional),
                _qel_elf_oav2_encoding_text(r->encoding));
    } else {
      LINK_ERROR(link, "%X%pB: error: corrupted properties in subsection '%s'\n",
                 file, r->name);
    }
    LINK_INFO(link, "info: (%s, %s) VS (%s, %s)\n",
              _qel_elf_oav2_optional_text(x->optional),
              _qel_elf_oav2_encoding_text(x->encoding),
              _qel_elf_oav2_optional_text(r->optional),
              _qel_elf_oav2_encoding_text(r->encoding));
    return true;
  }
  const obj_attr_known_subsec_t *k =
      _qel_elf_oav2_find_known_subsec(get_elf_backend_data(file), x->name);
  // A subsection that the back end does not list counts as a mismatch too, but no message is
  // given.
  if (!k) return true;
  bool mismatch = false;
  const char *format =
      "%X%pB: error: <%s> property of subsection '%s' was incorrectly set.  "
      "Got '%s', expected '%s'\n";
  if (x->encoding != k->encoding) {
    LINK_ERROR(link, format, file, "encoding", x->name,
               _qel_elf_oav2_encoding_text(x->encoding),
               _qel_elf_oav2_encoding_text(obj_attr_encoding_v2_t(k->encoding)));
    mismatch = true;
  }
  // Checked even if the encoding was already wrong, so that one run reports both properties.
  if (x->optional != k->optional) {
    LINK_ERROR(link, format, file, "comprehension", x->name,
               _qel_elf_oav2_optional_text(x->optional),
               _qel_elf_oav2_optional_text(k->optional));
    mismatch = true;
  }
  return mismatch;
}

bool _qel_elf_oav2_add_missing_subsec(qel_link_info *link, qel *accumulator,
                                      qel *incoming,
                                      obj_attr_subsec_v2_t *position,
                                      const obj_attr_subsec_v2_t *s,
                                      const obj_attr_subsec_v2_t *request) {
  // Defaults can stand in only for an optional subsection. One that must be understood has to be
  // present on both sides.
  if (!s->optional) {
    LINK_ERROR(link,
               "%X%pB: error: missing required object attributes subsection "
               "%s\n",
               accumulator, s->name);
    return false;
  }
  // The accumulator's side is played by defaults, and the incoming values are merged into them. On
  // success the accumulator's list takes `d` over, so it is freed only on failure.
  obj_attr_subsec_v2_t *d = defaults_of(link, s);
  if (!_qel_elf_oav2_merge_subsecs(link, accumulator, incoming, d, s,
                                   request)) {
    _qel_elf_oav2_free_subsec(d);
    return false;
  }
  oav2_list::insert_before(&elf_tdata(accumulator)->obj_attr_subsections,
                           position, d);
  return true;
}

bool _qel_elf_oav2_handle_absent_subsec(qel_link_info *link, qel *accumulator,
                                        qel *incoming, obj_attr_subsec_v2_t *a,
                                        const obj_attr_subsec_v2_t *request) {
  if (!a->optional) {
    LINK_ERROR(link,
               "%X%pB: error: missing required object attributes subsection "
               "%s\n",
               incoming, a->name);
    return false;
  }
  // The mirror case: `a` is updated in place against defaults that stand for the incoming file.
  // They are temporary and are freed whatever the outcome.
  obj_attr_subsec_v2_t *d = defaults_of(link, a);
  const bool ok =
      _qel_elf_oav2_merge_subsecs(link, accumulator, incoming, a, d, request);
  _qel_elf_oav2_free_subsec(d);
  return ok;
}

// Merges `sb` into `sa` and returns `sa`, or NULL if a required subsection does not agree. Both
// lists must ascend by tag, since they are walked side by side like the inputs of a merge sort:
// the lower tag is the one the other side lacks.
obj_attr_subsec_v2_t *_qel_elf_oav2_merge_subsecs(
    qel_link_info *link, qel *file_a, qel *file_b, obj_attr_subsec_v2_t *sa,
    const obj_attr_subsec_v2_t *sb, const obj_attr_subsec_v2_t *request) {
  const obj_attr_v2_t *a = sa->first, *b = sb->first;
  // Nothing is combined in a required subsection: both sides must have the same tags with the same
  // values. Each difference is reported before the failure is returned, so the user sees them
  // together, and `sa` is left as it was.
  if (!sa->optional) {
    bool reported = false;
    auto missing = [&](qel *file, obj_attr_tag_t tag) {
      char *name = _qel_elf_oav2_tag_name(get_elf_backend_data(file), sa->name, tag);
      LINK_ERROR(link,
                 "%X%pB: error: missing required object attribute '%s' in "
                 "subsection '%s'\n",
                 file, name, sa->name);
      free(name);
      reported = true;
    };
    while (a || b) {
      if (b && (!a || b->tag < a->tag)) {
        missing(file_a, b->tag);
        b = b->next;
      } else if (a && (!b || a->tag < b->tag)) {
        missing(file_b, a->tag);
        a = a->next;
      } else {
        if (!_qel_elf_oav2_same_value(sa, a, b)) {
          char *name = _qel_elf_oav2_tag_name(get_elf_backend_data(file_b),
                                              sa->name, a->tag);
          if (sa->encoding == OA_ENC_NTBS) {
            LINK_ERROR(link,
                       "%X%pB: error: mismatching value for required object "
                       "attribute '%s' in subsection '%s': \"%s\"\n",
                       file_b, name, sa->name, value_text(sb, b).c_str());
            LINK_INFO(link, "%pB: info: conflicting value \"%s\" lives here\n",
                      file_a, value_text(sa, a).c_str());
          } else {
            LINK_ERROR(link,
                       "%X%pB: error: mismatching value for required object "
                       "attribute '%s' in subsection '%s': %#x\n",
                       file_b, name, sa->name, b->val.uint);
            LINK_INFO(link, "%pB: info: conflicting value '%#x' lives here\n",
                      file_a, a->val.uint);
          }
          free(name);
          reported = true;
        }
        a = a->next;
        b = b->next;
      }
    }
    return reported ? nullptr : sa;
  }

  // If both sides belong to the same file, _qel_elf_oav2_merge_attr is told to exchange the two
  // values before it applies a rule.
  const bool swap = file_a == file_b;
  const obj_attr_v2_t *rcursor = request ? request->first : nullptr;
  // A status of 2 only marks the attribute as removed and leaves it linked, so the walk can go on
  // through its `next`. A changed value is handed over to the target, which frees its old string.
  auto update = [&](obj_attr_v2_t *target, const oav2_merge_result &r) {
    if (r.changed)
      set_value(target, sa->encoding, r.value);
    else if (r.status == 2)
      target->status = ATTR_REMOVED;
  };
  obj_attr_v2_t *x = sa->first;
  // With tags 1 and 3 in `sa` and 2 in `sb`, tag 1 is merged with a default, tag 2 is merged into
  // a default and may be inserted before 3, and tag 3 is merged with a default again.
  while (x || b) {
    if (x && (!b || x->tag < b->tag)) {
      obj_attr_v2_t *d = _qel_elf_oav2_default_attr(link, sb, x);
      oav2_merge_result r = _qel_elf_oav2_merge_attr(
          link, file_b, sa, x, d, request_attr(&rcursor, x->tag), swap);
      _qel_elf_oav2_free_attr(d, sa->encoding);
      update(x, r);
      x = x->next;
    } else if (x && b && x->tag == b->tag) {
      oav2_merge_result r = _qel_elf_oav2_merge_attr(
          link, file_b, sa, x, b, request_attr(&rcursor, x->tag), swap);
      update(x, r);
      x = x->next;
      b = b->next;
    } else {
      obj_attr_v2_t *d = _qel_elf_oav2_default_attr(link, sa, b);
      const obj_attr_v2_t *q = x ? request_attr(&rcursor, b->tag) : nullptr;
      oav2_merge_result r =
          _qel_elf_oav2_merge_attr(link, file_b, sa, d, b, q, x ? swap : false);
      // The default made for the side of `sa` is linked in only when the merge gives a value to
      // keep; otherwise it is discarded and the tag stays absent from `sa`.
      if (r.changed || r.status == 1) {
        set_value(d, sa->encoding, r.value);
        // Inserting in front of `x`, the first attribute with a higher tag, keeps `sa` in
        // ascending order.
        oav2_list::insert_before(sa, x, d);
      } else {
        _qel_elf_oav2_free_attr(d, sa->encoding);
      }
      b = b->next;
    }
  }
  return sa;
}

oav2_merge_result _qel_elf_oav2_merge_and_value(qel_link_info *, qel *,
                                                const obj_attr_subsec_v2_t *s,
                                                const obj_attr_v2_t *x,
                                                const obj_attr_v2_t *y,
                                                const obj_attr_v2_t *) {
  oav2_merge_result r{};
  QEL_ASSERT(s->encoding == OA_ENC_ULEB128);
  // A bit survives only if both sides have it. Merging 3 with 1 gives 1, a change with status 0;
  // merging 1 with 3 also gives 1, which equals `x`, so it is unchanged with status 1.
  r.value.uint = x->val.uint & y->val.uint;
  r.changed = r.value.uint != x->val.uint;
  r.status = r.changed ? 0 : 1;
  return r;
}

// The result has three outcomes that the caller acts on: `changed` carries a new value, status 1
// keeps the value of `x`, and status 2 drops the attribute. The back end is asked first, and the
// generic rules run only if it settles nothing.
oav2_merge_result _qel_elf_oav2_merge_attr(qel_link_info *link, qel *file,
                                           const obj_attr_subsec_v2_t *s,
                                           const obj_attr_v2_t *x,
                                           const obj_attr_v2_t *y,
                                           const obj_attr_v2_t *q, bool swap) {
  oav2_merge_result r{};
  // Exchanged before any rule runs, so the back end and the generic rules see the same order. It
  // matters for rules that depend on order, such as joining strings, and because `changed` is
  // measured against `x`.
  if (swap) std::swap(x, y);
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (bed->obj_attrs_merge_subsec) {
    r = bed->obj_attrs_merge_subsec(link, file, s, x, y, q);
    // A new value or an explicit keep from the back end is final. Status 0 or 2 without a change
    // falls through to the generic rules, and any other status is turned into a removal at once.
    if (r.changed || r.status == 1) return r;
    if (r.status != 0 && r.status != 2) {
      r.status = 2;
      return r;
    }
    // Cleared so that nothing the back end left in the result leaks into the generic rules.
    r = {};
  }
  // Outside the testing subsections there is no generic rule, so an attribute that the back end
  // did not settle is dropped.
  if (strncmp(s->name, GNU_TESTING, sizeof GNU_TESTING - 1) != 0) {
    r.status = 2;
    return r;
  }
  enum { AND, OR, ADD, NONE } rule = ends_with(s->name, "_MERGE_AND") ? AND
                                     : ends_with(s->name, "_MERGE_OR") ? OR
                                     : ends_with(s->name, "_MERGE_ADD") ? ADD
                                                                        : NONE;
  // The generic rules cover tags 0 and 1 only. Higher tags, and names without a known ending, are
  // dropped.
  if (rule == NONE || x->tag > 1) {
    r.status = 2;
    return r;
  }
  if (rule == ADD) {
    QEL_ASSERT(s->encoding == OA_ENC_NTBS);
    if (s->encoding != OA_ENC_NTBS) {
      r.status = 2;
      return r;
    }
    // Joining "a" and "b" gives "a+b"; if only `y` has a string, a copy of it is taken. The result
    // is newly allocated, because the target will own it and free its old string. With no string
    // on either side the result stays at status 0, which leaves an existing attribute alone.
    const char *xs = x->val.string, *ys = y->val.string;
    if (xs && ys) {
      r.value.string = strdup_or_exit((std::string(xs) + "+" + ys).c_str());
      r.changed = true;
    } else if (ys) {
      r.value.string = strdup_or_exit(ys);
      r.changed = true;
    } else if (xs) {
      r.status = 1;
    }
    return r;
  }
  QEL_ASSERT(s->encoding == OA_ENC_ULEB128);
  if (s->encoding != OA_ENC_ULEB128) {
    r.status = 2;
    return r;
  }
  // With values 1 and 2, AND gives 0 and OR gives 3, both of them changes. With 3 and 1, OR gives
  // 3 and the value of `x` is kept.
  r.value.uint = rule == AND ? x->val.uint & y->val.uint
                             : x->val.uint | y->val.uint;
  r.changed = r.value.uint != x->val.uint;
  r.status = r.changed ? 0 : 1;
  return r;
}

obj_attr_v2_t *_qel_elf_oav2_default_attr(qel_link_info *link,
                                          const obj_attr_subsec_v2_t *s,
                                          const obj_attr_v2_t *a) {
  // Starting from a copy brings the tag along; the value of `a` is then replaced by the default on
  // each path below, unless the back end's hook answers for it.
  obj_attr_v2_t *d = _qel_elf_obj_attr_v2_copy(a, s->encoding);
  const elf_backend_data *bed =
      link && link->output_file ? get_elf_backend_data(link->output_file)
                                : nullptr;
  const obj_attr_tag_info_t *info =
      bed ? _qel_elf_oav2_find_tag_info(bed, s->name, a->tag) : nullptr;
  // A tag without table information, or a link without an output file to take a back end from,
  // defaults to zero or to a NULL string.
  if (!info) {
    d->status = 0;
    set_value(d, s->encoding, obj_attr_value_v2_t{});
    return d;
  }
  // The hook may work out a default that depends on the link. True means it has filled in `d`, and
  // the table's value is not used.
  if (bed->obj_attrs_tag_default && bed->obj_attrs_tag_default(link, info, s, d))
    return d;
  // The table's string is duplicated because an attribute frees its string when it is changed or
  // released, which must not happen to table data.
  obj_attr_value_v2_t value{};
  if (s->encoding == OA_ENC_NTBS)
    value.string = info->default_value.string
                       ? strdup_or_exit(info->default_value.string)
                       : nullptr;
  else
    value.uint = info->default_value.uint;
  set_value(d, s->encoding, value);
  return d;
}

// Compares neighbours only, so attributes with equal tags must already stand next to each other.
// Returns false if two of them disagree, but goes on to the end to report further conflicts.
bool _qel_elf_oav2_drop_duplicate_attrs(qel *file, obj_attr_subsec_v2_t *s) {
  bool ok = true;
  for (obj_attr_v2_t *a = s->first; a && a->next;) {
    obj_attr_v2_t *b = a->next;
    if (b->tag != a->tag) {
      a = b;
      continue;
    }
    if (s->encoding == OA_ENC_NTBS)
      QEL_ASSERT(a->val.string && b->val.string);
    // The second of two equal attributes is removed and `a` stays in place to meet the next one.
    // For one tag with values 5, 5 and 6, the second 5 goes and then 5 against 6 is a conflict.
    if (_qel_elf_oav2_same_value(s, a, b)) {
      oav2_list::remove(s, b);
      _qel_elf_oav2_free_attr(b, s->encoding);
      continue;
    }
    char *name = _qel_elf_oav2_tag_name(get_elf_backend_data(file), s->name, a->tag);
    if (s->encoding == OA_ENC_NTBS)
      _qel_report_error(
          "%pB: error: found duplicated attributes '%s' with conflicting "
          "values ('%s' vs '%s') in subsection %s",
          file, name, value_text(s, a).c_str(), value_text(s, b).c_str(),
          s->name);
    else
      _qel_report_error(
          "%pB: error: found duplicated attributes '%s' with conflicting "
          "values (%#x vs %#x) in subsection %s",
          file, name, a->val.uint, b->val.uint, s->name);
    free(name);
    ok = false;
    // Both conflicting attributes stay in the list, and the later one is what the next neighbour
    // is compared with.
    a = b;
  }
  return ok;
}

bool _qel_elf_oav2_same_value(const obj_attr_subsec_v2_t *s,
                              const obj_attr_v2_t *a, const obj_attr_v2_t *b) {
  if (s->encoding != OA_ENC_NTBS) return a->val.uint == b->val.uint;
  // A missing string equals only another missing one, not an empty string.
  if (!a->val.string || !b->val.string) return a->val.string == b->val.string;
  return strcmp(a->val.string, b->val.string) == 0;
}

// ---- version 1 ----

bool _qel_elf_oav1_check_compatibility(qel *input, qel_link_info *link) {
  qel *output = link->output_file;
  // Set before any check, so the output has its attribute version even if the input is then
  // refused.
  elf_tdata(output)->obj_attr_version =
      get_elf_backend_data(output)->obj_attrs_default_version;
  constexpr obj_attr_tag_t Tag_compatibility = 32;
  for (int vendor : {OBJ_ATTR_PROC, OBJ_ATTR_GNU}) {
    const obj_attr_v1_t *in = _qel_elf_oav1_slot(input, vendor, Tag_compatibility);
    const obj_attr_v1_t *out = _qel_elf_oav1_slot(output, vendor, Tag_compatibility);
    if (!in || !out) continue;
    // A non-zero flag means the object needs a particular toolchain, and only "gnu" is accepted. A
    // flag of zero passes whatever the string says.
    if (in->i != 0 && (!in->s || strcmp(in->s, "gnu") != 0)) {
      _qel_report_error(
          "error: %pB: object has vendor-specific contents that must be "
          "processed by the '%s' toolchain",
          input, in->s ? in->s : "");
      return false;
    }
    // A missing string and a present one differ, even if the present one is empty.
    const bool strings_differ =
        (in->s == nullptr) != (out->s == nullptr) ||
        (in->s && out->s && strcmp(in->s, out->s) != 0);
    // The flags must be equal in any case, but the strings count only if both flags are non-zero:
    // (0, "x") against (0, NULL) passes, while (1, "gnu") against (0, NULL) fails.
    if (in->i != out->i || (in->i != 0 && out->i != 0 && strings_differ)) {
      _qel_report_error(
          "error: %pB: object tag '%d, %s' is incompatible with tag '%d, %s'",
          input, in->i, in->s ? in->s : "", out->i, out->s ? out->s : "");
      return false;
    }
  }
  return true;
}

namespace {

// An unknown tag of the output came from the input whose attributes the
// output took: that input is the file the back end's message names.
bool ask_unknown(qel *file, int tag) {
  const elf_backend_data *bed = get_elf_backend_data(file);
  // A back end without this hook accepts unknown tags.
  if (!bed->obj_attrs_unknown_tag) return true;
  const elf_output_state *o = elf_tdata(file)->o;
  return bed->obj_attrs_unknown_tag(o && o->obj_attrs_origin ? o->obj_attrs_origin : file, tag);
}

bool v1_differ(const obj_attr_v1_t &a, const obj_attr_v1_t &b) {
  if (a.i != b.i) return true;
  if ((a.s == nullptr) != (b.s == nullptr)) return true;
  return a.s && strcmp(a.s, b.s) != 0;
}

}  // namespace

// The output's value is asked about first, and the input's only if the output has none, so at most
// one question is put per tag. If both are empty nothing is asked and the answer is true.
bool _qel_elf_oav1_reconcile_unknown_low(qel *input, qel *output, int tag) {
  obj_attr_v1_t *in = _qel_elf_oav1_slot(input, OBJ_ATTR_PROC, tag);
  obj_attr_v1_t *out = _qel_elf_oav1_slot(output, OBJ_ATTR_PROC, tag);
  if (!in || !out) return true;
  bool answer = true;
  if (out->i != 0 || out->s)
    answer = ask_unknown(output, tag);
  else if (in->i != 0 || in->s)
    answer = ask_unknown(input, tag);
  // An unknown tag survives only while the inputs agree on it. With 3 in the output and 0 in the
  // input, the output is cleared to 0. This happens whatever the back end answered.
  if (v1_differ(*in, *out)) {
    out->i = 0;
    out->s = nullptr;
  }
  return answer;
}

bool _qel_elf_oav1_reconcile_unknown_high(qel *input, qel *output) {
  // Points at the link that leads to the current node, so a node can be dropped by overwriting
  // that link, at the head of the list as well as further on.
  obj_attr_v1_node_t **out = &elf_tdata(output)->other_obj_attributes[OBJ_ATTR_PROC];
  const obj_attr_v1_node_t *in = elf_tdata(input)->other_obj_attributes[OBJ_ATTR_PROC];
  bool answer = true;
  auto ask = [&](qel *file, obj_attr_tag_t tag) {
    // After the first refusal no more questions are asked, but the loop still runs to the end so
    // the output's list is fully pruned.
    if (answer) answer = ask_unknown(file, int(tag));
  };
  // Both lists must ascend by tag. With 40 and 42 in the output and 42 and 44 in the input, 40 is
  // dropped, 42 is kept if its values are equal, and 44 is asked about but not added.
  while (*out || in) {
    if (*out && (!in || (*out)->tag < in->tag)) {
      // Read before the node is unlinked, because `*out` already means the next node when the
      // question is asked.
      const obj_attr_tag_t tag = (*out)->tag;
      *out = (*out)->next;
      ask(output, tag);
    } else if (in && (!*out || in->tag < (*out)->tag)) {
      ask(input, in->tag);
      in = in->next;
    } else {
      ask(output, (*out)->tag);
      // Dropping a node leaves `out` where it is, since the link now leads to the following node.
      // Only a node that is kept moves it on.
      if (v1_differ((*out)->attr, in->attr))
        *out = (*out)->next;
      else
        out = &(*out)->next;
      in = in->next;
    }
  }
  return answer;
}
