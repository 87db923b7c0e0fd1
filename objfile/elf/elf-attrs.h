// Object attributes of ELF files: the version 1 records (vendor slots and
// high-tag lists in the file's arena), the version 2 build-attribute
// records (named subsections on the heap), their list operations, the
// known-subsection tables and the reader of attribute sections.
#pragma once

#include <cstdint>
#include <utility>

#include "objfile/elf/elf-backend.h"
#include "objfile/elf/elf-internal.h"

// Format version of a file's attributes (kept in elf_file_data).
enum obj_attr_version_t : uint32_t {
  OBJ_ATTR_VERSION_NONE = 0,
  OBJ_ATTR_VERSION_UNSUPPORTED = 1,
  OBJ_ATTR_V1 = 2,
  OBJ_ATTR_V2 = 3,
};

// Vendors of version 1 attributes.
enum obj_attr_vendor_t : int {
  OBJ_ATTR_PROC = 0,  // the back end's vendor ("aeabi" for ARM)
  OBJ_ATTR_GNU = 1,
};

// Bits of obj_attr_v1_t::kind.
enum : uint32_t {
  ATTR_TYPE_FLAG_INT_VAL = 1,
  ATTR_TYPE_FLAG_STR_VAL = 2,
  ATTR_TYPE_FLAG_NO_DEFAULT = 4,
  ATTR_TYPE_FLAG_NOT_WRITTEN = 8,
};

// Tags of the version 1 sub-subsections.
enum : uint64_t { Tag_File = 1, Tag_Section = 2, Tag_Symbol = 3 };

constexpr int OBJ_ATTR_V1_MAX_KNOWN_TAG = OBJ_ATTR_V1_SLOTS - 1;  // 76

typedef uint64_t obj_attr_tag_t;

// A version 1 attribute whose tag has no fixed slot.
struct obj_attr_v1_node_t {
  obj_attr_v1_node_t *next;
  obj_attr_tag_t tag;
  obj_attr_v1_t attr;
};

enum obj_attr_encoding_v2_t : uint32_t {
  OA_ENC_UNSET = 0,
  OA_ENC_ULEB128 = 1,
  OA_ENC_NTBS = 2,
};

enum obj_attr_subsec_scope_v2_t : uint32_t {
  SUBSEC_PUBLIC = 0,
  SUBSEC_PRIVATE = 1,
};

// Status words of version 2 records.
enum : uint32_t {
  ATTR_REMOVED = 0,
  ATTR_VALID = 2,
  SUBSEC_UNKNOWN = 0,
  SUBSEC_INCONSISTENT = 1,
  SUBSEC_VALID = 2,
};

union obj_attr_value_v2_t {
  uint32_t uint;
  char *string;  // owned, NTBS subsections only
};

struct obj_attr_v2_t {
  obj_attr_tag_t tag;
  obj_attr_value_v2_t val;
  uint32_t status;
  obj_attr_v2_t *next;
  obj_attr_v2_t *prev;
};

struct obj_attr_subsec_v2_t {
  char *name;  // owned
  obj_attr_subsec_scope_v2_t scope;
  uint8_t optional;  // 0 required, 1 optional
  obj_attr_encoding_v2_t encoding;
  uint32_t status;
  uint32_t size;  // number of attributes
  obj_attr_subsec_v2_t *next;
  obj_attr_subsec_v2_t *prev;
  obj_attr_v2_t *first;
  obj_attr_v2_t *last;
};

// One tag of a known subsection, with its default value.
struct obj_attr_tag_info_t {
  const char *name;
  obj_attr_tag_t tag;
  union {
    uint32_t uint;
    const char *string;
  } default_value;
};

// A subsection a back end knows; its tag table is sorted by tag.
struct obj_attr_known_subsec_t {
  const char *name;
  const obj_attr_tag_info_t *tags;
  uint8_t optional;
  uint32_t encoding;  // obj_attr_encoding_v2_t
  uint64_t tag_count;
};

// Outcome of merging two version 2 attributes (link time).
struct oav2_merge_result {
  bool changed;
  obj_attr_value_v2_t value;
  uint32_t status;  // 0 nothing unless changed, 1 keep, 2 cannot merge
};

