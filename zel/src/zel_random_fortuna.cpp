#include "zel_random_fortuna.h"

#include <time.h>

#include <cstring>
#include <mutex>
#include <new>

#include "zel_aes.h"
#include "zel_exception.h"
#include "zel_random_platform.h"

namespace zel::random::fortuna {

namespace {
constexpr int64_t piece_bytes = int64_t{1} << 20;
}

void generator::wipe() {
    explicit_bzero(key_, sizeof key_);
    explicit_bzero(counter_, sizeof counter_);
}

bool generator::counter_is_zero() const {
    unsigned char any = 0;
    for (unsigned char b : counter_) any |= b;
    return any == 0;
}

void generator::increment_counter() {
    for (unsigned char& b : counter_) {
        if (++b != 0) break;
    }
}

void generator::reseed(array_const_ref<unsigned char> seed) {
    hash::sha256::computer_optimized h;
    hash::sha256::computer_optimized::digest d;
    h.put(key_, 32).put(seed).finish(d);
    std::memcpy(key_, d.data(), 32);
    explicit_bzero(d.data(), d.size());
    increment_counter();
}

void generator::generate_blocks(unsigned char* out, int64_t size) {
    if (counter_is_zero()) throw_general_exception("Attempt to use unseeded Fortuna PRNG generator");
    aes_optimized2 aes;
    // The schedule is made before any output is written, so out may be the key itself.
    if (!aes.set_key_reversed(key_, 32)) return;
    for (; size >= 16; size -= 16, out += 16) {
        aes.encrypt(out, counter_, 16);
        increment_counter();
    }
    if (size > 0) {
        unsigned char block[16];
        aes.encrypt(block, counter_, 16);
        increment_counter();
        std::memcpy(out, block, static_cast<size_t>(size));
        explicit_bzero(block, sizeof block);
    }
    aes.clear();
}

void generator::pseudo_random_data(unsigned char* out, int64_t size) {
    for (; size >= piece_bytes; size -= piece_bytes, out += piece_bytes) {
        generate_blocks(out, piece_bytes);
        generate_blocks(key_, 32);
    }
    if (size > 0) {
        generate_blocks(out, size);
        generate_blocks(key_, 32);
    }
}

int64_t accumulator::monotonic_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

void accumulator::add_random_event(int32_t source, int32_t pool, array_const_ref<unsigned char> data) {
    if (source < 0 || source > 255 || pool < 0 || pool >= pool_count || data.size() < 1 || data.size() > 32) return;
    pools_[pool].put(static_cast<unsigned char>(source)).put(static_cast<unsigned char>(data.size())).put(data);
    if (pool == 0) pool0_bytes_ += data.size() + 2;
}

bool accumulator::is_seeded() const {
    return reseed_count_ != 0 || pool0_bytes_ >= reseed_threshold || !generator_.counter_is_zero();
}

void accumulator::random_data(unsigned char* out, int64_t size) {
    const int64_t now = now_();
    if (pool0_bytes_ >= reseed_threshold && (reseed_count_ == 0 || now - last_reseed_ms_ > reseed_interval_ms)) {
        ++reseed_count_;
        pool0_bytes_ = 0;
        unsigned char seed[32 * pool_count];
        int32_t used = 0;
        for (int32_t i = 0; i < pool_count && (reseed_count_ % (uint64_t{1} << i)) == 0; ++i) {
            hash::sha256::computer_optimized::digest d;
            pools_[i].finish(d);
            std::memcpy(seed + used, d.data(), 32);
            explicit_bzero(d.data(), d.size());
            used += 32;
        }
        generator_.reseed({seed, used});
        last_reseed_ms_ = now_();
        explicit_bzero(seed, sizeof seed);
    }
    generator_.pseudo_random_data(out, size);
}

void accumulator::rekey(array_const_ref<unsigned char> seed) {
    if (!generator_.counter_is_zero()) generator_.reseed(seed);
}

void accumulator::wipe() {
    for (auto& pool : pools_) {
        using pool_type = hash::sha256::computer_optimized;
        pool.~pool_type();  // wipes the chaining values and the block buffer
        new (&pool) pool_type();
    }
    generator_.wipe();
    pool0_bytes_ = 0;
    reseed_count_ = 0;
    last_reseed_ms_ = 0;
}

}  // namespace zel::random::fortuna

namespace zel::random {

namespace {

// The process-wide Fortuna object: created on first use, wiped at process exit.
struct fortuna_global {
    std::mutex lock;
    fortuna::accumulator accumulator;
    int32_t pool_cursor = 0;
    uint32_t fork_generation = random::fork_generation();  // of the process the state belongs to
};

fortuna_global& fortuna_object() {
    static fortuna_global object;
    return object;
}

}  // namespace

void fill_secure(array_ref<unsigned char> range) {
    fortuna_global& g = fortuna_object();
    std::lock_guard<std::mutex> guard(g.lock);
    unsigned char event[32];
    struct wipe_on_exit {
        unsigned char* bytes;
        ~wipe_on_exit() { explicit_bzero(bytes, 32); }
    } wipe{event};
    const uint32_t generation = fork_generation();
    if (generation != g.fork_generation) {
        // This process is a fork() child holding a copy of its parent's generator.
        platform_seed(event, 32);
        g.accumulator.rekey({event, 32});
        g.fork_generation = generation;
    }
    do {
        platform_seed(event, 32);
        g.accumulator.add_random_event(0, g.pool_cursor, {event, 32});
        g.pool_cursor = (g.pool_cursor + 1) % fortuna::accumulator::pool_count;
    } while (!g.accumulator.is_seeded());
    g.accumulator.random_data(range.data(), range.size());
}

int32_t add_entropy(int32_t source, int32_t pool, array_const_ref<unsigned char> data) {
    fortuna_global& g = fortuna_object();
    {
        std::lock_guard<std::mutex> guard(g.lock);
        g.accumulator.add_random_event(source, pool, data);
    }
    const int32_t next = (pool + 1) % fortuna::accumulator::pool_count;
    return next < 0 ? next + fortuna::accumulator::pool_count : next;
}

}  // namespace zel::random
