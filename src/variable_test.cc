/*
 * Checks how variables are defined, redefined, scoped, expanded, printed and handed to child
 * processes, working on the process-wide global set rather than on a private copy. Most tests put
 * definitions in through small fixture helpers, then read them back raw from the table or expanded
 * in the scope of a made-up file record. The helpers note what they created, and the teardown step
 * uses those notes to bring the shared state back for the next test. Table-driven tests hold the
 * rules of precedence and parsing; the later ones follow whole paths, from an assignment line to
 * an expanded value, a printed data base or an environment block.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "commands.h"
#include "filedef.h"
#include "job.h"
#include "makeint.h"
#include "test_support.h"
#include "variable.h"

namespace vorn {
namespace {

// Names in globals_ and records in files_ are what TearDown cleans up. A test that defines a
// global variable without def or assign has to add its name to globals_ itself, or the value stays
// visible to later tests.
class Vars : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The function-local static makes the setup run once per process, even if the suite is set up
    // again. The two special variables are therefore created a single time, and a test must not
    // let TearDown remove them.
    static const bool ready = [] {
      init_expansion_for_tests();
      variable* v = define_variable_global(".VARIABLES", 10, "", o_default, 0, NILF);
      v->special = 1;
      v = define_variable_global(".RECIPEPREFIX", 13, "", o_default, 0, NILF);
      v->special = 1;
      return true;
    }();
    (void)ready;
  }

  // File scopes go first, then the globals, then the switches and the scope pointer that tests
  // change directly.
  void TearDown() override {
    for (file* f : files_) {
      if (f->pat_variables != nullptr) free_variable_set(f->pat_variables);
      free_variable_set(f->variables);
      delete f;
    }
    // The origin is o_automatic because undefining fails against a stronger origin, and none of
    // the definitions made here is stronger than that one. A name may be listed twice or be gone
    // already, so undefining a missing variable has to be harmless.
    for (const std::string& n : globals_)
      undefine_variable_in_set(n.c_str(), n.size(), o_automatic, nullptr);
    // Some tests point this at the scope of a file, which has just been freed above.
    current_variable_set_list = &global_setlist;
    env_overrides = 0;
    export_all_variables = 0;
  }

  // A global definition that the test removes again afterwards.
  variable* def(const char* name, const char* value, variable_origin origin = o_file,
                bool recursive = true, const floc* at = NILF) {
    // Each call adds the name again, so redefining a variable leaves duplicates in the list.
    globals_.emplace_back(name);
    return define_variable_global(name, std::strlen(name), value, origin, recursive, at);
  }

  variable* assign(const char* line, variable_origin origin = o_file, int target = 0) {
    variable v;
    // The line is parsed once just to learn the name for cleanup, then parsed again by the real
    // definition. The name noted is the unexpanded text, so a line such as `$(N) := x` needs its
    // resulting name added by the test. A line that is no assignment notes nothing.
    if (parse_variable_definition(line, &v) != nullptr) {
      globals_.emplace_back(v.name, static_cast<std::size_t>(v.length));
    }
    return try_variable_definition(NILF, line, origin, target);
  }

  // A file record outside the file table, with its scopes released at the end.
  file* make_file(const char* name, file* parent = nullptr) {
    // The record belongs to files_ from here on, and TearDown deletes it.
    file* f = new file{};
    f->name = name;
    f->parent = parent;
    files_.push_back(f);
    return f;
  }

  // Gives the stored text without expanding it. The marker string keeps an undefined variable
  // apart from one defined as empty.
  static std::string value_of(const char* name) {
    variable* v = lookup_variable(name, std::strlen(name));
    return v == nullptr ? "<undefined>" : v->value;
  }

  // Expands TEXT as FILE would see it; a null file uses the current scope. The result comes from
  // malloc, so it is copied and freed here.
  static std::string expand_for(const char* text, file* f) {
    char* r = allocated_variable_expand_for_file(text, f);
    std::string s(r);
    std::free(r);
    return s;
  }

  std::vector<std::string> globals_;
  std::vector<file*> files_;
};

// The second definition wins when its origin is at least as strong as the first one's, in the
// numeric order of variable_origin. So o_file (2) replaces o_env (1) and another o_file, but not
// o_command (4). With env_overrides set, o_env counts as o_env_override (3) and then beats o_file.
TEST_F(Vars, RedefinitionFollowsOriginPrecedence) {
  struct Case {
    variable_origin first;
    variable_origin second;
    int env_overrides;
    const char* want_value;
    variable_origin want_origin;
  };
  const Case cases[] = {
      {o_env, o_file, 0, "second", o_file},
      {o_command, o_file, 0, "first", o_command},
      {o_command, o_override, 0, "second", o_override},
      {o_file, o_env, 0, "first", o_file},
      {o_file, o_default, 0, "first", o_file},
      {o_override, o_automatic, 0, "second", o_automatic},
      {o_file, o_file, 0, "second", o_file},
      // Under -e the environment wins over makefiles, also for a value
      // imported before the switch was seen.
      {o_env, o_file, 1, "first", o_env_override},
      {o_file, o_env, 1, "second", o_env_override},
      {o_env, o_command, 1, "second", o_command},
  };
  for (const Case& c : cases) {
    // The switch is off for the first definition, so an environment value enters as plain o_env.
    // Its promotion to o_env_override must then happen when the second definition meets it.
    env_overrides = 0;
    def("prec_var", "first", c.first);
    env_overrides = c.env_overrides;
    variable* v = def("prec_var", "second", c.second);
    EXPECT_STREQ(v->value, c.want_value) << c.first << " then " << c.second;
    EXPECT_EQ(v->origin, c.want_origin) << c.first << " then " << c.second;
    // Without this removal a strong origin left by one case, such as o_command, would refuse the
    // "first" value of the next.
    undefine_variable_in_set("prec_var", 8, o_automatic, nullptr);
  }
}

TEST_F(Vars, EmptyNameCutFromLongerTextIsOneVariable) {
  // Environment entries "=x" and "=" both name the empty variable; each
  // name is a slice of its entry, so what follows it differs.  Enough other
  // variables follow to make the table grow.
  globals_.emplace_back("");
  // A length of 0 makes the name empty whatever the pointer shows. Hashing or comparing past the
  // length would see "=x" and "=" as two variables.
  variable* first = define_variable("=x", 0, "x", o_env, 1);
  variable* second = define_variable("=", 0, "", o_env, 1);
  EXPECT_EQ(first, second);
  for (int i = 0; i < 2000; ++i) {
    const std::string& name = globals_.emplace_back("grow" + std::to_string(i));
    define_variable(name.c_str(), name.size(), "1", o_env, 1);
  }
  // Looked up after the table has grown, and through a third, unrelated text, so entries must
  // still be found by their stored length. The value is the empty one because the second
  // definition replaced "x" in place.
  EXPECT_EQ(lookup_variable(")", 0), first);
  EXPECT_STREQ(first->value, "");
}

// A redefinition updates the existing object, so pointers to it stay valid. The export and private
// marks survive, while value, flavor and position come from the latest definition; one without a
// position clears the old one.
TEST_F(Vars, RedefinitionKeepsMarksAndTakesNewPosition) {
  floc here = {"Makefile", 4};
  variable* v = def("marked", "a", o_file);
  v->export_ = v_export;
  v->private_var = 1;
  variable* w = def("marked", "b", o_file, false, &here);
  EXPECT_EQ(v, w);
  EXPECT_EQ(w->export_, v_export);
  EXPECT_EQ(w->private_var, 1u);
  EXPECT_EQ(w->recursive, 0u);
  EXPECT_STREQ(w->fileinfo.filenm, "Makefile");
  def("marked", "c", o_file);
  EXPECT_EQ(w->fileinfo.filenm, nullptr);
}

// The same ordering as for definitions: o_file (2) cannot remove an o_command (4) value, but
// o_override (5) can.
TEST_F(Vars, UndefineLosesToAStrongerOrigin) {
  def("cmdline_var", "1", o_command);
  undefine_variable_in_set("cmdline_var", 11, o_file, nullptr);
  EXPECT_EQ(value_of("cmdline_var"), "1");
  undefine_variable_in_set("cmdline_var", 11, o_override, nullptr);
  EXPECT_EQ(value_of("cmdline_var"), "<undefined>");
}

// Letters, digits and underscores, with no digit in front. The flag matters when everything is
// exported: a name without it is then left out unless it was exported explicitly.
TEST_F(Vars, ExportableNamesAreShellNames) {
  EXPECT_EQ(def("Good_1", "")->exportable, 1u);
  EXPECT_EQ(def("_x", "")->exportable, 1u);
  EXPECT_EQ(def("1abc", "")->exportable, 0u);
  EXPECT_EQ(def("a-b", "")->exportable, 0u);
  EXPECT_EQ(def("a.b", "")->exportable, 0u);
}

// A private value is seen by the scope that owns it and skipped from scopes below. Here t gets its
// own "target", while p, whose parent is t, passes over it and reaches "global". A private global
// is hidden from files too, yet a plain global lookup still finds it.
TEST_F(Vars, LookupSkipsPrivateValuesOfParentsAndGlobalScope) {
  def("PRIV", "global");
  variable* pg = def("PRIV_G", "hidden");
  pg->private_var = 1;

  file* t = make_file("t");
  file* p = make_file("p", t);
  initialize_file_variables(t, 1);
  variable* pt =
      define_variable_in_set("PRIV", 4, "target", o_file, 1, t->variables->set, NILF);
  pt->private_var = 1;
  pt->per_target = 1;
  initialize_file_variables(p, 1);

  EXPECT_EQ(expand_for("$(PRIV)", t), "target");
  EXPECT_EQ(expand_for("$(PRIV)", p), "global");
  EXPECT_EQ(expand_for("[$(PRIV_G)]", t), "[]");
  EXPECT_EQ(value_of("PRIV_G"), "hidden");
}

TEST_F(Vars, PatternValuesApplyGeneralFirstThenInOrderMade) {
  // Equal lengths apply in the order made; the longer pattern comes last.
  struct Def {
    const char* pattern;
    const char* name;
    const char* value;
    variable_flavor flavor;
  };
  static const Def defs[] = {
      {"%q.vto", "PV_Z", "long", f_recursive},
      {"%.vto", "PV_X", "base", f_recursive},
      {"zq.v%", "PV_X", "mid", f_append},
      {"%.vto", "PV_Z", "short", f_recursive},
      {"%.vto", "PV_S", "$$simple", f_simple},
      {"%.vto", "PV_C", "first", f_recursive},
      {"zq.v%", "PV_C", "cond", f_conditional},
  };
  // TearDown does not take these pattern entries off pattern_vars, so they stay for the rest of
  // the run. The unusual suffix .vto keeps them from matching the files of other tests.
  for (const Def& d : defs) {
    pattern_var* p = create_pattern_var(d.pattern, std::strchr(d.pattern, '%'));
    p->variable.name = const_cast<char*>(d.name);
    p->variable.value = const_cast<char*>(d.value);
    p->variable.flavor = d.flavor;
    p->variable.origin = o_file;
    p->variable.per_target = 1;
  }
  for (const pattern_var* p = pattern_vars; p != nullptr && p->next != nullptr; p = p->next)
    EXPECT_LE(p->len, p->next->len);

  file* f = make_file("zq.vto");
  initialize_file_variables(f, 0);
  // For zq.vto the two five-character patterns apply before the six-character %q.vto. PV_X becomes
  // "base" and then gains "mid"; PV_Z is "short" and then "long", although "long" was defined
  // first. PV_S is simple, so its dollars come out untouched, and the conditional PV_C finds a
  // value already there.
  EXPECT_EQ(expand_for("$(PV_X)|$(PV_Z)|$(PV_S)|$(PV_C)", f), "base mid|long|$$simple|first");

  // The stem must not be empty.
  file* bare = make_file(".vto");
  initialize_file_variables(bare, 0);
  EXPECT_EQ(bare->pat_variables, nullptr);

  // While makefiles are read the search waits.
  file* later = make_file("a.vto");
  initialize_file_variables(later, 1);
  EXPECT_EQ(later->pat_variables, nullptr);
  // A second call on the same record, now with reading off, does the search that the first one put
  // off. The stem is "a", so %.vto matches and %q.vto does not.
  initialize_file_variables(later, 0);
  EXPECT_EQ(expand_for("$(PV_Z)", later), "short");
}

TEST_F(Vars, PushedScopesSitInFrontOfEveryFileChain) {
  file* t = make_file("scope_t");
  initialize_file_variables(t, 1);
  def("SCOPED", "global");

  push_new_variable_scope();
  // The pointer does not move: the push changes what the global_setlist node holds. File chains
  // that end in that node therefore see the new scope without being relinked, and the pop must put
  // global_variable_set back into the same node.
  EXPECT_EQ(current_variable_set_list, &global_setlist);
  define_variable_in_set("SCOPED", 6, "arg", o_automatic, 0, current_variable_set_list->set,
                         NILF);
  // With no explicit set a definition goes to the global set and outlives
  // the call.
  def("ESCAPED", "kept");
  EXPECT_EQ(expand_for("$(SCOPED)", t), "arg");
  pop_variable_scope();

  EXPECT_EQ(global_setlist.set, &global_variable_set);
  EXPECT_EQ(expand_for("$(SCOPED)", t), "global");
  EXPECT_EQ(value_of("ESCAPED"), "kept");
}

TEST_F(Vars, PopWithoutPushIsAnInternalError) {
  // A death test runs the statement in a child process, so the failed pop leaves the scopes of
  // this process alone.
  EXPECT_DEATH(pop_variable_scope(), "current_variable_set_list->next != NULL");
}

TEST_F(Vars, DotVariablesListsTheGlobalSetOnly) {
  // Blanks are added at both ends so that a search for " NAME " matches whole names, including the
  // first and the last.
  auto names = [] {
    std::string v = value_of(".VARIABLES");
    EXPECT_NE(v.back(), ' ');
    EXPECT_EQ(v.find("  "), std::string::npos);
    return " " + v + " ";
  };
  // Reading the list before the definition matters: a list that was computed once and kept would
  // fail the next check.
  EXPECT_EQ(names().find(" LISTED_LATER "), std::string::npos);
  def("LISTED_LATER", "");
  EXPECT_NE(names().find(" LISTED_LATER "), std::string::npos);

  push_new_variable_scope();
  define_variable_in_set("IN_SCOPE", 8, "", o_automatic, 0, current_variable_set_list->set,
                         NILF);
  EXPECT_EQ(names().find(" IN_SCOPE "), std::string::npos);
  pop_variable_scope();

  // Same count, different names: the list still follows.
  undefine_variable_in_set("LISTED_LATER", 12, o_file, nullptr);
  def("LISTED_INSTEAD", "");
  std::string list = names();
  EXPECT_EQ(list.find(" LISTED_LATER "), std::string::npos);
  EXPECT_NE(list.find(" LISTED_INSTEAD "), std::string::npos);
}

TEST_F(Vars, RecipePrefixTakesTheFirstCharacter) {
  assign(".RECIPEPREFIX = >x");
  EXPECT_EQ(cmd_prefix, '>');
  EXPECT_EQ(value_of(".RECIPEPREFIX"), ">x");
  assign(".RECIPEPREFIX :=");
  // An empty value brings back the tab, which also leaves the prefix at its usual setting for
  // later tests.
  EXPECT_EQ(cmd_prefix, '\t');
  // assign noted the name, so TearDown would remove the variable, and the one-time suite setup
  // would not create it again with its special mark.
  globals_.clear();  // the variable is the program's own
}

// The parser only splits the line: nothing is expanded, and trailing blanks of the value are kept.
// An operator inside a `$(...)` or `${...}` reference does not count, so `$(a:b=c) = d` splits at
// the last `=`. An empty name, as in `::=x`, passes here and is refused later, when the variable
// is defined.
TEST_F(Vars, ParsingFindsNameOperatorAndValue) {
  struct Case {
    const char* line;
    const char* name;  // null: not an assignment
    variable_flavor flavor;
    const char* value;
  };
  const Case cases[] = {
      {"a = b", "a", f_recursive, "b"},
      {"a:=b", "a", f_simple, "b"},
      {"a ::= b", "a", f_simple, "b"},
      {"a:::=$b", "a", f_expand, "$b"},
      {"a :::= b", "a", f_expand, "b"},
      {"a+= b", "a", f_append, "b"},
      {"a ?=b", "a", f_conditional, "b"},
      {"a != b", "a", f_shell, "b"},
      {"  \tlead=1", "lead", f_recursive, "1"},
      {"X = a  ", "X", f_recursive, "a  "},
      {"e =", "e", f_recursive, ""},
      {"x! = y", "x!", f_recursive, "y"},
      {"$(a:b=c) = d", "$(a:b=c)", f_recursive, "d"},
      {"${a b} = d", "${a b}", f_recursive, "d"},
      {"$a=1", "$a", f_recursive, "1"},
      {"::=x", "", f_simple, "x"},
      {"a b = c", nullptr, f_bogus, nullptr},
      {"a: b", nullptr, f_bogus, nullptr},
      {"a : = b", nullptr, f_bogus, nullptr},
      {"a :: b", nullptr, f_bogus, nullptr},
      {"a ::: b", nullptr, f_bogus, nullptr},
      {"a ::::= b", nullptr, f_bogus, nullptr},
      {"a#=b", nullptr, f_bogus, nullptr},
      {"a", nullptr, f_bogus, nullptr},
      {"a  ", nullptr, f_bogus, nullptr},
      {"$(a = b", nullptr, f_bogus, nullptr},
      {"a $(b) = c", nullptr, f_bogus, nullptr},
      {"", nullptr, f_bogus, nullptr},
  };
  for (const Case& c : cases) {
    variable v;
    char* end = parse_variable_definition(c.line, &v);
    if (c.name == nullptr) {
      EXPECT_EQ(end, nullptr) << c.line;
      // v starts uninitialized, so its fields may be read only after a successful parse.
      continue;
    }
    ASSERT_NE(end, nullptr) << c.line;
    // The length is needed because the name is a slice of the line, not a terminated string.
    EXPECT_EQ(std::string(v.name, static_cast<std::size_t>(v.length)), c.name) << c.line;
    EXPECT_EQ(v.flavor, c.flavor) << c.line;
    EXPECT_STREQ(v.value, c.value) << c.line;
  }
}

// A word is a modifier only while an assignment or a name can still follow. In `export = 1` the
// word export is itself the variable, so no mark is set; in `define override A` the words after
// define belong to the name. When no assignment follows, as in `export A B`, the export mark is
// still set but the position goes back to the first word.
TEST_F(Vars, ModifierWordsBeforeAnAssignment) {
  struct Case {
    const char* line;
    const char* rest;  // where the returned position points
    bool assign, define, undefine, export_, override_, private_;
  };
  const Case cases[] = {
      {"export A = 1", "A = 1", true, false, false, true, false, false},
      {"override export A := 1", "A := 1", true, false, false, true, true, false},
      {"private override A += 1", "A += 1", true, false, false, false, true, true},
      {"export = 1", "export = 1", true, false, false, false, false, false},
      {"export A B", "export A B", false, false, false, true, false, false},
      {"  export", "export", false, false, false, true, false, false},
      {"define override A", "override A", true, true, false, false, false, false},
      {"override define  A", "A", true, true, false, false, true, false},
      {"undefine X", "X", true, false, true, false, false, false},
      {"vpath %.c src", "vpath %.c src", false, false, false, false, false, false},
      {"", "", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    vmodifiers m;
    char* p = parse_var_assignment(c.line, &m);
    EXPECT_STREQ(p, c.rest) << c.line;
    EXPECT_EQ(m.assign_v, c.assign) << c.line;
    EXPECT_EQ(m.define_v, c.define) << c.line;
    EXPECT_EQ(m.undefine_v, c.undefine) << c.line;
    EXPECT_EQ(m.export_v, c.export_) << c.line;
    EXPECT_EQ(m.override_v, c.override_) << c.line;
    EXPECT_EQ(m.private_v, c.private_) << c.line;
  }
}

TEST_F(Vars, OperatorsJoinExpandAndFillGaps) {
  assign("OPZ = z");
  assign("OPR = a");
  // Appending to a recursive value joins the raw text, while appending to a simple one, as with
  // OPS below, expands the new text first and gives "a z".
  assign("OPR += $(OPZ)");
  variable* r = lookup_variable("OPR", 3);
  EXPECT_STREQ(r->value, "a $(OPZ)");
  EXPECT_EQ(r->recursive, 1u);

  assign("OPS := a");
  assign("OPS += $(OPZ)");
  variable* s = lookup_variable("OPS", 3);
  EXPECT_STREQ(s->value, "a z");
  EXPECT_EQ(s->recursive, 0u);

  assign("OPE :=");
  assign("OPE += a");
  // The joining space is added even when the simple value was empty.
  EXPECT_EQ(value_of("OPE"), " a");

  // Appending to an undefined variable acts like `=`, so the text stays unexpanded.
  assign("OPN += $(OPZ)");
  EXPECT_EQ(value_of("OPN"), "$(OPZ)");

  assign("OPC =");
  assign("OPC ?= a");
  // Being defined is what counts for `?=`, so an empty value is kept.
  EXPECT_EQ(value_of("OPC"), "");
  variable* c = assign("OPU ?= $(OPZ)");
  EXPECT_STREQ(c->value, "$(OPZ)");
  EXPECT_EQ(c->recursive, 1u);
  EXPECT_EQ(c->conditional, 1u);

  // :::= expands at once and keeps the result as a recursive value, so
  // each dollar of the result is doubled; += then appends unexpanded.
  variable* x = assign("OPX :::= $(OPZ)$$$$a");
  EXPECT_STREQ(x->value, "z$$$$a");
  EXPECT_EQ(x->recursive, 1u);
  EXPECT_EQ(expand_for("$(OPX)", nullptr), "z$$a");
  assign("OPX += $(OPZ)");
  EXPECT_STREQ(x->value, "z$$$$a $(OPZ)");
  EXPECT_EQ(x->recursive, 1u);

  // The name is expanded; the value of := is expanded at once.
  assign("OPNAME = OPTARGET");
  assign("$(OPNAME) := $(OPZ)$$");
  // assign noted the literal text "$(OPNAME)", so the name it expands to is added by hand.
  globals_.emplace_back("OPTARGET");
  EXPECT_EQ(value_of("OPTARGET"), "z$");
}

// Here `+=` follows origin precedence as well: the o_file append is dropped without an error, and
// the o_override one is joined to the command-line value.
TEST_F(Vars, CommandLineValuesResistMakefileAssignments) {
  assign("OPCC = cc", o_command);
  assign("OPCC += -g", o_file);
  EXPECT_EQ(value_of("OPCC"), "cc");
  assign("OPCC += -g", o_override);
  EXPECT_EQ(value_of("OPCC"), "cc -g");
}

// The name may be empty as written or become empty by expansion, as with the undefined OPNOTHING.
// Both end the process with status 2, hence the exit tests in a child process.
TEST_F(Vars, EmptyNameIsFatal) {
  EXPECT_EXIT(assign("::=x"), ::testing::ExitedWithCode(2), "empty variable name");
  EXPECT_EXIT(assign("$(OPNOTHING) = 1"), ::testing::ExitedWithCode(2),
              "empty variable name");
}

TEST_F(Vars, TargetAppendJoinsTheEnclosingValueWhenExpanded) {
  def("TAPP", "a");
  variable* priv = def("TPRIV", "hidden");
  priv->private_var = 1;

  file* t = make_file("tapp_t");
  initialize_file_variables(t, 1);
  // Target assignments go into the set at the head of the current list, so the list is switched to
  // the file's scope for them and switched back before the global value is checked.
  current_variable_set_list = t->variables;
  assign("TAPP += b", o_file, 1);
  assign("TPRIV += b", o_file, 1);
  current_variable_set_list = &global_setlist;
  // The target holds just "b"; the enclosing "a" is joined in at expansion time. For TPRIV the
  // enclosing value is private, so nothing is put in front.
  EXPECT_EQ(expand_for("$(TAPP)", t), "a b");
  EXPECT_EQ(expand_for("$(TPRIV)", t), "b");

  // A later global value is what the target sees.
  def("TAPP", "A");
  current_variable_set_list = t->variables;
  assign("TAPP += c", o_file, 1);
  current_variable_set_list = &global_setlist;
  // The target's own part has grown to "b c", and it is joined to whatever the global value is
  // now.
  EXPECT_EQ(expand_for("$(TAPP)", t), "A b c");
  EXPECT_EQ(value_of("TAPP"), "A");

  // Substitution works on the joined value, but only when the target's own
  // part is not empty.
  EXPECT_EQ(expand_for("$(TAPP:c=C)", t), "A b C");
  def("TEMPTY", "g");
  current_variable_set_list = t->variables;
  assign("TEMPTY +=", o_file, 1);
  current_variable_set_list = &global_setlist;
  // The plain reference gives "g", the joining space and the empty own part. The substitution
  // reference stops at the empty own part and gives nothing.
  EXPECT_EQ(expand_for("[$(TEMPTY)][$(TEMPTY:g=G)]", t), "[g ][]");
}

TEST_F(Vars, StartupDefinitionsAndFileForms) {
  const char* saved_shell = default_shell;
  // Set to a known path while the startup definitions are made, so the check on SHELL does not
  // depend on the host. SHELL from the environment must lose to it.
  default_shell = "/bin/sh";
  def("SHELL", "/bin/zsh", o_env);
  define_automatic_variables();
  default_shell = saved_shell;

  variable* shell = lookup_variable("SHELL", 5);
  EXPECT_STREQ(shell->value, "/bin/sh");
  EXPECT_EQ(shell->origin, o_file);
  EXPECT_EQ(lookup_variable("MAKEFILES", 9)->export_, v_ifset);
  char level[16];
  std::snprintf(level, sizeof level, "%u", makelevel);
  EXPECT_EQ(value_of("MAKELEVEL"), level);

  file* f = make_file("auto_f");
  initialize_file_variables(f, 1);
  define_variable_in_set("@", 1, "dir/sub/f.o", o_automatic, 0, f->variables->set, NILF);
  define_variable_in_set("^", 1, "a/x.c y.c", o_automatic, 0, f->variables->set, NILF);
  // The D and F forms work word by word: "a/x.c y.c" gives "a ." because y.c has no directory
  // part.
  EXPECT_EQ(expand_for("$(@D)|$(@F)|$(^D)|$(^F)", f), "dir/sub|f.o|a .|x.c y.c");
  // define_automatic_variables made these, not def, so they have to be listed for cleanup by hand.
  globals_.emplace_back("MAKELEVEL");
  globals_.emplace_back("MAKE_VERSION");
  globals_.emplace_back("MAKE_HOST");
  globals_.emplace_back("MAKEFILES");
}

// Each value is printed as makefile text that would define it again. A simple value has its
// dollars doubled, a value of blanks alone is wrapped in a subst call so the blanks survive, and
// one with a newline becomes a define block.
TEST_F(Vars, DataBaseFormsOfValues) {
  file* f = make_file("printed");
  initialize_file_variables(f, 1);
  variable_set* set = f->variables->set;
  floc at = {"rules.mk", 7};
  define_variable_in_set("R", 1, "a$(b)", o_file, 1, set, &at);
  define_variable_in_set("S", 1, "a$b", o_command, 0, set, NILF);
  define_variable_in_set("B", 1, " \t", o_file, 1, set, NILF);
  define_variable_in_set("D", 1, "one\ntwo", o_file, 1, set, NILF);
  variable* ap = define_variable_in_set("A", 1, "x", o_override, 1, set, NILF);
  ap->append = 1;
  ap->private_var = 1;
  define_variable_in_set("@", 1, "auto", o_automatic, 0, set, NILF);

  ::testing::internal::CaptureStdout();
  print_target_variables(f);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("# makefile (from 'rules.mk', line 7)\nprinted: R = a$(b)\n"),
            std::string::npos);
  EXPECT_NE(out.find("# command line\nprinted: S := a$$b\n"), std::string::npos);
  EXPECT_NE(out.find("# makefile\nprinted: B = $(subst ,, \t)\n"), std::string::npos);
  EXPECT_NE(out.find("# makefile\nprinted: define D\none\ntwo\nendef\n"), std::string::npos);
  EXPECT_NE(out.find("# 'override' directive private\nprinted: A += x\n"), std::string::npos);
  // Automatic variables are left out of the target listing; print_file_variables shows them
  // instead.
  EXPECT_EQ(out.find("auto"), std::string::npos);

  ::testing::internal::CaptureStdout();
  print_file_variables(f);
  out = ::testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(out.rfind("# automatic\n# @ := auto\n# variable set hash-table stats:\n# Load=", 0),
            0u);
  EXPECT_EQ(out.back(), '\n');
}

// With default marks, values from the command line or the environment are exported and plain
// makefile values are not. A command-line value is expanded, but one from the environment is
// passed as it stands, so ENV_FROM_ENV keeps its "$(ENV_Z)". v_ifset exports a value unless its
// origin is o_default.
TEST_F(Vars, ChildEnvironmentChoosesExportedValues) {
  def("ENV_Z", "zz");
  def("ENV_PLAIN", "1");
  def("ENV_CMD", "$(ENV_Z)", o_command);
  def("ENV_FROM_ENV", "$(ENV_Z)", o_env);
  def("ENV_EXPORTED", "$(ENV_Z)")->export_ = v_export;
  def("env-odd", "o")->export_ = v_export;
  def("env-odd-all", "o");
  def("ENV_DEFAULT_IFSET", "d", o_default)->export_ = v_ifset;
  def("ENV_FILE_IFSET", "f")->export_ = v_ifset;
  def("ENV_AUTO", "a", o_automatic);
  def("ENV_UNEXPORTED", "u", o_env)->export_ = v_noexport;
  def("ENV_INHERITS", "global")->export_ = v_export;
  def("MAKELEVEL", "77", o_env);

  file* t = make_file("env_t");
  initialize_file_variables(t, 1);
  // The target's definition carries no export mark of its own and takes it from the global
  // variable of the same name. Its value is expanded in the target's scope, where ENV_LOCAL is
  // "target".
  define_variable_in_set("ENV_INHERITS", 12, "$(ENV_LOCAL)", o_file, 1, t->variables->set,
                         NILF)
      ->per_target = 1;
  define_variable_in_set("ENV_LOCAL", 9, "target", o_file, 0, t->variables->set, NILF);

  auto environment = [](file* f) {
    std::map<std::string, std::string> env;
    int makelevels = 0;
    char** e = target_environment(f);
    for (char** p = e; *p != nullptr; ++p) {
      std::string entry(*p);
      std::size_t eq = entry.find('=');
      env[entry.substr(0, eq)] = entry.substr(eq + 1);
      if (entry.rfind("MAKELEVEL=", 0) == 0) ++makelevels;
      std::free(*p);
    }
    std::free(e);
    // MAKELEVEL is also defined as "77" above, yet it must appear once, with the level of the
    // child.
    EXPECT_EQ(makelevels, 1);
    return env;
  };

  std::map<std::string, std::string> env = environment(t);
  const std::map<std::string, std::string> want = {
      {"ENV_CMD", "zz"},          {"ENV_FROM_ENV", "$(ENV_Z)"}, {"ENV_EXPORTED", "zz"},
      {"env-odd", "o"},           {"ENV_FILE_IFSET", "f"},       {"ENV_INHERITS", "target"},
  };
  for (const auto& [name, value] : want) {
    ASSERT_TRUE(env.count(name)) << name;
    EXPECT_EQ(env[name], value) << name;
  }
  for (const char* absent : {"ENV_Z", "ENV_PLAIN", "env-odd-all", "ENV_DEFAULT_IFSET",
                             "ENV_AUTO", "ENV_UNEXPORTED", "ENV_LOCAL"})
    EXPECT_EQ(env.count(absent), 0u) << absent;
  char level[16];
  std::snprintf(level, sizeof level, "%u", makelevel + 1);
  EXPECT_EQ(env["MAKELEVEL"], level);

  // Exporting everything adds ENV_PLAIN, but still not automatic variables or names a shell could
  // not use.
  export_all_variables = 1;
  env = environment(nullptr);
  EXPECT_EQ(env["ENV_PLAIN"], "1");
  EXPECT_EQ(env.count("env-odd-all"), 0u);
  EXPECT_EQ(env.count("ENV_AUTO"), 0u);
}

// shell_var holds the SHELL this process was started with. A child gets that value unless the
// makefile variable is exported explicitly, in which case the variable's own value is passed.
TEST_F(Vars, ChildSeesTheShellOfOurEnvironment) {
  const variable saved_shell_var = shell_var;
  shell_var.name = const_cast<char*>("SHELL");
  shell_var.length = 5;
  shell_var.value = const_cast<char*>("/bin/env-shell");
  variable* sh = lookup_variable("SHELL", 5);
  bool had_shell = sh != nullptr;
  // Made through def only if missing, so TearDown removes it; an existing SHELL stays and gets its
  // export mark back below.
  if (!had_shell) sh = def("SHELL", "/bin/sh");
  unsigned int saved_export = sh->export_;

  auto shell_in_env = [] {
    std::string found = "<none>";
    char** e = target_environment(nullptr);
    for (char** p = e; *p != nullptr; ++p) {
      if (std::strncmp(*p, "SHELL=", 6) == 0) found = *p + 6;
      std::free(*p);
    }
    std::free(e);
    return found;
  };
  sh->export_ = v_noexport;
  EXPECT_EQ(shell_in_env(), "/bin/env-shell");
  sh->export_ = v_export;
  EXPECT_EQ(shell_in_env(), sh->value);

  sh->export_ = saved_export;
  shell_var = saved_shell_var;
}

// With dos_paths the colon after "/usr/bin" becomes a semicolon, while the colons of the drive
// letters c: and d: are kept. Elsewhere the value passes unchanged.
TEST_F(Vars, ChildPathIsInTheSystemListForm) {
  def("PATH", "/usr/bin:c:/tools;d:\\x")->export_ = v_export;
  std::string path = "<none>";
  char** e = target_environment(nullptr);
  for (char** p = e; *p != nullptr; ++p) {
    if (std::strncmp(*p, "PATH=", 5) == 0) path = *p + 5;
    std::free(*p);
  }
  std::free(e);
  EXPECT_EQ(path, dos_paths ? "/usr/bin;c:/tools;d:\\x" : "/usr/bin:c:/tools;d:\\x");
}

}  // namespace
}  // namespace vorn
