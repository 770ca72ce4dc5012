// Implicit rule search: find a pattern rule that can make a file which has
// no recipe of its own, looking through intermediate files when no rule's
// prerequisites are at hand.
#include <cstdio>
#include <cstdlib>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Candidate names of one search that are not in the string cache.  They
// stay put until the rule that made them is dropped or the search ends;
// the first block serves the next search at the same depth.
class name_arena {
 public:
  struct mark {
    std::size_t blocks;
    std::size_t used;
  };

  char* alloc(std::size_t n) {
    if (blocks_.empty() || used_ + n > blocks_.back().size) {
      std::size_t size = n > BLOCK ? n : BLOCK;
      blocks_.push_back({std::unique_ptr<char[]>(new char[size]), size});
      used_ = 0;
    }
    char* p = blocks_.back().text.get() + used_;
    used_ += n;
    return p;
  }
  mark here() const { return {blocks_.size(), used_}; }
  void release(mark m) {
    if (m.blocks == 0) {
      clear();
      return;
    }
    blocks_.resize(m.blocks);
    used_ = m.used;
  }
  void clear() {
    if (blocks_.size() > 1) blocks_.resize(1);
    used_ = 0;
  }

 private:
  static constexpr std::size_t BLOCK = 4096;
  struct block {
    std::unique_ptr<char[]> text;
    std::size_t size;
  };
  std::vector<block> blocks_;
  std::size_t used_ = 0;
};

// A prerequisite name a rule asks for.
struct candidate {
  const char* name;
  bool ignore_mtime;
};

// The working storage of a search, kept from one search to the next at the
// same depth so that the common search allocates nothing.
struct scratch {
  std::vector<tryrule> tryrules;
  std::vector<patdeps> deplist;
  std::vector<candidate> candidates;
  name_arena names;
};

std::vector<std::unique_ptr<scratch>> scratch_pool;
std::size_t scratch_depth = 0;

// The scratch of the search running at the current depth.
class scratch_lease {
 public:
  scratch_lease() {
    if (scratch_depth == scratch_pool.size()) scratch_pool.push_back(std::make_unique<scratch>());
    s_ = scratch_pool[scratch_depth++].get();
    s_->tryrules.clear();
    s_->deplist.clear();
    s_->names.clear();
  }
  ~scratch_lease() { --scratch_depth; }
  scratch_lease(const scratch_lease&) = delete;
  scratch_lease& operator=(const scratch_lease&) = delete;
  scratch* get() const { return s_; }

 private:
  scratch* s_;
};

// A target pattern of a rule.
struct target_ref {
  rule* r;
  unsigned int ti;
};

// The rules' target patterns by the last byte of their suffix.  A name can
// only match the patterns that end like it or end in `%`: a search that
// prints nothing meets just those, still in rule order.  A nested search
// (for an intermediate file) has lists of its own without the non-terminal
// match-anything rules, which make no intermediate files.
class target_index {
 public:
  const std::vector<target_ref>& ending_in(unsigned char c, bool nested) {
    if (generation_ != pattern_rules_generation) rebuild();
    bucket& b = (nested ? nested_ : top_)[c];
    if (!b.built) {
      for (const target_ref& t : all_) {
        const char* suffix = t.r->suffixes[t.ti];
        std::size_t slen = std::strlen(suffix);
        if (slen != 0 && static_cast<unsigned char>(suffix[slen - 1]) != c) continue;
        if (nested && is_match_anything(t.r->targets[t.ti]) && !t.r->terminal) continue;
        b.targets.push_back(t);
      }
      b.built = true;
    }
    return b.targets;
  }

 private:
  struct bucket {
    std::vector<target_ref> targets;
    bool built = false;
  };

  void rebuild() {
    all_.clear();
    for (rule* r = pattern_rules; r != nullptr; r = r->next)
      for (unsigned int ti = 0; ti < r->num; ++ti) all_.push_back({r, ti});
    for (auto* side : {&top_, &nested_})
      for (bucket& b : *side) b = bucket{};
    generation_ = pattern_rules_generation;
  }

  std::uint64_t generation_ = 0;
  std::vector<target_ref> all_;
  std::array<bucket, 256> top_, nested_;
};

target_index targets_by_suffix;

