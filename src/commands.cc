// Recipes: splitting them into lines, the automatic variables, starting them,
// and deleting what a failed or interrupted recipe left half made.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "commands.h"
#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "hash.h"
#include "job.h"
#include "jobserver.h"
#include "makeint.h"
#include "os.h"
#include "output.h"
#include "outputsync.h"
#include "sub_proc.h"
#include "variable.h"

namespace vorn {

namespace {

// The member part of an archive-member name, or the name itself.
std::string_view member_part(const char* name) {
  if (!ar_name(name)) return name;
  const char* open = std::strchr(name, '(');
  std::string_view rest(open + 1);
  return rest.substr(0, rest.size() - 1);
}

// The same for a name whose length is known: a name not ending in ')' is no
// archive member, and most are not, so their '(' is never looked for.
std::string_view member_part(std::string_view name) {
  if (name.empty() || name.back() != ')') return name;
  return member_part(name.data());
}

// The end of the logical recipe line starting at P: the first newline not
// escaped by an odd run of backslashes, or the terminator.
const char* end_of_recipe_line(const char* p) {
  for (const char* end = p;; ++end) {
    end = std::strchr(end, '\n');
    if (end == nullptr) return p + std::strlen(p);
    const char* b = end;
    while (b > p && b[-1] == '\\') --b;
    if (((end - b) & 1) == 0) return end;
  }
}

std::uint32_t dep_hash_1(const void* key) {
  return text_hash_1(dep_name(static_cast<const dep*>(key)));
}
std::uint32_t dep_hash_2(const void* key) {
  return text_hash_2(dep_name(static_cast<const dep*>(key)));
}
int dep_hash_cmp(const void* x, const void* y) {
  const dep* dx = static_cast<const dep*>(x);
  const dep* dy = static_cast<const dep*>(y);
  return std::strcmp(dep_name(dx), dep_name(dy));
}

void define_auto(const char* name, std::string_view value, struct file* file) {
  std::string part;
  const char* v = value.empty() ? "" : value.data();
  if (v[value.size()] != '\0') v = part.assign(value).c_str();
  define_variable_in_set(name, std::strlen(name), v, o_automatic, 0, file->variables->set,
                         NILF);
}

// Defines NAME as the words of WORDS joined by spaces.  The lists of $^ and
// $+ run to tens of kilobytes for a kernel object: the value is built once
// at its final size and handed to the variable, not copied again.
void define_auto_list(const char* name, const std::vector<std::string_view>& words,
                      struct file* file) {
  std::size_t size = words.empty() ? 1 : words.size();
  for (std::string_view w : words) size += w.size();
  char* value = static_cast<char*>(xmalloc(size));
  char* out = value;
  for (std::string_view w : words) {
    if (out != value) *out++ = ' ';
    std::memcpy(out, w.data(), w.size());
    out += w.size();
  }
  *out = '\0';
  define_variable_taking(name, std::strlen(name), value, o_automatic, 0, file->variables->set,
                         NILF);
}

// The prerequisites of one target as the automatic variables see them: each
// with its member part and whether it is the first of its name.
struct prereq {
  dep* d;
  std::string_view name;  // the member part
  bool first = false;
};

// Marks the first prerequisite of each name by a table keyed on the name's
// address: every name is a string of the cache, where equal names are one
// string, so comparing addresses is comparing names.  Reused from target to
// target; a slot counts only when it carries the current round.
class address_dedup {
 public:
  void start(std::size_t count) {
    std::size_t size = 16;
    while (size < 2 * count) size *= 2;
    if (size > slots_.size()) {
      slots_.assign(size, slot{});
      round_ = 0;
    }
    mask_ = size - 1;
    ++round_;
  }
  // The first prerequisite seen named NAME, or null when D is the first.
  dep* first_of(const char* name, dep* d) {
    std::size_t h = (reinterpret_cast<std::uintptr_t>(name) >> 3) * 0x9E3779B97F4A7C15ull;
    for (std::size_t i = (h >> 20) & mask_;; i = (i + 1) & mask_) {
      slot& s = slots_[i];
      if (s.round != round_) {
        s = slot{round_, name, d};
        return nullptr;
      }
      if (s.name == name) return s.d;
    }
  }

