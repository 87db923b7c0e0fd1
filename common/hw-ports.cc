// Device ports (numbered interrupt lines with names from a family's port
// table, and the edges that deliver a level from an output port to
// another device's port) and the timed events a device schedules on the
// simulator's event queue.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/hw-device.h"
#include "common/sim-main.h"

namespace {

// Delivers levels between devices over a list of edges kept by the sending device, translates port
// names to numbers and back, and wraps the simulator's event queue for devices. hw_port_signal
// calls the receivers' port methods directly, so they have run by the time it returns. Each
// scheduled event has a record on its device's list as well as an entry in the queue; firing,
// cancelling and releasing take it off the list before freeing it. hw_ports_init must run before
// the other port calls, as they use the port set unchecked.
const hw_port_spec kEmptyPortTable[] = {{nullptr, 0, 0, bidirect_port}};

void default_port_event(hw_device* me, int, hw_device*, int, int) {
  hw_device_abort(me, "no port method");
}

// A port declared bidirectional matches a search in either direction. A search for bidirect_port,
// in turn, finds only ports declared that way.
bool direction_matches(const hw_port_spec* spec, hw_port_direction direction) {
  return spec->direction == bidirect_port || spec->direction == direction;
}

}  // namespace

void hw_ports_init(hw_device* me) {
  me->ports = static_cast<hw_port_set*>(hw_device_zalloc(me, sizeof(hw_port_set)));
  me->ports->port_event = default_port_event;
  // A table that holds just the end marker lets the name searches run on a device that sets no
  // table of its own.
  me->ports->ports = kEmptyPortTable;
}

void hw_ports_release(hw_device* me) {
  if (me->ports == nullptr) return;
  while (hw_port_edge* edge = me->ports->edges) {
    // The list head must move on before the edge is freed, since the next pointer is inside it.
    me->ports->edges = edge->next;
    hw_device_free(me, edge);
  }
  hw_device_free(me, me->ports);
  // The null pointer makes a second release return at once.
  me->ports = nullptr;
}

void hw_device_set_port_event(hw_device* me, hw_port_event_method method) {
  me->ports->port_event = method;
}

// Keeps the pointer and copies nothing, so the table must live as long as the device uses it.
void hw_device_set_port_table(hw_device* me, const hw_port_spec* ports) {
  me->ports->ports = ports;
}

// New edges go to the front, so the latest connection is signalled first. Duplicates are not
// looked for: connecting the same pair twice delivers each level twice.
void hw_port_connect(hw_device* me, int my_port, hw_device* dest, int dest_port,
                     hw_disposition disposition) {
  auto* edge = static_cast<hw_port_edge*>(hw_device_zalloc(me, sizeof(hw_port_edge)));
  edge->my_port = my_port;
  edge->dest = dest;
  edge->dest_port = dest_port;
  edge->disposition = disposition;
  edge->next = me->ports->edges;
  me->ports->edges = edge;
}

// Removes one edge that matches in all three parts. An empty list aborts, while a list with no
// matching edge is left as it is.
void hw_port_disconnect(hw_device* me, int my_port, hw_device* dest, int dest_port) {
  if (me->ports->edges == nullptr) hw_device_abort(me, "attempt to delete unattached port");
  for (hw_port_edge** link = &me->ports->edges; *link != nullptr; link = &(*link)->next) {
    hw_port_edge* edge = *link;
    if (edge->my_port == my_port && edge->dest == dest && edge->dest_port == dest_port) {
      // Permanent edges cannot be taken out here; they go when the device's ports are released.
      if (edge->disposition == permanent_object)
        hw_device_abort(me, "attempt to delete permanent port edge");
      *link = edge->next;
      hw_device_free(me, edge);
      return;
    }
  }
}

void hw_port_signal(hw_device* me, int my_port, int level) {
  int found = 0;
  for (hw_port_edge* edge = me->ports->edges; edge != nullptr; edge = edge->next) {
    if (edge->my_port != my_port) continue;
    // The receiver gets its own port number as well as the sender and the sender's port, so one
    // method can serve several lines.
    edge->dest->ports->port_event(edge->dest, edge->dest_port, me, my_port, level);
    found += 1;
  }
  // An output port must have at least one edge before it is signalled, whatever the level.
  if (found == 0) hw_device_abort(me, "No edge for port %d", my_port);
}

void hw_port_walk_edges(hw_device* me, hw_port_walk_fn walker, void* data) {
  for (hw_port_edge* edge = me->ports->edges; edge != nullptr; edge = edge->next)
    walker(me, edge->my_port, edge->dest, edge->dest_port, data);
}

int hw_port_decode_name(hw_device* me, const char* name, hw_port_direction direction) {
  // A missing or empty name means port 0.
  if (name == nullptr || name[0] == '\0') return 0;
  // Base 0 lets plain numbers be written in decimal, hex or octal: "0x10" gives 16. Such numbers
  // are not checked against the table.
  if (std::isdigit(static_cast<unsigned char>(name[0])))
    return int(std::strtoul(name, nullptr, 0));
  for (const hw_port_spec* spec = me->ports->ports; spec->name != nullptr; ++spec) {
    if (!direction_matches(spec, direction)) continue;
    size_t len = std::strlen(spec->name);
    // A range of ports takes its name alone for the first port or with an index after it. For a
    // range of 4 starting at 8, "irq" gives 8, "irq3" gives 11 and "irq4" aborts.
    if (spec->nr_ports > 0) {
      if (std::strncmp(name, spec->name, len) != 0) continue;
      if (name[len] == '\0') return spec->number;
      // Any other character after the prefix means a different name, so the search goes on with
      // the next entry.
      if (std::isdigit(static_cast<unsigned char>(name[len]))) {
        unsigned long index = std::strtoul(name + len, nullptr, 0);
        if (index >= unsigned(spec->nr_ports)) hw_device_abort(me, "Port %s out of range", name);
        return spec->number + int(index);
      }
    } else if (std::strcmp(name, spec->name) == 0) {
      return spec->number;
    }
  }
  hw_device_abort(me, "Unrecognized port %s", name);
}

