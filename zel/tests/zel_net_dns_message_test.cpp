#include "zel_net_dns_message.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "zel_hex.h"
#include "zel_net_dns_answer.h"

namespace {

namespace dns = zel::network::dns;

zel::byte_array from_hex(const char* text) {
    zel::byte_array out;
    zel::hex::append_decoded(out, text);
    return out;
}

std::string to_hex(zel::array_const_ref<unsigned char> bytes) {
    zel::string out;
    out.append_hex(bytes, true);
    return std::string(out.view().view());
}

std::string text(const zel::string& s) { return std::string(s.view().view()); }

TEST(DnsQuery, WritesTheFortyByteAaaaQueryWithEdns) {
    zel::byte_array packet;
    ASSERT_EQ(dns::build_query(packet, "example.com", dns::type::aaaa, true), dns::results::success);
    EXPECT_EQ(to_hex(packet.view()),
              "000001000001000000000001076578616d706c6503636f6d00001c0001"
              "0000290582000080000000");
    EXPECT_EQ(packet.size(), 40);
    ASSERT_EQ(dns::build_query(packet, "example.com", dns::type::aaaa, false), dns::results::success);
    EXPECT_EQ(packet[36], 0x00) << "DO clear without dnssec_ok";
}

TEST(DnsQuery, NameLimits) {
    const std::string l63(63, 'a'), l64(64, 'a');
    // Four labels of 63, 63, 63 and 61 bytes are 255 octets on the wire; one more byte is too many.
    const std::string n255 = l63 + "." + l63 + "." + l63 + "." + std::string(61, 'a');
    const std::string n256 = l63 + "." + l63 + "." + l63 + "." + std::string(62, 'a');
    const struct {
        std::string name;
        dns::result expected;
        int32_t qname_octets;
    } cases[] = {
        {l63 + ".com", dns::results::success, 69},
        {l64 + ".com", dns::results::invalid_name, 0},
        {n255, dns::results::success, 255},
        {n256, dns::results::invalid_name, 0},
        {n255 + ".", dns::results::success, 255},
        {"example.com.", dns::results::success, 13},
        {"", dns::results::success, 1},
        {".", dns::results::success, 1},
        {".example.com", dns::results::invalid_name, 0},
        {"example..com", dns::results::invalid_name, 0},
        {"example.com..", dns::results::invalid_name, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zel::byte_array packet;
        ASSERT_EQ(dns::build_query(packet, c.name, dns::type::a, false), c.expected);
        if (c.expected == dns::results::success) {
            EXPECT_EQ(packet.size(), 12 + c.qname_octets + 4 + 11);
        }
    }
}

// Built with dnspython by tests/data/dns/make_malformed_table.py.
const struct {
    const char* name;
    const char* hex;
    bool readable;
} packets[] = {
    {"well formed A answer",
     "12348100000100010000000003736970076578616d706c6503636f6d0000010001c00c000100010000012c0004c0000201", true},
    {"ttl 604800", "1234810000010001000000000161076578616d706c650000010001c00c0001000100093a800004c0000201", true},
    {"ttl 604801", "1234810000010001000000000161076578616d706c650000010001c00c0001000100093a810004c0000201", true},
    {"ttl 4294967295", "1234810000010001000000000161076578616d706c650000010001c00c00010001ffffffff0004c0000201", true},
    {"pointer to itself", "123481800001000000000000c00c00010001", false},
    {"two pointers at each other", "123481800001000000000000c00ec00c00010001", false},
    {"pointer forwards", "123481800001000000000000c012000100010361626300", true},
    {"answer count beyond the data",
     "12348100000100050000000003736970076578616d706c6503636f6d0000010001c00c000100010000012c0004c0000201", false},
    {"additional count 65535",
     "12348100000100010000ffff03736970076578616d706c6503636f6d0000010001c00c000100010000012c0004c0000201", false},
    {"label type 0x40", "123481800001000000000000406162630000010001", false},
    {"label type 0x80", "123481800001000000000000806162630000010001", false},
    {"name ends with the packet", "12348180000100000000000003616263", false},
    {"rdlength past the end",
     "12348100000100010000000003736970076578616d706c6503636f6d0000010001c00c000100010000012c0005c0000201", false},
    {"name of 255 octets",
     "1234818000010000000000003f616161616161616161616161616161616161616161616161616161616161616161616161616161616161616"
     "1616161616161616161616161616161616161613f616161616161616161616161616161616161616161616161616161616161616161616161"
     "6161616161616161616161616161616161616161616161616161613f616161616161616161616161616161616161616161616161616161616"
     "1616161616161616161616161616161616161616161616161616161616161616161613d616161616161616161616161616161616161616161"
     "616161616161616161616161616161616161616161616161616161616161616161616161616161610000010001",
     true},
    {"name of 256 octets",
     "1234818000010000000000003f616161616161616161616161616161616161616161616161616161616161616161616161616161616161616"
     "1616161616161616161616161616161616161613f616161616161616161616161616161616161616161616161616161616161616161616161"
     "6161616161616161616161616161616161616161616161616161613f616161616161616161616161616161616161616161616161616161616"
     "1616161616161616161616161616161616161616161616161616161616161616161613e616161616161616161616161616161616161616161"
     "61616161616161616161616161616161616161616161616161616161616161616161616161616161610000010001",
     false},
    {"255 octets across a pointer",
     "12348180000000020000000000001000010000000000413f62626262626262626262626262626262626262626262626262626262626262626"
     "2626262626262626262626262626262626262626262626262626262626262003f616161616161616161616161616161616161616161616161"
     "6161616161616161616161616161616161616161616161616161616161616161616161616161613f616161616161616161616161616161616"
     "1616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161613d616161616161616161"
     "61616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161c01700010"
     "00100000000000401020304",
     true},
    {"256 octets across a pointer",
     "12348180000000020000000000001000010000000000413f62626262626262626262626262626262626262626262626262626262626262626"
     "2626262626262626262626262626262626262626262626262626262626262003f616161616161616161616161616161616161616161616161"
     "6161616161616161616161616161616161616161616161616161616161616161616161616161613f616161616161616161616161616161616"
     "1616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161613e616161616161616161"
     "6161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161616161c017000"
     "1000100000000000401020304",
     false},
    {"trailing bytes",
     "12348100000100010000000003736970076578616d706c6503636f6d0000010001c00c000100010000012c0004c0000201dead", true},
    {"header only", "123481800000000000000000", true},
    {"eleven bytes", "1234818000000000000000", false},
};

TEST(DnsMessage, ReadsWellFormedAndRefusesMalformedPackets) {
    for (const auto& c : packets) {
        SCOPED_TRACE(c.name);
        const zel::byte_array bytes = from_hex(c.hex);
        EXPECT_EQ(dns::parse_message(bytes.view()).has_value(), c.readable);
    }
}

TEST(DnsMessage, ReadsHeaderFieldsSectionsAndCappedTtls) {
    const auto find = [](const char* name) {
        for (const auto& c : packets) {
            if (std::string(c.name) == name) return dns::parse_message(from_hex(c.hex).view());
        }
        return std::optional<dns::message>();
    };
    const auto m = find("well formed A answer");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 0x1234);
    EXPECT_FALSE(m->is_query);
    EXPECT_EQ(m->opcode, 0);
    EXPECT_TRUE(m->recursion_desired);
    EXPECT_FALSE(m->truncated);
    ASSERT_EQ(m->questions.size(), 1);
    EXPECT_EQ(text(m->questions[0].name), "sip.example.com");
    ASSERT_EQ(m->answers.size(), 1);
    EXPECT_EQ(text(m->answers[0].name), "sip.example.com");
    EXPECT_EQ(m->answers[0].ttl, 300u);
    EXPECT_EQ(m->answers[0].data_offset, m->bytes.size() - 4);
    EXPECT_EQ(to_hex(m->answers[0].data.view()), "c0000201");
    EXPECT_EQ(find("ttl 604800")->answers[0].ttl, 604800u);
    EXPECT_EQ(find("ttl 604801")->answers[0].ttl, 604800u);
    EXPECT_EQ(find("ttl 4294967295")->answers[0].ttl, 604800u);
    EXPECT_EQ(text(find("pointer forwards")->questions[0].name), "abc");
    const auto across = find("255 octets across a pointer");
    ASSERT_TRUE(across);
    EXPECT_EQ(across->answers[1].name.size(), 253) << "255 octets on the wire";
    const auto empty = find("header only");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->questions.size() + empty->answers.size() + empty->authorities.size() + empty->additionals.size(),
              0);
}

