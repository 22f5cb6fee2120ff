#pragma once
// The records that the HTTP client fills and hands to its callers: the ordered header list and the
// response (status line, headers, body). Header names keep the case in which they arrived; lookups that
// ignore case fold ASCII letters only.

#include <cstdint>

#include "zel_array.h"
#include "zel_error.h"

namespace zel::network::http {

namespace error {
// The "HTTP" error domain.
enum code : int32_t {
    protocol_violation = 0,
    ill_formed_url = 1,
    unsupported_transfer_encoding = 2,
    request_timed_out = 3,
};
class _domain final : public error_domain {
public:
    array_const_ref<char> name() const noexcept override;
    void message(string& out, int32_t code) const override;
};
const error_domain& domain() noexcept;
}  // namespace error

struct header {
    string name;
    string value;
};

class header_list {
public:
    // Appends a header after the existing ones; repeated names are kept in arrival order.
    void append(array_const_ref<char> name, array_const_ref<char> value);
    // The first header whose name equals `name` ignoring ASCII case, or null.
    const header* find_nocase(array_const_ref<char> name) const noexcept;
    // The index of the first header at or after `start` (clamped to the size) whose name equals `name`
    // ignoring ASCII case; the size when there is none.
    int32_t find_nocase(array_const_ref<char> name, int32_t start) const noexcept;
    // Replaces the value of the first header of that name (ASCII case ignored), else appends.
    void set(array_const_ref<char> name, array_const_ref<char> value);
    // `set` for every header of the other list, in its order: a name given twice keeps its last value.
    void set_all(const header_list& other);
    // Appends each header as name, ": ", value and the separator (also after the last one).
    string& to_text(string& out, array_const_ref<char> separator = "\r\n") const;
    // As to_text, with the secrets masked: authorization headers keep their scheme (and a Digest answer what
    // is not secret), the values of other secret headers (is_secret_header) are hidden.
    string& to_log_text(string& out, array_const_ref<char> separator = "\r\n") const;
    void clear() noexcept { items_.clear(); }

    int32_t size() const noexcept { return items_.size(); }
    bool empty() const noexcept { return items_.empty(); }
    const header& operator[](int32_t i) const noexcept { return items_[i]; }
    const header* begin() const noexcept { return items_.begin(); }
    const header* end() const noexcept { return items_.end(); }

private:
    array<header, 0> items_;
};

struct response {
    string version;
    string status_code;
    string reason;
    header_list headers;
    string body;

    // Appends the response as text: the status line, `separator`, each header line ending in CR LF,
    // `separator` again, then the body. The values of headers that carry secrets (cookies, names that end
    // in "Authorization", secret-looking names) are masked, so the text can go to a log.
    string& to_text(string& out, array_const_ref<char> separator = "\r\n") const;
};

// True for headers whose value must never reach a log in the clear: "Cookie", "Set-Cookie", every name
// ending in "Authorization" and names that zel::uri::is_secret_name flags.
bool is_secret_header(array_const_ref<char> name);

}  // namespace zel::network::http