// A search of a stand-in name, one whose stem has the byte WILD in place of
// a run of one or more bytes, run to prove that every name it stands for
// fails alike.  It looks at no file: each name it would look for must be
// shown absent as a whole class, from the directory listing and the file
// table.  Anything its outcome could depend on beyond that makes it
// unprovable.
constexpr char WILD = '\x01';

struct stand_in_run {
  bool unprovable = false;
  // The intermediate names the search found impossible, in order: the
  // names a real search marks so.
  std::vector<std::string> impossible;
  std::vector<dir_names_stamp> dirs;  // the listings the proof read
  std::size_t longest_stem = 0;
};

stand_in_run* stand_in = nullptr;

// Is every name the stand-in NAME stands for absent from its directory and
// from the file table?
bool stand_in_absent(const char* name) {
  dir_names_stamp stamp;
  if (dir_may_hold(name, WILD, &stamp)) return false;
  bool seen = false;
  for (const dir_names_stamp& d : stand_in->dirs) seen = seen || d.contents == stamp.contents;
  if (!seen) stand_in->dirs.push_back(stamp);
  return !file_table_may_hold(name, WILD);
}

// Did this stand-in search find NAME impossible?
bool stand_in_marked(const char* name) {
  for (const std::string& m : stand_in->impossible)
    if (m == name) return true;
  return false;
}

// Does target pattern TI of R match the stand-in name alike for every run
// the wild byte stands for?  The parts of the pattern around `%` must be
// told apart from the name's fixed bytes alone.
bool stand_in_match_decided(const char* filename, std::size_t namelen, const char* lastslash,
                            const rule* r, unsigned int ti) {
  enum class known { no, yes, open };
  const char* target = r->targets[ti];
  const char* suffix = r->suffixes[ti];
  const std::size_t plen = static_cast<std::size_t>(suffix - target) - 1;
  const std::size_t slen = r->lens[ti] - plen - 1;
  const char* wild = static_cast<const char*>(std::memchr(filename, WILD, namelen));
  if (std::strchr(target, WILD) != nullptr) return false;
  const char* start = lastslash != nullptr && !pattern_has_dir(target) ? lastslash + 1 : filename;
  if (wild == nullptr || wild < start) return false;

  const std::size_t after = static_cast<std::size_t>(filename + namelen - wild) - 1;
  known tail;
  if (slen <= after)
    tail = std::memcmp(suffix, wild + 1 + after - slen, slen) == 0 ? known::yes : known::no;
  else
    tail = std::memcmp(suffix + slen - after, wild + 1, after) == 0 ? known::open : known::no;
  const std::size_t before = static_cast<std::size_t>(wild - start);
  known head;
  if (plen <= before)
    head = std::memcmp(target, start, plen) == 0 ? known::yes : known::no;
  else
    head = std::memcmp(target, start, before) == 0 ? known::open : known::no;
  return tail == known::no || head == known::no || (tail == known::yes && head == known::yes);
}

// State shared by the attempts of one search.
struct search {
  struct file* file;
  const char* filename;  // the text matched
  std::size_t namelen;
  const char* lastslash;  // the directory part's last separator, if set aside
  std::size_t pathlen;
  std::string pathdir;  // the directory part, once a rule sets it aside
  bool file_vars_initialized = false;
  bool specific_rule_matched = false;
  bool name_plain = false;  // the text matched has no blank, paren or wildcard
  unsigned int recursions;
  scratch* work;
};

// Would the name parser hand NAME back unchanged, as a single name?  Then
// it need not run: no blanks, no leading `./` or `~`, no archive member
// syntax, no wildcard.
constexpr std::array<bool, 256> name_special = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '(', ')', '?', '*', '['}) t[c] = true;
  return t;
}();

bool no_special(const char* text, std::size_t len) {
  for (std::size_t i = 0; i < len; ++i)
    if (name_special[static_cast<unsigned char>(text[i])]) return false;
  return true;
}

// NAME (LEN bytes) is the candidate made of the rule's TEXT (TEXTLEN bytes)
// and, where TEXT has a `%`, parts of the name searched for, which the
// search has checked once (S.name_plain).
bool plain_name(const search& s, const char* name, std::size_t len, const char* text,
                std::size_t textlen, bool from_name) {
  if (len == 0 || name[0] == '~' || (name[0] == '.' && len > 2 && name[1] == '/')) return false;
  if (from_name && !s.name_plain) return no_special(name, len);
  return no_special(text, textlen);
}

