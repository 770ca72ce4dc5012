/* Small portable pieces shared by the test programs. */
#ifndef VTCOMMON_H
#define VTCOMMON_H

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <time.h>
#endif

/* Parses "N" as seconds or "Nms" as milliseconds; -1 when malformed. */
static long vt_parse_duration_ms(const char *text)
{
    char *end;
    long n = strtol(text, &end, 10);
    if (end == text || n < 0)
        return -1;
    if (*end == '\0')
        return n * 1000;
    if (strcmp(end, "ms") == 0)
        return n;
    return -1;
}

static void vt_sleep_ms(long ms)
{
#ifdef _WIN32
    Sleep((DWORD)ms);
#else
    struct timespec ts;
    ts.tv_sec = ms / 1000;
    ts.tv_nsec = (ms % 1000) * 1000000L;
    while (nanosleep(&ts, &ts) != 0)
        ;
#endif
}

/* Wall-clock milliseconds since the Unix epoch. */
static long long vt_now_ms(void)
{
#ifdef _WIN32
    FILETIME ft;
    ULARGE_INTEGER t;
    GetSystemTimeAsFileTime(&ft);
    t.LowPart = ft.dwLowDateTime;
    t.HighPart = ft.dwHighDateTime;
    return (long long)(t.QuadPart / 10000ULL) - 11644473600000LL;
#else
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
#endif
}

static void vt_usage(const char *text)
{
    fprintf(stderr, "usage: %s\n", text);
    exit(64);
}

#endif
