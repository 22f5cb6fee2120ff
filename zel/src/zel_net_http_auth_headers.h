#pragma once
// The values of the Basic and Digest authentication headers: challenges ("WWW-Authenticate",
// "Proxy-Authenticate") and answers ("Authorization", "Proxy-Authorization"). The text forms parse and compose
// a header value; the parts forms hold parsed values for callers that keep headers parsed (SIP). They only
// read and write: quoting, unquoting and every decision belong to the authentication sessions. Nothing here
// is specific to HTTP beyond the header texts.

#include "zel_array.h"

namespace zel::network::http::auth {

// The scheme token of a header value: the text up to the first space or tab (the whole value without one).
array_const_ref<char> scheme_token(array_const_ref<char> value) noexcept;
// True for the names of answer headers: names ending in "Authorization" (ASCII case ignored, trailing white
// space ignored), so also "Proxy-Authorization".
bool is_authorization_name(array_const_ref<char> name) noexcept;
// True when the value's scheme token equals `scheme` ignoring ASCII case.
bool scheme_is(array_const_ref<char> value, array_const_ref<char> scheme) noexcept;

namespace basic::header {

class authenticate {
public:
    virtual ~authenticate() = default;
    virtual void get(string& realm) const = 0;
    virtual void set(array_const_ref<char> realm) = 0;
};

class authorization {
public:
    virtual ~authorization() = default;
    virtual void get(string& credentials) const = 0;
    virtual void set(array_const_ref<char> credentials) = 0;
};

class authenticate_string final : public authenticate {
public:
    authenticate_string() = default;
    explicit authenticate_string(array_const_ref<char> value) : value_(value) {}
    void get(string& realm) const override;
    void set(array_const_ref<char> realm) override;
    const string& value() const noexcept { return value_; }

private:
    string value_;
};

// The answer carries credentials; like every zel string its block is wiped when released.
class authorization_string final : public authorization {
public:
    authorization_string() = default;
    explicit authorization_string(array_const_ref<char> value) : value_(value) {}
    void get(string& credentials) const override;
    void set(array_const_ref<char> credentials) override;
    const string& value() const noexcept { return value_; }

private:
    string value_;
};

}  // namespace basic::header

namespace digest::header {

class authenticate {
public:
    virtual ~authenticate() = default;
    virtual void get(string& realm, string& domain, string& algorithm, string& nonce, string& opaque, string& stale,
                     string& qop) const = 0;
    virtual void set(array_const_ref<char> realm, array_const_ref<char> domain, array_const_ref<char> algorithm,
                     array_const_ref<char> nonce, array_const_ref<char> opaque, array_const_ref<char> stale,
                     array_const_ref<char> qop) = 0;
};

class authorization {
public:
    virtual ~authorization() = default;
    virtual void get(string& username, string& realm, string& domain, string& algorithm, string& uri, string& nonce,
                     string& opaque, string& qop, string& cnonce, string& nc, string& response) const = 0;
    // The answer without quality of protection (qop, cnonce and nc are absent).
    virtual void set(array_const_ref<char> username, array_const_ref<char> realm, array_const_ref<char> domain,
                     array_const_ref<char> algorithm, array_const_ref<char> uri, array_const_ref<char> nonce,
                     array_const_ref<char> opaque, array_const_ref<char> response) = 0;
    virtual void set_with_qop(array_const_ref<char> username, array_const_ref<char> realm, array_const_ref<char> domain,
                              array_const_ref<char> algorithm, array_const_ref<char> uri, array_const_ref<char> nonce,
                              array_const_ref<char> opaque, array_const_ref<char> qop, array_const_ref<char> cnonce,
                              array_const_ref<char> nc, array_const_ref<char> response) = 0;
};

class authenticate_string final : public authenticate {
public:
    authenticate_string() = default;
    explicit authenticate_string(array_const_ref<char> value) : value_(value) {}
    void get(string& realm, string& domain, string& algorithm, string& nonce, string& opaque, string& stale,
             string& qop) const override;
    void set(array_const_ref<char> realm, array_const_ref<char> domain, array_const_ref<char> algorithm,
             array_const_ref<char> nonce, array_const_ref<char> opaque, array_const_ref<char> stale,
             array_const_ref<char> qop) override;
    const string& value() const noexcept { return value_; }

private:
    string value_;
};

class authorization_string final : public authorization {
public:
    authorization_string() = default;
    explicit authorization_string(array_const_ref<char> value) : value_(value) {}
    void get(string& username, string& realm, string& domain, string& algorithm, string& uri, string& nonce,
             string& opaque, string& qop, string& cnonce, string& nc, string& response) const override;
    void set(array_const_ref<char> username, array_const_ref<char> realm, array_const_ref<char> domain,
             array_const_ref<char> algorithm, array_const_ref<char> uri, array_const_ref<char> nonce,
             array_const_ref<char> opaque, array_const_ref<char> response) override;
    void set_with_qop(array_const_ref<char> username, array_const_ref<char> realm, array_const_ref<char> domain,
                      array_const_ref<char> algorithm, array_const_ref<char> uri, array_const_ref<char> nonce,
                      array_const_ref<char> opaque, array_const_ref<char> qop, array_const_ref<char> cnonce,
                      array_const_ref<char> nc, array_const_ref<char> response) override;
    const string& value() const noexcept { return value_; }

private:
    string value_;
};

class authenticate_parts final : public authenticate {
public:
    void get(string& realm, string& domain, string& algorithm, string& nonce, string& opaque, string& stale,
             string& qop) const override;
    void set(array_const_ref<char> realm, array_const_ref<char> domain, array_const_ref<char> algorithm,
             array_const_ref<char> nonce, array_const_ref<char> opaque, array_const_ref<char> stale,
             array_const_ref<char> qop) override;

