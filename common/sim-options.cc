// Option tables and command-line parsing: the lists of tables, one scan of
// the command line against all of them (a re-entrant scanner with the
// "+" ordering, unique-prefix long names and optional arguments), the
// end-of-options rules, the help printer and textual commands.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/sim-main.h"
#include "support/alloc.h"
#include "support/arg-vector.h"
#include "support/open-hash.h"

namespace {

// First occurrence of a long name (in list order) wins, for parsing and
// help.  The names are those of the option tables, which outlive it.
open_hash_table* sim_option_seen_names;

// Creates the table on first use and empties it afterwards. No delete function is given, since the
// table does not own the names.
void seen_names_clear() {
  if (sim_option_seen_names == nullptr)
    sim_option_seen_names = open_hash_create_or_exit(64, string_hash, string_equal, nullptr);
  else
    open_hash_clear(sim_option_seen_names);
}

// True the first time a name is offered since the last clear.
bool seen_names_first(const char* name) {
  // The lookup inserts on a miss, so an empty slot means a new name; storing the pointer marks it
  // as taken.
  void** slot = open_hash_find_slot(sim_option_seen_names, name, OPEN_HASH_INSERT);
  if (*slot != nullptr) return false;
  *slot = const_cast<char*>(name);
  return true;
}

// One long name as the scanner sees it. The code is an index into the targets vector of
// parse_words, not the value from the option table.
struct long_option {
  const char* name;
  int has_arg;
  int code;
};

// One code's target: handler, value and owning processor.
struct option_target {
  sim_option_handler_fn handler = nullptr;
  // The value the handler switches on, taken from the option table.
  int value = 0;
  sim_processor* owner = nullptr;
};

struct short_option {
  bool defined = false;
  int has_arg = 0;
};

// The scanner: getopt_long's rules for "+"-ordered scans, state local to
// one scan so that nested scans cannot disturb each other.
class option_scanner {
 public:
  // Keeps references to longs and shorts, so both must outlive the scanner. The argv vector must
  // end in NULL, and its first word is skipped as the program's name.
  option_scanner(char** argv, const std::vector<long_option>& longs,
                 const short_option (&shorts)[OPTION_FIRST_LONG])
      : argv_(argv), longs_(longs), shorts_(shorts) {
    while (argv_[argc_] != nullptr) ++argc_;
  }

  static constexpr int END = -1;
  // The code shares its range with the short letters, so no table may use '?' as an option letter.
  static constexpr int ERROR = '?';

  // Next option code, END, or ERROR (optopt()/bad_word() describe it).
  int next() {
    // Results describe the latest call only, so a caller has to read them before asking for the
    // next option.
    optarg_ = nullptr;
    optopt_ = 0;
    bad_word_ = nullptr;
    // A cluster is the unread rest of a word of short options: -vD yields v on one call and D on
    // the next. The next word is looked at once the cluster is used up.
    if (cluster_ == nullptr || *cluster_ == '\0') {
      cluster_ = nullptr;
      if (index_ >= argc_) return END;
      const char* word = argv_[index_];
      // The marker is consumed, which leaves index() on the word after it; parse_words looks one
      // word back to learn that it was there.
      if (std::strcmp(word, "--") == 0) {
        ++index_;
        return END;
      }
      // The first word that is not an option ends the scan, so options meant for the simulated
      // program are not taken here. A lone \"-\" counts as such a word.
      if (word[0] != '-' || word[1] == '\0') return END;
      if (word[1] == '-') return next_long(word);
      cluster_ = word + 1;
      ++index_;
    }
    return next_short();
  }

  int index() const { return index_; }
  const char* optarg() const { return optarg_; }
  // Nonzero only after a failed short option; for a failed long one bad_word() holds the text
  // instead.
  int optopt() const { return optopt_; }
  const char* bad_word() const { return bad_word_; }