// ---- list operations, shared by the attribute list of a subsection and
// the subsection list of a file.  A holder has first, last and size.
namespace oav2_list {

template <class H, class N>
void append(H *list, N *node) {
  node->next = nullptr;
  node->prev = list->last;
  if (list->last)
    list->last->next = node;
  else
    list->first = node;
  list->last = node;
  list->size++;
}

template <class H, class N>
void prepend(H *list, N *node) {
  node->prev = nullptr;
  node->next = list->first;
  if (list->first)
    list->first->prev = node;
  else
    list->last = node;
  list->first = node;
  list->size++;
}

// Before `at`; with no `at` the node goes at the end.
template <class H, class N>
void insert_before(H *list, N *at, N *node) {
  if (!at) return append(list, node);
  if (at == list->first) return prepend(list, node);
  node->next = at;
  node->prev = at->prev;
  at->prev->next = node;
  at->prev = node;
  list->size++;
}

// Unlinks `node`; answers the node that preceded it.
template <class H, class N>
N *remove(H *list, N *node) {
  N *before = node->prev;
  if (before)
    before->next = node->next;
  else
    list->first = node->next;
  if (node->next)
    node->next->prev = before;
  else
    list->last = before;
  node->next = node->prev = nullptr;
  list->size--;
  return before;
}

template <class H>
auto pop_front(H *list) -> decltype(list->first) {
  auto node = list->first;
  if (node) remove(list, node);
  return node;
}

template <class H>
auto pop_back(H *list) -> decltype(list->last) {
  auto node = list->last;
  if (node) remove(list, node);
  return node;
}

template <class H, class N>
void swap_nodes(H *list, N *a, N *b) {
  if (a == b) return;
  if (b->next == a) std::swap(a, b);
  if (a->next == b) {  // neighbours: a then b
    N *before = a->prev, *after = b->next;
    b->prev = before;
    b->next = a;
    a->prev = b;
    a->next = after;
    if (before) before->next = b; else list->first = b;
    if (after) after->prev = a; else list->last = a;
    return;
  }
  N *ap = a->prev, *an = a->next, *bp = b->prev, *bn = b->next;
  a->prev = bp;
  a->next = bn;
  b->prev = ap;
  b->next = an;
  if (ap) ap->next = b; else list->first = b;
  if (an) an->prev = b;
  if (bp) bp->next = a; else list->first = a;
  if (bn) bn->prev = a;
  if (!an) list->last = b;
  if (!bn) list->last = a;
}

template <class H>
void swap_lists(H *a, H *b) {
  std::swap(a->first, b->first);
  std::swap(a->last, b->last);
  std::swap(a->size, b->size);
}

namespace detail {
template <class N, class C>
N *merge_sort(N *head, C compare) {
  if (!head || !head->next) return head;
  N *slow = head, *fast = head->next;
  while (fast && fast->next) {
    slow = slow->next;
    fast = fast->next->next;
  }
  N *right = slow->next;
  slow->next = nullptr;
  right->prev = nullptr;
  N *left = merge_sort(head, compare);
  right = merge_sort(right, compare);
  N *first = nullptr, *tail = nullptr;
  while (left || right) {
    N *take;
    // Ties take the left run first, which keeps the sort stable.
    if (!right || (left && compare(right, left) >= 0)) {
      take = left;
      left = left->next;
    } else {
      take = right;
      right = right->next;
    }
    take->prev = tail;
    take->next = nullptr;
    if (tail) tail->next = take; else first = take;
    tail = take;
  }
  return first;
}
}  // namespace detail

// Stable merge sort; `compare` answers <0, 0 or >0.
template <class H, class C>
void sort(H *list, C compare) {
  list->first = detail::merge_sort(list->first, compare);
  auto last = list->first;
  while (last && last->next) last = last->next;
  list->last = last;
}

}  // namespace oav2_list

// ---- reading and freeing ----
void _qel_elf_parse_attributes(qel *file, Elf_Internal_Shdr *header);
void _qel_elf_oav2_free_all(qel *file);
obj_attr_subsec_v2_t *_qel_elf_oav2_remove_subsec(
    oav2_subsec_list *list, obj_attr_subsec_v2_t *subsec);

