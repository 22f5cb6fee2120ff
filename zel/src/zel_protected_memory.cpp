#include "zel_protected_memory.h"

#include <strings.h>

#include <cstring>
#include <mutex>
#include <utility>

#include "zel_aes.h"
#include "zel_hash_sha512.h"
#include "zel_random_fortuna.h"

namespace zel {

struct protected_memory::guard {
    std::mutex lock;
    int32_t users = 1;
    unsigned char key[16] = {};      // masked while registered
    unsigned char counter[16] = {};  // 8 random bytes, then a big-endian count of blocks used

    void wipe() {
        explicit_bzero(key, sizeof key);
        explicit_bzero(counter, sizeof counter);
    }
};

// The process-wide list of guards; adding a guard also masks its key. Removing one leaves the key masked: the
// guard is wiped right after.
class protected_memory::registry {
public:
    // Never destroyed: guards in static objects may be destroyed after any other static at exit, and each
    // one still leaves the list.
    static registry& instance() {
        static registry* const r = new registry;
        return *r;
    }

    void add(guard* g) {
        const std::lock_guard<std::mutex> hold(lock_);
        int32_t slot = guards_.size() - 1;
        while (slot >= 0 && guards_[slot] != nullptr) --slot;
        if (slot >= 0) {
            guards_[slot] = g;
        } else {
            guards_.push_back(g);
        }
        apply_mask(g->key);
    }

    void remove(guard* g) {
        const std::lock_guard<std::mutex> hold(lock_);
        for (int32_t i = guards_.size() - 1; i >= 0; --i) {
            if (guards_[i] == g) {
                guards_[i] = nullptr;
                break;
            }
        }
    }

    // Builds the decryption schedule of the guard's key: the key is plain only while the schedule is built,
    // and one mask serves both to unmask and to mask it again. False when the key was refused.
    bool schedule(guard* g, aes_optimized2& aes) {
        const std::lock_guard<std::mutex> hold(lock_);
        hash::sha512::computer_optimized::digest mask;
        make_mask(mask);
        for (int i = 0; i < 16; ++i) g->key[i] ^= mask[i];
        const bool keyed = aes.set_decrypt_key(g->key, 16);
        for (int i = 0; i < 16; ++i) g->key[i] ^= mask[i];
        explicit_bzero(mask.data(), mask.size());
        return keyed;
    }

    registry(const registry&) = delete;
    registry& operator=(const registry&) = delete;

private:
    static constexpr int32_t pad_bytes = 1024;
    static constexpr int32_t window_offset = 384;
    static constexpr int32_t window_bytes = 256;

    registry() { random::fill_secure(array_ref<unsigned char>(pad_, pad_bytes)); }

    // The mask is the first 16 bytes of SHA-512 of the pad's window, computed afresh each time.
    void make_mask(hash::sha512::computer_optimized::digest& mask) {
        hash_.put(pad_ + window_offset, window_bytes).finish(mask);
    }

    // XORs the 16 bytes with the mask.
    void apply_mask(unsigned char* key) {
        hash::sha512::computer_optimized::digest mask;
        make_mask(mask);
        for (int i = 0; i < 16; ++i) key[i] ^= mask[i];
        explicit_bzero(mask.data(), mask.size());
    }

    std::mutex lock_;
    array<guard*, 0> guards_;
    hash::sha512::computer_optimized hash_;
    unsigned char pad_[pad_bytes];
};

namespace {

void increment(unsigned char* block) {
    for (int i = 15; i >= 0; --i)
        if (++block[i] != 0) break;
}

}  // namespace

protected_memory::protected_memory() : guard_(new guard) {
    try {
        random::fill_secure(array_ref<unsigned char>(guard_->key, 16));
        random::fill_secure(array_ref<unsigned char>(guard_->counter, 8));
        registry::instance().add(guard_);
    } catch (...) {
        guard_->wipe();
        delete guard_;
        throw;
    }
}

protected_memory::protected_memory(protected_memory&& other) noexcept : guard_(nullptr) {
    std::swap(guard_, other.guard_);
}

protected_memory& protected_memory::operator=(protected_memory&& other) noexcept {
    std::swap(guard_, other.guard_);
    return *this;
}

protected_memory::~protected_memory() {
    if (guard_ == nullptr) return;
    registry::instance().remove(guard_);
    guard_->wipe();
    delete guard_;
    guard_ = nullptr;
}

namespace {

// XORs the buffer with AES-decrypt(counter + i) for block i; the counter ends past the last block used.
void apply_keystream(const aes_optimized2& aes, unsigned char* counter, array_ref<unsigned char> buffer) {
    unsigned char block[16];
    unsigned char* p = buffer.data();
    for (int32_t left = buffer.size(); left > 0;) {
        std::memcpy(block, counter, 16);
        aes.decrypt_block(block);
        increment(counter);
        const int32_t n = left < 16 ? left : 16;
        for (int32_t i = 0; i < n; ++i) p[i] ^= block[i];
        p += n;
        left -= n;
    }
    explicit_bzero(block, sizeof block);
}

}  // namespace

void protected_memory::unprotect(array_ref<unsigned char> buffer) {
    if (guard_ == nullptr) return;
    const std::lock_guard<std::mutex> hold(guard_->lock);
    // An empty buffer has no keystream to apply: the key stays masked and the counter where it is.
    if (guard_->users++ != 0 || buffer.empty()) return;
    aes_optimized2 aes;
    unsigned char counter[16];
    const bool keyed = registry::instance().schedule(guard_, aes);
    std::memcpy(counter, guard_->counter, 16);
    if (keyed) apply_keystream(aes, counter, buffer);
    std::memcpy(guard_->counter, counter, 16);
    explicit_bzero(counter, sizeof counter);
}

void protected_memory::protect(array_ref<unsigned char> buffer) {
    if (guard_ == nullptr) return;
    const std::lock_guard<std::mutex> hold(guard_->lock);
    if (guard_->users-- != 1 || buffer.empty()) return;
    aes_optimized2 aes;
    unsigned char counter[16];
    const bool keyed = registry::instance().schedule(guard_, aes);
    std::memcpy(counter, guard_->counter, 16);
    if (keyed) apply_keystream(aes, counter, buffer);
    explicit_bzero(counter, sizeof counter);
}

int32_t protected_memory::users() const {
    if (guard_ == nullptr) return 0;
    const std::lock_guard<std::mutex> hold(guard_->lock);
    return guard_->users;
}

void protected_memory::copy_counter(unsigned char* out) const {
    if (guard_ == nullptr) {
        std::memset(out, 0, 16);
        return;
    }
    const std::lock_guard<std::mutex> hold(guard_->lock);
    std::memcpy(out, guard_->counter, 16);
}

}  // namespace zel
