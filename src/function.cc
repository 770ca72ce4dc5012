// Built-in functions: the function table, recognition of `$(name args)`
// calls with argument splitting, and the handlers of the text, file-name,
// control and evaluation functions.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dep.h"
#include "dynload.h"
#include "glob.h"
#include "hash.h"
#include "makeint.h"
#include "os.h"
#include "output.h"
#include "variable.h"

namespace vorn {


namespace {

// ---------------------------------------------------------------------------
// Character tests.  Words of the text functions are separated by blanks only;
// name trimming and `strip` treat every white-space character alike.

inline bool blank_p(char c) { return c == ' ' || c == '\t'; }
inline bool white_p(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}
inline bool func_char_p(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         c == '-' || c == '_' || c == '.';
}
inline bool digit_p(char c) { return c >= '0' && c <= '9'; }

// The next blank-separated word at or after *PTR: its start (null at the end
// of the text) and length; *PTR moves past it.
inline const char* next_word(const char** ptr, std::size_t* len) {
  const char* p = *ptr;
  while (blank_p(*p)) ++p;
  if (*p == '\0') {
    *ptr = p;
    return nullptr;
  }
  const char* e = p + std::strcspn(p, " \t");
  *ptr = e;
  *len = static_cast<std::size_t>(e - p);
  return p;
}

// Writable variant for callers that cut words in place.
inline char* next_word(char** ptr, std::size_t* len) {
  const char* p = *ptr;
  const char* w = next_word(&p, len);
  *ptr = const_cast<char*>(p);
  return const_cast<char*>(w);
}

inline char* out(char* o, const char* s, std::size_t n) {
  return variable_buffer_output(o, s, n);
}
inline char* out(char* o, const char* s) { return out(o, s, std::strlen(s)); }

// Drop the separator written after the last word of a list result.
inline char* drop_last_space(char* o, bool doneany) { return doneany ? o - 1 : o; }

// Writes what EMIT makes of each word of LIST, the results separated by
// spaces.  EMIT (o, word, length) gives back the new end of the output, or
// null when it wrote nothing and the word leaves no separator either.
template <typename Emit>
char* each_word(char* o, const char* list, Emit emit) {
  const char* w;
  std::size_t len;
  bool doneany = false;
  while ((w = next_word(&list, &len)) != nullptr) {
    char* end = emit(o, w, len);
    if (end == nullptr) continue;
    o = out(end, " ", 1);
    doneany = true;
  }
  return drop_last_space(o, doneany);
}

// ---------------------------------------------------------------------------
// The function table.

using func_ptr_t = char* (*)(char* output, char** argv, const char* fname);

struct function_table_entry {
  union {
    func_ptr_t func_ptr;
    vrn_func_ptr alloc_func_ptr;
  } fptr;
  const char* name;
  unsigned char len;
  unsigned char minimum_args;
  unsigned char maximum_args;
  unsigned int expand_args : 1;
  unsigned int alloc_fn : 1;
  unsigned int unloaded : 1;  // its object's code is gone
};

std::uint32_t function_table_entry_hash_1(const void* keyv) {
  const auto* key = static_cast<const function_table_entry*>(keyv);
  return text_hash_len_1(key->name, key->len);
}
std::uint32_t function_table_entry_hash_2(const void* keyv) {
  const auto* key = static_cast<const function_table_entry*>(keyv);
  return text_hash_len_2(key->name, key->len);
}
int function_table_entry_hash_cmp(const void* xv, const void* yv) {
  const auto* x = static_cast<const function_table_entry*>(xv);
  const auto* y = static_cast<const function_table_entry*>(yv);
  int result = static_cast<int>(x->len) - static_cast<int>(y->len);
  if (result != 0) return result;
  return std::strncmp(x->name, y->name, x->len);
}

hash_table function_table;

// Entries made by loaded objects; kept for the whole run, since a replaced
// entry may still be in use by the call that replaced it.  Each keeps its own
// copy of the name: an object unloaded to be rebuilt takes its strings with
// it, and lookups still compare them.
struct extension_entry {
  function_table_entry entry;
  std::string name;
};
std::vector<std::unique_ptr<extension_entry>> extension_entries;

// Arguments (the name included) of the innermost `call` being expanded.
int max_args = 0;

// ---------------------------------------------------------------------------
// Recognising calls.

// The entry last found for each small hash of a name: a makefile calls the
// same few functions by the hundred thousand.  Only entries found are kept,
// and defining a function empties it, so it answers as the table does.
std::array<const function_table_entry*, 256> recent_functions{};

const function_table_entry* lookup_function(const char* s) {
  const char* e = s;
  std::uint32_t h = 0;
  for (; func_char_p(*e); ++e) h = h * 33 + static_cast<unsigned char>(*e);
  std::size_t len = static_cast<std::size_t>(e - s);
  if (len == 0 || len > 255 || !(*e == '\0' || white_p(*e))) return nullptr;
  const function_table_entry*& recent = recent_functions[(h + len) & 255u];
  if (recent != nullptr && recent->len == len && std::memcmp(recent->name, s, len) == 0)
    return recent;
  function_table_entry key{};
  key.name = s;
  key.len = static_cast<unsigned char>(len);
  auto* found = static_cast<const function_table_entry*>(hash_find_item(&function_table, &key));
  if (found != nullptr) recent = found;
  return found;
}

// The next comma at depth 0 in [PTR, END), where only OPENP/CLOSEP nest; or
// null when there is none.
const char* find_next_argument(char openp, char closep, const char* ptr, const char* end) {
  int count = 0;
  for (; ptr < end; ++ptr) {
    if (*ptr == openp)
      ++count;
    else if (*ptr == closep && --count < 0)
      break;
    else if (*ptr == ',' && count == 0)
      return ptr;
  }
  return nullptr;
}

char* expand_builtin_function(char* o, int argc, char** argv,
                              const function_table_entry* entry_p) {
  if (argc < static_cast<int>(entry_p->minimum_args))
    fatal(*expanding_var, "insufficient number of arguments (%d) to function '%s'", argc,
          entry_p->name);

  // Only `call` can get here without arguments; a built-in then yields nothing.
  if (argc == 0 && !entry_p->alloc_fn) return o;

  if (entry_p->fptr.func_ptr == nullptr)
    fatal(*expanding_var, "unimplemented on this platform: function '%s'", entry_p->name);

  if (!entry_p->alloc_fn) return entry_p->fptr.func_ptr(o, argv, entry_p->name);

  if (entry_p->unloaded)
    fatal(*expanding_var, "function '%s' is unavailable: its object was unloaded", entry_p->name);

  char* res = entry_p->fptr.alloc_func_ptr(entry_p->name, static_cast<unsigned int>(argc), argv);
  // An extension's function may do anything, writing files included.
  dir_note_files_created();
  if (res != nullptr) {
    o = out(o, res);
    std::free(res);
  }
  return o;
}

// ---------------------------------------------------------------------------
// Shared helpers of the handlers.

// Fatal unless S is (after trimming) a non-empty run of decimal digits; a
// text of white space alone is accepted and counts as 0.
void check_numeric(const char* s, const char* msg) {
  const char* beg = s;
  std::size_t n = std::strlen(s);
  if (n != 0) {
    const char* end = s + n - 1;
    const char* p = strip_whitespace(&s, &end);
    for (; p <= end; ++p)
      if (!digit_p(*p)) break;
    if (p > end) return;
  }
  fatal(*expanding_var, "%s: '%s'", msg, beg);
}

// The decimal value of a checked numeric argument, saturating at INT_MAX.
int numeric_value(const char* s) {
  while (white_p(*s)) ++s;
  long long v = 0;
  for (; digit_p(*s); ++s) {
    v = v * 10 + (*s - '0');
    if (v > INT_MAX) return INT_MAX;
  }
  return static_cast<int>(v);
}

// ---------------------------------------------------------------------------
// Text functions.

char* func_patsubst(char* o, char** argv, const char*) {
  return patsubst_expand(o, argv[2], argv[0], argv[1]);
}

char* func_subst(char* o, char** argv, const char*) {
  return subst_expand(o, argv[2], argv[0], argv[1], std::strlen(argv[0]),
                      std::strlen(argv[1]), 0);
}

char* func_strip(char* o, char** argv, const char*) {
  const char* p = argv[0];
  bool doneany = false;
  // The characters of white_p.
  static constexpr const char* white = " \t\n\r\v\f";
  for (;;) {
    p += std::strspn(p, white);
    if (*p == '\0') break;
    const char* word = p;
    p += std::strcspn(p, white);
    // A word followed by a plain space goes out with it.
    if (*p == ' ') {
      o = out(o, word, static_cast<std::size_t>(p - word) + 1);
    } else {
      o = out(o, word, static_cast<std::size_t>(p - word));
      o = out(o, " ", 1);
    }
    doneany = true;
  }
  return drop_last_space(o, doneany);
}

char* func_findstring(char* o, char** argv, const char*) {
  if (std::strstr(argv[1], argv[0]) != nullptr) o = out(o, argv[0]);
  return o;
}

struct a_word {
  a_word* next;
  a_word* chain;
  char* str;
  int length;
  int matched;
};

struct a_pattern {
  a_pattern* next;
  char* str;
  char* percent;
  int length;
};

std::uint32_t a_word_hash_1(const void* key) {
  return text_hash_1(static_cast<const a_word*>(key)->str);
}
std::uint32_t a_word_hash_2(const void* key) {
  return text_hash_2(static_cast<const a_word*>(key)->str);
}
int a_word_hash_cmp(const void* xv, const void* yv) {
  const auto* x = static_cast<const a_word*>(xv);
  const auto* y = static_cast<const a_word*>(yv);
  int result = x->length - y->length;
  if (result != 0) return result;
  return std::strcmp(x->str, y->str);
}

// Cut TEXT into NUL-terminated words in place, handing each word and its
// length to USE in order.
template <typename F>
void cut_words(char* text, F&& use) {
  char* p = text;
  std::size_t len;
  char* w;
  while ((w = next_word(&p, &len)) != nullptr) {
    if (*p != '\0') ++p;
    w[len] = '\0';
    use(w, len);
  }
}

char* func_filter_filterout(char* o, char** argv, const char* funcname) {
  const bool is_filter = funcname[sizeof("filter") - 1] == '\0';

  // Both lists are cut into NUL-terminated words in place.
  std::vector<a_pattern> patterns;
  int literals = 0;
  cut_words(argv[0], [&](char* w, std::size_t) {
    a_pattern pat{};
    pat.str = w;
    pat.percent = find_percent(w);
    if (pat.percent == nullptr) ++literals;
    pat.length = static_cast<int>(std::strlen(w));
    patterns.push_back(pat);
  });

  // `filter` with one literal pattern (Kbuild's `$(filter FORCE,$^)` over
  // a long list): each word kept is the pattern itself, so only the places
  // where it stands as a whole word need finding.
  if (is_filter && patterns.size() == 1 && literals == 1) {
    const a_pattern& pat = patterns.front();
    const std::size_t len = static_cast<std::size_t>(pat.length);
    bool doneany = false;
    for (const char* m = std::strstr(argv[1], pat.str); m != nullptr;
         m = std::strstr(m + 1, pat.str)) {
      if (m != argv[1] && !blank_p(m[-1])) continue;
      if (m[len] != '\0' && !blank_p(m[len])) continue;
      o = out(o, pat.str, len);
      o = out(o, " ", 1);
      doneany = true;
    }
    return drop_last_space(o, doneany);
  }

  // A pattern or two, all literal: the words are compared as they come.
  if (patterns.size() <= 2 && static_cast<std::size_t>(literals) == patterns.size())
    return each_word(o, argv[1], [&](char* at, const char* w, std::size_t len) -> char* {
      bool matched = false;
      for (const a_pattern& pat : patterns)
        if (static_cast<std::size_t>(pat.length) == len && std::memcmp(pat.str, w, len) == 0)
          matched = true;
      return matched == is_filter ? out(at, w, len) : nullptr;
    });

  std::vector<a_word> words;
  cut_words(argv[1], [&](char* w, std::size_t len) {
    words.push_back(a_word{nullptr, nullptr, w, static_cast<int>(len), 0});
  });
  if (words.empty()) return o;
  for (std::size_t i = 0; i + 1 < words.size(); ++i) words[i].next = &words[i + 1];
  for (std::size_t i = 0; i + 1 < patterns.size(); ++i) patterns[i].next = &patterns[i + 1];

  // Many literal patterns against many words: hash the words so that each
  // literal costs one lookup.  Duplicates are chained behind the newest one.
  const bool hashing = literals >= 2 && static_cast<std::size_t>(literals) * words.size() >= 10;
  hash_table a_word_table;
  if (hashing) {
    hash_init(&a_word_table, static_cast<std::uint32_t>(words.size()), a_word_hash_1,
              a_word_hash_2, a_word_hash_cmp);
    for (a_word& w : words) {
      auto* old = static_cast<a_word*>(hash_insert(&a_word_table, &w));
      if (old != nullptr) w.chain = old;
    }
  }

  for (const a_pattern& pat : patterns) {
    if (pat.percent != nullptr) {
      for (a_word& w : words)
        if (pattern_matches(pat.str, pat.percent, w.str)) w.matched = 1;
    } else if (hashing) {
      a_word key{nullptr, nullptr, pat.str, pat.length, 0};
      for (auto* w = static_cast<a_word*>(hash_find_item(&a_word_table, &key)); w != nullptr;
           w = w->chain)
        w->matched = 1;
    } else {
      for (a_word& w : words)
        if (w.length == pat.length && std::memcmp(pat.str, w.str, w.length) == 0) w.matched = 1;
    }
  }

  bool doneany = false;
  for (const a_word& w : words) {
    if (is_filter ? w.matched != 0 : w.matched == 0) {
      o = out(o, w.str, static_cast<std::size_t>(w.length));
      o = out(o, " ", 1);
      doneany = true;
    }
  }
  if (hashing) hash_free(&a_word_table, 0);
  return drop_last_space(o, doneany);
}

// Byte order with the first characters compared as signed values.
bool sort_less(const char* a, const char* b) {
  auto a0 = static_cast<signed char>(*a);
  auto b0 = static_cast<signed char>(*b);
  if (a0 != b0) return a0 < b0;
  return std::strcmp(a, b) < 0;
}

char* func_sort(char* o, char** argv, const char*) {
  std::vector<char*> words;
  cut_words(argv[0], [&](char* w, std::size_t) { words.push_back(w); });
  if (words.empty()) return o;
  std::sort(words.begin(), words.end(), sort_less);
  for (std::size_t i = 0; i < words.size(); ++i) {
    if (i + 1 < words.size() && std::strcmp(words[i], words[i + 1]) == 0) continue;
    o = out(o, words[i]);
    o = out(o, " ", 1);
  }
  return o - 1;
}

char* func_word(char* o, char** argv, const char*) {
  check_numeric(argv[0], "non-numeric first argument to 'word' function");
  int i = numeric_value(argv[0]);
  if (i == 0)
    fatal(*expanding_var, "first argument to 'word' function must be greater than 0");
  const char* end_p = argv[1];
  const char* p;
  std::size_t len = 0;
  while ((p = next_word(&end_p, &len)) != nullptr)
    if (--i == 0) return out(o, p, len);
  return o;
}

char* func_wordlist(char* o, char** argv, const char*) {
  check_numeric(argv[0], "non-numeric first argument to 'wordlist' function");
  check_numeric(argv[1], "non-numeric second argument to 'wordlist' function");
  int start = numeric_value(argv[0]);
  if (start < 1) fatal(*expanding_var, "invalid first argument to 'wordlist' function: '%d'", start);
  int stop = numeric_value(argv[1]);
  if (stop < start) return o;
  long long count = static_cast<long long>(stop) - start + 1;

  const char* end_p = argv[1 + 1];
  const char* p = nullptr;
  std::size_t len = 0;
  while ((p = next_word(&end_p, &len)) != nullptr && --start > 0) {
  }
  if (p == nullptr) return o;
  const char* first = p;
  const char* last_end = p + len;
  while (--count > 0 && (p = next_word(&end_p, &len)) != nullptr) last_end = p + len;
  return out(o, first, static_cast<std::size_t>(last_end - first));
}

char* func_words(char* o, char** argv, const char*) {
  unsigned long count = 0;
  const char* p = argv[0];
  std::size_t len;
  while (next_word(&p, &len) != nullptr) ++count;
  char buf[24];
  int n = std::snprintf(buf, sizeof buf, "%lu", count);
  return out(o, buf, static_cast<std::size_t>(n));
}

char* func_firstword(char* o, char** argv, const char*) {
  const char* p = argv[0];
  std::size_t len = 0;
  const char* w = next_word(&p, &len);
  return w != nullptr ? out(o, w, len) : o;
}

char* func_lastword(char* o, char** argv, const char*) {
  const char* p = argv[0];
  const char* last = nullptr;
  std::size_t last_len = 0;
  std::size_t len = 0;
  const char* w;
  while ((w = next_word(&p, &len)) != nullptr) {
    last = w;
    last_len = len;
  }
  return last != nullptr ? out(o, last, last_len) : o;
}

char* func_join(char* o, char** argv, const char*) {
  const char* it1 = argv[0];
  const char* it2 = argv[1];
  bool doneany = false;
  for (;;) {
    std::size_t len1 = 0, len2 = 0;
    const char* tp = next_word(&it1, &len1);
    const char* pp = next_word(&it2, &len2);
    if (tp == nullptr && pp == nullptr) break;
    if (tp != nullptr) o = out(o, tp, len1);
    if (pp != nullptr) o = out(o, pp, len2);
    o = out(o, " ", 1);
    doneany = true;
  }
  return drop_last_space(o, doneany);
}

char* func_addsuffix_addprefix(char* o, char** argv, const char* funcname) {
  const std::size_t fixlen = std::strlen(argv[0]);
  const bool is_addprefix = funcname[3] == 'p';
  return each_word(o, argv[1], [&](char* o, const char* p, std::size_t len) {
    if (is_addprefix) o = out(o, argv[0], fixlen);
    o = out(o, p, len);
    if (!is_addprefix) o = out(o, argv[0], fixlen);
    return o;
  });
}

// The position of the last character of WORD[0, LEN) for which STOP holds,
// or -1.
template <typename Pred>
inline std::ptrdiff_t last_of(const char* word, std::size_t len, Pred stop) {
  std::ptrdiff_t i = static_cast<std::ptrdiff_t>(len) - 1;
  while (i >= 0 && !stop(word[i])) --i;
  return i;
}

inline bool has_drive(const char* word, std::size_t len) {
  return dos_paths && len >= 2 && word[1] == ':';
}

char* func_notdir_suffix(char* o, char** argv, const char* funcname) {
  const bool is_suffix = funcname[0] == 's';
  return each_word(o, argv[0], [is_suffix](char* o, const char* w, std::size_t len) -> char* {
    std::ptrdiff_t i = last_of(w, len, [is_suffix](char c) {
      return is_dirsep(c) || (is_suffix && c == '.');
    });
    if (is_suffix) {
      if (i < 0 || w[i] != '.') return nullptr;
      return out(o, w + i, len - static_cast<std::size_t>(i));
    }
    if (i >= 0) return out(o, w + i + 1, len - static_cast<std::size_t>(i) - 1);
    if (has_drive(w, len)) return out(o, w + 2, len - 2);
    return out(o, w, len);
  });
}

char* func_basename_dir(char* o, char** argv, const char* funcname) {
  const bool is_basename = funcname[0] == 'b';
  return each_word(o, argv[0], [is_basename](char* o, const char* w, std::size_t len) {
    std::ptrdiff_t i = last_of(w, len, [is_basename](char c) {
      return is_dirsep(c) || (is_basename && c == '.');
    });
    if (!is_basename) {
      if (i >= 0) return out(o, w, static_cast<std::size_t>(i) + 1);
      if (has_drive(w, len)) return out(o, w, 2);
      return out(o, "./", 2);
    }
    if (i >= 0 && w[i] == '.') return out(o, w, static_cast<std::size_t>(i));
    return out(o, w, len);
  });
}

// Size of the path functions' buffers; a result is one byte shorter.
constexpr std::size_t path_buf_size = ABSPATH_BUF_SIZE;

// Runs NAME_OF over each word of LIST, writing the names it gives back
// separated by spaces.  Words too long for the buffer, and words NAME_OF
// rejects, leave nothing behind.
template <typename NameOf>
char* each_path(char* o, const char* list, NameOf name_of) {
  char in[path_buf_size];
  char outbuf[path_buf_size];
  return each_word(o, list, [&](char* o, const char* w, std::size_t len) -> char* {
    if (len >= path_buf_size) return nullptr;
    std::memcpy(in, w, len);
    in[len] = '\0';
    return name_of(in, outbuf) != nullptr ? out(o, outbuf) : nullptr;
  });
}

char* func_abspath(char* o, char** argv, const char*) {
  return each_path(o, argv[0], abspath);
}

// The real name of an existing file.  Windows has no links to resolve: the
// name is made absolute as abspath does and kept when it exists.  Linux
// resolves links as well.
char* real_name(const char* name, char* buf) {
  if constexpr (dos_paths) {
    if (abspath(name, buf) == nullptr) return nullptr;
    file_status st;
    int r;
    do r = os_stat(buf, &st);
    while (r != 0 && errno == EINTR);
    return r == 0 ? buf : nullptr;
  } else {
    return os_realpath(name, buf, path_buf_size);
  }
}

char* func_realpath(char* o, char** argv, const char*) {
  return each_path(o, argv[0], real_name);
}

// Whether every word of TEXT is a plain name: no wildcard, quoting, `~`,
// archive member or trailing separator, so that globbing it gives the name
// back exactly when it exists.
bool plain_names(const char* text) {
  if (std::strpbrk(text, "?*[\\~()") != nullptr) return false;
  // A drive's colon: `C:` alone names the drive's current directory.
  if (dos_paths && std::strchr(text, ':') != nullptr) return false;
  // With no backslash left, '/' is the only separator.
  for (const char* p = std::strchr(text, '/'); p != nullptr; p = std::strchr(p + 1, '/'))
    if (p[1] == '\0' || blank_p(p[1])) return false;
  return true;
}

char* func_wildcard(char* o, char** argv, const char*) {
  if (plain_names(argv[0]))
    return each_word(o, argv[0], [](char* at, const char* word, std::size_t len) -> char* {
      return glob_name_exists(std::string_view(word, len)) ? out(at, word, len) : nullptr;
    });
  // The name-list parser globs every word (keeping only names that exist),
  // expands `~` and archive members, and hands back names we own.
  char* p = argv[0];
  auto* chain = static_cast<nameseq*>(parse_file_seq(
      &p, sizeof(nameseq), SC_NULL, nullptr, PARSEFS_NOSTRIP | PARSEFS_NOCACHE | PARSEFS_EXISTS));
  bool doneany = false;
  while (chain != nullptr) {
    nameseq* next = chain->next;
    o = out(o, chain->name);
    o = out(o, " ", 1);
    doneany = true;
    std::free(const_cast<char*>(chain->name));
    std::free(chain);
    chain = next;
  }
  return drop_last_space(o, doneany);
}

// ---------------------------------------------------------------------------
// Control and evaluation functions.

// The handlers below expand their texts straight into the output at O
// (the expansion works on its own copy of the text), so that nothing is
// copied and a recursive user function costs little stack per level.
// An expansion that is not wanted is dropped by leaving O where it was.

// Expand TEXT at O; the new end of the output.
inline char* expand_here(char* o, const char* text, std::size_t len) {
  o = variable_expand_string(o, text, len);
  return o + std::strlen(o);
}

// Expand ARG with white space stripped from both ends at O; false (and
// nothing written) when nothing is left after stripping.  *END receives the
// end of the expansion.
bool expand_stripped(char* o, const char* arg, char** end) {
  std::size_t n = std::strlen(arg);
  if (n == 0) return false;
  const char* begp = arg;
  const char* endp = arg + n - 1;
  strip_whitespace(&begp, &endp);
  if (begp > endp) return false;
  *end = expand_here(o, begp, static_cast<std::size_t>(endp + 1 - begp));
  return true;
}

char* func_if(char* o, char** argv, const char*) {
  // The condition is expanded at O and then overwritten by the chosen part.
  const std::size_t off = static_cast<std::size_t>(o - variable_buffer);
  char* end;
  bool result = expand_stripped(o, argv[0], &end) && end != variable_buffer + off;
  o = variable_buffer + off;
  const char* chosen = result ? argv[1] : argv[2];
  if (chosen != nullptr) o = expand_here(o, chosen, std::strlen(chosen));
  return o;
}

char* func_or(char* o, char** argv, const char*) {
  const std::size_t off = static_cast<std::size_t>(o - variable_buffer);
  for (; *argv != nullptr; ++argv) {
    char* end;
    if (!expand_stripped(variable_buffer + off, *argv, &end)) continue;
    if (end != variable_buffer + off) return end;
  }
  return variable_buffer + off;
}

char* func_and(char* o, char** argv, const char*) {
  const std::size_t off = static_cast<std::size_t>(o - variable_buffer);
  for (; *argv != nullptr; ++argv) {
    char* end;
    if (!expand_stripped(variable_buffer + off, *argv, &end) || end == variable_buffer + off)
      break;
    if (argv[1] == nullptr) return end;
  }
  return variable_buffer + off;
}

char* func_foreach(char* o, char** argv, const char*) {
  char* varname = expand_argument(argv[0], nullptr);
  char* list = expand_argument(argv[1], nullptr);
  const char* body = argv[2];
  const std::size_t body_len = std::strlen(body);

  push_new_variable_scope();
  variable* var = define_variable(varname, std::strlen(varname), "", o_automatic, 0);

  bool doneany = false;
  const char* it = list;
  const char* p;
  std::size_t len;
  while ((p = next_word(&it, &len)) != nullptr) {
    std::free(var->value);
    var->value = xstrndup(p, len);
    o = expand_here(o, body, body_len);
    o = out(o, " ", 1);
    doneany = true;
  }
  o = drop_last_space(o, doneany);

  pop_variable_scope();
  std::free(varname);
  std::free(list);
  return o;
}

// Binds the words of the list to the names in order, the last name taking
// all words that are left, and expands the text with those bindings.  The
// names live in a scope of their own, as a foreach variable does.
char* func_let(char* o, char** argv, const char*) {
  char* names = expand_argument(argv[0], nullptr);
  char* list = expand_argument(argv[1], nullptr);
  const char* body = argv[2];

  push_new_variable_scope();
  const char* np = names;
  const char* lp = list;
  std::size_t len = 0;
  const char* name = next_word(&np, &len);
  while (name != nullptr) {
    const std::size_t name_len = len;
    const char* next = next_word(&np, &len);
    std::string value;
    if (next == nullptr) {
      while (blank_p(*lp)) ++lp;
      const char* e = lp + std::strlen(lp);
      while (e > lp && blank_p(e[-1])) --e;
      value.assign(lp, e);
    } else {
      std::size_t wlen = 0;
      if (const char* w = next_word(&lp, &wlen)) value.assign(w, wlen);
    }
    define_variable(name, name_len, value.c_str(), o_automatic, 0);
    name = next;
  }
  o = expand_here(o, body, std::strlen(body));
  pop_variable_scope();

  std::free(names);
  std::free(list);
  return o;
}

// A signed decimal integer of any size: its sign and its digits without
// leading zeros (none at all for zero, which is never negative).
struct decimal {
  bool negative = false;
  std::string_view digits;
};

// TEXT as a number; white space around it is allowed, nothing else.
bool parse_decimal(std::string_view text, decimal* d) {
  while (!text.empty() && white_p(text.front())) text.remove_prefix(1);
  while (!text.empty() && white_p(text.back())) text.remove_suffix(1);
  bool negative = false;
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty() || !std::all_of(text.begin(), text.end(), digit_p)) return false;
  while (!text.empty() && text.front() == '0') text.remove_prefix(1);
  d->negative = negative && !text.empty();
  d->digits = text;
  return true;
}

// Below zero when A < B, zero when equal, above zero when A > B.
int compare_decimal(const decimal& a, const decimal& b) {
  if (a.negative != b.negative) return a.negative ? -1 : 1;
  int magnitude = a.digits.size() != b.digits.size()
                      ? (a.digits.size() < b.digits.size() ? -1 : 1)
                      : a.digits.compare(b.digits);
  return a.negative ? -magnitude : magnitude;
}

decimal intcmp_argument(const char* text, const char* which) {
  decimal d;
  if (!parse_decimal(text, &d))
    fatal(*expanding_var, "non-numeric %s argument to 'intcmp' function: '%s'", which, text);
  return d;
}

// $(intcmp a,b[,lt[,eq[,gt]]]): only the chosen part is expanded.  Without
// parts the result is the number when both are equal; a missing gt part is
// the eq part.
char* func_intcmp(char* o, char** argv, const char*) {
  char* lhs = expand_argument(argv[0], nullptr);
  char* rhs = expand_argument(argv[1], nullptr);
  const decimal a = intcmp_argument(lhs, "first");
  const decimal b = intcmp_argument(rhs, "second");
  const int cmp = compare_decimal(a, b);

  if (argv[2] == nullptr) {
    if (cmp == 0) {
      if (a.negative) o = out(o, "-", 1);
      o = a.digits.empty() ? out(o, "0", 1) : out(o, a.digits.data(), a.digits.size());
    }
  } else {
    const char* chosen = cmp < 0 ? argv[2] : argv[3];
    if (cmp > 0 && argv[3] != nullptr && argv[4] != nullptr) chosen = argv[4];
    if (chosen != nullptr) o = expand_here(o, chosen, std::strlen(chosen));
  }
  std::free(lhs);
  std::free(rhs);
  return o;
}

char* func_call(char* o, char** argv, const char*) {
  // Trim the name: its trailing white space is cut in place, so `$(0)` is
  // the name as written without it.
  char* fname = argv[0];
  while (white_p(*fname)) ++fname;
  if (*fname == '\0') return o;
  {
    char* e = fname + std::strlen(fname);
    while (e > fname && white_p(e[-1])) --e;
    *e = '\0';
  }

  if (const function_table_entry* entry_p = lookup_function(fname)) {
    int i = 0;
    while (argv[i + 1] != nullptr) ++i;
    return expand_builtin_function(o, i, argv + 1, entry_p);
  }

  const std::size_t flen = std::strlen(fname);
  variable* v = lookup_variable(fname, flen);
  if (v == nullptr) {
    if (warn_undefined_variables_flag) warn_undefined(fname, flen);
    return o;
  }
  if (*v->value == '\0') return o;

  // Deep recursion through `call` runs on this stack: keep the frame small.
  std::string body;
  body.reserve(flen + 3);
  body.append("$(", 2).append(fname, flen).push_back(')');

  push_new_variable_scope();
  int i = 0;
  char num[16];
  for (; *argv != nullptr; ++i, ++argv) {
    int n = std::snprintf(num, sizeof num, "%d", i);
    define_variable(num, static_cast<std::size_t>(n), *argv, o_automatic, 0);
  }
  // Hide the surplus arguments of an enclosing call.
  for (; i < max_args; ++i) {
    int n = std::snprintf(num, sizeof num, "%d", i);
    define_variable(num, static_cast<std::size_t>(n), "", o_automatic, 0);
  }

  const int saved_args = max_args;
  max_args = i;
  v->exp_count = EXP_COUNT_MAX;
  o = expand_here(o, body.data(), body.size());
  v->exp_count = 0;
  max_args = saved_args;
  pop_variable_scope();
  return o;
}

char* func_value(char* o, char** argv, const char*) {
  variable* v = lookup_variable(argv[0], std::strlen(argv[0]));
  if (v != nullptr) o = out(o, v->value);
  return o;
}

char* func_origin(char* o, char** argv, const char*) {
  variable* v = lookup_variable(argv[0], std::strlen(argv[0]));
  if (v == nullptr) return out(o, "undefined", 9);
  switch (v->origin) {
    case o_default: return out(o, "default", 7);
    case o_env: return out(o, "environment", 11);
    case o_file: return out(o, "file", 4);
    case o_env_override: return out(o, "environment override", 20);
    case o_command: return out(o, "command line", 12);
    case o_override: return out(o, "override", 8);
    case o_automatic: return out(o, "automatic", 9);
    default: break;
  }
  // No defined variable is ever left without an origin.
  std::abort();
}

char* func_flavor(char* o, char** argv, const char*) {
  variable* v = lookup_variable(argv[0], std::strlen(argv[0]));
  if (v == nullptr) return out(o, "undefined", 9);
  return v->recursive ? out(o, "recursive", 9) : out(o, "simple", 6);
}

char* func_eval(char* o, char** argv, const char*) {
  // The text may expand other things; our caller's result stays in the
  // saved buffer meanwhile.
  char* buf;
  unsigned int len;
  install_variable_buffer(&buf, &len);
  eval_buffer(argv[0], NILF);
  restore_variable_buffer(buf, len);
  return o;
}

char* func_error(char* o, char** argv, const char* funcname) {
  // Several arguments arrive only through `call`; put them back together.
  std::string msg = argv[0];
  for (char** ap = argv + 1; *ap != nullptr; ++ap) msg.append(", ", 2).append(*ap);

  switch (*funcname) {
    case 'e':
      fatal(reading_file, "%s", msg.c_str());
    case 'w':
      error(reading_file, "%s", msg.c_str());
      break;
    case 'i':
      msg.push_back('\n');
      outputs(0, msg.c_str());
      break;
    default:
      fatal(*expanding_var, "Internal error: func_error: '%s'", funcname);
  }
  return o;
}

// The file name of a `file` operation after its `<`, `>` or `>>`, without
// the white space around it.
std::string file_operand(const char* fn) {
  const char* end = fn + std::strlen(fn);
  while (white_p(*fn)) ++fn;
  while (end > fn && white_p(end[-1])) --end;
  if (fn == end) fatal(reading_file, "file: missing filename");
  return std::string(fn, end);
}

// Writes TEXT (null: nothing, the file is only created or truncated) to the
// file, with a newline after it unless it ends with one.
void write_file(const std::string& name, const char* mode, const char* text) {
  std::FILE* fp = std::fopen(name.c_str(), mode);
  if (fp == nullptr) fatal(reading_file, "open: %s: %s", name.c_str(), std::strerror(errno));
  if (text != nullptr) {
    std::size_t n = std::strlen(text);
    bool ok = std::fwrite(text, 1, n, fp) == n;
    if (ok && (n == 0 || text[n - 1] != '\n')) ok = std::fputc('\n', fp) != EOF;
    if (!ok) {
      int e = errno;
      std::fclose(fp);
      fatal(reading_file, "write: %s: %s", name.c_str(), std::strerror(e));
    }
  }
  if (std::fclose(fp) != 0)
    fatal(reading_file, "write: %s: %s", name.c_str(), std::strerror(errno));
  dir_note_files_created();
}

// The text of the file at O, less one final newline.  A file that does not
// exist (or cannot, below a name that is no directory) reads as the empty
// text.  Text mode, as the file was written: on
// Windows its CR LF line ends read as newlines.
char* read_file(char* o, const std::string& name) {
  std::FILE* fp = std::fopen(name.c_str(), "r");
  if (fp == nullptr) {
    if (errno == ENOENT || errno == ENOTDIR) return o;
    fatal(reading_file, "open: %s: %s", name.c_str(), std::strerror(errno));
  }
  std::string text;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, fp)) > 0) text.append(buf, n);
  if (std::ferror(fp)) {
    int e = errno;
    std::fclose(fp);
    fatal(reading_file, "read: %s: %s", name.c_str(), std::strerror(e));
  }
  std::fclose(fp);
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return out(o, text.data(), text.size());
}