 private:
  // Accepts an exact name or a prefix that fits one entry. Among the standard options,
  // --architecture is exact even though architecture-info starts the same way, while --load fits
  // both load-lma and load-vma and is refused.
  int next_long(const char* word) {
    // Moves past the option word first, so index_ already points at a possible separate argument.
    ++index_;
    const char* name = word + 2;
    const char* eq = std::strchr(name, '=');
    // Just the part before '=' is compared: for --endian=big the length is 6.
    size_t length = eq != nullptr ? size_t(eq - name) : std::strlen(name);
    const long_option* found = nullptr;
    bool ambiguous = false;
    for (const long_option& o : longs_) {
      if (std::strncmp(o.name, name, length) != 0) continue;
      if (o.name[length] == '\0') {  // exact match wins outright
        found = &o;
        ambiguous = false;
        break;
      }
      // The loop goes on after a partial match, because an exact one may still follow and clears
      // the ambiguity.
      if (found == nullptr)
        found = &o;
      else if (found->has_arg != o.has_arg || found->code != o.code)
        ambiguous = true;
    }
    if (found == nullptr || ambiguous) {
      bad_word_ = word;
      return ERROR;
    }
    if (eq != nullptr) {
      if (found->has_arg == SIM_NO_ARGUMENT) {
        bad_word_ = word;
        return ERROR;
      }
      // With '=' and nothing after it the argument is an empty string, not NULL.
      optarg_ = eq + 1;
    } else if (found->has_arg == SIM_REQUIRED_ARGUMENT) {
      if (index_ >= argc_) {
        bad_word_ = word;
        return ERROR;
      }
      // The next word is taken whatever it looks like, even if it begins with a dash. An optional
      // argument is accepted solely after '=', so a separate word is never taken for it.
      optarg_ = argv_[index_++];
    }
    return found->code;
  }

  int next_short() {
    // The cast keeps bytes above 127 from becoming negative indexes where char is signed.
    unsigned char c = static_cast<unsigned char>(*cluster_++);
    if (c >= OPTION_FIRST_LONG || !shorts_[c].defined) {
      optopt_ = c;
      return ERROR;
    }
    int has_arg = shorts_[c].has_arg;
    // The argument is the rest of the word or else the next word: -Ebig and -E big both give big,
    // and -vEL is v followed by E with L.
    if (has_arg == SIM_REQUIRED_ARGUMENT) {
      if (*cluster_ != '\0') {
        optarg_ = cluster_;
      } else if (index_ < argc_) {
        optarg_ = argv_[index_++];
      } else {
        optopt_ = c;
        cluster_ = nullptr;
        return ERROR;
      }
      cluster_ = nullptr;
    } else if (has_arg == SIM_OPTIONAL_ARGUMENT) {
      // An optional argument has to be attached to the letter; a following word is left for the
      // scan.
      if (*cluster_ != '\0') optarg_ = cluster_;
      cluster_ = nullptr;
    }
    return c;
  }

