// Stub groups of the back ends that place branch stubs beside the code
// that needs them: the input code sections of each output section, listed
// most recent first, are split into groups that span less than a group
// size; every member names the group's last section, next to which the
// group's stub section goes.
#pragma once

#include <cstdint>

#include "objfile/qel-section.h"

// `lists` holds, per output section index 0..`last_index`, the head of a
// list linked through `next_of(section)` (an asection *& the grouping
// overwrites with the group's last section); NULL and the absolute section
// mark output sections without code.  Without `stubs_only_after`,
// sections after a group join it while they end within `size` of the
// group's end.
template <class NextOf>
void elf_group_stub_sections(asection **lists, uint32_t last_index, uint64_t size,
                             bool stubs_only_after, NextOf next_of) {
  for (uint32_t i = 0; lists && i <= last_index; ++i) {
    asection *tail = lists[i];
    if (!tail || tail == QEL_ABS_SECTION) continue;
    asection *head = nullptr;  // the list was built backwards
    while (tail) {
      asection *next = next_of(tail);
      next_of(tail) = head;
      head = tail;
      tail = next;
    }
    while (head) {
      asection *last = head, *next;
      while ((next = next_of(last)) &&
             next->output_offset + next->size - head->output_offset < size)
        last = next;
      // Every section from the head to the last names the last.
      for (;;) {
        next = next_of(head);
        next_of(head) = last;
        if (head == last) break;
        head = next;
      }
      head = next;
      if (!stubs_only_after)
        while (head && head->output_offset + head->size -
                               (last->output_offset + last->size) < size) {
          next = next_of(head);
          next_of(head) = last;
          head = next;
        }
    }
  }
}
