// Shared pieces of the text object formats (see format-text.h).
#include "objfile/format-text.h"

#include <cstdio>
#include <cstring>

#include "objfile/qel-core.h"
#include "objfile/qel-section.h"

// Builds arena-held blocks and sections for the text writers and keeps queued blocks sorted by
// address. Blocks arriving in ascending order are appended at the tail without a walk.
void _qel_queue_pending(ihex_pending_data **head, ihex_pending_data **tail,
                        ihex_pending_data *record) {
  record->next = nullptr;
  if (!*head) {
    *head = *tail = record;
  } else if ((*tail)->where <= record->where) {
    (*tail)->next = record;
    *tail = record;
  } else {
    // Needs no null test: the tail lies above the record's address, so the walk stops there at the
    // latest.
    ihex_pending_data **link = head;
    while ((*link)->where < record->where) link = &(*link)->next;
    record->next = *link;
    *link = record;
  }
}

ihex_pending_data *_qel_new_pending(qel *file, const void *data,
                                    qel_size_type count, qel_vma where) {
  auto *record = static_cast<ihex_pending_data *>(
      qel_arena_alloc(file, sizeof(ihex_pending_data)));
  // Asks for at least one byte, so an empty block does not depend on what a zero-size request
  // returns.
  auto *copy = static_cast<qel_byte *>(qel_arena_alloc(file, count ? count : 1));
  if (!record || !copy) return nullptr;
  memcpy(copy, data, count);
  *record = {nullptr, copy, where, count};
  return record;
}

void _qel_describe_byte(qel_byte c, char text[8]) {
  if (char_has_class(c, CHAR_PRINT)) {
    text[0] = char(c);
    text[1] = 0;
  } else {
    // Byte 0x0A becomes \012, five bytes with the NUL.
    snprintf(text, 8, "\\%03o", unsigned(c));
  }
}

asection *_qel_new_text_section(qel *file, flagword flags, qel_vma where,
                                qel_size_type size, file_ptr position) {
  char *name = static_cast<char *>(qel_arena_alloc(file, 16));
  if (!name) return nullptr;
  // ".sec", ten digits and the NUL take 15 of the 16 bytes.
  snprintf(name, 16, ".sec%u", file->section_count + 1);
  asection *s = qel_new_section_with_flags(file, name, flags);
  if (!s) return nullptr;
  s->vma = s->lma = where;
  s->size = size;
  s->file_position = position;
  return s;
}