char* func_file(char* o, char** argv, const char*) {
  const char* fn = argv[0];
  if (fn[0] == '<') {
    if (argv[1] != nullptr) fatal(reading_file, "file: too many arguments");
    return read_file(o, file_operand(fn + 1));
  }
  if (fn[0] != '>') fatal(reading_file, "Invalid file operation: %s", fn);
  const bool append = fn[1] == '>';
  write_file(file_operand(fn + (append ? 2 : 1)), append ? "a" : "w", argv[1]);
  return o;
}

char* func_shell(char* o, char** argv, const char*) {
  o = func_shell_base(o, argv, 1);
  dir_note_files_created();
  return o;
}

// ---------------------------------------------------------------------------
// The built-in entries.

#define FT_ENTRY(name, min, max, expand, fn) \
  { {fn}, name, sizeof(name) - 1, min, max, expand, 0 }

function_table_entry function_table_init[] = {
    FT_ENTRY("abspath", 0, 1, 1, func_abspath),
    FT_ENTRY("addprefix", 2, 2, 1, func_addsuffix_addprefix),
    FT_ENTRY("addsuffix", 2, 2, 1, func_addsuffix_addprefix),
    FT_ENTRY("basename", 0, 1, 1, func_basename_dir),
    FT_ENTRY("dir", 0, 1, 1, func_basename_dir),
    FT_ENTRY("notdir", 0, 1, 1, func_notdir_suffix),
    FT_ENTRY("subst", 3, 3, 1, func_subst),
    FT_ENTRY("suffix", 0, 1, 1, func_notdir_suffix),
    FT_ENTRY("filter", 2, 2, 1, func_filter_filterout),
    FT_ENTRY("filter-out", 2, 2, 1, func_filter_filterout),
    FT_ENTRY("findstring", 2, 2, 1, func_findstring),
    FT_ENTRY("firstword", 0, 1, 1, func_firstword),
    FT_ENTRY("flavor", 0, 1, 1, func_flavor),
    FT_ENTRY("join", 2, 2, 1, func_join),
    FT_ENTRY("lastword", 0, 1, 1, func_lastword),
    FT_ENTRY("patsubst", 3, 3, 1, func_patsubst),
    FT_ENTRY("realpath", 0, 1, 1, func_realpath),
    FT_ENTRY("shell", 0, 1, 1, func_shell),
    FT_ENTRY("sort", 0, 1, 1, func_sort),
    FT_ENTRY("strip", 0, 1, 1, func_strip),
    FT_ENTRY("wildcard", 0, 1, 1, func_wildcard),
    FT_ENTRY("word", 2, 2, 1, func_word),
    FT_ENTRY("wordlist", 3, 3, 1, func_wordlist),
    FT_ENTRY("words", 0, 1, 1, func_words),
    FT_ENTRY("origin", 0, 1, 1, func_origin),
    FT_ENTRY("foreach", 3, 3, 0, func_foreach),
    FT_ENTRY("let", 3, 3, 0, func_let),
    FT_ENTRY("intcmp", 2, 5, 0, func_intcmp),
    FT_ENTRY("call", 1, 0, 1, func_call),
    FT_ENTRY("info", 0, 1, 1, func_error),
    FT_ENTRY("error", 0, 1, 1, func_error),
    FT_ENTRY("warning", 0, 1, 1, func_error),
    FT_ENTRY("if", 2, 3, 0, func_if),
    FT_ENTRY("or", 1, 0, 0, func_or),
    FT_ENTRY("and", 1, 0, 0, func_and),
    FT_ENTRY("value", 0, 1, 1, func_value),
    FT_ENTRY("eval", 0, 1, 1, func_eval),
    FT_ENTRY("file", 1, 2, 1, func_file),
};

