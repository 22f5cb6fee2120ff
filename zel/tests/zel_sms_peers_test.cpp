// SMS PDUs and text against real peers: node-pdu, gsm7 and split-sms (npm), python3-gammu, tshark
// and kamailio's smsops. Each case skips when its peer is not installed.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/shared_test_data.h"
#include "support/temp_folder.h"
#include "zel_hex.h"
#include "zel_sms.h"
#include "zel_sms_tables.h"
#include "zel_sms_text.h"

namespace {

using namespace zel::sms;
using zel::byte_array;

std::string source_dir() {
    const char* dir = std::getenv("ZEL_SOURCE_DIR");
    return dir != nullptr ? dir : ".";
}

std::string npm_dir() { return source_dir() + "/zel/tests/data/sms/npm"; }

std::string run(const std::string& command, int* status = nullptr) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {};
    std::string out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int s = pclose(pipe);
    if (status != nullptr) *status = s;
    return out;
}

bool have(const std::string& check) { return std::system((check + " >/dev/null 2>&1").c_str()) == 0; }

std::string hex_of(zel::array_const_ref<unsigned char> b) {
    zel::string out;
    zel::hex::append_encoded(out, b, false);
    return std::string(out.data(), static_cast<std::size_t>(out.size()));
}

std::string hex_of(const std::string& s) {
    return hex_of(zel::array_const_ref<unsigned char>(reinterpret_cast<const unsigned char*>(s.data()),
                                                      static_cast<int32_t>(s.size())));
}

byte_array bytes_of(std::string hex) {
    while (!hex.empty() && !std::isxdigit(static_cast<unsigned char>(hex.back()))) hex.pop_back();
    byte_array out;
    zel::hex::append_decoded(out, zel::array_const_ref<char>(hex.data(), static_cast<int32_t>(hex.size())));
    return out;
}

zel::array_const_ref<char> v(const std::string& s) {
    return zel::array_const_ref<char>(s.data(), static_cast<int32_t>(s.size()));
}

std::string str(zel::array_const_ref<char> t) { return std::string(t.data(), static_cast<std::size_t>(t.size())); }

// The SMS-SUBMIT TPDUs of a text, as the SMS over IP user builds them.
std::vector<std::string> submits(const std::string& text, uint32_t reference) {
    zel::array<fragment> segments;
    EXPECT_TRUE(segment_text(segments, v(text), reference, 0));
    std::vector<std::string> out;
    uint8_t message_reference = 40;
    for (const fragment& f : segments) {
        submit s;
        s.message_reference = message_reference++;
        s.destination_address.set_digits("4917612345");
        s.destination_address.type_of_number = 1;
        s.destination_address.numbering_plan = 1;
        s.validity_period_format = 2;
        s.validity_period[0] = relative_validity_period(4320).value;
        s.user_data_length = static_cast<uint8_t>(f.user_data_length);
        s.user_data = f.user_data;
        s.data_coding_scheme = f.data_coding_scheme;
        s.user_data_header_indicator = f.user_data_header_indicator;
        byte_array pdu;
        s.encode(pdu);
        out.push_back(hex_of(pdu.view()));
    }
    return out;
}

// Decodes SMS-DELIVER TPDUs and joins their text.
std::string delivered_text(const std::vector<std::string>& tpdus, decode_status& status) {
    zel::array<fragment> fragments;
    for (const std::string& hex : tpdus) {
        const byte_array b = bytes_of(hex);
        deliver d;
        const char* error = nullptr;
        EXPECT_TRUE(d.decode(b.view(), nullptr, &error)) << hex << " " << (error ? error : "");
        fragment f;
        fragment::from_deliver(f, d);
        fragments.push_back(f);
    }
    zel::string out;
    status = join_fragments(out, fragments.view(), "(\xE2\x8B\xAF)");
    return str(out.view());
}

// RP-DATA carrying the SMS-SUBMIT of "hellohello" to the service centre 4917000000.
byte_array hello_relay_data(uint8_t message_reference) {
    rp_mo_data data;
    data.message_reference = message_reference;
    data.destination_address.set_digits("4917000000");
    data.destination_address.type_of_number = 1;
    data.destination_address.numbering_plan = 1;
    data.user_data = bytes_of(submits("hellohello", 1)[0]);
    byte_array message;
    data.encode(message);
    return message;
}

