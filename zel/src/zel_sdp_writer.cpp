// The SDP text writer: one line per field, in the order peers receive, CR LF after every line.
#include <cstring>

#include "zel_sdp.h"
#include "zel_text.h"

namespace zel::sdp {

namespace {

// Appends a field; a CR or LF inside it would start a line of its own and is written as a space.
void field(string& out, text_view value) {
    const char* p = value.data();
    const char* end = p + value.size();
    while (p != end) {
        const char* stop = p;
        while (stop != end && *stop != '\r' && *stop != '\n') ++stop;
        out.append(p, static_cast<int32_t>(stop - p));
        if (stop == end) break;
        out.push_back(' ');
        p = stop + 1;
    }
}

void lit(string& out, text_view literal) { out.append(literal); }
void eol(string& out) { out.append("\r\n", 2); }

void group_lines(string& out, text_view name, const group_map& groups) {
    for (const auto& g : groups) {
        lit(out, "a=");
        lit(out, name);
        out.push_back(':');
        field(out, g.key);
        for (const string& id : g.value) {
            out.push_back(' ');
            field(out, id);
        }
        eol(out);
    }
}

void options_line(string& out, const array<string>& options) {
    if (options.empty()) return;
    lit(out, "a=ice-options:");
    for (int32_t i = 0; i < options.size(); ++i) {
        if (i > 0) out.push_back(' ');
        field(out, options[i]);
    }
    eol(out);
}

void text_line(string& out, text_view prefix, const string& value) {
    if (value.empty()) return;
    lit(out, prefix);
    field(out, value);
    eol(out);
}

void connection_line(string& out, const connection& c) {
    lit(out, "c=");
    field(out, c.network_type);
    out.push_back(' ');
    field(out, c.address_type);
    out.push_back(' ');
    field(out, c.address);
    eol(out);
}

void list_line(string& out, text_view prefix, const array<string>& values) {
    if (values.empty()) return;
    lit(out, prefix);
    for (int32_t i = 0; i < values.size(); ++i) {
        if (i > 0) out.push_back(' ');
        field(out, values[i]);
    }
    eol(out);
}

void direction_and_setup(string& out, direction d, sdp::setup s, const fingerprint& fp) {
    if (d != direction::none) {
        lit(out, "a=");
        lit(out, direction_text(d));
        eol(out);
    }
    if (s != setup::none) {
        lit(out, "a=");
        lit(out, setup_text(s));
        eol(out);
    }
    if (!fp.is_empty()) {
        lit(out, "a=fingerprint:");
        string text;
        fp.append_text(text);
        field(out, text);
        eol(out);
    }
}

void msid_line(string& out, text_view prefix, const msid& m) {
    lit(out, prefix);
    field(out, m.id);
    if (!m.app_data.empty()) {
        out.push_back(' ');
        field(out, m.app_data);
    }
    eol(out);
}

void file_lines(string& out, const file_attributes& file) {
    if (file.selector.any_set()) {
        lit(out, "a=file-selector:");
        field(out, file.selector.to_text());
        eol(out);
    }
    if (!file.disposition.value.empty()) {
        lit(out, "a=file-disposition:");
        // A value that is not a token (one read with its parameters) is written as it was stored.
        string text;
        if (is_token(file.disposition.value)) {
            file.disposition.append(text);
        } else {
            text = file.disposition.value;
        }
        field(out, text);
        eol(out);
    }
    text_line(out, "a=file-transfer-id:", file.transfer_id);
    if (file.date.any_set()) {
        lit(out, "a=file-date:");
        string text;
        const struct {
            text_view name;
            const string& value;
        } items[] = {
            {"creation:", file.date.creation}, {"modification:", file.date.modification}, {"read:", file.date.read}};
        for (const auto& item : items) {
            if (item.value.empty()) continue;
            if (!text.empty()) text.push_back(' ');
            text.append(item.name);
            append_quoted(text, item.value);
        }
        field(out, text);
        eol(out);
    }
    text_line(out, "a=file-icon:", file.icon);
    if (!file.range.start.empty() || !file.range.stop.empty()) {
        lit(out, "a=file-range:");
        field(out, file.range.start);
        out.push_back('-');
        field(out, file.range.stop);
        eol(out);
    }
}

void crypto_line(string& out, const crypto& c) {
    lit(out, "a=crypto:");
    field(out, c.tag);
    out.push_back(' ');
    field(out, c.suite);
    out.push_back(' ');
    string rest;
    crypto_key::write_list(rest, c.keys);
    c.session_parameters.write(rest);
    field(out, rest);
    eol(out);
}

void candidate_line(string& out, const candidate& c) {
    lit(out, "a=candidate:");
    const string* fields[] = {&c.foundation, &c.component, &c.transport, &c.priority, &c.address, &c.port};
    for (const string* f : fields) {
        field(out, *f);
        out.push_back(' ');
    }
    lit(out, "typ ");
    field(out, c.type);
    if (!c.related_address.empty()) {
        lit(out, " raddr ");
        field(out, c.related_address);
    }
    if (!c.related_port.empty()) {
        lit(out, " rport ");
        field(out, c.related_port);
    }
    for (const stable_array_pair& e : c.extensions) {
        out.push_back(' ');
        field(out, e.name);
        out.push_back(' ');
        field(out, e.value);
    }
    eol(out);
}

void ssrc_lines(string& out, const media_attributes& a) {
    array<text_view> ids;
    auto add = [&ids](text_view id) {
        for (const text_view& known : ids)
            if (known == id) return;
        ids.push_back(id);
    };
    for (const auto& g : a.ssrc_groups)
        for (const string& id : g.value) add(id);
    for (const auto& s : a.ssrcs) add(s.key);
    for (const text_view& id : ids) {
        const ssrc_attributes* s = a.ssrcs.find(id);
        if (s == nullptr) continue;
        if (!s->cname.empty()) {
            lit(out, "a=ssrc:");
            field(out, id);
            lit(out, " cname:");
            field(out, s->cname);
            eol(out);
        }
        for (const msid& m : s->msids) {
            lit(out, "a=ssrc:");
            field(out, id);
            lit(out, " msid:");
            field(out, m.id);
            if (!m.app_data.empty()) {
                out.push_back(' ');
                field(out, m.app_data);
            }
            eol(out);
        }
        for (const string& other : s->other) {
            lit(out, "a=ssrc:");
            field(out, id);
            out.push_back(' ');
            field(out, other);
            eol(out);
        }
    }
}

void media_section(string& out, const media& m) {
    const media_attributes& a = m.attributes;
    lit(out, "m=");
    field(out, m.type);
    out.push_back(' ');
    field(out, m.port);
    if (!m.port_count.empty()) {
        out.push_back('/');
        field(out, m.port_count);
    }
    out.push_back(' ');
    field(out, m.protocol);
    for (const string& f : m.formats) {
        out.push_back(' ');
        field(out, f);
    }
    eol(out);
    text_line(out, "i=", m.information);
    for (const owned<connection>& c : m.connections)
        if (c) connection_line(out, *c);
    if (!a.rtcp.port.empty()) {
        lit(out, "a=rtcp:");
        field(out, a.rtcp.port);
        if (a.rtcp.connection) {
            out.push_back(' ');
            field(out, a.rtcp.connection->network_type);
            out.push_back(' ');
            field(out, a.rtcp.connection->address_type);
            out.push_back(' ');
            field(out, a.rtcp.connection->address);
        }
        eol(out);
    }
    if (a.rtcp_mux) lit(out, "a=rtcp-mux\r\n");
    for (const auto& e : a.rtpmap) {
        lit(out, "a=rtpmap:");
        field(out, e.key);
        out.push_back(' ');
        field(out, e.value);
        eol(out);
    }
    for (const auto& e : a.fmtp) {
        lit(out, "a=fmtp:");
        field(out, e.key);
        out.push_back(' ');
        field(out, e.value);
        eol(out);
    }
    list_line(out, "a=path:", a.msrp.path);
    list_line(out, "a=accept-types:", a.msrp.accept_types);
    list_line(out, "a=accept-wrapped-types:", a.msrp.accept_wrapped_types);
    file_lines(out, a.msrp.file);
    for (const owned<crypto>& c : a.crypto)
        if (c) crypto_line(out, *c);
    if (a.ice.mismatch) lit(out, "a=ice-mismatch\r\n");
    options_line(out, a.ice.options);
    text_line(out, "a=ice-ufrag:", a.ice.ufrag);
    text_line(out, "a=ice-pwd:", a.ice.pwd);
    for (const candidate& c : a.ice.candidates) candidate_line(out, c);
    if (!a.ice.remote_candidates.empty()) {
        lit(out, "a=remote-candidates:");
        for (int32_t i = 0; i < a.ice.remote_candidates.size(); ++i) {
            const remote_candidate& r = a.ice.remote_candidates[i];
            if (i > 0) out.push_back(' ');
            field(out, r.component);
            out.push_back(' ');
            field(out, r.address);
            out.push_back(' ');
            field(out, r.port);
        }
        eol(out);
    }
    for (const legacy_candidate& l : a.legacy_candidates) {
        lit(out, "a=legacy-candidate:");
        for (int32_t i = 0; i < 10; ++i) {
            if (i > 0) out.push_back(' ');
            field(out, l.fields[i]);
        }
        eol(out);
    }
    text_line(out, "a=ptime:", a.ptime);
    text_line(out, "a=maxptime:", a.maxptime);
    text_line(out, "a=mid:", a.mid);
    for (const msid& id : a.msids) msid_line(out, "a=msid:", id);
    for (const string& other : a.other) {
        lit(out, "a=");
        field(out, other);
        eol(out);
    }
    direction_and_setup(out, a.direction, a.setup, a.fingerprint);
    group_lines(out, "ssrc-group", a.ssrc_groups);
    ssrc_lines(out, a);
}

}  // namespace

string session::write() const {
    string out;
    out.reserve(1024);
    lit(out, "v=");
    field(out, version);
    eol(out);
    lit(out, "o=");
    const string* o[] = {&origin.username,     &origin.session_id,   &origin.session_version,
                         &origin.network_type, &origin.address_type, &origin.address};
    for (int32_t i = 0; i < 6; ++i) {
        if (i > 0) out.push_back(' ');
        field(out, *o[i]);
    }
    eol(out);
    lit(out, "s=");
    field(out, name);
    eol(out);
    if (connection) connection_line(out, *connection);
    for (const owned<timing>& t : timings) {
        if (!t) continue;
        lit(out, "t=");
        field(out, t->start);
        out.push_back(' ');
        field(out, t->stop);
        eol(out);
    }
    group_lines(out, "group", attributes.groups);
    group_lines(out, "msid-semantic", attributes.msid_semantics);
    if (attributes.ice.lite) lit(out, "a=ice-lite\r\n");
    options_line(out, attributes.ice.options);
    text_line(out, "a=ice-ufrag:", attributes.ice.ufrag);
    text_line(out, "a=ice-pwd:", attributes.ice.pwd);
    for (const string& other : attributes.other) {
        lit(out, "a=");
        field(out, other);
        eol(out);
    }
    direction_and_setup(out, attributes.direction, attributes.setup, attributes.fingerprint);
    for (const owned<sdp::media>& m : media)
        if (m) media_section(out, *m);
    return out;
}

}  // namespace zel::sdp