  char** argv_;
  int argc_ = 0;
  const std::vector<long_option>& longs_;
  const short_option (&shorts_)[OPTION_FIRST_LONG];
  int index_ = 1;
  const char* cluster_ = nullptr;
  const char* optarg_ = nullptr;
  int optopt_ = 0;
  const char* bad_word_ = nullptr;
};

// Codes 9 to 13 are tab, newline, vertical tab, form feed and carriage return. Unlike isspace, the
// result does not depend on the locale.
bool is_separator(char c) { return c == ' ' || (c >= 9 && c <= 13); }

// Scans argv against every table.  With set_program the words after the
// options name the program and its arguments (the command line); a command
// given as words leaves them alone.
sim_outcome parse_words(sim_state* sd, char** argv, bool set_program) {
  sim_processor* cpu = sd->processor;
  bool ok = true;

  std::vector<long_option> longs;
  // The slots below OPTION_FIRST_LONG are indexed by short letter. Long names are pushed behind
  // them, so the first long name gets the code OPTION_FIRST_LONG and the two kinds cannot collide.
  std::vector<option_target> targets(OPTION_FIRST_LONG);
  short_option shorts[OPTION_FIRST_LONG] = {};
  // Holds the prefixed processor names; longs points into them, so they are freed after the scan.
  std::vector<char*> owned_names;

  seen_names_clear();
  for (sim_option_table_link* link = sd->options; link != nullptr; link = link->next) {
    for (const sim_option* o = link->table; o->name != nullptr || o->short_letter != 0; ++o) {
      if (o->name != nullptr) {
        // The list has the newest table first, so a table registered later overrides an earlier
        // one for the same name. The skipped entry loses its short letter as well.
        if (!seen_names_first(o->name)) continue;
      } else if (o->short_letter != 0) {
        seen_names_clear();
      }
      if (o->short_letter != 0) {
        unsigned char c = static_cast<unsigned char>(o->short_letter);
        if (c < OPTION_FIRST_LONG) {
          shorts[c].defined = true;
          shorts[c].has_arg = o->has_arg;
          targets[c].handler = o->handler;
          // An entry without a value of its own passes its letter to the handler.
          targets[c].value = o->val != 0 ? o->val : c;
          targets[c].owner = nullptr;
        }
      }
      if (o->name != nullptr) {
        int code = int(targets.size());
        longs.push_back({o->name, o->has_arg, code});
        targets.push_back({o->handler, o->val, nullptr});
      }
    }
  }
  if (cpu != nullptr) {
    for (sim_option_table_link* link = cpu->options; link != nullptr; link = link->next) {
      for (const sim_option* o = link->table; o->name != nullptr || o->short_letter != 0; ++o) {
        // Processor options need a long name and may not have a letter, since only a name can
        // carry the processor prefix.
        if (o->name == nullptr || o->short_letter != 0) {
          sim_io_printf_stderr(sd, "internal error, short cpu specific option");
          ok = false;
          break;
        }
        // An option foo of processor cpu0 becomes --cpu0-foo on the command line.
        char* name = asprintf_or_exit("%s-%s", cpu->name, o->name);
        owned_names.push_back(name);
        int code = int(targets.size());
        longs.push_back({name, o->has_arg, code});
        targets.push_back({o->handler, o->val, cpu});
      }
    }
  }

  option_scanner scanner(argv, longs, shorts);
  for (;;) {
    int code = scanner.next();
    if (code == option_scanner::END) break;
    if (code == option_scanner::ERROR) {
      // A failed short option is reported as a dash and its letter, a failed long one by the whole
      // word.
      char letter[3] = {'-', char(scanner.optopt()), '\0'};
      const char* word = scanner.optopt() != 0 ? letter : scanner.bad_word();
      sim_io_printf_stderr(sd,
                           "%s: unrecognized option '%s'\nUse --help for a complete list of "
                           "options.\n",
                           sd->instance_name != nullptr ? sd->instance_name : "", word);
      ok = false;
      break;
    }
    const option_target& t = targets[size_t(code)];
    if (t.handler == nullptr) continue;
    // Handlers run while the scan goes on, in command-line order, so the effects of options before
    // a bad one remain. The final 0 tells the handler that this is not a textual command.
    if (t.handler(sd, t.owner, t.value, scanner.optarg(), 0) == SIM_OUTCOME_FAIL) {
      ok = false;
      break;
    }
  }

  if (ok && set_program && sd->open_mode == SIM_OPEN_MODE_STANDALONE) {
    free(sd->program_name);
    sd->program_name = nullptr;
    int index = scanner.index();
    // Without the -- marker, leading VAR=VAL words are environment settings: after the options,
    // A=1 prog x sets A and runs prog with x. With -- in front, the first word is the program even
    // if it contains '='.
    if (!(index > 0 && argv[index - 1] != nullptr && std::strcmp(argv[index - 1], "--") == 0)) {
      while (argv[index] != nullptr && std::strchr(argv[index], '=') != nullptr) {
        sim_options_set_env_var(sd, argv[index]);
        ++index;
      }
    }
    arg_vector_free(sd->program_argv);
    // The vector starts with the program itself, as a program expects of its argv.
    sd->program_argv = arg_vector_dup(argv + index);
    if (argv[index] != nullptr) {
      sd->program_name = strdup_or_exit(argv[index]);
      // Replaces what the program sees as its own name; program_name keeps the word that names the
      // file.
      if (sd->argv0 != nullptr) {
        free(sd->program_argv[0]);
        sd->program_argv[0] = strdup_or_exit(sd->argv0);
      }
    }
  }

  for (char* name : owned_names) free(name);
  return ok ? SIM_OUTCOME_OK : SIM_OUTCOME_FAIL;
}

// Prints one table. The set of seen names carries over from table to table, so an option
// overridden by a newer table is not listed twice.
void print_table_help(sim_state* sd, sim_processor* cpu, const sim_option* table,
                      int is_command) {
  for (const sim_option* e = table; e->name != nullptr || e->short_letter != 0; ++e) {
    if (e->name != nullptr) {
      if (!seen_names_first(e->name)) continue;
    } else if (e->short_letter != 0) {
      seen_names_clear();
    }
    if (e->help_text == nullptr) continue;
    // An empty help name hides an entry whose description is already part of another line.
    if (e->help_name != nullptr && e->help_name[0] == '\0') continue;

    // The entry and its synonyms that follow it.
    const sim_option* run_end = e + 1;
    // The run ends at the next entry with help text of its own or at the end of the table.
    while ((run_end->name != nullptr || run_end->short_letter != 0) &&
           run_end->help_text == nullptr)
      ++run_end;

    sim_io_printf_stdout(sd, "  ");
    // Counts the columns printed so far, starting with the indent, to find where the description
    // can begin.
    int w = 2;
    bool comma = false;
    // Letters are left out for textual commands, which are matched by long name.
    if (!is_command) {
      for (const sim_option* o = e; o != run_end; ++o) {
        if (o->short_letter == 0) continue;
        sim_io_printf_stdout(sd, "%s-%c", comma ? ", " : "", o->short_letter);
        // A first letter such as -v takes 2 columns; a later one also has the comma and space,
        // making 4.
        w += comma ? 4 : 2;
        comma = true;
        if (o->arg_text != nullptr) {
          if (o->has_arg == SIM_OPTIONAL_ARGUMENT) {
            sim_io_printf_stdout(sd, "[%s]", o->arg_text);
            w += int(std::strlen(o->arg_text)) + 2;
          } else {
            sim_io_printf_stdout(sd, " %s", o->arg_text);
            w += int(std::strlen(o->arg_text)) + 1;
          }
        }
      }
    }
    for (const sim_option* o = e; o != run_end; ++o) {
      const char* name = o->help_name != nullptr ? o->help_name : o->name;
      if (name == nullptr) continue;
      sim_io_printf_stdout(sd, "%s%s%s%s%s", comma ? ", " : "", is_command ? "" : "--",
                           cpu != nullptr ? cpu->name : "", cpu != nullptr ? "-" : "", name);
      w += int(std::strlen(name)) + (is_command ? 0 : 2) + (comma ? 2 : 0);
      comma = true;
      if (o->arg_text != nullptr) {
        if (o->has_arg == SIM_OPTIONAL_ARGUMENT) {
          sim_io_printf_stdout(sd, "[=%s]", o->arg_text);
          w += int(std::strlen(o->arg_text)) + 3;
        } else {
          sim_io_printf_stdout(sd, " %s", o->arg_text);
          w += int(std::strlen(o->arg_text)) + 1;
        }
      }
    }

    constexpr int column = 30;
    // For -v, --verbose the count is 2 for the indent, 2 for the letter and 11 for the comma,
    // space and name: 15, so 15 blanks follow. Entries that reach column 30 get their description
    // on a line of its own.
    if (w < column)
      sim_io_printf_stdout(sd, "%*s", column - w, "");
    else
      sim_io_printf_stdout(sd, "\n%*s", column, "");

    const char* text = e->help_text;
    // Wraps the description into lines of at most 49 characters, breaking at the last blank that
    // fits. A stretch with no blank is cut at 49, which also guarantees progress.
    while (std::strlen(text) >= 50) {
      int brk = 49;
      while (brk > 0 && !is_separator(text[brk])) --brk;
      if (brk == 0) brk = 49;
      sim_io_printf_stdout(sd, "%.*s\n%*s", brk, text, column, "");
      text += brk;
      while (is_separator(*text)) ++text;
    }
    sim_io_printf_stdout(sd, "%s\n", text);
  }
}

// Words consumed when the option name matches the words from `start`:
// each word matches one "-"-separated part of the name or several parts
// at once; 0 when they do not match.
int match_words(const char* name, char** words, int start) {
  // For info-architecture, the words info architecture give 2 and the single word
  // info-architecture gives 1. The words info arch give 0, because a word has to end where a part
  // of the name ends; commands cannot be abbreviated.
  const char* n = name;
  int w = start;
  for (;;) {
    if (words[w] == nullptr) return 0;
    size_t length = std::strlen(words[w]);
    // An empty word would compare equal without moving forward, so it is refused.
    if (length == 0 || std::strncmp(n, words[w], length) != 0) return 0;
    n += length;
    ++w;
    if (*n == '\0') return w - start;
    if (*n != '-') return 0;
    ++n;
  }
}

struct command_match {
  const sim_option* entry = nullptr;
  int consumed = 0;
};

// The option that uses up the most words wins: for architecture info, architecture takes 1 word
// and architecture-info takes 2, so the latter is chosen. On a tie the earlier entry stays, which
// favours newer tables.
void best_match(sim_option_table_link* list, char** words, int start, command_match* best) {
  for (sim_option_table_link* link = list; link != nullptr; link = link->next) {
    for (const sim_option* o = link->table; o->name != nullptr || o->short_letter != 0; ++o) {
      if (o->name == nullptr) continue;
      int n = match_words(o->name, words, start);
      if (n > best->consumed) {
        best->entry = o;
        best->consumed = n;
      }
    }
  }
}

}  // namespace

