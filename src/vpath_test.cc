/*
 * Runs the search-path code on a small scratch tree and compares text results. Path conversion is
 * tested on plain strings. The other tests go through a fixture that feeds in directives, calls
 * finish() to put them in the order given, then searches or prints the lists. Those lists are
 * globals of the search code, so a test has to clear what it set up or the next one inherits it.
 * Results have the tree's own prefix cut off, which lets the expected values be short relative
 * names.
 */
#include "vpath.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "filedef.h"
#include "makeint.h"
#include "os.h"
#include "test_support.h"
#include "variable.h"

namespace vorn {

namespace {

namespace fs = std::filesystem;

std::string converted(const char* text, bool drives) {
  std::string s(text);
  // The conversion writes into its argument, so it gets a copy. Each separator is replaced by one
  // character, so the string's length stays right.
  convert_vpath_list(s.data(), ';', drives);
  return s;
}

TEST(PathList, SeparatorsBecomeSemicolons) {
  struct Case {
    const char* text;
    const char* plain;   // no drive letters
    const char* drives;  // drive letters recognised
  };
  const Case cases[] = {
      {"src:lib", "src;lib", "src;lib"},
      {"src;lib", "src;lib", "src;lib"},
      {"src lib\tinc", "src;lib;inc", "src;lib;inc"},
      {"src::lib", "src;;lib", "src;;lib"},
      {"a::b", "a;;b", "a:;b"},  // a single letter before `:` is a drive
      {".:src", ".;src", ".;src"},
      {"C:/src;D:/lib", "C;/src;D;/lib", "C:/src;D:/lib"},
      {"/usr/bin:c:/tools;d:\\x", "/usr/bin;c;/tools;d;\\x", "/usr/bin;c:/tools;d:\\x"},
      {"x:y", "x;y", "x:y"},                // a drive with no separator after it
      {"\"a:b\":c", "\"a:b\";c", "\"a:b\";c"},  // quotes keep their colons
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(converted(c.text, false), c.plain) << c.text;
    EXPECT_EQ(converted(c.text, true), c.drives) << c.text << " (drives)";
  }
}

class Vpath : public ScratchTreeTest {
 protected:
  static void SetUpTestSuite() {
    init_file_tables_for_tests();
    init_expansion_for_tests();
  }

  void SetUp() override {
    make_tree("vorn-vpath-", {"a/x.c", "b/x.c", "b/y.c", "a/sub/z.c", "h/k.h"});
  }
  void TearDown() override {
    // A null pattern frees the directive lists only. The VPATH and GPATH lists stay until the next
    // build_vpath_lists().
    construct_vpath_list(nullptr, nullptr);
    ScratchTreeTest::TearDown();
  }

  // `vpath PATTERN DIRS`, directories relative to the tree.
  void directive(const char* pattern, const std::vector<std::string>& dirs,
                 const char* sep = " ") {
    std::string text;
    // The separator goes between names only; after the first name the text is no longer empty.
    for (const std::string& d : dirs) text += (text.empty() ? "" : sep) + base_ + d;
    std::string pat(pattern);
    // Both arguments are local, writable copies: unquoting `%` changes the pattern, and splitting
    // puts null bytes into the directory text.
    construct_vpath_list(pat.data(), text.data());
  }
  void directive_text(const char* pattern, std::string text) {
    std::string pat(pattern);
    construct_vpath_list(pat.data(), text.data());
  }
  void remove(const char* pattern) {
    std::string pat(pattern);
    construct_vpath_list(pat.data(), nullptr);
  }
  // Put the directive lists in the order they were given.
  void finish() { build_vpath_lists(); }

  std::string search(const char* name, unsigned int* list = nullptr,
                     unsigned int* dir = nullptr, FILE_TIMESTAMP* mtime = nullptr) {
    const char* r = vpath_search(name, mtime, list, dir);
    // A visible marker stands for null, because a std::string cannot be built from a null pointer.
    if (r == nullptr) return "(none)";
    std::string s(r);
    return s.compare(0, base_.size(), base_) == 0 ? s.substr(base_.size()) : s;
  }

