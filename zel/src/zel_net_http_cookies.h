#pragma once
// The HTTP cookie jar: stores the cookies of "Set-Cookie" headers grouped by domain and path, selects the
// cookies of a request, drops expired ones, and writes itself to bytes and reads itself back. A "domain"
// attribute naming a public suffix (co.uk, github.io; Debian's public suffix list through libpsl) is honoured
// only when it equals the request host, and then gives a host-only cookie. After every change the jar posts
// the change notification its owner set, so the owner saves after the change, never inside a call. A jar is
// used on its owner's thread (the main loop's); it takes no lock.

#include <cstdint>
#include <optional>

#include "zel_array.h"
#include "zel_message.h"
#include "zel_time_common.h"
#include "zel_uri.h"

namespace zel::network::http {

struct cookie {
    string name;  // compared ignoring ASCII case
    string value;
    std::optional<time::parts> expires;  // absent for a session cookie
    string path;
    string domain;
    bool secure = false;
    bool http_only = false;
    bool partitioned = false;
    string same_site;

    // Parses a "Set-Cookie" value; false (the cookie unusable) when it breaks the grammar, when "expires" is
    // no RFC 1123 date in a zero zone offset or "max-age" is no whole 32-bit decimal. `now_seconds` (since
    // 1970) is the base of "max-age".
    bool parse(array_const_ref<char> value, int64_t now_seconds);
};

// Whether the domain (a leading dot ignored) is a public suffix; true for every domain when the list cannot
// be loaded, so that no cookie reaches more than its own host.
bool is_public_suffix(array_const_ref<char> domain);

class cookies {
public:
    struct path_entry {
        string path;
        array<cookie, 0> items;  // in arrival order; a replaced cookie keeps its place
    };
    struct domain_entry {
        string domain;
        array<path_entry, 0> paths;
    };

    cookies() = default;
    cookies(const cookies&) = delete;
    cookies& operator=(const cookies&) = delete;

    // Parses one "Set-Cookie" value received for a request to host and path, and stores the cookie.
    void store(array_const_ref<char> host, array_const_ref<char> path, array_const_ref<char> header_value,
               const time::parts& now);
    void store_cookie(array_const_ref<char> host, array_const_ref<char> path, cookie c, const time::parts& now);
    // Copies of the cookies to send to the URL: longest path first, each name once, secure ones only over
    // https, expired ones left out (against `now`, by default the current UTC time).
    array<cookie, 0> select(const url::parts_ref& url, array_const_ref<char> host, array_const_ref<char> path) const;
    array<cookie, 0> select(const url::parts_ref& url, array_const_ref<char> host, array_const_ref<char> path,
                            const time::parts& now) const;
    // The "Cookie" header value ("name=value" joined by "; "), empty when nothing is selected.
    string cookie_header(const url::parts_ref& url, array_const_ref<char> host, array_const_ref<char> path) const;
    void purge_expired(const time::parts& now);
    void merge(const cookies& other);

    void serialize(byte_array& out) const;
    // Replaces the content with a serialized jar and posts the change notification; false, with the jar
    // unchanged, when the bytes are short, a count or length is out of range, or an expiry lies outside the
    // years 1601 to 9999. Never throws for any input.
    bool deserialize(array_const_ref<unsigned char> in);

    // The message posted after a change; posting empties the holder until the owner sets one again.
    void set_change_notification(auto_ptr<message> m) { notification_.set(static_cast<auto_ptr<message>&&>(m)); }

    const array<domain_entry, 0>& domains() const noexcept { return domains_; }

private:
    void changed() { notification_.post(); }

    array<domain_entry, 0> domains_;
    message::holder notification_;
};

}  // namespace zel::network::http
