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
#include "glob.h"

namespace vorn {

void print_include_dirs();  // for the data-base listing  // ---------------------------------------------------------------------------  void hash_init_directories() { not_built("print_include_dirs"); }
int dir_file_exists_p(const char* dirname, const char* filename) { not_built("dir_file_exists_p"); }
int file_exists_p(const char* name) { not_built("file_exists_p"); }
int file_impossible_p(const char* name) { not_built("file_impossible_p"); }
void file_impossible(const char* name) { not_built("file_impossible"); }
const char* dir_name(const char* dir) { not_built("dir_name"); }
void print_dir_data_base() { not_built("print_dir_data_base"); }

void dir_setup_glob(glob_t* pglob) { not_built("dir_setup_glob"); }

}  // namespace vorn
