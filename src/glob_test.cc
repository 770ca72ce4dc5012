/*
 * Tests wildcard matching, glob expansion and the directory cache against a small tree of files on
 * disk. Table-driven cases check fnmatch and glob_pattern_p on plain strings. The fixture builds
 * the tree, and its run helper expands a pattern either through glob's default directory access or
 * through the functions installed by dir_setup_glob, so both can be held to the same expected
 * names. The later tests query the cache directly, and there the order of lookups, file changes
 * and dir_note_files_created calls decides which answer is expected.
 */
#include "glob.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "makeint.h"
#include "os.h"
#include "test_support.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// fnmatch

struct MatchCase {
  const char* pattern;
  const char* name;
  int flags;
  // True means fnmatch must return 0; a nonzero return counts as no match.
  bool match;
};

TEST(Fnmatch, WildcardsBracketsAndFlags) {
  // Two rows are easy to misread. In "[]]" the first ']' is a member of the set, because a bracket
  // expression cannot be empty. "*.c" must fail on ".c" under FNM_PERIOD although the star could
  // match nothing, since the name's leading dot has to be matched by a literal dot at the start of
  // the pattern.
  const MatchCase cases[] = {
      {"*.c", "main.c", 0, true},
      {"*.c", "main.o", 0, false},
      {"*", "", 0, true},
      {"?", "", 0, false},
      {"a*b*c", "aXbYbZc", 0, true},
      {"a*b*c", "aXbYbZ", 0, false},
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 0, false},  // no blow-up
      {"[abc].o", "b.o", 0, true},
      {"[!abc].o", "b.o", 0, false},
      {"[^abc].o", "d.o", 0, true},
      {"[a-c]x", "cx", 0, true},
      {"[a-c]x", "dx", 0, false},
      {"[]]", "]", 0, true},
      {"[!]]", "a", 0, true},
      {"[[:digit:]]*", "7up", 0, true},
      {"[[:alpha:]]*", "7up", 0, false},
      {"[ab", "[ab", 0, true},  // an unclosed bracket is literal
      {"\\*", "*", 0, true},
      {"\\*", "x", 0, false},
      {"\\*", "\\x", FNM_NOESCAPE, true},
      // Slashes and hidden names.
      {"*", "a/b", 0, true},
      {"*", "a/b", FNM_PATHNAME, false},
      {"a?b", "a/b", FNM_PATHNAME, false},
      {"a[/]b", "a/b", FNM_PATHNAME, false},
      {"*/*.c", "src/x.c", FNM_PATHNAME, true},
      {"*", ".profile", FNM_PERIOD, false},
      {"?profile", ".profile", FNM_PERIOD, false},
      {"[.]profile", ".profile", FNM_PERIOD, false},
      {".*", ".profile", FNM_PERIOD, true},
      {"*.c", ".c", FNM_PERIOD, false},
      {"*", "x.c", FNM_PERIOD, true},
      {"a/*", "a/.x", FNM_PATHNAME | FNM_PERIOD, false},
      {"a*", "a.x", FNM_PERIOD, true},  // only a leading dot is hidden
      // Letter case.
      {"*.C", "main.c", 0, false},
      {"*.C", "main.c", FNM_CASEFOLD, true},
      {"[A-C].h", "b.h", FNM_CASEFOLD, true},
      {"[a-c].h", "B.h", FNM_CASEFOLD, true},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(fnmatch(c.pattern, c.name, c.flags) == 0, c.match)
        << "pattern '" << c.pattern << "' name '" << c.name << "' flags " << c.flags;
  }
}

// The second argument says whether a backslash quotes. With 1, "\\*.c" has its star quoted and
// holds no wildcard; with 0 the backslash is ordinary and the star counts. An unclosed "[ab" is no
// wildcard, which agrees with fnmatch taking it literally.
TEST(GlobPatternP, WhatCountsAsAWildcard) {
  EXPECT_TRUE(glob_pattern_p("*.c", 1));
  EXPECT_TRUE(glob_pattern_p("a?", 1));
  EXPECT_TRUE(glob_pattern_p("[ab]", 1));
  EXPECT_FALSE(glob_pattern_p("[ab", 1));
  EXPECT_FALSE(glob_pattern_p("plain.c", 1));
  EXPECT_FALSE(glob_pattern_p("\\*.c", 1));
  EXPECT_TRUE(glob_pattern_p("\\*.c", 0));
}

