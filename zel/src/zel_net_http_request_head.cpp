#include "zel_net_http_request_head.h"

#include <cstring>

#include "zel_net_http_auth.h"
#include "zel_net_http_client.h"
#include "zel_text.h"
#include "zel_uri_redacted.h"

namespace zel::network::http {

namespace {

using text_ref = array_const_ref<char>;

// Appends the bytes with spaces, controls and bytes above 0x7E percent-encoded.
void append_wire_safe(string& out, text_ref t) {
    static constexpr char digits[] = "0123456789ABCDEF";
    for (char c : t) {
        const auto b = static_cast<unsigned char>(c);
        if (b > 0x20 && b < 0x7F) {
            out += c;
        } else {
            out += '%';
            out += digits[b >> 4];
            out += digits[b & 15];
        }
    }
}

}  // namespace

bool splits_lines(text_ref t) noexcept {
    for (char c : t)
        if (c == '\r' || c == '\n' || c == '\0') return true;
    return false;
}

bool check_request_fields(text_ref method, const header_list& headers, error_stack& errors) {
    const auto refuse = [&](const char* note) {
        errors.push(generic_error::precondition_violation, generic_error::domain(), location::current(), note);
        return false;
    };
    if (!is_token(method)) return refuse("Method is not a token.");
    for (const header& h : headers) {
        if (!is_token(h.name)) return refuse("Header name is not a token.");
        if (splits_lines(h.value)) return refuse("Header value holds a line break or NUL.");
    }
    return true;
}

bool check_request_start(bool ready, bool has_done, const request_body& body, text_ref url_text, text_ref method,
                         const header_list& headers, error_stack& errors) {
    const auto refuse = [&](int32_t code, const error_domain& domain, text_ref note) {
        errors.push(code, domain, location::current(), note);
        return false;
    };
    if (!ready) return refuse(generic_error::precondition_violation, generic_error::domain(), "Bad state.");
    if (!has_done) return refuse(generic_error::precondition_violation, generic_error::domain(), "done.is_null()");
    if (body.data_source && body.data_source->seekable() == nullptr)
        return refuse(generic_error::precondition_violation, generic_error::domain(), "Seekable body source required.");
    // Nothing the caller passes may end a line of the head early or start one of its own.
    if (splits_lines(url_text)) return refuse(error::ill_formed_url, error::domain(), "Ill-formed URL.");
    return check_request_fields(method, headers, errors);
}

text_ref default_port(text_ref scheme) noexcept {
    if (text::equals_ascii_ignore_case(scheme, "http")) return "80";
    if (text::equals_ascii_ignore_case(scheme, "https")) return "443";
    return {};
}

bool same_origin(const url::parts& a, const url::parts& b) noexcept {
    const text_ref pa = a.port.empty() ? default_port(a.scheme) : a.port.view();
    const text_ref pb = b.port.empty() ? default_port(b.scheme) : b.port.view();
    return text::equals_ascii_ignore_case(a.scheme, b.scheme) && text::equals_ascii_ignore_case(a.host, b.host) &&
           pa == pb;
}

void drop_credential_headers(header_list& headers) {
    header_list kept;
    for (const header& h : headers)
        if (!text::equals_ascii_ignore_case(h.name, "Authorization") &&
            !text::equals_ascii_ignore_case(h.name, "Proxy-Authorization") &&
            !text::equals_ascii_ignore_case(h.name, "Cookie"))
            kept.append(h.name, h.value);
    headers = static_cast<header_list&&>(kept);
}

bool is_token(text_ref text) noexcept {
    if (text.empty()) return false;
    for (char c : text) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && (c == '\0' || std::strchr("!#$%&'*+-.^_`|~", c) == nullptr)) return false;
    }
    return true;
}

bool set_target(request_head& head, const url::parts_ref& url, bool absolute, error_stack& errors) {
    for (text_ref part : {url.scheme, url.user, url.password, url.host, url.port, url.path, url.query}) {
        if (splits_lines(part)) {
            errors.push(error::ill_formed_url, error::domain(), location::current(), "Ill-formed URL.");
            return false;
        }
    }
    string target;
    if (absolute) {
        target.append(url.scheme);
        target.append("://");
        target.append(url.host);
        if (!url.port.empty()) {
            target += ':';
            target.append(url.port);
        }
    }
    if (url.path.empty())
        target += '/';
    else
        append_wire_safe(target, url.path);
    if (!url.query.empty()) {
        target += '?';
        append_wire_safe(target, url.query);
    }
    head.target = static_cast<string&&>(target);
    head.target_log.clear();
    if (absolute) {
        url::parts_ref shown = url;
        shown.fragment = {};
        if (shown.path.empty()) shown.path = "/";
        uri::to_string_redacted(head.target_log, shown);
    } else {
        url::parts_ref shown;
        shown.path = url.path.empty() ? text_ref("/") : url.path;
        shown.query = url.query;
        uri::to_string_redacted(head.target_log, shown);
    }
    return true;
}

bool write_request_head(string& out, const request_head& head, error_stack& errors) {
    const auto refuse = [&](const char* note) {
        errors.push(generic_error::precondition_violation, generic_error::domain(), location::current(), note);
        return false;
    };
    if (!check_request_fields(head.method, head.headers, errors)) return false;
    if (splits_lines(head.target) || head.target.empty()) return refuse("Ill-formed request target.");
    out.append(head.method);
    out += ' ';
    out.append(head.target);
    out += ' ';
    out.append(head.version);
    out.append("\r\n");
    for (const header& h : head.headers) {
        out.append(h.name);
        out.append(": ");
        out.append(h.value);
        out.append("\r\n");
    }
    out.append("\r\n");
    return true;
}

string& append_request_head_log(string& out, const request_head& head) {
    out.append(head.method);
    out += ' ';
    out.append(head.target_log);
    out += ' ';
    out.append(head.version);
    out += '\n';
    head.headers.to_log_text(out, "\n");
    out += '\n';
    return out;
}

}  // namespace zel::network::http
