/*
 * Holds the text that the addon's greet hands to JavaScript, a literal with static lifetime.
 */
#include "greeting.h"

const char *greeting(void) { return "first"; }
