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

int ar_name(const char* name) { not_built("ar_name"); }
void ar_parse_name(const char* name, char** arname_p, char** memname_p) { not_built("ar_parse_name"); }
int ar_touch(const char* name) { not_built("ar_touch"); }
std::int64_t ar_member_date(const char* name) { not_built("ar_member_date"); }
struct nameseq* ar_glob(const char* arname, const char* member_pattern, std::size_t size) { not_built("ar_glob"); }

}  // namespace vorn
