/*
 * Runs the expansion engine against variables defined for each test and compares the text,
 * warnings and fatal messages that come out. The fixture records each name it defines so that
 * teardown can undefine it, since variables, the warning flag and the reading position are globals
 * that would leak into the next test. Fatal paths run as death tests because they end the process.
 * The later tests work on the shared output buffer itself, checking where results lie in it and
 * who owns them.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "filedef.h"
#include "makeint.h"
#include "test_support.h"
#include "variable.h"

namespace vorn {
namespace {

class Expand : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { init_expansion_for_tests(); }

  void TearDown() override {
    for (const std::string& n : defined_)
      undefine_variable_in_set(n.c_str(), n.size(), o_automatic, nullptr);
    warn_undefined_variables_flag = 0;
    // Some tests point reading_file at a floc on their own stack, which is gone by now.
    reading_file = nullptr;
  }

  variable* def(const char* name, const char* value, bool recursive = true,
                const floc* at = NILF) {
    // Recorded by name, because TearDown undefines by name rather than through the returned
    // pointer.
    defined_.emplace_back(name);
    return define_variable_global(name, std::strlen(name), value, o_file, recursive ? 1 : 0,
                                  at);
  }

  // The expansion is a heap buffer owned by the caller, so it is copied and freed here.
  static std::string expand(const char* text) {
    char* r = allocated_variable_expand(text);
    std::string s(r);
    std::free(r);
    return s;
  }

  std::vector<std::string> defined_;
};

TEST_F(Expand, ReferencesOfEveryForm) {
  def("x", "1");
  def("a", "b");
  def("b", "c");
  def("s", "f.c g.c");
  def("s:.c", "colon-name");
  def(" x", "blank-name");
  // The value becomes the name inside $($(sub)): the colon and '=' are looked for after the inner
  // expansion, so it acts as $(s:.c=.o).
  def("sub", "s:.c=.o");
  def("empty", "");
  // Not recursive, so its value is written out as it stands, dollars included.
  def("simple", "$(x)$$", false);
  def("a$(b", "unbalanced");
  def("r", "<$(x)>");
  // In $(f{$(x)) the brace is not counted, so the name runs to the last ')' and expands to "f{1".
  def("f{1", "own-kind");
  def(")", "paren");
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a$$b", "a$b"},
      {"ab$", "ab"},
      {"$x$(x)${x}", "111"},
      {"$($(a))", "c"},
      {"${$(a)}", "c"},
      {"[$(r)]", "[<1>]"},
      {"$(simple)", "$(x)$$"},
      {"$(s:.c=.o)", "f.o g.o"},
      {"$(s:%.c=%.o)", "f.o g.o"},
      {"$(s:f%=%)", ".c g.c"},
      {"$(s:.c=)", "f g"},
      {"$(s:.c)", "colon-name"},
      {"$($(sub))", "f.o g.o"},
      {"$( x)", "blank-name"},
      {"[$(empty)][$(empty:a=b)][$(nothing)]", "[][][]"},
      // Only brackets of the reference's own kind nest.
      {"$(f{$(x))", "own-kind"},
      // Unbalanced: the raw name up to the first close, the rest consumed.
      {"$(a$(b) tail", "unbalanced"},
      {"$))", "paren)"},
      {"$ ", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(c.text), c.want) << "expanding: " << c.text;
}

TEST_F(Expand, SelfReferenceStopsAtTheDefinition) {
  floc at = {"Makefile", 3};
  def("loop", "$(loop) more", true, &at);
  def("via", "$(loop)");
  // Expanding via enters loop, whose own text enters loop again while its expanding mark is set.
  // The position is switched to the variable's before that check, so the message names Makefile:3.
  EXPECT_EXIT(expand("$(via)"), ::testing::ExitedWithCode(2),
              "Makefile:3: \\*\\*\\* Recursive variable 'loop' references itself "
              "\\(eventually\\)\\.  Stop\\.");
}

TEST_F(Expand, NestedUseOfTheSameVariableIsNotALoop) {
  def("inner", "i");
  def("twice", "$(inner)$(inner)");
  // The mark is cleared after each expansion, so using a variable twice side by side is allowed;
  // only nesting is refused.
  EXPECT_EQ(expand("$(twice)-$(twice)"), "ii-ii");
  EXPECT_EQ(lookup_variable("twice", 5)->expanding, 0u);
}

TEST_F(Expand, UnterminatedReferenceIsFatal) {
  floc at = {"bad.mk", 9};
  reading_file = &at;
  EXPECT_EXIT(expand("x $(x"), ::testing::ExitedWithCode(2),
              "bad.mk:9: \\*\\*\\* unterminated variable reference\\.  Stop\\.");
  // "${" needs '}', so the ')' here does not close it.
  EXPECT_EXIT(expand("${x)"), ::testing::ExitedWithCode(2), "unterminated variable reference");
}

TEST_F(Expand, UndefinedWarningsCarryThePosition) {
  def("defined_empty", "");
  warn_undefined_variables_flag = 1;
  floc at = {"w.mk", 5};
  reading_file = &at;
  ::testing::internal::CaptureStderr();
  // A variable that is defined but empty gives no warning, and a substitution reference warns with
  // the bare name, without ":a=b".
  EXPECT_EQ(expand("[$(no_such)$(defined_empty)$(no_sub:a=b)]"), "[]");
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "w.mk:5: warning: undefined variable 'no_such'\n"
            "w.mk:5: warning: undefined variable 'no_sub'\n");

  // In a recipe the recipe's position is used; inside a variable read with
  // no makefile position, the variable's own.
  commands cmds{};
  cmds.fileinfo = {"rules.mk", 12};
  file f{};
  f.name = "warn_t";
  f.cmds = &cmds;
  initialize_file_variables(&f, 1);
  floc vat = {"vars.mk", 2};
  def("refers", "$(missing_too)", true, &vat);
  ::testing::internal::CaptureStderr();
  char* r = allocated_variable_expand_for_file("$(missing)", &f);
  std::free(r);
  // With no reading position, the expansion lends the variable's own and puts null back
  // afterwards, which is checked below.
  reading_file = nullptr;
  r = allocated_variable_expand("$(refers)");
  std::free(r);
  err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err,
            "rules.mk:12: warning: undefined variable 'missing'\n"
            "vars.mk:2: warning: undefined variable 'missing_too'\n");
  EXPECT_EQ(reading_file, nullptr);
  free_variable_set(f.variables);
}

TEST_F(Expand, OutputPositionsSurviveGrowth) {
  std::string big(5000, 'x');
  def("big", big.c_str());
  def("nest", "$(big)$(big)");

  char* start = variable_expand("head ");
  std::size_t head = std::strlen(start);
  char* o = variable_buffer_output(start + head, "| ", 2);
  char* appended = variable_expand_string(o, "$(nest)!", static_cast<std::size_t>(-1));
  // Growth may move the buffer, so the result is checked by offset (5 for "head " plus 2) and not
  // against the old pointer o.
  EXPECT_EQ(appended, variable_buffer + head + 2);
  EXPECT_EQ(std::string(variable_buffer), "head | " + big + big + "!");
  EXPECT_GE(variable_buffer_length, std::strlen(variable_buffer) + 5);

  // A counted length, and a zero length that only terminates.
  char* part = variable_expand_string(nullptr, "$(big)tail", 6);
  // Length 6 covers just "$(big)", so "tail" is never seen.
  EXPECT_EQ(std::string(part), big);
  part = variable_expand_string(nullptr, "$(big)", 0);
  EXPECT_STREQ(part, "");
}

TEST_F(Expand, AllocatedExpansionLeavesTheSharedBufferAlone) {
  def("word", "w");
  char* shared = variable_expand("kept $(word)");
  char* before = variable_buffer;
  std::string big(3000, 'y');
  def("large", big.c_str());
  char* own = allocated_variable_expand("$(large)");
  EXPECT_EQ(variable_buffer, before);
  EXPECT_STREQ(shared, "kept w");
  EXPECT_EQ(std::string(own), big);
  std::free(own);

  char* saved;
  unsigned int saved_len;
  // Hands the current buffer to the caller and starts a fresh one; the restore frees the fresh one
  // and puts the old one back.
  install_variable_buffer(&saved, &saved_len);
  EXPECT_NE(variable_buffer, saved);
  variable_expand("scratch");
  restore_variable_buffer(saved, saved_len);
  EXPECT_EQ(variable_buffer, before);
  EXPECT_STREQ(shared, "kept w");
}

TEST_F(Expand, ArgumentSlices) {
  def("ax", "X");
  const char* text = "$(ax)-$(ax)";
  auto arg = [](const char* s, const char* e) {
    char* r = expand_argument(s, e);
    std::string out(r);
    std::free(r);
    return out;
  };
  EXPECT_EQ(arg(text, text + 5), "X");
  EXPECT_EQ(arg(text, text), "");
  EXPECT_EQ(arg(text, nullptr), "X-X");
  EXPECT_EQ(arg(text, text + std::strlen(text)), "X-X");

  // With the last four bytes cut off, the slice is 1510 bytes, past the 1000 byte stack limit, so
  // this takes the heap copy.
  std::string longer = "$(ax)" + std::string(1500, '.') + "$(ax)rest";
  EXPECT_EQ(arg(longer.c_str(), longer.c_str() + longer.size() - 4),
            "X" + std::string(1500, '.') + "X");
}

}  // namespace
}  // namespace vorn
