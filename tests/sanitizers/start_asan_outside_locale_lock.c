/* Preloaded after the ASan runtime into scilab-cli for the sanitizer build.
 *
 * An ASan runtime preloaded into a program that was not built with it starts
 * on the first call it intercepts. In scilab-cli that is a malloc inside
 * glibc's newlocale, called by a library constructor (p11-kit's) while glibc
 * holds its locale lock; ASan's start-up asks dlerror for a translated text,
 * which takes the same lock, and the next setlocale waits forever. Starting
 * ASan with an allocation before the first newlocale avoids that. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <locale.h>
#include <stdlib.h>

typedef locale_t (*newlocale_function)(int, const char*, locale_t);

locale_t newlocale(int categoryMask, const char* locale, locale_t base)
{
    static newlocale_function glibc_newlocale;
    if (glibc_newlocale == NULL) {
        void* volatile probe = malloc(1); /* volatile: the pair must not be optimised away */
        free(probe);
        glibc_newlocale = (newlocale_function)dlsym(RTLD_NEXT, "newlocale");
    }
    return glibc_newlocale(categoryMask, locale, base);
}