#undef FT_ENTRY

}  // namespace

// ---------------------------------------------------------------------------
// Public entry points.

const char* strip_whitespace(const char** begpp, const char** endpp) {
  while (*begpp <= *endpp && white_p(**begpp)) ++*begpp;
  while (*endpp >= *begpp && white_p(**endpp)) --*endpp;
  return *begpp;
}

int handle_function(char** op, const char** stringp) {
  const char* const open_p = *stringp;
  const function_table_entry* entry_p = lookup_function(open_p + 1);
  if (entry_p == nullptr) return 0;

  const char openparen = *open_p;
  const char closeparen = openparen == '(' ? ')' : '}';

  const char* beg = open_p + 1 + entry_p->len;
  while (blank_p(*beg)) ++beg;

  // Find the closing bracket, a run of other characters at a time; commas
  // are counted only to size the vector.
  int nargs = 1;
  int count = 0;
  const char stops[] = {openparen, closeparen, ',', '\0'};
  const char* end = beg;
  for (;; ++end) {
    end += std::strcspn(end, stops);
    if (*end == '\0') break;
    if (*end == openparen) {
      ++count;
    } else if (*end == closeparen) {
      if (--count < 0) break;
    } else {
      ++nargs;
    }
  }
  if (*end == '\0')
    fatal(*expanding_var, "unterminated call to function '%s': missing '%c'", entry_p->name,
          closeparen);

  *stringp = end;

  char* small_argv[16];
  std::unique_ptr<char*[]> big_argv;
  char** argv = small_argv;
  if (nargs + 1 > 16) {
    big_argv.reset(new char*[static_cast<std::size_t>(nargs) + 1]);
    argv = big_argv.get();
  }

  // Unexpanded arguments point into one private copy whose separating
  // commas become terminators.  So do arguments without a reference, which
  // expand to themselves: a short text is copied on the stack ($(wildcard
  // NAME) by the thousand in Kbuild's .cmd files).
  const std::size_t text_len = static_cast<std::size_t>(end - beg);
  bool expand_args = entry_p->expand_args;
  char stack_text[128];
  char* abeg = nullptr;
  const char* text = beg;
  const char* text_end = end;
  if (expand_args && text_len < sizeof stack_text && std::memchr(beg, '$', text_len) == nullptr) {
    expand_args = false;
    std::memcpy(stack_text, beg, text_len);
    stack_text[text_len] = '\0';
    text = stack_text;
    text_end = stack_text + text_len;
  } else if (!expand_args) {
    abeg = xstrndup(beg, text_len);
    text = abeg;
    text_end = abeg + text_len;
  }

  char** argvp = argv;
  int argc = 0;
  for (const char* p = text; p <= text_end; ++argvp) {
    const char* next;
    ++argc;
    if (argc == entry_p->maximum_args ||
        (next = find_next_argument(openparen, closeparen, p, text_end)) == nullptr)
      next = text_end;
    if (expand_args) {
      *argvp = expand_argument(p, next);
    } else {
      *argvp = const_cast<char*>(p);
      *const_cast<char*>(next) = '\0';
    }
    p = next + 1;
  }
  *argvp = nullptr;

  *op = expand_builtin_function(*op, argc, argv, entry_p);

  if (expand_args)
    for (argvp = argv; *argvp != nullptr; ++argvp) std::free(*argvp);
  std::free(abeg);
  return 1;
}