// Append the names of dep chain DL to OUT, each with IGNORE_MTIME, and free
// the chain (its names are cached).
void take_names(dep* dl, bool ignore_mtime, std::vector<candidate>& out) {
  for (dep* x = dl; x != nullptr; x = x->next) out.push_back({x->name, ignore_mtime});
  free_dep_chain(dl);
}

// The names one prerequisite pattern of RULE produces for the stem, into OUT.
void expand_prereq(search& s, const dep* d, const char* stem, std::size_t stemlen, bool add_dir,
                   bool* star_defined, std::vector<candidate>& out) {
  const char* text = d->name;
  if (stand_in != nullptr && (d->need_2nd_expansion || std::strchr(text, '%') == nullptr ||
                              std::strchr(text, WILD) != nullptr)) {
    // A text expanded for the file, or a name that is not made of the
    // stem, is not a class.
    stand_in->unprovable = true;
    return;
  }
  if (!d->need_2nd_expansion) {
    const char* pct = std::strchr(text, '%');
    std::size_t textlen = std::strlen(text);
    std::size_t dirlen = pct != nullptr && add_dir ? s.pathdir.size() : 0;
    std::size_t len = pct == nullptr ? textlen : dirlen + textlen - 1 + stemlen;
    char* name = s.work->names.alloc(len + 1);
    if (pct == nullptr) {
      std::memcpy(name, text, textlen);
    } else {
      std::size_t before = static_cast<std::size_t>(pct - text);
      char* p = name;
      std::memcpy(p, s.pathdir.data(), dirlen);
      p += dirlen;
      std::memcpy(p, text, before);
      p += before;
      std::memcpy(p, stem, stemlen);
      p += stemlen;
      std::memcpy(p, pct + 1, textlen - before - 1);
    }
    name[len] = '\0';
    // Most candidates are tried and dropped: keeping them out of the string
    // cache until a rule is chosen spares it a string per try.  Where the
    // cache folds case it would respell the name, which the trace shows.
    if ((!case_blind_names || !ISDB(DBG_IMPLICIT)) &&
        plain_name(s, name, len, text, textlen, pct != nullptr)) {
      out.push_back({name, d->ignore_mtime != 0});
      return;
    }
    if (stand_in != nullptr) {
      stand_in->unprovable = true;
      return;
    }
    char* p = name;
    take_names(static_cast<dep*>(parse_file_seq(&p, sizeof(dep), SC_END, nullptr, PARSEFS_NONE)),
               d->ignore_mtime != 0, out);
    return;
  }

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
    take_names(static_cast<dep*>(parse_file_seq(&p, sizeof(dep), order_only ? SC_END : (SC_BAR | SC_END),
                                                prefix, PARSEFS_NONE)),
               order_only, out);
    if (!order_only && *p == '|') {
      order_only = true;
      ++p;
      take_names(static_cast<dep*>(parse_file_seq(&p, sizeof(dep), SC_END, prefix, PARSEFS_NONE)), true,
                 out);
    }
  }
}

// Target TI of rule R, tried against the name: if it matches, it joins the
// rules to try.
void match_target(search& s, rule* r, unsigned int ti) {
  const char* target = r->targets[ti];
  const char* suffix = r->suffixes[ti];
  // Match-anything rules make no intermediate files.
  if (s.recursions > 0 && is_match_anything(target) && !r->terminal) return;
  if (stand_in != nullptr && !stand_in_match_decided(s.filename, s.namelen, s.lastslash, r, ti)) {
    stand_in->unprovable = true;
    return;
  }
  if (r->lens[ti] > s.namelen) return;

  std::size_t plen = static_cast<std::size_t>(suffix - target) - 1;  // text before `%`
  // The suffix first, from its last byte: nearly every rule fails there.
  std::size_t slen = r->lens[ti] - plen - 1;
  const char* tail = s.filename + s.namelen - slen;
  if (slen != 0 && (tail[slen - 1] != suffix[slen - 1] || std::memcmp(tail, suffix, slen) != 0))
    return;
  std::size_t stemlen = s.namelen - r->lens[ti] + 1;
  bool check_lastslash = s.lastslash != nullptr && !pattern_has_dir(target);
  if (check_lastslash) {
    if (s.pathlen > stemlen) return;
    stemlen -= s.pathlen;
    if (std::memcmp(target, s.lastslash + 1, plen) != 0) return;
  } else if (std::memcmp(target, s.filename, plen) != 0) {
    return;
  }

  if (!is_match_anything(target)) s.specific_rule_matched = true;
  // A suffix-only rule has done its part by matching.
  if (r->deps == nullptr && r->cmds == nullptr) return;

  std::vector<tryrule>& tryrules = s.work->tryrules;
  tryrules.push_back({r, ti, stemlen + (check_lastslash ? s.pathlen : 0),
                      static_cast<unsigned int>(tryrules.size()), check_lastslash});
}

