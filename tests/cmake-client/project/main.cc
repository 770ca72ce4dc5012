/*
 * Joins the arguments with spaces, so that a and b count as two words, not one.
 */
#include <cstdio>
#include <string>

#include "tally.h"

int main(int argc, char **argv) {
  std::string text;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) text += ' ';
    text += argv[i];
  }
  std::printf("%d words\n", tally_words(text.c_str()));
  return 0;
}
