// The file database: one record per name used as a target, prerequisite,
// goal or makefile, the prerequisite lists hanging off them, the special
// targets that are interpreted once reading is over, and the timestamps.
#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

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

file* suffix_file = nullptr;
file* default_file = nullptr;
int all_secondary = 0;
int no_intermediates = 0;
// Set on entry to snap_deps, so it is already 1 while the second expansion is still running.
int snapped_deps = 0;

namespace {

// Keyed by hname. A double-colon target has only its first entry here; the later ones are reached
// through prev, so a walk that needs them must follow that chain itself.
hash_table files;

// Records merged away by rehash_file stay alive: prerequisite links may
// still reach them through `renamed`.  Keeping them listed here keeps them
// reachable to leak checkers too.
file** retired_files = nullptr;
std::size_t retired_count = 0, retired_max = 0;

// Grows by doubling from 16. Nothing is ever taken off the list.
void retire(file* f) {
  if (retired_count == retired_max) {
    retired_max = retired_max ? retired_max * 2 : 16;
    retired_files = static_cast<file**>(xrealloc(retired_files, retired_max * sizeof(file*)));
  }
  retired_files[retired_count++] = f;
}

// Names are mostly cached strings, whose hashes the cache keeps for a while.
std::uint32_t file_hash_1(const void* key) {
  return strcache_fname_hash_1(static_cast<const file*>(key)->hname);
}

std::uint32_t file_hash_2(const void* key) {
  return strcache_fname_hash_2(static_cast<const file*>(key)->hname);
}

// Names like f00123.o share primary hashes in bunches; the tag sorts them
// apart without reading them.  It is the hash the string cache keys a name
// by, known already for a name just cached.
std::uint32_t file_hash_tag(const void* key) {
  return strcache_key_hash(static_cast<const file*>(key)->hname);
}

int file_hash_cmp(const void* x, const void* y) {
  const char* a = static_cast<const file*>(x)->hname;
  const char* b = static_cast<const file*>(y)->hname;
  // Names are cached, so equal names are usually one pointer.
  return a == b ? 0 : fname_cmp(a, b);
}

bool same_hname(const char* a, const char* b) { return a == b || fname_eq(a, b); }

// Apply FN to every record of the table, in slot order.
template <typename Fn>
void for_each_file(Fn fn) {
  // The vector is taken once, so FN must not add records to the table. Only the first entry of
  // each double-colon chain is passed to FN.
  file** vec = reinterpret_cast<file**>(files.ht_vec);
  for (std::uint32_t i = 0; i < files.ht_size; ++i)
    if (!HASH_VACANT(vec[i])) fn(vec[i]);
}

// Apply FN to each file named by a prerequisite of every entry of the
// special target NAME, and to every later entry of those files' chains.
template <typename Fn>
void for_each_prereq_file(const char* name, Fn fn) {
  // Despite its name, prev leads from the first entry to later ones. A prerequisite whose file is
  // not set yet is passed over, so this must run after any second expansion.
  for (file* f = lookup_file(name); f != nullptr; f = f->prev)
    for (dep* d = f->deps; d != nullptr; d = d->next)
      for (file* f2 = d->file; f2 != nullptr; f2 = f2->prev) fn(f2);
}

// The shapes of the names in the table, for questions about a whole class
// of names at once: each name gives its directory with each of the first
// and last few bytes of its last component.  Bits are only ever set, so a
// clear one is a certain no.  Built at the first question, then kept up.
class name_shapes {
 public:
  void add(const char* name) {
    if (bits_.empty()) return;
    if (++names_ > 2 * built_for_)
      build();
    else
      insert(name);
  }

  bool may_hold(const char* name, char wild) {
    // add() rebuilds as the table grows.
    if (bits_.empty()) build();
    const std::string_view n(name);
    const std::size_t slash = n.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : n.substr(0, slash);
    const std::string_view last = slash == std::string_view::npos ? n : n.substr(slash + 1);
    const std::size_t w = last.find(wild);
    if (w == std::string_view::npos) return true;
    const std::string_view head = last.substr(0, w), tail = last.substr(w + 1);
    const std::uint64_t d = hash_bytes(BASIS, dir);
    if (head.empty() && tail.empty()) return test(d ^ BARE);
    if (!head.empty() && !test(hash_bytes(d ^ HEAD, head.substr(0, HEAD_BYTES)))) return false;
    if (!tail.empty() &&
        !test(hash_bytes(d ^ TAIL, tail.substr(tail.size() - std::min(tail.size(), TAIL_BYTES)), true)))
      return false;
    return true;
  }

