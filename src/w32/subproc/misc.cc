// The environment block and the command line of a child process.
#include <windows.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "sub_proc.h"

namespace vorn {

bool arr2envblk(char** arr, std::string* block) {
  try {
    std::vector<const char*> entries;
    for (char** e = arr; *e != nullptr; ++e) entries.push_back(*e);
    // The system looks variables up in a block sorted without regard to case.
    std::sort(entries.begin(), entries.end(),
              [](const char* a, const char* b) { return ::_stricoll(a, b) < 0; });
    block->clear();
    for (const char* e : entries) {
      block->append(e);
      block->push_back('\0');
    }
    block->push_back('\0');
    if (entries.empty()) block->push_back('\0');
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

std::string make_command_line(const char* shell_name, const char* full_exec_path, char** argv) {
  std::string line;
  char** args = argv;
  if (shell_name != nullptr && full_exec_path != nullptr) {
    line += shell_name;
    line += ' ';
    line += full_exec_path;
    // The shell case runs the joined command, which took argv[0]'s place.
    if (std::strcmp(full_exec_path, "-c") != 0 && *args != nullptr) ++args;
    if (*args != nullptr) line += ' ';
  }

  for (char** a = args; *a != nullptr; ++a) {
    if (a != args) line += ' ';
    const char* s = *a;
    const bool enclose = *s == '\0' || std::strpbrk(s, " \t") != nullptr;
    if (enclose) line += '"';
    std::size_t backslashes = 0;
    for (; *s != '\0'; ++s) {
      if (*s == '\\') {
        ++backslashes;
      } else if (*s == '"') {
        // n backslashes before a quote become 2n+1.
        line.append(backslashes + 1, '\\');
        backslashes = 0;
      } else {
        backslashes = 0;
      }
      line += *s;
    }
    if (enclose) {
      line.append(backslashes, '\\');
      line += '"';
    }
  }
  return line;
}

}  // namespace vorn
