// Variable records, sets and scopes; pattern-specific values; assignments
// with their operators and modifiers; the environment handed to children.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "commands.h"
#include "filedef.h"
#include "hash.h"
#include "job.h"
#include "makeint.h"
#include "os.h"
#include "variable.h"

namespace vorn {

variable_set global_variable_set;
// The record at the end of the scope chains. Its set pointer normally names global_variable_set,
// but push_new_variable_scope may swap a temporary set in, so code that needs the real global set
// must use &global_variable_set rather than global_setlist.set.
variable_set_list global_setlist = {nullptr, &global_variable_set, 0};
variable_set_list* current_variable_set_list = &global_setlist;
// Kept in ascending order of pattern length, with equal lengths in the order they were added.
// lookup_pattern_var stops early because of this order, and initialize_file_variables relies on it
// to let longer patterns win.
pattern_var* pattern_vars = nullptr;
// Consulted by target_environment for variables without an export state of their own. When zero,
// only those from the command line or the environment are passed on.
int export_all_variables = 0;

namespace {

// Most recently added pattern definition of each length below 256, so that
// a new one of the same length goes in right after it without a walk.
pattern_var* last_pattern_vars[256];

// The global entry count when .VARIABLES was last rebuilt.  An undefine in
// the global set invalidates it even when a later definition brings the
// count back to the same number.
unsigned long last_var_count = 0;
// Set by undefine_variable_in_set and cleared by the rebuild in lookup_special_var. Without it,
// one undefine followed by one new definition would leave the count equal and the old list in
// place.
bool var_list_stale = false;

// Records taken out by undefine.  Code further out may still hold one: a
// variable that undefines itself while it is expanded, appended to or run
// by `call'.  So they are kept for the rest of the run, not freed (nor
// destroyed at exit, where the listing of the data base may still come).
std::vector<variable*>& retired_variables = *new std::vector<variable*>;

constexpr std::uint32_t GLOBAL_SET_SIZE = 523;
constexpr std::uint32_t FILE_SET_SIZE = 23;
constexpr std::uint32_t SMALL_SET_SIZE = 13;

inline const char* skip_blanks(const char* p) {
  while (is_blank(*p)) ++p;
  return p;
}

// Relies on the terminating NUL counting as the end of a token, so the walk stays inside the
// string.
inline const char* word_end(const char* p) {
  while (!end_of_token_p(*p)) ++p;
  return p;
}

inline bool name_is(const variable* v, const char* name, std::size_t len) {
  return static_cast<std::size_t>(v->length) == len && std::memcmp(v->name, name, len) == 0;
}

// Hashes only the name and its length. That is why lookups can use a stack key with just those two
// fields filled in, and why one pair of hashes is good for each set in a chain.
std::uint32_t variable_hash_1(const void* keyv) {
  const variable* key = static_cast<const variable*>(keyv);
  return text_hash_len_1(key->name, static_cast<std::size_t>(key->length));
}

std::uint32_t variable_hash_2(const void* keyv) {
  const variable* key = static_cast<const variable*>(keyv);
  return text_hash_len_2(key->name, static_cast<std::size_t>(key->length));
}

// Names like V000123 share primary hashes in bunches; the tag sorts them
// apart without reading them.
std::uint32_t variable_hash_tag(const void* keyv) {
  const variable* key = static_cast<const variable*>(keyv);
  return mixed_hash(key->name, static_cast<std::size_t>(key->length), 0);
}

// Lengths are compared first, so a name never equals a longer one that begins with it, and strncmp
// then needs no terminator. Names need not be NUL-terminated here: a key may point into the middle
// of a line.
int variable_hash_cmp(const void* xv, const void* yv) {
  const variable* x = static_cast<const variable*>(xv);
  const variable* y = static_cast<const variable*>(yv);
  int result = x->length - y->length;
  if (result != 0) return result;
  if (x->name == y->name) return 0;
  return std::strncmp(x->name, y->name, static_cast<std::size_t>(x->length));
}

void init_variable_table(hash_table* table, std::uint32_t size) {
  hash_init(table, size, variable_hash_1, variable_hash_2, variable_hash_cmp);
  hash_enable_tags(table, variable_hash_tag);
}

variable_set* new_variable_set(std::uint32_t size) {
  variable_set* set = static_cast<variable_set*>(xmalloc(sizeof(variable_set)));
  new (set) variable_set();
  init_variable_table(&set->table, size);
  return set;
}

// The record owns its name and value, both separate heap strings. Do not use it on a record whose
// name or value points into a caller's text, as the temporary ones filled by
// parse_variable_definition do.
void free_variable(variable* v) {
  std::free(v->name);
  std::free(v->value);
  std::free(v);
}

void free_variable_item(const void* item) {
  free_variable(static_cast<variable*>(const_cast<void*>(item)));
}

// A name may go into a child's environment only when a shell can read it
// back: letters, digits and '_', not starting with a digit.
bool exportable_name(const char* name, std::size_t length) {
  // For example "CC" and "_x1" pass, while "1x", "a-b", ".VARIABLES" and the empty name do not.
  if (length == 0 || (name[0] >= '0' && name[0] <= '9')) return false;
  for (std::size_t i = 0; i < length; ++i) {
    char c = name[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_';
    if (!ok) return false;
  }
  return true;
}

// .VARIABLES is rebuilt lazily, only when the global set changed size.
variable* lookup_special_var(variable* var) {
  if (!name_is(var, ".VARIABLES", 10)) return var;
  hash_table& table = global_variable_set.table;
  // Both tests are needed: the count notices additions, the flag notices removals that later
  // additions have balanced out.
  if (!var_list_stale && table.ht_fill == last_var_count) return var;

  // Rounds up to a multiple of 500 that also leaves room for the terminator: an old value of 499
  // characters gets 500 bytes, one of 500 gets 1000. The buffer may move, so a pointer to the old
  // value taken before the lookup is no longer valid.
  std::size_t max = (std::strlen(var->value) / 500 + 1) * 500;
  var->value = static_cast<char*>(xrealloc(var->value, max));
  char* p = var->value;
  for (void** slot = table.ht_vec, **end = slot + table.ht_size; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    const variable* v = static_cast<const variable*>(*slot);
    std::size_t l = static_cast<std::size_t>(v->length);
    std::size_t used = static_cast<std::size_t>(p - var->value);
    // The 2 covers the blank after this name and the final NUL. With 490 bytes used and a name of
    // 12, 504 exceeds 500, so the buffer grows to 1000 before the copy.
    if (used + l + 2 > max) {
      max += ((l + 1) / 500 + 1) * 500;
      var->value = static_cast<char*>(xrealloc(var->value, max));
      p = var->value + used;
    }
    std::memcpy(p, v->name, l);
    p += l;
    *p++ = ' ';
  }
  // Drops the blank after the last name. With no names at all P is still at the start and the
  // value becomes the empty string.
  if (p > var->value) --p;
  *p = '\0';
  last_var_count = table.ht_fill;
  var_list_stale = false;
  return var;
}

// The next pattern definition after START (or the first) whose pattern
// matches TARGET with a non-empty stem.
pattern_var* lookup_pattern_var(pattern_var* start, const char* target) {
  std::size_t targlen = std::strlen(target);
  for (pattern_var* p = start ? start->next : pattern_vars; p != nullptr; p = p->next) {
    // The list is sorted by length: nothing further can fit.
    if (p->len > targlen) break;
    // SUFFIX points just past the '%', so the prefix is what lies before it. For "lib/%.o" the
    // suffix starts at offset 5, giving a prefix of 4 and, from the length of 7, a suffix of 2.
    // Since the pattern is no longer than the target, the '%' stands for at least one character
    // and prefix and suffix cannot overlap.
    std::size_t prefix_len = static_cast<std::size_t>(p->suffix - p->target) - 1;
    std::size_t suffix_len = p->len - prefix_len - 1;
    if (std::memcmp(p->target, target, prefix_len) != 0) continue;
    if (std::memcmp(p->suffix, target + targlen - suffix_len, suffix_len) != 0) continue;
    return p;
  }
  return nullptr;
}

// Moves records instead of copying them. On a clash the definition in TO_SET stays and the one
// from FROM_SET is freed, so no pointer to a record of FROM_SET may be used afterwards unless it
// is known to have moved.
void merge_variable_sets(variable_set* to_set, variable_set* from_set) {
  hash_table& from = from_set->table;
  for (void** slot = from.ht_vec, **end = slot + from.ht_size; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    variable* from_var = static_cast<variable*>(*slot);
    // The slot found here serves both as the test for a clash and as the place to insert, so
    // nothing may change TO_SET's table between the two.
    void** to_slot = hash_find_slot(&to_set->table, from_var);
    if (HASH_VACANT(*to_slot))
      hash_insert_at(&to_set->table, from_var, to_slot);
    else
      free_variable(from_var);
  }
  // The records now belong to TO_SET (or are gone); leave FROM_SET empty
  // but valid for whatever still points at it.
  hash_delete_items(&from);
}

const char* origin_text(unsigned int origin) {
  switch (origin) {
    case o_default: return "default";
    case o_env: return "environment";
    case o_file: return "makefile";
    case o_env_override: return "environment under -e";
    case o_command: return "command line";
    case o_override: return "'override' directive";
    case o_automatic: return "automatic";
    default:
      std::fprintf(stderr, "%s: internal error: variable with an invalid origin\n", program);
      std::abort();
  }
}

// Lists V as an assignment with operator OP; the value is shown as written
// when AS_WRITTEN, else with its dollars doubled so that it reads back as is.
void print_assignment(const variable* v, const char* prefix, const char* op, bool as_written) {
  std::FILE* out = stdout;
  std::fputs("# ", out);
  std::fputs(origin_text(v->origin), out);
  if (v->private_var) std::fputs(" private", out);
  if (v->fileinfo.filenm != nullptr)
    std::fprintf(out, " (from '%s', line %lu)", v->fileinfo.filenm,
                 static_cast<unsigned long>(v->fileinfo.lineno));
  std::putc('\n', out);
  std::fputs(prefix, out);

  if (as_written && std::strchr(v->value, '\n') != nullptr) {
    std::fprintf(out, "define %s\n%s\nendef\n", v->name, v->value);
    return;
  }
  std::fprintf(out, "%s %s ", v->name, op);
  if (v->value[0] != '\0' && *skip_blanks(v->value) == '\0') {
    // Leading blanks would be lost when read back; the empty subst keeps them.
    std::fprintf(out, "$(subst ,,%s)", v->value);
  } else if (as_written) {
    std::fputs(v->value, out);
  } else {
    for (const char* p = v->value; *p != '\0'; ++p) {
      if (*p == '$') std::putc('$', out);
      std::putc(*p, out);
    }
  }
  std::putc('\n', out);
}

void print_variable(const variable* v, const char* prefix) {
  print_assignment(v, prefix, v->recursive ? (v->append ? "+=" : "=") : ":=", v->recursive);
}

// A pattern-specific value is applied to each matching target with the
// operator it was written with.
void print_pattern_variable(const variable* v) {
  const char* op = ":=";
  switch (v->flavor) {
    case f_recursive: op = "="; break;
    case f_append: op = "+="; break;
    case f_conditional: op = "?="; break;
    case f_shell: op = "!="; break;
    default: break;
  }
  print_assignment(v, "# ", op, v->flavor != f_simple);
}

}  // namespace

char* allocated_escaped_expand(const char* text) {
  char* expanded = allocated_variable_expand(text);
  std::string escaped;
  for (const char* c = expanded; *c != '\0'; ++c) {
    if (*c == '$') escaped.push_back('$');
    escaped.push_back(*c);
  }
  std::free(expanded);
  return xstrdup(escaped.c_str());
}

// The output of a command for !=, built in a buffer of its own so that the
// caller's expansion in progress stays intact.
char* shell_result(const char* command) {
  char* saved_buffer;
  unsigned int saved_length;
  // From here until restore_variable_buffer, variable_buffer is the private one. The two calls
  // must stay paired, with the saved pair handed back unchanged.
  install_variable_buffer(&saved_buffer, &saved_length);

  char* args[2] = {const_cast<char*>(command), nullptr};
  char* o = func_shell_base(variable_buffer, args, 0);
  dir_note_files_created();
  // Copies one byte of the empty string, its NUL, to terminate the output. The result is then read
  // through variable_buffer rather than an earlier pointer, because the buffer may have moved
  // while it grew.
  variable_buffer_output(o, "", 1);
  char* result = xstrdup(variable_buffer);

  restore_variable_buffer(saved_buffer, saved_length);
  return result;
}

// ---------------------------------------------------------------------------
// Sets and lookup.

void init_hash_global_variable_set() {
  init_variable_table(&global_variable_set.table, GLOBAL_SET_SIZE);
}

namespace {

// Where NAME lives in SET: its variable, or the vacancy a new one would take.
void** name_slot(variable_set* set, const char* name, std::size_t length) {
  variable key;
  key.name = const_cast<char*>(name);
  key.length = static_cast<int>(length);
  // Both hashes in one pass: a probe of a full table mostly needs the step.
  const hash_pair hashes = text_hash_len_pair(name, length);
  return hash_find_slot_hashed(&set->table, &key, hashes.h1, hashes.h2);
}

}  // namespace

variable* define_variable_in_set(const char* name, std::size_t length, const char* value,
                                 enum variable_origin origin, int recursive,
                                 variable_set* set, const floc* flocp) {
  // VALUE may point into the old value: copied before that is released.
  return define_variable_taking(name, length, xstrdup(value), origin, recursive, set, flocp);
}

variable* define_variable_taking(const char* name, std::size_t length, char* value,
                                 enum variable_origin origin, int recursive,
                                 variable_set* set, const floc* flocp) {
  if (set == nullptr) set = &global_variable_set;
  if (env_overrides && origin == o_env) origin = o_env_override;

  void** slot = name_slot(set, name, length);
  variable* v = static_cast<variable*>(*slot);

  if (!HASH_VACANT(v)) {
    // Values imported before the switches were decoded meet -e here.
    if (env_overrides && v->origin == o_env) v->origin = o_env_override;
    if (static_cast<unsigned int>(origin) >= v->origin) {
      std::free(v->value);
      v->value = value;
      if (flocp != nullptr)
        v->fileinfo = *flocp;
      else
        v->fileinfo.filenm = nullptr;
      v->origin = origin;
      v->recursive = recursive ? 1 : 0;
    } else {
      std::free(value);
    }
    return v;
  }

  v = static_cast<variable*>(xcalloc(sizeof(variable)));
  v->name = xstrndup(name, length);
  v->length = static_cast<int>(length);
  v->value = value;
  if (flocp != nullptr) v->fileinfo = *flocp;
  v->origin = origin;
  v->recursive = recursive ? 1 : 0;
  v->export_ = v_default;
  v->exportable = exportable_name(name, length) ? 1 : 0;
  hash_insert_at(&set->table, v, slot);
  return v;
}

variable* define_variable_for_file(const char* n, std::size_t l, const char* v,
                                   enum variable_origin o, int r, file* f) {
  // Passing 1 for reading sets up the scope without searching the pattern definitions, so that
  // search still happens at a later call with 0.
  if (f->variables == nullptr) initialize_file_variables(f, 1);
  return define_variable_in_set(n, l, v, o, r, f->variables->set, NILF);
}

void undefine_variable_in_set(const char* name, std::size_t length,
                              enum variable_origin origin, variable_set* set) {
  if (set == nullptr) set = &global_variable_set;
  if (env_overrides && origin == o_env) origin = o_env_override;

