#include "zel_net_http_response_parser.h"

#include "zel_number.h"
#include "zel_text.h"

namespace zel::network::http {

namespace {

constexpr char cr = 13;
constexpr char lf = 10;
constexpr char sp = 32;

bool is_alnum(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

array_const_ref<char> trim(array_const_ref<char> t) noexcept {
    t = text::trim_right(t);
    int32_t i = 0;
    while (i < t.size() && text::is_space(t[i])) ++i;
    return array_const_ref<char>(t.data() + i, t.size() - i);
}

// The position of the last occurrence of `needle` in text[0, end), ignoring ASCII case, or -1.
int32_t rfind_nocase(array_const_ref<char> text, int32_t end, array_const_ref<char> needle) noexcept {
    for (int32_t s = end - needle.size(); s >= 0; --s)
        if (text::equals_ascii_ignore_case(array_const_ref<char>(text.data() + s, needle.size()), needle)) return s;
    return -1;
}

// Appends {name, value} once per challenge of a "WWW-Authenticate" value, leftmost first.
void append_challenges(header_list& headers, array_const_ref<char> name, array_const_ref<char> value) {
    int32_t starts[64];
    int32_t ends[64];
    int32_t count = 0;
    int32_t end = value.size();
    while (count < 63) {
        const int32_t s = std::max(rfind_nocase(value, end, "Basic "), rfind_nocase(value, end, "Digest "));
        if (s <= 0) break;
        starts[count] = s;
        ends[count] = end;
        ++count;
        end = s;
        while (end > 0 && (value[end - 1] == ' ' || value[end - 1] == '\t' || value[end - 1] == ',')) --end;
    }
    if (count == 0) {
        headers.append(name, value);
        return;
    }
    if (end > 0) headers.append(name, array_const_ref<char>(value.data(), end));
    for (int32_t i = count - 1; i >= 0; --i)
        headers.append(name, array_const_ref<char>(value.data() + starts[i], ends[i] - starts[i]));
}

bool plain_length(array_const_ref<char> text, uint64_t& value) noexcept {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return parse_decimal(value, 0, 4294967295u, text);
}

}  // namespace

const response_parser::handler response_parser::handlers_[state_count] = {
    &on_error,      &on_version, &on_status_code, &on_reason,   &on_status_lf,
    &on_line_start, &on_name,    &on_value,       &on_value_lf, &on_blank_lf,
};

bool response_parser::feed(array_const_ref<char> bytes) {
    if (state_ == error) return false;
    const char* p = bytes.begin();
    const char* const end = bytes.end();
    while (p < end) {
        // Runs of bytes that only append to the text of the current state are taken at once; the byte that
        // ends a run goes through the state's handler as usual.
        const char* run = p;
        switch (state_) {
            case reason:
            case value:
                while (run < end && *run != '\r' && *run != '\n') ++run;
                (state_ == reason ? response_.reason : value_).append(p, static_cast<int32_t>(run - p));
                break;
            case name:
                while (run < end && *run != ':') ++run;
                name_.append(p, static_cast<int32_t>(run - p));
                break;
            default:
                break;
        }
        if (run == end) break;
        state_ = handlers_[state_](*this, *run);
        if (state_ == error) return false;
        p = run + 1;
    }
    return true;
}

void response_parser::reset() {
    // Emptied in place: the texts keep their room for the next head.
    response_.version.clear();
    response_.status_code.clear();
    response_.reason.clear();
    response_.headers.clear();
    response_.body.clear();
    name_.clear();
    value_.clear();
    state_ = version;
    head_complete_ = false;
}

void response_parser::take_response(response& out) {
    out = static_cast<response&&>(response_);
    reset();
}

int32_t response_parser::on_error(response_parser&, char) { return error; }

int32_t response_parser::on_version(response_parser& p, char c) {
    if (is_alnum(c) || c == '.' || c == '/') {
        p.response_.version += c;
        return version;
    }
    return c == sp ? status_code : error;
}

int32_t response_parser::on_status_code(response_parser& p, char c) {
    if (c >= '0' && c <= '9') {
        p.response_.status_code += c;
        return status_code;
    }
    if (c == sp) return reason;
    if (c == cr) return status_lf;
    if (c == lf) return line_start;
    return error;
}

int32_t response_parser::on_reason(response_parser& p, char c) {
    if (c == cr) return status_lf;
    if (c == lf) return line_start;
    p.response_.reason += c;
    return reason;
}

int32_t response_parser::on_status_lf(response_parser&, char c) { return c == lf ? line_start : error; }

int32_t response_parser::on_line_start(response_parser& p, char c) {
    if (c == cr) return blank_lf;
    if (c == lf) return p.finish_head();
    p.name_.clear();
    p.value_.clear();
    return on_name(p, c);
}

int32_t response_parser::on_name(response_parser& p, char c) {
    if (c == ':') return value;
    p.name_ += c;
    return name;
}

int32_t response_parser::on_value(response_parser& p, char c) {
    if (c == cr) return value_lf;
    if (c == lf) {
        p.complete_header();
        return line_start;
    }
    p.value_ += c;
    return value;
}

int32_t response_parser::on_value_lf(response_parser& p, char c) {
    if (c != lf) return error;
    p.complete_header();
    return line_start;
}

int32_t response_parser::on_blank_lf(response_parser& p, char c) { return c == lf ? p.finish_head() : error; }

void response_parser::complete_header() {
    const array_const_ref<char> n = trim(name_);
    const array_const_ref<char> v = trim(value_);
    if (text::equals_ascii_ignore_case(n, "WWW-Authenticate"))
        append_challenges(response_.headers, n, v);
    else
        response_.headers.append(n, v);
}

int32_t response_parser::finish_head() {
    head_complete_ = true;
    if (const header* te = response_.headers.find_nocase("Transfer-Encoding");
        te != nullptr && !text::equals_ascii_ignore_case(te->value, "identity")) {
        return text::equals_ascii_ignore_case(te->value, "chunked") ? line_start : error;
    }
    bool seen = false;
    uint64_t length = 0;
    for (const header& h : response_.headers) {
        if (!text::equals_ascii_ignore_case(h.name, "Content-Length")) continue;
        uint64_t v = 0;
        if (!plain_length(h.value, v) || (seen && v != length)) return error;
        seen = true;
        length = v;
    }
    return line_start;
}

}  // namespace zel::network::http
