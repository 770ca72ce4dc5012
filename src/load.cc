// The `load` directive: extension objects and their setup functions.
#include <cstring>
#include <string>

#include "debug.h"
#include "dynload.h"
#include "makeint.h"
#include "variable.h"

namespace vorn {

namespace {

using load_func_t = int (*)(const floc* flocp);

// load_object pushes one entry on the front for each object it opens and finds the symbol in.
// Entries stay for the life of the process: unload_file clears dlp instead of unlinking, so a null
// dlp marks an object that was closed.
struct load_list {
  load_list* next;
  char* name;
  void* dlp;
};

load_list* loaded_syms = nullptr;
void* global_dl = nullptr;

load_func_t load_object(const floc* flocp, int noerror, const char* ldname,
                        const char* symname) {
  // The handle for the program's own symbols is opened on the first call and kept, so later calls
  // go straight to the lookup.
  if (global_dl == nullptr) {
    global_dl = dlopen(nullptr, DL_NOW | DL_GLOBAL);
    if (global_dl == nullptr) {
      const char* err = dlerror();
      fatal(flocp, "Failed to open global symbol table: %s", err ? err : "");
    }
  }

  // A symbol already present in the process wins before a file is tried. No load_list entry is
  // made then, so unload_file has no handle to close for that name.
  void* symp = dlsym(global_dl, symname);
  if (symp != nullptr) return reinterpret_cast<load_func_t>(symp);
  (void)dlerror();

  void* dlp = nullptr;
  // A bare name is looked for in the current directory first.
  bool has_dir = false;
  for (const char* p = ldname; *p && !has_dir; ++p) has_dir = is_dirsep(*p);
  if (!has_dir) {
    std::string local = std::string("./") + ldname;
    dlp = dlopen(local.c_str(), DL_LAZY | DL_GLOBAL);
    if (dlp == nullptr) (void)dlerror();
  }
  if (dlp == nullptr) dlp = dlopen(ldname, DL_LAZY | DL_GLOBAL);

  if (dlp == nullptr) {
    const char* err = dlerror();
    if (!noerror) {
      error(flocp, "%s", err ? err : "");
    } else if (ISDB(DBG_BASIC)) {
      std::printf("%s", err ? err : "");
      std::fflush(stdout);
    }
    return nullptr;
  }

  symp = dlsym(dlp, symname);
  if (symp == nullptr) {
    const char* err = dlerror();
    fatal(flocp, "Failed to load symbol %s from %s: %s", symname, ldname, err ? err : "");
  }

  // The entry gets its own copy of the name, since unload_file compares against it long after this
  // call.
  auto* entry = static_cast<load_list*>(xmalloc(sizeof(load_list)));
  entry->name = xstrdup(ldname);
  entry->dlp = dlp;
  entry->next = loaded_syms;
  loaded_syms = entry;

  return reinterpret_cast<load_func_t>(symp);
}

bool is_word_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

int load_file(const floc* flocp, const char** ldname, int noerror) {
  const char* name = *ldname;
  std::string symname;

  // name(symbol) names the setup function explicitly.
  const char* open = std::strchr(name, '(');
  const char* close = open != nullptr ? std::strchr(open, ')') : nullptr;
  if (close != nullptr && close[1] == '\0') {
    if (close == open + 1) fatal(flocp, "Empty symbol name for load: %s", name);
    symname.assign(open + 1, static_cast<std::size_t>(close - open - 1));
    *ldname = strcache_add_len(name, static_cast<std::size_t>(open - name));
  } else {
    *ldname = strcache_add(name);
  }
  const char* obj = *ldname;

  // An object already in .LOADED is not loaded twice; that counts as success.
  {
    char* loaded = allocated_variable_expand("$(.LOADED)");
    const std::size_t len = std::strlen(obj);
    bool found = false;
    // Whole words must match: looking for a.so in "xa.so a.so", the hit at offset 1 follows 'x'
    // and is passed over, and the one at offset 6 counts.
    for (const char* p = loaded; (p = std::strstr(p, obj)) != nullptr; ++p)
      if ((p == loaded || p[-1] == ' ') && (p[len] == '\0' || p[len] == ' ')) {
        found = true;
        break;
      }
    std::free(loaded);
    if (found) return 1;
  }

  if (symname.empty()) {
    // For lib/foo-1.so the base is foo-1.so, the word characters stop at '-', and the symbol
    // becomes foo_vrn_setup.
    const char* base = obj;
    for (const char* p = obj; *p; ++p)
      if (is_dirsep(*p)) base = p + 1;
    if (base != obj && base[0] == ':') ++base;
    const char* e = base;
    while (is_word_char(*e)) ++e;
    symname.assign(base, static_cast<std::size_t>(e - base));
    symname += "_vrn_setup";
  }

  DB(DBG_VERBOSE, ("Loading symbol %s from %s\n", symname.c_str(), obj));

  load_func_t symp = load_object(flocp, noerror, obj, symname.c_str());
  if (symp == nullptr) return 0;

  const int r = symp(flocp);
  // A zero or negative result goes back unchanged and leaves .LOADED alone, so a later load of
  // this object is attempted again.
  if (r <= 0) return r;

  do_variable_definition(flocp, ".LOADED", obj, o_default, f_append, 0);
  return r;
}

void unload_file(const char* name) {
  for (load_list* d = loaded_syms; d != nullptr; d = d->next)
    if (std::strcmp(d->name, name) == 0 && d->dlp != nullptr) {
      // dlp is cleared even when dlclose reports an error, so a second unload of the name does not
      // close the same handle twice.
      if (dlclose(d->dlp)) perror_with_name("dlclose", d->name);
      d->dlp = nullptr;
      // Its functions stay in the table, but must not be called any more.
      forget_unloaded_functions();
      return;
    }
}

}  // namespace vorn
