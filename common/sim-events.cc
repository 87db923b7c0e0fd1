// The event queue: timers ordered by time, watches tested at every tick
// until satisfied, held slots filled from host signal handlers, dispatch,
// cancellation and the periodic interrupt poll.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "common/sim-main.h"
#include "support/alloc.h"

namespace {

bool events_traced(sim_state* sd) { return sd->trace.flags[SIM_TRACE_EVENTS] != 0; }

// The arguments are evaluated only when event tracing is on, so they must have no side effects the
// program needs.
#define ETRACE(sd, ...)                                                 \
  do {                                                                  \
    if (events_traced(sd)) sim_trace_raw_printf((sd), nullptr, __VA_ARGS__); \
  } while (0)

const char* sep(const sim_event_entry* e) { return e->trace != nullptr ? ", " : ""; }
const char* text(const sim_event_entry* e) { return e->trace != nullptr ? e->trace : ""; }
void* fn_ptr(sim_event_handler_fn fn) { return reinterpret_cast<void*>(fn); }

// Blocks every host signal for the lifetime of the guard.
class signals_blocked {
 public:
  // The previous mask is saved and put back, not simply cleared, so guards can nest: take_entry
  // may create one while sim_events_dispatch_due already holds another, and the inner one restores
  // the blocked state.
  signals_blocked() {
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_SETMASK, &all, &old_);
  }
  ~signals_blocked() { sigprocmask(SIG_SETMASK, &old_, nullptr); }
  signals_blocked(const signals_blocked&) = delete;
  signals_blocked& operator=(const signals_blocked&) = delete;

 private:
  sigset_t old_;
};

// Recycled entries are cleared, so a caller sees the same zeroed fields as in a fresh one. Signals
// are blocked around the allocation so that a host handler cannot interrupt the allocator halfway.
sim_event_entry* take_entry(sim_state* sd) {
  sim_event_queue* events = &sd->events;
  sim_event_entry* entry = events->free_list;
  if (entry != nullptr) {
    events->free_list = entry->next;
    std::memset(entry, 0, sizeof *entry);
    return entry;
  }
  signals_blocked guard;
  return static_cast<sim_event_entry*>(sim_zalloc(sizeof(sim_event_entry)));
}

// The entry must already be unlinked from its list, because next is overwritten here. Its trace
// text is freed, so anything that prints the entry has to run first.
void recycle_entry(sim_state* sd, sim_event_entry* entry) {
  free(entry->trace);
  entry->trace = nullptr;
  entry->next = sd->events.free_list;
  sd->events.free_list = entry;
}

// The list after `list` in the order queue, watchpoints, watchedpoints.
sim_event_entry** next_event_queue(sim_state* sd, sim_event_entry** list) {
  sim_event_queue* events = &sd->events;
  if (list == &events->queue) return &events->watchpoints;
  if (list == &events->watchpoints) return &events->watchedpoints;
  if (list == &events->watchedpoints) return nullptr;
  sim_io_fatal_error(sd, "next_event_queue - bad queue");
}

// Time is not stored but derived as time_of_event - time_from_event, so both must be moved
// together whenever the head of the queue changes. With time 6 and a new head at 10 they become 10
// and 4, which still gives 6.
void update_time_from_event(sim_state* sd) {
  sim_event_queue* events = &sd->events;
  int64_t current_time = sim_events_time(sd);
  if (events->queue != nullptr) {
    events->time_of_event = events->queue->time_of_event;
    events->time_from_event = events->time_of_event - current_time;
    if (events_traced(sd)) {
      int i = 0;
      for (sim_event_entry* e = events->queue; e != nullptr; e = e->next, ++i)
        sim_trace_raw_printf(
            sd, nullptr,
            "event time-from-event - time %li, delta %li - event %i, tag %p, time %li, "
            "handler %p, data %p%s%s\n",
            long(current_time), long(events->time_from_event), i, static_cast<void*>(e),
            long(e->time_of_event), fn_ptr(e->handler), e->data, sep(e), text(e));
    }
  } else {
    // An empty queue is encoded so that time survives: at time 6 the pair is 5 and -1, and 5 -
    // (-1) = 6. The negative distance also keeps sim_events_tick_many off its fast path.
    events->time_of_event = current_time - 1;
    events->time_from_event = -1;
  }
  SIM_ASSERT_TEXT(sd, current_time == sim_events_time(sd),
                  "current_time == sim_events_time (sd)");
}

