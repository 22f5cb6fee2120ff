#include "zel_net_ice.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/ice_records.h"
#include "support/temp_folder.h"
#include "zel_stable_array.h"
#include "zel_xml_tree.h"

namespace ice = zel::network::ice;
using zel::network::address;

namespace {

using namespace zel::test::ice_records;

bool have_aioice() { return std::system("/usr/bin/python3 -c 'import aioice' >/dev/null 2>&1") == 0; }

TEST(IceCandidate, Priorities) {
    struct priority_case {
        ice::candidate_type type;
        int32_t component;
        int32_t local_preference;
        uint32_t priority;
    } cases[] = {
        {ice::candidate_type::host, 1, 65535, 126u * 16777216 + 65535 * 256 + 255},
        {ice::candidate_type::host, 1, 65535, 2130706431u},
        {ice::candidate_type::server_reflexive, 1, 65535, 100u * 16777216 + 65535 * 256 + 255},
        {ice::candidate_type::peer_reflexive, 1, 65535, 100u * 16777216 + 65535 * 256 + 255},
        {ice::candidate_type::relayed, 2, 65535, 65535 * 256 + 254},
        {ice::candidate_type::relayed, 1, 65535, 16777215u},
        {ice::candidate_type::host, 2, 0, 126u * 16777216 + 254},
        // The local preference is not masked: it carries into the type preference.
        {ice::candidate_type::host, 1, 65536, 127u * 16777216 + 255},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << static_cast<int>(c.type) << "/" << c.component << "/" << c.local_preference);
        EXPECT_EQ(ice::candidate_priority(*candidate(c.type, c.component, {}), c.local_preference), c.priority);
    }
}

TEST(IceCandidate, Foundations) {
    const address base_ip = ipv4(0xC0A80001, 5000);
    const auto h1 = candidate(ice::candidate_type::host, 1, base_ip);
    const auto h2 = candidate(ice::candidate_type::host, 2, ipv4(0xC0A80001, 6000));
    const auto s = candidate(ice::candidate_type::server_reflexive, 1, ipv4(0xCB007101, 7000));
    s->base = h1;
    s->turn_server_address = ipv4(0x0A000001, 3478);
    const auto r = candidate(ice::candidate_type::relayed, 1, ipv4(0x0A000001, 50000));
    r->base = h1;
    r->turn_server_address = ipv4(0x0A000001, 3478);
    const std::string fh1 = str(ice::candidate_foundation(*h1));
    EXPECT_EQ(fh1.size(), 20u);
    EXPECT_EQ(fh1, str(ice::candidate_foundation(*h2)));  // same IP, other port and component
    EXPECT_NE(fh1, str(ice::candidate_foundation(*s)));
    EXPECT_NE(str(ice::candidate_foundation(*s)), str(ice::candidate_foundation(*r)));  // type byte
    s->turn_server_address.port = 1;
    const std::string fs = str(ice::candidate_foundation(*s));
    s->turn_server_address = ipv4(0x0A000002, 3478);
    EXPECT_NE(fs, str(ice::candidate_foundation(*s)));

    // Known digests computed independently (Python's hashlib and base64).
    if (!have_aioice()) GTEST_SKIP() << "python3 missing";
    const auto v6 = candidate(ice::candidate_type::host, 1, ipv6("2001:db8::1", 9));
    zel::test::temp_folder dir;
    std::string printed;
    ASSERT_EQ(zel::test::run_python(dir, R"(
import base64, hashlib, struct
def f(data): print(base64.b64encode(hashlib.md5(data).digest()[:15]).decode())
f(b'\x0e' + struct.pack('<I', 0xC0A80001))
f(b'\x0d' + struct.pack('<I', 0xC0A80001) + struct.pack('<I', 0x0A000002))
f(b'\x0e' + b''.join(struct.pack('<I', w) for w in [0x2001, 0xdb8, 0, 0, 0, 0, 0, 1]))
)",
                                    {}, &printed),
              0);
    EXPECT_EQ(printed,
              fh1 + "\n" + str(ice::candidate_foundation(*s)) + "\n" + str(ice::candidate_foundation(*v6)) + "\n");
}

