// The SIP transaction layer over the real transport and socket channels against SIPp on 127.0.0.1. Our
// side runs on the test's loop and clock, so its retransmission timers move only when the test says so;
// SIPp's scenarios list exactly what must arrive, and an unexpected or missing message fails its call.
// Each case skips when SIPp is not installed.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/network_namespace.h"
#include "support/shared_test_data.h"
#include "support/sip_transaction_test_support.h"
#include "support/temp_folder.h"
#include "zel_net_sip_layer_transport_channel.h"

namespace {

using zel::test::attribute_of;
using zel::test::branch_of;
using zel::test::fd_guard;
namespace sip_layer = zel::network::sip::layer;
namespace msg = zel::network::sip::layer::message;

constexpr const char* sipp_path = "/usr/bin/sipp";

// A SIPp run of one scenario with one call, its received and sent messages traced to a file.
class sipp_run {
public:
    sipp_run(const zel::test::temp_folder& folder, const std::string& name, const std::string& scenario,
             const char* transport_mode, uint16_t port)
        : log_(folder / (name + ".log")), messages_(folder / (name + "_messages.log")) {
        const std::string file = folder / (name + ".xml");
        zel::test::write_file(file, "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"" + name +
                                        "\">\n" + scenario + "</scenario>\n");
        const std::vector<std::string> arguments{
            sipp_path, "-sf", file, "-i", "127.0.0.1", "-p", std::to_string(port), "-t", transport_mode, "-m", "1",
            // Every arrival is a scenario step of its own: SIPp neither
            // absorbs repetitions nor repeats its own messages.
            "-nr", "-nostdin", "-timeout", "20", "-timeout_error", "-trace_msg", "-message_file", messages_,
            "-trace_err", "-error_file", folder / (name + "_errors.log")};
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ != 0) return;
        const int out = ::open(log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(out, 1);
        ::dup2(out, 2);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    sipp_run(const sipp_run&) = delete;
    sipp_run& operator=(const sipp_run&) = delete;
    ~sipp_run() {
        if (pid_ <= 0 || exited_) return;
        ::kill(pid_, SIGTERM);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }

    // True once SIPp ended; its exit status in `status`.
    bool exited() {
        if (!exited_ && pid_ > 0 && ::waitpid(pid_, &status_, WNOHANG) == pid_) exited_ = true;
        return exited_;
    }
    int exit_code() const { return WIFEXITED(status_) ? WEXITSTATUS(status_) : -1; }
    std::string output() const { return zel::test::read_file(log_) + zel::test::read_file(messages_); }

    // The messages SIPp received, in order, as text.
    std::vector<std::string> received() const {
        std::vector<std::string> out;
        const std::string all = zel::test::read_file(messages_);
        const std::string marker = "message received [";
        for (size_t at = all.find(marker); at != std::string::npos; at = all.find(marker, at + 1)) {
            const size_t start = all.find("\n\n", at);
            if (start == std::string::npos) break;
            const size_t end = all.find("\n-----", start + 2);
            out.push_back(all.substr(start + 2, end == std::string::npos ? std::string::npos : end - start - 2));
        }
        return out;
    }

private:
    std::string log_, messages_;
    pid_t pid_ = -1;
    int status_ = 0;
    bool exited_ = false;
};

// The start line of a message text and the branch of its first Via.
std::string start_line(const std::string& text) { return text.substr(0, text.find_first_of("\r\n")); }
std::string first_branch(const std::string& text) {
    const size_t at = text.find("branch=");
    if (at == std::string::npos) return {};
    return text.substr(at + 7, text.find_first_of(";,\r\n ", at + 7) - at - 7);
}

// Our answer headers as SIPp writes them from the request it just received.
const char* const answer_headers =
    "[last_Via:]\n[last_From:]\n[last_To:];tag=[pid]SIPpTag01[call_number]\n[last_Call-ID:]\n[last_CSeq:]\n"
    "Content-Length: 0\n";

// With `cseq` set, that CSeq replaces the received one; a `repeat` answers the INVITE again after its ACK,
// whose To already carries the tag.
std::string answer(const std::string& status_line, const std::string& cseq = "", bool repeat = false) {
    std::string headers = answer_headers;
    if (!cseq.empty()) headers.replace(headers.find("[last_CSeq:]"), 12, "CSeq: " + cseq);
    if (repeat) {
        const size_t to = headers.find("[last_To:]");
        headers.replace(to, headers.find('\n', to) - to, "[last_To:]");
    }
    return "<send><![CDATA[\n\nSIP/2.0 " + status_line + "\n" + headers + "\n]]></send>\n";
}

std::string expect_request(const std::string& method) { return "<recv request=\"" + method + "\"/>\n"; }
std::string expect_response(const std::string& code) { return "<recv response=\"" + code + "\"/>\n"; }

// A request of SIPp's own; every one of them carries the same branch, so a repeated INVITE is a
// retransmission and the ACK belongs to the INVITE.
std::string sipp_request(const std::string& method) {
    return "<send><![CDATA[\n\n" + method +
           " sip:us@127.0.0.1 SIP/2.0\n"
           "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=z9hG4bK-sipp-[call_number]-invite\n"
           "From: <sip:sipp@[local_ip]>;tag=[pid]SIPpTag02[call_number]\n"
           "To: <sip:us@127.0.0.1>" +
           std::string(method == "ACK" ? ";tag=us" : "") +
           "\n"
           "Call-ID: [call_id]\n"
           "CSeq: 1 " +
           method +
           "\n"
           "Contact: <sip:sipp@[local_ip]:[local_port];transport=[transport]>\n"
           "Max-Forwards: 70\n"
           "Content-Length: 0\n\n]]></send>\n";
}

// Our 486 to a request, with our To tag.
zel::auto_ptr<zel::xml::tree> busy_answer(const zel::xml::tree& request) {
    zel::auto_ptr<zel::xml::tree> busy = msg::make_response("486", "Busy Here", request);
    msg::get_or_add(msg::get_or_add(msg::get_or_add(*busy, msg::names().headers), msg::names().to), msg::names().params)
        .attributes.set_move("tag", zel::stable_array<char>::intern("us"));
    return busy;
}

// The layer over the real transport, with our handlers recording what the owner hears and counting what
// the transport writes.
class SipTransactionPeers : public zel::test::hub_test {
protected:
    void SetUp() override {
        hub_test::SetUp();
        if (::access(sipp_path, X_OK) != 0) GTEST_SKIP() << "SIPp is not installed";
        zel::array<zel::network::address> nowhere;
        nowhere.push_back(zel::network::address::parse("127.0.0.1:9", 0, true));
        hub->set_dns_servers(nowhere);
        sip_layer::install_default_channel_classes();
        sip_layer::transport_layer_settings settings;
        transport = zel::shared_ptr<sip_layer::transport2>(new sip_layer::transport2(*hub, &shared, settings, "Test"));
        layer.emplace(*hub, shared, transport, "test");
        layer->response_handler = [this](unsigned long id, zel::auto_ptr<zel::xml::tree> m) {
            heard.push_back("response " + std::to_string(id) + " " + attribute_of(*m, "code"));
            responses.emplace_back(id, std::move(m));
        };
        layer->response_error_handler = [this](unsigned long id, zel::shared_ptr<const zel::error_stack> e) {
            zel::string text;
            e->to_string(text);
            heard.push_back("error " + std::to_string(id) + " " + zel::test::text_of(text));
        };
        layer->request_handler = [this](unsigned long id, zel::auto_ptr<zel::xml::tree> m) {
            heard.push_back("request " + std::to_string(id) + " " + attribute_of(*m, "method"));
            requests[id] = std::move(m);
        };
        layer->request_error_handler = layer->response_error_handler;
        layer->transport_error_handler = [this](zel::auto_ptr<sip_layer::abstract_transport::error_info> info) {
            zel::string text;
            info->to_text(text);
            heard.push_back("transport error " + zel::test::text_of(text));
        };
        // Counts the requests that reach the layer, absorbed ones included.
        transport->request_callback = [this, to_layer = transport->request_callback](zel::auto_ptr<zel::xml::tree> m) {
            ++arrived[attribute_of(*m, "method")];
            to_layer(std::move(m));
        };
        start_us = zel::message_loop::now_us();
        layer->message_pre_send_handler = [this](zel::xml::tree& m) {
            const std::string what = m.name == "Request" ? attribute_of(m, "method") : attribute_of(m, "code");
            ++written[what];
            written_at_ms[what].push_back((zel::message_loop::now_us() - start_us) / 1000);
        };
    }
    void TearDown() override {
        layer.reset();
        transport = {};
        hub_test::TearDown();
    }

