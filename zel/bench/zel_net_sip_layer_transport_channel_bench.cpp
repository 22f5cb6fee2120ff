// The SIP channels' two hot paths: a UDP datagram from the socket read to the posted request callback (1-2 KB
// requests, every fourth one a byte-identical retransmission), and the completion and text of an outgoing
// INVITE through prepare_and_serialize. Counters: messages per second and heap allocations per message.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "zel_msg_loop.h"
#include "zel_net_communicator2.h"
#include "zel_net_sip_layer_transport_channel_udp.h"

namespace {

thread_local long allocations = 0;

}  // namespace

// Counts the heap allocations of the measured code (zel arrays take blocks from the thread's reuse lists first
// and reach operator new only when those are empty).
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    ++allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace zel;
using namespace zel::network::sip::layer;
namespace msg = zel::network::sip::layer::message;

auto_ptr<xml::tree> invite_tree(const std::string& text) {
    msg::parser p(msg::parser::mode::datagram);
    msg::parser::queue q;
    p.feed(q, text.data(), static_cast<int32_t>(text.size()));
    return std::move(q.pop_front()->message);
}

std::string request(int32_t n, int32_t size) {
    std::string head = "INFO sip:bench@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:5099;branch=z9hG4bK-" +
                       std::to_string(n) +
                       ";rport\r\nMax-Forwards: 70\r\nTo: <sip:bench@127.0.0.1>\r\n"
                       "From: <sip:peer@127.0.0.1>;tag=77\r\nCall-ID: bench-" +
                       std::to_string(n) + "@127.0.0.1\r\nCSeq: " + std::to_string(n + 1) +
                       " INFO\r\nContact: <sip:peer@127.0.0.1:5099>\r\nContent-Type: text/plain\r\n";
    const int32_t body = std::max<int32_t>(0, size - static_cast<int32_t>(head.size()) - 24);
    return head + "Content-Length: " + std::to_string(body) + "\r\n\r\n" + std::string(static_cast<size_t>(body), 'b');
}

// A loop, a hub, a transport with the real channel classes, and a UDP channel to a kernel socket.
struct udp_setup {
    std::optional<message_loop::instance> loop;
    std::optional<network::communicator2> hub;
    global shared;
    std::optional<transport2> transport;
    int peer = -1;
    sockaddr_in channel_at{};
    long delivered = 0;

    udp_setup() {
        loop.emplace();
        network::communicator2::options o;
        o.hosts_file = "/nonexistent-hosts";
        hub.emplace(std::move(o));
        hub->set_network_change_watching(true);
        install_default_channel_classes();
        transport.emplace(*hub, &shared, transport_layer_settings{}, "Bench");
        transport->request_callback = [this](auto_ptr<xml::tree>) { ++delivered; };
        transport->response_callback = [](auto_ptr<xml::tree>) {};
        peer = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof(a));
        int big = 4 << 20;
        ::setsockopt(peer, SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
        socklen_t n = sizeof(a);
        ::getsockname(peer, reinterpret_cast<sockaddr*>(&a), &n);
        auto_ptr<xml::tree> m = invite_tree(request(0, 600));
        m->attributes.find_or_insert("host").value = stable_array<char>::intern("127.0.0.1");
        m->attributes.find_or_insert("port").value =
            stable_array<char>::unpooled(std::to_string(ntohs(a.sin_port)).c_str());
        m->attributes.find_or_insert("transport").value = stable_array<char>::intern("udp");
        transport->send(std::move(m));
        char buffer[4096];
        socklen_t from = sizeof(channel_at);
        while (::recvfrom(peer, buffer, sizeof(buffer), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&channel_at),
                          &from) <= 0) {
            pump(5);
        }
    }
    ~udp_setup() {
        transport.reset();
        hub.reset();
        pump(0);
        loop.reset();
        ::close(peer);
    }
    static void pump(int wait_ms) {
        pollfd p{message_loop::native_handle(), POLLIN, 0};
        ::poll(&p, 1, wait_ms);
        while (message_loop::run_slice()) {
        }
    }
};

void udp_datagram_to_callback(benchmark::State& state) {
    udp_setup s;
    constexpr int32_t batch = 64;
    std::string datagrams[batch];
    for (int32_t i = 0; i < batch; ++i) {
        // Every fourth datagram repeats the one before it byte for byte.
        datagrams[i] = i % 4 == 3 ? datagrams[i - 1] : request(i, 1024 + (i * 37) % 1024);
    }
    long messages = 0, allocated = 0;
    for (auto _ : state) {
        const long before = s.delivered;
        for (const std::string& d : datagrams)
            ::sendto(s.peer, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&s.channel_at),
                     sizeof(s.channel_at));
        const long a0 = allocations;
        while (s.delivered - before < batch) udp_setup::pump(1);
        allocated += allocations - a0;
        messages += batch;
    }
    state.counters["messages/s"] = benchmark::Counter(static_cast<double>(messages), benchmark::Counter::kIsRate);
    state.counters["allocs/message"] = static_cast<double>(allocated) / static_cast<double>(messages ? messages : 1);
}
BENCHMARK(udp_datagram_to_callback)->UseRealTime();

// A channel that only serializes.
class serializing_channel final : public channel_base {
public:
    serializing_channel(transport2& t, auto_ptr<destination_record> r) : channel_base(t, std::move(r)) {
        local_address_ = network::address::parse("192.0.2.1", 5070, true);
    }
    bool do_send(xml::tree&) override { return true; }
    void send_keep_alive() override {}
};

void prepare_and_serialize_invite(benchmark::State& state) {
    std::optional<message_loop::instance> loop;
    loop.emplace();
    {
        network::communicator2::options o;
        o.hosts_file = "/nonexistent-hosts";
        network::communicator2 hub(std::move(o));
        global shared;
        transport2 transport(hub, &shared, transport_layer_settings{}, "Bench");
        transport.user_agent = "Bench/1";
        auto_ptr<destination_record> record(new destination_record(
            destination_name{"", "192.0.2.10", ""}, network::address::parse("192.0.2.10", 5060, true), "tcp", nullptr));
        serializing_channel channel(transport, std::move(record));
        const auto_ptr<xml::tree> invite = invite_tree(request(1, 750));
        string out;
        long allocated = 0;
        for (auto _ : state) {
            out.clear();
            auto_ptr<xml::tree> copy(new xml::tree(*invite));
            const long a0 = allocations;
            channel.prepare_and_serialize(out, std::move(copy), channel.local_address());
            allocated += allocations - a0;
            benchmark::DoNotOptimize(out.data());
        }
        state.counters["messages/s"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
        state.counters["allocs/message"] =
            static_cast<double>(allocated) / static_cast<double>(state.iterations() ? state.iterations() : 1);
    }
    while (message_loop::run_slice()) {
    }
    loop.reset();
}
BENCHMARK(prepare_and_serialize_invite);

}  // namespace

BENCHMARK_MAIN();