// A rule that may make the name now: one with a recipe (or no
// prerequisites) that is not already in use further up the search.
bool rule_usable(const rule* r) { return !(r->deps != nullptr && r->cmds == nullptr) && !r->in_use; }

// The rules whose target patterns match the name, shortest stem first.
void collect_matching_rules(search& s, unsigned int depth) {
  if (ISDB(DBG_IMPLICIT)) {
    // Every rule in use is reported, so the whole list is walked.
    for (rule* r = pattern_rules; r != nullptr; r = r->next) {
      // A rule with prerequisites but no recipe only cancels a built-in one.
      if (r->deps != nullptr && r->cmds == nullptr) continue;
      if (r->in_use) {
        DBS(DBG_IMPLICIT, ("Avoiding implicit rule recursion.\n"));
        continue;
      }
      for (unsigned int ti = 0; ti < r->num; ++ti) match_target(s, r, ti);
    }
  } else {
    unsigned char last = s.namelen != 0 ? static_cast<unsigned char>(s.filename[s.namelen - 1]) : 0;
    // The byte the name ends in picks the rules: the wild byte hides it.
    if (stand_in != nullptr && last == static_cast<unsigned char>(WILD)) {
      stand_in->unprovable = true;
      return;
    }
    for (const target_ref& t : targets_by_suffix.ending_in(last, s.recursions > 0))
      if (rule_usable(t.r)) match_target(s, t.r, t.ti);
  }

  // Stable by stem length: equal stems keep rule order.  The lists are
  // short and nearly sorted.
  std::vector<tryrule>& v = s.work->tryrules;
  for (std::size_t i = 1; i < v.size(); ++i) {
    tryrule t = v[i];
    std::size_t j = i;
    for (; j > 0 && v[j - 1].stemlen > t.stemlen; --j) v[j] = v[j - 1];
    v[j] = t;
  }

  // Names with a known suffix are not made by non-terminal match-anything
  // rules.
  if (s.specific_rule_matched)
    for (tryrule& t : v) {
      if (t.rule->terminal) continue;
      for (unsigned int j = 0; j < t.rule->num; ++j)
        if (is_match_anything(t.rule->targets[j])) {
          t.rule = nullptr;
          break;
        }
    }
}

// Is NAME an explicit prerequisite of the file searched for?
bool explicit_prereq(const file* f, const char* name) {
  for (const dep* fd = f->deps; fd != nullptr; fd = fd->next)
    if (std::strcmp(dep_name(fd), name) == 0) return true;
  return false;
}

