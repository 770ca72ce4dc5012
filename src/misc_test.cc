/*
 * Runs the general helpers on small literal inputs and compares the results with hand-worked
 * values, often from tables that pair an input with its expected output. The fixture fills the
 * global character table before the first test. Two more pieces of state outlive a call: the
 * buffer that concat hands out, and the posix_pedantic flag, which the continuation test switches
 * and then sets back to 0. Blocks from the allocating helpers belong to the test and are freed in
 * it.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dep.h"
#include "makeint.h"

namespace vorn {
namespace {

class Misc : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite, so the tests can run in any
  // order or singly.
  static void SetUpTestSuite() { initialize_stopchar_map(); }
};

TEST_F(Misc, CharacterClasses) {
  struct {
    unsigned char c;
    unsigned short classes;
  } cases[] = {
      {'\0', SC_END},         {' ', SC_BLANK | SC_SPACE}, {'\t', SC_BLANK | SC_SPACE},
      {'\n', SC_SPACE},       {'\r', SC_SPACE},           {'\v', SC_SPACE},
      {'\f', SC_SPACE},       {'#', SC_HASH},             {';', SC_SEMICOLON},
      {'=', SC_EQUAL},        {':', SC_COLON},            {'%', SC_PERCENT},
      {'|', SC_BAR},          {',', SC_COMMA},            {'$', SC_DOLLAR},
      {'.', SC_DOT | SC_FUNC_CHAR}, {'-', SC_FUNC_CHAR},  {'_', SC_FUNC_CHAR},
      {'a', SC_FUNC_CHAR},    {'Z', SC_FUNC_CHAR},        {'7', SC_FUNC_CHAR},
      {'/', SC_DIRSEP},       {'\\', SC_DIRSEP},          {'(', 0},
      {'~', 0},               {0x80, 0},                  {0xE9, 0},
      {0xFF, 0},
  };
  // Newline gets SC_SPACE without SC_BLANK because the builder assigns the blank class to space
  // and tab alone. Bytes from 0x80 up stay 0, since isspace and isalnum are consulted just below
  // 128. The unsigned field keeps 0xE9 a valid index, 233.
  for (auto& c : cases) EXPECT_EQ(stopchar_map[c.c], c.classes) << "byte " << int(c.c);
}

TEST_F(Misc, Allocation) {
  char* p = static_cast<char*>(xmalloc(0));
  ASSERT_NE(p, nullptr);
  p[0] = 'x';  // a usable byte
  std::free(p);

  char* z = static_cast<char*>(xcalloc(16));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
  // The block may move, so z takes the new address. Of the 4096 bytes just the first 16 have known
  // contents, hence the check of the last one, z[15].
  z = static_cast<char*>(xrealloc(z, 4096));
  EXPECT_EQ(z[15], 0);
  std::free(z);
  std::free(xrealloc(nullptr, 0));

  // xstrndup stops at the terminator and pads the rest with zero bytes.
  char* d = xstrndup("abc", 6);
  EXPECT_STREQ(d, "abc");
  // The block has 6 + 1 bytes: strncpy fills indexes 3 to 5 with zeros, and the terminator is
  // stored separately at index 6.
  for (int i = 3; i <= 6; ++i) EXPECT_EQ(d[i], '\0');
  std::free(d);
  d = xstrndup("abcdef", 2);
  EXPECT_STREQ(d, "ab");
  std::free(d);
  d = xstrdup("");
  EXPECT_STREQ(d, "");
  std::free(d);
}

TEST_F(Misc, ConcatSkipsNullAndReusesItsBuffer) {
  const char* r = concat(3, "a", static_cast<const char*>(nullptr), "b");
  EXPECT_STREQ(r, "ab");
  const char* e = concat(0);
  EXPECT_STREQ(e, "");
  // Both calls return the same static buffer, which the empty result did not need to enlarge. The
  // text behind r is therefore gone by now.
  EXPECT_EQ(e, r);
  // Growth keeps everything written so far.
  std::string big(500, 'x');
  // This call may move the buffer, so r and e must not be read after it.
  EXPECT_EQ(std::string(concat(4, big.c_str(), "", "-", big.c_str())), big + "-" + big);
}

TEST_F(Misc, TokenScanners) {
  EXPECT_STREQ(next_token("\t x y"), "x y");
  EXPECT_STREQ(next_token("\nx"), "\nx");
  EXPECT_STREQ(next_token(""), "");

  // Newlines do not end a token.
  const char* t = "abc\ndef ghi";
  // The token is "abc", the newline and "def", 3 + 1 + 3 = 7 characters, and ends at the space.
  EXPECT_EQ(end_of_token(t), t + 7);
  const char* tab = "a\tb";
  EXPECT_EQ(end_of_token(tab), tab + 1);
  EXPECT_EQ(*end_of_token("abc"), '\0');

  const char* words = "  one\ttwo  ";
  const char* p = words;
  std::size_t len = 0;
  // Skips two blanks, returns words + 2, and advances p to words + 5, just past "one".
  char* w = find_next_token(&p, &len);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(w, len), "one");
  // The length pointer is optional; the word then runs from w up to the advanced p.
  w = find_next_token(&p, nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(w), p), "two");
  // Only blanks remain, so the result is null and neither p nor len is changed.
  EXPECT_EQ(find_next_token(&p, &len), nullptr);

  const char* s = "a:b:c";
  EXPECT_EQ(lindex(s, s + 5, ':'), s + 1);
  // The limit is exclusive: the colon sits at s + 1 and is not examined.
  EXPECT_EQ(lindex(s, s + 1, ':'), nullptr);
  EXPECT_EQ(lindex(s + 3, s + 2, 'c'), nullptr);
}

TEST_F(Misc, CollapseContinuations) {
  struct {
    const char* in;
    const char* out;
    const char* posix_out;
  } cases[] = {
      {"a \\\n   b", "a b", "a  b"},
      {"a\\\\\nb", "a\\\nb", "a\\\nb"},
      {"a\\\\\\\nb", "a\\ b", "a\\ b"},
      {"no newline \\", "no newline \\", "no newline \\"},
      {"a\\b\nc", "a\\b\nc", "a\\b\nc"},
      // Blank continuation lines disappear into one space by default.
      {"a \\\n  \\\n  b", "a b", "a   b"},
      {"\\\nb", " b", " b"},
      {"x\\\n", "x ", "x "},
      {"l1\nl2 \\\n\tl3\nl4", "l1\nl2 l3\nl4", "l1\nl2  l3\nl4"},
      {"a\\\\\\\\\nb\\\nc", "a\\\\\nb c", "a\\\\\nb c"},
      {"a\\b \\\nc\\\\", "a\\b c\\\\", "a\\b  c\\\\"},
      {"\\\\\n\\\n\n", "\\\n \n", "\\\n \n"},
  };
  // A run of n backslashes before a newline leaves n / 2 of them, and an odd n turns the newline
  // into a space. Three give one backslash and a space. In the first case the default mode also
  // drops the blank already written before the join, giving "a b", while posix mode keeps it and
  // gives two spaces.
  for (auto& c : cases) {
    for (int pedantic : {0, 1}) {
      posix_pedantic = pedantic;
      // The collapse edits its argument in place, so each mode needs a fresh copy.
      std::string buf = c.in;
      collapse_continuations(buf.data());
      EXPECT_STREQ(buf.c_str(), pedantic ? c.posix_out : c.out)
          << "input \"" << c.in << "\" posix " << pedantic;
    }
  }
  posix_pedantic = 0;
}

TEST_F(Misc, AlphaCompareSorts) {
  std::vector<const char*> v = {"b", "abc", "ab", "a", "B"};
  // qsort passes pointers to the elements, which is why alpha_compare dereferences once more to
  // reach the text. Capital B sorts first because its code, 66, is below that of "a", 97.
  std::qsort(v.data(), v.size(), sizeof(const char*), alpha_compare);
  std::vector<std::string> got(v.begin(), v.end());
  EXPECT_EQ(got, (std::vector<std::string>{"B", "a", "ab", "abc", "b"}));
}

TEST_F(Misc, NameComparisons) {
  EXPECT_EQ(str_icmp("PATH", "path"), 0);
  EXPECT_LT(str_icmp("abc", "ABD"), 0);
  EXPECT_GT(str_icmp("abcd", "ABC"), 0);
  EXPECT_EQ(str_nicmp("Path=/bin", "PATH=", 5), 0);
  // The shorter text ends inside the 5 characters: its terminator differs from "H", which stops
  // the scan there.
  EXPECT_NE(str_nicmp("Pat", "PATH=", 5), 0);

  // The expected value follows the build's case_blind_names, so the same line holds for either
  // setting.
  EXPECT_EQ(fname_cmp("Dir/Main.c", "dir/main.C") == 0, case_blind_names);
  EXPECT_EQ(fname_ncmp("Dir/Main.c", "dir/x", 4) == 0, case_blind_names);
  EXPECT_EQ(fname_ncmp("dir/Main.c", "dir/x", 4), 0);
  EXPECT_TRUE(fname_eq("same", "same"));
  EXPECT_FALSE(fname_eq("a.c", "a.o"));
}

TEST_F(Misc, Signals) {
  EXPECT_STREQ(strsignal(2), "Interrupt");
  EXPECT_STREQ(strsignal(15), "Terminated");
  EXPECT_STREQ(strsignal(11), "Segmentation fault");
  EXPECT_STREQ(strsignal(5), "unknown signal");
  EXPECT_STREQ(strsignal(23), "Signal 23");
  EXPECT_STREQ(strsignal(-1), "Signal -1");
  EXPECT_STREQ(strsignal(0), "Signal 0");
  EXPECT_STREQ(strsignal(case_blind_names ? 22 : 6), "Aborted");
}

TEST_F(Misc, InertShellScripts) {
  // The rm and kill commands stand inside quoted trap actions, which the scanner skips up to the
  // closing quote. The trailing "; " is accepted because a command came before it.
  const std::string kbuild =
      "set -e;     trap 'rm -f a.o; trap - HUP; kill -s HUP $$' HUP;  "
      "trap 'rm -f a.o; trap - INT; kill -s INT $$' INT;  trap 'rm -f a.o; trap - PIPE; "
      "kill -s PIPE $$' PIPE; ";
  struct {
    std::string script;
    bool inert;
  } cases[] = {
      {":", true},
      {kbuild, true},
      {"set -e", true},
      {"trap 'x' HUP INT\tTERM QUIT;:", true},
      {"set -e;  exec >/dev/null;  " + kbuild.substr(7), true},
      {"exec 1> /dev/null", true},
      {"exec", false},
      {"exec >/dev/nullx", false},
      {"exec >out", false},
      {"exec 2>/dev/null", false},
      {"exec >/dev/null cat", false},
      {"exec </dev/null", false},
      {"", false},
      {" ; ", false},
      {";:", false},
      {": ;;", false},
      {": x", false},
      {"true", false},
      {"set -x", false},
      {"set -e -x", false},
      {"set", false},
      {"trap 'rm -f a' EXIT", false},
      {"trap 'rm -f a' 0", false},
      {"trap 'rm -f a' HUP EXIT", false},
      {"trap 'x'", false},
      {"trap 'x'HUP", false},
      {"trap 'x", false},
      {"trap x HUP", false},
      {"trap \"x\" HUP", false},
      {"set -e; trap 'x' HUP; rm -f a", false},
      {kbuild + " gcc -c a.c", false},
      {"set -e\n:", false},
      {": && rm a", false},
      {": | rm a", false},
      {"set -e>out", false},
      {"trap 'x' HUP>out", false},
  };
  // An empty script fails since no command was seen, and ": ;;" fails at the empty command between
  // the semicolons. "set -e>out" fails because a word must end at a blank, a semicolon or the end
  // of the script.
  for (const auto& c : cases) EXPECT_EQ(inert_shell_script(c.script), c.inert) << c.script;
}

TEST_F(Misc, CopyDepChainOwnsOnlySecondExpansionNames) {
  const char* shared = "copy-dep-shared";
  dep* a = alloc_dep();
  dep* b = alloc_dep();
  a->name = shared;
  a->changed = 6;
  a->ignore_mtime = 1;
  a->next = b;
  b->name = "copy-dep-$$@";
  b->need_2nd_expansion = 1;

  dep* c = copy_dep_chain(a);
  ASSERT_NE(c, nullptr);
  ASSERT_NE(c->next, nullptr);
  EXPECT_EQ(c->next->next, nullptr);
  EXPECT_NE(c, a);
  // Pointer equality is intended: a name without need_2nd_expansion is shared with the source
  // chain, not duplicated.
  EXPECT_EQ(c->name, shared);
  EXPECT_EQ(c->changed, 6u);
  EXPECT_EQ(c->ignore_mtime, 1u);
  EXPECT_NE(c->next->name, b->name);
  EXPECT_STREQ(c->next->name, b->name);

  // free_dep_chain releases the elements but not their names, so the duplicated name has to go
  // first, while its element can still be read.
  std::free(const_cast<char*>(c->next->name));
  free_dep_chain(c);
  free_dep_chain(a);
  EXPECT_EQ(copy_dep_chain(nullptr), nullptr);

  // The zeroed memory leaves the second element's next null, which ends the walk in free_ns_chain.
  nameseq* ns = static_cast<nameseq*>(xcalloc(sizeof(nameseq)));
  ns->next = static_cast<nameseq*>(xcalloc(sizeof(nameseq)));
  free_ns_chain(ns);
}

}  // namespace
}  // namespace vorn
