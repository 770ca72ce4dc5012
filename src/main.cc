// The driver: start-up, the main sequence and the single orderly exit; the
// switch table that parses the command line and MAKEFLAGS and writes
// MAKEFLAGS for recursive invocations; the usage and version texts.
#include <algorithm>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "commands.h"
#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "getopt.h"
#include "job.h"
#include "jobserver.h"
#include "makeint.h"
#include "os.h"
#include "output.h"
#include "prefetch.h"
#include "rule.h"
#include "shuffle.h"
#include "sub_proc.h"
#include "trace.h"
#include "variable.h"

namespace vorn {

const char* program = "make";
char* starting_directory = nullptr;
char* directory_before_chdir = nullptr;
unsigned int makelevel = 0;
int verify_flag = 0;
int just_print_flag = 0, silent_flag = 0, ignore_errors_flag = 0, keep_going_flag = 0;
int print_data_base_flag = 0, question_flag = 0, touch_flag = 0, always_make_flag = 0;
int env_overrides = 0, no_builtin_rules_flag = 0, no_builtin_variables_flag = 0;
int print_version_flag = 0, print_directory_flag = 0, check_symlink_flag = 0;
int warn_undefined_variables_flag = 0;
int trace_flag = 0, inhibit_print_directory_flag = 0;
int print_usage_flag = 0, debug_flag = 0, suspend_flag = 0, always_make_set = 0;
int default_keep_going_flag = 0;
unsigned int job_slots = 1;
unsigned int default_job_slots = 1;
double max_load_average = -1.0;
double default_load_average = -1.0;
variable* default_goal_var = nullptr;
variable shell_var;
stringlist* db_flags = nullptr;
stringlist* jobserver_auth = nullptr;
stringlist* jobserver_style = nullptr;
int job_slots_on_command_line = 0;
stringlist* sync_mutex = nullptr;
stringlist* output_sync_option = nullptr;
stringlist* eval_strings = nullptr;
stringlist* shuffle_option = nullptr;

dep* goals = nullptr;
dep* lastgoal = nullptr;
command_variable* command_variables = nullptr;

file_switch_lists switch_lists;

namespace {

// Output produced while makefiles are read, collected when output is
// synchronised.
output make_sync;

// "-j" without a number: no limit.
const unsigned int inf_jobs = 0;

}  // namespace

// ---------------------------------------------------------------------------
// The switch parser.

char* optarg = nullptr;
// Index of the next argument to scan. A value of 0 makes getopt_long start afresh at 1 and drop
// its saved state, which decode_switches relies on because it scans several argument vectors in
// one run.
int optind = 0;
int opterr = 1;
int optopt = '?';

namespace {

// State carried between calls of getopt_long. The range [first_nonopt, last_nonopt) is empty when
// the two are equal. For decode_switches it stays empty until "--" is met, because its option
// string starts with '-' and non-options are handed back in place.
struct getopt_state {
  const char* nextchar = nullptr;  // rest of a group of short options
  int first_nonopt = 1;            // the non-options skipped so far
  int last_nonopt = 1;
};
getopt_state gs;

// Move the skipped non-options [first_nonopt, last_nonopt) behind the
// options found after them, [last_nonopt, optind).
void exchange(char** argv) {
  // With {prog, a, b, -k}, first_nonopt 1, last_nonopt 3 and optind 4, the rotation gives {prog,
  // -k, a, b}. first_nonopt becomes 2 and last_nonopt 4, so the skipped range still covers a and
  // b.
  std::rotate(argv + gs.first_nonopt, argv + gs.last_nonopt, argv + optind);
  gs.first_nonopt += optind - gs.last_nonopt;
  gs.last_nonopt = optind;
}

// A lone "-" counts as a non-option, so the short-option code has at least one letter to read
// after the dash.
bool nonoption_p(const char* arg) { return arg[0] != '-' || arg[1] == '\0'; }

// Resolves the long option at gs.nextchar, with or without an attached "=value", and moves optind
// past it and past a separate argument if one is used. Returns the option's val, 0 after storing
// through flag, or '?' or ':' on failure. nextchar is cleared at once, so the next getopt_long
// call starts on a fresh argument.
int long_option(int argc, char** argv, const char* prog, const option* longopts,
                int* longind, bool colon) {
  const char* name = gs.nextchar;
  const char* eq = std::strchr(name, '=');
  std::size_t namelen = eq ? static_cast<std::size_t>(eq - name) : std::strlen(name);
  gs.nextchar = nullptr;

  const option* found = nullptr;
  int found_index = -1;
  bool ambiguous = false;
  for (int i = 0; longopts[i].name != nullptr; ++i) {
    const option* o = &longopts[i];
    // Table entries without a long name carry "" (see init_switches) and are skipped because they
    // name nothing that can be typed. For the rest, an unfinished name is accepted as a prefix, so
    // --always selects always-make.
    if (o->name[0] == '\0' || std::strncmp(o->name, name, namelen) != 0) continue;
    // "jobs" is also the start of jobserver-fds, but the equal length settles it for --jobs. --job
    // fits both names and is ambiguous.
    if (std::strlen(o->name) == namelen) {  // an exact match always wins
      found = o;
      found_index = i;
      ambiguous = false;
      break;
    }
    if (found == nullptr) {
      found = o;
      found_index = i;
    } else if (found->has_arg != o->has_arg || found->flag != o->flag || found->val != o->val) {
      ambiguous = true;
    }
  }

  ++optind;
  if (ambiguous) {
    if (opterr)
      std::fprintf(stderr, "%s: option '--%.*s' is ambiguous\n", prog,
                   static_cast<int>(namelen), name);
    optopt = 0;
    return '?';
  }
  if (found == nullptr) {
    if (opterr) std::fprintf(stderr, "%s: unrecognized option '--%s'\n", prog, name);
    optopt = 0;
    return '?';
  }

  if (eq != nullptr) {
    if (found->has_arg == no_argument) {
      if (opterr)
        std::fprintf(stderr, "%s: option '--%s' doesn't allow an argument\n", prog, found->name);
      optopt = found->val;
      return '?';
    }
    optarg = const_cast<char*>(eq + 1);
  } else if (found->has_arg == required_argument) {
    if (optind >= argc) {
      if (opterr)
        std::fprintf(stderr, "%s: option '--%s' requires an argument\n", prog, found->name);
      optopt = found->val;
      return colon ? ':' : '?';
    }
    optarg = argv[optind++];
  }

  if (longind) *longind = found_index;
  if (found->flag) {
    *found->flag = found->val;
    return 0;
  }
  return found->val;
}

}  // namespace

// Returns the next option character or val, 1 with optarg set for a non-option in return_in_order
// mode, '?' for an error and -1 at the end. optstring may start with '-' or '+' to pick the
// ordering, and a ':' after that changes the result for a missing argument from '?' to ':'. Within
// a group such as -kn, gs.nextchar remembers the position, and optind advances when the group is
// used up.
int getopt_long(int argc, char** argv, const char* optstring, const option* longopts,
                int* longind) {
  optarg = nullptr;
  if (optind == 0) {
    optind = 1;
    gs = getopt_state{};
  }

  enum { permute, require_order, return_in_order } ordering = permute;
  if (*optstring == '-') {
    ordering = return_in_order;
    ++optstring;
  } else if (*optstring == '+') {
    ordering = require_order;
    ++optstring;
  }
  const bool colon = *optstring == ':';
  const char* prog = argc > 0 && argv[0] ? argv[0] : "";

  if (gs.nextchar == nullptr || *gs.nextchar == '\0') {
    gs.nextchar = nullptr;
    // The caller may have moved optind (consuming an argument itself).
    if (gs.last_nonopt > optind) gs.last_nonopt = optind;
    if (gs.first_nonopt > optind) gs.first_nonopt = optind;

    if (ordering == permute) {
      if (gs.first_nonopt != gs.last_nonopt && gs.last_nonopt != optind)
        exchange(argv);
      else if (gs.last_nonopt != optind)
        gs.first_nonopt = optind;
      while (optind < argc && nonoption_p(argv[optind])) ++optind;
      gs.last_nonopt = optind;
    }

    if (optind < argc && std::strcmp(argv[optind], "--") == 0) {
      // After "--" the remaining arguments become the skipped range, with last_nonopt and optind
      // both at argc. The test that follows then sets optind back to the first of them, so the
      // caller finds them starting at argv[optind]; decode_switches picks them up there.
      ++optind;
      if (gs.first_nonopt != gs.last_nonopt && gs.last_nonopt != optind)
        exchange(argv);
      else if (gs.first_nonopt == gs.last_nonopt)
        gs.first_nonopt = optind;
      gs.last_nonopt = argc;
      optind = argc;
    }

    if (optind >= argc) {
      // Leave optind at the non-options moved to the end.
      if (gs.first_nonopt != gs.last_nonopt) optind = gs.first_nonopt;
      return -1;
    }

    if (nonoption_p(argv[optind])) {
      if (ordering == require_order) return -1;
      optarg = argv[optind++];
      return 1;
    }

    if (longopts != nullptr && argv[optind][1] == '-') {
      gs.nextchar = argv[optind] + 2;
      return long_option(argc, argv, prog, longopts, longind, colon);
    }
    gs.nextchar = argv[optind] + 1;
  }

  // optind advances as soon as the last letter of the group is taken. The argument cases below
  // depend on this: an attached argument, as in -j4, still has to step past its own word, while
  // for -f NAME optind already points at NAME.
  const char c = *gs.nextchar++;
  const char* entry = c == ':' ? nullptr : std::strchr(optstring, c);
  if (*gs.nextchar == '\0') ++optind;

  if (entry == nullptr) {
    if (opterr) std::fprintf(stderr, "%s: invalid option -- '%c'\n", prog, c);
    optopt = static_cast<unsigned char>(c);
    return '?';
  }
  if (entry[1] == ':') {
    if (entry[2] == ':') {
      // An optional argument must be attached.
      if (*gs.nextchar != '\0') {
        optarg = const_cast<char*>(gs.nextchar);
        ++optind;
      }
    } else if (*gs.nextchar != '\0') {
      optarg = const_cast<char*>(gs.nextchar);
      ++optind;
    } else if (optind >= argc) {
      if (opterr) std::fprintf(stderr, "%s: option requires an argument -- '%c'\n", prog, c);
      optopt = static_cast<unsigned char>(c);
      gs.nextchar = nullptr;
      return colon ? ':' : '?';
    } else {
      optarg = argv[optind++];
    }
    gs.nextchar = nullptr;
  }
  return static_cast<unsigned char>(c);
}

// ---------------------------------------------------------------------------
// The switch table.

namespace {

// The type fixes what value_ptr points to: int for flag and flag_off, unsigned int for
// positive_int, double for floating, and a stringlist pointer for string and filename.
// decode_switches and define_makeflags cast by it, so a table entry with the wrong type would be
// accessed through the wrong pointer type.
enum switch_type { flag, flag_off, string, filename, positive_int, floating, ignore };

// One row describes a switch both for parsing and for writing it back. env lets a value from
// MAKEFLAGS take effect, toenv has it written to MAKEFLAGS, and no_makefile leaves it out while
// makefiles are remade. A non-null noarg_value makes the argument optional and supplies the value
// when it is absent. For flags and numbers, a value equal to *default_value is not written.
struct command_switch {
  int c;
  switch_type type;
  void* value_ptr;
  unsigned int env : 1;
  unsigned int toenv : 1;
  unsigned int no_makefile : 1;
  const void* noarg_value;
  const void* default_value;
  const char* long_name;
};

constexpr bool short_option(int c) { return c <= 127; }

const command_switch switches[] = {
    {'b', ignore, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
    {'B', flag, &always_make_set, 1, 1, 0, nullptr, nullptr, "always-make"},
    {'d', flag, &debug_flag, 1, 1, 0, nullptr, nullptr, nullptr},
    {'D', flag, &suspend_flag, 1, 1, 0, nullptr, nullptr, "suspend-for-debug"},
    {'e', flag, &env_overrides, 1, 1, 0, nullptr, nullptr, "environment-overrides"},
    {'h', flag, &print_usage_flag, 0, 0, 0, nullptr, nullptr, "help"},
    {'i', flag, &ignore_errors_flag, 1, 1, 0, nullptr, nullptr, "ignore-errors"},
    {'k', flag, &keep_going_flag, 1, 1, 0, nullptr, &default_keep_going_flag, "keep-going"},
    {'L', flag, &check_symlink_flag, 1, 1, 0, nullptr, nullptr, "check-symlink-times"},
    {'m', ignore, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
    {'n', flag, &just_print_flag, 1, 1, 1, nullptr, nullptr, "just-print"},
    {'p', flag, &print_data_base_flag, 1, 1, 0, nullptr, nullptr, "print-data-base"},
    {'q', flag, &question_flag, 1, 1, 1, nullptr, nullptr, "question"},
    {'r', flag, &no_builtin_rules_flag, 1, 1, 0, nullptr, nullptr, "no-builtin-rules"},
    {'R', flag, &no_builtin_variables_flag, 1, 1, 0, nullptr, nullptr, "no-builtin-variables"},
    {'s', flag, &silent_flag, 1, 1, 0, nullptr, nullptr, "silent"},
    {'S', flag_off, &keep_going_flag, 1, 1, 0, nullptr, &default_keep_going_flag,
     "no-keep-going"},
    {'t', flag, &touch_flag, 1, 1, 1, nullptr, nullptr, "touch"},
    {'v', flag, &print_version_flag, 1, 1, 0, nullptr, nullptr, "version"},
    {'w', flag, &print_directory_flag, 1, 1, 0, nullptr, nullptr, "print-directory"},
    {'C', filename, &switch_lists.directories, 0, 0, 0, nullptr, nullptr, "directory"},
    {'f', filename, &switch_lists.makefiles, 0, 0, 0, nullptr, nullptr, "file"},
    {'I', filename, &switch_lists.include_directories, 1, 1, 0, nullptr, nullptr, "include-dir"},
    {'j', positive_int, &job_slots, 1, 1, 0, &inf_jobs, &default_job_slots, "jobs"},
    {'l', floating, &max_load_average, 1, 1, 0, &default_load_average, &default_load_average,
     "load-average"},
    {'o', filename, &switch_lists.old_files, 0, 0, 0, nullptr, nullptr, "old-file"},
    {'O', string, &output_sync_option, 1, 1, 0, "target", nullptr, "output-sync"},
    {'W', filename, &switch_lists.new_files, 0, 0, 0, nullptr, nullptr, "what-if"},
    {128, string, &db_flags, 1, 1, 0, "basic", nullptr, "debug"},
    {129, string, &jobserver_auth, 1, 1, 0, nullptr, nullptr, "jobserver-auth"},
    {130, flag, &trace_flag, 1, 1, 0, nullptr, nullptr, "trace"},
    {131, flag, &inhibit_print_directory_flag, 1, 1, 0, nullptr, nullptr, "no-print-directory"},
    {132, flag, &warn_undefined_variables_flag, 1, 1, 0, nullptr, nullptr,
     "warn-undefined-variables"},
    {133, string, &eval_strings, 1, 0, 0, nullptr, nullptr, "eval"},
    {134, string, &sync_mutex, 1, 1, 0, nullptr, nullptr, "sync-mutex"},
    {135, string, &shuffle_option, 1, 1, 0, "random", nullptr, "shuffle"},
    {136, string, &trace_json_file, 1, 1, 0, nullptr, nullptr, "trace-json"},
    {139, string, &jobserver_style, 1, 1, 0, nullptr, nullptr, "jobserver-style"},
    {0, ignore, nullptr, 0, 0, 0, nullptr, nullptr, nullptr},
};

const option long_option_aliases[] = {
    {"quiet", no_argument, nullptr, 's'},
    {"stop", no_argument, nullptr, 'S'},
    {"new-file", required_argument, nullptr, 'W'},
    {"assume-new", required_argument, nullptr, 'W'},
    {"assume-old", required_argument, nullptr, 'o'},
    {"max-load", optional_argument, nullptr, 'l'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"recon", no_argument, nullptr, 'n'},
    {"makefile", required_argument, nullptr, 'f'},
    // The older name; a parent may pass both, and the value goes on once.
    {"jobserver-fds", required_argument, nullptr, 129},
};

constexpr std::size_t num_switches = sizeof switches / sizeof switches[0] - 1;
constexpr std::size_t num_aliases = sizeof long_option_aliases / sizeof long_option_aliases[0];

// A leading '-' and at most three characters per switch.
char options[1 + num_switches * 3 + 1];
option long_options[num_switches + num_aliases + 1];

// Builds options and long_options for getopt_long from the switch table. The leading '-' selects
// return_in_order, so goals and assignments reach decode_switches in the order they were typed.
void init_switches() {
  // Decoding runs several times per process, and a filled first character shows that the tables
  // are already built.
  if (options[0] != '\0') return;
  char* p = options;
  *p++ = '-';
  std::size_t i = 0;
  for (; switches[i].c != 0; ++i) {
    const command_switch& cs = switches[i];
    long_options[i].name = cs.long_name ? cs.long_name : "";
    long_options[i].flag = nullptr;
    long_options[i].val = cs.c;
    if (short_option(cs.c)) *p++ = static_cast<char>(cs.c);
    switch (cs.type) {
      case flag:
      case flag_off:
      case ignore:
        long_options[i].has_arg = no_argument;
        break;
      case string:
      case filename:
      case positive_int:
      case floating:
        // One ':' marks a required argument and two an optional one: f becomes "f:" while j, which
        // has a noarg_value, becomes "j::".
        if (short_option(cs.c)) *p++ = ':';
        if (cs.noarg_value != nullptr) {
          if (short_option(cs.c)) *p++ = ':';
          long_options[i].has_arg = optional_argument;
        } else {
          long_options[i].has_arg = required_argument;
        }
        break;
    }
  }
  *p = '\0';
  for (const option& alias : long_option_aliases) long_options[i++] = alias;
  long_options[i] = option{nullptr, 0, nullptr, 0};
}

// Appends VALUE without copying it, so the pointer must outlive the list. The array is kept
// null-terminated because read_all_makefiles and construct_include_path are given the bare array
// without its length.
void stringlist_append(stringlist** slp, const char* value) {
  stringlist* sl = *slp;
  if (sl == nullptr) {
    sl = static_cast<stringlist*>(xmalloc(sizeof(stringlist)));
    sl->max = 5;
    sl->idx = 0;
    sl->list = static_cast<const char**>(xmalloc(5 * sizeof(char*)));
    *slp = sl;
  } else if (sl->idx == sl->max - 1) {
    // One slot is held back for the terminator: with max 5, the fifth append finds idx 4 and grows
    // the list to 10 before storing.
    sl->max += 5;
    sl->list = static_cast<const char**>(xrealloc(sl->list, sl->max * sizeof(char*)));
  }
  sl->list[sl->idx++] = value;
  sl->list[sl->idx] = nullptr;
}

// The leading decimal number of S (0 when there is none), without the
// undefined behaviour of atoi on overflow: large values saturate.
unsigned int leading_number(const char* s) {
  unsigned long long n = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    n = n * 10 + static_cast<unsigned>(*s - '0');
    // Checked after each digit, so n fits in 32 bits before the next multiplication and the 64-bit
    // sum cannot wrap. "12x" gives 12 and "4294967296" gives 4294967295.
    if (n > 0xffffffffULL) return 0xffffffffU;
  }
  return static_cast<unsigned int>(n);
}

// True for an empty string as well, so a caller that needs a number also has to look at its value,
// as the -j case does with n < 1.
bool all_digits(const char* s) {
  while (*s >= '0' && *s <= '9') ++s;
  return *s == '\0';
}

bool listed(const stringlist* sl, const char* value) {
  if (sl != nullptr)
    for (unsigned int i = 0; i < sl->idx; ++i)
      if (std::strcmp(sl->list[i], value) == 0) return true;
  return false;
}

// For the switches of which only the last value counts: that value alone,
// so that MAKEFLAGS says it once.
void keep_last(stringlist* sl) {
  if (sl == nullptr || sl->idx <= 1) return;
  for (unsigned int i = 0; i + 1 < sl->idx; ++i) std::free(const_cast<char*>(sl->list[i]));
  sl->list[0] = sl->list[sl->idx - 1];
  sl->list[1] = nullptr;
  sl->idx = 1;
}

}  // namespace

const char* expand_command_line_file(const char* name) {
  if (name[0] == '\0') fatal(NILF, "%s", "empty string invalid as file name");

  char* expanded = nullptr;
  if (name[0] == '~') {
    expanded = tilde_expand(name);
    if (expanded != nullptr && expanded[0] != '\0') name = expanded;
  }

  // Names read from makefiles lose their "./" in the name-list parser; names
  // from the command line must name the same files, as the file table's
  // lookup does (".\foo" too where backslash separates).
  while (name[0] == '.' && is_dirsep(name[1]) && name[2] != '\0') {
    // ".//a" loses two characters here and the further separator below, leaving "a". "./" alone is
    // kept by the name[2] test.
    name += 2;
    while (is_dirsep(name[0])) ++name;
  }
  if (name[0] == '\0') name = "./";

  const char* cached = strcache_add(name);
  // name may point into expanded, so the buffer is released only after the string is interned.
  std::free(expanded);
  return cached;
}

// Handles an argument that is not an option: a variable assignment is recorded for MAKEFLAGS, and
// another word becomes a goal and is added to MAKECMDGOALS. With ENV set, words that are not
// assignments are dropped, so MAKEFLAGS cannot add goals.
void handle_non_switch_argument(const char* arg, int env) {
  if (arg[0] == '-' && arg[1] == '\0') return;

  if (variable* v = try_variable_definition(NILF, arg, o_command, 0)) {
    // The variables already listed, so that tens of thousands of
    // assignments are not each compared with all before them.  It is made
    // again from the list whenever the list changed behind our back.
    static std::unordered_set<const variable*> listed;
    static const command_variable* listed_head = nullptr;
    if (command_variables != listed_head) {
      listed.clear();
      for (const command_variable* cv = command_variables; cv != nullptr; cv = cv->next)
        listed.insert(cv->variable);
    }
    listed_head = command_variables;
    // A variable assigned twice keeps its single entry. The list holds the variable and not the
    // text, so the value written to MAKEFLAGS later is the current one.
    if (!listed.insert(v).second) return;
    auto* cv = static_cast<command_variable*>(xmalloc(sizeof(command_variable)));
    cv->variable = v;
    cv->next = command_variables;
    command_variables = cv;
    listed_head = cv;
    return;
  }
  if (env) return;

  file* f = enter_file(expand_command_line_file(arg));
  f->cmd_target = 1;
  if (goals == nullptr) {
    goals = lastgoal = alloc_dep();
  } else {
    lastgoal->next = alloc_dep();
    lastgoal = lastgoal->next;
  }
  lastgoal->file = f;

  // Copying the whole list for every goal made a command line of many
  // thousands of goals take minutes: while the value is still the one
  // written here, it grows in place.
  static char* goals_value = nullptr;
  static std::size_t goals_len = 0, goals_room = 0;
  variable* gv = lookup_variable("MAKECMDGOALS", 12);
  const std::size_t add = std::strlen(f->name);
  // The pointer comparison shows that the value is still the buffer grown here. A value put there
  // by other code fails it and takes the slower path below, which copies the text and starts
  // again.
  if (gv != nullptr && gv->value == goals_value && gv->origin == o_default) {
    // Room is needed for the old text, a space, the name and the terminator. With "all" (length 3,
    // room 4) and "clean", 3 + 1 + 5 + 1 = 10 exceeds 4, so room becomes max(8, 10) = 10 and the
    // length 9. Doubling keeps the total copying linear in the size of the result.
    if (goals_len + 1 + add + 1 > goals_room) {
      goals_room = std::max(2 * goals_room, goals_len + 1 + add + 1);
      goals_value = static_cast<char*>(xrealloc(goals_value, goals_room));
      // xrealloc may have moved the buffer the variable still points to.
      gv->value = goals_value;
    }
    goals_value[goals_len] = ' ';
    std::memcpy(goals_value + goals_len + 1, f->name, add + 1);
    goals_len += 1 + add;
    return;
  }
  if (gv != nullptr) {
    std::string value(gv->value);
    value += ' ';
    value += f->name;
    gv = define_variable_cname("MAKECMDGOALS", value.c_str(), o_default, 0);
  } else {
    gv = define_variable_cname("MAKECMDGOALS", f->name, o_default, 0);
  }
  // A value set elsewhere (the environment, the command line) keeps its
  // origin and is not ours to grow.
  if (gv->origin == o_default) {
    goals_value = gv->value;
    goals_len = goals_room = std::strlen(goals_value);
    ++goals_room;
  } else {
    goals_value = nullptr;
  }
}

namespace {

// The last --shuffle wins; sub-makes get it as the one value it came to, so
// a random order is passed on as its seed.
void decode_shuffle() {
  std::string value = set_shuffle_mode(shuffle_option->list[shuffle_option->idx - 1]);
  for (unsigned int i = 0; i < shuffle_option->idx; ++i)
    std::free(const_cast<char*>(shuffle_option->list[i]));
  shuffle_option->idx = 0;
  if (!value.empty()) stringlist_append(&shuffle_option, xstrdup(value.c_str()));
  shuffle_option->list[shuffle_option->idx] = nullptr;
}

}  // namespace

void decode_switches(int argc, char** argv, int env) {
  init_switches();
  bool bad = false;

  optind = 0;
  opterr = env ? 0 : 1;

  while (optind < argc) {
    const int c = getopt_long(argc, argv, options, long_options, nullptr);
    if (c == -1) break;
    if (c == 1) {
      handle_non_switch_argument(optarg, env);
      continue;
    }
    if (c == '?') {
      bad = true;
      continue;
    }

    for (const command_switch* cs = switches; cs->c != 0; ++cs) {
      if (cs->c != c) continue;
      const bool doit = !env || cs->env;
      const char* coptarg = optarg;

      switch (cs->type) {
        case ignore:
          break;

        case flag:
        case flag_off:
          if (doit) *static_cast<int*>(cs->value_ptr) = cs->type == flag;
          break;

        case positive_int:
          // "-j 4": a following number is the switch's argument.
          if (coptarg == nullptr && optind < argc && all_digits(argv[optind]))
            coptarg = argv[optind++];
          if (!doit) break;
          if (coptarg != nullptr) {
            const unsigned int n = leading_number(coptarg);
            if (n < 1 || !all_digits(coptarg)) {
              error(NILF, "the '-%c' option requires a positive integer argument", cs->c);
              bad = true;
            } else {
              *static_cast<unsigned int*>(cs->value_ptr) = n;
            }
          } else {
            *static_cast<unsigned int*>(cs->value_ptr) =
                *static_cast<const unsigned int*>(cs->noarg_value);
          }
          if (!env && cs->value_ptr == &job_slots) job_slots_on_command_line = 1;
          break;

        case floating:
          if (coptarg == nullptr && optind < argc &&
              ((argv[optind][0] >= '0' && argv[optind][0] <= '9') || argv[optind][0] == '.'))
            coptarg = argv[optind++];
          if (doit)
            *static_cast<double*>(cs->value_ptr) =
                coptarg != nullptr ? std::strtod(coptarg, nullptr)
                                   : *static_cast<const double*>(cs->noarg_value);
          break;

        case string:
        case filename: {
          if (!doit) break;
          if (coptarg == nullptr) {
            coptarg = static_cast<const char*>(cs->noarg_value);
          } else if (*coptarg == '\0') {
            char letter[2] = {static_cast<char>(cs->c), '\0'};
            error(NILF, "the '%s%s' option requires a non-empty string argument",
                  short_option(cs->c) ? "-" : "--", short_option(cs->c) ? letter : cs->long_name);
            bad = true;
          }
          stringlist** slp = static_cast<stringlist**>(cs->value_ptr);
          // File names are interned; other values are private copies.
          const char* value = cs->type == filename ? expand_command_line_file(coptarg) : coptarg;
          // MAKEFLAGS is decoded again after the makefiles are read, and
          // what it passes on must not grow each time.
          if (env && cs->toenv && listed(*slp, value)) break;
          stringlist_append(slp, cs->type == filename ? value : xstrdup(value));
          break;
        }
      }
      break;
    }
  }

  // Whatever follows "--" is a variable assignment or a goal.
  while (optind < argc) handle_non_switch_argument(argv[optind++], env);

  if (!env && (bad || print_usage_flag)) {
    print_usage(bad);
    die(bad ? EXIT_STATUS_FAILED : EXIT_STATUS_OK);
  }

  decode_debug_flags();
  keep_last(output_sync_option);
  keep_last(jobserver_auth);
  keep_last(jobserver_style);

  if (output_sync_option != nullptr) {
    for (unsigned int i = 0; i < output_sync_option->idx; ++i) {
      const char* p = output_sync_option->list[i];
      if (std::strcmp(p, "none") == 0)
        output_sync = SYNC_NONE;
      else if (std::strcmp(p, "line") == 0)
        output_sync = SYNC_LINE;
      else if (std::strcmp(p, "target") == 0)
        output_sync = SYNC_TARGET;
      else if (std::strcmp(p, "recurse") == 0)
        output_sync = SYNC_RECURSE;
      else
        fatal(NILF, "unknown output-sync type '%s'", p);
    }
  }

  if (shuffle_option != nullptr && shuffle_option->idx > 0) decode_shuffle();

  if (sync_mutex != nullptr) {
    // MAKEFLAGS is decoded more than once, so the one handle repeats.
    for (unsigned int i = 1; i < sync_mutex->idx; ++i)
      if (std::strcmp(sync_mutex->list[0], sync_mutex->list[i]) != 0)
        fatal(NILF, "%s", "internal error: multiple --sync-mutex options");
    record_sync_mutex(sync_mutex->list[0]);
  }
}

void decode_env_switches(const char* envar, std::size_t len) {
  std::string varref;
  varref.reserve(len + 3);
  varref += "$(";
  varref.append(envar, len);
  varref += ')';
  const char* value = variable_expand(varref.c_str());

  while (is_blank(*value)) ++value;
  len = std::strlen(value);
  if (len == 0) return;

  // Room for a leading dash and for every character being a word of its own.
  std::unique_ptr<char[]> buf(new char[1 + len + 1]);
  std::vector<char*> argv;
  argv.reserve(len + 3);
  argv.push_back(nullptr);  // the program name: unused

  // The dash is stored ahead of the first word but left out of argv[1]. If that word turns out to
  // be bare letters, argv[1] is moved back by one character to include it, so "kn" is read as
  // "-kn" without copying.
  buf[0] = '-';
  char* p = buf.get() + 1;
  argv.push_back(p);
  while (*value != '\0') {
    // Reverses the backslashes of quote_for_env; the doubled '$' was already undone by the
    // expansion above. A backslash at the very end stands for itself.
    if (*value == '\\' && value[1] != '\0') {
      ++value;  // the next character is part of the word
    } else if (is_blank(*value)) {
      *p++ = '\0';
      argv.push_back(p);
      do ++value;
      while (is_blank(*value));
      continue;
    }
    *p++ = *value++;
  }
  *p = '\0';

  // The traditional form: a first word of letters without a dash.
  if (argv[1][0] != '-' && std::strchr(argv[1], '=') == nullptr) argv[1] = buf.get();

  const int argc = static_cast<int>(argv.size());
  argv.push_back(nullptr);
  decode_switches(argc, argv.data(), 1);
}

char* quote_for_env(char* out, const char* in) {
  for (; *in != '\0'; ++in) {
    if (*in == '$')
      *out++ = '$';
    else if (*in == ' ' || *in == '\t' || *in == '\\')
      *out++ = '\\';
    *out++ = *in;
  }
  return out;
}

// Builds MFLAGS and MAKEFLAGS from the current switch values and returns the MAKEFLAGS variable.
// ALL adds the switches that carry arguments and the command variables; MAKEFILE leaves out the
// switches marked no_makefile. With -k -j4 X=1, ALL set and posix_pedantic off, MFLAGS is "-k -j4"
// and MAKEFLAGS is "k -j4 -- $(MAKEOVERRIDES)". main calls it several times, as switch values
// change between phases.
variable* define_makeflags(int all, int makefile) {
  static const char ref[] = "$(MAKEOVERRIDES)";
  static const char posixref[] = "$(-*-command-variables-*-)";
  static const char evalref[] = "$(-*-eval-flags-*-)";

  struct flag_entry {
    const command_switch* cs;
    std::string arg;
    bool has_arg;
  };
  std::vector<flag_entry> flags;
  std::size_t flagslen = 0;
  // flagslen is an upper bound gathered before the buffer exists; the factor of two covers an
  // argument in which quote_for_env doubles each character.
  auto add_flag = [&](const command_switch* cs, const char* arg) {
    flags.push_back({cs, arg ? arg : "", arg != nullptr});
    // " -", the letter or "-" and the name, "=" and the quoted argument.
    flagslen += 2 + (short_option(cs->c) ? 1 : 1 + std::strlen(cs->long_name));
    if (arg) flagslen += 1 + 2 * std::strlen(arg);
  };

  for (const command_switch* cs = switches; cs->c != 0; ++cs) {
    if (!cs->toenv || (makefile && cs->no_makefile)) continue;
    switch (cs->type) {
      case ignore:
        break;
      case flag:
      case flag_off: {
        const int v = *static_cast<const int*>(cs->value_ptr);
        // A flag is written when it is on and a flag_off when it is off, unless the value equals
        // the default. With a default of 0, -k is written for 1 and -S is not written for 0.
        if ((v != 0) == (cs->type == flag) &&
            (cs->default_value == nullptr || v != *static_cast<const int*>(cs->default_value)))
          add_flag(cs, nullptr);
        break;
      }
      case positive_int:
        if (all) {
          const unsigned int v = *static_cast<const unsigned int*>(cs->value_ptr);
          if (cs->default_value && v == *static_cast<const unsigned int*>(cs->default_value))
            break;
          // The empty argument still sets has_arg, which keeps j out of the letter group. Inside a
          // group, letters after j would be read as its argument.
          if (cs->noarg_value && v == *static_cast<const unsigned int*>(cs->noarg_value)) {
            add_flag(cs, "");  // the argument may be omitted
          } else {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%u", v);
            add_flag(cs, buf);
          }
        }
        break;
      case floating:
        if (all) {
          const double v = *static_cast<const double*>(cs->value_ptr);
          if (cs->default_value && v == *static_cast<const double*>(cs->default_value)) break;
          if (cs->noarg_value && v == *static_cast<const double*>(cs->noarg_value)) {
            add_flag(cs, "");
          } else {
            char buf[64];
            std::snprintf(buf, sizeof buf, "%g", v);
            add_flag(cs, buf);
          }
        }
        break;
      case string:
      case filename:
        if (all) {
          if (const stringlist* sl = *static_cast<stringlist* const*>(cs->value_ptr))
            for (unsigned int i = 0; i < sl->idx; ++i) add_flag(cs, sl->list[i]);
        }
        break;
    }
  }

  // Room for " -- ", a space and the two references. posixref is longer than ref, so its size
  // serves for either.
  flagslen += 4 + sizeof posixref + 1 + sizeof evalref + 1;
  std::unique_ptr<char[]> flagstring(new char[1 + flagslen + 1]);
  char* p = flagstring.get();
  *p++ = '-';

  // The single letters without arguments come first, as one group.
  std::size_t i = 0;
  // The scan stops at the first switch with an argument or without a letter; what follows is
  // written as separate words, " -j4" or " --debug=basic".
  for (; i < flags.size() && !flags[i].has_arg && short_option(flags[i].cs->c); ++i)
    *p++ = static_cast<char>(flags[i].cs->c);

  for (; i < flags.size(); ++i) {
    const command_switch* cs = flags[i].cs;
    *p++ = ' ';
    *p++ = '-';
    if (short_option(cs->c)) {
      *p++ = static_cast<char>(cs->c);
    } else {
      *p++ = '-';
      const std::size_t l = std::strlen(cs->long_name);
      std::memcpy(p, cs->long_name, l);
      p += l;
    }
    if (!flags[i].arg.empty()) {
      if (!short_option(cs->c)) *p++ = '=';
      p = quote_for_env(p, flags[i].arg.c_str());
    }
  }

  char* text = flagstring.get();
  if (p == text + 1) p = text;
  *p = '\0';

  // When no letters were written, the text starts "- -j4" and the stray dash and space are
  // skipped. MFLAGS is defined before the eval strings and command variables are appended, so it
  // carries the switches only.
  define_variable_cname("MFLAGS", text + (text[0] == '-' && text[1] == ' ' ? 2 : 0), o_env, 1);

  if (eval_strings != nullptr) {
    *p++ = ' ';
    std::memcpy(p, evalref, sizeof evalref - 1);
    p += sizeof evalref - 1;
  }
  if (all && command_variables != nullptr) {
    std::memcpy(p, " -- ", 4);
    p += 4;
    const char* r = posix_pedantic ? posixref : ref;
    const std::size_t rl = posix_pedantic ? sizeof posixref - 1 : sizeof ref - 1;
    std::memcpy(p, r, rl);
    p += rl;
  }
  *p = '\0';

  // Dropping the dash gives the traditional form; decode_env_switches puts one back before a first
  // word of bare letters.
  if (text[0] == '-') ++text;
  return define_variable_cname("MAKEFLAGS", text, env_overrides ? o_env_override : o_file, 1);
}

// ---------------------------------------------------------------------------
// The usage and version texts.

namespace {

const char* const usage[] = {
    "Options:\n",
    "  -b, -m                      Ignored for compatibility.\n",
    "  -B, --always-make           Unconditionally make all targets.\n",
    "  -C DIRECTORY, --directory=DIRECTORY\n"
    "                              Change to DIRECTORY before doing anything.\n",
    "  -d                          Print lots of debugging information.\n",
    "  --debug[=FLAGS]             Print various types of debugging information.\n",
    "  -e, --environment-overrides\n"
    "                              Environment variables override makefiles.\n",
    "  --eval=STRING               Evaluate STRING as a makefile statement.\n",
    "  -f FILE, --file=FILE, --makefile=FILE\n"
    "                              Read FILE as a makefile.\n",
    "  -h, --help                  Print this message and exit.\n",
    "  -i, --ignore-errors         Ignore errors from recipes.\n",
    "  -I DIRECTORY, --include-dir=DIRECTORY\n"
    "                              Search DIRECTORY for included makefiles.\n",
    "  -j [N], --jobs[=N]          Allow N jobs at once; infinite jobs with no arg.\n",
    "  --jobserver-style=STYLE     Make the job server as STYLE (pipe, fifo; sem on Windows).\n",
    "  -k, --keep-going            Keep going when some targets can't be made.\n",
    "  -l [N], --load-average[=N], --max-load[=N]\n"
    "                              Don't start multiple jobs unless load is below N.\n",
    "  -L, --check-symlink-times   Use the latest mtime between symlinks and target.\n",
    "  -n, --just-print, --dry-run, --recon\n"
    "                              Don't actually run any recipe; just print them.\n",
    "  -o FILE, --old-file=FILE, --assume-old=FILE\n"
    "                              Consider FILE to be very old and don't remake it.\n",
    "  -O[TYPE], --output-sync[=TYPE]\n"
    "                              Synchronize output of parallel jobs by TYPE.\n",
    "  -p, --print-data-base       Print make's internal database.\n",
    "  -q, --question              Run no recipe; exit status says if up to date.\n",
    "  -r, --no-builtin-rules      Disable the built-in implicit rules.\n",
    "  -R, --no-builtin-variables  Disable the built-in variable settings.\n",
    "  -s, --silent, --quiet       Don't echo recipes.\n",
    "  --shuffle[={SEED|random|reverse|none}]\n"
    "                              Visit prerequisites in a shuffled or reversed order.\n",
    "  -S, --no-keep-going, --stop\n"
    "                              Turns off -k.\n",
    "  -t, --touch                 Touch targets instead of remaking them.\n",
    "  --trace                     Print tracing information.\n",
    "  --trace-json=FILE           Write a timeline of the build to FILE.\n",
    "  -v, --version               Print the version number of make and exit.\n",
    "  -w, --print-directory       Print the current directory.\n",
    "  --no-print-directory        Turn off -w, even if it was turned on implicitly.\n",
    "  -W FILE, --what-if=FILE, --new-file=FILE, --assume-new=FILE\n"
    "                              Consider FILE to be infinitely new.\n",
    "  --warn-undefined-variables  Warn when an undefined variable is referenced.\n",
};

// Keeps the version text from appearing twice when more than one caller asks for it, such as main
// under debugging and print_data_base.
bool printed_version = false;

}  // namespace

void print_usage(int bad) {
  if (print_version_flag) print_version();

  std::FILE* usageto = bad ? stderr : stdout;
  std::fprintf(usageto, "Usage: %s [options] [target] ...\n", program);
  for (const char* line : usage) std::fputs(line, usageto);
  if (remote_description == nullptr || remote_description[0] == '\0')
    std::fprintf(usageto, "\nThis program built for %s\n", make_host);
  else
    std::fprintf(usageto, "\nThis program built for %s (%s)\n", make_host, remote_description);
  std::fflush(usageto);
}

void print_version() {
  if (printed_version) return;
  // Inside the data-base listing every line is a comment.
  const char* precede = print_data_base_flag ? "# " : "";
  std::printf("%sVorn Make %s\n", precede, version_string);
  if (remote_description == nullptr || remote_description[0] == '\0')
    std::printf("%sBuilt for %s\n", precede, make_host);
  else
    std::printf("%sBuilt for %s (%s)\n", precede, make_host, remote_description);
  std::printf("%sCopyright (C) 2026 the Vorn Make developers.\n", precede);
  std::printf("%sThis is free software: you may change and share it.  There is NO WARRANTY,\n"
              "%sto the extent permitted by law.\n",
              precede, precede);
  printed_version = true;
  std::fflush(stdout);
}

// ---------------------------------------------------------------------------
// The data-base listing of -p.

void print_data_base() {
  print_version();

  std::time_t when = std::time(nullptr);
  std::printf("\n# Make data base, printed on %s", std::ctime(&when));

  print_variable_data_base();
  print_dir_data_base();
  print_rule_data_base();
  print_file_data_base();
  print_vpath_data_base();
  strcache_print_stats("#");

  when = std::time(nullptr);
  std::printf("\n# Finished Make data base on %s\n", std::ctime(&when));
}

// ---------------------------------------------------------------------------
// The orderly exit.

void die(int status) {
  static bool dying = false;
  if (!dying) {
    dying = true;

    if (print_version_flag) print_version();

    while (job_slots_used > 0) reap_children(1, status != 0);
    // A failed build stops as a whole: nothing its jobs started runs on.
    // A successful one leaves what a recipe started on purpose.
    if (status != EXIT_STATUS_OK) process_end_all_jobs(false);

    remote_cleanup();
    remove_intermediates(0);
    if (print_data_base_flag) print_data_base();
    if (verify_flag) verify_file_data_base();
    jobserver_release_all(status);

    // A fatal error inside a job's output context must still show what the
    // job wrote.
    if (output* o = output_context) {
      OUTPUT_UNSET();
      output_close(o);
      if (o != &make_sync) output_close(&make_sync);
    }
    output_close(nullptr);

    // A fatal error while the makefiles were read or remade.
    if (stdin_makefile_copy != nullptr) os_unlink(stdin_makefile_copy);

    if (directory_before_chdir != nullptr) os_chdir(directory_before_chdir);
  }
  std::exit(status);
}

// ---------------------------------------------------------------------------
// The main sequence.

namespace {

// The diagnostic prefix: the last component of argv[0].  A Windows name
// given with backslashes loses its ".exe", in argv[0] itself too, so that
// MAKE_COMMAND names the program the way a user types it.
const char* program_name(char* argv0) {
  if (argv0[0] == '\0') return "make";
  // A forward slash decides first and leaves the suffix alone: "C:/bin/make.exe" gives "make.exe",
  // while "C:\bin\make.exe" gives "make" and shortens argv[0] itself to "C:\bin\make".
  if (const char* slash = std::strrchr(argv0, '/')) return slash + 1;
  if (char* bslash = std::strrchr(argv0, '\\')) {
    const std::size_t len = std::strlen(bslash);
    if (len > 4 && std::strcmp(bslash + len - 4, ".exe") == 0) bslash[len - 4] = '\0';
    return bslash + 1;
  }
  return argv0;
}

// Copy any makefile named "-" from standard input to a temporary file, so
// that a restart can read it again.
const char* copy_stdin_makefile() {
  // Stays null when no makefile is "-". A non-null result tells main to delete the copy and
  // re_exec to run the next program as a child.
  const char* stdin_nm = nullptr;
  if (switch_lists.makefiles == nullptr) return nullptr;
  for (unsigned int i = 0; i < switch_lists.makefiles->idx; ++i) {
    if (std::strcmp(switch_lists.makefiles->list[i], "-") != 0) continue;
    if (stdin_nm != nullptr) {
      os_unlink(stdin_nm);  // nothing else would remove it
      fatal(NILF, "%s", "Makefile from standard input specified twice.");
    }

    const char* tmpdir = nullptr;
    for (const char* name : {"TMPDIR", "TEMP", "TMP"}) {
      const char* v = std::getenv(name);
      if (v != nullptr && v[0] != '\0') {
        tmpdir = v;
        break;
      }
    }
    if (tmpdir == nullptr) tmpdir = dos_paths ? "\\" : os_tmpdir();

    std::string tmpl(tmpdir);
    if (tmpl.empty() || !is_pathsep_char(tmpl.back())) tmpl += '/';
    tmpl += "VqXXXXXX";

    char* name = nullptr;
    std::FILE* out = output_tmpfile(&name, tmpl.c_str());
    if (out == nullptr) pfatal_with_name("fopen (temporary file)");

    char buf[2048];
    // End of file and a read error both end the loop. A short write is fatal, because the makefile
    // would otherwise be read back truncated.
    while (!std::feof(stdin) && !std::ferror(stdin)) {
      const std::size_t n = std::fread(buf, 1, sizeof buf, stdin);
      if (n > 0 && std::fwrite(buf, 1, n, out) != n) pfatal_with_name("fwrite (temporary file)");
    }
    std::fclose(out);

    stdin_nm = strcache_add(name);
    // die removes this file if the run ends early; main clears the pointer once it has dealt with
    // the copy itself.
    stdin_makefile_copy = stdin_nm;
    std::free(name);
    // The list now names the copy, so read_all_makefiles and the -f rewriting in re_exec see a
    // real file in place of "-".
    switch_lists.makefiles->list[i] = stdin_nm;

    // Never remade, and not deleted as an intermediate before a restart
    // reads it.
    file* f = enter_file(stdin_nm);
    f->updated = 1;
    f->update_status = us_success;
    f->command_state = cs_finished;
    f->intermediate = 0;
    f->dontcare = 0;
  }
  return stdin_nm;
}

// Called after switches are decoded, since that can change the mode. Turning synchronisation off
// closes make_sync while it is still marked as collecting; only then is the mark changed.
// SYNC_RECURSE does not make this program collect its own output here.
void set_syncing() {
  const bool syncing = output_sync == SYNC_LINE || output_sync == SYNC_TARGET;
  if (make_sync.syncout && !syncing) output_close(&make_sync);
  make_sync.syncout = syncing;
  OUTPUT_SET(&make_sync);
}

// Gives the -W files the newest time. main calls it before the makefile phase on the first run and
// after it on a restarted one; otherwise a makefile named by -W would look new in each restarted
// run and be remade without end.
void mark_new_files() {
  if (switch_lists.new_files == nullptr) return;
  for (unsigned int i = 0; i < switch_lists.new_files->idx; ++i) {
    file* f = enter_file(switch_lists.new_files->list[i]);
    f->last_mtime = f->mtime_before_update = TIMESTAMP_NEW;
  }
}

// Run the restarted program as a child, wait for it and end with its
// status, removing the copy of the makefile read from standard input at the
// end.  Only this process knows that the copy is temporary, and every
// further restart of the child reads it again, so it must outlive them all.
VORN_NORETURN void run_restarted(char** argv, char** envp, const char* stdin_nm) {
  sync_Path_environment();
  const proc_handle h = process_easy(argv, envp, -1, -1);
  if (h == INVALID_PROC_HANDLE) {
    int n = 0;
    std::fprintf(stderr, "process_easy() failed to launch process (e=%ld)\n", process_last_err(h));
    for (; argv[n] != nullptr; ++n) std::fprintf(stderr, "%s ", argv[n]);
    std::fprintf(stderr, "\nCounted %d args in failed launch\n", n);
    os_unlink(stdin_nm);
    std::exit(1);
  }

  int status = 1;
  for (;;) {
    unsigned long why = 0;
    const proc_handle r = process_wait_for_any(1, &why);
    if (r == 0) {
      // An interrupt meant for us alone goes on to the new run, which
      // cleans up after itself; its status is still ours.
      if (why == PROC_WAIT_INTERRUPTED) {
        if (const int sig = process_take_fatal_signal(); sig != 0) process_kill(h, sig);
        continue;
      }
      break;
    }
    if (const char* failure = process_start_failure(r)) {
      error(NILF, "%s", failure);
    } else if (const long e = process_last_err(r); e != 0) {
      std::fprintf(stderr, "make (e=%ld, rc=%ld): %s\n", e, process_exit_code(r),
                   process_error_text(e));
    }
    const int sig = process_signal(r);
    const long code = process_exit_code(r);
    process_cleanup(r);
    // Other children may be reported too; they are cleaned up and the wait goes on. For ours, an
    // exit code of 2 gives 2, and code 0 with signal 15 gives 143.
    if (r == h) {
      // The signal is also set when we passed one on and the child still
      // exited by itself: its code tells.
      status = code != 0 ? static_cast<int>(code) : sig != 0 ? 128 + sig : 0;
      break;
    }
  }

  if (os_unlink(stdin_nm) < 0 && errno != ENOENT)
    perror_with_name("unlink (temporary file): ", stdin_nm);
  std::exit(status);
}

// Start the program again on the makefiles just remade.  The new run learns
// everything from its arguments and environment: the final names of the -f
// files, -o for a makefile read from standard input, MAKELEVEL unchanged,
// and MAKE_RESTARTS one higher (with '-' when the entering-directory
// message was written already).
VORN_NORETURN void re_exec(int argc, char** argv, unsigned int restarts,
                           const char* stdin_nm) {
  remove_intermediates(0);
  if (print_data_base_flag) print_data_base();
  jobserver_release_all(0);
  // A nested invocation stays a client of its parent's pool: the new run
  // must find the pool's descriptors open.
  jobserver_pass_on(1);
  // The new run makes its own output lock; where the program replaces
  // itself nothing at exit would remove ours.
  output_sync_cleanup();

  if (const stringlist* mf = switch_lists.makefiles) {
    // Only the forms "-f NAME" and "-fNAME" are rewritten.
    unsigned int j = 0;
    for (int i = 1; i < argc && j < mf->idx; ++i) {
      if (std::strncmp(argv[i], "-f", 2) != 0) continue;
      if (argv[i][2] == '\0') {
        if (i + 1 < argc) argv[++i] = const_cast<char*>(mf->list[j]);
      } else {
        argv[i] = xstrdup(concat(2, "-f", mf->list[j]));
      }
      ++j;
    }
  }

  std::vector<char*> nargv(argv, argv + argc);
  if (stdin_nm != nullptr) nargv.push_back(xstrdup(concat(2, "-o", stdin_nm)));
  nargv.push_back(nullptr);

  if (switch_lists.directories != nullptr) {
    bool bad = true;
    if (directory_before_chdir != nullptr) {
      if (os_chdir(directory_before_chdir) < 0)
        perror_with_name("chdir", "");
      else
        bad = false;
    }
    if (bad) fatal(NILF, "%s", "Couldn't change back to original directory.");
  }

  ++restarts;
  // The first run creates the job server afresh.
  if (master_job_slots) job_slots = master_job_slots;

  if (ISDB(DBG_BASIC)) {
    std::printf("Re-executing[%u]:", restarts);
    for (char** p = nargv.data(); *p != nullptr; ++p) std::printf(" %s", *p);
    std::putchar('\n');
    std::fflush(stdout);
  }

  std::vector<char*> env;
  bool have_restarts = false;
  char level_entry[48];
  char restarts_entry[48];
  std::snprintf(level_entry, sizeof level_entry, "MAKELEVEL=%u", makelevel);
  std::snprintf(restarts_entry, sizeof restarts_entry, "MAKE_RESTARTS=%s%u",
                stdio_traced ? "-" : "", restarts);
  for (char** e = os_environ(); e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "MAKELEVEL=", 10) == 0) {
      env.push_back(level_entry);
    } else if (std::strncmp(*e, "MAKE_RESTARTS=", 14) == 0) {
      env.push_back(restarts_entry);
      have_restarts = true;
    } else {
      env.push_back(*e);
    }
  }
  if (!have_restarts) env.push_back(restarts_entry);
  env.push_back(nullptr);

