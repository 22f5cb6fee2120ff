#include "zel_uri.h"

#include <cstring>

namespace zel::url {
namespace {

using view = array_const_ref<char>;

bool is_ascii_alnum(unsigned char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

int hex_value(unsigned char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

bool contains(view set, char c) noexcept {
    return set.size() > 0 && std::memchr(set.data(), c, static_cast<size_t>(set.size())) != nullptr;
}

// Reserves room for what is appended, the way the coders do: out length plus input length.
void reserve_for(string& out, int32_t more) {
    const int64_t wanted = int64_t(out.size()) + more;
    if (wanted > out.capacity())
        out.reserve(static_cast<int32_t>(wanted < string::capacity_limit ? wanted : string::capacity_limit));
}

}  // namespace

encode_options::encode_options() noexcept : extra("-_.!~*'():@", 11), space_as_plus(false) {}

string& append_encoded(string& out, view text, const encode_options& options) {
    static const char digits[] = "0123456789ABCDEF";
    reserve_for(out, text.size());
    for (int32_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (is_ascii_alnum(c)) {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ' && options.space_as_plus) {
            out.push_back('+');
        } else if (contains(options.extra, static_cast<char>(c))) {
            out.push_back(static_cast<char>(c));
        } else {
            const char escape[3] = {'%', digits[c >> 4], digits[c & 15]};
            out.append(escape, 3);
        }
    }
    return out;
}

string& append_decoded(string& out, view text, const encode_options& options) {
    reserve_for(out, text.size());
    enum { plain, after_percent, after_digit } state = plain;
    char held = 0;
    int held_value = 0;
    for (int32_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (state == after_percent) {
            const int v = hex_value(static_cast<unsigned char>(c));
            if (v >= 0) {
                held = c;
                held_value = v;
                state = after_digit;
                continue;
            }
            out.push_back('%');
            state = plain;
        } else if (state == after_digit) {
            const int v = hex_value(static_cast<unsigned char>(c));
            state = plain;
            if (v >= 0) {
                out.push_back(static_cast<char>(held_value << 4 | v));
                continue;
            }
            const char pending[2] = {'%', held};
            out.append(pending, 2);
        }
        if (c == '%') {
            state = after_percent;
        } else if (c == '+' && options.space_as_plus) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    if (state == after_percent) {
        out.push_back('%');
    } else if (state == after_digit) {
        const char pending[2] = {'%', held};
        out.append(pending, 2);
    }
    return out;
}

parts_ref parts::ref() const noexcept {
    return {scheme.view(), user.view(), password.view(), host.view(),
            port.view(),   path.view(), query.view(),    fragment.view()};
}

void parts::assign_views(const parts_ref& views) {
    scheme.assign(views.scheme);
    user.assign(views.user);
    password.assign(views.password);
    host.assign(views.host);
    port.assign(views.port);
    path.assign(views.path);
    query.assign(views.query);
    fragment.assign(views.fragment);
}

void parts::resolve(const parts_ref& base) {
    if (!scheme.empty()) return;
    scheme.assign(base.scheme);
    if (!host.empty()) return;
    user.assign(base.user);
    password.assign(base.password);
    host.assign(base.host);
    port.assign(base.port);
    if (path.empty()) {
        path.assign(base.path);
        if (query.empty()) query.assign(base.query);
        return;
    }
    if (path[0] == '/') return;
    string merged;
    if (base.host.empty() || !base.path.empty()) {
        int32_t keep = base.path.size();
        while (keep > 0 && base.path[keep - 1] != '/') --keep;
        merged.append(base.path.data(), keep);
    } else {
        merged.push_back('/');
    }
    merged.append(path.view());
    path.assign(merged.view());
}

}  // namespace zel::url

namespace zel::uri {
namespace {

using view = array_const_ref<char>;

int32_t find_first(const char* p, int32_t from, int32_t end, char c) noexcept {
    for (int32_t i = from; i < end; ++i)
        if (p[i] == c) return i;
    return -1;
}

bool is_scheme_char(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '-' ||
           c == '.';
}

}  // namespace

bool split(url::parts_ref& out, view text) noexcept {
    out = url::parts_ref{};
    const char* p = text.data();
    int32_t n = text.size();

    if (const int32_t hash = find_first(p, 0, n, '#'); hash >= 0) {
        out.fragment = view(p + hash + 1, n - hash - 1);
        n = hash;
    }

    int32_t pos = 0;
    if (const int32_t colon = find_first(p, 0, n, ':'); colon > 0) {
        bool qualifies = true;
        for (int32_t i = 0; i < colon && qualifies; ++i) qualifies = is_scheme_char(p[i]);
        if (qualifies) {
            out.scheme = view(p, colon);
            pos = colon + 1;
        }
    }

    if (n - pos >= 2 && p[pos] == '/' && p[pos + 1] == '/') {
        const int32_t begin = pos + 2;
        int32_t end = begin;
        while (end < n && p[end] != '/' && p[end] != '?') ++end;
        pos = end;

        int32_t host_begin = begin;
        for (int32_t at = end - 1; at >= begin; --at) {
            if (p[at] != '@') continue;
            const int32_t colon = find_first(p, begin, at, ':');
            if (colon >= 0) {
                out.user = view(p + begin, colon - begin);
                out.password = view(p + colon + 1, at - colon - 1);
            } else {
                out.user = view(p + begin, at - begin);
            }
            host_begin = at + 1;
            break;
        }

        const char* h = p + host_begin;
        const int32_t hn = end - host_begin;
        int32_t last_colon = hn - 1;
        while (last_colon >= 0 && h[last_colon] != ':') --last_colon;
        bool is_port_colon = false;
        if (last_colon >= 0) {
            is_port_colon = (hn > 0 && h[0] == '[' && last_colon > 0 && h[last_colon - 1] == ']') ||
                            find_first(h, 0, hn, ':') == last_colon;
        }
        if (is_port_colon) {
            out.host = view(h, last_colon);
            out.port = view(h + last_colon + 1, hn - last_colon - 1);
        } else {
            out.host = view(h, hn);
        }
    }

    if (const int32_t question = find_first(p, pos, n, '?'); question >= 0) {
        out.path = view(p + pos, question - pos);
        out.query = view(p + question + 1, n - question - 1);
    } else {
        out.path = view(p + pos, n - pos);
    }
    return true;
}

bool parse(url::parts& out, view text) {
    url::parts_ref views;
    split(views, text);
    out.assign_views(views);
    return true;
}

string& to_string(string& out, const url::parts_ref& c) {
    if (!c.scheme.empty()) {
        out.append(c.scheme);
        out.push_back(':');
    }
    if (!c.host.empty()) {
        out.append("//", 2);
        if (!c.user.empty()) {
            out.append(c.user);
            if (!c.password.empty()) {
                out.push_back(':');
                out.append(c.password);
            }
            out.push_back('@');
        }
        out.append(c.host);
        if (!c.port.empty()) {
            out.push_back(':');
            out.append(c.port);
        }
    }
    out.append(c.path);
    if (!c.query.empty()) {
        out.push_back('?');
        out.append(c.query);
    }
    if (!c.fragment.empty()) {
        out.push_back('#');
        out.append(c.fragment);
    }
    return out;
}

bool resolve(string& reference, view base) {
    url::parts result;
    parse(result, reference.view());
    url::parts_ref base_views;
    split(base_views, base);
    result.resolve(base_views);
    string composed;
    to_string(composed, result.ref());
    reference.move_assign(composed);
    return true;
}

int32_t query_parameters::lower_bound(view name) const noexcept {
    int32_t low = 0;
    int32_t high = entries_.size();
    while (low < high) {
        const int32_t mid = low + (high - low) / 2;
        if (string::compare(entries_[mid].name.view(), name) < 0) {
            low = mid + 1;
        } else {
            high = mid;
        }
    }
    return low;
}

array<string>& query_parameters::values_for_ref(view name) {
    const int32_t i = lower_bound(name);
    if (i == entries_.size() || !string::equals(entries_[i].name.view(), name))
        entries_.insert(i, query_parameter{string(name), array<string>()});
    return entries_[i].values;
}

array<string>* query_parameters::find(view name) noexcept {
    const int32_t i = lower_bound(name);
    if (i == entries_.size() || !string::equals(entries_[i].name.view(), name)) return nullptr;
    return &entries_[i].values;
}

const array<string>* query_parameters::find(view name) const noexcept {
    return const_cast<query_parameters*>(this)->find(name);
}

query_parameters& query_parameters::add(view name, view value) {
    values_for_ref(name).push_back(string(value));
    return *this;
}

bool query_parameters::parse(view query) {
    query_parameters parsed;
    const char* p = query.data();
    const int32_t n = query.size();
    string name;
    string value;
    for (int32_t start = 0; start < n;) {
        int32_t end = find_first(p, start, n, '&');
        if (end < 0) end = n;
        const int32_t equals = find_first(p, start, end, '=');
        const int32_t name_end = equals >= 0 ? equals : end;
        if (name_end == start) return false;
        name.clear();
        url::append_decoded(name, view(p + start, name_end - start));
        array<string>& values = parsed.values_for_ref(name.view());
        if (equals >= 0) {
            value.clear();
            url::append_decoded(value, view(p + equals + 1, end - equals - 1));
            values.push_back(string(value.view()));
        }
        start = end + 1;
    }
    entries_.move_assign(parsed.entries_);
    return true;
}

string& query_parameters::to_string(string& out) const {
    const url::encode_options strict(view(), false);
    for (const query_parameter& entry : entries_) {
        if (entry.name.empty()) continue;
        if (entry.values.empty()) {
            if (!out.empty()) out.push_back('&');
            url::append_encoded(out, entry.name.view(), strict);
            continue;
        }
        for (const string& value : entry.values) {
            if (!out.empty()) out.push_back('&');
            url::append_encoded(out, entry.name.view(), strict);
            out.push_back('=');
            url::append_encoded(out, value.view(), strict);
        }
    }
    return out;
}

}  // namespace zel::uri
