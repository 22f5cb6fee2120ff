#pragma once
// The state of the SIP transaction layer, shared by its client, server and target-selection sources.
// Transactions sit in tables kept in creation order (their order decides which one a message matches
// first); hash indexes beside them find a transaction by id, a response's client transaction by (branch,
// CSeq method) and a request's server transaction by (branch, sent-by, method) without scanning.

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>

#include "zel_handle2.h"
#include "zel_message.h"
#include "zel_net_dns_records.h"
#include "zel_net_sip_layer_global_info.h"
#include "zel_net_sip_layer_transaction.h"

namespace zel::network::sip::layer {

// The one error of a transaction, posted at most once.
class transaction_error_message final : public zel::message {
public:
    transaction_error_message(transaction::error_handler handler, uint32_t id)
        : handler_(std::move(handler)), id_(id) {}
    void set_errors(shared_ptr<const error_stack> errors) { errors_ = std::move(errors); }
    void handle() override { handler_(id_, std::move(errors_)); }

private:
    transaction::error_handler handler_;
    uint32_t id_;
    shared_ptr<const error_stack> errors_;
};

// A transport and SRV name to try for a host.
struct transaction_target {
    string transport;
    string srv_name;
};

// The targets of one host name, shared by the transactions to that host.
struct transaction_target_list {
    string name;
    array<transaction_target> targets;
    int32_t current = 0;
    handle2 query;
    // Loop-clock milliseconds after which a new transaction to the host starts a new list; -1 while the
    // query is pending.
    int64_t expires_ms = -1;
    // Transactions waiting for the query, in creation order.
    array<uint32_t> waiting;
};

enum class client_state : uint8_t {
    invite_calling,
    invite_proceeding,
    invite_accepted,
    invite_completed,
    trying,
    proceeding,
    completed,
};

enum class server_state : uint8_t {
    invite_proceeding,
    invite_accepted,
    invite_completed,
    invite_confirmed,
    trying,
    proceeding,
    completed,
};

// Timer values: the first retransmission after 2 s (not the 500 ms of T1), retransmission intervals capped
// at 4 s, and 32 s for Timers B, F, H, J, L and M.
inline constexpr int32_t first_retransmit_ms = 2000;
inline constexpr int32_t retransmit_cap_ms = 4000;
inline constexpr int32_t long_timer_ms = 32000;

// What client and server transactions have in common.
struct transaction_record {
    uint32_t id = 0;
    // The request as sent (client) or as received (server).
    xml::tree request;
    auto_ptr<transaction_error_message> error;
    int32_t retransmit_interval = 0;
    // Two timer slots on the layer's dispatcher; destroying the record cancels what they hold.
    zel::message::source retransmit_timer;
    zel::message::source transaction_timer;
    std::string key;  // the match key of the stored request
    int32_t slot = -1;

    explicit transaction_record(const zel::message::source& dispatcher)
        : retransmit_timer(dispatcher), transaction_timer(dispatcher) {}
};

struct client_record : transaction_record {
    client_state state = client_state::trying;
    xml::tree ack;
    transaction::message_handler response_handler;
    shared_ptr<transaction_target_list> targets;

    using transaction_record::transaction_record;
};

struct server_record : transaction_record {
    server_state state = server_state::trying;
    xml::tree last_response;

    using transaction_record::transaction_record;
};

// Records in creation order with an index by id and by a match key. Removing leaves a hole that the
// next insertion compacts away once holes outnumber records, so removal and scans stay linear overall
// and removing during a scan never moves a record.
template <class Record>
class record_table {
public:
    int32_t size() const noexcept { return static_cast<int32_t>(by_id_.size()); }
    // Slots in creation order; a removed record leaves a null slot.
    int32_t slot_count() const noexcept { return slots_.size(); }
    Record* at(int32_t slot) const noexcept { return slots_[slot].get(); }

    Record* find(uint32_t id) const noexcept {
        const auto found = by_id_.find(id);
        return found == by_id_.end() ? nullptr : found->second;
    }
    // The first record (in creation order) with that key, or null.
    Record* find_key(std::string_view key) const noexcept {
        const auto found = by_key_.find(key);
        return found == by_key_.end() ? nullptr : found->second.front();
    }

    Record* add(auto_ptr<Record> record) {
        if (slots_.size() - size() > size() && slots_.size() >= 16) compact();
        Record* added = record.get();
        added->slot = slots_.size();
        slots_.push_back(std::move(record));
        by_id_.emplace(added->id, added);
        by_key_[added->key].push_back(added);
        return added;
    }