  std::fflush(stdout);
  std::fflush(stderr);
  if (stdin_nm != nullptr) run_restarted(nargv.data(), env.data(), stdin_nm);
  exec_command(nargv.data(), env.data());
}

// A double-colon makefile rule with a recipe and no prerequisites would
// remake it on every run, and the restarts would never end: such makefiles
// leave the list.  Returns the modification times of those kept, in order.
std::vector<FILE_TIMESTAMP> drop_looping_makefiles(dep*& read_files) {
  std::vector<FILE_TIMESTAMP> makefile_mtimes;
  for (dep **link = &read_files, *d; (d = *link) != nullptr;) {
    const file* loops = nullptr;
    for (const file* f = d->file->double_colon; f != nullptr; f = f->prev)
      if (f->deps == nullptr && f->cmds != nullptr) {
        loops = f;
        break;
      }
    if (loops != nullptr) {
      DB(DBG_VERBOSE, ("Makefile '%s' might loop; not remaking it.\n", loops->name));
      *link = d->next;
      free_dep(d);
      continue;
    }
    makefile_mtimes.push_back(file_mtime_no_search(d->file));
    link = &d->next;
  }
  return makefile_mtimes;
}

// Run the rules of the makefiles to the end of every recipe begun.  The walk
// stops early once a makefile that may be missing has been remade, while
// the recipes of others may still run: they finish here, so that the new
// run neither runs them again beside the old ones nor lacks their tokens.
int update_makefiles(dep* read_files) {
  // Nothing run for the makefiles may think it runs under -n, -q or -t.
  define_makeflags(1, 1);

  rebuilding_makefiles = 1;
  const int status = update_goal_chain(read_files);
  finish_jobs();
  rebuilding_makefiles = 0;
  return status;
}

struct makefile_outcome {
  bool any_remade = false;
  bool any_failed = false;
};

// After a failure: report each makefile that could not be made or found,
// and tell whether any changed all the same (a restart is still due) and
// whether a named one is missing (the end).
makefile_outcome report_makefile_failures(const dep* read_files,
                                          const std::vector<FILE_TIMESTAMP>& makefile_mtimes,
                                          int& makefile_status) {
  makefile_outcome out;
  std::size_t i = 0;
  for (const dep* d = read_files; d != nullptr; d = d->next, ++i) {
    // It may have to be reported again later.
    d->file->considered = 0;
    if (d->file->updated) {
      if (d->file->update_status == us_success) {
        out.any_remade |= file_mtime_no_search(d->file) != makefile_mtimes[i];
      } else if (!(d->changed & RM_DONTCARE)) {
        error(NILF, "Failed to remake makefile '%s'.", d->file->name);
        const FILE_TIMESTAMP mtime = file_mtime_no_search(d->file);
        out.any_remade |= mtime != TIMESTAMP_NONEXISTENT && mtime != makefile_mtimes[i];
        makefile_status = EXIT_STATUS_FAILED;
      }
    } else if (!(d->changed & RM_DONTCARE)) {
      const char* name = dep_name(d);
      if (d->changed & RM_INCLUDED) {
        error(NILF, "Included makefile '%s' was not found.", name);
      } else {
        error(NILF, "Makefile '%s' was not found", name);
        out.any_failed = true;
      }
    }
  }
  return out;
}

// Makefiles are themselves targets: bring them up to date before anything
// else, and start again on them when one changed.
void remake_makefiles(dep*& read_files, int& makefile_status, int argc, char** argv,
                      unsigned int restarts, const char* stdin_nm) {
  const int orig_db_level = db_level;
  // Tracing the makefile phase is asked for on its own.
  if (!ISDB(DBG_MAKEFILES)) db_level = 0;

  if (ISDB(DBG_BASIC)) {
    std::printf("Updating makefiles....\n");
    std::fflush(stdout);
  }

  const std::vector<FILE_TIMESTAMP> makefile_mtimes = drop_looping_makefiles(read_files);
  switch (update_makefiles(read_files)) {
    case us_none:
    case us_question:  // only under -q with a makefile named as a goal
      break;

    case us_success:
      re_exec(argc, argv, restarts, stdin_nm);

    case us_failed: {
      const makefile_outcome out =
          report_makefile_failures(read_files, makefile_mtimes, makefile_status);
      // So that the goal choice can tell that no makefile was read.
      read_files = nullptr;

      if (out.any_remade) re_exec(argc, argv, restarts, stdin_nm);
      if (out.any_failed) die(EXIT_STATUS_FAILED);
      break;
    }
  }

  db_level = orig_db_level;
}

// The goals when none were named: the target .DEFAULT_GOAL names.
void choose_default_goal() {
  const char* value = default_goal_var->value;
  std::unique_ptr<char, decltype(&std::free)> expanded(nullptr, &std::free);
  if (default_goal_var->recursive) {
    expanded.reset(allocated_variable_expand(value));
    value = expanded.get();
  }
  if (value[0] == '\0') return;

  // The whole value is looked up first, so a target known under exactly that text is found before
  // the value is parsed as a list of names.
  file* f = lookup_file(value);
  if (f == nullptr) {
    std::unique_ptr<char, decltype(&std::free)> copy(xstrdup(value), &std::free);
    char* p = copy.get();
    if (nameseq* ns = PARSE_SIMPLE_SEQ<nameseq>(&p)) {
      if (ns->next != nullptr) fatal(NILF, "%s", ".DEFAULT_GOAL contains more than one target");
      f = enter_file(strcache_add(ns->name));
      free_ns_chain(ns);
    }
  }
  if (f != nullptr) {
    goals = alloc_dep();
    goals->file = f;
  }
}

}  // namespace

