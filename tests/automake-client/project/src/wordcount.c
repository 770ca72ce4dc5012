#include <config.h>

#include <stdio.h>
#include <stdlib.h>

#include "tally.h"

/* The build may name what is counted. */
#ifndef WORDCOUNT_UNIT
#define WORDCOUNT_UNIT "words"
#endif

/* Counts the words of its arguments, or of standard input when there are
   none. */
int main(int argc, char **argv) {
  int count = 0;
  if (argc > 1) {
    for (int i = 1; i < argc; ++i) count += tally_words(argv[i]);
  } else {
    char line[1024];
    while (fgets(line, sizeof line, stdin) != NULL) count += tally_words(line);
  }
  printf("%d %s (%s)\n", count, WORDCOUNT_UNIT, PACKAGE_STRING);
  return EXIT_SUCCESS;
}
