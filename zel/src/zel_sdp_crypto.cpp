// The SDES crypto attribute (inline keys and session parameters), the fingerprint hash-function
// names and the keying record helpers.
#include <cstring>

#include "zel_base_n.h"
#include "zel_sdp.h"
#include "zel_srtp_suites.h"
#include "zel_text.h"
#include "zel_text_split.h"

namespace zel::sdp {

namespace {

bool starts_with(text_view text, text_view prefix) noexcept {
    return text.size() >= prefix.size() &&
           std::memcmp(text.data(), prefix.data(), static_cast<size_t>(prefix.size())) == 0;
}

text_view tail(text_view text, int32_t from) noexcept { return text_view(text.data() + from, text.size() - from); }

int32_t find_char(text_view text, char c, int32_t from = 0) noexcept {
    for (int32_t i = from; i < text.size(); ++i)
        if (text[i] == c) return i;
    return -1;
}

bool parse_mki(crypto_key& key, text_view field) {
    const int32_t colon = find_char(field, ':');
    if (colon <= 0 || colon == field.size() - 1) return false;
    key.mki_value.assign(text_view(field.data(), colon));
    key.mki_length.assign(tail(field, colon + 1));
    return true;
}

bool parse_key(crypto_key& key, text_view part) {
    if (part.size() < 7 || !starts_with(part, "inline:")) return false;
    part = tail(part, 7);
    const int32_t first = find_char(part, '|');
    const text_view encoded = first < 0 ? part : text_view(part.data(), first);
    // Strict Base64: a key that stops at a bad byte would be shorter than the peer meant.
    if (!base64::is_valid(encoded, 0)) return false;
    base64::append_decoded_text(key.key_salt, encoded, 0);
    if (key.key_salt.empty()) return false;
    if (first < 0) return true;
    const int32_t second = find_char(part, '|', first + 1);
    if (second >= 0) {
        key.lifetime.assign(text_view(part.data() + first + 1, second - first - 1));
        return parse_mki(key, tail(part, second + 1));
    }
    const text_view field = tail(part, first + 1);
    if (find_char(field, ':') >= 0) return parse_mki(key, field);
    key.lifetime.assign(field);
    return true;
}

// Keys of a suite of the table hold exactly its master key and salt; other suites are not checked.
bool keys_fit_suite(const crypto& c) {
    srtp::crypto_suite suite;
    if (!srtp::parse_crypto_suite(suite, c.suite)) return true;
    const srtp::suite_parameters p = srtp::crypto_suite_parameters(suite);
    const int32_t length = p.master_key_length + p.master_salt_length;
    for (const crypto_key& k : c.keys)
        if (k.key_salt.size() != length) return false;
    for (const crypto_key& k : c.session_parameters.fec_key)
        if (k.key_salt.size() != length) return false;
    return true;
}

bool has_token(const array<string>& list, text_view token) noexcept {
    for (const string& s : list)
        if (s == token) return true;
    return false;
}

}  // namespace

void crypto_key::write_list(string& out, const array<crypto_key>& keys) {
    for (int32_t i = 0; i < keys.size(); ++i) {
        const crypto_key& k = keys[i];
        if (i > 0) out.push_back(';');
        out.append("inline:");
        base64::append_encoded_text(out, k.key_salt, 0);
        if (!k.lifetime.empty()) {
            out.push_back('|');
            out.append(k.lifetime);
        }
        if (!k.mki_value.empty() && !k.mki_length.empty()) {
            out.push_back('|');
            out.append(k.mki_value);
            out.push_back(':');
            out.append(k.mki_length);
        }
    }
}

bool crypto_key::parse_list(array<crypto_key>& keys, text_view text) {
    array<text_view> parts;
    text::split_to_list(parts, text, ";", INT32_MAX, true);
    for (const text_view& part : parts) {
        crypto_key key;
        if (!parse_key(key, part)) return false;
        keys.push_back(std::move(key));
    }
    return true;
}

void crypto_session_parameters::write(string& out) const {
    if (!kdr.empty()) {
        out.append(" KDR=");
        out.append(kdr);
    }
    if (!wsh.empty()) {
        out.append(" WSH=");
        out.append(wsh);
    }
    if (!fec_order.empty()) {
        out.append(" FEC_ORDER=");
        out.append(fec_order);
    }
    if (!fec_key.empty()) {
        out.append(" FEC_KEY=");
        crypto_key::write_list(out, fec_key);
    }
    for (const string& o : other) {
        out.push_back(' ');
        out.append(o);
    }
}

bool crypto_session_parameters::parse(array_const_ref<text_view> tokens) {
    for (const text_view& token : tokens) {
        if (starts_with(token, "KDR=")) {
            kdr.assign(tail(token, 4));
        } else if (starts_with(token, "FEC_ORDER=")) {
            fec_order.assign(tail(token, 10));
        } else if (starts_with(token, "FEC_KEY=")) {
            if (!crypto_key::parse_list(fec_key, tail(token, 8))) return false;
        } else if (starts_with(token, "WSH=")) {
            wsh.assign(tail(token, 4));
        } else {
            other.emplace_back(token);
        }
    }
    return true;
}

bool crypto_session_parameters::unencrypted_srtp() const noexcept { return has_token(other, "UNENCRYPTED_SRTP"); }
bool crypto_session_parameters::unencrypted_srtcp() const noexcept { return has_token(other, "UNENCRYPTED_SRTCP"); }
bool crypto_session_parameters::unauthenticated_srtp() const noexcept {
    return has_token(other, "UNAUTHENTICATED_SRTP");
}

bool crypto::parse(text_view text) {
    if (starts_with(text, "crypto:")) {
        text = tail(text, 7);
    } else if (starts_with(text, "a=crypto:")) {
        text = tail(text, 9);
    } else {
        return false;
    }
    array<text_view> all;
    text::split_to_list(all, text, " \t", INT32_MAX, true);
    array<text_view> parts;
    for (const text_view& p : all)
        if (!p.empty()) parts.push_back(p);
    if (parts.size() < 3) return false;
    crypto result;
    result.tag.assign(parts[0]);
    result.suite.assign(parts[1]);
    if (!crypto_key::parse_list(result.keys, parts[2])) return false;
    if (!result.session_parameters.parse(array_const_ref<text_view>(parts.data() + 3, parts.size() - 3))) return false;
    if (!keys_fit_suite(result)) return false;
    *this = std::move(result);
    return true;
}

// ---- fingerprint hash functions ----------------------------------------------------------------------

text_view hash_function_name(int32_t hash_id) noexcept {
    switch (hash_id) {
        case 2:
            return "md5";
        case 4:
            return "sha-1";
        case 5:
            return "sha-224";
        case 6:
            return "sha-256";
        case 7:
            return "sha-384";
        case 8:
            return "sha-512";
        default:
            return text_view();
    }
}

int32_t parse_hash_function(text_view name) noexcept {
    static const struct {
        text_view name;
        int32_t id;
    } order[] = {{"sha-1", 4}, {"sha-224", 5}, {"sha-256", 6}, {"sha-384", 7}, {"sha-512", 8}, {"md5", 2}};
    for (const auto& entry : order)
        if (text::equals_ascii_ignore_case(entry.name, name)) return entry.id;
    return 0;
}

fingerprint fingerprint::from_digest(int32_t hash_id, array_const_ref<unsigned char> digest) {
    fingerprint f;
    f.hash_function.assign(hash_function_name(hash_id));
    f.value.append_hex(digest, false);
    return f;
}

}  // namespace zel::sdp
