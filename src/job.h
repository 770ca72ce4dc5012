// Child jobs: recipes being run, their processes and their output.
#ifndef VORN_JOB_H
#define VORN_JOB_H

#include <cstdint>

#include "makeint.h"
#include "output.h"

namespace vorn {

struct file;
struct environment_ref;

struct child {
  child* next;
  struct file* file;
  char** environment;
  environment_ref* shared_env;  // set when ENVIRONMENT is shared, not owned
  char* sh_batch_file;
  char** command_lines;
  char* command_ptr;
  unsigned int command_line;
  struct output output;
  std::intptr_t pid;
  // For the timeline: when the recipe started and its lane (0: untraced).
  std::uint64_t trace_start;
  unsigned int trace_slot;
  unsigned int remote : 1;
  unsigned int noerror : 1;
  unsigned int good_stdin : 1;
  unsigned int deleted : 1;
  unsigned int dontcare : 1;
  unsigned int started : 1;  // a process was started for one of its lines
};

extern child* children;
extern unsigned int job_slots_used;
extern unsigned int jobserver_tokens;

void new_job(file* file);
// Send SIG to the process of child C.
void job_kill(child* c, int sig);
void reap_children(int block, int err);
void start_waiting_jobs();
// Start the queued jobs and wait until no job is left: a restart must find
// every recipe that was begun finished and every token back.
void finish_jobs();
char** construct_command_argv(char* line, char** restp, file* file, int cmd_flags,
                              char** batch_file);
VORN_NORETURN void exec_command(char** argv, char** envp);
int is_bourne_compatible_shell(const char* path);
int find_and_set_default_shell(const char* token);

// Shell selection state.
extern const char* default_shell;
extern int unixy_shell;
extern int batch_mode_shell;
extern int no_default_sh_exe;

// The job server: the token counting over the platform's pool
// (jobserver.h), kept here so that every token taken from the pool goes
// back exactly once.  jobserver_tokens counts the tokens this invocation
// holds, its free token included.
//
// Driver, after the switches are decoded: check --jobserver-style and join
// the pool --jobserver-auth describes, or leave it when this invocation's
// command line gave -jN.  A pool whose descriptors the parent did not pass
// on gives a warning and -j1.
void jobserver_client_setup();
// Driver, after the makefiles are read, when job_slots > 1: create the
// pool, unless one was joined, and arrange for MAKEFLAGS to name it.
void jobserver_master_setup();
// new_job, once a slot is free in the job_slots sense: take a token from
// the pool when one is open (waiting for it, or for a child of ours to
// end, which frees our own token), then count the job as holding one.
void jobserver_acquire_token(child* c);
// free_child: the job's token goes back (the free token never does).
void jobserver_release_token(child* c);
// At exit (die) and, with status 0, before a restart.
void clean_jobserver(int status);
// The driver's way to clean_jobserver: a pending interrupt is acted on
// first.
void jobserver_release_all(int status);
// A fatal signal stops everything: give back every token but the free one
// without the consistency checks, and drop the pool.
void jobserver_release_all_tokens();
// Threads of our own beside the walk (reading file times ahead) between
// jobs: how many of WANT may run.  A member of a pool that another
// invocation made takes a token for each, of those free right now, so that
// the build runs no more at once than its -j allows; the pool's maker, and
// an invocation without a pool, may run them all.  The tokens it took go
// back with return_job_slots.
unsigned int borrow_job_slots(unsigned int want);
void return_job_slots();
// In the invocation that created the job server: the slots it was made for
// (0 elsewhere); a restart puts them back into job_slots.
extern unsigned int master_job_slots;

// A new empty batch file BASE-<n>.bat in the temporary directory, open for
// writing in *FD (owned by the caller, as is the name).
char* create_batch_file(const char* base, int* fd);
// The work of construct_command_argv once the shell, its flags and IFS are
// known (null: the defaults).
char** construct_command_argv_internal(char* line, char** restp, const char* shell,
                                       const char* shellflags, const char* ifs, int flags,
                                       char** batch_filename);

// The main thread's handle, recorded on the first reap (Windows).
extern std::intptr_t main_thread;

// Remote-execution hooks: none on these builds.
void remote_setup();
void remote_cleanup();

// Load average (getloadavg.cc).
int vorn_getloadavg(double loadavg[], int nelem);

}  // namespace vorn

#endif  // VORN_JOB_H
