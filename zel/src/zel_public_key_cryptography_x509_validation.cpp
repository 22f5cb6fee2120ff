#include "zel_public_key_cryptography_x509_validation.h"

#include "zel_asn1_text.h"
#include "zel_auto_ptr.h"
#include "zel_base_n.h"
#include "zel_hash_computer.h"
#include "zel_incident.h"
#include "zel_net_address.h"
#include "zel_public_key_cryptography_ecc.h"
#include "zel_public_key_cryptography_ecc_key.h"
#include "zel_public_key_cryptography_rsa_signature.h"
#include "zel_public_key_cryptography_x509_der.h"
#include "zel_stable_array.h"
#include "zel_text.h"
#include "zel_xml_tree.h"

namespace zel::public_key_cryptography::x509 {

namespace {

using oid_view = array_const_ref<uint32_t>;

using der::arcs;
using der::time_text;

namespace weak {
constexpr uint32_t md2_with_rsa[] = {1, 2, 840, 113549, 1, 1, 2};
constexpr uint32_t md4_with_rsa[] = {1, 2, 840, 113549, 1, 1, 3};
constexpr uint32_t md5_with_rsa[] = {1, 2, 840, 113549, 1, 1, 4};
constexpr uint32_t sha1_with_rsa[] = {1, 2, 840, 113549, 1, 1, 5};
constexpr uint32_t sha1_with_rsa_oiw[] = {1, 3, 14, 3, 2, 29};
constexpr uint32_t ecdsa_with_sha1[] = {1, 2, 840, 10045, 4, 1};
}  // namespace weak

constexpr uint32_t ecdsa_with_sha256[] = {1, 2, 840, 10045, 4, 3, 2};
constexpr uint32_t ecdsa_with_sha384[] = {1, 2, 840, 10045, 4, 3, 3};
constexpr uint32_t ecdsa_with_sha512[] = {1, 2, 840, 10045, 4, 3, 4};

bool is_weak(const algorithm_identifier& a) {
    return a.is(weak::md2_with_rsa) || a.is(weak::md4_with_rsa) || a.is(weak::md5_with_rsa) ||
           a.is(weak::sha1_with_rsa) || a.is(weak::sha1_with_rsa_oiw) || a.is(weak::ecdsa_with_sha1);
}

bool same_certificate(const certificate& a, const certificate& b) {
    return a.tbs_certificate_blob == b.tbs_certificate_blob && a.signature_algorithm == b.signature_algorithm &&
           a.signature.bytes == b.signature.bytes && a.signature.unused_bits == b.signature.unused_bits;
}

array_const_ref<char> as_chars(asn1::bytes_view v) {
    return array_const_ref<char>(reinterpret_cast<const char*>(v.data()), v.size());
}

// ---- log entries --------------------------------------------------------------------------------------------

struct failure {
    chain_result result;
    const char* reason;
};

void add_xml(incident::custom& s, array_const_ref<char> key, const certificate& c) {
    xml::tree root;
    certificate::to_xml(c, root);
    s.set_detail(key, root.format(2, 0));
}

void add_der(incident::custom& s, array_const_ref<char> key, const certificate& c) {
    array<unsigned char> der;
    c.write(der);
    string text;
    base64::append_encoded_lines(text, der.view(), 70, "\n", 0);
    s.set_detail(key, text);
}

void add_times(incident::custom& s, const time::parts& t, const certificate& c) {
    s.set_detail("Time", time_text(t).view());
    s.set_detail("Not Valid Before", time_text(c.tbs_certificate.validity.not_before).view());
    s.set_detail("Not Valid After", time_text(c.tbs_certificate.validity.not_after).view());
}

void add_one(incident::custom& s, const certificate& c) {
    add_xml(s, "Certificate XML", c);
    add_der(s, "Certificate", c);
}

void add_pair(incident::custom& s, const certificate& subject, const certificate& issuer) {
    add_xml(s, "Subject Certificate XML", subject);
    add_xml(s, "Issuer Certificate XML", issuer);
    add_der(s, "Subject Certificate", subject);
    add_der(s, "Issuer Certificate", issuer);
}

incident::custom start_entry(int32_t level) {
    incident::custom s =
        incident::make(location::current(), {}, incident::incident_code{0, incident::general::domain()}, level);
    if (s) s.append_message("Cannot validate certificate chain");
    return s;
}

chain_result fail_with(incident::custom& s, const char* reason, chain_result result) {
    if (s) s.set_detail("Reason", reason);
    return result;
}

// ---- signatures ---------------------------------------------------------------------------------------------

enum class signature_check { valid, unsupported, bad_key, invalid };

signature_check check_rsa(const certificate& subject, const certificate& issuer) {
    rsa::public_key key;
    if (!key.read_subject_public_key_info(issuer.tbs_certificate.subject_public_key_info))
        return signature_check::bad_key;
    const auto result = rsa::verify(key, &subject.signature_algorithm.algorithm, subject.signature.bytes.view(),
                                    {subject.tbs_certificate_blob.view()});
    if (result == rsa::verify_result::valid) return signature_check::valid;
    return result == rsa::verify_result::unsupported_algorithm ? signature_check::unsupported
                                                               : signature_check::invalid;
}

signature_check check_ecdsa(const certificate& subject, const certificate& issuer) {
    const algorithm_identifier& a = subject.signature_algorithm;
    int32_t hash_id = 0;
    if (a.is(ecdsa_with_sha256)) hash_id = 6;
    if (a.is(ecdsa_with_sha384)) hash_id = 7;
    if (a.is(ecdsa_with_sha512)) hash_id = 8;
    if (hash_id == 0 || !a.parameters.empty()) return signature_check::unsupported;
    ecc::key key;
    if (!key.read_subject_public_key_info(issuer.tbs_certificate.subject_public_key_info) || key.curve == 0 ||
        key.public_key.empty())
        return signature_check::bad_key;
    ecc::signature sig;
    if (subject.signature.unused_bits != 0 || !sig.read_sequence(subject.signature.bytes.view()))
        return signature_check::invalid;
    hash::computer computer(hash_id);
    const auto digest = computer.put(subject.tbs_certificate_blob.view()).finish();
    auto_ptr<ecc::domain> d = ecc::create_domain(key);
    if (!d) return signature_check::bad_key;
    int32_t result = -1;
    ecc::ecdsa_verify(result, sig, digest, key.public_key.view(), d.get());
    ecc::destroy_domain(d);
    return result == 0 ? signature_check::valid : signature_check::invalid;
}

// ---- name constraints ---------------------------------------------------------------------------------------

bool ascii_equal_folded(array_const_ref<char> a, array_const_ref<char> b) {
    return text::equals_ascii_ignore_case(a, b);
}

// The text of each CommonName of the subject, in RDN order, with whether it converted as a directory string
// (a value that does not is given as its raw content).
template <typename Visit>
void for_each_common_name(const certificate& c, Visit&& visit) {
    for (const relative_distinguished_name& rdn : c.tbs_certificate.subject.rdns) {
        const byte_block* value = rdn.find(arcs(oid::common_name));
        if (value == nullptr) continue;
        uint32_t tag = 0;
        asn1::bytes_view content, rest;
        string text;
        if (!asn1::read_identifier(tag, value->view()) || !asn1::read_element(tag, value->view(), content, rest) ||
            !rest.empty())
            continue;
        const bool converted = directory_string_to_text(tag, content, text);
        if (!converted) text = string(as_chars(content));
        if (visit(text, converted)) return;
    }
}

bool dns_within(array_const_ref<char> name, array_const_ref<char> constraint) {
    if (constraint.empty()) return true;
    if (constraint[0] == '.')
        return name.size() > constraint.size() &&
               ascii_equal_folded(
                   array_const_ref<char>(name.data() + name.size() - constraint.size(), constraint.size()), constraint);
    if (ascii_equal_folded(name, constraint)) return true;
    return name.size() > constraint.size() + 1 && name[name.size() - constraint.size() - 1] == '.' &&
           ascii_equal_folded(array_const_ref<char>(name.data() + name.size() - constraint.size(), constraint.size()),
                              constraint);
}

bool ip_within(asn1::bytes_view address, asn1::bytes_view constraint) {
    if (constraint.size() != 2 * address.size()) return false;
    for (int32_t i = 0; i < address.size(); ++i) {
        const unsigned char mask = constraint[address.size() + i];
        if ((address[i] & mask) != (constraint[i] & mask)) return false;
    }
    return true;
}

struct leaf_names {
    array<string> dns;
    array<byte_block> ips;
};

leaf_names names_of(const certificate& leaf) {
    leaf_names out;
    const auto& san = leaf.tbs_certificate.extensions.subject_alt_name;
    if (san) {
        for (const general_name& n : san->names) {
            string text;
            if (n.type == general_name::dns_name && asn1::decode_t61(text, n.value.view(), 0xFFFD) == 0)
                out.dns.push_back(std::move(text));
            else if (n.type == general_name::dns_name)
                out.dns.push_back(string(as_chars(n.value.view())));
            if (n.type == general_name::ip_address) out.ips.push_back(n.value);
        }
        return out;
    }
    for_each_common_name(leaf, [&](string& text, bool) {
        out.dns.push_back(std::move(text));
        return false;
    });
    return out;
}

bool allowed_by(const leaf_names& names, const name_constraints& nc) {
    auto check = [&](uint32_t type, auto&& within_any_of) {
        bool has_permitted = false;
        for (const general_subtree& s : nc.permitted_subtrees) has_permitted |= s.base.type == type;
        return [&, has_permitted, type](auto&& value) {
            bool permitted = !has_permitted;
            for (const general_subtree& s : nc.permitted_subtrees)
                if (s.base.type == type && within_any_of(value, s.base.value.view())) permitted = true;
            for (const general_subtree& s : nc.excluded_subtrees)
                if (s.base.type == type && within_any_of(value, s.base.value.view())) return false;
            return permitted;
        };
    };
    auto dns_ok = check(general_name::dns_name,
                        [](const string& n, asn1::bytes_view c) { return dns_within(n.view(), as_chars(c)); });
    for (const string& n : names.dns)
        if (!dns_ok(n)) return false;
    auto ip_ok =
        check(general_name::ip_address, [](const byte_block& a, asn1::bytes_view c) { return ip_within(a.view(), c); });
    for (const byte_block& a : names.ips)
        if (!ip_ok(a)) return false;
    return true;
}

bool allows_server_authentication(const extensions& e) {
    if (!e.extended_key_usage) return true;
    for (const auto& purpose : e.extended_key_usage->purposes)
        if (oid_view::equals(purpose.view(), arcs(oid::server_authentication)) ||
            oid_view::equals(purpose.view(), arcs(oid::any_extended_key_usage)))
            return true;
    return false;
}

// ---- path building ------------------------------------------------------------------------------------------

struct path_search {
    const array<certificate>& received;
    const certificate_store& store;
    array_const_ref<const certificate_store::certificate_set*> trusted_sets;
    const time::parts& t;
    array<const certificate*> path;
    int32_t validations = 0;

