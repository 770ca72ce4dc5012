// File records: every target and prerequisite the program knows about.
#ifndef VORN_FILEDEF_H
#define VORN_FILEDEF_H

#include "dep.h"
#include "makeint.h"

namespace vorn {

struct commands;
struct variable_set_list;

enum update_status : unsigned int {
  us_success = 0,
  us_none = 1,
  us_question = 2,
  us_failed = 3,
};

enum cmd_state : unsigned int {
  cs_not_started = 0,
  cs_deps_running = 1,
  cs_running = 2,
  cs_finished = 3,
};

struct file {
  const char* name;
  const char* hname;
  const char* vpath;
  dep* deps;
  commands* cmds;
  const char* stem;
  dep* also_make;
  file* prev;
  file* last;
  file* renamed;
  variable_set_list* variables;
  variable_set_list* pat_variables;
  file* parent;
  file* double_colon;
  FILE_TIMESTAMP last_mtime;
  FILE_TIMESTAMP mtime_before_update;
  unsigned int considered;  // the pass of the walk that last visited it (0: none)
  int command_flags;
  unsigned int prefetch_slot;  // its time read ahead: 1 + an index in prefetch.cc, else 0
  unsigned int update_status : 2;
  unsigned int command_state : 2;
  unsigned int builtin : 1;
  unsigned int precious : 1;
  unsigned int loaded : 1;
  unsigned int low_resolution_time : 1;
  unsigned int tried_implicit : 1;
  unsigned int updating : 1;
  unsigned int updated : 1;
  unsigned int is_target : 1;
  unsigned int cmd_target : 1;
  unsigned int phony : 1;
  unsigned int intermediate : 1;
  unsigned int secondary : 1;
  unsigned int dontcare : 1;
  unsigned int ignore_vpath : 1;
  unsigned int pat_searched : 1;
  unsigned int no_diag : 1;
  unsigned int grouped : 1;          // its also_make is the rest of an `&:` group
  unsigned int made_by_group : 1;    // another member's run of the recipe made it
  unsigned int notintermediate : 1;  // prerequisite of .NOTINTERMEDIATE
  unsigned int serial_deps : 1;      // prerequisite of .NOTPARALLEL: one at a time
  unsigned int extras_added : 1;     // .EXTRA_PREREQS looked at
};

extern int no_intermediates;

extern file* suffix_file;
extern file* default_file;
extern int all_secondary;

void init_hash_files();
file* lookup_file(const char* name);
// lookup_file of a name probed in its directory, whose hash is known.
file* lookup_probed_file(const dir_entry_probe& p);
file* enter_file(const char* name);
// May the table hold a name that NAME matches, its one WILD byte (in the
// last component) standing for one or more bytes?  A false is certain;
// the answer stands while file_table_names_generation does.  Case-sensitive.
bool file_table_may_hold(const char* name, char wild);
std::uint64_t file_table_names_generation();
void remove_intermediates(int sig);
void snap_deps();
void rename_file(file* file, const char* name);
void rehash_file(file* file, const char* name);
void set_command_state(file* file, enum cmd_state state);
// PROCESSES_RAN false: its recipe started no process (empty, or every line
// inert), so it cannot have written files.
void notice_finished_file(file* file, bool processes_ran = true);
void print_prereqs(const dep* deps);
void add_extra_prereqs(file* file);
void print_file_data_base();
void verify_file_data_base();

// Returns f itself if it was never merged. f must not be null, and a cycle of renamed links would
// never end.
inline file* follow_renamed(file* f) {
  while (f->renamed != nullptr) f = f->renamed;
  return f;
}

// Modification times (remake.cc).
FILE_TIMESTAMP f_mtime(file* file, int search);
// Asks f_mtime only while the time is unknown; passes 0 for search, where file_mtime passes 1.
inline FILE_TIMESTAMP file_mtime_no_search(file* f) {
  return f->last_mtime != TIMESTAMP_UNKNOWN ? f->last_mtime : f_mtime(f, 0);
}
inline FILE_TIMESTAMP file_mtime(file* f) {
  return f->last_mtime != TIMESTAMP_UNKNOWN ? f->last_mtime : f_mtime(f, 1);
}

}  // namespace vorn

#endif  // VORN_FILEDEF_H