// Runs an entry that has left its list: handler and data are copied out
// before the entry goes back to the free list, where a handler's own
// scheduling may hand it out again.
void issue(sim_state* sd, sim_event_entry* entry, int64_t now) {
  ETRACE(sd, "event issued at %li - tag %p - handler %p, data %p%s%s\n", long(now),
         static_cast<void*>(entry), fn_ptr(entry->handler), entry->data, sep(entry),
         text(entry));
  sim_event_handler_fn handler = entry->handler;
  void* data = entry->data;
  // A handler may leave through sim_halt, which unwinds past this function, so nothing that has to
  // happen can be placed after the call.
  recycle_entry(sd, entry);
  handler(sd, data);
}

template <typename T>
uint64_t read_host_value(const void* p) {
  // Copying instead of dereferencing allows an address that is not aligned for T.
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The bytes are first read in host order and then swapped if needed. Bytes 12 34 (hex) of width 2
// read as 0x3412; order 1 turns that into 0x1234, and order 2 leaves it.
uint64_t convert_value(const unsigned char* bytes, int width, int order) {
  // order: 0 target, 1 big, 2 little, 3 host
  uint64_t v = 0;
  switch (width) {
    case 1: return bytes[0];
    case 2: v = read_host_value<uint16_t>(bytes); break;
    case 4: v = read_host_value<uint32_t>(bytes); break;
    default: v = read_host_value<uint64_t>(bytes); break;
  }
  switch (order) {
    case 0:
      if (width == 2) return sim_endian_target_to_host_2(uint16_t(v));
      if (width == 4) return sim_endian_target_to_host_4(uint32_t(v));
      return sim_endian_target_to_host_8(v);
    case 1:
      if (width == 2) return sim_endian_from_big_2(uint16_t(v));
      if (width == 4) return sim_endian_from_big_4(uint32_t(v));
      return sim_endian_from_big_8(v);
    default:
      return v;
  }
}

// Tells whether a watch is satisfied now. The kind number encodes both source and width, so the
// numbering must stay in blocks of four: kind 7 gives group 6 / 4 = 1, a big-endian core watch,
// and width 1 << (6 % 4) = 4 bytes.
bool sim_watch_valid(sim_state* sd, sim_event_entry* to_do) {
  int kind = to_do->watching;
  if (kind >= 1 && kind <= 24) {
    int group = (kind - 1) / 4;  // 0-2 core, 3-5 host
    int width = 1 << ((kind - 1) % 4);
    unsigned char bytes[8] = {};
    if (group < 3) {
      // A short read from the core counts as not satisfied, whatever is_within says, so the watch
      // stays armed until the address becomes readable.
      if (sim_core_read_bytes(sd, nullptr, to_do->core_map, bytes, to_do->core_addr,
                              unsigned(width)) != unsigned(width))
        return false;
    } else {
      std::memcpy(bytes, to_do->host_addr, size_t(width));
    }
    static const int orders[6] = {0, 1, 2, 3, 1, 2};
    uint64_t value = convert_value(bytes, width, orders[group]);
    // Values narrower than 8 bytes are compared with the 32-bit bounds, 8-byte values with the
    // 64-bit ones. Comparing with is_within inverts the test when it is 0: for bounds 10 to 20 and
    // value 25 the range test is false, false == false holds, and the watch fires.
    if (width < 8) {
      uint32_t v = uint32_t(value);
      return (to_do->lb <= v && v <= to_do->ub) == (to_do->is_within != 0);
    }
    return (to_do->lb64 <= value && value <= to_do->ub64) == (to_do->is_within != 0);
  }
  if (kind == SIM_EVENTS_WATCH_PC) {
    uint64_t pc = uint32_t(sim_processor_pc_read(sd->processor));
    return (to_do->lb64 <= pc && pc <= to_do->ub64) == (to_do->is_within != 0);
  }
  // The deadline was made absolute when the watch was set, so reaching it is enough; it does not
  // have to be met exactly.
  if (kind == SIM_EVENTS_WATCH_CLOCK)
    return sim_events_elapsed_time(sd) >= int64_t(to_do->wallclock);
  sim_io_fatal_error(sd, "sim_watch_valid - bad switch");
}

// Setting work_pending makes the next tick report work even if no timer is near. Without it the
// new watch would stay untested until the next timer fell due.
void push_watch(sim_state* sd, sim_event_entry* entry) {
  entry->next = sd->events.watchpoints;
  sd->events.watchpoints = entry;
  sd->events.work_pending = 1;
}

}  // namespace

