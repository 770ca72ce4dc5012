// Placeholder: this area is not built yet.
#include "glob.h"

#include "makeint.h"

namespace vorn {

int fnmatch(const char* pattern, const char* string, int flags) { not_built("fnmatch"); }
int glob(const char* pattern, int flags, int (*errfunc)(const char*, int), glob_t* pglob) { not_built("glob"); }
void globfree(glob_t* pglob) { not_built("globfree"); }
int glob_pattern_p(const char* pattern, int quote) { not_built("glob_pattern_p"); }

}  // namespace vorn