    // A port free for both UDP and TCP on 127.0.0.1 a moment ago.
    static uint16_t free_port() {
        for (;;) {
            fd_guard udp = zel::test::bound(SOCK_DGRAM);
            const uint16_t port = zel::test::port_of(udp.fd);
            if (!port_taken(SOCK_STREAM, port)) return port;
        }
    }
    static bool port_taken(int type, uint16_t port) {
        fd_guard s(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return ::bind(s.fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) != 0;
    }

    // Starts SIPp on a free port and waits until its socket is bound; another program that took the port
    // first makes SIPp end at once, and it starts again on another port.
    sipp_run& start_sipp(const std::string& name, const std::string& scenario, const char* mode) {
        const int type = std::string(mode) == "t1" ? SOCK_STREAM : SOCK_DGRAM;
        for (int attempt = 0; attempt < 5; ++attempt) {
            sipp.reset();
            sipp_port = free_port();
            sipp.emplace(folder, name, scenario, mode, sipp_port);
            EXPECT_TRUE(pump_until([&] { return port_taken(type, sipp_port) || sipp->exited(); })) << sipp->output();
            pump_for_ms(20);
            if (!sipp->exited()) break;
        }
        return *sipp;
    }

    // A request of ours to SIPp over that transport.
    zel::auto_ptr<zel::xml::tree> to_sipp(const char* method, const char* transport_name) const {
        const std::string port = std::to_string(sipp_port);
        return zel::test::outgoing(method, "127.0.0.1", transport_name, port.c_str());
    }

    // Moves our clock on by `ms` in steps of 250 ms, letting the sockets work between the steps.
    void advance_ms(int64_t ms) {
        for (int64_t done = 0; done < ms; done += 250) {
            zel::test::fake_clock::advance_ms(std::min<int64_t>(250, ms - done));
            pump_for_ms(2);
        }
    }
    // Runs the loop for that much real time.
    void pump_for_ms(int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        pump_until([&] { return std::chrono::steady_clock::now() >= end; });
    }
    // Waits until SIPp ended and expects its call to have succeeded.
    void expect_sipp_succeeded() {
        ASSERT_TRUE(pump_until([&] { return sipp->exited(); })) << sipp->output();
        EXPECT_EQ(sipp->exit_code(), 0) << sipp->output();
    }
    bool heard_line(const std::string& line) const {
        return std::find(heard.begin(), heard.end(), line) != heard.end();
    }

    zel::test::temp_folder folder;
    sip_layer::global shared;
    zel::shared_ptr<sip_layer::transport2> transport;
    std::optional<sip_layer::transaction> layer;
    std::optional<sipp_run> sipp;
    uint16_t sipp_port = 0;
    std::vector<std::string> heard;
    std::map<unsigned long, zel::auto_ptr<zel::xml::tree>> requests;
    std::map<std::string, int> written, arrived;
    // Our clock's time of each write since the start, by method or code.
    std::map<std::string, std::vector<int64_t>> written_at_ms;
    int64_t start_us = 0;
    std::vector<std::pair<unsigned long, zel::auto_ptr<zel::xml::tree>>> responses;
};

TEST_F(SipTransactionPeers, SilentServerReceivesFiveInvitesWithOneBranchBeforeTimerB) {
    std::string scenario;
    for (int i = 0; i < 5; ++i) scenario += expect_request("INVITE");
    scenario += expect_request("OPTIONS") + answer("200 OK");
    start_sipp("silent", scenario, "u1");

    const unsigned long invite = layer->start_client_transaction(to_sipp("INVITE", "udp"));
    // The clock stands still until the new channel wrote the INVITE.
    ASSERT_TRUE(pump_until([&] { return written["INVITE"] == 1; }));
    advance_ms(31900);
    EXPECT_TRUE(heard.empty()) << heard.front();
    advance_ms(200);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].rfind("error " + std::to_string(invite) + " ", 0), 0u) << heard[0];
    EXPECT_EQ(written_at_ms["INVITE"], (std::vector<int64_t>{0, 2000, 6000, 14000, 30000}));