TEST(DnsMessage, AQueryPacketReadsBackAsAQuery) {
    zel::byte_array packet;
    ASSERT_EQ(dns::build_query(packet, "Sip.Example.COM", dns::type::srv, false), dns::results::success);
    const auto m = dns::parse_message(packet.view());
    ASSERT_TRUE(m);
    EXPECT_TRUE(m->is_query);
    EXPECT_TRUE(dns::has_question(*m, "sip.example.com.", dns::type::srv));
    EXPECT_FALSE(dns::has_question(*m, "sip.example.org", dns::type::srv));
    EXPECT_FALSE(dns::has_question(*m, "sip.example.com", dns::type::a));
    ASSERT_EQ(m->additionals.size(), 1);
    EXPECT_EQ(m->additionals[0].type, dns::type::opt);
    EXPECT_EQ(m->additionals[0].record_class, 1410);
}

TEST(DnsMessage, NamesBehindPointersContinueAfterThePointer) {
    // "a" + pointer to "example" at 12, then one more byte.
    const zel::byte_array bytes = from_hex(
        "00000000000000000000000007"
        "6578616d706c6500"
        "0161c00c"
        "ff");
    int32_t position = 21;
    zel::string name;
    ASSERT_TRUE(dns::read_name(bytes.view(), position, name));
    EXPECT_EQ(text(name), "a.example");
    EXPECT_EQ(position, 25);
    zel::string s;
    position = 12;
    ASSERT_TRUE(dns::read_character_string(bytes.view(), position, s));
    EXPECT_EQ(text(s), "example");
    position = 25;
    EXPECT_FALSE(dns::read_character_string(bytes.view(), position, s)) << "255 bytes announced, none there";
}

