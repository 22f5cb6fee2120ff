#include "zel_net_sip_layer_feature_tags.h"

#include <gtest/gtest.h>

#include <iterator>
#include <string>
#include <vector>

#include "zel_exception.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_headers.h"
#include "zel_net_sip_layer_message_name_addr.h"

using namespace zel;
using namespace zel::network::sip;
namespace message = zel::network::sip::layer::message;

namespace {

std::string str(array_const_ref<char> text) { return std::string(text.data(), static_cast<std::size_t>(text.size())); }

// The first Contact of a Contact header value, parsed by the SIP message reader.
xml::tree parse_contact(const std::string& value) {
    xml::tree headers;
    const stable_array<char> list = stable_array<char>::intern("Contact-List");
    const stable_array<char> element = stable_array<char>::intern("Contact");
    EXPECT_TRUE(message::parse_name_addr_list(headers, list, element,
                                              array_const_ref<char>(value.data(), static_cast<int32_t>(value.size()))));
    const xml::tree& contacts = message::child(headers, "Contact-List");
    return contacts.nodes.empty() ? xml::tree() : *contacts.nodes[0];
}

// The parameters of a node as the SIP writer writes them.
std::string written_params(const xml::tree& node) {
    string out;
    message::serialize_params(out, ';', ';', node, true);
    return str(out);
}

std::string written_value(const feature_value& value) {
    string out;
    EXPECT_TRUE(value.write(out));
    return str(out);
}

}  // namespace

TEST(SipFeatureTags, ParameterNamesMapBaseTagsShortAndOthersWithPlus) {
    struct {
        const char* tag;
        const char* name;
    } cases[] = {
        {"sip.video", "video"},
        {"sip.Video", "Video"},
        {"SIP.METHODS", "METHODS"},
        {"sip.extensions", "extensions"},
        {"sip.instance", "+sip.instance"},
        {"g.3gpp.icsi-ref", "+g.3gpp.icsi-ref"},
        {"sip.", "+sip."},
        {"video", "+video"},
    };
    for (const auto& c : cases) EXPECT_EQ(str(feature_tag_to_parameter_name(c.tag)), c.name) << c.tag;

    struct {
        const char* name;
        bool is_tag;
        const char* tag;
    } names[] = {
        {"video", true, "sip.video"},
        {"Audio", true, "sip.Audio"},
        {"+sip.instance", true, "sip.instance"},
        {"+x", true, "x"},
        {"+", false, ""},
        {"instance", false, ""},
        {"expires", false, ""},
        {"", false, ""},
    };
    for (const auto& c : names) {
        string tag;
        EXPECT_EQ(parameter_name_to_feature_tag(c.name, tag), c.is_tag) << c.name;
        if (c.is_tag) {
            EXPECT_EQ(str(tag), c.tag) << c.name;
        }
    }
}

TEST(SipFeatureTags, TokenNobangCharacters) {
    for (int c = 0; c < 256; ++c) {
        const char ch = static_cast<char>(c);
        const bool expected = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                              std::string("-.%*_+`'~").find(ch) != std::string::npos;
        EXPECT_EQ(is_token_nobang_char(ch), expected) << c;
    }
}

TEST(SipFeatureTags, ValueListsParseIntoKindsInOrder) {
    feature_set set;
    ASSERT_TRUE(set.add("sip.methods", "INVITE,!MESSAGE,true,!FALSE,#<=5,#>=-1.5,#=+2.,#3:5"));
    const array<feature_value>* values = set.find("sip.methods");
    ASSERT_NE(values, nullptr);
    ASSERT_EQ(values->size(), 8);
    struct {
        bool positive;
        int32_t kind;
        const char* text;
        bool boolean;
        int32_t relation;
        double number, upper;
    } expected[] = {
        {true, feature_value::token, "INVITE", false, 0, 0, 0},
        {false, feature_value::token, "MESSAGE", false, 0, 0, 0},
        {true, feature_value::boolean_kind, "", true, 0, 0, 0},
        {false, feature_value::boolean_kind, "", false, 0, 0, 0},
        {true, feature_value::numeric, "", false, feature_value::at_most, 5, 0},
        {true, feature_value::numeric, "", false, feature_value::at_least, -1.5, 0},
        {true, feature_value::numeric, "", false, feature_value::equal, 2, 0},
        {true, feature_value::numeric, "", false, feature_value::range, 3, 5},
    };
    for (int32_t i = 0; i < values->size(); ++i) {
        const feature_value& v = (*values)[i];
        const auto& e = expected[i];
        EXPECT_EQ(v.positive, e.positive) << i;
        EXPECT_EQ(v.kind, e.kind) << i;
        if (e.kind == feature_value::token) {
            EXPECT_EQ(str(v.text), e.text) << i;
        }
        if (e.kind == feature_value::boolean_kind) {
            EXPECT_EQ(v.boolean, e.boolean) << i;
        }
        if (e.kind == feature_value::numeric) {
            EXPECT_EQ(v.relation, e.relation) << i;
            EXPECT_EQ(v.number, e.number) << i;
            EXPECT_EQ(v.upper, e.upper) << i;
        }
    }
}

