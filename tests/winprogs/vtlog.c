/* vtlog LOGFILE NAME DURATION: appends "start NAME MS" to LOGFILE, sleeps,
   then appends "end NAME MS". Lines from concurrent runs never interleave,
   so the order of lines in the file is the order of events. */
#include "vtcommon.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

static int append_line(const char *path, const char *line)
{
    size_t len = strlen(line);
#ifdef _WIN32
    DWORD written = 0;
    BOOL ok;
    OVERLAPPED whole = {0};
    /* Appends are serialised with a lock on the whole file: not every system
       makes an append-only write atomic across processes. */
    HANDLE h = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           NULL, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (h == INVALID_HANDLE_VALUE)
        return -1;
    ok = LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole);
    if (ok)
        ok = SetFilePointer(h, 0, NULL, FILE_END) != INVALID_SET_FILE_POINTER &&
             WriteFile(h, line, (DWORD)len, &written, NULL);
    UnlockFileEx(h, 0, MAXDWORD, MAXDWORD, &whole);
    CloseHandle(h);
    return ok && written == len ? 0 : -1;
#else
    ssize_t n;
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0)
        return -1;
    n = write(fd, line, len);
    close(fd);
    return n == (ssize_t)len ? 0 : -1;
#endif
}

int main(int argc, char **argv)
{
    char line[512];
    long ms;
    if (argc != 4 || (ms = vt_parse_duration_ms(argv[3])) < 0 || strlen(argv[2]) > 400)
        vt_usage("vtlog LOGFILE NAME SECONDS | vtlog LOGFILE NAME MILLISECONDSms");
    snprintf(line, sizeof line, "start %s %lld\n", argv[2], vt_now_ms());
    if (append_line(argv[1], line) != 0) {
        perror(argv[1]);
        return 1;
    }
    vt_sleep_ms(ms);
    snprintf(line, sizeof line, "end %s %lld\n", argv[2], vt_now_ms());
    if (append_line(argv[1], line) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
