// Wildcard matching of names (fnmatch) and expansion of file-name patterns
// (glob).  Both builds use this code, so wildcards expand the same way on
// Linux and Windows; only the name rules differ: on Windows `\` separates
// directories (so it quotes nothing) and letter case is ignored.
#include "glob.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "makeint.h"

namespace vorn {

namespace {

constexpr unsigned char fold(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}
constexpr unsigned char unfold(unsigned char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 'a' + 'A') : c;
}

bool class_has(std::string_view name, unsigned char c) {
  if (name == "alpha") return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
  if (name == "digit") return c >= '0' && c <= '9';
  if (name == "alnum") return class_has("alpha", c) || class_has("digit", c);
  if (name == "upper") return c >= 'A' && c <= 'Z';
  if (name == "lower") return c >= 'a' && c <= 'z';
  if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "punct") return c > 32 && c < 127 && !class_has("alnum", c);
  if (name == "print") return c >= 32 && c < 127;
  if (name == "graph") return c > 32 && c < 127;
  if (name == "cntrl") return c < 32 || c == 127;
  if (name == "xdigit") return class_has("digit", c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
  return false;
}

// Match the bracket expression at P (just after its `[`) against C.  Returns
// the position after the closing `]` and sets *MATCHED, or null when the
// expression is not closed (then the `[` is an ordinary character).
const char* match_bracket(const char* p, unsigned char c, int flags, bool* matched) {
  const bool escape = (flags & FNM_NOESCAPE) == 0;
  const bool casefold = (flags & FNM_CASEFOLD) != 0;
  bool negate = false;
  if (*p == '!' || *p == '^') {
    negate = true;
    ++p;
  }
  bool found = false;
  bool first = true;
  for (;;) {
    if (*p == '\0') return nullptr;
    if (*p == ']' && !first) break;
    first = false;
    if (*p == '[' && p[1] == ':') {
      const char* end = std::strstr(p + 2, ":]");
      if (end != nullptr) {
        std::string_view name(p + 2, static_cast<std::size_t>(end - (p + 2)));
        if (class_has(name, c) || (casefold && (class_has(name, fold(c)) || class_has(name, unfold(c)))))
          found = true;
        p = end + 2;
        continue;
      }
    }
    unsigned char lo;
    if (escape && *p == '\\' && p[1] != '\0') {
      lo = static_cast<unsigned char>(p[1]);
      p += 2;
    } else {
      lo = static_cast<unsigned char>(*p++);
    }
    unsigned char hi = lo;
    if (*p == '-' && p[1] != ']' && p[1] != '\0') {
      if (escape && p[1] == '\\' && p[2] != '\0') {
        hi = static_cast<unsigned char>(p[2]);
        p += 3;
      } else {
        hi = static_cast<unsigned char>(p[1]);
        p += 2;
      }
    }
    if (c >= lo && c <= hi) found = true;
    if (casefold) {
      unsigned char a = fold(c), b = unfold(c);
      if ((a >= lo && a <= hi) || (b >= lo && b <= hi)) found = true;
    }
  }
  *matched = found != negate;
  return p + 1;
}

bool same_char(unsigned char a, unsigned char b, int flags) {
  return a == b || ((flags & FNM_CASEFOLD) && fold(a) == fold(b));
}

}  // namespace

