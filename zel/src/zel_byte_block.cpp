#include "zel_byte_block.h"

#include <cstring>
#include <new>

#include "zel_exception.h"

namespace zel {

byte_block& byte_block::operator=(byte_block&& other) noexcept {
    if (this != &other) {
        release();
        size_ = other.size_;
        data_ = other.data_;
        other.size_ = 0;
        other.data_ = nullptr;
    }
    return *this;
}

void byte_block::assign(array_const_ref<unsigned char> bytes) {
    const int32_t n = bytes.size() > 0 ? bytes.size() : 0;
    if (n == size_) {
        if (n > 0) std::memmove(data_, bytes.data(), static_cast<size_t>(n));
        return;
    }
    unsigned char* fresh = nullptr;
    if (n > 0) {
        fresh = static_cast<unsigned char*>(::operator new(static_cast<size_t>(n), std::nothrow));
        if (fresh == nullptr) throw_out_of_memory_exception();
        std::memcpy(fresh, bytes.data(), static_cast<size_t>(n));
    }
    release();
    data_ = fresh;
    size_ = n;
}

void byte_block::release() noexcept {
    if (data_ != nullptr) {
        explicit_bzero(data_, static_cast<size_t>(size_));
        ::operator delete(data_);
    }
    data_ = nullptr;
    size_ = 0;
}

}  // namespace zel
