#include "zel_net_sip_layer_message_uri.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_net_sip_layer_message.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer::message;

std::string attr(const xml::tree& t, const char* name) { return std::string(std::string_view(attribute(t, name))); }

std::string written(const xml::tree& uri, uint8_t flag = 0) {
    string out;
    serialize_uri(out, uri, &flag);
    return std::string(std::string_view(out));
}

TEST(SipUri, PartsOfAcceptedUris) {
    const struct {
        const char* text;
        const char* scheme;
        const char* user;      // null: no attribute
        const char* password;  // null: no attribute
        const char* host;
        const char* port;  // null: no attribute
    } cases[] = {
        {"SIP:Bob@HostA", "sip", "Bob", nullptr, "HostA", nullptr},
        {"sips:a@[2001:db8::1]:5061", "sips", "a", nullptr, "[2001:db8::1]", "5061"},
        {"sip:alice:@host", "sip", "alice", "", "host", nullptr},
        {"sip:alice@host", "sip", "alice", nullptr, "host", nullptr},
        {"sip:h:5060:7", "sip", nullptr, nullptr, "h", "5060"},
        {"sip:%41lice@h", "sip", "Alice", nullptr, "h", nullptr},
        {"sip:a%2541@h", "sip", "a%41", nullptr, "h", nullptr},
        {"sip:abc@h", "sip", "abc", nullptr, "h", nullptr},
        {"sip:bob;x=1@h", "sip", "bob;x=1", nullptr, "h", nullptr},
        // IPv6 references (RFC 5118)
        {"sip:[2001:db8::10]", "sip", nullptr, nullptr, "[2001:db8::10]", nullptr},
        {"sip:[2001:db8::10]:5070", "sip", nullptr, nullptr, "[2001:db8::10]", "5070"},
        {"sip:[2001:db8::10:5070]", "sip", nullptr, nullptr, "[2001:db8::10:5070]", nullptr},
        {"sip:[::ffff:192.0.2.10]", "sip", nullptr, nullptr, "[::ffff:192.0.2.10]", nullptr},
        {"sip:user@[::ffff:192.0.2.10]:5060", "sip", "user", nullptr, "[::ffff:192.0.2.10]", "5060"},
    };
    for (const auto& c : cases) {
        xml::tree uri;
        ASSERT_TRUE(parse_uri(c.text, uri)) << c.text;
        EXPECT_EQ(uri.name, "Uri");
        EXPECT_EQ(attr(uri, "scheme"), c.scheme) << c.text;
        EXPECT_EQ(has_attribute(uri, "user"), c.user != nullptr) << c.text;
        if (c.user != nullptr) {
            EXPECT_EQ(attr(uri, "user"), c.user) << c.text;
        }
        EXPECT_EQ(has_attribute(uri, "password"), c.password != nullptr) << c.text;
        if (c.password != nullptr) {
            EXPECT_EQ(attr(uri, "password"), c.password) << c.text;
        }
        EXPECT_EQ(attr(uri, "host"), c.host) << c.text;
        EXPECT_EQ(has_attribute(uri, "port"), c.port != nullptr) << c.text;
        if (c.port != nullptr) {
            EXPECT_EQ(attr(uri, "port"), c.port) << c.text;
        }
    }
}

TEST(SipUri, RefusedTextsLeaveTheDestinationAlone) {
    const char* refused[] = {"tel:",         "tel:+",
                             "sip:",         "sip:@h",
                             "sip:a@",       "sip:a b@h",
                             "urn:x:y",      "sip:host?subject",
                             "sip:host;lr=", "sip:2001:db8::10",
                             "sip:a@b@c",    "sip:h>",
                             "sips",         "sip:a@h ",
                             "sip:[::1"};
    for (const char* text : refused) {
        xml::tree destination(stable_array<char>::intern("Kept"));
        EXPECT_FALSE(parse_uri(text, destination)) << text;
        EXPECT_EQ(destination.name, "Kept") << text;
        EXPECT_TRUE(destination.attributes.empty()) << text;
    }
}

TEST(SipUri, ParametersAndHeaders) {
    xml::tree uri;
    ASSERT_TRUE(parse_uri("sip:host?subject=", uri));
    EXPECT_EQ(child(uri, "Headers").attributes.size(), 1);
    EXPECT_EQ(attr(child(uri, "Headers"), "subject"), "");
    for (const char* text : {"sip:host;lr;lr=x", "sip:host;lr=x;lr"}) {
        ASSERT_TRUE(parse_uri(text, uri)) << text;
        EXPECT_EQ(child(uri, "Params").attributes.size(), 1);
        EXPECT_EQ(attr(child(uri, "Params"), "lr"), "x") << text;
    }
    ASSERT_TRUE(parse_uri("sip:h;%6Er=%41?%41=%42&b=", uri));
    EXPECT_EQ(attr(child(uri, "Params"), "nr"), "A");
    EXPECT_EQ(attr(child(uri, "Headers"), "A"), "B");
    // Params come before Headers, in first-appearance order.
    EXPECT_EQ(uri.nodes[0]->name, "Params");
    EXPECT_EQ(uri.nodes[1]->name, "Headers");
}

