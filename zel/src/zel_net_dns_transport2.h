#pragma once
// The DNS client's transport: sends a transaction's query to its nameservers over UDP with staggered
// retransmission and a 10-second life, and hands every transaction back exactly once, by a posted message,
// with the accepted response or with a failure.
//
// Replies are hard to forge: every start draws a random unused id and opens a socket of its own on a
// kernel-chosen port, closed when the transaction leaves; a datagram is accepted only on that socket, from
// the address and port it was sent to, as a response (QR 1, opcode 0) to the query's question. A truncated
// reply is asked again over TCP of the same server within the transaction's life; a failed TCP exchange
// counts as no answer from that server.

#include <cstdint>

#include "zel_array.h"
#include "zel_auto_ptr.h"
#include "zel_callback.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_net_dns_records.h"
#include "zel_shared_ptr.h"
#include "zel_ticker.h"

namespace zel::network {
class communicator2;
class comm_observer;
namespace low_latency {
class communicator;
}
}  // namespace zel::network

namespace zel::network::dns {

// One query in flight; owned by one party at a time.
struct transaction {
    uint32_t sequence = 0;
    string query_name;
    record_type query_type = 0;
    array<unsigned char> query;     // bytes 0-1 are stamped with the id of each start
    array<unsigned char> response;  // the accepted response; empty when there is none
    array<address> nameservers;     // each with an IPv4 and/or IPv6 address and a port
    address responding_nameserver;  // the server whose response was accepted; cleared by each start
    result outcome = results::success;
};

class transport2 {
public:
    using completion = zel::callback<void(zel::auto_ptr<transaction>)>;

    // Lifetimes, from the start of a transaction.
    static constexpr int32_t retransmit_ms = 500;
    static constexpr int32_t max_stagger_ms = 1500;
    static constexpr int32_t life_ms = 10000;
    static constexpr int32_t receive_size = 2048;
    static constexpr int32_t receive_budget_ms = 50;

    // Completions are posted through the dispatcher (the main loop when null).
    explicit transport2(low_latency::communicator& sockets, zel::shared_ptr<zel::message::dispatcher> dispatcher = {});
    // Over the socket hub's sockets and dispatcher, following the hub's communication-desired state (its
    // network-change watching) whenever the hub notifies its observers.
    explicit transport2(communicator2& hub);
    // Completions not yet delivered and transactions in flight are dropped without their callbacks.
    ~transport2();
    transport2(const transport2&) = delete;
    transport2& operator=(const transport2&) = delete;

    // The source on which completions are posted.
    zel::message::source& message_source() noexcept { return source_; }

    // Takes the transaction. A transaction without a query or nameservers completes with "Logic Error";
    // the callback is never called from inside start.
    void start(zel::auto_ptr<transaction> t, completion done);
    // Sends what is due, reads what arrived, and finishes transactions whose life has ended. Runs every
    // 100 ms after the first start and whenever a socket has news.
    void tick();
    // While communication is not desired nothing is sent and no socket is opened.
    void set_communication_desired(bool desired);

    // Transactions in flight.
    int32_t active() const noexcept;

private:
    struct slot;
    void watch_communication();
    void send_due(slot& s, int64_t now, array<address>& sent, bool unreachable[2]);
    void receive(slot& s);
    void drive_tcp(slot& s);
    bool acceptable(slot& s, array_const_ref<unsigned char> bytes, const address& from, bool over_tcp);
    void finish(slot& s, bool answered);
    uint16_t draw_id() const;

    low_latency::communicator& sockets_;
    zel::message::source source_;
    ticker& ticker_;
    shared_ptr<ticker::entry> tick_entry_;
    array<auto_ptr<slot>> slots_;
    array<unsigned char> buffer_;
    uint32_t entropy_pool_ = 0;
    bool communication_desired_ = true;
    communicator2* hub_ = nullptr;
    zel::auto_ptr<comm_observer> observer_;
};

}  // namespace zel::network::dns