// ---------------------------------------------------------------------------
// glob over a directory tree, with the system's directory functions and with
// the directory cache's.

class Glob : public ScratchTreeTest {
 protected:
  // gtest runs this once before the first test of the suite, while SetUp runs again before each
  // test.
  static void SetUpTestSuite() { init_file_tables_for_tests(); }

  void SetUp() override {
    make_tree("vorn-glob-", {"a.c", "b.c", "B.h", ".hidden.c", "sub/x.c", "sub/y.o", "sub2/x.c",
                             "other/z.c", "deep/er/w.c"});
    // The list above names files, so a directory without any has to be created separately.
    fs::create_directories(root_ / "empty");
  }

  // The matches of PATTERN (relative to the tree), relative again, sorted.
  std::vector<std::string> run(const std::string& pattern, bool cache, int flags = 0,
                               int* status = nullptr) {
    glob_t g;
    if (cache) {
      // Filling in the functions is not enough: GLOB_ALTDIRFUNC is what tells glob to use them.
      dir_setup_glob(&g);
      flags |= GLOB_ALTDIRFUNC;
    }
    // Sorting is left to the end of this helper, so expected lists can be written in order
    // whatever order the directory was read in.
    int r = glob((base_ + pattern).c_str(), flags | GLOB_NOSORT, nullptr, &g);
    if (status != nullptr) *status = r;
    std::vector<std::string> out;
    for (std::size_t i = 0; i < g.gl_pathc; ++i) {
      std::string s = g.gl_pathv[i];
      // A result that does not start with the base is kept whole, so a wrong path shows up in the
      // comparison. With GLOB_NOCHECK the returned pattern carries the base too, and is cut back
      // to "*.q".
      out.push_back(s.compare(0, base_.size(), base_) == 0 ? s.substr(base_.size()) : s);
    }
    // The names were copied into strings above, so the vector can be released here.
    globfree(&g);
    std::sort(out.begin(), out.end());
    return out;
  }
};

using names = std::vector<std::string>;

TEST_F(Glob, ExpandsPatternsTheSameWithEitherDirectorySource) {
  struct Case {
    const char* pattern;
    names want;
  };
  const Case cases[] = {
      {"*.c", {"a.c", "b.c"}},
      {".*.c", {".hidden.c"}},
      {"?.c", {"a.c", "b.c"}},
      {"[!a].c", {"b.c"}},
      {"*/x.c", {"sub/x.c", "sub2/x.c"}},
      {"sub*/*", {"sub/x.c", "sub/y.o", "sub2/x.c"}},
      {"*/*/w.c", {"deep/er/w.c"}},
      {"s*/", {"sub/", "sub2/"}},
      {"*/z.c", {"other/z.c"}},
      {"a.c", {"a.c"}},  // no wildcard: checked on the file system
      {"empty/*", {}},
      {"missing/*.c", {}},
      {"*.q", {}},
      {case_blind_names ? "*.H" : "*.h", {"B.h"}},
  };
  for (bool cache : {false, true})
    for (const Case& c : cases)
      EXPECT_EQ(run(c.pattern, cache), c.want) << c.pattern << (cache ? " (cache)" : "");
}

TEST_F(Glob, LetterCaseMattersOnlyWhereNamesAreCaseBlind) {
  // The tree holds a.c and b.c in lower case, so "*.C" finds them just where case_blind_names is
  // set.
  names upper = run("*.C", true);
  if (case_blind_names)
    EXPECT_EQ(upper, (names{"a.c", "b.c"}));
  else
    EXPECT_TRUE(upper.empty());
}

