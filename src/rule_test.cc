#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands.h"
#include "dep.h"
#include "filedef.h"
#include "makeint.h"
#include "rule.h"
#include "test_support.h"
#include "variable.h"

namespace vorn {

namespace {

// Each test starts from an empty rule list and frees what it installed.
class Rules : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_file_tables_for_tests(); }

  void SetUp() override {
    saved_rules_ = pattern_rules;
    saved_last_ = last_pattern_rule;
    saved_suffix_file_ = suffix_file;
    pattern_rules = last_pattern_rule = nullptr;
  }

  void TearDown() override {
    while (pattern_rules != nullptr) freerule(pattern_rules, nullptr);
    pattern_rules = saved_rules_;
    last_pattern_rule = saved_last_;
    suffix_file = saved_suffix_file_;
    num_pattern_rules = 0;
  }

  // Install "TARGETS: DEPS" (names separated by spaces; a leading '|'
  // marks an order-only name) the way the reader does.
  static void add(const std::vector<const char*>& targets, const std::vector<const char*>& deps,
                  commands* cmds, int override, int terminal = 0) {
    const auto n = targets.size();
    auto** names = static_cast<const char**>(xmalloc(n * sizeof(const char*)));
    auto** percents = static_cast<const char**>(xmalloc(n * sizeof(const char*)));
    for (std::size_t i = 0; i < n; ++i) {
      names[i] = strcache_add(targets[i]);
      percents[i] = std::strchr(names[i], '%');
    }
    dep* chain = nullptr;
    dep** link = &chain;
    for (const char* d : deps) {
      dep* nd = alloc_dep();
      nd->ignore_mtime = d[0] == '|';
      nd->name = strcache_add(d + nd->ignore_mtime);
      *link = nd;
      link = &nd->next;
    }
    create_pattern_rule(names, percents, static_cast<unsigned short>(n), terminal, chain, cmds,
                        override);
  }

  // The rules as "targets: prereqs" texts, in list order.
  static std::vector<std::string> listing() {
    std::vector<std::string> out;
    for (const rule* r = pattern_rules; r != nullptr; r = r->next) {
      std::string s;
      for (unsigned int i = 0; i < r->num; ++i) s += std::string(i ? " " : "") + r->targets[i];
      s += r->terminal ? "::" : ":";
      for (const dep* d = r->deps; d != nullptr; d = d->next) s += std::string(" ") + d->name;
      out.push_back(s);
    }
    return out;
  }

  static commands* owned_recipe(const char* text) {
    auto* c = static_cast<commands*>(xcalloc(sizeof(commands)));
    c->commands = xstrdup(text);
    c->recipe_prefix = '\t';
    return c;
  }

  static file* suffix_rule(const char* name, commands* cmds) {
    file* f = enter_file(strcache_add(name));
    f->cmds = cmds;
    return f;
  }

  // A private suffix list standing in for .SUFFIXES.
  static void suffixes(const char* owner, const std::vector<const char*>& list) {
    suffix_file = enter_file(strcache_add(owner));
    dep** link = &suffix_file->deps;
    for (const char* s : list) {
      dep* d = alloc_dep();
      d->file = enter_file(strcache_add(s));
      *link = d;
      link = &d->next;
    }
  }

 private:
  rule* saved_rules_ = nullptr;
  rule* saved_last_ = nullptr;
  file* saved_suffix_file_ = nullptr;
};

