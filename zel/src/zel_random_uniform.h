#pragma once
// The cheap random source: an additive lagged-Fibonacci generator of 32-bit values (x(n) = x(n-55) + x(n-24)
// mod 2^32), seeded once from the secure source. For identifiers and timing jitter that must differ between
// runs and hosts but need no cryptographic strength (SIP branches, tags, Call-IDs, boundaries,
// jitter); never for keys, nonces, secret tokens or random UUIDs (use zel::random::fill_secure).
//
// An instance belongs to one thread. Each thread may share one instance through its per-thread registry under
// registry_name(); one process-wide instance sits behind a lock (global()).

#include <cstdint>
#include <mutex>

#include "zel_array.h"
#include "zel_per_thread_registry.h"

namespace zel::random {

namespace uniform {

class generator {
public:
    // Seeded from four bytes of the secure source (redrawn while they are zero).
    generator();
    // A generator with a chosen non-zero seed (repeatable sequences).
    explicit generator(uint32_t seed) { this->seed(seed); }
    generator(const generator&) = default;
    generator& operator=(const generator&) = default;

    // Sets the whole state from a non-zero seed: 55 words from a multiply-with-carry sequence (refilled while
    // none is odd), then 1024 discarded values. A zero seed throws zel::general_exception.
    void seed(uint32_t seed);
    uint32_t next();
    // Uniform in 0..maximum; values of the top partial bucket are redrawn, never folded.
    uint32_t up_to(uint32_t maximum);
    array_ref<unsigned char> fill_bytes(array_ref<unsigned char> range);
    // Each character drawn uniformly from the alphabet, which must not be empty.
    array_ref<char> fill_from_alphabet(array_ref<char> range, array_const_ref<char> alphabet);

    static array_const_ref<char> registry_name() { return "zel::random::uniform::generator"; }

    // The process-wide instance, created on first use: callers hold its lock around every use.
    struct shared;
    static shared& global();

    int32_t short_index() const { return short_index_; }
    int32_t long_index() const { return long_index_; }
    uint32_t lag(int32_t i) const { return lag_table_[i]; }

private:
    uint32_t lag_table_[55] = {};
    int32_t short_index_ = 23;
    int32_t long_index_ = 54;
};

struct generator::shared {
    std::mutex lock;
    generator instance;
};

// The calling thread's shared generator, found in (or added to) the thread's per-thread registry under
// generator::registry_name() with a use count: the first holder on a thread creates and seeds it, the last
// one removes it. A holder is used and destroyed on the thread that made it; no lock is taken. In a child
// process made by fork() the inherited generator is seeded afresh before it gives its first value there.
class thread_generator {
public:
    thread_generator();
    thread_generator(const thread_generator&) = delete;
    thread_generator& operator=(const thread_generator&) = delete;
    ~thread_generator();

    generator& get() const;
    generator* operator->() const { return &get(); }

private:
    struct entry;
    per_thread_registry::holder registry_;  // released after the entry
    entry* entry_;
};

}  // namespace uniform

namespace normal {

// Normally distributed single-precision values (Marsaglia's polar method), in pairs.
class generator {
public:
    generator() = default;
    float next(float mean, float deviation);

    uniform::generator& source() { return source_; }

private:
    uniform::generator source_;
    float pair_cache_[2] = {};
    int32_t pair_index_ = 1;
};

}  // namespace normal
}  // namespace zel::random
