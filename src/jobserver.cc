// Taking and returning job-server tokens, the set-up of the pool in the
// driver and the checks at exit.  The pool itself is the platform's
// (posix/jobserver.cc, w32/subproc/jobserver.cc).
//
// jobserver_tokens counts the tokens this invocation holds, its free token
// included: one per job from new_job to free_child.  Only a count above one
// means a token came from the pool, so the free token is never given to it.
#include "jobserver.h"

#include <cstdlib>
#include <cstring>

#include "debug.h"
#include "filedef.h"
#include "job.h"
#include "makeint.h"
#include "sub_proc.h"

namespace vorn {

namespace {

void free_stringlist(stringlist* sl) {
  if (sl == nullptr) return;
  for (unsigned int i = 0; i < sl->idx; ++i) std::free(const_cast<char*>(sl->list[i]));
  std::free(sl->list);
  std::free(sl);
}

// The list --jobserver-fds is written from: the pool's name alone.
stringlist* name_list(const char* name) {
  stringlist* sl = static_cast<stringlist*>(xmalloc(sizeof(stringlist)));
  sl->list = static_cast<const char**>(xmalloc(2 * sizeof(char*)));
  sl->list[0] = xstrdup(name);
  sl->list[1] = nullptr;
  sl->idx = 1;
  sl->max = 2;
  return sl;
}

// A restarted run already warned about -jN before it restarted.
bool restarted() {
  const char* r = std::getenv("MAKE_RESTARTS");
  if (r == nullptr) return false;
  if (*r == '-') ++r;
  return std::atoi(r) > 0;
}

const char* child_name(const child* c) {
  return (c && c->file && c->file->name) ? c->file->name : "";
}

// Everything but the free token goes back to the pool.  REPORT: say which
// returns failed.
void give_back_tokens(bool report) {
  while (jobserver_tokens > 1) {
    if (!release_jobserver_semaphore() && report)
      perror_with_name("release_jobserver_semaphore", "");
    --jobserver_tokens;
  }
  jobserver_tokens = 0;
}

}  // namespace

void jobserver_client_setup() {
  if (jobserver_fds == nullptr || jobserver_fds->idx == 0) return;

  // MAKEFLAGS is decoded more than once, so the one name repeats.
  const char* name = jobserver_fds->list[0];
  for (unsigned int i = 1; i < jobserver_fds->idx; ++i)
    if (std::strcmp(name, jobserver_fds->list[i]) != 0)
      fatal(NILF, "%s", "internal error: multiple --jobserver-fds options");

  if (!open_jobserver_semaphore(name)) {
    const long err = jobserver_last_error();
    fatal(NILF, "internal error: unable to open jobserver semaphore '%s': (Error %ld: %s)", name,
          err, process_error_text(err));
  }
  DB(DBG_JOBS, ("Jobserver client (semaphore %s)\n", name));

  if (job_slots != 0) {
    if (!restarted())
      error(NILF, "%s", "warning: -jN forced in submake: disabling jobserver mode.");
    free_jobserver_semaphore();
    free_stringlist(jobserver_fds);
    jobserver_fds = nullptr;
  }
}

void jobserver_master_setup() {
  if (job_slots <= 1) return;

  const unsigned int limit = jobserver_slot_limit();
  if (job_slots > limit) {
    job_slots = limit;
    DB(DBG_JOBS, ("Jobserver slots limited to %d\n", static_cast<int>(limit)));
  }

  if (!create_jobserver_semaphore(static_cast<int>(job_slots) - 1)) {
    const long err = jobserver_last_error();
    fatal(NILF, "creating jobserver semaphore: (Error %ld: %s)", err, process_error_text(err));
  }

  master_job_slots = job_slots;
  job_slots = 0;
  free_stringlist(jobserver_fds);
  jobserver_fds = name_list(get_jobserver_semaphore_name());
}

void jobserver_acquire_token(child* c) {
  if (job_slots == 0 && has_jobserver_semaphore()) {
    for (;;) {
      DB(DBG_JOBS, ("Need a job token; we %shave children\n", children ? "" : "don't "));

      // The free token needs nothing from the pool.
      if (jobserver_tokens == 0) break;

      // A child that ended meanwhile gives its token to this job.
      reap_children(0, 0);
      start_waiting_jobs();
      if (jobserver_tokens == 0) break;

      if (children == nullptr)
        fatal(NILF, "%s", "INTERNAL: no children as we go to sleep on read\n");

      const int got = wait_for_semaphore_or_child_process();
      if (got < 0) {
        const long err = jobserver_last_error();
        fatal(NILF, "semaphore or child process wait: (Error %ld: %s)", err,
              process_error_text(err));
      }
      if (got > 0) {
        DB(DBG_JOBS, ("Obtained token for child %p (%s).\n", static_cast<void*>(c), child_name(c)));
        break;
      }
    }
  }
  ++jobserver_tokens;
}

void jobserver_release_token(child* c) {
  if (jobserver_tokens == 0)
    fatal(NILF, "INTERNAL: Freeing child %p (%s) but no tokens left!\n", static_cast<void*>(c),
          child_name(c));

  if (has_jobserver_semaphore() && jobserver_tokens > 1) {
    if (!release_jobserver_semaphore()) {
      const long err = jobserver_last_error();
      fatal(NILF, "release jobserver semaphore: (Error %ld: %s)", err, process_error_text(err));
    }
    DB(DBG_JOBS, ("Released token for child %p (%s).\n", static_cast<void*>(c), child_name(c)));
  }
  --jobserver_tokens;
}

void clean_jobserver(int status) {
  if (has_jobserver_semaphore() && jobserver_tokens != 0) {
    if (status == EXIT_STATUS_FAILED)
      give_back_tokens(true);
    else
      error(NILF, "INTERNAL: Exiting with %u jobserver tokens (should be 0)!", jobserver_tokens);
  }

  // Every token must be back in the pool by now, the nested invocations'
  // too; the pool goes with its creator.
  if (master_job_slots != 0 && has_jobserver_semaphore()) {
    unsigned int tokens = 1;
    while (acquire_jobserver_semaphore()) ++tokens;
    if (tokens != master_job_slots)
      error(NILF, "INTERNAL: Exiting with %u jobserver tokens available; should be %u!", tokens,
            master_job_slots);

    free_jobserver_semaphore();
    job_slots = default_job_slots;
    free_stringlist(jobserver_fds);
    jobserver_fds = nullptr;
  }
}

void jobserver_release_all_tokens() {
  if (has_jobserver_semaphore()) give_back_tokens(false);
  jobserver_tokens = 0;
  if (master_job_slots != 0) {
    free_jobserver_semaphore();
    free_stringlist(jobserver_fds);
    jobserver_fds = nullptr;
  }
}

}  // namespace vorn
