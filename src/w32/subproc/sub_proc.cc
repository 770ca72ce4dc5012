// The process layer on Windows: children started with CreateProcessW, the
// program found along the child's own search path with the executable
// extensions (and "#!" lines naming an interpreter), and one
// WaitForMultipleObjects over every registered child.  Every child joins
// one job object, so that an interrupted build can end its children's
// children as well.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "../../debug.h"
#include "../../jobserver.h"
#include "../../makeint.h"
#include "../../sub_proc.h"
#include "../../variable.h"
#include "../wide.h"
#include "sub_proc.h"

namespace vorn {

namespace {

// One child from before its start until process_cleanup frees it; a proc_handle is this record's
// address as an integer. In each sv_ pair, [0] is our end and [1] is the end handed to the child.
struct sub_process : proc_outcome {
  HANDLE sv_stdin[2];
  HANDLE sv_stdout[2];
  HANDLE sv_stderr[2];
  int using_pipes;
  char* inp;
  DWORD incnt;
  char* outp;
  DWORD outcnt;
  char* errp;
  DWORD errcnt;
  // Holds the process HANDLE, not the system's process number. 0 means that no process was
  // started.
  std::intptr_t pid;
};

// Slots 0 to proc_index - 1 are filled without gaps. Leaving the table does not free a record;
// process_cleanup does that.
sub_process* proc_array[MAXIMUM_WAIT_OBJECTS];
unsigned int proc_index = 0;
// Counts the registered records whose start failed: pid is 0 and exit_code is not.
unsigned int fake_exits_pending = 0;
// Signalled while fake exits are pending, so that a job-server wait over
// the children's handles wakes up for them too.
HANDLE fake_exit_event = nullptr;

// Both values count as "no handle", since CreateFileW reports failure with INVALID_HANDLE_VALUE
// while other calls and a zeroed record give null.
bool valid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

// The job object of our children: created with the first one, never ended
// by closing (a process a recipe leaves running on purpose stays after a
// normal exit), and a child may leave it when it asks to.
HANDLE children_job = nullptr;
// Tells "not tried yet" from "tried and failed", which both leave children_job null. A failed
// creation is not repeated.
bool children_job_tried = false;

HANDLE job_for_children() {
  if (children_job_tried) return children_job;
  children_job_tried = true;
  children_job = ::CreateJobObjectW(nullptr, nullptr);
  if (children_job == nullptr) return nullptr;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
  std::memset(&limits, 0, sizeof limits);
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_BREAKAWAY_OK;
  ::SetInformationJobObject(children_job, JobObjectExtendedLimitInformation, &limits,
                            sizeof limits);
  return children_job;
}

// The exit code of what the job's end terminates: the one Ctrl-C gives.
constexpr DWORD ended_by_interrupt = 0xC000013Aul;

// Maps both non-records, 0 and INVALID_PROC_HANDLE, to null, so that callers need a single test.
sub_process* as_record(proc_handle h) {
  return (h == 0 || h == INVALID_PROC_HANDLE) ? nullptr : reinterpret_cast<sub_process*>(h);
}

// Brings the event in line with fake_exits_pending, so it has to run after each change of that
// count. The event is manual-reset: it stays signalled over several waits until the count is back
// at 0. Without an event, child_handles simply leaves it out.
void note_fake_exits() {
  if (fake_exit_event == nullptr) fake_exit_event = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (fake_exit_event == nullptr) return;
  if (fake_exits_pending != 0)
    ::SetEvent(fake_exit_event);
  else
    ::ResetEvent(fake_exit_event);
}

// The handles a job-server wait covers besides the semaphore.
unsigned int child_handles(void** handles, unsigned int max) {
  unsigned int n = 0;
  // The event needs no slot beyond those of the children: while a fake exit is pending, its own
  // record has no process handle and is passed over below.
  if (fake_exits_pending != 0 && fake_exit_event != nullptr && n < max)
    handles[n++] = fake_exit_event;
  for (unsigned int i = 0; i < proc_index && n < max; ++i)
    if (valid(reinterpret_cast<HANDLE>(proc_array[i]->pid)))
      handles[n++] = reinterpret_cast<HANDLE>(proc_array[i]->pid);
  return n;
}

// Closes the gap by shifting and so keeps the order of registration. Removing index 1 from {a, b,
// c} leaves {a, c}. The index must be below proc_index, as the count drops in any case.
void remove_at(unsigned int i) {
  for (unsigned int j = i; j + 1 < proc_index; ++j) proc_array[j] = proc_array[j + 1];
  --proc_index;
}

// Makes a zeroed record around the child's three handles. On success the record holds them; on
// INVALID_PROC_HANDLE they are still the caller's to close.
proc_handle process_init_fd(HANDLE stdinh, HANDLE stdouth, HANDLE stderrh) {
  sub_process* p = static_cast<sub_process*>(std::calloc(1, sizeof(sub_process)));
  if (p == nullptr) return INVALID_PROC_HANDLE;
  p->sv_stdin[0] = p->sv_stdout[0] = p->sv_stderr[0] = INVALID_HANDLE_VALUE;
  p->sv_stdin[1] = stdinh;
  p->sv_stdout[1] = stdouth;
  p->sv_stderr[1] = stderrh;
  return reinterpret_cast<proc_handle>(p);
}

int process_register(proc_handle h) {
  // The first registration hooks child_handles into the job server. Until then its wait has no
  // child handles to cover and looks again every 50 ms.
  static bool installed = false;
  if (!installed) {
    jobserver_set_child_handles(child_handles);
    installed = true;
  }
  // One wait covers at most MAXIMUM_WAIT_OBJECTS handles, so the table holds no more than that. On
  // 0 the record has not been entered.
  if (proc_index >= MAXIMUM_WAIT_OBJECTS) return 0;
  proc_array[proc_index++] = reinterpret_cast<sub_process*>(h);
  return 1;
}

// An inheritable duplicate of H; when there is none to duplicate (no
// console), of the null device opened with ACCESS.
HANDLE dup_inheritable(HANDLE h, DWORD access, DWORD* err) {
  HANDLE self = ::GetCurrentProcess();
  HANDLE out = INVALID_HANDLE_VALUE;
  if (::DuplicateHandle(self, h, self, &out, 0, TRUE, DUPLICATE_SAME_ACCESS)) return out;
  *err = ::GetLastError();
  // Only a missing handle is replaced by the null device; other failures go back to the caller
  // with their code in *err. If the null device fails too, *err still holds ERROR_INVALID_HANDLE.
  if (*err != ERROR_INVALID_HANDLE) return INVALID_HANDLE_VALUE;
  HANDLE nul = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!valid(nul)) return INVALID_HANDLE_VALUE;
  // The handle from CreateFileW is not inheritable, so it is duplicated once more and then closed.
  if (!::DuplicateHandle(self, nul, self, &out, 0, TRUE, DUPLICATE_SAME_ACCESS))
    out = INVALID_HANDLE_VALUE;
  ::CloseHandle(nul);
  return out;
}

// Takes the first entry spelled "PATH=" or "Path="; other spellings are passed over. The result
// points into ENVP, and "PATH=" with nothing after it yields an empty string, not null.
const char* env_search_path(char** envp) {
  if (envp == nullptr) return nullptr;
  for (char** e = envp; *e != nullptr; ++e)
    if (std::strncmp(*e, "PATH=", 5) == 0 || std::strncmp(*e, "Path=", 5) == 0) return *e + 5;
  return nullptr;
}

// The file NAME along PATH_VAR (null: where the system looks by default)
// into *FULL; false when it is not there.
bool search_path(const wchar_t* path_var, const std::wstring& name, std::wstring* full) {
  // With no buffer the call returns the size needed, terminator included; the second call returns
  // the length without it. For "C:\a.exe" that is 9, then 8, so a second result of 9 or more means
  // that the answer changed in between.
  const DWORD need = ::SearchPathW(path_var, name.c_str(), nullptr, 0, nullptr, nullptr);
  if (need == 0) return false;
  full->assign(need, L'\0');
  const DWORD n = ::SearchPathW(path_var, name.c_str(), nullptr, need, full->data(), nullptr);
  if (n == 0 || n >= need) return false;
  full->resize(n);
  return true;
}

// Find EXEC_PATH with the executable extensions, first along PATH_VAR and
// then where the system looks by default; its full name goes to *FULL in
// UTF-8.  The open file or invalid.
HANDLE find_file(const char* exec_path, const char* path_var, std::string* full) {
  static const char* const extensions[] = {".exe", ".cmd", ".bat", "", ".com"};
  const std::wstring wpath_var = path_var != nullptr ? to_wide(path_var) : std::wstring();
  std::wstring found;
  // The extension is the outer loop: for "foo", a foo.exe in the system's default places wins over
  // a foo.bat along PATH_VAR. The bare name comes fourth, so "foo.exe" is first tried as
  // "foo.exe.exe".
  for (const char* ext : extensions) {
    const std::wstring fname = to_wide(std::string(exec_path) + ext);
    if (!(path_var != nullptr && search_path(wpath_var.c_str(), fname, &found)) &&
        !search_path(nullptr, fname, &found))
      continue;
    *full = to_utf8(found);
    HANDLE h = ::CreateFileW(wide_path(full->c_str()).c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    // A file that is found but cannot be opened does not end the search; the next extension gets
    // its turn.
    if (valid(h)) return h;
  }
  full->clear();
  return INVALID_HANDLE_VALUE;
}

bool is_batch_name(const char* name) {
  std::size_t len = std::strlen(name);
  // The length must exceed 4, so a file named just ".bat" does not count.
  return len > 4 && (str_icmp(name + len - 4, ".bat") == 0 || str_icmp(name + len - 4, ".cmd") == 0);
}

// Create the process suspended, so that it joins the job before it can
// start anything of its own, then let it run.  A process that cannot join
// (an enclosing job that forbids it) runs all the same.
bool start_in_job(const char* program, const std::string& command_line, const std::string* envblk,
                  STARTUPINFOW* si, PROCESS_INFORMATION* pi) {
  const std::wstring wprogram = program != nullptr ? to_wide(program) : std::wstring();
  // CreateProcessW may write into the command line, so it gets a buffer of its own that can be
  // changed.
  std::wstring wcommand = to_wide(command_line);
  std::wstring wenv = envblk != nullptr ? to_wide(*envblk) : std::wstring();
  std::memset(pi, 0, sizeof *pi);
  // TRUE lets the child inherit every inheritable handle we hold, not only its three standard
  // ones. Handles meant for us alone must have that flag off.
  if (!::CreateProcessW(program != nullptr ? wprogram.c_str() : nullptr, wcommand.data(), nullptr,
                        nullptr, TRUE, CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT,
                        envblk != nullptr ? wenv.data() : nullptr, nullptr, si, pi))
    return false;
  if (HANDLE job = job_for_children()) ::AssignProcessToJobObject(job, pi->hProcess);
  ::ResumeThread(pi->hThread);
  return true;
}

// Works out what to run, builds the command line and environment, and starts the child. On 0 the
// record has its process and the child's ends are closed here. On -1 those ends stay open and the
// caller must close them; pid is still 0.
int process_begin(proc_handle h, char** argv, char** envp, const char* exec_path,
                  const char* as_user) {
  sub_process* p = as_record(h);
  const char* path_var = env_search_path(envp);

  std::string full;
  std::string interpreter;
  const char* shell_name = nullptr;
  const char* exec_fname = nullptr;
  std::string joined;
  char* joined_argv[2] = {nullptr, nullptr};
  char** args = argv;
  char* saved_argv0 = nullptr;
  bool pass_path = false;

  HANDLE exec_handle = find_file(exec_path, path_var, &full);
  if (valid(exec_handle)) {
    char buf[260];
    DWORD got = 0;
    // Reads at most 259 bytes, which leaves room for the terminator set below. The start of the
    // file is enough to tell a "#!" script from a program.
    BOOL ok = ::ReadFile(exec_handle, buf, sizeof buf - 1, &got, nullptr);
    if (!ok || got < 2) {
      p->last_err = static_cast<long>(::GetLastError());
      p->lerrno = PROC_ERR_IO;
      ::CloseHandle(exec_handle);
      return -1;
    }
    ::CloseHandle(exec_handle);
    buf[got] = '\0';
    if (buf[0] == '#' && buf[1] == '!') {
      char* line = buf + 2;
      // Cutting at LF and then at CR handles both line endings. Only what follows the last slash
      // is kept: "#!/bin/sh -e" gives "sh -e", to be looked up by the system instead of at its
      // Unix location.
      line[std::strcspn(line, "\n")] = '\0';
      line[std::strcspn(line, "\r")] = '\0';
      const char* slash = std::strrchr(line, '/');
      interpreter = slash ? slash + 1 : line;
      shell_name = interpreter.c_str();
      exec_fname = full.c_str();
    } else {
      exec_fname = full.c_str();
      pass_path = true;
      if (is_batch_name(full.c_str()) && full.find_first_of(" \t") != std::string::npos &&
          str_icmp(exec_path, argv[0]) == 0) {
        // Process creation mishandles such batch names: let it search.
        saved_argv0 = argv[0];
        // With no program name passed, the command line must carry the full path, which
        // make_command_line quotes because of its blank.
        argv[0] = full.data();
        pass_path = false;
      }
    }
  } else if (exec_path[0] == '/') {
    // A Unix-style absolute name that does not exist here: the shell may
    // know what it means.
    char* shell = variable_expand("$(SHELL)");
    interpreter = shell;
    shell_name = interpreter.c_str();
    exec_fname = "-c";
    // The whole command becomes one argument: "/bin/ls" and "-l" are joined to "/bin/ls -l", and
    // make_command_line quotes it after "-c" because it contains a blank.
    for (char** a = argv; *a != nullptr; ++a) {
      if (a != argv) joined += ' ';
      joined += *a;
    }
    joined_argv[0] = joined.data();
    args = joined_argv;
  } else {
    // Nothing was found: the command line goes out as given, and CreateProcessW does its own
    // search and reports the failure if there is one.
    exec_fname = nullptr;
  }

  std::string command_line = shell_name ? make_command_line(shell_name, exec_fname, args)
                                        : make_command_line(nullptr, nullptr, args);
  if (saved_argv0 != nullptr) argv[0] = saved_argv0;

  std::string envblk;
  if (envp != nullptr && !arr2envblk(envp, &envblk)) {
    p->lerrno = PROC_ERR_NOMEM;
    return -1;
  }

  if (as_user != nullptr) return -1;  // running as another user is not supported

  STARTUPINFOW si;
  ::GetStartupInfoW(&si);
  // Our own startup data serves as the base. The flags are replaced so that only the three handles
  // count, and the reserved fields are cleared as process creation demands.
  si.dwFlags = STARTF_USESTDHANDLES;
  si.lpReserved = nullptr;
  si.lpDesktop = nullptr;
  si.lpTitle = nullptr;
  si.cbReserved2 = 0;
  si.lpReserved2 = nullptr;
  si.hStdInput = p->sv_stdin[1];
  si.hStdOutput = p->sv_stdout[1];
  si.hStdError = p->sv_stderr[1];

  // A full name is passed only for a program run directly. With null, CreateProcessW takes the
  // program from the first word of the command line, which is how an interpreter is found.
  const char* create_path = (shell_name == nullptr && pass_path) ? full.c_str() : nullptr;
  DB(DBG_JOBS, ("CreateProcess(%s,%s,...)\n", create_path ? create_path : "NULL",
                command_line.c_str()));

  PROCESS_INFORMATION pi;
  if (!start_in_job(create_path, command_line, envp ? &envblk : nullptr, &si, &pi)) {
    p->last_err = static_cast<long>(::GetLastError());
    p->lerrno = PROC_ERR_CREATE;
    std::fprintf(stderr, "process_begin: CreateProcess(%s, %s, ...) failed.\n",
                 create_path ? create_path : "NULL", command_line.c_str());
    return -1;
  }

  p->pid = reinterpret_cast<std::intptr_t>(pi.hProcess);
  ::CloseHandle(pi.hThread);
  // The child has its own copies now. If we kept the write end of a pipe open, reading from it
  // would never reach the end.
  for (HANDLE* ch : {&p->sv_stdin[1], &p->sv_stdout[1], &p->sv_stderr[1]}) {
    if (valid(*ch)) ::CloseHandle(*ch);
    *ch = INVALID_HANDLE_VALUE;
  }
  p->lerrno = 0;
  return 0;
}

// Completes a record that has left the table: closes our ends and stores how the child ended.
// After a failed start pid is 0, so the wait fails and lerrno and last_err are overwritten, but
// exit_code keeps the value process_easy gave it.
void collect(sub_process* p) {
  for (HANDLE* ph : {&p->sv_stdin[0], &p->sv_stdout[0], &p->sv_stderr[0]})
    if (valid(*ph)) {
      ::CloseHandle(*ph);
      *ph = INVALID_HANDLE_VALUE;
    }
  HANDLE proc = reinterpret_cast<HANDLE>(p->pid);
  DWORD code = 0;
  // Waiting first makes sure that the code is the final one and not that of a process still
  // running.
  if (::WaitForSingleObject(proc, INFINITE) == WAIT_FAILED || !::GetExitCodeProcess(proc, &code)) {
    p->lerrno = PROC_ERR_SYSCALL;
    p->last_err = static_cast<long>(::GetLastError());
    return;
  }
  // 0xC000013A is stored as SIGINT with exit_code left alone; a code of 2 is stored as exit_code
  // 2.
  if (code == ended_by_interrupt)  // by Ctrl-C, or by the job's end
    p->signal = SIGINT;
  else
    p->exit_code = static_cast<int>(code);
}

}  // namespace

// Starts ARGV with our standard input and with OUTFD and ERRFD, where a negative number means our
// own stream. INVALID_PROC_HANDLE is returned only when no record could be set up; a command that
// fails to start still gets a registered record, and process_wait_for_any delivers it.
proc_handle process_easy(char** argv, char** envp, int outfd, int errfd) {
  // Checked before anything is started, so that the registration at the end finds a free slot.
  if (proc_index >= MAXIMUM_WAIT_OBJECTS) {
    DB(DBG_JOBS, ("process_easy: All process slots used up\n"));
    return INVALID_PROC_HANDLE;
  }

  DWORD e = 0;
  HANDLE hIn = dup_inheritable(::GetStdHandle(STD_INPUT_HANDLE), GENERIC_READ, &e);
  if (!valid(hIn)) {
    std::fprintf(stderr, "process_easy: DuplicateHandle(In) failed (e=%ld)\n", static_cast<long>(e));
    return INVALID_PROC_HANDLE;
  }
  HANDLE out = outfd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(outfd))
                          : ::GetStdHandle(STD_OUTPUT_HANDLE);
  HANDLE hOut = dup_inheritable(out, GENERIC_WRITE, &e);
  if (!valid(hOut)) {
    std::fprintf(stderr, "process_easy: DuplicateHandle(Out) failed (e=%ld)\n",
                 static_cast<long>(e));
    ::CloseHandle(hIn);
    return INVALID_PROC_HANDLE;
  }
  HANDLE err = errfd >= 0 ? reinterpret_cast<HANDLE>(::_get_osfhandle(errfd))
                          : ::GetStdHandle(STD_ERROR_HANDLE);
  HANDLE hErr = dup_inheritable(err, GENERIC_WRITE, &e);
  if (!valid(hErr)) {
    std::fprintf(stderr, "process_easy: DuplicateHandle(Err) failed (e=%ld)\n",
                 static_cast<long>(e));
    ::CloseHandle(hIn);
    ::CloseHandle(hOut);
    return INVALID_PROC_HANDLE;
  }