TEST(SipFeatureTags, TextsThatDoNotParseLeaveTheSetUnchanged) {
    const char* refused[] = {
        "",      "INVITE;MESSAGE", "!",       "a,,b",    "a,",      "#",         "#<5",  "#5",   "#5:",
        "#:5",   "#5:3",           "#a",      "#=",      "#=.5",    "!<x>",      "<x",   "<x>y", "<a\"b>",
        "<a<b>", "<a\x01>",        "<a\x7f>", "<a\\\r>", "<a\\\n>", "<a\\\x80>", "<a\\", "a!b",  "a b",
        "!!a",
    };
    // A number beyond the largest double (it would read as infinity).
    const std::string huge = "#=1" + std::string(320, '0');
    std::vector<const char*> texts(std::begin(refused), std::end(refused));
    texts.push_back(huge.c_str());
    for (const char* text : texts) {
        feature_set set;
        ASSERT_TRUE(set.add("sip.video", "TRUE"));
        EXPECT_FALSE(set.add("sip.video", text)) << text;
        EXPECT_FALSE(set.add("sip.other", text)) << text;
        ASSERT_EQ(set.entries().size(), 1) << text;
        EXPECT_TRUE(set.admits_boolean("sip.video", true)) << text;
    }
}

TEST(SipFeatureTags, BlanksAroundListItemsAreTolerated) {
    feature_set set;
    ASSERT_TRUE(set.add("sip.methods", " INVITE ,\tMESSAGE\t"));
    EXPECT_TRUE(set.admits_token("sip.methods", "INVITE"));
    EXPECT_TRUE(set.admits_token("sip.methods", "MESSAGE"));
}

TEST(SipFeatureTags, TagsSortIgnoringCaseAndKeepTheFirstSpelling) {
    feature_set set;
    ASSERT_TRUE(set.add("sip.video", "TRUE"));
    ASSERT_TRUE(set.add("sip.Audio", "TRUE"));
    ASSERT_TRUE(set.add("sip.audiox", "TRUE"));
    ASSERT_TRUE(set.add("SIP.VIDEO", "FALSE"));
    ASSERT_TRUE(set.add("g.3gpp.smsip", "TRUE"));
    std::string order;
    for (const auto& e : set.entries()) order += str(e.tag) + " ";
    EXPECT_EQ(order, "g.3gpp.smsip sip.Audio sip.audiox sip.video ");
    ASSERT_NE(set.find("SIP.AUDIO"), nullptr);
    EXPECT_TRUE(set.admits_boolean("sip.video", false));
    EXPECT_FALSE(set.admits_boolean("sip.video", true));
    EXPECT_EQ(set.find("sip.aud"), nullptr);
}

TEST(SipFeatureTags, AdmitsTokenAndBoolean) {
    struct {
        const char* values;
        const char* text;
        bool admitted;
    } tokens[] = {
        {"INVITE,MESSAGE", "MESSAGE", true},
        {"INVITE,MESSAGE", "message", false},
        {"!MESSAGE", "INVITE", true},
        {"!MESSAGE", "MESSAGE", false},
        {"TRUE", "TRUE", false},
        {"#=5", "5", false},
        {"<urn:x>", "urn:x", true},
        {"INVITE,!INVITE", "INVITE", true},
    };
    for (const auto& c : tokens) {
        feature_set set;
        ASSERT_TRUE(set.add("sip.methods", c.values)) << c.values;
        EXPECT_EQ(set.admits_token("sip.methods", c.text), c.admitted) << c.values << " " << c.text;
        EXPECT_FALSE(set.admits_token("sip.absent", c.text));
    }
    struct {
        const char* values;
        bool admits_true, admits_false;
    } booleans[] = {
        {"TRUE", true, false},  {"FALSE", false, true},     {"!FALSE", true, false},
        {"!TRUE", false, true}, {"TRUE,FALSE", true, true}, {"x", false, false},
    };
    for (const auto& c : booleans) {
        feature_set set;
        ASSERT_TRUE(set.add("sip.video", c.values));
        EXPECT_EQ(set.admits_boolean("sip.video", true), c.admits_true) << c.values;
        EXPECT_EQ(set.admits_boolean("sip.video", false), c.admits_false) << c.values;
    }
    EXPECT_FALSE(feature_set().admits_boolean("sip.video", false));
}

