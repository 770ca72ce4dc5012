// Modification times read ahead of the walk.
//
// The walk of a large tree that is up to date does little but ask the
// system for the time of every file, one after the other.  The graph is
// known before the walk starts, so the files it will ask about are read
// ahead on several threads first.  The walk takes each answer when it
// comes to the file, as long as nothing of ours has run in between that
// could have changed a file: the answer is then the one it would have had.
// (Processes of others may change files at any time; that was so before.)
#include "prefetch.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "dep.h"
#include "filedef.h"
#include "job.h"
#include "os.h"

namespace vorn {

namespace {

// Below this many files the threads cost more than they save.
constexpr std::size_t MIN_FILES = 512;
// The files a thread takes at a time.
constexpr std::size_t CHUNK = 128;
constexpr unsigned int MAX_THREADS = 8;

// The times read ahead, by slot: slot N of a file is entry N - 1, and
// TIMESTAMP_UNKNOWN says the walk must ask itself.  A file's name changes
// only after its first status query, so a slot stays true to the name it
// was read for.  Slots are given in the order the walk comes to the files
// and kept in blocks, each freed once all its times are taken, so that the
// walk's own allocations reuse the memory.
constexpr std::size_t BLOCK = 1024;
struct block {
  std::unique_ptr<FILE_TIMESTAMP[]> times;
  std::size_t untaken = 0;  // times read ahead that the walk has not taken
};
std::vector<block> blocks;
static_assert(TIMESTAMP_UNKNOWN == 0, "a new block reads as unknown");
std::uint64_t read_at_epoch = 0;

// Files whose time the walk asks with a plain status query.
bool wanted(const file* f) {
  return !f->phony && f->last_mtime == TIMESTAMP_UNKNOWN && !ar_name(f->name);
}

// Give every file reachable from GOALS a slot, in the walk's order: a
// file, then its prerequisites depth first, every entry of a double-colon
// chain in turn.  The names to read go to NAMES by slot (null: none).
// Only the files read ahead keep their slot: the walk takes those.
void collect(const dep* goals, std::vector<const char*>& names) {
  struct frame {
    file* entry;      // the chain entry whose prerequisites are being walked
    const dep* next;  // its next prerequisite, then its also-made files
    bool also_make;
  };
  std::vector<frame> stack;
  std::vector<file*> passed;  // seen, but not read ahead
  auto enter = [&](file* f) {
    if (f == nullptr) return;
    f = follow_renamed(f);
    if (f->prefetch_slot != 0) return;
    names.push_back(wanted(f) ? f->name : nullptr);
    f->prefetch_slot = static_cast<unsigned int>(names.size());
    if (names.back() == nullptr) passed.push_back(f);
    file* first = f->double_colon ? f->double_colon : f;
    stack.push_back({first, first->deps, false});
  };
  for (const dep* g = goals; g != nullptr; g = g->next) {
    enter(g->file);
    while (!stack.empty()) {
      frame& top = stack.back();
      if (top.next != nullptr) {
        file* next = top.next->file;
        top.next = top.next->next;
        enter(next);  // may grow the stack: TOP is not used after
      } else if (!top.also_make) {
        top.also_make = true;
        top.next = top.entry->also_make;
      } else if (top.entry->prev != nullptr) {
        top = {top.entry->prev, top.entry->prev->deps, false};
      } else {
        stack.pop_back();
      }
    }
  }
  for (file* f : passed) f->prefetch_slot = 0;
}

// The answer name_mtime would give for a plain name, or TIMESTAMP_UNKNOWN
// where it would have something to say (an error, a time out of range).
FILE_TIMESTAMP read_mtime(const char* name) {
  file_status st;
  if (stat_retry(name, &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? TIMESTAMP_NONEXISTENT : TIMESTAMP_UNKNOWN;
  return representable_timestamp(st.mtime, st.mtime_ns);
}

FILE_TIMESTAMP* slot_time(std::size_t slot) {
  return &blocks[(slot - 1) / BLOCK].times[(slot - 1) % BLOCK];
}

// How many threads beside this one read times for NAMES.
unsigned int helpers_for(const std::vector<const char*>& names) {
  const unsigned int cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned int>(
      std::clamp<std::size_t>(names.size() / CHUNK, 1, std::min(MAX_THREADS, cores)) - 1);
}

// Read the times of NAMES into their slots, a chunk at a time per thread,
// with HELPERS threads beside this one.
void read_all(const std::vector<const char*>& names, unsigned int helpers) {
  std::atomic<std::size_t> next{0};
  auto work = [&] {
    for (;;) {
      const std::size_t begin = next.fetch_add(CHUNK, std::memory_order_relaxed);
      if (begin >= names.size()) return;
      const std::size_t end = std::min(names.size(), begin + CHUNK);
      for (std::size_t i = begin; i < end; ++i)
        if (names[i] != nullptr) *slot_time(i + 1) = read_mtime(names[i]);
    }
  };
  std::vector<std::thread> threads;
  threads.reserve(helpers);
  os_start_threads_quietly([&] {
    try {
      while (threads.size() < helpers) threads.emplace_back(work);
    } catch (const std::system_error&) {
      // No thread to be had: the work gets done by fewer.
    }
  });
  work();
  for (std::thread& t : threads) t.join();
}

void forget_all() {
  blocks.clear();
  blocks.shrink_to_fit();
}

}  // namespace

void prefetch_mtimes(const dep* goals) {
  // -L follows links one by one, with its own messages.
  if (check_symlink_flag) return;
  std::vector<const char*> names;
  collect(goals, names);
  // Too few to be worth threads: the walk asks as it goes.
  if (names.size() < MIN_FILES) return;
  // In a busy build (no job slot free) the threads would only take CPU
  // from the jobs of others: the walk asks as it goes.
  const unsigned int helpers = borrow_job_slots(helpers_for(names));
  if (helpers == 0) return;

  blocks.resize((names.size() + BLOCK - 1) / BLOCK);
  for (std::size_t b = 0; b < blocks.size(); ++b) {
    blocks[b].times = std::make_unique<FILE_TIMESTAMP[]>(BLOCK);  // all TIMESTAMP_UNKNOWN
    for (std::size_t i = b * BLOCK; i < std::min(names.size(), (b + 1) * BLOCK); ++i)
      if (names[i] != nullptr) ++blocks[b].untaken;
  }
  read_at_epoch = dir_files_created_epoch();
  read_all(names, helpers);
  return_job_slots();
}

bool take_prefetched_mtime(file* f, FILE_TIMESTAMP* mtime) {
  const std::size_t slot = f->prefetch_slot;
  if (slot == 0) return false;
  f->prefetch_slot = 0;
  if (slot > blocks.size() * BLOCK) return false;
  block& b = blocks[(slot - 1) / BLOCK];
  if (b.times == nullptr) return false;
  if (read_at_epoch != dir_files_created_epoch()) {
    // Something of ours ran: every time read ahead is stale.
    forget_all();
    return false;
  }
  const FILE_TIMESTAMP t = *slot_time(slot);
  if (--b.untaken == 0) b.times.reset();
  if (t == TIMESTAMP_UNKNOWN) return false;
  *mtime = t;
  return true;
}

}  // namespace vorn
