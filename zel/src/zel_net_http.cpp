#include "zel_net_http.h"

#include "zel_text.h"
#include "zel_uri_redacted.h"

namespace zel::network::http {

namespace {

constexpr char value_mask[] = "********";

bool ends_with_nocase(array_const_ref<char> text, array_const_ref<char> suffix) noexcept {
    if (text.size() < suffix.size()) return false;
    return text::equals_ascii_ignore_case(
        array_const_ref<char>(text.data() + text.size() - suffix.size(), suffix.size()), suffix);
}

}  // namespace

void header_list::append(array_const_ref<char> name, array_const_ref<char> value) {
    header& h = items_.emplace_back();
    h.name.assign(name);
    h.value.assign(value);
}

const header* header_list::find_nocase(array_const_ref<char> name) const noexcept {
    for (const header& h : items_)
        if (text::equals_ascii_ignore_case(h.name, name)) return &h;
    return nullptr;
}

bool is_secret_header(array_const_ref<char> name) {
    return text::equals_ascii_ignore_case(name, "Cookie") || text::equals_ascii_ignore_case(name, "Set-Cookie") ||
           ends_with_nocase(name, "Authorization") || uri::is_secret_name(name);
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
