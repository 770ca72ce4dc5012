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

unsigned int commands_started = 0;
int rebuilding_makefiles = 0;
int clock_skew_detected = 0;

FILE_TIMESTAMP f_mtime(file* file, int search) { not_built("f_mtime"); }
int update_goal_chain(struct dep* goals) { not_built("update_goal_chain"); }
int touch_file(struct file* file) { not_built("touch_file"); }

}  // namespace vorn
