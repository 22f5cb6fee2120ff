#include "zel_net_sip_layer_message_name_addr.h"

#include <gtest/gtest.h>

#include <string>

#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_uri.h"

namespace {

using namespace zel;
using namespace zel::network::sip::layer::message;

std::string attr(const xml::tree& t, const char* name) { return std::string(std::string_view(attribute(t, name))); }

const stable_array<char> from_name = stable_array<char>::intern("From");
const stable_array<char> contact_list_name = stable_array<char>::intern("Contact-List");
const stable_array<char> contact_name = stable_array<char>::intern("Contact");

bool parse_single(const char* text, xml::tree& headers, string* value_after = nullptr) {
    string value(text);
    const bool ok = parse_name_addr_header(headers, from_name, value);
    if (value_after != nullptr) *value_after = value;
    return ok;
}

TEST(SipNameAddr, DisplayNames) {
    const struct {
        const char* text;
        const char* display;  // null: no attribute
    } cases[] = {{"Bob Smith <sip:b@h>", "Bob Smith"},
                 {"<sip:b@h>", nullptr},
                 {"Bob<sip:a@h>", "Bob"},
                 {"Bob\t <sip:a@h>", "Bob"},
                 {"\"A \\\"B\\\"\" <sip:a@h>", "A \"B\""},
                 {"\"\" <sip:a@h>", ""},
                 {"\"x\\\\\" <sip:a@h>", "x\\"}};
    for (const auto& c : cases) {
        xml::tree headers;
        ASSERT_TRUE(parse_single(c.text, headers)) << c.text;
        const xml::tree& from = child(headers, "From");
        EXPECT_EQ(has_attribute(from, "display-name"), c.display != nullptr) << c.text;
        if (c.display != nullptr) {
            EXPECT_EQ(attr(from, "display-name"), c.display) << c.text;
        }
    }
}

TEST(SipNameAddr, QuotedDisplayNameWritesBackItsBackslashes) {
    xml::tree headers;
    ASSERT_TRUE(parse_single("\"A \\\"B\\\"\" <sip:a@h>", headers));
    string out;
    serialize_name_addr(out, child(headers, "From"), nullptr);
    EXPECT_EQ(out, "\"A \\\"B\\\"\" <sip:a@h>");
}

TEST(SipNameAddr, UriAndHeaderParameters) {
    xml::tree headers;
    ASSERT_TRUE(parse_single("sip:b@h;tag=1", headers));
    const xml::tree& from = child(headers, "From");
    EXPECT_EQ(attr(from, "uri"), "sip:b@h");
    EXPECT_EQ(attr(child(from, "Params"), "tag"), "1");
    EXPECT_EQ(attr(child(from, "Uri"), "host"), "h");
    ASSERT_TRUE(parse_single("<sip:b@h;lr>;tag=1", headers));
    EXPECT_TRUE(has_attribute(child(child(child(headers, "From"), "Uri"), "Params"), "lr"));
    EXPECT_EQ(attr(child(child(headers, "From"), "Params"), "tag"), "1");
    // The item order of a value tree: display-name, uri, Uri, Params.
    ASSERT_TRUE(parse_single("A <sip:b@h>;tag=1", headers));
    EXPECT_EQ(child(headers, "From").attributes[0].name, "display-name");
    EXPECT_EQ(child(headers, "From").attributes[1].name, "uri");
    EXPECT_EQ(child(headers, "From").nodes[0]->name, "Uri");
    EXPECT_EQ(child(headers, "From").nodes[1]->name, "Params");
}

TEST(SipNameAddr, ParameterValuesAsWritten) {
    const struct {
        const char* text;
        const char* name;
        const char* value;
    } cases[] = {{"<sip:a@h>; tag = 1 ", "tag", "1"},
                 {"<sip:a@h>;x=a:b::c", "x", "a:b::c"},
                 {"<sip:a@h>;maddr=[::1]", "maddr", "[::1]"},
                 {"<sip:a@h>;received=[::1]:5060", "received", "[::1]:5060"},
                 {"<sip:a@h>;q=\"a\\\"b\"", "q", "\"a\\\"b\""},
                 {"<sip:a@h>;x=1;x", "x", "1"},
                 {"<sip:a@h>;x;x=2", "x", "2"}};
    for (const auto& c : cases) {
        xml::tree headers;
        ASSERT_TRUE(parse_single(c.text, headers)) << c.text;
        EXPECT_EQ(attr(child(child(headers, "From"), "Params"), c.name), c.value) << c.text;
    }
}

TEST(SipNameAddr, RefusedValues) {
    for (const char* text : {"<sip:a@h>;tag=", "<sip:a@h>;=1", "*", "<urn:x>", "sip:a@b c;tag=1", "<sip:a@h"}) {
        xml::tree headers;
        EXPECT_FALSE(parse_single(text, headers)) << text;
        EXPECT_TRUE(child(headers, "From").is_empty()) << text;
    }
    // Outside the grammar as a whole; a single header still finds the part from "<" on, a list does not.
    for (const char* text : {" <sip:a@h>", "\"open <sip:a@h>"}) {
        EXPECT_EQ(scan_name_addr(text, nullptr), name_addr_form::refused) << text;
        xml::tree headers;
        EXPECT_FALSE(parse_name_addr_list(headers, contact_list_name, contact_name, text)) << text;
        string value;
        EXPECT_TRUE(parse_single(text, headers, &value)) << text;
        EXPECT_EQ(value, "<sip:a@h>");
    }
}

TEST(SipNameAddr, AddrSpecWhiteSpaceBeforeParametersIsNotPartOfTheUri) {
    // SEMI = SWS ";" SWS (RFC 3261): the space belongs to the separator.
    xml::tree headers;
    ASSERT_TRUE(parse_single("sip:a@b ;tag=1", headers));
    EXPECT_EQ(attr(child(headers, "From"), "uri"), "sip:a@b");
    EXPECT_EQ(attr(child(child(headers, "From"), "Uri"), "host"), "b");
    EXPECT_EQ(attr(child(child(headers, "From"), "Params"), "tag"), "1");
    ASSERT_TRUE(parse_single("sip:a@b\t", headers));
    EXPECT_EQ(attr(child(headers, "From"), "uri"), "sip:a@b");
}

TEST(SipNameAddr, SingleHeaderRetriesFromTheBracketListDoesNot) {
    xml::tree headers;
    string value;
    ASSERT_TRUE(parse_single("Bob (home) <sip:b@h>", headers, &value));
    EXPECT_EQ(value, "<sip:b@h>");
    EXPECT_FALSE(has_attribute(child(headers, "From"), "display-name"));
    EXPECT_FALSE(parse_name_addr_list(headers, contact_list_name, contact_name, "Bob (home) <sip:b@h>"));
}

TEST(SipNameAddr, ListsAndSingles) {
    xml::tree headers;
    ASSERT_TRUE(parse_name_addr_list(headers, contact_list_name, contact_name, "<sip:a@h>, <sip:b@h>"));
    EXPECT_EQ(child(headers, "Contact-List").nodes.size(), 2);
    ASSERT_TRUE(parse_single("<sip:a@h>, <sip:b@h>", headers));
    EXPECT_EQ(attr(child(headers, "From"), "uri"), "sip:a@h");
    // A second single header replaces the first.
    ASSERT_TRUE(parse_single("<sip:c@h>", headers));
    EXPECT_EQ(attr(child(headers, "From"), "uri"), "sip:c@h");
    EXPECT_EQ(headers.nodes.size(), 2);

    xml::tree partial;
    EXPECT_FALSE(parse_name_addr_list(partial, contact_list_name, contact_name, "<sip:a@h>, <urn:x>"));
    ASSERT_EQ(child(partial, "Contact-List").nodes.size(), 1);
    EXPECT_EQ(attr(*child(partial, "Contact-List").nodes[0], "uri"), "sip:a@h");

    xml::tree refused;
    EXPECT_FALSE(parse_name_addr_list(refused, contact_list_name, contact_name, "<urn:x>"));
    EXPECT_FALSE(child(refused, "Contact-List").name.empty());  // created before the first element
    EXPECT_FALSE(parse_name_addr_list(refused, contact_list_name, contact_name, "*"));
}

TEST(SipNameAddr, Writing) {
    xml::tree headers;
    ASSERT_TRUE(parse_single("Bob <sip:a@h>;tag=1;lr", headers));
    string out;
    serialize_name_addr(out, child(headers, "From"), nullptr);
    EXPECT_EQ(out, "\"Bob\" <sip:a@h>;tag=1;lr");

    xml::tree value(stable_array<char>::intern("From"));
    value.attributes.find_or_insert("display-name").value = stable_array<char>::intern("a\r\nb");
    ASSERT_TRUE(parse_uri("sip:a@h", value.nodes.get_or_add("Uri")));
    out.clear();
    serialize_name_addr(out, value, nullptr);
    EXPECT_EQ(out, "\"a  b\" <sip:a@h>");
}

TEST(SipNameAddr, QuotingAndUnquoting) {
    string out;
    const std::string in = std::string("a\"\\") + '\x01' + '\x7f' + '\xfe' + '\xff' + '\xfd' + '\t';
    append_quoted(out, std::string_view(in));
    const std::string expected =
        std::string("\"a\\\"\\\\\\") + '\x01' + '\\' + '\x7f' + '\\' + '\xfe' + '\\' + '\xff' + '\xfd' + '\t' + '"';
    EXPECT_EQ(std::string_view(out), expected);
    const struct {
        const char* in;
        const char* out;
    } cases[] = {{"\"a\\\\b\"", "a\\b"}, {"\"a\\\"\"", "a\""}, {"\"a\\\"", "a\\"}, {"plain", "plain"}, {"\"", "\""}};
    for (const auto& c : cases) {
        string u;
        append_unquoted(u, c.in);
        EXPECT_EQ(u, c.out) << c.in;
    }
}

}  // namespace
