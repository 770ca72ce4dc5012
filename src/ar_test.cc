#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "arscan.h"
#include "dep.h"
#include "filedef.h"
#include "makeint.h"
#include "os.h"

namespace vorn {

// Declared outside the unnamed namespace, where it would get internal linkage and not refer to the
// shared definition.
void init_file_tables_for_tests();

namespace {

// One member header: the fields padded with spaces to their widths.
std::string header(const std::string& name, long date, long size) {
  // The widths 16, 12, 6, 6, 8 and 10 plus the two closing characters make 60 bytes, and one more
  // holds the terminator. Widths are minimums, so a name over 16 characters would shift the later
  // fields.
  char buf[61];
  std::snprintf(buf, sizeof buf, "%-16s%-12ld%-6d%-6d%-8o%-10ld`\n", name.c_str(), date, 0, 0,
                0644, size);
  return std::string(buf, 60);
}

// The size field counts DATA alone. The padding newline comes after it, because the reader rounds
// the next header up to an even position: 3 data bytes occupy 4.
std::string member(const std::string& name, long date, const std::string& data) {
  std::string m = header(name, date, static_cast<long>(data.size())) + data;
  if (m.size() & 1) m += '\n';
  return m;
}

// Owns a temporary file holding the given bytes. The destructor deletes it, so whatever opens the
// path must do so while the object lives.
struct ArchiveFile {
  std::string path;
  explicit ArchiveFile(const std::string& contents) {
    char* name = nullptr;
    std::FILE* f = os_tmpfile_named(&name, "vornarXXXXXX");
    EXPECT_NE(f, nullptr);
    std::fwrite(contents.data(), 1, contents.size(), f);
    // Closing flushes the bytes, so that code opening the path afterwards sees the whole archive.
    std::fclose(f);
    path = name;
    std::free(name);
  }
  ~ArchiveFile() { os_unlink(path.c_str()); }
};

// What one callback received. The name is copied, since the scanner's string does not outlive the
// step for that member.
struct Seen {
  std::string name;
  int truncated;
  long date;
  long size;
};

long collect(std::FILE*, const char* name, int truncated, long, long, long size, long date, int,
             int, int, void* arg) {
  static_cast<std::vector<Seen>*>(arg)->push_back({name, truncated, date, size});
  // Zero keeps the scan going to the next member.
  return 0;
}

// Writes CONTENTS as an archive and scans it, collecting its members.
long scan(const std::string& contents, std::vector<Seen>* seen) {
  // The file is gone once this returns; only the copies in SEEN remain.
  ArchiveFile ar(contents);
  return ar_scan(ar.path.c_str(), collect, seen);
}

TEST(ArScan, ReadsEveryNameForm) {
  // The first entry takes 25 bytes with its slash and newline, so the second starts at offset 25,
  // which is what the member "/25" refers to.
  const std::string table = "averyveryverylongname.o/\nanother_long_member.o/\n";
  const std::string contents =
      std::string("!<arch>\n") + member("//", 0, table) + member("short.o/", 1000, "abc") +
      member("/0", 2000, "data") + member("/25", 3000, "x") +
      member("#1/20", 4000, std::string("name_from_data_20b.o") + "payload") +
      member("abcdefghijklmno", 5000, "y");
  std::vector<Seen> seen;
  ASSERT_EQ(scan(contents, &seen), 0);
  // The long-name table is itself reported as a member, under the name "/", so it takes index 0
  // and the real members start at 1.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1].name, "short.o");
  // A name read from the header field counts as possibly cut, even a short one; names from the
  // table or from the data do not.
  EXPECT_EQ(seen[1].truncated, 1);
  EXPECT_EQ(seen[1].date, 1000);
  EXPECT_EQ(seen[2].name, "averyveryverylongname.o");
  EXPECT_EQ(seen[2].truncated, 0);
  EXPECT_EQ(seen[3].name, "another_long_member.o");
  EXPECT_EQ(seen[4].name, "name_from_data_20b.o");
  // 20 name bytes plus the 7 of "payload" make 27.
  EXPECT_EQ(seen[4].size, 27);  // the name bytes still count as data
  EXPECT_EQ(seen[5].name, "abcdefghijklmno");
  // With the truncated flag only the first 15 characters are compared, which agree here. Without
  // it the full strings must match.
  EXPECT_TRUE(ar_name_equal("abcdefghijklmnopq.o", seen[5].name.c_str(), 1));
  EXPECT_FALSE(ar_name_equal("abcdefghijklmnopq.o", seen[5].name.c_str(), 0));
  // The directory part is dropped before comparing.
  EXPECT_TRUE(ar_name_equal("dir/short.o", "short.o", 1));
}

TEST(ArScan, RejectsWhatIsNotAnArchive) {
  ArchiveFile bad("not an archive at all");
  std::vector<Seen> seen;
  EXPECT_EQ(ar_scan(bad.path.c_str(), collect, &seen), -2);
  // Only 18 of the 60 header bytes are present.
  ArchiveFile shorthdr(std::string("!<arch>\n") + "short.o/        12");
  EXPECT_EQ(ar_scan(shorthdr.path.c_str(), collect, &seen), -2);
  // A member that would end beyond what a 32-bit position reaches.
  ArchiveFile huge(std::string("!<arch>\n") + header("big.o/", 1, 2147483600L) + "x");
  // The data starts at 8 + 60 = 68, and 68 + 2147483600 is 2147483668, beyond the limit of
  // 2147483647.
  EXPECT_EQ(ar_scan(huge.path.c_str(), collect, &seen), -2);
  // A #1/ name longer than the member's data.
  ArchiveFile longname(std::string("!<arch>\n") + member("#1/40", 1, "short"));
  EXPECT_EQ(ar_scan(longname.path.c_str(), collect, &seen), -2);
  // Each archive above failed before its first callback, so the shared vector is still empty.
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(ar_scan("/nonexistent/archive.a", collect, &seen), -1);
}

TEST(ArScan, OnlyAPlainFileIsAnArchive) {
  // Opening a named pipe for reading would wait for a writer forever.
  std::vector<Seen> seen;
#ifndef _WIN32
  const std::string fifo =
      os_tmpdir() + std::string("/vornar-fifo-") + std::to_string(os_getpid());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_EQ(ar_scan(fifo.c_str(), collect, &seen), -2);
  EXPECT_EQ(ar_member_touch(fifo.c_str(), "x.o"), -2);
  ::unlink(fifo.c_str());
#endif
  EXPECT_EQ(ar_scan(os_tmpdir(), collect, &seen), -2);
  EXPECT_TRUE(seen.empty());
}

// The largest resident size the process has had, in kilobytes (0 where the
// system does not tell).
long peak_kb() {
#ifndef _WIN32
  // This peak never goes down, so a difference between two readings shows growth even if the
  // memory has been released since.
  rusage ru{};
  if (getrusage(RUSAGE_SELF, &ru) == 0) return ru.ru_maxrss;
#endif
  return 0;
}

// Fills with spaces up to 16 characters, and would cut anything longer.
std::string padded(std::string name) {
  name.resize(16, ' ');
  return name;
}

TEST(ArScan, DamagedArchivesEndTheScanCleanly) {
  const std::string magic = "!<arch>\n";
  // The table is 39 bytes long and the reader adds a terminator. Offset 39 therefore yields an
  // empty name, while 999 is refused. Offset 6 falls inside "first_long_name.o" and yields
  // "long_name.o".
  const std::string table = "first_long_name.o/\nsecond_long_name.o/\n";
  // Each case gives the scan's result and the names reported before it ended. A failing scan can
  // still have reported members: the table is seen as "/" before the bad offset after it is met. A
  // size of "-5" reads as 0, because parsing stops at the first character that is not a digit, and
  // the next header follows at once.
  const struct {
    const char* what;
    std::string contents;
    long result;
    std::vector<std::string> names;
  } cases[] = {
      {"a long-name offset past the table", magic + member("//", 0, table) + member("/999", 1, "x"),
       -2, {"/"}},
      {"a long-name offset into the middle of a name",
       magic + member("//", 0, table) + member("/6", 1, "x"), 0, {"/", "long_name.o"}},
      {"an offset at the table's very end", magic + member("//", 0, table) +
                                                member("/" + std::to_string(table.size()), 1, "x"),
       0, {"/", ""}},
      {"a table without terminators", magic + member("//", 0, "abcdefghijklmnopqrstuvwxyz") +
                                          member("/3", 1, "x"),
       0, {"/", "defghijklmnopqrstuvwxyz"}},
      {"a /N name before any table", magic + member("/0", 1, "x"), 0, {"/0"}},
      {"a #1/ name of length 0", magic + member("#1/0", 1, "data"), 0, {""}},
      {"a #1/ name longer than the file",
       magic + header("#1/99", 1, 200) + "short", -2, {}},
      {"a size that is not a number", magic + header("a.o/", 1, 0).replace(48, 10, "-5        ") +
                                          member("b.o/", 2, "bb"),
       0, {"a.o", "b.o"}},
      {"a size beyond the end of the file", magic + member("a.o/", 1, "aa") +
                                                header("b.o/", 2, 5000) + "bbb",
       0, {"a.o", "b.o"}},
      {"a header cut short", magic + member("a.o/", 1, "aa") + header("b.o/", 2, 0).substr(0, 40),
       -2, {"a.o"}},
      {"a name of spaces only", magic + member("", 1, "x"), 0, {""}},
      {"a name of NUL bytes", magic + header("", 1, 1).replace(0, 16, 16, '\0') + "x\n", 0, {""}},
      {"a name filling all 16 bytes", magic + member("abcdefghijklmnop", 1, "x"), 0,
       {"abcdefghijklmnop"}},
      {"the wrong magic", "!<arch>\r" + member("a.o/", 1, "x"), -2, {}},
      {"the magic alone", magic, 0, {}},
  };
  for (const auto& c : cases) {
    std::vector<Seen> seen;
    // A failed check does not stop the loop, and the label tells which archive it was.
    EXPECT_EQ(scan(c.contents, &seen), c.result) << c.what;
    std::vector<std::string> names;
    for (const Seen& s : seen) names.push_back(s.name);
    EXPECT_EQ(names, c.names) << c.what;
  }
}

TEST(ArScan, SizesPromisingMoreThanTheFileHoldsAllocateNothing) {
  // A few bytes claiming a 2 GB name or long-name table were once read into
  // a buffer of that size.
  const std::string magic = "!<arch>\n";
  // The data would end at 68 + 2147483000 = 2147483068, still within the position limit. Only the
  // comparison with the real file size can refuse it.
  const std::string huge_name = magic + header("#1/2147483000", 1, 2147483000L) + "abc";
  // The table is refused after its callback has run, when its contents are about to be loaded.
  const std::string huge_table = magic + header("//", 1, 2147483000L) + "abc\n";
  const long before = peak_kb();
  for (const std::string& contents : {huge_name, huge_table}) {
    std::vector<Seen> seen;
    EXPECT_EQ(scan(contents, &seen), -2);
  }
  // The bound is 256 MB where the system counts in kilobytes, far below the 2 GB claimed. Where
  // peak_kb gives 0 both times, this holds without testing anything.
  EXPECT_LT(peak_kb() - before, 256L * 1024);
}

TEST(ArScan, ManyMembersAreAllSeen) {
  std::string contents = "!<arch>\n";
  // One data byte forces padding, so each member takes 62 bytes. A slip in the rounding would
  // misplace the following headers.
  for (int i = 0; i < 2000; ++i) contents += member("m" + std::to_string(i) + ".o/", i, "x");
  std::vector<Seen> seen;
  ASSERT_EQ(scan(contents, &seen), 0);
  ASSERT_EQ(seen.size(), 2000u);
  EXPECT_EQ(seen[1999].name, "m1999.o");
  EXPECT_EQ(seen[1999].date, 1999);
}

// Binary mode prevents newline translation, so the result can be compared byte by byte.
std::string contents_of(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ArTouch, RewritesOnlyTheMembersDateField) {
  // The member sits before damage that a full scan would reject; the one
  // after the damage cannot be reached, and nothing is written then.
  const std::string good = "!<arch>\n" + member("a.o/", 1000, "aaa") + member("b.o/", 1000, "b");
  // The last header stops after 30 of its 60 bytes.
  const std::string contents = good + header("c.o/", 1000, 0).substr(0, 30);
  ArchiveFile ar(contents);

  // Finding b.o ends the scan at once, so the damage behind it is never read.
  EXPECT_EQ(ar_member_touch(ar.path.c_str(), "b.o"), 0);
  const std::string after = contents_of(ar.path);
  ASSERT_EQ(after.size(), contents.size());
  // The 8 magic bytes, a.o's 60-byte header and its 3 data bytes padded to 4 put this at 72.
  const std::size_t hdr = 8 + 60 + 4;  // b.o's header
  // The date field is bytes 16 to 27 of the header, here 88 to 99 of the file; the rest must be
  // unchanged.
  for (std::size_t i = 0; i < after.size(); ++i)
    if (i < hdr + 16 || i >= hdr + 28) {
      EXPECT_EQ(after[i], contents[i]) << "byte " << i;
    }
  EXPECT_NE(after.substr(hdr + 16, 12), padded("1000").substr(0, 12));

  // Neither name is found before the scan fails on the short header, so the archive is not opened
  // for writing.
  EXPECT_EQ(ar_member_touch(ar.path.c_str(), "c.o"), -2);
  EXPECT_EQ(ar_member_touch(ar.path.c_str(), "d.o"), -2);
  EXPECT_EQ(contents_of(ar.path), after);
}

TEST(ArName, RecognisesMemberReferences) {
  const struct {
    const char* name;
    int want;
  } cases[] = {
      {"lib.a(x.o)", 1}, {"dir/lib.a(x.o y.o)", 1}, {"l(m)", 1},
      {"(x.o)", 0},      {"lib.a()", 0},            {"lib.a(x.o", 0},
      {"lib.a", 0},      {"lib.a(x.o)y", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ar_name(c.name), c.want) << c.name;
  // The double parenthesis ends the process, so this runs as a death test and checks the exit
  // status and message.
  EXPECT_EXIT(ar_name("lib.a((sym))"), ::testing::ExitedWithCode(2),
              "\\*\\*\\* attempt to use unsupported feature: 'lib\\.a\\(\\(sym\\)\\)'\\.  Stop\\.");
}

// The split is at the first '(' and only the last ')' is dropped, so "l(a(b))" keeps the inner
// pair in the member.
TEST(ArName, ParseSplitsArchiveAndMember) {
  const struct {
    const char* name;
    const char* arname;
    const char* memname;
  } cases[] = {
      {"lib.a(x.o)", "lib.a", "x.o"},
      {"sub/lib.a(dir/x.o)", "sub/lib.a", "dir/x.o"},
      {"l(a(b))", "l", "a(b)"},
  };
  for (const auto& c : cases) {
    char* ar = nullptr;
    char* mem = nullptr;
    ar_parse_name(c.name, &ar, &mem);
    EXPECT_STREQ(ar, c.arname);
    EXPECT_STREQ(mem, c.memname);
    std::free(ar);  // one block holds both parts
  }
}

// Archives in a directory of their own, reached through the file table.
class ArMembers : public ::testing::Test {
 protected:
  // Runs once before the suite's tests, because ar_member_date and ar_touch look up and enter
  // files in these tables.
  static void SetUpTestSuite() { init_file_tables_for_tests(); }

  // Writes CONTENTS to a fresh archive and returns its name.
  std::string archive(const std::string& contents) {
    // The archive stays on disk until the fixture is destroyed at the end of the test, so the
    // returned name can be used throughout.
    files_.push_back(std::make_unique<ArchiveFile>(contents));
    return files_.back()->path;
  }
  static std::string ref(const std::string& ar, const char* mem) {
    return ar + "(" + mem + ")";
  }

 private:
  // Held by pointer because a growing vector would otherwise copy the elements and destroy the old
  // ones, deleting their files.
  std::vector<std::unique_ptr<ArchiveFile>> files_;
};

TEST_F(ArMembers, DatesComeFromTheMemberHeaders) {
  const std::string table = "averyveryverylongname.o/\n";
  const std::string ar = archive(std::string("!<arch>\n") + member("//", 0, table) +
                                 member("short.o/", 1700000000, "abc") +
                                 member("/0", 1700000100, "data") +
                                 member("abcdefghijklmno", 1700000200, "y") +
                                 member("zero.o/", 0, "z"));

  const struct {
    const char* member;
    std::int64_t want;
  } cases[] = {
      {"short.o", 1700000000},
      {"averyveryverylongname.o", 1700000100},
      {"abcdefghijklmnopq.o", 1700000200},  // stored cut to 15 characters
      {"zero.o", -1},                       // a zero date counts as missing
      {"absent.o", -1},
  };
  // The 19-character name matches its stored 15 characters because header names are compared as
  // possibly cut.
  for (const auto& c : cases) EXPECT_EQ(ar_member_date(ref(ar, c.member).c_str()), c.want) << c.member;

  // Asking entered the archive itself, with its time known.
  file* arfile = lookup_file(ar.c_str());
  ASSERT_NE(arfile, nullptr);
  EXPECT_GE(arfile->last_mtime, TIMESTAMP_MIN_ORDINARY);

  EXPECT_EQ(ar_member_date("no/such/dir/lib.a(x.o)"), -1);
  // The lookup enters an archive only if it exists, so the failed query must leave the table
  // without it.
  EXPECT_EQ(lookup_file("no/such/dir/lib.a"), nullptr);
  // The scanner's "not an archive" result reaches the caller as the same -1 as a missing member.
  EXPECT_EQ(ar_member_date(ref(archive("plain text, no archive"), "x.o").c_str()), -1);
}

TEST_F(ArMembers, TouchReportsEachFailure) {
  const std::string ar = archive(std::string("!<arch>\n") + member("a.o/", 1000, "aa") +
                                 member("b.o/", 1000, "bbb"));
  const std::string bad = archive("garbage");

  ::testing::internal::CaptureStderr();
  // The archive's time is changed by the touch, so the expected date is read from the file
  // afterwards.
  EXPECT_EQ(ar_touch(ref(ar, "b.o").c_str()), 0);
  const std::string quiet = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(quiet, "");

  // The touched member carries the archive's new time; the other keeps its own.
  file_status st;
  ASSERT_EQ(os_stat(ar.c_str(), &st), 0);
  EXPECT_EQ(ar_member_date(ref(ar, "b.o").c_str()), st.mtime);
  EXPECT_EQ(ar_member_date(ref(ar, "a.o").c_str()), 1000);

  // These cover results 1, -1 and -2 of ar_member_touch in turn; ar_touch turns each into a
  // message and a return value of 1.
  const struct {
    std::string name;
    std::string message;
  } cases[] = {
      {ref(ar, "c.o"), "touch: Member 'c.o' does not exist in '" + ar + "'\n"},
      {"no/such/lib.a(a.o)", "touch: Archive 'no/such/lib.a' does not exist\n"},
      {ref(bad, "a.o"), "touch: '" + bad + "' is not a valid archive\n"},
  };
  for (const auto& c : cases) {
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(ar_touch(c.name.c_str()), 1) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The expected text begins with the program name, as these errors carry no makefile position.
    EXPECT_EQ(err, std::string(program) + ": " + c.message);
  }
}

// Copies the names and frees the nodes, so the list cannot be used afterwards. A null list gives
// an empty vector.
std::vector<std::string> names_of(nameseq* ns) {
  std::vector<std::string> out;
  while (ns != nullptr) {
    out.emplace_back(ns->name);
    // Read before the node is freed.
    nameseq* next = ns->next;
    std::free(ns);
    ns = next;
  }
  return out;
}

TEST_F(ArMembers, GlobListsMatchingMembersSorted) {
  // Members are stored out of order to show the sorting. Order is by byte value, so "B.o" precedes
  // "a.o", and "[ab].*" does not match it.
  const std::string ar = archive(std::string("!<arch>\n") + member("c.o/", 1, "c") +
                                 member("a.o/", 1, "a") + member(".hidden.o/", 1, "h") +
                                 member("b.c/", 1, "b") + member("B.o/", 1, "B"));
  using V = std::vector<std::string>;
  const struct {
    const char* pattern;
    V want;
  } cases[] = {
      {"*.o", {ref(ar, "B.o"), ref(ar, "a.o"), ref(ar, "c.o")}},
      {"[ab].*", {ref(ar, "a.o"), ref(ar, "b.c")}},
      {"?.c", {ref(ar, "b.c")}},
      {".*", {ref(ar, ".hidden.o")}},
      {"*.x", {}},
      // Without wildcards the caller keeps the name as written.
      {"a.o", {}},
      {"\\*.o", {}},
      {"[a.o", {}},
  };
  // An empty expectation covers both a pattern matching nothing and one without a live wildcard,
  // as ar_glob returns null for each.
  for (const auto& c : cases)
    EXPECT_EQ(names_of(ar_glob(ar.c_str(), c.pattern, sizeof(nameseq))), c.want) << c.pattern;
  // An archive that cannot be opened gives no matches, hence null and no separate error.
  EXPECT_EQ(ar_glob("no/such/lib.a", "*.o", sizeof(nameseq)), nullptr);
}

}  // namespace
}  // namespace vorn
