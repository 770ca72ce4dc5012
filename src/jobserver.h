// The job server: job slots shared by every invocation of one recursive
// build.  The top invocation given -jN creates a pool of N-1 tokens and
// passes its name on with --jobserver-fds; nested invocations open it by
// name.  Every invocation runs its first job on its own free token and
// takes one from the pool for each further job running at the same time.
//
// Windows keeps the pool in the named semaphore "vorma_semaphore_<pid>";
// Linux in a FIFO in the temporary directory holding one byte per token.
//
// This is the pool each platform layer provides (posix/jobserver.cc,
// w32/subproc/jobserver.cc); the token counting over it is job.cc's.
#ifndef VORN_JOBSERVER_H
#define VORN_JOBSERVER_H

namespace vorn {

// Create the pool with TOKENS tokens; 1 on success, else 0 and the system
// error in jobserver_last_error().
int create_jobserver_semaphore(int tokens);
// Open the pool NAME; 1 on success.
int open_jobserver_semaphore(const char* name);
// Close the pool; its creator also removes it from the file system.
void free_jobserver_semaphore();
// Take a token without waiting; 1 when one was taken.
int acquire_jobserver_semaphore();
// Give a token back; non-zero on success.
int release_jobserver_semaphore();
int has_jobserver_semaphore();
const char* get_jobserver_semaphore_name();
// Sleep until a token is taken (1) or a child process of ours ended (0,
// nothing reaped); -1 when the wait failed.  A fatal signal also ends the
// wait with 0.
int wait_for_semaphore_or_child_process();
// The system error code of the last failed operation above.
long jobserver_last_error();
// The most slots one pool may have (the Windows wait covers 64 objects:
// 63 children and the semaphore).
unsigned int jobserver_slot_limit();
// Async-signal-safe: end a wait_for_semaphore_or_child_process in progress
// (the fatal-signal handler calls it on Linux).
void jobserver_signal();
// Async-signal-safe: remove the pool from the file system if we made it
// (the emergency exit of a second fatal signal has no time for more).
void jobserver_emergency_remove();

// Windows: the wait must also cover the registered child processes, which
// the process layer knows.  It installs a function that stores up to MAX
// process handles in HANDLES and returns their count; without one the
// wait wakes up now and then instead.
using jobserver_child_handles_fn = unsigned int (*)(void** handles, unsigned int max);
void jobserver_set_child_handles(jobserver_child_handles_fn fn);

}  // namespace vorn

#endif  // VORN_JOBSERVER_H