// Puts the table at the head of the list, which is what lets later tables override earlier ones.
// The table is not copied, so it has to outlive the list.
int sim_options_add_table(sim_state* sd, sim_processor* cpu, const sim_option* table) {
  auto* link = static_cast<sim_option_table_link*>(sim_zalloc(sizeof(sim_option_table_link)));
  link->table = table;
  sim_option_table_link** head = cpu != nullptr ? &cpu->options : &sd->options;
  link->next = *head;
  *head = link;
  return 1;
}

// Frees the links of the instance's list, not the tables they point to. The head moves on before
// each link is freed, leaving the list empty at the end.
void sim_options_release(sim_state* sd) {
  while (sim_option_table_link* link = sd->options) {
    sd->options = link->next;
    free(link);
  }
}

sim_outcome sim_options_parse_argv(sim_state* sd, char** argv) {
  return parse_words(sd, argv, true);
}

void sim_options_print_help(sim_state* sd, int is_command) {
  bool standalone = sd->open_mode == SIM_OPEN_MODE_STANDALONE;
  if (standalone)
    sim_io_printf_stdout(sd, "Usage: %s [options] [VAR=VAL|--] program [program args]\n",
                         sd->instance_name != nullptr ? sd->instance_name : "");
  // Cleared once before the first table, so duplicates are recognised across tables.
  seen_names_clear();
  sim_io_printf_stdout(sd, standalone ? "Options:\n" : "Commands:\n");
  for (sim_option_table_link* link = sd->options; link != nullptr; link = link->next)
    print_table_help(sd, nullptr, link->table, is_command);
  sim_io_printf_stdout(sd, "\n");
  sim_processor* cpu = sd->processor;
  if (cpu != nullptr && cpu->options != nullptr) {
    sim_io_printf_stdout(sd, "CPU %s specific options:\n", cpu->name);
    for (sim_option_table_link* link = cpu->options; link != nullptr; link = link->next)
      print_table_help(sd, cpu, link->table, is_command);
    sim_io_printf_stdout(sd, "\n");
  }
  sim_io_printf_stdout(sd, "Note: Depending on the simulator configuration some %ss\n",
                       standalone ? "option" : "command");
  sim_io_printf_stdout(sd, "      may not be applicable\n");
  if (standalone) {
    sim_io_printf_stdout(sd, "\n");
    sim_io_printf_stdout(sd,
                         "VAR=VAL         Environment variables to set.  Ignored if -- is used.\n");
    sim_io_printf_stdout(sd, "program args    Arguments to pass to simulated program.\n");
    sim_io_printf_stdout(sd, "                Note: Very few simulators support this.\n");
  }
}

