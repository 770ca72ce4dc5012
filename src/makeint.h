// Common declarations of the portable core: character classes, timestamps,
// allocation, text helpers, messages and the process-wide switches.
#ifndef VORN_MAKEINT_H
#define VORN_MAKEINT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>

#include "vornmake.h"

#if defined(__GNUC__)
# define VORN_PRINTF(fmt, first) __attribute__((format(printf, fmt, first)))
# define VORN_NORETURN [[noreturn]]
#else
# define VORN_PRINTF(fmt, first)
# define VORN_NORETURN [[noreturn]]
#endif

namespace vorn {

// ---------------------------------------------------------------------------
// Build traits.  The Windows build folds case in file names and accepts both
// separators and drive prefixes; the Linux build treats names exactly.

#ifdef _WIN32
inline constexpr bool dos_paths = true;
inline constexpr bool case_blind_names = true;
#else
inline constexpr bool dos_paths = false;
inline constexpr bool case_blind_names = false;
#endif

inline constexpr int GET_PATH_MAX = 260;
inline constexpr int PATH_MAX_LEN = 4096;  // Linux paths may be longer than 260.

// Is C a directory separator for file names on this build?
inline bool is_dirsep(char c) { return c == '/' || (dos_paths && c == '\\'); }

// Compare file names the way this build does (case-blind on Windows).
int fname_cmp(const char* a, const char* b);
int fname_ncmp(const char* a, const char* b, size_t n);
bool fname_eq(const char* a, const char* b);

// Case-blind comparisons that every build needs (e.g. "Path=").
int str_icmp(const char* a, const char* b);
int str_nicmp(const char* a, const char* b, size_t n);

// ---------------------------------------------------------------------------
// Character classes.

enum : unsigned short {
  SC_NULL = 0x0000,
  SC_END = 0x0001,
  SC_BLANK = 0x0002,
  SC_SPACE = 0x0004,
  SC_HASH = 0x0008,
  SC_SEMICOLON = 0x0010,
  SC_EQUAL = 0x0020,
  SC_COLON = 0x0040,
  SC_PERCENT = 0x0080,
  SC_BAR = 0x0100,
  SC_DOT = 0x0200,
  SC_COMMA = 0x0400,
  SC_FUNC_CHAR = 0x2000,
  SC_DOLLAR = 0x4000,
  SC_DIRSEP = 0x8000,
};

extern unsigned short stopchar_map[256];
void initialize_stopchar_map();

inline bool stop_set(char c, unsigned short set) {
  return (stopchar_map[static_cast<unsigned char>(c)] & set) != 0;
}
inline bool is_blank(char c) { return stop_set(c, SC_BLANK); }
inline bool is_space(char c) { return stop_set(c, SC_SPACE); }
inline bool end_of_token_p(char c) { return stop_set(c, SC_END | SC_BLANK); }
// Directory separator by the character table (both '/' and '\'): the reader
// uses it where the text itself decides, e.g. drive-letter colons.
inline bool is_pathsep_char(char c) { return stop_set(c, SC_DIRSEP); }

// ---------------------------------------------------------------------------
// Positions in makefiles.

using floc = vrn_floc;
#define NILF static_cast<const ::vorn::floc*>(nullptr)

// The position of the makefile line being processed, or null.
extern const floc* reading_file;
// The position used by fatal errors raised during expansion.
extern const floc** expanding_var;

// ---------------------------------------------------------------------------
// Timestamps: past the low values, which are states, a time is 3 plus the
// seconds since the epoch shifted over 30 bits that hold the nanoseconds, so
// times of any resolution order as plain unsigned numbers.

using FILE_TIMESTAMP = std::uint64_t;
inline constexpr FILE_TIMESTAMP TIMESTAMP_UNKNOWN = 0;
inline constexpr FILE_TIMESTAMP TIMESTAMP_NONEXISTENT = 1;
inline constexpr FILE_TIMESTAMP TIMESTAMP_OLD = 2;
inline constexpr FILE_TIMESTAMP TIMESTAMP_MIN_ORDINARY = 3;
inline constexpr FILE_TIMESTAMP TIMESTAMP_NEW = ~static_cast<FILE_TIMESTAMP>(0);
inline constexpr int TIMESTAMP_LO_BITS = 30;
inline constexpr FILE_TIMESTAMP TIMESTAMP_LO_MASK = (FILE_TIMESTAMP{1} << TIMESTAMP_LO_BITS) - 1;
// The latest second a time can hold.
inline constexpr std::int64_t TIMESTAMP_MAX_SECONDS =
    static_cast<std::int64_t>((TIMESTAMP_NEW - TIMESTAMP_MIN_ORDINARY) >> TIMESTAMP_LO_BITS);
// Room for the text form of a timestamp, terminator included.
inline constexpr int FILE_TIMESTAMP_PRINT_LEN_BOUND = 42;

// The parts of an ordinary time.
inline constexpr std::int64_t timestamp_seconds(FILE_TIMESTAMP ts) {
  return static_cast<std::int64_t>((ts - TIMESTAMP_MIN_ORDINARY) >> TIMESTAMP_LO_BITS);
}
inline constexpr long timestamp_nanoseconds(FILE_TIMESTAMP ts) {
  return static_cast<long>((ts - TIMESTAMP_MIN_ORDINARY) & TIMESTAMP_LO_MASK);
}
// The time of SEC and NS, both in range (0 <= SEC <= TIMESTAMP_MAX_SECONDS,
// 0 <= NS < 10^9); file_timestamp_cons checks them.
inline constexpr FILE_TIMESTAMP timestamp_of(std::int64_t sec, long ns) {
  return TIMESTAMP_MIN_ORDINARY + ((static_cast<FILE_TIMESTAMP>(sec) << TIMESTAMP_LO_BITS) |
                                   static_cast<FILE_TIMESTAMP>(ns));
}
// The timestamp of SEC and NS, or TIMESTAMP_UNKNOWN when SEC is outside
// what a timestamp holds; an NS out of range counts as 0.
inline constexpr FILE_TIMESTAMP representable_timestamp(std::int64_t sec, long ns) {
  if (sec < 0 || sec > TIMESTAMP_MAX_SECONDS) return TIMESTAMP_UNKNOWN;
  return timestamp_of(sec, ns < 0 || ns > 999999999 ? 0 : ns);
}
FILE_TIMESTAMP file_timestamp_cons(const char* fname, std::int64_t sec, long ns);
// The time now, from the system's precise clock.
FILE_TIMESTAMP file_timestamp_now();
void file_timestamp_sprintf(char* p, FILE_TIMESTAMP ts);

// ---------------------------------------------------------------------------
// Allocation that never fails (misc.cc).

void* xmalloc(std::size_t size);
void* xcalloc(std::size_t size);
void* xrealloc(void* ptr, std::size_t size);
char* xstrdup(const char* ptr);
char* xstrndup(const char* str, std::size_t length);

// ---------------------------------------------------------------------------
// Text helpers (misc.cc).

const char* concat(unsigned int num, ...);
char* next_token(const char* s);
char* end_of_token(const char* s);
char* find_next_token(const char** ptr, std::size_t* lengthptr);
const char* lindex(const char* s, const char* limit, int c);
void collapse_continuations(char* line);
// Whether a POSIX shell given SCRIPT with -c would do nothing but succeed:
// it holds only `:`, `set -e`, `exec >/dev/null` and traps on ordinary
// signals, whose actions run only should such a signal come.  A recipe line
// of that kind starts no shell.
bool inert_shell_script(std::string_view script);
int alpha_compare(const void* v1, const void* v2);
void print_spaces(unsigned int n);
char* find_percent(char* pattern);
const char* find_percent_cached(const char** string);

// String cache (strcache.cc): interned strings live for the whole run.
void strcache_init();
const char* strcache_add(const char* str);
const char* strcache_add_len(const char* str, std::size_t len);
int strcache_iscached(const char* str);
// Hashes of STR, quick for a string the cache handed out lately (kept by its
// address), computed for any other: the one the cache keys it by
// (fname_mixed_hash with seed 0), fname_hash_1 and fname_hash_2.
std::uint32_t strcache_key_hash(const char* str);
std::uint32_t strcache_fname_hash_1(const char* str);
std::uint32_t strcache_fname_hash_2(const char* str);
// Whether STR is a cached string itself, not a part of one: two such
// pointers are equal exactly when their texts are.
bool strcache_is_entry(const char* str);
// Apply FN to every string in the cache (text, length), in the order of
// their storage.
void strcache_each(const std::function<void(const char*, std::size_t)>& fn);
void strcache_print_stats(const char* prefix);

// Signals (signame.cc).
const char* strsignal(int sig);

// ---------------------------------------------------------------------------
// Messages (output.cc).

void message(int prefix, const char* fmt, ...) VORN_PRINTF(2, 3);
void error(const floc* flocp, const char* fmt, ...) VORN_PRINTF(2, 3);
VORN_NORETURN void fatal(const floc* flocp, const char* fmt, ...) VORN_PRINTF(2, 3);
void perror_with_name(const char* str, const char* name);
VORN_NORETURN void pfatal_with_name(const char* name);
VORN_NORETURN void out_of_memory();
int log_working_directory(int entering);
void close_stdout();
const char* vfmtconcat(const char* fmt, va_list args);
const char* fmtconcat(const char* fmt, ...) VORN_PRINTF(1, 2);

// Set when the entering-directory message for standard output was written.
extern unsigned int stdio_traced;

// ---------------------------------------------------------------------------
// Driver state (main.cc).

VORN_NORETURN void die(int status);

inline constexpr int EXIT_STATUS_OK = 0;
inline constexpr int EXIT_STATUS_QUESTION = 1;
inline constexpr int EXIT_STATUS_FAILED = 2;
inline constexpr int EXIT_STATUS_INTERRUPT = 130;
inline constexpr int EXIT_STATUS_EXCEPTION = 255;

extern const char* program;
extern char* starting_directory;
extern char* directory_before_chdir;
extern unsigned int makelevel;
extern const char* version_string;
extern const char* make_host;
extern const char* remote_description;

extern int verify_flag;
extern int just_print_flag, silent_flag, ignore_errors_flag, keep_going_flag;
extern int print_data_base_flag, question_flag, touch_flag, always_make_flag;
extern int env_overrides, no_builtin_rules_flag, no_builtin_variables_flag;
extern int print_version_flag, print_directory_flag, check_symlink_flag;
extern int warn_undefined_variables_flag, posix_pedantic, not_parallel;
extern int second_expansion, one_shell, clock_skew_detected, rebuilding_makefiles;
extern int trace_flag, export_all_variables, inhibit_print_directory_flag;
extern int print_usage_flag, debug_flag, suspend_flag, always_make_set;
extern int default_keep_going_flag;

extern unsigned int job_slots;
extern unsigned int default_job_slots;
extern double max_load_average;
extern double default_load_average;
extern unsigned int commands_started;
extern int handling_fatal_signal;

extern char cmd_prefix;
extern int snapped_deps;

struct file;
extern struct file* default_file;
struct variable;
extern struct variable* default_goal_var;
extern struct variable shell_var;

// ---------------------------------------------------------------------------
// Switches and MAKEFLAGS (main.cc).

struct stringlist {
  const char** list;
  unsigned int idx;
  unsigned int max;
};

extern stringlist* db_flags;
extern stringlist* jobserver_auth;
extern stringlist* jobserver_style;
// Whether -jN came from the command line rather than MAKEFLAGS.
extern int job_slots_on_command_line;
extern stringlist* sync_mutex;
extern stringlist* output_sync_option;
extern stringlist* eval_strings;

// The lists of the file-name switches: -C, -f, -I, -o, -W.
struct file_switch_lists {
  stringlist* directories;
  stringlist* makefiles;
  stringlist* include_directories;  // the reader builds its search list from it
  stringlist* old_files;
  stringlist* new_files;
};
extern file_switch_lists switch_lists;

void decode_env_switches(const char* envar, std::size_t len);
struct variable* define_makeflags(int all, int makefile);
char* quote_for_env(char* out, const char* in);
void print_usage(int bad);
// ENV is 0 for the command line, 1 for words taken from MAKEFLAGS.
void decode_switches(int argc, char** argv, int env);
void handle_non_switch_argument(const char* arg, int env);
const char* expand_command_line_file(const char* name);
void print_data_base();

// Variables assigned on the command line, most recent first.
struct command_variable {
  command_variable* next;
  struct variable* variable;
};
extern command_variable* command_variables;
// The goals named on the command line, in order, and the last of them.
extern struct dep* goals;
extern struct dep* lastgoal;

// ---------------------------------------------------------------------------
// Reading makefiles (read.cc).

struct dep;
struct nameseq;
struct file;
struct commands;

struct dep* read_all_makefiles(const char** makefiles);
void eval_buffer(char* buffer, const floc* flocp);
void construct_include_path(const char** arg_dirs);
extern const char** include_directories;

// Read flags of eval_makefile; the read list keeps them in `changed`.
inline constexpr unsigned short RM_NO_DEFAULT_GOAL = 1 << 0;
inline constexpr unsigned short RM_INCLUDED = 1 << 1;
inline constexpr unsigned short RM_DONTCARE = 1 << 2;
inline constexpr unsigned short RM_NO_TILDE = 1 << 3;

// 1 when the makefile was read, 0 (errno set) when it could not be opened.
int eval_makefile(const char* filename, unsigned short flags);

// The first character of one of the classes in MAP not quoted by
// backslashes, or null at the end; quoting backslashes are removed in place.
// With SC_DOLLAR in MAP whole variable references are skipped.
char* find_char_unquote(char* string, int map);

enum make_word_type {
  w_bogus,
  w_eol,
  w_static,
  w_variable,
  w_colon,
  w_dcolon,
  w_semicolon,
  w_varassign,
};
// The next word of a rule line: its start and length, and its kind.
make_word_type get_next_mword(char* buffer, char** startp, std::size_t* length);

// ---------------------------------------------------------------------------
// Directory cache and wildcards (dir.cc).

void hash_init_directories();
int dir_file_exists_p(const char* dirname, const char* filename);
int file_exists_p(const char* name);
int file_impossible_p(const char* name);
void file_impossible(const char* name);
// The same for a name that need not outlive the call.
void file_impossible_copy(const char* name);
// What the directory cache holds for one name, found with a single lookup
// for the questions the implicit search asks of each candidate: whether it
// is impossible (file_impossible_p), then whether it exists (file_exists_p).
struct directory_contents;
struct dir_entry_probe {
  const char* name;
  directory_contents* contents;  // null: the directory cannot be read
  const char* file;              // the last component, within NAME
  std::size_t flen;
  std::uint32_t name_hash;       // fname_hash_1 of NAME, from the component's
  enum { absent, listed, impossible } state;
};
void probe_dir_entry(const char* name, dir_entry_probe* p);
// file_exists_p of the probed name, without looking it up again.
int probe_file_exists(const dir_entry_probe& p);
const char* dir_name(const char* dir);
// What an answer about the names of a directory depends on.
struct dir_names_stamp {
  directory_contents* contents;
  std::uint64_t names_added;
};
// May the directory of NAME list an entry that NAME's last component
// matches, its one WILD byte standing for one or more bytes?  The listing
// is brought up to date first, as a lookup that misses would; a false is
// certain.  Case-sensitive: for systems whose names keep their case.
bool dir_may_hold(const char* name, char wild, dir_names_stamp* stamp);
// Does the listing STAMP saw still hold the same names (brought up to
// date first)?
bool dir_names_unchanged(const dir_names_stamp& stamp);
void print_dir_data_base();
// Called after anything this process did may have created files (a recipe
// finished, $(shell), $(file), an extension function): until then a
// directory read completely need not be asked again whether it changed.
void dir_note_files_created();
// Advances at each such call: equal values say nothing of ours ran between.
std::uint64_t dir_files_created_epoch();
// os_stat, asked again when a signal interrupted it.  Safe on any thread.
int stat_retry(const char* name, struct file_status* st);

// ---------------------------------------------------------------------------
// Search paths (vpath.cc).

void build_vpath_lists();
void construct_vpath_list(char* pattern, char* dirpath);
const char* vpath_search(const char* file, FILE_TIMESTAMP* mtime_ptr,
                         unsigned int* vpath_index, unsigned int* path_index);
// Is any search path set, so that vpath_search may find something?
bool vpath_defined();
int gpath_search(const char* file, std::size_t len);
void print_vpath_data_base();

// ---------------------------------------------------------------------------
// Archives (ar.cc, arscan.cc).

int ar_name(const char* name);
void ar_parse_name(const char* name, char** arname_p, char** memname_p);
int ar_touch(const char* name);
std::int64_t ar_member_date(const char* name);
// The members of ARNAME matching MEMBER_PATTERN, sorted; null when none
// match or the pattern has no wildcard (ar_glob_pattern tells which).
struct nameseq* ar_glob(const char* arname, const char* member_pattern, std::size_t size);
bool ar_glob_pattern(const char* member_pattern);

// ---------------------------------------------------------------------------
// Loadable objects (load.cc).

int load_file(const floc* flocp, const char** name, int noerror);
void unload_file(const char* name);

// ---------------------------------------------------------------------------
// Bringing targets up to date (remake.cc).

int update_goal_chain(struct dep* goals);
int touch_file(struct file* file);
FILE_TIMESTAMP f_mtime(struct file* file, int search);

// Print the version banner (at most once per run unless forced).
void print_version();

}  // namespace vorn

#endif  // VORN_MAKEINT_H
