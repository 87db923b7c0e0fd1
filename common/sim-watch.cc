// Watchpoints: the watch options (a fixed table and one generated entry
// per type and action), arming each watchpoint as an event or a watch of
// the event queue, firing, listing and deleting.
#include "common/sim-watch.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>

#include "common/sim-main.h"

namespace {

// Turns watch options into list entries, arms each one with the event queue and runs its action
// when it fires. Installing the module generates one option per pair of watch type and action,
// with both packed into the option's number. Parsing unpacks that number, appends an entry and
// arms it through handle_watchpoint. The queue later calls sim_watch_event with the entry, which
// re-arms or deletes it before the action is taken. The list, the interrupt names and the
// generated table are shared through the instance's watchpoint settings.
enum watch_option_value : int {
  OPTION_WATCH_DELETE = 130,
  OPTION_WATCH_INFO = 131,
  OPTION_WATCH_OP = 135,  // first generated entry
};

const char* const kDefaultInterruptNames[] = {"int", nullptr};
const char* const kTypeNames[] = {"pc", "clock", "cycles"};

const sim_option watch_options[] = {
    {"watch-delete", SIM_REQUIRED_ARGUMENT, nullptr, OPTION_WATCH_DELETE, 0,
     "IDENT|all|pc|cycles|clock", "Delete a watchpoint", sim_watch_parse_option, nullptr},
    {"watch-info", SIM_NO_ARGUMENT, nullptr, OPTION_WATCH_INFO, 0, nullptr,
     "List scheduled watchpoints", sim_watch_parse_option, nullptr},
    {nullptr, 0, nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

sim_watch_settings& watch_of(sim_state* sd) { return sd->watchpoints; }

const char* type_name(int type) {
  return type >= 0 && type < SIM_WATCHPOINT_TYPE_COUNT ? kTypeNames[type] : "(invalid-type)";
}

// Indexes below nr_interrupts name an interrupt, and the one just past them stands for the
// built-in breakpoint action.
const char* action_name(const sim_watch_settings& w, int action) {
  if (action < 0) return "(invalid-interrupt)";
  if (action < w.nr_interrupts) return w.interrupt_names[action];
  return "breakpoint";
}

sim_outcome sim_watch_init(sim_state* sd) {
  for (sim_watch_entry* e = watch_of(sd).points; e != nullptr; e = e->next)
    handle_watchpoint(sd, e);
  return SIM_OUTCOME_OK;
}

// Unlinks, cancels and frees every entry the predicate selects.
template <class Pred>
bool delete_if(sim_state* sd, Pred pred) {
  bool deleted = false;
  // Holds the address of the pointer that leads to the current entry, so removing the head needs
  // no special case. After a removal it stays put, because it already leads to the next entry.
  sim_watch_entry** link = &watch_of(sd).points;
  while (*link != nullptr) {
    sim_watch_entry* e = *link;
    if (pred(*e)) {
      *link = e->next;
      sim_events_cancel(sd, e->event);
      std::free(e);
      deleted = true;
    } else {
      link = &e->next;
    }
  }
  return deleted;
}

void list_watchpoints(sim_state* sd) {
  const sim_watch_settings& w = watch_of(sd);
  sim_io_printf_stdout(sd, "Watchpoints:\n");
  for (const sim_watch_entry* e = w.points; e != nullptr; e = e->next) {
    sim_io_printf_stdout(sd, "%3d: watch %s %s ", e->ident, type_name(e->type),
                         action_name(w, e->interrupt_number));
    // The marks mirror the option syntax: `+' for periodic and `!' for a negated test. The second
    // value appears only if it differs from the first, so a single address prints once.
    if (e->periodic) sim_io_printf_stdout(sd, "+");
    if (!e->is_within) sim_io_printf_stdout(sd, "!");
    sim_io_printf_stdout(sd, "0x%lx", (unsigned long)e->arg0);
    if (e->arg1 != e->arg0) sim_io_printf_stdout(sd, ",0x%lx", (unsigned long)e->arg1);
    sim_io_printf_stdout(sd, "\n");
  }
}

// An argument starting with a digit is an ident; otherwise it must be "all" or a type word, in
// either case. Deleting "all" succeeds even on an empty list, whereas an ident or type that
// matches nothing is reported and fails.
sim_outcome delete_watchpoints(sim_state* sd, const char* arg) {
  if (arg == nullptr) arg = "";
  if (std::isdigit(static_cast<unsigned char>(arg[0]))) {
    // Base 0 accepts C prefixes, so "0x10" means ident 16 and "010" means ident 8.
    const int ident = int(std::strtoul(arg, nullptr, 0));
    if (!sim_watch_delete(sd, ident, SIM_WATCHPOINT_INVALID)) {
      sim_io_printf_stderr(sd, "Watchpoint %d not found\n", ident);
      return SIM_OUTCOME_FAIL;
    }
    return SIM_OUTCOME_OK;
  }
  if (strcasecmp(arg, "all") == 0) {
    delete_if(sd, [](const sim_watch_entry&) { return true; });
    return SIM_OUTCOME_OK;
  }
  static const struct {
    const char* word;
    int type;
    const char* none;
  } kTypes[] = {
      {"pc", SIM_WATCHPOINT_PC, "No PC watchpoints found\n"},
      {"clock", SIM_WATCHPOINT_CLOCK, "No CLOCK watchpoints found\n"},
      {"cycles", SIM_WATCHPOINT_CYCLES, "No CYCLES watchpoints found\n"},
  };
  for (const auto& t : kTypes) {
    if (strcasecmp(arg, t.word) != 0) continue;
    if (!sim_watch_delete(sd, -1, t.type)) {
      sim_io_printf_stderr(sd, "%s", t.none);
      return SIM_OUTCOME_FAIL;
    }
    return SIM_OUTCOME_OK;
  }
  sim_io_printf_stderr(sd, "Unknown watchpoint type `%s'\n", arg);
  return SIM_OUTCOME_FAIL;
}

sim_outcome create_watchpoint(sim_state* sd, int value, const char* arg) {
  sim_watch_settings& w = watch_of(sd);
  // Undoes the packing done in build_generated_table. With one interrupt name the divisor is 2, so
  // value 138 gives 3, hence type 1 and action 1, the breakpoint. The number of names must not
  // change once the table is built, or existing option numbers would decode to other pairs.
  const int e = value - OPTION_WATCH_OP;
  const int type = e / (w.nr_interrupts + 1);
  const int action = e % (w.nr_interrupts + 1);
  SIM_ASSERT_TEXT(sd, type >= 0 && type < SIM_WATCHPOINT_TYPE_COUNT,
                  "type >= 0 && type < nr_watchpoint_types");

  auto* entry = static_cast<sim_watch_entry*>(sim_zalloc(sizeof(sim_watch_entry)));
  // The pre-increment makes idents start at 1 in a zeroed settings block, and deleting an entry
  // does not free its number for reuse. Appending at the tail keeps the listing in creation order.
  entry->ident = ++w.last_ident;
  entry->type = type;
  entry->interrupt_number = action;
  entry->is_within = 1;
  entry->periodic = 0;
  sim_watch_entry** link = &w.points;
  while (*link != nullptr) link = &(*link)->next;
  *link = entry;

  const char* s = arg != nullptr ? arg : "";
  // Accepts the two marks in any order and number before the value. For "!0x1000,0x1fff" the entry
  // gets is_within 0, arg0 0x1000 and arg1 0x1fff.
  for (;; ++s) {
    if (*s == '!')
      entry->is_within = 0;
    else if (*s == '+')
      entry->periodic = 1;
    else
      break;
  }
  char* end = nullptr;
  entry->arg0 = std::strtoull(s, &end, 0);
  // Without a comma the range collapses to the one value. Text that has no number parses as 0, as
  // does a null argument.
  entry->arg1 = entry->arg0;
  if (end != nullptr && *end == ',') entry->arg1 = std::strtoull(end + 1, nullptr, 0);
  handle_watchpoint(sd, entry);
  return SIM_OUTCOME_OK;
}

// The generated table: three hidden entries per action, the first three
// carrying the visible help.
sim_option* build_generated_table(sim_state* sd) {
  const sim_watch_settings& w = watch_of(sd);
  const int n = w.nr_interrupts;
  const int count = 3 * (n + 1);
  // The extra zeroed entry ends the table; sim_watch_release relies on its null name to stop.
  auto* table = static_cast<sim_option*>(sim_zalloc(sizeof(sim_option) * size_t(count + 1)));
  for (int a = 0; a <= n; ++a) {
    const char* action = a < n ? w.interrupt_names[a] : "breakpoint";
    for (int type = 0; type < SIM_WATCHPOINT_TYPE_COUNT; ++type) {
      sim_option& o = table[3 * a + type];
      char* name = nullptr;
      if (asprintf(&name, "watch-%s-%s", kTypeNames[type], action) < 0) {
        // Only the names built so far are freed: entries are filled in index order, so those below
        // the current index own a string.
        for (int i = 0; i < 3 * a + type; ++i) std::free(const_cast<char*>(table[i].name));
        std::free(table);
        return nullptr;
      }
      o.name = name;
      o.has_arg = SIM_REQUIRED_ARGUMENT;
      // The number groups by type while the table position groups by action. With two interrupt
      // names, type 2 and action 1 sit at index 5 but get 135 + 2 * 3 + 1 = 142, which decodes as
      // 7 / 3 = 2 and 7 % 3 = 1.
      o.val = OPTION_WATCH_OP + type * (n + 1) + a;
      o.handler = sim_watch_parse_option;
      o.help_text = "";
      o.help_name = "";
    }
  }
  std::string cycles_help =
      "Watch the simulator, take ACTION in COUNT cycles (`+' for every COUNT cycles), "
      "ACTION is";
  for (int a = 0; a <= n; ++a) {
    cycles_help += ' ';
    cycles_help += a < n ? w.interrupt_names[a] : "breakpoint";
  }
  // One help row describes a whole family of options, so the first three entries carry the rows
  // whatever their own names are.
  table[0].help_name = "watch-cycles-ACTION";
  table[0].arg_text = "[+]COUNT";
  // This text lists the actual action names and has to be copied to the heap, as the string is
  // local. The help in the other entries is literal and must not be freed.
  table[0].help_text = strdup(cycles_help.c_str());
  table[1].help_name = "watch-pc-ACTION";
  table[1].arg_text = "[!]ADDRESS";
  table[1].help_text =
      "Watch the PC, take ACTION when matches ADDRESS (in range ADDRESS,ADDRESS), `!' "
      "negates test";
  table[2].help_name = "watch-clock-ACTION";
  table[2].arg_text = "[+]MILLISECONDS";
  table[2].help_text =
      "Watch the clock, take ACTION after MILLISECONDS (`+' for every MILLISECONDS)";
  return table;
}

}  // namespace

sim_outcome sim_watch_install_module(sim_state* sd) {
  SIM_CHECK_MAGIC(sd);
  sim_module_add_init_hook(sd, sim_watch_init);
  sim_options_add_table(sd, nullptr, watch_options);
  sim_watch_settings& w = watch_of(sd);
  // A model that wants its own interrupt names or handler has to set them before this call. The
  // defaults must be in place before the table is generated, since its entries are built from the
  // names.
  if (w.interrupt_names == nullptr) {
    w.interrupt_names = kDefaultInterruptNames;
    w.nr_interrupts = 1;
  }
  if (w.interrupt_handler == nullptr) w.interrupt_handler = sim_watch_default_interrupt;
  sim_option* table = build_generated_table(sd);
  if (table == nullptr) return SIM_OUTCOME_FAIL;
  // Kept so that sim_watch_release can free the table and its strings.
  w.generated_options = table;
  sim_options_add_table(sd, nullptr, table);
  return SIM_OUTCOME_OK;
}

sim_outcome sim_watch_parse_option(sim_state* sd, sim_processor* cpu, int opt,
                                   const char* arg, int is_command) {
  // Every number from OPTION_WATCH_OP upward is taken as a generated option, so a new fixed option
  // needs a number below 135.
  if (opt >= OPTION_WATCH_OP) return create_watchpoint(sd, opt, arg);
  switch (opt) {
    case OPTION_WATCH_DELETE:
      return delete_watchpoints(sd, arg);
    case OPTION_WATCH_INFO:
      list_watchpoints(sd);
      return SIM_OUTCOME_OK;
    default:
      sim_io_printf_stderr(sd, "Unknown watch option %d\n", opt);
      return SIM_OUTCOME_FAIL;
  }
}

// Registers the entry itself as callback data, so it must stay allocated while armed. The new
// handle replaces entry->event and is what delete_if cancels. Only the PC case passes on is_within
// and arg1; for clock and cycles a `!' or a second value is stored and listed but does not affect
// arming.
void handle_watchpoint(sim_state* sd, sim_watch_entry* entry) {
  switch (entry->type) {
    case SIM_WATCHPOINT_CYCLES:
      entry->event = sim_events_schedule_ticks(sd, int64_t(entry->arg0), sim_watch_event, entry);
      break;
    case SIM_WATCHPOINT_CLOCK:
      entry->event = sim_events_watch_clock(sd, unsigned(entry->arg0), sim_watch_event, entry);
      break;
    case SIM_WATCHPOINT_PC:
      entry->event = sim_events_watch_pc(sd, entry->is_within, entry->arg0, entry->arg1,
                                         sim_watch_event, entry);
      break;
    default:
      sim_engine_abort(sd, nullptr, 0, "handle_watchpoint - internal error - bad switch");
  }
}

void sim_watch_event(sim_state* sd, void* data) {
  sim_watch_entry* entry = static_cast<sim_watch_entry*>(data);
  sim_watch_settings& w = watch_of(sd);
  // The entry may be freed below: take what the action needs first.
  const int action = entry->interrupt_number;
  if (entry->periodic) {
    // Arms the same entry again with its original arguments, so a cycles watch of 100 is scheduled
    // for another 100 ticks. It happens before the action, which may halt the run.
    handle_watchpoint(sd, entry);
  } else {
    const int ident = entry->ident;
    sim_watch_delete(sd, ident, SIM_WATCHPOINT_INVALID);
  }
  if (action == w.nr_interrupts)
    sim_halt(sd, nullptr, nullptr, 0, SIM_RUN_STOPPED, SIMSIG_INT);
  // Passes the address of the slot rather than the string, so a handler can work out the
  // interrupt's index from its position in the array.
  w.interrupt_handler(sd, &w.interrupt_names[action]);
}

// Selects by ident or by type, with -1 switching a criterion off. Returns whether anything was
// deleted; one type may remove several entries.
bool sim_watch_delete(sim_state* sd, int ident, int type) {
  return delete_if(sd, [ident, type](const sim_watch_entry& e) {
    return (ident != -1 && e.ident == ident) || (type != -1 && e.type == type);
  });
}

// Ignores which interrupt was named and stops with a trap signal at the current PC. The processor
// must exist, since its PC is read without a check.
void sim_watch_default_interrupt(sim_state* sd, const char* const* name) {
  sim_processor* cpu = sd->processor;
  sim_halt(sd, cpu, nullptr, sim_address(sim_processor_pc_read(cpu)), SIM_RUN_STOPPED,
           SIMSIG_TRAP);
}

// Frees the entries without cancelling their events, unlike delete_if, so no event may fire on
// them afterwards. Both pointers end up null, so a second call finds nothing to free.
void sim_watch_release(sim_state* sd) {
  sim_watch_settings& w = watch_of(sd);
  while (w.points != nullptr) {
    sim_watch_entry* next = w.points->next;
    std::free(w.points);
    w.points = next;
  }
  if (sim_option* table = w.generated_options) {
    for (sim_option* o = table; o->name != nullptr; ++o) std::free(const_cast<char*>(o->name));
    std::free(const_cast<char*>(table[0].help_text));  // the only built help
    std::free(table);
    w.generated_options = nullptr;
  }
}
