// Bringing targets up to date: the depth-first walk over the file graph,
// the out-of-date decisions, and the modification times they rest on.
#include <cerrno>
#include <cstdio>
#include <string>

#include "commands.h"
#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "job.h"
#include "makeint.h"
#include "os.h"
#include "prefetch.h"
#include "rule.h"
#include "shuffle.h"
#include "variable.h"

namespace vorn {

// The goal loop compares this counter before and after update_file to learn whether a goal caused
// any work; notice_finished_file adds one for each call of touch_file.
unsigned int commands_started = 0;
// While nonzero the goals are makefiles: the goal loop may switch off -t, -q and -n for them, a
// file's dontcare is lent to its prerequisites, and the walk starts at depth 1 instead of 0.
int rebuilding_makefiles = 0;
// While set, f_mtime skips its check for dates in the future, so one warning is enough.
int clock_skew_detected = 0;

namespace {

// The pass marker: a file whose `considered` equals it was visited in this
// pass of the goal loop.  A count rather than a bit that flips, since a walk
// that stops at a .WAIT leaves files unvisited for a pass; 0 is no pass.
unsigned int considered = 0;

void next_pass() {
  if (++considered == 0) ++considered;
}

enum update_status update_file(struct file* file, unsigned int depth);
enum update_status update_file_1(struct file* file, unsigned int depth);
enum update_status check_dep(struct file* file, unsigned int depth,
                             FILE_TIMESTAMP this_mtime, int* must_make_ptr);
void remake_file(struct file* file);
void complain(struct file* file);
FILE_TIMESTAMP name_mtime(const char* name);
const char* library_search(const char* lib, FILE_TIMESTAMP* mtime_ptr);

// The updating bit lives on the first entry of a double-colon chain.
struct file* updating_owner(struct file* f) {
  // A null double_colon means a plain file, which owns its own bit. With one bit per chain, a
  // cycle that leads back through another entry is noticed too.
  return f->double_colon ? f->double_colon : f;
}
void set_updating(struct file* f) { updating_owner(f)->updating = 1; }
void clear_updating(struct file* f) { updating_owner(f)->updating = 0; }
bool test_updating(struct file* f) { return updating_owner(f)->updating != 0; }

// A file without a recipe gets one from an implicit rule or from .DEFAULT.
void find_recipe(struct file* file, unsigned int depth, const char* default_msg) {
  // Both update_file_1 and check_dep come here, and a waiting file is visited again in later
  // passes; tried_implicit limits the rule search to one per file.
  if (!file->phony && file->cmds == nullptr && !file->tried_implicit) {
    if (try_implicit_rule(file, depth))
      DBF(DBG_IMPLICIT, "Found an implicit rule for '%s'.\n");
    else
      DBF(DBG_IMPLICIT, "No implicit rule found for '%s'.\n");
    file->tried_implicit = 1;
  }
  // A file that is a target keeps its missing recipe, which remake_file then counts as made. The
  // recipe is shared with default_file, not copied.
  if (file->cmds == nullptr && !file->is_target && default_file != nullptr &&
      default_file->cmds != nullptr) {
    DBF(DBG_IMPLICIT, default_msg);
    file->cmds = default_file->cmds;
  }
}

// Break a prerequisite cycle of FILE at D, a record of *CHAIN alone.
void drop_circular(struct file* file, struct dep** chain, struct dep* d) {
  error(NILF, "Circular %s <- %s dependency dropped.", file->name, d->file->name);
  while (*chain != d) chain = &(*chain)->next;
  *chain = d->next;
  free_dep(d);
}

FILE_TIMESTAMP known_mtime(struct file* f) { return file_mtime(f); }

// A target dated in whole seconds (an archive member, a .LOW_RESOLUTION_TIME
// file) may have been written at any moment of its second: it counts as
// written at the second's end, so that only a prerequisite of a later
// second is newer.
FILE_TIMESTAMP time_as_target(const struct file* f, FILE_TIMESTAMP mtime) {
  if (!f->low_resolution_time || mtime < TIMESTAMP_MIN_ORDINARY || mtime == TIMESTAMP_NEW)
    return mtime;
  return timestamp_of(timestamp_seconds(mtime), 999999999);
}

// A group of `&:` targets is as old as its oldest member (missing counts as
// oldest): one of them out of date remakes them all.
FILE_TIMESTAMP group_mtime(struct file* f, FILE_TIMESTAMP own) {
  for (struct dep* d = f->also_make; d != nullptr; d = d->next) {
    const FILE_TIMESTAMP t = known_mtime(d->file);
    if (t < own) own = t;
  }
  return own;
}

// Whether CMDS has lines and every one of them is recursive.
bool all_lines_recursive(const commands* cmds) {
  // This test has to come before the loop, which alone would answer true for a recipe of zero
  // lines.
  if (cmds == nullptr || !cmds->any_recurse) return false;
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i)
    if (!(cmds->lines_flags[i] & LINE_RECURSE)) return false;
  return true;
}

bool is_running(enum cmd_state s) { return s == cs_running || s == cs_deps_running; }

// Whether any entry of F's double-colon chain is running or waiting on
// prerequisites.
bool chain_running(struct file* f) {
  // F may be any entry: the walk starts at the head of the chain, or at F itself when it has none.
  for (struct file* e = f->double_colon ? f->double_colon : f; e; e = e->prev)
    if (is_running(static_cast<enum cmd_state>(e->command_state))) return true;
  return false;
}

}  // namespace

