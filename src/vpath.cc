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

void build_vpath_lists() { not_built("build_vpath_lists"); }
void construct_vpath_list(char* pattern, char* dirpath) { not_built("construct_vpath_list"); }
const char* vpath_search(const char* file, FILE_TIMESTAMP* mtime_ptr, unsigned int* vpath_index, unsigned int* path_index) { not_built("vpath_search"); }
int gpath_search(const char* file, std::size_t len) { not_built("gpath_search"); }
void print_vpath_data_base() { not_built("print_vpath_data_base"); }

}  // namespace vorn
