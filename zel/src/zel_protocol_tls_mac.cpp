#include "zel_protocol_tls_mac.h"

#include <cstring>
#include <new>

#include "zel_exception.h"
#include "zel_protocol_tls_prf.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::protocol::tls::mac {

template <class Computer>
computer_hmac_<Computer>::~computer_hmac_() {
    explicit_bzero(mac_.data(), mac_.size());
}

template class computer_hmac_<zel::hash::md5::computer_optimized>;
template class computer_hmac_<zel::hash::sha1::computer_optimized>;
template class computer_hmac_<zel::hash::sha256::computer_optimized>;
template class computer_hmac_<zel::hash::sha384::computer_optimized>;

namespace {

// Draws the key, then replaces the active computer by an HMAC keyed with it.
template <class Computer>
computer* replace_with_hmac(computer* active, void* storage, prf::holder& key_block) {
    unsigned char key[Computer::digest_bytes];
    key_block.generate({key, Computer::digest_bytes});
    active->~computer();
    computer* made = new (storage) computer_hmac_<Computer>({key, Computer::digest_bytes});
    explicit_bzero(key, sizeof key);
    return made;
}

}  // namespace

holder::holder() noexcept : active_(new (storage_) computer_null()) {}

void holder::select(uint32_t mac_id, prf::holder& key_block) {
    switch (mac_id) {
        case mac_algorithm::none:
            active_->~computer();
            active_ = new (storage_) computer_null();
            break;
        case mac_algorithm::hmac_md5:
            active_ = replace_with_hmac<zel::hash::md5::computer_optimized>(active_, storage_, key_block);
            break;
        case mac_algorithm::hmac_sha1:
            active_ = replace_with_hmac<zel::hash::sha1::computer_optimized>(active_, storage_, key_block);
            break;
        case mac_algorithm::hmac_sha256:
            active_ = replace_with_hmac<zel::hash::sha256::computer_optimized>(active_, storage_, key_block);
            break;
        case mac_algorithm::hmac_sha384:
            active_ = replace_with_hmac<zel::hash::sha384::computer_optimized>(active_, storage_, key_block);
            break;
        default:
            throw_general_exception("Unsupported TLS MAC algorithm");
    }
}

}  // namespace zel::protocol::tls::mac
