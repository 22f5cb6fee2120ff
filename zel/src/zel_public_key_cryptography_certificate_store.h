#pragma once
// The certificate store: the certificates the system trusts or presents in TLS, grouped in named sets. Each
// certificate is stored once, however many sets hold it, with a count of those sets and a table of text
// attributes. A certificate's identity is the SHA-256 of its whole DER: two certificates that differ in any
// byte are two entries, whatever key identifiers they carry; key identifiers only guide the issuer search.
//
// The store takes no lock: it is shared as guarded_certificate_store and every operation runs with the lock
// held by its caller. Certificates reached through the store are used only while the lock is held.

#include <array>
#include <cstdint>

#include "zel_array.h"
#include "zel_asn1_der.h"
#include "zel_auto_ptr.h"
#include "zel_public_key_cryptography_x509.h"
#include "zel_stable_array.h"
#include "zel_thread.h"

namespace zel::public_key_cryptography {

class certificate_store {
public:
    enum category : int32_t {
        trusted_certificates = 0,
        trusted_tls_server_certificates = 1,
        tls_client_certificates = 2
    };

    // The SHA-256 of the certificate's DER; wiped when destroyed.
    struct certificate_key {
        std::array<unsigned char, 32> digest{};

        certificate_key() = default;
        certificate_key(const certificate_key&) = default;
        certificate_key& operator=(const certificate_key&) = default;
        ~certificate_key();
        // -1, 0 or 1, byte-wise unsigned.
        static int compare(const certificate_key& a, const certificate_key& b) noexcept;
        friend bool operator==(const certificate_key& a, const certificate_key& b) noexcept {
            return compare(a, b) == 0;
        }
    };

    struct attribute {
        stable_array<char> name;
        stable_array<char> value;
    };

    struct entry {
        int32_t count = 0;  // the number of sets that hold the certificate
        x509::certificate certificate;
        array<attribute> attributes;  // names compared with ASCII case folding
    };

    class certificate_set {
    public:
        explicit certificate_set(certificate_store& owner) noexcept : store_(&owner) {}
        ~certificate_set();

        // One DER certificate (a SEQUENCE whose length fits; bytes behind it are not looked at) parsed and added;
        // false, nothing changed, when it does not parse. On success the member index goes to *index when given.
        bool add_encoded(asn1::bytes_view der, int32_t* index = nullptr);
        // Adds a parsed certificate, taking its contents when it is new to the store; returns its member index.
        // A certificate already in the set (byte-identical DER) keeps its index and nothing changes.
        int32_t add(x509::certificate&& certificate);
        // Removes every member; entries no set holds any more are deleted.
        void clear();

        bool contains(const certificate_key& key) const noexcept;
        int32_t size() const noexcept { return keys_.size(); }
        const certificate_key& key(int32_t index) const noexcept { return keys_[index]; }
        // The stored entry of a member.
        entry& member(int32_t index) const;

    private:
        int32_t lower_bound(const certificate_key& key) const noexcept;

        certificate_store* store_;
        array<certificate_key> keys_;
    };

    certificate_store() = default;
    certificate_store(const certificate_store&) = delete;
    certificate_store& operator=(const certificate_store&) = delete;
    ~certificate_store();

    static array_const_ref<char> category_name(int32_t category) noexcept;
    static array_const_ref<char> private_key_attribute() noexcept { return "PrivateKey"; }
    static array_const_ref<char> server_name_attribute() noexcept { return "ServerName"; }

    // The set of the category's name, or null.
    certificate_set* find_set(int32_t category) const noexcept;
    certificate_set* find_set(array_const_ref<char> name) const noexcept;
    // The set of that name (ASCII case folded), created empty when missing.
    certificate_set* get_or_create_set(array_const_ref<char> name);

    static certificate_key make_key(const x509::certificate& certificate);
    // The entry of a key, or null.
    entry* find_entry(const certificate_key& key) const noexcept;
    int32_t entry_count() const noexcept { return entries_.size(); }

    // Appends to `out` every stored certificate whose subject name equals the certificate's issuer name, those
    // whose subject key identifier equals the certificate's authority key identifier first.
    void find_issuer_candidates(const x509::certificate& certificate, array<const x509::certificate*>& out) const;
    // Appends issuers found in the store after the last certificate until none is found or one is already in
    // the chain (compared by DER).
    void complete_chain(array<const x509::certificate*>& chain) const;

    // The comma-separated list holds the host name (items trimmed, ASCII case folded, no patterns).
    static bool host_list_matches(array_const_ref<char> list, array_const_ref<char> host) noexcept;

private:
    struct keyed_entry {
        certificate_key key;
        auto_ptr<entry> value;
    };
    struct named_set {
        stable_array<char> name;
        auto_ptr<certificate_set> set;
    };

    int32_t lower_bound(const certificate_key& key) const noexcept;
    void remove_unused_entries();

    array<keyed_entry> entries_;
    array<named_set> sets_;
};

using guarded_certificate_store = thread::guarded<certificate_store>;

}  // namespace zel::public_key_cryptography
