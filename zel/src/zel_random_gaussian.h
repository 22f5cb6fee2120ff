#pragma once
// Normally distributed noise for comfort-noise synthesis: buffers of floats with mean 0 and a given
// variance. The generator is the normal generator of zel_random_uniform.h (a lagged-Fibonacci source seeded
// from the secure source, deviates made in pairs by the polar method). It belongs to its owner's thread.

#include "zel_array.h"
#include "zel_random_uniform.h"

namespace zel::random::gaussian {

using generator = normal::generator;

// mean + deviation x z for the next standard normal deviate z.
inline float draw(generator& g, float mean, float deviation) { return g.next(mean, deviation); }

// One draw with mean 0 and deviation sqrt(variance) into every element, first to last. An empty buffer
// draws nothing; a negative variance gives NaN samples.
void fill(generator& g, array_ref<float> buffer, float variance);

}  // namespace zel::random::gaussian
