#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "arscan.h"
#include "makeint.h"
#include "os.h"

namespace vorn {
namespace {

// One member header: the fields padded with spaces to their widths.
std::string header(const std::string& name, long date, long size) {
  char buf[61];
  std::snprintf(buf, sizeof buf, "%-16s%-12ld%-6d%-6d%-8o%-10ld`\n", name.c_str(), date, 0, 0,
                0644, size);
  return std::string(buf, 60);
}

std::string member(const std::string& name, long date, const std::string& data) {
  std::string m = header(name, date, static_cast<long>(data.size())) + data;
  if (m.size() & 1) m += '\n';
  return m;
}

struct ArchiveFile {
  std::string path;
  explicit ArchiveFile(const std::string& contents) {
    char* name = nullptr;
    std::FILE* f = os_tmpfile_named(&name, "vornarXXXXXX");
    EXPECT_NE(f, nullptr);
    std::fwrite(contents.data(), 1, contents.size(), f);
    std::fclose(f);
    path = name;
    std::free(name);
  }
  ~ArchiveFile() { os_unlink(path.c_str()); }
};

struct Seen {
  std::string name;
  int truncated;
  long date;
  long size;
};

long collect(std::FILE*, const char* name, int truncated, long, long, long size, long date, int,
             int, int, void* arg) {
  static_cast<std::vector<Seen>*>(arg)->push_back({name, truncated, date, size});
  return 0;
}

TEST(ArScan, ReadsEveryNameForm) {
  const std::string table = "averyveryverylongname.o/\nanother_long_member.o/\n";
  const std::string contents =
      std::string("!<arch>\n") + member("//", 0, table) + member("short.o/", 1000, "abc") +
      member("/0", 2000, "data") + member("/25", 3000, "x") +
      member("#1/20", 4000, std::string("name_from_data_20b.o") + "payload") +
      member("abcdefghijklmno", 5000, "y");
  ArchiveFile ar(contents);

  std::vector<Seen> seen;
  ASSERT_EQ(ar_scan(ar.path.c_str(), collect, &seen), 0);
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1].name, "short.o");
  EXPECT_EQ(seen[1].truncated, 1);
  EXPECT_EQ(seen[1].date, 1000);
  EXPECT_EQ(seen[2].name, "averyveryverylongname.o");
  EXPECT_EQ(seen[2].truncated, 0);
  EXPECT_EQ(seen[3].name, "another_long_member.o");
  EXPECT_EQ(seen[4].name, "name_from_data_20b.o");
  EXPECT_EQ(seen[4].size, 27);  // the name bytes still count as data
  EXPECT_EQ(seen[5].name, "abcdefghijklmno");
  EXPECT_TRUE(ar_name_equal("abcdefghijklmnopq.o", seen[5].name.c_str(), 1));
  EXPECT_FALSE(ar_name_equal("abcdefghijklmnopq.o", seen[5].name.c_str(), 0));
  EXPECT_TRUE(ar_name_equal("dir/short.o", "short.o", 1));
}

TEST(ArScan, RejectsWhatIsNotAnArchive) {
  ArchiveFile bad("not an archive at all");
  std::vector<Seen> seen;
  EXPECT_EQ(ar_scan(bad.path.c_str(), collect, &seen), -2);
  ArchiveFile shorthdr(std::string("!<arch>\n") + "short.o/        12");
  EXPECT_EQ(ar_scan(shorthdr.path.c_str(), collect, &seen), -2);
  EXPECT_EQ(ar_scan("/nonexistent/archive.a", collect, &seen), -1);
}

TEST(ArScan, TouchWritesTheArchiveTimeIntoTheHeader) {
  const std::string contents =
      std::string("!<arch>\n") + member("a.o/", 1000, "aa") + member("b.o/", 1000, "bbb");
  ArchiveFile ar(contents);
  EXPECT_EQ(ar_member_touch(ar.path.c_str(), "b.o"), 0);
  EXPECT_EQ(ar_member_touch(ar.path.c_str(), "c.o"), 1);

  file_status st;
  ASSERT_EQ(os_stat(ar.path.c_str(), &st), 0);
  std::vector<Seen> seen;
  ASSERT_EQ(ar_scan(ar.path.c_str(), collect, &seen), 0);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].date, 1000);
  EXPECT_EQ(seen[1].date, st.mtime);

  ArchiveFile bad("garbage");
  EXPECT_EQ(ar_member_touch(bad.path.c_str(), "a.o"), -2);
}

}  // namespace
}  // namespace vorn