    static constexpr int32_t max_validations = 8;
    static constexpr int32_t max_candidates = 16;

    bool in_path(const certificate& c) const {
        for (const certificate* p : path)
            if (same_certificate(*p, c)) return true;
        return false;
    }

    bool search() {
        const certificate& last = *path.back();
        if (path.size() > 1 && is_in_trusted_sets(trusted_sets, last)) {
            ++validations;
            return validate_chain(path.view(), t) == chain_result::valid;
        }
        if (path.size() > max_path_links) return false;
        array<const certificate*> candidates;
        const auto& aki = last.tbs_certificate.extensions.authority_key_identifier;
        for (int32_t i = 1; i < received.size(); ++i) {
            const certificate& c = received[i];
            if (!name::equals(last.tbs_certificate.issuer, c.tbs_certificate.subject)) continue;
            const auto& ski = c.tbs_certificate.extensions.subject_key_identifier;
            if (aki && ski && !aki->key_identifier.empty() && aki->key_identifier == ski->key_identifier)
                candidates.insert(0, &c);
            else
                candidates.push_back(&c);
        }
        store.find_issuer_candidates(last, candidates);
        int32_t tried = 0;
        for (const certificate* c : candidates) {
            if (in_path(*c)) continue;
            if (++tried > max_candidates || validations >= max_validations) break;
            path.push_back(c);
            if (search()) return true;
            path.pop_back();
        }
        return false;
    }
};

}  // namespace

bool host_name_matches(array_const_ref<char> pattern, array_const_ref<char> host) noexcept {
    int32_t stars = 0;
    for (char c : pattern) stars += c == '*';
    if (pattern.empty() || stars > 1) return false;
    if (stars == 0) return ascii_equal_folded(pattern, host);
    if (pattern.size() < 2 || pattern[0] != '*' || pattern[1] != '.') return false;
    const array_const_ref<char> suffix(pattern.data() + 1, pattern.size() - 1);
    if (host.size() < suffix.size()) return false;
    const int32_t prefix = host.size() - suffix.size();
    if (!ascii_equal_folded(array_const_ref<char>(host.data() + prefix, suffix.size()), suffix)) return false;
    for (int32_t i = 0; i < prefix; ++i)
        if (host[i] == '.') return false;
    return true;
}

bool certificate_matches_address(const network::address* address, const certificate& c) {
    array_const_ref<char> name;
    if (address != nullptr) name = !address->server_name.empty() ? address->server_name.view() : address->host.view();
    const auto& san = c.tbs_certificate.extensions.subject_alt_name;
    if (san) {
        for (const general_name& n : san->names) {
            if (n.type == general_name::dns_name && !name.empty()) {
                string text;
                if (asn1::decode_t61(text, n.value.view(), 0xFFFD) == 0 && host_name_matches(text.view(), name))
                    return true;
            }
            if (n.type == general_name::ip_address && address != nullptr) {
                const unsigned char* b = n.value.data();
                if (n.value.size() == 4 && address->ipv4.value != 0 &&
                    (uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]) == address->ipv4.value)
                    return true;
                if (n.value.size() == 16 && !address->ipv6.is_unspecified()) {
                    bool equal = true;
                    for (int i = 0; i < 8; ++i)
                        equal &= (uint16_t(b[2 * i] << 8 | b[2 * i + 1]) == address->ipv6.words[i]);
                    if (equal) return true;
                }
            }
        }
        return false;
    }
    if (name.empty()) return false;
    bool matched = false;
    for_each_common_name(c, [&](string& text, bool converted) {
        matched = converted && host_name_matches(text.view(), name);
        return matched;
    });
    return matched;
}

