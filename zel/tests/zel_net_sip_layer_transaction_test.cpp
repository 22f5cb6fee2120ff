// The SIP transaction layer's client side over a recording transport on the test's clock: branches,
// retransmission and timeout timers, response matching, ACKs, CANCEL, transport errors and failover.

#include "zel_net_sip_layer_transaction.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/sip_transaction_test_support.h"
#include "zel_net_sip_layer_message_domains.h"
#include "zel_net_socket_error.h"

namespace {

using zel::test::attribute_of;
using zel::test::branch_of;
using zel::test::cseq_method_of;
using zel::test::outgoing;
using zel::test::parse_sip;
namespace sip_layer = zel::network::sip::layer;
namespace sip_error = zel::network::sip::error;
using error_info = sip_layer::abstract_transport::error_info;

class SipClientTransaction : public zel::test::transaction_test {};

std::vector<int64_t> seconds(std::initializer_list<int64_t> s) {
    std::vector<int64_t> ms;
    for (int64_t v : s) ms.push_back(v * 1000);
    return ms;
}

error_info error_for(const char* host, const char* port, const char* transport_name, int32_t code,
                     const zel::error_domain& domain) {
    error_info info;
    zel::network::sip::layer::destination_name name;
    name.host = zel::string(host);
    name.port = zel::string(port);
    info.add(name);
    info.transport = zel::string(transport_name);
    info.errors.push(code, domain, zel::location::current());
    return info;
}

TEST(SipBranch, IsTheCookieAndSixteenCharactersOfTheSecureAlphabet) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const std::string branch = zel::test::text_of(sip_layer::transaction::new_branch());
        ASSERT_EQ(branch.size(), 23u);
        EXPECT_EQ(branch.substr(0, 7), "z9hG4bK");
        for (char c : branch.substr(7)) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << branch;
        seen.insert(branch);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST_F(SipClientTransaction, RetransmissionAndTimeoutTimers) {
    struct row {
        const char* method;
        const char* transport;
        int64_t provisional_at_ms;  // -1: no provisional response
        std::vector<int64_t> sends;
        int64_t error_at_ms;
    } rows[] = {
        // Timer A doubles from 2 s without limit; Timer B at 32 s.
        {"INVITE", "udp", -1, seconds({0, 2, 6, 14, 30}), 32000},
        // Timer E doubles to its 4 s cap at once; Timer F at 32 s.
        {"OPTIONS", "udp", -1, seconds({0, 2, 6, 10, 14, 18, 22, 26, 30}), 32000},
        // A provisional response does not change the non-INVITE schedule.
        {"OPTIONS", "udp", 1000, seconds({0, 2, 6, 10, 14, 18, 22, 26, 30}), 32000},
        // A provisional response stops Timers A and B: the INVITE waits for its final response.
        {"INVITE", "udp", 3000, seconds({0, 2}), -1},
        // Nothing is retransmitted over streams; Timers B and F still run.
        {"INVITE", "tcp", -1, seconds({0}), 32000},
        {"OPTIONS", "tls", -1, seconds({0}), 32000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " over " + r.transport);
        TearDown();
        SetUp();
        const unsigned long id = start(outgoing(r.method, "192.0.2.5", r.transport));
        if (r.provisional_at_ms >= 0) {
            run_to(r.provisional_at_ms);
            receive(response_to(r.method, "180"));
        }
        run_to(60000);
        EXPECT_EQ(transport->times(r.method), r.sends);
        const auto errors = heard_of("error");
        if (r.error_at_ms < 0) {
            EXPECT_TRUE(errors.empty());
            EXPECT_EQ(layer->client_transaction_count(), 1);
        } else {
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_EQ(errors[0]->at_ms, r.error_at_ms);
            EXPECT_EQ(errors[0]->id, id);
            EXPECT_NE(errors[0]->detail.find("Transaction Timed Out"), std::string::npos) << errors[0]->detail;
            EXPECT_EQ(heard_of("response").size(), r.provisional_at_ms >= 0 ? 1u : 0u);
            EXPECT_EQ(layer->client_transaction_count(), 0);
        }
    }
}

TEST_F(SipClientTransaction, FinalResponsesAckRetransmissionsAndEndTimers) {
    struct row {
        const char* method;
        const char* transport;
        std::vector<const char*> codes;  // received one second apart from 1 s on
        std::vector<const char*> delivered;
        int acks;
        int64_t removed_at_ms;  // the transaction is gone from then on, still there just before
    } rows[] = {
        // 3xx-6xx: one ACK per final response; Timer D 40 s after the first over UDP, at once over TCP.
        {"INVITE", "udp", {"486", "486"}, {"486"}, 2, 41000},
        {"INVITE", "tcp", {"486"}, {"486"}, 1, 1000},
        {"INVITE", "udp", {"180", "180", "603"}, {"180", "180", "603"}, 1, 43000},
        // 2xx: Accepted delivers 2xx retransmissions and forks, no ACK; Timer M 32 s later without error.
        {"INVITE", "udp", {"200", "200", "183", "486"}, {"200", "200"}, 0, 33000},
        {"INVITE", "tcp", {"200", "200"}, {"200", "200"}, 0, 33000},
        // Non-INVITE: Timer K 5 s after the final response over UDP, at once over streams; later responses
        // are absorbed.
        {"OPTIONS", "udp", {"100", "200", "200"}, {"100", "200"}, 0, 7000},
        {"OPTIONS", "tcp", {"404"}, {"404"}, 0, 1000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.method) + " over " + r.transport + " answered " + r.codes[0]);
        TearDown();
        SetUp();
        const unsigned long id = start(outgoing(r.method, "192.0.2.5", r.transport));
        int64_t at = 1000;
        for (const char* code : r.codes) {
            run_to(at);
            receive(response_to(r.method, code));
            at += 1000;
        }
        run_to(r.removed_at_ms - 1);
        if (r.removed_at_ms > at - 1000) {
            EXPECT_EQ(layer->client_transaction_count(), 1);
        }
        run_to(r.removed_at_ms);
        EXPECT_EQ(layer->client_transaction_count(), 0);
        run_to(80000);
        std::vector<std::string> delivered;
        for (const auto* h : heard_of("response")) {
            EXPECT_EQ(h->id, id);
            delivered.push_back(h->detail);
        }
        EXPECT_EQ(delivered, std::vector<std::string>(r.delivered.begin(), r.delivered.end()));
        EXPECT_TRUE(heard_of("error").empty());
        const auto acks = transport->with("ACK");
        ASSERT_EQ(static_cast<int>(acks.size()), r.acks);
        for (const auto* ack : acks) {
            EXPECT_EQ(branch_of(ack->message), branch_of(transport->sent.front().message));
            EXPECT_EQ(attribute_of(zel::network::sip::layer::message::child(
                                       zel::network::sip::layer::message::child(
                                           zel::network::sip::layer::message::headers_of(ack->message), "To"),
                                       "Params"),
                                   "tag"),
                      "callee");
        }
    }
}

