// Debugging levels and the trace helpers that test them.
#ifndef VORN_DEBUG_H
#define VORN_DEBUG_H

namespace vorn {

inline constexpr int DBG_NONE = 0x000;
inline constexpr int DBG_BASIC = 0x001;
inline constexpr int DBG_VERBOSE = 0x002;
inline constexpr int DBG_JOBS = 0x004;
inline constexpr int DBG_IMPLICIT = 0x008;
inline constexpr int DBG_MAKEFILES = 0x100;
inline constexpr int DBG_ALL = 0xfff;

extern int db_level;

inline bool ISDB(int level) { return (db_level & level) != 0; }

// Decode -d and the --debug values received so far into db_level.
void decode_debug_flags();

}  // namespace vorn

// Trace lines go straight to standard output and are flushed at once.
#define DBS(_l, _x)                   \
  do {                                \
    if (::vorn::ISDB(_l)) {           \
      ::vorn::print_spaces(depth);    \
      std::printf _x;                 \
      std::fflush(stdout);            \
    }                                 \
  } while (0)

#define DBF(_l, _x)                   \
  do {                                \
    if (::vorn::ISDB(_l)) {           \
      ::vorn::print_spaces(depth);    \
      std::printf(_x, file->name);    \
      std::fflush(stdout);            \
    }                                 \
  } while (0)

#define DB(_l, _x)                    \
  do {                                \
    if (::vorn::ISDB(_l)) {           \
      std::printf _x;                 \
      std::fflush(stdout);            \
    }                                 \
  } while (0)

#endif  // VORN_DEBUG_H
