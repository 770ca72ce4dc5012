// Variables, variable sets and scopes; the expansion engine; assignments;
// the function table; the child environment.
#ifndef VORN_VARIABLE_H
#define VORN_VARIABLE_H

#include "hash.h"
#include "makeint.h"

namespace vorn {

struct file;

enum variable_origin : unsigned int {
  o_default = 0,
  o_env = 1,
  o_file = 2,
  o_env_override = 3,
  o_command = 4,
  o_override = 5,
  o_automatic = 6,
  o_invalid = 7,
};

enum variable_flavor : unsigned int {
  f_bogus = 0,
  f_simple = 1,
  f_recursive = 2,
  f_append = 3,
  f_conditional = 4,
  f_shell = 5,
  // `:::=`: expanded at once with its dollars doubled, recursive afterwards.
  f_expand = 6,
};

enum variable_export : unsigned int {
  v_export = 0,
  v_noexport = 1,
  v_ifset = 2,
  v_default = 3,
};

inline constexpr unsigned int EXP_COUNT_BITS = 15;
inline constexpr unsigned int EXP_COUNT_MAX = (1u << EXP_COUNT_BITS) - 1;

struct variable {
  char* name;
  char* value;
  floc fileinfo;
  int length;
  unsigned int recursive : 1;
  unsigned int append : 1;
  unsigned int conditional : 1;
  unsigned int per_target : 1;
  unsigned int special : 1;
  unsigned int exportable : 1;
  unsigned int expanding : 1;
  unsigned int private_var : 1;
  unsigned int exp_count : EXP_COUNT_BITS;
  unsigned int flavor : 3;
  unsigned int origin : 3;
  unsigned int export_ : 2;
};

struct variable_set {
  hash_table table;
};

struct variable_set_list {
  variable_set_list* next;
  variable_set* set;
  int next_is_parent;
};

struct pattern_var {
  pattern_var* next;
  const char* suffix;
  const char* target;
  unsigned int len;
  struct variable variable;
};

// Modifiers seen before an assignment on a makefile line.
struct vmodifiers {
  unsigned int assign_v : 1;
  unsigned int define_v : 1;
  unsigned int undefine_v : 1;
  unsigned int export_v : 1;
  unsigned int override_v : 1;
  unsigned int private_v : 1;
};

extern variable_set_list* current_variable_set_list;
extern variable_set global_variable_set;
extern variable_set_list global_setlist;
extern pattern_var* pattern_vars;

// ---------------------------------------------------------------------------
// Expansion (expand.cc).

extern char* variable_buffer;
extern unsigned int variable_buffer_length;

// Makes room for LENGTH more bytes after PTR in the buffer; PTR moved along.
char* variable_buffer_grow(char* ptr, std::size_t length);
// Writes LENGTH bytes of STRING at PTR; the new end.  Inline: expansion
// writes a few bytes at a time by the million.
inline char* variable_buffer_output(char* ptr, const char* string, std::size_t length) {
  if (static_cast<std::size_t>(ptr - variable_buffer) + length + 5 > variable_buffer_length)
    ptr = variable_buffer_grow(ptr, length);
  std::memcpy(ptr, string, length);
  return ptr + length;
}
char* variable_expand(const char* line);
char* variable_expand_for_file(const char* line, file* file);
char* allocated_variable_expand_for_file(const char* line, file* file);
inline char* allocated_variable_expand(const char* line) {
  return allocated_variable_expand_for_file(line, nullptr);
}
char* expand_argument(const char* str, const char* end);
// LENGTH of SIZE_MAX (or -1) expands up to the terminator; 0 writes only a
// terminator.
char* variable_expand_string(char* line, const char* string, std::size_t length);
void install_variable_buffer(char** bufp, unsigned int* lenp);
void restore_variable_buffer(char* buf, unsigned int len);
char* initialize_variable_output();
char* recursively_expand_for_file(variable* v, file* file);
// Has this thread's stack been used so deeply that a recursion without end
// should be stopped with a message?
bool stack_nearly_full();
void warn_undefined(const char* name, std::size_t length);

// ---------------------------------------------------------------------------
// Functions (function.cc).

char* func_shell_base(char* o, char** argv, int trim_newlines);
void shell_completed(int exit_code, int exit_sig);
int handle_function(char** op, const char** stringp);
int pattern_matches(const char* pattern, const char* percent, const char* str);
char* subst_expand(char* o, const char* text, const char* subst, const char* replace,
                   std::size_t slen, std::size_t rlen, int by_word);
char* patsubst_expand_pat(char* o, const char* text, const char* pattern,
                          const char* replace, const char* pattern_percent,
                          const char* replace_percent);
char* patsubst_expand(char* o, const char* text, char* pattern, char* replace);
void hash_init_function_table();
void define_new_function(const floc* flocp, const char* name, unsigned int min,
                         unsigned int max, unsigned int flags, vrn_func_ptr func);
// Marks the functions whose code went with an unloaded object.
void forget_unloaded_functions();
// Trim white space from the text [*BEGPP, *ENDPP] (last character
// inclusive); an all-white text ends with *ENDPP < *BEGPP.  Returns *BEGPP.
const char* strip_whitespace(const char** begpp, const char** endpp);
// Room an abspath result buffer needs: the classic 260 bytes on Windows,
// longer names on Linux.
inline constexpr std::size_t ABSPATH_BUF_SIZE = dos_paths ? GET_PATH_MAX : PATH_MAX_LEN;
// NAME made absolute against the starting directory, textually (no links are
// resolved) into APATH (ABSPATH_BUF_SIZE bytes); null when too long.
char* abspath(const char* name, char* apath);
extern std::intptr_t shell_function_pid;
extern int shell_function_completed;

// ---------------------------------------------------------------------------
// Variables and assignments (variable.cc).

void init_hash_global_variable_set();
variable* define_variable_in_set(const char* name, std::size_t length, const char* value,
                                 enum variable_origin origin, int recursive,
                                 variable_set* set, const floc* flocp);
// The same with VALUE, from malloc, taken over: the variable keeps it, or
// it is freed.
variable* define_variable_taking(const char* name, std::size_t length, char* value,
                                 enum variable_origin origin, int recursive,
                                 variable_set* set, const floc* flocp);
inline variable* define_variable(const char* n, std::size_t l, const char* v,
                                 enum variable_origin o, int r) {
  return define_variable_in_set(n, l, v, o, r, current_variable_set_list->set, NILF);
}
inline variable* define_variable_cname(const char* n, const char* v,
                                       enum variable_origin o, int r) {
  return define_variable_in_set(n, std::strlen(n), v, o, r,
                                current_variable_set_list->set, NILF);
}
inline variable* define_variable_global(const char* n, std::size_t l, const char* v,
                                        enum variable_origin o, int r, const floc* f) {
  return define_variable_in_set(n, l, v, o, r, nullptr, f);
}
variable* define_variable_for_file(const char* n, std::size_t l, const char* v,
                                          enum variable_origin o, int r, file* f);
void undefine_variable_in_set(const char* name, std::size_t length,
                              enum variable_origin origin, variable_set* set);
inline void undefine_variable_global(const char* n, std::size_t l, enum variable_origin o) {
  undefine_variable_in_set(n, l, o, nullptr);
}
variable* lookup_variable(const char* name, std::size_t length);
variable* lookup_variable_in_set(const char* name, std::size_t length,
                                 const variable_set* set);
variable_set_list* create_new_variable_set();
void free_variable_set(variable_set_list* list);
variable_set_list* push_new_variable_scope();
void pop_variable_scope();
void merge_variable_set_lists(variable_set_list** to_list, variable_set_list* from_list);
void initialize_file_variables(file* file, int reading);
// TARGET must live for the whole run; SUFFIX points at its '%'.
pattern_var* create_pattern_var(const char* target, const char* suffix);
variable* set_special_var(variable* var);
void define_automatic_variables();
void print_variable_data_base();
void print_file_variables(const file* file);
void print_target_variables(const file* file);
void print_variable_set(variable_set* set, const char* prefix, int pauto);

// Assignments.
variable* assign_variable_definition(variable* v, const char* line);
char* parse_variable_definition(const char* line, variable* v);
variable* try_variable_definition(const floc* flocp, const char* line,
                                  enum variable_origin origin, int target_var);
variable* do_variable_definition(const floc* flocp, const char* name, const char* value,
                                 enum variable_origin origin, enum variable_flavor flavor,
                                 int target_var);
// TEXT expanded, with each `$` of the result doubled, so that expanding the
// value later gives the expansion back unchanged (`:::=`); owned by the caller.
char* allocated_escaped_expand(const char* text);
// The output of COMMAND run by the shell, for '!='; owned by the caller.
char* shell_result(const char* command);
// Reads the modifier words before an assignment, a define or an undefine;
// returns where the assignment (or the defined name) begins, or the line's
// first word when the line is not one.
char* parse_var_assignment(const char* line, vmodifiers* vmod);

// The child environment (variable.cc).
char** target_environment(file* file);
// The same for a recipe about to start.  Recipes whose own variables give
// their children nothing, where no exported variable needs expanding, share
// one environment while the global variables stay as they were: *REF is
// then set, the caller must not free the result and ends its use with
// release_environment.
struct environment_ref;
char** recipe_environment(file* file, environment_ref** ref);
void release_environment(environment_ref* ref);
// Brings the process environment's PATH in line with the PATH variable.
void sync_Path_environment();

}  // namespace vorn

#endif  // VORN_VARIABLE_H
