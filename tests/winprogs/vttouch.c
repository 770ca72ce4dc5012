/* vttouch FILE [OFFSET]: creates FILE if missing and sets its modification
   time to now plus OFFSET seconds (negative means in the past).  "Now" is the
   time the system itself dates a file written now, with its fraction of a
   second, so a touched file orders with the files written around it. */
#include "vtcommon.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#endif

static int set_time(const char *path, long offset)
{
#ifdef _WIN32
    FILETIME now;
    ULARGE_INTEGER t;
    /* The wide form takes names past 260 characters, as make does; the
       name arrives in the ANSI code page, UTF-8 by the manifest. */
    static wchar_t wpath[32768];
    HANDLE h;
    BOOL ok;
    if (MultiByteToWideChar(CP_ACP, 0, path, -1, wpath, 32768) == 0)
        return -1;
    h = CreateFileW(wpath, FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, NULL,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    GetSystemTimeAsFileTime(&now);
    t.LowPart = now.dwLowDateTime;
    t.HighPart = now.dwHighDateTime;
    t.QuadPart += (ULONGLONG)((LONGLONG)offset * 10000000LL);
    now.dwLowDateTime = t.LowPart;
    now.dwHighDateTime = t.HighPart;
    ok = SetFileTime(h, NULL, &now, &now);
    CloseHandle(h);
    return ok ? 0 : -1;
#else
    struct stat st;
    struct timespec times[2];
    /* The system's own "now" first, then moved by the offset. */
    if (utimensat(AT_FDCWD, path, NULL, 0) != 0)
        return -1;
    if (offset == 0)
        return 0;
    if (stat(path, &st) != 0)
        return -1;
    times[0] = st.st_mtim;
    times[0].tv_sec += offset;
    times[1] = times[0];
    return utimensat(AT_FDCWD, path, times, 0);
#endif
}

int main(int argc, char **argv)
{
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
    if (set_time(argv[1], offset) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