  std::uint64_t generation() const { return generation_; }

 private:
  // Heads are short: longer ones would be a key of their own for nearly
  // every name.
  static constexpr std::size_t HEAD_BYTES = 2, TAIL_BYTES = 3;
  static constexpr std::uint64_t BASIS = 0xcbf29ce484222325ull, PRIME = 0x100000001b3ull;
  static constexpr std::uint64_t BARE = 0x9e3779b97f4a7c15ull, HEAD = 0xc2b2ae3d27d4eb4full,
                                 TAIL = 0x165667b19e3779f9ull;

  static std::uint64_t step(std::uint64_t h, char c) {
    return (h ^ static_cast<unsigned char>(c)) * PRIME;
  }
  // Hash of TEXT after H, read forwards or (BACKWARDS) from its end.
  static std::uint64_t hash_bytes(std::uint64_t h, std::string_view text, bool backwards = false) {
    if (backwards)
      for (std::size_t i = text.size(); i-- > 0;) h = step(h, text[i]);
    else
      for (char c : text) h = step(h, c);
    return h;
  }

  void build() {
    built_for_ = std::max<std::size_t>(files.ht_fill, 1024);
    names_ = files.ht_fill;
    std::size_t bits = 1024;
    while (bits < built_for_ * 16) bits *= 2;  // 16 bits a name or more, a power of two
    bits_.assign(bits / 64, 0);
    mask_ = bits / 64 - 1;
    // Every name in the table is in the string cache, whose buffers are
    // read in order: the file records, scattered in memory, stay unread.
    // The other strings there only add keys.
    strcache_each([this](const char* text, std::size_t len) { insert(std::string_view(text, len)); });
    ++generation_;
  }

  void insert(std::string_view n) {
    const std::size_t slash = n.rfind('/');
    const std::string_view dir = slash == std::string_view::npos ? std::string_view() : n.substr(0, slash);
    const std::string_view last = slash == std::string_view::npos ? n : n.substr(slash + 1);
    const std::uint64_t d = hash_bytes(BASIS, dir);
    set(d ^ BARE);
    std::uint64_t h = d ^ HEAD, t = d ^ TAIL;
    for (std::size_t i = 0; i < last.size() && i < HEAD_BYTES; ++i) set(h = step(h, last[i]));
    for (std::size_t i = 0; i < last.size() && i < TAIL_BYTES; ++i)
      set(t = step(t, last[last.size() - 1 - i]));
  }

  // Two bits a key, in one word.
  std::uint64_t& word_of(std::uint64_t h) { return bits_[h & mask_]; }
  static std::uint64_t bits_of(std::uint64_t h) {
    return std::uint64_t{1} << (h >> 52 & 63) | std::uint64_t{1} << (h >> 58);
  }
  void set(std::uint64_t h) {
    h = mix(h);
    std::uint64_t& word = word_of(h);
    const std::uint64_t b = bits_of(h);
    if ((word & b) != b) {
      word |= b;
      ++generation_;
    }
  }
  bool test(std::uint64_t h) {
    h = mix(h);
    const std::uint64_t b = bits_of(h);
    return (word_of(h) & b) == b;
  }
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    return h;
  }

  std::vector<std::uint64_t> bits_;
  std::uint64_t mask_ = 0;
  std::size_t built_for_ = 0, names_ = 0;
  std::uint64_t generation_ = 0;
};

name_shapes shapes;

// A key record for table lookups: only hname is read by the hash functions
// and the comparison, so one record serves every lookup instead of a
// zeroed one each time.
struct file_key {
  file& f;
  explicit file_key(const char* name) : f(record()) { f.hname = name; }

 private:
  static file& record() {
    static file r{};
    return r;
  }
};

