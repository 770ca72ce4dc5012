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

file* suffix_file = nullptr;
file* default_file = nullptr;
int all_secondary = 0;
int snapped_deps = 0;

void init_hash_files() { not_built("init_hash_files"); }
file* lookup_file(const char* name) { not_built("lookup_file"); }
file* enter_file(const char* name) { not_built("enter_file"); }
void remove_intermediates(int sig) { not_built("remove_intermediates"); }
void snap_deps() { not_built("snap_deps"); }
void rename_file(file* file, const char* name) { not_built("rename_file"); }
void rehash_file(file* file, const char* name) { not_built("rehash_file"); }
void set_command_state(file* file, enum cmd_state state) { not_built("set_command_state"); }
void notice_finished_file(file* file) { not_built("notice_finished_file"); }
void print_prereqs(const dep* deps) { not_built("print_prereqs"); }
void print_file_data_base() { not_built("print_file_data_base"); }
void verify_file_data_base() { not_built("verify_file_data_base"); }
char* build_target_list(char* old_list) { not_built("build_target_list"); }
dep* split_prereqs(char* p) { not_built("split_prereqs"); }
dep* enter_prereqs(dep* d, const char* stem) { not_built("enter_prereqs"); }
void expand_deps(struct file* f) { not_built("expand_deps"); }
FILE_TIMESTAMP file_timestamp_cons(const char* fname, std::int64_t sec, long ns) { not_built("file_timestamp_cons"); }
FILE_TIMESTAMP file_timestamp_now(int* resolution) { not_built("file_timestamp_now"); }
void file_timestamp_sprintf(char* p, FILE_TIMESTAMP ts) { not_built("file_timestamp_sprintf"); }

}  // namespace vorn