// ---- dnspython as oracle ------------------------------------------------------------------------------------

bool have_dnspython() { return std::system("/usr/bin/python3 -c 'import dns.message' >/dev/null 2>&1") == 0; }

std::string run_python(const std::string& script, const std::vector<std::string>& arguments) {
    std::string command = "/usr/bin/python3 -c '" + script + "'";
    for (const auto& a : arguments) command += " " + a;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

TEST(DnsDnspython, ReadsOurQueries) {
    if (!have_dnspython()) GTEST_SKIP() << "python3-dnspython missing";
    std::vector<std::string> arguments;
    for (const auto& [name, type, dnssec] :
         {std::tuple{"_sip._udp.example.com", dns::type::srv, false},
          std::tuple{"Example.ORG.", dns::type::naptr, true}, std::tuple{"a.b.c.d", dns::type::aaaa, false}}) {
        zel::byte_array packet;
        ASSERT_EQ(dns::build_query(packet, name, type, dnssec), dns::results::success);
        arguments.push_back(to_hex(packet.view()));
    }
    const std::string out = run_python(
        "import sys, dns.message, dns.flags\n"
        "for h in sys.argv[1:]:\n"
        "    m = dns.message.from_wire(bytes.fromhex(h))\n"
        "    q = m.question[0]\n"
        "    print(m.id, dns.flags.to_text(m.flags), q.name, q.rdtype, q.rdclass, m.edns, m.payload,"
        " bool(m.ednsflags & dns.flags.DO))\n",
        arguments);
    EXPECT_EQ(out,
              "0 RD _sip._udp.example.com. 33 1 0 1410 False\n"
              "0 RD Example.ORG. 35 1 0 1410 True\n"
              "0 RD a.b.c.d. 28 1 0 1410 False\n");
}

TEST(DnsDnspython, ReadsItsAnswersWithCompressionAndAdditionalAddresses) {
    if (!have_dnspython()) GTEST_SKIP() << "python3-dnspython missing";
    const std::string out = run_python(
        "import dns.message, dns.rrset\n"
        "def r(qn, qt, an, ad=()):\n"
        "    q = dns.message.make_query(qn, qt); r = dns.message.make_response(q)\n"
        "    for x in an: r.answer.append(dns.rrset.from_text(*x))\n"
        "    for x in ad: r.additional.append(dns.rrset.from_text(*x))\n"
        "    print(r.to_wire().hex())\n"
        "r(\"_sip._udp.example.com\", \"SRV\", [(\"_sip._udp.example.com.\", 60, \"IN\", \"SRV\","
        " \"10 60 5060 sip1.example.com.\", \"10 40 5060 sip2.example.com.\")],"
        " [(\"sip1.example.com.\", 60, \"IN\", \"A\", \"192.0.2.1\", \"192.0.2.2\"),"
        "  (\"sip1.example.com.\", 60, \"IN\", \"AAAA\", \"2001:db8::1\"),"
        "  (\"sip2.example.com.\", 60, \"IN\", \"A\", \"0.0.0.0\"),"
        "  (\"sip2.example.org.\", 60, \"IN\", \"A\", \"192.0.2.9\")])\n"
        "r(\"example.com\", \"NAPTR\", [(\"example.com.\", 60, \"IN\", \"NAPTR\","
        " \"100 50 \\\"s\\\" \\\"SIP+D2U\\\" \\\"\\\" _sip._udp.example.com.\","
        " \"100 10 \\\"s\\\" \\\"SIPS+D2T\\\" \\\"\\\" _sips._tcp.example.com.\","
        " \"90 99 \\\"s\\\" \\\"SIP+2U\\\" \\\"\\\" _bad.example.com.\")])\n"
        "r(\"x.example.com\", \"A\", [(\"x.example.com.\", 60, \"IN\", \"CNAME\", \"y.example.com.\"),"
        " (\"y.example.com.\", 60, \"IN\", \"CNAME\", \"z.example.com.\"),"
        " (\"z.example.com.\", 60, \"IN\", \"A\", \"10.0.0.1\", \"10.0.0.2\")])\n",
        {});
    std::vector<zel::byte_array> wires;
    std::size_t start = 0;
    while (start < out.size()) {
        const std::size_t end = out.find('\n', start);
        wires.push_back(from_hex(out.substr(start, end - start).c_str()));
        start = end + 1;
    }
    ASSERT_EQ(wires.size(), 3u);

    const auto srv = dns::parse_message(wires[0].view());
    ASSERT_TRUE(srv);
    const auto s = dns::extract<dns::srv::record>(*srv, "_sip._udp.example.com", "example.com", 1000);
    ASSERT_EQ(s.records.size(), 2);
    // dnspython orders the records of one set its own way: find them by target.
    const auto by_host = [](const auto& records, const char* host) -> const dns::srv::record& {
        return text(records[0].host) == host ? records[0] : records[1];
    };
    const auto& sip1 = by_host(s.records, "sip1.example.com");
    EXPECT_EQ(text(sip1.host), "sip1.example.com");
    EXPECT_EQ(sip1.priority, 10);
    EXPECT_EQ(sip1.weight, 60);
    EXPECT_EQ(sip1.port, 5060);
    EXPECT_EQ(sip1.expires, 61000);
    ASSERT_EQ(sip1.ipv4.size(), 2);
    EXPECT_EQ(sip1.ipv4[0].address + sip1.ipv4[1].address, 0xC0000201u + 0xC0000202u);
    ASSERT_EQ(sip1.ipv6.size(), 1);
    EXPECT_EQ(sip1.ipv6[0].address[0], 0x2001);
    EXPECT_EQ(sip1.ipv6[0].address[7], 1);
    EXPECT_EQ(by_host(s.records, "sip2.example.com").ipv4.size(), 0) << "0.0.0.0 is never an address";
    // From the server of another zone, the additional addresses are not taken.
    const auto other = dns::extract<dns::srv::record>(*srv, "_sip._udp.example.com", "example.org", 1000);
    ASSERT_EQ(other.records.size(), 2);
    EXPECT_EQ(other.records[0].ipv4.size() + other.records[1].ipv4.size(), 0);

    const auto naptr = dns::parse_message(wires[1].view());
    ASSERT_TRUE(naptr);
    const auto n = dns::extract<dns::naptr::record>(*naptr, "EXAMPLE.com", "", 0);
    ASSERT_EQ(n.records.size(), 2) << "SIP+2U is skipped";
    EXPECT_EQ(n.records[0].preference, 10);
    EXPECT_EQ(text(n.records[0].service), "SIPS");
    ASSERT_EQ(n.records[0].protocols.size(), 1);
    EXPECT_EQ(text(n.records[0].protocols[0]), "D2T");
    EXPECT_EQ(text(n.records[0].replacement), "_sips._tcp.example.com");
    EXPECT_EQ(text(n.records[0].flags), "s");

    const auto chain = dns::parse_message(wires[2].view());
    ASSERT_TRUE(chain);
    const auto a = dns::extract<dns::a::record>(*chain, "x.example.com", "", 0);
    ASSERT_EQ(a.records.size(), 2);
    // In the reverse of their order in the section.
    const auto& last = chain->answers[chain->answers.size() - 1];
    EXPECT_EQ(a.records[0].address, 0x0A000000u | last.data[3]);
    EXPECT_EQ(a.records[0].address + a.records[1].address, 0x0A000001u + 0x0A000002u);
    EXPECT_EQ(text(a.chain_end), "z.example.com");
    // A server for another zone cannot lead the name out of its zone.
    const auto outside = dns::extract<dns::a::record>(*chain, "x.example.com", "x.example.com", 0);
    EXPECT_EQ(outside.records.size(), 0);
    EXPECT_EQ(outside.chain_end.size(), 0);
}

}  // namespace