void print_file(file* f) {
  std::putchar('\n');

  // cmd_prefix follows what was last printed, so the setting appears only when the prefix changes
  // from one recipe to the next.
  if (f->cmds != nullptr && f->cmds->recipe_prefix != cmd_prefix) {
    std::fputs(".RECIPEPREFIX = ", stdout);
    cmd_prefix = f->cmds->recipe_prefix;
    // A tab is shown as an empty value.
    if (cmd_prefix != '\t') std::putchar(cmd_prefix);
    std::putchar('\n');
  }

  if (f->variables != nullptr) print_target_variables(f);

  if (!f->is_target) std::puts("# Not a target:");
  std::printf("%s:%s", f->name, f->double_colon ? ":" : "");
  print_prereqs(f->deps);

  if (f->precious) std::puts("#  Precious file (prerequisite of .PRECIOUS).");
  if (f->phony) std::puts("#  Phony target (prerequisite of .PHONY).");
  if (f->cmd_target) std::puts("#  Command line target.");
  if (f->dontcare) std::puts("#  A default, MAKEFILES, or -include/sinclude makefile.");
  if (f->builtin) std::puts("#  Builtin rule");
  std::puts(f->tried_implicit ? "#  Implicit rule search has been done."
                         : "#  Implicit rule search has not been done.");
  if (f->stem != nullptr) std::printf("#  Implicit/static pattern stem: '%s'\n", f->stem);
  if (f->intermediate) std::puts("#  File is an intermediate prerequisite.");
  if (f->also_make != nullptr) {
    std::fputs("#  Also makes:", stdout);
    for (const dep* d = f->also_make; d != nullptr; d = d->next) std::printf(" %s", dep_name(d));
    std::putchar('\n');
  }

  switch (f->last_mtime) {
    case TIMESTAMP_UNKNOWN:
      std::puts("#  Modification time never checked.");
      break;
    case TIMESTAMP_NONEXISTENT:
      std::puts("#  File does not exist.");
      break;
    case TIMESTAMP_OLD:
      std::puts("#  File is very old.");
      break;
    default: {
      char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
      file_timestamp_sprintf(buf, f->last_mtime);
      std::printf("#  Last modified %s\n", buf);
      break;
    }
  }

  std::puts(f->updated ? "#  File has been updated." : "#  File has not been updated.");

  switch (f->command_state) {
    case cs_running:
      std::puts("#  Recipe currently running (THIS IS A BUG).");
      break;
    case cs_deps_running:
      std::puts("#  Dependencies recipe running (THIS IS A BUG).");
      break;
    // The update status is only reported when no recipe is running; us_none falls through to the
    // inner default and prints nothing.
    default:
      switch (f->update_status) {
        case us_success:
          std::puts("#  Successfully updated.");
          break;
        case us_question:
          std::puts("#  Needs to be updated (-q is set).");
          break;
        case us_failed:
          std::puts("#  Failed to be updated.");
          break;
        default:
          break;
      }
      break;
  }

  if (f->variables != nullptr) print_file_variables(f);
  if (f->cmds != nullptr) print_commands(f->cmds);
}

// Null and empty values pass; any other text must come from the string cache. A miss is reported
// and the walk goes on.
void verify_field(const char* owner, const char* field, const char* value) {
  if (value != nullptr && value[0] != '\0' && !strcache_iscached(value))
    error(NILF, "%s: Field '%s' not cached: %s", owner, field, value);
}

void verify_file(const file* f) {
  verify_field(f->name, "name", f->name);
  verify_field(f->name, "hname", f->hname);
  verify_field(f->name, "vpath", f->vpath);
  verify_field(f->name, "stem", f->stem);
  for (const dep* d = f->deps; d != nullptr; d = d->next) {
    // Text waiting for second expansion is a heap string that expand_deps frees, so it is not
    // expected in the cache.
    if (!d->need_2nd_expansion) verify_field(dep_name(d), "name", d->name);
    verify_field(dep_name(d), "stem", d->stem);
  }
}

// .NOTINTERMEDIATE first, so that .INTERMEDIATE and .SECONDARY can refuse
// what it names.  A name with '%' is a pattern: implicit search reads the
// bit from the record of that name.
void snap_intermediates() {
  for (file* f = lookup_file(".NOTINTERMEDIATE"); f != nullptr; f = f->prev) {
    if (f->deps == nullptr) no_intermediates = 1;
    for (dep* d = f->deps; d != nullptr; d = d->next)
      for (file* f2 = d->file; f2 != nullptr; f2 = f2->prev) f2->notintermediate = 1;
  }

  auto refuse = [](file* f, const char* special) {
    bool listed = no_intermediates || f->notintermediate;
    for (file* n = lookup_file(".NOTINTERMEDIATE"); n != nullptr && !listed; n = n->prev)
      for (dep* d = n->deps; d != nullptr && !listed; d = d->next) {
        const char* pattern = d->file->name;
        const char* percent = std::strchr(pattern, '%');
        listed = percent != nullptr && pattern_matches(pattern, percent, f->name);
      }
    if (listed) fatal(NILF, "%s cannot be both .NOTINTERMEDIATE and %s", f->name, special);
  };
  for_each_prereq_file(".INTERMEDIATE", [&](file* f) {
    refuse(f, ".INTERMEDIATE");
    f->intermediate = 1;
  });

  for (file* f = lookup_file(".SECONDARY"); f != nullptr; f = f->prev) {
    if (f->deps == nullptr) {
      all_secondary = 1;
      for_each_file([](file* g) {
        if (!no_intermediates && !g->notintermediate) g->intermediate = 1;
      });
      continue;
    }
    for (dep* d = f->deps; d != nullptr; d = d->next)
      for (file* f2 = d->file; f2 != nullptr; f2 = f2->prev) {
        refuse(f2, ".SECONDARY");
        f2->intermediate = f2->secondary = 1;
      }
  }
}

}  // namespace

