#include "rsa_test_keys.h"

#include <gtest/gtest.h>

#include "zel_public_key_cryptography_private_key_info.h"

namespace zel_test {

using zel::asn1::bytes_view;

zel::public_key_cryptography::private_key rsa_key_from_pkcs8(const std::string& der_hex) {
    const bytes der = from_hex(der_hex);
    bytes_view view(der.data(), static_cast<int32_t>(der.size())), content;
    zel::public_key_cryptography::private_key_info info;
    zel::public_key_cryptography::private_key key;
    EXPECT_TRUE(zel::asn1::consume_element(zel::asn1::tag_sequence, view, content) && info.read(content) &&
                key.read_private_key_info(info));
    return key;
}

bool rsa_public_key_from_spki(zel::public_key_cryptography::public_key& key, const std::string& der_hex) {
    const bytes der = from_hex(der_hex);
    bytes_view view(der.data(), static_cast<int32_t>(der.size()));
    zel::public_key_cryptography::x509::subject_public_key_info info;
    return info.read(view) && key.read_subject_public_key_info(info);
}

bytes rsa_sequence_content(const std::string& der_hex) {
    const bytes der = from_hex(der_hex);
    bytes_view view(der.data(), static_cast<int32_t>(der.size())), content;
    EXPECT_TRUE(zel::asn1::consume_element(zel::asn1::tag_sequence, view, content));
    return bytes(content.begin(), content.end());
}

}  // namespace zel_test
