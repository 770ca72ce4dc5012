// Search paths: the selective lists of `vpath` directives, the general list
// of VPATH and the GPATH list of directories whose files are rebuilt where
// they were found.
#include "vpath.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "filedef.h"
#include "makeint.h"
#include "os.h"
#include "variable.h"

namespace vorn {

namespace {

struct vpath {
  vpath* next;
  const char* pattern;  // in the string cache
  const char* percent;  // the `%` in pattern, or null
  std::size_t patlen;
  const char** searchpath;  // null-terminated, cached directory names
  std::size_t maxlen;
};

vpath* vpaths = nullptr;         // the directive lists
vpath* general_vpath = nullptr;  // VPATH
vpath* gpaths = nullptr;         // GPATH

bool is_list_blank(char c) { return c == ' ' || c == '\t'; }
bool is_list_sep(char c) { return c == ':' || c == ';'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char* next_list_sep(char* p) {
  while (*p != '\0' && !is_list_sep(*p)) ++p;
  return *p != '\0' ? p : nullptr;
}

void free_vpath(vpath* v) {
  std::free(v->searchpath);
  std::free(v);
}

// Build a list for PATTERN (with `%` unquoted already; PERCENT points into
// it) from the directory text DIRPATH, which is rewritten in place.
vpath* make_vpath(const char* pattern, const char* percent, char* dirpath) {
  convert_vpath_list(dirpath, ';', dos_paths);

  char* p = dirpath;
  while (*p == ';' || is_list_blank(*p)) ++p;

  // Every separator may start a directory, so that bounds the count.
  std::size_t max = 1;
  for (const char* q = p; *q; ++q)
    if (*q == ';' || is_list_blank(*q)) ++max;
  auto** dirs = static_cast<const char**>(xmalloc((max + 1) * sizeof(const char*)));
  std::size_t count = 0, maxlen = 0;

  while (*p != '\0') {
    char* v = p;
    while (*p != '\0' && *p != ';' && !is_list_blank(*p)) ++p;
    std::size_t len = static_cast<std::size_t>(p - v);
    if (*p != '\0') *p++ = '\0';

    // `dir/` names `dir`, but a drive root keeps its slash.
    bool drive_root = dos_paths && len <= 3 && len >= 2 && v[1] == ':';
    if (len > 1 && v[len - 1] == '/' && !drive_root) v[--len] = '\0';

    if (!(len == 1 && v[0] == '.')) {
      dirs[count++] = dir_name(v);
      if (len > maxlen) maxlen = len;
    }

    while (*p == ';' || is_list_blank(*p)) ++p;
  }

  if (count == 0) {
    std::free(dirs);
    return nullptr;
  }
  dirs[count] = nullptr;
  dirs = static_cast<const char**>(xrealloc(dirs, (count + 1) * sizeof(const char*)));

  auto* path = static_cast<vpath*>(xmalloc(sizeof(vpath)));
  path->next = nullptr;
  path->pattern = strcache_add(pattern);
  path->percent = percent != nullptr ? path->pattern + (percent - pattern) : nullptr;
  path->patlen = std::strlen(pattern);
  path->searchpath = dirs;
  path->maxlen = maxlen;
  return path;
}

// Look for FILE in the directories of PATH.
const char* selective_vpath_search(const vpath* path, const char* file, FILE_TIMESTAMP* mtime_ptr,
                                   unsigned int* path_index) {
  // A target found elsewhere must be a target there too; a name that is
  // only a prerequisite may be any file the makefile mentions.
  struct file* f = lookup_file(file);
  bool is_target = f != nullptr && f->is_target;

  const char* sep = nullptr;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || (dos_paths && *p == '\\')) sep = p;
  std::size_t dirlen = (sep != nullptr && sep != file) ? static_cast<std::size_t>(sep - file) : 0;
  const char* filepart = sep != nullptr ? sep + 1 : file;
  std::size_t filelen = std::strlen(filepart);

  std::size_t bufsize = path->maxlen + dirlen + filelen + 3;
  char small[512];
  char* name = bufsize <= sizeof small ? small : static_cast<char*>(xmalloc(bufsize));
  const char* result = nullptr;

  for (unsigned int i = 0; path->searchpath[i] != nullptr; ++i) {
    const char* dir = path->searchpath[i];
    std::size_t n = std::strlen(dir);
    std::memcpy(name, dir, n);
    if (dirlen > 0) {
      name[n++] = '/';
      std::memcpy(name + n, file, dirlen);
      n += dirlen;
    }
    if (dos_paths && n > 0 && name[n - 1] == '\\') name[n - 1] = '/';
    if (n == 0 || name[n - 1] != '/') name[n++] = '/';
    std::size_t dir_end = n - 1;  // the separator before the file part
    std::memcpy(name + n, filepart, filelen + 1);

    struct file* found = lookup_file(name);
    if (found != nullptr && (!is_target || found->is_target)) {
      if (mtime_ptr != nullptr)
        *mtime_ptr = (found->last_mtime == TIMESTAMP_OLD || found->last_mtime == TIMESTAMP_NEW)
                         ? found->last_mtime
                         : TIMESTAMP_UNKNOWN;
      result = name;
    } else {
      // The cache may be out of date, so the file's own status decides.
      // The directory is the text before that separator, except that a
      // root (`/`, `C:/`) keeps it.
      std::size_t cut = (dir_end == 0 || (dos_paths && dir_end == 2 && name[1] == ':'))
                            ? dir_end + 1
                            : dir_end;
      char save = name[cut];
      name[cut] = '\0';
      int exists = dir_file_exists_p(name, filepart);
      name[cut] = save;
      if (exists) {
        file_status st;
        if (stat_retry(name, &st) == 0) {
          if (mtime_ptr != nullptr)
            *mtime_ptr = file_timestamp_cons(name, st.mtime, st.mtime_ns);
          result = name;
        }
      }
    }

    if (result != nullptr) {
      if (path_index != nullptr) *path_index = i;
      result = strcache_add(name);
      break;
    }
  }

  if (name != small) std::free(name);
  return result;
}

void print_dirs(const vpath* v) {
  for (const char** d = v->searchpath; *d != nullptr; ++d)
    std::printf("%s%c", *d, d[1] != nullptr ? ';' : '\n');
}

}  // namespace

void convert_vpath_list(char* path, char to_delim, bool drives) {
  for (char* p = path; *p; ++p)
    if (is_list_blank(*p)) *p = to_delim;

  char* p = path;
  for (char* etok = next_list_sep(p); etok != nullptr; etok = next_list_sep(p)) {
    if (etok - p == 1 && is_letter(*p) && drives) {
      // A drive letter: its colon stays, the element ends at the next
      // separator.  A letter before `;` ends the conversion.
      if (*etok != ':') return;
      etok = next_list_sep(etok + 1);
      if (etok == nullptr) return;
    } else if (*p == '"') {
      // A quoted element may hold separators of its own.
      for (++p; *p != '\0' && *p != '"'; ++p) {
      }
      etok = next_list_sep(p);
      if (etok == nullptr) return;
    }
    *etok = to_delim;
    p = etok + 1;
  }
}

void construct_vpath_list(char* pattern, char* dirpath) {
  if (pattern == nullptr) {
    while (vpaths != nullptr) {
      vpath* next = vpaths->next;
      free_vpath(vpaths);
      vpaths = next;
    }
    return;
  }

  const char* percent = find_percent(pattern);

  if (dirpath == nullptr) {
    std::size_t off = percent != nullptr ? static_cast<std::size_t>(percent - pattern) : 0;
    vpath* last = nullptr;
    for (vpath* v = vpaths; v != nullptr;) {
      vpath* next = v->next;
      bool same_percent =
          (v->percent == nullptr && percent == nullptr) ||
          (v->percent != nullptr && percent != nullptr &&
           static_cast<std::size_t>(v->percent - v->pattern) == off);
      if (same_percent && std::strcmp(v->pattern, pattern) == 0) {
        if (last == nullptr)
          vpaths = next;
        else
          last->next = next;
        free_vpath(v);
      } else {
        last = v;
      }
      v = next;
    }
    return;
  }

  vpath* path = make_vpath(pattern, percent, dirpath);
  if (path != nullptr) {
    path->next = vpaths;
    vpaths = path;
  }
}

void build_vpath_lists() {
  // Lists were pushed in front while reading; search them in directive order.
  vpath* reversed = nullptr;
  while (vpaths != nullptr) {
    vpath* next = vpaths->next;
    vpaths->next = reversed;
    reversed = vpaths;
    vpaths = next;
  }
  vpaths = reversed;

  // Built once per run; a second call (tests) replaces the lists.
  if (general_vpath != nullptr) free_vpath(general_vpath);
  if (gpaths != nullptr) free_vpath(gpaths);

  int save = warn_undefined_variables_flag;
  warn_undefined_variables_flag = 0;
  auto general = [](const char* text) -> vpath* {
    char* p = variable_expand(text);
    if (*p == '\0') return nullptr;
    char* copy = xstrdup(p);
    static const char all[] = "%";
    vpath* v = make_vpath(all, all, copy);
    std::free(copy);
    return v;
  };
  general_vpath = general("$(strip $(VPATH))");
  gpaths = general("$(strip $(GPATH))");
  warn_undefined_variables_flag = save;
}

const char* vpath_search(const char* file, FILE_TIMESTAMP* mtime_ptr, unsigned int* vpath_index,
                         unsigned int* path_index) {
  if (file[0] == '/' || (dos_paths && (file[0] == '\\' || (file[0] != '\0' && file[1] == ':'))))
    return nullptr;
  if (!vpath_defined()) return nullptr;

  if (vpath_index != nullptr) *vpath_index = 0;
  if (path_index != nullptr) *path_index = 0;

  for (const vpath* v = vpaths; v != nullptr; v = v->next) {
    if (pattern_matches(v->pattern, v->percent, file)) {
      if (const char* p = selective_vpath_search(v, file, mtime_ptr, path_index)) return p;
    }
    if (vpath_index != nullptr) ++*vpath_index;
  }

  if (general_vpath != nullptr) return selective_vpath_search(general_vpath, file, mtime_ptr, path_index);
  return nullptr;
}

bool vpath_defined() { return vpaths != nullptr || general_vpath != nullptr; }

int gpath_search(const char* file, std::size_t len) {
  if (gpaths == nullptr || len > gpaths->maxlen) return 0;
  for (const char** d = gpaths->searchpath; *d != nullptr; ++d)
    if (fname_ncmp(*d, file, len) == 0 && (*d)[len] == '\0') return 1;
  return 0;
}

void print_vpath_data_base() {
  std::puts("\n# VPATH Search Paths\n");
  unsigned int nvpaths = 0;
  for (const vpath* v = vpaths; v != nullptr; v = v->next) {
    ++nvpaths;
    std::printf("vpath %s ", v->pattern);
    print_dirs(v);
  }
  if (vpaths == nullptr)
    std::puts("# No 'vpath' search paths.");
  else
    std::printf("\n# %u 'vpath' search paths.\n", nvpaths);

  if (general_vpath == nullptr) {
    std::puts("\n# No general ('VPATH' variable) search path.");
  } else {
    std::fputs("\n# General ('VPATH' variable) search path:\n# ", stdout);
    print_dirs(general_vpath);
  }
}

}  // namespace vorn
