// Small helpers used everywhere: the character-class table, allocation that
// never fails, file-name comparison, the word scanners, continuation lines
// and the prerequisite list helpers.
#include <cctype>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "dep.h"
#include "makeint.h"

namespace vorn {

// One mask of SC_ bits for each byte value, so the index has to be an unsigned char or a number
// from 0 to 255. Entries that initialize_stopchar_map() does not set stay 0, as for '(' and '~',
// and belong to no class.
unsigned short stopchar_map[256];

// ---------------------------------------------------------------------------
// Character classes.  Built before the locale is set, so the classification
// is plain ASCII.

void initialize_stopchar_map() {
  stopchar_map[0] = SC_END;
  stopchar_map[static_cast<unsigned char>('#')] = SC_HASH;
  stopchar_map[static_cast<unsigned char>(';')] = SC_SEMICOLON;
  stopchar_map[static_cast<unsigned char>('=')] = SC_EQUAL;
  stopchar_map[static_cast<unsigned char>(':')] = SC_COLON;
  stopchar_map[static_cast<unsigned char>('%')] = SC_PERCENT;
  stopchar_map[static_cast<unsigned char>('|')] = SC_BAR;
  stopchar_map[static_cast<unsigned char>('.')] = SC_DOT | SC_FUNC_CHAR;
  stopchar_map[static_cast<unsigned char>(',')] = SC_COMMA;
  stopchar_map[static_cast<unsigned char>('$')] = SC_DOLLAR;
  stopchar_map[static_cast<unsigned char>('-')] = SC_FUNC_CHAR;
  stopchar_map[static_cast<unsigned char>('_')] = SC_FUNC_CHAR;
  stopchar_map[static_cast<unsigned char>('/')] = SC_DIRSEP;
  stopchar_map[static_cast<unsigned char>('\\')] = SC_DIRSEP;

  for (int i = 1; i < 256; ++i) {
    // Only ASCII counts, whatever the C library's locale says about the rest.
    bool ascii = i < 128;
    // The plain assignment has to come before the OR below: a space ends as SC_BLANK | SC_SPACE,
    // while a newline skips this step and gets SC_SPACE alone.
    if (i == ' ' || i == '\t')
      stopchar_map[i] = SC_BLANK;
    if (ascii && std::isspace(i)) stopchar_map[i] |= SC_SPACE;
    if (ascii && std::isalnum(i)) stopchar_map[i] = SC_FUNC_CHAR;
  }
}

// ---------------------------------------------------------------------------
// File names and case-blind text.

namespace {
constexpr int lower(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c; }
}  // namespace

int str_icmp(const char* a, const char* b) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (;; ++p, ++q) {
    int d = lower(*p) - lower(*q);
    // Equal bytes that are the terminator mean both strings ended together. If only one ended, d
    // is already nonzero: "abcd" against "ABC" gives 'd' - 0 = 100.
    if (d != 0 || *p == '\0') return d;
  }
}

int str_nicmp(const char* a, const char* b, size_t n) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* q = reinterpret_cast<const unsigned char*>(b);
  for (; n > 0; --n, ++p, ++q) {
    int d = lower(*p) - lower(*q);
    if (d != 0 || *p == '\0') return d;
  }
  return 0;
}

int fname_cmp(const char* a, const char* b) {
  if constexpr (case_blind_names) return str_icmp(a, b);
  return std::strcmp(a, b);
}

int fname_ncmp(const char* a, const char* b, size_t n) {
  if constexpr (case_blind_names) return str_nicmp(a, b, n);
  return std::strncmp(a, b, n);
}

bool fname_eq(const char* a, const char* b) { return a == b || fname_cmp(a, b) == 0; }

// ---------------------------------------------------------------------------
// Allocation.  A size of 0 still yields a usable block.

void* xmalloc(std::size_t size) {
  void* p = std::malloc(size ? size : 1);
  if (p == nullptr) out_of_memory();
  return p;
}

void* xcalloc(std::size_t size) {
  void* p = std::calloc(size ? size : 1, 1);
  if (p == nullptr) out_of_memory();
  return p;
}

