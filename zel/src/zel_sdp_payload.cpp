// RTP payload formats of a media description: the static payload types, default clock rates and the
// conversion between a format and a MIME content type text.
#include <cstring>

#include "zel_number.h"
#include "zel_parameter_list.h"
#include "zel_sdp.h"
#include "zel_text.h"

namespace zel::sdp {

namespace {

struct static_entry {
    int32_t number;
    text_view name;
    text_view rate;
    text_view channels;
};

const static_entry static_types[] = {
    {0, "PCMU", "8000", ""},   {3, "GSM", "8000", ""},    {4, "G723", "8000", ""},   {5, "DVI4", "8000", ""},
    {6, "DVI4", "16000", ""},  {7, "LPC", "8000", ""},    {8, "PCMA", "8000", ""},   {9, "G722", "8000", ""},
    {10, "L16", "44100", "2"}, {11, "L16", "44100", ""},  {12, "QCELP", "8000", ""}, {13, "CN", "8000", ""},
    {14, "MPA", "90000", ""},  {15, "G728", "8000", ""},  {16, "DVI4", "11025", ""}, {17, "DVI4", "22050", ""},
    {18, "G729", "8000", ""},  {25, "CelB", "90000", ""}, {26, "JPEG", "90000", ""}, {28, "nv", "90000", ""},
    {31, "H261", "90000", ""}, {32, "MPV", "90000", ""},  {33, "MP2T", "90000", ""}, {34, "H263", "90000", ""},
};

const static_entry* find_static(int32_t number) noexcept {
    for (const static_entry& e : static_types)
        if (e.number == number) return &e;
    return nullptr;
}

bool starts_with_nocase(text_view text, text_view prefix) noexcept {
    return text_view::starts_with_ignore_case(text, prefix);
}

bool contains_nocase(text_view text, text_view needle) noexcept {
    for (int32_t i = 0; i + needle.size() <= text.size(); ++i)
        if (starts_with_nocase(text_view(text.data() + i, text.size() - i), needle)) return true;
    return false;
}

text_view trim(text_view text) noexcept {
    int32_t i = 0;
    while (i < text.size() && text::is_space(text[i])) ++i;
    return text::trim_right(text_view(text.data() + i, text.size() - i));
}

// Splits at '/' into at most max_parts trimmed parts (the last keeps any further '/').
int32_t split_slash(text_view text, text_view* parts, int32_t max_parts) {
    int32_t n = 0;
    int32_t begin = 0;
    for (int32_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || (text[i] == '/' && n < max_parts - 1)) {
            parts[n++] = trim(text_view(text.data() + begin, i - begin));
            begin = i + 1;
        }
    }
    return n;
}

// Escapes a nested content type for a quoted pt list: a backslash before every backslash and before
// every double quote not already behind one; the first character stays as it is.
void append_escaped(string& out, text_view nested) {
    for (int32_t i = 0; i < nested.size(); ++i) {
        const char c = nested[i];
        if (i > 0 && (c == '\\' || (c == '"' && nested[i - 1] != '\\'))) out.push_back('\\');
        out.push_back(c);
    }
}

bool needs_quotes(text_view value) noexcept {
    for (char c : value)
        if (std::strchr("\"(),/:;<>=?@[]\\", c) != nullptr && c != 0) return true;
    return false;
}

const stable_array_pair* parameter(const mime::content_type& type, text_view name) {
    return type.parameters.find(name);
}

}  // namespace

bool static_payload_type_info(int32_t number, string& name, string& clock_rate, string& channels) {
    const static_entry* e = find_static(number);
    if (e == nullptr) return false;
    name.assign(e->name);
    clock_rate.assign(e->rate);
    channels.assign(e->channels);
    return true;
}

bool static_payload_type_info_text(text_view number, string& name, string& clock_rate, string& channels) {
    int32_t n = 0;
    return parse_int32_exact(n, number) && static_payload_type_info(n, name, clock_rate, channels);
}

string static_payload_encoding(int32_t number) {
    string out;
    const static_entry* e = find_static(number);
    if (e == nullptr) return out;
    out.append(e->name);
    out.push_back('/');
    out.append(e->rate);
    if (!e->channels.empty()) {
        out.push_back('/');
        out.append(e->channels);
    }
    return out;
}

bool is_static_payload_type(int32_t number) noexcept { return find_static(number) != nullptr; }

bool is_static_payload_type_text(text_view number) noexcept {
    int32_t n = 0;
    return parse_int32_exact(n, number) && is_static_payload_type(n);
}

string default_clock_rate(const mime::content_type& type) {
    if (mime::is_audio(type)) {
        static const struct {
            text_view subtypes[8];
            text_view rate;
        } rows[] = {
            {{"AMR-WB", "BV32", "G7221", "G7291", "IP-MR_V2.5", "PCMA-WB", "PCMU-WB", "VMR-WB"}, "16000"},
            {{"L16", "ATRAC3"}, "44100"},
            {{"G719"}, "48000"},
            {{"AMR-WB+"}, "72000"},
            {{"MPA", "MPA-ROBUST"}, "90000"},
        };
        for (const auto& row : rows)
            for (const text_view& s : row.subtypes)
                if (!s.empty() && hidden::text_member_equals_nocase(type, s)) return string(row.rate);
        return string("8000");
    }
    if (mime::is_video(type)) return string("90000");
    return string();
}