// A `*` only ever needs the most recent one to be retried: extending an
// earlier star can always be mimicked by the later one, and with
// FNM_PATHNAME no star may cross a `/`, so the segments match independently.
int fnmatch(const char* pattern, const char* string, int flags) {
  const bool escape = (flags & FNM_NOESCAPE) == 0;
  const bool pathname = (flags & FNM_PATHNAME) != 0;
  const bool period = (flags & FNM_PERIOD) != 0;
  const char* p = pattern;
  const char* s = string;
  const char* star_p = nullptr;  // pattern just after the last `*`
  const char* star_s = nullptr;  // where that star's match would resume

  // Whether the name at S starts a component, so a `.` there is hidden.
  auto leading = [&](const char* at) {
    return period && *at == '.' && (at == string || (pathname && at[-1] == '/'));
  };

  for (;;) {
    if (*p == '\0') {
      if (*s == '\0') return 0;
    } else if (*p == '*') {
      if (leading(s)) goto backtrack;
      while (*p == '*') ++p;
      star_p = p;
      star_s = s;
      continue;
    } else if (*s != '\0') {
      unsigned char c = static_cast<unsigned char>(*s);
      if (*p == '?') {
        if (!(pathname && c == '/') && !leading(s)) {
          ++p;
          ++s;
          continue;
        }
      } else if (*p == '[') {
        bool matched = false;
        const char* after = match_bracket(p + 1, c, flags, &matched);
        if (after == nullptr) {
          if (c == '[') {
            ++p;
            ++s;
            continue;
          }
        } else if (matched && !(pathname && c == '/') && !leading(s)) {
          p = after;
          ++s;
          continue;
        }
      } else {
        const char* lit = p;
        if (escape && *p == '\\' && p[1] != '\0') ++lit;
        if (same_char(static_cast<unsigned char>(*lit), c, flags)) {
          p = lit + 1;
          ++s;
          continue;
        }
      }
    }
  backtrack:
    if (star_p == nullptr || *star_s == '\0') return FNM_NOMATCH;
    if (pathname && *star_s == '/') return FNM_NOMATCH;
    p = star_p;
    s = ++star_s;
  }
}

int glob_pattern_p(const char* pattern, int quote) {
  bool open = false;
  for (const char* p = pattern; *p != '\0'; ++p) switch (*p) {
      case '?':
      case '*':
        return 1;
      case '\\':
        if (quote && p[1] != '\0') ++p;
        break;
      case '[':
        open = true;
        break;
      case ']':
        if (open) return 1;
        break;
      default:
        break;
    }
  return 0;
}

namespace {

struct globber {
  int flags;
  int (*errfunc)(const char*, int);
  glob_t* pglob;
  bool quote;
  std::vector<std::string> found;

  int stat_path(const char* path, file_status* st) const {
    if ((flags & GLOB_ALTDIRFUNC) && pglob->gl_stat != nullptr) return pglob->gl_stat(path, st);
    return os_stat(path, st);
  }

  // The text with its quoting backslashes removed.
  std::string unquote(std::string_view text) const {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (quote && text[i] == '\\' && i + 1 < text.size()) ++i;
      out += text[i];
    }
    return out;
  }

  bool is_dir(const std::string& path) const {
    file_status st;
    return stat_path(path.empty() ? "." : path.c_str(), &st) == 0 && st.is_dir;
  }

  // Add PREFIX + NAME for each name in directory DIR (as it is opened) that
  // matches PATTERN, a single component.  PREFIX is DIR as the result should
  // spell it.  Returns nonzero to abort.
  int in_dir(const std::string& dir, const std::string& prefix, const std::string& pattern,
             bool want_dir, std::vector<std::string>& out) {
    if (!glob_pattern_p(pattern.c_str(), quote)) {
      std::string path = prefix + unquote(pattern);
      if (!want_dir && (flags & GLOB_ALTDIRFUNC) && pglob->gl_exists != nullptr) {
        if (pglob->gl_exists(path.c_str())) out.push_back(std::move(path));
        return 0;
      }
      file_status st;
      if (stat_path(path.c_str(), &st) == 0 && (!want_dir || st.is_dir)) out.push_back(std::move(path));
      return 0;
    }
    const char* dirname = dir.empty() ? "." : dir.c_str();
    errno = 0;
    void* stream;
    os_dir* native = nullptr;
    const bool alt = (flags & GLOB_ALTDIRFUNC) != 0;
    if (alt)
      stream = pglob->gl_opendir(dirname);
    else
      stream = native = os_opendir(dirname);
    if (stream == nullptr) {
      int err = errno;
      // A name that is not a directory simply holds no matches.
      if (err == 0 || err == ENOTDIR || err == ENOENT) return 0;
      if ((errfunc != nullptr && errfunc(dirname, err) != 0) || (flags & GLOB_ERR)) return GLOB_ABORTED;
      return 0;
    }
    int fnflags = FNM_PERIOD;
    if (!quote) fnflags |= FNM_NOESCAPE;
    if (case_blind_names) fnflags |= FNM_CASEFOLD;
    for (;;) {
      const char* name = alt ? pglob->gl_readdir(stream) : os_readdir(native);
      if (name == nullptr) break;
      if (fnmatch(pattern.c_str(), name, fnflags) != 0) continue;
      std::string path = prefix + name;
      if (want_dir && !is_dir(path)) continue;
      out.push_back(std::move(path));
    }
    if (alt)
      pglob->gl_closedir(stream);
    else
      os_closedir(native);
    return 0;
  }