void* xrealloc(void* ptr, std::size_t size) {
  // realloc() with a size of 0 may free the block and return null, which would be taken for
  // exhausted memory.
  if (size == 0) size = 1;
  void* p = ptr ? std::realloc(ptr, size) : std::malloc(size);
  if (p == nullptr) out_of_memory();
  return p;
}

char* xstrdup(const char* ptr) {
  std::size_t n = std::strlen(ptr) + 1;
  char* p = static_cast<char*>(xmalloc(n));
  std::memcpy(p, ptr, n);
  return p;
}

char* xstrndup(const char* str, std::size_t length) {
  // strncpy fills what follows a shorter text with NULs, as calloc would;
  // malloc is the allocator's quicker path.
  char* p = static_cast<char*>(xmalloc(length + 1));
  if (length > 0) std::strncpy(p, str, length);
  p[length] = '\0';
  return p;
}

// ---------------------------------------------------------------------------
// Text.

const char* concat(unsigned int num, ...) {
  // One buffer serves every call: the result stays valid only until the next concat(), and callers
  // must neither free it nor pass it back in as an argument.
  static char* result = nullptr;
  static std::size_t rlen = 0;
  std::size_t ri = 0;

  va_list args;
  va_start(args, num);
  while (num-- > 0) {
    const char* s = va_arg(args, const char*);
    std::size_t l = s ? std::strlen(s) : 0;
    if (l == 0) continue;
    // Room is made for the text alone; the terminator is handled after the loop. A first piece of
    // 1 byte gives (60 + 1) * 2 = 122.
    if (ri + l > rlen) {
      rlen = ((rlen ? rlen : 60) + l) * 2;
      result = static_cast<char*>(xrealloc(result, rlen));
    }
    std::memcpy(result + ri, s, l);
    ri += l;
  }
  va_end(args);

  // True when the text fills the buffer exactly, and also on a first call that added nothing,
  // where both are 0 and the buffer is still null.
  if (ri == rlen) {
    rlen = ri ? ri * 2 : 120;
    result = static_cast<char*>(xrealloc(result, rlen));
  }
  result[ri] = '\0';
  return result;
}

char* next_token(const char* s) {
  while (*s == ' ' || *s == '\t') ++s;
  return const_cast<char*>(s);
}

char* end_of_token(const char* s) {
  while (!end_of_token_p(*s)) ++s;
  return const_cast<char*>(s);
}

// Steps through the words of a text by moving *PTR to the end of the word returned, ready for the
// next call. When only blanks are left it returns null and leaves *PTR and *LENGTHPTR as they
// were.
char* find_next_token(const char** ptr, std::size_t* lengthptr) {
  const char* p = next_token(*ptr);
  if (*p == '\0') return nullptr;
  *ptr = end_of_token(p);
  if (lengthptr) *lengthptr = static_cast<std::size_t>(*ptr - p);
  return const_cast<char*>(p);
}

const char* lindex(const char* s, const char* limit, int c) {
  for (; s < limit; ++s)
    if (*s == static_cast<char>(c)) return s;
  return nullptr;
}

void collapse_continuations(char* line) {
  char* in = std::strchr(line, '\n');
  if (in == nullptr) return;

  // Start at the run of backslashes before the first newline.
  while (in > line && in[-1] == '\\') --in;
  char* out = in;

  // Newline by newline: the text before the run of backslashes (possibly
  // empty) ending there is copied unchanged.  The output never overtakes the
  // input, so what is read next was not rewritten yet.
  while (*in != '\0') {
    char* nl = std::strchr(in, '\n');
    if (nl == nullptr) {
      const std::size_t rest = std::strlen(in);
      std::memmove(out, in, rest);
      out += rest;
      break;
    }
    char* run = nl;
    while (run > in && run[-1] == '\\') --run;
    std::memmove(out, in, static_cast<std::size_t>(run - in));
    out += run - in;

    // Half the backslashes stay; an odd count escapes the newline.
    const std::size_t bs = static_cast<std::size_t>(nl - run);
    for (std::size_t i = 0; i < bs / 2; ++i) *out++ = '\\';
    in = nl + 1;
    if (bs % 2 == 0) {
      *out++ = '\n';
      continue;
    }
    while (*in == ' ' || *in == '\t') ++in;
    if (!posix_pedantic)
      while (out > line && (out[-1] == ' ' || out[-1] == '\t')) --out;
    *out++ = ' ';
  }
  *out = '\0';
}

