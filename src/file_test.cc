/*
 * Exercises the table of file records: entering, looking up, moving and merging them, splitting
 * prerequisite lists, filling automatic variables, deleting intermediate files and packing
 * timestamps into one number. The FileDb fixture sets up process-wide tables once and offers
 * helpers that enter a record or build a dependency node; Intermediates extends it with real files
 * in the temporary directory. Records stay in the tables after a test ends, so a test must use
 * fresh names and must undo on its records whatever a later scan of the table would trip over. The
 * tests that change global switches set them just around the call they study and put them back
 * before checking the results. The timestamp tests need no fixture, as they work on plain values.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdint>
#include <ctime>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "commands.h"
#include "dep.h"
#include "filedef.h"
#include "makeint.h"
#include "os.h"
#include "test_support.h"
#include "variable.h"

namespace vorn {

// Each test uses names of its own, as the tables outlive it.
void init_file_tables_for_tests() {
  // A function-local static runs its initialiser once per process, so several suites can call this
  // function and the tables are still built a single time. The string cache has to exist before a
  // test calls strcache_add.
  static const bool ready = [] {
    initialize_stopchar_map();
    strcache_init();
    init_hash_files();
    hash_init_directories();
    return true;
  }();
  (void)ready;
}

namespace {

// The helpers are static because the state they work on is the global table, not the fixture
// object. A new fixture object per test therefore gives no fresh table.
class FileDb : public ::testing::Test {
 protected:
  // Intermediates inherits this, so it runs again for that suite; the guard inside the called
  // function makes the second run do nothing.
  static void SetUpTestSuite() { init_file_tables_for_tests(); }

  // The name goes through the string cache first, because records keep the pointer and names are
  // expected to be cached strings, as the verify test below shows.
  static file* enter(const char* name) { return enter_file(strcache_add(name)); }

  // The node comes back unattached: the caller links it into a deps or also_make chain.
  static dep* prereq(file* f, bool order_only = false) {
    dep* d = alloc_dep();
    d->file = f;
    d->ignore_mtime = order_only;
    return d;
  }
};

// Only a leading "./", with the slashes after it, is dropped: ".//norm.c" finds norm.c, while the
// "./" inside "x/./norm.c" stays and finds nothing. When the stripping would leave no name at all,
// as with ".//", the lookup answers with the record for "./".
TEST_F(FileDb, LookupNormalisesLeadingDotSlash) {
  file* plain = enter("norm.c");
  file* dot = enter("./");

  struct {
    const char* name;
    file* expected;
  } cases[] = {
      {"norm.c", plain},
      {"./norm.c", plain},
      {".//norm.c", plain},
      {"././/norm.c", plain},
      {"./", dot},
      {".//", dot},
      {"x/./norm.c", nullptr},
      // Backslash separates and case is folded only on the Windows build.
      {".\\norm.c", dos_paths ? plain : nullptr},
      {"NORM.C", case_blind_names ? plain : nullptr},
  };
  for (const auto& c : cases) EXPECT_EQ(lookup_file(c.name), c.expected) << c.name;
}

TEST_F(FileDb, EnterReturnsTheRecordUnlessDoubleColon) {
  file* f = enter("enter.o");
  EXPECT_EQ(f->name, f->hname);
  EXPECT_EQ(f->last, f);
  EXPECT_EQ(f->update_status, us_none);
  // Set by hand so that the next enter of the same name has something to clear; the same record
  // must come back with the flag off.
  f->builtin = 1;
  EXPECT_EQ(enter("enter.o"), f);
  EXPECT_FALSE(f->builtin);

  // The reader marks the first entry of a double-colon target as its own.
  file* first = enter("dc.o");
  // This self-pointer is what makes the next two enters create new records. Without it they would
  // return the first one, as happened with enter.o above.
  first->double_colon = first;
  file* second = enter("dc.o");
  file* third = enter("dc.o");
  EXPECT_NE(second, first);
  // The table holds just the head of the chain. The later entries are reached from it through
  // prev, which here runs in order of entry, first to second to third, while last on the head
  // points at the tail.
  EXPECT_EQ(lookup_file("dc.o"), first);
  EXPECT_EQ(first->prev, second);
  EXPECT_EQ(second->prev, third);
  EXPECT_EQ(third->prev, nullptr);
  EXPECT_EQ(first->last, third);
  EXPECT_EQ(second->double_colon, first);
  EXPECT_EQ(third->double_colon, first);
}

TEST_F(FileDb, RehashOntoAFreeNameMovesTheRecord) {
  file* f = enter("move-src");
  // Moving changes the key, hname, and leaves name alone; rename_file below changes both. Code
  // that needs the name as written must read name, and code that needs the table key must read
  // hname.
  rehash_file(f, strcache_add("dir/move-src"));
  EXPECT_EQ(lookup_file("move-src"), nullptr);
  EXPECT_EQ(lookup_file("dir/move-src"), f);
  // The search-path name stays provisional until renamed.
  EXPECT_STREQ(f->name, "move-src");
  EXPECT_STREQ(f->hname, "dir/move-src");

  file* g = enter("ren-src");
  rename_file(g, strcache_add("dir/ren-src"));
  EXPECT_STREQ(g->name, "dir/ren-src");
  EXPECT_EQ(lookup_file("dir/ren-src"), g);
}

// A class of names: the one \x01 byte of the pattern stands for one or
// more bytes of the last component.
TEST_F(FileDb, ShapesAnswerForClassesOfNamesAndFollowNewNames) {
  enter("shapes/src/one.c");
  enter("shapes/src/two.c");
  // The dot after \x01 also ends the escape. A hex escape takes in as many hex digits as follow,
  // so a pattern with a letter from a to f right after the byte would need its literal split in
  // two.
  EXPECT_TRUE(file_table_may_hold("shapes/src/\x01.c", '\x01'));
  EXPECT_TRUE(file_table_may_hold("shapes/src/o\x01", '\x01'));
  EXPECT_FALSE(file_table_may_hold("shapes/src/\x01.y", '\x01'));
  EXPECT_FALSE(file_table_may_hold("shapes/src/s.\x01", '\x01'));
  EXPECT_FALSE(file_table_may_hold("shapes/other/\x01.c", '\x01'));
  // The wild byte does not cross a slash: shapes/src/one.c would fit this pattern if "src/one"
  // could stand for it.
  EXPECT_FALSE(file_table_may_hold("shapes/\x01.c", '\x01'));

  // A name entered later, and a name a record is moved to, join the
  // classes they fall in, and the change shows in the generation.
  std::uint64_t before = file_table_names_generation();
  // The same pattern was answered false a few lines up, so an answer remembered from then must not
  // survive this new name. The generation is read before the change, to have a value to compare
  // with.
  enter("shapes/src/two.y");
  EXPECT_TRUE(file_table_may_hold("shapes/src/\x01.y", '\x01'));
  EXPECT_NE(file_table_names_generation(), before);
  before = file_table_names_generation();
  // The new name falls in the class "s." plus anything, with "one.c" in place of the wild byte;
  // that class was empty until now.
  rename_file(enter("shapes-move"), strcache_add("shapes/src/s.one.c"));
  EXPECT_TRUE(file_table_may_hold("shapes/src/s.\x01", '\x01'));
  EXPECT_NE(file_table_names_generation(), before);
}

TEST_F(FileDb, RehashMergesIntoAnExistingRecord) {
  file* dst = enter("merge/dst");
  file* src = enter("merge-src");
  file* a = enter("merge-a");
  file* b = enter("merge-b");
  // Each side gets different values, so that the checks after the merge can tell where a result
  // came from: deps from both, phony and precious from src, updated from dst.
  dst->deps = prereq(a);
  src->deps = prereq(b, true);
  dst->last_mtime = 100;
  src->last_mtime = 200;
  src->mtime_before_update = 150;
  src->phony = 1;
  src->precious = 1;
  dst->updated = 1;

  // The destination's own key is passed, so the name is taken already and the two records are
  // merged instead of src being moved.
  rehash_file(src, dst->hname);

  // The source record is not in the table any more but still forwards, so code holding an old
  // pointer must go through follow_renamed to reach the live record.
  EXPECT_EQ(src->renamed, dst);
  EXPECT_EQ(follow_renamed(src), dst);
  EXPECT_EQ(lookup_file("merge-src"), nullptr);
  EXPECT_EQ(lookup_file("merge/dst"), dst);
  ASSERT_NE(dst->deps, nullptr);
  // The destination's prerequisites come first and the source's are appended: a, then b.
  EXPECT_EQ(dst->deps->file, a);
  ASSERT_NE(dst->deps->next, nullptr);
  EXPECT_EQ(dst->deps->next->file, b);
  // The source is the newer of the two, 200 against 100, and the destination ends with its time
  // and with its mtime_before_update of 150.
  EXPECT_EQ(dst->last_mtime, 200u);
  EXPECT_EQ(dst->mtime_before_update, 150u);
  EXPECT_TRUE(dst->phony && dst->precious && dst->updated);

  // A record already merged forwards to its destination.
  file* other = enter("merge-other");
  rehash_file(src, strcache_add("merge-other"));
  EXPECT_EQ(dst->renamed, other);
}

TEST_F(FileDb, CompetingRecipesKeepTheDestinationsAndExplain) {
  // The records outlive the test: so must their recipes.
  static char src_text[] = "echo src\n";
  static char dst_text[] = "echo dst\n";
  static commands src_cmds{};
  src_cmds.fileinfo = {"Makefile", 7};
  src_cmds.commands = src_text;
  static commands dst_cmds{};
  dst_cmds.fileinfo = {"other.mk", 3};
  dst_cmds.commands = dst_text;

  file* dst = enter("recipe/dst");
  file* src = enter("recipe-src");
  dst->cmds = &dst_cmds;
  src->cmds = &src_cmds;

  ::testing::internal::CaptureStderr();
  rehash_file(src, dst->hname);
  const std::string err = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(dst->cmds, &dst_cmds);
  EXPECT_EQ(err,
            "Makefile:7: Recipe was specified for file 'recipe-src' at other.mk:3,\n"
            "Makefile:7: but 'recipe-src' is now considered the same file as 'recipe/dst'.\n"
            "Makefile:7: Recipe for 'recipe/dst' will be ignored in favor of the one for "
            "'recipe-src'.\n");

  // A recipe meets an empty destination: it simply moves.
  file* dst2 = enter("recipe/dst2");
  file* src2 = enter("recipe-src2");
  src2->cmds = &src_cmds;
  rehash_file(src2, dst2->hname);
  EXPECT_EQ(dst2->cmds, &src_cmds);
}

TEST_F(FileDb, RehashRefusesToMixColonKinds) {
  // EXPECT_EXIT runs its block in a child process, since the refusal ends the program with status
  // 2. The records entered in the block therefore never reach this process's table. One side is
  // made double-colon by pointing at itself, the other single-colon by is_target.
  EXPECT_EXIT(
      {
        file* dst = enter("colon/dst");
        dst->double_colon = dst;
        file* src = enter("colon-src");
        src->is_target = 1;
        rehash_file(src, dst->hname);
      },
      ::testing::ExitedWithCode(2), "can't rename single-colon 'colon-src' to double-colon");
  EXPECT_EXIT(
      {
        file* dst = enter("colon/dst2");
        dst->is_target = 1;
        file* src = enter("colon-src2");
        src->double_colon = src;
        rehash_file(src, dst->hname);
      },
      ::testing::ExitedWithCode(2), "can't rename double-colon 'colon-src2' to single-colon");
}

TEST_F(FileDb, VerifyReportsNamesOutsideTheCache) {
  file* f = enter("verify.o");
  // A plain array has an address the string cache never handed out, although its text equals what
  // a cached stem would hold. The check is about the address, not the text.
  static char loose_stem[] = "verify";
  dep* d = prereq(enter("verify.c"));
  static char loose_name[] = "verify.h";
  dep* pending = alloc_dep();
  pending->name = loose_name;  // awaiting secondary expansion: owned text
  pending->need_2nd_expansion = 1;
  d->next = pending;
  f->deps = d;
  f->stem = loose_stem;

  // Other suites' records may share the table: look for ours only.
  auto report = [] {
    ::testing::internal::CaptureStderr();
    verify_file_data_base();
    return ::testing::internal::GetCapturedStderr();
  };
  const std::string rec = "make: verify.o: Field 'stem' not cached: verify\n";
  const std::string pre = "make: verify.c: Field 'stem' not cached: verify\n";
  std::string err = report();
  EXPECT_NE(err.find(rec), std::string::npos) << err;
  // At this point the prerequisite has no stem, so it must not be reported, and neither must the
  // pending one, whose name is allowed to be loose.
  EXPECT_EQ(err.find(pre), std::string::npos) << err;
  EXPECT_EQ(err.find("verify.h"), std::string::npos) << err;

  d->stem = loose_stem;
  err = report();
  // Searching for the two lines joined also fixes their order: the record's own line, directly
  // followed by the one for its prerequisite.
  EXPECT_NE(err.find(rec + pre), std::string::npos) << err;

  // The record stays in the table, so a cached stem is put back to keep later scans quiet, and
  // deps is cleared before the chain is freed so that the record does not point at released nodes.
  f->stem = d->stem = strcache_add("verify");
  f->deps = nullptr;
  free_dep_chain(d);
}

TEST_F(FileDb, CommandStateReachesEveryFileMadeTogether) {
  file* main_file = enter("state.tab.c");
  file* header = enter("state.tab.h");
  main_file->also_make = prereq(header);
  // The state is set on one record and spreads along also_make to the other file the same recipe
  // makes.
  set_command_state(main_file, cs_running);
  EXPECT_EQ(main_file->command_state, cs_running);
  EXPECT_EQ(header->command_state, cs_running);
}

// The automatic variables are the same whether the prerequisites' names
// are strings of the cache, compared by address, or loose text equal to
// them, compared by text.
TEST_F(FileDb, AutomaticListsNameEachPrerequisiteOnce) {
  // In the third row am.h is both normal and order-only, so it is left out of the bar list and
  // just an.h remains there. In the fourth al.h is order-only first and normal later, and normal
  // still wins. In the last, lib.a(al.o) and al.o both print as al.o but are different
  // prerequisites, so the caret list shows al.o twice; its loose duplicate is dropped.
  struct {
    std::vector<std::string> names;  // "~" first: loose text; "|": order-only
    const char* caret;
    const char* plus;
    const char* bar;
  } cases[] = {
      {{"al.h", "am.h", "al.h"}, "al.h am.h", "al.h am.h al.h", ""},
      {{"al.h", "~al.h", "am.h"}, "al.h am.h", "al.h al.h am.h", ""},
      {{"~am.h", "~am.h", "|am.h", "|an.h"}, "am.h", "am.h am.h", "an.h"},
      {{"|al.h", "~al.h", "|an.h", "an.h"}, "al.h an.h", "al.h an.h", ""},
      {{"lib.a(al.o)", "~lib.a(al.o)", "al.o"}, "al.o al.o", "al.o al.o al.o", ""},
  };
  file* f = enter("autolists.o");
  // Gives the record the variable set that set_file_variables fills and the lookup below reads.
  initialize_file_variables(f, 0);
  std::vector<std::string> loose;
  // The nodes keep c_str() pointers into these strings, and growing the vector would move short
  // strings and leave those pointers dangling. The rows use five loose names in total, so 16 is
  // enough; raise it if rows are added beyond that.
  loose.reserve(16);
  for (const auto& c : cases) {
    // Holds the address of the link to fill next, so the first node goes into f->deps and later
    // ones into the previous node's next, with no special case for an empty chain.
    dep** tail = &f->deps;
    for (std::string n : c.names) {
      // The bar is removed before the tilde is looked for, so a name that needs both marks is
      // written with the bar first.
      bool order_only = n[0] == '|';
      if (order_only) n.erase(0, 1);
      dep* d = alloc_dep();
      if (n[0] == '~') {
        d->name = loose.emplace_back(n.substr(1)).c_str();
      } else {
        d->file = enter(n.c_str());
      }
      d->ignore_mtime = order_only;
      *tail = d;
      tail = &d->next;
    }
    // The variables are computed from the chain as it stands now, so it must be complete before
    // this call.
    set_file_variables(f);
    auto value = [&](const char* name) {
      variable* v = lookup_variable_in_set(name, 1, f->variables->set);
      // A variable that was never set shows as "(none)", which keeps it apart from one set to the
      // empty string, as the bar list is in several rows.
      return std::string(v != nullptr ? v->value : "(none)");
    };
    EXPECT_EQ(value("^"), c.caret) << c.names.front();
    EXPECT_EQ(value("+"), c.plus) << c.names.front();
    EXPECT_EQ(value("|"), c.bar) << c.names.front();
    free_dep_chain(f->deps);
    f->deps = nullptr;
  }
}

// Prerequisite names of CHAIN as "name" or "|name" (order-only).
std::vector<std::string> names_of(const dep* chain) {
  std::vector<std::string> out;
  // dep_name serves nodes that carry only a name as well as those that point at a record, so this
  // works both before and after enter_prereqs.
  for (const dep* d = chain; d != nullptr; d = d->next)
    out.push_back(std::string(d->ignore_mtime ? "|" : "") + dep_name(d));
  return out;
}

TEST_F(FileDb, SplitPrereqsMakesEverythingAfterTheBarOrderOnly) {
  // The bar needs no blanks around it: "y|z" gives y and an order-only z. Written as "\|" it is
  // part of the name and the backslash goes. A bar with nothing after it adds no node, and a blank
  // text gives an empty chain.
  struct {
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"a b | c d", {"a", "b", "|c", "|d"}},
      {"| c", {"|c"}},
      {"a |", {"a"}},
      {"  ", {}},
      {"./x  y|z", {"x", "y", "|z"}},
      {"a\\|b c", {"a|b", "c"}},
  };
  for (const auto& c : cases) {
    // The parser takes a writable char pointer, so each row works on its own copy and not on the
    // literal.
    std::string text = c.text;
    dep* chain = split_prereqs(text.data());
    EXPECT_EQ(names_of(chain), c.expected) << c.text;
    free_dep_chain(chain);
  }
}

TEST_F(FileDb, EnterPrereqsPutsTheStemInPlaceOfThePercent) {
  // In "\%x%.c" the escaped percent loses its backslash and stays, and the next one takes the
  // stem: "%xst3.c". With an empty stem, "%.c" turns into ".c", but a bare "%" would turn into an
  // empty name and is dropped, so "%" alone gives an empty chain.
  struct {
    const char* text;
    const char* stem;
    std::vector<std::string> expected;
  } cases[] = {
      {"%.c lib/%_x.h plain", "st1", {"st1.c", "lib/st1_x.h", "plain"}},
      {"a%b%c", "st2", {"ast2b%c"}},               // only the first percent
      {"\\%x%.c", "st3", {"%xst3.c"}},            // an escaped one is literal
      {"% %.c | %.d", "", {".c", "|.d"}},          // an empty stem drops a bare %
      {"%", "", {}},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    // Cached because the nodes keep this very pointer, which the address comparison below relies
    // on. An empty stem is still a stem; a null one turns substitution off.
    const char* stem = strcache_add(c.stem);
    dep* chain = enter_prereqs(split_prereqs(text.data()), stem);
    EXPECT_EQ(names_of(chain), c.expected) << c.text;
    for (const dep* d = chain; d != nullptr; d = d->next) {
      // Entering swaps the text for a record: name is cleared, file is set, and that record is the
      // one the table finds under its name.
      EXPECT_EQ(d->name, nullptr);
      ASSERT_NE(d->file, nullptr);
      EXPECT_EQ(lookup_file(d->file->name), d->file);
      EXPECT_EQ(d->stem, stem);
      EXPECT_FALSE(d->staticpattern);
    }
    free_dep_chain(chain);
  }

  // Without a stem the names are entered as they are, through the
  // normalising lookup.
  file* known = enter("ep-known.c");
  std::string text = "ep-known.c ep-new%.c";
  dep* chain = enter_prereqs(split_prereqs(text.data()), nullptr);
  // An assertion that stops the test, because the next lines dereference the chain.
  ASSERT_EQ(names_of(chain), (std::vector<std::string>{"ep-known.c", "ep-new%.c"}));
  EXPECT_EQ(chain->file, known);
  EXPECT_EQ(chain->stem, nullptr);
  free_dep_chain(chain);
}

// Intermediate files left at the end of a run: which go, and what is said.
class Intermediates : public FileDb {
 protected:
  // Each member is the path of one file, named for the outcome expected when deletion is in force.
  struct Made {
    std::string deleted1, deleted2, quiet, kept_secondary, kept_precious, kept_untouched,
        kept_goal, missing;
  };

  // The tag keeps the rows of the switch table apart, since records of an earlier row are still in
  // the table.
  static std::string path(const std::string& tag, const char* what) {
    return std::string(os_tmpdir()) + "/vorn-im-" + tag + "-" + what;
  }

  // Produces the baseline that gets deleted: an intermediate whose update succeeded. The record is
  // returned so that setup can change the one property that should alter its fate.
  static file* make(const std::string& name, bool create) {
    if (create) {
      std::FILE* f = std::fopen(name.c_str(), "w");
      EXPECT_NE(f, nullptr) << name;
      if (f) std::fclose(f);
    }
    file* r = enter(name.c_str());
    r->intermediate = 1;
    r->update_status = us_success;
    return r;
  }

  static Made setup(const std::string& tag) {
    // Aggregate initialisation goes by position, so this list must keep the order in which Made
    // declares its members.
    Made m{path(tag, "a"), path(tag, "b"), path(tag, "quiet"), path(tag, "sec"),
           path(tag, "prec"), path(tag, "none"), path(tag, "goal"), path(tag, "missing")};
    make(m.deleted1, true);
    // A failed update does not protect the file; it is deleted like a successful one. Only the
    // us_none case below is kept for its status.
    make(m.deleted2, true)->update_status = us_failed;
    file* q = make(m.quiet, true);
    q->dontcare = 1;
    q->precious = 1;  // precious does not protect a dontcare file
    make(m.kept_secondary, true)->secondary = 1;
    make(m.kept_precious, true)->precious = 1;
    make(m.kept_untouched, true)->update_status = us_none;
    make(m.kept_goal, true)->cmd_target = 1;
    make(m.missing, false);  // already gone: skipped silently unless -n
    return m;
  }

  static bool exists(const std::string& name) { return os_access(name.c_str(), OS_F_OK) == 0; }

  static void cleanup(const Made& m) {
    for (const std::string* n : {&m.deleted1, &m.deleted2, &m.quiet, &m.kept_secondary,
                                 &m.kept_precious, &m.kept_untouched, &m.kept_goal,
                                 &m.missing}) {
      os_unlink(n->c_str());
      // Records cannot be taken out of the table, so the mark is cleared instead; otherwise the
      // next remove_intermediates would consider these files again. Unlinking a file that is
      // already gone just fails, and the result is ignored.
      if (file* f = lookup_file(n->c_str())) f->intermediate = 0;
    }
  }
};

TEST_F(Intermediates, DeletesAndEchoesByTheSwitches) {
  // A dry run echoes without deleting, and silent deletes without echoing. Question and touch do
  // neither. A signal replaces the echo on stdout with a warning on stderr, and together with a
  // dry run it leaves both streams empty.
  struct Case {
    const char* tag;
    int* flag;  // switch in force, or null
    int sig;
    bool deletes;
    bool echoes;
    bool warns;  // "*** Deleting intermediate file" on an interrupt
  } cases[] = {
      {"plain", nullptr, 0, true, true, false},
      {"dry", &just_print_flag, 0, false, true, false},
      {"silent", &silent_flag, 0, true, false, false},
      {"question", &question_flag, 0, false, false, false},
      {"touch", &touch_flag, 0, false, false, false},
      {"signal", nullptr, 2, true, false, true},
      {"signal-dry", &just_print_flag, 2, false, false, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const Made m = setup(c.tag);
    if (c.flag) *c.flag = 1;
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    remove_intermediates(c.sig);
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // Restored before the checks, because a failing ASSERT leaves the test at once and would carry
    // the switch into later tests.
    if (c.flag) *c.flag = 0;

    EXPECT_EQ(exists(m.deleted1), !c.deletes);
    EXPECT_EQ(exists(m.deleted2), !c.deletes);
    EXPECT_EQ(exists(m.quiet), !c.deletes);
    for (const std::string* n :
         {&m.kept_secondary, &m.kept_precious, &m.kept_untouched, &m.kept_goal})
      EXPECT_TRUE(exists(*n)) << *n;

    if (c.echoes) {
      // One line, in table order, which is not ours to predict; under -n
      // nothing is tried, so the missing file is named too.
      ASSERT_EQ(out.substr(0, 3), "rm ");
      // The line above has shown that out holds at least three characters, so back() and the
      // substr(3) below have something to work on.
      ASSERT_EQ(out.back(), '\n');
      std::set<std::string> named;
      std::istringstream in(out.substr(3));
      for (std::string w; in >> w;) named.insert(w);
      // The quiet file is absent on purpose: dontcare means it is deleted without being named,
      // here and in the warnings below.
      std::set<std::string> expected{m.deleted1, m.deleted2};
      if (c.flag == &just_print_flag) expected.insert(m.missing);
      EXPECT_EQ(named, expected) << out;
    } else {
      EXPECT_EQ(out, "");
    }
    if (c.warns) {
      std::set<std::string> lines;
      std::istringstream in(err);
      for (std::string l; std::getline(in, l);) lines.insert(l);
      EXPECT_EQ(lines, (std::set<std::string>{
                           "make: *** Deleting intermediate file '" + m.deleted1 + "'",
                           "make: *** Deleting intermediate file '" + m.deleted2 + "'",
                       }));
    } else {
      EXPECT_EQ(err, "");
    }
    cleanup(m);
  }
}

TEST_F(Intermediates, AllSecondaryKeepsEverything) {
  const Made m = setup("allsec");
  // A global switch that outranks the per-file marks: even the files deleted in the plain run
  // stay, and nothing is echoed.
  all_secondary = 1;
  ::testing::internal::CaptureStdout();
  remove_intermediates(0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  all_secondary = 0;
  EXPECT_TRUE(exists(m.deleted1));
  cleanup(m);
}

TEST(FileTimestamp, SecondsAndNanosecondsOrderAsOneNumber) {
  // Ordinary times start at this offset, so the special values for unknown, nonexistent and old
  // lie below even second zero.
  EXPECT_EQ(file_timestamp_cons("f", 0, 0), TIMESTAMP_MIN_ORDINARY);
  const FILE_TIMESTAMP t = file_timestamp_cons("f", 1000000000, 999);
  // Seconds are shifted by 30 bits, which leaves room for 1073741824 values; the largest fraction,
  // 999999999, fits and cannot spill into the seconds. That is why comparing the numbers compares
  // the times.
  EXPECT_EQ(t, TIMESTAMP_MIN_ORDINARY + (FILE_TIMESTAMP{1000000000} << 30) + 999);
  EXPECT_EQ(timestamp_seconds(t), 1000000000);
  EXPECT_EQ(timestamp_nanoseconds(t), 999);

  // A tenth of a second later is later; the next second is later still.
  const FILE_TIMESTAMP times[] = {
      TIMESTAMP_UNKNOWN,
      TIMESTAMP_NONEXISTENT,
      TIMESTAMP_OLD,
      file_timestamp_cons("f", 0, 0),
      file_timestamp_cons("f", 1700000000, 0),
      file_timestamp_cons("f", 1700000000, 100000000),
      file_timestamp_cons("f", 1700000000, 999999999),
      file_timestamp_cons("f", 1700000001, 0),
      file_timestamp_cons("f", TIMESTAMP_MAX_SECONDS, 999999999),
      TIMESTAMP_NEW,
  };
  // Checking neighbours is enough to prove the whole list strictly increasing. The index in the
  // message is that of the later element of a failing pair.
  for (std::size_t i = 1; i < std::size(times); ++i) EXPECT_LT(times[i - 1], times[i]) << i;
}

TEST(FileTimestamp, TimesOutOfRangeAreReportedAndClamped) {
  // A time before zero becomes the very first ordinary time, and one past the last second becomes
  // that second's final nanosecond. A null name is reported as "Current time".
  const struct {
    const char* name;
    std::int64_t sec;
    FILE_TIMESTAMP want;
    const char* message;
  } cases[] = {
      {"old.c", -1, file_timestamp_cons("f", 0, 0), "old.c: Timestamp out of range; substituting "},
      {nullptr, -4000000000, file_timestamp_cons("f", 0, 0),
       "Current time: Timestamp out of range; substituting "},
      {"far.c", TIMESTAMP_MAX_SECONDS + 1,
       file_timestamp_cons("f", TIMESTAMP_MAX_SECONDS, 999999999),
       "far.c: Timestamp out of range; substituting "},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    // The 5 nanoseconds passed in do not survive clamping: the results carry 0 or 999999999
    // instead.
    EXPECT_EQ(file_timestamp_cons(c.name, c.sec, 5), c.want) << c.sec;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

TEST(FileTimestamp, NowHasTheClocksFraction) {
  // Two readings a few milliseconds apart differ within their second or
  // across one: either way the later one is larger.
  const FILE_TIMESTAMP a = file_timestamp_now();
  // With a clock read in whole seconds the two values would nearly always be equal, so a pause
  // this short tests the fraction.
  os_sleep_ms(5);
  const FILE_TIMESTAMP b = file_timestamp_now();
  EXPECT_GT(a, file_timestamp_cons("f", 1000000000, 0));
  EXPECT_GT(b, a);
}

TEST(FileTimestamp, TextIsLocalTimeWithTheFractionWhenThereIsOne) {
  const std::time_t t = 1000000000;
  // localtime returns a pointer to storage shared with later calls, so the fields are formatted
  // into date before the function under test runs.
  const std::tm* tm = std::localtime(&t);
  ASSERT_NE(tm, nullptr);
  char date[64];
  std::snprintf(date, sizeof date, "%04d-%02d-%02d %02d:%02d:%02d", tm->tm_year + 1900,
                tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec);

  // The fraction is nine digits with trailing zeros cut: 1000 ns is 000001000 and prints as
  // ".000001". A zero fraction loses the point as well.
  const struct {
    long ns;
    const char* fraction;
  } cases[] = {
      {0, ""},
      {100000000, ".1"},
      {123456789, ".123456789"},
      {1000, ".000001"},
      {999999999, ".999999999"},
  };
  for (const auto& c : cases) {
    char buf[FILE_TIMESTAMP_PRINT_LEN_BOUND + 1];
    file_timestamp_sprintf(buf, file_timestamp_cons("f", 1000000000, c.ns));
    EXPECT_EQ(std::string(buf), std::string(date) + c.fraction) << c.ns;
  }
}

}  // namespace
}  // namespace vorn
