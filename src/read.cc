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

const floc* reading_file = nullptr;
const char** include_directories = nullptr;
int posix_pedantic = 0;
int second_expansion = 0;
int one_shell = 0;
char cmd_prefix = '\t';

void* parse_file_seq(char** stringp, std::size_t size, int stopmap, const char* prefix, int flags) { not_built("parse_file_seq"); }
char* tilde_expand(const char* name) { not_built("tilde_expand"); }
struct dep* read_all_makefiles(const char** makefiles) { not_built("read_all_makefiles"); }
void eval_buffer(char* buffer, const floc* flocp) { not_built("eval_buffer"); }
void construct_include_path(const char** arg_dirs) { not_built("construct_include_path"); }

}  // namespace vorn
