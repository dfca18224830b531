// libstdc++'s operating-system settings for a build against musl: Debian's libstdc++ headers
// were configured for glibc, whose version tests (__GLIBC_PREREQ) and locale type name
// (__locale_t) musl does not have. The programs use the header-only parts of the C++ library.
#ifndef _GLIBCXX_OS_DEFINES
#define _GLIBCXX_OS_DEFINES 1

#define __NO_CTYPE 1
#include <features.h>
#include <locale.h>

#define _GLIBCXX_NO_OBSOLETE_ISINF_ISNAN_DYNAMIC 1
#define _GLIBCXX_NATIVE_THREAD_ID pthread_self()
#define _GLIBCXX_GTHREAD_USE_WEAK 0

typedef locale_t __locale_t;

#endif