// ---------------------------------------------------------------------------
// The goal loop.

int update_goal_chain(struct dep* goal_chain) {
  const int t = touch_flag, q = question_flag, n = just_print_flag;
  enum update_status status = us_none;

  struct dep* goals = copy_dep_chain(goal_chain);
  for (struct dep* g = goals; g; g = g->next) g->changed = 0;

  next_pass();

  bool stopped = false;
  while (goals != nullptr && !stopped) {
    start_waiting_jobs();
    reap_children(1, 0);

    struct dep* lastgoal = nullptr;
    struct dep* g = goals;
    while (g != nullptr) {
      int stop = 0, any_not_updated = 0;

      struct file* file = g->file->double_colon ? g->file->double_colon : g->file;
      for (; file != nullptr; file = file->prev) {
        file->dontcare = g->dontcare;
        file = follow_renamed(file);

        // Makefiles are really remade unless named on the command line.
        if (rebuilding_makefiles) {
          if (file->cmd_target) {
            touch_flag = t;
            question_flag = q;
            just_print_flag = n;
          } else {
            touch_flag = question_flag = just_print_flag = 0;
          }
        }

        const unsigned int ocommands_started = commands_started;
        const enum update_status fail = update_file(file, rebuilding_makefiles ? 1 : 0);
        file = follow_renamed(file);
        if (commands_started > ocommands_started) g->changed = 1;

        if ((fail != us_success || file->updated) && status < us_question) {
          if (file->update_status != us_success) {
            status = static_cast<enum update_status>(file->update_status);
            stop = question_flag && !keep_going_flag && !rebuilding_makefiles;
          } else {
            FILE_TIMESTAMP mtime = file->last_mtime != TIMESTAMP_UNKNOWN
                                       ? file->last_mtime
                                       : f_mtime(file, rebuilding_makefiles ? 0 : 1);
            file = follow_renamed(file);
            if (file->updated && g->changed && mtime != file->mtime_before_update) {
              // A makefile "remade" under -n or -q must not cause a restart loop.
              if (!rebuilding_makefiles || (!just_print_flag && !question_flag))
                status = us_success;
              if (rebuilding_makefiles && file->dontcare) stop = 1;
            }
          }
        }

        any_not_updated |= !file->updated;
        file->dontcare = 0;
        if (stop) break;
      }

      file = g->file;

      if (stop || !any_not_updated) {
        if (!rebuilding_makefiles && file->update_status == us_success && !g->changed &&
            !file->made_by_group && !silent_flag && !question_flag) {
          if (file->phony || file->cmds == nullptr)
            message(1, "Nothing to be done for '%s'.", file->name);
          else
            message(1, "'%s' is up to date.", file->name);
        }

        struct dep* next = g->next;
        if (lastgoal == nullptr)
          goals = next;
        else
          lastgoal->next = next;
        free_dep(g);
        g = next;
      } else {
        lastgoal = g;
        g = g->next;
      }

      if (stop) {
        stopped = true;
        break;
      }
    }

    if (!stopped) next_pass();
  }
  free_dep_chain(goals);

  if (rebuilding_makefiles) {
    touch_flag = t;
    question_flag = q;
    just_print_flag = n;
  }

  return status;
}

namespace {

// ---------------------------------------------------------------------------
// One target, with all the entries of its double-colon chain.

enum update_status update_file(struct file* file, unsigned int depth) {
  enum update_status status = us_success;
  struct file* f = file->double_colon ? file->double_colon : file;

  // The walk recurses once per level of prerequisites.
  if (stack_nearly_full()) fatal(NILF, "Prerequisite chain too deep at '%s'", file->name);

  // Already visited in this pass, so a prerequisite shared by many targets is answered from its
  // recorded state. The exception is a file that failed unreported while it was dontcare and is
  // now wanted by something that does care: it goes on to update_file_1, which complains.
  if (f->considered == considered) {
    if (!(f->updated && f->update_status > us_none && !f->dontcare && f->no_diag)) {
      DBF(DBG_VERBOSE, "Pruning file '%s'.\n");
      // For an unfinished file us_success only means "no failure so far"; callers look at
      // command_state to see whether it is still being made.
      return f->command_state == cs_finished
                 ? static_cast<enum update_status>(f->update_status)
                 : us_success;
    }
  }

  for (; f != nullptr; f = f->prev) {
    f->considered = considered;
    enum update_status new_status = update_file_1(f, depth);
    f = follow_renamed(f);
    status = static_cast<enum update_status>(status | new_status);

    if (status != us_success && !keep_going_flag) return status;

    // The recipes of a double-colon chain run one after another, so the loop stops at the first
    // entry that is in progress. F keeps pointing at that entry for the loop below.
    if (is_running(static_cast<enum cmd_state>(f->command_state))) {
      status = us_success;
      break;
    }
  }

