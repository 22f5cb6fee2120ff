// The SIP transaction layer's server side over a recording transport on the test's clock: request matching
// (RFC 3261 branches and the RFC 2543 rule), 100 Trying, final response retransmission until the ACK, the
// end timers, and the placeholder 400 for requests without mandatory headers (RFC 4475 torture messages).

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/shared_test_data.h"
#include "support/sip_transaction_test_support.h"
#include "zel_net_sip_layer_message_domains.h"

namespace {

using zel::test::attribute_of;
using zel::test::branch_of;
using zel::test::parse_sip;
namespace msg = zel::network::sip::layer::message;

class SipServerTransaction : public zel::test::transaction_test {
protected:
    // A request from a peer at 192.0.2.9 over the transport.
    zel::auto_ptr<zel::xml::tree> incoming(const std::string& method, const char* transport_name = "udp",
                                           const std::string& branch = "z9hG4bKpeer1", const char* port = "5060",
                                           const std::string& cseq_method = "") {
        return parse_sip(method + " sip:alice@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9:" + port +
                             ";branch=" + branch + "\r\nFrom: <sip:bob@example.com>;tag=peer\r\n" +
                             "To: <sip:alice@example.org>\r\nCall-ID: peer-call\r\nCSeq: 7 " +
                             (cseq_method.empty() ? method : cseq_method) + "\r\nContent-Length: 0\r\n\r\n",
                         "192.0.2.9", port, transport_name);
    }

    // The owner's answer to the request it heard last.
    zel::auto_ptr<zel::xml::tree> answer(const char* code) {
        const auto requests = heard_of("request");
        EXPECT_FALSE(requests.empty());
        auto response = msg::make_response(code, "Phrase", *requests.back()->message);
        add_to_tag(*response, "me");
        return response;
    }

