// Pattern rules and the suffix-rule conversion.
#ifndef VORN_RULE_H
#define VORN_RULE_H

#include "dep.h"
#include "makeint.h"

namespace vorn {

struct commands;

struct rule {
  rule* next;
  const char** targets;
  unsigned int* lens;
  const char** suffixes;
  dep* deps;
  commands* cmds;
  unsigned short num;
  char terminal;
  char in_use;
};

// A row of a built-in rule table.
struct pspec {
  const char* target;
  const char* dep;
  const char* commands;
};

extern rule* pattern_rules;
extern rule* last_pattern_rule;
extern unsigned int num_pattern_rules;
// Advances whenever a rule joins or leaves the list, for views built on it.
extern std::uint64_t pattern_rules_generation;
extern unsigned int max_pattern_targets;
extern unsigned int max_pattern_deps;
extern unsigned int max_pattern_dep_length;
extern std::size_t maxsuffix;

void count_implicit_rule_limits();
void convert_to_pattern();
void install_pattern_rule(pspec* p, int terminal);
int new_pattern_rule(rule* rule, int override);
// Unlink RULE (LASTRULE is its predecessor, or null) and free it.
void freerule(rule* r, rule* lastrule);
void create_pattern_rule(const char** targets, const char** target_percents,
                         unsigned short num, int terminal, dep* deps,
                         commands* commands, int override);
void print_rule_data_base();

// Built-in rules and variables (default.cc).
void set_default_suffixes();
void install_default_suffix_rules();
void install_default_implicit_rules();
void define_default_variables();
void undefine_default_variables();

// Implicit search (implicit.cc).
struct file;
int try_implicit_rule(file* file, unsigned int depth);

}  // namespace vorn

#endif  // VORN_RULE_H
