/*
 * Prints the text from greeting() on standard output, where puts adds the newline.
 */
#include <stdio.h>

#include "greet.h"

int main(void) {
  puts(greeting());
  return 0;
}
