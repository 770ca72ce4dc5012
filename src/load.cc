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

int load_file(const floc* flocp, const char** name, int noerror) { not_built("load_file"); }
void unload_file(const char* name) { not_built("unload_file"); }

}  // namespace vorn