TEST_F(Rules, IdenticalRulesAreDiscardedOrReplaced) {
  add({"%.o"}, {"%.c"}, owned_recipe("first"), 1);
  add({"%.o"}, {"%.s"}, nullptr, 1);
  add({"%.x", "%.y"}, {"%.z"}, nullptr, 1);
  ASSERT_EQ(listing(), (std::vector<std::string>{"%.o: %.c", "%.o: %.s", "%.x %.y: %.z"}));

  // Without override the newcomer loses; with it the old rule goes and the
  // new one joins the end of the list.
  commands* keep = pattern_rules->cmds;
  add({"%.o"}, {"%.c"}, nullptr, 0);
  EXPECT_EQ(pattern_rules->cmds, keep);
  add({"%.o"}, {"%.c"}, owned_recipe("second"), 1);
  EXPECT_EQ(listing(), (std::vector<std::string>{"%.o: %.s", "%.x %.y: %.z", "%.o: %.c"}));
  EXPECT_STREQ(last_pattern_rule->cmds->commands, "second");

  // A different prerequisite list, or one that is only longer, is a new rule.
  add({"%.o"}, {"%.c", "%.h"}, nullptr, 0);
  add({"%.o"}, {}, nullptr, 0);
  EXPECT_EQ(listing().size(), 5u);
  // A new rule whose one target matches every target of an old one is the same.
  add({"%.y"}, {"%.z"}, nullptr, 0);
  EXPECT_EQ(listing().size(), 6u);
  add({"%.x", "%.q"}, {"%.z"}, nullptr, 0);
  EXPECT_EQ(listing().size(), 7u);

  for (rule* r = pattern_rules; r != nullptr; r = r->next)
    if (r->cmds != nullptr) {
      std::free(r->cmds->commands);
      std::free(r->cmds);
      r->cmds = nullptr;
    }
}

TEST_F(Rules, RuleRecordsItsSuffixesAndTerminalFlag) {
  add({"lib%.a", "%.so"}, {"%.c"}, nullptr, 1, 1);
  ASSERT_NE(pattern_rules, nullptr);
  EXPECT_STREQ(pattern_rules->suffixes[0], ".a");
  EXPECT_STREQ(pattern_rules->suffixes[1], ".so");
  EXPECT_EQ(pattern_rules->lens[0], 6u);
  EXPECT_EQ(pattern_rules->lens[1], 4u);
  EXPECT_TRUE(pattern_rules->terminal);
  EXPECT_FALSE(pattern_rules->in_use);
}

TEST_F(Rules, SuffixRulesConvertInSuffixOrder) {
  // File records outlive the test: so must their recipes.
  static commands yq_xq{}, xq_a{}, xq{}, stray{};
  suffix_rule(".yq.xq", &yq_xq);
  suffix_rule(".xq.a", &xq_a);
  suffix_rule(".xq", &xq);
  suffix_rule(".zq.xq", &stray);  // .zq is not a known suffix
  suffixes("test-suffixes-1", {".xq", ".yq", ".a"});

  // A makefile pattern rule already there beats the converted one.
  add({"%.xq"}, {"%.yq"}, nullptr, 1);
  convert_to_pattern();

  EXPECT_EQ(maxsuffix, 3u);
  EXPECT_EQ(listing(), (std::vector<std::string>{
                           "%.xq: %.yq",
                           "%.xq:",
                           "%: %.xq",
                           "(%.o): %.xq",
                           "%.a: %.xq",
                           "%.yq:",
                           "%.a:",
                       }));
  const rule* r = pattern_rules->next->next;
  EXPECT_EQ(r->cmds, &xq);
  EXPECT_EQ(r->next->cmds, &xq_a);
  EXPECT_STREQ(r->next->suffixes[0], ".o)");
  EXPECT_EQ(r->next->next->cmds, &xq_a);
}

TEST_F(Rules, EmptySuffixListConvertsNothing) {
  static commands c{};
  suffix_rule(".pq.rq", &c);
  suffixes("test-suffixes-2", {});
  maxsuffix = 99;
  convert_to_pattern();
  EXPECT_EQ(maxsuffix, 0u);
  EXPECT_EQ(pattern_rules, nullptr);
}

TEST_F(Rules, LimitsCountTargetsPrerequisitesAndMissingDirectories) {
  add({"%.o"}, {"%.c", "%.h", "|%.d"}, nullptr, 1);
  add({"%.tab.c", "%.tab.h"}, {"%.y"}, nullptr, 1);
  add({"%"}, {"no-such-dir-for-rules/%.v", "/%.w", "a/b%c/d"}, nullptr, 1);
  count_implicit_rule_limits();

  EXPECT_EQ(num_pattern_rules, 3u);
  EXPECT_EQ(max_pattern_targets, 2u);
  EXPECT_EQ(max_pattern_deps, 3u);
  EXPECT_EQ(max_pattern_dep_length, std::strlen("no-such-dir-for-rules/%.v"));

  const dep* d = last_pattern_rule->deps;
  EXPECT_EQ(d->changed, 1u);              // its directory does not exist
  EXPECT_EQ(d->next->changed, 0u);        // the root does
  EXPECT_EQ(d->next->next->changed, 0u);  // the last slash follows the '%'
  EXPECT_EQ(pattern_rules->deps->changed, 0u);
}

