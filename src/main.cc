// The driver: start-up, the main sequence and the single orderly exit.
// (Skeleton: the steps of the main sequence are filled in area by area.)
#include "commands.h"
#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "job.h"
#include "makeint.h"
#include "os.h"
#include "output.h"
#include "rule.h"
#include "variable.h"

namespace vorn {

const char* program = "make";
char* starting_directory = nullptr;
char* directory_before_chdir = nullptr;
unsigned int makelevel = 0;
int verify_flag = 0;
int just_print_flag = 0, silent_flag = 0, ignore_errors_flag = 0, keep_going_flag = 0;
int print_data_base_flag = 0, question_flag = 0, touch_flag = 0, always_make_flag = 0;
int env_overrides = 0, no_builtin_rules_flag = 0, no_builtin_variables_flag = 0;
int print_version_flag = 0, print_directory_flag = 0, check_symlink_flag = 0;
int warn_undefined_variables_flag = 0;
int trace_flag = 0, inhibit_print_directory_flag = 0;
int print_usage_flag = 0, debug_flag = 0, suspend_flag = 0, always_make_set = 0;
int default_keep_going_flag = 0;
unsigned int job_slots = 1;
unsigned int default_job_slots = 1;
double max_load_average = -1.0;
double default_load_average = -1.0;
variable* default_goal_var = nullptr;
variable shell_var;
stringlist* db_flags = nullptr;
stringlist* jobserver_fds = nullptr;
stringlist* sync_mutex = nullptr;
stringlist* output_sync_option = nullptr;
stringlist* eval_strings = nullptr;

void decode_env_switches(const char* envar, std::size_t len) { not_built("decode_env_switches"); }
variable* define_makeflags(int all, int makefile) { not_built("define_makeflags"); }
char* quote_for_env(char* out, const char* in) { not_built("quote_for_env"); }
void print_usage(int bad) { not_built("print_usage"); }

void print_version() {
  std::printf("Vorn Make %s\nBuilt for %s\n", version_string, make_host);
}

static const char* program_name(char* argv0) {
  if (argv0 == nullptr || *argv0 == '\0') return "make";
  if (const char* slash = std::strrchr(argv0, '/')) return slash + 1;
  return argv0;
}

void die(int status) {
  std::fflush(stdout);
  std::exit(status);
}

int main(int argc, char** argv, char** envp) {
  program = program_name(argc > 0 ? argv[0] : nullptr);
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-v") == 0) {
      print_version();
      die(0);
    }
  fatal(NILF, "No targets specified and no makefile found");
}

}  // namespace vorn
