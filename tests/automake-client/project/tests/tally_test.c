/*
 * Runs tally_words on fixed strings; a mismatch is printed and counted, and the remaining cases
 * still run.
 */
#include <config.h>

#include <stdio.h>

#include "tally.h"

static int failures;

static void expect(const char *text, int want) {
  int got = tally_words(text);
  if (got != want) {
    printf("tally_words(\"%s\") = %d, expected %d\n", text, got, want);
    ++failures;
  }
}

int main(void) {
  expect("", 0);
  expect("   ", 0);
  expect("one", 1);
  expect(" two\twords\n", 2);
  expect("a b  c", 3);
  /* The status is 1 however many cases failed. */
  return failures == 0 ? 0 : 1;
}
