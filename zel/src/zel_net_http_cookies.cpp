#include "zel_net_http_cookies.h"

#include <libpsl.h>

#include <algorithm>
#include <cstring>

#include "zel_number.h"
#include "zel_text.h"
#include "zel_time.h"
#include "zel_time_platform.h"

namespace zel::network::http {

namespace {

using text_ref = array_const_ref<char>;

// Expiries that convert back to broken-down time: 1601-01-01 to 9999-12-31.
constexpr int64_t earliest_expiry = -11644473600;
constexpr int64_t latest_expiry = 253402300799;

bool equal_nocase(text_ref a, text_ref b) noexcept { return text::equals_ascii_ignore_case(a, b); }

bool ends_with_nocase(text_ref t, text_ref suffix) noexcept {
    return t.size() >= suffix.size() &&
           equal_nocase(text_ref(t.data() + t.size() - suffix.size(), suffix.size()), suffix);
}

bool starts_with_nocase(text_ref t, text_ref prefix) noexcept {
    return t.size() >= prefix.size() && equal_nocase(text_ref(t.data(), prefix.size()), prefix);
}

bool is_alpha(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool expired(const cookie& c, const time::parts& now) noexcept {
    return c.expires && time::compare(*c.expires, now) < 0;
}

// The host matches the domain: equal, or the domain has a leading dot and the host ends with it or equals
// the rest.
bool domain_matches(text_ref host, text_ref domain) noexcept {
    if (equal_nocase(host, domain)) return true;
    if (domain.empty() || domain[0] != '.') return false;
    return ends_with_nocase(host, domain) || equal_nocase(host, text_ref(domain.data() + 1, domain.size() - 1));
}

int32_t count_dots(text_ref t) noexcept { return static_cast<int32_t>(std::count(t.begin(), t.end(), '.')); }

const psl_ctx_t* suffix_list() noexcept {
    static const psl_ctx_t* const list = [] {
        const psl_ctx_t* latest = psl_latest(nullptr);
        return latest != nullptr ? latest : psl_builtin();
    }();
    return list;
}

bool apply_attribute(cookie& c, text_ref name, text_ref value, int64_t now_seconds) {
    if (equal_nocase(name, "expires")) {
        time::parts p;
        int32_t offset = 0;
        if (!time::parse_rfc1123(value, p, offset) || offset != 0) return false;
        c.expires = p;
    } else if (equal_nocase(name, "max-age")) {
        int64_t seconds = 0;
        array_const_ref<char> rest;
        if (!parse_integer(seconds, INT32_MIN, INT32_MAX, value, &rest) || !rest.empty() || value.empty()) return false;
        // Zero or less expires the cookie at once, whatever the milliseconds of the caller's clock.
        const int64_t at =
            seconds <= 0 ? earliest_expiry : std::clamp<int64_t>(now_seconds + seconds, earliest_expiry, latest_expiry);
        c.expires = time::unix_to_parts(at);
    } else if (equal_nocase(name, "path")) {
        c.path.assign(value);
    } else if (equal_nocase(name, "domain")) {
        c.domain.assign(value);
    } else if (equal_nocase(name, "secure")) {
        c.secure = true;
    } else if (equal_nocase(name, "httponly")) {
        c.http_only = true;
    } else if (equal_nocase(name, "samesite")) {
        c.same_site.assign(value);
    } else if (equal_nocase(name, "partitioned")) {
        c.partitioned = true;
    }
    return true;
}

// Serialized form helpers: 64-bit little-endian counts and lengths, raw texts.
void put_u64(byte_array& out, uint64_t v) { out.append_uint64_le(v); }

void put_text(byte_array& out, text_ref t) {
    put_u64(out, static_cast<uint64_t>(t.size()));
    out.append(reinterpret_cast<const unsigned char*>(t.data()), t.size());
}

struct reader {
    const unsigned char* p;
    int64_t left;
    int64_t total;

    bool u64(int64_t& v) noexcept {
        if (left < 8) return false;
        uint64_t x = 0;
        for (int i = 7; i >= 0; --i) x = (x << 8) | p[i];
        p += 8;
        left -= 8;
        v = static_cast<int64_t>(x);
        return true;
    }
    bool count(int64_t& v) noexcept { return u64(v) && v >= 0 && v <= total; }
    bool byte(unsigned char& b) noexcept {
        if (left < 1) return false;
        b = *p++;
        --left;
        return true;
    }
    bool slice(int64_t n, const unsigned char*& start) noexcept {
        if (n < 0 || n > left) return false;
        start = p;
        p += n;
        left -= n;
        return true;
    }
    bool text(string& out) {
        int64_t n = 0;
        const unsigned char* start = nullptr;
        if (!u64(n) || !slice(n, start)) return false;
        out.assign(text_ref(reinterpret_cast<const char*>(start), static_cast<int32_t>(n)));
        return true;
    }
};

bool read_cookie(reader& r, cookie& c) {
    unsigned char flag = 0, secure = 0, http_only = 0, partitioned = 0;
    if (!r.text(c.name) || !r.text(c.value) || !r.byte(flag)) return false;
    if (flag != 0) {
        int64_t seconds = 0;
        if (!r.u64(seconds) || seconds < earliest_expiry || seconds > latest_expiry) return false;
        c.expires = time::unix_to_parts(seconds);
    }
    if (!r.text(c.path) || !r.text(c.domain) || !r.byte(secure) || !r.byte(http_only) || !r.byte(partitioned) ||
        !r.text(c.same_site))
        return false;
    c.secure = secure != 0;
    c.http_only = http_only != 0;
    c.partitioned = partitioned != 0;
    return true;
}

}  // namespace

bool is_public_suffix(text_ref domain) {
    if (!domain.empty() && domain[0] == '.') domain = text_ref(domain.data() + 1, domain.size() - 1);
    const psl_ctx_t* list = suffix_list();
    if (list == nullptr) return true;
    string lower;
    for (char c : domain) {
        if (c == '\0') return true;
        lower += text::ascii_lower(c);
    }
    return psl_is_public_suffix(list, lower.c_str()) != 0;
}

bool cookie::parse(text_ref text, int64_t now_seconds) {
    enum { name_state, value_state, attribute_start, attribute_name, attribute_value } state = name_state;
    string attr_name, attr_value;
    for (int32_t i = 0; i <= text.size(); ++i) {
        const char c = i < text.size() ? text[i] : '\0';
        const bool end = i == text.size();
        const bool space = !end && text::is_space(c);
        switch (state) {
            case name_state:
                if (end || c == '\0' || c == ',' || c == ';' || space) return false;
                if (c == '=')
                    state = value_state;
                else
                    name += c;
                break;
            case value_state:
                if (end || c == '\0') return true;
                if (c == ',' || space) return false;
                if (c == ';')
                    state = attribute_start;
                else
                    value += c;
                break;
            case attribute_start:
                if (end || c == '\0') return true;
                if (is_alpha(c)) {
                    attr_name += c;
                    state = attribute_name;
                } else if (!space) {
                    return false;
                }
                break;
            case attribute_name:
                if (c == ',' || space) return false;
                if (c == '=') {
                    state = attribute_value;
                } else if (c == ';' || end || c == '\0') {
                    if (!apply_attribute(*this, attr_name, {}, now_seconds)) return false;
                    attr_name.clear();
                    if (c != ';') return true;
                    state = attribute_start;
                } else {
                    attr_name += c;
                }
                break;
            case attribute_value:
                if (c == ';' || end || c == '\0') {
                    if (!apply_attribute(*this, attr_name, attr_value, now_seconds)) return false;
                    attr_name.clear();
                    attr_value.clear();
                    if (c != ';') return true;
                    state = attribute_start;
                } else {
                    attr_value += c;
                }
                break;
        }
    }
    return false;
}

void cookies::store(text_ref host, text_ref path, text_ref header_value, const time::parts& now) {
    cookie c;
    if (!c.parse(header_value, time::parts_to_unix(now))) return;
    store_cookie(host, path, static_cast<cookie&&>(c), now);
}

void cookies::store_cookie(text_ref host, text_ref path, cookie c, const time::parts& now) {
    bool from_attribute = !c.domain.empty();
    if (from_attribute && is_public_suffix(c.domain)) {
        const text_ref bare =
            c.domain[0] == '.' ? text_ref(c.domain.data() + 1, c.domain.size() - 1) : text_ref(c.domain);
        if (!equal_nocase(bare, host)) return;
        c.domain.clear();  // the suffix is the host itself: a host-only cookie
        from_attribute = false;
    }
    if (c.domain.empty()) c.domain.assign(host);
    if (c.path.empty()) c.path.assign(path);
    if (c.domain.empty() || count_dots(c.domain) < 2) return;
    if (from_attribute && !domain_matches(host, c.domain)) return;

    int32_t d = 0;
    while (d < domains_.size() && !equal_nocase(domains_[d].domain, c.domain)) ++d;
    if (d == domains_.size()) domains_.emplace_back().domain.assign(c.domain);
    domain_entry& de = domains_[d];
    const bool live = !expired(c, now);

    int32_t p = 0;
    while (p < de.paths.size() && !equal_nocase(de.paths[p].path, c.path)) ++p;
    if (p == de.paths.size()) {
        if (!live) return;
        path_entry& pe = de.paths.emplace_back();
        pe.path.assign(c.path);
        pe.items.push_back(static_cast<cookie&&>(c));
        changed();
        return;
    }
    path_entry& pe = de.paths[p];
    int32_t k = 0;
    while (k < pe.items.size() && !equal_nocase(pe.items[k].name, c.name)) ++k;
    if (k == pe.items.size()) {
        if (!live) return;
        pe.items.push_back(static_cast<cookie&&>(c));
    } else if (live) {
        pe.items[k] = static_cast<cookie&&>(c);
    } else {
        pe.items.erase(k, 1);
        if (pe.items.empty()) {
            de.paths.erase(p, 1);
            if (de.paths.empty()) domains_.erase(d, 1);
        }
    }
    changed();
}

array<cookie, 0> cookies::select(const url::parts_ref& url, text_ref host, text_ref path) const {
    return select(url, host, path, time::now_parts());
}

array<cookie, 0> cookies::select(const url::parts_ref& url, text_ref host, text_ref path,
                                 const time::parts& now) const {
    array<const path_entry*, 0> matching;
    for (const domain_entry& de : domains_) {
        if (!domain_matches(host, de.domain)) continue;
        for (const path_entry& pe : de.paths)
            if (starts_with_nocase(path, pe.path)) matching.push_back(&pe);
    }
    std::stable_sort(matching.begin(), matching.end(),
                     [](const path_entry* a, const path_entry* b) { return a->path.size() > b->path.size(); });
    const bool secure = equal_nocase(url.scheme, "https");
    array<cookie, 0> result;
    for (const path_entry* pe : matching) {
        for (const cookie& c : pe->items) {
            if ((c.secure && !secure) || expired(c, now)) continue;
            bool taken = false;
            for (const cookie& r : result) taken = taken || equal_nocase(r.name, c.name);
            if (!taken) result.push_back(c);
        }
    }
    return result;
}

string cookies::cookie_header(const url::parts_ref& url, text_ref host, text_ref path) const {
    string out;
    for (const cookie& c : select(url, host, path)) {
        if (!out.empty()) out.append("; ");
        out.append(c.name);
        out += '=';
        out.append(c.value);
    }
    return out;
}

void cookies::purge_expired(const time::parts& now) {
    bool removed = false;
    for (int32_t d = domains_.size() - 1; d >= 0; --d) {
        domain_entry& de = domains_[d];
        for (int32_t p = de.paths.size() - 1; p >= 0; --p) {
            path_entry& pe = de.paths[p];
            for (int32_t k = pe.items.size() - 1; k >= 0; --k) {
                if (expired(pe.items[k], now)) {
                    pe.items.erase(k, 1);
                    removed = true;
                }
            }
            if (pe.items.empty()) {
                de.paths.erase(p, 1);
                removed = true;
            }
        }
        if (de.paths.empty()) {
            domains_.erase(d, 1);
            removed = true;
        }
    }
    if (removed) changed();
}

void cookies::merge(const cookies& other) {
    const time::parts now = time::now_parts();
    for (const domain_entry& de : other.domains_)
        for (const path_entry& pe : de.paths)
            for (const cookie& c : pe.items) store_cookie(de.domain, pe.path, c, now);
}

void cookies::serialize(byte_array& out) const {
    put_u64(out, static_cast<uint64_t>(domains_.size()));
    byte_array record;
    for (const domain_entry& de : domains_) {
        put_text(out, de.domain);
        put_u64(out, static_cast<uint64_t>(de.paths.size()));
        for (const path_entry& pe : de.paths) {
            put_text(out, pe.path);
            put_u64(out, static_cast<uint64_t>(pe.items.size()));
            for (const cookie& c : pe.items) {
                record.clear();
                put_text(record, c.name);
                put_text(record, c.value);
                record += static_cast<unsigned char>(c.expires ? 1 : 0);
                if (c.expires) put_u64(record, static_cast<uint64_t>(time::parts_to_unix(*c.expires)));
                put_text(record, c.path);
                put_text(record, c.domain);
                record += static_cast<unsigned char>(c.secure);
                record += static_cast<unsigned char>(c.http_only);
                record += static_cast<unsigned char>(c.partitioned);
                put_text(record, c.same_site);
                put_u64(out, static_cast<uint64_t>(record.size()));
                out.append(record);
            }
        }
    }
}

bool cookies::deserialize(array_const_ref<unsigned char> in) {
    reader r{in.data(), in.size(), in.size()};
    array<domain_entry, 0> loaded;
    int64_t domain_count = 0;
    if (!r.count(domain_count)) return false;
    for (int64_t d = 0; d < domain_count; ++d) {
        domain_entry& de = loaded.emplace_back();
        int64_t path_count = 0;
        if (!r.text(de.domain) || !r.count(path_count)) return false;
        for (int64_t p = 0; p < path_count; ++p) {
            path_entry& pe = de.paths.emplace_back();
            int64_t cookie_count = 0;
            if (!r.text(pe.path) || !r.count(cookie_count)) return false;
            for (int64_t k = 0; k < cookie_count; ++k) {
                int64_t length = 0;
                const unsigned char* start = nullptr;
                if (!r.u64(length) || !r.slice(length, start)) return false;
                reader slice{start, length, length};
                if (!read_cookie(slice, pe.items.emplace_back())) return false;
            }
        }
    }
    domains_ = static_cast<array<domain_entry, 0>&&>(loaded);
    changed();
    return true;
}

}  // namespace zel::network::http