TEST(SipUri, TelephoneSubscriberInTheUserPart) {
    xml::tree uri;
    ASSERT_TRUE(parse_uri("sip:+1-555-0100;phone-context=ctx@gw;user=phone", uri));
    EXPECT_EQ(attr(uri, "user"), "+1-555-0100");
    EXPECT_EQ(attr(child(uri, "UserParams"), "phone-context"), "ctx");
    EXPECT_EQ(attr(child(uri, "Params"), "user"), "phone");
    EXPECT_EQ(uri.nodes.back()->name, "UserParams");

    ASSERT_TRUE(parse_uri("sip:ab;c@h", uri));
    EXPECT_EQ(attr(uri, "user"), "ab");
    ASSERT_TRUE(has_attribute(child(uri, "UserParams"), "c"));
    EXPECT_EQ(attr(child(uri, "UserParams"), "c"), "");

    ASSERT_TRUE(parse_uri("sip:abc@h", uri));
    EXPECT_TRUE(child(uri, "UserParams").is_empty());
}

TEST(SipUri, TelephoneUrisKeepParametersAsWritten) {
    xml::tree uri;
    ASSERT_TRUE(parse_uri("tel:+1;isub=%20", uri));
    EXPECT_EQ(attr(uri, "scheme"), "tel");
    EXPECT_EQ(attr(uri, "user"), "+1");
    EXPECT_EQ(attr(child(uri, "Params"), "isub"), "%20");
    EXPECT_EQ(written(uri), "tel:+1;isub=%2520");
    ASSERT_TRUE(parse_uri("TEL:(0)-abc*#;x", uri));
    EXPECT_EQ(attr(uri, "user"), "(0)-abc*#");
}

TEST(SipUri, WritingEscapesPerComponent) {
    xml::tree uri(stable_array<char>::intern("Uri"));
    uri.attributes.find_or_insert("scheme").value = stable_array<char>::intern("sip");
    uri.attributes.find_or_insert("user").value = stable_array<char>::intern("a b#c");
    uri.attributes.find_or_insert("password").value = stable_array<char>::intern("p:w");
    uri.attributes.find_or_insert("host").value = stable_array<char>::intern("h");
    xml::tree& params = uri.nodes.get_or_add("Params");
    params.attributes.find_or_insert("q").value = stable_array<char>::intern("\"x y\"");
    params.attributes.find_or_insert("lr").value = stable_array<char>();
    params.attributes.find_or_insert("p@").value = stable_array<char>::intern("a b");
    xml::tree& headers = uri.nodes.get_or_add("Headers");
    headers.attributes.find_or_insert("subject").value = stable_array<char>();
    headers.attributes.find_or_insert("x").value = stable_array<char>::intern("a&b");
    EXPECT_EQ(written(uri, 0), "sip:a%20b%23c:p%3Aw@h;q=\"x y\";lr;p%40=a%20b?subject=&x=a%26b");
    EXPECT_EQ(written(uri, 1), "sip:a%20b#c:p%3Aw@h;q=\"x y\";lr;p%40=a%20b?subject=&x=a%26b");
}

TEST(SipUri, ParsedUrisWriteBackUnchanged) {
    for (const char* text :
         {"sip:alice@atlanta.com;transport=tcp", "sips:a@[2001:db8::1]:5061;lr",
          "sip:+1-555-0100;phone-context=ctx@gw;user=phone", "sip:h?subject=x&b=", "tel:+1-201-555-0123;ext=1"}) {
        xml::tree uri;
        ASSERT_TRUE(parse_uri(text, uri)) << text;
        EXPECT_EQ(written(uri), text);
    }
}

TEST(SipUri, QuotedValueWithLineBreakCannotBreakALine) {
    xml::tree uri;
    ASSERT_TRUE(parse_uri("sip:h", uri));
    uri.nodes.get_or_add("Params").attributes.find_or_insert("x").value = stable_array<char>::intern("\"a\r\nb\"");
    EXPECT_EQ(written(uri), "sip:h;x=\"a  b\"");
}

TEST(SipUri, UnescapeWalksBackwards) {
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"%2541", "%41"},   {"%%341", "A"}, {"%4", "%4"},   {"ab", "ab"},        {"%41%42", "AB"},
                 {"%zz%41", "%zzA"}, {"x%", "x%"},   {"%%%", "%%%"}, {"%25%32%35", "%25"}};
    for (const auto& c : cases) {
        string s(c.in);
        unescape_in_place(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
    string forward;
    append_unescaped(forward, "%%341");
    EXPECT_EQ(forward, "%41");
}

TEST(SipUri, CharacterClasses) {
    for (unsigned char c : std::string_view("aZ09!'()*-._~")) EXPECT_TRUE(is_unreserved(c)) << c;
    for (unsigned char c : std::string_view("$&+/:[]")) {
        EXPECT_FALSE(is_unreserved(c)) << c;
        EXPECT_TRUE(is_param_unreserved(c)) << c;
    }
    for (unsigned char c : std::string_view("$+/:?[]")) EXPECT_TRUE(is_header_unreserved(c)) << c;
    EXPECT_FALSE(is_header_unreserved('&'));
    EXPECT_FALSE(is_param_unreserved('?'));
    EXPECT_FALSE(is_unreserved(0));
    EXPECT_FALSE(is_unreserved(0xC3));
}

}  // namespace