  // Later double-colon rules wait, but their prerequisites are made now.
  if (file->double_colon) {
    // F is null here if the first loop reached the end of the chain. Otherwise the walk begins
    // with the entry in progress, whose prerequisites already visited in this pass are pruned by
    // update_file.
    for (; f != nullptr; f = f->prev) {
      f->considered = considered;
      for (struct dep* d = f->deps; d != nullptr; d = d->next) {
        enum update_status new_status = update_file(d->file, depth + 1);
        status = static_cast<enum update_status>(status | new_status);
      }
    }
  }

  return status;
}

// First walk: bring every prerequisite (and those of files made by the same
// recipe) up to date.  Sets *MUST_MAKE when one is newer than THIS_MTIME and
// *RUNNING when one is still being made.
enum update_status make_prereqs(struct file* file, unsigned int depth, FILE_TIMESTAMP this_mtime,
                                int* must_make, int* running) {
  enum update_status dep_status = us_success;
  struct file* cur = file;
  struct dep* amake = file->also_make;
  for (;;) {
    for (const dep_visit& v : visit_order(cur, cur->deps)) {
      // After a .WAIT, nothing starts while an earlier one runs.
      if (v.after_wait && *running) return dep_status;
      struct dep* d = v.d;
      d->file = follow_renamed(d->file);
      FILE_TIMESTAMP mtime = known_mtime(d->file);
      d->file = follow_renamed(d->file);

      if (test_updating(d->file)) {
        drop_circular(file, &cur->deps, d);
        continue;
      }

      d->file->parent = file;
      int maybe_make = *must_make;

      unsigned int dontcare = 0;
      if (rebuilding_makefiles) {
        dontcare = d->file->dontcare;
        d->file->dontcare = file->dontcare;
      }

      dep_status = static_cast<enum update_status>(
          dep_status | check_dep(d->file, depth, this_mtime, &maybe_make));

      if (rebuilding_makefiles) d->file->dontcare = dontcare;

      if (!d->ignore_mtime) *must_make = maybe_make;

      d->file = follow_renamed(d->file);
      if (chain_running(d->file)) *running = 1;

      if (dep_status != us_success && !keep_going_flag) break;

      if (!*running)
        d->changed = ((known_mtime(d->file) != mtime) || (mtime == TIMESTAMP_NONEXISTENT));
    }
    if (dep_status != us_success && !keep_going_flag) break;
    if (amake == nullptr) break;
    cur = amake->file;
    amake = amake->next;
  }
  return dep_status;
}

// Second walk: intermediate prerequisites are made only when the target
// must be.
void make_intermediates(struct file* file, unsigned int depth, enum update_status* dep_status,
                        int* running) {
  for (const dep_visit& v : visit_order(file, file->deps)) {
    if (v.after_wait && *running) return;
    struct dep* d = v.d;
    if (!d->file->intermediate) continue;
    FILE_TIMESTAMP mtime = known_mtime(d->file);
    d->file->parent = file;

    unsigned int dontcare = 0;
    if (rebuilding_makefiles) {
      dontcare = d->file->dontcare;
      d->file->dontcare = file->dontcare;
    }

    d->file->considered = 0;
    *dep_status = static_cast<enum update_status>(*dep_status | update_file(d->file, depth));

    if (rebuilding_makefiles) d->file->dontcare = dontcare;

    d->file = follow_renamed(d->file);
    if (chain_running(d->file)) *running = 1;

    if (*dep_status != us_success && !keep_going_flag) break;

    if (!*running)
      d->changed = ((file->phony && file->cmds != nullptr) || known_mtime(d->file) != mtime);
  }
}

// Third walk: which prerequisites are newer than the target.  Returns whether
// any normal prerequisite changed in this run.
int note_changed_prereqs(struct file* file, unsigned int depth, int noexist,
                         FILE_TIMESTAMP this_mtime, int* must_make) {
  int deps_changed = 0;
  for (struct dep* d = file->deps; d != nullptr; d = d->next) {
    FILE_TIMESTAMP d_mtime = known_mtime(d->file);
    d->file = follow_renamed(d->file);

    if (!d->ignore_mtime) {
      if (d_mtime == TIMESTAMP_NONEXISTENT && !d->file->intermediate) *must_make = 1;
      deps_changed |= d->changed;
    }

    d->changed |= noexist || d_mtime > this_mtime;

    if (!noexist && ISDB(DBG_BASIC | DBG_VERBOSE)) {
      const char* fmt = nullptr;
      int level = DBG_BASIC;
      if (d->ignore_mtime) {
        fmt = "Prerequisite '%s' is order-only for target '%s'.\n";
        level = DBG_VERBOSE;
      } else if (d_mtime == TIMESTAMP_NONEXISTENT) {
        fmt = "Prerequisite '%s' of target '%s' does not exist.\n";
      } else if (d->changed) {
        fmt = "Prerequisite '%s' is newer than target '%s'.\n";
      } else {
        fmt = "Prerequisite '%s' is older than target '%s'.\n";
        level = DBG_VERBOSE;
      }
      if (ISDB(level)) {
        print_spaces(depth + 1);
        std::printf(fmt, dep_name(d), file->name);
        std::fflush(stdout);
      }
    }
  }
  return deps_changed;
}

enum update_status update_file_1(struct file* file, unsigned int depth) {
  int noexist, must_make;
  struct file* ofile;

