#include "zel_net_sip_layer_message_headers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zel_net_sip_layer_message.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer::message;

std::string attr(const xml::tree& t, const char* name) { return std::string(std::string_view(attribute(t, name))); }

// Feeds header lines ("Name: value") through the parser table, as the message parser does.
xml::tree parse_lines(std::vector<std::string> lines) {
    xml::tree headers(stable_array<char>::intern("Headers"));
    for (const std::string& line : lines) {
        const size_t colon = line.find(':');
        const array_const_ref<char> name = trim_blanks(std::string_view(line).substr(0, colon));
        string value(trim_blanks(std::string_view(line).substr(colon + 1)));
        find_header_parser(name)(headers, name, value);
    }
    return headers;
}

std::string write(const xml::tree& headers) {
    string out;
    for (const auto& node : headers.nodes) {
        const int32_t before = out.size();
        find_header_writer(node->name)(out, *node, nullptr);
        if (out.size() != before) out.append("\r\n", 2);
    }
    return std::string(std::string_view(out));
}

std::vector<std::string> child_names(const xml::tree& t) {
    std::vector<std::string> names;
    for (const auto& c : t.nodes) names.emplace_back(std::string_view(c->name));
    return names;
}

TEST(SipHeaderTables, SizesNamesAndMatching) {
    int32_t count = 0;
    while (header_parsers[count].name != nullptr) ++count;
    EXPECT_EQ(count, 75);
    EXPECT_EQ(header_parsers[75].parse, &parse_unstructured_header);
    EXPECT_EQ(find_header_parser("CONTACT"), &parse_contact);
    EXPECT_EQ(find_header_parser("m"), &parse_contact);
    EXPECT_EQ(find_header_parser("V"), &parse_via);
    EXPECT_EQ(find_header_parser("X-Custom"), &parse_unstructured_header);
    EXPECT_EQ(find_header_parser("Contacts"), &parse_unstructured_header);
    EXPECT_EQ(canonical_header_name("user-agent"), array_const_ref<char>("User-Agent"));
    EXPECT_EQ(canonical_header_name("x-custom"), array_const_ref<char>("x-custom"));
    EXPECT_EQ(find_header_writer("via-list"), &serialize_unstructured_header);
    EXPECT_NE(find_header_writer("Via-List"), &serialize_unstructured_header);
}

TEST(SipHeaderCodecs, TokenLists) {
    xml::tree h = parse_lines({"Allow: invite, ack,bye", "u: Presence, Dialog", "Supported: timer", "Supported: timer",
                               "k: 100rel", "Require: ,x"});
    EXPECT_EQ(child_names(child(h, "Allow-List")), (std::vector<std::string>{"INVITE", "ACK", "BYE"}));
    EXPECT_EQ(child_names(child(h, "Allow-Events-List")), (std::vector<std::string>{"presence", "dialog"}));
    EXPECT_EQ(child_names(child(h, "Supported-List")), (std::vector<std::string>{"timer", "timer", "100rel"}));
    EXPECT_EQ(child_names(child(h, "Require-List")), (std::vector<std::string>{"", "x"}));
    xml::tree allow = parse_lines({"Allow: invite, ack,bye"});
    EXPECT_EQ(write(allow), "Allow: INVITE, ACK, BYE\r\n");
    xml::tree empty = parse_lines({"Supported:"});
    EXPECT_EQ(child(empty, "Supported-List").nodes.size(), 0);
    EXPECT_EQ(write(empty), "Supported: \r\n");
}

TEST(SipHeaderCodecs, Challenges) {
    xml::tree h = parse_lines({"WWW-Authenticate: Digest realm=\"a, b\", nonce=\"n\"", "WWW-Authenticate: Basic"});
    const xml::tree& list = child(h, "WWW-Authenticate-List");
    ASSERT_EQ(list.nodes.size(), 2);
    EXPECT_EQ(attr(*list.nodes[0], "method"), "Digest");
    EXPECT_EQ(attr(child(*list.nodes[0], "Params"), "realm"), "a, b");
    EXPECT_EQ(attr(child(*list.nodes[0], "Params"), "nonce"), "n");
    EXPECT_EQ(attr(*list.nodes[1], "method"), "Basic");
    EXPECT_FALSE(child(*list.nodes[1], "Params").name.empty());
    EXPECT_EQ(write(h), "WWW-Authenticate: Digest realm=a, b,nonce=n\r\nWWW-Authenticate: Basic\r\n");
}

