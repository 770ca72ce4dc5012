#ifndef TALLY_H
#define TALLY_H

#ifdef __cplusplus
extern "C" {
#endif

/* The number of words in TEXT (runs of characters other than blanks). */
int tally_words(const char *text);
/* Whether C separates words. */
int tally_is_blank(char c);

#ifdef __cplusplus
}
#endif

#endif