sim_outcome sim_events_uninstall(sim_state*) { return SIM_OUTCOME_OK; }

sim_outcome sim_events_init(sim_state* sd) {
  sim_event_queue* events = &sd->events;
  events->nr_held = 0;
  // The held slots are allocated once and kept when init runs again; in that case just their count
  // is reset.
  if (events->held == nullptr)
    events->held = static_cast<sim_event_entry*>(
        sim_zalloc(sizeof(sim_event_entry) * SIM_EVENTS_NR_HELD));
  // Entries left from an earlier run go to the free list, so tags obtained before this call are no
  // longer valid.
  for (sim_event_entry** list = &events->queue; list != nullptr;
       list = next_event_queue(sd, list)) {
    while (sim_event_entry* e = *list) {
      *list = e->next;
      recycle_entry(sd, e);
    }
  }
  // The first resume dispatches before any processor has run, and sim_events_preprocess requires a
  // nonzero tick count there. One tick at time 0 covers the events due at time 0.
  events->nr_ticks_to_process = 1;
  events->elapsed_wallclock = 0;
  events->resume_wallclock = 0;
  events->time_of_event = 0;
  events->time_from_event = 0;
  // This seeds the queue with the poll event, which reschedules itself. The time fields must be
  // reset before it, because scheduling computes the due time from them.
  sim_events_schedule_ticks(sd, 0, sim_events_poll, sd);
  SIM_ASSERT_TEXT(sd, events->queue != nullptr, "events->queue != NULL");
  return SIM_OUTCOME_OK;
}

static sim_outcome sim_events_resume(sim_state* sd) {
  sim_event_queue* events = &sd->events;
  // Zero means the clock is stopped, so this catches a second resume without a suspend in between.
  SIM_ASSERT_TEXT(sd, events->resume_wallclock == 0, "events->resume_wallclock == 0");
  events->resume_wallclock = int64_t(sim_elapsed_time_get());
  return SIM_OUTCOME_OK;
}

static sim_outcome sim_events_suspend(sim_state* sd) {
  sim_event_queue* events = &sd->events;
  SIM_ASSERT_TEXT(sd, events->resume_wallclock != 0, "events->resume_wallclock != 0");
  // Just the time between resume and suspend is added up, so wall-clock watches do not advance
  // while the simulation is stopped.
  events->elapsed_wallclock += int64_t(sim_elapsed_time_since((unsigned long)events->resume_wallclock));
  events->resume_wallclock = 0;
  return SIM_OUTCOME_OK;
}

// Entries are reused across instances only through their own free list;
// at teardown everything is released.
static sim_outcome sim_events_release(sim_state* sd) {
  sim_event_queue* events = &sd->events;
  // The free list is released along with the active ones, since recycled entries are still owned
  // by this queue.
  for (sim_event_entry** list : {&events->queue, &events->watchpoints,
                                 &events->watchedpoints, &events->free_list}) {
    while (sim_event_entry* e = *list) {
      *list = e->next;
      free(e->trace);
      free(e);
    }
  }
  free(events->held);
  // Clearing the pointer matters to sim_events_schedule_after_signal, which drops a request when
  // there are no held slots.
  events->held = nullptr;
  return SIM_OUTCOME_OK;
}

sim_outcome sim_events_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_module_add_uninstall_hook(sd, sim_events_release);
  sim_module_add_uninstall_hook(sd, sim_events_uninstall);
  sim_module_add_init_hook(sd, sim_events_init);
  sim_module_add_resume_hook(sd, sim_events_resume);
  sim_module_add_suspend_hook(sd, sim_events_suspend);
  return SIM_OUTCOME_OK;
}

