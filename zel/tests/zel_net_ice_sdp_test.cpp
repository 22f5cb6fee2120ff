#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "zel_net_ice.h"
#include "zel_sdp.h"

namespace ice = zel::network::ice;
using zel::network::address;

namespace {

std::string str(zel::array_const_ref<char> s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

zel::sdp::candidate record(const char* foundation, const char* component, const char* transport, const char* priority,
                           const char* where, const char* port, const char* type) {
    zel::sdp::candidate r;
    r.foundation = foundation;
    r.component = component;
    r.transport = transport;
    r.priority = priority;
    r.address = where;
    r.port = port;
    r.type = type;
    return r;
}

// "foundation component transport priority address port typ type [raddr a] [rport p]".
std::string line(const zel::sdp::candidate& r) {
    std::string out = str(r.foundation) + " " + str(r.component) + " " + str(r.transport) + " " + str(r.priority) +
                      " " + str(r.address) + " " + str(r.port) + " typ " + str(r.type);
    if (!r.related_address.empty()) out += " raddr " + str(r.related_address);
    if (!r.related_port.empty()) out += " rport " + str(r.related_port);
    return out;
}

TEST(IceSdp, CandidateFromSdp) {
    struct from_case {
        zel::sdp::candidate r;
        bool ok;
    } cases[] = {
        {record("f", "1", "UDP", "2130706431", "192.0.2.1", "5000", "host"), true},
        {record("f", "2", "udp", "1", "192.0.2.1", "65535", "srflx"), true},
        {record("f", "256", "Udp", "+2147483647", "[2001:db8::1]", "1", "prflx"), true},
        {record("f", "1", "UDP", "7", "2001:db8::1", "9", "relay"), true},
        {record("f", "1", "UDP", "7", "192.0.2.1", "9", "HOST"), false},
        {record("f", "1", "TCP", "7", "192.0.2.1", "9", "host"), false},
        {record("f", "1", "UDPX", "7", "192.0.2.1", "9", "host"), false},
        {record("", "1", "UDP", "7", "192.0.2.1", "9", "host"), false},
        {record("f", "0", "UDP", "7", "192.0.2.1", "9", "host"), false},
        {record("f", "257", "UDP", "7", "192.0.2.1", "9", "host"), false},
        {record("f", "1x", "UDP", "7", "192.0.2.1", "9", "host"), false},
        {record("f", "", "UDP", "7", "192.0.2.1", "9", "host"), false},
        {record("f", "1", "UDP", "0", "192.0.2.1", "9", "host"), false},
        {record("f", "1", "UDP", "2147483648", "192.0.2.1", "9", "host"), false},
        {record("f", "1", "UDP", "-1", "192.0.2.1", "9", "host"), false},
        {record("f", "1", "UDP", "7", "192.0.2.1", "0", "host"), false},
        {record("f", "1", "UDP", "7", "192.0.2.1", "65536", "host"), false},
        {record("f", "1", "UDP", "7", "example.com", "9", "host"), false},
        {record("f", "1", "UDP", "7", "192.0.2.1", "9", "local"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(line(c.r));
        ice::shared<ice::candidate> out = ice::make_candidate();
        out->component = 9;
        out->foundation = "old";
        EXPECT_EQ(ice::candidate::from_sdp(*out, c.r), c.ok);
        if (!c.ok) {
            EXPECT_EQ(out->component, 9);
            EXPECT_EQ(out->foundation, "old");
        }
    }
    ice::shared<ice::candidate> v6 = ice::make_candidate();
    ASSERT_TRUE(ice::candidate::from_sdp(*v6, cases[2].r));
    EXPECT_EQ(v6->component, 256);
    EXPECT_EQ(v6->type, ice::candidate_type::peer_reflexive);
    EXPECT_EQ(v6->priority, 2147483647u);
    EXPECT_EQ(v6->address.to_string(), "[2001:DB8:0:0:0:0:0:1]:1");
    EXPECT_EQ(v6->peer_reflexive_priority, 0u);
    EXPECT_FALSE(v6->base);

    zel::array<zel::sdp::candidate> list;
    for (const auto& c : cases) list.push_back(c.r);
    ice::candidates converted;
    converted.push_back(ice::make_candidate());
    ice::candidates_from_sdp(converted, list);
    ASSERT_EQ(converted.size(), 4);
    EXPECT_EQ(converted[1]->type, ice::candidate_type::server_reflexive);
    EXPECT_EQ(converted[1]->address.to_string(), "192.0.2.1:65535");
}

TEST(IceSdp, CandidateToSdp) {
    ice::shared<ice::candidate> host = ice::make_candidate();
    host->foundation = "abc";
    host->priority = 4294967295u;
    host->address.ipv4.value = 0xC0000201;
    host->address.port = 5000;
    host->related_address.ipv4.value = 1;
    zel::sdp::media media;
    ice::candidate::add_to_sdp(*host, media);
    ASSERT_EQ(media.attributes.ice.candidates.size(), 1);
    EXPECT_EQ(line(media.attributes.ice.candidates[0]), "abc 1 UDP 4294967295 192.0.2.1 5000 typ host");

    ice::shared<ice::candidate> relay = ice::make_candidate();
    relay->type = ice::candidate_type::relayed;
    relay->component = 2;
    relay->foundation = "r";
    ASSERT_TRUE(zel::network::ipv6_address::parse(relay->address.ipv6, "2001:db8::1"));
    relay->address.ipv4.value = 0xC0000201;
    relay->address.port = 6000;
    ice::candidate::add_to_sdp(*relay, media);
    EXPECT_EQ(line(media.attributes.ice.candidates[1]), "r 2 UDP 0 2001:DB8:0:0:0:0:0:1 6000 typ relay rport 0");

    // An unknown type leaves the type text as it was.
    relay->type = static_cast<ice::candidate_type>(9);
    zel::sdp::candidate r;
    r.type = "kept";
    ice::candidate::to_sdp(*relay, r);
    EXPECT_EQ(r.type, "kept");

    ice::candidate::add_remote_to_sdp(*host, media);
    ASSERT_EQ(media.attributes.ice.remote_candidates.size(), 1);
    const zel::sdp::remote_candidate& remote = media.attributes.ice.remote_candidates[0];
    EXPECT_EQ(str(remote.component) + " " + str(remote.address) + " " + str(remote.port), "1 192.0.2.1 5000");
}

TEST(IceSdp, RemoteCandidatesFromSdp) {
    zel::array<zel::sdp::remote_candidate> records;
    const char* rows[][3] = {{"1", "192.0.2.1", "5000"},  {"2", "[2001:db8::2]", "1"}, {"0", "192.0.2.1", "5000"},
                             {"257", "192.0.2.1", "5"},   {"1", "host.example", "5"},  {"1", "192.0.2.1", "0"},
                             {"256", "10.0.0.1", "65535"}};
    for (const auto& row : rows) records.push_back(zel::sdp::remote_candidate{row[0], row[1], row[2]});
    zel::array<ice::remote_candidate> out;
    out.push_back(ice::remote_candidate{7, {}});
    ice::remote_candidates_from_sdp(out, records);
    ASSERT_EQ(out.size(), 3);
    EXPECT_EQ(out[0].component, 1);
    EXPECT_EQ(out[0].address.to_string(), "192.0.2.1:5000");
    EXPECT_EQ(out[1].address.to_string(), "[2001:DB8:0:0:0:0:0:2]:1");
    EXPECT_EQ(out[2].component, 256);
}

bool have_aioice() { return std::system("/usr/bin/python3 -c 'import aioice' >/dev/null 2>&1") == 0; }

// aioice's candidate SDP reader takes what we write, and we read what it writes.
TEST(IceSdp, AioiceCandidateReaderAgrees) {
    if (!have_aioice()) GTEST_SKIP() << "python3-aioice missing";
    std::vector<ice::shared<ice::candidate>> ours;
    for (int i = 0; i < 3; ++i) ours.push_back(ice::make_candidate());
    ours[0]->foundation = ice::candidate_foundation(*ours[0]);
    ours[0]->priority = ice::candidate_priority(*ours[0], 65535);
    ours[0]->address.ipv4.value = 0xC0A80001;
    ours[0]->address.port = 5000;
    ours[1]->type = ice::candidate_type::server_reflexive;
    ours[1]->component = 2;
    ours[1]->foundation = "srflx1";
    ours[1]->priority = 1694498814;
    ours[1]->address.ipv4.value = 0xCB007101;
    ours[1]->address.port = 7000;
    ours[1]->related_address.ipv4.value = 0xC0A80001;
    ours[1]->related_address.port = 5001;
    ours[2]->type = ice::candidate_type::relayed;
    ours[2]->foundation = "r";
    ours[2]->priority = 16777215;
    ASSERT_TRUE(zel::network::ipv6_address::parse(ours[2]->address.ipv6, "2001:db8::9"));
    ours[2]->address.port = 9;
    ASSERT_TRUE(zel::network::ipv6_address::parse(ours[2]->related_address.ipv6, "2001:db8::8"));
    ours[2]->related_address.port = 8;
    std::vector<std::string> lines;
    for (const auto& c : ours) {
        zel::sdp::candidate r;
        ice::candidate::to_sdp(*c, r);
        lines.push_back(line(r));
    }
    zel::test::temp_folder dir;
    std::string printed;
    ASSERT_EQ(zel::test::run_python(dir, R"(
import sys
from aioice.candidate import Candidate
for text in sys.argv[1:]:
    c = Candidate.from_sdp(text)
    print(c.foundation, c.component, c.transport, c.priority, c.host, c.port, c.type, c.related_address,
          c.related_port)
for c in [Candidate('x1', 1, 'udp', 2130706431, '10.0.0.1', 1234, 'host'),
          Candidate('x2', 2, 'UDP', 1686052606, '2001:db8::7', 4321, 'prflx', '10.0.0.1', 1234, generation=0)]:
    print('candidate:' + c.to_sdp())
)",
                                    lines, &printed),
              0);
    const std::string expected = str(ours[0]->foundation) +
                                 " 1 UDP 2130706431 192.168.0.1 5000 host None None\n"
                                 "srflx1 2 UDP 1694498814 203.0.113.1 7000 srflx 192.168.0.1 5001\n"
                                 "r 1 UDP 16777215 2001:DB8:0:0:0:0:0:9 9 relay 2001:DB8:0:0:0:0:0:8 8\n";
    ASSERT_EQ(printed.substr(0, expected.size()), expected);

    std::vector<std::string> theirs;
    for (size_t start = expected.size(), end; (end = printed.find('\n', start)) != std::string::npos; start = end + 1)
        theirs.push_back(printed.substr(start, end - start));
    ASSERT_EQ(theirs.size(), 2u);
    zel::array<zel::sdp::candidate> records;
    for (const std::string& text : theirs) {
        zel::sdp::candidate r;
        ASSERT_TRUE(r.parse(std::string_view(text))) << text;
        records.push_back(std::move(r));
    }
    ice::candidates read;
    ice::candidates_from_sdp(read, records);
    ASSERT_EQ(read.size(), 2);
    EXPECT_EQ(read[0]->foundation, "x1");
    EXPECT_EQ(read[0]->type, ice::candidate_type::host);
    EXPECT_EQ(read[0]->priority, 2130706431u);
    EXPECT_EQ(read[0]->address.to_string(), "10.0.0.1:1234");
    EXPECT_EQ(read[1]->component, 2);
    EXPECT_EQ(read[1]->type, ice::candidate_type::peer_reflexive);
    EXPECT_EQ(read[1]->address.to_string(), "[2001:DB8:0:0:0:0:0:7]:4321");
}

}  // namespace
