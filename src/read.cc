// The makefile reader: finding makefiles, cutting them into logical lines,
// interpreting directives and conditionals, and parsing rule lines into the
// file database and the pattern-rule list.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "glob.h"
#include "makeint.h"
#include "os.h"
#include "read_os.h"
#include "rule.h"
#include "variable.h"

#ifndef VORN_INCLUDEDIR
// The fallback names a directory that the table of default include directories also lists as a
// fixed entry. With it in force the table holds the same string twice, which is why
// construct_include_path compares entries before using them.
# define VORN_INCLUDEDIR "/usr/local/include"
#endif

namespace vorn {

// Position of the source being interpreted. It points into an ebuffer on the stack of
// eval_makefile or eval_buffer, so both save the old value before calling eval and put it back
// afterwards. That is what lets included makefiles and evaluated texts nest.
const floc* reading_file = nullptr;
// Null-terminated array on the heap, built by construct_include_path. It stays null until that has
// run, and eval_makefile tests for this before searching.
const char** include_directories = nullptr;
int posix_pedantic = 0;
// Set while the rule for .SECONDEXPANSION is recorded. record_files looks at it before it walks
// the targets, so the prerequisites of that very rule are still parsed at once and later rules are
// the ones affected.
int second_expansion = 0;
int one_shell = 0;
// Consulted afresh for each logical line. parse_rule_line also copies it into the waiting rule, so
// a recipe keeps the prefix that was in force when its rule line was read.
char cmd_prefix = '\t';

namespace {

// A length meaning "up to the end of the string" for variable_expand_string, used where the rest
// of a line is expanded in one go.
constexpr std::size_t EXPAND_ALL = static_cast<std::size_t>(-1);

// One source of lines: a stream read in blocks, or a text held in memory.
// A stream's lines are cut out of its block in place; a line that does not
// fit moves to the block's start, and the block grows when it fills.
struct ebuffer {
  char* buffer;     // the current logical line
  char* bufnext;    // where the next line starts
  char* bufstart;   // the storage
  char* bufend;     // a stream: the end of what was read into the storage
  std::size_t size;  // a stream: the storage's size, less one byte for a
                     // terminator; in memory: the text's length
  std::size_t nul;  // a stream: the offset of the first NUL not passed yet,
                    // or no_nul when what was read holds no more
  bool eof;         // a stream: its end was reached
  std::FILE* fp;    // null for a text in memory
  vrn_floc floc;
};

constexpr std::size_t makefile_block = 64 * 1024;
constexpr std::size_t no_nul = static_cast<std::size_t>(-1);

// The offset of the first NUL in the LEN bytes of EBUF's storage at FROM, or
// no_nul.
std::size_t find_nul(const ebuffer* ebuf, std::size_t from, std::size_t len) {
  const void* q = std::memchr(ebuf->bufstart + from, '\0', len);
  return q != nullptr ? static_cast<std::size_t>(static_cast<const char*>(q) - ebuf->bufstart)
                      : no_nul;
}

// The storage of the last stream read, kept for the next: storage given
// back to the system would have to be faulted in again.  Kbuild reads
// hundreds of files of up to a hundred kilobytes; the storage of a larger
// one is not kept, so that a single big makefile does not hold its size
// for the whole run.
char* spare_block = nullptr;
std::size_t spare_size = 0;
constexpr std::size_t largest_spare = 1024 * 1024;

// Storage for a stream's block of at least SIZE bytes (and a terminator).
void take_block(ebuffer* ebuf, std::size_t size) {
  if (spare_block != nullptr && spare_size >= size) {
    ebuf->bufstart = spare_block;
    ebuf->size = spare_size;
    spare_block = nullptr;
  } else {
    ebuf->bufstart = static_cast<char*>(xmalloc(size + 1));
    ebuf->size = size;
  }
  ebuf->buffer = ebuf->bufnext = ebuf->bufend = ebuf->bufstart;
  ebuf->nul = no_nul;
}

void give_back_block(ebuffer* ebuf) {
  if (ebuf->size > largest_spare || (spare_block != nullptr && spare_size >= ebuf->size)) {
    std::free(ebuf->bufstart);
    return;
  }
  std::free(spare_block);
  spare_block = ebuf->bufstart;
  spare_size = ebuf->size;
}

// The open conditionals of one source.  A level's `ignoring` is 0 while its
// lines are interpreted, 1 while skipped with no branch taken yet, and 2
// while skipped because a branch was taken already.
struct conditionals {
  // The number of open levels. The innermost one has index if_cmds - 1 in both arrays below.
  unsigned int if_cmds;
  // The length of both arrays, which grow together so that one index serves the two.
  unsigned int allocated;
  char* ignoring;
  char* seen_else;
};

// Starts zeroed, with null arrays and no levels. Makefiles read one after the other can share it
// because eval refuses to finish while a level is open.
conditionals toplevel_conditionals;
conditionals* current_conditionals = &toplevel_conditionals;

// Every makefile read or attempted, newest first.
dep* read_files = nullptr;

// The order is the search order, after the directories given by the caller of
// construct_include_path.
const char* const default_include_directories[] = {
    VORN_INCLUDEDIR,
    "/usr/vorn/include",
    "/usr/local/include",
    "/usr/include",
};

// The order is the preference: read_all_makefiles reads the first one that exists, and when none
// does it enters them all in this order as files that might be made.
const char* const default_makefiles[] = {"VORNmakefile", "makefile", "Makefile"};

// FRESH belongs to the caller, who keeps it on its stack. It must live until restore_conditionals
// has been given the pointer returned here.
conditionals* install_conditionals(conditionals* fresh) {
  conditionals* save = current_conditionals;
  *fresh = conditionals{};
  current_conditionals = fresh;
  return save;
}

// Frees the two arrays but not the structure itself, which is a local of whoever installed it. A
// set that never opened a level has null arrays, and freeing null does nothing.
void restore_conditionals(conditionals* saved) {
  std::free(current_conditionals->ignoring);
  std::free(current_conditionals->seen_else);
  current_conditionals = saved;
}

// Whether the LEN characters at P are exactly the keyword WORD.
bool word_is(const char* p, std::size_t len, const char* word) {
  // The length test comes first, so memcmp never runs past either text, and a longer word such as
  // `ifdefx` does not pass for `ifdef`.
  return std::strlen(word) == len && std::memcmp(p, word, len) == 0;
}

// The cast matters: isalpha is undefined for negative values, which plain char can give for bytes
// above 127.
bool is_letter(char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; }

// Cut LINE at its first unquoted `#`.
void remove_comments(char* line) {
  // The search edits LINE as it goes: `a\#b#c` becomes `a#b` here, the backslash dropped and the
  // second `#` cutting the text. Pass a copy when the raw line is still needed, as eval does.
  char* comment = find_char_unquote(line, SC_HASH);
  if (comment != nullptr) *comment = '\0';
}

// ---------------------------------------------------------------------------
// Logical lines.

// The next logical line of a text in memory.  Lines of such a text carry the
// source's position, so no lines are counted.
long readstring(ebuffer* ebuf) {
  // The text is cut up in place: the newline ending a logical line is overwritten with a NUL, and
  // the returned line points straight into the source. A last line without a newline relies on the
  // text's own terminator.
  char* const end = ebuf->bufstart + ebuf->size;
  if (ebuf->bufnext >= end) return -1;

  char* line = ebuf->buffer = ebuf->bufnext;
  char* phys = line;
  for (;;) {
    char* eol = static_cast<char*>(std::memchr(phys, '\n', static_cast<std::size_t>(end - phys)));
    if (eol == nullptr) {
      // Leaving bufnext at the end makes the following call return -1. The 0 returned now tells
      // eval to advance the line number by nothing.
      ebuf->bufnext = end;
      return 0;
    }
    // An odd number of backslashes before the newline continues the line; an even number is a run
    // of quoted backslashes and ends it. So `a\` goes on to the next physical line, while `a\\`
    // stops here.
    bool odd = false;
    for (char* q = eol; q > phys && q[-1] == '\\'; --q) odd = !odd;
    if (!odd) {
      *eol = '\0';
      ebuf->bufnext = eol + 1;
      return 0;
    }
    phys = eol + 1;
  }
}

// Reads more of the stream behind the unfinished line that starts at
// *START: the line moves to the block's start (every offset into it moves
// with it) and the block doubles when the line fills it.  Sets EBUF->eof at
// the end of the stream; a failure to read is fatal, as it is for the lines
// before it.
void read_block(ebuffer* ebuf, std::size_t* start, std::size_t* out, std::size_t* phys,
                std::size_t* seen) {
  if (*start != 0) {
    const std::size_t used = static_cast<std::size_t>(ebuf->bufend - ebuf->bufstart) - *start;
    std::memmove(ebuf->bufstart, ebuf->bufstart + *start, used);
    ebuf->bufend = ebuf->bufstart + used;
    *out -= *start;
    *phys -= *start;
    *seen -= *start;
    if (ebuf->nul != no_nul) ebuf->nul -= *start;
    *start = 0;
  }
  std::size_t used = static_cast<std::size_t>(ebuf->bufend - ebuf->bufstart);
  if (used == ebuf->size) {
    ebuf->size *= 2;
    ebuf->bufstart = static_cast<char*>(xrealloc(ebuf->bufstart, ebuf->size + 1));
    ebuf->bufend = ebuf->bufstart + used;
  }
  // A count the platform's `long` holds everywhere.
  const std::size_t want = std::min<std::size_t>(ebuf->size - used, std::size_t{1} << 30);
  const long got = os_read_makefile(ebuf->fp, ebuf->bufend, want);
  if (got < 0) pfatal_with_name(ebuf->floc.filenm);
  if (got == 0) ebuf->eof = true;
  // NULs are rare: each block is searched for them once.
  if (ebuf->nul == no_nul) ebuf->nul = find_nul(ebuf, used, static_cast<std::size_t>(got));
  ebuf->bufend += got;
}

// The next logical line of a stream, cut in place out of its block: the
// number of physical lines it took, or -1 at the end of the stream.  A CR
// before a line end is dropped; a NUL ends its physical line's text there,
// with a warning.  A last line without a line end counts as one line.
long readstream(ebuffer* ebuf) {
  std::size_t start = static_cast<std::size_t>(ebuf->bufnext - ebuf->bufstart);
  std::size_t out = start;   // where the line's text ends so far
  std::size_t phys = start;  // where the current physical line starts
  std::size_t seen = start;  // no line end lies between PHYS and here
  long nlines = 0;

  for (;;) {
    char* base = ebuf->bufstart;
    const std::size_t avail = static_cast<std::size_t>(ebuf->bufend - base);
    char* nl = static_cast<char*>(std::memchr(base + seen, '\n', avail - seen));
    if (nl == nullptr && !ebuf->eof) {
      seen = avail;
      read_block(ebuf, &start, &out, &phys, &seen);
      continue;
    }

    // The physical line is [PHYS, EOL); it has a line end unless it is the
    // stream's last text.
    const std::size_t eol = nl != nullptr ? static_cast<std::size_t>(nl - base) : avail;
    const std::size_t next = nl != nullptr ? eol + 1 : eol;
    std::size_t kept = eol - phys;
    bool ended = nl != nullptr;
    if (ebuf->nul < eol) {
      error(&ebuf->floc, "warning: NUL character seen; rest of line ignored");
      kept = ebuf->nul - phys;
      ended = true;
      ebuf->nul = find_nul(ebuf, next, avail - next);
    }
    if (!ended && kept == 0) break;  // the end of the stream
    // A CR LF line end reads as LF where the system does not translate.
    if (ended && kept != 0 && base[phys + kept - 1] == '\r') --kept;
    if (out != phys) std::memmove(base + out, base + phys, kept);
    out += kept;
    phys = seen = next;
    if (!ended) break;

    ++nlines;
    bool odd = false;
    for (std::size_t q = out; q > start && base[q - 1] == '\\'; --q) odd = !odd;
    if (!odd) {
      base[out] = '\0';
      ebuf->buffer = base + start;
      ebuf->bufnext = base + phys;
      return nlines;
    }
    base[out++] = '\n';
  }

  // The stream ended inside this line (or before it).
  char* base = ebuf->bufstart;
  base[out] = '\0';
  ebuf->buffer = base + start;
  ebuf->bufnext = ebuf->bufend;
  if (nlines != 0) return nlines;
  return out == start ? -1 : 1;
}

// The next logical line into EBUF->buffer: the number of physical lines it
// took, or -1 at the end of the source.
long readline(ebuffer* ebuf) {
  return ebuf->fp == nullptr ? readstring(ebuf) : readstream(ebuf);
}

// ---------------------------------------------------------------------------
// Conditionals.

// The state after any conditional keyword: 1 if some open level is skipping.
int conditional_result() {
  // An outer level that skips makes everything inside it skipped, so looking at the innermost
  // level alone would not do. Values 1 and 2 both count as skipping.
  const conditionals* c = current_conditionals;
  for (unsigned int i = 0; i < c->if_cmds; ++i)
    if (c->ignoring[i]) return 1;
  return 0;
}

// -2 when the first word (LEN characters of LINE) is no conditional keyword,
// -1 on invalid syntax, else 1 when lines are now skipped and 0 when not.
int conditional_line(char* line, std::size_t len, const floc* flocp) {
  // A level that is opened stays open even when -1 is returned for bad syntax. eval turns that
  // into a fatal error, and the else-if case below removes the level itself.
  enum { c_ifdef, c_ifndef, c_ifeq, c_ifneq, c_else, c_endif } cmdtype;
  const char* cmdname;
  if (word_is(line, len, "ifdef")) {
    cmdtype = c_ifdef, cmdname = "ifdef";
  } else if (word_is(line, len, "ifndef")) {
    cmdtype = c_ifndef, cmdname = "ifndef";
  } else if (word_is(line, len, "ifeq")) {
    cmdtype = c_ifeq, cmdname = "ifeq";
  } else if (word_is(line, len, "ifneq")) {
    cmdtype = c_ifneq, cmdname = "ifneq";
  } else if (word_is(line, len, "else")) {
    cmdtype = c_else, cmdname = "else";
  } else if (word_is(line, len, "endif")) {
    cmdtype = c_endif, cmdname = "endif";
  } else {
    return -2;
  }

  // From here LINE is the text after the keyword. The conditions are cut up in place, so the
  // caller must pass writable text.
  line = next_token(line + len);
  conditionals* c = current_conditionals;

  if (cmdtype == c_endif) {
    if (*line != '\0') error(flocp, "extraneous text after '%s' directive", cmdname);
    if (c->if_cmds == 0) fatal(flocp, "extraneous '%s'", cmdname);
    // The arrays keep their old entries; a level opened later at this index resets both of them.
    --c->if_cmds;
    return conditional_result();
  }

  if (cmdtype == c_else) {
    if (c->if_cmds == 0) fatal(flocp, "extraneous '%s'", cmdname);
    const unsigned int o = c->if_cmds - 1;
    if (c->seen_else[o]) fatal(flocp, "only one 'else' per conditional");

    // A taken branch stays taken; a level still looking takes this one.
    switch (c->ignoring[o]) {
      // A true condition has state 0 and goes to 2, a false one goes from 1 to 0. A level opened
      // inside a skipped region also goes from 1 to 0, but its outer level still skips, so
      // conditional_result keeps returning 1.
      case 0: c->ignoring[o] = 2; break;
      case 1: c->ignoring[o] = 0; break;
      default: break;
    }

    if (*line == '\0') {
      // A plain `else` is the last branch. An else-if leaves this flag clear, so further `else`
      // lines may follow it.
      c->seen_else[o] = 1;
      return conditional_result();
    }

    // else-if: evaluate the conditional as an inner level, then fold it in.
    char* word_end = end_of_token(line);
    const std::size_t wlen = static_cast<std::size_t>(word_end - line);
    // These two are refused before the recursion, since both would act on the present level
    // instead of opening an inner one.
    bool bad = word_is(line, wlen, "else") || word_is(line, wlen, "endif");
    if (!bad) {
      // The recursion opens level o + 1. If a branch was already taken, level o is now 2 and the
      // inner call returns without expanding the condition, so later else-if conditions have no
      // side effects.
      const int r = conditional_line(line, wlen, flocp);
      c = current_conditionals;
      if (r < 0) {
        bad = true;
        // An inner level opened before its syntax failed is dropped again,
        // so the source still balances as written.
        if (r == -1 && c->if_cmds > o + 1) --c->if_cmds;
      } else {
        // When level o was still looking, the else set it to 0 and the inner result decides: 0
        // takes this branch, 1 keeps looking. For `ifeq (a,b)` followed by `else ifeq (a,a)`,
        // level 0 goes 1, 0, and then takes the inner 0. A 2 must survive, or a second branch
        // would be taken.
        if (c->ignoring[o] < 2) c->ignoring[o] = c->ignoring[o + 1];
        --c->if_cmds;
      }
    }
    if (bad) error(flocp, "extraneous text after '%s' directive", cmdname);
    return conditional_result();
  }

  // Every conditional opens a level, skipped or not, so that its endif
  // finds the right one.
  if (c->if_cmds == c->allocated) {
    c->allocated += 5;
    c->ignoring = static_cast<char*>(xrealloc(c->ignoring, c->allocated));
    c->seen_else = static_cast<char*>(xrealloc(c->seen_else, c->allocated));
  }
  // The level is counted before the condition is evaluated, and both entries are set because a
  // closed level may have left old values at this index.
  const unsigned int o = c->if_cmds++;
  c->seen_else[o] = 0;
  c->ignoring[o] = 0;

  // Inside a skipped region nothing of the line is examined.
  for (unsigned int i = 0; i < o; ++i)
    if (c->ignoring[i]) {
      // State 1 rather than 2, which makes no difference to the lines skipped: the outer level
      // rules whatever an `else` does to this one.
      c->ignoring[o] = 1;
      return 1;
    }

  if (cmdtype == c_ifdef || cmdtype == c_ifndef) {
    // The name itself may come from a reference, so it is expanded before the lookup. Text that
    // expands to more than one word is a syntax error.
    char* var = allocated_variable_expand(line);
    char* p = end_of_token(var);
    const std::size_t l = static_cast<std::size_t>(p - var);
    if (*next_token(p) != '\0') {
      std::free(var);
      return -1;
    }
    variable* v = lookup_variable(var, l);
    // The test is on the stored value, not its expansion: a recursive variable whose value is a
    // reference to something empty still counts as defined.
    const bool defined = v != nullptr && v->value[0] != '\0';
    // For ifdef the right side is false, so a defined variable gives 0 and the lines are read. For
    // ifndef it is true, so a defined variable gives 1 and they are skipped.
    c->ignoring[o] = defined == (cmdtype == c_ifndef);
    std::free(var);
    return conditional_result();
  }

  // ifeq / ifneq: (a,b) or two quoted strings.
  char termin = *line == '(' ? ',' : *line;
  // The parenthesised form is represented by its separator, the comma; a quoted form by its
  // opening quote.
  if (termin != ',' && termin != '"' && termin != '\'') return -1;

  char* s1 = ++line;
  if (termin == ',') {
    // Commas inside nested parentheses belong to the argument. In `($(f a,b),c)` the first comma
    // is met at depth 1 and passed over, the second at depth 0, so the first argument is `$(f
    // a,b)`.
    int count = 0;
    for (; *line != '\0'; ++line) {
      if (*line == '(') {
        ++count;
      } else if (*line == ')') {
        --count;
      } else if (*line == ',' && count <= 0) {
        break;
      }
    }
  } else {
    while (*line != '\0' && *line != termin) ++line;
  }
  if (*line == '\0') return -1;

  if (termin == ',') {
    // Blanks before the comma are dropped, so `(a ,a)` compares equal. Quoted strings keep theirs.
    char* p = line++;
    while (p > s1 && is_blank(p[-1])) --p;
    *p = '\0';
  } else {
    *line++ = '\0';
  }

  // The second expansion reuses the buffer: keep the first result.
  const std::string first(variable_expand(s1));

  // Only blanks may stand between the two quoted strings, and the second may use the other kind of
  // quote.
  if (termin != ',') line = next_token(line);
  termin = termin == ',' ? ')' : *line;
  if (termin != ')' && termin != '"' && termin != '\'') return -1;

  char* s2;
  if (termin == ')') {
    // Here the closing parenthesis is searched for, again counting nested ones. Blanks before the
    // argument are skipped but those before the `)` are kept: `(a, b )` compares `a` with `b` and
    // a trailing blank.
    int count = 0;
    s2 = next_token(line);
    for (line = s2; *line != '\0'; ++line) {
      if (*line == '(') {
        ++count;
      } else if (*line == ')') {
        if (count <= 0) break;
        --count;
      }
    }
  } else {
    s2 = ++line;
    while (*line != '\0' && *line != termin) ++line;
  }
  if (*line == '\0') return -1;
  *line++ = '\0';

  // Trailing text is reported but the comparison still counts, unlike the -1 cases above.
  if (*next_token(line) != '\0') error(flocp, "extraneous text after '%s' directive", cmdname);

  const char* second = variable_expand(s2);
  // With equal texts ifeq gives true == false, which is 0, so its lines are read; ifneq gives true
  // == true, which is 1, so they are skipped.
  c->ignoring[o] = (first == second) == (cmdtype == c_ifneq);
  return conditional_result();
}

// ---------------------------------------------------------------------------
// Target- and pattern-specific variables.

void record_target_var(nameseq* filenames, const char* defn, variable_origin origin,
                       const vmodifiers* vmod, const floc* flocp) {
  // The text may sit in the expansion buffer, which the definitions reuse.
  const std::string text(defn);

  for (nameseq* nextf; filenames != nullptr; filenames = nextf) {
    nextf = filenames->next;
    const char* name = filenames->name;
    std::free(filenames);

    variable* v;
    const char* percent = find_percent_cached(&name);
    if (percent != nullptr) {
      // The definition is complete before it joins the pattern variables:
      // a fatal error on the way lists the data base, which must not meet
      // a half-made record.
      variable def{};
      def.fileinfo = *flocp;
      if (assign_variable_definition(&def, text.c_str()) == nullptr)
        fatal(flocp, "Malformed target-specific variable definition");
      def.origin = origin;
      if (def.flavor == f_expand) {
        def.value = allocated_escaped_expand(def.value);
        def.flavor = f_recursive;
      } else {
        def.value = def.flavor == f_simple ? allocated_variable_expand(def.value)
                                           : xstrdup(def.value);
      }
      pattern_var* p = create_pattern_var(name, percent);
      p->variable = def;
      v = &p->variable;
    } else {
      file* f = lookup_file(name);
      if (f == nullptr)
        f = enter_file(name);
      else if (f->double_colon != nullptr)
        f = f->double_colon;

      initialize_file_variables(f, 1);
      variable_set_list* global = current_variable_set_list;
      current_variable_set_list = f->variables;
      v = try_variable_definition(flocp, text.c_str(), origin, 1);
      if (v == nullptr) fatal(flocp, "Malformed target-specific variable definition");
      current_variable_set_list = global;
    }

    v->per_target = 1;
    v->private_var = vmod->private_v;
    v->export_ = vmod->export_v ? v_export : v_default;

    // The command line and an overriding environment beat the makefile.
    if (origin != o_override) {
      variable* gv = lookup_variable(v->name, std::strlen(v->name));
      if (gv != nullptr && gv != v && (gv->origin == o_env_override || gv->origin == o_command)) {
        std::free(v->value);
        v->value = xstrdup(gv->value);
        v->origin = gv->origin;
        v->recursive = gv->recursive;
        v->append = 0;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Recording rules.

// Recipes replaced by a later rule may still be shared by the rule's other
// targets, so they are never freed; listing them keeps them reachable.
commands** replaced_recipes = nullptr;
std::size_t replaced_count = 0, replaced_max = 0;

// The list grows from 16 entries by doubling, and nothing takes entries off it.
void keep_replaced_recipe(commands* cmds) {
  if (replaced_count == replaced_max) {
    replaced_max = replaced_max ? replaced_max * 2 : 16;
    replaced_recipes =
        static_cast<commands**>(xrealloc(replaced_recipes, replaced_max * sizeof(commands*)));
  }
  replaced_recipes[replaced_count++] = cmds;
}

// A prerequisite waiting for its second expansion carries the whole heap-allocated prerequisite
// text as its name, so that text is freed with it. Other names are left alone.
void free_deps_and_texts(dep* d) {
  for (dep* n; d != nullptr; d = n) {
    n = d->next;
    if (d->need_2nd_expansion) std::free(const_cast<char*>(d->name));
    std::free(d);
  }
}

// Turn a run of an odd number of backslashes before `:` into half as many
// and a plain colon; other backslashes stay.  The text between runs is
// moved a piece at a time: most lists hold no backslash at all.
void unquote_colons(char* s) {
  char* p = std::strchr(s, '\\');
  if (p == nullptr) return;
  char* out = p;
  while (*p != '\0') {
    char* run = p;
    while (*p == '\\') ++p;
    const std::size_t n = static_cast<std::size_t>(p - run);
    if (*p == ':' && (n & 1) != 0) {
      for (std::size_t i = 0; i < n / 2; ++i) *out++ = '\\';
    } else {
      std::memmove(out, run, n);
      out += n;
    }
    const std::size_t plain = std::strcspn(p, "\\");
    std::memmove(out, p, plain);
    out += plain;
    p += plain;
  }
  *out = '\0';
}

// Each target of an `&:` rule names the others as made by its recipe, so one
// run of it updates them all.  A target in a later group leaves the earlier.
void link_group(const std::vector<file*>& group) {
  for (file* f : group) {
    free_dep_chain(f->also_make);
    f->also_make = nullptr;
    dep** tail = &f->also_make;
    for (file* other : group) {
      if (other == f) continue;
      dep* d = alloc_dep();
      d->file = other;
      *tail = d;
      tail = &d->next;
    }
    f->grouped = 1;
  }
}

// The special targets that change how the rest is read and run.
void note_special_target(const char* name) {
  if (std::strcmp(name, ".POSIX") == 0) {
    posix_pedantic = 1;
    define_variable_cname(".SHELLFLAGS", "-ec", o_default, 0);
    define_variable_cname("ARFLAGS", "-rv", o_default, 0);
    define_variable_cname("CC", "c99", o_default, 0);
    define_variable_cname("CFLAGS", "-O", o_default, 0);
    define_variable_cname("FC", "fort77", o_default, 0);
    define_variable_cname("FFLAGS", "-O 1", o_default, 0);
    define_variable_cname("SCCSGETFLAGS", "-s", o_default, 0);
  } else if (std::strcmp(name, ".SECONDEXPANSION") == 0) {
    second_expansion = 1;
  } else if (std::strcmp(name, ".ONESHELL") == 0) {
    one_shell = 1;
  }
}

void record_files(nameseq* filenames, const char* pattern, const char* pattern_percent,
                  char* depstr, unsigned long cmds_started, const char* commands_text,
                  std::size_t commands_idx, int two_colon, bool grouped, char prefix,
                  const floc* flocp) {
  if (snapped_deps) fatal(flocp, "prerequisites cannot be defined in recipes");

  const char* implicit_percent = find_percent_cached(&filenames->name);

  commands* cmds = nullptr;
  if (commands_idx > 0) {
    cmds = static_cast<commands*>(xcalloc(sizeof(commands)));
    cmds->fileinfo.filenm = flocp->filenm;
    cmds->fileinfo.lineno = cmds_started;
    cmds->commands = xstrndup(commands_text, commands_idx);
    cmds->command_lines = nullptr;
    cmds->recipe_prefix = prefix;
  }

  dep* deps = nullptr;
  if (depstr != nullptr) {
    unquote_colons(depstr);
    if (second_expansion && std::strchr(depstr, '$') != nullptr) {
      // Parsed once the whole makefile is known.
      deps = alloc_dep();
      deps->name = depstr;
      deps->need_2nd_expansion = 1;
      deps->staticpattern = pattern != nullptr;
    } else {
      deps = split_prereqs(depstr);
      std::free(depstr);
      if (implicit_percent == nullptr && pattern == nullptr) deps = enter_prereqs(deps, nullptr);
    }
  }

  if (implicit_percent != nullptr) {
    if (pattern != nullptr) fatal(flocp, "mixed implicit and static pattern rules");

    unsigned short c = 0;
    for (nameseq* n = filenames; n != nullptr; n = n->next) ++c;
    auto** targets = static_cast<const char**>(xmalloc(c * sizeof(const char*)));
    auto** target_pats = static_cast<const char**>(xmalloc(c * sizeof(const char*)));

    targets[0] = filenames->name;
    target_pats[0] = implicit_percent;
    unsigned short i = 1;
    for (nameseq* n = filenames->next; n != nullptr; n = n->next, ++i) {
      const char* percent = find_percent_cached(&n->name);
      if (percent == nullptr) fatal(flocp, "mixed implicit and normal rules");
      targets[i] = n->name;
      target_pats[i] = percent;
    }
    free_ns_chain(filenames);
    create_pattern_rule(targets, target_pats, c, two_colon, deps, cmds, 1);
    return;
  }

  if (grouped && cmds == nullptr) {
    error(flocp, "%s", "warning: grouped targets without a recipe are made separately");
    grouped = false;
  }
  std::vector<file*> group;

  for (nameseq* nextf; filenames != nullptr; filenames = nextf) {
    nextf = filenames->next;
    const char* name = filenames->name;
    std::free(filenames);

    // Names of special targets start with a dot; most names need no look.
    if (name[0] == '.') note_special_target(name);

    // The prerequisites go to every target: all but the last get a copy.
    dep* this_deps = deps;
    if (deps != nullptr && nextf != nullptr) this_deps = copy_dep_chain(deps);

    if (pattern != nullptr && !pattern_matches(pattern, pattern_percent, name)) {
      error(flocp, "target '%s' doesn't match the target pattern", name);
      free_deps_and_texts(this_deps);
      this_deps = nullptr;
    }

    file* f;
    if (!two_colon) {
      f = enter_file(name);
      if (f->double_colon != nullptr)
        fatal(flocp, "target file '%s' has both : and :: entries", f->name);

      if (cmds != nullptr && cmds == f->cmds) {
        error(flocp, "target '%s' given more than once in the same rule", f->name);
      } else if (cmds != nullptr && f->cmds != nullptr && f->is_target) {
        error(&cmds->fileinfo, "warning: overriding recipe for target '%s'", f->name);
        error(&f->cmds->fileinfo, "warning: ignoring old recipe for target '%s'", f->name);
      }

      // `.DEFAULT:` alone forgets the default recipe.
      if (f->cmds != nullptr && f->cmds != cmds &&
          (cmds != nullptr || (f == default_file && this_deps == nullptr)))
        keep_replaced_recipe(f->cmds);
      if (f == default_file && this_deps == nullptr && cmds == nullptr) f->cmds = nullptr;
      if (cmds != nullptr) f->cmds = cmds;
      // `.SUFFIXES:` alone empties the suffix list.
      if (f == suffix_file && this_deps == nullptr) {
        free_deps_and_texts(f->deps);
        f->deps = nullptr;
      }
    } else {
      f = lookup_file(name);
      if (f != nullptr && f->is_target && f->double_colon == nullptr)
        fatal(flocp, "target file '%s' has both : and :: entries", f->name);
      f = enter_file(name);
      if (f->double_colon == nullptr) f->double_colon = f;
      // A built-in suffix rule's recipe gives way to the first `::` rule.
      if (f->cmds != nullptr && f->cmds != cmds) keep_replaced_recipe(f->cmds);
      f->cmds = cmds;
    }

    f->is_target = 1;
    if (grouped) group.push_back(f);

    if (pattern != nullptr) {
      static const char percent[] = "%";
      char* start = initialize_variable_output();
      char* o = patsubst_expand_pat(start, name, pattern, percent, pattern_percent + 1, percent + 1);
      start = variable_buffer;
      f->stem = strcache_add_len(start, static_cast<std::size_t>(o - start));
      if (this_deps != nullptr) {
        if (this_deps->need_2nd_expansion)
          this_deps->stem = f->stem;
        else
          this_deps = enter_prereqs(this_deps, f->stem);
      }
    }

    if (this_deps != nullptr) {
      if (f->deps == nullptr) {
        f->deps = this_deps;
      } else if (cmds != nullptr) {
        // The rule with the recipe supplies the first prerequisites.
        dep* d = this_deps;
        while (d->next != nullptr) d = d->next;
        d->next = f->deps;
        f->deps = this_deps;
      } else {
        dep* d = f->deps;
        while (d->next != nullptr) d = d->next;
        d->next = this_deps;
      }
    }

    if (nextf != nullptr && find_percent_cached(&nextf->name) != nullptr)
      error(flocp, "*** mixed implicit and normal rules: deprecated syntax");
  }

  if (group.size() > 1) link_group(group);
}

// ---------------------------------------------------------------------------
// The line interpreter.

struct eval_state {
  // State carried from one line to the next. A rule line is parsed into it and is recorded once a
  // later line or the end of the source shows that its recipe is complete.
  ebuffer* ebuf;
  int set_default;

  // The rule waiting for its recipe.
  nameseq* filenames = nullptr;
  const char* pattern = nullptr;
  const char* pattern_percent = nullptr;
  char* depstr = nullptr;
  int two_colon = 0;
  bool grouped = false;
  char prefix = '\t';
  // Messages about the rule need the line of its targets, since the source has usually moved on by
  // the time the rule is recorded.
  unsigned long tgts_started = 0;
  unsigned long cmds_started = 0;
  std::string commands;

  // The last rule line had no targets left after expansion. Recipe lines under it are then dropped
  // quietly instead of being an error.
  bool no_targets = false;
  bool ignoring = false;
  // Set inside a skipped define, so that words such as `endif` in its body are not taken for
  // directives.
  bool in_ignored_define = false;
  // A working copy with continuations joined and comments cut. The raw line is left intact for
  // parse_rule_line, where a `#` may be part of a recipe.
  std::string collapsed;
};

void record_waiting_files(eval_state& st) {
  if (st.filenames != nullptr) {
    const floc fi{st.ebuf->floc.filenm, st.tgts_started};
    record_files(st.filenames, st.pattern, st.pattern_percent, st.depstr, st.cmds_started,
                 st.commands.data(), st.commands.size(), st.two_colon, st.grouped, st.prefix, &fi);
    st.depstr = nullptr;
  }
  std::free(st.depstr);
  st.depstr = nullptr;
  st.filenames = nullptr;
  st.commands.clear();
  st.pattern = nullptr;
  st.no_targets = false;
}

// Trim blanks from both ends of the expanded name of a define or undefine.
char* trimmed_name(char* name, const floc* flocp) {
  // The result points into NAME, so callers keep the original pointer for free and use the result
  // before freeing.
  char* p = next_token(name);
  if (*p == '\0') fatal(flocp, "empty variable name");
  char* e = p + std::strlen(p);
  while (e > p && is_blank(e[-1])) --e;
  *e = '\0';
  return p;
}

// Reads on from the same source up to the matching `endef`. NLINES is the caller's counter: it
// comes in with the length of the define line and goes out with that of the `endef` line, so
// eval's next step counts that line.
variable* do_define(char* name, variable_origin origin, ebuffer* ebuf, long* nlines) {
  const floc defstart = ebuf->floc;

  variable var{};
  variable_flavor flavor = f_recursive;
  char* expanded;
  // `define x :=` parses as a definition and supplies the flavor. A bare `define x` does not, and
  // the whole text is then the name of a recursive variable.
  if (parse_variable_definition(name, &var) != nullptr) {
    flavor = static_cast<variable_flavor>(var.flavor);
    if (var.value[0] != '\0') error(&defstart, "extraneous text after 'define' directive");
    expanded = expand_argument(var.name, var.name + var.length);
  } else {
    expanded = allocated_variable_expand(name);
  }
  const char* vname = trimmed_name(expanded, &defstart);

  std::string value;
  value.reserve(100);
  int nlevels = 1;
  bool first = true;
  for (;;) {
    ebuf->floc.lineno += static_cast<unsigned long>(*nlines);
    *nlines = readline(ebuf);
    if (*nlines < 0) fatal(&defstart, "missing 'endef', unterminated 'define'");

    char* line = ebuf->buffer;
    collapse_continuations(line);

    // Lines that start with the recipe prefix are plain content, so an `endef` behind a tab does
    // not end the definition.
    if (line[0] != cmd_prefix) {
      char* p = next_token(line);
      const std::size_t len = std::strlen(p);
      if (len >= 6 && std::memcmp(p, "define", 6) == 0 && (len == 6 || is_blank(p[6]))) {
        // An inner define and its `endef` are part of the value; only the `endef` that brings the
        // depth back to 0 leaves the loop before being appended.
        ++nlevels;
      } else if (len >= 5 && std::memcmp(p, "endef", 5) == 0 && (len == 5 || is_blank(p[5]))) {
        p += 5;
        remove_comments(p);
        if (*next_token(p) != '\0')
          error(&ebuf->floc, "extraneous text after 'endef' directive");
        if (--nlevels == 0) break;
      }
    }

    // Newlines go between lines, with none after the last. A separate flag is needed because the
    // first line may be empty: an empty line followed by `a` must give a newline and then `a`.
    if (!first) value.push_back('\n');
    value.append(line);
    first = false;
  }

  variable* v = do_variable_definition(&defstart, vname, value.c_str(), origin, flavor, 0);
  // The trimmed name points into this text, so it is freed after the definition has been made.
  std::free(expanded);
  return v;
}

void do_undefine(char* name, variable_origin origin, ebuffer* ebuf) {
  char* expanded = allocated_variable_expand(name);
  const char* vname = trimmed_name(expanded, &ebuf->floc);
  undefine_variable_global(vname, std::strlen(vname), origin);
  std::free(expanded);
}

bool goal_candidate(const char* name) {
  // Names with a leading dot are left out unless they contain a slash, so `.PHONY` is no goal but
  // `./prog` can be.
  if (name[0] == '.' && std::strchr(name, '/') == nullptr && std::strchr(name, '\\') == nullptr)
    return false;
  if (suffix_file == nullptr) return true;
  // Names of suffixes, or of two of them together, are suffix rules.
  for (dep* d = suffix_file->deps; d != nullptr; d = d->next) {
    // Dotted suffix rules are already refused above, so this loop matters for suffixes without a
    // dot. With the suffixes `c` and `.o`, the target `c.o` matches `c` first, its rest `.o` is a
    // suffix too, and it is refused.
    const char* s = dep_name(d);
    const std::size_t l = std::strlen(s);
    if (s[0] != '.' && std::strcmp(name, s) == 0) return false;
    if (std::strncmp(name, s, l) != 0) continue;
    for (dep* d2 = suffix_file->deps; d2 != nullptr; d2 = d2->next)
      if (std::strcmp(name + l, dep_name(d2)) == 0) return false;
  }
  return true;
}

void set_default_goal(const nameseq* filenames) {
  // The first suitable target wins: once the variable has a value, whether from an earlier rule or
  // set by the makefile, later rules leave it alone.
  if (default_goal_var == nullptr || default_goal_var->value[0] != '\0') return;
  for (const nameseq* n = filenames; n != nullptr; n = n->next) {
    // A `%` means a pattern rule, so no name on the line can be a goal. An unsuitable plain name,
    // by contrast, lets the next one be tried.
    if (std::strchr(n->name, '%') != nullptr) return;
    if (!goal_candidate(n->name)) continue;
    define_variable_global(".DEFAULT_GOAL", 13, n->name, o_file, 0, NILF);
    return;
  }
}

// Is the colon at P (within TEXT) the colon of a drive prefix, with one of
// the characters of BEFORE (or the start of the text) ahead of the letter?
bool drive_colon(const char* text, const char* p, const char* before) {
  if constexpr (!dos_paths) {
    return false;
  } else {
    // `c:/x` qualifies, with one letter at the start. `abc:/x` does not, since the character ahead
    // of the `c` is no separator, and its colon ends the target.
    return (p[1] == '/' || p[1] == '\\') && p > text && is_letter(p[-1]) &&
           (p == text + 1 || std::strchr(before, p[-2]) != nullptr);
  }
}

// A rule line, a target-specific variable line, or a line that expands to
// nothing.  LINE is the raw logical line.
void parse_rule_line(eval_state& st, char* line) {
  ebuffer* ebuf = st.ebuf;
  const floc* fstart = &ebuf->floc;

  // `;` and `#` inside references do not count here.
  char* cmdleft = find_char_unquote(line, SC_SEMICOLON | SC_HASH | SC_DOLLAR);
  if (cmdleft != nullptr && *cmdleft == '#') {
    *cmdleft = '\0';
    cmdleft = nullptr;
  } else if (cmdleft != nullptr) {
    *cmdleft++ = '\0';
  }
  char* const semip = cmdleft;
  collapse_continuations(line);

  char* lb_next;
  std::size_t wlen;
  make_word_type wtype = get_next_mword(line, &lb_next, &wlen);
  if (wtype == w_eol) {
    if (cmdleft != nullptr) fatal(fstart, "missing rule before recipe");
    return;
  }
  if (wtype == w_colon || wtype == w_dcolon) {
    st.no_targets = true;
    return;
  }

  bool have_recipe = cmdleft != nullptr;
  std::string recipe;
  if (have_recipe) recipe = cmdleft;

  // Expand word by word until a colon shows up, so that what follows the
  // colon of a target-specific assignment stays unexpanded.
  char* p2 = variable_expand_string(nullptr, lb_next, wlen);
  char* colonp;
  // `a b &: ...`: one run of the recipe makes all the targets.  Only the raw
  // text shows whether the `&` touches the colon.
  bool grouped = false;
  for (;;) {
    lb_next += wlen;
    if (wtype != w_colon && wtype != w_dcolon)
      grouped = wlen > 0 && lb_next[-1] == '&' && *lb_next == ':';
    if (!have_recipe) {
      char* semi = find_char_unquote(p2, SC_SEMICOLON);
      if (semi != nullptr) {
        const std::size_t p_off = static_cast<std::size_t>(p2 - variable_buffer);
        const std::size_t semi_off = static_cast<std::size_t>(semi - variable_buffer);
        variable_expand_string(p2 + std::strlen(p2), lb_next, EXPAND_ALL);
        lb_next += std::strlen(lb_next);
        p2 = variable_buffer + p_off;
        semi = variable_buffer + semi_off;
        *semi = '\0';
        recipe = semi + 1;
        have_recipe = true;
      }
    }

    colonp = find_char_unquote(p2, SC_COLON);
    while (colonp != nullptr && drive_colon(p2, colonp, " \t("))
      colonp = find_char_unquote(colonp + 1, SC_COLON);
    if (colonp != nullptr) break;

    wtype = get_next_mword(lb_next, &lb_next, &wlen);
    if (wtype == w_eol) break;
    p2 += std::strlen(p2);
    p2 = variable_buffer_output(p2, " ", 1);
    p2 = variable_expand_string(p2, lb_next, wlen);
  }

  if (colonp == nullptr) {
    if (*next_token(variable_buffer) == '\0') return;
    if (cmd_prefix == '\t' && std::strncmp(line, "        ", 8) == 0)
      fatal(fstart, "missing separator (did you mean TAB instead of 8 spaces?)");
    fatal(fstart, "missing separator");
  }

  const int two_colon = colonp[1] == ':';
  *colonp = '\0';
  if (grouped) {
    char* amp = colonp;
    while (amp > variable_buffer && is_blank(amp[-1])) --amp;
    if (amp > variable_buffer && amp[-1] == '&') amp[-1] = '\0';
  }
  std::size_t after_off = static_cast<std::size_t>(colonp - variable_buffer) + 1 + two_colon;

  char* tp = variable_buffer;
  nameseq* filenames = static_cast<nameseq*>(parse_file_seq(&tp, sizeof(nameseq), SC_NULL, nullptr, 0));
  if (filenames == nullptr) {
    st.no_targets = true;
    return;
  }

  // The rest of the raw line joins the expanded text after the colon.
  p2 = variable_buffer + after_off;
  const std::size_t plen = std::strlen(p2);
  if (*lb_next != '\0') {
    variable_buffer_output(p2 + plen, lb_next, std::strlen(lb_next) + 1);
    p2 = variable_buffer + after_off;
  }

  vmodifiers vmod{};
  char* assign = parse_var_assignment(p2, &vmod);
  if (vmod.assign_v) {
    // A `;` belongs to the value.
    if (semip != nullptr) {
      const std::size_t a_off = static_cast<std::size_t>(assign - variable_buffer);
      char* semi = semip - 1;
      *semi = ';';
      collapse_continuations(semi);
      variable_buffer_output(assign + std::strlen(assign), semi, std::strlen(semi) + 1);
      assign = variable_buffer + a_off;
    }
    record_target_var(filenames, assign, vmod.override_v ? o_override : o_file, &vmod, fstart);
    return;
  }

  // An ordinary rule: `\=` in the prerequisites is a plain `=`.
  find_char_unquote(lb_next, SC_EQUAL);
  st.prefix = cmd_prefix;
  st.no_targets = false;

  if (*lb_next != '\0') {
    variable_expand_string(variable_buffer + after_off + plen, lb_next, EXPAND_ALL);
    p2 = variable_buffer + after_off;
  }
  if (!have_recipe) {
    char* semi = find_char_unquote(p2, SC_SEMICOLON);
    if (semi != nullptr) {
      *semi = '\0';
      recipe = semi + 1;
      have_recipe = true;
    }
  }

  // A static pattern rule has a second colon.
  const char* pattern = nullptr;
  const char* pattern_percent = nullptr;
  char* p = std::strchr(p2, ':');
  for (; p != nullptr; p = std::strchr(p + 1, ':')) {
    bool odd = false;
    for (char* q = p; q > p2 && q[-1] == '\\'; --q) odd = !odd;
    if (odd || drive_colon(p2, p, " \t:(")) continue;
    break;
  }
  if (p != nullptr) {
    nameseq* target = static_cast<nameseq*>(
        parse_file_seq(&p2, sizeof(nameseq), SC_COLON, nullptr, PARSEFS_NOGLOB));
    if (*p2 == ':') ++p2;
    if (target == nullptr) fatal(fstart, "missing target pattern");
    if (target->next != nullptr) fatal(fstart, "multiple target patterns");
    pattern_percent = find_percent_cached(&target->name);
    pattern = target->name;
    if (pattern_percent == nullptr) fatal(fstart, "target pattern contains no '%%'");
    std::free(target);
  }

  char* beg = next_token(p2);
  char* end = beg + std::strlen(beg);
  while (end > beg && is_space(end[-1])) --end;
  char* depstr = end > beg ? xstrndup(beg, static_cast<std::size_t>(end - beg)) : nullptr;

  if (have_recipe) {
    st.commands.assign(recipe);
    st.commands.push_back('\n');
    st.cmds_started = ebuf->floc.lineno;
  }

  // Chosen as the line is read, so a conditional before the recipe sees it.
  if (st.set_default) set_default_goal(filenames);

  st.filenames = filenames;
  st.pattern = pattern;
  st.pattern_percent = pattern_percent;
  st.depstr = depstr;
  st.two_colon = two_colon;
  st.grouped = grouped;
  st.tgts_started = ebuf->floc.lineno;
}

// The files an include or load line names, expanded and split; null when
// there are none.
nameseq* directive_names(const char* text) {
  // The expansion goes to its own heap copy and can be freed after the split, as the names in the
  // list are cached strings. Archive syntax is turned off, so parentheses in a name have no
  // special meaning.
  char* names = allocated_variable_expand(text);
  char* np = names;
  auto* files = *names == '\0' ? nullptr
                                : static_cast<nameseq*>(parse_file_seq(
                                      &np, sizeof(nameseq), SC_NULL, nullptr, PARSEFS_NOAR));
  std::free(names);
  return files;
}

// Unlinks and frees the first element of *CHAIN; its name is cached.
const char* pop_name(nameseq** chain) {
  nameseq* first = *chain;
  *chain = first->next;
  const char* name = first->name;
  std::free(first);
  return name;
}

void eval(ebuffer* ebuf, int set_default) {
  eval_state st;
  st.ebuf = ebuf;
  st.set_default = set_default;
  st.commands.reserve(200);

  long nlines = 0;
  for (;;) {
    // Advancing at the head of the loop means that each `continue` below still counts its line.
    // During the body the number is that of the first physical line.
    ebuf->floc.lineno += static_cast<unsigned long>(nlines);
    nlines = readline(ebuf);
    if (nlines < 0) break;

    char* line = ebuf->buffer;
    const floc* fstart = &ebuf->floc;

    // The tests stop at the first mismatch, so a line shorter than three bytes is not read past
    // its terminator.
    if (ebuf->floc.lineno == 1 && static_cast<unsigned char>(line[0]) == 0xEF &&
        static_cast<unsigned char>(line[1]) == 0xBB && static_cast<unsigned char>(line[2]) == 0xBF) {
      line += 3;
      if (ISDB(DBG_BASIC)) {
        if (ebuf->floc.filenm != nullptr)
          std::printf("Skipping UTF-8 BOM in makefile '%s'\n", ebuf->floc.filenm);
        else
          std::printf("Skipping UTF-8 BOM in makefile buffer\n");
        std::fflush(stdout);
      }
    }

    // An empty line does not close the waiting rule; its recipe may continue after it.
    if (line[0] == '\0') continue;
    const std::size_t linelen = std::strlen(line);

    if (line[0] == cmd_prefix) {
      if (st.no_targets) continue;
      // With no rule waiting, a prefixed line falls through and may still be an assignment or a
      // directive. If it is neither, the check near the end of the loop makes it a fatal error.
      if (st.filenames != nullptr) {
        if (st.ignoring) continue;
        // A recipe that began after a `;` already has text, so its line number is left alone.
        if (st.commands.empty()) st.cmds_started = ebuf->floc.lineno;
        st.commands.append(line + 1, linelen - 1);
        st.commands.push_back('\n');
        continue;
      }
    }

    st.collapsed.assign(line, linelen);
    char* p = st.collapsed.data();
    collapse_continuations(p);
    remove_comments(p);
    while (is_space(*p)) ++p;

    vmodifiers vmod{};
    p = parse_var_assignment(p, &vmod);
    if (vmod.assign_v) {
      record_waiting_files(st);
      if (st.ignoring) {
        if (vmod.define_v) st.in_ignored_define = true;
        continue;
      }
      const variable_origin origin = vmod.override_v ? o_override : o_file;
      if (vmod.undefine_v) {
        do_undefine(p, origin, ebuf);
      } else {
        // Definitions that span lines move the source on, so do_define gets the line counter as
        // well. The export and private marks are applied afterwards, when the variable exists.
        variable* v = vmod.define_v ? do_define(p, origin, ebuf, &nlines)
                                    : try_variable_definition(fstart, p, origin, 0);
        if (v != nullptr) {
          if (vmod.export_v) v->export_ = v_export;
          if (vmod.private_v) v->private_var = 1;
        }
      }
      record_waiting_files(st);
      continue;
    }

    if (*p == '\0') continue;

    char* word_end = end_of_token(p);
    const std::size_t wlen = static_cast<std::size_t>(word_end - p);
    char* p2 = next_token(word_end);

    if (st.in_ignored_define) {
      if (word_is(p, wlen, "endef") && *p2 == '\0') st.in_ignored_define = false;
      continue;
    }

    // This comes before the test for skipping, since nested conditionals have to be counted inside
    // a skipped region too. It does not close the waiting rule, so conditionals can be used within
    // a recipe.
    const int i = conditional_line(p, wlen, fstart);
    if (i != -2) {
      if (i == -1) fatal(fstart, "invalid syntax in conditional");
      st.ignoring = i != 0;
      continue;
    }

    if (st.ignoring) continue;

    const bool is_export = word_is(p, wlen, "export");
    if (is_export || word_is(p, wlen, "unexport")) {
      record_waiting_files(st);
      if (*p2 == '\0') {
        export_all_variables = is_export;
      } else {
        char* names = allocated_variable_expand(p2);
        const char* cp = names;
        std::size_t l;
        for (const char* name; (name = find_next_token(&cp, &l)) != nullptr;) {
          variable* v = lookup_variable(name, l);
          // A name without a definition is defined as empty, so that the mark has a variable to
          // sit on.
          if (v == nullptr) v = define_variable_global(name, l, "", o_file, 0, fstart);
          v->export_ = is_export ? v_export : v_noexport;
        }
        std::free(names);
      }
      record_waiting_files(st);
      continue;
    }

    if (word_is(p, wlen, "vpath")) {
      record_waiting_files(st);
      const char* cp = variable_expand(p2);
      std::size_t l;
      char* vpat = nullptr;
      char* path = nullptr;
      const char* w = find_next_token(&cp, &l);
      if (w != nullptr) {
        // The pattern needs a copy to be terminated at its end, while the path runs to the end of
        // the expansion. With no arguments both stay null.
        vpat = xstrndup(w, l);
        path = find_next_token(&cp, &l);
      }
      construct_vpath_list(vpat, path);
      std::free(vpat);
      record_waiting_files(st);
      continue;
    }

    if (word_is(p, wlen, "include") || word_is(p, wlen, "-include") ||
        word_is(p, wlen, "sinclude")) {
      // Just the plain spelling begins with `i`; both `-include` and `sinclude` tolerate a missing
      // file.
      const bool noerror = p[0] != 'i';
      record_waiting_files(st);
      nameseq* files = directive_names(p2);
      if (files == nullptr) continue;

      // Conditionals never span makefiles.
      conditionals fresh;
      conditionals* save = install_conditionals(&fresh);
      while (files != nullptr) {
        const char* name = pop_name(&files);
        unsigned short flags = RM_INCLUDED | RM_NO_TILDE;
        if (noerror) flags |= RM_DONTCARE;
        // An included makefile may choose the default goal only if the one including it may.
        if (!set_default) flags |= RM_NO_DEFAULT_GOAL;
        // On failure errno is the one eval_makefile put back for this purpose. The error does not
        // stop the reading: the makefile has been listed in read_files and may still be made.
        if (!eval_makefile(name, flags) && !noerror) {
          const char* err = std::strerror(errno);
          error(fstart, "%s: %s", name, err);
        }
      }
      restore_conditionals(save);
      record_waiting_files(st);
      continue;
    }

    if (word_is(p, wlen, "load") || word_is(p, wlen, "-load")) {
      const bool noerror = p[0] == '-';
      record_waiting_files(st);
      nameseq* files = directive_names(p2);
      if (files == nullptr) continue;
      while (files != nullptr) {
        const char* name = pop_name(&files);
        // A result of 0 is a failure. For -1 nothing is put on read_files; otherwise the object
        // joins that list.
        const int r = load_file(fstart, &name, noerror);
        if (r == 0 && !noerror) fatal(fstart, "%s: failed to load", name);
        if (r == -1) continue;
        // The object is brought up to date like a makefile.
        dep* d = alloc_dep();
        d->next = read_files;
        read_files = d;
        d->file = lookup_file(name);
        if (d->file == nullptr) d->file = enter_file(name);
        d->file->loaded = 1;
        // `-load` tolerates an object that is missing and cannot be made.
        if (noerror) {
          d->changed = RM_DONTCARE;
          d->dontcare = 1;
        }
      }
      record_waiting_files(st);
      continue;
    }

    if (line[0] == cmd_prefix) fatal(fstart, "recipe commences before first target");
    record_waiting_files(st);
    parse_rule_line(st, line);
  }

  // Each source installs or inherits an empty set of levels, so a level still open here belongs to
  // this source.
  if (current_conditionals->if_cmds != 0) fatal(&ebuf->floc, "missing 'endif'");
  record_waiting_files(st);
}

}  // namespace

// ---------------------------------------------------------------------------
// Scanning helpers shared with the rest of the program.

namespace {

// P is at the `$` of a `$(...)` or `${...}` reference; gives back the
// character after its matching close, or the end of the text when the
// reference is never closed.  Nested parens of the same kind count.
char* skip_reference(char* p) {
  // The other kind of bracket is not looked at. For `$(f (a) b)c` the depth goes 1, 2, 1, 0 and
  // the result points at the `c`.
  const char open = p[1];
  const char close = open == '(' ? ')' : '}';
  int depth = 1;
  for (p += 2; *p != '\0'; ++p) {
    if (*p == open) {
      ++depth;
    } else if (*p == close && --depth == 0) {
      return p + 1;
    }
  }
  return p;
}

// The bytes of the classes in MAP, for strcspn: the library scans ordinary
// text a vector at a time, where a table lookup per byte was one of the
// reader's hottest loops.  Built once for each MAP (and thread).
const char* stop_chars(unsigned short map) {
  struct entry {
    unsigned short map;
    char chars[256];
  };
  // A few maps are in use: each finds its entry in one step.
  struct recent {
    unsigned short map;
    const char* chars;
  };
  static recent seen[16];
  recent& r = seen[(map * 40503u >> 8) & 15];
  if (r.chars != nullptr && r.map == map) return r.chars;

  static std::deque<entry> built;
  for (const entry& e : built)
    if (e.map == map) return (r = {map, e.chars}).chars;
  entry& e = built.emplace_back();
  e.map = map;
  std::size_t n = 0;
  for (int c = 1; c < 256; ++c)
    if (stop_set(static_cast<char>(c), map)) e.chars[n++] = static_cast<char>(c);
  e.chars[n] = '\0';
  return (r = {map, e.chars}).chars;
}

}  // namespace

char* find_char_unquote(char* string, int map) {
  const char* const stops = stop_chars(static_cast<unsigned short>(map & ~SC_END));
  char* p = string;
  for (;;) {
    p += std::strcspn(p, stops);
    if (*p == '\0') return nullptr;

    if ((map & SC_DOLLAR) != 0 && *p == '$') {
      const char open = p[1];
      if (open == '(' || open == '{') {
        p = skip_reference(p);
        continue;
      }
      if (open == '\0') return nullptr;
      p += 2;
      continue;
    }

    std::size_t n = 0;
    while (p - n > string && p[-1 - static_cast<std::ptrdiff_t>(n)] == '\\') ++n;
    if (n == 0) return p;

    // Keep half of the backslashes; an odd run quotes the character.
    const std::size_t drop = n - n / 2;
    std::memmove(p - drop, p, std::strlen(p) + 1);
    p -= drop;
    if ((n & 1) == 0) return p;
    ++p;
  }
}

char* find_percent(char* pattern) { return find_char_unquote(pattern, SC_PERCENT); }

const char* find_percent_cached(const char** string) {
  const char* s = *string;
  const char* p = std::strchr(s, '%');
  // Names without a quoted first percent are returned as they are, with no copy made. The result
  // points into *STRING.
  if (p == nullptr) return nullptr;
  if (p == s || p[-1] != '\\') return p;

  // Quoting backslashes have to go: the unquoted text is a new cached string.
  std::string copy(s);
  char* percent = find_percent(copy.data());
  const std::size_t off = percent != nullptr ? static_cast<std::size_t>(percent - copy.data()) : 0;
  *string = strcache_add(copy.c_str());
  // The offset found in the copy is carried over to the cached string. For `a\%b` the name becomes
  // `a%b` and the result is null, so *STRING can change even when there is no pattern.
  return percent != nullptr ? *string + off : nullptr;
}

make_word_type get_next_mword(char* buffer, char** startp, std::size_t* length) {
  char* p = next_token(buffer);
  char* beg = p;
  make_word_type wtype = w_bogus;

  char c = *p++;
  switch (c) {
    case '\0':
      --p;
      wtype = w_eol;
      break;
    case ';':
      wtype = w_semicolon;
      break;
    case '=':
      wtype = w_varassign;
      break;
    case ':':
      if (p[0] == ':' && p[1] == '=') {
        p += 2;
        wtype = w_varassign;
      } else if (p[0] == ':' && p[1] == ':' && p[2] == '=') {
        p += 3;
        wtype = w_varassign;
      } else if (p[0] == ':') {
        ++p;
        wtype = w_dcolon;
      } else if (p[0] == '=') {
        ++p;
        wtype = w_varassign;
      } else {
        wtype = w_colon;
      }
      break;
    case '+':
    case '?':
    case '!':
      if (*p == '=') {
        ++p;
        wtype = w_varassign;
        break;
      }
      [[fallthrough]];
    default:
      break;
  }

  if (wtype == w_bogus) {
    // An ordinary word.
    wtype = w_static;
    p = beg;
    for (;;) {
      c = *p;
      if (c == '\0' || is_blank(c) || c == '=') break;
      if ((c == '+' || c == '?') && p[1] == '=') break;
      if (c == ':') {
        if (dos_paths && p > beg && is_letter(p[-1]) && (p - 1 == beg || p[-2] == '(') &&
            (p[1] == '/' || p[1] == '\\')) {
          p += 2;
          continue;
        }
        break;
      }
      if (c == '$') {
        const char open = p[1];
        if (open == '$') {
          p += 2;
          continue;
        }
        wtype = w_variable;
        if (open == '(' || open == '{') {
          p = skip_reference(p);
          continue;
        }
        if (open == '\0') {
          ++p;
          break;
        }
        p += 2;
        continue;
      }
      if (c == '\\' && (p[1] == ':' || p[1] == ';' || p[1] == '=' || p[1] == '\\')) {
        p += 2;
        continue;
      }
      ++p;
    }
  }

  *startp = beg;
  *length = static_cast<std::size_t>(p - beg);
  return wtype;
}

char* tilde_expand(const char* name) {
  if (name[1] != '/' && name[1] != '\0') return nullptr;  // ~user is kept as written

  const int save = warn_undefined_variables_flag;
  warn_undefined_variables_flag = 0;
  char* home_var = allocated_variable_expand("$(HOME)");
  warn_undefined_variables_flag = save;

  const char* home = home_var;
  if (home_var[0] == '\0') home = std::getenv("HOME");
  // Without a home in the environment, the one the system records.
  if (home == nullptr || home[0] == '\0') home = os_user_home();
  char* result = nullptr;
  if (home != nullptr) {
    const std::size_t hl = std::strlen(home);
    const std::size_t rl = std::strlen(name + 1);
    result = static_cast<char*>(xmalloc(hl + rl + 1));
    std::memcpy(result, home, hl);
    std::memcpy(result + hl, name + 1, rl + 1);
  }
  std::free(home_var);
  return result;
}

namespace {

// Drops leading `./` (and the slashes after it) from the NLEN characters
// at *N; nothing left is `./`.
void strip_dot_slash(const char** n, std::size_t* nlen) {
  while (*nlen > 2 && (*n)[0] == '.' && (*n)[1] == '/') {
    *n += 2;
    *nlen -= 2;
    while (*nlen > 0 && (*n)[0] == '/') ++*n, --*nlen;
  }
  if (*nlen == 0) *n = "./", *nlen = 2;
}

}  // namespace

void* parse_file_seq(char** stringp, std::size_t size, int stopmap, const char* prefix, int flags) {
  if (size < sizeof(nameseq)) size = sizeof(nameseq);
  const unsigned short stops = static_cast<unsigned short>(stopmap | SC_END);
  const int findmap = stopmap | SC_BLANK | SC_END;
  // Most names end at a stop character with no backslash before it: only
  // the others need find_char_unquote's care.
  const char* const name_stops =
      (findmap & SC_DOLLAR) != 0 ? nullptr : stop_chars(static_cast<unsigned short>(findmap & ~SC_END));
  // A word free of quoting, archive members and glob patterns (and of a
  // leading `~`) is a name as it stands: the characters that end one.
  char plain_stops[64] = "";
  if (name_stops != nullptr && !(flags & PARSEFS_EXISTS) &&
      std::strlen(name_stops) < sizeof plain_stops - 8) {
    std::strcpy(plain_stops, name_stops);
    std::strcat(plain_stops, "\\(?*[");
  }
  const std::size_t plen = prefix != nullptr ? std::strlen(prefix) : 0;

  nameseq* new_list = nullptr;
  nameseq** newp = &new_list;
  auto add = [&](const char* name, std::size_t len) {
    // Not calloc: the allocator serves that call on a slower path.
    auto* elt = static_cast<nameseq*>(xmalloc(size));
    std::memset(elt, 0, size);
    if (plen == 0) {
      elt->name = (flags & PARSEFS_NOCACHE) ? xstrndup(name, len) : strcache_add_len(name, len);
    } else {
      std::string full(prefix, plen);
      full.append(name, len);
      elt->name = (flags & PARSEFS_NOCACHE) ? xstrdup(full.c_str()) : strcache_add(full.c_str());
    }
    *newp = elt;
    newp = &elt->next;
  };

  std::string name;        // the current name
  std::string group;       // the `lib(` of an open archive group
  bool in_group = false;

  char* p = *stringp;
  for (;;) {
    p = next_token(p);
    if (stop_set(*p, stops)) break;

    char* s = p;
    if (plain_stops[0] != '\0' && !in_group) {
      char* e = s + std::strcspn(s, plain_stops);
      // A drive prefix's colon takes the long way.
      if (*e == '\0' || (*e != ':' && stop_set(*e, static_cast<unsigned short>(findmap)))) {
        const char* n = s;
        std::size_t nlen = static_cast<std::size_t>(e - s);
        if (!(flags & PARSEFS_NOSTRIP)) strip_dot_slash(&n, &nlen);
        if (*n != '~') {
          // Ended where it stands, the name needs no copy to be cached.
          const char end = *e;
          *e = '\0';
          add(n, nlen);
          *e = end;
          p = e;
          continue;
        }
      }
    }

    p = name_stops != nullptr ? s + std::strcspn(s, name_stops) : s;
    if (name_stops == nullptr || (p > s && p[-1] == '\\'))
      p = find_char_unquote(s, findmap);
    else if (*p == '\0')
      p = nullptr;
    // A drive prefix's colon does not end the name.
    while (dos_paths && p != nullptr && *p == ':' && (p[1] == '/' || p[1] == '\\') && p > s &&
           is_letter(p[-1]))
      p = find_char_unquote(p + 1, findmap);
    if (p == nullptr) p = s + std::strlen(s);

    const char* n = s;
    std::size_t nlen = static_cast<std::size_t>(p - s);

    if (!(flags & PARSEFS_NOSTRIP)) strip_dot_slash(&n, &nlen);

    if (!(flags & PARSEFS_NOAR)) {
      if (in_group) {
        if (n[nlen - 1] == ')') {
          in_group = false;
          if (nlen == 1) continue;  // a lone `)` closes the group
          name.assign(group).append(n, nlen);
        } else {
          name.assign(group).append(n, nlen).push_back(')');
        }
      } else {
        const char* open = static_cast<const char*>(std::memchr(n, '(', nlen));
        bool starts = false;
        if (n[0] != '(' && n[nlen - 1] != ')' && open != nullptr) {
          // A group needs a later word, before any stop character, that
          // ends with `)`.
          for (const char* e = p;;) {
            while (is_blank(*e)) ++e;
            const char* o = e;
            while (!stop_set(*e, static_cast<unsigned short>(findmap))) ++e;
            if (e == o) break;
            if (e[-1] == ')') {
              starts = true;
              break;
            }
          }
        }
        if (starts) {
          in_group = true;
          group.assign(n, static_cast<std::size_t>(open + 1 - n));
          const std::size_t rest = nlen - group.size();
          if (rest == 0) continue;  // `lib( a b)`
          name.assign(group).append(open + 1, rest).push_back(')');
        } else {
          name.assign(n, nlen);
        }
      }
    } else {
      name.assign(n, nlen);
    }

    if (flags & PARSEFS_NOGLOB) {
      add(name.data(), name.size());
      continue;
    }

    if (name[0] == '~') {
      char* expanded = tilde_expand(name.c_str());
      if (expanded != nullptr) {
        name.assign(expanded);
        std::free(expanded);
      }
    }

    char* arname = nullptr;
    const char* memname = nullptr;
    const char* globname = name.c_str();
    if (!(flags & PARSEFS_NOAR) && ar_name(globname)) {
      char* m;
      ar_parse_name(globname, &arname, &m);
      memname = m;
      globname = arname;
    }

    glob_t gl;
    bool globbed = false;
    std::size_t nlist = 1;
    const char* const* list = &globname;
    if ((flags & PARSEFS_EXISTS) || std::strpbrk(globname, "?*[") != nullptr) {
      dir_setup_glob(&gl);
      // Sorted, so that the names come in the same order whatever order
      // the directory lists them in.
      switch (glob(globname, GLOB_ALTDIRFUNC, nullptr, &gl)) {
        case GLOB_NOSPACE:
          fatal(NILF, "virtual memory exhausted");
        case 0:
          globbed = true;
          nlist = gl.gl_pathc;
          list = gl.gl_pathv;
          break;
        case GLOB_NOMATCH:
          globbed = true;
          if (flags & PARSEFS_EXISTS) nlist = 0;
          break;
        default:
          globbed = true;
          break;
      }
    }

    for (std::size_t i = 0; i < nlist; ++i) {
      const char* match = list[i];
      if (memname != nullptr) {
        nameseq* found = ar_glob(match, memname, size);
        // A member pattern matching nothing names nothing that exists.
        if (found == nullptr && (flags & PARSEFS_EXISTS) && ar_glob_pattern(memname)) continue;
        if (found == nullptr) {
          std::string full(match);
          full.append("(").append(memname).append(")");
          add(full.data(), full.size());
          continue;
        }
        if (plen != 0 || (flags & PARSEFS_NOCACHE)) {
          for (nameseq* f = found; f != nullptr; f = f->next) {
            std::string full(prefix != nullptr ? prefix : "");
            full.append(f->name);
            f->name = (flags & PARSEFS_NOCACHE) ? xstrdup(full.c_str()) : strcache_add(full.c_str());
          }
        }
        *newp = found;
        while (*newp != nullptr) newp = &(*newp)->next;
      } else {
        add(match, match == name.c_str() ? name.size() : std::strlen(match));
      }
    }

    if (globbed) globfree(&gl);
    std::free(arname);
  }

  *stringp = p;
  return new_list;
}

// ---------------------------------------------------------------------------
// Makefile sources.

int eval_makefile(const char* filename, unsigned short flags) {
  ebuffer ebuf{};
  // Messages use the name as it was written.
  ebuf.floc.filenm = strcache_add(filename);
  ebuf.floc.lineno = 1;

  if (ISDB(DBG_VERBOSE)) {
    std::printf("Reading makefile '%s'", filename);
    if (flags & RM_NO_DEFAULT_GOAL) std::printf(" (no default goal)");
    if (flags & RM_INCLUDED) std::printf(" (search path)");
    if (flags & RM_DONTCARE) std::printf(" (don't care)");
    if (flags & RM_NO_TILDE) std::printf(" (no ~ expansion)");
    std::printf("...\n");
    std::fflush(stdout);
  }

  char* expanded = nullptr;
  if (!(flags & RM_NO_TILDE) && filename[0] == '~') {
    expanded = tilde_expand(filename);
    if (expanded != nullptr) filename = expanded;
  }

  errno = 0;
  std::FILE* fp = os_open_makefile(filename);
  const int makefile_errno = errno;
  if (fp == nullptr &&
      (makefile_errno == ENOMEM || makefile_errno == ENFILE || makefile_errno == EMFILE))
    fatal(reading_file, "%s", std::strerror(makefile_errno));

  std::string found;
  if (fp == nullptr && (flags & RM_INCLUDED) && filename[0] != '/' && include_directories != nullptr) {
    for (const char** dir = include_directories; *dir != nullptr; ++dir) {
      found.assign(*dir).append("/").append(filename);
      fp = os_open_makefile(found.c_str());
      if (fp != nullptr) {
        filename = found.c_str();
        break;
      }
    }
  }

  filename = strcache_add(filename);
  std::free(expanded);

  dep* d = alloc_dep();
  d->next = read_files;
  read_files = d;
  d->file = lookup_file(filename);
  if (d->file == nullptr) d->file = enter_file(filename);
  d->changed = flags;
  if (flags & RM_DONTCARE) d->dontcare = 1;
  filename = d->file->name;

  if (fp == nullptr) {
    errno = makefile_errno;
    return 0;
  }

  do_variable_definition(&ebuf.floc, "MAKEFILE_LIST", filename, o_file, f_append, 0);

  ebuf.fp = fp;
  // A regular file is read whole at once, unless it is huge.
  const long long known = os_makefile_size(fp);
  std::size_t size = makefile_block;
  if (known >= static_cast<long long>(makefile_block) && known < (1LL << 30))
    size = static_cast<std::size_t>(known) + 1;
  take_block(&ebuf, size);

  const floc* curfile = reading_file;
  reading_file = &ebuf.floc;
  eval(&ebuf, !(flags & RM_NO_DEFAULT_GOAL));
  reading_file = curfile;

  std::fclose(fp);
  give_back_block(&ebuf);
  return 1;
}

void eval_buffer(char* buffer, const floc* flocp) {
  // BUFFER must be writable and outlive the call, since lines are terminated in place. It is
  // neither copied nor freed here.
  ebuffer ebuf{};
  ebuf.size = std::strlen(buffer);
  ebuf.buffer = ebuf.bufnext = ebuf.bufstart = buffer;
  ebuf.fp = nullptr;
  if (flocp != nullptr)
    ebuf.floc = *flocp;
  else if (reading_file != nullptr)
    ebuf.floc = *reading_file;
  else
    ebuf.floc = floc{nullptr, 1};

  // The text's conditionals must balance within it.
  conditionals fresh;
  conditionals* saved = install_conditionals(&fresh);

  const floc* curfile = reading_file;
  reading_file = &ebuf.floc;
  eval(&ebuf, 1);
  restore_conditionals(saved);
  reading_file = curfile;
}

dep* read_all_makefiles(const char** makefiles) {
  define_variable_cname("MAKEFILE_LIST", "", o_file, 0);

  DB(DBG_BASIC, ("Reading makefiles...\n"));

  {
    // MAKEFILES may well be undefined, so no warning is given for it. The files it names come
    // first, may be missing and do not set the default goal.
    const int save = warn_undefined_variables_flag;
    warn_undefined_variables_flag = 0;
    char* value = allocated_variable_expand("$(MAKEFILES)");
    warn_undefined_variables_flag = save;

    const char* cp = value;
    std::size_t len;
    for (const char* name; (name = find_next_token(&cp, &len)) != nullptr;)
      eval_makefile(strcache_add_len(name, len), RM_NO_DEFAULT_GOAL | RM_INCLUDED | RM_DONTCARE);
    std::free(value);
  }

  if (makefiles != nullptr && *makefiles != nullptr) {
    for (; *makefiles != nullptr; ++makefiles) {
      // Includes put their records in front of the makefile's own, so its record is the one whose
      // successor is the old head. Its final name replaces the argument.
      dep* tail = read_files;
      if (!eval_makefile(*makefiles, 0)) perror_with_name("", *makefiles);
      // The makefile's own record is the oldest one this call added.
      dep* d = read_files;
      while (d->next != tail) d = d->next;
      *makefiles = d->file->name;
    }
    // Naming makefiles explicitly turns the search for default ones off, even if none of them
    // could be read.
    return read_files;
  }

  const char* const* p = default_makefiles;
  const char* const* const end = default_makefiles + std::size(default_makefiles);
  while (p != end && !file_exists_p(*p)) ++p;

  if (p != end) {
    if (!eval_makefile(*p, 0)) perror_with_name("", *p);
  } else {
    // None exists; perhaps one of them can be made.
    dep** tail = &read_files;
    while (*tail != nullptr) tail = &(*tail)->next;
    // Appended at the end instead of the front, which keeps them in order of preference behind
    // what MAKEFILES brought in.
    for (const char* name : default_makefiles) {
      dep* d = alloc_dep();
      d->file = enter_file(strcache_add(name));
      d->dontcare = 1;
      d->changed = RM_DONTCARE;
      *tail = d;
      tail = &d->next;
    }
  }
  return read_files;
}

void construct_include_path(const char** arg_dirs) {
  std::vector<const char*> dirs;
  auto consider = [&dirs](const char* dir) {
    char* expanded = nullptr;
    if (dir[0] == '~') {
      expanded = tilde_expand(dir);
      if (expanded != nullptr) dir = expanded;
    }
    file_status st;
    int e;
    do {
      e = os_stat(dir, &st);
    } while (e != 0 && errno == EINTR);
    if (e == 0 && st.is_dir) {
      std::size_t len = std::strlen(dir);
      while (len > 1 && is_dirsep(dir[len - 1])) --len;
      dirs.push_back(strcache_add_len(dir, len));
    }
    std::free(expanded);
  };

  if (arg_dirs != nullptr)
    for (; *arg_dirs != nullptr; ++arg_dirs) consider(*arg_dirs);
  // The build-time directory may coincide with one of the fixed ones.
  for (std::size_t i = 0; i < std::size(default_include_directories); ++i) {
    bool repeated = false;
    for (std::size_t j = 0; j < i; ++j)
      repeated = repeated || std::strcmp(default_include_directories[i], default_include_directories[j]) == 0;
    if (!repeated) consider(default_include_directories[i]);
  }

  auto** list = static_cast<const char**>(xmalloc((dirs.size() + 1) * sizeof(const char*)));
  for (std::size_t i = 0; i < dirs.size(); ++i) {
    list[i] = dirs[i];
    // The value is expanded when used: its dollars are the names' own.
    std::string quoted;
    for (const char* p = dirs[i]; *p != '\0'; ++p) {
      if (*p == '$') quoted += '$';
      quoted += *p;
    }
    do_variable_definition(NILF, ".INCLUDE_DIRS", quoted.c_str(), o_default, f_append, 0);
  }
  list[dirs.size()] = nullptr;
  std::free(include_directories);
  include_directories = list;
}

}  // namespace vorn