    // The closing OPTIONS would be an unexpected message if SIPp were still waiting for an INVITE.
    const unsigned long options = layer->start_client_transaction(to_sipp("OPTIONS", "udp"));
    ASSERT_TRUE(pump_until([&] { return heard.size() == 2; }));
    EXPECT_EQ(heard[1], "response " + std::to_string(options) + " 200");
    expect_sipp_succeeded();

    std::vector<std::string> invite_branches;
    for (const std::string& m : sipp->received()) {
        if (start_line(m).rfind("INVITE ", 0) == 0) invite_branches.push_back(first_branch(m));
    }
    ASSERT_EQ(invite_branches.size(), 5u);
    EXPECT_EQ(invite_branches[0].rfind("z9hG4bK", 0), 0u);
    for (const std::string& b : invite_branches) EXPECT_EQ(b, invite_branches[0]);
}

TEST_F(SipTransactionPeers, RepeatedBusyIsAcknowledgedTwiceAndReachesTheOwnerOnce) {
    start_sipp("busy",
               expect_request("INVITE") + answer("486 Busy Here") + expect_request("ACK") +
                   answer("486 Busy Here", "1 INVITE", true) + expect_request("ACK"),
               "u1");
    const unsigned long invite = layer->start_client_transaction(to_sipp("INVITE", "udp"));
    expect_sipp_succeeded();
    pump_for_ms(50);
    EXPECT_EQ(heard, std::vector<std::string>{"response " + std::to_string(invite) + " 486"});
    EXPECT_EQ(written["ACK"], 2);
    // Timer D ends the transaction; nothing more reaches the owner.
    advance_ms(40000);
    EXPECT_EQ(layer->client_transaction_count(), 0);
    EXPECT_EQ(heard.size(), 1u);
}

TEST_F(SipTransactionPeers, RingingServerGetsOurCancelThenTheAckForItsRequestTerminated) {
    start_sipp("cancel",
               expect_request("INVITE") + answer("180 Ringing") + expect_request("CANCEL") + answer("200 OK") +
                   answer("487 Request Terminated", "1 INVITE") + expect_request("ACK"),
               "u1");
    const unsigned long invite = layer->start_client_transaction(to_sipp("INVITE", "udp"));
    ASSERT_TRUE(pump_until([&] { return !heard.empty(); })) << sipp->output();
    EXPECT_EQ(heard[0], "response " + std::to_string(invite) + " 180");
    const unsigned long cancel = layer->start_client_transaction(layer->create_cancel_request(invite));
    expect_sipp_succeeded();
    ASSERT_TRUE(pump_until([&] { return heard.size() == 3; }));
    // The CANCEL shares the INVITE's branch: the CSeq method sends each final response to its own request.
    EXPECT_TRUE(heard_line("response " + std::to_string(cancel) + " 200")) << heard[1] << " / " << heard[2];
    EXPECT_TRUE(heard_line("response " + std::to_string(invite) + " 487")) << heard[1] << " / " << heard[2];
    EXPECT_EQ(written["ACK"], 1);

    std::vector<std::string> lines, branches;
    for (const std::string& m : sipp->received()) {
        lines.push_back(start_line(m));
        branches.push_back(first_branch(m));
    }
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "CANCEL sip:bob@127.0.0.1 SIP/2.0");
    EXPECT_EQ(lines[2], "ACK sip:bob@127.0.0.1 SIP/2.0");
    EXPECT_EQ(branches[1], branches[0]);
    EXPECT_EQ(branches[2], branches[0]);
}

