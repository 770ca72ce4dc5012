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

void set_default_suffixes() { not_built("set_default_suffixes"); }
void install_default_suffix_rules() { not_built("install_default_suffix_rules"); }
void install_default_implicit_rules() { not_built("install_default_implicit_rules"); }
void define_default_variables() { not_built("define_default_variables"); }
void undefine_default_variables() { not_built("undefine_default_variables"); }

}  // namespace vorn
