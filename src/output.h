// Destinations of job output and the synchronisation of parallel output.
#ifndef VORN_OUTPUT_H
#define VORN_OUTPUT_H

#include <cstdint>
#include <cstdio>

namespace vorn {

struct output {
  int out = -1;
  int err = -1;
  unsigned int syncout : 1 = 0;
};

inline constexpr int SYNC_NONE = 0;
inline constexpr int SYNC_LINE = 1;
inline constexpr int SYNC_TARGET = 2;
inline constexpr int SYNC_RECURSE = 3;

extern output* output_context;
extern unsigned int stdio_traced;
extern int output_sync;

inline void OUTPUT_SET(output* o) { output_context = (o && o->syncout) ? o : nullptr; }
inline void OUTPUT_UNSET() { output_context = nullptr; }

void output_init(output* out);
void output_close(output* out);
void output_start();
void output_dump(output* out);
void outputs(int is_err, const char* msg);
std::FILE* output_tmpfile(char** name, const char* template_);

// The lock shared by every invocation of one build (the handle text is
// passed on with --sync-mutex).
int record_sync_mutex(const char* str);
// Record lock HANDLE in --sync-mutex for nested invocations (once); the
// next MAKEFLAGS written names it.
void prepare_mutex_handle_string(std::intptr_t handle);
// When output is synchronised: make (or open) the lock now, before the
// driver writes the MAKEFLAGS that every job sees.
void output_sync_prepare();
// Before a restart: drop the lock (its creator removes what it made).
void output_sync_cleanup();

// Grouping a job's output, called by the job engine:
// - before each command line is echoed and started (RECURSIVE: the line
//   runs this program); makes OUT the current context when it collects,
//   and shows what it collected so far when it does not;
void output_line_begin(output* out, int recursive);
// - just before the child is started: the descriptors it gets as standard
//   output and error (-1: ours);
void output_child_fds(output* out, int* outfd, int* errfd);
// - after each command line has finished, before the next one starts;
void output_line_end(output* out);
// - when the job is done: output_dump, and output_close when it is freed.

}  // namespace vorn

#endif  // VORN_OUTPUT_H