 private:
  struct slot {
    std::uint64_t round = 0;
    const char* name = nullptr;
    dep* d = nullptr;
  };
  std::vector<slot> slots_;
  std::size_t mask_ = 0;
  std::uint64_t round_ = 0;
};

// Named both normally and order-only: it is normal.
void merge_duplicate(dep* first, dep* d) {
  if (first->ignore_mtime != d->ignore_mtime) first->ignore_mtime = d->ignore_mtime = 0;
}

// Sets the flag FIRST of each prerequisite in PREREQS.
void mark_first_of_names(std::vector<prereq>& prereqs) {
  bool cached = true;
  for (const prereq& p : prereqs)
    if (!strcache_is_entry(dep_name(p.d))) {
      cached = false;
      break;
    }
  if (cached) {
    static address_dedup dedup;
    dedup.start(prereqs.size());
    for (prereq& p : prereqs) {
      dep* first = dedup.first_of(dep_name(p.d), p.d);
      if (first == nullptr)
        p.first = true;
      else
        merge_duplicate(first, p.d);
    }
    return;
  }

  // A name from outside the cache: compare the texts.
  hash_table dedup;
  hash_init(&dedup, static_cast<unsigned int>(2 * prereqs.size() + 8), dep_hash_1, dep_hash_2,
            dep_hash_cmp);
  for (prereq& p : prereqs) {
    // Hashed once, for the lookup and the insertion.
    const std::uint32_t hash = dep_hash_1(p.d);
    void** slot = hash_find_slot_hashed_1(&dedup, p.d, hash);
    if (HASH_VACANT(*slot)) {
      hash_insert_at_hashed(&dedup, p.d, slot, hash);
      p.first = true;
    } else {
      merge_duplicate(static_cast<dep*>(*slot), p.d);
    }
  }
  hash_free(&dedup, 0);
}

// $+, $^, $? and $|.  $+ keeps duplicates; the others list each name once.
// .EXTRA_PREREQS are in none of them.
void define_prereq_lists(struct file* file) {
  static std::vector<prereq> prereqs;
  static std::vector<std::string_view> plus, caret, qmark, bar;
  prereqs.clear();
  plus.clear();
  caret.clear();
  qmark.clear();
  bar.clear();

  for (dep* d = file->deps; d != nullptr; d = d->next) {
    if (d->need_2nd_expansion || d->extra) continue;
    prereq p{d, member_part(std::string_view(dep_name(d)))};
    // Before the duplicates are merged: an order-only name stays out of $+
    // even where it is also named normally.
    if (!d->ignore_mtime) plus.push_back(p.name);
    prereqs.push_back(p);
  }

  mark_first_of_names(prereqs);
  for (const prereq& p : prereqs) {
    if (!p.first) continue;
    if (p.d->ignore_mtime) {
      bar.push_back(p.name);
    } else {
      caret.push_back(p.name);
      if (p.d->changed || always_make_flag) qmark.push_back(p.name);
    }
  }

  define_auto_list("+", plus, file);
  define_auto_list("^", caret, file);
  define_auto_list("?", qmark, file);
  define_auto_list("|", bar, file);
}

}  // namespace

void release_file_variables(struct file* file) {
  // A recipe's lines have all been expanded by the time it ends, so the
  // lists are not read again; a kernel directory's make would otherwise
  // keep tens of megabytes of them.  -p prints them at the end.
  if (print_data_base_flag || file->variables == nullptr) return;
  for (const char* name : {"^", "+", "?", "|"}) {
    variable* v = lookup_variable_in_set(name, 1, file->variables->set);
    if (v == nullptr || v->origin != o_automatic || v->value[0] == '\0') continue;
    std::free(v->value);
    v->value = xstrdup("");
  }
}

void set_file_variables(struct file* file) {
  std::string_view at, percent;
  std::string archive;
  if (ar_name(file->name)) {
    const char* open = std::strchr(file->name, '(');
    archive.assign(file->name, static_cast<std::size_t>(open - file->name));
    at = archive;
    percent = member_part(file->name);
  } else {
    at = file->name;
    percent = "";
  }

  if (file->stem == nullptr) {
    // No stem from a rule: derive one from the known suffixes.
    std::string_view name = member_part(file->name);
    struct file* suffixes = suffix_file ? suffix_file : enter_file(strcache_add(".SUFFIXES"));
    for (dep* d = suffixes->deps; d != nullptr; d = d->next) {
      const char* s = dep_name(d);
      std::size_t slen = std::strlen(s);
      if (slen < name.size() && name.substr(name.size() - slen) == s) {
        std::string stem(name.substr(0, name.size() - slen));
        file->stem = strcache_add(stem.c_str());
        break;
      }
    }
    if (file->stem == nullptr) file->stem = "";
  }

  std::string_view less;
  if (default_file != nullptr && file->cmds == default_file->cmds) {
    less = at;
  } else {
    for (dep* d = file->deps; d != nullptr; d = d->next)
      if (!d->ignore_mtime && !d->extra) {
        if (!d->need_2nd_expansion) less = dep_name(d);
        break;
      }
  }

  define_auto("<", less, file);
  define_auto("*", file->stem, file);
  define_auto("@", at, file);
  define_auto("%", percent, file);

  define_prereq_lists(file);
}

void chop_commands(commands* cmds) {
  if (cmds == nullptr || cmds->command_lines != nullptr) return;

  std::size_t nlines = 0, max_lines = 5;
  char** lines = static_cast<char**>(xmalloc(max_lines * sizeof(char*)));

  if (one_shell) {
    std::size_t l = std::strlen(cmds->commands);
    if (l > 0 && cmds->commands[l - 1] == '\n') --l;
    lines[nlines++] = xstrndup(cmds->commands, l);
  } else {
    const char* p = cmds->commands;
    while (*p != '\0') {
      const char* end = end_of_recipe_line(p);
      if (nlines == max_lines) {
        max_lines += 2;
        lines = static_cast<char**>(xrealloc(lines, max_lines * sizeof(char*)));
      }
      lines[nlines++] = xstrndup(p, static_cast<std::size_t>(end - p));
      p = end;
      if (*p == '\n') ++p;
    }
  }

  if (nlines > 65535)
    fatal(&cmds->fileinfo, "Recipe has too many lines (%ud)", static_cast<unsigned int>(nlines));

  cmds->ncommand_lines = static_cast<unsigned short>(nlines);
  cmds->command_lines =
      static_cast<char**>(xrealloc(lines, (nlines ? nlines : 1) * sizeof(char*)));
  cmds->lines_flags = static_cast<unsigned char*>(xmalloc(nlines ? nlines : 1));
  cmds->any_recurse = 0;

  for (std::size_t idx = 0; idx < nlines; ++idx) {
    unsigned char flags = 0;
    const char* p = cmds->command_lines[idx];
    for (;; ++p) {
      if (is_blank(*p)) continue;
      if (*p == '+')
        flags |= LINE_RECURSE;
      else if (*p == '@')
        flags |= LINE_SILENT;
      else if (*p == '-')
        flags |= LINE_NOERROR;
      else
        break;
    }
    if (!(flags & LINE_RECURSE) && (std::strstr(p, "$(MAKE)") || std::strstr(p, "${MAKE}")))
      flags |= LINE_RECURSE;
    cmds->lines_flags[idx] = flags;
    cmds->any_recurse |= (flags & LINE_RECURSE) ? 1 : 0;
  }
}

void execute_file_commands(struct file* file) {
  // A recipe of nothing but blanks, '-' and '@' runs nothing.
  const char* p = file->cmds->commands;
  while (*p != '\0' && (is_space(*p) || *p == '-' || *p == '@')) ++p;
  if (*p == '\0') {
    file->command_state = cs_running;
    file->update_status = us_success;
    notice_finished_file(file, false);
    return;
  }

  initialize_file_variables(file, 0);
  set_file_variables(file);

  if (file->loaded) unload_file(file->name);

  new_job(file);
}

namespace {

// Delete FILE if the failed recipe changed it.  ON_BEHALF_OF names the target
// whose recipe made it, when that is another file.
void delete_target(struct file* file, const char* on_behalf_of) {
  if (file->precious || file->phony) return;

  if (ar_name(file->name)) {
    std::int64_t date = ar_member_date(file->name);
    std::int64_t recorded = file->last_mtime == TIMESTAMP_NONEXISTENT
                                ? -1
                                : timestamp_seconds(file->last_mtime);
    if (date != recorded) {
      if (on_behalf_of)
        error(NILF, "*** [%s] Archive member '%s' may be bogus; not deleted", on_behalf_of,
              file->name);
      else
        error(NILF, "*** Archive member '%s' may be bogus; not deleted", file->name);
    }
    return;
  }

  file_status st;
  if (os_stat(file->name, &st) == 0 && !st.is_dir &&
      file_timestamp_cons(file->name, st.mtime, st.mtime_ns) != file->last_mtime) {
    if (on_behalf_of)
      error(NILF, "*** [%s] Deleting file '%s'", on_behalf_of, file->name);
    else
      error(NILF, "*** Deleting file '%s'", file->name);
    if (os_unlink(file->name) < 0 && errno != ENOENT) perror_with_name("unlink: ", file->name);
  }
}

}  // namespace

void delete_child_targets(child* c) {
  if (c->deleted) return;
  delete_target(c->file, nullptr);
  for (dep* d = c->file->also_make; d != nullptr; d = d->next)
    delete_target(d->file, c->file->name);
  c->deleted = 1;
}

void print_commands(const commands* cmds) {
  std::fputs("#  recipe to execute", stdout);
  if (cmds->fileinfo.filenm == nullptr)
    std::puts(" (built-in):");
  else
    std::printf(" (from '%s', line %lu):\n", cmds->fileinfo.filenm, cmds->fileinfo.lineno);

  const char* s = cmds->commands;
  while (*s != '\0') {
    const char* end = end_of_recipe_line(s);
    std::printf("%c%.*s\n", cmd_prefix, static_cast<int>(end - s), s);
    s = end;
    if (*s == '\n') ++s;
  }
}

const char* stdin_makefile_copy = nullptr;

namespace {

// The emergency exit runs inside the signal handler while the main thread
// may be anywhere: only async-signal-safe calls from here on.
void emergency_write(const char* s) { (void)os_write(2, s, std::strlen(s)); }

void emergency_delete(struct file* file, const char* on_behalf_of) {
  if (file->precious || file->phony || ar_name(file->name)) return;
  file_status st;
  if (os_stat(file->name, &st) != 0 || st.is_dir ||
      (st.mtime >= 0 && st.mtime <= TIMESTAMP_MAX_SECONDS &&
       timestamp_of(st.mtime, st.mtime_ns) == file->last_mtime))
    return;
  emergency_write(program);
  if (makelevel != 0) {
    char num[16];
    char* p = num + sizeof num;
    *--p = '\0';
    for (unsigned int n = makelevel; n != 0; n /= 10) *--p = static_cast<char>('0' + n % 10);
    emergency_write("[");
    emergency_write(p);
    emergency_write("]");
  }
  emergency_write(": *** ");
  if (on_behalf_of != nullptr) {
    emergency_write("[");
    emergency_write(on_behalf_of);
    emergency_write("] ");
  }
  emergency_write("Deleting file '");
  emergency_write(file->name);
  emergency_write("'\n");
  os_unlink(file->name);
}

// An interrupt ends us with status 130; any other signal ends us by itself,
// so that whoever waits for us sees what stopped us.
VORN_NORETURN void exit_for_signal(int sig) {
  if (sig != SIGINT) os_die_by_signal(sig);
  std::_Exit(EXIT_STATUS_INTERRUPT);
}

bool some_job_running() {
  for (child* c = children; c != nullptr; c = c->next)
    if (c->pid != 0) return true;
  return false;
}

VORN_NORETURN void emergency_exit(int sig) {
  process_kill_all_now();
  for (child* c = children; c != nullptr; c = c->next) {
    if (c->deleted) continue;
    emergency_delete(c->file, nullptr);
    for (dep* d = c->file->also_make; d != nullptr; d = d->next)
      emergency_delete(d->file, c->file->name);
  }
  remove_temporary_files_now();
  exit_for_signal(sig);
}

}  // namespace

void remove_temporary_files_now() {
  jobserver_emergency_remove();
  sync_mutex_emergency_remove();
  if (stdin_makefile_copy != nullptr) os_unlink(stdin_makefile_copy);
}

void fatal_error_signal(int sig) {
  switch (process_fatal_signal_arrived(sig)) {
    case fatal_signal_disposition::deferred:
      jobserver_signal();  // a wait for a token must end too
      return;              // the main thread takes the orderly path at its next safe point
    case fatal_signal_disposition::emergency:
      emergency_exit(sig);
    case fatal_signal_disposition::run_now:
      break;
  }
  run_fatal_signal_path(sig);
}

void run_fatal_signal_path(int sig) {
  if (main_thread != 0) {
    long count = process_suspend_thread(main_thread);
    if (count != 0) std::fprintf(stderr, "SuspendThread: suspend count = %ld\n", count);
  }

  handling_fatal_signal = 1;
  process_default_signal(sig);

  // On Linux a signal sent to us alone must still stop the children; those
  // that got it from the terminal as well lose nothing by a second one.
  if (sig == SIGTERM || (!dos_paths && sig == SIGINT)) {
    for (child* c = children; c != nullptr; c = c->next) job_kill(c, sig);
    if (shell_function_pid != 0) process_kill(shell_function_pid, sig);
  }
  // Their own children too, before the targets go, so that none of them
  // writes a target again after it was deleted.
  process_end_all_jobs(sig == SIGINT);

  // The targets go once their jobs have ended (reap_children deletes
  // them): a job that had not yet died could write its file again after an
  // earlier deletion, leaving it half made but newer than its sources.
  const int err = sig == SIGTERM || sig == SIGINT ? 0 : 1;
  while (job_slots_used > 0 && some_job_running()) reap_children(1, err);
  // A job caught between two of its lines has no process left to wait for;
  // what its first lines made is half made all the same.
  for (child* c = children; c != nullptr; c = c->next) delete_child_targets(c);

  // Here the handler runs on the main thread, so no reap is under way and
  // the $(shell) command can be waited for like a job.
  if (!dos_paths)
    while (shell_function_pid != 0 && shell_function_completed == 0) reap_children(1, 0);

  remove_intermediates(1);
  jobserver_release_all_tokens();
  // Output collected while the makefiles were read is shown, not lost.
  if (output* o = output_context) {
    OUTPUT_UNSET();
    output_close(o);
  }
  // _Exit skips the exit handlers, so what they would remove goes now.
  output_sync_cleanup();
  if (stdin_makefile_copy != nullptr) os_unlink(stdin_makefile_copy);

  if (main_thread != 0) process_close_thread(main_thread);
  std::fflush(stdout);
  std::fflush(stderr);
  os_release_terminal();
  exit_for_signal(sig);
}

}  // namespace vorn
