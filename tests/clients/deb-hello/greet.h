/* Declares the greeting's source for its callers; a repeated include is harmless, as a function
   may be redeclared. */
const char *greeting(void);
