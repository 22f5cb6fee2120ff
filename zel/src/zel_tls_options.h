#pragma once
// The TLS option record that the socket hub keeps for the TLS connections it opens: version range, cipher
// suites and elliptic curves in order of preference, the smallest RSA and Diffie-Hellman moduli accepted,
// each with its default beside the value in force, and its writing into an XML settings element.
//
// The defaults offer TLS 1.2 only and accept RSA and DH moduli of 2048 bits and more; a record may still
// be set to other values. Suites with RC4 or 3DES stay in the lists, disabled.

#include <cstdint>

#include "zel_array.h"
#include "zel_protocol_tls_vocabulary.h"

namespace zel::xml {
struct tree;
}

namespace zel::protocol::tls {

// "TLS 1.0", "TLS 1.1", "TLS 1.2", or "!!!" for any other version.
array_const_ref<char> version_name(protocol_version version) noexcept;

struct options {
    // A cipher suite or curve by its standard (IANA) name; only enabled entries are offered.
    struct list_entry {
        string name;
        uint8_t enabled_by_default = 0;
        uint8_t enabled = 0;

        list_entry() = default;
        // Both bytes get the same value.
        list_entry(array_const_ref<char> entry_name, uint8_t on)
            : name(entry_name), enabled_by_default(on), enabled(on) {}
    };

    static constexpr protocol_version tls_1_2{3, 3};

    protocol_version default_min_version = tls_1_2;
    protocol_version min_version = tls_1_2;  // lowest version offered and accepted
    protocol_version default_max_version = tls_1_2;
    protocol_version max_version = tls_1_2;  // highest version offered
    array<list_entry> cipher_suites;         // in order of preference
    array<list_entry> elliptic_curves;       // in order of preference
    int32_t default_min_rsa_modulus_bits = 2048;
    int32_t min_rsa_modulus_bits = 2048;  // smallest RSA key accepted from the server
    int32_t default_min_dh_modulus_bits = 2048;
    int32_t min_dh_modulus_bits = 2048;  // smallest Diffie-Hellman prime accepted
    int32_t default_engine_setting = 0;
    int32_t engine_setting = 0;  // handed unchanged to the TLS engine's options

    // The defaults above and the default lists.
    options();

    // Exchanges every field, the lists without copying their entries.
    void swap(options& other) noexcept;

    // Adds to the element: the attributes "MinVersion" and "MaxVersion" ("%{d}.%{d}" of major - 2 and
    // minor - 1), "MinRsaModulusSizeInBits" and "MinDhModulusSizeInBits", and the children "CipherSuites"
    // and "EllipticCurves" whose text is a line feed before each enabled name. Existing attributes and
    // children are reused, so writing twice replaces instead of adding.
    void to_xml(xml::tree& element) const;

    // Append the default lists: 32 cipher suites and 14 elliptic curves.
    static void default_cipher_suites(array<list_entry>& list);
    static void default_elliptic_curves(array<list_entry>& list);
};

inline void swap(options& a, options& b) noexcept { a.swap(b); }

}  // namespace zel::protocol::tls