// The string values of a key in JSON text (quotes and backslashes unescaped; enough for these peers).
std::vector<std::string> json_strings(const std::string& json, const std::string& key) {
    std::vector<std::string> out;
    const std::string needle = "\"" + key + "\":";
    for (std::size_t at = json.find(needle); at != std::string::npos; at = json.find(needle, at + 1)) {
        std::size_t i = at + needle.size();
        while (i < json.size() && json[i] == ' ') ++i;
        if (i >= json.size() || json[i] != '"') continue;
        std::string value;
        for (++i; i < json.size() && json[i] != '"'; ++i) {
            if (json[i] == '\\' && i + 1 < json.size()) ++i;
            value.push_back(json[i]);
        }
        out.push_back(value);
    }
    return out;
}

std::vector<std::string> json_array_strings(const std::string& json) {
    std::vector<std::string> out;
    for (std::size_t at = json.find('"'); at != std::string::npos;) {
        const std::size_t end = json.find('"', at + 1);
        if (end == std::string::npos) break;
        out.push_back(json.substr(at + 1, end - at - 1));
        at = json.find('"', end + 1);
    }
    return out;
}

class NpmPeers : public ::testing::Test {
protected:
    void SetUp() override {
        if (!have("node --version") || !have("test -d " + npm_dir() + "/node_modules/node-pdu"))
            GTEST_SKIP() << "node or the npm peers are not installed (scripts/install-deps)";
    }
    std::string node(const std::string& args) { return run("cd " + npm_dir() + " && node peer.js " + args); }
};

const std::string emoji = "\xF0\x9F\x98\x80";

struct message_case {
    const char* name;
    std::string text;
    int segments;
};

std::vector<message_case> messages() {
    return {
        {"single", "hellohello", 1},
        {"concatenated", std::string(200, 'a') + " end", 2},
        {"ucs2 with emoji", "\xD0\x96" + std::string(65, 'a') + emoji + "bbbbb", 2},
        {"emoji only", emoji + " " + emoji, 1},
    };
}

TEST_F(NpmPeers, NodePduReadsOurSubmits) {
    for (const auto& m : messages()) {
        SCOPED_TRACE(m.name);
        const std::vector<std::string> pdus = submits(m.text, 0x3C);
        ASSERT_EQ(static_cast<int>(pdus.size()), m.segments);
        std::string args = "read-submits";
        for (const auto& p : pdus) args += " " + p;
        const std::string json = node(args);
        const std::vector<std::string> texts = json_strings(json, "text");
        ASSERT_EQ(texts.size(), pdus.size()) << json;
        std::string joined;
        for (const auto& t : texts) joined += t;
        EXPECT_EQ(joined, m.text) << json;
        if (m.segments > 1) {
            EXPECT_NE(json.find("\"pointer\":60,\"segments\":2,\"current\":1"), std::string::npos) << json;
            EXPECT_NE(json.find("\"pointer\":60,\"segments\":2,\"current\":2"), std::string::npos) << json;
        }
    }
}

TEST_F(NpmPeers, NodePduWritesDeliversThatWeDecode) {
    for (const std::string& text : {std::string("Hello, world!"),
                                    "Gr\xC3\xBC\xC3\x9F"
                                    "e " +
                                        emoji + std::string(80, 'x'),
                                    std::string(200, 'z') + "{}"}) {
        const std::vector<std::string> parts = json_array_strings(node("deliver +491761234 " + hex_of(text)));
        ASSERT_FALSE(parts.empty());
        decode_status status = decode_status::ok;
        EXPECT_EQ(delivered_text(parts, status), text);
        EXPECT_EQ(status, decode_status::ok);
    }
}

