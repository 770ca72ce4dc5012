// The output lock: one exclusive lock shared by every invocation of a build,
// held around each dump of collected output so that the pieces of different
// jobs never mix.  Its identity travels to nested invocations as a text in
// MAKEFLAGS (--sync-mutex).
//
// Windows: an inheritable mutex, named by its handle ("0x.."), taken through
// a record-lock emulation (w32/compat/posixfcn.cc).  Linux: a write lock on
// byte 0 of a lock file made in the temporary directory, named by its path;
// its creator removes it at exit (posix/outputsync.cc).
#ifndef VORN_OUTPUTSYNC_H
#define VORN_OUTPUTSYNC_H

#include <cstddef>
#include <cstdint>

namespace vorn {

// Take the lock's text received from the parent.  0, or -1 with errno
// EINVAL when the text names no lock (the lock is then made afresh).
int sync_mutex_record(const char* text);
// The lock: the one received, else a new one.  -1 with errno set when none
// can be had.
std::intptr_t create_mutex();
// Write the text that names lock H for nested invocations into BUF.
void sync_mutex_text(std::intptr_t h, char* buf, std::size_t size);
// Wait for the lock / release it: 0, or -1 with errno set.  A request for
// a lock this process already holds returns at once.
int sync_mutex_lock(std::intptr_t h);
int sync_mutex_unlock(std::intptr_t h);
// Forget the lock; the process that created it also removes what it made
// (also done at exit).  A later create_mutex makes a new one.
void sync_mutex_close();
// Async-signal-safe: remove the lock file if we made it.
void sync_mutex_emergency_remove();

}  // namespace vorn

#endif  // VORN_OUTPUTSYNC_H
