#include "zel_random_gaussian.h"

#include <cmath>

namespace zel::random::gaussian {

void fill(generator& g, array_ref<float> buffer, float variance) {
    const float deviation = std::sqrt(variance);
    for (float& sample : buffer) sample = draw(g, 0.0f, deviation);
}

}  // namespace zel::random::gaussian