// ---------------------------------------------------------------------------
// Substitution engines.

char* subst_expand(char* o, const char* text, const char* subst, const char* replace,
                   std::size_t slen, std::size_t rlen, int by_word) {
  const char* t = text;
  // The text's end is found once: a search that measures the rest of a long
  // value again at every match takes quadratic time.
  const char* const end = text + std::strlen(text);
  const std::string_view pattern(subst, slen);

  // An empty pattern matches once, at the end of the text.
  if (slen == 0 && !by_word) {
    o = out(o, t);
    if (rlen > 0) o = out(o, replace, rlen);
    return o;
  }

  do {
    const char* p;
    if (by_word && slen == 0) {
      p = t;
      while (blank_p(*p)) ++p;
      while (*p != '\0' && !blank_p(*p)) ++p;
    } else {
      const std::size_t at = std::string_view(t, static_cast<std::size_t>(end - t)).find(pattern);
      if (at == std::string_view::npos) return out(o, t);
      p = t + at;
    }

    if (p > t) o = out(o, t, static_cast<std::size_t>(p - t));

    if (by_word && ((p > text && !blank_p(p[-1])) || !(p[slen] == '\0' || blank_p(p[slen]))))
      o = out(o, subst, slen);
    else if (rlen > 0)
      o = out(o, replace, rlen);

    t = p + slen;
  } while (*t != '\0');

  return o;
}

