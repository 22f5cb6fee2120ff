#include "zel_random_uniform.h"

#include <cmath>

#include "zel_exception.h"
#include "zel_random_fortuna.h"
#include "zel_random_platform.h"

namespace zel::random {

namespace uniform {

generator::generator() {
    uint32_t value = 0;
    while (value == 0) {
        unsigned char bytes[4];
        fill_secure({bytes, 4});
        value = static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
                static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
        explicit_bzero(bytes, sizeof bytes);
    }
    seed(value);
}

generator::shared& generator::global() {
    static shared instance;
    return instance;
}

struct thread_generator::entry {
    int32_t use_count;
    generator instance;
    uint32_t fork_generation;  // of the process that seeded the instance
};

thread_generator::thread_generator() {
    per_thread_registry::acquire(registry_);
    auto* found = static_cast<entry*>(per_thread_registry::find(registry_, generator::registry_name()));
    if (found != nullptr) {
        ++found->use_count;
    } else {
        const uint32_t generation = fork_generation();
        found = new entry{1, generator(), generation};
        try {
            per_thread_registry::set(registry_, generator::registry_name(), found);
        } catch (...) {
            delete found;
            throw;
        }
    }
    entry_ = found;
}

thread_generator::~thread_generator() {
    if (--entry_->use_count < 1) {
        per_thread_registry::set(registry_, generator::registry_name(), nullptr);
        delete entry_;
    }
}

generator& thread_generator::get() const {
    // A fork() child inherits the forking thread's generator: it draws a new seed before its first value.
    const uint32_t generation = fork_generation();
    if (entry_->fork_generation != generation) {
        entry_->instance = generator();
        entry_->fork_generation = generation;
    }
    return entry_->instance;
}

void generator::seed(uint32_t s) {
    // From 0 the multiply-with-carry sequence stays 0 and the refill below would never end.
    throw_general_exception_if(s == 0, "A zero seed for zel::random::uniform::generator");
    short_index_ = 23;
    long_index_ = 54;
    uint32_t m = s;
    bool any_odd = false;
    while (!any_odd) {
        for (uint32_t& word : lag_table_) {
            m = (m & 65535) * 18000 + (m >> 16);
            word = m & 65535;
            any_odd |= (word & 1) != 0;
        }
    }
    for (int i = 0; i < 1024; ++i) next();
}

uint32_t generator::next() {
    const uint32_t r = lag_table_[long_index_] + lag_table_[short_index_];
    lag_table_[long_index_] = r;
    if (--long_index_ < 0) long_index_ = 54;
    if (--short_index_ < 0) short_index_ = 54;
    return r;
}

uint32_t generator::up_to(uint32_t maximum) {
    if (maximum == 0xFFFFFFFFu) return next();
    const uint32_t n = maximum + 1;
    const uint32_t bucket = 0xFFFFFFFFu / n;
    uint32_t q;
    do {
        q = next() / bucket;
    } while (q >= n);
    return q;
}

array_ref<unsigned char> generator::fill_bytes(array_ref<unsigned char> range) {
    for (unsigned char& b : range) {
        uint32_t q;
        do {
            q = next() / 16777215u;
        } while (q == 256);
        b = static_cast<unsigned char>(q);
    }
    return range;
}

array_ref<char> generator::fill_from_alphabet(array_ref<char> range, array_const_ref<char> alphabet) {
    for (char& c : range) c = alphabet[static_cast<int32_t>(up_to(static_cast<uint32_t>(alphabet.size() - 1)))];
    return range;
}

}  // namespace uniform

namespace normal {

float generator::next(float mean, float deviation) {
    if (++pair_index_ > 1) {
        pair_index_ = 0;
        float u, v, s;
        do {
            u = 2.0f * (static_cast<float>(source_.next()) * 0x1p-32f) - 1.0f;
            v = 2.0f * (static_cast<float>(source_.next()) * 0x1p-32f) - 1.0f;
            s = v * v + u * u;
        } while (s >= 1.0f || s == 0.0f);  // s = 0 would give an infinite factor
        const float f = std::sqrt(-2.0f * std::log(s) / s);
        pair_cache_[0] = f * u;
        pair_cache_[1] = f * v;
    }
    return deviation * pair_cache_[pair_index_] + mean;
}

}  // namespace normal
}  // namespace zel::random