TEST_F(Rules, ListingShowsRulesAndTheTerminalShare) {
  static char text[] = "$(CC) -c $<\n";
  commands cmds{};
  cmds.commands = text;
  cmds.recipe_prefix = '\t';
  add({"%.o"}, {"%.c", "|%.d"}, &cmds, 1);
  add({"%"}, {"RCS/%"}, nullptr, 1, 1);
  num_pattern_rules = 2;

  ::testing::internal::CaptureStdout();
  print_rule_data_base();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n# Implicit Rules\n"
            "\n%.o: %.c | %.d\n"
            "#  recipe to execute (built-in):\n"
            "\t$(CC) -c $<\n"
            "\n%:: RCS/%\n"
            "\n# 2 implicit rules, 1 (50.0%) terminal.\n");

  // The empty list says so; a stale count is a bug.
  while (pattern_rules != nullptr) freerule(pattern_rules, nullptr);
  num_pattern_rules = 0;
  ::testing::internal::CaptureStdout();
  print_rule_data_base();
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "\n# Implicit Rules\n\n# No implicit rules.\n");

  EXPECT_EXIT(
      {
        num_pattern_rules = 4;
        add({"%.q"}, {}, nullptr, 1);
        print_rule_data_base();
      },
      ::testing::ExitedWithCode(2), "BUG: num_pattern_rules is wrong!  4 != 1");
}

// The built-in rule set as the driver installs it.
class Builtins : public Rules {
 protected:
  static void SetUpTestSuite() {
    Rules::SetUpTestSuite();
    static const bool ready = [] {
      init_hash_global_variable_set();
      return true;
    }();
    (void)ready;
  }

  static void install_all() {
    set_default_suffixes();
    install_default_suffix_rules();
    convert_to_pattern();
    converted_ = last_pattern_rule;
    install_default_implicit_rules();
    count_implicit_rule_limits();
  }

  // Converted rules share their recipes with file records; the built-in
  // pattern rules own theirs.
  void TearDown() override {
    rule* r = converted_ != nullptr ? converted_->next : pattern_rules;
    for (; r != nullptr; r = r->next) {
      std::free(r->cmds->commands);
      std::free(r->cmds);
    }
    converted_ = nullptr;
    Rules::TearDown();
  }

  static inline rule* converted_ = nullptr;

  static const rule* find(const char* target, const char* prereqs) {
    for (const rule* r = pattern_rules; r != nullptr; r = r->next) {
      std::string deps;
      for (const dep* d = r->deps; d != nullptr; d = d->next)
        deps += std::string(deps.empty() ? "" : " ") + d->name;
      if (r->num == 1 && std::strcmp(r->targets[0], target) == 0 && deps == prereqs) return r;
    }
    return nullptr;
  }

  static const char* value(const char* name) {
    const variable* v = lookup_variable(name, std::strlen(name));
    return v != nullptr ? v->value : nullptr;
  }
};

TEST_F(Builtins, NoBuiltinRulesLeavesTheListEmpty) {
  // Start from an empty suffix list even if another suite filled it.
  if (file* s = lookup_file(".SUFFIXES")) {
    free_dep_chain(s->deps);
    s->deps = nullptr;
  }
  no_builtin_rules_flag = 1;
  install_all();
  no_builtin_rules_flag = 0;
  EXPECT_EQ(pattern_rules, nullptr);
  EXPECT_EQ(suffix_file->deps, nullptr);
  EXPECT_STREQ(value("SUFFIXES"), "");
}

