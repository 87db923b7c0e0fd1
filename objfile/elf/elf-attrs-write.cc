// Writing object attributes back into the section layout they were read
// from (version 1 vendor sections, version 2 subsections), and copying a
// file's attributes into another file.
#include "objfile/elf/elf-attrs-write.h"

#include <cstdlib>
#include <cstring>

#include "objfile/elf/elf-write.h"
#include "objfile/qel-error.h"
#include "objfile/qel-section.h"
#include "objfile/qel-target.h"
#include "objfile/qel-util.h"

namespace {

// Each byte carries seven bits, and zero still takes one byte. 127 needs one byte, while 300 needs
// two, since 300 >> 7 is 2 and 2 >> 7 is 0.
uint64_t uleb_size(uint32_t value) {
  uint64_t n = 1;
  while (value >>= 7) n++;
  return n;
}

// The low seven bits go first, with the top bit set while more follow: 300 becomes 0xac 0x02. The
// length must agree with uleb_size, because section sizes are computed before anything is written.
qel_byte *put_uleb(qel_byte *p, uint32_t value) {
  do {
    qel_byte b = value & 0x7f;
    value >>= 7;
    if (value) b |= 0x80;
    *p++ = b;
  } while (value);
  return p;
}

qel_byte *put_string(qel_byte *p, const char *s) {
  // The terminating zero is part of the format and is counted.
  size_t n = strlen(s) + 1;
  memcpy(p, s, n);
  return p + n;
}

// Zero integers and empty strings are defaults and are left out, unless ATTR_TYPE_FLAG_NO_DEFAULT
// forces them in. ATTR_TYPE_FLAG_NOT_WRITTEN overrides everything. Sizing and writing both ask
// this function, which keeps them in step.
bool written(const obj_attr_v1_t *a) {
  if (a->kind & ATTR_TYPE_FLAG_NOT_WRITTEN) return false;
  return ((a->kind & ATTR_TYPE_FLAG_INT_VAL) && a->i != 0) ||
         ((a->kind & ATTR_TYPE_FLAG_STR_VAL) && a->s && a->s[0]) ||
         (a->kind & ATTR_TYPE_FLAG_NO_DEFAULT);
}

uint64_t v1_body_size(qel *file, int vendor) {
  elf_file_data *d = elf_tdata(file);
  uint64_t size = 0;
  // Slots 0 and 1 are not counted, and the writer skips them as well. Tags without a slot come
  // from the linked list.
  for (int tag = 2; tag < OBJ_ATTR_V1_SLOTS; tag++)
    size += oav1_attr_size(obj_attr_tag_t(tag),
                           &d->known_obj_attributes[vendor][tag]);
  for (obj_attr_v1_node_t *n = d->other_obj_attributes[vendor]; n; n = n->next)
    size += oav1_attr_size(n->tag, &n->attr);
  return size;
}

const char *vendor_name(qel *file, int vendor) {
  return vendor == OBJ_ATTR_PROC
             ? get_elf_backend_data(file)->obj_attrs_vendor_name
             : "gnu";
}

uint64_t v1_vendor_size(qel *file, int vendor) {
  const char *name = vendor_name(file, vendor);
  if (!name) return 0;
  uint64_t body = v1_body_size(file, vendor);
  // The 10 is a four-byte length, the name's terminator, the Tag_File byte and a second four-byte
  // length. A body of 2 bytes for "gnu" gives 2 + 3 + 10 = 15. An empty body takes no space at
  // all, not even a header.
  return body ? body + strlen(name) + 10 : 0;
}

qel_byte *write_v1_vendor(qel *file, qel_byte *p, int vendor) {
  const char *name = vendor_name(file, vendor);
  if (!name) return p;
  uint64_t body = v1_body_size(file, vendor);
  if (!body) return p;
  const qel_target_vector *t = file->target;
  elf_file_data *d = elf_tdata(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  // The outer length covers the whole vendor part, including its own four bytes.
  t->data_put32(body + strlen(name) + 10, p);
  p = put_string(p + 4, name);
  *p++ = Tag_File;
  // The inner length starts at the Tag_File byte, so it is the body plus that byte and these four:
  // 7 for a body of 2.
  t->data_put32(body + 5, p);
  p += 4;
  for (int i = 2; i < OBJ_ATTR_V1_SLOTS; i++) {
    // The hook maps a position to the tag written there. It has to yield each tag from 2 up
    // exactly once, since v1_body_size counts the slots in plain order and a repeated or omitted
    // tag would make the lengths wrong.
    int tag = bed->obj_attrs_tag_order ? bed->obj_attrs_tag_order(i) : i;
    if (tag < 0 || tag >= OBJ_ATTR_V1_SLOTS) continue;
    p = oav1_write_attr(p, obj_attr_tag_t(tag),
                        &d->known_obj_attributes[vendor][tag]);
  }
  for (obj_attr_v1_node_t *n = d->other_obj_attributes[vendor]; n; n = n->next)
    p = oav1_write_attr(p, n->tag, &n->attr);
  return p;
}

}  // namespace

uint64_t oav1_attr_size(obj_attr_tag_t tag, const obj_attr_v1_t *a) {
  if (!written(a)) return 0;
  uint64_t size = uleb_size(uint32_t(tag));
  if (a->kind & ATTR_TYPE_FLAG_INT_VAL) size += uleb_size(a->i);
  // A null string counts as an empty one, which is just its terminator.
  if (a->kind & ATTR_TYPE_FLAG_STR_VAL) size += (a->s ? strlen(a->s) : 0) + 1;
  return size;
}

qel_byte *oav1_write_attr(qel_byte *p, obj_attr_tag_t tag,
                          const obj_attr_v1_t *a) {
  if (!written(a)) return p;
  p = put_uleb(p, uint32_t(tag));
  // An attribute with both kinds of value has the integer first and the string after it.
  if (a->kind & ATTR_TYPE_FLAG_INT_VAL) p = put_uleb(p, a->i);
  if (a->kind & ATTR_TYPE_FLAG_STR_VAL) p = put_string(p, a->s ? a->s : "");
  return p;
}

uint64_t oav2_attr_size(const obj_attr_subsec_v2_t *subsec) {
  // The fixed part is a four-byte length, the name with its terminator, the optional byte and the
  // encoding byte. For the name "abc" with tag 1 and ULEB128 value 300 this gives 10 + 1 + 2 = 13.
  uint64_t size = 4 + strlen(subsec->name) + 1 + 1 + 1;
  for (const obj_attr_v2_t *a = subsec->first; a; a = a->next) {
    size += uleb_size(uint32_t(a->tag));
    if (subsec->encoding == OA_ENC_ULEB128)
      size += uleb_size(a->val.uint);
    else if (subsec->encoding == OA_ENC_NTBS)
      size += (a->val.string ? strlen(a->val.string) : 0) + 1;
    else
      QEL_INTERNAL_ERROR();
  }
  return size;
}

// Both layouts start with one version byte, which is added only when something follows it. A file
// with nothing to write therefore gets size 0.
uint64_t qel_elf_obj_attr_size(qel *file) {
  elf_file_data *d = elf_tdata(file);
  switch (d->obj_attr_version) {
    case OBJ_ATTR_VERSION_NONE: return 0;
    case OBJ_ATTR_V2: {
      if (!d->obj_attr_subsections.first) return 0;
      uint64_t size = 1;
      for (obj_attr_subsec_v2_t *s = d->obj_attr_subsections.first; s; s = s->next)
        size += oav2_attr_size(s);
      return size;
    }
    case OBJ_ATTR_V1: {
      uint64_t parts =
          v1_vendor_size(file, OBJ_ATTR_PROC) + v1_vendor_size(file, OBJ_ATTR_GNU);
      return parts ? parts + 1 : 0;
    }
    default: QEL_INTERNAL_ERROR();
  }
}

// BUFFER needs room for what qel_elf_obj_attr_size returns for the same, unchanged lists. Changing
// an attribute between sizing and writing breaks the lengths.
void qel_elf_set_obj_attr_contents(qel *file, qel_byte *buffer, uint64_t size) {
  elf_file_data *d = elf_tdata(file);
  const elf_backend_data *bed = get_elf_backend_data(file);
  const qel_target_vector *t = file->target;
  qel_byte *p = buffer;
  if (d->obj_attr_version == OBJ_ATTR_V2) {
    oav2_subsec_list &list = d->obj_attr_subsections;
    // A linker output gets its list from the merge, which keeps it sorted. Lists of other files
    // may be in any order and are sorted here.
    if (!file->state.linker_output) {
      for (obj_attr_subsec_v2_t *s = list.first; s; s = s->next)
        oav2_list::sort(s, oav2_attr_compare);
      oav2_list::sort(&list, oav2_subsec_compare);
    }
    if (!list.first) return;
    *p++ = bed->obj_attrs_version_enc ? bed->obj_attrs_version_enc(OBJ_ATTR_V2)
                                      : 'A';
    uint64_t expected = 1;
    for (obj_attr_subsec_v2_t *s = list.first; s; s = s->next) {
      uint64_t n = oav2_attr_size(s);
      expected += n;
      // The length counts itself, so a reader can step from one subsection to the next. The
      // encoding is stored as one less than its value in memory.
      t->data_put32(n, p);
      p = put_string(p + 4, s->name);
      *p++ = s->optional;
      *p++ = qel_byte(s->encoding - 1);
      for (obj_attr_v2_t *a = s->first; a; a = a->next) {
        p = put_uleb(p, uint32_t(a->tag));
        if (s->encoding == OA_ENC_ULEB128)
          p = put_uleb(p, a->val.uint);
        else if (s->encoding == OA_ENC_NTBS)
          p = put_string(p, a->val.string ? a->val.string : "");
        else
          QEL_INTERNAL_ERROR();
      }
    }
    // The first check compares with the space the caller gave, the second with the sum of the
    // sizes computed separately, which catches a sizing rule that differs from the writing code.
    QEL_ASSERT(uint64_t(p - buffer) <= size);
    QEL_ASSERT(uint64_t(p - buffer) == expected);
    return;
  }
  if (d->obj_attr_version != OBJ_ATTR_V1) QEL_INTERNAL_ERROR();
  *p++ = bed->obj_attrs_version_enc ? bed->obj_attrs_version_enc(OBJ_ATTR_V1)
                                    : 'A';
  p = write_v1_vendor(file, p, OBJ_ATTR_PROC);
  p = write_v1_vendor(file, p, OBJ_ATTR_GNU);
  QEL_ASSERT(uint64_t(p - buffer) <= size);
}

bool _qel_elf_write_obj_attrs_section(qel *file) {
  elf_output_state *o = elf_tdata(file)->o;
  asection *s = o ? o->obj_attrs_section : nullptr;
  // A file without an attribute section has nothing to do, which counts as success. The section's
  // size must be final by now, because it sets the buffer's length.
  if (!s) return true;
  auto *buffer = static_cast<qel_byte *>(qel_heap_alloc(s->size));
  if (!buffer) return false;
  qel_elf_set_obj_attr_contents(file, buffer, s->size);
  qel_section_store_contents(file, s, buffer, 0, s->size);
  free(buffer);
  return true;
}

// Does nothing unless both files are ELF. Version 2 subsections are rebuilt node by node and
// appended to the output's list, while version 1 slots are overwritten and the remaining tags
// added through the helpers.
void _qel_elf_copy_obj_attributes(qel *input, qel *output) {
  if (input->target->flavour != FLAVOUR_ELF ||
      output->target->flavour != FLAVOUR_ELF || !qel_is_elf_file(input) ||
      !qel_is_elf_file(output))
    return;
  elf_file_data *in = elf_tdata(input);
  elf_file_data *out = elf_tdata(output);
  // The origin is recorded even if the input turns out to have no attributes.
  if (out->o) out->o->obj_attrs_origin = input;
  out->obj_attr_version = in->obj_attr_version;
  switch (in->obj_attr_version) {
    case OBJ_ATTR_VERSION_NONE: return;
    case OBJ_ATTR_V2:
      for (obj_attr_subsec_v2_t *s = in->obj_attr_subsections.first; s;
           s = s->next) {
        if (s->encoding != OA_ENC_ULEB128 && s->encoding != OA_ENC_NTBS)
          QEL_INTERNAL_ERROR();
        // The copy gets its own name string instead of sharing the input's. If an allocation
        // fails, copying stops and the subsections appended so far remain.
        char *name = strdup(s->name);
        if (!name) return;
        obj_attr_subsec_v2_t *copy =
            _qel_elf_oav2_new_subsec(name, s->scope, s->optional, s->encoding);
        if (!copy) return;
        copy->status = s->status;
        for (obj_attr_v2_t *a = s->first; a; a = a->next)
          if (obj_attr_v2_t *c = _qel_elf_obj_attr_v2_copy(a, s->encoding))
            _qel_elf_oav2_append_attr(copy, c);
        _qel_elf_oav2_append_subsec(&out->obj_attr_subsections, copy);
      }
      return;
    case OBJ_ATTR_V1:
      for (int vendor = 0; vendor < OBJ_ATTR_VENDORS; vendor++) {
        for (int tag = 2; tag < OBJ_ATTR_V1_SLOTS; tag++) {
          const obj_attr_v1_t &from = in->known_obj_attributes[vendor][tag];
          obj_attr_v1_t &to = out->known_obj_attributes[vendor][tag];
          to.kind = from.kind;
          to.i = from.i;
          // An empty or null string is not copied, so the output slot keeps the pointer it had. A
          // failed copy is reported and the loop carries on with the next tag.
          if (from.s && from.s[0]) {
            to.s = _qel_elf_attr_copy_string(output, from.s);
            if (!to.s) _qel_report_error("error adding attribute");
          }
        }
        for (obj_attr_v1_node_t *n = in->other_obj_attributes[vendor]; n;
             n = n->next) {
          // Only the two value bits choose the helper. Other bits, such as
          // ATTR_TYPE_FLAG_NO_DEFAULT, are masked off because they would make the equality tests
          // below fail and end in the internal error.
          uint32_t kind = n->attr.kind & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL);
          obj_attr_v1_t *added = nullptr;
          if (kind == (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL))
            added = _qel_elf_oav1_add_int_string(output, vendor, n->tag,
                                                 n->attr.i, n->attr.s);
          else if (kind == ATTR_TYPE_FLAG_INT_VAL)
            added = _qel_elf_oav1_add_int(output, vendor, n->tag, n->attr.i);
          else if (kind == ATTR_TYPE_FLAG_STR_VAL)
            added = _qel_elf_oav1_add_string(output, vendor, n->tag, n->attr.s);
          else
            QEL_INTERNAL_ERROR();
          if (!added) _qel_report_error("error adding attribute");
        }
      }
      return;
    default: QEL_INTERNAL_ERROR();
  }
}
