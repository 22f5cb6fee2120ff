// The attribute handlers of the SDP reader and the value readers of the candidate and fingerprint
// attributes.
#include "zel_sdp_attributes.h"

#include <cstring>

#include "zel_text.h"
#include "zel_text_split.h"

namespace zel::sdp {

namespace {

bool starts_with(text_view text, text_view prefix) noexcept {
    return text.size() >= prefix.size() &&
           std::memcmp(text.data(), prefix.data(), static_cast<size_t>(prefix.size())) == 0;
}

text_view skip_space(text_view text) noexcept {
    int32_t i = 0;
    while (i < text.size() && text::is_space(text[i])) ++i;
    return text_view(text.data() + i, text.size() - i);
}

text_view trim(text_view text) noexcept { return text::trim_right(skip_space(text)); }

// The value after a name: leading white space removed, trailing white space kept.
text_view value_after(text_view line, int32_t name_size) noexcept {
    return skip_space(text_view(line.data() + name_size, line.size() - name_size));
}

// Every SP ends a part; parts are trimmed; empty parts are kept.
void split_blanks(array<string>& out, text_view value) { text::split(out, value, " ", INT32_MAX, true); }

int32_t find_space(text_view value) noexcept {
    for (int32_t i = 0; i < value.size(); ++i)
        if (value[i] == ' ') return i;
    return -1;
}

text_view before(text_view value, int32_t at) noexcept { return text_view(value.data(), at); }
text_view after(text_view value, int32_t at) noexcept {
    return text_view(value.data() + at + 1, value.size() - at - 1);
}

void group_line(group_map& groups, text_view value) {
    const int32_t sp = find_space(value);
    if (sp < 0) return;
    array<string>& ids = groups.find_or_insert(before(value, sp));
    ids.clear();
    split_blanks(ids, after(value, sp));
}

void msid_semantic_line(group_map& groups, text_view value) {
    const int32_t sp = find_space(value);
    array<string>& ids = groups.find_or_insert(sp < 0 ? value : before(value, sp));
    ids.clear();
    if (sp >= 0 && sp + 1 < value.size()) split_blanks(ids, after(value, sp));
}

// Identifier and application data; the list stays sorted by identifier with one entry each.
void msid_entry(array<msid>& list, text_view value) {
    value = skip_space(value);
    const int32_t sp = find_space(value);
    const text_view id = sp < 0 ? value : before(value, sp);
    const text_view app_data = sp < 0 ? text_view() : after(value, sp);
    int32_t lo = 0;
    int32_t n = list.size();
    while (n > 0) {
        const int32_t half = n / 2;
        if (text_view::compare(list[lo + half].id, id) < 0) {
            lo += half + 1;
            n -= half + 1;
        } else {
            n = half;
        }
    }
    if (lo < list.size() && list[lo].id == id) {
        list[lo].app_data.assign(app_data);
        return;
    }
    list.insert(lo, msid{string(id), string(app_data)});
}

void ssrc_line(ssrc_map& ssrcs, text_view value) {
    const int32_t sp = find_space(value);
    if (sp < 0) return;
    ssrc_attributes& entry = ssrcs.find_or_insert(before(value, sp));
    const text_view rest = after(value, sp);
    if (starts_with(rest, "cname:")) {
        entry.cname.assign(value_after(rest, 6));
    } else if (starts_with(rest, "msid:")) {
        msid_entry(entry.msids, text_view(rest.data() + 5, rest.size() - 5));
    } else {
        entry.other.emplace_back(rest);
    }
}

void map_line(string_map& map, text_view value) {
    const int32_t sp = find_space(value);
    if (sp < 0) return;
    map.insert_or_assign(before(value, sp), string(after(value, sp)));
}

void rtcp_line(rtcp& target, text_view value) {
    array<string> parts;
    split_blanks(parts, value);
    if (parts.empty() || parts[0].empty()) return;
    if (parts.size() == 1) {
        target.port = std::move(parts[0]);
    } else if (parts.size() == 4 && !parts[1].empty() && !parts[2].empty() && !parts[3].empty()) {
        target.port = std::move(parts[0]);
        make_empty_entry(target.connection);
        target.connection->network_type = std::move(parts[1]);
        target.connection->address_type = std::move(parts[2]);
        target.connection->address = std::move(parts[3]);
    }
}

void remote_candidates_line(array<remote_candidate>& list, text_view value) {
    array<string> parts;
    split_blanks(parts, value);
    if (parts.size() % 3 != 0) return;
    for (int32_t i = 0; i < parts.size(); i += 3)
        list.push_back(remote_candidate{std::move(parts[i]), std::move(parts[i + 1]), std::move(parts[i + 2])});
}

void legacy_candidate_line(array<legacy_candidate>& list, text_view value) {
    array<string> parts;
    split_blanks(parts, value);
    if (parts.size() != 10) return;
    legacy_candidate c;
    for (int32_t i = 0; i < 10; ++i) c.fields[i] = std::move(parts[i]);
    list.push_back(std::move(c));
}

void list_line(array<string>& list, text_view value) {
    list.clear();
    split_blanks(list, value);
}

// Handlers of both levels; false when the name is none of theirs.
template <typename Attributes>
bool common_attribute(Attributes& a, text_view line) {
    if (starts_with(line, "ice-options:")) {
        list_line(a.ice.options, value_after(line, 12));
    } else if (starts_with(line, "ice-pwd:")) {
        a.ice.pwd.assign(text_view(line.data() + 8, line.size() - 8));
    } else if (starts_with(line, "ice-ufrag:")) {
        a.ice.ufrag.assign(text_view(line.data() + 10, line.size() - 10));
    } else {
        return false;
    }
    return true;
}

template <typename Attributes>
bool direction_or_setup(Attributes& a, text_view line) {
    return parse_direction(a.direction, line) || parse_setup(a.setup, line);
}

}  // namespace

void apply_session_attribute(session_attributes& a, text_view line) {
    if (starts_with(line, "fingerprint:")) {
        a.fingerprint.parse(value_after(line, 12));
    } else if (starts_with(line, "group:")) {
        group_line(a.groups, value_after(line, 6));
    } else if (line == "ice-lite") {
        a.ice.lite = true;
    } else if (common_attribute(a, line)) {
    } else if (starts_with(line, "msid-semantic:")) {
        msid_semantic_line(a.msid_semantics, value_after(line, 14));
    } else if (!direction_or_setup(a, line)) {
        a.other.emplace_back(line);
    }
}

void apply_media_attribute(media& m, text_view line) {
    media_attributes& a = m.attributes;
    file_attributes& file = a.msrp.file;
    if (line.empty()) {
        a.other.emplace_back(line);
        return;
    }
    switch (line[0]) {
        case 'c':
            if (starts_with(line, "candidate:")) {
                candidate c;
                if (c.parse(line)) a.ice.candidates.push_back(std::move(c));
                return;
            }
            if (starts_with(line, "crypto:")) {
                owned<crypto> c(new crypto);
                if (c->parse(line)) a.crypto.push_back(std::move(c));
                return;
            }
            break;
        case 'f':
            if (starts_with(line, "file-date:")) {
                file.date.parse(value_after(line, 10));
                return;
            }
            if (starts_with(line, "file-disposition:")) {
                file.disposition.value.assign(value_after(line, 17));
                return;
            }
            if (starts_with(line, "file-icon:")) {
                file.icon.assign(value_after(line, 10));
                return;
            }
            if (starts_with(line, "file-range:")) {
                file.range.parse(value_after(line, 11));
                return;
            }
            if (starts_with(line, "file-selector:")) {
                file.selector.parse(value_after(line, 14));
                return;
            }
            if (starts_with(line, "file-transfer-id:")) {
                file.transfer_id.assign(value_after(line, 17));
                return;
            }
            if (starts_with(line, "fingerprint:")) {
                a.fingerprint.parse(value_after(line, 12));
                return;
            }
            if (starts_with(line, "fmtp:")) {
                map_line(a.fmtp, value_after(line, 5));
                return;
            }
            break;
        case 'i':
            if (line == "ice-mismatch") {
                a.ice.mismatch = true;
                return;
            }
            if (common_attribute(a, line)) return;
            break;
        case 'l':
            if (starts_with(line, "legacy-candidate:")) {
                legacy_candidate_line(a.legacy_candidates, value_after(line, 17));
                return;
            }
            break;
        case 'p':
            if (starts_with(line, "ptime:")) {
                a.ptime.assign(value_after(line, 6));
                return;
            }
            break;
        case 'm':
            if (starts_with(line, "maxptime:")) {
                a.maxptime.assign(value_after(line, 9));
                return;
            }
            if (starts_with(line, "mid:")) {
                a.mid.assign(value_after(line, 4));
                return;
            }
            if (starts_with(line, "msid:")) {
                msid_entry(a.msids, text_view(line.data() + 5, line.size() - 5));
                return;
            }
            break;
        case 'r':
            if (starts_with(line, "remote-candidates:")) {
                remote_candidates_line(a.ice.remote_candidates, value_after(line, 18));
                return;
            }
            if (starts_with(line, "rtcp:")) {
                rtcp_line(a.rtcp, value_after(line, 5));
                return;
            }
            if (line == "rtcp-mux") {
                a.rtcp_mux = true;
                return;
            }
            if (starts_with(line, "rtpmap:")) {
                map_line(a.rtpmap, value_after(line, 7));
                return;
            }
            break;
        case 's':
            if (starts_with(line, "ssrc:")) {
                ssrc_line(a.ssrcs, value_after(line, 5));
                return;
            }
            if (starts_with(line, "ssrc-group:")) {
                group_line(a.ssrc_groups, value_after(line, 11));
                return;
            }
            break;
        default:
            break;
    }
    if (direction_or_setup(a, line)) return;
    const text_view protocol = m.protocol;
    if (protocol.size() >= 5 && std::memcmp(protocol.data() + protocol.size() - 5, "/MSRP", 5) == 0) {
        if (starts_with(line, "accept-types:")) {
            list_line(a.msrp.accept_types, value_after(line, 13));
            return;
        }
        if (starts_with(line, "accept-wrapped-types:")) {
            list_line(a.msrp.accept_wrapped_types, value_after(line, 21));
            return;
        }
        if (starts_with(line, "path:")) {
            list_line(a.msrp.path, value_after(line, 5));
            return;
        }
    }
    a.other.emplace_back(line);
}

// ---- candidate and fingerprint values -------------------------------------------------------------

bool candidate::parse(text_view text) {
    if (text.size() < 10 || !starts_with(text, "candidate:")) return false;
    array<string> parts;
    split_blanks(parts, text_view(text.data() + 10, text.size() - 10));
    if (parts.size() < 8 || !(parts[6] == "typ")) return false;
    string* targets[] = {&foundation, &component, &transport, &priority, &address, &port};
    for (int32_t i = 0; i < 6; ++i) *targets[i] = std::move(parts[i]);
    type = std::move(parts[7]);
    for (int32_t i = 8; i + 1 < parts.size(); i += 2) {
        if (parts[i] == "raddr") {
            related_address = std::move(parts[i + 1]);
        } else if (parts[i] == "rport") {
            related_port = std::move(parts[i + 1]);
        } else {
            extensions.find_or_insert(parts[i]).value = stable_array<char>::intern(parts[i + 1]);
        }
    }
    return true;
}

bool fingerprint::parse(text_view text) {
    const int32_t sp = find_space(text);
    const text_view hash = trim(sp < 0 ? text : before(text, sp));
    const text_view digits = sp < 0 ? text_view() : trim(after(text, sp));
    if (hash.empty() || digits.size() < 2 || (digits.size() + 1) % 3 != 0) return false;
    string v;
    v.reserve((digits.size() + 1) / 3 * 2);
    for (int32_t i = 0; i < digits.size(); i += 3) {
        v.push_back(digits[i]);
        v.push_back(digits[i + 1]);
    }
    hash_function.assign(hash);
    value = std::move(v);
    return true;
}

void fingerprint::append_text(string& out) const {
    out.append(hash_function);
    out.push_back(' ');
    for (int32_t i = 0; i < value.size(); ++i) {
        if (i > 0 && i % 2 == 0) out.push_back(':');
        char c = value[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        out.push_back(c);
    }
}

}  // namespace zel::sdp