  proc_handle h = process_init_fd(hIn, hOut, hErr);
  if (h == INVALID_PROC_HANDLE) {
    ::CloseHandle(hIn);
    ::CloseHandle(hOut);
    ::CloseHandle(hErr);
    return h;
  }
  sub_process* p = as_record(h);
  if (process_begin(h, argv, envp, argv[0], nullptr) != 0) {
    // Reported through the next wait like any finished child.
    ++fake_exits_pending;
    // exit_code must not be 0, as process_wait_for_any knows a failed start by that and a pid of
    // 0. Error 2, file not found, becomes exit code 2; an unknown error becomes -1.
    if (p->last_err == 0) p->last_err = -1;
    p->exit_code = static_cast<int>(p->last_err);
    // After a failed start nobody else closes these: collect handles only our ends, and
    // process_cleanup closes the pairs only when using_pipes is set.
    for (HANDLE* ch : {&p->sv_stdin[1], &p->sv_stdout[1], &p->sv_stderr[1]}) {
      if (valid(*ch)) ::CloseHandle(*ch);
      *ch = INVALID_HANDLE_VALUE;
    }
    note_fake_exits();
  }
  process_register(h);
  return h;
}

// Takes one finished child out of the table and returns its record, which the caller must still
// give to process_cleanup. With BLOCK 0 it only looks. It returns 0 when nothing is registered,
// nothing has ended or the wait failed; *status tells a timeout from a failure.
proc_handle process_wait_for_any(int block, unsigned long* status) {
  *status = WAIT_TIMEOUT;
  if (proc_index == 0) return 0;

  unsigned int which = proc_index;
  // Failed starts go first: they have no handle to wait on, and a null one would make the wait
  // below fail for all children.
  if (fake_exits_pending != 0) {
    for (unsigned int i = 0; i < proc_index; ++i)
      if (proc_array[i]->exit_code != 0 && proc_array[i]->pid == 0) {
        which = i;
        break;
      }
    if (which < proc_index) {
      --fake_exits_pending;
      note_fake_exits();
      *status = WAIT_OBJECT_0;
    }
  }
  if (which == proc_index) {
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    for (unsigned int i = 0; i < proc_index; ++i)
      handles[i] = reinterpret_cast<HANDLE>(proc_array[i]->pid);
    // Handles are in table order, so the result maps straight to a slot: WAIT_OBJECT_0 + 2 is
    // proc_array[2]. If several have ended, the lowest slot, the one registered first, is
    // reported.
    DWORD r = ::WaitForMultipleObjects(proc_index, handles, FALSE, block ? INFINITE : 0);
    *status = r;
    if (r == WAIT_TIMEOUT || r == WAIT_FAILED) return 0;
    if (r >= WAIT_ABANDONED_0 && r < WAIT_ABANDONED_0 + proc_index)
      which = r - WAIT_ABANDONED_0;
    else
      which = r - WAIT_OBJECT_0;
    if (which >= proc_index) {
      *status = WAIT_FAILED;
      return 0;
    }
  }

  sub_process* p = proc_array[which];
  remove_at(which);
  collect(p);
  return reinterpret_cast<proc_handle>(p);
}

