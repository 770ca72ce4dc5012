// The job-server pool on Windows: a named semaphore "vorma_semaphore_<pid>"
// whose count is the number of free tokens; its name is what
// --jobserver-auth= passes on, and clients open it by that name.  A wait for a token also covers
// the registered child processes, so that a child of ours that ends (and
// frees its token) wakes us: one wait covers at most 64 objects, hence the
// limit of 63 slots.
#include <windows.h>
#include <process.h>

#include <cstdio>
#include <cstring>

#include "../../jobserver.h"

namespace vorn {

namespace {

HANDLE jobserver_semaphore = nullptr;
char jobserver_semaphore_name[MAX_PATH + 1];
long last_error = 0;
jobserver_child_handles_fn child_handles = nullptr;

}  // namespace

// A semaphore is the one kind of pool here.
int jobserver_style_supported(const char* style) { return std::strcmp(style, "sem") == 0; }

int create_jobserver_semaphore(int tokens, const char* style) {
  if (style != nullptr && !jobserver_style_supported(style)) {
    last_error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  std::snprintf(jobserver_semaphore_name, sizeof jobserver_semaphore_name, "vorma_semaphore_%d",
                _getpid());
  jobserver_semaphore = CreateSemaphoreA(nullptr, tokens, tokens, jobserver_semaphore_name);
  if (jobserver_semaphore == nullptr) {
    last_error = static_cast<long>(GetLastError());
    return 0;
  }
  return 1;
}

int open_jobserver_semaphore(const char* name) {
  HANDLE h = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, name);
  if (h == nullptr) {
    last_error = static_cast<long>(GetLastError());
    return 0;
  }
  free_jobserver_semaphore();
  jobserver_semaphore = h;
  std::snprintf(jobserver_semaphore_name, sizeof jobserver_semaphore_name, "%s", name);
  return 1;
}

void free_jobserver_semaphore() {
  if (jobserver_semaphore != nullptr) {
    CloseHandle(jobserver_semaphore);
    jobserver_semaphore = nullptr;
  }
}

int acquire_jobserver_semaphore() {
  if (jobserver_semaphore == nullptr) return 0;
  return WaitForSingleObject(jobserver_semaphore, 0) == WAIT_OBJECT_0 ? 1 : 0;
}

int release_jobserver_semaphore() {
  if (jobserver_semaphore == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return 0;
  }
  if (!ReleaseSemaphore(jobserver_semaphore, 1, nullptr)) {
    last_error = static_cast<long>(GetLastError());
    return 0;
  }
  return 1;
}

int has_jobserver_semaphore() { return jobserver_semaphore != nullptr; }

// Children find the semaphore by its name.
void jobserver_pass_on(int) {}

const char* get_jobserver_semaphore_name() { return jobserver_semaphore_name; }

int wait_for_semaphore_or_child_process() {
  if (jobserver_semaphore == nullptr) {
    last_error = ERROR_INVALID_HANDLE;
    return -1;
  }
  HANDLE handles[MAXIMUM_WAIT_OBJECTS];
  handles[0] = jobserver_semaphore;
  DWORD count = 1;
  if (child_handles != nullptr)
    count += child_handles(reinterpret_cast<void**>(handles + 1), MAXIMUM_WAIT_OBJECTS - 1);

  // Without the children's handles, look again now and then: the caller
  // reaps what has ended meanwhile.
  const DWORD timeout = child_handles != nullptr ? INFINITE : 50;
  const DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeout);
  if (r == WAIT_OBJECT_0) return 1;
  if (r == WAIT_TIMEOUT) return 0;
  if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + count) return 0;
  if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + count) return r == WAIT_ABANDONED_0 ? 1 : 0;
  last_error = static_cast<long>(GetLastError());
  return -1;
}

long jobserver_last_error() { return last_error; }

unsigned int jobserver_slot_limit() { return MAXIMUM_WAIT_OBJECTS - 1; }

// The fatal-signal handler runs on its own thread and suspends this one;
// nothing to wake.
void jobserver_signal() {}

// A named semaphore goes with its last handle.
void jobserver_emergency_remove() {}

void jobserver_set_child_handles(jobserver_child_handles_fn fn) { child_handles = fn; }

}  // namespace vorn