TEST_F(NpmPeers, Gsm7AgreesWithTheDefaultAlphabetAndTheExtensionTable) {
    const std::string json = node("gsm7");
    const std::size_t base_at = json.find("\"base\":[");
    ASSERT_NE(base_at, std::string::npos) << json;
    std::vector<long> base;
    for (std::size_t i = base_at + 8; i < json.size() && json[i] != ']';) {
        if (json.compare(i, 4, "null") == 0) {
            base.push_back(-1);
            i += 4;
        } else {
            std::size_t used = 0;
            base.push_back(std::stol(json.substr(i), &used));
            i += used;
        }
        if (json[i] == ',') ++i;
    }
    ASSERT_EQ(base.size(), 128u);
    for (int s = 0; s < 128; ++s) {
        if (s == 0x1B) continue;  // the escape
        // Septet 0x09 reads as small c with cedilla here; gsm7 reads the capital.
        const long expected = s == 0x09 ? 0xC7 : tables::locking[0][s];
        EXPECT_EQ(base[s], expected) << "septet " << s;
    }
    int defined = 0;
    for (int s = 0; s < 128; ++s) {
        const char16_t ours = tables::single_shift[0][s];
        if (ours == u' ') continue;
        ++defined;
        const std::string key = "\"" + std::to_string(s) + "\":";
        const std::size_t at = json.find(key);
        ASSERT_NE(at, std::string::npos) << "extension septet " << s;
        const long theirs = std::stol(json.substr(at + key.size()));
        // gsm7 reads the page break 0x0A as a line feed.
        EXPECT_EQ(theirs, s == 0x0A ? 0x0A : static_cast<long>(ours)) << "extension septet " << s;
    }
    EXPECT_EQ(defined, 10);
}

TEST_F(NpmPeers, SplitSmsCountsSegmentsAlike) {
    std::vector<std::string> texts;
    for (int n : {1, 159, 160, 161, 306, 307, 459, 460, 1000}) texts.push_back(std::string(n, 'a'));
    for (int n : {10, 150, 151}) texts.push_back(std::string(n, 'a') + "[]");  // escapes count twice
    std::string zhe = "\xD0\x96";
    for (int n : {1, 70, 71, 134, 135, 201, 202}) {
        std::string t;
        for (int i = 0; i < n; ++i) t += zhe;
        texts.push_back(t);
    }
    std::string args = "split";
    for (const auto& t : texts) args += " " + hex_of(t);
    const std::string json = node(args);
    std::size_t at = 0;
    for (const auto& t : texts) {
        at = json.find("\"parts\":", at);
        ASSERT_NE(at, std::string::npos) << json;
        at += 8;
        const int theirs = std::stoi(json.substr(at));
        const int ours = fits_gsm7(v(t), 0) ? count_gsm7_segments(v(t), 0, 0) : count_ucs2_segments(v(t));
        EXPECT_EQ(ours, theirs) << t.size() << " bytes: " << json;
    }
}

// ---- gammu -------------------------------------------------------------------------------------------

TEST(GammuPeer, DecodesOurSubmitsAndEncodesDeliversThatWeDecode) {
    if (!have("/usr/bin/python3 -c 'import gammu'")) GTEST_SKIP() << "python3-gammu is not installed";
    zel::test::temp_folder folder;
    const std::string script = R"(
import sys, binascii, datetime, gammu, json
mode = sys.argv[1]
if mode == 'decode':
    out = []
    for hex in sys.argv[2:]:
        d = gammu.DecodePDU(binascii.unhexlify('00' + hex))
        out.append({'text': d['Text'], 'part': d['UDH']['PartNumber'], 'all': d['UDH']['AllParts'],
                    'type': d['Type'], 'number': d['Number']})
    print(json.dumps(out, ensure_ascii=False))
else:
    d = gammu.DecodePDU(binascii.unhexlify('00' + sys.argv[2]))
    d['Type'] = 'Deliver'
    d['Text'] = binascii.unhexlify(sys.argv[3]).decode('utf-8')
    d['Coding'] = 'Unicode_No_Compression' if sys.argv[4] == 'ucs2' else 'Default_No_Compression'
    d['SMSCDateTime'] = datetime.datetime(2024, 3, 12, 10, 45)
    d['DateTime'] = d['SMSCDateTime']
    pdu = gammu.EncodePDU(d, Layout='Deliver')
    print(binascii.hexlify(pdu[1 + pdu[0]:]).decode())
)";
    zel::test::write_file(folder / "gammu_peer.py", script);
    const std::string python = "/usr/bin/python3 " + (folder / "gammu_peer.py");
    for (const auto& m : messages()) {
        SCOPED_TRACE(m.name);
        const std::vector<std::string> pdus = submits(m.text, 7);
        std::string args;
        for (const auto& p : pdus) args += " " + p;
        const std::string json = run(python + " decode" + args);
        const std::vector<std::string> texts = json_strings(json, "text");
        ASSERT_EQ(texts.size(), pdus.size()) << json;
        std::string joined;
        for (const auto& t : texts) joined += t;
        EXPECT_EQ(joined, m.text) << json;
        EXPECT_NE(json.find("\"number\": \"+4917612345\""), std::string::npos) << json;
        if (m.segments > 1) {
            EXPECT_NE(json.find("\"part\": 2, \"all\": 2"), std::string::npos) << json;
        }
    }
    const std::string template_pdu = submits("x", 1)[0];
    for (const auto& [text, coding] : {std::pair<std::string, const char*>{"hello [gammu] \xE2\x82\xAC", "gsm"},
                                       {"hi " + emoji + " \xD0\x96", "ucs2"}}) {
        const std::string hex = run(python + " encode " + template_pdu + " " + hex_of(text) + " " + coding);
        decode_status status = decode_status::ok;
        EXPECT_EQ(delivered_text({hex}, status), text) << hex;
        EXPECT_EQ(status, decode_status::ok);
    }
}

