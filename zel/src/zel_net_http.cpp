#include "zel_net_http.h"

#include "zel_net_http_auth.h"
#include "zel_net_http_auth_headers.h"
#include "zel_text.h"
#include "zel_uri_redacted.h"

namespace zel::network::http {

namespace {

constexpr char value_mask[] = "********";

}  // namespace

namespace error {

array_const_ref<char> _domain::name() const noexcept { return "HTTP"; }

void _domain::message(string& out, int32_t code) const {
    static constexpr const char* texts[] = {"Protocol Violation", "Ill-Formed URL", "Unsupported Transfer Encoding",
                                            "Request Timed Out"};
    out.append(code >= 0 && code < 4 ? texts[code] : "!!!");
}

const error_domain& domain() noexcept {
    static const _domain instance;
    return instance;
}

}  // namespace error

void header_list::append(array_const_ref<char> name, array_const_ref<char> value) {
    header& h = items_.emplace_back();
    h.name.assign(name);
    h.value.assign(value);
}

void header_list::set(array_const_ref<char> name, array_const_ref<char> value) {
    for (header& h : items_) {
        if (text::equals_ascii_ignore_case(h.name, name)) {
            h.value.assign(value);
            return;
        }
    }
    append(name, value);
}

const header* header_list::find_nocase(array_const_ref<char> name) const noexcept {
    for (const header& h : items_)
        if (text::equals_ascii_ignore_case(h.name, name)) return &h;
    return nullptr;
}

int32_t header_list::find_nocase(array_const_ref<char> name, int32_t start) const noexcept {
    for (int32_t i = start < 0 ? 0 : start; i < items_.size(); ++i)
        if (text::equals_ascii_ignore_case(items_[i].name, name)) return i;
    return items_.size();
}

void header_list::set_all(const header_list& other) {
    for (const header& h : other) set(h.name, h.value);
}

string& header_list::to_text(string& out, array_const_ref<char> separator) const {
    for (const header& h : items_) {
        out.append(h.name);
        out.append(": ");
        out.append(h.value);
        out.append(separator);
    }
    return out;
}

string& header_list::to_log_text(string& out, array_const_ref<char> separator) const {
    for (const header& h : items_) {
        out.append(h.name);
        out.append(": ");
        if (!auth::is_authorization_name(h.name) && is_secret_header(h.name))
            out.append(value_mask);
        else
            auth::append_masked_header_value(out, h.name, h.value);
        out.append(separator);
    }
    return out;
}

bool is_secret_header(array_const_ref<char> name) {
    return text::equals_ascii_ignore_case(name, "Cookie") || text::equals_ascii_ignore_case(name, "Set-Cookie") ||
           auth::is_authorization_name(name) || uri::is_secret_name(name);
}

string& response::to_text(string& out, array_const_ref<char> separator) const {
    out.append(version);
    out += ' ';
    out.append(status_code);
    out += ' ';
    out.append(reason);
    out.append(separator);
    for (const header& h : headers) {
        out.append(h.name);
        out.append(": ");
        out.append(is_secret_header(h.name) ? array_const_ref<char>(value_mask) : array_const_ref<char>(h.value));
        out.append("\r\n");
    }
    out.append(separator);
    out.append(body);
    return out;
}

}  // namespace zel::network::http
