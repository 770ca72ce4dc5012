/* vtenv [NAME...]: prints NAME=VALUE for each name, or "NAME unset";
   without names, prints the whole environment. */
#include "vtcommon.h"

#ifdef _WIN32
#define vt_environ _environ
#else
extern char **environ;
#define vt_environ environ
#endif

int main(int argc, char **argv)
{
    int i;
    if (argc == 1) {
        char **e;
        for (e = vt_environ; *e; e++)
            printf("%s\n", *e);
        return 0;
    }
    for (i = 1; i < argc; i++) {
        const char *value = getenv(argv[i]);
        if (value)
            printf("%s=%s\n", argv[i], value);
        else
            printf("%s unset\n", argv[i]);
    }
    return 0;
}
