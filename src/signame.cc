// Descriptions of signal numbers, for messages about children that died.
#include <csignal>
#include <cstdio>

#include "makeint.h"

namespace vorn {

namespace {

constexpr int NSIG_TABLE = 23;  // signal numbers 0 to 22

const char* sys_siglist[NSIG_TABLE];
const char undoc[] = "unknown signal";

void init_sig(int number, const char* description) {
  if (number > 0 && number < NSIG_TABLE) sys_siglist[number] = description;
}

bool signame_init() {
  for (const char*& s : sys_siglist) s = undoc;
#ifdef _WIN32
  init_sig(2, "Interrupt");
  init_sig(4, "Illegal Instruction");
  init_sig(22, "Aborted");
  init_sig(8, "Floating point exception");
  init_sig(11, "Segmentation fault");
  init_sig(15, "Terminated");
#else
  // The same signals at this system's numbers, and the others a child here
  // commonly dies of.
  init_sig(SIGINT, "Interrupt");
  init_sig(SIGILL, "Illegal Instruction");
  init_sig(SIGABRT, "Aborted");
  init_sig(SIGFPE, "Floating point exception");
  init_sig(SIGSEGV, "Segmentation fault");
  init_sig(SIGTERM, "Terminated");
# ifdef SIGHUP
  init_sig(SIGHUP, "Hangup");
# endif
# ifdef SIGQUIT
  init_sig(SIGQUIT, "Quit");
# endif
# ifdef SIGKILL
  init_sig(SIGKILL, "Killed");
# endif
# ifdef SIGBUS
  init_sig(SIGBUS, "Bus error");
# endif
# ifdef SIGPIPE
  init_sig(SIGPIPE, "Broken pipe");
# endif
#endif
  return true;
}

}  // namespace

const char* strsignal(int sig) {
  static bool sig_initted = signame_init();
  (void)sig_initted;
  if (sig > 0 && sig < NSIG_TABLE) return sys_siglist[sig];
  static char buf[28];
  std::snprintf(buf, sizeof buf, "Signal %d", sig);
  return buf;
}

}  // namespace vorn