TEST_F(Builtins, SuffixRulesPrecedeBuiltinPatternAndTerminalRules) {
  install_all();
  ASSERT_NE(suffix_file->deps, nullptr);
  EXPECT_STREQ(value("SUFFIXES"), ".out .a .ln .o .c .cc .C .cpp .p .f .F .m .r .y .l .ym .yl .s "
                                  ".S .mod .sym .def .h .info .dvi .tex .texinfo .texi .txinfo .w "
                                  ".ch .web .sh .elc .el");
  EXPECT_TRUE(lookup_file(".c.o")->builtin);

  const rule* compile = find("%.o", "%.c");
  ASSERT_NE(compile, nullptr);
  EXPECT_STREQ(compile->cmds->commands, "$(COMPILE.c) $(OUTPUT_OPTION) $<");
  EXPECT_EQ(compile->cmds, lookup_file(".c.o")->cmds);
  const rule* link = find("%", "%.c");
  ASSERT_NE(link, nullptr);
  EXPECT_STREQ(link->cmds->commands, "$(LINK.c) $^ $(LOADLIBES) $(LDLIBS) -o $@");
  ASSERT_NE(find("%.c", ""), nullptr);  // a known suffix guards against match-anything rules

  // .lm is no known suffix, so the .lm.m rule stays a plain file record.
  EXPECT_NE(lookup_file(".lm.m")->cmds, nullptr);
  EXPECT_EQ(find("%.m", "%.lm"), nullptr);
  // No built-in suffix rule makes an archive, so no (%.o) rule exists.
  EXPECT_EQ(find("(%.o)", "%.c"), nullptr);

  // After the converted rules: the four pattern rules, then five terminal
  // ones, all with a recipe of their own.
  std::vector<const rule*> order;
  for (const rule* r = pattern_rules; r != nullptr; r = r->next) order.push_back(r);
  ASSERT_GE(order.size(), 9u);
  const auto tail = order.end() - 9;
  EXPECT_STREQ(tail[0]->targets[0], "(%)");
  EXPECT_STREQ(tail[3]->targets[0], "%.tex");
  EXPECT_STREQ(tail[3]->deps->next->name, "%.ch");
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(tail[i]->terminal, i >= 4) << i;
    ASSERT_NE(tail[i]->cmds, nullptr);
    EXPECT_EQ(tail[i]->cmds->fileinfo.filenm, nullptr);
    EXPECT_EQ(tail[i]->cmds->recipe_prefix, '\t');
  }
  EXPECT_STREQ(tail[4]->deps->name, "%,v");
  EXPECT_STREQ(tail[8]->cmds->commands, "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<");
  if (!case_blind_names) {
    // 35 suffix-only, 14 single-suffix and 34 two-suffix conversions.
    EXPECT_EQ(num_pattern_rules, 35u + 14u + 34u + 9u);
  }
  EXPECT_EQ(maxsuffix, std::strlen(".texinfo"));
  EXPECT_EQ(max_pattern_deps, 2u);
}

TEST_F(Builtins, VariablesFollowTheNoBuiltinSwitchAndYieldToMakefiles) {
  no_builtin_variables_flag = 1;
  define_default_variables();
  no_builtin_variables_flag = 0;
  EXPECT_EQ(value("CXX"), nullptr);

  auto defaults = [] {
    unsigned int n = 0;
    const hash_table& t = global_variable_set.table;
    for (std::uint32_t i = 0; i < t.ht_size; ++i)
      if (!HASH_VACANT(t.ht_vec[i]) &&
          static_cast<const variable*>(t.ht_vec[i])->origin == o_default)
        ++n;
    return n;
  };
  const unsigned int before = defaults();
  define_default_variables();
  EXPECT_EQ(defaults() - before, 64u);
  const variable* cxx = lookup_variable("CXX", 3);
  ASSERT_NE(cxx, nullptr);
  EXPECT_STREQ(cxx->value, "g++");
  EXPECT_TRUE(cxx->recursive);
  EXPECT_STREQ(value("CHECKOUT,v"), "+$(if $(wildcard $@),,$(CO) $(COFLAGS) $< $@)");
  EXPECT_STREQ(value("COMPILE.cpp"), "$(COMPILE.cc)");

  // A makefile's own value survives the removal of the defaults.
  define_variable_in_set("CC", 2, "clang", o_file, 0, &global_variable_set, NILF);
  undefine_default_variables();
  EXPECT_EQ(value("CXX"), nullptr);
  EXPECT_EQ(value(".LIBPATTERNS"), nullptr);
  EXPECT_STREQ(value("CC"), "clang");
  undefine_variable_in_set("CC", 2, o_file, &global_variable_set);
}

}  // namespace
}  // namespace vorn