// Try the prerequisites of rule T for the stem in STEM_STR: true when each
// exists, ought to exist, or (with INTERMED_OK) can be made by a rule of its
// own.  Their names are appended to the deplist; *INTERMEDIATE is the spare
// record for an intermediate file.
bool rule_prereqs_ok(search& s, tryrule& t, const char* stem, std::size_t stemlen,
                     bool intermed_ok, unsigned int depth, struct file** intermediate) {
  rule* r = t.rule;
  struct file* file = s.file;
  std::vector<patdeps>& deplist = s.work->deplist;
  std::vector<candidate>& names = s.work->candidates;
  bool star_defined = false;

  for (const dep* rd = r->deps; rd != nullptr; rd = rd->next) {
    names.clear();
    expand_prereq(s, rd, stem, stemlen, t.checked_lastslash, &star_defined, names);
    if (stand_in != nullptr && stand_in->unprovable) return false;
    // A nested search works in a scratch of its own: the list stays valid
    // across the recursion below.
    for (std::size_t ci = 0; ci < names.size(); ++ci) {
      const char* name = names[ci].name;
      bool is_rule = std::strcmp(name, rd->name) == 0;

      dir_entry_probe probe{};
      if (stand_in == nullptr)
        probe_dir_entry(name, &probe);
      else if (stand_in_marked(name))
        probe.state = dir_entry_probe::impossible;
      if (probe.state == dir_entry_probe::impossible) {
        if (is_rule)
          DBS(DBG_IMPLICIT, ("Rejecting impossible rule prerequisite '%s'.\n", name));
        else
          DBS(DBG_IMPLICIT, ("Rejecting impossible implicit prerequisite '%s'.\n", name));
        t.rule = nullptr;
        return false;
      }

      deplist.push_back({name, nullptr, nullptr, names[ci].ignore_mtime});
      if (deplist.size() > max_pattern_deps) max_pattern_deps = static_cast<unsigned int>(deplist.size());
      if (is_rule)
        DBS(DBG_IMPLICIT, ("Trying rule prerequisite '%s'.\n", name));
      else
        DBS(DBG_IMPLICIT, ("Trying implicit prerequisite '%s'.\n", name));

      if (stand_in != nullptr) {
        if (!stand_in_absent(name)) {
          stand_in->unprovable = true;
          return false;
        }
      } else {
        if (explicit_prereq(file, name)) continue;
        if (probe.state == dir_entry_probe::listed || lookup_probed_file(probe) != nullptr ||
            probe_file_exists(probe))
          continue;

        if (const char* vname = vpath_search(name, nullptr, nullptr, nullptr)) {
          DBS(DBG_IMPLICIT, ("Found prerequisite '%s' as VPATH '%s'\n", name, vname));
          continue;
        }
      }

      if (!intermed_ok) return false;

      DBS(DBG_IMPLICIT, ("Looking for a rule with intermediate file '%s'.\n", name));
      if (*intermediate == nullptr)
        *intermediate = static_cast<struct file*>(xcalloc(sizeof(struct file)));
      else
        std::memset(*intermediate, 0, sizeof(struct file));
      // The provisional record may be entered as a file: its name is kept.
      if (stand_in == nullptr) name = strcache_add(name);
      deplist.back().name = name;
      (*intermediate)->name = name;
      if (pattern_search(*intermediate, 0, depth + 1, s.recursions + 1)) {
        patdeps& pd = deplist.back();
        pd.pattern = (*intermediate)->name;
        (*intermediate)->name = name;
        pd.file = *intermediate;
        *intermediate = nullptr;
        continue;
      }
      free_provisional(*intermediate);
      if (stand_in != nullptr) {
        // Marks made deeper down would depend on which names a real search
        // finds impossible on its way: only the search's own are replayed.
        if (s.recursions > 0)
          stand_in->unprovable = true;
        else
          stand_in->impossible.emplace_back(name);
        return false;
      }
      file_impossible(name);
      return false;
    }
  }
  return true;
}

