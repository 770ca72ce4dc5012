/*
 * Counts a word at each step from blank to non-blank, so repeated blanks add nothing.
 */
#include <config.h>

#include "tally.h"

int tally_words(const char *text) {
  int count = 0;
  int in_word = 0;
  for (; *text != '\0'; ++text) {
    if (tally_is_blank(*text)) {
      in_word = 0;
    } else if (!in_word) {
      in_word = 1;
      ++count;
    }
  }
  return count;
}