// Text that starts with a dash is parsed as command-line options. For other text the result is 0
// if no option matches and 1 otherwise, even when the arguments were wrong or the handler failed,
// as those cases report for themselves.
int sim_options_parse_command(sim_state* sd, const char* text) {
  if (text == nullptr) return 1;
  char** words = arg_vector_from_string(text);
  if (text[0] == '-') {
    // The words are options only: a placeholder stands where a command
    // line has the simulator's name, and the program stays as it is.
    int count = arg_vector_count(words);
    // Two extra slots: one for the placeholder in front and one for the ending NULL.
    std::vector<char*> argv(size_t(count) + 2, nullptr);
    char placeholder[] = "";
    argv[0] = placeholder;
    for (int i = 0; i < count; ++i) argv[size_t(i) + 1] = words[i];
    sim_outcome result = parse_words(sd, argv.data(), false);
    arg_vector_free(words);
    return result;
  }
  if (words == nullptr || words[0] == nullptr) {
    arg_vector_free(words);
    return 1;
  }

  // A processor prefix: "cpu0-option ..." or "cpu0 option ...".
  sim_processor* cpu = nullptr;
  // Borrows pointers into words, so it is of use only until words is freed.
  std::vector<char*> cpu_words;
  if (sim_processor_lookup(sd, words[0]) != nullptr) {
    cpu = sd->processor;
    for (int i = 1; words[i] != nullptr; ++i) cpu_words.push_back(words[i]);
  } else if (const char* dash = std::strchr(words[0], '-')) {
    // The first dash ends the prefix: cpu0-a-b names processor cpu0 and leaves a-b as the option.
    std::string prefix(words[0], size_t(dash - words[0]));
    if (sim_processor_lookup(sd, prefix.c_str()) != nullptr) {
      cpu = sd->processor;
      cpu_words.push_back(const_cast<char*>(dash + 1));
      for (int i = 1; words[i] != nullptr; ++i) cpu_words.push_back(words[i]);
    }
  }
  // match_words reads up to a NULL, so the borrowed list needs its own terminator.
  cpu_words.push_back(nullptr);

  command_match match;
  char** option_words = words;
  if (cpu != nullptr) {
    best_match(cpu->options, cpu_words.data(), 0, &match);
    if (match.entry != nullptr) option_words = cpu_words.data();
  }
  if (match.entry == nullptr) {
    // Falls back to the instance's tables with the full text, prefix included. The processor is
    // cleared so that an instance-wide handler is not given one.
    cpu = nullptr;
    best_match(sd->options, words, 0, &match);
  }
  if (match.entry == nullptr) {
    arg_vector_free(words);
    return 0;
  }

  const sim_option* o = match.entry;
  const char* arg = option_words[match.consumed];
  // The argument is tested first, so the word after it is not read when the list has already
  // ended. For endian big extra, one word is the name, big is the argument and extra makes it
  // surplus.
  bool surplus = arg != nullptr && option_words[match.consumed + 1] != nullptr;
  switch (o->has_arg) {
    case SIM_NO_ARGUMENT:
      if (arg != nullptr) {
        sim_io_printf_stderr(sd, "Command `%s' takes no arguments\n", o->name);
        break;
      }
      // The final 1 tells the handler that it runs as a textual command; help and version, for
      // example, then return instead of exiting.
      o->handler(sd, cpu, o->val, nullptr, 1);
      break;
    case SIM_REQUIRED_ARGUMENT:
      if (arg == nullptr)
        sim_io_printf_stderr(sd, "Command `%s' requires an argument\n", o->name);
      else if (surplus)
        sim_io_printf_stderr(sd, "Command `%s' requires only one argument\n", o->name);
      else
        o->handler(sd, cpu, o->val, arg, 1);
      break;
    default:
      if (surplus)
        sim_io_printf_stderr(sd, "Command `%s' requires no more than one argument\n", o->name);
      else
        o->handler(sd, cpu, o->val, arg, 1);
      break;
  }
  // Freed after the handler has run, because its argument points into these words.
  arg_vector_free(words);
  return 1;
}

