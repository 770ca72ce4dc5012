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

int db_level = 0;
unsigned int stdio_traced = 0;
output* output_context = nullptr;
int output_sync = SYNC_NONE;

void output_init(output* out) { not_built("output_init"); }
void output_close(output* out) { not_built("output_close"); }
void output_start() { not_built("output_start"); }
void output_dump(output* out) { not_built("output_dump"); }
void outputs(int is_err, const char* msg) { not_built("outputs"); }
int output_tmpfd() { not_built("output_tmpfd"); }
std::FILE* output_tmpfile(char** name, const char* template_) { not_built("output_tmpfile"); }
int record_sync_mutex(const char* str) { not_built("record_sync_mutex"); }
void perror_with_name(const char* str, const char* name) { not_built("perror_with_name"); }
[[noreturn]] void pfatal_with_name(const char* name) { not_built("pfatal_with_name"); }
[[noreturn]] void out_of_memory() { not_built("out_of_memory"); }
int log_working_directory(int entering) { not_built("log_working_directory"); }
void close_stdout() { not_built("close_stdout"); }
const char* vfmtconcat(const char* fmt, va_list args) { not_built("vfmtconcat"); }
const char* fmtconcat(const char* fmt, ...) { not_built("fmtconcat"); }
void decode_debug_flags() { not_built("decode_debug_flags"); }

static void prefix_to(std::FILE* f, const floc* flocp) {
  if (flocp && flocp->filenm)
    std::fprintf(f, "%s:%lu: ", flocp->filenm, flocp->lineno);
  else if (makelevel == 0)
    std::fprintf(f, "%s: ", program);
  else
    std::fprintf(f, "%s[%u]: ", program, makelevel);
}

void message(int prefix, const char* fmt, ...) {
  if (prefix) prefix_to(stdout, nullptr);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stdout, fmt, args);
  va_end(args);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void error(const floc* flocp, const char* fmt, ...) {
  prefix_to(stderr, flocp);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputc('\n', stderr);
}

void fatal(const floc* flocp, const char* fmt, ...) {
  prefix_to(stderr, flocp);
  std::fputs("*** ", stderr);
  va_list args;
  va_start(args, fmt);
  std::vfprintf(stderr, fmt, args);
  va_end(args);
  std::fputs(".  Stop.\n", stderr);
  die(2);
}

}  // namespace vorn