namespace {

constexpr int cwd_size = dos_paths ? GET_PATH_MAX : PATH_MAX_LEN;
// The working directory, after -C once the switches are acted on.
char current_directory[cwd_size];

// What every run needs before it looks at its arguments: handlers, the
// character table, the tables of names.
void init_program(char* argv0) {
  os_install_exception_handler();

  if (dos_paths) {
    // Nothing is known of the shell until the search path is looked at.
    unixy_shell = 0;
    no_default_sh_exe = 1;
  }

  output_init(&make_sync);
  initialize_stopchar_map();
#if defined(__SANITIZE_ADDRESS__)
  // The sanitizer build checks on every run that all names in the file
  // database are interned; elsewhere -d asks for that walk over every record.
  verify_flag = 1;
#endif
  std::setlocale(LC_ALL, "");

  os_install_fatal_signal_handlers(fatal_error_signal);
  output_init(nullptr);

  program = program_name(argv0);

  init_hash_global_variable_set();
  strcache_init();
  init_hash_files();
  hash_init_directories();
  hash_init_function_table();
}

void record_starting_directory() {
  if (getcwd_fs(current_directory, cwd_size) != nullptr) {
    directory_before_chdir = xstrdup(current_directory);
  } else {
    perror_with_name("getcwd", "");
    current_directory[0] = '\0';
  }
}

void define_special_variables() {
  define_variable_cname(".VARIABLES", "", o_default, 0)->special = 1;
  define_variable_cname(".RECIPEPREFIX", "", o_default, 0)->special = 1;
  define_variable_cname(".SHELLFLAGS", "-c", o_default, 0);
  define_variable_cname(".FEATURES",
                        "target-specific order-only second-expansion else-if shortest-stem "
                        "undefine oneshell archives jobserver output-sync load grouped-target "
                        "extra-prereqs notintermediate",
                        o_default, 0);
}

// Every environment entry becomes an exported variable.  Returns the count
// of restarts that MAKE_RESTARTS hands on.
unsigned int import_environment(char** envp) {
  unsigned int restarts = 0;
  const char* unix_path = nullptr;
  const char* windows32_path = nullptr;
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
    const char* entry = *e;
    const char* ep = std::strchr(entry, '=');
    if (ep == nullptr) continue;

    if (unix_path == nullptr && std::strncmp(entry, "PATH=", 5) == 0) {
      unix_path = ep + 1;
    } else if (str_nicmp(entry, "Path=", 5) == 0) {
      // The Windows spelling is defined as PATH after the loop.
      if (windows32_path == nullptr) windows32_path = ep + 1;
      continue;
    }

    const std::size_t len = static_cast<std::size_t>(ep - entry);
    ++ep;
    variable_export export_state = v_export;
    if (len == 13 && std::strncmp(entry, "MAKE_RESTARTS", 13) == 0) {
      if (*ep == '-') {
        stdio_traced = 1;
        ++ep;
      }
      restarts = leading_number(ep);
      export_state = v_noexport;
    }

    variable* v = define_variable(entry, len, ep, o_env, 1);
    // A makefile's SHELL never reaches the children; the environment's does.
    if (std::strcmp(v->name, "SHELL") == 0) {
      export_state = v_noexport;
      if (shell_var.name == nullptr) shell_var.name = xstrdup("SHELL");
      shell_var.length = 5;
      std::free(shell_var.value);
      shell_var.value = xstrdup(ep);
    }
    v->export_ = export_state;
  }
  if (unix_path == nullptr)
    define_variable_cname("PATH", windows32_path ? windows32_path : "", o_env, 1)->export_ =
        v_export;
  return restarts;
}