// enter_prereqs clears name once file is set, so a prerequisite must have one or the other.
const char* dep_name(const dep* d) { return d->name != nullptr ? d->name : d->file->name; }

void init_hash_files() {
  hash_init(&files, 1000, file_hash_1, file_hash_2, file_hash_cmp);
  hash_enable_tags(&files, file_hash_tag);
  // The implicit search asks for many names no makefile mentions.
  hash_enable_filter(&files);
}

namespace {
// Whether lookup_file looks for another text than NAME: it shortens only
// names that start with a dot, and the empty one.
bool lookup_rewrites(const char* name) { return name[0] == '.' || name[0] == '\0'; }
}  // namespace

file* lookup_file(const char* name) {
  // "./foo", ".//foo" (and ".\foo" where backslash separates) name foo.
  while (name[0] == '.' && is_dirsep(name[1]) && name[2] != '\0') {
    name += 2;
    while (is_dirsep(*name)) ++name;
  }
  // Both an empty name and ".//", which the loop strips to nothing, become "./". A plain "./"
  // never enters the loop.
  if (*name == '\0') name = "./";

  file_key key(name);
  return static_cast<file*>(hash_find_item(&files, &key.f));
}

file* lookup_probed_file(const dir_entry_probe& p) {
  if (lookup_rewrites(p.name)) return lookup_file(p.name);
  file_key key(p.name);
  return static_cast<file*>(hash_find_item_hashed_1(&files, &key.f, p.name_hash));
}

namespace {

file* new_file(const char* name) {
  file* nf = static_cast<file*>(xcalloc(sizeof(file)));
  nf->name = nf->hname = name;
  nf->update_status = us_none;
  nf->last = nf;
  return nf;
}

// A new record for NAME, entered at SLOT, which HASH (NAME's) found vacant.
file* new_file_at(const char* name, void** slot, std::uint32_t hash) {
  file* nf = new_file(name);
  hash_insert_at_hashed(&files, nf, slot, hash);
  shapes.add(name);
  return nf;
}

// What lookup_file (NAME) finds, or else what enter_file (NAME) makes, for
// the price of one probe of the table.
file* lookup_or_enter_file(const char* name) {
  if (lookup_rewrites(name)) {
    file* f = lookup_file(name);
    return f != nullptr ? f : enter_file(name);
  }
  file_key key(name);
  const std::uint32_t hash = strcache_fname_hash_1(name);
  void** slot = hash_find_slot_hashed_1(&files, &key.f, hash);
  if (!HASH_VACANT(*slot)) return static_cast<file*>(*slot);
  return new_file_at(name, slot, hash);
}

}  // namespace

file* enter_file(const char* name) {
  file_key key(name);
  // Hashed once for the lookup and the insertion.
  const std::uint32_t hash = strcache_fname_hash_1(name);
  void** slot = hash_find_slot_hashed_1(&files, &key.f, hash);
  file* f = static_cast<file*>(*slot);

  if (!HASH_VACANT(f) && f->double_colon == nullptr) {
    f->builtin = 0;
    return f;
  }
  if (HASH_VACANT(f)) return new_file_at(name, slot, hash);

  // Another rule for a double-colon target: chain it behind the last
  // entry; the table keeps only the first.
  file* nf = new_file(name);
  nf->double_colon = f;
  f->last->prev = nf;
  f->last = nf;
  return nf;
}

