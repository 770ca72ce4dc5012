#ifndef TALLY_H
#define TALLY_H

/* The number of words in TEXT (runs of characters other than blanks). */
int tally_words(const char *text);
/* Whether C separates words. */
int tally_is_blank(char c);

#endif
