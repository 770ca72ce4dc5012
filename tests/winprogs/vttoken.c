/* vttoken count | vttoken take N [HOLD]: a job-server client of its own,
   joining the pool that MAKEFLAGS names as other tools do (the last
   --jobserver-auth= or --jobserver-fds= word).
   count: takes every token free at this moment, prints "N tokens" and
   gives them back.  take: takes N tokens, waiting for each, prints
   "took N", holds them HOLD (N or Nms, default none) and gives them back.
   Prints "no job server" when MAKEFLAGS names none, and on Linux "not
   passed on" when the descriptors it names are not open here. */
#include "vtcommon.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

/* The value of the last word of MAKEFLAGS starting with PREFIX, copied into
   BUF; 0 when there is none. */
static int last_word(const char *flags, const char *prefix, char *buf, size_t size)
{
    const size_t pl = strlen(prefix);
    const char *p = flags;
    int found = 0;
    while (*p) {
        const char *end;
        while (*p == ' ' || *p == '\t')
            p++;
        end = p;
        while (*end && *end != ' ' && *end != '\t')
            end++;
        if ((size_t)(end - p) > pl && strncmp(p, prefix, pl) == 0 &&
            (size_t)(end - p - pl) < size) {
            memcpy(buf, p + pl, (size_t)(end - p - pl));
            buf[end - p - pl] = '\0';
            found = 1;
        }
        p = end;
    }
    return found;
}

#ifdef _WIN32

static HANDLE pool;

static int join(const char *auth)
{
    pool = OpenSemaphoreA(SEMAPHORE_ALL_ACCESS, FALSE, auth);
    if (pool == NULL) {
        fprintf(stderr, "vttoken: cannot open semaphore %s (%lu)\n", auth,
                (unsigned long)GetLastError());
        exit(2);
    }
    return 1;
}

static int take(int wait)
{
    return WaitForSingleObject(pool, wait ? INFINITE : 0) == WAIT_OBJECT_0;
}

static void give_back(long n)
{
    if (n > 0 && !ReleaseSemaphore(pool, n, NULL)) {
        fprintf(stderr, "vttoken: ReleaseSemaphore failed (%lu)\n", (unsigned long)GetLastError());
        exit(2);
    }
}

#else

static int rfd = -1, wfd = -1;

/* 0 when the descriptors R,W are not open here. */
static int join(const char *auth)
{
    if (strncmp(auth, "fifo:", 5) == 0) {
        rfd = wfd = open(auth + 5, O_RDWR);
        if (rfd < 0) {
            fprintf(stderr, "vttoken: cannot open %s: %s\n", auth + 5, strerror(errno));
            exit(2);
        }
        return 1;
    }
    if (sscanf(auth, "%d,%d", &rfd, &wfd) != 2) {
        fprintf(stderr, "vttoken: cannot read job server '%s'\n", auth);
        exit(2);
    }
    return fcntl(rfd, F_GETFD) >= 0 && fcntl(wfd, F_GETFD) >= 0;
}

/* Without waiting, a token is there only if the pool is readable now; no
   one else takes tokens while a case counts them. */
static int take(int wait)
{
    char c;
    ssize_t r;
    if (!wait) {
        struct pollfd p;
        p.fd = rfd;
        p.events = POLLIN;
        p.revents = 0;
        if (poll(&p, 1, 0) != 1)
            return 0;
    }
    do
        r = read(rfd, &c, 1);
    while (r < 0 && errno == EINTR);
    if (r != 1) {
        fprintf(stderr, "vttoken: read: %s\n", r < 0 ? strerror(errno) : "end of file");
        exit(2);
    }
    return 1;
}

static void give_back(long n)
{
    for (; n > 0; n--)
        if (write(wfd, "+", 1) != 1) {
            fprintf(stderr, "vttoken: write: %s\n", strerror(errno));
            exit(2);
        }
}

#endif

int main(int argc, char **argv)
{
    const char *flags = getenv("MAKEFLAGS");
    char auth[1024];
    long n = 0, want = 0, hold = 0;
    int counting;

    if (argc < 2 || (strcmp(argv[1], "count") != 0 && strcmp(argv[1], "take") != 0) ||
        (strcmp(argv[1], "take") == 0 && (argc < 3 || argc > 4 || (want = atol(argv[2])) < 1)) ||
        (strcmp(argv[1], "count") == 0 && argc != 2))
        vt_usage("vttoken count | vttoken take N [HOLD]");
    counting = strcmp(argv[1], "count") == 0;
    if (argc == 4 && (hold = vt_parse_duration_ms(argv[3])) < 0)
        vt_usage("vttoken take N [HOLD]: HOLD is N or Nms");

    if (flags == NULL || (!last_word(flags, "--jobserver-auth=", auth, sizeof auth) &&
                          !last_word(flags, "--jobserver-fds=", auth, sizeof auth))) {
        printf("no job server\n");
        return 0;
    }
    if (!join(auth)) {
        printf("not passed on\n");
        return 0;
    }

    if (counting) {
        while (take(0))
            n++;
        printf("%ld tokens\n", n);
    } else {
        for (; n < want; n++)
            take(1);
        printf("took %ld\n", n);
        fflush(stdout);
        vt_sleep_ms(hold);
    }
    fflush(stdout);
    give_back(n);
    return 0;
}