void rehash_file(file* from, const char* to_hname) {
  from->builtin = 0;
  if (same_hname(from->hname, to_hname)) return;

  from = follow_renamed(from);
  if (same_hname(from->hname, to_hname)) return;

  // The table holds the first entry of a double-colon chain; a later entry
  // moves the whole chain.
  void** from_slot = hash_find_slot(&files, from);
  file* stored = static_cast<file*>(*from_slot);
  if (stored != from) {
    if (HASH_VACANT(stored) || from->double_colon != stored)
      fatal(NILF, "INTERNAL: file '%s' is not in the file table", from->name);
    from = stored;
  }
  hash_delete_at(&files, from_slot);
  shapes.add(to_hname);

  file_key key(to_hname);
  void** to_slot = hash_find_slot(&files, &key.f);
  file* to = static_cast<file*>(*to_slot);

  from->hname = to_hname;
  for (file* f = from->double_colon; f != nullptr; f = f->prev) f->hname = to_hname;

  if (HASH_VACANT(to)) {
    hash_insert_at(&files, from, to_slot);
    return;
  }

  if (from->cmds != nullptr) {
    if (to->cmds == nullptr) {
      to->cmds = from->cmds;
    } else if (from->cmds != to->cmds) {
      const floc* where = from->cmds->fileinfo.filenm ? &from->cmds->fileinfo : NILF;
      if (to->cmds->fileinfo.filenm != nullptr)
        error(where, "Recipe was specified for file '%s' at %s:%lu,", from->name,
              to->cmds->fileinfo.filenm, to->cmds->fileinfo.lineno);
      else
        error(where, "Recipe for file '%s' was found by implicit rule search,", from->name);
      error(where, "but '%s' is now considered the same file as '%s'.", from->name, to_hname);
      error(where, "Recipe for '%s' will be ignored in favor of the one for '%s'.", to_hname,
            from->name);
    }
  }

  if (to->deps == nullptr) {
    to->deps = from->deps;
  } else {
    dep* d = to->deps;
    while (d->next != nullptr) d = d->next;
    d->next = from->deps;
  }

  if (from->variables != nullptr) merge_variable_set_lists(&to->variables, from->variables);

  if (to->double_colon && from->is_target && !from->double_colon)
    fatal(NILF, "can't rename single-colon '%s' to double-colon '%s'", from->name, to_hname);
  if (!to->double_colon && from->double_colon) {
    if (to->is_target)
      fatal(NILF, "can't rename double-colon '%s' to single-colon '%s'", from->name, to_hname);
    to->double_colon = from->double_colon;
  }

  if (from->last_mtime > to->last_mtime) to->last_mtime = from->last_mtime;
  to->mtime_before_update = from->mtime_before_update;

  to->precious |= from->precious;
  to->tried_implicit |= from->tried_implicit;
  to->updating |= from->updating;
  to->updated |= from->updated;
  to->is_target |= from->is_target;
  to->cmd_target |= from->cmd_target;
  to->phony |= from->phony;
  to->loaded |= from->loaded;
  to->ignore_vpath |= from->ignore_vpath;

  from->renamed = to;
  retire(from);
}

bool file_table_may_hold(const char* name, char wild) { return shapes.may_hold(name, wild); }

std::uint64_t file_table_names_generation() { return shapes.generation(); }

void rename_file(file* from, const char* to_hname) {
  rehash_file(from, to_hname);
  // rehash_file leaves name alone; here it catches up for FROM and the entries after it.
  for (file* f = from; f != nullptr; f = f->prev) f->name = f->hname;
}

// SIG is nonzero when a signal ends the run. Otherwise the files are listed on one "rm a b" line
// as they go.
void remove_intermediates(int sig) {
  if (question_flag || touch_flag || all_secondary) return;
  // Under -n the list is still printed at a normal end, but after a signal there is nothing to
  // show or delete.
  if (sig && just_print_flag) return;

  bool echoed = false;
  for_each_file([&](file* f) {
    if (!f->intermediate || f->secondary || f->cmd_target) return;
    // Precious files are kept, unless they are also marked dontcare.
    if (f->precious && !f->dontcare) return;
    // Nothing was done for it, so nothing could have created it.
    if (f->update_status == us_none) return;

    int status = 0;
    int saved_errno = 0;
    if (!just_print_flag) {
      status = os_unlink(f->name);
      // Taken at once, because the output below may change errno before the failure is reported.
      saved_errno = errno;
      // The file was not there, so it must not be listed as removed.
      if (status < 0 && saved_errno == ENOENT) return;
    }
    // Such a file is deleted without a word, even when the deletion failed.
    if (f->dontcare) return;

    if (sig) {
      error(NILF, "*** Deleting intermediate file '%s'", f->name);
    } else {
      if (!echoed) DB(DBG_BASIC, ("Removing intermediate files...\n"));
      if (!silent_flag) {
        std::fputs(echoed ? " " : "rm ", stdout);
        echoed = true;
        std::fputs(f->name, stdout);
        std::fflush(stdout);
      }
    }
    if (status < 0) {
      errno = saved_errno;
      perror_with_name("unlink: ", f->name);
    }
  });

  if (echoed && !sig) {
    std::putchar('\n');
    std::fflush(stdout);
  }
}

