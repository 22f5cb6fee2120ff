// The SIP transaction layer with 10, 1,000 and 50,000 live transactions: matching a response to its client
// transaction, matching a retransmitted request to its server transaction (each non-INVITE server
// transaction lives 32 s on Timer J), and dispatching retransmission timers. The loop runs on a test clock.
// Goal: the cost per message stays flat as the number of live transactions grows.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// clang-format off
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_transaction.h"
#include "zel_net_sip_layer_transport.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_parser.h"
#include "zel_net_sip_layer_message_writer.h"
#include "zel_msg_loop.h"
#include "zel_net_communicator2.h"
// clang-format on

namespace {

namespace sip_layer = zel::network::sip::layer;
namespace msg = zel::network::sip::layer::message;

int64_t clock_us = 1000000000;
int64_t read_clock() noexcept { return clock_us; }

void run_ready() {
    while (zel::message_loop::run_slice()) {
    }
}

// Counts what the layer sends; keeps the first copy of each request it is asked to.
class counting_transport final : public sip_layer::abstract_transport {
public:
    zel::message::source& message_source() override { return source_; }
    void do_send(zel::auto_ptr<zel::xml::tree> message) override {
        ++sent;
        if (keep) kept.push_back(std::move(message));
    }

    int64_t sent = 0;
    bool keep = false;
    std::vector<zel::auto_ptr<zel::xml::tree>> kept;

private:
    zel::message::source source_;
};

zel::auto_ptr<zel::xml::tree> parse(const std::string& text) {
    msg::parser p(msg::parser::mode::datagram);
    msg::parser::queue q;
    p.feed(q, text.data(), static_cast<int32_t>(text.size()));
    return std::move(q.pop_front()->message);
}

zel::auto_ptr<zel::xml::tree> request(const char* method, const char* transport, int64_t n) {
    auto m =
        parse(std::string(method) + " sip:bob@192.0.2.5 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:5060;branch=z9hG4bK" +
              std::to_string(n) + "\r\nFrom: <sip:alice@example.org>;tag=a\r\nTo: <sip:bob@example.com>\r\n" +
              "Call-ID: c" + std::to_string(n) + "\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n");
    const auto& names = msg::names();
    msg::set_attribute(*m, names.host, zel::stable_array<char>::intern("192.0.2.5"));
    msg::set_attribute(*m, names.port, zel::stable_array<char>::intern("5060"));
    msg::set_attribute(*m, names.transport, zel::stable_array<char>::intern(transport));
    return m;
}

// A loop on the test clock, a hub that is never asked for names, and the layer over a counting transport.
struct bench_layer {
    bench_layer() {
        zel::message_loop::set_clock(&read_clock);
        loop.emplace();
        zel::network::communicator2::options o;
        o.hosts_file = "/nonexistent-hosts";
        hub.emplace(std::move(o));
        transport = zel::shared_ptr<counting_transport>(new counting_transport);
        layer.emplace(*hub, global_state, transport, "bench");
        layer->response_handler = [](unsigned long, zel::auto_ptr<zel::xml::tree>) {};
        layer->response_error_handler = [](unsigned long, zel::shared_ptr<const zel::error_stack>) {};
        layer->request_handler = [](unsigned long, zel::auto_ptr<zel::xml::tree>) {};
        layer->request_error_handler = layer->response_error_handler;
    }
    ~bench_layer() {
        layer.reset();
        transport = {};
        hub.reset();
        run_ready();
        loop.reset();
        zel::message_loop::set_clock(nullptr);
    }

    std::optional<zel::message_loop::instance> loop;
    std::optional<zel::network::communicator2> hub;
    sip_layer::global global_state;
    zel::shared_ptr<counting_transport> transport;
    std::optional<sip_layer::transaction> layer;
};

// Received messages, parsed a batch at a time outside the timing from the text of the originals (a
// received message is a fresh tree owning its texts), in turn for every live transaction.
struct incoming {
    static constexpr int32_t batch_size = 64;

    explicit incoming(const std::vector<zel::auto_ptr<zel::xml::tree>>& originals) {
        for (const auto& m : originals) {
            zel::string text;
            msg::serialize(text, *m, nullptr);
            texts.emplace_back(text.data(), static_cast<size_t>(text.size()));
            transport = msg::attribute(*m, "transport");
        }
    }

