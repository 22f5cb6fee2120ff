#include "zel_peer_address.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zel::generic_peer_address;
using kind = zel::generic_peer_address::kind;
using view = zel::array_const_ref<char>;

generic_peer_address A(const std::string& text) {
    return generic_peer_address(zel::string(view(text.data(), static_cast<int32_t>(text.size()))));
}
std::string S(view v) { return std::string(v.data(), static_cast<std::size_t>(v.size())); }

struct classification_case {
    std::string input;
    kind type;
    std::string text;
};

TEST(PeerAddress, ClassifiesNumbersAndAddresses) {
    const classification_case cases[] = {
        {"  +1 (555) 123-45.67/8 \t", kind::number,
         "+15551234567"
         "8"},
        {"- ( )", kind::uri, "- ( )"},
        {"12*34#5,6;7", kind::number, "12*34#5,6;7"},
        {"alice@h", kind::uri, "alice@h"},
        {"sip:bob", kind::uri, "sip:bob"},
        {"SIP:bob", kind::uri, "SIP:bob"},
        {"tel:+123", kind::uri, "tel:+123"},
        {"sips:carol@x", kind::uri, "sips:carol@x"},
        {"\xEF\xBC\x91\xEF\xBC\x92", kind::uri, "\xEF\xBC\x91\xEF\xBC\x92"},
        {"12\xE2\x80\x8F"
         "34",
         kind::number, "1234"},
        {"1\xC2\xA0"
         "2\xE3\x80\x80"
         "3",
         kind::number, "123"},
        {"\xFF"
         "123",
         kind::number, "123"},
        {"   ", kind::empty, ""},
        {"", kind::empty, ""},
        {"\xE2\x80\x8E", kind::empty, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const generic_peer_address a = A(c.input);
        EXPECT_EQ(a.type(), c.type);
        EXPECT_EQ(S(a.text().view()), c.text);
    }
}

TEST(PeerAddress, DialableNumberTest) {
    EXPECT_TRUE(generic_peer_address::is_phone_number("+49 (30) 1234-5"));
    EXPECT_FALSE(generic_peer_address::is_phone_number(""));
    EXPECT_FALSE(generic_peer_address::is_phone_number("()-"));
    EXPECT_FALSE(generic_peer_address::is_phone_number("12a"));
    EXPECT_FALSE(generic_peer_address::is_phone_number("1@2"));
    EXPECT_FALSE(generic_peer_address::is_phone_number("1\xFF"));
    EXPECT_FALSE(generic_peer_address::is_phone_number("1\xED\xA0\x80"));
    EXPECT_FALSE(generic_peer_address::is_phone_number("1\xF4\x90\x80\x80"));
    EXPECT_FALSE(generic_peer_address::is_phone_number("1\xE2\x80\x8F"));
    EXPECT_TRUE(generic_peer_address::is_phone_number("1\xE2\x80\x83"));
}

TEST(PeerAddress, PartsOfAnAddress) {
    const generic_peer_address plain = A("alice@h");
    EXPECT_EQ(S(plain.scheme()), "");
    EXPECT_EQ(S(plain.user()), "alice");
    EXPECT_EQ(S(plain.host()), "h");
    const generic_peer_address upper = A("SIP:bob@example.com");
    EXPECT_EQ(S(upper.scheme()), "SIP");
    EXPECT_EQ(S(upper.user()), "bob");
    EXPECT_EQ(S(upper.host()), "example.com");
    const generic_peer_address number = A("123");
    EXPECT_EQ(S(number.scheme()), "");
    EXPECT_EQ(S(number.user()), "123");
    EXPECT_EQ(S(number.host()), "");
    EXPECT_EQ(S(A("x:y:z@a@b").host()), "a@b");
    EXPECT_EQ(S(A("x:y:z@a@b").user()), "y:z");
    EXPECT_EQ(S(A(":x").scheme()), "");
}

TEST(PeerAddress, CompletesToAUri) {
    struct uri_case {
        const char* input;
        const char* uri;
    };
    const uri_case cases[] = {
        {"alice@h", "sip:alice@h"},       {"123", "sip:123@d"},
        {"sip:bob", "sip:bob@d"},         {"tel:+123", "tel:+123@d"},
        {"sips:carol@x", "sips:carol@x"}, {"alice", "sip:alice@d"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(A(c.input).to_uri("sip", zel::string("d")), c.uri) << c.input;
    }
    EXPECT_EQ(A("bob").to_uri("", zel::string("d")), "bob@d");
}

TEST(PeerAddress, EqualityComparesUserPartsWhenAHostIsMissing) {
    EXPECT_TRUE(A("123") == A("sip:123@host"));
    EXPECT_FALSE(A("sip:a@h1") == A("sips:a@h2"));
    EXPECT_TRUE(A("sip:alice") == A("alice"));
    EXPECT_TRUE(A("sip:a@h") == A("sip:a@h"));
    EXPECT_FALSE(A("sip:a") == A("sip:b"));
    EXPECT_TRUE(generic_peer_address() == A(""));
}

TEST(PeerAddress, PercentDecodesTheText) {
    zel::string out("x:");
    A("sip:al%20ice@h").append_decoded(out);
    EXPECT_EQ(out, "x:sip:al ice@h");
}

TEST(PeerAddress, SpanIgnoresCase) {
    EXPECT_EQ(zel::text::span_ci("SiP:x", "abcdefghijklmnopqrstuvwxyz"), 3);
    EXPECT_EQ(zel::text::span_ci("", "abc"), 0);
    EXPECT_EQ(zel::text::span_ci("ABC", "abc"), 3);
    EXPECT_EQ(zel::text::span_ci("abc", "ABC"), 3);
    zel::string kept;
    zel::text::keep_dial_characters(kept, zel::string("+1 (2) 3*#,;x"));
    EXPECT_EQ(kept, "+123*#,;");
}

}  // namespace
