// The SDP text: what the reader accepts and refuses, what each attribute does to the model, and the
// line order and forms of the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/sdp_test_support.h"
#include "zel_sdp.h"

namespace {

using namespace zel_sdp_test;
using zel::sdp::session;

const std::string head = "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nt=0 0\r\n";

bool parses(const std::string& text) {
    session s;
    return session::parse(s, zel::array_const_ref<char>(text));
}

TEST(SdpReader, OrderAndShapeOfTheLines) {
    const struct {
        const char* text;
        bool ok;
    } cases[] = {
        {"", false},
        {"\r\n", true},
        {"\n", true},
        {"\r\n\r\n", true},
        {"v=0", true},
        {"V=0", false},
        {" v=0", false},
        {"x=0", false},
        {"v", false},
        {"v0\r\n", false},
        {"v=0 1\r\n", false},
        {"v=0\no=a b c d e\n", false},
        {"v=0\no=a b c d e f g\n", false},
        {"v=0\no=a b c d e f\ns=x y\n", true},
        {"v=0\no=a b c d e f\ns=x\nt=0 0", true},
        {"v=0\ro=a b c d e f\rs=x\rt=0 0\r", true},
        {"v=0\n\n\no=a b c d e f\n\ns=x\n", true},
        {"v=0\no=a b c d e f\ns=x\nc=IN IP4 a\nc=IN IP4 b\nt=0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\nb=AS:1\nc=IN IP4 a\nt=0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\nc=IN IP4\nt=0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\nc=IN IP4 a b\nt=0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\na=foo\nt=0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\np=1\ne=2\nt=0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\ni=1\ni=2\nt=0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\ni\nu\ne\np\nb\nb\nt=0 0\nr\nr\nz\nk\na=x\n", true},
        {"v=0\no=a b c d e f\ns=x\nt=0\n", false},
        {"v=0\no=a b c d e f\ns=x\nt=0 0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\nt=0 0\nT=0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\nt=0 0\nm=audio 1 RTP/AVP\n", false},
        {"v=0\no=a b c d e f\ns=x\nt=0 0\nm=audio 1 RTP/AVP \n", true},
        {"v=0\no=a b c d e f\ns=x\nt=0 0\nm=audio 1 RTP/AVP 0\nc=IN IP4 a\ni=x\n", false},
        {"v=0\no=a b c d e f\ns=x\nt=0 0\nm=audio 1 RTP/AVP 0\ni=x\nc=IN IP4 a\nc=IN IP4 b\nb=x\nk=y\na=z\n", true},
        {"v=0\no=a b c d e f\ns=x\nt=0 0\nm=audio 1 RTP/AVP 0\nk=y\nb=x\n", false},
        {"v=0\no=a b c d e f\ns=x\nt=0 0\nm=audio 1 RTP/AVP 0\nt=0 0\n", false},
        {"v=0\no=a b c d e f\ns=x\nt=0 0\nm=audio 1 RTP/AVP 0\nm=video 2 RTP/AVP 0\n", true},
        {"v=0\no=a b c d e f\ns=x\nm=audio 1 RTP/AVP 0\n", false},  // media without a timing
        {"v=0\no=a b c d e f\ns=x\nt=0 0\nm=audio 1 RTP/AVP 0\nv=0\n", false},
    };
    for (const auto& c : cases) EXPECT_EQ(parses(c.text), c.ok) << c.text;
}

TEST(SdpReader, FieldsOfTheFixedLines) {
    const session s = parsed(
        "v=0\no=  1 IN IP4 host\ns= a  b \nc=IN IP4 224.2.1.1/127\nt=1 2\nt=3 4\n"
        "m=audio 5000/2 RTP/AVP 0  8 \ni=title\nc=IN IP4 a\nc=IN IP4 b\n");
    EXPECT_EQ(str(s.origin.username), "");
    EXPECT_EQ(str(s.origin.session_id), "");
    EXPECT_EQ(str(s.origin.session_version), "1");
    EXPECT_EQ(str(s.origin.address), "host");
    EXPECT_EQ(str(s.name), " a  b ");
    EXPECT_EQ(str(s.connection->address), "224.2.1.1/127");
    ASSERT_EQ(s.timings.size(), 2);
    EXPECT_EQ(str(s.timings[1]->stop), "4");
    const auto& m = *s.media[0];
    EXPECT_EQ(str(m.port), "5000");
    EXPECT_EQ(str(m.port_count), "2");
    ASSERT_EQ(m.formats.size(), 4);
    EXPECT_EQ(str(m.formats[0]) + "|" + str(m.formats[1]) + "|" + str(m.formats[2]) + "|" + str(m.formats[3]), "0||8|");
    EXPECT_EQ(str(m.information), "title");
    ASSERT_EQ(m.connections.size(), 2);
    EXPECT_EQ(str(m.connections[1]->address), "b");
    EXPECT_TRUE(parsed("v=0\r\no=a b c d e f\r\ns=x\r\nt=0 0\r\nm=audio 1 RTP/AVP 0\r\n").media[0]->port_count.empty());
}

TEST(SdpReader, AFailedParseLeavesTheTargetAsItWas) {
    session target = parsed(read_data("sdp/typical-offer.sdp"));
    const session before(target);
    const std::string text = read_data("sdp/baresip-ice.sdp") + "X=late failure\r\n";
    EXPECT_FALSE(session::parse(target, zel::array_const_ref<char>(text)));
    EXPECT_TRUE(target.equals(before));
}

TEST(SdpReader, TextsOverSixtyFourKibibytesAreRefused) {
    const std::string prefix = head + "a=x-pad:";
    for (const int32_t size : {65536, 65537}) {
        const std::string text = prefix + std::string(static_cast<size_t>(size) - prefix.size() - 2, 'x') + "\r\n";
        ASSERT_EQ(static_cast<int32_t>(text.size()), size);
        session target = parsed(head);
        const session before(target);
        const bool ok = session::parse(target, zel::array_const_ref<char>(text));
        EXPECT_EQ(ok, size <= session::max_text_size) << size;
        if (ok) {
            EXPECT_EQ(target.attributes.other[0].size(), size - 4 - static_cast<int32_t>(head.size()) + 2 - 2);
        } else {
            EXPECT_TRUE(target.equals(before));
        }
    }
}

// The a= lines written for a description read from the head, the session lines, one audio media and
// its lines: how each attribute was taken, dropped or kept.
std::vector<std::string> attribute_lines(const std::string& session_lines, const std::string& media_lines,
                                         const char* protocol = "RTP/AVP") {
    const session s = parsed(head + crlf(session_lines) + "m=audio 1 " + protocol + " 0\r\n" + crlf(media_lines));
    std::vector<std::string> out;
    std::string line;
    for (char c : written(s)) {
        if (c == '\n') {
            if (line.rfind("a=", 0) == 0) out.push_back(line);
            line.clear();
        } else if (c != '\r') {
            line.push_back(c);
        }
    }
    return out;
}

using lines = std::vector<std::string>;

TEST(SdpAttributes, SessionLevelHandlers) {
    const struct {
        const char* in;
        lines out;
    } cases[] = {
        {"a=ice-ufrag: ab \n", {"a=ice-ufrag: ab "}},
        {"a=ice-pwd: p\n", {"a=ice-pwd: p"}},
        {"a=ice-options: a  b\n", {"a=ice-options:a  b"}},
        {"a=ice-options:a\na=ice-options:b c\n", {"a=ice-options:b c"}},
        {"a=ice-lite\n", {"a=ice-lite"}},
        {"a=ice-lite \n", {"a=ice-lite "}},
        {"a=group:BUNDLE\n", {}},
        {"a=group:BUNDLE \n", {"a=group:BUNDLE "}},
        {"a=group:BUNDLE a b\na=group:bundle c\n", {"a=group:BUNDLE c"}},
        {"a=group:LS a\na=group:BUNDLE b\n", {"a=group:BUNDLE b", "a=group:LS a"}},
        {"a=msid-semantic:WMS\n", {"a=msid-semantic:WMS"}},
        {"a=msid-semantic: WMS s1 s2\n", {"a=msid-semantic:WMS s1 s2"}},
        {"a=SendRecv\n", {"a=sendrecv"}},
        {"a=sendrecv \n", {"a=sendrecv "}},
        {"a=setup:ACTPASS\n", {"a=setup:actpass"}},
        {"a=setup: actpass\n", {"a=setup: actpass"}},
        {"a=fingerprint:sha-256 0a:1b\n", {"a=fingerprint:sha-256 0A:1B"}},
        {"a=fingerprint:sha-256 0A-1B\n", {"a=fingerprint:sha-256 0A:1B"}},
        {"a=fingerprint:sha-256 0A:1\n", {}},
        {"a=fingerprint:sha-256 AA\na=fingerprint: BB\n", {"a=fingerprint:sha-256 AA"}},
        {"a=rtpmap:0 PCMU/8000\n", {"a=rtpmap:0 PCMU/8000"}},  // a media attribute at session level
        {"a=x-one\na=x-two\n", {"a=x-one", "a=x-two"}},
    };
    for (const auto& c : cases) EXPECT_EQ(attribute_lines(c.in, ""), c.out) << c.in;
}

TEST(SdpAttributes, MediaLevelHandlers) {
    const struct {
        const char* in;
        lines out;
    } cases[] = {
        {"a=fmtp:96 a=1\na=fmtp:96 b=2\n", {"a=fmtp:96 b=2"}},
        {"a=fmtp:96 a\na=fmtp:101 b\na=fmtp:0 c\n", {"a=fmtp:0 c", "a=fmtp:101 b", "a=fmtp:96 a"}},
        {"a=fmtp:96\n", {}},
        {"a=fmtp:96  x \n", {"a=fmtp:96  x "}},
        {"a=rtpmap:8 PCMA/8000\na=rtpmap:0 PCMU/8000\na=rtpmap:101 telephone-event/8000\n",
         {"a=rtpmap:0 PCMU/8000", "a=rtpmap:101 telephone-event/8000", "a=rtpmap:8 PCMA/8000"}},
        {"a=rtcp:9\n", {"a=rtcp:9"}},
        {"a=rtcp:9 IN IP4 a\n", {"a=rtcp:9 IN IP4 a"}},
        {"a=rtcp:9 IN\n", {}},
        {"a=rtcp:9 IN IP4\n", {}},
        {"a=rtcp:9 IN  a\n", {}},
        {"a=rtcp:\n", {}},
        {"a=rtcp-mux\n", {"a=rtcp-mux"}},
        {"a=rtcp-mux \n", {"a=rtcp-mux "}},
        {"a=remote-candidates:1 a 1 2 b 2\n", {"a=remote-candidates:1 a 1 2 b 2"}},
        {"a=remote-candidates:1 a 1 2\n", {}},
        {"a=remote-candidates:\n", {}},
        {"a=legacy-candidate:1 2 3 4 5 6 7 8 9 10\n", {"a=legacy-candidate:1 2 3 4 5 6 7 8 9 10"}},
        {"a=legacy-candidate:1 2 3 4 5 6 7 8 9\n", {}},
        {"a=legacy-candidate:1 2 3 4 5 6 7 8 9 10 11\n", {}},
        {"a=candidate:1 1 UDP 2130706431 10.0.0.1 5000 typ host raddr 10.0.0.2 rport 9 generation 0\n",
         {"a=candidate:1 1 UDP 2130706431 10.0.0.1 5000 typ host raddr 10.0.0.2 rport 9 generation 0"}},
        {"a=candidate: 1 1 UDP 2130706431 10.0.0.1 5000 typ host\n", {}},
        {"a=candidate:1 1 UDP 2130706431 10.0.0.1 5000 type host\n", {}},
        {"a=candidate:1 1 UDP 1 h 5 typ host a 1 a 2 b\n", {"a=candidate:1 1 UDP 1 h 5 typ host a 2"}},
        {"a=ice-mismatch\n", {"a=ice-mismatch"}},
        {"a=ptime:20\na=maxptime:40\na=mid:audio\n", {"a=ptime:20", "a=maxptime:40", "a=mid:audio"}},
        {"a=msid:s2 t\na=msid:s1\na=msid:s2 u\n", {"a=msid:s1", "a=msid:s2 u"}},
        {"a=ssrc:2 cname:x\na=ssrc:1 label:y\na=ssrc-group:FID 2 3\n",
         {"a=ssrc-group:FID 2 3", "a=ssrc:2 cname:x", "a=ssrc:1 label:y"}},
        {"a=ssrc:1 msid:s t\na=ssrc:1 msid:r\n", {"a=ssrc:1 msid:r", "a=ssrc:1 msid:s t"}},
        {"a=ssrc:1\n", {}},
        {"a=accept-types:text/plain\n", {"a=accept-types:text/plain"}},
        {"a=group:BUNDLE a\n", {"a=group:BUNDLE a"}},  // a session attribute in a media
        {"a=inactive\na=setup:holdconn\n", {"a=inactive", "a=setup:holdconn"}},
        {"a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAA!\n", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(attribute_lines("", c.in), c.out) << c.in;
}

TEST(SdpAttributes, MsrpNamesOnlyInMsrpMedia) {
    EXPECT_EQ(attribute_lines("",
                              "a=path:msrp://a:1/x;tcp  msrp://b:2/y;tcp\na=accept-types:text/plain *\n"
                              "a=accept-wrapped-types:*\n",
                              "TCP/MSRP"),
              (lines{"a=path:msrp://a:1/x;tcp  msrp://b:2/y;tcp", "a=accept-types:text/plain *",
                     "a=accept-wrapped-types:*"}));
    const session s = parsed(head + "m=message 1 TCP/TLS/MSRP *\r\na=accept-types:a b\r\na=accept-types:c\r\n");
    ASSERT_EQ(s.media[0]->attributes.msrp.accept_types.size(), 1);
    EXPECT_EQ(str(s.media[0]->attributes.msrp.accept_types[0]), "c");
    EXPECT_EQ(attribute_lines("", "a=path:x\n", "TCP/msrp"), (lines{"a=path:x"}));
    EXPECT_TRUE(parsed(head + "m=message 1 TCP/msrp *\r\na=path:x\r\n").media[0]->attributes.msrp.path.empty());
}

TEST(SdpAttributes, ValuesKeptInTheModel) {
    const session s = parsed(head +
                             "m=audio 1 RTP/AVP 0\r\na=ssrc:7 cname:  c\r\na=ssrc:8 cname:\r\n"
                             "a=ssrc:9 label:x y\r\na=ice-ufrag: u \r\na=rtcp:9 IN IP4 a\r\na=rtcp:10\r\n");
    const auto& a = s.media[0]->attributes;
    EXPECT_EQ(str(a.ssrcs.find("7")->cname), "c");
    ASSERT_NE(a.ssrcs.find("8"), nullptr);
    EXPECT_TRUE(a.ssrcs.find("8")->cname.empty());
    EXPECT_EQ(str(a.ssrcs.find("9")->other[0]), "label:x y");
    EXPECT_EQ(str(a.ice.ufrag), " u ");
    EXPECT_EQ(str(a.rtcp.port), "10");
    ASSERT_TRUE(a.rtcp.connection);  // a one-part line keeps the address of an earlier line
    EXPECT_EQ(str(a.rtcp.connection->address), "a");
    const auto c = parsed(head +
                          "m=audio 1 RTP/AVP 0\r\na=candidate:1 1 UDP 2 h 5 typ host raddr r rport 9 "
                          "generation 0\r\n")
                       .media[0]
                       ->attributes.ice.candidates[0];
    EXPECT_EQ(str(c.type), "host");
    EXPECT_EQ(str(c.related_address), "r");
    EXPECT_EQ(str(c.related_port), "9");
    ASSERT_EQ(c.extensions.size(), 1);
    EXPECT_EQ(str(c.extensions[0].name), "generation");
    EXPECT_EQ(str(c.extensions[0].value), "0");
}

TEST(SdpWriter, LineOrderAndForms) {
    EXPECT_EQ(written(session()), "v=\r\no=     \r\ns=\r\n");
    const session minimal = parsed("v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\n");
    EXPECT_EQ(written(minimal), "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\n");
    EXPECT_TRUE(parsed(written(minimal)).equals(minimal));

    // No t= line without timings: such a text with media does not parse again.
    session no_timing = parsed(head + "m=audio 1 RTP/AVP 0\r\n");
    no_timing.timings.clear();
    EXPECT_FALSE(parses(written(no_timing)));

    session s = parsed(head +
                       "a=x-session\r\na=sendonly\r\na=ice-ufrag:u\r\na=group:BUNDLE 0\r\n"
                       "m=audio 1/2 RTP/AVP 8 0 101\r\na=sendrecv\r\na=x-media\r\na=mid:0\r\n"
                       "a=rtpmap:101 telephone-event/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                       "a=rtpmap:0 PCMU/8000\r\na=ssrc:5 cname:c5\r\na=ssrc:10 cname:c10\r\n"
                       "a=ssrc:4 cname:c4\r\na=ssrc-group:FID 9 4\r\n");
    s.attributes.fingerprint.hash_function = "sha-256";
    s.attributes.fingerprint.value = "abc";
    EXPECT_EQ(written(s), head +
                              "a=group:BUNDLE 0\r\na=ice-ufrag:u\r\na=x-session\r\na=sendonly\r\n"
                              "a=fingerprint:sha-256 AB:C\r\n"
                              "m=audio 1/2 RTP/AVP 8 0 101\r\n"
                              "a=rtpmap:0 PCMU/8000\r\na=rtpmap:101 telephone-event/8000\r\na=rtpmap:8 PCMA/8000\r\n"
                              "a=mid:0\r\na=x-media\r\na=sendrecv\r\na=ssrc-group:FID 9 4\r\n"
                              "a=ssrc:4 cname:c4\r\na=ssrc:10 cname:c10\r\na=ssrc:5 cname:c5\r\n");
}

TEST(SdpWriter, LineBreaksInsideFieldsAreWrittenAsSpaces) {
    session s = parsed(head + "m=audio 1 RTP/AVP 0\r\n");
    s.name = "evil\r\na=injected";
    s.attributes.other.push_back("x-one\rx-two");
    s.attributes.ice.ufrag = "u\r\nfrag";
    auto& m = *s.media[0];
    m.attributes.ice.candidates.emplace_back();
    auto& c = m.attributes.ice.candidates[0];
    for (zel::string* f : {&c.foundation, &c.component, &c.transport, &c.priority, &c.address, &c.port, &c.type})
        *f = "1";
    c.extensions.find_or_insert("x").value = zel::stable_array<char>::intern("y\nm=video 9 RTP/AVP 0");
    m.attributes.msrp.file.disposition.value = "render\r\n";
    m.attributes.rtpmap.insert_or_assign("0", "PCMU/8000\r\na=x");
    const std::string text = written(s);
    EXPECT_EQ(text.find("\r\na=injected"), std::string::npos);
    // Ten lines, each ended by CR LF, and no other line break.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 10) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << text;
    for (size_t i = 0; i < text.size(); ++i)
        if (text[i] == '\r') {
            EXPECT_EQ(text[i + 1], '\n');
        }
    const session again = parsed(text);
    EXPECT_EQ(str(again.name), "evil  a=injected");
    EXPECT_EQ(again.media.size(), 1);
    EXPECT_EQ(str(again.attributes.other[0]), "x-one x-two");
    EXPECT_EQ(str(again.attributes.ice.ufrag), "u  frag");
    EXPECT_EQ(str(again.media[0]->attributes.ice.candidates[0].extensions[0].value), "y");
}

TEST(SdpWriter, AbsentElementsWriteNothing) {
    session s = parsed(
        "v=0\r\no=- 1 1 IN IP4 h\r\ns=-\r\nc=IN IP4 a\r\nt=0 0\r\nm=audio 1 RTP/SAVP 0\r\nc=IN IP4 b\r\n"
        "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz\r\n");
    const std::string before = written(s);
    auto& m = *s.media[0];
    m.connections.insert(0, zel::sdp::owned<zel::sdp::connection>());
    m.attributes.crypto.push_back(nullptr);
    s.timings.push_back(nullptr);
    s.media.push_back(nullptr);
    EXPECT_EQ(written(s), before);
}

}  // namespace
