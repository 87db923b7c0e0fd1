// Object attributes: version 1 slots and high-tag lists, version 2
// subsection records, known-subsection lookups, and the reader that fills
// them from an attributes section while a file is opened.
#include "objfile/elf/elf-attrs.h"

#include <cstdlib>
#include <cstring>

#include "objfile/qel-error.h"
#include "objfile/qel-io.h"
#include "objfile/qel-util.h"
#include "support/alloc.h"

namespace {

// Subsections named "gnu_testing_..." that the back end does not know.
constexpr obj_attr_tag_info_t gnu_testing_tags[] = {
    {"GNUTestTag_0", 0, {0}},
    {"GNUTestTag_1", 1, {0}},
};
// The count of 2 must match the length of gnu_testing_tags, because _qel_elf_oav2_find_tag_info
// walks the table by that number. The tags must also stay in ascending order for its early stop.
constexpr obj_attr_known_subsec_t gnu_testing_subsec = {
    "gnu_testing_", gnu_testing_tags, 1, OA_ENC_ULEB128, 2};

// Shared by the known-subsection lookup and the scope rule, so a matching name can find the record
// above and still be left out of the public "gnu_" names.
constexpr const char gnu_testing_prefix[] = "gnu_testing_";

const obj_attr_known_subsec_t *known_table(const elf_backend_data *bed) {
  return static_cast<const obj_attr_known_subsec_t *>(
      bed->obj_attrs_known_subsecs);
}

// The vendor number indexes known_obj_attributes and other_obj_attributes directly, so any other
// value is reported as an internal error before it is used as an index.
void check_vendor(int vendor) {
  if (vendor != OBJ_ATTR_PROC && vendor != OBJ_ATTR_GNU) QEL_INTERNAL_ERROR();
}

// Arena copy of text that stops at its NUL or at `end` (no end: the NUL).
char *arena_copy(qel *file, const char *text, const char *end) {
  // Text from a section may lack a NUL before `end`. The copy then stops at the bound and gets its
  // own terminator. It lives in the file's arena, so it must not be passed to free().
  size_t length = end ? strnlen(text, size_t(end - text)) : strlen(text);
  char *copy = static_cast<char *>(qel_arena_alloc(file, length + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// ---- version 1 section body ----
void read_v1(qel *file, const qel_byte *contents, qel_size_type size) {
  // Walks three nested levels: vendor sections, their sub-subsections, and the attributes inside.
  // Lengths that overrun the enclosing range are clipped to it, so a damaged section still yields
  // the attributes that can be read.
  const elf_backend_data *bed = get_elf_backend_data(file);
  const qel_target_vector *t = file->target;
  const char *vendor_name = bed->obj_attrs_vendor_name;
  const qel_byte *end = contents + size;
  const qel_byte *p = contents + 1;
  qel_size_type remaining = size - 1;

  // The length field takes four bytes, so one to three trailing bytes are ignored.
  while (remaining > 3) {
    const qel_byte *start = p;
    qel_size_type section_len = t->data_get32(p);
    if (section_len == 0) return;
    // With 40 bytes left and a stated length of 100, the section is taken to be 40 bytes long.
    if (section_len > remaining) section_len = remaining;
    if (section_len <= 4) {
      _qel_report_error("%pB: warning: attribute section length too small: %ld",
                        file, long(section_len));
      return;
    }
    p += 4;
    const char *name = reinterpret_cast<const char *>(p);
    size_t room = size_t(section_len - 4);
    // Gives up when the name has no NUL or nothing follows it. With a length of 9, room is 5;
    // "gnu" and its NUL use 4, which leaves one byte to read. A length of 8 leaves none, and
    // reading stops.
    size_t name_len = strnlen(name, room);
    if (name_len == room || name_len + 1 >= room) return;

    int vendor;
    if (vendor_name && strcmp(name, vendor_name) == 0)
      vendor = OBJ_ATTR_PROC;
    else if (strcmp(name, "gnu") == 0)
      vendor = OBJ_ATTR_GNU;
    else {
      // A section of another vendor is skipped whole. Its length is above 4 here, so the loop
      // moves forward.
      p = start + section_len;
      remaining = qel_size_type(end - p);
      continue;
    }

    p += name_len + 1;
    const qel_byte *vendor_end = start + section_len;
    while (p < vendor_end) {
      const qel_byte *sub_start = p;
      // The length that follows counts from sub_start, so it includes the tag and the length field
      // itself. A one-byte tag with ten bytes of attributes has a length of 1 + 4 + 10 = 15.
      uint64_t tag = _qel_read_leb128_bounded(file, &p, false, end);
      if (end - p < 4) return;
      qel_size_type sub_len = t->data_get32(p);
      p += 4;
      if (sub_len > qel_size_type(vendor_end - sub_start))
        sub_len = qel_size_type(vendor_end - sub_start);
      const qel_byte *sub_end = sub_start + sub_len;
      if (sub_end < p) break;  // what follows is read as a vendor section
      // Only attributes that apply to the whole file are stored; section and symbol ones are
      // stepped over by their length.
      if (tag != Tag_File) {
        p = sub_end;
        continue;
      }
      while (p < sub_end) {
        uint64_t attr_tag = _qel_read_leb128_bounded(file, &p, false, sub_end);
        // The data does not say what type a value has, so the type must come from vendor and tag
        // before the value is read. A wrong answer here would put every later tag of this
        // sub-subsection out of step. When both parts are present, the number comes before the
        // string.
        int kind = qel_elf_obj_attrs_arg_type(file, vendor, attr_tag);
        uint32_t value = 0;
        const char *text = nullptr;
        if (kind & ATTR_TYPE_FLAG_INT_VAL)
          value = uint32_t(_qel_read_leb128_bounded(file, &p, false, sub_end));
        if (kind & ATTR_TYPE_FLAG_STR_VAL) {
          text = reinterpret_cast<const char *>(p);
          // Steps over the NUL only if there is one before sub_end, so p cannot pass the bound.
          // The add functions get the same bound through text_end.
          p += strnlen(text, size_t(sub_end - p));
          if (p < sub_end) p++;
        }
        const char *text_end = reinterpret_cast<const char *>(sub_end);
        obj_attr_v1_t *stored;
        switch (kind & (ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL)) {
          // 3 is both flag bits together, 2 the string bit alone and 1 the number bit alone.
          case 3:
            stored = _qel_elf_oav1_add_int_string_bounded(
                file, vendor, attr_tag, value, text, text_end);
            break;
          case 2:
            stored = _qel_elf_oav1_add_string_bounded(file, vendor, attr_tag,
                                                      text, text_end);
            break;
          case 1:
            stored = _qel_elf_oav1_add_int(file, vendor, attr_tag, value);
            break;
          default:
            QEL_INTERNAL_ERROR();
        }
        if (!stored) _qel_report_error("error adding attribute");
      }
    }
    // Computed from p and not by subtracting section_len, because the break above can leave p
    // short of vendor_end.
    remaining = qel_size_type(end - p);
  }
}

// ---- version 2 section body ----
void read_v2(qel *file, const qel_byte *contents, qel_size_type size) {
  // Unlike the version 1 reader, this one does not clip a bad length but stops there. A subsection
  // belongs to this function until it is complete and appended to the file's list; from then on
  // the list owns it.
  const qel_target_vector *t = file->target;
  oav2_subsec_list *list = &elf_tdata(file)->obj_attr_subsections;
  const qel_byte *p = contents + 1;
  qel_size_type remaining = size - 1;

  while (remaining != 0) {
    const qel_byte *start = p;
    obj_attr_subsec_v2_t *subsec = nullptr;
    // A damaged subsection ends the reading but not the link: the
    // subsections read so far are kept, so the reports are warnings.
    auto fail = [&]() {
      // subsec is still null while the header is being checked, so those failures have nothing to
      // free. It starts as null again in each round, so subsections already in the list are not
      // touched.
      if (subsec) _qel_elf_oav2_free_subsec(subsec);
      _qel_report_error("%pB: warning: could not parse subsection at offset %lx",
                        file, (unsigned long)(start - contents));
      qel_set_error(QEL_E_WRONG_FORMAT);
    };

    // Seven is the smallest possible subsection: four bytes of length, the NUL of an empty name,
    // and the two bytes for optional and encoding.
    if (remaining < 7) {
      _qel_report_error("%pB: warning: attributes subsection ends prematurely",
                        file);
      return fail();
    }
    uint32_t length = uint32_t(t->data_get32(p));
    if (length > remaining) {
      _qel_report_error("%pB: warning: bad subsection length (%u > max=%lu)",
                        file, length, (unsigned long)remaining);
      return fail();
    }
    if (length < 7) {
      _qel_report_error("%pB: warning: subsection length of %u is too small",
                        file, length);
      return fail();
    }
    const qel_byte *sub_end = start + length;
    p += 4;
    const char *name = reinterpret_cast<const char *>(p);
    // Leaves out the length field and the two bytes after the name, so p[0] and p[1] below stay
    // inside the subsection. For "gnu_x" with no attributes the length is 4 + 6 + 2 = 12, the room
    // is 6 and name_len is 5, so the NUL is found.
    size_t name_room = length - 6;
    size_t name_len = strnlen(name, name_room);
    if (name_len == name_room) {
      _qel_report_error(
          "%pB: warning: subsection name seems corrupted (missing '\\0')", file);
      return fail();
    }
    p += name_len + 1;
    uint8_t optional = p[0];
    uint8_t encoding = p[1];
    p += 2;
    if (optional > 1) {
      _qel_report_error(
          "%pB: warning: '%s' seems corrupted, got %u but only 0 ('%s') or 1 "
          "('%s') are valid values",
          file, "comprehension", unsigned(optional), "required", "optional");
      return fail();
    }
    if (encoding > 1) {
      _qel_report_error(
          "%pB: warning: attribute type seems corrupted, got %u but only 0 "
          "(ULEB128) or 1 (NTBS) are valid types",
          file, unsigned(encoding));
      return fail();
    }
    // The file's encoding bytes 0 and 1 become OA_ENC_ULEB128 (1) and OA_ENC_NTBS (2), since 0
    // means unset in memory. The name is duplicated because the subsection frees its name and the
    // section buffer does not outlive the reading.
    subsec = _qel_elf_oav2_new_subsec(
        strdup_or_exit(name), _qel_elf_oav2_subsec_scope(file, name), optional,
        obj_attr_encoding_v2_t(encoding + 1));

    while (p < sub_end) {
      obj_attr_tag_t tag = _qel_read_leb128_bounded(file, &p, false, sub_end);
      obj_attr_v2_t *attr;
      if (subsec->encoding == OA_ENC_NTBS) {
        const char *text = reinterpret_cast<const char *>(p);
        size_t room = size_t(sub_end - p);
        size_t text_len = strnlen(text, room);
        // Checked before the attribute is allocated, so fail() has only the subsection to free.
        if (text_len == room) {
          _qel_report_error(
              "%pB: warning: NTBS value seems corrupted (missing '\\0')", file);
          return fail();
        }
        attr = static_cast<obj_attr_v2_t *>(calloc_or_exit(1, sizeof *attr));
        attr->tag = tag;
        attr->val.string = strdup_or_exit(text);
        attr->status = ATTR_VALID;
        p += text_len + 1;
      } else {
        uint32_t value =
            uint32_t(_qel_read_leb128_bounded(file, &p, false, sub_end));
        attr = _qel_elf_oav2_new_int_attr(tag, value);
      }
      // Attributes stay in file order and repeated tags are kept, so a list fresh from the reader
      // may be unsorted.
      _qel_elf_oav2_append_attr(subsec, attr);
    }

    _qel_elf_oav2_append_subsec(list, subsec);
    remaining -= length;
    p = sub_end;
  }
}

}  // namespace

// ---- version byte of the generic and ARM back ends ----

int _qel_obj_attrs_version_from_byte(uint8_t byte) {
  return byte == 'A' ? OBJ_ATTR_V1 : OBJ_ATTR_VERSION_UNSUPPORTED;
}

// The inverse of _qel_obj_attrs_version_from_byte. It has a byte for version 1 only, so a back end
// that writes version 2 needs its own hook.
uint8_t _qel_obj_attrs_version_enc(int version) {
  if (version != OBJ_ATTR_V1) QEL_INTERNAL_ERROR();
  return 'A';
}

// ---- reading ----

void _qel_elf_parse_attributes(qel *file, Elf_Internal_Shdr *header) {
  elf_file_data *data = elf_tdata(file);
  // Set first, so that each early return below leaves the file marked as having no attributes.
  data->obj_attr_version = OBJ_ATTR_VERSION_NONE;
  qel_size_type size = header->sh_size;
  if (size == 0) return;
  asection *section = header->owner_section;
  ufile_ptr file_size = qel_file_byte_size(file);
  // A file size of 0 skips this check. Otherwise a header that claims more bytes than the file
  // holds is turned away before a buffer of that size is requested.
  if (file_size != 0 && file_size < size) {
    _qel_report_error("%pB: warning: attribute section '%pA' too big: %lu",
                      file, section, (unsigned long)size);
    qel_set_error(QEL_E_INVALID_OP);
    return;
  }
  if (!section) return;
  qel_byte *contents = nullptr;
  if (!qel_malloc_and_get_section(file, section, &contents)) {
    free(contents);
    return;
  }
  // The section record may say less than the header (it never says more).
  if (section->size < size) size = section->size;
  // The version byte is read from contents[0], so at least one byte is needed.
  if (size == 0) {
    free(contents);
    return;
  }

  const elf_backend_data *bed = get_elf_backend_data(file);
  auto decode = bed->obj_attrs_version_from_byte
                    ? bed->obj_attrs_version_from_byte
                    : _qel_obj_attrs_version_from_byte;
  int version = decode(contents[0]);
  if (version == int(OBJ_ATTR_VERSION_UNSUPPORTED) || version > int(OBJ_ATTR_V2)) {
    // The file is still read and linked without its attributes, so this
    // is a warning; the byte may be anything, so it is shown as a number.
    _qel_report_error("%pB: warning: unknown attributes version %u; its attributes are ignored",
                      file, unsigned(contents[0]));
    qel_set_error(QEL_E_WRONG_FORMAT);
    free(contents);
    return;
  }
  // Must come before read_v1, which asks qel_elf_obj_attrs_arg_type for each tag, and that
  // function asserts that the version is already OBJ_ATTR_V1.
  data->obj_attr_version = uint32_t(version);
  if (version == OBJ_ATTR_V1) {
    // A version byte and one length field already take five bytes, so a smaller section holds no
    // attributes.
    if (size > 4) read_v1(file, contents, size);
  } else if (version == OBJ_ATTR_V2) {
    read_v2(file, contents, size);
  }
  // Both readers copy the strings they keep, so no stored attribute points into this buffer.
  free(contents);
}

void _qel_elf_oav2_free_all(qel *file) {
  // Without format data there is no list to walk. Version 1 records need no pass here because
  // their nodes and strings live in the file's arena.
  if (!file->format_data) return;
  oav2_subsec_list *list = &elf_tdata(file)->obj_attr_subsections;
  for (obj_attr_subsec_v2_t *s = list->first; s;)
    s = _qel_elf_oav2_remove_subsec(list, s);
}

obj_attr_subsec_v2_t *_qel_elf_oav2_remove_subsec(
    oav2_subsec_list *list, obj_attr_subsec_v2_t *subsec) {
  // Read before unlinking, because oav2_list::remove clears the node's links and returns the
  // preceding node, not the following one.
  obj_attr_subsec_v2_t *next = subsec->next;
  oav2_list::remove(list, subsec);
  _qel_elf_oav2_free_subsec(subsec);
  return next;
}

// ---- version 1 ----

obj_attr_v1_t *_qel_elf_oav1_slot(qel *file, int vendor, obj_attr_tag_t tag) {
  // This is not a plain lookup. A tag up to 76 gives its fixed slot, so adding it again overwrites
  // the earlier value. A higher tag gets a new node on each call, even if the tag is already
  // listed. Use qel_elf_obj_attr_int_value to read a number.
  check_vendor(vendor);
  elf_file_data *data = elf_tdata(file);
  if (tag <= obj_attr_tag_t(OBJ_ATTR_V1_MAX_KNOWN_TAG))
    return &data->known_obj_attributes[vendor][tag];
  auto *node = static_cast<obj_attr_v1_node_t *>(
      qel_arena_alloc_zeroed(file, sizeof(obj_attr_v1_node_t)));
  if (!node) return nullptr;
  node->tag = tag;
  // After every node with a tag not above this one: repeated tags keep
  // the order they were read in.
  obj_attr_v1_node_t **link = &data->other_obj_attributes[vendor];
  while (*link && (*link)->tag <= tag) link = &(*link)->next;
  // Adding 80 to a list of 80 and 90 gives 80, 80, 90, with the new node second. The ascending
  // order is what lets qel_elf_obj_attr_int_value stop early.
  node->next = *link;
  *link = node;
  return &node->attr;
}

obj_attr_v1_t *_qel_elf_oav1_add_int(qel *file, int vendor, obj_attr_tag_t tag,
                                     uint32_t value) {
  obj_attr_v1_t *attr = _qel_elf_oav1_slot(file, vendor, tag);
  if (!attr) return nullptr;
  // The kind comes from the same rule the reader uses to decode values, so the file's version must
  // be OBJ_ATTR_V1 before anything is added.
  attr->kind = uint32_t(qel_elf_obj_attrs_arg_type(file, vendor, tag));
  attr->i = value;
  return attr;
}

obj_attr_v1_t *_qel_elf_oav1_add_string_bounded(qel *file, int vendor,
                                                obj_attr_tag_t tag,
                                                const char *text,
                                                const char *end) {
  obj_attr_v1_t *attr = _qel_elf_oav1_slot(file, vendor, tag);
  if (!attr) return nullptr;
  attr->kind = uint32_t(qel_elf_obj_attrs_arg_type(file, vendor, tag));
  attr->s = arena_copy(file, text, end);
  // A failed copy is reported as null, like a failed slot.
  return attr->s ? attr : nullptr;
}

obj_attr_v1_t *_qel_elf_oav1_add_string(qel *file, int vendor,
                                        obj_attr_tag_t tag, const char *text) {
  return _qel_elf_oav1_add_string_bounded(file, vendor, tag, text, nullptr);
}

obj_attr_v1_t *_qel_elf_oav1_add_int_string_bounded(qel *file, int vendor,
                                                    obj_attr_tag_t tag,
                                                    uint32_t value,
                                                    const char *text,
                                                    const char *end) {
  obj_attr_v1_t *attr = _qel_elf_oav1_slot(file, vendor, tag);
  if (!attr) return nullptr;
  attr->kind = uint32_t(qel_elf_obj_attrs_arg_type(file, vendor, tag));
  attr->i = value;
  attr->s = arena_copy(file, text, end);
  return attr->s ? attr : nullptr;
}

obj_attr_v1_t *_qel_elf_oav1_add_int_string(qel *file, int vendor,
                                            obj_attr_tag_t tag, uint32_t value,
                                            const char *text) {
  return _qel_elf_oav1_add_int_string_bounded(file, vendor, tag, value, text,
                                              nullptr);
}

uint32_t qel_elf_obj_attr_int_value(qel *file, int vendor,
                                    obj_attr_tag_t tag) {
  // For a repeated high tag the first one read is returned. A high tag that is not listed gives 0,
  // which a caller cannot tell from a stored 0.
  check_vendor(vendor);
  elf_file_data *data = elf_tdata(file);
  if (tag <= obj_attr_tag_t(OBJ_ATTR_V1_MAX_KNOWN_TAG))
    return data->known_obj_attributes[vendor][tag].i;
  for (obj_attr_v1_node_t *n = data->other_obj_attributes[vendor]; n;
       n = n->next) {
    if (n->tag == tag) return n->attr.i;
    if (n->tag > tag) break;
  }
  return 0;
}

int qel_elf_obj_attrs_arg_type(qel *file, int vendor, obj_attr_tag_t tag) {
  // GNU tags follow a fixed rule that the back end cannot change: tag 4 is a number, tag 5 a
  // string, and tag 32 carries both. Only the processor vendor's tags go to the back end's hook.
  check_vendor(vendor);
  QEL_ASSERT(elf_tdata(file)->obj_attr_version == OBJ_ATTR_V1);
  if (vendor == OBJ_ATTR_GNU) {
    if (tag == 32) return ATTR_TYPE_FLAG_INT_VAL | ATTR_TYPE_FLAG_STR_VAL;
    return (tag & 1) ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
  }
  const elf_backend_data *bed = get_elf_backend_data(file);
  if (bed->obj_attrs_arg_type) return bed->obj_attrs_arg_type(int(tag));
  // A back end without its own rule: odd tags strings, even tags numbers.
  return (tag & 1) ? ATTR_TYPE_FLAG_STR_VAL : ATTR_TYPE_FLAG_INT_VAL;
}

char *_qel_elf_attr_copy_string(qel *file, const char *text) {
  return arena_copy(file, text, nullptr);
}

// ---- version 2 ----

int oav2_attr_compare(const obj_attr_v2_t *a, const obj_attr_v2_t *b) {
  // Compared and not subtracted, because tags are 64 bits wide: a difference of exactly 2^32 cut
  // down to a 32-bit int would look like equality.
  return a->tag < b->tag ? -1 : a->tag > b->tag ? 1 : 0;
}

int oav2_subsec_compare(const obj_attr_subsec_v2_t *a,
                        const obj_attr_subsec_v2_t *b) {
  // The name is the first key, so a list sorted with this function is also in the order that
  // _qel_elf_oav2_find_subsec expects when `sorted` is true. Two subsections compare equal only if
  // name, optional flag and encoding all match.
  int by_name = strcmp(a->name, b->name);
  if (by_name) return by_name < 0 ? -1 : 1;
  if (a->optional != b->optional) return a->optional < b->optional ? -1 : 1;
  if (a->encoding != b->encoding) return a->encoding < b->encoding ? -1 : 1;
  return 0;
}

obj_attr_v2_t *_qel_elf_oav2_new_int_attr(obj_attr_tag_t tag, uint32_t value) {
  auto *attr = static_cast<obj_attr_v2_t *>(calloc_or_exit(1, sizeof(obj_attr_v2_t)));
  attr->tag = tag;
  attr->val.uint = value;
  attr->status = ATTR_VALID;
  return attr;
}

obj_attr_v2_t *_qel_elf_obj_attr_v2_copy(const obj_attr_v2_t *attr,
                                         obj_attr_encoding_v2_t encoding) {
  // The attribute does not record which member of its value is in use, so the caller must pass the
  // encoding of the subsection it came from. The copy owns its own string and, being zeroed,
  // starts outside any list.
  auto *copy = static_cast<obj_attr_v2_t *>(calloc_or_exit(1, sizeof(obj_attr_v2_t)));
  copy->tag = attr->tag;
  copy->status = attr->status;
  if (encoding == OA_ENC_ULEB128)
    copy->val.uint = attr->val.uint;
  else if (encoding == OA_ENC_NTBS)
    copy->val.string = attr->val.string ? strdup_or_exit(attr->val.string) : nullptr;
  else
    QEL_INTERNAL_ERROR();
  return copy;
}

void _qel_elf_oav2_free_attr(obj_attr_v2_t *attr,
                             obj_attr_encoding_v2_t encoding) {
  if (!attr) return;
  // Needs the owning subsection's encoding: with the wrong one, a number would be passed to free()
  // as a pointer, or a string would leak.
  if (encoding == OA_ENC_NTBS) free(attr->val.string);
  free(attr);
}

obj_attr_subsec_v2_t *_qel_elf_oav2_new_subsec(char *name,
                                               obj_attr_subsec_scope_v2_t scope,
                                               uint8_t optional,
                                               obj_attr_encoding_v2_t encoding) {
  auto *subsec = static_cast<obj_attr_subsec_v2_t *>(
      calloc_or_exit(1, sizeof(obj_attr_subsec_v2_t)));
  // Takes ownership of `name`, which must come from the heap because _qel_elf_oav2_free_subsec
  // frees it. The zeroed record starts with an empty attribute list.
  subsec->name = name;
  subsec->scope = scope;
  subsec->optional = optional;
  subsec->encoding = encoding;
  subsec->status = SUBSEC_VALID;
  return subsec;
}

void _qel_elf_oav2_free_subsec(obj_attr_subsec_v2_t *subsec) {
  if (!subsec) return;
  // Frees the attributes and the name but does not unlink the subsection. One that is in a file's
  // list must go through _qel_elf_oav2_remove_subsec, or its neighbours would point at freed
  // memory.
  for (obj_attr_v2_t *a = subsec->first; a;) {
    obj_attr_v2_t *next = a->next;
    _qel_elf_oav2_free_attr(a, subsec->encoding);
    a = next;
  }
  free(subsec->name);
  free(subsec);
}

obj_attr_v2_t *_qel_elf_oav2_find_attr(const obj_attr_subsec_v2_t *subsec,
                                       obj_attr_tag_t tag, bool sorted) {
  // Pass `sorted` as true only for a list in ascending tag order: looking for 3 in the list 5, 3
  // would stop at 5 and miss it. The status is not checked, so an attribute marked ATTR_REMOVED
  // can be returned.
  for (obj_attr_v2_t *a = subsec->first; a; a = a->next) {
    if (a->tag == tag) return a;
    if (sorted && a->tag > tag) break;
  }
  return nullptr;
}

obj_attr_subsec_v2_t *_qel_elf_oav2_find_subsec(obj_attr_subsec_v2_t *first,
                                                const char *name, bool sorted) {
  // As with attributes, `sorted` allows an early stop and requires names in strcmp order. Only the
  // name is compared, so the caller must check the optional flag and encoding itself.
  for (obj_attr_subsec_v2_t *s = first; s; s = s->next) {
    int order = strcmp(s->name, name);
    if (order == 0) return s;
    if (sorted && order > 0) break;
  }
  return nullptr;
}

void _qel_elf_oav2_append_attr(obj_attr_subsec_v2_t *subsec,
                               obj_attr_v2_t *attr) {
  oav2_list::append(subsec, attr);
}

void _qel_elf_oav2_append_subsec(oav2_subsec_list *list,
                                 obj_attr_subsec_v2_t *subsec) {
  oav2_list::append(list, subsec);
}

const obj_attr_known_subsec_t *_qel_elf_oav2_find_known_subsec(
    const elf_backend_data *bed, const char *name) {
  // The back end's table must be in strcmp order of names, or the early stop would hide later
  // entries. A back end without a table goes straight to the prefix test below.
  const obj_attr_known_subsec_t *table = known_table(bed);
  for (uint64_t i = 0; table && i < bed->obj_attrs_known_subsec_count; i++) {
    int order = strcmp(table[i].name, name);
    if (order == 0) return &table[i];
    if (order > 0) break;
  }
  // Tried last, so an exact entry in the back end's table wins. The record's name is only the
  // prefix, so it can differ from the name asked for.
  if (qel_starts_with(name, gnu_testing_prefix)) return &gnu_testing_subsec;
  return nullptr;
}

const obj_attr_tag_info_t *_qel_elf_oav2_find_tag_info(
    const elf_backend_data *bed, const char *name, obj_attr_tag_t tag) {
  const obj_attr_known_subsec_t *known =
      _qel_elf_oav2_find_known_subsec(bed, name);
  // A known subsection may have no tag table; its tags are then reported as unknown.
  if (!known || !known->tags) return nullptr;
  for (uint64_t i = 0; i < known->tag_count; i++) {
    if (known->tags[i].tag == tag) return &known->tags[i];
    if (known->tags[i].tag > tag) break;
  }
  return nullptr;
}

char *_qel_elf_oav2_tag_name(const elf_backend_data *bed, const char *name,
                             obj_attr_tag_t tag) {
  const obj_attr_tag_info_t *info = _qel_elf_oav2_find_tag_info(bed, name, tag);
  // Both paths return a newly allocated string, so the caller can free the result without knowing
  // which one was taken. An unlisted tag 9 gives "Tag_unknown_9".
  if (info) return strdup_or_exit(info->name);
  return asprintf_or_exit("Tag_unknown_%lu", (unsigned long)tag);
}

const char *_qel_elf_oav2_optional_text(uint8_t optional) {
  return optional ? "optional" : "required";
}

const char *_qel_elf_oav2_encoding_text(obj_attr_encoding_v2_t encoding) {
  return encoding == OA_ENC_ULEB128 ? "ULEB128" : "NTBS";
}

obj_attr_subsec_scope_v2_t _qel_elf_oav2_subsec_scope(qel *file,
                                                      const char *name) {
  const char *vendor = get_elf_backend_data(file)->obj_attrs_vendor_name;
  if (vendor) {
    size_t length = strlen(vendor);
    // The underscore must follow the vendor name directly: for "aeabi", "aeabi_x" is public but
    // "aeabix" is not. Reading name[length] stays within the string because the first `length`
    // characters have just matched.
    if (strncmp(name, vendor, length) == 0 && name[length] == '_')
      return SUBSEC_PUBLIC;
  }
  if (qel_starts_with(name, "gnu_") && !qel_starts_with(name, gnu_testing_prefix))
    return SUBSEC_PUBLIC;
  return SUBSEC_PRIVATE;
}
