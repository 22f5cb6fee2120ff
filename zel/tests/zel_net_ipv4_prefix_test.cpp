#include "zel_net_ipv4_prefix.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/temp_folder.h"

using zel::network::ipv4_prefix;

namespace {

std::string str(const zel::string& s) { return std::string(s.data(), static_cast<size_t>(s.size())); }

TEST(Ipv4Prefix, Text) {
    struct text_case {
        ipv4_prefix prefix;
        const char* text;
    } cases[] = {
        {{0x0A000000, 8}, "10.0.0.0/8"}, {{0xC0A80101, 32}, "192.168.1.1"}, {{0, 0}, "0.0.0.0/0"},
        {{0x0A010203, 8}, "10.1.2.3/8"}, {{0x0A000000, -1}, "10.0.0.0/-1"},
    };
    for (const auto& c : cases) {
        zel::string out;
        EXPECT_EQ(str(ipv4_prefix::to_text(c.prefix, out)), c.text);
    }
    zel::string list("x");
    list.push_back(',');
    EXPECT_EQ(str(ipv4_prefix::to_text({0x0A000000, 8}, list)), "x,10.0.0.0/8");
}

TEST(Ipv4Prefix, Parse) {
    struct parse_case {
        const char* text;
        bool ok;
        ipv4_prefix prefix;
    } cases[] = {
        {"192.168.1.1", true, {0xC0A80101, 32}},
        {"10.0.0.0/8", true, {0x0A000000, 8}},
        {"10.1.2.3/8", true, {0x0A010203, 8}},  // host bits kept
        {"[10.0.0.1]", true, {0x0A000001, 32}},
        {"[10.0.0.0]/8", true, {0x0A000000, 8}},
        {"[10.0.0.1/8]", false, {}},
        {"[]", false, {}},
        {"10.0.0.0/0", true, {0x0A000000, 0}},
        {"10.0.0.0/32", true, {0x0A000000, 32}},
        {"10.0.0.0/33", false, {}},
        {"10.0.0.0/-1", false, {}},
        {"10.0.0.0/", false, {}},
        {"10.0.0.0/8/9", false, {}},
        {"10.0.0.0/+8", true, {0x0A000000, 8}},
        {"10.0.0.0/-0", true, {0x0A000000, 0}},
        {"10.0.0.0/8 ", false, {}},
        {"010.0.0.1", true, {0x08000001, 32}},  // octal components
        {"0x0A.0.0.1/8", true, {0x0A000001, 8}},
        {"08.0.0.1", false, {}},
        {"10.1/16", false, {}},
        {"10.0.0.256", false, {}},
        {"10.0.0.0 /8", false, {}},
        {"::1", false, {}},
        {"", false, {}},
        {"/8", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ipv4_prefix out{0x01020304, 7};
        EXPECT_EQ(ipv4_prefix::parse(out, c.text), c.ok);
        EXPECT_EQ(out, (c.ok ? c.prefix : ipv4_prefix{0x01020304, 7}));
    }
}

// The address part reads like the C library's inet_aton on texts of four components.
TEST(Ipv4Prefix, AddressPartAgreesWithInetAton) {
    if (std::system("/usr/bin/python3 -c 'import socket' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
    const std::vector<std::string> texts = {
        "1.2.3.4",    "255.255.255.255", "010.0.0.1",   "0x0A.0.0.1",  "0X0a.0xFF.00.1",     "08.0.0.1", "09.1.1.1",
        "0377.0.0.0", "0400.0.0.0",      "256.0.0.0",   "0x100.0.0.0", "1.2.3.4.5",          "1..3.4",   "1.2.3.",
        "a.b.c.d",    "0x.0.0.0",        "00.00.00.00", "1.2.3.04",    "0xff.0xff.0xff.0xff"};
    zel::test::temp_folder dir;
    std::string printed;
    ASSERT_EQ(zel::test::run_python(dir, R"(
import socket, sys
for t in sys.argv[1:]:
    try:
        print(int.from_bytes(socket.inet_aton(t), 'big') if t.count('.') == 3 else 'no')
    except OSError:
        print('no')
)",
                                    texts, &printed),
              0);
    std::string ours;
    for (const std::string& t : texts) {
        ipv4_prefix p;
        ours += ipv4_prefix::parse(p, std::string_view(t)) ? std::to_string(p.address) + "\n" : "no\n";
    }
    EXPECT_EQ(ours, printed);
}

}  // namespace
