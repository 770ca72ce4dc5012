/* vtexit STATUS [MESSAGE...]: writes MESSAGE to standard error, exits with STATUS. */
#include "vtcommon.h"

int main(int argc, char **argv)
{
    char *end;
    long status;
    int i;
    if (argc < 2)
        vt_usage("vtexit STATUS [MESSAGE...]");
    status = strtol(argv[1], &end, 10);
    if (end == argv[1] || *end != '\0')
        vt_usage("vtexit STATUS [MESSAGE...]");
    if (argc > 2) {
        for (i = 2; i < argc; i++)
            fprintf(stderr, "%s%s", i > 2 ? " " : "", argv[i]);
        fputc('\n', stderr);
    }
    return (int)status;
}
