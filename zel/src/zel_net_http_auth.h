#pragma once
// Client side of Basic and Digest authentication (Digest with MD5 and the qop values "auth" and "auth-int",
// and the qop-less answer of RFC 2069 for servers that send no qop). A session holds the credentials and the
// accepted challenge, decides whether a challenge is answered and writes the answer into an answer header
// object. The sessions hold no HTTP types: SIP, MSRP and XCAP use them in the same calling order:
//   build the session; send without an answer; on a challenge call handle_challenge; on true send again with
//   write_authorization; on every response that is no challenge call note_success; answer every later request.
// A session is used on the thread that built it. Credential texts are wiped when released (zel strings).

#include <cstdint>

#include "zel_array.h"
#include "zel_net_http_auth_headers.h"

namespace zel::network::http {

struct credentials {
    // Empty: a challenge of any realm is answered; otherwise only one whose realm equals it (ASCII case ignored).
    string realm;
    string user_name;
    string password;
};

namespace auth {

// Answer values for Digest: an empty value stays empty, a value already in double quotes (two characters
// at least) stays as it is, any other value is enclosed in double quotes. Nothing inside is escaped.
string quote_value(array_const_ref<char> value);

// A challenge value without one pair of enclosing quotes (" or ').
array_const_ref<char> unquote_value(array_const_ref<char> value) noexcept;

// The log form of a header value: for a name ending in "Authorization" (ASCII case ignored, trailing blanks
// ignored) a Basic or other answer becomes its scheme and " ********" (a single token " ********"); a Digest
// answer keeps its parameters but the values of "response" and "cnonce" become "********". Other headers
// are appended unchanged.
string& append_masked_header_value(string& out, array_const_ref<char> name, array_const_ref<char> value);

class basic_session {
public:
    explicit basic_session(const credentials& c) : credentials_(c) {}

    // Writes "Basic " and the Base64 of "user:password" once a challenge was accepted; nothing before.
    void write_authorization(basic::header::authorization& header) const;
    // True: an answer is ready and the request goes out again. False: the challenge response is final
    // (realm not ours, or a second challenge without a success in between).
    bool handle_challenge(const basic::header::authenticate& header);
    void note_success() noexcept;

    bool challenged() const noexcept { return challenged_; }

private:
    bool accept_challenge(array_const_ref<char> realm);

    credentials credentials_;
    bool challenged_ = false;
    string realm_;
    int32_t success_count_ = 0;
};

// Digest session. Its client nonces are MD5 over the wall-clock seconds and four bytes of the secure random
// source (zel::random::fill_secure); tests replace the source to reproduce known answers.
class session {
public:
    using cnonce_function = string (*)();

    explicit session(const credentials& c) : credentials_(c) {}

    // The answer for a request: with a qop, "auth" or "auth-int" (the latter spelled exactly so hashes the
    // body), each answer takes the next nonce count and a fresh client nonce; without a qop the RFC 2069
    // answer. Nothing is written before a challenge was accepted.
    void write_authorization(digest::header::authorization& header, array_const_ref<char> method,
                             array_const_ref<char> uri, array_const_ref<char> body);
    // True: an answer is ready. False: refused (realm not ours, algorithm other than MD5, no usable qop, or a
    // repeated challenge without success, same domain and no stale="true").
    bool handle_challenge(const digest::header::authenticate& header);
    void note_success() noexcept;
    void reset();

    // A fresh client nonce: 32 lower-case hexadecimal digits.
    static string make_cnonce();
    // Replaces the client nonce source; null restores make_cnonce.
    void set_cnonce_source(cnonce_function source) noexcept { cnonce_source_ = source; }

    bool challenged() const noexcept { return challenged_; }
    int32_t nonce_count() const noexcept { return nonce_count_; }

private:
    bool accept_challenge(array_const_ref<char> realm, array_const_ref<char> domain, array_const_ref<char> algorithm,
                          array_const_ref<char> nonce, array_const_ref<char> opaque, array_const_ref<char> stale,
                          array_const_ref<char> qop);

    credentials credentials_;
    bool challenged_ = false;
    cnonce_function cnonce_source_ = nullptr;
    string nonce_;
    string qop_;
    string opaque_;
    string domain_;
    string realm_;
    int32_t nonce_count_ = 1;
    int32_t success_count_ = 0;
};

}  // namespace auth

}  // namespace zel::network::http