// The switches of the environment, then those of the command line.
void decode_startup_switches(int argc, char** argv) {
  decode_env_switches("VORNMAKEFLAGS", 13);
  define_variable_cname("VORNMAKEFLAGS", "", o_env, 0);
  decode_env_switches("MAKEFLAGS", 9);
  set_syncing();

  decode_switches(argc, argv, 0);
  set_syncing();

  if (variable* v = lookup_variable("MAKELEVEL", 9);
      v != nullptr && v->value[0] != '\0' && v->value[0] != '-')
    makelevel = leading_number(v->value);
  else
    makelevel = 0;
}

void suspend_for_debugger(const char* argv0) {
  std::fprintf(stderr, "%s (pid = %ld)\n", argv0, os_getpid());
  std::fprintf(stderr, "%s is suspending for 30 seconds...", argv0);
  std::fflush(stderr);
  os_sleep_seconds(30);
  std::fprintf(stderr, "done sleep(30). Continuing.\n");
}

// Recursive invocations must find this program again after -C: name it by
// its full path when it was given as a path.
void name_program_absolutely(char** argv) {
  const char* a0 = argv[0];
  const bool has_path =
      std::strchr(a0, '/') != nullptr ||
      (dos_paths && (std::strchr(a0, ':') != nullptr || std::strchr(a0, '\\') != nullptr ||
                     std::strstr(a0, "..") != nullptr));
  if (has_path && current_directory[0] != '\0') {
    char full[ABSPATH_BUF_SIZE];
    starting_directory = current_directory;
    if (abspath(a0, full) != nullptr) {
      if (dos_paths) std::replace(full, full + std::strlen(full), '\\', '/');
      argv[0] = xstrdup(full);
    }
  }
}

