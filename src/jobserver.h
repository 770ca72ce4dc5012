// The job server: job slots shared by every invocation of one recursive
// build, and by the tools that join it (compilers' link-time stages, build
// tools run from a recipe).  The top invocation given -jN creates a pool of
// N-1 tokens and passes it on in MAKEFLAGS as "-jN --jobserver-auth=AUTH";
// nested invocations open the pool that AUTH describes.  Every invocation
// runs its first job on its own free token and takes one from the pool for
// each further job running at the same time.
//
// AUTH on Linux: "R,W", the two descriptors of a pipe (the default style),
// which only children started for recursive lines inherit; or, with
// --jobserver-style=fifo, "fifo:PATH", a FIFO in the temporary directory
// that clients open by name.  On Windows: the name of the semaphore
// "vorma_semaphore_<pid>" (the one style, "sem").  The older spelling
// --jobserver-fds is read as well.
//
// This is the pool each platform layer provides (posix/jobserver.cc,
// w32/subproc/jobserver.cc); the token counting over it is job.cc's.
#ifndef VORN_JOBSERVER_H
#define VORN_JOBSERVER_H

namespace vorn {

// Whether STYLE names a kind of pool this system makes.
int jobserver_style_supported(const char* style);
// Create the pool with TOKENS tokens in STYLE (null: the default); 1 on
// success, else 0 and the system error in jobserver_last_error().
int create_jobserver_semaphore(int tokens, const char* style);
// Open the pool AUTH describes: 1 on success, 0 when it cannot be opened
// (the error in jobserver_last_error()), -1 when it is not there to use (a
// parent that did not pass its descriptors on).
int open_jobserver_semaphore(const char* auth);
// Close the pool; its creator also removes it from the file system.
void free_jobserver_semaphore();
// Take a token without waiting; 1 when one was taken.
int acquire_jobserver_semaphore();
// Give a token back; non-zero on success.
int release_jobserver_semaphore();
int has_jobserver_semaphore();
// AUTH for MAKEFLAGS: how nested invocations find the open pool.
const char* get_jobserver_semaphore_name();
// Whether the children started from now on inherit what they need to join
// the pool (a recursive line's child, a $(shell) command, the program
// restarting itself), or not (every other child).
void jobserver_pass_on(int on);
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
