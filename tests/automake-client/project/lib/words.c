/*
 * Sets what separates words: space, tab and newline, but not carriage return.
 */
#include <config.h>

#include "tally.h"

int tally_is_blank(char c) { return c == ' ' || c == '\t' || c == '\n'; }
