/*
 * An author's own KARVONA_EXPORT and KARVONA_CALL, defined before the header:
 * the header keeps them. Were it to define its own, -Werror would turn the
 * redefinition into an error, and the function below would not export what
 * the author asked for.
 */
#define KARVONA_EXPORT __attribute__((visibility("default"))) __attribute__((used))
#define KARVONA_CALL /* the author's calling convention: the default one */
#include "karvona/controller.h"

#define KARVONA_STRING_OF(x) #x
#define KARVONA_EXPANDED(x) KARVONA_STRING_OF(x)

const char* karvona_author_export_macro(void);
const char* karvona_author_export_macro(void) { return KARVONA_EXPANDED(KARVONA_EXPORT); }
