// Remote execution is not available: every child runs here.
#include <cerrno>

#include "job.h"

namespace vorn {

void remote_setup() {}
void remote_cleanup() {}
int start_remote_job_p(int) { return 0; }
int start_remote_job(char**, char**, int, int*, std::intptr_t*, int*) { return -1; }
int remote_status(int*, int*, int*, int) {
  errno = ECHILD;
  return -1;
}
void block_remote_children() {}
void unblock_remote_children() {}
int remote_kill(std::intptr_t, int) { return -1; }

}  // namespace vorn
