/*
 * Checks three stages of switch handling: splitting words into options, decoding them into the
 * program's global state, and writing that state back out as MAKEFLAGS. The parser tests call
 * getopt_long directly on a vector it may reorder. The fixture's tests go through decode_switches,
 * decode_env_switches and define_makeflags, then read the globals and variables those leave
 * behind. Decoding adds to whatever state is present, so a table of independent cases resets
 * before each row, while tests of repeated decoding leave the reset out on purpose.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "getopt.h"
#include "makeint.h"
#include "output.h"
#include "test_support.h"
#include "variable.h"

namespace vorn {

namespace {

// An argument vector the parser may permute.
class Argv {
 public:
  // Copies the literals into strings of its own, since the parser takes writable char pointers.
  Argv(std::initializer_list<const char*> args)
      : Argv(std::vector<std::string>(args.begin(), args.end())) {}
  // Word 0 stands for the program name, which the parser skips. Pointers are taken only once
  // store_ is complete: a later push_back could move the strings, and short ones keep their text
  // inside the object, so the pointers would dangle.
  explicit Argv(const std::vector<std::string>& args) {
    store_.push_back("prog");
    store_.insert(store_.end(), args.begin(), args.end());
    for (std::string& s : store_) ptrs_.push_back(s.data());
    ptrs_.push_back(nullptr);
  }
  // Leaves out the terminating null that argv() carries.
  int argc() const { return static_cast<int>(ptrs_.size()) - 1; }
  char** argv() { return ptrs_.data(); }
  // Reads through ptrs_, not store_, because the parser reorders the pointers while store_ keeps
  // the order given. Called with optind, it yields the words the parser left over.
  std::vector<std::string> from(int i) const {
    std::vector<std::string> v;
    for (; i < argc(); ++i) v.push_back(ptrs_[i]);
    return v;
  }

 private:
  std::vector<std::string> store_;
  // Points into store_, so an Argv is handed on by reference; a copy would still point at the
  // strings of its source.
  std::vector<char*> ptrs_;
};

// One call of the parser: its code and argument.
struct Got {
  // The option's letter or its table value, 1 for an operand returned in place, and '?' or ':' for
  // an error.
  int code;
  std::string arg;  // "<none>" without an argument
  bool operator==(const Got&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Got& g) {
  return os << "{" << g.code << ", " << g.arg << "}";
}

// Runs the parser to its end and leaves optind at the first word it did not consume, which callers
// then pass to from().
std::vector<Got> parse_all(Argv& a, const char* optstring, const option* longopts) {
  std::vector<Got> got;
  // Zero asks for a fresh scan; otherwise the parser would go on from where the previous vector
  // ended.
  optind = 0;
  opterr = 0;
  for (int c; (c = getopt_long(a.argc(), a.argv(), optstring, longopts, nullptr)) != -1;)
    got.push_back({c, optarg ? optarg : "<none>"});
  return got;
}

// The names overlap on purpose: "jobs" begins "jobserver-fds", the two "assume-" names differ only
// at the end, and "file" and "makefile" share one code. The value 129 lies outside ASCII, so it
// collides with no option letter here. The all-zero entry ends the table.
const option test_longopts[] = {
    {"jobs", optional_argument, nullptr, 'j'},
    {"jobserver-fds", required_argument, nullptr, 129},
    {"file", required_argument, nullptr, 'f'},
    {"makefile", required_argument, nullptr, 'f'},
    {"keep-going", no_argument, nullptr, 'k'},
    {"assume-new", required_argument, nullptr, 'W'},
    {"assume-old", required_argument, nullptr, 'o'},
    {nullptr, 0, nullptr, 0},
};

constexpr const char* none = "<none>";

// The leading '-' in the option string asks for operands as code 1, in their place. The "--"
// itself is consumed, so optind ends up at "c" and the last "-k" is never read as a switch.
TEST(SwitchParser, InOrderModeReturnsOperandsInPlaceAndStopsAtDoubleDash) {
  Argv a{"a", "-k", "-", "b", "--", "c", "-k"};
  EXPECT_EQ(parse_all(a, "-k", nullptr),
            (std::vector<Got>{{1, "a"}, {'k', none}, {1, "-"}, {1, "b"}}));
  EXPECT_EQ(a.from(optind), (std::vector<std::string>{"c", "-k"}));
}

TEST(SwitchParser, ShortOptionsGroupAndTakeArguments) {
  // In "-kfx" the letter f takes the rest of the word, "x". The two colons after j make its
  // argument optional, and it is then taken from the same word only: "-j5" gives "5", but the "7"
  // after "-kj" comes back as an operand.
  Argv a{"-kfx", "-f", "y", "-j", "-j5", "-kj", "7"};
  EXPECT_EQ(parse_all(a, "-kf:j::", nullptr),
            (std::vector<Got>{{'k', none},
                              {'f', "x"},
                              {'f', "y"},
                              {'j', none},
                              {'j', "5"},
                              {'k', none},
                              {'j', none},
                              {1, "7"}}));

  // A missing required argument and an unknown letter.
  Argv b{"-z", "-f"};
  EXPECT_EQ(parse_all(b, "-f:", nullptr), (std::vector<Got>{{'?', none}, {'?', none}}));
  Argv c{"-f"};
  // A ':' after the mode character changes the code for a missing argument from '?' to ':', so a
  // caller can tell it from an unknown letter.
  EXPECT_EQ(parse_all(c, "-:f:", nullptr), (std::vector<Got>{{':', none}}));
}

// An exact name wins over a longer one it begins: "--jobs" also starts "jobserver-fds" yet yields
// 'j', while "--jo" fits both and is refused. "--assume" fits two entries with different codes, so
// it is refused too, and its "x" stays an operand.
TEST(SwitchParser, LongOptionsMatchPrefixesAndArguments) {
  struct {
    std::vector<std::string> args;
    std::vector<Got> want;
  } cases[] = {
      {{"--jobs=3"}, {{'j', "3"}}},
      // An optional argument must follow '='.
      {{"--jobs", "3"}, {{'j', none}, {1, "3"}}},
      {{"--jobserver-fds", "x"}, {{129, "x"}}},
      {{"--fi", "m"}, {{'f', "m"}}},
      {{"--file="}, {{'f', ""}}},
      // Prefixes of two entries for the same option are no ambiguity.
      {{"--keep"}, {{'k', none}}},
      {{"--jo"}, {{'?', none}}},
      {{"--assume", "x"}, {{'?', none}, {1, "x"}}},
      {{"--keep-going=yes"}, {{'?', none}}},
      {{"--file"}, {{'?', none}}},
      {{"--nonesuch"}, {{'?', none}}},
  };
  for (auto& c : cases) {
    Argv a(c.args);
    EXPECT_EQ(parse_all(a, "-j::f:k", test_longopts), c.want) << c.args[0];
  }
}

// An error must use up only the faulty piece. In "-k:k" the colon is no option although it occurs
// in the option string, and the k after it is still read. "--file==" splits at the first '=',
// leaving "=" as the argument, and a "--" right after "-f" is its argument, not the end of the
// options.
TEST(SwitchParser, MalformedWordsAreRejectedNotMisread) {
  struct {
    std::vector<std::string> args;
    std::vector<Got> want;
  } cases[] = {
      // An empty name is a prefix of every option.
      {{"--=x"}, {{'?', none}}},
      {{"---keep-going"}, {{'?', none}}},
      {{"-:"}, {{'?', none}}},
      {{"-k:k"}, {{'k', none}, {'?', none}, {'k', none}}},
      {{"--\xff"}, {{'?', none}}},
      {{"-\xff"}, {{'?', none}}},
      {{"--jobs=", "--file=="}, {{'j', ""}, {'f', "="}}},
      {{"-f", "--"}, {{'f', "--"}}},
      {{"-", "--", "--"}, {{1, "-"}}},
  };
  for (auto& c : cases) {
    Argv a(c.args);
    EXPECT_EQ(parse_all(a, "-j::f:k", test_longopts), c.want) << c.args[0];
  }
}

// Without a mode character, options and their arguments move ahead of the operands passed over.
// The "--" moves forward as well, so the words left are a, b, c and then the "-k" that followed
// it.
TEST(SwitchParser, PermutingModeMovesOperandsBehindOptions) {
  Argv a{"a", "-k", "b", "-f", "x", "c", "--", "-k"};
  EXPECT_EQ(parse_all(a, "kf:", nullptr), (std::vector<Got>{{'k', none}, {'f', "x"}}));
  EXPECT_EQ(a.from(optind), (std::vector<std::string>{"a", "b", "c", "-k"}));

  // '+' stops at the first operand.
  Argv b{"-k", "a", "-k"};
  EXPECT_EQ(parse_all(b, "+k", nullptr), (std::vector<Got>{{'k', none}}));
  EXPECT_EQ(b.from(optind), (std::vector<std::string>{"a", "-k"}));
}

// ---------------------------------------------------------------------------
// Decoding switches into the program's state.

void free_list(stringlist*& sl, bool owned) {
  // Null is the normal state of a switch that was not given.
  if (sl == nullptr) return;
  // Interned strings live for the whole run and belong to the cache, so for those lists only the
  // array and the header are freed.
  if (owned)
    for (unsigned int i = 0; i < sl->idx; ++i) std::free(const_cast<char*>(sl->list[i]));
  std::free(sl->list);
  std::free(sl);
  // The pointer is taken by reference so that the global itself becomes null and the next decode
  // starts a new list.
  sl = nullptr;
}

// Puts the global switch state back to its defaults around each test, so that no result depends on
// the order of the tests.
class Switches : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    init_file_tables_for_tests();
    // Another suite in the same process may already have set up the global variables, so they are
    // created only when the table is absent.
    if (global_variable_set.table.ht_vec == nullptr) init_hash_global_variable_set();
  }

  void SetUp() override { reset(); }
  void TearDown() override { reset(); }

  // Static and callable at any time, because SetUp runs once per test, not once per table row. A
  // new switch that these tests set needs its global cleared here as well.
  static void reset() {
    for (int* f : {&always_make_set, &debug_flag, &suspend_flag, &env_overrides,
                   &print_usage_flag, &ignore_errors_flag, &keep_going_flag, &check_symlink_flag,
                   &just_print_flag, &print_data_base_flag, &question_flag,
                   &no_builtin_rules_flag, &no_builtin_variables_flag, &silent_flag, &touch_flag,
                   &print_version_flag, &print_directory_flag, &trace_flag,
                   &inhibit_print_directory_flag, &warn_undefined_variables_flag,
                   &posix_pedantic, &job_slots_on_command_line})
      *f = 0;
    job_slots = 1;
    // Negative stands for no load limit, as a bare "-l" leaves it.
    max_load_average = -1.0;
    db_level = 0;
    output_sync = SYNC_NONE;
    for (stringlist** sl : {&db_flags, &jobserver_auth, &jobserver_style, &sync_mutex,
                            &output_sync_option, &eval_strings})
      free_list(*sl, true);
    // File names are interned.
    for (stringlist** sl : {&switch_lists.directories, &switch_lists.makefiles,
                            &switch_lists.include_directories, &switch_lists.old_files,
                            &switch_lists.new_files})
      free_list(*sl, false);
    // Only the records are freed; the variables they name stay defined. Tests therefore use
    // variable names of their own, or undefine them before relying on their absence.
    while (command_variables) {
      command_variable* next = command_variables->next;
      std::free(command_variables);
      command_variables = next;
    }
    free_dep_chain(goals);
    // Both ends are cleared, since lastgoal would otherwise point into the chain just freed.
    goals = lastgoal = nullptr;
    for (const char* name : {"MAKECMDGOALS", "MAKEFLAGS", "MFLAGS"})
      undefine_variable_global(name, std::strlen(name), o_automatic);
  }

  // Decodes as the command line does, on top of the present state. The words are gone on return,
  // so whatever the tests read afterwards must have been copied by the decoder.
  static void decode(const std::vector<std::string>& args) {
    Argv a(args);
    decode_switches(a.argc(), a.argv(), 0);
  }

  static std::vector<std::string> goal_names() {
    std::vector<std::string> names;
    for (const dep* d = goals; d != nullptr; d = d->next) names.push_back(d->file->name);
    return names;
  }

  // Gives the stored text, with references such as $(MAKEOVERRIDES) unexpanded. The marker keeps
  // an undefined variable apart from an empty one.
  static std::string value_of(const char* name) {
    const variable* v = lookup_variable(name, std::strlen(name));
    return v ? v->value : "<undefined>";
  }
};

// The switches whose argument may be the next word, and the words that are
// not taken.
TEST_F(Switches, ArgumentLookAheadOfNumbersAndOptionalStrings) {
  // A number is looked for in the next word, even after a group such as "-kj 2". A word that is no
  // number stays a goal: "-j foo" leaves 0 job slots and the goal foo. "-O" never looks ahead, so
  // in "-O line" the word becomes a goal and the type is the default, target.
  struct {
    std::vector<std::string> args;
    unsigned int jobs;
    double load;
    int sync;
    std::vector<std::string> goals;
  } cases[] = {
      {{"-j", "4"}, 4, -1.0, SYNC_NONE, {}},
      {{"-j4"}, 4, -1.0, SYNC_NONE, {}},
      {{"--jobs", "3"}, 3, -1.0, SYNC_NONE, {}},
      {{"--jobs=12"}, 12, -1.0, SYNC_NONE, {}},
      {{"-j"}, 0, -1.0, SYNC_NONE, {}},
      {{"-j", "foo"}, 0, -1.0, SYNC_NONE, {"foo"}},
      {{"-kj", "2", "t"}, 2, -1.0, SYNC_NONE, {"t"}},
      {{"-l", "2.5"}, 1, 2.5, SYNC_NONE, {}},
      {{"-l", ".5"}, 1, 0.5, SYNC_NONE, {}},
      {{"-l", "x"}, 1, -1.0, SYNC_NONE, {"x"}},
      {{"--max-load=1.5"}, 1, 1.5, SYNC_NONE, {}},
      {{"-l"}, 1, -1.0, SYNC_NONE, {}},
      {{"-O"}, 1, -1.0, SYNC_TARGET, {}},
      {{"-Oline"}, 1, -1.0, SYNC_LINE, {}},
      {{"-O", "line"}, 1, -1.0, SYNC_TARGET, {"line"}},
      {{"--output-sync=recurse", "-Onone"}, 1, -1.0, SYNC_NONE, {}},
      {{"--output-sync"}, 1, -1.0, SYNC_TARGET, {}},
  };
  for (auto& c : cases) {
    reset();
    decode(c.args);
    std::string where = c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : "");
    EXPECT_EQ(job_slots, c.jobs) << where;
    EXPECT_DOUBLE_EQ(max_load_average, c.load) << where;
    EXPECT_EQ(output_sync, c.sync) << where;
    EXPECT_EQ(goal_names(), c.goals) << where;
  }
}

TEST_F(Switches, FlagsAliasesAndDebugLevels) {
  // Of -k and -S the later one wins, so keep-going ends at 0 here and at 1 in the second half,
  // where "--stop" comes first.
  decode({"-ks", "--dry-run", "--quiet", "--debug", "-S", "--trace", "-bm"});
  EXPECT_EQ(keep_going_flag, 0);
  EXPECT_EQ(silent_flag, 1);
  EXPECT_EQ(just_print_flag, 1);
  EXPECT_EQ(trace_flag, 1);
  EXPECT_EQ(db_level, DBG_BASIC);

  reset();
  decode({"--debug=v,j", "--recon", "--stop", "-k"});
  EXPECT_EQ(db_level, DBG_BASIC | DBG_VERBOSE | DBG_JOBS);
  EXPECT_EQ(just_print_flag, 1);
  EXPECT_EQ(keep_going_flag, 1);
}

TEST_F(Switches, OperandsAreGoalsOrAssignmentsInAnyOrder) {
  // After "--" the word "-s" is a goal, but "drv_cv2:=2" is still an assignment, and a lone "-" is
  // dropped. "./g1" and ".//g1" both shorten to g1: two entries in the goal list that share one
  // file.
  decode({"./g1", "-k", "drv_cv1=1", ".//g1", "--", "-s", "drv_cv2:=2", "drv_cv1=3", "-"});
  EXPECT_EQ(keep_going_flag, 1);
  EXPECT_EQ(silent_flag, 0);
  EXPECT_EQ(goal_names(), (std::vector<std::string>{"g1", "g1", "-s"}));
  EXPECT_EQ(goals->file, goals->next->file);
  EXPECT_EQ(goals->file->cmd_target, 1u);
  EXPECT_EQ(value_of("MAKECMDGOALS"), "g1 g1 -s");

  // A variable assigned twice is recorded once, most recent first.
  std::vector<std::string> names;
  for (const command_variable* cv = command_variables; cv; cv = cv->next)
    names.push_back(cv->variable->name);
  EXPECT_EQ(names, (std::vector<std::string>{"drv_cv2", "drv_cv1"}));
  EXPECT_EQ(value_of("drv_cv1"), "3");
  EXPECT_EQ(lookup_variable("drv_cv1", 7)->origin, o_command);

  // From MAKEFLAGS only assignments count.
  Argv a{"g9", "drv_cv3=x"};
  // This adds to the state left by the first decode: g9 is dropped, so there are still three
  // goals.
  decode_switches(a.argc(), a.argv(), 1);
  EXPECT_EQ(goal_names().size(), 3u);
  EXPECT_EQ(value_of("drv_cv3"), "x");
}

TEST_F(Switches, MakecmdgoalsGrowsGoalByGoal) {
  // An assignment between goals sees the goals before it; one of the
  // command line's own wins over the list.
  decode({"a", "drv_g1:=$(MAKECMDGOALS)", "b", "c"});
  // The := expands at once, so the variable keeps the list as it stood after the first goal.
  EXPECT_EQ(value_of("drv_g1"), "a");
  EXPECT_EQ(value_of("MAKECMDGOALS"), "a b c");

  reset();
  decode({"a", "MAKECMDGOALS=mine", "b"});
  EXPECT_EQ(value_of("MAKECMDGOALS"), "mine");
  EXPECT_EQ(goal_names(), (std::vector<std::string>{"a", "b"}));

  // Thousands of goals: the list grows in place, past many reallocations.
  reset();
  std::vector<std::string> args;
  std::string want;
  for (int i = 0; i < 5000; ++i) {
    args.push_back("goal" + std::to_string(i));
    want += (i ? " " : "") + args.back();
    if (i == 2500) args.push_back("drv_g2:=$(MAKECMDGOALS)");
  }
  decode(args);
  EXPECT_EQ(value_of("MAKECMDGOALS"), want);
  // The assignment follows goal2500, so its value is the part of the full list before " goal2501",
  // and the offset of that text equals the value's length.
  EXPECT_EQ(value_of("drv_g2").size(), want.find(" goal2501"));
  EXPECT_EQ(goal_names().size(), 5000u);
}

TEST_F(Switches, SwitchesOnlyTheCommandLineMayGive) {
  // -f and -h are not honoured from MAKEFLAGS; unknown switches are ignored.
  Argv a{"-f", "mk", "-h", "-x", "-k"};
  decode_switches(a.argc(), a.argv(), 1);
  EXPECT_EQ(switch_lists.makefiles, nullptr);
  EXPECT_EQ(print_usage_flag, 0);
  EXPECT_EQ(keep_going_flag, 1);

  // The list holds the names after a leading "./" is stripped, in the order given, whichever
  // spelling of the switch was used.
  decode({"-f", "./mk", "--file=other", "-C", "d", "-I", "inc"});
  ASSERT_NE(switch_lists.makefiles, nullptr);
  ASSERT_EQ(switch_lists.makefiles->idx, 2u);
  EXPECT_STREQ(switch_lists.makefiles->list[0], "mk");
  EXPECT_STREQ(switch_lists.makefiles->list[1], "other");
  EXPECT_EQ(switch_lists.makefiles->list[2], nullptr);
  EXPECT_STREQ(switch_lists.directories->list[0], "d");
}

TEST_F(Switches, StringListsGrowAndStayTerminated) {
  std::vector<std::string> args;
  for (int i = 0; i < 12; ++i) args.push_back("--eval=x" + std::to_string(i));
  decode(args);
  ASSERT_EQ(eval_strings->idx, 12u);
  // The null terminator sits at list[idx], so the capacity must stay above the count.
  EXPECT_GT(eval_strings->max, eval_strings->idx);
  EXPECT_STREQ(eval_strings->list[11], "x11");
  EXPECT_EQ(eval_strings->list[12], nullptr);
}

TEST_F(Switches, CommandLineFileNames) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"foo", "foo"},      {"./foo", "foo"}, {".//foo", "foo"}, {"././/foo", "foo"},
      {"./", "./"},        {".///", "./"},   {".", "."},        {"a/./b", "a/./b"},
      {"../foo", "../foo"},
  };
  // Leading "./" runs go, with any extra slashes: "././/foo" becomes "foo". A name that would
  // vanish keeps "./", so ".///" gives "./" and never an empty string. Inner "./" and leading
  // "../" stay.
  for (auto& c : cases) {
    const char* got = expand_command_line_file(c.in);
    EXPECT_STREQ(got, c.want) << c.in;
    EXPECT_TRUE(strcache_iscached(got)) << c.in;
  }
}

TEST_F(Switches, UsageErrorsStopTheRun) {
  // "-j 0" is an error although a bare "-j" leaves 0. An empty next word is taken as the argument
  // and refused, whereas a word like "foo" is left as a goal.
  struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"-j", "0"}, "the '-j' option requires a positive integer argument"},
      {{"-j", ""}, "the '-j' option requires a positive integer argument"},
      {{"-j3x"}, "the '-j' option requires a positive integer argument"},
      {{"--output-sync="}, "the '-O' option requires a non-empty string argument"},
      {{"--debug="}, "the '--debug' option requires a non-empty string argument"},
      {{"-Ofoo"}, "unknown output-sync type 'foo'"},
      {{"-f", ""}, "empty string invalid as file name"},
      {{"-x"}, "Usage: .* \\[options\\] \\[target\\] \\.\\.\\."},
      {{"--no-", "t"}, "Usage: "},
      {{"-C"}, "Usage: "},
      {{""}, "empty string invalid as file name"},
  };
  // Each case exits in a child process, so the state here is untouched and needs no reset between
  // rows. The message is a regular expression, hence the escaped brackets and dots.
  for (auto& c : cases)
    EXPECT_EXIT(decode(c.args), ::testing::ExitedWithCode(2), c.message) << c.args[0];
  EXPECT_EXIT(decode({"-h"}), ::testing::ExitedWithCode(0), "");
}

TEST_F(Switches, MakeflagsForSubInvocations) {
  // Plain letters come first in a fixed order, so "-k -s -n -p" gives "knps". With none of them
  // the value starts with a blank, which keeps " --trace" from being read as a group of letters.
  // MFLAGS puts a dash before the letters and omits the assignments and the eval reference. With
  // all at 0, -j, -l and the assignments are left out, and so are values equal to the default,
  // such as "-j1".
  struct {
    std::vector<std::string> args;
    int all, makefile;
    bool jobserver;  // as the job server's set-up leaves the switches
    const char* makeflags;
    const char* mflags;
  } cases[] = {
      {{}, 1, 0, false, "", ""},
      {{"--trace"}, 1, 0, false, " --trace", "--trace"},
      {{"-k", "-S"}, 1, 0, false, "", ""},
      {{"-S"}, 1, 0, false, "", ""},
      {{"-k", "-s", "-n", "-p"}, 1, 0, false, "knps", "-knps"},
      // While makefiles are remade -n, -q and -t are not passed on.
      {{"-k", "-n", "-q", "-t"}, 1, 1, false, "k", "-k"},
      {{"-n", "-I", "inc dir\\$"}, 1, 0, false, "n -Iinc\\ dir\\\\$$", "-n -Iinc\\ dir\\\\$$"},
      {{"-j", "-l", "3"}, 1, 0, false, " -j -l3", "-j -l3"},
      {{"-j4", "-l", "2.5", "-k"}, 0, 0, false, "k", "-k"},
      {{"-j4"}, 1, 0, false, " -j4", "-j4"},
      {{"-j1", "-l"}, 1, 0, false, "", ""},
      {{"--debug=v", "-O"}, 1, 0, false, " -Otarget --debug=v", "-Otarget --debug=v"},
      {{"--eval=x"}, 1, 0, false, " $(-*-eval-flags-*-)", ""},
      {{"drv_mf=1", "-k"}, 1, 0, false, "k -- $(MAKEOVERRIDES)", "-k"},
      {{"drv_mf=1", "-k"}, 0, 0, false, "k", "-k"},
      {{"-k", "-s", "-I", "inc", "-j4", "drv_mf=1"},
       1,
       0,
       true,
       "ks -Iinc -j4 --jobserver-auth=NAME -- $(MAKEOVERRIDES)",
       "-ks -Iinc -j4 --jobserver-auth=NAME"},
  };
  for (auto& c : cases) {
    reset();
    decode(c.args);
    // Decoded on top of the row's own switches, as words from MAKEFLAGS; the value is then passed
    // on under the name --jobserver-auth.
    if (c.jobserver) {
      Argv a{"--jobserver-fds=NAME"};
      decode_switches(a.argc(), a.argv(), 1);
    }
    variable* v = define_makeflags(c.all, c.makefile);
    std::string where = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_STREQ(v->value, c.makeflags) << where;
    EXPECT_EQ(value_of("MAKEFLAGS"), c.makeflags) << where;
    EXPECT_EQ(value_of("MFLAGS"), c.mflags) << where;
    // The value holds references, which must be expanded at use, not when it is defined.
    EXPECT_EQ(v->recursive, 1u);
  }

  // Under -e the environment cannot hide the switches.
  reset();
  decode({"-e"});
  EXPECT_EQ(define_makeflags(1, 0)->origin, o_env_override);
  // There is no reset here, so -e is still set and accounts for the "e" in the result. POSIX mode
  // changes the variable that the assignments are referred to by.
  posix_pedantic = 1;
  decode({"drv_mf=2"});
  EXPECT_STREQ(define_makeflags(1, 0)->value, "e -- $(-*-command-variables-*-)");
}

// MAKEFLAGS is decoded at the start and again after the makefiles are read;
// what it passes on says each value once, and of the switches with one value
// (-O, the job server's) only the last.
TEST_F(Switches, RepeatedDecodingSaysEachValueOnce) {
  decode({"-Oline", "-I", "inc", "--debug=v"});
  Argv env{"-Oline", "-Iinc", "--debug=v", "-j8", "--jobserver-fds=3,4", "--jobserver-auth=3,4"};
  // With the command line this makes three decodings of "-Iinc" and "--debug=v", yet each must
  // appear once below.
  for (int i = 0; i < 2; ++i) decode_switches(env.argc(), env.argv(), 1);
  EXPECT_EQ(job_slots_on_command_line, 0);
  // Single-value switches are replaced, not collected: 5,6 displaces 3,4, and within this one
  // vector pipe displaces fifo.
  Argv later{"-Otarget", "--jobserver-auth=5,6", "--jobserver-style=fifo",
             "--jobserver-style=pipe"};
  decode_switches(later.argc(), later.argv(), 1);
  EXPECT_EQ(output_sync, SYNC_TARGET);
  EXPECT_STREQ(define_makeflags(1, 0)->value,
               " -Iinc -j8 -Otarget --debug=v --jobserver-auth=5,6 --jobserver-style=pipe");

  // The command line's 2 replaces the 8 taken from MAKEFLAGS, and the flag now records where it
  // came from.
  decode({"-j2"});
  EXPECT_EQ(job_slots_on_command_line, 1);
  EXPECT_EQ(job_slots, 2u);
}

TEST_F(Switches, DecodingAVariableOfSwitches) {
  // A first word without a dash is read as a group of letters unless it is an assignment. In "k s"
  // only k counts; s is an operand, and operands from a variable never become goals. The value is
  // expanded before it is split, so "$$x" assigns "$x", and a backslash keeps the blank in "a b".
  struct {
    const char* value;
    int keep_going, silent;
    const char* assigned;  // drv_ev after decoding
  } cases[] = {
      {"ks", 1, 1, "<undefined>"},
      {"  ks  ", 1, 1, "<undefined>"},
      {"k s", 1, 0, "<undefined>"},
      {"-k -s", 1, 1, "<undefined>"},
      {"drv_ev=1 -k", 1, 0, "1"},
      {"s -- drv_ev=a\\ b", 0, 1, "a b"},
      {"k -- drv_ev=$$x", 1, 0, "$x"},
      {"", 0, 0, "<undefined>"},
      {" \t", 0, 0, "<undefined>"},
  };
  for (auto& c : cases) {
    reset();
    // reset leaves this variable alone, so the value from an earlier row would show up in the rows
    // that expect none.
    undefine_variable_global("drv_ev", 6, o_automatic);
    define_variable_global("DRV_FLAGS", 9, c.value, o_file, 1, NILF);
    decode_env_switches("DRV_FLAGS", 9);
    EXPECT_EQ(keep_going_flag, c.keep_going) << c.value;
    EXPECT_EQ(silent_flag, c.silent) << c.value;
    EXPECT_EQ(value_of("drv_ev"), c.assigned) << c.value;
    EXPECT_EQ(goals, nullptr) << c.value;
  }
}

// What define_makeflags writes, decoded again, gives back the same values.
TEST_F(Switches, MakeflagsRoundTrip) {
  // Directory names that break if quoting or splitting is off by one step. Written attached to -I,
  // "-" and "x=y" cannot be mistaken for an operand or an assignment.
  const char* const tricky[] = {"a b", "tab\there", "back\\slash\\", "$(dollar)$", "-", "x=y"};
  std::vector<std::string> args;
  for (const char* t : tricky) {
    args.push_back("-I");
    args.push_back(t);
  }
  args.insert(args.end(), {"-k", "-j3", "--debug=b", "drv_rt=1 2"});
  decode(args);
  // Copied out because reset undefines MAKEFLAGS.
  std::string flags = define_makeflags(1, 0)->value;

  reset();
  define_variable_global("DRV_RT", 6, flags.c_str(), o_file, 1, NILF);
  // The first decode defined it, and reset does not remove it; left in place, it would defeat the
  // last check.
  undefine_variable_global("drv_rt", 6, o_automatic);
  decode_env_switches("DRV_RT", 6);
  ASSERT_NE(switch_lists.include_directories, nullptr) << flags;
  std::vector<std::string> dirs(switch_lists.include_directories->list,
                                switch_lists.include_directories->list +
                                    switch_lists.include_directories->idx);
  EXPECT_EQ(dirs, std::vector<std::string>(std::begin(tricky), std::end(tricky))) << flags;
  EXPECT_EQ(keep_going_flag, 1);
  EXPECT_EQ(job_slots, 3u);
  EXPECT_EQ(db_level, DBG_BASIC);
  // The assignments travel as a reference to MAKEOVERRIDES.
  EXPECT_EQ(value_of("drv_rt"), "<undefined>");
}

TEST(QuoteForEnv, EscapesBlanksBackslashesAndDollars) {
  struct {
    const char* in;
    const char* want;
  } cases[] = {
      {"", ""},
      {"plain", "plain"},
      {"a b\tc", "a\\ b\\\tc"},
      {"C:\\dir", "C:\\\\dir"},
      {"$(X)$", "$$(X)$$"},
  };
  for (auto& c : cases) {
    // Each character yields at most two, so the buffer must hold twice the input. The text is
    // bounded by the returned end, without counting on a terminator.
    char buf[64];
    char* end = quote_for_env(buf, c.in);
    EXPECT_EQ(std::string(buf, end), c.want) << c.in;
  }
}

}  // namespace
}  // namespace vorn
