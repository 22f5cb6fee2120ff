// The main loop's lag while SIPp floods the SIP transaction layer with OPTIONS over UDP on 127.0.0.1: a
// bounded 2,000 requests per second for 30 s, each answered 200 by the owner. Every answered request keeps
// its server transaction for 32 s (Timer J), so the layer holds about 60,000 live transactions at the end.
// A probe repeating every 10 ms on the loop records how late it runs; the lag percentiles are the figures.
// Goal: the loop keeps up with the flood (SIPp's calls all succeed) and the lag stays in milliseconds.
// Needs SIPp (sip-tester); the run is skipped without it.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_transaction.h"
#include "zel_net_sip_layer_transport.h"
#include "zel_net_sip_layer_transport2.h"
#include "zel_net_sip_layer_transport_channel.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_parser.h"
#include "zel_net_sip_layer_message_writer.h"
#include "zel_msg_loop.h"
#include "zel_net_communicator2.h"
// clang-format on

namespace {

namespace sip_layer = zel::network::sip::layer;
namespace msg = zel::network::sip::layer::message;

constexpr int requests_per_second = 2000;
constexpr int flood_seconds = 30;
constexpr int probe_period_ms = 10;

const char* const sipp_path = "/usr/bin/sipp";

const char* const options_scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="options flood">
<send retrans="500"><![CDATA[

OPTIONS sip:us@[remote_ip]:[remote_port] SIP/2.0
Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]SIPpTag00[call_number]
To: <sip:us@[remote_ip]:[remote_port]>
Call-ID: [call_id]
CSeq: 1 OPTIONS
Max-Forwards: 70
Content-Length: 0

]]></send>
<recv response="200"/>
</scenario>
)";

// A UDP socket of this process on 127.0.0.1 with a port of the kernel's choice.
struct udp_socket {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    udp_socket() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    }
    ~udp_socket() { ::close(fd); }
    uint16_t port() const {
        sockaddr_in a{};
        socklen_t n = sizeof(a);
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
        return ntohs(a.sin_port);
    }
};

uint16_t free_udp_port() { return udp_socket().port(); }

class probe final : public zel::message {
public:
    explicit probe(std::vector<int64_t>& lags) : lags_(lags), last_(zel::message_loop::now_us()) {}
    void handle() override {
        const int64_t now = zel::message_loop::now_us();
        lags_.push_back(std::max<int64_t>(0, now - last_ - probe_period_ms * 1000));
        last_ = now;
    }

private:
    std::vector<int64_t>& lags_;
    int64_t last_;
};

double percentile_ms(std::vector<int64_t> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return static_cast<double>(v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))]) / 1000.0;
}