void sim_command_execute(sim_state* sd, const char* text) {
  if (sim_options_parse_command(sd, text) != 1)
    sim_io_printf_stderr(sd, "Unknown sim command: \"%s\".  Try \"sim help\".\n", text);
}

void sim_command_executef(sim_state* sd, const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  // When vasprintf fails the contents of text are undefined, so this path must not free it.
  if (n < 0) {
    sim_io_printf_stderr(sd, "%s: asprintf failed for `%s'\n",
                         sd->instance_name != nullptr ? sd->instance_name : "", format);
    return;
  }
  sim_command_execute(sd, text);
  free(text);
}

// Offers whole option names that begin with the text, those of the processor first; empty text
// matches them all. The caller owns the array and each string in it, and gets NULL when nothing
// fits.
char** sim_options_complete(sim_state* sd, const char* text, const char* word) {
  // Compares pointers, not contents: completion is offered only while the word being completed is
  // the start of the text.
  if (text != word) return nullptr;
  std::vector<char*> names;
  size_t length = std::strlen(text);
  auto collect = [&](sim_option_table_link* list) {
    for (sim_option_table_link* link = list; link != nullptr; link = link->next)
      for (const sim_option* o = link->table; o->name != nullptr || o->short_letter != 0; ++o)
        if (o->name != nullptr && std::strncmp(o->name, text, length) == 0)
          names.push_back(strdup_or_exit(o->name));
  };
  if (sd->processor != nullptr) collect(sd->processor->options);
  collect(sd->options);
  if (names.empty()) return nullptr;
  // The extra zeroed slot is the NULL that ends the array.
  auto** result = static_cast<char**>(sim_zalloc((names.size() + 1) * sizeof(char*)));
  for (size_t i = 0; i < names.size(); ++i) result[i] = names[i];
  return result;
}

// A missing argument means on, so a bare option switches its feature on. Spellings are matched
// exactly, and after a failure *on keeps its old value. The family and suffix serve just to build
// the option's name in the message.
sim_outcome sim_options_parse_on_off(sim_state* sd, const char* family, const char* suffix,
                                     const char* arg, bool* on) {
  if (arg == nullptr || std::strcmp(arg, "yes") == 0 || std::strcmp(arg, "on") == 0 ||
      std::strcmp(arg, "1") == 0) {
    *on = true;
    return SIM_OUTCOME_OK;
  }
  if (std::strcmp(arg, "no") == 0 || std::strcmp(arg, "off") == 0 ||
      std::strcmp(arg, "0") == 0) {
    *on = false;
    return SIM_OUTCOME_OK;
  }
  sim_io_printf_stderr(sd,
                       "Argument `%s' for `--%s%s' invalid, one of `on', `off', "
                       "`yes', `no' expected\n",
                       arg, family, suffix);
  return SIM_OUTCOME_FAIL;
}