// The version byte of generic and ARM files: 'A' is version 1.
int _qel_obj_attrs_version_from_byte(uint8_t byte);
uint8_t _qel_obj_attrs_version_enc(int version);

// ---- version 1 ----
obj_attr_v1_t *_qel_elf_oav1_slot(qel *file, int vendor, obj_attr_tag_t tag);
obj_attr_v1_t *_qel_elf_oav1_add_int(qel *file, int vendor, obj_attr_tag_t tag,
                                     uint32_t value);
obj_attr_v1_t *_qel_elf_oav1_add_string_bounded(qel *file, int vendor,
                                                obj_attr_tag_t tag,
                                                const char *text,
                                                const char *end);
obj_attr_v1_t *_qel_elf_oav1_add_string(qel *file, int vendor,
                                        obj_attr_tag_t tag, const char *text);
obj_attr_v1_t *_qel_elf_oav1_add_int_string_bounded(qel *file, int vendor,
                                                    obj_attr_tag_t tag,
                                                    uint32_t value,
                                                    const char *text,
                                                    const char *end);
obj_attr_v1_t *_qel_elf_oav1_add_int_string(qel *file, int vendor,
                                            obj_attr_tag_t tag, uint32_t value,
                                            const char *text);
uint32_t qel_elf_obj_attr_int_value(qel *file, int vendor, obj_attr_tag_t tag);
int qel_elf_obj_attrs_arg_type(qel *file, int vendor, obj_attr_tag_t tag);
char *_qel_elf_attr_copy_string(qel *file, const char *text);

// ---- version 2 ----
int oav2_attr_compare(const obj_attr_v2_t *a, const obj_attr_v2_t *b);
int oav2_subsec_compare(const obj_attr_subsec_v2_t *a,
                        const obj_attr_subsec_v2_t *b);
obj_attr_v2_t *_qel_elf_oav2_new_int_attr(obj_attr_tag_t tag, uint32_t value);
obj_attr_v2_t *_qel_elf_obj_attr_v2_copy(const obj_attr_v2_t *attr,
                                         obj_attr_encoding_v2_t encoding);
void _qel_elf_oav2_free_attr(obj_attr_v2_t *attr,
                             obj_attr_encoding_v2_t encoding);
obj_attr_subsec_v2_t *_qel_elf_oav2_new_subsec(char *name,
                                               obj_attr_subsec_scope_v2_t scope,
                                               uint8_t optional,
                                               obj_attr_encoding_v2_t encoding);
void _qel_elf_oav2_free_subsec(obj_attr_subsec_v2_t *subsec);
obj_attr_v2_t *_qel_elf_oav2_find_attr(const obj_attr_subsec_v2_t *subsec,
                                       obj_attr_tag_t tag, bool sorted);
obj_attr_subsec_v2_t *_qel_elf_oav2_find_subsec(obj_attr_subsec_v2_t *first,
                                                const char *name, bool sorted);
void _qel_elf_oav2_append_attr(obj_attr_subsec_v2_t *subsec,
                               obj_attr_v2_t *attr);
void _qel_elf_oav2_append_subsec(oav2_subsec_list *list,
                                 obj_attr_subsec_v2_t *subsec);
const obj_attr_known_subsec_t *_qel_elf_oav2_find_known_subsec(
    const elf_backend_data *bed, const char *name);
const obj_attr_tag_info_t *_qel_elf_oav2_find_tag_info(
    const elf_backend_data *bed, const char *name, obj_attr_tag_t tag);
char *_qel_elf_oav2_tag_name(const elf_backend_data *bed, const char *name,
                             obj_attr_tag_t tag);
const char *_qel_elf_oav2_optional_text(uint8_t optional);
const char *_qel_elf_oav2_encoding_text(obj_attr_encoding_v2_t encoding);
obj_attr_subsec_scope_v2_t _qel_elf_oav2_subsec_scope(qel *file,
                                                      const char *name);

// Attribute slots of the generic ELF back-end records.
constexpr void elf_attach_generic_attribute_hooks(elf_backend_data &b) {
  b.obj_attrs_version_from_byte = _qel_obj_attrs_version_from_byte;
  b.obj_attrs_version_enc = _qel_obj_attrs_version_enc;
}
