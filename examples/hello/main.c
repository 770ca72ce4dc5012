/*
 * Picks a name, greets it, then reports how many letters it has.
 */
#include <stdio.h>

#include "hello.h"

int main(int argc, char **argv)
{
    const char *name = name_or_default(argc, argv);
    greet(name);
    printf("(%d letters in that name)\n", count_letters(name));
    return 0;
}
