// The built-in rule set: known suffixes, suffix rules, pattern rules and
// the variables their recipes use.
#include <cstring>
#include <iterator>
#include <string>

#include "commands.h"
#include "dep.h"
#include "filedef.h"
#include "makeint.h"
#include "rule.h"
#include "variable.h"

namespace vorn {

namespace {

// Texinfo is the documentation format with built-in rules: its three source
// suffixes sit between .tex and .w.
constexpr const char default_suffixes[] =
    ".out .a .ln .o .c .cc .C .cpp .p .f .F .m .r .y .l .ym .yl .s .S "
    ".mod .sym .def .h .info .dvi .tex .texinfo .texi .txinfo "
    ".w .ch .web .sh .elc .el";

// Rules that the suffix table cannot state. A two-suffix row has one source, while here foo.c is
// made from foo.w and foo.ch together, both passed through $^. The array is not const because
// install_pattern_rule is given a plain pointer to each row. A \n in a recipe starts its next
// line.
pspec default_pattern_rules[] = {
    {"(%)", "%", "$(AR) $(ARFLAGS) $@ $<"},
    {"%.out", "%", "@rm -f $@ \n cp $< $@"},
    {"%.c", "%.w %.ch", "$(CTANGLE) $^ $@"},
    {"%.tex", "%.w %.ch", "$(CWEAVE) $^ $@"},
};

pspec default_terminal_rules[] = {
    {"%", "%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%,v", "$(CHECKOUT,v)"},
    {"%", "RCS/%", "$(CHECKOUT,v)"},
    {"%", "s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
    {"%", "SCCS/s.%", "$(GET) $(GFLAGS) $(SCCS_OUTPUT_OPTION) $<"},
};

// One suffix makes a file without a suffix: .c builds foo from foo.c. Two suffixes put the source
// first: .c.o builds foo.o from foo.c.
struct suffix_rule_row {
  const char* target;
  const char* recipe;
};

// The link rows use $^, so further objects listed as prerequisites are linked too; the compile
// rows that write a .o use $<, which keeps headers off the command line. Order matters where names
// are case-blind: the lower-case row of a pair such as .c and .C must come first, since the first
// one keeps its recipe.
constexpr suffix_rule_row default_suffix_rules[] = {
    {".o", "$(LINK.o) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".s", "$(LINK.s) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".S", "$(LINK.S) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".c", "$(LINK.c) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cc", "$(LINK.cc) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".C", "$(LINK.C) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".cpp", "$(LINK.cpp) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".f", "$(LINK.f) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".m", "$(LINK.m) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".p", "$(LINK.p) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".F", "$(LINK.F) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".r", "$(LINK.r) $^ $(LOADLIBES) $(LDLIBS) -o $@"},
    {".mod", "$(COMPILE.mod) -o $@ -e $@ $^"},

    {".def.sym", "$(COMPILE.def) -o $@ $<"},

    {".sh", "cat $< >$@ \n chmod a+x $@"},

    {".s.o", "$(COMPILE.s) -o $@ $<"},
    {".S.o", "$(COMPILE.S) -o $@ $<"},
    {".c.o", "$(COMPILE.c) $(OUTPUT_OPTION) $<"},
    {".cc.o", "$(COMPILE.cc) $(OUTPUT_OPTION) $<"},
    {".C.o", "$(COMPILE.C) $(OUTPUT_OPTION) $<"},
    {".cpp.o", "$(COMPILE.cpp) $(OUTPUT_OPTION) $<"},
    {".f.o", "$(COMPILE.f) $(OUTPUT_OPTION) $<"},
    {".m.o", "$(COMPILE.m) $(OUTPUT_OPTION) $<"},
    {".p.o", "$(COMPILE.p) $(OUTPUT_OPTION) $<"},
    {".F.o", "$(COMPILE.F) $(OUTPUT_OPTION) $<"},
    {".r.o", "$(COMPILE.r) $(OUTPUT_OPTION) $<"},
    {".mod.o", "$(COMPILE.mod) -o $@ $<"},

    {".c.ln", "$(LINT.c) -C$* $<"},
    {".y.ln", "$(YACC.y) $< \n $(LINT.c) -C$* y.tab.c \n $(RM) y.tab.c"},
    {".l.ln", "@$(RM) $*.c\n $(LEX.l) $< > $*.c\n$(LINT.c) -i $*.c -o $@\n $(RM) $*.c"},

    {".y.c", "$(YACC.y) $< \n mv -f y.tab.c $@"},
    {".l.c", "@$(RM) $@ \n $(LEX.l) $< > $@"},
    {".ym.m", "$(YACC.m) $< \n mv -f y.tab.c $@"},
    {".lm.m", "@$(RM) $@ \n $(LEX.m) $< > $@"},

    {".F.f", "$(PREPROCESS.F) $(OUTPUT_OPTION) $<"},
    {".r.f", "$(PREPROCESS.r) $(OUTPUT_OPTION) $<"},

    {".l.r", "$(LEX.l) $< > $@ \n mv -f lex.yy.r $@"},

    {".S.s", "$(PREPROCESS.S) $< > $@"},

    {".texinfo.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},
    {".texi.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},
    {".txinfo.info", "$(MAKEINFO) $(MAKEINFO_FLAGS) $< -o $@"},

    {".tex.dvi", "$(TEX) $<"},

    {".texinfo.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},
    {".texi.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},
    {".txinfo.dvi", "$(TEXI2DVI) $(TEXI2DVI_FLAGS) $<"},

    {".w.c", "$(CTANGLE) $< - $@"},
    {".web.p", "$(TANGLE) $<"},
    {".w.tex", "$(CWEAVE) $< - $@"},
    {".web.tex", "$(WEAVE) $<"},
};

// The value is kept as text with its references unexpanded. OUTPUT_OPTION depends on this: its $@
// means something only while a recipe is being expanded.
struct variable_row {
  const char* name;
  const char* value;
};

// Rows may refer to each other in any order. COMPILE.cpp leads to COMPILE.cc, which leads to CXX,
// so a makefile that sets CXX changes the recipes for .cc, .C and .cpp alike. The same table
// drives defining and undefining, so a new row is covered by both.
constexpr variable_row default_variables[] = {
    {"AR", "ar"},
    {"ARFLAGS", "rv"},
    {"AS", "as"},
    {"CC", "cc"},
    // Both builds default to the GCC driver (MinGW-w64 on Windows).
    {"CXX", "g++"},
    {"OBJC", "cc"},
    {"CHECKOUT,v", "+$(if $(wildcard $@),,$(CO) $(COFLAGS) $< $@)"},
    {"CO", "co"},
    {"COFLAGS", ""},
    {"CPP", "$(CC) -E"},
    {"FC", "f77"},
    {"F77", "$(FC)"},
    {"F77FLAGS", "$(FFLAGS)"},
    {"GET", "get"},
    {"LD", "ld"},
    {"LEX", "lex"},
    {"LINT", "lint"},
    {"M2C", "m2c"},
    {"PC", "pc"},
    {"YACC", "yacc"},
    {"MAKEINFO", "makeinfo"},
    {"TEX", "tex"},
    {"TEXI2DVI", "texi2dvi"},
    {"WEAVE", "weave"},
    {"CWEAVE", "cweave"},
    {"TANGLE", "tangle"},
    {"CTANGLE", "ctangle"},
    {"RM", "rm -f"},
    {"LINK.o", "$(CC) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.c", "$(CC) $(CFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.m", "$(OBJC) $(OBJCFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"COMPILE.C", "$(COMPILE.cc)"},
    {"COMPILE.cpp", "$(COMPILE.cc)"},
    {"LINK.cc", "$(CXX) $(CXXFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.C", "$(LINK.cc)"},
    {"LINK.cpp", "$(LINK.cc)"},
    {"YACC.y", "$(YACC) $(YFLAGS)"},
    {"LEX.l", "$(LEX) $(LFLAGS) -t"},
    {"YACC.m", "$(YACC) $(YFLAGS)"},
    {"LEX.m", "$(LEX) $(LFLAGS) -t"},
    {"COMPILE.f", "$(FC) $(FFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.f", "$(FC) $(FFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.r", "$(FC) $(FFLAGS) $(RFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.def", "$(M2C) $(M2FLAGS) $(DEFFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.mod", "$(M2C) $(M2FLAGS) $(MODFLAGS) $(TARGET_ARCH)"},
    {"COMPILE.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -c"},
    {"LINK.p", "$(PC) $(PFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_ARCH)"},
    {"LINK.s", "$(CC) $(ASFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.s", "$(AS) $(ASFLAGS) $(TARGET_MACH)"},
    {"LINK.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(LDFLAGS) $(TARGET_MACH)"},
    {"COMPILE.S", "$(CC) $(ASFLAGS) $(CPPFLAGS) $(TARGET_MACH) -c"},
    {"PREPROCESS.S", "$(CC) -E $(CPPFLAGS)"},
    {"PREPROCESS.F", "$(FC) $(FFLAGS) $(CPPFLAGS) $(TARGET_ARCH) -F"},
    {"PREPROCESS.r", "$(FC) $(FFLAGS) $(RFLAGS) $(TARGET_ARCH) -F"},
    {"LINT.c", "$(LINT) $(LINTFLAGS) $(CPPFLAGS) $(TARGET_ARCH)"},
    {"OUTPUT_OPTION", "-o $@"},
    {".LIBPATTERNS", "lib%.so lib%.a"},
    {"VORNMAKEFLAGS", ""},
};

// 14 one-suffix rows and 35 two-suffix rows. Adding or dropping a row stops the build until the
// count here is changed with it.
static_assert(std::size(default_suffix_rules) == 49);
static_assert(std::size(default_variables) == 64);

}  // namespace

// Sets suffix_file in either case, so later code can rely on the .SUFFIXES record. With built-in
// rules off, the record gets no prerequisites here and SUFFIXES is defined as empty.
void set_default_suffixes() {
  suffix_file = enter_file(strcache_add(".SUFFIXES"));
  suffix_file->builtin = 1;

  if (no_builtin_rules_flag) {
    define_variable_cname("SUFFIXES", "", o_default, 0);
    return;
  }

  // The parser moves a char* through its input, so it gets a writable copy; the constant stays
  // whole for the SUFFIXES definition below.
  std::string text = default_suffixes;
  char* p = text.data();
  // The loop below uses d->file without a test, so every dep must be tied to its file record by
  // the time enter_prereqs returns.
  dep* d = enter_prereqs(PARSE_SIMPLE_SEQ<dep>(&p), nullptr);
  suffix_file->deps = d;
  for (; d != nullptr; d = d->next) d->file->builtin = 1;
  define_variable_cname("SUFFIXES", default_suffixes, o_default, 0);
}

// Stores each row as a file record named after its suffixes, with the recipe attached. It must run
// before anything else gives these targets a recipe: where case counts, a record that already has
// one is fatal, and so is a second call.
void install_default_suffix_rules() {
  if (no_builtin_rules_flag) return;

  for (const suffix_rule_row& row : default_suffix_rules) {
    file* f = enter_file(strcache_add(row.target));
    if (f->cmds != nullptr) {
      // Where names are case-blind, .C and .c (.C.o and .c.o, ...) are one
      // record: the first row for it wins, and it stays built-in.
      if (case_blind_names) {
        // For example, the .C row finds the record made by .c, so $(LINK.c) stays and $(LINK.C) is
        // dropped.
        f->builtin = 1;
        continue;
      }
      fatal(NILF, "INTERNAL: built-in suffix rule '%s' already has a recipe", row.target);
    }
    // Zero-filled, so command_lines is null and ncommand_lines is 0: the recipe is stored as one
    // text, not yet split into lines.
    commands* cmds = static_cast<commands*>(xcalloc(sizeof(commands)));
    cmds->fileinfo.filenm = nullptr;
    cmds->fileinfo.lineno = 0;
    // The text is static and never freed.
    cmds->commands = const_cast<char*>(row.recipe);
    // The rows themselves contain no tabs; the prefix is only recorded beside the text.
    cmds->recipe_prefix = '\t';
    f->cmds = cmds;
    f->builtin = 1;
  }
}

// The second argument tells the tables apart: 0 for ordinary rules, 1 for terminal ones. The rows
// are static, so their addresses stay valid for the whole run.
void install_default_implicit_rules() {
  if (no_builtin_rules_flag) return;

  for (pspec& p : default_pattern_rules) install_pattern_rule(&p, 0);
  for (pspec& p : default_terminal_rules) install_pattern_rule(&p, 1);
}

// This has its own flag, which the rule installers do not test. With only the variables switched
// off, the rules are still installed, but names such as COMPILE.c get no value from here.
void define_default_variables() {
  if (no_builtin_variables_flag) return;

  for (const variable_row& v : default_variables)
    define_variable_in_set(v.name, std::strlen(v.name), v.value, o_default, 1,
                           &global_variable_set, NILF);
}

// Does not test no_builtin_variables_flag, so it can also remove the defaults when that flag is
// set after they were defined. SUFFIXES is not in the table and is left alone.
void undefine_default_variables() {
  for (const variable_row& v : default_variables)
    undefine_variable_in_set(v.name, std::strlen(v.name), o_default, &global_variable_set);
}

}  // namespace vorn
