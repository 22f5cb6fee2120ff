#pragma once
// Marks for checking that secret computations take no branch and no memory index on secrets: under valgrind's
// memcheck, secret bytes marked undefined make every branch or index on them an error; a result that is
// public by design (such as the verdict of a consistency check) is declared defined before it is branched on.
// Outside valgrind both marks cost a few instructions; without valgrind's header they are nothing.

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ZEL_CONSTANT_TIME_SECRET(address, length) VALGRIND_MAKE_MEM_UNDEFINED((address), (length))
#define ZEL_CONSTANT_TIME_PUBLIC(address, length) VALGRIND_MAKE_MEM_DEFINED((address), (length))
#else
#define ZEL_CONSTANT_TIME_SECRET(address, length) ((void)(address), (void)(length))
#define ZEL_CONSTANT_TIME_PUBLIC(address, length) ((void)(address), (void)(length))
#endif