// The reverse of hw_port_decode_name. A port with no table entry is written as a decimal number,
// and the result is the length without the final null.
int hw_port_encode(hw_device* me, int port_number, char* buffer, int sizeof_buffer,
                   hw_port_direction direction) {
  char text[64];
  std::snprintf(text, sizeof text, "%d", port_number);
  for (const hw_port_spec* spec = me->ports->ports; spec->name != nullptr; ++spec) {
    if (!direction_matches(spec, direction)) continue;
    if (spec->nr_ports > 0) {
      if (port_number >= spec->number && port_number < spec->number + spec->nr_ports) {
        // The precision keeps the text whole within 64 bytes: 40 characters of name, at most 11
        // for the number and the final null.
        std::snprintf(text, sizeof text, "%.40s%d", spec->name, port_number - spec->number);
        break;
      }
    } else if (spec->number == port_number) {
      std::snprintf(text, sizeof text, "%.60s", spec->name);
      break;
    }
  }
  size_t n = std::strlen(text);
  // The buffer must hold the final null too, so a three-letter name needs four bytes.
  if (sizeof_buffer <= 0 || n + 1 > size_t(sizeof_buffer))
    hw_device_abort(me, "hw_port_encode: buffer overflow");
  std::memcpy(buffer, text, n + 1);
  return int(n);
}

// --- Events -------------------------------------------------------------------

namespace {

// An event that is not on the list is ignored.
void unlink_event(hw_device* me, hw_device_event* event) {
  for (hw_device_event** link = &me->events; *link != nullptr; link = &(*link)->next) {
    if (*link == event) {
      *link = event->next;
      return;
    }
  }
}

// Compares addresses and never reads through the event pointer, so the question can be asked about
// a record that has been freed.
bool pending(hw_device* me, hw_device_event* event) {
  for (hw_device_event* e = me->events; e != nullptr; e = e->next)
    if (e == event) return true;
  return false;
}

// The queue's handler: the record goes before the device's handler runs,
// so that the handler may schedule again at once.
void hw_event_fire(sim_state*, void* data) {
  auto* event = static_cast<hw_device_event*>(data);
  hw_device* me = event->me;
  // The callback and its data are copied out first, because the record is freed before they are
  // used.
  hw_event_callback callback = event->callback;
  void* callback_data = event->data;
  unlink_event(me, event);
  hw_device_free(me, event);
  callback(me, callback_data);
}

}  // namespace

void hw_events_init(hw_device* me) {
  if (me->events != nullptr) hw_device_abort(me, "stray events");
}

void hw_events_release(hw_device* me) {
  while (hw_device_event* event = me->events) {
    me->events = event->next;
    // The queue entry carries the record's address for hw_event_fire, so it has to be cancelled
    // before the record is freed.
    sim_events_cancel(me->system, event->entry);
    hw_device_free(me, event);
  }
}

hw_device_event* hw_event_schedule_vtracef(hw_device* me, int64_t delta_time,
                                           hw_event_callback callback, void* data,
                                           const char* format, va_list ap) {
  auto* event = static_cast<hw_device_event*>(hw_device_zalloc(me, sizeof(hw_device_event)));
  event->data = data;
  event->me = me;
  event->callback = callback;
  event->self = event;
  // Listing the event on the device is what lets hw_event_cancel recognise it and
  // hw_events_release find it.
  event->next = me->events;
  me->events = event;
  event->entry = sim_events_schedule_vtracef(me->system, delta_time, hw_event_fire, event,
                                             format, ap);
  return event;
}

hw_device_event* hw_event_schedule_tracef(hw_device* me, int64_t delta_time,
                                          hw_event_callback callback, void* data,
                                          const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  hw_device_event* event = hw_event_schedule_vtracef(me, delta_time, callback, data, format, ap);
  va_end(ap);
  return event;
}

hw_device_event* hw_event_schedule(hw_device* me, int64_t delta_time,
                                   hw_event_callback callback, void* data) {
  return hw_event_schedule_tracef(me, delta_time, callback, data, nullptr);
}

// Null and events no longer on the device's list are accepted and do nothing, so a caller may
// cancel without knowing if the event has fired.
void hw_event_cancel(hw_device* me, hw_device_event* event) {
  if (event == nullptr || !pending(me, event)) return;
  sim_events_cancel(me->system, event->entry);
  unlink_event(me, event);
  hw_device_free(me, event);
}

int64_t hw_event_now(hw_device* me) { return sim_events_time(me->system); }

// Unlike hw_event_cancel this reads the record without looking for it on the list, so the event
// must still be pending.
int64_t hw_event_remaining(hw_device* me, hw_device_event* event) {
  return sim_events_remain_time(me->system, event->entry);
}
