#pragma once
// Marks for checking that secret computations take no branch and no memory index on secrets: under valgrind's
// memcheck, secret bytes marked undefined make every branch or index on them an error; a result that is
// public by design (such as the verdict of a consistency check) is declared defined before it is branched on.
// Outside valgrind both marks cost a few instructions; without valgrind's header they are nothing.
//
// Beside them, masks for branch-free selection: all ones for true, zero for false.

#if __has_include(<valgrind/memcheck.h>)
#include <valgrind/memcheck.h>
#define ZEL_CONSTANT_TIME_SECRET(address, length) VALGRIND_MAKE_MEM_UNDEFINED((address), (length))
#define ZEL_CONSTANT_TIME_PUBLIC(address, length) VALGRIND_MAKE_MEM_DEFINED((address), (length))
#else
#define ZEL_CONSTANT_TIME_SECRET(address, length) ((void)(address), (void)(length))
#define ZEL_CONSTANT_TIME_PUBLIC(address, length) ((void)(address), (void)(length))
#endif

#include <cstdint>

namespace zel::constant_time {

// a < b, for values below 2^31.
inline uint32_t mask_less(uint32_t a, uint32_t b) noexcept { return 0u - ((a - b) >> 31); }
// x == 0, for values below 2^31.
inline uint32_t mask_zero(uint32_t x) noexcept { return 0u - ((x - 1) >> 31); }
// a == b, for any values.
inline uint32_t mask_equal(uint32_t a, uint32_t b) noexcept {
    const uint32_t x = a ^ b;
    return 0u - (((x | (0u - x)) >> 31) ^ 1u);
}

}  // namespace zel::constant_time
