// Challenge and answer values from outside: parsing never reads outside the value, every parameter found is a
// piece of it, and answering and masking any value is safe.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "zel_net_http_auth.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 8192) return 0;
    const zel::array_const_ref<char> value(reinterpret_cast<const char*>(data), static_cast<int32_t>(size));
    namespace auth = zel::network::http::auth;

    zel::string realm, domain, algorithm, nonce, opaque, stale, qop;
    auth::digest::header::authenticate_string(value).get(realm, domain, algorithm, nonce, opaque, stale, qop);
    zel::string u, r, d, a, uri, n, o, q, cnonce, nc, response;
    auth::digest::header::authorization_string(value).get(u, r, d, a, uri, n, o, q, cnonce, nc, response);
    zel::string credentials;
    auth::basic::header::authorization_string(value).get(credentials);

    int32_t position = auth::parameters_start(value);
    auth::parameter p;
    while (auth::next_parameter(value, position, p)) {
        if (p.item.data() < value.data() || p.item.end() > value.end() || p.value.end() > p.item.end()) abort();
    }

    auth::session s(zel::network::http::credentials{"", "u", "p"});
    if (s.handle_challenge(auth::digest::header::authenticate_string(value))) {
        auth::digest::header::authorization_string answer;
        s.write_authorization(answer, "GET", "/", value);
    }
    zel::string log;
    auth::append_masked_header_value(log, "Authorization", value);
    return 0;
}
