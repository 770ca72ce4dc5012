/* vtargs ARG...: prints each argument as it arrived, one per line, as [ARG].
   Shows how a command line survived quoting on its way to the program. */
#include "vtcommon.h"

int main(int argc, char **argv)
{
    int i;
    for (i = 1; i < argc; i++)
        printf("[%s]\n", argv[i]);
    return 0;
}
