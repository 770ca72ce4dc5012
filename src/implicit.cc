// Implicit rule search: find a pattern rule that can make a file which has
// no recipe of its own, looking through intermediate files when no rule's
// prerequisites are at hand.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "commands.h"
#include "debug.h"
#include "dep.h"
#include "filedef.h"
#include "makeint.h"
#include "rule.h"
#include "variable.h"

namespace vorn {

namespace {

// A rule whose target pattern matched, waiting to be tried.
struct tryrule {
  struct rule* rule;  // null once rejected
  unsigned int matches;
  std::size_t stemlen;
  unsigned int order;
  bool checked_lastslash;
};

// A prerequisite of the rule being tried.
struct patdeps {
  const char* name;
  const char* pattern;  // an intermediate file's target pattern, else null
  struct file* file;    // an intermediate file's provisional record, else null
  unsigned int ignore_mtime : 1;
};

// Stems longer than this are not tried.
constexpr std::size_t MAX_STEM = GET_PATH_MAX;

bool is_match_anything(const char* target) { return target[0] == '%' && target[1] == '\0'; }

// Does the target pattern name a directory of its own?  Then it is matched
// against the whole name, otherwise against the part after the last slash.
bool pattern_has_dir(const char* target) {
  for (const char* p = target; *p; ++p)
    if (*p == '/' || (dos_paths && *p == '\\')) return true;
  return dos_paths && target[0] != '\0' && target[1] == ':';
}

void free_provisional(file* f) {
  if (f == nullptr) return;
  if (f->variables != nullptr) free_variable_set(f->variables);
  if (f->pat_variables != nullptr) free_variable_set(f->pat_variables);
  f->variables = f->pat_variables = nullptr;
}

void discard_provisional(file* f) {
  free_provisional(f);
  free_dep_chain(f->deps);
  free_dep_chain(f->also_make);
  std::free(f);
}

// The next word of a prerequisite text under secondary expansion: a run up
// to a blank, with $(...) and ${...} kept whole; a `|` ends the word and
// belongs to it.  Returns the word's start (null at the end), its length in
// *LEN.
const char* next_expansion_word(const char* p, std::size_t* len) {
  while (*p == ' ' || *p == '\t') ++p;
  if (*p == '\0') return nullptr;
  const char* start = p;
  while (*p != '\0' && *p != ' ' && *p != '\t') {
    if (*p == '|') {
      ++p;
      break;
    }
    if (*p == '$' && (p[1] == '(' || p[1] == '{')) {
      char open = p[1], close = open == '(' ? ')' : '}';
      int level = 1;
      p += 2;
      while (*p != '\0' && level > 0) {
        if (*p == open)
          ++level;
        else if (*p == close)
          --level;
        ++p;
      }
      continue;
    }
    ++p;
  }
  *len = static_cast<std::size_t>(p - start);
  return start;
}

int pattern_search(file* file, int archive, unsigned int depth, unsigned int recursions);

// State shared by the attempts of one search.
struct search {
  struct file* file;
  std::size_t namelen;
  std::string pathdir;  // the directory part, once a rule sets it aside
  bool file_vars_initialized = false;
  // Candidate names not (yet) in the string cache; a deque so they stay put.
  std::deque<std::string> names;
};

// Would the name parser hand NAME back unchanged, as a single name?  Then
// it need not run: no blanks, no leading `./` or `~`, no archive member
// syntax, no wildcard.
bool plain_name(const std::string& name) {
  if (name.empty() || name[0] == '~' || (name[0] == '.' && name.size() > 2 && name[1] == '/'))
    return false;
  for (char c : name)
    switch (c) {
      case ' ': case '\t': case '(': case ')': case '?': case '*': case '[':
        return false;
      default:
        break;
    }
  return true;
}

// The names one prerequisite pattern of RULE produces for the stem.
dep* expand_prereq(search& s, const dep* d, const char* stem, std::size_t stemlen,
                   bool add_dir, bool* star_defined) {
  const char* text = d->name;
  if (!d->need_2nd_expansion) {
    std::string name;
    const char* pct = std::strchr(text, '%');
    if (pct == nullptr) {
      name = text;
    } else {
      name.reserve(s.namelen + std::strlen(text) + 1);
      if (add_dir) name.append(s.pathdir);
      name.append(text, static_cast<std::size_t>(pct - text));
      name.append(stem, stemlen);
      name.append(pct + 1);
    }
    // Most candidates are tried and dropped: keeping them out of the string
    // cache until a rule is chosen spares it a string per try.  Where the
    // cache folds case it would respell the name, which the trace shows.
    if ((!case_blind_names || !ISDB(DBG_IMPLICIT)) && plain_name(name)) {
      dep* dl = alloc_dep();
      dl->name = s.names.emplace_back(std::move(name)).c_str();
      dl->ignore_mtime = d->ignore_mtime;
      return dl;
    }
    char* p = name.data();
    auto* dl = static_cast<dep*>(parse_file_seq(&p, sizeof(dep), SC_END, nullptr, PARSEFS_NONE));
    for (dep* x = dl; x != nullptr; x = x->next) x->ignore_mtime = d->ignore_mtime;
    return dl;
  }

  dep* head = nullptr;
  dep** tail = &head;
  bool order_only = d->ignore_mtime;
  std::size_t len;
  for (const char* w = next_expansion_word(text, &len); w != nullptr;
       w = next_expansion_word(w + len, &len)) {
    if (len == 1 && *w == '|' && !order_only) {
      order_only = true;
      continue;
    }

    // `%` stands for the stem, which `$*` holds while the text expands.
    std::string word(w, len);
    std::size_t pct = word.find('%');
    if (pct != std::string::npos) word.replace(pct, 1, "$*");

    if (!s.file_vars_initialized) {
      initialize_file_variables(s.file, 0);
      set_file_variables(s.file);
      s.file_vars_initialized = true;
      *star_defined = true;
    } else if (!*star_defined) {
      define_variable_for_file("*", 1, s.file->stem, o_automatic, 0, s.file);
      *star_defined = true;
    }

    char* p = variable_expand_for_file(word.c_str(), s.file);
    const char* prefix = (pct != std::string::npos && add_dir) ? s.pathdir.c_str() : nullptr;
    auto* dl = static_cast<dep*>(
        parse_file_seq(&p, sizeof(dep), order_only ? SC_END : (SC_BAR | SC_END), prefix, PARSEFS_NONE));
    for (dep* x = dl; x != nullptr; x = x->next) x->ignore_mtime = order_only;
    *tail = dl;
    while (*tail != nullptr) tail = &(*tail)->next;
    if (!order_only && *p == '|') {
      order_only = true;
      ++p;
      dl = static_cast<dep*>(parse_file_seq(&p, sizeof(dep), SC_END, prefix, PARSEFS_NONE));
      for (dep* x = dl; x != nullptr; x = x->next) x->ignore_mtime = 1;
      *tail = dl;
      while (*tail != nullptr) tail = &(*tail)->next;
    }
  }
  return head;
}

int pattern_search(file* file, int archive, unsigned int depth, unsigned int recursions) {
  search s{};
  s.file = file;
  // The text matched: the name, or in archive mode its `(member)` part.
  const char* filename = archive ? std::strchr(file->name, '(') : file->name;
  const std::size_t namelen = std::strlen(filename);
  s.namelen = namelen;

  // The directory part is set aside while matching patterns that have none.
  const char* lastslash = nullptr;
  if (!archive && !ar_name(filename)) {
    for (const char* p = filename; *p; ++p)
      if (*p == '/' || (dos_paths && *p == '\\')) lastslash = p;
    if (lastslash == nullptr && dos_paths && filename[0] != '\0' && filename[1] == ':')
      lastslash = filename + 1;
    if (lastslash != nullptr && lastslash[1] == '\0') lastslash = nullptr;
  }
  const std::size_t pathlen = lastslash ? static_cast<std::size_t>(lastslash - filename) + 1 : 0;

  std::vector<tryrule> tryrules;
  tryrules.reserve(static_cast<std::size_t>(num_pattern_rules) * max_pattern_targets);
  bool specific_rule_matched = false;

  for (rule* r = pattern_rules; r != nullptr; r = r->next) {
    // A rule with prerequisites but no recipe only cancels a built-in one.
    if (r->deps != nullptr && r->cmds == nullptr) continue;
    if (r->in_use) {
      DBS(DBG_IMPLICIT, ("Avoiding implicit rule recursion.\n"));
      continue;
    }
    for (unsigned int ti = 0; ti < r->num; ++ti) {
      const char* target = r->targets[ti];
      const char* suffix = r->suffixes[ti];
      // Match-anything rules make no intermediate files.
      if (recursions > 0 && is_match_anything(target) && !r->terminal) continue;
      if (r->lens[ti] > namelen) continue;

      std::size_t plen = static_cast<std::size_t>(suffix - target) - 1;  // text before `%`
      // The suffix first, from its last byte: nearly every rule fails there.
      std::size_t slen = r->lens[ti] - plen - 1;
      const char* tail = filename + namelen - slen;
      if (slen != 0 && (tail[slen - 1] != suffix[slen - 1] || std::memcmp(tail, suffix, slen) != 0))
        continue;
      const char* stem = filename + plen;
      std::size_t stemlen = namelen - r->lens[ti] + 1;
      bool check_lastslash = lastslash != nullptr && !pattern_has_dir(target);
      if (check_lastslash) {
        if (pathlen > stemlen) continue;
        stemlen -= pathlen;
        stem += pathlen;
        if (std::memcmp(target, lastslash + 1, plen) != 0) continue;
      } else if (std::memcmp(target, filename, plen) != 0) {
        continue;
      }

      if (!is_match_anything(target)) specific_rule_matched = true;
      // A suffix-only rule has done its part by matching.
      if (r->deps == nullptr && r->cmds == nullptr) continue;

      tryrules.push_back({r, ti, stemlen + (check_lastslash ? pathlen : 0),
                          static_cast<unsigned int>(tryrules.size()), check_lastslash});
    }
  }

  if (tryrules.empty()) return 0;
  std::qsort(tryrules.data(), tryrules.size(), sizeof(tryrule), stemlen_compare);

  // Names with a known suffix are not made by non-terminal match-anything
  // rules.
  if (specific_rule_matched)
    for (tryrule& t : tryrules) {
      if (t.rule->terminal) continue;
      for (unsigned int j = 0; j < t.rule->num; ++j)
        if (is_match_anything(t.rule->targets[j])) {
          t.rule = nullptr;
          break;
        }
    }

  std::vector<patdeps> deplist;
  struct file* intermediate_file = nullptr;
  char stem_str[MAX_STEM + 1];
  const tryrule* found = nullptr;

  for (int intermed_ok = 0; intermed_ok < 2 && found == nullptr; ++intermed_ok) {
    for (tryrule& t : tryrules) {
      rule* r = t.rule;
      if (r == nullptr) continue;
      if (intermed_ok && r->terminal) continue;

      const char* stem = filename + (r->suffixes[t.matches] - r->targets[t.matches]) - 1;
      std::size_t stemlen = namelen - r->lens[t.matches] + 1;
      if (t.checked_lastslash) {
        stem += pathlen;
        stemlen -= pathlen;
        if (s.pathdir.empty()) s.pathdir.assign(filename, pathlen);
      }

      if (stemlen > MAX_STEM) {
        DBS(DBG_IMPLICIT, ("Stem too long: '%.*s'.\n", static_cast<int>(stemlen), stem));
        continue;
      }
      DBS(DBG_IMPLICIT, ("Trying pattern rule with stem '%.*s'.\n", static_cast<int>(stemlen), stem));
      std::memcpy(stem_str, stem, stemlen);
      stem_str[stemlen] = '\0';

      if (r->deps == nullptr) {
        found = &t;
        break;
      }

      // $* of the prerequisites.  Under second expansion an error can stop
      // the run inside their expansion and leave the stem behind for the
      // check of the data base on the way out, which wants it cached like
      // every name a file record carries; otherwise the buffer will do.
      file->stem = second_expansion ? strcache_add(stem_str) : stem_str;
      r->in_use = 1;
      bool failed = false;
      bool star_defined = false;
      const std::size_t first_dep = deplist.size();

      for (const dep* rd = r->deps; rd != nullptr && !failed; rd = rd->next) {
        dep* names = expand_prereq(s, rd, stem, stemlen, t.checked_lastslash, &star_defined);
        for (dep* d = names; d != nullptr; d = d->next) {
          const char* name = d->name;
          bool is_rule = std::strcmp(name, rd->name) == 0;

          if (file_impossible_p(name)) {
            if (is_rule)
              DBS(DBG_IMPLICIT, ("Rejecting impossible rule prerequisite '%s'.\n", name));
            else
              DBS(DBG_IMPLICIT, ("Rejecting impossible implicit prerequisite '%s'.\n", name));
            t.rule = nullptr;
            failed = true;
            break;
          }

          deplist.push_back({name, nullptr, nullptr, d->ignore_mtime});
          if (deplist.size() > max_pattern_deps) max_pattern_deps = static_cast<unsigned int>(deplist.size());
          if (is_rule)
            DBS(DBG_IMPLICIT, ("Trying rule prerequisite '%s'.\n", name));
          else
            DBS(DBG_IMPLICIT, ("Trying implicit prerequisite '%s'.\n", name));

          bool explicit_dep = false;
          for (const dep* fd = file->deps; fd != nullptr; fd = fd->next)
            if (std::strcmp(dep_name(fd), name) == 0) {
              explicit_dep = true;
              break;
            }
          if (explicit_dep) continue;
          if (lookup_file(name) != nullptr || file_exists_p(name)) continue;

          if (const char* vname = vpath_search(name, nullptr, nullptr, nullptr)) {
            DBS(DBG_IMPLICIT, ("Found prerequisite '%s' as VPATH '%s'\n", name, vname));
            continue;
          }

          if (!intermed_ok) {
            failed = true;
            break;
          }

          DBS(DBG_IMPLICIT, ("Looking for a rule with intermediate file '%s'.\n", name));
          if (intermediate_file == nullptr)
            intermediate_file = static_cast<struct file*>(xcalloc(sizeof(struct file)));
          else
            std::memset(intermediate_file, 0, sizeof(struct file));
          // The provisional record may be entered as a file: its name is kept.
          name = strcache_add(name);
          deplist.back().name = name;
          intermediate_file->name = name;
          if (pattern_search(intermediate_file, 0, depth + 1, recursions + 1)) {
            patdeps& pd = deplist.back();
            pd.pattern = intermediate_file->name;
            intermediate_file->name = name;
            pd.file = intermediate_file;
            intermediate_file = nullptr;
            continue;
          }
          free_provisional(intermediate_file);
          file_impossible(name);
          failed = true;
          break;
        }
        free_dep_chain(names);
      }

      file->stem = nullptr;
      r->in_use = 0;
      if (!failed) {
        found = &t;
        break;
      }
      for (std::size_t i = first_dep; i < deplist.size(); ++i)
        if (deplist[i].file != nullptr) discard_provisional(deplist[i].file);
      deplist.resize(first_dep);
    }
  }

  if (intermediate_file != nullptr) discard_provisional(intermediate_file);
  if (found == nullptr) return 0;

  // Apply the rule found.
  rule* r = found->rule;
  const char* target = r->targets[found->matches];
  if (recursions > 0) file->name = target;  // the caller restores the name

  // Walking backwards leaves the prerequisites in rule order, ahead of the
  // file's own.
  for (std::size_t i = deplist.size(); i-- > 0;) {
    patdeps& pat = deplist[i];
    if (pat.file != nullptr) {
      struct file* imf = pat.file;
      struct file* f = lookup_file(imf->name);
      if (f != nullptr)
        f->precious = 1;
      else
        f = enter_file(imf->name);
      f->deps = imf->deps;
      f->cmds = imf->cmds;
      f->stem = imf->stem;
      f->variables = imf->variables;
      f->pat_variables = imf->pat_variables;
      f->pat_searched = imf->pat_searched;
      f->also_make = imf->also_make;
      f->is_target = 1;
      f->tried_implicit = 1;
      struct file* pf = lookup_file(pat.pattern);
      if (pf != nullptr && pf->precious) f->precious = 1;
      f->intermediate = !no_intermediates && !f->notintermediate &&
                        !(pf != nullptr && pf->notintermediate);
      for (dep* d = f->deps; d != nullptr; d = d->next) {
        d->file = lookup_file(d->name);
        if (d->file == nullptr) d->file = enter_file(d->name);
        d->name = nullptr;
        if (d->changed) d->file->tried_implicit = 1;
      }
      std::free(imf);
    }

    dep* d = alloc_dep();
    d->ignore_mtime = pat.ignore_mtime;
    const char* s_name = strcache_add(pat.name);
    if (recursions > 0) {
      d->name = s_name;
    } else {
      d->file = lookup_file(s_name);
      if (d->file == nullptr) d->file = enter_file(s_name);
    }
    if (pat.file == nullptr && r->terminal) {
      if (d->file == nullptr)
        d->changed = 1;
      else
        d->file->tried_implicit = 1;
    }
    d->next = file->deps;
    file->deps = d;
  }

  std::size_t stemlen = found->stemlen - (found->checked_lastslash ? pathlen : 0);
  const char* stem = filename + (r->suffixes[found->matches] - target) - 1 +
                     (found->checked_lastslash ? pathlen : 0);
  if (found->checked_lastslash) {
    std::string full(filename, pathlen);
    full.append(stem, stemlen);
    file->stem = strcache_add_len(full.data(), full.size());
  } else {
    file->stem = strcache_add_len(stem, stemlen);
  }

  file->cmds = r->cmds;
  file->is_target = 1;
  if (struct file* pf = lookup_file(target); pf != nullptr && pf->precious) file->precious = 1;

  // The rule's other targets are made by the same recipe.
  if (r->num > 1)
    for (unsigned int i = 0; i < r->num; ++i) {
      if (i == found->matches) continue;
      const char* t = r->targets[i];
      std::string name(t, static_cast<std::size_t>(r->suffixes[i] - t) - 1);
      name.append(file->stem);
      name.append(r->suffixes[i]);
      dep* am = alloc_dep();
      const char* cached = strcache_add_len(name.data(), name.size());
      am->file = lookup_file(cached);
      if (am->file == nullptr) am->file = enter_file(cached);
      am->file->is_target = 1;
      if (struct file* pf = lookup_file(t); pf != nullptr && pf->precious) am->file->precious = 1;
      am->next = file->also_make;
      file->also_make = am;
    }

  return 1;
}

}  // namespace

int stemlen_compare(const void* v1, const void* v2) {
  auto* r1 = static_cast<const tryrule*>(v1);
  auto* r2 = static_cast<const tryrule*>(v2);
  if (r1->stemlen != r2->stemlen) return r1->stemlen < r2->stemlen ? -1 : 1;
  return r1->order < r2->order ? -1 : (r1->order > r2->order ? 1 : 0);
}

int try_implicit_rule(file* file, unsigned int depth) {
  DBF(DBG_IMPLICIT, "Looking for an implicit rule for '%s'.\n");
  if (pattern_search(file, 0, depth, 0)) return 1;
  if (ar_name(file->name)) {
    DBF(DBG_IMPLICIT, "Looking for archive-member implicit rule for '%s'.\n");
    if (pattern_search(file, 1, depth, 0)) return 1;
  }
  return 0;
}

}  // namespace vorn
