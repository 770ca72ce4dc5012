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

child* children = nullptr;
unsigned int job_slots_used = 0;
unsigned int jobserver_tokens = 0;
const char* default_shell = "sh.exe";
int unixy_shell = 0;
int batch_mode_shell = 1;
int no_default_sh_exe = 1;
int handling_fatal_signal = 0;
int not_parallel = 0;
unsigned int master_job_slots = 0;

void new_job(file* file) { not_built("new_job"); }
void job_kill(child* c, int sig) { not_built("job_kill"); }
void reap_children(int block, int err) { not_built("reap_children"); }
void start_waiting_jobs() { not_built("start_waiting_jobs"); }
char** construct_command_argv(char* line, char** restp, file* file, int cmd_flags, char** batch_file) { not_built("construct_command_argv"); }
[[noreturn]] void exec_command(char** argv, char** envp) { not_built("exec_command"); }
void unblock_sigs() { not_built("unblock_sigs"); }
int is_bourne_compatible_shell(const char* path) { not_built("is_bourne_compatible_shell"); }
int find_and_set_default_shell(const char* token) { not_built("find_and_set_default_shell"); }
void jobserver_setup_client() { not_built("jobserver_setup_client"); }
void jobserver_setup_master() { not_built("jobserver_setup_master"); }
void jobserver_release_all(int status) { not_built("jobserver_release_all"); }
void remote_setup() { not_built("remote_setup"); }
void remote_cleanup() { not_built("remote_cleanup"); }

}  // namespace vorn
