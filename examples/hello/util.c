/*
 * Falls back to a default name and counts only the alphabetic characters.
 */
#include <ctype.h>

#include "hello.h"

const char *name_or_default(int argc, char **argv)
{
    return argc > 1 ? argv[1] : "world";
}

int count_letters(const char *text)
{
    int n = 0;
    /* The cast matters because isalpha is undefined for negative char values other than EOF. */
    for (; *text; text++)
        if (isalpha((unsigned char)*text))
            n++;
    return n;
}
