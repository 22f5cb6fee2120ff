#pragma once
// The HTTP client's side of authentication: it picks Basic or Digest from a 401 response, answers with the
// credentials of the client's options or of the URL, and writes "Authorization" into later requests. A
// request answers at most two challenges; the third 401 is the result. Used on the client's thread.
//
// Calling order per request: begin_request; add_authorization when writing each head; on a response that is
// not "401", note_success; on "401", handle_unauthorized (true: send the request again).

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_net_http.h"
#include "zel_net_http_auth.h"
#include "zel_uri.h"

namespace zel::network::http {

struct authentication_options {
    // 1 Basic over a plain connection, 2 Basic over TLS, 4 Digest.
    int32_t allowed_methods = 6;
    string user_name;
    string password;
};

class client_authentication {
public:
    // The most challenges one request answers.
    static constexpr int32_t max_answers = 2;

    explicit client_authentication(const authentication_options& options) noexcept : options_(options) {}
    client_authentication(const client_authentication&) = delete;
    client_authentication& operator=(const client_authentication&) = delete;
    ~client_authentication();

    // Drops the method, takes the credentials of the options and then, when it has any, of the URL.
    void begin_request(const url::parts_ref& url);
    // Replaces the credentials; a change drops the method.
    void set_credentials(array_const_ref<char> user_name, array_const_ref<char> password);
    void set_credentials_from_url(const url::parts_ref& url);

    // Sets "Authorization" in the request headers when a method has an answer.
    void add_authorization(header_list& request_headers, array_const_ref<char> method, array_const_ref<char> uri,
                           array_const_ref<char> body);
    // On a "401": picks a method when there is none (`secure`: the request went over TLS) and answers the
    // first challenge of its scheme. False: the 401 is the result.
    bool handle_unauthorized(const header_list& response_headers, bool secure);
    void note_success() noexcept;

    // 0 none, 1 Basic, 2 Digest.
    int32_t method() const noexcept { return digest_ ? 2 : basic_ ? 1 : 0; }
    // Replaces the client nonce source of a Digest method chosen later (tests).
    void set_cnonce_source(auth::session::cnonce_function source) noexcept { cnonce_source_ = source; }

private:
    void select_method(const header_list& response_headers, bool secure);
    void drop_method() noexcept;

    const authentication_options& options_;
    string user_name_;
    string password_;
    auto_ptr<auth::basic_session> basic_;
    auto_ptr<auth::session> digest_;
    int32_t answers_ = 0;
    auth::session::cnonce_function cnonce_source_ = nullptr;
};

}  // namespace zel::network::http