TEST_F(SipClientTransaction, BranchesAreNewPerRequestAndKeptByCancel) {
    const unsigned long invite = start(outgoing("INVITE", "192.0.2.5", "udp"));
    const unsigned long options = start(outgoing("OPTIONS", "192.0.2.5", "udp"));
    EXPECT_EQ(invite, 1u);
    EXPECT_EQ(options, 2u);
    const std::string invite_branch = branch_of(transport->with("INVITE")[0]->message);
    EXPECT_NE(invite_branch, "z9hG4bKcaller");
    EXPECT_NE(invite_branch, branch_of(transport->with("OPTIONS")[0]->message));

    zel::auto_ptr<zel::xml::tree> cancel = layer->create_cancel_request(invite);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(attribute_of(*cancel, "method"), "CANCEL");
    EXPECT_EQ(attribute_of(*cancel, "uri"), "sip:bob@192.0.2.5");
    EXPECT_EQ(attribute_of(*cancel, "transport"), "udp");
    EXPECT_EQ(cseq_method_of(*cancel), "CANCEL");
    EXPECT_EQ(branch_of(*cancel), invite_branch);
    EXPECT_FALSE(layer->create_cancel_request(99));

    // The 200 to the CANCEL and the 487 to the INVITE share the branch; the CSeq method tells them apart.
    receive(response_to("INVITE", "180"));
    const unsigned long cancel_id = start(std::move(cancel));
    EXPECT_EQ(branch_of(transport->with("CANCEL")[0]->message), invite_branch);
    receive(response_to("CANCEL", "200"));
    receive(response_to("INVITE", "487"));
    std::vector<std::pair<unsigned long, std::string>> delivered;
    for (const auto* h : heard_of("response")) delivered.emplace_back(h->id, h->detail);
    EXPECT_EQ(delivered, (std::vector<std::pair<unsigned long, std::string>>{
                             {invite, "180"}, {cancel_id, "200"}, {invite, "487"}}));
    EXPECT_EQ(transport->with("ACK").size(), 1u);
}

