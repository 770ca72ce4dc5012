#!/bin/sh
# The program counts the words of the data file.
out=$("$top_builddir/src/wordcount" < "$top_srcdir/words.txt") || exit 1
case $out in
  "9 "*" (tally 1.0)") ;;
  *) echo "got: $out"; exit 1 ;;
esac