string media::rtp_encoding(text_view format, const media& m) {
    if (!contains_nocase(m.protocol, "RTP/AVP") && !contains_nocase(m.protocol, "RTP/SAVP")) return string();
    if (const string* value = m.attributes.rtpmap.find(format)) return *value;
    int32_t number = 0;
    if (!format.empty() && format[0] >= '0' && format[0] <= '9' && parse_int32_exact(number, format))
        return static_payload_encoding(number);
    return string();
}

string media::payload_content_type(text_view format, const media& m) {
    string out;
    const string encoding = rtp_encoding(format, m);
    if (encoding.empty() || m.type.empty()) return out;
    text_view parts[4];
    const int32_t n = split_slash(encoding, parts, 4);
    out.append(m.type);
    out.push_back('/');
    out.append(parts[0]);
    if (n >= 2) {
        out.append("; rate=");
        out.append(parts[1]);
    }
    if (n >= 3 && text::equals_ascii_ignore_case(m.type, "audio")) {
        out.append("; channels=");
        out.append(parts[2]);
    }
    const bool telephone_event = starts_with_nocase(encoding, "telephone-event/");
    if (!telephone_event) {
        if (!m.attributes.ptime.empty()) {
            out.append("; ptime=");
            out.append(m.attributes.ptime);
        }
        if (!m.attributes.maxptime.empty()) {
            out.append("; maxptime=");
            out.append(m.attributes.maxptime);
        }
    }
    const string* fmtp = m.attributes.fmtp.find(format);
    if (fmtp == nullptr) return out;
    if (telephone_event) {
        out.append("; events=\"");
        out.append(*fmtp);
        out.push_back('"');
    } else if (starts_with_nocase(encoding, "red/")) {
        // The redundant formats, each with its own content type. A part that is itself a redundancy
        // format is written bare: expanding it would recurse without end (100 red/8000 with 100/100).
        out.append("; pt=\"");
        int32_t begin = 0;
        bool first = true;
        for (int32_t i = 0; i <= fmtp->size(); ++i) {
            if (i < fmtp->size() && (*fmtp)[i] != '/') continue;
            const text_view part = trim(text_view(fmtp->data() + begin, i - begin));
            begin = i + 1;
            if (!first) out.push_back(',');
            first = false;
            out.append(part);
            if (is_static_payload_type_text(part)) continue;
            if (starts_with_nocase(rtp_encoding(part, m), "red/")) continue;
            const string nested = payload_content_type(part, m);
            if (nested.empty()) continue;
            out.append("=\\\"");
            append_escaped(out, nested);
            out.append("\\\"");
        }
        out.push_back('"');
    } else {
        out.append("; ");
        out.append(*fmtp);
    }
    return out;
}

bool media::add_payload_format(media& m, text_view format, const mime::content_type& type) {
    if (!type.is_valid() || type.is_audio_subtype("red")) return false;
    if (!m.type.empty() && !text::equals_ascii_ignore_case(m.type, type.type)) return false;
    if (m.type.empty()) m.type = type.type;
    m.formats.emplace_back(format);
    string encoding(type.subtype);
    if (const stable_array_pair* rate = parameter(type, "rate")) {
        encoding.push_back('/');
        encoding.append(rate->value);
        if (const stable_array_pair* channels = parameter(type, "channels")) {
            encoding.push_back('/');
            encoding.append(channels->value);
        }
    }
    m.attributes.rtpmap.insert_or_assign(format, std::move(encoding));
    if (m.attributes.ptime.empty())
        if (const stable_array_pair* p = parameter(type, "ptime")) m.attributes.ptime.assign(p->value);
    if (m.attributes.maxptime.empty())
        if (const stable_array_pair* p = parameter(type, "maxptime")) m.attributes.maxptime.assign(p->value);
    string fmtp;
    if (type.is_audio_subtype("telephone-event")) {
        if (const stable_array_pair* events = parameter(type, "events")) fmtp.assign(events->value);
    } else {
        for (int32_t i = 0; i < type.parameters.size(); ++i) {
            const stable_array_pair& p = type.parameters[i];
            if (!is_token(p.name)) continue;
            bool carried = false;
            for (text_view name : {"rate", "channels", "ptime", "maxptime"})
                carried = carried || text::equals_ascii_ignore_case(p.name, name);
            if (carried) continue;
            if (!fmtp.empty()) fmtp.append("; ");
            fmtp.append(p.name);
            if (p.value.empty()) continue;
            fmtp.push_back('=');
            if (!needs_quotes(p.value)) {
                fmtp.append(p.value);
                continue;
            }
            fmtp.push_back('"');
            for (char c : p.value.view()) {
                if (c == '"' || c == '\\') fmtp.push_back('\\');
                fmtp.push_back(c);
            }
            fmtp.push_back('"');
        }
    }
    if (!fmtp.empty()) m.attributes.fmtp.insert_or_assign(format, std::move(fmtp));
    return true;
}

bool parse_payload_content_type(mime::content_type& out, text_view text) {
    mime::content_type result;
    if (!result.parse(text)) return false;
    result.parameters.clear();
    int32_t semicolon = 0;
    while (semicolon < text.size() && text[semicolon] != ';') ++semicolon;
    if (semicolon < text.size()) {
        xml::owned_pairs pairs;
        mime::parse_parameters(pairs, text_view(text.data() + semicolon + 1, text.size() - semicolon - 1));
        for (const auto& pair : pairs)
            if (result.parameters.find(pair->name) == nullptr)
                result.parameters.value_ref(pair->name).value = pair->value;
    }
    out = std::move(result);
    return true;
}

}  // namespace zel::sdp