// The command line's variable assignments, as MAKEOVERRIDES hands them on.
void define_command_variables() {
  if (command_variables == nullptr) return;
  std::size_t len = 0;
  for (const command_variable* cv = command_variables; cv != nullptr; cv = cv->next) {
    const variable* v = cv->variable;
    len += 2 * std::strlen(v->name) + 1 + 1 + 4 * std::strlen(v->value) + 1;
  }
  std::unique_ptr<char[]> value(new char[len + 1]);
  char* p = value.get();
  std::string doubled;
  for (const command_variable* cv = command_variables; cv != nullptr; cv = cv->next) {
    const variable* v = cv->variable;
    p = quote_for_env(p, v->name);
    if (v->recursive) {
      *p++ = '=';
      p = quote_for_env(p, v->value);
    } else {
      // A sub-make expands the text of MAKEFLAGS once and then the
      // simple assignment once more; a value with a '$' must survive both.
      doubled.clear();
      for (const char* c = v->value; *c != '\0'; ++c) {
        if (*c == '$') doubled += '$';
        doubled += *c;
      }
      *p++ = ':';
      *p++ = '=';
      p = quote_for_env(p, doubled.c_str());
    }
    *p++ = ' ';
  }
  p[-1] = '\0';
  // No makefile can assign a variable of this name.
  define_variable_cname("-*-command-variables-*-", value.get(), o_automatic, 0);
  define_variable_cname("MAKEOVERRIDES", "${-*-command-variables-*-}", o_env, 1);
}

