// Archive members: `lib(member)` names, their dates, touching and globbing.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "arscan.h"
#include "dep.h"
#include "filedef.h"
#include "glob.h"
#include "makeint.h"

namespace vorn {

// Returns 1 only when both parts are nonempty and the text ends in ')', so "lib.a()", "(x.o)" and
// "lib.a(x.o)y" give 0. The form "lib.a((sym))" ends the program instead.
int ar_name(const char* name) {
  const char* p = std::strchr(name, '(');
  if (p == nullptr || p == name) return 0;
  const char* end = p + std::strlen(p) - 1;
  if (*end != ')' || end == p + 1) return 0;
  if (p[1] == '(' && end[-1] == ')')
    fatal(NILF, "attempt to use unsupported feature: '%s'", name);
  return 1;
}

// NAME must already have passed ar_name, as neither parenthesis is checked here. The member points
// into the archive's block, so the caller frees only the archive name, and only once done with
// both.
void ar_parse_name(const char* name, char** arname_p, char** memname_p) {
  // One allocation holds both parts; the archive name owns it.
  char* copy = xstrdup(name);
  char* open = std::strchr(copy, '(');
  char* end = copy + std::strlen(copy) - 1;
  *open = '\0';
  *end = '\0';
  if (arname_p) *arname_p = copy;
  if (memname_p) *memname_p = open + 1;
}

namespace {

// A nonzero date ends the scan. A matching member dated 0 lets it go on, so it looks the same as a
// missing one.
long member_date_cb(std::FILE*, const char* mem, int truncated, long, long, long, long date,
                    int, int, int, void* name) {
  return ar_name_equal(static_cast<const char*>(name), mem, truncated) ? date : 0;
}

}  // namespace

std::int64_t ar_member_date(const char* name) {
  char* arname;
  char* memname;
  ar_parse_name(name, &arname, &memname);

  // The archive's own time comes first: it may be found along a search path.
  {
    struct file* arfile = lookup_file(arname);
    // A missing archive is not entered, so asking for a date leaves no trace of it in the file
    // table.
    if (arfile == nullptr && file_exists_p(arname)) arfile = enter_file(strcache_add(arname));
    if (arfile != nullptr) (void)f_mtime(arfile, 0);
  }

  const long val = ar_scan(arname, member_date_cb, memname);
  std::free(arname);
  // Zero and the negative scan errors all become -1.
  return val <= 0 ? -1 : static_cast<std::int64_t>(val);
}

int ar_touch(const char* name) {
  char* arname;
  char* memname;
  ar_parse_name(name, &arname, &memname);

  // Unlike ar_member_date, this enters the archive without checking that it exists; a missing one
  // is reported below.
  struct file* arfile = enter_file(strcache_add(arname));
  (void)f_mtime(arfile, 0);

  int val = 1;
  switch (ar_member_touch(arname, memname)) {
    case 0:
      val = 0;
      break;
    case 1:
      error(NILF, "touch: Member '%s' does not exist in '%s'", memname, arname);
      break;
    case -1:
      error(NILF, "touch: Archive '%s' does not exist", arname);
      break;
    case -2:
      error(NILF, "touch: '%s' is not a valid archive", arname);
      break;
    case -3:
      perror_with_name("touch: ", arname);
      break;
    default:
      error(NILF, "touch: Bad return code from ar_member_touch on '%s'", name);
      break;
  }

  // Freed only after the messages, since memname points into this block.
  std::free(arname);
  return val;
}

namespace {

struct ar_glob_state {
  const char* arname;
  const char* pattern;
  std::size_t size;
  std::vector<const char*> chain;
  unsigned int n;
};

long ar_glob_match(std::FILE*, const char* mem, int, long, long, long, long, int, int, int,
                   void* arg) {
  auto* state = static_cast<ar_glob_state*>(arg);
  // FNM_PERIOD makes a leading dot need an explicit match, so "*.o" passes over ".hidden.o".
  if (fnmatch(state->pattern, mem, FNM_PATHNAME | FNM_PERIOD) == 0) {
    std::string full = std::string(state->arname) + "(" + mem + ")";
    state->chain.push_back(strcache_add(full.c_str()));
    ++state->n;
  }
  return 0;
}

}  // namespace

// Whether PATTERN holds `*`, `?` or a closed `[...]`; `\` quotes.
bool ar_glob_pattern(const char* p) {
  bool opened = false;
  for (; *p != '\0'; ++p) switch (*p) {
      case '?':
      case '*':
        return true;
      case '\\':
        if (p[1] != '\0') ++p;
        break;
      case '[':
        opened = true;
        break;
      case ']':
        if (opened) return true;
        break;
    }
  return false;
}

nameseq* ar_glob(const char* arname, const char* member_pattern, std::size_t size) {
  if (!ar_glob_pattern(member_pattern)) return nullptr;

  ar_glob_state state{arname, member_pattern, size, {}, 0};
  ar_scan(arname, ar_glob_match, &state);
  if (state.chain.empty()) return nullptr;

  std::sort(state.chain.begin(), state.chain.end(),
            [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });

  nameseq* head = nullptr;
  for (auto it = state.chain.rbegin(); it != state.chain.rend(); ++it) {
    auto* ns = static_cast<nameseq*>(xcalloc(size));
    ns->name = *it;
    ns->next = head;
    head = ns;
  }
  return head;
}

}  // namespace vorn
