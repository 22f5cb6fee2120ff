// The SDP text reader: checks the order of the line types, fills the fixed lines field by field and
// hands every a= line to the attribute dispatch. The target is replaced only when the whole text is
// accepted.
#include "zel_sdp.h"
#include "zel_sdp_attributes.h"

namespace zel::sdp {

namespace {

enum class state : uint8_t {
    start,
    after_v,
    after_o,
    after_s,
    after_i,
    before_e,
    after_e,
    before_c,
    bandwidth,
    timing,
    after_t,
    after_timing,
    after_z,
    session_attributes,
    media_start,
    media_title,
    media_connections,
    media_bandwidth,
    media_key,
    media_end,
};

enum class action : uint8_t { fail, read, skip };

class text_parser {
public:
    session result;

    // One line: its type letter and the bytes after it up to the line break.
    bool line(char letter, text_view rest) {
        state next = state_;
        const action a = transition(letter, next);
        if (a == action::fail) return false;
        state_ = next;
        if (a == action::skip) return true;
        if (rest.empty() || rest[0] != '=') return false;
        return read(letter, text_view(rest.data() + 1, rest.size() - 1));
    }

private:
    // The action for a type letter in the current state and the state after the line. A letter that
    // a state does not take passes on to the next state of the order.
    action transition(char c, state& s) const {
        for (;;) {
            switch (s) {
                case state::start:
                    return c == 'v' ? (s = state::after_v, action::read) : action::fail;
                case state::after_v:
                    return c == 'o' ? (s = state::after_o, action::read) : action::fail;
                case state::after_o:
                    return c == 's' ? (s = state::after_s, action::read) : action::fail;
                case state::after_s:
                    if (c == 'i') return s = state::after_i, action::skip;
                    if (c == 'u') return s = state::before_e, action::skip;
                    s = state::before_e;
                    break;
                case state::after_i:
                    if (c == 'u') return s = state::before_e, action::skip;
                    s = state::before_e;
                    break;
                case state::before_e:
                    if (c == 'e') return s = state::after_e, action::skip;
                    if (c == 'p') return s = state::before_c, action::skip;
                    s = state::before_c;
                    break;
                case state::after_e:
                    if (c == 'p') return s = state::before_c, action::skip;
                    s = state::before_c;
                    break;
                case state::before_c:
                    if (c == 'c') return s = state::bandwidth, action::read;
                    if (c == 'b') return s = state::bandwidth, action::skip;
                    s = state::timing;
                    break;
                case state::bandwidth:
                    if (c == 'b') return action::skip;
                    s = state::timing;
                    break;
                case state::timing:
                    if (c == 't') return s = state::after_t, action::read;
                    if (result.timings.empty()) return action::fail;
                    s = state::after_timing;
                    break;
                case state::after_t:
                    if (c == 'r') return action::skip;
                    s = state::timing;
                    break;
                case state::after_timing:
                    if (c == 'z') return s = state::after_z, action::skip;
                    if (c == 'k') return s = state::session_attributes, action::skip;
                    s = state::session_attributes;
                    break;
                case state::after_z:
                    if (c == 'k') return s = state::session_attributes, action::skip;
                    s = state::session_attributes;
                    break;
                case state::session_attributes:
                    if (c == 'a') return action::read;
                    s = state::media_start;
                    break;
                case state::media_start:
                    return c == 'm' ? (s = state::media_title, action::read) : action::fail;
                case state::media_title:
                    if (c == 'a') return action::read;
                    if (c == 'i') return s = state::media_connections, action::read;
                    s = state::media_connections;
                    break;
                case state::media_connections:
                    if (c == 'a' || c == 'c') return action::read;
                    s = state::media_bandwidth;
                    break;
                case state::media_bandwidth:
                    if (c == 'a') return action::read;
                    if (c == 'b') return action::skip;
                    s = state::media_key;
                    break;
                case state::media_key:
                    if (c == 'a') return action::read;
                    if (c == 'k') return s = state::media_end, action::skip;
                    s = state::media_end;
                    break;
                case state::media_end:
                    if (c == 'a') return action::read;
                    s = state::media_start;
                    break;
            }
        }
    }