TEST_F(SipClientTransaction, AutoTransportToAnAddressIsUdpWithoutAQuery) {
    const unsigned long id = start(outgoing("INVITE", "192.0.2.5", "AUTO"));
    ASSERT_EQ(transport->sent.size(), 1u);
    EXPECT_EQ(attribute_of(transport->sent[0].message, "transport"), "udp");
    EXPECT_EQ(attribute_of(*layer->create_cancel_request(id), "transport"), "udp");
    run_to(2000);
    ASSERT_EQ(transport->sent.size(), 2u);
    EXPECT_EQ(attribute_of(transport->sent[1].message, "transport"), "udp");
    start(outgoing("OPTIONS", "2001:db8::5", ""));
    EXPECT_EQ(attribute_of(transport->sent.back().message, "transport"), "udp");
}

TEST_F(SipClientTransaction, ResponsesCountOnlyOverTheRequestsKindOfTransport) {
    struct row {
        const char* request;
        const char* response;
        bool delivered;
    } rows[] = {
        {"udp", "udp", true}, {"udp", "tcp", false},     {"tcp", "udp", false},     {"tcp", "tls", false},
        {"tls", "tls", true}, {"tls", "tls+sip:", true}, {"tls+sip:", "tls", true}, {"tls", "udp", false},
        {"tcp", "", false},   {"UDP", "udp", true},      {"udp", "", false},        {"sctp", "tcp", false},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.request) + " answered over " + r.response);
        TearDown();
        SetUp();
        start(outgoing("OPTIONS", "192.0.2.5", r.request));
        receive(response_to("OPTIONS", "200", "callee", r.response));
        EXPECT_EQ(heard_of("response").size(), r.delivered ? 1u : 0u);
    }
}

TEST_F(SipClientTransaction, UnmatchedResponsesAreDroppedSilently) {
    start(outgoing("OPTIONS", "192.0.2.5", "udp"));
    auto other_branch = response_to("OPTIONS", "200");
    zel::network::sip::layer::message::get_or_add(
        const_cast<zel::xml::tree&>(zel::network::sip::layer::message::top_via(*other_branch)),
        zel::network::sip::layer::message::names().params)
        .attributes.set_move("branch", zel::stable_array<char>::intern("z9hG4bKother"));
    receive(std::move(other_branch));
    auto other_method = response_to("OPTIONS", "200");
    zel::network::sip::layer::message::set_attribute(
        const_cast<zel::xml::tree&>(zel::network::sip::layer::message::child(
            zel::network::sip::layer::message::headers_of(*other_method), "CSeq")),
        zel::network::sip::layer::message::names().method, zel::stable_array<char>::intern("INFO"));
    receive(std::move(other_method));
    EXPECT_TRUE(heard_.empty());
    EXPECT_EQ(layer->client_transaction_count(), 1);
}

TEST_F(SipClientTransaction, MissingHandlersAndFailedSendsCreateNothing) {
    EXPECT_THROW(layer->start_client_transaction(outgoing("OPTIONS", "192.0.2.5", "udp"), layer->response_handler, {}),
                 zel::general_exception);
    EXPECT_THROW(
        layer->start_client_transaction(outgoing("OPTIONS", "192.0.2.5", "udp"), {}, layer->response_error_handler),
        zel::general_exception);
    transport->fail_sends = true;
    EXPECT_THROW(start(outgoing("OPTIONS", "192.0.2.5", "udp")), zel::general_exception);
    transport->fail_sends = false;
    EXPECT_EQ(layer->client_transaction_count(), 0);
    run_to(40000);
    EXPECT_TRUE(heard_.empty()) << "the removed transaction runs no timer";
    EXPECT_EQ(start(outgoing("OPTIONS", "192.0.2.5", "udp")), 1u);
}

