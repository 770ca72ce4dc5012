// Placeholder: this area is not built yet.
#include "commands.h"
#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "hash.h"
#include "job.h"
#include "makeint.h"
#include "os.h"
#include "output.h"
#include "rule.h"
#include "variable.h"

namespace vorn {

rule* pattern_rules = nullptr;
rule* last_pattern_rule = nullptr;
unsigned int num_pattern_rules = 0;
unsigned int max_pattern_targets = 0;
unsigned int max_pattern_deps = 0;
unsigned int max_pattern_dep_length = 0;
std::size_t maxsuffix = 0;

void count_implicit_rule_limits() { not_built("count_implicit_rule_limits"); }
void convert_to_pattern() { not_built("convert_to_pattern"); }
void install_pattern_rule(pspec* p, int terminal) { not_built("install_pattern_rule"); }
int new_pattern_rule(rule* rule, int override) { not_built("new_pattern_rule"); }
void create_pattern_rule(const char** targets, const char** target_percents, unsigned short num, int terminal, dep* deps, commands* commands, int override) { not_built("create_pattern_rule"); }
void print_rule_data_base() { not_built("print_rule_data_base"); }

}  // namespace vorn
