// The expansion engine: variable references, substitution references and
// function calls are expanded into one shared, growing output buffer.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "commands.h"
#include "filedef.h"
#include "makeint.h"
#include "os.h"
#include "variable.h"

namespace vorn {

const floc** expanding_var = &reading_file;
char* variable_buffer = nullptr;
unsigned int variable_buffer_length = 0;

namespace {

constexpr unsigned int INITIAL_BUFFER_SIZE = 200;
// Inputs shorter than this are copied on the stack rather than the heap.
constexpr std::size_t STACK_COPY_SIZE = 256;
constexpr std::size_t STACK_ARG_SIZE = 1000;

inline char* buffer_end(char* o) { return o + std::strlen(o); }

// A frame near the top of the stack, taken while static objects are set up
// (or at the first check, should one come before that).
std::uintptr_t frame_here() {
  return reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
}
std::uintptr_t stack_top = frame_here();

// Runs EXPAND, which expands the value of V, with V marked as being
// expanded (a variable that takes itself in is an error), in the scope of
// FILE when there is one, and with V's position for the messages.
template <typename Expand>
char* expanding_variable(variable* v, file* file, Expand expand) {
  const floc** saved_expanding = expanding_var;
  const floc* this_var = nullptr;
  if (v->fileinfo.filenm != nullptr) {
    this_var = &v->fileinfo;
    expanding_var = &this_var;
  }

  // Warnings inside carry the variable's position when nothing is read.
  bool set_reading = false;
  if (reading_file == nullptr) {
    set_reading = true;
    reading_file = &v->fileinfo;
  }

  if (v->expanding) {
    if (v->exp_count == 0)
      fatal(*expanding_var, "Recursive variable '%s' references itself (eventually)", v->name);
    --v->exp_count;
  }

  variable_set_list* saved_chain = current_variable_set_list;
  if (file != nullptr) current_variable_set_list = file->variables;

  v->expanding = 1;
  char* value = expand();
  v->expanding = 0;

  current_variable_set_list = saved_chain;
  if (set_reading) reading_file = nullptr;
  expanding_var = saved_expanding;
  return value;
}

// Writes the value of the variable named NAME (LENGTH bytes) at O.
char* reference_variable(char* o, const char* name, std::size_t length) {
  variable* v = lookup_variable(name, length);
  if (v == nullptr) {
    warn_undefined(name, length);
    return o;
  }
  if (v->value[0] == '\0' && !v->append) return o;
  if (!v->recursive) return variable_buffer_output(o, v->value, std::strlen(v->value));
  if (v->append) {
    char* value = recursively_expand_for_file(v, nullptr);
    o = variable_buffer_output(o, value, std::strlen(value));
    std::free(value);
    return o;
  }
  // Straight into the output, as the conditional functions do: a value of
  // kilobytes is not built in a buffer of its own and then copied.
  return expanding_variable(v, nullptr, [&] {
    return buffer_end(variable_expand_string(o, v->value, static_cast<std::size_t>(-1)));
  });
}

// Writes $(NAME:PAT=REPL) for the variable named NAME (LENGTH bytes); the
// pattern is [PAT, PAT_END) and the replacement [REPL, REPL_END).
char* substitute_reference(char* o, const char* name, std::size_t length, const char* pat,
                           const char* pat_end, const char* repl, const char* repl_end) {
  variable* v = lookup_variable(name, length);
  if (v == nullptr) {
    warn_undefined(name, length);
    return o;
  }
  if (v->value[0] == '\0') return o;

  // The expansion may redefine the variable (an eval making it simple):
  // what was made here is freed here.
  const bool expanded = v->recursive;
  char* value = expanded ? recursively_expand_for_file(v, nullptr) : v->value;

  // A leading '%' is put before both texts so that a pattern without one
  // replaces a suffix of each word.
  std::size_t plen = static_cast<std::size_t>(pat_end - pat);
  std::size_t rlen = static_cast<std::size_t>(repl_end - repl);
  char* scratch = static_cast<char*>(xmalloc(plen + rlen + 4));
  char* pattern = scratch;
  pattern[0] = '%';
  std::memcpy(pattern + 1, pat, plen);
  pattern[plen + 1] = '\0';
  char* replace = scratch + plen + 2;
  replace[0] = '%';
  std::memcpy(replace + 1, repl, rlen);
  replace[rlen + 1] = '\0';

  char* ppercent = find_percent(pattern + 1);
  if (ppercent != nullptr) {
    char* rpercent = find_percent(replace + 1);
    o = patsubst_expand_pat(o, value, pattern + 1, replace + 1, ppercent + 1,
                            rpercent != nullptr ? rpercent + 1 : nullptr);
  } else {
    o = patsubst_expand_pat(o, value, pattern, replace, pattern + 1, replace + 1);
  }

  std::free(scratch);
  if (expanded) std::free(value);
  return o;
}

// Expands "$(" or "${" at P (pointing at the opening bracket) into O.
// Returns the new output end and sets *RESUME to the last input character
// consumed (the closing bracket, or the terminator when the reference runs
// to the end of the text).
char* expand_reference(char* o, const char* p, const char** resume) {
  char open = *p;
  char close = open == '(' ? ')' : '}';

  {
    char* op = o;
    const char* begp = p;
    if (handle_function(&op, &begp)) {
      *resume = begp;
      return op;
    }
  }

  const char* beg = p + 1;
  const char* end = std::strchr(beg, close);
  if (end == nullptr) fatal(*expanding_var, "unterminated variable reference");

  char* expanded_name = nullptr;
  if (std::memchr(beg, '$', static_cast<std::size_t>(end - beg)) != nullptr) {
    // The name holds references: find the matching close bracket, counting
    // only brackets of this reference's own kind.
    int depth = 0;
    const char* q = beg;
    for (; *q != '\0'; ++q) {
      if (*q == open)
        ++depth;
      else if (*q == close && --depth < 0)
        break;
    }
    if (depth < 0) {
      expanded_name = expand_argument(beg, q);
      beg = expanded_name;
      end = buffer_end(expanded_name);
      *resume = q;
    } else {
      // Unbalanced: the raw name up to the first close; the rest of the
      // input goes with it.
      *resume = q;
    }
  } else {
    *resume = end;
  }

  // $(name:pattern=replacement) when there is an '=' after the first ':'.
  const char* colon = static_cast<const char*>(
      std::memchr(beg, ':', static_cast<std::size_t>(end - beg)));
  const char* equals =
      colon != nullptr
          ? static_cast<const char*>(std::memchr(colon + 1, '=',
                                                 static_cast<std::size_t>(end - colon - 1)))
          : nullptr;
  if (equals != nullptr)
    o = substitute_reference(o, beg, static_cast<std::size_t>(colon - beg), colon + 1, equals,
                             equals + 1, end);
  else
    o = reference_variable(o, beg, static_cast<std::size_t>(end - beg));

  std::free(expanded_name);
  return o;
}

// The value of a target- or pattern-specific '+=' variable: the values of
// NAME along SETLIST joined outermost first.  LOCAL is on while the walk is
// still inside the file's own scopes (where private values count).
char* variable_append(const char* name, std::size_t length, const variable_set_list* setlist,
                      int local) {
  if (setlist == nullptr) return initialize_variable_output();

  int nextlocal = local && setlist->next_is_parent == 0;
  variable* v = lookup_variable_in_set(name, length, setlist->set);
  if (v == nullptr || (!local && v->private_var))
    return variable_append(name, length, setlist->next, nextlocal);

  char* buf = v->append ? variable_append(name, length, setlist->next, nextlocal)
                        : initialize_variable_output();
  if (buf > variable_buffer) buf = variable_buffer_output(buf, " ", 1);

  if (!v->recursive) return variable_buffer_output(buf, v->value, std::strlen(v->value));
  buf = variable_expand_string(buf, v->value, static_cast<std::size_t>(-1));
  return buffer_end(buf);
}

char* allocated_variable_append(const variable* v) {
  char* saved_buffer = variable_buffer;
  unsigned int saved_length = variable_buffer_length;
  variable_buffer = nullptr;

  char* o = variable_append(v->name, static_cast<std::size_t>(v->length),
                            current_variable_set_list, 1);
  variable_buffer_output(o, "", 1);
  char* result = variable_buffer;

  variable_buffer = saved_buffer;
  variable_buffer_length = saved_length;
  return result;
}

}  // namespace

bool stack_nearly_full() {
  // What the budget leaves of the stack is room for the deepest stretch
  // between two checks and for the report.
  static const std::uintptr_t budget = [] {
    const std::size_t size = os_stack_size();
    return static_cast<std::uintptr_t>(size > (4u << 20) ? size - (2u << 20) : size / 2);
  }();
  const std::uintptr_t here = frame_here();
  if (stack_top == 0) stack_top = here;
  const std::uintptr_t used = here < stack_top ? stack_top - here : here - stack_top;
  return used > budget;
}

char* initialize_variable_output() {
  if (variable_buffer == nullptr) {
    variable_buffer_length = INITIAL_BUFFER_SIZE;
    variable_buffer = static_cast<char*>(xmalloc(variable_buffer_length));
    variable_buffer[0] = '\0';
  }
  return variable_buffer;
}

char* variable_buffer_grow(char* ptr, std::size_t length) {
  std::size_t offset = static_cast<std::size_t>(ptr - variable_buffer);
  std::size_t needed = offset + length;
  if (needed + 5 > variable_buffer_length) {
    std::size_t size = needed + 100;
    std::size_t twice = 2 * static_cast<std::size_t>(variable_buffer_length);
    if (twice > size) size = twice;
    variable_buffer = static_cast<char*>(xrealloc(variable_buffer, size));
    variable_buffer_length = static_cast<unsigned int>(size);
    ptr = variable_buffer + offset;
  }
  return ptr;
}

char* variable_expand_string(char* line, const char* string, std::size_t length) {
  // Every nesting of references, function calls, eval and include passes
  // through here, so a function that calls itself without end is stopped
  // here, before it runs the stack out.
  if (stack_nearly_full())
    fatal(*expanding_var, "Nesting too deep (endless recursion through call, eval or include?)");
  if (line == nullptr) line = initialize_variable_output();
  std::size_t line_offset = static_cast<std::size_t>(line - variable_buffer);

  if (length == 0) {
    variable_buffer_output(line, "", 1);
    return variable_buffer + line_offset;
  }

  // Work on a private copy: evaluation during the expansion may change or
  // free the text (an eval that redefines the variable being expanded).
  if (length == static_cast<std::size_t>(-1)) length = std::strlen(string);
  char stack_copy[STACK_COPY_SIZE];
  char* copy = length < STACK_COPY_SIZE ? stack_copy : static_cast<char*>(xmalloc(length + 1));
  std::memcpy(copy, string, length);
  copy[length] = '\0';

  char* o = line;
  const char* p = copy;
  for (;;) {
    const char* dollar = std::strchr(p, '$');
    if (dollar == nullptr) {
      o = variable_buffer_output(o, p, std::strlen(p));
      break;
    }
    if (dollar > p) o = variable_buffer_output(o, p, static_cast<std::size_t>(dollar - p));
    p = dollar + 1;

    char c = *p;
    if (c == '\0') break;  // a lone '$' at the end produces nothing
    if (c == '$') {
      o = variable_buffer_output(o, p, 1);
    } else if (c == '(' || c == '{') {
      const char* resume = p;
      o = expand_reference(o, p, &resume);
      p = resume;
      if (*p == '\0') break;
    } else {
      o = reference_variable(o, p, 1);
    }
    ++p;
  }

  if (copy != stack_copy) std::free(copy);
  variable_buffer_output(o, "", 1);
  return variable_buffer + line_offset;
}

char* variable_expand(const char* line) {
  return variable_expand_string(nullptr, line, static_cast<std::size_t>(-1));
}

char* variable_expand_for_file(const char* line, file* file) {
  if (file == nullptr) return variable_expand(line);

  variable_set_list* saved_chain = current_variable_set_list;
  const floc* saved_reading = reading_file;
  current_variable_set_list = file->variables;
  reading_file = file->cmds != nullptr && file->cmds->fileinfo.filenm != nullptr
                     ? &file->cmds->fileinfo
                     : nullptr;
  char* result = variable_expand(line);
  current_variable_set_list = saved_chain;
  reading_file = saved_reading;
  return result;
}

char* allocated_variable_expand_for_file(const char* line, file* file) {
  char* saved_buffer = variable_buffer;
  unsigned int saved_length = variable_buffer_length;
  variable_buffer = nullptr;

  char* value = variable_expand_for_file(line, file);

  variable_buffer = saved_buffer;
  variable_buffer_length = saved_length;
  return value;
}

char* expand_argument(const char* str, const char* end) {
  if (str == end) return xstrdup("");
  // A text without references expands to itself ($(wildcard NAME) by the
  // thousand in Kbuild's .cmd files).
  if (end == nullptr || *end == '\0')
    return std::strchr(str, '$') == nullptr ? xstrdup(str) : allocated_variable_expand(str);

  std::size_t n = static_cast<std::size_t>(end - str);
  if (std::memchr(str, '$', n) == nullptr) return xstrndup(str, n);
  if (n < STACK_ARG_SIZE) {
    char tmp[STACK_ARG_SIZE];
    std::memcpy(tmp, str, n);
    tmp[n] = '\0';
    return allocated_variable_expand(tmp);
  }
  char* tmp = xstrndup(str, n);
  char* result = allocated_variable_expand(tmp);
  std::free(tmp);
  return result;
}

void install_variable_buffer(char** bufp, unsigned int* lenp) {
  *bufp = variable_buffer;
  *lenp = variable_buffer_length;
  variable_buffer = nullptr;
  initialize_variable_output();
}

void restore_variable_buffer(char* buf, unsigned int len) {
  std::free(variable_buffer);
  variable_buffer = buf;
  variable_buffer_length = len;
}

char* recursively_expand_for_file(variable* v, file* file) {
  return expanding_variable(v, file, [v] {
    return v->append ? allocated_variable_append(v) : allocated_variable_expand(v->value);
  });
}

void warn_undefined(const char* name, std::size_t length) {
  if (warn_undefined_variables_flag)
    error(reading_file, "warning: undefined variable '%.*s'", static_cast<int>(length), name);
}

}  // namespace vorn