TEST(SipHeaderCodecs, AuthenticationInfoWithoutScheme) {
    xml::tree h = parse_lines({"Authentication-Info: nextnonce=\"x\", qop=auth"});
    const xml::tree& info = child(h, "Authentication-Info");
    EXPECT_FALSE(has_attribute(info, "method"));
    EXPECT_EQ(attr(child(info, "Params"), "nextnonce"), "x");
    EXPECT_EQ(attr(child(info, "Params"), "qop"), "auth");
    EXPECT_EQ(write(h), "Authentication-Info: nextnonce=x,qop=auth\r\n");
}

TEST(SipHeaderCodecs, CredentialsWrittenWithStoredQuotes) {
    xml::tree h(stable_array<char>::intern("Headers"));
    xml::tree& element =
        h.nodes.get_or_add("Authorization-List").nodes.add(stable_array<char>::intern("Authorization"));
    element.attributes.find_or_insert("method").value = stable_array<char>::intern("Digest");
    xml::tree& params = element.nodes.get_or_add("Params");
    params.attributes.find_or_insert("username").value = stable_array<char>::intern("\"u\"");
    params.attributes.find_or_insert("realm").value = stable_array<char>::intern("\"r\"");
    EXPECT_EQ(write(h), "Authorization: Digest username=\"u\",realm=\"r\"\r\n");
}

TEST(SipHeaderCodecs, SemicolonFamily) {
    xml::tree h = parse_lines({"Content-Type: Application/SDP ; charset=UTF-8"});
    EXPECT_EQ(attr(child(h, "Content-Type"), "type"), "application/sdp");
    EXPECT_EQ(attr(child(child(h, "Content-Type"), "Params"), "charset"), "UTF-8");
    EXPECT_EQ(write(h), "Content-Type: application/sdp;charset=UTF-8\r\n");

    xml::tree two = parse_lines({"Content-Type: text/plain;a=1", "c: text/html;b=2"});
    EXPECT_EQ(attr(child(two, "Content-Type"), "type"), "text/html");
    EXPECT_EQ(child(child(two, "Content-Type"), "Params").attributes.size(), 2);

    xml::tree events = parse_lines({"Event: dialog;x=1", "Event: presence;id=7"});
    EXPECT_EQ(attr(child(events, "Event"), "package"), "presence");
    EXPECT_EQ(child(child(events, "Event"), "Params").attributes.size(), 1);
    EXPECT_EQ(attr(child(child(events, "Event"), "Params"), "id"), "7");

    xml::tree retry = parse_lines({"Retry-After: 0120 (busy);duration=60"});
    EXPECT_EQ(attr(child(retry, "Retry-After"), "seconds"), "120");
    EXPECT_EQ(attr(child(child(retry, "Retry-After"), "Params"), "duration"), "60");

    xml::tree replaces = parse_lines({"Replaces: abc@h;to-tag=1;from-tag='2'"});
    EXPECT_EQ(attr(child(replaces, "Replaces"), "call-id"), "abc@h");
    EXPECT_EQ(attr(child(child(replaces, "Replaces"), "Params"), "from-tag"), "2");

    xml::tree state = parse_lines({"Subscription-State: active;expires=60;flag"});
    EXPECT_EQ(write(state), "Subscription-State: active;expires=60;flag\r\n");
}

TEST(SipHeaderCodecs, CSeqAndRAck) {
    xml::tree h = parse_lines({"CSeq: 0042  INVITE", "RAck: 0776 001 INVITE"});
    EXPECT_EQ(child(h, "CSeq").data, "42");
    EXPECT_EQ(attr(child(h, "CSeq"), "method"), "INVITE");
    EXPECT_EQ(attr(child(h, "RAck"), "rseq"), "776");
    EXPECT_EQ(attr(child(h, "RAck"), "cseq"), "1");
    EXPECT_EQ(attr(child(h, "RAck"), "method"), "INVITE");
    EXPECT_EQ(write(h), "CSeq: 42 INVITE\r\nRAck: 776 1 INVITE\r\n");

    xml::tree refused(stable_array<char>::intern("Headers"));
    string cseq("42");
    EXPECT_FALSE(parse_cseq(refused, "CSeq", cseq));
    string rack("776 1");
    EXPECT_FALSE(parse_rack(refused, "RAck", rack));
    EXPECT_TRUE(refused.nodes.empty());
}

