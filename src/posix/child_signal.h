// Shared by the process layer and the job-server wait: both need a SIGCHLD
// handler in place so that a child's end interrupts a sleep.
#ifndef VORN_POSIX_CHILD_SIGNAL_H
#define VORN_POSIX_CHILD_SIGNAL_H

namespace vorn {

// Catch SIGCHLD with HANDLER; stopped children do not raise it, and calls
// it interrupts are restarted.
void catch_child_signal(void (*handler)(int));

}  // namespace vorn

#endif  // VORN_POSIX_CHILD_SIGNAL_H