// -C, each relative to the last; then the directory the work happens in.
void change_directories() {
  const stringlist* dirs = switch_lists.directories;
  if (dirs == nullptr) return;
  for (unsigned int i = 0; i < dirs->idx; ++i) {
    std::string dir(dirs->list[i]);
    std::size_t end = dir.size();
    while (end > 1 && is_dirsep(dir[end - 1])) --end;
    dir.resize(end);
    if (os_chdir(dir.c_str()) < 0) pfatal_with_name(dir.c_str());
  }
}

void find_starting_directory() {
  if (switch_lists.directories == nullptr) return;
  if (getcwd_fs(current_directory, cwd_size) != nullptr) {
    starting_directory = current_directory;
  } else {
    perror_with_name("getcwd", "");
    current_directory[0] = '\0';
    starting_directory = nullptr;
  }
}

// --eval texts are read before the makefiles and handed on in MAKEFLAGS.
void eval_command_line_texts() {
  if (eval_strings == nullptr) return;
  std::size_t len = 0;
  for (unsigned int i = 0; i < eval_strings->idx; ++i) {
    std::unique_ptr<char, decltype(&std::free)> text(xstrdup(eval_strings->list[i]),
                                                      &std::free);
    len += sizeof "--eval=" + 2 * std::strlen(text.get());
    eval_buffer(text.get(), NILF);
  }
  std::unique_ptr<char[]> value(new char[len + 1]);
  char* p = value.get();
  for (unsigned int i = 0; i < eval_strings->idx; ++i) {
    std::memcpy(p, "--eval=", 7);
    p = quote_for_env(p + 7, eval_strings->list[i]);
    *p++ = ' ';
  }
  p[-1] = '\0';
  define_variable_cname("-*-eval-flags-*-", value.get(), o_automatic, 0);
}