// Never returns null: a handle without a record gets a constant outcome carrying
// ERROR_INVALID_HANDLE. Otherwise the pointer leads into the record itself and ends with
// process_cleanup.
const proc_outcome* process_outcome(proc_handle h) {
  static constexpr proc_outcome no_record = {1, 0, ERROR_INVALID_HANDLE, 0, 0};
  const sub_process* p = as_record(h);
  return p ? p : &no_record;
}

void process_cleanup(proc_handle h) {
  sub_process* p = as_record(h);
  if (p == nullptr) return;
  // A record may be dropped before any wait has returned it. It then leaves the table here, and a
  // failed start also leaves the count, or a later wait would look for a record that is gone.
  for (unsigned int i = 0; i < proc_index; ++i)
    if (proc_array[i] == p) {
      if (p->pid == 0 && p->exit_code != 0 && fake_exits_pending != 0) --fake_exits_pending;
      remove_at(i);
      note_fake_exits();
      break;
    }
  if (p->using_pipes)
    for (HANDLE* ph : {&p->sv_stdin[0], &p->sv_stdin[1], &p->sv_stdout[0], &p->sv_stdout[1],
                       &p->sv_stderr[0], &p->sv_stderr[1]})
      if (valid(*ph)) ::CloseHandle(*ph);
  // Closing the handle does not end the process; a child still running goes on unobserved.
  if (valid(reinterpret_cast<HANDLE>(p->pid))) ::CloseHandle(reinterpret_cast<HANDLE>(p->pid));
  std::free(p->inp);
  std::free(p->outp);
  std::free(p->errp);
  std::free(p);
}

