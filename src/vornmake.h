/* Vorn Make extension interface.
   A loadable object includes this header, defines its setup function

     int <name>_vrn_setup (const vrn_floc *floc);

   (or another name given as `load object(symbol)`), and calls the functions
   below; the running program provides them.  The setup function returns
   more than 0 on success, 0 on failure, and -1 on success when the object
   is not to be rebuilt like a makefile.  */
#ifndef VORNMAKE_H
#define VORNMAKE_H

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
  const char *filenm;
  unsigned long lineno;
} vrn_floc;

typedef char *(*vrn_func_ptr) (const char *nm, unsigned int argc, char **argv);

#if defined(_WIN32)
# ifdef VORN_BUILDING_MAKE
#  define VRN_EXPORT __declspec(dllexport)
# else
#  define VRN_EXPORT __declspec(dllimport)
# endif
#else
# define VRN_EXPORT __attribute__((visibility("default")))
#endif

/* Free memory returned by vrn_expand().  */
VRN_EXPORT void vrn_free (char *str);

/* Allocate memory that the program will own (returned by extension functions).  */
VRN_EXPORT char *vrn_alloc (unsigned int len);

/* Evaluate BUFFER as makefile text.  FLOC gives the position for messages.  */
VRN_EXPORT void vrn_eval (const char *buffer, const vrn_floc *floc);

/* Expand STR like a variable value; free the result with vrn_free().  */
VRN_EXPORT char *vrn_expand (const char *str);

/* Register NAME as a function taking MIN_ARGS to MAX_ARGS arguments (0 to 255;
   MAX_ARGS 0 means no limit).  FLAGS: VRN_FUNC_UNEXPANDED hands the arguments
   over unexpanded.  */
#define VRN_FUNC_DEFAULT    0x00
#define VRN_FUNC_UNEXPANDED 0x01
VRN_EXPORT void vrn_add_function (const char *name, vrn_func_ptr func,
                                  unsigned int min_args, unsigned int max_args,
                                  unsigned int flags);

#ifdef __cplusplus
}
#endif

#endif /* VORNMAKE_H */
