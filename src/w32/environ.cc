// The process environment on Windows.
#include <cstdlib>
#include <cstring>

#include "../os.h"

namespace vorn {

namespace {

inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Makefiles may write search paths with ':' the Unix way; Windows needs ';'
// and must not split a drive prefix such as "c:".  Each separator that ends
// an element becomes TO_DELIM.
void rewrite_path_list(char* path, char to_delim) {
  char* p = path;
  for (char* sep = std::strpbrk(p, ":;"); sep != nullptr; sep = std::strpbrk(p, ":;")) {
    if (sep - p == 1) {
      if (*p == ':' || *p == ';') {
        *p = to_delim;
        *sep = to_delim;
        p = sep + 1;
      } else if (!is_letter(*p)) {
        *sep = to_delim;
        p = sep + 1;
      } else if (*sep == ':' && (sep = std::strpbrk(sep + 1, ":;")) != nullptr) {
        // A drive letter: the separator after the drive's path counts.
        *sep = to_delim;
        p = sep + 1;
      } else {
        return;
      }
    } else if (*p == '"') {
      for (++p; *p != '\0' && *p != '"'; ++p) {
      }
      sep = std::strpbrk(p, ":;");
      if (sep == nullptr) return;
      *sep = to_delim;
      p = sep + 1;
    } else {
      *sep = to_delim;
      p = sep + 1;
    }
  }
}

}  // namespace

void os_convert_path_list(char* path, char to_delim) { rewrite_path_list(path, to_delim); }

int os_putenv(char* entry) { return ::_putenv(entry); }

}  // namespace vorn