  DBF(DBG_VERBOSE, "Considering target file '%s'.\n");

  if (file->updated) {
    if (file->update_status > us_none) {
      DBF(DBG_VERBOSE, "Recently tried and failed to update file '%s'.\n");
      if (file->no_diag && !file->dontcare) complain(file);
      return static_cast<enum update_status>(file->update_status);
    }
    DBF(DBG_VERBOSE, "File '%s' was considered already.\n");
    return us_success;
  }

  switch (file->command_state) {
    case cs_not_started:
    case cs_deps_running:
      break;
    case cs_running:
      DBF(DBG_VERBOSE, "Still updating file '%s'.\n");
      return us_success;
    case cs_finished:
      DBF(DBG_VERBOSE, "Finished updating file '%s'.\n");
      return static_cast<enum update_status>(file->update_status);
  }

  file->no_diag = file->dontcare;

  ++depth;
  set_updating(file);
  ofile = file;

  FILE_TIMESTAMP this_mtime = known_mtime(file);
  file = follow_renamed(file);
  this_mtime = time_as_target(file, this_mtime);
  if (file->grouped) this_mtime = group_mtime(file, this_mtime);
  noexist = this_mtime == TIMESTAMP_NONEXISTENT;
  if (noexist) DBF(DBG_BASIC, "File '%s' does not exist.\n");
  must_make = noexist;

  find_recipe(file, depth, "Using default recipe for '%s'.\n");
  add_extra_prereqs(file);

  int running = 0;
  enum update_status dep_status = make_prereqs(file, depth, this_mtime, &must_make, &running);
  if (must_make || always_make_flag) make_intermediates(file, depth, &dep_status, &running);

  clear_updating(file);
  clear_updating(ofile);

  DBF(DBG_VERBOSE, "Finished prerequisites of target file '%s'.\n");

  if (running) {
    set_command_state(file, cs_deps_running);
    --depth;
    DBF(DBG_VERBOSE, "The prerequisites of '%s' are being made.\n");
    return us_success;
  }

  if (dep_status != us_success) {
    // A prerequisite that only needs remaking under -q leaves this target
    // "needs remaking" too, not failed: the run must still exit with 1.
    file->update_status = dep_status == us_question ? us_question : us_failed;
    notice_finished_file(file);
    --depth;
    DBF(DBG_VERBOSE, "Giving up on target file '%s'.\n");
    if (depth == 0 && keep_going_flag && !just_print_flag && !question_flag)
      error(NILF, "Target '%s' not remade because of errors.", file->name);
    return dep_status;
  }

  if (file->command_state == cs_deps_running) set_command_state(file, cs_not_started);

  const int deps_changed = note_changed_prereqs(file, depth, noexist, this_mtime, &must_make);

  --depth;

  if (file->double_colon && file->deps == nullptr) {
    must_make = 1;
    DBF(DBG_BASIC, "Target '%s' is double-colon and has no prerequisites.\n");
  } else if (!noexist && file->is_target && !deps_changed && file->cmds == nullptr &&
             !always_make_flag) {
    must_make = 0;
    DBF(DBG_VERBOSE, "No recipe for '%s' and no prerequisites actually changed.\n");
  } else if (!must_make && file->cmds != nullptr && always_make_flag) {
    must_make = 1;
    DBF(DBG_VERBOSE, "Making '%s' due to always-make flag.\n");
  }

  if (!must_make) {
    if (ISDB(DBG_VERBOSE)) {
      print_spaces(depth);
      std::printf("No need to remake target '%s'", file->name);
      if (file->name != file->hname && std::strcmp(file->name, file->hname) != 0)
        std::printf("; using VPATH name '%s'", file->hname);
      std::printf(".\n");
      std::fflush(stdout);
    }

    notice_finished_file(file);

    // A name found through a search path becomes the file's own.
    while (file != nullptr) {
      file->name = file->hname;
      file = file->prev;
    }
    return us_success;
  }

  DBF(DBG_BASIC, "Must remake target '%s'.\n");

  if (file->name != file->hname && std::strcmp(file->name, file->hname) != 0) {
    DB(DBG_BASIC, ("  Ignoring VPATH name '%s'.\n", file->hname));
    file->ignore_vpath = 1;
  }

  remake_file(file);

  if (file->command_state != cs_finished) {
    DBF(DBG_VERBOSE, "Recipe of '%s' is being run.\n");
    return us_success;
  }

  switch (file->update_status) {
    case us_failed:
      DBF(DBG_BASIC, "Failed to remake target file '%s'.\n");
      break;
    case us_success:
      DBF(DBG_BASIC, "Successfully remade target file '%s'.\n");
      break;
    case us_question:
      DBF(DBG_BASIC, "Target file '%s' needs to be remade under -q.\n");
      break;
    case us_none:
      break;
  }

