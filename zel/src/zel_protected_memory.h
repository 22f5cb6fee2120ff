#pragma once
// A guard over one buffer of secret bytes (keys, passwords, deciphered settings) that keeps the buffer
// scrambled in place whenever nobody uses it, so that a memory dump taken between uses shows only noise.
//
// Users bracket every use with unprotect and protect, passing the buffer's address and length each time
// (the guard does not own the buffer). The first user in unscrambles, nested users only count, the last
// user out scrambles again with keystream never used before (AES-128 in counter mode under the guard's
// random key). A new guard starts in use: its creator fills the buffer, then calls protect. The guard's
// own key is kept masked in memory by a process-wide registry.
//
// Calls must pair: a protect without its unprotect drives the count below zero, after which the buffer is
// neither scrambled nor unscrambled until the count returns to 1 and 0. Several threads may use one guard
// at once; its lock serialises them.

#include <cstdint>

#include "zel_array.h"

namespace zel {

class protected_memory {
public:
    // A guard in use (one user: the creator) with a random key and counter. A failing random source
    // raises; nothing half-registered remains.
    protected_memory();
    // Moving swaps the guards.
    protected_memory(protected_memory&& other) noexcept;
    protected_memory& operator=(protected_memory&& other) noexcept;
    protected_memory(const protected_memory&) = delete;
    protected_memory& operator=(const protected_memory&) = delete;
    // Unregisters the guard and wipes its key and counter; a buffer protected at that moment stays
    // scrambled for good.
    ~protected_memory();

    // One more user; the first one unscrambles the buffer.
    void unprotect(array_ref<unsigned char> buffer);
    // One user fewer; the last one scrambles the buffer.
    void protect(array_ref<unsigned char> buffer);

    // The number of current users.
    int32_t users() const;
    // The guard's 16-byte counter block (not secret): 8 random bytes and a big-endian block count that
    // each first unprotect moves past the blocks it used.
    void copy_counter(unsigned char* out) const;

private:
    struct guard;
    class registry;

    guard* guard_;
};

}  // namespace zel
