/*
 * Supplies the greeting as a string literal, which callers must not free or modify.
 */
#include "greet.h"

const char *greeting(void) { return "hello from vt-hello"; }