char* patsubst_expand_pat(char* o, const char* text, const char* pattern,
                          const char* replace, const char* pattern_percent,
                          const char* replace_percent) {
  std::size_t replace_prepercent_len, replace_postpercent_len;
  if (replace_percent != nullptr) {
    replace_prepercent_len = static_cast<std::size_t>(replace_percent - replace - 1);
    replace_postpercent_len = std::strlen(replace_percent);
  } else {
    replace_prepercent_len = std::strlen(replace);
    replace_postpercent_len = 0;
  }

  // Without a `%` the pattern must equal whole words.
  if (pattern_percent == nullptr)
    return subst_expand(o, text, pattern, replace, std::strlen(pattern), std::strlen(replace), 1);

  const std::size_t pre = static_cast<std::size_t>(pattern_percent - pattern - 1);
  const std::size_t post = std::strlen(pattern_percent);

  bool doneany = false;
  const char* t;
  std::size_t len;
  while ((t = next_word(&text, &len)) != nullptr) {
    bool fail = len < pre + post || std::memcmp(t, pattern, pre) != 0 ||
                std::memcmp(t + len - post, pattern_percent, post) != 0;

    if (fail) {
      o = out(o, t, len);
    } else {
      if (replace_prepercent_len > 0) o = out(o, replace, replace_prepercent_len);
      if (replace_percent != nullptr) {
        o = out(o, t + pre, len - (pre + post));
        o = out(o, replace_percent, replace_postpercent_len);
      }
    }

    // A word replaced by an empty, %-less replacement vanishes with its
    // separator.
    if (fail || replace_prepercent_len > 0 || replace_percent != nullptr) {
      o = out(o, " ", 1);
      doneany = true;
    }
  }
  return drop_last_space(o, doneany);
}

