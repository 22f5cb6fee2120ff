#include "zel_url_path_pattern.h"

#include "zel_text.h"

namespace zel::url {

namespace {

array_const_ref<char> trim(array_const_ref<char> text) noexcept {
    int32_t begin = 0;
    int32_t end = text.size();
    while (begin < end && text::is_space(text[begin])) ++begin;
    while (end > begin && text::is_space(text[end - 1])) --end;
    return {text.data() + begin, end - begin};
}

// The parts of text between "/" separators, each trimmed; no limit on their number.
array<array_const_ref<char>> split_path(array_const_ref<char> text) {
    array<array_const_ref<char>> result;
    int32_t begin = 0;
    for (int32_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '/') {
            result.push_back(trim({text.data() + begin, i - begin}));
            begin = i + 1;
        }
    }
    return result;
}

bool is_name_character(char c) noexcept {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool is_name(array_const_ref<char> text) noexcept {
    for (char c : text) {
        if (!is_name_character(c)) return false;
    }
    return true;
}

bool equal_text(array_const_ref<char> a, array_const_ref<char> b) noexcept {
    return array_const_ref<char>::equals(a, b);
}

array_const_ref<char> wildcard_text() noexcept { return {"**", 2}; }

}  // namespace

int path_pattern::segment::compare(const segment& a, const segment& b) noexcept {
    if (a.type == kind::greedy_wildcard) return 0;
    const int c = array_const_ref<char>::compare(a.text, b.text);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

bool path_pattern::parse(array_const_ref<char> text) {
    parts url;
    if (!uri::parse(url, text)) return false;
    if (!url.scheme.empty() || !url.user.empty() || !url.password.empty() || !url.host.empty() || !url.port.empty() ||
        !url.query.empty() || !url.fragment.empty()) {
        return false;
    }
    const array_const_ref<char> path = url.path;
    if (path.empty() || path[0] != '/') return false;
    array<segment> segments;
    bool wildcard = false;
    bool parameters = false;
    if (!(path.size() == 1)) {
        array<array_const_ref<char>> names;
        for (array_const_ref<char> part : split_path({path.data() + 1, path.size() - 1})) {
            if (wildcard) return false;
            if (equal_text(part, wildcard_text())) {
                segments.push_back(segment{segment::kind::greedy_wildcard, string()});
                wildcard = true;
                continue;
            }
            bool parameter = false;
            if (part.size() >= 2 && part[0] == '{' && part[part.size() - 1] == '}') {
                part = {part.data() + 1, part.size() - 2};
                parameter = true;
            }
            if (!is_name(part)) return false;
            if (parameter) {
                for (const auto& name : names) {
                    if (equal_text(name, part)) return false;
                }
                names.push_back(part);
                segments.push_back(segment{segment::kind::parameter, string(part)});
                parameters = true;
            } else {
                segments.push_back(segment{segment::kind::literal, string(part)});
            }
        }
    }
    segments_ = std::move(segments);
    has_wildcard_ = wildcard;
    has_parameters_ = parameters;
    return true;
}

bool path_pattern::match(const parts& url, captures& out) const {
    array_const_ref<char> path = url.path;
    if (!path.empty() && path[0] == '/') path = {path.data() + 1, path.size() - 1};
    array<array_const_ref<char>> path_parts = split_path(path);
    if (path_parts.size() == 1 && path_parts[0].empty()) path_parts.clear();

    captures found;
    int32_t index = 0;
    for (const segment& s : segments_) {
        if (s.type == segment::kind::greedy_wildcard) {
            string rest;
            for (int32_t i = index; i < path_parts.size(); ++i) {
                if (i > index) rest += '/';
                rest.append(path_parts[i]);
            }
            found.set(string(wildcard_text()), std::move(rest));
            out = std::move(found);
            return true;
        }
        if (index == path_parts.size()) return false;
        if (s.type == segment::kind::literal) {
            if (!equal_text(s.text, path_parts[index])) return false;
        } else {
            found.set(s.text, string(path_parts[index]));
        }
        ++index;
    }
    if (index != path_parts.size()) return false;
    out = std::move(found);
    return true;
}

string path_pattern::to_string() const {
    string out("/");
    for (int32_t i = 0; i < segments_.size(); ++i) {
        if (i > 0) out += '/';
        const segment& s = segments_[i];
        switch (s.type) {
            case segment::kind::literal:
                out.append(s.text);
                break;
            case segment::kind::parameter:
                out += '{';
                out.append(s.text);
                out += '}';
                break;
            case segment::kind::greedy_wildcard:
                out.append(wildcard_text());
                break;
        }
    }
    return out;
}

bool path_pattern::bind_parameter(array_const_ref<char> name, array_const_ref<char> value) {
    bool replaced = false;
    has_parameters_ = false;
    for (segment& s : segments_) {
        if (s.type != segment::kind::parameter) continue;
        if (equal_text(s.text, name)) {
            s.type = segment::kind::literal;
            s.text = string(value);
            replaced = true;
        } else {
            has_parameters_ = true;
        }
    }
    return replaced;
}

bool path_pattern::append_segment(segment&& s) {
    if (s.type == segment::kind::greedy_wildcard) {
        if (has_wildcard_) return false;
        has_wildcard_ = true;
    } else if (s.type == segment::kind::parameter) {
        has_parameters_ = true;
    }
    segments_.push_back(std::move(s));
    return true;
}

int path_pattern::compare(const path_pattern& a, const path_pattern& b) noexcept {
    const int32_t n = std::min(a.segments_.size(), b.segments_.size());
    for (int32_t i = 0; i < n; ++i) {
        const segment& x = a.segments_[i];
        const segment& y = b.segments_[i];
        if (x.type != y.type) return x.type < y.type ? -1 : 1;
        const int c = segment::compare(x, y);
        if (c != 0) return c;
    }
    if (a.segments_.size() != b.segments_.size()) return a.segments_.size() < b.segments_.size() ? -1 : 1;
    if (a.has_wildcard_ != b.has_wildcard_) return a.has_wildcard_ ? 1 : -1;
    if (a.has_parameters_ != b.has_parameters_) return a.has_parameters_ ? 1 : -1;
    return 0;
}

}  // namespace zel::url