// Ticking lowers time_from_event and so raises the result: with 10 and 4 the time is 6, and one
// tick later 10 - 3 = 7.
int64_t sim_events_time(sim_state* sd) {
  return sd->events.time_of_event - sd->events.time_from_event;
}

int64_t sim_events_elapsed_time(sim_state* sd) {
  int64_t elapsed = sd->events.elapsed_wallclock;
  // During a run the current stretch has not been added to the total yet, so it is measured here.
  if (sd->events.resume_wallclock != 0)
    elapsed += int64_t(sim_elapsed_time_since((unsigned long)sd->events.resume_wallclock));
  return elapsed;
}

// Gives the ticks left for a timer, or 0 for a null tag. Watches leave time_of_event at zero, so
// the result has no meaning for them.
int64_t sim_events_remain_time(sim_state* sd, sim_event_entry* tag) {
  if (tag == nullptr) return 0;
  return tag->time_of_event - sim_events_time(sd);
}

sim_event_entry* sim_events_schedule_ticks(sim_state* sd, int64_t delta,
                                           sim_event_handler_fn handler, void* data) {
  return sim_events_schedule_tracef(sd, delta, handler, data, nullptr);
}

sim_event_entry* sim_events_schedule_tracef(sim_state* sd, int64_t delta,
                                            sim_event_handler_fn handler, void* data,
                                            const char* format, ...) {
  va_list args;
  va_start(args, format);
  sim_event_entry* e = sim_events_schedule_vtracef(sd, delta, handler, data, format, args);
  va_end(args);
  return e;
}

sim_event_entry* sim_events_schedule_vtracef(sim_state* sd, int64_t delta,
                                             sim_event_handler_fn handler, void* data,
                                             const char* format, va_list args) {
  sim_event_queue* events = &sd->events;
  sim_event_entry* entry = take_entry(sd);
  entry->data = data;
  entry->handler = handler;
  entry->watching = SIM_EVENTS_WATCH_TIMER;
  // The text is built just when tracing is on, which spares the formatting cost otherwise. It is
  // stored only on success because vasprintf leaves the pointer undefined on failure.
  if (format != nullptr && events_traced(sd)) {
    char* t = nullptr;
    if (vasprintf(&t, format, args) >= 0) entry->trace = t;
  }
  // A negative delta is fatal, as the entry would be due before the current time. Zero is allowed
  // and means the next dispatch, or the current one when called from a handler.
  if (delta < 0) sim_io_fatal_error(sd, "what is past is past!\n");
  int64_t now = sim_events_time(sd);
  entry->time_of_event = now + delta;
  sim_event_entry** prev = &events->queue;
  // Keeps the queue sorted by due time. Because the comparison includes equality, entries with the
  // same time run in the order they were scheduled: a new 8 put into 5, 8, 9 goes between 8 and 9.
  for (sim_event_entry* curr = *prev; curr != nullptr && curr->time_of_event <= entry->time_of_event;
       curr = *prev) {
    SIM_ASSERT_TEXT(sd, curr->next == nullptr || curr->time_of_event <= curr->next->time_of_event,
                    "curr->next == NULL || curr->time_of_event <= curr->next->time_of_event");
    prev = &curr->next;
  }
  entry->next = *prev;
  *prev = entry;
  // The new entry may have become the head, so the distance to the next event has to be
  // recomputed.
  update_time_from_event(sd);
  ETRACE(sd, "event scheduled at %li - tag %p - time %li, handler %p, data %p%s%s\n",
         long(now), static_cast<void*>(entry), long(entry->time_of_event), fn_ptr(handler),
         data, sep(entry), text(entry));
  return entry;
}