void snap_deps() {
  snapped_deps = 1;

  if (second_expansion) {
    // Expansion may enter new files; those are not expanded, so work on a
    // snapshot of the table as it stands.
    file** snapshot = reinterpret_cast<file**>(hash_dump(&files, nullptr, nullptr));
    const char* suffixes_name = strcache_add(".SUFFIXES");
    for (file* f = lookup_file(suffixes_name); f != nullptr; f = f->prev) expand_deps(f);
    for (file** fp = snapshot; *fp != nullptr; ++fp)
      for (file* f = *fp; f != nullptr; f = f->prev)
        if (!same_hname(f->name, suffixes_name)) expand_deps(f);
    std::free(snapshot);
  } else {
    for_each_file([](file* f) { f->updating = 0; });
  }

  for_each_prereq_file(".PRECIOUS", [](file* f) { f->precious = 1; });
  for_each_prereq_file(".LOW_RESOLUTION_TIME", [](file* f) { f->low_resolution_time = 1; });
  for_each_prereq_file(".PHONY", [](file* f) {
    f->phony = 1;
    f->is_target = 1;
    f->last_mtime = f->mtime_before_update = TIMESTAMP_NONEXISTENT;
  });
  snap_intermediates();

  file* f = lookup_file(".EXPORT_ALL_VARIABLES");
  if (f != nullptr && f->is_target) export_all_variables = 1;

  // .IGNORE and .SILENT take only their first entry's prerequisites.
  auto flag_target = [](const char* name, int* global_flag, int line_flag) {
    file* t = lookup_file(name);
    if (t == nullptr || !t->is_target) return;
    if (t->deps == nullptr) {
      *global_flag = 1;
      return;
    }
    for (dep* d = t->deps; d != nullptr; d = d->next)
      for (file* f2 = d->file; f2 != nullptr; f2 = f2->prev) f2->command_flags |= line_flag;
  };
  flag_target(".IGNORE", &ignore_errors_flag, LINE_NOERROR);
  flag_target(".SILENT", &silent_flag, LINE_SILENT);

  // With prerequisites, only their own prerequisites are made one at a time.
  for (f = lookup_file(".NOTPARALLEL"); f != nullptr; f = f->prev) {
    if (!f->is_target) continue;
    if (f->deps == nullptr) not_parallel = 1;
    for (dep* d = f->deps; d != nullptr; d = d->next)
      for (file* f2 = d->file; f2 != nullptr; f2 = f2->prev) f2->serial_deps = 1;
  }
}

void set_command_state(file* file, enum cmd_state state) {
  file->command_state = state;
  // Files made by the same recipe run must share its state, or one of them could look as if its
  // recipe had not started.
  for (dep* d = file->also_make; d != nullptr; d = d->next) d->file->command_state = state;
}

void print_prereqs(const dep* deps) {
  // Normal prerequisites first, then the order-only ones after a bar,
  // whatever order merging left them in.
  for (const dep* d = deps; d != nullptr; d = d->next)
    if (!d->ignore_mtime) std::printf(d->wait_here ? " .WAIT %s" : " %s", dep_name(d));
  bool first = true;
  for (const dep* d = deps; d != nullptr; d = d->next)
    if (d->ignore_mtime) {
      if (first) std::fputs(" |", stdout);
      std::printf(d->wait_here ? " .WAIT %s" : " %s", dep_name(d));
      first = false;
    }
  std::putchar('\n');
}

void print_file_data_base() {
  std::puts("\n# Files");
  for_each_file([](file* f) {
    // Built-in records are hidden while built-in rules are off.
    if (no_builtin_rules_flag && f->builtin) return;
    // The builtin test above looks at the first entry and decides for the whole chain.
    for (file* e = f; e != nullptr; e = e->prev) print_file(e);
  });
  std::fputs("\n# files hash-table stats:\n# ", stdout);
  hash_print_stats(&files, stdout);
}