TEST(SipHeaderCodecs, ReasonAndCallInfo) {
    xml::tree h = parse_lines({"Reason: SIP;cause=200;text='Call completed elsewhere', Q.850;cause=16"});
    const xml::tree& reasons = child(h, "Reason-List");
    ASSERT_EQ(reasons.nodes.size(), 2);
    EXPECT_EQ(attr(*reasons.nodes[0], "protocol"), "SIP");
    EXPECT_EQ(attr(child(*reasons.nodes[0], "Params"), "text"), "Call completed elsewhere");
    EXPECT_EQ(attr(*reasons.nodes[1], "protocol"), "Q.850");
    EXPECT_EQ(attr(child(*reasons.nodes[1], "Params"), "cause"), "16");

    xml::tree info = parse_lines({"Call-Info: <sip:p@h>;purpose=icon, < sip:x@y >"});
    const xml::tree& list = child(info, "Call-Info-List");
    ASSERT_EQ(list.nodes.size(), 2);
    EXPECT_EQ(attr(*list.nodes[0], "uri"), "sip:p@h");
    EXPECT_EQ(attr(child(*list.nodes[0], "Params"), "purpose"), "icon");
    EXPECT_EQ(attr(*list.nodes[1], "uri"), "sip:x@y");
    EXPECT_EQ(write(info), "Call-Info: <sip:p@h>;purpose=icon\r\nCall-Info: <sip:x@y>\r\n");
    EXPECT_EQ(child(parse_lines({"Call-Info: no bracket"}), "Call-Info-List").nodes.size(), 0);
}

TEST(SipHeaderCodecs, Via) {
    xml::tree h = parse_lines({"Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77;rport"});
    const xml::tree& via = *child(h, "Via-List").nodes[0];
    EXPECT_EQ(attr(via, "protocol"), "SIP");
    EXPECT_EQ(attr(via, "version"), "2.0");
    EXPECT_EQ(attr(via, "transport"), "UDP");
    EXPECT_EQ(attr(via, "host"), "10.0.0.1");
    EXPECT_EQ(attr(via, "port"), "5060");
    EXPECT_EQ(attr(child(via, "Params"), "branch"), "z9hG4bK77");
    EXPECT_TRUE(has_attribute(child(via, "Params"), "rport"));
    EXPECT_EQ(write(h), "Via: SIP/2.0/UDP 10.0.0.1:5060;branch=z9hG4bK77;rport\r\n");

    xml::tree no_port = parse_lines({"v: SIP/2.0/TCP h;x=\"q\";x"});
    EXPECT_FALSE(has_attribute(*child(no_port, "Via-List").nodes[0], "port"));
    EXPECT_EQ(attr(child(*child(no_port, "Via-List").nodes[0], "Params"), "x"), "\"q\"");

    xml::tree refused(stable_array<char>::intern("Headers"));
    string value("SIP/2.0/UDPhost");
    EXPECT_FALSE(parse_via(refused, "Via", value));
    EXPECT_TRUE(refused.nodes.empty());
}

TEST(SipHeaderCodecs, TextHeadersAndLeadingZeros) {
    xml::tree h = parse_lines({"Max-Forwards: 070", "Expires: 0", "Min-Expires: 000", "Subject: a", "s: b", "Accept: x",
                               "Accept: y", "X-Custom: 1", "x-custom: 2", "user-agent: a", "Max-Forwards: abc"});
    EXPECT_EQ(child(h, "Expires").data, "0");
    EXPECT_EQ(child(h, "Min-Expires").data, "0");
    EXPECT_EQ(child(h, "Max-Forwards").data, "abc");
    EXPECT_EQ(child(h, "Subject").data, "b");
    EXPECT_EQ(child(h, "Accept").data, "y");
    EXPECT_EQ(child(h, "X-Custom").data, "1");
    EXPECT_EQ(child(h, "x-custom").data, "2");
    EXPECT_EQ(child(h, "User-Agent").data, "a");
    EXPECT_EQ(child(parse_lines({"Max-Forwards: 070"}), "Max-Forwards").data, "70");
}