// Made for host signal handlers: it takes a preallocated slot instead of allocating an entry or
// touching the sorted queue, which the interrupted code may be changing. sim_events_dispatch_due
// later moves the slot into the queue.
void sim_events_schedule_after_signal(sim_state* sd, int64_t delta,
                                      sim_event_handler_fn handler, void* data) {
  sim_event_queue* events = &sd->events;
  sim_event_entry* slot;
  {
    signals_blocked guard;
    // A full set of held slots already carries a pending request: further
    // requests until the next dispatch add nothing.
    if (events->held == nullptr || events->nr_held >= SIM_EVENTS_NR_HELD) return;
    slot = &events->held[events->nr_held];
    events->nr_held = events->nr_held + 1;
    slot->data = data;
    slot->handler = handler;
    // The field holds a relative delay while the request is held; it becomes an absolute time when
    // dispatch schedules it.
    slot->time_of_event = delta;
    slot->next = nullptr;
    events->work_pending = 1;
  }
  ETRACE(sd, "signal scheduled at %li - tag %p - time %li, handler %p, data %p\n",
         long(sim_events_time(sd)), static_cast<void*>(slot), long(delta), fn_ptr(handler),
         data);
}

sim_event_entry* sim_events_watch_clock(sim_state* sd, unsigned milliseconds,
                                        sim_event_handler_fn handler, void* data) {
  sim_event_entry* e = take_entry(sd);
  e->watching = SIM_EVENTS_WATCH_CLOCK;
  e->data = data;
  e->handler = handler;
  // The delay is turned into a deadline on the elapsed clock: 100 ms requested at 250 ms gives
  // 350.
  e->wallclock = uint32_t(milliseconds + sim_events_elapsed_time(sd));
  push_watch(sd, e);
  ETRACE(sd, "event watching clock at %li - tag %p - wallclock %u, handler %p, data %p\n",
         long(sim_events_time(sd)), static_cast<void*>(e), e->wallclock, fn_ptr(handler),
         data);
  return e;
}

// Fires when the program counter is inside the bounds, both ends included, or outside them if
// is_within is 0. The test uses the 64-bit bounds; the 32-bit copies serve the trace line.
sim_event_entry* sim_events_watch_pc(sim_state* sd, int is_within, uint64_t lb, uint64_t ub,
                                     sim_event_handler_fn handler, void* data) {
  sim_event_entry* e = take_entry(sd);
  e->watching = SIM_EVENTS_WATCH_PC;
  e->data = data;
  e->handler = handler;
  e->is_within = is_within != 0;
  e->lb = uint32_t(lb);
  e->ub = uint32_t(ub);
  e->lb64 = lb;
  e->ub64 = ub;
  push_watch(sd, e);
  ETRACE(sd, "event watching pc at %li - tag %p - pc 0x%x..0x%x, handler %p, data %p\n",
         long(sim_events_time(sd)), static_cast<void*>(e), e->lb, e->ub, fn_ptr(handler),
         data);
  return e;
}

// Maps byte order and width to a kind number, relying on the kinds for 1, 2, 4 and 8 bytes being
// consecutive; a 4-byte watch is first + 2. An unknown order selects the family passed as
// first_target, and another width is fatal.
static int watch_kind(sim_state* sd, int first_target, int first_big, int first_little,
                      sim_byte_order order, int nr_bytes, const char* who) {
  int first;
  switch (order) {
    case SIM_BIG_ENDIAN: first = first_big; break;
    case SIM_LITTLE_ENDIAN: first = first_little; break;
    case SIM_UNKNOWN_ENDIAN: first = first_target; break;
    default: sim_io_fatal_error(sd, "%s - invalid byte order", who);
  }
  switch (nr_bytes) {
    case 1: return first;
    case 2: return first + 1;
    case 4: return first + 2;
    case 8: return first + 3;
    default: sim_io_fatal_error(sd, "%s - invalid nr bytes", who);
  }
}

// Shared by host and core watches; the caller passes null or zero for the address it does not use.
// Both bound widths are filled because sim_watch_valid picks one by the width of the value.
static sim_event_entry* watch_memory(sim_state* sd, int kind, void* host_addr,
                                     sim_address core_addr, unsigned core_map,
                                     int is_within, uint64_t lb, uint64_t ub,
                                     sim_event_handler_fn handler, void* data) {
  sim_event_entry* e = take_entry(sd);
  e->watching = kind;
  e->host_addr = host_addr;
  e->core_addr = core_addr;
  e->core_map = core_map;
  e->data = data;
  e->handler = handler;
  e->is_within = is_within != 0;
  e->lb = uint32_t(lb);
  e->ub = uint32_t(ub);
  e->lb64 = lb;
  e->ub64 = ub;
  push_watch(sd, e);
  ETRACE(sd,
         "event watching host at %li - tag %p - host-addr %p, 0x%x..0x%x, handler %p, "
         "data %p\n",
         long(sim_events_time(sd)), static_cast<void*>(e), e->host_addr, e->lb, e->ub,
         fn_ptr(handler), data);
  return e;
}

