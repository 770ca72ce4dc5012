/* A small loadable extension for the test cases.

   Functions it adds:
     $(vt-upper TEXT)     TEXT in upper case (arguments expanded as usual)
     $(vt-raw A,B,...)    the arguments as written, joined by "|": they are
                          handed over unexpanded
     $(vt-expand TEXT)    TEXT expanded through vrn_expand (handed over
                          unexpanded, so this shows the expansion is ours)

   Setup functions (the default one, and others named as `load obj(sym)`);
   each appends its own name to VT_SETUPS through vrn_eval, so a case can see
   which ran and how often, and sets VT_WHERE to the position it was given:
     vtext_vrn_setup   adds the functions, returns 1
     vt_no_rebuild     returns -1: loaded, but not a target to remake
     vt_fail           returns 0: the load fails  */

#include <ctype.h>
#include <stdio.h>
#include <string.h>

#include "vornmake.h"

#if defined(_WIN32)
# define VT_API __declspec(dllexport)
#else
# define VT_API __attribute__((visibility("default")))
#endif

static char *
vt_upper (const char *nm, unsigned int argc, char **argv)
{
  size_t len = strlen (argv[0]);
  char *out = vrn_alloc ((unsigned int) len + 1);
  size_t i;
  (void) nm;
  (void) argc;
  for (i = 0; i < len; ++i)
    out[i] = (char) toupper ((unsigned char) argv[0][i]);
  out[len] = '\0';
  return out;
}

static char *
vt_raw (const char *nm, unsigned int argc, char **argv)
{
  size_t len = 0;
  unsigned int i;
  char *out, *p;
  (void) nm;
  for (i = 0; i < argc; ++i)
    len += strlen (argv[i]) + 1;
  out = p = vrn_alloc ((unsigned int) len + 1);
  *p = '\0';
  for (i = 0; i < argc; ++i)
    {
      size_t n = strlen (argv[i]);
      if (i > 0)
        *p++ = '|';
      memcpy (p, argv[i], n);
      p += n;
    }
  *p = '\0';
  return out;
}

static char *
vt_expand (const char *nm, unsigned int argc, char **argv)
{
  (void) nm;
  (void) argc;
  /* Our result must come from vrn_alloc; vrn_expand's qualifies.  */
  return vrn_expand (argv[0]);
}

/* Records that SETUP ran, at FLOC.  */
static void
note_setup (const char *setup, const vrn_floc *floc)
{
  char text[512];
  snprintf (text, sizeof text, "VT_SETUPS += %s\nVT_WHERE := %s:%lu\n", setup,
            floc && floc->filenm ? floc->filenm : "?", floc ? floc->lineno : 0UL);
  vrn_eval (text, floc);
}

VT_API int
vtext_vrn_setup (const vrn_floc *floc)
{
  vrn_add_function ("vt-upper", vt_upper, 1, 1, VRN_FUNC_DEFAULT);
  vrn_add_function ("vt-raw", vt_raw, 0, 0, VRN_FUNC_UNEXPANDED);
  vrn_add_function ("vt-expand", vt_expand, 1, 1, VRN_FUNC_UNEXPANDED);
  note_setup ("vtext_vrn_setup", floc);
  return 1;
}

VT_API int
vt_no_rebuild (const vrn_floc *floc)
{
  note_setup ("vt_no_rebuild", floc);
  return -1;
}

VT_API int
vt_fail (const vrn_floc *floc)
{
  note_setup ("vt_fail", floc);
  return 0;
}
