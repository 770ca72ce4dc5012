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

unsigned short stopchar_map[256];
[[noreturn]] void not_built(const char* what) {
  std::fprintf(stderr, "%s: internal error: %s is not available in this build\n", program, what);
  std::exit(2);
}

dep* copy_dep_chain(const dep* d) { not_built("copy_dep_chain"); }
void free_dep_chain(dep* d) { not_built("free_dep_chain"); }
void free_ns_chain(nameseq* n) { not_built("free_ns_chain"); }
void free_dep(dep* d) { not_built("free_dep"); }
int fname_cmp(const char* a, const char* b) { not_built("fname_cmp"); }
int fname_ncmp(const char* a, const char* b, size_t n) { not_built("fname_ncmp"); }
bool fname_eq(const char* a, const char* b) { not_built("fname_eq"); }
int str_icmp(const char* a, const char* b) { not_built("str_icmp"); }
int str_nicmp(const char* a, const char* b, size_t n) { not_built("str_nicmp"); }
void initialize_stopchar_map() { not_built("initialize_stopchar_map"); }
void* xmalloc(std::size_t size) { not_built("xmalloc"); }
void* xcalloc(std::size_t size) { not_built("xcalloc"); }
void* xrealloc(void* ptr, std::size_t size) { not_built("xrealloc"); }
char* xstrdup(const char* ptr) { not_built("xstrdup"); }
char* xstrndup(const char* str, std::size_t length) { not_built("xstrndup"); }
const char* concat(unsigned int num, ...) { not_built("concat"); }
char* next_token(const char* s) { not_built("next_token"); }
char* end_of_token(const char* s) { not_built("end_of_token"); }
char* find_next_token(const char** ptr, std::size_t* lengthptr) { not_built("find_next_token"); }
const char* lindex(const char* s, const char* limit, int c) { not_built("lindex"); }
void collapse_continuations(char* line) { not_built("collapse_continuations"); }
int alpha_compare(const void* v1, const void* v2) { not_built("alpha_compare"); }
void print_spaces(unsigned int n) { not_built("print_spaces"); }
char* find_percent(char* pattern) { not_built("find_percent"); }
const char* find_percent_cached(const char** string) { not_built("find_percent_cached"); }
void user_access() { not_built("user_access"); }
void make_access() { not_built("make_access"); }
void child_access() { not_built("child_access"); }

}  // namespace vorn
