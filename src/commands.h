// Recipes: their text, their lines and the flags of each line.
#ifndef VORN_COMMANDS_H
#define VORN_COMMANDS_H

#include "makeint.h"

namespace vorn {

struct file;
struct child;

struct commands {
  floc fileinfo;
  char* commands;
  char** command_lines;
  unsigned char* lines_flags;
  unsigned short ncommand_lines;
  char recipe_prefix;
  unsigned int any_recurse : 1;
};

inline constexpr int LINE_RECURSE = 1;
inline constexpr int LINE_SILENT = 2;
inline constexpr int LINE_NOERROR = 4;

void execute_file_commands(file* file);
void print_commands(const commands* cmds);
void delete_child_targets(child* c);
void chop_commands(commands* cmds);
void set_file_variables(file* file);
// After FILE's recipe: give back the storage of its lists of prerequisites.
void release_file_variables(file* file);
// The handler of SIGINT and SIGTERM; returns when the signal is left to
// the main thread's next safe point.
void fatal_error_signal(int sig);
// Kill or wait for the children, delete what they were making, exit 130.
VORN_NORETURN void run_fatal_signal_path(int sig);
// The copy of a makefile read from standard input, while this process is
// the one to remove it: every way out, a fatal signal included, must.
extern const char* stdin_makefile_copy;
// Async-signal-safe: remove the job-server pool, the output lock and that
// copy, those of them this process made, when there is no time for more.
void remove_temporary_files_now();

}  // namespace vorn

#endif  // VORN_COMMANDS_H