TEST_F(Glob, FlagsForNoMatchAndMarking) {
  int status = 0;
  EXPECT_TRUE(run("*.q", false, 0, &status).empty());
  EXPECT_EQ(status, GLOB_NOMATCH);

  names checked = run("*.q", false, GLOB_NOCHECK, &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(checked, (names{"*.q"}));  // the pattern itself

  // No such file exists; GLOB_NOMAGIC returns the pattern because it holds no wildcard.
  EXPECT_EQ(run("nothing-magic", false, GLOB_NOMAGIC, &status), (names{"nothing-magic"}));

  EXPECT_EQ(run("s*", true, GLOB_MARK), (names{"sub/", "sub2/"}));

  // Without GLOB_NOSORT the results come sorted.
  glob_t g;
  // Called directly because run adds GLOB_NOSORT and sorts for itself, which would hide glob's own
  // order.
  ASSERT_EQ(glob((base_ + "*").c_str(), 0, nullptr, &g), 0);
  EXPECT_TRUE(std::is_sorted(g.gl_pathv, g.gl_pathv + g.gl_pathc,
                             [](const char* a, const char* b) { return std::strcmp(a, b) < 0; }));
  globfree(&g);
}

TEST_F(Glob, QuotedWildcardsNameThemselves) {
  if (dos_paths) GTEST_SKIP() << "a backslash separates directories here";
  touch("we[ird].c");
  // Both brackets are quoted, so the pattern is a plain name, and the result must come back
  // without the backslashes.
  EXPECT_EQ(run("we\\[ird\\].c", false), (names{"we[ird].c"}));
  EXPECT_EQ(run("we\\[*", true), (names{"we[ird].c"}));
}

// ---------------------------------------------------------------------------
// The directory cache.

TEST_F(Glob, ImpossibleNamesVanishFromTheCache) {
  std::string a = base_ + "a.c";
  EXPECT_TRUE(file_exists_p(a.c_str()));
  EXPECT_FALSE(file_impossible_p(a.c_str()));
  // From here the cache denies a file that is still on disk, which is why the two expansions below
  // differ.
  file_impossible(a.c_str());
  EXPECT_TRUE(file_impossible_p(a.c_str()));
  EXPECT_FALSE(file_exists_p(a.c_str()));
  EXPECT_EQ(run("*.c", true), (names{"b.c"}));
  EXPECT_EQ(run("*.c", false), (names{"a.c", "b.c"}));  // the disk still has it

  // An impossible name in a directory that does not exist.
  std::string ghost = base_ + "nowhere/g.c";
  file_impossible(ghost.c_str());
  EXPECT_TRUE(file_impossible_p(ghost.c_str()));
  EXPECT_FALSE(file_exists_p(ghost.c_str()));
}

TEST_F(Glob, LookupsAndTheirDirectories) {
  EXPECT_TRUE(file_exists_p((base_ + "sub/x.c").c_str()));
  EXPECT_FALSE(file_exists_p((base_ + "sub/nope.c").c_str()));
  EXPECT_EQ(file_exists_p((base_ + "B.H").c_str()) != 0, case_blind_names);
  EXPECT_EQ(file_exists_p((base_ + "b.h").c_str()) != 0, case_blind_names);
  // An empty name asks whether the directory could be read.
  EXPECT_TRUE(dir_file_exists_p((base_ + "sub").c_str(), ""));
  EXPECT_FALSE(dir_file_exists_p((base_ + "missing").c_str(), ""));
  // A trailing separator names the same directory.
  EXPECT_TRUE(dir_file_exists_p((base_ + "sub/").c_str(), "y.o"));
  // The spelling first asked for is kept.
  std::string first = base_ + "other";
  EXPECT_STREQ(dir_name(first.c_str()), first.c_str());
  // This compares pointers, not text: repeated calls must return the same stored string.
  EXPECT_EQ(dir_name(first.c_str()), dir_name(first.c_str()));
}

TEST_F(Glob, RereadsADirectoryOnlyWhenItsTimeAdvanced) {
  std::string dir = base_ + "sub2";
  // Read the listing to the end.
  EXPECT_FALSE(dir_file_exists_p(dir.c_str(), "absent"));
  // Creating late.c may advance the directory's time, so the old time is saved first and put back
  // afterwards. The cache then sees an unchanged directory and keeps its old listing, without
  // late.c.
  auto then = fs::last_write_time(root_ / "sub2");
  touch("sub2/late.c");
  dir_note_files_created();
  std::error_code ec;
  fs::last_write_time(root_ / "sub2", then, ec);
  if (ec) GTEST_SKIP() << "directory times cannot be set here: " << ec.message();
  if (os_volume_kind(dir.c_str()) != 1) {
    EXPECT_FALSE(dir_file_exists_p(dir.c_str(), "late.c"));
  }
  fs::last_write_time(root_ / "sub2", then + std::chrono::seconds(10));
  // Until something of ours has run, the last answer that the directory had
  // not changed stands.
  if (os_volume_kind(dir.c_str()) != 1) {
    EXPECT_FALSE(dir_file_exists_p(dir.c_str(), "late.c"));
  }
  // Now the cache may check the time again, finds it ten seconds later and rereads, picking up
  // late.c while still knowing x.c.
  dir_note_files_created();
  EXPECT_TRUE(dir_file_exists_p(dir.c_str(), "late.c"));
  EXPECT_TRUE(dir_file_exists_p(dir.c_str(), "x.c"));
}

TEST_F(Glob, KeepsAtMostNineDirectoryStreamsOpen) {
  // Twelve directories are more than the limit of nine, so some lookups happen with the limit
  // already reached.
  std::vector<std::string> dirs;
  for (int i = 0; i < 12; ++i) {
    std::string rel = "many/d" + std::to_string(i);
    for (int j = 0; j < 5; ++j) touch(rel + "/f" + std::to_string(j));
    dirs.push_back(base_ + rel);
  }
  // "." comes early in a listing, so these lookups leave streams open.
  for (const std::string& d : dirs) EXPECT_TRUE(dir_file_exists_p(d.c_str(), "."));

  testing::internal::CaptureStdout();
  print_dir_data_base();
  std::string listing = testing::internal::GetCapturedStdout();
  // Names that share a directory (`sub`, `sub/`) show the same stream.
  std::set<std::string> open;
  // A line with " so far." describes a listing not yet read to its end. The text from "(key " up
  // to ", mtime" identifies the directory, and the set counts repeated keys once.
  for (std::size_t at = listing.find(" so far."); at != std::string::npos;
       at = listing.find(" so far.", at + 1)) {
    std::size_t key = listing.rfind("(key ", at);
    open.insert(listing.substr(key, listing.find(", mtime", key) - key));
  }
  EXPECT_EQ(open.size(), 9u) << listing;
  // The last one opened was read to the end at once.
  std::string last = "# " + dirs.back() + " (key ";
  // The " (key " suffix keeps a path from matching a longer one that begins with it, as d1 would
  // match d11.
  std::size_t line = listing.find(last);
  ASSERT_NE(line, std::string::npos) << listing;
  std::string text = listing.substr(line, listing.find('\n', line) - line);
  EXPECT_NE(text.find("impossibilities."), std::string::npos) << text;
}

TEST_F(Glob, ListingOfTheCache) {
  std::string missing = base_ + "missing";
  // The failed lookup is what puts the missing directory into the listing.
  dir_file_exists_p(missing.c_str(), "x");
  std::string sub = base_ + "sub";
  file_impossible((sub + "/gone.o").c_str());
  dir_file_exists_p(sub.c_str(), "absent");  // read to the end

  testing::internal::CaptureStdout();
  print_dir_data_base();
  std::string listing = testing::internal::GetCapturedStdout();
  // Searching backwards from position 0 can match just at the start, so this is a prefix test.
  EXPECT_EQ(listing.rfind("\n# Directories\n\n", 0), 0u) << listing;
  EXPECT_NE(listing.find("# " + missing + ": could not be stat'd.\n"), std::string::npos) << listing;
  // sub holds ".", "..", x.c and y.o, and one impossible name.
  EXPECT_NE(listing.find("# " + sub + " (key "), std::string::npos) << listing;
  EXPECT_NE(listing.find("): 4 files, 1 impossibilities.\n"), std::string::npos) << listing;
  EXPECT_NE(listing.find(" impossibilities in "), std::string::npos);
  EXPECT_EQ(listing.back(), '\n');
}

}  // namespace
}  // namespace vorn