// The host address is kept and read again at later dispatches, so the memory must stay valid until
// the watch fires or is cancelled. Here an unknown byte order means host order.
sim_event_entry* sim_events_watch_sim(sim_state* sd, void* host_addr, int nr_bytes,
                                      sim_byte_order byte_order, int is_within, uint64_t lb,
                                      uint64_t ub, sim_event_handler_fn handler, void* data) {
  int kind = watch_kind(sd, SIM_EVENTS_WATCH_HOST_1, SIM_EVENTS_WATCH_HOST_BIG_1,
                        SIM_EVENTS_WATCH_HOST_LITTLE_1, byte_order, nr_bytes,
                        "sim_events_watch_sim");
  return watch_memory(sd, kind, host_addr, 0, 0, is_within, lb, ub, handler, data);
}

// The address is not read here but at dispatch, so a watch may be set on core memory that is not
// mapped yet. An unknown byte order means target order.
sim_event_entry* sim_events_watch_core(sim_state* sd, sim_address core_addr,
                                       unsigned core_map, int nr_bytes,
                                       sim_byte_order byte_order, int is_within, uint64_t lb,
                                       uint64_t ub, sim_event_handler_fn handler, void* data) {
  int kind = watch_kind(sd, SIM_EVENTS_WATCH_CORE_TARGET_1, SIM_EVENTS_WATCH_CORE_BIG_1,
                        SIM_EVENTS_WATCH_CORE_LITTLE_1, byte_order, nr_bytes,
                        "sim_events_watch_core");
  return watch_memory(sd, kind, nullptr, core_addr, core_map, is_within, lb, ub, handler,
                      data);
}

// Looks for the tag in the timer queue and both watch lists; null or an entry not found there is
// just traced. A tag is dead once its event has been issued, and since entries are reused, a stale
// one could match a newer event.
void sim_events_cancel(sim_state* sd, sim_event_entry* tag) {
  sim_event_queue* events = &sd->events;
  if (tag != nullptr) {
    for (sim_event_entry** list = &events->queue; list != nullptr;
         list = next_event_queue(sd, list)) {
      // Walking the links rather than the entries lets the head and a middle entry be removed in
      // the same way.
      for (sim_event_entry** prev = list; *prev != nullptr; prev = &(*prev)->next) {
        if (*prev != tag) continue;
        *prev = tag->next;
        ETRACE(sd,
               "event/watch descheduled at %li - tag %p - time %li, handler %p, data "
               "%p%s%s\n",
               long(sim_events_time(sd)), static_cast<void*>(tag), long(tag->time_of_event),
               fn_ptr(tag->handler), tag->data, sep(tag), text(tag));
        // The trace line above must come first, because recycling frees the text it prints.
        recycle_entry(sd, tag);
        update_time_from_event(sd);
        SIM_ASSERT_TEXT(sd, (events->time_from_event >= 0) == (events->queue != nullptr),
                        "(events->time_from_event >= 0) == (events->queue != NULL)");
        return;
      }
    }
  }
  ETRACE(sd, "event/watch descheduled at %li - tag %p - not found\n",
         long(sim_events_time(sd)), static_cast<void*>(tag));
}

// Returns 0 when n ticks pass without work, otherwise 1, and then the caller has to dispatch. With
// a distance of 3, three single ticks count down to 0 and return 0; the fourth returns 1.
int sim_events_tick_many(sim_state* sd, int n) {
  sim_event_queue* events = &sd->events;
  SIM_ASSERT_TEXT(sd, n > 0, "n > 0");
  if (events->work_pending == 0 && events->time_from_event >= n) {
    events->time_from_event -= n;
    return 0;
  }
  // Time does not advance on this path. The ticks are collected here and applied at the end of
  // sim_events_dispatch_due.
  events->nr_ticks_to_process += n;
  return 1;
}

