/* vttouch FILE [OFFSET]: creates FILE if missing and sets its modification
   time to now plus OFFSET seconds (negative means in the past). */
#include "vtcommon.h"

#include <time.h>
#ifdef _WIN32
#include <sys/utime.h>
#define vt_utimbuf _utimbuf
#define vt_utime _utime
#else
#include <utime.h>
#define vt_utimbuf utimbuf
#define vt_utime utime
#endif

int main(int argc, char **argv)
{
    struct vt_utimbuf times;
    long offset = 0;
    FILE *f;
    if (argc != 2 && argc != 3)
        vt_usage("vttouch FILE [OFFSET-SECONDS]");
    if (argc == 3)
        offset = strtol(argv[2], NULL, 10);
    f = fopen(argv[1], "ab");
    if (!f) {
        perror(argv[1]);
        return 1;
    }
    fclose(f);
    times.actime = times.modtime = time(NULL) + offset;
    if (vt_utime(argv[1], &times) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
