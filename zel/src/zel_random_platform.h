#pragma once
// Seed bytes from the operating system's random source, and the fork count that tells a generator its state
// was copied into a child process.

#include <cstdint>

#include "zel_location.h"

namespace zel::random {

// Fills the range with random bytes from the system; a failure raises "getrandom()" at `where` and no
// partial result is used. Any thread.
void platform_seed(void* data, std::int32_t length, const zel::location& where = zel::location::current());

// A number that changes in the child of every fork(2) made after its first call. A generator notes it
// when it takes its state and re-keys from platform_seed before producing anything once it differs, so
// a parent and its child never draw the same bytes. Cheap (one relaxed atomic read); any thread. The
// first call registers the fork handler and raises "pthread_atfork()" if that fails.
std::uint32_t fork_generation();

}  // namespace zel::random
