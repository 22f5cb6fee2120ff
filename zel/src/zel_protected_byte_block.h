#pragma once
// A byte block of secret bytes kept scrambled at rest by its own protected_memory guard: private-key octets and
// the secret numbers of key records. Readers hold an access object for exactly the computation that needs the
// plain bytes; nested accesses only count, and the guard serialises concurrent users.

#include <cstdint>

#include "zel_byte_block.h"
#include "zel_protected_memory.h"

namespace zel {

class protected_byte_block {
public:
    // Empty, with its own guard, at rest.
    protected_byte_block();
    // Unprotects the source, copies, protects both.
    protected_byte_block(const protected_byte_block& other);
    protected_byte_block& operator=(const protected_byte_block& other);
    // Moving takes the bytes together with their guard; a moved-from block may only be destroyed or receive
    // another block by move. Move assignment swaps.
    protected_byte_block(protected_byte_block&& other) noexcept;
    protected_byte_block& operator=(protected_byte_block&& other) noexcept;
    // The bytes are wiped by the block; the guard goes after them.
    ~protected_byte_block() = default;

    void swap(protected_byte_block& other) noexcept;

    int32_t size() const noexcept { return block_.size(); }
    bool empty() const noexcept { return block_.empty(); }

    // Replaces the bytes (plain in, scrambled at rest).
    void assign(array_const_ref<unsigned char> bytes);

    // The plain bytes while the access lives.
    class access {
    public:
        explicit access(const protected_byte_block& owner);
        ~access();
        access(const access&) = delete;
        access& operator=(const access&) = delete;
        array_const_ref<unsigned char> view() const noexcept { return owner_.block_.view(); }

    private:
        protected_byte_block& owner_;
    };

    // The parts for the DER reader of secrets (asn1::read_secret).
    byte_block& block() noexcept { return block_; }
    protected_memory& guard() noexcept { return guard_; }

private:
    byte_block block_;
    protected_memory guard_;
};

}  // namespace zel