TEST(SipHeaderCodecs, NameAddrHeaders) {
    xml::tree h = parse_lines({"Reply-To: <sip:a@h>", "Diversion: <sip:d@h>;reason=busy", "Diversion: <urn:x>"});
    EXPECT_EQ(child(h, "Diversion").data, "<urn:x>");
    EXPECT_EQ(child(h, "Diversion-List").nodes.size(), 1);
    EXPECT_EQ(write(parse_lines({"Reply-To: <sip:a@h>"})), "Reply-To: <sip:a@h>\r\n");
    xml::tree endpoints = parse_lines({"EndPoints: <sip:a@h>, <sip:b@h>"});
    EXPECT_EQ(write(endpoints), "EndPoints: <sip:a@h>, <sip:b@h>\r\n");
    xml::tree roster = parse_lines({"Roster-Manager: \"R\" <sip:a%20b@h:5060;lr>;x=1"});
    EXPECT_EQ(write(roster), "Roster-Manager: sip:a%20b@h\r\n");
    xml::tree empty_contacts(stable_array<char>::intern("Headers"));
    empty_contacts.nodes.get_or_add("Contact-List");
    EXPECT_EQ(write(empty_contacts), "");
}

TEST(SipHeaderCodecs, Warnings) {
    xml::tree h(stable_array<char>::intern("Headers"));
    xml::tree& list = h.nodes.get_or_add("Warning-List");
    xml::tree& w = list.nodes.add(stable_array<char>::intern("Warning"));
    w.attributes.find_or_insert("code").value = stable_array<char>::intern("399");
    w.attributes.find_or_insert("phrase").value = stable_array<char>::intern("no media");
    xml::tree& w2 = list.nodes.add(stable_array<char>::intern("Warning"));
    w2.attributes.find_or_insert("code").value = stable_array<char>::intern("301");
    w2.attributes.find_or_insert("host").value = stable_array<char>::intern("h");
    EXPECT_EQ(write(h), "Warning: 399 oops \"no media\"\r\nWarning: 301 h \"\"\r\n");
    EXPECT_EQ(write(parse_lines({"Warning: 399 h \"x\""})), "Warning: 399 h \"x\"\r\n");
}

TEST(SipHeaderCodecs, SplitParameterAndLeadingZeros) {
    const struct {
        const char* text;
        const char* name;
        const char* value;
    } cases[] = {{" realm = \"x y\" ", "realm", "x y"},
                 {"a='b", "a", ""},
                 {"flag", "flag", ""},
                 {"q=\"", "q", "\""},
                 {"k='v'", "k", "v"},
                 {"k=\"v", "k", ""}};
    for (const auto& c : cases) {
        string_map attributes;
        attributes.find_or_insert(c.name).value = stable_array<char>::intern("old");
        split_parameter(attributes, c.text, '=');
        EXPECT_EQ(attributes.size(), 1) << c.text;
        EXPECT_EQ(attributes[0].value, c.value) << c.text;
    }
    const struct {
        const char* in;
        const char* out;
    } zeros[] = {{"007", "7"}, {"000", "0"}, {"0", "0"}, {"", ""}, {"10", "10"}};
    for (const auto& z : zeros) {
        string s(z.in);
        EXPECT_EQ(strip_leading_zeros(s), z.out) << z.in;
        EXPECT_EQ(strip_leading_zeros_view(z.in), array_const_ref<char>(z.out)) << z.in;
    }
}

TEST(SipHeaderCodecs, StoredLineBreaksCannotAddHeaderLines) {
    xml::tree h(stable_array<char>::intern("Headers"));
    h.nodes.add_with_data(stable_array<char>::intern("Subject"), stable_array<char>::intern("a\r\nInjected: 1"));
    xml::tree& via = h.nodes.get_or_add("Via-List").nodes.add(stable_array<char>::intern("Via"));
    via.attributes.find_or_insert("host").value = stable_array<char>::intern("h\nX: y");
    via.nodes.get_or_add("Params").attributes.find_or_insert("branch").value = stable_array<char>::intern("b\r");
    EXPECT_EQ(write(h), "Subject: a  Injected: 1\r\nVia: // h X: y;branch=b \r\n");
}

}  // namespace