// ---- tshark --------------------------------------------------------------------------------------------

TEST(TsharkPeer, ReadsOurRelayMessagesWithTheirTpdus) {
    if (!have("tshark --version") || !have("text2pcap --version")) GTEST_SKIP() << "tshark is not installed";
    zel::test::temp_folder folder;
    // A private configuration folder: frames of link type 147 go to the relay-layer dissector.
    zel::test::write_file(folder / "user_dlts", "\"User 0 (DLT=147)\",\"gsm_a_rp\",\"0\",\"\",\"0\",\"\"\n");
    auto dissect = [&](const byte_array& message) {
        std::string dump = "0000";
        const std::string hex = hex_of(message.view());
        for (std::size_t i = 0; i < hex.size(); i += 2) dump += " " + hex.substr(i, 2);
        zel::test::write_file(folder / "in.txt", dump + "\n");
        run("text2pcap -q -l 147 " + (folder / "in.txt") + " " + (folder / "in.pcap") + " 2>&1");
        return run("WIRESHARK_CONFIG_DIR=" + folder.path() + " tshark -r " + (folder / "in.pcap") + " -V 2>&1");
    };

    byte_array message = hello_relay_data(9);
    std::string out = dissect(message);
    EXPECT_NE(out.find("RP-DATA (MS to Network)"), std::string::npos) << out;
    EXPECT_NE(out.find("RP-Destination Address - (4917000000)"), std::string::npos) << out;
    EXPECT_NE(out.find("TP-MTI: SMS-SUBMIT"), std::string::npos) << out;
    EXPECT_NE(out.find("TP-DA Digits: 4917612345"), std::string::npos) << out;
    EXPECT_NE(out.find("TP-Validity-Period: 3 day(s)"), std::string::npos) << out;
    EXPECT_NE(out.find("SMS text: hellohello"), std::string::npos) << out;

    rp_ack ack;
    ack.message_reference = 0x21;
    deliver_report report;
    report.parameter_indicator = 0;
    report.encode(ack.user_data, false);
    message.clear();
    ack.encode(message, 2);
    out = dissect(message);
    EXPECT_NE(out.find("RP-ACK (MS to Network)"), std::string::npos) << out;
    EXPECT_NE(out.find("RP-Message Reference: 0x21"), std::string::npos) << out;
    EXPECT_NE(out.find("SMS-DELIVER REPORT"), std::string::npos) << out;

    rp_error error;
    error.message_reference = 0x22;
    error.cause = 41;
    deliver_report failure;
    failure.failure_cause = 0xD3;
    failure.encode(error.user_data, true);
    message.clear();
    error.encode(message, 4);
    out = dissect(message);
    EXPECT_NE(out.find("RP-ERROR (MS to Network)"), std::string::npos) << out;
    EXPECT_NE(out.find("Temporary failure"), std::string::npos) << out;
    EXPECT_NE(out.find("TP-FCS"), std::string::npos) << out;
}

// ---- kamailio --------------------------------------------------------------------------------------------

