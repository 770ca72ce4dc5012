// The ordered list of pattern rules that implicit search walks, and the
// conversion of old-fashioned suffix rules into pattern rules.
#include <cstdio>
#include <cstring>
#include <string>

#include "commands.h"
#include "dep.h"
#include "filedef.h"
#include "makeint.h"
#include "rule.h"

namespace vorn {

rule* pattern_rules = nullptr;
rule* last_pattern_rule = nullptr;
unsigned int num_pattern_rules = 0;
std::uint64_t pattern_rules_generation = 1;
unsigned int max_pattern_targets = 0;
unsigned int max_pattern_deps = 0;
unsigned int max_pattern_dep_length = 0;
std::size_t maxsuffix = 0;

namespace {

// Free a recipe the reader made for a rule that is being replaced: nothing
// else refers to it (suffix conversions, which share recipes with file
// records, never replace a rule).
void free_rule_commands(commands* cmds) {
  if (cmds == nullptr) return;
  if (cmds->command_lines != nullptr) {
    for (unsigned int i = 0; i < cmds->ncommand_lines; ++i) std::free(cmds->command_lines[i]);
    std::free(cmds->command_lines);
  }
  std::free(cmds->lines_flags);
  std::free(cmds->commands);
  std::free(cmds);
}

bool same_deps(const dep* a, const dep* b) {
  for (; a != nullptr && b != nullptr; a = a->next, b = b->next)
    if (std::strcmp(dep_name(a), dep_name(b)) != 0) return false;
  return a == nullptr && b == nullptr;
}

// Does R make the same targets from the same prerequisites as NEW_RULE?
bool same_rule(const rule* new_rule, const rule* r) {
  for (unsigned int i = 0; i < new_rule->num; ++i) {
    unsigned int j = 0;
    while (j < r->num && std::strcmp(new_rule->targets[i], r->targets[j]) == 0) ++j;
    if (j == r->num) return same_deps(new_rule->deps, r->deps);
  }
  return false;
}

// Make the rule %TARGET: %SOURCE with CMDS; a null TARGET makes the
// archive-member rule (%.o), a null SOURCE a rule without prerequisites.
void convert_suffix_rule(const char* target, const char* source, commands* cmds) {
  const char** names = static_cast<const char**>(xmalloc(sizeof(const char*)));
  const char** percents = static_cast<const char**>(xmalloc(sizeof(const char*)));

  if (target == nullptr) {
    names[0] = strcache_add("(%.o)");
    percents[0] = names[0] + 1;
  } else {
    std::string t = "%";
    t += target;
    names[0] = strcache_add_len(t.data(), t.size());
    percents[0] = names[0];
  }

  dep* deps = nullptr;
  if (source != nullptr) {
    std::string s = "%";
    s += source;
    deps = alloc_dep();
    deps->name = strcache_add_len(s.data(), s.size());
  }

  create_pattern_rule(names, percents, 1, 0, deps, cmds, 0);
}

void print_rule(const rule* r) {
  for (unsigned int i = 0; i < r->num; ++i) {
    std::fputs(r->targets[i], stdout);
    std::putchar(i + 1 == r->num ? ':' : ' ');
  }
  if (r->terminal) std::putchar(':');
  print_prereqs(r->deps);
  if (r->cmds != nullptr) print_commands(r->cmds);
}

}  // namespace

// Unlink RULE from the list (LASTRULE is its predecessor, or null for the
// head or a rule not in the list) and free what it owns besides its
// strings and recipe.
void freerule(rule* r, rule* lastrule) {
  rule* next = r->next;
  ++pattern_rules_generation;

  for (dep* d = r->deps; d != nullptr; d = d->next)
    if (d->need_2nd_expansion) std::free(const_cast<char*>(d->name));
  free_dep_chain(r->deps);
  std::free(r->targets);
  std::free(r->suffixes);
  std::free(r->lens);

  if (pattern_rules == r)
    pattern_rules = next;
  else if (lastrule != nullptr)
    lastrule->next = next;
  if (last_pattern_rule == r) last_pattern_rule = lastrule;

  std::free(r);
}

int new_pattern_rule(rule* r, int override) {
  r->in_use = 0;
  r->terminal = 0;
  r->next = nullptr;

  rule* lastrule = nullptr;
  for (rule* r2 = pattern_rules; r2 != nullptr; lastrule = r2, r2 = r2->next) {
    if (!same_rule(r, r2)) continue;
    if (!override) {
      freerule(r, nullptr);
      return 0;
    }
    free_rule_commands(r2->cmds);
    freerule(r2, lastrule);
    break;
  }

  ++pattern_rules_generation;
  if (pattern_rules == nullptr)
    pattern_rules = r;
  else
    last_pattern_rule->next = r;
  last_pattern_rule = r;
  return 1;
}

void create_pattern_rule(const char** targets, const char** target_percents,
                         unsigned short num, int terminal, dep* deps,
                         commands* commands, int override) {
  rule* r = static_cast<rule*>(xcalloc(sizeof(rule)));
  r->num = num;
  r->cmds = commands;
  r->deps = deps;
  r->targets = targets;
  // The percent array becomes the suffix array: each suffix starts just
  // after its target's '%'.
  r->suffixes = target_percents;
  r->lens = static_cast<unsigned int*>(xmalloc(num * sizeof(unsigned int)));
  for (unsigned int i = 0; i < num; ++i) {
    r->lens[i] = static_cast<unsigned int>(std::strlen(targets[i]));
    ++r->suffixes[i];
  }

  if (new_pattern_rule(r, override)) r->terminal = static_cast<char>(terminal ? 1 : 0);
}

void install_pattern_rule(pspec* p, int terminal) {
  rule* r = static_cast<rule*>(xcalloc(sizeof(rule)));
  r->num = 1;
  r->targets = static_cast<const char**>(xmalloc(sizeof(const char*)));
  r->suffixes = static_cast<const char**>(xmalloc(sizeof(const char*)));
  r->lens = static_cast<unsigned int*>(xmalloc(sizeof(unsigned int)));

  r->targets[0] = strcache_add(p->target);
  const char* percent = find_percent_cached(&r->targets[0]);
  if (percent == nullptr) fatal(NILF, "INTERNAL: built-in rule '%s' has no '%%'", p->target);
  r->suffixes[0] = percent + 1;
  r->lens[0] = static_cast<unsigned int>(std::strlen(r->targets[0]));

  // Parsing may rewrite the text (quoting backslashes): work on a copy.
  std::string text = p->dep;
  char* ptr = text.data();
  r->deps = static_cast<dep*>(parse_file_seq(&ptr, sizeof(dep), SC_NULL, nullptr, 0));

  if (new_pattern_rule(r, 0)) {
    r->terminal = static_cast<char>(terminal ? 1 : 0);
    commands* cmds = static_cast<commands*>(xcalloc(sizeof(commands)));
    cmds->fileinfo.filenm = nullptr;
    cmds->fileinfo.lineno = 0;
    cmds->commands = xstrdup(p->commands);
    cmds->recipe_prefix = '\t';
    r->cmds = cmds;
  }
}

void convert_to_pattern() {
  maxsuffix = 0;
  for (const dep* d = suffix_file->deps; d != nullptr; d = d->next) {
    const std::size_t l = std::strlen(dep_name(d));
    if (l > maxsuffix) maxsuffix = l;
  }

  std::string rulename;
  for (const dep* d = suffix_file->deps; d != nullptr; d = d->next) {
    const char* s = dep_name(d);
    const std::size_t slen = std::strlen(s);

    // A suffix-only rule keeps match-anything rules off names with a known
    // suffix.
    convert_suffix_rule(s, nullptr, nullptr);

    file* f = follow_renamed(d->file);
    if (f->cmds != nullptr) convert_suffix_rule("", s, f->cmds);

    for (const dep* d2 = suffix_file->deps; d2 != nullptr; d2 = d2->next) {
      const char* s2 = dep_name(d2);
      const std::size_t s2len = std::strlen(s2);
      if (s2len == slen && std::strcmp(s, s2) == 0) continue;

      rulename.assign(s, slen);
      rulename.append(s2, s2len);
      f = lookup_file(rulename.c_str());
      if (f == nullptr || f->cmds == nullptr) continue;

      if (std::strcmp(s2, ".a") == 0) convert_suffix_rule(nullptr, s, f->cmds);
      convert_suffix_rule(s2, s, f->cmds);
    }
  }
}

void count_implicit_rule_limits() {
  num_pattern_rules = max_pattern_targets = max_pattern_deps = max_pattern_dep_length = 0;

  std::string dir;
  for (rule* r = pattern_rules; r != nullptr; r = r->next) {
    ++num_pattern_rules;
    if (r->num > max_pattern_targets) max_pattern_targets = r->num;

    unsigned int ndeps = 0;
    for (dep* d = r->deps; d != nullptr; d = d->next) {
      const char* name = dep_name(d);
      const std::size_t len = std::strlen(name);
      ++ndeps;
      if (len > max_pattern_dep_length) max_pattern_dep_length = static_cast<unsigned int>(len);

      // A pattern whose directory is missing can never match: note it once
      // here instead of at every search.
      const char* slash = std::strrchr(name, '/');
      const char* percent = slash != nullptr ? std::strchr(name, '%') : nullptr;
      if (percent != nullptr && slash < percent) {
        if (slash == name)
          dir.assign("/");
        else
          dir.assign(name, static_cast<std::size_t>(slash - name));
        d->changed = !dir_file_exists_p(dir.c_str(), "");
      } else {
        d->changed = 0;
      }
    }
    if (ndeps > max_pattern_deps) max_pattern_deps = ndeps;
  }
}

void print_rule_data_base() {
  std::puts("\n# Implicit Rules");

  unsigned int rules = 0, terminal = 0;
  for (const rule* r = pattern_rules; r != nullptr; r = r->next) {
    ++rules;
    std::putchar('\n');
    print_rule(r);
    if (r->terminal) ++terminal;
  }

  if (rules == 0)
    std::puts("\n# No implicit rules.");
  else
    std::printf("\n# %u implicit rules, %u (%.1f%%) terminal.\n", rules, terminal,
                static_cast<double>(terminal) * 100.0 / rules);

  if (num_pattern_rules != 0 && num_pattern_rules != rules)
    fatal(NILF, "BUG: num_pattern_rules is wrong!  %u != %u", num_pattern_rules, rules);
}

}  // namespace vorn
