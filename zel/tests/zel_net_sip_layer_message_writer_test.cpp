#include "zel_net_sip_layer_message_writer.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_parser.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer::message;

stable_array<char> text(const char* t) { return stable_array<char>::intern(t); }
std::string attr(const xml::tree& t, const char* name) { return std::string(std::string_view(attribute(t, name))); }

std::string written(const xml::tree& message) {
    string out;
    serialize(out, message, nullptr);
    return std::string(std::string_view(out));
}

// The message of a complete text fed as one datagram.
auto_ptr<xml::tree> parsed(std::string_view bytes) {
    parser p(parser::mode::datagram);
    parser::queue q;
    p.feed(q, bytes.data(), static_cast<int32_t>(bytes.size()));
    if (q.empty()) return nullptr;
    return std::move(q.front()->message);
}

TEST(SipMessageWriter, RequestWithoutBody) {
    xml::tree request(text("Request"));
    request.attributes.find_or_insert("method").value = text("OPTIONS");
    request.attributes.find_or_insert("uri").value = text("sip:h");
    request.nodes.add(text("Headers")).nodes.add_with_data(text("Call-ID"), text("x"));
    EXPECT_EQ(written(request), "OPTIONS sip:h SIP/2.0\r\nCall-ID: x\r\nContent-Length: 0\r\n\r\n");
}

TEST(SipMessageWriter, ResponseWithBodyAndVersionIgnored) {
    xml::tree response(text("Response"));
    response.attributes.find_or_insert("code").value = text("486");
    response.attributes.find_or_insert("phrase").value = text("Busy Here");
    response.attributes.find_or_insert("version").value = text("SIP/3.0");
    response.nodes.add_with_data(text("Body"), text("a\r\n"));
    EXPECT_EQ(written(response), "SIP/2.0 486 Busy Here\r\nContent-Length: 3\r\n\r\na\r\n");
    // A body of 5 bytes without a Content-Length node is written with its length.
    response.nodes[0]->data = text("12345");
    EXPECT_NE(written(response).find("Content-Length: 5\r\n\r\n12345"), std::string::npos);
}

TEST(SipMessageWriter, StartLineValuesCannotAddLines) {
    xml::tree response(text("Response"));
    ASSERT_TRUE(parse_status_line(response, "SIP/2.0 404 Not%0D%0AFound"));
    EXPECT_EQ(attr(response, "phrase"), "Not\r\nFound");
    EXPECT_EQ(written(response), "SIP/2.0 404 Not  Found\r\nContent-Length: 0\r\n\r\n");

    xml::tree request(text("Request"));
    request.attributes.find_or_insert("method").value = text("INVITE\r\nX: 1");
    request.attributes.find_or_insert("uri").value = text("sip:h\n");
    EXPECT_EQ(written(request), "INVITE  X: 1 sip:h  SIP/2.0\r\nContent-Length: 0\r\n\r\n");
    // Bodies stay byte for byte.
    request.nodes.add_with_data(text("Body"), text("\r\n\n"));
    EXPECT_NE(written(request).find("Content-Length: 3\r\n\r\n\r\n\n"), std::string::npos);
}

TEST(SipMessageWriter, ReasonPhraseReadsBackAsStored) {
    // The reader decodes escapes, so the writer escapes "%": '%252541' read as '%2541' stays '%2541'.
    for (const char* phrase : {"%2541", "100% sure", "%", "Not Found"}) {
        xml::tree response(text("Response"));
        response.attributes.find_or_insert("code").value = text("200");
        response.attributes.find_or_insert("phrase").value = text(phrase);
        const std::string once = written(response);
        auto_ptr<xml::tree> back = parsed(once);
        ASSERT_NE(back, nullptr) << phrase;
        EXPECT_EQ(attr(*back, "phrase"), phrase) << once;
    }
    xml::tree response(text("Response"));
    response.attributes.find_or_insert("code").value = text("200");
    response.attributes.find_or_insert("phrase").value = text("100% sure");
    EXPECT_EQ(written(response), "SIP/2.0 200 100%25 sure\r\nContent-Length: 0\r\n\r\n");
}