// SIPp first answers our OPTIONS, which makes it known to our channel, then calls us over that channel.
TEST_F(SipTransactionPeers, CallerGetsOneDeliveryTwoTryingsAndOurBusyUntilItsAck) {
    const struct {
        const char* mode;
        const char* transport_name;
        int busy_written;  // repeated until the ACK over UDP, sent once over TCP
    } cases[] = {{"u1", "udp", 2}, {"t1", "tcp", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        heard.clear();
        requests.clear();
        written.clear();
        arrived.clear();
        std::string scenario = expect_request("OPTIONS") + answer("200 OK") + sipp_request("INVITE") +
                               expect_response("100") + sipp_request("INVITE") + expect_response("100");
        for (int i = 0; i < c.busy_written; ++i) scenario += expect_response("486");
        scenario += sipp_request("ACK") + expect_request("OPTIONS") + answer("200 OK");
        start_sipp(std::string("caller-") + c.mode, scenario, c.mode);

        layer->start_client_transaction(to_sipp("OPTIONS", c.transport_name));
        // The 100 goes out before the owner answers, and again for the repeated INVITE.
        ASSERT_TRUE(pump_until([&] { return written["100"] == 2; })) << sipp->output();
        ASSERT_EQ(requests.size(), 1u);
        const unsigned long id = requests.begin()->first;
        EXPECT_EQ(attribute_of(*requests[id], "method"), "INVITE");

        layer->send_server_response(id, busy_answer(*requests[id]));
        ASSERT_TRUE(pump_until([&] { return written["486"] == 1; }));
        // Timer G repeats the 486 over UDP until SIPp's ACK; over TCP nothing repeats it.
        for (int64_t waited = 0; written["486"] < c.busy_written && waited < 4000; waited += 250) advance_ms(250);
        ASSERT_EQ(written["486"], c.busy_written);
        ASSERT_TRUE(pump_until([&] { return arrived["ACK"] == 1; }));
        advance_ms(10000);
        EXPECT_EQ(written["486"], c.busy_written);
        EXPECT_EQ(layer->server_transaction_count(), 0);

        // SIPp's closing OPTIONS would meet a repeated 486 as an unexpected message.
        layer->start_client_transaction(to_sipp("OPTIONS", c.transport_name));
        expect_sipp_succeeded();
        pump_for_ms(50);
        // The owner heard the INVITE once, neither its repetition nor the ACK.
        std::vector<std::string> owner;
        for (const std::string& h : heard) {
            if (h.rfind("request ", 0) == 0) owner.push_back(h);
        }
        EXPECT_EQ(owner, std::vector<std::string>{"request " + std::to_string(id) + " INVITE"});
        sipp.reset();
        written.clear();
    }
}

// ---- kamailio as proxy with baresip ----

// kamailio on a free port without authentication, and baresip's "bob" registered at it over UDP; baresip
// auto-answers and takes commands over its control connection.
class SipTransactionProxyPeers : public SipTransactionPeers {
protected:
    void SetUp() override {
        SipTransactionPeers::SetUp();
        if (IsSkipped()) return;
        const std::string cfg = zel::test::shared_test_data_path("../peers/kamailio/kamailio.cfg");
        const std::string bob = zel::test::shared_test_data_path("../peers/baresip/bob/config");
        if (::access("/usr/sbin/kamailio", X_OK) != 0 || ::access("/usr/bin/baresip", X_OK) != 0 ||
            ::access(cfg.c_str(), R_OK) != 0 || ::access(bob.c_str(), R_OK) != 0)
            GTEST_SKIP() << "kamailio or baresip is not installed";
        proxy_port = free_port();
        kamailio.emplace(std::vector<std::string>{"/usr/sbin/kamailio", "-f", cfg, "-DD", "-E", "-n", "1", "-Y",
                                                  folder.path(), "-A", "SIP_PORT=" + std::to_string(proxy_port)});
        ASSERT_TRUE(pump_until([&] { return port_taken(SOCK_STREAM, proxy_port); })) << "kamailio did not start";

        baresip_port = free_port();
        control_port = free_port();
        std::string config = zel::test::read_file(bob);
        const auto set = [&config](const std::string& key, const std::string& value) {
            const size_t at = config.find("\n" + key);
            ASSERT_NE(at, std::string::npos) << key;
            config.replace(at + 1, config.find('\n', at + 1) - at - 1, key + "\t\t" + value);
        };
        set("sip_listen", "127.0.0.1:" + std::to_string(baresip_port));
        set("ctrl_tcp_listen", "127.0.0.1:" + std::to_string(control_port));
        set("dns_server", "127.0.0.1:9");
        zel::test::write_file(folder / "config", config);
        zel::test::write_file(folder / "accounts", "<sip:bob@127.0.0.1:" + std::to_string(proxy_port) +
                                                       ";transport=udp>;regint=60;answermode=auto;audio_codecs=pcmu\n");
        baresip.emplace(std::vector<std::string>{"/usr/bin/baresip", "-4", "-f", folder.path()});
        ASSERT_TRUE(pump_until([&] { return port_taken(SOCK_STREAM, control_port); })) << "baresip did not start";
    }
    void TearDown() override {
        control = fd_guard();
        baresip.reset();
        kamailio.reset();
        SipTransactionPeers::TearDown();
    }

    // Our request through kamailio, over that transport, with the next CSeq number unless one is given.
    zel::auto_ptr<zel::xml::tree> via_proxy(const std::string& method, const std::string& uri,
                                            const char* transport_name, const std::string& extra = "",
                                            const std::string& body = "", int cseq_number = 0) {
        const std::string text = method + " " + uri + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKx\r\n" +
                                 "Max-Forwards: 70\r\nFrom: <sip:us@127.0.0.1>;tag=us\r\nTo: <" + uri + ">" +
                                 dialog_to_tag + "\r\nCall-ID: " + call_id +
                                 "\r\nCSeq: " + std::to_string(cseq_number != 0 ? cseq_number : ++cseq) + " " + method +
                                 "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        const std::string port = std::to_string(proxy_port);
        // The parsed Content-Length stays in the tree: the writer sends the body's own length alone, which
        // kamailio needs (it drops a message with two).
        return zel::test::parse_sip(text, "127.0.0.1", port.c_str(), transport_name);
    }
    std::string bob_uri() const { return "sip:bob@127.0.0.1:" + std::to_string(proxy_port); }

    // Sends a command to baresip's control connection.
    void command(const std::string& name, const std::string& params) {
        if (control.fd < 0) {
            control = fd_guard(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            a.sin_port = htons(control_port);
            ASSERT_EQ(::connect(control.fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)), 0);
        }
        const std::string json = "{\"command\":\"" + name + "\",\"params\":\"" + params + "\",\"token\":\"t\"}";
        const std::string netstring = std::to_string(json.size()) + ":" + json + ",";
        ASSERT_EQ(::send(control.fd, netstring.data(), netstring.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(netstring.size()));
    }
    // What baresip's control connection said so far.
    const std::string& events() {
        char buffer[4096];
        ssize_t n;
        while (control.fd >= 0 && (n = ::recv(control.fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0)
            control_text.append(buffer, static_cast<size_t>(n));
        return control_text;
    }

    // Waits until kamailio knows bob: it then forwards our OPTIONS, which baresip answers.
    void wait_for_bob(const char* transport_name) {
        for (int attempt = 0; attempt < 50; ++attempt) {
            responses.clear();
            layer->start_client_transaction(via_proxy("OPTIONS", bob_uri(), transport_name));
            ASSERT_TRUE(pump_until([&] { return !responses.empty(); }));
            if (attribute_of(*responses.back().second, "code") == "200") return;
            pump_for_ms(100);
        }
        FAIL() << "bob did not register";
    }

    uint16_t proxy_port = 0, baresip_port = 0, control_port = 0;
    std::optional<zel::test::background_program> kamailio, baresip;
    fd_guard control;
    std::string control_text;
    std::string call_id = "proxy-call@127.0.0.1", dialog_to_tag;
    int cseq = 0;
};

const char* const sdp_offer =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 40000 RTP/AVP 0\r\n"
    "a=rtpmap:0 PCMU/8000\r\na=sendrecv\r\n";

// The header values of that name in a message's text, in order, a list value split at its commas.
std::vector<std::string> header_values(const zel::xml::tree& message, const std::string& name) {
    zel::string text;
    msg::serialize(text, message, nullptr);
    const std::string all = zel::test::text_of(text);
    std::vector<std::string> out;
    for (size_t at = all.find("\r\n" + name + ": "); at != std::string::npos;
         at = all.find("\r\n" + name + ": ", at + 1)) {
        const size_t start = at + 4 + name.size();
        std::string value = all.substr(start, all.find("\r\n", start) - start);
        for (size_t comma; (comma = value.find(", <")) != std::string::npos; value.erase(0, comma + 2))
            out.push_back(value.substr(0, comma));
        out.push_back(value);
    }
    return out;
}

TEST_F(SipTransactionProxyPeers, OurInviteToBaresipIsAnsweredAcknowledgedAndEnded) {
    for (const char* transport_name : {"udp", "tcp"}) {
        SCOPED_TRACE(transport_name);
        call_id = std::string("proxy-") + transport_name + "@127.0.0.1";
        dialog_to_tag.clear();
        wait_for_bob(transport_name);
        responses.clear();
        heard.clear();

        const int invite_cseq = cseq + 1;
        const unsigned long invite = layer->start_client_transaction(
            via_proxy("INVITE", bob_uri(), transport_name,
                      "Contact: <sip:us@127.0.0.1>\r\nContent-Type: application/sdp\r\n", sdp_offer));
        // baresip sends its 200 again until our ACK: the layer, now in Accepted, delivers each one.
        ASSERT_TRUE(pump_until([&] {
            int oks = 0;
            for (const auto& r : responses) oks += attribute_of(*r.second, "code") == "200";
            return oks >= 2;
        }));
        std::vector<std::string> codes;
        for (const auto& r : responses) {
            EXPECT_EQ(r.first, invite);
            codes.push_back(attribute_of(*r.second, "code"));
        }
        EXPECT_EQ(codes.front().front(), '1') << "a provisional response comes first";
        EXPECT_TRUE(layer->create_cancel_request(invite)) << "the INVITE lives on in Accepted";

        const zel::xml::tree& ok = *responses.back().second;
        const std::vector<std::string> contact = header_values(ok, "Contact");
        ASSERT_EQ(contact.size(), 1u);
        const std::string target = contact[0].substr(1, contact[0].find('>') - 1);
        std::vector<std::string> route = header_values(ok, "Record-Route");
        ASSERT_FALSE(route.empty());
        std::string route_header = "Route: ";
        for (auto r = route.rbegin(); r != route.rend(); ++r) route_header += (r == route.rbegin() ? "" : ", ") + *r;
        const std::vector<std::string> to = header_values(ok, "To");
        ASSERT_EQ(to.size(), 1u);
        dialog_to_tag = to[0].substr(to[0].find(">;") + 1);

        // The ACK for a 2xx is the owner's: sent outside any transaction, through the proxy's route.
        const int acks_before = written["ACK"];
        layer->send_stateless(via_proxy("ACK", target, transport_name, route_header + "\r\n", "", invite_cseq));
        EXPECT_EQ(written["ACK"], acks_before + 1);

        const unsigned long bye =
            layer->start_client_transaction(via_proxy("BYE", target, transport_name, route_header + "\r\n"));
        ASSERT_TRUE(pump_until([&] {
            return std::any_of(responses.begin(), responses.end(), [&](const auto& r) { return r.first == bye; });
        }));
        EXPECT_EQ(attribute_of(*responses.back().second, "code"), "200");
        for (const std::string& h : heard) EXPECT_EQ(h.rfind("error", 0), std::string::npos) << h;
    }
}

// baresip calls our contact, registered at kamailio over UDP; kamailio relays the INVITE and acknowledges
// our final answer on its own hop.
TEST_F(SipTransactionProxyPeers, BaresipCallingUsGetsTryingAtOnceAndOurBusyUntilTheAck) {
    wait_for_bob("udp");
    ASSERT_EQ(transport->channels().size(), 1u);
    const auto* channel = dynamic_cast<const sip_layer::channel_base*>(transport->channels()[0].get());
    ASSERT_NE(channel, nullptr);
    const std::string contact = "sip:us@127.0.0.1:" + std::to_string(channel->local_address().port);
    const std::string us = "sip:us@127.0.0.1:" + std::to_string(proxy_port);
    responses.clear();
    const unsigned long registration = layer->start_client_transaction(
        via_proxy("REGISTER", us, "udp", "Contact: <" + contact + ">\r\nExpires: 60\r\n"));
    ASSERT_TRUE(pump_until([&] { return !responses.empty(); }));
    EXPECT_EQ(responses[0].first, registration);
    ASSERT_EQ(attribute_of(*responses[0].second, "code"), "200");

    heard.clear();
    written.clear();
    command("dial", us);
    ASSERT_TRUE(pump_until([&] { return !requests.empty(); })) << events();
    const unsigned long id = requests.begin()->first;
    EXPECT_EQ(attribute_of(*requests[id], "method"), "INVITE");
    EXPECT_EQ(written["100"], 1) << "the 100 goes out before the owner answers";

    layer->send_server_response(id, busy_answer(*requests[id]));
    ASSERT_TRUE(pump_until([&] { return events().find("CALL_CLOSED") != std::string::npos; })) << events();
    EXPECT_NE(events().find("486"), std::string::npos) << events();
    // kamailio's ACK ends the repetitions; it is absorbed, and Timer I ends the transaction.
    ASSERT_TRUE(pump_until([&] { return arrived["ACK"] == 1; }));
    const int busy_written = written["486"];
    EXPECT_GE(busy_written, 1);
    advance_ms(10000);
    EXPECT_EQ(written["486"], busy_written);
    EXPECT_EQ(layer->server_transaction_count(), 0);
    EXPECT_EQ(heard, std::vector<std::string>{"request " + std::to_string(id) + " INVITE"});
}

}  // namespace