TEST_F(SipClientTransaction, SendStatelessGivesRequestsOtherThanCancelANewBranch) {
    struct row {
        const char* text;
        bool new_branch;
    } rows[] = {
        {"ACK sip:bob@192.0.2.5 SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKold\r\nContent-Length: 0\r\n\r\n", true},
        {"ACK sip:bob@192.0.2.5 SIP/2.0\r\nContent-Length: 0\r\n\r\n", true},
        {"CANCEL sip:bob@192.0.2.5 SIP/2.0\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKold\r\nContent-Length: 0\r\n\r\n",
         false},
        {"SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP h;branch=z9hG4bKold\r\nContent-Length: 0\r\n\r\n", false},
    };
    int authenticated = 0;
    layer->message_authenticate_handler = [&](zel::xml::tree&) { ++authenticated; };
    for (const row& r : rows) {
        layer->send_stateless(parse_sip(r.text, "192.0.2.5", "5060", "udp"));
        const std::string branch = branch_of(transport->sent.back().message);
        if (r.new_branch) {
            EXPECT_EQ(branch.size(), 23u) << r.text;
            EXPECT_NE(branch, "z9hG4bKold");
        } else {
            EXPECT_EQ(branch, "z9hG4bKold") << r.text;
        }
    }
    EXPECT_EQ(authenticated, 4);
    EXPECT_EQ(layer->client_transaction_count(), 0);
}

TEST_F(SipClientTransaction, TransportErrorsEndConcernedTransactionsAndReachTheOwnerPosted) {
    struct row {
        const char* name;
        error_info error;
        bool client_ended;
        bool reported;
    } rows[] = {
        {"dead channel to the destination",
         error_for("192.0.2.5", "5060", "udp", sip_error::transport_dead_channel, sip_error::domain()), true, true},
        {"disconnected", error_for("192.0.2.5", "5060", "udp", sip_error::transport_disconnected, sip_error::domain()),
         true, true},
        {"other port", error_for("192.0.2.5", "5061", "udp", sip_error::transport_dead_channel, sip_error::domain()),
         false, true},
        {"other transport",
         error_for("192.0.2.5", "5060", "tcp", zel::network::socket_error::cannot_connect,
                   zel::network::socket_error::domain()),
         false, true},
    };
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        const unsigned long id = start(outgoing("OPTIONS", "192.0.2.5", "udp"));
        receive(response_to("OPTIONS", "200"));  // Completed, waiting for Timer K: still concerned
        transport->fail(std::move(r.error));
        pump();
        const auto errors = heard_of("error");
        EXPECT_EQ(errors.size(), r.client_ended ? 1u : 0u);
        if (r.client_ended) {
            EXPECT_EQ(errors[0]->id, id);
        }
        EXPECT_EQ(layer->client_transaction_count(), r.client_ended ? 0 : 1);
        EXPECT_EQ(transport_errors.size(), r.reported ? 1u : 0u);
    }
}

TEST_F(SipClientTransaction, DestroyingTheLayerCancelsItsTimersAndDeliveries) {
    start(outgoing("INVITE", "192.0.2.5", "udp"));
    receive(response_to("INVITE", "180"));
    heard_.clear();
    transport->receive(response_to("INVITE", "200"));
    pump();
    transport->receive(response_to("INVITE", "200"));
    // The second 200 waits in the transport's queue: the layer goes before it is handled.
    layer.reset();
    const size_t sent = transport->sent.size();
    run_to(60000);
    EXPECT_EQ(heard_.size(), 1u);
    EXPECT_EQ(transport->sent.size(), sent);
}

}  // namespace

namespace {

TEST_F(SipClientTransaction, ALayerWithoutATransportMakesItsOwnAndListensToIt) {
    zel::network::sip::layer::transport_layer_settings settings;
    std::optional<sip_layer::transaction> own;
    own.emplace(*hub, global_state, settings, "own");
    auto* made = dynamic_cast<zel::network::sip::layer::transport2*>(&own->transport());
    ASSERT_NE(made, nullptr);
    EXPECT_TRUE(made->response_callback && made->request_callback && made->error_callback && made->pre_send_callback &&
                made->channel_addresses_callback);
    own.reset();
}

}  // namespace
