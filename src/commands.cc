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

void execute_file_commands(file* file) { not_built("execute_file_commands"); }
void print_commands(const commands* cmds) { not_built("print_commands"); }
void delete_child_targets(child* c) { not_built("delete_child_targets"); }
void chop_commands(commands* cmds) { not_built("chop_commands"); }
void set_file_variables(file* file) { not_built("set_file_variables"); }
[[noreturn]] void fatal_error_signal(int sig) { not_built("fatal_error_signal"); }

}  // namespace vorn
