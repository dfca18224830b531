// libstdc++'s configuration as Debian built it for glibc, less what musl 1.2 lacks: the
// pthread waits on a chosen clock, which glibc 2.30 added.
#ifndef VEL_MUSL_CXX_CONFIG_H
#define VEL_MUSL_CXX_CONFIG_H 1

#include_next <bits/c++config.h>

#undef _GLIBCXX_USE_PTHREAD_COND_CLOCKWAIT
#undef _GLIBCXX_USE_PTHREAD_MUTEX_CLOCKLOCK
#undef _GLIBCXX_USE_PTHREAD_RWLOCK_CLOCKLOCK

#endif
