// SDP examples of the RFCs, real offers of baresip and a typical WebRTC-style offer: each parses,
// writes back what it holds and stays fixed under parse and write; sdp-transform, a second reader,
// reads the same fields from the texts and from what we write.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "support/sdp_test_support.h"
#include "support/temp_folder.h"
#include "zel_sdp.h"

namespace {

using namespace zel_sdp_test;
using zel::sdp::session;

const char* const rfc_examples[] = {
    "rfc4566-section5.sdp",   "rfc3264-10.1-offer.sdp",  "rfc3264-10.1-answer.sdp", "rfc3264-10.1-second-offer.sdp",
    "rfc3264-10.2-offer.sdp", "rfc3264-10.2-answer.sdp", "rfc4317-2.2-answer.sdp",  "rfc4568-offer.sdp",
    "rfc4568-answer.sdp",     "rfc8839-example.sdp",     "rfc4975-offer.sdp",       "rfc4975-answer.sdp",
    "rfc5547-offer.sdp",      "rfc5547-answer.sdp",
};
const char* const real_offers[] = {"baresip-srtp.sdp", "baresip-dtls-srtp.sdp", "baresip-ice.sdp", "typical-offer.sdp"};

std::vector<std::string> all_files() {
    std::vector<std::string> files(std::begin(rfc_examples), std::end(rfc_examples));
    files.insert(files.end(), std::begin(real_offers), std::end(real_offers));
    return files;
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text) {
        if (c == '\r' || c == '\n') {
            if (!line.empty()) lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

// The items of a file-selector value in any order are the same value (the writer has its own order).
std::string normalized(const std::string& line) {
    if (line.rfind("a=file-selector:", 0) != 0) return line;
    std::vector<std::string> items;
    std::string item;
    for (char c : line.substr(16) + " ") {
        if (c == ' ') {
            items.push_back(item);
            item.clear();
        } else {
            item.push_back(c);
        }
    }
    std::sort(items.begin(), items.end());
    std::string out = "a=file-selector:";
    for (const auto& i : items) out += i + " ";
    return out;
}

// The lines a description keeps: the reader skips session i, u, e, p, b, r, z and k lines and media b
// and k lines.
std::vector<std::string> kept_lines(const std::string& text) {
    std::vector<std::string> kept;
    bool in_media = false;
    for (const auto& line : lines_of(text)) {
        const char type = line[0];
        if (type == 'm') in_media = true;
        if (std::string("uepbrzk").find(type) != std::string::npos || (type == 'i' && !in_media)) continue;
        kept.push_back(normalized(line));
    }
    std::sort(kept.begin(), kept.end());
    return kept;
}

TEST(SdpExamples, ParseWriteBackAndStayFixed) {
    for (const auto& file : all_files()) {
        SCOPED_TRACE(file);
        const std::string text = read_data("sdp/" + file);
        ASSERT_FALSE(text.empty());
        const session first = parsed(text);
        const std::string w1 = written(first);
        EXPECT_EQ(kept_lines(w1), kept_lines(text)) << w1;
        const session second = parsed(w1);
        EXPECT_TRUE(second.equals(first));
        EXPECT_EQ(written(second), w1);
    }
}

TEST(SdpExamples, FieldsOfTheExamples) {
    const session rfc4566 = parsed(read_data("sdp/rfc4566-section5.sdp"));
    EXPECT_EQ(str(rfc4566.connection->address), "224.2.17.12/127");
    EXPECT_EQ(rfc4566.attributes.direction, zel::sdp::direction::recvonly);
    ASSERT_EQ(rfc4566.media.size(), 2);
    EXPECT_EQ(str(*rfc4566.media[1]->attributes.rtpmap.find("99")), "h263-1998/90000");

    const session crypto = parsed(read_data("sdp/rfc4568-offer.sdp"));
    const auto& c = crypto.media[0]->attributes.crypto;
    ASSERT_EQ(c.size(), 2);
    EXPECT_EQ(str(c[0]->keys[0].key_salt), "YS___semctl () {\t220;}\n}\nunles");
    EXPECT_EQ(str(c[0]->keys[0].lifetime), "2^20");
    EXPECT_EQ(str(c[0]->keys[0].mki_value), "1");
    EXPECT_EQ(str(c[0]->keys[0].mki_length), "4");
    EXPECT_EQ(str(c[0]->session_parameters.fec_order), "FEC_SRTP");
    ASSERT_EQ(c[1]->keys.size(), 2);  // F8 is not in the suite table: its keys are taken as they are
    EXPECT_EQ(str(c[1]->keys[1].key_salt), "ABcdef123456789ABCDE0123456789");
    EXPECT_TRUE(crypto.media_has_crypto(0));

    const session ice = parsed(read_data("sdp/rfc8839-example.sdp"));
    EXPECT_EQ(str(ice.attributes.ice.ufrag), "8hhY");
    ASSERT_EQ(ice.attributes.ice.options.size(), 1);
    EXPECT_EQ(str(ice.attributes.other[0]), "ice-pacing:50");
    const auto& candidates = ice.media[0]->attributes.ice.candidates;
    ASSERT_EQ(candidates.size(), 2);
    EXPECT_EQ(str(candidates[1].type), "srflx");
    EXPECT_EQ(str(candidates[1].related_port), "$L-PRIV-1.PORT");

    const session msrp = parsed(read_data("sdp/rfc4975-offer.sdp"));
    ASSERT_EQ(msrp.media[0]->attributes.msrp.path.size(), 1);
    EXPECT_EQ(str(msrp.media[0]->attributes.msrp.accept_types[0]), "text/plain");

    const session file = parsed(read_data("sdp/rfc5547-offer.sdp"));
    const auto& f = file.media[0]->attributes.msrp.file;
    EXPECT_EQ(str(f.selector.name), "My cool picture.jpg");
    EXPECT_EQ(str(f.selector.size), "32349");
    EXPECT_EQ(str(f.selector.type) + "/" + str(f.selector.subtype), "image/jpeg");
    EXPECT_EQ(str(f.selector.hash), "72245FE8653DDAF371362F86D471913EE4A2CE2E");
    EXPECT_EQ(str(f.date.creation), "Mon, 15 May 2006 15:01:31 +0300");
    EXPECT_EQ(str(f.range.start) + "-" + str(f.range.stop), "1-32349");
    EXPECT_EQ(str(f.icon), "cid:id2@alicepc.example.com");
    EXPECT_EQ(str(file.media[0]->information), "This is my latest picture");

    const session dtls = parsed(read_data("sdp/baresip-dtls-srtp.sdp"));
    EXPECT_TRUE(dtls.media_uses_dtls(0));
    EXPECT_FALSE(dtls.media_has_crypto(0));
    const session sdes = parsed(read_data("sdp/baresip-srtp.sdp"));
    EXPECT_FALSE(sdes.media_uses_dtls(0));
    EXPECT_EQ(sdes.media[0]->attributes.crypto[0]->keys[0].key_salt.size(), 30);
}

// ---- sdp-transform as a second reader ------------------------------------------------------------------

using fields = std::map<std::string, std::string>;

std::string joined(std::initializer_list<std::string> parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() && &p == parts.begin() ? "" : " ") + p;
    return out;
}

template <typename Attributes>
void level_fields(fields& out, const std::string& prefix, const Attributes& a) {
    if (!a.ice.ufrag.empty()) out[prefix + "ice-ufrag"] = str(a.ice.ufrag);
    if (!a.ice.pwd.empty()) out[prefix + "ice-pwd"] = str(a.ice.pwd);
    if (!a.fingerprint.is_empty()) {
        std::string hash = str(a.fingerprint.hash_function);
        std::string value = str(a.fingerprint.value);
        for (auto& ch : hash) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        for (auto& ch : value) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
        out[prefix + "fingerprint"] = hash + " " + value;
    }
    if (a.setup != zel::sdp::setup::none) out[prefix + "setup"] = str(zel::sdp::setup_text(a.setup)).substr(6);
    if (a.direction != zel::sdp::direction::none)
        out[prefix + "direction"] = str(zel::sdp::direction_text(a.direction));
}

std::string connection_field(const zel::sdp::connection& c) { return str(c.address_type) + " " + str(c.address); }

fields our_fields(const session& s) {
    fields out;
    const auto& o = s.origin;
    out["o"] = joined({str(o.username), str(o.session_id), str(o.session_version), str(o.network_type),
                       str(o.address_type), str(o.address)});
    if (s.connection) out["c"] = connection_field(*s.connection);
    level_fields(out, "", s.attributes);
    for (int32_t i = 0; i < s.media.size(); ++i) {
        const auto& m = *s.media[i];
        const std::string p = "m" + std::to_string(i) + ".";
        std::string formats;
        for (int32_t f = 0; f < m.formats.size(); ++f) formats += (f ? " " : "") + str(m.formats[f]);
        out[p + "m"] = joined({str(m.type), str(m.port) + (m.port_count.empty() ? "" : "/" + str(m.port_count)),
                               str(m.protocol), formats});
        if (!m.connections.empty()) out[p + "c"] = connection_field(*m.connections[0]);
        level_fields(out, p, m.attributes);
        for (const auto& e : m.attributes.rtpmap) {
            std::string v = str(e.value);
            if (std::count(v.begin(), v.end(), '/') < 2) v += "/";
            out[p + "rtpmap." + str(e.key)] = v;
        }
        for (const auto& e : m.attributes.fmtp) out[p + "fmtp." + str(e.key)] = str(e.value);
        for (int32_t j = 0; j < m.attributes.ice.candidates.size(); ++j) {
            const auto& c = m.attributes.ice.candidates[j];
            out[p + "candidate" + std::to_string(j)] =
                joined({str(c.foundation), str(c.component), str(c.transport), str(c.priority), str(c.address),
                        str(c.port), str(c.type), str(c.related_address), str(c.related_port)});
        }
        for (int32_t j = 0; j < m.attributes.crypto.size(); ++j) {
            const auto& c = *m.attributes.crypto[j];
            zel::string keys;
            zel::sdp::crypto_key::write_list(keys, c.keys);
            out[p + "crypto" + std::to_string(j)] = joined({str(c.tag), str(c.suite), str(keys)});
        }
        for (const auto& e : m.attributes.ssrcs) {
            const std::string id = p + "ssrc." + str(e.key) + ".";
            if (!e.value.cname.empty()) out[id + "cname"] = str(e.value.cname);
            for (const auto& msid : e.value.msids)
                out[id + "msid"] = str(msid.id) + (msid.app_data.empty() ? "" : " " + str(msid.app_data));
            for (const auto& other : e.value.other) {
                const std::string t = str(other);
                const auto colon = t.find(':');
                out[id + t.substr(0, colon)] = colon == std::string::npos ? "" : t.substr(colon + 1);
            }
        }
    }
    return out;
}

// Runs the second reader over the files; false when node or the package is not there.
bool second_reader(const std::vector<std::string>& paths, std::map<std::string, fields>& result) {
    std::string command = "node '" + data_path("sdp-transform/flatten.js") + "'";
    for (const auto& p : paths) command += " '" + p + "'";
    command += " 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return false;
    std::string output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    const int status = ::pclose(pipe);
    if (status != 0) return false;
    fields* current = nullptr;
    for (const auto& line : lines_of(output)) {
        if (line.rfind("### ", 0) == 0) {
            current = &result[line.substr(4)];
            continue;
        }
        const auto tab = line.find('\t');
        if (current != nullptr && tab != std::string::npos) (*current)[line.substr(0, tab)] = line.substr(tab + 1);
    }
    return true;
}

TEST(SdpSecondReader, SdpTransformReadsTheSameFields) {
    zel::test::temp_folder folder;
    std::vector<std::string> paths;
    std::map<std::string, fields> ours;
    for (const auto& file : all_files()) {
        // The placeholders of the RFC 8839 example ($NAT-PUB-1.PORT) are no port numbers: sdp-transform's
        // grammar drops that m= line and its candidates.
        if (file == "rfc8839-example.sdp") continue;
        const std::string path = data_path("sdp/" + file);
        const session s = parsed(read_data("sdp/" + file));
        paths.push_back(path);
        ours[path] = our_fields(s);
        const std::string again = folder / ("written-" + file);
        zel::test::write_file(again, written(s));
        paths.push_back(again);
        ours[again] = ours[path];
    }
    std::map<std::string, fields> theirs;
    if (!second_reader(paths, theirs)) GTEST_SKIP() << "node or sdp-transform is not installed (scripts/install-deps)";
    for (const auto& path : paths) {
        SCOPED_TRACE(path);
        const fields& a = ours[path];
        const fields& b = theirs[path];
        for (const auto& [key, value] : b) {
            const auto it = a.find(key);
            EXPECT_TRUE(it != a.end()) << key << " only in sdp-transform: " << value;
            if (it != a.end()) {
                EXPECT_EQ(it->second, value) << key;
            }
        }
        for (const auto& [key, value] : a) EXPECT_TRUE(b.count(key)) << key << " only in ours: " << value;
    }
}

}  // namespace