  file->updated = 1;
  return static_cast<enum update_status>(file->update_status);
}

// Whether the target dated THIS_MTIME must be remade because of FILE.
enum update_status check_dep(struct file* file, unsigned int depth,
                             FILE_TIMESTAMP this_mtime, int* must_make_ptr) {
  enum update_status dep_status = us_success;

  ++depth;
  set_updating(file);
  struct file* ofile = file;

  if (file->phony || !file->intermediate) {
    dep_status = update_file(file, depth);
    file = follow_renamed(file);
    FILE_TIMESTAMP mtime = known_mtime(file);
    file = follow_renamed(file);
    if (mtime == TIMESTAMP_NONEXISTENT || mtime > this_mtime) *must_make_ptr = 1;
  } else {
    // An intermediate file is made only if something needs it: look through
    // it to its own prerequisites.
    find_recipe(file, depth, "Using default commands for '%s'.\n");
    add_extra_prereqs(file);

    file = follow_renamed(file);
    FILE_TIMESTAMP mtime = known_mtime(file);
    file = follow_renamed(file);
    if (mtime != TIMESTAMP_NONEXISTENT && mtime > this_mtime) {
      *must_make_ptr = 1;
    } else {
      int deps_running = 0;

      if (file->command_state != cs_running) {
        if (file->command_state == cs_deps_running) file->considered = 0;
        set_command_state(file, cs_not_started);
      }

      for (const dep_visit& v : visit_order(file, file->deps)) {
        if (v.after_wait && deps_running) break;
        struct dep* d = v.d;
        if (test_updating(d->file)) {
          drop_circular(file, &file->deps, d);
          continue;
        }

        d->file->parent = file;
        int maybe_make = *must_make_ptr;
        dep_status = static_cast<enum update_status>(
            dep_status | check_dep(d->file, depth, this_mtime, &maybe_make));
        if (!d->ignore_mtime) *must_make_ptr = maybe_make;
        d->file = follow_renamed(d->file);
        if (dep_status != us_success && !keep_going_flag) break;

        if (is_running(static_cast<enum cmd_state>(d->file->command_state)))
          deps_running = 1;
      }

      if (deps_running) set_command_state(file, cs_deps_running);
    }
  }

  clear_updating(file);
  clear_updating(ofile);
  return dep_status;
}

// Start the recipe of FILE, or decide there is none to run.
void remake_file(struct file* file) {
  if (file->cmds == nullptr) {
    // A phony file, or a target whose rule has no recipe, counts as made even if no such file
    // exists. Any other file without a recipe is one that nothing can make.
    if (file->phony || file->is_target) {
      file->update_status = us_success;
    } else {
      // An optional makefile fails without a message; no_diag still records that, so complain can
      // report it later if it is needed.
      if (!rebuilding_makefiles || !file->dontcare) complain(file);
      file->update_status = us_failed;
    }
  } else {
    chop_commands(file->cmds);
    // Recipes with recursive lines are executed even under -t, so that the touching reaches the
    // sub-makes.
    if (!touch_flag || file->cmds->any_recurse) {
      execute_file_commands(file);
      return;
    }
    // notice_finished_file touches only files whose status is us_success, so this has to be set
    // first.
    file->update_status = us_success;
  }

  // Reached only when no recipe was started; after execute_file_commands the function has already
  // returned.
  notice_finished_file(file);
}

// Report that FILE cannot be made; fatal unless -k.
void complain(struct file* file) {
  // A dontcare file whose failure is still unreported: report the failed
  // prerequisite that made it fail instead.
  for (;;) {
    struct dep* found = nullptr;
    if (file->no_diag)
      for (struct dep* d = file->deps; d != nullptr; d = d->next)
        if (d->file->updated && d->file->update_status > us_none) {
          found = d;
          break;
        }
    if (found == nullptr) break;
    // Goes one level down and looks again, so the message names the file at the bottom of the
    // failed path and not the target that was asked for.
    file = found->file;
  }

  // fatal does not return; the second call relies on that, as it reads parent, which would be null
  // if the first one had applied.
  if (!keep_going_flag) {
    if (file->parent == nullptr)
      fatal(NILF, "%sNo rule to make target '%s'%s", "", file->name, "");
    fatal(NILF, "%sNo rule to make target '%s', needed by '%s'%s", "", file->name,
          file->parent->name, "");
  }

  if (file->parent == nullptr)
    error(NILF, "%sNo rule to make target '%s'%s", "*** ", file->name, ".");
  else
    error(NILF, "%sNo rule to make target '%s', needed by '%s'%s", "*** ", file->name,
          file->parent->name, ".");
  // The message is out, so later visits to this file do not print it again.
  file->no_diag = 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Finishing a target.

namespace {

// Under -t a group's recipe would have made every member: touch them all.
void finish_group_touched(struct file* file) {
  for (struct dep* d = file->also_make; d != nullptr; d = d->next) {
    struct file* m = d->file;
    if (m->updated) continue;
    m->command_state = cs_finished;
    m->updated = 1;
    m->update_status = m->phony ? us_success : static_cast<enum update_status>(touch_file(m));
    if (m->mtime_before_update == TIMESTAMP_UNKNOWN) m->mtime_before_update = m->last_mtime;
    m->last_mtime = TIMESTAMP_NEW;
  }
}

}  // namespace

void notice_finished_file(struct file* file, bool processes_ran) {
  int touched = 0;
  const int ran = file->command_state == cs_running;

  file->command_state = cs_finished;
  file->updated = 1;

  // Recursive lines ran for real under -t; a recipe made only of them leaves
  // the target untouched.
  if (touch_flag && file->update_status == us_success && !all_lines_recursive(file->cmds)) {
    if (file->phony) {
      file->update_status = us_success;
    } else if (file->cmds != nullptr) {
      file->update_status = static_cast<enum update_status>(touch_file(file));
      ++commands_started;
      touched = 1;
    }
  }

  if (file->mtime_before_update == TIMESTAMP_UNKNOWN)
    file->mtime_before_update = file->last_mtime;

  // Whatever ran may have written files anywhere, phony or not.
  if ((ran && processes_ran) || touched) dir_note_files_created();

  if ((ran && !file->phony) || touched) {
    bool assume_new;
    if ((question_flag || just_print_flag || touch_flag) && file->cmds != nullptr)
      assume_new = !all_lines_recursive(file->cmds);
    else
      assume_new = file->is_target && file->cmds == nullptr;
    file->last_mtime = assume_new ? TIMESTAMP_NEW : TIMESTAMP_UNKNOWN;
  }

  if (file->double_colon) {
    // All entries of a double-colon target share the newest time once every
    // one of them is done.
    FILE_TIMESTAMP max_mtime = file->last_mtime;
    struct file* f;
    for (f = file->double_colon; f != nullptr && f->updated; f = f->prev)
      if (max_mtime != TIMESTAMP_UNKNOWN &&
          (f->last_mtime == TIMESTAMP_UNKNOWN || f->last_mtime > max_mtime))
        max_mtime = f->last_mtime;
    if (f == nullptr)
      for (f = file->double_colon; f != nullptr; f = f->prev) f->last_mtime = max_mtime;
  }

  if (touched && file->grouped) {
    finish_group_touched(file);
  } else if (ran && file->update_status != us_none) {
    for (struct dep* d = file->also_make; d != nullptr; d = d->next) {
      d->file->command_state = cs_finished;
      d->file->updated = 1;
      d->file->update_status = file->update_status;
      d->file->made_by_group = file->grouped;
      // Under -n or -q nothing was written: the group counts as new, as
      // the target itself does.
      if (file->grouped && file->last_mtime == TIMESTAMP_NEW)
        d->file->last_mtime = TIMESTAMP_NEW;
      else if (!d->file->phony)
        (void)f_mtime(d->file, 0);
    }
  } else if (file->update_status == us_none) {
    file->update_status = us_success;
  }

  if (ran) release_file_variables(file);
}

// ---------------------------------------------------------------------------
// Touching under -t.

int touch_file(struct file* file) {
  // Printed before the -n test, so -n together with -t shows what would be touched.
  if (!silent_flag) message(0, "touch %s", file->name);

  if (just_print_flag) return us_success;

  // The name stands for an archive member, which cannot be opened as a file of its own.
  if (ar_name(file->name)) return ar_touch(file->name) ? us_failed : us_success;

  // Rewrite the first byte so the system dates the file now, without
  // changing its contents.
  std::FILE* f = std::fopen(file->name, "r+b");
  // "r+b" keeps the contents but needs an existing file; "w+b" creates a missing one.
  if (f == nullptr) f = std::fopen(file->name, "w+b");
  if (f == nullptr) {
    perror_with_name("touch: open: ", file->name);
    return us_failed;
  }
  int c = std::fgetc(f);
  bool empty = false;
  if (c == EOF) {
    if (std::ferror(f)) {
      perror_with_name("touch: read: ", file->name);
      std::fclose(f);
      return us_failed;
    }
    // An empty file has no byte to rewrite, so one is written now and removed again below.
    empty = true;
    c = 'x';
  }
  // Besides going back to the first byte, this is required by C: a stream open for update needs a
  // positioning call between a read and a write.
  if (std::fseek(f, 0, SEEK_SET) != 0) {
    perror_with_name("touch: lseek: ", file->name);
    std::fclose(f);
    return us_failed;
  }
  // The flush brings out a write error here, where it can still be reported.
  if (std::fputc(c, f) == EOF || std::fflush(f) != 0) {
    perror_with_name("touch: write: ", file->name);
    std::fclose(f);
    return us_failed;
  }
  std::fclose(f);
  if (empty) {
    // Opening with "wb" cuts the file back to zero length, which removes the 'x'.
    f = std::fopen(file->name, "wb");
    if (f == nullptr) {
      perror_with_name("touch: open: ", file->name);
      return us_failed;
    }
    std::fclose(f);
  }
  return us_success;
}

// ---------------------------------------------------------------------------
// Modification times.

namespace {

// Warn once about a time in the future: the build may then be incomplete.
// Times up to three seconds ahead are allowed for, as a file server's clock
// may run a little ahead of ours.
void warn_if_future(const struct file* file, FILE_TIMESTAMP mtime) {
  constexpr FILE_TIMESTAMP allowance = FILE_TIMESTAMP{3} << TIMESTAMP_LO_BITS;
  static FILE_TIMESTAMP last_now;  // the clock is read again only when needed
  const FILE_TIMESTAMP adjusted_mtime =
      mtime >= TIMESTAMP_MIN_ORDINARY + allowance ? mtime - allowance : mtime;
  if (last_now >= adjusted_mtime) return;
  last_now = file_timestamp_now();
  if (last_now >= adjusted_mtime) return;

  const double from_now =
      static_cast<double>(timestamp_seconds(mtime) - timestamp_seconds(last_now)) +
      static_cast<double>(timestamp_nanoseconds(mtime) - timestamp_nanoseconds(last_now)) / 1e9;
  char from_now_string[100];
  if (from_now >= 99 && from_now <= 4294967295.0)
    std::snprintf(from_now_string, sizeof from_now_string, "%lu",
                  static_cast<unsigned long>(from_now));
  else
    std::snprintf(from_now_string, sizeof from_now_string, "%.2g", from_now);
  error(NILF, "Warning: File '%s' has modification time %s s in the future", file->name,
        from_now_string);
  clock_skew_detected = 1;
}

}  // namespace

FILE_TIMESTAMP f_mtime(struct file* file, int search) {
  FILE_TIMESTAMP mtime;

  if (ar_name(file->name)) {
    char* arname;
    char* memname;
    ar_parse_name(file->name, &arname, &memname);

    struct file* arfile = lookup_file(arname);
    if (arfile == nullptr) arfile = enter_file(strcache_add(arname));
    mtime = f_mtime(arfile, search);
    arfile = follow_renamed(arfile);
    if (search && std::strcmp(arfile->hname, arname) != 0) {
      // The archive was found elsewhere: so is its member.
      const char* name = strcache_add(concat(4, arfile->hname, "(", memname, ")"));
      if (arfile->name == arfile->hname)
        rename_file(file, name);
      else
        rehash_file(file, name);
      file = follow_renamed(file);
    }
    std::free(arname);

    file->low_resolution_time = 1;

    if (mtime == TIMESTAMP_NONEXISTENT) return TIMESTAMP_NONEXISTENT;

    const std::int64_t member_date = ar_member_date(file->hname);
    mtime = member_date == -1 ? TIMESTAMP_NONEXISTENT
                              : file_timestamp_cons(file->hname, member_date, 0);
  } else {
    if (!take_prefetched_mtime(file, &mtime)) mtime = name_mtime(file->name);

    if (mtime == TIMESTAMP_NONEXISTENT && search && !file->ignore_vpath) {
      const char* name = vpath_search(file->name, &mtime, nullptr, nullptr);
      if (name == nullptr && file->name[0] == '-' && file->name[1] == 'l')
        name = library_search(file->name, &mtime);

      if (name != nullptr) {
        if (mtime != TIMESTAMP_UNKNOWN) file->last_mtime = mtime;

        // A GPATH directory makes the found name permanent.
        const char* slash = nullptr;
        for (const char* p = name; *p; ++p)
          if (is_dirsep(*p)) slash = p;
        if (slash != nullptr && gpath_search(name, static_cast<std::size_t>(slash - name))) {
          rename_file(file, name);
          file = follow_renamed(file);
          return file->last_mtime != TIMESTAMP_UNKNOWN ? file->last_mtime : f_mtime(file, 1);
        }

        rehash_file(file, name);
        file = follow_renamed(file);
        // A time the search read from the file itself stands, except that
        // -L reads links its own way.
        if (mtime == TIMESTAMP_UNKNOWN || mtime == TIMESTAMP_NONEXISTENT ||
            (check_symlink_flag && mtime != TIMESTAMP_OLD && mtime != TIMESTAMP_NEW))
          mtime = name_mtime(name);
      }
    }
  }

  if (!clock_skew_detected && mtime != TIMESTAMP_NONEXISTENT && mtime != TIMESTAMP_NEW &&
      !file->updated)
    warn_if_future(file, mtime);

  // Store the time in every entry of the chain.
  if (file->double_colon) file = file->double_colon;
  for (; file != nullptr; file = file->prev) {
    // A file that existed before the run is not deleted at the end.
    if (mtime != TIMESTAMP_NONEXISTENT && file->command_state == cs_not_started &&
        !file->tried_implicit && file->intermediate)
      file->intermediate = 0;
    file->last_mtime = mtime;
  }

  return mtime;
}

namespace {

FILE_TIMESTAMP name_mtime(const char* name) {
  file_status st;
  int e;
  do e = check_symlink_flag ? os_lstat(name, &st) : os_stat(name, &st);
  while (e != 0 && errno == EINTR);

  if (e != 0) {
    if (errno != ENOENT && errno != ENOTDIR) perror_with_name("stat: ", name);
    return TIMESTAMP_NONEXISTENT;
  }

  FILE_TIMESTAMP mtime = file_timestamp_cons(name, st.mtime, st.mtime_ns);

  // With -L a symbolic link counts with the later of its own time and the
  // times of the links it leads through.
  if (check_symlink_flag && st.is_symlink) {
    char lpath[PATH_MAX_LEN];
    std::snprintf(lpath, sizeof lpath, "%s", name);
    for (int hops = 0; st.is_symlink && hops < 40; ++hops) {
      char target[PATH_MAX_LEN];
      long len = os_readlink(lpath, target, sizeof target);
      if (len < 0) {
        if (errno != ENOENT && errno != ENOTDIR) perror_with_name("readlink: ", lpath);
        break;
      }
      if (target[0] == '/' || std::strrchr(lpath, '/') == nullptr) {
        std::snprintf(lpath, sizeof lpath, "%s", target);
      } else {
        char* slash = std::strrchr(lpath, '/');
        slash[1] = '\0';
        std::size_t used = std::strlen(lpath);
        std::snprintf(lpath + used, sizeof lpath - used, "%s", target);
      }
      if (os_lstat(lpath, &st) != 0) {
        if (errno != ENOENT && errno != ENOTDIR) perror_with_name("lstat: ", lpath);
        break;
      }
      FILE_TIMESTAMP ltime = file_timestamp_cons(lpath, st.mtime, st.mtime_ns);
      if (ltime > mtime) mtime = ltime;
    }
  }

  return mtime;
}

// The library file that a -lNAME prerequisite stands for.
const char* library_search(const char* lib, FILE_TIMESTAMP* mtime_ptr) {
  static const char* const dirs[] = {"/lib", "/usr/lib", VORN_LIBDIR};
  constexpr unsigned int ndirs = sizeof dirs / sizeof dirs[0];

  const char* file = nullptr;
  FILE_TIMESTAMP mtime = 0;
  unsigned int best_vpath = 0, best_path = 0;

  char* p = variable_expand("$(.LIBPATTERNS)");
  p = xstrdup(p);
  char* patterns = p;
  // Skips the "-l", which callers must have checked. With "-lfoo" and the pattern "lib%.so", the
  // percent sign is at 3, so "lib", "foo" and ".so" are joined to "libfoo.so".
  lib += 2;
  const std::size_t liblen = std::strlen(lib);

  const char* word;
  std::size_t len;
  const char* scan = patterns;
  while ((word = find_next_token(&scan, &len)) != nullptr) {
    std::string pattern(word, len);
    char* percent = find_percent(pattern.data());
    if (percent == nullptr) {
      error(NILF, ".LIBPATTERNS element '%s' is not a pattern", pattern.c_str());
      continue;
    }
    // find_percent works in the buffer itself and may leave a shorter text, so the string is cut
    // at its terminator before the part after the percent sign is taken.
    pattern.resize(std::strlen(pattern.c_str()));
    std::size_t pos = static_cast<std::size_t>(percent - pattern.data());
    std::string libbuf = pattern.substr(0, pos);
    libbuf.append(lib, liblen);
    libbuf.append(pattern, pos + 1, std::string::npos);

    // A library found under the plain name ends the search at once, ahead of any search path or
    // any match from an earlier pattern.
    FILE_TIMESTAMP t = name_mtime(libbuf.c_str());
    if (t != TIMESTAMP_NONEXISTENT) {
      if (mtime_ptr) *mtime_ptr = t;
      file = strcache_add(libbuf.c_str());
      std::free(patterns);
      return file;
    }

    unsigned int vpath_index, path_index;
    FILE_TIMESTAMP vt = TIMESTAMP_UNKNOWN;
    if (const char* found = vpath_search(libbuf.c_str(), mtime_ptr ? &vt : nullptr,
                                         &vpath_index, &path_index)) {
      // Search path matches compete across all patterns: the lower vpath_index wins, then the
      // lower path_index. On a tie the earlier pattern keeps its place.
      if (file == nullptr || vpath_index < best_vpath ||
          (vpath_index == best_vpath && path_index < best_path)) {
        file = found;
        best_vpath = vpath_index;
        best_path = path_index;
        mtime = vt;
      }
    }

    for (unsigned int i = 0; i < ndirs; ++i) {
      std::string cand = std::string(dirs[i]) + "/" + libbuf;
      FILE_TIMESTAMP dt = name_mtime(cand.c_str());
      // Numbers the standard directories just below the largest unsigned value, so that they rank
      // behind search path matches and in the order listed. With three entries and 32-bit integers
      // they get 4294967292 to 4294967294.
      unsigned int index = ~0u - ndirs + i;
      if (dt != TIMESTAMP_NONEXISTENT && (file == nullptr || index < best_vpath)) {
        file = strcache_add(cand.c_str());
        best_vpath = index;
        mtime = dt;
      }
    }
  }

  std::free(patterns);
  // If nothing was found, *MTIME_PTR is left as the caller had it.
  if (file != nullptr && mtime_ptr) *mtime_ptr = mtime;
  return file;
}

}  // namespace
}  // namespace vorn
