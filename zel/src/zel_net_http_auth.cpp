#include "zel_net_http_auth.h"

#include "zel_base_n.h"
#include "zel_hash_md5.h"
#include "zel_random_fortuna.h"
#include "zel_text.h"
#include "zel_time_platform.h"
#include "zel_uri_redacted.h"

namespace zel::network::http::auth {

namespace {

using text_ref = array_const_ref<char>;

constexpr char mask[] = "********";

void put(hash::md5::computer_optimized& md5, text_ref t) {
    md5.put(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

// Lower-case hexadecimal MD5 of the pieces joined by ':'.
string md5_hex(std::initializer_list<text_ref> pieces) {
    hash::md5::computer_optimized md5;
    bool first = true;
    for (text_ref piece : pieces) {
        if (!first) md5.put(static_cast<unsigned char>(':'));
        first = false;
        put(md5, piece);
    }
    hash::md5::computer_optimized::digest d;
    md5.finish(d);
    string out;
    out.append_hex(array_const_ref<unsigned char>(d.data(), static_cast<int32_t>(d.size())), true);
    return out;
}

// The first token of a qop list that is "auth" or "auth-int" (ASCII case ignored), or empty.
text_ref choose_qop(text_ref list) noexcept {
    int32_t i = 0;
    while (i < list.size()) {
        while (i < list.size() && (list[i] == ',' || list[i] == ' ' || list[i] == '\t')) ++i;
        const int32_t start = i;
        while (i < list.size() && list[i] != ',' && list[i] != ' ' && list[i] != '\t') ++i;
        const text_ref token(list.data() + start, i - start);
        if (text::equals_ascii_ignore_case(token, "auth") || text::equals_ascii_ignore_case(token, "auth-int"))
            return token;
    }
    return {};
}

bool realm_allowed(const credentials& c, text_ref realm) noexcept {
    return c.realm.empty() || text::equals_ascii_ignore_case(c.realm, realm);
}

}  // namespace

string quote_value(text_ref value) {
    if (value.empty() || (value.size() >= 2 && value[0] == '"' && value[value.size() - 1] == '"')) return string(value);
    string out;
    out += '"';
    out.append(value);
    out += '"';
    return out;
}

text_ref unquote_value(text_ref v) noexcept {
    if (v.size() > 1 && v[0] == v[v.size() - 1] && (v[0] == '"' || v[0] == '\''))
        return text_ref(v.data() + 1, v.size() - 2);
    return v;
}

string& append_masked_header_value(string& out, text_ref name, text_ref value) {
    if (!is_authorization_name(name)) {
        out.append(value);
        return out;
    }
    const text_ref v = text::skip_leading_chars(value, " \t\n\v\f\r");
    const text_ref token = scheme_token(v);
    if (text::equals_ascii_ignore_case(token, "Digest")) {
        int32_t position = parameters_start(v);
        out.append(text_ref(v.data(), position));
        parameter p;
        int32_t written = position;
        while (next_parameter(v, position, p)) {
            const bool secret =
                text::equals_ascii_ignore_case(p.name, "response") || text::equals_ascii_ignore_case(p.name, "cnonce");
            // The request target repeats the query, whose secret values the log never shows either.
            const bool target = text::equals_ascii_ignore_case(p.name, "uri");
            if (!p.value.empty() && (secret || target)) {
                out.append(text_ref(v.data() + written, static_cast<int32_t>(p.value.data() - (v.data() + written))));
                if (secret) {
                    out.append(mask);
                } else {
                    const bool quoted = p.value.size() >= 2 && p.value[0] == '"' && p.value[p.value.size() - 1] == '"';
                    url::parts_ref parts;
                    uri::split(parts, quoted ? text_ref(p.value.data() + 1, p.value.size() - 2) : p.value);
                    if (quoted) out += '"';
                    uri::to_string_redacted(out, parts);
                    if (quoted) out += '"';
                }
                written = static_cast<int32_t>(p.value.data() + p.value.size() - v.data());
            }
        }
        out.append(text_ref(v.data() + written, v.size() - written));
        return out;
    }
    if (token.size() < v.size()) out.append(token);
    out += ' ';
    out.append(mask);
    return out;
}

// Basic.

void basic_session::write_authorization(basic::header::authorization& header) const {
    if (!challenged_) return;
    string plain;
    plain.append(credentials_.user_name);
    plain += ':';
    plain.append(credentials_.password);
    string encoded;
    base64::append_encoded_text(encoded, plain, 0);
    header.set(encoded);
}

bool basic_session::handle_challenge(const basic::header::authenticate& header) {
    string realm;
    header.get(realm);
    return accept_challenge(unquote_value(realm));
}

bool basic_session::accept_challenge(text_ref realm) {
    if (challenged_) {
        if (success_count_ < 1) return false;
        challenged_ = false;
        realm_.clear();
        success_count_ = 0;
    }
    if (!realm_allowed(credentials_, realm)) return false;
    realm_.assign(realm);
    challenged_ = true;
    return true;
}

void basic_session::note_success() noexcept {
    if (challenged_) ++success_count_;
}

// Digest.

string session::make_cnonce() {
    const uint32_t seconds = static_cast<uint32_t>(time::now_us() / 1000000);
    unsigned char bytes[8];
    for (int i = 0; i < 4; ++i) bytes[i] = static_cast<unsigned char>(seconds >> (8 * i));
    random::fill_secure(array_ref<unsigned char>(bytes + 4, 4));
    hash::md5::computer_optimized md5;
    md5.put(bytes, 8);
    hash::md5::computer_optimized::digest d;
    md5.finish(d);
    string out;
    out.append_hex(array_const_ref<unsigned char>(d.data(), 16), true);
    return out;
}

bool session::handle_challenge(const digest::header::authenticate& header) {
    string realm, domain, algorithm, nonce, opaque, stale, qop;
    header.get(realm, domain, algorithm, nonce, opaque, stale, qop);
    return accept_challenge(unquote_value(realm), unquote_value(domain), unquote_value(algorithm), unquote_value(nonce),
                            unquote_value(opaque), unquote_value(stale), unquote_value(qop));
}

bool session::accept_challenge(text_ref realm, text_ref domain, text_ref algorithm, text_ref nonce, text_ref opaque,
                               text_ref stale, text_ref qop) {
    if (challenged_) {
        if (!text::equals_ascii_ignore_case(stale, "true") && domain == text_ref(domain_) && success_count_ < 1)
            return false;
        reset();
    }
    if (!realm_allowed(credentials_, realm)) return false;
    if (!algorithm.empty() && !text::equals_ascii_ignore_case(algorithm, "MD5")) return false;
    text_ref chosen;
    if (!qop.empty()) {
        chosen = choose_qop(qop);
        if (chosen.empty()) return false;
    }
    nonce_.assign(nonce);
    qop_.assign(chosen);
    opaque_.assign(opaque);
    domain_.assign(domain);
    realm_.assign(realm);
    challenged_ = true;
    return true;
}

void session::write_authorization(digest::header::authorization& header, text_ref method, text_ref uri, text_ref body) {
    if (!challenged_) return;
    const string ha1 = md5_hex({credentials_.user_name, realm_, credentials_.password});
    if (qop_.empty()) {
        const string ha2 = md5_hex({method, uri});
        const string response = md5_hex({ha1, nonce_, ha2});
        header.set(quote_value(credentials_.user_name), quote_value(realm_), quote_value(domain_), "MD5",
                   quote_value(uri), quote_value(nonce_), quote_value(opaque_), quote_value(response));
        return;
    }
    const string cnonce = cnonce_source_ != nullptr ? cnonce_source_() : make_cnonce();
    string nc;
    const char digits[] = "0123456789ABCDEF";
    for (int shift = 28; shift >= 0; shift -= 4) nc += digits[(static_cast<uint32_t>(nonce_count_) >> shift) & 15];
    ++nonce_count_;
    // Only the exact lower-case "auth-int" hashes the body; other spellings are answered as "auth".
    const string ha2 = qop_ == text_ref("auth-int") ? md5_hex({method, uri, md5_hex({body})}) : md5_hex({method, uri});
    const string response = md5_hex({ha1, nonce_, nc, cnonce, qop_, ha2});
    header.set_with_qop(quote_value(credentials_.user_name), quote_value(realm_), quote_value(domain_), "MD5",
                        quote_value(uri), quote_value(nonce_), quote_value(opaque_), qop_, quote_value(cnonce), nc,
                        quote_value(response));
}

void session::note_success() noexcept {
    if (challenged_) ++success_count_;
}

void session::reset() {
    challenged_ = false;
    nonce_.clear();
    qop_.clear();
    opaque_.clear();
    domain_.clear();
    realm_.clear();
    nonce_count_ = 1;
    success_count_ = 0;
}

}  // namespace zel::network::http::auth