TEST(SipFeatureTags, ValuesWriteInTheirForms) {
    struct {
        const char* values;
        const char* written;
    } cases[] = {
        {"INVITE", "INVITE"},  {"!INVITE", "!INVITE"},           {"true", "TRUE"},
        {"!false", "!FALSE"},  {"#>=5", "#>=5.000000"},          {"#<=-0.5", "#<=-0.500000"},
        {"#=7", "#=7.000000"}, {"#3:5", "#3.000000:5.000000"},   {"<urn:uuid:1>", "<urn:uuid:1>"},
        {"<a\\b>", "<ab>"},    {"<\xc3\xa9\t>", "<\xc3\xa9\t>"},
    };
    for (const auto& c : cases) {
        feature_set set;
        ASSERT_TRUE(set.add("sip.x", c.values)) << c.values;
        EXPECT_EQ(written_value((*set.find("sip.x"))[0]), c.written) << c.values;
    }
    feature_value unknown;
    unknown.kind = 9;
    string out;
    EXPECT_FALSE(unknown.write(out));
    EXPECT_TRUE(out.empty());

    feature_value huge;
    huge.kind = feature_value::numeric;
    huge.number = 1e40;
    EXPECT_THROW(huge.write(out), general_exception);
}

TEST(SipFeatureTags, StringContentWithEveryEscapedByteReadsBackUnchanged) {
    std::string content;
    for (int c = 0; c < 256; ++c) {
        if (c != '\r' && c != '\n') content.push_back(static_cast<char>(c));
    }
    feature_value value;
    value.kind = feature_value::string_kind;
    value.text.append(array_const_ref<char>(content.data(), static_cast<int32_t>(content.size())));
    const std::string written = written_value(value);
    for (const char* escaped : {"\\\\", "\\<", "\\>", "\\\"", "\\\x7f", "\\\x01", "\\\x1f"}) {
        EXPECT_NE(written.find(escaped), std::string::npos) << int(escaped[1]);
    }
    EXPECT_NE(written.find("\x08\t\\\x0b"), std::string::npos) << "a tab is written bare";

    feature_set set;
    ASSERT_TRUE(set.add("sip.instance", array_const_ref<char>(written.data(), static_cast<int32_t>(written.size()))));
    EXPECT_EQ(str((*set.find("sip.instance"))[0].text), content);

    // CR and LF have no escape: they are written as spaces.
    feature_value lines;
    lines.kind = feature_value::string_kind;
    lines.text.append("a\r\nb");
    EXPECT_EQ(written_value(lines), "<a  b>");
}