void verify_file_data_base() {
  for_each_file([](file* f) {
    for (file* e = f; e != nullptr; e = e->prev) verify_file(e);
  });
}

// ---------------------------------------------------------------------------
// Prerequisite lists.

namespace {

// `.WAIT` is no prerequisite: it marks the one after it, which the walk does
// not start before all those ahead of it are done.
dep* take_waits(dep* deps) {
  bool wait = false;
  dep** link = &deps;
  while (dep* d = *link) {
    if (!d->need_2nd_expansion && std::strcmp(d->name, ".WAIT") == 0) {
      *link = d->next;
      free_dep(d);
      wait = true;
      continue;
    }
    d->wait_here = wait;
    wait = false;
    link = &d->next;
  }
  return deps;
}

}  // namespace

dep* split_prereqs(char* p) {
  dep* new_deps =
      take_waits(static_cast<dep*>(parse_file_seq(&p, sizeof(dep), SC_BAR, nullptr, 0)));
  if (*p == '\0') return new_deps;

  // Everything after the bar is order-only.
  ++p;
  dep* ood = take_waits(static_cast<dep*>(parse_file_seq(&p, sizeof(dep), SC_NULL, nullptr, 0)));
  if (ood == nullptr) return new_deps;
  for (dep* d = ood; d != nullptr; d = d->next) d->ignore_mtime = 1;
  if (new_deps == nullptr) return ood;
  dep* last = new_deps;
  while (last->next != nullptr) last = last->next;
  last->next = ood;
  return new_deps;
}

dep* enter_prereqs(dep* deps, const char* stem) {
  if (deps == nullptr) return nullptr;

  if (stem != nullptr) {
    std::string name;
    dep** link = &deps;
    while (dep* d = *link) {
      // A text held back for secondary expansion gets its stem later.
      if (!d->need_2nd_expansion) {
        name.assign(d->name);
        char* percent = find_percent(name.data());
        if (percent != nullptr) {
          // find_percent may have dropped quoting backslashes: keep the
          // shortened text.
          std::size_t at = static_cast<std::size_t>(percent - name.data());
          name.resize(std::strlen(name.c_str()));
          name.replace(at, 1, stem);
          if (name.empty()) {
            *link = d->next;
            free_dep(d);
            continue;
          }
          d->name = strcache_add_len(name.data(), name.size());
        }
      }
      d->stem = stem;
      d->staticpattern = 1;
      link = &d->next;
    }
    if (deps == nullptr) return nullptr;
  }

  for (dep* d = deps; d != nullptr; d = d->next) {
    if (d->need_2nd_expansion) continue;
    d->file = lookup_or_enter_file(d->name);
    d->staticpattern = 0;
    d->name = nullptr;
  }
  return deps;
}

namespace {

// F's own .EXTRA_PREREQS, else the global one; set GLOBAL to say which.
variable* extra_prereqs_var(const file* f, bool* global) {
  static const char name[] = ".EXTRA_PREREQS";
  constexpr std::size_t len = sizeof name - 1;
  *global = false;
  if (f->variables != nullptr)
    if (variable* v = lookup_variable_in_set(name, len, f->variables->set)) return v;
  *global = true;
  return lookup_variable_in_set(name, len, &global_variable_set);
}

}  // namespace

void add_extra_prereqs(file* f) {
  if (f->extras_added) return;
  f->extras_added = 1;
  if (!f->is_target && f->cmds == nullptr) return;

  bool global = false;
  variable* v = extra_prereqs_var(f, &global);
  if (v == nullptr || v->value[0] == '\0') return;

  char* text = v->recursive ? recursively_expand_for_file(v, f) : xstrdup(v->value);
  dep* extras = enter_prereqs(split_prereqs(text), nullptr);
  std::free(text);

  // A global list does not apply to the files it names, which would
  // otherwise depend on each other; no file depends on itself.
  bool named = false;
  for (dep* d = extras; d != nullptr; d = d->next) named |= d->file == f;
  dep** tail = &f->deps;
  while (*tail != nullptr) tail = &(*tail)->next;
  for (dep* d = extras; d != nullptr;) {
    dep* next = d->next;
    if (d->file == f || (global && named)) {
      free_dep(d);
    } else {
      d->extra = 1;
      d->next = nullptr;
      *tail = d;
      tail = &d->next;
    }
    d = next;
  }
}

