#include "zel_hash_computer.h"

#include <cstring>

namespace zel::hash {

computer::computer(int32_t algorithm_id) {
    std::memset(storage_, 0, sizeof storage_);
    active_ = new (storage_) implementation_unspecified_<0>();
    select(algorithm_id);
}

computer::computer(const computer& other) { active_ = other.active_->clone(storage_); }

computer& computer::operator=(const computer& other) {
    if (this != &other) {
        destroy();
        active_ = other.active_->clone(storage_);
    }
    return *this;
}

computer::~computer() {
    destroy();
    active_ = nullptr;
}

void computer::destroy() {
    active_->~implementation();
    explicit_bzero(storage_, sizeof storage_);
}

void computer::select(int32_t id) {
    destroy();
    switch (id) {
        case 1:
            active_ = new (storage_) md4_impl();
            break;
        case 2:
            active_ = new (storage_) md5_impl();
            break;
        case 3:
            active_ = new (storage_) ripemd160_impl();
            break;
        case 4:
            active_ = new (storage_) sha1_impl();
            break;
        case 5:
            active_ = new (storage_) sha224_impl();
            break;
        case 6:
            active_ = new (storage_) sha256_impl();
            break;
        case 7:
            active_ = new (storage_) sha384_impl();
            break;
        case 8:
            active_ = new (storage_) sha512_impl();
            break;
        default:
            active_ = new (storage_) implementation_unspecified_<0>();
            break;
    }
}

}  // namespace zel::hash
