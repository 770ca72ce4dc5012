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

variable_set global_variable_set;
variable_set_list global_setlist = {nullptr, &global_variable_set, 0};
variable_set_list* current_variable_set_list = &global_setlist;
pattern_var* pattern_vars = nullptr;
int export_all_variables = 0;

void init_hash_global_variable_set() { not_built("init_hash_global_variable_set"); }
variable* define_variable_in_set(const char* name, std::size_t length, const char* value, enum variable_origin origin, int recursive, variable_set* set, const floc* flocp) { not_built("define_variable_in_set"); }
variable* define_variable_for_file(const char* n, std::size_t l, const char* v, enum variable_origin o, int r, file* f) { not_built("define_variable_for_file"); }
void undefine_variable_in_set(const char* name, std::size_t length, enum variable_origin origin, variable_set* set) { not_built("undefine_variable_in_set"); }
variable* lookup_variable(const char* name, std::size_t length) { not_built("lookup_variable"); }
variable* lookup_variable_in_set(const char* name, std::size_t length, const variable_set* set) { not_built("lookup_variable_in_set"); }
variable_set_list* create_new_variable_set() { not_built("create_new_variable_set"); }
void free_variable_set(variable_set_list* list) { not_built("free_variable_set"); }
variable_set_list* push_new_variable_scope() { not_built("push_new_variable_scope"); }
void pop_variable_scope() { not_built("pop_variable_scope"); }
void merge_variable_set_lists(variable_set_list** to_list, variable_set_list* from_list) { not_built("merge_variable_set_lists"); }
void initialize_file_variables(file* file, int reading) { not_built("initialize_file_variables"); }
pattern_var* create_pattern_var(const char* target, const char* suffix) { not_built("create_pattern_var"); }
variable* set_special_var(variable* var) { not_built("set_special_var"); }
void define_automatic_variables() { not_built("define_automatic_variables"); }
void print_variable_data_base() { not_built("print_variable_data_base"); }
void print_file_variables(const file* file) { not_built("print_file_variables"); }
void print_target_variables(const file* file) { not_built("print_target_variables"); }
void print_variable_set(variable_set* set, const char* prefix, int pauto) { not_built("print_variable_set"); }
variable* assign_variable_definition(variable* v, const char* line) { not_built("assign_variable_definition"); }
char* parse_variable_definition(const char* line, variable* v) { not_built("parse_variable_definition"); }
variable* try_variable_definition(const floc* flocp, const char* line, enum variable_origin origin, int target_var) { not_built("try_variable_definition"); }
variable* do_variable_definition(const floc* flocp, const char* name, const char* value, enum variable_origin origin, enum variable_flavor flavor, int target_var) { not_built("do_variable_definition"); }
char** target_environment(file* file) { not_built("target_environment"); }

}  // namespace vorn
