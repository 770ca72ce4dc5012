// The coverage-guided fuzz targets: one program, built with AFL++'s compiler
// and the sanitizers, that turns one input file into one whole run of make.
// The fork server starts each run from a fresh process, so no state of the
// core needs resetting between inputs.
//
//   vorn-fuzz makefile FILE   FILE is a makefile, read with -q
//   vorn-fuzz switches FILE   FILE is MAKEFLAGS, then one argument a line
//   vorn-fuzz archive FILE    FILE is an archive that a makefile asks about
//
// Every run happens in a fresh directory "run" below the current one, with
// PATH, HOME and TMPDIR pointing nowhere useful and SHELL=/bin/false on the
// command line. Input text that could run a program, load an object or name
// a place outside that directory is masked before make sees it (a byte of it
// replaced), so the mutations keep their length and the coverage stays
// comparable. Meant to run as an unprivileged user (scripts/fuzz does).
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {
int main(int argc, char** argv, char** envp);
}

extern char** environ;

namespace {

// Replaces one byte of every occurrence of a word, ignoring case.
void mask_word(std::string& s, std::string_view word) {
  if (word.empty() || s.size() < word.size()) return;
  for (size_t i = 0; i + word.size() <= s.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < word.size() && same; ++k)
      same = std::tolower(static_cast<unsigned char>(s[i + k])) ==
             std::tolower(static_cast<unsigned char>(word[k]));
    if (same) s[i + 1 < s.size() ? i + 1 : i] = '_';
  }
}

bool name_char(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

// Keeps the text from running programs, loading objects or reaching outside
// the run directory: no shell function or assignment, no SHELL, no load, no
// $(MAKE), no '..', no '~', and a '/' only right after a name character (so
// "src/a.c" stays, "/etc" and "$(x)/etc" do not).
void make_safe(std::string& s) {
  for (std::string_view w : {"shell", "load", "make", "guile", "!=", "..", "suspend"})
    mask_word(s, w);
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '~' || s[i] == '\0') s[i] = '_';
    if (s[i] == '/' && (i == 0 || !name_char(s[i - 1]))) s[i] = '_';
  }
}

std::string read_all(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const char* name, std::string_view text) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// A clean directory for this run, with a few files for wildcards, vpath and
// implicit rules to find.
void enter_run_directory() {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::remove_all("run", ec);
  fs::create_directories("run/src", ec);
  fs::create_directories("run/sub", ec);
  fs::create_directories("run/tmp", ec);
  if (chdir("run") != 0) {
    std::perror("run");
    std::exit(99);
  }
  for (const char* f : {"a.c", "b.c", "src/y.c", "sub/x.h"}) write_file(f, "");
  for (const char* v : {"MAKEFLAGS", "VORNMAKEFLAGS", "MAKELEVEL", "MAKE_RESTARTS", "MFLAGS",
                        "MAKEFILES", "SHELL"})
    unsetenv(v);
  setenv("PATH", "/nonexistent", 1);
  setenv("HOME", "/nonexistent", 1);
  setenv("LC_ALL", "C", 1);
  std::string tmp = std::filesystem::current_path(ec).string() + "/tmp";
  setenv("TMPDIR", tmp.c_str(), 1);
}

std::vector<std::string> split_lines(std::string_view s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) nl = s.size();
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

// -D (--suspend-for-debug, abbreviated down to --su) pauses for half a
// minute: that is a hang to the fuzzer, not a fault.
bool pauses(const std::string& arg) {
  if (arg.size() > 1 && arg[0] == '-' && arg[1] != '-') return arg.find('D') != std::string::npos;
  return arg.find("--su") != std::string::npos;
}

int run_make(std::vector<std::string> args) {
  args.insert(args.begin(), "make");
  args.push_back("SHELL=/bin/false");
  args.push_back(".SHELLFLAGS=-c");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  return vorn::main(static_cast<int>(args.size()), argv.data(), environ);
}

int fuzz_makefile(std::string text) {
  make_safe(text);
  write_file("Makefile", text);
  return run_make({"-q", "-p", "-f", "Makefile"});
}

// The first line is MAKEFLAGS, each further line one argument; a makefile
// with a few targets, one of them recursive, is there to be read.
int fuzz_switches(const std::string& text) {
  write_file("Makefile",
             "all: a b\na b:\n\t@:\nsub:\n\t+@$(MAKE) -f Makefile a\n%.o: %.c\n\t@:\n");
  std::vector<std::string> lines = split_lines(text);
  std::string flags = lines.front();
  make_safe(flags);
  std::replace(flags.begin(), flags.end(), 'D', 'd');
  mask_word(flags, "--su");
  setenv("MAKEFLAGS", flags.c_str(), 1);
  std::vector<std::string> args;
  for (size_t i = 1; i < lines.size() && args.size() < 64; ++i) {
    std::string a = lines[i];
    make_safe(a);
    if (!pauses(a)) args.push_back(a);
  }
  return run_make(args);
}

// The input is lib.a; the makefile lists its members, asks about some by
// name and by pattern, and -t rewrites the dates of those it reaches.
int fuzz_archive(const std::string& text) {
  write_file("lib.a", text);
  write_file("Makefile",
             "$(info [$(wildcard lib.a(*))] [$(wildcard lib.a(*.o) lib.a(?))])\n"
             "all: lib.a(*) lib.a(a.o) lib.a([a-c]*) lib.a(x)\n"
             "(%): % ; @:\n%:: ; @:\n");
  return run_make({"-r", "-t", "-p", "-f", "Makefile"});
}

}  // namespace

int main(int argc, char** argv) {
  // make starts itself again after remaking a makefile: that run is a plain
  // make run with the arguments it was given.
  if (argc != 3 || (std::strcmp(argv[1], "makefile") != 0 &&
                    std::strcmp(argv[1], "switches") != 0 &&
                    std::strcmp(argv[1], "archive") != 0))
    return vorn::main(argc, argv, environ);
  const std::string mode = argv[1];
  std::string input = read_all(argv[2]);
  enter_run_directory();
  if (mode == "makefile") return fuzz_makefile(std::move(input));
  if (mode == "switches") return fuzz_switches(input);
  return fuzz_archive(input);
}
