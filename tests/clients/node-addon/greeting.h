/* Lets addon.c fetch the text without knowing where it is stored; the result is read-only. */
const char *greeting(void);
