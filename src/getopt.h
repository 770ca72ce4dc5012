// The switch parser of the driver: a portable getopt_long.  Short options
// may be grouped ("-ks"), take attached or separate arguments ("-fx", "-f x";
// an optional argument only attached), long options may be abbreviated to
// any unique prefix and take "--name=value" (or "--name value" when the
// argument is required).  An option string starting with '-' returns every
// non-option argument in place as code 1 with the argument in optarg; one
// starting with '+' stops at the first non-option; otherwise non-options are
// moved behind the options.  "--" ends the options.  Setting optind to 0
// restarts the parser on a new vector.
#ifndef VORN_GETOPT_H
#define VORN_GETOPT_H

namespace vorn {

struct option {
  const char* name;
  int has_arg;
  int* flag;
  int val;
};

inline constexpr int no_argument = 0;
inline constexpr int required_argument = 1;
inline constexpr int optional_argument = 2;

extern char* optarg;
extern int optind;
extern int opterr;
extern int optopt;

int getopt_long(int argc, char** argv, const char* optstring, const option* longopts,
                int* longind);

}  // namespace vorn

#endif  // VORN_GETOPT_H
