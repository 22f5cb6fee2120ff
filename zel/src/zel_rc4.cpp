#include "zel_rc4.h"

#include <string.h>

#include <utility>

namespace zel {

rc4::~rc4() {
    explicit_bzero(permutation_, sizeof permutation_);
    i_ = j_ = 0;
}

rc4& rc4::set_key(array_const_ref<unsigned char> key) noexcept {
    for (int k = 0; k < 256; ++k) permutation_[k] = static_cast<unsigned char>(k);
    i_ = j_ = 0;
    if (key.empty()) return *this;
    unsigned char m = 0;
    for (int k = 0; k < 256; ++k) {
        m = static_cast<unsigned char>(m + permutation_[k] + key[k % key.size()]);
        std::swap(permutation_[k], permutation_[m]);
    }
    return *this;
}

void rc4::process(array_ref<unsigned char> bytes) noexcept {
    unsigned char i = i_, j = j_;
    unsigned char* p = bytes.data();
    for (int32_t n = 0; n < bytes.size(); ++n) {
        i = static_cast<unsigned char>(i + 1);
        j = static_cast<unsigned char>(j + permutation_[i]);
        std::swap(permutation_[i], permutation_[j]);
        p[n] ^= permutation_[static_cast<unsigned char>(permutation_[i] + permutation_[j])];
    }
    i_ = i;
    j_ = j;
}

}  // namespace zel
