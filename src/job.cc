// Child jobs: the recipes being run, one command at a time, up to the job
// limit; the queue of jobs waiting for a slot; reaping finished children and
// reporting their failures; choosing the shell and turning a command line
// into an argument vector; the shell function's child; and the job
// server's tokens, shared by the invocations of one recursive build.
#include <csignal>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "commands.h"
#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "job.h"
#include "jobserver.h"
#include "makeint.h"
#include "os.h"
#include "output.h"
#include "sub_proc.h"
#include "trace.h"
#include "variable.h"

namespace vorn {

// Jobs whose command is running, linked through next with the newest first. start_waiting_job
// pushes here once a command is really running, and reap_children unlinks a job after its last
// command; jobs held back by the load limit sit on waiting_jobs instead and are not counted in
// job_slots_used.
child* children = nullptr;
unsigned int job_slots_used = 0;
// Tokens this process holds, counting its own free one: 1 means nothing was taken from the pool, 3
// means two tokens were. It is counted even without a pool, so that acquiring and releasing stay
// paired.
unsigned int jobserver_tokens = 0;
// Nonzero once this process has created the pool itself; the exit paths use it to decide whether
// the pool is theirs to count and free.
unsigned int master_job_slots = 0;

// Linux always has a Bourne shell at a known place; Windows looks for sh.exe
// along the search path and falls back on cmd.exe.
const char* default_shell = dos_paths ? "sh.exe" : "/bin/sh";
int unixy_shell = dos_paths ? 0 : 1;
int batch_mode_shell = dos_paths ? 1 : 0;
int no_default_sh_exe = dos_paths ? 1 : 0;
int handling_fatal_signal = 0;
int not_parallel = 0;

std::intptr_t shell_function_pid = 0;
// Zero while the $(shell) child runs, 1 when it has ended, and -1 when its pipe could not be
// opened or it ended with exit code 127.
int shell_function_completed = 0;

// The main thread, for the interrupt handler to suspend (Windows).
std::intptr_t main_thread = 0;

namespace {

// A process's status as a shell reports it: the exit code, or 128 and the
// number of the signal that ended it.
int shell_status(int exit_code, int exit_sig) {
  // The signal wins over the exit code: signal 9 gives 137 whatever exit_code holds, while a plain
  // exit with 2 gives 2.
  return exit_sig != 0 ? 128 + exit_sig : exit_code;
}

// Jobs held back by the load or process limit, linked through next. It works as a stack: the job
// queued last is tried first.
child* waiting_jobs = nullptr;
// Set while one running child is marked as the holder of the good standard input; later children
// are marked as without it until reap_children or a failed launch clears this.
unsigned int good_stdin_used = 0;

// Jobs started in the current and the previous second, for -l.
unsigned int job_counter = 0;
// The second in which job_counter was last reset; load_too_high compares it with the clock to tell
// whether the counted jobs belong to the second just gone.
std::int64_t last_now = 0;
double last_sec = 0.0;

// ---------------------------------------------------------------------------
// Shell character sets and built-ins.

// Linux shells also expand "~" and treat "!" as a keyword.
constexpr const char* sh_chars_sh = dos_paths ? "#;\"*?[]&|<>(){}$`^" : "#;\"*?[]&|<>(){}$`^~!";
// For cmd.exe only piping, chaining and redirection force the shell; quotes, wildcards and "$" do
// not.
constexpr const char* sh_chars_dos = "|&<>";

const char* const sh_cmds_sh[] = {
    "cd", "eval", "exec", "exit", "login", "logout", "set", "umask", "wait", "while", "for",
    "case", "if", ":", ".", "break", "continue", "export", "read", "readonly", "shift", "times",
    "trap", "switch", "test",
    // Words a Linux shell knows that no program stands in for.
    "alias", "command", "getopts", "hash", "return", "source", "type", "ulimit", "unalias",
    "unset", nullptr};
// The number of entries before "alias". On Windows with a Unix-like shell is_builtin stops there,
// so this must change together with any edit to the first three rows of the table.
constexpr std::size_t sh_cmds_sh_portable = 25;

const char* const sh_cmds_dos[] = {
    "assoc", "break", "call",  "cd",     "chcp",    "chdir",  "cls",      "color", "copy",
    "ctty",  "date",  "del",   "dir",    "echo",    "echo.",  "endlocal", "erase", "exit",
    "for",   "ftype", "goto",  "if",     "if",      "md",     "mkdir",    "move",  "path",
    "pause", "prompt", "rd",   "rem",    "ren",     "rename", "rmdir",    "set",   "setlocal",
    "shift", "time",  "title", "type",   "ver",     "verify", "vol",      ":",     nullptr};

// The table follows unixy_shell, which can change at run time when find_and_set_default_shell
// picks another shell, so the same word may be a built-in at one moment and not at another.
bool is_builtin(const char* word, bool fold_case) {
  const char* const* list = unixy_shell ? sh_cmds_sh : sh_cmds_dos;
  std::size_t limit = (unixy_shell && dos_paths) ? sh_cmds_sh_portable : ~std::size_t{0};
  for (std::size_t i = 0; list[i] != nullptr && i < limit; ++i)
    if (fold_case ? str_icmp(word, list[i]) == 0 : std::strcmp(word, list[i]) == 0) return true;
  return false;
}

inline bool blank(char c) { return c == ' ' || c == '\t'; }
inline bool white(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Works because the vectors built in this file keep all their words in one buffer that begins at
// argv[0]. A vector whose words were allocated singly, or whose first pointer was moved, must not
// be passed here.
void free_argv(char** argv) {
  if (argv == nullptr) return;
  std::free(argv[0]);
  std::free(argv);
}

// A vector of the given words, all in one buffer owned by the first.
char** make_argv(std::initializer_list<std::string_view> words) {
  std::size_t total = 0;
  for (auto w : words) total += w.size() + 1;
  char** argv = static_cast<char**>(xmalloc((words.size() + 1) * sizeof(char*)));
  char* buf = static_cast<char*>(xmalloc(total ? total : 1));
  std::size_t i = 0;
  for (auto w : words) {
    argv[i++] = buf;
    std::memcpy(buf, w.data(), w.size());
    buf += w.size();
    *buf++ = '\0';
  }
  argv[i] = nullptr;
  return argv;
}

// Says why a process could not be started, with the words it was given, so
// that a mangled command line can be seen.
void report_failed_launch(proc_handle h, char** argv) {
  int n = 0;
  std::fprintf(stderr, "process_easy() failed to launch process (e=%ld)\n", process_last_err(h));
  for (; argv[n] != nullptr; ++n) std::fprintf(stderr, "%s ", argv[n]);
  std::fprintf(stderr, "\nCounted %d args in failed launch\n", n);
}

// ---------------------------------------------------------------------------
// Batch files for cmd.exe.

unsigned int batch_counter = 0;
// Set when the batch file numbers have started again from 1. That happens once per process; the
// next time the counter reaches 0x10000, create_batch_file gives up.
bool batch_wrapped = false;

void write_text(int fd, std::string_view text) {
  // Batch files get the line ends cmd.exe expects.
  std::string out;
  out.reserve(text.size() + 8);
  for (char c : text) {
    if (c == '\n' && dos_paths) out += '\r';
    out += c;
  }
  if (os_write(fd, out.data(), out.size()) < 0) pfatal_with_name("write");
}

}  // namespace

// A new empty batch file named BASE-<counter>.bat in the temporary
// directory; *FD is open for writing.
char* create_batch_file(const char* base, int* fd) {
  std::string dir;
  if (const char* t = os_tmpdir()) dir = t;
  if (dir.empty()) dir = ".";
  bool tried_cwd = dir == ".";

  // Numbers run from 1 to 0xFFFF and then once more from 1, to reuse names whose files have been
  // deleted since. Names still in use are skipped by the exclusive create below.
  if (++batch_counter > 0xFFFF && !batch_wrapped) {
    batch_wrapped = true;
    batch_counter = 1;
  }

  // The length test keeps the finished name within GET_PATH_MAX; the second test ends the search
  // after the numbers have run out twice, which leads to the fatal error below the loop.
  while (dir.size() + std::strlen(base) + 3 + 10 < GET_PATH_MAX &&
         (batch_counter < 0x10000 || !batch_wrapped)) {
    char name[GET_PATH_MAX + 32];
    const char* sep = (!dir.empty() && is_dirsep(dir.back())) ? "" : (dos_paths ? "\\" : "/");
    std::snprintf(name, sizeof name, "%s%s%s-%x.bat", dir.c_str(), sep, base, batch_counter);
    long err = process_create_exclusive(name, fd);
    if (err == 0) return xstrdup(name);
    // A result of 1 moves on to the next number in the same directory. Other errors concern the
    // directory, so they lead to one try in the current directory and then to a fatal error.
    if (err == 1) {
      if (++batch_counter == 0x10000 && !batch_wrapped) {
        batch_wrapped = true;
        batch_counter = 1;
      }
      continue;
    }
    if (!tried_cwd) {
      tried_cwd = true;
      dir = ".";
      continue;
    }
    const char* text = process_error_text(err);
    fatal(NILF, "%s", text ? text : "Cannot create a temporary file\n");
  }
  fatal(NILF, "Cannot create a temporary file\n");
}

// ---------------------------------------------------------------------------
// Shell selection.

int is_bourne_compatible_shell(const char* path) {
  // The base name must equal an entry or continue with a dot, ignoring case: "/bin/bash" fails
  // against "sh" but matches "bash", and "SH.EXE" matches "sh", while "shfmt" matches nothing.
  static const char* const names[] = {"sh", "bash", "ksh", "rksh", "zsh", "ash", "dash"};
  if (path == nullptr) return 0;
  const char* base = path;
  for (const char* p = path; *p != '\0'; ++p)
    if (*p == '/' || (dos_paths && *p == '\\')) base = p + 1;
  for (const char* n : names) {
    std::size_t len = std::strlen(n);
    if (str_nicmp(base, n, len) == 0 && (base[len] == '\0' || base[len] == '.')) return 1;
  }
  return 0;
}

namespace {

// Returns a separate string, so the argument may be the text default_shell points at even though
// set_default_shell then overwrites that storage.
std::string with_forward_slashes(const char* s) {
  std::string r(s);
  for (char& c : r)
    if (c == '\\') c = '/';
  return r;
}

// Keeps the text default_shell points at alive.
std::string default_shell_store;

void set_default_shell(const std::string& s) {
  default_shell_store = s;
  default_shell = default_shell_store.c_str();
}

// True when the last path component is cmd or cmd.exe, ignoring case. "C:\tools\cmd.exe" matches
// because a separator stands before the name; "mycmd" does not, since the character before "cmd"
// is "y".
bool ends_with_cmd(const char* token) {
  std::size_t len = std::strlen(token);
  for (const char* name : {"cmd", "cmd.exe"}) {
    std::size_t n = std::strlen(name);
    if (len < n || str_icmp(token + len - n, name) != 0) continue;
    if (len == n || token[len - n - 1] == '/' || token[len - n - 1] == '\\') return true;
  }
  return false;
}

}  // namespace

// Returns 1 when a usable shell is settled and 0 when none was found, in which case default_shell
// is unchanged. On Windows it tries, in order: a cmd name, the default already known to exist, the
// token as a path, and the token in each directory of PATH.
int find_and_set_default_shell(const char* token) {
  // The Linux shell is /bin/sh unless SHELL names another; nothing to find.
  if constexpr (!dos_paths) return 1;

  const char* search_token = token ? token : default_shell;
  bool found = false;
  if (ends_with_cmd(search_token)) {
    batch_mode_shell = 1;
    unixy_shell = 0;
    set_default_shell(with_forward_slashes(search_token));
    DB(DBG_VERBOSE, ("find_and_set_shell() setting default_shell = %s\n", default_shell));
    found = true;
  } else if (!no_default_sh_exe && (token == nullptr || std::strcmp(token, default_shell) == 0)) {
    found = true;
  } else if (os_access(search_token, OS_F_OK) == 0) {
    set_default_shell(with_forward_slashes(search_token));
    DB(DBG_VERBOSE, ("find_and_set_shell() setting default_shell = %s\n", default_shell));
    found = true;
  } else {
    // The search uses the PATH make variable, not the process environment, so a value set in a
    // makefile counts.
    variable* v = lookup_variable("PATH", 4);
    if (v != nullptr && v->value != nullptr) {
      std::string candidate;
      const char* p = v->value;
      for (;;) {
        const char* end = std::strchr(p, ';');
        if (end == nullptr) end = p + std::strlen(p);
        candidate.assign(p, static_cast<std::size_t>(end - p));
        candidate += '/';
        candidate += search_token;
        if (os_access(candidate.c_str(), OS_F_OK) == 0) {
          set_default_shell(with_forward_slashes(candidate.c_str()));
          DB(DBG_VERBOSE, ("find_and_set_shell() path search set default_shell = %s\n",
                           default_shell));
          found = true;
          break;
        }
        if (*end == '\0') break;
        p = end + 1;
      }
    }
  }
  if (!found) return 0;

  if (!unixy_shell && (std::strstr(default_shell, "sh") || std::strstr(default_shell, "SH"))) {
    unixy_shell = 1;
    batch_mode_shell = 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Command lines into argument vectors.

namespace {

// Compares the text first, so the usual case touches no files; otherwise both paths are resolved,
// which lets a link to the default shell count as the same shell. If either cannot be resolved,
// they are treated as different.
bool same_shell(const char* shell) {
  if (std::strcmp(shell, default_shell) == 0) return true;
  char a[PATH_MAX_LEN], b[PATH_MAX_LEN];
  return os_realpath(shell, a, sizeof a) && os_realpath(default_shell, b, sizeof b) &&
         fname_eq(a, b);
}

// Splitting without a shell is correct only if the shell would have split the same way. Hence the
// default shell, an IFS of nothing but blank, tab and newline, and no flags beyond -c or -ec;
// otherwise the shell gets the line.
bool fast_path_allowed(const char* shell, const char* shellflags, const char* ifs) {
  if (!same_shell(shell)) return false;
  if (ifs != nullptr)
    for (const char* p = ifs; *p != '\0'; ++p)
      if (*p != ' ' && *p != '\t' && *p != '\n') return false;
  return std::strcmp(shellflags, "-c") == 0 || std::strcmp(shellflags, "-ec") == 0;
}

// Split LINE into words directly, or say (null with *TO_SHELL) that it needs
// the shell.
char** split_directly(char* line, char** restp, bool* to_shell) {
  const char* sh_chars = unixy_shell ? sh_chars_sh : sh_chars_dos;
  std::size_t len = std::strlen(line);
  char* buf = static_cast<char*>(xmalloc(len + 1));
  // Two words need at least one separator between them, so a line of len characters has at most
  // about len / 2 + 1 words, plus one slot for the closing null. For "a b c", len is 5 and four
  // slots suffice for three words and the null.
  std::size_t max_words = len / 2 + 2;
  char** argv = static_cast<char**>(xmalloc(max_words * sizeof(char*)));
  std::size_t i = 0;
  argv[0] = buf;
  char* ap = buf;
  char instring = 0;
  bool word_has_equals = false, seen_nonequals = false, last_argument_was_empty = false;
  *to_shell = true;

  auto give_up = [&]() {
    // Frees the half-built vector and leaves *to_shell true, as set above, so the caller can tell
    // this null from the null of an empty command.
    std::free(buf);
    std::free(argv);
    return nullptr;
  };

  char* p = line;
  for (; *p != '\0'; ++p) {
    if (instring) {
      if (*p == instring) {
        instring = 0;
        // Quotes that closed without adding a character, as in echo "", still make an argument.
        // The flag lets the final count keep such a last word, which would otherwise look like
        // trailing blanks.
        if (ap == argv[i]) last_argument_was_empty = true;
      } else if (*p == '\\' && p[1] == '\n') {
        // Within double quotes a Unix-like shell drops a backslash-newline, so both characters go.
        // Within single quotes it keeps them, so both are copied; without a Unix-like shell they
        // go in either case.
        if (instring == '"' || !unixy_shell) {
          ++p;
        } else {
          *ap++ = *p++;
          *ap++ = *p;
        }
      } else if (*p == '\n' && restp != nullptr) {
        // A plain newline inside quotes does not end the command, and this splitter cannot carry a
        // string across commands, so the shell must judge the text.
        return give_up();
      } else if (instring == '"' && unixy_shell && std::strchr("\\$`", *p) != nullptr) {
        // Inside double quotes a Unix-like shell still expands these characters, so the string
        // cannot be copied literally.
        return give_up();
      } else if (instring == '"' && *p == '\\' && p[1] == '"') {
        *ap++ = *++p;
      } else {
        *ap++ = *p;
      }
      continue;
    }

    if (std::strchr(sh_chars, *p) != nullptr || (one_shell && *p == '\n')) return give_up();
    // Several commands in one text (a $(shell) of a multi-line value) are
    // for the shell to run one after another.
    if (!dos_paths && *p == '\n' && restp == nullptr) return give_up();

    switch (*p) {
      case '=':
        // An "=" before any plain word has been completed may be an assignment such as FOO=1 cmd,
        // which only a shell can carry out. After the command name, as in dd if=x, it is an
        // ordinary character.
        if (!seen_nonequals && unixy_shell) return give_up();
        word_has_equals = true;
        *ap++ = '=';
        break;

      case '\\':
        if (p[1] == '\n') {
          ++p;
          // At the start of a word the blanks that open the next line are skipped, so "a", a
          // blank, a backslash-newline and an indented "b" give just the two words a and b.
          if (ap == argv[i])
            while (blank(p[1])) ++p;
        } else if (blank(p[1]) && !unixy_shell) {
          *ap++ = '\\';
        } else if (p[1] != '\0') {
          char n = p[1];
          if (n == '\\' || n == '\'' || n == '"' || white(n) || std::strchr(sh_chars_sh, n)) {
            *ap++ = n;
          } else {
            *ap++ = '\\';
            *ap++ = n;
          }
          ++p;
        }
        break;

      case '\'':
      case '"':
        instring = *p;
        break;

      case '\n':
        if (restp != nullptr) {
          *restp = p;
          goto end_of_line;
        }
        *ap++ = '\n';
        break;

      case ' ':
      case '\t':
        *ap++ = '\0';
        if (!word_has_equals) seen_nonequals = true;
        if (!seen_nonequals) return give_up();  // only assignments so far
        ++i;
        argv[i] = ap;
        last_argument_was_empty = false;
        // The command name is complete once the first separator is passed, so built-ins are caught
        // here before more is split. A line of one single word has no separator and is checked
        // after the loop.
        if (i == 1 && is_builtin(argv[0], !unixy_shell)) return give_up();
        word_has_equals = false;
        while (blank(p[1])) ++p;
        break;

      default:
        *ap++ = *p;
        break;
    }
  }

end_of_line:
  if (instring) return give_up();
  *ap = '\0';
  // i is the index of the word being built, so it becomes a count only if that word is real. For
  // "ls " the slot opened by the trailing blank is empty and is dropped, leaving one word.
  if (argv[i][0] != '\0' || last_argument_was_empty) ++i;
  argv[i] = nullptr;
  if (i == 1 && is_builtin(argv[0], false)) return give_up();
  *to_shell = false;
  // Nothing but quoting-free emptiness was found. *to_shell is already false, so the caller
  // returns this null as an empty command and does not hand the line to the shell.
  if (i == 0) {
    std::free(buf);
    std::free(argv);
    return nullptr;
  }
  return argv;
}

// The recipe of a .ONESHELL target for a Bourne shell: the prefix
// characters of every logical line go, in place.
void strip_line_prefixes(char* text) {
  // The writing pointer never passes the reading one, so the text can be compacted where it
  // stands. A line after a backslash-newline belongs to the same logical line, so an "@" or "-"
  // there is kept.
  char* d = text;
  const char* s = text;
  bool at_line_start = true;
  while (*s != '\0') {
    if (at_line_start) {
      while (blank(*s) || *s == '@' || *s == '-' || *s == '+') ++s;
      at_line_start = false;
      continue;
    }
    if (*s == '\\' && s[1] == '\n') {
      *d++ = *s++;
      *d++ = *s++;
      continue;
    }
    if (*s == '\n') at_line_start = true;
    *d++ = *s++;
  }
  *d = '\0';
}

// Collects the words NUL-separated in a growing string first and takes pointers only after copying
// it to its final place, since growth would move them. The flags are split at white space, the
// text never is: "-e -c" and "a b" give shell, -e, -c, "a b".
char** words_with_text(const char* shell, const char* shellflags, const char* text) {
  std::string buf;
  std::size_t nwords = 1;
  buf.append(shell).push_back('\0');
  for (const char* p = shellflags; *p != '\0';) {
    while (white(*p)) ++p;
    if (*p == '\0') break;
    const char* e = p;
    while (*e != '\0' && !white(*e)) ++e;
    buf.append(p, static_cast<std::size_t>(e - p)).push_back('\0');
    ++nwords;
    p = e;
  }
  buf.append(text).push_back('\0');
  ++nwords;
  char** argv = static_cast<char**>(xmalloc((nwords + 1) * sizeof(char*)));
  char* mem = static_cast<char*>(xmalloc(buf.size()));
  std::memcpy(mem, buf.data(), buf.size());
  char* p = mem;
  for (std::size_t i = 0; i < nwords; ++i) {
    argv[i] = p;
    p += std::strlen(p) + 1;
  }
  argv[nwords] = nullptr;
  return argv;
}

// Writes the contents to a new batch file and returns a vector of that one name. *batch_filename
// is a separate copy owned by the caller, who must delete the file and free the name after the
// command has ended.
char** batch_file_argv(const std::string& contents, char** batch_filename) {
  int fd = -1;
  char base[32];
  std::snprintf(base, sizeof base, "make%ld", os_getpid());
  *batch_filename = create_batch_file(base, &fd);
  DB(DBG_JOBS, ("Creating temporary batch file %s\n", *batch_filename));
  write_text(fd, contents);
  os_close(fd);
  return make_argv({*batch_filename});
}

}  // namespace

// Turns the first command of LINE into a vector to be released with free_argv, or null when there
// is nothing to run. With restp, *restp is left at the newline that ends the command, or null if
// the text is used up; without it the whole text is one command. LINE must be writable, since a
// .ONESHELL recipe is edited in place.
char** construct_command_argv_internal(char* line, char** restp, const char* shell,
                                       const char* shellflags, const char* ifs, int flags,
                                       char** batch_filename) {
  if (restp != nullptr) *restp = nullptr;
  while (blank(*line)) ++line;
  if (*line == '\0') return nullptr;
  if (shellflags == nullptr) shellflags = posix_pedantic ? "-ec" : "-c";
  if (shell == nullptr) shell = default_shell;

  if (fast_path_allowed(shell, shellflags, ifs)) {
    bool to_shell = false;
    char** argv = split_directly(line, restp, &to_shell);
    if (!to_shell) return argv;
    // The direct split may have got as far as setting *restp before it gave up, so it is cleared
    // and worked out again below.
    if (restp != nullptr) *restp = nullptr;
  }

  // Through the shell.
  while (white(*line)) ++line;
  if (*line == '\0') return nullptr;

  if (one_shell) {
    if (!dos_paths || (is_bourne_compatible_shell(shell) && !no_default_sh_exe)) {
      // Without batch files the whole recipe is one shell argument; prefix
      // characters mean something only to a Bourne shell.
      if (is_bourne_compatible_shell(shell)) strip_line_prefixes(line);
      return words_with_text(shell, shellflags, line);
    }
    std::string contents;
    DB(DBG_JOBS, ("Batch file contents:\n\t@echo off\n"));
    const char* s = line;
    while (*s != '\0') {
      while (blank(*s) || *s == '@' || *s == '-' || *s == '+') ++s;
      std::string one;
      while (*s != '\0' && *s != '\n') {
        if (*s == '\\' && s[1] == '\n') {
          s += 2;
          while (blank(*s)) ++s;
          continue;
        }
        one += *s++;
      }
      if (*s == '\n') ++s;
      DB(DBG_JOBS, ("\t%s\n", one.c_str()));
      contents += one;
      contents += '\n';
    }
    DB(DBG_JOBS, ("\n"));
    char* dummy = nullptr;
    return batch_file_argv(os_batch_file(contents), batch_filename ? batch_filename : &dummy);
  }

  // The command as the shell gets it: up to the end of the first command,
  // and without backslash-newlines for cmd.exe, which has no use for them.
  std::string command;
  command.reserve(std::strlen(line));
  // A newline that ends the command is left to the caller through *restp. With no restp the
  // newlines stay in the command, so a multi-line $(shell) text reaches the shell whole.
  for (char* p = line; *p != '\0'; ++p) {
    if (restp != nullptr && *p == '\n') {
      *restp = p;
      break;
    }
    if (*p == '\\' && p[1] == '\n') {
      // A Unix-like shell joins the lines itself; the newline of the pair
      // never ends the command.
      ++p;
      if (unixy_shell) {
        command.push_back('\\');
        command.push_back('\n');
      }
      continue;
    }
    command += *p;
  }
  if (command.empty()) return nullptr;

  // One empty word instead of null: the caller takes null for an empty command and would skip the
  // line, whereas it must still be echoed under -n. Lines marked as recursive are built in full
  // because they run even then.
  if (just_print_flag && !(flags & LINE_RECURSE)) return make_argv({""});

  if (!unixy_shell && batch_filename != nullptr) {
    DB(DBG_JOBS, ("Batch file contents:%s\n\t%s\n", "\n\t@echo off", command.c_str()));
    return batch_file_argv(os_batch_file(command + "\n"), batch_filename);
  }

  // The shell, the words of its flags and the command as one argument.
  return words_with_text(shell, shellflags, command.c_str());
}

char** construct_command_argv(char* line, char** restp, file* file, int cmd_flags,
                              char** batch_file) {
  // SHELL, .SHELLFLAGS and IFS are looked up on behalf of the program, not because the makefile
  // names them, so undefined-variable warnings are off for these three expansions and then put
  // back.
  const int save = warn_undefined_variables_flag;
  warn_undefined_variables_flag = 0;
  char* shell = allocated_variable_expand_for_file("$(SHELL)", file);
  if constexpr (dos_paths)
    for (char* s = shell; *s != '\0'; ++s)
      if (*s == '\\') *s = '/';
  char* shellflags = allocated_variable_expand_for_file("$(.SHELLFLAGS)", file);
  char* ifs = allocated_variable_expand_for_file("$(IFS)", file);
  warn_undefined_variables_flag = save;

  char** argv = construct_command_argv_internal(line, restp, shell, shellflags, ifs, cmd_flags,
                                                batch_file);
  std::free(shell);
  std::free(shellflags);
  std::free(ifs);
  return argv;
}

// ---------------------------------------------------------------------------
// Jobs.

namespace {

bool fatal_signal_safe_point_busy = false;

// The orderly interrupt path, when a signal came while we were busy.
void check_fatal_signal() {
  if (handling_fatal_signal || fatal_signal_safe_point_busy) return;
  // Taking the signal also decides who handles it. The busy flag is raised before the interrupt
  // path starts, because that path may reap children and so come back here.
  if (int sig = process_take_fatal_signal()) {
    fatal_signal_safe_point_busy = true;
    run_fatal_signal_path(sig);
  }
}

const char* pid_text(std::intptr_t h, char* buf, std::size_t size) {
  std::snprintf(buf, size, "%lld", static_cast<long long>(process_id(h)));
  return buf;
}

// With IGNORED the message loses its "***" and gains "(ignored)", and under silent_flag it is not
// printed at all. The text goes to the child's own output, so that it stays with the recipe's
// output.
void child_error(child* c, int exit_code, int exit_sig, int coredump, int ignored) {
  if (ignored && silent_flag) return;
  OUTPUT_SET(&c->output);
  const floc* flocp = &c->file->cmds->fileinfo;
  if (flocp->filenm != nullptr)
    message(0, "%s:%lu: recipe for target '%s' failed", flocp->filenm, flocp->lineno,
            c->file->name);
  else
    message(0, "<builtin>: recipe for target '%s' failed", c->file->name);

  const char* pre = ignored ? "" : "*** ";
  const char* post = ignored ? " (ignored)" : "";
  if (exit_sig == 0)
    error(NILF, "%s[%s] Error %d%s", pre, c->file->name, exit_code, post);
  else
    error(NILF, "%s[%s] %s%s%s", pre, c->file->name, strsignal(exit_sig),
          coredump ? " (core dumped)" : "", post);
  OUTPUT_UNSET();
}

void free_child(child* c) {
  // The output is closed and the token returned even during a fatal signal; only the freeing of
  // memory is skipped then. The token goes first because its messages still use the child and its
  // file.
  output_close(&c->output);
  jobserver_release_token(c);
  if (handling_fatal_signal) return;

  if (c->command_lines != nullptr) {
    for (unsigned int i = 0; i < c->file->cmds->ncommand_lines; ++i)
      std::free(c->command_lines[i]);
    std::free(c->command_lines);
  }
  // The environment has one of two owners. A shared one is only released, as other jobs may be
  // using it; freeing its strings here would break them.
  if (c->shared_env != nullptr) {
    release_environment(c->shared_env);
  } else if (c->environment != nullptr) {
    for (char** e = c->environment; *e != nullptr; ++e) std::free(*e);
    std::free(c->environment);
  }
  std::free(c->sh_batch_file);
  std::free(c);
}

// Advance to the next command of C; false when its recipe is used up.
bool job_next_command(child* c) {
  // command_line is the index of the next line to take, so the current one is command_line - 1.
  // The loop passes over lines that expanded to nothing, and command_ptr ends as null only when
  // the recipe is used up.
  while (c->command_ptr == nullptr || *c->command_ptr == '\0') {
    if (c->command_line == c->file->cmds->ncommand_lines) {
      c->command_ptr = nullptr;
      return false;
    }
    c->command_ptr = c->command_lines[c->command_line++];
  }
  return true;
}

// Looked up once and remembered, with -1 for not yet known; a .DELETE_ON_ERROR target that appears
// after the first call is not noticed.
bool delete_on_error() {
  static int known = -1;
  if (known < 0) {
    file* f = lookup_file(".DELETE_ON_ERROR");
    known = f != nullptr && f->is_target;
  }
  return known != 0;
}

// Passes through cs_running before reporting the end, so a job that never started a process takes
// the same state change as one that did.
void finish_without_process(child* c, enum update_status status) {
  set_command_state(c->file, cs_running);
  c->file->update_status = status;
  notice_finished_file(c->file, c->started != 0);
}

// A shell line that would only succeed (`:`, or Kbuild's traps for a command
// left empty) is not run.
bool is_inert_shell_line(char** argv) {
  // Accepts nothing but the exact shape of shell, -c or -ec, script and no more; with further
  // flags or words the line is run as usual.
  return argv[0] && is_bourne_compatible_shell(argv[0]) && argv[1] &&
         (std::strcmp(argv[1], "-c") == 0 || std::strcmp(argv[1], "-ec") == 0) && argv[2] &&
         inert_shell_script(argv[2]) && argv[3] == nullptr;
}

// Starts the current command, or moves on through the recipe until one needs a process. On return
// either c->pid is a new process and the file is cs_running, or the file has been reported
// finished with success, failure or the -q status. Callers must look at that state, as nothing is
// returned.
void start_job_command(child* c) {
  commands* cmds = c->file->cmds;
  for (;;) {
    if (c->command_ptr == nullptr) break;

    // A reference into the shared commands, so that a "+" found only after expansion is recorded
    // for the line below. The other prefix flags stay local to this run.
    unsigned char& line_flags = cmds->lines_flags[c->command_line - 1];
    int flags = c->file->command_flags | line_flags;
    c->noerror = (flags & LINE_NOERROR) != 0;
    char* p = c->command_ptr;
    // Prefix characters may come in any order with blanks between: for "@- rm x" the silent flag
    // and noerror are set and p stops at "rm x", which is also the text that gets echoed.
    for (;; ++p) {
      if (*p == '@')
        flags |= LINE_SILENT;
      else if (*p == '+')
        flags |= LINE_RECURSE;
      else if (*p == '-')
        c->noerror = 1;
      else if (!blank(*p))
        break;
    }
    line_flags |= static_cast<unsigned char>(flags & LINE_RECURSE);

    // Continuation lines still carry the recipe prefix.
    {
      char* d = p;
      for (const char* s = p; *s != '\0';) {
        *d++ = *s;
        if (*s++ == '\n' && *s == cmds->recipe_prefix) ++s;
      }
      *d = '\0';
    }

    char* end = nullptr;
    char** argv = construct_command_argv(p, &end, c->file, flags, &c->sh_batch_file);
    // A line whose expansion holds several commands comes back with END at the first newline. It
    // is cut there, so that only this command is echoed, and command_ptr moves past it for the
    // next round.
    if (end == nullptr) {
      c->command_ptr = nullptr;
    } else {
      *end = '\0';
      c->command_ptr = end + 1;
    }

    const bool recursive = (flags & LINE_RECURSE) != 0;
    if (question_flag && !recursive && argv != nullptr) {
      free_argv(argv);
      c->file->update_status = us_question;
      notice_finished_file(c->file);
      return;
    }
    // Under -t, and for empty commands, the rest of the recipe must still be looked at, because a
    // later line may be recursive and has to run.
    if ((touch_flag && !recursive) || argv == nullptr) {
      free_argv(argv);
      if (job_next_command(c)) continue;
      break;
    }

    OUTPUT_SET(&c->output);
    c->output.syncout = output_sync != SYNC_NONE && (output_sync == SYNC_RECURSE || !recursive);
    // A command whose output is not collected writes straight through, so what earlier lines
    // collected is put out first to keep the recipe's output in order.
    if (!c->output.syncout) output_dump(&c->output);
    OUTPUT_SET(&c->output);
    if (just_print_flag || trace_flag || (!(flags & LINE_SILENT) && !silent_flag))
      message(0, "%s", p);
    ++commands_started;

    // Such lines have been echoed and counted like others, but need no process; under -n that is
    // every line not marked as recursive.
    if (is_inert_shell_line(argv) || (just_print_flag && !recursive)) {
      free_argv(argv);
      OUTPUT_UNSET();
      if (job_next_command(c)) continue;
      break;
    }

    // An interrupt that came while this job waited for its token must not
    // see one more child started.
    check_fatal_signal();

    output_start();
    // The child may share these descriptors. Text left in our buffers would otherwise appear after
    // the child's output.
    std::fflush(stdout);
    std::fflush(stderr);
    if (!good_stdin_used) {
      c->good_stdin = 1;
      good_stdin_used = 1;
    } else {
      c->good_stdin = 0;
    }
    c->deleted = 0;
    // Built for the first command that needs a process and kept for the later ones of the same
    // job; free_child lets go of it.
    if (c->environment == nullptr) c->environment = recipe_environment(c->file, &c->shared_env);
    if constexpr (dos_paths) {
      if (argv[0][0] == '/' && argv[0][1] == '/')
        for (char* s = argv[0]; *s != '\0'; ++s)
          if (*s == '/') *s = '\\';
      sync_Path_environment();
    }
    const bool sync = c->output.syncout;
    // The pool is made available just around the launch of a recursive command and withdrawn at
    // once, so that ordinary commands do not receive it.
    if (recursive) jobserver_pass_on(1);
    proc_handle h = process_easy(argv, c->environment, sync ? c->output.out : -1,
                                 sync ? c->output.err : -1);
    if (recursive) jobserver_pass_on(0);
    OUTPUT_UNSET();
    if (h == INVALID_PROC_HANDLE) {
      report_failed_launch(h, argv);
      free_argv(argv);
      // No process will be reaped for this launch, so the claim on standard input has to be given
      // up here.
      if (c->good_stdin) good_stdin_used = c->good_stdin = 0;
      finish_without_process(c, us_failed);
      return;
    }
    free_argv(argv);
    c->pid = h;
    c->started = 1;
    ++job_counter;
    set_command_state(c->file, cs_running);
    return;
  }

  finish_without_process(c, us_success);
}

// True when no new job should start. The process limit is tested first and holds even without -l;
// a negative max_load_average means no load limit, and a load that cannot be read counts as 0.
bool load_too_high() {
  if (process_used_slots() >= process_slot_limit()) return true;
  if (max_load_average < 0) return false;

  double load = 0.0;
  if (vorn_getloadavg(&load, 1) != 1) load = 0.0;
  const std::int64_t now = os_time_now();
  if (now > last_now) {
    // The count of the second just ended is kept at a quarter of its value, and dropped if more
    // than a second has passed. Four jobs started in the last second give 1.0.
    last_sec = (last_now == now - 1) ? 0.25 * job_counter : 0.0;
    job_counter = 0;
    last_now = now;
  }
  // The system's average lags behind jobs just started, so they are added at a quarter each. With
  // a load of 2.0, two jobs in this second and last_sec at 1.0 the guess is 2.0 + 0.25 * 3.0 =
  // 2.75.
  const double guess = load + 0.25 * (job_counter + last_sec);
  DB(DBG_JOBS, ("Estimated system load = %f (actual = %f) (max requested = %f)\n", guess, load,
                max_load_average));
  return guess >= max_load_average;
}

// Start C or queue it; false when it was queued.
bool start_waiting_job(child* c) {
  file* f = c->file;
  // With no job running the load is ignored, since otherwise a machine kept busy by others would
  // never let the build go on. The process limit cannot be waived and is tested on its own.
  if ((job_slots_used > 0 && load_too_high()) ||
      process_used_slots() >= process_slot_limit()) {
    // To the rest of the program a queued job counts as running, so waits on cs_running cover it
    // too.
    set_command_state(f, cs_running);
    c->next = waiting_jobs;
    waiting_jobs = c;
    return false;
  }

  start_job_command(c);
  switch (f->command_state) {
    case cs_running:
      if (tracing()) {
        c->trace_start = trace_now();
        c->trace_slot = trace_slot_take();
      }
      c->next = children;
      if (ISDB(DBG_JOBS)) {
        char buf[32];
        std::printf("Putting child %p (%s) PID %s%s on the chain.\n", static_cast<void*>(c),
                    f->name, pid_text(c->pid, buf, sizeof buf), c->remote ? " (remote)" : "");
        std::fflush(stdout);
      }
      children = c;
      ++job_slots_used;
      break;
    // The command ended without a process, so the job never enters the chain and is freed right
    // here, which also returns its token.
    case cs_not_started:
      f->update_status = us_success;
      notice_finished_file(f);
      [[fallthrough]];
    default:
      free_child(c);
      break;
  }
  return true;
}

// Backslash-newlines inside variable and function references are blanks
// to the expansion, so they become one space there; elsewhere they stay for
// the command-line split.
std::string fold_reference_continuations(const char* line) {
  std::string out;
  out.reserve(std::strlen(line));
  const char* p = line;
  while (*p != '\0') {
    if (*p != '$' || (p[1] != '(' && p[1] != '{')) {
      out += *p++;
      continue;
    }
    const char open = p[1], close = open == '(' ? ')' : '}';
    out += p[0];
    out += p[1];
    p += 2;
    const std::size_t ref_start = out.size();
    int count = 1;
    while (*p != '\0' && count > 0) {
      if (*p == '\\') {
        const char* b = p;
        while (*b == '\\') ++b;
        const std::size_t run = static_cast<std::size_t>(b - p);
        // Only an odd run of backslashes escapes the newline. With "$(f a", a blank, one
        // backslash, a newline and "  b)", the blanks on both sides go and the result is "$(f a
        // b)"; with three backslashes two are kept, and with two the text is copied unchanged.
        if (*b == '\n' && (run & 1) != 0) {
          out.append(run - 1, '\\');
          while (out.size() > ref_start && blank(out.back())) out.pop_back();
          p = b + 1;
          while (blank(*p)) ++p;
          out += ' ';
        } else {
          out.append(p, run);
          p = b;
        }
        continue;
      }
      if (*p == open)
        ++count;
      else if (*p == close)
        --count;
      out += *p++;
    }
  }
  return out;
}

}  // namespace

// Expands the whole recipe, waits for a slot and a token, and then starts or queues the job.
// Expansion comes before the wait, so $(shell) calls in the recipe run while no token is held for
// this job. The child then belongs to the chain or the queue, or is already freed, so it must not
// be touched after start_waiting_job.
void new_job(file* file) {
  check_fatal_signal();
  start_waiting_jobs();
  reap_children(0, 0);

  commands* cmds = file->cmds;
  chop_commands(cmds);

  child* c = static_cast<child*>(xcalloc(sizeof(child)));
  output_init(&c->output);
  c->file = file;
  c->dontcare = file->dontcare;

  OUTPUT_SET(&c->output);
  char** lines = static_cast<char**>(xmalloc((cmds->ncommand_lines ? cmds->ncommand_lines : 1) *
                                             sizeof(char*)));
  for (unsigned int i = 0; i < cmds->ncommand_lines; ++i) {
    std::string folded = fold_reference_continuations(cmds->command_lines[i]);
    lines[i] = allocated_variable_expand_for_file(folded.c_str(), file);
  }
  OUTPUT_UNSET();
  c->command_lines = lines;
  c->command_line = 0;
  c->command_ptr = nullptr;
  job_next_command(c);

  // Zero job_slots means no limit of our own. Otherwise reaping blocks until a running job leaves
  // the chain, which is where job_slots_used goes down.
  if (job_slots != 0) {
    while (job_slots_used == job_slots) reap_children(1, 0);
  }
  jobserver_acquire_token(c);

  if (trace_flag) {
    char* newer = allocated_variable_expand_for_file("$?", file);
    char where[64 + 32];
    const char* pos = "<builtin>";
    std::string posbuf;
    if (cmds->fileinfo.filenm != nullptr) {
      std::snprintf(where, sizeof where, ":%lu", cmds->fileinfo.lineno);
      posbuf = std::string(cmds->fileinfo.filenm) + where;
      pos = posbuf.c_str();
    }
    if (newer[0] != '\0')
      message(0, "%s: update target '%s' due to: %s", pos, file->name, newer);
    else
      message(0, "%s: target '%s' does not exist", pos, file->name);
    std::free(newer);
  }

  start_waiting_job(c);

  // Without parallelism the caller gets a finished target. The state is tested rather than the
  // child, which may have been freed by then.
  if (job_slots == 1 || not_parallel)
    while (file->command_state == cs_running) reap_children(1, 0);
}

void start_waiting_jobs() {
  while (waiting_jobs != nullptr) {
    reap_children(0, 0);
    if (waiting_jobs == nullptr) break;
    child* job = waiting_jobs;
    waiting_jobs = job->next;
    // A job that still may not start has put itself back at the head of the queue, so the queue is
    // intact and trying the others now would meet the same limit.
    if (!start_waiting_job(job)) break;
  }
}

void finish_jobs() {
  // Starting comes before reaping in each round, so that a blocking wait has a child to wait for.
  // The queue is part of the test because ending one job may be what lets a queued one start.
  do {
    start_waiting_jobs();
    reap_children(1, 0);
  } while (children != nullptr || waiting_jobs != nullptr);
}

// Collects ended children and carries their jobs forward. With block it waits until one job has
// finished completely, then takes whatever else has ended without waiting. A nonzero err means the
// caller is already failing: a waiting message is printed once, and a further failure does not end
// the run from here.
void reap_children(int block, int err) {
  while (children != nullptr || shell_function_pid != 0) {
    check_fatal_signal();

    if (err && block) {
      static bool printed = false;
      std::fflush(stdout);
      if (!printed) {
        error(NILF, "*** Waiting for unfinished jobs....");
        printed = true;
      }
    }

    if (ISDB(DBG_JOBS)) {
      char buf[32];
      for (child* c = children; c != nullptr; c = c->next)
        std::printf("Live child %p (%s) PID %s %s\n", static_cast<void*>(c), c->file->name,
                    pid_text(c->pid, buf, sizeof buf), c->remote ? " (remote)" : "");
      std::fflush(stdout);
    }

    if (main_thread == 0) {
      long e = 0;
      main_thread = process_main_thread(&e);
      if (e != 0)
        std::fprintf(stderr, "Determine main thread ID (Error %ld: %s)\n", e,
                     process_error_text(e));
      else if (main_thread != 0)
        DB(DBG_VERBOSE, ("Main thread handle = %p\n", reinterpret_cast<void*>(main_thread)));
    }

    unsigned long status = 0;
    proc_handle h = process_wait_for_any(block, &status);
    if (h == 0) {
      if (status == PROC_WAIT_INTERRUPTED) continue;  // the safe point above takes it
      if (status == PROC_WAIT_FAILED) pfatal_with_name("WaitForMultipleObjects");
      return;
    }

    // Everything needed from the handle is read before process_cleanup; after that h serves only
    // as a value to compare with the stored ones.
    const int exit_code = static_cast<int>(process_exit_code(h));
    const int exit_sig = process_signal(h);
    const int coredump = process_core_dumped(h);
    if (long lerr = process_last_err(h); lerr != 0) {
      if constexpr (dos_paths) {
        std::fprintf(stderr, "make (e=%d): %s\n", exit_code, process_error_text(exit_code));
      } else {
        const char* why = process_start_failure(h);
        error(NILF, "%s", why ? why : process_error_text(lerr));
      }
    }
    char pidbuf[32];
    pid_text(h, pidbuf, sizeof pidbuf);
    process_cleanup(h);

    // The $(shell) child is on no chain and has no job, so its result goes to shell_completed.
    // Returning at once lets func_shell_base go on, even if ordinary children are still running.
    if (h == shell_function_pid) {
      shell_completed(exit_code, exit_sig);
      return;
    }

    bool child_failed = exit_sig != 0 || exit_code != 0;
    child* lastc = nullptr;
    child* c = children;
    for (; c != nullptr; lastc = c, c = c->next)
      if (c->pid == h) break;
    // A process that belongs to no job is passed over. block is left as it was, so a blocking
    // caller goes on waiting for a real job.
    if (c == nullptr) continue;

    DB(DBG_JOBS, (child_failed ? "Reaping losing child %p PID %s %s\n"
                               : "Reaping winning child %p PID %s %s\n",
                  static_cast<void*>(c), pidbuf, c->remote ? " (remote)" : ""));

    // Each command has its own batch file, so this one goes before start_job_command can store the
    // name of the next.
    if (c->sh_batch_file != nullptr) {
      DB(DBG_JOBS, ("Cleaning up temp batch file %s\n", c->sh_batch_file));
      if (os_unlink(c->sh_batch_file) != 0)
        DB(DBG_JOBS, ("Cleaning up temp batch file %s failed (%d)\n", c->sh_batch_file, errno));
      std::free(c->sh_batch_file);
      c->sh_batch_file = nullptr;
    }
    if (c->good_stdin) {
      good_stdin_used = 0;
      c->good_stdin = 0;
    }
    // Cleared so that a nonzero pid after start_job_command below proves that a new process was
    // started, and so that job_kill leaves this job alone.
    c->pid = 0;

    if (child_failed && !c->noerror && !ignore_errors_flag) {
      if (!c->dontcare) child_error(c, exit_code, exit_sig, coredump, 0);
      c->file->update_status = us_failed;
      if (exit_sig != 0 || delete_on_error() || handling_fatal_signal) delete_child_targets(c);
    } else {
      if (child_failed) {
        child_error(c, exit_code, exit_sig, coredump, 1);
        // An ignored failure is reported and then treated as success, so the recipe goes on and
        // the test for ending the run below does not see it.
        child_failed = false;
      }
      if (job_next_command(c)) {
        // While an interrupt is being handled no further command may start. The target counts as
        // failed because its recipe was cut short.
        if (handling_fatal_signal) {
          c->file->update_status = us_failed;
        } else {
          if (output_sync == SYNC_LINE) output_dump(&c->output);
          start_job_command(c);
          // The same job goes on with its next command, keeping its place in the chain, its slot
          // and its token. block also stays set, so a blocking caller is not released by the end
          // of a single command.
          if (c->file->command_state == cs_running && c->pid != 0) continue;
        }
        if (c->file->update_status != us_success) delete_child_targets(c);
      } else {
        c->file->update_status = us_success;
      }
    }

    output_dump(&c->output);
    // start_job_command has already reported the target if the remaining commands needed no
    // process; the test keeps it from being reported twice.
    if (!handling_fatal_signal && c->file->command_state != cs_finished)
      notice_finished_file(c->file);

    DB(DBG_JOBS, ("Removing child %p PID %s%s from chain.\n", static_cast<void*>(c), pidbuf,
                  c->remote ? " (remote)" : ""));
    if (job_slots_used > 0) --job_slots_used;
    if (lastc == nullptr)
      children = c->next;
    else
      lastc->next = c->next;
    if (c->trace_slot != 0) {
      trace_recipe(c->file->name, &c->file->cmds->fileinfo, c->trace_start, c->trace_slot,
                   shell_status(exit_code, exit_sig));
      trace_slot_free(c->trace_slot);
    }
    // Read now because free_child releases the child, while the decision to stop has to wait until
    // the token is back and the chain is in order.
    const bool dontcare = c->dontcare;
    free_child(c);

    if (child_failed && !err && !dontcare && !keep_going_flag && !handling_fatal_signal)
      die(EXIT_STATUS_FAILED);

    // One job is completely finished, which is all a blocking caller asked for; the remaining
    // rounds only pick up children that have already ended.
    block = 0;
  }
}

void job_kill(child* c, int sig) {
  // A zero pid means the job has no live process at the moment, for instance between two of its
  // commands.
  if (c->pid != 0) process_kill(c->pid, sig);
}

void exec_command(char** argv, char** envp) {
  if constexpr (!dos_paths) {
    // On success this call does not return, so the lines below it run only on failure. They follow
    // the shells' custom: 127 when the program was not found, 126 when it could not be run.
    os_execvp(argv[0], argv, envp);
    const int e = errno;
    error(NILF, "%s: %s", argv[0], std::strerror(e));
    std::exit(e == ENOENT ? 127 : 126);
  }

  sync_Path_environment();
  // Here the program cannot replace the current process, so it is started as a child and waited
  // for, and its exit code becomes ours. Other children that end meanwhile are reaped and
  // reported.
  proc_handle h = process_easy(argv, envp, -1, -1);
  if (h == INVALID_PROC_HANDLE) {
    report_failed_launch(h, argv);
    std::exit(1);
  }
  for (;;) {
    unsigned long status = 0;
    proc_handle r = process_wait_for_any(1, &status);
    if (r == 0) break;
    if (long e = process_last_err(r); e != 0)
      std::fprintf(stderr, "make (e=%ld, rc=%ld): %s\n", e, process_exit_code(r),
                   process_error_text(e));
    const long code = process_exit_code(r);
    const std::intptr_t id = process_id(r);
    process_cleanup(r);
    if (r == h) std::exit(static_cast<int>(code));
    std::fprintf(stderr, "make reaped child pid %lld, still waiting for pid %lld\n",
                 static_cast<long long>(id), static_cast<long long>(process_id(h)));
  }
  std::exit(1);
}

// ---------------------------------------------------------------------------
// The shell function.

namespace {

// The status of the shell command that ran last: its exit code, or 128 and
// the signal's number when a signal ended it, as shells report it.
int shell_function_status = 0;

// .SHELLSTATUS follows every $(shell) and != ; the makefile cannot pin it.
void set_shell_status(int status) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%d", status);
  define_variable_global(".SHELLSTATUS", 12, buf, o_override, 0, NILF);
}

}  // namespace

void shell_completed(int exit_code, int exit_sig) {
  // 127 is what a shell returns when it cannot find the command, so it is treated like a failed
  // start. The status is stored in either case, so .SHELLSTATUS shows 127.
  shell_function_completed = (exit_code == 127 && exit_sig == 0) ? -1 : 1;
  shell_function_status = shell_status(exit_code, exit_sig);
}

char* func_shell_base(char* o, char** argv, int trim_newlines) {
  // $(shell) runs even under -n. Left set, the flag would make the command builder return a single
  // empty word instead of the command; each way out from here has to restore it.
  const int j_p_f = just_print_flag;
  just_print_flag = 0;

  char* batch_filename = nullptr;
  char** command_argv = construct_command_argv(argv[0], nullptr, nullptr, 0, &batch_filename);
  if (command_argv == nullptr) {
    // An empty command: nothing ran, and nothing failed.
    just_print_flag = j_p_f;
    set_shell_status(0);
    return o;
  }

  std::string error_prefix;
  if (reading_file != nullptr && reading_file->filenm != nullptr) {
    char num[32];
    std::snprintf(num, sizeof num, ":%lu: ", reading_file->lineno);
    error_prefix = std::string(reading_file->filenm) + num;
  }

  output_start();

  int readfd = -1;
  proc_handle h = 0;
  if constexpr (dos_paths) sync_Path_environment();
  // A make run by $(shell) gets MAKEFLAGS, and with it the job server's
  // name; it joins the pool rather than find the descriptors closed.  It
  // cannot starve: it always has its own free token.
  jobserver_pass_on(1);
  const int open_failed = process_open_pipe(command_argv, &readfd, &h);
  jobserver_pass_on(0);
  // No child exists to be reaped, so the state, .SHELLSTATUS and the batch file are all settled
  // here, and the expansion adds nothing to the output.
  if (open_failed != 0) {
    shell_function_completed = -1;
    perror_with_name(error_prefix.c_str(), "pipe");
    set_shell_status(127);
    free_argv(command_argv);
    if (batch_filename != nullptr) {
      os_unlink(batch_filename);
      std::free(batch_filename);
    }
    just_print_flag = j_p_f;
    return o;
  }
  just_print_flag = j_p_f;

  // Both must be set before the wait below: reap_children recognises the child by
  // shell_function_pid, and the wait ends when shell_completed changes the zero.
  shell_function_completed = 0;
  shell_function_pid = h;
  free_argv(command_argv);

  std::size_t maxlen = 200, len = 0;
  // One byte more than maxlen is allocated so that the closing NUL fits even when the text fills
  // the buffer exactly. It grows by 512 when full, from 200 to 712 and so on.
  char* buffer = static_cast<char*>(xmalloc(maxlen + 1));
  for (;;) {
    if (len == maxlen) {
      maxlen += 512;
      buffer = static_cast<char*>(xrealloc(buffer, maxlen + 1));
    }
    long n = process_read_pipe(readfd, buffer + len, maxlen - len);
    // An interrupted read is not the end of the output. The signal is looked at first, since this
    // loop could otherwise wait for a long-running command before anyone noticed it.
    if (n < 0 && errno == EINTR) {
      check_fatal_signal();
      continue;
    }
    if (n <= 0) break;
    len += static_cast<std::size_t>(n);
  }
  buffer[len] = '\0';
  os_close(readfd);

  while (shell_function_completed == 0) reap_children(1, 0);

  if (batch_filename != nullptr) {
    if (ISDB(DBG_VERBOSE)) {
      std::printf("Cleaning up temporary batch file %s\n", batch_filename);
      std::fflush(stdout);
    }
    os_unlink(batch_filename);
    std::free(batch_filename);
  }
  // Left set, this would keep reap_children in its loop, waiting for a process that has already
  // been reaped.
  shell_function_pid = 0;
  set_shell_status(shell_function_status);

  // The collected text is then most likely the shell's complaint and not a value, so it goes to
  // stderr and the expansion gets nothing.
  if (shell_function_completed == -1) {
    std::fwrite(buffer, 1, len, stderr);
    std::fflush(stderr);
    std::free(buffer);
    return o;
  }

  // Fold newlines (and CR-LF pairs) into spaces, remembering where the
  // text proper ends.
  std::size_t out = 0, last_real = 0;
  bool last_was_newline = false;
  for (std::size_t i = 0; i < len; ++i) {
    // A carriage return counts only directly before a newline. From "a", CR, LF, "b", LF the
    // buffer becomes "a b " with last_real at 3, so trimming yields "a b". Writing in place is
    // possible because out never passes i.
    if (buffer[i] == '\n' || (buffer[i] == '\r' && i + 1 < len && buffer[i + 1] == '\n')) {
      if (buffer[i] == '\r') ++i;
      buffer[out++] = ' ';
      last_was_newline = true;
    } else {
      buffer[out++] = buffer[i];
      last_real = out;
      last_was_newline = false;
    }
  }
  // With trimming all newlines at the end go; without it just one does, so "a" and two newlines
  // give "a" or "a" with one space.
  if (trim_newlines)
    out = last_real;
  else if (last_was_newline)
    --out;
  o = variable_buffer_output(o, buffer, out);
  std::free(buffer);
  return o;
}

// ---------------------------------------------------------------------------
// The job server: taking and returning tokens, the set-up of the pool in
// the driver and the checks at exit; the pool itself is the platform's.
//
// One token per job from new_job to free_child.  Only a count above one
// means a token came from the pool, so the free token is never given to it.

namespace {

void free_stringlist(stringlist* sl) {
  if (sl == nullptr) return;
  for (unsigned int i = 0; i < sl->idx; ++i) std::free(const_cast<char*>(sl->list[i]));
  std::free(sl->list);
  std::free(sl);
}

// The list --jobserver-auth is written from: the pool's AUTH alone.
stringlist* name_list(const char* name) {
  // The list and its string are both allocated, as free_stringlist frees them one by one; a
  // literal in the list would break that.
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
  // The value may carry a leading minus, which atoi would turn into a negative number: "-2" is
  // read as 2 and still counts as restarted.
  if (*r == '-') ++r;
  return std::atoi(r) > 0;
}

const char* child_name(const child* c) {
  return (c && c->file && c->file->name) ? c->file->name : "";
}

// Everything but the free token goes back to the pool.  REPORT: say which
// returns failed.
void give_back_tokens(bool report) {
  // The count goes down even if a release fails, so the loop ends. Three tokens held mean two
  // releases; the last one is the free token and is merely forgotten.
  while (jobserver_tokens > 1) {
    if (!release_jobserver_semaphore() && report)
      perror_with_name("release_jobserver_semaphore", "");
    --jobserver_tokens;
  }
  jobserver_tokens = 0;
}

}  // namespace

void jobserver_client_setup() {
  if (jobserver_style != nullptr && !jobserver_style_supported(jobserver_style->list[0]))
    fatal(NILF, "unknown jobserver auth style '%s'", jobserver_style->list[0]);
  // With no pool offered there is nothing to join, and job_slots stays as it is;
  // jobserver_master_setup may then create a pool.
  if (jobserver_auth == nullptr || jobserver_auth->idx == 0) return;
  const char* auth = jobserver_auth->list[0];

  // Only a -jN of this invocation's own command line makes a pool of its
  // own; the -jN that MAKEFLAGS carries beside the pool is the pool's size.
  const bool forced = job_slots_on_command_line && job_slots != 0;
  if (forced) {
    if (!restarted())
      error(NILF, "%s", "warning: -jN forced in submake: disabling jobserver mode.");
    // The parent's descriptors must not reach our children either.
    if (open_jobserver_semaphore(auth) > 0) free_jobserver_semaphore();
  } else {
    const int opened = open_jobserver_semaphore(auth);
    if (opened > 0) {
      DB(DBG_JOBS, ("Jobserver client (semaphore %s)\n", auth));
      return;
    }
    // Zero is a hard error and ends the run, while a negative result means that the pool was named
    // but not handed down. The latter leaves the build usable, so it goes on with one job.
    if (opened == 0) {
      const long err = jobserver_last_error();
      fatal(NILF, "internal error: unable to open jobserver semaphore '%s': (Error %ld: %s)",
            auth, err, process_error_text(err));
    }
    error(NILF,
          "warning: job server unavailable (descriptors %s not passed on): using -j1.  "
          "Add '+' to the parent's recipe line.",
          auth);
    job_slots = 1;
  }
  // Reached only when no pool was joined. The name is dropped so that it is not handed on as
  // though this process were a client.
  free_stringlist(jobserver_auth);
  jobserver_auth = nullptr;
}

void jobserver_master_setup() {
  // A client keeps the pool it joined.
  if (job_slots <= 1 || has_jobserver_semaphore()) return;

  // The platform caps the size of a pool. job_slots itself is lowered, so that the pool,
  // master_job_slots and the local limit all agree.
  const unsigned int limit = jobserver_slot_limit();
  if (job_slots > limit) {
    job_slots = limit;
    DB(DBG_JOBS, ("Jobserver slots limited to %d\n", static_cast<int>(limit)));
  }

  const char* style = jobserver_style != nullptr ? jobserver_style->list[0] : nullptr;
  // One less than the number of jobs, because the creator has its free token outside the pool: -j4
  // makes a pool of 3.
  if (!create_jobserver_semaphore(static_cast<int>(job_slots) - 1, style)) {
    const long err = jobserver_last_error();
    fatal(NILF, "creating jobserver semaphore: (Error %ld: %s)", err, process_error_text(err));
  }

  // job_slots keeps the number: MAKEFLAGS says -jN beside the pool, so that
  // recipes can read the parallelism.
  master_job_slots = job_slots;
  free_stringlist(jobserver_auth);
  jobserver_auth = name_list(get_jobserver_semaphore_name());
}

// Takes the token that free_child gives back later. The first job held takes the free token at
// once; further ones reap and start queued jobs, then sleep until the pool yields a token or a
// child ends. Without a pool only the count goes up.
void jobserver_acquire_token(child* c) {
  if (has_jobserver_semaphore()) {
    const std::uint64_t wait_start = tracing() ? trace_now() : 0;
    bool waited = false;
    for (;;) {
      DB(DBG_JOBS, ("Need a job token; we %shave children\n", children ? "" : "don't "));

      // The free token needs nothing from the pool.
      if (jobserver_tokens == 0) break;

      // A child that ended meanwhile gives its token to this job.
      reap_children(0, 0);
      start_waiting_jobs();
      if (jobserver_tokens == 0) break;

      // Holding a token without a running child would mean that nothing could ever wake this wait
      // by giving one back, so it is treated as a broken count.
      if (children == nullptr)
        fatal(NILF, "%s", "INTERNAL: no children as we go to sleep on read\n");

      waited = true;
      // Negative is an error and positive a token. Zero sends the loop round again to reap, after
      // which the free token may have become available.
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
    if (waited) trace_span("waiting for a job slot", "jobserver", wait_start);
  }
  ++jobserver_tokens;
}

namespace {
// A token that goes back to the pool must get there: the build would run
// with a slot fewer.
void release_token_or_die() {
  if (!release_jobserver_semaphore()) {
    const long err = jobserver_last_error();
    fatal(NILF, "release jobserver semaphore: (Error %ld: %s)", err, process_error_text(err));
  }
}

// Tokens borrow_job_slots took from another invocation's pool.
unsigned int borrowed_tokens = 0;
}  // namespace

void jobserver_release_token(child* c) {
  // Each job acquires before it can be freed, so a zero count here means the pairing is broken;
  // going on would wrap the unsigned count.
  if (jobserver_tokens == 0)
    fatal(NILF, "INTERNAL: Freeing child %p (%s) but no tokens left!\n", static_cast<void*>(c),
          child_name(c));

  // Tokens are interchangeable, so the last one held is taken to be the free one, whichever job is
  // ending. Going from 3 to 2 and from 2 to 1 feeds the pool, going from 1 to 0 does not.
  if (has_jobserver_semaphore() && jobserver_tokens > 1) {
    release_token_or_die();
    DB(DBG_JOBS, ("Released token for child %p (%s).\n", static_cast<void*>(c), child_name(c)));
  }
  --jobserver_tokens;
}

unsigned int borrow_job_slots(unsigned int want) {
  // Without a pool, or in the process that created it, nothing is borrowed and the wish is granted
  // in full; return_job_slots then has nothing to do.
  if (!has_jobserver_semaphore() || master_job_slots != 0) return want;
  // Only between jobs: our free token is then the calling thread's.
  if (jobserver_tokens != 0 || want == 0) return 0;
  while (borrowed_tokens < want && acquire_jobserver_semaphore()) ++borrowed_tokens;
  // Counted as held, so that an interrupt gives them back too.
  if (borrowed_tokens != 0) {
    // The extra 1 stands for the free token, used by the calling thread. With two borrowed the
    // count is 3, and give_back_tokens would return exactly the two.
    jobserver_tokens = 1 + borrowed_tokens;
    DB(DBG_JOBS, ("Borrowed %u job tokens for our own threads.\n", borrowed_tokens));
  }
  return borrowed_tokens;
}

// Must follow borrow_job_slots before the next job is started, since it sets the token count back
// to zero. It does nothing when no token was borrowed.
void return_job_slots() {
  if (borrowed_tokens == 0) return;
  for (; borrowed_tokens != 0; --borrowed_tokens) release_token_or_die();
  jobserver_tokens = 0;
}

void clean_jobserver(int status) {
  // Tokens still held are expected after a failure, when jobs were abandoned, and go back to the
  // pool so that other invocations can use them. With another status they point to a broken count,
  // which is reported.
  if (has_jobserver_semaphore() && jobserver_tokens != 0) {
    if (status == EXIT_STATUS_FAILED)
      give_back_tokens(true);
    else
      error(NILF, "INTERNAL: Exiting with %u jobserver tokens (should be 0)!", jobserver_tokens);
  }

  // Every token must be back in the pool by now, the nested invocations'
  // too; the pool goes with its creator.
  if (master_job_slots != 0 && has_jobserver_semaphore()) {
    // Starts at 1 for the creator's free token, which is never in the pool, and then drains the
    // pool: for -j4 three tokens should be found, giving 4. The count is taken before the pool is
    // freed.
    unsigned int tokens = 1;
    while (acquire_jobserver_semaphore()) ++tokens;
    if (tokens != master_job_slots)
      error(NILF, "INTERNAL: Exiting with %u jobserver tokens available; should be %u!", tokens,
            master_job_slots);

    free_jobserver_semaphore();
    job_slots = default_job_slots;
    free_stringlist(jobserver_auth);
    jobserver_auth = nullptr;
  }
}

// Gives tokens back without reporting failures and removes a pool of our own without counting it,
// unlike clean_jobserver. A client leaves the pool itself in place for the others.
void jobserver_release_all_tokens() {
  if (has_jobserver_semaphore()) give_back_tokens(false);
  jobserver_tokens = 0;
  if (master_job_slots != 0) {
    free_jobserver_semaphore();
    free_stringlist(jobserver_auth);
    jobserver_auth = nullptr;
  }
}

void jobserver_release_all(int status) {
  // The last safe point: an interrupt that came while we were busy still
  // ends the run as an interrupt.
  check_fatal_signal();
  clean_jobserver(status);
}

}  // namespace vorn