    std::vector<std::string> requests_heard() const {
        std::vector<std::string> out;
        for (const auto* h : heard_of("request")) out.push_back(std::to_string(h->id) + " " + h->detail);
        return out;
    }
};

TEST_F(SipServerTransaction, InviteIsAnsweredTryingAtOnceAndItsRetransmissionWithTheLastProvisional) {
    receive(incoming("INVITE"));
    ASSERT_EQ(transport->times("100"), std::vector<int64_t>{0});
    EXPECT_EQ(requests_heard(), std::vector<std::string>{"1 INVITE"});
    EXPECT_EQ(branch_of(transport->with("100")[0]->message), "z9hG4bKpeer1");

    receive(incoming("INVITE"));
    EXPECT_EQ(transport->with("100").size(), 2u);
    respond(1, answer("180"));
    receive(incoming("INVITE"));
    EXPECT_EQ(transport->with("180").size(), 2u);
    EXPECT_EQ(requests_heard(), std::vector<std::string>{"1 INVITE"}) << "retransmissions are not delivered";
}

TEST_F(SipServerTransaction, FinalResponsesRetransmitUntilTheAckAndEndOnTheirTimers) {
    struct row {
        const char* name;
        const char* transport;
        const char* code;
        int64_t ack_at_ms;  // -1: none
        std::vector<int64_t> sends;
        int64_t removed_at_ms;
        bool timed_out;
        std::vector<std::string> heard;
    } rows[] = {
        // Timer G from 2 s, capped at 4 s; the ACK stops it and Timer I ends the transaction 5 s later.
        {"486 over udp, ACK at 11 s", "udp", "486", 11000, {0, 2000, 6000, 10000}, 16000, false, {"1 INVITE"}},
        // No ACK: Timer H at 32 s reports the timeout.
        {"486 over udp, no ACK",
         "udp",
         "486",
         -1,
         {0, 2000, 6000, 10000, 14000, 18000, 22000, 26000, 30000},
         32000,
         true,
         {"1 INVITE"}},
        // Streams: sent once; the ACK ends the transaction at once, so a second ACK matches nothing and
        // goes to the owner.
        {"486 over tcp", "tcp", "486", 3000, {0}, 3000, false, {"1 INVITE", "0 ACK"}},
        // A 2xx is not kept: Accepted delivers the ACK with id 0 and Timer L ends it at 32 s.
        {"200 over udp", "udp", "200", 3000, {0}, 32000, false, {"1 INVITE", "0 ACK"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        receive(incoming("INVITE", r.transport));
        respond(1, answer(r.code));
        if (r.ack_at_ms >= 0) {
            run_to(r.ack_at_ms);
            receive(incoming("ACK", r.transport));
            receive(incoming("ACK", r.transport));  // a retransmitted ACK is absorbed (or, after a 2xx, delivered)
        }
        run_to(r.removed_at_ms - 1);
        if (r.removed_at_ms > r.ack_at_ms) {
            EXPECT_EQ(layer->server_transaction_count(), 1);
        }
        run_to(r.removed_at_ms);
        EXPECT_EQ(layer->server_transaction_count(), 0);
        run_to(70000);
        EXPECT_EQ(transport->times(r.code), r.sends);
        std::vector<std::string> heard = r.heard;
        if (std::string(r.code) == "200" && r.ack_at_ms >= 0) heard.push_back("0 ACK");
        EXPECT_EQ(requests_heard(), heard);
        const auto errors = heard_of("error");
        ASSERT_EQ(errors.size(), r.timed_out ? 1u : 0u);
        if (r.timed_out) {
            EXPECT_EQ(errors[0]->at_ms, 32000);
            EXPECT_NE(errors[0]->detail.find("Transaction Timed Out"), std::string::npos);
        }
    }
}

TEST_F(SipServerTransaction, NonInviteKeepsItsFinalResponseForTimerJAndRefusesASecond) {
    receive(incoming("OPTIONS"));
    EXPECT_TRUE(transport->sent.empty()) << "no 100 for a non-INVITE";
    receive(incoming("OPTIONS"));
    EXPECT_TRUE(transport->sent.empty()) << "absorbed in Trying";
    respond(1, answer("200"));
    receive(incoming("OPTIONS"));
    EXPECT_EQ(transport->with("200").size(), 2u);
    EXPECT_THROW(layer->send_server_response(1, answer("500")), zel::general_exception);
    EXPECT_EQ(transport->with("500").size(), 0u);
    run_to(31999);
    EXPECT_EQ(layer->server_transaction_count(), 1);
    run_to(32000);
    EXPECT_EQ(layer->server_transaction_count(), 0);
    // Responses for a removed or unknown transaction are dropped.
    layer->send_server_response(1, answer("200"));
    layer->send_server_response(77, answer("200"));
    EXPECT_EQ(transport->with("200").size(), 2u);

    receive(incoming("OPTIONS", "tcp", "z9hG4bKpeer2"));
    respond(2, answer("200"));
    EXPECT_EQ(layer->server_transaction_count(), 0) << "over a stream the final response ends it at once";
}

TEST_F(SipServerTransaction, BranchMatchingNeedsBranchSentByAndMethod) {
    struct row {
        const char* name;
        zel::auto_ptr<zel::xml::tree> second;
        std::vector<std::string> heard;
    };
    std::vector<row> rows;
    rows.push_back({"same request", incoming("INVITE"), {"1 INVITE"}});
    rows.push_back(
        {"CANCEL with the INVITE's branch", incoming("CANCEL", "udp", "z9hG4bKpeer1"), {"1 INVITE", "2 CANCEL"}});
    rows.push_back({"other branch", incoming("INVITE", "udp", "z9hG4bKpeer2"), {"1 INVITE", "2 INVITE"}});
    rows.push_back({"ACK from another port", incoming("ACK", "udp", "z9hG4bKpeer1", "5070"), {"1 INVITE", "0 ACK"}});
    rows.push_back({"ACK while proceeding", incoming("ACK"), {"1 INVITE", "0 ACK"}});
    for (row& r : rows) {
        SCOPED_TRACE(r.name);
        TearDown();
        SetUp();
        receive(incoming("INVITE"));
        receive(std::move(r.second));
        EXPECT_EQ(requests_heard(), r.heard);
    }
}

TEST_F(SipServerTransaction, TerminateAndTransportErrors) {
    receive(incoming("INVITE"));
    respond(1, answer("486"));
    zel::network::sip::layer::abstract_transport::error_info info;
    zel::network::sip::layer::destination_name name;
    name.host = zel::string("192.0.2.9");
    name.port = zel::string("5060");
    info.add(name);
    info.transport = zel::string("udp");
    info.errors.push(zel::network::sip::error::transport_dead_channel, zel::network::sip::error::domain(),
                     zel::location::current());
    transport->fail(info);
    transport->fail(info);
    pump();
    EXPECT_EQ(heard_of("error").size(), 1u) << "at most one error per transaction";
    EXPECT_EQ(layer->server_transaction_count(), 1) << "a server transaction stays after a transport error";
    EXPECT_EQ(transport_errors.size(), 2u);
    layer->terminate_server_transaction(1);
    layer->terminate_server_transaction(1);
    EXPECT_EQ(layer->server_transaction_count(), 0);
    run_to(40000);
    EXPECT_EQ(transport->with("486").size(), 1u);
    EXPECT_EQ(heard_of("error").size(), 1u);
}

TEST_F(SipServerTransaction, RequestsWithoutMandatoryHeadersGetThePlaceholder400) {
    struct row {
        const char* name;
        std::string text;
        const char* transport;
        const char* call_id;
        const char* via_transport;
        const char* uri_scheme;
    } rows[] = {
        {"RFC 4475 insuf", zel::test::read_shared_test_data("rfc4475/insuf.dat"), "udp", "ThisFieldWasMissing", "UDP",
         "sip"},
        {"no Via over tcp", "OPTIONS sip:a@h SIP/2.0\r\nCall-ID: c\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n",
         "tcp", "c", "TCP", "sip"},
        {"no Via over tls+sip:", "OPTIONS sip:a@h SIP/2.0\r\nContent-Length: 0\r\n\r\n",
         "tls+sip:", "ThisFieldWasMissing", "TLS", "sip"},
        {"no Via over TLS", "OPTIONS sip:a@h SIP/2.0\r\nContent-Length: 0\r\n\r\n", "TLS", "ThisFieldWasMissing", "UDP",
         "sips"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        ASSERT_FALSE(r.text.empty());
        TearDown();
        SetUp();
        receive(parse_sip(r.text, "192.0.2.95", "5060", r.transport));
        EXPECT_TRUE(heard_.empty());
        EXPECT_EQ(layer->server_transaction_count(), 0);
        ASSERT_EQ(transport->sent.size(), 1u);
        const zel::xml::tree& response = transport->sent[0].message;
        EXPECT_EQ(attribute_of(response, "code"), "400");
        EXPECT_EQ(attribute_of(response, "phrase"), "Bad Request");
        EXPECT_EQ(attribute_of(response, "host"), "192.0.2.95");
        EXPECT_EQ(attribute_of(response, "transport"), r.transport);
        const zel::xml::tree& headers = msg::headers_of(response);
        EXPECT_EQ(zel::test::text_of(msg::child(headers, "Call-ID").data), r.call_id);
        const zel::xml::tree& from = msg::child(headers, "From");
        const zel::xml::tree& to = msg::child(headers, "To");
        if (r.text.find("From:") == std::string::npos) {
            EXPECT_EQ(attribute_of(from, "display-name"), "This field was missing");
            EXPECT_EQ(attribute_of(msg::child(from, "Uri"), "scheme"), r.uri_scheme);
            EXPECT_EQ(attribute_of(msg::child(to, "Uri"), "user"), "missing");
        }
        const zel::xml::tree& via = msg::top_via(response);
        if (r.text.find("Via:") == std::string::npos) {
            EXPECT_EQ(attribute_of(via, "transport"), r.via_transport);
            EXPECT_EQ(attribute_of(via, "host"), "missing");
            EXPECT_EQ(attribute_of(via, "port"), "5060");
            EXPECT_EQ(attribute_of(msg::child(via, "Params"), "this-field-was"), "missing");
        } else {
            EXPECT_EQ(branch_of(response), "z9hG4bKkdj.insuf");
        }
        const zel::xml::tree& cseq = msg::child(headers, "CSeq");
        EXPECT_EQ(attribute_of(cseq, "method"), r.text.substr(0, r.text.find(' ')));
        // The placeholder answer is a well-formed message.
        zel::string written;
        msg::serialize(written, response, nullptr);
        EXPECT_TRUE(parse_sip(zel::test::text_of(written))) << zel::test::text_of(written);
    }
}

TEST_F(SipServerTransaction, Rfc4475BadBranchIsMatchedByTheBranchRule) {
    // "z9hG4bK" alone is a cookie branch: its retransmission matches, and another request with the same
    // bare branch from the same sent-by matches too.
    const std::string text = zel::test::read_shared_test_data("rfc4475/badbranch.dat");
    ASSERT_FALSE(text.empty());
    receive(parse_sip(text, "192.0.2.1", "5060", "udp"));
    receive(parse_sip(text, "192.0.2.1", "5060", "udp"));
    EXPECT_EQ(requests_heard(), std::vector<std::string>{"1 OPTIONS"});
    respond(1, answer("200"));
    receive(parse_sip(text, "192.0.2.1", "5060", "udp"));
    EXPECT_EQ(transport->with("200").size(), 2u);
}

TEST_F(SipServerTransaction, Rfc4475Inv2543RetransmissionAndAckMatchByTheOldRule) {
    const std::string text = zel::test::read_shared_test_data("rfc4475/inv2543.dat");
    ASSERT_FALSE(text.empty());
    receive(parse_sip(text, "192.0.2.5", "5060", "udp"));
    ASSERT_EQ(requests_heard(), std::vector<std::string>{"1 INVITE"});
    receive(parse_sip(text, "192.0.2.5", "5060", "udp"));
    EXPECT_EQ(transport->with("100").size(), 2u) << "the retransmission gets the last provisional response";
    respond(1, answer("486"));
    ASSERT_EQ(transport->with("486").size(), 1u);

    // The ACK: same Request-URI, From tag, Call-ID, CSeq number and top Via, and the To tag of our 486.
    std::string ack = text.substr(0, text.find("\r\n\r\n") + 4);
    ack.replace(0, 6, "ACK");
    ack.replace(ack.find("CSeq: 56 INVITE"), 15, "CSeq: 56 ACK");
    ack.replace(ack.find("To: sip:+16505552222@ss1.example.net;user=phone"), 47,
                "To: <sip:+16505552222@ss1.example.net;user=phone>;tag=me");
    receive(parse_sip(ack, "192.0.2.5", "5060", "udp"));
    EXPECT_EQ(requests_heard(), std::vector<std::string>{"1 INVITE"}) << "the ACK was absorbed";
    run_to(10000);
    EXPECT_EQ(transport->with("486").size(), 1u) << "Timer G stopped by the ACK";
    EXPECT_EQ(layer->server_transaction_count(), 0) << "Timer I ended it 5 s after the ACK";

    // An ACK with another To tag matches nothing and goes to the owner.
    receive(parse_sip(text, "192.0.2.5", "5060", "udp"));
    respond(2, answer("486"));
    std::string stray = ack;
    stray.replace(stray.find(";tag=me"), 7, ";tag=xx");
    receive(parse_sip(stray, "192.0.2.5", "5060", "udp"));
    EXPECT_EQ(requests_heard(), (std::vector<std::string>{"1 INVITE", "2 INVITE", "0 ACK"}));
}

}  // namespace