// Try the matching rules, those whose prerequisites are at hand first, then
// (INTERMED_OK) those that need intermediate files.  Returns the rule found.
const tryrule* find_rule(search& s, unsigned int depth) {
  struct file* file = s.file;
  std::vector<patdeps>& deplist = s.work->deplist;
  struct file* intermediate_file = nullptr;
  char stem_str[MAX_STEM + 1];
  const tryrule* found = nullptr;

  for (int intermed_ok = 0; intermed_ok < 2 && found == nullptr; ++intermed_ok) {
    for (tryrule& t : s.work->tryrules) {
      rule* r = t.rule;
      if (r == nullptr) continue;
      if (intermed_ok && r->terminal) continue;
      if (stand_in != nullptr && stand_in->unprovable) break;

      const char* stem = s.filename + (r->suffixes[t.matches] - r->targets[t.matches]) - 1;
      std::size_t stemlen = s.namelen - r->lens[t.matches] + 1;
      if (t.checked_lastslash) {
        stem += s.pathlen;
        stemlen -= s.pathlen;
        if (s.pathdir.empty()) s.pathdir.assign(s.filename, s.pathlen);
      }

      if (stemlen > MAX_STEM) {
        DBS(DBG_IMPLICIT, ("Stem too long: '%.*s'.\n", static_cast<int>(stemlen), stem));
        continue;
      }
      DBS(DBG_IMPLICIT, ("Trying pattern rule with stem '%.*s'.\n", static_cast<int>(stemlen), stem));
      std::memcpy(stem_str, stem, stemlen);
      stem_str[stemlen] = '\0';
      if (stand_in != nullptr && stemlen > stand_in->longest_stem) stand_in->longest_stem = stemlen;

      if (r->deps == nullptr) {
        found = &t;
        break;
      }

      // $* of the prerequisites.  Under second expansion an error can stop
      // the run inside their expansion and leave the stem behind for the
      // check of the data base on the way out, which wants it cached like
      // every name a file record carries; otherwise the buffer will do.
      file->stem = second_expansion && stand_in == nullptr ? strcache_add(stem_str) : stem_str;
      r->in_use = 1;
      const std::size_t first_dep = deplist.size();
      const name_arena::mark names_mark = s.work->names.here();
      bool ok = rule_prereqs_ok(s, t, stem, stemlen, intermed_ok != 0, depth, &intermediate_file);
      file->stem = nullptr;
      r->in_use = 0;
      if (ok) {
        found = &t;
        break;
      }
      for (std::size_t i = first_dep; i < deplist.size(); ++i)
        if (deplist[i].file != nullptr) discard_provisional(deplist[i].file);
      deplist.resize(first_dep);
      s.work->names.release(names_mark);
    }
  }

  if (intermediate_file != nullptr) discard_provisional(intermediate_file);
  return found;
}