char* patsubst_expand(char* o, const char* text, char* pattern, char* replace) {
  const char* pattern_percent = find_percent(pattern);
  const char* replace_percent = find_percent(replace);
  if (replace_percent != nullptr) ++replace_percent;
  if (pattern_percent != nullptr) ++pattern_percent;
  return patsubst_expand_pat(o, text, pattern, replace, pattern_percent, replace_percent);
}

int pattern_matches(const char* pattern, const char* percent, const char* str) {
  std::string unquoted;
  if (percent == nullptr) {
    unquoted.assign(pattern);
    char* copy = unquoted.data();
    percent = find_percent(copy);
    if (percent == nullptr) return std::strcmp(copy, str) == 0;
    pattern = copy;
  }

  const std::size_t prelen = static_cast<std::size_t>(percent - pattern);
  const std::size_t sfxlen = std::strlen(percent + 1);
  const std::size_t strlength = std::strlen(str);

  if (strlength < prelen + sfxlen || std::strncmp(pattern, str, prelen) != 0) return 0;
  return std::strcmp(percent + 1, str + (strlength - sfxlen)) == 0;
}

char* abspath(const char* name, char* apath) {
  if (name == nullptr || name[0] == '\0' || apath == nullptr) return nullptr;

  char* const apath_limit = apath + path_buf_size;
  char* dest;
  std::size_t root_len = dos_paths ? 3 : 1;

  if (dos_paths && name[1] == ':') {
    // A drive: `C:/...` keeps its root; `C:foo` is relative to the drive's
    // current directory and becomes `C:./foo`.
    apath[0] = name[0];
    apath[1] = ':';
    if (is_dirsep(name[2])) {
      apath[2] = '/';
      name += 3;
    } else {
      apath[2] = '.';
      apath[3] = '/';
      root_len = 4;
      name += 2;
    }
    dest = apath + root_len;
  } else if (!dos_paths && name[0] == '/') {
    apath[0] = '/';
    dest = apath + 1;
    ++name;
  } else {
    if (starting_directory == nullptr) return nullptr;
    std::size_t sdlen = std::strlen(starting_directory);
    if (sdlen >= path_buf_size) return nullptr;
    std::memcpy(apath, starting_directory, sdlen + 1);
    if (dos_paths && is_dirsep(name[0])) {
      if (is_dirsep(name[1])) {
        // A network name keeps both separators as written, and no drive.
        apath[0] = name[0];
        apath[1] = name[1];
        root_len = 2;
      }
      // `/foo` lies on the starting directory's drive.
      if (sdlen > root_len) apath[root_len] = '\0';
      sdlen = std::strlen(apath);
    }
    dest = apath + sdlen;
  }

  for (const char* start = name; *start != '\0';) {
    while (is_dirsep(*start)) ++start;
    const char* end = start;
    while (*end != '\0' && !is_dirsep(*end)) ++end;
    const std::size_t len = static_cast<std::size_t>(end - start);
    if (len == 0) break;
    if (len == 1 && start[0] == '.') {
      // The current directory adds nothing.
    } else if (len == 2 && start[0] == '.' && start[1] == '.') {
      // Back up one component, but never into the root.
      if (dest > apath + root_len)
        for (--dest; !is_dirsep(dest[-1]); --dest) {
        }
    } else {
      if (dest == apath || !is_dirsep(dest[-1])) *dest++ = '/';
      if (dest + len >= apath_limit) return nullptr;
      std::memcpy(dest, start, len);
      dest += len;
    }
    start = end;
  }

  if (dest > apath + root_len && is_dirsep(dest[-1])) --dest;
  *dest = '\0';
  return apath;
}