TEST(IceCandidate, PeerReflexiveTakesItsFieldsFromTheBase) {
    auto base = candidate(ice::candidate_type::host, 2, ipv4(0xC0A80001, 5000), 99);
    base->peer_reflexive_priority = 1234;
    const auto p = ice::make_peer_reflexive(base, ipv4(0xCB007101, 7000));
    EXPECT_EQ(p->type, ice::candidate_type::peer_reflexive);
    EXPECT_EQ(p->component, 2);
    EXPECT_EQ(p->priority, 1234u);
    EXPECT_EQ(p->peer_reflexive_priority, 0u);
    EXPECT_EQ(p->address, ipv4(0xCB007101, 7000));
    EXPECT_EQ(p->related_address, base->address);
    EXPECT_EQ(p->base, base);
    EXPECT_EQ(base.use_count(), 2);
    // Its foundation hashes the base IP and an empty server address.
    const auto same = candidate(ice::candidate_type::peer_reflexive, 1, {});
    same->address = base->address;
    EXPECT_EQ(p->foundation, ice::candidate_foundation(*same));
}

TEST(IceCandidate, ReleasingTheLastReferenceReleasesTheBase) {
    auto base = ice::make_candidate();
    {
        ice::candidates list;
        list.push_back(ice::make_peer_reflexive(base, {}));
        EXPECT_EQ(base.use_count(), 2);
        ice::candidates copy = list;
        EXPECT_EQ(list[0].use_count(), 2);
    }
    EXPECT_EQ(base.use_count(), 1);
}

TEST(IceCandidate, RedundantCandidates) {
    const auto base = candidate(ice::candidate_type::host, 1, ipv4(1, 1));
    const auto other_base = candidate(ice::candidate_type::host, 1, ipv4(2, 2));
    auto a = candidate(ice::candidate_type::server_reflexive, 1, ipv4(9, 9), 10);
    auto b = candidate(ice::candidate_type::server_reflexive, 1, ipv4(9, 9), 20);
    auto c = candidate(ice::candidate_type::server_reflexive, 1, ipv4(9, 9), 30);
    a->base = base;
    b->base = base;
    c->base = other_base;
    ice::candidates list;
    for (const auto& x : {a, b, c}) list.push_back(x);
    ice::remove_redundant_candidates(list);
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[0], b);  // the higher priority, in the earlier place
    EXPECT_EQ(list[1], c);  // another base
    EXPECT_EQ(a.use_count(), 1);
}

TEST(IceCandidate, DefaultCandidate) {
    using t = ice::candidate_type;
    struct default_case {
        std::vector<std::pair<t, int32_t>> list;  // type, component
        ice::default_candidate_merit merit;
        int32_t component;
        int32_t chosen;
    } cases[] = {
        {{{t::host, 1}, {t::server_reflexive, 1}}, {5, 5, 1}, 1, 0},
        {{{t::host, 1}, {t::relayed, 1}, {t::server_reflexive, 1}}, {}, 1, 1},
        {{{t::relayed, 2}, {t::host, 1}, {t::server_reflexive, 1}}, {}, 1, 2},
        {{{t::peer_reflexive, 1}}, {}, 1, 1},
        {{{t::host, 2}}, {}, 1, 1},
        {{}, {}, 1, 0},
        {{{t::host, 1}, {t::host, 1}}, {}, 1, 0},
    };
    for (const auto& c : cases) {
        ice::candidates list;
        for (const auto& [type, component] : c.list) list.push_back(candidate(type, component, {}));
        EXPECT_EQ(ice::choose_default_candidate(list, c.component, c.merit), c.chosen);
    }
}

