#pragma once
// Seed bytes from the operating system's random source.

#include <cstdint>

#include "zel_location.h"

namespace zel::random {

// Fills the range with random bytes from the system; a failure raises "getrandom()" at `where` and no
// partial result is used. Any thread.
void platform_seed(void* data, std::int32_t length, const zel::location& where = zel::location::current());

}  // namespace zel::random
