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

int try_implicit_rule(file* file, unsigned int depth) { not_built("try_implicit_rule"); }
int stemlen_compare(const void* v1, const void* v2) { not_built("stemlen_compare"); }

}  // namespace vorn
