#include "zel_protected_byte_block.h"

#include <utility>

namespace zel {

protected_byte_block::protected_byte_block() { guard_.protect(block_.mutable_view()); }

protected_byte_block::protected_byte_block(const protected_byte_block& other) : protected_byte_block() {
    const access source(other);
    assign(source.view());
}

protected_byte_block& protected_byte_block::operator=(const protected_byte_block& other) {
    if (this != &other) {
        const access source(other);
        assign(source.view());
    }
    return *this;
}

protected_byte_block::protected_byte_block(protected_byte_block&& other) noexcept
    : block_(std::move(other.block_)), guard_(std::move(other.guard_)) {}

protected_byte_block& protected_byte_block::operator=(protected_byte_block&& other) noexcept {
    swap(other);
    return *this;
}

void protected_byte_block::swap(protected_byte_block& other) noexcept {
    std::swap(block_, other.block_);
    std::swap(guard_, other.guard_);
}

void protected_byte_block::assign(array_const_ref<unsigned char> bytes) {
    guard_.unprotect(block_.mutable_view());
    struct rest_again {
        protected_byte_block& owner;
        ~rest_again() { owner.guard_.protect(owner.block_.mutable_view()); }
    } again{*this};
    block_.assign(bytes);
}

protected_byte_block::access::access(const protected_byte_block& owner)
    : owner_(const_cast<protected_byte_block&>(owner)) {
    owner_.guard_.unprotect(owner_.block_.mutable_view());
}

protected_byte_block::access::~access() { owner_.guard_.protect(owner_.block_.mutable_view()); }

}  // namespace zel