  std::string listing() {
    testing::internal::CaptureStdout();
    print_vpath_data_base();
    std::string out = testing::internal::GetCapturedStdout();
    // The prefix occurs once per printed directory, so it is erased until none is left, unlike in
    // search(), where it can only lead.
    for (std::size_t at; (at = out.find(base_)) != std::string::npos;) out.erase(at, base_.size());
    return out;
  }
};

TEST_F(Vpath, DirectiveListsAndTheirListing) {
  directive("%.c", {"a", "b"}, ":");
  directive("%.h", {"h/"});                 // a trailing slash is dropped
  // `./` loses its slash and becomes `.`, which is skipped like the first one. With no directory
  // left no list is made, so `%.o` is missing below.
  directive_text("%.o", ". ./");            // the current directory adds nothing
  directive("%.y", {"a", "b"}, ";");
  finish();
  EXPECT_EQ(listing(),
            "\n# VPATH Search Paths\n\n"
            "vpath %.c a;b\n"
            "vpath %.h h\n"
            "vpath %.y a;b\n"
            "\n# 3 'vpath' search paths.\n"
            "\n# No general ('VPATH' variable) search path.\n");

  // Removal also works after finish(), and the remaining lists keep their order.
  remove("%.h");
  EXPECT_EQ(listing(),
            "\n# VPATH Search Paths\n\n"
            "vpath %.c a;b\n"
            "vpath %.y a;b\n"
            "\n# 2 'vpath' search paths.\n"
            "\n# No general ('VPATH' variable) search path.\n");

  construct_vpath_list(nullptr, nullptr);
  EXPECT_EQ(listing(),
            "\n# VPATH Search Paths\n\n"
            "# No 'vpath' search paths.\n"
            "\n# No general ('VPATH' variable) search path.\n");
}

TEST_F(Vpath, RemovalNeedsTheSamePatternAfterUnquoting) {
  directive("%.c", {"a"});
  directive("x\\%.c", {"b"});  // a literal `%`: no pattern at all
  // Both texts read `x%.c` once unquoted, but only this one has an active `%`, so the list from
  // the line above stays.
  remove("x%.c");              // the same text, but a real pattern
  // Patterns are compared with case, so this removes nothing.
  remove("%.C");
  finish();
  EXPECT_EQ(listing(),
            "\n# VPATH Search Paths\n\n"
            "vpath %.c a\n"
            "vpath x%.c b\n"
            "\n# 2 'vpath' search paths.\n"
            "\n# No general ('VPATH' variable) search path.\n");
  // `b/y.c` exists, but the list for `b` matches just the literal name `x%.c`, and `a` has no such
  // file.
  EXPECT_EQ(search("y.c"), "(none)");
}

TEST_F(Vpath, SearchOrderAndCandidates) {
  directive("%.c", {"a"});
  directive("%.c", {"nowhere", "b"});
  finish();
  // Starting at 99 shows that the zeros expected below were really stored by the search.
  unsigned int list = 99, dir = 99;
  EXPECT_EQ(search("x.c", &list, &dir), "a/x.c");
  EXPECT_EQ(list, 0u);
  EXPECT_EQ(dir, 0u);
  EXPECT_EQ(search("y.c", &list, &dir), "b/y.c");
  // The first list matches but finds nothing, so the list index moves to 1. There `nowhere` is
  // directory 0 and `b` is directory 1.
  EXPECT_EQ(list, 1u);
  EXPECT_EQ(dir, 1u);
  // The name's own directory part goes below the search directory.
  EXPECT_EQ(search("sub/z.c"), "a/sub/z.c");
  // Absolute names are not searched, and the pattern must match.
  EXPECT_EQ(search((base_ + "a/x.c").c_str()), "(none)");
  EXPECT_EQ(search("k.h"), "(none)");

  FILE_TIMESTAMP mtime = 0;
  search("x.c", nullptr, nullptr, &mtime);
  // No file record exists for this name, so the time comes from the disk and is an ordinary one.
  EXPECT_GE(mtime, TIMESTAMP_MIN_ORDINARY);
}

TEST_F(Vpath, TheDiskDecidesOverTheCache) {
  directive("%.c", {"a", "b"});
  finish();
  EXPECT_EQ(search("x.c"), "a/x.c");
  fs::remove(root_ / "a" / "x.c");
  // Even if a cached listing of `a` still has the name, the failing status call rejects it and the
  // search goes on to `b`.
  EXPECT_EQ(search("x.c"), "b/x.c");
}

TEST_F(Vpath, FileRecordsCountAsFound) {
  directive("%.c", {"a", "b"});
  finish();
  // A prerequisite may be found as any name the makefile mentions ...
  std::string ghost = base_ + "b/ghost.c";
  // Nothing is created on disk: the record alone makes the name count as found.
  enter_file(strcache_add(ghost.c_str()));
  EXPECT_EQ(search("ghost.c"), "b/ghost.c");
  // ... a target only as another target.
  enter_file(strcache_add("ghost.c"))->is_target = 1;
  // The record in `b` is not a target yet, and the disk has no such file to fall back on.
  EXPECT_EQ(search("ghost.c"), "(none)");
  lookup_file(ghost.c_str())->is_target = 1;
  EXPECT_EQ(search("ghost.c"), "b/ghost.c");
}

TEST_F(Vpath, GeneralAndGpathLists) {
  std::string vp = base_ + "b:" + base_ + "a";
  std::string gp = base_ + "a";
  define_variable_global("VPATH", 5, vp.c_str(), o_file, 0, NILF);
  define_variable_global("GPATH", 5, gp.c_str(), o_file, 0, NILF);
  directive("%.h", {"h"});
  finish();
  EXPECT_EQ(search("x.c"), "b/x.c");
  // No directive matches `%.c` names here, so the general list is used: `b/sub/z.c` is missing and
  // `a` is tried next.
  EXPECT_EQ(search("sub/z.c"), "a/sub/z.c");
  EXPECT_EQ(search("k.h"), "h/k.h");
  EXPECT_EQ(listing(),
            "\n# VPATH Search Paths\n\n"
            "vpath %.h h\n"
            "\n# 1 'vpath' search paths.\n"
            "\n# General ('VPATH' variable) search path:\n# b;a\n");

  std::string dir = base_ + "a/x.c";
  // The length cuts the name down to the directory: one character past the prefix gives the entry
  // `a`.
  EXPECT_TRUE(gpath_search(dir.c_str(), base_.size() + 1));
  // One character less still matches the start of the entry, but the entry does not end there, so
  // it is refused.
  EXPECT_FALSE(gpath_search(dir.c_str(), base_.size()));
  std::string other = base_ + "b";
  EXPECT_FALSE(gpath_search(other.c_str(), other.size()));

  // Without the variables a rebuild leaves no general lists.
  undefine_variable_global("VPATH", 5, o_file);
  undefine_variable_global("GPATH", 5, o_file);
  construct_vpath_list(nullptr, nullptr);
  // Both variables now expand to nothing, so the old general lists are freed and no new ones take
  // their place.
  finish();
  EXPECT_EQ(search("x.c"), "(none)");
  EXPECT_FALSE(gpath_search(dir.c_str(), base_.size() + 1));
}

}  // namespace
}  // namespace vorn
