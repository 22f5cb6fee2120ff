#pragma once
// Test support for the SIP transaction layer: a recording transport (it records every message handed to it
// with the loop time, and delivers injected messages and errors posted, as a channel does), a fixture with
// the layer over it on the test's clock, and helpers that parse SIP text into message trees.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The order matters: the transport headers name zel::message unqualified inside the SIP layer's namespace,
// where the message headers' namespace of that name would hide it.
// clang-format off
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_transaction.h"
#include "zel_net_sip_layer_transport.h"
#include "zel_net_sip_layer_transport2.h"
#include "zel_net_sip_layer_message.h"
#include "zel_net_sip_layer_message_parser.h"
#include "zel_net_sip_layer_message_writer.h"
#include "loopback_peer.h"
#include "zel_exception.h"
#include "zel_test_loop.h"
// clang-format on

namespace zel::test {

namespace sip_layer = zel::network::sip::layer;

// The one message of the SIP text (CR LF line ends, framed as a datagram), with the root attributes a
// receiving channel stamps.
inline zel::auto_ptr<zel::xml::tree> parse_sip(const std::string& text, const char* host = "", const char* port = "",
                                               const char* transport = "") {
    sip_layer::message::parser p(sip_layer::message::parser::mode::datagram);
    sip_layer::message::parser::queue q;
    p.feed(q, text.data(), static_cast<int32_t>(text.size()));
    EXPECT_FALSE(q.empty()) << text;
    if (q.empty()) return {};
    zel::auto_ptr<zel::xml::tree> m = std::move(q.pop_front()->message);
    EXPECT_TRUE(m) << text;
    if (!m) return {};
    const auto& n = sip_layer::message::names();
    if (*host != 0) sip_layer::message::set_attribute(*m, n.host, zel::stable_array<char>::intern(host));
    if (*port != 0) sip_layer::message::set_attribute(*m, n.port, zel::stable_array<char>::intern(port));
    if (*transport != 0) sip_layer::message::set_attribute(*m, n.transport, zel::stable_array<char>::intern(transport));
    return m;
}

inline std::string text_of(zel::array_const_ref<char> text) {
    return std::string(text.data(), static_cast<size_t>(text.size()));
}
inline std::string attribute_of(const zel::xml::tree& node, const char* name) {
    return text_of(sip_layer::message::attribute(node, name));
}
inline std::string branch_of(const zel::xml::tree& message) {
    return attribute_of(sip_layer::message::child(sip_layer::message::top_via(message), "Params"), "branch");
}
inline std::string cseq_method_of(const zel::xml::tree& message) {
    return attribute_of(sip_layer::message::child(sip_layer::message::headers_of(message), "CSeq"), "method");
}

// The transport seam: what the layer sends is recorded; received messages and errors are posted to the
// layer's callbacks as a real transport posts them.
class recording_transport final : public sip_layer::abstract_transport {
public:
    struct sent_message {
        int64_t at_ms;  // loop time since the fixture started
        zel::xml::tree message;
    };

    explicit recording_transport(int64_t start_us) : start_us_(start_us) {}

    zel::message::source& message_source() override { return source_; }
    void do_send(zel::auto_ptr<zel::xml::tree> message) override {
        if (fail_sends) throw zel::general_exception("send failed");
        sent.push_back({(zel::message_loop::now_us() - start_us_) / 1000, std::move(*message)});
    }

    void receive(zel::auto_ptr<zel::xml::tree> message) {
        const bool response = message->name == "Response";
        tree_callback target = response ? response_callback : request_callback;
        source_.post(make_call([target, m = zel::shared_ptr<zel::xml::tree>(message.release())]() mutable {
            target(zel::auto_ptr<zel::xml::tree>(new zel::xml::tree(std::move(*m))));
        }));
    }

    void fail(error_info info) {
        error_callback_type target = error_callback;
        source_.post(make_call([target, i = zel::shared_ptr<error_info>(new error_info(std::move(info)))]() mutable {
            target(zel::auto_ptr<error_info>(new error_info(std::move(*i))));
        }));
    }

    // The messages sent with that method (requests) or code (responses), in order.
    std::vector<const sent_message*> with(const std::string& method_or_code) const {
        std::vector<const sent_message*> out;
        for (const sent_message& s : sent) {
            const bool request = s.message.name == "Request";
            if (attribute_of(s.message, request ? "method" : "code") == method_or_code) out.push_back(&s);
        }
        return out;
    }
    std::vector<int64_t> times(const std::string& method_or_code) const {
        std::vector<int64_t> out;
        for (const sent_message* s : with(method_or_code)) out.push_back(s->at_ms);
        return out;
    }

    std::vector<sent_message> sent;
    bool fail_sends = false;

private:
    zel::message::source source_;
    int64_t start_us_;
};

// The layer over a recording transport, with handlers that record what the owner hears. Every handler
// checks that it runs posted, never inside a layer operation (`in_layer` counts the open calls). The
// fixtures built on it give it a hub and a running loop.
class transaction_harness {
protected:
    struct heard {
        int64_t at_ms;
        std::string what;  // "response", "error", "request"
        unsigned long id;
        std::string detail;  // the code, the error text or the method
        zel::auto_ptr<zel::xml::tree> message;
    };

