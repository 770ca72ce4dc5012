// Destinations of job output and the synchronisation of parallel output.
#ifndef VORN_OUTPUT_H
#define VORN_OUTPUT_H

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
int output_tmpfd();
std::FILE* output_tmpfile(char** name, const char* template_);

// The lock shared by every invocation of one build (the handle text is
// passed on with --sync-mutex).
int record_sync_mutex(const char* str);

}  // namespace vorn

#endif  // VORN_OUTPUT_H
