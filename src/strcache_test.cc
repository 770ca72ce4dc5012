#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "hash.h"
#include "makeint.h"

namespace vorn {
namespace {

// The cache is process-wide and shared with other suites: every test uses
// strings of its own and reads the state it depends on from the statistics.
class StrCache : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { strcache_init(); }

  static std::string stats() {
    ::testing::internal::CaptureStdout();
    strcache_print_stats("#");
    return ::testing::internal::GetCapturedStdout();
  }
  // A number that follows LABEL in the statistics text.
  static unsigned long stat(const std::string& text, const std::string& label) {
    std::size_t at = text.find(label);
    if (at == std::string::npos) return ~0ul;
    return std::strtoul(text.c_str() + at + label.size(), nullptr, 10);
  }
};

TEST_F(StrCache, InternsOneCopyPerName) {
  const char* a = strcache_add("sc-one/main.c");
  std::string copy = "sc-one/main.c";
  EXPECT_NE(a, copy.c_str());
  EXPECT_EQ(strcache_add(copy.c_str()), a);
  EXPECT_EQ(strcache_add(a), a);
  EXPECT_STREQ(a, "sc-one/main.c");

  // Names that differ in case are one entry only where names fold case.
  const char* upper = strcache_add("sc-one/Foo.c");
  const char* lower = strcache_add("sc-one/foo.c");
  EXPECT_EQ(upper == lower, case_blind_names);
  EXPECT_STREQ(upper, "sc-one/Foo.c");
  EXPECT_STREQ(lower, case_blind_names ? "sc-one/Foo.c" : "sc-one/foo.c");
}

TEST_F(StrCache, AddLenTakesAPrefixAndLeavesTheSource) {
  char src[] = "sc-len-abcdef";
  const char* p = strcache_add_len(src, 10);
  EXPECT_STREQ(p, "sc-len-abc");
  EXPECT_STREQ(src, "sc-len-abcdef");
  EXPECT_EQ(strcache_add("sc-len-abc"), p);
  EXPECT_EQ(strcache_add_len("sc-len-abc", 10), p);

  // Longer than any stack buffer a copy might use.
  std::string long_src(1000, 'q');
  long_src += "tail";
  EXPECT_EQ(std::strlen(strcache_add_len(long_src.c_str(), 1000)), 1000u);
}

// The hashes kept for cached strings are those of the string asked about,
// whether it was cached lately, long ago (its entry since taken by
// others), or not at all (a copy at another address); mixed case shows
// the folding of the file-name families.
TEST_F(StrCache, KeptHashesAreTheHashesOfTheString) {
  std::vector<const char*> cached;
  std::vector<std::string> copies;
  char name[64];
  for (int i = 0; i < 20000; ++i) {
    std::snprintf(name, sizeof name, "sc-hash/Dir%03d/File%05d.o", i % 97, i);
    cached.push_back(strcache_add(name));
    copies.emplace_back(name);
  }
  // The slot hashes asked for twice: computed, then kept.
  for (int round = 0; round < 2; ++round)
    for (std::size_t i = 0; i < cached.size(); ++i) {
      for (const char* s : {cached[i], copies[i].c_str()}) {
        ASSERT_EQ(strcache_key_hash(s), fname_mixed_hash(s, std::strlen(s), 0)) << s;
        ASSERT_EQ(strcache_fname_hash_1(s), fname_hash_1(s)) << s;
        ASSERT_EQ(strcache_fname_hash_2(s), fname_hash_2(s)) << s;
      }
    }
}

TEST_F(StrCache, IsCachedIsAPointerTest) {
  const char* p = strcache_add("sc-cached-name");
  char same[] = "sc-cached-name";
  EXPECT_TRUE(strcache_iscached(p));
  EXPECT_TRUE(strcache_iscached(p + 5));
  EXPECT_TRUE(strcache_iscached(p + std::strlen(p)));  // its terminator
  EXPECT_FALSE(strcache_iscached(same));
  EXPECT_FALSE(strcache_iscached("sc-cached-name"));
}

TEST_F(StrCache, IsEntryTellsAStringFromAPartOfOne) {
  const char* p = strcache_add("sc-entry/name.h");
  const char* empty = strcache_add("");
  char same[] = "sc-entry/name.h";
  EXPECT_TRUE(strcache_is_entry(p));
  EXPECT_TRUE(strcache_is_entry(empty));
  EXPECT_FALSE(strcache_is_entry(p + 9));  // "name.h" inside it
  EXPECT_FALSE(strcache_is_entry(p + std::strlen(p)));  // its terminator
  EXPECT_FALSE(strcache_is_entry(same));
  // A string of a block of its own.
  std::string huge(70000, 'e');
  const char* h = strcache_add(huge.c_str());
  EXPECT_TRUE(strcache_is_entry(h));
  EXPECT_FALSE(strcache_is_entry(h + 1));
}

TEST_F(StrCache, StringFillingABufferGoesStraightToTheFullList) {
  std::string before = stats();
  if (stat(before, "current buf: size = ") != 8162)
    GTEST_SKIP() << "buffers were enlarged by an earlier test";
  unsigned long buffers = stat(before, "strcache buffers: ");
  unsigned long full = stat(before, "strcache buffers: " + std::to_string(buffers) + " (");

  // 8161 characters need 8162 bytes: only a fresh buffer has that many free,
  // and it is then too full to take anything else.
  std::string big(8161, 'f');
  const char* p = strcache_add(big.c_str());
  EXPECT_EQ(std::strlen(p), 8161u);
  EXPECT_TRUE(strcache_iscached(p + 8000));

  std::string after = stats();
  EXPECT_EQ(stat(after, "strcache buffers: "), buffers + 1);
  EXPECT_EQ(stat(after, "strcache buffers: " + std::to_string(buffers + 1) + " ("), full + 1);
}

TEST_F(StrCache, LongStringsEnlargeLaterBuffers) {
  std::string big(9000, 'g');
  const char* p = strcache_add(big.c_str());
  EXPECT_EQ(std::string(p), big);
  // The big string may have filled its buffer; a later one shows the size
  // new buffers now get.
  strcache_add("sc-long/after");
  std::string after = stats();
  unsigned long size = stat(after, "current buf: size = ");
  EXPECT_GE(size, 16354ul);
  EXPECT_EQ((size + 30) % 8192, 0u);

  // Beyond what a buffer can describe: kept whole all the same.
  std::string huge(70000, 'h');
  const char* h = strcache_add(huge.c_str());
  EXPECT_EQ(std::string(h), huge);
  EXPECT_EQ(strcache_add(huge.c_str()), h);
  EXPECT_TRUE(strcache_iscached(h + 69999));
}

TEST_F(StrCache, StatisticsLayout) {
  strcache_add("sc-stats-name");
  strcache_add("sc-stats-name");
  std::string s = stats();
  EXPECT_EQ(s.rfind("\n# strcache buffers: ", 0), 0u) << s;
  EXPECT_NE(s.find("\n# current buf: size = "), std::string::npos);
  EXPECT_NE(s.find("\n\n# strcache performance: lookups = "), std::string::npos);
  EXPECT_NE(s.find(" / hit rate = "), std::string::npos);
  EXPECT_NE(s.find("\n# hash-table stats:\n# Load="), std::string::npos);
  EXPECT_NE(s.back(), '\n');
}

}  // namespace
}  // namespace vorn