// The signal is noted before the attempt and stays even if ending the process fails. SIG also
// serves as the exit code, so collect later stores the same number in exit_code.
int process_kill(proc_handle h, int sig) {
  sub_process* p = as_record(h);
  if (p == nullptr) return 0;
  p->signal = sig;
  return ::TerminateProcess(reinterpret_cast<HANDLE>(p->pid), static_cast<UINT>(sig)) ? 1 : 0;
}

// The record's address serves as the id; it is not the system's process number and may be used
// again once the record is freed.
std::intptr_t process_id(proc_handle h) { return h; }

// Counts failed starts as well, until a wait returns them or process_cleanup drops them.
unsigned int process_used_slots() { return proc_index; }
unsigned int process_slot_limit() { return MAXIMUM_WAIT_OBJECTS; }

const char* process_error_text(long code) {
  return map_windows32_error_to_string(static_cast<unsigned long>(code));
}

const char* process_start_failure(proc_handle h) {
  sub_process* p = as_record(h);
  // Reads exit_code instead of last_err, because collect overwrites last_err for a child that
  // never started. Null means that there is a process or no recorded error.
  return (p && p->pid == 0 && p->lerrno != 0) ? map_windows32_error_to_string(p->exit_code)
                                              : nullptr;
}

// The interrupt runs on a thread of its own here and never returns to the
// read, so a plain read will do.
long process_read_pipe(int fd, void* buf, std::size_t count) {
  return ::_read(fd, buf, static_cast<unsigned int>(count));
}