// Makefiles may have assigned MAKEFLAGS to add switches.
void decode_makefile_switches() {
  const int old_builtin_rules_flag = no_builtin_rules_flag;
  const int old_builtin_variables_flag = no_builtin_variables_flag;

  decode_env_switches("VORNMAKEFLAGS", 13);
  define_variable_cname("VORNMAKEFLAGS", "", o_override, 0);
  decode_env_switches("MAKEFLAGS", 9);
  set_syncing();

  if (no_builtin_rules_flag && !old_builtin_rules_flag) {
    if (suffix_file->builtin) {
      free_dep_chain(suffix_file->deps);
      suffix_file->deps = nullptr;
    }
    define_variable_cname("SUFFIXES", "", o_default, 0);
  }
  if (no_builtin_variables_flag && !old_builtin_variables_flag) undefine_default_variables();
}

// -o: these files are very old and are never remade.
void mark_old_files() {
  if (switch_lists.old_files == nullptr) return;
  for (unsigned int i = 0; i < switch_lists.old_files->idx; ++i) {
    file* f = enter_file(switch_lists.old_files->list[i]);
    f->last_mtime = f->mtime_before_update = TIMESTAMP_OLD;
    f->updated = 1;
    f->update_status = us_success;
    f->command_state = cs_finished;
  }
}