TEST(SipMessageWriter, RequestLines) {
    const struct {
        const char* line;
        bool ok;
        const char* method;
        const char* uri;
        const char* version;
    } cases[] = {{"INVITE sip:a@h SIP/2.0", true, "INVITE", "sip:a@h", "SIP/2.0"},
                 {"INVITE sip:a@h", false, "", "", ""},
                 {"INVITE  SIP/2.0", true, "INVITE", "", "SIP/2.0"},
                 {"X y z w", true, "X", "y", "z w"},
                 {"INVITE", false, "", "", ""}};
    for (const auto& c : cases) {
        xml::tree root(text("Request"));
        EXPECT_EQ(parse_request_line(root, c.line), c.ok) << c.line;
        if (!c.ok) {
            EXPECT_TRUE(root.attributes.empty());
            continue;
        }
        EXPECT_EQ(attr(root, "method"), c.method);
        EXPECT_EQ(attr(root, "uri"), c.uri);
        EXPECT_EQ(attr(root, "version"), c.version);
    }
}

TEST(SipMessageWriter, StatusLines) {
    const struct {
        const char* line;
        bool ok;
        const char* code;
        const char* phrase;
    } cases[] = {{"SIP/2.0 200 OK", true, "200", "OK"},
                 {"SIP/2.0 200 ", true, "200", ""},
                 {"SIP/2.0 404 Not%20Found", true, "404", "Not Found"},
                 {"SIP/2.0 200", false, "", ""},
                 {"SIP/2.0 20x OK", false, "", ""},
                 {"SIP/2.0 2000 OK", false, "", ""},
                 {"SIPX 200 OK", false, "", ""},
                 {"sip/2.0 200 OK", false, "", ""}};
    for (const auto& c : cases) {
        xml::tree root(text("Response"));
        EXPECT_EQ(parse_status_line(root, c.line), c.ok) << c.line;
        if (!c.ok) continue;
        EXPECT_EQ(attr(root, "code"), c.code);
        EXPECT_EQ(attr(root, "phrase"), c.phrase);
        EXPECT_EQ(attr(root, "version"), "SIP/2.0");
    }
}

TEST(SipMessageWriter, StoredContentLengthGivesWayToTheBodysOwn) {
    // A parsed message keeps its Content-Length; written again, with its body changed or not, it carries
    // one Content-Length line, the body's.
    const struct {
        const char* text;
        const char* body;
        const char* expected;
    } cases[] = {
        {"OPTIONS sip:h SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 0\r\n\r\n", nullptr,
         "OPTIONS sip:h SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 0\r\n\r\n"},
        {"MESSAGE sip:h SIP/2.0\r\nl: 2\r\nCall-ID: 1\r\n\r\nhi", "hello",
         "MESSAGE sip:h SIP/2.0\r\nCall-ID: 1\r\nContent-Length: 5\r\n\r\nhello"},
    };
    for (const auto& c : cases) {
        auto_ptr<xml::tree> m = parsed(c.text);
        ASSERT_NE(m, nullptr) << c.text;
        if (c.body != nullptr) get_or_add(*m, names().body).data = text(c.body);
        EXPECT_EQ(written(*m), c.expected);
    }
}

TEST(SipMessageWriter, EmptyListsAndHeaderOrder) {
    auto_ptr<xml::tree> m = parsed("OPTIONS sip:h SIP/2.0\r\nSupported:\r\nCall-ID: 1\r\nContent-Length: 0\r\n\r\n");
    ASSERT_NE(m, nullptr);
    xml::tree& headers = *m->nodes[0];
    headers.nodes.remove_named("Content-Length");
    headers.nodes.add(text("Contact-List"));
    EXPECT_EQ(written(*m), "OPTIONS sip:h SIP/2.0\r\nSupported: \r\nCall-ID: 1\r\nContent-Length: 0\r\n\r\n");
}

const char invite[] =
    "INVITE sip:b@h SIP/2.0\r\n"
    "Via: SIP/2.0/UDP 10.0.0.1:5070;rport=6000;received=192.0.2.7;branch=z9hG4bK1\r\n"
    "Via: SIP/2.0/UDP proxy;branch=z9hG4bK0\r\n"
    "Max-Forwards: 69\r\n"
    "To: <sip:b@h>\r\n"
    "From: <sip:a@h>;tag=f\r\n"
    "Call-ID: c1\r\n"
    "CSeq: 7 INVITE\r\n"
    "Route: <sip:p1;lr>, <sip:p2;lr>\r\n"
    "Timestamp: 54\r\n"
    "Content-Length: 0\r\n\r\n";