// Starts ARGV with its output going into a pipe and our input and errors shared. On 0, *readfd is
// the reading end and *h the registered child; on -1 they are -1 and INVALID_PROC_HANDLE, and no
// record remains. No environment is passed, so the child gets ours.
int process_open_pipe(char** argv, int* readfd, proc_handle* h) {
  *readfd = -1;
  *h = INVALID_PROC_HANDLE;

  DWORD e = 0;
  HANDLE hIn = dup_inheritable(::GetStdHandle(STD_INPUT_HANDLE), GENERIC_READ, &e);
  if (!valid(hIn)) {
    error(NILF, "windows32_openpipe: DuplicateHandle(In) failed (e=%ld)\n", static_cast<long>(e));
    return -1;
  }
  HANDLE hErr = dup_inheritable(::GetStdHandle(STD_ERROR_HANDLE), GENERIC_WRITE, &e);
  if (!valid(hErr)) {
    error(NILF, "windows32_openpipe: DuplicateHandle(Err) failed (e=%ld)\n",
          static_cast<long>(e));
    ::CloseHandle(hIn);
    return -1;
  }

  // Makes both ends inheritable, as CreatePipe takes a single setting for the two; the reading end
  // loses the flag again below.
  SECURITY_ATTRIBUTES inherit = {sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE rd = INVALID_HANDLE_VALUE, wr = INVALID_HANDLE_VALUE;
  if (!::CreatePipe(&rd, &wr, &inherit, 0)) {
    error(NILF, "CreatePipe() failed (e=%ld)\n", static_cast<long>(::GetLastError()));
    ::CloseHandle(hIn);
    ::CloseHandle(hErr);
    return -1;
  }
  // Only the child's end is for children.
  ::SetHandleInformation(rd, HANDLE_FLAG_INHERIT, 0);

  proc_handle ph = process_init_fd(hIn, wr, hErr);
  if (ph == INVALID_PROC_HANDLE) {
    error(NILF, "windows32_openpipe(): process_init_fd() failed\n");
    for (HANDLE x : {hIn, hErr, rd, wr}) ::CloseHandle(x);
    return -1;
  }

  if (process_begin(ph, argv, nullptr, argv[0], nullptr) == 0) {
    // process_begin closed the child's ends, the pipe's write end with them.
    process_register(ph);
    *h = ph;
    *readfd = ::_open_osfhandle(reinterpret_cast<intptr_t>(rd), _O_RDONLY | _O_BINARY);
    return 0;
  }

  sub_process* p = as_record(ph);
  // This record was never registered, so no wait will return it. Its handles are closed here
  // because process_cleanup leaves them alone while using_pipes is 0.
  for (HANDLE* ch : {&p->sv_stdin[1], &p->sv_stdout[1], &p->sv_stderr[1]}) {
    if (valid(*ch)) ::CloseHandle(*ch);
    *ch = INVALID_HANDLE_VALUE;
  }
  ::CloseHandle(rd);
  errno = EINVAL;
  process_cleanup(ph);
  return -1;
}

// Returns 0 with a descriptor in *fd, 1 when the file already exists, or else the system's error
// code, such as 5 for access denied. CREATE_NEW tests and creates in one step, so two callers
// cannot both get the same name.
long process_create_exclusive(const char* path, int* fd) {
  HANDLE h = ::CreateFileW(wide_path(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_TEMPORARY,
                           nullptr);
  if (!valid(h)) {
    DWORD e = ::GetLastError();
    return (e == ERROR_FILE_EXISTS || e == ERROR_ALREADY_EXISTS) ? 1 : static_cast<long>(e);
  }
  // On success the descriptor takes the handle over and closing it closes both; only after a
  // failure is the handle closed directly.
  int f = ::_open_osfhandle(reinterpret_cast<intptr_t>(h), _O_WRONLY | _O_BINARY);
  if (f < 0) {
    ::CloseHandle(h);
    return ERROR_INVALID_HANDLE;
  }
  *fd = f;
  return 0;
}

fatal_signal_disposition process_fatal_signal_arrived(int) {
  // The handler has a thread of its own: it can do the whole job at once.
  return fatal_signal_disposition::run_now;
}

int process_take_fatal_signal() { return 0; }

void process_default_signal(int sig) { ::signal(sig, SIG_DFL); }

// Must be called on the thread that is meant. GetCurrentThread gives a pseudo handle that stands
// for whichever thread uses it, so only the duplicate can name this thread from another one. The
// caller ends it with process_close_thread.
std::intptr_t process_main_thread(long* err) {
  HANDLE h = nullptr;
  *err = 0;
  if (!::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &h,
                         0, FALSE, DUPLICATE_SAME_ACCESS)) {
    *err = static_cast<long>(::GetLastError());
    return 0;
  }
  return reinterpret_cast<std::intptr_t>(h);
}

long process_suspend_thread(std::intptr_t t) {
  HANDLE h = reinterpret_cast<HANDLE>(t);
  // A signal raised on the main thread itself must not stop it.
  if (::GetThreadId(h) == ::GetCurrentThreadId()) return 0;
  DWORD n = ::SuspendThread(h);
  // The result is the number of suspensions before this one, so 0 means that the thread was
  // running; -1 is a failure.
  return n == static_cast<DWORD>(-1) ? -1 : static_cast<long>(n);
}

void process_close_thread(std::intptr_t t) { ::CloseHandle(reinterpret_cast<HANDLE>(t)); }

void process_kill_all_now() {
  // The job goes first and takes the children's own children along. The loop then ends registered
  // children directly, which also reaches those that could not join the job.
  process_end_all_jobs(false);
  for (unsigned int i = 0; i < proc_index; ++i)
    if (valid(reinterpret_cast<HANDLE>(proc_array[i]->pid)))
      ::TerminateProcess(reinterpret_cast<HANDLE>(proc_array[i]->pid), 1);
}

void process_end_all_jobs(bool grace) {
  if (children_job == nullptr) return;
  // With GRACE the registered children get time to end by themselves, and the wait stops early
  // once all have. The time shrinks with makelevel, 4000 ms at 0, 2000 at 1 and 1000 at 3, so that
  // inner levels finish before outer ones give up.
  if (grace && proc_index > 0) {
    // Four seconds at the top, two a level down, and so on.
    const DWORD ms = 4000 / (makelevel + 1);
    HANDLE handles[MAXIMUM_WAIT_OBJECTS];
    DWORD n = 0;
    for (unsigned int i = 0; i < proc_index; ++i)
      if (valid(reinterpret_cast<HANDLE>(proc_array[i]->pid)))
        handles[n++] = reinterpret_cast<HANDLE>(proc_array[i]->pid);
    if (n > 0) ::WaitForMultipleObjects(n, handles, TRUE, ms);
  }
  ::TerminateJobObject(children_job, ended_by_interrupt);
}

}  // namespace vorn