  // Expand PATTERN into OUT; WANT_DIR keeps only directories.
  int expand(const std::string& pattern, bool want_dir, std::vector<std::string>& out) {
    // The last separator splits the directory part from the last component.
    std::size_t sep = std::string::npos;
    for (std::size_t i = pattern.size(); i-- > 0;)
      if (is_dirsep(pattern[i])) {
        sep = i;
        break;
      }
    std::string dirpart, file;
    bool drive_only = false;
    if (sep == std::string::npos) {
      if (dos_paths && pattern.size() >= 2 && pattern[1] == ':') {
        dirpart = pattern.substr(0, 2);
        file = pattern.substr(2);
        drive_only = true;
      } else {
        file = pattern;
      }
    } else {
      dirpart = pattern.substr(0, sep + 1);
      file = pattern.substr(sep + 1);
    }

    if (dirpart.empty()) return in_dir("", "", file, want_dir, out);

    // The directory to open is the part without its trailing separators,
    // but a root (or drive root) keeps its separator.
    auto open_name = [&](const std::string& d) {
      std::string n = d;
      std::size_t keep = (dos_paths && n.size() >= 2 && n[1] == ':') ? 3 : 1;
      while (n.size() > keep && is_dirsep(n.back())) n.pop_back();
      return n;
    };

    if (drive_only || !glob_pattern_p(dirpart.c_str(), quote)) {
      std::string d = unquote(dirpart);
      if (file.empty()) {
        // A pattern ending in a separator names the directory itself.
        if (is_dir(open_name(d))) out.push_back(d);
        return 0;
      }
      return in_dir(open_name(d), d, file, want_dir, out);
    }

    // Wildcards in the directory part: expand it to directories first.
    std::string head = dirpart;
    while (head.size() > 1 && is_dirsep(head.back())) head.pop_back();
    std::vector<std::string> dirs;
    if (int r = expand(head, true, dirs)) return r;
    std::string seps = dirpart.substr(head.size());
    for (const std::string& d : dirs) {
      std::string prefix = d + seps;
      if (file.empty()) {
        out.push_back(prefix);
        continue;
      }
      if (int r = in_dir(d, prefix, file, want_dir, out)) return r;
    }
    return 0;
  }
};

}  // namespace

int glob(const char* pattern, int flags, int (*errfunc)(const char*, int), glob_t* pglob) {
  globber g{flags, errfunc, pglob, !dos_paths && (flags & GLOB_NOESCAPE) == 0, {}};
  std::string pat(pattern);
  int result = 0;
  if ((flags & GLOB_NOMAGIC) && !glob_pattern_p(pattern, g.quote)) {
    g.found.push_back(pat);
  } else {
    result = g.expand(pat, false, g.found);
  }

  if (result == 0 && g.found.empty()) {
    if (flags & GLOB_NOCHECK)
      g.found.push_back(pat);
    else
      result = GLOB_NOMATCH;
  }

  if ((flags & GLOB_MARK) && result == 0) {
    for (std::string& name : g.found)
      if (!name.empty() && !is_dirsep(name.back()) && g.is_dir(name)) name += '/';
  }

  if (!(flags & GLOB_NOSORT)) std::sort(g.found.begin(), g.found.end());

  pglob->gl_flags = flags;
  pglob->gl_pathc = 0;
  pglob->gl_pathv = nullptr;
  if (result != 0) return result;
  std::size_t offs = pglob->gl_offs;
  pglob->gl_pathv = static_cast<char**>(xcalloc((offs + g.found.size() + 1) * sizeof(char*)));
  for (const std::string& name : g.found) {
    pglob->gl_pathv[offs + pglob->gl_pathc++] = xstrndup(name.data(), name.size());
  }
  return result;
}

void globfree(glob_t* pglob) {
  if (pglob->gl_pathv == nullptr) return;
  for (std::size_t i = 0; i < pglob->gl_pathc; ++i) std::free(pglob->gl_pathv[pglob->gl_offs + i]);
  std::free(pglob->gl_pathv);
  pglob->gl_pathv = nullptr;
  pglob->gl_pathc = 0;
}

}  // namespace vorn
