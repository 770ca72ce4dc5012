/*
 * Declares the greeting and text helpers, grouped by the file defining them.
 */
#ifndef HELLO_H
#define HELLO_H

/* greet.c */
void greet(const char *name);

/* util.c */
const char *name_or_default(int argc, char **argv);
int count_letters(const char *text);

#endif