namespace {

// Signals whose trap action runs only if such a signal comes.
bool ordinary_signal(std::string_view name) {
  return name == "HUP" || name == "INT" || name == "QUIT" || name == "TERM" || name == "PIPE";
}

}  // namespace

bool inert_shell_script(std::string_view script) {
  std::size_t i = 0;
  auto blank_at = [&](std::size_t at) {
    return at < script.size() && (script[at] == ' ' || script[at] == '\t');
  };
  auto skip_blanks = [&] {
    while (blank_at(i)) ++i;
  };
  auto word_ends = [&] { return i == script.size() || blank_at(i) || script[i] == ';'; };
  // An unquoted word of ASCII letters, digits, '-' and ':'; empty when it
  // runs on into other characters.
  auto word = [&]() -> std::string_view {
    const std::size_t start = i;
    auto word_char = [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
             c == '-' || c == ':';
    };
    while (i < script.size() && word_char(script[i])) ++i;
    if (!word_ends()) return {};
    return script.substr(start, i - start);
  };

  bool any = false;
  for (;;) {
    skip_blanks();
    if (i == script.size()) return any;
    const std::string_view command = word();
    if (command == "set") {
      skip_blanks();
      if (word() != "-e") return false;
    } else if (command == "trap") {
      skip_blanks();
      if (i == script.size() || script[i] != '\'') return false;
      const std::size_t close = script.find('\'', i + 1);
      if (close == std::string_view::npos) return false;
      i = close + 1;
      if (!word_ends()) return false;
      bool signals = false;
      for (skip_blanks(); !(i == script.size() || script[i] == ';'); skip_blanks()) {
        if (!ordinary_signal(word())) return false;
        signals = true;
      }
      if (!signals) return false;
    } else if (command == "exec") {
      // Kbuild's silent mode first sends the shell's output away, which
      // leaves nothing behind.
      skip_blanks();
      if (script.substr(i, 1) == "1") ++i;
      if (i == script.size() || script[i] != '>') return false;
      ++i;
      skip_blanks();
      constexpr std::string_view null_device = "/dev/null";
      if (script.substr(i, null_device.size()) != null_device) return false;
      i += null_device.size();
      if (!word_ends()) return false;
    } else if (command != ":") {
      return false;
    }
    any = true;
    skip_blanks();
    if (i == script.size()) return true;
    if (script[i] != ';') return false;
    ++i;
  }
}

int alpha_compare(const void* v1, const void* v2) {
  const char* s1 = *static_cast<const char* const*>(v1);
  const char* s2 = *static_cast<const char* const*>(v2);
  // The first byte is compared as signed, so a name starting with 0xE9 (-23) sorts before one
  // starting with 'a'; strcmp() decides only among names with the same first byte.
  if (*s1 != *s2) return static_cast<signed char>(*s1) - static_cast<signed char>(*s2);
  return std::strcmp(s1, s2);
}

void print_spaces(unsigned int n) {
  while (n-- > 0) std::putchar(' ');
}

// ---------------------------------------------------------------------------
// Lists.

dep* copy_dep_chain(const dep* d) {
  dep* firstnew = nullptr;
  dep* lastnew = nullptr;
  for (; d; d = d->next) {
    dep* c = static_cast<dep*>(xmalloc(sizeof(dep)));
    std::memcpy(c, d, sizeof(dep));
    // A name awaiting second expansion belongs to its element; all others
    // are interned and shared.
    if (c->need_2nd_expansion) c->name = xstrdup(c->name);
    c->next = nullptr;
    if (firstnew == nullptr)
      firstnew = c;
    else
      lastnew->next = c;
    lastnew = c;
  }
  return firstnew;
}

// Releases the element alone. A name that copy_dep_chain() duplicated has to be freed by its owner
// first, or the last pointer to it is lost.
void free_dep(dep* d) { std::free(d); }

void free_dep_chain(dep* d) {
  while (d) {
    dep* next = d->next;
    free_dep(d);
    d = next;
  }
}

void free_ns_chain(nameseq* ns) {
  while (ns) {
    nameseq* next = ns->next;
    std::free(ns);
    ns = next;
  }
}

}  // namespace vorn
