#pragma once
// The SIP layer's shared state: the addresses that failed recently, the registry of every remote address
// seen (host names, request rates, bans), the per-minute request counters, and the socket mortuary that keeps
// the sockets of finished UDP channels open until their registrations have run out. One object per SIP
// stack, used only on the thread of the main message loop.
//
// Times are milliseconds of the loop clock, passed in by the callers; the mortuary reads whole seconds of the
// loop clock itself.

#include <array>
#include <cstdint>
#include <map>

#include "zel_array.h"
#include "zel_message.h"
#include "zel_net_address.h"
#include "zel_net_low_latency_socket.h"
#include "zel_shared_ptr.h"
#include "zel_stable_array.h"

namespace zel::network::sip::layer {

struct address_entry;
struct destination_record;

// Requests per key (the SIP method, compared without regard to ASCII case) over the last ten minutes, in
// one-minute buckets, oldest first; the last bucket is the current minute.
struct request_counters {
    static constexpr int32_t bucket_count = 10;
    struct counter {
        stable_array<char> key;
        int32_t count = 0;
    };

    int64_t minute = 0;  // number of the newest minute (milliseconds / 60000)
    array<counter> buckets[bucket_count];

    // Adds one request for the key in the current minute, first moving the buckets to that minute.
    void count(int64_t now_ms, array_const_ref<char> key);
    // The count of the key in the bucket (0 = oldest), 0 when absent.
    int32_t count_of(int32_t bucket, array_const_ref<char> key) const noexcept;
};

// What is known about one remote IP address.
struct remote_address_info {
    int64_t last_activity = 0;  // ms: last message to or from it, or resolution to it
    int64_t ban_expiry = 0;     // ms: messages from it are ignored while now is before this (0: not banned)
    string ban_reason;          // shown in the log when a message is ignored
    request_counters received_requests;
    request_counters sent_requests;
    array<string> host_names;  // sorted without regard to ASCII case, no duplicates
    bool resolved = false;     // the address became the target of one of the transport's channels

    // Adds a non-empty name unless an equal one (ASCII case ignored) is present.
    void add_host_name(array_const_ref<char> name);
};

class global {
public:
    static constexpr int64_t failed_address_lifetime_ms = 600000;
    static constexpr int64_t registry_lifetime_ms = 86400000;

    struct failed_address {
        string host;
        network::ipv4_address ipv4;
        network::ipv6_address ipv6;
        uint16_t port = 0;
        string requested_name;
        int64_t failed_at = 0;

        bool same_as(const network::address& a) const noexcept;
    };

    // Keeps the sockets of finished UDP channels open until a deadline (whole seconds of the loop clock),
    // then closes them. Idle (no timer, no storage) until the first reservation; ticks every 5000 ms while it
    // holds sockets or reservations. A reservation guarantees that the hand-over needs no allocation.
    class socket_mortuary {
    public:
        static constexpr int32_t tick_ms = 5000;
        using socket_ptr = auto_ptr<network::low_latency::datagram_socket>;

        // Dropping a handle without handing over releases its reservation.
        class handle {
        public:
            handle() noexcept = default;
            handle(handle&& other) noexcept = default;
            handle& operator=(handle&& other) noexcept;
            handle(const handle&) = delete;
            handle& operator=(const handle&) = delete;
            ~handle() { release(); }

            explicit operator bool() const noexcept { return static_cast<bool>(block_); }
            void release() noexcept;

        private:
            friend class socket_mortuary;
            shared_ptr<int32_t> block_;
        };

        socket_mortuary();
        // Closes every socket still waiting.
        ~socket_mortuary();
        socket_mortuary(const socket_mortuary&) = delete;
        socket_mortuary& operator=(const socket_mortuary&) = delete;

        handle reserve();
        // Takes the socket when it is present and the handle is this mortuary's; otherwise closes it at once.
        // The handle is released in every case.
        void hand_over(handle& h, socket_ptr socket, int64_t deadline_s);
        // Closes the sockets whose deadline has passed; stops the timer when nothing is left.
        void tick();

        bool running() const noexcept { return running_; }
        int32_t waiting() const noexcept { return heap_.size(); }
        int32_t reservations() const noexcept { return *count_; }
        int32_t spare_capacity() const noexcept { return heap_.capacity() - heap_.size(); }
        const string& correlation_id() const noexcept { return correlation_id_; }

    private:
        struct grave {
            int64_t deadline = 0;
            socket_ptr socket;
        };

        void sift_up(int32_t i) noexcept;
        void sift_down(int32_t i) noexcept;

        array<grave> heap_;
        shared_ptr<int32_t> count_;
        message::source timer_;
        bool running_ = false;
        string correlation_id_;
    };

    global() = default;
    global(const global&) = delete;
    global& operator=(const global&) = delete;

    // ---- failed addresses
    void record_failed_address(const network::address& a, int64_t now_ms);
    bool recently_failed(const network::address& a, int64_t now_ms, int64_t* age_ms = nullptr) const;
    const array<failed_address>& failed_addresses() const noexcept { return failed_; }

    // ---- remote-address registry (keyed by the IPv6 address when it is set, else by the IPv4 address)
    remote_address_info& find_or_create(const network::address& a);
    remote_address_info* find(const network::address& a) noexcept;
    // Marks every address of the record as resolved and active now, adds its names, then prunes.
    void record_resolved_addresses(const destination_record& record, int64_t now_ms);
    // Removes every record whose last activity is more than 24 hours before now.
    void prune(int64_t now_ms);
    int32_t registry_size() const noexcept { return static_cast<int32_t>(ipv4_.size() + ipv6_.size()); }

    socket_mortuary& mortuary() noexcept { return mortuary_; }

private:
    array<failed_address> failed_;
    std::map<uint32_t, remote_address_info> ipv4_;
    std::map<std::array<uint16_t, 8>, remote_address_info> ipv6_;
    socket_mortuary mortuary_;
};

}  // namespace zel::network::sip::layer
