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

int shell_function_pid = 0;
int shell_function_completed = 0;

char* func_shell_base(char* o, char** argv, int trim_newlines) { not_built("func_shell_base"); }
void shell_completed(int exit_code, int exit_sig) { not_built("shell_completed"); }
int handle_function(char** op, const char** stringp) { not_built("handle_function"); }
int pattern_matches(const char* pattern, const char* percent, const char* str) { not_built("pattern_matches"); }
char* subst_expand(char* o, const char* text, const char* subst, const char* replace, std::size_t slen, std::size_t rlen, int by_word) { not_built("subst_expand"); }
char* patsubst_expand_pat(char* o, const char* text, const char* pattern, const char* replace, const char* pattern_percent, const char* replace_percent) { not_built("patsubst_expand_pat"); }
char* patsubst_expand(char* o, const char* text, char* pattern, char* replace) { not_built("patsubst_expand"); }
void hash_init_function_table() { not_built("hash_init_function_table"); }
void define_new_function(const floc* flocp, const char* name, unsigned int min, unsigned int max, unsigned int flags, vrn_func_ptr func) { not_built("define_new_function"); }

}  // namespace vorn