// Replaces each held-back text in F's prerequisites with the names it expands to, at the same
// place in the list. Entries already tied to a file stay as they are.
void expand_deps(file* f) {
  f->updating = 0;
  const char* file_stem = f->stem;
  bool initialized = false;

  dep** link = &f->deps;
  while (dep* d = *link) {
    if (d->name == nullptr || !d->need_2nd_expansion) {
      link = &d->next;
      continue;
    }

    char* text = const_cast<char*>(d->name);
    if (d->staticpattern) {
      // In a static pattern rule '%' stands for the stem: $*.
      std::string t;
      for (const char* p = text; *p != '\0'; ++p) {
        if (*p == '%')
          t += "$*";
        else
          t += *p;
      }
      std::free(text);
      text = xstrndup(t.data(), t.size());
      // The old text has just been freed, so the entry must point at the new one.
      d->name = text;
      d->staticpattern = 0;
    }

    if (!initialized) {
      // Done once, and only for files that do have text to expand.
      initialize_file_variables(f, 0);
      initialized = true;
    }

    // $* is taken from the file's stem, so the prerequisite's own stem is lent to F for this
    // expansion and the old one put back afterwards. The variables are set again for each text
    // because the stem can differ.
    if (d->stem != nullptr) f->stem = d->stem;
    set_file_variables(f);
    // The expansion lives in the shared buffer, which parsing names may
    // reuse (tilde expansion): take a private copy.
    char* expanded = xstrdup(variable_expand_for_file(text, f));
    f->stem = file_stem;
    std::free(text);
    d->name = nullptr;

    // The new names may contain a '%' of their own, which takes the same stem. A null stem leaves
    // them alone.
    dep* new_deps = enter_prereqs(split_prereqs(expanded), d->stem);
    std::free(expanded);

    // Read before free_dep releases the entry.
    dep* next = d->next;
    free_dep(d);
    // A text that expands to nothing just disappears from the list.
    if (new_deps == nullptr) {
      *link = next;
      continue;
    }
    *link = new_deps;
    dep* last = new_deps;
    while (last->next != nullptr) last = last->next;
    last->next = next;
    // Go on behind the new names, which are already entered. With a, T, b and T giving x y, the
    // list becomes a x y b and the walk continues at b.
    link = &last->next;
  }
}

// ---------------------------------------------------------------------------
// Timestamps.

FILE_TIMESTAMP file_timestamp_cons(const char* fname, std::int64_t sec, long ns) {
  if (const FILE_TIMESTAMP t = representable_timestamp(sec, ns); t != TIMESTAMP_UNKNOWN) return t;

  // Out of range: the nearest time that can be held, so that the file still
  // compares as very old or very new.
  const FILE_TIMESTAMP substitute =
      sec < 0 ? timestamp_of(0, 0) : timestamp_of(TIMESTAMP_MAX_SECONDS, 999999999);
  char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
  file_timestamp_sprintf(buf, substitute);
  error(NILF, "%s: Timestamp out of range; substituting %s", fname ? fname : "Current time", buf);
  return substitute;
}

FILE_TIMESTAMP file_timestamp_now() {
  long ns = 0;
  const std::int64_t sec = os_time_now(&ns);
  return file_timestamp_cons(nullptr, sec, ns);
}

void file_timestamp_sprintf(char* p, FILE_TIMESTAMP ts) {
  const std::int64_t secs = timestamp_seconds(ts);
  const long ns = timestamp_nanoseconds(ts);
  const std::time_t t = static_cast<std::time_t>(secs);
  const std::tm* tm = static_cast<std::int64_t>(t) == secs ? std::localtime(&t) : nullptr;
  int n;
  if (tm != nullptr)
    n = std::snprintf(p, FILE_TIMESTAMP_PRINT_LEN_BOUND, "%04ld-%02d-%02d %02d:%02d:%02d",
                      static_cast<long>(tm->tm_year) + 1900, tm->tm_mon + 1, tm->tm_mday,
                      tm->tm_hour, tm->tm_min, tm->tm_sec);
  else
    n = std::snprintf(p, FILE_TIMESTAMP_PRINT_LEN_BOUND, "%" PRId64, secs);

  // The fraction only when there is one, without its trailing zeros.
  if (ns > 0 && ns <= 999999999 && n > 0 && n < FILE_TIMESTAMP_PRINT_LEN_BOUND - 10) {
    char* f = p + n;
    std::snprintf(f, 11, ".%09ld", ns);
    for (char* e = f + 9; *e == '0'; --e) *e = '\0';
  }
}

}  // namespace vorn
