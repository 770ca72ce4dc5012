// The process layer: starting children, waiting for any of them, their exit
// codes and signals.  The job machinery (job.cc) sees only this interface;
// w32/subproc/ builds it on CreateProcessA and WaitForMultipleObjects,
// posix/sub_proc.cc on clone or posix_spawn and waitpid.
#ifndef VORN_SUB_PROC_H
#define VORN_SUB_PROC_H

#include <cstddef>
#include <cstdint>

namespace vorn {

// A process record as callers hold it.  Zero is "no record"; the invalid
// handle marks a failed call.
using proc_handle = std::intptr_t;
inline constexpr proc_handle INVALID_PROC_HANDLE = -1;

// Error kinds of a record (process_last_err gives the system code).
inline constexpr long PROC_ERR_SYSCALL = 101;
inline constexpr long PROC_ERR_IO = 102;
inline constexpr long PROC_ERR_NOMEM = 103;
inline constexpr long PROC_ERR_CREATE = 104;

// Wait results besides a record.
inline constexpr unsigned long PROC_WAIT_TIMEOUT = 258;
inline constexpr unsigned long PROC_WAIT_FAILED = 0xFFFFFFFFul;
// The wait was cut short by a fatal signal (see process_take_fatal_signal).
inline constexpr unsigned long PROC_WAIT_INTERRUPTED = 0xFFFFFFFEul;

// Start ARGV[0] with environment ENVP (null: ours).  OUTFD and ERRFD are the
// child's standard output and error, or -1 for ours.  A start that fails
// after the slot was taken still returns a record: it is reported as a
// finished child by a wait, with the start error as its exit code.  The
// invalid handle means nothing was registered.  ENVP must stay as it is
// until the record is released: on Linux the child may still be on its way
// to its exec when this returns.
proc_handle process_easy(char** argv, char** envp, int outfd, int errfd);

// A finished registered record (already collected), or 0 when nothing
// finished: *STATUS then says why (timeout, failure, interruption).
proc_handle process_wait_for_any(int block, unsigned long* status);

// How a child ended: the part of a record both process layers share.
struct proc_outcome {
  int exit_code;
  int signal;
  long last_err;
  long lerrno;
  int core_dumped;  // the signal left a core image (POSIX)
};

// The outcome in record H; for 0 or the invalid handle, a fixed one saying
// the record is bad (exit code 1, the system's bad-handle error).
const proc_outcome* process_outcome(proc_handle h);

inline long process_last_err(proc_handle h) { return process_outcome(h)->last_err; }
inline long process_exit_code(proc_handle h) { return process_outcome(h)->exit_code; }
inline int process_signal(proc_handle h) { return process_outcome(h)->signal; }
inline int process_core_dumped(proc_handle h) { return process_outcome(h)->core_dumped; }
// Releases the record.
void process_cleanup(proc_handle h);
// Ends the process with SIG; non-zero on success.
int process_kill(proc_handle h, int sig);
// The identity shown in debugging lines: the handle on Windows, the process
// id elsewhere.
std::intptr_t process_id(proc_handle h);

unsigned int process_used_slots();
// How many processes one wait can cover.
unsigned int process_slot_limit();

// The system's text for error CODE (a start error or a wait failure).
const char* process_error_text(long code);

// How a finished record that never ran is reported, or null when it ran.
// The text has no program prefix and no newline.
const char* process_start_failure(proc_handle h);

// Start ARGV with our environment and standard input and error, its output
// going into a pipe whose read end is returned in *READFD.  The record is
// registered, so process_wait_for_any reaps it.  0 on success; -1 with
// errno set.
int process_open_pipe(char** argv, int* readfd, proc_handle* h);
// Read from such a pipe: the count (0 at its end), or -1 with errno set.
// A fatal signal awaiting the orderly path ends the read with EINTR, so a
// command that never ends cannot hold the interrupt up.
long process_read_pipe(int fd, void* buf, std::size_t count);

// Create PATH exclusively for writing (the temporary batch files); 0 and
// the descriptor in *FD, 1 when the file exists, or another system error
// code (as process_error_text knows it).
long process_create_exclusive(const char* path, int* fd);

// ---------------------------------------------------------------------------
// Fatal signals.  On Windows the handler runs on a thread of its own while
// the main thread is suspended, so the orderly path runs at once.  On Linux
// it runs on the main thread, between any two instructions: the first
// signal is only recorded (and wakes a blocked wait), and the orderly path
// runs when the main thread reaches a safe point; a second one before that
// takes the emergency exit, which uses only async-signal-safe calls.

enum class fatal_signal_disposition { run_now, deferred, emergency };
fatal_signal_disposition process_fatal_signal_arrived(int sig);
// The recorded signal, taken (cleared) for the orderly path; 0 when none.
int process_take_fatal_signal();
// Restore the default action of SIG.
void process_default_signal(int sig);

// The main thread, for the handler to suspend.  Zero where it is not needed.
// On failure *ERR gets the system error.
std::intptr_t process_main_thread(long* err);
// Suspend thread T; the previous suspend count, or -1.
long process_suspend_thread(std::intptr_t t);
void process_close_thread(std::intptr_t t);

// Only async-signal-safe calls: end every registered child at once (no
// chance to ignore it) and wait for it.
void process_kill_all_now();

// End whatever the jobs started that still runs, their own children
// included: on Windows every child and what it starts belong to one job
// object.  With GRACE (an interrupt that the console gave our children as
// well) the children first have a few seconds to end on their own and
// clean up; a nested make has less, so that it is done before its parent
// ends it.  The POSIX layer has no such group; the signals sent to the
// children (and the terminal's) do that work, and this does nothing.
void process_end_all_jobs(bool grace);

}  // namespace vorn

#endif  // VORN_SUB_PROC_H