// A loopback port free for UDP and TCP at once: kamailio listens on both, and other tests running beside
// this one take ports of either kind.
uint16_t free_udp_and_tcp_port() {
    for (int attempt = 0; attempt < 64; ++attempt) {
        const int tcp = socket(AF_INET, SOCK_STREAM, 0);
        const int udp = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        const bool ok = bind(tcp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
                        getsockname(tcp, reinterpret_cast<sockaddr*>(&a), &n) == 0 &&
                        bind(udp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(tcp);
        close(udp);
        if (ok) return ntohs(a.sin_port);
    }
    return 0;
}

TEST(KamailioPeer, SmsopsDecodesOurRelayDataInAMessage) {
    const std::string peer = zel::test::shared_test_data_path("../peers/kamailio");
    if (!have("test -x /usr/sbin/kamailio") || !have("test -f /usr/lib/x86_64-linux-gnu/kamailio/modules/smsops.so") ||
        !have("test -f " + peer + "/kamailio.cfg"))
        GTEST_SKIP() << "kamailio with smsops is not installed";
    zel::test::temp_folder folder;
    std::string cfg = zel::test::read_file(peer + "/kamailio.cfg");
    const std::string load = "loadmodule \"tm.so\"\n";
    const std::size_t at = cfg.find(load);
    ASSERT_NE(at, std::string::npos);
    cfg.insert(at, "loadmodule \"smsops.so\"\n");
    const std::string route = "request_route {\n";
    const std::size_t r = cfg.find(route);
    ASSERT_NE(r, std::string::npos);
    cfg.insert(r + route.size(),
               "    if (is_method(\"MESSAGE\")) {\n"
               "        if (isRPDATA()) { smsdump(); xlog(\"L_ERR\", \"SMSOPS text=[$tpdu(payload)] "
               "to=[$tpdu(destination)] ref=[$rpdata(reference)]\\n\"); }\n"
               "        sl_send_reply(\"200\", \"OK\"); exit;\n"
               "    }\n");
    zel::test::write_file(folder / "kamailio.cfg", cfg);

    const byte_array body = hello_relay_data(0x2B);
    zel::test::write_file(folder / "body.bin", std::string(reinterpret_cast<const char*>(body.data()),
                                                           static_cast<std::size_t>(body.size())));
    const std::string sender = R"(
import socket, sys, time
port = int(sys.argv[1]); body = open(sys.argv[2], 'rb').read()
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM); s.bind(('127.0.0.1', 0)); s.settimeout(0.2)
me = s.getsockname()[1]
for attempt in range(50):
    head = ('MESSAGE sip:smsc@127.0.0.1:%d SIP/2.0\r\n' % port +
            'Via: SIP/2.0/UDP 127.0.0.1:%d;branch=z9hG4bK-sms%d\r\n' % (me, attempt) +
            'Max-Forwards: 70\r\nFrom: <sip:alice@127.0.0.1>;tag=1\r\nTo: <sip:smsc@127.0.0.1>\r\n' +
            'Call-ID: sms-%d@127.0.0.1\r\nCSeq: 1 MESSAGE\r\n' % attempt +
            'Content-Type: application/vnd.3gpp.sms\r\nContent-Length: %d\r\n\r\n' % len(body))
    s.sendto(head.encode() + body, ('127.0.0.1', port))
    try:
        reply = s.recv(4096)
        print(reply.split(b'\r\n')[0].decode()); sys.exit(0)
    except socket.timeout:
        pass
print('no answer'); sys.exit(1)
)";
    zel::test::write_file(folder / "send.py", sender);
    // A port taken between choosing it and kamailio binding it shows as no answer and a bind error in the
    // log; such a start is retried on another port.
    std::string reply;
    std::string log;
    for (int attempt = 0; attempt < 3; ++attempt) {
        const uint16_t port = free_udp_and_tcp_port();
        ASSERT_NE(port, 0);
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            const std::string log_path = folder / "kamailio.log";
            freopen(log_path.c_str(), "w", stderr);
            freopen("/dev/null", "w", stdout);
            const std::string port_define = "SIP_PORT=" + std::to_string(port);
            execl("/usr/sbin/kamailio", "kamailio", "-f", (folder / "kamailio.cfg").c_str(), "-DD", "-E", "-n", "1",
                  "-Y", folder.path().c_str(), "-A", port_define.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }

        int status = 0;
        reply =
            run("/usr/bin/python3 " + (folder / "send.py") + " " + std::to_string(port) + " " + (folder / "body.bin"),
                &status);
        kill(pid, SIGTERM);
        int child_status = 0;
        waitpid(pid, &child_status, 0);
        log = zel::test::read_file(folder / "kamailio.log");
        if (reply == "SIP/2.0 200 OK\n" || log.find("Address already in use") == std::string::npos) break;
    }
    EXPECT_EQ(reply, "SIP/2.0 200 OK\n") << log;
    EXPECT_NE(log.find("SMSOPS text=[hellohello] to=[4917612345] ref=[43]"), std::string::npos) << log;
}

}  // namespace
