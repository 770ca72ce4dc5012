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

void strcache_init() { not_built("strcache_init"); }
const char* strcache_add(const char* str) { not_built("strcache_add"); }
const char* strcache_add_len(const char* str, std::size_t len) { not_built("strcache_add_len"); }
int strcache_iscached(const char* str) { not_built("strcache_iscached"); }
void strcache_print_stats(const char* prefix) { not_built("strcache_print_stats"); }

}  // namespace vorn
