// Search-path lists written the Unix way ("a:b") become Windows lists
// ("a;b") without breaking drive prefixes such as "c:/tools".
#include "pathstuff.h"

#include <cstdlib>
#include <cstring>

#include "../makeint.h"

namespace vorn {

namespace {

inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

char* convert_Path_to_windows32(char* path, char to_delim) {
  char* p = path;
  while (p != nullptr && *p != '\0') {
    char* etok = std::strpbrk(p, ":;");
    if (etok == nullptr) break;
    if (etok - p == 1) {
      if (*p == ':' || *p == ';') {
        // An empty element between two separators.
        *p = to_delim;
        *etok = to_delim;
        p = etok + 1;
      } else if (!is_letter(*p)) {
        *etok = to_delim;
        p = etok + 1;
      } else if (*etok == ':') {
        // A drive letter: its colon stays, the next separator counts.
        etok = std::strpbrk(etok + 1, ":;");
        if (etok == nullptr) break;
        *etok = to_delim;
        p = etok + 1;
      } else {
        break;
      }
    } else if (*p == '"') {
      char* close = std::strchr(p + 1, '"');
      etok = std::strpbrk(close ? close + 1 : p + 1, ":;");
      if (etok == nullptr) break;
      *etok = to_delim;
      p = etok + 1;
    } else {
      *etok = to_delim;
      p = etok + 1;
    }
  }
  return path;
}

char* convert_vpath_to_windows32(char* path, char to_delim) {
  for (char* p = path; *p != '\0'; ++p)
    if (*p == ' ' || *p == '\t') *p = to_delim;
  return convert_Path_to_windows32(path, to_delim);
}

}  // namespace vorn