    zel::auto_ptr<zel::xml::tree> next(benchmark::State& state) {
        if (at == static_cast<int32_t>(ready.size())) {
            state.PauseTiming();
            ready.clear();
            for (int32_t i = 0; i < batch_size; ++i) {
                ready.push_back(parse(texts[turn]));
                const auto& names = msg::names();
                msg::set_attribute(*ready.back(), names.host, zel::stable_array<char>::intern("192.0.2.9"));
                msg::set_attribute(*ready.back(), names.port, zel::stable_array<char>::intern("5060"));
                msg::set_attribute(*ready.back(), names.transport, transport);
                if (++turn == texts.size()) turn = 0;
            }
            at = 0;
            state.ResumeTiming();
        }
        return std::move(ready[at++]);
    }

    std::vector<std::string> texts;
    zel::stable_array<char> transport;
    std::vector<zel::auto_ptr<zel::xml::tree>> ready;
    int32_t at = 0;
    size_t turn = 0;
};

// Provisional responses to live non-INVITE client transactions over TCP (no retransmission timers).
void match_response(benchmark::State& state) {
    const int64_t live = state.range(0);
    bench_layer b;
    b.transport->keep = true;
    for (int64_t i = 0; i < live; ++i) b.layer->start_client_transaction(request("OPTIONS", "tcp", i));
    std::vector<zel::auto_ptr<zel::xml::tree>> responses;
    for (const auto& sent : b.transport->kept) responses.push_back(msg::make_response("180", "Ringing", *sent));
    b.transport->keep = false;
    incoming batch(responses);
    for (auto _ : state) {
        b.transport->response_callback(batch.next(state));
        if ((batch.at & 255) == 0) run_ready();
    }
    run_ready();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(match_response)->Arg(10)->Arg(1000)->Arg(50000);

// Retransmitted requests matched to live non-INVITE server transactions over UDP: with range(1) 0 they are
// still Trying and the retransmission is absorbed; with 1 they answered 200 (kept 32 s for Timer J) and each
// match sends a copy of the stored response, which reads that transaction's stored tree.
void match_request(benchmark::State& state) {
    const int64_t live = state.range(0);
    const bool answered = state.range(1) != 0;
    bench_layer b;
    std::vector<zel::auto_ptr<zel::xml::tree>> requests;
    for (int64_t i = 0; i < live; ++i) {
        requests.push_back(request("OPTIONS", "udp", i));
        b.transport->request_callback(zel::auto_ptr<zel::xml::tree>(new zel::xml::tree(*requests.back())));
        if (answered) {
            b.layer->send_server_response(static_cast<unsigned long>(i + 1),
                                          msg::make_response("200", "OK", *requests.back()));
        }
    }
    run_ready();
    incoming batch(requests);
    for (auto _ : state) b.transport->request_callback(batch.next(state));
    if (b.layer->server_transaction_count() != live) state.SkipWithError("a server transaction went away");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(match_request)->ArgsProduct({{10, 1000, 50000}, {0, 1}});

// Timer E of live non-INVITE client transactions over UDP: every 4 s each one retransmits and re-arms.
// Items are timer runs.
void timer_dispatch(benchmark::State& state) {
    const int64_t live = state.range(0);
    std::optional<bench_layer> b;
    int round = 0;
    int64_t fired = 0;
    for (auto _ : state) {
        if (round == 0) {
            state.PauseTiming();
            b.reset();
            b.emplace();
            for (int64_t i = 0; i < live; ++i) b->layer->start_client_transaction(request("OPTIONS", "udp", i));
            clock_us += 2000 * 1000;  // the first retransmission at 2 s, then every 4 s
            run_ready();
            state.ResumeTiming();
        }
        const int64_t before = b->transport->sent;
        clock_us += 4000 * 1000;
        run_ready();
        fired += b->transport->sent - before;
        round = round == 6 ? 0 : round + 1;  // Timer F ends them at 32 s
    }
    state.SetItemsProcessed(fired);
}
BENCHMARK(timer_dispatch)->Arg(10)->Arg(1000)->Arg(50000);

}  // namespace

BENCHMARK_MAIN();