// The rules of the makefiles and the built-in ones, ready for the walk.
void prepare_rules() {
  snap_deps();
  // Suffix rules of the makefiles become pattern rules before the built-in
  // pattern rules are added, so that they win.
  convert_to_pattern();
  install_default_implicit_rules();
  count_implicit_rule_limits();
  build_vpath_lists();
  mark_old_files();
}

// The exit status the goals' update gives, with -q's meaning.
int update_goals(int makefile_status) {
  if (ISDB(DBG_BASIC)) {
    std::printf("Updating goal targets....\n");
    std::fflush(stdout);
  }

  prefetch_mtimes(goals);
  switch (update_goal_chain(goals)) {
    case us_none:
    case us_success:
      break;
    case us_question:
      makefile_status = EXIT_STATUS_QUESTION;
      break;
    case us_failed:
      makefile_status = EXIT_STATUS_FAILED;
      break;
  }
  return makefile_status;
}

}  // namespace

int main(int argc, char** argv, char** envp) {
  static char empty_arg[] = "";
  char* empty_argv[] = {empty_arg, nullptr};
  if (argc < 1 || argv[0] == nullptr) {
    argv = empty_argv;
    argc = 1;
  }

  init_program(argv[0]);
  record_starting_directory();
  define_special_variables();
  const unsigned int restarts = import_environment(envp);
  decode_startup_switches(argc, argv);

  if (suspend_flag) suspend_for_debugger(argv[0]);

  // -B forces makefiles to be remade only on the first run.
  always_make_flag = always_make_set && restarts == 0;

  if (print_version_flag) {
    print_version();
    die(EXIT_STATUS_OK);
  }
  if (ISDB(DBG_BASIC)) print_version();

  name_program_absolutely(argv);
  starting_directory = current_directory;

  jobserver_client_setup();

  define_variable_cname("MAKE_COMMAND", argv[0], o_default, 0);
  define_variable_cname("MAKE", "$(MAKE_COMMAND)", o_default, 1);
  define_command_variables();

  change_directories();

  no_default_sh_exe = !find_and_set_default_shell(nullptr);

  if (!silent_flag && (switch_lists.directories != nullptr || makelevel > 0))
    print_directory_flag = 1;
  if (inhibit_print_directory_flag) print_directory_flag = 0;

  if (no_builtin_variables_flag) no_builtin_rules_flag = 1;

  const stringlist* incdirs = switch_lists.include_directories;
  construct_include_path(incdirs ? incdirs->list : nullptr);

  find_starting_directory();
  define_variable_cname("CURDIR", current_directory, o_file, 0);

  trace_open(makelevel == 0 && restarts == 0);

  const char* stdin_nm = copy_stdin_makefile();

  set_default_suffixes();
  install_default_suffix_rules();
  define_automatic_variables();
  // Exported, but a makefile may say otherwise.
  define_makeflags(0, 0)->export_ = v_export;
  define_default_variables();

  default_file = enter_file(strcache_add(".DEFAULT"));
  default_goal_var = define_variable_cname(".DEFAULT_GOAL", "", o_file, 0);

  eval_command_line_texts();

  const stringlist* mfiles = switch_lists.makefiles;
  const std::uint64_t read_start = tracing() ? trace_now() : 0;
  dep* read_files = read_all_makefiles(mfiles ? mfiles->list : nullptr);
  trace_span("reading makefiles", "read", read_start);

  // The makefiles may have changed the search path.
  if (no_default_sh_exe) no_default_sh_exe = !find_and_set_default_shell(nullptr);

  decode_makefile_switches();

  if (job_slots > 1) jobserver_master_setup();
  output_sync_prepare();

  // Only the Windows build cannot look at symbolic links.
  if (dos_paths && check_symlink_flag) {
    error(NILF, "%s", "Symbolic links not supported: disabling -L.");
    check_symlink_flag = 0;
  }

  define_makeflags(1, 0);
  prepare_rules();

  if (restarts == 0) mark_new_files();

  remote_setup();

  OUTPUT_UNSET();
  output_close(&make_sync);

  int makefile_status = EXIT_STATUS_OK;
  if (read_files != nullptr)
    remake_makefiles(read_files, makefile_status, argc, argv, restarts, stdin_nm);

  define_makeflags(1, 0);
  always_make_flag = always_make_set;

  if (restarts != 0) mark_new_files();

  if (stdin_nm != nullptr && os_unlink(stdin_nm) < 0 && errno != ENOENT)
    perror_with_name("unlink (temporary file): ", stdin_nm);
  stdin_makefile_copy = nullptr;

  if (goals == nullptr)
    choose_default_goal();
  else
    lastgoal->next = nullptr;
  if (goals == nullptr) {
    if (read_files == nullptr) fatal(NILF, "%s", "No targets specified and no makefile found");
    fatal(NILF, "%s", "No targets");
  }

  makefile_status = update_goals(makefile_status);

  if (clock_skew_detected)
    error(NILF, "%s", "warning:  Clock skew detected.  Your build may be incomplete.");

  die(makefile_status);
}

}  // namespace vorn