  void** slot = name_slot(set, name, length);
  variable* v = static_cast<variable*>(*slot);
  if (HASH_VACANT(v)) return;

  if (env_overrides && v->origin == o_env) v->origin = o_env_override;
  // The same precedence as for definitions: an undefine of lower origin than the variable has no
  // effect.
  if (static_cast<unsigned int>(origin) < v->origin) return;
  if (v == default_goal_var) {
    // The reader and the goal phase keep this record: undefining it
    // empties it, so that the next rule names the default goal again.
    std::free(v->value);
    v->value = xstrdup("");
    return;
  }
  hash_delete_at(&set->table, slot);
  retired_variables.push_back(v);
  if (set == &global_variable_set) var_list_stale = true;
}

variable* lookup_variable(const char* name, std::size_t length) {
  variable key;
  key.name = const_cast<char*>(name);
  key.length = static_cast<int>(length);

  // Every set hashes names alike: the name is hashed once, however deep
  // the chain of scopes (one per nested `call' or `foreach').
  const hash_pair hashes = text_hash_len_pair(name, length);

  // Private variables are seen only before the walk crosses into a scope
  // inherited from a parent or from the global context.
  bool inherited = false;
  for (const variable_set_list* setlist = current_variable_set_list; setlist != nullptr;
       setlist = setlist->next) {
    variable* v = static_cast<variable*>(
        hash_find_item_hashed(&setlist->set->table, &key, hashes.h1, hashes.h2));
    if (v != nullptr && (!inherited || !v->private_var))
      return v->special ? lookup_special_var(v) : v;
    if (setlist->next_is_parent) inherited = true;
  }
  return nullptr;
}

// Looks in one set only, ignoring private marks, and returns the record without refreshing it:
// .VARIABLES fetched this way may hold an older list.
variable* lookup_variable_in_set(const char* name, std::size_t length,
                                 const variable_set* set) {
  variable key;
  key.name = const_cast<char*>(name);
  key.length = static_cast<int>(length);
  return static_cast<variable*>(
      hash_find_item(const_cast<hash_table*>(&set->table), &key));
}

// Links the new scope in front of the current one but does not make it current; the caller does
// that. As the link is not a parent link, private variables of the enclosing scope remain visible
// from inside.
variable_set_list* create_new_variable_set() {
  variable_set_list* setlist =
      static_cast<variable_set_list*>(xmalloc(sizeof(variable_set_list)));
  setlist->set = new_variable_set(SMALL_SET_SIZE);
  setlist->next = current_variable_set_list;
  setlist->next_is_parent = 0;
  return setlist;
}

// Frees the link, its set and each record in it, but not the scopes further out. No pointer to a
// variable of this scope may outlive the call.
void free_variable_set(variable_set_list* list) {
  hash_map(&list->set->table, free_variable_item);
  hash_free(&list->set->table, 0);
  std::free(list->set);
  std::free(list);
}

// Makes a new innermost scope current. It must be undone by pop_variable_scope in reverse order,
// as pop always takes off the innermost one.
variable_set_list* push_new_variable_scope() {
  current_variable_set_list = create_new_variable_set();
  if (current_variable_set_list->next == &global_setlist) {
    // Every file chain ends at global_setlist itself, so the new scope goes
    // into that record and the old global set moves one link down.
    variable_set_list* link = current_variable_set_list;
    variable_set* set = link->set;
    // The swap keeps the address &global_setlist valid as the end of the file chains. Before, the
    // record holds G; after, it holds the new set N and its next link holds G, so a file chain F
    // -> record now reads F, N, G. A second push puts its set into the record in the same way,
    // ahead of N.
    link->set = global_setlist.set;
    global_setlist.set = set;
    link->next = global_setlist.next;
    link->next_is_parent = global_setlist.next_is_parent;
    global_setlist.next = link;
    global_setlist.next_is_parent = 0;
    current_variable_set_list = &global_setlist;
  }
  return current_variable_set_list;
}

void pop_variable_scope() {
  // The outermost scope has no next link. Popping it would release the global variables, so an
  // unbalanced pop aborts instead.
  if (current_variable_set_list->next == nullptr) {
    std::fprintf(stderr, "%s: internal error: assertion failed: %s\n", program,
                 "current_variable_set_list->next != NULL");
    std::abort();
  }

  variable_set_list* setlist;
  variable_set* set;
  if (current_variable_set_list != &global_setlist) {
    setlist = current_variable_set_list;
    set = setlist->set;
    current_variable_set_list = setlist->next;
  } else {
    // Undoes the swap of push_new_variable_scope: the next link holds the outer set, the record
    // itself the scope being left. The outer set and its links move back into the record, and the
    // link is then given the inner set so that both can be freed together. The record is static
    // and must not be freed itself.
    setlist = global_setlist.next;
    set = global_setlist.set;
    global_setlist.set = setlist->set;
    global_setlist.next = setlist->next;
    global_setlist.next_is_parent = setlist->next_is_parent;
  }
  setlist->set = set;
  free_variable_set(setlist);
}

// Merges scope by scope, innermost with innermost, with the variables of TO_LIST winning.
// Afterwards links from FROM_LIST may be part of the resulting chain, so they must not be freed on
// their own.
void merge_variable_set_lists(variable_set_list** to_list, variable_set_list* from_list) {
  if (from_list == nullptr) return;
  variable_set_list* to = *to_list;
  if (to == nullptr || to == &global_setlist) {
    // With no scopes of its own, the destination takes over the other chain whole, sharing its
    // links rather than copying them.
    if (from_list != &global_setlist) *to_list = from_list;
    return;
  }

  variable_set_list* from = from_list;
  variable_set_list* last0 = nullptr;
  // Stops at global_setlist on either side: it is shared by all chains, and merging into or out of
  // it would move target variables into the global set or empty that set.
  while (to != nullptr && from != nullptr && to != &global_setlist && from != &global_setlist) {
    merge_variable_sets(to->set, from->set);
    last0 = to;
    to = to->next;
    from = from->next;
  }
  // B went on further than A: hang the rest of B after A's last link.
  if (last0 != nullptr && from != nullptr && from != &global_setlist &&
      (to == nullptr || to == &global_setlist))
    last0->next = from;
}

// Builds or refreshes the chain of scopes of a target. It can be called repeatedly: the links are
// set anew each time, while the sets and their contents are kept. READING nonzero postpones the
// search for pattern definitions; pat_searched makes that search happen only once.
void initialize_file_variables(file* file, int reading) {
  variable_set_list* l = file->variables;
  if (l == nullptr) {
    l = static_cast<variable_set_list*>(xmalloc(sizeof(variable_set_list)));
    l->set = new_variable_set(FILE_SET_SIZE);
    l->next = nullptr;
    l->next_is_parent = 0;
    file->variables = l;
  }

  // Later entries of a double-colon target share the first entry's scopes.
  if (file->double_colon != nullptr && file->double_colon != file) {
    initialize_file_variables(file->double_colon, reading);
    l->next = file->double_colon->variables;
    l->next_is_parent = 0;
    return;
  }

  if (file->parent == nullptr) {
    l->next = &global_setlist;
  } else {
    // The parent's chain must exist before it can be linked to, so the calls go up through the
    // parents first.
    initialize_file_variables(file->parent, reading);
    l->next = file->parent->variables;
  }
  l->next_is_parent = 1;

  if (!reading && !file->pat_searched) {
    pattern_var* p = lookup_pattern_var(nullptr, file->name);
    if (p != nullptr) {
      variable_set_list* saved = current_variable_set_list;
      file->pat_variables = create_new_variable_set();
      // do_variable_definition stores into the current innermost set when its last argument is
      // nonzero, so the pattern set has to be current for the whole loop and the old scope put
      // back after it.
      current_variable_set_list = file->pat_variables;
      do {
        const variable& def = p->variable;
        variable* v;
        // The value of a simple definition is stored as it stands. Going through
        // do_variable_definition would expand it a second time and lose a literal '$'.
        if (def.flavor == f_simple) {
          v = define_variable_in_set(def.name, std::strlen(def.name), def.value,
                                     static_cast<variable_origin>(def.origin), 0,
                                     current_variable_set_list->set, &def.fileinfo);
          v->flavor = f_simple;
        } else {
          v = do_variable_definition(&def.fileinfo, def.name, def.value,
                                     static_cast<variable_origin>(def.origin),
                                     static_cast<variable_flavor>(def.flavor), 1);
        }
        v->per_target = def.per_target;
        v->export_ = def.export_;
        v->private_var = def.private_var;
      } while ((p = lookup_pattern_var(p, file->name)) != nullptr);
      current_variable_set_list = saved;
    }
    file->pat_searched = 1;
  }

  if (file->pat_variables != nullptr) {
    // The order becomes the target's own set, its pattern set, then the parent or global chain.
    // The parent mark moves to the pattern link, so the target sees private variables of its
    // pattern set but not those further out.
    file->pat_variables->next = l->next;
    file->pat_variables->next_is_parent = l->next_is_parent;
    l->next = file->pat_variables;
    l->next_is_parent = 0;
  }
}

// TARGET and SUFFIX are kept as pointers, not copied, so the text must live as long as the pattern
// list. SUFFIX must point at the '%' inside TARGET. The variable in the new record is zeroed and
// left for the caller to fill in.
pattern_var* create_pattern_var(const char* target, const char* suffix) {
  unsigned int len = static_cast<unsigned int>(std::strlen(target));
  pattern_var* p = static_cast<pattern_var*>(xcalloc(sizeof(pattern_var)));

  // Inserting after the last pattern of equal length keeps the list sorted and the definitions of
  // one length in order. The first pattern of a length, and those of 256 or more, find their place
  // by the walk, which passes all entries of the same or a smaller length.
  if (len < 256 && last_pattern_vars[len] != nullptr) {
    p->next = last_pattern_vars[len]->next;
    last_pattern_vars[len]->next = p;
  } else {
    pattern_var** v = &pattern_vars;
    while (*v != nullptr && (*v)->len <= len) v = &(*v)->next;
    p->next = *v;
    *v = p;
  }

  p->target = target;
  p->suffix = suffix + 1;
  p->len = len;
  if (len < 256) last_pattern_vars[len] = p;
  return p;
}

variable* set_special_var(variable* var) {
  // Only the first character counts, and an empty value brings back the tab.
  if (name_is(var, ".RECIPEPREFIX", 13))
    cmd_prefix = var->value[0] == '\0' ? '\t' : var->value[0];
  return var;
}

void define_automatic_variables() {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%u", makelevel);
  define_variable_global("MAKELEVEL", 9, buf, o_env, 0, NILF);

  const char* version = version_string != nullptr ? version_string : "";
  if (remote_description != nullptr && remote_description[0] != '\0') {
    std::size_t vl = std::strlen(version), rl = std::strlen(remote_description);
    // Room for both texts, the '-' and the NUL: lengths of 3 and 7 need 12 bytes. The second copy
    // takes the NUL along.
    char* text = static_cast<char*>(xmalloc(vl + 1 + rl + 1));
    std::memcpy(text, version, vl);
    text[vl] = '-';
    std::memcpy(text + vl + 1, remote_description, rl + 1);
    define_variable_global("MAKE_VERSION", 12, text, o_default, 0, NILF);
    std::free(text);
  } else {
    define_variable_global("MAKE_VERSION", 12, version, o_default, 0, NILF);
  }
  define_variable_global("MAKE_HOST", 9, make_host != nullptr ? make_host : "", o_default, 0,
                         NILF);

  // The shell is never taken from the environment.
  const char* shell = default_shell != nullptr ? default_shell : "";
  variable* v = define_variable_global("SHELL", 5, shell, o_default, 0, NILF);
  // The definition above has the default origin, so a SHELL imported from the environment outranks
  // it and comes back unchanged. It is overwritten here directly, past the precedence check;
  // raising the origin to o_file keeps later default definitions from replacing it.
  if (v->value[0] == '\0' || v->origin == o_env || v->origin == o_env_override) {
    char* copy = xstrdup(shell);
    std::free(v->value);
    v->value = copy;
    v->origin = o_file;
  }

  v = define_variable_global("MAKEFILES", 9, "", o_default, 0, NILF);
  // Passed on to children only once something other than the built-in default has set it; see the
  // v_ifset case in target_environment.
  v->export_ = v_ifset;

  // The directory forms drop the separator that `dir' leaves at the end.
  static const char* const autos = "@%*<?^+";
  for (const char* a = autos; *a != '\0'; ++a) {
    char name[3] = {*a, 'D', '\0'};
    char value[64];
    // For '@' this gives $(patsubst %/,%,$(patsubst %\,%,$(dir $@))). With a target of src/a.c,
    // `dir' yields src/ and the result is src. The text is stored as recursive, so it is evaluated
    // for whichever target is current when it is used.
    std::snprintf(value, sizeof value, "$(patsubst %%/,%%,$(patsubst %%\\,%%,$(dir $%c)))", *a);
    define_variable_global(name, 2, value, o_automatic, 1, NILF);
  }
  for (const char* a = autos; *a != '\0'; ++a) {
    char name[3] = {*a, 'F', '\0'};
    char value[32];
    std::snprintf(value, sizeof value, "$(notdir $%c)", *a);
    define_variable_global(name, 2, value, o_automatic, 1, NILF);
  }
}

// ---------------------------------------------------------------------------
// Data-base listing.

void print_variable_set(variable_set* set, const char* prefix, int pauto) {
  hash_table& table = set->table;
  for (void** slot = table.ht_vec, **end = slot + table.ht_size; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    const variable* v = static_cast<const variable*>(*slot);
    // With PAUTO nonzero only automatic variables are listed. print_target_variables lists the
    // others, so that together they cover a target's set without repeats.
    if (!pauto || v->origin == o_automatic) print_variable(v, prefix);
  }
  std::fputs("# variable set hash-table stats:\n", stdout);
  std::fputs("# ", stdout);
  hash_print_stats(&table, stdout);
  std::putc('\n', stdout);
}

void print_variable_data_base() {
  std::puts("\n# Variables\n");
  print_variable_set(&global_variable_set, "", 0);

  std::puts("\n# Pattern-specific Variable Values");
  unsigned int rules = 0;
  for (const pattern_var* p = pattern_vars; p != nullptr; p = p->next) {
    ++rules;
    std::printf("\n%s :\n", p->target);
    print_pattern_variable(&p->variable);
  }
  if (rules == 0)
    std::puts("\n# No pattern-specific variable values.");
  else
    std::printf("\n# %u pattern-specific variable values", rules);
}

void print_file_variables(const file* file) {
  if (file->variables != nullptr) print_variable_set(file->variables->set, "# ", 1);
}

void print_target_variables(const file* file) {
  if (file->variables == nullptr) return;
  std::size_t l = std::strlen(file->name);
  char* prefix = static_cast<char*>(xmalloc(l + 3));
  std::memcpy(prefix, file->name, l);
  // The 3 bytes are the colon, the blank and the NUL, which is why the buffer is three longer than
  // the name.
  std::memcpy(prefix + l, ": ", 3);
  hash_table& table = file->variables->set->table;
  for (void** slot = table.ht_vec, **end = slot + table.ht_size; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    const variable* v = static_cast<const variable*>(*slot);
    if (v->origin != o_automatic) print_variable(v, prefix);
  }
  std::free(prefix);
}

// ---------------------------------------------------------------------------
// Assignments.

char* parse_variable_definition(const char* line, variable* v) {
  const char* p = skip_blanks(line);
  v->name = const_cast<char*>(p);
  const char* name_end = nullptr;

  for (;;) {
    // Only these bytes can end the name or start a reference; the
    // library skips the rest a vector at a time.
    p += std::strcspn(p, "#$ \t=:+?!");
    char c = *p++;
    if (c == '\0' || c == '#') return nullptr;

    if (c == '$') {
      // '=', ':' and blanks inside a reference do not end the name.
      char open = *p;
      if (open != '(' && open != '{') {
        if (open == '\0') return nullptr;
        ++p;
        continue;
      }
      char close = open == '(' ? ')' : '}';
      int depth = 1;
      for (++p; depth > 0; ++p) {
        if (*p == '\0') return nullptr;
        if (*p == open)
          ++depth;
        else if (*p == close)
          --depth;
      }
      continue;
    }

    if (is_blank(c)) {
      // After the name only blanks and an operator may follow.
      name_end = p - 1;
      p = skip_blanks(p);
      c = *p++;
      if (c == '\0') return nullptr;
    }

    const char* op = p - 1;
    if (c == '=') {
      v->flavor = f_recursive;
    } else if (c == ':' && *p == '=') {
      v->flavor = f_simple;
      ++p;
    } else if (c == ':' && p[0] == ':' && p[1] == '=') {
      v->flavor = f_simple;
      p += 2;
    } else if (c == ':' && p[0] == ':' && p[1] == ':' && p[2] == '=') {
      v->flavor = f_expand;
      p += 3;
    } else if (c == ':') {
      return nullptr;
    } else if ((c == '+' || c == '?' || c == '!') && *p == '=') {
      v->flavor = c == '+' ? f_append : c == '?' ? f_conditional : f_shell;
      ++p;
    } else if (name_end != nullptr) {
      return nullptr;
    } else {
      continue;
    }
    if (name_end == nullptr) name_end = op;
    break;
  }

  v->length = static_cast<int>(name_end - v->name);
  v->value = const_cast<char*>(skip_blanks(p));
  return const_cast<char*>(p);
}

namespace {

void refuse_empty_name(const variable* v) {
  fatal(v->fileinfo.filenm != nullptr ? &v->fileinfo : NILF, "empty variable name");
}

}  // namespace

namespace {

// V's name, parsed, made the name it defines: a copy, expanded if it has a
// reference; an empty one is refused.
void own_definition_name(variable* v) {
  // A name without a reference expands to itself.
  const std::size_t length = static_cast<std::size_t>(v->length);
  char* name = xstrndup(v->name, length);
  if (std::memchr(name, '$', length) != nullptr) {
    char* expanded = allocated_variable_expand(name);
    std::free(name);
    name = expanded;
  }
  if (name[0] == '\0') {
    std::free(name);
    refuse_empty_name(v);
  }
  v->name = name;
}

}  // namespace

variable* assign_variable_definition(variable* v, const char* line) {
  if (parse_variable_definition(line, v) == nullptr) return nullptr;
  own_definition_name(v);
  return v;
}

variable* try_variable_definition(const floc* flocp, const char* line,
                                  enum variable_origin origin, int target_var) {
  variable v;
  if (flocp != nullptr) {
    v.fileinfo = *flocp;
  } else {
    v.fileinfo.filenm = nullptr;
    v.fileinfo.lineno = 0;
  }
  if (parse_variable_definition(line, &v) == nullptr) return nullptr;