void hash_init_function_table() {
  // Once per process; a second call (test fixtures of several areas) must
  // not drop functions that extensions have added.
  if (function_table.ht_vec != nullptr) return;
  constexpr auto count = sizeof function_table_init / sizeof function_table_init[0];
  hash_init(&function_table, count * 2, function_table_entry_hash_1,
            function_table_entry_hash_2, function_table_entry_hash_cmp);
  hash_load(&function_table, function_table_init, count, sizeof(function_table_entry));
}

void define_new_function(const floc* flocp, const char* name, unsigned int min,
                         unsigned int max, unsigned int flags, vrn_func_ptr func) {
  const char* e = name;
  if (!func_char_p(*e)) fatal(flocp, "Empty function name\n");
  while (func_char_p(*e)) ++e;
  if (*e != '\0' || *name == '.') fatal(flocp, "Invalid function name: %s\n", name);
  const std::size_t len = static_cast<std::size_t>(e - name);
  if (len > 255) fatal(flocp, "Function name too long: %s\n", name);
  if (min > 255)
    fatal(flocp, "Invalid minimum argument count (%d) for function %s\n", static_cast<int>(min),
          name);
  if (max > 255 || (max != 0 && max < min))
    fatal(flocp, "Invalid maximum argument count (%d) for function %s\n", static_cast<int>(max),
          name);

  auto owner = std::make_unique<extension_entry>();
  owner->name = name;
  function_table_entry* ent = &owner->entry;
  ent->name = owner->name.c_str();
  ent->len = static_cast<unsigned char>(len);
  ent->minimum_args = static_cast<unsigned char>(min);
  ent->maximum_args = static_cast<unsigned char>(max);
  ent->expand_args = (flags & VRN_FUNC_UNEXPANDED) ? 0 : 1;
  ent->alloc_fn = 1;
  ent->fptr.alloc_func_ptr = func;
  hash_insert(&function_table, ent);
  recent_functions.fill(nullptr);
  extension_entries.push_back(std::move(owner));
}

void forget_unloaded_functions() {
  for (const auto& e : extension_entries)
    if (!e->entry.unloaded &&
        !dladdr_mapped(reinterpret_cast<const void*>(e->entry.fptr.alloc_func_ptr)))
      e->entry.unloaded = 1;
}

}  // namespace vorn
