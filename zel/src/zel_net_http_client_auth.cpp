#include "zel_net_http_client_auth.h"

#include "zel_text.h"

namespace zel::network::http {

namespace {

// The first "WWW-Authenticate" value whose scheme token is `scheme`, or null.
const string* first_challenge(const header_list& headers, array_const_ref<char> scheme) noexcept {
    for (const header& h : headers)
        if (text::equals_ascii_ignore_case(h.name, "WWW-Authenticate") && auth::scheme_is(h.value, scheme))
            return &h.value;
    return nullptr;
}

}  // namespace

client_authentication::~client_authentication() = default;

void client_authentication::drop_method() noexcept {
    basic_.reset();
    digest_.reset();
}

void client_authentication::begin_request(const url::parts_ref& url) {
    drop_method();
    answers_ = 0;
    set_credentials(options_.user_name, options_.password);
    set_credentials_from_url(url);
}

void client_authentication::set_credentials(array_const_ref<char> user_name, array_const_ref<char> password) {
    if (!(user_name_ == user_name) || !(password_ == password)) drop_method();
    user_name_.assign(user_name);
    password_.assign(password);
}

void client_authentication::set_credentials_from_url(const url::parts_ref& url) {
    if (!url.user.empty() || !url.password.empty()) set_credentials(url.user, url.password);
}

void client_authentication::select_method(const header_list& headers, bool secure) {
    if (basic_ || digest_ || (user_name_.empty() && password_.empty())) return;
    credentials c;
    c.user_name = user_name_;
    c.password = password_;
    for (const header& h : headers) {
        if (!text::equals_ascii_ignore_case(h.name, "WWW-Authenticate")) continue;
        if (auth::scheme_is(h.value, "Digest") && (options_.allowed_methods & 4) != 0) {
            digest_.reset(new auth::session(c));
            digest_->set_cnonce_source(cnonce_source_);
            return;
        }
        if (auth::scheme_is(h.value, "Basic") && (options_.allowed_methods & (secure ? 2 : 1)) != 0) {
            basic_.reset(new auth::basic_session(c));
            return;
        }
    }
}

bool client_authentication::handle_unauthorized(const header_list& headers, bool secure) {
    select_method(headers, secure);
    if (answers_ >= max_answers) return false;
    bool answered = false;
    if (digest_) {
        const string* challenge = first_challenge(headers, "Digest");
        answered =
            challenge != nullptr && digest_->handle_challenge(auth::digest::header::authenticate_string(*challenge));
    } else if (basic_) {
        const string* challenge = first_challenge(headers, "Basic");
        answered =
            challenge != nullptr && basic_->handle_challenge(auth::basic::header::authenticate_string(*challenge));
    }
    if (answered) ++answers_;
    return answered;
}

void client_authentication::add_authorization(header_list& request_headers, array_const_ref<char> method,
                                              array_const_ref<char> uri, array_const_ref<char> body) {
    if (digest_) {
        auth::digest::header::authorization_string answer;
        digest_->write_authorization(answer, method, uri, body);
        if (!answer.value().empty()) request_headers.set("Authorization", answer.value());
    } else if (basic_) {
        auth::basic::header::authorization_string answer;
        basic_->write_authorization(answer);
        if (!answer.value().empty()) request_headers.set("Authorization", answer.value());
    }
}

void client_authentication::note_success() noexcept {
    if (digest_) digest_->note_success();
    if (basic_) basic_->note_success();
}

}  // namespace zel::network::http