    // Splits a fixed line at every SP into exactly `n` fields; false for another count.
    static bool fields(text_view value, text_view* out, int32_t n) {
        int32_t k = 0;
        int32_t begin = 0;
        for (int32_t i = 0; i < value.size(); ++i) {
            if (value[i] != ' ') continue;
            if (k == n - 1) return false;
            out[k++] = text_view(value.data() + begin, i - begin);
            begin = i + 1;
        }
        if (k != n - 1) return false;
        out[k] = text_view(value.data() + begin, value.size() - begin);
        return true;
    }

    static bool read_connection(owned<connection>& holder, text_view value) {
        text_view f[3];
        if (!fields(value, f, 3)) return false;
        make_empty_entry(holder);
        holder->network_type.assign(f[0]);
        holder->address_type.assign(f[1]);
        holder->address.assign(f[2]);
        return true;
    }

    bool read_media(text_view value) {
        text_view f[3];
        int32_t k = 0;
        int32_t begin = 0;
        int32_t i = 0;
        for (; i < value.size() && k < 3; ++i) {
            if (value[i] != ' ') continue;
            f[k++] = text_view(value.data() + begin, i - begin);
            begin = i + 1;
        }
        if (k < 3) return false;
        owned<media> m(new media);
        m->type.assign(f[0]);
        int32_t slash = 0;
        while (slash < f[1].size() && f[1][slash] != '/') ++slash;
        m->port.assign(text_view(f[1].data(), slash));
        if (slash < f[1].size()) m->port_count.assign(text_view(f[1].data() + slash + 1, f[1].size() - slash - 1));
        m->protocol.assign(f[2]);
        for (int32_t j = begin;; ++j) {
            if (j == value.size() || value[j] == ' ') {
                m->formats.emplace_back(text_view(value.data() + begin, j - begin));
                begin = j + 1;
                if (j == value.size()) break;
            }
        }
        current_ = m.get();
        result.media.push_back(std::move(m));
        return true;
    }

    bool read(char letter, text_view value) {
        switch (letter) {
            case 'v':
                for (char c : value)
                    if (c == ' ') return false;
                result.version.assign(value);
                return true;
            case 'o': {
                text_view f[6];
                if (!fields(value, f, 6)) return false;
                origin& o = result.origin;
                string* targets[] = {&o.username,     &o.session_id,   &o.session_version,
                                     &o.network_type, &o.address_type, &o.address};
                for (int32_t i = 0; i < 6; ++i) targets[i]->assign(f[i]);
                return true;
            }
            case 's':
                result.name.assign(value);
                return true;
            case 't': {
                text_view f[2];
                if (!fields(value, f, 2)) return false;
                owned<timing> t(new timing);
                t->start.assign(f[0]);
                t->stop.assign(f[1]);
                result.timings.push_back(std::move(t));
                return true;
            }
            case 'm':
                return read_media(value);
            case 'i':
                current_->information.assign(value);
                return true;
            case 'c':
                if (current_ == nullptr) return read_connection(result.connection, value);
                current_->connections.emplace_back();
                return read_connection(current_->connections.back(), value);
            case 'a':
                if (current_ == nullptr) {
                    apply_session_attribute(result.attributes, value);
                } else {
                    apply_media_attribute(*current_, value);
                }
                return true;
            default:
                return false;
        }
    }

    state state_ = state::start;
    media* current_ = nullptr;
};

}  // namespace

bool session::parse(session& out, text_view text) {
    // Bounded so that a hostile body cannot keep the caller busy with sorted inserts.
    if (text.empty() || text.size() > max_text_size) return false;
    text_parser parser;
    const char* p = text.data();
    const char* const end = p + text.size();
    while (p != end) {
        if (*p == '\r' || *p == '\n') {
            ++p;
            continue;
        }
        const char* line_end = p + 1;
        while (line_end != end && *line_end != '\r' && *line_end != '\n') ++line_end;
        if (!parser.line(*p, text_view(p + 1, static_cast<int32_t>(line_end - p - 1)))) return false;
        p = line_end;
    }
    out.swap(parser.result);
    return true;
}

}  // namespace zel::sdp
