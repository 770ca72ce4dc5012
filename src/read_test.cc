/*
 * Drives the makefile reader through its scanners, name lists, rules, directives and files on
 * disk. Text goes in through eval_buffer or eval_makefile, and the tests then look at what it left
 * in the variable, file and pattern tables and at what it printed on stderr. Those tables belong
 * to the whole process and the fixtures do not clear them between tests, so a test must use names
 * of its own or reset what it reads. Fatal errors end the process, so they run in a child through
 * EXPECT_EXIT and leave the parent's tables as they were.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "commands.h"
#include "dep.h"
#include "filedef.h"
#include "makeint.h"
#include "os.h"
#include "rule.h"
#include "test_support.h"
#include "variable.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

class Reader : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // gtest runs this hook once for Reader and again for ReaderFiles, which inherits it. The
    // function-local static makes the setup run once per process, so the second suite does not set
    // up tables that are already filled.
    static const bool ready = [] {
      init_file_tables_for_tests();
      init_expansion_for_tests();
      hash_init_directories();
      // Both null checks keep a variable or file entry that the setup calls above may already have
      // made. 13 is the length of the name, which must be passed because the call takes name and
      // length apart.
      if (default_goal_var == nullptr)
        default_goal_var = define_variable_global(".DEFAULT_GOAL", 13, "", o_file, 0, NILF);
      if (suffix_file == nullptr) suffix_file = enter_file(strcache_add(".SUFFIXES"));
      return true;
    }();
    (void)ready;
  }

  // Read TEXT as makefile lines at NAME:LINE.
  static void eval_text(const std::string& text, const char* name = "test.mk",
                        unsigned long line = 1) {
    // eval_buffer wants a writable buffer, so it gets a private copy and the caller's text stays
    // as it was, for instance for use in failure messages.
    std::string copy(text);
    const floc pos{name, line};
    eval_buffer(copy.data(), &pos);
  }

  // gtest allows one stderr capture at a time, so FN must not call this again. Output is taken
  // away from the console, and a test that expects silence has to compare the result with an empty
  // string.
  static std::string stderr_of(const std::function<void()>& fn) {
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
  }

  static variable* var(const char* name) { return lookup_variable(name, std::strlen(name)); }

  // Gives the stored text without expanding it, so a recursive variable still shows its
  // references. The marker for a missing variable keeps "undefined" apart from "defined but
  // empty", which several tests depend on.
  static std::string value(const char* name) {
    variable* v = var(name);
    return v != nullptr ? v->value : "<undefined>";
  }

  static file* lookup(const char* name) { return lookup_file(name); }

  // The prerequisites of F as text; order-only ones after a `|`.
  static std::string deps_of(const file* f) {
    // Two strings are filled in one pass, so each kind keeps its list order even where the two are
    // mixed. With order-only prerequisites alone the result begins with a blank, as in " | o1".
    std::string normal, order_only;
    for (const dep* d = f->deps; d != nullptr; d = d->next) {
      std::string& out = d->ignore_mtime ? order_only : normal;
      if (!out.empty()) out += ' ';
      out += dep_name(d);
    }
    return order_only.empty() ? normal : normal + " | " + order_only;
  }

  static std::string recipe_of(const file* f) {
    return f->cmds != nullptr ? f->cmds->commands : "<none>";
  }
};

// A fresh directory for makefiles, removed afterwards.
class ReaderFiles : public Reader {
 protected:
  // The process id and the test name make the path unique among test programs running at once.
  // Removing it first clears what an aborted run with the same id may have left, since stale files
  // would change the glob results.
  void SetUp() override {
    const std::string base = (fs::temp_directory_path() / "vorn-read-").string();
    dir_ = base + std::to_string(os_getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // A child started by EXPECT_EXIT ends inside the tested call and does not get here, so the
  // directory is still there for the parent, which removes it.
  void TearDown() override { fs::remove_all(dir_); }

  // NAME may hold directories, as in "src/one.c", and they are made first because ofstream does
  // not create them. Binary mode keeps CR LF and NUL bytes exactly as given, which the tests on
  // line ends need.
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

  std::string dir_;
};

// ---------------------------------------------------------------------------
// Scanners.

TEST_F(Reader, FindCharUnquoteHalvesBackslashesAndSkipsReferences) {
  // The scanner edits the text in place, so AT counts in the shortened text, not in TEXT.
  struct Case {
    const char* text;
    int map;
    const char* after;  // the text once quoting backslashes are gone
    int at;             // index of the result, -1 for none
  };
  // Backslashes count only right before a character that is searched for. In the fifth case three
  // of them stand before the first colon: one is left, the colon is literal, and the search goes
  // on to the last colon at index 4. Having SC_DOLLAR in the map makes the scanner jump over whole
  // references: "$(a;b);c" gives 6 with it and 3 without. A reference that is never closed hides
  // the rest, so nothing is found.
  const Case cases[] = {
      {"plain", SC_COLON, "plain", -1},
      {"a:b", SC_COLON, "a:b", 1},
      {"a\\:b:c", SC_COLON, "a:b:c", 3},     // quoted colon stays as a literal
      {"a\\\\:b", SC_COLON, "a\\:b", 2},     // an even run quotes nothing
      {"a\\\\\\:b:", SC_COLON, "a\\:b:", 4},  // an odd run: half remain, still quoted
      {"x\\y:z", SC_COLON, "x\\y:z", 3},     // other backslashes are untouched
      {"$(a;b);c", SC_SEMICOLON | SC_DOLLAR, "$(a;b);c", 6},
      {"$(a;b);c", SC_SEMICOLON, "$(a;b);c", 3},
      {"${a$(b#)}#", SC_HASH | SC_DOLLAR, "${a$(b#)}#", 9},
      {"$$;", SC_SEMICOLON | SC_DOLLAR, "$$;", 2},
      {"$(open;", SC_SEMICOLON | SC_DOLLAR, "$(open;", -1},
      {"ab$", SC_SEMICOLON | SC_DOLLAR, "ab$", -1},
      {"a b", SC_BLANK, "a b", 1},
  };
  for (const Case& c : cases) {
    std::string buf(c.text);
    char* r = find_char_unquote(buf.data(), c.map);
    EXPECT_STREQ(buf.c_str(), c.after) << c.text;
    EXPECT_EQ(r == nullptr ? -1 : static_cast<int>(r - buf.data()), c.at) << c.text;
  }
}

// A cached string is shared by everyone who asked for the same text, so removing quotes in place
// would change it for all of them. The function takes the address of the pointer so that it can
// point it at another cached string instead.
TEST_F(Reader, FindPercentCachedNeverWritesTheCachedString) {
  const char* plain = strcache_add("lib%.a");
  const char* s = plain;
  EXPECT_EQ(find_percent_cached(&s), plain + 3);
  EXPECT_EQ(s, plain);

  const char* quoted = strcache_add("a\\%b%c");
  s = quoted;
  // The result points into the new string, not the old one: the free percent sign is at index 4 of
  // the quoted text but at index 3 of "a%b%c".
  const char* p = find_percent_cached(&s);
  EXPECT_STREQ(quoted, "a\\%b%c");
  EXPECT_STREQ(s, "a%b%c");
  EXPECT_TRUE(strcache_iscached(s));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p - s, 3);

  // The pointer is replaced even when no unquoted percent sign is found, so a caller must go on
  // with S and not with the string it passed in.
  s = strcache_add("only\\%quoted");
  EXPECT_EQ(find_percent_cached(&s), nullptr);
  EXPECT_STREQ(s, "only%quoted");

  s = strcache_add("none");
  EXPECT_EQ(find_percent_cached(&s), nullptr);
}

TEST_F(Reader, RuleLineWords) {
  struct Case {
    const char* text;
    make_word_type type;
    const char* word;
  };
  // Unlike the scanner above, this one only cuts words out and keeps their backslashes, as "a\:b"
  // shows. A reference anywhere in a word makes it w_variable, while "$$" does not. An operator
  // ends a word only when it is complete: "a+=b" stops after "a", but "a+b" is one word.
  std::vector<Case> cases = {
      {"   ", w_eol, ""},
      {"  foo bar", w_static, "foo"},
      {"$(x y) z", w_variable, "$(x y)"},
      {"${a}b:c", w_variable, "${a}b"},
      {"$xb c", w_variable, "$xb"},
      {"a$$b c", w_static, "a$$b"},
      {": x", w_colon, ":"},
      {":: x", w_dcolon, "::"},
      {"::= x", w_varassign, "::="},
      {":::= x", w_varassign, ":::="},
      {":= x", w_varassign, ":="},
      {"+= x", w_varassign, "+="},
      {"?=x", w_varassign, "?="},
      {"!=x", w_varassign, "!="},
      {"= x", w_varassign, "="},
      {"; x", w_semicolon, ";"},
      {"a+=b", w_static, "a"},
      {"a?=b", w_static, "a"},
      {"a+b", w_static, "a+b"},
      {"x=y", w_static, "x"},
      {"a\\:b:c", w_static, "a\\:b"},
      {"a\\;b c", w_static, "a\\;b"},
      {"lib(a:b)x", w_static, "lib(a"},
  };
  // Where drive letters are known, the colon in "C:/dir/f" or right after "lib(c" belongs to the
  // name. Elsewhere it ends the word, which leaves just "C". The setting is an ordinary value
  // tested as the program runs, so the list is a vector that can grow.
  if (dos_paths) {
    cases.push_back({"C:/dir/f: x", w_static, "C:/dir/f"});
    cases.push_back({"lib(c:\\m.o): x", w_static, "lib(c:\\m.o)"});
  } else {
    cases.push_back({"C:/dir/f: x", w_static, "C"});
  }
  for (const Case& c : cases) {
    std::string buf(c.text);
    char* start = nullptr;
    std::size_t len = 0;
    EXPECT_EQ(get_next_mword(buf.data(), &start, &len), c.type) << c.text;
    // START points into BUF and the word has no terminator of its own, so it has to be compared by
    // its length.
    EXPECT_EQ(std::string(start, len), c.word) << c.text;
  }
}

// ---------------------------------------------------------------------------
// Name lists.

std::string names(nameseq* list, bool owned = false) {
  // Joins the names with a bar, so that a name with a blank in it, such as "a b", stays apart from
  // two names. The list is used up on the way and must not be touched afterwards.
  std::string out;
  for (nameseq* n = list; n != nullptr;) {
    if (!out.empty()) out += '|';
    out += n->name;
    // The link has to be read before its node is freed.
    nameseq* next = n->next;
    // Names may be freed only when the list was parsed with PARSEFS_NOCACHE, which gives each node
    // its own copy. For other lists the names are not the list's to free.
    if (owned) std::free(const_cast<char*>(n->name));
    std::free(n);
    n = next;
  }
  return out;
}

TEST_F(Reader, NameListsStripQuoteAndGroupArchiveMembers) {
  struct Case {
    const char* text;
    int stop;
    const char* prefix;
    int flags;
    const char* want;
    const char* rest;  // where the parse stopped
  };
  // A leading "./" goes together with the slashes after it, but stays when nothing would be left,
  // so ".//" becomes "./". An archive group turns into one full name per member, while a group
  // that is never closed stays as it was written. A wildcard without a match is kept as literal
  // text unless PARSEFS_EXISTS asks for real files, which drops it.
  const Case cases[] = {
      {"./a .//b ./ .//  c", SC_NULL, nullptr, 0, "a|b|./|./|c", ""},
      {"./a", SC_NULL, nullptr, PARSEFS_NOSTRIP, "./a", ""},
      {"lib.a(x.o y.o) z", SC_NULL, nullptr, 0, "lib.a(x.o)|lib.a(y.o)|z", ""},
      {"lib.a( x.o ) z", SC_NULL, nullptr, 0, "lib.a(x.o)|z", ""},
      {"lib.a(x.o", SC_NULL, nullptr, 0, "lib.a(x.o", ""},
      {"lib.a(x.o y.o)", SC_NULL, nullptr, PARSEFS_NOAR, "lib.a(x.o|y.o)", ""},
      {"a\\ b c", SC_NULL, nullptr, 0, "a b|c", ""},
      {"a b | c", SC_BAR, nullptr, 0, "a|b", "| c"},
      {"a\\:b:c", SC_COLON, nullptr, 0, "a:b", ":c"},
      {"x.o y.o: z", SC_COLON, nullptr, 0, "x.o|y.o", ": z"},
      {"x y", SC_NULL, "pre/", 0, "pre/x|pre/y", ""},
      {"no-such-*.zz", SC_NULL, nullptr, 0, "no-such-*.zz", ""},
      {"no-such-*.zz no-such-file", SC_NULL, nullptr, PARSEFS_EXISTS, "", ""},
      {"~user/x", SC_NULL, nullptr, 0, "~user/x", ""},
      {"  ", SC_NULL, nullptr, 0, "", ""},
  };
  for (const Case& c : cases) {
    std::string buf(c.text);
    char* p = buf.data();
    nameseq* list = static_cast<nameseq*>(parse_file_seq(&p, sizeof(nameseq), c.stop, c.prefix, c.flags));
    EXPECT_EQ(names(list), c.want) << c.text;
    // The parse moves P along and leaves it on the stop character, not behind it, so the caller
    // can see which separator ended the list: "a b | c" leaves "| c".
    EXPECT_STREQ(p, c.rest) << c.text;
  }
}

TEST_F(ReaderFiles, NameListsGlobAndExpandHome) {
  write("src/one.c", "");
  write("src/two.c", "");
  write("src/three.h", "");

  std::string text = dir_ + "/src/*.c " + dir_ + "/src/t[wx]o.c";
  char* p = text.data();
  nameseq* list = static_cast<nameseq*>(parse_file_seq(&p, sizeof(nameseq), SC_NULL, nullptr, 0));
  // The second pattern matches two.c again and the duplicate must survive, so a plain set would
  // hide a mistake. Sorting also frees the test from the order in which a pattern's matches come.
  std::multiset<std::string> got;
  for (nameseq* n = list; n != nullptr; n = n->next) got.insert(n->name);
  // Called only to free the nodes. GOT holds string copies, so it is still good afterwards.
  names(list);
  EXPECT_EQ(got, (std::multiset<std::string>{dir_ + "/src/one.c", dir_ + "/src/two.c",
                                              dir_ + "/src/two.c"}));

  // Owned copies, only names that exist.
  text = dir_ + "/src/three.h " + dir_ + "/src/four.h";
  p = text.data();
  list = static_cast<nameseq*>(
      parse_file_seq(&p, sizeof(nameseq), SC_NULL, nullptr, PARSEFS_EXISTS | PARSEFS_NOCACHE));
  // The names are copies owned by the list here, hence the second argument. The missing four.h was
  // dropped without a message.
  EXPECT_EQ(names(list, true), dir_ + "/src/three.h");

  // The home directory is taken from the makefile variable, so pointing it at the test directory
  // gives known results on any account.
  define_variable_global("HOME", 4, dir_.c_str(), o_file, 0, NILF);
  // A `~` that a stripped `./` uncovers still names the home directory.
  text = "~/src/one.c ~ ./~/src/two.c";
  p = text.data();
  list = static_cast<nameseq*>(parse_file_seq(&p, sizeof(nameseq), SC_NULL, nullptr, 0));
  EXPECT_EQ(names(list), dir_ + "/src/one.c|" + dir_ + "|" + dir_ + "/src/two.c");
  // A home that cannot be found is reported as null, not as the unchanged text, so callers have to
  // keep the original name themselves.
  char* t = tilde_expand("~other/x");
  EXPECT_EQ(t, nullptr);
}

// ---------------------------------------------------------------------------
// Rules.

TEST_F(Reader, RuleLinesRecordTargetsPrerequisitesAndRecipes) {
  // The hash sign in the name checks that the search for a comment skips references: cut at the
  // hash, the "rd" line would lose both prerequisites.
  define_variable_global("rv#", 3, "from-ref", o_file, 0, NILF);
  define_variable_global("rsemi", 5, "p;q", o_file, 0, NILF);
  eval_text(
      "ra rb: p1 p2 | o1 ; first line\n"
      "\tsecond line\n"
      "\n"
      "# a comment does not end the rule\n"
      "\tthird\n"
      "rc: x # comment\n"
      "rd: $(rv#) y\n"
      "re: x a\\=b\n"
      "rf: $(rsemi)\n"
      "rg: a\\:b \\\n"
      "  c\n");

  for (const char* t : {"ra", "rb"}) {
    file* f = lookup(t);
    ASSERT_NE(f, nullptr) << t;
    EXPECT_TRUE(f->is_target);
    EXPECT_EQ(deps_of(f), "p1 p2 | o1") << t;
    // The text after the semicolon keeps its leading blank, while recipe lines lose their tab. The
    // blank line and the comment between them add nothing and do not close the rule.
    EXPECT_EQ(recipe_of(f), " first line\nsecond line\nthird\n");
  }
  // Both targets point at one recipe object, so a change made through one of them shows in the
  // other.
  EXPECT_EQ(lookup("ra")->cmds, lookup("rb")->cmds);
  EXPECT_EQ(deps_of(lookup("rc")), "x");
  EXPECT_EQ(recipe_of(lookup("rc")), "<none>");
  EXPECT_EQ(deps_of(lookup("rd")), "from-ref y");
  // Two words before the `=`: no assignment, so `\=` is a plain `=`.
  EXPECT_EQ(deps_of(lookup("re")), "x a=b");
  // A `;` that comes out of an expansion still starts the recipe.
  EXPECT_EQ(deps_of(lookup("rf")), "p");
  EXPECT_EQ(recipe_of(lookup("rf")), "q\n");
  EXPECT_EQ(deps_of(lookup("rg")), "a:b c");
}

TEST_F(Reader, RecipePositionsAndOverridingRecipes) {
  std::string err = stderr_of([] {
    eval_text("ov: a\n\t@one\n\nov: b\n\n\t@two\n", "ov.mk", 1);
  });
  // Lines of a text in memory all carry the text's position.
  EXPECT_EQ(err,
            "ov.mk:1: warning: overriding recipe for target 'ov'\n"
            "ov.mk:1: warning: ignoring old recipe for target 'ov'\n");
  file* f = lookup("ov");
  EXPECT_EQ(recipe_of(f), "@two\n");
  // The rule with the recipe puts its prerequisites first.
  EXPECT_EQ(deps_of(f), "b a");

  // A rule without a recipe adds its prerequisites at the end, so "b a" becomes "b a c", in
  // contrast to the rule with a recipe above.
  eval_text("ov: c\n");
  EXPECT_EQ(deps_of(f), "b a c");

  err = stderr_of([] { eval_text("twice twice: ; @x\n"); });
  EXPECT_EQ(err, "test.mk:1: target 'twice' given more than once in the same rule\n");
}

TEST_F(Reader, StaticPatternAndDoubleColonRules) {
  // "s1.o" matches "%.o" with the stem "s1", which is put into each prerequisite pattern. "s2.x"
  // does not match. That is reported but not fatal: the target gets no prerequisites and still
  // receives the recipe.
  std::string err = stderr_of([] { eval_text("s1.o s2.x: %.o: %.c dir/%.h\n\t@cc\n"); });
  EXPECT_EQ(err, "test.mk:1: target 's2.x' doesn't match the target pattern\n");
  file* s1 = lookup("s1.o");
  ASSERT_NE(s1, nullptr);
  EXPECT_STREQ(s1->stem, "s1");
  EXPECT_EQ(deps_of(s1), "s1.c dir/s1.h");
  file* s2 = lookup("s2.x");
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->deps, nullptr);
  EXPECT_EQ(recipe_of(s2), "@cc\n");

  eval_text("dc:: a\n\t@one\ndc:: b\n\t@two\ndc::\n");
  file* first = lookup("dc");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->double_colon, first);
  EXPECT_EQ(deps_of(first), "a");
  EXPECT_EQ(recipe_of(first), "@one\n");
  // Lookup gives the first entry of a double-colon target, and later ones hang off "prev" in the
  // order they were read. Each keeps its own prerequisites and recipe, and its "double_colon"
  // leads back to the first.
  file* second = first->prev;
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->double_colon, first);
  EXPECT_EQ(deps_of(second), "b");
  EXPECT_EQ(recipe_of(second), "@two\n");
  ASSERT_NE(second->prev, nullptr);
  EXPECT_EQ(second->prev->cmds, nullptr);
}

TEST_F(Reader, PatternRulesGoToTheRuleList) {
  eval_text("%.pq %.pr: %.ps | %.pt\n\t@gen\n");
  // The list is global and may hold rules from other tests, so the rule is found by its target
  // count and first target, not by its place in the list.
  const rule* found = nullptr;
  for (const rule* r = pattern_rules; r != nullptr; r = r->next)
    if (r->num == 2 && std::strcmp(r->targets[0], "%.pq") == 0) found = r;
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->targets[1], "%.pr");
  ASSERT_NE(found->deps, nullptr);
  EXPECT_STREQ(dep_name(found->deps), "%.ps");
  ASSERT_NE(found->cmds, nullptr);
  EXPECT_STREQ(found->cmds->commands, "@gen\n");
}

TEST_F(Reader, DefaultGoalSkipsSpecialNamesAndPatterns) {
  // A goal is picked only while this variable is empty, and rules read by earlier tests may have
  // set it already.
  define_variable_global(".DEFAULT_GOAL", 13, "", o_file, 0, NILF);
  // Skipped in turn are the special target, a dotted name without a slash, "qaqb" as a pair of the
  // suffixes just declared, "qa" as a single suffix, and the pattern. ".hid/x" also starts with a
  // dot, but its slash makes it an ordinary path, and it comes before "dg2" and "dg3".
  eval_text(
      ".SUFFIXES: qa qb\n"
      ".dot:\n"
      "qaqb qa:\n"
      "%.pat: x\n"
      ".hid/x dg2:\n"
      "dg3:\n");
  EXPECT_EQ(value(".DEFAULT_GOAL"), ".hid/x");

  // The goal is chosen as the rule line is read: a conditional before the
  // recipe already sees it.
  define_variable_global(".DEFAULT_GOAL", 13, "", o_file, 0, NILF);
  eval_text("dg4:\nifeq ($(.DEFAULT_GOAL),dg4)\n\t@seen\nendif\n");
  // Were the goal set only when the rule is finished, the comparison would see an empty value and
  // the recipe line would be skipped.
  EXPECT_EQ(recipe_of(lookup("dg4")), "@seen\n");
}

TEST_F(Reader, TargetAndPatternSpecificVariables) {
  define_variable_global("tz", 2, "zed", o_file, 0, NILF);
  define_variable_global("tcmd", 4, "cmdline", o_command, 0, NILF);
  eval_text(
      "tv1 tv2: TX = a;b\n"
      "tv1: override TY := $(tz)\n"
      "tv1: private export TZ = 1\n"
      "tv1: tcmd = mine\n"
      "%.tp: TP = pat\n");

  for (const char* t : {"tv1", "tv2"}) {
    file* f = lookup(t);
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->variables, nullptr);
    // The search covers this one set, so a global variable of the same name cannot make the check
    // pass.
    variable* v = lookup_variable_in_set("TX", 2, f->variables->set);
    ASSERT_NE(v, nullptr) << t;
    // In an assignment the semicolon is part of the value and starts no recipe.
    EXPECT_STREQ(v->value, "a;b") << t;
    EXPECT_TRUE(v->per_target);
  }
  variable_set* set = lookup("tv1")->variables->set;
  variable* ty = lookup_variable_in_set("TY", 2, set);
  ASSERT_NE(ty, nullptr);
  // ":=" expands at once, so the stored text is "zed" and not the reference.
  EXPECT_STREQ(ty->value, "zed");
  EXPECT_EQ(ty->origin, o_override);
  variable* tz = lookup_variable_in_set("TZ", 2, set);
  ASSERT_NE(tz, nullptr);
  EXPECT_TRUE(tz->private_var);
  EXPECT_EQ(tz->export_, v_export);
  // The command line wins over a target-specific assignment.
  variable* tc = lookup_variable_in_set("tcmd", 4, set);
  ASSERT_NE(tc, nullptr);
  EXPECT_STREQ(tc->value, "cmdline");
  EXPECT_EQ(tc->origin, o_command);
  // A target-specific line is no rule.
  EXPECT_EQ(lookup("tv1")->is_target, 0u);

  // Pattern-specific variables belong to no file entry. They sit in a list of their own, with the
  // variable held inside the node.
  const pattern_var* pv = nullptr;
  for (const pattern_var* p = pattern_vars; p != nullptr; p = p->next)
    if (std::strcmp(p->target, "%.tp") == 0) pv = p;
  ASSERT_NE(pv, nullptr);
  EXPECT_STREQ(pv->variable.name, "TP");
  EXPECT_STREQ(pv->variable.value, "pat");
}

// ---------------------------------------------------------------------------
// Directives.

TEST_F(Reader, ConditionalsChooseBranches) {
  struct Case {
    const char* text;
    const char* want;
  };
  // Blanks before the comma are dropped but those before the closing parenthesis count: "(a ,a )"
  // compares "a" with "a " and fails. "ifdef" looks at the unexpanded value, so RECUR counts as
  // defined because its text is a reference, though it expands to nothing, while the empty EMPTY
  // does not. In an "else ifeq" chain the first true branch wins and later conditions no longer
  // matter.
  const Case cases[] = {
      {"ifeq (a,a)\nR = yes\nelse\nR = no\nendif\n", "yes"},
      {"ifeq ( a,a)\nR = yes\nelse\nR = no\nendif\n", "no"},
      {"ifeq (a ,a )\nR = yes\nelse\nR = no\nendif\n", "no"},
      {"ifeq ((a),(a))\nR = yes\nendif\n", "yes"},
      {"ifneq 'a' \"b\"\nR = yes\nendif\n", "yes"},
      {"ifeq 'x' )\nR = no\nelse\nR = yes\nendif\n", "yes"},
      {"E =\nifeq ($(E),)\nR = yes\nendif\n", "yes"},
      {"ifeq (a,b)\nR = 1\nelse ifeq (a,a)\nR = 2\nelse\nR = 3\nendif\n", "2"},
      {"ifeq (a,a)\nR = 1\nelse ifeq (a,a)\nR = 2\nelse\nR = 3\nendif\n", "1"},
      {"ifeq (a,b)\nR = 1\nelse ifeq (a,b)\nR = 2\nelse\nR = 3\nendif\n", "3"},
      {"ifdef NOT_DEFINED_ANYWHERE\nR = 1\nelse\nR = 2\nendif\n", "2"},
      {"EMPTY :=\nRECUR = $(EMPTY)\nifdef RECUR\nR = 1\nendif\n", "1"},
      {"EMPTY :=\nifndef EMPTY\nR = 1\nendif\n", "1"},
      {"ifeq (a,b)\nifeq (a,a)\nR = inner\nendif\nelse\nR = outer\nendif\n", "outer"},
      // A skipped define is not interpreted: its endif lines stay inside it.
      {"ifeq (a,b)\ndefine D\nendif\nendef\nR = 1\nendif\n", "unset"},
      {"ifeq (a,a)\n  R = indented\n  endif\n", "indented"},
  };
  for (const Case& c : cases) {
    // R is reset each time, so a case in which no branch assigns it gives "unset" and not the
    // result of the case before.
    eval_text(std::string("R := unset\n") + c.text);
    EXPECT_EQ(value("R"), c.want) << c.text;
  }
}

TEST_F(Reader, ConditionalWarningsAreNotFatal) {
  struct Case {
    const char* text;
    const char* err;
    const char* want;
  };
  // The directive still takes effect when text follows it. "else endif" acts as a plain "else" and
  // does not close the conditional, and an "else ifeq" that cannot be parsed falls back to a plain
  // "else" too.
  const Case cases[] = {
      {"ifeq (a,a) extra\nR = 1\nendif\n", "test.mk:1: extraneous text after 'ifeq' directive\n", "1"},
      {"ifeq (a,a)\nendif extra\nR = 1\n", "test.mk:1: extraneous text after 'endif' directive\n", "1"},
      {"ifeq (a,b)\nelse endif\nR = 1\nendif\n", "test.mk:1: extraneous text after 'else' directive\n", "1"},
      {"ifeq (a,b)\nelse ifeq (a\nR = 1\nendif\n", "test.mk:1: extraneous text after 'else' directive\n", "1"},
  };
  for (const Case& c : cases) {
    std::string err = stderr_of([&] { eval_text(std::string("R := unset\n") + c.text); });
    EXPECT_EQ(err, c.err) << c.text;
    EXPECT_EQ(value("R"), c.want) << c.text;
  }
}

TEST_F(Reader, DefineUndefineAndExport) {
  define_variable_global("dv", 2, "V", o_file, 0, NILF);
  std::string err = stderr_of([] {
    eval_text(
        "define D1\n"
        "  a $(dv)\n"
        "\tendef in a recipe line\n"
        "define nested\n"
        "x\n"
        "endef\n"
        "endef # trailing comment\n"
        "define D2 :=\n"
        "$(dv)\n"
        "endef\n"
        "define D3 = junk\n"
        "endef junk\n"
        "define D4\n"
        "endef\n"
        "override define D5 +=\n"
        "more\n"
        "endef\n"
        "U1 = x\n"
        "undefine U1\n"
        "export EX1 EX2\n"
        "unexport EX2\n"
        "export EX3 = 3\n");
  });
  EXPECT_EQ(err,
            "test.mk:1: extraneous text after 'define' directive\n"
            "test.mk:1: extraneous text after 'endef' directive\n");
  // The inner "define" raises the nesting depth, so the first "endef" is body text and the second
  // one closes D1. The line starting with a tab is never taken as a directive. The newline before
  // the closing "endef" is not part of the value.
  EXPECT_EQ(value("D1"), "  a $(dv)\n\tendef in a recipe line\ndefine nested\nx\nendef");
  EXPECT_TRUE(var("D1")->recursive);
  EXPECT_EQ(value("D2"), "V");
  EXPECT_FALSE(var("D2")->recursive);
  EXPECT_EQ(value("D3"), "");
  EXPECT_EQ(value("D4"), "");
  EXPECT_EQ(value("D5"), "more");
  EXPECT_EQ(var("D5")->origin, o_override);
  EXPECT_EQ(var("U1"), nullptr);
  // Exporting a name that was never assigned creates the variable, so there is an entry to carry
  // the flag.
  ASSERT_NE(var("EX1"), nullptr);
  EXPECT_EQ(var("EX1")->export_, v_export);
  EXPECT_EQ(var("EX2")->export_, v_noexport);
  EXPECT_EQ(var("EX3")->export_, v_export);

  // Without names the directive switches a global flag. The "unexport" below puts it back to 0 for
  // the tests that follow.
  eval_text("export\n");
  EXPECT_EQ(export_all_variables, 1);
  eval_text("unexport\n");
  EXPECT_EQ(export_all_variables, 0);
}

TEST_F(Reader, FatalErrors) {
  struct Case {
    const char* text;
    const char* message;
  };
  // The messages are pieces of regular expressions, so parentheses and question marks in them are
  // escaped. The case starting with "rc: a" shows that an assignment closes the open rule even
  // when its branch is skipped, which leaves the recipe line after it without a target.
  const Case cases[] = {
      {"else\n", "extraneous 'else'"},
      {"endif\n", "extraneous 'endif'"},
      {"ifeq (a,a)\nelse\nelse\nendif\n", "only one 'else' per conditional"},
      {"ifeq (a,a\nendif\n", "invalid syntax in conditional"},
      {"ifdef a b\nendif\n", "invalid syntax in conditional"},
      {"ifeq (a,a)\n", "missing 'endif'"},
      {"nothing here\n", "missing separator"},
      {"        eight\n", "missing separator \\(did you mean TAB instead of 8 spaces\\?\\)"},
      {"\tfoo\n", "recipe commences before first target"},
      {"rc: a\nifeq (a,b)\nV = 1\nendif\n\t@x\n", "recipe commences before first target"},
      {"; echo\n", "missing rule before recipe"},
      {"a: : %.c\n", "missing target pattern"},
      {"a: x% y%: z\n", "multiple target patterns"},
      {"a: x: y\n", "target pattern contains no '%'"},
      {"%.q b: c\n", "mixed implicit and normal rules"},
      {"%.q: %.r: x\n", "mixed implicit and static pattern rules"},
      {"fm: a\nfm:: b\n", "target file 'fm' has both : and :: entries"},
      {"fn:: a\nfn: b\n", "target file 'fn' has both : and :: entries"},
      {"t: define X\n", "Malformed target-specific variable definition"},
      {"define   \nendef\n", "empty variable name"},
      {"undefine  \n", "empty variable name"},
      {"define X\nnever closed\n", "missing 'endef', unterminated 'define'"},
  };
  for (const Case& c : cases) {
    const std::string want = std::string("^test\\.mk:5: \\*\\*\\* ") + c.message + "\\.  Stop\\.\n";
    // Every case gets a fresh child, so rules from one cannot cause the error of the next.
    EXPECT_EXIT(eval_text(c.text, "test.mk", 5), ::testing::ExitedWithCode(2), want) << c.text;
  }
}

TEST_F(Reader, LinesThatExpandToNothing) {
  define_variable_global("blank", 5, "   ", o_file, 0, NILF);
  const std::string err = stderr_of([] {
    // A rule whose targets expand to nothing is dropped without a message, together with its
    // recipe. Its prerequisites are not even entered as files, and the dropped recipe must not end
    // up on "after".
    eval_text("$(blank)\n$(blank): nt-a\n\t@discarded\n: nt-b\n\t@also\nafter: c\n");
  });
  EXPECT_EQ(err, "");
  EXPECT_EQ(lookup("nt-a"), nullptr);
  EXPECT_EQ(lookup("nt-b"), nullptr);
  EXPECT_EQ(deps_of(lookup("after")), "c");
  EXPECT_EQ(recipe_of(lookup("after")), "<none>");
}

// ---------------------------------------------------------------------------
// Makefiles on disk.

TEST_F(ReaderFiles, LogicalLinesAndPositions) {
  // A NUL byte starts line 9.
  const std::string path = write(
      "lines.mk", std::string("L1 = 1\nL2 = x \\\n   y\nL4 = two\\\\\nL5 = three\\\\\\\n  cont\n"
                              "L7 = crlf\r\nL8 = 8\n") +
                      std::string(1, '\0') + "hidden\nL10 = after-nul\nL11 = last");
  std::string err;
  err = stderr_of([&] { EXPECT_EQ(eval_makefile(path.c_str(), 0), 1); });
  EXPECT_EQ(err, path + ":9: warning: NUL character seen; rest of line ignored\n");

  struct Want {
    const char* name;
    const char* value;
    unsigned long line;
  };
  // A logical line has the number of its first physical line, so L2 is at 2 although it ends on 3.
  // Two backslashes before the line end are an even run and both stay in L4. The three after
  // "three" are odd: one pair becomes a single backslash and the last one joins the next line.
  const Want wants[] = {
      {"L1", "1", 1},           {"L2", "x y", 2},     {"L4", "two\\\\", 4},
      {"L5", "three\\ cont", 5}, {"L7", "crlf", 7},  {"L8", "8", 8},
      {"L10", "after-nul", 10}, {"L11", "last", 11},
  };
  for (const Want& w : wants) {
    variable* v = var(w.name);
    ASSERT_NE(v, nullptr) << w.name;
    EXPECT_EQ(std::string(v->value), w.value) << w.name;
    EXPECT_EQ(v->fileinfo.lineno, w.line) << w.name;
    EXPECT_EQ(std::string(v->fileinfo.filenm), path) << w.name;
  }
  EXPECT_NE(value("MAKEFILE_LIST").find(path), std::string::npos);
}

// Lines far longer than the reader's block, CR LF and NUL bytes after them
// and a last line without a line end, with every name prefixed by P.
std::string long_lines(const std::string& p) {
  // The tests rely on the line count: the L variable takes 1 + 20000 + 1 lines, so W is at 20003,
  // C at 20004, N with its NUL byte at 20005 and Z at 20006.
  std::string text = p + "L = \\\n";
  for (int i = 0; i < 20000; ++i) text += "  w" + std::to_string(i) + " \\\n";
  text += "  end\n" + p + "W = " + std::string(100000, 'x') + "\n";
  text += p + "C = c\r\n" + p + "N = n" + std::string(1, '\0') + "cut\n";
  text += p + "Z = last";
  return text;
}

TEST_F(ReaderFiles, LongLinesReadTheSameFromAFileAndAPipe) {
  const std::string path = write("long.mk", long_lines("R"));
  const std::string err = stderr_of([&] { EXPECT_EQ(eval_makefile(path.c_str(), 0), 1); });
  EXPECT_EQ(err, path + ":20005: warning: NUL character seen; rest of line ignored\n");
  EXPECT_EQ(var("RZ")->fileinfo.lineno, 20006u);
  EXPECT_EQ(value("RC"), "c");
  EXPECT_EQ(value("RN"), "n");
  EXPECT_EQ(value("RW"), std::string(100000, 'x'));
  const std::string l = value("RL");
  EXPECT_EQ(l.substr(0, 6), "w0 w1 ");
  EXPECT_EQ(l.substr(l.size() - 10), "w19999 end");

#ifndef _WIN32
  // A pipe hands the text over in pieces of its own size: lines cross the
  // pieces and outgrow the reader's block.
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string text = long_lines("F");
  // Opening a FIFO blocks until the other end is opened too, so writing has to happen on a second
  // thread while this one reads.
  std::thread writer([&] {
    const int fd = open(fifo.c_str(), O_WRONLY);
    for (std::size_t at = 0; fd >= 0 && at < text.size();) {
      // The scope operator is needed because plain "write" would find the fixture's own helper. A
      // call may take fewer bytes than offered, so the loop goes on from what was really written.
      const ssize_t n = ::write(fd, text.data() + at, std::min<std::size_t>(7000, text.size() - at));
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
    // Closing the only writing end is what tells the reader that the text is over.
    if (fd >= 0) close(fd);
  });
  const std::string perr = stderr_of([&] { EXPECT_EQ(eval_makefile(fifo.c_str(), 0), 1); });
  // The thread uses TEXT and the FIFO name by reference, so it must have ended before they go out
  // of scope.
  writer.join();
  EXPECT_EQ(perr, fifo + ":20005: warning: NUL character seen; rest of line ignored\n");
  EXPECT_EQ(var("FZ")->fileinfo.lineno, 20006u);
  for (const char* n : {"L", "W", "C", "N", "Z"})
    EXPECT_EQ(value(("F" + std::string(n)).c_str()), value(("R" + std::string(n)).c_str())) << n;
#endif
}

TEST_F(ReaderFiles, ByteOrderMarkIsSkipped) {
  // The literal is split because B is a hex digit and would otherwise be read as part of the
  // escape before it. Were the mark not skipped, its bytes would become part of the variable name
  // and BOM_VAR would stay undefined.
  const std::string path = write("bom.mk", "\xEF\xBB\xBF" "BOM_VAR = ok\n");
  EXPECT_EQ(eval_makefile(path.c_str(), 0), 1);
  EXPECT_EQ(value("BOM_VAR"), "ok");
}

TEST_F(ReaderFiles, IncludeSearchesTheIncludeDirectories) {
  write("incdir/inc.mk", "INC_VAR = found\n");
  write("incdir/open.mk", "ifeq (a,a)\n");
  const std::string top = write("top.mk",
                                "-include no-such-1.mk\n"
                                "include inc.mk no-such-2.mk\n");
  // The string needs a name of its own because DIRS keeps only a pointer to its text. The two
  // slashes at the end are there to be stripped, as the check on the first entry shows.
  const std::string incdir = dir_ + "/incdir//";
  // The list ends with a null pointer.
  const char* dirs[] = {incdir.c_str(), "/no/such/dir", nullptr};
  construct_include_path(dirs);
  ASSERT_NE(include_directories, nullptr);
  EXPECT_EQ(std::string(include_directories[0]), dir_ + "/incdir");
  // A search for the last match limited to position 0 is a "starts with" test, so more directories
  // may follow in the variable.
  EXPECT_EQ(value(".INCLUDE_DIRS").rfind(dir_ + "/incdir", 0), 0u);

  const std::string err = stderr_of([&] { EXPECT_EQ(eval_makefile(top.c_str(), 0), 1); });
  EXPECT_EQ(err, top + ":2: no-such-2.mk: No such file or directory\n");
  EXPECT_EQ(value("INC_VAR"), "found");
  // Listed under the name it was found by; positions use the written name.
  EXPECT_NE(value("MAKEFILE_LIST").find(top + " " + dir_ + "/incdir/inc.mk"), std::string::npos);
  EXPECT_STREQ(var("INC_VAR")->fileinfo.filenm, "inc.mk");

  // A conditional cannot stay open across the end of an included file.
  const std::string bad = write("bad.mk", "include open.mk\nendif\n");
  // The error comes at the end of open.mk, one past its only line, before the "endif" in bad.mk is
  // looked at.
  EXPECT_EXIT(eval_makefile(bad.c_str(), 0), ::testing::ExitedWithCode(2),
              "^open\\.mk:2: \\*\\*\\* missing 'endif'\\.  Stop\\.\n");
}

// The bad line is the fourth of the text, yet the message says 42 and not 45.
TEST_F(ReaderFiles, EvalTextsCarryTheirPosition) {
  // Every line of an eval text is reported at the text's position.
  EXPECT_EXIT(eval_text("A = 1\n\n\nbogus line\n", "caller.mk", 42), ::testing::ExitedWithCode(2),
              "^caller\\.mk:42: \\*\\*\\* missing separator\\.  Stop\\.\n");
}

}  // namespace
}  // namespace vorn