void sim_events_slip(sim_state* sd, int ticks) {
  sim_event_queue* events = &sd->events;
  SIM_ASSERT_TEXT(sd, ticks > 0, "slip > 0");
  // A slip may jump past a timer, so the next tick is forced to report work. With distance 2 and
  // slip 5 the distance becomes -3, and the timer still counts as due because dispatch compares
  // absolute times.
  if (events->time_from_event < ticks) events->work_pending = 1;
  events->time_from_event -= ticks;
}

void sim_events_dispatch_due(sim_state* sd) {
  sim_event_queue* events = &sd->events;
  int64_t now = sim_events_time(sd);
  // Cleared before any work is looked at, so a request that arrives during the dispatch sets it
  // again and is not lost.
  events->work_pending = 0;

  if (events->nr_held > 0) {
    // Signals stay blocked until the count is reset; a request added between the loop and the
    // reset would otherwise be dropped.
    signals_blocked guard;
    for (int i = 0; i < events->nr_held; ++i) {
      sim_event_entry* slot = &events->held[i];
      sim_events_schedule_tracef(sd, slot->time_of_event, slot->handler, slot->data,
                                 nullptr);
    }
    events->nr_held = 0;
  }

  // Each watch is taken off the list before its test, so a handler can schedule or cancel freely.
  // Unsatisfied ones are parked on watchedpoints, which lets the loop end; cancel searches that
  // list too.
  while (sim_event_entry* to_do = events->watchpoints) {
    events->watchpoints = to_do->next;
    if (sim_watch_valid(sd, to_do)) {
      issue(sd, to_do, now);
    } else {
      to_do->next = events->watchedpoints;
      events->watchedpoints = to_do;
    }
  }

  // With now 10 and one tick to process, an event at 10 is due and one at 11 waits. The head is
  // removed and the time pair updated before the handler runs, so a handler that schedules,
  // cancels or halts finds a consistent queue.
  while (events->queue != nullptr &&
         events->queue->time_of_event < now + events->nr_ticks_to_process) {
    sim_event_entry* to_do = events->queue;
    events->queue = to_do->next;
    update_time_from_event(sd);
    issue(sd, to_do, now);
  }

  events->watchpoints = events->watchedpoints;
  events->watchedpoints = nullptr;
  // As long as a watch is waiting, the next tick must report work so that the watch is tested
  // again.
  if (events->watchpoints != nullptr) events->work_pending = 1;

  // An empty queue has distance -1 and would fail here, which is why the poll event has to put
  // itself back each time.
  SIM_ASSERT_TEXT(sd, events->time_from_event >= events->nr_ticks_to_process,
                  "events->time_from_event >= events->nr_ticks_to_process");
  // Time moves on once the handlers are done, so they all saw the old time: with time 10 and the
  // next event at 15, one tick changes the distance from 5 to 4 and the time to 11. A halt inside
  // a handler skips this and leaves the tick count for the next resume.
  events->time_from_event -= events->nr_ticks_to_process;
  events->nr_ticks_to_process = 0;
}

// Picks up where the last run stopped. If events ran last, their dispatch was cut short or has not
// happened yet, so it runs without a new tick. If a processor ran last and events are next,
// dispatch follows only when the tick calls for it.
void sim_events_preprocess(sim_state* sd, int events_were_last, int events_were_next) {
  sim_event_queue* events = &sd->events;
  if (events_were_last) {
    SIM_ASSERT_TEXT(sd, events->nr_ticks_to_process != 0, "events->nr_ticks_to_process != 0");
    SIM_ASSERT_TEXT(sd, events_were_next, "events_were_next");
    sim_events_dispatch_due(sd);
  } else if (events_were_next) {
    if (sim_events_tick_due(sd)) sim_events_dispatch_due(sd);
  }
}

void sim_events_poll(sim_state* sd, void* data) {
  // Rescheduling comes first, so the queue is not left empty even if the poll ends in a halt.
  sim_events_schedule_ticks(sd, 4096, sim_events_poll, data);
  sim_io_poll_quit(sd);
}