  // The usual short name without a reference is defined from a copy on
  // the stack; the definition keeps its own.
  const std::size_t length = static_cast<std::size_t>(v.length);
  char small[128];
  if (length < sizeof small && std::memchr(v.name, '$', length) == nullptr) {
    if (length == 0) refuse_empty_name(&v);
    std::memcpy(small, v.name, length);
    small[length] = '\0';
    return do_variable_definition(flocp, small, v.value, origin,
                                  static_cast<variable_flavor>(v.flavor), target_var);
  }

  own_definition_name(&v);
  variable* vp = do_variable_definition(flocp, v.name, v.value, origin,
                                        static_cast<variable_flavor>(v.flavor), target_var);
  std::free(v.name);
  return vp;
}

variable* do_variable_definition(const floc* flocp, const char* varname, const char* value,
                                 enum variable_origin origin, enum variable_flavor flavor,
                                 int target_var) {
  const char* newval = value;
  char* alloc_value = nullptr;
  unsigned int append = 0;
  unsigned int conditional = 0;
  std::size_t name_len = std::strlen(varname);
  variable* v;

  switch (flavor) {
    case f_simple:
      newval = alloc_value = allocated_variable_expand(value);
      break;
    case f_expand:
      newval = alloc_value = allocated_escaped_expand(value);
      flavor = f_recursive;
      break;
    case f_shell: {
      char* command = allocated_variable_expand(value);
      newval = alloc_value = shell_result(command);
      std::free(command);
      flavor = f_recursive;
      break;
    }
    case f_conditional:
      v = lookup_variable(varname, name_len);
      if (v != nullptr) return v->special ? set_special_var(v) : v;
      conditional = 1;
      flavor = f_recursive;
      break;
    case f_recursive:
      break;
    case f_append: {
      if (target_var) {
        // Only this target's own set counts; anything further out is
        // joined at expansion time.
        append = 1;
        v = lookup_variable_in_set(varname, name_len, current_variable_set_list->set);
        if (v != nullptr) append = v->append;
      } else {
        v = lookup_variable(varname, name_len);
      }
      if (v == nullptr) {
        flavor = f_recursive;
        break;
      }
      const char* val = value;
      if (v->recursive) {
        flavor = f_recursive;
      } else {
        flavor = f_simple;
        val = alloc_value = allocated_variable_expand(value);
      }
      std::size_t oldlen = std::strlen(v->value);
      std::size_t vallen = std::strlen(val);
      char* joined = static_cast<char*>(xmalloc(oldlen + 1 + vallen + 1));
      std::memcpy(joined, v->value, oldlen);
      joined[oldlen] = ' ';
      std::memcpy(joined + oldlen + 1, val, vallen + 1);
      std::free(alloc_value);
      newval = alloc_value = joined;
      break;
    }
    default:
      std::fprintf(stderr, "%s: internal error: bad variable flavor %d\n", program,
                   static_cast<int>(flavor));
      std::abort();
  }

  variable_set* set = target_var ? current_variable_set_list->set : nullptr;
  int recursive = flavor == f_recursive;

  // On Windows a SHELL assignment must name a shell that can be found; one
  // that cannot leaves SHELL as it was.  Elsewhere the value is the shell.
  if (dos_paths && (origin == o_file || origin == o_command || origin == o_override) &&
      std::strcmp(varname, "SHELL") == 0) {
    if (find_and_set_default_shell(newval)) {
      v = define_variable_in_set(varname, name_len, default_shell, origin, recursive, set,
                                 flocp);
      no_default_sh_exe = 0;
    } else {
      char* expanded = allocated_variable_expand(newval);
      if (find_and_set_default_shell(expanded)) {
        v = define_variable_in_set(varname, name_len, newval, origin, recursive, set, flocp);
        no_default_sh_exe = 0;
      } else {
        v = lookup_variable(varname, name_len);
        // Nothing to keep: SHELL was undefined, so define it as written.
        if (v == nullptr)
          v = define_variable_in_set(varname, name_len, newval, origin, recursive, set, flocp);
      }
      std::free(expanded);
    }
  } else {
    v = define_variable_in_set(varname, name_len, newval, origin, recursive, set, flocp);
  }

  v->append = append;
  v->conditional = conditional;
  std::free(alloc_value);
  return v->special ? set_special_var(v) : v;
}

// Sets the modifier flags and returns where the assignment starts, or the name after define or
// undefine. If assign_v is 0, the whole line from its first non-blank comes back, yet other flags
// may be set: "export FOO" leaves export_v at 1. Check assign_v before using the result.
char* parse_var_assignment(const char* line, vmodifiers* vmod) {
  *vmod = vmodifiers{};
  line = skip_blanks(line);
  if (*line == '\0') return const_cast<char*>(line);

  const char* p = line;
  for (;;) {
    variable v;
    // Tried before the word is compared with the modifiers, so "export = 1" assigns a variable
    // called export. For "override export X = 1" it fails twice, each time a modifier is consumed,
    // and then succeeds at "X = 1".
    if (parse_variable_definition(p, &v) != nullptr) {
      vmod->assign_v = 1;
      return const_cast<char*>(p);
    }

    const char* end = word_end(p);
    std::size_t wlen = static_cast<std::size_t>(end - p);
    if (wlen == 6 && std::memcmp(p, "export", 6) == 0) {
      vmod->export_v = 1;
    } else if (wlen == 8 && std::memcmp(p, "override", 8) == 0) {
      vmod->override_v = 1;
    } else if (wlen == 7 && std::memcmp(p, "private", 7) == 0) {
      vmod->private_v = 1;
    } else if (wlen == 6 && std::memcmp(p, "define", 6) == 0) {
      vmod->define_v = 1;
      vmod->assign_v = 1;
      return const_cast<char*>(skip_blanks(end));
    } else if (wlen == 8 && std::memcmp(p, "undefine", 8) == 0) {
      vmod->undefine_v = 1;
      vmod->assign_v = 1;
      return const_cast<char*>(skip_blanks(end));
    } else {
      return const_cast<char*>(line);
    }

    p = skip_blanks(end);
    if (*p == '\0') return const_cast<char*>(line);
  }
}

// ---------------------------------------------------------------------------
// The child environment.

namespace {

bool is_path_name(const variable* v) {
  return name_is(v, "PATH", 4) || name_is(v, "Path", 4);
}

char* env_entry(const char* name, std::size_t name_len, const char* value) {
  std::size_t vl = std::strlen(value);
  char* entry = static_cast<char*>(xmalloc(name_len + 1 + vl + 1));
  std::memcpy(entry, name, name_len);
  entry[name_len] = '=';
  std::memcpy(entry + name_len + 1, value, vl + 1);
  return entry;
}

// The text last given to the process environment for PATH.
char* environ_path = nullptr;

}  // namespace

// An environment built for a recipe that sees only global variables, none
// of them expanded: what it was made of, in the order its variables were
// met, and the entry each gave (none for MAKELEVEL, whose entry is ours).
// Children share it by reference.
struct environment_ref {
  char** env = nullptr;
  std::vector<std::pair<const variable*, const char*>> sources;
  unsigned int refs = 0;
};

namespace {

// Does V go into a child's environment?  V may be replaced by the variable
// that does (our own SHELL for a makefile's unexported one).
bool exported_to_child(variable*& v) {
  // A target's value follows the export state of the global variable
  // unless it was given one of its own.
  if (v->per_target && v->export_ == v_default) {
    variable* gv = lookup_variable_in_set(v->name, static_cast<std::size_t>(v->length),
                                          &global_variable_set);
    if (gv != nullptr) v->export_ = gv->export_;
  }

  switch (v->export_) {
    case v_default:
      if (v->origin == o_default || v->origin == o_automatic) return false;
      if (!v->exportable) return false;
      if (!export_all_variables && v->origin != o_command && v->origin != o_env &&
          v->origin != o_env_override)
        return false;
      return true;
    case v_export:
      return true;
    case v_noexport:
      // Children see the shell of our own environment, not the makefile's.
      if (name_is(v, "SHELL", 5) && shell_var.value != nullptr) {
        v = &shell_var;
        return true;
      }
      return false;
    case v_ifset:
      return v->origin != o_default;
  }
  return false;
}

// Is V's value expanded for the target?  Then the entry depends on it.
bool expanded_for_child(const variable* v) {
  return v->recursive && v->origin != o_env && v->origin != o_env_override;
}

// Could V's entry differ from one target to the next?  Only if its value is
// expanded and refers to something.
bool varies_by_target(const variable* v) {
  return expanded_for_child(v) && std::strchr(v->value, '$') != nullptr;
}

// Call FN with every variable of set SET that a child sees, in slot order.
template <typename Fn>
void for_each_exported(variable_set* set, Fn fn) {
  hash_table& t = set->table;
  for (void** slot = t.ht_vec, **end = slot + t.ht_size; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    variable* v = static_cast<variable*>(*slot);
    if (exported_to_child(v)) fn(v);
  }
}

environment_ref* last_environment = nullptr;

void unref_block(environment_ref* b) {
  if (--b->refs != 0) return;
  for (char** e = b->env; *e != nullptr; ++e) std::free(*e);
  std::free(b->env);
  delete b;
}

// Does the global set still give what B was built from?  Values are
// compared by text: an assignment may rewrite a value in its own buffer.
bool block_current(const environment_ref& b) {
  std::size_t i = 0;
  bool same = true;
  for_each_exported(&global_variable_set, [&](variable* v) {
    if (!same) return;
    if (i == b.sources.size() || b.sources[i].first != v || varies_by_target(v) ||
        (b.sources[i].second != nullptr &&
         std::strcmp(b.sources[i].second + v->length + 1, v->value) != 0)) {
      same = false;
      return;
    }
    ++i;
  });
  return same && i == b.sources.size();
}

}  // namespace

char** target_environment(file* file) {
  variable_set_list* chain = file != nullptr ? file->variables : current_variable_set_list;

  hash_table table;
  init_variable_table(&table, GLOBAL_SET_SIZE);

  for (variable_set_list* s = chain; s != nullptr; s = s->next)
    for_each_exported(s->set, [&](variable* v) {
      void** new_slot = hash_find_slot(&table, v);
      if (HASH_VACANT(*new_slot)) hash_insert_at(&table, v, new_slot);
    });

  variable makelevel_key;
  makelevel_key.name = const_cast<char*>("MAKELEVEL");
  makelevel_key.length = 9;
  void** ml_slot = hash_find_slot(&table, &makelevel_key);
  if (!HASH_VACANT(*ml_slot)) hash_delete_at(&table, ml_slot);

  char** result = static_cast<char**>(xmalloc((table.ht_fill + 2) * sizeof(char*)));
  char** out = result;
  for (void** slot = table.ht_vec, **end = slot + table.ht_size; slot < end; ++slot) {
    if (HASH_VACANT(*slot)) continue;
    variable* v = static_cast<variable*>(*slot);
    std::size_t nl = static_cast<std::size_t>(v->length);

    if (expanded_for_child(v)) {
      char* value = recursively_expand_for_file(v, file);
      if (is_path_name(v)) os_convert_path_list(value, ';');
      *out++ = env_entry(v->name, nl, value);
      std::free(value);
    } else {
      if (is_path_name(v)) os_convert_path_list(v->value, ';');
      *out++ = env_entry(v->name, nl, v->value);
    }
  }

  char buf[32];
  std::snprintf(buf, sizeof buf, "%u", makelevel + 1);
  *out++ = env_entry("MAKELEVEL", 9, buf);
  *out = nullptr;

  hash_free(&table, 0);
  return result;
}

char** recipe_environment(file* file, environment_ref** ref) {
  *ref = nullptr;
  variable_set_list* chain = file != nullptr ? file->variables : current_variable_set_list;

  // Only a recipe whose own sets give its children nothing can share.
  bool shareable = true;
  bool global_seen = false;
  for (variable_set_list* s = chain; s != nullptr; s = s->next) {
    if (s->set == &global_variable_set) {
      global_seen = true;
      continue;
    }
    for_each_exported(s->set, [&](variable*) { shareable = false; });
  }
  if (!shareable || !global_seen) return target_environment(file);

  if (last_environment == nullptr || !block_current(*last_environment)) {
    std::vector<std::pair<const variable*, const char*>> sources;
    bool expands = false;
    for_each_exported(&global_variable_set, [&](variable* v) {
      expands = expands || varies_by_target(v);
      sources.push_back({v, nullptr});
    });
    if (expands) return target_environment(file);

    char** env = target_environment(file);
    // Pair each variable with its entry: the names are unique.
    for (auto& src : sources) {
      if (name_is(src.first, "MAKELEVEL", 9)) continue;
      for (char** e = env; *e != nullptr; ++e)
        if (std::strncmp(*e, src.first->name, static_cast<std::size_t>(src.first->length)) == 0 &&
            (*e)[src.first->length] == '=') {
          src.second = *e;
          break;
        }
    }
    auto* b = new environment_ref;
    b->env = env;
    b->sources = std::move(sources);
    b->refs = 1;
    if (last_environment != nullptr) unref_block(last_environment);
    last_environment = b;
  }
  ++last_environment->refs;
  *ref = last_environment;
  return last_environment->env;
}

void release_environment(environment_ref* ref) {
  if (ref != nullptr) unref_block(ref);
}

// Puts the expanded PATH into our own process environment, in the form os_convert_path_list gives
// it.
void sync_Path_environment() {
  char* path = allocated_variable_expand("$(PATH)");
  os_convert_path_list(path, ';');
  char* entry = env_entry("PATH", 4, path);
  std::free(path);
  // The new entry is installed before the old one is freed, so the environment does not point at
  // released memory in between. ENTRY itself must stay allocated while it is installed, which is
  // why environ_path keeps it.
  os_putenv(entry);
  // The environment held on to the previous text until now.
  std::free(environ_path);
  environ_path = entry;
}

}  // namespace vorn