    string realm, domain, algorithm, nonce, opaque, stale, qop;
};

class authorization_parts final : public authorization {
public:
    void get(string& username, string& realm, string& domain, string& algorithm, string& uri, string& nonce,
             string& opaque, string& qop, string& cnonce, string& nc, string& response) const override;
    // Stores the values and empties qop, cnonce and nc.
    void set(array_const_ref<char> username, array_const_ref<char> realm, array_const_ref<char> domain,
             array_const_ref<char> algorithm, array_const_ref<char> uri, array_const_ref<char> nonce,
             array_const_ref<char> opaque, array_const_ref<char> response) override;
    void set_with_qop(array_const_ref<char> username, array_const_ref<char> realm, array_const_ref<char> domain,
                      array_const_ref<char> algorithm, array_const_ref<char> uri, array_const_ref<char> nonce,
                      array_const_ref<char> opaque, array_const_ref<char> qop, array_const_ref<char> cnonce,
                      array_const_ref<char> nc, array_const_ref<char> response) override;

    string username, realm, domain, algorithm, uri, nonce, opaque, qop, cnonce, nc, response;
};

}  // namespace digest::header

// One parameter of a challenge or answer: the whole item, its name and its value, trimmed, quotes kept; all
// three are views into the header value (an absent value is the empty view at the item's end).
struct parameter {
    array_const_ref<char> item;
    array_const_ref<char> name;
    array_const_ref<char> value;
};
// The position of the first parameter: after the scheme token and the blanks that follow it.
int32_t parameters_start(array_const_ref<char> value) noexcept;
// Reads the parameter at `position` and moves past it and the commas and blanks after it; false at the end.
// Items end at commas outside double quotes; inside quotes \" does not end the quoted part.
bool next_parameter(array_const_ref<char> value, int32_t& position, parameter& out) noexcept;

// Parses the parameters of a challenge or answer value whose scheme token is `scheme`: for each name of
// `names` (ASCII case ignored) the first occurrence's value is written to the matching output, enclosing
// quotes kept. Commas inside double quotes (with \" escaping a quote) do not split. Outputs of absent
// parameters, and all outputs when the scheme differs, are left as they were.
void parse_parameters(array_const_ref<char> value, array_const_ref<char> scheme, const array_const_ref<char>* names,
                      string* const* outputs, int32_t count);

}  // namespace zel::network::http::auth