TEST(SipFeatureTags, ContactParametersReadAndWriteBack) {
    const xml::tree contact = parse_contact(
        "<sip:alice@example.com>;expires=60;video;methods=\"INVITE,MESSAGE\";"
        "+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\";Audio;+;instance=x;"
        "priority=\"#>=5\";+g.bad=\"a;b\"");
    feature_set set;
    set.read_params(contact);
    std::string tags;
    for (const auto& e : set.entries()) tags += str(e.tag) + " ";
    EXPECT_EQ(tags, "sip.Audio sip.instance sip.methods sip.priority sip.video ");
    EXPECT_TRUE(set.admits_boolean("sip.video", true));
    EXPECT_TRUE(set.admits_token("sip.methods", "MESSAGE"));
    EXPECT_FALSE(set.admits_token("sip.methods", "message"));
    ASSERT_NE(set.find("SIP.AUDIO"), nullptr);
    const array<feature_value>& instance = *set.find("sip.instance");
    ASSERT_EQ(instance.size(), 1);
    EXPECT_EQ(instance[0].kind, feature_value::string_kind);
    EXPECT_EQ(str(instance[0].text), "urn:uuid:00000000-0000-1000-8000-000A95A0E128");

    xml::tree written;
    set.write_to(written);
    EXPECT_EQ(written_params(written),
              ";Audio;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-000A95A0E128>\";"
              "methods=\"INVITE,MESSAGE\";priority=\"#>=5.000000\";video");

    // Writing into the contact leaves its other parameters as they are.
    xml::tree rewritten = contact;
    set.write_to(rewritten);
    const std::string params = written_params(rewritten);
    EXPECT_NE(params.find(";expires=60"), std::string::npos);
    EXPECT_NE(params.find(";instance=x"), std::string::npos);
    EXPECT_NE(params.find(";+g.bad=\"a;b\""), std::string::npos);

    // The settings form writes without quotes.
    xml::tree bare;
    set.write_params(bare, false);
    EXPECT_EQ(str(message::attribute(bare, "methods")), "INVITE,MESSAGE");
    EXPECT_TRUE(message::has_attribute(bare, "video"));
    EXPECT_EQ(str(message::attribute(bare, "video")), "");

    // Reading replaces the whole set; a node without parameters gives the empty set.
    set.read_params(xml::tree());
    EXPECT_TRUE(set.empty());
}

TEST(SipFeatureTags, ParameterValuesReadAndWrite) {
    struct {
        const char* name;
        const char* value;
        const char* tag;
        const char* written;  // null: the tag is left out
    } cases[] = {
        {"video", "", "sip.video", ""},
        {"video", "\"!FALSE\"", "sip.video", ""},
        {"video", "\"FALSE\"", "sip.video", "\"FALSE\""},
        {"video", "\"\"", "sip.video", ""},
        {"video", "'TRUE'", "sip.video", ""},
        {"video", "TRUE", "sip.video", ""},
        {"priority", "\"#5:3\"", "sip.priority", nullptr},
        {"priority", "\"#3:5\"", "sip.priority", "\"#3.000000:5.000000\""},
        {"methods", "\"INVITE;MESSAGE\"", "sip.methods", nullptr},
        {"methods", "\"INVITE\"", "sip.methods", "\"INVITE\""},
        {"+x", "\"<a\\\"b>\"", "x", "\"<a\\\"b>\""},
    };
    for (const auto& c : cases) {
        xml::tree params;
        params.attributes.set_move(c.name, stable_array<char>::intern(c.value));
        feature_set set;
        set.from_params(params);
        if (c.written == nullptr) {
            EXPECT_TRUE(set.empty()) << c.name << "=" << c.value;
            continue;
        }
        ASSERT_NE(set.find(c.tag), nullptr) << c.name << "=" << c.value;
        xml::tree out;
        set.write_params(out, true);
        ASSERT_EQ(out.attributes.size(), 1);
        EXPECT_EQ(str(out.attributes[0].name), c.name);
        EXPECT_EQ(str(out.attributes[0].value), c.written) << c.name << "=" << c.value;
    }
}

TEST(SipFeatureTags, LaterParameterForTheSameTagReplacesTheEarlierOne) {
    xml::tree params;
    params.attributes.set_move("video", stable_array<char>::intern("\"FALSE\""));
    params.attributes.set_move("+sip.video", stable_array<char>::intern("\"TRUE\""));
    params.attributes.set_move("+sip.Video", stable_array<char>::intern("\"#;\""));
    feature_set set;
    set.from_params(params);
    ASSERT_EQ(set.entries().size(), 1);
    EXPECT_EQ(str(set.entries()[0].tag), "sip.video");
    EXPECT_TRUE(set.admits_boolean("sip.video", true));
}

TEST(SipFeatureTags, UnwritableValuesAreLeftOut) {
    feature_set set;
    ASSERT_TRUE(set.add("sip.methods", "INVITE,MESSAGE"));
    ASSERT_TRUE(set.add("sip.video", "x"));
    // A value of an unknown kind has no written form: only the others are written, and a tag
    // with none left is not written at all.
    const_cast<feature_value&>((*set.find("sip.methods"))[0]).kind = 0;
    const_cast<feature_value&>((*set.find("sip.video"))[0]).kind = 0;
    xml::tree out;
    set.write_to(out);
    EXPECT_EQ(written_params(out), ";methods=\"MESSAGE\"");
}