// Enter the intermediate file PAT found for a prerequisite, from its
// provisional record.
void enter_intermediate(const patdeps& pat) {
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

// Give the file the rule found: its prerequisites, stem, recipe and the
// rule's other targets.
void apply_rule(search& s, const tryrule& found) {
  struct file* file = s.file;
  rule* r = found.rule;
  const char* target = r->targets[found.matches];
  if (s.recursions > 0) file->name = target;  // the caller restores the name

  // Walking backwards leaves the prerequisites in rule order, ahead of the
  // file's own.
  std::vector<patdeps>& deplist = s.work->deplist;
  for (std::size_t i = deplist.size(); i-- > 0;) {
    patdeps& pat = deplist[i];
    if (pat.file != nullptr) enter_intermediate(pat);

    dep* d = alloc_dep();
    d->ignore_mtime = pat.ignore_mtime;
    const char* s_name = strcache_add(pat.name);
    if (s.recursions > 0) {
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

  std::size_t pathlen = found.checked_lastslash ? s.pathlen : 0;
  std::size_t stemlen = found.stemlen - pathlen;
  const char* stem = s.filename + (r->suffixes[found.matches] - target) - 1 + pathlen;
  if (found.checked_lastslash) {
    std::string full(s.filename, pathlen);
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
      if (i == found.matches) continue;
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
}

int pattern_search(file* file, int archive, unsigned int depth, unsigned int recursions) {
  scratch_lease work;
  search s{};
  s.file = file;
  s.recursions = recursions;
  s.work = work.get();
  // The text matched: the name, or in archive mode its `(member)` part.
  s.filename = archive ? std::strchr(file->name, '(') : file->name;
  s.namelen = std::strlen(s.filename);
  s.name_plain = no_special(s.filename, s.namelen);

  // The directory part is set aside while matching patterns that have none.
  const char* filename = s.filename;
  if (!archive && !ar_name(filename)) {
    const char* lastslash = nullptr;
    for (const char* p = filename; *p; ++p)
      if (*p == '/' || (dos_paths && *p == '\\')) lastslash = p;
    if (lastslash == nullptr && dos_paths && filename[0] != '\0' && filename[1] == ':')
      lastslash = filename + 1;
    if (lastslash != nullptr && lastslash[1] == '\0') lastslash = nullptr;
    s.lastslash = lastslash;
  }
  s.pathlen = s.lastslash ? static_cast<std::size_t>(s.lastslash - filename) + 1 : 0;

  collect_matching_rules(s, depth);
  if (s.work->tryrules.empty() || (stand_in != nullptr && stand_in->unprovable)) return 0;
  const tryrule* found = find_rule(s, depth);
  if (found == nullptr) return 0;
  if (stand_in != nullptr) {
    // A stand-in proves failures only.
    stand_in->unprovable = true;
    for (const patdeps& pd : s.work->deplist)
      if (pd.file != nullptr) discard_provisional(pd.file);
    return 0;
  }
  apply_rule(s, *found);
  return 1;
}

// What a stand-in search proved of the names it stands for, and what the
// proof read.
struct proven_failure {
  bool proved = false;
  std::uint64_t rules_generation = 0;
  std::uint64_t files_generation = 0;
  std::vector<dir_names_stamp> dirs;
  std::vector<std::string> impossible;
  std::size_t longest_stem = 0;
};

// By stand-in name: the directory, the wild byte, the last component's
// tail from its last dot.
std::unordered_map<std::string, proven_failure> proven_failures;

bool proof_current(const proven_failure& p) {
  if (p.rules_generation != pattern_rules_generation ||
      p.files_generation != file_table_names_generation())
    return false;
  for (const dir_names_stamp& d : p.dirs)
    if (!dir_names_unchanged(d)) return false;
  return true;
}

void prove(const std::string& name, proven_failure& p, unsigned int depth) {
  stand_in_run run;
  struct file f{};
  f.name = f.hname = name.c_str();
  stand_in = &run;
  pattern_search(&f, 0, depth, 0);
  stand_in = nullptr;
  p.proved = !run.unprovable;
  p.rules_generation = pattern_rules_generation;
  p.files_generation = file_table_names_generation();
  p.dirs = std::move(run.dirs);
  p.impossible = std::move(run.impossible);
  p.longest_stem = run.longest_stem;
}

// Is the search for FILE proved to fail?  Then what it would leave behind,
// the intermediate names it found impossible, is recorded as it would.
// The search runs whole wherever it is watched (debug output, the data
// base) or where names fold case.
bool known_to_fail(struct file* file, unsigned int depth) {
  if (case_blind_names || ISDB(DBG_IMPLICIT) || print_data_base_flag) return false;
  if (scratch_depth != 0 || file->deps != nullptr || vpath_defined()) return false;

  // The stand-in keeps the directory and the tail from the last dot; the
  // part before the dot is the run the wild byte stands for.
  const std::string_view name(file->name);
  if (!no_special(name.data(), name.size()) || name.find(WILD) != std::string_view::npos) return false;
  const std::size_t slash = name.rfind('/');
  const std::size_t base = slash == std::string_view::npos ? 0 : slash + 1;
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot <= base || name[base] == '~') return false;
  const std::string_view run = name.substr(base, dot - base);

  // Names of one shape come in runs: the last proof is tried first.
  static std::string key;
  static proven_failure* last = nullptr;
  const std::string_view tail = name.substr(dot);
  if (last == nullptr || key.size() != base + 1 + tail.size() || key[base] != WILD ||
      std::memcmp(key.data(), name.data(), base) != 0 ||
      std::memcmp(key.data() + base + 1, tail.data(), tail.size()) != 0) {
    key.assign(name.substr(0, base));
    key += WILD;
    key.append(tail);
    last = &proven_failures[key];
  }
  proven_failure& p = *last;
  if (!proof_current(p)) prove(key, p, depth);
  if (!p.proved || (p.longest_stem != 0 && p.longest_stem - 1 + run.size() > MAX_STEM)) return false;

  static std::string mark;
  for (const std::string& m : p.impossible) {
    const std::size_t w = m.find(WILD);
    mark.resize(m.size() - 1 + run.size());
    char* out = mark.data();
    std::memcpy(out, m.data(), w);
    std::memcpy(out + w, run.data(), run.size());
    std::memcpy(out + w + run.size(), m.data() + w + 1, m.size() - w - 1);
    file_impossible_copy(mark.c_str());
  }
  return true;
}

}  // namespace

int try_implicit_rule(file* file, unsigned int depth) {
  DBF(DBG_IMPLICIT, "Looking for an implicit rule for '%s'.\n");
  if (known_to_fail(file, depth)) return 0;
  if (pattern_search(file, 0, depth, 0)) return 1;
  if (ar_name(file->name)) {
    DBF(DBG_IMPLICIT, "Looking for archive-member implicit rule for '%s'.\n");
    if (pattern_search(file, 1, depth, 0)) return 1;
  }
  return 0;
}

}  // namespace vorn
