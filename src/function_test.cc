/*
 * Expands small makefile texts and compares each result with a table of expected strings, mostly
 * to pin down the built-in text functions. A test usually defines its variables with set, builds a
 * Case table and hands it to expect_all, which runs each text through expand. Variables are global
 * and outlive the test that set them, hence the shared fn_ prefix on their names. The later tests
 * call helpers such as pattern_matches, abspath and define_new_function directly. Texts that end
 * the program are tried in death tests, which run them in a child process.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "makeint.h"
#include "os.h"
#include "test_support.h"
#include "variable.h"

namespace vorn {
namespace {

// The helpers are static so that a test can pass expand to expect_all as a plain function pointer;
// expect_all is a free function and cannot name a protected member itself.
class Functions : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite, not before each one. Nothing is reset between
  // tests, so a test must set whatever it reads and not rely on an earlier test having run.
  static void SetUpTestSuite() { init_expansion_for_tests(); }

  // The expansion comes back as a heap string that the caller must free. Copying it into a
  // std::string first lets the tests use the result inside larger expressions without leaking it.
  static std::string expand(const char* text) {
    char* r = allocated_variable_expand(text);
    std::string s(r);
    std::free(r);
    return s;
  }

  // The value is stored as given even with recursive false: set("fn_simple", "$$x", false) leaves
  // both dollars in place, as the value function shows later.
  static void set(const char* name, const char* value, bool recursive = true,
                  variable_origin origin = o_file) {
    define_variable_global(name, std::strlen(name), value, origin, recursive ? 1 : 0, NILF);
  }
};

struct Case {
  const char* text;
  // Plain text for expect_all, but a regular expression in FatalErrors, where brackets, stars and
  // dots meant literally need a backslash.
  const char* want;
};

// Uses EXPECT_EQ, so one bad row does not hide the rows after it. The text is added to the message
// because all rows fail at the same source line.
void expect_all(const Case* cases, std::size_t n, std::string (*expand)(const char*)) {
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(expand(cases[i].text), cases[i].want) << "expanding: " << cases[i].text;
}

// Takes the table by reference so that N is deduced from it and a row can be added without
// updating a count.
template <std::size_t N>
void expect_all(const Case (&cases)[N], std::string (*expand)(const char*)) {
  expect_all(cases, N, expand);
}

// How a call is recognised and its argument text split.
TEST_F(Functions, CallRecognitionAndArgumentSplitting) {
  set("fn_info", "var-not-function");
  // subst takes three arguments, so splitting stops after two commas and "c,d" stays whole. Inside
  // $(...) braces do not nest, so {b,c} is cut at its comma into "{b" and "c}"; inside ${...} the
  // same text stays in one piece. In the last row the name becomes "stripy", an undefined
  // variable, because no blank follows "strip".
  const Case cases[] = {
      // Surplus commas stay in the last argument.
      {"$(subst a,b,c,d)", "c,d"},
      {"$(subst a,b,a,a)", "b,b"},
      // Only brackets of the call's own kind nest.
      {"$(if a,(b,c))", "(b,c)"},
      {"$(if a,{b,c})", "{b"},
      {"$(if ,{b,c})", "c}"},
      {"${subst (,[,a(b}", "a[b"},
      {"${if a,{b,c}}", "{b,c}"},
      // Blanks after the name are skipped, those after commas are kept.
      {"$(subst  \ta,b,xa)", "xb"},
      {"[$(subst a, b,a)]", "[ b]"},
      // An empty argument text is one empty argument.
      {"$(words )", "0"},
      {"$(words)", ""},
      // A name must be followed by white space to be a call.
      {"$(info)", ""},
      {"$(info,x)", ""},
      {"$(call info)", ""},
      {"$(firstword\na b)", "\na"},
      {"$(strip$(subst x,y,x))", ""},
  };
  expect_all(cases, expand);
}

TEST_F(Functions, SubstitutionAndPatterns) {
  set("fn_srcs", "f.c g.c h.h");
  // With a % in the pattern, runs of blanks shrink to one; without it they are kept, as in "b  b".
  // An empty replacement drops the word with its blank, but a replacement of % that comes out
  // empty leaves the blank: " b". Only the first unquoted % is a wildcard, so x%y%z needs the
  // ending "y%z". Prefix and suffix may not overlap: "aba" is too short for ab%ba.
  const Case cases[] = {
      {"$(subst ,x,abc)", "abcx"},
      {"$(subst ab,X,abcabab)", "XcXX"},
      {"$(subst a,,a b  a)", " b  "},
      {"$(patsubst %.c,%.o,a.c  b.h)", "a.o b.h"},
      {"$(patsubst a,b,a  a)", "b  b"},
      {"$(patsubst a,b,ab a ba)", "ab b ba"},
      {"$(patsubst %.c,,a.c b.h)", "b.h"},
      {"$(patsubst a%,%,a b)", " b"},
      {"$(patsubst %,[%],x y)", "[x] [y]"},
      {"$(patsubst x%y%z,<%>,xAyBz xy%z)", "xAyBz <>"},
      {"$(patsubst \\%%,q%,%a %b)", "qa qb"},
      {"$(patsubst %.c,%.o,.c c)", ".o c"},
      {"$(patsubst ab%ba,X,aba abba)", "aba X"},
      {"$(fn_srcs:.c=.o)", "f.o g.o h.h"},
      {"$(fn_srcs:%.c=%.o)", "f.o g.o h.h"},
      {"$(fn_srcs:.c=%.o)", "f%.o g%.o h.h"},
      {"$(findstring b,abc)", "b"},
      {"$(findstring x,abc)", ""},
      {"[$(findstring ,abc)]", "[]"},
  };
  expect_all(cases, expand);
}

TEST_F(Functions, FilterAndSort) {
  // Enough literal patterns and words to take the hashed path too.
  set("fn_many", "a b c d e f g h i j a b");
  set("fn_nl", "a\nb b\nc b");  // a newline is no word separator
  // Filtering keeps order and duplicates, while sort drops duplicates. The sort order puts the
  // byte 0xC3 ahead of "A", as a comparison of signed chars does, and a shorter word ahead of a
  // longer one it begins.
  const Case cases[] = {
      {"$(filter %.c b,a.c b c.h b)", "a.c b b"},
      {"$(filter-out %.c b,a.c b c.h b)", "c.h"},
      {"$(filter a b,$(fn_many))", "a b a b"},
      {"$(filter-out a j b,$(fn_many))", "c d e f g h i"},
      {"$(filter x,$(fn_many))", ""},
      {"$(filter \\%x,%x x)", "%x"},
      {"$(filter a%,)", ""},
      {"$(filter ,a b)", ""},
      {"$(filter-out ,a  b)", "a b"},
      // One literal pattern: only whole words count, wherever they stand.
      {"[$(filter FORCE,FORCE xFORCE FORCEx a/FORCE\tFORCE  FORCE)]", "[FORCE FORCE FORCE]"},
      {"[$(filter aa,aaa aa a aaaa)]", "[aa]"},
      {"[$(filter b,$(fn_nl))]", "[b]"},
      {"[$(filter \\%,% \\% a%)]", "[%]"},
      {"[$(filter x,)]", "[]"},
      {"$(sort b a b c)", "a b c"},
      {"$(sort c\tb  a a)", "a b c"},
      {"$(sort ab a abc b)", "a ab abc b"},
      {"$(sort \xC3\xA9 z A)", "\xC3\xA9 A z"},
      {"[$(sort )]", "[]"},
  };
  expect_all(cases, expand);
}

TEST_F(Functions, WordSelection) {
  // A range past the end is clipped, and a number too large for 64 bits selects nothing instead of
  // wrapping round. wordlist cuts one stretch out of the text, so the blanks between the chosen
  // words survive: "b   c". The prefix "p " keeps its blank, giving "p a p b".
  const Case cases[] = {
      {"$(word 2,a b c)", "b"},
      {"$(word 3,a b)", ""},
      {"$(word  1 ,a)", "a"},
      {"$(word 99999999999999999999,a)", ""},
      {"$(wordlist 2,1,a b c)", ""},
      {"$(wordlist 2,9,a  b   c)", "b   c"},
      {"$(wordlist 1,2,a \tb c)", "a \tb"},
      {"$(wordlist 4,5,a b c)", ""},
      {"$(wordlist 2,2,a b c)", "b"},
      {"$(words a\nb c)", "2"},
      {"$(words \t )", "0"},
      {"$(firstword  x y )", "x"},
      {"$(lastword x y  )", "y"},
      {"[$(lastword )]", "[]"},
      {"$(join a b c,1 2)", "a1 b2 c"},
      {"$(join a,1  2 3)", "a1 2 3"},
      {"$(addprefix p ,a  b)", "p a p b"},
      {"$(addsuffix .o,a b)", "a.o b.o"},
      {"[$(addsuffix .o,)]", "[]"},
      {"[$(strip  a \n\t b\r\f c  )]", "[a b c]"},
  };
  expect_all(cases, expand);
}

TEST_F(Functions, FileNameParts) {
  // Words without a suffix vanish from suffix, so four words give ".c .c". notdir and basename
  // keep an empty result as an empty word, which is why "a/ b" gives " b" and the list ending in
  // .x leaves a trailing blank. A dot before the last slash starts no suffix.
  const Case cases[] = {
      {"$(dir src/a.c b)", "src/ ./"},
      {"$(dir /)", "/"},
      {"$(notdir src/a.c b)", "a.c b"},
      {"[$(notdir a/ b)]", "[ b]"},
      {"$(suffix a.c b src.d/x a.b.c)", ".c .c"},
      {"$(suffix a.b/c)", ""},
      {"$(basename a.c src.d/x a.b.c .x)", "a src.d/x a.b "},
      {"$(basename a.b/c)", "a.b/c"},
  };
  expect_all(cases, expand);

  // Drives and backslashes count only where the system uses them.
  const Case dos[] = {
      {"$(dir C:foo a\\b)", "C: a\\"},
      {"$(notdir C:foo a\\b)", "foo b"},
      {"$(suffix a.b\\c)", ""},
      {"$(basename a.b\\c)", "a.b\\c"},
  };
  // With no drives or backslash separators, "C:foo" is a plain name in "./", and the suffix of
  // "a.b\c" runs from the dot to the end, backslash included.
  const Case posix[] = {
      {"$(dir C:foo a\\b)", "./ ./"},
      {"$(notdir C:foo a\\b)", "C:foo a\\b"},
      {"$(suffix a.b\\c)", ".b\\c"},
      {"$(basename a.b\\c)", "a"},
  };
  if (dos_paths)
    expect_all(dos, expand);
  else
    expect_all(posix, expand);
}

TEST_F(Functions, Conditionals) {
  set("fn_space", " ", false);
  set("fn_empty", "", false);
  // $(word 0,a) is a fatal error, so it serves as a tripwire: expanding a part that should be
  // skipped would end the test program. Blanks around a condition are stripped before it is
  // expanded, so a literal blank is false but a variable holding a blank is true.
  const Case cases[] = {
      {"$(if  ,yes,no)", "no"},
      {"$(if $(fn_space),yes,no)", "yes"},
      {"$(if $(fn_empty),yes)", ""},
      {"$(if x, then , else )", " then "},
      {"$(if ,$(word 0,a),no)", "no"},
      {"$(if x,yes,$(word 0,a))", "yes"},
      {"$(or ,,b,$(word 0,a))", "b"},
      {"$(or , $(fn_empty) ,)", ""},
      {"$(or $(fn_space),b)", " "},
      {"$(and a,,$(word 0,a))", ""},
      {"$(and a, b ,c)", "c"},
      {"$(and a,$(fn_empty))", ""},
  };
  expect_all(cases, expand);
}

TEST_F(Functions, ForeachAndCall) {
  set("fn_rev", "$(if $(1),$(call fn_rev,$(wordlist 2,$(words $(1)),$(1))) $(firstword $(1)))");
  set("fn_args", "[$(1)|$(2)|$(3)]");
  set("fn_outer", "$(call fn_args,x,y)");
  set("fn_name", "<$(0)>");
  set("fn_count", "$(if $(word 400,$(1)),done,$(call fn_count,$(1) x))");
  set("fn_twenty", "$(20)$(21)");
  // fn_rev calls itself on words 2 onwards and then adds the first word, stopping when $(1) is
  // empty; the blanks this leaves in front are why strip is used. fn_count starts with one word
  // and adds one per call, so it nests 400 calls deep. An empty foreach body still yields its
  // separators: three words give two blanks.
  const Case cases[] = {
      {"$(foreach x,a b,[$(x)])", "[a] [b]"},
      {"[$(foreach x,a b c,)]", "[  ]"},
      {"[$(foreach x,,y)]", "[]"},
      {"$(foreach x,a,$(foreach y,1 2,$(x)$(y)))", "a1 a2"},
      // The loop variable exists only inside the loop.
      {"$(foreach fn_lv,a,$(fn_lv))[$(fn_lv)]", "a[]"},
      {"$(call fn_args,a,b)", "[a|b|]"},
      {"$(call fn_args,a,b,c,d)", "[a|b|c]"},
      // A nested call does not see the outer call's third argument.
      {"$(call fn_outer,1,2,3)", "[x|y|]"},
      {"$(call  fn_name ,a)", "<fn_name>"},
      {"$(strip $(call fn_rev,a b c d))", "d c b a"},
      {"$(call fn_count,x)", "done"},
      {"$(call subst,a,b,aa)", "bb"},
      // More arguments than the vector kept on the stack.
      {"$(call fn_twenty,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19,20)", "20"},
      {"$(call fn_undefined,a)", ""},
      {"$(call , a)", ""},
  };
  expect_all(cases, expand);
}

TEST_F(Functions, IntcmpComparesIntegersOfAnySize) {
  set("fn_ten", "10");
  // For negative numbers the longer one is the smaller, so -99999999999999999999999 with 23 digits
  // is greater than the 24-digit number beside it. A part that is present but empty counts as
  // given: in "2,1,lt," the empty eq part also answers for greater. $(word 0,a) would be fatal if
  // a part not chosen were expanded.
  const Case cases[] = {
      {"$(intcmp 1,2,lt,eq,gt)$(intcmp 2,2,lt,eq,gt)$(intcmp 3,2,lt,eq,gt)", "lteqgt"},
      {"$(intcmp -3,-20,lt,eq,gt) $(intcmp -1,1,lt,eq,gt) $(intcmp 1,-1,lt,eq,gt)", "gt lt gt"},
      {"$(intcmp 007,+7,lt,eq,gt) $(intcmp -0,+0,lt,eq,gt) $(intcmp  9 ,\t9\n,lt,eq,gt)",
       "eq eq eq"},
      // Beyond any machine word: by length, then digit by digit.
      {"$(intcmp 123456789012345678901234567890,123456789012345678901234567891,lt,eq,gt)", "lt"},
      {"$(intcmp -99999999999999999999999,-100000000000000000000000,lt,eq,gt)", "gt"},
      {"$(intcmp 00000000000000000000000000001,2,lt,eq,gt)", "lt"},
      // Without parts: the number when equal, written without its padding.
      {"[$(intcmp 5,5)][$(intcmp 5,6)][$(intcmp 007,7)][$(intcmp -0,0)][$(intcmp -08,-8)]",
       "[5][][7][0][-8]"},
      // A lone part is for less; a missing gt part is the eq part.
      {"[$(intcmp 1,2,lt)][$(intcmp 2,2,lt)][$(intcmp 3,2,lt)]", "[lt][][]"},
      {"$(intcmp 9,$(fn_ten),small,big)$(intcmp 10,$(fn_ten),small,big)"
       "$(intcmp 11,$(fn_ten),small,big)",
       "smallbigbig"},
      {"[$(intcmp 2,1,lt,)]", "[]"},
      // Only the chosen part is expanded.
      {"$(intcmp 1,2,yes,$(word 0,a),$(word 0,a))", "yes"},
      {"$(intcmp 2,1,$(word 0,a),$(word 0,a),no)", "no"},
  };
  expect_all(cases, expand);
}

TEST_F(Functions, VariableQueries) {
  set("fn_rec", "$(x)");
  set("fn_simple", "$$x", false);
  set("fn_cmd", "c", false, o_command);
  set("fn_env", "e", false, o_env);
  set("fn_ovr", "o", false, o_override);
  set("fn_def", "d", false, o_default);
  set("fn_auto", "a", false, o_automatic);
  set("fn_envo", "e", false, o_env_override);
  // The name is taken with its blanks, so "fn_rec " with a trailing blank is another, undefined
  // variable.
  const Case cases[] = {
      {"$(value fn_rec)", "$(x)"},
      {"$(value fn_simple)", "$$x"},
      {"[$(value fn_nothing)]", "[]"},
      {"$(flavor fn_rec) $(flavor fn_simple) $(flavor fn_nothing)",
       "recursive simple undefined"},
      {"$(origin fn_rec)", "file"},
      {"$(origin fn_rec )", "undefined"},
      {"$(origin fn_cmd)|$(origin fn_env)|$(origin fn_ovr)", "command line|environment|override"},
      {"$(origin fn_def)|$(origin fn_auto)|$(origin fn_envo)",
       "default|automatic|environment override"},
  };
  expect_all(cases, expand);
}

TEST_F(Functions, FatalErrors) {
  // The lower bounds differ in wording: 0 is a number but an invalid start, while -2 is rejected
  // as non-numeric because of its sign. In "missing '.'" the dot matches whichever closing
  // character is reported. Through call, the arguments of error are joined with a comma and a
  // blank.
  const Case cases[] = {
      {"$(word 0,a b)", "first argument to 'word' function must be greater than 0"},
      {"$(word x,a)", "non-numeric first argument to 'word' function: 'x'"},
      {"$(word ,a)", "non-numeric first argument to 'word' function: ''"},
      {"$(wordlist 0,2,a)", "invalid first argument to 'wordlist' function: '0'"},
      {"$(wordlist 1,-2,a)", "non-numeric second argument to 'wordlist' function: '-2'"},
      {"$(subst a,b,c", "unterminated call to function 'subst': missing '\\)'"},
      {"${if a,b)", "unterminated call to function 'if': missing '.'"},
      {"$(subst a)", "insufficient number of arguments \\(1\\) to function 'subst'"},
      {"$(call if,a)", "insufficient number of arguments \\(1\\) to function 'if'"},
      {"$(error bad $(words a b))", "\\*\\*\\* bad 2\\.  Stop\\."},
      {"$(call error,a,b)", "\\*\\*\\* a, b\\.  Stop\\."},
      {"$(file in)", "Invalid file operation: in"},
  };
  // Each text runs in its own child process, which must die with a message on stderr matching the
  // pattern; the loop itself goes on in the parent.
  for (const Case& c : cases) EXPECT_DEATH(expand(c.text), c.want) << c.text;
}

TEST_F(Functions, InfoAndWarning) {
  ::testing::internal::CaptureStdout();
  // "hello, world" is a single argument and prints unchanged, while call passes two arguments that
  // are joined with ", ". The final $(info) is a variable reference and prints nothing.
  expand("$(info hello, world)$(call info,a,b)$(info)");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hello, world\na, b\n");

  ::testing::internal::CaptureStderr();
  // The warning expands to nothing, so x and y close up. Its message is only searched for, so text
  // ahead of it on stderr does not matter.
  std::string r = expand("x$(warning careful)y");
  EXPECT_EQ(r, "xy");
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("careful\n"), std::string::npos);
}

// The file as text: Windows writes line ends as CR LF.
std::string slurp(const std::string& path) {
  // A file that cannot be opened gives an empty string, just as an empty file does.
  std::ifstream f(path);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST_F(Functions, FileWritesAndAppends) {
  char* tmpname = nullptr;
  std::FILE* f = os_tmpfile_named(&tmpname, "vornfnXXXXXX");
  ASSERT_NE(f, nullptr);
  // Only the unique name is needed; the expansions below open the file again by that name.
  std::fclose(f);
  const std::string path = tmpname;
  std::free(tmpname);
  const std::string p = path;

  // The blank after > is not part of the name, and a line end is added to text that lacks one.
  EXPECT_EQ(expand(("$(file > " + p + ",one)").c_str()), "");
  EXPECT_EQ(slurp(p), "one\n");
  // "two" already ends in a newline and gets no second one. The empty text in the next call still
  // writes a bare newline, and surplus commas belong to the text, giving "a,b".
  expand(("$(file >>" + p + ",two\n)").c_str());
  expand(("$(file >>" + p + ",)").c_str());
  expand(("$(file >>" + p + ",a,b)").c_str());
  EXPECT_EQ(slurp(p), "one\ntwo\n\na,b\n");
  // Without a comma there is no text to write, so the file is just emptied, unlike the empty text
  // above.
  expand(("$(file >" + p + ")").c_str());
  EXPECT_EQ(slurp(p), "");
  os_unlink(p.c_str());

  EXPECT_DEATH(expand("$(file >/nonexistent-dir/x,a)"),
               "open: /nonexistent-dir/x: No such file or directory");
}

TEST_F(Functions, PatternMatches) {
  // A null second argument leaves finding the % to pattern_matches, which also has to honour
  // quoting: in a\%% the first % is literal and the second is the wildcard, so "a%z" matches.
  struct {
    const char* pattern;
    const char* str;
    int want;
  } cases[] = {
      {"%.c", "a.c", 1},   {"%.c", ".c", 1},      {"%.c", "a.h", 0},  {"a%b", "ab", 1},
      {"a%b", "aXYb", 1},  {"ab%ba", "aba", 0},   {"%", "", 1},       {"abc", "abc", 1},
      {"abc", "abcd", 0},  {"\\%x", "%x", 1},     {"\\%x", "ax", 0},  {"a\\%%", "a%z", 1},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pattern_matches(c.pattern, nullptr, c.str), c.want) << c.pattern << " ~ " << c.str;

  // Here the caller supplies the position of the %, index 3 in "lib%.a".
  const char* pat = "lib%.a";
  EXPECT_EQ(pattern_matches(pat, pat + 3, "libfoo.a"), 1);
  EXPECT_EQ(pattern_matches(pat, pat + 3, "foo.a"), 0);
}

TEST_F(Functions, StripWhitespace) {
  struct {
    const char* text;
    const char* want;
  } cases[] = {{" \t a b \n", "a b"}, {"x", "x"}, {" \r\v\f ", ""}};
  for (const auto& c : cases) {
    const char* b = c.text;
    // The end pointer is inclusive, so it starts on the last character and the text must not be
    // empty.
    const char* e = c.text + std::strlen(c.text) - 1;
    strip_whitespace(&b, &e);
    // The length is e + 1 - b. For text that is all blanks the end must finish one before the
    // start, giving length 0.
    EXPECT_EQ(std::string(b, static_cast<std::size_t>(e + 1 - b)), c.want) << c.text;
  }
}

TEST_F(Functions, Abspath) {
  // abspath resolves relative names against this global. It is pointed at local arrays for the
  // test, so it must be put back before they go out of scope; the checks use EXPECT macros, which
  // do not return early and skip that.
  char* saved = starting_directory;
  char cwd[] = "/home/u/w";
  char dcwd[] = "D:/work/dir";
  starting_directory = dos_paths ? dcwd : cwd;

  // Surplus ".." parts stop at the root: four of them from /home/u/w still give /x. In the DOS
  // table a name with its own drive but no root ignores the starting directory ("C:./foo"), while
  // "/x" borrows its drive ("D:/x").
  struct {
    const char* name;
    const char* want;  // null: no result
  } posix[] = {
      {"a", "/home/u/w/a"},       {"./a//b/", "/home/u/w/a/b"}, {"..", "/home/u"},
      {"../../../../x", "/x"},    {"/", "/"},                    {"/a/./b/../c", "/a/c"},
      {"//a", "/a"},              {"", nullptr},                 {".", "/home/u/w"},
      {"a\\b", "/home/u/w/a\\b"},
  },
    dos[] = {
        {"C:foo", "C:./foo"},    {"C:\\a\\..\\b\\", "C:/b"},    {"a", "D:/work/dir/a"},
        {"..\\..\\..", "D:/"},   {"/x", "D:/x"},                {"//host/share/f", "//host/share/f"},
        {"C:/", "C:/"},          {"", nullptr},
    };
  char buf[ABSPATH_BUF_SIZE];
  // The calls share one buffer, so a result is compared before the next name is tried.
  auto check = [&](const char* name, const char* want) {
    const char* r = abspath(name, buf);
    if (want == nullptr)
      EXPECT_EQ(r, nullptr) << name;
    else
      EXPECT_STREQ(r, want) << name;
  };
  if (dos_paths)
    for (const auto& c : dos) check(c.name, c.want);
  else
    for (const auto& c : posix) check(c.name, c.want);

  // A result that would not fit is no result.
  std::string longname(ABSPATH_BUF_SIZE, 'x');
  // The slash splits the name into two halves, so it is the total length that exceeds the buffer
  // and not just one component.
  longname[ABSPATH_BUF_SIZE / 2] = '/';
  EXPECT_EQ(abspath(longname.c_str(), buf), nullptr);

  starting_directory = saved;
}

// Shows the name, the argument count and each argument in brackets, so a wrong split is visible in
// the result. It returns a heap copy because r ends with the call.
char* ext_join(const char* nm, unsigned int argc, char** argv) {
  std::string r = std::string(nm) + ":" + std::to_string(argc);
  for (unsigned int i = 0; i < argc; ++i) r += std::string("[") + argv[i] + "]";
  return xstrdup(r.c_str());
}
// Returns no string at all; the test below expects such a call to expand to empty text.
char* ext_none(const char*, unsigned int, char**) { return nullptr; }

TEST_F(Functions, ExtensionFunctions) {
  static const floc here = {"ext.mk", 7};
  // At least one and at most two arguments, so "b,c" reaches the function as one argument when it
  // is called directly.
  define_new_function(&here, "fn-ext", 1, 2, 0, ext_join);
  // A maximum of 0 sets no limit: two arguments arrive here, the second empty. The flag hands them
  // over unexpanded, so $(fn_ev) appears literally.
  define_new_function(&here, "fn-ext-raw", 0, 0, VRN_FUNC_UNEXPANDED, ext_join);
  set("fn_ev", "E");
  const Case cases[] = {
      {"$(fn-ext a)", "fn-ext:1[a]"},
      {"$(fn-ext $(fn_ev),b,c)", "fn-ext:2[E][b,c]"},
      {"$(fn-ext-raw $(fn_ev),)", "fn-ext-raw:2[$(fn_ev)][]"},
      // Through `call` the maximum does not apply and zero arguments reach it.
      {"$(call fn-ext,a,b,c)", "fn-ext:3[a][b][c]"},
      {"$(call fn-ext-raw)", "fn-ext-raw:0"},
  };
  expect_all(cases, expand);

  // A later definition replaces the earlier one.
  define_new_function(&here, "fn-ext", 0, 0, 0, ext_none);
  EXPECT_EQ(expand("[$(fn-ext a)]"), "[]");

  struct {
    const char* name;
    unsigned int min, max;
    const char* want;
  } bad[] = {
      {"", 0, 0, "ext.mk:7: \\*\\*\\* Empty function name"},
      {"a b", 0, 0, "Invalid function name: a b"},
      {".hidden", 0, 0, "Invalid function name: .hidden"},
      {"f", 256, 0, "Invalid minimum argument count \\(256\\) for function f"},
      {"f", 0, 256, "Invalid maximum argument count \\(256\\) for function f"},
      {"f", 3, 2, "Invalid maximum argument count \\(2\\) for function f"},
  };
  // The definition is attempted inside the child process, so nothing from these rows is registered
  // in the parent.
  for (const auto& b : bad)
    EXPECT_DEATH(define_new_function(&here, b.name, b.min, b.max, 0, ext_none), b.want) << b.name;
  std::string longname(256, 'n');
  EXPECT_DEATH(define_new_function(&here, longname.c_str(), 0, 0, 0, ext_none),
               "Function name too long");
}

}  // namespace
}  // namespace vorn