TEST(IceCandidate, MeritsFromTheConfiguredOrder) {
    struct order_case {
        const char* text;
        ice::default_candidate_merit merit;
    } cases[] = {
        {"host,srflx,relay", {3, 2, 1}}, {"relay,srflx,host", {1, 2, 3}}, {"relay", {0, 0, 1}}, {"", {0, 0, 0}},
        {"prflx,host", {1, 0, 0}},       {" srflx , relay", {0, 2, 1}},   {"HOST", {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ice::default_candidate_merit::from_order(c.text), c.merit);
    }
    zel::xml::tree e(zel::stable_array<char>::intern("MeritOfTypeOfDefaultCandidate"));
    e.attributes.find_or_insert("Host").value = zel::stable_array<char>::intern("old");
    ice::default_candidate_merit::to_xml({-1, 1, 2}, e);
    EXPECT_EQ(str(e.format_default()),
              "<MeritOfTypeOfDefaultCandidate Host=\"-1\" ServerReflexive=\"1\" Relayed=\"2\"/>");
}

TEST(IceCredentials, GenerateConformAndSelect) {
    ice::credentials c;
    ice::credentials::generate(c);
    EXPECT_EQ(c.ufrag.size(), 6);
    EXPECT_EQ(c.password.size(), 32);
    EXPECT_EQ(std::string(c.password).find_first_not_of("0123456789ABCDEF"), std::string::npos);
    EXPECT_TRUE(ice::credentials::conforming(c));
    ice::credentials other;
    ice::credentials::generate(other);
    EXPECT_NE(c.password, other.password);

    const std::string pw22(22, 'p'), pw21(21, 'p');
    struct select_case {
        const char* media_ufrag;
        std::string media_password;
        const char* session_ufrag;
        std::string session_password;
        bool ok;
        const char* ufrag;
    } cases[] = {
        {"abcd", pw22, "", "", true, "abcd"},
        {"", "", "sess", pw22, true, "sess"},
        {"abc", pw22, "longsession", pw22, false, "keep"},  // the media value is chosen when not empty
        {"abcd", pw21, "", pw22, false, "keep"},
        {"abcd", "", "", pw22, true, "abcd"},
    };
    for (const auto& k : cases) {
        ice::credentials out{"keep", "keep-password"};
        EXPECT_EQ(ice::credentials::select(out, k.media_ufrag, std::string_view(k.media_password), k.session_ufrag,
                                           std::string_view(k.session_password)),
                  k.ok);
        EXPECT_EQ(out.ufrag, k.ufrag);
    }
    zel::xml::tree e(zel::stable_array<char>::intern("Credentials"));
    ice::credentials::to_xml(ice::credentials{"abc", "secret-password-is-long"}, e);
    EXPECT_EQ(str(e.format_default()), "<Credentials Ufrag=\"abc\" Conforming=\"No\"/>");
    zel::string u, p;
    ice::credentials::to_sdp(c, u, p);
    EXPECT_EQ(u, c.ufrag);
    EXPECT_EQ(p, c.password);
}

TEST(IceCandidate, ParseAddress) {
    struct address_case {
        const char* text;
        bool ok;
        const char* printed;
    } cases[] = {
        {"192.0.2.1", true, "192.0.2.1:9"},
        {"[192.0.2.1]", true, "192.0.2.1:9"},
        {"2001:db8::1", true, "[2001:DB8:0:0:0:0:0:1]:9"},
        {"[2001:db8::1]", true, "[2001:DB8:0:0:0:0:0:1]:9"},
        {"example.com", false, ""},
        {"[example.com]", false, ""},
        {"192.0.2", false, ""},
        {"", false, ""},
        {"[]", false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        address a;
        a.port = 9;
        EXPECT_EQ(ice::parse_address(a, c.text), c.ok);
        if (c.ok)
            EXPECT_EQ(a.to_string(), c.printed);
        else
            EXPECT_EQ(a, ipv4(0, 9));
    }
}

TEST(IceCandidate, XmlElements) {
    EXPECT_EQ(str(ice::candidate_type_name(static_cast<ice::candidate_type>(7))), "(Invalid Value) 7");
    const auto host = candidate(ice::candidate_type::host, 1, ipv4(0xC0A80001, 5000), 42);
    host->foundation = "F";
    const auto srflx = candidate(ice::candidate_type::server_reflexive, 2, ipv4(0xCB007101, 7000), 7);
    srflx->base = host;
    srflx->turn_server_address = ipv4(0x0A000001, 3478);

    zel::xml::tree e(zel::stable_array<char>::intern("Candidate"));
    ice::candidate::to_xml(*srflx, e, true);
    EXPECT_EQ(attribute(e, "Id"), std::to_string(srflx->identity()));
    EXPECT_EQ(attribute(e, "Component"), "2");
    EXPECT_EQ(attribute(e, "Type"), "Server Reflexive");
    EXPECT_EQ(attribute(e, "Priority"), "7");
    EXPECT_EQ(attribute(e, "Address"), "203.0.113.1:7000");
    EXPECT_EQ(attribute(e, "TurnServerAddress"), "10.0.0.1:3478");
    EXPECT_EQ(attribute(e, "RelatedAddress"), "(unspecified)");
    EXPECT_EQ(attribute(e, "BaseId"), std::to_string(host->identity()));
    ASSERT_EQ(e.nodes.size(), 1);
    EXPECT_EQ(str(e.nodes[0]->name.view()), "Base");
    EXPECT_EQ(attribute(*e.nodes[0], "Id"), std::to_string(host->identity()));
    EXPECT_TRUE(e.nodes[0]->nodes.empty());

    zel::xml::tree h(zel::stable_array<char>::intern("Candidate"));
    ice::candidate::to_xml(*host, h, true);
    EXPECT_EQ(attribute(h, "BaseId"), attribute(h, "Id"));
    ASSERT_EQ(h.nodes.size(), 1);
    EXPECT_EQ(str(h.nodes[0]->name.view()), "Base");
    EXPECT_EQ(attribute(*h.nodes[0], "Foundation"), "F");

    const std::string text = str(ice::candidate::to_string(*host, ""));
    EXPECT_EQ(text,
              "<Candidate Id=\"" + std::to_string(host->identity()) +
                  "\" Component=\"1\" Type=\"Host\" Priority=\"42\" Foundation=\"F\" Address=\"192.168.0.1:5000\" "
                  "TurnServerAddress=\"(unspecified)\" RelatedAddress=\"(unspecified)\" BaseId=\"" +
                  std::to_string(host->identity()) + "\"/>");
}

TEST(IceAioice, CandidatePrioritiesAgreeButForPeerReflexive) {
    if (!have_aioice()) GTEST_SKIP() << "python3-aioice missing";
    zel::test::temp_folder dir;
    std::string printed;
    ASSERT_EQ(zel::test::run_python(dir, R"(
from aioice.candidate import candidate_priority
for t in ['host', 'srflx', 'prflx', 'relay']:
    for component in [1, 2]:
        for pref in [0, 1, 65535]:
            print(candidate_priority(component, t, pref))
)",
                                    {}, &printed),
              0);
    std::string ours;
    for (auto t : {ice::candidate_type::host, ice::candidate_type::server_reflexive,
                   ice::candidate_type::peer_reflexive, ice::candidate_type::relayed}) {
        for (int32_t component : {1, 2}) {
            for (int32_t pref : {0, 1, 65535}) {
                // aioice gives peer-reflexive candidates the type preference 110; ours keeps 100.
                uint32_t p = ice::candidate_priority(*candidate(t, component, {}), pref);
                if (t == ice::candidate_type::peer_reflexive) p += 10u << 24;
                ours += std::to_string(p) + "\n";
            }
        }
    }
    EXPECT_EQ(printed, ours);
}

}  // namespace