TEST(SipMessageBuilders, ResponseOverUdpFollowsTheTopVia) {
    auto_ptr<xml::tree> request = parsed(invite);
    ASSERT_NE(request, nullptr);
    request->attributes.find_or_insert("transport").value = text("udp");
    auto_ptr<xml::tree> response = make_response("180", "Ringing", *request);
    EXPECT_EQ(attr(*response, "host"), "192.0.2.7");
    EXPECT_EQ(attr(*response, "port"), "6000");
    EXPECT_EQ(attr(*response, "transport"), "udp");
    const xml::tree& headers = child(*response, "Headers");
    ASSERT_EQ(headers.nodes.size(), 5);
    const char* order[] = {"From", "Call-ID", "CSeq", "Via-List", "To"};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(headers.nodes[i]->name, order[i]);
    EXPECT_EQ(child(headers, "Via-List").nodes.size(), 2);

    // maddr wins over received; present-but-empty counts as present.
    xml::tree& via = *child(*request->nodes[0], "Via-List").nodes[0];
    via.nodes[0]->attributes.find_or_insert("maddr").value = text("239.1.1.1");
    EXPECT_EQ(attr(*make_response("200", "OK", *request), "host"), "239.1.1.1");
    via.nodes[0]->attributes.find_or_insert("rport").value = stable_array<char>();
    EXPECT_EQ(attr(*make_response("200", "OK", *request), "port"), "");

    auto_ptr<xml::tree> bare = parsed("OPTIONS sip:h SIP/2.0\r\nVia: SIP/2.0/UDP h\r\nContent-Length: 0\r\n\r\n");
    bare->attributes.find_or_insert("transport").value = text("udp");
    auto_ptr<xml::tree> r = make_response("200", "OK", *bare);
    EXPECT_EQ(attr(*r, "host"), "h");
    EXPECT_EQ(attr(*r, "port"), "5060");
}

TEST(SipMessageBuilders, ResponseOverAStreamGoesBackOnTheConnection) {
    auto_ptr<xml::tree> request = parsed(invite);
    request->attributes.find_or_insert("transport").value = text("tcp");
    request->attributes.find_or_insert("host").value = text("198.51.100.1");
    request->attributes.find_or_insert("port").value = text("40000");
    request->attributes.find_or_insert("host-name").value = text("peer.example");
    auto_ptr<xml::tree> response = make_response("200", "OK", *request);
    EXPECT_EQ(attr(*response, "host"), "198.51.100.1");
    EXPECT_EQ(attr(*response, "port"), "40000");
    EXPECT_EQ(attr(*response, "host-name"), "peer.example");
    EXPECT_EQ(attr(*response, "transport"), "tcp");
}

TEST(SipMessageBuilders, TryingCarriesTheTimestampAfterTo) {
    auto_ptr<xml::tree> request = parsed(invite);
    auto_ptr<xml::tree> trying = make_trying(*request);
    EXPECT_EQ(attr(*trying, "code"), "100");
    EXPECT_EQ(attr(*trying, "phrase"), "Trying");
    const std::string text = written(*trying);
    EXPECT_NE(text.find("To: <sip:b@h>\r\nTimestamp: 54\r\n"), std::string::npos) << text;
}

TEST(SipMessageBuilders, AckForAFailureResponse) {
    auto_ptr<xml::tree> request = parsed(invite);
    request->attributes.find_or_insert("host").value = text("10.0.0.9");
    auto_ptr<xml::tree> response =
        parsed("SIP/2.0 486 Busy Here\r\nTo: <sip:b@h>;tag=t\r\nCSeq: 7 INVITE\r\nContent-Length: 0\r\n\r\n");
    response->attributes.find_or_insert("transport").value = text("udp");
    auto_ptr<xml::tree> ack = make_ack(*request, *response);
    EXPECT_EQ(attr(*ack, "method"), "ACK");
    EXPECT_EQ(attr(*ack, "version"), "SIP/2.0");
    EXPECT_EQ(attr(*ack, "uri"), "sip:b@h");
    EXPECT_EQ(attr(*ack, "host"), "10.0.0.9");
    EXPECT_EQ(attr(*ack, "transport"), "udp");
    EXPECT_EQ(written(*ack),
              "ACK sip:b@h SIP/2.0\r\n"
              "Max-Forwards: 70\r\n"
              "Call-ID: c1\r\n"
              "From: <sip:a@h>;tag=f\r\n"
              "To: <sip:b@h>;tag=t\r\n"
              "Via: SIP/2.0/UDP 10.0.0.1:5070;rport=6000;received=192.0.2.7;branch=z9hG4bK1\r\n"
              "CSeq: 7 ACK\r\n"
              "Route: <sip:p1;lr>\r\n"
              "Route: <sip:p2;lr>\r\n"
              "Content-Length: 0\r\n\r\n");
}

}  // namespace