bool is_in_trusted_sets(array_const_ref<const certificate_store::certificate_set*> sets, const certificate& c) {
    const certificate_store::certificate_key key = certificate_store::make_key(c);
    for (int32_t i = sets.size(); i-- > 0;)
        if (sets[i] != nullptr && sets[i]->contains(key)) return true;
    return false;
}

chain_result validate_chain(array_const_ref<const certificate*> chain, const time::parts& t) {
    const int32_t n = chain.size();
    if (n < 2) {
        incident::custom s = start_entry(incident::level_debug);
        return fail_with(s, "The chain is empty", chain_result::bad_structure);
    }
    const certificate& anchor = *chain[n - 1];
    if (!validity::contains(anchor.tbs_certificate.validity, t)) {
        incident::custom s = start_entry(incident::level_warning);
        fail_with(s, "The trusted root certificate is expired (or is not valid yet)", chain_result::not_acceptable);
        if (s) add_times(s, t, anchor), add_one(s, anchor);
        return chain_result::not_acceptable;
    }
    if (has_unsupported_critical_extensions(anchor.tbs_certificate.extensions)) {
        incident::custom s = start_entry(incident::level_warning);
        fail_with(s, "The trusted root certificate has unsupported critical extensions", chain_result::not_acceptable);
        if (s) add_one(s, anchor);
        return chain_result::unsupported_critical_extension;
    }
    uint32_t budget = static_cast<uint32_t>(n - 1);
    for (int32_t k = n - 2; k >= 0; --k) {
        const certificate& subject = *chain[k];
        const certificate& issuer = *chain[k + 1];
        const tbs_certificate& tbs = subject.tbs_certificate;
        auto single = [&](const char* reason, chain_result result) {
            incident::custom s = start_entry(incident::level_warning);
            fail_with(s, reason, result);
            if (s) add_one(s, subject);
            return result;
        };
        auto paired = [&](const char* reason, chain_result result) {
            incident::custom s = start_entry(incident::level_warning);
            fail_with(s, reason, result);
            if (s) add_pair(s, subject, issuer);
            return result;
        };
        if (!(subject.signature_algorithm == tbs.signature))
            return single("A certificate signature algorithm identifiers don't match", chain_result::not_acceptable);
        const algorithm_identifier& key_algorithm = issuer.tbs_certificate.subject_public_key_info.algorithm;
        const bool rsa_issuer = key_algorithm.is(public_key_cryptography::oid::rsa_encryption);
        const bool ec_issuer = key_algorithm.is(public_key_cryptography::oid::ec_public_key);
        if ((!rsa_issuer && !ec_issuer) || is_weak(subject.signature_algorithm))
            return paired("A certificate uses unsupported signature algorithm",
                          chain_result::unsupported_signature_algorithm);
        switch (rsa_issuer ? check_rsa(subject, issuer) : check_ecdsa(subject, issuer)) {
            case signature_check::valid:
                break;
            case signature_check::bad_key:
                return paired("Cannot parse issuer's public key information", chain_result::not_acceptable);
            case signature_check::unsupported:
                return paired("A certificate uses unsupported signature algorithm",
                              chain_result::unsupported_signature_algorithm);
            case signature_check::invalid:
                return paired("A certificate's signature is not valid", chain_result::not_acceptable);
        }
        if (!validity::contains(tbs.validity, t)) {
            incident::custom s = start_entry(incident::level_warning);
            fail_with(s, "A certificate is expired (or is not valid yet)", chain_result::not_acceptable);
            if (s) add_times(s, t, subject), add_one(s, subject);
            return chain_result::not_acceptable;
        }
        if (!name::equals(tbs.issuer, issuer.tbs_certificate.subject))
            return paired("A certificate issuer name and issuer subject name don't match", chain_result::bad_structure);
        if (k == 0) {
            if (!allows_server_authentication(tbs.extensions))
                return single("The server certificate is not intended for server authentication",
                              chain_result::not_acceptable);
            if (has_unsupported_critical_extensions(tbs.extensions))
                return single("A certificate has unsupported critical extensions",
                              chain_result::unsupported_critical_extension);
            const leaf_names names = names_of(subject);
            for (int32_t i = 1; i < n; ++i) {
                const auto& nc = chain[i]->tbs_certificate.extensions.name_constraints;
                if (nc && !allowed_by(names, *nc))
                    return single("A certificate name is not allowed by the name constraints of an issuer",
                                  chain_result::not_acceptable);
            }
            return chain_result::valid;
        }
        const auto& bc = tbs.extensions.basic_constraints;
        if (tbs.version < 2 || !bc || !bc->ca) {
            incident::custom s = start_entry(incident::level_warning);
            fail_with(
                s, "An issuer certificate uses unsupported version or is not intended for signing other certificates",
                chain_result::not_acceptable);
            if (s) {
                s.set_detail_formatted("Version", "%{}", tbs.version);
                s.set_detail("Basic Constraints CA", !bc ? "Null" : (bc->ca ? "Yes" : "No"));
                add_one(s, subject);
            }
            return chain_result::not_acceptable;
        }
        if (!name::equals(tbs.subject, tbs.issuer)) {
            if (budget == 0) {
                incident::custom s = start_entry(incident::level_warning);
                return fail_with(s, "The certificate chain violates chain size constraint",
                                 chain_result::bad_structure);
            }
            --budget;
        }
        if (static_cast<uint32_t>(bc->path_length_constraint) < budget)
            budget = static_cast<uint32_t>(bc->path_length_constraint);
        const auto& ku = tbs.extensions.key_usage;
        if (ku && !key_usage::has(ku->bits, key_usage::key_cert_sign)) {
            incident::custom s = start_entry(incident::level_warning);
            fail_with(s, "An issuer certificate is not intended for signing other certificates",
                      chain_result::not_acceptable);
            if (s) {
                xml::tree root;
                ku->to_xml(root);
                s.set_detail("Key Usage", root.format(2, 0));
                add_one(s, subject);
            }
            return chain_result::not_acceptable;
        }
        if (has_unsupported_critical_extensions(tbs.extensions))
            return single("A certificate has unsupported critical extensions",
                          chain_result::unsupported_critical_extension);
    }
    return chain_result::valid;
}

bool verify_server_certificates(const network::address* address, array_const_ref<asn1::bytes_view> certificates,
                                const certificate_store& store,
                                array_const_ref<const certificate_store::certificate_set*> trusted_sets,
                                const time::parts& t) {
    if (certificates.empty() || trusted_sets.empty()) return false;
    array<certificate> received;
    received.reserve(certificates.size());
    for (const asn1::bytes_view& der : certificates) {
        certificate c;
        if (!c.read_der(der)) return false;
        received.push_back(std::move(c));
        if (received.size() == 1) {
            if (!certificate_matches_address(address, received[0])) return false;
            if (is_in_trusted_sets(trusted_sets, received[0])) return true;
        }
    }
    path_search search{received, store, trusted_sets, t, {}};
    search.path.push_back(&received[0]);
    return search.search();
}

}  // namespace zel::public_key_cryptography::x509
