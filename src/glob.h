// File-name globbing and pattern matching, written for the core so that both
// builds expand wildcards the same way.  Directory reading goes through the
// caller's functions (the directory cache); results come in byte order
// unless GLOB_NOSORT is given.
#ifndef VORN_GLOB_H
#define VORN_GLOB_H

#include <cstddef>
#include <string_view>

#include "os.h"

namespace vorn {

// fnmatch flags and result.
inline constexpr int FNM_NOESCAPE = 1 << 0;  // backslash is an ordinary character
inline constexpr int FNM_PATHNAME = 1 << 1;  // wildcards do not match '/'
inline constexpr int FNM_PERIOD = 1 << 2;    // a leading '.' must be matched explicitly
inline constexpr int FNM_CASEFOLD = 1 << 4;  // compare without regard to case
inline constexpr int FNM_NOMATCH = 1;

int fnmatch(const char* pattern, const char* string, int flags);

// glob flags.
inline constexpr int GLOB_ERR = 1 << 0;
inline constexpr int GLOB_MARK = 1 << 1;
inline constexpr int GLOB_NOSORT = 1 << 2;
inline constexpr int GLOB_NOCHECK = 1 << 4;
inline constexpr int GLOB_NOESCAPE = 1 << 6;
inline constexpr int GLOB_ALTDIRFUNC = 1 << 9;
inline constexpr int GLOB_NOMAGIC = 1 << 11;

// glob results.
inline constexpr int GLOB_NOSPACE = 1;
inline constexpr int GLOB_ABORTED = 2;
inline constexpr int GLOB_NOMATCH = 3;

struct glob_t {
  std::size_t gl_pathc = 0;
  char** gl_pathv = nullptr;
  std::size_t gl_offs = 0;
  int gl_flags = 0;
  // Alternative directory functions, used with GLOB_ALTDIRFUNC.
  void (*gl_closedir)(void*) = nullptr;
  const char* (*gl_readdir)(void*) = nullptr;  // next entry name or null
  void* (*gl_opendir)(const char*) = nullptr;
  int (*gl_lstat)(const char*, file_status*) = nullptr;
  int (*gl_stat)(const char*, file_status*) = nullptr;
  // Whether a name without wildcards exists, where the caller can answer
  // that more cheaply than a status query; optional.
  bool (*gl_exists)(const char*) = nullptr;
};

int glob(const char* pattern, int flags, int (*errfunc)(const char*, int), glob_t* pglob);
void globfree(glob_t* pglob);
// Whether PATTERN holds a wildcard character that glob would expand.
int glob_pattern_p(const char* pattern, int quote);

// Point PGLOB's directory functions at the directory cache (dir.cc).
void dir_setup_glob(glob_t* pglob);
// Whether a status query finds NAME, a name without wildcards; the answer
// is remembered until this process may have created files (dir.cc).
bool glob_name_exists(std::string_view name);

}  // namespace vorn

#endif  // VORN_GLOB_H
