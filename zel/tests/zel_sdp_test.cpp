// The SDP value records: sorted maps, deep copies, equality rules, release of key material,
// connection consolidation and the keying questions.
#include "zel_sdp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "support/allocation_watch.h"
#include "support/sdp_test_support.h"

namespace {

using namespace zel_sdp_test;
using zel::sdp::session;

zel::sdp::owned<zel::sdp::connection> conn(const char* address) {
    zel::sdp::owned<zel::sdp::connection> c;
    zel::sdp::make_empty_entry(c);
    c->network_type = "IN";
    c->address_type = "IP4";
    c->address = address;
    return c;
}

zel::sdp::owned<zel::sdp::media> media(const char* port, std::vector<const char*> addresses) {
    zel::sdp::owned<zel::sdp::media> m(new zel::sdp::media);
    m->type = "audio";
    m->port = port;
    m->protocol = "RTP/AVP";
    m->formats.push_back("0");
    for (const char* a : addresses) m->connections.push_back(conn(a));
    return m;
}

std::vector<std::string> keys(const zel::sdp::string_map& map) {
    std::vector<std::string> out;
    for (const auto& e : map) out.push_back(str(e.key));
    return out;
}

TEST(SdpModel, EqualityFoldsCaseOnlyWhereTheRecordSaysSo) {
    const std::string base =
        "v=0\no=- 1 1 IN IP4 host.example.com\ns=-\nt=0 0\na=group:BUNDLE a\n"
        "a=fingerprint:sha-256 AB:CD\nm=audio 1 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n";
    const session reference = parsed(base);
    const struct {
        const char* from;
        const char* to;
        bool equal;
    } cases[] = {
        {"group:BUNDLE", "group:bundle", true},           // group semantics fold case
        {"sha-256", "SHA-256", true},                     // hash-function names fold case
        {"host.example.com", "HOST.example.com", false},  // origin address
        {"PCMU/8000", "pcmu/8000", false},                // rtpmap value
        {"AB:CD", "ab:cd", false},                        // fingerprint digits
    };
    for (const auto& c : cases) {
        std::string text = base;
        text.replace(text.find(c.from), std::strlen(c.from), c.to);
        EXPECT_EQ(parsed(text).equals(reference), c.equal) << c.to;
    }
    EXPECT_TRUE(session().equals(session()));
    session other;
    other.attributes.other.push_back("x-extra");
    EXPECT_FALSE(other.equals(session()));
}

TEST(SdpModel, NullElementsKeepTheirPlaceInCopiesAndComparisons) {
    session a;
    a.media.push_back(media("1", {"10.0.0.1"}));
    a.media.push_back(nullptr);
    session b(a);
    ASSERT_EQ(b.media.size(), 2);
    EXPECT_FALSE(b.media[1]);
    EXPECT_NE(b.media[0].get(), a.media[0].get());
    EXPECT_TRUE(a.equals(b));
    b.media[1] = media("2", {});
    EXPECT_FALSE(a.equals(b));  // null against a set element
    session c;
    c.media.push_back(nullptr);
    c.media.push_back(media("1", {"10.0.0.1"}));
    EXPECT_FALSE(a.equals(c));  // the same media in another position
    // A null element writes nothing.
    a.timings.push_back(nullptr);
    a.timings.push_back(zel::sdp::owned<zel::sdp::timing>(new zel::sdp::timing{"0", "0"}));
    const session again = parsed(written(a));
    EXPECT_EQ(again.media.size(), 1);
    EXPECT_EQ(again.timings.size(), 1);
}

TEST(SdpModel, CopiesOwnTheirRecords) {
    session s;
    s.media.push_back(media("1", {}));
    session copy(s);
    EXPECT_FALSE(copy.media[0]->attributes.rtcp.connection);
    s.media[0]->attributes.rtcp.port = "9";
    s.media[0]->attributes.rtcp.connection = conn("10.0.0.9");
    session second(s);
    ASSERT_TRUE(second.media[0]->attributes.rtcp.connection);
    EXPECT_NE(second.media[0]->attributes.rtcp.connection.get(), s.media[0]->attributes.rtcp.connection.get());
    EXPECT_EQ(str(second.media[0]->attributes.rtcp.connection->address), "10.0.0.9");
    const zel::sdp::media m = zel::sdp::media::media_copy(*s.media[0]);
    EXPECT_TRUE(m == *s.media[0]);

    session swapped;
    swapped.swap(second);
    EXPECT_TRUE(second.equals(session()));
    EXPECT_TRUE(swapped.equals(s));

    zel::sdp::owned<zel::sdp::media> holder = media("3", {});
    s.push_back_media(holder);
    EXPECT_FALSE(holder);
    EXPECT_EQ(s.media.size(), 2);
    zel::sdp::media::reset_owned(holder);  // null: nothing happens
}

TEST(SdpModel, MapsSortTextKeysAndFoldGroupSemantics) {
    zel::sdp::string_map fmtp;
    fmtp.insert_or_assign("96", "a");
    fmtp.insert_or_assign("101", "b");
    int32_t index = -1;
    fmtp.insert_or_assign("0", "c", &index);
    EXPECT_EQ(index, 0);
    EXPECT_EQ(keys(fmtp), (std::vector<std::string>{"0", "101", "96"}));
    fmtp.insert_or_assign("96", "d");
    EXPECT_EQ(fmtp.size(), 3);
    EXPECT_EQ(str(*fmtp.find("96")), "d");
    EXPECT_EQ(fmtp.find("00"), nullptr);  // 0 and 00 are different keys

    zel::sdp::ssrc_map ssrcs;
    zel::sdp::ssrc_attributes& entry = ssrcs.find_or_insert("42");
    EXPECT_TRUE(entry.cname.empty() && entry.msids.empty() && entry.other.empty());
    entry.cname = "x";
    EXPECT_EQ(str(ssrcs.find_or_insert("42").cname), "x");
    EXPECT_EQ(ssrcs.size(), 1);

    zel::sdp::group_map groups;
    groups.find_or_insert("BUNDLE").push_back("a");
    EXPECT_EQ(groups.find_or_insert("bundle").size(), 1);
    EXPECT_EQ(groups.size(), 1);
    EXPECT_EQ(str(groups.entry_at(0).key), "BUNDLE");  // the first spelling stays
}

TEST(SdpModel, ReleasedKeysLeaveNoKeyBytesBehind) {
    for (bool fec : {false, true}) {
        auto c = std::make_unique<zel::sdp::crypto>();
        ASSERT_TRUE(
            c->parse("crypto:1 AES_CM_128_HMAC_SHA1_80 inline:WVNfX19zZW1jdGwgKCkgewkyMjA7fQp9CnVubGVz"
                     " FEC_KEY=inline:PS1uQCVeeCFCanVmcjkpPywjNWhcYD0mXXtxaVBR"));
        const zel::string& key = fec ? c->session_parameters.fec_key[0].key_salt : c->keys[0].key_salt;
        ASSERT_EQ(key.size(), 30);
        zel::test::watch_free(reinterpret_cast<const unsigned char*>(key.data()) - 8, 8,
                              static_cast<size_t>(key.capacity()));
        c.reset();
        EXPECT_EQ(zel::test::watched_frees(), 1);
        EXPECT_TRUE(zel::test::watched_block_was_zero());
    }
}

struct section {
    const char* port;
    std::vector<const char*> addresses;
};

std::string consolidated(const char* session_address, const std::vector<section>& sections,
                         std::vector<std::vector<std::string>>& left) {
    session s;
    if (session_address != nullptr) s.connection = conn(session_address);
    for (const auto& sec : sections) s.media.push_back(media(sec.port, sec.addresses));
    s.consolidate_connections();
    left.clear();
    for (const auto& m : s.media) {
        left.emplace_back();
        for (const auto& c : m->connections) left.back().push_back(str(c->address));
    }
    return s.connection ? str(s.connection->network_type) + " " + str(s.connection->address_type) + " " +
                              str(s.connection->address)
                        : "none";
}

TEST(SdpConsolidation, MovesTheMostCommonConnectionToTheSession) {
    using list = std::vector<std::vector<std::string>>;
    const struct {
        const char* name;
        const char* session_address;
        std::vector<section> sections;
        std::string session_after;
        list left;
    } cases[] = {
        {"no media", "1.1.1.1", {}, "IN IP4 1.1.1.1", {}},
        {"one media, one connection", "1.1.1.1", {{"0", {"0.0.0.0"}}}, "IN IP4 0.0.0.0", {{}}},
        {"one media, two connections", nullptr, {{"1", {"X", "Y"}}}, "none", {{"X", "Y"}}},
        {"two equal", nullptr, {{"1", {"Y"}}, {"2", {"Y"}}}, "IN IP4 Y", {{}, {}}},
        {"Y wins by count", nullptr, {{"1", {"Y"}}, {"2", {"Y"}}, {"3", {"X"}}}, "IN IP4 Y", {{}, {}, {"X"}}},
        {"a tie goes to the last", nullptr, {{"1", {"X"}}, {"2", {"Y"}}}, "IN IP4 Y", {{"X"}, {}}},
        {"port 0 loses a different connection",
         nullptr,
         {{"0", {"X"}}, {"2", {"Y"}}, {"3", {"Y"}}},
         "IN IP4 Y",
         {{}, {}, {}}},
        {"all 0.0.0.0", "1.1.1.1", {{"1", {"0.0.0.0"}}, {"2", {"0.0.0.0"}}}, "IN IP4 0.0.0.0", {{}, {}}},
        {"a section without connection", "1.1.1.1", {{"1", {"Y"}}, {"2", {}}}, "IN IP4 1.1.1.1", {{"Y"}, {}}},
        {"sections with two connections pass",
         nullptr,
         {{"1", {"Y"}}, {"2", {"A", "B"}}, {"3", {"Y"}}},
         "IN IP4 Y",
         {{}, {"A", "B"}, {}}},
        {"only two-connection sections",
         nullptr,
         {{"1", {"A", "B"}}, {"2", {"C", "D"}}},
         "none",
         {{"A", "B"}, {"C", "D"}}},
    };
    for (const auto& c : cases) {
        list left;
        EXPECT_EQ(consolidated(c.session_address, c.sections, left), c.session_after) << c.name;
        EXPECT_EQ(left, c.left) << c.name;
    }
}

TEST(SdpConsolidation, AbsentSectionsArePassedOver) {
    session s;
    s.media.push_back(media("1", {"Y"}));
    s.media.push_back(nullptr);
    s.media.push_back(media("2", {"Y"}));
    s.consolidate_connections();
    ASSERT_TRUE(s.connection);
    EXPECT_EQ(str(s.connection->address), "Y");
    EXPECT_TRUE(s.media[0]->connections.empty() && s.media[2]->connections.empty());
    EXPECT_FALSE(s.media[1]);
}

TEST(SdpKeying, DtlsCryptoAndZrtpQuestions) {
    const struct {
        const char* session_lines;
        const char* media_lines;
        bool dtls;
    } cases[] = {
        {"", "a=fingerprint:sha-256 AB:CD\na=setup:holdconn\n", false},
        {"a=setup:actpass\na=fingerprint:sha-256 AB:CD\n", "", true},
        {"a=fingerprint:sha-256 AB:CD\n", "a=setup:active\n", true},
        {"a=fingerprint:sha-256 AB:CD\n", "a=setup:passive\n", true},
        {"a=setup:actpass\n", "", false},                                              // no fingerprint
        {"a=fingerprint:sha-256 AB:CD\n", "", false},                                  // no setup
        {"a=setup:holdconn\n", "a=fingerprint:sha-1 AB:CD\na=setup:actpass\n", true},  // the media's setup wins
    };
    for (const auto& c : cases) {
        const session s = parsed(std::string("v=0\no=- 1 1 IN IP4 h\ns=-\nt=0 0\n") + c.session_lines +
                                 "m=audio 1 RTP/SAVP 0\n" + c.media_lines);
        EXPECT_EQ(s.media_uses_dtls(0), c.dtls) << c.session_lines << c.media_lines;
    }
    const session z = parsed(
        "v=0\no=- 1 1 IN IP4 h\ns=-\nt=0 0\nm=audio 1 RTP/AVP 0\na=zrtp-hash:1.10 ab\n"
        "m=audio 2 RTP/AVP 0\na=Zrtp-hash:1.10 ab\n");
    EXPECT_TRUE(z.media_has_zrtp_hash(0));
    EXPECT_FALSE(z.media_has_zrtp_hash(1));  // case-sensitive
    EXPECT_FALSE(z.media_has_zrtp_hash(2));  // no such media
    EXPECT_FALSE(z.media_has_crypto(0));
    EXPECT_FALSE(z.media_uses_dtls(-1));
}

}  // namespace