    void start_layer(zel::network::communicator2& hub) {
        heard_.clear();
        transport_errors.clear();
        in_layer = 0;
        start_us = zel::message_loop::now_us();
        transport = zel::shared_ptr<recording_transport>(new recording_transport(start_us));
        layer.emplace(hub, global_state, transport, "test");
        layer->response_handler = [this](unsigned long id, zel::auto_ptr<zel::xml::tree> m) {
            std::string code = attribute_of(*m, "code");
            record("response", id, std::move(code), std::move(m));
        };
        layer->response_error_handler = [this](unsigned long id, zel::shared_ptr<const zel::error_stack> e) {
            zel::string text;
            e->to_string(text);
            record("error", id, text_of(text), {});
        };
        layer->request_handler = [this](unsigned long id, zel::auto_ptr<zel::xml::tree> m) {
            std::string method = attribute_of(*m, "method");
            record("request", id, std::move(method), std::move(m));
        };
        layer->request_error_handler = layer->response_error_handler;
        layer->transport_error_handler = [this](zel::auto_ptr<sip_layer::abstract_transport::error_info> info) {
            EXPECT_EQ(in_layer, 0) << "called inside a layer operation";
            transport_errors.push_back(std::move(info));
        };
    }

    void stop_layer() {
        layer.reset();
        transport = {};
    }

    void record(const char* what, unsigned long id, std::string detail, zel::auto_ptr<zel::xml::tree> m) {
        EXPECT_EQ(in_layer, 0) << what << " handler called inside a layer operation";
        heard_.push_back({now_ms(), what, id, std::move(detail), std::move(m)});
    }

    int64_t now_ms() const { return (zel::message_loop::now_us() - start_us) / 1000; }

    static void run_ready() {
        for (int k = 0; k < 1000 && zel::message_loop::run_slice(); ++k) {
        }
    }

    // Moves the clock to `ms` after the start in steps of 250 ms, running what falls due.
    void run_to(int64_t ms) {
        run_ready();
        while (now_ms() < ms) {
            fake_clock::advance_ms(std::min<int64_t>(250, ms - now_ms()));
            run_ready();
        }
    }

    unsigned long start(zel::auto_ptr<zel::xml::tree> request) {
        ++in_layer;
        const unsigned long id = layer->start_client_transaction(std::move(request));
        --in_layer;
        return id;
    }
    void receive(zel::auto_ptr<zel::xml::tree> m) {
        transport->receive(std::move(m));
        run_ready();
    }
    void respond(unsigned long id, zel::auto_ptr<zel::xml::tree> response) {
        ++in_layer;
        layer->send_server_response(id, std::move(response));
        --in_layer;
    }

    // A response to the last sent request with that method, stamped as received over `transport_name`
    // (the request's own transport when null).
    zel::auto_ptr<zel::xml::tree> response_to(const char* method, const char* code, const char* to_tag = "callee",
                                              const char* transport_name = nullptr) {
        const auto sent = transport->with(method);
        EXPECT_FALSE(sent.empty()) << method;
        if (sent.empty()) return {};
        const zel::xml::tree& request = sent.back()->message;
        zel::auto_ptr<zel::xml::tree> response = sip_layer::message::make_response(code, "Phrase", request);
        add_to_tag(*response, to_tag);
        const std::string stamped = transport_name != nullptr ? transport_name : attribute_of(request, "transport");
        sip_layer::message::set_attribute(*response, sip_layer::message::names().transport,
                                          zel::stable_array<char>::intern(zel::array_const_ref<char>(
                                              stamped.data(), static_cast<int32_t>(stamped.size()))));
        return response;
    }

    static void add_to_tag(zel::xml::tree& message, const char* tag) {
        if (*tag == 0) return;
        zel::xml::tree& headers = sip_layer::message::get_or_add(message, sip_layer::message::names().headers);
        zel::xml::tree& to = sip_layer::message::get_or_add(headers, sip_layer::message::names().to);
        sip_layer::message::get_or_add(to, sip_layer::message::names().params)
            .attributes.set_move("tag", zel::stable_array<char>::intern(tag));
    }

    std::vector<const heard*> heard_of(const std::string& what) const {
        std::vector<const heard*> out;
        for (const heard& h : heard_) {
            if (h.what == what) out.push_back(&h);
        }
        return out;
    }

    int64_t start_us = 0;
    sip_layer::global global_state;
    zel::shared_ptr<recording_transport> transport;
    std::optional<sip_layer::transaction> layer;
    std::vector<heard> heard_;
    std::vector<zel::auto_ptr<sip_layer::abstract_transport::error_info>> transport_errors;
    int in_layer = 0;
};

// The harness over a hub whose name queries go nowhere: the requests of these tests name addresses.
class transaction_test : public hub_test, public transaction_harness {
protected:
    void SetUp() override {
        hub_test::SetUp();
        // Nothing answers DNS here: a name query goes to the discard port of this machine's loopback.
        zel::array<zel::network::address> nowhere;
        nowhere.push_back(zel::network::address::parse("127.0.0.1:9", 0, true));
        hub->set_dns_servers(nowhere);
        start_layer(*hub);
    }

    void TearDown() override {
        stop_layer();
        hub_test::TearDown();
    }
};

// A request from us: "METHOD sip:bob@HOST SIP/2.0" with a Via, From, To, Call-ID and CSeq.
inline zel::auto_ptr<zel::xml::tree> outgoing(const char* method, const char* host, const char* transport,
                                              const char* port = "5060") {
    const std::string m(method);
    return parse_sip(
        m + " sip:bob@" + host + " SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.1:5060;branch=z9hG4bKcaller\r\n" +
            "From: <sip:alice@example.org>;tag=caller\r\nTo: <sip:bob@example.com>\r\nCall-ID: call-1\r\n" +
            "CSeq: 1 " + m + "\r\nContent-Length: 0\r\n\r\n",
        host, port, transport);
}

}  // namespace zel::test