void options_flood(benchmark::State& state) {
    if (::access(sipp_path, X_OK) != 0) {
        state.SkipWithError("SIPp is not installed");
        return;
    }
    char folder_template[] = "/tmp/zel-flood-XXXXXX";
    const std::string folder = ::mkdtemp(folder_template);
    const std::string scenario_file = folder + "/options.xml";
    if (FILE* f = std::fopen(scenario_file.c_str(), "w")) {
        std::fputs(options_scenario, f);
        std::fclose(f);
    }

    for (auto _ : state) {
        std::optional<zel::message_loop::instance> loop;
        loop.emplace();
        std::optional<zel::network::communicator2> hub;
        zel::network::communicator2::options o;
        o.hosts_file = "/nonexistent-hosts";
        hub.emplace(std::move(o));
        sip_layer::install_default_channel_classes();
        sip_layer::global global_state;
        sip_layer::transport_layer_settings settings;
        const uint16_t our_port = free_udp_port();
        settings.local_address = zel::network::address::parse("127.0.0.1", our_port, true);
        settings.local_address.port = our_port;
        settings.enable_udp_messages_from_unknown_addresses = true;
        std::optional<sip_layer::transaction> layer;
        layer.emplace(*hub, global_state, settings, "flood");

        int64_t answered = 0;
        layer->request_handler = [&](unsigned long id, zel::auto_ptr<zel::xml::tree> m) {
            zel::auto_ptr<zel::xml::tree> ok = msg::make_response("200", "OK", *m);
            msg::get_or_add(msg::get_or_add(msg::get_or_add(*ok, msg::names().headers), msg::names().to),
                            msg::names().params)
                .attributes.set_move("tag", zel::stable_array<char>::intern("us"));
            layer->send_server_response(id, std::move(ok));
            ++answered;
        };
        layer->request_error_handler = [](unsigned long, zel::shared_ptr<const zel::error_stack>) {};
        layer->response_handler = [](unsigned long, zel::auto_ptr<zel::xml::tree>) {};
        layer->response_error_handler = layer->request_error_handler;

        // One datagram to a socket of ours opens the channel on its port.
        udp_socket sink;
        {
            msg::parser p(msg::parser::mode::datagram);
            msg::parser::queue q;
            const std::string text =
                "OPTIONS sip:sink@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1;branch=z9hG4bKs\r\n"
                "From: <sip:us@127.0.0.1>;tag=us\r\nTo: <sip:sink@127.0.0.1>\r\nCall-ID: sink\r\nCSeq: 1 "
                "OPTIONS\r\n\r\n";
            p.feed(q, text.data(), static_cast<int32_t>(text.size()));
            zel::auto_ptr<zel::xml::tree> m = std::move(q.pop_front()->message);
            const std::string sink_port = std::to_string(sink.port());
            msg::set_attribute(*m, msg::names().host, zel::stable_array<char>::intern("127.0.0.1"));
            msg::set_attribute(*m, msg::names().port, zel::stable_array<char>::intern(sink_port.c_str()));
            msg::set_attribute(*m, msg::names().transport, zel::stable_array<char>::intern("udp"));
            layer->send_stateless(std::move(m));
        }
        zel::message_loop::run_until(
            [&] {
                char b;
                return ::recv(sink.fd, &b, 1, MSG_DONTWAIT) >= 0;
            },
            5000);

        const std::vector<std::string> arguments{sipp_path,
                                                 "-sf",
                                                 scenario_file,
                                                 "-i",
                                                 "127.0.0.1",
                                                 "-p",
                                                 std::to_string(free_udp_port()),
                                                 "-t",
                                                 "u1",
                                                 "-r",
                                                 std::to_string(requests_per_second),
                                                 "-m",
                                                 std::to_string(requests_per_second * flood_seconds),
                                                 "-nostdin",
                                                 "-timeout",
                                                 std::to_string(flood_seconds + 30),
                                                 "127.0.0.1:" + std::to_string(our_port)};
        std::vector<char*> argv;
        for (const std::string& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        const pid_t sipp = ::fork();
        if (sipp == 0) {
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            ::dup2(null, 1);
            ::dup2(null, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }

        std::vector<int64_t> lags;
        lags.reserve(static_cast<size_t>(flood_seconds + 30) * 1000 / probe_period_ms);
        zel::message::source probes;
        probes.post_delayed_mode2(zel::auto_ptr<zel::message>(new probe(lags)), probe_period_ms);
        int status = 0;
        bool ended = false;
        zel::message_loop::run_until(
            [&] {
                ended = ended || ::waitpid(sipp, &status, WNOHANG) == sipp;
                return ended;
            },
            (flood_seconds + 40) * 1000);
        if (!ended) {
            ::kill(sipp, SIGTERM);
            ::waitpid(sipp, &status, 0);
        }
        probes.cancel_all();

        state.counters["answered"] = static_cast<double>(answered);
        state.counters["live_transactions_at_end"] = layer->server_transaction_count();
        state.counters["sipp_all_calls_succeeded"] = WIFEXITED(status) && WEXITSTATUS(status) == 0 ? 1 : 0;
        state.counters["lag_p50_ms"] = percentile_ms(lags, 0.50);
        state.counters["lag_p99_ms"] = percentile_ms(lags, 0.99);
        state.counters["lag_p999_ms"] = percentile_ms(lags, 0.999);
        state.counters["lag_max_ms"] = percentile_ms(lags, 1.0);

        layer.reset();
        hub.reset();
        while (zel::message_loop::run_slice()) {
        }
        loop.reset();
    }
    ::unlink(scenario_file.c_str());
    ::rmdir(folder.c_str());
}

BENCHMARK(options_flood)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
