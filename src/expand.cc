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

const floc** expanding_var = &reading_file;
char* variable_buffer = nullptr;
unsigned int variable_buffer_length = 0;

char* variable_buffer_output(char* ptr, const char* string, std::size_t length) { not_built("variable_buffer_output"); }
char* variable_expand(const char* line) { not_built("variable_expand"); }
char* variable_expand_for_file(const char* line, file* file) { not_built("variable_expand_for_file"); }
char* allocated_variable_expand_for_file(const char* line, file* file) { not_built("allocated_variable_expand_for_file"); }
char* expand_argument(const char* str, const char* end) { not_built("expand_argument"); }
char* variable_expand_string(char* line, const char* string, std::size_t length) { not_built("variable_expand_string"); }
void install_variable_buffer(char** bufp, unsigned int* lenp) { not_built("install_variable_buffer"); }
void restore_variable_buffer(char* buf, unsigned int len) { not_built("restore_variable_buffer"); }
char* initialize_variable_output() { not_built("initialize_variable_output"); }
char* recursively_expand_for_file(variable* v, file* file) { not_built("recursively_expand_for_file"); }
void warn_undefined(const char* name, std::size_t length) { not_built("warn_undefined"); }

}  // namespace vorn