    // Takes the record out of the table; it is destroyed with the returned pointer.
    auto_ptr<Record> take(Record* record) {
        by_id_.erase(record->id);
        const auto keyed = by_key_.find(std::string_view(record->key));
        if (keyed != by_key_.end()) {
            auto& list = keyed->second;
            for (std::size_t i = 0; i < list.size(); ++i) {
                if (list[i] == record) {
                    list.erase(list.begin() + static_cast<std::ptrdiff_t>(i));
                    break;
                }
            }
            if (list.empty()) by_key_.erase(keyed);
        }
        auto_ptr<Record> taken = std::move(slots_[record->slot]);
        if (size() == 0) slots_.clear();
        return taken;
    }

private:
    struct key_hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
    };

    void compact() {
        int32_t to = 0;
        for (int32_t from = 0; from < slots_.size(); ++from) {
            if (!slots_[from]) continue;
            slots_[from]->slot = to;
            if (to != from) slots_[to] = std::move(slots_[from]);
            ++to;
        }
        slots_.remove_last(slots_.size() - to);
    }

    array<auto_ptr<Record>> slots_;
    std::unordered_map<uint32_t, Record*> by_id_;
    std::unordered_map<std::string, std::vector<Record*>, key_hash, std::equal_to<>> by_key_;
};

class transaction::impl {
public:
    // Uses the transport, or makes a transport2 from the settings when it is null.
    impl(transaction& owner, network::communicator2& communicator, global& global_info,
         shared_ptr<abstract_transport> transport, const transport_layer_settings* settings,
         array_const_ref<char> owner_name);
    ~impl();

    // ---- shared
    void deliver(const message_handler& handler, uint32_t id, auto_ptr<xml::tree> message);
    void post_error(auto_ptr<transaction_error_message>& error, shared_ptr<const error_stack> errors);
    void authenticate(xml::tree& message);
    void send(const xml::tree& message);
    void log(array_const_ref<char> trace, const xml::tree& request, uint32_t id);
    // Posts the routine for the transaction id on one of its timer slots after the delay.
    void post_timer(zel::message::source& slot, void (impl::*routine)(uint32_t), uint32_t id, int32_t delay_ms);
    void transport_failed(auto_ptr<abstract_transport::error_info> info);

    // ---- client side
    unsigned long start_client(auto_ptr<xml::tree> request, message_handler on_response, error_handler on_error);
    void send_client_request(client_record& record, const xml::tree& request);
    void receive_response(auto_ptr<xml::tree> response);
    void client_event(client_record& record, auto_ptr<xml::tree> response);
    void client_retransmit(uint32_t id);
    void client_invite_retransmit(uint32_t id);
    void client_timeout(uint32_t id);
    void client_terminate_timer(uint32_t id);
    void client_terminate(client_record& record);
    bool try_next_target(client_record& record);

    // ---- server side
    void receive_request(auto_ptr<xml::tree> request);
    server_record* match_rfc2543(const xml::tree& request) const;
    void server_request(server_record& record, auto_ptr<xml::tree> request);
    void server_response(server_record& record, auto_ptr<xml::tree> response);
    void server_retransmit(uint32_t id);
    void server_timeout(uint32_t id);
    void server_terminate_timer(uint32_t id);
    void server_terminate(server_record& record);

    // ---- targets
    void attach_targets(client_record& record, xml::tree& request);
    void naptr_done(auto_ptr<dns::request> request, auto_ptr<array<dns::naptr::record>> records);
    static void fill_best_effort(transaction_target_list& list, array_const_ref<char> uri);
    static void apply_current_target(const transaction_target_list& list, xml::tree& request);

    transaction& owner;
    network::communicator2& communicator;
    global& global_info;
    string name;
    shared_ptr<abstract_transport> transport;
    record_table<client_record> clients;
    uint32_t next_client_id = 1;
    record_table<server_record> servers;
    uint32_t next_server_id = 1;
    // Requests started and received, by method.
    request_counters sent_requests;
    request_counters received_requests;
    std::unordered_map<std::string, shared_ptr<transaction_target_list>> target_lists;
    shared_ptr<const error_stack> timeout_error;
    zel::message::source dispatcher;
    // What the transport's callbacks reach; cleared by the destructor, so deliveries the transport
    // still has queued find no layer.
    shared_ptr<impl*> relay;
    std::string scratch_key;
};

// The kinds of transport a message can arrive over: 2 TCP, 3 TLS ("tls" and "tls+sip:"), 1 UDP for any
// other text (as the transport treats it), 0 for none (a request still waiting for its target).
int32_t transport_kind(array_const_ref<char> transport) noexcept;
// The response matching key of a message: its top Via branch and CSeq method.
void client_match_key(std::string& out, const xml::tree& message);
// The request matching key of a message: top Via branch, host, port, and the method given.
void server_match_key(std::string& out, const xml::tree& message, array_const_ref<char> method);

}  // namespace zel::network::sip::layer
